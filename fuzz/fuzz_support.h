// What every fuzz target sets up once: a private run directory, trace and
// framework log kept out of the way, the shortened time scale, and a logger
// whose messages are formatted (their inserts come from the input) and then
// dropped.
#pragma once
#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <xercesc/util/PlatformUtils.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

#include "zvx_logger.h"
#include "zvx_time.h"

namespace zvxfuzz {

inline void dropMessage(const char*, int, const char*) {}

// The run directory of this process (created at the first call).
inline const std::string& runDir() {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/zvxfuzz-XXXXXX";
    const char* d = mkdtemp(tmpl);
    return std::string(d ? d : "/tmp");
  }();
  return dir;
}

// Settings before anything reads them: errors and details traced (the dumps of
// bad input run too) into /dev/null, no message catalogue (messages go through
// the sink), times shortened.
inline void setUpProcess() {
  setenv("ZVX_RUN_DIR", runDir().c_str(), 1);
  setenv("ZVX_TRACE_FILE", "/dev/null", 1);
  setenv("ZVX_TRACE", "*=0x81", 1);
  setenv("ZVX_LOG_DIR", runDir().c_str(), 1);
  setenv("ZVX_HISTORY_DIR", runDir().c_str(), 1);
  setenv("ZVX_MSG_PATH", (runDir() + "/no-catalogue").c_str(), 1);
  ZVX_Time::setScale(0.001);
  ZVX_LoggerTestSink = dropMessage;
}

// The set-up above with the XML platform started and the agent's logger in
// place (kept to the exit).
inline void setUpXmlProcess() {
  setUpProcess();
  xercesc::XMLPlatformUtils::Initialize();
  pLogger = new ZVX_Logger();
}

// A socket pair, both ends non-blocking, whose end s[0] wrote the input (as
// much as the socket holds) and shut its writing side; false when none.
inline bool socketPairHolding(const uint8_t* data, size_t size, int s[2]) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, s) != 0) return false;
  for (int i = 0; i < 2; ++i) ::fcntl(s[i], F_SETFL, ::fcntl(s[i], F_GETFL) | O_NONBLOCK);
  size_t sent = 0;
  while (sent < size) {
    ssize_t n = ::write(s[0], data + sent, size - sent);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  ::shutdown(s[0], SHUT_WR);
  return true;
}

inline std::string text(const uint8_t* data, size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

}  // namespace zvxfuzz
