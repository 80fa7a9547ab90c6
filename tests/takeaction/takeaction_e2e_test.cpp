// Take actions through the console against a running agent, a queue manager
// of ours and the simulated broker: flows and a whole group stopped and
// started (the broker and the flow table change), unknown names refused with
// nothing sent, a silent broker, a user outside the masks, a component command.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "jx/jxadm.h"
#include "zvx_e2e.h"

namespace {

using zvxtest::eventually;
using zvxtest::kAgentProgram;
using zvxtest::kBrokerProgram;
using zvxtest::kConsoleProgram;
using zvxtest::kHostProgram;

const std::string kServer = ZVX_BINARY_DIR "/platform/jx/jxqmgr";
const char kQmgr[] = "ZVXTAQM";
// This id appears in both the simulator's and the host's description of B1, and the two have to
// agree. B2's id is used only for the host: no simulated broker stands behind B2.
const char kUuid1[] = "0a1b2c3d-0000-4000-8000-0000000000b1";
const char kUuid2[] = "0a1b2c3d-0000-4000-8000-0000000000b2";

// Gives the name of the effective user, which SetUp writes into the agent's default mask so that
// the console's commands are allowed. It is empty when the user has no passwd entry, and SetUp
// then stops.
std::string currentUser() {
  struct passwd* pw = getpwuid(geteuid());
  return pw && pw->pw_name ? pw->pw_name : "";
}

class TakeActionE2ETest : public ::testing::Test {
 protected:
  // The parts are started in the order they depend on each other: queue manager, queues, simulated
  // broker, host description, agent. After starting the simulator and the agent, the set-up waits
  // for their socket files before it goes on.
  void SetUp() override {
    std::string missing;
    groups = zvxtest::agentGroups(&missing);
    ZVX_REQUIRE_SETUP(!groups.empty(), missing);
    user = currentUser();
    ASSERT_FALSE(user.empty());
    // The dispatch refuses ids that do not fit instead of cutting them, so with a longer name the
    // actions meant to succeed would end with 9148.
    ASSERT_LE(user.size(), 10u) << "the console's user must fit a user id";
    for (const char* d : {"host", "jx", "bin", "tmp"}) std::filesystem::create_directories(dir.file(d));
    // The simulator, the agent and the console all get this environment. The component program is
    // started by the agent, so ZVX_COMPONENT_PATH and ZVX_RECORD_FILE have to be in the agent's
    // environment to take effect.
    env = {{"ZVX_RUN_DIR", dir.path()},
           {"ZVX_MSG_PATH", ZVX_SOURCE_DIR "/base/messages"},
           {"ZVX_HOST_ROOT", dir.file("host")},
           {"YLORV_LOG_PATH", dir.file("tmp")},
           {"JX_DATA_DIR", dir.file("jx")},
           {"ZVX_TIME_SCALE", "0.05"},
           {"ZVX_COMPONENT_PATH", dir.file("bin")},
           {"ZVX_RECORD_FILE", dir.file("record")}};
    ::setenv("JX_DATA_DIR", dir.file("jx").c_str(), 1);
    ASSERT_EQ(::symlink(ZVX_RECORD_ARGS, dir.file("bin/trbxstart").c_str()), 0);

    std::string error;
    ASSERT_TRUE(JxAdmin::createQmgr(kQmgr, &error)) << error;
    ASSERT_TRUE(JxAdmin::startQmgr(kQmgr, kServer, &error)) << error;
    for (const char* q : {"SYSTEM.BROKER.ADMIN.QUEUE", "SYSTEM.BROKER.CONTROL.QUEUE"}) jx({"define", "local", q});
    jx({"define", "model", "SYSTEM.BROKER.MODEL.QUEUE"});

    // The second group exists so that stopping all of EG1 can be shown to leave F3 alone.
    zvxtest::writeFile(dir.file("broker.desc"), std::string("broker B1 ") + kUuid1 +
                                                    "\ngroup EG1 0a1b2c3d-0000-4000-8000-000000000011\n"
                                                    "flow F1 0a1b2c3d-0000-4000-8000-000000000101\n"
                                                    "flow F2 0a1b2c3d-0000-4000-8000-000000000102\n"
                                                    "group EG2 0a1b2c3d-0000-4000-8000-000000000012\n"
                                                    "flow F3 0a1b2c3d-0000-4000-8000-000000000201\n");
    // Constructed in place: a Process kills its child when it is destroyed.
    sim.reset(new zvxtest::Process(zvxtest::spawn(kBrokerProgram,
                                                  {kBrokerProgram, kQmgr, dir.file("broker.desc"), "--capture",
                                                   dir.file("capture"), "--control", dir.file("sim.sock")},
                                                  env, dir.file("sim.out"))));
    ASSERT_TRUE(zvxtest::waitForPath(dir.file("sim.sock"), 20000))
        << zvxtest::readFile(dir.file("sim.out"));

    std::string hostError;
    const std::string host = std::string("boot 1700000000\n") + "broker B1 trbx-new\n qmgr " + kQmgr + "\n uuid " +
                             kUuid1 + "\n pid 4242\n running 1700003600\n" + "broker B2 trbx-new\n qmgr " + kQmgr +
                             "\n uuid " + kUuid2 + "\n pid 4243\n running 1700003600\n";
    zvxtest::writeFile(dir.file("host.desc"), host);
    std::string out;
    ASSERT_EQ(zvxtest::runProgram(kHostProgram, {"brokersim-host", dir.file("host"), dir.file("host.desc")}, {}, &out),
              0)
        << out;

    // B1 has no list of its own and takes the default, which is the current user. B2's list
    // 'nobody?' replaces that default, so the same user is refused there.
    zvxtest::writeFile(dir.file("zvx.xml"), "<ZvxAgent agentId='A1' defaultTakeActionAuthUsers='" + user +
                                                "'><MonitorBroker name='B1'/>"
                                                "<MonitorBroker name='B2' takeActionAuthUsers='nobody?'/></ZvxAgent>");
    agent.reset(new zvxtest::Process(
        zvxtest::spawn(kAgentProgram, {kAgentProgram, dir.file("zvx.xml")}, env, dir.file("agent.out"), groups)));
    // The socket shows only that the agent can be reached. Broker data arrives later, which is why
    // the tests poll with eventually() before their first action.
    ASSERT_TRUE(zvxtest::waitForPath(dir.file("zvxagent.sock"), 20000)) << zvxtest::readFile(dir.file("agent.out"));
  }
  // The agent is ended first, while broker and queue manager still answer, then the simulator,
  // then the queue manager. The checks before each step are needed because SetUp may have stopped
  // before that part was started.
  void TearDown() override {
    if (agent) {
      console({"shutdown"});
      // A failure is added instead of asserted, so that the clean-up below still happens.
      if (!agent->wait(30000)) ADD_FAILURE() << "the agent did not end";
    }
    if (sim) {
      sim->kill(SIGTERM);
      sim->wait(10000);
    }
    std::string error;
    if (JxAdmin::isRunning(kQmgr)) JxAdmin::stopQmgr(kQmgr, &error);
    ::unsetenv("JX_DATA_DIR");
  }

