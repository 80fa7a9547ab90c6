/*
 * Checks a counter that threads wait on: each waiter hands waitPast the value it last saw and
 * learns whether the counter moved beyond it before the timeout.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "zvx_generation.h"

namespace {

TEST(Generation, OneAdvanceServesEveryWaiter) {
  ZVX_Generation g;
  const uint64_t seen = g.current();
  std::atomic<int> served{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.emplace_back([&] {
      if (g.waitPast(seen, 20000)) ++served;
    });
  // Lets the threads start waiting; a late one still succeeds, since seen was read before the
  // advance.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  g.advance();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(served.load(), 3);
}

TEST(Generation, AnAdvanceBeforeTheWaitIsNotLostAndTimeoutsEnd) {
  ZVX_Generation g;
  uint64_t seen = g.current();
  g.advance();
  EXPECT_TRUE(g.waitPast(seen, 0));
  EXPECT_FALSE(g.waitPast(g.current(), 10));
}

}  // namespace
