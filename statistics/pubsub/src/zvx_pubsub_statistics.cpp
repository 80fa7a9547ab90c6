// The publish/subscribe statistics sub-collector: accepting publications,
// retention, history recording and the walk over the holders.
#include "zvx_pubsub_statistics.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "zvx_broker_collector.h"
#include "zvx_exception.h"
#include "zvx_logger.h"
#include "zvx_msgids.h"
#include "zvx_new.h"
#include "zvx_parms.h"
#include "zvx_rfh2.h"
#include "zvx_time.h"
#include "zvx_topology_link.h"
#include "zvx_trace.h"
#include "zvx_xml_reply.h"

namespace {

ZVX_TRACE_UNIT(tuPsst, "ZVX_PubSub_Statistics");

constexpr const char* kClass = "ZVX_PubSub_Statistics";

// The publication's topic for a message (its first; "" when it has none).
std::string topicOf(ZVX_XML_ReplyMessage* body) {
  // A null element text also becomes "", because a std::string must not be built from a null
  // pointer.
  const char* text = body->getPublishListLength(ZVX_PublishFolder::kTopic) > 0
                         ? body->getPublishListText(ZVX_PublishFolder::kTopic, 0)
                         : nullptr;
  return text ? text : "";
}

// The walk over the holders that a query keeps in its handle.
struct HolderWalk : ZVX_Cursor_Walk {
  // Index into executionGroups of the holder to look at next; it already stands one past the
  // current group.
  size_t next = 0;
};

}  // namespace

ZVX_PubSub_Statistics::ZVX_PubSub_Statistics(ZVX_Broker_Collector* o) : ZVX_Broker_Sub_Collector(o) {}

ZVX_PubSub_Statistics::~ZVX_PubSub_Statistics() {
  // cleanup() clears listening, so after it the destructor does not deregister a second time. An
  // instance that was never initialized has nothing to remove.
  if (listening && owner) owner->getBrokerEvents().removeEventsListener(this);
}

int ZVX_PubSub_Statistics::initialize() {
  ZVX_TraceScope t(&tuPsst);
  owner->getBrokerEvents().addEventsListener(this);
  listening = true;
  ZVX_Parms* parms = pZVXTopologyLink ? pZVXTopologyLink->getParms() : nullptr;
  int retain = kDefaultRetain;
  if (parms) {
    // When no parms come back for this broker, retain keeps the default set above.
    if (std::unique_ptr<BrokerParmData> b = parms->determineBrokerParms(owner->getBrokerName()))
      retain = b->retainRecentPubSubSamples;
    holdTimeForQuery = parms->getHoldTimeForQuery();
  }
  // Below 1 would keep nothing, or everything: the default instead
  // (docs/decisions.md).
  if (retain < 1) {
    ZVX_Log("zvxapsst.011", 0, 1, ZVXA057W, "si", "retainRecentPubSubSamples", retain);
    retain = kDefaultRetain;
  }
  // Also checked when there were no parms; the value tested is then the one the member already
  // had.
  if (holdTimeForQuery < 1) {
    ZVX_Log("zvxapsst.012", 0, 1, ZVXA057W, "si", "holdTimeForQuery", holdTimeForQuery);
    holdTimeForQuery = kDefaultHoldTime;
  }
  retainRecentPubSubs = retain;
  return 0;
}

int ZVX_PubSub_Statistics::cleanup() {
  owner->getBrokerEvents().removeEventsListener(this);
  listening = false;
  return 0;
}

