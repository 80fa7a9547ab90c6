#include "zvx_repeat_log.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "zvx_logger.h"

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
thread_local bool tQuiet = false;
}  // namespace

namespace ZVX_Repeats {

bool occurs(int msgIndex, int64_t identity, const char* subject, const char* key) {
  const char* s = subject ? subject : "";
  ZVX_RepeatLog ended(key);
  bool starts;
  {
    std::lock_guard<std::mutex> hold(gRunsLock);
    ZVX_RepeatLog& run = runs().try_emplace(RunKey(msgIndex, s), key).first->second;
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

ZVX_QuietSystemErrors::ZVX_QuietSystemErrors(bool quiet) : previous(tQuiet) { tQuiet = previous || quiet; }
ZVX_QuietSystemErrors::~ZVX_QuietSystemErrors() { tQuiet = previous; }
bool ZVX_QuietSystemErrors::active() { return tQuiet; }
