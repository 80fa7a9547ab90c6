// Publish/subscribe statistics publications: the input is one or more
// publication bodies separated by NUL bytes, each led by a byte choosing its
// kind (Statistics, Multicast/Summary, Multicast/Groups, Multicast/Topics)
// and, in bit 2, the execution group of its topic. Each goes through the
// broker-events sub-collector of broker B1 to its pub/sub statistics
// sub-collector; then every table is queried with each kind, with and without
// filters, and a full cycle trims.

#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "jx/jxc.h"
#include "zvx_broker_collector.h"
#include "zvx_broker_events.h"
#include "zvx_jx_message.h"
#include "zvx_pubsub_statistics.h"
#include "zvx_qmgr_dispatcher.h"
#include "zvx_qmgr_request.h"
#include "zvx_rfh2.h"
#include "zvx_xml_reply.h"

namespace {
ZVX_Qmgr_Dispatcher* gDispatcher = nullptr;

const char* const kKinds[] = {"Statistics", "Multicast/Summary", "Multicast/Groups", "Multicast/Topics"};

void deliver(ZVX_Broker_Collector* bc, const std::string& topic, const std::string& body) {
  std::string folder = "<psc><Command>Publish</Command><Topic>" + topic + "</Topic></psc>";
  while (folder.size() % 4) folder += ' ';
  std::string data;
  if (!ZVX_RFH2Command(folder.data(), folder.size(), &data)) return;
  data += body;
  ZVX_Broker_Events* events = bc->getBrokerEventsCollector();
  ZVX_Qmgr_Request request(new ZVX_JX_Message, gDispatcher, events);
  auto* m = new ZVX_JX_Message;
  m->setFormat(JXFMT_RF_HEADER_2);
  m->setEncoding(JXENC_NATIVE);
  m->write(data.size(), data.data());
  m->setDataOffset(0);
  if (!request.addReply(m)) return;
  events->processReply(&request);
  events->processCycle();
}

template <class Row>
void walk(ZVX_Broker_Collector* bc, int table, int kind, const char* eg, const char* g, const char* t) {
  Row row;
  std::memset(&row, ' ', sizeof row);
  pubsubstatDataHandle h;
  ZVX_DataHold hold = bc->accessPubSubStatData();
  if (hold.result() != 0) return;
  for (int n = 0; n < 100000 && bc->getPubSubStatData(&row, table, &h, kind, 1, eg, g, t); ++n) {
  }
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zvxfuzz::setUpXmlProcess();
  ZVX_SetSubCollectorFactory(ZVX_Sub_Slot::PubSubStatistics, ZVX_PubSubStatisticsFactory());
  gDispatcher = new ZVX_Qmgr_Dispatcher("QM1", "ZVX.AGENT.REPLY.QUEUE", "SYSTEM.BROKER.MODEL.QUEUE", 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A fresh collector per input: no state carries over.
  ZVX_Broker_Collector bc("B1", "B1", 1, nullptr, 15, 60, 4, 4);
  bc.initCollector();  // no dispatcher: nothing is sent
  const std::string input = zvxfuzz::text(data, size);
  size_t at = 0;
  for (int n = 0; at < input.size() && n < 16; ++n) {
    size_t end = input.find('\0', at);
    if (end == std::string::npos) end = input.size();
    if (end > at) {
      const unsigned char lead = static_cast<unsigned char>(input[at]);
      const std::string topic = std::string("$SYS/Broker/B1/ExecutionGroup/") + (lead & 4 ? "EG2" : "EG1") +
                                "/DynamicSubscriptionEngine/" + kKinds[lead & 3];
      deliver(&bc, topic, input.substr(at + 1, end - at - 1));
    }
    at = end + 1;
  }
  for (int kind = 0; kind < 3; ++kind) {
    walk<zvx_zvxtpsst_data_t>(&bc, 0, kind, nullptr, nullptr, nullptr);
    walk<zvx_zvxtpsms_data_t>(&bc, 1, kind, "EG1", nullptr, nullptr);
    walk<zvx_zvxtpsmg_data_t>(&bc, 2, kind, nullptr, "G1", nullptr);
    walk<zvx_zvxtpsmt_data_t>(&bc, 3, kind, nullptr, "239.0.0.1", "a/b");
    walk<zvx_zvxtpsmt_data_t>(&bc, 3, kind, nullptr, nullptr, nullptr);
  }
  if (ZVX_Broker_Sub_Collector* s = bc.getSubCollector(ZVX_Sub_Slot::PubSubStatistics)) s->processCycle();
  bc.cleanupCollector();
  return 0;
}
