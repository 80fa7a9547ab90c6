// Raw ends of pipe channels for the pipe-transport tests: read and write the
// protocol's fields by hand, with bounded waits.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "jx/jxc.h"

namespace pipetest {

// Waits at most timeoutMs for data (or end of file) on fd.
inline bool readable(int fd, int timeoutMs) {
  struct pollfd p = {fd, POLLIN, 0};
  return ::poll(&p, 1, timeoutMs) == 1;
}

// One raw end: reads from in, writes to out.
class RawEnd {
 public:
  RawEnd() = default;
  RawEnd(int in, int out) : in_(in), out_(out) {}
  void set(int in, int out) {
    in_ = in;
    out_ = out;
  }
  int in() const { return in_; }
  int out() const { return out_; }

  // Exactly n bytes within the wait; false on end of file or time-out.
  bool readExact(void* buffer, size_t n, int timeoutMs = 10000) {
    char* p = static_cast<char*>(buffer);
    size_t got = 0;
    while (got < n) {
      if (!readable(in_, timeoutMs)) return false;
      ssize_t r = ::read(in_, p + got, n - got);
      if (r <= 0) return false;
      got += static_cast<size_t>(r);
    }
    return true;
  }
  std::string readBytes(size_t n) {
    std::string s(n, '\0');
    if (!readExact(s.data(), n)) return std::string();
    return s;
  }
  int32_t readInt() {
    int32_t v = -999999;
    readExact(&v, sizeof v);
    return v;
  }
  template <class T>
  T readStruct() {
    T t;
    std::memset(static_cast<void*>(&t), 0, sizeof t);
    readExact(&t, sizeof t);
    return t;
  }
  void writeBytes(const void* p, size_t n) {
    const char* c = static_cast<const char*>(p);
    while (n > 0) {
      ssize_t w = ::write(out_, c, n);
      if (w <= 0) return;
      c += w;
      n -= static_cast<size_t>(w);
    }
  }
  void writeInt(int32_t v) { writeBytes(&v, sizeof v); }
  template <class T>
  void writeStruct(const T& t) {
    writeBytes(&t, sizeof t);
  }
  // Nothing waiting on the input within the wait.
  bool quiet(int timeoutMs = 100) { return !readable(in_, timeoutMs); }

 private:
  int in_ = -1;
  int out_ = -1;
};

// Two plain pipes, close-on-exec: a -> b and b -> a.
struct PipePair {
  int toChild[2] = {-1, -1};
  int toAgent[2] = {-1, -1};
  PipePair() {
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(toAgent, O_CLOEXEC) != 0) toChild[0] = -1;
  }
  ~PipePair() {
    for (int fd : {toChild[0], toChild[1], toAgent[0], toAgent[1]})
      if (fd >= 0) ::close(fd);
  }
  void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

inline std::string field(const char* p, size_t n) { return std::string(p, n); }
inline std::string padded(const std::string& s, size_t n, char pad = ' ') {
  std::string r = s.substr(0, n);
  r.resize(n, pad);
  return r;
}

}  // namespace pipetest

#include <gtest/gtest.h>

#include "zvx_logger.h"
#include "zvx_test_support.h"

namespace pipetest {

// One logger for the test program (no catalogue: messages go to the trace,
// and to a MessageCapture while one exists).
class LoggerEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    zvxtest::processTraceFile();
    if (!pLogger) {
      own = std::make_unique<ZVX_Logger>();
      pLogger = own.get();
    }
  }
  void TearDown() override {
    if (own) {
      pLogger = nullptr;
      own.reset();
    }
  }

 private:
  std::unique_ptr<ZVX_Logger> own;
};

inline ::testing::Environment* const gLoggerEnvironment = ::testing::AddGlobalTestEnvironment(new LoggerEnvironment);

}  // namespace pipetest
