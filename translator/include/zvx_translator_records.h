// The translator's in-memory parameters of one agent instance: the agent-wide
// record, the broker and queue-manager records, the field tables that name
// every field once, and the tag-attribute scanner of the parameter file.
//
// Every value is text exactly as read; an empty text means "not given".
#pragma once
#include <array>
#include <cstddef>
#include <vector>

#include <zvxfw/zow_string.h>

// Agent-wide values (attributes of the parameter file's root element).
struct ZvxAgent {
  ZOW::String version, agentId, defaultRetainBrokerEvents, defaultRetainFlowEvents, retainProductEvents,
      discoveryInterval, defaultStatisticInterval, defaultFlowEventInterval, defaultHistoricalAccountingType,
      defaultRetainRecentSnapshotSamples, defaultRetainRecentArchiveSamples, defaultRetainRecentPubSubSamples,
      holdTimeForQuery, defaultReplyQueueName, defaultReplyQueueModel, defaultTakeActionAuthUsers,
      commandTimeoutInterval, maximumCommandRetryCount, maximumAgentCollectionThreads, defaultCollectNodeData,
      maximumMessageLength, defaultPersistentBrokerData, defaultRefreshInterval;
};

// One monitored broker (a MonitorBroker element or stream section).
struct MonitorBroker {
  ZOW::String name, alias, componentDirectory, statisticInterval, flowEventInterval, retainBrokerEvents,
      retainFlowEvents, takeActionAuthUsers, historicalAccountingType, retainRecentSnapshotSamples,
      retainRecentArchiveSamples, retainRecentPubSubSamples, collectNodeData, persistentBrokerData, refreshInterval;
};

// One queue manager with its own reply queues.
struct ConnectQueueManager {
  ZOW::String name, replyQueueName, replyQueueModel;
};

// A field of a record by its attribute (and entry key) name.
template <class Record>
struct RecordField {
  const char* name;
  ZOW::String Record::*member;
};

// In field order; the first fields are version and agentId (agent) or name.
extern const std::array<RecordField<ZvxAgent>, 23> kZvxAgentFields;
extern const std::array<RecordField<MonitorBroker>, 15> kMonitorBrokerFields;
extern const std::array<RecordField<ConnectQueueManager>, 3> kConnectQueueManagerFields;

// Set every text field to the empty text.
void initZvxAgent(ZvxAgent* record);
void initMonitorBroker(MonitorBroker* record);
void initConnectQueueManager(ConnectQueueManager* record);

// Room of the name and value of an attribute: 63 bytes and a terminator.
constexpr size_t kAttributeArea = 64;

struct Attribute {
  char name[kAttributeArea] = {};
  char value[kAttributeArea] = {};  // decoded (character and entity references)
};

// Scans the text of a tag after its element name into name="value" pairs, in
// text order. Null on success; otherwise the reason (a name or decoded value
// of 64 bytes or more, text other than blanks and one "=" between a name and
// its opening double quote, a missing closing quote, an undecodable reference)
// and out holds the pairs before the fault.
const char* getAttrs(const char* text, std::vector<Attribute>& out);

// out (kAttributeArea bytes) gets in with its first letter upper case and every
// later letter lower case. False, out left empty, for 64 bytes or more.
bool covertToStdConfig(const char* in, char* out);
