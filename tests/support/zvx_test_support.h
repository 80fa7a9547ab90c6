// Shared helpers of the test suites: temporary directories, environment,
// captured messages and a stand-in for the agent.
#pragma once
#include <cstdarg>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include "zvx_agent_link.h"
#include "zvx_logger.h"

namespace zvxtest {

// A fresh directory removed at the end of the test.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/zvxtest.XXXXXX";
    char* p = mkdtemp(tmpl);
    path_ = p ? p : "/tmp";
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline std::vector<std::string> readLines(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

inline void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
}

// A file as a broker-side process makes its shared-memory key and lock
// files: mode 0660 and, when the host has it, the group "jxbrkrs".
inline void writeBrokerFile(const std::string& path, const std::string& text = "") {
  writeFile(path, text);
  if (const struct group* g = ::getgrnam("jxbrkrs")) (void)::chown(path.c_str(), static_cast<uid_t>(-1), g->gr_gid);
  (void)::chmod(path.c_str(), 0660);
}

// Sets an environment variable for the scope, restoring the old value.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    if (old) {
      had_ = true;
      old_ = old;
    }
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (had_)
      setenv(name_.c_str(), old_.c_str(), 1);
    else
      unsetenv(name_.c_str());
  }

 private:
  std::string name_, old_;
  bool had_ = false;
};

// The trace is configured once per process: every test of a binary shares one
// trace file, set before the first trace record. Call it at the start of a test.
// The file is removed when the process that made it ends normally.
inline const std::string& processTraceFile() {
  static const pid_t owner = getpid();
  static const std::string path = [] {
    std::string p = "/tmp/zvxtest-trace-" + std::to_string(owner) + ".log";
    setenv("ZVX_TRACE_FILE", p.c_str(), 1);
    return p;
  }();
  // Made after the path, so destroyed before it.
  static const struct Remover {
    ~Remover() {
      if (getpid() == owner) unlink(path.c_str());
    }
  } remover;
  (void)remover;
  return path;
}

struct LoggedMessage {
  std::string key;
  int index;
  std::string inserts;
};

// Captures every logMessage of the process while it exists.
class MessageCapture {
 public:
  MessageCapture() {
    current() = this;
    ZVX_LoggerTestSink = &sink;
  }
  ~MessageCapture() {
    ZVX_LoggerTestSink = nullptr;
    current() = nullptr;
  }
  std::vector<LoggedMessage> messages() {
    std::lock_guard<std::mutex> g(mutex_);
    return messages_;
  }
  std::vector<int> indexes() {
    std::vector<int> out;
    for (auto& m : messages()) out.push_back(m.index);
    return out;
  }
  bool has(int index) {
    for (auto& m : messages())
      if (m.index == index) return true;
    return false;
  }
  int count(int index) {
    int n = 0;
    for (auto& m : messages())
      if (m.index == index) ++n;
    return n;
  }
  void clear() {
    std::lock_guard<std::mutex> g(mutex_);
    messages_.clear();
  }

 private:
  static MessageCapture*& current() {
    static MessageCapture* c = nullptr;
    return c;
  }
  static void sink(const char* key, int index, const char* inserts) {
    MessageCapture* c = current();
    if (!c) return;
    std::lock_guard<std::mutex> g(c->mutex_);
    c->messages_.push_back({key ? key : "", index, inserts ? inserts : ""});
  }
  std::mutex mutex_;
  std::vector<LoggedMessage> messages_;
};

// Stand-in for the agent as the runtime sees it.
class FakeAgent : public ZVX_AgentLink {
 public:
  FakeAgent() { pZVXAgentLink = this; }
  ~FakeAgent() override { pZVXAgentLink = nullptr; }
  int isShutdown() override { return shutdown; }
  int isAgentNodeSet() override { return nodeSet; }
  void shutdownAgent() override {
    ++shutdownCalls;
    shutdown = 1;
  }
  ZVX_Thread_Manager* getThreadManager() override { return nullptr; }
  void addProductEvent(int msgIndex, const char*, va_list) override { events.push_back(msgIndex); }
  int shutdown = 0;
  int nodeSet = 0;
  int shutdownCalls = 0;
  std::vector<int> events;
};

}  // namespace zvxtest
