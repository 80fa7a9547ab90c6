// Base class of every thread the agent and the child program start. A derived
// class supplies the body in run(). The object is created before its thread and
// outlives it: waitForThreadToFinish and the destructor join the thread.
#pragma once
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "zvx_mutex.h"

class ZVX_Thread_Manager;
class ZVX_Thread_Set;

class ZVX_Thread {
 public:
  static constexpr int kClassId = 0x7FFF;  // collectable class identifier "ZVX_Thread"

  // States.
  enum { IDLE = 0, RUNNING = 1, UNUSABLE = 301, CREATE_FAILED = 302 };

  ZVX_Thread();
  virtual ~ZVX_Thread();
  ZVX_Thread(const ZVX_Thread&) = delete;
  ZVX_Thread& operator=(const ZVX_Thread&) = delete;

  int isA() const { return kClassId; }

  void start();
  // Asks a running thread to end (see isEndRequested) and waits for it.
  void stop();
  void reset();
  void notify();
  // 1 notified, 0 time-out (see ZVX_Condition::waitWithTimeout).
  int waitForNotify(int seconds, int nanoseconds);
  void waitForNotify();
  // Waits at most a number of (already scaled) milliseconds; 1 notified, 0 not.
  int waitForNotifyMillis(int64_t millis);
  void waitForThreadToFinish();
  int getStatus() const { return state.load(); }
  void setThreadManager(ZVX_Thread_Manager* manager) { threadManager.store(manager); }
  ZVX_Thread_Manager* getThreadManager() const { return threadManager.load(); }
  // The set whose places this thread runs in (see ZVX_Thread_Set); set before
  // the thread is started.
  void setThreadSet(ZVX_Thread_Set* set) { threadSet.store(set); }
  ZVX_Thread_Set* getThreadSet() const { return threadSet.load(); }

  // Set by stop and by the manager's teardown; bodies that can be stopped look at it.
  int isEndRequested() const { return endRequested.load(); }
  void requestEnd();

  virtual void run() {}

  static void* dispatchThread(void* object);
  void callRun();

  int getCreationResult() const { return creationResult.load(); }

  // The object is never started again; a queued start leaves the queue (a
  // start from the queue under way is waited for). The destructor does it; a
  // derived class whose members the manager may read, or the owner ending
  // the object, calls it first.
  void leaveQueue();

 private:
  friend class ZVX_Thread_Manager;
  // Where this object stands in a manager's queue (guarded by that manager's lock).
  enum { NOT_QUEUED = 0, QUEUED = 1, STARTING_FROM_QUEUE = 2 };

  void joinLocked();  // threadMutex held

  std::atomic<pthread_t> threadId{};
  std::atomic<int> state{IDLE};
  std::atomic<int> creationResult{0};
  std::atomic<pthread_t> starterId{};
  std::atomic<ZVX_Thread_Manager*> threadManager{nullptr};
  ZVX_Condition threadFinished;
  ZVX_Condition threadNotify;

  // Guards creating and joining the operating-system thread.
  std::mutex threadMutex;
  pthread_t handle{};
  bool joinable = false;
  bool destroying = false;
  std::atomic<int> endRequested{0};
  // The manager that admitted the running thread (removeThread goes there).
  std::atomic<ZVX_Thread_Manager*> admittedBy{nullptr};
  // The manager whose queue holds this object, and the queue state.
  std::atomic<ZVX_Thread_Manager*> queuedIn{nullptr};
  std::atomic<int> queueState{NOT_QUEUED};
  std::atomic<ZVX_Thread_Set*> threadSet{nullptr};
  // Admitted in its set's places rather than one of its own (guarded by the
  // admitting manager's lock).
  bool inSet = false;
};
