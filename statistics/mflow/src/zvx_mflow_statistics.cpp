// The statistics sub-collector's cycle: snapshot slots, reset detection,
// history baselines, staggering, the empty-area grace, and the take actions.
#include "zvx_mflow_statistics.h"

#include <cstring>

#include <zvxfw/duv1.h>

#include "zvx_broker.h"
#include "zvx_broker_collector.h"
#include "zvx_exception.h"
#include "zvx_logger.h"
#include "zvx_msgids.h"
#include "zvx_repeat_log.h"
#include "zvx_new.h"
#include "zvx_selfdiscovery.h"
#include "zvx_stat_figures.h"
#include "zvx_time.h"
#include "zvx_topology_link.h"
#include "zvx_trace.h"

// The trace unit of the sub-collector, its rows included.
DUV1_Unit gMfstUnit = {"zvxamfst", 0, -1};

namespace {

constexpr int kSnapshotComponent = 9502;
constexpr int kUserComponent = 9521;
constexpr int kEmptyAreaCode = 9502;

uint32_t now1901() { return ZVX_Time::wallSeconds1901(); }

// Whole seconds only: the division drops the rest, so 1999 milliseconds give 1.
uint32_t secondsOf(int64_t millis) { return static_cast<uint32_t>(millis / 1000); }

// traceSlots indexes this by slot number, so the order here must follow the Slot enumeration.
const char* const kSlotNames[] = {"current", "previous", "historical", "currentForHistory", "resetHistory"};

}  // namespace

// The history clock starts at construction, so the first history interval is counted from here. A
// lock that could not be made leaves a status other than 0, and processCycle then returns before
// it touches a slot.
ZVX_MFlow_Statistics::ZVX_MFlow_Statistics(ZVX_Broker_Collector* collector) : ZVX_Broker_Sub_Collector(collector) {
  lastHistoryTime.store(now1901());
  if (statLock.getStatus() != 0) {
    status = kStatLockFailed;
    ZVX_Log("zvxamfst.001", 0, 0, ZVXA015E, "ssis", "statLock", "ZVX_Mutex", statLock.getStatus(),
            "ZVX_MFlow_Statistics");
  }
}

ZVX_MFlow_Statistics::~ZVX_MFlow_Statistics() {
  for (Shared& s : slots) s.reset();
  userStatistics.clear();
}

// Must be paired with cleanup, which takes the listener off again. The grace starts open, so an
// empty statistics area is not reported while the broker may still be filling it. The status of
// the constructor is passed on.
int ZVX_MFlow_Statistics::initialize() {
  owner->getBrokerEvents().addEventsListener(this);
  currentAreaSet = 0;
  emptyAreaReported = 0;
  emptyAreaGrace = 1;
  graceStartTime = now1901();
  brokerActive = 0;
  definedBroker = owner->getDefinedBroker();
  return status;
}

int ZVX_MFlow_Statistics::cleanup() {
  owner->getBrokerEvents().removeEventsListener(this);
  return 0;
}

// A configuration event, or a Status event with brev_desc1 2 that is not retained, opens the grace
// again. Clearing emptyAreaReported matters as much: while it is set and no area is in use,
// moveSlots does nothing. The types are compared by prefix, so a longer type that begins the same
// way matches too.
int ZVX_MFlow_Statistics::processEvent(zvx_zvxtbrev_data_t* row, ZVX_XML_ReplyMessage*, ZVX_JX_Message*,
                                       int isRetained) {
  if (!row) return 0;
  const bool configuration = std::memcmp(row->brev_type, "Configuration", 13) == 0;
  const bool brokerStatus = std::memcmp(row->brev_type, "Status", 6) == 0 && row->brev_desc1 == 2 && !isRetained;
  if (configuration || brokerStatus) {
    emptyAreaReported = 0;
    emptyAreaGrace = 1;
    graceStartTime = now1901();
  }
  return 0;
}

// Tells whether history needs a baseline older than the previous snapshot. With a cycle of 300
// seconds, a history interval of 900 does, as does 0 (none set yet); one of 300 does not, since
// setHistoryCycle then takes the live pair itself.
bool ZVX_MFlow_Statistics::separateBaseline() const {
  if (!owner->isStatsHistoryOn()) return false;
  const int h = historyInterval.load();
  return h == 0 || h > owner->getCycleInterval();
}

