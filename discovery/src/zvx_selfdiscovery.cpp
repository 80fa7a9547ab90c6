/*
 * Keeps an inventory of the brokers and companion components that the registry directories of the
 * host describe, together with basic facts about the system. discoverBrokers drives a pass: it
 * clears the marks of the known entries, lets trbxRegistryDiscovery list each registry directory,
 * and the layout walkers sort every name into a broker or a component, which is then found or
 * added in its list and filled from small value files. Entries outlive a pass, so the present
 * flag, not membership in a list, tells whether the last pass saw them. Lists, flags and version
 * texts are shared state under the data lock; the walking, adding and updating methods take no
 * lock themselves and rely on their caller holding it. Lookups hand out copies, some of them after
 * reading the registry again.
 */
#include "zvx_selfdiscovery.h"

#include <dirent.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <climits>
#include <memory>

#include <zvxfw/duv1.h>
#include <zvxfw/fen1.h>
#include <zvxfw/wal2.h>

#include "zvx_exception.h"
#include "zvx_hostroot.h"
#include "zvx_logger.h"
#include "zvx_msgids.h"
#include "zvx_new.h"
#include "zvx_sd_files.h"
#include "zvx_util.h"

// The local code page, set by the agent's main; absent in programs and tests
// without the agent, where the local code page is UTF-8.

