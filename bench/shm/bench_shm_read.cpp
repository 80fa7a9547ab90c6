// Reads a broker's statistics area into the resource tree (flush, read,
// initStatistics, the broker's sums) and, in the same rounds, two floors of
// that read over the same bytes:
//   raw scan    one loop that decodes every record's header and length
//               through the bounded codec and touches its statistics once;
//   flat floor  the plan learnt once (where each record lies, the bytes that
//               decide the tree's shape), those bytes compared, every
//               statistics record decoded in full into an array in walk
//               order and summed into arrays of three slots per flow and
//               group and the broker's three.
// The sides run in rotating order within each round; every ratio is the
// median and range of the rounds' ratios. First on an unchanged area (the
// cheapest case: nothing counted since the last read), then with messages
// counted on every node between rounds (through the writer's
// updateStatistics, as a broker's plug-in counts), where the statistics cycle
// of a broker collector (ZVX_MFlow_Statistics::processCycle) and a fresh read
// (a reader with no tree kept) are timed too.
//
// Usage: bench_shm_read [groups [flows [nodes [rounds]]]]
//        (defaults 10 groups x 100 flows x 10 nodes = 10,000 nodes, 21 rounds)
// The segment lives in a private temporary directory and is removed at the end.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench_paired.h"
#include "bench_shm_tree.h"
#include "bench_stats_agent.h"
#include "zvx_broker.h"
#include "zvx_shm_codec.h"
#include "zvx_time.h"

using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kUuid = "b0000000-0000-4000-8000-00000000beef";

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

// One statistics record's figures, and their sums as the model sums them
// (saturating; an empty record adds nothing).
struct Figures {
  int64_t count = 0, sumSize = 0, sumElapsed = 0, sumQueued = 0;
  int32_t maxSize = 0, minSize = 0, maxElapsed = 0, minElapsed = 0, maxQueued = 0, minQueued = 0;
  uint32_t first = 0, last = 0;

  static int64_t add(int64_t a, int64_t b) {
    int64_t r = 0;
    return __builtin_add_overflow(a, b, &r) ? (b > 0 ? INT64_MAX : INT64_MIN) : r;
  }
  void operator+=(const Figures& o) {
    if (o.first == 0) return;
    const bool empty = first == 0;
    count = add(count, o.count);
    sumSize = add(sumSize, o.sumSize);
    sumElapsed = add(sumElapsed, o.sumElapsed);
    sumQueued = add(sumQueued, o.sumQueued);
    if (empty) {
      maxSize = o.maxSize, minSize = o.minSize, maxElapsed = o.maxElapsed, minElapsed = o.minElapsed;
      maxQueued = o.maxQueued, minQueued = o.minQueued, first = o.first, last = o.last;
    } else {
      maxSize = std::max(maxSize, o.maxSize), minSize = std::min(minSize, o.minSize);
      maxElapsed = std::max(maxElapsed, o.maxElapsed), minElapsed = std::min(minElapsed, o.minElapsed);
      maxQueued = std::max(maxQueued, o.maxQueued), minQueued = std::min(minQueued, o.minQueued);
      first = std::min(first, o.first), last = std::max(last, o.last);
    }
  }
  // Every field of the record at p (its 168 bytes lie within the area).
  bool decode(const unsigned char* p) {
    auto text = [](const unsigned char* t, int64_t& v) {
      const char* c = reinterpret_cast<const char*>(t);
      const char* end = static_cast<const char*>(std::memchr(c, 0, ZVX_STIR::kTextWidth));
      return ZVX_STIR::convertStringToLLong(c, end ? end : c + ZVX_STIR::kTextWidth, v);
    };
    auto i32 = [&](size_t at, auto& v) { std::memcpy(&v, p + at, 4); };
    if (!text(p + 40, count) || !text(p + 64, sumSize) || !text(p + 96, sumElapsed) || !text(p + 128, sumQueued))
      return false;
    i32(88, maxSize), i32(92, minSize), i32(120, maxElapsed), i32(124, minElapsed);
    i32(152, maxQueued), i32(156, minQueued), i32(160, first), i32(164, last);
    return true;
  }
};

