// The four publish/subscribe statistics tables over a real broker collector:
// push-down of QUERYTYPE and the name filters, the rows of a sample, and the
// history recording of history requests.
#include "pubsub_support.h"
#include "table_support.h"
#include "zvx_msgids.h"
#include "zvx_pubsub_tables.h"

namespace {

using namespace pstest;

// Couples the publish/subscribe fixture with a subnode named B1 that points at the fixture's
// collector, so publications delivered through publish() are what the table requests read. A test
// builds a request, which parses its conditions at once, then calls TakeSample and compares the
// rows or the state in pss. Requests are locals of the test bodies, so they end before TearDown
// deletes the collector the subnode refers to.
class PubSubTablesTest : public PubSubFixture {
 protected:
  void SetUp() override {
    // The base set-up has to come first, because it creates the collector whose raw pointer the
    // subnode receives.
    PubSubFixture::SetUp();
    subnode = subnodes.add("B1", bc.get());
  }

  // Builds a probe for whichever table Agent's traits name. The constructor already derives query
  // type, filters and history state from the detail, so tests can check them without taking a
  // sample. The interval matters to history requests, where 900 comes back as historyInterval.
  template <class Agent>
  std::unique_ptr<tabtest::Probe<Agent>> request(const std::string& situation,
                                                 std::vector<zvxfw::Condition> conditions = {},
                                                 int interval = 60) {
    RequestDetail d;
    d.application = "ZVX";
    d.table = Agent::Traits::kTable;
    d.situation = situation;
    d.interval = interval;
    d.subnodes = {subnode->getNodeChars()};
    d.conditions = std::move(conditions);
    ContextInfo c;
    c.user = "tester";
    return std::make_unique<tabtest::Probe<Agent>>(&d, &c, nullptr);
  }
  // Just the client element carries an attribute; its msgsSent comes back as cmsent in the
  // statistics rows.
  void stats(const std::string& label, const std::string& stamp, int msgs) {
    publish(topicOf(label, "Statistics"), statsBody(label, stamp, {}, {{"msgsSent", std::to_string(msgs)}}, {}));
  }

