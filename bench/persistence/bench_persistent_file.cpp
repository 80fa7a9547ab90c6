// The persistent file of a large broker: the persistence thread's write (the
// document built under the data lock and replaced atomically) and its
// read-back (read, checked, parsed and rebuilt into a fresh tree), each paired
// in every round with a bare SAX2 parse of the same file (the read-back and
// the bare parse back to back, the order alternating between rounds). Prints
// the times and, per pair, the ratio to the bare parse: median and range
// (the read-back's also in thread processor time, which leaves out the waits
// for a processor of a busy machine). The read-backs follow one another as
// the persistence thread's reads of several brokers do, and share the
// thread's read buffer as those do.
//
// Usage: bench_persistent_file [groups [flows [nodes [rounds]]]]
//        (defaults 100 groups x 100 flows x 20 nodes, 11 rounds: the median
//        of many interleaved pairs is what a busy machine leaves steady)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <xercesc/util/PlatformUtils.hpp>

#include "bench_paired.h"
#include "zvx_bench_sax.h"
#include "zvx_broker_collector.h"
#include "zvx_defined_object.h"
#include "zvx_exception.h"
#include "zvx_persistent_data_manager.h"
#include "zvx_util.h"

using Clock = std::chrono::steady_clock;
using PDM = ZVX_Persistent_Data_Manager;

namespace {

const char kUuid[] = "0a1b2c3d-0000-1111-2222-333344445555";

std::string uuidOf(char kind, int a, int b, int c) {
  char s[64];
  std::snprintf(s, sizeof s, "%c%07x-%04x-4000-8000-%012x", kind, static_cast<unsigned>(a) & 0xFFFFFFFu,
                static_cast<unsigned>(b) & 0xFFFFu, static_cast<unsigned>(c));
  return s;
}

template <class T>
T* add(ZVX_Owning<ZVX_Defined_Object_Set>& set, const std::string& label, const std::string& uuid) {
  if (!set) set.reset(std::make_unique<ZVX_Defined_Object_Set>());
  auto made = std::make_unique<T>();
  T* o = made.get();
  o->setLabel(label.c_str());
  o->setUUID(uuid.c_str());
  set->insert(std::move(made));
  return o;
}

// Groups of flows of nodes, each node with a few attributes and a connection
// to the next, as a complete read with node data leaves them.
void buildBroker(ZVX_Defined_Broker* b, int groups, int flows, int nodes) {
  b->setLabel("BENCH");
  b->setUUID(kUuid);
  ZVX_CopyField(b->traceLevel, "none", sizeof b->traceLevel);
  for (int g = 0; g < groups; ++g) {
    auto* eg = add<ZVX_Defined_Egroup>(b->children, "group" + std::to_string(g), uuidOf('e', g, 0, 0));
    ZVX_CopyField(eg->traceLevel, "none", sizeof eg->traceLevel);
    eg->traceLogFileSize = 4096;
    for (int f = 0; f < flows; ++f) {
      auto* mf = add<ZVX_Defined_Mflow>(eg->children, "flow" + std::to_string(f), uuidOf('f', g, f, 0));
      ZVX_CopyField(mf->status, "running", sizeof mf->status);
      mf->msgFlowType = 2;
      std::string previous;
      for (int n = 0; n < nodes; ++n) {
        std::string id = uuidOf('a', g, f, n);
        auto* node = add<ZVX_Defined_Node>(mf->children, "node" + std::to_string(n), id);
        node->nodeName = ZVX_ReproField(n == 0 ? "ComYrdJXInputNode" : "ComYrdComputeNode", 0);
        add<ZVX_Defined_Attribute>(node->children, "queueName", "Q." + std::to_string(n));
        add<ZVX_Defined_Attribute>(node->children, "transactionMode", "automatic");
        add<ZVX_Defined_Attribute>(node->children, "messageDomainProperty", "XMLNSC");
        if (!previous.empty()) {
          auto* from = static_cast<ZVX_Defined_Node*>(mf->children->findUUID(previous.c_str()));
          auto* c = add<ZVX_Defined_NodeConnection>(from->connections, "", "");
          c->sourceNode = ZVX_ReproField(previous.c_str(), 0);
          c->sourceTerminalName = ZVX_ReproField("out", 0);
          c->targetNode = ZVX_ReproField(id.c_str(), 0);
          c->targetTerminalName = ZVX_ReproField("in", 0);
        }
        previous = id;
      }
    }
  }
}

// The calling thread's processor time in milliseconds: on a machine shared
// with other work it leaves out the time the thread waited for a processor.
double threadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double millisSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Figures {
  double median, low, high;
};
Figures figures(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.front(), v.back()};
}

}  // namespace

