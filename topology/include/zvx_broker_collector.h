// The collector of one monitored broker: its sub-collectors, definitions
// model, event rings, data locks and Broker element.
#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "zvx_broker_extensions.h"
#include "zvx_broker_sub_collector.h"
#include "zvx_collector.h"
#include "zvx_event_ring.h"
#include "zvx_event_rows.h"
#include "zvx_lock.h"
#include "zvx_table_cursor.h"
#include "zvx_thread_manager.h"

class ZVX_Broker_Actions;
class ZVX_Broker_Events;
class ZVX_DSE_Definitions;
class ZVX_MFlow_Definitions;
class ZVX_Qmgr_Dispatcher;
class ZVX_Defined_Broker;
class ZVX_Defined_Node;
struct zvx_zvxtbrkr_data_t;
struct zvx_zvxtdfeg_data_t;
struct zvx_zvxtdfmf_data_t;
struct zvx_zvxtdffn_data_t;
struct zvx_zvxtdfna_data_t;
struct zvx_zvxtbtop_data_t;
struct zvx_zvxtmtop_data_t;
struct zvx_zvxtdsen_data_t;
struct zvx_zvxtdses_data_t;
struct zvx_zvxtdser_data_t;
struct zvx_zvxtdsea_data_t;

class ZVX_Broker_Collector;

// A movable scoped hold of one of a broker collector's data locks.
class ZVX_DataHold {
 public:
  using Take = int (ZVX_Broker_Collector::*)();
  using LetGo = void (ZVX_Broker_Collector::*)();
  ZVX_DataHold(ZVX_Broker_Collector& c, Take take, LetGo letGo);
  ZVX_DataHold(ZVX_DataHold&& other) noexcept : owner(other.owner), letGo(other.letGo), rc(other.rc) {
    other.owner = nullptr;
  }
  ZVX_DataHold& operator=(ZVX_DataHold&& other) noexcept {
    if (this != &other) {
      release();
      owner = other.owner;
      letGo = other.letGo;
      rc = other.rc;
      other.owner = nullptr;
    }
    return *this;
  }
  ZVX_DataHold(const ZVX_DataHold&) = delete;
  ZVX_DataHold& operator=(const ZVX_DataHold&) = delete;
  ~ZVX_DataHold() { release(); }

  // The take's result: 0 granted, else the ZVX_Lock code.
  int result() const { return rc; }
  bool held() const { return owner && rc == 0; }
  // Lets the lock go before the hold ends; later calls do nothing.
  void release();

 private:
  ZVX_Broker_Collector* owner;
  LetGo letGo;
  int rc;
};

// The deleter of a sub-collector made through a factory: the factory's destroy.
struct ZVX_Factory_Destroy {
  void (*destroy)(ZVX_Broker_Sub_Collector*) = nullptr;
  void operator()(ZVX_Broker_Sub_Collector* sub) const {
    if (destroy) destroy(sub);
  }
};

class ZVX_Broker_Collector : public ZVX_Collector {
 public:
  static constexpr int kSubCollectors = static_cast<int>(ZVX_Sub_Slot::Count);
  // The counted threads a broker runs for the collector's whole life: the
  // collector, the dispatcher, its receiver and the flow events. They are
  // admitted as one set, led by the collector thread.
  static constexpr int kThreads = 4;

  ZVX_Broker_Collector(const char* brokerName, const char* brokerNameNative, int componentType,
                       ZVX_Qmgr_Dispatcher* dispatcher, int flevInterval, int statInterval, int retainBrokerEvents,
                       int retainFlowEvents);
  ~ZVX_Broker_Collector() override;

  const char* getNodeType() override { return "ZVXB"; }
  char* getCollectorName() override { return brokerName.data(); }
  char* getCollectorNameNative() override { return brokerNameNative.data(); }
  int getCollectorStatus() override { return status.load(); }
  void takeAction(YlorvAutomationCapsule* request, int wait, char* userId) override;
  int initCollector() override;
  int runCycle() override;
  int cleanupCollector() override;
  void endWaits() override;

