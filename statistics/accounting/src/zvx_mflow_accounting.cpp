// The message-flow accounting sub-collector: posting, retention, history
// recording and the row walk down to the message-flow level.
#include "zvx_mflow_accounting.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "zvx_broker_collector.h"
#include "zvx_broker_events.h"
#include "zvx_constants.h"
#include "zvx_exception.h"
#include "zvx_logger.h"
#include "zvx_msgids.h"
#include "zvx_new.h"
#include "zvx_parms.h"
#include "zvx_time.h"
#include "zvx_topology_link.h"
#include "zvx_trace.h"
#include "zvx_util.h"
#include "zvx_xml_reply.h"

namespace {

ZVX_TRACE_UNIT(tuAccounting, "ZVX_MFlow_Accounting");

constexpr char kClass[] = "ZVX_MFlow_Accounting";
constexpr char kEventType[] = "StatisticsAccounting";
constexpr int kComponent = 9522;
constexpr int kAllocFailure = 11;

// A null name becomes the empty one. The array reference fixes the target at 257 bytes, so a
// shorter field does not compile here.
void copyName(char (&to)[257], const char* from) { ZVX_CopyField(to, from ? from : "", sizeof to); }

// Byte order of C strings; the empty name first.
bool nameLess(const char* a, const char* b) { return std::strcmp(a, b) < 0; }

// A null or empty filter lets every name through; otherwise the bytes must be equal. A filter
// therefore cannot pick out the holder whose name is empty.
bool passes(const char* filter, const char* name) { return !filter || !*filter || std::strcmp(filter, name) == 0; }

// Binary search, right only while the vector is in nameLess order, which insertByName keeps. A
// null name looks for the empty one. The result is borrowed: it outlives insertions, since only
// the owning pointers move, but not the erasing of its holder.
template <class Holder>
Holder* findByName(const std::vector<std::unique_ptr<Holder>>& holders, const char* name) {
  const char* key = name ? name : "";
  auto it = std::lower_bound(holders.begin(), holders.end(), key,
                             [](const std::unique_ptr<Holder>& h, const char* k) { return nameLess(h->getName(), k); });
  return it != holders.end() && std::strcmp((*it)->getName(), key) == 0 ? it->get() : nullptr;
}

// Does not look for an equal name, so the caller must have had null from findByName first;
// otherwise two holders would share a name and only the front one would be found.
template <class Holder>
Holder* insertByName(std::vector<std::unique_ptr<Holder>>& holders, std::unique_ptr<Holder> h) {
  auto it = std::lower_bound(holders.begin(), holders.end(), h->getName(),
                             [](const std::unique_ptr<Holder>& x, const char* k) { return nameLess(x->getName(), k); });
  return holders.insert(it, std::move(h))->get();
}

// Removes a pending exception only when it is an allocation failure; one of another type stays for
// its own handler. The message is logged in both cases.
void allocationFailed(const char* key, const char* where, const char* broker) {
  if (pExcHndlr && pExcHndlr->getExcType() == kAllocFailure) pExcHndlr->handleAndRemove(where);
  ZVX_Log(key, 1, 1, ZVXA104E, "si", broker, kComponent);
}

// The topic's first four levels (empty levels skipped, as the broker-events
// sub-collector reads them) are "$SYS", "Broker", the broker and the
// accounting event type.
bool isAccountingTopic(const char* topic, const char* broker) {
  if (!topic) return false;
  const char* expected[] = {"$SYS", "Broker", broker ? broker : "", kEventType};
  // At most kTopicCopySize - 1 characters count, so a level that runs past that limit is compared
  // cut off and does not match.
  std::string_view rest(topic, strnlen(topic, ZVX_Broker_Events::kTopicCopySize - 1));
  // For "$SYS//Broker/B1/StatisticsAccounting/x" and broker B1, each turn strips the leading
  // slashes, compares up to the next slash and moves on; "x" is not looked at. A topic with fewer
  // levels leaves rest empty, which differs from the level wanted.
  for (const char* want : expected) {
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    size_t end = rest.find('/');
    if (rest.substr(0, end) != want) return false;
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  }
  return true;
}

// The blank-padded event type column holds "StatisticsAccounting".
bool isAccountingRow(const zvx_zvxtbrev_data_t* row) {
  // 20 characters, without the terminator, because the column is padded with blanks and not ended
  // by a null.
  constexpr size_t n = sizeof kEventType - 1;
  static_assert(n <= sizeof row->brev_type);
  if (std::memcmp(row->brev_type, kEventType, n) != 0) return false;
  // The rest must be blank, or a longer type that merely begins with the same 20 characters would
  // be accepted.
  for (size_t i = n; i < sizeof row->brev_type; ++i)
    if (row->brev_type[i] != ' ') return false;
  return true;
}

// A pass's columns of one level.
template <class Row>
void setBrokerOf(Row* row, const ZVX_Broker_Collector& c) {
  std::memcpy(row->ubroker, c.getBrokerNamePadded(), sizeof row->ubroker);
  std::memcpy(row->broker, c.getBrokerNameNativePadded(), sizeof row->broker);
}

// Each name goes out twice: as UTF-8 in the u-prefixed column and converted in the plain one.
template <class Row>
void setGroupOf(Row* row, const AccountingExecutionGroup& g) {
  ZVX_SetUTF8CharColumn(row->uexec_grop, g.getName(), sizeof row->uexec_grop);
  ZVX_SetCharColumnFromUTF8(row->exec_group, g.getName(), sizeof row->exec_group);
}

template <class Row>
void setFlowOf(Row* row, const AccountingMessageFlow& f) {
  ZVX_SetUTF8CharColumn(row->umsg_flow, f.getName(), sizeof row->umsg_flow);
  ZVX_SetCharColumnFromUTF8(row->msg_flow, f.getName(), sizeof row->msg_flow);
}

// Calls fn with the row cast to its table's record.
template <class Fn>
void withRow(void* row, int table, Fn fn) {
  // fn must accept all four record types, hence the generic lambdas of the callers. The cast
  // relies on table naming the record that row really points to; an unknown table leaves the row
  // untouched.
  switch (table) {
    case kAccountingFlowTable: fn(static_cast<zvx_zvxtasmf_data_t*>(row)); break;
    case kAccountingThreadTable: fn(static_cast<zvx_zvxtasth_data_t*>(row)); break;
    case kAccountingNodeTable: fn(static_cast<zvx_zvxtasnd_data_t*>(row)); break;
    case kAccountingTerminalTable: fn(static_cast<zvx_zvxtastr_data_t*>(row)); break;
    default: break;
  }
}

}  // namespace

