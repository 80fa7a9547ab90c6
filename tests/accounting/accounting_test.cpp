// Message-flow accounting: publications through the broker-events
// sub-collector into the accounting sub-collector, the rows of the four
// accounting tables, retention, history recording and hostile publications.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <thread>
#include <atomic>
#include <string>
#include <vector>

#include "jx/jxc.h"
#include "table_support.h"
#include "zvx_accounting_body.h"
#include "zvx_accounting_tables.h"
#include "zvx_broker_collector.h"
#include "zvx_broker_events.h"
#include "zvx_broker_extensions.h"
#include "zvx_jx_message.h"
#include "zvx_logger.h"
#include "zvx_mflow_accounting.h"
#include "zvx_msgids.h"
#include "zvx_new.h"
#include "zvx_parms.h"
#include "zvx_qmgr_dispatcher.h"
#include "zvx_qmgr_request.h"
#include "zvx_rfh2.h"
#include "zvx_parms_link.h"
#include "zvx_test_support.h"
#include "zvx_time.h"
#include "zvx_topology_link.h"
#include "zvx_xerces_env.h"
#include "zvx_xml_reply.h"

namespace {

using tabtest::field;

using zvxtest::ParmsLink;

// Builds the bytes of a publication: an RFH2 header with one psc folder, then the body. The folder
// is padded with blanks to a multiple of four before the header is made, as RFH2 folder lengths
// must be. Topics and body go in as they are, so markup characters in them must already be
// escaped.
std::string rfh2(const std::vector<std::string>& topics, const std::string& body) {
  std::string folder = "<psc><Command>Publish</Command>";
  for (const auto& t : topics) folder += "<Topic>" + t + "</Topic>";
  folder += "</psc>";
  while (folder.size() % 4) folder += ' ';
  std::string data;
  ZVX_RFH2Command(folder.data(), folder.size(), &data);
  return data + body;
}

// Returns a new message that the caller must take over. The data offset is set to 0 after the
// write so that a reader starts at the RFH2 header and not behind it.
ZVX_JX_Message* message(const std::string& data) {
  auto* m = new ZVX_JX_Message;
  m->setFormat(JXFMT_RF_HEADER_2);
  m->setEncoding(JXENC_NATIVE);
  m->write(data.size(), data.data());
  m->setDataOffset(0);
  return m;
}

// One accounting record; the attributes given replace the defaults.
struct Record {
  std::string type = "SnapShot";
  std::string group = "EG1";
  std::string flow = "F1";
  // Start and end lie one second apart, which gives an interval of 1000 ms; the rates expected in
  // the tests rest on it.
  std::string start = "StartDate=\"2026-12-27\" StartTime=\"10:00:00.000000\"";
  std::string end = "EndDate=\"2026-12-27\" EndTime=\"10:00:01.000000\"";
  // With 2 input messages the averages of elapsed and CPU time, 3/2 and 1234567/2, end in a half
  // and so exercise the rounding, while 2048/2 is exact.
  std::string flowValues = "TotalElapsedTime=\"3\" TotalInputMessages=\"2\" TotalSizeOfInputMessages=\"2048\" "
                           "TotalCPUTime=\"1234567\" MaximumSizeOfInputMessages=\"1234567\"";
  // The second thread has no counts, which leads its average through the division by a count of 0.
  std::string threads = "<Threads Number=\"2\"><ThreadStatistics Number=\"1\" TotalNumberOfInputMessages=\"1\" "
                        "TotalElapsedTime=\"7\"/><ThreadStatistics Number=\"2\"/></Threads>";
  // IN has two terminals and OUT has none, so a terminal walk must pass over a node without
  // entries. The averages 10/3 and 13/5 round to 3 from either side.
  std::string nodes =
      "<Nodes Number=\"2\"><NodeStatistics Label=\"IN\" Type=\"ComYrdJXInputNode\" CountOfInvocations=\"3\" "
      "TotalElapsedTime=\"10\"><TerminalStatistics Label=\"out\" Type=\"outputTerminal\" CountOfInvocations=\"2\"/>"
      "<TerminalStatistics Label=\"failure\" Type=\"output\"/></NodeStatistics>"
      "<NodeStatistics Label=\"OUT\" Type=\"ComYrdJXOutputNode\" CountOfInvocations=\"5\" TotalElapsedTime=\"13\"/>"
      "</Nodes>";
  // Joins the parts unescaped; a test may thus replace a whole group of attributes or a whole
  // element, malformed values included.
  std::string text() const {
    return "<StatisticsAccounting RecordType=\"" + type + "\" RecordCode=\"Snap\"><MessageFlow BrokerUUID=\"U-1\" "
           "ExecutionGroupName=\"" + group + "\" ExecutionGroupUUID=\"G-1\" MessageFlowName=\"" + flow + "\" " +
           start + " " + end + " " + flowValues + " AccountingOrigin=\"Anywhere\"/>" + threads + nodes +
           "</StatisticsAccounting>";
  }
  // Any type but "Archive" goes out under SnapShot. An empty group leaves an empty topic level, as
  // in SnapShot//F1.
  std::string topic() const {
    return "$SYS/Broker/B1/StatisticsAccounting/" + std::string(type == "Archive" ? "Archive" : "SnapShot") + "/" +
           group + "/" + flow;
  }
};

// The subnodes of the fake, with no counting of the lock (samples run on
// several threads at once here).
class SharedSubnodes : public tabtest::FakeSubnodes {
 public:
  // Reports success without locking. This holds only while the list of subnodes stays unchanged
  // during sampling: the fixture fills it in SetUp and empties it in TearDown, when the threads of
  // a test have been joined.
  int getSubnodeLock() override { return 0; }
  void releaseSubnodeLock() override {}
};

// Fixture with one collector for broker B1 and its accounting sub-collector. Tests publish
// records, run the accounting cycle by hand and read the rows back, either straight from the
// sub-collector or through a table request that finds B1 in the subnode list. The wall clock is
// held, so holds and time limits expire just when a test moves the offset.
class AccountingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zvxtest::processTraceFile();
    pLogger = &logger;
    ZVX_Time::holdWall(true);  // only the offsets a test sets move it
    ASSERT_EQ(ZVX_XML_ReplyMessage::initXMLParser(), 1);
    // The parameters are linked before the collector is made because the sub-collector takes its
    // retention and history type from them. The virtual parmsXml() is called here and not in a
    // constructor, so a derived fixture can replace the text.
    link = std::make_unique<ParmsLink>(parmsXml());
    ASSERT_EQ(link->parsed, 1);
    // The factory must be registered before initCollector() runs, since that call is what makes
    // the sub-collectors.
    ASSERT_TRUE(ZVX_SetSubCollectorFactory(ZVX_Sub_Slot::MFlowAccounting,
                                           {ZVX_CreateMFlowAccounting, ZVX_DestroyMFlowAccounting}));
    // The qualified call below runs the collector's own initialisation, whatever FakeBroker
    // overrides.
    bc = std::make_unique<tabtest::FakeBroker>("B1");
    // Without a dispatcher the collector makes and initialises its
    // sub-collectors and then reports the missing connection.
    bc->ZVX_Broker_Collector::initCollector();
    // The cast holds because the factory registered above is what fills this slot. The pointer is
    // checked at once, as nearly all tests use it directly.
    accounting = static_cast<ZVX_MFlow_Accounting*>(bc->getSubCollector(ZVX_Sub_Slot::MFlowAccounting));
    ASSERT_NE(accounting, nullptr);
    ASSERT_NE(bc->getBrokerEventsCollector(), nullptr);
    // The broker joins the list after its sub-collectors exist, so a table request can't meet a
    // half-made one.
    subnodes.add("B1", bc.get());
    // Drops what the initialisation logged, the missing connection among it, so that a test sees
    // just its own messages.
    capture.clear();
  }
  // Undoes SetUp in reverse order: the list holds a plain pointer to the collector and is emptied
  // first, and the factory with its destroy function, the parameters and the XML parser stay until
  // the collector is gone.
  void TearDown() override {
    subnodes.nodes.clear();
    bc.reset();
    ZVX_SetSubCollectorFactory(ZVX_Sub_Slot::MFlowAccounting, {});
    link.reset();
    ZVX_XML_ReplyMessage::termXMLParser();
    // Puts the offset back even when a failed assertion ended a test before it could do so itself.
    ZVX_Time::setWallOffset(0);
    ZVX_Time::holdWall(false);
    // The logger is a member of the fixture, so the global pointer must not outlive it.
    pLogger = nullptr;
  }
  // Retention is 3 snapshots and 2 archives per flow; the sample counts expected after a cycle
  // follow from the 3.
  virtual std::string parmsXml() const {
    return "<ZvxAgent defaultRetainRecentSnapshotSamples='3' defaultRetainRecentArchiveSamples='2' "
           "defaultHistoricalAccountingType='All'/>";
  }

  // A publication as the broker-events sub-collector hands it on.
  void publish(const std::vector<std::string>& topics, const std::string& body) {
    // The message is parsed once and the same message and parse are handed on for each topic,
    // which is how several topics come to be one publication. A failed ASSERT here leaves only
    // this function; the test goes on.
    std::unique_ptr<ZVX_JX_Message> m(message(rfh2(topics, body)));
    ZVX_XML_ReplyMessage parsed(m.get(), XML_PUBSUB_MESSAGE);
    ASSERT_EQ(parsed.getStatus(), 0);
    for (const auto& t : topics) bc->getBrokerEventsCollector()->createBrokerEvent(t.c_str(), &parsed, m.get(), 0);
  }
  void publish(const Record& r) { publish({r.topic()}, r.text()); }
  // The same, with the nth allocation of the filing made to fail.
  void publishFailing(const Record& r, int nth) {
    // Message and parse are made before the failure is armed, so nth counts from the first
    // allocation of processEvent().
    std::unique_ptr<ZVX_JX_Message> m(message(rfh2({r.topic()}, r.text())));
    ZVX_XML_ReplyMessage parsed(m.get(), XML_PUBSUB_MESSAGE);
    ASSERT_EQ(parsed.getStatus(), 0);
    zvx_zvxtbrev_data_t row;
    // Rows are blank-padded and not NUL-terminated, hence the fill with blanks and the copy of
    // exactly the 20 characters of the type.
    std::memset(&row, ' ', sizeof row);
    std::memcpy(row.brev_type, "StatisticsAccounting", 20);
    ZVX_Alloc::failNth(nth);
    accounting->processEvent(&row, &parsed, m.get(), 0);
    // 0 disarms the failure; without it an nth beyond the filing's allocations would strike later
    // in the test.
    ZVX_Alloc::failNth(0);
  }

  // Reads one whole pass of a table. recordSel is 0 for both record types, 1 for snapshots and 2
  // for archives; kind is 0 for the newest of each list, 1 for the held samples and 2 for the
  // history not yet taken. A thread of -1, a handle of 0 and a null name filter nothing; a stamp
  // of 1 marks the samples read as held for an on-demand query.
  template <class Row>
  std::vector<Row> walk(int table, int recordSel = 0, int kind = 1, const char* node = nullptr,
                        const char* terminal = nullptr, int thread = -1, unsigned long handle = 0,
                        int stamp = 0) {
    std::vector<Row> rows;
    Row row;
    std::memset(&row, ' ', sizeof row);
    accountingDataHandle h;
    // Each call fills the row and moves the handle on; a false result ends the pass.
    while (accounting->getAccountingData(&row, table, &h, recordSel, kind, stamp, nullptr, nullptr, node, terminal,
                                         thread, handle))
      rows.push_back(row);
    // A finished pass must leave the handle clear, also when no row matched, or its next use would
    // not start from the beginning.
    EXPECT_TRUE(h.isClear());
    return rows;
  }
  // A group or flow that doesn't exist counts as 0, the same as one without snapshots; tests that
  // need the difference call findEgroup().
  size_t snapshots(const char* group = "EG1", const char* flow = "F1") {
    AccountingExecutionGroup* g = accounting->findEgroup(group);
    AccountingMessageFlow* f = g ? g->findMflow(flow) : nullptr;
    return f ? f->snapshotSamples.size() : 0;
  }
  // A collector that has not run is in a full cycle.
  void fullCycle() { accounting->processCycle(); }

  ZVX_Logger logger;
  zvxtest::MessageCapture capture;
  zvxtest::FakeAgent agentLink;
  std::unique_ptr<ParmsLink> link;
  std::unique_ptr<tabtest::FakeBroker> bc;
  // Owned by the broker collector and dangling once bc is reset.
  ZVX_MFlow_Accounting* accounting = nullptr;
  SharedSubnodes subnodes;
};

