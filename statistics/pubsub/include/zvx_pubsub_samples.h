// What the publish/subscribe statistics sub-collector keeps of a broker's
// publications: one holder per execution group (PubSubStatExecutionGroup)
// with four lists of samples, newest first, one list per publication kind.
//
// A sample is made from one publication: its counters read through field
// tables, its interval to the previous sample of its list, and the rates of
// its counters over that interval (hundredths per second). Multicast group and
// topic publications give a parent sample (GROUPSample, TOPICSample) owning
// one child per group or topic.
//
// Threads: samples are made, posted and trimmed on the broker collector's
// thread under the collector's publish/subscribe statistics lock held
// exclusively; the queries read them on table threads under the same lock
// held shared, several at once. The two marks the queries set are safe
// between them: the last on-demand query is atomic, and the history requests
// that had a sample are kept under the sample's own mutex (a leaf), so that
// claimHistory hands a sample to each history request once, however many
// walks run side by side.
#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "zvx_pubsub_rows.h"

class ZVX_Broker_Collector;
class ZVX_XML_ReplyMessage;
class ZVX_PubSub_Body;
class CZRJNode;
struct _XML_Table_Type;

// Where a sample reads its publication: the body's tree through the XML
// message (its look-ups, and their messages for an element that is not
// there), or the values the body's parse events gave (complete for the
// sample's list: see ZVX_PubSub_Body::complete).
class PubSubSource {
 public:
  // The elements a sample reads in the tree.
  enum Part { kGroup, kWide, kClient, kNeighbour, kMulticast, kMcGroup, kMcTopic, kParts };
  explicit PubSubSource(ZVX_XML_ReplyMessage* xml) : xml(xml) {}
  explicit PubSubSource(const ZVX_PubSub_Body& body) : body(&body) {}
  // The values read from the parse events; null for the tree.
  const ZVX_PubSub_Body* values() const { return body; }
  // The tree's elements of part.
  unsigned long count(Part part);
  // The tree's index-th element of part read with table into object; false,
  // logged under context, when it is not there.
  bool read(Part part, int index, const _XML_Table_Type* table, void* object, const char* context);
  const char* label();
  // Whether body was read for list and holds every element a sample of list
  // reads at its first index (a body without one is read through its tree).
  static bool complete(const ZVX_PubSub_Body& body, int list);

 private:
  ZVX_XML_ReplyMessage* xml = nullptr;
  const ZVX_PubSub_Body* body = nullptr;
};

// Rate of a counter that went from previous to current over interval
// milliseconds, in hundredths per second, rounded half up; 0 when it did not
// grow or the interval is 0. The product is formed in 128 bits and the result
// saturates at the largest value of a rate column (2147483647).
uint32_t ZVX_PubSubRate(uint64_t current, uint64_t previous, uint32_t interval);
// A counter as its column shows it: the 32 bits as a signed integer.
int32_t ZVX_PubSubColumn(uint32_t value);
// The same for the capped columns: a value with its top bit set shows 2147483647.
int32_t ZVX_PubSubCapped(uint32_t value);

// The text of a publication time stamp kept by a sample: at most 19
// characters, the date in the first ten, the time from the twelfth.
constexpr int kPubSubStampSize = 20;
// The framework time stamp made from one (16 characters and a terminator).
constexpr int kPubSubTimeColumnSize = 17;

// The shared part of a list sample: time stamps, interval and the marks.
class PubSubListSample {
 public:
  virtual ~PubSubListSample() = default;
  PubSubListSample(const PubSubListSample&) = delete;
  PubSubListSample& operator=(const PubSubListSample&) = delete;

  // Fills the sample's own columns of a row of its table.
  virtual void setDataInRow(void* row) const = 0;

