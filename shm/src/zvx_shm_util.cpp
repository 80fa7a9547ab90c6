/*
 * Formats message text, dumps memory as hex, measures elapsed wall time and reports failures for
 * the shared memory code. Formatting goes through vformat, whose bounded result becomes either a
 * std::string or a ZVX_String. Failure reports test the flags of one shared trace unit before
 * tracing and, unless ZVX_SHM_REDUCED is defined, also go to the message log. Allocation failures
 * are counted per thread, so a caller can compare the count before and after a piece of work.
 */
#include "zvx_shm_util.h"
#include "zvx_tree_reuse.h"

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "zvx_time.h"
#ifndef ZVX_SHM_REDUCED
#include "zvx_exception.h"
#include "zvx_logger.h"
#include "zvx_msgids.h"
#include "zvx_repeat_log.h"
#endif

namespace {

constexpr size_t kFormatMax = 1023;
constexpr int kShmComponent = 9517;  // the model's component number in messages

DUV1_Unit gShmUnit = {"zvxcglbl", 0, -1};

// Gives an empty string for a null format or a formatting error. vsnprintf returns the length the
// full text would have had, so an n above kFormatMax means the text was cut.
std::string vformat(const char* format, va_list args) {
  if (!format) return std::string();
  char buf[kFormatMax + 1];
  int n = std::vsnprintf(buf, sizeof buf, format, args);
  if (n < 0) return std::string();
  size_t len = static_cast<size_t>(n) < kFormatMax ? static_cast<size_t>(n) : kFormatMax;
  // A cut text never ends inside a UTF-8 character.
  if (static_cast<size_t>(n) > kFormatMax) {
    // Steps back over continuation bytes to the last lead byte and drops that character if it is
    // incomplete. If a three-byte character starts at index 1021, two of its bytes fit: back stops
    // at 1022, need is 3 against 2 present, and len falls from 1023 to 1021.
    size_t back = len;
    while (back > 0 && (static_cast<unsigned char>(buf[back - 1]) & 0xC0) == 0x80) --back;
    if (back > 0 && static_cast<unsigned char>(buf[back - 1]) >= 0xC0) {
      const unsigned char lead = static_cast<unsigned char>(buf[back - 1]);
      const size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
      if (len - (back - 1) < need) len = back - 1;
    }
  }
  return std::string(buf, len);
}

}  // namespace

void ZVX_Timer::init() {
  status = 0;
  startTime = {0, 0};
  stopTime = {0, 0};
}

void ZVX_Timer::start() {
  init();
  startTime = nowTime();
}

void ZVX_Timer::stop() { stopTime = nowTime(); }

_TimeStamp ZVX_Timer::nowTime() {
  int64_t seconds = 0;
  int32_t millis = 0;
  ZVX_Time::wallNow(&seconds, &millis);
  return {static_cast<uint32_t>(seconds), static_cast<uint32_t>(millis)};
}

// A clock set back between the readings gives zero instead of a wrapped unsigned difference.
// Milliseconds that run backwards borrow a second: from {10, 900} to {12, 100} gives 12 - 10 - 1 =
// 1 second and 100 + 1000 - 900 = 200 milliseconds.
_TimeStamp ZVX_Timer::elapsedTime(_TimeStamp from, _TimeStamp to) {
  if (to.seconds < from.seconds) return {0, 0};
  if (to.milliseconds >= from.milliseconds) return {to.seconds - from.seconds, to.milliseconds - from.milliseconds};
  if (to.seconds > from.seconds) return {to.seconds - from.seconds - 1, to.milliseconds + 1000 - from.milliseconds};
  return {0, 0};
}

DUV1_Unit* ZVX_ShmTraceUnit() { return &gShmUnit; }

std::string ZVX_FormatText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out = vformat(format, args);
  va_end(args);
  return out;
}

ZVX_String ZVX_Format_Message(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out = vformat(format, args);
  va_end(args);
  return ZVX_String(out.c_str());
}

ZVX_String ZVX_GetLastError(int error) {
  // With an error of 0 the text comes from errno, so such a call must precede anything that may
  // change errno.
  const int e = error ? error : errno;
  char text[256];
  const char* words = strerror_r(e, text, sizeof text);  // GNU form
  return ZVX_Format_Message("Error %i. %s", e, words ? words : "");
}