// Slots share snapshots by pointer, so reading over or emptying one changes what its other slots
// show. An empty slot is never held elsewhere.
bool ZVX_MFlow_Statistics::heldElsewhere(Slot s) const {
  for (int i = 0; i < SLOTS; ++i)
    if (i != s && slots[i] && slots[i] == slots[s]) return true;
  return false;
}

void ZVX_MFlow_Statistics::lockFailed(const char* key, int rc) {
  ZVX_Log(key, 0, 0, ZVXA106E, "ssi", owner->getBrokerNameNative(), "ZVX_MFlow_Statistics", rc);
}

int ZVX_MFlow_Statistics::processCycle() {
  if (status != 0 || !owner->isFullCycle()) return status;
  ZVX_TraceScope trace(&gMfstUnit);
  // A lengthened interval is put back at the next full cycle, before the test below decides
  // whether to lengthen it again.
  if (cycleStaggered) {
    owner->setInterval(owner->getCycleInterval());
    cycleStaggered = 0;
  }
  // When history runs at least as often as this cycle and was last taken within the stagger
  // window, the two run close together. The longer interval moves the following cycle away from
  // it.
  const int h = historyInterval.load();
  if (owner->isStatsHistoryOn() && h >= 1 && owner->getCycleInterval() >= h &&
      now1901() < lastHistoryTime.load() + secondsOf(ZVX_Timing::kStatsStaggerWindow)) {
    owner->setInterval(owner->getCycleInterval() + static_cast<int>(secondsOf(ZVX_Timing::kStatsStagger)));
    cycleStaggered = 1;
    if (DUV1_Sync(&gMfstUnit) & DUV1_DETAIL)
      DUV1_Printf(&gMfstUnit, "%s: statistics cycle staggered with the history cycle", owner->getBrokerNameNative());
  }

  {
    // A hold that fails skips the work of this cycle but leaves status alone, so the next full
    // cycle tries again. On the normal path the block ends the hold before the slots are traced.
    const ZVX_DataHold hold = owner->collectData();
    if (hold.result() != 0) {
      lockFailed("zvxamfst.004", hold.result());
      traceSlots("cycle");
      return status;
    }
    if (!owner->isBrokerActive()) {
      goInactive();
    } else {
      // The grace is timed from the first active cycle, so time the broker spent inactive does not
      // use it up.
      if (!brokerActive) {
        brokerActive = 1;
        graceStartTime = now1901();
      }
      // The order matters: snapshots of a replaced segment must go before moveSlots could pick one
      // to be read over. moveSlots may leave no current snapshot, for instance without a UUID or
      // with an empty area, hence the test before the read.
      dropReplacedSegment();
      moveSlots();
      if (status == 0 && slots[CURRENT]) readCurrent();
    }
    // Expired user samples are dropped whether or not the broker is active, but still under the
    // hold.
    cleanUserStatistics();
  }
  traceSlots("cycle");
  return status;
}

// One snapshot on a replaced segment is enough to drop them all, those of the users included.
// Clearing both area flags lets moveSlots open the new segment in this same cycle.
void ZVX_MFlow_Statistics::dropReplacedSegment() {
  int replaced = -1;
  for (const Shared& s : slots)
    if (s && s->broker && s->broker->segmentReplaced()) {
      replaced = s->broker->getSegment()->getSegmentId();
      break;
    }
  if (replaced == -1) return;
  // Every snapshot lets go of the old segment; the slots start again as at
  // the first cycle, on the current segment.
  ZVX_Log("zvxamfst.022", 0, 1, ZVXA164W, "sii", owner->getBrokerNameNative(), replaced, kSnapshotComponent);
  for (Shared& s : slots) s.reset();
  for (const auto& u : userStatistics) u->forgetSnapshots();
  currentAreaSet = 0;
  emptyAreaReported = 0;
}

