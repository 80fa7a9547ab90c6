// Reads a broker's statistics area into the resource tree (flush, read,
// initStatistics, the broker's sums) and, in the same run, scans the same
// bytes raw: one loop that decodes every record's header and length through
// the bounded codec and touches its statistics once. The two alternate in
// order round by round; prints the median times and the paired ratio
// (tree / raw) with its median and range. Then, paired with the raw scan
// the same way, the slot arithmetic that initStatistics and the sums do,
// without any reading: on the tree read, and on the same records laid out
// end to end in walk order. Both are floors of the tree read.
//
// Usage: bench_shm_read [groups [flows [nodes [rounds]]]]
//        (defaults 10 groups x 100 flows x 10 nodes = 10,000 nodes, 21 rounds)
// The segment lives in a private temporary directory and is removed at the end.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_paired.h"
#include "bench_shm_tree.h"
#include "zvx_broker.h"
#include "zvx_env_registry.h"
#include "zvx_hostroot.h"
#include "zvx_shm_codec.h"

using Clock = std::chrono::steady_clock;

namespace {

// Skips one binary string at c; false when it does not lie whole within.
bool skipString(ZVX_Shm_Cursor& c) {
  uint32_t n = 0;
  return c.get(n) && c.skip(2ull * n + 2);
}

// The raw scan: every record from the first position to the high-water mark
// once; answers the records seen and sums the first byte of each count.
size_t rawScan(const unsigned char* area, uint64_t* checksum) {
  uint32_t high = 0;
  std::memcpy(&high, area + 20, 4);
  ZVX_Shm_Cursor c(static_cast<const void*>(area), high);
  c.seek(32);
  size_t records = 0;
  uint64_t sum = 0;
  while (c.remaining() >= ZVX_Record::kHeaderSize) {
    const uint64_t start = c.offset();
    uint32_t type = 0;
    if (!ZVX_PeekRecordType(c, &type)) break;
    c.skip(ZVX_Record::kHeaderSize);
    bool ok = true;
    switch (type) {
      case ZVX_STIR_TYPE: {
        unsigned char count = 0;
        ok = c.get(count) && c.seek(start + ZVX_STIR::kSize);
        sum += count;
        break;
      }
      case ZVX_BRIR_TYPE:
      case ZVX_EGIR_TYPE: ok = skipString(c) && skipString(c) && c.skip(4); break;
      case ZVX_MFIR_TYPE:
      case ZVX_REIR_TYPE: ok = skipString(c) && skipString(c); break;
      case ZVX_NOIR_TYPE: ok = skipString(c) && skipString(c) && c.skip(4) && skipString(c); break;
      default: ok = false;
    }
    if (!ok) break;
    sum += type;
    ++records;
  }
  *checksum = sum;
  return records;
}

// The node's own slot for its type (input, output, other), -1 for none.
int slotOf(ZVX_NodeType t) {
  switch (t) {
    case ZVX_NODE_INPUT: return 0;
    case ZVX_NODE_OUTPUT: return 1;
    case ZVX_NODE_OTHER:
    case ZVX_NODE_SUBFLOW_INPUT:
    case ZVX_NODE_SUBFLOW_OUTPUT: return 2;
    default: return -1;
  }
}

// The arithmetic of initStatistics and the sums alone, on the tree a read
// left (its slots made): every resource's three slots reset, each node's
// statistics record copied into its slot by node type, every resource's
// slots added into its parent's. Nothing is read or compared; answers the
// messages summed.
int64_t slotArithmetic(ZVX_Broker& broker) {
  auto slots = [](ZVX_TRBX_Resource* r) {
    return std::array<ZVX_STIR*, 3>{r->getInputStatistics(), r->getOutputStatistics(), r->getOtherStatistics()};
  };
  auto reset = [](const std::array<ZVX_STIR*, 3>& s) {
    for (ZVX_STIR* x : s) x->reset();
  };
  auto addInto = [](const std::array<ZVX_STIR*, 3>& to, const std::array<ZVX_STIR*, 3>& from) {
    for (int k = 0; k < 3; ++k) *to[k] += *from[k];
  };
  const std::array<ZVX_STIR*, 3> top = slots(&broker);
  reset(top);
  for (ZVX_TRBX_Resource* g : broker.getExecutionGroups().items()) {
    const std::array<ZVX_STIR*, 3> gs = slots(g);
    reset(gs);
    for (ZVX_TRBX_Resource* f : static_cast<ZVX_Execution_Group*>(g)->getMessageFlows().items()) {
      const std::array<ZVX_STIR*, 3> fs = slots(f);
      reset(fs);
      for (ZVX_TRBX_Resource* r : static_cast<ZVX_Message_Flow*>(f)->getNodes().items()) {
        auto* n = static_cast<ZVX_Node*>(r);
        const std::array<ZVX_STIR*, 3> ns = slots(n);
        reset(ns);
        const int slot = slotOf(n->getNodeType());
        if (slot >= 0) *ns[static_cast<size_t>(slot)] = *n->getStatsRecord();
        addInto(fs, ns);
      }
      addInto(gs, fs);
    }
    addInto(top, gs);
  }
  return top[0]->getMessageCount() + top[1]->getMessageCount() + top[2]->getMessageCount();
}

// The same arithmetic on records laid out end to end in walk order, as no
// tree of separate objects can be: the statistics records copied from the
// tree, then three slots per group, flow and node.
class ContiguousSlots {
 public:
  explicit ContiguousSlots(ZVX_Broker& broker) {
    for (ZVX_TRBX_Resource* g : broker.getExecutionGroups().items()) {
      groups.push_back(flows.size());
      for (ZVX_TRBX_Resource* f : static_cast<ZVX_Execution_Group*>(g)->getMessageFlows().items()) {
        flows.push_back(types.size());
        for (ZVX_TRBX_Resource* r : static_cast<ZVX_Message_Flow*>(f)->getNodes().items()) {
          auto* n = static_cast<ZVX_Node*>(r);
          types.push_back(n->getNodeType());
          stats.push_back(*n->getStatsRecord());
        }
      }
    }
    groups.push_back(flows.size());
    flows.push_back(types.size());
    slots.assign(3 * (1 + groups.size() + flows.size() + types.size()), ZVX_STIR(0));
  }

