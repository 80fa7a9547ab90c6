// The broker and definition tables through the console against a running
// agent: two simulated brokers on two queue managers of ours (the second
// connection served through zvxaqmux), the broker table with its counts, the
// definition tables with the simulated topology, execution-group filters,
// the refresh interval and history collection over every subnode.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "zvx_e2e.h"

using zvxtest::Row;

namespace {

const char kUuidOne[] = "1f2e3d4c-5b6a-7980-a1b2-c3d4e5f60718";
const char kUuidTwo[] = "2a3b4c5d-6e7f-8091-a2b3-c4d5e6f70819";
const char kNodeOne[] = "BRKONE:T1:ZVXB";
const char kNodeTwo[] = "BRKTWO:T1:ZVXB";

// BRKONE: three execution groups (one without flows), four flows (one
// stopped), ten nodes.
const char kBrokerOne[] =
    "broker BRKONE 1f2e3d4c-5b6a-7980-a1b2-c3d4e5f60718 traceLevel=normal\n"
    "group default e0000000-0000-4000-8000-000000000001 traceLevel=none userTraceLevel=none\n"
    "  log trace 4096 safe\n"
    "  flow Orders f0000000-0000-4000-8000-000000000001 commitCount=1 additionalInstances=2\n"
    "    node ComYrdJXInputNode a0000000-0000-4000-8000-000000000001 IN queueName=ORDERS.IN\n"
    "    node ComYrdComputeNode a0000000-0000-4000-8000-000000000002 PRICE\n"
    "    node ComYrdJXOutputNode a0000000-0000-4000-8000-000000000003 OUT queueName=ORDERS.OUT\n"
    "    connect a0000000-0000-4000-8000-000000000001 out a0000000-0000-4000-8000-000000000002 in\n"
    "    connect a0000000-0000-4000-8000-000000000002 out a0000000-0000-4000-8000-000000000003 in\n"
    "  flow Invoices f0000000-0000-4000-8000-000000000002 stopped\n"
    "    node ComYrdJXInputNode a0000000-0000-4000-8000-000000000004 IN queueName=INVOICES.IN\n"
    "    node ComYrdJXOutputNode a0000000-0000-4000-8000-000000000005 OUT queueName=INVOICES.OUT\n"
    "    connect a0000000-0000-4000-8000-000000000004 out a0000000-0000-4000-8000-000000000005 in\n"
    "group payments e0000000-0000-4000-8000-000000000002\n"
    "  flow Payments f0000000-0000-4000-8000-000000000003\n"
    "    node ComYrdJXInputNode a0000000-0000-4000-8000-000000000006 IN queueName=PAY.IN "
    "messageDomainProperty=XMLNSC\n"
    "    node ComYrdFilterNode a0000000-0000-4000-8000-000000000007 CHECK\n"
    "    node ComYrdJXOutputNode a0000000-0000-4000-8000-000000000008 OUT queueName=PAY.OUT\n"
    "    connect a0000000-0000-4000-8000-000000000006 out a0000000-0000-4000-8000-000000000007 in\n"
    "    connect a0000000-0000-4000-8000-000000000007 true a0000000-0000-4000-8000-000000000008 in\n"
    "  flow Refunds f0000000-0000-4000-8000-000000000004\n"
    "    node ComYrdJXInputNode a0000000-0000-4000-8000-000000000009 IN queueName=REFUND.IN "
    "queueManagerName=QMREMOTE\n"
    "    node ComYrdJXOutputNode a0000000-0000-4000-8000-00000000000a OUT queueName=REFUND.OUT\n"
    "    connect a0000000-0000-4000-8000-000000000009 out a0000000-0000-4000-8000-00000000000a in\n"
    "group idle e0000000-0000-4000-8000-000000000003\n";

// BRKTWO: one execution group with one flow of two nodes.
const char kBrokerTwo[] =
    "broker BRKTWO 2a3b4c5d-6e7f-8091-a2b3-c4d5e6f70819 traceLevel=none\n"
    "group default e1000000-0000-4000-8000-000000000001\n"
    "  flow Audit f1000000-0000-4000-8000-000000000001\n"
    "    node ComYrdJXInputNode b1000000-0000-4000-8000-000000000001 IN queueName=AUDIT.IN\n"
    "    node ComYrdJXOutputNode b1000000-0000-4000-8000-000000000002 OUT queueName=AUDIT.OUT\n"
    "    connect b1000000-0000-4000-8000-000000000001 out b1000000-0000-4000-8000-000000000002 in\n";

const size_t kNodesOne = 10;
const size_t kNodesTwo = 2;

// Refresh intervals (seconds) of the two brokers; with ZVX_TIME_SCALE 0.02
// BRKONE's lasts 10 minutes (longer than any test), BRKTWO's 3 s.
const int kRefreshOne = 30000;
const int kRefreshTwo = 150;
const int kRefreshTwoScaledMs = kRefreshTwo * 20;

std::vector<Row> rowsOf(const std::vector<Row>& rows, const std::string& column, const std::string& value) {
  std::vector<Row> out;
  for (const Row& r : rows)
    if (r.at(column) == value) out.push_back(r);
  return out;
}

std::vector<std::string> column(const std::vector<Row>& rows, const std::string& name) {
  std::vector<std::string> out;
  for (const Row& r : rows) out.push_back(r.at(name));
  return out;
}

std::set<std::string> columnSet(const std::vector<Row>& rows, const std::string& name) {
  std::vector<std::string> v = column(rows, name);
  return {v.begin(), v.end()};
}

class TablesE2ETest : public zvxtest::AgentE2ETest {
 protected:
  // A sample of the node-attribute table that it refuses: no rows, and its
  // reason on the console's standard error.
  void expectRefusedNodeAttributes(const std::vector<std::string>& options) {
    std::vector<std::string> args = {"sample", "ZVXTDFNA"};
    args.insert(args.end(), options.begin(), options.end());
    int rc = -1;
    std::string out = console(args, &rc);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("(0 rows)"), std::string::npos) << out;
    EXPECT_NE(out.find("zvxconsole: ZVXA143E: ZVXTDFNA returns rows only when the request filters EXEC_GROUP, "
                       "MSG_FLOW and NODE_LABEL for equality"),
              std::string::npos)
        << out;
  }
  void SetUp() override {
    AgentE2ETest::SetUp();
    if (IsSkipped()) return;
    // The installation as discovery sees it: the same names and UUIDs.
    ASSERT_TRUE(startTwoBrokers(kBrokerOne, kUuidOne, kBrokerTwo, kUuidTwo));
    writeParameters("<ZvxAgent agentId=\"T1\" discoveryInterval=\"60\" defaultStatisticInterval=\"60\"\n"
                    "    defaultCollectNodeData=\"YES\">\n"
                    "  <MonitorBroker name=\"BRKONE\" refreshInterval=\"" +
                    std::to_string(kRefreshOne) +
                    "\"/>\n"
                    "  <MonitorBroker name=\"BRKTWO\" refreshInterval=\"" +
                    std::to_string(kRefreshTwo) +
                    "\"/>\n"
                    "  <ConnectQueueManager name=\"QMA\"/>\n"
                    "  <ConnectQueueManager name=\"QMB\"/>\n"
                    "</ZvxAgent>\n");
    ASSERT_TRUE(startAgent());
    // The first complete read of both brokers has ended when every node is
    // in the flow-node table (nodes are read last). That table sends nothing
    // to the brokers.
    bool read = zvxtest::eventually([&] { return sample("ZVXTDFFN").size() == kNodesOne + kNodesTwo; }, 30000);
    ASSERT_TRUE(read) << "the definitions were not read\n" << messages();
  }
  void expectPaymentsStopped();
};

