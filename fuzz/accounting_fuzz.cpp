// An accounting publication of broker B1: the first byte chooses how many of
// the publication's topics are accounting topics (1 to 4) and the record type
// of the topic, the rest is the body. It goes through the broker-events
// sub-collector into the accounting sub-collector, which files it; every
// input then walks the rows of the four accounting tables with each query
// kind (history included) and a retention pass trims the lists.
#include <xercesc/util/PlatformUtils.hpp>

#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "jx/jxc.h"
#include "zvx_accounting_rows.h"
#include "zvx_broker_collector.h"
#include "zvx_broker_events.h"
#include "zvx_jx_message.h"
#include "zvx_mflow_accounting.h"
#include "zvx_rfh2.h"
#include "zvx_xml_reply.h"

namespace {
ZVX_Logger* gLogger = nullptr;
ZVX_Broker_Collector* gCollector = nullptr;
ZVX_Broker_Events* gEvents = nullptr;
ZVX_MFlow_Accounting* gAccounting = nullptr;
unsigned gInputs = 0;

void makeAccounting() {
  gAccounting = static_cast<ZVX_MFlow_Accounting*>(ZVX_CreateMFlowAccounting(gCollector));
  gAccounting->initialize();
  gEvents->addEventsListener(gAccounting);
}

template <class Row>
void walk(int table, int recordSel, int kind, int stamp, const char* node, const char* terminal, int thread) {
  Row row;
  std::memset(&row, ' ', sizeof row);
  accountingDataHandle h;
  unsigned sum = 0;
  for (int n = 0; n < 100000 && gAccounting->getAccountingData(&row, table, &h, recordSel, kind, stamp, nullptr,
                                                                nullptr, node, terminal, thread, 0);
       ++n) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(&row);
    for (size_t i = 0; i < sizeof row; ++i) sum += p[i];
  }
  (void)sum;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zvxfuzz::setUpProcess();
  xercesc::XMLPlatformUtils::Initialize();
  gLogger = new ZVX_Logger();
  pLogger = gLogger;
  ZVX_XML_ReplyMessage::initXMLParser();
  gCollector = new ZVX_Broker_Collector("B1", "B1", 1, nullptr, 15, 60, 4, 4);
  gEvents = new ZVX_Broker_Events(gCollector);
  gEvents->initialize();
  makeAccounting();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  const std::string topic = std::string("$SYS/Broker/B1/StatisticsAccounting/") + (mode & 4 ? "Archive" : "SnapShot") +
                            "/EG/F";
  std::string folder = "<psc><Command>Publish</Command>";
  for (int i = 0; i <= (mode & 3); ++i) folder += "<Topic>" + topic + "</Topic>";
  folder += "</psc>";
  while (folder.size() % 4) folder += ' ';
  std::string bytes;
  ZVX_RFH2Command(folder.data(), folder.size(), &bytes);
  bytes.append(reinterpret_cast<const char*>(data + 1), size - 1);

  ZVX_JX_Message m;
  m.write(bytes.size(), bytes.data());
  m.setDataOffset(0);
  m.setFormat(JXFMT_RF_HEADER_2);
  m.setEncoding(JXENC_NATIVE);
  ZVX_XML_ReplyMessage parsed(&m, XML_PUBSUB_MESSAGE);
  if (parsed.getStatus() == 0)
    for (int i = 0; i <= (mode & 3); ++i) gEvents->createBrokerEvent(topic.c_str(), &parsed, &m, 0);

  // An on-demand report (bit 64) holds what it reads for holdTimeForQuery.
  const int stamp = mode & 64 ? 1 : 0;
  for (int kind = 0; kind <= 2; ++kind) {
    walk<zvx_zvxtasmf_data_t>(kAccountingFlowTable, 0, kind, stamp, nullptr, nullptr, -1);
    walk<zvx_zvxtasth_data_t>(kAccountingThreadTable, 0, kind, stamp, nullptr, nullptr, mode & 8 ? 1 : -1);
    walk<zvx_zvxtasnd_data_t>(kAccountingNodeTable, 0, kind, stamp, mode & 16 ? "IN" : nullptr, nullptr, -1);
    walk<zvx_zvxtastr_data_t>(kAccountingTerminalTable, 0, kind, stamp, nullptr, mode & 32 ? "out" : nullptr, -1);
  }
  gAccounting->processCycle();
  // Holders live as long as their sub-collector: a fresh one now and then
  // keeps the walks of later inputs short.
  if (++gInputs % 256 == 0) {
    gEvents->removeEventsListener(gAccounting);
    ZVX_DestroyMFlowAccounting(gAccounting);
    makeAccounting();
  }
  return 0;
}
