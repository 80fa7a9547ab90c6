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
std::atomic<ZVX_Flow_Event_Push> flowEventPush{nullptr};

// One row through the push set last; 0 without one.
template <class Push, class Row>
unsigned long pushOne(const std::atomic<Push>& slot, Row* row) {
  // Loaded once, so the null test and the call see the same function even if another thread
  // replaces it.
  Push push = slot.load();
  return push && row ? push(row, 1) : 0;
}

std::mutex factoryMutex;
ZVX_Sub_Collector_Factory factories[static_cast<int>(ZVX_Sub_Slot::Count)];

// For other slots the setter returns false and the getter an empty pair.
bool takesFactory(ZVX_Sub_Slot slot) {
  return slot == ZVX_Sub_Slot::MFlowStatistics || slot == ZVX_Sub_Slot::MFlowEvents ||
         slot == ZVX_Sub_Slot::MFlowAccounting || slot == ZVX_Sub_Slot::PubSubStatistics;
}

}  // namespace

void ZVX_SetBrokerEventPush(ZVX_Broker_Event_Push push) { brokerEventPush.store(push); }

unsigned long ZVX_PushBrokerEvent(zvx_zvxtbrev_data_t* row) { return pushOne(brokerEventPush, row); }

void ZVX_SetFlowEventPush(ZVX_Flow_Event_Push push) { flowEventPush.store(push); }

unsigned long ZVX_PushFlowEvent(zvx_zvxtflev_data_t* row) { return pushOne(flowEventPush, row); }

ZVX_Broker_Events_Registry& ZVX_NoBrokerEvents() {
  static NoBrokerEvents none;
  return none;
}

bool ZVX_SetSubCollectorFactory(ZVX_Sub_Slot slot, ZVX_Sub_Collector_Factory factory) {
  if (!takesFactory(slot)) return false;
  // Both or neither: a create without its destroy would leak what it made.
  if (!factory.create != !factory.destroy) return false;
  std::lock_guard<std::mutex> hold(factoryMutex);
  // An empty pair also gets here and removes the earlier factory.
  factories[static_cast<int>(slot)] = factory;
  return true;
}

ZVX_Sub_Collector_Factory ZVX_GetSubCollectorFactory(ZVX_Sub_Slot slot) {
  if (!takesFactory(slot)) return {};
  std::lock_guard<std::mutex> hold(factoryMutex);
  return factories[static_cast<int>(slot)];
}
