// Named cross-process locks: a process mutex (orders the threads of one
// process) joined to an fcntl write lock over the whole of a lock file (orders
// the processes: the agent, the dump tool and the broker-side writer), and the
// per-process factory that shares one lock object per lock-file path.
//
// Lock files are "<temporary directory><name>.zvxmutx" (a name that already
// begins with the temporary directory is not prefixed again). They are opened
// write-only, created with mode 0660, never through a symbolic link
// (O_NOFOLLOW) and close-on-exec; a special file is refused. The mode is set
// with fchmod and the group "jxbrkrs" with fchown on the descriptor; the
// process umask is never changed. Lock files are never removed: a process that
// recreated one while another held it would hold the same lock at once.
//
// get() takes the process mutex, then the file lock (F_SETLKW, retried on
// EINTR); it returns true only when both are held. A failed file lock is
// reported (message 71, "Get records lock"), gives the process mutex back and
// returns false: the caller never goes on as if it held the lock. release()
// gives them back in the opposite order. The process mutex is not recursive.
//
// Lock order of the model's named locks, for the agent and the broker-side
// writer alike: segment lock before attach-table lock; area lock before record
// locks. A statistics reset holds the statistics-area lock and takes each
// record's lock around that record's rewrite; the writer's update holds the
// record's lock and, at the maximum count, gives it back before the reset
// takes the area lock, then takes it again.
#pragma once
#include <sys/types.h>

#include <map>
#include <memory>
#include <set>
#include <string>

#include "zvx_mutex.h"
#include "zvx_string.h"

// The group id of "jxbrkrs", which lock files, key files and segments get;
// false when the host has no such group.
bool ZVX_BrokerGroupId(gid_t* gid);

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
  // for an unusable lock.
  bool get();
  void release();
  void cleanup();

  bool OK() const { return status == 0; }
  int getStatus() const { return status; }
  const char* getNameChar() const { return pathText.c_str(); }

  // Reference count, kept by the factory under its mutex.
  void addMutexCount() { ++count; }
  void subtractMutexCount() { --count; }
  int getMutexCount() const { return count; }

 private:
  int status = 0;
  int count = 0;
  ZVX_Mutex processMutex;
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
  // deleted, which closes its file. Anything else changes nothing.
  void returnNameMutex(ZVX_Name_Mutex* lock);

  // Number of locks held (for tests).
  size_t entries();

 private:
  ZVX_Name_Mutex_Factory() = default;
  ZVX_Mutex mutex;  // guards locks, handedOut and the counts
  std::map<std::string, std::unique_ptr<ZVX_Name_Mutex>> locks;
  std::set<const ZVX_Name_Mutex*> handedOut;
};