TEST_F(TablesE2ETest, BrokerTableShowsEachBrokerWithItsQueueManagerConnectionAndCounts) {
  std::vector<Row> rows = sample("ZVXTBRKR");
  ASSERT_EQ(rows.size(), 2u);
  struct Expect {
    const char* node;
    const char* broker;
    const char* qmgr;
    const char* uuid;
    const char* pid;
    const char* traceLevel;
    const char* groups;
    const char* flows;
    const char* active;
    const char* inactive;
  };
  for (const Expect& e : {Expect{kNodeOne, "BRKONE", "QMA", kUuidOne, "4242", "normal", "3", "4", "3", "1"},
                          Expect{kNodeTwo, "BRKTWO", "QMB", kUuidTwo, "4343", "none", "1", "1", "1", "0"}}) {
    std::vector<Row> mine = rowsOf(rows, "ORIGINNODE", e.node);
    ASSERT_EQ(mine.size(), 1u) << e.node;
    const Row& r = mine[0];
    EXPECT_EQ(r.at("BROKER"), e.broker);
    EXPECT_EQ(r.at("UBROKER"), e.broker);
    EXPECT_EQ(r.at("BRKR_QMGR"), e.qmgr);
    EXPECT_EQ(r.at("BRKR_QMSTA"), "1") << "connected to " << e.qmgr;
    EXPECT_EQ(r.at("BRKR_BSTAT"), "1") << "discovered and active";
    EXPECT_EQ(r.at("BRKR_UUID"), e.uuid);
    EXPECT_EQ(r.at("BRKR_PID"), e.pid);
    EXPECT_EQ(r.at("BRKR_TLEVL"), e.traceLevel) << "from the broker-control reply";
    EXPECT_EQ(r.at("BRKR_EGCNT"), e.groups);
    EXPECT_EQ(r.at("BRKR_MFCNT"), e.flows);
    EXPECT_EQ(r.at("BRKR_MFACT"), e.active);
    EXPECT_EQ(r.at("BRKR_MFINA"), e.inactive);
  }
  // The rows as aligned text too.
  std::string text = console({"sample", "ZVXTBRKR"});
  EXPECT_NE(text.find("(2 rows)"), std::string::npos) << text;
  EXPECT_NE(text.find("BRKR_MFACT"), std::string::npos) << text;
}