// Checks the plain arithmetic with no collector, at the halves, at zero divisors and at the limits
// of 32 and 64 bits.
TEST(AccountingArithmetic, AveragesAndRatesRoundHalvesUpAndSaturate) {
  struct Avg {
    uint64_t total;
    uint32_t count;
    uint64_t expect;
  } averages[] = {{3, 2, 2}, {1234, 1, 1234}, {10, 3, 3}, {12, 5, 2}, {13, 5, 3}, {0, 5, 0}, {5, 0, 0},
                  {10000000000ull, 1, 10000000000ull}, {~0ull, 1, ~0ull}};
  // 12/5 = 2.4 goes down to 2, 13/5 = 2.6 and 3/2 = 1.5 go up. A count of 0 gives 0 and no
  // division.
  for (const Avg& a : averages) EXPECT_EQ(ZVX_AccountingAverage(a.total, a.count), a.expect) << a.total;
  // The column is a signed 32-bit value; 10000000000 doesn't fit and becomes -1 rather than a
  // cut-off number.
  EXPECT_EQ(ZVX_AccountingColumn(10000000000ull), -1);
  EXPECT_EQ(ZVX_AccountingColumn(1234), 1234);
  // A rate is in hundredths per second from an interval in milliseconds: count * 100000 /
  // interval. 100000 in 3600000 ms is 2777.8, so 2778. 42950 in 1 ms would be 4295000000, just
  // past 32 bits, and saturates. For 1 << 62 the product alone exceeds 64 bits and must saturate
  // too instead of wrapping.
  struct Rate {
    uint64_t count;
    uint32_t interval;
    uint32_t expect;
  } rates[] = {{1, 1000, 100},       {1, 3, 33333},      {100000, 3600000, 2778}, {0, 1000, 0},
               {5, 0, 0},            {2, 1000, 200},     {3, 2, 150000},
               {~0ull, 1, 0xFFFFFFFFu}, {1ull << 62, 7, 0xFFFFFFFFu}, {42950, 1, 0xFFFFFFFFu}, {42949, 1000, 4294900}};
  for (const Rate& r : rates) EXPECT_EQ(ZVX_AccountingRate(r.count, r.interval), r.expect) << r.count;
}

