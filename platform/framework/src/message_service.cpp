// Message service: catalogue files of "ZVXAnnnS text" lines, formatting with
// numbered inserts, the message log, local time break-down.
#include <zvxfw/zehm.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal.h"

// Loads message catalogues into a fixed table of slots and formats messages from them. zehmsom
// parses a file and gives out a handle; zehmswm (log file and trace) and zehmsrm (caller's
// buffers) resolve it through lookup to a shared pointer, so a zehmscm on another thread cannot
// free the texts while they are in use. slotMutex guards slots and generations, while files are
// read and texts formatted outside it. A message missing from the catalogue is still delivered
// with its inserts, but reported as ZEHM_NotThere.
const char ZOR1_NAM[12][20] = {"Success",       "BadArgument", "BadObject",   "BusyObject",
                               "Duplicate",     "NotThere",    "ProtocolError", "Shortage",
                               "SystemError",   "UnknownError", "Warning",     "Authority"};

namespace {

constexpr size_t kMaxFile = 4 * 1024 * 1024;
constexpr size_t kMaxLine = 4096;
constexpr int kMaxInserts = 11;
constexpr size_t kSlots = 64;
constexpr size_t kTextSize = 256;
constexpr size_t kSecondSize = 80;

DUV1_Unit traceUnit = {"zvxfwmsg", 0, -1};

struct Catalogue {
  std::unordered_map<std::string, std::string> texts;
};

std::mutex slotMutex;
std::shared_ptr<Catalogue> slots[kSlots];
// Raised when a slot is filled and kept when it is emptied, so a handle to an earlier catalogue of
// the same slot no longer matches.
uint32_t slotGeneration[kSlots];

// Looks at the first 8 bytes only: ABCD123E passes, AB12345E fails at its third character. What
// follows them is for the caller to check.
bool isIdentifier(const char* p, size_t n) {
  if (n < 8) return false;
  for (int i = 0; i < 4; ++i)
    if (p[i] < 'A' || p[i] > 'Z') return false;
  for (int i = 4; i < 7; ++i)
    if (p[i] < '0' || p[i] > '9') return false;
  return p[7] >= 'A' && p[7] <= 'Z';
}

// The low half of a handle is the slot index plus 1, the high half the generation:
// 0x0000000200000003 is the second catalogue held by slots[2]. A closed handle gives null, since
// its slot is empty or has a newer generation.
std::shared_ptr<Catalogue> lookup(ZEHM_Handle handle) {
  uint32_t slot = static_cast<uint32_t>(handle & 0xFFFFFFFFu);
  uint32_t gen = static_cast<uint32_t>(handle >> 32);
  if (slot == 0 || slot > kSlots) return nullptr;
  std::lock_guard<std::mutex> g(slotMutex);
  if (slotGeneration[slot - 1] != gen) return nullptr;
  return slots[slot - 1];
}

// Fills the template with the inserts: %1..%11, "%%".
std::string render(const std::string& tmpl, const std::vector<std::string>& inserts) {
  std::string out;
  for (size_t i = 0; i < tmpl.size(); ++i) {
    char c = tmpl[i];
    if (c != '%' || i + 1 >= tmpl.size()) {
      out += c;
      continue;
    }
    char d = tmpl[i + 1];
    if (d == '%') {
      out += '%';
      ++i;
      continue;
    }
    // Only the percent sign is copied here; the next round handles the character after it, so "%x"
    // comes out unchanged.
    if (d < '1' || d > '9') {
      out += c;
      continue;
    }
    int n = d - '0';
    size_t used = 2;
    // "%10" and "%11" are always the two-digit inserts, even if fewer were passed, whereas "%12"
    // is insert 1 followed by the character 2.
    if (n == 1 && i + 2 < tmpl.size() && (tmpl[i + 2] == '0' || tmpl[i + 2] == '1')) {
      n = 10 + (tmpl[i + 2] - '0');
      used = 3;
    }
    // A number beyond the inserts passed leaves nothing in the text. Inserts are not scanned
    // again, so a percent sign inside one stays literal.
    if (n <= static_cast<int>(inserts.size())) out += inserts[static_cast<size_t>(n - 1)];
    i += used - 1;
  }
  return out;
}

// Text proper of a message: the catalogue's, or the fallback. Sets *known.
std::string messageText(const Catalogue& cat, const std::string& id, const std::vector<std::string>& inserts,
                        bool* known) {
  auto it = cat.texts.find(id);
  if (it != cat.texts.end()) {
    *known = true;
    return render(it->second, inserts);
  }
  *known = false;
  std::string t = "Message text not in catalogue. Inserts:";
  for (size_t i = 0; i < inserts.size(); ++i) {
    t += i == 0 ? " " : "; ";
    t += inserts[i];
  }
  return t;
}

// The caller must pass count arguments of type const char*; a null one becomes an empty insert, as
// a std::string cannot be built from null.
std::vector<std::string> collect(int count, va_list ap) {
  std::vector<std::string> v;
  for (int i = 0; i < count; ++i) {
    const char* s = va_arg(ap, const char*);
    v.emplace_back(s ? s : "");
  }
  return v;
}

// The message's id (at most 32 bytes of msgId) and its text with the count
// inserts of ap; true when the catalogue holds the message.
bool textOf(const Catalogue& cat, const char* msgId, int count, va_list ap, std::string* id, std::string* text) {
  std::vector<std::string> inserts = collect(count, ap);
  id->assign(msgId, strnlen(msgId, 32));
  bool known = false;
  *text = messageText(cat, *id, inserts, &known);
  return known;
}

const char* severityName(char letter) {
  switch (letter) {
    case 'I':
      return "Information";
    case 'W':
      return "Warning";
    case 'E':
      return "Error";
    default:
      return "Unknown";
  }
}

int loadCatalogue(const std::string& path, Catalogue* cat) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Saved first, because the trace call may change errno before the return value is chosen.
    int e = errno;
    ZVXFW_ERROR(traceUnit, "catalogue %s cannot be opened: %s", path.c_str(), strerror(e));
    return (e == ENOENT || e == ENOTDIR) ? ZEHM_NotThere : ZEHM_BadObject;
  }
  struct stat st;
  // Checked on the open descriptor, so the answer concerns the very file that is read below.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) > kMaxFile) {
    close(fd);
    ZVXFW_ERROR(traceUnit, "catalogue %s is not a regular file of at most %zu bytes", path.c_str(), kMaxFile);
    return ZEHM_BadObject;
  }
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      close(fd);
      ZVXFW_ERROR(traceUnit, "catalogue %s cannot be read: %s", path.c_str(), strerror(errno));
      return ZEHM_BadObject;
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
    // The file may have grown since fstat, so the bound is applied again to what was really read.
    if (data.size() > kMaxFile) {
      close(fd);
      return ZEHM_BadObject;
    }
  }
  close(fd);

  size_t good = 0, bad = 0, lineNo = 0, pos = 0;
  while (pos < data.size()) {
    size_t nl = data.find('\n', pos);
    if (nl == std::string::npos) nl = data.size();
    std::string line = data.substr(pos, nl - pos);
    pos = nl + 1;
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos || line[0] == '#') continue;
    // The order matters: isIdentifier ensures 8 bytes, and line[8] is read only when the line is
    // longer than that.
    bool ok = line.size() <= kMaxLine && zvxfw::validUtf8(line.data(), line.size()) &&
              isIdentifier(line.data(), line.size()) && (line.size() == 8 || line[8] == ' ');
    if (!ok) {
      ++bad;
      ZVXFW_ERROR(traceUnit, "catalogue %s line %zu is malformed", path.c_str(), lineNo);
      continue;
    }
    ++good;
    std::string id = line.substr(0, 8);
    std::string text = line.size() > 9 ? line.substr(9) : std::string();
    if (!cat->texts.emplace(id, text).second)
      ZVXFW_DETAIL(traceUnit, "catalogue %s line %zu repeats %s; the first text holds", path.c_str(), lineNo,
                  id.c_str());
  }
  // Some malformed lines are tolerated: 3 good and 3 bad load, 3 good and 4 bad do not. Repeated
  // identifiers count as good.
  if (good == 0 || bad > good) {
    ZVXFW_ERROR(traceUnit, "catalogue %s: %zu well-formed and %zu malformed lines", path.c_str(), good, bad);
    return ZEHM_BadObject;
  }
  return ZEHM_Success;
}

}  // namespace

