#include "zvx_broker_extensions.h"

#include <atomic>
#include <mutex>

namespace {

class NoBrokerEvents final : public ZVX_Broker_Events_Registry {
 public:
  void addEventsListener(ZVX_Broker_EventsListener*) override {}
  void removeEventsListener(ZVX_Broker_EventsListener*) override {}
};

std::atomic<ZVX_Broker_Event_Push> brokerEventPush{nullptr};

std::mutex factoryMutex;
ZVX_Sub_Collector_Factory factories[static_cast<int>(ZVX_Sub_Slot::Count)];

bool takesFactory(ZVX_Sub_Slot slot) {
  return slot == ZVX_Sub_Slot::MFlowStatistics || slot == ZVX_Sub_Slot::MFlowEvents ||
         slot == ZVX_Sub_Slot::MFlowAccounting || slot == ZVX_Sub_Slot::PubSubStatistics;
}

}  // namespace

void ZVX_SetBrokerEventPush(ZVX_Broker_Event_Push push) { brokerEventPush.store(push); }

unsigned long ZVX_PushBrokerEvent(zvx_zvxtbrev_data_t* row) {
  ZVX_Broker_Event_Push push = brokerEventPush.load();
  return push && row ? push(row, 1) : 0;
}

ZVX_Broker_Events_Registry& ZVX_NoBrokerEvents() {
  static NoBrokerEvents none;
  return none;
}

bool ZVX_SetSubCollectorFactory(ZVX_Sub_Slot slot, ZVX_Sub_Collector_Factory factory) {
  if (!takesFactory(slot)) return false;
  // Both or neither: a create without its destroy would leak what it made.
  if (!factory.create != !factory.destroy) return false;
  std::lock_guard<std::mutex> hold(factoryMutex);
  factories[static_cast<int>(slot)] = factory;
  return true;
}

ZVX_Sub_Collector_Factory ZVX_GetSubCollectorFactory(ZVX_Sub_Slot slot) {
  if (!takesFactory(slot)) return {};
  std::lock_guard<std::mutex> hold(factoryMutex);
  return factories[static_cast<int>(slot)];
}