TEST_F(AccountingTest, ParametersComeFromTheBrokerRecord) {
  // These are the values of parmsXml(), so the test fails if the collector falls back to defaults
  // of its own.
  EXPECT_EQ(accounting->getHistAccountingType(), ZVX_MFlow_Accounting::kTypeAll);
  EXPECT_EQ(accounting->getRetainRecentSnapshots(), 3);
  EXPECT_EQ(accounting->getRetainRecentArchives(), 2);
  // Handles start at the wall-clock second at which the sub-collector was made. The subtraction is
  // done in signed 64 bits so that a start slightly behind the clock doesn't wrap; 5 seconds of
  // slack are allowed.
  int64_t now = ZVX_Time::wallSeconds();
  EXPECT_LE(std::abs(static_cast<int64_t>(accounting->getSampleHandleStart()) - now), 5);
}

TEST_F(AccountingTest, FlowRowCarriesTheRecordWithItsAveragesAndRates) {
  publish(Record());
  auto rows = walk<zvx_zvxtasmf_data_t>(kAccountingFlowTable);
  ASSERT_EQ(rows.size(), 1u);
  const auto& r = rows[0];
  // The first sample of a group gets the start value itself; later ones count up from it.
  EXPECT_EQ(static_cast<uint32_t>(r.samph), accounting->getSampleHandleStart());
  // Record type 1 is a snapshot, 2 an archive.
  EXPECT_EQ(r.rtype, 1);
  EXPECT_EQ(field(r.rcode), "Snap");
  EXPECT_EQ(field(r.aorig), "Anywhere");
  EXPECT_EQ(field(r.buuid), "U-1");
  EXPECT_EQ(field(r.euuid), "G-1");
  EXPECT_EQ(field(r.ubroker), "B1");
  EXPECT_EQ(field(r.uexec_grop), "EG1");
  EXPECT_EQ(field(r.msg_flow), "F1");
  // The time stamp is a century digit (1 for 20xx), then yymmdd, hhmmss and three digits of
  // milliseconds: 1 261227 100000 000.
  EXPECT_EQ(std::string(r.sdttm, 16), "1261227100000000");
  EXPECT_EQ(std::string(r.edttm, 16), "1261227100001000");
  EXPECT_EQ(r.tscnt, 2);
  EXPECT_EQ(r.nscnt, 2);
  EXPECT_EQ(r.totm, 2);
  EXPECT_EQ(r.tote, 3);
  EXPECT_EQ(r.avge, 2);  // 1.5 rounded up
  // Time texts are grouped in threes by colons, with small values padded to 0:000:002; size texts
  // use commas and no padding.
  EXPECT_EQ(field(r.avge_s), "0:000:002");
  EXPECT_EQ(r.avgc, 617284);  // 617283.5 rounded up
  EXPECT_EQ(field(r.totc_s), "1:234:567");
  EXPECT_EQ(field(r.maxs_s), "1,234,567");
  EXPECT_EQ(r.avgs, 1024);
  // In hundredths per second: 2 * 100000 / 1000 = 200.
  EXPECT_EQ(r.irate, 200);      // 2 messages in 1 s
  EXPECT_EQ(r.brate, 204800);   // 2048 bytes in 1 s
  EXPECT_EQ(field(r.mine_s), "");  // absent: blank text, 0
  EXPECT_EQ(r.mine, 0);
}

TEST_F(AccountingTest, ThreadNodeAndTerminalRowsWithTheirFilters) {
  publish(Record());
  auto threads = walk<zvx_zvxtasth_data_t>(kAccountingThreadTable);
  ASSERT_EQ(threads.size(), 2u);
  // Thread entries have no times of their own. The rate of 100 comes from 1 message over the
  // one-second interval of the flow record.
  EXPECT_EQ(threads[0].thnum, 1);
  EXPECT_EQ(threads[0].avge, 7);
  EXPECT_EQ(threads[0].irate, 100);
  EXPECT_EQ(threads[1].avge, 0);
  // Record-level values such as the code are repeated in each child row.
  EXPECT_EQ(field(threads[1].rcode), "Snap");
  // The thread filter compares the thread's number, not its position; 5 matches none and the pass
  // ends without a row.
  EXPECT_EQ(walk<zvx_zvxtasth_data_t>(kAccountingThreadTable, 0, 1, nullptr, nullptr, 2).size(), 1u);
  EXPECT_EQ(walk<zvx_zvxtasth_data_t>(kAccountingThreadTable, 0, 1, nullptr, nullptr, 5).size(), 0u);

  auto nodes = walk<zvx_zvxtasnd_data_t>(kAccountingNodeTable);
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(field(nodes[0].unode_labl), "IN");
  EXPECT_EQ(nodes[0].avge, 3);  // 10 / 3
  // 3 invocations in one second; nodes and terminals are rated by invocations where the flow is
  // rated by input messages.
  EXPECT_EQ(nodes[0].irate, 300);
  EXPECT_EQ(field(nodes[1].node_type), "ComYrdJXOutputNode");
  EXPECT_EQ(nodes[1].avge, 3);  // 13 / 5
  EXPECT_EQ(walk<zvx_zvxtasnd_data_t>(kAccountingNodeTable, 0, 1, "OUT").size(), 1u);

  auto terminals = walk<zvx_zvxtastr_data_t>(kAccountingTerminalTable);
  ASSERT_EQ(terminals.size(), 2u);
  EXPECT_EQ(field(terminals[0].node_label), "IN");
  EXPECT_EQ(field(terminals[0].term_label), "out");
  EXPECT_EQ(std::string(terminals[0].term_type, 8), "outputTe");  // cut to 8
  EXPECT_EQ(terminals[0].irate, 200);
  // The terminal came without a count. It still has a row, with 0.
  EXPECT_EQ(terminals[1].invc, 0);
  EXPECT_EQ(walk<zvx_zvxtastr_data_t>(kAccountingTerminalTable, 0, 1, nullptr, "failure").size(), 1u);
  // The node filter also applies to terminals: OUT exists but has none.
  EXPECT_EQ(walk<zvx_zvxtastr_data_t>(kAccountingTerminalTable, 0, 1, "OUT").size(), 0u);
}

TEST_F(AccountingTest, APublicationOfTwoTopicsIsOneSample) {
  Record r;
  // The second topic has an extra level, the third has doubled slashes and ends before the group.
  // All three name accounting for B1, so the filing is reached repeatedly with the same message
  // and must take it once.
  publish({r.topic(), r.topic() + "/again", "$SYS//Broker/B1//StatisticsAccounting/SnapShot"}, r.text());
  EXPECT_EQ(snapshots(), 1u);
  // An identical record in a new message is a new sample; what counts as a repeat is the message,
  // not its contents.
  publish(r);
  EXPECT_EQ(snapshots(), 2u);
  // Consecutive handles within the group, newest first.
  auto rows = walk<zvx_zvxtasmf_data_t>(kAccountingFlowTable);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].samph, rows[1].samph + 1);
}

