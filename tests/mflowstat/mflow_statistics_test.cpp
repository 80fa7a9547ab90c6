// The statistics sub-collector over a segment this process writes: the
// figures of all five providers against hand-computed ones over two cycles,
// resets (by take action, and a count that went down without one), the
// empty-area grace, per-user statistics and their expiry, and the history
// pair.
#include <sys/resource.h>
#include <sys/shm.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "mflow_support.h"
#include "zvx_lock_holder.h"
#include "zvx_name_mutex.h"

namespace {

using namespace stattest;

// The tree of every test: EG1/F1 with an input, a sub-flow S1 (its input and
// output nodes) and an output node; EG2/F2 with an input and an output node.
class Figures : public StatFixture {
 protected:
  void SetUp() override {
    StatFixture::SetUp();
    if (HasFatalFailure()) return;
    in = writer->node("EG1", "F1", "IN", 1);
    subIn = writer->node("EG1", "F1", "SUBIN", 4, "S1");
    subOut = writer->node("EG1", "F1", "SUBOUT", 5, "S1");
    out = writer->node("EG1", "F1", "OUT", 2);
    in2 = writer->node("EG2", "F2", "IN2", 1);
    out2 = writer->node("EG2", "F2", "OUT2", 2);
    writer->write();
    define("EG1", "F1", "Started");
  }
  // The F1 path: the same messages at IN, SUBIN and OUT; SUBOUT takes 4 ms of each.
  void flowOne(std::initializer_list<Message> ms) {
    for (ZVX_Node* n : {in, subIn, out}) writer->count(n, ms);
    for (const Message& m : ms) writer->count(subOut, {{0, 4, m[2]}});
  }
  // t 0: two messages through F1 and one through F2; t 10: three more through
  // F1; the first cycle at t 10.
  void firstCycle() {
    at(0);
    flowOne({{2, 10, 100}, {4, 20, 300}});
    writer->count(in2, {{1, 1, 10}});
    writer->count(out2, {{1, 1, 10}});
    at(10);
    flowOne({{1, 5, 200}, {1, 5, 200}, {1, 5, 200}});
    ASSERT_EQ(cycle(), 0);
  }
  // t 30: four more through F1; the second cycle at t 30.
  void secondCycle() {
    at(30);
    flowOne({{3, 7, 50}, {3, 7, 50}, {3, 7, 50}, {3, 7, 50}});
    ASSERT_EQ(cycle(), 0);
  }
  zvx_zvxtstbr_data_t brokerRow(const char* user = nullptr, int history = 0) {
    zvx_zvxtstbr_data_t row;
    std::memset(&row, 0xA5, sizeof row);
    EXPECT_EQ(collector->getBrokerStats(&row, history, user), 1);
    return row;
  }
  std::vector<zvx_zvxtstmf_data_t> flows(const char* user = nullptr, int history = 0, const char* eg = nullptr) {
    return pass<zvx_zvxtstmf_data_t>(
        [&](auto* r, auto* h) { return collector->getMsgFlowStats(r, h, history, user, eg); });
  }
  std::vector<zvx_zvxtsteg_data_t> groups(const char* user = nullptr) {
    return pass<zvx_zvxtsteg_data_t>([&](auto* r, auto* h) { return collector->getExecGroupStats(r, h, 0, user); });
  }
  std::vector<zvx_zvxtstsf_data_t> subFlows(const char* eg = nullptr, const char* mf = nullptr) {
    return pass<zvx_zvxtstsf_data_t>([&](auto* r, auto* h) { return collector->getSubFlowStats(r, h, 0, nullptr, eg, mf); });
  }
  std::vector<zvx_zvxtstfn_data_t> nodes(const char* eg = nullptr, const char* mf = nullptr, const char* sf = nullptr) {
    return pass<zvx_zvxtstfn_data_t>(
        [&](auto* r, auto* h) { return collector->getFlowNodeStats(r, h, 0, nullptr, eg, mf, sf); });
  }
  template <class Row>
  static const Row& named(const std::vector<Row>& rows, const std::string& name) {
    for (const Row& r : rows) {
      if constexpr (requires { r.unode_labl; }) {
        if (col(r.unode_labl) == name) return r;
      } else if constexpr (requires { r.usub_flow; }) {
        if (col(r.usub_flow) == name) return r;
      } else if constexpr (requires { r.umsg_flow; }) {
        if (col(r.umsg_flow) == name) return r;
      } else {
        if (col(r.uexec_grop) == name) return r;
      }
    }
    ADD_FAILURE() << "no row " << name;
    return rows.front();
  }