namespace {

ZVX_TRACE_UNIT(gSdUnit, "zvxasdsc");

constexpr size_t kEntryNameMax = 1023;
constexpr size_t kPathValueMax = 1024;
constexpr size_t kNumberValueMax = 64;

// The registryType of an entry is its index in this table, so the order here must agree with the
// ZVX_REGISTRY_ constants. The last two slots name the same directory, which can be read once for
// each layout.
const char* const kRegistryDirs[4] = {"/var/dunv/registry", "/var/velkor/registry", "/var/trbx/registry",
                                      "/var/trbx/registry"};

// Layout cases that choose the location keys of the broker messages.
enum { kCaseOld = 0, kCaseNewNoType = 1, kCaseNewTyped = 2 };
// Indexed by the layout cases above, as is the next table; a new case needs an entry in both.
const char* const kNoQmgrKeys[3] = {"zvxasdsc.023", "zvxasdsc.070", "zvxasdsc.074"};
const char* const kBrokerMissingKeys[3] = {"zvxasdsc.024", "zvxasdsc.071", "zvxasdsc.075"};

std::string registryDir(int type) { return ZVX_HostPath(kRegistryDirs[type]); }

// A path value of the registry names a place on the host.
std::string hostPathValue(const char* value) { return ZVX_HostPath(value); }


// Converts text of the local code page to UTF-8 into out[size].
void toUtf8(const char* native, char* out, size_t size) { zvx_sd::copyCutUtf8(out, size, ZVX_ToUTF8(native).c_str()); }

// Reads leading decimal digits and clamps to the range of int: "7080x" gives 7080, "3000000000"
// gives INT_MAX, and text without a leading number gives 0. strtoll itself stops at the limits of
// long long, so longer digit strings end up clamped as well.
int toInt(const char* text) {
  long long v = std::strtoll(text, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

// A broker UUID later names files: hexadecimal digits and "-" only.
bool isUuidText(const char* s) {
  // Neither "/" nor "." gets through, so an accepted text cannot add a directory step to a path.
  // An empty string passes, because there is no character to refuse.
  for (; *s; ++s) {
    const char c = *s;
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-')) return false;
  }
  return true;
}

// Registry value reads. The first word of the file named by the directory and
// the key, cut to size - 1; 0 (and ZVXA066W when log is set) when the file
// cannot be opened.
// The broker or component whose registry entry dir is (its first level
// below a registry directory), for the messages.
std::string registryOwner(const std::string& dir) {
  // Cuts the first path step after a registry root. If the root is "/var/trbx/registry/" (19
  // characters) and dir continues with "BRK1/CurrentVersion", the next slash is at 23, so 23 - 19
  // = 4 characters give "BRK1". Without a further slash, find returns npos and substr runs to the
  // end of the string.
  for (const char* base : kRegistryDirs) {
    const std::string root = ZVX_HostPath(base) + "/";
    if (dir.compare(0, root.size(), root) != 0) continue;
    return dir.substr(root.size(), dir.find('/', root.size()) - root.size());
  }
  // A directory outside the registries, such as one reached through HASharedWorkPath, is reported
  // with its full path.
  return dir;
}

void logUnreadValue(const char* where, const std::string& dir, const char* key, int err) {
  ZVX_Log(where, 0, 0, ZVXA066W, "sss", key, registryOwner(dir).c_str(), std::strerror(err));
}

// Returns 1 when out was filled and 0 otherwise, so callers can tell a missing value from a value
// that was read.
int lookupRegistryValue(const std::string& dir, const char* key, char* out, size_t size, int log) {
  int err = 0;
  if (zvx_sd::readFirstWord(dir + "/" + key, out, size, &err)) return 1;
  // A missing ComponentType stays silent whatever log says: walkNewLayout takes its absence as a
  // sign of a broker, not as an error.
  if (log && std::strcmp(key, "ComponentType") != 0) logUnreadValue("zvxasdsc.031", dir, key, err);
  return 0;
}

// For values one directory further down. Unlike lookupRegistryValue it has no silent mode, and the
// message names the key without the subkey.
int lookupRegistryKeyValue(const std::string& dir, const char* subkey, const char* key, char* out, size_t size) {
  int err = 0;
  if (zvx_sd::readFirstWord(dir + "/" + subkey + "/" + key, out, size, &err)) return 1;
  logUnreadValue("zvxasdsc.064", dir, key, err);
  return 0;
}

bool valueExists(const std::string& dir, const char* key) {
  // The text itself is of no interest, so a buffer for one character and the terminator is enough;
  // a longer value is cut and still counts as existing.
  char tmp[2];
  int err = 0;
  return zvx_sd::readFirstWord(dir + "/" + key, tmp, sizeof tmp, &err) != 0;
}

// Reads a text value into field[size]; a missing value leaves it unchanged.
template <size_t N>
int readText(const std::string& dir, const char* key, char (&field)[N], int log = 1) {
  // Reading goes through a buffer of the same size first, so a failed read cannot disturb the
  // default or the earlier value in field.
  char tmp[N];
  if (!lookupRegistryValue(dir, key, tmp, N, log)) return 0;
  zvx_sd::copyCut(field, N, tmp);
  return 1;
}

// A text value with a UTF-8 twin: native as read, the twin converted.
template <size_t N, size_t M>
int readTwin(const std::string& dir, const char* key, char (&native)[N], char (&utf8)[M]) {
  // The two buffers have their own sizes, and the converted text is cut to M because UTF-8 may
  // need more bytes than the native form. When the value is missing, both twins keep what they
  // had, so they stay in step.
  if (!readText(dir, key, native)) return 0;
  toUtf8(native, utf8, M);
  return 1;
}

// Returns 1 for any value that could be read, even one that is not a number, which then sets field
// to 0. A missing value leaves field as it was, which keeps the -1 defaults meaningful.
int readNumber(const std::string& dir, const char* key, int& field, int log = 1) {
  char tmp[kNumberValueMax];
  if (!lookupRegistryValue(dir, key, tmp, sizeof tmp, log)) return 0;
  field = toInt(tmp);
  return 1;
}

// The opened flag separates a directory that exists but has no usable entries from one that could
// not be opened; both may yield no names. trbxRegistryDiscovery bases its choice of registries on
// that difference. "." and ".." are included, and the walkers drop them.
std::vector<std::string> listDirectory(const std::string& dir, bool* opened) {
  std::vector<std::string> names;
  *opened = false;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return names;
  *opened = true;
  while (struct dirent* e = ::readdir(d)) {
    std::string name(e->d_name);
    if (name.size() > kEntryNameMax) name.resize(kEntryNameMax);
    names.push_back(std::move(name));
  }
  ::closedir(d);
  return names;
}

bool isDotName(const std::string& n) { return n == "." || n == ".."; }

}  // namespace

// These defaults remain visible when a registry value is missing, because the read helpers leave a
// field alone on failure. -1 marks a number not known, so that a real 0 can be told apart from it.
BrokerDiscoveredData::BrokerDiscoveredData() {
  qmgrName[0] = dataSourceName[0] = dataSourceNameNative[0] = unsQmgrName[0] = '\0';
  brokerUUID[0] = brokerUUIDNative[0] = jobName[0] = asid[0] = '\0';
  lilPath[0] = lilPathNative[0] = converters[0] = convertersNative[0] = release[0] = '\0';
  std::strcpy(migrationNeeded, "no");
  std::strcpy(trustedQmgr, "no");
  std::strcpy(startTime, ZVX_NO_START_TIME);
  std::strcpy(pubSubAccessControl, "n/a");
  std::strcpy(httpListenerTraceLevel, "n/a");
  adminAgentPID = 0;
  registryType = 0;
  componentType = 0;
  statisticsMajorInterval = -1;
  configurationTimeout = -1;
  configurationDelayTimeout = -1;
  httpListenerPort = -1;
  httpListenerTraceSize = -1;
  fadLevel = -1;
  active = 0;
  present = 0;
}

OtherComponentDiscoveredData::OtherComponentDiscoveredData() {
  name[0] = qmgrName[0] = unsQmgrName[0] = jobName[0] = asid[0] = release[0] = '\0';
  std::strcpy(startTime, ZVX_NO_START_TIME);
  adminAgentPID = 0;
  registryType = 0;
  componentType = 0;
  active = 0;
  present = 0;
}

// Here the object owns its program runner and user lookup and works through plain pointers to
// them.
ZVX_SelfDiscovery::ZVX_SelfDiscovery()
    : ownPrograms(new ZVX_RealProgramRunner), ownUsers(new ZVX_RealUserGroups) {
  programs = ownPrograms.get();
  users = ownUsers.get();
}

// Here the caller keeps ownership, so both objects must outlive this one. Either may be null: the
// product level query or the group and login lookups are then left out.
ZVX_SelfDiscovery::ZVX_SelfDiscovery(ZVX_ProgramRunner* p, ZVX_UserGroups* u) : programs(p), users(u) {}

ZVX_SelfDiscovery::~ZVX_SelfDiscovery() = default;

void ZVX_SelfDiscovery::setDiscoveryInterval(int seconds) {
  DataHold hold(*this);
  // Zero and negative intervals become 1, so the countdown in discoverBrokers moves forward on
  // every pass that adds to it.
  discoveryInterval = seconds > 0 ? seconds : 1;
}

// Makes the lock reentrant: a thread that already holds it just counts one level deeper. Comparing
// the owner before taking the lock works because a thread's own id is stored by that thread alone,
// so a match proves that it is the holder. lockDepth is changed only while the lock is held and
// needs no protection of its own.
void ZVX_SelfDiscovery::getDataLock() {
  const std::thread::id self = std::this_thread::get_id();
  if (lockOwner.load() == self) {
    ++lockDepth;
    return;
  }
  dataLock.get();
  lockOwner.store(self);
  lockDepth = 1;
}

void ZVX_SelfDiscovery::releaseDataLock() {
  // A call from a thread that does not hold the lock has no effect.
  if (lockOwner.load() != std::this_thread::get_id()) return;
  if (--lockDepth > 0) return;
  // The owner is cleared before the lock is let go. In the other order, the next holder could
  // already have stored its id, and this store would wipe it out.
  lockOwner.store(std::thread::id());
  dataLock.release();
}

// ---------------------------------------------------------------------------
// System discovery

int ZVX_SelfDiscovery::discoverSystem() {
  struct HostItem {
    int item;
    char* field;
    int size;
    const char* key;
    const char* what;
  };
  // The buffers take their sizes from the members, so the memcpy calls below can copy whole
  // arrays, and the zero fill leaves no undefined bytes in them. Collecting into locals keeps the
  // system queries outside the data lock.
  char sys[sizeof systemName] = {}, plat[sizeof platform] = {}, ver[sizeof platformVersion] = {};
  char usr[sizeof user] = {};
  const HostItem items[3] = {
      {FEN1_INFO_HOSTNAME, sys, sizeof sys, "zvxasdsc.003", "System Name"},
      {FEN1_INFO_SYSTYPE, plat, sizeof plat, "zvxasdsc.004", "OS Type"},
      {FEN1_INFO_SYSVERSION, ver, sizeof ver, "zvxasdsc.005", "OS Version"},
  };
  for (const HostItem& h : items) {
    // A successful query with an empty answer counts as a failure too. The field is then made a
    // valid empty string, and the remaining items are still tried.
    if (!FEN1_Info(h.item, h.field, h.size) || !h.field[0]) {
      h.field[0] = '\0';
      ZVX_Log(h.key, 1, 1, ZVXA139E, "s", h.what);
    }
  }
  // The login name is the fallback when the system query gives no user; with no user lookup
  // object, the name stays empty.
  if (!FEN1_Info(FEN1_INFO_USER, usr, sizeof usr) || !usr[0]) {
    std::string login = users ? users->loginName() : std::string();
    zvx_sd::copyCut(usr, 37, login.c_str());
  }
  {
    DataHold hold(*this);
    std::memcpy(systemName, sys, sizeof systemName);
    std::memcpy(platform, plat, sizeof platform);
    std::memcpy(platformVersion, ver, sizeof platformVersion);
    std::memcpy(user, usr, sizeof user);
  }
  ZVX_Log("zvxasdsc.006", 0, 1, ZVXA140I, "ssss", sys, plat, ver, usr);

  std::vector<std::string> groups;
  // A failed lookup is treated as membership in no group, so both required groups are then
  // reported and the result is 0.
  if (!users || !users->groupNames(groups)) groups.clear();
  struct Required {
    const char* group;
    const char* key;
  };
  static const Required required[2] = {{"jxbrkrs", "zvxasdsc.007"}, {"jxm", "zvxasdsc.008"}};
  // The result is 0 as soon as one group is missing, but the loop goes on so that each missing
  // group gets its own message. Missing host facts do not affect the result.
  int ok = 1;
  for (const Required& r : required) {
    bool member = false;
    for (const std::string& g : groups) member = member || g == r.group;
    if (!member) {
      ZVX_Log(r.key, 1, 1, ZVXA141E, "ss", r.group, usr);
      ok = 0;
    }
  }
  return ok;
}

// ---------------------------------------------------------------------------
// Discovery passes

int ZVX_SelfDiscovery::discoverBrokers() {
  int result;
  int interval;
  const char* failedAllocation;
  {
    DataHold hold(*this);
    // Entries are unmarked rather than removed, and the update methods set present again for those
    // still found. The PID must be cleared as well: readNumber leaves a field unchanged when its
    // file is missing, so a PID from an earlier pass would otherwise be passed on to getJobInfo.
    auto unmark = [](auto& entries) {
      for (auto& e : entries) {
        e->active = 0;
        e->present = 0;
        e->adminAgentPID = 0;
      }
    };
    unmark(brokers);
    unmark(components);
    // Clearing and refilling the flags happen under one hold of the lock, so a getter does not see
    // the state in between.
    tolvanceFlag = ovrelookFlag = persimmerFlag = toolkitDirFlag = 0;
    result = trbxRegistryDiscovery();
    interval = discoveryInterval;
    // Taken out and reset under the lock, so that a failure is acted on once, after the lock has
    // been released.
    failedAllocation = allocationFailed;
    allocationFailed = nullptr;
  }
  // The agent's shutdown takes locks that come before this one.
  if (failedAllocation && pExcHndlr) pExcHndlr->terminateOnNew(failedAllocation);
  if (DUV1_Sync(&gSdUnit) & DUV1_ERROR) {
    // Counts the seconds between dumps while error tracing is on. After a dump the count restarts
    // at one interval: with an interval of 300 and a period of 600 it goes 300, 600, 900, and 900
    // exceeds 600, so every second pass dumps.
    dumpCountdown += interval;
    if (dumpCountdown > kDumpPeriod) {
      dumpObject();
      dumpCountdown = interval;
    }
  }
  return result;
}

void ZVX_SelfDiscovery::findProductLevel() {
#ifdef __sun
  ZVX_ProductLevelResult r = ZVX_FindProductLevel(*programs, ZVX_SolarisPackageQueries(), true);
#else
  ZVX_ProductLevelResult r = ZVX_FindProductLevel(*programs, ZVX_LinuxPackageQueries(), false);
#endif
  zvx_sd::copyCut(productLevel, sizeof productLevel, r.productLevel.c_str());
  zvx_sd::copyCut(versionText, sizeof versionText, r.versionText.c_str());
  // The flag is set but not cleared here, so a later query without the core package does not take
  // it back.
  if (r.corePackageFlag) corePackageFlag = 1;
  if (r.noPackage) ZVX_Log("zvxasdsc.020", 0, 0, ZVXA126E, "");
  if (DUV1_Sync(&gSdUnit) & DUV1_DETAIL)
    DUV1_Printf(&gSdUnit, "Broker product level %s, version %s", productLevel, versionText);
}

int ZVX_SelfDiscovery::trbxRegistryDiscovery() {
  int result = 1;
  // The package query runs until it has delivered a product level and is then skipped, so later
  // passes reuse the stored level. It must come before the walk, since brokerComponentType and the
  // release fields depend on it.
  if (!productLevel[0] && programs) findProductLevel();

  bool opened[4] = {false, false, false, false};
  // Since one directory serves two slots, the walkers divide its entries: the old layout skips
  // names that have a CurrentVersion directory or a HASharedWorkPath value, and the new layout
  // requires CurrentVersion. A registry that cannot be opened is passed over and is no failure.
  for (int index = 0; index < 4; ++index) {
    // The old-layout reading of the shared directory is a fallback, used when neither of the first
    // two registries could be opened.
    if (index == ZVX_REGISTRY_TRBX_OLD && (opened[0] || opened[1])) continue;
#ifndef __sun
    if (index == ZVX_REGISTRY_TRBX_NEW) {
      // Done before the registry is opened, so the toolkit is looked for even on a host without
      // that registry.
      toolkitDirFlag = zvx_sd::isDirectory(ZVX_HostPath("/opt/yrd/Quillforge")) ? 1 : 0;
      findHPXToolkit61();
    }
#endif
    const std::string dir = registryDir(index);
    std::vector<std::string> names = listDirectory(dir, &opened[index]);
    if (!opened[index]) continue;
    if (index == ZVX_REGISTRY_TRBX_NEW)
      walkNewLayout(dir, names);
    else
      walkOldLayout(index, dir, names);
  }
  // Set by takeComponent and takeBroker when an entry could not be created. Missing values are
  // logged but do not make the pass fail. The flag is reset here so that the next pass starts
  // afresh.
  if (entryFailed) result = 0;
  entryFailed = false;
  return result;
}

void ZVX_SelfDiscovery::walkOldLayout(int index, const std::string& dir, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    if (isDotName(name)) continue;
    const std::string path = dir + "/" + name;
    if (!zvx_sd::isDirectory(path)) continue;
    // This entry and the one tested next belong to the new layout. In the old layout the values
    // lie directly in the entry's own directory.
    if (zvx_sd::isDirectory(path + "/CurrentVersion")) continue;
    if (valueExists(path, "HASharedWorkPath")) continue;
    if (name == ZVX_TOLVANCE)
      takeComponent(name, index, false);
    else if (name == ZVX_PERSIMMER)
      takeComponent(name, index, true);
    else
      takeBroker(name, path, index, kCaseOld);
  }
}

void ZVX_SelfDiscovery::walkNewLayout(const std::string& dir, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    if (isDotName(name)) continue;
    std::string path = dir + "/" + name;
    char ha[kPathValueMax];
    // The entry may only point to a registry on shared storage. With the value "/shared/ha" and
    // the name "BRK1", the values are read from "/shared/ha/registry/BRK1/CurrentVersion", the
    // shared path being mapped by ZVX_HostPath. updateBrokerData follows the same rule and must be
    // changed along with this.
    if (lookupRegistryValue(path, "HASharedWorkPath", ha, sizeof ha, 0))
      path = hostPathValue(ha) + "/registry/" + name;
    const std::string valueDir = path + "/CurrentVersion";
    if (!zvx_sd::isDirectory(valueDir)) continue;
    char type[64];
    // An entry without a readable type is taken as a broker. One whose type is none of the three
    // known texts is left out without a message.
    if (!lookupRegistryValue(valueDir, "ComponentType", type, sizeof type, 0)) {
      takeBroker(name, valueDir, ZVX_REGISTRY_TRBX_NEW, kCaseNewNoType);
    } else if (std::strcmp(type, ZVX_TOLVANCE) == 0) {
      takeComponent(name, ZVX_REGISTRY_TRBX_NEW, false);
    } else if (std::strcmp(type, ZVX_PERSIMMER) == 0) {
      takeComponent(name, ZVX_REGISTRY_TRBX_NEW, true);
    } else if (std::strcmp(type, "Broker") == 0) {
      takeBroker(name, valueDir, ZVX_REGISTRY_TRBX_NEW, kCaseNewTyped);
    }
  }
}