TEST_F(AccountingTest, QueryKindsAndRecordSelection) {
  Record snap, arch;
  arch.type = "Archive";
  publish(snap);
  publish(snap);
  publish(arch);
  Record other;
  // The flow name stays F1, so the two groups differ just in their own name.
  other.group = "";  // filed under the empty name, walked first
  publish(other);
  // Three lists have samples: the snapshots of the unnamed group, and the snapshots and the
  // archives of EG1. Kind 1 then returns the four samples published.
  EXPECT_EQ(walk<zvx_zvxtasmf_data_t>(kAccountingFlowTable, 0, 0).size(), 3u);  // newest of each list
  EXPECT_EQ(walk<zvx_zvxtasmf_data_t>(kAccountingFlowTable, 0, 1).size(), 4u);
  // The two snapshots of EG1 and the one of the unnamed group.
  EXPECT_EQ(walk<zvx_zvxtasmf_data_t>(kAccountingFlowTable, 1, 1).size(), 3u);
  auto archives = walk<zvx_zvxtasmf_data_t>(kAccountingFlowTable, 2, 1);
  ASSERT_EQ(archives.size(), 1u);
  EXPECT_EQ(archives[0].rtype, 2);
  auto all = walk<zvx_zvxtasmf_data_t>(kAccountingFlowTable, 0, 1);
  EXPECT_EQ(field(all[0].uexec_grop), "");
  // One handle; every group counts from the same start, so the first handle
  // is in both; none that matches ends the pass with no row.
  auto byHandle = [&](int32_t handle) {
    return walk<zvx_zvxtasmf_data_t>(kAccountingFlowTable, 0, 1, nullptr, nullptr, -1, static_cast<uint32_t>(handle))
        .size();
  };
  // all[1] is the newer snapshot of EG1 with the second handle. The unnamed group has given out
  // just one handle, so there is a single match; all[2] has the first handle, which both groups
  // used.
  EXPECT_EQ(byHandle(all[1].samph), 1u);
  EXPECT_EQ(byHandle(all[2].samph), 2u);
  EXPECT_EQ(walk<zvx_zvxtasmf_data_t>(kAccountingFlowTable, 0, 1, nullptr, nullptr, -1, 12345).size(), 0u);
}

TEST_F(AccountingTest, HistoryWalkTakesEachSampleOncePerTableOldestFirst) {
  publish(Record());
  publish(Record());
  auto first = walk<zvx_zvxtasmf_data_t>(kAccountingFlowTable, 0, 2);
  ASSERT_EQ(first.size(), 2u);
  // Oldest first, unlike the other kinds, so history is recorded in time order.
  EXPECT_LT(first[0].samph, first[1].samph);
  EXPECT_EQ(walk<zvx_zvxtasmf_data_t>(kAccountingFlowTable, 0, 2).size(), 0u);
  // Another table's history is its own; a sample without rows is still taken.
  EXPECT_EQ(walk<zvx_zvxtasth_data_t>(kAccountingThreadTable, 0, 2, nullptr, nullptr, 9).size(), 0u);
  EXPECT_EQ(walk<zvx_zvxtasth_data_t>(kAccountingThreadTable, 0, 2).size(), 0u);
  // Two samples of two nodes each: the flow and thread passes above used up nothing of the node
  // table's history.
  EXPECT_EQ(walk<zvx_zvxtasnd_data_t>(kAccountingNodeTable, 0, 2).size(), 4u);
  publish(Record());
  EXPECT_EQ(walk<zvx_zvxtasmf_data_t>(kAccountingFlowTable, 0, 2).size(), 1u);
}

TEST_F(AccountingTest, RetentionTrimsTheSamplesThatNoHoldKeeps) {
  for (int i = 0; i < 6; ++i) publish(Record());
  // Posting doesn't trim; the list grows past its retention until the next cycle.
  EXPECT_EQ(snapshots(), 6u);
  fullCycle();
  EXPECT_EQ(snapshots(), 3u);

  // An on-demand read of the oldest holds it beside the newest three; the
  // others are trimmed.
  for (int i = 0; i < 3; ++i) publish(Record());
  // Six samples, newest first: the three just published and the three left by the trim.
  auto all = walk<zvx_zvxtasmf_data_t>(kAccountingFlowTable, 0, 1);
  const int32_t oldest = all.back().samph;
  // The last argument stamps the one sample with this handle. The rows aren't needed.
  walk<zvx_zvxtasmf_data_t>(kAccountingFlowTable, 0, 1, nullptr, nullptr, -1, static_cast<uint32_t>(oldest), 1);
  fullCycle();
  auto kept = walk<zvx_zvxtasmf_data_t>(kAccountingFlowTable, 0, 1);
  // Three by retention plus the stamped one; the two between them are gone.
  ASSERT_EQ(kept.size(), 4u);
  EXPECT_EQ(kept.back().samph, oldest);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(kept[i].samph, all[i].samph) << i;
  // The hold ends after holdTimeForQuery: the oldest goes next.
  publish(Record());
  // 181 seconds puts the clock beyond the hold set above. The offset goes back to 0 after the
  // cycle so that the rest of the test isn't late.
  ZVX_Time::setWallOffset(181);
  fullCycle();
  ZVX_Time::setWallOffset(0);
  EXPECT_EQ(snapshots(), 3u);
  // The newest three are now the new sample, all[0] and all[1], so all[1] is the last in the list.
  EXPECT_EQ(walk<zvx_zvxtasmf_data_t>(kAccountingFlowTable, 0, 1).back().samph, all[1].samph);
}

// The newest samples up to the retention always stay, whatever holds the
// older ones.
TEST_F(AccountingTest, RetentionKeepsTheNewestSamplesBesideHeldOlderOnes) {
  for (int i = 0; i < 3; ++i) publish(Record());
  // An on-demand report of every sample holds all three.
  walk<zvx_zvxtasmf_data_t>(kAccountingFlowTable, 0, 1, nullptr, nullptr, -1, 0, 1);
  // This sample has no hold. If held samples used up the retention of 3, the trim would remove
  // just this newest one.
  publish(Record());
  const int32_t newest = walk<zvx_zvxtasmf_data_t>(kAccountingFlowTable, 0, 0)[0].samph;
  fullCycle();
  auto kept = walk<zvx_zvxtasmf_data_t>(kAccountingFlowTable, 0, 1);
  ASSERT_EQ(kept.size(), 4u);
  EXPECT_EQ(kept[0].samph, newest);
  // Once the hold is over the list is down to the newest three.
  ZVX_Time::setWallOffset(181);
  fullCycle();
  ZVX_Time::setWallOffset(0);
  kept = walk<zvx_zvxtasmf_data_t>(kAccountingFlowTable, 0, 1);
  // Of the four samples the oldest goes, although it had been held like two of those that stay.
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0].samph, newest);
}

// A history request holds only what its filters reach and its table's
// history has not had, and only until 120 seconds after its last collection.
TEST_F(AccountingTest, AHistoryHoldCoversWhatTheRequestCanReceiveForALimitedTime) {
  ZVX_Accounting_Scope eg1;
  eg1.table = kAccountingFlowTable;
  eg1.egroup = "EG1";
  // Starts recording for request 7, limited to the flow table and group EG1.
  accounting->setHistoryRecording(1, 60, 7, eg1);
  Record other;
  other.group = "EG2";
  for (int i = 0; i < 6; ++i) {
    publish(Record());
    publish(other);
  }
  fullCycle();
  // No history has taken the six samples of EG1, so they stay beyond the retention; EG2 lies
  // outside the scope and is trimmed to 3.
  EXPECT_EQ(snapshots("EG1"), 6u);
  EXPECT_EQ(snapshots("EG2"), 3u) << "the group the request never reaches keeps its retention";
  // What the request's history took is no longer held.
  accountingDataHandle h;
  zvx_zvxtasmf_data_t row;
  int taken = 0;
  // A direct loop, because walk() has no group argument. Kind 2 with the request's own table and
  // group marks the samples as taken by its history.
  while (accounting->getAccountingData(&row, kAccountingFlowTable, &h, 0, 2, 0, "EG1", nullptr, nullptr, nullptr, -1,
                                       0))
    ++taken;
  EXPECT_EQ(taken, 6);
  fullCycle();
  // Recording is still on, but with all samples taken there is nothing left to hold and the plain
  // retention applies.
  EXPECT_EQ(snapshots("EG1"), 3u);

  // A collection that is not repeated holds nothing past 120 seconds.
  for (int i = 0; i < 6; ++i) publish(Record());
  ZVX_Time::setWallOffset(120);
  fullCycle();
  // Nine samples were in the list. The three already taken aren't held and aren't among the newest
  // three, so they go; the six untaken ones stay. One second later the hold is over.
  EXPECT_EQ(snapshots("EG1"), 6u);
  ZVX_Time::setWallOffset(121);
  fullCycle();
  EXPECT_EQ(snapshots("EG1"), 3u);
  // The end of a collection starts the time again.
  for (int i = 0; i < 6; ++i) publish(Record());
  // Called while the clock stands at 121, so the 120 seconds now run to 241 and the cycle at 240
  // is still inside them.
  accounting->setHistoryRecording(1, 60, 7, eg1);
  ZVX_Time::setWallOffset(240);
  fullCycle();
  ZVX_Time::setWallOffset(0);
  // The three left from before were never taken by the history, so the renewed hold covers them
  // along with the six new ones.
  EXPECT_EQ(snapshots("EG1"), 9u);
  // Raising the same request a second time renews its time but doesn't count it again.
  EXPECT_EQ(accounting->getRecordingHistoryCounter(), 1);
}

