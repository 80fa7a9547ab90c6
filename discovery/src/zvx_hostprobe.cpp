/*
 * Runs a program while capturing its output, and looks up the names of the process's groups and
 * user. A run uses two pipes: one carries the output, the other tells the parent whether exec
 * failed. The parent reads the report first, then collects output until end of file, a read error,
 * the size limit or the deadline, and reaps the child last. The name lookups double their buffer
 * while the system finds it too small.
 */
#include "zvx_hostprobe.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "zvx_time.h"

namespace {

// Resets the descriptor, so closing it again does nothing.
void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// An exit code of 3 gives 3, a death by SIGKILL (9) gives 137, and -1 means no status could be
// had.
int waitChild(pid_t pid) {
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid, &status, 0);
    if (r == pid) break;
    if (r < 0 && errno == EINTR) continue;
    return -1;  // reaped elsewhere (SIGCHLD ignored)
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

int ZVX_RealProgramRunner::run(const std::string& program, const std::vector<std::string>& argv,
                               std::string& output, int& exitStatus) {
  output.clear();
  exitStatus = -1;
  if (program.empty() || program[0] != '/' || argv.empty()) return 0;

  // Built before the fork, since allocating is not async-signal-safe; the pointers refer to the
  // strings of argv.
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  int out[2] = {-1, -1};
  int report[2] = {-1, -1};
  if (::pipe2(out, O_CLOEXEC) != 0) return 0;
  if (::pipe2(report, O_CLOEXEC) != 0) {
    closeFd(out[0]);
    closeFd(out[1]);
    return 0;
  }
  int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);

  pid_t pid = ::fork();
  if (pid < 0) {
    closeFd(out[0]);
    closeFd(out[1]);
    closeFd(report[0]);
    closeFd(report[1]);
    closeFd(devnull);
    return 0;
  }
  if (pid == 0) {
    // Child: only async-signal-safe calls from here on.
    if (devnull >= 0) {
      ::dup2(devnull, 0);
      ::dup2(devnull, 2);
    } else {
      ::close(0);
      ::close(2);
    }
    ::dup2(out[1], 1);
#ifdef CLOSE_RANGE_CLOEXEC
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
#endif
    ::execv(program.c_str(), args.data());
    // Reached only when execv failed; errno is saved before write can change it.
    int err = errno;
    ssize_t w = ::write(report[1], &err, sizeof err);
    (void)w;
    ::_exit(127);
  }

  // The parent must drop its write ends, or its reads would never see end of file.
  closeFd(out[1]);
  closeFd(report[1]);
  closeFd(devnull);

  // The report pipe closes on a successful exec; an errno arrives otherwise.
  int execErr = 0;
  ssize_t r;
  do {
    r = ::read(report[0], &execErr, sizeof execErr);
  } while (r < 0 && errno == EINTR);
  closeFd(report[0]);
  if (r == static_cast<ssize_t>(sizeof execErr)) {
    closeFd(out[0]);
    // Reaped here too, so that a failed start leaves no zombie.
    waitChild(pid);
    return 0;
  }

  const int64_t deadline = ZVX_Time::monoMillis() + ZVX_Time::scaledMillis(ZVX_Timing::kPackageQueryLimit);
  bool stop = false;
  char buf[8192];
  while (!stop) {
    int64_t left = deadline - ZVX_Time::monoMillis();
    if (left <= 0) {
      stop = true;
      break;
    }
    struct pollfd p = {out[0], POLLIN, 0};
    // The cap keeps the value within int however large the time scale is; a poll that runs out
    // just checks the deadline again.
    int pr = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 60'000)));
    if (pr < 0) {
      if (errno == EINTR) continue;
      stop = true;
      break;
    }
    if (pr == 0) continue;
    ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      break;
    }
    if (n == 0) break;
    // Cannot underflow, since the loop ends once the limit is reached. With 16,777,000 bytes held,
    // 216 more fit and the rest of the chunk is dropped.
    size_t room = kMaxOutput - output.size();
    output.append(buf, std::min(room, static_cast<size_t>(n)));
    if (output.size() >= kMaxOutput) stop = true;
  }
  // Closed before the wait, so a program still writing gets an error instead of blocking on a full
  // pipe.
  closeFd(out[0]);
  if (stop) ::kill(pid, SIGKILL);
  exitStatus = waitChild(pid);
  return 1;
}

int ZVX_RealUserGroups::groupNames(std::vector<std::string>& names) {
  names.clear();
  std::vector<gid_t> ids;
  // The list may grow between sizing and reading; try again a few times.
  for (int attempt = 0; attempt < 4; ++attempt) {
    int n = ::getgroups(0, nullptr);
    if (n < 0) return 0;
    // The spare slot keeps the size above 0, which would only ask for the count again.
    ids.assign(static_cast<size_t>(n) + 1, 0);
    int m = ::getgroups(static_cast<int>(ids.size()), ids.data());
    if (m >= 0) {
      ids.resize(static_cast<size_t>(m));
      break;
    }
    // EINVAL means the list outgrew the array.
    if (errno != EINVAL || attempt == 3) return 0;
  }
  // The effective group may already be in the list; sorting puts equal ids side by side for unique
  // to drop.
  ids.push_back(::getegid());
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());

  long hint = ::sysconf(_SC_GETGR_R_SIZE_MAX);
  std::vector<char> buf(hint > 0 ? static_cast<size_t>(hint) : 4096);
  for (gid_t id : ids) {
    for (;;) {
      struct group gr;
      struct group* found = nullptr;
      int rc = ::getgrgid_r(id, &gr, buf.data(), buf.size(), &found);
      // The enlarged buffer serves the following ids as well; an id that still does not fit at 1
      // MiB is left out.
      if (rc == ERANGE && buf.size() < (1u << 20)) {
        buf.resize(buf.size() * 2);
        continue;
      }
      if (rc == 0 && found && found->gr_name) names.emplace_back(found->gr_name);
      break;
    }
  }
  return 1;
}

std::string ZVX_RealUserGroups::loginName() {
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(hint > 0 ? static_cast<size_t>(hint) : 4096);
  for (;;) {
    struct passwd pw;
    struct passwd* found = nullptr;
    int rc = ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found);
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    // The name points into buf, so it is returned as a copy.
    if (rc == 0 && found && found->pw_name) return found->pw_name;
    return std::string();
  }
}
