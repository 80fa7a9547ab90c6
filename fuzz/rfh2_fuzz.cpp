// A broker publication: the first byte chooses the integer encoding the
// message descriptor announces (and whether the format names the RFH2
// header), the rest is the message. It goes through the header parse of the
// XML reply message and is read as the publication readers read it, then
// through the broker-events sub-collector of broker B1 (answers, topics, the
// row builder, the ring and a listener that reads every column).

#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "jx/jxc.h"
#include "zvx_broker_collector.h"
#include "zvx_broker_events.h"
#include "zvx_broker_events_listener.h"
#include "zvx_jx_message.h"
#include "zvx_qmgr_dispatcher.h"
#include "zvx_qmgr_request.h"
#include "zvx_rfh2.h"
#include "zvx_xml_reply.h"

namespace {

// Reads every byte of each row it is handed.
class ReadingListener : public ZVX_Broker_EventsListener {
 public:
  int processEvent(zvx_zvxtbrev_data_t* row, ZVX_XML_ReplyMessage* body, ZVX_JX_Message*, int) override {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(row);
    for (size_t i = 0; i < sizeof *row; ++i) sum += p[i];
    if (body) body->getXMLField("ExecutionGroup.@uuid");
    return 0;
  }
  unsigned sum = 0;
};

ZVX_Qmgr_Dispatcher* gDispatcher = nullptr;
ZVX_Broker_Collector* gCollector = nullptr;
ZVX_Broker_Events* gEvents = nullptr;
ReadingListener gListener;

// The message as the receiver hands it over, then one cycle of the collector.
void throughBrokerEvents(const ZVX_JX_Message& m) {
  ZVX_Qmgr_Request request(new ZVX_JX_Message, gDispatcher, gEvents);
  auto* copy = new ZVX_JX_Message;
  if (m.dataLength()) copy->write(m.dataLength(), m.dataPointer());
  copy->setDataOffset(0);
  copy->setFormat(m.formatIs(JXFMT_RF_HEADER_2) ? JXFMT_RF_HEADER_2 : JXFMT_XML);
  copy->setEncoding(m.encoding());
  if (!request.addReply(copy)) return;
  gEvents->processReply(&request);
  gEvents->processCycle();
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zvxfuzz::setUpXmlProcess();
  ZVX_XML_ReplyMessage::initXMLParser();
  gDispatcher = new ZVX_Qmgr_Dispatcher("QM1", "ZVX.AGENT.REPLY.QUEUE", "SYSTEM.BROKER.MODEL.QUEUE", 0);
  gCollector = new ZVX_Broker_Collector("B1", "B1", 1, gDispatcher, 15, 60, 4, 4);
  gEvents = new ZVX_Broker_Events(gCollector);
  gEvents->initialize();
  gEvents->addEventsListener(&gListener);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  ZVX_JX_Message m;
  if (size > 1) m.write(size - 1, reinterpret_cast<const char*>(data + 1));
  m.setDataOffset(0);
  m.setFormat(mode & 2 ? JXFMT_XML : JXFMT_RF_HEADER_2);
  m.setEncoding(mode & 1 ? 0x111 : 0x222);
  throughBrokerEvents(m);
  ZVX_XML_ReplyMessage r(&m, XML_PUBSUB_MESSAGE);
  if (r.getStatus() != 0) return 0;
  // The folder's record gives what its tree gives.
  const char* command = r.getPublishCommand();
  std::string recordCommand = command ? command : "(none)";
  std::vector<std::string> record[2];
  for (int k = 0; k < 2; ++k) {
    auto list = static_cast<ZVX_PublishFolder::List>(k);
    for (unsigned long i = 0, n = r.getPublishListLength(list); i < n; ++i) {
      const char* text = r.getPublishListText(list, i);
      record[k].push_back(text ? text : "(none)");
    }
  }
  command = r.getPublishField("Command", nullptr);
  if (recordCommand != (command ? command : "(none)")) __builtin_trap();
  const char* names[] = {"Topic", "PubOpt"};
  for (int k = 0; k < 2; ++k) {
    if (r.getPublishArrayLength(names[k]) != record[k].size()) __builtin_trap();
    for (size_t i = 0; i < record[k].size(); ++i) {
      CZRJNode* node = nullptr;
      r.getPublishArrayHandle(names[k], static_cast<int>(i), &node);
      if (record[k][i] != (node ? ZVX_XMLNodeText(node) : "(none)")) __builtin_trap();
    }
  }
  unsigned long topics = r.getPublishArrayLength("Topic");
  for (unsigned long i = 0; i < topics && i < 4; ++i) {
    CZRJNode* topic = nullptr;
    r.getPublishArrayHandle("Topic", static_cast<int>(i), &topic);
    if (topic) r.getPublishField("", &topic);
  }
  r.getPublishField("PubOpt", nullptr);
  r.getOverallCompletionResult();
  r.getOverallCompletionReason();
  r.getXMLField("Broker.@uuid");
  r.getXMLIntField("Broker.@version");
  return 0;
}
