#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "rt_support.h"
#include "zvx_msgids.h"
#include "zvx_thread.h"
#include "zvx_thread_manager.h"

#ifdef ZVX_CHILD_VARIANT
#define MANAGER_SUITE ChildZvxThreadManager
#else
#define MANAGER_SUITE ZvxThreadManager
#endif

using rt::Counter;
using rt::FnThread;
using rt::Gate;
using rt::LogCapture;

namespace {

// n threads whose bodies record their start and wait for their own gate.
struct GatedThreads {
  explicit GatedThreads(int n) : gates(n) {
    for (int i = 0; i < n; ++i)
      threads.push_back(std::make_unique<FnThread>([this, i](FnThread&) {
        started.add(i);
        gates[i].wait();
        ended.fetch_add(1);
      }));
  }
  ~GatedThreads() {
    for (Gate& g : gates) g.open();
  }
  // Declared before the threads, which are destroyed (joined) first.
  Counter started;
  std::atomic<int> ended{0};
  std::vector<Gate> gates;
  std::vector<std::unique_ptr<FnThread>> threads;
};

}  // namespace

TEST(MANAGER_SUITE, WaitForAllThreadsWithNothingAdmittedReturnsAtOnce) {
  ZVX_Thread_Manager mgr(3);
  EXPECT_EQ(mgr.getStatus(), 0);
  mgr.waitForAllThreads();
  mgr.waitForAllThreads();
}

TEST(MANAGER_SUITE, AddingAnAdmittedThreadAgainAddsNoSecondEntry) {
  ZVX_Thread_Manager mgr(3);
  rt::ScopedAgentLink link(&mgr);
  FnThread t;
  EXPECT_EQ(mgr.addThread(&t), 0);
  EXPECT_EQ(mgr.addThread(&t), 0);
  EXPECT_EQ(mgr.runningCount(), 1u);
  mgr.removeThread(&t);
  EXPECT_EQ(mgr.runningCount(), 0u);
  mgr.waitForAllThreads();
}

TEST(MANAGER_SUITE, UnusableManagerAdmitsEveryThreadAndNeverWaits) {
  LogCapture log;
  rt::failNthCondInitOnThisThread(1);
  ZVX_Thread_Manager mgr(1);
  rt::failNthCondInitOnThisThread(0);
  EXPECT_EQ(mgr.getStatus(), 301);
  auto recs = log.withKey("zvxathrm.001");
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].msgIndex, ZVXA015E);
  EXPECT_EQ(recs[0].inserts, "allThreadsFinished|ZVX_Condition|301|ZVX_Thread_Manager");

  rt::ScopedAgentLink link(&mgr);
  GatedThreads g(4);
  for (auto& t : g.threads) t->start();
  g.started.waitFor(4);
  EXPECT_TRUE(log.withKey("zvxathrd.004").empty());
  mgr.waitForAllThreads();  // returns although threads run
  EXPECT_EQ(g.ended.load(), 0);
}

TEST(MANAGER_SUITE, WaitForAllThreadsReturnsAfterTheLastThreadAndTheQueue) {
  ZVX_Thread_Manager mgr(2);
  rt::ScopedAgentLink link(&mgr);
  GatedThreads g(5);
  for (auto& t : g.threads) t->start();
  std::thread opener([&] {
    for (Gate& gate : g.gates) gate.open();
  });
  mgr.waitForAllThreads();
  EXPECT_EQ(g.ended.load(), 5);
  EXPECT_EQ(mgr.runningCount(), 0u);
  EXPECT_EQ(mgr.pendingCount(), 0u);
  opener.join();
}

#ifndef ZVX_CHILD_VARIANT

TEST(MANAGER_SUITE, LimitQueuesFurtherStartsAndStartsThemOldestFirst) {
  LogCapture log;
  ZVX_Thread_Manager mgr(3);
  rt::ScopedAgentLink link(&mgr);
  GatedThreads g(5);
  for (auto& t : g.threads) t->start();
  g.started.waitFor(3);
  EXPECT_EQ(mgr.runningCount(), 3u);
  EXPECT_EQ(mgr.pendingCount(), 2u);
  auto queued = log.withKey("zvxathrd.004");
  ASSERT_EQ(queued.size(), 2u);
  for (const auto& r : queued) EXPECT_EQ(r.msgIndex, ZVXA017I);
  EXPECT_EQ(g.threads[3]->getStatus(), 0);
  EXPECT_EQ(g.threads[4]->getStatus(), 0);

  g.gates[1].open();
  g.started.waitFor(4);
  EXPECT_EQ(g.started.order().back(), 3);
  EXPECT_EQ(mgr.pendingCount(), 1u);

  g.gates[0].open();
  g.started.waitFor(5);
  EXPECT_EQ(g.started.order().back(), 4);
  EXPECT_EQ(mgr.pendingCount(), 0u);

  for (Gate& gate : g.gates) gate.open();
  mgr.waitForAllThreads();
  EXPECT_EQ(g.ended.load(), 5);
}