// The broker's group payments was stopped: once the agent knows, BRKONE's
// counts, the group's row and its flows' rows follow; BRKTWO is untouched.
void TablesE2ETest::expectPaymentsStopped() {
  bool followed = zvxtest::eventually(
      [&] {
        std::vector<Row> b = rowsOf(sample("ZVXTBRKR"), "BROKER", "BRKONE");
        return b.size() == 1 && b[0].at("BRKR_MFACT") == "1" && b[0].at("BRKR_MFINA") == "3";
      },
      30000);
  EXPECT_TRUE(followed) << "BRKR_MFACT/BRKR_MFINA of BRKONE after its group payments stopped\n" << messages();
  std::vector<Row> rows = sample("ZVXTBRKR");
  std::vector<Row> one = rowsOf(rows, "BROKER", "BRKONE");
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].at("BRKR_MFCNT"), "4");
  EXPECT_EQ(one[0].at("BRKR_EGCNT"), "3");
  std::vector<Row> payments = rowsOf(sample("ZVXTDFEG"), "EXEC_GROUP", "payments");
  ASSERT_EQ(payments.size(), 1u);
  EXPECT_EQ(payments[0].at("DFEG_MFCNT"), "2");
  EXPECT_EQ(payments[0].at("DFEG_MFACT"), "0");
  EXPECT_EQ(payments[0].at("DFEG_MFINA"), "2");
  std::vector<Row> flows = sample("ZVXTDFMF", {"--where", "EXEC_GROUP = payments"});
  EXPECT_EQ(column(flows, "DFMF_STAT"), (std::vector<std::string>{"Stopped", "Stopped"}));
  std::vector<Row> two = rowsOf(rows, "BROKER", "BRKTWO");
  ASSERT_EQ(two.size(), 1u);
  EXPECT_EQ(two[0].at("BRKR_MFACT"), "1");
  EXPECT_EQ(two[0].at("BRKR_MFINA"), "0");
}

TEST_F(TablesE2ETest, StoppedGroupIsFollowedByTheCountsAfterARefresh) {
  ASSERT_EQ(brokerControl(0, "stop-group payments"), "ok");
  // The operator's refresh: the agent reads the broker's flow definitions
  // again. Its result also depends on the publish/subscribe definitions
  // sub-collector, so only the console's answer is checked.
  std::string out = console({"action", "--node", kNodeOne, "VX:refreshBrokerData"});
  EXPECT_NE(out.find("Result: "), std::string::npos) << out;
  expectPaymentsStopped();
}

