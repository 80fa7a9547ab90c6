// The agent's settings: built-in defaults, filled once at start-up from the XML
// parameter file, read-only afterwards (no lock needed).
#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "zvx_mask.h"

class ZVX_XML_ReplyMessage;
class ZVX_JX_Message;
class CZRJNode;

// An owned list of masks (an authorised-user list).
class ZVX_MaskList {
 public:
  ZVX_MaskList() = default;
  ~ZVX_MaskList();
  ZVX_MaskList(const ZVX_MaskList&) = delete;
  ZVX_MaskList& operator=(const ZVX_MaskList&) = delete;

  // Takes the mask over; false (the mask dropped) when the cell cannot be allocated.
  bool append(std::unique_ptr<ZVX_Mask> mask);
  // 1 when at least one mask matches the name.
  int matches(const char* name) const;
  size_t entries() const { return count; }
  // Observer, owned by the list.
  const ZVX_Mask* at(size_t i) const;

 private:
  struct Item {
    std::unique_ptr<ZVX_Mask> mask;
    std::unique_ptr<Item> next;
  };
  std::unique_ptr<Item> head;
  Item* tail = nullptr;  // observes the last cell of head's chain
  size_t count = 0;
};

// One MonitorBroker element's values. The texts and the mask list only
// observe: a stored record's point into what its ZVX_Parms keeps for it, a
// merged copy's (determineBrokerParms) into the records and defaults of the
// ZVX_Parms that made it, so a copy is valid while that ZVX_Parms lives.
struct BrokerParmData {
  const char* name = nullptr;  // UTF-8
  char nativeName[256] = {};   // local code page (stored records only)
  const char* alias = nullptr;
  int statisticInterval = 0;  // 0 everywhere: the agent default
  int flowEventInterval = 0;
  int retainBrokerEvents = 0;
  int retainFlowEvents = 0;
  int historicalAccountingType = 0;  // 1 All, 2 Snapshot, 3 Archive, 4 None
  int retainRecentSnapshotSamples = 0;
  int retainRecentArchiveSamples = 0;
  int retainRecentPubSubSamples = 0;
  int refreshInterval = 0;
  const ZVX_MaskList* takeActionAuthUsers = nullptr;
  const char* componentDirectory = nullptr;  // traced only
  int collectNodeData = 0;
  int persistentBrokerData = 0;
};

// One ConnectQueueManager element; an empty queue name means the agent default.
struct QmgrParmData {
  char name[49] = {};
  char replyQueueName[49] = {};
  char replyQueueModel[49] = {};
};

class ZVX_Parms {
 public:
  ZVX_Parms();
  ~ZVX_Parms();
  ZVX_Parms(const ZVX_Parms&) = delete;
  ZVX_Parms& operator=(const ZVX_Parms&) = delete;

  // A parameter file longer than this many bytes is refused (parse gives 0).
  static constexpr long kMaxFileSize = 4L * 1024 * 1024;

  // 1: start-up may go on (file accepted, or defaults); 0: the file was opened
  // but cannot be used. Only argv[1] is read.
  int parse(int argc, char** argv);
  // 1 when every value was acceptable or recoverable.
  int setAllParms(ZVX_XML_ReplyMessage* document);
  void dumpObject();

  // Merged copies, the caller's (null for a missing or empty name, or no memory).
  std::unique_ptr<BrokerParmData> determineBrokerParms(const char* brokerName);
  std::unique_ptr<QmgrParmData> determineQmgrParms(const char* qmgrName);
  int isMonitoredBroker(const char* brokerName);
  int isAuthorized(const char* userId, const char* brokerName);
  int isPersistentBrokerData();
  // A new mask list from a comma-separated text; null for no text or no memory.
  std::unique_ptr<ZVX_MaskList> setupTakeActionAuthUsers(const char* text);
  // 1 All, 2 Snapshot, 3 Archive, 4 None (ASCII case ignored), else 0.
  static int getHistoricalAccountingType(const char* text);

  const char* getAgentID() const { return agentId; }
  int getMaximumMessageLength() const { return maximumMessageLength; }
  int getMaxCommandRetryCount() const { return maximumCommandRetryCount; }
  int getCommandTimeoutInterval() const { return commandTimeoutInterval; }
  int getRetainProductEvents() const { return retainProductEvents; }
  int getDiscoveryInterval() const { return discoveryInterval; }
  int getHoldTimeForQuery() const { return holdTimeForQuery; }
  int getMaxAgentCollectionThreads() const { return maximumAgentCollectionThreads; }
  int getVersion() const { return version; }

 private:
  int readRootAttribute(ZVX_XML_ReplyMessage* doc, const char* listed);
  int readMonitorBroker(ZVX_XML_ReplyMessage* doc, CZRJNode* element);
  int readConnectQueueManager(ZVX_XML_ReplyMessage* doc, CZRJNode* element);
  // A stored MonitorBroker record: its values' texts and mask list point
  // into the members after them.
  struct BrokerRecord {
    BrokerParmData values;
    std::unique_ptr<char[]> name;
    std::unique_ptr<char[]> alias;
    std::unique_ptr<char[]> componentDirectory;
    std::unique_ptr<ZVX_MaskList> takeActionAuthUsers;
  };
  // The stored record of brokerName, or null.
  const BrokerParmData* brokerRecord(const char* brokerName) const;

  char agentId[5];
  int defaultRetainBrokerEvents;
  int maximumMessageLength;
  int defaultRefreshInterval;
  int defaultRetainFlowEvents;
  int retainProductEvents;
  int defaultStatisticInterval;
  int defaultFlowEventInterval;
  int version;
  int discoveryInterval;
  int defaultHistoricalAccountingType;
  int defaultRetainRecentSnapshotSamples;
  int defaultRetainRecentArchiveSamples;
  int defaultRetainRecentPubSubSamples;
  int holdTimeForQuery;
  int commandTimeoutInterval;
  int maximumCommandRetryCount;
  int maximumAgentCollectionThreads;
  char defaultReplyQueueName[49];
  char defaultReplyQueueModel[49];
  std::unique_ptr<ZVX_MaskList> defaultTakeActionAuthUsers;
  int defaultCollectNodeData;
  int defaultPersistentBrokerData;
  // In document order; the trace shows them newest first.
  std::vector<std::unique_ptr<BrokerRecord>> brokerRecords;
  std::vector<std::unique_ptr<QmgrParmData>> qmgrRecords;
  // Names of the records, so that a repeated name is found without a walk.
  std::unordered_set<std::string> brokerNames;
  std::unordered_set<std::string> qmgrNames;
};
