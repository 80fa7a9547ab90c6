/*
 * Creates, deletes, starts, stops and commands queue managers from outside the server process.
 * State is read from the manager's directory: qmgr.conf marks existence, and a held lock on
 * qmgr.lock marks a running server. Commands travel over a Unix socket as a greeting and then one
 * request, each with its reply, on a new connection every time. Starting forks a detached server
 * and waits for its ready byte, while stopping sends a word and waits for the process and its lock
 * to go. Failures come back as false, with a text where the caller passed a place for one.
 */
#include "jx/jxadm.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "jx/jxenv.h"
#include "jx_wire.h"
#include "zvx_time.h"

namespace JxAdmin {

// Returns the last line that is not empty, or at most its first 1024 bytes. A log that cannot be
// opened gives an empty string, which the callers leave out of their messages.
std::string tailOfLog(const std::string& qmgr) {
  if (!JxEnv::validQmgrName(qmgr)) return "";
  std::ifstream in(JxEnv::qmgrDirectory(qmgr) + "/jxqmgr.log");
  std::string line, last;
  while (std::getline(in, line))
    if (!line.empty()) last = line;
  return last.size() > 1024 ? last.substr(0, 1024) : last;
}

namespace {

// Callers may pass null when they do not want the text.
void setError(std::string* error, const std::string& text) {
  if (error) *error = text;
}

bool validName(const std::string& qmgr, std::string* error) {
  if (JxEnv::validQmgrName(qmgr)) return true;
  setError(error, "not a valid queue manager name: " + qmgr);
  return false;
}

// mkdir -p with mode 0700 for what it creates.
bool makeDirs(const std::string& path, std::string* error) {
  // Creates one prefix per turn: "/a/b" yields "", "/a" and "/a/b", and the empty one is skipped.
  // A directory that exists keeps its mode.
  std::string partial;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t next = path.find('/', pos);
    if (next == std::string::npos) next = path.size();
    partial = path.substr(0, next);
    if (!partial.empty() && ::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
      setError(error, "cannot create " + partial + ": " + std::strerror(errno));
      return false;
    }
    pos = next + 1;
  }
  // EEXIST is also reported for a plain file, so only this check proves that the final path is a
  // directory.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    setError(error, path + " is not a directory");
    return false;
  }
  return true;
}

// Resolves links and relative parts; a path that cannot be resolved comes back unchanged.
std::string absolute(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf)) return buf;
  return path;
}

