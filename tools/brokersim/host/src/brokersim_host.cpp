/*
 * Turns a line-based description into an imitation of an installed system under a root directory.
 * parseDescription() fills a HostDescription, layOut() writes it to disk, and layOutText() and
 * layOutFile() chain the two. While parsing, two pointers remember the open entry or file block
 * that the following lines change. File contents go through writeFile(), and the first failure
 * ends the run with a message, leaving what was already written. Given values override computed
 * defaults, and the description's own files come last so that they can replace generated ones.
 */
#include "brokersim_host.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace brokersim {

namespace {

const char* const kInstallerDir = "/opt/yrd/Installer";
const char* const kInstallerDataDir = "/var/yrd/InstallerData";

// Runs of blanks collapse here, which is why "set" takes its value from restAfter() instead.
std::vector<std::string> tokens(const std::string& line) {
  std::vector<std::string> t;
  std::istringstream in(line);
  std::string w;
  while (in >> w) t.push_back(w);
  return t;
}

// Text after the first n words of the line, leading blanks removed.
std::string restAfter(const std::string& line, int n) {
  size_t pos = 0;
  // Each round skips blanks and then one word. For "set LilPath  /a b " and n = 2 the result is
  // "/a b": inner blanks stay, outer ones go. With too few words pos stops at the end of the line
  // and the result is empty.
  for (int i = 0; i < n; ++i) {
    while (pos < line.size() && std::isspace(static_cast<unsigned char>(line[pos]))) ++pos;
    while (pos < line.size() && !std::isspace(static_cast<unsigned char>(line[pos]))) ++pos;
  }
  while (pos < line.size() && std::isspace(static_cast<unsigned char>(line[pos]))) ++pos;
  std::string rest = line.substr(pos);
  while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t' || rest.back() == '\r')) rest.pop_back();
  return rest;
}

// Leaves out unchanged on failure. Negative numbers pass, so callers that need a range test it
// themselves. Trailing text such as "12x" fails the *end test.
bool parseLong(const std::string& s, long long& out) {
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(s.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return false;
  out = v;
  return true;
}

// The name becomes one directory level in valueDirectory(), so a '/' or ".." would put the entry's
// values somewhere else.
bool validName(const std::string& n) {
  return !n.empty() && n != "." && n != ".." && n.find('/') == std::string::npos;
}

// Absolute, without "." or ".." components.
bool validPath(const std::string& p) {
  // The path is later appended to the root as text, where a ".." would climb back up.
  if (p.empty() || p[0] != '/') return false;
  for (const auto& part : fs::path(p))
    if (part == "." || part == "..") return false;
  return true;
}

// A value key may name a file in a subdirectory of the value directory.
bool validKey(const std::string& k) {
  // An empty part comes from a trailing slash, as in "a/", which names a directory and not a value
  // file.
  if (k.empty() || k[0] == '/') return false;
  for (const auto& part : fs::path(k))
    if (part == "." || part == ".." || part.empty()) return false;
  return true;
}

bool parseLayout(const std::string& s, Layout& out) {
  if (s == "dunv") out = Layout::Dunv;
  else if (s == "velkor") out = Layout::Velkor;
  else if (s == "trbx-old") out = Layout::TrbxOld;
  else if (s == "trbx-new") out = Layout::TrbxNew;
  else return false;
  return true;
}

// Derives the identifier from the name alone, so laying out the same description again gives the
// same value. The two hashes use the same multiplier and differ in their start value and in the
// added 7; the arithmetic wraps at 64 bits.
std::string defaultUuid(const std::string& name) {
  uint64_t h1 = 1469598103934665603ull, h2 = 0x9e3779b97f4a7c15ull;
  for (unsigned char c : name) {
    h1 = (h1 ^ c) * 1099511628211ull;
    h2 = (h2 ^ c) * 0x100000001b3ull + 7;
  }
  // The text is 32 hex digits and 4 hyphens, 36 characters, plus the terminating zero.
  char buf[40];
  // The first three groups hold the 64 bits of h1 (32, 16 and 16), the last two those of h2 (the
  // top 16 and the low 48).
  std::snprintf(buf, sizeof buf, "%08" PRIx32 "-%04" PRIx32 "-%04" PRIx32 "-%04" PRIx32 "-%012" PRIx64,
                static_cast<uint32_t>(h1 >> 32), static_cast<uint32_t>((h1 >> 16) & 0xffff),
                static_cast<uint32_t>(h1 & 0xffff), static_cast<uint32_t>(h2 >> 48), static_cast<uint64_t>(h2 & 0xffffffffffffull));
  return buf;
}

// Used by layOut() for a running entry whose "running" line names no command.
const char* defaultCommand(EntryKind k) {
  switch (k) {
    case EntryKind::Broker:
      return "qelbroker";
    case EntryKind::ConfigManager:
      return "qeltolvance";
    default:
      return "qeluns";
  }
}

// The value files of an entry with its defaults, then the description's own.
std::map<std::string, std::string> entryValues(const HostEntry& e) {
  std::map<std::string, std::string> v;
  const bool newLayout = e.layout == Layout::TrbxNew;
  // Written for entries that are not running too; without a pid line the value is 0.
  v["AdminAgentPID"] = std::to_string(e.pid);
  v["QueueManagerName"] = "QM_" + e.name;
  if (e.kind == EntryKind::Broker) {
    v["BrokerUUID"] = defaultUuid(e.name);
    v["DataSourceName"] = "BRKDB";
    v["MigrationNeeded"] = "no";
    v["JXTrustedQueueManager"] = "no";
    v["ConfigurationTimeout"] = "300";
    v["ConfigurationDelayTimeout"] = "60";
    v["StatisticsMajorInterval"] = "60";
    v["PubSubAccessControl"] = "no";
    v["PersimmerQueueManagerName"] = "";
    if (newLayout) {
      v["FADLevel"] = "5";
      v["ComponentType"] = "Broker";
      v["converters"] = "/opt/trbx/converters";
      // Keys with slashes become files in subdirectories, which writeFile() creates. The older
      // layouts below keep the same settings in flat files with other names.
      v["HTTPListener/HTTPConnector/port"] = "7080";
      v["HTTPListener/traceLevel"] = "none";
      v["HTTPListener/traceSize"] = "4";
    } else {
      v["LilPath"] = "/opt/trbx/lil";
      v["HttpListenerPort"] = "7080";
      v["HttpListenerTraceLevel"] = "none";
      v["HttpListenerTraceSize"] = "4";
    }
  } else if (e.kind == EntryKind::ConfigManager) {
    v["PersimmerQueueManagerName"] = "";
    if (newLayout) v["ComponentType"] = "Tolvance";
  } else {
    if (newLayout) v["ComponentType"] = "Persimmer";
  }
  // The order matters: given values replace defaults, and removal comes last. The parser keeps a
  // key in just one of set and unset, but for a HostEntry filled in by other code unset wins.
  for (const auto& [k, val] : e.set) v[k] = val;
  for (const std::string& k : e.unset) v.erase(k);
  return v;
}

bool makeDirs(const std::string& dir, std::string& error) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    error = "cannot create " + dir + ": " + ec.message();
    return false;
  }
  return true;
}

