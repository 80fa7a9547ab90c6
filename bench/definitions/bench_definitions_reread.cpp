// Complete first reads and complete re-reads of a large generated broker
// through the message-flow definitions' own path (each reply parsed as a
// broker reply and merged into the definitions model under the
// data-collection lock), paired with a bare SAX2 parse of the same reply
// bytes: every reply is merged and bare-parsed back to back, the order
// alternating from reply to reply and from round to round. A first read goes
// into an empty model, a re-read into the model a first read left. Prints the
// times, the median and range of each per-round ratio, and the model's memory
// per node.
//
// Usage: bench_definitions_reread [groups [flows [nodes [rounds]]]]
//        (defaults 100 groups x 100 flows x 20 nodes, 5 rounds)
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/sax2/DefaultHandler.hpp>
#include <xercesc/sax2/SAX2XMLReader.hpp>
#include <xercesc/sax2/XMLReaderFactory.hpp>
#include <xercesc/util/PlatformUtils.hpp>

#include "zvx_bench_sax.h"
#include <xercesc/util/XMLUni.hpp>

#include "bench_paired.h"
#include "brokersim_broker.h"
#include "zvx_agent.h"
#include "zvx_broker_collector.h"
#include "zvx_defined_object.h"
#include "zvx_exception.h"
#include "zvx_jx_message.h"
#include "zvx_mflow_definitions.h"
#include "zvx_qmgr_dispatcher.h"
#include "zvx_xml_reply.h"

using namespace xercesc;

namespace {

struct ReplyText {
  int kind;
  std::string data;
};

// The replies of one complete read, in the order the agent asks for them.
std::vector<ReplyText> completeRead(const brokersim::SimBroker& b) {
  std::vector<ReplyText> out;
  auto add = [&](brokersim::RequestKind kind, const std::string& g, const std::string& f) {
    brokersim::ParsedRequest r;
    r.kind = kind;
    r.brokerUuid = b.uuid;
    r.group = g;
    r.flow = f;
    out.push_back({kind, brokersim::answerRequest(b, r)});
  };
  add(brokersim::REQ_BROKER_CONTROL, "", "");
  add(brokersim::REQ_ALL_GROUPS, "", "");
  for (const auto& g : b.groups) {
    add(brokersim::REQ_GROUP_FLOWS, g.uuid, "");
    add(brokersim::REQ_GROUP_STATUS, g.uuid, "");
  }
  for (const auto& g : b.groups)
    for (const auto& f : g.flows) add(brokersim::REQ_FLOW_NODES, g.uuid, f.uuid);
  return out;
}

using zvxbench::bareParse;

// One reply as a received message: parsed as a broker reply, merged into the
// model by the parser of its request kind.
bool mergeReply(ZVX_MFlow_Definitions& d, ZVX_Broker_Collector& bc, const ReplyText& r) {
  ZVX_JX_Message m;
  m.write(r.data.size(), r.data.data());
  m.setDataOffset(0);
  ZVX_XML_ReplyMessage reply(&m, XML_BROKER_REPLY);
  if (reply.getStatus() != 0 || !reply.getOverallCompletionResult()) return false;
  ZVX_DataHold hold = bc.collectData();
  if (hold.result() != 0) return false;
  switch (r.kind) {
    case brokersim::REQ_BROKER_CONTROL: d.parseBrokerCtlData(&reply); break;
    case brokersim::REQ_ALL_GROUPS: d.parseExecGroupData(&reply, ZVX_MFlow_Definitions::ALL_GROUPS); break;
    case brokersim::REQ_GROUP_FLOWS: d.parseMsgFlowData(&reply, ZVX_MFlow_Definitions::GROUP_FLOWS); break;
    case brokersim::REQ_GROUP_STATUS: d.parseMFlowStatusData(&reply); break;
    case brokersim::REQ_FLOW_NODES: d.parseMFlowNodeData(&reply); break;
    default: break;
  }
  return true;
}

size_t heapInUse() { return mallinfo2().uordblks; }

}  // namespace

