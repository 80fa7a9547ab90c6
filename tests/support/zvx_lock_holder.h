// A shared-memory lock file held by another process, as any process on the
// host could hold one (lockf), and the time seam set for one scope.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "zvx_time.h"

namespace zvxtest {

// A child process that holds the lock file at path from construction until
// letGo (or destruction); holding tells whether it got it. With a user, the
// child runs as that user once it holds the lock.
class LockFileHolder {
 public:
  explicit LockFileHolder(const std::string& path, uid_t user = static_cast<uid_t>(-1)) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    if (::pipe(go) != 0) {
      ::close(ready[0]);
      ::close(ready[1]);
      return;
    }
    pid = ::fork();
    if (pid == 0) {
      const int fd = ::open(path.c_str(), O_WRONLY);
      const bool held = fd >= 0 && ::lockf(fd, F_LOCK, 0) == 0 &&
                        (user == static_cast<uid_t>(-1) || (::setgid(user) == 0 && ::setuid(user) == 0));
      if (::write(ready[1], held ? "h" : "n", 1) != 1) _exit(3);
      char c;
      (void)!::read(go[0], &c, 1);
      _exit(0);
    }
    ::close(ready[1]);
    struct pollfd p = {ready[0], POLLIN, 0};
    char c = 0;
    holding = pid > 0 && ::poll(&p, 1, 10000) == 1 && ::read(ready[0], &c, 1) == 1 && c == 'h';
    ::close(ready[0]);
  }
  ~LockFileHolder() { letGo(); }
  LockFileHolder(const LockFileHolder&) = delete;
  LockFileHolder& operator=(const LockFileHolder&) = delete;

  // The holder stopped (SIGSTOP) as it holds the lock, as a stopped writer would.
  void stop() {
    if (pid > 0) ::kill(pid, SIGSTOP);
  }
  void letGo() {
    if (pid <= 0) return;
    ::kill(pid, SIGCONT);
    if (::write(go[1], "g", 1) != 1) ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
    ::close(go[0]);
    ::close(go[1]);
  }
  bool holding = false;

 private:
  pid_t pid = -1;
  int go[2] = {-1, -1};
};

// The clock facility's time scale for one scope.
class TimeScale {
 public:
  explicit TimeScale(double factor) : old(ZVX_Time::scale()) { ZVX_Time::setScale(factor); }
  ~TimeScale() { ZVX_Time::setScale(old); }
  TimeScale(const TimeScale&) = delete;
  TimeScale& operator=(const TimeScale&) = delete;

 private:
  double old;
};

}  // namespace zvxtest