// Takes one broker event and posts at most one sample. The return value is 0 on every path, so a
// dropped event can be told only from the log.
int ZVX_PubSub_Statistics::processEvent(zvx_zvxtbrev_data_t* row, ZVX_XML_ReplyMessage* body, ZVX_JX_Message*,
                                        int) {
  if (!row || !body) return 0;
  const char* type = row->brev_type;  // 20 bytes, blank-padded, not terminated
  // A negative list marks an event type that is not handled here. It is left before the trace
  // scope opens.
  const int list = ZVX_PubSubListOf(type);
  if (list < 0) return 0;
  ZVX_TraceScope t(&tuPsst);
  // The body is read from its parse events; one that does not read so, or
  // lacks an element its sample reads, goes through its tree (and its
  // messages).
  const char* text = nullptr;
  uint32_t length = 0;
  const bool read = body->getBodyText(&text, &length) && bodyValues.read(text, length, list);
  // A body that did not parse, or holds no execution group, gives no sample.
  if (read ? !bodyValues.hasGroup()
           : !body->getXMLHandle() || body->getArrayLength(nullptr, "ExecutionGroup") == 0) {
    ZVX_Log("zvxapsst.013", 0, 0, ZVXA103E, "ss", owner->getBrokerNameNative(), topicOf(body).c_str());
    return 0;
  }
  // Taken only after the body has been read and checked. The local lives to the end of the
  // function, so it spans the posting below.
  ZVX_DataHold hold = owner->collectPubSubStatData();
  if (hold.result() != 0) {
    ZVX_Log("zvxapsst.002", 0, 0, ZVXA106E, "ssi", owner->getBrokerNameNative(), kClass, hold.result());
    return 0;
  }
  if (read && bodyValues.complete()) {
    PubSubSource source(bodyValues);
    postSample(source, type);
  } else {
    postSample(body, type);
  }
  return 0;
}

// Linear search comparing at most 256 characters, so labels that differ only beyond that share one
// holder. A null label is looked up as "". The pointer returned stays owned by executionGroups.
PubSubStatExecutionGroup* ZVX_PubSub_Statistics::findEgroup(const char* label) const {
  if (!label) label = "";
  for (const auto& h : executionGroups)
    if (std::strncmp(h->getName(), label, 256) == 0) return h.get();
  return nullptr;
}

void ZVX_PubSub_Statistics::postSample(ZVX_XML_ReplyMessage* xml, const char* eventType) {
  PubSubSource source(xml);
  postSample(source, eventType);
}

void ZVX_PubSub_Statistics::postSample(PubSubSource& source, const char* eventType) {
  const char* label = source.label();
  // A null label alone is not an error: without a pending type 11 exception the sample goes on,
  // and findEgroup() treats the label as "".
  if (!label && pExcHndlr && pExcHndlr->getExcType() == 11) {
    // The look-up itself could not allocate: handled here, the publication dropped.
    pExcHndlr->handleAndRemove("ZVX_PubSub_Statistics__ExecutionGroup_label");
    ZVX_Log("zvxapsst.014", 1, 1, ZVXA104E, "si", owner->getBrokerNameNative(), 9523);
    return;
  }
  PubSubStatExecutionGroup* holder = findEgroup(label);
  if (!holder) {
    std::unique_ptr<PubSubStatExecutionGroup> made = ZVX_NewOwned<PubSubStatExecutionGroup>(label);
    if (!made) {
      if (pExcHndlr && pExcHndlr->getExcType() == 11)
        pExcHndlr->handleAndRemove("ZVX_PubSub_Statistics__PubSubStatExecutionGroup");
      ZVX_Log("zvxapsst.003", 1, 1, ZVXA104E, "si", owner->getBrokerNameNative(), 9523);
      return;
    }
    // The raw pointer is taken before the move. It stays good afterwards because only the
    // unique_ptr changes place in the vector, not the holder it owns.
    holder = made.get();
    // Inserting at the upper bound keeps executionGroups in compareTo order without sorting it
    // again.
    auto at = std::upper_bound(executionGroups.begin(), executionGroups.end(), holder,
                               [](const PubSubStatExecutionGroup* a, const auto& b) { return a->compareTo(b.get()) < 0; });
    executionGroups.insert(at, std::move(made));
  }
  // Each publication restarts the idle count that processCycle() raises, so only groups that stop
  // publishing can reach kIdleCycles.
  holder->idleCycles = 0;
  holder->postSample(source, owner, eventType);
}

