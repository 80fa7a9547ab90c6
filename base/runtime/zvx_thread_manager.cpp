/*
 * Limits how many places running threads may take and queues the rest in order of arrival.
 * ZVX_Thread::start asks addThread, where 0 means go ahead and 2 means queued; removeThread gives
 * the place back, admits what now fits and starts it. The lists and counters change under mgrLock,
 * while queued threads are started after it is released, because their start calls back into
 * addThread. A thread set is counted by its leader's places, which its other threads share once
 * the set is admitted.
 */
#include "zvx_thread_manager.h"

#include <algorithm>
#include <cstdarg>

#include <zvxfw/duv1.h>

#include "zvx_agent_link.h"
#include "zvx_logger.h"
#include "zvx_trace.h"
#include "zvx_thread.h"

namespace {

bool contains(const std::list<ZVX_Thread*>& l, const ZVX_Thread* t) {
  return std::find(l.begin(), l.end(), t) != l.end();
}

}  // namespace

ZVX_Thread_Manager::ZVX_Thread_Manager(int maxThreadCount)
    : ZVX_Thread_Manager(std::function<int()>([maxThreadCount] { return maxThreadCount; })) {}

ZVX_Thread_Manager::ZVX_Thread_Manager(std::function<int()> limit) : maxThreads(std::move(limit)) {
  ZVX_TRACE_UNIT(unit, "ZVX_Thread_Manager::ZVX_Thread_Manager");
  ZVX_TraceScope trace(&unit);
  if (allThreadsFinished.getStatus() != 0) {
    // With a nonzero status addThread answers 0 and the other queue and wait methods return at
    // once, so threads still start but are neither counted nor limited.
    status = 301;
    ZVX_Log("zvxathrm.001", 0, 0, ZVXA015E, "ssis", "allThreadsFinished", "ZVX_Condition", allThreadsFinished.getStatus(),
           "ZVX_Thread_Manager");
  }
  if (mgrLock.getStatus() != 0) {
    status = 301;
    ZVX_Log("zvxathrm.002", 0, 0, ZVXA015E, "ssis", "mgrLock", "ZVX_Mutex", mgrLock.getStatus(), "ZVX_Thread_Manager");
  }
}

ZVX_Thread_Manager::~ZVX_Thread_Manager() {
  ZVX_TRACE_UNIT(unit, "ZVX_Thread_Manager::~ZVX_Thread_Manager");
  ZVX_TraceScope trace(&unit);
  if (status != 0) return;
  // Every running thread is asked to end; threads started from the queue from
  // now on are asked as they start (removeThread).
  {
    ZVX_MutexHold hold(mgrLock);
    tearingDown = true;
    for (ZVX_Thread* t : running) t->requestEnd();
  }
  waitForAllThreads();
  dropQueue();
}

void ZVX_Thread_Manager::dropQueue() {
  if (status != 0) return;
  ZVX_MutexHold hold(mgrLock);
  // A thread that outlives this manager must not find it again through queuedIn when it is
  // destroyed.
  for (ZVX_Thread* t : pending) {
    t->queueState.store(ZVX_Thread::NOT_QUEUED);
    t->queuedIn.store(nullptr);
    if (ZVX_Thread_Set* set = t->threadSet.load(); set && set->leader == t) set->waiting.store(false);
  }
  pending.clear();
  if (idle()) allThreadsFinished.post();
}

// The limit is asked for afresh on each call, so a change takes effect at the next admission; 0 or
// a negative value counts as 1, or nothing could ever run.
int ZVX_Thread_Manager::readLimit() const {
  int limit = maxThreads ? maxThreads() : kDefaultMaxThreads;
  return std::max(limit, 1);
}

int ZVX_Thread_Manager::placesOf(const ZVX_Thread* thread) {
  const ZVX_Thread_Set* set = thread->threadSet.load();
  return set && set->leader == thread ? set->places : 1;
}

