// The agent's shared/exclusive lock: many threads may hold it shared, one
// exclusive, and a holder may take it again. Results of get: 0 granted, 1 the
// lock is unusable, 4 busy with no wait (or no holder record could be
// allocated), 5 upgrade refused because other threads hold it shared.
//
// Waiting requests are granted in arrival order. Once an exclusive request
// waits, a new shared request queues behind it, so readers that keep coming
// never starve a writer; a thread that already holds the lock shared (or
// exclusive) is granted again at once, so a recursive hold never deadlocks.
// A released lock is handed to the waiters at the head of the queue: one
// exclusive request, or every shared request before the next exclusive one.
// Every lock of the agent and the one order they are taken in: docs/threads.md.
#pragma once
#include <pthread.h>

#include <atomic>
#include <memory>

#include "zvx_mutex.h"

// One thread's shared hold (owned by the lock).
class LockHolder {
 public:
  static constexpr int kClassId = 0x7FFD;  // collectable "LockHolder"
  explicit LockHolder(pthread_t thread) : threadId(thread) {}
  int isA() const { return kClassId; }
  int isEqual(const LockHolder* other) const {
    return other && other->isA() == kClassId && pthread_equal(other->threadId, threadId);
  }
  int getReqCount() const { return reqCount; }
  void incrReqCount() { ++reqCount; }
  int decrReqCount() { return --reqCount; }

 private:
  friend class ZVX_Lock;
  pthread_t threadId;
  int reqCount = 1;
  std::unique_ptr<LockHolder> next;  // the rest of the lock's holder chain
};

// One waiting thread; lives on the waiter's stack for one wait.
class LockWaiter {
 public:
  static constexpr int kClassId = 0x7FFE;  // collectable "LockWaiter"
  int isA() const { return kClassId; }
  void wait() { condition.wait(); }
  void post() { condition.post(); }

 private:
  friend class ZVX_Lock;
  ZVX_Condition condition;
  LockWaiter* next = nullptr;
  bool exclusive = false;
  pthread_t thread{};
  // A shared waiter's holder record, made before it waits (the grant cannot
  // fail); the grant moves it into the lock's holders.
  std::unique_ptr<LockHolder> holder;
  bool granted = false;  // set under lockMutex by the release that hands it the lock
};

class ZVX_Lock {
 public:
  enum _LockRequestType { SHARED = 0, EXCLUSIVE = 1, ALL = 2 };
  enum _WaitRequestType { WAIT = 0, NOWAIT = 1 };

  ZVX_Lock();
  ~ZVX_Lock();
  ZVX_Lock(const ZVX_Lock&) = delete;
  ZVX_Lock& operator=(const ZVX_Lock&) = delete;

  int get(_LockRequestType kind, _WaitRequestType wait);
  // Drops one level of the calling thread's hold (ALL: every level). A shared
  // release by the exclusive owner lowers its exclusive depth.
  void release(_LockRequestType kind = SHARED);
  int getStatus() const { return status; }

  // Diagnostics.
  int getSharedHolderCount();
  int getExclusiveCount() const { return exclusiveCount.load(); }
  int getWaiterCount();

 private:
  LockHolder* findHolder(pthread_t thread);  // lockMutex held
  // Takes holder (one of holders) out of the chain; lockMutex held.
  std::unique_ptr<LockHolder> unlinkHolder(LockHolder* holder);
  // Hands the lock to the waiters at the head of the queue it can be granted
  // to now; lockMutex held.
  void grantWaiters();
  // A new shared holder record (4 and the exception handled when it cannot be
  // allocated).
  std::unique_ptr<LockHolder> newHolder(pthread_t thread);
  void pushHolder(std::unique_ptr<LockHolder> holder);  // lockMutex held

  int status = 0;
  ZVX_Mutex lockMutex;
  int sharedHolderCount = 0;
  // Read without lockMutex by the recursion test of get.
  std::atomic<int> exclusiveCount{0};
  std::atomic<pthread_t> exclusiveOwner{};
  // Observe the waiters, each on its thread's stack until its grant.
  LockWaiter* waitersHead = nullptr;  // arrival order
  LockWaiter* waitersTail = nullptr;
  int exclusiveWaiting = 0;  // exclusive requests in the queue
  std::unique_ptr<LockHolder> holders;  // one record per shared holding thread
};

// Holds a ZVX_Lock for one scope: the destructor releases what was granted.
// Movable, so a hold can be handed out of the function that took it.
class ZVX_LockHold {
 public:
  ZVX_LockHold(ZVX_Lock& lock, ZVX_Lock::_LockRequestType kind, ZVX_Lock::_WaitRequestType wait = ZVX_Lock::WAIT)
      : lock(&lock), kind(kind), rc(lock.get(kind, wait)) {}
  ZVX_LockHold(ZVX_LockHold&& other) noexcept : lock(other.lock), kind(other.kind), rc(other.rc) {
    other.lock = nullptr;
  }
  ZVX_LockHold& operator=(ZVX_LockHold&& other) noexcept {
    if (this != &other) {
      release();
      lock = other.lock;
      kind = other.kind;
      rc = other.rc;
      other.lock = nullptr;
    }
    return *this;
  }
  ~ZVX_LockHold() { release(); }
  ZVX_LockHold(const ZVX_LockHold&) = delete;
  ZVX_LockHold& operator=(const ZVX_LockHold&) = delete;

  // The result of get (0 granted).
  int result() const { return rc; }
  bool held() const { return lock && rc == 0; }
  // Lets the lock go before the hold ends; later calls do nothing.
  void release() {
    ZVX_Lock* l = lock;
    lock = nullptr;
    if (l && rc == 0) l->release(kind);
  }

 private:
  ZVX_Lock* lock;
  ZVX_Lock::_LockRequestType kind;
  int rc;
};
