// Interface of the eight sub-collectors of a broker collector.
#pragma once

class ZVX_Broker_Collector;

// The broker collector's eight sub-collector slots, in the order of its cycle.
enum class ZVX_Sub_Slot : int {
  TakeActions = 0,
  BrokerEvents,
  MFlowDefinitions,
  PubSubDefinitions,
  MFlowStatistics,
  MFlowEvents,
  MFlowAccounting,
  PubSubStatistics,
  Count
};

class ZVX_Broker_Sub_Collector {
 public:
  explicit ZVX_Broker_Sub_Collector(ZVX_Broker_Collector* owner) : owner(owner) {}
  virtual int initialize() { return 0; }
  virtual int processCycle() { return 0; }
  virtual int cleanup() { return 0; }
  ZVX_Broker_Collector* getOwner() const { return owner; }

 protected:
  // Deleted by the collector through the concrete type.
  ~ZVX_Broker_Sub_Collector() = default;
  ZVX_Broker_Collector* owner;  // owns this sub-collector, so outlives it
};