// inSet records how the thread was counted, so that removeThread gives back what was taken even if
// the set's state has changed since. With 1 place in use, admitting the leader of a set of 3 gives
// 4, and a second thread of that set leaves it at 4.
void ZVX_Thread_Manager::admitLocked(ZVX_Thread* thread) {
  running.push_back(thread);
  ZVX_Thread_Set* set = thread->threadSet.load();
  thread->inSet = set && (set->admitted || set->leader == thread);
  if (!thread->inSet) {
    ++placesInUse;
    return;
  }
  if (!set->admitted) {
    set->admitted = true;
    placesInUse += set->places;
  }
  set->waiting.store(false);
  ++set->runningThreads;
}

// A newcomer may not overtake a queued entry that could still get its places; entries larger than
// the limit do not hold others up.
bool ZVX_Thread_Manager::waitsAheadLocked(int limit) const {
  for (const ZVX_Thread* t : pending)
    if (placesOf(t) <= limit) return true;
  return false;
}

// With limit 4, 3 places in use and entries of 6, 2 and 1 places queued, the 6 is passed over, the
// 2 stops the loop, and the 1 stays queued although it would fit.
std::list<ZVX_Thread*> ZVX_Thread_Manager::takeFittingLocked() {
  std::list<ZVX_Thread*> taken;
  const int limit = readLimit();
  for (auto it = pending.begin(); it != pending.end();) {
    ZVX_Thread* t = *it;
    const int places = placesOf(t);
    if (placesInUse + places > limit) {
      // Order is kept; only what can never fit is passed over.
      if (places <= limit) break;
      ++it;
      continue;
    }
    it = pending.erase(it);
    admitLocked(t);
    // This state makes ZVX_Thread::start go back to the queuing manager and holds forgetThread
    // until startTaken is done with the pointer.
    t->queueState.store(ZVX_Thread::STARTING_FROM_QUEUE);
    ++startsInFlight;
    if (tearingDown) t->requestEnd();
    taken.push_back(t);
  }
  return taken;
}

void ZVX_Thread_Manager::startTaken(std::list<ZVX_Thread*> taken) {
  for (ZVX_Thread* next : taken) {
    ZVX_Thread_Set* set = next->threadSet.load();
    if (set && set->leader == next && set->hasWaited)
      ZVX_Log("zvxathrm.004", 1, 1, ZVXA167I, "si", set->label.c_str(), set->places);
    // Started without mgrLock held: the new thread may call in at once.
    next->start();
    ZVX_MutexHold hold(mgrLock);
    next->queueState.store(ZVX_Thread::NOT_QUEUED);
    next->queuedIn.store(nullptr);
    // A thread being destroyed waits in forgetThread for this post, so next must not be used once
    // mgrLock is released here.
    for (auto it = startWaiters.begin(); it != startWaiters.end();) {
      if (it->first == next) {
        it->second->post();
        it = startWaiters.erase(it);
      } else {
        ++it;
      }
    }
    --startsInFlight;
    if (idle()) allThreadsFinished.post();
  }
}

void ZVX_Thread_Manager::admitWaiting() {
  if (status != 0) return;
  std::list<ZVX_Thread*> taken;
  {
    ZVX_MutexHold hold(mgrLock);
    if (pending.empty()) return;
    taken = takeFittingLocked();
  }
  startTaken(std::move(taken));
}

int ZVX_Thread_Manager::addThread(ZVX_Thread* thread) {
  ZVX_TRACE_UNIT(unit, "ZVX_Thread_Manager::addThread");
  ZVX_TraceScope trace(&unit);
  if (status != 0 || !thread) return 0;
  ZVX_MutexHold hold(mgrLock);
  allThreadsFinished.reset();
  // Started from the queue: already admitted.
  if (contains(running, thread)) return 0;
#ifdef ZVX_CHILD_VARIANT
  running.push_back(thread);
  return 0;
#else
  // A second start of a queued object keeps its place.
  if (contains(pending, thread)) return 2;
  ZVX_Thread_Set* set = thread->threadSet.load();
  // A thread of an admitted set runs in the set's places.
  const bool inAdmittedSet = set && set->admitted;
  const int limit = readLimit();
  // Without an agent link nothing is queued, and the thread is admitted even above the limit.
  if (pZVXAgentLink && !inAdmittedSet && (waitsAheadLocked(limit) || placesInUse + placesOf(thread) > limit)) {
    pending.push_back(thread);
    thread->queuedIn.store(this);
    thread->queueState.store(ZVX_Thread::QUEUED);
    if (set && set->leader == thread) {
      set->hasWaited = true;
      set->waiting.store(true);
    }
    if (trace.detail()) DUV1_Printf(&unit, "Thread queued, %zu running, %zu pending", running.size(), pending.size());
    return 2;
  }
  admitLocked(thread);
  return 0;
#endif
}