// --- holders ---

AccountingMessageFlow::AccountingMessageFlow(const char* n) { copyName(name, n); }

AccountingExecutionGroup::AccountingExecutionGroup(const char* n, uint32_t start) : nextSampleHandle(start) {
  copyName(name, n);
}

void AccountingExecutionGroup::setUUID(const char* text) { ZVX_CopyField(uuid, text ? text : "", sizeof uuid); }

AccountingMessageFlow* AccountingExecutionGroup::findMflow(const char* n) const { return findByName(messageFlows, n); }

// --- the sub-collector ---

ZVX_MFlow_Accounting::ZVX_MFlow_Accounting(ZVX_Broker_Collector* o) : ZVX_Broker_Sub_Collector(o) {}

// Covers an owner that goes without cleanup; cleanup clears listening, so the listener is removed
// once only.
ZVX_MFlow_Accounting::~ZVX_MFlow_Accounting() {
  if (listening) owner->getBrokerEvents().removeEventsListener(this);
}

const char* ZVX_MFlow_Accounting::nativeName() const { return owner->getBrokerNameNative(); }

AccountingExecutionGroup* ZVX_MFlow_Accounting::findEgroup(const char* name) const {
  return findByName(executionGroups, name);
}

// Reads the broker's settings over the members' present values, so without parameters those values
// stand. The listener is registered first, and listening records that for cleanup and the
// destructor.
int ZVX_MFlow_Accounting::initialize() {
  ZVX_TraceScope t(&tuAccounting);
  owner->getBrokerEvents().addEventsListener(this);
  listening = 1;
  ZVX_Parms* parms = pZVXTopologyLink ? pZVXTopologyLink->getParms() : nullptr;
  if (parms) {
    std::unique_ptr<BrokerParmData> bp(parms->determineBrokerParms(owner->getBrokerName()));
    if (bp) {
      // A type outside this range is ignored and the present one kept.
      if (bp->historicalAccountingType >= kTypeAll && bp->historicalAccountingType <= kTypeNone)
        histAccountingType = bp->historicalAccountingType;
      retainRecentSnapshots = bp->retainRecentSnapshotSamples;
      retainRecentArchives = bp->retainRecentArchiveSamples;
    }
    holdTimeForQuery = parms->getHoldTimeForQuery();
  }
  // A retention below 1 never keeps everything: it takes its default.
  struct Retention {
    int* value;
    int fallback;
    const char* name;
    const char* key;
  } const retentions[] = {
      {&retainRecentSnapshots, kDefaultSnapshots, "retainRecentSnapshotSamples", "zvxamfac.015"},
      {&retainRecentArchives, kDefaultArchives, "retainRecentArchiveSamples", "zvxamfac.016"},
  };
  // value points at the member itself, so the loop repairs it in place. The warning comes before
  // the assignment because it reports the rejected number, say 0 or -3.
  for (const Retention& r : retentions) {
    if (*r.value >= 1) continue;
    ZVX_Log(r.key, 0, 1, ZVXA057W, "si", r.name, *r.value);
    *r.value = r.fallback;
  }
  if (holdTimeForQuery < 0) holdTimeForQuery = kDefaultHoldTime;
  // Read once and handed to each new group as its first handle. Groups thus number from the same
  // start, and a handle alone does not tell samples of two groups apart.
  sampleHandleStart = static_cast<uint32_t>(ZVX_Time::wallSeconds());
  if (t.detail())
    DUV1_Printf(t.get(), "broker %s: type %d, snapshots %d, archives %d, hold %d s, first handle %u", nativeName(),
                histAccountingType, retainRecentSnapshots, retainRecentArchives, holdTimeForQuery, sampleHandleStart);
  return 0;
}

