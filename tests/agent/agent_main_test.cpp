/*
 * Drives the agent's real entry point, ZVX_AgentMain, against a test framework that records each
 * call, and checks exit codes, call order and logged messages. The fixture points the agent's
 * environment at a temporary directory and replaces its host probes with stubs before main runs.
 * runMain starts main on a second thread; a test either lets the framework loop come up and then
 * requests shutdown, or expects main to return early by itself. Results are read after the join,
 * from zvxfw::registration() and the message capture.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <zvxfw/orv.h>
#include <zvxfw/runtime.h>

#include "zvx_agent.h"
#include "zvx_hostprobe.h"
#include "zvx_test_support.h"

using zvxtest::MessageCapture;
using zvxtest::ScopedEnv;
using zvxtest::TempDir;

namespace {

// Reports success without starting a program and leaves both output arguments as the caller set
// them, so no result depends on what is installed on the test machine.
class NoPrograms : public ZVX_ProgramRunner {
 public:
  int run(const std::string&, const std::vector<std::string>&, std::string&, int&) override { return 0; }
};

// Answers the group lookup from a public vector that is copied out at each call, so a test can
// change the user's membership at any time before it calls runMain.
class Groups : public ZVX_UserGroups {
 public:
  explicit Groups(std::vector<std::string> g) : groups(std::move(g)) {}
  int groupNames(std::vector<std::string>& names) override {
    names = groups;
    return 1;
  }
  std::string loginName() override { return "zvxuser"; }
  std::vector<std::string> groups;
};

// The environment variables are set while the members are constructed, thus before SetUp. The
// probe pointers are installed in SetUp and must be in place before main starts its thread.
class AgentMainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zvxtest::processTraceFile();
    zvxfw::resetForTests();
    ZVX_AgentProbes.programs = &programs;
    ZVX_AgentProbes.users = &users;
    // ZVX_HOST_ROOT already names this directory. It stays empty, so the agent finds no broker and
    // the message sequence is the same on each machine.
    std::filesystem::create_directories(dir.file("host"));
  }
  void TearDown() override {
    // The probes point at members of this fixture, which are destroyed right after TearDown. The
    // global must stop referring to them first.
    ZVX_AgentProbes = ZVX_HostProbes{};
    zvxfw::resetForTests();
  }

  // Runs main on a thread; once the framework loop is up (loader called),
  // asks the framework to shut down. Returns main's result.
  int runMain(std::vector<std::string> args, bool expectLoop) {
    // The pointers lead into the strings of args, the by-value copy held by this call, which stays
    // alive until the join. The closing null follows the argv convention and is not counted in
    // argc.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = -1;
    std::thread t([&] { rc = ZVX_AgentMain(static_cast<int>(args.size()), argv.data()); });
    // With expectLoop false nothing asks for a shutdown, so main has to return on its own or the
    // join below never ends.
    if (expectLoop) {
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      // loaderCalls turning non-zero shows that the loop is up. After 20 seconds the wait gives up
      // and still requests the shutdown; the tests' own expectations then report what is missing.
      while (zvxfw::registration().loaderCalls == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ORV_Shutdown(1);
    }
    // rc is written by the other thread, so it may be read only after this join.
    t.join();
    return rc;
  }

  // Members are constructed in declaration order, and run and host read dir.path(), so dir must
  // stay above them. Destruction runs the other way round, so the variables are released before
  // the directory object.
  TempDir dir;
  ScopedEnv run{"ZVX_RUN_DIR", dir.path().c_str()};
  ScopedEnv msg{"ZVX_MSG_PATH", ZVX_SOURCE_DIR "/base/messages"};
  ScopedEnv host{"ZVX_HOST_ROOT", (dir.path() + "/host").c_str()};
  // With no recorded version the agent registers as 07.01.00, as the first test expects.
  // RecordedVersionAndSubsystemId sets the variable for the other case.
  ScopedEnv version{"ZVX_PRODUCT_VERSION", nullptr};
  NoPrograms programs;
  // jxbrkrs is the membership that decides: without it, as
  // UserOutsideTheGroupsEndsWith50BeforeTheLoop shows, main ends with 50.
  Groups users{{"staff", "jxbrkrs", "jxm"}};
  MessageCapture capture;
};

// The whole normal life of the agent: registration calls in exact order, one loader call, shutdown
// on request, and exit code 0 with the global agent pointer cleared.
TEST_F(AgentMainTest, RegistersInOrderRunsTheLoopAndTearsDown) {
  int rc = runMain({"zvxagent"}, true);
  EXPECT_EQ(rc, 0);
  zvxfw::Registration r = zvxfw::registration();
  const std::vector<std::string> expected = {
      "ORV_SetVersionUsingProduct(VX)",
      "ORV_SetProduct(VX,07.01.00)",
      "ORV_SetAffinity(AFF_TRBX_AGENT)",
      "ORV_SetAffinity(AFF_FEAT_AGENT_TAKEACT)",
      "ORV_SetAffinity(AFF_FEAT_FIRSTLAST)",
      "ORV_SetAffinity(0000000000000000000000000000000000000008000)",
      "ORV_SetAffinity(AFF_V6)",
      "ORV_SetAffinity(AFF_FEAT_AGENT_MGMT)",
      "ORV_SetAffinity(000000000000000000000000000000000000000G000)",
      "ORV_SetNodeType(ZVXA)",
      "ORV_SetCurrency(2,10)",
      "ORV_RegisterAgentLoader",
      "ORV_RegisterCommandCallback(VX)",
  };
  std::vector<std::string> calls;
  // Calls with these three prefixes are left out, so they may occur anywhere without upsetting the
  // strict comparison. rfind with position 0 is a starts-with test.
  for (const std::string& c : r.calls)
    if (c.rfind("ORV_GetOriginnode", 0) != 0 && c.rfind("ORV_Shutdown", 0) != 0 && c.rfind("ORV_Subnode", 0) != 0)
      calls.push_back(c);
  EXPECT_EQ(calls, expected);
  EXPECT_EQ(r.product, "VX");
  EXPECT_EQ(r.version, "07.01.00");
  EXPECT_EQ(r.nodeType, "ZVXA");
  EXPECT_EQ(r.currency[0], 2);
  EXPECT_EQ(r.currency[1], 10);
  ASSERT_EQ(r.callbacks.size(), 1u);
  EXPECT_EQ(r.callbacks[0].first, "VX");
  EXPECT_EQ(r.loaderCalls, 1);

  auto idx = capture.indexes();
  // A message that was not logged gets the position idx.size(), one past the last real one. The
  // assertion below uses this to prove that ZVXA000I is present.
  auto pos = [&](int m) { return std::find(idx.begin(), idx.end(), m) - idx.begin(); };
  ASSERT_NE(pos(ZVXA000I), static_cast<long>(idx.size()));
  EXPECT_LT(pos(ZVXA033W), pos(ZVXA000I)) << "no broker on the empty host";
  EXPECT_LT(pos(ZVXA000I), pos(ZVXA036I));
  EXPECT_EQ(idx.back(), ZVXA100I);
  EXPECT_TRUE(capture.has(ZVXA024I)) << "the re-discovery thread ended";
  EXPECT_EQ(pZVXAgent, nullptr);
}

// A recorded version replaces the default one: "VX=07.01.02" is registered as 07.01.02 and no
// ORV_SetProduct call is made. The agentId from the parameter file becomes the subsystem id.
TEST_F(AgentMainTest, RecordedVersionAndSubsystemId) {
  ScopedEnv v{"ZVX_PRODUCT_VERSION", "VX=07.01.02"};
  zvxtest::writeFile(dir.file("zvx.xml"), "<ZvxAgent agentId=\"A1\"/>");
  int rc = runMain({"zvxagent", dir.file("zvx.xml")}, true);
  EXPECT_EQ(rc, 0);
  zvxfw::Registration r = zvxfw::registration();
  EXPECT_EQ(r.version, "07.01.02");
  EXPECT_EQ(r.subsystemId, "A1");
  for (const std::string& c : r.calls) EXPECT_NE(c.rfind("ORV_SetProduct", 0), 0u) << c;
}

// Dropping one group is enough to be refused. Main ends by itself with 50, before the loader is
// called, and one ZVXA141E message must name the group that is lacking.
TEST_F(AgentMainTest, UserOutsideTheGroupsEndsWith50BeforeTheLoop) {
  users.groups = {"staff", "jxm"};
  int rc = runMain({"zvxagent"}, false);
  EXPECT_EQ(rc, 50);
  auto m = capture.messages();
  bool namesGroup = false;
  for (auto& x : m)
    if (x.index == ZVXA141E && x.inserts.find("jxbrkrs") != std::string::npos) namesGroup = true;
  EXPECT_TRUE(namesGroup);
  auto idx = capture.indexes();
  auto at = [&](int v) { return std::find(idx.begin(), idx.end(), v) - idx.begin(); };
  EXPECT_LT(at(ZVXA063E), at(ZVXA050E));
  EXPECT_LT(at(ZVXA050E), at(ZVXA100I));
  zvxfw::Registration r = zvxfw::registration();
  EXPECT_EQ(r.loaderCalls, 0);
  EXPECT_EQ(r.shutdownRequested, 0) << "the framework is not asked to shut down";
}

TEST_F(AgentMainTest, UnparsableParameterFileEndsWith51BeforeAnyFrameworkCall) {
  // The start tag is never closed, so this is not well-formed XML. Main must answer 51 while the
  // list of framework calls is still empty.
  zvxtest::writeFile(dir.file("bad.xml"), "<ZvxAgent agentId=\"A1\"");
  int rc = runMain({"zvxagent", dir.file("bad.xml")}, false);
  EXPECT_EQ(rc, 51);
  EXPECT_TRUE(capture.has(ZVXA051E));
  EXPECT_TRUE(zvxfw::registration().calls.empty());
}

}  // namespace

// A time scale that does not parse or is not positive is refused at start
// with its message, before any framework call.
TEST_F(AgentMainTest, TimeScaleThatIsNotAPositiveNumberIsRefused) {
  // "1x" shows that a leading number is not enough. "nan" and "inf" are accepted by the standard
  // floating-point parsers, so they need a refusal of their own.
  for (const char* value : {"abc", "0", "-1", "1x", "nan", "inf"}) {
    // All values share one fixture, so the messages of the previous value must go before front()
    // is looked at.
    capture.clear();
    ScopedEnv scale{"ZVX_TIME_SCALE", value};
    EXPECT_EQ(runMain({"zvxagent"}, false), 2) << value;
    auto logged = capture.messages();
    ASSERT_FALSE(logged.empty()) << value;
    EXPECT_EQ(logged.front().index, ZVXA170E) << value;
    EXPECT_EQ(logged.front().inserts, value);
    EXPECT_EQ(zvxfw::registration().calls.size(), 0u) << value;
  }
}

// --help wins even after a parameter file and gives 0, while an unknown option, or a lone dash,
// gives 2. The capture is not cleared between cases, so each check for silence also covers the
// cases before it.
TEST_F(AgentMainTest, HelpAndOptionsAreAnsweredBeforeAnythingStarts) {
  struct Case {
    std::vector<std::string> args;
    int rc;
  } cases[] = {
      {{"zvxagent", "--help"}, 0},
      {{"zvxagent", dir.file("zvx.xml"), "--help"}, 0},
      {{"zvxagent", "-x"}, 2},
      {{"zvxagent", "--parms"}, 2},
      {{"zvxagent", "-"}, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(runMain(c.args, false), c.rc) << c.args[1];
    EXPECT_TRUE(capture.indexes().empty()) << c.args[1];
    EXPECT_EQ(zvxfw::registration().calls.size(), 0u) << c.args[1];
  }
}

TEST_F(AgentMainTest, ServedControlSocketEndsWith52BeforeAnyMessage) {
  std::string path = dir.file("zvxagent.sock");
  int live = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  ASSERT_EQ(::bind(live, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The kernel completes connections to a listening socket up to its backlog, so the socket counts
  // as served without any thread calling accept.
  ASSERT_EQ(::listen(live, 4), 0);
  pid_t owner = 0;
  // Confirms the setup before main runs: the path is seen as served, and the owner is this very
  // process because the test holds the socket itself.
  EXPECT_TRUE(zvxfw::controlSocketServed(path, &owner));
  EXPECT_EQ(owner, getpid());
  // The fixture's ZVX_RUN_DIR is the directory that holds this socket, so main meets it as its own
  // control socket and ends with 52, with nothing logged or registered.
  EXPECT_EQ(runMain({"zvxagent"}, false), 52);
  EXPECT_TRUE(capture.indexes().empty());
  EXPECT_EQ(zvxfw::registration().calls.size(), 0u);
  ::close(live);
}

TEST_F(AgentMainTest, TakeActionResultsAreRegisteredWithTheirMeanings) {
  EXPECT_EQ(runMain({"zvxagent"}, true), 0);
  zvxfw::Registration r = zvxfw::registration();
  auto& texts = r.enumerations["VXCOMMAND.RESULT"];
  // Each of these codes must have some text; only the wording of 9079 is fixed, below.
  for (int code : {0, 9000, 9079, 9088, 9148, 9600, 9601, 9605, 9611})
    EXPECT_FALSE(texts[code].empty()) << code;
  EXPECT_EQ(texts[9079], "the target subnode does not exist");
}
