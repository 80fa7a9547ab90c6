// Accounting against a running agent: the simulated broker's accounting
// records reach the four accounting tables with their averages, rates and the
// queue columns from the definitions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zvx_e2e.h"

using zvxtest::Row;

namespace {

const char kUuid[] = "4d5e6f70-8192-a3b4-c5d6-e7f8091a2b3c";
const char kBroker[] =
    "broker BRKAC 4d5e6f70-8192-a3b4-c5d6-e7f8091a2b3c\n"
    "group default e3000000-0000-4000-8000-000000000001\n"
    "  flow Orders f3000000-0000-4000-8000-000000000001\n"
    "    node ComYrdJXInputNode c3000000-0000-4000-8000-000000000001 IN queueName=ORDERS.IN\n"
    "    node ComYrdJXOutputNode c3000000-0000-4000-8000-000000000002 OUT queueName=ORDERS.OUT\n"
    "  flow Idle f3000000-0000-4000-8000-000000000002 stopped\n";

class AccountingE2ETest : public zvxtest::AgentE2ETest {
 protected:
  void SetUp() override {
    AgentE2ETest::SetUp();
    ASSERT_TRUE(startOneBroker("QMAC", kBroker, "BRKAC", kUuid,
                               "<ZvxAgent agentId=\"AC\" defaultStatisticInterval=\"60\" "
                               "defaultCollectNodeData=\"YES\" "
                               "defaultRetainRecentSnapshotSamples=\"2\" holdTimeForQuery=\"1\">\n"
                               "  <ConnectQueueManager name=\"QMAC\"/>\n</ZvxAgent>\n"));
    ASSERT_TRUE(zvxtest::eventually([&] { return brokerCount(0, "registrations") >= 1; }, 30000)) << messages();
    // The definitions are read, so the node rows find their queues.
    size_t defined = 0;
    ASSERT_TRUE(zvxtest::eventually([&] { return (defined = sample("ZVXTDFFN").size()) == 2; }, 30000))
        << defined << " nodes\n" << messages();
  }
};

TEST_F(AccountingE2ETest, RecordsOfTheRunningFlowsFillTheFourTables) {
  ASSERT_EQ(brokerControl(0, "accounting messages 10"), "ok");
  ASSERT_EQ(brokerControl(0, "accounting send both 3"), "ok published 6");
  std::vector<Row> all;
  ASSERT_TRUE(zvxtest::eventually(
      [&] { return (all = sample("ZVXTASMF", {"--where", "QTYPE = 1"})).size() == 6; }, 30000))
      << messages();
  // The newest of each list only, snapshots first.
  std::vector<Row> newest = sample("ZVXTASMF");
  ASSERT_EQ(newest.size(), 2u);
  EXPECT_EQ(newest[0].at("RTYPE"), "1");
  EXPECT_EQ(newest[1].at("RTYPE"), "2");
  const Row& r = newest[0];
  EXPECT_EQ(r.at("ORIGINNODE"), "BRKAC:AC:ZVXB");
  EXPECT_EQ(r.at("UMSG_FLOW"), "Orders");
  EXPECT_EQ(r.at("BUUID"), kUuid);
  EXPECT_EQ(r.at("TOTM"), "10");
  EXPECT_EQ(r.at("AVGE"), "5000");        // 50000 us over 10 messages
  EXPECT_EQ(r.at("AVGE_S"), "0:005:000");
  EXPECT_EQ(r.at("AVGS"), "1024");
  EXPECT_EQ(r.at("IRATE"), "1000");       // 10 messages in 1 s, in hundredths
  EXPECT_EQ(r.at("BRATE"), "1024000");    // 10240 bytes in 1 s
  EXPECT_EQ(r.at("TOTS_S"), "10,240");
  EXPECT_EQ(std::stoll(all[0].at("SAMPH")), std::stoll(all[1].at("SAMPH")) + 2);

  std::vector<Row> threads = sample("ZVXTASTH", {"--where", "THNUM = 2"});
  ASSERT_EQ(threads.size(), 2u);
  EXPECT_EQ(threads[0].at("TOTM"), "5");
  EXPECT_EQ(threads[0].at("IRATE"), "500");

  std::vector<Row> nodes = sample("ZVXTASND", {"--where", "NODE_LABEL = IN"});
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0].at("INVC"), "10");
  EXPECT_EQ(nodes[0].at("AVGE"), "1000");
  EXPECT_EQ(nodes[0].at("QNAME"), "ORDERS.IN");
  EXPECT_EQ(nodes[0].at("QMNAME"), "QMAC");

  std::vector<Row> terminals = sample("ZVXTASTR", {"--where", "TERM_LABEL = out", "--where", "RTYPE = 2"});
  ASSERT_EQ(terminals.size(), 2u);  // IN and OUT of the newest archive
  EXPECT_EQ(terminals[0].at("UNODE_LABL"), "IN");
  EXPECT_EQ(terminals[1].at("UNODE_LABL"), "OUT");
  EXPECT_EQ(terminals[0].at("IRATE"), "1000");

  // A handle that is not retained gives the newest samples instead.
  EXPECT_EQ(sample("ZVXTASMF", {"--where", "SAMPH = 7"}).size(), 0u);  // the framework's own filter decides
  EXPECT_EQ(sample("ZVXTASMF", {"--where", "SAMPH = " + all[2].at("SAMPH")}).size(), 1u);

  // Retention (two snapshots) at a full cycle once the on-demand reports
  // above no longer hold what they read (holdTimeForQuery 1 s); samples of a
  // situation hold nothing.
  ASSERT_TRUE(zvxtest::eventually(
      [&] {
        return sample("ZVXTASMF", {"--situation", "S1", "--where", "QTYPE = 1", "--where", "RTYPE = 1"}).size() == 2;
      },
      30000))
      << messages();
}

