// Samples table ZVXTSTFN over one broker collector whose statistics
// sub-collector has read a statistics area of (by default) 20,000 nodes
// twice, so that every row has a previous counterpart, through the table
// binding and the framework's filter; a segment in a private host root, with
// self-discovery reporting the broker active. Prints the median time and the
// paired ratio (sample / floor) with its range, where the floor is writing
// the same row bytes, row by row, into fresh memory taken as the sample's row
// store takes it (large pages where granted); then the same against a buffer
// reused between rounds, itself on large pages where granted, as the fastest
// buffer to write is. (Fresh heap memory of small pages is no floor: it is
// slower than the store's, and giving that many small pages back leaves the
// system slow to grant large ones to the next round.)
//
// Usage: bench_tables_stfn [groups [flows [nodes [rounds]]]]
//        (defaults 20 groups x 50 flows x 20 nodes = 20,000 nodes, 15 rounds)
#include <sys/mman.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_floor.h"
#include "bench_paired.h"
#include "bench_shm_tree.h"
#include "bench_stats_agent.h"
#include "zvx_broker.h"
#include "zvx_mflow_statistics.h"
#include "zvx_stat_tables.h"
#include "zvx_subnode.h"
#include "zvx_time.h"

namespace {

constexpr const char* kUuid = "b0000000-0000-4000-8000-0000000000f1";

class OneSubnode : public ZVX_Subnode_Source {
 public:
  explicit OneSubnode(ZVX_Collector* c) : node("BENCH", "A1", c) { ZVX_SetTableSubnodes(this); }
  ~OneSubnode() override { ZVX_SetTableSubnodes(nullptr); }
  int getSubnodeLock() override { return 0; }
  ZVX_Subnode* getSubnodeList() override { return &node; }
  void releaseSubnodeLock() override {}
  ZVX_Subnode node;
};

// One all-rows sample as the framework makes it; its milliseconds and rows.
// Like the floors' (and the other sample benchmarks'), its time ends with
// the rows in the store, before they are given back; the milliseconds the
// request then takes to go, if asked.
double sampleOnce(const std::string& subnode, int* rows, double* release = nullptr) {
  RequestDetail d;
  d.application = "ZVX";
  d.table = zvx_zvxtstfn_agent::Traits::kTable;
  d.subnodes = {subnode};
  ContextInfo ctx;
  ctx.user = "bench";
  std::unique_ptr<zvx_zvxtstfn_agent> r;
  const double ms = zvxbench::timeMs([&] {
    r = std::make_unique<zvx_zvxtstfn_agent>(&d, &ctx, nullptr);
    r->TakeSample();
    *rows = r->NumDataItems();
    return *rows > 0;
  });
  const double gone = zvxbench::timeMs([&] {
    r.reset();
    return true;
  });
  if (release) *release = gone;
  return ms;
}

// A buffer of bytes, on large pages where the system grants them, its pages
// taken before it is used.
class ReusedBuffer {
 public:
  explicit ReusedBuffer(size_t bytes) : size(roundUp(bytes)) {
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    madvise(p, size, MADV_HUGEPAGE);
    std::memset(p, 0, size);
    data = static_cast<char*>(p);
  }
  ~ReusedBuffer() {
    if (data) munmap(data, size);
  }
  ReusedBuffer(const ReusedBuffer&) = delete;
  ReusedBuffer& operator=(const ReusedBuffer&) = delete;
  static size_t roundUp(size_t n) {
    constexpr size_t kLarge = 2u << 20;
    return (n + kLarge - 1) / kLarge * kLarge;
  }
  size_t size;
  char* data = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  const int groups = zvxbench::arg(argc, argv, 1, 20);
  const int flows = zvxbench::arg(argc, argv, 2, 50);
  const int nodes = zvxbench::arg(argc, argv, 3, 20);
  const int rounds = zvxbench::arg(argc, argv, 4, 15);
  int status = 0;
  {
    zvxbench::StatsAgent agent("bench_tables_stfn", kUuid, 500ull * groups * flows * (nodes + 1) + 65536);
    if (!agent.ok()) return 2;
    const zvxbench::Id brokerId(kUuid, "BENCH");
    ZVX_Broker writer(&brokerId.id);
    if (!writer.OK()) {
      std::fprintf(stderr, "bench_tables_stfn: the segment cannot be used\n");
      return 2;
    }
    std::vector<ZVX_Node*> all = zvxbench::writeTree(writer, groups, flows, nodes, [](ZVX_Node* node, int n) {
      const ZVX_String sub(n >= 2 && n < 6 ? "SUB" : "");
      node->setSubFlowName(&sub);
    });
    writer.populateStatsArea();

    ZVX_MFlow_Statistics* stats = agent.statistics();
    // Two reads 10 s apart with messages counted before each: every row has
    // overall and current figures.
    for (int round = 0; round < 2; ++round) {
      ZVX_Time::setWallOffset(10 * round);
      for (ZVX_Node* n : all) {
        writer.updateStatistics(n->getStatsRecord(), {0, 2}, {0, 5}, 1024);
        n->getStatsRecord()->cleanup();  // its lock file closed: 20,000 would pass the process's limit
      }
      if (!stats || stats->processCycle() != 0) {
        std::fprintf(stderr, "bench_tables_stfn: the statistics cycle failed\n");
        return 2;
      }
    }
    OneSubnode subnodes(agent.getCollector());
    const std::string subnode = subnodes.node.getNodeChars();
    int rows = 0;
    sampleOnce(subnode, &rows);  // warm
    const size_t rowSize = sizeof(zvx_zvxtstfn_agent::Row);
    std::vector<char> row(rowSize, 'x');
    ReusedBuffer reused(static_cast<size_t>(rows) * rowSize);
    if (!reused.data) return 2;
    sampleOnce(subnode, &rows);  // warm again, the buffer's pages taken
    zvxbench::PairedFigures fresh, kept;
    std::vector<double> released(static_cast<size_t>(rounds), 0.0);
    for (int r = 0; r < rounds; ++r) {
      double t[3] = {0, 0, 0};
      int got = 0;
      for (int k = 0; k < 3; ++k) {
        int which = (r + k) % 3;
        if (which == 0) t[0] = sampleOnce(subnode, &got, &released[r]);
        if (which == 1) t[1] = zvxbench::copyRowsToStore(row.data(), rowSize, rows);
        if (which == 2) t[2] = zvxbench::copyRows(row.data(), rowSize, rows, reused.data);
      }
      if (got != rows || t[0] < 0) status = 1;
      fresh.a.push_back(t[0]);
      fresh.b.push_back(t[1]);
      fresh.ratios.push_back(t[0] / t[1]);
      kept.a.push_back(t[0]);
      kept.b.push_back(t[2]);
      kept.ratios.push_back(t[0] / t[2]);
    }
    std::printf("ZVXTSTFN over %d groups x %d flows x %d nodes: %d rows of %zu bytes (%.1f MB), %d rounds\n", groups,
                flows, nodes, rows, rowSize, static_cast<double>(rows) * rowSize / 1e6, rounds);
    std::printf("  sample %.2f ms, same bytes into fresh memory taken as the row store takes it %.2f ms, into a reused "
              "buffer %.2f ms\n",
                fresh.medianA(), fresh.medianB(), kept.medianB());
    std::printf("  the request gone afterwards (its rows given back, not in the sample's time) %.2f ms\n",
                zvxbench::PairedFigures::median(released));
    fresh.print("  paired ratio sample / fresh memory: ");
    kept.print("  paired ratio sample / reused buffer:");
    ZVX_Time::setWallOffset(0);
  }
  return status;
}
