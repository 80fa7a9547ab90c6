// Component commands of self-discovery: the broker product's start, stop and
// change programs, run by absolute path with an argument vector, inside the
// product's environment (its profile) where the release needs it.
//
// Settings (environment):
//   ZVX_COMPONENT_PATH  directories (":"-separated, absolute) searched for the
//                       programs; unset: the "bin" directories of the
//                       installations recorded in /var/trbx/install.properties
//   YLORV_LOG_PATH      directory of the temporary files, default "."
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <zvxfw/duv1.h>
#include <zvxfw/fen1.h>

#include "zvx_hostroot.h"
#include "zvx_sd_files.h"
#include "zvx_selfdiscovery.h"
#include "zvx_time.h"
#include "zvx_trace.h"
#include "zvx_util.h"

namespace {

ZVX_TRACE_UNIT(gCmdUnit, "ZVX_SelfDiscovery::TRBXCommand");
ZVX_TRACE_UNIT(gSpawnUnit, "ZVX_SelfDiscovery::spawnUtil");

constexpr int kFailed = 9605;
constexpr int kNotRun = 9606;
constexpr int kAmbiguous = 9612;

constexpr const char* kInstallRecord = "/var/trbx/install.properties";
constexpr const char* kProfileName = "/bin/trbxprofile";
constexpr size_t kMaxLine = 64u << 10;        // one line of the installation record or profile
constexpr size_t kMaxOutputTrace = 4096;      // output of a command copied to the trace

#ifdef __sun
constexpr const char* kShell = "/usr/bin/ksh";
#else
constexpr const char* kShell = "/bin/sh";
#endif
// Sources the profile copy named by the first argument, then replaces itself
// by the command given as the remaining arguments. Never holds command text.
constexpr const char* kProfileScript = "zvx_profile=$1; shift; . \"$zvx_profile\"; exec \"$@\"";

struct Programs {
  const char* broker;
  const char* pubsub;  // null: the older product has none
};
const Programs kPrograms[] = {
    {"trbxstart", "velkorstart"},
    {"trbxstop", "velkorstop"},
    {"trbxchangetrace", "velkorchangetrace"},
    {"trbxchangeflowstats", "velkorchangeflowstats"},
    {"trbxchangebroker", "velkorchangebroker"},
    {"trbxchangeproperties", nullptr},
};

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The name without the double quotes that enclose a broker name.
std::string unquoted(const char* component) {
  std::string s = component ? component : "";
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') return s.substr(1, s.size() - 2);
  return s;
}

// Level of a release text: "6.0" 1, "6.1" 2, "7.0" 3, else 0.
int releaseLevel(const char* release) {
  if (!release || std::strlen(release) < 3) return 0;
  if (release[0] == '6' && release[2] == '0') return 1;
  if (release[0] == '6' && release[2] == '1') return 2;
  if (release[0] == '7' && release[2] == '0') return 3;
  return 0;
}

// Words of an option text, split at blanks only; every other character (quotes,
// "$", ";", "'", "\\") arrives in its word as it stands.
std::vector<std::string> optionWords(const char* text) {
  std::vector<std::string> words;
  if (!text) return words;
  std::string word;
  for (const char* p = text; *p; ++p) {
    if (!isBlank(*p)) {
      word.push_back(*p);
      continue;
    }
    if (!word.empty()) words.push_back(word);
    word.clear();
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

// Installation directories of the installation record: (level, directory) in
// file order. The directory runs from the first "/" of a line up to the next "=".
struct Installation {
  std::string line;
  std::string directory;
};
std::vector<Installation> readInstallations() {
  std::vector<Installation> out;
  zvx_sd::LineReader reader(ZVX_HostPath(kInstallRecord));
  if (!reader.isOpen()) return out;
  std::string line;
  while (reader.next(line, kMaxLine)) {
    Installation i;
    i.line = line;
    size_t slash = line.find('/');
    if (slash != std::string::npos) {
      size_t eq = line.find('=', slash);
      if (eq != std::string::npos) i.directory = line.substr(slash, eq - slash);
    }
    out.push_back(i);
  }
  return out;
}

#ifdef __sun
// BASEDIR of the level's package, from the package information.
std::string solarisBaseDir(ZVX_ProgramRunner* programs, int level) {
  static const char* const kPackages[] = {"", "trbx60", "trbx61", "trbx70"};
  if (!programs || level < 1 || level > 3) return std::string();
  std::string output;
  int status = -1;
  const std::string tool = ZVX_HostPath("/usr/bin/pkgparam");
  if (!programs->run(tool, {"pkgparam", kPackages[level], "BASEDIR"}, output, status) || status != 0)
    return std::string();
  size_t end = output.find_first_of("\r\n");
  std::string dir = output.substr(0, end);
  while (!dir.empty() && isBlank(dir.back())) dir.pop_back();
  return dir.empty() || dir[0] != '/' ? std::string() : dir;
}
#else
// Directory of the first record line holding "=6.0", "=6.1" or "=7.0".
std::string linuxInstallDir(int level) {
  static const char* const kMarks[] = {"", "=6.0", "=6.1", "=7.0"};
  if (level < 1 || level > 3) return std::string();
  for (const Installation& i : readInstallations())
    if (i.line.find(kMarks[level]) != std::string::npos) return i.directory;
  return std::string();
}
#endif

bool isExecutableFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Absolute path of a program: the level's installation first, then the
// search path setting or, without it, every recorded installation.
std::string findProgram(const std::string& program, const std::string& installDir) {
  std::vector<std::string> dirs;
  if (!installDir.empty()) dirs.push_back(ZVX_HostPath(installDir + "/bin"));
  const char* setting = FEN1_GetEnv("ZVX_COMPONENT_PATH", 0);
  if (setting && *setting) {
    std::string all = setting;
    size_t start = 0;
    while (start <= all.size()) {
      size_t end = all.find(':', start);
      if (end == std::string::npos) end = all.size();
      std::string dir = all.substr(start, end - start);
      if (!dir.empty() && dir[0] == '/') dirs.push_back(dir);  // relative entries are never searched
      start = end + 1;
    }
  } else {
    for (const Installation& i : readInstallations())
      if (!i.directory.empty()) dirs.push_back(ZVX_HostPath(i.directory + "/bin"));
  }
  for (const std::string& d : dirs) {
    std::string path = d + "/" + program;
    if (isExecutableFile(path)) return path;
  }
  return std::string();
}

std::string tempDirectory() {
  const char* dir = FEN1_GetEnv("YLORV_LOG_PATH", 0);
  return dir && *dir ? dir : ".";
}

// A private temporary file (created exclusively, mode 0600, close-on-exec).
int makeTemp(const std::string& prefix, std::string& path) {
  std::string tmpl = tempDirectory() + "/" + prefix + "XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  int fd = ::mkostemp(buf.data(), O_CLOEXEC);
  if (fd < 0) return -1;
  ::fchmod(fd, S_IRUSR | S_IWUSR);
  path = buf.data();
  return fd;
}

bool writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The profile with the first "return 1" of each line removed, into a private
// temporary file. 1 written, 0 no readable profile, -1 the copy failed.
int copyProfile(const std::string& profile, std::string& copyPath) {
  zvx_sd::LineReader reader(profile);
  if (!reader.isOpen()) return 0;
  std::string text, line;
  while (reader.next(line, kMaxLine)) {
    size_t at = line.find("return 1");
    if (at != std::string::npos) line.erase(at, 8);
    text += line;
    text += '\n';
  }
  int fd = makeTemp("zvxprof", copyPath);
  if (fd < 0) return -1;
  bool ok = writeAll(fd, text);
  ::close(fd);
  if (!ok) {
    ::unlink(copyPath.c_str());
    copyPath.clear();
    return -1;
  }
  return 1;
}

// Waits for the child until the deadline; -1 when it was ended for overrunning
// or could not be awaited, else its exit status (128 + signal when killed).
int awaitChild(pid_t pid, int64_t limitMillis, bool* overran) {
  *overran = false;
  const int64_t deadline = ZVX_Time::monoMillis() + limitMillis;
  const int64_t poll = ZVX_Time::scaledMillis(ZVX_Timing::kComponentCommandPoll);
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;  // reaped elsewhere
    }
    int64_t left = deadline - ZVX_Time::monoMillis();
    if (left <= 0) {
      *overran = true;
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return -1;
    }
    int64_t nap = left < poll ? left : poll;
    struct timespec ts = {static_cast<time_t>(nap / 1000), static_cast<long>((nap % 1000) * 1000000)};
    ::nanosleep(&ts, nullptr);
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Starts path with argv (no shell unless path is one), standard input from
// /dev/null, standard output and error to outFd (or /dev/null); returns the
// exit status as awaitChild, or -2 when it could not be started.
int runProgram(const std::string& path, const std::vector<std::string>& argv, int outFd, bool* overran) {
  *overran = false;
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  int report[2] = {-1, -1};
  if (::pipe2(report, O_CLOEXEC) != 0) return -2;
  int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  const int out = outFd >= 0 ? outFd : devnull;

  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(report[0]);
    ::close(report[1]);
    if (devnull >= 0) ::close(devnull);
    return -2;
  }
  if (pid == 0) {
    // Child: only async-signal-safe calls from here on.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    if (devnull >= 0) ::dup2(devnull, 0);
    else ::close(0);
    if (out >= 0) {
      ::dup2(out, 1);
      ::dup2(out, 2);
    } else {
      ::close(1);
      ::close(2);
    }
#ifdef CLOSE_RANGE_CLOEXEC
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
#endif
    ::execv(path.c_str(), args.data());
    int err = errno;
    ssize_t w = ::write(report[1], &err, sizeof err);
    (void)w;
    ::_exit(127);
  }
  ::close(report[1]);
  if (devnull >= 0) ::close(devnull);

  // The report pipe closes on a successful exec; an errno arrives otherwise.
  int execErr = 0;
  ssize_t r;
  do {
    r = ::read(report[0], &execErr, sizeof execErr);
  } while (r < 0 && errno == EINTR);
  ::close(report[0]);
  if (r == static_cast<ssize_t>(sizeof execErr)) {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return -2;
  }
  return awaitChild(pid, ZVX_Time::scaledMillis(ZVX_Timing::kComponentCommandLimit), overran);
}

void traceOutput(const ZVX_TraceScope& t, const std::string& path) {
  if (!t.detail() || path.empty()) return;
  int fd = zvx_sd::openRegular(path);
  if (fd < 0) return;
  char buf[kMaxOutputTrace];
  ssize_t n;
  do {
    n = ::read(fd, buf, sizeof buf);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n > 0) DUV1_Dump(t.get(), "command output", buf, static_cast<size_t>(n));
}

}  // namespace

int ZVX_SelfDiscovery::TRBXCommand(_RequestType kind, int componentType, const char* component, int immediate,
                                   const char* option) {
  ZVX_TraceScope t(&gCmdUnit);
  if (kind < START || kind > CHANGE_PROPERTIES) return kNotRun;
  const std::string name = unquoted(component);
  const bool other = ZVXUTF8stricmp(name.c_str(), ZVX_TOLVANCE) == 0 ||
                     ZVXUTF8stricmp(name.c_str(), ZVX_PERSIMMER) == 0;

  bool pubsub = false;
  int level = 0;
  {
    DataHold hold(*this);
    if (productLevel[0] == '2') {
      if (componentType == ZVX_COMPONENT_BROKER_V2) {
        pubsub = true;
      } else if (componentType != ZVX_COMPONENT_BROKER) {
        int matches = 0;
        int registryType = -1;
        if (other) {
          for (const auto& c : components)
            if (ZVXUTF8stricmp(c->name, name.c_str()) == 0) {
              ++matches;
              registryType = c->registryType;
            }
        } else {
          for (const auto& b : brokers)
            if (ZVXUTF8stricmp(b->brokerNameNative.c_str(), name.c_str()) == 0) {
              ++matches;
              registryType = b->registryType;
            }
        }
        if (matches > 1) {
          if (t.error()) DUV1_Printf(t.get(), "Component %s is ambiguous (%d entries)", name.c_str(), matches);
          return kAmbiguous;
        }
        pubsub = matches == 1 && registryType == ZVX_REGISTRY_VELKOR;
      }
    }
    for (const auto& c : components) {
      if (ZVXUTF8stricmp(c->name, name.c_str()) != 0) continue;
      int l = releaseLevel(c->release);
      if (l) {
        level = l;
        break;
      }
    }
    for (const auto& b : brokers) {
      if (ZVXUTF8stricmp(b->brokerNameNative.c_str(), name.c_str()) != 0) continue;
      int l = releaseLevel(b->release);
      if (l) {
        level = l;
        break;
      }
    }
  }

  const char* program = pubsub ? kPrograms[kind].pubsub : kPrograms[kind].broker;
  if (!program) {
    if (t.detail()) DUV1_Printf(t.get(), "No command of kind %d for the publish/subscribe product", kind);
    return kNotRun;
  }
  std::vector<std::string> args;
  args.push_back(name);
  if (immediate) args.push_back("-q");
  if (option) {
    std::vector<std::string> words = optionWords(option);
    args.insert(args.end(), words.begin(), words.end());
  }
  if (t.detail()) DUV1_Printf(t.get(), "Running %s for %s at level %d", program, name.c_str(), level);
  return spawnUtil(program, args, level);
}

int ZVX_SelfDiscovery::spawnUtil(const char* program, const std::vector<std::string>& args, int level) {
  ZVX_TraceScope t(&gSpawnUnit);
  if (!program || !*program || std::strchr(program, '/')) return kFailed;
  if (level < 0 || level > 3) level = 0;

  std::string installDir;
  if (level > 0) {
#ifdef __sun
    installDir = solarisBaseDir(programs, level);
#else
    installDir = linuxInstallDir(level);
#endif
    if (installDir.empty() && t.detail()) DUV1_Printf(t.get(), "No installation recorded for level %d", level);
  }
  const std::string path = findProgram(program, installDir);
  if (path.empty()) {
    if (t.error()) DUV1_Printf(t.get(), "Program %s not found", program);
    return kFailed;
  }

  std::string profileCopy;
  if (level > 0 && !installDir.empty()) {
    int copied = copyProfile(ZVX_HostPath(installDir + kProfileName), profileCopy);
    if (copied < 0) {
      if (t.error()) DUV1_Printf(t.get(), "The profile copy for %s could not be written", program);
      return kFailed;
    }
    if (copied == 0 && t.detail()) DUV1_Printf(t.get(), "No readable profile in %s", installDir.c_str());
  }

  std::vector<std::string> argv;
  std::string exe;
  if (!profileCopy.empty()) {
    exe = kShell;
    argv = {kShell, "-c", kProfileScript, "zvxcommand", profileCopy, path};
  } else {
    exe = path;
    argv = {path};
  }
  argv.insert(argv.end(), args.begin(), args.end());

  std::string outPath;
  int outFd = makeTemp("zvxcout", outPath);
  if (outFd < 0 && t.detail()) DUV1_Printf(t.get(), "No output file; the output is discarded");

  bool overran = false;
  int status = runProgram(exe, argv, outFd, &overran);
  if (outFd >= 0) ::close(outFd);
  traceOutput(t, outPath);
  if (!outPath.empty()) ::unlink(outPath.c_str());
  if (!profileCopy.empty()) ::unlink(profileCopy.c_str());

  if (status == 0) return 0;
  if (t.error()) {
    if (status == -2)
      DUV1_Printf(t.get(), "%s could not be started", exe.c_str());
    else if (overran)
      DUV1_Printf(t.get(), "%s ran past its time limit and was ended", path.c_str());
    else
      DUV1_Printf(t.get(), "%s ended with status %d", path.c_str(), status);
  }
  return kFailed;
}
