/*
 * Runs the agent executable as a separate process and judges it from outside, by its exit code and
 * the text of its message log. The fixture gives each test a temporary directory and one
 * environment, which the agent and the console program share. A test starts the agent, drives it
 * with console commands or signals, and waits for it to exit before it checks the log for the
 * closing messages.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "zvx_process.h"
#include "zvx_test_support.h"

using zvxtest::Env;
using zvxtest::TempDir;

namespace {

// The path is joined from adjacent literals at compile time, so ZVX_BINARY_DIR has to expand to a
// string literal.
const std::string kAgent = ZVX_BINARY_DIR "/zvxagent";
const std::string kConsole = ZVX_BINARY_DIR "/platform/framework/zvxconsole";

class AgentProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string missing;
    groups = zvxtest::agentGroups(&missing);
    ZVX_REQUIRE_SETUP(!groups.empty(), missing);
    std::filesystem::create_directories(dir.file("host"));
    // ZVX_RUN_DIR ties the helpers together: the socket that startAgent() waits for and the log
    // that messages() reads are both looked up under this directory.
    env = {{"ZVX_RUN_DIR", dir.path()},
           {"ZVX_MSG_PATH", ZVX_SOURCE_DIR "/base/messages"},
           {"ZVX_HOST_ROOT", dir.file("host")},
           {"YLORV_LOG_PATH", dir.path()}};
  }
  zvxtest::Process startAgent() {
    zvxtest::Process p = zvxtest::spawn(kAgent, {kAgent}, env, dir.file("agent.out"), groups);
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value. After a time-out the test therefore goes on with the returned process.
    EXPECT_TRUE(zvxtest::waitForPath(dir.file("zvxagent.sock"), 20000)) << zvxtest::readFile(dir.file("agent.out"));
    return p;
  }
  std::string console(const std::vector<std::string>& args, int* code = nullptr) {
    std::vector<std::string> argv = {kConsole};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    int rc = zvxtest::runProgram(kConsole, argv, env, &out);
    if (code) *code = rc;
    return out;
  }
  std::string messages() { return zvxtest::readFile(dir.file("logs/messages.log")); }

  TempDir dir;
  Env env;
  std::vector<gid_t> groups;
};

TEST_F(AgentProcessTest, ConsoleShowsTheRegistrationAndShutsTheAgentDown) {
  zvxtest::Process agent = startAgent();
  int rc = 0;
  std::string info = console({"info"}, &rc);
  EXPECT_EQ(rc, 0) << info;
  for (const char* text : {"VX", "07.01.00", "ZVXA", "AFF_TRBX_AGENT", "000000000000000000000000000000000000000G000"})
    EXPECT_NE(info.find(text), std::string::npos) << text << "\n" << info;
  // The command's exit code covers the console only; the agent's own end is checked separately by
  // the wait below.
  console({"shutdown"}, &rc);
  EXPECT_EQ(rc, 0);
  ASSERT_TRUE(agent.wait(20000));
  EXPECT_EQ(agent.exitCode(), 0);
  std::string log = messages();
  EXPECT_NE(log.find("ZVXA000I"), std::string::npos) << log;
  EXPECT_NE(log.find("ZVXA100I"), std::string::npos) << log;
}

// The parameter is the signal number. Each value gets its own fixture, hence a fresh directory,
// log and agent.
class AgentSignalTest : public AgentProcessTest, public ::testing::WithParamInterface<int> {};

TEST_P(AgentSignalTest, SignalShutsTheAgentDownInOrder) {
  zvxtest::Process agent = startAgent();
  agent.kill(GetParam());
  ASSERT_TRUE(agent.wait(20000));
  EXPECT_EQ(agent.exitCode(), 0);
  std::string log = messages();
  size_t shutdown = log.find("ZVXA036I");
  size_t end = log.find("ZVXA100I");
  // Both positions must be found before they are compared: npos is the largest size_t, so a
  // missing end message would otherwise pass the order check.
  ASSERT_NE(shutdown, std::string::npos) << log;
  ASSERT_NE(end, std::string::npos) << log;
  EXPECT_LT(shutdown, end);
}

// A fault signal that another process sends is no fault of the agent.
INSTANTIATE_TEST_SUITE_P(Signals, AgentSignalTest, ::testing::Values(SIGINT, SIGTERM, SIGSEGV, SIGBUS, SIGFPE, SIGILL));

// Signals from outside that do not end the agent: each is only logged, and a
// terminating signal afterwards still shuts the agent down in order.
class AgentLoggedSignalTest : public AgentProcessTest, public ::testing::WithParamInterface<int> {};

TEST_P(AgentLoggedSignalTest, IsOnlyLoggedAndTermStillWorks) {
  zvxtest::Process agent = startAgent();
  agent.kill(GetParam());
  // The default action of these signals ends a process, so an agent that did not handle them would
  // be gone after this pause.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(agent.wait(0)) << "still running";
  agent.kill(SIGTERM);
  ASSERT_TRUE(agent.wait(20000)) << "SIGTERM after signal " << GetParam();
  EXPECT_EQ(agent.exitCode(), 0);
  std::string log = messages();
  EXPECT_NE(log.find("ZVXA006I"), std::string::npos) << log;
  EXPECT_NE(log.find("ZVXA036I"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Signals, AgentLoggedSignalTest, ::testing::Values(SIGHUP, SIGXFSZ, SIGUSR2));

TEST_F(AgentProcessTest, HangupIsOnlyLogged) {
  zvxtest::Process agent = startAgent();
  agent.kill(SIGHUP);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(agent.wait(0)) << "still running";
  console({"shutdown"});
  ASSERT_TRUE(agent.wait(20000));
  EXPECT_NE(messages().find("ZVXA006I"), std::string::npos);
}

}  // namespace

namespace {

// SIGBUS is also among the parameters of AgentSignalTest; this test adds that the fault message
// comes before the shutdown message.
TEST_F(AgentProcessTest, SentFaultSignalIsLoggedThenShutsTheAgentDownInOrder) {
  zvxtest::Process agent = startAgent();
  agent.kill(SIGBUS);
  ASSERT_TRUE(agent.wait(20000));
  EXPECT_EQ(agent.exitCode(), 0) << "not killed by the signal";
  std::string log = messages();
  size_t logged = log.find("ZVXA005E");
  ASSERT_NE(logged, std::string::npos) << log;
  EXPECT_NE(log.find("Specification Exception"), std::string::npos) << log;
  size_t shutdown = log.find("ZVXA036I");
  ASSERT_NE(shutdown, std::string::npos) << log;
  EXPECT_LT(logged, shutdown);
  EXPECT_NE(log.find("ZVXA100I"), std::string::npos) << log;
}

}  // namespace
