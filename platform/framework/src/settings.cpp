// Settings of the runtime and small file helpers.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/time.h>

#include "internal.h"

namespace zvxfw {

// Reads settings from environment variables with defaults, and holds file and text helpers for the
// runtime. The paths default to places below runDir, so moving that moves them together.
// appendLine makes the parent directories, opens through openForWriting and returns an errno value
// on failure. The UTF-8 functions that escape, search or validate share one walker, eachChar,
// which decodes with utf8Char and leaves the decision on each character to a visitor.
std::string setting(const char* name) {
  const char* v = getenv(name);
  return v ? std::string(v) : std::string();
}

// A variable set to the empty text counts as unset.
static std::string orDefault(const char* name, const std::string& fallback) {
  std::string v = setting(name);
  return v.empty() ? fallback : v;
}

std::string runDir() { return orDefault("ZVX_RUN_DIR", "./run"); }
std::string controlSocketPath() { return orDefault("ZVX_CONTROL_SOCKET", runDir() + "/zvxagent.sock"); }
std::string traceFilePath() { return orDefault("ZVX_TRACE_FILE", runDir() + "/trace.log"); }
std::string logDir() { return orDefault("ZVX_LOG_DIR", runDir() + "/logs"); }
std::string historyDir() { return orDefault("ZVX_HISTORY_DIR", runDir() + "/history"); }

// A count of bytes from the environment; fallback when unset, 0 or no number.
static size_t byteSetting(const char* name, size_t fallback) {
  std::string v = setting(name);
  char* end = nullptr;
  errno = 0;
  unsigned long long n = v.empty() ? 0 : strtoull(v.c_str(), &end, 10);
  // strtoull would wrap a negative number to a huge one, so a leading minus sign is refused; *end
  // refuses trailing text such as the k of 64k.
  if (v.empty() || v[0] == '-' || errno != 0 || !end || *end || n == 0) return fallback;
  return static_cast<size_t>(n);
}

size_t sampleMaxBytes() { return byteSetting("ZVX_SAMPLE_MAX_BYTES", kDefaultSampleMaxBytes); }
size_t sampleTotalBytes() { return byteSetting("ZVX_SAMPLE_TOTAL_BYTES", kDefaultSampleTotalBytes); }

int controlTimeoutSeconds() {
  std::string v = setting("ZVX_CONTROL_TIMEOUT");
  char* end = nullptr;
  long n = v.empty() ? 0 : strtol(v.c_str(), &end, 10);
  if (v.empty() || !end || *end || n < 1 || n > kMaxControlTimeout) return kDefaultControlTimeout;
  return static_cast<int>(n);
}

int makeDirs(const std::string& path) {
  if (path.empty()) return EINVAL;
  std::string part;
  size_t pos = 0;
  // Goes through the path prefix by prefix: /a/b gives an empty part, which is skipped, then /a,
  // then /a/b.
  while (pos <= path.size()) {
    size_t next = path.find('/', pos);
    if (next == std::string::npos) next = path.size();
    part = path.substr(0, next);
    pos = next + 1;
    if (part.empty() || part == "." || part == "..") continue;
    if (mkdir(part.c_str(), 0700) != 0) {
      int e = errno;
      struct stat st;
      if (e != EEXIST) return e;
      // An existing entry will do if it is a directory; stat follows links, so a link to one
      // passes too. The error was saved in e because stat may change errno.
      if (stat(part.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ENOTDIR;
    }
  }
  return 0;
}

int openForWriting(const std::string& path, int flags, mode_t mode, std::string* why) {
  // O_NOFOLLOW refuses a link as the last path component, and O_NONBLOCK keeps the open of a FIFO
  // from hanging.
  int fd = open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, mode);
  if (fd < 0) {
    int e = errno;
    // A FIFO without a reader refuses a non-blocking writer with ENXIO.
    if (why) *why = path + (e == ENXIO ? " is not a regular file" : " cannot be opened: " + std::string(strerror(e)));
    // Set again because building the text may have changed errno, which appendLine returns.
    errno = e;
    return -1;
  }
  struct stat st;
  // Asked of the open descriptor, so the answer is about the file that will be written even if the
  // path changes meanwhile.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    if (why) *why = path + " is not a regular file";
    errno = EINVAL;
    return -1;
  }
  return fd;
}

int appendLine(const std::string& path, const std::string& line, std::string* why) {
  size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    int e = makeDirs(path.substr(0, slash));
    if (e) {
      if (why) *why = "directory of " + path + " cannot be created: " + strerror(e);
      return e;
    }
  }
  int fd = openForWriting(path, O_WRONLY | O_APPEND | O_CREAT, 0600, why);
  if (fd < 0) return errno;
  std::string data = line;
  if (data.empty() || data.back() != '\n') data += '\n';
  const char* p = data.data();
  size_t left = data.size();
  int rc = 0;
  // write may take only part of the data, so the loop goes on from there; an interrupting signal
  // just repeats the call.
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      rc = errno;
      if (why) *why = path + " cannot be written: " + strerror(rc);
      break;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  close(fd);
  return rc;
}

