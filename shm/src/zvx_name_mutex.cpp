/*
 * Provides named locks that exclude both other processes and other threads of this one. A lock is
 * a file with an fcntl record lock on it; since such locks belong to the whole process, a held
 * flag in each lock object keeps the threads apart. take() sets the flag first and then polls for
 * the file lock, and release() undoes both in the reverse order. The factory keeps one counted
 * object per path, so getNameMutex and returnNameMutex have to be paired. Files are created fully
 * prepared, and existing ones are checked before use.
 */
#include "zvx_name_mutex.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "zvx_env_registry.h"
#include "zvx_new.h"
#include "zvx_shm_util.h"
#include "zvx_time.h"

#ifndef ZVX_SHM_REDUCED
#include "zvx_logger.h"
#endif

namespace {

constexpr const char* kLockSuffix = ".zvxmutx";
constexpr const char* kLockGroup = "jxbrkrs";
constexpr const char* kProcessLockPrefix = "zvx_attach_";
constexpr mode_t kLockMode = 0660;

using Clock = std::chrono::steady_clock;

// Set once the process is ending; waits on pauses end at once.
std::atomic<bool> gWaitsEnded{false};
// Guards the changes of gWaitsEnded, so that a thread about to sleep in pause() cannot miss the
// wake-up.
std::mutex gPauseMutex;
std::condition_variable gPauseWake;
// Kept per thread, so that a caller can ask after its own failed get() whether the lock was busy
// or unusable.
thread_local bool tLastGetBusy = false;

// A refused or busy file: traced, and logged in the agent.
void reportRefused(const char* path, const char* why) {
  if (DUV1_Sync(ZVX_ShmTraceUnit()) & DUV1_ERROR)
    DUV1_Printf(ZVX_ShmTraceUnit(), "File %s refused: %s.", path, why);
#ifndef ZVX_SHM_REDUCED
  ZVX_Log("zvxcglbl.003", 0, 0, ZVXA172E, "ss", path, why);
#endif
}

void reportBusy(const char* path) {
  const int ms = static_cast<int>(ZVX_Time::scaledMillis(ZVX_Timing::kNamedLockWait));
  if (DUV1_Sync(ZVX_ShmTraceUnit()) & DUV1_ERROR)
    DUV1_Printf(ZVX_ShmTraceUnit(), "Lock %s busy for %d ms.", path, ms);
#ifndef ZVX_SHM_REDUCED
  ZVX_Log("zvxcglbl.004", 0, 0, ZVXA171W, "si", path, ms);
#endif
}

bool groupEntry(gid_t gid, std::vector<std::string>* members) {
  struct group entry;
  struct group* found = nullptr;
  std::vector<char> buf(16384);
  // An entry that does not fit the buffer fails with ERANGE and is treated like an unknown group.
  if (getgrgid_r(gid, &entry, buf.data(), buf.size(), &found) != 0 || !found) return false;
  for (char** m = found->gr_mem; m && *m; ++m) members->emplace_back(*m);
  return true;
}

// The user uid belongs to the group gid (its primary group or a listed member).
bool userInGroup(uid_t uid, gid_t gid) {
  struct passwd entry;
  struct passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (getpwuid_r(uid, &entry, buf.data(), buf.size(), &found) != 0 || !found) return false;
  // Checked apart from the member list, because a group entry need not list the users who have it
  // as their primary group.
  if (found->pw_gid == gid) return true;
  std::vector<std::string> members;
  if (!groupEntry(gid, &members)) return false;
  for (const std::string& m : members)
    if (m == found->pw_name) return true;
  return false;
}

// Why an existing file may not be used; null when it may.
const char* untrusted(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  // Exactly one link is required, so a file unlinked since it was opened, with a count of 0, is
  // refused as well.
  if (st.st_nlink != 1) return "it has more than one link";
  if (st.st_mode & S_IWOTH) return "it is writable by others";
  gid_t gid;
  if (ZVX_BrokerGroupId(&gid)) {
    // With the group known, write access for the group is accepted, since the lock files are
    // shared through it; the file must then carry that very group.
    if (st.st_gid != gid) return "its group is not jxbrkrs";
    if (st.st_uid != 0 && !userInGroup(st.st_uid, gid)) return "its owner is neither root nor in the group jxbrkrs";
    return nullptr;
  }
  if (st.st_mode & S_IWGRP) return "it is writable by its group";
  if (st.st_uid != 0 && st.st_uid != ::getuid()) return "its owner is neither root nor this process's user";
  return nullptr;
}

struct flock wholeFile(short type) {
  struct flock l;
  std::memset(&l, 0, sizeof l);
  l.l_type = type;
  l.l_whence = SEEK_SET;
  l.l_start = 0;
  // A length of 0 reaches to the end of the file however far it grows, so an empty lock file can
  // be locked too.
  l.l_len = 0;
  return l;
}

bool isProcessLockPath(const std::string& path) {
  const std::string name = ZVX_Name_Mutex_Factory::processLockName();
  const std::string own = ZVX_Name_Mutex_Factory::lockPath(name.c_str());
  return path == own;
}

}  // namespace

