// Sub-collector 2 of a broker collector: the broker's own properties, its
// execution groups, their message flows and (with collectNodeData) the flows'
// nodes with attributes and connections, with the run status of groups and
// flows. Fills the definitions model from the broker's administration replies,
// one request in flight at a time, and keeps it current from configuration
// and status events and table refreshes.
//
// Threads: the collector thread runs everything but processReply and
// processTimeout (receiver thread) and the refresh pairs (table threads).
// Lock order: the collector's data-collection lock, then defLock, then the
// dispatcher's and the requests' locks.
#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <unordered_map>

#include "zvx_logger.h"
#include "zvx_generation.h"
#include "zvx_broker_events_listener.h"
#include "zvx_broker_sub_collector.h"
#include "zvx_mutex.h"
#include "zvx_owning.h"
#include "zvx_qmgr_command.h"
#include "zvx_request_handback.h"

class ZVX_Broker_Collector;
class ZVX_DataHold;
class ZVX_Defined_Broker;
class ZVX_Defined_Egroup;
class ZVX_Defined_Mflow;
class ZVX_Defined_Node;
class ZVX_Defined_Object;
class ZVX_Defined_Object_Set;
class ZVX_XML_ReplyMessage;
class CZRJNode;

class ZVX_MFlow_Definitions : public ZVX_Broker_Sub_Collector,
                              public ZVX_Qmgr_ReplyHandler,
                              public ZVX_Broker_EventsListener {
 public:
  // Request kinds (command types of the requests built here).
  enum {
    BROKER_CONTROL = 0,
    ALL_GROUPS = 1,
    ONE_GROUP = 2,
    GROUPS_REFRESH = 3,
    GROUP_FLOWS = 4,
    GROUP_FLOWS_REFRESH = 5,
    ONE_FLOW = 6,
    GROUP_FLOWS_STATUS = 7,
    ONE_FLOW_STATUS = 8,
    FLOW_NODES = 9,
  };
  // Collect-data status.
  enum { COLLECT_NOTHING = 0, COLLECT_ALL = 1, COLLECT_RESTORED = 2 };

  explicit ZVX_MFlow_Definitions(ZVX_Broker_Collector* owner);
  virtual ~ZVX_MFlow_Definitions();

  int initialize() override;
  int processCycle() override;
  int cleanup() override;
  int processReply(ZVX_Qmgr_Request* request) override;
  int processTimeout(ZVX_Qmgr_Request* request) override;
  int processEvent(zvx_zvxtbrev_data_t* row, ZVX_XML_ReplyMessage* body, ZVX_JX_Message* msg,
                   int isRetained) override;

  // Table threads, before and after a definition table (or the broker table)
  // is sampled.
  void processRefresh();
  void waitRefresh();
  void processRefreshBrokerCtl();
  void waitRefreshBrokerCtl();
  // The agent is shutting down: both waits above end now.
  void endWaits();

  void setCollectDataStatus(int s) { collectDataStatus.store(s); }
  int getCollectDataStatus() const { return collectDataStatus.load(); }
  int getStatus() const { return status; }
  int isCollectedOnce() const { return collectedOnce.load(); }
  int getRetryCount() const { return retryCount; }

  // --- request building (the caller appends the result to the pending list)
  void issueBrokerCtlCommand();
  ZVX_Qmgr_TRBXCommand* buildExecGroupCommand(int kind);
  ZVX_Qmgr_TRBXCommand* buildOneExecGroupCommand(const char* group);
  ZVX_Qmgr_TRBXCommand* buildMsgFlowCommand(const char* group, int kind);
  ZVX_Qmgr_TRBXCommand* buildOneMsgFlowCommand(const char* group, const char* flow);
  ZVX_Qmgr_TRBXCommand* buildMFlowStatusCommand(const char* group);
  ZVX_Qmgr_TRBXCommand* buildOneMFlowStatusCommand(const char* group, const char* flow);
  ZVX_Qmgr_TRBXCommand* buildNodeDataCommand(const char* group, const char* flow);
  // First pending request of the kind whose identifiers match (id2
  // "AllMessageFlows" matches any flow); null when none.
  ZVX_Qmgr_TRBXCommand* getDuplicateCmd(int kind, const char* id1, const char* id2);

  // --- reply parsing (collector thread, data-collection lock held)
  void parseBrokerCtlData(ZVX_XML_ReplyMessage* reply);
  void parseExecGroupData(ZVX_XML_ReplyMessage* reply, int kind);
  void parseMsgFlowData(ZVX_XML_ReplyMessage* reply, int kind);
  void parseMFlowNodeData(ZVX_XML_ReplyMessage* reply);
  // A node of type tag made from its element, with its attributes; null (logged) when it cannot be made.
  // whole becomes false when a part of it could not be made.
  ZVX_Defined_Node* makeNode(CZRJNode* nodeElement, const char* tag, bool& whole);
  void parseMFlowStatusData(ZVX_XML_ReplyMessage* reply);
  void parseRefreshExecGroupData(ZVX_XML_ReplyMessage* reply, int pending);
  void parseRefreshData(ZVX_XML_ReplyMessage* reply, int pending);
  void handleParseMismatch(ZVX_XML_ReplyMessage* reply, const char* group);

  // --- inspection (collector thread)
  size_t pendingCount() const { return pending.size(); }
  size_t refreshCount() const { return refreshList.size(); }
  ZVX_Qmgr_TRBXCommand* pendingAt(size_t i) const;
  int isRequestOutstanding() const { return requestOutstanding; }

 private:
  // Where a request of this sub-collector is held.
  enum Place { NOWHERE = 0, PENDING = 1, REFRESH = 2 };
  struct Where {
    Place place = NOWHERE;
    std::list<ZVX_Qmgr_TRBXCommand*>::iterator at;
  };
  struct Marks {
    bool remove = false;
    bool toRefresh = false;
    bool countdown = false;
    bool failed = false;
    bool parseError = false;
  };

  // Lists (collector thread; every change under defLock).
  void appendPending(ZVX_Qmgr_TRBXCommand* cmd);
  void appendRefresh(ZVX_Qmgr_TRBXCommand* cmd);
  void unlist(ZVX_Qmgr_TRBXCommand* cmd);  // out of its list, kept alive
  // Out of its list and deleted, or deleted once the receiver handed it back;
  // a kept request is only taken out.
  void discard(ZVX_Qmgr_TRBXCommand* cmd);
  bool inPending(ZVX_Qmgr_TRBXCommand* cmd);
  bool inRefresh(ZVX_Qmgr_TRBXCommand* cmd);
  bool isKept(const ZVX_Qmgr_Request* req) const { return req == brokerCtlCmd.get() || req == groupsRefreshCmd.get(); }
  // The duplicates (plural) of the kind: deleted while the first found is unissued.
  void deleteDuplicates(int kind, const char* id1, const char* id2);
  // Issues under defLock; 1 accepted.
  int issue(ZVX_Qmgr_TRBXCommand* cmd);
  // issueBrokerCtlCommand with its outcome: 1 accepted.
  int issueBrokerCtl();

  ZVX_Qmgr_TRBXCommand* build(int kind, const char* where, const char* const* pieces, const char* id1,
                              const char* id2, const char* traceTitle);
  bool checkIds(const char* group, const char* flow, bool needFlow, const char* key);
  // Parsing: a failed allocation recorded and logged; the parent's child set
  // (made when missing, null and logged when it cannot be); the group a reply
  // names (null after handleParseMismatch); the set's member with the
  // element's uuid, left in the set (the caller puts it back in its place of
  // the order once filled), or a new one handed out in made (null and logged
  // when it cannot be made), marked defined.
  void allocFailed(const char* where, const char* key);
  ZVX_Defined_Object_Set* childSet(ZVX_Defined_Object* parent, const char* where, const char* key);
  ZVX_Defined_Egroup* replyGroup(ZVX_XML_ReplyMessage* reply);
  template <class T>
  T* definedMember(ZVX_Defined_Object_Set* set, ZVX_XML_ReplyMessage* reply, CZRJNode** element, const char* where,
                   const char* key, std::unique_ptr<T>& made);

  void startCompleteRead();
  void processArrived(ZVX_Qmgr_TRBXCommand* cmd);
  void processOneReply(ZVX_Qmgr_TRBXCommand* cmd, ZVX_JX_Message* msg, Marks& marks);
  void applyFailureRules(ZVX_Qmgr_TRBXCommand* cmd, bool& gone);
  void refreshCountdown();
  // The read after a restore found a group without flows as the file had it.
  void emptyGroupRefreshed();
  void brokerCtlEnded();
  void issueStep();
  void completionStep();
  void deleteRestoredNodeSets();
  void writePersistentFile();
  static constexpr auto& logMsg = ZVX_Log;
  const char* brokerName() const;
  ZVX_Defined_Object_Set* groupSet() const;
  ZVX_Defined_Egroup* findGroup(const char* uuid) const;
  // The data-collection lock; a refusal is logged at key.
  ZVX_DataHold lockData(const char* key);

  // Events.
  void configurationEvent(zvx_zvxtbrev_data_t* row, ZVX_XML_ReplyMessage* body);
  void groupStatusEvent(zvx_zvxtbrev_data_t* row, ZVX_XML_ReplyMessage* body);
  void brokerStatusEvent(zvx_zvxtbrev_data_t* row, int isRetained);

  int status = 0;
  std::atomic<int> collectDataStatus{COLLECT_NOTHING};
  std::atomic<int> collectedOnce{0};
  std::atomic<int> brokerCtlIssued{0};
  int groupFlowsParsed = 0;
  int flowStatusParsed = 0;
  int refreshDataParsed = 0;
  int nodeDataParsed = 0;
  int refreshing = 0;                // defLock
  int brokerCtlOutstanding = 0;      // defLock
  int refreshWaitArmed = 0;          // defLock
  int brokerCtlWaitArmed = 0;        // defLock
  int collectNodeData = 0;
  int persistentBrokerData = 0;
  int outstandingRefreshCount = 0;   // defLock
  int retryCount = 0;
  int maxRetries = 1;
  int commandTimeout = 45;
  int maximumMessageLength = 0;
  int requestOutstanding = 0;
  int brokerCtlFirst = 0;
  int definitionsChanged = 0;
  int restoredRead = 0;
  ZVX_Condition refreshDone;
  // Completed refreshes and broker-control reports: every sampler waiting for
  // one is served (advanced under defLock where the outstanding flag is cleared).
  ZVX_Generation refreshGeneration;
  ZVX_Generation brokerCtlGeneration;
  int64_t refreshStartMillis = 0;    // defLock; monotonic
  ZVX_Condition refreshBrokerCtlDone;
  int64_t brokerCtlRequestMillis = 0;  // defLock; monotonic
  // Its place in the agent's one lock order: docs/threads.md.
  ZVX_Mutex defLock;
  // The owner's tree (ZVX_Broker_Collector::getDefinedBroker), between
  // initialize and cleanup.
  ZVX_Defined_Broker* definedBroker = nullptr;
  // The kept requests, built once and issued again and again; the
  // broker-control request is set from its builder's result.
  ZVX_Owning<ZVX_Qmgr_TRBXCommand> brokerCtlCmd;
  std::unique_ptr<ZVX_Qmgr_TRBXCommand> groupsRefreshCmd;
  // Every other request, from its first listing until it is discarded and the
  // receiver has handed it back (defLock).
  ZVX_Request_Store requests;
  std::list<ZVX_Qmgr_TRBXCommand*> refreshList;  // in requests
  std::list<ZVX_Qmgr_TRBXCommand*> pending;      // in requests, or a kept request
  ZVX_Request_Handback<Where> handback;           // defLock
  int pendingOfKind[10] = {};
  bool listenerAdded = false;
};
