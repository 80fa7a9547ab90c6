// An administration reply of the broker: the first byte chooses the request it
// answers (and so the parser), the rest is the reply text. It is parsed into
// an XML reply message and read into a definitions model that already holds a
// group with one flow, as after a first collection. Nothing is sent: the
// dispatcher is not connected.
#include <memory>
#include <string>
#include <vector>

#include <xercesc/util/PlatformUtils.hpp>

#include "fuzz_support.h"
#include "zvx_agent.h"
#include "zvx_broker_collector.h"
#include "zvx_exception.h"
#include "zvx_jx_message.h"
#include "zvx_mflow_definitions.h"
#include "zvx_qmgr_dispatcher.h"
#include "zvx_test_support.h"
#include "zvx_xml_reply.h"

namespace {

const char kBrokerUuid[] = "b0000000-0000-4000-8000-000000000001";
const char kPrimeGroups[] =
    R"(<Broker uuid="b0000000-0000-4000-8000-000000000001" label="BRK1" version="1"><ReportResponse>)"
    R"(<ExecutionGroup uuid="e0000000-0000-4000-8000-000000000001" label="G1" traceLevel="none"/>)"
    R"(</ReportResponse><OverallCompletionCode result="success"/></Broker>)";
const char kPrimeFlows[] =
    R"(<Broker uuid="b0000000-0000-4000-8000-000000000001" label="BRK1" version="1">)"
    R"(<ExecutionGroup uuid="e0000000-0000-4000-8000-000000000001"><ReportResponse>)"
    R"(<MessageFlow uuid="f0000000-0000-4000-8000-000000000001" label="F1" commitCount="2"/>)"
    R"(</ReportResponse></ExecutionGroup><OverallCompletionCode result="success"/></Broker>)";

struct World {
  std::unique_ptr<ZVXAgent> agent;
  std::unique_ptr<ZVX_Qmgr_Dispatcher> dispatcher;
  ZVX_Logger logger;
};
World* gWorld = nullptr;

// A reply as it arrives from a queue.
struct Reply {
  explicit Reply(const std::string& text) {
    message.write(text.size(), text.data());
    message.setDataOffset(0);
    parsed = std::make_unique<ZVX_XML_ReplyMessage>(&message, XML_BROKER_REPLY);
  }
  ZVX_JX_Message message;
  std::unique_ptr<ZVX_XML_ReplyMessage> parsed;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zvxfuzz::setUpProcess();
  xercesc::XMLPlatformUtils::Initialize();
  pExcHndlr = ZVX_Exception_Handler::getHandler();
  gWorld = new World;
  pLogger = &gWorld->logger;
  gWorld->agent = std::make_unique<ZVXAgent>();
  pZVXAgent = gWorld->agent.get();
  pZVXAgentLink = gWorld->agent.get();
  std::string file = zvxfuzz::runDir() + "/zvx.xml";
  zvxtest::writeFile(file, "<ZvxAgent><MonitorBroker name='BRK1' collectNodeData='YES'/></ZvxAgent>");
  char arg0[] = "zvxagent";
  std::vector<char> arg1(file.begin(), file.end());
  arg1.push_back('\0');
  char* argv[] = {arg0, arg1.data(), nullptr};
  if (gWorld->agent->getParms()->parse(2, argv) != 1) abort();
  gWorld->dispatcher =
      std::make_unique<ZVX_Qmgr_Dispatcher>("QM1", "ZVX.AGENT.REPLY.QUEUE", "SYSTEM.BROKER.MODEL.QUEUE", 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  ZVX_Broker_Collector bc("BRK1", "BRK1", 1, gWorld->dispatcher.get(), 15, 60, 10, 10);
  bc.setBrokerUUID(kBrokerUuid, kBrokerUuid);
  ZVX_MFlow_Definitions mfd(&bc);
  if (mfd.initialize() != 0) return 0;
  {
    Reply groups(kPrimeGroups);
    mfd.parseExecGroupData(groups.parsed.get(), ZVX_MFlow_Definitions::ALL_GROUPS);
    Reply flows(kPrimeFlows);
    mfd.parseMsgFlowData(flows.parsed.get(), ZVX_MFlow_Definitions::GROUP_FLOWS);
  }
  Reply r(zvxfuzz::text(data + 1, size - 1));
  ZVX_XML_ReplyMessage* reply = r.parsed.get();
  reply->getOverallCompletionResult();
  reply->getOverallCompletionReason();
  if (reply->getStatus() != 0) return 0;
  switch (data[0] % 11) {
    case 0: mfd.parseBrokerCtlData(reply); break;
    case 1: mfd.parseExecGroupData(reply, ZVX_MFlow_Definitions::ALL_GROUPS); break;
    case 2: mfd.parseExecGroupData(reply, ZVX_MFlow_Definitions::ONE_GROUP); break;
    case 3: mfd.parseMsgFlowData(reply, ZVX_MFlow_Definitions::GROUP_FLOWS); break;
    case 4: mfd.parseMsgFlowData(reply, ZVX_MFlow_Definitions::ONE_FLOW); break;
    case 5: mfd.parseMFlowNodeData(reply); break;
    case 6: mfd.parseMFlowStatusData(reply); break;
    case 7: mfd.parseRefreshExecGroupData(reply, 0); break;
    case 8: mfd.parseRefreshExecGroupData(reply, 1); break;
    case 9: mfd.parseRefreshData(reply, 0); break;
    default: mfd.parseRefreshData(reply, 1); break;
  }
  return 0;
}