// The flat floor of a tree read. Learnt once from the tree a read left: the
// place and bytes of every information record and the header of every
// statistics record (the bytes that decide the shape), and the statistics
// records' places with their nodes' slots, in walk order. A read compares
// those bytes, decodes every statistics record in full into an array in walk
// order and sums them into three slots per flow, group and the broker.
class FlatFloor {
 public:
  FlatFloor(ZVX_Broker& broker, const unsigned char* area) {
    auto shapeOf = [&](const ZVX_Record* r, uint64_t n) {
      const auto* at = static_cast<const unsigned char*>(r ? r->getAddress() : nullptr);
      if (!at) return;
      spans.push_back({static_cast<uint64_t>(at - area), n});
      saved.insert(saved.end(), at, at + n);
    };
    shapeOf(broker.getInformationRecord(), broker.getInformationRecord()->size());
    for (ZVX_TRBX_Resource* g : broker.getExecutionGroups().items()) {
      shapeOf(g->getInformationRecord(), g->getInformationRecord()->size());
      groups.push_back(flows.size());
      for (ZVX_TRBX_Resource* f : static_cast<ZVX_Execution_Group*>(g)->getMessageFlows().items()) {
        shapeOf(f->getInformationRecord(), f->getInformationRecord()->size());
        flows.push_back(places.size());
        for (ZVX_TRBX_Resource* r : static_cast<ZVX_Message_Flow*>(f)->getNodes().items()) {
          auto* n = static_cast<ZVX_Node*>(r);
          shapeOf(n->getInformationRecord(), n->getInformationRecord()->size());
          shapeOf(n->getStatsRecord(), ZVX_Record::kHeaderSize);
          const auto* at = static_cast<const unsigned char*>(n->getStatsRecord()->getAddress());
          places.push_back(at ? static_cast<uint64_t>(at - area) : 0);
          slots.push_back(slotOf(n->getNodeType()));
        }
      }
    }
    groups.push_back(flows.size());
    flows.push_back(places.size());
    figures.assign(places.size(), Figures{});
    sums.assign(3 * (groups.size() + flows.size()), Figures{});
  }

  // One read of area (length bytes): false when a deciding byte changed or a
  // record does not decode; the broker's messages into *messages.
  bool run(const unsigned char* area, uint64_t length, int64_t* messages) {
    const unsigned char* s = saved.data();
    for (const Span& sp : spans) {
      if (sp.offset + sp.size > length || std::memcmp(area + sp.offset, s, sp.size) != 0) return false;
      s += sp.size;
    }
    for (size_t i = 0; i < places.size(); ++i) {
      if (!places[i]) continue;
      if (places[i] + ZVX_STIR::kSize > length || !figures[i].decode(area + places[i])) return false;
    }
    Figures top[3];
    Figures* gs = sums.data();
    Figures* fs = gs + 3 * groups.size();
    std::fill(sums.begin(), sums.end(), Figures{});
    for (size_t g = 0; g + 1 < groups.size(); ++g) {
      for (size_t f = groups[g]; f < groups[g + 1]; ++f) {
        for (size_t n = flows[f]; n < flows[f + 1]; ++n)
          if (slots[n] >= 0) fs[3 * f + static_cast<size_t>(slots[n])] += figures[n];
        for (int k = 0; k < 3; ++k) gs[3 * g + k] += fs[3 * f + k];
      }
      for (int k = 0; k < 3; ++k) top[k] += gs[3 * g + k];
    }
    *messages = top[0].count + top[1].count + top[2].count;
    return true;
  }

 private:
  struct Span {
    uint64_t offset, size;
  };
  std::vector<Span> spans;
  std::vector<unsigned char> saved;
  std::vector<size_t> groups, flows;  // first flow of each group, first node of each flow
  std::vector<uint64_t> places;       // each node's statistics record (0: none)
  std::vector<int> slots;             // each node's own slot
  std::vector<Figures> figures, sums;
};

// Milliseconds per round of named sides, run in an order that rotates from
// round to round; before(round) runs ahead of each round, untimed.
struct Rounds {
  std::vector<const char*> names;
  std::vector<std::vector<double>> ms;
  bool ok = true;

