/*
 * Runs scripted sequences of lock requests against ZVX_Lock and checks results, holder counts and
 * waiter counts after chosen steps. The test thread reads a script and passes each request to a
 * named Actor, because the lock tells its owners apart by thread. A request meant to block is
 * started without waiting for its result and collected by a later Await step. Each script has to
 * release whatever it takes, since the lock must be free at its end.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rt_support.h"
#include "zvx_exception.h"
#include "zvx_lock.h"
#include "zvx_new.h"

namespace {

using Kind = ZVX_Lock::_LockRequestType;
using Wait = ZVX_Lock::_WaitRequestType;
constexpr Kind S = ZVX_Lock::SHARED;
constexpr Kind X = ZVX_Lock::EXCLUSIVE;
constexpr Kind ALL = ZVX_Lock::ALL;
constexpr Wait W = ZVX_Lock::WAIT;
constexpr Wait NW = ZVX_Lock::NOWAIT;

// A thread that runs one command at a time on request.
class Actor {
 public:
  // worker is declared as the last member, so the mutex, condition and flags that loop uses exist
  // before the thread starts.
  Actor() : worker([this] { loop(); }) {}
  ~Actor() {
    // The stop request goes through the same single slot as a job, so a pending asynchronous job
    // must be collected with await before the actor is destroyed.
    post([] { return 0; }, true);
    worker.join();
  }
  // Runs f on the actor and returns its result.
  int run(std::function<int()> f) {
    post(std::move(f), false);
    return await();
  }
  // Starts f on the actor; await() collects the result.
  void runAsync(std::function<int()> f) { post(std::move(f), false); }
  // Clears done again, so each job's result is taken once and the next await cannot return an old
  // one.
  int await() {
    std::unique_lock<std::mutex> g(m);
    cv.wait(g, [this] { return done; });
    done = false;
    return result;
  }

 private:
  // There is room for one job only: a second post before the worker has taken the first would
  // replace it.
  void post(std::function<int()> f, bool stop) {
    std::lock_guard<std::mutex> g(m);
    job = std::move(f);
    hasJob = true;
    stopAfter = stop;
    cv.notify_all();
  }
  void loop() {
    // Exception records are kept for each thread, so the actor sets up its own before the first
    // job and removes them after the last.
    ZVX_Exception_Handler::getHandler()->initThreadHandlers();
    for (;;) {
      std::function<int()> f;
      bool last;
      {
        std::unique_lock<std::mutex> g(m);
        cv.wait(g, [this] { return hasJob; });
        f = std::move(job);
        hasJob = false;
        last = stopAfter;
      }
      // Runs without the actor's mutex: the job may block in lock.get, and the test thread must
      // still be able to enter await meanwhile.
      int r = f();
      if (last) break;
      std::lock_guard<std::mutex> g(m);
      result = r;
      done = true;
      cv.notify_all();
    }
    ZVX_Exception_Handler::getHandler()->cleanupThreadHandlers();
  }
  std::mutex m;
  std::condition_variable cv;
  std::function<int()> job;
  bool hasJob = false, stopAfter = false, done = false;
  int result = 0;
  std::thread worker;
};

enum class Op { Get, Blocks, Await, Release, FailNextAlloc, NoPendingException, Logged, State };

struct Step {
  Op op;
  char actor;
  Kind kind;
  Wait wait;
  int result;  // Get, Await: the result; Blocks: waiters once it waits
  int shared, exclusive, waiters;
  const char* text = nullptr;  // Logged: an insert text
};

Step get(char a, Kind k, Wait w, int result) { return {Op::Get, a, k, w, result, 0, 0, 0}; }
// waitersAfter is the total number of waiters on the lock once this request is queued, not the
// increase: the second blocked request in a script gives 2.
Step blocks(char a, Kind k, int waitersAfter) { return {Op::Blocks, a, k, W, waitersAfter, 0, 0, 0}; }
Step awaits(char a, int result) { return {Op::Await, a, S, W, result, 0, 0, 0}; }
Step rel(char a, Kind k) { return {Op::Release, a, k, W, 0, 0, 0, 0}; }
Step failAlloc(char a) { return {Op::FailNextAlloc, a, S, W, 0, 0, 0, 0}; }
Step noPending(char a) { return {Op::NoPendingException, a, S, W, 0, 0, 0, 0}; }
Step state(int shared, int exclusive, int waiters) { return {Op::State, 0, S, W, 0, shared, exclusive, waiters}; }
Step logged(const char* text) { return {Op::Logged, 0, S, W, 0, 0, 0, 0, text}; }

struct LockCase {
  const char* name;
  std::vector<Step> steps;
};

void PrintTo(const LockCase& c, std::ostream* os) { *os << c.name; }

class ZvxLockCases : public ::testing::TestWithParam<LockCase> {};

// The actors are declared after the lock, so they are destroyed first and their threads have ended
// before the lock goes.
TEST_P(ZvxLockCases, Script) {
  rt::LogCapture log;
  ZVX_Lock lock;
  ASSERT_EQ(lock.getStatus(), 0);
  std::map<char, std::unique_ptr<Actor>> actors;
  auto actor = [&](char a) -> Actor& {
    // An actor is created at its first step and kept to the end, so the same letter means the same
    // thread, and thus the same lock owner, throughout a script.
    auto& p = actors[a];
    if (!p) p = std::make_unique<Actor>();
    return *p;
  };
  int n = 0;
  for (const Step& s : GetParam().steps) {
    SCOPED_TRACE("step " + std::to_string(n++));
    switch (s.op) {
      case Op::Get:
        EXPECT_EQ(actor(s.actor).run([&lock, s] { return lock.get(s.kind, s.wait); }), s.result);
        break;
      case Op::Blocks:
        // The loop below waits until the lock itself counts the request as queued. This fixes the
        // order of arrival, which the scripts on granting order depend on.
        actor(s.actor).runAsync([&lock, s] { return lock.get(s.kind, s.wait); });
        while (lock.getWaiterCount() < s.result) std::this_thread::yield();
        break;
      case Op::Await:
        EXPECT_EQ(actor(s.actor).await(), s.result);
        break;
      case Op::Release:
        actor(s.actor).run([&lock, s] {
          lock.release(s.kind);
          return 0;
        });
        break;
      case Op::FailNextAlloc:
        // The failure is set on the actor, just before that same actor asks for the lock.
        actor(s.actor).run([] {
          ZVX_Alloc::failNth(1);
          return 0;
        });
        break;
      case Op::NoPendingException:
        EXPECT_NE(actor(s.actor).run([] { return ZVX_Exception_Handler::getHandler()->getExcType(); }), 11);
        break;
      case Op::Logged: {
        bool found = false;
        // A match anywhere within the inserts of any message logged since the start of the script
        // is enough.
        for (const rt::LogRecord& r : log.records()) found = found || r.inserts.find(s.text) != std::string::npos;
        EXPECT_TRUE(found) << s.text;
        break;
      }
      case Op::State:
        // Shared counts the holding threads and exclusive the depth of the one owner. Scripts
        // await a woken actor before checking, as until then its grant may still be under way.
        EXPECT_EQ(lock.getSharedHolderCount(), s.shared);
        EXPECT_EQ(lock.getExclusiveCount(), s.exclusive);
        EXPECT_EQ(lock.getWaiterCount(), s.waiters);
        break;
    }
  }
  // Every script ends with the lock free.
  EXPECT_EQ(lock.getSharedHolderCount(), 0);
  EXPECT_EQ(lock.getExclusiveCount(), 0);
  EXPECT_EQ(lock.getWaiterCount(), 0);
}

// Result 0 means granted, 4 that the lock was busy under NOWAIT or the holder record could not be
// allocated, and 5 that an upgrade was refused because others hold the lock shared. In the first
// script A takes S twice, shown as one shared holder; taking X then carries its depth of 2 over
// and adds 1, giving state(0, 3, 0). Two releases leave depth 1, and the third frees the lock for
// B.
INSTANTIATE_TEST_SUITE_P(
    LockEdgeCases, ZvxLockCases,
    ::testing::Values(
        LockCase{"SoleSharedHolderUpgradesWithItsDepth",
                 {get('A', S, W, 0), get('A', S, W, 0), state(1, 0, 0), get('A', X, W, 0), state(0, 3, 0),
                  get('B', X, NW, 4), rel('A', X), rel('A', X), state(0, 1, 0), rel('A', X), state(0, 0, 0),
                  get('B', X, NW, 0), rel('B', X)}},
        LockCase{"UpgradeRefusedWhileOthersHoldShared",
                 {get('A', S, W, 0), get('B', S, W, 0), get('A', X, W, 5), state(2, 0, 0), get('A', X, NW, 5),
                  rel('A', S), state(1, 0, 0), rel('B', S)}},
        LockCase{"ReaderWaitsForWriterAndIsGrantedOnRelease",
                 {get('A', X, W, 0), blocks('B', S, 1), state(0, 1, 1), rel('A', X), awaits('B', 0), state(1, 0, 0),
                  rel('B', S)}},
        LockCase{"NoWaitOnBusyLockGives4",
                 {get('A', X, W, 0), get('B', X, NW, 4), get('B', S, NW, 4), state(0, 1, 0), rel('A', X),
                  get('A', S, W, 0), get('B', X, NW, 4), get('B', S, NW, 0), rel('A', S), rel('B', S)}},
        // Holders and waiters: a new reader queues behind a waiting writer,
        // a reader that already holds the lock goes ahead of it.
        LockCase{"NewReaderQueuesBehindWaitingWriter",
                 {get('A', S, W, 0), blocks('W', X, 1), get('D', S, NW, 4), blocks('C', S, 2), state(1, 0, 2),
                  rel('A', S), awaits('W', 0), state(0, 1, 1), rel('W', X), awaits('C', 0), state(1, 0, 0),
                  rel('C', S)}},
        LockCase{"RecursiveReaderGrantedWhileWriterWaits",
                 {get('A', S, W, 0), blocks('W', X, 1), get('A', S, W, 0), get('A', S, NW, 0), state(1, 0, 1),
                  rel('A', S), rel('A', S), state(1, 0, 1), rel('A', S), awaits('W', 0), state(0, 1, 0),
                  rel('W', X)}},
        LockCase{"WaitersGrantedInArrivalOrder",
                 {get('A', X, W, 0), blocks('B', S, 1), blocks('P', X, 2), blocks('C', S, 3), rel('A', X),
                  awaits('B', 0), state(1, 0, 2), rel('B', S), awaits('P', 0), state(0, 1, 1), rel('P', X),
                  awaits('C', 0), state(1, 0, 0), rel('C', S)}},
        LockCase{"ExclusiveOwnersSharedRequestsCountOnExclusiveDepth",
                 {get('A', X, W, 0), get('A', S, W, 0), state(0, 2, 0), rel('A', S), state(0, 1, 0), rel('A', X)}},
        LockCase{"ReleaseExclusiveOfASharedLockDoesNothing",
                 {get('A', S, W, 0), rel('A', X), state(1, 0, 0), rel('A', S)}},
        LockCase{"ReleaseAllDropsEveryLevel",
                 {get('A', X, W, 0), get('A', X, W, 0), get('A', S, W, 0), state(0, 3, 0), rel('A', ALL),
                  state(0, 0, 0), get('B', S, W, 0), get('B', S, W, 0), rel('B', ALL), state(0, 0, 0)}},
        LockCase{"ReleaseByAnotherThreadChangesNothing",
                 {get('A', X, W, 0), rel('B', X), rel('B', S), rel('B', ALL), state(0, 1, 0), rel('A', X),
                  get('A', S, W, 0), rel('B', S), state(1, 0, 0), rel('A', S)}},
        LockCase{"ExclusiveReleaseWakesEveryWaiter",
                 {get('A', X, W, 0), blocks('B', S, 1), blocks('C', S, 2), rel('A', X), awaits('B', 0),
                  awaits('C', 0), state(2, 0, 0), rel('B', S), rel('C', S)}},
        LockCase{"LastSharedReleaseWakesTheOldestWaiter",
                 {get('A', S, W, 0), blocks('P', X, 1), blocks('Q', X, 2), rel('A', S), awaits('P', 0),
                  state(0, 1, 1), rel('P', X), awaits('Q', 0), state(0, 1, 0), rel('Q', X)}},
        LockCase{"HolderAllocationFailureGives4AndRemovesTheException",
                 {failAlloc('A'), get('A', S, W, 4), state(0, 0, 0), noPending('A'), logged("ZVX_Lock__LockHolder"),
                  get('A', S, W, 0),
                  state(1, 0, 0), rel('A', S)}}),
    [](const ::testing::TestParamInfo<LockCase>& info) { return std::string(info.param.name); });

}  // namespace
