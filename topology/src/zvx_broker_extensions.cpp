#include "zvx_broker_extensions.h"

#include <atomic>

namespace {

class NoBrokerEvents final : public ZVX_Broker_Events_Registry {
 public:
  void addEventsListener(ZVX_Broker_EventsListener*) override {}
  void removeEventsListener(ZVX_Broker_EventsListener*) override {}
};

std::atomic<ZVX_Broker_Event_Push> brokerEventPush{nullptr};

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
