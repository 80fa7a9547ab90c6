// The publish/subscribe definition tables through the console against the
// demo's setup: the demo broker's neighbours, subscriptions, retained
// publications and access-control entries; the retained-publication refresh
// within the refresh interval; Topic and Subscription events; the
// configuration manager's queue manager in the broker table; refreshBrokerData.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zvx_e2e.h"

using zvxtest::Row;

namespace {

const char kNodeOne[] = "DEMOBRK:DEMO:ZVXB";

std::string demoFile(const std::string& name) { return zvxtest::readFile(ZVX_SOURCE_DIR "/demo/" + name); }

// One row in short: the named columns joined by "|".
std::vector<std::string> shortRows(const std::vector<Row>& rows, const std::vector<std::string>& columns) {
  std::vector<std::string> out;
  for (const Row& r : rows) {
    std::string s;
    for (const std::string& c : columns) s += (s.empty() ? "" : "|") + r.at(c);
    out.push_back(s);
  }
  return out;
}

class PubSubE2ETest : public zvxtest::AgentE2ETest {
 protected:
  void SetUp() override {
    AgentE2ETest::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(startDemo());
    // The access-control entries come with the topics, the last report of a
    // first complete read.
    bool read = zvxtest::eventually([&] { return sample("ZVXTDSEA").size() == 2; }, 30000);
    ASSERT_TRUE(read) << "the publish/subscribe definitions were not read\n" << messages();
    desc = demoFile("broker.desc");
  }
  // The demo broker's description changed once more, loaded into the
  // simulated broker (which publishes what changed).
  void load(const std::string& from, const std::string& to) {
    size_t at = desc.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    desc.replace(at, from.size(), to);
    zvxtest::writeFile(dir.file("changed.desc"), desc);
    ASSERT_EQ(brokerControl(0, "load " + dir.file("changed.desc")), "ok");
  }
  std::string desc;
};

TEST_F(PubSubE2ETest, TheFourTablesShowTheBrokersTopology) {
  EXPECT_EQ(shortRows(sample("ZVXTDSEN"), {"ORIGINNODE", "BROKER", "DSEN_NUUID", "DSEN_CUUID", "DSEN_QMGR", "DSEN_QUEUE"}),
            (std::vector<std::string>{
                "DEMOBRK:DEMO:ZVXB|DEMOBRK|EASTBRK|3c4d5e6f-7081-42a3-84c5-d6e7f8091a2b|DEMOQM3|"
                "SYSTEM.BROKER.INTERBROKER.QUEUE",
                "DEMOBRK:DEMO:ZVXB|DEMOBRK|EASTBRK|3c4d5e6f-7081-42a3-84c5-d6e7f8091a2b|DEMOQM4|EAST.INTERBROKER.QUEUE",
            }));
  EXPECT_EQ(shortRows(sample("ZVXTDSES"), {"TOPIC", "DSES_CLNT", "DSES_USER", "SUB_POINT", "DSES_FILTR", "DSES_PERS",
                                           "DSES_LOCAL", "DSES_DTTME"}),
            (std::vector<std::string>{
                "$SYS/Broker/+/Status|cfg:DEMOCFG:SYSTEM.BROKER.ADMIN.REPLY|cfgadmin|||no||0000000000000000",
                "prices/fx|audit|bob|||no|yes|0000000000000000",
                "prices/fx|dashboard|alice|live|currency = 'EUR'|yes|no|0000000000000000",
            }));
  EXPECT_EQ(shortRows(sample("ZVXTDSER"), {"TOPIC", "SUB_POINT", "UTOPIC", "USUB_POINT"}),
            (std::vector<std::string>{"news/markets||news/markets|", "prices/fx||prices/fx|",
                                      "prices/fx|live|prices/fx|live"}));
  EXPECT_EQ(shortRows(sample("ZVXTDSEA"), {"TOPIC", "DSEA_PRINC", "DSEA_PUB", "DSEA_SUB", "DSEA_PERS"}),
            (std::vector<std::string>{"prices/fx|Everyone|deny|allow|inherit", "prices/fx|traders|allow|allow|allow"}));
  // The second broker has no publish/subscribe topology.
  EXPECT_TRUE(sample("ZVXTDSES", {"--subnode", "DEMOBRK2:DEMO:ZVXB"}).empty());
  // The configuration manager's queue manager, from its subscription's client identifier.
  std::vector<Row> brokers = sample("ZVXTBRKR", {"--subnode", kNodeOne});
  ASSERT_EQ(brokers.size(), 1u);
  EXPECT_EQ(brokers[0].at("BRKR_CFGQM"), "DEMOCFG");
  // A filter of the framework applies to these rows as to any.
  EXPECT_EQ(sample("ZVXTDSES", {"--where", "DSES_USER = alice"}).size(), 1u);
}

TEST_F(PubSubE2ETest, ARetainedPublicationSampleWithinTheRefreshIntervalSendsNoSecondReport) {
  // The demo broker's refresh interval is 120 s (2.4 s here).
  sample("ZVXTDSER");
  long first = brokerCount(0, "retainedpubs");
  ASSERT_GE(first, 1);
  ASSERT_EQ(sample("ZVXTDSER").size(), 3u);
  ASSERT_EQ(sample("ZVXTDSER").size(), 3u);
  EXPECT_EQ(brokerCount(0, "retainedpubs"), first) << "within the interval nothing is sent";

  // An expired publication: its warning makes the agent read them again.
  ASSERT_EQ(brokerControl(0, "expire news/markets"), "ok");
  EXPECT_TRUE(zvxtest::eventually([&] { return sample("ZVXTDSER").size() == 2; }, 30000)) << messages();
  EXPECT_GE(brokerCount(0, "retainedpubs"), first + 1);
}

TEST_F(PubSubE2ETest, TopicAndSubscriptionEventsUpdateTheTables) {
  // A new subscription and a new topic with an access-control entry; the
  // audit subscription withdrawn. Subscriptions come by subscription point.
  load("  subscription audit bob persistent=no localOnly=yes\n",
       "  subscription reporting carol subscriptionPoint=daily\n"
       "topic orders/new\n"
       "  acl clerks publish=allow\n");
  auto clients = [&] {
    std::vector<std::string> out;
    for (const Row& r : sample("ZVXTDSES", {"--where", "TOPIC = prices/fx"})) out.push_back(r.at("DSES_CLNT"));
    return out;
  };
  EXPECT_TRUE(zvxtest::eventually(
      [&] { return clients() == std::vector<std::string>{"reporting", "dashboard"}; }, 30000))
      << messages();
  EXPECT_TRUE(zvxtest::eventually([&] { return sample("ZVXTDSEA", {"--where", "TOPIC = orders/new"}).size() == 1; },
                                  30000))
      << messages();

  // The topic's entries withdrawn: its rows go.
  load("  acl Everyone publish=deny subscribe=allow\n  acl traders publish=allow subscribe=allow persistent=allow\n", "");
  EXPECT_TRUE(zvxtest::eventually([&] { return sample("ZVXTDSEA", {"--where", "TOPIC = prices/fx"}).empty(); },
                                  30000))
      << messages();
  EXPECT_EQ(clients(), (std::vector<std::string>{"reporting", "dashboard"})) << "its subscriptions stay";
  EXPECT_EQ(sample("ZVXTDSER", {"--where", "TOPIC = prices/fx"}).size(), 2u) << "and its retained publications";
}

TEST_F(PubSubE2ETest, RefreshBrokerDataStartsBothReReads) {
  long topics = brokerCount(0, "topics");
  long groups = brokerCount(0, "groups");
  std::string out = console({"action", "--node", kNodeOne, "VX:refreshBrokerData"});
  EXPECT_NE(out.find("Result: 0"), std::string::npos) << out;
  EXPECT_TRUE(zvxtest::eventually(
      [&] { return brokerCount(0, "topics") > topics && brokerCount(0, "groups") > groups; }, 30000))
      << messages();
  EXPECT_EQ(sample("ZVXTDSES").size(), 3u);
}

}  // namespace
