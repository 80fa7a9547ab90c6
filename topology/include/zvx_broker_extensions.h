// Extension points of the broker collector for parts still to come. Each has a
// null implementation that the collector uses until the real one is given.
#pragma once
#include <cstdint>

#include "zvx_broker_sub_collector.h"

class ZVX_Broker_Collector;
class ZVX_Broker_EventsListener;
struct zvx_zvxtbrev_data_t;
struct zvx_zvxtflev_data_t;
struct zvx_zvxtstbr_data_t;
struct zvx_zvxtsteg_data_t;
struct zvx_zvxtstmf_data_t;
struct zvx_zvxtstsf_data_t;
struct zvx_zvxtstfn_data_t;
struct statDataHandle;
struct pubsubstatDataHandle;

// Where listeners register for the broker's publications: the broker-events
// sub-collector. The null registry keeps no listener (nothing reaches it).
class ZVX_Broker_Events_Registry {
 public:
  virtual void addEventsListener(ZVX_Broker_EventsListener* listener) = 0;
  virtual void removeEventsListener(ZVX_Broker_EventsListener* listener) = 0;

 protected:
  ~ZVX_Broker_Events_Registry() = default;
};
ZVX_Broker_Events_Registry& ZVX_NoBrokerEvents();

// The broker-event table's push: hands rows to every active request of the
// table and returns the framework's dispatch code. The agent sets the table's
// once it is loaded; until then (and after a null is set) a push does nothing
// and gives 0. Called on the collector threads; the table does its own locking.
using ZVX_Broker_Event_Push = unsigned long (*)(zvx_zvxtbrev_data_t* rows, int n);
void ZVX_SetBrokerEventPush(ZVX_Broker_Event_Push push);
unsigned long ZVX_PushBrokerEvent(zvx_zvxtbrev_data_t* row);

// The flow-event table's push, the same way: set by the agent before any
// collector starts, called on the flow-events threads.
using ZVX_Flow_Event_Push = unsigned long (*)(zvx_zvxtflev_data_t* rows, int n);
void ZVX_SetFlowEventPush(ZVX_Flow_Event_Push push);
unsigned long ZVX_PushFlowEvent(zvx_zvxtflev_data_t* row);

// The take-action side of the message-flow statistics sub-collector; the
// collector answers 611 while its slot is empty.
class ZVX_Broker_Statistics_Actions {
 public:
  virtual int resetStatistics() = 0;
  virtual int createUserStatistics(char* user, int minutes) = 0;
  virtual int sampleUserStatistics(char* user) = 0;
  virtual int destroyUserStatistics(char* user) = 0;

 protected:
  ~ZVX_Broker_Statistics_Actions() = default;
};

// The table side of the message-flow statistics sub-collector: the history
// pair kept in step with a history request, and the row providers of the
// statistics tables (zvx_broker_collector.h says how providers are called).
// The collector gives no rows while its slot is empty.
class ZVX_Broker_Statistics_Rows {
 public:
  virtual void setHistoryCycle(int historyIntervalSeconds) = 0;
  virtual int getBrokerStats(zvx_zvxtstbr_data_t* row, int history, const char* user) = 0;
  virtual int getExecGroupStats(zvx_zvxtsteg_data_t* row, statDataHandle* handle, int history, const char* user) = 0;
  virtual int getMsgFlowStats(zvx_zvxtstmf_data_t* row, statDataHandle* handle, int history, const char* user,
                              const char* egroupFilter) = 0;
  virtual int getSubFlowStats(zvx_zvxtstsf_data_t* row, statDataHandle* handle, int history, const char* user,
                              const char* egroupFilter, const char* flowFilter) = 0;
  virtual int getFlowNodeStats(zvx_zvxtstfn_data_t* row, statDataHandle* handle, int history, const char* user,
                               const char* egroupFilter, const char* flowFilter, const char* subFlowFilter) = 0;

 protected:
  ~ZVX_Broker_Statistics_Rows() = default;
};

// The collect-data switch of the publish/subscribe definitions sub-collector;
// the collector answers 611 while its slot is empty.
class ZVX_Broker_PubSub_Definitions {
 public:
  virtual int setCollectDataStatus(int collectStatus) = 0;

 protected:
  ~ZVX_Broker_PubSub_Definitions() = default;
};

// The table side of the publish/subscribe statistics sub-collector; the
// collector answers 0 (no rows, nothing counted) while its slot is empty.
class ZVX_Broker_PubSub_Statistics {
 public:
  // One row of pub/sub table tableType (0 to 3) per call: 1 a row, 0 the end
  // (handle all zero again). The caller holds the pub/sub statistics lock shared.
  virtual int getPubSubStatData(void* row, int tableType, pubsubstatDataHandle* handle, int queryKind,
                                int stampQueryTime, const char* execGroupFilter, const char* groupFilter,
                                const char* topicFilter) = 0;
  // Raises (on) or lowers the history recording of the list of tableType for
  // one history request (its key, unique for the process's life): counted
  // once per request, never below 0. A raise of a counted request marks the
  // end of one of its collections: it holds the samples of the groups its
  // execution-group filter (null or empty: every group) reaches until
  // waitSeconds after the last such mark. 1 when the request is counted
  // after the call (on) or was counted (off), else 0.
  virtual int setHistoryRecording(int on, int waitSeconds, int tableType, uint64_t request,
                                  const char* execGroupFilter) = 0;

 protected:
  ~ZVX_Broker_PubSub_Statistics() = default;
};

// Sub-collectors built in the layers above (statistics, flow events,
// accounting, publish/subscribe statistics) are made through factories that
// the agent sets before any broker collector starts. A slot without a factory
// stays empty. destroy deletes what create made, through its concrete type.
struct ZVX_Sub_Collector_Factory {
  ZVX_Broker_Sub_Collector* (*create)(ZVX_Broker_Collector* owner) = nullptr;
  void (*destroy)(ZVX_Broker_Sub_Collector* sub) = nullptr;
};
// Only the slots MFlowStatistics, MFlowEvents, MFlowAccounting and
// PubSubStatistics take a factory; other slots are refused (false).
bool ZVX_SetSubCollectorFactory(ZVX_Sub_Slot slot, ZVX_Sub_Collector_Factory factory);
ZVX_Sub_Collector_Factory ZVX_GetSubCollectorFactory(ZVX_Sub_Slot slot);
