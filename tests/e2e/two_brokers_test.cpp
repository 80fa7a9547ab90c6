#include <gtest/gtest.h>

#include <csignal>
#include <dirent.h>
#include <string>

#include "zvx_process.h"
#include "zvx_test_support.h"

using zvxtest::Env;
using zvxtest::TempDir;

namespace {

const std::string kBin = ZVX_BINARY_DIR;
const std::string kAgent = kBin + "/zvxagent";
const std::string kConsole = kBin + "/platform/framework/zvxconsole";
const std::string kJxAdmin = kBin + "/platform/jx/jxadmin";
const std::string kHost = kBin + "/tools/brokersim/host/brokersim-host";

// Live processes named name whose parent is parent (any parent when 0).
std::vector<int> processesNamed(const std::string& name, int parent = 0) {
  std::vector<int> pids;
  DIR* d = opendir("/proc");
  if (!d) return pids;
  while (dirent* e = readdir(d)) {
    int pid = atoi(e->d_name);
    if (pid <= 0) continue;
    std::string comm = zvxtest::readFile("/proc/" + std::string(e->d_name) + "/comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    std::string stat = zvxtest::readFile("/proc/" + std::string(e->d_name) + "/stat");
    size_t close = stat.rfind(')');
    bool zombie = close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
    int ppid = 0;
    if (close != std::string::npos) sscanf(stat.c_str() + close + 2, "%*c %d", &ppid);
    if (comm == name && !zombie && (parent == 0 || ppid == parent)) pids.push_back(pid);
  }
  closedir(d);
  return pids;
}

class TwoBrokersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    groups = zvxtest::agentGroups();
    if (groups.empty()) GTEST_SKIP() << "the groups jxbrkrs and jxm cannot be set up here";
    env = {{"ZVX_RUN_DIR", dir.path()},
           {"JX_DATA_DIR", dir.file("jx")},
           {"ZVX_MSG_PATH", ZVX_SOURCE_DIR "/core/messages"},
           {"ZVX_HOST_ROOT", dir.file("host")},
           {"YLORV_LOG_PATH", dir.path()},
           {"ZVX_TIME_SCALE", "0.02"}};
    for (const char* qm : {"QMA", "QMB"}) {
      ASSERT_EQ(jx({"create", qm}), 0);
      ASSERT_EQ(jx({"start", qm}), 0);
      ASSERT_EQ(jx({"define", qm, "local", "SYSTEM.BROKER.ADMIN.QUEUE"}), 0);
      ASSERT_EQ(jx({"define", qm, "local", "SYSTEM.BROKER.CONTROL.QUEUE"}), 0);
      ASSERT_EQ(jx({"define", qm, "model", "SYSTEM.BROKER.MODEL.QUEUE"}), 0);
    }
    layOut(true);
    zvxtest::writeFile(dir.file("zvx.xml"),
                       "<ZvxAgent agentId=\"T1\" discoveryInterval=\"60\" defaultStatisticInterval=\"60\">\n"
                       "  <ConnectQueueManager name=\"QMA\"/>\n"
                       "  <ConnectQueueManager name=\"QMB\"/>\n"
                       "</ZvxAgent>\n");
  }
  void TearDown() override {
    if (groups.empty()) return;
    jx({"stop", "QMA"});
    jx({"stop", "QMB"});
  }
  int jx(std::vector<std::string> args) {
    args.insert(args.begin(), kJxAdmin);
    std::string out;
    return zvxtest::runProgram(kJxAdmin, args, env, &out);
  }
  void layOut(bool both) {
    std::string desc = "boot 1700000000\n"
                       "broker BROKER_ONE trbx-new\n  qmgr QMA\n  pid 5001\n  running 1700000100\n";
    if (both) desc += "broker BROKER_TWO trbx-new\n  qmgr QMB\n  pid 5002\n  running 1700000200\n";
    zvxtest::writeFile(dir.file("host.desc"), desc);
    std::string out;
    ASSERT_EQ(zvxtest::runProgram(kHost, {kHost, "--clean", dir.file("host"), dir.file("host.desc")}, env, &out), 0)
        << out;
  }
  std::string console(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {kConsole};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    zvxtest::runProgram(kConsole, argv, env, &out);
    return out;
  }
  std::string messages() { return zvxtest::readFile(dir.file("logs/messages.log")); }
  bool waitForText(const std::string& text, int timeoutMs, size_t from = 0) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
      if (messages().find(text, from) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  static size_t count(const std::string& s, const std::string& what) {
    size_t n = 0;
    for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
    return n;
  }

  TempDir dir;
  Env env;
  std::vector<gid_t> groups;
};

TEST_F(TwoBrokersTest, TwoSubnodesRediscoveryAndOrderlyEnd) {
  zvxtest::Process agent = zvxtest::spawn(kAgent, {kAgent, dir.file("zvx.xml")}, env, dir.file("agent.out"), groups);
  ASSERT_TRUE(waitForText("ZVXA000I", 20000)) << messages() << zvxtest::readFile(dir.file("agent.out"));
  std::string log = messages();
  EXPECT_EQ(count(log, "ZVXA034I"), 2u) << log;
  std::string subnodes = console({"subnodes"});
  EXPECT_NE(subnodes.find("BROKER_ONE:T1:ZVXB"), std::string::npos) << subnodes;
  EXPECT_NE(subnodes.find("BROKER_TWO:T1:ZVXB"), std::string::npos) << subnodes;

  // The second connection is served by a child of the agent.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (processesNamed("zvxaqmux", agent.pid).empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::vector<int> children = processesNamed("zvxaqmux", agent.pid);
  EXPECT_EQ(children.size(), 1u);

  // Remove one broker: the next re-discovery tears its collector down.
  size_t mark = messages().size();
  layOut(false);
  ASSERT_TRUE(waitForText("ZVXA035I", 30000, mark)) << messages();
  ASSERT_TRUE(waitForText("ZVXA026I", 30000, mark)) << messages();
  subnodes = console({"subnodes"});
  EXPECT_EQ(subnodes.find("BROKER_TWO"), std::string::npos) << subnodes;
  EXPECT_NE(subnodes.find("BROKER_ONE:T1:ZVXB"), std::string::npos) << subnodes;

  agent.kill(SIGTERM);
  ASSERT_TRUE(agent.wait(30000)) << messages();
  EXPECT_EQ(agent.exitCode(), 0);
  log = messages();
  EXPECT_LT(log.find("ZVXA036I"), log.find("ZVXA100I"));
  for (int child : children) EXPECT_NE(::kill(child, 0), 0) << "no child left: " << child;
}

}  // namespace