// Chooses the snapshot that readCurrent reads into and keeps the last one as previous. The first
// cycle puts one snapshot, A, in both slots; the second opens B as current and leaves A as
// previous. After that snapshots are reused where no other slot needs them, so the cycle does not
// open the segment anew each time.
void ZVX_MFlow_Statistics::moveSlots() {
  if (!currentAreaSet && !emptyAreaReported) {
    const char* uuid = owner->getBrokerUUIDNative();
    if (!uuid || !*uuid) return;
    currentAreaSet = 1;
    const ZVX_String label(owner->getBrokerNameNative()), id(uuid);
    brokerResourceId = ZVX_Resource_ID(&id, &label);
    for (Shared& s : slots) s.reset();
    setNewCurrentBroker();
    slots[PREVIOUS] = slots[CURRENT];
    return;
  }
  if (!currentAreaSet) return;
  // There is nothing to rotate when current is missing, has no broker or is the previous one as
  // well. Only current is replaced, so the previous snapshot stays for comparison, also after an
  // inactive spell.
  if (!slots[CURRENT] || !slots[CURRENT]->broker || slots[CURRENT] == slots[PREVIOUS]) {
    setNewCurrentBroker();
    return;
  }
  Shared c = slots[CURRENT];
  // With A previous and B current, the first baseline is A. B becomes previous, and a third
  // snapshot is opened because A may no longer be read over.
  if (!slots[HISTORICAL] && separateBaseline()) {
    slots[HISTORICAL] = slots[PREVIOUS];
    setNewCurrentBroker();
    slots[PREVIOUS] = c;
  } else if (slots[PREVIOUS] == slots[CURRENT_FOR_HISTORY] && separateBaseline()) {
    // The previous snapshot was the current one of the last history sample, so it becomes the new
    // baseline and the old baseline is read over. With baseline A, previous B and current C, this
    // gives current A, baseline B and previous C. The two history slots are released, which also
    // ends the keeping of figures from before a reset.
    slots[CURRENT] = slots[HISTORICAL];
    slots[HISTORICAL] = slots[PREVIOUS];
    slots[RESET_HISTORY].reset();
    slots[CURRENT_FOR_HISTORY].reset();
    slots[PREVIOUS] = c;
  } else {
    // The plain case swaps the two: the older snapshot is read over and the newer one becomes
    // previous.
    slots[CURRENT] = slots[PREVIOUS];
    slots[PREVIOUS] = c;
  }
  // A snapshot that another slot still shows is not read over, and one that
  // only stands for zero statistics has nothing to read into: the current
  // one is then a new snapshot.
  if (!slots[CURRENT] || !slots[CURRENT]->broker || heldElsewhere(CURRENT)) setNewCurrentBroker();
}

// Reads the segment into the snapshot moveSlots chose, and looks for a reset afterwards. The read
// time is taken just before the read and stored only when the read succeeds.
void ZVX_MFlow_Statistics::readCurrent() {
  ZVX_Stat_Snapshot& s = *slots[CURRENT];
  ZVX_Broker* b = s.broker.get();
  b->flush();
  const uint32_t t = now1901();
  const ZVX_ReturnCode rc = b->readStatsArea(0);
  b->initStatistics();
  setAgentOnlyInfo(b);
  if (rc != ZVX_RC_OK) {
    ZVX_Log("zvxamfst.002", 0, 0, ZVXA121E, "si", owner->getBrokerNameNative(), static_cast<int>(rc));
    // What was read is not used: the snapshot stands for zero statistics and
    // is no previous one to compare with; the pair read before stays.
    s.empty();
    if (slots[PREVIOUS] != slots[CURRENT]) {
      Shared keep = slots[PREVIOUS];
      slots[PREVIOUS] = slots[CURRENT];
      slots[CURRENT] = keep;
    }
    // Without a previous snapshot there is nothing to fall back on, so both slots show the emptied
    // one.
    if (!slots[CURRENT]) slots[CURRENT] = slots[PREVIOUS];
    return;
  }
  s.readTime = t;
  s.emptied = false;
  // The first snapshot only records the reset time, having nothing to compare with. Later, any
  // difference counts as a reset, also a time that went back.
  if (slots[PREVIOUS] == slots[CURRENT]) {
    lastResetTime = b->lastResetTime();
  } else if (b->lastResetTime() != lastResetTime) {
    handleReset();
  }
}