  tabtest::FakeSubnodes subnodes;
  ZVX_Subnode* subnode = nullptr;
};

// A value is pushed down from a single equality condition on its column. A repeated column drops
// the filter, and one name with another operator drops the other names too: EXEC_GROUP = EG1
// beside MC_TOPIC <> a leaves all three filters empty.
TEST_F(PubSubTablesTest, QueryTypeAndNameFiltersArePushedDownByTheRules) {
  const std::string longTopic(300, 't');
  struct Case {
    const char* name;
    std::vector<zvxfw::Condition> conditions;
    int queryType;
    std::string execGroup, mcGroup, mcTopic;
  } cases[] = {
      {"none", {}, 0, "", "", ""},
      {"query type 1", {{"QUERYTYPE", INTF_OP_EQ, "1"}}, 1, "", "", ""},
      {"query type by another operator", {{"QUERYTYPE", INTF_OP_GT, "0"}}, 0, "", "", ""},
      {"two query types", {{"QUERYTYPE", INTF_OP_EQ, "1"}, {"QUERYTYPE", INTF_OP_EQ, "1"}}, 0, "", "", ""},
      {"all three names", {{"EXEC_GROUP", INTF_OP_EQ, "EG1"}, {"MC_GROUP", INTF_OP_EQ, "239.0.0.1"},
                           {"MC_TOPIC", INTF_OP_EQ, "a/b"}}, 0, "EG1", "239.0.0.1", "a/b"},
      {"one name by another operator", {{"EXEC_GROUP", INTF_OP_EQ, "EG1"}, {"MC_TOPIC", INTF_OP_NE, "a"}}, 0, "", "",
       ""},
      {"a name twice", {{"MC_GROUP", INTF_OP_EQ, "x"}, {"MC_GROUP", INTF_OP_EQ, "x"}}, 0, "", "", ""},
      // The topic filter is as wide as its column.
      {"a topic past 256 bytes", {{"MC_TOPIC", INTF_OP_EQ, longTopic}}, 0, "", "", longTopic},
  };
  for (const Case& c : cases) {
    auto r = request<zvx_zvxtpsmt_agent>("SIT1", c.conditions);
    EXPECT_EQ(r->queryType, c.queryType) << c.name;
    EXPECT_EQ(std::string(r->execGroupFilter), c.execGroup) << c.name;
    EXPECT_EQ(std::string(r->mcGroupFilter), c.mcGroup) << c.name;
    EXPECT_EQ(std::string(r->mcTopicFilter), c.mcTopic) << c.name;
    // A named situation is not an on-demand request; the empty situation name below is one.
    EXPECT_EQ(r->onDemandRequest, 0);
  }
  // The statistics table pushes the execution group only.
  auto st = request<zvx_zvxtpsst_agent>("", {{"EXEC_GROUP", INTF_OP_EQ, "EG1"}, {"MC_GROUP", INTF_OP_EQ, "x"}});
  EXPECT_EQ(std::string(st->execGroupFilter), "EG1");
  EXPECT_EQ(std::string(st->mcGroupFilter), "");
  EXPECT_EQ(st->onDemandRequest, 1);
}

// EG1 holds two samples and EG2 one, so type 0 gives the newest of each group, 2 rows, and type 1
// gives all 3.
TEST_F(PubSubTablesTest, SampleRowsFollowTheQueryType) {
  stats("EG1", "2026-12-27 10:00:00", 1);
  stats("EG1", "2026-12-27 10:00:02", 2);
  stats("EG2", "2026-12-27 10:00:00", 7);

  auto newest = request<zvx_zvxtpsst_agent>("SIT1");
  newest->TakeSample();
  auto rows = tabtest::rowsOf<zvx_zvxtpsst_data_t>(newest.get());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(std::string(rows[0].originnode, 128), std::string(subnode->getOriginnode(), 128));
  EXPECT_EQ(rows[0].querytype, 0);
  EXPECT_EQ(text(rows[0].exec_group), "EG1");
  EXPECT_EQ(rows[0].cmsent, 2);
  // The count rose from 1 to 2 over the 2 seconds between the stamps, which is 0.5 a second; 50 is
  // that in hundredths.
  EXPECT_EQ(rows[0].cmsentr, 50);
  EXPECT_EQ(text(rows[1].exec_group), "EG2");

  auto all = request<zvx_zvxtpsst_agent>("SIT1", {{"QUERYTYPE", INTF_OP_EQ, "1"}});
  all->TakeSample();
  rows = tabtest::rowsOf<zvx_zvxtpsst_data_t>(all.get());
  ASSERT_EQ(rows.size(), 3u);
  for (const auto& r : rows) EXPECT_EQ(r.querytype, 1);

  // Kind 2 outside history: the newest samples, rows showing 2, nothing marked.
  auto two = request<zvx_zvxtpsst_agent>("SIT1", {{"QUERYTYPE", INTF_OP_EQ, "2"}});
  two->TakeSample();
  rows = tabtest::rowsOf<zvx_zvxtpsst_data_t>(two.get());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].querytype, 2);
  EXPECT_EQ(pss->holder(0)->sample(0, 0)->isHistoryDone(), 0);

  auto eg2 = request<zvx_zvxtpsst_agent>("", {{"EXEC_GROUP", INTF_OP_EQ, "EG2"}});
  eg2->TakeSample();
  rows = tabtest::rowsOf<zvx_zvxtpsst_data_t>(eg2.get());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].cmsent, 7);
  // An on-demand report holds what it returned.
  EXPECT_NE(pss->holder(1)->sample(0, 0)->getLastQueryTime(), 0u);
  // EG1 stays untouched: the on-demand report filtered it out, and the earlier requests that
  // returned its rows ran under a situation name.
  EXPECT_EQ(pss->holder(0)->sample(0, 0)->getLastQueryTime(), 0u);
}

