/*
 * Derives the directory and socket path of a queue manager from the environment, checks names
 * before they become part of a path, and passes log lines to a handler or to stderr. The
 * environment is read anew on each call, so a change moves later paths.
 */
#include "jx/jxenv.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace JxEnv {
namespace {
std::atomic<LogHandler> gHandler{nullptr};

bool nameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '%';
}
}  // namespace

std::string dataDirectory() {
  const char* d = std::getenv("JX_DATA_DIR");
  if (d && *d) return d;
  const char* run = std::getenv("ZVX_RUN_DIR");
  if (run && *run) return std::string(run) + "/jx";
  return "./run/jx";
}

std::string qmgrDirectory(const std::string& qmgr) { return dataDirectory() + "/" + qmgr; }

std::string socketPath(const std::string& qmgr) { return qmgrDirectory(qmgr) + "/jxqmgr.sock"; }

bool validQmgrName(const std::string& name) {
  // With the slash excluded as well, the name stays a single directory entry and cannot be "." or
  // "..".
  if (name.empty() || name.size() > 48 || name[0] == '.') return false;
  for (char c : name)
    if (!nameChar(c)) return false;
  return true;
}

bool validQueueName(const std::string& name) {
  if (name.empty() || name.size() > 48) return false;
  for (char c : name)
    if (!nameChar(c) && c != '/') return false;
  return true;
}

void setLogHandler(LogHandler handler) { gHandler.store(handler); }

void log(const char* fmt, ...) {
  char line[1024];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  // Loaded once, so the handler tested is the one called.
  LogHandler h = gHandler.load();
  if (h)
    h(line);
  else
    std::fprintf(stderr, "jx: %s\n", line);
}

}  // namespace JxEnv