// Holders of names the broker no longer publishes go once they hold nothing.
TEST_F(AccountingTest, HoldersOfQuietNamesAreLetGo) {
  Record gone;
  gone.group = "OLD";
  gone.flow = "F9";
  // Published once and then silent, so that its group is idle from the first cycle on.
  publish(gone);
  for (int cycle = 0; cycle < 3 * ZVX_MFlow_Accounting::kIdleCycles; ++cycle) {
    // A broker that renames its group at every cycle, beside a steady one.
    Record renamed;
    renamed.group = "G" + std::to_string(cycle);
    publish(renamed);
    publish(Record());
    fullCycle();
    // The tree must stay bounded although a new name arrives in each cycle: at most kIdleCycles
    // renamed groups awaiting removal, plus the steady one and one more.
    ASSERT_LE(accounting->getExecutionGroups().size(), static_cast<size_t>(ZVX_MFlow_Accounting::kIdleCycles) + 2);
  }
  EXPECT_EQ(accounting->findEgroup("OLD"), nullptr);
  EXPECT_EQ(snapshots(), 3u);
  // A held sample keeps its holder until the hold ends.
  Record quiet;
  quiet.group = "QUIET";
  publish(quiet);
  // Stamps the samples of each group, QUIET included, as held by an on-demand query.
  walk<zvx_zvxtasmf_data_t>(kAccountingFlowTable, 0, 1, nullptr, nullptr, -1, 0, 1);
  for (int cycle = 0; cycle < ZVX_MFlow_Accounting::kIdleCycles; ++cycle) {
    publish(Record());
    // As many idle cycles as would remove a holder without a hold; publishing to EG1 keeps that
    // group active meanwhile.
    fullCycle();
  }
  EXPECT_EQ(snapshots("QUIET"), 1u);
  ZVX_Time::setWallOffset(181);
  fullCycle();
  ZVX_Time::setWallOffset(0);
  // One cycle after the hold is enough, since the idle cycles had already gone by.
  EXPECT_EQ(accounting->findEgroup("QUIET"), nullptr);
  EXPECT_NE(accounting->findEgroup("EG1"), nullptr);
}

TEST_F(AccountingTest, HistoryRecordingCountsPerRequestAndSwitchesOffLater) {
  // The empty scope sets no table or group. The 7 identifies the request, and the 60 gives the
  // wait that the end of the test outlasts with 61.
  accounting->setHistoryRecording(1, 60, 7, {});
  accounting->setHistoryRecording(1, 60, 7, {});  // the same request counts once
  EXPECT_EQ(accounting->getRecordingHistoryCounter(), 1);
  EXPECT_EQ(bc->isAccountingHistoryOn(), 1);
  accounting->setHistoryRecording(0, 60, 8, {});  // never raised: no change
  EXPECT_EQ(accounting->getRecordingHistoryCounter(), 1);
  accounting->setHistoryRecording(0, 60, 7, {});
  accounting->setHistoryRecording(0, 60, 7, {});  // never below 0
  EXPECT_EQ(accounting->getRecordingHistoryCounter(), 0);
  // At 0 the recording doesn't stop at once: a turn-off time is set and the broker's history flag
  // stays on until a cycle finds that time passed.
  EXPECT_NE(accounting->getTurnOffWaitTime(), 0u);
  EXPECT_EQ(bc->isAccountingHistoryOn(), 1);

  // While the flag is on, samples no history took stay beyond retention.
  for (int i = 0; i < 5; ++i) publish(Record());
  fullCycle();
  EXPECT_EQ(snapshots(), 5u);
  ZVX_Time::setWallOffset(61);
  fullCycle();
  ZVX_Time::setWallOffset(0);
  EXPECT_EQ(bc->isAccountingHistoryOn(), 0);
  // The highest count is cleared with the flag, so the next recording starts its own maximum.
  EXPECT_EQ(accounting->getMaxRecordingHistoryCounter(), 0);
  // With the flag off the five untaken samples lose their hold in the same cycle.
  EXPECT_EQ(snapshots(), 3u);
}

