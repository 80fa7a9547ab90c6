#include "zvx_mflow_events.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <zvxfw/duv1.h>

#include "zvx_broker.h"
#include "zvx_broker_collector.h"
#include "zvx_event_records.h"
#include "zvx_exception.h"
#include "zvx_logger.h"
#include "zvx_new.h"
#include "zvx_repeat_log.h"
#include "zvx_subnode.h"
#include "zvx_time.h"
#include "zvx_trace.h"
#include "zvx_util.h"

namespace {
ZVX_TRACE_UNIT(gFlevUnit, "zvxaflev");

constexpr char kConfiguration[] = "Configuration";
constexpr char kStatus[] = "Status";
constexpr int kObjectBroker = 2;      // brev_desc1 of the broker itself
constexpr int kEmptyComponent = 9504;  // component number of message 123

bool earlier(_TimeStamp a, _TimeStamp b) {
  return a.seconds != b.seconds ? a.seconds < b.seconds : a.milliseconds < b.milliseconds;
}

// Both copies of a shared-memory string: UTF-8 first, then the local code page
// (the string holds one copy at a time).
// The width of the event's text columns. Its first width + 1 characters
// decide a column: a longer text is cut at width on a character boundary.
constexpr uint32_t kTextWidth = 256;

void setTextColumns(const ZVX_String& text, char* utf8Column, char* localColumn) {
  // Characters below 0x80 are the same bytes in both columns: copied as they
  // are, without a conversion.
  if (text.OK()) {
    const ZVX_Char* chars = text.getwcValue();
    const uint32_t n = std::min<uint32_t>(text.size(), kTextWidth + 1);
    uint32_t len = 0;
    while (len < n && chars[len] != 0 && chars[len] < 0x80) ++len;
    if (len == n || chars[len] == 0) {
      std::memset(utf8Column, ' ', kTextWidth);
      std::memset(localColumn, ' ', kTextWidth);
      const uint32_t kept = std::min(len, kTextWidth);
      for (uint32_t i = 0; i < kept; ++i) utf8Column[i] = localColumn[i] = static_cast<char>(chars[i]);
      return;
    }
  }
  char narrow[kTextWidth + 2];
  char utf8[3 * (kTextWidth + 1) + 1];
  text.utf8Prefix(utf8, kTextWidth + 1);
  ZVX_SetUTF8CharColumn(utf8Column, utf8, kTextWidth);
  text.narrowPrefix(narrow, kTextWidth + 1);
  ZVX_SetCharColumn(localColumn, narrow, kTextWidth);
}

// A fixed-width field of the data record as a terminated text.
template <size_t N>
void terminated(char (&out)[N + 1], const char* field) {
  std::memcpy(out, field, N);
  out[N] = '\0';
}

}  // namespace

ZVX_MFlow_Events::ZVX_MFlow_Events(ZVX_Broker_Collector* owner) : ZVX_Broker_Sub_Collector(owner), worker(*this) {
  std::memset(originnode, ' ', sizeof originnode);
  emptyGraceStart.store(ZVX_Time::monoMillis());
  if (worker.getStatus() == ZVX_Thread::UNUSABLE) {
    status = kStatusUnusable;
    ZVX_Log("zvxaflev.001", 0, 0, ZVXA015E, "ssis", "base", "ZVX_Thread", worker.getStatus(), "ZVX_MFlow_Events");
  }
}

ZVX_MFlow_Events::~ZVX_MFlow_Events() {
  stopRequested.store(1);
  worker.notify();
  if (owner) owner->getBrokerEvents().removeEventsListener(this);
  // The worker, the last member, ends the thread before the resource goes.
}

void ZVX_MFlow_Events::startGrace() {
  // The grace period set before the lift: a pass that sees the lift sees it.
  ZVX_MutexHold hold(graceLock);
  emptyGraceStart.store(ZVX_Time::monoMillis());
  emptyGrace.store(1);
  attachSuspended.store(0);
}

int ZVX_MFlow_Events::initialize() {
  ZVX_TraceScope trace(&gFlevUnit);
  owner->getBrokerEvents().addEventsListener(this);
  if (ZVX_Subnode* s = owner->getSubnode()) std::memcpy(originnode, s->getOriginnode(), sizeof originnode);
  attached.store(0);
  startGrace();
  stopRequested.store(0);
  // Admitted with the collector's other threads.
  worker.setThreadSet(owner->getThreadSet());
  if (status == 0) worker.start();
  return status;
}

int ZVX_MFlow_Events::cleanup() {
  stopRequested.store(1);
  // Shutdown is not held up by a flow-event interval per broker.
  worker.notify();
  owner->getBrokerEvents().removeEventsListener(this);
  return 0;
}

