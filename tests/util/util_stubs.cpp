// Stand-ins for the runtime pieces the utilities call, used while the runtime
// library cannot be linked: a logger that only feeds ZVX_LoggerTestSink, a
// per-thread pending allocation failure, the allocation hook, and zehreltm.
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string>

#include "zvx_exception.h"
#include "zvx_logger.h"
#include "zvx_mutex.h"
#include "zvx_new.h"

// Turns each log call into a key, an index and one joined insert string for the test sink, and
// fakes exception handling with per-thread state. recordFailure goes through the one static
// handler to createNewException, which sets tPending; getExcType reads it and handleAndRemove
// clears it. failNth arms a countdown that hookFails runs down, and neither of them touches
// tPending.
ZVX_Logger* pLogger = nullptr;
void (*ZVX_LoggerTestSink)(const char* key, int msgIndex, const char* inserts) = nullptr;
ZVX_Exception_Handler* pExcHndlr = nullptr;

namespace {
thread_local bool tPending = false;
thread_local int tFailCountdown = 0;
}  // namespace

ZVX_Logger::ZVX_Logger() = default;
ZVX_Logger::~ZVX_Logger() = default;

void ZVX_Logger::logMessage(const char* key, int, int, int msgIndex, const char* insertTypes, ...) {
  va_list ap;
  va_start(ap, insertTypes);
  std::string joined;
  // An 's' takes a char pointer and any other letter an int, so the arguments must match the
  // letters: "si" with "a" and 4 gives a|4.
  for (const char* t = insertTypes; t && *t; ++t) {
    if (t != insertTypes) joined += '|';
    if (*t == 's') {
      const char* s = va_arg(ap, const char*);
      joined += s ? s : " ";
    } else {
      joined += std::to_string(va_arg(ap, int));
    }
  }
  va_end(ap);
  if (ZVX_LoggerTestSink) ZVX_LoggerTestSink(key, msgIndex, joined.c_str());
}

ZVX_Mutex::ZVX_Mutex() = default;
ZVX_Mutex::~ZVX_Mutex() = default;
void ZVX_Exception::logError(const char*) {}

ZVX_Exception_Handler::ZVX_Exception_Handler() = default;
ZVX_Exception_Handler::~ZVX_Exception_Handler() = default;
ZVX_Exception_Handler* ZVX_Exception_Handler::getHandler() {
  static ZVX_Exception_Handler handler;
  return &handler;
}
void ZVX_Exception_Handler::initThreadHandlers() {}
int ZVX_Exception_Handler::createNewException() {
  tPending = true;
  return 0;
}
int ZVX_Exception_Handler::getExcType() { return tPending ? 11 : -1; }
int ZVX_Exception_Handler::handleAndRemove(const char*) {
  if (!tPending) return 1;
  tPending = false;
  return 0;
}

namespace ZVX_Alloc {
void recordFailure() { ZVX_Exception_Handler::getHandler()->createNewException(); }
// After failNth(3) the calls give false, false, true; the count then rests at 0 and later calls
// give false until it is armed again.
bool hookFails() { return tFailCountdown > 0 && --tFailCountdown == 0; }
void failNth(int n) { tFailCountdown = n > 0 ? n : 0; }
void beginAllocation() {}
void recordFailureUnlessRecorded() { recordFailure(); }
}  // namespace ZVX_Alloc

extern "C" int zehreltm(time_t seconds, struct tm* out) { return localtime_r(&seconds, out) ? 0 : 1; }