void ZVX_SelfDiscovery::takeComponent(const std::string& name, int index, bool persimmer) {
  // The installed flag set next does not depend on what follows, so it stands even if the entry
  // cannot be created or its values are incomplete.
  const bool newLayout = index == ZVX_REGISTRY_TRBX_NEW;
  (persimmer ? persimmerFlag : tolvanceFlag) = 1;
  OtherComponentDiscoveredData* c = addDiscoveredComponent(name.c_str(), index);
  if (!c) {
    entryFailed = true;
    return;
  }
  int ok = persimmer ? updatePersimmerData(c) : updateTolvanceData(c);
  // A missing value gives a warning, and the entry stays in the list with whatever could be read.
  if (!ok) {
    const char* key = persimmer ? (newLayout ? "zvxasdsc.069" : "zvxasdsc.022")
                                : (newLayout ? "zvxasdsc.068" : "zvxasdsc.021");
    ZVX_Log(key, 0, 0, ZVXA070W, "s", persimmer ? ZVX_PERSIMMER : ZVX_TOLVANCE);
  }
}

void ZVX_SelfDiscovery::takeBroker(const std::string& nativeName, const std::string& valueDir, int index,
                                   int layoutCase) {
  char qmgr[sizeof(BrokerDiscoveredData::qmgrName)] = {};
  // A broker without a queue manager name is still recorded, with an empty name. The name matters
  // for a new entry only; for a known one addDiscoveredBroker ignores it and updateBrokerData
  // reads it again.
  if (!readText(valueDir, "QueueManagerName", qmgr)) {
    ZVX_Log(kNoQmgrKeys[layoutCase], 0, 0, ZVXA068E, "s", nativeName.c_str());
    qmgr[0] = '\0';
  }
  BrokerDiscoveredData* b = addDiscoveredBroker(nativeName, qmgr, index);
  if (!b) {
    entryFailed = true;
    return;
  }
  if (!updateBrokerData(b)) ZVX_Log(kBrokerMissingKeys[layoutCase], 0, 0, ZVXA070W, "s", b->brokerName.c_str());
}