  // Marks. claimHistory records that history request (its key) had the
  // sample and returns 1 only the first time for that request; setHistoryDone
  // records it alone. isHistoryDone: some history request had it.
  int claimHistory(uint64_t request);
  void setHistoryDone(uint64_t request) { claimHistory(request); }
  int isHistoryDone() const;
  // 1 while one of these requests has not had it.
  int holdForHistoryQuery(const std::vector<uint64_t>& requests) const;
  // 1 when an on-demand query returned the sample at most holdTime seconds before now.
  int holdForCurrentQuery(int holdTime, uint32_t now) const;
  void setLastQueryTime(uint32_t seconds1901) { lastQueryTime.store(seconds1901); }
  uint32_t getLastQueryTime() const { return lastQueryTime.load(); }

  const char* getTimestamp() const { return timestamp; }
  const char* getLastTimestamp() const { return lasttimestamp; }
  uint32_t getInterval() const { return interval; }

 protected:
  PubSubListSample() = default;
  // Reads the time stamp of part's first element with table (one row) into
  // timestamp; false, logged under context, when the element is not there.
  bool readTimestamp(PubSubSource& source, PubSubSource::Part part, const _XML_Table_Type* table,
                     const char* context);
  // The time column of the time stamp, then lasttimestamp, lastTimeColumn and
  // interval from the previous sample (none: those stay empty and 0).
  void takeInterval(const PubSubListSample* previous);
  // TIMESTAMP of a row (16 characters).
  void setTimestampColumn(char* column) const;

  char lasttimestamp[kPubSubStampSize] = {};
  char timestamp[kPubSubStampSize] = {};
  char lastTimeColumn[kPubSubTimeColumnSize] = {};
  char timeColumn[kPubSubTimeColumnSize] = {};  // of timestamp, made once by takeInterval
  uint32_t interval = 0;  // milliseconds from the previous sample

 private:
  std::atomic<uint32_t> lastQueryTime{0};  // seconds since 1901; 0 never
  mutable std::mutex markMutex;
  std::vector<uint64_t> historyTakenBy;  // with markMutex
};

// Counters of a "Statistics" publication, in the order of their field tables.
struct PubSubCounters {
  uint32_t clientCount, neighbourCount, subscriptionCount;
  uint32_t clientBytesQueued, clientMsgsSent, clientBytesSent;
  uint64_t clientBytesSent64;
  uint32_t clientBytesCutThru;
  uint64_t clientBytesCutThru64;
  uint32_t clientMsgsReceived, clientBytesReceived;
  uint64_t clientBytesReceived64;
  uint32_t clientMsgsDropped, clientBytesDropped;
  uint64_t clientBytesDropped64;
  uint32_t clientDisconnectMsgsDropped, clientDisconnectBytesDropped;
  uint32_t neighbourBytesQueued, neighbourMsgsSent, neighbourBytesSent, neighbourBytesCutThru,
      neighbourMsgsReceived, neighbourBytesReceived, neighbourMsgsDropped, neighbourBytesDropped,
      neighbourDisconnectMsgsDropped, neighbourDisconnectBytesDropped;
};

struct PubSubRates {
  uint32_t clientMsgsSentRate, clientBytesSentRate, clientBytesCutThruRate, clientMsgsReceivedRate,
      clientBytesReceivedRate, clientMsgsDroppedRate, clientBytesDroppedRate, clientDisconnectMsgsDroppedRate,
      clientDisconnectBytesDroppedRate;
  uint32_t neighbourMsgsSentRate, neighbourBytesSentRate, neighbourBytesCutThruRate, neighbourMsgsReceivedRate,
      neighbourBytesReceivedRate, neighbourMsgsDroppedRate, neighbourBytesDroppedRate,
      neighbourDisconnectMsgsDroppedRate, neighbourDisconnectBytesDroppedRate;
};

// Counters and rates of the multicast publications (summary, group, topic).
struct McCounters {
  uint32_t msgsSent, bytesSent;
  uint64_t bytesSent64;
  uint32_t queueDepth, bytesResent;
  uint64_t bytesResent64;
};
struct McRates {
  uint32_t msgsSentRate, bytesSentRate, bytesResentRate;
};
// The three rates of c against p over interval.
McRates ZVX_McRates(const McCounters& c, const McCounters& p, uint32_t interval);

