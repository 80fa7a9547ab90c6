/*
 * Folds a run of equal failures into one message at its start and a closing one with the count,
 * and holds back an attempt's detail messages until its outcome is known. Runs live in one map,
 * keyed by message and subject and guarded by gRunsLock; a run that ends is taken out under the
 * lock and logged after its release. A segment attempt registers itself for its thread, collects
 * messages through takes, and then logs or drops them depending on whether the same failure is
 * already in a run.
 */
#include "zvx_repeat_log.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "zvx_logger.h"

// Only the part of the text that fits in subject is compared, because occurs stores it cut to that
// size; a longer text would otherwise never match itself.
bool ZVX_RepeatLog::continues(int msgIndex, int64_t id, const char* what) const {
  return occurrences > 0 && message == msgIndex && identity == id &&
         std::strncmp(subject, what ? what : "", sizeof subject - 1) == 0;
}

bool ZVX_RepeatLog::occurs(int msgIndex, int64_t id, const char* what) {
  const char* s = what ? what : "";
  if (continues(msgIndex, id, s)) {
    ++occurrences;
    return false;
  }
  end();
  message = msgIndex;
  identity = id;
  std::snprintf(subject, sizeof subject, "%s", s);
  occurrences = 1;
  return true;
}

void ZVX_RepeatLog::end(const char* at) {
  if (occurrences == 0) return;
  const char* id = ZVX_Logger::messageId(message);
  ZVX_Log(at ? at : key, 0, 0, ZVXA168I, "ssi", id ? id : "?", subject, static_cast<int>(occurrences));
  occurrences = 0;
}

namespace {
using RunKey = std::pair<int, std::string>;
// A leaf of the lock order (docs/threads.md): nothing is logged under it.
std::mutex gRunsLock;
std::map<RunKey, ZVX_RepeatLog>& runs() {
  static std::map<RunKey, ZVX_RepeatLog> all;
  return all;
}
}  // namespace

namespace ZVX_Repeats {

bool occurs(int msgIndex, int64_t identity, const char* subject, const char* key) {
  const char* s = subject ? subject : "";
  ZVX_RepeatLog ended(key);
  bool starts;
  {
    std::lock_guard<std::mutex> hold(gRunsLock);
    ZVX_RepeatLog& run = runs().try_emplace(RunKey(msgIndex, s), key).first->second;
    // A new identity ends the old run: statuses 5, 5, 7 for one subject return true, false, true,
    // and the third call logs a count of 2 once the lock is free.
    if (run.count() > 0 && !run.continues(msgIndex, identity, s)) std::swap(ended, run);
    starts = run.occurs(msgIndex, identity, s);
  }
  ended.end(key);
  return starts;
}

bool inRun(int msgIndex, const char* subject) {
  std::lock_guard<std::mutex> hold(gRunsLock);
  auto it = runs().find(RunKey(msgIndex, subject ? subject : ""));
  return it != runs().end() && it->second.count() > 0;
}

void end(int msgIndex, const char* subject, const char* key) {
  ZVX_RepeatLog ended(key);
  {
    std::lock_guard<std::mutex> hold(gRunsLock);
    auto it = runs().find(RunKey(msgIndex, subject ? subject : ""));
    if (it == runs().end()) return;
    std::swap(ended, it->second);
    runs().erase(it);
  }
  ended.end(key);
}

void endSubject(const char* subject) {
  const std::string s = subject ? subject : "";
  std::vector<ZVX_RepeatLog> ended;
  {
    std::lock_guard<std::mutex> hold(gRunsLock);
    for (auto it = runs().begin(); it != runs().end();) {
      if (it->first.second == s) {
        ended.push_back(it->second);
        it = runs().erase(it);
      } else {
        ++it;
      }
    }
  }
  for (ZVX_RepeatLog& run : ended) run.end();
}

}  // namespace ZVX_Repeats

namespace {
// The innermost attempt of the thread.
thread_local ZVX_SegmentAttempt* tAttempt = nullptr;
}  // namespace

// quiet is worked out from broker, so broker has to be initialised before it.
ZVX_SegmentAttempt::ZVX_SegmentAttempt(const char* b)
    : broker(b ? b : ""), quiet(ZVX_Repeats::inRun(ZVXA122E, broker.c_str())), outer(tAttempt) {
  tAttempt = this;
}

ZVX_SegmentAttempt::~ZVX_SegmentAttempt() {
  if (decide()) logHeld();
}

// Returns true once, for the first outcome, and gives the thread back its outer attempt, so nested
// attempts must be decided innermost first.
bool ZVX_SegmentAttempt::decide() {
  if (decided) return false;
  decided = true;
  tAttempt = outer;
  return true;
}

bool ZVX_SegmentAttempt::unusable(int status) {
  if (!decide()) return false;
  // Whether this attempt starts the run is decided under the runs' lock:
  // of attempts that met the same failure at once, one logs it.
  if (!ZVX_Repeats::occurs(ZVXA122E, status, broker.c_str(), "zvxcglbl.003")) return false;
  logHeld();
  return true;
}

void ZVX_SegmentAttempt::usable() {
  if (decide()) logHeld();
  ZVX_Repeats::end(ZVXA122E, broker.c_str(), "zvxcglbl.003");
}

void ZVX_SegmentAttempt::logHeld() {
  if (!quiet)
    for (const Held& h : held) ZVX_Log(h.key, 0, 0, h.msgIndex, "ss", h.operation.c_str(), h.reason.c_str());
  held.clear();
}

// True means the message was taken over from the caller, even when a quiet attempt drops it.
bool ZVX_SegmentAttempt::takes(const char* key, int msgIndex, const char* operation, const char* reason) {
  ZVX_SegmentAttempt* a = tAttempt;
  if (!a) return false;
  if (!a->quiet) a->held.push_back({key, msgIndex, operation ? operation : "", reason ? reason : ""});
  return true;
}
