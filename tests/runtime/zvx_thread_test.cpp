/*
 * Drives a thread object through start, run, notification, reset, stop and destruction, and judges
 * it by its status, its run count and the records it logs. FnThread runs a lambda as its body,
 * while BareThread derives straight from ZVX_Thread to test the base destructor alone. The
 * statuses asserted are 0 for idle, 1 for running, 301 for unusable and 302 for a failed creation.
 * Gates and atomics order the test thread against the body, so a state is checked while it is
 * known to hold.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "rt_support.h"
#include "zvx_msgids.h"
#include "zvx_thread.h"
#include "zvx_thread_manager.h"

// The child variant's build of these tests gets names of its own.
#ifdef ZVX_CHILD_VARIANT
#define THREAD_SUITE ChildZvxThread
#define UNUSABLE_PREFIX ChildConditions
#else
#define THREAD_SUITE ZvxThread
// The parameterized suite keeps one name in both builds, so this instantiation prefix is what
// tells their results apart.
#define UNUSABLE_PREFIX Conditions
#endif

using rt::FnThread;
using rt::Gate;
using rt::LogCapture;

TEST(THREAD_SUITE, RunsBodyOnItsOwnThreadAndEndsIdle) {
  // Atomic because the body's thread writes it while the test's thread owns it.
  std::atomic<bool> otherThread{false};
  const std::thread::id self = std::this_thread::get_id();
  FnThread t([&](FnThread&) { otherThread = std::this_thread::get_id() != self; });
  EXPECT_EQ(t.getStatus(), 0);
  t.start();
  t.waitForThreadToFinish();
  EXPECT_EQ(t.runs.load(), 1);
  EXPECT_TRUE(otherThread.load());
  EXPECT_EQ(t.getStatus(), 0);
  EXPECT_EQ(t.getCreationResult(), 0);
}

TEST(THREAD_SUITE, StartWhileRunningLogsAndChangesNothing) {
  LogCapture log;
  Gate gate;
  // The gate keeps the body inside run, so status 1 stays true through both starts instead of
  // depending on timing.
  FnThread t([&](FnThread&) { gate.wait(); });
  t.start();
  ASSERT_EQ(t.getStatus(), 1);
  t.start();
  EXPECT_EQ(t.getStatus(), 1);
  auto recs = log.withKey("zvxathrd.005");
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].msgIndex, ZVXA018E);
  gate.open();
  t.waitForThreadToFinish();
  EXPECT_EQ(t.runs.load(), 1);
}

// Construction with one condition unusable, then a refused start.
struct UnusableCase {
  int failingInit;  // which pthread_cond_init of the construction fails
  // Selects the one log record that belongs to the failed condition.
  const char* key;
  const char* inserts;
};

// gtest finds this by its name and prints the key for a failing parameter instead of the struct's
// raw bytes.
void PrintTo(const UnusableCase& c, std::ostream* os) { *os << c.key; }

class ZvxThreadUnusable : public ::testing::TestWithParam<UnusableCase> {};

TEST_P(ZvxThreadUnusable, StateIs301AndStartIsRefused) {
  const UnusableCase& c = GetParam();
  LogCapture log;
  // Armed just before the construction and disarmed with 0 just after, so that no later
  // initialization is made to fail.
  rt::failNthCondInitOnThisThread(c.failingInit);
  auto t = std::make_unique<FnThread>();
  rt::failNthCondInitOnThisThread(0);
  EXPECT_EQ(t->getStatus(), 301);
  auto recs = log.withKey(c.key);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].msgIndex, ZVXA015E);
  EXPECT_EQ(recs[0].inserts, c.inserts);

  // An unchanged count shows that the refused start did not even try to create a thread.
  const int created = rt::threadCreations();
  t->start();
  EXPECT_EQ(rt::threadCreations(), created);
  auto refused = log.withKey("zvxathrd.006");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].msgIndex, ZVXA019E);
  EXPECT_EQ(refused[0].inserts, "301|ZVX_Thread|started");
  // Resetting the thread does not clear 301, since the condition is still missing; a 302 can be
  // left by starting again.
  t->reset();
  EXPECT_EQ(t->getStatus(), 301);
  // This is the reset of the unique_ptr, which destroys the object, not the thread's own reset
  // called above.
  t.reset();  // the destructor does not wait
  SUCCEED();
}

// The first initialization belongs to threadFinished and the second to threadNotify, as the
// expected inserts show; swapping their order in the constructor breaks both cases.
INSTANTIATE_TEST_SUITE_P(
    UNUSABLE_PREFIX, ZvxThreadUnusable,
    ::testing::Values(UnusableCase{1, "zvxathrd.001", "threadFinished|ZVX_Condition|301|ZVX_Thread"},
                      UnusableCase{2, "zvxathrd.002", "threadNotify|ZVX_Condition|301|ZVX_Thread"}));

TEST(THREAD_SUITE, FailedCreationGives302AndCanStartAgain) {
  LogCapture log;
  FnThread t;
  rt::failNextThreadCreations(1);
  t.start();
  EXPECT_EQ(t.getStatus(), 302);
  EXPECT_NE(t.getCreationResult(), 0);
  auto recs = log.withKey("zvxathrd.003");
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].msgIndex, ZVXA016E);
  // Compares three characters only, because the text after the separator depends on who started
  // the thread.
  EXPECT_EQ(recs[0].inserts.substr(0, 3), "11|");  // EAGAIN, then the starter
  t.waitForThreadToFinish();                      // nothing to wait for

  // The single injected failure is used up, so this creation goes through.
  t.start();
  t.waitForThreadToFinish();
  EXPECT_EQ(t.runs.load(), 1);
  EXPECT_EQ(t.getStatus(), 0);
}

TEST(THREAD_SUITE, NotifyBeforeWaitIsKeptAndCountsOnce) {
  FnThread t;
  t.notify();
  EXPECT_EQ(t.waitForNotify(60, 0), 1);
  // The wait above consumed the notification, so this one runs out and answers 0.
  EXPECT_EQ(t.waitForNotify(1, 0), 0);

  t.notify();
  // A second notify before any wait adds nothing: one wait answers 1 and the next 0, so this is a
  // flag and not a counter.
  t.notify();
  EXPECT_EQ(t.waitForNotify(60, 0), 1);
  EXPECT_EQ(t.waitForNotifyMillis(20), 0);
}

TEST(THREAD_SUITE, NotifyWakesTheBody) {
  std::atomic<int> woken{0};
  Gate waiting;
  FnThread t([&](FnThread& self) {
    // Opened before the wait begins, so notify may come first; the test still holds because an
    // early notification is kept.
    waiting.open();
    woken = self.waitForNotify(60, 0);
  });
  t.start();
  waiting.wait();
  t.notify();
  t.waitForThreadToFinish();
  EXPECT_EQ(woken.load(), 1);
}

namespace {
// No waiting of its own: the base destructor must keep the object alive.
class BareThread : public ZVX_Thread {
 public:
  BareThread(std::atomic<bool>* s, std::atomic<bool>* g, std::atomic<bool>* d) : started(s), go(g), done(d) {}
  void run() override {
    // Once destruction may begin, the body touches nothing of the object.
    std::atomic<bool>* g = go;
    // Both pointers are copied before started is set, because the test may begin destroying the
    // object as soon as it sees that flag.
    std::atomic<bool>* d = done;
    started->store(true);
    while (!g->load()) std::this_thread::yield();
    // Stretches the body past the start of destruction, so a destructor that did not wait would
    // return with done still false.
    for (int i = 0; i < 1000; ++i) std::this_thread::yield();
    d->store(true);
  }
  std::atomic<bool>* started;
  std::atomic<bool>* go;
  std::atomic<bool>* done;
};
}  // namespace

TEST(THREAD_SUITE, DestroyingARunningThreadWaitsForRun) {
  std::atomic<bool> started{false}, go{false}, done{false};
  auto t = std::make_unique<BareThread>(&started, &go, &done);
  t->start();
  while (!started.load()) std::this_thread::yield();
  go = true;
  t.reset();
  EXPECT_TRUE(done.load());
}

TEST(THREAD_SUITE, ResetMakesAFinishedThreadStartableAgain) {
  FnThread t;
  for (int round = 1; round <= 3; ++round) {
    // Round 1 resets a thread that was never started, and runs keeps growing across resets.
    t.reset();
    t.start();
    t.waitForThreadToFinish();
    EXPECT_EQ(t.runs.load(), round);
  }
  // A notification left from a run is dropped by reset.
  t.notify();
  t.reset();
  EXPECT_EQ(t.waitForNotifyMillis(20), 0);
}

TEST(THREAD_SUITE, ResetIsIgnoredWhileRunning) {
  Gate gate;
  FnThread t([&](FnThread&) { gate.wait(); });
  t.start();
  t.reset();
  EXPECT_EQ(t.getStatus(), 1);
  gate.open();
  t.waitForThreadToFinish();
  EXPECT_EQ(t.getStatus(), 0);
}

TEST(THREAD_SUITE, StopAsksTheBodyToEndAndWaits) {
  std::atomic<bool> ended{false};
  FnThread t([&](FnThread& self) {
    while (!self.isEndRequested()) self.waitForNotify(60, 0);
    ended = true;
  });
  t.start();
  // Returns only after the body has ended, which is why ended can be checked on the next line.
  t.stop();
  EXPECT_TRUE(ended.load());
  EXPECT_EQ(t.getStatus(), 0);
  t.stop();  // not running: nothing
}

TEST(THREAD_SUITE, WithoutAgentAThreadHasNoManagerAndStartsDirectly) {
  ASSERT_EQ(pZVXAgentLink, nullptr);
  FnThread t;
  EXPECT_EQ(t.getThreadManager(), nullptr);
  t.start();
  t.waitForThreadToFinish();
  EXPECT_EQ(t.runs.load(), 1);
}

TEST(THREAD_SUITE, TakesTheAgentsManagerAtConstruction) {
  // Declared first and so destroyed last, after the link and the thread that point to it.
  ZVX_Thread_Manager mgr(5);
  rt::ScopedAgentLink link(&mgr);
  FnThread t;
  EXPECT_EQ(t.getThreadManager(), &mgr);
  t.start();
  t.waitForThreadToFinish();
  mgr.waitForAllThreads();
  EXPECT_EQ(mgr.runningCount(), 0u);
}
