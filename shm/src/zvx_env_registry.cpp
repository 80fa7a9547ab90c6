/*
 * Locates one configuration file, keeps its path for the life of the process and reads single
 * values out of it. The first call of ZVX_Environment_Registry settles the path in a static
 * buffer, which later calls return again. Value look-ups open and scan the file anew each time,
 * through a reader that bounds line length and total bytes. A missing file, a missing key and an
 * empty value all come back as an empty string.
 */
#include "zvx_env_registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <zvxfw/duv1.h>

#include "zvx_hostroot.h"
#ifndef ZVX_SHM_REDUCED
#include "zvx_logger.h"
#include "zvx_msgids.h"
#endif

char* pZVXEnvironmentRegistry = nullptr;

namespace {

ZVX_TRACE_UNIT(gEnvUnit, "zvxcglbl");

constexpr size_t kLineMax = 511;      // characters of a line that are read
constexpr size_t kLocatedMax = 255;   // characters of the located path
// Bytes taken from one file before it is treated as ended. The test comes before each read, so the
// total can pass this limit by less than one buffer.
constexpr size_t kScanMax = 16u << 20;

char gLocated[kLocatedMax + 1];
std::once_flag gLocateOnce;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Regular files only, never blocking on a special file.
int openRegular(const std::string& path) {
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer. The type is then checked on the
  // descriptor, not the path, so the file tested is the file read.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

bool canRead(const std::string& path) {
  int fd = openRegular(path);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// Lines of a file, each cut to kLineMax characters (the rest of a longer line
// is passed over).
class Lines {
 public:
  explicit Lines(const std::string& path) : fd(openRegular(path)) {}
  ~Lines() {
    if (fd >= 0) ::close(fd);
  }
  Lines(const Lines&) = delete;
  Lines& operator=(const Lines&) = delete;
  bool isOpen() const { return fd >= 0; }
  // Returns true for an empty line and for a last line without a newline, false once nothing is
  // left. On a file that didn't open, read fails at once and the result is false, so callers may
  // loop without asking isOpen.
  bool next(std::string& line) {
    line.clear();
    bool any = false;
    for (;;) {
      if (pos >= len) {
        if (total >= kScanMax) return any;
        ssize_t n;
        do {
          n = ::read(fd, buf, sizeof buf);
        } while (n < 0 && errno == EINTR);
        if (n <= 0) return any;
        pos = 0;
        len = static_cast<size_t>(n);
        total += len;
      }
      any = true;
      const char* start = buf + pos;
      const char* nl = static_cast<const char*>(std::memchr(start, '\n', len - pos));
      size_t take = nl ? static_cast<size_t>(nl - start) : len - pos;
      // Only storing stops at the limit; pos still moves over the whole piece. With 500 characters
      // held and a piece of 40, 11 are kept and 29 dropped.
      if (line.size() < kLineMax) line.append(start, std::min(take, kLineMax - line.size()));
      pos += take;
      if (nl) {
        ++pos;
        return true;
      }
    }
  }

 private:
  int fd;
  char buf[4096];
  size_t pos = 0;
  size_t len = 0;
  size_t total = 0;
};

// pos must not exceed s.size(), or substr throws; at the end itself the result is empty.
std::string wordAt(const std::string& s, size_t pos) {
  while (pos < s.size() && isSpace(s[pos])) ++pos;
  size_t end = pos;
  while (end < s.size() && !isSpace(s[end])) ++end;
  return s.substr(pos, end - pos);
}

#ifndef __sun
// The installation directory of the first properties line holding the marker:
// from its first "/" up to the first "=" after it.
std::string installDirectory(const char* marker) {
  Lines lines(ZVX_HostPath("/var/trbx/install.properties"));
  std::string line;
  while (lines.next(line)) {
    if (line.find(marker) == std::string::npos) continue;
    size_t slash = line.find('/');
    if (slash == std::string::npos) return std::string();
    size_t eq = line.find('=', slash);
    if (eq == std::string::npos) return std::string();
    return line.substr(slash, eq - slash);
  }
  return std::string();
}
#else
// BASEDIR of a package from the system's package information.
std::string packageBaseDirectory(const char* package) {
  Lines lines(ZVX_HostPath(std::string("/var/sadm/pkg/") + package + "/pkginfo"));
  std::string line;
  while (lines.next(line)) {
    if (line.rfind("BASEDIR=", 0) != 0) continue;
    std::string dir = line.substr(8);
    while (!dir.empty() && isSpace(dir.back())) dir.pop_back();
    return dir;
  }
  return std::string();
}
#endif

}  // namespace

// A given path is returned unchecked. Otherwise the first readable candidate wins, fixed places
// before installed ones; if none can be read, the last one tried is returned, so a result doesn't
// prove that the file exists.
std::string ZVX_LocatePluginConfig(const char* path) {
  if (path) return path;
  const int trace = DUV1_Sync(&gEnvUnit);
  for (const char* fixed : {"/opt/dunv/lil/zvxpnode.cfg", "/opt/trbx/lil/zvxpnode.cfg"}) {
    std::string candidate = ZVX_HostPath(fixed);
    if (candidate.size() <= kLocatedMax && canRead(candidate)) {
      if (trace & DUV1_FLOW) DUV1_Printf(&gEnvUnit, "Found the cfg file %s", candidate.c_str());
      return candidate;
    }
  }
  std::string candidate;
#ifndef __sun
  for (const char* marker : {"=6.0", "=6.1", "=7.0"}) {
    std::string dir = installDirectory(marker);
    candidate = ZVX_HostPath(dir + "/lil/zvxpnode.cfg");
    if (candidate.size() <= kLocatedMax && canRead(candidate)) {
      if (trace & DUV1_FLOW) DUV1_Printf(&gEnvUnit, "Found the cfg file under folder %s", dir.c_str());
      return candidate;
    }
  }
#else
  for (const char* package : {"trbx60", "trbx61", "trbx70"}) {
    std::string dir = packageBaseDirectory(package);
    candidate = ZVX_HostPath(dir + "/lil/zvxpnode.cfg");
    if (candidate.size() <= kLocatedMax && canRead(candidate)) {
      if (trace & DUV1_FLOW) DUV1_Printf(&gEnvUnit, "Found the cfg file under folder %s", dir.c_str());
      return candidate;
    }
  }
#endif
  return candidate;
}

// Only the path of the first completed call counts; later arguments are ignored. A path over 255
// characters becomes an empty string, so the returned pointer isn't null.
char* ZVX_Environment_Registry(const char* path) {
  std::call_once(gLocateOnce, [path] {
    std::string located = ZVX_LocatePluginConfig(path);
    if (located.size() > kLocatedMax) located.clear();
    std::memcpy(gLocated, located.c_str(), located.size() + 1);
    pZVXEnvironmentRegistry = gLocated;
  });
  return pZVXEnvironmentRegistry;
}

std::string ZVX_GetRegistryValue(const char* path, const char* key) {
  if (!path || !key) return std::string();
  struct stat st;
  const bool directory = ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
  const std::string file = directory ? std::string(path) + "/" + key : std::string(path);
  Lines lines(file);
  if (!lines.isOpen()) return std::string();
  const size_t keyLen = std::strlen(key);
  std::string line;
  std::string value;
  while (lines.next(line)) {
    if (directory) {
      value = wordAt(line, 0);
    } else {
      // The key matches as a whole word: white space, "=" or the line's end follows it.
      if (line.compare(0, keyLen, key) != 0) continue;
      if (line.size() > keyLen && !isSpace(line[keyLen]) && line[keyLen] != '=') continue;
      value = wordAt(line, keyLen);
    }
    // A matching line without a value doesn't end the search: the first non-empty value wins.
    if (!value.empty()) break;
  }
  // For "key=/a" the word after the key is "=/a", which becomes "/a"; "key /a" needs no change.
  if (!value.empty() && value[0] == '=') value.erase(0, 1);
  return value;
}

std::string ZVX_FindRegistryValue(const char* configFile, const char* unused, const char* key, int logIfMissing) {
  (void)unused;
  std::string value = (configFile && key) ? ZVX_GetRegistryValue(configFile, key) : std::string();
  if (value.empty() && logIfMissing) {
    if (DUV1_Sync(&gEnvUnit) & DUV1_ERROR) DUV1_Printf(&gEnvUnit, "Function %s failed. %s.", "fopen", "0");
#ifndef ZVX_SHM_REDUCED
    if (pLogger) pLogger->logMessage("zvxcglbl.002", 0, 0, ZVXA071E, "ss", "fopen", "0");
#endif
  }
  return value;
}

std::string ZVX_GetTempDirectory() {
  static std::once_flag once;
  static std::string directory;
  std::call_once(once, [] {
    // If no path is settled yet, the null argument starts the search and fixes its result for the
    // whole process.
    std::string value = ZVX_FindRegistryValue(ZVX_Environment_Registry(nullptr), "", "ZVXTempDirectory", 0);
    if (value.empty()) {
      directory = ZVX_HostPath("/tmp/");
    } else {
      if (value.back() != '/') value += '/';
      directory = ZVX_HostPath(value);
    }
  });
  return directory;
}