// The fields of a multicast group and of a multicast topic as their field
// tables read them.
struct PubSubGroupFields {
  char name[256];
  char address[64];
  McCounters c;
};
struct PubSubTopicFields {
  char name[512];
  McCounters c;
  char groupAddress[256];
};

// The field tables of the samples: the time stamps (into kPubSubStampSize
// bytes), the three parts of a Statistics publication (into PubSubCounters),
// the counters of a summary (McCounters), of a group and of a topic (the
// records above; the topic's Group.@address from its first Group).
enum PubSubTableId {
  kPubSubWideStamp,
  kPubSubWideCounters,
  kPubSubClientCounters,
  kPubSubNeighbourCounters,
  kPubSubMcStamp,
  kPubSubSummary,
  kPubSubGroup,
  kPubSubTopic,
};
const _XML_Table_Type* ZVX_PubSubTable(PubSubTableId id);

// One "Statistics" publication (ZVXTPSST).
class PubSubSample final : public PubSubListSample {
 public:
  static constexpr int kClassId = 0x7FE1;
  PubSubSample() = default;
  void postSample(PubSubSource& source, ZVX_Broker_Collector* collector, const PubSubSample* previous);
  void setDataInRow(void* row) const override;
  const PubSubCounters& counters() const { return c; }
  const PubSubRates& rates() const { return r; }

 private:
  PubSubCounters c{};
  PubSubRates r{};
};

// One "Multicast/Summary" publication (ZVXTPSMS).
class SummarySample final : public PubSubListSample {
 public:
  static constexpr int kClassId = 0x7FE0;
  SummarySample() = default;
  void postSample(PubSubSource& source, ZVX_Broker_Collector* collector, const SummarySample* previous);
  void setDataInRow(void* row) const override;
  const McCounters& counters() const { return c; }
  const McRates& rates() const { return r; }

 private:
  McCounters c{};
  McRates r{};
};

// One multicast group of a "Multicast/Groups" publication. A group without a
// name gets 256 blanks and is matched by its address.
struct GroupSample {
  static constexpr int kClassId = 0x7FDF;
  char name[257] = {};    // at most 255 characters read; 256 blanks when none; terminated
  char address[64] = {};  // at most 63 characters, terminated
  McCounters c{};
  McRates r{};
  bool unnamed() const;
  void setDataInRow(zvx_zvxtpsmg_data_t* row) const;
};

// One multicast topic of a "Multicast/Topics" publication.
struct TopicSample {
  static constexpr int kClassId = 0x7FDE;
  char groupAddress[256] = {};  // the address of the topic's group, at most 255 characters
  char name[512] = {};          // at most 511 characters
  McCounters c{};
  McRates r{};
  void setDataInRow(zvx_zvxtpsmt_data_t* row) const;
};

// A multicast publication with children: TIMESTAMP and INT_TIME of its rows,
// and the walk over its children.
class PubSubParentSample : public PubSubListSample {
 public:
  // The next child row that passes the filters (null or empty: none), taken
  // from handle->childIndex on; 1 a row, 0 the children are done (childIndex 0).
  virtual int getPubSubStatData(void* row, pubsubstatDataHandle* handle, const char* groupFilter,
                                const char* topicFilter) const = 0;
  virtual size_t childCount() const = 0;
};

// One "Multicast/Groups" publication (ZVXTPSMG), owner of its groups.
class GROUPSample final : public PubSubParentSample {
 public:
  static constexpr int kClassId = 0x7FDD;
  GROUPSample() = default;
  void postSample(PubSubSource& source, ZVX_Broker_Collector* collector, const GROUPSample* previous);
  void setDataInRow(void* row) const override;
  int getPubSubStatData(void* row, pubsubstatDataHandle* handle, const char* groupFilter,
                        const char* topicFilter) const override;
  size_t childCount() const override { return groups.size(); }
  const GroupSample& group(size_t i) const { return *groups[i]; }

 private:
  std::vector<std::unique_ptr<GroupSample>> groups;  // publication order
};