int main(int argc, char** argv) {
  const int groups = zvxbench::arg(argc, argv, 1, 100);
  const int flows = zvxbench::arg(argc, argv, 2, 100);
  const int nodes = zvxbench::arg(argc, argv, 3, 20);
  const int rounds = zvxbench::arg(argc, argv, 4, 11);
  xercesc::XMLPlatformUtils::Initialize();
  pExcHndlr = ZVX_Exception_Handler::getHandler();

  char dirTemplate[] = "/tmp/bench_persistent.XXXXXX";
  if (!mkdtemp(dirTemplate)) return 1;
  const std::string path = std::string(dirTemplate) + "/ZVX_Persist_BENCH.xml";

  auto source = std::make_unique<ZVX_Broker_Collector>("BENCH", "BENCH", 1, nullptr, 15, 60, 1, 1);
  source->setBrokerUUID(kUuid, kUuid);
  buildBroker(source->getDefinedBroker(), groups, flows, nodes);

  std::vector<double> writeMs, readMs, bareMs, writeRatio, readRatio, readCpuMs, bareCpuMs, readCpuRatio;
  size_t bytes = 0;
  for (int r = 0; r < rounds; ++r) {
    Clock::time_point t0 = Clock::now();
    if (PDM::writeXML(source.get(), path) != 1) {
      std::fprintf(stderr, "bench_persistent_file: the file was not written\n");
      return 1;
    }
    writeMs.push_back(millisSince(t0));

    // The bare parse gets the file's text from memory, read outside its time.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::string doc = text.str();
    bytes = doc.size();

    // The read-back and the bare parse back to back, the order alternating.
    auto readBack = [&] {
      auto target = std::make_unique<ZVX_Broker_Collector>("BENCH", "BENCH", 1, nullptr, 15, 60, 1, 1);
      target->setBrokerUUID(kUuid, kUuid);
      const char* key = nullptr;
      double cpu = threadCpuMs();
      Clock::time_point start = Clock::now();
      if (PDM::readXML(target.get(), path, &key) != PDM::READ_OK) {
        std::fprintf(stderr, "bench_persistent_file: the file was refused (%s)\n", key);
        return false;
      }
      readMs.push_back(millisSince(start));
      readCpuMs.push_back(threadCpuMs() - cpu);
      return true;
    };
    auto bare = [&] {
      double cpu = threadCpuMs();
      Clock::time_point start = Clock::now();
      if (!zvxbench::bareParse(doc)) return false;
      bareMs.push_back(millisSince(start));
      bareCpuMs.push_back(threadCpuMs() - cpu);
      return true;
    };
    if (!(r % 2 == 0 ? readBack() && bare() : bare() && readBack())) return 1;
    writeRatio.push_back(writeMs.back() / bareMs.back());
    readRatio.push_back(readMs.back() / bareMs.back());
    readCpuRatio.push_back(readCpuMs.back() / bareCpuMs.back());
  }
  unlink(path.c_str());
  rmdir(dirTemplate);

  Figures w = figures(writeMs), rd = figures(readMs), b = figures(bareMs);
  Figures wr = figures(writeRatio), rr = figures(readRatio), rc = figures(readCpuRatio);
  std::printf("broker: %d groups x %d flows x %d nodes; file %.1f MB; %d rounds\n", groups, flows, nodes, bytes / 1e6,
              rounds);
  std::printf("write (build, atomic replace):  median %9.1f ms  range %9.1f .. %9.1f\n", w.median, w.low, w.high);
  std::printf("read back (parse, rebuild):     median %9.1f ms  range %9.1f .. %9.1f\n", rd.median, rd.low, rd.high);
  std::printf("bare SAX2 parse of the file:    median %9.1f ms  range %9.1f .. %9.1f\n", b.median, b.low, b.high);
  std::printf("paired ratio write / bare:      median %9.2f     range %9.2f .. %9.2f\n", wr.median, wr.low, wr.high);
  std::printf("paired ratio read / bare:       median %9.2f     range %9.2f .. %9.2f\n", rr.median, rr.low, rr.high);
  std::printf("  the same in thread CPU time:  median %9.2f     range %9.2f .. %9.2f\n", rc.median, rc.low, rc.high);

  source.reset();
  zvxbench::releaseBareReader();
  xercesc::XMLPlatformUtils::Terminate();
  return 0;
}
