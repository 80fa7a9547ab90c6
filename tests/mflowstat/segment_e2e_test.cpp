// The broker's segment under a running agent, through the console: a segment
// the agent refuses is left in place with its key file and looked at again
// until the plug-in's own is there; a plug-in killed, its segment removed
// and a new plug-in started on a new segment is picked up by the statistics
// and the flow-event cycles, each saying so once.
#include <gtest/gtest.h>

#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "zvx_e2e.h"

using zvxtest::Row;

namespace {

const char kUuid[] = "5e000000-0000-4000-8000-0000000000d1";
const std::string kPluginProgram = ZVX_BINARY_DIR "/tools/brokersim/plugin/brokersim-plugin";

const char kBroker[] =
    "broker SEGBRK 5e000000-0000-4000-8000-0000000000d1\n"
    "group default e5000000-0000-4000-8000-0000000000d1\n"
    "  flow Orders f5000000-0000-4000-8000-0000000000d1\n"
    "    node ComYrdJXInputNode a5000000-0000-4000-8000-0000000000d1 IN queueName=ORDERS.IN\n"
    "    node ComYrdJXOutputNode a5000000-0000-4000-8000-0000000000d2 OUT queueName=ORDERS.OUT\n";

class SegmentE2ETest : public zvxtest::AgentE2ETest {
 protected:
  void SetUp() override {
    AgentE2ETest::SetUp();
    if (IsSkipped()) return;
    ZVX_REQUIRE_SETUP(::access(kPluginProgram.c_str(), X_OK) == 0, kPluginProgram);
    ASSERT_TRUE(startQueueManager("QMSEG"));
    ASSERT_TRUE(startBroker("QMSEG", kBroker));
    ASSERT_TRUE(layOutHost(std::string("boot 1700000000\nbroker SEGBRK trbx-new\n  qmgr QMSEG\n  uuid ") + kUuid +
                           "\n  pid 4242\n  running 1700003600\nplugin memory 16384 temp /var/zvx/tmp\n"));
    zvxtest::writeFile(dir.file("plugin.desc"), kBroker);
    // Full statistics cycles every 60 s and flow events every 15 s (1.2 s and
    // 0.3 s at the tests' time scale).
    writeParameters(
        "<ZvxAgent agentId=\"SG\" defaultStatisticInterval=\"60\" defaultFlowEventInterval=\"15\" "
        "defaultRetainFlowEvents=\"1000\">\n  <ConnectQueueManager name=\"QMSEG\"/>\n</ZvxAgent>\n");
  }
  void TearDown() override {
    AgentE2ETest::TearDown();
    for (auto& p : plugins) {
      p->kill(SIGTERM);
      p->wait(10000);
    }
    if (forged >= 0) ::shmctl(forged, IPC_RMID, nullptr);
  }

  ::testing::AssertionResult startPlugin() {
    const std::string n = std::to_string(plugins.size());
    const std::string out = dir.file("plugin" + n + ".out");
    plugins.emplace_back(new zvxtest::Process(zvxtest::spawn(
        kPluginProgram, {kPluginProgram, dir.file("plugin.desc"), "--control", dir.file("plugin" + n + ".sock")}, env,
        out)));
    zvxtest::Process& p = *plugins.back();
    bool ready = zvxtest::eventually(
        [&] { return zvxtest::readFile(out).find("ready\n") != std::string::npos || p.wait(10); }, 20000);
    if (!ready || p.exited) return ::testing::AssertionFailure() << "brokersim-plugin: " << zvxtest::readFile(out);
    return ::testing::AssertionSuccess();
  }
  // The control socket of the plug-in started last.
  std::string socket() { return dir.file("plugin" + std::to_string(plugins.size() - 1) + ".sock"); }
  std::string plug(const std::string& command) { return zvxtest::controlCommand(socket(), command); }

  std::string keyFile() { return dir.file("host/var/zvx/tmp/") + kUuid + ".zvxcshme"; }
  // The segment the key file names; -1 when none.
  int currentSegment() {
    const key_t key = ::ftok(keyFile().c_str(), 1);
    return key == -1 ? -1 : ::shmget(key, 0, 0);
  }

  std::string flowColumn(const std::string& column) {
    for (const Row& r : sample("ZVXTSTMF"))
      if (r.at("MSG_FLOW") == "Orders") return r.at(column);
    return "";
  }
  bool flowShows(const std::string& column, const std::string& value) {
    return zvxtest::eventually([&] { return flowColumn(column) == value; }, 30000);
  }
  size_t flowEvents() {
    size_t n = 0;
    for (const Row& r : sample("ZVXTFLEV")) n += r.at("UBROKER") == "SEGBRK";
    return n;
  }
  // Events posted before the flow-event thread attached are old to it: posts
  // until one more than before arrives.
  bool eventArrives() {
    const size_t before = flowEvents();
    return zvxtest::eventually(
        [&] {
          plug("post 1");
          return flowEvents() > before;
        },
        30000);
  }

