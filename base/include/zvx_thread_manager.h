// Bounds the number of admitted threads that run at the same time; further
// starts wait first-in first-out until running ones end. In the child program
// the manager has no limit and no queue.
// Lock order: a thread object's own start mutex before mgrLock; mgrLock is
// never held while a thread is created or joined.
#pragma once
#include <cstddef>
#include <functional>
#include <list>
#include <utility>

#include "zvx_mutex.h"

class ZVX_Thread;

class ZVX_Thread_Manager {
 public:
  static constexpr int kDefaultMaxThreads = 43;  // maximumAgentCollectionThreads

  explicit ZVX_Thread_Manager(int maxThreads = kDefaultMaxThreads);
  // The limit read from limit() at each admission (the agent's parameter, which
  // is set after the manager is created).
  explicit ZVX_Thread_Manager(std::function<int()> limit);
  ~ZVX_Thread_Manager();
  ZVX_Thread_Manager(const ZVX_Thread_Manager&) = delete;
  ZVX_Thread_Manager& operator=(const ZVX_Thread_Manager&) = delete;

  // 0 start the thread now, 2 queued.
  int addThread(ZVX_Thread* thread);
  void removeThread(ZVX_Thread* thread);
  void waitForAllThreads();
  int getStatus() const { return status; }

  // A thread object being destroyed leaves the queue; a start from the queue
  // that is under way is waited for.
  void forgetThread(ZVX_Thread* thread);

  size_t runningCount();
  size_t pendingCount();

 private:
  bool idle() const { return running.empty() && pending.empty() && startsInFlight == 0; }

  int status = 0;
  ZVX_Condition allThreadsFinished;
  // Its place in the agent's one lock order: docs/threads.md.
  ZVX_Mutex mgrLock;
  std::list<ZVX_Thread*> running;  // admission order, not owned
  std::list<ZVX_Thread*> pending;  // first in first out, not owned
  std::function<int()> maxThreads;
  bool tearingDown = false;
  // Starts from the queue still being completed by removeThread; the manager
  // is not idle (and must not be destroyed) until they are done.
  int startsInFlight = 0;
  // Destructors waiting for a start from the queue to complete.
  std::list<std::pair<ZVX_Thread*, ZVX_Condition*>> startWaiters;
};
