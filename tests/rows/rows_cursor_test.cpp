// Walks that end early: whatever a provider left in the cursor is freed with
// it. This binary counts every allocation of the process to see it.
#include <atomic>
#include <cstdlib>
#include <new>

#include "rows_support.h"

namespace {
// Blocks now allocated through operator new, not bytes. It is atomic because threads may allocate
// at the same time, and it is constant-initialized, so allocations made by other static
// constructors are counted correctly.
std::atomic<long> gLive{0};
}

void* operator new(std::size_t n) {
  // A request for zero bytes asks malloc for one, since malloc(0) may return null and would then
  // be taken for a failure.
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  ++gLive;
  return p;
}
// The array form forwards to the scalar one, so a block is counted once and not twice.
void* operator new[](std::size_t n) { return ::operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  void* p = std::malloc(n ? n : 1);
  // A failed request returns null and must not be counted, as no delete will balance it.
  if (p) ++gLive;
  return p;
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return ::operator new(n, t); }
void operator delete(void* p) noexcept {
  // Deleting null is legal and was never counted, so it must leave the counter alone.
  if (!p) return;
  --gLive;
  std::free(p);
}
void operator delete[](void* p) noexcept { ::operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { ::operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { ::operator delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { ::operator delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { ::operator delete(p); }

namespace {

using namespace rowtest;

class EarlyEnd : public RowsFixture {
 protected:
  // Two groups, two flows, two nodes and two attributes: after the first row of a walk there is
  // still something to visit, so the cursor has to keep its place. N1 has a single connection.
  void SetUp() override {
    RowsFixture::SetUp();
    ZVX_Defined_Egroup* g = model.group("EG1", "0aaaaaaa-0000-0000-0000-000000000001");
    model.group("EG2", "0aaaaaaa-0000-0000-0000-000000000002");
    ZVX_Defined_Mflow* f = model.flow(g, "F1", "0bbbbbbb-0000-0000-0000-000000000001", "Started");
    model.flow(g, "F2", "0bbbbbbb-0000-0000-0000-000000000002", "Started");
    ZVX_Defined_Node* n = model.node(f, "N1", "n1", "ComYrdJXInputNode");
    model.node(f, "N2", "n2", "ComYrdTraceNode");
    Model::attr(n, "queueName", "Q1");
    Model::attr(n, "queueManagerName", "QMX");
    Model::connect(n, "out", "n2", "in");
  }

  // Allocations still live after `rows` calls of a provider on a cursor that
  // then goes out of scope; `held` tells whether the cursor held walks.
  template <class Row, class Handle = brokerDataHandle, class Next>
  long leftAfter(int rows, Next next, bool* held) {
    {
      // Warm-up: lazily built tables and trace settings.
      Handle h;
      Row row;
      while (next(&row, &h)) {
      }
    }
    // Read after the warm-up cursor is gone, so what that run built and kept is not charged to the
    // second cursor.
    const long before = gLive.load();
    {
      Handle h;
      Row row;
      int got = 0;
      while (got < rows && next(&row, &h)) ++got;
      *held = got == rows && !h.isClear();
    }
    // The second cursor was destroyed at the brace above; zero means that its blocks went with it.
    return gLive.load() - before;
  }
};

// The check of held after each count keeps the zero meaningful: a cursor that held nothing would
// also leave nothing behind.
TEST_F(EarlyEnd, EveryProviderFreesItsWalksWithTheCursor) {
  bool held = false;
  EXPECT_EQ(0, leftAfter<zvx_zvxtdfeg_data_t>(
                   1, [&](auto* r, auto* h) { return collector.getExecGroupInfo(r, h); }, &held));
  EXPECT_TRUE(held);
  EXPECT_EQ(0, leftAfter<zvx_zvxtdfmf_data_t>(
                   1, [&](auto* r, auto* h) { return collector.getMsgFlowInfo(r, h, nullptr); }, &held));
  EXPECT_TRUE(held);
  EXPECT_EQ(0, leftAfter<zvx_zvxtdffn_data_t>(
                   1, [&](auto* r, auto* h) { return collector.getMsgProcNodeInfo(r, h, nullptr, nullptr); },
                   &held));
  EXPECT_TRUE(held);
  EXPECT_EQ(0, leftAfter<zvx_zvxtdfna_data_t>(
                   1, [&](auto* r, auto* h) { return collector.getNodeAttributeInfo(r, h, "EG1", "F1", "N1"); },
                   &held));
  EXPECT_TRUE(held);
  // The broker row and the first group's: group and flow walks.
  EXPECT_EQ(0, leftAfter<zvx_zvxtbtop_data_t>(
                   2, [&](auto* r, auto* h) { return collector.getBrokerTopoInfo(r, h, nullptr); }, &held));
  EXPECT_TRUE(held);
  // The first connection: group, flow, node and connection walks.
  auto connections = [&](auto* r, auto* h) { return collector.getMsgNodeConnInfo(r, h, nullptr, nullptr); };
  // The extra parentheses are needed because the comma between the template arguments would
  // otherwise split the macro's arguments.
  EXPECT_EQ(0, (leftAfter<zvx_zvxtmtop_data_t, brokerNodeDataHandle>(1, connections, &held)));
  EXPECT_TRUE(held);
}

// The model has two nodes, so the provider ends the loop after 2 of the 1000 rows asked for, and
// held becomes false.
TEST_F(EarlyEnd, AWalkRunToItsEndLeavesNothingAllocated) {
  bool held = false;
  EXPECT_EQ(0, leftAfter<zvx_zvxtdffn_data_t>(
                   1000, [&](auto* r, auto* h) { return collector.getMsgProcNodeInfo(r, h, nullptr, nullptr); },
                   &held));
  EXPECT_FALSE(held);
}

TEST_F(EarlyEnd, ClearingTheCursorMidWalkFreesItAndRestartsTheWalk) {
  brokerDataHandle h;
  zvx_zvxtdffn_data_t row;
  ASSERT_EQ(collector.getMsgProcNodeInfo(&row, &h, nullptr, nullptr), 1);
  ASSERT_EQ(collector.getMsgProcNodeInfo(&row, &h, nullptr, nullptr), 1);
  EXPECT_EQ(col(row.node_label), "N2");
  // Counted while the cursor is in the middle of its walk. The cursor stays in scope through the
  // next check, so a lower count comes from clear() and not from the destructor.
  const long before = gLive.load();
  h.clear();
  EXPECT_LT(gLive.load(), before);
  EXPECT_TRUE(h.isClear());
  // A cleared cursor acts like a new one: the next row is N1 again, not whatever would have
  // followed N2.
  ASSERT_EQ(collector.getMsgProcNodeInfo(&row, &h, nullptr, nullptr), 1);
  EXPECT_EQ(col(row.node_label), "N1");
}

}  // namespace
