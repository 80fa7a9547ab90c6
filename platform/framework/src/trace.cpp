// Trace service: levels per trace unit from ZVX_TRACE, one trace file.
#include <zvxfw/duv1.h>

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "internal.h"

namespace {

// Reads trace levels from ZVX_TRACE, answers units asking for their level and writes their records
// as stamped lines to one descriptor. Each unit caches its level together with the generation it
// was resolved under, and DUV1_Sync searches the entries again only when that generation is out of
// date. A reload replaces the entries and the descriptor first and moves the generation
// afterwards, so units pick up the change at their next call. configMutex guards the entries, and
// writeMutex guards the descriptor and keeps records whole.
constexpr int kDefaultLevel = DUV1_ERROR;
constexpr size_t kMaxText = 1 << 20;
constexpr size_t kMaxDump = 64 * 1024;

struct Config {
  std::vector<std::pair<std::string, int>> entries;  // pattern, level
  // Stderr until a trace file is opened; ownFd tells a reload whether this descriptor is its own
  // to close.
  int fd = 2;
  bool ownFd = false;
};

// Lock order: configMutex before writeMutex.
std::mutex configMutex;
std::mutex writeMutex;
Config config;
// Zero means that nothing has been loaded yet, which is what ensureLoaded tests for.
std::atomic<int> generation{0};

// A trailing star makes the pattern a prefix: "AB*" compares the first two characters, so "ABC"
// and "AB" both match. Other patterns must equal the whole name, including case.
bool matches(const std::string& pattern, const char* name) {
  if (pattern == "*") return true;
  if (!pattern.empty() && pattern.back() == '*')
    return strncmp(name, pattern.c_str(), pattern.size() - 1) == 0;
  return pattern == name;
}

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// A short write continues from the first unwritten byte, and an interrupted one is repeated. Any
// other error silently drops the rest, since tracing has no caller to report to.
void writeRaw(int fd, const std::string& data) {
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

// Builds the whole record before taking writeMutex, so lines of one record are not mixed with
// those of another thread. The text "a\n\nb" gives three lines, each with its own head and the
// middle one otherwise empty.
void record(const char* unitName, const char* text, size_t length) {
  std::string stamp = zvxfw::localStamp(true);
  char head[160];
  snprintf(head, sizeof head, "%s [%ld] %.40s: ", stamp.c_str(), static_cast<long>(gettid()),
           unitName ? unitName : "?");
  std::string out;
  size_t pos = 0;
  while (pos < length) {
    size_t nl = pos;
    while (nl < length && text[nl] != '\n') ++nl;
    out += head;
    // Each line of the text is its own record line; nothing else in it can break or disguise a line.
    out += zvxfw::escapeControls(text + pos, nl - pos, true);
    out += '\n';
    pos = nl + 1;
  }
  // Empty text still leaves a line that shows the time, thread and unit.
  if (out.empty()) {
    out = head;
    out += '\n';
  }
  std::lock_guard<std::mutex> w(writeMutex);
  writeRaw(config.fd, out);
}

// Called with configMutex held.
void loadLocked() {
  std::vector<std::pair<std::string, int>> entries;
  std::vector<std::string> bad;
  std::string spec = zvxfw::setting("ZVX_TRACE");
  size_t pos = 0;
  // With "A=1,*=0x3" the position goes from 0 to 4 and then to 10, past the size of 9, which ends
  // the loop. Blank items between commas are skipped without a complaint.
  while (pos <= spec.size() && !spec.empty()) {
    size_t comma = spec.find(',', pos);
    if (comma == std::string::npos) comma = spec.size();
    std::string item = trim(spec.substr(pos, comma - pos));
    pos = comma + 1;
    if (item.empty()) continue;
    size_t eq = item.find('=');
    std::string name = eq == std::string::npos ? "" : trim(item.substr(0, eq));
    std::string value = eq == std::string::npos ? "" : trim(item.substr(eq + 1));
    char* end = nullptr;
    errno = 0;
    // Base 0 accepts decimal, 0x and leading-zero octal, so 16, 0x10 and 020 are the same level.
    long level = value.empty() ? -1 : strtol(value.c_str(), &end, 0);
    // The test on end refuses trailing characters such as "3x", and errno catches numbers too
    // large for long. Rejected items are kept for later because the descriptor for the complaint
    // is not chosen yet.
    if (name.empty() || value.empty() || errno != 0 || !end || *end != '\0' || level < 0 || level > 0xFFFF) {
      bad.push_back(item);
      continue;
    }
    entries.emplace_back(name, static_cast<int>(level));
  }

  std::string path = zvxfw::traceFilePath();
  int fd = 2;
  bool own = false;
  std::string openError;
  // A path of "-" keeps stderr, which is also the fallback when the file cannot be opened.
  if (path != "-") {
    size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) zvxfw::makeDirs(path.substr(0, slash));
    std::string why;
    int f = zvxfw::openForWriting(path, O_WRONLY | O_APPEND | O_CREAT, 0600, &why);
    if (f >= 0) {
      fd = f;
      own = true;
    } else {
      openError = "trace file refused: " + why + "; tracing to stderr\n";
    }
  }
  {
    // The swap happens under writeMutex so that no record is writing to the old descriptor while
    // it is closed. The lock must be released again before the calls to record below, which take
    // it themselves.
    std::lock_guard<std::mutex> w(writeMutex);
    if (config.ownFd) close(config.fd);
    config.fd = fd;
    config.ownFd = own;
  }
  config.entries = std::move(entries);
  if (!openError.empty()) writeRaw(2, openError);
  // These lines go straight to record, which takes only writeMutex. DUV1_Printf would try to take
  // configMutex, which the caller already holds.
  for (const std::string& b : bad) {
    std::string line = "ZVX_TRACE entry \"" + b + "\" is not NAME=LEVEL and is ignored";
    record("zvxfwtrc", line.data(), line.size());
  }
}

void ensureLoaded() {
  if (generation.load(std::memory_order_acquire) != 0) return;
  std::lock_guard<std::mutex> g(configMutex);
  // Another thread may have finished loading while this one waited for the lock.
  if (generation.load() != 0) return;
  loadLocked();
  generation.store(1, std::memory_order_release);
}

int levelOf(const char* name) {
  std::lock_guard<std::mutex> g(configMutex);
  // Later matches overwrite earlier ones, so the last matching entry decides: with "AB=4,*=1" the
  // unit AB gets 1.
  int level = kDefaultLevel;
  for (const auto& e : config.entries)
    if (matches(e.first, name)) level = e.second;
  return level;
}

// A null or nameless unit gets level 0, so callers that go on after a nonzero level may use
// unit->name.
int currentLevel(DUV1_Unit* unit) {
  if (!unit || !unit->name) return 0;
  return DUV1_Sync(unit);
}

}  // namespace

