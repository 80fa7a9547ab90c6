// Publish/subscribe statistics from the simulated broker through a running
// agent: the four tables with their rates worked out by hand, the query
// types, history collection delivering each sample once, the broker's own
// interval, and hostile publications that leave the agent running.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zvx_e2e.h"

using zvxtest::Row;

namespace {

const char kUuid[] = "4d5e6f70-8192-a3b4-c5d6-e7f8091a2b3c";
const char kBroker[] =
    "broker BRKPS 4d5e6f70-8192-a3b4-c5d6-e7f8091a2b3c\n"
    "group default e3000000-0000-4000-8000-000000000001\n"
    "  flow Orders f3000000-0000-4000-8000-000000000001\n"
    "    node ComYrdJXInputNode c3000000-0000-4000-8000-000000000001 IN queueName=ORDERS.IN\n";

class PubSubStatsE2ETest : public zvxtest::AgentE2ETest {
 protected:
  void SetUp() override {
    zvxtest::AgentE2ETest::SetUp();
    ASSERT_TRUE(startOneBroker("QMPS", kBroker, "BRKPS", kUuid,
                               "<ZvxAgent agentId=\"PS\" defaultStatisticInterval=\"60\" "
                               "defaultRetainRecentPubSubSamples=\"5\">\n"
                               "  <ConnectQueueManager name=\"QMPS\"/>\n</ZvxAgent>\n"));
    ASSERT_TRUE(zvxtest::eventually([&] { return brokerCount(0, "registrations") >= 1; }, 30000)) << messages();
  }
  // The agent ends cleanly on SIGTERM, with nothing from the sanitizers.
  void TearDown() override {
    zvxtest::AgentE2ETest::TearDown();
    if (!agent) return;
    std::string out = zvxtest::readFile(dir.file("agent.out"));
    EXPECT_EQ(out.find("Sanitizer"), std::string::npos) << out;
    EXPECT_EQ(out.find("runtime error"), std::string::npos) << out;
  }
  // A round of the broker's four publications per group, stamped.
  void round(const std::string& stamp) {
    ASSERT_EQ(brokerControl(0, "pubsub-stats now " + stamp).rfind("ok published 4", 0), 0u);
  }
  size_t rowsOf(const std::string& table, const std::vector<std::string>& options = {}) {
    return sample(table, options).size();
  }
};

TEST_F(PubSubStatsE2ETest, PublicationsFillTheFourTablesWithTheirRates) {
  round("2026-12-27 10:00:00.000");
  round("2026-12-27 10:00:05.500");  // the milliseconds are cut: 5000 ms
  ASSERT_TRUE(zvxtest::eventually([&] { return rowsOf("ZVXTPSMT", {"--where", "QUERYTYPE = 1"}) == 6; }, 30000))
      << messages();

  std::vector<Row> st = sample("ZVXTPSST");
  ASSERT_EQ(st.size(), 1u);
  const Row& r = st[0];
  EXPECT_EQ(r.at("ORIGINNODE"), "BRKPS:PS:ZVXB");
  EXPECT_EQ(r.at("BROKER"), "BRKPS");
  EXPECT_EQ(r.at("EXEC_GROUP"), "default");
  EXPECT_EQ(r.at("QUERYTYPE"), "0");
  EXPECT_EQ(r.at("TIMESTAMP"), "1261227100005000");
  EXPECT_EQ(r.at("INT_TIME"), "5000");
  EXPECT_EQ(r.at("CLIENTCNT"), "2");
  EXPECT_EQ(r.at("CMSENT"), "200");        // 100 per round
  EXPECT_EQ(r.at("CMSENTR"), "2000");      // 100 over 5 s: 20.00 per second
  EXPECT_EQ(r.at("CBSENTR"), "2048000");   // 102400 bytes over 5 s
  EXPECT_EQ(r.at("CMRECVDR"), "1000");
  EXPECT_EQ(r.at("NMSENTR"), "400");
  EXPECT_EQ(r.at("NBQUEUED"), "0");

  std::vector<Row> ms = sample("ZVXTPSMS");
  ASSERT_EQ(ms.size(), 1u);
  EXPECT_EQ(ms[0].at("MSENT"), "60");
  EXPECT_EQ(ms[0].at("MSENTR"), "600");
  EXPECT_EQ(ms[0].at("BSENTR"), "614400");
  EXPECT_EQ(ms[0].at("BQUEUED"), "2");

  std::vector<Row> mg = sample("ZVXTPSMG");
  ASSERT_EQ(mg.size(), 2u);
  EXPECT_EQ(mg[0].at("MC_GROUP"), "GRP.A");
  EXPECT_EQ(mg[0].at("MC_ADDR"), "239.1.1.1");
  EXPECT_EQ(mg[0].at("MSENTR"), "200");
  EXPECT_EQ(mg[1].at("MC_GROUP"), "");  // the group without a name, matched by its address
  EXPECT_EQ(mg[1].at("MSENTR"), "100");

  std::vector<Row> mt = sample("ZVXTPSMT", {"--where", "MC_TOPIC = prices/usd"});
  ASSERT_EQ(mt.size(), 1u);
  EXPECT_EQ(mt[0].at("MC_GROUP"), "239.1.1.1");
  EXPECT_EQ(mt[0].at("MSENTR"), "120");
  EXPECT_EQ(rowsOf("ZVXTPSMT", {"--where", "MC_GROUP = 239.1.1.1"}), 2u);

  // Query type 1: every retained sample, newest first.
  std::vector<Row> all = sample("ZVXTPSST", {"--where", "QUERYTYPE = 1"});
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].at("CMSENT"), "200");
  EXPECT_EQ(all[1].at("CMSENT"), "100");
  EXPECT_EQ(all[1].at("INT_TIME"), "0");
  EXPECT_EQ(all[1].at("CMSENTR"), "0");
}