// Returns false both for an unknown group and for a failed lookup; *gid is then left unwritten.
bool ZVX_BrokerGroupId(gid_t* gid) {
  struct group entry;
  struct group* found = nullptr;
  std::vector<char> buf(16384);
  if (getgrnam_r(kLockGroup, &entry, buf.data(), buf.size(), &found) != 0 || !found) return false;
  *gid = found->gr_gid;
  return true;
}

namespace {

// Makes path a new file, ready (mode, group) before it appears under its name:
// made under a temporary name with O_EXCL and moved into place only when path
// does not exist. The descriptor; -1 with errno EEXIST when path exists.
int createReady(const char* path, int base, mode_t mode) {
  // Together with the process id this gives each call, also from parallel threads, a temporary
  // name of its own.
  static std::atomic<unsigned> serial{0};
  const std::string temporary = ZVX_FormatText("%s.%ld.%u.new", path, static_cast<long>(::getpid()), serial++);
  int fd;
  do {
    fd = ::open(temporary.c_str(), base | O_CREAT | O_EXCL, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat st;
  // The umask may have removed bits at the open: 0660 under a umask of 022 arrives as 0640 and is
  // set right here.
  if (::fstat(fd, &st) == 0 && (st.st_mode & 07777) != mode && ::fchmod(fd, mode) != 0)
    ZVX_ReportSystemFailure("fchmod", errno);
  gid_t gid;
  if (!ZVX_BrokerGroupId(&gid)) {
    if (DUV1_Sync(ZVX_ShmTraceUnit()) & DUV1_DETAIL)
      DUV1_Printf(ZVX_ShmTraceUnit(), "Group %s not known: file %s keeps its group", kLockGroup, path);
  } else if (st.st_gid != gid && ::fchown(fd, ::getuid(), gid) != 0) {
    // Only reported: the file is still put in place, with the group it was created with.
    ZVX_ReportSystemFailure("chown", errno);
  }
  // The rename is atomic and replaces nothing: of two processes creating the same path one
  // succeeds, and the other gets EEXIST and goes on to open the winner's file.
  if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path, RENAME_NOREPLACE) == 0) return fd;
  // Saved because unlink and close may overwrite errno, which the caller tests for EEXIST.
  const int error = errno;
  ::unlink(temporary.c_str());
  ::close(fd);
  errno = error;
  return -1;
}

}  // namespace

// Returns a descriptor or -1. With create set it tries to make the file first and opens an
// existing one only on EEXIST; a file it made itself skips the checks that an existing one must
// pass.
int ZVX_OpenBrokerFile(const char* path, int flags, bool create, mode_t mode, const char* operation) {
  // O_NOFOLLOW turns a symbolic link as the last path component into ELOOP, and O_NONBLOCK keeps
  // the open from hanging when the path is a FIFO.
  const int base = flags | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  int fd = -1;
  for (int round = 0; round < 2 && fd < 0; ++round) {
    if (create) {
      fd = createReady(path, base, mode);
      if (fd >= 0) return fd;
      if (errno != EEXIST) break;
    }
    do {
      fd = ::open(path, base);
    } while (fd < 0 && errno == EINTR);
    // Removed between the two: made anew once.
    if (fd < 0 && !(create && errno == ENOENT)) break;
  }
  if (fd < 0) {
    const int error = errno;
    if (error == ELOOP)
      reportRefused(path, "it is a symbolic link");
    else
      ZVX_ReportSystemFailure(operation, error);
    return -1;
  }
  struct stat st;
  // Examines the open descriptor and not the path, so the file checked is the file used even if
  // the name is replaced meanwhile.
  if (::fstat(fd, &st) != 0) {
    ZVX_ReportSystemFailure(operation, errno);
    ::close(fd);
    return -1;
  }
  if (const char* why = untrusted(st)) {
    reportRefused(path, why);
    ::close(fd);
    // Set after the close, so that the caller sees the refusal and not a leftover error.
    errno = EPERM;
    return -1;
  }
  return fd;
}