// Creates missing parent directories and replaces an existing file. O_NOFOLLOW makes the open fail
// if the last path component is a symbolic link, so the link's target is not overwritten.
bool writeFile(const std::string& path, const std::string& content, mode_t mode, std::string& error) {
  if (!makeDirs(fs::path(path).parent_path().string(), error)) return false;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  size_t done = 0;
  // write() may take part of the data or be interrupted, so the loop continues from done. Empty
  // content skips the loop and leaves an empty file.
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = "cannot write " + path + ": " + std::strerror(errno);
      ::close(fd);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  // The mode given to open() is cut by the umask and ignored for a file that already exists, so it
  // is set again here.
  if (::chmod(path.c_str(), mode) != 0) {
    error = "cannot set the mode of " + path;
    return false;
  }
  return true;
}

bool writeProcess(const std::string& root, long long boot, const HostProcess& p, std::string& error) {
  // The difference is converted to unsigned below, where a start before boot would wrap to a huge
  // tick count.
  if (p.startTime < boot) {
    error = "process " + std::to_string(p.pid) + " starts before the boot time";
    return false;
  }
  long hz = ::sysconf(_SC_CLK_TCK);
  if (hz <= 0) hz = 100;
  // The kernel gives start times in clock ticks since boot. With 100 ticks a second, boot
  // 1700000000 and start 1700000060 give 60 * 100 = 6000.
  unsigned long long ticks = static_cast<unsigned long long>(p.startTime - boot) * static_cast<unsigned long long>(hz);
  // The kernel keeps 15 characters of a command name.
  const std::string comm = p.command.substr(0, 15);
  char line[512];
  // The tick count has to stay the 22nd field, where readers of /proc/PID/stat look for the start
  // time. The process is shown sleeping, as a child of process 1 and leader of its own group and
  // session.
  std::snprintf(line, sizeof line,
                "%d (%s) S 1 %d %d 0 -1 4194560 100 0 0 0 1 1 0 0 20 0 1 0 %llu 10485760 250 "
                "18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 0 0 0 0 0 0\n",
                p.pid, comm.c_str(), p.pid, p.pid, ticks);
  return writeFile(root + "/proc/" + std::to_string(p.pid) + "/stat", line, 0644, error);
}

}  // namespace