// Without a refresh and without a complete re-read: the agent learns of the
// stopped group from the status publication on its events registration.
TEST_F(TablesE2ETest, StoppedGroupIsFollowedByTheCountsFromTheBrokersPublication) {
  ASSERT_TRUE(zvxtest::eventually([&] { return brokerCount(0, "registrations") >= 1; }, 30000))
      << "the agent registered no subscription for the broker's publications\n" << messages();
  const long allGroups = brokerCount(0, "groups");
  ASSERT_EQ(brokerControl(0, "stop-group payments"), "ok");
  expectPaymentsStopped();
  EXPECT_EQ(brokerCount(0, "groups"), allGroups) << "the broker saw an all-groups request";
  std::vector<Row> events = rowsOf(sample("ZVXTBREV"), "UBREV_QUL1", "payments");
  ASSERT_FALSE(events.empty()) << messages();
  const Row& stopped = events.back();
  EXPECT_EQ(stopped.at("ORIGINNODE"), kNodeOne);
  EXPECT_EQ(stopped.at("BROKER"), "BRKONE");
  EXPECT_EQ(stopped.at("BREV_TYPE"), "Status");
  EXPECT_EQ(stopped.at("BREV_EVNT"), "6");
  EXPECT_EQ(stopped.at("BREV_DESC1"), "1");
  EXPECT_EQ(stopped.at("BREV_DESC2"), "9") << "the group as a whole";
}

// A flow stopped by take action: the console follower of ZVXTBREV prints the
// status event as it comes, and the flow table follows.
TEST_F(TablesE2ETest, TakeActionOnAFlowIsFollowedLiveAndPrintedByTheEventFollower) {
  ASSERT_TRUE(zvxtest::eventually([&] { return brokerCount(0, "registrations") >= 1; }, 30000)) << messages();
  const std::string followed = dir.file("follow.out");
  zvxtest::Process follower = zvxtest::spawn(
      zvxtest::kConsoleProgram, {zvxtest::kConsoleProgram, "follow", "ZVXTBREV", "--format", "csv"}, env, followed);
  const long allGroups = brokerCount(0, "groups");
  // The follower may join after the first publication: the action is repeated
  // (stopping a stopped flow publishes again) until it prints one.
  bool printed = zvxtest::eventually(
      [&] {
        std::string out = console({"action", "--node", kNodeOne, "VX:mflowstop 'default' 'Orders'"});
        EXPECT_NE(out.find("Result: "), std::string::npos) << out;
        return zvxtest::eventually([&] { return zvxtest::readFile(followed).find("Orders") != std::string::npos; },
                                   1000);
      },
      30000);
  EXPECT_TRUE(printed) << zvxtest::readFile(followed) << messages();
  std::string line = zvxtest::readFile(followed);
  line = line.substr(line.rfind('\n', line.find("Orders")) + 1);
  line = line.substr(0, line.find('\n'));
  EXPECT_NE(line.find("Status"), std::string::npos) << line;
  EXPECT_NE(line.find("default"), std::string::npos) << line;
  bool stopped = zvxtest::eventually(
      [&] {
        std::vector<Row> f = rowsOf(sample("ZVXTDFMF", {"--where", "MSG_FLOW = Orders"}), "BROKER", "BRKONE");
        return f.size() == 1 && f[0].at("DFMF_STAT") == "Stopped";
      },
      30000);
  EXPECT_TRUE(stopped) << messages();
  EXPECT_EQ(brokerCount(0, "groups"), allGroups);
  follower.kill(SIGTERM);
  follower.wait(5000);
}