int ZVX_SelfDiscovery::brokerComponentType(int registryType) const {
  switch (registryType) {
    case ZVX_REGISTRY_VELKOR:
      return ZVX_COMPONENT_BROKER_V2;
    case ZVX_REGISTRY_DUNV:
      // Only the first character is compared: "5.0" gives the V2 type unless the core package was
      // found, while "4.1" or a level not yet known gives the plain broker type. The choice is
      // made when an entry is created and is not repeated for a known entry.
      return (productLevel[0] > '4' && !corePackageFlag) ? ZVX_COMPONENT_BROKER_V2 : ZVX_COMPONENT_BROKER;
    default:
      return ZVX_COMPONENT_BROKER;
  }
}

// Finds or creates the entry and returns a pointer that the list keeps owning, or null when memory
// ran out. The registry type is part of the identity, so the same name in two registries gives two
// entries.
BrokerDiscoveredData* ZVX_SelfDiscovery::addDiscoveredBroker(const std::string& nativeName, const char* qmgrName,
                                                             int registryType) {
  constexpr size_t kUtf8NameSize = 257;
  std::unique_ptr<char[]> utf8{ZVX_NewArray<char>(kUtf8NameSize)};
  if (!utf8) {
    // Only the first failure of a pass is kept, for discoverBrokers to report once it has released
    // the lock.
    if (!allocationFailed) allocationFailed = "ZVX_SelfDiscovery__brokerName";
    return nullptr;
  }
  toUtf8(nativeName.c_str(), utf8.get(), kUtf8NameSize);
  std::string name(utf8.get());
  utf8.reset();

  for (auto& b : brokers)
    if (b->registryType == registryType && b->brokerName == name) return b.get();

  std::unique_ptr<BrokerDiscoveredData> b = ZVX_NewOwned<BrokerDiscoveredData>();
  if (!b) {
    if (!allocationFailed) allocationFailed = "ZVX_SelfDiscovery__BrokerDiscoveredData";
    return nullptr;
  }
  b->brokerName = std::move(name);
  b->brokerNameNative = nativeName;
  zvx_sd::copyCut(b->qmgrName, sizeof b->qmgrName, qmgrName ? qmgrName : "");
  b->registryType = registryType;
  b->componentType = brokerComponentType(registryType);
  // Inserting before the first name that does not sort lower keeps the list ordered by name
  // without a separate sort. The returned pointer refers to the entry itself, so later insertions
  // do not invalidate it.
  auto at = brokers.begin();
  while (at != brokers.end() && ZVXUTF8stricmp((*at)->brokerName.c_str(), b->brokerName.c_str()) < 0) ++at;
  return brokers.insert(at, std::move(b))->get();
}

