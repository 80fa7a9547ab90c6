// The agent started with parameter files an attacker or a careless operator
// could write: extreme intervals, a file past the size bound, control
// characters and over-long names, a thread limit of 1, a signal during start-up.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "zvx_e2e.h"

namespace {

constexpr const char* kMax = "2147483647";

class HostileParametersTest : public zvxtest::AgentE2ETest {
 protected:
  void SetUp() override {
    AgentE2ETest::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(startQueueManager("QMA"));
    ASSERT_TRUE(startQueueManager("QMB"));
    ASSERT_TRUE(layOutHost("boot 1700000000\n"
                           "broker BROKER_ONE trbx-new\n  qmgr QMA\n  pid 5001\n  running 1700000100\n"
                           "broker BROKER_TWO trbx-new\n  qmgr QMB\n  pid 5002\n  running 1700000200\n"));
  }
  // The agent's output and its sanitizer reports.
  std::string output() { return zvxtest::readFile(dir.file("agent.out")); }
  void startAgentProcess() {
    agent.reset(new zvxtest::Process(zvxtest::spawn(zvxtest::kAgentProgram,
                                                    {zvxtest::kAgentProgram, dir.file("zvx.xml")}, env,
                                                    dir.file("agent.out"), groups)));
  }
  // Ends the started agent with SIGTERM; its exit code.
  int terminate() {
    agent->kill(SIGTERM);
    EXPECT_TRUE(agent->wait(30000)) << messages();
    return agent->exitCode();
  }
};

// Intervals, limits and retentions: no overflow, and a retention allocates
// only for the events really kept.
TEST_F(HostileParametersTest, EveryIntervalAtItsLargestValue) {
  std::string a;
  for (const char* name : {"discoveryInterval", "defaultStatisticInterval", "defaultFlowEventInterval",
                           "defaultRefreshInterval", "holdTimeForQuery", "commandTimeoutInterval",
                           "maximumCommandRetryCount", "maximumMessageLength", "maximumAgentCollectionThreads",
                           "retainProductEvents", "defaultRetainBrokerEvents", "defaultRetainFlowEvents"})
    a += std::string(" ") + name + "=\"" + kMax + "\"";
  std::string b;
  for (const char* name :
       {"statisticInterval", "flowEventInterval", "refreshInterval", "retainBrokerEvents", "retainFlowEvents"})
    b += std::string(" ") + name + "=\"" + kMax + "\"";
  writeParameters("<ZvxAgent agentId=\"T1\"" + a + "><MonitorBroker name=\"BROKER_ONE\"" + b +
                  "/><MonitorBroker name=\"BROKER_TWO\"" + b + "/></ZvxAgent>");
  ASSERT_TRUE(startAgent());
  ASSERT_TRUE(waitForText("ZVXA034I", 20000)) << messages();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(terminate(), 0) << output();
  EXPECT_EQ(output().find("runtime error"), std::string::npos) << output();
  EXPECT_NE(messages().find("ZVXA100I"), std::string::npos);
}

TEST_F(HostileParametersTest, AFileAboveTheSizeBoundIsRefused) {
  writeParameters("<ZvxAgent>" + std::string(4 * 1024 * 1024, ' ') + "</ZvxAgent>");
  startAgentProcess();
  ASSERT_TRUE(agent->wait(20000));
  EXPECT_EQ(agent->exitCode(), 51) << output();
  std::string log = messages();
  EXPECT_NE(log.find("ZVXA055E"), std::string::npos) << log;
  EXPECT_NE(log.find("ZVXA051E"), std::string::npos) << log;
}

TEST_F(HostileParametersTest, SigtermDuringStartUpEndsTheAgentInOrder) {
  // Many records, just below the bound: read in one walk, and a signal while
  // they are read is honoured once start-up can act on it.
  std::string text = "<ZvxAgent>";
  for (int i = 0; text.size() < 3 * 1024 * 1024; ++i)
    text += "<MonitorBroker name=\"BRK" + std::to_string(i) + "\" statisticInterval=\"30\"/>\n";
  writeParameters(text + "</ZvxAgent>");
  startAgentProcess();
  ASSERT_TRUE(zvxtest::eventually(
      [&] { return zvxtest::readFile(dir.file("trace.log")).find("zvxagent: broker") != std::string::npos; }, 20000));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  agent->kill(SIGTERM);
  ASSERT_TRUE(agent->wait(30000)) << messages();
  EXPECT_TRUE(agent->exitCode() == 50 || agent->exitCode() == 0) << agent->exitCode() << "\n" << output();
  EXPECT_NE(messages().find("ZVXA100I"), std::string::npos) << messages();
}

TEST_F(HostileParametersTest, ControlCharactersAndOverLongNames) {
  std::string longName(70000, 'Q');
  writeParameters("<ZvxAgent agentId=\"T1\" defaultReplyQueueName=\"" + longName +
                  "\">"
                  "<ConnectQueueManager name=\"QMA\" replyQueueName=\"" +
                  longName +
                  "\"/>"
                  "<MonitorBroker name=\"BROKER_ONE\" alias=\"ONE&#10;ZVXA000I forged&#13;\xC2\x85\xE2\x80\xAE\"/>"
                  "<MonitorBroker name=\"BROKER_TWO\" alias=\"TWO\" takeActionAuthUsers=\"a&#10;b,\xC2\x9B" "c\"/>"
                  "</ZvxAgent>");
  ASSERT_TRUE(startAgent());
  ASSERT_TRUE(waitForText("ZVXA034I", 20000)) << messages();
  // The broker with the refused alias is monitored under its name.
  std::string subnodes = console({"subnodes"});
  EXPECT_NE(subnodes.find("BROKER_ONE:T1:ZVXB"), std::string::npos) << subnodes;
  EXPECT_NE(subnodes.find("TWO:T1:ZVXB"), std::string::npos) << subnodes;
  // The reply queues are the defaults, so the brokers are read.
  EXPECT_TRUE(zvxtest::eventually([&] { return messages().find("ZVXA044W") == std::string::npos; }, 100));
  EXPECT_EQ(terminate(), 0) << output();
  std::string log = messages();
  EXPECT_NE(log.find("ZVXA057W"), std::string::npos) << log;
  EXPECT_NE(log.find("ZVXA056W"), std::string::npos) << log;
  EXPECT_EQ(log.find("ZVXA044W"), std::string::npos) << log.substr(0, 4000);
  const std::string raws[] = {"\r", "\xC2\x85", "\xC2\x9B", "\xE2\x80\xAE", "forged\n", std::string(1000, 'Q')};
  for (const std::string& raw : raws) EXPECT_EQ(log.find(raw), std::string::npos) << log.substr(0, 4000);
  // Every line is one message: it starts with the date of the log.
  for (size_t p = 0; p < log.size();) {
    size_t e = log.find('\n', p);
    std::string line = log.substr(p, e - p);
    EXPECT_TRUE(line.size() > 20 && line[4] == '-' && line[20] == 'Z') << line.substr(0, 200);
    if (e == std::string::npos) break;
    p = e + 1;
  }
  for (const std::string& file : {dir.file("logs/zvxagent.log"), dir.file("trace.log")}) {
    std::string t = zvxtest::readFile(file);
    for (const char* raw : {"\r", "\xC2\x85", "\xC2\x9B", "\xE2\x80\xAE"}) EXPECT_EQ(t.find(raw), std::string::npos) << file;
  }
}

TEST_F(HostileParametersTest, TheCollectionThreadLimitOfTheFileApplies) {
  writeParameters("<ZvxAgent agentId=\"T1\" maximumAgentCollectionThreads=\"1\"/>");
  ASSERT_TRUE(startAgent());
  ASSERT_TRUE(waitForText("ZVXA017I", 20000)) << messages();
  EXPECT_EQ(terminate(), 0) << output();
}

}  // namespace