// Both trbx layouts share the default directory; they differ in what valueDirectory() adds below
// it.
std::string registryDirectory(Layout layout) {
  switch (layout) {
    case Layout::Dunv:
      return "/var/dunv/registry";
    case Layout::Velkor:
      return "/var/velkor/registry";
    default:
      return "/var/trbx/registry";
  }
}

// For a broker B1, trbx-old gives /var/trbx/registry/B1 and trbx-new gives
// /var/trbx/registry/B1/CurrentVersion. With haPath /ha the latter becomes
// /ha/registry/B1/CurrentVersion. The root prefix is left to the caller.
std::string valueDirectory(const HostEntry& e) {
  if (e.layout != Layout::TrbxNew) return registryDirectory(e.layout) + "/" + e.name;
  const std::string base = e.haPath.empty() ? registryDirectory(e.layout) : e.haPath + "/registry";
  return base + "/" + e.name + "/CurrentVersion";
}

// Clears out first, so nothing from an earlier use survives. After an error out holds what was
// read up to that line and should not be laid out.
bool parseDescription(const std::string& text, HostDescription& out, std::string& error) {
  out = HostDescription();
  std::istringstream in(text);
  std::string line;
  int lineNo = 0;
  // These point into the vectors of out. Growing a vector can move its elements, so each pointer
  // is set again right after the push_back to its vector.
  HostEntry* entry = nullptr;
  HostFile* file = nullptr;
  // Returns false so that callers can report and leave in one statement.
  auto fail = [&](const std::string& what) {
    error = "line " + std::to_string(lineNo) + ": " + what;
    return false;
  };
  while (std::getline(in, line)) {
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t first = line.find_first_not_of(" \t");
    // Blank lines and comments leave the open block as it is. An empty line meant for a file's
    // content is written as a lone '>'.
    if (first == std::string::npos) continue;
    if (line[first] == '#') continue;
    // Handled before the line is split, so content keeps its blanks and may begin with a keyword.
    // One blank after '>' is dropped: ">  x" adds " x" and a newline.
    if (line[first] == '>') {
      if (!file) return fail("content line outside a file block");
      std::string content = line.substr(first + 1);
      if (!content.empty() && content[0] == ' ') content.erase(0, 1);
      file->content += content + "\n";
      continue;
    }
    std::vector<std::string> t = tokens(line);
    const std::string& kw = t[0];
    long long num = 0;

    if (kw == "broker" || kw == "configmgr" || kw == "uns") {
      if (t.size() != 3) return fail(kw + " needs a name and a layout");
      HostEntry e;
      e.kind = kw == "broker" ? EntryKind::Broker : kw == "configmgr" ? EntryKind::ConfigManager
                                                                       : EntryKind::UserNameServer;
      if (!validName(t[1])) return fail("bad entry name " + t[1]);
      if (!parseLayout(t[2], e.layout)) return fail("unknown layout " + t[2]);
      e.name = t[1];
      out.entries.push_back(e);
      entry = &out.entries.back();
      file = nullptr;
    } else if (kw == "qmgr" || kw == "unsqmgr" || kw == "uuid" || kw == "fad" || kw == "type") {
      if (!entry) return fail(kw + " outside an entry");
      if (t.size() != 2) return fail(kw + " needs one value");
      // These keywords are short forms of "set": "qmgr QM1" does the same as "set QueueManagerName
      // QM1".
      const char* key = kw == "qmgr" ? "QueueManagerName" : kw == "unsqmgr" ? "PersimmerQueueManagerName"
                        : kw == "uuid" ? "BrokerUUID" : kw == "fad" ? "FADLevel" : "ComponentType";
      // "type none" leaves the ComponentType file out. Here and in set and unset the later line
      // wins, because a key added to one collection is erased from the other.
      if (kw == "type" && t[1] == "none") {
        entry->unset.insert(key);
        entry->set.erase(key);
      } else {
        entry->set[key] = t[1];
        entry->unset.erase(key);
      }
    } else if (kw == "pid") {
      if (!entry) return fail("pid outside an entry");
      // Zero is accepted here, but the check after the loop refuses it for a running entry.
      if (t.size() != 2 || !parseLong(t[1], num) || num < 0 || num > 0x3fffffff) return fail("bad pid");
      entry->pid = static_cast<int>(num);
    } else if (kw == "running") {
      if (!entry) return fail("running outside an entry");
      if (t.size() < 2 || t.size() > 3 || !parseLong(t[1], num)) return fail("running needs a start time");
      entry->running = true;
      // Not compared with the boot time yet, since a "boot" line may still follow; writeProcess()
      // does that.
      entry->startTime = num;
      entry->command = t.size() == 3 ? t[2] : "";
    } else if (kw == "ha") {
      if (!entry) return fail("ha outside an entry");
      if (t.size() != 2 || !validPath(t[1])) return fail("ha needs an absolute path");
      // valueDirectory() ignores haPath for other layouts while layOut() writes a HASharedWorkPath
      // file wherever one is set, so accepting it would leave the two in disagreement.
      if (entry->layout != Layout::TrbxNew) return fail("ha is for the trbx-new layout");
      entry->haPath = t[1];
    } else if (kw == "set") {
      if (!entry) return fail("set outside an entry");
      if (t.size() < 2 || !validKey(t[1])) return fail("set needs a key");
      // A key without a value gives an empty string, which layOut() writes as an empty file.
      entry->set[t[1]] = restAfter(line, 2);
      entry->unset.erase(t[1]);
    } else if (kw == "unset") {
      if (!entry) return fail("unset outside an entry");
      if (t.size() != 2 || !validKey(t[1])) return fail("unset needs a key");
      entry->unset.insert(t[1]);
      entry->set.erase(t[1]);
    } else if (kw == "boot") {
      if (t.size() != 2 || !parseLong(t[1], num) || num < 0) return fail("bad boot time");
      out.bootTime = num;
    } else if (kw == "package") {
      if (t.size() != 2) return fail("package needs one name");
      // Naming a package also asks for the query program; "package-tool" alone gives one with an
      // empty list.
      out.packageTool = true;
      out.packages.push_back(t[1]);
    } else if (kw == "package-tool") {
      if (t.size() != 1) return fail("package-tool takes nothing");
      out.packageTool = true;
    } else if (kw == "process") {
      HostProcess p;
      if (t.size() != 4 || !parseLong(t[1], num) || num <= 0 || num > 0x3fffffff) return fail("bad process line");
      p.pid = static_cast<int>(num);
      p.command = t[2];
      if (!parseLong(t[3], p.startTime)) return fail("bad process start time");
      out.processes.push_back(p);
    } else if (kw == "install") {
      // An '=' in the directory would blur the "directory=version" line written to
      // install.properties.
      if (t.size() != 3 || !validPath(t[1]) || t[1].find('=') != std::string::npos)
        return fail("install needs a directory and a version");
      out.installs.emplace_back(t[1], t[2]);
    } else if (kw == "toolkit-dir") {
      out.toolkitDirectory = true;
    } else if (kw == "toolkit") {
      // The version ends up inside a single-quoted XML attribute, which a quote would close early.
      if (t.size() != 2 || t[1].find('\'') != std::string::npos) return fail("toolkit needs a version");
      out.offerings.emplace_back("brenvale.toolkit", t[1]);
    } else if (kw == "offering") {
      if (t.size() != 3 || t[1].find('\'') != std::string::npos || t[2].find('\'') != std::string::npos)
        return fail("offering needs an id and a version");
      out.offerings.emplace_back(t[1], t[2]);
    } else if (kw == "plugin") {
      out.plugin.present = true;
      // Takes word and value pairs in either order; a bare "plugin" gives a configuration file
      // with just its heading comment.
      for (size_t i = 1; i < t.size(); i += 2) {
        if (i + 1 >= t.size()) return fail("plugin needs memory SIZE and/or temp DIRECTORY");
        if (t[i] == "memory" && parseLong(t[i + 1], num)) {
          out.plugin.memorySize = t[i + 1];
        } else if (t[i] == "temp" && validPath(t[i + 1])) {
          out.plugin.tempDirectory = t[i + 1];
        } else {
          return fail("plugin needs memory SIZE and/or temp DIRECTORY");
        }
      }
    } else if (kw == "file") {
      if (t.size() != 2 || !validPath(t[1])) return fail("file needs an absolute path");
      out.files.push_back(HostFile{t[1], ""});
      file = &out.files.back();
      entry = nullptr;
    } else {
      return fail("unknown keyword " + kw);
    }
    static const std::set<std::string> globals = {"boot",        "package", "package-tool", "process",
                                                  "toolkit-dir", "toolkit", "offering",     "install", "plugin"};
    // A machine-wide keyword closes the open entry, so a "pid" line after "boot" is reported as
    // outside an entry instead of changing the one above.
    if (globals.count(kw)) entry = nullptr;
    // Other keywords end the file block, so a later '>' line needs a new "file" line first.
    if (kw != "file") file = nullptr;
  }
  // Checked after the last line because "pid" may come after "running".
  for (const HostEntry& e : out.entries)
    if (e.running && e.pid <= 0) {
      error = "entry " + e.name + " runs without a pid";
      return false;
    }
  return true;
}