ZVX_Name_Mutex::ZVX_Name_Mutex(const char* p) : path(p ? p : ""), pathText(p ? p : "") {
  // Opened for writing because fcntl grants a write lock only on a descriptor that is open for
  // writing.
  fd = ZVX_OpenBrokerFile(pathText.c_str(), O_WRONLY, true, kLockMode, "OpenMutex");
  if (fd < 0) status = kUnusable;
}

ZVX_Name_Mutex::~ZVX_Name_Mutex() { cleanup(); }

void ZVX_Name_Mutex::cleanup() {
  // Closing a descriptor of the file also drops the record locks this process has on it, so a lock
  // still held ends here.
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Ends waits in all threads: those in pause() wake at once, those waiting for the held flag notice
// at their next poll. Later waits also fail while the lock is busy, until resumeWaits(); a free
// lock can still be taken.
void ZVX_Name_Mutex::endWaits() {
  {
    std::lock_guard<std::mutex> g(gPauseMutex);
    gWaitsEnded.store(true);
  }
  gPauseWake.notify_all();
}

void ZVX_Name_Mutex::resumeWaits() {
  std::lock_guard<std::mutex> g(gPauseMutex);
  gWaitsEnded.store(false);
}

bool ZVX_Name_Mutex::waitsEnded() { return gWaitsEnded.load(); }

bool ZVX_Name_Mutex::lastGetBusy() { return tLastGetBusy; }

void ZVX_Name_Mutex::pause(Clock::time_point until) {
  std::unique_lock<std::mutex> g(gPauseMutex);
  gPauseWake.wait_until(g, until, [] { return gWaitsEnded.load(); });
}

// Sets the held flag or gives up at the deadline. tryGet() passes the current time, so it returns
// at once when another thread has the lock.
bool ZVX_Name_Mutex::takeProcessMutex(Clock::time_point deadline) {
  std::unique_lock<std::mutex> g(stateMutex);
  // Another thread of this process holds it: woken by its release, or by
  // endWaits through the poll below.
  while (held) {
    if (gWaitsEnded.load() || Clock::now() >= deadline) return false;
    const Clock::time_point step = Clock::now() + std::chrono::milliseconds(
                                                      ZVX_Time::scaledMillis(ZVX_Timing::kNamedLockPoll));
    stateChanged.wait_until(g, step < deadline ? step : deadline);
  }
  held = true;
  return true;
}

void ZVX_Name_Mutex::giveProcessMutex() {
  {
    std::lock_guard<std::mutex> g(stateMutex);
    held = false;
  }
  // Notified after the mutex is released, so that the woken thread does not block on it straight
  // away.
  stateChanged.notify_one();
}

bool ZVX_Name_Mutex::get() {
  return take(Clock::now() + std::chrono::milliseconds(ZVX_Time::scaledMillis(ZVX_Timing::kNamedLockWait)), true);
}

bool ZVX_Name_Mutex::tryGet() { return take(Clock::now(), false); }

// Common path of get() and tryGet(). True means that both the flag and the file lock are held and
// release() is due; on false neither is.
bool ZVX_Name_Mutex::take(Clock::time_point deadline, bool reportBusyLock) {
  tLastGetBusy = false;
  if (!OK() || fd < 0) return false;
  if (!takeProcessMutex(deadline)) {
    tLastGetBusy = true;
    if (reportBusyLock) reportBusy(pathText.c_str());
    return false;
  }
  struct flock l = wholeFile(F_WRLCK);
  for (;;) {
    // F_SETLK does not wait. Polling with it, instead of blocking in F_SETLKW, lets the deadline
    // and endWaits() end the wait, and trying before the deadline test gives tryGet() its one
    // attempt.
    if (::fcntl(fd, F_SETLK, &l) == 0) return true;
    const int error = errno;
    if (error == EINTR) continue;
    // Both codes mean that another process holds the lock; other errors will not pass by waiting.
    if (error != EAGAIN && error != EACCES) {
      ZVX_ReportSystemFailure("Get records lock", error);
      break;
    }
    if (gWaitsEnded.load() || Clock::now() >= deadline) {
      tLastGetBusy = true;
      if (reportBusyLock) reportBusy(pathText.c_str());
      break;
    }
    const Clock::time_point step =
        Clock::now() + std::chrono::milliseconds(ZVX_Time::scaledMillis(ZVX_Timing::kNamedLockPoll));
    pause(step < deadline ? step : deadline);
  }
  // Reached on each failure after the flag was set; without it the other threads would find the
  // lock held for good.
  giveProcessMutex();
  return false;
}

void ZVX_Name_Mutex::release() {
  if (!OK() || fd < 0) return;
  struct flock l = wholeFile(F_UNLCK);
  // The file lock goes before the flag. In the other order a second thread could set the flag and
  // gain the file lock, which this unlock would then remove, as both belong to the same process.
  if (::fcntl(fd, F_SETLK, &l) != 0 && (DUV1_Sync(ZVX_ShmTraceUnit()) & DUV1_ERROR))
    DUV1_Printf(ZVX_ShmTraceUnit(), "Released mutex %s failed.", pathText.c_str());
  giveProcessMutex();
}

ZVX_Name_Mutex_Factory* ZVX_Name_Mutex_Factory::getInstance() {
  // Never deleted, so that objects destroyed at process exit can still return their locks.
  static ZVX_Name_Mutex_Factory* const ins = new ZVX_Name_Mutex_Factory();
  return ins;
}

std::string ZVX_Name_Mutex_Factory::lockPath(const char* name) {
  const std::string dir = ZVX_GetTempDirectory();
  const std::string text = name ? name : "";
  // A name that already starts with the directory is not prefixed again: with /tmp/ as the
  // directory, "abc" and "/tmp/abc" both give /tmp/abc.zvxmutx.
  if (text.compare(0, dir.size(), dir) == 0) return text + kLockSuffix;
  return dir + text + kLockSuffix;
}

std::string ZVX_Name_Mutex_Factory::processLockName() {
  return kProcessLockPrefix + std::to_string(static_cast<long>(::getpid()));
}

int ZVX_Name_Mutex_Factory::removeStaleProcessLocks() {
  const std::string dir = ZVX_GetTempDirectory();
  DIR* d = ::opendir(dir.c_str());
  if (!d) return 0;
  const size_t prefix = std::strlen(kProcessLockPrefix);
  const size_t suffix = std::strlen(kLockSuffix);
  int removed = 0;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    // The length test comes first: it leaves at least one character for the number and keeps the
    // subtraction below from wrapping. In zvx_attach_1234.zvxmutx, 23 characters less 11 and 8
    // leave the four digits.
    if (name.size() <= prefix + suffix || name.compare(0, prefix, kProcessLockPrefix) != 0 ||
        name.compare(name.size() - suffix, suffix, kLockSuffix) != 0)
      continue;
    const std::string digits = name.substr(prefix, name.size() - prefix - suffix);
    // At most nine digits, so that the value fits a pid_t.
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
    const long pid = std::strtol(digits.c_str(), nullptr, 10);
    if (pid <= 0) continue;
    // EPERM: the process lives under another user.
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    if (::unlinkat(::dirfd(d), name.c_str(), 0) == 0) ++removed;
  }
  ::closedir(d);
  if (removed > 0 && (DUV1_Sync(ZVX_ShmTraceUnit()) & DUV1_DETAIL))
    DUV1_Printf(ZVX_ShmTraceUnit(), "%d lock files of ended processes removed from %s", removed, dir.c_str());
  return removed;
}

