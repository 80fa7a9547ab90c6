// Publication parsing, intervals and rates of the publish/subscribe
// statistics samples, their rows, and the holder's posting and trimming.
#include "zvx_pubsub_samples.h"

#include "zvx_pubsub_body.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <unordered_map>

#include "zvx_broker_collector.h"
#include "zvx_exception.h"
#include "zvx_logger.h"
#include "zvx_msgids.h"
#include "zvx_new.h"
#include "zvx_util.h"
#include "zvx_xml_reply.h"

namespace {

// These paths name the same chain of elements that the body reader follows below the root, so both
// ways of reading a publication reach the same data.
constexpr char kWide[] = "ExecutionGroup.DynamicSubscriptionEngine.ReportResponse.ExecutionGroupWideStatistics";
constexpr char kClient[] = "ExecutionGroup.DynamicSubscriptionEngine.ReportResponse.ClientStatistics";
constexpr char kNeighbour[] = "ExecutionGroup.DynamicSubscriptionEngine.ReportResponse.NeighbourStatistics";
constexpr char kMulticast[] = "ExecutionGroup.DynamicSubscriptionEngine.ReportResponse.MulticastStatistics";
constexpr char kMcGroup[] = "ExecutionGroup.DynamicSubscriptionEngine.ReportResponse.MulticastStatistics.Group";
constexpr char kMcTopic[] = "ExecutionGroup.DynamicSubscriptionEngine.ReportResponse.MulticastStatistics.Topic";
// The largest value a signed 32-bit column can show; capped columns and all rates stop here.
constexpr int32_t kColumnMax = 0x7FFFFFFF;

// The message number of an allocation failure: the thread's pending failure
// is taken off first.
void allocationFailed(ZVX_Broker_Collector* collector, const char* key, const char* where) {
  if (pExcHndlr && pExcHndlr->getExcType() == 11) pExcHndlr->handleAndRemove(where);
  ZVX_Log(key, 1, 1, ZVXA104E, "si", collector ? collector->getBrokerNameNative() : "", 9523);
}

// Element index of path, or null with the XML message's error logged under context.
CZRJNode* findElement(ZVX_XML_ReplyMessage* xml, const char* path, int index, const char* context) {
  // Whether the element exists is judged by this pointer alone, so it has to start as null.
  CZRJNode* element = nullptr;
  xml->getArrayHandle(nullptr, path, index, &element);
  if (!element) xml->logError(context, 0);
  return element;
}

// Reads element index of path with table into object; a missing element is
// logged with context and leaves the object as it was.
bool readElement(ZVX_XML_ReplyMessage* xml, const char* path, int index, const _XML_Table_Type* table, void* object,
                 const char* context) {
  CZRJNode* element = findElement(xml, path, index, context);
  if (!element) return false;
  xml->getTableValues(&element, table, object);
  return true;
}

// The tree's path of each part.
const char* const kPartPaths[PubSubSource::kParts] = {
    "ExecutionGroup", kWide, kClient, kNeighbour, kMulticast, kMcGroup, kMcTopic,
};

// The offsets are into PubSubCounters, so the three tables below may only be used with such an
// object. Each fills members of its own, which lets three elements be read one after the other
// into one record.
#define PS_FIELD(path, type, length, member) {path, type, length, static_cast<int>(offsetof(PubSubCounters, member))}
const _XML_Table_Type ST_XML_Table_1[] = {
    PS_FIELD("@clientCount", XML_TYPE_ULONG, 4, clientCount),
    PS_FIELD("@neighbourCount", XML_TYPE_ULONG, 4, neighbourCount),
    PS_FIELD("@subscriptionCount", XML_TYPE_ULONG, 4, subscriptionCount),
    {nullptr, XML_TYPE_END, 0, 0},
};
// Four byte counts are read twice from the same attribute: the 32-bit member feeds the row, the
// 64-bit one the rate, so the rate doesn't depend on what fits in 32 bits.
const _XML_Table_Type ST_XML_Table_2[] = {
    PS_FIELD("@bytesQueued", XML_TYPE_ULONG, 4, clientBytesQueued),
    PS_FIELD("@msgsSent", XML_TYPE_ULONG, 4, clientMsgsSent),
    PS_FIELD("@bytesSent", XML_TYPE_ULONG, 4, clientBytesSent),
    PS_FIELD("@bytesSent", XML_TYPE_UINT64, 8, clientBytesSent64),
    PS_FIELD("@bytesCutThru", XML_TYPE_ULONG, 4, clientBytesCutThru),
    PS_FIELD("@bytesCutThru", XML_TYPE_UINT64, 8, clientBytesCutThru64),
    PS_FIELD("@msgsReceived", XML_TYPE_ULONG, 4, clientMsgsReceived),
    PS_FIELD("@bytesReceived", XML_TYPE_ULONG, 4, clientBytesReceived),
    PS_FIELD("@bytesReceived", XML_TYPE_UINT64, 8, clientBytesReceived64),
    PS_FIELD("@msgsDropped", XML_TYPE_ULONG, 4, clientMsgsDropped),
    PS_FIELD("@bytesDropped", XML_TYPE_ULONG, 4, clientBytesDropped),
    PS_FIELD("@bytesDropped", XML_TYPE_UINT64, 8, clientBytesDropped64),
    PS_FIELD("@disconnectMsgsDropped", XML_TYPE_ULONG, 4, clientDisconnectMsgsDropped),
    PS_FIELD("@disconnectBytesDropped", XML_TYPE_ULONG, 4, clientDisconnectBytesDropped),
    {nullptr, XML_TYPE_END, 0, 0},
};
// The neighbour byte counts have 32-bit members only, and their rates are made from these.
const _XML_Table_Type ST_XML_Table_3[] = {
    PS_FIELD("@bytesQueued", XML_TYPE_ULONG, 4, neighbourBytesQueued),
    PS_FIELD("@msgsSent", XML_TYPE_ULONG, 4, neighbourMsgsSent),
    PS_FIELD("@bytesSent", XML_TYPE_ULONG, 4, neighbourBytesSent),
    PS_FIELD("@bytesCutThru", XML_TYPE_ULONG, 4, neighbourBytesCutThru),
    PS_FIELD("@msgsReceived", XML_TYPE_ULONG, 4, neighbourMsgsReceived),
    PS_FIELD("@bytesReceived", XML_TYPE_ULONG, 4, neighbourBytesReceived),
    PS_FIELD("@msgsDropped", XML_TYPE_ULONG, 4, neighbourMsgsDropped),
    PS_FIELD("@bytesDropped", XML_TYPE_ULONG, 4, neighbourBytesDropped),
    PS_FIELD("@disconnectMsgsDropped", XML_TYPE_ULONG, 4, neighbourDisconnectMsgsDropped),
    PS_FIELD("@disconnectBytesDropped", XML_TYPE_ULONG, 4, neighbourDisconnectBytesDropped),
    {nullptr, XML_TYPE_END, 0, 0},
};
#undef PS_FIELD

// The six multicast counters of an object whose McCounters sit at base.
#define MC_COUNTERS(base)                                                                                     \
  {"@msgsSent", XML_TYPE_ULONG, 4, static_cast<int>(base + offsetof(McCounters, msgsSent))},                  \
      {"@bytesSent", XML_TYPE_ULONG, 4, static_cast<int>(base + offsetof(McCounters, bytesSent))},            \
      {"@bytesSent", XML_TYPE_UINT64, 8, static_cast<int>(base + offsetof(McCounters, bytesSent64))},         \
      {"@queueDepth", XML_TYPE_ULONG, 4, static_cast<int>(base + offsetof(McCounters, queueDepth))},          \
      {"@bytesResent", XML_TYPE_ULONG, 4, static_cast<int>(base + offsetof(McCounters, bytesResent))},        \
      {"@bytesResent", XML_TYPE_UINT64, 8, static_cast<int>(base + offsetof(McCounters, bytesResent64))}

using GroupFields = PubSubGroupFields;
using TopicFields = PubSubTopicFields;

// Base 0, because the summary's counters are read straight into a McCounters with no record around
// them.
const _XML_Table_Type kSummaryTable[] = {MC_COUNTERS(0), {nullptr, XML_TYPE_END, 0, 0}};
const _XML_Table_Type kGroupTable[] = {
    {"@name", XML_TYPE_STRING, 256, static_cast<int>(offsetof(GroupFields, name))},
    {"@address", XML_TYPE_STRING, 64, static_cast<int>(offsetof(GroupFields, address))},
    MC_COUNTERS(offsetof(GroupFields, c)),
    {nullptr, XML_TYPE_END, 0, 0},
};
// The last path leads to a child element of the Topic, not to one of its own attributes. For the
// parse events the same table is indexed a second time with the prefix "Group.", to be filled when
// that child starts.
const _XML_Table_Type kTopicTable[] = {
    {"@name", XML_TYPE_STRING, 512, static_cast<int>(offsetof(TopicFields, name))},
    MC_COUNTERS(offsetof(TopicFields, c)),
    {"Group.@address", XML_TYPE_STRING, 256, static_cast<int>(offsetof(TopicFields, groupAddress))},
    {nullptr, XML_TYPE_END, 0, 0},
};
#undef MC_COUNTERS

// A time stamp is read into this record first, so that the sample's own is touched only after a
// read that worked.
struct Stamp {
  char timestamp[kPubSubStampSize];
};
// The two time stamp attributes differ in case, timeStamp here and timestamp in
// MulticastStatistics. XML names are case-sensitive, so each element needs a table of its own.
const _XML_Table_Type kWideStamp[] = {{"@timeStamp", XML_TYPE_STRING, kPubSubStampSize, 0},
                                      {nullptr, XML_TYPE_END, 0, 0}};
const _XML_Table_Type kMcStamp[] = {{"@timestamp", XML_TYPE_STRING, kPubSubStampSize, 0},
                                    {nullptr, XML_TYPE_END, 0, 0}};

// The key that finds a group's counterpart in the previous publication: the
// name, or for a group without one its address (never confused with a name).
std::string groupKey(const GroupSample& g) {
  // The leading NUL can't begin the key of a named group, as the other branch stops at the first
  // NUL. An unnamed group with address abc gets a NUL followed by abc, a group named abc gets just
  // abc.
  if (g.unnamed()) {
    std::string key(1, '\0');
    return key.append(g.address, strnlen(g.address, sizeof g.address));
  }
  return std::string(g.name, strnlen(g.name, 256));
}

// Has to agree with groupKey: two groups are the same here exactly when their keys are equal.
// Otherwise the counterpart found would change with the length of the previous list.
bool sameGroup(const GroupSample& a, const GroupSample& b) {
  const bool unnamed = a.unnamed();
  if (unnamed != b.unnamed()) return false;
  return unnamed ? std::strncmp(a.address, b.address, sizeof a.address) == 0 : std::strncmp(a.name, b.name, 256) == 0;
}

std::string topicKey(const TopicSample& t) { return std::string(t.name, strnlen(t.name, sizeof t.name)); }

bool sameTopic(const TopicSample& a, const TopicSample& b) { return std::strncmp(a.name, b.name, sizeof a.name) == 0; }

// The first of the previous publication's children with c's key (same tells
// two keys equal, key makes it): looked for along a short list, through a
// map of the keys made once for a long one.
constexpr size_t kFewChildren = 16;
// byKey belongs to one previous list: the caller passes the same map for all children of a
// publication and starts a new one for the next. The result points into previous and is good only
// as long as that list is.
template <class Child, class Same, class Key>
const Child* counterpart(const std::vector<std::unique_ptr<Child>>* previous,
                         std::unordered_map<std::string, const Child*>& byKey, const Child& c, Same same, Key key) {
  if (!previous) return nullptr;
  if (previous->size() <= kFewChildren) {
    for (const auto& o : *previous)
      if (same(*o, c)) return o.get();
    return nullptr;
  }
  // emplace leaves an existing key alone, so the first of a repeated key wins, as it does in the
  // short search. previous has at least 17 entries here, so the map isn't empty afterwards and is
  // filled only once.
  if (byKey.empty())
    for (const auto& o : *previous) byKey.emplace(key(*o), o.get());
  auto it = byKey.find(key(c));
  return it == byKey.end() ? nullptr : it->second;
}

// Reads the children of part into into, each through table into its Fields
// record (from the parse events: the record of values(body, i), of count(body)
// children) and taken over by take, with its rates against its counterpart in
// previous. A child that cannot be made (logged under where) or an element
// that is missing ends the list.
template <class Fields, class Child, class Take, class Same, class Key>
void readMcChildren(PubSubSource& source, ZVX_Broker_Collector* collector, PubSubSource::Part part,
                    const _XML_Table_Type* table, const char* context, const char* where,
                    const std::vector<std::unique_ptr<Child>>* previous, uint32_t interval,
                    std::vector<std::unique_ptr<Child>>& into, size_t (ZVX_PubSub_Body::*count)() const,
                    const Fields& (ZVX_PubSub_Body::*values)(size_t) const, Take take, Same same, Key key) {
  // The previous publication's children by key (the first of a repeated key).
  std::unordered_map<std::string, const Child*> before;
  // With a body the records are already there; without one each child is fetched from the tree by
  // its index.
  const ZVX_PubSub_Body* body = source.values();
  const unsigned long n = body ? (body->*count)() : source.count(part);
  Fields read;
  for (unsigned long i = 0; i < n; ++i) {
    std::unique_ptr<Child> child = ZVX_NewOwned<Child>();
    if (!child) {
      allocationFailed(collector, "zvxapsst.010", where);
      break;
    }
    const Fields* f = body ? &(body->*values)(i) : &read;
    if (!body) {
      // Zeroed for each child, so that nothing of the child before can stay in a field this read
      // doesn't set.
      read = Fields{};
      if (!source.read(part, static_cast<int>(i), table, &read, context)) break;
    }
    take(*child, *f);
    child->c = f->c;
    // A child that wasn't in the previous publication has nothing to be compared with and keeps
    // the rates it was made with.
    if (const Child* o = counterpart(previous, before, *child, same, key))
      child->r = ZVX_McRates(child->c, o->c, interval);
    // The order of the publication is kept, and nextChild walks it by index.
    into.push_back(std::move(child));
  }
}

// The next of children from h->childIndex on that passes, into row: 1; 0
// with childIndex back at 0 when none is left.
template <class Child, class Row, class Passes>
int nextChild(const std::vector<std::unique_ptr<Child>>& children, pubsubstatDataHandle* h, Row* row,
              Passes passes) {
  // childIndex moves on before the child is tested, so the next call resumes after the row just
  // given. With children A, B and C and a filter only B passes, the first call skips A, fills B
  // and leaves 2; the second skips C, sets 0 and returns 0.
  while (h->childIndex >= 0 && static_cast<size_t>(h->childIndex) < children.size()) {
    const Child& c = *children[static_cast<size_t>(h->childIndex++)];
    if (!passes(c)) continue;
    c.setDataInRow(row);
    return 1;
  }
  h->childIndex = 0;
  return 0;
}

// Columns of a multicast row shared by ZVXTPSMS, ZVXTPSMG and ZVXTPSMT.
template <class Row>
void setMcColumns(Row* row, const McCounters& c, const McRates& r) {
  // Message counts and the queue depth go through with their 32 bits as they stand, while byte
  // counts are capped. The rates are at most kColumnMax already, so either conversion leaves them
  // unchanged.
  row->msent = ZVX_PubSubColumn(c.msgsSent);
  row->bsent = ZVX_PubSubCapped(c.bytesSent);
  row->bqueued = ZVX_PubSubColumn(c.queueDepth);
  row->bresent = ZVX_PubSubCapped(c.bytesResent);
  row->msentr = ZVX_PubSubColumn(r.msgsSentRate);
  row->bsentr = ZVX_PubSubCapped(r.bytesSentRate);
  row->bresentr = ZVX_PubSubCapped(r.bytesResentRate);
}

}  // namespace

