// The flow-event and product-event tables: ring replays (per covered broker,
// and agent-wide without a subnode walk) and the pushes the agent publishes
// before its threads start.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <zvxfw/runtime.h>

#include "table_support.h"
#include "zvx_agent.h"
#include "zvx_broker_extensions.h"
#include "zvx_event_tables.h"
#include "zvx_msgids.h"
#include "zvx_table_agent.h"
#include "zvx_tables.h"

namespace {

using namespace tabtest;

// Only the origin and the thread number are set by hand; the macro has to come first because r
// starts uninitialised. The thread number is what tells one event from another in this file.
zvx_zvxtflev_data_t flowRow(int thread) {
  zvx_zvxtflev_data_t r;
  ZVX_BLANK_ROW(&r, ZVX_ZVXTFLEV_COLUMNS);
  put(r.originnode, "ring");
  r.thread = thread;
  return r;
}

// Reduces a replay to its thread numbers in row order, so that one comparison checks content,
// order and count together.
std::vector<int> threadsOf(ylorv* r) {
  std::vector<int> out;
  for (const auto& row : rowsOf<zvx_zvxtflev_data_t>(r)) out.push_back(row.thread);
  return out;
}

TEST(FlowEventTable, ReplaysTheNewestRetainedRowsOfEveryCoveredBrokerOldestFirst) {
  TableEnv env;
  FakeSubnodes subnodes;
  ZVX_Broker_Collector b1("B1", "B1", 1, nullptr, 15, 60, 3, 3);
  ZVX_Broker_Collector b2("B2", "B2", 1, nullptr, 15, 60, 3, 3);
  ZVX_Subnode* s1 = subnodes.add("B1", &b1);
  ZVX_Subnode* s2 = subnodes.add("B2", &b2);
  // A subnode with no collector behind it: a request that covers it must still deliver the rows of
  // the others.
  ZVX_Subnode* gone = subnodes.add("GONE", nullptr);
  // Two events more than the collector retains with the arguments above: of 1 to 5, events 1 and 2
  // are dropped and 3, 4 and 5 stay.
  for (int t = 1; t <= 5; ++t) {
    zvx_zvxtflev_data_t r = flowRow(t);
    b1.addFlowEvent(&r);
  }
  zvx_zvxtflev_data_t r9 = flowRow(9);
  b2.addFlowEvent(&r9);

  auto one = makeRequest<zvx_zvxtflev_agent>({"", {s1->getNodeChars()}, {}});
  one->TakeSample();
  EXPECT_EQ(threadsOf(one.get()), (std::vector<int>{3, 4, 5}));
  // Rows come broker by broker in list order: 3, 4, 5 from B1, then 9 from B2. GONE adds no row,
  // only the message checked below.
  auto all = makeRequest<zvx_zvxtflev_agent>({"", {s1->getNodeChars(), s2->getNodeChars(), gone->getNodeChars()}, {}});
  all->TakeSample();
  EXPECT_EQ(threadsOf(all.get()), (std::vector<int>{3, 4, 5, 9}));
  // Exactly one also means that the first request, which covered B1 alone, logged none.
  ASSERT_EQ(env.messages.count(ZVXA062E), 1) << "a subnode without a collector";
  for (const auto& m : env.messages.messages()) {
    if (m.index == ZVXA062E) {
      EXPECT_EQ(m.key, "zvx02agt.002");
    }
  }
  // The situation filters the replayed rows.
  auto filtered = makeRequest<zvx_zvxtflev_agent>({"", {s1->getNodeChars()}, {{"THREAD", INTF_OP_GE, "4"}}});
  filtered->TakeSample();
  EXPECT_EQ(threadsOf(filtered.get()), (std::vector<int>{4, 5}));

  // From here on the subnode walk is refused. The request must then end empty and with a message
  // of its own, although B1 still retains three rows.
  subnodes.lockResult = 3;
  auto refused = makeRequest<zvx_zvxtflev_agent>({"", {s1->getNodeChars()}, {}});
  refused->TakeSample();
  EXPECT_EQ(refused->NumDataItems(), 0);
  ASSERT_TRUE(env.messages.has(ZVXA061E));
  EXPECT_EQ(env.messages.messages().back().key, "zvx02agt.003");
}

// The agent as the product-event table reads it.
class ProductEvents : public ZVX_Table_Agent {
 public:
  const char* getAgentOriginnode() const override { return origin; }
  ZVX_SelfDiscovery* getSelfDiscovery() override { return nullptr; }
  // One row per call. A start of -1 rewinds the cursor and is then set to 0, so later calls go on
  // from current; 0 ends the replay. Two rows thus give 1, 1, 0.
  int getNextProductEvent(zvx_zvxtprev_data_t* out, int* start, int* current) override {
    if (*start == -1) {
      *start = 0;
      *current = 0;
    }
    if (*current >= static_cast<int>(rows.size())) return 0;
    *out = rows[static_cast<size_t>((*current)++)];
    return 1;
  }
  // A member because callers get a bare pointer to it; 128 characters and the terminating NUL.
  char origin[129] = "AGENT";
  std::vector<zvx_zvxtprev_data_t> rows;
};

TEST(ProductEventTable, ReplaysTheAgentsRingWithoutWalkingTheSubnodes) {
  TableEnv env;
  FakeSubnodes subnodes;
  subnodes.lockResult = 3;  // a subnode walk would give nothing
  ProductEvents agent;
  ZVX_SetTableAgent(&agent);
  for (int e : {99, 123}) {
    zvx_zvxtprev_data_t r;
    ZVX_BLANK_ROW(&r, ZVX_ZVXTPREV_COLUMNS);
    put(r.originnode, "AGENT:vm:ZVXA");
    put(r.prev_qual1, "BRK1");
    r.prev_event = e;
    agent.rows.push_back(r);
  }
  // No subnode list restricts it.
  auto r = makeRequest<zvx_zvxtprev_agent>({"", {}, {}});
  r->TakeSample();
  std::vector<zvx_zvxtprev_data_t> rows = rowsOf<zvx_zvxtprev_data_t>(r.get());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].prev_event, 99);
  EXPECT_EQ(rows[1].prev_event, 123);
  EXPECT_EQ(field(rows[1].prev_qual1), "BRK1");
  // Shows that the subnode list was not even tried, which the rows alone would not prove.
  EXPECT_EQ(subnodes.locks, 0);
  auto only = makeRequest<zvx_zvxtprev_agent>({"", {}, {{"PREV_EVENT", INTF_OP_EQ, "123"}}});
  only->TakeSample();
  EXPECT_EQ(only->NumDataItems(), 1);
  // Ends the table's hold on the local agent, and sets up the last case: without an agent a
  // request is empty.
  ZVX_SetTableAgent(nullptr);
  auto none = makeRequest<zvx_zvxtprev_agent>({"", {}, {}});
  none->TakeSample();
  EXPECT_EQ(none->NumDataItems(), 0);
}