// One "Multicast/Topics" publication (ZVXTPSMT), owner of its topics.
class TOPICSample final : public PubSubParentSample {
 public:
  static constexpr int kClassId = 0x7FDC;
  TOPICSample() = default;
  void postSample(PubSubSource& source, ZVX_Broker_Collector* collector, const TOPICSample* previous);
  void setDataInRow(void* row) const override;
  int getPubSubStatData(void* row, pubsubstatDataHandle* handle, const char* groupFilter,
                        const char* topicFilter) const override;
  size_t childCount() const override { return topics.size(); }
  const TopicSample& topic(size_t i) const { return *topics[i]; }

 private:
  std::vector<std::unique_ptr<TopicSample>> topics;  // publication order
};

// The BROKER or EXEC_GROUP column (256 bytes) of a row of pub/sub table
// tableType, or null for another table number.
enum : int { kPubSubBrokerColumn = 0, kPubSubExecGroupColumn = 1 };
char* ZVX_PubSubKeyColumn(void* row, int tableType, int column);

// A history request counted by a list: the groups it reaches and when its
// hold ends.
struct PubSubHistoryRecorder {
  std::string execGroupFilter;  // empty: every group
  uint32_t lastCollection = 0;  // seconds since 1901: its set-up or the end of its last collection
  int interval = 0;             // seconds it holds after that
};

// What a list's history holds against trimming: nothing while off; else the
// samples a counted request whose hold has not ended has not had, in the
// groups it reaches; with none counted, the samples no request has had.
struct PubSubHistoryHold {
  int on = 0;
  const std::map<uint64_t, PubSubHistoryRecorder>* requests = nullptr;
};

// The list a publication of this event type goes to (the type's first 20
// bytes, blank-padded, not terminated), or -1 for a type that is not kept.
int ZVX_PubSubListOf(const char* eventType);

// The samples of one execution group.
class PubSubStatExecutionGroup {
 public:
  static constexpr int kClassId = 0x7FE2;
  // label: the execution group's label (null: none); at most 256 bytes kept.
  explicit PubSubStatExecutionGroup(const char* label = nullptr);
  PubSubStatExecutionGroup(const PubSubStatExecutionGroup&) = delete;
  PubSubStatExecutionGroup& operator=(const PubSubStatExecutionGroup&) = delete;

  const char* getName() const { return name; }
  // Holder order: byte order of the names, the empty name first.
  int compareTo(const PubSubStatExecutionGroup* other) const;

  // Turns the publication into the newest sample of the list its event type
  // names; 0 when nothing was posted (a type not kept, or no memory: ZVXA104E).
  int postSample(ZVX_XML_ReplyMessage* xml, ZVX_Broker_Collector* collector, const char* eventType);
  int postSample(PubSubSource& source, ZVX_Broker_Collector* collector, const char* eventType);
  // Trims each list to retain samples: of the samples past the newest retain,
  // those not held are deleted, oldest first (by an on-demand query within
  // holdTime seconds, or by the history of their list).
  void cleanUpSamples(int retain, int holdTime, const PubSubHistoryHold holds[kPubSubTables], uint32_t now);
  // Full cycles since the holder's last publication (counted by the owner).
  int idleCycles = 0;
  bool empty() const;

  // The next row of this holder for the table (query, zvx_pubsub_query.cpp);
  // 1 a row, 0 the holder is done.
  int getPubSubStatData(void* row, int tableType, pubsubstatDataHandle* handle, int queryKind, int stampQueryTime,
                        const char* groupFilter, const char* topicFilter);
  // EXEC_GROUP of a row of any of the four tables.
  void setDataInRow(void* row, int tableType) const;

  size_t size(int list) const { return list >= 0 && list < kPubSubTables ? lists[list].size() : 0; }
  PubSubListSample* sample(int list, size_t i) const { return lists[list][i].get(); }

 private:
  char name[257] = {};
  // pubSubSamples, summarySamples, groupsSamples, topicsSamples; newest first.
  std::deque<std::unique_ptr<PubSubListSample>> lists[kPubSubTables];
};