// A body read from its parse events gives the sample its tree gives, value
// for value, however odd the body.
TEST_F(AccountingTest, TheParseEventsGiveTheSampleTheTreeGives) {
  // Three terminals more than a node keeps, for the case that tests the caps.
  auto manyTerminals = [] {
    std::string t;
    for (int i = 0; i < kMaxTerminalSamples + 3; ++i) t += "<TerminalStatistics Label=\"t" + std::to_string(i) + "\"/>";
    return t;
  };
  struct Case {
    const char* what;
    std::string body;
  } cases[] = {
      {"the usual record", Record().text()},
      {"values empty, too long, negative or past 32 and 64 bits",
       [] {
         Record r;
         // An empty value, a negative one, 2^32 and 2^64, then a plus sign and a leading blank,
         // where number parsers tend to differ. AccountingOrigin2 merely begins like a known
         // attribute and must not be read as it.
         r.flowValues = "TotalElapsedTime=\"\" TotalCPUTime=\"-1\" TotalInputMessages=\"4294967296\" "
                        "TotalSizeOfInputMessages=\"18446744073709551616\" MaximumCPUTime=\"+7\" "
                        "MinimumCPUTime=\" 7\" AccountingOrigin2=\"x\"";
         // Far longer than a name normally is, so both readers must cut it in the same way.
         r.group = std::string(300, 'G');
         return r.text();
       }()},
      {"names beyond ASCII, entities and character references",
       [] {
         Record r;
         // Two raw UTF-8 bytes beside an entity and two hexadecimal references; the event reader
         // has to decode them as the parser does.
         r.group = "Gr\xC3\xBCppe &amp; &#x4E2D;&#xD55C;";
         r.flow = "&lt;F&gt;";
         return r.text();
       }()},
      {"repeated and misplaced elements (only the first of each is read)",
       "<S RecordType=\"Archive\" RecordCode=\"Arc\"><Threads Number=\"x\"><ThreadStatistics Number=\"9\"/>"
       "<Other/><ThreadStatistics Number=\"8\"><ThreadStatistics Number=\"7\"/></ThreadStatistics></Threads>"
       "<MessageFlow MessageFlowName=\"first\"><MessageFlow MessageFlowName=\"inner\"/></MessageFlow>"
       "<MessageFlow MessageFlowName=\"second\" BrokerUUID=\"B\"/><Threads><ThreadStatistics Number=\"5\"/>"
       "</Threads><Nodes><NodeStatistics Label=\"n1\"><X><TerminalStatistics Label=\"deep\"/></X>"
       "<TerminalStatistics Label=\"t1\"/></NodeStatistics></Nodes><Nodes Number=\"4\"><NodeStatistics/></Nodes>"
       "</S>"},
      {"more entries than are kept",
       [&] {
         Record r;
         r.threads = "<Threads Number=\"1\">";
         // Goes two entries past the cap, so both readers must also stop at the same entry.
         for (int i = 0; i < kMaxThreadSamples + 2; ++i) r.threads += "<ThreadStatistics Number=\"" + std::to_string(i) + "\"/>";
         r.threads += "</Threads>";
         r.nodes = "<Nodes><NodeStatistics Label=\"many\">" + manyTerminals() + "</NodeStatistics>";
         for (int i = 0; i < kMaxNodeSamples + 2; ++i) r.nodes += "<NodeStatistics Label=\"n\"/>";
         r.nodes += "</Nodes>";
         return r.text();
       }()},
      {"no attributes at all", "<S><MessageFlow/><Threads><ThreadStatistics/></Threads><Nodes><NodeStatistics>"
                               "<TerminalStatistics/></NodeStatistics></Nodes></S>"},
  };
  // Compares bytes, including any padding, so it holds only if both samples initialise their value
  // blocks in full.
  auto same = [](const auto& a, const auto& b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The topic is the usual one whatever the body says, so the cases differ in the body alone.
    std::unique_ptr<ZVX_JX_Message> m(message(rfh2({Record().topic()}, c.body)));
    ZVX_XML_ReplyMessage parsed(m.get(), XML_PUBSUB_MESSAGE);
    ASSERT_NE(parsed.getXMLHandle(), nullptr);
    const char* text = nullptr;
    uint32_t length = 0;
    ASSERT_TRUE(parsed.getBodyText(&text, &length));
    ZVX_Accounting_Body body;
    ASSERT_TRUE(body.read(text, length));
    // Copies the field's text at once and turns null into "(none)", which keeps an absent
    // attribute apart from an empty one.
    auto textOf = [&](const char* path) {
      const char* v = parsed.getXMLField(path);
      return v ? std::string(v) : std::string("(none)");
    };
    auto eventText = [](const ZVX_Accounting_Body::Text& t) { return t.get() ? std::string(t.get()) : "(none)"; };
    EXPECT_EQ(eventText(body.recordType), textOf("@RecordType"));
    EXPECT_EQ(eventText(body.brokerUUID), textOf("MessageFlow.@BrokerUUID"));
    EXPECT_EQ(eventText(body.groupName), textOf("MessageFlow.@ExecutionGroupName"));
    EXPECT_EQ(eventText(body.groupUUID), textOf("MessageFlow.@ExecutionGroupUUID"));
    EXPECT_EQ(eventText(body.flowName), textOf("MessageFlow.@MessageFlowName"));
    // The two overloads of postSample() are compared: one reads the parsed tree, the other the
    // body gathered from parse events.
    MessageFlowSample fromTree, fromEvents;
    fromTree.postSample(&parsed, bc.get());
    fromEvents.postSample(body, bc.get());
    EXPECT_TRUE(same(fromTree.getValues(), fromEvents.getValues()));
    EXPECT_TRUE(same(fromTree.getCounts(), fromEvents.getCounts()));
    // The sizes are asserted before the loop, as it indexes both lists by the length of the first.
    ASSERT_EQ(fromTree.getThreads().size(), fromEvents.getThreads().size());
    for (size_t i = 0; i < fromTree.getThreads().size(); ++i)
      EXPECT_TRUE(same(fromTree.getThreads()[i]->v, fromEvents.getThreads()[i]->v)) << "thread " << i;
    ASSERT_EQ(fromTree.getNodes().size(), fromEvents.getNodes().size());
    for (size_t i = 0; i < fromTree.getNodes().size(); ++i) {
      const NodeSample& a = *fromTree.getNodes()[i];
      const NodeSample& b = *fromEvents.getNodes()[i];
      EXPECT_TRUE(same(a.v, b.v)) << "node " << i;
      EXPECT_EQ(a.getTerminalCount(), b.getTerminalCount()) << "node " << i;
      ASSERT_EQ(a.getTerminals().size(), b.getTerminals().size()) << "node " << i;
      for (size_t k = 0; k < a.getTerminals().size(); ++k)
        EXPECT_TRUE(same(a.getTerminals()[k]->v, b.getTerminals()[k]->v)) << "node " << i << " terminal " << k;
    }
  }
}

TEST_F(AccountingTest, HostilePublicationsAreReadWithinWhatTheyHold) {
  Record r;
  // The declared number is far above the single entry present and beyond a signed 32-bit value; it
  // must not size or bound anything.
  r.threads = "<Threads Number=\"4000000000\"><ThreadStatistics Number=\"1\"/></Threads>";
  r.nodes = "<Nodes Number=\"x12\"><NodeStatistics Label=\"A\"/><NodeStatistics Label=\"B\"/></Nodes>";
  r.flowValues = "TotalInputMessages=\"many\" TotalElapsedTime=\"99999999999999999999999\"";
  r.start = "StartDate=\"2026-13-45\" StartTime=\"99:99:99.999\"";
  publish(r);
  EXPECT_TRUE(capture.has(ZVXA147W));
  auto rows = walk<zvx_zvxtasmf_data_t>(kAccountingFlowTable);
  ASSERT_EQ(rows.size(), 1u);
  // Fits in 32 unsigned bits, so the signed column keeps the bits and reads -294967296. That
  // differs from the -1 of a value that didn't convert.
  EXPECT_EQ(rows[0].tscnt, static_cast<int32_t>(4000000000u));
  EXPECT_EQ(rows[0].nscnt, -1);  // did not convert
  EXPECT_EQ(rows[0].totm, -1);
  EXPECT_EQ(rows[0].tote, -1);
  // Month 13 and hour 99 give no time; the stamp becomes sixteen zeros.
  EXPECT_EQ(std::string(rows[0].sdttm, 16), std::string(16, '0'));
  // Without a valid start there is no interval, and the rate is 0.
  EXPECT_EQ(rows[0].irate, 0);
  // The rows follow the entries found, one thread and two nodes, not the declared numbers.
  EXPECT_EQ(walk<zvx_zvxtasth_data_t>(kAccountingThreadTable).size(), 1u);
  EXPECT_EQ(walk<zvx_zvxtasnd_data_t>(kAccountingNodeTable).size(), 2u);

  // No MessageFlow, no body parts at all: still one sample, values empty.
  capture.clear();
  publish({"$SYS/Broker/B1/StatisticsAccounting/Archive"}, "<X/>");
  EXPECT_TRUE(capture.has(ZVXA091E));
  // The body has no RecordType, so the record counts as an archive because of its topic.
  auto empty = walk<zvx_zvxtasmf_data_t>(kAccountingFlowTable, 2, 1);
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_EQ(empty[0].rtype, 2);
  EXPECT_EQ(field(empty[0].uexec_grop), "");

  // Many more entries than the cap: only the cap is read.
  std::string many = "<Threads Number=\"1\">";
  for (int i = 0; i < kMaxThreadSamples + 10; ++i) many += "<ThreadStatistics Number=\"" + std::to_string(i) + "\"/>";
  r = Record();
  r.flow = "F2";
  r.threads = many + "</Threads>";
  publish(r);
  // EG1 is certain to exist here: the first record of this test was filed under it.
  AccountingMessageFlow* f = accounting->findEgroup("EG1")->findMflow("F2");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->snapshotSamples.front()->getThreads().size(), static_cast<size_t>(kMaxThreadSamples));
}