int main(int argc, char** argv) {
  const int groups = zvxbench::arg(argc, argv, 1, 100);
  const int flows = zvxbench::arg(argc, argv, 2, 100);
  const int nodes = zvxbench::arg(argc, argv, 3, 20);
  const int rounds = zvxbench::arg(argc, argv, 4, 5);
  XMLPlatformUtils::Initialize();
  pExcHndlr = ZVX_Exception_Handler::getHandler();

  // The agent's parameters: node data on.
  char parmsPath[] = "/tmp/bench_definitions.XXXXXX";
  int fd = mkstemp(parmsPath);
  const char parms[] = "<ZvxAgent><MonitorBroker name='BENCH' collectNodeData='YES'/></ZvxAgent>";
  if (fd < 0 || write(fd, parms, sizeof parms - 1) != static_cast<ssize_t>(sizeof parms - 1)) return 1;
  close(fd);
  auto agent = std::make_unique<ZVXAgent>();
  pZVXAgent = agent.get();
  char arg0[] = "zvxagent";
  char* av[] = {arg0, parmsPath, nullptr};
  int parsed = agent->getParms()->parse(2, av);
  unlink(parmsPath);
  if (parsed != 1) return 1;

  brokersim::SimBroker b = brokersim::generateBroker("BENCH", groups, flows, nodes);
  std::vector<ReplyText> replies = completeRead(b);
  size_t bytes = 0;
  for (const ReplyText& r : replies) bytes += r.data.size();

  ZVX_Qmgr_Dispatcher dispatcher("QMBENCH", "ZVX.AGENT.REPLY.QUEUE", "SYSTEM.BROKER.MODEL.QUEUE", 0);
  auto newCollector = [&] {
    auto c = std::make_unique<ZVX_Broker_Collector>("BENCH", "BENCH", 1, &dispatcher, 15, 60, 1, 1);
    c->setBrokerUUID(b.uuid.c_str(), b.uuid.c_str());
    return c;
  };

  // One pass over every reply, each merged and bare-parsed back to back (the
  // order alternating from reply to reply and from round to round); the
  // requests a pass builds go with its sub-collector.
  auto pairedPass = [&](ZVX_Broker_Collector& bc, int round, zvxbench::PairedFigures& paired) {
    auto d = std::make_unique<ZVX_MFlow_Definitions>(&bc);
    d->initialize();
    double agentMs = 0, bareMs = 0;
    for (size_t i = 0; i < replies.size(); ++i) {
      const ReplyText& x = replies[i];
      auto merge = [&] { return mergeReply(*d, bc, x); };
      auto bare = [&] { return bareParse(x.data); };
      double ta, tb;
      if ((i + static_cast<size_t>(round)) % 2 == 0) {
        ta = zvxbench::timeMs(merge);
        tb = zvxbench::timeMs(bare);
      } else {
        tb = zvxbench::timeMs(bare);
        ta = zvxbench::timeMs(merge);
      }
      if (ta < 0 || tb < 0) return false;
      agentMs += ta;
      bareMs += tb;
    }
    paired.a.push_back(agentMs);
    paired.b.push_back(bareMs);
    paired.ratios.push_back(agentMs / bareMs);
    return true;
  };

  if (!bareParse(replies.front().data)) return 1;
  // First reads: every round into a collector of its own whose model is
  // empty; the last one stays for the re-reads. The first round's model is
  // the one measured.
  zvxbench::PairedFigures first, reread;
  std::unique_ptr<ZVX_Broker_Collector> bc;
  size_t modelBytes = 0;
  for (int r = 0; r < rounds; ++r) {
    bc.reset();
    size_t heapBefore = heapInUse();
    bc = newCollector();
    if (!pairedPass(*bc, r, first)) {
      std::fprintf(stderr, "bench_definitions_reread: a reply was not taken\n");
      return 1;
    }
    if (r == 0) modelBytes = heapInUse() - heapBefore;
  }
  size_t modelNodes = 0, modelFlows = 0;
  for (ZVX_Defined_Object* g : *bc->getDefinedBroker()->children) {
    if (!g->children) continue;
    for (ZVX_Defined_Object* f : *g->children) {
      ++modelFlows;
      if (f->children) modelNodes += f->children->entries();
    }
  }
  if (modelFlows != b.flowCount() || modelNodes != b.nodeCount()) {
    std::fprintf(stderr, "bench_definitions_reread: the model holds %zu flows and %zu nodes, expected %zu and %zu\n",
                 modelFlows, modelNodes, b.flowCount(), b.nodeCount());
    return 1;
  }

  // Re-reads of the same replies into the model the first read left.
  for (int r = 0; r < rounds; ++r)
    if (!pairedPass(*bc, r, reread)) {
      std::fprintf(stderr, "bench_definitions_reread: a reply was not taken\n");
      return 1;
    }

  std::printf("broker: %d groups x %d flows x %d nodes = %zu nodes; %zu replies, %.1f MB\n", groups, flows, nodes,
              b.nodeCount(), replies.size(), bytes / 1e6);
  std::printf("first complete read (parse and merge):  %10.1f ms  (median of %d)\n", first.medianA(), rounds);
  std::printf("bare SAX2 parse of the same replies:    %10.1f ms  (median of %d)\n", first.medianB(), rounds);
  first.print("paired ratio first read / bare parse:  ");
  std::printf("complete re-read (parse and merge):     %10.1f ms  (median of %d)\n", reread.medianA(), rounds);
  std::printf("bare SAX2 parse of the same replies:    %10.1f ms  (median of %d)\n", reread.medianB(), rounds);
  reread.print("paired ratio re-read / bare parse:     ");
  std::printf("model memory: %.1f MB, %.0f bytes per node (groups, flows, attributes and connections included)\n",
              modelBytes / 1e6, static_cast<double>(modelBytes) / static_cast<double>(modelNodes));

  bc.reset();
  pZVXAgent = nullptr;
  agent.reset();
  zvxbench::releaseBareReader();
  XMLPlatformUtils::Terminate();
  return 0;
}