#ifndef ZVX_CHILD_VARIANT
// The agent creates its manager before its parameters are read: the limit in
// force is the one read at each admission.
TEST(MANAGER_SUITE, LimitIsReadAtEachAdmission) {
  LogCapture log;
  std::atomic<int> limit{ZVX_Thread_Manager::kDefaultMaxThreads};
  ZVX_Thread_Manager mgr(std::function<int()>([&] { return limit.load(); }));
  rt::ScopedAgentLink link(&mgr);
  GatedThreads g(3);
  limit.store(1);
  for (auto& t : g.threads) t->start();
  g.started.waitFor(1);
  EXPECT_EQ(mgr.runningCount(), 1u);
  EXPECT_EQ(mgr.pendingCount(), 2u);
  EXPECT_EQ(log.withKey("zvxathrd.004").size(), 2u);
  limit.store(2);
  // The place that frees is taken with the one the higher limit adds.
  g.gates[0].open();
  g.started.waitFor(3);
  EXPECT_EQ(mgr.pendingCount(), 0u);
  for (Gate& gate : g.gates) gate.open();
  mgr.waitForAllThreads();
  EXPECT_EQ(g.ended.load(), 3);
}
#endif

TEST(MANAGER_SUITE, WithoutAgentThreadsAreNotLimited) {
  LogCapture log;
  ZVX_Thread_Manager mgr(1);
  ASSERT_EQ(pZVXAgentLink, nullptr);
  GatedThreads g(3);
  for (auto& t : g.threads) {
    t->setThreadManager(&mgr);
    t->start();
  }
  g.started.waitFor(3);
  EXPECT_EQ(mgr.runningCount(), 3u);
  EXPECT_TRUE(log.withKey("zvxathrd.004").empty());
  for (Gate& gate : g.gates) gate.open();
  mgr.waitForAllThreads();
}

TEST(MANAGER_SUITE, FailedCreationGivesItsPlaceToTheNextQueuedThread) {
  LogCapture log;
  ZVX_Thread_Manager mgr(1);
  rt::ScopedAgentLink link(&mgr);
  GatedThreads g(3);
  for (auto& t : g.threads) t->start();
  g.started.waitFor(1);
  ASSERT_EQ(mgr.pendingCount(), 2u);
  rt::failNextThreadCreations(1);  // the start of thread 1 from the queue
  g.gates[0].open();
  g.started.waitFor(2);
  EXPECT_EQ(g.started.order(), (std::vector<int>{0, 2}));
  EXPECT_EQ(g.threads[1]->getStatus(), 302);
  EXPECT_EQ(log.withKey("zvxathrd.003").size(), 1u);
  g.gates[2].open();
  mgr.waitForAllThreads();
  EXPECT_EQ(mgr.runningCount(), 0u);

  // The failed one can be started again.
  g.gates[1].open();
  g.threads[1]->start();
  mgr.waitForAllThreads();
  EXPECT_EQ(g.threads[1]->runs.load(), 1);
}

TEST(MANAGER_SUITE, FailedDirectCreationDoesNotCountAsRunning) {
  ZVX_Thread_Manager mgr(1);
  rt::ScopedAgentLink link(&mgr);
  FnThread t;
  rt::failNextThreadCreations(1);
  t.start();
  EXPECT_EQ(t.getStatus(), 302);
  EXPECT_EQ(mgr.runningCount(), 0u);
  mgr.waitForAllThreads();
}

TEST(MANAGER_SUITE, ADestroyedQueuedThreadLeavesTheQueue) {
  ZVX_Thread_Manager mgr(1);
  rt::ScopedAgentLink link(&mgr);
  GatedThreads g(1);
  std::atomic<int> queuedRan{0};
  g.threads[0]->start();
  g.started.waitFor(1);
  auto queued = std::make_unique<FnThread>([&](FnThread&) { queuedRan = 1; });
  queued->start();
  EXPECT_EQ(mgr.pendingCount(), 1u);
  queued.reset();
  EXPECT_EQ(mgr.pendingCount(), 0u);
  g.gates[0].open();
  mgr.waitForAllThreads();
  EXPECT_EQ(queuedRan.load(), 0);
}