int ZVX_MFlow_Events::processEvent(zvx_zvxtbrev_data_t* row, ZVX_XML_ReplyMessage*, ZVX_JX_Message*,
                                   int isRetained) {
  if (!row) return 0;
  const bool configuration = std::strncmp(row->brev_type, kConfiguration, std::strlen(kConfiguration)) == 0;
  const bool brokerStatus = std::strncmp(row->brev_type, kStatus, std::strlen(kStatus)) == 0 &&
                            row->brev_desc1 == kObjectBroker && isRetained == 0;
  if (!configuration && !brokerStatus) return 0;
  startGrace();
  return 0;
}

void ZVX_MFlow_Events::prepareRow(zvx_zvxtflev_data_t* row) const {
  ZVX_BLANK_ROW(row, ZVX_ZVXTFLEV_COLUMNS);
  std::memcpy(row->originnode, originnode, sizeof row->originnode);
  std::memcpy(row->broker, owner->getBrokerNameNativePadded(), sizeof row->broker);
  std::memcpy(row->ubroker, owner->getBrokerNamePadded(), sizeof row->ubroker);
}

void ZVX_MFlow_Events::run() {
  ZVX_TraceScope trace(&gFlevUnit);
  zvx_zvxtflev_data_t row;
  prepareRow(&row);
  bool wasActive = false;
  for (;;) {
    if (stopRequested.load()) {
      brokerResource.reset();
      attached.store(0);
      return;
    }
    const int interval = std::max(1, owner->getFlevInterval());
    const int64_t start = ZVX_Time::monoMillis();
    const int64_t deadline = start + ZVX_Time::scaledSeconds(interval);
    bool works = false;
    if (owner->isBrokerActiveWithoutUpdate()) {
      works = true;
      if (!wasActive) {
        wasActive = true;
        ZVX_MutexHold hold(graceLock);
        emptyGraceStart.store(start);
      }
    } else {
      // One last read after the broker went inactive.
      works = attached.load() && wasActive;
      wasActive = false;
    }
    if (works) workPass(start, &row);
    const int64_t now = ZVX_Time::monoMillis();
    if (stopRequested.load()) continue;
    if (now < deadline) {
      worker.waitForNotifyMillis(deadline - now);
      continue;
    }
    const int late = static_cast<int>((now - deadline) / ZVX_Time::scaledMillis(1000));
    ZVX_Log("zvxaflev.005", 0, 1, ZVXA085W, "sii", owner->getBrokerNameNative(), interval, late);
  }
}

void ZVX_MFlow_Events::attach(int64_t start) {
  const char* uuid = owner->getBrokerUUIDNative();
  if (attached.load() || attachSuspended.load() || !uuid || !*uuid) return;
  const ZVX_String label(owner->getBrokerNameNative());
  const ZVX_String id(uuid);
  brokerId.setLabel(&label);
  brokerId.setUuid(&id);
  brokerResource.reset();
  ZVX_SegmentAttempt attempt(owner->getBrokerNameNative());
  brokerResource.reset(ZVX_New<ZVX_Broker>(&brokerId));
  if (!brokerResource) {
    if (pExcHndlr) pExcHndlr->terminateOnNew("ZVX_MFlow_Events__ZVX_Broker__1");
    return;
  }
  if (!brokerResource->OK()) {
    // A busy segment lock was reported with its file (ZVXA171W); the next
    // interval tries again.
    if (brokerResource->getStatus() != ZVX_Broker::kBusy && attempt.unusable(brokerResource->getStatus()))
      ZVX_Log("zvxaflev.002", 1, 1, ZVXA122E, "si", owner->getBrokerNameNative(), brokerResource->getStatus());
    brokerResource.reset();
    return;
  }
  attempt.usable();
  if (!brokerResource->isEmpty() || !brokerResource->isEventAreaEmpty()) {
    // Attached once the segment is kept.
    attached.store(1);
    return;
  }
  // The empty segment is let go and the state set before ZVXA123W is said;
  // a lift (processEvent) comes wholly before or after the decision.
  brokerResource.reset();
  bool suspended = false;
  {
    ZVX_MutexHold hold(graceLock);
    if (!emptyGrace.load()) {
      attachSuspended.store(1);
      suspended = true;
    } else if (start > emptyGraceStart.load() + ZVX_Time::scaledMillis(ZVX_Timing::kFlowEventEmptyGrace)) {
      emptyGrace.store(0);
    }
  }
  if (suspended) ZVX_Log("zvxaflev.003", 1, 1, ZVXA123W, "si", owner->getBrokerNameNative(), kEmptyComponent);
}

void ZVX_MFlow_Events::workPass(int64_t start, zvx_zvxtflev_data_t* row) {
  if (brokerResource && brokerResource->segmentReplaced()) {
    // The writer's segment was removed or replaced: let go of it and attach
    // the current one now.
    ZVX_Log("zvxaflev.006", 0, 1, ZVXA164W, "sii", owner->getBrokerNameNative(),
            brokerResource->getSegment()->getSegmentId(), kEmptyComponent);
    brokerResource.reset();
    attached.store(0);
  }
  attach(start);
  if (!brokerResource) return;
  ZVX_Ordered_Record_Set events;
  ZVX_ReturnCode rc = brokerResource->getEvents(&events);
  if (rc != ZVX_RC_OK)
    ZVX_Log("zvxaflev.004", 0, 0, ZVXA119E, "si", owner->getBrokerNameNative(), static_cast<int>(rc.getCode()));
  else
    processEventSample(events, row);
  events.clearAndDestroy();
}