  ZVX_Node *in = nullptr, *subIn = nullptr, *subOut = nullptr, *out = nullptr, *in2 = nullptr, *out2 = nullptr;
};

// The figures of one row by role, for a table of hand-computed cases.
struct Expected {
  const char* what;
  int32_t omsgi, oirat, oasiz, oasec, oaque, oatot, obin;
  int32_t cmsgi, cirat, casiz, casec, caque, catot, cbin;
};

template <class Row>
Expected actual(const char* what, const Row& r) {
  if constexpr (requires { r.stbr_omsgi; })
    return {what, r.stbr_omsgi, r.stbr_oirat, r.stbr_oasiz, r.stbr_oasec, r.stbr_oaque, r.stbr_oatot, r.o_binrate,
            r.stbr_cmsgi, r.stbr_cirat, r.stbr_casiz, r.stbr_casec, r.stbr_caque, r.stbr_catot, r.c_binrate};
  else if constexpr (requires { r.steg_omsgi; })
    return {what, r.steg_omsgi, r.steg_oirat, r.steg_oasiz, r.steg_oasec, r.steg_oaque, r.steg_oatot, r.o_binrate,
            r.steg_cmsgi, r.steg_cirat, r.steg_casiz, r.steg_casec, r.steg_caque, r.steg_catot, r.c_binrate};
  else if constexpr (requires { r.stmf_omsgi; })
    return {what, r.stmf_omsgi, r.stmf_oirat, r.stmf_oasiz, r.stmf_oasec, r.stmf_oaque, r.stmf_oatot, r.o_binrate,
            r.stmf_cmsgi, r.stmf_cirat, r.stmf_casiz, r.stmf_casec, r.stmf_caque, r.stmf_catot, r.c_binrate};
  else if constexpr (requires { r.stsf_omsgi; })
    return {what, r.stsf_omsgi, r.stsf_oirat, r.stsf_oasiz, r.stsf_oasec, r.stsf_oaque, r.stsf_oatot, r.o_binrate,
            r.stsf_cmsgi, r.stsf_cirat, r.stsf_casiz, r.stsf_casec, r.stsf_caque, r.stsf_catot, r.c_binrate};
  else
    return {what, r.stfn_omsg, r.stfn_orat, r.stfn_oasiz, r.stfn_oasec, r.stfn_oaque, r.stfn_oatot, r.o_brate,
            r.stfn_cmsg, r.stfn_crat, r.stfn_casiz, r.stfn_casec, r.stfn_caque, r.stfn_catot, r.c_brate};
}

void expectFigures(const Expected& want, const Expected& got) {
  const int32_t w[] = {want.omsgi, want.oirat, want.oasiz, want.oasec, want.oaque, want.oatot, want.obin,
                       want.cmsgi, want.cirat, want.casiz, want.casec, want.caque, want.catot, want.cbin};
  const int32_t g[] = {got.omsgi, got.oirat, got.oasiz, got.oasec, got.oaque, got.oatot, got.obin,
                       got.cmsgi, got.cirat, got.casiz, got.casec, got.caque, got.catot, got.cbin};
  const char* names[] = {"omsgi", "oirat", "oasiz", "oasec", "oaque", "oatot", "obin",
                         "cmsgi", "cirat", "casiz", "casec", "caque", "catot", "cbin"};
  for (size_t i = 0; i < std::size(w); ++i) EXPECT_EQ(g[i], w[i]) << want.what << " " << names[i];
}

TEST_F(Figures, NoSnapshotBeforeTheFirstCycleGivesNoRows) {
  zvx_zvxtstbr_data_t row;
  EXPECT_EQ(collector->getBrokerStats(&row, 0, nullptr), 0);
  EXPECT_TRUE(flows().empty());
  EXPECT_TRUE(nodes().empty());
}

TEST_F(Figures, EveryTableMatchesHandComputedFiguresOverTwoCycles) {
  firstCycle();
  // First read: no previous snapshot, interval 0, current columns = overall.
  // F1 input: 5 messages, sizes 1000, elapsed 45, queued 9, from t 0 to t 10.
  // Broker and EG1 add EG2's one message (size 10, elapsed 1, queued 1, at t 0).
  const Expected first[] = {
      {"broker", 6, 60, 168, 7, 1, 8, 10100, 6, 60, 168, 7, 1, 8, 10100},
      {"EG1", 5, 50, 200, 9, 1, 10, 10000, 5, 50, 200, 9, 1, 10, 10000},
      {"EG2", 1, 0, 10, 1, 1, 2, 0, 1, 0, 10, 1, 1, 2, 0},
      {"F1", 5, 50, 200, 9, 1, 10, 10000, 5, 50, 200, 9, 1, 10, 10000},
      // S1: elapsed 45 at its input less 20 at its output.
      {"S1", 5, 50, 200, 5, 1, 6, 10000, 5, 50, 200, 5, 1, 6, 10000},
      {"IN", 5, 50, 200, 9, 1, 10, 10000, 5, 50, 200, 9, 1, 10, 10000},
      {"OUT", 5, 50, 200, 9, 0, 9, 10000, 5, 50, 200, 9, 0, 9, 10000},
  };
  zvx_zvxtstbr_data_t b = brokerRow();
  EXPECT_EQ(b.int_time, 0);
  expectFigures(first[0], actual("broker", b));
  auto eg = groups();
  ASSERT_EQ(eg.size(), 2u);
  expectFigures(first[1], actual("EG1", named(eg, "EG1")));
  expectFigures(first[2], actual("EG2", named(eg, "EG2")));
  auto mf = flows();
  ASSERT_EQ(mf.size(), 2u);
  expectFigures(first[3], actual("F1", named(mf, "F1")));
  auto sf = subFlows();
  ASSERT_EQ(sf.size(), 1u) << "F2 has no sub-flow";
  expectFigures(first[4], actual("S1", sf[0]));
  EXPECT_EQ(sf[0].stsf_omsec, 1) << "smallest input 5 less the output average 4";
  EXPECT_EQ(sf[0].stsf_oxsec, 16);
  EXPECT_EQ(sf[0].stsf_nodes, 2);
  auto fn = nodes();
  ASSERT_EQ(fn.size(), 6u);
  expectFigures(first[5], actual("IN", named(fn, "IN")));
  expectFigures(first[6], actual("OUT", named(fn, "OUT")));
  EXPECT_EQ(named(fn, "IN").stfn_omque, 1);
  EXPECT_EQ(named(fn, "IN").stfn_oxque, 4);
  EXPECT_EQ(named(fn, "OUT").stfn_oxque, 0) << "no queue columns but at input nodes";
  EXPECT_EQ(col(named(fn, "SUBIN").usub_flow), "S1");
  EXPECT_EQ(col(named(fn, "IN").usub_flow), "");

  secondCycle();
  // t 30: four more through F1 (size 50, elapsed 7, queued 3) over the 20 s
  // between the two reads.
  const Expected second[] = {
      {"broker", 10, 33, 121, 7, 2, 9, 4033, 4, 20, 50, 7, 3, 10, 1000},
      {"EG1", 9, 30, 133, 8, 2, 10, 4000, 4, 20, 50, 7, 3, 10, 1000},
      {"EG2", 1, 0, 10, 1, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0},
      {"F1", 9, 30, 133, 8, 2, 10, 4000, 4, 20, 50, 7, 3, 10, 1000},
      // S1 elapsed: input 73 less output 36 overall, 28 less 16 in the interval.
      {"S1", 9, 30, 133, 4, 2, 6, 4000, 4, 20, 50, 3, 3, 6, 1000},
  };
  b = brokerRow();
  EXPECT_EQ(b.int_time, 20);
  expectFigures(second[0], actual("broker", b));
  eg = groups();
  expectFigures(second[1], actual("EG1", named(eg, "EG1")));
  expectFigures(second[2], actual("EG2", named(eg, "EG2")));
  mf = flows();
  expectFigures(second[3], actual("F1", named(mf, "F1")));
  EXPECT_EQ(named(mf, "F1").int_time, 20);
  expectFigures(second[4], actual("S1", subFlows()[0]));

  // Descriptive columns.
  EXPECT_EQ(b.stbr_stat, 1);
  EXPECT_EQ(b.stbr_egcnt, 2);
  EXPECT_EQ(b.stbr_mfmon, 2);
  EXPECT_EQ(b.stbr_mfact, 1) << "F1 is Started in the definitions";
  EXPECT_EQ(b.stbr_pid, 4242);
  EXPECT_EQ(col(b.ubroker), "BRK1");
  EXPECT_EQ(col(named(mf, "F1").stmf_stat), "Started");
  EXPECT_EQ(col(named(mf, "F2").stmf_stat), "n/a") << "unknown to the definitions";
  EXPECT_EQ(named(mf, "F1").stmf_nodes, 4);
  EXPECT_EQ(named(eg, "EG1").steg_mfact, 1);
  EXPECT_EQ(named(eg, "EG2").steg_mfact, 0);
  char stamp[17];
  ZVX_SetTimeColumn(stamp, ZVX_Time::wallSeconds1901(), 16);
  EXPECT_EQ(std::string(b.sdate_time, 16), std::string(stamp, 16)) << "the time of the current read";
}

TEST_F(Figures, FiltersSelectByTheExactUtf8Label) {
  firstCycle();
  EXPECT_EQ(flows(nullptr, 0, "EG2").size(), 1u);
  EXPECT_TRUE(flows(nullptr, 0, "eg2").empty()) << "letter case matters";
  EXPECT_EQ(nodes("EG1", "F1").size(), 4u);
  EXPECT_TRUE(nodes("EG1", "F2").empty());
  EXPECT_EQ(nodes(nullptr, nullptr, "S1").size(), 2u) << "only the sub-flow's own nodes";
  EXPECT_EQ(subFlows("EG1", "F1").size(), 1u);
  EXPECT_TRUE(subFlows(nullptr, "F2").empty());
}

TEST_F(Figures, AWalkThatCannotBeMadeLeavesItsLevelEmptyWithItsMessage) {
  firstCycle();
  auto* current = const_cast<ZVX_Broker*>(stats->slotBroker(ZVX_MFlow_Statistics::CURRENT));
  EXPECT_EQ(stats->getExecGroupIterator(nullptr), nullptr);
  EXPECT_EQ(count(ZVXA098E), 0) << "a null snapshot is no failure";
  struct Case {
    std::function<ZVX_Cursor_Walk*()> make;
    const char* message;
  } cases[] = {
      {[&] { return stats->getExecGroupIterator(current); }, "zvxamfst.009 BRK1|9513"},
      {[&] { return stats->getMsgFlowIterator(static_cast<ZVX_Execution_Group*>(
                 current->getExecutionGroups().items()[0]), nullptr); }, "zvxamfst.010 BRK1|9514"},
  };
  for (const Case& c : cases) {
    capture.clear();
    ZVX_Alloc::failNth(1);
    ZVX_Cursor_Walk* w = c.make();
    ZVX_Alloc::failNth(0);
    EXPECT_EQ(w, nullptr);
    std::vector<std::string> logged;
    for (const auto& m : capture.messages())
      if (m.index == ZVXA098E) logged.push_back(m.key + " " + m.inserts);
    EXPECT_EQ(logged, std::vector<std::string>{c.message});
  }
}

TEST_F(Figures, AResetZeroesTheCountsAndIsSeenOnceAtTheNextCycle) {
  firstCycle();
  secondCycle();
  ASSERT_EQ(stats->resetStatistics(), 0);
  EXPECT_EQ(brokerRow().stbr_omsgi, 10) << "the snapshots do not change before the next cycle";
  at(40);
  writer->count(in, {{1, 1, 1}, {1, 1, 1}});
  ASSERT_EQ(cycle(), 0);
  EXPECT_EQ(count(ZVXA125I), 1);
  zvx_zvxtstmf_data_t f1 = named(flows(), "F1");
  EXPECT_EQ(f1.stmf_omsgi, 2) << "counts since the reset";
  EXPECT_EQ(f1.stmf_cmsgi, 2) << "never negative";
  EXPECT_EQ(f1.int_time, 0) << "the emptied previous snapshot is none";
  at(50);
  ASSERT_EQ(cycle(), 0);
  EXPECT_EQ(count(ZVXA125I), 1) << "once";
  f1 = named(flows(), "F1");
  EXPECT_EQ(f1.stmf_cmsgi, 0);
  EXPECT_EQ(f1.int_time, 10);
  // A second reset moves the reset time on and zeroes again.
  at(60);
  ASSERT_EQ(stats->resetStatistics(), 0);
  at(70);
  ASSERT_EQ(cycle(), 0);
  EXPECT_EQ(count(ZVXA125I), 2);
  EXPECT_EQ(named(flows(), "F1").stmf_omsgi, 0);
}

// The writer's segment removed and a new one made under its key (a plug-in
// restarted): the next cycle says so once, lets go of the old segment (the
// per-user snapshots too) and reads the new one, with no interval against
// the old counts.
TEST_F(Figures, ASegmentReplacedBetweenCyclesIsLetGoAndTheNewOneRead) {
  firstCycle();
  char alice[] = "alice";
  ASSERT_EQ(stats->createUserStatistics(alice, 0), 0);
  secondCycle();
  const int old = writer->broker->getSegment()->getSegmentId();
  ASSERT_EQ(::shmctl(old, IPC_RMID, nullptr), 0);
  writer = std::make_unique<Writer>();
  ASSERT_TRUE(writer->ok());
  ASSERT_NE(writer->broker->getSegment()->getSegmentId(), old);
  in = writer->node("EG1", "F1", "IN", 1);
  out = writer->node("EG1", "F1", "OUT", 2);
  writer->write();
  writer->count(in, {{1, 1, 1}});
  writer->count(out, {{1, 1, 1}});
  at(40);
  ASSERT_EQ(cycle(), 0);
  EXPECT_EQ(count(ZVXA164W), 1);
  struct shmid_ds ds;
  EXPECT_NE(::shmctl(old, IPC_STAT, &ds), 0) << "no snapshot holds the old segment";
  zvx_zvxtstmf_data_t f1 = named(flows(), "F1");
  EXPECT_EQ(f1.stmf_omsgi, 1) << "the new segment's counts";
  EXPECT_EQ(f1.int_time, 0);
  EXPECT_EQ(flows().size(), 1u) << "the old segment's other flow is gone";
  ASSERT_EQ(stats->sampleUserStatistics(alice), 0);
  EXPECT_EQ(brokerRow("alice").stbr_omsgi, 1);
  EXPECT_EQ(brokerRow("alice").int_time, 0) << "no pair across the two segments";
  at(50);
  writer->count(in, {{1, 1, 1}, {1, 1, 1}});
  ASSERT_EQ(cycle(), 0);
  EXPECT_EQ(count(ZVXA164W), 1) << "once";
  f1 = named(flows(), "F1");
  EXPECT_EQ(f1.stmf_cmsgi, 2);
  EXPECT_EQ(f1.int_time, 10);
}

TEST_F(Figures, AResetOfMoreRecordsThanTheProcessMayOpenFilesIsWhole) {
  // Every statistics record has a lock file; a reset takes them one at a time.
  std::vector<ZVX_Node*> many;
  for (int i = 0; i < 300; ++i) many.push_back(writer->node("EG3", "F3", ("N" + std::to_string(i)).c_str(), 1));
  writer->write();
  for (ZVX_Node* n : many) writer->count(n, {{1, 1, 1}});
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  int open = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) (void)e, ++open;
  struct rlimit low = saved;
  low.rlim_cur = static_cast<rlim_t>(open + 100);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  const int rc = stats->resetStatistics();
  setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(rc, 0);
  writer->broker->flush();
  ASSERT_EQ(writer->broker->readStatsArea(0), ZVX_RC_OK);
  writer->broker->initStatistics();
  ZVX_STIR sumIn(0), sumOut(0), sumOther(0);
  writer->broker->getStatistics(&sumIn, &sumOut, &sumOther);
  EXPECT_EQ(sumIn.getMessageCount(), 0) << "every record reset";
}

