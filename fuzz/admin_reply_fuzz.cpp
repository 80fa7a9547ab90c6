// An administration reply of the broker: the first byte chooses the request it
// answers (and so the parser), the rest is the reply text. It is parsed into
// an XML reply message and read into a definitions model that already holds a
// group with one flow, as after a first collection. Nothing is sent: the
// dispatcher is not connected.
#include <memory>
#include <string>
#include <vector>

#include "agent_world.h"
#include "zvx_broker_collector.h"
#include "zvx_mflow_definitions.h"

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

zvxfuzz::AgentWorld* gWorld = nullptr;
using zvxfuzz::Reply;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gWorld = zvxfuzz::makeAgentWorld("<ZvxAgent><MonitorBroker name='BRK1' collectNodeData='YES'/></ZvxAgent>");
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