// Keeps figures from before a reset from being subtracted from those after it. The new reset time
// is stored first, so the same reset is handled once.
void ZVX_MFlow_Statistics::handleReset() {
  const uint32_t resetTime = slots[CURRENT]->broker->lastResetTime();
  ZVX_Log("zvxamfst.003", 0, 1, ZVXA125I, "s", owner->getBrokerNameNative());
  lastResetTime = resetTime;
  if (slots[HISTORICAL] && !slots[RESET_HISTORY] && slots[PREVIOUS] != slots[CURRENT_FOR_HISTORY] &&
      separateBaseline()) {
    // The figures from before the reset are set aside for history until the baseline next moves or
    // the slots start again. Current then fills the previous slot too, which makes the next
    // moveSlots open a new snapshot.
    slots[RESET_HISTORY] = slots[PREVIOUS];
    slots[PREVIOUS] = slots[CURRENT];
    return;
  }
  if (slots[PREVIOUS]) {
    // True when the previous snapshot is about to become the baseline. It is then emptied in place
    // although the history slot shares it, and the present baseline is emptied with it, so that
    // both sides of the history comparison start from zero.
    const bool baselineToo = slots[HISTORICAL] && slots[PREVIOUS] == slots[CURRENT_FOR_HISTORY] && separateBaseline();
    if (heldElsewhere(PREVIOUS) && !baselineToo) {
      // Another slot still shows it: the previous figures become a new empty
      // snapshot rather than emptying what the other slot shows
      // (docs/decisions.md).
      slots[PREVIOUS] = std::make_shared<ZVX_Stat_Snapshot>();
      slots[PREVIOUS]->emptied = true;
    } else {
      slots[PREVIOUS]->empty();
    }
    if (baselineToo) slots[HISTORICAL]->empty();
  }
}

// Moves the last figures to previous and leaves current empty, so later inactive cycles return at
// the second line. When the broker is back, moveSlots opens a new current snapshot and compares it
// with these figures.
void ZVX_MFlow_Statistics::goInactive() {
  brokerActive = 0;
  if (!currentAreaSet || !slots[CURRENT]) return;
  if (slots[PREVIOUS] != slots[CURRENT]) {
    // The previous slot is about to be overwritten, so the handover of the baseline that moveSlots
    // would make at its next move is made here.
    if (slots[PREVIOUS] && slots[PREVIOUS] == slots[CURRENT_FOR_HISTORY] && separateBaseline()) {
      if (slots[PREVIOUS] != slots[HISTORICAL]) slots[HISTORICAL] = slots[PREVIOUS];
      slots[CURRENT_FOR_HISTORY].reset();
    }
    slots[PREVIOUS] = slots[CURRENT];
  }
  slots[CURRENT].reset();
}

std::unique_ptr<ZVX_Broker> ZVX_MFlow_Statistics::newBroker(int* rc, const char* site, const char* allocKey,
                                                            const char* usableKey, int component, bool productEvent) {
  *rc = 0;
  ZVX_SegmentAttempt attempt(owner->getBrokerNameNative());
  std::unique_ptr<ZVX_Broker> b(ZVX_New<ZVX_Broker>(&brokerResourceId));
  if (!b) {
    *rc = kAllocation;
    if (pExcHndlr && pExcHndlr->getExcType() == 11) pExcHndlr->handleAndRemove(site);
    ZVX_Log(allocKey, 1, 1, ZVXA098E, "si", owner->getBrokerNameNative(), component);
    return nullptr;
  }
  if (!b->OK()) {
    *rc = kNotUsable;
    if (attempt.unusable(b->getStatus()))
      ZVX_Log(usableKey, productEvent ? 1 : 0, 1, ZVXA122E, "si", owner->getBrokerNameNative(), b->getStatus());
    return nullptr;
  }
  attempt.usable();
  return b;
}