TEST_F(PubSubStatsE2ETest, HistoryCollectionsDeliverEachSampleOnce) {
  round("2026-12-27 10:00:00");
  round("2026-12-27 10:00:10");
  ASSERT_TRUE(zvxtest::eventually([&] { return rowsOf("ZVXTPSMS", {"--where", "QUERYTYPE = 1"}) == 2; }, 30000))
      << messages();
  auto history = [&](const std::string& table) {
    int rc = 0;
    std::string out = console({"history", table, "--interval", "60", "--format", "csv"}, &rc);
    std::vector<Row> rows;
    EXPECT_EQ(rc, 0) << out;
    EXPECT_TRUE(zvxtest::parseCsvRows(out, &rows)) << out;
    return rows;
  };
  std::vector<Row> first = history("ZVXTPSMS");
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].at("MSENT"), "30");  // oldest first
  EXPECT_EQ(first[0].at("QUERYTYPE"), "2");
  EXPECT_EQ(history("ZVXTPSMS").size(), 0u);
  // The other tables' lists are their own.
  EXPECT_EQ(history("ZVXTPSMG").size(), 4u);
  round("2026-12-27 10:00:20");
  ASSERT_TRUE(zvxtest::eventually([&] { return rowsOf("ZVXTPSMS", {"--where", "QUERYTYPE = 1"}) == 3; }, 30000));
  std::vector<Row> next = history("ZVXTPSMS");
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].at("MSENT"), "90");
  EXPECT_EQ(next[0].at("MSENTR"), "300");
}

