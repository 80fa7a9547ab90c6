// The broker-events sub-collector (slot BrokerEvents of a broker collector):
// registers one subscription for "$SYS/Broker/<broker>/#" on the broker's
// control queue, turns every topic of every publication that arrives on it
// into a broker-event row (recorded in the table and the collector's ring
// unless its type is not recorded) and hands the row to every listener.
//
// Threads: processReply and processTimeout run on the receiver thread and only
// queue the request under eventsLock and wake the collector; everything else
// (the cycle, the row builder, the listener calls, adding and removing
// listeners) runs on the collector thread, so the listener list, the flags and
// the counters need no lock. eventsLock is a leaf (docs/threads.md).
//
// At most kMaxQueuedPublications publications wait for the collector: past
// that the receiver drops the oldest, and the collector logs one ZVXA173W per
// run of drops with their count when it next takes the queue.
#pragma once
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "zvx_broker_extensions.h"
#include "zvx_broker_sub_collector.h"
#include "zvx_event_rows.h"
#include "zvx_mutex.h"
#include "zvx_qmgr_request.h"
#include "zvx_qmgr_subscription.h"

class CZRJNode;
class ZVX_Defined_Broker;
class ZVX_JX_Message;
class ZVX_Qmgr_Dispatcher;
class ZVX_XML_ReplyMessage;

class ZVX_Broker_Events final : public ZVX_Broker_Sub_Collector,
                                public ZVX_Qmgr_ReplyHandler,
                                public ZVX_Broker_Events_Registry {
 public:
  static constexpr int kStatusMutex = 301;
  static constexpr int kStatusAlloc = 305;
  static constexpr int kCorrelIdLength = 24;
  static constexpr int kTopicCopySize = 1024;
  static constexpr int kMaxQueuedPublications = 2000;

  explicit ZVX_Broker_Events(ZVX_Broker_Collector* owner);
  // Frees both requests (the deregistration first) and the listener nodes
  // (not the listeners); the queued requests are only forgotten.
  ~ZVX_Broker_Events();
  ZVX_Broker_Events(const ZVX_Broker_Events&) = delete;
  ZVX_Broker_Events& operator=(const ZVX_Broker_Events&) = delete;

  // Sub-collector operations (collector thread). initialize builds the
  // registration when the broker is active at a full cycle (the collector
  // issues it); processCycle issues it when it is not issued and handles the
  // messages that arrived; cleanup deregisters a non-persistent registration.
  int initialize() override;
  int processCycle() override;
  int cleanup() override;

  // Reply-handler operations (receiver thread): queue the request, wake the
  // collector. processTimeout keeps the registration waiting (1).
  int processReply(ZVX_Qmgr_Request* request) override;
  int processTimeout(ZVX_Qmgr_Request* request) override;

  // The registration request (null until built; owned here, for as long as
  // this sub-collector lives) and the collector's note that the dispatcher
  // accepted it.
  ZVX_Qmgr_Subscription* getSubscription() const { return subscription.get(); }
  void setSubscriptionIssued(int issued) { subscriptionIssued = issued; }

  // The last added is called first; nothing checks for a repeat.
  void addEventsListener(ZVX_Broker_EventsListener* listener) override;
  // Unlinks the first entry of that listener; nothing when there is none.
  void removeEventsListener(ZVX_Broker_EventsListener* listener) override;

  // One topic of one publication: the row, its recording, the listener calls.
  void createBrokerEvent(const char* topic, ZVX_XML_ReplyMessage* publication, ZVX_JX_Message* message,
                         int isRetained);

  // The registration and deregistration folder texts, blank-padded to a
  // multiple of 4 bytes.
  static std::string registrationFolder(const char* broker, int persistent);
  static std::string deregistrationFolder(const char* broker);
  // The RFH2 command message of a folder; null when it cannot be written
  // (logged).
  static std::unique_ptr<ZVX_JX_Message> buildCmdMessage(const std::string& folder);

  int getStatus() const { return status; }
  int getFailureCount() const { return failureCount; }
  int isSubscriptionIssued() const { return subscriptionIssued; }
  int isDeregistrationIssued() const { return deregistrationIssued; }
  const char* getCorrelationId() const { return correlationId; }

 private:
  void issueSubscription();
  // A registration (original null) or the deregistration of original, on the
  // command message of folder; null when it cannot be made (where names the
  // allocation that failed).
  std::unique_ptr<ZVX_Qmgr_Subscription> newSubscription(const std::string& folder, ZVX_Qmgr_Dispatcher* dispatcher,
                                                         ZVX_Qmgr_Subscription* original, const char* where);
  void prepareRequest(ZVX_Qmgr_Subscription* request);
  void handleMessage(ZVX_JX_Message* message);
  void handleAnswer(ZVX_XML_ReplyMessage& parsed, const char* result);
  void handlePublication(ZVX_XML_ReplyMessage& parsed, ZVX_JX_Message* message);
  int persistentBrokerData() const;
  const char* nativeName() const;

  // Body rules of the row builder (zvx_broker_event_row.cpp).
  int setEventColumn(zvx_zvxtbrev_data_t* row, ZVX_XML_ReplyMessage* publication, CZRJNode** element);
  void scanElements(zvx_zvxtbrev_data_t* row, ZVX_XML_ReplyMessage* publication, const char* path);
  void determineTopicEventColumn(zvx_zvxtbrev_data_t* row, ZVX_XML_ReplyMessage* publication);
  void determineSubscriptionEventColumn(zvx_zvxtbrev_data_t* row, ZVX_XML_ReplyMessage* publication);
  void determineNeighborEventColumn(zvx_zvxtbrev_data_t* row, ZVX_XML_ReplyMessage* publication);
  void determinePubSubConfigEventColumn(zvx_zvxtbrev_data_t* row, ZVX_XML_ReplyMessage* publication);
  void determineClonedSubscriptionStateColumns(zvx_zvxtbrev_data_t* row, const char** qualifier1,
                                               ZVX_XML_ReplyMessage* publication);
  void determineConfigurationEventColumn(zvx_zvxtbrev_data_t* row, const char** qualifier2,
                                         ZVX_XML_ReplyMessage* publication, const char* egroupLabel);
  void determineStatusEventColumn(zvx_zvxtbrev_data_t* row, const char** qualifier2,
                                  ZVX_XML_ReplyMessage* publication, const char* egroupLabel);
  const char* getMessageFlowLabel(const char* egroupLabel, const char* flowUuid);

  int status = 0;
  int failureCount = 0;
  int maxRetryCount = 1;
  // ZVXA105E is logged once per run of refusals at the limit.
  int retryLimitLogged = 0;
  std::unique_ptr<ZVX_Qmgr_Subscription> subscription;
  // Refers to subscription: declared after it, so destroyed before it.
  std::unique_ptr<ZVX_Qmgr_Subscription> deregistration;
  int subscriptionIssued = 0;
  int deregistrationIssued = 0;
  char correlationId[kCorrelIdLength];
  ZVX_Defined_Broker* definedBroker = nullptr;
  std::vector<ZVX_Broker_EventsListener*> listeners;  // the head (called first) at the back
  // Its place in the agent's one lock order: docs/threads.md.
  ZVX_Mutex eventsLock;
  std::deque<ZVX_Qmgr_Request*> arrivedRequests;  // with eventsLock; not owned; each at most once
  int droppedPublications = 0;                     // with eventsLock: the run of drops not yet logged
};