int ZVX_MFlow_Accounting::cleanup() {
  if (listening) owner->getBrokerEvents().removeEventsListener(this);
  listening = 0;
  return 0;
}

int ZVX_MFlow_Accounting::accountingTopics(ZVX_XML_ReplyMessage* body) const {
  int n = 0;
  unsigned long topics = body->getPublishListLength(ZVX_PublishFolder::kTopic);
  for (unsigned long i = 0; i < topics; ++i) {
    const char* topic = body->getPublishListText(ZVX_PublishFolder::kTopic, i);
    if (topic && isAccountingTopic(topic, owner->getBrokerName())) ++n;
  }
  return n;
}

// With three accounting topics in a body, the first call sets topicsLeft to 2 and returns true,
// the next two return false and bring it to 0. A fourth call with the same addresses counts as a
// new publication, so a reused address is not mistaken for the old one.
bool ZVX_MFlow_Accounting::firstTopicOf(ZVX_XML_ReplyMessage* body, ZVX_JX_Message* msg) {
  // The topics of one publication reach the listener one after another with
  // the same body and message; a new publication starts once they are done.
  if (body == lastBody && msg == lastMessage && topicsLeft > 0) {
    --topicsLeft;
    return false;
  }
  lastBody = body;
  lastMessage = msg;
  // The minimum of 1 files a body that lists no accounting topic once and keeps topicsLeft from
  // going negative.
  topicsLeft = std::max(accountingTopics(body), 1) - 1;
  return true;
}