// Does nothing except on a full cycle. It then ends history recording that has run out, trims the
// samples of each holder and drops the holders that are idle and empty.
int ZVX_PubSub_Statistics::processCycle() {
  if (!owner->isFullCycle()) return 0;
  ZVX_TraceScope t(&tuPsst);
  ZVX_DataHold hold = owner->collectPubSubStatData();
  if (hold.result() != 0) {
    ZVX_Log("zvxapsst.001", 0, 0, ZVXA106E, "ssi", owner->getBrokerNameNative(), kClass, hold.result());
    return 0;
  }
  const uint32_t now = ZVX_Time::wallSeconds1901();
  PubSubHistoryHold holds[kPubSubTables];
  for (int i = 0; i < kPubSubTables; ++i) {
    History& h = history[i];
    // A turnOffWaitTime of 0 means no switch-off is pending. The comparison is strict: with a
    // switch-off at 1000, recording is still on at 1000 and ends in the first full cycle that sees
    // 1001 or later.
    if (h.turnOffWaitTime != 0 && h.turnOffWaitTime < now) {
      h.on = 0;
      h.turnOffWaitTime = 0;
    }
    // Filled after the switch-off test, so the clean-up sees the state that holds for this cycle.
    // The requests are passed by address, not copied.
    holds[i] = {h.on, &h.requests};
  }
  updateHistoryFlag();
  for (auto it = executionGroups.begin(); it != executionGroups.end();) {
    PubSubStatExecutionGroup& holder = **it;
    // The count stops at kIdleCycles, so a holder kept alive by held samples cannot overflow it.
    if (holder.idleCycles < kIdleCycles) ++holder.idleCycles;
    // A group gone quiet keeps only what is held, and goes with the last of it.
    const bool idle = holder.idleCycles >= kIdleCycles;
    holder.cleanUpSamples(idle ? 0 : retainRecentPubSubs, holdTimeForQuery, holds, now);
    const bool gone = idle && holder.empty();
    // Logged before the erase below, which destroys the holder and its name.
    if (gone && t.detail())
      DUV1_Printf(t.get(), "broker %s: execution group %s let go", owner->getBrokerNameNative(), holder.getName());
    it = gone ? executionGroups.erase(it) : std::next(it);
  }
  return 0;
}

// Raises or lowers history recording for one table on behalf of one request. Returns 1 when the
// request was recorded or removed, and 0 for a table out of range, a failed hold or the lowering
// of an unknown request.
int ZVX_PubSub_Statistics::setHistoryRecording(int on, int waitSeconds, int tableType, uint64_t request,
                                               const char* execGroupFilter) {
  if (tableType < 0 || tableType >= kPubSubTables) return 0;
  ZVX_DataHold hold = owner->collectPubSubStatData();
  if (hold.result() != 0) {
    ZVX_Log("zvxapsst.004", 0, 0, ZVXA106E, "ssi", owner->getBrokerNameNative(), kClass, hold.result());
    return 0;
  }
  History& h = history[tableType];
  int counted;
  if (on) {
    // A raise of a counted request: the end of one of its collections.
    PubSubHistoryRecorder& r = h.requests[request];
    r.execGroupFilter = execGroupFilter ? execGroupFilter : "";
    r.lastCollection = ZVX_Time::wallSeconds1901();
    r.interval = std::max(0, waitSeconds);
    counted = 1;
  } else {
    counted = h.requests.erase(request) ? 1 : 0;
  }
  // While any request remains, recording stays on and a pending switch-off is cancelled.
  if (!h.requests.empty()) {
    h.on = 1;
    h.turnOffWaitTime = 0;
  } else if (h.on) {
    // Each lowering moves the switch-off again.
    int64_t at = static_cast<int64_t>(ZVX_Time::wallSeconds1901()) + std::max(0, waitSeconds);
    h.turnOffWaitTime = static_cast<uint32_t>(std::min<int64_t>(at, UINT32_MAX));
  }
  updateHistoryFlag();
  return counted;
}

// The owner holds one flag for all tables, set while at least one of them is on. It must be called
// after each change to an on field.
void ZVX_PubSub_Statistics::updateHistoryFlag() {
  int any = 0;
  for (const History& h : history) any |= h.on;
  owner->setPubSubStatHistoryFlag(any);
}