// On failure *err is the errno (ENAMETOOLONG for a path too long).
int connectSocket(const std::string& qmgr, int* err) {
  std::string path = JxEnv::socketPath(qmgr);
  struct sockaddr_un addr {};
  addr.sun_family = AF_UNIX;
  // Using >= leaves room for the terminating NUL that is copied along with the path.
  if (path.size() >= sizeof addr.sun_path) {
    *err = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *err = errno;
    return -1;
  }
  int r;
  while ((r = ::connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr)) != 0 && errno == EINTR) {
  }
  if (r != 0) {
    *err = errno;
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads "the peer closed" as errno 0.
std::string ioFailure() { return errno ? std::strerror(errno) : "connection closed by the server"; }

// Reads the header, the fixed part and then the text. The outputs count only when it returns true;
// text may be null, and the text is then read and dropped.
bool readReply(int fd, jxwire::AdminResp* resp, std::string* text, std::string* why) {
  jxwire::FrameHeader h;
  jxwire::Stream in(fd);  // one reply per request: nothing is left behind
  // An orderly close by the peer does not set errno, so it is cleared before each read for
  // ioFailure() to tell a close from an error.
  errno = 0;
  if (!jxwire::readHeader(in, &h, nullptr)) {
    *why = ioFailure();
    return false;
  }
  // The lower bound keeps the subtraction below from wrapping, and the upper one limits what a
  // wrong length can make us allocate to 16 MiB.
  if (h.op != jxwire::kReply || h.length < sizeof *resp || h.length > 16u * 1024u * 1024u) {
    *why = "malformed reply";
    return false;
  }
  std::string t(h.length - sizeof *resp, '\0');
  errno = 0;
  if (!in.read(resp, sizeof *resp) || (!t.empty() && !in.read(t.data(), t.size()))) {
    *why = ioFailure();
    return false;
  }
  if (text) *text = t;
  return true;
}

bool sendRequest(int fd, uint32_t op, const std::string& payload, std::string* why) {
  errno = 0;
  if (jxwire::sendFrame(fd, op, payload.data(), payload.size())) return true;
  *why = ioFailure();
  return false;
}

// One admin exchange. When the server does not answer, *failure says how:
// empty when nobody listens (no server), else what went wrong.
bool exchange(const std::string& qmgr, const std::vector<std::string>& words, jxwire::AdminResp* resp,
              std::string* reply, std::string* failure) {
  // Emptied first because an empty failure carries a meaning of its own for the caller.
  failure->clear();
  int err = 0;
  int fd = connectSocket(qmgr, &err);
  if (fd < 0) {
    // A missing socket file or one without a listener means that no server is there, so failure
    // stays empty.
    if (err != ENOENT && err != ECONNREFUSED) *failure = std::string("cannot connect: ") + std::strerror(err);
    return false;
  }
  std::string why;
  bool ok = false;
  // Each step runs only if the one before succeeded. The greeting must be accepted before the
  // command is sent, and every outcome reaches the close below.
  if (!sendRequest(fd, jxwire::kAdminHello, "", &why))
    *failure = "sending the greeting: " + why;
  else if (!readReply(fd, resp, nullptr, &why))
    *failure = "reading the greeting reply: " + why;
  else if (resp->codes.compCode != JXCC_OK)
    *failure = "greeting refused with reason " + std::to_string(resp->codes.reason);
  else if (!sendRequest(fd, jxwire::kAdmin, jxwire::joinWords(words), &why))
    *failure = "sending the command: " + why;
  else if (!readReply(fd, resp, reply, &why))
    *failure = "reading the reply: " + why;
  else
    ok = true;
  ::close(fd);
  return ok;
}

// Returns -1 for a missing or unreadable pid file. Values up to 1 are refused too, so neither init
// nor a zero or negative number is taken for the server.
pid_t serverPid(const std::string& qmgr) {
  std::ifstream in(JxEnv::qmgrDirectory(qmgr) + "/jxqmgr.pid");
  long pid = 0;
  if (!(in >> pid) || pid <= 1 || pid > INT_MAX) return -1;
  return static_cast<pid_t>(pid);
}

// Waits until the server of qmgr has ended.
bool waitForEnd(const std::string& qmgr, int pidfd, std::string* error) {
  int64_t limit = ZVX_Time::scaledMillis(ZVX_Timing::kJxAdminStopWait);
  auto deadline = ZVX_Time::deadlineAfterMillis(limit);
  if (pidfd >= 0) {
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - ZVX_Time::monoNow()).count();
      // A negative timeout would make poll wait without end, so a deadline that has passed becomes
      // 0 and poll only looks once.
      if (left < 0) left = 0;
      struct pollfd p = {pidfd, POLLIN, 0};
      int r = ::poll(&p, 1, static_cast<int>(left));
      if (r < 0 && errno == EINTR) continue;
      // A pidfd becomes readable when its process ends, so any event means that the server is
      // gone.
      if (r > 0) break;
      setError(error, "queue manager " + qmgr + " did not end in time");
      return false;
    }
  }
  // The lock goes with the process; without a process handle, look again
  // every poll interval.
  while (isRunning(qmgr)) {
    // The lock was just seen held, so the deadline is checked after isRunning(): a server that
    // ends at the last moment still counts as ended.
    if (ZVX_Time::monoNow() >= deadline) {
      setError(error, "queue manager " + qmgr + " did not end in time");
      return false;
    }
    ZVX_Time::sleepMillis(ZVX_Timing::kJxAdminPoll);
  }
  return true;
}

// Returns -1 where the system call is missing or fails, or when no pid is known; waitForEnd() then
// relies on the lock alone.
int openPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  if (pid > 0) return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#endif
  (void)pid;
  return -1;
}

// Sends one word and, if asked, waits for the end. A refusal, no server and a server that does not
// answer each get their own error text.
bool stopOrQuiesce(const std::string& qmgr, const char* word, bool wait, std::string* error) {
  if (!validName(qmgr, error)) return false;
  // The handle is taken before the request: afterwards the server may be gone, its pid file
  // removed or its pid given to another process.
  int pidfd = wait ? openPidfd(serverPid(qmgr)) : -1;
  std::string reply, failure;
  jxwire::AdminResp resp{};
  bool answered = exchange(qmgr, {word}, &resp, &reply, &failure);
  if (!answered || resp.codes.compCode == JXCC_FAILED) {
    if (pidfd >= 0) ::close(pidfd);
    if (answered) {
      // Here the server did answer but refused, and its reply text gives the reason.
      setError(error, "queue manager " + qmgr + ": " + reply);
    } else if (failure.empty() && !isRunning(qmgr)) {
      setError(error, "queue manager " + qmgr + " is not running");
    } else {
      // The server holds its lock but did not answer: say so, with its log.
      std::string last = tailOfLog(qmgr);
      setError(error, "queue manager " + qmgr + " did not answer " + word + ": " +
                          (failure.empty() ? "nobody listens" : failure) + (last.empty() ? "" : "; log: " + last));
    }
    return false;
  }
  // Without wait, an accepted request is already success, though the server may still be running.
  bool ended = !wait || waitForEnd(qmgr, pidfd, error);
  if (pidfd >= 0) ::close(pidfd);
  return ended;
}

}  // namespace