  std::vector<std::unique_ptr<zvxtest::Process>> plugins;
  int forged = -1;
};

TEST_F(SegmentE2ETest, ARefusedSegmentIsLeftInPlaceAndLookedAtAgain) {
  // Another program's segment under the broker's key: its header is no
  // broker segment's.
  const size_t bytes = 3 * 16384 + 32;
  zvxtest::writeBrokerFile(keyFile());
  forged = ::shmget(::ftok(keyFile().c_str(), 1), bytes, IPC_CREAT | IPC_EXCL | 0660);
  ASSERT_GE(forged, 0) << std::strerror(errno);
  void* at = ::shmat(forged, nullptr, 0);
  ASSERT_NE(at, reinterpret_cast<void*>(-1));
  std::memcpy(at, "notabrkr", 8);
  ::shmdt(at);

  ASSERT_TRUE(startAgent());
  // Refused (said once for the run), looked at again at later cycles, and
  // never removed.
  ASSERT_TRUE(zvxtest::eventually([&] { return count(messages(), "ZVXA122E") >= 1; }, 30000)) << messages();
  struct shmid_ds ds;
  ASSERT_EQ(::shmctl(forged, IPC_STAT, &ds), 0) << "the refused segment is still there\n" << messages();
  const time_t firstLook = ds.shm_atime;
  EXPECT_TRUE(zvxtest::eventually(
      [&] { return ::shmctl(forged, IPC_STAT, &ds) == 0 && ds.shm_atime > firstLook; }, 20000))
      << "attached again at a later cycle";
  EXPECT_EQ(count(messages(), "ZVXA122E"), 1u) << "a lasting refusal is logged once";
  EXPECT_TRUE(zvxtest::eventually([&] { return ::shmctl(forged, IPC_STAT, &ds) == 0 && ds.shm_nattch == 0; }, 20000))
      << "the agent does not stay attached to it";
  EXPECT_EQ(::access(keyFile().c_str(), F_OK), 0) << "nor is its key file removed";
  EXPECT_EQ(currentSegment(), forged);

  // Its owner removes it; the plug-in's segment is read at a later cycle.
  ASSERT_EQ(::shmctl(forged, IPC_RMID, nullptr), 0);
  forged = -1;
  ASSERT_TRUE(startPlugin());
  ASSERT_EQ(plug("send 4"), "ok");
  EXPECT_TRUE(flowShows("STMF_OMSGI", "4")) << messages();
}

TEST_F(SegmentE2ETest, ASegmentReplacedUnderTheAgentIsPickedUp) {
  ASSERT_TRUE(startPlugin());
  ASSERT_TRUE(startAgent());
  ASSERT_EQ(plug("send 5"), "ok");
  ASSERT_TRUE(flowShows("STMF_OMSGI", "5")) << messages();
  ASSERT_TRUE(eventArrives()) << messages();
  const int old = currentSegment();
  ASSERT_GE(old, 0);

  // The plug-in dies, its segment is removed by hand, a new plug-in makes a
  // new one.
  plugins.back()->kill(SIGKILL);
  ASSERT_TRUE(plugins.back()->wait(10000));
  ASSERT_EQ(::shmctl(old, IPC_RMID, nullptr), 0);
  ASSERT_TRUE(startPlugin());
  ASSERT_NE(currentSegment(), old);
  ASSERT_EQ(plug("send 3"), "ok");

  // The statistics show the new segment's counts, posted events arrive, and
  // the agent let go of the old segment (gone with its last detach).
  EXPECT_TRUE(flowShows("STMF_OMSGI", "3")) << messages();
  EXPECT_TRUE(eventArrives()) << messages();
  struct shmid_ds ds;
  EXPECT_TRUE(zvxtest::eventually([&] { return ::shmctl(old, IPC_STAT, &ds) != 0; }, 20000))
      << "the agent still holds the removed segment";
  EXPECT_EQ(::access(keyFile().c_str(), F_OK), 0) << "the new segment's key file stays";
  // Once by each of the two cycles, naming the broker.
  ASSERT_TRUE(zvxtest::eventually([&] { return count(messages(), "ZVXA164W") == 2; }, 20000)) << messages();
  EXPECT_NE(messages().find("shared memory of broker SEGBRK was removed or replaced"), std::string::npos);
  ASSERT_EQ(plug("send 2"), "ok");
  EXPECT_TRUE(flowShows("STMF_OMSGI", "5")) << messages();
  EXPECT_EQ(count(messages(), "ZVXA164W"), 2u) << messages();
}

}  // namespace