// Every allocation of the filing fails in turn (the XML lookups allocate
// too): each failure leaves a consistent tree, a holder or sample not made
// drops the publication, an entry not made is left out, each with ZVXA104E.
TEST_F(AccountingTest, EachAllocationOfTheFilingMayFail) {
  // Gathers the log keys of the reported allocation failures, to prove at the end that each
  // expected place was really reached.
  std::set<std::string> keys;
  // Once nth is past the filing's allocations every run is complete.
  int completeRuns = 0;
  // Raises nth by one per run. The loop ends after 40 complete runs in a row; 3000 just bounds it,
  // and reaching that without them fails the check below.
  for (int nth = 1; nth < 3000 && completeRuns < 40; ++nth) {
    capture.clear();
    Record r;
    // A new group per run makes the filing build group, flow and sample afresh, and keeps a sample
    // of an earlier run from passing for this one's.
    r.group = "G" + std::to_string(nth);
    publishFailing(r, nth);
    for (const auto& m : capture.messages())
      if (m.index == ZVXA104E) keys.insert(m.key);
    AccountingExecutionGroup* g = accounting->findEgroup(r.group.c_str());
    AccountingMessageFlow* f = g ? g->findMflow(r.flow.c_str()) : nullptr;
    bool complete = false;
    if (f && !f->snapshotSamples.empty()) {
      const MessageFlowSample& s = *f->snapshotSamples.front();
      // Complete means that nothing was logged and that the whole record is there: 2 threads, 2
      // nodes, 2 terminals of the first node and the converted count.
      complete = capture.messages().empty() && s.getThreads().size() == 2 && s.getNodes().size() == 2 &&
                 s.getNodes()[0]->getTerminals().size() == 2 && s.getValues().totalInputMessages == 2;
    }
    // A run that lost something starts the count again, so a lone complete run among failing ones
    // doesn't end the loop too soon.
    completeRuns = complete ? completeRuns + 1 : 0;
  }
  EXPECT_EQ(completeRuns, 40);
  for (const char* key : {"zvxamfac.003", "zvxamfac.006", "zvxamfac.008", "zvxamfac.009", "zvxamfac.010",
                          "zvxamfac.011"})
    EXPECT_EQ(keys.count(key), 1u) << key;
  // Whatever was filed reads back.
  EXPECT_FALSE(walk<zvx_zvxtastr_data_t>(kAccountingTerminalTable, 0, 1).empty());
}

// A publication whose header lengths run past the data is dropped before any
// listener; the one behind it is filed.
TEST_F(AccountingTest, APublicationWithLengthsPastItsDataIsNotFiled) {
  Record r;
  std::string good = rfh2({r.topic()}, r.text());
  std::string bad = good;
  // Larger than the whole message, so no reading of the length could fit.
  uint32_t past = static_cast<uint32_t>(good.size() + 64);
  // Overwrites the length field at byte 8 of the RFH2 header in native byte order, matching the
  // encoding that message() sets.
  std::memcpy(&bad[8], &past, 4);
  ZVX_Qmgr_Dispatcher dispatcher("QM1", "ZVX.AGENT.REPLY.QUEUE", "SYSTEM.BROKER.MODEL.QUEUE", 0);
  ZVX_Broker_Events* events = bc->getBrokerEventsCollector();
  ZVX_Qmgr_Request request(new ZVX_JX_Message, &dispatcher, events);
  // The bad reply comes first, so the test also shows that dropping it doesn't stop the handling
  // of the next.
  ASSERT_EQ(request.addReply(message(bad)), 1);
  ASSERT_EQ(request.addReply(message(good)), 1);
  events->processReply(&request);
  ASSERT_EQ(events->processCycle(), 0);
  EXPECT_TRUE(capture.has(ZVXA103E));
  EXPECT_EQ(snapshots(), 1u);
}

TEST_F(AccountingTest, OtherEventTypesAreNotFiled) {
  // The right broker with another event type, then the right type for broker B2; neither belongs
  // to this sub-collector.
  publish({"$SYS/Broker/B1/Status"}, "<Broker/>");
  publish({"$SYS/Broker/B2/StatisticsAccounting/SnapShot/EG1/F1"}, Record().text());
  EXPECT_TRUE(accounting->getExecutionGroups().empty());
}

// --- the tables over the sub-collector ---

template <class Agent>
std::unique_ptr<tabtest::Probe<Agent>> request(const std::string& situation,
                                               std::vector<zvxfw::Condition> conditions = {}) {
  // Makes a request for the managed system of B1. The situation name and the conditions are
  // evaluated while it is built, so tests can look at its state before any sample.
  return tabtest::makeRequest<Agent>({situation, {"B1:A1:ZVXB"}, std::move(conditions)});
}

TEST_F(AccountingTest, TablesSampleTheBrokersWithPushDownAndFallback) {
  Record snap, arch;
  arch.type = "Archive";
  publish(snap);
  publish(snap);
  publish(arch);
  auto r = request<zvx_zvxtasmf_agent>("S1");
  r->TakeSample();
  auto rows = tabtest::rowsOf<zvx_zvxtasmf_data_t>(r.get());
  // Without conditions the query type is 0, the newest of each list: one snapshot and the archive.
  // QTYPE 1 below returns the three held.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(field(rows[0].originnode).substr(0, 2), "B1");
  EXPECT_EQ(rows[0].qtype, 0);

  auto all = request<zvx_zvxtasmf_agent>("S1", {{"QTYPE", INTF_OP_EQ, "1"}});
  all->TakeSample();
  EXPECT_EQ(all->NumDataItems(), 3);

  // This situation name selects archives by itself, with no condition on the record type.
  auto archive = request<zvx_zvxtasmf_agent>("VX_MsgFlow_Elapsed_Time_High");
  archive->TakeSample();
  ASSERT_EQ(archive->NumDataItems(), 1);
  EXPECT_EQ(tabtest::rowsOf<zvx_zvxtasmf_data_t>(archive.get())[0].rtype, 2);

  // A handle no longer held: the newest samples of that broker instead, and
  // the next sample tries the handle again.
  auto gone = request<zvx_zvxtasmf_agent>("S1", {{"SAMPH", INTF_OP_EQ, "5"}});
  EXPECT_EQ(gone->state.sampleHandle, 5);
  gone->TakeSample();
  // Falling back must not overwrite the handle asked for, or the next sample could not look for it
  // again.
  EXPECT_EQ(gone->state.sampleHandle, 5);

  auto nodes = request<zvx_zvxtasnd_agent>("S1", {{"NODE_LABEL", INTF_OP_EQ, "IN"}});
  EXPECT_STREQ(nodes->state.nodeFilter, "IN");
  nodes->TakeSample();
  auto nodeRows = tabtest::rowsOf<zvx_zvxtasnd_data_t>(nodes.get());
  // The IN node of the newest snapshot and that of the archive.
  ASSERT_EQ(nodeRows.size(), 2u);
  // No definitions: both queue columns blank.
  EXPECT_EQ(std::string(nodeRows[0].qname, sizeof nodeRows[0].qname), std::string(48, ' '));
  EXPECT_EQ(std::string(nodeRows[0].qmname, sizeof nodeRows[0].qmname), std::string(48, ' '));

  auto threads = request<zvx_zvxtasth_agent>("S1", {{"THNUM", INTF_OP_NE, "1"}, {"EXEC_GROUP", INTF_OP_EQ, "EG1"}});
  // An inequality can't be expressed by the filter, which stays at -1 for any thread; the group
  // filter of this request stays empty as well.
  EXPECT_EQ(threads->state.threadFilter, -1);
  EXPECT_STREQ(threads->state.execGroupFilter, "");
}

