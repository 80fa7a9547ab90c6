#include "zvx_lock.h"

#include <cstdarg>

#include <zvxfw/duv1.h>

#include "zvx_exception.h"
#include "zvx_logger.h"
#include "zvx_trace.h"
#include "zvx_new.h"

namespace {

}  // namespace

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
  while (holders) {
    LockHolder* h = holders;
    holders = h->next;
    delete h;
  }
}

LockHolder* ZVX_Lock::findHolder(pthread_t thread) {
  LockHolder probe(thread);
  for (LockHolder* h = holders; h; h = h->next)
    if (probe.isEqual(h)) return h;
  return nullptr;
}

void ZVX_Lock::unlinkHolder(LockHolder* holder) {
  for (LockHolder** p = &holders; *p; p = &(*p)->next) {
    if (*p == holder) {
      *p = holder->next;
      holder->next = nullptr;
      return;
    }
  }
}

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
  for (;;) {
    lockMutex.get();
    trace.detail("Get lock top of do while loop");

    if (exclusive && sharedHolderCount != 0) {
      LockHolder* mine = findHolder(self);
      if (mine) {
        int rc;
        if (sharedHolderCount == 1) {
          unlinkHolder(mine);
          int depth = mine->getReqCount() + 1;
          delete mine;
          sharedHolderCount = 0;
          exclusiveOwner.store(self);
          exclusiveCount.store(depth);
          rc = 0;
          trace.detail("Get exclusive lock OK -- shared converted to exclusive");
        } else {
          rc = 5;
          trace.error("Get exclusive lock failed -- more than one shared owner");
        }
        lockMutex.release();
        return rc;
      }
    }

    if (exclusiveCount.load() == 0 && (sharedHolderCount == 0 || !exclusive)) {
      int rc = 0;
      if (exclusive) {
        exclusiveOwner.store(self);
        exclusiveCount.store(1);
        trace.detail("Get exclusive lock OK -- lock available");
      } else if (LockHolder* mine = findHolder(self)) {
        mine->incrReqCount();
        trace.detail("Get shared lock OK -- existing shared holder count incremented");
      } else {
        LockHolder* h = ZVX_New<LockHolder>(self);
        if (h) {
          h->next = holders;
          holders = h;
          ++sharedHolderCount;
          trace.detail("Get shared lock OK -- new shared holder added");
        } else {
          ZVX_Exception_Handler* handler = ZVX_Exception_Handler::getHandler();
          if (handler && handler->getExcType() == 11) handler->handleAndRemove("ZVX_Lock__LockHolder");
          rc = 4;
          trace.error("Get shared lock failed -- new allocation failed");
        }
      }
      lockMutex.release();
      return rc;
    }

    if (wait == NOWAIT) {
      lockMutex.release();
      trace.detail("Get lock failed -- currently held and requester does not want wait");
      return 4;
    }

    LockWaiter waiter;
    if (waitersTail)
      waitersTail->next = &waiter;
    else
      waitersHead = &waiter;
    waitersTail = &waiter;
    lockMutex.release();
    trace.detail("Get lock waiting for lock");
    // A post made before this wait is kept by the condition.
    waiter.wait();
    trace.detail("Get lock wait ended");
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
  lockMutex.get();
  bool releasedExclusive = false;
  if (exclusiveCount.load() != 0) {
    trace.detail("Release -- lock held exclusive");
    if (pthread_equal(exclusiveOwner.load(), self)) {
      int depth = kind == ALL ? 0 : exclusiveCount.load() - 1;
      if (depth == 0) {
        exclusiveOwner.store(pthread_t{});
        releasedExclusive = true;
      }
      exclusiveCount.store(depth);
    }
  } else {
    trace.detail("Release -- lock held shared");
    LockHolder* mine = findHolder(self);
    if (mine && (kind == ALL || mine->decrReqCount() <= 0)) {
      unlinkHolder(mine);
      delete mine;
      --sharedHolderCount;
    }
  }

  if (exclusiveCount.load() == 0 && sharedHolderCount == 0 && waitersHead) {
    trace.detail("Release - lock is now available -- process waiters");
    // After an exclusive hold every waiter competes again; after the last
    // shared hold the oldest one.
    do {
      LockWaiter* w = waitersHead;
      waitersHead = w->next;
      if (!waitersHead) waitersTail = nullptr;
      w->next = nullptr;
      w->post();
    } while (releasedExclusive && waitersHead);
  }
  lockMutex.release();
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
