// A publish/subscribe report of the broker or the body of a Topic or
// Subscription publication: the first byte chooses the request answered or
// the event (and so the parser), the rest is the text. It is read into a
// definitions model that already holds a neighbour and two topics, as after a
// first collection, and the four publish/subscribe row providers then walk
// the model. Nothing is sent: the dispatcher is not connected.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "agent_world.h"
#include "zvx_broker_collector.h"
#include "zvx_dse_definitions.h"
#include "zvx_event_rows.h"
#include "zvx_topo_rows.h"

namespace {

const char kBrokerUuid[] = "b0000000-0000-4000-8000-000000000001";
const char kBroker[] = R"(<Broker uuid="b0000000-0000-4000-8000-000000000001" label="BRK1" version="1">)";
const char kPrimeNeighbours[] =
    R"(<ControlGroup><DynamicSubscriptionEngine><ReportResponse><Neighbour name="NB1" collectiveId="c1">)"
    R"(<JXBrokerConnection queueManagerName="QMA"/></Neighbour></ReportResponse></DynamicSubscriptionEngine>)"
    R"(</ControlGroup><OverallCompletionCode result="success"/></Broker>)";
const char kPrimeTopics[] =
    R"(<ControlGroup><DynamicSubscriptionEngine><ReportResponse><Topic name="t/a"><ACLEntry principal="p"/>)"
    R"(<Subscription clientId="c1" user="u"/></Topic><Topic name="$SYS/Broker/+/Status"><Subscription clientId="x:Q:y" user="u"/>)"
    R"(</Topic></ReportResponse></DynamicSubscriptionEngine></ControlGroup><OverallCompletionCode result="success"/></Broker>)";

zvxfuzz::AgentWorld* gWorld = nullptr;
using zvxfuzz::Reply;

// The broker-event rows of the publications the listener takes.
struct Event {
  const char* type;
  int action;
  int object;
};
constexpr Event kEvents[] = {
    {"Topic", 11, 5}, {"Topic", 12, 5}, {"Topic", 13, 5}, {"Subscription", 1, 5}, {"Subscription", 2, 5},
    {"Subscription", 3, 5}, {"Subscription", 4, 12}, {"Neighbour", 3, 3}, {"Expiry/Publication", 2, 5},
};

template <class Row, class Provider>
void walk(ZVX_Broker_Collector& bc, Provider provider) {
  brokerDataHandle h;
  Row row;
  std::memset(&row, ' ', sizeof row);
  for (int i = 0; i < 100000 && (bc.*provider)(&row, &h) == 1; ++i) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gWorld = zvxfuzz::makeAgentWorld("<ZvxAgent><MonitorBroker name='BRK1'/></ZvxAgent>");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  ZVX_Broker_Collector bc("BRK1", "BRK1", 1, gWorld->dispatcher.get(), 15, 60, 10, 10);
  bc.setBrokerUUID(kBrokerUuid, kBrokerUuid);
  ZVX_DSE_Definitions dse(&bc);
  if (dse.initialize() != 0) return 0;
  {
    Reply neighbours(std::string(kBroker) + kPrimeNeighbours);
    dse.parseNeighborData(neighbours.parsed.get());
    Reply topics(std::string(kBroker) + kPrimeTopics);
    dse.parseTopicData(topics.parsed.get(), ZVX_DSE_Definitions::ALL_TOPICS);
  }
  Reply r(zvxfuzz::text(data + 1, size - 1));
  ZVX_XML_ReplyMessage* reply = r.parsed.get();
  reply->getOverallCompletionResult();
  reply->getOverallCompletionReason();
  if (reply->getStatus() == 0) {
    const unsigned choice = data[0] % (5 + std::size(kEvents));
    switch (choice) {
      case 0: dse.parseNeighborData(reply); break;
      case 1: dse.parseTopicData(reply, ZVX_DSE_Definitions::ALL_TOPICS); break;
      case 2: dse.parseTopicData(reply, ZVX_DSE_Definitions::ONE_TOPIC); break;
      case 3: dse.parseRetainedPubData(reply); break;
      case 4: dse.parseTopicEventData(reply, 11); break;
      default: {
        const Event& e = kEvents[choice - 5];
        zvx_zvxtbrev_data_t row;
        std::memset(&row, ' ', sizeof row);
        std::memcpy(row.brev_type, e.type, std::strlen(e.type));
        row.brev_evnt = e.action;
        row.brev_desc1 = e.object;
        dse.processEvent(&row, reply, nullptr, 0);
        break;
      }
    }
  }
  walk<zvx_zvxtdsen_data_t>(bc, &ZVX_Broker_Collector::getNeighborInfo);
  walk<zvx_zvxtdses_data_t>(bc, &ZVX_Broker_Collector::getSubscriptionInfo);
  walk<zvx_zvxtdser_data_t>(bc, &ZVX_Broker_Collector::getRetainedPubInfo);
  walk<zvx_zvxtdsea_data_t>(bc, &ZVX_Broker_Collector::getACLEntryInfo);
  dse.cleanup();
  return 0;
}