extern "C" {

int zehmsom(const char* fileName, int nameLength, ZEHM_Handle* handle) {
  if (!fileName || nameLength <= 0 || nameLength > 4096 || !handle) return ZEHM_BadArgument;
  std::string path(fileName, strnlen(fileName, static_cast<size_t>(nameLength)));
  if (path.empty()) return ZEHM_BadArgument;
  auto cat = std::make_shared<Catalogue>();
  int rc = loadCatalogue(path, cat.get());
  if (rc != ZEHM_Success) return rc;
  std::lock_guard<std::mutex> g(slotMutex);
  for (size_t i = 0; i < kSlots; ++i) {
    if (!slots[i]) {
      slots[i] = cat;
      // The first catalogue in slots[0] gets generation 1 and thus the handle 0x0000000100000001.
      uint32_t gen = ++slotGeneration[i];
      *handle = (static_cast<ZEHM_Handle>(gen) << 32) | static_cast<ZEHM_Handle>(i + 1);
      return ZEHM_Success;
    }
  }
  return ZEHM_Shortage;
}

int zehmswm(ZEHM_Handle handle, const char* msgId, int count, ...) {
  if (!msgId || count < 0 || count > kMaxInserts) return ZEHM_BadArgument;
  auto cat = lookup(handle);
  if (!cat) return ZEHM_BadArgument;
  std::string id, text;
  va_list ap;
  va_start(ap, count);
  const bool known = textOf(*cat, msgId, count, ap, &id, &text);
  va_end(ap);
  // Escaped so that a line break within an insert cannot split the log entry.
  std::string line = zvxfw::oneLine(id + " " + text);
  std::string why;
  int e = zvxfw::appendLine(zvxfw::logDir() + "/messages.log", zvxfw::localStamp(false) + " " + line, &why);
  DUV1_Printf(&traceUnit, "%s", line.c_str());
  // A failed log write is only traced; the return value still tells just whether the catalogue
  // holds the message.
  if (e != 0) ZVXFW_ERROR(traceUnit, "message log cannot be written: %s", why.c_str());
  return known ? ZEHM_Success : ZEHM_NotThere;
}

// text must have room for 256 bytes and second, which may be null, for 80; longer results are cut.
int zehmsrm(ZEHM_Handle handle, const char* msgId, char* text, char* second, int count, ...) {
  if (!msgId || !text || count < 0 || count > kMaxInserts) return ZEHM_BadArgument;
  auto cat = lookup(handle);
  if (!cat) return ZEHM_BadArgument;
  std::string id, body;
  va_list ap;
  va_start(ap, count);
  const bool known = textOf(*cat, msgId, count, ap, &id, &body);
  va_end(ap);
  std::string full = id + " - " + body;
  // One byte is kept for the terminator, so at most 255 bytes are copied, fewer if the cut would
  // split a character.
  size_t n = zvxfw::utf8Cut(full.data(), full.size(), kTextSize - 1);
  memcpy(text, full.data(), n);
  text[n] = '\0';
  if (second) {
    char letter = id.size() >= 8 ? id[7] : '?';
    snprintf(second, kSecondSize, "%.8s %s", id.c_str(), severityName(letter));
  }
  return known ? ZEHM_Success : ZEHM_NotThere;
}

// Only drops the table's reference; calls already formatting keep the catalogue alive until they
// finish. Closing the same handle twice gives ZEHM_BadArgument.
int zehmscm(ZEHM_Handle handle) {
  uint32_t slot = static_cast<uint32_t>(handle & 0xFFFFFFFFu);
  uint32_t gen = static_cast<uint32_t>(handle >> 32);
  if (slot == 0 || slot > kSlots) return ZEHM_BadArgument;
  std::lock_guard<std::mutex> g(slotMutex);
  if (!slots[slot - 1] || slotGeneration[slot - 1] != gen) return ZEHM_BadArgument;
  slots[slot - 1].reset();
  return ZEHM_Success;
}

int zehreltm(time_t seconds, struct tm* out) {
  if (!out) return ZEHM_BadArgument;
  return localtime_r(&seconds, out) ? ZEHM_Success : ZEHM_SystemError;
}
}