// Situation names such as DIVUVERO_H1 make a request a history request. Each one raises the
// recording count of its own table's list when constructed and lowers it when destroyed, and the
// samples it has been given are remembered per request.
TEST_F(PubSubTablesTest, HistoryRequestsCountOnceAndDeliverEachSampleOnce) {
  publish(topicOf("EG1", "Multicast/Summary"),
          multicastBody("EG1", "2026-12-27 10:00:00", "<Topic msgsSent='1'/>"));
  publish(topicOf("EG1", "Multicast/Summary"),
          multicastBody("EG1", "2026-12-27 10:00:01", "<Topic msgsSent='2'/>"));
  {
    // A history request takes query type 2 whatever its QUERYTYPE filter says.
    auto h = request<zvx_zvxtpsms_agent>("DIVUVERO_H1", {{"QUERYTYPE", INTF_OP_GE, "0"}}, 900);
    EXPECT_EQ(h->historyRequest, 1);
    EXPECT_EQ(h->historyInterval, 900);
    EXPECT_EQ(h->queryType, 2);
    // Already counted here, before the first TakeSample.
    EXPECT_EQ(pss->recordingCount(1), 1);
    EXPECT_EQ(bc->isPubSubStatHistoryOn(), 1);
    auto other = request<zvx_zvxtpsst_agent>("DIVUVERO_H2");
    EXPECT_EQ(pss->recordingCount(0), 1);
    EXPECT_EQ(pss->recordingCount(1), 1);

    h->TakeSample();
    auto rows = tabtest::rowsOf<zvx_zvxtpsms_data_t>(h.get());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].msent, 1);  // oldest first
    EXPECT_EQ(rows[0].querytype, 2);
    EXPECT_EQ(pss->recordingCount(1), 1);  // the first sample counts no second time
    // Clears the rows of the previous sample, so that NumDataItems below shows what the next
    // sample alone adds.
    h->ClearCount();
    h->TakeSample();
    EXPECT_EQ(h->NumDataItems(), 0);
    publish(topicOf("EG1", "Multicast/Summary"),
            multicastBody("EG1", "2026-12-27 10:00:02", "<Topic msgsSent='3'/>"));
    h->TakeSample();
    rows = tabtest::rowsOf<zvx_zvxtpsms_data_t>(h.get());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].msent, 3);
    // Another history request of the table gets every sample too, once.
    auto h2 = request<zvx_zvxtpsms_agent>("DIVUVERO_H3", {}, 300);
    EXPECT_EQ(pss->recordingCount(1), 2);
    h2->TakeSample();
    // All 3 samples arrive although h has already taken them, so delivery to one request does not
    // use a sample up for another.
    EXPECT_EQ(h2->NumDataItems(), 3);
    h2->ClearCount();
    h2->TakeSample();
    EXPECT_EQ(h2->NumDataItems(), 0);
  }
  // Both ended: each list's count back at 0, the switch-off pending.
  EXPECT_EQ(pss->recordingCount(0), 0);
  EXPECT_EQ(pss->recordingCount(1), 0);
  EXPECT_NE(pss->getTurnOffWaitTime(1), 0u);
  EXPECT_EQ(bc->isPubSubStatHistoryOn(), 1);
  // One second past the longest interval used, 900. The wall clock is held, so the offset alone
  // moves it, and the switch-off happens in processCycle, not when the counts reach 0.
  ZVX_Time::setWallOffset(901);
  pss->processCycle();
  EXPECT_EQ(bc->isPubSubStatHistoryOn(), 0);
}

// Starting and ending one history request gives two messages for the subnode that has a null
// collector, while B1's count still returns to 0.
TEST_F(PubSubTablesTest, SubnodesWithoutABrokerCollectorAreReported) {
  subnodes.add("NOCOLL", nullptr);
  { auto h = request<zvx_zvxtpsmg_agent>("DIVUVERO_H"); }
  // Keeps the log order, so the comparison below checks the sequence of the two keys as well as
  // their number.
  auto keys = [&] {
    std::vector<std::string> out;
    for (const auto& m : capture.messages())
      if (m.index == ZVXA062E) out.push_back(m.key);
    return out;
  };
  EXPECT_EQ(keys(), (std::vector<std::string>{"zvx24agt.005", "zvx24agt.007"}));
  EXPECT_EQ(pss->recordingCount(2), 0);
  capture.clear();
  auto r = request<zvx_zvxtpsmg_agent>("SIT");
  r->TakeSample();
  EXPECT_TRUE(keys().empty());  // not on the request's subnode list
}

}  // namespace
