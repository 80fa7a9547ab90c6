// The five statistics tables over the real sub-collector: the requester key
// from STAT_UID (and the value shown in every row), history requests sorted
// by the UTF-8 names, and the execution-group filter pushed down.
#include <zvxfw/bop1.h>

#include <algorithm>

#include "mflow_support.h"
#include "table_support.h"
#include "zvx_stat_tables.h"
#include "zvx_string.h"
#include "zvx_util.h"

namespace {

using namespace stattest;

// Both columns of a name as the setters write its first 257 characters.
std::string columns(const std::string& text) {
  const ZVX_String name(text.c_str());
  std::vector<char> narrow(3 * 258), utf8(3 * 258);
  name.narrowPrefix(narrow.data(), 257);
  name.utf8Prefix(utf8.data(), 257);
  char local[256], shown[256];
  ZVX_SetCharColumn(local, narrow.data(), 256);
  ZVX_SetUTF8CharColumn(shown, utf8.data(), 256);
  return std::string(local, 256) + "|" + std::string(shown, 256);
}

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
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto& r = rows[i];
    EXPECT_EQ(std::string(r.node_label, 256) + "|" + std::string(r.unode_labl, 256), columns(cases[i].label))
        << cases[i].label;
    EXPECT_EQ(std::string(r.sub_flow, 256) + "|" + std::string(r.usub_flow, 256), columns(cases[i].subFlow))
        << cases[i].subFlow;
  }
}

// A row buffer used again shows every name as the column setters write it,
// whatever the row before it showed (longer and shorter names, empty ones,
// names cut at 256 and names not ASCII, rows a sub-flow filter skips between
// them), and every row is byte for byte the one a buffer that held the
// previous row elsewhere gets.
TEST_F(Tables, AReusedFlowNodeRowIsWhatAFreshBufferGets) {
  const std::string l300(300, 'L'), l257(257, 'K'), l256(256, 'M'), l255(255, 'N'), g300(300, 'g');
  struct Node {
    std::string group, flow, label, subFlow;
  } tree[] = {
      {"names", "F1", l300, "S1"},
      {"names", "F1", "a", ""},
      {"names", "F1", "", "S1"},
      {"names", "F1", l255, l300},
      {"names", "F1", "\xC3\xA9tape", "S1"},
      {"names", "F1", "mid", "sous-\xC3\xA9tape"},
      {"names", "F1", l256, "S1"},
      {"names", "F1", l257, "S1"},
      {"names", "F1", "b", "S1"},
      {"names", "F1", "a long label \xE9", "abcde\xE9"},
      {"names", "F1", "eight ch", "ab\xE9"},
      {"names", "F1", "abcdefg", "S1"},
      {"names", "F1", "abc\xE9", "a longer sub-flow name"},
      {"names", "a flow of a longer name", "IN", ""},
      {"names", "a flow of a longer name", "OUT", "S1"},
      {g300, "\xE2\x82\xAC", "IN", "S1"},
      {g300, "F", "\xE2\x82\xAC", l256},
      {"g", "F", "x", "S1"},
  };
  for (size_t i = 0; i < std::size(tree); ++i) {
    const Node& n = tree[i];
    at(static_cast<int64_t>(10 + i / 2 % 3));  // rows of the same and of other collection times
    writer->count(writer->node(n.group.c_str(), n.flow.c_str(), n.label.c_str(), 1, n.subFlow.c_str()),
                  {{1, 2, 10}});
  }
  writer->write();
  at(20);
  ASSERT_EQ(cycle(), 0);

  using Row = zvx_zvxtstfn_data_t;
  auto pair = [](const char* local, const char* utf8) { return std::string(local, 256) + "|" + std::string(utf8, 256); };
  const std::string fixtureGroups[] = {"beta", "Alpha", "gamma"};
  // What the UTF-8 column of a name shows, the trailing blanks trimmed (what a filter compares).
  auto shownUtf8 = [&](const std::string& text) {
    std::string c = columns(text).substr(257);
    return c.substr(0, c.find_last_not_of(' ') + 1);
  };
  const std::string utf8Sub = shownUtf8("sous-\xC3\xA9tape");
  for (const char* filter : {static_cast<const char*>(nullptr), "S1", utf8Sub.c_str(), l256.c_str(), "none"}) {
    SCOPED_TRACE(filter ? std::string(filter).substr(0, 20) : "no filter");
    auto next = [&](Row* r, statDataHandle* h) {
      return collector->getFlowNodeStats(r, h, 0, nullptr, nullptr, nullptr, filter);
    };
    const std::vector<Row> reused = pass<Row>(next);
    // Two buffers in turn, each given the row before: no column is where the
    // provider last wrote it.
    std::vector<Row> fresh;
    {
      statDataHandle h;
      Row buffers[2];
      std::memset(buffers, 0xA5, sizeof buffers);
      for (int k = 0; next(&buffers[k], &h) && fresh.size() < 1000; k ^= 1) {
        fresh.push_back(buffers[k]);
        buffers[k ^ 1] = buffers[k];
      }
    }
    ASSERT_EQ(reused.size(), fresh.size());
    for (size_t i = 0; i < reused.size(); ++i)
      EXPECT_EQ(std::memcmp(&reused[i], &fresh[i], sizeof(Row)), 0) << "row " << i;

    std::vector<const Node*> want;
    for (const Node& n : tree)
      if (!filter || shownUtf8(n.subFlow) == filter) want.push_back(&n);
    std::vector<const Row*> got;
    for (const Row& r : reused)
      if (std::find(std::begin(fixtureGroups), std::end(fixtureGroups), col(r.uexec_grop)) == std::end(fixtureGroups))
        got.push_back(&r);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      const Row& r = *got[i];
      const Node& n = *want[i];
      EXPECT_EQ(pair(r.exec_group, r.uexec_grop), columns(n.group)) << i;
      EXPECT_EQ(pair(r.msg_flow, r.umsg_flow), columns(n.flow)) << i;
      EXPECT_EQ(pair(r.sub_flow, r.usub_flow), columns(n.subFlow)) << i;
      EXPECT_EQ(pair(r.node_label, r.unode_labl), columns(n.label)) << i;
    }
  }
}

}  // namespace