// ---------------------------------------------------------------- rates and columns

uint32_t ZVX_PubSubRate(uint64_t current, uint64_t previous, uint32_t interval) {
  // A counter that stands still or has fallen, as when its count began again, gives 0 and not a
  // wrapped difference. An interval of 0 would divide by zero.
  if (current <= previous || interval == 0) return 0;
  // The limit is 184467440737095: up to this difference the product can't overflow 64 bits. A
  // larger one takes the 128-bit way below, which rounds and caps alike.
  if (current - previous <= UINT64_MAX / 100000u) {
    // The same in 64 bits when the product fits.
    const uint64_t scaled = (current - previous) * 100000u;
    // Rounds half up. A difference of 8 over an interval of 300000 scales to 800000 and gives 2
    // with remainder 200000; twice that reaches the interval, so the result is 3. A difference of
    // 7 leaves 100000 and stays at 2. The doubling can't overflow, as the remainder is below a
    // 32-bit interval.
    uint64_t q = scaled / interval;
    if (2 * (scaled % interval) >= interval) ++q;
    // The quotient is compared with the cap before it is narrowed; a cast alone would drop the
    // high bits and could turn a huge rate into a small one.
    return q > static_cast<uint64_t>(kColumnMax) ? static_cast<uint32_t>(kColumnMax) : static_cast<uint32_t>(q);
  }
  const unsigned __int128 scaled = static_cast<unsigned __int128>(current - previous) * 100000u;
  unsigned __int128 q = scaled / interval;
  const unsigned __int128 r = scaled % interval;
  if (2 * r >= interval) ++q;
  return q > static_cast<unsigned __int128>(kColumnMax) ? static_cast<uint32_t>(kColumnMax)
                                                        : static_cast<uint32_t>(q);
}

