// The five tables sampling a real broker collector: the binding finds the
// collector's providers, pushes filters down to them and still filters the
// rows itself.
#include "rows_support.h"
#include "table_support.h"

namespace {

using rowtest::col;
using rowtest::Model;

// Builds a small definition tree in a real collector and registers that collector as subnode BRK1.
// EG1 holds FA with nodes In and Out plus the stopped FB, and EG2 holds FC with node Trace, so
// each filter below has something to keep and something to drop.
class TablesOverACollector : public ::testing::Test {
 protected:
  void SetUp() override {
    pExcHndlr = ZVX_Exception_Handler::getHandler();
    ZVX_Defined_Egroup* g1 = model.group("EG1", "0aaaaaaa-0000-0000-0000-000000000001");
    ZVX_Defined_Egroup* g2 = model.group("EG2", "0aaaaaaa-0000-0000-0000-000000000002");
    ZVX_Defined_Mflow* fa = model.flow(g1, "FA", "0bbbbbbb-0000-0000-0000-000000000001", "Started");
    model.flow(g1, "FB", "0bbbbbbb-0000-0000-0000-000000000002", "Stopped");
    ZVX_Defined_Mflow* fc = model.flow(g2, "FC", "0bbbbbbb-0000-0000-0000-000000000003", "Started");
    ZVX_Defined_Node* in = model.node(fa, "In", "n1", "ComYrdJXInputNode");
    Model::attr(in, "queueName", "IN.Q");
    Model::attr(in, "browse", "no");
    model.node(fa, "Out", "n2", "ComYrdJXOutputNode");
    model.node(fc, "Trace", "n3", "ComYrdTraceNode");
    // The registry returns the node name, which serves both as the target of each request and as
    // the expected originnode column.
    node = subnodes.add("BRK1", &collector)->getNodeChars();
  }

  // Agent selects the table and its row type. The request is addressed to the one registered node,
  // and an empty condition list asks for all of its rows.
  template <class Agent>
  std::vector<typename Agent::Row> sample(std::vector<zvxfw::Condition> conditions) {
    auto r = tabtest::makeRequest<Agent>({"", {node}, std::move(conditions)});
    r->TakeSample();
    return tabtest::rowsOf<typename Agent::Row>(r.get());
  }

  tabtest::TableEnv env;
  tabtest::FakeSubnodes subnodes;
  ZVX_Qmgr_Dispatcher dispatcher{"QM1", "ZVX.AGENT.REPLY.QUEUE", "SYSTEM.BROKER.MODEL.QUEUE", 0};
  // Declaration order matters here: the collector takes the dispatcher's address, and the model
  // below takes the broker root from the collector.
  ZVX_Broker_Collector collector{"BRK1", "BRK1", ZVX_COMPONENT_BROKER, &dispatcher, 15, 60, 2, 2};
  Model model{collector.getDefinedBroker()};
  std::string node;
};

TEST_F(TablesOverACollector, TheCollectorIsTheRowProviderOfItsSubnode) {
  EXPECT_EQ(ZVX_BrokerCollectorOf(&collector), &collector);
}

TEST_F(TablesOverACollector, BrokerTable) {
  auto rows = sample<zvx_zvxtbrkr_agent>({});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(col(rows[0].originnode), node);
  EXPECT_EQ(col(rows[0].ubroker), "BRK1");
  EXPECT_EQ(col(rows[0].brkr_qmgr), "QM1");
  EXPECT_EQ(rows[0].brkr_egcnt, 2);
}

TEST_F(TablesOverACollector, ExecutionGroupAndFlowTables) {
  auto groups = sample<zvx_zvxtdfeg_agent>({});
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(col(groups[0].exec_group), "EG1");
  // EG1 has FA started and FB stopped, so one of its two flows is active.
  EXPECT_EQ(groups[0].dfeg_mfact, 1);
  EXPECT_EQ(col(groups[1].originnode), node);

  auto flows = sample<zvx_zvxtdfmf_agent>({{"EXEC_GROUP", INTF_OP_EQ, "EG1"}});
  ASSERT_EQ(flows.size(), 2u) << "pushed down";
  EXPECT_EQ(col(flows[1].msg_flow), "FB");
  // FA and FC are started and FB is not, so the second row comes from EG2.
  flows = sample<zvx_zvxtdfmf_agent>({{"DFMF_STAT", INTF_OP_EQ, "Started"}});
  ASSERT_EQ(flows.size(), 2u) << "the framework's own filter";
  EXPECT_EQ(col(flows[1].umsg_flow), "FC");
}

TEST_F(TablesOverACollector, NodeAndNodeAttributeTables) {
  auto nodes = sample<zvx_zvxtdffn_agent>({{"EXEC_GROUP", INTF_OP_EQ, "EG1"}, {"UMSG_FLOW", INTF_OP_EQ, "FA"}});
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(col(nodes[0].node_label), "In");
  EXPECT_EQ(col(nodes[0].dffn_attr1), "IN.Q");
  // In has no queueManagerName attribute, so the dispatcher's QM1 fills the second value.
  EXPECT_EQ(col(nodes[0].dffn_attr2), "QM1");
  // Only In carries a queueName, the attribute that gives its row code 1, so one of the three
  // nodes remains.
  nodes = sample<zvx_zvxtdffn_agent>({{"DFFN_DESC1", INTF_OP_EQ, "1"}});
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(col(nodes[0].node_name), "ComYrdJXInputNode");

  auto attrs = sample<zvx_zvxtdfna_agent>(
      {{"EXEC_GROUP", INTF_OP_EQ, "EG1"}, {"MSG_FLOW", INTF_OP_EQ, "FA"}, {"NODE_LABEL", INTF_OP_EQ, "In"}});
  // Attributes come back in label order: browse precedes queueName although it was added second.
  ASSERT_EQ(attrs.size(), 2u);
  EXPECT_EQ(col(attrs[0].dfna_name), "browse");
  EXPECT_EQ(col(attrs[1].udfna_val), "IN.Q");
  EXPECT_EQ(col(attrs[1].unode_name), "ComYrdJXInputNode");
}

}  // namespace
