// The statistics tables through the console against a running agent, while
// the simulated plug-in counts messages into the broker's segment on
// command: the counts and averages of every table against hand-computed
// figures, the interval figures and rates of a cycle, a reset take action
// (ZVXA125I once), and per-user statistics of the console's user kept apart
// from another requester; and locks of the segment held by another process.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "zvx_e2e.h"
#include "zvx_lock_holder.h"

using zvxtest::Row;

namespace {

const char kUuid[] = "5e000000-0000-4000-8000-0000000000c1";
const char kNode[] = "STATBRK:S1:ZVXB";
const std::string kPluginProgram = ZVX_BINARY_DIR "/tools/brokersim/plugin/brokersim-plugin";

// Orders runs (input, a sub-flow's input node, output); Invoices is stopped.
const char kBroker[] =
    "broker STATBRK 5e000000-0000-4000-8000-0000000000c1\n"
    "group default e5000000-0000-4000-8000-000000000001\n"
    "  flow Orders f5000000-0000-4000-8000-000000000001\n"
    "    node ComYrdJXInputNode a5000000-0000-4000-8000-000000000001 IN queueName=ORDERS.IN\n"
    "    node ComYrdComputeNode a5000000-0000-4000-8000-000000000002 PRICE nodeType=4 subFlow=Pricing\n"
    "    node ComYrdJXOutputNode a5000000-0000-4000-8000-000000000003 OUT queueName=ORDERS.OUT\n"
    "  flow Invoices f5000000-0000-4000-8000-000000000002 stopped\n"
    "    node ComYrdJXInputNode a5000000-0000-4000-8000-000000000004 IN queueName=INVOICES.IN\n"
    "    node ComYrdJXOutputNode a5000000-0000-4000-8000-000000000005 OUT queueName=INVOICES.OUT\n";

// Messages per second in hundredths, as the tables round them.
long rate(long n, long d) {
  if (n < 1 || d == 0) return 0;
  long q = n * 100 / d, r = n * 100 % d;
  return 2 * r >= d ? q + 1 : q;
}

class StatisticsE2ETest : public zvxtest::AgentE2ETest {
 protected:
  void SetUp() override {
    AgentE2ETest::SetUp();
    if (IsSkipped()) return;
    ZVX_REQUIRE_SETUP(::access(kPluginProgram.c_str(), X_OK) == 0, kPluginProgram);
    ASSERT_TRUE(startQueueManager("QMS"));
    ASSERT_TRUE(startBroker("QMS", kBroker));
    ASSERT_TRUE(layOutHost(std::string("boot 1700000000\nbroker STATBRK trbx-new\n  qmgr QMS\n  uuid ") + kUuid +
                           "\n  pid 4242\n  running 1700003600\nplugin memory 65536 temp /var/zvx/tmp\n"));
    zvxtest::writeFile(dir.file("plugin.desc"), kBroker);
    plugin.reset(new zvxtest::Process(zvxtest::spawn(
        kPluginProgram, {kPluginProgram, dir.file("plugin.desc"), "--control", dir.file("plugin.sock")}, env,
        dir.file("plugin.out"))));
    ASSERT_TRUE(zvxtest::eventually(
        [&] { return zvxtest::readFile(dir.file("plugin.out")).find("ready") != std::string::npos || plugin->wait(10); },
        20000) && !plugin->exited)
        << zvxtest::readFile(dir.file("plugin.out"));
    // Full cycles every 60 s, 1.2 s at the tests' time scale.
    writeParameters("<ZvxAgent agentId=\"S1\" defaultStatisticInterval=\"60\" defaultTakeActionAuthUsers=\"*\">\n"
                    "  <ConnectQueueManager name=\"QMS\"/>\n</ZvxAgent>\n");
    ASSERT_TRUE(startAgent());
  }
  void TearDown() override {
    // The agent lets go of the segment before the plug-in, which removes it.
    AgentE2ETest::TearDown();
    if (plugin) {
      plugin->kill(SIGTERM);
      plugin->wait(10000);
    }
  }
  std::string plug(const std::string& command) { return zvxtest::controlCommand(dir.file("plugin.sock"), command); }
  // A sample's row whose column holds value (an empty row when none does).
  Row rowWhere(const std::string& table, const std::string& column, const std::string& value,
               const std::vector<std::string>& options = {}) {
    for (const Row& r : sample(table, options))
      if (r.at(column) == value) return r;
    return {};
  }
  // Waits until a row of the table shows the value in the column.
  bool waitFor(const std::string& table, const std::string& key, const std::string& keyValue,
               const std::string& column, const std::string& value) {
    return zvxtest::eventually(
        [&] {
          Row r = rowWhere(table, key, keyValue);
          return r.count(column) && r.at(column) == value;
        },
        30000);
  }
  int action(const std::string& command) {
    int rc = 0;
    std::string out = console({"action", "--node", kNode, command}, &rc);
    size_t at = out.find("Result: ");
    // A failure's result is printed too (the console then exits 1).
    return at != std::string::npos ? std::atoi(out.c_str() + at + 8) : -1;
  }