// Keeps the bit pattern, so a value from 0x80000000 up comes out negative, 0xFFFFFFFF as -1. Where
// a column must not turn negative, ZVX_PubSubCapped is used.
int32_t ZVX_PubSubColumn(uint32_t value) { return static_cast<int32_t>(value); }

// A set top bit means a value above the signed range: 0x80000000 gives 2147483647, while
// 0x7FFFFFFF and anything below go through unchanged.
int32_t ZVX_PubSubCapped(uint32_t value) { return value & 0x80000000u ? kColumnMax : static_cast<int32_t>(value); }

// c is the current publication and p the previous one; swapped, growing counters would all give 0.
// The byte rates come from the 64-bit counts, not from the 32-bit ones the row shows.
McRates ZVX_McRates(const McCounters& c, const McCounters& p, uint32_t interval) {
  McRates r;
  r.msgsSentRate = ZVX_PubSubRate(c.msgsSent, p.msgsSent, interval);
  r.bytesSentRate = ZVX_PubSubRate(c.bytesSent64, p.bytesSent64, interval);
  r.bytesResentRate = ZVX_PubSubRate(c.bytesResent64, p.bytesResent64, interval);
  return r;
}

// Returns the index of the list a publication type feeds, or -1 when it feeds none, which is also
// the answer for null.
int ZVX_PubSubListOf(const char* type) {
  if (!type) return -1;
  // The field is 20 bytes, blank-padded and not terminated.
  if (std::strncmp(type, "Statistics", 10) == 0)
    return std::strncmp(type, "StatisticsAccounting", 20) == 0 ? -1 : kPubSubTableStatistics;
  // The lengths are those of the literals, so only the beginning is compared and the padding after
  // it doesn't matter. StatisticsAccounting above begins with Statistics and has to be ruled out;
  // it fills all 20 bytes, so that comparison ends with the field.
  if (std::strncmp(type, "Multicast/Summary", 17) == 0) return kPubSubTableSummary;
  if (std::strncmp(type, "Multicast/Groups", 16) == 0) return kPubSubTableGroups;
  if (std::strncmp(type, "Multicast/Topics", 16) == 0) return kPubSubTableTopics;
  return -1;
}

