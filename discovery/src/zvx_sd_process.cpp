// Process check of broker components and the toolkit discovery from the
// installer's records.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <zvxfw/duv1.h>

#include "zvx_hostroot.h"
#include "zvx_sd_files.h"
#include "zvx_selfdiscovery.h"

#ifdef __sun
#include <procfs.h>
#endif

namespace {

ZVX_TRACE_UNIT(gProcUnit, "zvxasdsc.process");

constexpr size_t kKernelCommLen = 15;     // the kernel keeps this much of a command name
constexpr size_t kStatLineLen = 511;
constexpr size_t kProcStatLineLen = 1023;
constexpr size_t kInstallerLineLen = 4095;
constexpr int kStartTimeField = 22;       // of /proc/<pid>/stat, counted from 1

// Writes 16 characters and the terminator, so out must hold 17 bytes. The year counts from 1900: 5
// March 2024, 14:07:09 local time, becomes "1240305140709000".
void formatStartTime(time_t seconds, char* out) {
  struct tm t;
  if (!localtime_r(&seconds, &t)) {
    zvx_sd::copyCut(out, 17, ZVX_NO_START_TIME);
    return;
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%03d%02d%02d%02d%02d%02d000", t.tm_year, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                t.tm_min, t.tm_sec);
  zvx_sd::copyCut(out, 17, buf);
}

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// LineReader removes the "\n" but leaves a "\r" before it, which would otherwise end up in
// directory names.
void stripLineEnd(std::string& s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.pop_back();
}

#ifndef __sun
// Boot time in seconds since the epoch, from the "btime" line. When there is none the result is 0,
// and start times are then counted from the epoch itself.
long long bootTime() {
  zvx_sd::LineReader r(ZVX_HostPath("/proc/stat"));
  std::string line;
  while (r.next(line, kProcStatLineLen)) {
    if (!startsWith(line, "btime")) continue;
    return std::strtoll(line.c_str() + 5, nullptr, 10);
  }
  return 0;
}
#endif

}  // namespace

int ZVX_SelfDiscovery::isProcessActive(int pid, const char* processName, const char* componentName,
                                       char* startTimeOut) {
  // Set before any check, so that every return of 0 below leaves a defined start time.
  if (startTimeOut) zvx_sd::copyCut(startTimeOut, 17, ZVX_NO_START_TIME);
  if (pid <= 0 || !processName) return 0;
  // Cut the way the kernel cuts it, or a long name would not compare equal: "velkorchangebroker"
  // is looked for as "velkorchangebro". Programs that share their first 15 characters are not told
  // apart.
  std::string expected(processName);
  if (expected.size() > kKernelCommLen) expected.resize(kKernelCommLen);
  const int trace = DUV1_Sync(&gProcUnit);

#ifdef __sun
  std::string path = ZVX_HostPath("/proc/" + std::to_string(pid) + "/psinfo");
  int fd = zvx_sd::openRegular(path);
  if (fd < 0) return 0;
  psinfo_t info;
  std::memset(&info, 0, sizeof info);
  size_t got = 0;
  // A read may deliver part of the record, so it is repeated until the structure is full; a record
  // that stays short counts as no process.
  while (got < sizeof info) {
    ssize_t n = ::read(fd, reinterpret_cast<char*>(&info) + got, sizeof info - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  if (got < sizeof info) return 0;
  // The length is bounded because the name field need not be terminated when it is full.
  std::string comm(info.pr_fname, strnlen(info.pr_fname, std::min(sizeof info.pr_fname, kKernelCommLen)));
  if (comm != expected) return 0;
  if (startTimeOut) formatStartTime(static_cast<time_t>(info.pr_start.tv_sec), startTimeOut);
  return 1;
#else
  std::string path = ZVX_HostPath("/proc/" + std::to_string(pid) + "/stat");
  zvx_sd::LineReader r(path);
  std::string line;
  if (!r.isOpen() || !r.next(line, kStatLineLen) || line.empty()) return 0;
  // The command name may hold any character, ")" too: it ends at the last ")".
  size_t open = line.find('(');
  size_t close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) {
    if (trace & DUV1_ERROR) DUV1_Printf(&gProcUnit, "Unreadable process record %s", path.c_str());
    return 0;
  }
  std::string comm = line.substr(open + 1, close - open - 1);
  if (comm != expected) return 0;

  // Fields after the command name start with the third.
  const char* p = line.c_str() + close + 1;
  unsigned long long ticks = 0;
  bool found = false;
  // Example: in "42 (trbx) S 1 ..." the "S" is field 3 and the "1" field 4. Counting from the
  // closing parenthesis keeps blanks inside the command name from shifting the numbers.
  for (int fieldNo = 3; *p; ++fieldNo) {
    while (*p == ' ') ++p;
    if (!*p) break;
    const char* end = p;
    while (*end && *end != ' ') ++end;
    if (fieldNo == kStartTimeField) {
      char* stop = nullptr;
      ticks = std::strtoull(p, &stop, 10);
      // The number must fill the whole field; trailing characters leave found false, and the
      // process is then reported as not active although its name matched.
      found = stop == end;
      break;
    }
    p = end;
  }
  if (!found) {
    if (trace & DUV1_ERROR) DUV1_Printf(&gProcUnit, "No start time in process record %s", path.c_str());
    return 0;
  }
  long hz = ::sysconf(_SC_CLK_TCK);
  if (hz <= 0) hz = 100;
  // The field counts clock ticks since boot: 250000 ticks at 100 per second are 2500 seconds,
  // which with a boot time of 1700000000 gives 1700002500. Fractions of a second are dropped.
  long long start = static_cast<long long>(ticks / static_cast<unsigned long long>(hz)) + bootTime();
  if (startTimeOut) formatStartTime(static_cast<time_t>(start), startTimeOut);
  if (trace & DUV1_DETAIL)
    DUV1_Printf(&gProcUnit, "Process %d (%s) of %s is active", pid, comm.c_str(), componentName ? componentName : "");
  return 1;
#endif
}

int ZVX_SelfDiscovery::getJobInfo(int pid, const char* processName, const char* componentName, char* jobNameOut,
                                  char* startTimeOut, char* asidOut) {
  // On this return the output buffers are left as they were. Past it they are all filled, even for
  // a process that is not active; they must hold 21, 17 and 5 bytes for job name, start time and
  // asid.
  if (pid == 0 || !processName || !jobNameOut || !startTimeOut || !asidOut) return 0;
  int active = isProcessActive(pid, processName, componentName, startTimeOut);
  zvx_sd::copyCut(jobNameOut, 21, processName);
  zvx_sd::copyCut(asidOut, 5, "n/a");
  return active;
}

int ZVX_SelfDiscovery::findHPXToolkit61() {
  // The hold is still in place when findHPXToolkitFromRollwarden takes its own, so holds must be
  // able to nest.
  DataHold hold(*this);
  zvx_sd::LineReader r(ZVX_HostPath("/etc/.yrd/registry/Rollwarden.dat"));
  if (!r.isOpen()) {
    if (DUV1_Sync(&gProcUnit) & DUV1_DETAIL) DUV1_Printf(&gProcUnit, "No installer registry");
    return 0;
  }
  std::string line;
  while (r.next(line, kInstallerLineLen)) {
    // The first "location=" line decides; the rest of the registry is not read.
    if (!startsWith(line, "location=")) continue;
    std::string dir = line.substr(9);
    stripLineEnd(dir);
    return findHPXToolkitFromRollwarden(dir.c_str());
  }
  return installedToolkitFlag;
}

int ZVX_SelfDiscovery::findHPXToolkitFromRollwarden(const char* installerDirectory) {
  DataHold hold(*this);
  if (!installerDirectory) return installedToolkitFlag;
  const int trace = DUV1_Sync(&gProcUnit);
  std::string dataDir;
  {
    // The block ends this reader's life, and so closes config.ini, before installed.xml is opened.
    zvx_sd::LineReader r(ZVX_HostPath(std::string(installerDirectory) + "/eclipse/configuration/config.ini"));
    std::string line;
    bool found = false;
    while (!found && r.next(line, kInstallerLineLen)) {
      if (!startsWith(line, "pol.appDataLocation=")) continue;
      dataDir = line.substr(20);
      stripLineEnd(dataDir);
      found = true;
    }
    if (!found) {
      if (trace & DUV1_DETAIL) DUV1_Printf(&gProcUnit, "No installer data location under %s", installerDirectory);
      return installedToolkitFlag;
    }
  }

  zvx_sd::LineReader r(ZVX_HostPath(dataDir + "/installed.xml"));
  if (!r.isOpen()) {
    if (trace & DUV1_DETAIL) DUV1_Printf(&gProcUnit, "No installer records in %s", dataDir.c_str());
    return installedToolkitFlag;
  }
  std::string line;
  // Set by a line naming the toolkit offering and kept until a version is stored, so each offering
  // line yields at most one version. The version may stand on the same line or on a later one.
  bool armed = false;
  int count = 0;
  // count is tested first, so reading stops once toolkitVersions is full. Entries are written from
  // index 0 in every call, and those beyond count keep their old text.
  while (count < kToolkitVersions && r.next(line, kInstallerLineLen)) {
    if (line.find("offering") != std::string::npos && line.find("brenvale.toolkit") != std::string::npos)
      armed = true;
    if (!armed) continue;
    size_t v = line.find("pol.info.version");
    if (v == std::string::npos) continue;
    // The search starts at the property name, so a "value=" earlier in the line is passed over.
    // Example: name='pol.info.version' value='6.1.2' stores "6.1.2".
    size_t value = line.find("value=", v);
    if (value == std::string::npos) continue;
    // value='<version>': at least one character up to the closing quote.
    size_t begin = value + 6;
    if (begin >= line.size() || line[begin] != '\'') continue;
    ++begin;
    size_t end = line.find('\'', begin);
    // Without a closing quote, as when the line was cut at kInstallerLineLen, the rest of the line
    // is taken as the version.
    if (end == std::string::npos) end = line.size();
    // An empty version leaves armed set, so the next version line can still supply one.
    if (end == begin) continue;
    zvx_sd::copyCut(toolkitVersions[count], sizeof toolkitVersions[count], line.substr(begin, end - begin).c_str());
    ++count;
    installedToolkitFlag = 1;
    armed = false;
  }
  return installedToolkitFlag;
}