// The marker is a regular qmgr.conf; a directory without it does not count as a queue manager.
bool exists(const std::string& qmgr) {
  if (!JxEnv::validQmgrName(qmgr)) return false;
  struct stat st;
  return ::stat((JxEnv::qmgrDirectory(qmgr) + "/qmgr.conf").c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Tests the lock by trying to take it without blocking. The kernel drops a lock when its holder
// ends, so a crashed server does not look alive, as it might with a pid file.
bool isRunning(const std::string& qmgr) {
  if (!JxEnv::validQmgrName(qmgr)) return false;
  std::string path = JxEnv::qmgrDirectory(qmgr) + "/qmgr.lock";
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  // Only EWOULDBLOCK means held by another. If the lock was obtained here, closing the descriptor
  // gives it back at once.
  bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

bool createQmgr(const std::string& qmgr, std::string* error) {
  if (!validName(qmgr, error)) return false;
  if (!makeDirs(JxEnv::dataDirectory(), error)) return false;
  std::string dir = JxEnv::qmgrDirectory(qmgr);
  // mkdir is also the test for an existing manager: of two callers creating the same name, just
  // one succeeds.
  if (::mkdir(dir.c_str(), 0700) != 0) {
    setError(error, errno == EEXIST ? "queue manager " + qmgr + " exists already"
                                    : "cannot create " + dir + ": " + std::strerror(errno));
    return false;
  }
  std::string conf = dir + "/qmgr.conf";
  // O_EXCL and O_NOFOLLOW make sure that a new file is written, never an existing one or the
  // target of a link.
  int fd = ::open(conf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  std::string text = "name=" + qmgr + "\n";
  if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    setError(error, "cannot write " + conf + ": " + std::strerror(errno));
    if (fd >= 0) ::close(fd);
    return false;
  }
  ::close(fd);
  return true;
}

// Refuses a manager that is running or does not exist, then removes the known files and the
// directory.
bool deleteQmgr(const std::string& qmgr, std::string* error) {
  if (!validName(qmgr, error)) return false;
  if (!exists(qmgr)) {
    setError(error, "queue manager " + qmgr + " does not exist");
    return false;
  }
  if (isRunning(qmgr)) {
    setError(error, "queue manager " + qmgr + " is running");
    return false;
  }
  std::string dir = JxEnv::qmgrDirectory(qmgr);
  // This list must name every file the server leaves in the directory, as rmdir fails while one
  // remains. qmgr.conf comes last, so a deletion cut short before it still passes exists() and can
  // be repeated.
  static const char* files[] = {"jxqmgr.sock", "jxqmgr.pid",    "jxqmgr.pid.tmp", "messages.jnl",
                                "messages.dat", "messages.dat.tmp", "queues.dat",   "queues.dat.tmp",
                                "jxqmgr.log",  "qmgr.lock",      "qmgr.conf"};
  for (const char* f : files) ::unlink((dir + "/" + f).c_str());
  if (::rmdir(dir.c_str()) != 0) {
    setError(error, "cannot remove " + dir + ": " + std::strerror(errno));
    return false;
  }
  return true;
}

// An absolute path in JX_QMGR_PROGRAM wins and a relative one is ignored. Otherwise the server is
// expected beside the running program: /opt/bin/tool gives /opt/bin/jxqmgr.
std::string defaultServerProgram() {
  const char* env = std::getenv("JX_QMGR_PROGRAM");
  if (env && env[0] == '/') return env;
  char self[PATH_MAX];
  // readlink does not terminate its result, so one byte is kept free for the NUL. A failure gives
  // an empty path, which startQmgr() refuses.
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "";
  self[n] = '\0';
  std::string path(self);
  size_t slash = path.rfind('/');
  return path.substr(0, slash + 1) + "jxqmgr";
}

// Starts the server detached and returns true once it reports that it is ready. The checks before
// the fork give clear errors; failures after it show up as a missing ready byte.
bool startQmgr(const std::string& qmgr, const std::string& serverProgram, std::string* error) {
  if (!validName(qmgr, error)) return false;
  if (serverProgram.empty() || serverProgram[0] != '/' || ::access(serverProgram.c_str(), X_OK) != 0) {
    setError(error, "server program is not an absolute path to an executable: " + serverProgram);
    return false;
  }
  if (!exists(qmgr)) {
    setError(error, "queue manager " + qmgr + " does not exist");
    return false;
  }
  if (isRunning(qmgr)) {
    setError(error, "queue manager " + qmgr + " is running already");
    return false;
  }
  // Everything the child needs is prepared before the fork.
  std::string dataDir = absolute(JxEnv::dataDirectory());
  std::string logPath = dataDir + "/" + qmgr + "/jxqmgr.log";
  // The 3 must match the descriptor that the pipe is copied to in the child. The data directory is
  // passed in resolved form, if it could be resolved.
  std::vector<std::string> args = {serverProgram, "-m", qmgr, "-d", dataDir, "--ready-fd", "3"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int ready[2];
  // Both ends are close-on-exec, so the server inherits only the copy made on descriptor 3.
  if (::pipe2(ready, O_CLOEXEC) != 0) {
    setError(error, std::string("pipe: ") + std::strerror(errno));
    return false;
  }
  pid_t child = ::fork();
  if (child < 0) {
    setError(error, std::string("fork: ") + std::strerror(errno));
    ::close(ready[0]);
    ::close(ready[1]);
    return false;
  }
  if (child == 0) {
    // Detach: the server is the grandchild, adopted once this child ends.
    if (::fork() != 0) _exit(0);
    ::setsid();
    // The server must not read the caller's input, and its messages go to the log, where
    // tailOfLog() finds them.
    int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (devnull >= 0) ::dup2(devnull, 0);
    if (log >= 0) {
      ::dup2(log, 1);
      ::dup2(log, 2);
    }
    ::dup2(ready[1], 3);  // the copy is not close-on-exec
#ifdef SYS_close_range
    ::syscall(SYS_close_range, 4u, ~0u, 0u);
#else
    // Closes what was inherited from the caller and also the original pipe end, leaving descriptor
    // 3 as the server's only hold on the pipe.
    for (int fd = 4; fd < 1024; ++fd) ::close(fd);
#endif
    ::execv(argv[0], argv.data());
    // _exit skips the exit handlers and stream flushing that belong to the caller's process. It
    // also closes the pipe, which tells the parent that the program could not be run.
    _exit(127);
  }
  ::close(ready[1]);
  // The first child ends right after its own fork, so this wait is short and leaves no zombie. Its
  // status is not used; the pipe tells the outcome.
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int64_t limit = ZVX_Time::scaledMillis(ZVX_Timing::kJxAdminStartWait);
  auto deadline = ZVX_Time::deadlineAfterMillis(limit);
  char c = 0;
  bool ok = false;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - ZVX_Time::monoNow()).count();
    if (left < 0) left = 0;
    struct pollfd p = {ready[0], POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    // The parent has closed its write end, so a server that dies early makes poll return and read
    // give 0. The failure is then noticed at once instead of at the deadline.
    if (r > 0) ok = ::read(ready[0], &c, 1) == 1 && c == 'R';
    break;
  }
  ::close(ready[0]);
  // The server writes its reason to the log, so the last line there is added when there is one.
  if (!ok) {
    std::string last = tailOfLog(qmgr);
    setError(error, "queue manager " + qmgr + " did not start" + (last.empty() ? "" : ": " + last));
  }
  return ok;
}

bool stopQmgr(const std::string& qmgr, std::string* error) { return stopOrQuiesce(qmgr, "stop", true, error); }

// With wait false this returns as soon as the server has accepted the request.
bool quiesceQmgr(const std::string& qmgr, bool wait, std::string* error) {
  return stopOrQuiesce(qmgr, "quiesce", wait, error);
}

// Returns true when the server ran the command, with a warning or without. The reason is set
// before anything is tried, so a server that cannot be reached reports JXRC_Q_MGR_NOT_AVAILABLE.
bool command(const std::string& qmgr, const std::vector<std::string>& words, std::string* reply, JXLONG* reason) {
  if (reason) *reason = JXRC_Q_MGR_NOT_AVAILABLE;
  if (reply) reply->clear();
  if (!JxEnv::validQmgrName(qmgr)) {
    if (reason) *reason = JXRC_Q_MGR_NAME_ERROR;
    return false;
  }
  jxwire::AdminResp resp{};
  std::string failure;
  if (!exchange(qmgr, words, &resp, reply, &failure)) return false;
  // Once an answer has arrived, the server's own reason replaces the preset one, also when the
  // command failed.
  if (reason) *reason = resp.codes.reason;
  return resp.codes.compCode != JXCC_FAILED;
}

}  // namespace JxAdmin
