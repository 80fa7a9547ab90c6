/*
 * Runs one agent against two brokers, each on its own queue manager, and checks through its
 * messages, the console and the process table that both are served and everything is taken down
 * again. The fixture prepares queue managers, host layout and parameters, but each test starts the
 * agent itself. One test drops a broker from the host while the agent runs, then ends it with
 * SIGTERM; the other sends SIGBUS.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "zvx_e2e.h"

namespace {

class TwoBrokersTest : public zvxtest::AgentE2ETest {
 protected:
  void SetUp() override {
    AgentE2ETest::SetUp();
    // A skip in the base SetUp returns only from that function, so this one has to stop by itself.
    if (IsSkipped()) return;
    ASSERT_TRUE(startQueueManager("QMA"));
    ASSERT_TRUE(startQueueManager("QMB"));
    ASSERT_TRUE(layOut(true));
    writeParameters(
        "<ZvxAgent agentId=\"T1\" discoveryInterval=\"60\" defaultStatisticInterval=\"60\">\n"
        "  <ConnectQueueManager name=\"QMA\"/>\n"
        "  <ConnectQueueManager name=\"QMB\"/>\n"
        "</ZvxAgent>\n");
  }
  ::testing::AssertionResult layOut(bool both) {
    // Rewrites the whole host description; with false, BROKER_TWO is left out while QMB and its
    // parameter entry stay.
    std::string desc = "boot 1700000000\n"
                       "broker BROKER_ONE trbx-new\n  qmgr QMA\n  pid 5001\n  running 1700000100\n";
    if (both) desc += "broker BROKER_TWO trbx-new\n  qmgr QMB\n  pid 5002\n  running 1700000200\n";
    return layOutHost(desc);
  }
};

TEST_F(TwoBrokersTest, TwoSubnodesRediscoveryAndOrderlyEnd) {
  ASSERT_TRUE(startAgent());
  std::string log = messages();
  EXPECT_EQ(count(log, "ZVXA034I"), 2u) << log;
  std::string subnodes = console({"subnodes"});
  EXPECT_NE(subnodes.find("BROKER_ONE:T1:ZVXB"), std::string::npos) << subnodes;
  EXPECT_NE(subnodes.find("BROKER_TWO:T1:ZVXB"), std::string::npos) << subnodes;

  // The second connection is served by a child of the agent.
  zvxtest::eventually([&] { return !zvxtest::processesNamed("zvxaqmux", agent->pid).empty(); }, 20000);
  // The wait's result is not checked: after a timeout this list is empty and the size check fails.
  std::vector<int> children = zvxtest::processesNamed("zvxaqmux", agent->pid);
  EXPECT_EQ(children.size(), 1u);

  // Remove one broker: the next re-discovery tears its collector down.
  size_t mark = messages().size();
  ASSERT_TRUE(layOut(false));
  ASSERT_TRUE(waitForText("ZVXA035I", 30000, mark)) << messages();
  // The subnode list is read only after this message, since deregistration follows the layout
  // change with a delay.
  ASSERT_TRUE(waitForText("ZVXA026I", 30000, mark)) << messages();
  subnodes = console({"subnodes"});
  EXPECT_EQ(subnodes.find("BROKER_TWO"), std::string::npos) << subnodes;
  EXPECT_NE(subnodes.find("BROKER_ONE:T1:ZVXB"), std::string::npos) << subnodes;

  agent->kill(SIGTERM);
  ASSERT_TRUE(agent->wait(30000)) << messages();
  EXPECT_EQ(agent->exitCode(), 0);
  log = messages();
  EXPECT_LT(log.find("ZVXA036I"), log.find("ZVXA100I"));
  // Signal 0 delivers nothing and only probes the pid, which was noted while the agent still ran.
  for (int child : children) EXPECT_NE(::kill(child, 0), 0) << "no child left: " << child;
}

// A fault signal sent by another process (kill -BUS) ends the agent as
// SIGTERM does: each collector stopped and its subnode deregistered, the
// child told, and a normal exit.
TEST_F(TwoBrokersTest, SentFaultSignalEndsTheAgentInOrder) {
  ASSERT_TRUE(startAgent());
  zvxtest::eventually([&] { return !zvxtest::processesNamed("zvxaqmux", agent->pid).empty(); }, 20000);
  std::vector<int> children = zvxtest::processesNamed("zvxaqmux", agent->pid);
  // Taken before the signal, so the counts below cover only messages from the shutdown.
  size_t mark = messages().size();
  agent->kill(SIGBUS);
  ASSERT_TRUE(agent->wait(30000)) << messages();
  EXPECT_EQ(agent->exitCode(), 0) << "not killed by the signal";
  std::string log = messages().substr(mark);
  EXPECT_NE(log.find("Specification Exception"), std::string::npos) << log;
  EXPECT_EQ(count(log, "ZVXA035I"), 2u) << log;
  EXPECT_EQ(count(log, "ZVXA026I"), 2u) << "both subnodes deregistered\n" << log;
  EXPECT_LT(log.find("ZVXA036I"), log.find("ZVXA100I"));
  for (int child : children) EXPECT_NE(::kill(child, 0), 0) << "no child left: " << child;
}

}  // namespace