  // The ASSERT leaves only this helper. After a failure SetUp carries on with its next step,
  // although the test is already marked as failed.
  void jx(const std::vector<std::string>& words) {
    std::string reply;
    JXLONG reason = -1;
    JxAdmin::command(kQmgr, words, &reply, &reason);
    ASSERT_EQ(reason, JXRC_NONE) << words[0] << ": " << reply;
  }
  std::string console(const std::vector<std::string>& args, int* code = nullptr) {
    std::vector<std::string> argv = {kConsoleProgram};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    int rc = zvxtest::runProgram(kConsoleProgram, argv, env, &out, 120000);
    if (code) *code = rc;
    return out;
  }
  // The console's result code of a take action on a node.
  std::string act(const std::string& node, const std::string& command, int* code = nullptr) {
    std::string out = console({"action", "--node", node, command}, code);
    size_t at = out.find("Result: ");
    // Skips the 8 characters of "Result: " and reads up to the end of the line: for "Result: 9087"
    // at position 0 the newline is at 12, and 12 - 0 - 8 = 4 characters remain. Without such a
    // line the whole output is returned behind "none: ", so that a failed comparison shows it.
    return at == std::string::npos ? "none: " + out : out.substr(at + 8, out.find('\n', at) - at - 8);
  }
  // DFMF_STAT of a flow in the definition table ("" when there is no row).
  std::string flowStatus(const std::string& flow) {
    // Output that cannot be parsed and a missing row both give "", so a caller polling with
    // eventually() simply tries again.
    std::string out = console({"sample", "ZVXTDFMF", "--where", "MSG_FLOW = " + flow, "--format", "csv"});
    std::vector<zvxtest::Row> rows;
    if (!zvxtest::parseCsvRows(out, &rows) || rows.empty()) return "";
    auto cell = rows[0].find("DFMF_STAT");
    return cell == rows[0].end() ? "" : cell->second;
  }
  // Start and stop requests the broker has received.
  int runRequests() {
    // Counts captured request lines that contain " start " or " stop ". Other requests the agent
    // sends are left out, so they do not disturb the counts compared before and after an action.
    int n = 0;
    for (const std::string& line : zvxtest::readLines(dir.file("capture")))
      if (line.rfind("request ", 0) == 0 && (line.find(" start ") != std::string::npos ||
                                             line.find(" stop ") != std::string::npos))
        ++n;
    return n;
  }