std::string localStamp(bool withMillis) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tmv;
  time_t secs = ts.tv_sec;
  localtime_r(&secs, &tmv);
  char buf[64];
  size_t n = strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tmv);
  // 45678901 nanoseconds, for example, give .045.
  if (withMillis) snprintf(buf + n, sizeof buf - n, ".%03ld", ts.tv_nsec / 1000000L);
  return buf;
}

namespace {

// Length of the well-formed UTF-8 character at data[i] (its code point in *cp), or 0.
size_t utf8Char(const unsigned char* s, size_t i, size_t length, uint32_t* cp) {
  unsigned char c = s[i];
  size_t extra;
  uint32_t v;
  if (c < 0x80) {
    *cp = c;
    return 1;
  } else if ((c & 0xE0) == 0xC0) {
    extra = 1;
    v = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    extra = 2;
    v = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    extra = 3;
    v = c & 0x07;
  } else {
    return 0;
  }
  if (i + extra >= length) return 0;
  for (size_t k = 1; k <= extra; ++k) {
    if ((s[i + k] & 0xC0) != 0x80) return 0;
    // E2 80 A8 gives 0x02, then 0x80, then 0x2028, the line separator that isControl looks for.
    v = (v << 6) | (s[i + k] & 0x3F);
  }
  // Refuses overlong forms, surrogates and values past the Unicode range; C0 80, for instance,
  // decodes to 0, which fits in one byte.
  if ((extra == 1 && v < 0x80) || (extra == 2 && v < 0x800) || (extra == 3 && v < 0x10000) || v > 0x10FFFF ||
      (v >= 0xD800 && v <= 0xDFFF))
    return 0;
  *cp = v;
  return extra + 1;
}

// Characters that could break a line or change how it reads: C0 and C1 controls,
// DEL, line and paragraph separators, and the bidirectional formatting characters.
bool isControl(uint32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x200E || cp == 0x200F || (cp >= 0x2028 && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069);
}

void appendEscaped(std::string& out, const unsigned char* s, size_t n) {
  static const char kHex[] = "0123456789ABCDEF";
  for (size_t k = 0; k < n; ++k) {
    out += "\\x";
    out += kHex[s[k] >> 4];
    out += kHex[s[k] & 0x0F];
  }
}

// Calls visit(start, n, cp) for each character of the text in order, n 0 for a byte
// that does not begin a well-formed character; a false result stops the walk.
template <class Visit>
bool eachChar(const char* data, size_t length, Visit visit) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(data);
  size_t i = 0;
  while (i < length) {
    uint32_t cp = 0;
    size_t n = utf8Char(s, i, length, &cp);
    if (!visit(s + i, n, cp)) return false;
    // A malformed byte is passed alone, so the walk always advances and tries again at the very
    // next byte.
    i += n ? n : 1;
  }
  return true;
}

}  // namespace

void appendEscapedControls(std::string* to, const char* data, size_t length, bool keepTabs) {
  std::string& out = *to;
  // Printable ASCII as it is.
  size_t plain = 0;
  while (plain < length && static_cast<unsigned char>(data[plain]) - 0x20u < 0x5Fu) ++plain;
  // The loop above tests for 0x20 to 0x7E in one comparison: smaller bytes wrap to large unsigned
  // values, and 0x7F gives 0x5F, which fails.
  out.append(data, plain);
  if (plain == length) return;
  eachChar(data + plain, length - plain, [&](const unsigned char* c, size_t n, uint32_t cp) {
    if (n == 0)
      appendEscaped(out, c, 1);
    else if (isControl(cp) && !(keepTabs && cp == '\t'))
      appendEscaped(out, c, n);
    else
      out.append(reinterpret_cast<const char*>(c), n);
    return true;
  });
}

std::string escapeControls(const char* data, size_t length, bool keepTabs) {
  std::string out;
  out.reserve(length);
  appendEscapedControls(&out, data, length, keepTabs);
  return out;
}

bool hasControls(const char* data, size_t length) {
  // The walk returns false when it stops at a control, hence the negation; malformed bytes do not
  // count as controls.
  return !eachChar(data, length, [](const unsigned char*, size_t n, uint32_t cp) { return n == 0 || !isControl(cp); });
}

std::string oneLine(const std::string& text) { return escapeControls(text.data(), text.size()); }

bool validUtf8(const char* data, size_t length) {
  return eachChar(data, length, [](const unsigned char*, size_t n, uint32_t) { return n != 0; });
}

size_t utf8Cut(const char* data, size_t length, size_t limit) {
  if (length <= limit) return length;
  // length is above limit here, so data[cut] exists. For 61 C3 A9 and limit 2, byte 2 is a
  // continuation, so the cut moves back to 1 and the split character is dropped whole.
  size_t cut = limit;
  // Step back over continuation bytes to the start of the character at cut.
  while (cut > 0 && (static_cast<unsigned char>(data[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

}  // namespace zvxfw
