// Named cross-process locks: lock-file paths, the factory's sharing and
// counts, refused lock files, and exclusion between threads and processes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "shm_support.h"
#include "zvx_logger.h"
#include "zvx_name_mutex.h"
#include "zvx_lock_holder.h"
#include "zvx_process.h"
#ifndef ZVX_SHM_REDUCED
#include "zvx_repeat_log.h"
#endif

namespace {

const shmtest::HostEnvironment* const gHost = shmtest::HostEnvironment::instance();

std::string tempDir() { return ZVX_GetTempDirectory(); }

ZVX_Name_Mutex_Factory& factory() { return *ZVX_Name_Mutex_Factory::getInstance(); }

// Waits up to 10 s for the child and returns its exit code (-1 on a hang).
int waitChild(pid_t pid) {
  for (int i = 0; i < 1000; ++i) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
    usleep(10000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

// One byte from fd within ms milliseconds, or -1.
int readByte(int fd, int ms) {
  struct pollfd p = {fd, POLLIN, 0};
  if (poll(&p, 1, ms) != 1) return -1;
  char c;
  return ::read(fd, &c, 1) == 1 ? c : -1;
}

TEST(NameMutex, TheTemporaryDirectoryIsTheHostRoots) {
  EXPECT_EQ(tempDir(), shmtest::HostEnvironment::rootPath() + "/tmp/");
}

TEST(NameMutex, LockPathsArePrefixedOnce) {
  const std::string dir = tempDir();
  EXPECT_EQ(ZVX_Name_Mutex_Factory::lockPath("zvx_attach_42"), dir + "zvx_attach_42.zvxmutx");
  EXPECT_EQ(ZVX_Name_Mutex_Factory::lockPath((dir + "U1.zvxcshme").c_str()), dir + "U1.zvxcshme.zvxmutx");
  EXPECT_EQ(ZVX_Name_Mutex_Factory::lockPath("/elsewhere/U1"), dir + "/elsewhere/U1.zvxmutx");
}

TEST(NameMutex, FactorySharesOneObjectPerPathWithACount) {
  const size_t before = factory().entries();
  ZVX_Name_Mutex* a = factory().getNameMutex("shared_name");
  ZVX_Name_Mutex* b = factory().getNameMutex("shared_name");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->getMutexCount(), 2);
  EXPECT_TRUE(a->OK());
  EXPECT_EQ(std::string(a->getNameChar()), tempDir() + "shared_name.zvxmutx");
  struct stat st;
  ASSERT_EQ(::stat(a->getNameChar(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0660u) << "the mode is exact whatever the umask";
  factory().returnNameMutex(a);
  EXPECT_EQ(factory().entries(), before + 1) << "the first return leaves it open";
  EXPECT_EQ(b->getMutexCount(), 1);
  factory().returnNameMutex(b);
  EXPECT_EQ(factory().entries(), before);
  factory().returnNameMutex(nullptr);
  ZVX_Name_Mutex stranger((tempDir() + "stranger.zvxmutx").c_str());
  factory().returnNameMutex(&stranger);
  EXPECT_EQ(factory().entries(), before) << "a lock the factory does not hold changes nothing";
  EXPECT_EQ(factory().getNameMutex(nullptr), nullptr);
}

TEST(NameMutex, UmaskIsNeverChanged) {
  const mode_t old = ::umask(0027);
  ZVX_Name_Mutex m((tempDir() + "umask_probe.zvxmutx").c_str());
  const mode_t now = ::umask(old);
  EXPECT_EQ(now, 0027u);
  struct stat st;
  ASSERT_EQ(::stat(m.getNameChar(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0660u);
}

// Existing lock files: who made them decides whether they are used. A new
// one is the process's own (0660, the broker group).
TEST(NameMutex, ExistingLockFilesAreUsedOnlyWhenTrusted) {
  std::string missing;
  const std::vector<gid_t> groups = zvxtest::agentGroups(&missing);
  ZVX_REQUIRE_SETUP(!groups.empty(), missing);
  const gid_t broker = groups[0];
  const gid_t other = broker == 0 ? 1 : 0;
  ZVX_Logger logger;
  pLogger = &logger;
  struct Case {
    const char* title;
    uid_t uid;
    gid_t gid;
    mode_t mode;
    bool linked;       // a second link to the file
    const char* why;   // null: used
  };
  const Case cases[] = {
      {"root, broker group", 0, broker, 0660, false, nullptr},
      {"root, broker group, read-only for the group", 0, broker, 0640, false, nullptr},
      {"another group", 0, other, 0660, false, "its group is not jxbrkrs"},
      {"an owner outside the broker group", 4242, broker, 0660, false,
       "its owner is neither root nor in the group jxbrkrs"},
      {"writable by others", 0, broker, 0662, false, "it is writable by others"},
      {"a hard link to another file", 0, broker, 0660, true, "it has more than one link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    zvxtest::TempDir dir;
    const std::string path = dir.file("lock.zvxmutx");
    const std::string victim = dir.file("victim");
    zvxtest::writeFile(c.linked ? victim : path, "");
    const std::string& file = c.linked ? victim : path;
    ASSERT_EQ(::chown(file.c_str(), c.uid, c.gid), 0);
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    if (c.linked) {
      ASSERT_EQ(::link(victim.c_str(), path.c_str()), 0);
    }
    zvxtest::MessageCapture capture;
    ZVX_Name_Mutex m(path.c_str());
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, c.uid) << "never taken over";
    EXPECT_EQ(st.st_gid, c.gid);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    if (!c.why) {
      EXPECT_TRUE(m.OK());
      EXPECT_TRUE(m.get());
      m.release();
      EXPECT_TRUE(capture.messages().empty());
      continue;
    }
    EXPECT_FALSE(m.OK());
    EXPECT_FALSE(m.get());
#ifndef ZVX_SHM_REDUCED
    ASSERT_EQ(capture.count(ZVXA172E), 1);
    EXPECT_EQ(capture.messages()[0].inserts, path + "|" + c.why);
#endif
  }
  zvxtest::TempDir dir;
  const std::string fresh = dir.file("fresh.zvxmutx");
  ZVX_Name_Mutex made(fresh.c_str());
  EXPECT_TRUE(made.OK());
  struct stat st;
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_gid, broker);
  EXPECT_EQ(st.st_uid, ::getuid());
  EXPECT_EQ(st.st_mode & 07777, 0660u);
  pLogger = nullptr;
}

struct RefusedCase {
  const char* title;
  void (*make)(const std::string& path, const std::string& dir);
  bool link;  // refused as a link (ZVXA172E) rather than a failed open (71)
};

const RefusedCase kRefused[] = {
    {"a symbolic link to a file",
     [](const std::string& p, const std::string& d) {
       zvxtest::writeFile(d + "victim", "keep");
       ASSERT_EQ(::symlink((d + "victim").c_str(), p.c_str()), 0);
     },
     true},
    {"a dangling symbolic link",
     [](const std::string& p, const std::string& d) { ASSERT_EQ(::symlink((d + "not-there").c_str(), p.c_str()), 0); },
     true},
    {"a named pipe", [](const std::string& p, const std::string&) { ASSERT_EQ(::mkfifo(p.c_str(), 0660), 0); }, false},
    {"a directory", [](const std::string& p, const std::string&) { ASSERT_EQ(::mkdir(p.c_str(), 0700), 0); }, false},
    {"a missing directory", [](const std::string&, const std::string&) {}, false},
};

TEST(NameMutex, LockFilesThatAreNotPlainFilesAreRefused) {
  ZVX_Logger logger;
  pLogger = &logger;
  for (const RefusedCase& c : kRefused) {
    SCOPED_TRACE(c.title);
    zvxtest::TempDir dir;
    const std::string d = dir.path() + "/";
    const std::string path = std::string(c.title) == "a missing directory" ? d + "no/such/lock.zvxmutx" : d + "lock.zvxmutx";
    c.make(path, d);
    zvxtest::MessageCapture capture;
    ZVX_Name_Mutex m(path.c_str());
    EXPECT_FALSE(m.OK());
    EXPECT_EQ(m.getStatus(), 301);
    EXPECT_FALSE(m.get()) << "an unusable lock is never held";
    m.release();
    if (std::string(c.title) == "a symbolic link to a file") {
      EXPECT_EQ(zvxtest::readFile(d + "victim"), "keep");
    }
    if (std::string(c.title) == "a dangling symbolic link") {
      EXPECT_NE(::access((d + "not-there").c_str(), F_OK), 0) << "nothing created through the link";
    }
#ifdef ZVX_SHM_REDUCED
    EXPECT_TRUE(capture.messages().empty());
#else
    if (c.link) {
      ASSERT_EQ(capture.count(ZVXA172E), 1);
      EXPECT_EQ(capture.messages()[0].inserts, path + "|it is a symbolic link");
    } else {
      ASSERT_EQ(capture.count(ZVXA071E), 1);
      EXPECT_EQ(capture.messages()[0].key, "zvxcglbl.002");
      EXPECT_EQ(capture.messages()[0].inserts.rfind("OpenMutex|Error ", 0), 0u) << capture.messages()[0].inserts;
    }
#endif
  }
  pLogger = nullptr;
}

#ifndef ZVX_SHM_REDUCED
// A lock file that cannot be opened, met by attempts at a broker's segment:
// its ZVXA071E is held back until the attempt knows whether it starts the
// run of the unusable segment (logged) or goes on one (dropped); an attempt
// that finds the segment usable, or ends undecided, logs it; one begun while
// the run goes on drops it; once decided, failures are logged as they come.
TEST(NameMutex, AnUnopenableLockIsLoggedOncePerRunWhicheverAttemptMeetsItFirst) {
  ZVX_Logger logger;
  pLogger = &logger;
  zvxtest::TempDir dir;
  const std::string missing = dir.path() + "/no/such/lock.zvxmutx";
  const char* const broker = "BRKATTEMPT";
  // One failed open of the lock, as an attempt's segment makes it.
  auto open = [&] {
    ZVX_Name_Mutex m(missing.c_str());
    EXPECT_FALSE(m.OK());
  };
  zvxtest::MessageCapture capture;

  struct Case {
    const char* title;
    bool runBefore;  // another attempt started the run before this one began
    int outcome;     // 0 unusable, 1 usable, 2 undecided
    bool starts;
    int logged;  // ZVXA071E of the attempt
  } cases[] = {
      {"unusable, starts the run", false, 0, true, 1},
      {"unusable while the run goes on", true, 0, false, 0},
      {"usable after a failure", false, 1, false, 1},
      {"usable while the run goes on", true, 1, false, 0},
      {"undecided", false, 2, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    if (c.runBefore) {
      ZVX_SegmentAttempt first(broker);
      EXPECT_TRUE(first.unusable(ZVX_Name_Mutex::kUnusable));
    }
    capture.clear();
    {
      ZVX_SegmentAttempt attempt(broker);
      open();
      EXPECT_EQ(capture.count(ZVXA071E), 0) << "held back until the attempt is decided";
      if (c.outcome == 0) {
        EXPECT_EQ(attempt.unusable(ZVX_Name_Mutex::kUnusable), c.starts);
      } else if (c.outcome == 1) {
        attempt.usable();
      }
      if (c.outcome != 2) {
        open();
        EXPECT_EQ(capture.count(ZVXA071E), c.logged + 1) << "a failure after the decision is logged";
      }
    }
    EXPECT_EQ(capture.count(ZVXA071E), c.logged + (c.outcome != 2 ? 1 : 0));
    ZVX_SegmentAttempt end(broker);
    end.usable();
  }

  // Two threads whose attempts both meet the lock before either decides: one
  // starts the run and logs; the other's goes on it, silent.
  capture.clear();
  std::atomic<int> step{0};
  std::atomic<int> starts{0};
  auto attemptAt = [&](int mine) {
    ZVX_SegmentAttempt attempt(broker);
    while (step.load() != mine) std::this_thread::yield();
    open();
    step.fetch_add(1);
    while (step.load() != mine + 2) std::this_thread::yield();
    if (attempt.unusable(ZVX_Name_Mutex::kUnusable)) starts.fetch_add(1);
    step.fetch_add(1);
  };
  std::thread one(attemptAt, 0);
  std::thread two(attemptAt, 1);
  one.join();
  two.join();
  EXPECT_EQ(starts.load(), 1);
  EXPECT_EQ(capture.count(ZVXA071E), 1);
  ZVX_SegmentAttempt end(broker);
  end.usable();
  pLogger = nullptr;
}
#endif

TEST(NameMutex, SymbolicLinkInTheTemporaryDirectoryThroughTheFactory) {
  const std::string path = ZVX_Name_Mutex_Factory::lockPath("linked");
  const std::string victim = tempDir() + "victim-file";
  zvxtest::writeFile(victim, "");
  ASSERT_EQ(::symlink(victim.c_str(), path.c_str()), 0);
  ZVX_Name_Mutex* m = factory().getNameMutex("linked");
  ASSERT_NE(m, nullptr);
  EXPECT_FALSE(m->OK()) << "the factory hands out the unusable lock; the caller tests OK()";
  factory().returnNameMutex(m);
}

TEST(NameMutex, ThreadsOfOneProcessExcludeEachOther) {
  ZVX_Name_Mutex* m = factory().getNameMutex("threads");
  ASSERT_TRUE(m->OK());
  long counter = 0;
  auto work = [&] {
    for (int i = 0; i < 2000; ++i) {
      ASSERT_TRUE(m->get());
      long v = counter;
      std::this_thread::yield();
      counter = v + 1;
      m->release();
    }
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  EXPECT_EQ(counter, 4000);
  factory().returnNameMutex(m);
}

// Adds 1 to the number in file under the lock, n times; false on a failure.
bool addUnderLock(ZVX_Name_Mutex& m, const std::string& file, int n) {
  for (int i = 0; i < n; ++i) {
    if (!m.get()) return false;
    long v = std::atol(zvxtest::readFile(file).c_str());
    usleep(50);
    zvxtest::writeFile(file, std::to_string(v + 1));
    m.release();
    // A waiter tries again at intervals: the holder leaves it room.
    usleep(200);
  }
  return true;
}

TEST(NameMutex, TwoProcessesExcludeEachOther) {
  const std::string counter = tempDir() + "counter";
  zvxtest::writeFile(counter, "0");
  const std::string path = ZVX_Name_Mutex_Factory::lockPath("processes");
  constexpr int kRounds = 300;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ZVX_Name_Mutex own(path.c_str());
    _exit(own.OK() && addUnderLock(own, counter, kRounds) ? 0 : 1);
  }
  ZVX_Name_Mutex* m = factory().getNameMutex("processes");
  ASSERT_TRUE(m->OK());
  EXPECT_TRUE(addUnderLock(*m, counter, kRounds));
  EXPECT_EQ(waitChild(child), 0);
  EXPECT_EQ(zvxtest::readFile(counter), std::to_string(2 * kRounds)) << "no update was lost";
  factory().returnNameMutex(m);
}

TEST(NameMutex, AHeldLockMakesAnotherProcessWait) {
  const std::string path = ZVX_Name_Mutex_Factory::lockPath("holder");
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  ZVX_Name_Mutex* m = factory().getNameMutex("holder");
  ASSERT_TRUE(m->get());
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipeFds[0]);
    // The holder is this process's parent.
    int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    struct flock probe = {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    const bool seen = fd >= 0 && ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type == F_WRLCK && probe.l_pid == getppid();
    if (::write(pipeFds[1], seen ? "s" : "n", 1) != 1) _exit(3);
    ZVX_Name_Mutex own(path.c_str());
    if (!own.get()) _exit(2);
    if (::write(pipeFds[1], "g", 1) != 1) _exit(3);
    own.release();
    _exit(0);
  }
  ::close(pipeFds[1]);
  EXPECT_EQ(readByte(pipeFds[0], 10000), 's') << "the other process sees the write lock";
  EXPECT_EQ(readByte(pipeFds[0], 300), -1) << "it waits while the lock is held";
  m->release();
  EXPECT_EQ(readByte(pipeFds[0], 10000), 'g') << "and goes on once it is released";
  EXPECT_EQ(waitChild(child), 0);
  ::close(pipeFds[0]);
  factory().returnNameMutex(m);
}

// A lock another process keeps: the request gives up after its bounded wait,
// says so naming the file, holds nothing (its process mutex is free again) and
// is granted once the other process lets go.
TEST(NameMutex, LockHeldElsewhereIsGivenUpAfterItsBoundedWait) {
  const zvxtest::TimeScale shortened(0.01);
  const std::string path = ZVX_Name_Mutex_Factory::lockPath("held_elsewhere");
  ZVX_Name_Mutex m(path.c_str());
  ASSERT_TRUE(m.OK());
  zvxtest::LockFileHolder other(path);
  ASSERT_TRUE(other.holding);
  ZVX_Logger logger;
  pLogger = &logger;
  zvxtest::MessageCapture capture;
  EXPECT_FALSE(m.get());
  EXPECT_TRUE(ZVX_Name_Mutex::lastGetBusy());
  pLogger = nullptr;
#ifndef ZVX_SHM_REDUCED
  ASSERT_EQ(capture.count(ZVXA171W), 1);
  EXPECT_EQ(capture.messages()[0].inserts.rfind(path + "|", 0), 0u) << capture.messages()[0].inserts;
#endif
  // Another thread of this process is not kept out by the failed request.
  std::thread([&] { EXPECT_FALSE(m.get()); }).join();
  other.letGo();
  ASSERT_TRUE(m.get());
  EXPECT_FALSE(ZVX_Name_Mutex::lastGetBusy());
  m.release();
}

// An ending process waits for no lock: a wait in progress ends, and a later
// request tries once (a free lock is still granted).
TEST(NameMutex, EndWaitsReleasesEveryWaiter) {
  // A bound far longer than the test may run.
  const zvxtest::TimeScale lengthened(10000);
  const std::string path = ZVX_Name_Mutex_Factory::lockPath("ending");
  ZVX_Name_Mutex held(path.c_str());
  ZVX_Name_Mutex idle(ZVX_Name_Mutex_Factory::lockPath("ending_free").c_str());
  ASSERT_TRUE(held.OK() && idle.OK());
  zvxtest::LockFileHolder other(path);
  ASSERT_TRUE(other.holding);
  std::atomic<bool> started{false};
  bool got = true;
  std::thread waiter([&] {
    started = true;
    got = held.get();
  });
  while (!started) std::this_thread::yield();
  ZVX_Name_Mutex::endWaits();
  waiter.join();
  EXPECT_FALSE(got);
  EXPECT_FALSE(held.get()) << "one attempt, no wait";
  EXPECT_TRUE(idle.get());
  idle.release();
  ZVX_Name_Mutex::resumeWaits();
}

// The attach table's lock is this process's alone: its file goes with the
// last return, and the files of processes that ended are removed at start.
TEST(NameMutex, PerProcessLockFilesDoNotPileUp) {
  const std::string own = ZVX_Name_Mutex_Factory::processLockName();
  EXPECT_EQ(own, "zvx_attach_" + std::to_string(::getpid()));
  ZVX_Name_Mutex* a = factory().getNameMutex(own.c_str());
  ZVX_Name_Mutex* b = factory().getNameMutex(own.c_str());
  ASSERT_TRUE(a && a->OK());
  const std::string file = a->getNameChar();
  factory().returnNameMutex(a);
  EXPECT_EQ(::access(file.c_str(), F_OK), 0) << "still in use";
  factory().returnNameMutex(b);
  EXPECT_NE(::access(file.c_str(), F_OK), 0) << "removed with the last return";

  const pid_t ended = fork();
  ASSERT_GE(ended, 0);
  if (ended == 0) _exit(0);
  ASSERT_EQ(waitChild(ended), 0);
  const std::string dir = tempDir();
  struct Case {
    std::string name;
    bool removed;
  };
  const Case cases[] = {
      {"zvx_attach_" + std::to_string(ended) + ".zvxmutx", true},
      {"zvx_attach_1.zvxmutx", false},  // a process that lives
      {"zvx_attach_" + std::to_string(::getpid()) + ".zvxmutx", false},
      {"zvx_attach_12x.zvxmutx", false},
      {"zvx_attach_" + std::to_string(ended) + ".other", false},
      {"shared_" + std::to_string(ended) + ".zvxmutx", false},
  };
  for (const Case& c : cases) zvxtest::writeFile(dir + c.name, "");
  EXPECT_GE(ZVX_Name_Mutex_Factory::removeStaleProcessLocks(), 1);
  for (const Case& c : cases) {
    EXPECT_EQ(::access((dir + c.name).c_str(), F_OK) != 0, c.removed) << c.name;
    ::unlink((dir + c.name).c_str());
  }
}

}  // namespace
