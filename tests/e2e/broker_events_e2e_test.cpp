// The broker's events registration against a running agent: a refused
// registration is logged, given up at its retry limit and still tried again
// at a later full cycle; a dropped answer costs nothing; every kind of change
// made in the simulated broker becomes a ZVXTBREV row.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zvx_e2e.h"

using zvxtest::Row;

namespace {

const char kUuid[] = "3c4d5e6f-7081-92a3-b4c5-d6e7f8091a2b";
const char kNode[] = "BRKEV:EV:ZVXB";
const char kBroker[] =
    "broker BRKEV 3c4d5e6f-7081-92a3-b4c5-d6e7f8091a2b\n"
    "group default e2000000-0000-4000-8000-000000000001\n"
    "  flow Orders f2000000-0000-4000-8000-000000000001\n"
    "    node ComYrdJXInputNode c2000000-0000-4000-8000-000000000001 IN queueName=ORDERS.IN\n"
    "retained news/sport\n";

class BrokerEventsE2ETest : public zvxtest::AgentE2ETest {
 protected:
  // The broker's faults are set before the agent starts.
  void start(const std::vector<std::string>& faults) {
    ASSERT_TRUE(startQueueManager("QMEV"));
    ASSERT_TRUE(startBroker("QMEV", kBroker));
    for (const std::string& f : faults) ASSERT_EQ(brokerControl(0, f), "ok");
    ASSERT_TRUE(layOutHost(zvxtest::oneBrokerHost("BRKEV", "QMEV", kUuid)));
    // Full cycles every 60 scaled seconds (1.2 s at the tests' time scale).
    writeParameters("<ZvxAgent agentId=\"EV\" defaultStatisticInterval=\"60\">\n"
                    "  <ConnectQueueManager name=\"QMEV\"/>\n</ZvxAgent>\n");
    ASSERT_TRUE(startAgent());
  }
  std::vector<Row> eventsOf(const std::string& type) {
    std::vector<Row> out;
    for (const Row& r : sample("ZVXTBREV"))
      if (r.at("BREV_TYPE") == type) out.push_back(r);
    return out;
  }
};

TEST_F(BrokerEventsE2ETest, ARefusedRegistrationIsGivenUpAtItsLimitAndTriedAgainAtALaterFullCycle) {
  start({"fault registration refuse 1 3008"});
  ASSERT_TRUE(waitForText("ZVXA105E", 30000)) << messages();
  EXPECT_NE(messages().find("ZVXA113E"), std::string::npos);
  ASSERT_TRUE(zvxtest::eventually([&] { return brokerCount(0, "registrations") >= 1; }, 30000)) << messages();
  EXPECT_EQ(count(messages(), "ZVXA105E"), 1u);
  ASSERT_EQ(brokerControl(0, "stop-flow default Orders"), "ok");
  bool recorded = zvxtest::eventually([&] { return !eventsOf("Status").empty(); }, 30000);
  ASSERT_TRUE(recorded) << messages();
  Row r = eventsOf("Status").back();
  EXPECT_EQ(r.at("ORIGINNODE"), kNode);
  EXPECT_EQ(r.at("BREV_EVNT"), "6");
  EXPECT_EQ(r.at("UBREV_QUL1"), "default");
  EXPECT_EQ(r.at("UBREV_QUL2"), "Orders");
  EXPECT_EQ(r.at("BREV_DESC2"), "7");
}

TEST_F(BrokerEventsE2ETest, EveryKindOfChangeBecomesABrokerEventRow) {
  start({"fault registration drop 1"});
  // The dropped answer leaves the registration in place at the broker.
  ASSERT_TRUE(zvxtest::eventually([&] { return brokerCount(0, "registrations") >= 1; }, 30000)) << messages();
  ASSERT_TRUE(zvxtest::eventually([&] { return sample("ZVXTDFMF").size() == 1; }, 30000)) << messages();
  const std::string next = dir.file("next.desc");
  zvxtest::writeFile(next, std::string(kBroker) + "group extra e2000000-0000-4000-8000-000000000002\nretained weather\n");
  struct Step {
    std::string command;
    std::string type;
    std::string evnt;
    std::string qual1;
  } steps[] = {
      {"stop-group default", "Status", "6", "default"},
      {"load " + next, "Configuration", "1", "extra"},
      {"expire news/sport", "Expiry/Publication", "2", "news/sport"},
      {"delete-group extra", "Configuration", "2", "extra"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.command);
    ASSERT_EQ(brokerControl(0, s.command), "ok");
    bool seen = zvxtest::eventually(
        [&] {
          for (const Row& r : eventsOf(s.type))
            if (r.at("BREV_EVNT") == s.evnt && r.at("UBREV_QUL1") == s.qual1) return true;
          return false;
        },
        30000);
    EXPECT_TRUE(seen) << messages();
  }
  // The loaded description's new retained topic, and the agent's own subscription.
  std::vector<Row> topics = eventsOf("Topic");
  ASSERT_FALSE(topics.empty());
  EXPECT_EQ(topics.back().at("UBREV_QUL1"), "weather");
  EXPECT_EQ(topics.back().at("BREV_EVNT"), "11");
  std::vector<Row> subs = eventsOf("Subscription");
  ASSERT_FALSE(subs.empty());
  EXPECT_EQ(subs.front().at("UBREV_QUL1"), "$SYS/Broker/BRKEV/#");
  EXPECT_TRUE(zvxtest::eventually([&] { return sample("ZVXTDFEG").size() == 1; }, 30000))
      << "the deleted group left the definitions";
}

}  // namespace
