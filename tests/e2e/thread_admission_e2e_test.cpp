// Brokers beyond the collection-thread limit against a running agent: each
// broker's threads are admitted together, a broker that does not fit waits
// whole and is named, and it is collected once a removed broker frees its
// places. Collectors replaced while their broker publishes.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "zvx_e2e.h"

namespace {

std::string uuidOf(int broker) { return "7d000000-0000-4000-8000-00000000000" + std::to_string(broker); }

// One group, one flow of two nodes.
std::string brokerDesc(int broker) {
  const std::string n = std::to_string(broker);
  return "broker BRK" + n + " " + uuidOf(broker) + "\n" + "group default e7000000-0000-4000-8000-00000000000" + n +
         "\n" + "  flow Orders f7000000-0000-4000-8000-00000000000" + n + "\n" +
         "    node ComYrdJXInputNode c7000000-0000-4000-8000-00000000001" + n + " IN queueName=ORDERS.IN\n" +
         "    node ComYrdJXOutputNode c7000000-0000-4000-8000-00000000002" + n + " OUT queueName=ORDERS.OUT\n";
}

std::string hostEntry(int broker, const std::string& uuid) {
  const std::string n = std::to_string(broker);
  return "broker BRK" + n + " trbx-new\n  qmgr QM" + n + "\n  uuid " + uuid + "\n  pid " +
         std::to_string(5000 + broker) + "\n  running 1700000100\n";
}

class ThreadAdmissionE2ETest : public zvxtest::AgentE2ETest {
 protected:
  void startBrokers(int n) {
    for (int b = 1; b <= n; ++b) {
      ASSERT_TRUE(startQueueManager("QM" + std::to_string(b)));
      ASSERT_TRUE(startBroker("QM" + std::to_string(b), brokerDesc(b)));
    }
  }
  ::testing::AssertionResult layOut(const std::vector<int>& brokers) {
    std::string desc = "boot 1700000000\n";
    for (int b : brokers) desc += hostEntry(b, uuidOf(b));
    return layOutHost(desc);
  }
  std::string parameters(int brokers, const std::string& attributes) {
    std::string xml =
        "<ZvxAgent agentId=\"T1\" discoveryInterval=\"60\" defaultCollectNodeData=\"YES\" " + attributes + ">\n";
    for (int b = 1; b <= brokers; ++b) xml += "  <ConnectQueueManager name=\"QM" + std::to_string(b) + "\"/>\n";
    return xml + "</ZvxAgent>\n";
  }
  static std::string subnode(int broker) { return "BRK" + std::to_string(broker) + ":T1:ZVXB"; }
  size_t nodeRows(int broker) { return sample("ZVXTDFFN", {"--subnode", subnode(broker)}).size(); }
  bool complete(int broker) { return nodeRows(broker) == 2; }
};

TEST_F(ThreadAdmissionE2ETest, ABrokerThatDoesNotFitWaitsWholeNamedAndIsCollectedOnceAnotherGoes) {
  startBrokers(3);
  ASSERT_TRUE(layOut({1, 2, 3}));
  writeParameters(parameters(3, "maximumAgentCollectionThreads=\"8\""));
  ASSERT_TRUE(startAgent());
  ASSERT_TRUE(waitForText("ZVXA166W", 20000)) << messages();
  std::string log = messages();
  ASSERT_EQ(count(log, "ZVXA166W"), 1u) << log;
  int waiting = 0;
  for (int b = 1; b <= 3; ++b)
    if (log.find("Broker BRK" + std::to_string(b) + " waits for its 4 threads") != std::string::npos) waiting = b;
  ASSERT_NE(waiting, 0) << log;
  // The limit, the places in use and the value that admits all three.
  EXPECT_NE(log.find("(limit 8, in use 8); maximumAgentCollectionThreads=\"12\""),
            std::string::npos)
      << log;

  std::vector<int> admitted;
  for (int b = 1; b <= 3; ++b)
    if (b != waiting) admitted.push_back(b);
  for (int b : admitted) ASSERT_TRUE(zvxtest::eventually([&] { return complete(b); }, 30000)) << b << messages();
  // The waiting broker's subnode is there and its tables answer, empty.
  std::string subnodes = console({"subnodes"});
  EXPECT_NE(subnodes.find(subnode(waiting)), std::string::npos) << subnodes;
  EXPECT_EQ(nodeRows(waiting), 0u);
  EXPECT_EQ(count(messages(), "ZVXA167I"), 0u);

  // A removed broker gives its places back: the waiting one is admitted whole.
  size_t mark = messages().size();
  std::vector<int> kept = {admitted[1], waiting};
  ASSERT_TRUE(layOut(kept));
  ASSERT_TRUE(waitForText("ZVXA035I", 30000, mark)) << messages();
  ASSERT_TRUE(waitForText("ZVXA167I", 30000, mark)) << messages();
  EXPECT_NE(messages().find("Broker BRK" + std::to_string(waiting) + " was admitted with its 4 threads", mark),
            std::string::npos)
      << messages();
  ASSERT_TRUE(zvxtest::eventually([&] { return complete(waiting); }, 30000)) << messages();
  EXPECT_TRUE(complete(admitted[1]));
  EXPECT_EQ(count(messages(), "ZVXA166W"), 1u);
}

TEST_F(ThreadAdmissionE2ETest, EveryBrokerFitsAtALimitForAll) {
  startBrokers(3);
  ASSERT_TRUE(layOut({1, 2, 3}));
  writeParameters(parameters(3, "maximumAgentCollectionThreads=\"12\""));
  ASSERT_TRUE(startAgent());
  for (int b = 1; b <= 3; ++b) ASSERT_TRUE(zvxtest::eventually([&] { return complete(b); }, 30000)) << messages();
  EXPECT_EQ(count(messages(), "ZVXA166W"), 0u);
  EXPECT_EQ(count(messages(), "ZVXA017I"), 0u);
}

// The broker's UUID changes in its registry again and again while it
// publishes status events and its tables are sampled: each change replaces
// its collector, whose threads read the subnode to the end (run under the
// sanitizers too).
TEST_F(ThreadAdmissionE2ETest, ACollectorReplacedWhileItsBrokerPublishes) {
  startBrokers(1);
  ASSERT_TRUE(layOut({1}));
  writeParameters(parameters(1, ""));
  ASSERT_TRUE(startAgent());
  ASSERT_TRUE(zvxtest::eventually([&] { return complete(1); }, 30000)) << messages();
  // Publishes until it goes (also when an assertion ends the test early).
  struct Publisher {
    explicit Publisher(std::function<void(const char*)> publish)
        : thread([this, publish] {
            for (bool started = false; publishing.load(); started = !started)
              publish(started ? "broker stopped" : "broker started");
          }) {}
    ~Publisher() {
      publishing.store(false);
      thread.join();
    }
    std::atomic<bool> publishing{true};
    std::thread thread;
  };
  Publisher publisher([this](const char* command) { brokerControl(0, command); });
  // Samples the broker's tables, old collector or new, until it goes.
  struct Sampler {
    explicit Sampler(std::function<void(const char*)> sample)
        : thread([this, sample] {
            static const char* const kTables[] = {"ZVXTBRKR", "ZVXTDFFN", "ZVXTBREV", "ZVXTDFMF", "ZVXTSTMF"};
            for (size_t n = 0; sampling.load(); ++n) sample(kTables[n % std::size(kTables)]);
          }) {}
    ~Sampler() {
      sampling.store(false);
      thread.join();
    }
    std::atomic<bool> sampling{true};
    std::thread thread;
  };
  Sampler sampler([this](const char* table) { (void)console({"sample", table, "--subnode", subnode(1)}); });
  constexpr int kReplacements = 50;
  for (int i = 1; i <= kReplacements; ++i) {
    char uuid[40];
    std::snprintf(uuid, sizeof uuid, "7e000000-0000-4000-8000-%012d", i);
    ASSERT_TRUE(layOutHost("boot 1700000000\n" + hostEntry(1, uuid))) << i;
    // Torn down, and the new collector's subnode registered.
    auto replaced = [&] {
      std::string log = messages();
      return count(log, "ZVXA035I") >= static_cast<size_t>(i) && count(log, "ZVXA025I") > static_cast<size_t>(i);
    };
    ASSERT_TRUE(zvxtest::eventually(replaced, 30000))
        << i << messages() << zvxtest::readFile(dir.file("agent.out"));
  }
  agent->kill(SIGTERM);
  ASSERT_TRUE(agent->wait(30000)) << messages();
  EXPECT_EQ(agent->exitCode(), 0);
}

}  // namespace
