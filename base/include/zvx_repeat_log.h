// A condition that persists is logged once when it starts and once when it
// ends. The caller reports each occurrence with what tells equal occurrences
// apart (a reason code, a status): the first of a run is for the caller to
// log (occurs returns true), the repeats are only counted, and the end of the
// run (an occurrence that differs, or end) logs ZVXA168I with the message,
// the subject and the count.
//
// ZVX_RepeatLog is not synchronised: used by one thread, or under a lock its
// owner holds. ZVX_Repeats keeps runs that several threads or call sites share
// (keyed by message and subject) under one lock of its own.
#pragma once
#include <cstdint>

#include "zvx_msgids.h"

class ZVX_RepeatLog {
 public:
  // endKey: the location key of the ZVXA168I that ends a run.
  explicit ZVX_RepeatLog(const char* endKey) : key(endKey) {}

  // True when this occurrence starts a run: the caller logs it. A run of
  // another message, identity or subject is ended first.
  bool occurs(int msgIndex, int64_t identity, const char* subject);
  // Ends the current run, if any (logs its count at key, else at endKey).
  void end(const char* key = nullptr);
  // The occurrences of the current run so far (0: none).
  long count() const { return occurrences; }
  // True when an occurrence of these would go on the current run.
  bool continues(int msgIndex, int64_t identity, const char* subject) const;

 private:
  const char* key;
  int message = -1;
  int64_t identity = 0;
  long occurrences = 0;
  char subject[64] = {};
};

namespace ZVX_Repeats {
// As ZVX_RepeatLog::occurs for the run of msgIndex and subject; a run of
// another identity ends with ZVXA168I at key. Nothing is logged under the
// lock of the runs.
bool occurs(int msgIndex, int64_t identity, const char* subject, const char* key);
// True while such a run goes on.
bool inRun(int msgIndex, const char* subject);
// Ends the run of msgIndex and subject, if any: ZVXA168I at key.
void end(int msgIndex, const char* subject, const char* key);
// Ends every run of subject (its owner goes away), each at its own key.
void endSubject(const char* subject);
}  // namespace ZVX_Repeats

// While one lives on a thread (and quiet is true), the system-call failures
// of that thread are written to the trace only: a caller that retries what it
// already knows fails (a segment that stays unusable) says so itself, once.
class ZVX_QuietSystemErrors {
 public:
  explicit ZVX_QuietSystemErrors(bool quiet);
  ~ZVX_QuietSystemErrors();
  ZVX_QuietSystemErrors(const ZVX_QuietSystemErrors&) = delete;
  ZVX_QuietSystemErrors& operator=(const ZVX_QuietSystemErrors&) = delete;
  static bool active();

 private:
  bool previous;
};

// A broker's shared-memory segment that is not usable (ZVXA122E) is reported
// once per run, by whichever thread meets it first; the attempts made while
// the run goes on write no system-call messages (ZVX_QuietSystemErrors on
// unusableSegmentKnown), and the first usable segment ends the run.
namespace ZVX_Repeats {
inline bool unusableSegmentKnown(const char* broker) { return inRun(ZVXA122E, broker); }
inline bool segmentUnusable(const char* broker, int status) {
  return occurs(ZVXA122E, status, broker, "zvxcglbl.003");
}
inline void segmentUsable(const char* broker) { end(ZVXA122E, broker, "zvxcglbl.003"); }
}  // namespace ZVX_Repeats