// Works like addDiscoveredBroker but compares the name without conversion and derives the
// component type from it.
OtherComponentDiscoveredData* ZVX_SelfDiscovery::addDiscoveredComponent(const char* name, int registryType) {
  for (auto& c : components)
    if (c->registryType == registryType && std::strcmp(c->name, name) == 0) return c.get();
  std::unique_ptr<OtherComponentDiscoveredData> c = ZVX_NewOwned<OtherComponentDiscoveredData>();
  if (!c) {
    if (!allocationFailed) allocationFailed = "ZVX_SelfDiscovery__OtherComponentDiscoveredData";
    return nullptr;
  }
  zvx_sd::copyCut(c->name, sizeof c->name, name);
  c->registryType = registryType;
  c->componentType = std::strcmp(name, ZVX_PERSIMMER) == 0 ? ZVX_COMPONENT_PERSIMMER : ZVX_COMPONENT_TOLVANCE;
  auto at = components.begin();
  while (at != components.end() && ZVXUTF8stricmp((*at)->name, c->name) < 0) ++at;
  return components.insert(at, std::move(c))->get();
}

// Level 4, for instance, gives "6.1"; levels outside 3 to 5 leave the text alone. versionText
// belongs to the whole object, so the last entry read with a known level determines it.
void ZVX_SelfDiscovery::setVersionFromFadLevel(int level) {
  switch (level) {
    case 3:
      zvx_sd::copyCut(versionText, sizeof versionText, "6.0");
      break;
    case 4:
      zvx_sd::copyCut(versionText, sizeof versionText, "6.1");
      break;
    case 5:
      zvx_sd::copyCut(versionText, sizeof versionText, "7.0");
      break;
    default:
      break;
  }
}