int ZVX_MFlow_Accounting::processEvent(zvx_zvxtbrev_data_t* row, ZVX_XML_ReplyMessage* body, ZVX_JX_Message* msg,
                                       int isRetained) {
  ZVX_TraceScope t(&tuAccounting);
  if (!row || !body || !isAccountingRow(row)) return 0;
  if (!firstTopicOf(body, msg)) {
    t.detail("a further topic of a publication already filed");
    return 0;
  }
  // Held until the return, so the groups, flows and sample lists do not change under postSample.
  // Without the hold the publication is logged and dropped.
  ZVX_DataHold hold = owner->collectAccountingData();
  if (hold.result() != 0) {
    ZVX_Log("zvxamfac.002", 0, 0, ZVXA106E, "ssi", nativeName(), kClass, hold.result());
    return 0;
  }
  postSample(body);
  return 0;
}

// Files one publication: finds or creates its group, then its flow, then adds a new sample to one
// of the flow's two lists. It changes these lists without a hold of its own, so the caller must
// have one.
void ZVX_MFlow_Accounting::postSample(ZVX_XML_ReplyMessage* body) {
  // The body is read from its parse events; one that does not read so, or
  // has no MessageFlow, goes through its tree (and its messages).
  const char* text = nullptr;
  uint32_t length = 0;
  // The order matters: hasFlow means something only after read has succeeded on this text.
  const bool read = body->getBodyText(&text, &length) && bodyValues.read(text, length) && bodyValues.hasFlow;
  // One source serves the whole sample; values from the events and from the tree are not mixed.
  auto field = [&](const ZVX_Accounting_Body::Text& value, const char* path) {
    return read ? value.get() : body->getXMLField(path);
  };
  // The first UUID that is not empty stays; later publications do not replace it.
  if (!brokerUUID[0])
    ZVX_CopyField(brokerUUID, field(bodyValues.brokerUUID, "MessageFlow.@BrokerUUID"), sizeof brokerUUID);

  const char* groupName = field(bodyValues.groupName, "MessageFlow.@ExecutionGroupName");
  AccountingExecutionGroup* group = findEgroup(groupName);
  if (!group) {
    // A missing group name is filed under the empty name, the same key findEgroup uses for null,
    // so the next nameless publication finds this group again.
    std::unique_ptr<AccountingExecutionGroup> g =
        ZVX_NewOwned<AccountingExecutionGroup>(groupName ? groupName : "", sampleHandleStart);
    if (!g) {
      allocationFailed("zvxamfac.003", "ZVX_MFlow_Accounting__AccountingExecutionGroup", nativeName());
      return;
    }
    group = insertByName(executionGroups, std::move(g));
  }
  // Filing restarts the count that processCycle raises, here for the group and below for the flow.
  group->idleCycles = 0;
  if (!group->getUUID()[0]) group->setUUID(field(bodyValues.groupUUID, "MessageFlow.@ExecutionGroupUUID"));

  const char* flowName = field(bodyValues.flowName, "MessageFlow.@MessageFlowName");
  AccountingMessageFlow* flow = group->findMflow(flowName);
  if (!flow) {
    std::unique_ptr<AccountingMessageFlow> f = ZVX_NewOwned<AccountingMessageFlow>(flowName ? flowName : "");
    if (!f) {
      allocationFailed("zvxamfac.006", "AccountingExecutionGroup__AccountingMessageFlow", nativeName());
      return;
    }
    flow = insertByName(group->messageFlows, std::move(f));
  }
  flow->idleCycles = 0;

  std::unique_ptr<MessageFlowSample> sample =
      ZVX_NewOwned<MessageFlowSample>(group->getNextSampleHandle(), field(bodyValues.recordType, "@RecordType"));
  if (!sample) {
    allocationFailed("zvxamfac.008", "AccountingMessageFlows__MessageFlowSample", nativeName());
    return;
  }
  if (read)
    sample->postSample(bodyValues, owner);
  else
    sample->postSample(body, owner);
  // Whatever is not a snapshot counts as an archive record.
  auto& list = sample->getRecordType() == MessageFlowSample::kSnapshot ? flow->snapshotSamples : flow->archiveSamples;
  // Newest at the front: cleanUpSamples trims from the back and flowLevel takes index 0 as the
  // latest, so both depend on this order.
  list.push_front(std::move(sample));
}