  std::unique_ptr<zvxtest::Process> plugin;
};

TEST_F(StatisticsE2ETest, TablesFollowThePluginsCountsResetsAndPerUserStatistics) {
  ASSERT_EQ(plug("send 5"), "ok");
  // The plug-in counts a message at each node in turn: a cycle between two
  // nodes' counts sees the input's fifth before the output's.
  ASSERT_TRUE(waitFor("ZVXTSTMF", "MSG_FLOW", "Orders", "STMF_OMSGI", "5")) << messages();
  ASSERT_TRUE(waitFor("ZVXTSTMF", "MSG_FLOW", "Orders", "STMF_OMSGO", "5")) << messages();

  // Every message: 1024 bytes, 5 ms elapsed and 2 ms queued at each node.
  struct Case {
    const char* table;
    const char* key;
    const char* keyValue;
    std::vector<std::pair<const char*, const char*>> columns;
  } cases[] = {
      {"ZVXTSTBR", "BROKER", "STATBRK",
       {{"STBR_OMSGI", "5"}, {"STBR_OMSGO", "5"}, {"STBR_OASIZ", "1024"}, {"STBR_OASEC", "5"}, {"STBR_OAQUE", "2"},
        {"STBR_OATOT", "7"}, {"STBR_OMSIZ", "1024"}, {"STBR_OXSIZ", "1024"}, {"STBR_EGCNT", "1"}, {"STBR_MFMON", "2"},
        {"STBR_STAT", "1"}}},
      {"ZVXTSTEG", "EXEC_GROUP", "default", {{"STEG_OMSGI", "5"}, {"STEG_MFMON", "2"}, {"STEG_OASEC", "5"}}},
      {"ZVXTSTMF", "MSG_FLOW", "Orders",
       {{"STMF_OMSGI", "5"}, {"STMF_OMSGO", "5"}, {"STMF_NODES", "3"}, {"STMF_OXQUE", "2"}, {"STMF_OATOT", "7"}}},
      {"ZVXTSTMF", "MSG_FLOW", "Invoices", {{"STMF_OMSGI", "0"}, {"STMF_OASEC", "0"}, {"STMF_DTTMF", "0000000000000000"}}},
      {"ZVXTSTFN", "NODE_LABEL", "IN", {{"STFN_OMSG", "5"}, {"STFN_OAQUE", "2"}, {"STFN_OATOT", "7"}, {"NODE_TYPE", "1"}}},
      {"ZVXTSTFN", "NODE_LABEL", "PRICE",
       {{"STFN_OMSG", "5"}, {"STFN_OAQUE", "0"}, {"STFN_OATOT", "5"}, {"USUB_FLOW", "Pricing"}, {"NODE_TYPE", "4"}}},
      // The sub-flow: PRICE is its input; it has no output node.
      {"ZVXTSTSF", "SUB_FLOW", "Pricing",
       {{"STSF_OMSGI", "5"}, {"STSF_OMSGO", "0"}, {"STSF_OASEC", "5"}, {"STSF_OASIZ", "1024"}, {"STSF_NODES", "1"}}},
  };
  for (const Case& c : cases) {
    const bool broker = std::string(c.table) == "ZVXTSTBR";
    Row r = rowWhere(c.table, c.key, c.keyValue,
                     broker ? std::vector<std::string>{} : std::vector<std::string>{"--where", "EXEC_GROUP = default"});
    ASSERT_FALSE(r.empty()) << c.table << " " << c.keyValue;
    for (const auto& [column, value] : c.columns) EXPECT_EQ(r.at(column), value) << c.table << " " << c.keyValue << " " << column;
  }

  // Three more: a cycle shows them as the interval's figures, at their rate.
  ASSERT_EQ(plug("send 3"), "ok");
  Row interval;
  ASSERT_TRUE(zvxtest::eventually(
      [&] {
        // The interval that holds the three: a cycle that fell within the
        // first five can show an interval of 3 before them.
        interval = rowWhere("ZVXTSTMF", "MSG_FLOW", "Orders");
        return interval.count("STMF_CMSGI") && interval.at("STMF_CMSGI") == "3" && interval.at("STMF_OMSGI") == "8";
      },
      30000));
  EXPECT_EQ(interval.at("STMF_OMSGI"), "8");
  const long seconds = std::atol(interval.at("INT_TIME").c_str());
  EXPECT_GT(seconds, 0);
  EXPECT_EQ(std::atol(interval.at("STMF_CIRAT").c_str()), rate(3, seconds));
  EXPECT_EQ(interval.at("STMF_CASIZ"), "1024");
  EXPECT_EQ(interval.at("STMF_CATOT"), "7");

  // The reset zeroes the segment's counts; the next cycle says so once.
  EXPECT_EQ(action("VX:resetStatistics"), 0);
  ASSERT_EQ(plug("counts"), "ok messages 0");
  ASSERT_TRUE(waitFor("ZVXTSTMF", "MSG_FLOW", "Orders", "STMF_OMSGI", "0")) << messages();
  ASSERT_TRUE(waitForText("ZVXA125I", 10000));
  ASSERT_EQ(plug("send 2"), "ok");
  ASSERT_TRUE(waitFor("ZVXTSTMF", "MSG_FLOW", "Orders", "STMF_OMSGI", "2"));
  EXPECT_EQ(count(messages(), "ZVXA125I"), 1u) << messages();

  // Per-user statistics: the console's user (the peer, root here) gets its
  // own pair; another requester has none.
  EXPECT_EQ(action("VX:createUserStatistics"), 0);
  EXPECT_EQ(action("VX:createUserStatistics"), 9608);
  std::vector<Row> mine = sample("ZVXTSTMF", {"--requester", "root"});
  ASSERT_EQ(mine.size(), 2u);
  EXPECT_EQ(mine[0].at("INT_TIME"), "0");
  EXPECT_TRUE(sample("ZVXTSTMF", {"--requester", "bob"}).empty());
  ASSERT_EQ(plug("send 4"), "ok");
  EXPECT_EQ(action("VX:sampleUserStatistics"), 0);
  Row orders = rowWhere("ZVXTSTMF", "MSG_FLOW", "Orders", {"--requester", "root"});
  ASSERT_FALSE(orders.empty());
  EXPECT_EQ(orders.at("STMF_CMSGI"), "4") << "the user's own interval";
  EXPECT_EQ(orders.at("STMF_OMSGI"), "6");
  EXPECT_EQ(action("VX:destroyUserStatistics"), 0);
  EXPECT_TRUE(sample("ZVXTSTMF", {"--requester", "root"}).empty());
  EXPECT_EQ(action("VX:sampleUserStatistics"), 9609);
}

// Another process keeps a lock of the broker's segment (as root, as another
// user, or stopped as it holds it): the tables still answer, the reset
// answers that the segment is busy (and works once the lock is let go), and a
// shutdown ends the agent while the lock is still held.
TEST_F(StatisticsE2ETest, LocksHeldElsewhereLeaveSamplesTakeActionsAndShutdownAnswering) {
  ASSERT_EQ(plug("send 5"), "ok");
  ASSERT_TRUE(waitFor("ZVXTSTMF", "MSG_FLOW", "Orders", "STMF_OMSGI", "5")) << messages();
  const std::string temp = dir.file("host") + "/var/zvx/tmp/";
  const std::string segmentLock = temp + kUuid + ".zvxcshme.zvxmutx";
  const std::string areaLock = temp + kUuid + ".zvxcstar.zvxmutx";
  ASSERT_EQ(::access(segmentLock.c_str(), F_OK), 0) << segmentLock;
  const std::string ownAttachLock = temp + "zvx_attach_" + std::to_string(agent->pid) + ".zvxmutx";
  EXPECT_EQ(::access(ownAttachLock.c_str(), F_OK), 0) << ownAttachLock;
  const uid_t nobody = 65534, same = static_cast<uid_t>(-1);
  struct Holder {
    std::string lock;
    uid_t user;
    bool stopped;  // SIGSTOP while it holds the lock
  };
  const Holder holders[] = {{segmentLock, same, false}, {areaLock, nobody, false}, {areaLock, same, true}};
  for (const auto& [lock, user, stopped] : holders) {
    SCOPED_TRACE(lock + (stopped ? " stopped" : ""));
    zvxtest::LockFileHolder other(lock, user);
    ASSERT_TRUE(other.holding);
    if (stopped) other.stop();
    const size_t from = messages().size();
    EXPECT_EQ(action("VX:resetStatistics"), 9123);
    EXPECT_NE(messages().find("ZVXA171W", from), std::string::npos) << messages().substr(from);
    EXPECT_NE(messages().find(lock, from), std::string::npos) << "the message names the lock file";
    for (const char* table : {"ZVXTBRKR", "ZVXTDFEG", "ZVXTSTBR"}) EXPECT_FALSE(sample(table).empty()) << table;
    other.letGo();
    EXPECT_EQ(action("VX:resetStatistics"), 0);
  }
  ASSERT_TRUE(waitFor("ZVXTSTMF", "MSG_FLOW", "Orders", "STMF_OMSGI", "0")) << messages();

  zvxtest::LockFileHolder other(segmentLock);
  ASSERT_TRUE(other.holding);
  int rc = -1;
  console({"shutdown"}, &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(agent->wait(5000)) << "the agent did not end while the segment's lock was held\n" << messages();
  other.letGo();
  EXPECT_NE(::access(ownAttachLock.c_str(), F_OK), 0) << "the ended agent's own lock file is gone";

  // The lock file of a process that ended without removing it goes at the next start.
  const pid_t ended = fork();
  ASSERT_GE(ended, 0);
  if (ended == 0) _exit(0);
  ASSERT_EQ(waitpid(ended, nullptr, 0), ended);
  const std::string stale = temp + "zvx_attach_" + std::to_string(ended) + ".zvxmutx";
  zvxtest::writeBrokerFile(stale);
  ASSERT_TRUE(startAgent(messages().size()));
  EXPECT_NE(::access(stale.c_str(), F_OK), 0) << stale;
}

}  // namespace