// A lock of the segment that another process keeps (the segment's, the
// statistics area's, one record's): the take actions answer that the segment
// is busy, naming the lock file, and work again once it is let go; a cycle
// that cannot make its snapshot tries again at the next one.
TEST_F(Figures, LocksHeldElsewhereMakeTheTakeActionsAnswerBusyAndTheCycleTryAgain) {
  const zvxtest::TimeScale shortened(0.01);
  firstCycle();
  const ZVX_String record = in->getStatsRecord()->getStringRecordId();
  struct Case {
    const char* what;
    std::string lockFile;
    bool segment;  // a new snapshot cannot be made either
  };
  const Case cases[] = {
      {"segment", std::string(writer->broker->getSegment()->getSegmentName()) + ".zvxmutx", true},
      {"statistics area", std::string(writer->broker->getStatsArea()->getAreaName()) + ".zvxmutx", false},
      {"record", ZVX_Name_Mutex_Factory::lockPath(record.getcValue()), false},
  };
  int t = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zvxtest::LockFileHolder other(c.lockFile);
    ASSERT_TRUE(other.holding);
    capture.clear();
    EXPECT_EQ(stats->resetStatistics(), ZVX_MFlow_Statistics::kSegmentBusy);
    ASSERT_GE(count(ZVXA171W), 1);
    EXPECT_EQ(capture.messages()[0].inserts.rfind(c.lockFile + "|", 0), 0u) << capture.messages()[0].inserts;
    if (c.segment) {
      char user[] = "busy-user";
      EXPECT_EQ(stats->createUserStatistics(user, 5), ZVX_MFlow_Statistics::kSegmentBusy);
      // The first cycle's snapshot is shown until a new one can be made.
      at(t += 10);
      EXPECT_EQ(cycle(), 0);
      at(t += 10);
      EXPECT_EQ(cycle(), 0);
      EXPECT_EQ(count(ZVXA122E), 0) << "busy is not unusable";
      EXPECT_EQ(stats->destroyUserStatistics(user), 0);
    }
    other.letGo();
    EXPECT_EQ(stats->resetStatistics(), 0);
    at(t += 10);
    ASSERT_EQ(cycle(), 0);
    EXPECT_EQ(brokerRow().stbr_omsgi, 0) << "the reset was whole once the lock was let go";
  }
}

