/*
 * Gives threads a recursive lock that is held either shared by several or exclusively by one, with
 * waiters served in order of arrival. Shared holds are records in holders, one per thread with its
 * own count; an exclusive hold is exclusiveOwner with exclusiveCount. get takes the lock or queues
 * a LockWaiter and sleeps, and release hands the lock over through grantWaiters, so a woken thread
 * already owns it. lockMutex guards changes to this state, except that the owning thread raises
 * exclusiveCount without it.
 */
#include "zvx_lock.h"

#include <cstdarg>
#include <optional>

#include <zvxfw/duv1.h>

#include "zvx_exception.h"
#include "zvx_logger.h"
#include "zvx_trace.h"
#include "zvx_new.h"

ZVX_Lock::ZVX_Lock() {
  ZVX_TRACE_UNIT(unit, "ZVX_Lock::ZVX_Lock");
  ZVX_TraceScope trace(&unit);
  if (lockMutex.getStatus() != 0) {
    status = 301;
    if (pLogger)
      pLogger->logMessage("zvxalock.001", 0, 0, ZVXA015E, "ssis", "lockMutex", "ZVX_Mutex", lockMutex.getStatus(),
                          "ZVX_Lock");
  }
}

ZVX_Lock::~ZVX_Lock() {
  ZVX_TRACE_UNIT(unit, "ZVX_Lock::~ZVX_Lock");
  ZVX_TraceScope trace(&unit);
  // Record by record, so that the chain does not recurse through the next handles.
  while (holders) holders = std::move(holders->next);
}

LockHolder* ZVX_Lock::findHolder(pthread_t thread) {
  LockHolder probe(thread);
  for (LockHolder* h = holders.get(); h; h = h->next.get())
    if (probe.isEqual(h)) return h;
  return nullptr;
}

// Walking the address of each link lets the first record be removed like any other.
// sharedHolderCount is left to the caller, whereas pushHolder raises it itself.
std::unique_ptr<LockHolder> ZVX_Lock::unlinkHolder(LockHolder* holder) {
  for (std::unique_ptr<LockHolder>* p = &holders; *p; p = &(*p)->next) {
    if (p->get() == holder) {
      std::unique_ptr<LockHolder> taken = std::move(*p);
      *p = std::move(taken->next);
      return taken;
    }
  }
  return nullptr;
}

void ZVX_Lock::pushHolder(std::unique_ptr<LockHolder> holder) {
  holder->next = std::move(holders);
  holders = std::move(holder);
  ++sharedHolderCount;
}

std::unique_ptr<LockHolder> ZVX_Lock::newHolder(pthread_t thread) {
  std::unique_ptr<LockHolder> h = ZVX_NewOwned<LockHolder>(thread);
  if (!h) {
    ZVX_Exception_Handler* handler = ZVX_Exception_Handler::getHandler();
    if (handler && handler->getExcType() == 11) handler->handleAndRemove("ZVX_Lock__LockHolder");
  }
  return h;
}

