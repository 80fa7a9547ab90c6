// Sub-collector 3 of a broker collector: the broker's publish/subscribe
// topology (neighbours with their inter-broker connections, topics with their
// access-control entries, subscriptions and retained publications). Fills the
// definitions model from the broker's publish/subscribe reports, one request
// in flight at a time, keeps it current from Neighbour, Topic and Subscription
// events, and re-reads the retained publications before their table is
// sampled. Learns the configuration manager's queue manager from the client
// identifier of a subscription on "$SYS/Broker/+/Status".
//
// Threads: the collector thread runs everything but processReply and
// processTimeout (receiver thread), the retained-publication refresh pair
// (table threads) and setCollectDataStatus (take-action threads).
// Lock order: the collector's data-collection lock, then dseLock, then the
// dispatcher's and the requests' locks (docs/threads.md).
#pragma once
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>

#include "zvx_broker_events_listener.h"
#include "zvx_broker_extensions.h"
#include "zvx_broker_sub_collector.h"
#include "zvx_generation.h"
#include "zvx_mutex.h"
#include "zvx_qmgr_command.h"
#include "zvx_request_handback.h"

class ZVX_Broker_Collector;
class ZVX_Defined_Broker;
class ZVX_Defined_Object_Set;
class ZVX_Defined_Topic;
class ZVX_Defined_Topic_Set;
class ZVX_XML_ReplyMessage;