// Hostile records: huge announced numbers, counters that are not numbers,
// impossible dates, missing parts, a body that is not XML at all. The agent
// logs them, keeps running and files what they hold.
TEST_F(AccountingE2ETest, HostileRecordsLeaveTheAgentRunningWithTheirMessages) {
  const std::string flow = "<MessageFlow ExecutionGroupName=\"hostile\" MessageFlowName=\"H\" ";
  const std::vector<std::string> bodies = {
      "<A RecordType=\"SnapShot\">" + flow + "TotalInputMessages=\"lots\" TotalElapsedTime=\"-5\" "
      "StartDate=\"2026-13-45\" StartTime=\"99:99:99.999\" EndDate=\"2026-12-27\" EndTime=\"10:00:00.000\"/>"
      "<Threads Number=\"4294967295\"><ThreadStatistics Number=\"1\"/></Threads>"
      "<Nodes Number=\"999999999\"><NodeStatistics Label=\"N\"/></Nodes></A>",
      "<A RecordType=\"SnapShot\"/>",
      "<A RecordType=\"SnapShot\">" + flow + "/><Threads Number=\"3\"/><Nodes/></A>",
      "not xml at all <<<",
      "<A RecordType=\"SnapShot\">" + flow + "StartDate=\"" + std::string(5000, '9') + "\"/></A>",
  };
  for (size_t i = 0; i < bodies.size(); ++i) {
    std::string file = dir.file("hostile" + std::to_string(i) + ".xml");
    zvxtest::writeFile(file, bodies[i]);
    ASSERT_EQ(brokerControl(0, "accounting raw snapshot " + file), "ok published 1");
  }
  ASSERT_TRUE(waitForText("ZVXA147W", 30000)) << messages();
  ASSERT_TRUE(waitForText("ZVXA091E", 30000)) << messages();
  // Three well-formed records of the hostile flow and the one without a flow.
  std::vector<Row> rows;
  ASSERT_TRUE(zvxtest::eventually(
      [&] { return (rows = sample("ZVXTASMF", {"--where", "QTYPE = 1", "--where", "UMSG_FLOW = H"})).size() == 3; },
      30000))
      << messages();
  const Row& worst = rows.back();  // the oldest: the first sent
  EXPECT_EQ(worst.at("TOTM"), "-1");
  EXPECT_EQ(worst.at("TSCNT"), "-1");
  EXPECT_EQ(worst.at("SDTTM"), "0000000000000000");
  EXPECT_EQ(worst.at("IRATE"), "0");
  // Only entries present: one thread of the first, none of "Number 3".
  std::vector<Row> threads = sample("ZVXTASTH", {"--where", "QTYPE = 1", "--where", "UMSG_FLOW = H"});
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_EQ(threads[0].at("THNUM"), "1");
  // The agent still serves the other tables and records.
  ASSERT_EQ(brokerControl(0, "accounting send snapshot"), "ok published 1");
  ASSERT_TRUE(zvxtest::eventually([&] { return sample("ZVXTASMF", {"--where", "UMSG_FLOW = Orders"}).size() == 1; },
                                  30000))
      << messages();
  EXPECT_EQ(sample("ZVXTDFMF").size(), 2u);
  EXPECT_FALSE(agent->exited);
}