// ---------------------------------------------------------------- shared part

int PubSubListSample::holdForCurrentQuery(int holdTime, uint32_t now) const {
  // Read once into a local, so that the test for 0 and the difference use the same value even if a
  // query stamps the sample in between. 0 means that no query has stamped it.
  uint32_t last = lastQueryTime.load();
  if (last == 0) return 0;
  // With a hold time of 180, a sample queried at 1000 is held up to 1180 and free at 1181. The
  // difference is unsigned before it is widened, so it is never negative and a hold time below 0
  // holds nothing.
  return static_cast<int64_t>(static_cast<uint32_t>(now - last)) <= static_cast<int64_t>(holdTime) ? 1 : 0;
}

// Test and mark happen under one mutex, because queries share the holders' lock and may reach the
// sample together. The first call for a request returns 1 and the query gives the sample out; a
// later one returns 0 and the query passes over it.
int PubSubListSample::claimHistory(uint64_t request) {
  std::lock_guard<std::mutex> g(markMutex);
  for (uint64_t r : historyTakenBy)
    if (r == request) return 0;
  historyTakenBy.push_back(request);
  return 1;
}

// Tells whether at least one request has taken the sample, no matter which. cleanUpSamples asks
// this while no request is counted.
int PubSubListSample::isHistoryDone() const {
  std::lock_guard<std::mutex> g(markMutex);
  return historyTakenBy.empty() ? 0 : 1;
}

// Returns 1 as soon as one of requests hasn't taken the sample. An empty list therefore holds
// nothing, and marks left by requests that aren't in the list play no part.
int PubSubListSample::holdForHistoryQuery(const std::vector<uint64_t>& requests) const {
  std::lock_guard<std::mutex> g(markMutex);
  for (uint64_t r : requests)
    if (std::find(historyTakenBy.begin(), historyTakenBy.end(), r) == historyTakenBy.end()) return 1;
  return 0;
}

// part indexes kPartPaths directly, so the order of the paths there has to follow the enum.
// Without a tree the count is 0.
unsigned long PubSubSource::count(Part part) { return xml ? xml->getArrayLength(nullptr, kPartPaths[part]) : 0; }

// False without a tree, with object left untouched; a source over a body is read through values()
// instead.
bool PubSubSource::read(Part part, int index, const _XML_Table_Type* table, void* object, const char* context) {
  return xml && readElement(xml, kPartPaths[part], index, table, object, context);
}

// Without a tree the body is used untested, so a source needs one of the two.
const char* PubSubSource::label() { return xml ? xml->getXMLField("ExecutionGroup.@label") : body->label(); }

// The list has to match as well: a body read for another list may have its elements marked as seen
// without their attributes having been read.
bool PubSubSource::complete(const ZVX_PubSub_Body& body, int list) { return body.list() == list && body.complete(); }

// Both ways of reading draw on these tables, the tree directly and the parse events through their
// index, so a changed entry affects both. An id without a case of its own gets the topic table.
const _XML_Table_Type* ZVX_PubSubTable(PubSubTableId id) {
  switch (id) {
    case kPubSubWideStamp: return kWideStamp;
    case kPubSubWideCounters: return ST_XML_Table_1;
    case kPubSubClientCounters: return ST_XML_Table_2;
    case kPubSubNeighbourCounters: return ST_XML_Table_3;
    case kPubSubMcStamp: return kMcStamp;
    case kPubSubSummary: return kSummaryTable;
    case kPubSubGroup: return kGroupTable;
    default: return kTopicTable;
  }
}

bool PubSubListSample::readTimestamp(PubSubSource& source, PubSubSource::Part part, const _XML_Table_Type* table,
                                     const char* context) {
  // Both ways meet in the copy below. When the tree lacks the element, the function returns before
  // that copy and the sample keeps the time stamp it had.
  Stamp s{};
  if (const ZVX_PubSub_Body* body = source.values())
    std::memcpy(s.timestamp, body->stamp(), sizeof s.timestamp);
  else if (!source.read(part, 0, table, &s, context))
    return false;
  std::memcpy(timestamp, s.timestamp, sizeof timestamp);
  // The field may be filled to its last byte, so that byte is given up for the terminator.
  timestamp[sizeof timestamp - 1] = '\0';
  return true;
}