// Fills the current slot only with a usable snapshot whose area is not empty. Without memory,
// status is set and no later cycle does any work. With an unusable segment, currentAreaSet is
// cleared, so the next cycle starts the slots again.
void ZVX_MFlow_Statistics::setNewCurrentBroker() {
  Shared s(ZVX_New<ZVX_Stat_Snapshot>());
  ZVX_SegmentAttempt attempt(owner->getBrokerNameNative());
  ZVX_Broker* b = s ? ZVX_New<ZVX_Broker>(&brokerResourceId) : nullptr;
  if (!b) {
    status = kSnapshotAllocation;
    if (pExcHndlr) pExcHndlr->terminateOnNew("ZVX_MFlow_Statistics__ZVX_Broker");
    return;
  }
  s->broker.reset(b);
  if (!b->OK()) {
    // A busy segment lock was reported with its file (ZVXA171W); the next
    // full cycle tries again.
    if (b->getStatus() != ZVX_Broker::kBusy && attempt.unusable(b->getStatus()))
      ZVX_Log("zvxamfst.007", 1, 1, ZVXA122E, "si", owner->getBrokerNameNative(), b->getStatus());
    slots[CURRENT].reset();
    currentAreaSet = 0;
    return;
  }
  attempt.usable();
  // Within the grace an empty area is passed over silently, and an existing previous snapshot is
  // kept for the next try. After it, the area is reported once and moveSlots stays idle until
  // processEvent or a replaced segment clears the mark.
  if (b->isEmpty()) {
    if (!emptyAreaGrace) {
      ZVX_Log("zvxamfst.008", 1, 1, ZVXA123W, "si", owner->getBrokerNameNative(), kEmptyAreaCode);
      emptyAreaReported = 1;
      currentAreaSet = 0;
    } else if (!slots[PREVIOUS]) {
      currentAreaSet = 0;
    }
    slots[CURRENT].reset();
    // The grace ends only after this cycle's own check, so the cycle that finds it run out is
    // still silent and the next empty one reports.
    if (emptyAreaGrace && now1901() > graceStartTime + secondsOf(ZVX_Timing::kStatsEmptyAreaGrace)) emptyAreaGrace = 0;
    return;
  }
  slots[CURRENT] = std::move(s);
}

// Takes the history sample by sharing snapshots between slots; nothing is read here. It is called
// with the history interval in seconds and must have the hold, since it changes the same slots as
// the cycle.
void ZVX_MFlow_Statistics::setHistoryCycle(int h) {
  ZVX_DataHold hold = owner->collectData();
  if (hold.result() != 0) {
    lockFailed("zvxamfst.006", hold.result());
    return;
  }
  const int old = historyInterval.load();
  if (old != 0 && h != old)
    ZVX_Log("zvxamfst.005", 0, 1, ZVXA118W, "sii", owner->getBrokerNameNative(), h, old);
  historyInterval.store(h);
  const uint32_t now = now1901();
  // A request may come a little before the full interval has passed and still count. The sum is
  // formed in signed 64 bits so that it cannot wrap. Without a history sample in its slot, one is
  // taken at once, due or not.
  const int64_t due = static_cast<int64_t>(lastHistoryTime.load()) + h - secondsOf(ZVX_Timing::kStatsHistoryEarly);
  if (static_cast<int64_t>(now) >= due || !slots[CURRENT_FOR_HISTORY]) {
    // With history at least as frequent as the cycle, the live pair serves as the history pair.
    if (owner->getCycleInterval() >= h) {
      slots[HISTORICAL] = slots[PREVIOUS];
      slots[CURRENT_FOR_HISTORY] = slots[CURRENT];
    } else if (slots[HISTORICAL]) {
      // While the broker is inactive there is no current snapshot; the figures goInactive left as
      // previous stand in, unless the last history sample already showed them.
      if (slots[CURRENT])
        slots[CURRENT_FOR_HISTORY] = slots[CURRENT];
      else if (slots[PREVIOUS] && slots[PREVIOUS] != slots[CURRENT_FOR_HISTORY])
        slots[CURRENT_FOR_HISTORY] = slots[PREVIOUS];
      else
        slots[CURRENT_FOR_HISTORY].reset();
    } else {
      slots[CURRENT_FOR_HISTORY].reset();
    }
    lastHistoryTime.store(now);
  }
  hold.release();
  traceSlots("history");
}