// History collections take each sample once, only from the lists that the
// broker's historical accounting type names (Archive by default), oldest
// first; each collection counts its recording up and down again.
TEST_F(AccountingE2ETest, HistoryCollectionsTakeEachArchiveSampleOnce) {
  ASSERT_EQ(brokerControl(0, "accounting send both 3"), "ok published 6");
  ASSERT_TRUE(zvxtest::eventually([&] { return sample("ZVXTASMF", {"--where", "QTYPE = 1"}).size() == 6; }, 30000))
      << messages();
  auto collect = [&](const std::string& table) {
    std::string out;
    int rc = zvxtest::runProgram(zvxtest::kConsoleProgram, {zvxtest::kConsoleProgram, "history", table}, env, &out);
    EXPECT_EQ(rc, 0) << out;
    return out;
  };
  const std::string file = dir.file("history/ZVXTASMF.hist");
  EXPECT_NE(collect("ZVXTASMF").find("3 rows appended to " + file), std::string::npos);
  EXPECT_NE(collect("ZVXTASMF").find("0 rows appended"), std::string::npos);
  // Another table's history is its own: two thread rows per archive sample.
  EXPECT_NE(collect("ZVXTASTH").find("6 rows appended"), std::string::npos);
  ASSERT_EQ(brokerControl(0, "accounting send archive"), "ok published 1");
  ASSERT_TRUE(zvxtest::eventually(
      [&] {
        return sample("ZVXTASMF", {"--situation", "S1", "--where", "QTYPE = 1", "--where", "RTYPE = 2"}).size() == 4;
      },
      30000));
  std::string last = collect("ZVXTASMF");
  EXPECT_NE(last.find("1 row appended"), std::string::npos) << last;
  std::vector<std::string> lines;
  std::string text = zvxtest::readFile(file);
  for (size_t p = 0; p < text.size();) {
    size_t nl = text.find('\n', p);
    lines.push_back(text.substr(p, nl - p));
    p = nl == std::string::npos ? text.size() : nl + 1;
  }
  EXPECT_EQ(lines.size(), 5u);  // a header and four rows
  EXPECT_FALSE(agent->exited);
}

// The newest samples up to the retention stay whatever an on-demand report
// holds: a snapshot published after a report of every sample is there after
// the next full cycle, beside the held older ones.
class AccountingRetentionE2ETest : public zvxtest::AgentE2ETest {
 protected:
  void SetUp() override {
    AgentE2ETest::SetUp();
    ASSERT_TRUE(startOneBroker("QMAC", kBroker, "BRKAC", kUuid,
                               "<ZvxAgent agentId=\"AC\" defaultStatisticInterval=\"60\" "
                               "defaultRetainRecentSnapshotSamples=\"2\" defaultRetainRecentPubSubSamples=\"1\">\n"
                               "  <ConnectQueueManager name=\"QMAC\"/>\n</ZvxAgent>\n"));
    ASSERT_TRUE(zvxtest::eventually([&] { return brokerCount(0, "registrations") >= 1; }, 30000)) << messages();
  }
  // Every snapshot row, newest first, read by a situation (which holds nothing).
  std::vector<Row> snapshots() {
    return sample("ZVXTASMF", {"--situation", "S1", "--where", "QTYPE = 1", "--where", "RTYPE = 1"});
  }
};

TEST_F(AccountingRetentionE2ETest, ASampleAfterAReportOfEverySampleSurvivesTheNextCycle) {
  ASSERT_EQ(brokerControl(0, "accounting send snapshot 2"), "ok published 2");
  ASSERT_TRUE(zvxtest::eventually([&] { return snapshots().size() == 2; }, 30000)) << messages();
  // An on-demand report of every sample holds both for holdTimeForQuery.
  ASSERT_EQ(sample("ZVXTASMF", {"--where", "QTYPE = 1"}).size(), 2u);
  ASSERT_EQ(brokerControl(0, "accounting send snapshot"), "ok published 1");
  std::vector<Row> before;
  ASSERT_TRUE(zvxtest::eventually([&] { return (before = snapshots()).size() == 3; }, 30000)) << messages();
  const std::string newest = before[0].at("SAMPH");
  // A full cycle after it: the pub/sub summary list (retention 1) is down to
  // the second of two rounds published after the snapshot.
  ASSERT_EQ(brokerControl(0, "pubsub-stats now 2026-12-27 10:00:00").rfind("ok published", 0), 0u);
  ASSERT_EQ(brokerControl(0, "pubsub-stats now 2026-12-27 10:00:10").rfind("ok published", 0), 0u);
  ASSERT_TRUE(zvxtest::eventually(
      [&] {
        std::vector<Row> ms = sample("ZVXTPSMS", {"--situation", "S1", "--where", "QUERYTYPE = 1"});
        return ms.size() == 1 && ms[0].at("MSENT") == "60";
      },
      30000))
      << messages();
  std::vector<Row> after = snapshots();
  ASSERT_EQ(after.size(), 3u) << "the newest two and the held oldest";
  EXPECT_EQ(after[0].at("SAMPH"), newest);
  EXPECT_FALSE(agent->exited);
}

}  // namespace