// A collection whose file cannot be written loses none of its rows: the next
// collection that can write appends them.
TEST_F(PubSubStatsE2ETest, AHistoryCollectionThatCannotWriteKeepsItsRowsForTheNext) {
  round("2026-12-27 10:00:00");
  round("2026-12-27 10:00:10");
  ASSERT_TRUE(zvxtest::eventually([&] { return rowsOf("ZVXTPSMS", {"--where", "QUERYTYPE = 1"}) == 2; }, 30000))
      << messages();
  const std::string file = dir.file("history/ZVXTPSMS.hist");
  const std::string elsewhere = dir.file("elsewhere");
  ::mkdir(dir.file("history").c_str(), 0700);
  ASSERT_EQ(::symlink(elsewhere.c_str(), file.c_str()), 0);
  int rc = 0;
  std::string out = console({"history", "ZVXTPSMS", "--interval", "60"}, &rc);
  EXPECT_EQ(rc, 1) << out;
  EXPECT_NE(out.find("cannot be written"), std::string::npos) << out;
  EXPECT_NE(out.find("2 rows kept"), std::string::npos) << out;
  ASSERT_EQ(::unlink(file.c_str()), 0);
  EXPECT_NE(::access(elsewhere.c_str(), F_OK), 0) << "nothing written through the link";

  out = console({"history", "ZVXTPSMS", "--interval", "60"}, &rc);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("2 rows appended"), std::string::npos) << out;
  const std::string written = zvxtest::readFile(file);
  size_t lines = 0;
  for (char c : written) lines += c == '\n' ? 1 : 0;
  EXPECT_EQ(lines, 3u) << written;  // the head and both samples
  EXPECT_NE(written.find("\t30\t"), std::string::npos) << written;
}

TEST_F(PubSubStatsE2ETest, TheBrokersIntervalPublishesAndHostilePublicationsChangeNothing) {
  ASSERT_EQ(brokerControl(0, "pubsub-stats 200"), "ok");
  ASSERT_TRUE(zvxtest::eventually([&] { return rowsOf("ZVXTPSST", {"--where", "QUERYTYPE = 1"}) >= 3; }, 30000))
      << messages();
  ASSERT_EQ(brokerControl(0, "pubsub-stats off"), "ok");
  ASSERT_EQ(brokerControl(0, "pubsub-stats hostile").rfind("ok published", 0), 0u);
  ASSERT_EQ(brokerControl(0, "pubsub-stats bogus"), "error pubsub-stats MILLISECONDS|off|now [DATE TIME]|hostile");
  // The agent goes on: the hostile samples are rows like any other, within bounds.
  ASSERT_TRUE(zvxtest::eventually([&] { return rowsOf("ZVXTPSMG") == 2001; }, 30000)) << messages();
  std::vector<Row> topics = sample("ZVXTPSMT");
  ASSERT_EQ(topics.size(), 1u);
  EXPECT_EQ(topics[0].at("MC_TOPIC"), std::string(511, 'x'));
  EXPECT_EQ(topics[0].at("MC_GROUP"), std::string(255, 'x'));
  // A topic filter past 256 bytes is pushed down whole and still matches.
  EXPECT_EQ(rowsOf("ZVXTPSMT", {"--where", "MC_TOPIC = " + std::string(511, 'x')}), 1u);
  EXPECT_EQ(rowsOf("ZVXTPSMT", {"--where", "MC_TOPIC = " + std::string(510, 'x')}), 0u);
  std::vector<Row> st = sample("ZVXTPSST", {"--where", "EXEC_GROUP = default"});
  ASSERT_EQ(st.size(), 1u);
  EXPECT_EQ(st[0].at("CMSENT"), "-1");
  EXPECT_EQ(st[0].at("CBSENT"), "2147483647");
  EXPECT_EQ(rowsOf("ZVXTPSST"), 2u);  // and the group whose label was cut to 256 bytes
  EXPECT_NE(messages().find("ZVXA091E"), std::string::npos);
  // Bodies cut short or empty are dropped with the broker and the topic:
  // no holder without a name.
  std::vector<Row> summaries = sample("ZVXTPSMS");
  ASSERT_EQ(summaries.size(), 1u);
  EXPECT_EQ(summaries[0].at("EXEC_GROUP"), "default");
  EXPECT_TRUE(zvxtest::eventually([&] {
    return messages().find("ZVXA103E") != std::string::npos &&
           messages().find("BRKPS/ExecutionGroup/default/DynamicSubscriptionEngine/Multicast/Summary") !=
               std::string::npos;
  }, 30000)) << messages();
  ASSERT_EQ(brokerControl(0, "stop-flow default Orders"), "ok");
  EXPECT_TRUE(zvxtest::eventually([&] { return rowsOf("ZVXTBREV") >= 1; }, 30000)) << messages();
}

}  // namespace
