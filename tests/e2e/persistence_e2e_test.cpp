// Persistent broker data end to end: an agent run writes the broker's file;
// after a restart the tables show the broker's groups, flows and nodes from
// the file before the simulated broker (started late) answers, then the
// broker's own data, which the file then holds too.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "zvx_e2e.h"

using zvxtest::Row;

namespace {

const char kUuid[] = "1f2e3d4c-5b6a-7980-a1b2-c3d4e5f60718";

const std::string kBroker =
    "broker BRKONE 1f2e3d4c-5b6a-7980-a1b2-c3d4e5f60718 traceLevel=normal\n"
    "group default e0000000-0000-4000-8000-000000000001\n"
    "  flow Orders f0000000-0000-4000-8000-000000000001\n"
    "    node ComYrdJXInputNode a0000000-0000-4000-8000-000000000001 IN queueName=ORDERS.IN\n"
    "    node ComYrdJXOutputNode a0000000-0000-4000-8000-000000000002 OUT queueName=ORDERS.OUT\n"
    "    connect a0000000-0000-4000-8000-000000000001 out a0000000-0000-4000-8000-000000000002 in\n"
    "group payments e0000000-0000-4000-8000-000000000002\n"
    "  flow Payments f0000000-0000-4000-8000-000000000003\n"
    "    node ComYrdJXInputNode a0000000-0000-4000-8000-000000000006 IN queueName=PAY.IN\n";
// The same broker after a change made while the agent was down.
const std::string kBrokerChanged = kBroker +
                                   "group added e0000000-0000-4000-8000-000000000003\n"
                                   "  flow Late f0000000-0000-4000-8000-000000000004\n"
                                   "    node ComYrdJXInputNode a0000000-0000-4000-8000-000000000009 IN queueName=L\n";

// The same broker with its Payments flow stopped.
std::string withPaymentsStopped() {
  std::string d = kBroker;
  const std::string flow = "flow Payments f0000000-0000-4000-8000-000000000003";
  d.insert(d.find(flow) + flow.size(), " stopped");
  return d;
}

std::vector<std::string> column(const std::vector<Row>& rows, const std::string& name) {
  std::vector<std::string> out;
  for (const Row& r : rows) out.push_back(r.at(name));
  return out;
}

class PersistenceE2ETest : public zvxtest::AgentE2ETest {
 protected:
  void SetUp() override {
    AgentE2ETest::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(startQueueManager("QMA"));
    ASSERT_TRUE(layOutHost(zvxtest::oneBrokerHost("BRKONE", "QMA", kUuid)));
    writeParameters(
        "<ZvxAgent agentId=\"T1\" discoveryInterval=\"600\" defaultStatisticInterval=\"60\"\n"
        "    defaultCollectNodeData=\"YES\" defaultPersistentBrokerData=\"YES\">\n"
        "  <MonitorBroker name=\"BRKONE\" refreshInterval=\"30000\"/>\n"
        "  <ConnectQueueManager name=\"QMA\"/>\n"
        "</ZvxAgent>\n");
  }
  std::string brokerFile() { return dir.file("history/ZVX_Persist_BRKONE.xml"); }
  // The file holds a document (not blanked, emptied or missing) with text.
  bool fileHolds(const std::string& text) {
    std::string f = zvxtest::readFile(brokerFile());
    return f.compare(0, 8, "<Broker ") == 0 && f.find(text) != std::string::npos;
  }
  std::string flowStatus(const std::string& flow) {
    for (const Row& r : sample("ZVXTDFMF"))
      if (r.at("MSG_FLOW") == flow) return r.at("DFMF_STAT");
    return "";
  }
  // SIGTERM to the agent; the milliseconds until it ended.
  long stopAgent() {
    auto start = std::chrono::steady_clock::now();
    agent->kill(SIGTERM);
    EXPECT_TRUE(agent->wait(30000)) << messages();
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  }
};

TEST_F(PersistenceE2ETest, ARestartShowsTheFileBeforeTheBrokerAnswersThenTheBrokersOwnData) {
  ASSERT_TRUE(startBroker("QMA", kBroker));
  ASSERT_TRUE(startAgent());
  ASSERT_TRUE(zvxtest::eventually([&] { return sample("ZVXTDFFN").size() == 3; }, 30000)) << messages();
  EXPECT_NE(messages().find("ZVXA169I"), std::string::npos) << "no file yet at the first start";
  EXPECT_EQ(messages().find("ZVXA156W"), std::string::npos) << "which is no refusal";
  long withPersistence = stopAgent();
  std::printf("shutdown with persistence on: %ld ms\n", withPersistence);
  // The queued write was served before the agent ended.
  std::string file = zvxtest::readFile(brokerFile());
  ASSERT_EQ(file.substr(0, 8), "<Broker ") << file;
  EXPECT_NE(file.find("labelName=\"Payments\""), std::string::npos) << file;

  // The broker changes while the agent is down, and is not there when it starts.
  brokers[0]->kill(SIGTERM);
  ASSERT_TRUE(brokers[0]->wait(10000));
  size_t mark = messages().size();
  ASSERT_TRUE(startAgent(mark));
  std::vector<Row> groups;
  ASSERT_TRUE(zvxtest::eventually([&] { return (groups = sample("ZVXTDFEG")).size() == 2; }, 30000))
      << "the groups of the file\n" << messages().substr(mark);
  EXPECT_EQ(column(groups, "EXEC_GROUP"), (std::vector<std::string>{"default", "payments"}));
  EXPECT_EQ(column(sample("ZVXTDFMF"), "MSG_FLOW"), (std::vector<std::string>{"Orders", "Payments"}));
  EXPECT_EQ(sample("ZVXTDFFN").size(), 3u);
  EXPECT_EQ(messages().find("ZVXA156W", mark), std::string::npos) << "the file was read\n" << messages().substr(mark);

  // The broker comes: its own data replaces what the file brought, and the
  // file follows at the persistence thread's next wake-up.
  ASSERT_TRUE(startBroker("QMA", kBrokerChanged));
  EXPECT_TRUE(zvxtest::eventually([&] { return sample("ZVXTDFEG").size() == 3; }, 30000))
      << "the broker's own groups\n" << messages().substr(mark);
  EXPECT_TRUE(zvxtest::eventually([&] { return sample("ZVXTDFFN").size() == 4; }, 30000));
  EXPECT_TRUE(zvxtest::eventually(
      [&] {
        std::string f = zvxtest::readFile(brokerFile());
        return f.compare(0, 8, "<Broker ") == 0 && f.find("labelName=\"Late\"") != std::string::npos;
      },
      30000))
      << zvxtest::readFile(brokerFile());
  std::printf("second shutdown with persistence on: %ld ms\n", stopAgent());
}

// The publish/subscribe topology goes into the file too; after a restore only
// the retained publications are read from the broker again.
TEST_F(PersistenceE2ETest, APublishSubscribeTopologyIsRestoredAndItsRetainedPublicationsReadAgain) {
  const std::string pubsub = "neighbour EAST c0000000-0000-4000-8000-000000000001\n"
                             "  connection QMEAST\n"
                             "topic prices\n"
                             "  acl traders publish=allow\n"
                             "  subscription screen alice\n"
                             "retained prices\n";
  ASSERT_TRUE(startBroker("QMA", kBroker + pubsub));
  ASSERT_TRUE(startAgent());
  ASSERT_TRUE(zvxtest::eventually([&] { return sample("ZVXTDSEA").size() == 1; }, 30000)) << messages();
  stopAgent();
  // The queued write was served before the agent ended.
  const std::string file = zvxtest::readFile(brokerFile());
  EXPECT_NE(file.find("screen"), std::string::npos) << file;
  EXPECT_NE(file.find("QMEAST"), std::string::npos) << file;
  brokers[0]->kill(SIGTERM);
  ASSERT_TRUE(brokers[0]->wait(10000));

  size_t mark = messages().size();
  ASSERT_TRUE(startAgent(mark));
  ASSERT_TRUE(zvxtest::eventually([&] { return sample("ZVXTDSES").size() == 1; }, 30000))
      << "the subscription of the file\n" << messages().substr(mark);
  EXPECT_EQ(sample("ZVXTDSEN").size(), 1u);
  EXPECT_EQ(sample("ZVXTDSEA").size(), 1u);
  // The broker comes with another retained publication: that is what is read.
  ASSERT_TRUE(startBroker("QMA", kBroker + pubsub + "retained prices/eu\n"));
  EXPECT_TRUE(zvxtest::eventually([&] { return sample("ZVXTDSER").size() == 2; }, 30000))
      << messages().substr(mark);
  EXPECT_EQ(brokerCount(1, "topics"), 0) << "topics come from the file";
  EXPECT_EQ(brokerCount(1, "neighbours"), 0);
  EXPECT_EQ(sample("ZVXTDSES").size(), 1u);
}

TEST_F(PersistenceE2ETest, AFlowStoppedWhileTheAgentWasDownShowsStoppedOnceTheBrokerAnswers) {
  ASSERT_TRUE(startBroker("QMA", kBroker));
  ASSERT_TRUE(startAgent());
  ASSERT_TRUE(zvxtest::eventually([&] { return sample("ZVXTDFFN").size() == 3; }, 30000)) << messages();
  stopAgent();
  ASSERT_TRUE(fileHolds("labelName=\"Payments\"")) << zvxtest::readFile(brokerFile());
  brokers[0]->kill(SIGTERM);
  ASSERT_TRUE(brokers[0]->wait(10000));

  // Meanwhile the flow was stopped at the broker, which answers at once.
  ASSERT_TRUE(startBroker("QMA", withPaymentsStopped()));
  size_t mark = messages().size();
  ASSERT_TRUE(startAgent(mark));
  EXPECT_TRUE(zvxtest::eventually([&] { return flowStatus("Payments") == "Stopped"; }, 30000))
      << "the restored state stayed\n" << messages().substr(mark);
  EXPECT_EQ(flowStatus("Orders"), "Started");
  EXPECT_EQ(messages().find("ZVXA112W", mark), std::string::npos) << messages().substr(mark);
}

TEST_F(PersistenceE2ETest, ARetainedPublicationsReadThatFindsNothingNewLeavesTheFileAlone) {
  writeParameters(
      "<ZvxAgent agentId=\"T1\" discoveryInterval=\"600\" defaultStatisticInterval=\"60\"\n"
      "    defaultCollectNodeData=\"YES\" defaultPersistentBrokerData=\"YES\">\n"
      "  <MonitorBroker name=\"BRKONE\" refreshInterval=\"1\"/>\n"
      "  <ConnectQueueManager name=\"QMA\"/>\n"
      "</ZvxAgent>\n");
  ASSERT_TRUE(startBroker("QMA", kBroker + "retained prices\n"));
  ASSERT_TRUE(startAgent());
  ASSERT_TRUE(zvxtest::eventually([&] { return fileHolds("<RetainedPub "); }, 30000))
      << zvxtest::readFile(brokerFile()) << messages();
  const std::string written = zvxtest::readFile(brokerFile());
  struct stat before;
  ASSERT_EQ(::stat(brokerFile().c_str(), &before), 0);
  // Each sample, longer than the refresh interval after the last, reads the
  // retained publications again; the broker has nothing new.
  for (int i = 0; i < 3; ++i) {
    long reads = brokerCount(0, "retainedpubs");
    EXPECT_TRUE(zvxtest::eventually(
        [&] { return sample("ZVXTDSER").size() == 1u && brokerCount(0, "retainedpubs") > reads; }, 10000))
        << "a sample read them again";
  }
  EXPECT_FALSE(zvxtest::eventually([&] { return !fileHolds("<RetainedPub "); }, 1000))
      << "the file was invalidated: " << zvxtest::readFile(brokerFile());
  struct stat after;
  ASSERT_EQ(::stat(brokerFile().c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "the file was not replaced";
  EXPECT_EQ(zvxtest::readFile(brokerFile()), written);
}

TEST_F(PersistenceE2ETest, AWriteThatFailedIsTriedAgainUntilItSucceeds) {
  ASSERT_TRUE(startBroker("QMA", kBroker));
  ASSERT_TRUE(startAgent());
  ASSERT_TRUE(zvxtest::eventually([&] { return fileHolds("labelName=\"Payments\""); }, 30000))
      << zvxtest::readFile(brokerFile()) << messages();
  // Writes fail while a directory stands at the path.
  ASSERT_EQ(::unlink(brokerFile().c_str()), 0);
  ASSERT_EQ(::mkdir(brokerFile().c_str(), 0700), 0);
  size_t mark = messages().size();
  EXPECT_EQ(brokerControl(0, "stop-flow payments Payments").substr(0, 2), "ok");
  ASSERT_TRUE(zvxtest::eventually([&] { return flowStatus("Payments") == "Stopped"; }, 30000));
  ASSERT_TRUE(waitForText("ZVXA162E", 30000, mark)) << messages().substr(mark);
  // The space is back: a later wake-up writes the document.
  ASSERT_EQ(::rmdir(brokerFile().c_str()), 0);
  EXPECT_TRUE(zvxtest::eventually([&] { return fileHolds("status=\"Stopped\""); }, 30000))
      << zvxtest::readFile(brokerFile()) << messages().substr(mark);
  // A restart without the broker restores it.
  stopAgent();
  brokers[0]->kill(SIGTERM);
  ASSERT_TRUE(brokers[0]->wait(10000));
  mark = messages().size();
  ASSERT_TRUE(startAgent(mark));
  EXPECT_TRUE(zvxtest::eventually([&] { return flowStatus("Payments") == "Stopped"; }, 30000))
      << messages().substr(mark);
}

TEST_F(PersistenceE2ETest, AnotherBrokersFileIsNotLoaded) {
  // A file of the same name whose broker UUID is another's.
  ASSERT_EQ(::mkdir(dir.file("history").c_str(), 0700), 0);
  zvxtest::writeFile(brokerFile(), "<Broker labelName=\"BRKONE\" uuid=\"9f8e7d6c-0000-1111-2222-333344445555\" >"
                                   "<ExecutionGroup labelName=\"foreign\" uuid=\"e9\" ></ExecutionGroup></Broker>");
  ASSERT_TRUE(startAgent());
  EXPECT_TRUE(waitForText("zvxaprdm.044", 20000)) << messages();
  EXPECT_TRUE(sample("ZVXTDFEG").empty()) << "nothing of the foreign file in the tables";
  ASSERT_TRUE(startBroker("QMA", kBroker));
  EXPECT_TRUE(zvxtest::eventually([&] { return sample("ZVXTDFEG").size() == 2; }, 30000)) << messages();
}

}  // namespace
