// Take-action text: the first byte chooses the target node, the user and
// whether the text comes as UTF-8; the rest is the command. It goes through the
// agent's command callback: parsing, authorisation, component commands (the
// installation has no programs, so none is started) and routing to a broker
// collector, whose broker take actions build their request over a model with
// one group and flow and find the dispatcher not connected.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <xercesc/util/PlatformUtils.hpp>
#include <zvxfw/orv.h>
#include <zvxfw/runtime.h>
#include <zvxfw/ylorv.h>

#include "brokersim_host.h"
#include "fuzz_support.h"
#include "zvx_agent.h"
#include "zvx_broker_collector.h"
#include "zvx_exception.h"
#include "zvx_hostprobe.h"
#include "zvx_hostroot.h"
#include "zvx_jx_message.h"
#include "zvx_mflow_definitions.h"
#include "zvx_qmgr_dispatcher.h"
#include "zvx_host_doubles.h"
#include "zvx_test_support.h"
#include "zvx_xml_reply.h"

namespace {

using Packages = zvxtest::InstalledPackages;
using Users = zvxtest::BrokerUser;

// The console's request: table "CLACTRMT", the target node in ORIGINNODE.
class ActionRequest : public ylorv {
 public:
  // Builds the one row the request carries: 128 blanks with the node name over the first of them,
  // so "B1" becomes B1 followed by 126 blanks. The name is read here, so destinationNode must be
  // set before the request is constructed.
  ActionRequest(RequestDetail* d, ContextInfo* c) : ylorv(d, c, nullptr) {
    SetRowSize(kWidth);
    std::string row(kWidth, ' ');
    row.replace(0, std::min<size_t>(d->destinationNode.size(), kWidth), d->destinationNode);
    InsertRow(row.data());
  }
  unsigned long NumColumns() override { return 1; }
  unsigned long GetColumnInfo(ColumnInfo* info, int index) override {
    // Index 0 is the sole column; any other index, or a null info, is refused before anything is
    // written.
    if (index != 0 || !info) return ZVXFW_RC_BAD_COLUMN;
    *info = {"originnode", 0, kWidth, INTF_DT_LOCAL};
    return 0;
  }
  static constexpr int16_t kWidth = 128;
};

const char kBrokerUuid[] = "b0000000-0000-4000-8000-000000000001";
// The target index is masked to two bits, so this table and kUsers must each keep at least four
// entries.
const char* const kNodes[] = {"B1:A1:ZVXB", "B2:A1:ZVXB", "NOPE:A1:ZVXB", "B1"};
const char* const kUsers[] = {"admin", "brk1", "guest", "operator0001"};

// Owns what the global pointers and the collector's dispatcher pointer refer to. It is allocated
// once and not deleted, so those raw pointers stay valid for every input. The dispatcher is
// declared before b1, which is built on it.
struct World {
  ZVX_Logger logger;
  Packages packages;
  Users users;
  std::unique_ptr<ZVXAgent> agent;
  std::unique_ptr<ZVX_Qmgr_Dispatcher> dispatcher;
  std::unique_ptr<ZVX_Broker_Collector> b1;
};
World* gWorld = nullptr;

// Feeds two canned broker replies through the parsers that take real ones, so that b1 knows group
// EG1 and its flow F1 without a connection.
void prime(ZVX_Broker_Collector& bc) {
  ZVX_MFlow_Definitions mfd(&bc);
  if (mfd.initialize() != 0) abort();
  const std::string groups =
      R"(<Broker uuid="b0000000-0000-4000-8000-000000000001" label="B1" version="1"><ReportResponse>)"
      R"(<ExecutionGroup uuid="e0000000-0000-4000-8000-000000000001" label="EG1" traceLevel="none"/>)"
      R"(</ReportResponse><OverallCompletionCode result="success"/></Broker>)";
  const std::string flows =
      R"(<Broker uuid="b0000000-0000-4000-8000-000000000001" label="B1" version="1">)"
      R"(<ExecutionGroup uuid="e0000000-0000-4000-8000-000000000001"><ReportResponse>)"
      R"(<MessageFlow uuid="f0000000-0000-4000-8000-000000000001" label="F1" commitCount="2"/>)"
      R"(</ReportResponse></ExecutionGroup><OverallCompletionCode result="success"/></Broker>)";
  // The group reply goes first because the flow reply names its group only by uuid, with no label.
  for (int i = 0; i < 2; ++i) {
    const std::string& text = i == 0 ? groups : flows;
    ZVX_JX_Message m;
    m.write(text.size(), text.data());
    m.setDataOffset(0);
    ZVX_XML_ReplyMessage r(&m, XML_BROKER_REPLY);
    if (i == 0)
      mfd.parseExecGroupData(&r, ZVX_MFlow_Definitions::ALL_GROUPS);
    else
      mfd.parseMsgFlowData(&r, ZVX_MFlow_Definitions::GROUP_FLOWS);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zvxfuzz::setUpProcess();
  // Xerces must be initialised before any of its other classes are used, and both the parameter
  // file and the canned replies are XML.
  xercesc::XMLPlatformUtils::Initialize();
  pExcHndlr = ZVX_Exception_Handler::getHandler();
  gWorld = new World;
  pLogger = &gWorld->logger;
  const std::string root = zvxfuzz::runDir() + "/root";
  std::string error;
  if (!brokersim::layOutText("broker B1 trbx-new\n fad 5\nbroker B2 trbx-new\n fad 5\n"
                             "broker MixedCase trbx-new\n fad 5\ninstall /opt/trbx/7.0 7.0.0.1\n",
                             root, true, error))
    abort();
  ZVX_SetHostRoot(root);
  // Component commands search only here, and it stays empty.
  const std::string noPrograms = zvxfuzz::runDir() + "/no-programs";
  std::filesystem::create_directories(noPrograms);
  setenv("ZVX_COMPONENT_PATH", noPrograms.c_str(), 1);
  setenv("YLORV_LOG_PATH", zvxfuzz::runDir().c_str(), 1);

  gWorld->agent = std::make_unique<ZVXAgent>();
  const std::string file = zvxfuzz::runDir() + "/zvx.xml";
  // The lists separate the names in kUsers: brk1 fits brk? for both brokers, admin is listed for
  // B1 and in the default but not for B2, operator0001 fits only op* in the default, and guest
  // fits none.
  zvxtest::writeFile(file, "<ZvxAgent agentId='A1' defaultTakeActionAuthUsers='admin,op*'>"
                           "<MonitorBroker name='B1' takeActionAuthUsers='brk?,admin'/>"
                           "<MonitorBroker name='B2' takeActionAuthUsers='brk?'/></ZvxAgent>");
  std::string arg0 = "zvxagent", arg1 = file;
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  // A result of 1 also covers start-up on defaults, so this check stops only on a file that was
  // opened but cannot be used.
  if (gWorld->agent->getParms()->parse(2, argv) != 1) abort();
  pZVXAgent = gWorld->agent.get();
  pZVXAgentLink = gWorld->agent.get();
  // The probes are replaced before self-discovery runs, so discovery already sees the test
  // packages and users.
  ZVX_AgentProbes.programs = &gWorld->packages;
  ZVX_AgentProbes.users = &gWorld->users;
  if (gWorld->agent->initSelfDiscovery() != 1) abort();
  gWorld->dispatcher =
      std::make_unique<ZVX_Qmgr_Dispatcher>("QM1", "ZVX.AGENT.REPLY.QUEUE", "SYSTEM.BROKER.MODEL.QUEUE", 0);
  gWorld->b1 = std::make_unique<ZVX_Broker_Collector>("B1", "B1", 1, gWorld->dispatcher.get(), 15, 60, 10, 10);
  // This uuid must equal the one on the Broker elements in prime.
  gWorld->b1->setBrokerUUID(kBrokerUuid, kBrokerUuid);
  if (gWorld->b1->initCollector() != 0) abort();
  prime(*gWorld->b1);
  // Added only after priming, so the model is filled before a command can be routed here. World
  // keeps ownership.
  gWorld->agent->addSubnode("B1", gWorld->b1.get());
  return 0;
}

// Bits 0-1 of the first byte pick the node, bits 2-3 the user and bit 4 the UTF-8 flag: 0x15 gives
// B2:A1:ZVXB, brk1 and UTF-8. The agent and collector are shared by all inputs, so a change one
// command makes to them can be seen by the next.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  const std::string command = zvxfuzz::text(data + 1, size - 1);
  RequestDetail d;
  d.table = "CLACTRMT";
  d.destinationNode = kNodes[mode & 3];
  d.subnodes.push_back(d.destinationNode);
  ContextInfo ctx;
  ctx.user = kUsers[(mode >> 2) & 3];
  ActionRequest request(&d, &ctx);
  // The capsule is given pointers to locals, all of which outlive the callback below.
  YlorvAutomationCapsule capsule(command.c_str(), ctx.user.c_str(), &request, 0, mode & 0x10 ? 1 : 0);
  ZVXAgent::ZVX_CommandCallback(&capsule);
  return 0;
}