TEST_F(Figures, AResetWhileTheHistoryPairSharesThePreviousSnapshotKeepsThePair) {
  // History interval not longer than the cycle: a history request takes the
  // previous and current snapshots themselves as its pair.
  collector->setStatsHistoryOn();
  firstCycle();
  secondCycle();
  at(35);
  collector->setStatsHistoryCycle(60);
  const int32_t before = brokerRow(nullptr, 1).stbr_omsgi;
  ASSERT_EQ(stats->resetStatistics(), 0);
  at(40);
  writer->count(in, {{1, 1, 1}});
  ASSERT_EQ(cycle(), 0);
  EXPECT_EQ(count(ZVXA125I), 1);
  EXPECT_EQ(brokerRow(nullptr, 1).stbr_omsgi, before) << "the history pair is not emptied under it";
  EXPECT_EQ(brokerRow().stbr_cmsgi, 1) << "the counts since the reset";
  for (int t : {50, 60, 70}) {
    at(t);
    writer->count(in, {{1, 1, 1}});
    ASSERT_EQ(cycle(), 0);
  }
  const zvx_zvxtstbr_data_t row = brokerRow();
  EXPECT_EQ(row.stbr_omsgi, 4);
  EXPECT_EQ(row.stbr_cmsgi, 1);
  EXPECT_EQ(row.int_time, 10);
}

