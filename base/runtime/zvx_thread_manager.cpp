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
  mgrLock.get();
  tearingDown = true;
  for (ZVX_Thread* t : running) t->requestEnd();
  mgrLock.release();
  waitForAllThreads();
  mgrLock.get();
  for (ZVX_Thread* t : pending) {
    t->queueState.store(ZVX_Thread::NOT_QUEUED);
    t->queuedIn.store(nullptr);
  }
  pending.clear();
  mgrLock.release();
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
  int limit = maxThreads ? maxThreads() : kDefaultMaxThreads;
  if (pZVXAgentLink && running.size() >= static_cast<size_t>(std::max(limit, 1))) {
    pending.push_back(thread);
    thread->queuedIn.store(this);
    thread->queueState.store(ZVX_Thread::QUEUED);
    if (trace.detail()) DUV1_Printf(&unit, "Thread queued, %zu running, %zu pending", running.size(), pending.size());
    return 2;
  }
  running.push_back(thread);
  return 0;
#endif
}

void ZVX_Thread_Manager::removeThread(ZVX_Thread* thread) {
  ZVX_TRACE_UNIT(unit, "ZVX_Thread_Manager::removeThread");
  ZVX_TraceScope trace(&unit);
  if (status != 0 || !thread) return;
  ZVX_Thread* next = nullptr;
  {
    ZVX_MutexHold hold(mgrLock);
    auto it = std::find(running.begin(), running.end(), thread);
    // Only an admitted thread frees a place.
    if (it == running.end()) return;
    running.erase(it);
    if (!pending.empty()) {
      next = pending.front();
      pending.pop_front();
      running.push_back(next);
      next->queueState.store(ZVX_Thread::STARTING_FROM_QUEUE);
      ++startsInFlight;
      if (tearingDown) next->requestEnd();
    } else if (idle()) {
      allThreadsFinished.post();
    }
  }
  if (!next) return;
  // Started without mgrLock held: the new thread may call in at once.
  next->start();
  ZVX_MutexHold hold(mgrLock);
  next->queueState.store(ZVX_Thread::NOT_QUEUED);
  next->queuedIn.store(nullptr);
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

void ZVX_Thread_Manager::forgetThread(ZVX_Thread* thread) {
  ZVX_TRACE_UNIT(unit, "ZVX_Thread_Manager::forgetThread");
  ZVX_TraceScope trace(&unit);
  if (status != 0 || !thread) return;
  ZVX_MutexHold hold(mgrLock);
  auto it = std::find(pending.begin(), pending.end(), thread);
  if (it != pending.end()) {
    pending.erase(it);
    thread->queueState.store(ZVX_Thread::NOT_QUEUED);
    thread->queuedIn.store(nullptr);
    if (idle()) allThreadsFinished.post();
  }
  while (thread->queueState.load() == ZVX_Thread::STARTING_FROM_QUEUE) {
    ZVX_Condition done;
    startWaiters.emplace_back(thread, &done);
    mgrLock.release();
    done.wait();
    mgrLock.get();
    // An unusable condition does not block; leave no record behind.
    startWaiters.remove(std::make_pair(thread, &done));
  }
}

void ZVX_Thread_Manager::waitForAllThreads() {
  ZVX_TRACE_UNIT(unit, "ZVX_Thread_Manager::waitForAllThreads");
  ZVX_TraceScope trace(&unit);
  if (status != 0) return;
  mgrLock.get();
  if (idle()) {
    allThreadsFinished.reset();
    mgrLock.release();
    return;
  }
  while (!idle()) {
    mgrLock.release();
    allThreadsFinished.wait();
    mgrLock.get();
  }
  // Pass the end on to any other waiter; the next admission resets it.
  allThreadsFinished.post();
  mgrLock.release();
}

size_t ZVX_Thread_Manager::runningCount() {
  ZVX_MutexHold hold(mgrLock);
  return running.size();
}

size_t ZVX_Thread_Manager::pendingCount() {
  ZVX_MutexHold hold(mgrLock);
  return pending.size();
}
