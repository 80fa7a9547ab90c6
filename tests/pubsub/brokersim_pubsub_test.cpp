// The simulated broker's publish/subscribe statistics: the four publications
// per execution group with the counters of their round, and the control
// command.
#include <gtest/gtest.h>

#include "brokersim_pubsub_stats.h"
#include "brokersim_server.h"

namespace {

using namespace brokersim;

// Builds a broker with two execution groups and checks the statistics published for it.
// pubSubStatisticsPublications turns broker, round and time stamp into topic and body pairs, while
// PubSubStatsPublisher drives rounds by text commands and answers each with a string. The second
// group's label holds characters that XML must escape.
SimBroker twoGroups() {
  SimBroker b;
  b.name = "BRK1";
  b.uuid = "b0000000-0000-4000-8000-000000000001";
  b.groups.resize(2);
  b.groups[0].label = "default";
  b.groups[0].uuid = "e0000000-0000-4000-8000-000000000001";
  b.groups[1].label = "pay&<go>";
  b.groups[1].uuid = "e0000000-0000-4000-8000-000000000002";
  return b;
}

TEST(BrokerSimPubSubStats, EachGroupPublishesFourKindsWithTheCountersOfItsRound) {
  std::vector<Publication> pubs = pubSubStatisticsPublications(twoGroups(), 3, "2026-12-27 10:00:00.500");
  // Two groups of four kinds give 8, group by group: index 6 is the third kind of the second
  // group.
  ASSERT_EQ(pubs.size(), 8u);
  const char* kinds[] = {"Statistics", "Multicast/Summary", "Multicast/Groups", "Multicast/Topics"};
  for (size_t i = 0; i < pubs.size(); ++i)
    EXPECT_EQ(pubs[i].topic, std::string("$SYS/Broker/BRK1/ExecutionGroup/") + (i < 4 ? "default" : "pay&<go>") +
                                 "/DynamicSubscriptionEngine/" + kinds[i % 4]);
  const std::string& stats = pubs[0].body;
  EXPECT_NE(stats.find("timeStamp=\"2026-12-27 10:00:00.500\""), std::string::npos);
  // Round 3 gives the first group 300 messages of 1024 bytes, so 307200 bytes; the second group
  // has 600 below.
  EXPECT_NE(stats.find("<ClientStatistics bytesQueued=\"768\" msgsSent=\"300\" bytesSent=\"307200\""), std::string::npos)
      << stats;
  // The second group counts twice as fast; its label is escaped.
  EXPECT_NE(pubs[4].body.find("msgsSent=\"600\""), std::string::npos);
  EXPECT_NE(pubs[4].body.find("label=\"pay&amp;&lt;go&gt;\""), std::string::npos);
  EXPECT_NE(pubs[2].body.find("<Group name=\"GRP.A\" address=\"239.1.1.1\" msgsSent=\"30\""), std::string::npos)
      << pubs[2].body;
  EXPECT_NE(pubs[3].body.find("<Topic name=\"news\" msgsSent=\"15\" bytesSent=\"15360\" queueDepth=\"3\" "
                              "bytesResent=\"512\"><Group address=\"239.1.1.9\"/></Topic>"),
            std::string::npos)
      << pubs[3].body;
  EXPECT_TRUE(pubSubStatisticsPublications(SimBroker{}, 1, "x").empty());
  EXPECT_EQ(hostilePubSubStatistics(twoGroups()).size(), 7u);
}

TEST(BrokerSimPubSubStats, TheControlCommandSetsTheIntervalAndPublishesRounds) {
  BrokerSim sim(BrokerSim::Options{"QMNONE", "", 50}, twoGroups());
  PubSubStatsPublisher publisher(sim);
  // A command that is not its own gets an empty answer, not the error text.
  EXPECT_EQ(publisher.command("stats"), "");
  EXPECT_EQ(publisher.command("pubsub-stats 250"), "ok");
  EXPECT_EQ(publisher.interval(), 250);
  EXPECT_EQ(publisher.command("pubsub-stats off"), "ok");
  // Off is held as an interval of 0.
  EXPECT_EQ(publisher.interval(), 0);
  // Nobody registered: nothing reaches anyone, the round is counted all the same.
  EXPECT_EQ(publisher.command("pubsub-stats now 2026-12-27 10:00:00"), "ok published 0");
  EXPECT_EQ(publisher.rounds(), 1u);
  // Each has its own flaw: no word, a minus, a letter after the digits, a number beyond a 32-bit
  // int, a date without a time.
  for (const char* bad : {"pubsub-stats", "pubsub-stats -5", "pubsub-stats 12x", "pubsub-stats 9999999999",
                          "pubsub-stats now 2026-12-27"})
    EXPECT_EQ(publisher.command(bad), "error pubsub-stats MILLISECONDS|off|now [DATE TIME]|hostile") << bad;
}

}  // namespace