TEST_F(AccountingTest, AHistoryRequestRaisesAndLowersOnlyItsOwnRecording) {
  publish(Record());
  {
    auto h = request<zvx_zvxtasmf_agent>("DIVUVERO_ZVXTASMF");
    // Building the request is enough to start recording; no sample has been taken yet.
    EXPECT_EQ(accounting->getRecordingHistoryCounter(), 1);
    EXPECT_EQ(bc->isAccountingHistoryOn(), 1);
    h->TakeSample();
    // The second sample adds no row, as the history has already taken the publication, and it must
    // not raise the counter again.
    h->TakeSample();
    EXPECT_EQ(accounting->getRecordingHistoryCounter(), 1);
    auto rows = tabtest::rowsOf<zvx_zvxtasmf_data_t>(h.get());
    ASSERT_EQ(rows.size(), 1u);  // each sample once
    EXPECT_EQ(rows[0].qtype, 2);
    auto other = request<zvx_zvxtasth_agent>("DIVUVERO_ZVXTASTH");
    // A history request of another table counts separately; both are lowered when they are
    // destroyed at the end of the block.
    EXPECT_EQ(accounting->getRecordingHistoryCounter(), 2);
  }
  EXPECT_EQ(accounting->getRecordingHistoryCounter(), 0);
  // The maximum stays at 2 after the counter falls, since the recording hasn't been switched off
  // by a cycle yet.
  EXPECT_EQ(accounting->getMaxRecordingHistoryCounter(), 2);
}

// The collector thread posts and trims while table threads sample, stamp and
// count history: the tree changes only under the exclusive lock, the marks
// are atomic words (the ThreadSanitizer build runs this case).
TEST_F(AccountingTest, PostingAndTrimmingRunBesideSamplesAndHistoryRequests) {
  // Ends the table threads, so they sample for as long as the collector thread posts.
  std::atomic<bool> done{false};
  std::thread collector([&] {
    for (int i = 0; i < 150; ++i) {
      Record r;
      // Every third record is an archive and the flows go round F0 to F3, so the threads meet in
      // few lists and do so often.
      r.type = i % 3 ? "SnapShot" : "Archive";
      r.flow = "F" + std::to_string(i % 4);
      publish(r);
      // Trims between posts, while the other threads may be walking the same lists.
      if (i % 10 == 0) accounting->processCycle();
    }
    done = true;
  });
  std::thread a([&] {
    while (!done) {
      // An empty situation makes an on-demand request, which stamps samples; the history request
      // beside it raises and lowers the recording in each round.
      auto on = request<zvx_zvxtasmf_agent>("");
      on->TakeSample();
      auto history = request<zvx_zvxtasth_agent>("DIVUVERO_X");
      history->TakeSample();
    }
  });
  std::thread b([&] {
    while (!done) {
      auto n = request<zvx_zvxtasnd_agent>("S1", {{"QTYPE", INTF_OP_EQ, "1"}});
      n->TakeSample();
      auto t = request<zvx_zvxtastr_agent>("");
      t->TakeSample();
    }
  });
  collector.join();
  a.join();
  b.join();
  // Holds only if no raising or lowering was lost between the threads.
  EXPECT_EQ(accounting->getRecordingHistoryCounter(), 0);
  accounting->processCycle();
  // Three by retention, with room for samples that on-demand stamps or untaken history still hold,
  // as the clock doesn't move during the test.
  EXPECT_LE(snapshots("EG1", "F1"), 3u + 40u);
}

TEST_F(AccountingTest, RequestStateFromSituationAndFilters) {
  // An equality condition is pushed down; another operator, a second condition for the same filter
  // or a text too long for it leaves the filter at its default. Any RTYPE condition takes the
  // choice from an archive situation: equality with 1 gives 1, an inequality gives 0. A history
  // situation sets query type 2 even against QTYPE 1.
  struct Case {
    const char* what;
    std::string situation;
    std::vector<zvxfw::Condition> conditions;
    int recordType, queryType, sampleHandle;
    const char* group;
  } cases[] = {
      {"plain", "S1", {}, 0, 0, 0, ""},
      {"archive situation", "VX_MsgFlow_Elapsed_Time_High", {}, 2, 0, 0, ""},
      {"archive situation, RTYPE decides", "VX_MsgFlow_Elapsed_Time_High", {{"RTYPE", INTF_OP_EQ, "1"}}, 1, 0, 0, ""},
      {"RTYPE not equality", "VX_MsgFlow_Elapsed_Time_High", {{"RTYPE", INTF_OP_NE, "1"}}, 0, 0, 0, ""},
      {"two QTYPE", "S1", {{"QTYPE", INTF_OP_EQ, "1"}, {"QTYPE", INTF_OP_EQ, "1"}}, 0, 0, 0, ""},
      {"SAMPH less than", "S1", {{"SAMPH", INTF_OP_LT, "9"}}, 0, 0, 0, ""},
      {"SAMPH", "S1", {{"SAMPH", INTF_OP_EQ, "9"}}, 0, 0, 9, ""},
      {"group", "S1", {{"UEXEC_GROP", INTF_OP_EQ, "EG1"}}, 0, 0, 0, "EG1"},
      {"two groups", "S1", {{"EXEC_GROUP", INTF_OP_EQ, "EG1"}, {"UEXEC_GROP", INTF_OP_EQ, "EG1"}}, 0, 0, 0, ""},
      {"group too long", "S1", {{"UEXEC_GROP", INTF_OP_EQ, std::string(300, 'g')}}, 0, 0, 0, ""},
      {"history", "DIVUVERO_ZVXTASMF", {{"QTYPE", INTF_OP_EQ, "1"}}, 0, 2, 0, ""},
  };
  for (const Case& c : cases) {
    // Nothing is published or sampled; the state after construction is the whole result.
    auto r = request<zvx_zvxtasmf_agent>(c.situation, c.conditions);
    EXPECT_EQ(r->state.recordType, c.recordType) << c.what;
    EXPECT_EQ(r->state.queryType, c.queryType) << c.what;
    EXPECT_EQ(r->state.sampleHandle, c.sampleHandle) << c.what;
    EXPECT_STREQ(r->state.execGroupFilter, c.group) << c.what;
  }
  // Another situation that selects archives, here with terminal and node filters that must each
  // reach their own field.
  auto terminals = request<zvx_zvxtastr_agent>("VX_Exception_Terminal_Invoked",
                                               {{"TERM_LABEL", INTF_OP_EQ, "out"}, {"NODE_LABEL", INTF_OP_EQ, "IN"}});
  EXPECT_EQ(terminals->state.recordType, 2);
  EXPECT_STREQ(terminals->state.terminalFilter, "out");
  EXPECT_STREQ(terminals->state.nodeFilter, "IN");
  auto empty = request<zvx_zvxtasmf_agent>("");
  // Requests without a situation name are the on-demand ones.
  EXPECT_EQ(empty->state.onDemandRequest, 1);
}

}  // namespace
