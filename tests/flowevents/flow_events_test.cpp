// The message-flow events sub-collector against a segment in the test's host
// root: events in stamp order whatever the wrap points, every column of a row
// written afresh, the empty-segment grace and suspension and what lifts it,
// the clean-up that wakes the thread, and the thread manager's limit.
#include <gtest/gtest.h>

#include "flow_events_support.h"

namespace {

using namespace flevtest;

// Calls processEventSample directly, with no thread or segment, so the order of reading is exactly
// the order of append.
TEST_F(FlowEventsTest, EventsGoOutInStampOrderWhateverTheWrapPoints) {
  const ZVX_String g("default"), f("Orders"), n("IN"), m("Flow event at node IN");
  const ZVX_EVTR tmpl(&g, &f, &n, ZVX_NODE_INPUT, &m);
  // A wrap shows as a stamp lower than the one before it. Stamps 50, 60, 10, 20 are read as
  // threads 1 to 4 and must leave as 10, 20, 50, 60, that is threads 3, 4, 1, 2. With two wraps,
  // 50, 10, 60, 20, 70 leave as 10, 20, 50, 60, 70: threads 2, 4, 1, 3, 5.
  struct Case {
    const char* name;
    std::vector<uint32_t> seconds;
    std::vector<int> expected;  // thread ids (1 = first read) in signal order
  } cases[] = {
      {"one wrap", {50, 60, 10, 20}, {3, 4, 1, 2}},
      {"equal stamps keep the order read", {10, 20, 20, 30}, {1, 2, 3, 4}},
      {"two wraps", {50, 10, 60, 20, 70}, {2, 4, 1, 3, 5}},
      {"a single event", {42}, {1}},
      {"nothing read", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The old sub-collector must go before the collector it points to is replaced. The new
    // collector starts with an empty ring, so no rows carry over from the previous case.
    events.reset();
    collector = std::make_unique<ZVX_Broker_Collector>("FLEVBRK", "FLEVBRK", 1, nullptr, 15, 60, 10, 10);
    ZVX_MFlow_Events& e = make();
    ZVX_Ordered_Record_Set set;
    int thread = 0;
    for (uint32_t s : c.seconds) {
      ZVX_EVDR d = dataRecord(s, 0, ++thread);
      set.append(new ZVX_EVIR(&tmpl, &d));
    }
    zvx_zvxtflev_data_t row;
    std::memset(&row, 'x', sizeof row);
    e.processEventSample(set, &row);
    // The set holds bare pointers from new; they are freed here, once the sample has been
    // processed.
    set.clearAndDestroy();
    EXPECT_EQ(threads(), c.expected);
  }
}

TEST_F(FlowEventsTest, EveryColumnIsWrittenAfreshForEachEvent) {
  PushCapture pushes;
  ZVX_MFlow_Events& e = make();
  // Longer than the 256-byte column, so the first row fills it to the end and leftovers would show
  // behind the short label of the second.
  const std::string longLabel(300, 'N');
  const ZVX_String g("default"), f("Orders"), longNode(longLabel.c_str()), shortNode("IN"), m("msg");
  const ZVX_EVTR first(&g, &f, &longNode, ZVX_NODE_OTHER, &m);
  const ZVX_EVTR second(&g, &f, &shortNode, ZVX_NODE_INPUT, &m);
  unsigned char id[24];
  // Bytes 0 to 23 print as 48 hexadecimal digits, from 00 and 01 up to 16 and 17, so a swapped or
  // skipped byte shows.
  for (int i = 0; i < 24; ++i) id[i] = static_cast<unsigned char>(i);
  ZVX_EVDR d1 = dataRecord(1, 0, 11, id, "putter");
  // No message id gives 24 zero bytes, hence 48 zero digits. The empty application name leaves a
  // field that begins with NUL.
  ZVX_EVDR d2 = dataRecord(2, 0, 12, nullptr, "");
  ZVX_Ordered_Record_Set set;
  set.append(new ZVX_EVIR(&first, &d1));
  set.append(new ZVX_EVIR(&second, &d2));
  zvx_zvxtflev_data_t row;
  // The caller's row is reused for every event of the sample. Filling it with x makes a byte that
  // is never written visible in the comparisons below.
  std::memset(&row, 'x', sizeof row);
  e.processEventSample(set, &row);
  set.clearAndDestroy();

  std::vector<zvx_zvxtflev_data_t> rows = ring();
  ASSERT_EQ(rows.size(), 2u);
  ASSERT_EQ(pushes.rows().size(), 2u) << "every row is pushed, then kept";
  // Compares the whole structure bytewise, so the pushed and the retained row must agree in every
  // column, not just in those checked below.
  EXPECT_EQ(std::memcmp(&pushes.rows()[1], &rows[1], sizeof rows[1]), 0);
  const zvx_zvxtflev_data_t& a = rows[0];
  EXPECT_EQ(text(a.broker, 256), "FLEVBRK");
  EXPECT_EQ(text(a.ubroker, 256), "FLEVBRK");
  EXPECT_EQ(std::string(a.message_id, 48), "000102030405060708090A0B0C0D0E0F1011121314151617");
  EXPECT_EQ(std::string(a.correl_id, 48), std::string(48, '0'));
  EXPECT_EQ(std::string(a.unode_labl, 256), longLabel.substr(0, 256));
  EXPECT_EQ(text(a.put_appl, 28), "putter");
  EXPECT_EQ(a.put_atype, 7);
  EXPECT_EQ(a.node_type, 3);
  EXPECT_EQ(std::string(a.put_dttm, 16).size(), 16u);
  EXPECT_NE(std::string(a.put_dttm, 16), std::string(16, '0'));
  EXPECT_NE(std::string(a.flev_dttm, 16), std::string(16, '0'));
  // The second, shorter event keeps nothing of the first.
  const zvx_zvxtflev_data_t& b = rows[1];
  EXPECT_EQ(std::string(b.unode_labl, 256), "IN" + std::string(254, ' '));
  EXPECT_EQ(std::string(b.node_label, 256), "IN" + std::string(254, ' '));
  EXPECT_EQ(std::string(b.put_appl, 28), std::string(28, ' ')) << "a name beginning with NUL is blank";
  EXPECT_EQ(std::string(b.message_id, 48), std::string(48, '0'));
  EXPECT_EQ(b.node_type, 1);
  EXPECT_EQ(b.thread, 12);
  EXPECT_EQ(text(b.uflev_msg, 256), "msg");
  EXPECT_EQ(text(b.uexec_grop, 256), "default");
  EXPECT_EQ(text(b.msg_flow, 256), "Orders");
}

// A character that would pass the column's end in UTF-8 is left out whole; the
// local column holds its byte.
TEST_F(FlowEventsTest, ALabelCutAtTheColumnEndKeepsWholeCharacters) {
  PushCapture pushes;
  ZVX_MFlow_Events& e = make();
  // The character after the 255 letters is one byte in the local code page but two, C3 A9, in
  // UTF-8. It would take bytes 256 and 257 of a 256-byte column, so the UTF-8 column ends in a
  // blank. The Z behind it must not move up into that place.
  const std::string label = std::string(255, 'N') + "\xE9Z";
  const ZVX_String g("default"), f("Orders"), node(label.c_str()), m("msg");
  const ZVX_EVTR t(&g, &f, &node, ZVX_NODE_OTHER, &m);
  ZVX_EVDR d = dataRecord(1, 0, 11);
  ZVX_Ordered_Record_Set set;
  set.append(new ZVX_EVIR(&t, &d));
  zvx_zvxtflev_data_t row;
  e.processEventSample(set, &row);
  set.clearAndDestroy();
  std::vector<zvx_zvxtflev_data_t> rows = ring();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(std::string(rows[0].unode_labl, 256), std::string(255, 'N') + " ");
  EXPECT_EQ(std::string(rows[0].node_label, 256), std::string(255, 'N') + "\xE9");
}

// Labels up to, at and past the column's width, plain or not: both columns
// blank-filled behind the label's start, cut at the width.
TEST_F(FlowEventsTest, LabelsOfEveryLengthFillBothColumns) {
  // The cases sit on both sides of the width: 255, 256 and 257 bytes, and a non-ASCII character
  // lying wholly past the cut, which must change nothing. In the last case the label is 25 bytes
  // in the local column and 26 in the UTF-8 one, so the two need different amounts of padding.
  struct Case {
    std::string label;
    std::string utf8;   // the UTF-8 column, trailing blanks left out
    std::string local;  // the local one
  } cases[] = {
      {"", "", ""},
      {"N", "N", "N"},
      {std::string(255, 'N'), std::string(255, 'N'), std::string(255, 'N')},
      {std::string(256, 'N'), std::string(256, 'N'), std::string(256, 'N')},
      {std::string(257, 'N'), std::string(256, 'N'), std::string(256, 'N')},
      {std::string(280, 'N') + "\xE9", std::string(256, 'N'), std::string(256, 'N')},
      {std::string(256, 'N') + "\xE9", std::string(256, 'N'), std::string(256, 'N')},
      {"caf\xE9 " + std::string(20, 'N'), "caf\xC3\xA9 " + std::string(20, 'N'), "caf\xE9 " + std::string(20, 'N')},
  };
  PushCapture pushes;
  ZVX_MFlow_Events& e = make();
  const ZVX_String g("default"), f("Orders"), m("msg");
  int thread = 0;
  for (const Case& c : cases) {
    const ZVX_String node(c.label.c_str());
    const ZVX_EVTR t(&g, &f, &node, ZVX_NODE_OTHER, &m);
    ZVX_EVDR d = dataRecord(1, 0, ++thread);
    ZVX_Ordered_Record_Set set;
    set.append(new ZVX_EVIR(&t, &d));
    zvx_zvxtflev_data_t row;
    std::memset(&row, 'x', sizeof row);
    e.processEventSample(set, &row);
    set.clearAndDestroy();
    std::vector<zvx_zvxtflev_data_t> rows = ring();
    // The ring is not emptied between cases, so after case n it holds n rows. The eight cases stay
    // within the ten rows the fixture's collector retains; more than ten would break this count.
    ASSERT_EQ(rows.size(), static_cast<size_t>(thread));
    const zvx_zvxtflev_data_t& r = rows.back();
    EXPECT_EQ(std::string(r.unode_labl, 256), c.utf8 + std::string(256 - c.utf8.size(), ' ')) << c.label.size();
    EXPECT_EQ(std::string(r.node_label, 256), c.local + std::string(256 - c.local.size(), ' ')) << c.label.size();
    // A neighbouring column, to show that an overlong label does not spill out of its own.
    EXPECT_EQ(text(r.uexec_grop, 256), "default");
  }
}

TEST_F(FlowEventsTest, AnEmptySegmentIsSilentForTheGraceThenSuspendedUntilAnEventLiftsIt) {
  const std::string uuid = shmtest::uuidFor("flev-empty");
  ASSERT_TRUE(claimBroker("flev-empty"));
  ZVX_MFlow_Events& e = make();
  // Taken before the thread starts, so the measured time can't come out shorter than the grace
  // period itself.
  const int64_t started = ZVX_Time::monoMillis();
  ASSERT_EQ(e.initialize(), 0);
  ASSERT_TRUE(eventually([&] { return capture.count(ZVXA123W) == 1; }, 20000)) << "message 123";
  // Not before the grace period had passed.
  EXPECT_GE(ZVX_Time::monoMillis() - started, ZVX_Time::scaledMillis(ZVX_Timing::kFlowEventEmptyGrace));
  // Suspended and in grace exclude each other here: the grace has run out, and no attach is tried
  // until an event lifts the suspension.
  EXPECT_EQ(e.isAttachSuspended(), 1);
  EXPECT_EQ(e.isInEmptyGrace(), 0);
  EXPECT_FALSE(shmtest::exists(shmtest::keyFileOf(uuid))) << "the empty segment is given up";
  for (const auto& msg : capture.messages()) {
    if (msg.index == ZVXA123W) {
      EXPECT_EQ(msg.key, "zvxaflev.003");
    }
  }

  zvx_zvxtbrev_data_t row;
  std::memset(&row, ' ', sizeof row);
  std::memcpy(row.brev_type, "Status", 6);
  row.brev_desc1 = 2;
  // What lifts the suspension depends on type, desc1 and the retained flag together. A status
  // counts with desc1 of 2 and only if it is not retained, while a configuration event lifts it
  // even when retained and with desc1 of 1. The three cases that lift nothing come first, while
  // the suspension from above still holds.
  struct Lift {
    const char* name;
    const char* type;
    int desc1;
    int retained;
    bool lifts;
  } lifts[] = {
      {"retained broker status", "Status", 2, 1, false},
      {"status of an execution group", "Status", 1, 0, false},
      {"a topic event", "Topic", 2, 0, false},
      {"broker status", "Status", 2, 0, true},
      {"retained configuration", "Configuration", 1, 1, true},
  };
  // Starts at 1 for the message already logged. Each lift begins a new grace over a segment that
  // is still empty and so adds one message, which makes 3 at the end.
  int logged = 1;
  for (const Lift& l : lifts) {
    SCOPED_TRACE(l.name);
    // Blanked for each case because the names differ in length: Topic written over Status would
    // read Topics.
    std::memset(row.brev_type, ' ', sizeof row.brev_type);
    std::memcpy(row.brev_type, l.type, std::strlen(l.type));
    row.brev_desc1 = l.desc1;
    e.processEvent(&row, nullptr, nullptr, l.retained);
    // Checked straight after the call: the suspension is lifted in processEvent itself, not in a
    // later pass of the thread.
    EXPECT_EQ(e.isAttachSuspended(), l.lifts ? 0 : 1);
    if (!l.lifts) continue;
    EXPECT_EQ(e.isInEmptyGrace(), 1);
    ++logged;
    ASSERT_TRUE(eventually([&] { return capture.count(ZVXA123W) == logged; }, 20000));
  }
  EXPECT_EQ(e.cleanup(), 0);
}

TEST_F(FlowEventsTest, WithoutTheBrokersUuidNothingIsAttached) {
  // claimBroker is not called, so the collector never gets a UUID.
  ZVX_MFlow_Events& e = make();
  ASSERT_EQ(e.initialize(), 0);
  // About thirteen intervals of 15 ms, so the thread has had several passes in which it could have
  // tried to attach.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(e.isAttached(), 0);
  EXPECT_FALSE(capture.has(ZVXA123W));
  EXPECT_FALSE(capture.has(ZVXA122E));
}

TEST_F(FlowEventsTest, CleanupWakesTheThreadWithinItsInterval) {
  // At the fixture's scale an hour would last 3.6 seconds, and the thread could end by itself
  // within the 30 seconds allowed below.
  ZVX_Time::setScale(1.0);
  // An interval of an hour: only the wake-up can end the thread in time.
  events.reset();
  collector = std::make_unique<ZVX_Broker_Collector>("FLEVBRK", "FLEVBRK", 1, nullptr, 3600, 60, 10, 10);
  ZVX_MFlow_Events& e = make();
  ASSERT_EQ(e.initialize(), 0);
  // Without this wait the last check could hold simply because the thread had not started yet.
  ASSERT_TRUE(eventually([&] { return e.getThread().getStatus() == ZVX_Thread::RUNNING; }, 10000));
  EXPECT_EQ(e.cleanup(), 0);
  EXPECT_TRUE(eventually([&] { return e.getThread().getStatus() != ZVX_Thread::RUNNING; }, 30000));
}

// The agent's link with a thread manager of its default limit.
class ManagedAgent : public zvxtest::FakeAgent {
 public:
  ZVX_Thread_Manager* getThreadManager() override { return &manager; }
  ZVX_Thread_Manager manager;
};

// Holds a place in the thread manager until released.
class Blocker : public ZVX_Thread {
 public:
  // Stops and joins the thread while released still exists, since run() reads it. The release must
  // come first, or the wait would not end.
  ~Blocker() override {
    release();
    waitForThreadToFinish();
  }
  // The wait is bounded, so a notify that falls between the check and the wait costs at most a
  // second instead of hanging the thread.
  void run() override {
    while (!released.load()) waitForNotifyMillis(1000);
  }
  void release() {
    // Set before the notify, so that the woken thread finds it true and leaves the loop.
    released.store(true);
    notify();
  }
  std::atomic<bool> released{false};
};

TEST(FlowEventsThreads, QueuedAtTheLimitLoggedAndEveryOneEventuallyRuns) {
  zvxtest::processTraceFile();
  ZVX_Logger logger;
  pLogger = &logger;
  zvxtest::MessageCapture capture;
  ManagedAgent link;
  constexpr int kBrokers = 5;
  constexpr int kQueued = 3;
  const int limit = ZVX_Thread_Manager::kDefaultMaxThreads;
  std::vector<std::unique_ptr<Blocker>> blockers;
  // Leaves kBrokers - kQueued = 2 places free: of the five flow-events threads two can start and
  // three must queue.
  for (int i = 0; i < limit - (kBrokers - kQueued); ++i) {
    blockers.push_back(std::make_unique<Blocker>());
    blockers.back()->start();
  }
  // The blockers have to hold their places before any broker's thread is started, or fewer than
  // three would queue.
  ASSERT_TRUE(eventually([&] { return link.manager.runningCount() == blockers.size(); }, 10000));
  std::vector<std::unique_ptr<ZVX_Broker_Collector>> collectors;
  std::vector<std::unique_ptr<ZVX_MFlow_Events>> events;
  for (int i = 0; i < kBrokers; ++i) {
    std::string name = "BRK" + std::to_string(i);
    collectors.push_back(std::make_unique<ZVX_Broker_Collector>(name.c_str(), name.c_str(), 1, nullptr, 15, 60, 1, 1));
    events.push_back(std::make_unique<ZVX_MFlow_Events>(collectors.back().get()));
    ASSERT_EQ(events.back()->initialize(), 0);
  }
  EXPECT_EQ(link.manager.pendingCount(), static_cast<size_t>(kQueued));
  EXPECT_EQ(capture.count(ZVXA017I), kQueued) << "each queued start is logged";
  // Each destructor releases and joins its thread, which frees the places the queued threads are
  // waiting for.
  blockers.clear();
  for (int i = 0; i < kBrokers; ++i)
    EXPECT_TRUE(eventually(
        [&] { return events[static_cast<size_t>(i)]->getThread().getStatus() == ZVX_Thread::RUNNING; }, 20000))
        << "flow-events thread " << i;
  // All threads are told to end before the first object is destroyed. The events then go before
  // the collectors they point to, and the logger is detached only after the manager has seen every
  // thread finish.
  for (auto& e : events) e->cleanup();
  events.clear();
  collectors.clear();
  link.manager.waitForAllThreads();
  pLogger = nullptr;
}

TEST(FlowEventsThreads, AQueuedThreadIsForgottenWhenItsObjectGoes) {
  zvxtest::processTraceFile();
  ZVX_Logger logger;
  pLogger = &logger;
  ManagedAgent link;
  std::vector<std::unique_ptr<Blocker>> blockers;
  // Takes every place up to the limit, so the one start below can only be queued.
  for (int i = 0; i < ZVX_Thread_Manager::kDefaultMaxThreads; ++i) {
    blockers.push_back(std::make_unique<Blocker>());
    blockers.back()->start();
  }
  ZVX_Broker_Collector collector("BRKQ", "BRKQ", 1, nullptr, 15, 60, 1, 1);
  {
    // Lives in a scope of its own, so that it is destroyed while its start is still queued.
    ZVX_MFlow_Events events(&collector);
    ASSERT_EQ(events.initialize(), 0);
    EXPECT_EQ(link.manager.pendingCount(), 1u);
    events.cleanup();
  }
  // The blockers still hold every place, so the entry can't have left the queue by being started:
  // it was withdrawn. Otherwise the manager would start a thread whose object is gone as soon as
  // the blockers are cleared.
  EXPECT_EQ(link.manager.pendingCount(), 0u);
  blockers.clear();
  link.manager.waitForAllThreads();
  pLogger = nullptr;
}

}  // namespace
