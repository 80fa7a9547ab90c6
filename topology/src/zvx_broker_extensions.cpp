#include "zvx_broker_extensions.h"

namespace {

class NoBrokerEvents final : public ZVX_Broker_Events_Registry {
 public:
  void addEventsListener(ZVX_Broker_EventsListener*) override {}
  void removeEventsListener(ZVX_Broker_EventsListener*) override {}
};

}  // namespace

ZVX_Broker_Events_Registry& ZVX_NoBrokerEvents() {
  static NoBrokerEvents none;
  return none;
}