  int64_t run() {
    ZVX_STIR* top = slots.data();
    ZVX_STIR* gs = top + 3;
    ZVX_STIR* fs = gs + 3 * groups.size();
    ZVX_STIR* ns = fs + 3 * flows.size();
    for (ZVX_STIR& x : slots) x.reset();
    auto addInto = [](ZVX_STIR* to, const ZVX_STIR* from) {
      for (int k = 0; k < 3; ++k) to[k] += from[k];
    };
    for (size_t g = 0; g + 1 < groups.size(); ++g) {
      for (size_t f = groups[g]; f < groups[g + 1]; ++f) {
        for (size_t n = flows[f]; n < flows[f + 1]; ++n) {
          const int slot = slotOf(types[n]);
          if (slot >= 0) ns[3 * n + static_cast<size_t>(slot)] = stats[n];
          addInto(fs + 3 * f, ns + 3 * n);
        }
        addInto(gs + 3 * g, fs + 3 * f);
      }
      addInto(top, gs + 3 * g);
    }
    return top[0].getMessageCount() + top[1].getMessageCount() + top[2].getMessageCount();
  }

 private:
  std::vector<size_t> groups, flows;  // first flow of each group, first node of each flow
  std::vector<ZVX_NodeType> types;
  std::vector<ZVX_STIR> stats, slots;
};

}  // namespace