// Completes a snapshot after initStatistics, for the cycle and for user samples alike. Each
// execution group with a process id is looked up under three names in turn until one matches; an
// id of 0 means no process to look for.
void ZVX_MFlow_Statistics::setAgentOnlyInfo(ZVX_Broker* snapshot) {
  if (!snapshot) return;
  for (ZVX_TRBX_Resource* r : snapshot->getExecutionGroups().items()) {
    auto* g = static_cast<ZVX_Execution_Group*>(r);
    const int pid = g->getProcessId();
    if (pid != 0) {
      int found = 0;
      for (const char* name : {"Tarnwheel", "Tarnwheel32", "Tarnwheel64"}) {
        found = ZVX_SelfDiscovery::getJobInfo(pid, name, owner->getBrokerName(), g->jobName, g->startTime, g->asid);
        if (found) break;
      }
      g->processFound = found ? 1 : 0;
    } else {
      g->processFound = 0;
    }
    for (ZVX_TRBX_Resource* f : g->getMessageFlows().items()) static_cast<ZVX_Message_Flow*>(f)->buildSubFlowCollection();
  }
}

void ZVX_MFlow_Statistics::traceSlots(const char* when) {
  if (!(DUV1_Sync(&gMfstUnit) & DUV1_DETAIL)) return;
  // The addresses show the sharing: two slots with the same one hold the same snapshot.
  for (int i = 0; i < SLOTS; ++i)
    DUV1_Printf(&gMfstUnit, "%s %s: %s %p read %u", owner->getBrokerNameNative(), when, kSlotNames[i],
                static_cast<void*>(slots[i].get()), slotTime(static_cast<Slot>(i)));
}

// ------------------------------------------------------------ take actions

int ZVX_MFlow_Statistics::resetStatistics() {
  const ZVX_DataHold hold = owner->collectData();
  if (hold.result() != 0) {
    lockFailed("zvxamfst.015", hold.result());
    return kLockFailed;
  }
  int result = 0;
  const char* uuid = owner->getBrokerUUIDNative();
  if (!uuid || !*uuid) {
    result = kNoUUID;
  } else {
    // The segment is opened on its own; the snapshots are not touched.
    const ZVX_String label(owner->getBrokerNameNative()), id(uuid);
    const ZVX_Resource_ID rid(&id, &label);
    ZVX_SegmentAttempt attempt(owner->getBrokerNameNative());
    std::unique_ptr<ZVX_Broker> b(ZVX_New<ZVX_Broker>(&rid));
    if (!b) {
      result = kAllocation;
      if (pExcHndlr && pExcHndlr->getExcType() == 11) pExcHndlr->handleAndRemove("ZVX_MFlow_Statistics__ZVX_Broker_R");
      ZVX_Log("zvxamfst.013", 1, 1, ZVXA098E, "si", owner->getBrokerNameNative(), kSnapshotComponent);
    } else if (!b->OK()) {
      // A busy segment lock was reported with its file (ZVXA171W).
      result = b->getStatus() == ZVX_Broker::kBusy ? kSegmentBusy : kNotUsable;
      if (result == kNotUsable && attempt.unusable(b->getStatus()))
        ZVX_Log("zvxamfst.014", 1, 1, ZVXA122E, "si", owner->getBrokerNameNative(), b->getStatus());
    } else {
      attempt.usable();
      // The slots are not adjusted here. They react when readCurrent finds a different reset time
      // and calls handleReset.
      if (b->resetStatistics(1) == ZVX_RC_LOCK) result = kSegmentBusy;
    }
  }
  return result;
}

// Callers hold the collector's data, and the pointer returned stays owned by the list, so it must
// not be used after the hold ends.
UserStatistics* ZVX_MFlow_Statistics::findUserStatistics(const char* user) {
  if (!user || !*user || userStatistics.empty()) return nullptr;
  if (DUV1_Sync(&gMfstUnit) & DUV1_DETAIL)
    DUV1_Printf(&gMfstUnit, "Find stats for user %s; length %d\n", user, static_cast<int>(std::strlen(user)));
  for (const auto& u : userStatistics)
    if (u->getUser() == user) return u.get();
  return nullptr;
}

