// Self-discovery of the broker installation on the host: host, platform and
// user; the broker product's level; every broker, configuration manager and
// user name server of the broker registries with their values and processes;
// the development toolkits of the installer's records.
//
// Readers get copies of the records taken under the data lock; nothing hands
// out a pointer into the lists that the next pass rewrites. The data lock may
// be held around several calls (a DataHold); it is re-entrant for the thread
// holding it. Lock order: after the agent's subnode lock and a
// collector's data lock.
#pragma once
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "zvx_hold.h"
#include "zvx_hostprobe.h"
#include "zvx_mutex.h"

// Registry types: the registry pass that found an entry.
enum {
  ZVX_REGISTRY_DUNV = 0,      // /var/dunv/registry
  ZVX_REGISTRY_VELKOR = 1,    // /var/velkor/registry
  ZVX_REGISTRY_TRBX_OLD = 2,  // /var/trbx/registry, values in the entry's directory
  ZVX_REGISTRY_TRBX_NEW = 3,  // /var/trbx/registry, values in "CurrentVersion"
};

// Component types.
enum {
  ZVX_COMPONENT_BROKER = 1,
  ZVX_COMPONENT_BROKER_V2 = 2,
  ZVX_COMPONENT_TOLVANCE = 3,   // configuration manager
  ZVX_COMPONENT_PERSIMMER = 4,  // user name server
  ZVX_COMPONENT_TOOLKIT = 5,
};

inline constexpr const char ZVX_TOLVANCE[] = "Tolvance";
inline constexpr const char ZVX_PERSIMMER[] = "Persimmer";
inline constexpr const char ZVX_NO_START_TIME[] = "0000000000000000";

struct BrokerDiscoveredData {
  BrokerDiscoveredData();

  std::string brokerName;        // UTF-8
  std::string brokerNameNative;  // as found in the registry
  char qmgrName[49];
  char dataSourceName[65];        // UTF-8
  char dataSourceNameNative[33];
  char migrationNeeded[4];
  char trustedQmgr[4];
  char unsQmgrName[49];
  char brokerUUID[37];            // UTF-8; empty while unknown
  char brokerUUIDNative[37];
  char jobName[21];
  char startTime[17];
  char asid[5];
  char pubSubAccessControl[5];
  char lilPath[257];              // UTF-8
  char lilPathNative[257];
  char converters[257];           // UTF-8
  char convertersNative[257];
  char httpListenerTraceLevel[9];
  char release[21];
  int adminAgentPID;
  int registryType;
  int componentType;
  int statisticsMajorInterval;
  int configurationTimeout;
  int configurationDelayTimeout;
  int httpListenerPort;
  int httpListenerTraceSize;
  int fadLevel;
  int active;
  int present;
};

struct OtherComponentDiscoveredData {
  OtherComponentDiscoveredData();

  char name[257];
  char qmgrName[49];
  char unsQmgrName[49];
  char jobName[21];
  char startTime[17];
  char asid[5];
  char release[21];
  int adminAgentPID;
  int registryType;
  int componentType;
  int active;
  int present;
};

class ZVX_SelfDiscovery {
  // Taken through a DataHold only.
  void getDataLock();
  void releaseDataLock();

 public:
  static constexpr int kDumpPeriod = 86400;  // seconds between content dumps
  static constexpr int kToolkitVersions = 3;

  // Real host probes.
  ZVX_SelfDiscovery();
  // Probes given by the caller (not owned; they outlive the object).
  ZVX_SelfDiscovery(ZVX_ProgramRunner* programs, ZVX_UserGroups* users);
  ~ZVX_SelfDiscovery();
  ZVX_SelfDiscovery(const ZVX_SelfDiscovery&) = delete;
  ZVX_SelfDiscovery& operator=(const ZVX_SelfDiscovery&) = delete;

  // Seconds between discovery passes (the parameter discoveryInterval); paces
  // the content dump.
  void setDiscoveryInterval(int seconds);

  // 1, or 0 when the user is not in both "jxbrkrs" and "jxm".
  int discoverSystem();
  // One pass over the registries; 1, or 0 when an entry could not be created.
  int discoverBrokers();

  // The broker entry with exactly this UTF-8 name and component type,
  // refreshed from the registry first; none when there is no such entry.
  std::optional<BrokerDiscoveredData> getBroker(const char* utf8Name, int componentType);
  std::optional<BrokerDiscoveredData> getBrokerWithoutUpdate(const char* utf8Name, int componentType);
  // Every broker entry in case-insensitive name order (present or not).
  std::vector<BrokerDiscoveredData> getDiscoveredBrokers();
  // Refreshes every present component entry, then gives all of them in
  // case-insensitive name order.
  std::vector<OtherComponentDiscoveredData> getUpdatedDiscoveredComponents();

  std::string getSystemName();
  std::string getPlatform();
  std::string getPlatformVersion();
  std::string getUser();
  std::string getTRBXVersion();  // product level
  std::string getPX6Version();   // version text
  std::string getPXToolkitVersion(int i);
  int isTolvanceInstalled();
  int isOvrelookInstalled();
  int isPersimmerInstalled();
  int isPXv6OvrelookInstalled();
  int isPXv61OvrelookInstalled();

  // Holds the data lock until it ends or is released (movable).
  using DataHold = ZVX_Hold<ZVX_SelfDiscovery, &ZVX_SelfDiscovery::getDataLock, &ZVX_SelfDiscovery::releaseDataLock>;

