// Process-local mutex over the framework's lock service, and an auto-reset
// event (condition) whose timed waits run on the monotonic clock.
#pragma once
#include <pthread.h>

#include <zvxfw/fen1.h>

#include "zvx_hold.h"

// Its place in the agent's one lock order: docs/threads.md.
class ZVX_Mutex {
 public:
  ZVX_Mutex();
  ~ZVX_Mutex();
  ZVX_Mutex(const ZVX_Mutex&) = delete;
  ZVX_Mutex& operator=(const ZVX_Mutex&) = delete;
  void get();
  void release();
  int getStatus() const { return status; }

 private:
  int status = 0;
  int lastResult = 0;
  FEN1_Lock lock{};
};

// Scoped hold of a ZVX_Mutex; movable, so a hold can outlive the scope that
// took it.
using ZVX_MutexHold = ZVX_Hold<ZVX_Mutex, &ZVX_Mutex::get, &ZVX_Mutex::release>;

// Lets a held mutex go for one scope (a wait) and takes it again at the scope's end.
class ZVX_MutexUnhold {
 public:
  explicit ZVX_MutexUnhold(ZVX_MutexHold& hold) : mutex(*hold.target()) { mutex.release(); }
  ~ZVX_MutexUnhold() { mutex.get(); }
  ZVX_MutexUnhold(const ZVX_MutexUnhold&) = delete;
  ZVX_MutexUnhold& operator=(const ZVX_MutexUnhold&) = delete;

 private:
  ZVX_Mutex& mutex;
};

class ZVX_Condition {
 public:
  ZVX_Condition();
  ~ZVX_Condition();
  ZVX_Condition(const ZVX_Condition&) = delete;
  ZVX_Condition& operator=(const ZVX_Condition&) = delete;
  void wait();
  // 1 signalled, 0 time-out or unusable. The wait ends at the current whole
  // second plus seconds, with nanoseconds as the deadline's fraction.
  int waitWithTimeout(int seconds, int nanoseconds);
  // Waits at most a number of milliseconds (already scaled); 1 signalled, 0 not.
  int waitMillis(long long millis);
  void post();
  void reset();
  int getStatus() const { return status; }

 private:
  int waitUntil(const struct timespec& deadline);
  int status = 0;
  int lastResult = 0;
  pthread_cond_t cond;
  pthread_mutex_t mutex;
  int signalled = 0;
};
