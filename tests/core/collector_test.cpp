/*
 * Tests the collector's thread loop: initialisation, repeated passes, early passes on notify, and
 * cleanup however the loop ends. ScriptedCollector records each pass under a mutex on the
 * collector thread, while the test thread polls snapshots through waitFor. The tests then join the
 * thread before they judge the messages.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "zvx_collector.h"
#include "zvx_logger.h"
#include "zvx_test_support.h"
#include "zvx_time.h"

using zvxtest::MessageCapture;

namespace {

// What the collector reported about itself during one pass: whether it was a full cycle, and the
// cycle number at that moment.
struct Pass {
  int full;
  int cycle;
};

// Its results are fixed by the constructor: initRc is what initialisation returns, and failAtPass
// is the pass, counted from 1, that fails. A failAtPass of 0 never matches, because the pass is
// recorded before the comparison.
class ScriptedCollector : public ZVX_Collector {
 public:
  ScriptedCollector(int interval, int initRc, int failAtPass)
      : ZVX_Collector(interval, 3), initRc(initRc), failAtPass(failAtPass) {}
  // The collector thread calls this class's overrides and uses its members, so it has to finish
  // before they are destroyed. Waiting only in the base destructor would be too late.
  ~ScriptedCollector() override { waitForThreadToFinish(); }
  const char* getNodeType() override { return "ZVXB"; }
  char* getCollectorName() override { return name; }
  char* getCollectorNameNative() override { return name; }
  int getCollectorStatus() override { return 0; }
  void takeAction(YlorvAutomationCapsule*, int, char*) override {}
  int initCollector() override { return initRc; }
  int runCycle() override {
    std::lock_guard<std::mutex> g(m);
    passes.push_back({isFullCycle(), getCycleNumber()});
    return static_cast<int>(passes.size()) == failAtPass ? 7 : 0;
  }
  int cleanupCollector() override {
    cleaned = 1;
    return 0;
  }
  // Returns a copy made under the lock, so the test can inspect it while the thread goes on adding
  // passes.
  std::vector<Pass> snapshot() {
    std::lock_guard<std::mutex> g(m);
    return passes;
  }
  char name[8] = "BRK1";
  int initRc, failAtPass;
  std::atomic<int> cleaned{0};
  std::mutex m;
  std::vector<Pass> passes;
};

// Polls every 5 ms for up to 10 seconds. The final call decides the result, so a condition that
// comes true during the last sleep still counts.
bool waitFor(const std::function<bool()>& cond) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!cond() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return cond();
}

class CollectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zvxtest::processTraceFile();
    pLogger = &logger;
  }
  void TearDown() override { pLogger = nullptr; }
  ZVX_Logger logger;
  MessageCapture capture;
};

TEST_F(CollectorTest, FirstPassIsFullThenANotifyRunsAnEarlyPass) {
  // With an interval of 3600 seconds the second pass cannot come from the timer within the wait;
  // only notify can cause it.
  ScriptedCollector c(3600, 0, 0);
  c.start();
  ASSERT_TRUE(waitFor([&] { return c.snapshot().size() == 1; }));
  c.notify();
  ASSERT_TRUE(waitFor([&] { return c.snapshot().size() == 2; }));
  c.termCollector();
  c.waitForThreadToFinish();
  auto p = c.snapshot();
  ASSERT_GE(p.size(), 2u);
  EXPECT_EQ(p[0].full, 1);
  EXPECT_EQ(p[0].cycle, 0);
  EXPECT_EQ(p[1].full, 0) << "early pass";
  EXPECT_EQ(p[1].cycle, 0) << "an early pass does not count";
  EXPECT_EQ(c.cleaned.load(), 1);
  auto idx = capture.indexes();
  EXPECT_EQ(idx.front(), ZVXA020I);
  EXPECT_EQ(idx.back(), ZVXA024I);
}

TEST_F(CollectorTest, IntervalDrivesFullCycles) {
  // The scale is shared, not part of the collector, so it is set before the thread starts and put
  // back after the join. The interval of 5 seconds then lasts 5 ms.
  ZVX_Time::setScale(0.001);  // 1 second becomes 1 ms
  ScriptedCollector c(5, 0, 0);
  c.start();
  ASSERT_TRUE(waitFor([&] { return c.snapshot().size() >= 3; }));
  c.termCollector();
  c.waitForThreadToFinish();
  ZVX_Time::setScale(1.0);
  auto p = c.snapshot();
  EXPECT_EQ(p[2].full, 1);
  // Nobody calls notify here, so each pass is a full cycle and the third one carries number 2,
  // counted from 0.
  EXPECT_EQ(p[2].cycle, 2);
}

TEST_F(CollectorTest, FailingPassEndsTheCollectorAndCleansUp) {
  ScriptedCollector c(3600, 0, 1);
  c.start();
  c.waitForThreadToFinish();
  EXPECT_EQ(c.snapshot().size(), 1u);
  EXPECT_EQ(c.cleaned.load(), 1);
  auto m = capture.messages();
  bool failed = false;
  for (auto& x : m)
    if (x.index == ZVXA022E) {
      failed = true;
      EXPECT_EQ(x.key, "zvxacoll.002");
      // The inserts are the collector name and the code, joined with a bar; the 7 returned by
      // runCycle is reported as 9007.
      EXPECT_EQ(x.inserts, "BRK1|9007");
    }
  EXPECT_TRUE(failed);
  EXPECT_EQ(capture.indexes().back(), ZVXA024I);
}

// A non-zero initCollector replaces the start message ZVXA020I by ZVXA021E and skips the passes,
// yet cleanup and the end message still follow.
TEST_F(CollectorTest, FailedInitialisationRunsNoPassButCleansUp) {
  ScriptedCollector c(3600, 3, 0);
  c.start();
  c.waitForThreadToFinish();
  EXPECT_TRUE(c.snapshot().empty());
  EXPECT_EQ(c.cleaned.load(), 1);
  EXPECT_TRUE(capture.has(ZVXA021E));
  EXPECT_FALSE(capture.has(ZVXA020I));
  EXPECT_EQ(capture.indexes().back(), ZVXA024I);
}

// If a request made before start were forgotten, the join would sit out the 3600-second interval.
// Whether the first pass still runs is left open, hence at most one.
TEST_F(CollectorTest, TerminateBeforeTheWaitIsNotLost) {
  ScriptedCollector c(3600, 0, 0);
  c.termCollector();
  c.start();
  c.waitForThreadToFinish();
  EXPECT_LE(c.snapshot().size(), 1u);
}

TEST(CollectorInterval, SetInterval) {
  ScriptedCollector c(60, 0, 0);
  EXPECT_EQ(c.setInterval(59), 0);
  EXPECT_EQ(c.setInterval(60), 1);
  EXPECT_EQ(c.setInterval(120), 1);
  // 120 was accepted, but on a collector that has not been started the interval in force still
  // reads 60.
  EXPECT_EQ(c.getCycleInterval(), 60);
}

}  // namespace