TEST_F(Figures, ACountBelowItsPreviousWithoutAResetTimeIsNoHugeDelta) {
  firstCycle();
  secondCycle();
  // The plug-in zeroes one record in place without stamping the broker record.
  ASSERT_EQ(writer->broker->resetStatistics(in->getStatsRecord()), ZVX_RC_OK);
  at(40);
  writer->count(in, {{1, 1, 1}});
  ASSERT_EQ(cycle(), 0);
  EXPECT_EQ(count(ZVXA125I), 0);
  const zvx_zvxtstfn_data_t n = named(nodes(), "IN");
  EXPECT_EQ(n.stfn_omsg, 1);
  EXPECT_EQ(n.stfn_cmsg, 1) << "the figures since the reset, not 1 - 9 taken modulo 2^32";
  EXPECT_EQ(n.stfn_casiz, 1);
}

TEST_F(Figures, PerUserStatisticsKeepTheirOwnIntervalAndKey) {
  firstCycle();
  char alice[] = "alice";
  at(10);
  ASSERT_EQ(stats->createUserStatistics(alice, 0), 0);
  EXPECT_EQ(stats->createUserStatistics(alice, 0), ZVX_MFlow_Statistics::kUserExists);
  zvx_zvxtstbr_data_t row;
  EXPECT_EQ(brokerRow("alice").int_time, 0) << "one sample so far";
  EXPECT_EQ(collector->getBrokerStats(&row, 0, "bob"), 0) << "no fall-back to the shared pair";
  EXPECT_EQ(collector->getBrokerStats(&row, 0, "Alice"), 0) << "keys differ by letter case";
  EXPECT_TRUE(flows("bob").empty());
  at(25);
  writer->count(in, {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}});
  ASSERT_EQ(stats->sampleUserStatistics(alice), 0);
  row = brokerRow("alice");
  EXPECT_EQ(row.int_time, 15) << "the user's own interval";
  EXPECT_EQ(row.stbr_cmsgi, 3);
  EXPECT_EQ(brokerRow().int_time, 0) << "the shared pair is untouched";
  char bob[] = "bob";
  EXPECT_EQ(stats->sampleUserStatistics(bob), ZVX_MFlow_Statistics::kNoUser);
  EXPECT_EQ(stats->destroyUserStatistics(bob), ZVX_MFlow_Statistics::kNoUser);

  // A reset between two samples: the counts since the reset, interval 0.
  ASSERT_EQ(stats->resetStatistics(), 0);
  at(30);
  writer->count(in, {{1, 1, 1}});
  ASSERT_EQ(stats->sampleUserStatistics(alice), 0);
  row = brokerRow("alice");
  EXPECT_EQ(row.stbr_cmsgi, 1);
  EXPECT_EQ(row.int_time, 0);
  ASSERT_EQ(stats->destroyUserStatistics(alice), 0);
  EXPECT_EQ(collector->getBrokerStats(&row, 0, "alice"), 0);
}