  const char* getBrokerName() const { return brokerName.c_str(); }
  const char* getBrokerNameNative() const { return brokerNameNative.c_str(); }
  const char* getBrokerNamePadded() const { return paddedName; }
  const char* getBrokerNameNativePadded() const { return paddedNativeName; }
  // Empty until discovery first reported the broker; fixed from then on.
  const char* getBrokerUUID() const;
  const char* getBrokerUUIDNative() const;
  ZVX_Qmgr_Dispatcher* getQmgrDispatcher() const { return dispatcher; }
  ZVX_Thread_Set& getBrokerThreads() { return brokerThreads; }
  // Owned by the collector and destroyed with it; null only when it could
  // not be made.
  ZVX_Defined_Broker* getDefinedBroker() const { return definedBroker.get(); }
  int getFlevInterval() const { return flevInterval; }
  int isStatsHistoryOn() const { return statsHistory.load(); }
  int isAccountingHistoryOn() const { return accountingHistory.load(); }
  int isPubSubStatHistoryOn() const { return pubsubStatHistory.load(); }
  void setAccountingHistoryFlag(int on) { accountingHistory.store(on); }
  void setPubSubStatHistoryFlag(int on) { pubsubStatHistory.store(on); }

  int isBrokerActive();
  int isBrokerActiveOnDemand();
  int isBrokerActiveWithoutUpdate() const { return brokerActive.load(); }

  // Scoped holds of the data locks: exclusive for the thread that collects,
  // shared for readers. hold.result() is 0 when granted, else the ZVX_Lock
  // code; a granted hold lets the lock go when it ends or on release().
  ZVX_DataHold collectData() { return {*this, &ZVX_Broker_Collector::getDataCollectionLock, &ZVX_Broker_Collector::releaseDataCollectionLock}; }
  ZVX_DataHold accessData() { return {*this, &ZVX_Broker_Collector::getDataAccessLock, &ZVX_Broker_Collector::releaseDataAccessLock}; }
  ZVX_DataHold collectAccountingData() {
    return {*this, &ZVX_Broker_Collector::getAccountingDataCollectionLock,
            &ZVX_Broker_Collector::releaseAccountingDataCollectionLock};
  }
  ZVX_DataHold accessAccountingData() {
    return {*this, &ZVX_Broker_Collector::getAccountingDataAccessLock,
            &ZVX_Broker_Collector::releaseAccountingDataAccessLock};
  }
  ZVX_DataHold collectPubSubStatData() {
    return {*this, &ZVX_Broker_Collector::getPubSubStatDataCollectionLock,
            &ZVX_Broker_Collector::releasePubSubStatDataCollectionLock};
  }
  ZVX_DataHold accessPubSubStatData() {
    return {*this, &ZVX_Broker_Collector::getPubSubStatDataAccessLock,
            &ZVX_Broker_Collector::releasePubSubStatDataAccessLock};
  }