// --- retention ---

int ZVX_MFlow_Accounting::processCycle() {
  ZVX_TraceScope t(&tuAccounting);
  if (!owner->isFullCycle()) return 0;
  ZVX_DataHold hold = owner->collectAccountingData();
  if (hold.result() != 0) {
    ZVX_Log("zvxamfac.001", 0, 0, ZVXA106E, "ssi", nativeName(), kClass, hold.result());
    return 0;
  }
  const uint32_t now = ZVX_Time::wallSeconds1901();
  // Zero means no switch-off is pending. Lowered at 1000 with a wait of 300, recording is still on
  // in a cycle at 1300 and goes off in the first one after that.
  if (turnOffWaitTime != 0 && turnOffWaitTime < now) {
    owner->setAccountingHistoryFlag(0);
    turnOffWaitTime = 0;
    maxRecordingHistoryCounter = 0;
  }
  const bool historyOn = owner->isAccountingHistoryOn() != 0;
  // An ended request holds nothing once its time is over or recording is off.
  for (auto it = recorders.begin(); it != recorders.end();) {
    // Subtracted in 64 bits: if the clock has stepped back the age is negative, not a huge
    // unsigned number that would look overdue.
    const bool over = !historyOn || static_cast<int64_t>(now) - it->second.lastCollection > kHistoryHoldSeconds;
    it = !it->second.live && over ? recorders.erase(it) : std::next(it);
  }
  // With recording off neither list is held for history, whatever type is configured.
  const int type = historyOn ? histAccountingType : kTypeNone;
  const bool snapshotHold = type == kTypeAll || type == kTypeSnapshot;
  const bool archiveHold = type == kTypeAll || type == kTypeArchive;
  for (auto gi = executionGroups.begin(); gi != executionGroups.end();) {
    AccountingExecutionGroup& g = **gi;
    // Stops at kIdleCycles, so a long quiet spell cannot overflow the count.
    if (g.idleCycles < kIdleCycles) ++g.idleCycles;
    for (auto fi = g.messageFlows.begin(); fi != g.messageFlows.end();) {
      AccountingMessageFlow& f = **fi;
      if (f.idleCycles < kIdleCycles) ++f.idleCycles;
      // A flow gone quiet keeps only what is held.
      const bool idle = f.idleCycles >= kIdleCycles;
      // Read again for each flow, so hold times are not judged by the start of a long pass.
      const uint32_t flowNow = ZVX_Time::wallSeconds1901();
      cleanUpSamples(f.snapshotSamples, idle ? 0 : static_cast<size_t>(retainRecentSnapshots), snapshotHold, g, f,
                     flowNow);
      cleanUpSamples(f.archiveSamples, idle ? 0 : static_cast<size_t>(retainRecentArchives), archiveHold, g, f,
                     flowNow);
      // A single held sample keeps its flow, and through it the group, even when both are idle.
      const bool gone = idle && f.snapshotSamples.empty() && f.archiveSamples.empty();
      // Traced before the erase, which destroys the flow that f refers to.
      if (gone && t.detail()) DUV1_Printf(t.get(), "broker %s: flow %s let go", nativeName(), f.getName());
      fi = gone ? g.messageFlows.erase(fi) : std::next(fi);
    }
    const bool gone = g.idleCycles >= kIdleCycles && g.messageFlows.empty();
    if (gone && t.detail()) DUV1_Printf(t.get(), "broker %s: execution group %s let go", nativeName(), g.getName());
    gi = gone ? executionGroups.erase(gi) : std::next(gi);
  }
  return 0;
}