namespace {
// The framework time stamp of a publication time stamp: the date from its
// first character, the time from its twelfth (none when it is shorter).
void stampColumn(char* column, const char* stamp) {
  // The bound keeps the scan inside the field. Indexes 0 to 10 are left to the date and its
  // separator, so the time starts at 11; a stamp of 11 characters or fewer passes an empty time
  // and not a pointer beyond its text.
  const size_t n = strnlen(stamp, kPubSubStampSize);
  ZVX_SetAccountingTimeColumn(column, stamp, n > 11 ? stamp + 11 : "", 16);
  // The column is 16 characters plus this terminator, so the caller's buffer needs at least 17
  // bytes.
  column[16] = '\0';
}
}  // namespace

void PubSubListSample::takeInterval(const PubSubListSample* previous) {
  // The previous sample made its own column when it was posted.
  stampColumn(timeColumn, timestamp);
  // The first sample of a list has no predecessor: its interval and last time stamp stay as they
  // were made, and no rates are worked out for it.
  if (!previous) return;
  std::memcpy(lasttimestamp, previous->timestamp, sizeof lasttimestamp);
  lasttimestamp[sizeof lasttimestamp - 1] = '\0';
  std::memcpy(lastTimeColumn, previous->timeColumn, sizeof lastTimeColumn);
  // Depends on timestamp having been read before the call, and has to run before any rate is made,
  // since the rates divide by interval. The difference is taken between the two converted columns,
  // not between the raw stamps.
  interval = ZVX_GetTimeDifference(lastTimeColumn, timeColumn);
}

// Copies the 16 characters and no terminator.
void PubSubListSample::setTimestampColumn(char* column) const { std::memcpy(column, timeColumn, 16); }

// ---------------------------------------------------------------- Statistics

void PubSubSample::postSample(PubSubSource& source, ZVX_Broker_Collector*, const PubSubSample* p) {
  using S = PubSubSource;
  // The parse has already gathered the counters of the three elements in one record, so a single
  // copy takes them all.
  if (const ZVX_PubSub_Body* body = source.values()) {
    readTimestamp(source, S::kWide, kWideStamp, "ExecutionGroupWideStatistics");
    c = body->counters();
  } else {
    // Time stamp and counters sit in the same element. When it is missing, the first read has
    // logged that and the second is skipped, so it isn't logged twice. The client and neighbour
    // elements are read either way.
    if (readTimestamp(source, S::kWide, kWideStamp, "ExecutionGroupWideStatistics"))
      source.read(S::kWide, 0, ST_XML_Table_1, &c, "ExecutionGroupWideStatistics");
    source.read(S::kClient, 0, ST_XML_Table_2, &c, "ClientStatistics");
    source.read(S::kNeighbour, 0, ST_XML_Table_3, &c, "NeighbourStatistics");
  }
  takeInterval(p);
  // Without a previous sample the rates keep their initial values.
  if (!p) return;
  const PubSubCounters& o = p->c;
  const uint32_t t = interval;
  // These four rates use the 64-bit counts. The others below are made from 32-bit counts, so one
  // that wraps round to a lower value gives a rate of 0 for that sample.
  r.clientBytesSentRate = ZVX_PubSubRate(c.clientBytesSent64, o.clientBytesSent64, t);
  r.clientBytesCutThruRate = ZVX_PubSubRate(c.clientBytesCutThru64, o.clientBytesCutThru64, t);
  r.clientBytesReceivedRate = ZVX_PubSubRate(c.clientBytesReceived64, o.clientBytesReceived64, t);
  r.clientBytesDroppedRate = ZVX_PubSubRate(c.clientBytesDropped64, o.clientBytesDropped64, t);
  r.clientMsgsSentRate = ZVX_PubSubRate(c.clientMsgsSent, o.clientMsgsSent, t);
  r.clientMsgsReceivedRate = ZVX_PubSubRate(c.clientMsgsReceived, o.clientMsgsReceived, t);
  r.clientMsgsDroppedRate = ZVX_PubSubRate(c.clientMsgsDropped, o.clientMsgsDropped, t);
  r.clientDisconnectMsgsDroppedRate =
      ZVX_PubSubRate(c.clientDisconnectMsgsDropped, o.clientDisconnectMsgsDropped, t);
  r.clientDisconnectBytesDroppedRate =
      ZVX_PubSubRate(c.clientDisconnectBytesDropped, o.clientDisconnectBytesDropped, t);
  r.neighbourMsgsSentRate = ZVX_PubSubRate(c.neighbourMsgsSent, o.neighbourMsgsSent, t);
  r.neighbourBytesSentRate = ZVX_PubSubRate(c.neighbourBytesSent, o.neighbourBytesSent, t);
  r.neighbourBytesCutThruRate = ZVX_PubSubRate(c.neighbourBytesCutThru, o.neighbourBytesCutThru, t);
  r.neighbourMsgsReceivedRate = ZVX_PubSubRate(c.neighbourMsgsReceived, o.neighbourMsgsReceived, t);
  r.neighbourBytesReceivedRate = ZVX_PubSubRate(c.neighbourBytesReceived, o.neighbourBytesReceived, t);
  r.neighbourMsgsDroppedRate = ZVX_PubSubRate(c.neighbourMsgsDropped, o.neighbourMsgsDropped, t);
  r.neighbourBytesDroppedRate = ZVX_PubSubRate(c.neighbourBytesDropped, o.neighbourBytesDropped, t);
  r.neighbourDisconnectMsgsDroppedRate =
      ZVX_PubSubRate(c.neighbourDisconnectMsgsDropped, o.neighbourDisconnectMsgsDropped, t);
  r.neighbourDisconnectBytesDroppedRate =
      ZVX_PubSubRate(c.neighbourDisconnectBytesDropped, o.neighbourDisconnectBytesDropped, t);
}