  // Declared first and so destroyed last: the processes, which use files in this directory, are
  // killed before it is removed.
  zvxtest::TempDir dir;
  zvxtest::Env env;
  std::vector<gid_t> groups;
  std::string user;
  std::unique_ptr<zvxtest::Process> sim;
  std::unique_ptr<zvxtest::Process> agent;
};

TEST_F(TakeActionE2ETest, ConsoleRunsTakeActionsOnTheBroker) {
  const std::string b1 = "B1:A1:ZVXB";
  ASSERT_TRUE(eventually([&] { return flowStatus("F1") == "Started"; }, 90000))
      << "the flow definitions never arrived\n"
      << zvxtest::readFile(dir.file("agent.out"));

  struct Step {
    const char* command;
    const char* result;
    std::vector<std::pair<const char*, const char*>> flows;  // status afterwards
  };
  // The steps build on each other, each starting from the state the previous one left. The third
  // stops the whole group and also lists F3 of EG2, which must still be started.
  const Step steps[] = {
      {"VX:mflowstop 'EG1' 'F1'", "0", {{"F1", "Stopped"}, {"F2", "Started"}}},
      {"VX:mflowstart 'EG1' 'F1'", "0", {{"F1", "Started"}}},
      {"VX:mflowstop 'EG1'", "0", {{"F1", "Stopped"}, {"F2", "Stopped"}, {"F3", "Started"}}},
      {"VX:mflowstart 'EG1'", "0", {{"F1", "Started"}, {"F2", "Started"}}},
  };
  int sent = runRequests();
  for (const Step& s : steps) {
    int code = -1;
    EXPECT_EQ(act(b1, s.command, &code), s.result) << s.command;
    EXPECT_EQ(code, 0) << s.command;
    // One request per step is expected, also when a whole group is meant: the agent sends one
    // request for EG1, not one for each flow.
    EXPECT_EQ(runRequests(), ++sent) << s.command;
    // The definitions are read again from the broker: the table shows its new state.
    act(b1, "VX:refreshBrokerData");
    for (auto& [flow, status] : s.flows)
      EXPECT_TRUE(eventually([&] { return flowStatus(flow) == status; }, 30000)) << s.command << ": " << flow;
  }

  // Unknown names: refused before anything is sent.
  int code = -1;
  // An unknown flow gives 9087 and an unknown group 9088. Their messages, ZVXA087E and ZVXA088E,
  // are looked for in the log at the end.
  EXPECT_EQ(act(b1, "VX:mflowstop 'EG1' 'NOPE'", &code), "9087");
  EXPECT_EQ(code, 1);
  EXPECT_EQ(act(b1, "VX:mflowstart 'NOPE'"), "9088");
  EXPECT_EQ(runRequests(), sent);

  // A silent broker: the caller hears 9600 once its wait (48 s, shortened) ends.
  EXPECT_EQ(zvxtest::controlCommand(dir.file("sim.sock"), "fault start drop 1"), "ok");
  EXPECT_EQ(act(b1, "VX:mflowstart 'EG2'"), "9600");
  // The broker did receive this request and only its answer is missing, so the count rises here,
  // unlike after the refusals above.
  EXPECT_EQ(runRequests(), ++sent);
  EXPECT_EQ(flowStatus("F3"), "Started");

  std::string log = zvxtest::readFile(dir.file("logs/messages.log"));
  EXPECT_NE(log.find("ZVXA087E"), std::string::npos);
  EXPECT_NE(log.find("ZVXA088E"), std::string::npos);
}

TEST_F(TakeActionE2ETest, UserOutsideTheMasksAndComponentCommands) {
  const std::string b1 = "B1:A1:ZVXB", b2 = "B2:A1:ZVXB";
  // B2 is known to the agent from the host description alone, so the test waits for its node to
  // appear and not for any flow data.
  ASSERT_TRUE(eventually([&] { return console({"subnodes"}).find(b2) != std::string::npos; }, 60000));
  int code = -1;
  EXPECT_EQ(act(b2, "VX:mflowstop 'EG1'", &code), "9148");
  EXPECT_EQ(code, 1);
  // Both kinds of command are refused by B2's list: the broker action above because of its target
  // node, this one because of the component it names.
  EXPECT_EQ(act(b2, "VX:trbxstart 'B2'"), "9148");
  EXPECT_EQ(runRequests(), 0) << "nothing was sent";
  EXPECT_NE(zvxtest::readFile(dir.file("logs/messages.log")).find("ZVXA148W"), std::string::npos);

  // A component command runs the program found by the search path setting,
  // for the discovered broker name.
  EXPECT_EQ(act(b1, "VX:trbxstart 'b1'", &code), "9000");
  EXPECT_EQ(code, 0);
  std::vector<std::string> record = zvxtest::readLines(dir.file("record"));
  // One run with a single argument writes five lines: program, mark, mark2, arg, end. The first
  // argument is therefore at index 3, and at least four lines must exist before it is read.
  ASSERT_GE(record.size(), 4u);
  EXPECT_EQ(record[0], "program " + dir.file("bin/trbxstart"));
  EXPECT_EQ(record[3], "arg B1");
  // A command the dispatch refuses: too many parameters.
  EXPECT_EQ(act("NOPE:A1:ZVXB", "VX:trbxstart 'B1' 'extra'"), "9082");
  // Take-action text that is not UTF-8 runs nothing; the log shows its bytes escaped.
  size_t lines = zvxtest::readLines(dir.file("record")).size();
  EXPECT_EQ(act(b1, "VX:trbxstart 'BRK\xFF\xFE\xC0\xAF'"), "9080");
  EXPECT_EQ(zvxtest::readLines(dir.file("record")).size(), lines) << "nothing was run";
  std::string log = zvxtest::readFile(dir.file("logs/messages.log"));
  // The log must hold the escapes as plain text, four characters for each byte, beginning with a
  // backslash. The next check makes sure that the raw byte 0xFF did not get into the file as well.
  EXPECT_NE(log.find("BRK\\xFF\\xFE\\xC0\\xAF"), std::string::npos) << log;
  EXPECT_EQ(log.find("\xFF"), std::string::npos);
  // A name that is no component of the host, or that a program would read
  // as an option, runs nothing.
  for (const char* command : {"VX:trbxstart '-rf'", "VX:trbxstart 'B1; rm -rf /'", "VX:trbxstart 'B9'"}) {
    // 'B9' is a well-formed name that this host does not have. It gets the same 9078 as the
    // option-like name and the one with shell characters.
    EXPECT_EQ(act(b1, command), "9078") << command;
    EXPECT_EQ(zvxtest::readLines(dir.file("record")).size(), lines) << command << ": nothing was run";
  }
}

}  // namespace
