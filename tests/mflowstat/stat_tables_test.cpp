// The five statistics tables over the real sub-collector: the requester key
// from STAT_UID (and the value shown in every row), history requests sorted
// by the UTF-8 names, and the execution-group filter pushed down.
#include <zvxfw/bop1.h>

#include "mflow_support.h"
#include "table_support.h"
#include "zvx_stat_tables.h"
#include "zvx_string.h"
#include "zvx_util.h"

namespace {

using namespace stattest;

class Tables : public StatFixture {
 protected:
  void SetUp() override {
    StatFixture::SetUp();
    if (HasFatalFailure()) return;
    for (const char* g : {"beta", "Alpha", "gamma"})
      for (const char* f : {"f2", "F1"}) writer->count(writer->node(g, f, "IN", 1), {});
    writer->write();
    at(0);
    ASSERT_EQ(cycle(), 0);
    subnodes.add("BRK1", collector.get());
  }
  // STAT_UID as the runtime sets it: the requester scrambled.
  static zvxfw::Condition requester(const std::string& user) {
    std::string key = user;
    BOP1_Scramble(key.data(), static_cast<int>(key.size()));
    return {"STAT_UID", INTF_OP_EQ, key};
  }
  template <class Agent>
  std::vector<typename Agent::Row> sample(tabtest::Request q, int interval = 0) {
    RequestDetail d;
    d.application = "ZVX";
    d.table = Agent::Traits::kTable;
    d.situation = q.situation;
    d.conditions = q.conditions;
    d.subnodes = {subnodes.nodes.front()->getNodeChars()};
    d.interval = interval;
    if (q.situation.rfind("DIVUVERO_", 0) == 0) d.sampleType = ZVXFW_SAMPLE_HISTORY;
    ContextInfo c;
    c.user = "tester";
    Agent request(&d, &c, nullptr);
    request.TakeSample();
    return tabtest::rowsOf<typename Agent::Row>(&request);
  }
  template <class Row>
  static std::vector<std::string> names(const std::vector<Row>& rows) {
    std::vector<std::string> out;
    for (const Row& r : rows) {
      std::string n = col(r.uexec_grop);
      if constexpr (requires { r.umsg_flow; }) n += "/" + col(r.umsg_flow);
      out.push_back(n);
    }
    return out;
  }

