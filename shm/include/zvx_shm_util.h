// Small helpers under the shared-memory model: the {seconds, milliseconds}
// time stamp and its timer, the model's trace lines, the text of a system
// error, the hexadecimal dump, and the model's two failure reports.
//
// In the reduced build (the dump tool) the failure reports are trace lines
// only. Every function may run on any thread.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <zvxfw/duv1.h>

#include "zvx_string.h"

// Seconds since 1 January 1970 and milliseconds (0 to 999).
struct _TimeStamp {
  uint32_t seconds;
  uint32_t milliseconds;
};

class ZVX_Timer {
 public:
  ZVX_Timer() { init(); }
  void init();
  void start();
  void stop();
  // The wall clock of the clock facility as a _TimeStamp.
  static _TimeStamp nowTime();
  _TimeStamp elapsedTime() const { return elapsedTime(startTime, stopTime); }
  static _TimeStamp elapsedTime(_TimeStamp from) { return elapsedTime(from, nowTime()); }
  // to - from, compared unsigned; {0, 0} when to is earlier.
  static _TimeStamp elapsedTime(_TimeStamp from, _TimeStamp to);

 private:
  uint32_t status = 0;
  _TimeStamp startTime{0, 0};
  _TimeStamp stopTime{0, 0};
};

// The model's trace unit ("zvxcglbl").
DUV1_Unit* ZVX_ShmTraceUnit();

// printf-style text of at most 1023 bytes (a longer text is cut, never inside
// a UTF-8 character); the empty string for a null format.
std::string ZVX_FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
ZVX_String ZVX_Format_Message(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "Error %i. " and the system's text; error 0 stands for the current errno.
ZVX_String ZVX_GetLastError(int error);

// The lines of a hexadecimal dump: the title (when given) and then 8 bytes a
// line, "| 0XADDR | hex | text |". Nothing at all for a null address.
std::vector<std::string> ZVX_DumpLines(const void* address, int length, const char* title);
// Writes ZVX_DumpLines as model print lines.
void ZVX_DumpMemory(const void* address, int length, const char* title);

// Print lines of the model (record prints, dumps) go to the trace when the
// model's unit has detail tracing on; in the reduced build, whose prints are
// the dump tool's output, whenever the unit traces at all.
void ZVX_ShmPrint(const std::string& line);
void ZVX_ShmPrintLines(const std::vector<std::string>& lines);

// The model's allocation-failure report: error trace "Allocation Error"; in
// the agent the thread's pending allocation failure is handled and removed
// and message 104 is logged.
void ZVX_ReportAllocationFailure();
// A failed system call: trace "Function %s failed. %s." and, in the agent,
// message 71 with the call's name and the error's text.
void ZVX_ReportSystemFailure(const char* operation, int error);
// The same for a failure that has no error number: reason is its text.
void ZVX_ReportFailureReason(const char* operation, const char* reason);

// A statistics area of broker that holds a second broker record (label,
// uuid), which is ignored: warning trace and, in the agent, message 164.
void ZVX_ReportSecondBrokerRecord(const char* broker, const char* label, const char* uuid);

// Seconds since 1 January 1901 as the local date and time; "n/a" for 0.
std::string ZVX_Format1901(uint32_t seconds);