// A sample is held while at least one request whose filters match has not yet taken it for its
// table. Being live does not matter here, only how recent the last collection is, so a live
// request that stops collecting cannot hold samples for good.
bool ZVX_MFlow_Accounting::heldForHistory(const MessageFlowSample& s, const AccountingExecutionGroup& g,
                                          const AccountingMessageFlow& f, uint32_t now) const {
  for (const auto& [id, r] : recorders) {
    if (static_cast<int64_t>(now) - r.lastCollection > kHistoryHoldSeconds) continue;
    if (!passes(r.egroup.c_str(), g.getName()) || !passes(r.flow.c_str(), f.getName())) continue;
    if (!s.isHistoryDone(r.table)) return true;
  }
  return false;
}

void ZVX_MFlow_Accounting::cleanUpSamples(std::deque<std::unique_ptr<MessageFlowSample>>& list, size_t retain,
                                          bool historyHold, const AccountingExecutionGroup& g,
                                          const AccountingMessageFlow& f, uint32_t now) {
  // Oldest first down to the newest retain; a held sample is passed over.
  for (size_t i = list.size(); i > retain; --i) {
    const MessageFlowSample& s = *list[i - 1];
    if (historyHold && heldForHistory(s, g, f, now)) continue;
    if (s.holdForCurrentQuery(holdTimeForQuery, now)) continue;
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(i - 1));
  }
}

// --- history recording ---

int ZVX_MFlow_Accounting::getRecordingHistoryCounter() const {
  int live = 0;
  for (const auto& [id, r] : recorders) live += r.live ? 1 : 0;
  return live;
}

// Raises or lowers one request's claim on recording. The owner's flag goes on with the first live
// request; after the last one is lowered it stays on until processCycle finds the wait over.
void ZVX_MFlow_Accounting::setHistoryRecording(int on, int waitSeconds, uint64_t request,
                                               const ZVX_Accounting_Scope& scope) {
  ZVX_TraceScope t(&tuAccounting);
  ZVX_DataHold hold = owner->collectAccountingData();
  if (hold.result() != 0) {
    ZVX_Log("zvxamfac.004", 0, 0, ZVXA106E, "ssi", nativeName(), kClass, hold.result());
    return;
  }
  // Each request counts once per collector; a request lowers only what it
  // raised; a raise of a counted request marks the end of a collection.
  bool changed;
  if (on) {
    // Creates the entry if it is new. A repeated raise still refreshes the scope and
    // lastCollection, which prolongs the hold on samples, but then leaves below without touching
    // the count.
    Recorder& r = recorders[request];
    changed = !r.live;
    r.live = true;
    r.table = scope.table;
    r.egroup = scope.egroup ? scope.egroup : "";
    r.flow = scope.flow ? scope.flow : "";
    r.lastCollection = ZVX_Time::wallSeconds1901();
  } else {
    auto it = recorders.find(request);
    changed = it != recorders.end() && it->second.live;
    // The entry stays, only no longer live, so samples it has not collected remain held until
    // processCycle drops it.
    if (changed) it->second.live = false;
  }
  if (!changed) return;
  const int count = getRecordingHistoryCounter();
  maxRecordingHistoryCounter = std::max(maxRecordingHistoryCounter, count);
  if (count >= 1) {
    owner->setAccountingHistoryFlag(1);
    // A new request cancels a switch-off still waiting from an earlier one.
    turnOffWaitTime = 0;
  } else if (owner->isAccountingHistoryOn()) {
    // A negative wait counts as none.
    turnOffWaitTime = ZVX_Time::wallSeconds1901() + static_cast<uint32_t>(std::max(waitSeconds, 0));
  }
  if (t.detail())
    DUV1_Printf(t.get(), "broker %s: recording %s, %d requests, switch-off at %u", nativeName(),
                on ? "raised" : "lowered", count, turnOffWaitTime);
}

// --- the row walk ---

bool ZVX_MFlow_Accounting::listTakesHistory(int listSelector) const {
  if (histAccountingType == kTypeAll) return true;
  return listSelector == 1 ? histAccountingType == kTypeSnapshot : histAccountingType == kTypeArchive;
}