void PubSubSample::setDataInRow(void* out) const {
  // The cast isn't checked: out has to be a row of the Statistics table. The broker and exec_group
  // columns are not set here; the setDataInRow methods of the collector and the holder fill those.
  auto* row = static_cast<zvx_zvxtpsst_data_t*>(out);
  setTimestampColumn(row->timestamp);
  row->clientcnt = ZVX_PubSubColumn(c.clientCount);
  row->neighcnt = ZVX_PubSubColumn(c.neighbourCount);
  row->subsccnt = ZVX_PubSubColumn(c.subscriptionCount);
  row->cbqueued = ZVX_PubSubColumn(c.clientBytesQueued);
  row->cmsent = ZVX_PubSubColumn(c.clientMsgsSent);
  // The four client byte counts that also have a 64-bit member are capped at 2147483647. The
  // counts that go through ZVX_PubSubColumn keep their bits and show as negative from 0x80000000
  // up.
  row->cbsent = ZVX_PubSubCapped(c.clientBytesSent);
  row->cbthru = ZVX_PubSubCapped(c.clientBytesCutThru);
  row->cmrecvd = ZVX_PubSubColumn(c.clientMsgsReceived);
  row->cbrecvd = ZVX_PubSubCapped(c.clientBytesReceived);
  row->cmdrop = ZVX_PubSubColumn(c.clientMsgsDropped);
  row->cbdrop = ZVX_PubSubCapped(c.clientBytesDropped);
  row->cmdiscdrp = ZVX_PubSubColumn(c.clientDisconnectMsgsDropped);
  row->cbdiscdrp = ZVX_PubSubColumn(c.clientDisconnectBytesDropped);
  row->nbqueued = ZVX_PubSubColumn(c.neighbourBytesQueued);
  row->nmsent = ZVX_PubSubColumn(c.neighbourMsgsSent);
  row->nbsent = ZVX_PubSubColumn(c.neighbourBytesSent);
  row->nbthru = ZVX_PubSubColumn(c.neighbourBytesCutThru);
  row->nmrecvd = ZVX_PubSubColumn(c.neighbourMsgsReceived);
  row->nbrecvd = ZVX_PubSubColumn(c.neighbourBytesReceived);
  row->nmdrop = ZVX_PubSubColumn(c.neighbourMsgsDropped);
  row->nbdrop = ZVX_PubSubColumn(c.neighbourBytesDropped);
  row->nmdiscdrp = ZVX_PubSubColumn(c.neighbourDisconnectMsgsDropped);
  row->nbdiscdrp = ZVX_PubSubColumn(c.neighbourDisconnectBytesDropped);
  row->int_time = ZVX_PubSubColumn(interval);
  // ZVX_PubSubRate has capped the rates already, so from here on both conversions only change the
  // type.
  row->cmsentr = ZVX_PubSubColumn(r.clientMsgsSentRate);
  row->cbsentr = ZVX_PubSubCapped(r.clientBytesSentRate);
  row->cbthrur = ZVX_PubSubCapped(r.clientBytesCutThruRate);
  row->cmrecvdr = ZVX_PubSubColumn(r.clientMsgsReceivedRate);
  row->cbrecvdr = ZVX_PubSubCapped(r.clientBytesReceivedRate);
  row->cmdropr = ZVX_PubSubColumn(r.clientMsgsDroppedRate);
  row->cbdropr = ZVX_PubSubCapped(r.clientBytesDroppedRate);
  row->cmdiscdrpr = ZVX_PubSubColumn(r.clientDisconnectMsgsDroppedRate);
  row->cbdiscdrpr = ZVX_PubSubColumn(r.clientDisconnectBytesDroppedRate);
  row->nmsentr = ZVX_PubSubColumn(r.neighbourMsgsSentRate);
  row->nbsentr = ZVX_PubSubColumn(r.neighbourBytesSentRate);
  row->nbthrur = ZVX_PubSubColumn(r.neighbourBytesCutThruRate);
  row->nmrecvdr = ZVX_PubSubColumn(r.neighbourMsgsReceivedRate);
  row->nbrecvdr = ZVX_PubSubColumn(r.neighbourBytesReceivedRate);
  row->nmdropr = ZVX_PubSubColumn(r.neighbourMsgsDroppedRate);
  row->nbdropr = ZVX_PubSubColumn(r.neighbourBytesDroppedRate);
  row->nmdiscdrpr = ZVX_PubSubColumn(r.neighbourDisconnectMsgsDroppedRate);
  row->nbdiscdrpr = ZVX_PubSubColumn(r.neighbourDisconnectBytesDroppedRate);
}

// ---------------------------------------------------------------- Multicast/Summary

void SummarySample::postSample(PubSubSource& source, ZVX_Broker_Collector*, const SummarySample* p) {
  readTimestamp(source, PubSubSource::kMulticast, kMcStamp, "MulticastStatistics");
  // The summary is made from the first Topic alone, index 0 in the tree; the counters of later
  // Topics are not added to it.
  if (const ZVX_PubSub_Body* body = source.values())
    c = body->summary();
  else
    source.read(PubSubSource::kMcTopic, 0, kSummaryTable, &c, "Topic");
  takeInterval(p);
  if (!p) return;
  r = ZVX_McRates(c, p->c, interval);
}

void SummarySample::setDataInRow(void* out) const {
  auto* row = static_cast<zvx_zvxtpsms_data_t*>(out);
  setTimestampColumn(row->timestamp);
  setMcColumns(row, c, r);
  row->int_time = ZVX_PubSubColumn(interval);
}

// ---------------------------------------------------------------- Multicast/Groups and Topics

bool GroupSample::unnamed() const {
  // Only 256 blanks count as unnamed, which is what postSample stores for an empty name. A shorter
  // name made of blanks has its terminator within the 256 bytes and doesn't match.
  static const std::string kBlanks(256, ' ');
  return std::memcmp(name, kBlanks.data(), 256) == 0;
}

// Fills the group's own columns only; the time stamp and the interval come from the GROUPSample it
// belongs to.
void GroupSample::setDataInRow(zvx_zvxtpsmg_data_t* row) const {
  ZVX_SetUTF8CharColumn(row->mc_group, name, 256);
  ZVX_SetCharColumn(row->mc_addr, address, 64);
  setMcColumns(row, c, r);
}