  void run(int rounds, const std::function<void(int)>& before, const std::vector<std::function<double()>>& sides) {
    ms.assign(sides.size(), {});
    for (int r = 0; r < rounds && ok; ++r) {
      before(r);
      for (size_t k = 0; k < sides.size(); ++k) {
        const size_t s = (static_cast<size_t>(r) + k) % sides.size();
        const double t = sides[s]();
        if (t <= 0) ok = false;
        ms[s].push_back(t);
      }
    }
  }
  // The paired figures of side a against side b.
  zvxbench::PairedFigures pair(size_t a, size_t b) const {
    zvxbench::PairedFigures f;
    f.ok = ok;
    f.a = ms[a];
    f.b = ms[b];
    for (size_t r = 0; r < f.a.size() && r < f.b.size(); ++r) f.ratios.push_back(f.a[r] / f.b[r]);
    return f;
  }
  void print(size_t a, size_t b) const {
    char title[96];
    std::snprintf(title, sizeof title, "  %-12s / %-12s", names[a], names[b]);
    pair(a, b).print(title);
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int groups = zvxbench::arg(argc, argv, 1, 10);
  const int flows = zvxbench::arg(argc, argv, 2, 100);
  const int nodes = zvxbench::arg(argc, argv, 3, 10);
  const int rounds = zvxbench::arg(argc, argv, 4, 21);
  int status = 0;
  zvxbench::StatsAgent agent("bench_shm_read", kUuid, 500ull * groups * flows * (nodes + 1) + 65536);
  if (!agent.ok()) return 2;
  {
    const zvxbench::Id brokerId(kUuid, "BENCH");
    ZVX_Broker writer(&brokerId.id);
    if (!writer.OK()) {
      std::fprintf(stderr, "bench_shm_read: the segment cannot be used\n");
      return 2;
    }
    Clock::time_point t0 = Clock::now();
    std::vector<ZVX_Node*> all = zvxbench::writeTree(writer, groups, flows, nodes, [](ZVX_Node*, int) {});
    writer.populateStatsArea();
    // Messages counted on every node; each record's lock file closed at once
    // (50,000 would pass the process's limit).
    auto count = [&] {
      for (ZVX_Node* n : all) {
        writer.updateStatistics(n->getStatsRecord(), {0, 2}, {0, 5}, 1024);
        n->getStatsRecord()->cleanup();
      }
    };
    count();
    const double buildMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();

    ZVX_Broker reader(&brokerId.id);
    const unsigned char* area = static_cast<const unsigned char*>(reader.getStatsArea()->getAddress());
    auto used = [&] {
      uint32_t high = 0;
      std::memcpy(&high, area + 20, 4);
      return high;
    };
    size_t rawRecords = 0;
    int64_t messages = 0, floorMessages = 0, freshMessages = 0;
    uint64_t checksum = 0;
    auto readInto = [](ZVX_Broker& b, int64_t* m) {
      b.flush();
      if (b.readStatsArea(0)) return false;
      b.initStatistics();
      ZVX_STIR in(0), out(0), other(0);
      b.getStatistics(&in, &out, &other);
      *m = in.getMessageCount() + out.getMessageCount() + other.getMessageCount();
      return true;
    };
    auto tree = [&] { return zvxbench::timeMs([&] { return readInto(reader, &messages); }); };
    auto raw = [&] { return zvxbench::timeMs([&] { return (rawRecords = rawScan(area, &checksum)) > 0; }); };
    tree();  // learns the plan; warms the tree and the scan
    raw();
    FlatFloor floor(reader, area);
    auto flat = [&] { return zvxbench::timeMs([&] { return floor.run(area, used(), &floorMessages); }); };
    // A reader with no tree kept: made for the round, timed on its read.
    std::unique_ptr<ZVX_Broker> freshReader;
    auto fresh = [&] { return zvxbench::timeMs([&] { return readInto(*freshReader, &freshMessages); }); };
    ZVX_MFlow_Statistics* stats = agent.statistics();
    auto cycle = [&] { return zvxbench::timeMs([&] { return stats && stats->processCycle() == 0; }); };
    // The cycle's first read, and one with a previous read to compare with.
    for (int w = 0; w < 2; ++w) {
      ZVX_Time::setWallOffset(10 * w);
      if (w) count();
      cycle();
    }
    tree();  // the reader's last read as the area now is
    int wall = 20;
    auto later = [&] { ZVX_Time::setWallOffset(wall += 10); };

    Rounds same;
    same.names = {"tree read", "flat floor", "raw scan", "cycle"};
    same.run(rounds, [&](int) { later(); }, {tree, flat, raw, cycle});
    const int64_t sameMessages = messages;
    const bool sameAgree = floorMessages == messages;

    Rounds changed;
    changed.names = {"tree read", "flat floor", "raw scan", "cycle", "fresh read"};
    changed.run(
        rounds,
        [&](int) {
          count();
          later();
          freshReader.reset();
          freshReader = std::make_unique<ZVX_Broker>(&brokerId.id);
        },
        {tree, flat, raw, cycle, fresh});
    freshReader.reset();

    size_t treeNodes = 0;
    for (ZVX_TRBX_Resource* g : reader.getExecutionGroups().items())
      for (ZVX_TRBX_Resource* fl : static_cast<ZVX_Execution_Group*>(g)->getMessageFlows().items())
        treeNodes += static_cast<ZVX_Message_Flow*>(fl)->nodes();
    std::printf("statistics area: %d groups x %d flows x %d nodes = %zu nodes, %zu records, %u bytes used "
                "(written in %.0f ms), %d rounds\n",
                groups, flows, nodes, all.size(), rawRecords, used(), buildMs, rounds);
    auto medians = [](const Rounds& r) {
      for (size_t k = 0; k < r.ms.size(); ++k)
        std::printf("  %-12s median %.3f ms\n", r.names[k], zvxbench::PairedFigures::median(r.ms[k]));
    };
    std::printf("unchanged area (nothing counted since the last read); %lld messages, checksum %llu:\n",
                static_cast<long long>(sameMessages), static_cast<unsigned long long>(checksum));
    medians(same);
    same.print(0, 2);
    same.print(1, 2);
    same.print(0, 1);
    same.print(3, 1);
    std::printf("changed records (every node counted between rounds); %lld messages:\n",
                static_cast<long long>(messages));
    medians(changed);
    changed.print(0, 2);
    changed.print(1, 2);
    changed.print(0, 1);
    changed.print(3, 1);
    changed.print(4, 1);
    changed.print(4, 2);
    const double cycleMs = zvxbench::PairedFigures::median(changed.ms[3]);
    std::printf("  statistics cycle %.0f ns per node\n", cycleMs * 1e6 / static_cast<double>(all.size()));
    if (!same.ok || !changed.ok || !sameAgree || floorMessages != messages || freshMessages != messages ||
        treeNodes != all.size())
      status = 1;
    ZVX_Time::setWallOffset(0);
  }
  return status;
}