// Reads the values again into an existing entry. The result is 0 when a required value is missing,
// but reading continues, so each gap is logged and the other fields are still refreshed. Fields
// whose value is missing keep their earlier content.
int ZVX_SelfDiscovery::updateBrokerData(BrokerDiscoveredData* b) {
  int ok = 1;
  b->present = 1;
  const int type = b->registryType;
  std::string dir = registryDir(type) + "/" + b->brokerNameNative;
  if (type == ZVX_REGISTRY_TRBX_NEW) {
    char ha[kPathValueMax];
    if (lookupRegistryValue(dir, "HASharedWorkPath", ha, sizeof ha, 0))
      dir = hostPathValue(ha) + "/registry/" + b->brokerNameNative;
    dir += "/CurrentVersion";
  }
  const std::string httpDir = dir + "/HTTPListener";

  // Must come before the release is copied below, because for the new layout that copy takes
  // versionText, which this level may change.
  if (readNumber(dir, "FADLevel", b->fadLevel)) setVersionFromFadLevel(b->fadLevel);
  if (!readNumber(dir, "AdminAgentPID", b->adminAgentPID)) ok = 0;

  // Read into a local first, so that a text that fails the check does not reach the entry. A
  // missing file keeps the earlier UUID, whereas an unusable text clears both forms.
  char uuid[sizeof b->brokerUUIDNative];
  if (!lookupRegistryValue(dir, "BrokerUUID", uuid, sizeof uuid, 1)) {
    ok = 0;
  } else if (!isUuidText(uuid)) {
    // Unusable as part of a file name: the UUID stays unknown.
    if (DUV1_Sync(&gSdUnit) & DUV1_ERROR)
      DUV1_Printf(&gSdUnit, "Broker %s: registry UUID is not hexadecimal, ignored", b->brokerName.c_str());
    b->brokerUUIDNative[0] = b->brokerUUID[0] = '\0';
    ok = 0;
  } else {
    zvx_sd::copyCut(b->brokerUUIDNative, sizeof b->brokerUUIDNative, uuid);
    toUtf8(uuid, b->brokerUUID, sizeof b->brokerUUID);
  }

  if (!readTwin(dir, "DataSourceName", b->dataSourceNameNative, b->dataSourceName)) ok = 0;
  if (!readText(dir, "MigrationNeeded", b->migrationNeeded)) ok = 0;
  if (!readText(dir, "JXTrustedQueueManager", b->trustedQmgr)) ok = 0;
  // Optional: neither logged nor counted when missing. PubSubAccessControl below is logged but
  // does not lower the result either.
  readNumber(dir, "StatisticsMajorInterval", b->statisticsMajorInterval, 0);
  if (!readNumber(dir, "ConfigurationTimeout", b->configurationTimeout)) ok = 0;
  if (!readNumber(dir, "ConfigurationDelayTimeout", b->configurationDelayTimeout)) ok = 0;
  readText(dir, "PubSubAccessControl", b->pubSubAccessControl);
  // The old layout keeps the listener values beside the others. The new one has them under
  // HTTPListener, with the port one step deeper, in HTTPListener/HTTPConnector/port, and there a
  // missing port lowers the result.
  if (type != ZVX_REGISTRY_TRBX_NEW) {
    readTwin(dir, "LilPath", b->lilPathNative, b->lilPath);
    readNumber(dir, "HttpListenerPort", b->httpListenerPort);
    readText(dir, "HttpListenerTraceLevel", b->httpListenerTraceLevel);
    readNumber(dir, "HttpListenerTraceSize", b->httpListenerTraceSize);
  } else {
    readTwin(dir, "converters", b->convertersNative, b->converters);
    char port[kNumberValueMax];
    if (lookupRegistryKeyValue(httpDir, "HTTPConnector", "port", port, sizeof port))
      b->httpListenerPort = toInt(port);
    else
      ok = 0;
    readText(httpDir, "traceLevel", b->httpListenerTraceLevel);
    readNumber(httpDir, "traceSize", b->httpListenerTraceSize);
  }
  if (!readText(dir, "PersimmerQueueManagerName", b->unsQmgrName)) ok = 0;
  if (!readText(dir, "QueueManagerName", b->qmgrName)) ok = 0;

  zvx_sd::copyCut(b->release, sizeof b->release, type == ZVX_REGISTRY_TRBX_NEW ? versionText : productLevel);
  // Needs the PID read above, so it comes after the registry values; job name, start time and ASID
  // are passed along to be filled.
  b->active = getJobInfo(b->adminAgentPID, "qelbroker", b->brokerName.c_str(), b->jobName, b->startTime, b->asid);
  return ok;
}