 protected:
  // The bare take and let-go of each data lock, used only through the holds
  // (virtual where a test stands in for the lock).
  friend class ZVX_DataHold;
  int getDataCollectionLock() { return dataLock.get(ZVX_Lock::EXCLUSIVE, ZVX_Lock::WAIT); }
  void releaseDataCollectionLock() { dataLock.release(ZVX_Lock::EXCLUSIVE); }
  // The definitions-and-statistics data lock, shared: 0 granted, else the
  // ZVX_Lock code. A caller that got 0 releases it once.
  virtual int getDataAccessLock() { return dataLock.get(ZVX_Lock::SHARED, ZVX_Lock::WAIT); }
  virtual void releaseDataAccessLock() { dataLock.release(ZVX_Lock::SHARED); }
  int getAccountingDataCollectionLock() { return accountingDataLock.get(ZVX_Lock::EXCLUSIVE, ZVX_Lock::WAIT); }
  void releaseAccountingDataCollectionLock() { accountingDataLock.release(ZVX_Lock::EXCLUSIVE); }
  int getAccountingDataAccessLock() { return accountingDataLock.get(ZVX_Lock::SHARED, ZVX_Lock::WAIT); }
  void releaseAccountingDataAccessLock() { accountingDataLock.release(ZVX_Lock::SHARED); }
  int getPubSubStatDataCollectionLock() { return pubsubStatLock.get(ZVX_Lock::EXCLUSIVE, ZVX_Lock::WAIT); }
  void releasePubSubStatDataCollectionLock() { pubsubStatLock.release(ZVX_Lock::EXCLUSIVE); }
  int getPubSubStatDataAccessLock() { return pubsubStatLock.get(ZVX_Lock::SHARED, ZVX_Lock::WAIT); }
  void releasePubSubStatDataAccessLock() { pubsubStatLock.release(ZVX_Lock::SHARED); }

 public:

  void addBrokerEvent(const zvx_zvxtbrev_data_t* row);
  int getNextBrokerEvent(zvx_zvxtbrev_data_t* out, int* start, int* current);
  void addFlowEvent(const zvx_zvxtflev_data_t* row);
  int getNextFlowEvent(zvx_zvxtflev_data_t* out, int* start, int* current);

  void setStatsHistoryOn();
  // History on, then the statistics sub-collector's history pair moved on for
  // a history request of the given interval (zvx_stat_rows.cpp).
  void setStatsHistoryCycle(int historyIntervalSeconds);

  // Forwarders of the publish/subscribe statistics tables (zvx_psst_rows.cpp):
  // the sub-collector's results, or 0 without it.
  virtual int getPubSubStatData(void* row, int tableType, pubsubstatDataHandle* handle, int queryKind,
                                int stampQueryTime, const char* execGroupFilter, const char* groupFilter,
                                const char* topicFilter);
  virtual int setPubSubStatHistoryRecording(int on, int waitSeconds, int tableType, uint64_t request,
                                            const char* execGroupFilter);

  // Forwarders of the take actions (zvx_broker_actions.cpp): the sub-collector's
  // result, or 611 when it does not exist.
  int resetStatistics();
  int createUserStatistics(char* user, int minutes);
  int sampleUserStatistics(char* user);
  int destroyUserStatistics(char* user);
  int setCollectDataStatus(int collectStatus);

  // What the tables call on a broker collector: its data lock, the refresh and
  // wait pairs and the row providers. A table reaches the collector through
  // ZVX_BrokerCollectorOf from the collector of a subnode whose node type is
  // "ZVXB".
  //
  // Lock order of sampling (samplers, providers and collectors all keep it):
  //   1. the agent's subnode lock, shared, for the whole sample;
  //   2. one collector's data lock, shared, for one provider run at a time (the
  //      sub-collectors take it exclusively to change the definitions model);
  //   3. the discovery data lock, taken inside a provider (broker look-ups) and
  //      released before the provider returns.
  // A refresh wait happens under 1 and before 2, so that the collector thread
  // can update the model meanwhile; nothing waits for a refresh under 2 or 3.
  //
  // Refresh pairs. refreshX() never blocks: it issues the refresh when the data
  // is older than the broker's refresh interval, or notes the one outstanding.
  // waitRefreshX() returns once every refresh issued before the call has
  // completed, or 30 seconds after that refresh was issued, whichever comes
  // first; it returns at once when none is outstanding. The collector counts
  // refreshes issued and completed (a generation count): every sampler waiting
  // for one refresh of the same broker gets the fresh data, none takes the
  // wake-up of another.
  //
  // Row providers run with the data lock held shared. A resumable provider gets
  // the sample's cursor (cleared before the first call of a run) and the same row
  // buffer on every call, returns 1 with a row filled and 0 at the end, having
  // freed its walks (zvx_table_cursor.h). Columns a provider writes only on
  // entering a parent keep their values for the rows below it; the sampler
  // writes originnode only. A filter text is null or empty for no restriction,
  // else compared byte for byte with the label.

