// Named cross-process locks: a process mutex (orders the threads of one
// process) joined to an fcntl write lock over the whole of a lock file (orders
// the processes: the agent, the dump tool and the broker-side writer), and the
// per-process factory that shares one lock object per lock-file path.
//
// Lock files are "<temporary directory><name>.zvxmutx" (a name that already
// begins with the temporary directory is not prefixed again). A new one is
// made ready (mode 0660 by fchmod, the group "jxbrkrs" by fchown) before it
// appears under its name; the process umask is never changed. One that exists is used
// only when it is trusted (ZVX_OpenBrokerFile below); otherwise it is refused
// with ZVXA172E naming it, the lock is unusable (status 301) and so is the
// segment that asked for it. Files are opened write-only, never through a
// symbolic link (O_NOFOLLOW) and close-on-exec. Shared lock files are never
// removed: a process that recreated one while another held it would hold the
// same lock at once. A per-process lock (named with the process id, used by no
// other process) is the exception: its file is removed when the process gives
// the lock back for the last time, and the agent removes those of processes
// that no longer exist when it starts (removeStaleProcessLocks).
//
// get() takes the process mutex, then the file lock, and never waits without
// bound: both are tried without blocking and tried again every
// ZVX_Timing::kNamedLockPoll until ZVX_Timing::kNamedLockWait has passed (both
// scaled by the time seam). A lock still held elsewhere then is reported busy
// (ZVXA171W naming the lock file), and get() returns false holding nothing, as
// for any failed file lock (message 71, "Get records lock"): the caller never
// goes on as if it held the lock; lastGetBusy() tells the two apart. Once
// endWaits() was called (the process is ending) every wait in progress ends at
// once and every later get() makes one attempt without waiting. release()
// gives the file lock and the process mutex back in the opposite order. The
// process mutex is not recursive.
//
// Lock order of the model's named locks, for the agent and the broker-side
// writer alike: segment lock before attach-table lock; area lock before record
// locks. A statistics reset holds the statistics-area lock and takes each
// record's lock around that record's rewrite; the writer's update holds the
// record's lock and, at the maximum count, gives it back before the reset
// takes the area lock, then takes it again.
#pragma once
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "zvx_mutex.h"
#include "zvx_string.h"

// The group id of "jxbrkrs", which lock files, key files and segments get;
// false when the host has no such group.
bool ZVX_BrokerGroupId(gid_t* gid);

// Opens a lock or key file of a broker segment with flags (O_RDONLY or
// O_WRONLY; O_NOFOLLOW, O_CLOEXEC, O_NOCTTY and O_NONBLOCK are added). With
// create, a missing file is made under a temporary name with O_EXCL, given
// mode (fchmod) and the group "jxbrkrs" (fchown), and moved to path only if
// path still does not exist (so no process sees it half made). A file that
// exists is used only when it is a regular file with one link, owned by root
// or by a user of the group "jxbrkrs", of that group, and not writable by
// others (on a host without the group: owned by root or by this process's real
// user, and writable by neither group nor others); any other, a symbolic link
// included, is refused with ZVXA172E naming it. The descriptor, or -1
// (refused, or the open failed: message 71 with operation).
int ZVX_OpenBrokerFile(const char* path, int flags, bool create, mode_t mode, const char* operation);

class ZVX_Name_Mutex {
 public:
  static constexpr int kUnusable = 301;

  // Opens or creates the lock file at path; status 0, or 301 when it cannot be
  // opened (message 71 "OpenMutex").
  explicit ZVX_Name_Mutex(const char* path);
  ~ZVX_Name_Mutex();
  ZVX_Name_Mutex(const ZVX_Name_Mutex&) = delete;
  ZVX_Name_Mutex& operator=(const ZVX_Name_Mutex&) = delete;

  // True when both the process mutex and the file lock are held; false at once
  // for an unusable lock, and after a bounded wait for a busy one.
  bool get();
  // One attempt at both, never waiting and reporting no busy lock.
  bool tryGet();
  void release();
  void cleanup();
  // The last failed get of the calling thread ran out of its wait (the lock
  // was busy), as opposed to failing otherwise.
  static bool lastGetBusy();

  // The process is ending: waits in progress end at once and later gets try
  // once without waiting. resumeWaits undoes it (for tests).
  static void endWaits();
  static void resumeWaits();
  static bool waitsEnded();

  bool OK() const { return status == 0; }
  int getStatus() const { return status; }
  const char* getNameChar() const { return pathText.c_str(); }

  // Reference count, kept by the factory under its mutex.
  void addMutexCount() { ++count; }
  void subtractMutexCount() { --count; }
  int getMutexCount() const { return count; }

 private:
  // get and tryGet: both parts, trying again until the deadline.
  bool take(std::chrono::steady_clock::time_point deadline, bool reportBusyLock);
  // Waits until the deadline, or less when endWaits is called.
  static void pause(std::chrono::steady_clock::time_point until);
  bool takeProcessMutex(std::chrono::steady_clock::time_point deadline);
  void giveProcessMutex();

  int status = 0;
  int count = 0;
  // The process mutex: held flag and its waits (timed, so that no thread of the
  // process waits for it without bound either).
  std::mutex stateMutex;
  std::condition_variable stateChanged;
  bool held = false;
  int fd = -1;
  ZVX_String path;
  std::string pathText;
};

class ZVX_Name_Mutex_Factory {
 public:
  // The process's factory, created exactly once on the first call (from any
  // thread) and kept until the process ends.
  static ZVX_Name_Mutex_Factory* getInstance();

  // The lock-file path of a lock name (see the top of this file).
  static std::string lockPath(const char* name);

  // The lock of name's path with its count raised by one; created (even when
  // its file cannot be opened: test OK()) when the process has none. Null for
  // a null name or when the object cannot be allocated.
  ZVX_Name_Mutex* getNameMutex(const char* name);
  // Lowers the count of a lock this factory handed out; at 0 the lock is
  // deleted, which closes its file (and removes it for a per-process lock).
  // Anything else changes nothing.
  void returnNameMutex(ZVX_Name_Mutex* lock);

  // The name of this process's per-process lock (the attach table's):
  // "zvx_attach_<pid>".
  static std::string processLockName();
  // Removes the per-process lock files of processes that no longer exist from
  // the temporary directory; the number removed.
  static int removeStaleProcessLocks();

  // Number of locks held (for tests).
  size_t entries();

 private:
  ZVX_Name_Mutex_Factory() = default;
  ZVX_Mutex mutex;  // guards locks, handedOut and the counts
  std::map<std::string, std::unique_ptr<ZVX_Name_Mutex>> locks;
  std::set<const ZVX_Name_Mutex*> handedOut;
};