void ZVX_MFlow_Accounting::setBrokerColumns(void* row, int table) const {
  const ZVX_Broker_Collector& c = *owner;
  withRow(row, table, [&](auto* r) { setBrokerOf(r, c); });
  // Only the flow table's record takes the UUID here, hence the cast to that one type.
  if (table == kAccountingFlowTable)
    ZVX_SetCharColumn(static_cast<zvx_zvxtasmf_data_t*>(row)->buuid, brokerUUID,
                      sizeof static_cast<zvx_zvxtasmf_data_t*>(row)->buuid);
}

void ZVX_MFlow_Accounting::setGroupColumns(void* row, int table, const AccountingExecutionGroup& g) {
  withRow(row, table, [&](auto* r) { setGroupOf(r, g); });
  if (table == kAccountingFlowTable)
    ZVX_SetCharColumn(static_cast<zvx_zvxtasmf_data_t*>(row)->euuid, g.getUUID(),
                      sizeof static_cast<zvx_zvxtasmf_data_t*>(row)->euuid);
}

void ZVX_MFlow_Accounting::setFlowColumns(void* row, int table, const AccountingMessageFlow& f) {
  withRow(row, table, [&](auto* r) { setFlowOf(r, f); });
}

// Returns one row per call, 1 for a row and 0 at the end, and resumes from h. Group and flow
// columns are written only when the walk enters a new one, so the caller must pass the same row
// each time. h keeps bare pointers into the lists, so the data must stay held between the calls.
int ZVX_MFlow_Accounting::getAccountingData(void* row, int table, accountingDataHandle* h, int recordSel,
                                            int queryKind, int stampQueryTime, const char* egroup, const char* flow,
                                            const char* node, const char* terminal, int thread,
                                            unsigned long sampleHandle) {
  if (!row || !h || table < 0 || table >= kAccountingTables) return 0;
  const uint32_t handle = static_cast<uint32_t>(sampleHandle);
  if (!h->started) {
    setBrokerColumns(row, table);
    h->started = 1;
  }
  for (;;) {
    if (!h->currentEgroup) {
      const AccountingExecutionGroup* next = nullptr;
      // egroupPosition already points past the group returned, so the next search goes on behind
      // it.
      while (!next && static_cast<size_t>(h->egroupPosition) < executionGroups.size()) {
        const AccountingExecutionGroup* g = executionGroups[static_cast<size_t>(h->egroupPosition++)].get();
        if (passes(egroup, g->getName())) next = g;
      }
      if (!next) {
        h->clear();
        return 0;
      }
      h->currentEgroup = next;
      h->flowPosition = 0;
      setGroupColumns(row, table, *next);
    }
    const auto* g = static_cast<const AccountingExecutionGroup*>(h->currentEgroup);
    for (;;) {
      if (!h->currentFlow) {
        const AccountingMessageFlow* next = nullptr;
        while (!next && static_cast<size_t>(h->flowPosition) < g->messageFlows.size()) {
          const AccountingMessageFlow* f = g->messageFlows[static_cast<size_t>(h->flowPosition++)].get();
          if (passes(flow, f->getName())) next = f;
        }
        // No further flow passes: leave the inner loop and try the next group.
        if (!next) break;
        h->currentFlow = next;
        setFlowColumns(row, table, *next);
      }
      // On 1 currentFlow stays set and the next call continues in this flow; on 0 the flow is
      // exhausted.
      if (flowLevel(row, table, h, recordSel, queryKind, stampQueryTime, node, terminal, thread, handle)) return 1;
      h->currentFlow = nullptr;
    }
    h->currentEgroup = nullptr;
    h->flowPosition = 0;
  }
}