// Gives one row for every eight bytes, after the title if there is one. A length of 10 gives two
// rows, the second with two bytes and six blank columns. A null address gives no lines at all, not
// even the title.
std::vector<std::string> ZVX_DumpLines(const void* address, int length, const char* title) {
  std::vector<std::string> lines;
  if (!address) return lines;
  if (title) lines.emplace_back(title);
  const unsigned char* p = static_cast<const unsigned char*>(address);
  for (int left = length; left > 0; left -= 8, p += 8) {
    char hex[25];
    char text[9];
    for (int i = 0; i < 8; ++i) {
      if (i < left) {
        // Each column writes three characters and a terminator that the next column overwrites;
        // the eighth one's terminator falls on hex[24], the last element.
        std::snprintf(hex + 3 * i, 4, "%02X ", p[i]);
        text[i] = std::isprint(p[i]) ? static_cast<char>(p[i]) : '.';
      } else {
        std::memcpy(hex + 3 * i, "   ", 4);
        text[i] = ' ';
      }
    }
    hex[24] = 0;
    text[8] = 0;
    lines.push_back(ZVX_FormatText("| %#llX | %s | %s |", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)),
                                   hex, text));
  }
  return lines;
}

void ZVX_DumpMemory(const void* address, int length, const char* title) {
  ZVX_ShmPrintLines(ZVX_DumpLines(address, length, title));
}

void ZVX_ShmPrint(const std::string& line) {
#ifdef ZVX_SHM_REDUCED
  // The dump tool's output: written whenever the unit traces at all.
  DUV1_Printf(&gShmUnit, "%s\n", line.c_str());
#else
  if (DUV1_Sync(&gShmUnit) & DUV1_DETAIL) DUV1_Printf(&gShmUnit, "%s\n", line.c_str());
#endif
}

void ZVX_ShmPrintLines(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) ZVX_ShmPrint(line);
}

namespace {
thread_local uint64_t tAllocationFailures = 0;
}

uint64_t ZVX_ShmAllocationFailures() { return tAllocationFailures; }

void ZVX_ReportAllocationFailure() {
  // Counted whatever the trace flags are: ZVX_Tree_Plan::takeBack compares the count to give up a
  // tree whose reading ran out of memory.
  ++tAllocationFailures;
  if (DUV1_Sync(&gShmUnit) & DUV1_ERROR) DUV1_Printf(&gShmUnit, "Allocation Error");
#ifndef ZVX_SHM_REDUCED
  if (pExcHndlr && pExcHndlr->getExcType() == 11) pExcHndlr->handleAndRemove("ZVXCommon_Object");
  ZVX_Log("zvxcglbl.001", 1, 1, ZVXA104E, "si", "", kShmComponent);
#endif
}

void ZVX_ReportSystemFailure(const char* operation, int error) {
  // Built before any tracing can disturb errno, and kept in a local because getcValue points into
  // a buffer the string owns.
  ZVX_String reason = ZVX_GetLastError(error);
  ZVX_ReportFailureReason(operation, reason.getcValue());
}

void ZVX_ReportFailureReason(const char* operation, const char* reason) {
  // getcValue returns null when its buffer cannot be allocated, and %s needs a real string.
  const char* text = reason ? reason : "";
  if (DUV1_Sync(&gShmUnit) & DUV1_ERROR) DUV1_Printf(&gShmUnit, "Function %s failed. %s.", operation, text);
#ifndef ZVX_SHM_REDUCED
  if (!ZVX_SegmentAttempt::takes("zvxcglbl.002", ZVXA071E, operation, text))
    ZVX_Log("zvxcglbl.002", 0, 0, ZVXA071E, "ss", operation, text);
#endif
}

void ZVX_ReportSecondBrokerRecord(const char* broker, const char* label, const char* uuid) {
  if (DUV1_Sync(&gShmUnit) & DUV1_ERROR)
    DUV1_Printf(&gShmUnit, "Broker %s: a second broker record (%s, UUID %s) is ignored", broker, label, uuid);
#ifndef ZVX_SHM_REDUCED
  ZVX_Log("zvxcglbl.003", 0, 0, ZVXA165W, "sss", broker, label, uuid);
#endif
}

std::string ZVX_Format1901(uint32_t seconds) {
  if (seconds == 0) return "n/a";
  const time_t t = ZVX_Time::from1901(seconds);
  struct tm local;
  if (!localtime_r(&t, &local)) return "n/a";
  char buf[64];
  const size_t n = std::strftime(buf, sizeof buf, "%x %X", &local);
  return std::string(buf, n);
}