TEST_F(Figures, IdleUserStatisticsExpireAndAClockThatStepsBackIsNoTime) {
  firstCycle();
  char carol[] = "carol", dave[] = "dave", erin[] = "erin";
  at(100);
  ASSERT_EQ(stats->createUserStatistics(carol, 1), 0);
  ASSERT_EQ(stats->createUserStatistics(erin, 0), 0);  // never expires
  at(160);
  ASSERT_EQ(cycle(), 0);
  EXPECT_NE(stats->findUserStatistics("carol"), nullptr) << "60 s is not more than a minute";
  at(161);
  ASSERT_EQ(cycle(), 0);
  EXPECT_EQ(stats->findUserStatistics("carol"), nullptr);
  EXPECT_NE(stats->findUserStatistics("erin"), nullptr);
  ASSERT_EQ(stats->createUserStatistics(dave, 1), 0);
  at(20);  // the clock steps back
  ASSERT_EQ(cycle(), 0);
  EXPECT_NE(stats->findUserStatistics("dave"), nullptr);
  // A table query counts as an access.
  at(200);
  zvx_zvxtstbr_data_t row;
  EXPECT_EQ(collector->getBrokerStats(&row, 0, "dave"), 1);
  at(250);
  ASSERT_EQ(cycle(), 0);
  EXPECT_NE(stats->findUserStatistics("dave"), nullptr);
}