TEST_F(TablesE2ETest, DefinitionTablesShowTheSimulatedTopology) {
  // Execution groups in the order of the definitions (by UUID), a group
  // without flows included.
  std::vector<Row> groups = sample("ZVXTDFEG");
  std::vector<Row> one = rowsOf(groups, "ORIGINNODE", kNodeOne);
  ASSERT_EQ(column(one, "EXEC_GROUP"), (std::vector<std::string>{"default", "payments", "idle"}));
  struct Group {
    const char* uuid;
    const char* flows;
    const char* active;
    const char* inactive;
  };
  const Group expected[] = {{"e0000000-0000-4000-8000-000000000001", "2", "1", "1"},
                            {"e0000000-0000-4000-8000-000000000002", "2", "2", "0"},
                            {"e0000000-0000-4000-8000-000000000003", "0", "0", "0"}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(one[i].at("BROKER"), "BRKONE");
    EXPECT_EQ(one[i].at("UEXEC_GROP"), one[i].at("EXEC_GROUP"));
    EXPECT_EQ(one[i].at("DFEG_UUID"), expected[i].uuid);
    EXPECT_EQ(one[i].at("DFEG_MFCNT"), expected[i].flows) << one[i].at("EXEC_GROUP");
    EXPECT_EQ(one[i].at("DFEG_MFACT"), expected[i].active) << one[i].at("EXEC_GROUP");
    EXPECT_EQ(one[i].at("DFEG_MFINA"), expected[i].inactive) << one[i].at("EXEC_GROUP");
  }
  EXPECT_EQ(one[0].at("DFEG_TLEVL"), "none");
  EXPECT_EQ(one[0].at("DFEG_ULEVL"), "none");
  EXPECT_EQ(one[0].at("DFEG_TLSIZ"), "4096");
  EXPECT_EQ(one[0].at("DFEG_TLMOD"), "safe");
  std::vector<Row> two = rowsOf(groups, "ORIGINNODE", kNodeTwo);
  ASSERT_EQ(two.size(), 1u);
  EXPECT_EQ(two[0].at("BROKER"), "BRKTWO");
  EXPECT_EQ(two[0].at("DFEG_UUID"), "e1000000-0000-4000-8000-000000000001");
  EXPECT_EQ(groups.size(), 4u);

  // Message flows with their status; none for the group without flows.
  std::vector<Row> flows = sample("ZVXTDFMF");
  ASSERT_EQ(flows.size(), 5u);
  std::vector<Row> flowsOne = rowsOf(flows, "ORIGINNODE", kNodeOne);
  ASSERT_EQ(column(flowsOne, "MSG_FLOW"), (std::vector<std::string>{"Orders", "Invoices", "Payments", "Refunds"}));
  EXPECT_EQ(column(flowsOne, "EXEC_GROUP"), (std::vector<std::string>{"default", "default", "payments", "payments"}));
  EXPECT_EQ(column(flowsOne, "DFMF_STAT"), (std::vector<std::string>{"Started", "Stopped", "Started", "Started"}));
  EXPECT_EQ(column(flowsOne, "DFMF_PNCNT"), (std::vector<std::string>{"3", "2", "3", "2"}));
  EXPECT_EQ(column(flowsOne, "DFMF_UUID"),
            (std::vector<std::string>{"f0000000-0000-4000-8000-000000000001", "f0000000-0000-4000-8000-000000000002",
                                      "f0000000-0000-4000-8000-000000000003", "f0000000-0000-4000-8000-000000000004"}));
  for (const Row& f : flowsOne) {
    EXPECT_EQ(f.at("DFMF_MFTYP"), "2") << f.at("MSG_FLOW");
    EXPECT_EQ(f.at("UMSG_FLOW"), f.at("MSG_FLOW"));
    EXPECT_EQ(f.at("UEXEC_GROP"), f.at("EXEC_GROUP"));
  }
  EXPECT_EQ(flowsOne[0].at("DFMF_CMCNT"), "1");
  EXPECT_EQ(flowsOne[0].at("DFMF_ADDIN"), "2");
  EXPECT_EQ(flowsOne[0].at("DFMF_SAON"), "n/a") << "an empty statistics setting";
  std::vector<Row> flowsTwo = rowsOf(flows, "ORIGINNODE", kNodeTwo);
  ASSERT_EQ(flowsTwo.size(), 1u);
  EXPECT_EQ(flowsTwo[0].at("MSG_FLOW"), "Audit");
  EXPECT_EQ(flowsTwo[0].at("DFMF_STAT"), "Started");

  // Flow nodes: type names, labels (in label order within a flow), UUIDs and
  // the two characteristic attributes (queue name, queue manager).
  std::vector<Row> nodes = sample("ZVXTDFFN");
  ASSERT_EQ(nodes.size(), kNodesOne + kNodesTwo);
  std::vector<Row> payments = rowsOf(rowsOf(nodes, "ORIGINNODE", kNodeOne), "MSG_FLOW", "Payments");
  ASSERT_EQ(column(payments, "NODE_LABEL"), (std::vector<std::string>{"CHECK", "IN", "OUT"}));
  EXPECT_EQ(column(payments, "NODE_NAME"),
            (std::vector<std::string>{"ComYrdFilterNode", "ComYrdJXInputNode", "ComYrdJXOutputNode"}));
  EXPECT_EQ(column(payments, "DFFN_UUID"),
            (std::vector<std::string>{"a0000000-0000-4000-8000-000000000007", "a0000000-0000-4000-8000-000000000006",
                                      "a0000000-0000-4000-8000-000000000008"}));
  EXPECT_EQ(column(payments, "LDFFN_UUID"), column(payments, "DFFN_UUID"));
  EXPECT_EQ(column(payments, "UNODE_NAME"), column(payments, "NODE_NAME"));
  EXPECT_EQ(column(payments, "UNODE_LABL"), column(payments, "NODE_LABEL"));
  EXPECT_EQ(column(payments, "DFFN_ATTR1"), (std::vector<std::string>{"", "PAY.IN", "PAY.OUT"}));
  EXPECT_EQ(column(payments, "DFFN_DESC1"), (std::vector<std::string>{"0", "1", "1"}));
  EXPECT_EQ(column(payments, "DFFN_ATTR2"), (std::vector<std::string>{"", "QMA", "QMA"}));
  EXPECT_EQ(column(payments, "DFFN_DESC2"), (std::vector<std::string>{"0", "2", "2"}));
  EXPECT_EQ(column(payments, "UDFFN_ATR1"), column(payments, "DFFN_ATTR1"));
  for (const Row& n : payments) {
    EXPECT_EQ(n.at("EXEC_GROUP"), "payments");
    EXPECT_EQ(n.at("DFFN_MFTYP"), "2");
  }
  // An input node with its own queue manager shows that one.
  std::vector<Row> refundsIn =
      rowsOf(rowsOf(rowsOf(nodes, "ORIGINNODE", kNodeOne), "MSG_FLOW", "Refunds"), "NODE_LABEL", "IN");
  ASSERT_EQ(refundsIn.size(), 1u);
  EXPECT_EQ(refundsIn[0].at("DFFN_ATTR1"), "REFUND.IN");
  EXPECT_EQ(refundsIn[0].at("DFFN_ATTR2"), "QMREMOTE");
  std::vector<Row> audit = rowsOf(nodes, "ORIGINNODE", kNodeTwo);
  ASSERT_EQ(column(audit, "NODE_LABEL"), (std::vector<std::string>{"IN", "OUT"}));
  EXPECT_EQ(column(audit, "DFFN_ATTR2"), (std::vector<std::string>{"QMB", "QMB"}));

  // Node attributes of one node named by the three equality filters.
  std::vector<Row> attrs = sample("ZVXTDFNA", {"--where", "EXEC_GROUP = payments", "--where", "MSG_FLOW = Payments",
                                               "--where", "NODE_LABEL = IN"});
  ASSERT_EQ(attrs.size(), 2u);
  std::map<std::string, std::string> values;
  for (const Row& a : attrs) {
    values[a.at("DFNA_NAME")] = a.at("DFNA_VAL");
    EXPECT_EQ(a.at("ORIGINNODE"), kNodeOne);
    EXPECT_EQ(a.at("EXEC_GROUP"), "payments");
    EXPECT_EQ(a.at("MSG_FLOW"), "Payments");
    EXPECT_EQ(a.at("NODE_LABEL"), "IN");
    EXPECT_EQ(a.at("NODE_NAME"), "ComYrdJXInputNode");
    EXPECT_EQ(a.at("UDFNA_NAME"), a.at("DFNA_NAME"));
    EXPECT_EQ(a.at("UDFNA_VAL"), a.at("DFNA_VAL"));
  }
  EXPECT_EQ(values, (std::map<std::string, std::string>{{"queueName", "PAY.IN"}, {"messageDomainProperty", "XMLNSC"}}));

  // Without all three filters the node-attribute table refuses, with its message.
  size_t mark = messages().size();
  expectRefusedNodeAttributes({"--where", "EXEC_GROUP = payments", "--where", "MSG_FLOW = Payments"});
  EXPECT_TRUE(waitForText("ZVXA143E", 5000, mark)) << messages().substr(mark);
  EXPECT_NE(messages().find("(zvx16agt.000)", mark), std::string::npos);
}

