/*
 * Backs the runtime tests with log capture, failure injection and simple waiting aids. Logged
 * messages pass through sink into one list under a mutex, which every new LogCapture empties, so
 * two captures must not overlap. The failure counters set through rt are used up in the replaced
 * pthread functions, which hand other calls to the real ones found with dlsym.
 */
#include "rt_support.h"

#include <dlfcn.h>
#include <pthread.h>

#include <cerrno>
#include <cstdlib>

#include "zvx_logger.h"

namespace {

std::mutex gLogMutex;
std::vector<rt::LogRecord> gLog;

void sink(const char* key, int msgIndex, const char* inserts) {
  std::lock_guard<std::mutex> g(gLogMutex);
  gLog.push_back({key ? key : "", msgIndex, inserts ? inserts : ""});
}

// Kept per thread, so a test can fail its own condition set-up without touching other threads;
// creation failures are counted for all threads together.
thread_local int tCondInitCountdown = 0;
std::atomic<int> gCreateFailures{0};
std::atomic<int> gCreations{0};

// One logger for the test process, writing to the trace.
struct LoggerSetup {
  LoggerSetup() {
    unsetenv("ZVX_MSG_PATH");
    if (!pLogger) pLogger = new ZVX_Logger();
  }
};

}  // namespace

// Failure injection: these wrap the C library's functions for this program.
extern "C" int pthread_cond_init(pthread_cond_t* cond, const pthread_condattr_t* attr) noexcept {
  using Fn = int (*)(pthread_cond_t*, const pthread_condattr_t*);
  static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "pthread_cond_init"));
  // With n = 2 the first call lowers the count to 1 and passes, the second reaches 0 and fails,
  // and later calls pass.
  if (tCondInitCountdown > 0 && --tCondInitCountdown == 0) return EAGAIN;
  return real(cond, attr);
}

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                              void* arg) noexcept {
  using Fn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "pthread_create"));
  int left = gCreateFailures.load();
  while (left > 0) {
    // A failed exchange reloads left, so threads racing here use up exactly n failures between
    // them.
    if (gCreateFailures.compare_exchange_weak(left, left - 1)) return EAGAIN;
  }
  // Counts only calls handed on to the real function, not the injected failures.
  gCreations.fetch_add(1);
  return real(thread, attr, start, arg);
}

namespace rt {

LogCapture::LogCapture() {
  static LoggerSetup setup;
  std::lock_guard<std::mutex> g(gLogMutex);
  gLog.clear();
  ZVX_LoggerTestSink = sink;
}

LogCapture::~LogCapture() { ZVX_LoggerTestSink = nullptr; }

std::vector<LogRecord> LogCapture::records() {
  std::lock_guard<std::mutex> g(gLogMutex);
  return gLog;
}

std::vector<LogRecord> LogCapture::withKey(const std::string& key) {
  std::vector<LogRecord> out;
  for (const LogRecord& r : records())
    if (r.key == key) out.push_back(r);
  return out;
}

ScopedAgentLink::ScopedAgentLink(ZVX_Thread_Manager* m) : link(m) { pZVXAgentLink = &link; }
ScopedAgentLink::~ScopedAgentLink() { pZVXAgentLink = nullptr; }

void failNthCondInitOnThisThread(int n) { tCondInitCountdown = n; }
void failNextThreadCreations(int n) { gCreateFailures.store(n); }
int threadCreations() { return gCreations.load(); }

void Gate::open() {
  std::lock_guard<std::mutex> g(m);
  opened = true;
  cv.notify_all();
}

void Gate::wait() {
  std::unique_lock<std::mutex> g(m);
  cv.wait(g, [this] { return opened; });
}

void Counter::add(int id) {
  std::lock_guard<std::mutex> g(m);
  ids.push_back(id);
  cv.notify_all();
}

void Counter::waitFor(size_t n) {
  std::unique_lock<std::mutex> g(m);
  cv.wait(g, [&] { return ids.size() >= n; });
}

std::vector<int> Counter::order() {
  std::lock_guard<std::mutex> g(m);
  return ids;
}

}  // namespace rt