// Each successful call adds one use, to be given back with returnNameMutex(). One object per path
// is essential: closing a second descriptor of the same file would drop the lock held through the
// first. The lock returned may be unusable, so callers check OK().
ZVX_Name_Mutex* ZVX_Name_Mutex_Factory::getNameMutex(const char* name) {
  if (!name) return nullptr;
  const std::string path = lockPath(name);
  ZVX_MutexHold hold(mutex);
  auto it = locks.find(path);
  if (it == locks.end()) {
    std::unique_ptr<ZVX_Name_Mutex> lock(ZVX_New<ZVX_Name_Mutex>(path.c_str()));
    if (!lock) return nullptr;
    handedOut.insert(lock.get());
    it = locks.emplace(path, std::move(lock)).first;
  }
  it->second->addMutexCount();
  return it->second.get();
}

void ZVX_Name_Mutex_Factory::returnNameMutex(ZVX_Name_Mutex* lock) {
  if (!lock) return;
  ZVX_MutexHold hold(mutex);
  // Looked up by address before any access, so a pointer already returned for the last time is
  // ignored without being read.
  if (handedOut.count(lock) == 0) return;
  lock->subtractMutexCount();
  if (lock->getMutexCount() > 0) return;
  handedOut.erase(lock);
  // A copy, since the erase below destroys the lock and its own text with it.
  const std::string path = lock->getNameChar();
  // No other process uses this process's own lock: its file goes with it.
  if (lock->OK() && isProcessLockPath(path) && ::unlink(path.c_str()) != 0 && errno != ENOENT)
    ZVX_ReportSystemFailure("unlink", errno);
  locks.erase(path);
}

size_t ZVX_Name_Mutex_Factory::entries() {
  ZVX_MutexHold hold(mutex);
  return locks.size();
}
