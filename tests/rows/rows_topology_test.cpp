// Row providers of the topology tables over models built by the tests: the
// broker graph (broker, groups, type-2 flows) and the flow graph (nodes and
// their connections), with the queue data of queue nodes.
#include <string>
#include <vector>

#include "rows_support.h"

namespace {

using namespace rowtest;

// Set on the root broker in SetUp. Its 36 characters fill the UUID column exactly, as the blank
// toouuid check below shows the width to be 36.
constexpr const char* kBrokerUUID = "1f2e3d4c-5b6a-7980-a1b2-c3d4e5f60718";
// A UUID for a fourth flow row, so that the flow of EG2 shares no identifier with the three flows
// of EG1.
constexpr const char* kF4 = "0bbbbbbb-0000-0000-0000-000000000004";

// One broker-topology row in short: type, name, status, parent name and
// parent UUID.
std::string brief(const zvx_zvxtbtop_data_t& r) {
  // Gives for example "zvx.MessageFlowNode A 1 <EG1|uuid>". Blank parent columns come out as empty
  // text, so the broker's own row ends in "<|>".
  return col(r.objtp) + " " + col(r.objnm) + " " + std::to_string(r.objsts) + " <" + col(r.fromobj) + "|" +
         col(r.toouuid) + ">";
}
// Keeps the order of the rows, so comparing the result with a list checks their sequence as well
// as their content.
std::vector<std::string> briefs(const std::vector<zvx_zvxtbtop_data_t>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(brief(r));
  return out;
}

class BrokerTopology : public RowsFixture {
 protected:
  void SetUp() override {
    RowsFixture::SetUp();
    // Group rows must repeat this label as fromobj and the UUID as toouuid, and the group filter
    // also matches the label, so the tests rely on both values.
    root()->setLabel("BRK1");
    root()->setUUID(kBrokerUUID);
  }
  ZVX_Defined_Broker* root() { return collector.getDefinedBroker(); }
};

TEST_F(BrokerTopology, ABrokerWithoutGroupsGivesItsOwnRowOnly) {
  std::vector<zvx_zvxtbtop_data_t> rows = brokerTopology();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(unwrittenColumns(zvx_zvxtbtop_columns, rows[0]), std::vector<std::string>{});
  EXPECT_EQ(col(rows[0].objtp), "zvx.BrokerNode");
  EXPECT_EQ(col(rows[0].objnm), "BRK1");
  EXPECT_EQ(col(rows[0].ouuid), kBrokerUUID);
  // raw compares the whole column width: the unused parent columns must be filled with blanks to
  // their last byte, which the trimmed text of col would not show.
  EXPECT_EQ(raw(rows[0].fromobj), std::string(256, ' '));
  EXPECT_EQ(raw(rows[0].toouuid), std::string(36, ' '));
  EXPECT_EQ(rows[0].objsts, 0) << "no discovery knows the broker's process";
}

// Covers three states of a group: EG1 has one type-2 flow started and one stopped (2), EG2 has its
// only one started (1), and EG3 has no flow list (0).
TEST_F(BrokerTopology, TheBrokerThenEachGroupWithItsTypeTwoFlowsEachNamingItsParent) {
  ZVX_Defined_Egroup* g1 = model.group("EG1", kG1);
  ZVX_Defined_Egroup* g2 = model.group("EG2", kG2);
  model.group("EG3", kG3);  // no flow list
  model.flow(g1, "A", kF1, "Started");
  model.flow(g1, "B", kF2, "Stopped");
  // A type-1 flow: it gets no row and does not enter the group's status, although it is started.
  model.flow(g1, "InterbrokerForQMgrQM2", kF3, "Started", 1);
  // A type-0 flow without a UUID is left out in the same way, so four flows of EG1 give only the
  // rows A and B.
  model.flow(g1, "NoUUID", nullptr, "Started", 0);
  model.flow(g2, "C", kF4, "Started");

  std::vector<zvx_zvxtbtop_data_t> rows = brokerTopology();
  // The parent part of each group row; flow rows name their group and its UUID instead.
  const std::string b = std::string("BRK1|") + kBrokerUUID;
  EXPECT_EQ(briefs(rows), (std::vector<std::string>{
                              "zvx.BrokerNode BRK1 0 <|>",
                              "zvx.ExecutionGroupNode EG1 2 <" + b + ">",
                              "zvx.MessageFlowNode A 1 <EG1|" + std::string(kG1) + ">",
                              "zvx.MessageFlowNode B 0 <EG1|" + std::string(kG1) + ">",
                              "zvx.ExecutionGroupNode EG2 1 <" + b + ">",
                              "zvx.MessageFlowNode C 1 <EG2|" + std::string(kG2) + ">",
                              "zvx.ExecutionGroupNode EG3 0 <" + b + ">",
                          }));
  // Stops the test here if the number of rows differs, since the lines below index into the list.
  ASSERT_EQ(rows.size(), 7u);
  EXPECT_EQ(col(rows[1].ouuid), kG1);
  EXPECT_EQ(col(rows[2].ouuid), kF1);
  for (const auto& r : rows) EXPECT_EQ(unwrittenColumns(zvx_zvxtbtop_columns, r), std::vector<std::string>{});
}

// A group's status counts its type-2 flows only; its flows' rows follow the
// group's stoppedOverride.
TEST_F(BrokerTopology, GroupStatusCountsTypeTwoFlowsOnly) {
  struct Flow {
    int type;
    const char* status;
  };
  // stopped is handed to the model as the group's override, group is the status expected in the
  // group's row, and typeTwoRows holds the statuses of the flow rows in order. With flows 1
  // started, 2 started and 2 stopped, only the last two count: the group shows 2 and its rows {1,
  // 0}. With the override set, two started flows still show {0, 0} under a group of 0.
  struct Case {
    const char* name;
    std::vector<Flow> flows;
    int stopped;
    int group;
    std::vector<int> typeTwoRows;
  } cases[] = {
      {"empty flow list", {}, 0, 0, {}},
      {"only a type-1 flow started", {{1, "Started"}, {2, "Stopped"}, {2, "Stopped"}}, 0, 0, {0, 0}},
      {"one type-2 flow started as well", {{1, "Started"}, {2, "Started"}, {2, "Stopped"}}, 0, 2, {1, 0}},
      {"every flow started", {{1, "Started"}, {2, "Started"}, {2, "Started"}}, 0, 1, {1, 1}},
      {"every type-2 flow started, a type-1 flow stopped", {{1, "Stopped"}, {2, "Started"}}, 0, 1, {1}},
      {"type-1 flows only", {{1, "Started"}, {0, "Started"}}, 0, 0, {}},
      {"stopped as a whole", {{2, "Started"}, {2, "Started"}}, 1, 0, {0, 0}},
  };
  for (const Case& c : cases) {
    // Removes the group of the previous case; otherwise it would add its own rows and the indexes
    // below would point at the wrong ones.
    Model::listOf(root())->clearAndDestroy();
    ZVX_Defined_Egroup* g = model.group("EG", kG1, c.stopped);
    // Called for its effect, not its result: the group is to have a flow list even when the case
    // adds no flows, unlike EG3 in the test above, which has none.
    Model::listOf(g);
    int n = 0;
    for (const Flow& f : c.flows) {
      // The single digit completes a UUID of 36 characters, so a case can hold at most nine flows
      // before the text grows too long.
      std::string uuid = "0ccccccc-0000-0000-0000-00000000000" + std::to_string(++n);
      model.flow(g, ("F" + std::to_string(n)).c_str(), f.type ? uuid.c_str() : nullptr, f.status, f.type);
    }
    std::vector<zvx_zvxtbtop_data_t> rows = brokerTopology();
    // Two rows are fixed, the broker's and the group's; each type-2 flow adds one. Flows of other
    // types must not raise the number.
    ASSERT_EQ(rows.size(), 2 + c.typeTwoRows.size()) << c.name;
    EXPECT_EQ(rows[1].objsts, c.group) << c.name;
    std::vector<int> flows;
    // Flow rows start at index 2, after the broker and its group.
    for (size_t i = 2; i < rows.size(); ++i) flows.push_back(rows[i].objsts);
    EXPECT_EQ(flows, c.typeTwoRows) << c.name;
  }
}

// The filter compares whole names with regard to case: "EG2" finds its group, "eg2" finds none. A
// group that is dropped takes its flows with it, and an empty filter takes every group.
TEST_F(BrokerTopology, TheGroupFilterNeverDropsTheBrokerRowAndTheBrokersLabelTakesEveryGroup) {
  ZVX_Defined_Egroup* g1 = model.group("EG1", kG1);
  ZVX_Defined_Egroup* g2 = model.group("EG2", kG2);
  model.flow(g1, "A", kF1, "Started");
  model.flow(g2, "C", kF2, "Started");
  // names lists the expected objnm values in row order, beginning with the broker's row in every
  // case.
  struct Case {
    const char* filter;
    std::vector<std::string> names;
  } cases[] = {
      {"EG2", {"BRK1", "EG2", "C"}},
      {"eg2", {"BRK1"}},
      {"nosuch", {"BRK1"}},
      {"", {"BRK1", "EG1", "A", "EG2", "C"}},
      // Group rows name the broker as their parent: filtering on it keeps them.
      {"BRK1", {"BRK1", "EG1", "A", "EG2", "C"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> names;
    for (const auto& r : brokerTopology(c.filter)) names.push_back(col(r.objnm));
    EXPECT_EQ(names, c.names) << c.filter;
  }
}

// Each walk makes one allocation that can be made to fail, in the order the walks start: first the
// groups, then the flows of EG1. Failing the second therefore loses flow A, while EG2 and its flow
// C, walked later, still appear.
TEST_F(BrokerTopology, AFailedWalkLosesOnlyWhatIsBelowIt) {
  ZVX_Defined_Egroup* g1 = model.group("EG1", kG1);
  ZVX_Defined_Egroup* g2 = model.group("EG2", kG2);
  model.flow(g1, "A", kF1, "Started");
  model.flow(g2, "C", kF2, "Started");
  // failing is the number of the allocation to fail, counted from the call of failNth; messages is
  // the complete list expected in the log, so an empty one means that nothing may be logged.
  struct Case {
    int failing;
    std::vector<std::string> names;
    std::vector<std::string> messages;
  } cases[] = {
      // The group walk: the broker row is still delivered.
      {1, {"BRK1"}, {"zvxabcol.033 BRK1-N|9508"}},
      // A group's flow walk: its row without its flows, and no message.
      {2, {"BRK1", "EG1", "EG2", "C"}, {}},
  };
  for (const Case& c : cases) {
    // Drops the messages of the previous case, as the comparison below expects this case's
    // messages only.
    capture.clear();
    // Set only after the model is built, so that the count starts with the allocations of the
    // topology walk and not with those of the test's own objects.
    ZVX_Alloc::failNth(c.failing);
    std::vector<std::string> names;
    for (const auto& r : brokerTopology()) names.push_back(col(r.objnm));
    // Turned off before the checks, so that a count not used up cannot make a later allocation
    // fail.
    ZVX_Alloc::failNth(0);
    EXPECT_EQ(names, c.names) << c.failing;
    EXPECT_EQ(messages98(), c.messages) << c.failing;
    EXPECT_EQ(pExcHndlr->getExcType(), -1) << "the failure record is cleared";
  }
}

// --- flow topology ------------------------------------------------------------------

// One flow-topology row in short: group/flow/node label, type class and the
// connection's terminal, target and target terminal.
std::string brief(const zvx_zvxtmtop_data_t& r) {
  // A connected node gives for example "EG1/F1/IN zvx.ComYrdJXInputNode zvx.out>n2:in"; one
  // without connections ends in ">:", since all three connection columns are blank.
  return col(r.uexec_grop) + "/" + col(r.umsg_flow) + "/" + col(r.unode_labl) + " " + col(r.unode_type) + " " +
         col(r.uconntp) + ">" + col(r.tonuuid) + ":" + col(r.utoterml);
}
std::vector<std::string> briefs(const std::vector<zvx_zvxtmtop_data_t>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(brief(r));
  return out;
}
// A queue column: the text before its first zero byte (blanks trimmed); with
// laidOut, whether the column holds zero bytes from there up to byte 49 and
// blanks after.
// The queue name a column shows; laidOut: the name, then blanks to the end.
std::string queueText(const char (&column)[256], bool* laidOut = nullptr) {
  const std::string text = col(column, sizeof column);
  if (laidOut) {
    // The name has to leave room for an ending zero byte in a buffer of kQueueNameSize, so a text
    // of that length or more counts as badly laid out.
    bool ok = text.size() < static_cast<size_t>(ZVX_Broker_Collector::kQueueNameSize);
    // Checks from the end of the name to the end of the column and stops at the first byte that is
    // not a blank. An empty name therefore needs all 256 bytes blank, and a zero byte after the
    // name fails the check.
    for (size_t i = text.size(); ok && i < sizeof column; ++i) ok = column[i] == ' ';
    *laidOut = ok;
  }
  return text;
}

using FlowTopology = BrokerTopology;

// The alias gives these tests a suite name of their own on the same fixture, so the broker is BRK1
// here too. This table has no row for the broker or a group alone: EG1 without flows gives
// nothing, whereas the broker table shows such a group.
TEST_F(FlowTopology, ABrokerWithoutGroupsGivesNoRows) {
  EXPECT_TRUE(flowTopology().empty());
  model.group("EG1", kG1);  // no flow list
  EXPECT_TRUE(flowTopology().empty());
}

// Rows come out by node label, not in the order of adding: OUT is added after ROUTE but shown
// before it, and the node without a label precedes ODD. The connections of one node keep the order
// in which they were added, as true, false, failure shows.
TEST_F(FlowTopology, OneRowPerConnectionANodeWithoutConnectionsHasOneAndAnEmptyListNone) {
  ZVX_Defined_Egroup* g1 = model.group("EG1", kG1);
  ZVX_Defined_Egroup* g2 = model.group("EG2", kG2);
  ZVX_Defined_Mflow* f = model.flow(g1, "F1", kF1, "Started");
  ZVX_Defined_Node* in = model.node(f, "IN", "n1", "ComYrdJXInputNode");
  ZVX_Defined_Node* route = model.node(f, "ROUTE", "n2", "ComYrdFilterNode");
  model.node(f, "OUT", "n3", "ComYrdJXOutputNode");  // no connection list
  ZVX_Defined_Node* lone = model.node(f, "LONE", "n4", "ComYrdTraceNode");
  // The node now owns a list with nothing in it. Unlike OUT, which has no list and still gets one
  // row with blank connection columns, LONE must get no row at all.
  lone->connections.reset(new ZVX_Defined_Object_Set);  // an empty list
  Model::connect(in, "out", "n2", "in");
  Model::connect(route, "true", "n3", "in");
  Model::connect(route, "false", "n3", "in");
  Model::connect(route, "failure", "n3", "in");
  ZVX_Defined_Mflow* f2 = model.flow(g2, "F2", kF2, "Stopped");
  ZVX_Defined_Node* odd = model.node(f2, "ODD", "n5", "MyOwnNode");
  // A terminal name that is not known is shown as zvx.default, and a missing target node or target
  // terminal as n/a.
  Model::connect(odd, "mystery", nullptr, nullptr);
  // A missing terminal name gives n/a instead of zvx.default; the target is still shown.
  Model::connect(odd, nullptr, "n6", "in");
  // The missing label becomes n/a, while the missing type name leaves both type columns blank.
  model.node(f2, nullptr, "n6", nullptr);  // no label, no type name

  std::vector<zvx_zvxtmtop_data_t> rows = flowTopology();
  EXPECT_EQ(briefs(rows), (std::vector<std::string>{
                              "EG1/F1/IN zvx.ComYrdJXInputNode zvx.out>n2:in",
                              "EG1/F1/OUT zvx.ComYrdJXOutputNode >:",
                              "EG1/F1/ROUTE zvx.ComYrdFilterNode zvx.true>n3:in",
                              "EG1/F1/ROUTE zvx.ComYrdFilterNode zvx.false>n3:in",
                              "EG1/F1/ROUTE zvx.ComYrdFilterNode zvx.failure>n3:in",
                              "EG2/F2/n/a  >:",
                              "EG2/F2/ODD zvx.UserDefinedNode zvx.default>n/a:n/a",
                              "EG2/F2/ODD zvx.UserDefinedNode n/a>n6:in",
                          }));
  ASSERT_EQ(rows.size(), 8u);
  for (const auto& r : rows) EXPECT_EQ(unwrittenColumns(zvx_zvxtmtop_columns, r), std::vector<std::string>{});
  // unode_name holds the type name as the node gives it; the zvx. prefix belongs to unode_type
  // only.
  EXPECT_EQ(col(rows[2].unode_name), "ComYrdFilterNode");
  EXPECT_EQ(col(rows[2].nuuid), "n2");
  EXPECT_EQ(raw(rows[1].uconntp), std::string(256, ' ')) << "a node without connections";
  // Row 5 is the node without label and type, which sorts ahead of ODD in F2.
  EXPECT_EQ(raw(rows[5].unode_name), std::string(256, ' ')) << "no type name";
  EXPECT_EQ(raw(rows[5].unode_type), std::string(64, ' '));
}

// B is a compute node by its type name but is shown as a reply node because of its UUID. C, with a
// similar UUID that lacks the "#1" and a type name outside the table, stays user-defined.
TEST_F(FlowTopology, TypeClassOfTheProductsNodeTypesReplyNodesByUUIDAndOthersUserDefined) {
  ZVX_Defined_Mflow* f = model.flow(model.group("EG1", kG1), "F1", kF1, "Started");
  model.node(f, "A", "n1", "ComYrdJXOptimizedFlowNode");
  model.node(f, "B", "n2/ComYrdJXReplyNode#1", "ComYrdComputeNode");
  model.node(f, "C", "n3/ComYrdJXReplyNode", "NotAProductNode");
  model.node(f, "D", "n4", "ComYrdNeonFormatterNode");  // named by the broker vocabulary, not in the table
  std::vector<std::string> types;
  for (const auto& r : flowTopology()) types.push_back(col(r.unode_type));
  EXPECT_EQ(types, (std::vector<std::string>{"zvx.ComYrdJXOptimizedFlowNode", "zvx.ComYrdJXReplyNode",
                                             "zvx.UserDefinedNode", "zvx.UserDefinedNode"}));
}

TEST_F(FlowTopology, IdentifiersOverOneHundredTwentyEightCharactersShowTheirDigest) {
  // The longest identifier shown unchanged; one more character, as in the next string, brings the
  // digest instead.
  const std::string at128(128, 'a');
  const std::string over = at128 + "b";  // 129 characters
  const std::string digest = "57C89BC893CA0FD120D642BA4718AD45050A7881";
  ZVX_Defined_Mflow* f = model.flow(model.group("EG1", kG1), "F1", kF1, "Started");
  ZVX_Defined_Node* a = model.node(f, "A", at128.c_str(), "ComYrdComputeNode");
  ZVX_Defined_Node* b = model.node(f, "B", over.c_str(), "ComYrdComputeNode");
  // The two nodes point at each other, so both the short and the long identifier are also seen as
  // a connection's target.
  Model::connect(a, "out", over.c_str(), "in");
  Model::connect(b, "out", at128.c_str(), "in");

  std::vector<zvx_zvxtmtop_data_t> rows = flowTopology();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(col(rows[0].nuuid), at128) << "128 characters as they stand";
  // The 40 characters of the digest, one zero byte, then 215 characters '0' (the digit, not zero
  // bytes) make up the 256 bytes of the column.
  EXPECT_EQ(raw(rows[1].nuuid), digest + std::string(1, '\0') + std::string(256 - 41, '0'));
  // Both columns must shorten a long identifier alike, or a reader of the table could not join a
  // connection to its target's row.
  EXPECT_EQ(raw(rows[0].tonuuid), raw(rows[1].nuuid)) << "a connection's target shows its node's identifier";
  EXPECT_EQ(raw(rows[1].tonuuid), raw(rows[0].nuuid));
}

// A queue name without a queue manager name is completed with QM1. Without a queue name there is
// no such default: an input node with no attributes shows two blank columns, and an output node
// with only queueManagerName shows just that name.
TEST_F(FlowTopology, QueueColumnsOfQueueNodes) {
  const std::string q48(48, 'Q');
  const std::string m48(48, 'M');
  // queue and qmgr are the texts expected in udffn_atr1 and udffn_atr2; an empty text stands for a
  // blank column.
  struct Case {
    const char* nodeName;
    std::vector<std::pair<const char*, std::string>> attributes;
    const char* queue;
    const char* qmgr;
  } cases[] = {
      {"ComYrdJXInputNode", {{"queueName", "IN.Q"}}, "IN.Q", "QM1"},
      {"ComYrdJXInputNode", {{"queueName", "IN.Q"}, {"queueManagerName", "QMX"}}, "IN.Q", "QMX"},
      {"ComYrdJXOutputNode", {{"queueName", "OUT.Q"}}, "OUT.Q", "QM1"},
      {"ComYrdJXOutputNode", {{"queueManagerName", "QMX"}}, "", "QMX"},
      {"ComYrdJXGetNode", {{"queueName", "GET.Q"}}, "GET.Q", "QM1"},
      {"ComYrdJXOptimizedFlowNode", {{"queueName", "OPT.Q"}}, "OPT.Q", "QM1"},
      {"ComYrdJXeOutputNode", {{"queueName", "E.Q"}}, "E.Q", "QM1"},
      // The mobile-edition input node gets no default queue manager.
      {"ComYrdJXeInputNode", {{"queueName", "E.Q"}}, "E.Q", ""},
      {"ComYrdJXInputNode", {}, "", ""},
      // Names keep all 48 characters.
      {"ComYrdJXInputNode", {{"queueName", q48}, {"queueManagerName", m48}}, q48.c_str(), m48.c_str()},
  };
  for (const Case& c : cases) {
    // Each case starts from a broker without groups, so that its single node gives the only row.
    Model::listOf(root())->clearAndDestroy();
    ZVX_Defined_Node* n = model.node(model.flow(model.group("EG1", kG1), "F1", kF1, "Started"), "N", "n1", c.nodeName);
    for (const auto& [name, value] : c.attributes) Model::attr(n, name, value.c_str());
    std::vector<zvx_zvxtmtop_data_t> rows = flowTopology();
    ASSERT_EQ(rows.size(), 1u) << c.nodeName;
    bool queueLaidOut = false, qmgrLaidOut = false;
    EXPECT_EQ(queueText(rows[0].udffn_atr1, &queueLaidOut), c.queue) << c.nodeName;
    EXPECT_EQ(queueText(rows[0].udffn_atr2, &qmgrLaidOut), c.qmgr) << c.nodeName;
    EXPECT_TRUE(queueLaidOut && qmgrLaidOut) << c.nodeName << ": the name, then blanks";
  }
  // Other node types leave both columns blank, whatever their attributes.
  Model::listOf(root())->clearAndDestroy();
  ZVX_Defined_Node* n =
      model.node(model.flow(model.group("EG1", kG1), "F1", kF1, "Started"), "N", "n1", "ComYrdComputeNode");
  // The attribute is set to show that the node's type decides: a compute node's queueName must not
  // reach the row.
  Model::attr(n, "queueName", "Q");
  std::vector<zvx_zvxtmtop_data_t> rows = flowTopology();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(raw(rows[0].udffn_atr1), std::string(256, ' '));
  EXPECT_EQ(raw(rows[0].udffn_atr2), std::string(256, ' '));
}

// Queue data has to be taken from the node itself: a lookup by group, flow and label could not
// tell these three nodes apart, as all are named OUT.
TEST_F(FlowTopology, NodesWithTheSameLabelEachShowTheirOwnQueue) {
  ZVX_Defined_Mflow* f = model.flow(model.group("EG1", kG1), "F1", kF1, "Started");
  ZVX_Defined_Node* first = model.node(f, "OUT", "n1", "ComYrdJXOutputNode");
  ZVX_Defined_Node* second = model.node(f, "OUT", "n2", "ComYrdJXOutputNode");
  ZVX_Defined_Node* compute = model.node(f, "OUT", "n3", "ComYrdComputeNode");
  Model::attr(first, "queueName", "FIRST.Q");
  Model::attr(second, "queueName", "SECOND.Q");
  Model::attr(second, "queueManagerName", "QMX");
  // The compute node's targets are the two queue nodes, yet both of its rows must keep blank queue
  // columns, since these describe the row's own node and not its target.
  Model::connect(compute, "out", "n2", "in");
  Model::connect(compute, "failure", "n1", "in");
  std::vector<std::string> seen;
  for (const auto& r : flowTopology())
    seen.push_back(col(r.nuuid) + " " + queueText(r.udffn_atr1) + "@" + queueText(r.udffn_atr2));
  EXPECT_EQ(seen, (std::vector<std::string>{"n1 FIRST.Q@QM1", "n2 SECOND.Q@QMX", "n3 @", "n3 @"}));
}

// A null filter takes everything, and with both given a row must match both: EG2 with F2 gives
// nothing, as F2 lies in EG1. "eg1" finds no group, so case matters here too.
TEST_F(FlowTopology, FiltersOnGroupAndFlow) {
  ZVX_Defined_Egroup* g1 = model.group("EG1", kG1);
  ZVX_Defined_Egroup* g2 = model.group("EG2", kG2);
  model.node(model.flow(g1, "F1", kF1, "Started"), "A", "n1", "ComYrdTraceNode");
  model.node(model.flow(g1, "F2", kF2, "Started"), "B", "n2", "ComYrdTraceNode");
  // F1 exists in both groups with the same UUID, so filtering on the flow alone must return A and
  // C, and only the group filter separates them.
  model.node(model.flow(g2, "F1", kF1, "Started"), "C", "n3", "ComYrdTraceNode");
  struct Case {
    const char* eg;
    const char* mf;
    std::vector<std::string> labels;
  } cases[] = {
      {nullptr, nullptr, {"A", "B", "C"}}, {"EG1", nullptr, {"A", "B"}}, {nullptr, "F1", {"A", "C"}},
      {"EG2", "F1", {"C"}},               {"EG2", "F2", {}},            {"eg1", "", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> labels;
    for (const auto& r : flowTopology(c.eg, c.mf)) labels.push_back(col(r.unode_labl));
    EXPECT_EQ(labels, c.labels) << (c.eg ? c.eg : "-") << " " << (c.mf ? c.mf : "-");
  }
}

// The walks start in the order groups, flows of EG1, nodes of F1, connections of A, and failing is
// the number of the one that fails. A failure at level 2, 3 or 4 loses A, and the walk goes on to
// EG2 and B. A failed connection walk drops the node's row entirely instead of showing it with
// blank connection columns.
TEST_F(FlowTopology, AFailedWalkSkipsItsParent) {
  ZVX_Defined_Egroup* g1 = model.group("EG1", kG1);
  ZVX_Defined_Egroup* g2 = model.group("EG2", kG2);
  ZVX_Defined_Node* a = model.node(model.flow(g1, "F1", kF1, "Started"), "A", "n1", "ComYrdTraceNode");
  ZVX_Defined_Node* b = model.node(model.flow(g2, "F2", kF2, "Started"), "B", "n2", "ComYrdTraceNode");
  Model::connect(a, "out", "n9", "in");
  Model::connect(b, "out", "n9", "in");
  struct Case {
    int failing;
    std::vector<std::string> labels;
    const char* message;
  } cases[] = {
      {1, {}, "zvxabcol.035 BRK1-N|9508"},
      {2, {"B"}, "zvxabcol.036 BRK1-N|9508"},
      {3, {"B"}, "zvxabcol.037 BRK1-N|9508"},
      {4, {"B"}, "zvxabcol.038 BRK1-N|9508"},
  };
  for (const Case& c : cases) {
    capture.clear();
    ZVX_Alloc::failNth(c.failing);
    std::vector<std::string> labels;
    for (const auto& r : flowTopology()) labels.push_back(col(r.unode_labl));
    ZVX_Alloc::failNth(0);
    EXPECT_EQ(labels, c.labels) << c.message;
    // Exactly one message per failure, with a key of its own for each level; in the broker table a
    // failed flow walk logs nothing.
    EXPECT_EQ(messages98(), std::vector<std::string>{c.message});
    EXPECT_EQ(pExcHndlr->getExcType(), -1);
  }
}

// The position of a walk has to live in the handle, not in the collector, for two walks taken in
// turn to return complete rows.
TEST_F(FlowTopology, WalksWithTheirOwnHandlesDoNotDisturbEachOther) {
  ZVX_Defined_Mflow* f = model.flow(model.group("EG1", kG1), "F1", kF1, "Started");
  ZVX_Defined_Node* a = model.node(f, "A", "n1", "ComYrdTraceNode");
  model.node(f, "B", "n2", "ComYrdTraceNode");
  Model::connect(a, "out", "n2", "in");
  Model::connect(a, "failure", "n2", "in");
  // The reference is an undisturbed walk: two rows for the connections of A and one for B.
  const std::vector<std::string> expected = briefs(flowTopology());
  brokerNodeDataHandle h1, h2;
  zvx_zvxtmtop_data_t r1, r2;
  std::vector<zvx_zvxtmtop_data_t> x, y;
  bool more1 = true, more2 = true;
  while (more1 || more2) {
    // The result is stored in more1 within the condition, so a row is kept only if the call
    // delivered one, and a walk that has ended is not stepped again while the other continues.
    if (more1 && (more1 = collector.getMsgNodeConnInfo(&r1, &h1, nullptr, nullptr) != 0)) x.push_back(r1);
    if (more2 && (more2 = collector.getMsgNodeConnInfo(&r2, &h2, nullptr, nullptr) != 0)) y.push_back(r2);
  }
  EXPECT_EQ(briefs(x), expected);
  EXPECT_EQ(briefs(y), expected);
  // Both handles must have let go of their position once the last row was passed.
  EXPECT_TRUE(h1.isClear() && h2.isClear());
}

// --- queue data by labels ------------------------------------------------------------

TEST_F(BrokerTopology, QueueDataByLabels) {
  ZVX_Defined_Mflow* f = model.flow(model.group("EG1", kG1), "F1", kF1, "Started");
  Model::attr(model.node(f, "IN", "n1", "ComYrdJXInputNode"), "queueName", "IN.Q");
  Model::attr(model.node(f, "EIN", "n2", "ComYrdJXeInputNode"), "queueName", "E.Q");
  // All three labels have to match a node. A null or empty label finds nothing here, unlike the
  // null filters of flowTopology. EIN again shows that its type gets no default queue manager.
  struct Case {
    const char* eg;
    const char* mf;
    const char* node;
    const char* queue;
    const char* qmgr;
  } cases[] = {
      {"EG1", "F1", "IN", "IN.Q", "QM1"}, {"EG1", "F1", "EIN", "E.Q", ""}, {"EG1", "F1", "NONE", "", ""},
      {"EG1", "F9", "IN", "", ""},        {"EG1", "", "IN", "", ""},       {nullptr, "F1", "IN", "", ""},
  };
  for (const Case& c : cases) {
    char qmgr[ZVX_Broker_Collector::kQueueNameSize];
    char queue[ZVX_Broker_Collector::kQueueNameSize];
    // Filled with 'x' so that a buffer left untouched shows up: a lookup that finds no node must
    // still deliver two empty strings.
    std::memset(qmgr, 'x', sizeof qmgr);
    std::memset(queue, 'x', sizeof queue);
    // The buffer for the queue manager comes before the one for the queue; both have the same
    // size, so swapping them would compile unnoticed.
    collector.getNodeQueueData(c.eg, c.mf, c.node, qmgr, queue, 1);
    // strnlen keeps the read inside the buffer even if the call did not end the text with a zero
    // byte.
    EXPECT_EQ(std::string(queue, strnlen(queue, sizeof queue)), c.queue) << (c.node ? c.node : "-");
    EXPECT_EQ(std::string(qmgr, strnlen(qmgr, sizeof qmgr)), c.qmgr) << (c.node ? c.node : "-");
    EXPECT_EQ(queue[sizeof queue - 1], '\0');
    EXPECT_EQ(qmgr[sizeof qmgr - 1], '\0');
  }
}

}  // namespace