  // Process check. getJobInfo: 1 when process pid runs under processName;
  // with pid 0 or a null argument 0 and nothing written. Otherwise writes the
  // start time (17 bytes), the job name (21) and "n/a" as address-space id (5).
  static int getJobInfo(int pid, const char* processName, const char* componentName, char* jobNameOut,
                        char* startTimeOut, char* asidOut);
  // 1 or 0; always writes the start time (17 bytes) when startTimeOut is set.
  static int isProcessActive(int pid, const char* processName, const char* componentName, char* startTimeOut);

  // Toolkit discovery from the installer's records; the installed toolkit flag.
  int findHPXToolkit61();
  int findHPXToolkitFromRollwarden(const char* installerDirectory);

  // Component commands (zvx_sd_commands.cpp): the broker product's start, stop
  // and change programs for a broker (name in double quotes), "Tolvance" or
  // "Persimmer". Results 0, 9605 failed, 9606 nothing run, 9612 ambiguous name.
  enum _RequestType { START = 0, STOP = 1, CHANGE_TRACE = 2, CHANGE_FLOWSTATS = 3, CHANGE_BROKER = 4,
                      CHANGE_PROPERTIES = 5 };
  int TRBXCommand(_RequestType kind, int componentType, const char* component, int immediate, const char* option);
  // Runs program with args (argv[1..]), in the broker product's environment for
  // levels 1 to 3; 0 when it ran and exited with status 0, else 9605.
  int spawnUtil(const char* program, const std::vector<std::string>& args, int level);

  // Writes everything to the trace.
  void dumpObject();

 private:
  // A copy of one field taken under the data lock.
  template <class R, class T>
  R held(const T& field) {
    DataHold hold(*this);
    return R(field);
  }

  int trbxRegistryDiscovery();
  void findProductLevel();
  void walkOldLayout(int index, const std::string& registryDir, const std::vector<std::string>& names);
  void walkNewLayout(const std::string& registryDir, const std::vector<std::string>& names);
  void takeBroker(const std::string& nativeName, const std::string& valueDir, int index, int layoutCase);
  void takeComponent(const std::string& name, int index, bool persimmer);
  // The record of that name, found or added (null without memory); owned by
  // brokers (components), which keep every record while the object lives.
  BrokerDiscoveredData* addDiscoveredBroker(const std::string& nativeName, const char* qmgrName,
                                            int registryType);
  OtherComponentDiscoveredData* addDiscoveredComponent(const char* name, int registryType);
  int updateBrokerData(BrokerDiscoveredData* broker);
  int updateTolvanceData(OtherComponentDiscoveredData* component);
  int updatePersimmerData(OtherComponentDiscoveredData* component);
  int readComponentLevelAndPid(const std::string& dir, OtherComponentDiscoveredData* component);
  int brokerComponentType(int registryType) const;
  void setVersionFromFadLevel(int level);
  std::optional<BrokerDiscoveredData> findBroker(const char* utf8Name, int componentType, bool refresh);

  std::vector<std::unique_ptr<BrokerDiscoveredData>> brokers;
  std::vector<std::unique_ptr<OtherComponentDiscoveredData>> components;
  char systemName[37] = {};
  char platform[13] = {};
  char platformVersion[9] = {};
  char user[37] = {};
  int tolvanceFlag = 0;
  int ovrelookFlag = 0;
  int persimmerFlag = 0;
  int corePackageFlag = 0;
  int toolkitDirFlag = 0;
  int installedToolkitFlag = 0;
  char productLevel[21] = {};
  char versionText[21] = {};
  char toolkitVersions[kToolkitVersions][21] = {};
  // Its place in the agent's one lock order: docs/threads.md.
  ZVX_Mutex dataLock;
  std::atomic<std::thread::id> lockOwner{};
  int lockDepth = 0;
  bool entryFailed = false;                  // an entry of the running pass could not be created
  const char* allocationFailed = nullptr;    // where, reported once the lock is released
  int64_t dumpCountdown = kDumpPeriod;  // 64 bits: any interval can be added
  int discoveryInterval = 300;

  std::unique_ptr<ZVX_ProgramRunner> ownPrograms;
  std::unique_ptr<ZVX_UserGroups> ownUsers;
  // Observe ownPrograms and ownUsers, or the caller's probes.
  ZVX_ProgramRunner* programs;
  ZVX_UserGroups* users;
};

// Package queries that give the broker product's level, matched as the
// product's query pipelines match them.
struct ZVX_PackageQuery {
  const char* program;      // absolute path (resolved through the host root)
  const char* args[4];      // argv, null-terminated
  const char* grepPattern;  // lines kept (letter case ignored); null: no filter, exit status decides
  const char* awkPattern;   // lines whose field is printed ("." any character)
  char fieldSeparator;      // 0: runs of blanks
  int field;                // 1-based
  int fillsVersionText;     // else the product level
};

struct ZVX_ProductLevelResult {
  std::string productLevel;
  std::string versionText;
  int corePackageFlag = 0;
  int noPackage = 0;  // neither found: ZVXA126E
};

// The query tables of each platform.
const std::vector<ZVX_PackageQuery>& ZVX_LinuxPackageQueries();
const std::vector<ZVX_PackageQuery>& ZVX_SolarisPackageQueries();
// Runs the queries in order while the product level is empty.
ZVX_ProductLevelResult ZVX_FindProductLevel(ZVX_ProgramRunner& runner, const std::vector<ZVX_PackageQuery>& queries,
                                            bool solaris);
// What one query yields from a program's output: -1 when the query fails,
// else 1 with the first word of the extraction (possibly empty) in word.
int ZVX_MatchPackageQuery(const ZVX_PackageQuery& query, const std::string& output, int exitStatus,
                          std::string& word);