  // Refresh pairs of the definition tables (zvx_broker_rows.cpp): forwarded
  // to the message-flow definitions; nothing without that sub-collector.
  // The broker's own definitions (broker-control request): broker table.
  virtual void refreshDefinedBrokerData();
  virtual void waitRefreshDefinedBrokerData();
  // Execution-group and message-flow definitions: their definition tables.
  virtual void refreshDefinitionData();
  virtual void waitRefreshDefinitionData();

  // Retained publications (retained-publications request): their table.
  // Forwarded to the publish/subscribe definitions; nothing without them.
  virtual void refreshRetainedPubData();
  virtual void waitRefreshRetainedPubData();

  // Row providers of the broker and definition tables; the caller holds the
  // data-access lock.
  // The one row of the broker table; every column but originnode.
  virtual void getBrokerInfo(zvx_zvxtbrkr_data_t* row);
  virtual int getExecGroupInfo(zvx_zvxtdfeg_data_t* row, brokerDataHandle* handle);
  virtual int getMsgFlowInfo(zvx_zvxtdfmf_data_t* row, brokerDataHandle* handle, const char* egroupFilter);
  virtual int getMsgProcNodeInfo(zvx_zvxtdffn_data_t* row, brokerDataHandle* handle, const char* egroupFilter,
                                 const char* flowFilter);
  // Rows only when all three name an object (exact label, else the label
  // without leading and trailing blanks).
  virtual int getNodeAttributeInfo(zvx_zvxtdfna_data_t* row, brokerDataHandle* handle, const char* egroup,
                                   const char* flow, const char* node);
  // 0, 1 or 2: the msgFlowType of a flow with this label and uuid.
  int getMsgFlowType(const char* label, const char* uuid);
  // DFFN_ATTR1/2, DFFN_DESC1/2 and UDFFN_ATR1/2 of a node row.
  void setTop2NodeAttributes(zvx_zvxtdffn_data_t* row, ZVX_Defined_Node* node);

  // Row providers of the publish/subscribe definition tables; the caller
  // holds the data-access lock. Two levels each: the broker's neighbours (by
  // name) with their inter-broker connections, or its topics (by name) with
  // their subscriptions, retained publications or access-control entries;
  // one row per second-level object, a parent without that list gives none.
  // The parent columns are written on entering a parent. No filter.
  virtual int getNeighborInfo(zvx_zvxtdsen_data_t* row, brokerDataHandle* handle);
  virtual int getSubscriptionInfo(zvx_zvxtdses_data_t* row, brokerDataHandle* handle);
  virtual int getRetainedPubInfo(zvx_zvxtdser_data_t* row, brokerDataHandle* handle);
  virtual int getACLEntryInfo(zvx_zvxtdsea_data_t* row, brokerDataHandle* handle);

  // Row providers of the topology tables; the caller holds the data-access
  // lock. Every column is written on each call but originnode.
  // The broker row first, then each execution group the filter takes with
  // its message flows of type 2. A filter equal to the broker's label takes
  // every group (their rows name the broker as their parent). Group status:
  // 0 without flows or stopped as a whole, else over its type-2 flows 0 none
  // started, 1 all started, 2 some.
  virtual int getBrokerTopoInfo(zvx_zvxtbtop_data_t* row, brokerDataHandle* handle, const char* egroupFilter);
  // One row per connection of every node of the flows the filters take; a
  // node without a connection list has one row with blank connection columns.
  virtual int getMsgNodeConnInfo(zvx_zvxtmtop_data_t* row, brokerNodeDataHandle* handle, const char* egroupFilter,
                                 const char* flowFilter);

