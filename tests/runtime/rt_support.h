// Shared helpers of the runtime tests: captured log messages, a fake agent
// link, failure injection for condition and thread creation, a small gate.
#pragma once
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "zvx_agent_link.h"
#include "zvx_thread.h"

namespace rt {

struct LogRecord {
  std::string key;
  int msgIndex;
  std::string inserts;
};

// Collects every message logged while it lives.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::vector<LogRecord> records();
  std::vector<LogRecord> withKey(const std::string& key);
};

// The agent seen by the runtime: only its thread manager matters here.
class FakeAgentLink : public ZVX_AgentLink {
 public:
  explicit FakeAgentLink(ZVX_Thread_Manager* m) : manager(m) {}
  int isShutdown() override { return 0; }
  int isAgentNodeSet() override { return 0; }
  void shutdownAgent() override {}
  ZVX_Thread_Manager* getThreadManager() override { return manager; }
  void addProductEvent(int, const char*, va_list) override {}
  ZVX_Thread_Manager* manager;
};

// Installs a link for the scope of a test and removes it again.
class ScopedAgentLink {
 public:
  explicit ScopedAgentLink(ZVX_Thread_Manager* m);
  ~ScopedAgentLink();
  FakeAgentLink link;
};

// The nth pthread_cond_init of the calling thread fails (0 turns it off).
void failNthCondInitOnThisThread(int n);
// The next n thread creations fail with EAGAIN, on any thread.
void failNextThreadCreations(int n);
int threadCreations();

// A one-shot gate.
class Gate {
 public:
  void open();
  void wait();

 private:
  std::mutex m;
  std::condition_variable cv;
  bool opened = false;
};

// Counts events and lets a test wait until a number is reached.
class Counter {
 public:
  void add(int id);
  void waitFor(size_t n);
  std::vector<int> order();

 private:
  std::mutex m;
  std::condition_variable cv;
  std::vector<int> ids;
};

// A thread whose body is a function; waits for its own thread before its
// derived part goes.
class FnThread : public ZVX_Thread {
 public:
  explicit FnThread(std::function<void(FnThread&)> f = {}) : body(std::move(f)) {}
  ~FnThread() override { waitForThreadToFinish(); }
  void run() override {
    runs.fetch_add(1);
    if (body) body(*this);
  }
  std::function<void(FnThread&)> body;
  std::atomic<int> runs{0};
};

}  // namespace rt