// Can be 0 while isRecording() still gives 1: the last request is gone but its switch-off time has
// not passed.
int ZVX_PubSub_Statistics::recordingCount(int tableType) const {
  return tableType >= 0 && tableType < kPubSubTables ? static_cast<int>(history[tableType].requests.size()) : 0;
}

int ZVX_PubSub_Statistics::isRecording(int tableType) const {
  return tableType >= 0 && tableType < kPubSubTables ? history[tableType].on : 0;
}

uint32_t ZVX_PubSub_Statistics::getTurnOffWaitTime(int tableType) const {
  return tableType >= 0 && tableType < kPubSubTables ? history[tableType].turnOffWaitTime : 0;
}

void ZVX_PubSub_Statistics::setDataInRow(void* row, int tableType) const {
  // Copies exactly 256 bytes with no terminator added, so it relies on the padded form of the
  // name.
  if (char* column = ZVX_PubSubKeyColumn(row, tableType, kPubSubBrokerColumn))
    std::memcpy(column, owner->getBrokerNamePadded(), 256);
}

// Gives one row per call: 1 when the row was filled, 0 at the end or on failure. The place in the
// walk is kept in the handle, so the caller passes the same handle until it gets 0.
int ZVX_PubSub_Statistics::getPubSubStatData(void* row, int tableType, pubsubstatDataHandle* handle, int queryKind,
                                             int stampQueryTime, const char* execGroupFilter,
                                             const char* groupFilter, const char* topicFilter) {
  if (!row || !handle) return 0;
  if (!handle->groupIterator) {
    // The broker column is written only when a walk starts, and the group's columns only when a
    // holder is entered; later calls leave them as they are.
    setDataInRow(row, tableType);
    std::unique_ptr<HolderWalk> walk = ZVX_NewOwned<HolderWalk>();
    if (!walk) {
      if (pExcHndlr && pExcHndlr->getExcType() == 11)
        pExcHndlr->handleAndRemove("ZVX_PubSub_Statistics__RWSortedVectorIterator_1");
      ZVX_Log("zvxapsst.005", 1, 1, ZVXA098E, "si", owner->getBrokerNameNative(), 9523);
      return 0;
    }
    handle->groupIterator = std::move(walk);
  }
  auto* walk = static_cast<HolderWalk*>(handle->groupIterator.get());
  const bool filtered = execGroupFilter && *execGroupFilter;
  for (;;) {
    if (!handle->currentGroup) {
      // With holders A, B, C and the filter "B", A is skipped and B becomes current with next at
      // 2. Once B has no more rows, C is skipped, next reaches 3 and the walk ends.
      while (walk->next < executionGroups.size()) {
        PubSubStatExecutionGroup* h = executionGroups[walk->next++].get();
        if (filtered && std::strcmp(h->getName(), execGroupFilter) != 0) continue;
        handle->currentGroup = h;
        h->setDataInRow(row, tableType);
        break;
      }
      if (!handle->currentGroup) {
        handle->clear();
        return 0;
      }
    }
    // A 0 means this holder has no further matching row, so the loop moves to the next one instead
    // of ending the query.
    if (handle->currentGroup->getPubSubStatData(row, tableType, handle, queryKind, stampQueryTime, groupFilter,
                                                topicFilter))
      return 1;
    handle->currentGroup = nullptr;
  }
}

ZVX_Sub_Collector_Factory ZVX_PubSubStatisticsFactory() {
  ZVX_Sub_Collector_Factory f;
  f.create = [](ZVX_Broker_Collector* owner) -> ZVX_Broker_Sub_Collector* {
    ZVX_PubSub_Statistics* s = ZVX_New<ZVX_PubSub_Statistics>(owner);
    if (!s && pExcHndlr) pExcHndlr->terminateOnNew("ZVX_Broker_Collector__ZVX_PubSub_Statistics");
    return s;
  };
  // The downcast is valid because create above makes only this type; destroy must be given nothing
  // else.
  f.destroy = [](ZVX_Broker_Sub_Collector* sub) { delete static_cast<ZVX_PubSub_Statistics*>(sub); };
  return f;
}