void ZVX_Thread_Manager::removeThread(ZVX_Thread* thread) {
  ZVX_TRACE_UNIT(unit, "ZVX_Thread_Manager::removeThread");
  ZVX_TraceScope trace(&unit);
  if (status != 0 || !thread) return;
  std::list<ZVX_Thread*> taken;
  {
    ZVX_MutexHold hold(mgrLock);
    auto it = std::find(running.begin(), running.end(), thread);
    // Only an admitted thread frees a place.
    if (it == running.end()) return;
    running.erase(it);
#ifndef ZVX_CHILD_VARIANT
    ZVX_Thread_Set* set = thread->threadSet.load();
    if (!thread->inSet) {
      --placesInUse;
    } else if (--set->runningThreads == 0) {
      // The last thread of the set gives its places back.
      set->admitted = false;
      placesInUse -= set->places;
    }
    thread->inSet = false;
    taken = takeFittingLocked();
#endif
    // When threads were taken, startTaken makes this check after each start instead.
    if (taken.empty() && idle()) allThreadsFinished.post();
  }
  startTaken(std::move(taken));
}

void ZVX_Thread_Manager::forgetThread(ZVX_Thread* thread) {
  ZVX_TRACE_UNIT(unit, "ZVX_Thread_Manager::forgetThread");
  ZVX_TraceScope trace(&unit);
  if (status != 0 || !thread) return;
  std::list<ZVX_Thread*> taken;
  {
    ZVX_MutexHold hold(mgrLock);
    auto it = std::find(pending.begin(), pending.end(), thread);
    if (it != pending.end()) {
      pending.erase(it);
      thread->queueState.store(ZVX_Thread::NOT_QUEUED);
      thread->queuedIn.store(nullptr);
      if (ZVX_Thread_Set* set = thread->threadSet.load(); set && set->leader == thread) set->waiting.store(false);
      // What waited behind it may fit now.
      taken = takeFittingLocked();
      if (taken.empty() && idle()) allThreadsFinished.post();
    }
    while (thread->queueState.load() == ZVX_Thread::STARTING_FROM_QUEUE) {
      ZVX_Condition done;
      startWaiters.emplace_back(thread, &done);
      {
        // startTaken needs mgrLock to post, so it must be open during the wait.
        ZVX_MutexUnhold open(hold);
        done.wait();
      }
      // An unusable condition does not block; leave no record behind.
      startWaiters.remove(std::make_pair(thread, &done));
    }
  }
  startTaken(std::move(taken));
}

void ZVX_Thread_Manager::waitForAllThreads() {
  ZVX_TRACE_UNIT(unit, "ZVX_Thread_Manager::waitForAllThreads");
  ZVX_TraceScope trace(&unit);
  if (status != 0) return;
  ZVX_MutexHold hold(mgrLock);
  if (idle()) {
    allThreadsFinished.reset();
    return;
  }
  // A post may be left over from an earlier end, so the state is checked again after each wake.
  while (!idle()) {
    ZVX_MutexUnhold open(hold);
    allThreadsFinished.wait();
  }
  // Pass the end on to any other waiter; the next admission resets it.
  allThreadsFinished.post();
}

size_t ZVX_Thread_Manager::runningCount() {
  ZVX_MutexHold hold(mgrLock);
  return running.size();
}

size_t ZVX_Thread_Manager::pendingCount() {
  ZVX_MutexHold hold(mgrLock);
  return pending.size();
}

ZVX_Thread_Manager::Usage ZVX_Thread_Manager::usage() {
  ZVX_MutexHold hold(mgrLock);
  // needed is what would be used without a limit: 3 places in use with a queued leader of 2 and a
  // single queued thread give 6.
  Usage u{readLimit(), placesInUse, placesInUse};
  for (const ZVX_Thread* t : pending) u.needed += placesOf(t);
  return u;
}