void TopicSample::setDataInRow(zvx_zvxtpsmt_data_t* row) const {
  // The column that shows a group's name in the groups table shows the group's address here,
  // because the address is all that is read from the Group below a Topic.
  ZVX_SetUTF8CharColumn(row->mc_group, groupAddress, 256);
  ZVX_SetUTF8CharColumn(row->mc_topic, name, 512);
  setMcColumns(row, c, r);
}

void GROUPSample::postSample(PubSubSource& source, ZVX_Broker_Collector* collector, const GROUPSample* p) {
  readTimestamp(source, PubSubSource::kMulticast, kMcStamp, "MulticastStatistics");
  // Has to come before the children are read: their rates need the interval, which is passed to
  // readMcChildren by value.
  takeInterval(p);
  readMcChildren<GroupFields>(source, collector, PubSubSource::kMcGroup, kGroupTable, "Group", "GROUPSample__GroupSample",
                              p ? &p->groups : nullptr, interval, groups, &ZVX_PubSub_Body::groupCount,
                              &ZVX_PubSub_Body::group,
                              [](GroupSample& g, const GroupFields& f) {
                                // The order matters. The copy is first cut to 255 characters; an
                                // empty name then becomes 256 blanks, which overwrites that
                                // terminator, so the one at index 256 is set last. name therefore
                                // needs 257 bytes.
                                std::memcpy(g.name, f.name, sizeof f.name);
                                g.name[255] = '\0';
                                if (g.name[0] == '\0') std::memset(g.name, ' ', 256);
                                g.name[256] = '\0';
                                std::memcpy(g.address, f.address, sizeof g.address);
                                g.address[sizeof g.address - 1] = '\0';
                              },
                              sameGroup, groupKey);
}

void GROUPSample::setDataInRow(void* out) const {
  auto* row = static_cast<zvx_zvxtpsmg_data_t*>(out);
  // Set once, when the query picks this sample. The calls for its groups fill only the group
  // columns, so the row has to keep these two from one group to the next.
  setTimestampColumn(row->timestamp);
  row->int_time = ZVX_PubSubColumn(interval);
}

int GROUPSample::getPubSubStatData(void* out, pubsubstatDataHandle* h, const char* groupFilter, const char*) const {
  auto* row = static_cast<zvx_zvxtpsmg_data_t*>(out);
  // A null or empty filter lets every group pass. A group without a name is stored as 256 blanks
  // and so doesn't match a shorter filter.
  const bool filtered = groupFilter && *groupFilter;
  return nextChild(groups, h, row, [&](const GroupSample& g) {
    return !filtered || std::strncmp(g.name, groupFilter, 256) == 0;
  });
}

void TOPICSample::postSample(PubSubSource& source, ZVX_Broker_Collector* collector, const TOPICSample* p) {
  // The same order as in GROUPSample: time stamp, interval, then the children with their rates.
  readTimestamp(source, PubSubSource::kMulticast, kMcStamp, "MulticastStatistics");
  takeInterval(p);
  readMcChildren<TopicFields>(source, collector, PubSubSource::kMcTopic, kTopicTable, "Topic", "TOPICSample__TopicSample",
                              p ? &p->topics : nullptr, interval, topics, &ZVX_PubSub_Body::topicCount,
                              &ZVX_PubSub_Body::topic,
                              [](TopicSample& t, const TopicFields& f) {
                                // Unlike a group's, an empty topic name stays empty. Topics
                                // without a name share one key, so each is compared with the first
                                // such topic of the previous publication.
                                std::memcpy(t.name, f.name, sizeof t.name);
                                t.name[sizeof t.name - 1] = '\0';
                                std::memcpy(t.groupAddress, f.groupAddress, sizeof t.groupAddress);
                                t.groupAddress[sizeof t.groupAddress - 1] = '\0';
                              },
                              sameTopic, topicKey);
}

void TOPICSample::setDataInRow(void* out) const {
  auto* row = static_cast<zvx_zvxtpsmt_data_t*>(out);
  setTimestampColumn(row->timestamp);
  row->int_time = ZVX_PubSubColumn(interval);
}

int TOPICSample::getPubSubStatData(void* out, pubsubstatDataHandle* h, const char* groupFilter,
                                   const char* topicFilter) const {
  auto* row = static_cast<zvx_zvxtpsmt_data_t*>(out);
  // When both filters are given, a topic has to pass both. groupFilter is compared with the
  // address of the topic's group, the value its row shows as the group, and not with a group name.
  const bool byGroup = groupFilter && *groupFilter;
  const bool byTopic = topicFilter && *topicFilter;
  return nextChild(topics, h, row, [&](const TopicSample& t) {
    return (!byGroup || std::strncmp(t.groupAddress, groupFilter, sizeof t.groupAddress) == 0) &&
           (!byTopic || std::strncmp(t.name, topicFilter, sizeof t.name) == 0);
  });
}

// ---------------------------------------------------------------- the holder

PubSubStatExecutionGroup::PubSubStatExecutionGroup(const char* label) { ZVX_CopyField(name, label, sizeof name); }

// Negative, 0 or positive as strcmp gives it, by byte value, which puts the empty name first. A
// null other counts as the empty name.
int PubSubStatExecutionGroup::compareTo(const PubSubStatExecutionGroup* other) const {
  return std::strcmp(name, other ? other->name : "");
}

namespace {
template <class Sample>
std::unique_ptr<PubSubListSample> makeSample(PubSubSource& source, ZVX_Broker_Collector* collector,
                                             const PubSubListSample* newest, const char* key, const char* where) {
  // Null when memory runs out: the failure is logged, and the null result keeps the caller from
  // changing its list.
  std::unique_ptr<Sample> s = ZVX_NewOwned<Sample>();
  if (!s) {
    allocationFailed(collector, key, where);
    return nullptr;
  }
  // The cast is valid only when newest really is a Sample. The caller takes it from the list
  // chosen by the publication's type, and each list receives samples of one type only.
  s->postSample(source, collector, static_cast<const Sample*>(newest));
  return s;
}
}  // namespace