bool layOut(const HostDescription& d, const std::string& rootIn, bool clean, std::string& error) {
  if (rootIn.empty()) {
    error = "no root";
    return false;
  }
  std::error_code ec;
  // Resolves links and dots before the comparison, so a root written as "/usr/.." is recognised as
  // "/" and refused even without clean.
  fs::path rootPath = fs::weakly_canonical(fs::absolute(rootIn), ec);
  if (ec || rootPath == rootPath.root_path()) {
    error = "refusing root " + rootIn;
    return false;
  }
  const std::string root = rootPath.string();
  if (clean && fs::exists(rootPath)) {
    // Removes the contents but keeps the root directory itself.
    for (const auto& child : fs::directory_iterator(rootPath, ec)) fs::remove_all(child.path(), ec);
    if (ec) {
      error = "cannot clean " + root + ": " + ec.message();
      return false;
    }
  }
  if (!makeDirs(root, error)) return false;

  for (const HostEntry& e : d.entries) {
    const std::string dir = root + valueDirectory(e);
    if (!makeDirs(dir, error)) return false;
    // With a shared path the values live under that path, and the entry's usual registry directory
    // holds just this file pointing there.
    if (!e.haPath.empty()) {
      const std::string key = root + registryDirectory(e.layout) + "/" + e.name;
      if (!writeFile(key + "/HASharedWorkPath", e.haPath + "\n", 0644, error)) return false;
    }
    // A value gets a closing newline, while an empty one becomes a file of length zero.
    for (const auto& [k, v] : entryValues(e))
      if (!writeFile(dir + "/" + k, v.empty() ? std::string() : v + "\n", 0644, error)) return false;
  }

  // Listed processes come first and running entries after them, so on a shared pid the entry's
  // stat file replaces the other.
  std::vector<HostProcess> processes = d.processes;
  for (const HostEntry& e : d.entries)
    if (e.running)
      processes.push_back(HostProcess{e.pid, e.command.empty() ? defaultCommand(e.kind) : e.command, e.startTime});
  // The btime line lets a reader turn the ticks from writeProcess() back into a date: 1700000000
  // plus 6000 / 100 gives 1700000060.
  std::string procStat = "cpu  100 0 100 10000 0 0 0 0 0 0\nintr 0\nctxt 0\nbtime " + std::to_string(d.bootTime) +
                         "\nprocesses 1\n";
  if (!writeFile(root + "/proc/stat", procStat, 0644, error)) return false;
  for (const HostProcess& p : processes)
    if (!writeProcess(root, d.bootTime, p, error)) return false;

  if (d.packageTool) {
    std::string list;
    for (const std::string& p : d.packages) list += p + "\n";
    if (!writeFile(root + "/bin/rpm.list", list, 0644, error)) return false;
    // The script prints the list whatever its arguments are. It finds the list through $0, so it
    // works under whichever root it was written to.
    if (!writeFile(root + "/bin/rpm", "#!/bin/sh\nexec /bin/cat \"$0.list\"\n", 0755, error)) return false;
  }

  // Makes an empty directory; "toolkit" and "offering" lines do not create it.
  if (d.toolkitDirectory && !makeDirs(root + "/opt/yrd/Quillforge", error)) return false;
  if (!d.offerings.empty()) {
    // The three files form a chain: this one names the installer directory, config.ini there names
    // the data directory, and that holds installed.xml. The paths inside them are without the root
    // prefix, so a reader has to add it at each step.
    if (!writeFile(root + "/etc/.yrd/registry/Rollwarden.dat",
                   std::string("# installer registry\nlocation=") + kInstallerDir + "\n", 0644, error))
      return false;
    if (!writeFile(root + kInstallerDir + "/eclipse/configuration/config.ini",
                   std::string("osgi.instance.area=@none\npol.appDataLocation=") + kInstallerDataDir + "\n", 0644,
                   error))
      return false;
    std::string xml = "<?xml version='1.0' encoding='UTF-8'?>\n<installInfo>\n  <location id='main' path='/opt/yrd'>\n";
    for (const auto& [id, version] : d.offerings) {
      xml += "    <package kind='offering' id='" + id + "' version='" + version + "'>\n";
      xml += "      <property name='pol.info.version' value='" + version + "'/>\n";
      xml += "    </package>\n";
    }
    xml += "  </location>\n</installInfo>\n";
    if (!writeFile(root + kInstallerDataDir + "/installed.xml", xml, 0644, error)) return false;
  }

  if (!d.installs.empty()) {
    std::string props = "# installation records\n";
    for (const auto& [dir, version] : d.installs) props += dir + "=" + version + "\n";
    if (!writeFile(root + "/var/trbx/install.properties", props, 0644, error)) return false;
  }

  if (d.plugin.present) {
    std::string cfg = "# broker monitor plug-in\n";
    if (!d.plugin.memorySize.empty()) cfg += "ZVXMemorySize " + d.plugin.memorySize + "\n";
    if (!d.plugin.tempDirectory.empty()) {
      cfg += "ZVXTempDirectory " + d.plugin.tempDirectory + "\n";
      std::error_code ec;
      std::filesystem::create_directories(root + d.plugin.tempDirectory, ec);
      // chmod() sets the mode regardless of the umask, which create_directories() is subject to.
      if (ec || ::chmod((root + d.plugin.tempDirectory).c_str(), 0770) != 0) {
        error = "cannot create " + root + d.plugin.tempDirectory;
        return false;
      }
    }
    if (!writeFile(root + "/opt/trbx/lil/zvxpnode.cfg", cfg, 0644, error)) return false;
  }

  // These are written with mode 0644, so a description that replaces /bin/rpm also takes away its
  // execute bit.
  for (const HostFile& f : d.files)
    if (!writeFile(root + f.path, f.content, 0644, error)) return false;
  return true;
}

bool layOutText(const std::string& text, const std::string& root, bool clean, std::string& error) {
  HostDescription d;
  // The && keeps the root untouched, clean included, when the description does not parse.
  return parseDescription(text, d, error) && layOut(d, root, clean, error);
}

bool layOutFile(const std::string& descriptionFile, const std::string& root, bool clean, std::string& error) {
  std::ifstream in(descriptionFile);
  if (!in) {
    error = "cannot read " + descriptionFile;
    return false;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  return layOutText(ss.str(), root, clean, error);
}

}  // namespace brokersim