extern "C" {

int DUV1_Sync(DUV1_Unit* unit) {
  if (!unit || !unit->name) return 0;
  ensureLoaded();
  // Read before the level is resolved. If a reload comes in between, the unit stores the older
  // generation and simply resolves again next time.
  int g = generation.load(std::memory_order_acquire);
  if (__atomic_load_n(&unit->generation, __ATOMIC_ACQUIRE) != g) {
    int level = levelOf(unit->name);
    // The level is stored before the generation is released, so a thread that sees the matching
    // generation also sees its level.
    __atomic_store_n(&unit->level, level, __ATOMIC_RELAXED);
    __atomic_store_n(&unit->generation, g, __ATOMIC_RELEASE);
    return level;
  }
  return __atomic_load_n(&unit->level, __ATOMIC_RELAXED);
}

void DUV1_Event(DUV1_Unit* unit, int kind) {
  // Flow records need the DUV1_FLOW bit, whereas DUV1_Printf and DUV1_Dump run at any nonzero
  // level.
  if (!(currentLevel(unit) & DUV1_FLOW)) return;
  char text[32];
  if (kind == DUV1_ENTRY)
    snprintf(text, sizeof text, "Entry");
  else if (kind == DUV1_EXIT)
    snprintf(text, sizeof text, "Exit");
  else
    snprintf(text, sizeof text, "Event %d", kind);
  record(unit->name, text, strlen(text));
}

void DUV1_Printf(DUV1_Unit* unit, const char* fmt, ...) {
  if (currentLevel(unit) == 0 || !fmt) return;
  char small[1024];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(small, sizeof small, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  // vsnprintf returns the full length needed, without the terminator: 1023 still fits here, while
  // 1024 takes the longer path.
  if (static_cast<size_t>(n) < sizeof small) {
    size_t len = static_cast<size_t>(n);
    while (len > 0 && small[len - 1] == '\n') --len;
    record(unit->name, small, len);
    return;
  }
  size_t want = static_cast<size_t>(n) + 1;
  if (want > kMaxText) want = kMaxText;
  std::string big(want, '\0');
  // The first pass used up the argument list, so it has to be started again. Text beyond kMaxText
  // is cut, which is why the length is measured afresh below.
  va_start(ap, fmt);
  vsnprintf(big.data(), want, fmt, ap);
  va_end(ap);
  size_t len = strlen(big.c_str());
  while (len > 0 && big[len - 1] == '\n') --len;
  record(unit->name, big.data(), len);
}

void DUV1_Dump(DUV1_Unit* unit, const char* title, const void* data, size_t length) {
  if (currentLevel(unit) == 0) return;
  const unsigned char* p = static_cast<const unsigned char*>(data);
  // Null data shows no bytes, but the heading still gives the stated length. For 70000 bytes it
  // reads "(70000 bytes, first 65536 shown)".
  size_t shown = (p == nullptr) ? 0 : (length > kMaxDump ? kMaxDump : length);
  std::string out = std::string(title ? title : "dump") + " (" + std::to_string(length) + " bytes" +
                    (shown < length ? ", first " + std::to_string(shown) + " shown" : std::string()) + ")\n";
  char line[128];
  for (size_t off = 0; off < shown; off += 16) {
    int n = snprintf(line, sizeof line, "  %06zx:", off);
    std::string ascii;
    for (size_t i = 0; i < 16; ++i) {
      if (off + i < shown) {
        n += snprintf(line + n, sizeof line - static_cast<size_t>(n), " %02x", p[off + i]);
        ascii += (p[off + i] >= 0x20 && p[off + i] < 0x7F) ? static_cast<char>(p[off + i]) : '.';
      } else {
        // Blanks stand in for the missing bytes of a short last row, so its text column lines up
        // with the rows above.
        n += snprintf(line + n, sizeof line - static_cast<size_t>(n), "   ");
      }
    }
    out += line;
    out += "  |" + ascii + "|\n";
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  record(unit->name, out.data(), out.size());
}

void DUV1_Reconfigure(void) {
  std::lock_guard<std::mutex> g(configMutex);
  loadLocked();
  int next = generation.load() + 1;
  if (next <= 0) next = 1;
  // The new number is published only after the entries are in place, and it makes each unit's
  // cached level stale.
  generation.store(next, std::memory_order_release);
}
}
