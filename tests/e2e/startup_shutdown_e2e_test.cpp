// Start-up and shutdown at the default timing (no time scale): the demo's
// two brokers, one connection in process and one through zvxaqmux; their
// tables are complete soon after the agent is ready, and SIGTERM ends the
// agent and its child soon after, although every receiver's get waits a
// full minute, each collector may wait up to 10 s for its dispatcher and a
// take action waits 48 s for a broker that does not answer.
// The limits below are generous bounds, not figures (bench/scale measures).
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <sstream>
#include <string>
#include <vector>

#include "zvx_e2e.h"

namespace {

// Generous against 2 s and 5 s, yet well short of the 10 s a collector may
// wait for its dispatcher and of the receiver's 60 s get.
constexpr int kTablesLimitMs = 5000;
constexpr int kShutdownLimitMs = 15000;

const std::string kDemo = ZVX_SOURCE_DIR "/demo/";

// Lines of a broker description that begin (after indentation) with word.
size_t countDirectives(const std::string& desc, const std::string& word) {
  std::istringstream in(desc);
  size_t n = 0;
  for (std::string line; std::getline(in, line);) {
    size_t at = line.find_first_not_of(' ');
    if (at != std::string::npos && line.compare(at, word.size() + 1, word + " ") == 0) ++n;
  }
  return n;
}

class StartupShutdownTest : public zvxtest::AgentE2ETest {
 protected:
  void SetUp() override {
    AgentE2ETest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    env["ZVX_TIME_SCALE"] = "1";
    descs = {zvxtest::readFile(kDemo + "broker.desc"), zvxtest::readFile(kDemo + "broker2.desc")};
    ASSERT_TRUE(startQueueManager("DEMOQM"));
    ASSERT_TRUE(startQueueManager("DEMOQM2"));
    ASSERT_TRUE(startBroker("DEMOQM", descs[0]));
    ASSERT_TRUE(startBroker("DEMOQM2", descs[1]));
    ASSERT_TRUE(layOutHost(zvxtest::readFile(kDemo + "host.desc")));
    writeParameters(zvxtest::readFile(kDemo + "zvx.xml"));
  }
  size_t total(const std::string& word) const {
    return countDirectives(descs[0], word) + countDirectives(descs[1], word);
  }
  std::vector<std::string> descs;
};

TEST_F(StartupShutdownTest, DemoTablesSoonAfterReadyAndEndSoonAfterSigterm) {
  ASSERT_TRUE(startAgent());
  const auto ready = std::chrono::steady_clock::now();
  // The definition tables the demo shows, every row of both brokers.
  const std::vector<std::pair<std::string, size_t>> tables = {
      {"ZVXTBRKR", 2}, {"ZVXTDFEG", total("group")}, {"ZVXTDFMF", total("flow")}, {"ZVXTDFFN", total("node")}};
  for (const auto& [table, rows] : tables) {
    SCOPED_TRACE(table);
    int left = kTablesLimitMs - static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                     std::chrono::steady_clock::now() - ready)
                                                     .count());
    EXPECT_TRUE(zvxtest::eventually([&] { return sample(table).size() == rows; }, std::max(left, 0)))
        << rows << " rows expected\n"
        << messages();
  }
  zvxtest::eventually([&] { return !zvxtest::processesNamed("zvxaqmux", agent->pid).empty(); }, 5000);
  std::vector<int> children = zvxtest::processesNamed("zvxaqmux", agent->pid);
  EXPECT_EQ(children.size(), 1u) << "the second connection is served by a child";

  // A take action waiting for a silent broker.
  ASSERT_EQ(brokerControl(0, "fault start drop 1"), "ok");
  const long dropped = brokerCount(0, "dropped");
  zvxtest::Process action = zvxtest::spawn(
      zvxtest::kConsoleProgram,
      {zvxtest::kConsoleProgram, "action", "--node", "DEMOBRK:DEMO:ZVXB", "VX:mflowstart 'default' 'Invoices'"}, env,
      dir.file("action.out"));
  ASSERT_TRUE(zvxtest::eventually([&] { return brokerCount(0, "dropped") > dropped; }, 10000))
      << zvxtest::readFile(dir.file("action.out"));

  // As a service manager stops the service: the child is told too.
  agent->kill(SIGTERM);
  for (int child : children) ::kill(child, SIGTERM);
  ASSERT_TRUE(agent->wait(kShutdownLimitMs)) << "the agent did not end soon after SIGTERM\n" << messages();
  EXPECT_EQ(agent->exitCode(), 0);
  std::string log = messages();
  EXPECT_NE(log.find("ZVXA100I"), std::string::npos) << log;
  EXPECT_EQ(log.find("ZVXA040W"), std::string::npos) << "nothing unknown on a reply queue\n" << log;
  for (int child : children) EXPECT_NE(::kill(child, 0), 0) << "no child left: " << child;
  EXPECT_TRUE(action.wait(kShutdownLimitMs)) << "the console heard the end";
}

}  // namespace
