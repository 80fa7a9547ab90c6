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
#include <string>
#include <vector>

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

// A broker's shared-memory segment that is not usable (ZVXA122E) is reported
// once per run, by whichever of the broker's threads (statistics cycle, flow
// events, take actions) meets it first, and the first usable segment ends the
// run. An attempt at the segment is one ZVX_SegmentAttempt on its thread: the
// system-call failures met meanwhile (ZVXA071E) are held back until the
// attempt knows whether it starts a run (unusable() returns true: they are
// logged, before the caller's ZVXA122E) or goes on one another thread started
// (they are dropped). An attempt that finds the segment usable, or ends
// undecided (a busy lock, an allocation failure), logs them as they came. An
// attempt begun while a run goes on drops them whatever it finds.
class ZVX_SegmentAttempt {
 public:
  explicit ZVX_SegmentAttempt(const char* broker);
  ~ZVX_SegmentAttempt();
  ZVX_SegmentAttempt(const ZVX_SegmentAttempt&) = delete;
  ZVX_SegmentAttempt& operator=(const ZVX_SegmentAttempt&) = delete;

  // The segment is not usable with status: true when this starts the run (the
  // caller logs ZVXA122E). Decides the attempt: failures after it are logged
  // as usual.
  bool unusable(int status);
  // The segment is usable: the run of the broker, if any, ends. Decides the
  // attempt.
  void usable();

  // Called where a system-call failure is logged (message msgIndex with the
  // inserts operation and reason, at key): true when an attempt on this
  // thread takes it (holds it back or drops it), so the caller logs nothing.
  static bool takes(const char* key, int msgIndex, const char* operation, const char* reason);

 private:
  struct Held {
    const char* key;
    int msgIndex;
    std::string operation;
    std::string reason;
  };
  // Ends the holding back (the thread's outer attempt, if any, takes over);
  // false when the attempt was decided before.
  bool decide();
  void logHeld();

  std::string broker;
  bool quiet;
  bool decided = false;
  std::vector<Held> held;
  ZVX_SegmentAttempt* outer;
};
