// Flow and product events against a running agent: the simulated plug-in
// posts flow events that reach ZVXTFLEV in order, once each, across a wrap of
// its events area, replayed by every sample and pushed to a follower; a broker
// whose shared memory stays empty says so once after its grace period and is
// not polled until a broker status event; product events (the empty broker,
// a broker that goes inactive, whose events are then not read) reach ZVXTPREV
// and its follower. Three brokers
// under the default thread limit: every flow-events thread runs.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "zvx_e2e.h"

using zvxtest::Row;

namespace {

const std::string kPluginProgram = ZVX_BINARY_DIR "/tools/brokersim/plugin/brokersim-plugin";

struct Broker {
  const char* name;
  const char* uuid;
  int pid;
};
const Broker kBrokers[] = {
    {"FLEV1", "6a000000-0000-4000-8000-000000000001", 6001},
    {"FLEV2", "6a000000-0000-4000-8000-000000000002", 6002},
    {"FLEV3", "6a000000-0000-4000-8000-000000000003", 6003},
};

std::string description(const Broker& b) {
  return std::string("broker ") + b.name + " " + b.uuid +
         "\n"
         "group default 6e000000-0000-4000-8000-000000000001\n"
         "  flow Orders 6f000000-0000-4000-8000-000000000001\n"
         "    node ComYrdJXInputNode 6c000000-0000-4000-8000-000000000001 IN\n"
         "    node ComYrdJXOutputNode 6c000000-0000-4000-8000-000000000002 OUT\n";
}

class FlowEventsE2ETest : public zvxtest::AgentE2ETest {
 protected:
  void SetUp() override {
    AgentE2ETest::SetUp();
    if (IsSkipped()) return;
    std::string host = "boot 1700000000\nplugin memory 16384 temp /var/zvx/tmp\n";
    for (const Broker& b : kBrokers)
      host += std::string("broker ") + b.name + " trbx-new\n  qmgr QMFE\n  uuid " + b.uuid + "\n  pid " +
              std::to_string(b.pid) + "\n  running 1700000100\n";
    ASSERT_TRUE(layOutHost(host));
    // Flow events every 15 scaled seconds (0.3 s at the tests' time scale);
    // the empty-segment grace is 300 scaled seconds (6 s).
    writeParameters(
        "<ZvxAgent agentId=\"FE\" discoveryInterval=\"60\" defaultStatisticInterval=\"60\" "
        "defaultFlowEventInterval=\"15\" defaultRetainFlowEvents=\"1000\" retainProductEvents=\"100\">\n"
        "  <ConnectQueueManager name=\"QMFE\"/>\n</ZvxAgent>\n");
  }
  void TearDown() override {
    AgentE2ETest::TearDown();
    for (auto& f : followers) f->kill(SIGTERM);
    // Plug-ins detach on SIGTERM; the last to detach removes the segment.
    for (auto& p : plugins) {
      p->kill(SIGTERM);
      if (!p->wait(10000)) ADD_FAILURE() << "a plug-in did not end on SIGTERM";
    }
  }
  ::testing::AssertionResult startPlugin(const Broker& b) {
    const std::string desc = dir.file(std::string(b.name) + ".plugin.desc");
    const std::string out = dir.file(std::string(b.name) + ".plugin.out");
    zvxtest::writeFile(desc, description(b));
    plugins.emplace_back(new zvxtest::Process(
        zvxtest::spawn(kPluginProgram, {kPluginProgram, desc, "--control", pluginSocket(b)}, env, out)));
    zvxtest::Process& p = *plugins.back();
    bool ready = zvxtest::eventually(
        [&] { return zvxtest::readFile(out).find("ready\n") != std::string::npos || p.wait(10); }, 20000);
    if (!ready || p.exited) return ::testing::AssertionFailure() << "brokersim-plugin: " << zvxtest::readFile(out);
    return ::testing::AssertionSuccess();
  }
  std::string pluginSocket(const Broker& b) { return dir.file(std::string(b.name) + ".plugin.sock"); }
  std::string post(const Broker& b, int n) {
    return zvxtest::controlCommand(pluginSocket(b), "post " + std::to_string(n));
  }
  // `zvxconsole follow TABLE --format csv` into a file of its own.
  std::string follow(const std::string& table) {
    const std::string out = dir.file("follow-" + table + ".csv");
    followers.emplace_back(new zvxtest::Process(zvxtest::spawn(
        zvxtest::kConsoleProgram, {zvxtest::kConsoleProgram, "follow", table, "--format", "csv"}, env, out)));
    // The follower is registered once the header line is out.
    zvxtest::eventually([&] { return zvxtest::readFile(out).find('\n') != std::string::npos; }, 20000);
    return out;
  }
  std::vector<Row> followed(const std::string& file) {
    std::vector<Row> rows;
    zvxtest::parseCsvRows(zvxtest::readFile(file), &rows);
    return rows;
  }
  static std::vector<long> threadsOf(const std::vector<Row>& rows, const std::string& origin) {
    std::vector<long> out;
    for (const Row& r : rows)
      if (r.at("ORIGINNODE") == origin) out.push_back(std::stol(r.at("THREAD")));
    return out;
  }
  std::vector<long> sampledThreads(const std::string& origin) { return threadsOf(sample("ZVXTFLEV"), origin); }
  static ::testing::AssertionResult consecutive(const std::vector<long>& v) {
    for (size_t i = 1; i < v.size(); ++i)
      if (v[i] != v[i - 1] + 1)
        return ::testing::AssertionFailure() << "event " << v[i] << " follows " << v[i - 1] << " at " << i;
    return ::testing::AssertionSuccess();
  }