  // Row providers of the statistics tables, forwarded to the statistics
  // sub-collector (zvx_stat_rows.cpp); 0 (no rows) while its slot is empty.
  // The caller holds the data-access lock; a history request has called
  // setStatsHistoryCycle before taking it. user: the requester key (null or
  // empty for the broker's own statistics).
  virtual int getBrokerStats(zvx_zvxtstbr_data_t* row, int history, const char* user);
  virtual int getExecGroupStats(zvx_zvxtsteg_data_t* row, statDataHandle* handle, int history, const char* user);
  virtual int getMsgFlowStats(zvx_zvxtstmf_data_t* row, statDataHandle* handle, int history, const char* user,
                              const char* egroupFilter);
  virtual int getSubFlowStats(zvx_zvxtstsf_data_t* row, statDataHandle* handle, int history, const char* user,
                              const char* egroupFilter, const char* flowFilter);
  virtual int getFlowNodeStats(zvx_zvxtstfn_data_t* row, statDataHandle* handle, int history, const char* user,
                               const char* egroupFilter, const char* flowFilter, const char* subFlowFilter);

  // Queue manager and queue of a queue node into qmgr and queue, each of
  // kQueueNameSize bytes: up to 48 characters, ended and filled with zero
  // bytes; both empty when the node is not found or names none. The queue
  // manager defaults to the broker's when only the queue is named (not for
  // the mobile-edition input node).
  static constexpr int kQueueNameSize = 49;
  // The node named by its three labels (the first of a repeated label).
  void getNodeQueueData(const char* egroup, const char* flow, const char* node, char* qmgr, char* queue, int unused);
  // The node itself.
  void getNodeQueueData(const ZVX_Defined_Node* node, char* qmgr, char* queue);

  // The Broker element that prefixes every administration command; null while
  // the broker's UUID is unknown.
  const char* getBrokerXMLElement();

  // Learns the broker's UUID once (from discovery); a text
  // that is not hexadecimal digits and "-" is not taken.
  void setBrokerUUID(const char* uuid, const char* uuidNative);

  // Sub-collectors by slot (empty slots are null).
  ZVX_Broker_Sub_Collector* getSubCollector(ZVX_Sub_Slot slot) const {
    const int index = static_cast<int>(slot);
    return index >= 0 && index < kSubCollectors ? subCollectors[index].load() : nullptr;
  }
  ZVX_MFlow_Definitions* getMFlowDefinitions() const;
  ZVX_DSE_Definitions* getDSEDefinitions() const;
  // The broker-events sub-collector (slot BrokerEvents), or null.
  ZVX_Broker_Events* getBrokerEventsCollector() const;
  // The broker-events sub-collector's listener registration (the null one
  // while there is none).
  ZVX_Broker_Events_Registry& getBrokerEvents() const { return *brokerEvents; }

 private:
  // Waits until the dispatcher's start-up round has ended, at most 10 s.
  void waitForDispatcher();
  void deleteSubCollectors();
  // The broker's persistentBrokerData parameter.
  bool isPersistenceConfigured();
  // The broker's persistent file read into the tree (true) or not.
  bool readPersistentFile();

  std::atomic<int> status{0};
  std::string brokerName;
  std::string brokerNameNative;
  // Named by the collector, dispatcher, receiver and flow-events threads.
  ZVX_Thread_Set brokerThreads;
  char paddedName[257];
  char paddedNativeName[257];

  // The UUID is written once; readers see it only after uuidKnown is set.
  std::atomic<bool> uuidKnown{false};
  std::mutex uuidMutex;
  char brokerUUID[37] = {};
  char brokerUUIDNative[37] = {};
  std::once_flag elementOnce;
  std::atomic<const char*> brokerElement{nullptr};  // the text of brokerElementStore
  std::unique_ptr<char[]> brokerElementStore;