TEST_F(Figures, TheHistoryPairHasABaselineOfItsOwn) {
  // Cycle 60 s, history interval 300 s: the baseline is separate.
  collector->setStatsHistoryOn();
  at(0);
  writer->count(in, {{1, 1, 1}});
  ASSERT_EQ(cycle(), 0);  // start: current = previous
  zvx_zvxtstbr_data_t row;
  EXPECT_EQ(collector->getBrokerStats(&row, 1, nullptr), 0) << "no history pair yet";
  at(60);
  writer->count(in, {{1, 1, 1}});
  ASSERT_EQ(cycle(), 0);
  at(120);
  writer->count(in, {{1, 1, 1}});
  ASSERT_EQ(cycle(), 0);  // the first baseline: the read of t 0
  EXPECT_EQ(stats->slotTime(ZVX_MFlow_Statistics::HISTORICAL), stats->slotTime(ZVX_MFlow_Statistics::PREVIOUS) - 60);
  at(130);
  collector->setStatsHistoryCycle(300);
  EXPECT_EQ(stats->getHistoryInterval(), 300);
  row = brokerRow(nullptr, 1);
  EXPECT_EQ(row.int_time, 120) << "from the baseline's read to the current one's";
  EXPECT_EQ(row.stbr_cmsgi, 2);
  // Another history request soon after keeps the pair.
  at(140);
  collector->setStatsHistoryCycle(300);
  EXPECT_EQ(brokerRow(nullptr, 1).int_time, 120);
  // A request with another interval is logged and used.
  collector->setStatsHistoryCycle(600);
  EXPECT_EQ(count(ZVXA118W), 1);
  EXPECT_EQ(stats->getHistoryInterval(), 600);
}

