// Named cross-process locks: lock-file paths, the factory's sharing and
// counts, refused lock files, and exclusion between threads and processes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "shm_support.h"
#include "zvx_logger.h"
#include "zvx_name_mutex.h"
#include "zvx_process.h"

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

TEST(NameMutex, LockFilesGetTheBrokerGroup) {
  std::string missing;
  const std::vector<gid_t> groups = zvxtest::agentGroups(&missing);
  ZVX_REQUIRE_SETUP(!groups.empty(), missing);
  const gid_t broker = groups[0];
  const std::string other = tempDir() + "other_group.zvxmutx";
  zvxtest::writeFile(other, "");
  ASSERT_EQ(::chown(other.c_str(), 4242, broker == 0 ? 1 : 0), 0);
  const std::string kept = tempDir() + "broker_group.zvxmutx";
  zvxtest::writeFile(kept, "");
  ASSERT_EQ(::chown(kept.c_str(), 4242, broker), 0);
  ZVX_Name_Mutex a(other.c_str());
  ZVX_Name_Mutex b(kept.c_str());
  struct stat st;
  ASSERT_EQ(::stat(other.c_str(), &st), 0);
  EXPECT_EQ(st.st_gid, broker);
  EXPECT_EQ(st.st_uid, ::getuid()) << "owned by the real user";
  ASSERT_EQ(::stat(kept.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4242u) << "a file with the group already is left alone";
  EXPECT_TRUE(a.OK() && b.OK());
}

struct RefusedCase {
  const char* title;
  void (*make)(const std::string& path, const std::string& dir);
};

const RefusedCase kRefused[] = {
    {"a symbolic link to a file",
     [](const std::string& p, const std::string& d) {
       zvxtest::writeFile(d + "victim", "keep");
       ASSERT_EQ(::symlink((d + "victim").c_str(), p.c_str()), 0);
     }},
    {"a dangling symbolic link",
     [](const std::string& p, const std::string& d) { ASSERT_EQ(::symlink((d + "not-there").c_str(), p.c_str()), 0); }},
    {"a named pipe", [](const std::string& p, const std::string&) { ASSERT_EQ(::mkfifo(p.c_str(), 0660), 0); }},
    {"a directory", [](const std::string& p, const std::string&) { ASSERT_EQ(::mkdir(p.c_str(), 0700), 0); }},
    {"a missing directory", [](const std::string&, const std::string&) {}},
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
    ASSERT_EQ(capture.count(ZVXA071E), 1);
    EXPECT_EQ(capture.messages()[0].key, "zvxcglbl.002");
    EXPECT_EQ(capture.messages()[0].inserts.rfind("OpenMutex|Error ", 0), 0u) << capture.messages()[0].inserts;
#endif
  }
  pLogger = nullptr;
}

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

// A deadlock between two processes makes one file-lock request fail: that
// caller is told, does not hold the lock, and its process mutex is free again.
TEST(NameMutex, FailedFileLockIsAFailureTheCallerSees) {
  const std::string pathA = ZVX_Name_Mutex_Factory::lockPath("deadlock_a");
  const std::string pathB = ZVX_Name_Mutex_Factory::lockPath("deadlock_b");
  ZVX_Name_Mutex a(pathA.c_str());
  ZVX_Name_Mutex b(pathB.c_str());
  ASSERT_TRUE(a.OK() && b.OK());
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_TRUE(a.get());
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ZVX_Name_Mutex childA(pathA.c_str());
    ZVX_Name_Mutex childB(pathB.c_str());
    if (!childB.get()) _exit(4);
    if (::write(ready[1], "r", 1) != 1) _exit(3);
    usleep(200000);
    const bool gotA = childA.get();
    if (gotA) childA.release();
    childB.release();
    _exit(gotA ? 2 : 0);
  }
  ASSERT_EQ(readByte(ready[0], 10000), 'r');
  ZVX_Logger logger;
  pLogger = &logger;
  zvxtest::MessageCapture capture;
  const bool gotB = b.get();  // waits for the child, or fails as the deadlock's second party
  pLogger = nullptr;
  if (gotB) b.release();
  a.release();
  const int code = waitChild(child);
  EXPECT_NE(code, -1);
  EXPECT_TRUE((gotB && code == 0) || (!gotB && code == 2)) << "exactly one request failed: parent " << gotB
                                                           << ", child exit " << code;
  if (!gotB) {
#ifndef ZVX_SHM_REDUCED
    ASSERT_EQ(capture.count(ZVXA071E), 1);
    EXPECT_EQ(capture.messages()[0].inserts.rfind("Get records lock|Error 35. ", 0), 0u)
        << capture.messages()[0].inserts;
#endif
  }
  ASSERT_TRUE(b.get()) << "the failed caller's process mutex was given back";
  b.release();
  ::close(ready[0]);
  ::close(ready[1]);
}

}  // namespace