  std::atomic<int> brokerActive{1};
  std::atomic<int> activityChecked{0};
  std::atomic<int> statsHistory{0};
  std::atomic<int> accountingHistory{0};
  std::atomic<int> pubsubStatHistory{0};
  int flevInterval;
  int retainBrokerEvents;
  int retainFlowEvents;
  ZVX_EventRing<zvx_zvxtbrev_data_t> brevRing;  // with brevRetainLock
  ZVX_EventRing<zvx_zvxtflev_data_t> flevRing;  // with flevRetainLock
  // Its place in the agent's one lock order: docs/threads.md.
  ZVX_Lock dataLock;
  ZVX_Lock accountingDataLock;
  ZVX_Lock pubsubStatLock;
  ZVX_Qmgr_Dispatcher* dispatcher;
  // The tree the sub-collectors fill and the tables read: destroyed after the
  // sub-collectors below.
  std::unique_ptr<ZVX_Defined_Broker> definedBroker;
  int persistentRead = 0;
  // Written on the collector thread, read by table and take-action threads.
  std::atomic<ZVX_Broker_Sub_Collector*> subCollectors[kSubCollectors] = {};
  ZVX_Broker_Events_Registry* brokerEvents = &ZVX_NoBrokerEvents();
  // The statistics sub-collector's take-action side, when its slot is filled;
  // read by take-action threads.
  std::atomic<ZVX_Broker_Statistics_Actions*> statistics{nullptr};
  // Its table side; read by the table threads.
  std::atomic<ZVX_Broker_Statistics_Rows*> statisticsRows{nullptr};
  // Slot PubSubDefinitions; read by take-action threads.
  std::atomic<ZVX_Broker_PubSub_Definitions*> pubsubDefinitions{nullptr};
  // The publish/subscribe statistics sub-collector's table side, when its slot is filled.
  std::atomic<ZVX_Broker_PubSub_Statistics*> pubsubStatistics{nullptr};
  // Slot 0, owned by takeActions. Published last by initCollector, once every
  // member a take action reads is set, and taken back first by
  // deleteSubCollectors.
  std::atomic<ZVX_Broker_Actions*> brokerActions{nullptr};

  // The owners of the sub-collectors, the last members: some run threads of
  // their own that use the members above, so they end first. The destructor
  // destroys them in the order deleteSubCollectors states.
  std::unique_ptr<ZVX_Broker_Actions> takeActions;
  std::unique_ptr<ZVX_Broker_Events> brokerEventsCollector;  // slot BrokerEvents
  std::unique_ptr<ZVX_MFlow_Definitions> mflowDefinitions;  // slot MFlowDefinitions
  std::unique_ptr<ZVX_DSE_Definitions> dseDefinitions;      // slot PubSubDefinitions
  // Slots filled through the agent's factories, in deletion order.
  static constexpr ZVX_Sub_Slot kFactorySlots[] = {ZVX_Sub_Slot::MFlowStatistics, ZVX_Sub_Slot::MFlowEvents,
                                                   ZVX_Sub_Slot::MFlowAccounting, ZVX_Sub_Slot::PubSubStatistics};
  // A sub-collector made by a factory is destroyed by the same factory.
  using Built = std::unique_ptr<ZVX_Broker_Sub_Collector, ZVX_Factory_Destroy>;
  Built built[kSubCollectors];
};

// The broker collector of a collector of node type "ZVXB", else null.
ZVX_Broker_Collector* ZVX_BrokerCollectorOf(ZVX_Collector* collector);

inline ZVX_DataHold::ZVX_DataHold(ZVX_Broker_Collector& c, Take take, LetGo letGo)
    : owner(&c), letGo(letGo), rc((c.*take)()) {}

inline void ZVX_DataHold::release() {
  ZVX_Broker_Collector* o = owner;
  owner = nullptr;
  if (o && rc == 0) (o->*letGo)();
}
