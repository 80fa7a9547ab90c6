// Parses a large broker reply (thousands of message flows with their nodes and
// connections) with zrjParseMessage, and in the same rounds with a bare SAX2
// handler that does nothing (back to back, the order alternating), and prints
// both times and the median and range of the paired ratio.
//
// Usage: bench_xml_parse [flows [rounds]]   (defaults 5000 flows, 20 rounds)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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
#include "zrj.h"

using namespace xercesc;
using Clock = std::chrono::steady_clock;

namespace {

std::string uuid(const char* kind, int n) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s-%08x-0000-4000-8000-%012d", kind, n * 2654435761u, n);
  return buf;
}

// A flow-nodes style reply: groups of flows, each flow with nodes and connections.
std::string brokerReply(int flows) {
  const int groups = std::max(1, flows / 250);
  std::string s;
  s.reserve(static_cast<size_t>(flows) * 900);
  s += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  s += "<Broker uuid=\"" + uuid("brk", 1) + "\" label=\"BENCHBRK\" version=\"1\">";
  int flow = 0;
  for (int g = 0; g < groups; ++g) {
    s += "<ExecutionGroup uuid=\"" + uuid("grp", g) + "\" label=\"group" + std::to_string(g) + "\">";
    s += "<ReportResponse>";
    int inGroup = flows / groups + (g < flows % groups ? 1 : 0);
    for (int f = 0; f < inGroup; ++f, ++flow) {
      std::string id = std::to_string(flow);
      s += "<MessageFlow uuid=\"" + uuid("flw", flow) + "\" label=\"Flow" + id +
           "\" running=\"true\" additionalInstances=\"0\" commitCount=\"1\" coordinatedTransaction=\"no\">";
      s += "<ComYrdJXInputNode uuid=\"" + uuid("in", flow) + "\" label=\"IN" + id + "\" queueName=\"APP.IN." + id +
           "\" queueManagerName=\"QM1\"/>";
      s += "<ComYrdComputeNode uuid=\"" + uuid("cmp", flow) + "\" label=\"Compute &amp; route " + id +
           "\" computeExpression=\"esql://Flow" + id + "_Main\"/>";
      s += "<ComYrdJXOutputNode uuid=\"" + uuid("out", flow) + "\" label=\"OUT" + id + "\" queueName=\"APP.OUT." +
           id + "\"/>";
      s += "<Connection sourceNode=\"" + uuid("in", flow) + "\" sourceTerminal=\"out\" targetNode=\"" +
           uuid("cmp", flow) + "\" targetTerminal=\"in\"/>";
      s += "<Connection sourceNode=\"" + uuid("cmp", flow) + "\" sourceTerminal=\"out\" targetNode=\"" +
           uuid("out", flow) + "\" targetTerminal=\"in\"/>";
      s += "</MessageFlow>\n";
    }
    s += "</ReportResponse></ExecutionGroup>";
  }
  s += "<OverallCompletionCode result=\"success\"/></Broker>";
  return s;
}

using zvxbench::bareParse;

bool treeParse(const std::string& doc) {
  CZRJNode* root = nullptr;
  unsigned rc = zrjParseMessage(doc.data(), static_cast<unsigned>(doc.size()), root);
  if (rc != ZRJERR_SUCC) return false;
  zrjCloseHandle(root);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int flows = argc > 1 ? std::atoi(argv[1]) : 5000;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 20;
  if (flows < 1) flows = 1;
  if (rounds < 1) rounds = 1;
  XMLPlatformUtils::Initialize();
  std::string doc = brokerReply(flows);

  // Warm-up, and a check that both parse.
  if (!treeParse(doc) || !bareParse(doc)) {
    std::fprintf(stderr, "bench_xml_parse: the generated reply does not parse\n");
    zvxbench::releaseBareReader();
    XMLPlatformUtils::Terminate();
    return 1;
  }
  // Each round parses with both, back to back, the order alternating.
  zvxbench::PairedFigures paired = zvxbench::runPaired(
      rounds, [&] { return zvxbench::timeMs([&] { return treeParse(doc); }); },
      [&] { return zvxbench::timeMs([&] { return bareParse(doc); }); });
  double t = paired.medianA();
  double b = paired.medianB();
  std::printf("broker reply: %d flows, %zu bytes, %d rounds (median per parse)\n", flows, doc.size(), rounds);
  std::printf("zrjParseMessage (tree):  %9.3f ms  (%.1f MB/s)\n", t, doc.size() / 1e3 / t);
  std::printf("bare SAX2 (no handler):  %9.3f ms  (%.1f MB/s)\n", b, doc.size() / 1e3 / b);
  paired.print("paired ratio tree/bare:");
  zvxbench::releaseBareReader();
  XMLPlatformUtils::Terminate();
  return 0;
}
