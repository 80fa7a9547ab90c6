// Row providers of the broker and definition tables over a model built by
// the test, column by column.
#include <atomic>
#include <memory>
#include <thread>

#include "rows_support.h"

namespace {

using namespace rowtest;

// Pads to a fixed column width for comparison with raw(). The text must not be longer than n: the
// subtraction is unsigned and would wrap to a huge length.
std::string padded(const std::string& s, size_t n) { return s + std::string(n - s.size(), ' '); }

// --- broker row ----------------------------------------------------------------

using BrokerRow = RowsFixture;

// The columns fall into three kinds: those taken from the collector and its dispatcher, those read
// from the root of the model, and those only a discovery could supply, which must show a fixed
// value.
TEST_F(BrokerRow, ABrokerDiscoveryDoesNotKnowShowsTheNotFoundValuesAndNoFlowCounts) {
  ZVX_Defined_Broker* root = collector.getDefinedBroker();
  // The two root fields are set by hand because the row copies them: traceLevel ends up in
  // brkr_tlevl and tolvanceQmgrName in brkr_cfgqm.
  ZVX_CopyField(root->traceLevel, "debug", sizeof root->traceLevel);
  ZVX_CopyField(root->tolvanceQmgrName, "CMQM", sizeof root->tolvanceQmgrName);
  ZVX_Defined_Egroup* g1 = model.group("EG1", kG1);
  model.flow(g1, "F1", kF1, "Started");
  model.group("EG2", kG2);

  auto row = unwrittenRow<zvx_zvxtbrkr_data_t>();
  collector.getBrokerInfo(&row);
  // An empty list here demands that the provider fill each column itself, including those with
  // nothing to report, so that no leftover content of the row buffer reaches the user.
  EXPECT_EQ(unwrittenColumns(zvx_zvxtbrkr_columns, row), std::vector<std::string>{});
  EXPECT_EQ(raw(row.broker), padded("BRK1-N", 256));
  EXPECT_EQ(raw(row.ubroker), padded("BRK1", 256));
  EXPECT_EQ(col(row.brkr_qmgr), "QM1");
  EXPECT_EQ(row.brkr_qmsta, 2) << "not connected";
  // Groups are counted from the model, so EG1 and EG2 give 2 even though discovery does not know
  // the broker.
  EXPECT_EQ(row.brkr_egcnt, 2);
  EXPECT_EQ(col(row.brkr_tlevl), "debug");
  EXPECT_EQ(col(row.brkr_cfgqm), "CMQM");
  EXPECT_EQ(row.brkr_bstat, 0);
  EXPECT_EQ(col(row.brkr_trust), "n/a");
  EXPECT_EQ(col(row.brkr_migr), "n/a");
  // The unknown start time is sixteen zero digits, not blanks.
  EXPECT_EQ(raw(row.brkr_jbsdt), std::string(16, '0'));
  // The three flow counts in this list stay 0 although F1 exists and is started, unlike the group
  // count above.
  for (int32_t v : {row.brkr_pid, row.brkr_type, row.brkr_stint, row.brkr_cfgt, row.brkr_cfgdt, row.brkr_hport,
                    row.brkr_trcsz, row.brkr_fadl, row.brkr_mfcnt, row.brkr_mfact, row.brkr_mfina})
    EXPECT_EQ(v, 0);
  for (const std::string& blank :
       {col(row.brkr_unsqm), col(row.brkr_dsrc), col(row.ubrkr_dsrc), col(row.brkr_uuid), col(row.brkr_jobn),
        col(row.brkr_asid), col(row.brkr_psacc), col(row.ubrkr_lpth), col(row.brkr_trclv), col(row.ubrkr_conv),
        col(row.brkr_ver), col(row.brkr_host), col(row.brkr_plat), col(row.brkr_pver)})
    EXPECT_EQ(blank, "");
}

TEST_F(BrokerRow, AnEmptyModelGivesZeroCountsAndBlankBrokerDefinitions) {
  auto row = unwrittenRow<zvx_zvxtbrkr_data_t>();
  collector.getBrokerInfo(&row);
  EXPECT_EQ(unwrittenColumns(zvx_zvxtbrkr_columns, row), std::vector<std::string>{});
  // With no groups the count must be a written 0, and the two root texts below stay blank because
  // nothing has set them.
  EXPECT_EQ(row.brkr_egcnt, 0);
  EXPECT_EQ(col(row.brkr_tlevl), "");
  EXPECT_EQ(col(row.brkr_cfgqm), "");
}

TEST_F(BrokerRow, WithoutADispatcherTheQueueManagerIsBlankAndNotConnected) {
  // The queue manager name comes from the dispatcher, so a collector built with nullptr must cope
  // without it and still report state 2.
  ZVX_Broker_Collector alone("B", "B", ZVX_COMPONENT_BROKER, nullptr, 15, 60, 1, 1);
  auto row = unwrittenRow<zvx_zvxtbrkr_data_t>();
  alone.getBrokerInfo(&row);
  EXPECT_EQ(col(row.brkr_qmgr), "");
  EXPECT_EQ(row.brkr_qmsta, 2);
}

// --- execution-group rows --------------------------------------------------------

using ExecGroupRows = RowsFixture;

// The groups are added as kG2, kG1, kG3 and expected as kG1, kG2, kG3, which shows that the rows
// follow the UUID and not the order of insertion.
TEST_F(ExecGroupRows, OneRowPerGroupInUUIDOrderWithItsCounts) {
  ZVX_Defined_Egroup* g2 = model.group("EG-B", kG2, 1);  // stopped as a whole
  ZVX_Defined_Egroup* g1 = model.group("EG-A", kG1);
  ZVX_Defined_Egroup* g3 = model.group(nullptr, kG3);   // no label, no flows
  // The three flows of g1 cover a started, a stopped and an empty status. Only "Started" counts as
  // active, so the row must show 3 flows, 1 active and 2 inactive.
  model.flow(g1, "F1", kF1, "Started");
  model.flow(g1, "F2", kF2, "Stopped");
  model.flow(g1, "F3", kF3, "");
  model.flow(g2, "F1", kF1, "Started");
  model.flow(g2, "F2", kF2, "Started");
  // Each setting of g1 gets a value that differs from its neighbours where a mix-up is likely,
  // such as trace against user trace, so a swapped column fails the test.
  ZVX_CopyField(g1->traceLevel, "normal", sizeof g1->traceLevel);
  ZVX_CopyField(g1->traceFilter, "all", sizeof g1->traceFilter);
  ZVX_CopyField(g1->userTraceLevel, "debug", sizeof g1->userTraceLevel);
  ZVX_CopyField(g1->userTraceFilter, "none", sizeof g1->userTraceFilter);
  g1->traceLogFileSize = 4096;
  g1->userTraceLogFileSize = 1024;
  g1->eventLogFileSize = 7;
  ZVX_CopyField(g1->traceLogFileMode, "safe", sizeof g1->traceLogFileMode);
  ZVX_CopyField(g1->userTraceLogFileMode, "fast", sizeof g1->userTraceLogFileMode);
  ZVX_CopyField(g1->eventLogFileMode, "wrap", sizeof g1->eventLogFileMode);
  (void)g3;

  auto rows = groups();
  ASSERT_EQ(rows.size(), 3u);
  for (const auto& r : rows) {
    EXPECT_EQ(unwrittenColumns(zvx_zvxtdfeg_columns, r), std::vector<std::string>{});
    // raw() keeps the trailing blanks, so these two checks cover the padding to the full 256
    // characters as well as the names.
    EXPECT_EQ(raw(r.broker), padded("BRK1-N", 256));
    EXPECT_EQ(raw(r.ubroker), padded("BRK1", 256));
  }
  const auto& a = rows[0];
  EXPECT_EQ(col(a.exec_group), "EG-A");
  EXPECT_EQ(col(a.uexec_grop), "EG-A");
  EXPECT_EQ(col(a.dfeg_uuid), kG1);
  EXPECT_EQ(col(a.dfeg_tlevl), "normal");
  EXPECT_EQ(col(a.dfeg_tfilt), "all");
  EXPECT_EQ(col(a.dfeg_ulevl), "debug");
  EXPECT_EQ(col(a.dfeg_ufilt), "none");
  EXPECT_EQ(a.dfeg_tlsiz, 4096);
  EXPECT_EQ(a.dfeg_ulsiz, 1024);
  EXPECT_EQ(a.dfeg_elsiz, 7);
  EXPECT_EQ(col(a.dfeg_tlmod), "safe");
  EXPECT_EQ(col(a.dfeg_ulmod), "fast");
  EXPECT_EQ(col(a.dfeg_elmod), "wrap");
  EXPECT_EQ(a.dfeg_mfcnt, 3);
  EXPECT_EQ(a.dfeg_mfact, 1);
  // The flow with the empty status is counted here together with the stopped one: 3 - 1 = 2.
  EXPECT_EQ(a.dfeg_mfina, 2);

  const auto& b = rows[1];
  EXPECT_EQ(col(b.exec_group), "EG-B");
  EXPECT_EQ(b.dfeg_mfcnt, 2);
  EXPECT_EQ(b.dfeg_mfact, 0) << "a stopped group runs none of its flows";
  // Both flows of the group are marked started, yet they move to the inactive count because the
  // group itself is stopped.
  EXPECT_EQ(b.dfeg_mfina, 2);

  const auto& c = rows[2];
  // A group without a label still gets a row, with "n/a" in both name columns, so the number of
  // rows matches the number of groups.
  EXPECT_EQ(col(c.exec_group), "n/a");
  EXPECT_EQ(col(c.uexec_grop), "n/a");
  EXPECT_EQ(c.dfeg_mfcnt, 0);
  EXPECT_EQ(c.dfeg_mfina, 0);
}

// Return value 0 means no row was produced and the handle must be clear again. The broker names
// are written even then, so a caller can still tell which broker was asked.
TEST_F(ExecGroupRows, ABrokerWithoutGroupsGivesNoRowsButItsNames) {
  brokerDataHandle h;
  auto row = unwrittenRow<zvx_zvxtdfeg_data_t>();
  EXPECT_EQ(collector.getExecGroupInfo(&row, &h), 0);
  EXPECT_TRUE(h.isClear());
  EXPECT_EQ(col(row.broker), "BRK1-N");
  // The first call ran with no child list at all and the next one runs with a list that has no
  // entries. Both must end the walk in the same way.
  model.listOf(collector.getDefinedBroker());  // an empty list
  EXPECT_EQ(collector.getExecGroupInfo(&row, &h), 0);
  EXPECT_TRUE(h.isClear());
}

// The handle carries the position between calls, and the call that returns 0 clears it. Calling
// again with the same handle therefore begins a new walk, and two passes over two groups give four
// labels.
TEST_F(ExecGroupRows, AnEndedWalkStartsAgainFromTheFirstGroup) {
  model.group("EG1", kG1);
  model.group("EG2", kG2);
  brokerDataHandle h;
  zvx_zvxtdfeg_data_t row;
  std::vector<std::string> seen;
  for (int pass = 0; pass < 2; ++pass)
    while (collector.getExecGroupInfo(&row, &h)) seen.push_back(col(row.exec_group));
  EXPECT_EQ(seen, (std::vector<std::string>{"EG1", "EG2", "EG1", "EG2"}));
}

// --- message-flow rows ---------------------------------------------------------------

class MsgFlowRows : public RowsFixture {
 protected:
  void SetUp() override {
    // The override hides the base method, so the fixture's own preparation has to be called
    // explicitly before the model is used.
    RowsFixture::SetUp();
    eg1 = model.group("EG1", kG1);
    // The last argument marks the whole group as stopped; the status expected for its flow "Other"
    // depends on it.
    eg2 = model.group("EG2", kG2, 1);
    model.group("EMPTY", kG3);  // no flow list: no rows
    // Set order: type 2 first, then by UUID.
    model.flow(eg1, "Inter", kF3, "Started", 1);
    // Main is the flow whose columns are checked one by one, so all the settings below go to it.
    // The other flows keep the defaults of the model.
    ZVX_Defined_Mflow* f = model.flow(eg1, "Main", kF2, "Started");
    model.flow(eg1, nullptr, kF1, "");
    model.flow(eg2, "Other", kF1, "Started");
    f->additionalInstances = 3;
    f->commitCount = 10;
    f->commitInterval = 20;
    ZVX_CopyField(f->coordinatedTransaction, "yes", sizeof f->coordinatedTransaction);
    ZVX_CopyField(f->traceLevel, "normal", sizeof f->traceLevel);
    ZVX_CopyField(f->traceFilter, "all", sizeof f->traceFilter);
    ZVX_CopyField(f->userTraceLevel, "debug", sizeof f->userTraceLevel);
    ZVX_CopyField(f->userTraceFilter, "none", sizeof f->userTraceFilter);
    ZVX_CopyField(f->StatsArchivalOn, "active", sizeof f->StatsArchivalOn);
    ZVX_CopyField(f->StatsArchiveThreadDataLevel, "basic", sizeof f->StatsArchiveThreadDataLevel);
    ZVX_CopyField(f->StatsArchiveNodeDataLevel, "advanced", sizeof f->StatsArchiveNodeDataLevel);
    ZVX_CopyField(f->StatsSnapPublicationOn, "inactive", sizeof f->StatsSnapPublicationOn);
    ZVX_CopyField(f->StatsSnapThreadDataLevel, "none", sizeof f->StatsSnapThreadDataLevel);
    // This value and StatsSnapAccountingOrigin are left empty on purpose: an empty statistics
    // setting must appear as "n/a" and not as blanks.
    ZVX_CopyField(f->StatsSnapNodeDataLevel, "", sizeof f->StatsSnapNodeDataLevel);
    ZVX_CopyField(f->StatsArchiveOutputFormat, "xml", sizeof f->StatsArchiveOutputFormat);
    ZVX_CopyField(f->StatsSnapOutputFormat, "usertrace", sizeof f->StatsSnapOutputFormat);
    ZVX_CopyField(f->StatsArchiveReset, "no", sizeof f->StatsArchiveReset);
    ZVX_CopyField(f->StatsArchiveAccountingOrigin, "basic", sizeof f->StatsArchiveAccountingOrigin);
    ZVX_CopyField(f->StatsSnapAccountingOrigin, "", sizeof f->StatsSnapAccountingOrigin);
    // Two nodes make the expected node count of Main 2, while the unlabelled flow has none and
    // shows 0.
    model.node(f, "N1", "n1", "ComYrdComputeNode");
    model.node(f, "N2", "n2", "ComYrdComputeNode");
  }
  ZVX_Defined_Egroup* eg1 = nullptr;
  ZVX_Defined_Egroup* eg2 = nullptr;
};

TEST_F(MsgFlowRows, GroupsThenFlowsInSetOrderEachColumnFromTheFlow) {
  auto rows = flows();
  ASSERT_EQ(rows.size(), 4u);
  std::vector<std::string> order;
  for (const auto& r : rows) {
    EXPECT_EQ(unwrittenColumns(zvx_zvxtdfmf_columns, r), std::vector<std::string>{});
    EXPECT_EQ(col(r.broker), "BRK1-N");
    EXPECT_EQ(col(r.ubroker), "BRK1");
    EXPECT_EQ(col(r.exec_group), col(r.uexec_grop));
    EXPECT_EQ(col(r.msg_flow), col(r.umsg_flow));
    order.push_back(col(r.exec_group) + "/" + col(r.msg_flow));
  }
  // Within EG1 the two type 2 flows come first, kF1 before kF2, and the type 1 flow "Inter" last,
  // although it was added first. The group EMPTY leaves no trace in the result.
  EXPECT_EQ(order, (std::vector<std::string>{"EG1/n/a", "EG1/Main", "EG1/Inter", "EG2/Other"}));

  const auto& noLabel = rows[0];
  EXPECT_EQ(col(noLabel.dfmf_stat), "n/a") << "empty status";
  EXPECT_EQ(col(noLabel.dfmf_saon), "n/a") << "the model's default statistics settings";
  EXPECT_EQ(noLabel.dfmf_pncnt, 0);

  const auto& m = rows[1];
  EXPECT_EQ(col(m.dfmf_uuid), kF2);
  // Main was created without a type argument, for which the model uses 2; Inter was given 1
  // explicitly.
  EXPECT_EQ(m.dfmf_mftyp, 2);
  EXPECT_EQ(col(m.dfmf_stat), "Started");
  EXPECT_EQ(m.dfmf_pncnt, 2);
  EXPECT_EQ(m.dfmf_addin, 3);
  EXPECT_EQ(m.dfmf_cmcnt, 10);
  EXPECT_EQ(m.dfmf_cmint, 20);
  EXPECT_EQ(col(m.dfmf_ctran), "yes");
  EXPECT_EQ(col(m.dfmf_tlevl), "normal");
  EXPECT_EQ(col(m.dfmf_tfilt), "all");
  EXPECT_EQ(col(m.dfmf_ulevl), "debug");
  EXPECT_EQ(col(m.dfmf_ufilt), "none");
  EXPECT_EQ(col(m.dfmf_saon), "active");
  EXPECT_EQ(col(m.dfmf_satl), "basic");
  EXPECT_EQ(col(m.dfmf_sanl), "advanced");
  EXPECT_EQ(col(m.dfmf_sson), "inactive");
  EXPECT_EQ(col(m.dfmf_sstl), "none");
  EXPECT_EQ(col(m.dfmf_ssnl), "n/a");
  EXPECT_EQ(col(m.dfmf_saof), "xml");
  EXPECT_EQ(col(m.dfmf_ssof), "usertrace");
  EXPECT_EQ(col(m.dfmf_sars), "no");
  EXPECT_EQ(col(m.dfmf_saao), "basic");
  EXPECT_EQ(col(m.dfmf_ssao), "n/a");

  EXPECT_EQ(rows[2].dfmf_mftyp, 1);
  EXPECT_EQ(col(rows[3].dfmf_stat), "Stopped") << "the group's stop overrides the flow's status";
}

// An empty filter is the same as no filter. Other text must equal the group label exactly, so
// neither "eg2" nor "EG2 " with a trailing blank finds EG2. A group without flows and an unknown
// group look alike to the caller: no rows.
TEST_F(MsgFlowRows, TheGroupFilterIsExactAndCaseSensitive) {
  struct Case {
    const char* filter;
    std::vector<std::string> flows;
  } cases[] = {
      {"EG2", {"Other"}},
      {"", {"n/a", "Main", "Inter", "Other"}},
      {"eg2", {}},
      {"EG2 ", {}},
      {"EMPTY", {}},
      {"NONE", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const auto& r : flows(c.filter)) got.push_back(col(r.msg_flow));
    EXPECT_EQ(got, c.flows) << "filter \"" << c.filter << "\"";
  }
}

// --- flow-node rows ------------------------------------------------------------------

class NodeRows : public RowsFixture {
 protected:
  void SetUp() override {
    RowsFixture::SetUp();
    ZVX_Defined_Egroup* g1 = model.group("EG1", kG1);
    ZVX_Defined_Egroup* g2 = model.group("EG2", kG2);
    model.group("NOFLOWS", kG3);
    ZVX_Defined_Mflow* a = model.flow(g1, "FA", kF1, "Started");
    // FB is a type 1 flow, so its node is listed after those of the type 2 flows of the same
    // group.
    ZVX_Defined_Mflow* b = model.flow(g1, "FB", kF2, "Started", 1);
    // A flow without nodes sits between FA and FB in the walk and must be passed over without
    // ending it.
    model.flow(g1, "NONODES", kF3, "Started");
    // The second group reuses the label and UUID of FA, so a filter on the flow alone has matches
    // in both groups.
    ZVX_Defined_Mflow* c = model.flow(g2, "FA", kF1, "Started");
    // Label order, no label first.
    ZVX_Defined_Node* in = model.node(a, "A-In", std::string(300, 'u').c_str(), "ComYrdJXInputNode");
    Model::attr(in, "queueName", "IN.Q");
    model.node(a, "B-Plain", "x1", nullptr);
    model.node(a, nullptr, "c1", "ComYrdComputeNode");
    model.node(b, "Out", "o1", "ComYrdJXOutputNode");
    model.node(c, "Trace", "t1", "ComYrdTraceNode");
  }
  // Reduces each row to "group/flow/node", which lets a whole walk be compared as one list, order
  // included.
  static std::vector<std::string> where(const std::vector<zvx_zvxtdffn_data_t>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(col(r.exec_group) + "/" + col(r.msg_flow) + "/" + col(r.node_label));
    return out;
  }
};

TEST_F(NodeRows, EveryNodeOfEveryFlowInOrderWithTheFlowColumnsOfItsParents) {
  auto rows = nodes();
  // Of the three nodes of EG1/FA the unlabelled one sorts first and shows "n/a", although it was
  // added last.
  EXPECT_EQ(where(rows), (std::vector<std::string>{"EG1/FA/n/a", "EG1/FA/A-In", "EG1/FA/B-Plain", "EG1/FB/Out",
                                                   "EG2/FA/Trace"}));
  for (const auto& r : rows) {
    EXPECT_EQ(unwrittenColumns(zvx_zvxtdffn_columns, r), std::vector<std::string>{});
    EXPECT_EQ(col(r.broker), "BRK1-N");
    EXPECT_EQ(col(r.uexec_grop), col(r.exec_group));
    EXPECT_EQ(col(r.umsg_flow), col(r.msg_flow));
    EXPECT_EQ(col(r.unode_labl), col(r.node_label));
    EXPECT_EQ(col(r.unode_name), col(r.node_name));
  }
  // The list comparison above does not stop the test on failure, so the size is asserted before
  // rows are addressed by index.
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(col(rows[0].node_name), "ComYrdComputeNode");
  const auto& in = rows[1];
  // The node's UUID is 300 characters long. It is cut to 36 in the short column and to 256 in the
  // long one.
  EXPECT_EQ(raw(in.dffn_uuid), std::string(36, 'u'));
  EXPECT_EQ(raw(in.ldffn_uuid), std::string(256, 'u'));
  EXPECT_EQ(col(in.node_name), "ComYrdJXInputNode");
  EXPECT_EQ(in.dffn_mftyp, 2);
  EXPECT_EQ(in.dffn_desc1, 1);
  EXPECT_EQ(col(in.dffn_attr1), "IN.Q");
  EXPECT_EQ(in.dffn_desc2, 2);
  EXPECT_EQ(col(in.dffn_attr2), "QM1") << "the broker's queue manager stands in";
  const auto& plain = rows[2];
  // A missing type name is shown as blanks, unlike a missing label, which becomes "n/a". Without a
  // type no attributes can be chosen, so the code is 0.
  EXPECT_EQ(col(plain.node_name), "");
  EXPECT_EQ(plain.dffn_desc1, 0);
  EXPECT_EQ(col(plain.dffn_attr1), "");
  EXPECT_EQ(col(plain.udffn_atr2), "") << "the previous node's attributes are not carried over";
  EXPECT_EQ(rows[3].dffn_mftyp, 1);
  EXPECT_EQ(col(rows[3].dffn_uuid), "o1");
}

// A null filter and an empty one both mean no restriction. With both filters given, the flow must
// exist inside that group: EG2 and FB each exist, but FB belongs to EG1, so the pair gives
// nothing.
TEST_F(NodeRows, FiltersOnGroupAndFlow) {
  struct Case {
    const char* group;
    const char* flow;
    std::vector<std::string> rows;
  } cases[] = {
      {"EG1", "FB", {"EG1/FB/Out"}},
      {"EG1", nullptr, {"EG1/FA/n/a", "EG1/FA/A-In", "EG1/FA/B-Plain", "EG1/FB/Out"}},
      {nullptr, "FA", {"EG1/FA/n/a", "EG1/FA/A-In", "EG1/FA/B-Plain", "EG2/FA/Trace"}},
      {"", "FA", {"EG1/FA/n/a", "EG1/FA/A-In", "EG1/FA/B-Plain", "EG2/FA/Trace"}},
      {nullptr, "NOSUCH", {}},
      {nullptr, "NONODES", {}},
      {"NOFLOWS", nullptr, {}},
      {"EG2", "FB", {}},
  };
  // The failure text replaces null filters with "(none)", because a null char pointer must not be
  // streamed.
  for (const Case& c : cases)
    EXPECT_EQ(where(nodes(c.group, c.flow)), c.rows)
        << (c.group ? c.group : "(none)") << " " << (c.flow ? c.flow : "(none)");
}

// Nothing defined is a normal state and not an error, so the four walks must also leave no message
// behind.
TEST_F(RowsFixture, AnEmptyModelGivesNoDefinitionRows) {
  EXPECT_TRUE(groups().empty());
  EXPECT_TRUE(flows().empty());
  EXPECT_TRUE(nodes().empty());
  EXPECT_TRUE(attributes("EG1", "F1", "N1").empty());
  EXPECT_TRUE(capture.messages().empty());
}

// --- node-attribute rows --------------------------------------------------------------

class NodeAttributeRows : public RowsFixture {
 protected:
  void SetUp() override {
    RowsFixture::SetUp();
    ZVX_Defined_Egroup* g = model.group("EG1", kG1);
    ZVX_Defined_Mflow* f = model.flow(g, "F1", kF1, "Started");
    ZVX_Defined_Node* n = model.node(f, "Node One", "n1", "ComYrdJXInputNode");
    // The attributes are added out of label order, and batchSize has an empty value, so the rows
    // must be sorted and an empty value must still get its own row.
    Model::attr(n, "queueName", "IN.Q");
    Model::attr(n, "batchSize", "");
    Model::attr(n, "browse", "no");
    model.node(f, "Bare", "n2", "ComYrdTraceNode");  // no attribute list
  }
  static std::vector<std::string> pairs(const std::vector<zvx_zvxtdfna_data_t>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(col(r.dfna_name) + "=" + col(r.dfna_val));
    return out;
  }
};

// The request asks for " Node One " with a blank on each side and still finds the node labelled
// "Node One". The key columns repeat the text of the request, so that the rows still match the
// filter the caller sent.
TEST_F(NodeAttributeRows, OneRowPerAttributeInLabelOrderWithTheKeyTextsOfTheRequest) {
  auto rows = attributes("EG1", "F1", " Node One ");
  EXPECT_EQ(pairs(rows), (std::vector<std::string>{"batchSize=", "browse=no", "queueName=IN.Q"}));
  for (const auto& r : rows) {
    EXPECT_EQ(unwrittenColumns(zvx_zvxtdfna_columns, r), std::vector<std::string>{});
    EXPECT_EQ(col(r.broker), "BRK1-N");
    EXPECT_EQ(col(r.ubroker), "BRK1");
    EXPECT_EQ(col(r.exec_group), "EG1");
    EXPECT_EQ(col(r.umsg_flow), "F1");
    // Ten characters are compared: the eight of the label plus the two surrounding blanks. raw()
    // is needed here because the blanks are the point of the check.
    EXPECT_EQ(raw(r.node_label).substr(0, 10), " Node One ") << "the request's text, not the label";
    EXPECT_EQ(raw(r.unode_labl).substr(0, 10), " Node One ");
    EXPECT_EQ(col(r.node_name), "ComYrdJXInputNode");
    EXPECT_EQ(col(r.unode_name), "ComYrdJXInputNode");
    EXPECT_EQ(col(r.udfna_name), col(r.dfna_name));
    EXPECT_EQ(col(r.udfna_val), col(r.dfna_val));
  }
}

// A null group or node gives no rows here, whereas the node walk takes a null group as "all
// groups". A wrong name at one of the three levels also ends in an empty result, as does a node
// without attributes.
TEST_F(NodeAttributeRows, NothingWhenALevelIsMissingOrTheNodeHasNoAttributes) {
  struct Case {
    const char *group, *flow, *node;
  } cases[] = {
      {"EGX", "F1", "Node One"}, {"EG1", "FX", "Node One"}, {"EG1", "F1", "Nobody"},
      {"EG1", "F1", "Bare"},     {nullptr, "F1", "Node One"}, {"EG1", "F1", nullptr},
  };
  for (const Case& c : cases) EXPECT_TRUE(attributes(c.group, c.flow, c.node).empty()) << (c.node ? c.node : "-");
}

// --- characteristic attributes of a node ---------------------------------------------

struct Top2Case {
  const char* nodeName;
  // Added to the node in this order. An empty list leaves the node without any attribute.
  std::vector<std::pair<const char*, const char*>> attributes;
  // The expected code of the first value. In the cases below a code of 0 goes with an empty text,
  // and the same holds for desc2 and attr2.
  int desc1;
  const char* attr1;
  int desc2;
  const char* attr2;
};

// RowsFixture supplies the collector and the parameter interface supplies GetParam(), so each case
// runs with a fixture of its own.
class Top2Attributes : public RowsFixture, public ::testing::WithParamInterface<Top2Case> {};

TEST_P(Top2Attributes, CodesAndValuesByNodeType) {
  const Top2Case& c = GetParam();
  // This node is not attached to the model, so the test owns it and must free it.
  std::unique_ptr<ZVX_Defined_Node> node(Model::newNode("N", "n", c.nodeName));
  for (const auto& [name, value] : c.attributes) Model::attr(node.get(), name, value);
  auto row = unwrittenRow<zvx_zvxtdffn_data_t>();
  // Calls the selection step directly, without a walk. Each value must appear in both the plain
  // and the "u" column.
  collector.setTop2NodeAttributes(&row, node.get());
  EXPECT_EQ(row.dffn_desc1, c.desc1);
  EXPECT_EQ(col(row.dffn_attr1), c.attr1);
  EXPECT_EQ(col(row.udffn_atr1), c.attr1);
  EXPECT_EQ(row.dffn_desc2, c.desc2);
  EXPECT_EQ(col(row.dffn_attr2), c.attr2);
  EXPECT_EQ(col(row.udffn_atr2), c.attr2);
}

// The two slots are filled independently: a get node with only a queueManagerName has an empty
// first slot and QMX in the second. An output node with only a persistenceMode gets no queue
// manager, while the optimized flow node with an empty queueName still gets QM1. The type decides
// what is looked at: ComYrdJXeInputNode leaves its queueManagerName out, and useNodeProperties
// switches the request node between host and port on one side and the configurable service on the
// other. Types outside the selection stay blank even with a queueName.
INSTANTIATE_TEST_SUITE_P(
    NodeTypes, Top2Attributes,
    ::testing::Values(
        // Queue nodes: the broker's queue manager stands in.
        Top2Case{"ComYrdJXOutputNode", {{"queueName", "OUT.Q"}}, 1, "OUT.Q", 2, "QM1"},
        Top2Case{"ComYrdJXOutputNode", {{"persistenceMode", "yes"}}, 0, "", 0, ""},
        Top2Case{"ComYrdJXOutputNode", {{"queueName", "OUT.Q"}, {"queueManagerName", "QMX"}}, 1, "OUT.Q", 2, "QMX"},
        Top2Case{"ComYrdJXeOutputNode", {{"queueName", "E.Q"}}, 1, "E.Q", 2, "QM1"},
        Top2Case{"ComYrdJXInputNode", {{"queueName", "IN.Q"}}, 1, "IN.Q", 2, "QM1"},
        Top2Case{"ComYrdJXGetNode", {{"queueManagerName", "QMX"}}, 0, "", 2, "QMX"},
        Top2Case{"ComYrdJXOptimizedFlowNode", {{"queueName", ""}}, 0, "", 2, "QM1"},
        Top2Case{"ComYrdJXeInputNode", {{"queueName", "E.Q"}, {"queueManagerName", "QMX"}}, 1, "E.Q", 0, ""},
        // The monitor node falls back from its event message to the sub-flow
        // name and then to the queue-time switch.
        Top2Case{"ComTassekMonitorNode", {{"type", "flow"}, {"eventMessage", "EV"}}, 5, "flow", 6, "EV"},
        Top2Case{"ComTassekMonitorNode", {{"type", "flow"}, {"subFlowName", "SF"}}, 5, "flow", 31, "SF"},
        Top2Case{"ComTassekMonitorNode", {{"eventMessage", ""}, {"collectQueueTime", "yes"}}, 0, "", 18, "yes"},
        Top2Case{"ComTassekMonitorNode", {{"type", "flow"}}, 5, "flow", 0, ""},
        Top2Case{"ComYrdHLVRequestNode",
                 {{"useNodeProperties", "true"}, {"hostname", "h"}, {"portNumber", "80"}, {"configurableService", "cs"}},
                 78, "h", 79, "80"},
        Top2Case{"ComYrdHLVRequestNode", {{"useNodeProperties", "false"}, {"configurableService", "cs"}}, 80, "cs", 0,
                 ""},
        Top2Case{"ComYrdComputeNode", {{"computeExpression", "esql"}, {"dataSource", "DB"}}, 8, "esql", 7, "DB"},
        Top2Case{"ComYrdComputeNode", {{"computeExpression", ""}}, 0, "", 0, ""},
        Top2Case{"ComYrdTCPIPServerOutputNode", {{"connectionDetails", "9000"}, {"timeoutSendingData", "5"}}, 76,
                 "9000", 81, "5"},
        Top2Case{"NEONMapNode", {{"targetFormat", "xml"}, {"mapName", "m"}}, 11, "xml", 28, "m"},
        Top2Case{"ComYrdPhpComputeNode", {{"scriptName", "s.php"}, {"useEvaluateMethod", "no"}}, 82, "s.php", 83,
                 "no"},
        // Types without characteristic attributes, and a node without a list.
        Top2Case{"ComYrdTryCatchNode", {{"queueName", "Q"}}, 0, "", 0, ""},
        Top2Case{"MyOwnNode", {{"queueName", "Q"}}, 0, "", 0, ""},
        Top2Case{"ComYrdJXInputNode", {}, 0, "", 0, ""}));

// A null type name must be handled before any comparison of names. The result is written as code 0
// and 256 blanks, although the node does have a queueName.
TEST_F(RowsFixture, Top2AttributesOfANodeWithoutTypeNameAreBlank) {
  std::unique_ptr<ZVX_Defined_Node> node(Model::newNode("N", "n", nullptr));
  Model::attr(node.get(), "queueName", "Q");
  auto row = unwrittenRow<zvx_zvxtdffn_data_t>();
  collector.setTop2NodeAttributes(&row, node.get());
  EXPECT_EQ(row.dffn_desc1, 0);
  EXPECT_EQ(row.dffn_desc2, 0);
  EXPECT_EQ(raw(row.dffn_attr1), std::string(256, ' '));
  EXPECT_EQ(raw(row.udffn_atr2), std::string(256, ' '));
}

// --- flow classification -------------------------------------------------------------

TEST_F(RowsFixture, FlowTypes) {
  // A null UUID gives 0. A null label, or the prefix "InterbrokerForQMgr" followed by more text,
  // gives 1 even with a well-formed UUID; the bare prefix is an ordinary label. Otherwise the UUID
  // decides: hex digits of either case grouped 8-4-4-4-12 give 2, and a letter g, an underscore
  // for a hyphen, or one digit too few or too many give 1.
  struct Case {
    const char* label;
    const char* uuid;
    int type;
  } cases[] = {
      {nullptr, "0bbbbbbb-0000-0000-0000-000000000001", 1},
      {"InterbrokerForQMgrQM2", "0bbbbbbb-0000-0000-0000-000000000001", 1},
      {"InterbrokerForQMgr", "0bbbbbbb-0000-0000-0000-000000000001", 2},
      {"F", nullptr, 0},
      {"F", "0ABCDEFa-bcde-f012-3456-789abcdef012", 2},
      {"F", "0bbbbbbg-0000-0000-0000-000000000001", 1},
      {"F", "0bbbbbbb-0000-0000-0000_000000000001", 1},
      {"F", "0bbbbbbb-0000-0000-0000-00000000001", 1},
      {"F", "0bbbbbbb-0000-0000-0000-0000000000011", 1},
      {"F", "", 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(collector.getMsgFlowType(c.label, c.uuid), c.type)
        << (c.label ? c.label : "(none)") << " " << (c.uuid ? c.uuid : "(none)");
}

// --- walks that cannot be allocated ----------------------------------------------------

class WalkAllocation : public RowsFixture {
 protected:
  void SetUp() override {
    RowsFixture::SetUp();
    ZVX_Defined_Egroup* g1 = model.group("EG1", kG1);
    ZVX_Defined_Egroup* g2 = model.group("EG2", kG2);
    // One flow per group and one node per flow keep the allocations of a walk countable, so a
    // failure can be aimed at a chosen level.
    model.node(model.flow(g1, "F1", kF1, "Started"), "A", "a", "ComYrdTraceNode");
    model.node(model.flow(g2, "F1", kF1, "Started"), "B", "b", "ComYrdTraceNode");
  }
};

TEST_F(WalkAllocation, AFirstLevelFailureEndsTheWalkWithAProductEvent) {
  // The first allocation of the walk belongs to the group level. Without it there is nothing to go
  // through, so no row may appear.
  ZVX_Alloc::failNth(1);
  EXPECT_TRUE(groups().empty());
  EXPECT_EQ(messages98(), std::vector<std::string>{"zvxabcol.013 BRK1-N|9506"});
  EXPECT_EQ(agentLink.events, std::vector<int>{ZVXA098E}) << "a product event";
  // The walk has to clear the failure it handled itself, or later code could take the old record
  // for a new failure.
  EXPECT_EQ(pExcHndlr->getExcType(), -1) << "the failure record is cleared";
}

// The flow walk allocates for the groups first and then for the flows of EG1, so failing the
// second leaves only EG2. The node walk adds a third step for the nodes of EG1/F1; failing the
// second or third loses node A and keeps B. A failure at step 1 loses everything. Each place
// reports under its own message number.
TEST_F(WalkAllocation, ALowerLevelFailureSkipsOnlyThatParent) {
  struct Case {
    int failing;
    bool nodes;
    std::vector<std::string> labels;
    const char* message;
  } cases[] = {
      {1, false, {}, "zvxabcol.014 BRK1-N|9507"},
      {2, false, {"EG2"}, "zvxabcol.015 BRK1-N|9507"},
      {1, true, {}, "zvxabcol.016 BRK1-N|9508"},
      {2, true, {"B"}, "zvxabcol.017 BRK1-N|9508"},
      {3, true, {"B"}, "zvxabcol.018 BRK1-N|9508"},
  };
  for (const Case& c : cases) {
    // Messages pile up in the capture, so it is emptied to let each case see only its own.
    capture.clear();
    ZVX_Alloc::failNth(c.failing);
    // Holds node labels for the node walk and group labels for the flow walk, as the expected
    // lists do.
    std::vector<std::string> labels;
    if (c.nodes)
      for (const auto& r : nodes()) labels.push_back(col(r.node_label));
    else
      for (const auto& r : flows()) labels.push_back(col(r.exec_group));
    // Takes the failure setting back before the checks, which allocate strings and lists
    // themselves.
    ZVX_Alloc::failNth(0);
    EXPECT_EQ(labels, c.labels) << c.message;
    EXPECT_EQ(messages98(), std::vector<std::string>{c.message});
    EXPECT_EQ(pExcHndlr->getExcType(), -1);
  }
}

TEST_F(WalkAllocation, TheAttributeWalk) {
  // The chain is used without null checks because SetUp has created EG1, F1 and A.
  ZVX_Defined_Node* n = static_cast<ZVX_Defined_Node*>(
      collector.getDefinedBroker()->findChildLabel("EG1")->findChildLabel("F1")->findChildLabel("A"));
  // SetUp gives A no attributes, and a node without any yields no rows in any case. One is added
  // so that the empty result can be put down to the failed allocation.
  Model::attr(n, "destination", "file");
  ZVX_Alloc::failNth(1);
  EXPECT_TRUE(attributes("EG1", "F1", "A").empty());
  EXPECT_EQ(messages98(), std::vector<std::string>{"zvxabcol.028 BRK1-N|9519"});
}

// --- concurrent walks ------------------------------------------------------------------

TEST_F(NodeRows, WalksWithTheirOwnHandlesDoNotDisturbEachOther) {
  // The reference result of five rows is taken before any other walk or thread is running.
  const std::vector<std::string> expected = where(nodes());
  // Interleaved on one thread.
  brokerDataHandle h1, h2;
  zvx_zvxtdffn_data_t r1, r2;
  std::vector<zvx_zvxtdffn_data_t> a, b;
  bool more1 = true, more2 = true;
  while (more1 || more2) {
    // Once a walk has returned 0 it must not be called again, since an ended handle can start over
    // from the first group. The flag is tested first for that reason, and the loop runs until both
    // walks are done.
    if (more1 && (more1 = collector.getMsgProcNodeInfo(&r1, &h1, nullptr, nullptr) != 0)) a.push_back(r1);
    if (more2 && (more2 = collector.getMsgProcNodeInfo(&r2, &h2, nullptr, nullptr) != 0)) b.push_back(r2);
  }
  EXPECT_EQ(where(a), expected);
  EXPECT_EQ(where(b), expected);

  // On threads of their own under the shared data lock, while the collector
  // changes the model under the exclusive lock.
  std::atomic<int> mismatches{0};
  // The lambda captures locals by reference and is run by two threads, so the counter is atomic
  // and both threads must be joined before these locals go away.
  auto sampler = [&] {
    for (int i = 0; i < 200; ++i) {
      std::vector<zvx_zvxtdffn_data_t> got;
      {
        // The shared hold covers the complete walk, not single calls, because the handle refers to
        // a position in a model that the writer could change between two calls.
        ZVX_DataHold data = collector.accessData();
        // Without the hold the model must not be read, so the failure is counted and this thread
        // stops.
        if (data.result() != 0) {
          ++mismatches;
          return;
        }
        brokerDataHandle h;
        zvx_zvxtdffn_data_t row;
        while (collector.getMsgProcNodeInfo(&row, &h, nullptr, nullptr)) got.push_back(row);
      }
      // The rows are copies, so they can be evaluated after the inner block has released the hold.
      std::vector<std::string> w = where(got);
      // Depending on when the hold was obtained, the walk sees the original five rows or six with
      // Zed. Five rows must match exactly, and any other number is a mismatch.
      if (w != expected && w.size() != expected.size() + 1) ++mismatches;
    }
  };
  std::thread t1(sampler), t2(sampler);
  // The lookup takes no hold: the samplers only read, and this thread is the only one that changes
  // the model, further down.
  ZVX_Defined_Mflow* fb = static_cast<ZVX_Defined_Mflow*>(
      collector.getDefinedBroker()->findChildLabel("EG1")->findChildLabel("FB"));
  for (int i = 0; i < 200; ++i) {
    // The exclusive hold lives for one round of the loop. Its release at the end of the round
    // gives the samplers a chance to get in.
    ZVX_DataHold data = collector.collectData();
    ASSERT_EQ(data.result(), 0);
    // Even rounds add Zed and odd rounds remove it again, so there is never more than one, and
    // after 200 rounds the model is back in its first state.
    if (i % 2 == 0)
      model.node(fb, "Zed", "z", "ComYrdTraceNode");
    else
      fb->children->removeAndDestroy(fb->children->findLabel("Zed"));
  }
  // Both threads must have finished before the counter is read, otherwise a late mismatch would be
  // missed.
  t1.join();
  t2.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