TEST(MANAGER_SUITE, DestructorAsksRunningAndQueuedThreadsToEnd) {
  auto mgr = std::make_unique<ZVX_Thread_Manager>(2);
  rt::ScopedAgentLink link(mgr.get());
  std::atomic<int> ended{0};
  Counter started;
  std::vector<std::unique_ptr<FnThread>> threads;
  for (int i = 0; i < 4; ++i)
    threads.push_back(std::make_unique<FnThread>([&, i](FnThread& self) {
      started.add(i);
      while (!self.isEndRequested()) self.waitForNotify(60, 0);
      ended.fetch_add(1);
    }));
  for (auto& t : threads) t->start();
  started.waitFor(2);
  mgr.reset();
  EXPECT_EQ(ended.load(), 4);
  for (auto& t : threads) EXPECT_EQ(t->getStatus(), 0);
}

// A broker-like owner: its leader's body starts the other threads of its set
// and waits for the gate, as they do; each thread records its start as
// id * 100 + its number (the leader 0).
struct OwnedSet {
  OwnedSet(int id, int threads, Counter& started)
      : set(&leader, threads, "SET" + std::to_string(id)), leader([this, id, &started](FnThread&) {
          started.add(id * 100);
          for (auto& m : members) m->start();
          gate.wait();
        }) {
    leader.setThreadSet(&set);
    for (int k = 1; k < threads; ++k) {
      members.push_back(std::make_unique<FnThread>([this, id, k, &started](FnThread&) {
        started.add(id * 100 + k);
        gate.wait();
      }));
      members.back()->setThreadSet(&set);
    }
  }
  ~OwnedSet() {
    leader.leaveQueue();
    gate.open();
    // The leader's body starts the members: it ends before they go.
    leader.waitForThreadToFinish();
  }
  // Declared before the threads, which are joined first.
  Gate gate;
  ZVX_Thread_Set set;
  FnThread leader;
  std::vector<std::unique_ptr<FnThread>> members;
};

size_t startsOf(Counter& started, int id) {
  size_t n = 0;
  for (int v : started.order()) n += v / 100 == id;
  return n;
}

// Admitted one by one, four owners of four threads at a limit of 8 would
// deadlock, each holding part of its threads while waiting for the rest.
TEST(MANAGER_SUITE, ASetIsAdmittedWholeOrWaitsWholeInOrder) {
  LogCapture log;
  ZVX_Thread_Manager mgr(8);
  rt::ScopedAgentLink link(&mgr);
  Counter started;
  std::vector<std::unique_ptr<OwnedSet>> sets;
  for (int id = 1; id <= 4; ++id) sets.push_back(std::make_unique<OwnedSet>(id, 4, started));
  for (auto& s : sets) s->leader.start();
  started.waitFor(8);
  EXPECT_EQ(startsOf(started, 1), 4u);
  EXPECT_EQ(startsOf(started, 2), 4u);
  // The sets that do not fit hold no place and none of their threads runs.
  EXPECT_TRUE(sets[2]->set.isWaiting());
  EXPECT_TRUE(sets[3]->set.isWaiting());
  EXPECT_EQ(mgr.runningCount(), 8u);
  EXPECT_EQ(mgr.pendingCount(), 2u);
  ZVX_Thread_Manager::Usage u = mgr.usage();
  EXPECT_EQ(u.limit, 8);
  EXPECT_EQ(u.inUse, 8);
  EXPECT_EQ(u.needed, 16);
  EXPECT_EQ(log.withKey("zvxathrd.004").size(), 2u);
  EXPECT_TRUE(log.withKey("zvxathrm.004").empty());

  // The places of an ended set go to the first set waiting, not the second.
  sets[1]->gate.open();
  started.waitFor(12);
  EXPECT_EQ(startsOf(started, 3), 4u);
  EXPECT_EQ(startsOf(started, 4), 0u);
  EXPECT_FALSE(sets[2]->set.isWaiting());
  EXPECT_TRUE(sets[3]->set.isWaiting());
  auto admitted = log.withKey("zvxathrm.004");
  ASSERT_EQ(admitted.size(), 1u);
  EXPECT_EQ(admitted[0].msgIndex, ZVXA167I);
  EXPECT_EQ(admitted[0].inserts, "SET3|4");

  sets.clear();
  mgr.waitForAllThreads();
  EXPECT_EQ(mgr.runningCount(), 0u);
  EXPECT_EQ(mgr.usage().inUse, 0);
}