  tabtest::FakeSubnodes subnodes;
};

TEST_F(Tables, TheRequesterKeyComesFromStatUidAndEveryRowShowsTheValueAsGiven) {
  char alice[] = "alice";
  ASSERT_EQ(stats->createUserStatistics(alice, 0), 0);
  const zvxfw::Condition key = requester("alice");
  auto rows = sample<zvx_zvxtstbr_agent>({"", {}, {key}});
  ASSERT_EQ(rows.size(), 1u);
  std::string shown(rows[0].stat_uid, sizeof rows[0].stat_uid);
  EXPECT_EQ(shown, key.value + std::string(20 - key.value.size(), ' ')) << "scrambled, blank-filled";
  EXPECT_TRUE(sample<zvx_zvxtstmf_agent>({"", {}, {requester("bob")}}).empty()) << "no per-user statistics";
  EXPECT_EQ(sample<zvx_zvxtstfn_agent>({"", {}, {requester("alice")}}).size(), 6u);
  // Without STAT_UID: the broker's own statistics and 20 blanks.
  rows = sample<zvx_zvxtstbr_agent>({"", {}, {}});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(std::string(rows[0].stat_uid, 20), std::string(20, ' '));
  // A value of blanks only is no key: the broker's own statistics again.
  EXPECT_EQ(sample<zvx_zvxtstbr_agent>({"", {}, {{"STAT_UID", INTF_OP_EQ, "    "}}}).size(), 1u);
}

TEST_F(Tables, HistoryRowsComeSortedAndOtherRowsInTheProvidersOrder) {
  const std::vector<std::string> provider = {"beta/f2", "beta/F1", "Alpha/f2", "Alpha/F1", "gamma/f2", "gamma/F1"};
  EXPECT_EQ(names(sample<zvx_zvxtstmf_agent>({"", {}, {}})), provider);
  EXPECT_EQ(collector->isStatsHistoryOn(), 0);
  // A history interval no longer than the cycle: the pair is the previous and
  // current snapshots, set by the sample itself.
  auto rows = sample<zvx_zvxtstmf_agent>({"DIVUVERO_ZVXTSTMF", {}, {}}, 60);
  EXPECT_EQ(collector->isStatsHistoryOn(), 1) << "switched on by the history request";
  EXPECT_EQ(names(rows), (std::vector<std::string>{"Alpha/F1", "Alpha/f2", "beta/F1", "beta/f2", "gamma/F1",
                                                   "gamma/f2"}));
  EXPECT_EQ(names(sample<zvx_zvxtsteg_agent>({"DIVUVERO_ZVXTSTEG", {}, {}}, 60)),
            (std::vector<std::string>{"Alpha", "beta", "gamma"}));
  EXPECT_EQ(sample<zvx_zvxtstfn_agent>({"DIVUVERO_ZVXTSTFN", {}, {}}, 60).size(), 6u) << "every node";
}

TEST_F(Tables, TheExecutionGroupFilterIsPushedDown) {
  EXPECT_EQ(names(sample<zvx_zvxtstmf_agent>({"", {}, {{"EXEC_GROUP", INTF_OP_EQ, "beta"}}})),
            (std::vector<std::string>{"beta/f2", "beta/F1"}));
  // Another operator is not pushed down: the framework's evaluation selects.
  EXPECT_EQ(sample<zvx_zvxtstmf_agent>({"", {}, {{"EXEC_GROUP", INTF_OP_NE, "beta"}}}).size(), 4u);
  EXPECT_EQ(names(sample<zvx_zvxtstfn_agent>(
                {"", {}, {{"UEXEC_GROP", INTF_OP_EQ, "gamma"}, {"MSG_FLOW", INTF_OP_EQ, "F1"}}})),
            (std::vector<std::string>{"gamma/F1"}));
}

// A pushed-down label compares what the row shows (a label past 256 bytes
// shows its first 256), as the framework's own evaluation does.
TEST_F(Tables, APushedDownLabelComparesWhatTheRowShows) {
  const std::string label(300, 'G'), shown(256, 'G');
  writer->count(writer->node(label.c_str(), "F1", "IN", 1), {});
  writer->write();
  ASSERT_EQ(cycle(), 0);
  struct Case {
    const char* what;
    std::vector<zvxfw::Condition> conditions;
    size_t rows;
  } cases[] = {
      {"pushed down", {{"EXEC_GROUP", INTF_OP_EQ, shown}}, 1},
      {"the UTF-8 twin pushed down", {{"UEXEC_GROP", INTF_OP_EQ, shown}}, 1},
      {"two conditions, not pushed down", {{"EXEC_GROUP", INTF_OP_EQ, shown}, {"EXEC_GROUP", INTF_OP_EQ, shown}}, 1},
      {"one byte short", {{"EXEC_GROUP", INTF_OP_EQ, std::string(255, 'G')}}, 0},
  };
  for (const Case& c : cases) {
    auto rows = sample<zvx_zvxtstmf_agent>({"", {}, c.conditions});
    ASSERT_EQ(rows.size(), c.rows) << c.what;
    if (c.rows) {
      EXPECT_EQ(col(rows[0].uexec_grop), shown) << c.what;
    }
    EXPECT_EQ(sample<zvx_zvxtsteg_agent>({"", {}, c.conditions}).size(), c.rows) << c.what;
  }
}

// A node's label and sub-flow name fill their local and UTF-8 columns as the
// column setters write the name's text: ASCII names, names cut at 256
// characters and names with other characters alike.
TEST_F(Tables, FlowNodeNamesFillTheirColumnsAsTheColumnSettersWriteThem) {
  const std::string longName(300, 'n');
  struct Case {
    const char* label;
    const char* subFlow;
  } cases[] = {
      {"In", ""},
      {longName.c_str(), "SUB"},
      {"\xC3\xA9tape", "sous-\xC3\xA9tape"},
      {"Out \xE2\x82\xAC", longName.c_str()},
  };
  for (const Case& c : cases) writer->count(writer->node("names", "F1", c.label, 1, c.subFlow), {{1, 2, 10}});
  writer->write();
  ASSERT_EQ(cycle(), 0);
  std::vector<zvx_zvxtstfn_agent::Row> rows;
  for (const auto& r : sample<zvx_zvxtstfn_agent>({"", {}, {}}))
    if (col(r.uexec_grop) == "names") rows.push_back(r);
  ASSERT_EQ(rows.size(), std::size(cases));
  // Both columns of a name as the setters write its first 257 characters.
  auto columns = [](const char* text) {
    const ZVX_String name(text);
    std::vector<char> narrow(3 * 258), utf8(3 * 258);
    name.narrowPrefix(narrow.data(), 257);
    name.utf8Prefix(utf8.data(), 257);
    char local[256], shown[256];
    ZVX_SetCharColumn(local, narrow.data(), 256);
    ZVX_SetUTF8CharColumn(shown, utf8.data(), 256);
    return std::string(local, 256) + "|" + std::string(shown, 256);
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto& r = rows[i];
    EXPECT_EQ(std::string(r.node_label, 256) + "|" + std::string(r.unode_labl, 256), columns(cases[i].label))
        << cases[i].label;
    EXPECT_EQ(std::string(r.sub_flow, 256) + "|" + std::string(r.usub_flow, 256), columns(cases[i].subFlow))
        << cases[i].subFlow;
  }
}

}  // namespace
