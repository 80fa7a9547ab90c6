// A broker publication: the first byte chooses the integer encoding the
// message descriptor announces (and whether the format names the RFH2
// header), the rest is the message. It goes through the header parse of the
// XML reply message and is read as the publication readers read it.
#include <xercesc/util/PlatformUtils.hpp>

#include "fuzz_support.h"
#include "jx/jxc.h"
#include "zvx_jx_message.h"
#include "zvx_xml_reply.h"

namespace {
ZVX_Logger* gLogger = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zvxfuzz::setUpProcess();
  xercesc::XMLPlatformUtils::Initialize();
  gLogger = new ZVX_Logger();
  pLogger = gLogger;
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
  ZVX_XML_ReplyMessage r(&m, XML_PUBSUB_MESSAGE);
  if (r.getStatus() != 0) return 0;
  r.getPublishField("Command", nullptr);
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
