#include "zvx_thread.h"

#include <cstdarg>

#include <zvxfw/duv1.h>

#include "zvx_agent_link.h"
#include "zvx_exception.h"
#include "zvx_logger.h"
#include "zvx_trace.h"
#include "zvx_thread_manager.h"

namespace {

// Thread identifiers as message inserts.
int idInsert(pthread_t t) { return static_cast<int>(static_cast<unsigned long>(t)); }

}  // namespace

ZVX_Thread::ZVX_Thread() {
  ZVX_TRACE_UNIT(unit, "ZVX_Thread::ZVX_Thread");
  ZVX_TraceScope trace(&unit);
  if (threadFinished.getStatus() != 0) {
    state.store(UNUSABLE);
    ZVX_Log("zvxathrd.001", 0, 0, ZVXA015E, "ssis", "threadFinished", "ZVX_Condition", threadFinished.getStatus(),
           "ZVX_Thread");
  }
  if (threadNotify.getStatus() != 0) {
    state.store(UNUSABLE);
    ZVX_Log("zvxathrd.002", 0, 0, ZVXA015E, "ssis", "threadNotify", "ZVX_Condition", threadNotify.getStatus(),
           "ZVX_Thread");
  }
  reset();
  threadManager.store(pZVXAgentLink ? pZVXAgentLink->getThreadManager() : nullptr);
}

ZVX_Thread::~ZVX_Thread() {
  ZVX_TRACE_UNIT(unit, "ZVX_Thread::~ZVX_Thread");
  ZVX_TraceScope trace(&unit);
  leaveQueue();
  if (state.load() != UNUSABLE) waitForThreadToFinish();
}

void ZVX_Thread::leaveQueue() {
  {
    std::lock_guard<std::mutex> g(threadMutex);
    destroying = true;
  }
  // A queued object must never be started once it is gone.
  if (queueState.load() != NOT_QUEUED) {
    ZVX_Thread_Manager* m = queuedIn.load();
    if (m) m->forgetThread(this);
  }
}

void ZVX_Thread::start() {
  ZVX_TRACE_UNIT(unit, "ZVX_Thread::start");
  ZVX_TraceScope trace(&unit);
  // A running body may start itself only by mistake; answer without the lock.
  if (state.load() == RUNNING) {
    ZVX_Log("zvxathrd.005", 0, 0, ZVXA018E, "ii", idInsert(starterId.load()), idInsert(threadId.load()));
    return;
  }
  // What waits and fits now (a higher limit) goes first.
  if (ZVX_Thread_Manager* m = threadManager.load(); m && queueState.load() == NOT_QUEUED) m->admitWaiting();
  std::unique_lock<std::mutex> g(threadMutex);
  int st = state.load();
  if (st == RUNNING) {
    ZVX_Log("zvxathrd.005", 0, 0, ZVXA018E, "ii", idInsert(starterId.load()), idInsert(threadId.load()));
    return;
  }
  if (st == UNUSABLE) {
    ZVX_Log("zvxathrd.006", 0, 0, ZVXA019E, "iss", st, "ZVX_Thread", "started");
    return;
  }
  // A start from the queue goes back to the manager that queued the object.
  ZVX_Thread_Manager* mgr = threadManager.load();
  if (queueState.load() == STARTING_FROM_QUEUE && queuedIn.load()) mgr = queuedIn.load();
  if (destroying) {
    g.unlock();
    // Popped from the queue while being destroyed: give the place back.
    if (queueState.load() == STARTING_FROM_QUEUE && mgr) mgr->removeThread(this);
    return;
  }
  // The previous run's thread has returned from run but may not have ended.
  joinLocked();
  if (mgr && mgr->addThread(this) == 2) {
    ZVX_Log("zvxathrd.004", 0, 0, ZVXA017I, "i", idInsert(pthread_self()));
    return;
  }
  admittedBy.store(mgr);
  starterId.store(pthread_self());
  // Running before the thread exists, so that the end of a quick run is not overwritten.
  state.store(RUNNING);
  pthread_t tid;
  int rc = pthread_create(&tid, nullptr, dispatchThread, this);
  creationResult.store(rc);
  if (rc != 0) {
    state.store(CREATE_FAILED);
    admittedBy.store(nullptr);
    ZVX_Log("zvxathrd.003", 0, 0, ZVXA016E, "ii", rc, idInsert(starterId.load()));
    if (trace.error()) DUV1_Printf(&unit, "Thread creation failed, rc = %d", rc);
    g.unlock();
    // A thread that was never created does not keep a place in its manager.
    if (mgr) mgr->removeThread(this);
    return;
  }
  handle = tid;
  joinable = true;
  threadId.store(tid);
  if (trace.detail()) DUV1_Printf(&unit, "Thread started");
}