// A FAD level of 3 to 5 sets the release; 0 when the admin agent PID is missing.
int ZVX_SelfDiscovery::readComponentLevelAndPid(const std::string& dir, OtherComponentDiscoveredData* c) {
  // A local is used because the component has no field for the level. Without a level of 3 to 5,
  // the release that the caller may have set stays.
  int level = -1;
  if (readNumber(dir, "FADLevel", level, 0) && level >= 3 && level <= 5) {
    setVersionFromFadLevel(level);
    zvx_sd::copyCut(c->release, sizeof c->release, versionText);
  }
  return readNumber(dir, "AdminAgentPID", c->adminAgentPID);
}

int ZVX_SelfDiscovery::updateTolvanceData(OtherComponentDiscoveredData* c) {
  int ok = 1;
  c->present = 1;
  std::string dir;
  if (c->registryType == ZVX_REGISTRY_TRBX_NEW) {
    dir = registryDir(c->registryType) + "/" + c->name + "/CurrentVersion";
  } else {
    dir = registryDir(c->registryType) + "/" + ZVX_TOLVANCE;
    // Set before the level is read, so that a level of 3 to 5 can still replace it; in the reverse
    // order the product level would overwrite the more specific text.
    zvx_sd::copyCut(c->release, sizeof c->release, productLevel);
  }
  if (!readComponentLevelAndPid(dir, c)) ok = 0;
  if (!readText(dir, "PersimmerQueueManagerName", c->unsQmgrName)) ok = 0;
  if (!readText(dir, "QueueManagerName", c->qmgrName)) ok = 0;
  c->active = getJobInfo(c->adminAgentPID, "qeltolvance", c->name, c->jobName, c->startTime, c->asid);
  return ok;
}

int ZVX_SelfDiscovery::updatePersimmerData(OtherComponentDiscoveredData* c) {
  int ok = 1;
  c->present = 1;
  std::string dir = registryDir(c->registryType) + "/" + ZVX_PERSIMMER;
  if (c->registryType == ZVX_REGISTRY_TRBX_NEW)
    dir += "/CurrentVersion";
  else
    zvx_sd::copyCut(c->release, sizeof c->release, productLevel);
  if (!readComponentLevelAndPid(dir, c)) ok = 0;
  // This component has one queue manager value, which fills both fields. When it is missing, both
  // keep what they had.
  if (readText(dir, "QueueManagerName", c->qmgrName))
    zvx_sd::copyCut(c->unsQmgrName, sizeof c->unsQmgrName, c->qmgrName);
  else
    ok = 0;
  c->active = getJobInfo(c->adminAgentPID, "qeluns", c->name, c->jobName, c->startTime, c->asid);
  return ok;
}

// ---------------------------------------------------------------------------
// Lookups: copies taken under the data lock

std::optional<BrokerDiscoveredData> ZVX_SelfDiscovery::findBroker(const char* utf8Name, int componentType,
                                                                  bool refresh) {
  // A null name finds nothing. Otherwise name and component type must both match exactly, and the
  // first match in list order is returned as a copy that stays valid after the lock is released.
  if (!utf8Name) return std::nullopt;
  DataHold hold(*this);
  for (auto& b : brokers) {
    if (b->componentType != componentType || b->brokerName != utf8Name) continue;
    if (refresh) {
      // A look-up does not bring back an entry that the last pass no longer found.
      const int present = b->present;
      // The registry files are read while the data lock is held, so other users of the lock wait
      // for it. Missing values do not stop the lookup; the entry is returned as far as it could be
      // read.
      updateBrokerData(b.get());
      if (!present) b->present = 0;
    }
    return *b;
  }
  return std::nullopt;
}

std::optional<BrokerDiscoveredData> ZVX_SelfDiscovery::getBroker(const char* utf8Name, int componentType) {
  return findBroker(utf8Name, componentType, true);
}

std::optional<BrokerDiscoveredData> ZVX_SelfDiscovery::getBrokerWithoutUpdate(const char* utf8Name,
                                                                              int componentType) {
  return findBroker(utf8Name, componentType, false);
}

// Copies the entries as the last update left them, including those no longer found, so callers
// have to look at present.
std::vector<BrokerDiscoveredData> ZVX_SelfDiscovery::getDiscoveredBrokers() {
  DataHold hold(*this);
  std::vector<BrokerDiscoveredData> out;
  out.reserve(brokers.size());
  for (auto& b : brokers) out.push_back(*b);
  return out;
}

