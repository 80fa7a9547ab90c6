// Many threads through the thread manager and shared/exclusive locks, bounded
// by iteration counts (a few seconds, also under the sanitizers).
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>
#include <vector>

#include "rt_support.h"
#include "zvx_lock.h"
#include "zvx_thread.h"
#include "zvx_thread_manager.h"

namespace {

constexpr int kLimit = 4;
constexpr int kThreads = 24;
constexpr int kIterations = 20000;

// Worker threads only count what they see in violations; the test checks the total once they have
// all ended.
struct Shared {
  ZVX_Lock data;
  ZVX_Lock other;
  std::atomic<int> readers{0};
  std::atomic<int> writers{0};
  std::atomic<int> violations{0};
  long guarded = 0;  // written only under data held exclusive
  std::atomic<long> writes{0};
  std::atomic<int> inBody{0};
  std::atomic<int> maxInBody{0};
  std::atomic<int> upgrades{0};
  std::atomic<int> refusedUpgrades{0};
};

// Readers and writers each announce themselves before looking for the other side, so of two
// overlapping sections at least one sees the other.
void readSection(Shared& s) {
  s.readers.fetch_add(1);
  if (s.writers.load() != 0) s.violations.fetch_add(1);
  // The volatile target keeps this otherwise unused read in the program, so a thread sanitizer can
  // notice a race with a writer.
  volatile long seen = s.guarded;
  (void)seen;
  s.readers.fetch_sub(1);
}

void writeSection(Shared& s) {
  // fetch_add returns the old value, so anything but 0 means another writer is already inside.
  if (s.writers.fetch_add(1) != 0 || s.readers.load() != 0) s.violations.fetch_add(1);
  ++s.guarded;
  s.writes.fetch_add(1);
  s.writers.fetch_sub(1);
}

class Worker : public ZVX_Thread {
 public:
  Worker(Shared* s, unsigned seed) : shared(s), rng(seed) {}
  // The wait belongs in this destructor: run() uses shared and rng, which are gone by the time the
  // base class destructor runs.
  ~Worker() override { waitForThreadToFinish(); }
  void run() override {
    Shared& s = *shared;
    int now = s.inBody.fetch_add(1) + 1;
    int seen = s.maxInBody.load();
    // A failed exchange reloads seen. With now 3 and seen 2, another thread storing 4 first makes
    // seen 4 and ends the loop.
    while (now > seen && !s.maxInBody.compare_exchange_weak(seen, now)) {
    }
    for (int i = 0; i < kIterations; ++i) {
      switch (rng() % 10) {
        case 0:
        case 1:
        case 2:
        case 3:
          if (s.data.get(ZVX_Lock::SHARED, ZVX_Lock::WAIT) == 0) {
            readSection(s);
            if (s.data.get(ZVX_Lock::SHARED, ZVX_Lock::WAIT) == 0) {  // recursion
              readSection(s);
              s.data.release(ZVX_Lock::SHARED);
            }
            s.data.release(ZVX_Lock::SHARED);
          }
          break;
        case 4:
        case 5:
          if (s.data.get(ZVX_Lock::EXCLUSIVE, ZVX_Lock::WAIT) == 0) {
            writeSection(s);
            if (s.data.get(ZVX_Lock::SHARED, ZVX_Lock::WAIT) == 0) {  // one more exclusive level
              writeSection(s);
              s.data.release(ZVX_Lock::SHARED);
            }
            s.data.release(ZVX_Lock::EXCLUSIVE);
          }
          break;
        case 6:
          if (s.data.get(ZVX_Lock::SHARED, ZVX_Lock::WAIT) == 0) {
            // Asks for exclusive while still holding shared. Two holders doing this would wait for
            // each other forever, so 5 is accepted as a refusal; the shared level is kept either
            // way and released below.
            int rc = s.data.get(ZVX_Lock::EXCLUSIVE, ZVX_Lock::WAIT);
            if (rc == 0) {
              s.upgrades.fetch_add(1);
              writeSection(s);
              s.data.release(ZVX_Lock::EXCLUSIVE);
            } else if (rc == 5) {
              s.refusedUpgrades.fetch_add(1);
              readSection(s);
            } else {
              s.violations.fetch_add(1);
            }
            s.data.release(ZVX_Lock::SHARED);
          }
          break;
        case 7:
          if (s.other.get(ZVX_Lock::EXCLUSIVE, ZVX_Lock::NOWAIT) == 0) s.other.release(ZVX_Lock::EXCLUSIVE);
          break;
        case 8:
          if (s.other.get(ZVX_Lock::SHARED, ZVX_Lock::NOWAIT) == 0) s.other.release(ZVX_Lock::ALL);
          break;
        default:
          // Nobody else notifies a worker here, so it has to notify itself before it waits.
          notify();
          waitForNotify(0, 0);
          break;
      }
    }
    s.inBody.fetch_sub(1);
  }

 private:
  Shared* shared;
  std::minstd_rand rng;
};

TEST(ZvxRuntimeStress, ManyThreadsThroughTheManagerAndLocks) {
  // Declared first so that it outlives the manager and the workers, which use it until they are
  // joined.
  Shared s;
  ZVX_Thread_Manager mgr(kLimit);
  rt::ScopedAgentLink link(&mgr);
  std::vector<std::unique_ptr<Worker>> workers;
  for (int i = 0; i < kThreads; ++i) workers.push_back(std::make_unique<Worker>(&s, 1000u + i));

  // Two rounds on the same objects; in between a few queued ones are destroyed.
  for (int round = 0; round < 2; ++round) {
    for (auto& w : workers) {
      w->reset();
      w->start();
    }
    if (round == 0) {
      // Destroys the workers started last, which are the likeliest to be still queued behind the
      // limit of 4; 21 remain for the second round.
      for (int i = 0; i < 3; ++i) workers.pop_back();
    }
    mgr.waitForAllThreads();
    EXPECT_EQ(mgr.runningCount(), 0u);
    EXPECT_EQ(mgr.pendingCount(), 0u);
  }
  // Joins the workers, so the plain field guarded can be read below without the lock.
  workers.clear();

  EXPECT_EQ(s.violations.load(), 0);
  EXPECT_EQ(s.guarded, s.writes.load());
  EXPECT_LE(s.maxInBody.load(), kLimit);
  EXPECT_EQ(s.inBody.load(), 0);
  EXPECT_EQ(s.data.getSharedHolderCount(), 0);
  EXPECT_EQ(s.data.getExclusiveCount(), 0);
  EXPECT_EQ(s.data.getWaiterCount(), 0);
  // About one step in ten tries an upgrade, some 42000 a round, so a sum of 0 would mean that path
  // never ran.
  EXPECT_GT(s.upgrades.load() + s.refusedUpgrades.load(), 0);
}

}  // namespace
