#include "zvx_broker_extensions.h"

namespace {

class NoBrokerEvents final : public ZVX_Broker_Events_Registry {
 public:
  void addEventsListener(ZVX_Broker_EventsListener*) override {}
  void removeEventsListener(ZVX_Broker_EventsListener*) override {}
};

class NoPersistence final : public ZVX_Persistent_Data_Manager {
 public:
  int readsBrokerFiles() override { return 0; }
  void writeFile(ZVX_Broker_Collector*) override {}
};

}  // namespace

ZVX_Broker_Events_Registry& ZVX_NoBrokerEvents() {
  static NoBrokerEvents none;
  return none;
}

ZVX_Persistent_Data_Manager& ZVX_NoPersistence() {
  static NoPersistence none;
  return none;
}
