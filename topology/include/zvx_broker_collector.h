// The collector of one monitored broker: its sub-collectors, definitions
// model, event rings, data locks and Broker element.
#pragma once
#include <atomic>
#include <mutex>
#include <string>

#include "zvx_broker_row_provider.h"
#include "zvx_broker_sub_collector.h"
#include "zvx_collector.h"
#include "zvx_event_ring.h"
#include "zvx_event_rows.h"
#include "zvx_lock.h"

class ZVX_Broker_Actions;
class ZVX_MFlow_Definitions;
class ZVX_Qmgr_Dispatcher;
class ZVX_Defined_Broker;
class ZVX_Defined_Node;

class ZVX_Broker_Collector : public ZVX_Collector, public ZVX_Broker_Row_Provider {
 public:
  static constexpr int kSubCollectors = 8;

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
  ZVX_Defined_Broker* getDefinedBroker() const { return definedBroker; }
  int getFlevInterval() const { return flevInterval; }
  int isStatsHistoryOn() const { return statsHistory.load(); }
  int isAccountingHistoryOn() const { return accountingHistory.load(); }
  int isPubSubStatHistoryOn() const { return pubsubStatHistory.load(); }
  void setAccountingHistoryFlag(int on) { accountingHistory.store(on); }
  void setPubSubStatHistoryFlag(int on) { pubsubStatHistory.store(on); }

  int isBrokerActive();
  int isBrokerActiveOnDemand();
  int isBrokerActiveWithoutUpdate() const { return brokerActive.load(); }

  int getDataCollectionLock() { return dataLock.get(ZVX_Lock::EXCLUSIVE, ZVX_Lock::WAIT); }
  void releaseDataCollectionLock() { dataLock.release(ZVX_Lock::EXCLUSIVE); }
  int getDataAccessLock() override { return dataLock.get(ZVX_Lock::SHARED, ZVX_Lock::WAIT); }
  void releaseDataAccessLock() override { dataLock.release(ZVX_Lock::SHARED); }
  int getAccountingDataCollectionLock() { return accountingDataLock.get(ZVX_Lock::EXCLUSIVE, ZVX_Lock::WAIT); }
  void releaseAccountingDataCollectionLock() { accountingDataLock.release(ZVX_Lock::EXCLUSIVE); }
  int getAccountingDataAccessLock() { return accountingDataLock.get(ZVX_Lock::SHARED, ZVX_Lock::WAIT); }
  void releaseAccountingDataAccessLock() { accountingDataLock.release(ZVX_Lock::SHARED); }
  int getPubSubStatDataCollectionLock() { return pubsubStatLock.get(ZVX_Lock::EXCLUSIVE, ZVX_Lock::WAIT); }
  void releasePubSubStatDataCollectionLock() { pubsubStatLock.release(ZVX_Lock::EXCLUSIVE); }
  int getPubSubStatDataAccessLock() { return pubsubStatLock.get(ZVX_Lock::SHARED, ZVX_Lock::WAIT); }
  void releasePubSubStatDataAccessLock() { pubsubStatLock.release(ZVX_Lock::SHARED); }

  void addBrokerEvent(const zvx_zvxtbrev_data_t* row);
  int getNextBrokerEvent(zvx_zvxtbrev_data_t* out, int* start, int* current);
  void addFlowEvent(const zvx_zvxtflev_data_t* row);
  int getNextFlowEvent(zvx_zvxtflev_data_t* out, int* start, int* current);

  void setStatsHistoryOn();

  // Forwarders of the take actions (zvx_broker_actions.cpp): the sub-collector's
  // result, or 611 when it does not exist.
  int resetStatistics();
  int createUserStatistics(char* user, int minutes);
  int sampleUserStatistics(char* user);
  int destroyUserStatistics(char* user);
  int setCollectDataStatus(int collectStatus);

  // Refresh pairs of the definition tables (zvx_broker_rows.cpp): forwarded
  // to the message-flow definitions; nothing without that sub-collector.
  void refreshDefinedBrokerData() override;
  void waitRefreshDefinedBrokerData() override;
  void refreshDefinitionData() override;
  void waitRefreshDefinitionData() override;

  // Row providers of the broker and definition tables (zvx_broker_rows.cpp);
  // the caller holds the data-access lock.
  void getBrokerInfo(zvx_zvxtbrkr_data_t* row) override;
  int getExecGroupInfo(zvx_zvxtdfeg_data_t* row, brokerDataHandle* handle) override;
  int getMsgFlowInfo(zvx_zvxtdfmf_data_t* row, brokerDataHandle* handle, const char* egroupFilter) override;
  int getMsgProcNodeInfo(zvx_zvxtdffn_data_t* row, brokerDataHandle* handle, const char* egroupFilter,
                         const char* flowFilter) override;
  int getNodeAttributeInfo(zvx_zvxtdfna_data_t* row, brokerDataHandle* handle, const char* egroup,
                           const char* flow, const char* node) override;
  // 0, 1 or 2: the msgFlowType of a flow with this label and uuid.
  int getMsgFlowType(const char* label, const char* uuid);
  // DFFN_ATTR1/2, DFFN_DESC1/2 and UDFFN_ATR1/2 of a node row.
  void setTop2NodeAttributes(zvx_zvxtdffn_data_t* row, ZVX_Defined_Node* node);

  // The Broker element that prefixes every administration command; null while
  // the broker's UUID is unknown.
  const char* getBrokerXMLElement();

  // Learns the broker's UUID once (discovery or the persistent file); a text
  // that is not hexadecimal digits and "-" is not taken.
  void setBrokerUUID(const char* uuid, const char* uuidNative);

  // Sub-collectors in index order (empty slots are null).
  ZVX_Broker_Sub_Collector* getSubCollector(int index) const {
    return index >= 0 && index < kSubCollectors ? subCollectors[index].load() : nullptr;
  }

 private:
  // Waits until the dispatcher's start-up round has ended, at most 10 s.
  void waitForDispatcher();
  void deleteSubCollectors();

  std::atomic<int> status{0};
  std::string brokerName;
  std::string brokerNameNative;
  char paddedName[257];
  char paddedNativeName[257];

  // The UUID is written once; readers see it only after uuidKnown is set.
  std::atomic<bool> uuidKnown{false};
  std::mutex uuidMutex;
  char brokerUUID[37] = {};
  char brokerUUIDNative[37] = {};
  std::once_flag elementOnce;
  std::atomic<const char*> brokerElement{nullptr};
  char* brokerElementStore = nullptr;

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
  ZVX_Lock dataLock;
  ZVX_Lock accountingDataLock;
  ZVX_Lock pubsubStatLock;
  ZVX_Qmgr_Dispatcher* dispatcher;
  // Written on the collector thread, read by table and take-action threads.
  std::atomic<ZVX_Broker_Sub_Collector*> subCollectors[kSubCollectors] = {};
  std::atomic<ZVX_Broker_Actions*> brokerActions{nullptr};  // owned; slot 0
  ZVX_MFlow_Definitions* mflowDefinitions = nullptr;        // owned; slot 2
  ZVX_Defined_Broker* definedBroker = nullptr;
  int persistentRead = 0;
};