int ZVX_MFlow_Accounting::flowLevel(void* row, int table, accountingDataHandle* h, int recordSel, int queryKind,
                                    int stampQueryTime, const char* node, const char* terminal, int thread,
                                    uint32_t sampleHandle) {
  const auto* f = static_cast<const AccountingMessageFlow*>(h->currentFlow);
  const bool history = queryKind == 2;
  // Zero marks a flow not yet begun, 1 its snapshots, 2 its archives. recordSel 0 or 1 starts with
  // the snapshots, anything else goes straight to the archives.
  if (h->listSelector == 0) {
    h->sampleIndex = 0;
    h->listSelector = recordSel == 0 || recordSel == 1 ? 1 : 2;
    h->listPosition = 0;
  }
  const auto* s = static_cast<const MessageFlowSample*>(h->currentSample);
  for (;;) {
    // Skipped when an earlier call left a sample with more rows to give.
    while (!s) {
      const auto& list = h->listSelector == 1 ? f->snapshotSamples : f->archiveSamples;
      const int64_t length = static_cast<int64_t>(list.size());
      // History runs oldest to newest: three samples are read as 2, 1, 0, and a list that takes no
      // history starts at -1 and ends at once. Other queries start from the newest at 0 and go up.
      if (h->listPosition == 0)
        h->sampleIndex = history ? (listTakesHistory(h->listSelector) ? static_cast<int32_t>(length - 1) : -1) : 0;
      else
        h->sampleIndex += history ? -1 : 1;
      // Outside history only queryKind 1 goes past the newest sample; other kinds stop after index
      // 0.
      const bool fetch = history ? h->sampleIndex >= 0 && h->sampleIndex < length
                                 : h->sampleIndex < length && (queryKind == 1 || h->sampleIndex == 0);
      if (!fetch) {
        // The list is over: on to the archive list, or the flow is done.
        if (h->listSelector == 1 && (history || recordSel == 0)) {
          h->listSelector = 2;
          h->listPosition = 0;
          continue;
        }
        // Back to the unbegun state, so the next flow starts with its own first list.
        h->listSelector = h->listPosition = h->sampleIndex = 0;
        h->currentSample = nullptr;
        return 0;
      }
      const MessageFlowSample* fetched = list[static_cast<size_t>(h->sampleIndex)].get();
      // Raised before the two tests below, so a skipped sample still moves the index on the next
      // turn.
      ++h->listPosition;
      if (sampleHandle != 0 && sampleHandle != fetched->getSampleHandle()) continue;
      // Asking for a handle by number returns the sample even if history has already taken it.
      if (sampleHandle == 0 && history && fetched->isHistoryDone(table)) continue;
      s = fetched;
      h->currentSample = s;
      s->setDataInRow(row, table);
      // Marked when fetched, not after its last row; later calls reach the remaining rows through
      // currentSample, without this test.
      if (history) s->setHistoryDone(table);
    }
    bool filled;
    // A sample gives one row in the flow table, so the next call must fetch another. In the other
    // tables it is read until it has no matching row left.
    if (table == kAccountingFlowTable) {
      filled = true;
      h->currentSample = nullptr;
    } else {
      filled = s->getAccountingData(row, table, h, node, terminal, thread) != 0;
    }
    if (filled) {
      if (stampQueryTime) s->setLastQueryTime(ZVX_Time::wallSeconds1901());
      return 1;
    }
    s = nullptr;
    h->currentSample = nullptr;
  }
}

// --- factory ---

ZVX_Broker_Sub_Collector* ZVX_CreateMFlowAccounting(ZVX_Broker_Collector* owner) {
  // On failure the pending allocation exception is removed and the caller gets null.
  ZVX_MFlow_Accounting* a = ZVX_New<ZVX_MFlow_Accounting>(owner);
  if (!a && pExcHndlr && pExcHndlr->getExcType() == kAllocFailure)
    pExcHndlr->handleAndRemove("ZVX_Broker_Collector__ZVX_MFlow_Accounting");
  return a;
}

// The cast is unchecked, so sub must come from ZVX_CreateMFlowAccounting; null is harmless.
void ZVX_DestroyMFlowAccounting(ZVX_Broker_Sub_Collector* sub) { delete static_cast<ZVX_MFlow_Accounting*>(sub); }
