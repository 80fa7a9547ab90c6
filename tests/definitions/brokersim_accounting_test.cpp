// The simulated broker's accounting records: one per running flow, their
// topic and the values they count, and the control commands.
#include <gtest/gtest.h>

#include <string>

#include "brokersim_accounting.h"
#include "brokersim_broker.h"
#include "mini_xml.h"

using namespace brokersim;

namespace {

// Three flows of which one can report: Idle is stopped itself, and Other lies in a stopped group.
// The ampersand in the first label makes escaping visible.
SimBroker broker() {
  SimBroker b;
  std::string error;
  EXPECT_TRUE(parseDescription("broker BRK1 b0000000-0000-4000-8000-000000000001\n"
                               "group default e0000000-0000-4000-8000-000000000001\n"
                               "  flow \"Order & Co\" f0000000-0000-4000-8000-000000000001\n"
                               "    node ComYrdJXInputNode a0000000-0000-4000-8000-000000000001 IN\n"
                               "    node ComYrdJXOutputNode a0000000-0000-4000-8000-000000000002 OUT\n"
                               "  flow Idle f0000000-0000-4000-8000-000000000002 stopped\n"
                               "group second e0000000-0000-4000-8000-000000000002 stopped\n"
                               "  flow Other f0000000-0000-4000-8000-000000000003\n",
                               b, error))
      << error;
  return b;
}

TEST(BrokerAccounting, OneRecordPerRunningFlowWithWhatItCounts) {
  SimBroker b = broker();
  AccountingCounts c;
  c.messages = 3;
  c.startMillis = 1798329600000;  // 2026-12-27 00:00:00 UTC
  c.endMillis = c.startMillis + 1500;
  // The flag chooses the record type: true gives Archive, false gives SnapShot, as the last check
  // shows.
  std::vector<Publication> round = accountingRound(b, true, c);
  ASSERT_EQ(round.size(), 1u);
  // The topic carries the label as it is, while the XML body has to escape the ampersand; attr
  // gives it back unescaped.
  EXPECT_EQ(round[0].topic, "$SYS/Broker/BRK1/StatisticsAccounting/Archive/default/Order & Co");
  std::string error;
  auto root = parseXml(round[0].body, error);
  ASSERT_TRUE(root) << error;
  EXPECT_EQ(*root->attr("RecordType"), "Archive");
  const XmlElement* flow = root->child("MessageFlow");
  ASSERT_NE(flow, nullptr);
  EXPECT_EQ(*flow->attr("MessageFlowName"), "Order & Co");
  EXPECT_EQ(*flow->attr("StartDate"), "2026-12-27");
  EXPECT_EQ(*flow->attr("StartTime"), "00:00:00.000000");
  // The end lies 1500 ms after midnight, written with six decimals: 00:00:01.500000.
  EXPECT_EQ(*flow->attr("EndTime"), "00:00:01.500000");
  EXPECT_EQ(*flow->attr("TotalInputMessages"), "3");
  EXPECT_EQ(*flow->attr("TotalElapsedTime"), "15000");
  EXPECT_EQ(*flow->attr("TotalSizeOfInputMessages"), "3072");
  auto threads = root->child("Threads")->childrenNamed("ThreadStatistics");
  ASSERT_EQ(threads.size(), 2u);
  // The messages are spread over the threads, and the remainder goes to the first: 3 messages over
  // 2 threads give 2 and 1.
  EXPECT_EQ(*threads[0]->attr("TotalNumberOfInputMessages"), "2");
  EXPECT_EQ(*threads[1]->attr("TotalNumberOfInputMessages"), "1");
  auto nodes = root->child("Nodes")->childrenNamed("NodeStatistics");
  ASSERT_EQ(nodes.size(), 2u);
  // The Number attribute has to agree with the NodeStatistics elements that follow it.
  EXPECT_EQ(*root->child("Nodes")->attr("Number"), "2");
  EXPECT_EQ(*nodes[1]->attr("Label"), "OUT");
  EXPECT_EQ(nodes[1]->childrenNamed("TerminalStatistics").size(), 2u);
  EXPECT_EQ(accountingRound(b, false, c)[0].topic, "$SYS/Broker/BRK1/StatisticsAccounting/SnapShot/default/Order & Co");
}

}  // namespace