int main(int argc, char** argv) {
  const int groups = zvxbench::arg(argc, argv, 1, 10);
  const int flows = zvxbench::arg(argc, argv, 2, 100);
  const int nodes = zvxbench::arg(argc, argv, 3, 10);
  const int rounds = zvxbench::arg(argc, argv, 4, 21);
  setenv("ZVX_TRACE_FILE", "-", 0);

  char tmpl[] = "/tmp/zvxbench.XXXXXX";
  if (!mkdtemp(tmpl)) return 2;
  const std::string root = tmpl;
  ZVX_SetHostRoot(root);
  ::mkdir((root + "/tmp").c_str(), 0700);
  const uint64_t need = 400ull * groups * flows * (nodes + 1) + 65536;
  {
    const std::string cfg = ZVX_Environment_Registry(nullptr);
    std::filesystem::create_directories(std::filesystem::path(cfg).parent_path());
    FILE* f = std::fopen(cfg.c_str(), "w");
    if (!f) return 2;
    std::fprintf(f, "ZVXMemorySize %llu\n", static_cast<unsigned long long>(need));
    std::fclose(f);
  }
  int status = 0;
  {
    const zvxbench::Id brokerId("b0000000-0000-4000-8000-00000000beef", "BENCH");
    ZVX_Broker writer(&brokerId.id);
    if (!writer.OK()) {
      std::fprintf(stderr, "bench_shm_read: the segment cannot be used\n");
      status = 2;
    } else {
      Clock::time_point t0 = Clock::now();
      std::vector<ZVX_Node*> all = zvxbench::writeTree(writer, groups, flows, nodes, [](ZVX_Node*, int) {});
      writer.populateStatsArea();
      for (ZVX_Node* n : all) writer.updateStatistics(n->getStatsRecord(), {0, 2}, {0, 5}, 1024);
      const double buildMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();

      ZVX_Broker reader(&brokerId.id);
      const unsigned char* area = static_cast<const unsigned char*>(reader.getStatsArea()->getAddress());
      size_t treeNodes = 0, rawRecords = 0;
      int64_t messages = 0;
      uint64_t checksum = 0;
      auto tree = [&] {
        return zvxbench::timeMs([&] {
          reader.flush();
          if (reader.readStatsArea(0)) return false;
          reader.initStatistics();
          ZVX_STIR in(0), out(0), other(0);
          reader.getStatistics(&in, &out, &other);
          messages = in.getMessageCount() + out.getMessageCount() + other.getMessageCount();
          return true;
        });
      };
      auto raw = [&] { return zvxbench::timeMs([&] { return (rawRecords = rawScan(area, &checksum)) > 0; }); };
      tree();  // warm both once
      raw();
      const zvxbench::PairedFigures f = zvxbench::runPaired(rounds, tree, raw);
      // After the tree rounds, on the tree they read (its slots made; the
      // arithmetic leaves them holding the same sums).
      int64_t floorMessages = 0, contiguousMessages = 0;
      zvxbench::PairedFigures floor, ideal;
      floor.ok = ideal.ok = false;
      if (f.ok) {
        floor = zvxbench::runPaired(
            rounds, [&] { return zvxbench::timeMs([&] { return (floorMessages = slotArithmetic(reader)) >= 0; }); },
            raw);
        ContiguousSlots contiguous(reader);
        ideal = zvxbench::runPaired(
            rounds, [&] { return zvxbench::timeMs([&] { return (contiguousMessages = contiguous.run()) >= 0; }); },
            raw);
      }
      for (ZVX_TRBX_Resource* g : reader.getExecutionGroups().items())
        for (ZVX_TRBX_Resource* fl : static_cast<ZVX_Execution_Group*>(g)->getMessageFlows().items())
          treeNodes += static_cast<ZVX_Message_Flow*>(fl)->nodes();
      uint32_t used = 0;
      std::memcpy(&used, area + 20, 4);
      std::printf("statistics area: %d groups x %d flows x %d nodes = %zu nodes, %zu records, %u bytes used "
                  "(written in %.0f ms)\n",
                  groups, flows, nodes, all.size(), rawRecords, used, buildMs);
      std::printf("tree read (flush, read, init, sums): median %.3f ms; %zu nodes, %lld messages\n", f.medianA(),
                  treeNodes, static_cast<long long>(messages));
      std::printf("raw scan (every record once):       median %.3f ms; checksum %llu\n", f.medianB(),
                  static_cast<unsigned long long>(checksum));
      f.print("paired ratio tree/raw, alternating order:");
      std::printf("slot arithmetic alone (reset, copy, add; no read): median %.3f ms; %lld messages\n",
                  floor.medianA(), static_cast<long long>(floorMessages));
      floor.print("paired ratio slot arithmetic/raw:");
      std::printf("the same on records end to end in walk order: median %.3f ms; %lld messages\n", ideal.medianA(),
                  static_cast<long long>(contiguousMessages));
      ideal.print("paired ratio end-to-end arithmetic/raw:");
      if (!f.ok || !floor.ok || !ideal.ok || floorMessages != messages || contiguousMessages != messages) status = 1;
      if (treeNodes != all.size()) status = 1;
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return status;
}