std::vector<OtherComponentDiscoveredData> ZVX_SelfDiscovery::getUpdatedDiscoveredComponents() {
  DataHold hold(*this);
  std::vector<OtherComponentDiscoveredData> out;
  out.reserve(components.size());
  for (auto& c : components) {
    // Entries that the last pass did not find are copied without a refresh, since an update would
    // set present again.
    if (c->present) {
      if (c->componentType == ZVX_COMPONENT_TOLVANCE)
        updateTolvanceData(c.get());
      else if (c->componentType == ZVX_COMPONENT_PERSIMMER)
        updatePersimmerData(c.get());
    }
    out.push_back(*c);
  }
  return out;
}

std::string ZVX_SelfDiscovery::getSystemName() { return held<std::string>(systemName); }
std::string ZVX_SelfDiscovery::getPlatform() { return held<std::string>(platform); }
std::string ZVX_SelfDiscovery::getPlatformVersion() { return held<std::string>(platformVersion); }
std::string ZVX_SelfDiscovery::getUser() { return held<std::string>(user); }
std::string ZVX_SelfDiscovery::getTRBXVersion() { return held<std::string>(productLevel); }
std::string ZVX_SelfDiscovery::getPX6Version() { return held<std::string>(versionText); }
std::string ZVX_SelfDiscovery::getPXToolkitVersion(int i) {
  // An index outside the table yields an empty string instead of reading past the array.
  if (i < 0 || i >= kToolkitVersions) return std::string();
  return held<std::string>(toolkitVersions[i]);
}
int ZVX_SelfDiscovery::isTolvanceInstalled() { return held<int>(tolvanceFlag); }
int ZVX_SelfDiscovery::isOvrelookInstalled() { return held<int>(ovrelookFlag); }
int ZVX_SelfDiscovery::isPersimmerInstalled() { return held<int>(persimmerFlag); }
// This flag comes from the directory check that each pass repeats on platforms other than Solaris;
// the next getter uses a separate flag that discoverBrokers does not reset.
int ZVX_SelfDiscovery::isPXv6OvrelookInstalled() { return held<int>(toolkitDirFlag); }
int ZVX_SelfDiscovery::isPXv61OvrelookInstalled() { return held<int>(installedToolkitFlag); }

// ---------------------------------------------------------------------------
// Dump

void ZVX_SelfDiscovery::dumpObject() {
  // Takes the lock itself, as discoverBrokers calls it after giving its own hold up. The trace
  // level is not tested here; that is left to the caller.
  DataHold hold(*this);
  DUV1_Unit* u = &gSdUnit;
  DUV1_Printf(u, "ZVXAgent self-discovery contents:");
  DUV1_Printf(u, "  System name <%s> platform <%s> platform version <%s> user <%s>", systemName, platform,
              platformVersion, user);
  DUV1_Printf(u, "  Tolvance installed %d, Ovrelook installed %d, Persimmer installed %d, core package %d", tolvanceFlag,
              ovrelookFlag, persimmerFlag, corePackageFlag);
  DUV1_Printf(u, "  Toolkit directory %d, installed toolkit %d", toolkitDirFlag, installedToolkitFlag);
  DUV1_Printf(u, "  Product level <%s> version <%s> toolkit versions <%s> <%s> <%s>", productLevel, versionText,
              toolkitVersions[0], toolkitVersions[1], toolkitVersions[2]);
  for (auto& p : brokers) {
    const BrokerDiscoveredData& b = *p;
    DUV1_Printf(u, "  Broker <%s> native <%s> registry type %d component type %d present %d active %d",
                b.brokerName.c_str(), b.brokerNameNative.c_str(), b.registryType, b.componentType, b.present,
                b.active);
    DUV1_Printf(u, "    queue manager <%s> user name server queue manager <%s> UUID <%s> native UUID <%s>",
                b.qmgrName, b.unsQmgrName, b.brokerUUID, b.brokerUUIDNative);
    DUV1_Printf(u, "    data source <%s> native <%s> migration needed <%s> trusted queue manager <%s>",
                b.dataSourceName, b.dataSourceNameNative, b.migrationNeeded, b.trustedQmgr);
    DUV1_Printf(u, "    job <%s> start <%s> ASID <%s> admin agent PID %d release <%s>", b.jobName, b.startTime,
                b.asid, b.adminAgentPID, b.release);
    DUV1_Printf(u, "    pub/sub access control <%s> LIL path <%s> native <%s> converters <%s> native <%s>",
                b.pubSubAccessControl, b.lilPath, b.lilPathNative, b.converters, b.convertersNative);
    DUV1_Printf(u, "    HTTP listener port %d trace level <%s> trace size %d", b.httpListenerPort,
                b.httpListenerTraceLevel, b.httpListenerTraceSize);
    DUV1_Printf(u, "    statistics major interval %d configuration timeout %d delay timeout %d FAD level %d",
                b.statisticsMajorInterval, b.configurationTimeout, b.configurationDelayTimeout, b.fadLevel);
  }
  for (auto& p : components) {
    const OtherComponentDiscoveredData& c = *p;
    DUV1_Printf(u, "  Component <%s> registry type %d component type %d present %d active %d", c.name,
                c.registryType, c.componentType, c.present, c.active);
    DUV1_Printf(u, "    queue manager <%s> user name server queue manager <%s> release <%s>", c.qmgrName,
                c.unsQmgrName, c.release);
    DUV1_Printf(u, "    job <%s> start <%s> ASID <%s> admin agent PID %d", c.jobName, c.startTime, c.asid,
                c.adminAgentPID);
  }
}