TEST_F(Figures, SamplesOnManyThreadsSeeWholePassesWhileCyclesAndUsersChangeTheSlots) {
  firstCycle();
  char user[] = "alice";
  ASSERT_EQ(stats->createUserStatistics(user, 0), 0);
  std::atomic<bool> stop{false};
  std::atomic<int> badPasses{0}, passes{0};
  std::vector<std::thread> samplers;
  for (int t = 0; t < 4; ++t)
    samplers.emplace_back([&, t] {
      while (!stop.load()) {
        ZVX_DataHold hold = collector->accessData();
        if (hold.result() != 0) continue;
        // One pass under the shared lock sees one pair: every node, one interval.
        auto rows = pass<zvx_zvxtstfn_data_t>([&](auto* r, auto* h) {
          return collector->getFlowNodeStats(r, h, 0, t % 2 ? "alice" : nullptr, nullptr, nullptr, nullptr);
        });
        hold.release();
        bool whole = rows.size() == 6;
        for (const auto& r : rows) whole = whole && r.int_time == rows[0].int_time;
        if (!whole) ++badPasses;
        ++passes;
        // Shared holds are granted while an exclusive request waits: pauses
        // between passes let the cycle in.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  // Stopped and joined however the test ends.
  struct Join {
    std::atomic<bool>& stop;
    std::vector<std::thread>& threads;
    ~Join() {
      stop.store(true);
      for (std::thread& t : threads)
        if (t.joinable()) t.join();
    }
  } join{stop, samplers};
  for (int i = 1; i <= 30; ++i) {
    at(10 + i);
    writer->count(in, {{1, 1, 1}});
    ASSERT_EQ(cycle(), 0);
    ASSERT_EQ(stats->sampleUserStatistics(user), 0);
    if (i % 10 == 0) {
      ASSERT_EQ(stats->resetStatistics(), 0);
    }
  }
  // Let every sampler finish some passes over the last state too.
  const int seen = passes.load();
  while (passes.load() < seen + 8) std::this_thread::yield();
  stop.store(true);
  for (std::thread& t : samplers) t.join();
  EXPECT_EQ(badPasses.load(), 0);
  EXPECT_GT(passes.load(), 8);
}

using EmptyArea = StatFixture;

TEST_F(EmptyArea, IsReportedOnceAfterTheGraceAndAwaitsAConfigurationEvent) {
  // Nothing written to the segment yet: its statistics area is empty.
  auto statusEvent = [](const char* type, int desc1) {
    zvx_zvxtbrev_data_t ev;
    std::memset(&ev, ' ', sizeof ev);
    std::memcpy(ev.brev_type, type, std::strlen(type));
    ev.brev_desc1 = desc1;
    return ev;
  };
  at(0);
  ASSERT_EQ(cycle(), 0);
  at(300);
  ASSERT_EQ(cycle(), 0);
  EXPECT_EQ(count(ZVXA123W), 0) << "within the grace";
  at(301);
  ASSERT_EQ(cycle(), 0);
  EXPECT_EQ(count(ZVXA123W), 0) << "the first one after the grace only ends it";
  ASSERT_EQ(cycle(), 0);
  EXPECT_EQ(count(ZVXA123W), 1);
  ASSERT_EQ(cycle(), 0);
  EXPECT_EQ(count(ZVXA123W), 1) << "once; then suspended";

  writer->node("EG1", "F1", "IN", 1);
  writer->write();
  // Neither a status event of a group nor a retained one lifts the suspension.
  zvx_zvxtbrev_data_t ev = statusEvent("Status", 1);
  stats->processEvent(&ev, nullptr, nullptr, 0);
  ev = statusEvent("Status", 2);
  stats->processEvent(&ev, nullptr, nullptr, 1);
  ASSERT_EQ(cycle(), 0);
  zvx_zvxtstbr_data_t row;
  EXPECT_EQ(collector->getBrokerStats(&row, 0, nullptr), 0);
  ev = statusEvent("Configuration", 0);
  stats->processEvent(&ev, nullptr, nullptr, 0);
  ASSERT_EQ(cycle(), 0);
  EXPECT_EQ(collector->getBrokerStats(&row, 0, nullptr), 1);
  EXPECT_EQ(row.stbr_egcnt, 1);
}

}  // namespace
