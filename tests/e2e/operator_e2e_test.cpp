// What an operator meets at the agent's control socket and command line,
// against a running agent: idle connections that would lock consoles out, a
// sample and a history collection larger than one reply frame, a second agent
// on the same run directory, a take action whose answer comes after the agent
// gave it up, the meanings of take-action results, followers that hold every
// follow slot, and FIFOs in the place of the agent's own files.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <memory>

#include <string>
#include <thread>
#include <vector>

#include "zvx_e2e.h"

namespace {

const char kUuid[] = "1f2e3d4c-5b6a-7980-a1b2-c3d4e5f60718";
const char kNode[] = "BRKONE:T1:ZVXB";

const char kBroker[] =
    "broker BRKONE 1f2e3d4c-5b6a-7980-a1b2-c3d4e5f60718\n"
    "group default e0000000-0000-4000-8000-000000000001\n"
    "  flow Orders f0000000-0000-4000-8000-000000000001\n"
    "    node ComYrdJXInputNode a0000000-0000-4000-8000-000000000001 IN queueName=ORDERS.IN\n"
    "    node ComYrdJXOutputNode a0000000-0000-4000-8000-000000000002 OUT queueName=ORDERS.OUT\n"
    "    connect a0000000-0000-4000-8000-000000000001 out a0000000-0000-4000-8000-000000000002 in\n";

size_t lines(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

class OperatorE2ETest : public zvxtest::AgentE2ETest {
 protected:
  // One broker on QMA named as in description, with the host laid out for it.
  ::testing::AssertionResult startAll(const std::string& description, const std::string& name,
                                      const std::string& uuid) {
    return startOneBroker("QMA", description, name, uuid,
                          "<ZvxAgent agentId=\"T1\" defaultCollectNodeData=\"YES\">\n  <MonitorBroker name=\"" + name +
                              "\" refreshInterval=\"30000\"/>\n  <ConnectQueueManager name=\"QMA\"/>\n</ZvxAgent>\n");
  }
  int connectRaw() {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", dir.file("zvxagent.sock").c_str());
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }
  // Everything the agent sends on a connection until it closes it (at most timeoutMs).
  static std::string drain(int fd, int timeoutMs) {
    std::string got;
    char buf[4096];
    struct pollfd p = {fd, POLLIN, 0};
    while (::poll(&p, 1, timeoutMs) > 0) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    return got;
  }
};

TEST_F(OperatorE2ETest, IdleConnectionsAreClosedAndTheRefusedConsoleIsToldWhy) {
  env["ZVX_CONTROL_TIMEOUT"] = "3";
  ASSERT_TRUE(startAll(kBroker, "BRKONE", kUuid));
  // A connection that has just ended may still count for a moment, so that
  // one of the 64 is refused and the console then served: such a round is
  // made again with 64 new connections.
  std::vector<int> idle;
  auto holdAll = [&] {
    if (!idle.empty()) {
      for (int fd : idle) ::close(fd);
      idle.clear();
      std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the server sees them end
    }
    for (int i = 0; i < 64; ++i) {
      int fd = connectRaw();
      if (fd < 0) return false;
      idle.push_back(fd);
    }
    return true;
  };
  int rc = 0;
  std::string out;
  ASSERT_TRUE(zvxtest::eventually(
      [&] {
        if (!holdAll()) return false;
        out = console({"info"}, &rc);
        return rc == 1;
      },
      30000))
      << out;
  EXPECT_NE(out.find("too many connections"), std::string::npos) << out;
  EXPECT_NE(out.find("try again later"), std::string::npos) << out;
  // The idle ones are closed after their time, each told why.
  size_t told = 0;
  for (int fd : idle) {
    if (drain(fd, 20000).find("no complete request within 3 seconds") != std::string::npos) ++told;
    ::close(fd);
  }
  EXPECT_GE(told, 60u);
  out = console({"info"}, &rc);
  EXPECT_EQ(rc, 0) << out;
}

TEST_F(OperatorE2ETest, LargeSampleIsStreamedWholeAndHistoryReportsWhatItWrote) {
  std::string description;
  ASSERT_EQ(zvxtest::runProgram(zvxtest::kBrokerProgram,
                                {zvxtest::kBrokerProgram, "--generate", "BIGBRK", "50", "50", "10"}, env,
                                &description),
            0)
      << description;
  // "broker NAME UUID ..."
  std::string first = description.substr(0, description.find('\n'));
  size_t at = first.find(' ', first.find(' ') + 1) + 1;
  std::string uuid = first.substr(at, first.find(' ', at) - at);
  ASSERT_TRUE(startAll(description, "BIGBRK", uuid));
  const size_t kNodes = 50 * 50 * 10;
  auto sampleLines = [&](std::string* out) {
    int rc = zvxtest::runProgram(zvxtest::kConsoleProgram,
                                 {zvxtest::kConsoleProgram, "sample", "ZVXTDFFN", "--format", "csv"}, env, out,
                                 240000);
    return rc == 0 ? lines(*out) : 0;
  };
  std::string out;
  ASSERT_TRUE(zvxtest::eventually([&] { return sampleLines(&out) == kNodes + 1; }, 240000))
      << lines(out) << " lines\n"
      << out.substr(0, 2000);
  EXPECT_GT(out.size(), 1000000u);

  // Every collection succeeds and appends all rows once.
  std::string file = dir.file("history/ZVXTDFFN.hist");
  for (size_t round = 1; round <= 2; ++round) {
    std::string h;
    int rc = zvxtest::runProgram(zvxtest::kConsoleProgram, {zvxtest::kConsoleProgram, "history", "ZVXTDFFN"}, env,
                                 &h, 240000);
    ASSERT_EQ(rc, 0) << h.substr(h.size() > 2000 ? h.size() - 2000 : 0);
    EXPECT_NE(h.find(std::to_string(kNodes) + " rows appended to " + file), std::string::npos)
        << h.substr(h.size() > 500 ? h.size() - 500 : 0);
    EXPECT_EQ(lines(zvxtest::readFile(file)), 1 + round * kNodes);
  }
}

TEST_F(OperatorE2ETest, SecondAgentOnTheRunDirectoryIsRefusedBeforeItLogs) {
  ASSERT_TRUE(startAll(kBroker, "BRKONE", kUuid));
  // The running agent may still be logging its own start-up: what the second
  // one must not add is a start or an end of its own.
  auto count = [this](const std::string& id) {
    size_t n = 0;
    const std::string log = messages();
    for (size_t p = log.find(id); p != std::string::npos; p = log.find(id, p + 1)) ++n;
    return n;
  };
  const size_t started = count("ZVXA000I"), ended = count("ZVXA100I");
  std::string out;
  int rc = zvxtest::runProgram(zvxtest::kAgentProgram, {zvxtest::kAgentProgram, dir.file("zvx.xml")}, env, &out);
  EXPECT_EQ(rc, 52) << out;
  EXPECT_NE(out.find(dir.file("zvxagent.sock")), std::string::npos) << out;
  EXPECT_NE(out.find("pid " + std::to_string(agent->pid)), std::string::npos) << out;
  EXPECT_EQ(count("ZVXA000I"), started) << messages();
  EXPECT_EQ(count("ZVXA100I"), ended) << messages();
  rc = 0;
  console({"info"}, &rc);
  EXPECT_EQ(rc, 0) << "the running agent still serves";
}

TEST_F(OperatorE2ETest, AnswerAfterTheAgentGaveUpIsLoggedWithTheCommand) {
  ASSERT_TRUE(startAll(kBroker, "BRKONE", kUuid));
  ASSERT_TRUE(zvxtest::eventually([&] { return sample("ZVXTDFFN").size() == 2; }, 20000));
  // 300 agent seconds later: past the caller's wait and both time-outs.
  ASSERT_EQ(brokerControl(0, "fault stop delay 1 6000").rfind("ok", 0), 0u);
  int rc = 0;
  std::string out = console({"action", "--node", kNode, "VX:mflowstop 'default' 'Orders'"}, &rc);
  EXPECT_EQ(rc, 1) << out;
  EXPECT_NE(out.find("Result: 9600\nMeaning: no answer from the broker in time"), std::string::npos) << out;
  ASSERT_TRUE(waitForText("The take action 'VX:mflowstop 'default' 'Orders'' ended with Failure, code 9600", 20000))
      << messages();
  ASSERT_TRUE(waitForText("The take action 'VX:mflowstop 'default' 'Orders'' ended with success, code 0", 30000))
      << messages();
  EXPECT_EQ(messages().find("ZVXA040W"), std::string::npos) << messages();
}

TEST_F(OperatorE2ETest, TakeActionResultsAreShownWithTheirMeaning) {
  ASSERT_TRUE(startAll(kBroker, "BRKONE", kUuid));
  struct Case {
    std::string node, command, shown;
    int rc;
  } cases[] = {
      {"NOPE:T1:ZVXB", "VX:mflowstop 'default'", "Result: 9079\nMeaning: the target subnode does not exist\n", 1},
      {kNode, "VX:mflowstop 'nogroup'", "Result: 9088\nMeaning: the execution group is not in the broker's", 1},
      {kNode, "VX:mflowstart 'default'", "Result: 0\nMeaning: success\n", 0},
  };
  ASSERT_TRUE(zvxtest::eventually([&] { return sample("ZVXTDFFN").size() == 2; }, 20000));
  for (const auto& c : cases) {
    int rc = -1;
    std::string out = console({"action", "--node", c.node, c.command}, &rc);
    EXPECT_EQ(rc, c.rc) << c.command << "\n" << out;
    EXPECT_NE(out.find(c.shown), std::string::npos) << c.command << "\n" << out;
    EXPECT_EQ(out.find("TYPE=ATR"), std::string::npos) << out;
  }
}

TEST(AgentCommandLine, HelpAndUnknownOptions) {
  struct Case {
    std::vector<std::string> args;
    int rc;
    const char* shown;
  } cases[] = {
      {{"--help"}, 0, "usage: zvxagent [PARAMETER-FILE]"},
      {{"-h"}, 2, "unknown option -h"},
      {{"--version"}, 2, "unknown option --version"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {zvxtest::kAgentProgram};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string out;
    EXPECT_EQ(zvxtest::runProgram(zvxtest::kAgentProgram, argv, {}, &out), c.rc) << c.args[0] << "\n" << out;
    EXPECT_NE(out.find(c.shown), std::string::npos) << out;
  }
}

}  // namespace

namespace {

// A test process removes the trace file it made in the temporary directory.
TEST(TestSupport, ATestProcessRemovesItsTraceFile) {
  const std::string program = ZVX_BINARY_DIR "/tests/agent/agent_test";
  zvxtest::Process p =
      zvxtest::spawn(program, {program, "--gtest_filter=AgentMainTest.RegistersInOrder*"}, {}, "/dev/null");
  ASSERT_TRUE(p.wait(60000));
  EXPECT_EQ(p.exitCode(), 0);
  struct stat st;
  EXPECT_NE(::stat(("/tmp/zvxtest-trace-" + std::to_string(p.pid) + ".log").c_str(), &st), 0);
}

}  // namespace

namespace {

// Consoles that follow events hold slots of their own: with all of them in
// use the console still gets its short commands answered, and one more
// follower is told what holds the slots.
TEST_F(OperatorE2ETest, SixtyFourFollowersLeaveTheConsoleItsShortCommands) {
  ASSERT_TRUE(startAll(kBroker, "BRKONE", kUuid));
  std::vector<std::unique_ptr<zvxtest::Process>> followers;
  for (int i = 0; i < 64; ++i)
    followers.emplace_back(new zvxtest::Process(zvxtest::spawn(
        zvxtest::kConsoleProgram, {zvxtest::kConsoleProgram, "follow", "ZVXTPREV", "--format", "csv"}, env,
        dir.file("follow" + std::to_string(i) + ".out"))));
  // Each prints its head line once the agent follows for it.
  ASSERT_TRUE(zvxtest::eventually(
      [&] {
        for (int i = 0; i < 64; ++i)
          if (zvxtest::readFile(dir.file("follow" + std::to_string(i) + ".out")).find("ORIGINNODE") ==
              std::string::npos)
            return false;
        return true;
      },
      30000));
  int rc = -1;
  std::string out = console({"info"}, &rc);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("Product:      VX"), std::string::npos) << out;
  EXPECT_EQ(sample("ZVXTDFFN").size(), 2u);
  out = console({"follow", "ZVXTPREV"}, &rc);
  EXPECT_EQ(rc, 1) << out;
  EXPECT_NE(out.find("too many follow connections: the agent serves 64 at a time"), std::string::npos) << out;
  for (auto& f : followers) f->kill(SIGTERM);
  for (auto& f : followers) EXPECT_TRUE(f->wait(10000));
}

}  // namespace

namespace {

// The agent's own files with a FIFO in their place (the trace, the message
// log, the persistent broker file): the agent starts, serves its console,
// collects, and ends on SIGTERM; the file is refused, never waited on.
class OwnFilesE2ETest : public zvxtest::AgentE2ETest {
 protected:
  void SetUp() override {
    AgentE2ETest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(startQueueManager("QMA"));
    ASSERT_TRUE(startBroker("QMA", kBroker));
    ASSERT_TRUE(layOutHost(zvxtest::oneBrokerHost("BRKONE", "QMA", kUuid)));
    writeParameters(
        "<ZvxAgent agentId=\"T1\" defaultCollectNodeData=\"YES\" defaultPersistentBrokerData=\"YES\">\n"
        "  <MonitorBroker name=\"BRKONE\" refreshInterval=\"30000\"/>\n"
        "  <ConnectQueueManager name=\"QMA\"/>\n"
        "</ZvxAgent>\n");
  }
  // The FIFO goes before the harness reads the log (a FIFO would hold the reader).
  void TearDown() override {
    if (!fifo.empty()) ::unlink(fifo.c_str());
    AgentE2ETest::TearDown();
  }
  std::string fifo;
};

TEST_F(OwnFilesE2ETest, AFifoInPlaceOfAnOwnFileHoldsNeitherStartNorCollectionNorShutdown) {
  struct Case {
    const char* file;
    const char* logged;  // the message that refuses it (null: the message log itself)
  } cases[] = {
      {"trace.log", "ZVXA000I"},
      {"logs/messages.log", nullptr},
      {"history/ZVX_Persist_BRKONE.xml", "ZVXA160E"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    fifo = dir.file(c.file);
    ASSERT_EQ(zvxtest::runProgram("/bin/mkdir", {"/bin/mkdir", "-p", fifo.substr(0, fifo.rfind('/'))}, env, nullptr),
              0);
    ::unlink(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    agent.reset(new zvxtest::Process(zvxtest::spawn(zvxtest::kAgentProgram,
                                                    {zvxtest::kAgentProgram, dir.file("zvx.xml")}, env,
                                                    dir.file("agent.out"), groups)));
    ASSERT_TRUE(zvxtest::eventually([&] { return zvxtest::socketAccepts(dir.file("zvxagent.sock")); }, 20000))
        << zvxtest::readFile(dir.file("agent.out"));
    int rc = -1;
    std::string out = console({"info"}, &rc);
    EXPECT_EQ(rc, 0) << out;
    // The collector reads the broker and carries out take actions.
    EXPECT_TRUE(zvxtest::eventually([&] { return sample("ZVXTDFFN").size() == 2; }, 20000));
    out = console({"action", "--node", kNode, "VX:mflowstop 'default' 'Orders'"}, &rc);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("Result: 0\n"), std::string::npos) << out;
    if (c.logged) {
      EXPECT_TRUE(waitForText(c.logged, 20000)) << messages();
    }
    agent->kill(SIGTERM);
    EXPECT_TRUE(agent->wait(30000)) << "the agent did not end on SIGTERM";
    ::unlink(fifo.c_str());
    if (!agent->exited) {
      agent->kill(SIGKILL);
      agent->wait(10000);
    }
    EXPECT_EQ(agent->exitCode(), 0) << zvxtest::readFile(dir.file("agent.out"));
  }
}

}  // namespace