int PubSubStatExecutionGroup::postSample(ZVX_XML_ReplyMessage* xml, ZVX_Broker_Collector* collector,
                                         const char* eventType) {
  // A null message posts nothing. Any other is wrapped as a source, so that a tree and a parsed
  // body share the posting code below.
  if (!xml) return 0;
  PubSubSource source(xml);
  return postSample(source, collector, eventType);
}

int PubSubStatExecutionGroup::postSample(PubSubSource& source, ZVX_Broker_Collector* collector,
                                         const char* eventType) {
  // A type that feeds none of the lists ends here, before anything is changed; 0 tells the caller
  // that nothing was posted.
  const int list = ZVX_PubSubListOf(eventType);
  if (list < 0) return 0;
  auto& samples = lists[list];
  // The front is the newest sample. It is picked before the push below, since the new sample works
  // out its interval and rates against it.
  const PubSubListSample* newest = samples.empty() ? nullptr : samples.front().get();
  std::unique_ptr<PubSubListSample> s;
  switch (list) {
    case kPubSubTableStatistics:
      s = makeSample<PubSubSample>(source, collector, newest, "zvxapsst.006", "PubSubStatExecutionGroup__PubSubSample");
      break;
    case kPubSubTableSummary:
      s = makeSample<SummarySample>(source, collector, newest, "zvxapsst.007",
                                    "PubSubStatExecutionGroup__SummarySample");
      break;
    case kPubSubTableGroups:
      s = makeSample<GROUPSample>(source, collector, newest, "zvxapsst.008", "PubSubStatExecutionGroup__GROUPSample");
      break;
    default:
      s = makeSample<TOPICSample>(source, collector, newest, "zvxapsst.009", "PubSubStatExecutionGroup__TOPICSample");
      break;
  }
  // The list is unchanged after a failed allocation, so the next publication is measured against
  // the same newest sample, over the longer interval.
  if (!s) return 0;
  // Queries and cleanUpSamples count on this order, newest first.
  samples.push_front(std::move(s));
  return 1;
}

void PubSubStatExecutionGroup::cleanUpSamples(int retain, int holdTime, const PubSubHistoryHold holds[kPubSubTables],
                                              uint32_t now) {
  // A negative retain counts as 0; converted directly it would become a huge size_t and nothing
  // would be trimmed.
  const size_t keep = retain > 0 ? static_cast<size_t>(retain) : 0;
  for (int t = 0; t < kPubSubTables; ++t) {
    auto& samples = lists[t];
    // The counted requests whose hold reaches this holder now.
    const bool counted = holds[t].requests && !holds[t].requests->empty();
    // Stays empty while the recording is off or no request is counted.
    std::vector<uint64_t> holding;
    if (holds[t].on && counted)
      for (const auto& [key, r] : *holds[t].requests) {
        // An empty filter reaches every holder, any other only the holder whose name is equal to
        // it.
        const bool reaches = r.execGroupFilter.empty() || r.execGroupFilter == name;
        // Worked out in 64 bits, so a last collection later than now gives a negative difference,
        // which holds, and not a wrapped one. A last collection at 1000 with an interval of 300
        // holds up to 1300 and no longer at 1301.
        if (reaches && static_cast<int64_t>(now) - r.lastCollection <= r.interval) holding.push_back(key);
      }
    // Oldest first; the newest keep samples are never trimmed, a held one is
    // passed over and the ones before it still go.
    for (size_t i = samples.size(); i > keep; --i) {
      // With 18 samples and 15 to keep, the indexes 17, 16 and 15 are looked at. If 16 is held, 17
      // and 15 go and 16 samples remain. Erasing at i - 1 moves only older samples, which have
      // been looked at already, so the indexes still to come stay right.
      const PubSubListSample& s = *samples[i - 1];
      // With the recording off, history holds nothing. With counted requests only those in holding
      // decide, so an empty holding frees the sample. With none counted, the sample is held until
      // some request has taken it.
      const bool byHistory = holds[t].on && (counted ? s.holdForHistoryQuery(holding) : !s.isHistoryDone());
      // A sample that history lets go is still held while the last query that stamped it is no
      // more than holdTime ago.
      const bool held = byHistory || s.holdForCurrentQuery(holdTime, now);
      if (!held) samples.erase(samples.begin() + static_cast<std::ptrdiff_t>(i - 1));
    }
  }
}

// Samples that cleanUpSamples has held back count too, so a holder with one left is not empty.
bool PubSubStatExecutionGroup::empty() const {
  for (const auto& l : lists)
    if (!l.empty()) return false;
  return true;
}

void PubSubStatExecutionGroup::setDataInRow(void* row, int tableType) const {
  // A null row or a table number out of range yields no column, and nothing is written.
  if (char* column = ZVX_PubSubKeyColumn(row, tableType, kPubSubExecGroupColumn)) ZVX_SetUTF8CharColumn(column, name, 256);
}

// BROKER and EXEC_GROUP have the same place in the four rows.
#define PS_SAME_PLACE(member)                                                                       \
  static_assert(offsetof(zvx_zvxtpsst_data_t, member) == offsetof(zvx_zvxtpsms_data_t, member) &&   \
                offsetof(zvx_zvxtpsst_data_t, member) == offsetof(zvx_zvxtpsmg_data_t, member) &&   \
                offsetof(zvx_zvxtpsst_data_t, member) == offsetof(zvx_zvxtpsmt_data_t, member))
// ZVX_PubSubKeyColumn relies on this, as it takes the offset in one row type for all four. A
// layout that breaks the rule stops the build instead of writing into the wrong column.
PS_SAME_PLACE(broker);
PS_SAME_PLACE(exec_group);
#undef PS_SAME_PLACE

char* ZVX_PubSubKeyColumn(void* row, int tableType, int column) {
  if (!row || tableType < 0 || tableType >= kPubSubTables) return nullptr;
  // Any column other than kPubSubBrokerColumn is taken as the execution group's.
  const size_t at = column == kPubSubBrokerColumn ? offsetof(zvx_zvxtpsst_data_t, broker)
                                                  : offsetof(zvx_zvxtpsst_data_t, exec_group);
  return static_cast<char*>(row) + at;
}
