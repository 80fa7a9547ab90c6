// The table loader and the tables as the framework reaches them: registration
// in loader order, and samples of the agent's own subnodes.
#include <zvxfw/runtime.h>

#include "table_support.h"
#include "zvx_accounting_tables.h"
#include "zvx_agent.h"
#include "zvx_event_tables.h"
#include "zvx_exception.h"
#include "zvx_new.h"
#include "zvx_stat_tables.h"
#include "zvx_pubsub_tables.h"
#include "zvx_table_list.h"
#include "zvx_tables.h"

namespace {

using namespace tabtest;

// Forgets the registrations and frees the managers the loader made.
void forgetTables() {
  // The registrations hold pointers to the managers, so they go first and the managers are deleted
  // after.
  zvxfw::resetForTests();
// Expanded once per table of the list. The exchange empties the slot and hands over its old
// pointer; for a table that was not loaded this is null, and deleting null does nothing.
#define ZVX_FORGET_TABLE(code) delete zvx_##code##_static_manager.exchange(nullptr);
  ZVX_TABLE_LIST(ZVX_FORGET_TABLE)
#undef ZVX_FORGET_TABLE
}

TEST(TableLoader, RegistersTheBuiltTablesInLoaderOrder) {
  TableEnv env;
  // Registrations live as long as the process, so each test here starts by clearing what an
  // earlier one may have left.
  forgetTables();
  ZVX_LoadTables();
  auto reg = zvxfw::registration();
  std::vector<std::string> names;
  for (const auto& t : reg.tables) {
    names.push_back(t.table);
    EXPECT_EQ(t.application, "ZVX");
    // What the console's table list shows beside the table.
    EXPECT_GE(t.description.size(), 20u) << t.table;
  }
  // The full expected list in registration order; adding, dropping or moving a table in the loader
  // has to be matched here.
  const std::vector<std::string> order = {"ZVXTBRKR", "ZVXTBREV", "ZVXTFLEV", "ZVXTPREV", "ZVXTSTBR", "ZVXTSTEG",
                                          "ZVXTSTMF", "ZVXTSTFN", "ZVXTDFEG", "ZVXTDFMF", "ZVXTDFFN", "ZVXTDSEN",
                                          "ZVXTDSES", "ZVXTDSER", "ZVXTDSEA", "ZVXTCOMP", "ZVXTDFNA", "ZVXTSTSF",
                                          "ZVXTASMF", "ZVXTASTH", "ZVXTASND", "ZVXTASTR", "ZVXTPSST", "ZVXTPSMS",
                                          "ZVXTPSMG", "ZVXTPSMT", "ZVXTBTOP", "ZVXTMTOP"};
  EXPECT_EQ(names, order);
  ASSERT_EQ(reg.tables.size(), order.size());
  // Returns null for a table that is not registered. The checks below compare pointers: the
  // framework must hold the very object that the table's static slot holds.
  auto managerOf = [&](const char* table) -> const TableManager* {
    for (const auto& t : reg.tables)
      if (t.table == table) return t.manager;
    return nullptr;
  };
  EXPECT_EQ(managerOf("ZVXTBRKR"), zvx_zvxtbrkr_static_manager.load());
  EXPECT_EQ(managerOf("ZVXTBREV"), zvx_zvxtbrev_static_manager.load());
  EXPECT_EQ(managerOf("ZVXTFLEV"), zvx_zvxtflev_static_manager.load());
  EXPECT_EQ(managerOf("ZVXTPREV"), zvx_zvxtprev_static_manager.load());
  EXPECT_EQ(managerOf("ZVXTDSEN"), zvx_zvxtdsen_static_manager.load());
  EXPECT_EQ(managerOf("ZVXTDSEA"), zvx_zvxtdsea_static_manager.load());
  EXPECT_EQ(managerOf("ZVXTDFNA"), zvx_zvxtdfna_static_manager.load());
  EXPECT_EQ(managerOf("ZVXTASMF"), zvx_zvxtasmf_static_manager.load());
  EXPECT_EQ(managerOf("ZVXTPSST"), zvx_zvxtpsst_static_manager.load());
  EXPECT_EQ(managerOf("ZVXTMTOP"), zvx_zvxtmtop_static_manager.load());
  EXPECT_EQ(managerOf("ZVXTSTFN"), zvx_zvxtstfn_static_manager.load());
  EXPECT_EQ(managerOf("ZVXTSTSF"), zvx_zvxtstsf_static_manager.load());
  // The init function returns the registration's code.
  auto* registered = zvx_zvxtdfmf_static_manager.load();
  // A second init of a registered table is reported as a duplicate and leaves another manager in
  // the slot. That is why the first pointer was saved: it is deleted by hand, and forgetTables
  // frees what the slot holds.
  EXPECT_EQ(ZVXFW_RC_DUPLICATE, zvx_zvxtdfmf_init());
  delete registered;
  forgetTables();
}

TEST(TableLoader, AManagerThatCannotBeMadeRegistersNothing) {
  TableEnv env;
  pExcHndlr = ZVX_Exception_Handler::getHandler();
  forgetTables();
  // Makes the first allocation from here on fail, which is the one for the manager. It is switched
  // off right after the init, before any check runs.
  ZVX_Alloc::failNth(1);
  unsigned long rc = zvx_zvxtdfeg_init();
  ZVX_Alloc::failNth(0);
  EXPECT_EQ(0x21060002u, rc);
  EXPECT_TRUE(zvxfw::registration().tables.empty());
  EXPECT_NE(11, pExcHndlr->getExcType()) << "the allocation failure is not left on the thread";
  // The failed attempt leaves nothing behind that blocks a later one: the same init now succeeds
  // and is not seen as a duplicate.
  EXPECT_EQ(0u, zvx_zvxtdfeg_init());
  forgetTables();
}

TEST(TableLoader, SamplesTheAgentsSubnodesThroughTheFramework) {
  TableEnv env;
  forgetTables();
  ZVX_LoadTables();
  ZVXAgent agent;
  // The tables find the subnodes through this global, so it is set before the first sample.
  pZVXAgent = &agent;
  auto* b1 = new FakeBroker("BRK1");
  auto* b2 = new FakeBroker("BRK2");
  agent.addSubnode("BRK1", b1);
  agent.addSubnode("BRK2", b2);
  ContextInfo ctx;
  ctx.user = "tester";

  // Takes one sample through the framework as a client would. A failure is recorded with its error
  // text and the result is still returned, so callers see whatever rows it holds.
  auto sample = [&](const std::string& table, std::vector<zvxfw::Condition> conds,
                    std::vector<std::string> nodes = {}) {
    RequestDetail d;
    d.table = table;
    d.conditions = std::move(conds);
    d.subnodes = std::move(nodes);
    zvxfw::SampleResult out;
    std::string err;
    EXPECT_EQ(0, zvxfw::sampleTable(d, ctx, &out, &err)) << err;
    return out;
  };
  auto brkr = sample("ZVXTBRKR", {});
  // Fatal on a mismatch, because the checks below index both rows.
  ASSERT_EQ(brkr.rows.size(), 2u);
  EXPECT_EQ(brkr.columns.size(), 37u);
  // The agent's list is newest first.
  EXPECT_EQ(zvxfw::columnText(brkr.columns[1], brkr.rows[0].data(), brkr.rowSize), "BRK2");
  // BRK1 was added first and so comes second. All 128 bytes of the origin node are compared,
  // padding included.
  EXPECT_EQ(brkr.rows[1].substr(0, 128), std::string(b1->getSubnode()->getOriginnode(), 128));
  EXPECT_EQ(sample("ZVXTBRKR", {{"BROKER", INTF_OP_EQ, "BRK1"}}).rows.size(), 1u);
  // Naming a node in the request limits the sample to that subnode, with no condition needed.
  EXPECT_EQ(sample("ZVXTBRKR", {}, {b1->getSubnode()->getNodeChars()}).rows.size(), 1u);
  EXPECT_EQ(sample("ZVXTDFMF", {{"UEXEC_GROP", INTF_OP_EQ, "EG2"}}).rows.size(), 2u);
  // The condition on UEXEC_GROP reached the broker as its filter, once, so the selection is not
  // left to the framework alone.
  EXPECT_EQ(b1->filters, (std::vector<std::string>{"EG2"}));
  // This table gives rows when execution group, flow and node are all named; without conditions,
  // as checked next, it gives none.
  EXPECT_EQ(sample("ZVXTDFNA", {{"EXEC_GROUP", INTF_OP_EQ, "EG1"},
                                {"MSG_FLOW", INTF_OP_EQ, "F1"},
                                {"NODE_LABEL", INTF_OP_EQ, "N1"}})
                .rows.size(),
            4u);
  EXPECT_TRUE(sample("ZVXTDFNA", {}).rows.empty());

  // The brokers belong to the test: they are taken off the agent's list before they are deleted.
  agent.removeSubnode(b1);
  agent.removeSubnode(b2);
  // The global points to a local agent, so it is cleared before that agent goes out of scope.
  pZVXAgent = nullptr;
  delete b1;
  delete b2;
  forgetTables();
}

}  // namespace
