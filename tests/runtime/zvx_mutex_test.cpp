/*
 * Checks that a ZVX_Condition keeps at most one post until a wait takes it or reset drops it, and
 * that ZVX_Mutex excludes other threads. Timed waits yield 1 when a post ended them and 0 when the
 * time ran out.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "rt_support.h"
#include "zvx_mutex.h"

TEST(ZvxCondition, PostBeforeTimedWaitReturnsAtOnceThenTimesOut) {
  ZVX_Condition c;
  ASSERT_EQ(c.getStatus(), 0);
  c.post();
  EXPECT_EQ(c.waitWithTimeout(10, 0), 1);
  EXPECT_EQ(c.waitWithTimeout(1, 0), 0);
}

TEST(ZvxCondition, TwoPostsBeforeTwoWaitsCountAsOne) {
  ZVX_Condition c;
  c.post();
  c.post();
  EXPECT_EQ(c.waitWithTimeout(10, 0), 1);
  EXPECT_EQ(c.waitWithTimeout(1, 0), 0);
}

TEST(ZvxCondition, ResetDropsAPendingPost) {
  ZVX_Condition c;
  c.post();
  c.reset();
  EXPECT_EQ(c.waitWithTimeout(1, 0), 0);
  c.post();
  EXPECT_EQ(c.waitMillis(10000), 1);
  EXPECT_EQ(c.waitMillis(10), 0);
}

TEST(ZvxCondition, PostFromAnotherThreadEndsWaits) {
  ZVX_Condition c;
  std::thread poster([&] { c.post(); });
  EXPECT_EQ(c.waitWithTimeout(60, 0), 1);
  poster.join();

  std::thread poster2([&] { c.post(); });
  // This wait has no time limit, so it would hang if a post made before it were lost.
  c.wait();
  poster2.join();
  EXPECT_EQ(c.waitMillis(10), 0);
}

TEST(ZvxCondition, UnusableConditionNeverBlocks) {
  rt::failNthCondInitOnThisThread(1);
  ZVX_Condition c;
  // Switches the forced failure off again, so that it cannot hit a later condition on this thread.
  rt::failNthCondInitOnThisThread(0);
  EXPECT_EQ(c.getStatus(), 301);
  c.post();
  c.reset();
  c.wait();
  EXPECT_EQ(c.waitWithTimeout(3600, 0), 0);
  EXPECT_EQ(c.waitMillis(3600000), 0);
}

TEST(ZvxMutex, IsUsableAndExcludesOtherThreads) {
  ZVX_Mutex m;
  ASSERT_EQ(m.getStatus(), 0);
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        ZVX_MutexHold hold(m);
        // A plain long on purpose: without exclusion, increments could get lost and the sum miss
        // 160000.
        ++counter;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 8 * 20000);
}