TEST_F(TablesE2ETest, ExecutionGroupFilterIsPushedDown) {
  std::map<std::string, long> before[2] = {brokerStats(0), brokerStats(1)};
  size_t mark = messages().size();

  std::vector<Row> flows = sample("ZVXTDFMF", {"--where", "EXEC_GROUP = payments"});
  EXPECT_EQ(column(flows, "MSG_FLOW"), (std::vector<std::string>{"Payments", "Refunds"}));
  EXPECT_EQ(columnSet(flows, "EXEC_GROUP"), (std::set<std::string>{"payments"}));
  EXPECT_EQ(columnSet(flows, "ORIGINNODE"), (std::set<std::string>{kNodeOne}));
  // The same rows through the UTF-8 twin, and through two filters on the one
  // key, which push nothing down and leave it to the framework's filter.
  for (const std::vector<std::string>& where :
       {std::vector<std::string>{"--where", "UEXEC_GROP = payments"},
        std::vector<std::string>{"--where", "EXEC_GROUP = payments", "--where", "UEXEC_GROP = payments"}})
    EXPECT_EQ(column(sample("ZVXTDFMF", where), "MSG_FLOW"), (std::vector<std::string>{"Payments", "Refunds"}))
        << where[1];
  EXPECT_TRUE(sample("ZVXTDFMF", {"--where", "EXEC_GROUP = nosuch"}).empty());

  std::vector<Row> nodes = sample("ZVXTDFFN", {"--where", "EXEC_GROUP = payments"});
  EXPECT_EQ(nodes.size(), 5u);
  EXPECT_EQ(columnSet(nodes, "MSG_FLOW"), (std::set<std::string>{"Payments", "Refunds"}));
  EXPECT_EQ(columnSet(nodes, "EXEC_GROUP"), (std::set<std::string>{"payments"}));
  nodes = sample("ZVXTDFFN", {"--where", "EXEC_GROUP = payments", "--where", "MSG_FLOW = Refunds"});
  EXPECT_EQ(column(nodes, "NODE_LABEL"), (std::vector<std::string>{"IN", "OUT"}));
  EXPECT_EQ(columnSet(nodes, "MSG_FLOW"), (std::set<std::string>{"Refunds"}));
  // A non-equality on the other key: nothing pushed down, the framework filters.
  nodes = sample("ZVXTDFFN", {"--where", "EXEC_GROUP = payments", "--where", "MSG_FLOW != Refunds"});
  EXPECT_EQ(column(nodes, "NODE_LABEL"), (std::vector<std::string>{"CHECK", "IN", "OUT"}));
  EXPECT_EQ(columnSet(nodes, "MSG_FLOW"), (std::set<std::string>{"Payments"}));
  // The node-attribute table samples only with all three texts pushed down;
  // the execution group through its UTF-8 twin here.
  std::vector<Row> attrs = sample("ZVXTDFNA", {"--where", "UEXEC_GROP = payments", "--where", "MSG_FLOW = Refunds",
                                               "--where", "NODE_LABEL = IN"});
  std::map<std::string, std::string> values;
  for (const Row& a : attrs) values[a.at("DFNA_NAME")] = a.at("DFNA_VAL");
  EXPECT_EQ(values, (std::map<std::string, std::string>{{"queueName", "REFUND.IN"}, {"queueManagerName", "QMREMOTE"}}));

  // A broker without the group gives no rows and no message; the flow-node
  // and node-attribute tables send nothing to the brokers, and BRKONE's
  // definitions are younger than its refresh interval.
  std::string log = messages().substr(mark);
  EXPECT_EQ(log.find("ZVXA061E"), std::string::npos) << log;
  EXPECT_EQ(log.find("ZVXA062E"), std::string::npos) << log;
  EXPECT_EQ(brokerStats(0), before[0]);
  for (const char* kind : {"brokerctl", "status", "nodes"}) EXPECT_EQ(brokerCount(1, kind), before[1][kind]) << kind;
}