int ZVX_MFlow_Statistics::createUserStatistics(char* user, int minutes) {
  const ZVX_DataHold hold = owner->collectData();
  if (hold.result() != 0) {
    lockFailed("zvxamfst.017", hold.result());
    return kLockFailed;
  }
  int result;
  if (!user || !*user) {
    result = kNoUser;
  } else if (findUserStatistics(user)) {
    result = kUserExists;
  } else {
    std::unique_ptr<UserStatistics> u(ZVX_New<UserStatistics>(user, minutes));
    if (!u) {
      if (pExcHndlr && pExcHndlr->getExcType() == 11)
        pExcHndlr->handleAndRemove("ZVX_MFlow_Statistics__UserStatistics");
      ZVX_Log("zvxamfst.016", 1, 1, ZVXA098E, "si", owner->getBrokerNameNative(), kUserComponent);
      result = kAllocation;
    } else {
      // The plain pointer is taken first because u is null after the move. The entry is listed
      // before its first sample, so it stays when that sample fails, and sampleUserStatistics can
      // try again.
      UserStatistics* entry = u.get();
      userStatistics.push_back(std::move(u));
      result = entry->takeSample(owner, this);
    }
  }
  return result;
}

int ZVX_MFlow_Statistics::sampleUserStatistics(char* user) {
  const ZVX_DataHold hold = owner->collectData();
  if (hold.result() != 0) {
    lockFailed("zvxamfst.018", hold.result());
    return kLockFailed;
  }
  UserStatistics* u = findUserStatistics(user);
  return u ? u->takeSample(owner, this) : kNoUser;
}

int ZVX_MFlow_Statistics::destroyUserStatistics(char* user) {
  const ZVX_DataHold hold = owner->collectData();
  if (hold.result() != 0) {
    lockFailed("zvxamfst.019", hold.result());
    return kLockFailed;
  }
  int result = kNoUser;
  if (UserStatistics* u = findUserStatistics(user)) {
    for (auto it = userStatistics.begin(); it != userStatistics.end(); ++it)
      if (it->get() == u) {
        // The loop must end here, since erasing makes the iterator invalid.
        userStatistics.erase(it);
        break;
      }
    result = 0;
  }
  return result;
}

void ZVX_MFlow_Statistics::cleanUserStatistics() {
  for (auto it = userStatistics.begin(); it != userStatistics.end();) {
    if ((*it)->passedMaxInactivityTime()) {
      if (DUV1_Sync(&gMfstUnit) & DUV1_DETAIL)
        DUV1_Printf(&gMfstUnit, "User Stats to delete %p ; actually deleted %p \n", static_cast<void*>(it->get()),
                    static_cast<void*>(it->get()));
      it = userStatistics.erase(it);
    } else {
      ++it;
    }
  }
}

// ------------------------------------------------------- per-user samples

UserStatistics::UserStatistics(const char* key, int maxInactivityMinutes)
    : user(key ? key : ""), maxInactivitySeconds(static_cast<int64_t>(maxInactivityMinutes) * 60) {
  lastAccess.store(now1901());
}

