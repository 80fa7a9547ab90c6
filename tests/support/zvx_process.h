// Child processes for end-to-end tests: start a program with an environment,
// run one to completion capturing its output, and wait with a bound.
#pragma once
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace zvxtest {

struct Process {
  pid_t pid = -1;
  int status = 0;
  bool exited = false;

  // Waits up to timeoutMs; true when the process ended (exitCode then valid).
  bool wait(int timeoutMs) {
    if (exited) return true;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
      pid_t r = waitpid(pid, &status, WNOHANG);
      if (r == pid) {
        exited = true;
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  int exitCode() const { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }
  void kill(int sig) {
    if (pid > 0 && !exited) ::kill(pid, sig);
  }
  ~Process() {
    if (pid > 0 && !exited) {
      ::kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
  }
};

using Env = std::map<std::string, std::string>;

// True when the tests run under CI, where a prerequisite that cannot be set
// up is a failure, never a skip.
inline bool underCI() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::strcmp(ci, "true") == 0;
}

// Ends the current test (or its SetUp) when cond does not hold: a failure
// naming what is missing under CI, elsewhere a skip that names it.
#define ZVX_REQUIRE_SETUP(cond, what)                                   \
  do {                                                                   \
    if (!(cond)) {                                                       \
      if (::zvxtest::underCI()) GTEST_FAIL() << "cannot set up: " << (what); \
      GTEST_SKIP() << "not set up here: " << (what);                     \
    }                                                                    \
  } while (0)

// Supplementary group ids for "jxbrkrs" and "jxm". The groups are made once
// before the tests start (scripts/agent-groups, the agent_groups fixture);
// nothing here creates them. Empty, with *missing naming what is absent, when
// they cannot be had: a group does not exist, or (not root) the user is not
// a member.
inline std::vector<gid_t> agentGroups(std::string* missing = nullptr) {
  std::vector<gid_t> gids;
  std::vector<gid_t> own(static_cast<size_t>(std::max(getgroups(0, nullptr), 0)));
  if (!own.empty()) own.resize(static_cast<size_t>(std::max(getgroups(static_cast<int>(own.size()), own.data()), 0)));
  for (const char* name : {"jxbrkrs", "jxm"}) {
    struct group* g = getgrnam(name);
    if (!g) {
      if (missing) *missing = std::string("the group ") + name + " does not exist (scripts/agent-groups creates it as root)";
      return {};
    }
    if (geteuid() != 0 && std::find(own.begin(), own.end(), g->gr_gid) == own.end() && getegid() != g->gr_gid) {
      if (missing) *missing = std::string("this user is not a member of the group ") + name;
      return {};
    }
    gids.push_back(g->gr_gid);
  }
  return gids;
}

// Starts program with args (argv[0] is the program), the current environment
// plus env, output to outFile; with groups set, the child takes them as its
// supplementary groups (root only) before exec.
inline Process spawn(const std::string& program, const std::vector<std::string>& args, const Env& env,
                     const std::string& outFile, const std::vector<gid_t>& groups = {}) {
  Process p;
  p.pid = fork();
  if (p.pid == 0) {
    for (auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    int fd = open(outFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
      close(fd);
    }
    if (!groups.empty() && geteuid() == 0) setgroups(groups.size(), groups.data());
    struct rlimit noCore = {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    std::vector<char*> argv;
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  return p;
}

// Runs a program to completion (at most timeoutMs), returning its exit code
// and its standard output and error.
inline int runProgram(const std::string& program, const std::vector<std::string>& args, const Env& env,
                      std::string* output, int timeoutMs = 30000) {
  char tmpl[] = "/tmp/zvxtest-out.XXXXXX";
  int fd = mkstemp(tmpl);
  if (fd >= 0) close(fd);
  int code;
  {
    Process p = spawn(program, args, env, tmpl);
    if (!p.wait(timeoutMs)) {
      p.kill(SIGKILL);
      p.wait(5000);
      code = -1;
    } else {
      code = p.exitCode();
    }
  }
  if (output) {
    FILE* f = fopen(tmpl, "r");
    output->clear();
    if (f) {
      char buf[4096];
      size_t n;
      while ((n = fread(buf, 1, sizeof buf, f)) > 0) output->append(buf, n);
      fclose(f);
    }
  }
  unlink(tmpl);
  return code;
}

// Waits until a path exists (at most timeoutMs).
inline bool waitForPath(const std::string& path, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (std::filesystem::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace zvxtest