TEST_F(TablesE2ETest, SampleWithinTheRefreshIntervalSendsNoBrokerControlRequest) {
  // BRKTWO's last broker-control request (the first read) is older than its
  // refresh interval once this wait is over; BRKONE's is still younger.
  std::this_thread::sleep_for(std::chrono::milliseconds(kRefreshTwoScaledMs + 500));
  std::map<std::string, long> one = brokerStats(0);
  long two = brokerCount(1, "brokerctl");
  ASSERT_GE(one["brokerctl"], 1);
  ASSERT_GE(two, 1);

  // Each sample of the broker table refreshes both brokers' own definitions
  // when they are older than the broker's refresh interval.
  ASSERT_EQ(sample("ZVXTBRKR").size(), 2u);
  EXPECT_TRUE(zvxtest::eventually([&] { return brokerCount(1, "brokerctl") >= two + 1; }, 10000))
      << "BRKTWO's refresh interval is over: one broker-control request";
  ASSERT_EQ(sample("ZVXTBRKR").size(), 2u);
  EXPECT_EQ(brokerStats(0), one) << "within BRKONE's refresh interval nothing is sent";

  // The definition tables likewise: BRKTWO's groups and flows are re-read,
  // BRKONE's are not.
  long groupsTwo = brokerCount(1, "groups");
  long flowsTwo = brokerCount(1, "flows");
  ASSERT_EQ(sample("ZVXTDFEG").size(), 4u);
  EXPECT_TRUE(zvxtest::eventually(
      [&] { return brokerCount(1, "groups") == groupsTwo + 1 && brokerCount(1, "flows") == flowsTwo + 1; }, 10000))
      << "BRKTWO's execution groups and flows refreshed";
  ASSERT_EQ(sample("ZVXTDFMF").size(), 5u);
  EXPECT_EQ(brokerStats(0), one) << "within BRKONE's refresh interval nothing is sent";
}