// Alternates two snapshots per user. The first call opens A, the second opens B with A as
// previous, and the third reads over A with B as previous, so the segment is not opened again
// while both last.
int UserStatistics::takeSample(ZVX_Broker_Collector* collector, ZVX_MFlow_Statistics* statistics) {
  int result = 0;
  // A pair read from a segment that was replaced is no pair to go on from.
  if ((current.broker && current.broker->segmentReplaced()) ||
      (previous.broker && previous.broker->segmentReplaced()))
    forgetSnapshots();
  std::swap(current, previous);
  if (!current.broker) {
    const char* uuid = collector->getBrokerUUIDNative();
    if (!uuid || !*uuid) {
      result = ZVX_MFlow_Statistics::kNoUUID;
    } else {
      const ZVX_String label(collector->getBrokerNameNative()), id(uuid);
      const ZVX_Resource_ID rid(&id, &label);
      ZVX_SegmentAttempt attempt(collector->getBrokerNameNative());
      std::unique_ptr<ZVX_Broker> b(ZVX_New<ZVX_Broker>(&rid));
      if (!b) {
        if (pExcHndlr && pExcHndlr->getExcType() == 11)
          pExcHndlr->handleAndRemove("ZVX_MFlow_Statistics__UserStatistics__ZVX_Broker");
        ZVX_Log("zvxamfst.020", 1, 1, ZVXA098E, "si", collector->getBrokerNameNative(), kUserComponent);
        result = ZVX_MFlow_Statistics::kAllocation;
      } else if (!b->OK() && b->getStatus() == ZVX_Broker::kBusy) {
        result = ZVX_MFlow_Statistics::kSegmentBusy;
      } else if (!b->OK()) {
        if (attempt.unusable(b->getStatus()))
          ZVX_Log("zvxamfst.021", 1, 1, ZVXA122E, "si", collector->getBrokerNameNative(), b->getStatus());
        result = ZVX_MFlow_Statistics::kNotUsable;
      } else {
        attempt.usable();
        current.broker = std::move(b);
      }
    }
    // After the swap, previous holds the former current snapshot. With nothing opened to compare
    // it with, it is dropped as well.
    if (!current.broker && previous.broker) previous = ZVX_Stat_Snapshot{};
  }
  if (current.broker) {
    ZVX_Broker* b = current.broker.get();
    b->flush();
    const uint32_t t = now1901();
    const ZVX_ReturnCode rc = b->readStatsArea(0);
    b->initStatistics();
    statistics->setAgentOnlyInfo(b);
    if (rc != ZVX_RC_OK) {
      // What was read is not used: the former current snapshot stays, the
      // emptied one is no previous snapshot to compare with.
      current.empty();
      std::swap(current, previous);
      // On a first sample there was no former snapshot to bring back, so the second swap returns
      // the emptied one to current.
      if (!current.broker) std::swap(current, previous);
    } else {
      current.readTime = t;
      current.emptied = false;
      // Counters from before a reset cannot be subtracted from those after it, so the previous
      // snapshot is emptied.
      if (previous.broker && previous.broker->lastResetTime() != b->lastResetTime()) previous.empty();
    }
  }
  updateLastAccessTime();
  return result;
}

int UserStatistics::passedMaxInactivityTime() const {
  // A limit of 0 or less never expires. With 5 minutes the limit is 300 seconds: an entry idle for
  // 300 stays, one idle for 301 goes.
  if (maxInactivitySeconds <= 0) return 0;
  const uint32_t now = now1901();
  const uint32_t last = lastAccess.load();
  // A clock that stepped back counts as no time passed.
  const int64_t idle = now > last ? static_cast<int64_t>(now - last) : 0;
  return idle > maxInactivitySeconds ? 1 : 0;
}

void UserStatistics::forgetSnapshots() {
  current = ZVX_Stat_Snapshot{};
  previous = ZVX_Stat_Snapshot{};
}

void UserStatistics::updateLastAccessTime() { lastAccess.store(now1901()); }

ZVX_Broker* UserStatistics::getCurrentStats() {
  updateLastAccessTime();
  return current.broker.get();
}

// An emptied snapshot is given as null, so the caller sees no previous figures. Asking counts as
// an access even then.
ZVX_Broker* UserStatistics::getPreviousStats() {
  updateLastAccessTime();
  return previous.broker && !previous.emptied ? previous.broker.get() : nullptr;
}

uint32_t UserStatistics::getCurrentInterval() const {
  // Gives 0 whenever getPreviousStats would give null. Unlike the getters, it does not renew the
  // access time.
  if (!previous.broker || previous.emptied || previous.readTime == 0) return 0;
  return ZVX_StatMath::elapsed(previous.readTime, current.readTime);
}

// ------------------------------------------------------------------ factory

namespace {

ZVX_Broker_Sub_Collector* createStatistics(ZVX_Broker_Collector* owner) {
  ZVX_MFlow_Statistics* s = ZVX_New<ZVX_MFlow_Statistics>(owner);
  if (!s && pExcHndlr) pExcHndlr->terminateOnNew("ZVX_Broker_Collector__ZVX_MFlow_Statistics");
  return s;
}

// The collector hands back what createStatistics made; the handle destroys it.
void destroyStatistics(ZVX_Broker_Sub_Collector* sub) {
  // Deleting through the concrete type matches what createStatistics made.
  std::unique_ptr<ZVX_MFlow_Statistics> gone(static_cast<ZVX_MFlow_Statistics*>(sub));
}

}  // namespace

ZVX_Sub_Collector_Factory ZVX_MFlowStatisticsFactory() { return {createStatistics, destroyStatistics}; }