  std::vector<std::unique_ptr<zvxtest::Process>> plugins;
  std::vector<std::unique_ptr<zvxtest::Process>> followers;
};

TEST_F(FlowEventsE2ETest, FlowAndProductEventsReachTheirTablesAndFollowers) {
  const Broker& one = kBrokers[0];
  const Broker& empty = kBrokers[1];
  const Broker& three = kBrokers[2];
  ASSERT_TRUE(startPlugin(one));
  ASSERT_TRUE(startPlugin(three));
  ASSERT_TRUE(startAgent());
  const std::string flowFile = follow("ZVXTFLEV");
  const std::string productFile = follow("ZVXTPREV");
  const std::string origin1 = std::string(one.name) + ":FE:ZVXB";
  const std::string origin3 = std::string(three.name) + ":FE:ZVXB";

  // Events posted before the agent's thread attached are old to it: probe
  // until one arrives.
  for (const Broker* b : {&one, &three}) {
    const std::string origin = std::string(b->name) + ":FE:ZVXB";
    ASSERT_TRUE(zvxtest::eventually(
        [&] {
          post(*b, 1);
          return !sampledThreads(origin).empty();
        },
        30000))
        << b->name << "\n"
        << messages();
  }
  const size_t base = sampledThreads(origin1).size();
  // Two bursts of 80 events of 144 bytes: the 16 KB data area wraps.
  for (int burst = 1; burst <= 2; ++burst) {
    ASSERT_EQ(post(one, 80), "ok posted 80");
    ASSERT_TRUE(zvxtest::eventually([&] { return sampledThreads(origin1).size() == base + 80u * burst; }, 30000))
        << sampledThreads(origin1).size() << "\n"
        << messages();
  }
  ASSERT_EQ(post(three, 5), "ok posted 5");
  ASSERT_TRUE(zvxtest::eventually([&] { return sampledThreads(origin3).size() >= 6; }, 30000)) << messages();

  // Every sample replays the whole ring, oldest first, each event once.
  std::vector<Row> rows = sample("ZVXTFLEV");
  std::vector<long> first = threadsOf(rows, origin1);
  EXPECT_TRUE(consecutive(first));
  EXPECT_EQ(threadsOf(sample("ZVXTFLEV"), origin1), first);
  EXPECT_TRUE(consecutive(threadsOf(rows, origin3)));
  for (const Row& r : rows) {
    if (r.at("ORIGINNODE") != origin1) continue;
    EXPECT_EQ(r.at("UBROKER"), one.name);
    EXPECT_EQ(r.at("UEXEC_GROP"), "default");
    EXPECT_EQ(r.at("UMSG_FLOW"), "Orders");
    EXPECT_EQ(r.at("UFLEV_MSG"), "Flow event at node " + r.at("UNODE_LABL"));
    EXPECT_EQ(r.at("NODE_TYPE"), r.at("UNODE_LABL") == "IN" ? "1" : "2");
    EXPECT_EQ(r.at("PUT_APPL"), "brokersim-plugin");
    EXPECT_EQ(r.at("MESSAGE_ID").size(), 48u);
    EXPECT_NE(r.at("PUT_DTTM"), std::string(16, '0'));
  }
  // The follower got the same rows as they were pushed.
  ASSERT_TRUE(zvxtest::eventually([&] { return threadsOf(followed(flowFile), origin1).size() >= base + 160; },
                                  20000));
  std::vector<long> pushed = threadsOf(followed(flowFile), origin1);
  EXPECT_TRUE(consecutive(pushed));
  EXPECT_EQ(pushed.back(), first.back());

  // The broker without a plug-in: message 123 once after the grace period,
  // and no further attempt (each would log it again).
  const std::string emptyName = empty.name;
  ASSERT_TRUE(waitForText("ZVXA123W", 30000)) << messages();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(count(messages(), "ZVXA123W"), 1u) << messages();
  EXPECT_NE(messages().find("shared memory of broker " + emptyName + " holds no data"), std::string::npos);
  auto product = [&](const std::string& event, const std::string& qual1, const std::vector<Row>& rows) {
    for (const Row& r : rows)
      if (r.at("PREV_EVENT") == event && r.at("UPREV_QUL1") == qual1 && r.at("ORIGINNODE").find(":ZVXA") != std::string::npos)
        return true;
    return false;
  };
  EXPECT_TRUE(product("123", emptyName, sample("ZVXTPREV")));
  for (const Row& r : sample("ZVXTPREV", {"--where", "PREV_EVENT = 123"})) EXPECT_EQ(r.at("PREV_RC"), "9504");
  EXPECT_TRUE(zvxtest::eventually([&] { return product("123", emptyName, followed(productFile)); }, 20000));

  // A broker that goes inactive: its process is gone at the next discovery.
  ASSERT_EQ(std::remove(dir.file("host/proc/" + std::to_string(three.pid) + "/stat").c_str()), 0);
  EXPECT_TRUE(zvxtest::eventually([&] { return product("99", three.name, sample("ZVXTPREV")); }, 30000))
      << messages();
  EXPECT_TRUE(zvxtest::eventually([&] { return product("99", three.name, followed(productFile)); }, 20000));
  // An inactive broker's events are not read (after one last pass).
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const size_t before = sampledThreads(origin3).size();
  ASSERT_EQ(post(three, 5), "ok posted 5");
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(sampledThreads(origin3).size(), before);
}

// A broker status publication lifts the suspension: a new grace period, then
// the empty segment is reported once more.
TEST_F(FlowEventsE2ETest, ABrokerStatusEventLiftsTheSuspension) {
  const Broker& empty = kBrokers[1];
  ASSERT_TRUE(startQueueManager("QMFE"));
  ASSERT_TRUE(startBroker("QMFE", description(empty)));
  ASSERT_TRUE(layOutHost(std::string("boot 1700000000\nplugin memory 16384 temp /var/zvx/tmp\nbroker ") + empty.name +
                         " trbx-new\n  qmgr QMFE\n  uuid " + empty.uuid + "\n  pid 6002\n  running 1700000100\n"));
  ASSERT_TRUE(startAgent());
  ASSERT_TRUE(zvxtest::eventually([&] { return brokerCount(0, "registrations") >= 1; }, 30000)) << messages();
  ASSERT_TRUE(waitForText("ZVXA123W", 30000)) << messages();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ASSERT_EQ(count(messages(), "ZVXA123W"), 1u) << messages();
  ASSERT_EQ(brokerControl(0, "broker started"), "ok");
  EXPECT_TRUE(zvxtest::eventually([&] { return count(messages(), "ZVXA123W") == 2; }, 30000)) << messages();
}

}  // namespace
