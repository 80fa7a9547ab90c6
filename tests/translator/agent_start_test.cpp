// The agent started on a parameter file that vx_xa wrote: it starts, takes
// the file's agent identifier as its subsystem and shows the file's settings
// in its parameter dump.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "xa_fixture.h"
#include "zvx_process.h"

namespace {

const std::string kAgent = ZVX_BINARY_DIR "/zvxagent";
const std::string kConsole = ZVX_BINARY_DIR "/platform/framework/zvxconsole";

class AgentOnWrittenFileTest : public xatest::XaTest {};

TEST_F(AgentOnWrittenFileTest, AgentStartsWithTheWrittenSettings) {
  std::string missing;
  // An empty group list means the agent can't be started here, so the setup check reports the text
  // that agentGroups left in missing.
  std::vector<gid_t> groups = zvxtest::agentGroups(&missing);
  ZVX_REQUIRE_SETUP(!groups.empty(), missing);
  // The values carry quotes, ampersands, angle brackets and a double space, so a change in quoting
  // or escaping between writing and reading shows up. For example, the input text "Al  \"one\""
  // must come back as Al  "one" with both spaces, and the single value op&1,adm* must come back as
  // two indexed entries.
  xatest::Result put = run({"-p"},
                           "instance \"qa7x\"\n"
                           "[ZvxAgent]\n"
                           "discoveryInterval = \"77\"\n"
                           "holdTimeForQuery = \"66\"\n"
                           "defaultReplyQueueName = \"ZVX.R&<>1\"\n"
                           "defaultTakeActionAuthUsers = \"op&1,adm*\"\n"
                           "maximumAgentCollectionThreads = \"9\"\n"
                           "[MonitorBroker \"B&<1>\"]\n"
                           "alias = \"Al  \\\"one\\\"\"\n"
                           "statisticInterval = \"44\"\n"
                           "[ConnectQueueManager \"QM'1\"]\n"
                           "replyQueueName = \"R\\\"Q\"\n");
  // Fatal, because every later step needs the file this run writes.
  ASSERT_EQ(put.code, 0) << put.err;
  const std::string parameterFile = instanceFile("qa7x");
  ASSERT_TRUE(std::filesystem::exists(parameterFile));

  std::filesystem::create_directories(root + "/host");
  // The agent and both console calls share this environment, so they work on the same run
  // directory under the fixture's root.
  zvxtest::Env env = {{"ZVX_RUN_DIR", root},
                      {"ZVX_MSG_PATH", ZVX_SOURCE_DIR "/base/messages"},
                      {"ZVX_HOST_ROOT", root + "/host"},
                      {"YLORV_LOG_PATH", root},
                      {"ZVX_TRACE_FILE", root + "/agent-trace.log"},
                      {"ZVX_TRACE", "*=0x80,ZVX_Parms::dumpObject=0x01"}};
  zvxtest::Process agent = zvxtest::spawn(kAgent, {kAgent, parameterFile}, env, root + "/agent.out", groups);
  // The console is called only once the socket path exists; if it doesn't appear in time, the
  // agent's captured output is printed.
  ASSERT_TRUE(zvxtest::waitForPath(root + "/zvxagent.sock", 20000)) << xatest::readFile(root + "/agent.out");

  std::string info;
  EXPECT_EQ(zvxtest::runProgram(kConsole, {kConsole, "info"}, env, &info), 0) << info;
  EXPECT_NE(info.find("qa7x"), std::string::npos) << info;

  // Each setting is looked up as a substring of the whole trace, so the order of the dump doesn't
  // matter.
  std::string trace = xatest::readFile(root + "/agent-trace.log");
  for (const char* line : {"agentId = qa7x", "discoveryInterval = 77", "holdTimeForQuery = 66",
                           "defaultReplyQueueName = ZVX.R&<>1", "defaultTakeActionAuthUsers[0] = op&1",
                           "defaultTakeActionAuthUsers[1] = adm*", "maximumAgentCollectionThreads = 9",
                           "MonitorBroker name = B&<1>", "alias = Al  \"one\"", "statisticInterval = 44",
                           "ConnectQueueManager name = QM'1", "replyQueueName = R\"Q"})
    EXPECT_NE(trace.find(line), std::string::npos) << line << "\n" << trace;
  // None of these message identifiers may appear in the log, which complements the check of the
  // dumped values.
  std::string messages = xatest::readFile(root + "/logs/messages.log");
  for (const char* refused : {"ZVXA053E", "ZVXA056W", "ZVXA057W", "ZVXA058W", "ZVXA060E"})
    EXPECT_EQ(messages.find(refused), std::string::npos) << refused << "\n" << messages;

  std::string out;
  // The console's own result is not checked; the verdict comes from the agent ending in time and
  // its exit code, which is read only after the wait succeeds.
  zvxtest::runProgram(kConsole, {kConsole, "shutdown"}, env, &out);
  ASSERT_TRUE(agent.wait(20000));
  EXPECT_EQ(agent.exitCode(), 0) << xatest::readFile(root + "/agent.out");
}

}  // namespace