TEST_F(TablesE2ETest, HistoryCollectionCoversEverySubnode) {
  // The second queue manager's connection is served by the agent's child.
  EXPECT_TRUE(
      zvxtest::eventually([&] { return zvxtest::processesNamed("zvxaqmux", agent->pid).size() == 1; }, 20000));

  // A report names one subnode and gets that broker only.
  for (const char* node : {kNodeOne, kNodeTwo}) {
    std::vector<Row> rows = sample("ZVXTBRKR", {"--subnode", node});
    ASSERT_EQ(rows.size(), 1u) << node;
    EXPECT_EQ(rows[0].at("ORIGINNODE"), node);
    EXPECT_EQ(rows[0].at("BRKR_QMSTA"), "1");
  }
  EXPECT_EQ(columnSet(sample("ZVXTBRKR", {"--subnode", kNodeOne, "--situation", "divuvero_brkr"}), "ORIGINNODE"),
            (std::set<std::string>{kNodeOne}))
      << "only the upper-case prefix means history";

  // History collection samples every subnode whatever the request names.
  const std::set<std::string> both = {kNodeOne, kNodeTwo};
  struct Case {
    const char* table;
    const char* subnode;
    const char* situation;
    size_t rows;
  };
  const Case cases[] = {{"ZVXTBRKR", kNodeOne, "DIVUVERO_BRKR", 2},
                        {"ZVXTBRKR", kNodeTwo, "DIVUVERO_", 2},
                        {"ZVXTDFEG", kNodeTwo, "DIVUVERO_DFEG", 4},
                        {"ZVXTDFMF", kNodeOne, "DIVUVERO_DFMF", 5},
                        {"ZVXTDFFN", kNodeTwo, "DIVUVERO_DFFN", kNodesOne + kNodesTwo}};
  for (const Case& c : cases) {
    std::vector<Row> rows = sample(c.table, {"--subnode", c.subnode, "--situation", c.situation});
    EXPECT_EQ(rows.size(), c.rows) << c.table << " " << c.situation;
    EXPECT_EQ(columnSet(rows, "ORIGINNODE"), both) << c.table << " " << c.situation;
  }

  // The node-attribute table never answers history collection.
  size_t mark = messages().size();
  expectRefusedNodeAttributes({"--situation", "DIVUVERO_DFNA", "--where", "EXEC_GROUP = payments", "--where",
                               "MSG_FLOW = Payments", "--where", "NODE_LABEL = IN"});
  EXPECT_TRUE(waitForText("ZVXA143E", 5000, mark)) << messages().substr(mark);
}

}  // namespace
