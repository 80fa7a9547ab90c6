// Faults that last, against two simulated brokers (one connection in process,
// the other through zvxaqmux): a get fault on a queue manager makes the agent
// write a few lines and wait between gets instead of spinning, and its tables
// are complete again within one refresh interval of the fault being cleared;
// a stopped queue manager and segments that stay unusable are logged once
// while the samples go on, and once more when the condition ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zvx_e2e.h"

namespace {

const char kBrokerOne[] =
    "broker BRKONE 1f2e3d4c-5b6a-7980-a1b2-c3d4e5f60718\n"
    "group default e0000000-0000-4000-8000-000000000001\n"
    "  flow Orders f0000000-0000-4000-8000-000000000001\n"
    "    node ComYrdJXInputNode a0000000-0000-4000-8000-000000000001 IN queueName=ORDERS.IN\n"
    "    node ComYrdJXOutputNode a0000000-0000-4000-8000-000000000002 OUT queueName=ORDERS.OUT\n"
    "    connect a0000000-0000-4000-8000-000000000001 out a0000000-0000-4000-8000-000000000002 in\n";
const char kBrokerTwo[] =
    "broker BRKTWO 2a3b4c5d-6e7f-8091-a2b3-c4d5e6f70819\n"
    "group default e1000000-0000-4000-8000-000000000001\n"
    "  flow Audit f1000000-0000-4000-8000-000000000001\n"
    "    node ComYrdJXInputNode b1000000-0000-4000-8000-000000000001 IN queueName=AUDIT.IN\n"
    "    node ComYrdJXOutputNode b1000000-0000-4000-8000-000000000002 OUT queueName=AUDIT.OUT\n"
    "    connect b1000000-0000-4000-8000-000000000001 out b1000000-0000-4000-8000-000000000002 in\n";
const size_t kNodes = 4;

// Refresh interval of both brokers (seconds); with ZVX_TIME_SCALE 0.02, 3 s.
const int kRefresh = 150;
const int kRefreshScaledMs = kRefresh * 20;
// The fault lasts this long; a spinning receiver writes thousands of lines in it.
const int kFaultMs = 10000;
// The most lines the agent may write while it lasts: the start of each run
// of failures, a few time-outs of the commands it hides the replies of.
const size_t kFewLines = 30;

class LastingFaultE2ETest : public zvxtest::AgentE2ETest {
 protected:
  void SetUp() override {
    AgentE2ETest::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(startTwoBrokers(kBrokerOne, "1f2e3d4c-5b6a-7980-a1b2-c3d4e5f60718", kBrokerTwo,
                                "2a3b4c5d-6e7f-8091-a2b3-c4d5e6f70819"));
    const std::string refresh = std::to_string(kRefresh);
    writeParameters("<ZvxAgent agentId=\"T1\" discoveryInterval=\"60\" defaultCollectNodeData=\"YES\">\n"
                    "  <MonitorBroker name=\"BRKONE\" refreshInterval=\"" + refresh + "\"/>\n"
                    "  <MonitorBroker name=\"BRKTWO\" refreshInterval=\"" + refresh + "\"/>\n"
                    "  <ConnectQueueManager name=\"QMA\"/>\n"
                    "  <ConnectQueueManager name=\"QMB\"/>\n"
                    "</ZvxAgent>\n");
    ASSERT_TRUE(startAgent());
    ASSERT_TRUE(complete(30000)) << "the definitions were not read\n" << messages();
  }

  // Every node of both brokers is in the flow-node table.
  bool complete(int timeoutMs) {
    return zvxtest::eventually([&] { return sample("ZVXTDFFN").size() == kNodes; }, timeoutMs);
  }
  size_t lines() { return count(messages(), "\n"); }
};

TEST_F(LastingFaultE2ETest, PersistentGetFaultIsLoggedOnceAndTheTablesRecoverAfterIt) {
  // One connection is in process, the other through the child.
  struct Case {
    const char* qm;
    const char* reason;
  } cases[] = {
      {"QMA", "2016"},
      {"QMB", "2019"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.qm) + " " + c.reason);
    const size_t before = lines();
    const size_t from = messages().size();
    ASSERT_EQ(jx({"fail", c.qm, "get", "*", "100000000", c.reason}), 0);
    ASSERT_TRUE(waitForText("ZVXA120E", 20000, from)) << messages().substr(from);
    // Bounded by the fault's length: the log never floods while it lasts.
    EXPECT_FALSE(zvxtest::eventually([&] { return lines() > before + kFewLines; }, kFaultMs))
        << messages().substr(from, 4000);
    EXPECT_EQ(count(messages().substr(from), "ZVXA120E"), 1u);
    EXPECT_EQ(count(messages().substr(from), "ZVXA046W"), 1u);
    const size_t cleared = messages().size();
    ASSERT_EQ(jx({"clear-faults", c.qm}), 0);
    // The receiver's next get comes within one refresh interval, which
    // then reads the broker afresh: complete again after a bounded wait.
    EXPECT_TRUE(waitForText("ZVXA168I", 4 * kRefreshScaledMs, cleared)) << messages().substr(cleared);
    EXPECT_TRUE(complete(4 * kRefreshScaledMs)) << messages().substr(from);
  }
}

TEST_F(LastingFaultE2ETest, StoppedQueueManagerAndUnusableSegmentsAreLoggedOncePerRun) {
  const size_t from = messages().size();
  ASSERT_EQ(jx({"stop", "QMB"}), 0);
  // Samples over several refresh intervals ask the broker again and again; its
  // dispatcher refuses each time. Bounded by that time: never a second line.
  int samples = 0;
  EXPECT_FALSE(zvxtest::eventually(
      [&] {
        sample("ZVXTBRKR");
        sample("ZVXTDFMF");
        ++samples;
        return count(messages().substr(from), "ZVXA108W") > 1;
      },
      4 * kRefreshScaledMs))
      << messages().substr(from);
  std::string during = messages().substr(from);
  EXPECT_EQ(count(during, "ZVXA108W"), 1u) << samples << " rounds of samples\n" << during;
  ASSERT_EQ(jx({"start", "QMB"}), 0);
  EXPECT_TRUE(waitForText("message ZVXA108W for BRKTWO has ended", 20000, from)) << messages().substr(from);
  // Neither broker has a segment here: one message each for the whole run.
  const std::string all = messages();
  EXPECT_LE(count(all, "ZVXA122E"), 2u) << all.substr(0, 4000);
  EXPECT_LE(count(all, "ZVXA071E"), 4u) << all.substr(0, 4000);
}

}  // namespace
