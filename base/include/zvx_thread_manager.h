// Bounds the number of admitted threads that run at the same time; further
// starts wait first-in first-out until running ones end. A thread set (below)
// is admitted whole: its leader's start asks for all of its places at once.
// In the child program the manager has no limit and no queue.
// Lock order: a thread object's own start mutex before mgrLock; mgrLock is
// never held while a thread is created or joined.
#pragma once
#include <atomic>
#include <cstddef>
#include <functional>
#include <list>
#include <string>
#include <utility>

#include "zvx_mutex.h"

class ZVX_Thread;

// The threads one owner runs together for its whole life (a broker's
// collector, dispatcher, receiver and flow events), so that none of them can
// be admitted while another waits. The start of the leader asks for all the
// places at once: admitted whole, or queued whole (in order) until they fit.
// Once admitted, the other threads of the set start without asking; the
// places are given back when no thread of the set runs any more. Outlives
// every thread that names it.
class ZVX_Thread_Set {
 public:
  ZVX_Thread_Set(ZVX_Thread* leader, int places, std::string label)
      : leader(leader), places(places < 1 ? 1 : places), label(std::move(label)) {}
  ZVX_Thread_Set(const ZVX_Thread_Set&) = delete;
  ZVX_Thread_Set& operator=(const ZVX_Thread_Set&) = delete;

  int getPlaces() const { return places; }
  const std::string& getLabel() const { return label; }
  // The leader's start is queued.
  bool isWaiting() const { return waiting.load(); }

 private:
  friend class ZVX_Thread_Manager;
  ZVX_Thread* const leader;
  const int places;
  const std::string label;
  // Guarded by the manager's mgrLock.
  bool admitted = false;
  int runningThreads = 0;
  bool hasWaited = false;
  std::atomic<bool> waiting{false};
};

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

  // 0 start the thread now, 2 queued. Nothing is admitted ahead of what
  // waits in the queue.
  int addThread(ZVX_Thread* thread);
  // Starts what waits in the queue and fits now (the limit is read afresh);
  // called before each admission, with no thread's start mutex held.
  void admitWaiting();
  void removeThread(ZVX_Thread* thread);
  void waitForAllThreads();
  // Shutdown: every queued start is dropped and never runs (what waits for
  // all threads then waits only for those admitted).
  void dropQueue();
  int getStatus() const { return status; }

  // A thread object being destroyed leaves the queue; a start from the queue
  // that is under way is waited for.
  void forgetThread(ZVX_Thread* thread);

  size_t runningCount();
  size_t pendingCount();

  struct Usage {
    int limit;      // the limit read now
    int inUse;      // places of the admitted threads and sets
    int needed;     // the limit that would admit all of them and the queue
  };
  Usage usage();

 private:
  bool idle() const { return running.empty() && pending.empty() && startsInFlight == 0; }
  int readLimit() const;
  // Places the start of a thread asks for (a set's leader: the whole set).
  static int placesOf(const ZVX_Thread* thread);
  // mgrLock held: counts an admitted thread in.
  void admitLocked(ZVX_Thread* thread);
  // mgrLock held: takes from the queue, in order, what fits now; an entry
  // larger than the whole limit waits without holding up those behind it.
  std::list<ZVX_Thread*> takeFittingLocked();
  // mgrLock held: the queue holds an entry that a new start must not pass.
  bool waitsAheadLocked(int limit) const;
  // Starts what takeFittingLocked took, without mgrLock held.
  void startTaken(std::list<ZVX_Thread*> taken);

  int status = 0;
  ZVX_Condition allThreadsFinished;
  // Its place in the agent's one lock order: docs/threads.md.
  ZVX_Mutex mgrLock;
  std::list<ZVX_Thread*> running;  // admission order, not owned
  int placesInUse = 0;             // of the running threads and admitted sets
  std::list<ZVX_Thread*> pending;  // first in first out, not owned
  std::function<int()> maxThreads;
  bool tearingDown = false;
  // Starts from the queue still being completed by removeThread; the manager
  // is not idle (and must not be destroyed) until they are done.
  int startsInFlight = 0;
  // Destructors waiting for a start from the queue to complete.
  std::list<std::pair<ZVX_Thread*, ZVX_Condition*>> startWaiters;
};