// Returns 0 when granted, 1 when the lock is unusable, 4 when NOWAIT finds it taken or a record
// cannot be allocated, and 5 when a shared holder asks for exclusive while others share it.
int ZVX_Lock::get(_LockRequestType kind, _WaitRequestType wait) {
  ZVX_TRACE_UNIT(unit, "ZVX_Lock::get");
  ZVX_TraceScope trace(&unit);
  if (status != 0) return 1;
  const pthread_t self = pthread_self();

  // Only the owning thread can find itself the owner here.
  if (exclusiveCount.load() != 0 && pthread_equal(exclusiveOwner.load(), self)) {
    exclusiveCount.fetch_add(1);
    trace.detail("Get exclusive lock OK -- already owned by this thread");
    return 0;
  }

  const bool exclusive = kind != SHARED;
  // Made only for a request that waits.
  std::optional<LockWaiter> waiting;
  {
    ZVX_MutexHold hold(lockMutex);
    LockHolder* mine = sharedHolderCount != 0 ? findHolder(self) : nullptr;
    if (exclusive && mine) {
      if (sharedHolderCount != 1) {
        trace.error("Get exclusive lock failed -- more than one shared owner");
        return 5;
      }
      // Earlier shared holds carry over: two shared gets followed by this one make 3, and the lock
      // then needs three single releases.
      const int depth = mine->getReqCount() + 1;
      unlinkHolder(mine);  // the record ends here
      sharedHolderCount = 0;
      exclusiveOwner.store(self);
      exclusiveCount.store(depth);
      trace.detail("Get exclusive lock OK -- shared converted to exclusive");
      return 0;
    }
    if (!exclusive && mine) {
      // A recursive shared hold goes ahead of any waiting exclusive request.
      mine->incrReqCount();
      trace.detail("Get shared lock OK -- existing shared holder count incremented");
      return 0;
    }
    // A new shared request queues behind any waiter, even while the lock is held shared, so that a
    // stream of readers cannot keep an exclusive request out.
    const bool free = exclusiveCount.load() == 0 && (exclusive ? sharedHolderCount == 0 && !waitersHead
                                                               : exclusiveWaiting == 0 && !waitersHead);
    if (free) {
      if (exclusive) {
        exclusiveOwner.store(self);
        exclusiveCount.store(1);
        trace.detail("Get exclusive lock OK -- lock available");
        return 0;
      }
      std::unique_ptr<LockHolder> h = newHolder(self);
      if (!h) {
        trace.error("Get shared lock failed -- new allocation failed");
        return 4;
      }
      pushHolder(std::move(h));
      trace.detail("Get shared lock OK -- new shared holder added");
      return 0;
    }
    if (wait == NOWAIT) {
      trace.detail("Get lock failed -- currently held and requester does not want wait");
      return 4;
    }
    std::unique_ptr<LockHolder> holder;
    // The record is made before queueing, so that grantWaiters cannot fail for lack of memory.
    if (!exclusive && !(holder = newHolder(self))) {
      trace.error("Get shared lock failed -- new allocation failed");
      return 4;
    }
    // The waiter lives on this thread's stack and is in the queue only while this call waits.
    LockWaiter& waiter = waiting.emplace();
    waiter.exclusive = exclusive;
    waiter.thread = self;
    waiter.holder = std::move(holder);
    if (waitersTail)
      waitersTail->next = &waiter;
    else
      waitersHead = &waiter;
    waitersTail = &waiter;
    if (exclusive) ++exclusiveWaiting;
  }
  trace.detail("Get lock waiting for lock");
  // The release that grants the lock sets granted before its post; a post
  // made before this wait is kept by the condition.
  for (;;) {
    waiting->wait();
    // Taking lockMutex to read granted also makes sure the releasing thread has finished its post
    // before the waiter is destroyed.
    ZVX_MutexHold hold(lockMutex);
    if (waiting->granted) break;
  }
  trace.detail("Get lock wait ended -- granted");
  return 0;
}

// Needs lockMutex held. After an exclusive release, a queue of shared, shared, exclusive, shared
// has its first two granted and stops at the exclusive; the last stays behind it.
void ZVX_Lock::grantWaiters() {
  while (waitersHead && exclusiveCount.load() == 0) {
    LockWaiter* w = waitersHead;
    if (w->exclusive && sharedHolderCount != 0) return;
    waitersHead = w->next;
    if (!waitersHead) waitersTail = nullptr;
    w->next = nullptr;
    if (w->exclusive) {
      --exclusiveWaiting;
      // The owner is stored before the count because get reads the count first, without lockMutex.
      exclusiveOwner.store(w->thread);
      exclusiveCount.store(1);
    } else {
      pushHolder(std::move(w->holder));
    }
    w->granted = true;
    w->post();
  }
}

void ZVX_Lock::release(_LockRequestType kind) {
  ZVX_TRACE_UNIT(unit, "ZVX_Lock::release");
  ZVX_TraceScope trace(&unit);
  if (status != 0) return;
  if (kind == EXCLUSIVE && exclusiveCount.load() == 0) {
    trace.error("Release exclusive lock failed -- not held exclusive");
    return;
  }
  const pthread_t self = pthread_self();
  ZVX_MutexHold hold(lockMutex);
  if (exclusiveCount.load() != 0) {
    trace.detail("Release -- lock held exclusive");
    if (pthread_equal(exclusiveOwner.load(), self)) {
      // Any kind of release by the owner lowers the exclusive count, since a shared get made under
      // it was counted there as well.
      int depth = kind == ALL ? 0 : exclusiveCount.load() - 1;
      if (depth == 0) exclusiveOwner.store(pthread_t{});
      exclusiveCount.store(depth);
    }
  } else {
    trace.detail("Release -- lock held shared");
    LockHolder* mine = findHolder(self);
    if (mine && (kind == ALL || mine->decrReqCount() <= 0)) {
      unlinkHolder(mine);  // the record ends here
      --sharedHolderCount;
    }
  }
  if (waitersHead) grantWaiters();
}

int ZVX_Lock::getSharedHolderCount() {
  ZVX_MutexHold hold(lockMutex);
  return sharedHolderCount;
}

int ZVX_Lock::getWaiterCount() {
  ZVX_MutexHold hold(lockMutex);
  int n = 0;
  for (LockWaiter* w = waitersHead; w; w = w->next) ++n;
  return n;
}