TEST(MANAGER_SUITE, NothingIsAdmittedAheadOfAWaitingSet) {
  ZVX_Thread_Manager mgr(6);
  rt::ScopedAgentLink link(&mgr);
  Counter started;
  OwnedSet first(1, 4, started), second(2, 4, started);
  first.leader.start();
  started.waitFor(4);
  second.leader.start();
  EXPECT_TRUE(second.set.isWaiting());
  // Two places are free, but the single thread comes after the set.
  GatedThreads single(1);
  single.threads[0]->start();
  EXPECT_EQ(mgr.pendingCount(), 2u);
  EXPECT_EQ(mgr.usage().inUse, 4);
  first.gate.open();
  started.waitFor(8);
  single.started.waitFor(1);
  EXPECT_EQ(mgr.usage().inUse, 5);
  single.gates[0].open();
  second.gate.open();
  mgr.waitForAllThreads();
}

// A waiting set that goes lets in what fits behind it; a set larger than the
// whole limit waits without holding anyone up; a higher limit read at the
// next admission lets a waiting set in.
TEST(MANAGER_SUITE, ARemovedSetOrAHigherLimitAdmitsTheNextThatFits) {
  LogCapture log;
  std::atomic<int> limit{8};
  ZVX_Thread_Manager mgr(std::function<int()>([&] { return limit.load(); }));
  rt::ScopedAgentLink link(&mgr);
  Counter started;
  OwnedSet running(1, 4, started);
  auto large = std::make_unique<OwnedSet>(2, 5, started);
  OwnedSet behind(3, 4, started), tooLarge(4, 13, started), last(5, 4, started);
  running.leader.start();
  started.waitFor(4);
  large->leader.start();
  tooLarge.leader.start();
  behind.leader.start();
  EXPECT_TRUE(large->set.isWaiting());
  EXPECT_TRUE(behind.set.isWaiting());
  EXPECT_TRUE(tooLarge.set.isWaiting());
  large.reset();
  started.waitFor(8);
  EXPECT_EQ(startsOf(started, 3), 4u);
  EXPECT_EQ(mgr.usage().inUse, 8);

  last.leader.start();
  EXPECT_TRUE(last.set.isWaiting());
  limit.store(12);
  // The next admission reads the limit: the waiting set goes first.
  GatedThreads single(1);
  single.threads[0]->start();
  started.waitFor(12);
  EXPECT_EQ(startsOf(started, 5), 4u);
  EXPECT_EQ(startsOf(started, 4), 0u);
  EXPECT_TRUE(tooLarge.set.isWaiting());
  EXPECT_EQ(mgr.pendingCount(), 2u);  // the set of 13 and the single thread
  for (OwnedSet* s : {&running, &behind, &last}) s->gate.open();
  single.started.waitFor(1);
  single.gates[0].open();
  limit.store(25);
  mgr.admitWaiting();
  started.waitFor(25);
  EXPECT_EQ(startsOf(started, 4), 13u);
  tooLarge.gate.open();
  mgr.waitForAllThreads();
}

#else  // the child's manager

TEST(MANAGER_SUITE, ChildManagerHasNoLimitAndNoQueue) {
  LogCapture log;
  ZVX_Thread_Manager mgr(1);
  rt::ScopedAgentLink link(&mgr);
  GatedThreads g(4);
  for (auto& t : g.threads) t->start();
  g.started.waitFor(4);
  EXPECT_EQ(mgr.runningCount(), 4u);
  EXPECT_EQ(mgr.pendingCount(), 0u);
  EXPECT_TRUE(log.withKey("zvxathrd.004").empty());
  for (Gate& gate : g.gates) gate.open();
  mgr.waitForAllThreads();
  EXPECT_EQ(g.ended.load(), 4);
}

TEST(MANAGER_SUITE, ChildAttachesItsManagerBeforeStarting) {
  ZVX_Thread_Manager mgr;
  FnThread t;
  EXPECT_EQ(t.getThreadManager(), nullptr);
  t.setThreadManager(&mgr);
  t.start();
  mgr.waitForAllThreads();
  EXPECT_EQ(t.runs.load(), 1);
}

#endif