class OriginSink : public zvxfw::RowSink {
 public:
  // The rows arrive as one packed block, row i at i * rowSize. Reading the first 128 bytes as the
  // origin works because that column leads both row types.
  unsigned long rowsArrived(const char* rows, int count, unsigned long rowSize) override {
    for (int i = 0; i < count; ++i) origins.push_back(field(rows + i * rowSize, 128));
    return 0;
  }
  std::vector<std::string> origins;
};

// Ends the managers of the two event tables (the framework reset first).
void dropEventManagers() {
  // The exchange leaves null in the static before the manager is destroyed at the end of the
  // function. If there was no manager, nothing is deleted.
  std::unique_ptr<zvx_zvxtflev_manager> flow(zvx_zvxtflev_static_manager.exchange(nullptr));
  std::unique_ptr<zvx_zvxtprev_manager> product(zvx_zvxtprev_static_manager.exchange(nullptr));
}

// Pushes published before the tables are loaded do nothing until the loader
// made the managers, then reach every active request.
TEST(EventPushes, PublishedBeforeTheLoaderAndReachingTheTablesOnceLoaded) {
  TableEnv env;
  zvxfw::resetForTests();
  dropEventManagers();
  ZVX_PublishEventPushes();
  zvx_zvxtflev_data_t flow = flowRow(1);
  zvx_zvxtprev_data_t product;
  ZVX_BLANK_ROW(&product, ZVX_ZVXTPREV_COLUMNS);
  put(product.originnode, "AGENT");
  // Without a manager the push returns 0, the same as a delivered one, so the publisher need not
  // know whether the tables are loaded.
  EXPECT_EQ(ZVX_PushFlowEvent(&flow), 0u);
  ASSERT_NE(ZVX_ProductEventPush.load(), nullptr);
  EXPECT_EQ(ZVX_ProductEventPush.load()(&product, 1), 0u);

  ASSERT_EQ(zvx_zvxtflev_init(), 0u);
  ASSERT_EQ(zvx_zvxtprev_init(), 0u);
  RequestDetail flev, prev;
  flev.table = "ZVXTFLEV";
  prev.table = "ZVXTPREV";
  ContextInfo ctx;
  // Built only after the two init calls, since each request takes the manager pointer that its
  // table's init made.
  Probe<zvx_zvxtflev_agent> flowRequest(&flev, &ctx, zvx_zvxtflev_static_manager.load());
  Probe<zvx_zvxtprev_agent> productRequest(&prev, &ctx, zvx_zvxtprev_static_manager.load());
  OriginSink flowSink, productSink;
  flowRequest.SetSink(&flowSink);
  productRequest.SetSink(&productSink);
  zvx_zvxtflev_static_manager.load()->AddActiveRequest(&flowRequest);
  zvx_zvxtprev_static_manager.load()->AddActiveRequest(&productRequest);
  ZVX_PushFlowEvent(&flow);
  ZVX_ProductEventPush.load()(&product, 1);
  // One entry each: the pushes made before the loader ran were dropped, not held back and
  // delivered now.
  EXPECT_EQ(flowSink.origins, (std::vector<std::string>{"ring"}));
  EXPECT_EQ(productSink.origins, (std::vector<std::string>{"AGENT"}));
  // The requests are locals, so they must leave the managers' active lists before they go out of
  // scope.
  zvx_zvxtflev_static_manager.load()->RemoveActiveRequest(&flowRequest);
  zvx_zvxtprev_static_manager.load()->RemoveActiveRequest(&productRequest);

  // The push hooks are process-wide. They are cleared before the managers are destroyed, so that
  // no later push goes through them.
  ZVX_SetFlowEventPush(nullptr);
  ZVX_SetBrokerEventPush(nullptr);
  ZVX_ProductEventPush.store(nullptr);
  zvxfw::resetForTests();
  dropEventManagers();
}

}  // namespace