void ZVX_Thread::stop() {
  ZVX_TRACE_UNIT(unit, "ZVX_Thread::stop");
  ZVX_TraceScope trace(&unit);
  if (state.load() != RUNNING) return;
  requestEnd();
  waitForThreadToFinish();
  // A later start runs a fresh body (a body stopping itself keeps the request).
  if (state.load() != RUNNING) endRequested.store(0);
}

void ZVX_Thread::requestEnd() {
  endRequested.store(1);
  threadNotify.post();
}

void ZVX_Thread::reset() {
  ZVX_TRACE_UNIT(unit, "ZVX_Thread::reset");
  ZVX_TraceScope trace(&unit);
  int st = state.load();
  if (st == RUNNING || st == UNUSABLE) return;
  std::lock_guard<std::mutex> g(threadMutex);
  st = state.load();
  if (st == RUNNING || st == UNUSABLE) return;
  joinLocked();
  threadId.store(pthread_t{});
  threadFinished.reset();
  threadNotify.reset();
  creationResult.store(0);
  endRequested.store(0);
  state.store(IDLE);
}

void ZVX_Thread::notify() {
  ZVX_TRACE_UNIT(unit, "ZVX_Thread::notify");
  ZVX_TraceScope trace(&unit);
  threadNotify.post();
}

int ZVX_Thread::waitForNotify(int seconds, int nanoseconds) {
  ZVX_TRACE_UNIT(unit, "ZVX_Thread::waitForNotify");
  ZVX_TraceScope trace(&unit);
  return threadNotify.waitWithTimeout(seconds, nanoseconds);
}

void ZVX_Thread::waitForNotify() {
  ZVX_TRACE_UNIT(unit, "ZVX_Thread::waitForNotify");
  ZVX_TraceScope trace(&unit);
  threadNotify.wait();
}

int ZVX_Thread::waitForNotifyMillis(int64_t millis) {
  ZVX_TRACE_UNIT(unit, "ZVX_Thread::waitForNotifyMillis");
  ZVX_TraceScope trace(&unit);
  return threadNotify.waitMillis(millis);
}

void ZVX_Thread::waitForThreadToFinish() {
  ZVX_TRACE_UNIT(unit, "ZVX_Thread::waitForThreadToFinish");
  ZVX_TraceScope trace(&unit);
  // The body itself cannot wait for its own end.
  if (state.load() == RUNNING && pthread_equal(threadId.load(), pthread_self())) return;
  std::lock_guard<std::mutex> g(threadMutex);
  joinLocked();
}

void ZVX_Thread::joinLocked() {
  if (!joinable || pthread_equal(handle, pthread_self())) return;
  pthread_join(handle, nullptr);
  joinable = false;
}

void* ZVX_Thread::dispatchThread(void* object) {
  static_cast<ZVX_Thread*>(object)->callRun();
  return nullptr;
}

void ZVX_Thread::callRun() {
  ZVX_TRACE_UNIT(unit, "ZVX_Thread::callRun");
  ZVX_TraceScope trace(&unit);
  ZVX_Exception_Handler* handler = ZVX_Exception_Handler::getHandler();
  if (handler) handler->initThreadHandlers();
  run();
  ZVX_Thread_Manager* mgr = admittedBy.exchange(nullptr);
  state.store(IDLE);
  // May start the next queued thread from this one.
  if (mgr) mgr->removeThread(this);
  if (handler) handler->cleanupThreadHandlers();
  threadFinished.post();
}