void ZVX_MFlow_Events::processEventSample(const ZVX_Ordered_Record_Set& events, zvx_zvxtflev_data_t* row) {
  prepareRow(row);
  std::vector<const ZVX_EVIR*> order;
  order.reserve(events.entries());
  for (const ZVX_Record* r : events.items())
    if (r && r->type() == ZVX_EVIR_TYPE) order.push_back(static_cast<const ZVX_EVIR*>(r));
  auto older = [](const ZVX_EVIR* a, const ZVX_EVIR* b) {
    return earlier(a->getData().timeStamp(), b->getData().timeStamp());
  };
  if (!std::is_sorted(order.begin(), order.end(), older)) std::stable_sort(order.begin(), order.end(), older);
  // The templates of the events a little ahead are fetched while the rows
  // before them are made: first the template, then its texts.
  for (size_t i = 0; i < order.size(); ++i) {
    if (i + 4 < order.size()) __builtin_prefetch(&order[i + 4]->getTemplate());
    if (i + 2 < order.size()) {
      const ZVX_EVTR& t = order[i + 2]->getTemplate();
      __builtin_prefetch(t.getExecGroup().getwcValue());
      __builtin_prefetch(t.getMsgFlow().getwcValue());
      __builtin_prefetch(t.getNode().getwcValue());
      __builtin_prefetch(t.getEventMsg().getwcValue());
    }
    signalEvent(*order[i], row);
  }
}

void ZVX_MFlow_Events::signalEvent(const ZVX_EVIR& event, zvx_zvxtflev_data_t* row) {
  // Every per-event column afresh: a shorter value leaves nothing of an
  // earlier one.
  ZVX_SetTimeColumn(row->flev_dttm, event.getEventTime(), sizeof row->flev_dttm);
  static_assert(sizeof row->exec_group == kTextWidth && sizeof row->uexec_grop == kTextWidth &&
                sizeof row->flev_msg == kTextWidth && sizeof row->uflev_msg == kTextWidth);
  setTextColumns(event.getExecGroup(), row->uexec_grop, row->exec_group);
  setTextColumns(event.getMsgFlow(), row->umsg_flow, row->msg_flow);
  setTextColumns(event.getNode(), row->unode_labl, row->node_label);
  setTextColumns(event.getEventMsg(), row->uflev_msg, row->flev_msg);
  row->node_type = static_cast<int32_t>(event.getNodeType());
  row->thread = static_cast<int32_t>(event.getThreadID());
  ZVX_SetHexColumn(row->message_id, event.getMsgID(), sizeof row->message_id, ZVX_EVDR::kIdLength);
  ZVX_SetHexColumn(row->correl_id, event.getCorelID(), sizeof row->correl_id, ZVX_EVDR::kIdLength);
  char date[ZVX_EVDR::kDateLength + 1];
  char time[ZVX_EVDR::kDateLength + 1];
  terminated<ZVX_EVDR::kDateLength>(date, event.getPutDate());
  terminated<ZVX_EVDR::kDateLength>(time, event.getPutTime());
  ZVX_SetTimeColumn(row->put_dttm, date, time, sizeof row->put_dttm, 1);
  // The stored bytes up to a NUL (none: all 28), blank-filled.
  std::memset(row->put_appl, ' ', sizeof row->put_appl);
  const char* appl = event.getPutApplName();
  std::memcpy(row->put_appl, appl, strnlen(appl, sizeof row->put_appl));
  row->put_atype = event.getPutApplType();
  unsigned long pushed = ZVX_PushFlowEvent(row);
  if (DUV1_Sync(&gFlevUnit) & DUV1_DETAIL) DUV1_Printf(&gFlevUnit, "Flow event pushed, result %lu", pushed);
  owner->addFlowEvent(row);
}

namespace {
ZVX_Broker_Sub_Collector* createEvents(ZVX_Broker_Collector* owner) {
  ZVX_MFlow_Events* e = ZVX_New<ZVX_MFlow_Events>(owner);
  if (!e && pExcHndlr) pExcHndlr->terminateOnNew("ZVX_Broker_Collector__ZVX_MFlow_Events");
  return e;
}
// Takes what createEvents made into its owning handle, which ends it.
void destroyEvents(ZVX_Broker_Sub_Collector* sub) {
  std::unique_ptr<ZVX_MFlow_Events> owned(static_cast<ZVX_MFlow_Events*>(sub));
}
}  // namespace

ZVX_Sub_Collector_Factory ZVX_MFlowEventsFactory() { return {&createEvents, &destroyEvents}; }
