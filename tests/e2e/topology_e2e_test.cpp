// The topology and component tables through the console against the demo's
// setup (its broker descriptions, host and parameter file): the broker graph
// of each broker, following a flow stopped by take action; one flow-topology
// row per node connection; the components of the host.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "zvx_e2e.h"

using zvxtest::Row;

namespace {

const char kNodeOne[] = "DEMOBRK:DEMO:ZVXB";
const char kNodeTwo[] = "DEMOBRK2:DEMO:ZVXB";
const char kBrokerUUID[] = "1f2e3d4c-5b6a-7980-a1b2-c3d4e5f60718";
const char kBroker2UUID[] = "2a3b4c5d-6e7f-8091-a2b3-c4d5e6f70819";
const char kDefaultUUID[] = "e0000000-0000-4000-8000-000000000001";
const char kPaymentsUUID[] = "e0000000-0000-4000-8000-000000000002";

std::vector<Row> rowsOf(const std::vector<Row>& rows, const std::string& column, const std::string& value) {
  std::vector<Row> out;
  for (const Row& r : rows)
    if (r.at(column) == value) out.push_back(r);
  return out;
}

// One broker-topology row in short: type, name, status, parent name and UUID.
std::vector<std::string> graph(const std::vector<Row>& rows) {
  std::vector<std::string> out;
  for (const Row& r : rows)
    out.push_back(r.at("OBJTP") + " " + r.at("OBJNM") + " " + r.at("OBJSTS") + " <" + r.at("FROMOBJ") + "|" +
                  r.at("TOOUUID") + ">");
  return out;
}

class TopologyE2ETest : public zvxtest::AgentE2ETest {
 protected:
  void SetUp() override {
    AgentE2ETest::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(startDemo());
    // Nodes are read last: once every node of both brokers is in the flow-node
    // table, the first complete read has ended.
    bool read = zvxtest::eventually([&] { return sample("ZVXTDFFN").size() == kNodes; }, 30000);
    ASSERT_TRUE(read) << "the definitions were not read\n" << messages();
  }
  static constexpr size_t kNodes = 10 + 3;
};

TEST_F(TopologyE2ETest, BrokerTopologyShowsEachBrokerItsGroupsAndFlows) {
  std::vector<Row> rows = sample("ZVXTBTOP");
  const std::string b1 = std::string("DEMOBRK|") + kBrokerUUID;
  EXPECT_EQ(graph(rowsOf(rows, "ORIGINNODE", kNodeOne)),
            (std::vector<std::string>{
                "zvx.BrokerNode DEMOBRK 1 <|>",
                "zvx.ExecutionGroupNode default 2 <" + b1 + ">",
                "zvx.MessageFlowNode Orders 1 <default|" + std::string(kDefaultUUID) + ">",
                "zvx.MessageFlowNode Invoices 0 <default|" + std::string(kDefaultUUID) + ">",
                "zvx.ExecutionGroupNode payments 1 <" + b1 + ">",
                "zvx.MessageFlowNode Payments 1 <payments|" + std::string(kPaymentsUUID) + ">",
                "zvx.MessageFlowNode Refunds 1 <payments|" + std::string(kPaymentsUUID) + ">",
            }));
  std::vector<Row> two = rowsOf(rows, "ORIGINNODE", kNodeTwo);
  ASSERT_EQ(two.size(), 3u);
  EXPECT_EQ(two[0].at("OUUID"), kBroker2UUID);
  EXPECT_EQ(two[1].at("OBJSTS"), "1");
  EXPECT_EQ(two[2].at("OBJNM"), "Audit");
  EXPECT_EQ(two[2].at("OUUID"), "f1000000-0000-4000-8000-000000000001");
  EXPECT_EQ(rows.size(), 10u);

  // A FROMOBJ equality: pushed down to that group, the framework keeps its
  // flows; on the broker's label every group row is kept.
  std::vector<Row> flows = sample("ZVXTBTOP", {"--where", "FROMOBJ = payments"});
  EXPECT_EQ(graph(flows).size(), 2u);
  for (const Row& r : flows) EXPECT_EQ(r.at("OBJTP"), "zvx.MessageFlowNode");
  std::vector<Row> groups = sample("ZVXTBTOP", {"--where", "FROMOBJ = DEMOBRK"});
  std::vector<std::string> names;
  for (const Row& r : groups) names.push_back(r.at("OBJNM"));
  EXPECT_EQ(names, (std::vector<std::string>{"default", "payments"}));
}

TEST_F(TopologyE2ETest, BrokerTopologyFollowsAFlowStoppedByTakeAction) {
  std::string out = console({"action", "--node", kNodeOne, "VX:mflowstop 'payments' 'Payments'"});
  EXPECT_NE(out.find("Result: 0"), std::string::npos) << out;
  // The definitions are read again from the broker.
  console({"action", "--node", kNodeOne, "VX:refreshBrokerData"});
  auto status = [&](const std::string& name) {
    std::vector<Row> r = rowsOf(sample("ZVXTBTOP", {"--subnode", kNodeOne}), "OBJNM", name);
    return r.size() == 1 ? r[0].at("OBJSTS") : std::string("none");
  };
  EXPECT_TRUE(zvxtest::eventually([&] { return status("Payments") == "0"; }, 30000)) << messages();
  EXPECT_EQ(status("payments"), "2") << "one of its two flows runs";
  EXPECT_EQ(status("Refunds"), "1");

  console({"action", "--node", kNodeOne, "VX:mflowstop 'payments' 'Refunds'"});
  console({"action", "--node", kNodeOne, "VX:refreshBrokerData"});
  EXPECT_TRUE(zvxtest::eventually([&] { return status("payments") == "0"; }, 30000)) << messages();
}

// An empty quoted flow names no flow: the stop is refused and the group's
// flows keep running.
TEST_F(TopologyE2ETest, AnEmptyFlowParameterStopsNothing) {
  std::string out = console({"action", "--node", kNodeOne, "VX:mflowstop 'payments' ''"});
  EXPECT_NE(out.find("Result: 9087"), std::string::npos) << out;
  EXPECT_NE(out.find("the message flow is not in the execution group"), std::string::npos) << out;
  EXPECT_TRUE(waitForText("ZVXA087E", 20000)) << messages();
  // The definitions are read again: the group and both flows still run.
  console({"action", "--node", kNodeOne, "VX:refreshBrokerData"});
  auto statuses = [&] {
    std::vector<std::string> out;
    for (const char* name : {"payments", "Payments", "Refunds"}) {
      std::vector<Row> r = rowsOf(sample("ZVXTBTOP", {"--subnode", kNodeOne}), "OBJNM", name);
      out.push_back(r.size() == 1 ? r[0].at("OBJSTS") : std::string("none"));
    }
    return out;
  };
  const std::vector<std::string> running = {"1", "1", "1"};
  EXPECT_EQ(statuses(), running);
  // A stop that does go out afterwards is seen, so the read above was current.
  console({"action", "--node", kNodeOne, "VX:mflowstop 'payments' 'Refunds'"});
  console({"action", "--node", kNodeOne, "VX:refreshBrokerData"});
  EXPECT_TRUE(zvxtest::eventually([&] { return statuses()[2] == "0"; }, 30000)) << messages();
  EXPECT_EQ(statuses()[1], "1") << "Payments was never stopped";
}

TEST_F(TopologyE2ETest, FlowTopologyHasOneRowPerNodeConnection) {
  std::vector<Row> rows = sample("ZVXTMTOP");
  // The demo's connections: Orders 2, Invoices 1, Payments 2, Refunds 1,
  // Audit 2; every output node has none and a row of its own.
  std::vector<Row> connections, own;
  for (const Row& r : rows) (r.at("TONUUID").empty() ? own : connections).push_back(r);
  EXPECT_EQ(connections.size(), 8u);
  EXPECT_EQ(own.size(), 5u);
  for (const Row& r : own) EXPECT_EQ(r.at("UNODE_LABL"), "OUT");

  std::vector<Row> payments = rowsOf(rowsOf(rows, "ORIGINNODE", kNodeOne), "UMSG_FLOW", "Payments");
  std::vector<std::string> edges;
  for (const Row& r : payments)
    edges.push_back(r.at("UNODE_LABL") + " " + r.at("UNODE_TYPE") + " " + r.at("UCONNTP") + ">" + r.at("TONUUID") +
                    ":" + r.at("UTOTERML") + " " + r.at("UDFFN_ATR1") + "@" + r.at("UDFFN_ATR2"));
  EXPECT_EQ(edges, (std::vector<std::string>{
                       "CHECK zvx.ComYrdFilterNode zvx.true>a0000000-0000-4000-8000-000000000008:in @",
                       "IN zvx.ComYrdJXInputNode zvx.out>a0000000-0000-4000-8000-000000000007:in PAY.IN@DEMOQM",
                       "OUT zvx.ComYrdJXOutputNode >: PAY.OUT@DEMOQM",
                   }));
  EXPECT_EQ(payments[0].at("UEXEC_GROP"), "payments");
  EXPECT_EQ(payments[1].at("NUUID"), "a0000000-0000-4000-8000-000000000006");
  EXPECT_EQ(payments[1].at("UNODE_NAME"), "ComYrdJXInputNode");

  // Both keys pushed down: that flow's rows only.
  std::vector<Row> audit = sample("ZVXTMTOP", {"--where", "UEXEC_GROP = default", "--where", "UMSG_FLOW = Audit"});
  ASSERT_EQ(audit.size(), 3u);
  for (const Row& r : audit) EXPECT_EQ(r.at("ORIGINNODE"), kNodeTwo);
  EXPECT_EQ(audit[0].at("UDFFN_ATR2"), "DEMOQM2") << "the broker's own queue manager";
}

TEST_F(TopologyE2ETest, ComponentTableListsTheHostsComponents) {
  std::vector<Row> rows = sample("ZVXTCOMP");
  std::vector<std::string> listed;
  for (const Row& r : rows) listed.push_back(r.at("COMPONENT") + " " + r.at("COMP_TYPE") + " " + r.at("COMP_QMGR"));
  EXPECT_EQ(listed, (std::vector<std::string>{"Tolvance 3 DEMOQM", "DEMOBRK 1 DEMOQM", "DEMOBRK2 1 DEMOQM2"}));
  ASSERT_EQ(rows.size(), 3u);
  std::set<std::string> origins;
  for (const Row& r : rows) origins.insert(r.at("ORIGINNODE"));
  ASSERT_EQ(origins.size(), 1u) << "the agent's own origin node on every row";
  EXPECT_EQ(origins.count(kNodeOne) + origins.count(kNodeTwo), 0u);
  EXPECT_EQ(rows[1].at("COMP_PID"), "4242");
  EXPECT_EQ(rows[1].at("COMP_STAT"), "1") << "its process runs";
  EXPECT_EQ(rows[2].at("UCOMPONENT"), "DEMOBRK2");
  EXPECT_EQ(rows[0].at("COMP_JBSDT").size(), 16u);
  // The same rows for a request on a broker subnode.
  EXPECT_EQ(sample("ZVXTCOMP", {"--subnode", kNodeTwo}).size(), 3u);
}

}  // namespace