class ZVX_DSE_Definitions : public ZVX_Broker_Sub_Collector,
                            public ZVX_Qmgr_ReplyHandler,
                            public ZVX_Broker_EventsListener,
                            public ZVX_Broker_PubSub_Definitions {
 public:
  // Request kinds (command types of the requests built here).
  enum { NEIGHBORS = 10, ALL_TOPICS = 11, ONE_TOPIC = 12, RETAINED_PUBS = 13 };
  // Collect-data status.
  enum { COLLECT_NOTHING = 0, COLLECT_ALL = 1, COLLECT_RESTORED = 2 };

  explicit ZVX_DSE_Definitions(ZVX_Broker_Collector* owner);
  virtual ~ZVX_DSE_Definitions();

  int initialize() override;
  int processCycle() override;
  int cleanup() override;
  int processReply(ZVX_Qmgr_Request* request) override;
  int processTimeout(ZVX_Qmgr_Request* request) override;
  int processEvent(zvx_zvxtbrev_data_t* row, ZVX_XML_ReplyMessage* body, ZVX_JX_Message* msg,
                   int isRetained) override;

  // Table threads, before the retained-publication table is sampled: issues
  // the kept retained-publications request when the last one is older than
  // the broker's refreshInterval and nothing else is pending; the wait ends
  // once that reply has been processed, or 30 seconds after the issue.
  void processRefreshRetainedPub();
  void waitRefreshRetainedPub();
  // The agent is shutting down: the wait above ends now.
  void endWaits();

  // 1 (complete re-read) or 2 (retained publications only, after a restore);
  // always 0 (taken).
  int setCollectDataStatus(int s) override {
    collectDataStatus.store(s);
    return 0;
  }
  int getCollectDataStatus() const { return collectDataStatus.load(); }
  int getStatus() const { return status; }
  int isCollectedOnce() const { return collectedOnce.load(); }
  int getRetryCount() const { return retryCount; }

  // --- request building (null when a duplicate is pending or it cannot be
  // built; the caller appends the result to the pending list)
  ZVX_Qmgr_TRBXCommand* buildNeighborCommand();
  ZVX_Qmgr_TRBXCommand* buildTopicCommand();
  ZVX_Qmgr_TRBXCommand* buildOneTopicCommand(const char* topic);
  ZVX_Qmgr_TRBXCommand* buildRetainedPubCommand();
  // First pending request of the kind whose identifier 1 equals id1 (any
  // when id1 is null); null when none.
  ZVX_Qmgr_TRBXCommand* getDuplicateCmd(int kind, const char* id1);

  // --- reply parsing (collector thread, data-collection lock held)
  void parseNeighborData(ZVX_XML_ReplyMessage* reply);
  void parseTopicData(ZVX_XML_ReplyMessage* reply, int kind);
  void parseRetainedPubData(ZVX_XML_ReplyMessage* reply);
  void parseTopicEventData(ZVX_XML_ReplyMessage* body, int action);

  // --- inspection (collector thread)
  size_t pendingCount() const { return pending.size(); }
  ZVX_Qmgr_TRBXCommand* pendingAt(size_t i) const;
  ZVX_Qmgr_TRBXCommand* keptRetainedPubCommand() const { return retainedCmd.get(); }
  int isRequestOutstanding() const { return requestOutstanding.load(); }
  int isRefreshing();
  // 1 when the model changed since the persistent file was last asked for.
  int hasUnsavedChanges() const { return definitionsChanged; }

 private:
  // Where a request of this sub-collector is kept: in the pending list, or
  // in no list (the kept request, or one discarded while the receiver still
  // holds it, deleted once handed back).
  struct Place {
    bool inPending = false;
    std::list<ZVX_Qmgr_TRBXCommand*>::iterator at;
  };
  struct Marks {
    bool failed = false;
    bool parseError = false;
  };

  // Lists (collector thread; every change under dseLock).
  void appendPending(ZVX_Qmgr_TRBXCommand* cmd);
  bool unlist(ZVX_Qmgr_TRBXCommand* cmd);  // true when it was pending
  // Out of the pending list and deleted; the kept request is only taken out,
  // a request still with the receiver is deleted once handed back.
  void discard(ZVX_Qmgr_TRBXCommand* cmd);
  bool inPending(ZVX_Qmgr_TRBXCommand* cmd);
  // Issues under dseLock; true accepted (the outstanding flag then set, and
  // for the kept request its issue time and refreshing).
  bool issue(ZVX_Qmgr_TRBXCommand* cmd);
  bool issueLocked(ZVX_Qmgr_TRBXCommand* cmd);  // dseLock held
  void appendTopicsAndRetained();
  // The retained-publications read is over: samplers waiting for it go on.
  void refreshEnded();

  ZVX_Qmgr_TRBXCommand* build(int kind, const char* where, const char* const* pieces, const char* id1,
                              const char* traceTitle);
  void startCompleteRead();
  void processArrived(ZVX_Qmgr_TRBXCommand* cmd);
  void processOneReply(ZVX_Qmgr_TRBXCommand* cmd, ZVX_JX_Message* msg, bool wasPending, Marks& marks);
  void issueStep();
  void completionStep();
  void writePersistentFile();
  void writeFileIfChanged();
  const char* brokerName() const;
  void allocFailed(const char* where, const char* key);
  // The broker's topic set, made and attached when missing; null (logged)
  // when it cannot be made.
  ZVX_Defined_Topic_Set* topicSet(const char* where, const char* key);
  // The named topic of set, made and inserted when missing (label: a copy of
  // name, none for an empty name when labelEmpty is false); null (logged) when
  // it cannot be made.
  ZVX_Defined_Topic* findOrMakeTopic(ZVX_Defined_Topic_Set* set, const char* name, bool labelEmpty,
                                     bool markChanged, const char* where, const char* key);
  // A topic whose three lists are all empty leaves the set.
  void removeIfUnused(ZVX_Defined_Topic_Set* set, ZVX_Defined_Topic* topic);
  void learnConfigQmgr(const char* clientId);

  // Events.
  void subscriptionDeleted(ZVX_XML_ReplyMessage* body, const char* topic);

  int status = 0;
  std::atomic<int> collectDataStatus{COLLECT_NOTHING};
  std::atomic<int> collectedOnce{0};
  int refreshing = 0;        // dseLock
  int refreshWaitArmed = 0;  // dseLock
  int64_t requestMillis = 0;  // dseLock; monotonic, when the kept request was last issued
  bool requestIssuedOnce = false;  // dseLock
  ZVX_Generation refreshGeneration;  // advanced when a retained-publications read ends
  int retryCount = 0;
  int maxRetries = 1;
  int commandTimeout = 45;
  int maximumMessageLength = 0;
  int topicsParsed = 0;
  int retainedPubsParsed = 0;
  int neighborsParsed = 0;
  int persistentBrokerData = 0;
  std::atomic<int> requestOutstanding{0};  // written under dseLock only
  int definitionsChanged = 0;
  // The owner's tree (ZVX_Broker_Collector::getDefinedBroker), between
  // initialize and cleanup.
  ZVX_Defined_Broker* definedBroker = nullptr;
  // Its place in the agent's one lock order: docs/threads.md.
  ZVX_Mutex dseLock;
  // The kept request; dseLock for replacing it.
  std::unique_ptr<ZVX_Qmgr_TRBXCommand> retainedCmd;
  // Every other request, from its first listing until it is discarded and the
  // receiver has handed it back (dseLock).
  ZVX_Request_Store requests;
  std::list<ZVX_Qmgr_TRBXCommand*> pending;  // in requests, or the kept request
  ZVX_Request_Handback<Place> handback;      // dseLock
  bool listenerAdded = false;
};
