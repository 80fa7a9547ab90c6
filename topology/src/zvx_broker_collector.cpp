/*
 * Ties everything gathered for one broker to a single collector thread: it owns the
 * sub-collectors, starts the queue-manager dispatcher and answers lookups about the broker. The
 * constructor only records failures in status; initCollector refuses to go on when status is set,
 * otherwise it builds the sub-collectors, registers them in subCollectors and starts the
 * dispatcher. After that runCycle walks the same slots each cycle and cleanupCollector walks them
 * once at the end. The slots and the typed pointers beside them are borrowed and read by other
 * threads, while separate owning members hold the objects. So pointers are published only after an
 * object is built and cleared before it is destroyed.
 */
#include "zvx_broker_collector.h"

#include <cstdio>
#include <cstring>
#include <optional>

#include <zvxfw/duv1.h>

#include "zvx_broker_actions.h"
#include "zvx_definitions_support.h"
#include "zvx_broker_events.h"
#include "zvx_defined_object.h"
#include "zvx_dse_definitions.h"
#include "zvx_exception.h"
#include "zvx_logger.h"
#include "zvx_mflow_definitions.h"
#include "zvx_new.h"
#include "zvx_parms.h"
#include "zvx_persistent_data_manager.h"
#include "zvx_qmgr_dispatcher.h"
#include "zvx_qmgr_subscription.h"
#include "zvx_selfdiscovery.h"
#include "zvx_time.h"
#include "zvx_topology_link.h"
#include "zvx_util.h"
#include "zvx_xml_reply.h"

namespace {
ZVX_TRACE_UNIT(gBcolUnit, "zvxabcol");


// Fills a fixed-width column, so out needs 257 bytes: 256 for the blank-padded name and one for
// the terminator behind it.
void padName(char* out, const std::string& name) {
  std::memset(out, ' ', 256);
  ZVX_SetUTF8CharColumn(out, name.c_str(), 256);
  out[256] = '\0';
}

}  // namespace

// Nothing is thrown for a bad argument or member; the outcome lands in status, and a later store
// replaces an earlier one. An empty name sets 309, for example, but a failed lock found further
// down turns that into 301. The native name falls back to the plain name when it is null.
// brokerThreads is built from brokerNameNative, so that member has to be initialized first.
ZVX_Broker_Collector::ZVX_Broker_Collector(const char* name, const char* nameNative, int componentType,
                                           ZVX_Qmgr_Dispatcher* disp, int flev, int statInterval, int retainBrev,
                                           int retainFlev)
    : ZVX_Collector(statInterval, componentType),
      brokerName(name ? name : ""),
      brokerNameNative(nameNative ? nameNative : (name ? name : "")),
      brokerThreads(this, kThreads, brokerNameNative),
      flevInterval(flev),
      retainBrokerEvents(retainBrev),
      retainFlowEvents(retainFlev),
      dispatcher(disp) {
  setThreadSet(&brokerThreads);
  // The dispatcher joins the same thread set as the collector thread, so both are handled as
  // belonging to this broker.
  if (dispatcher) dispatcher->setThreadSet(&brokerThreads);
  if (brokerName.empty()) {
    status.store(309);
    ZVX_Log("zvxabcol.000", 0, 0, ZVXA049E, "s", "ZVX_Broker_Collector");
    std::memset(paddedName, ' ', 256);
    std::memset(paddedNativeName, ' ', 256);
    paddedName[256] = paddedNativeName[256] = '\0';
  } else {
    padName(paddedName, brokerName);
    padName(paddedNativeName, brokerNameNative);
  }
  // A ring that cannot be set up is logged but leaves status alone, so the collector can still
  // start without that event history. The same holds for the flow-event ring below.
  if (!brevRing.setup(retainBrokerEvents)) {
    if (pExcHndlr && pExcHndlr->getExcType() == 11)
      pExcHndlr->handleAndRemove("ZVX_Broker_Collector__zvx_zvxtbrev_data_t__array");
    ZVX_Log("zvxabcol.011", 1, 1, ZVXA073E, "si", brokerNameNative.c_str(), 9503);
  }
  if (!flevRing.setup(retainFlowEvents)) {
    if (pExcHndlr && pExcHndlr->getExcType() == 11)
      pExcHndlr->handleAndRemove("ZVX_Broker_Collector__zvx_zvxtflev_data_t__array");
    ZVX_Log("zvxabcol.012", 1, 1, ZVXA073E, "si", brokerNameNative.c_str(), 9504);
  }
  definedBroker = ZVX_NewOwned<ZVX_Defined_Broker>();
  if (!definedBroker) {
    status.store(305);
    if (pExcHndlr) pExcHndlr->terminateOnNew("ZVX_Broker_Collector__ZVX_Defined_Broker");
  }
  // One row for each member whose own constructor may have failed; st is 0 when the member is
  // usable.
  struct Member {
    int st;
    const char* key;
    const char* name;
    const char* cls;
  };
  // The locks report their own status codes, while the thread base only has a state, which is
  // mapped to 301 here so that one loop can check them all.
  const Member members[] = {
      {flevRing.getLockStatus(), "zvxabcol.001", "flevRetainLock", "ZVX_Lock"},
      {brevRing.getLockStatus(), "zvxabcol.002", "brevRetainLock", "ZVX_Lock"},
      {dataLock.getStatus(), "zvxabcol.003", "dataLock", "ZVX_Lock"},
      {accountingDataLock.getStatus(), "zvxabcol.031", "accountingDataLock", "ZVX_Lock"},
      {pubsubStatLock.getStatus(), "zvxabcol.030", "pubsubStatLock", "ZVX_Lock"},
      {ZVX_Thread::getStatus() == ZVX_Thread::UNUSABLE ? 301 : 0, "zvxabcol.004", "base", "ZVX_Thread"},
  };
  // All failed members are logged, not just the first, and any one of them is enough to make
  // initCollector return 301.
  for (const Member& m : members) {
    if (m.st == 0) continue;
    status.store(301);
    ZVX_Log(m.key, 0, 0, ZVXA015E, "ssis", m.name, m.cls, m.st, "ZVX_Broker_Collector");
  }
}

// The order matters: each step shuts out one more user of this object before the members it uses
// go away. Only when no queued start, collector thread or persistence thread can reach the
// collector are the sub-collectors deleted.
ZVX_Broker_Collector::~ZVX_Broker_Collector() {
  // The thread manager reads the set of a queued start.
  leaveQueue();
  // The collector thread uses the members below.
  waitForThreadToFinish();
  // Nothing of the persistence thread reaches this collector afterwards.
  if (ZVX_Persistent_Data_Manager* m = pZVXTopologyLink ? pZVXTopologyLink->getPersistentDataManager() : nullptr)
    m->forgetCollector(this);
  deleteSubCollectors();
  // What this broker's parts kept reporting once ends with it.
  ZVX_Repeats::endSubject(brokerNameNative.c_str());
}

// Runs from the destructor and also from initCollector, which starts from an empty set each time.
// Borrowed pointers are cleared before their owner is reset, so a thread loading one afterwards
// finds null and not a deleted object.
void ZVX_Broker_Collector::deleteSubCollectors() {
  // Deletion order: broker events, broker actions, message-flow definitions,
  // statistics, flow events, publish/subscribe definitions, accounting,
  // publish/subscribe statistics.
  for (auto& s : subCollectors) s.store(nullptr);
  brokerEvents = &ZVX_NoBrokerEvents();
  brokerEventsCollector.reset();
  brokerActions.store(nullptr);
  takeActions.reset();
  mflowDefinitions.reset();
  statistics.store(nullptr);
  statisticsRows.store(nullptr);
  pubsubDefinitions.store(nullptr);
  pubsubStatistics.store(nullptr);
  for (ZVX_Sub_Slot slot : kFactorySlots) {
    // dseDefinitions is not built by a factory, so its place in the deletion order is fixed by
    // hanging it on the accounting slot. It is reset here only because kFactorySlots contains that
    // slot; keep this in mind when changing the list.
    if (slot == ZVX_Sub_Slot::MFlowAccounting) dseDefinitions.reset();
    built[static_cast<int>(slot)].reset();
  }
}

// The node type stands in for a run-time type check, since the static_cast itself checks nothing.
// No other collector class may therefore report "ZVXB". Null comes back for a null collector or
// any other type.
ZVX_Broker_Collector* ZVX_BrokerCollectorOf(ZVX_Collector* collector) {
  if (!collector) return nullptr;
  const char* type = collector->getNodeType();
  if (!type || std::strcmp(type, "ZVXB") != 0) return nullptr;
  return static_cast<ZVX_Broker_Collector*>(collector);
}

// The cast relies on initCollector putting only this type into the slot. The result is null before
// the slot is filled and after deleteSubCollectors, so callers must check it; the next two getters
// work the same way.
ZVX_MFlow_Definitions* ZVX_Broker_Collector::getMFlowDefinitions() const {
  return static_cast<ZVX_MFlow_Definitions*>(getSubCollector(ZVX_Sub_Slot::MFlowDefinitions));
}

ZVX_DSE_Definitions* ZVX_Broker_Collector::getDSEDefinitions() const {
  return static_cast<ZVX_DSE_Definitions*>(getSubCollector(ZVX_Sub_Slot::PubSubDefinitions));
}

ZVX_Broker_Events* ZVX_Broker_Collector::getBrokerEventsCollector() const {
  return static_cast<ZVX_Broker_Events*>(getSubCollector(ZVX_Sub_Slot::BrokerEvents));
}

// uuidKnown guards the buffers: they are written once, before the flag is set, and never changed
// afterwards. Readers therefore need no lock and get an empty string until the UUID is known.
const char* ZVX_Broker_Collector::getBrokerUUID() const { return uuidKnown.load() ? brokerUUID : ""; }

const char* ZVX_Broker_Collector::getBrokerUUIDNative() const { return uuidKnown.load() ? brokerUUIDNative : ""; }

// The first valid UUID wins and later calls change nothing, because callers may hold pointers into
// the buffers. The flag is tested once without the mutex to keep repeated calls cheap and again
// under it, so that two first callers cannot both write.
void ZVX_Broker_Collector::setBrokerUUID(const char* uuid, const char* uuidNative) {
  // A UUID goes into commands and file names: hexadecimal digits and "-" only.
  if (uuidKnown.load() || !ZVX_IsUUIDText(uuid)) return;
  std::lock_guard<std::mutex> g(uuidMutex);
  if (uuidKnown.load()) return;
  std::snprintf(brokerUUID, sizeof brokerUUID, "%s", uuid);
  std::snprintf(brokerUUIDNative, sizeof brokerUUIDNative, "%s", uuidNative && *uuidNative ? uuidNative : uuid);
  // Set last, after both buffers are complete, since readers look only at this flag.
  uuidKnown.store(true);
}

// brokerActions stays null until initCollector has built all sub-collectors, and is null again
// once they are deleted; a request arriving outside that span is not processed.
void ZVX_Broker_Collector::takeAction(YlorvAutomationCapsule* request, int wait, char* userId) {
  ZVX_Broker_Actions* actions = brokerActions.load();
  if (actions) actions->processCommand(request, wait, userId);
}

// Returns 0 when everything started, the constructor's status, 306 for the XML parser, 303 for an
// unusable dispatcher, or the first nonzero code of a sub-collector's initialize.
int ZVX_Broker_Collector::initCollector() {
  int rc = status.load();
  if (rc == 0 && !ZVX_XML_ReplyMessage::initXMLParser()) rc = 306;
  if (rc != 0) return rc;

  // The persistent file is read here when persistence is configured and the
  // broker is active; otherwise the first cycle that finds it active decides.
  bool restored = false;
  if (isPersistenceConfigured() && isBrokerActive()) {
    restored = readPersistentFile();
    persistentRead = 1;
  }

  // Clears whatever an earlier call built, so that the slots below start out empty.
  deleteSubCollectors();

  takeActions = ZVX_NewOwned<ZVX_Broker_Actions>(this);
  ZVX_Broker_Actions* actions = takeActions.get();
  if (!actions && pExcHndlr) pExcHndlr->terminateOnNew("ZVX_Broker_Collector__ZVX_Broker_Actions");
  // A failed allocation leaves null in the slot, and the loops over the slots skip null entries.
  subCollectors[static_cast<int>(ZVX_Sub_Slot::TakeActions)] = actions;

  brokerEventsCollector = ZVX_NewOwned<ZVX_Broker_Events>(this);
  if (!brokerEventsCollector) {
    if (pExcHndlr) pExcHndlr->terminateOnNew("ZVX_Broker_Collector__ZVX_Broker_Events");
  } else {
    subCollectors[static_cast<int>(ZVX_Sub_Slot::BrokerEvents)] = brokerEventsCollector.get();
    brokerEvents = brokerEventsCollector.get();
  }

  // The collect status is set here only if the persistent file question was settled above. With an
  // inactive broker persistentRead is still 0, and runCycle sets the status in the first cycle
  // that finds the broker active.
  mflowDefinitions = ZVX_NewOwned<ZVX_MFlow_Definitions>(this);
  if (!mflowDefinitions) {
    if (pExcHndlr) pExcHndlr->terminateOnNew("ZVX_Broker_Collector__ZVX_MFlow_Definitions");
  } else {
    // A restored tree is refreshed from the broker rather than read anew.
    if (persistentRead)
      mflowDefinitions->setCollectDataStatus(restored ? ZVX_MFlow_Definitions::COLLECT_RESTORED
                                                      : ZVX_MFlow_Definitions::COLLECT_ALL);
    subCollectors[static_cast<int>(ZVX_Sub_Slot::MFlowDefinitions)] = mflowDefinitions.get();
  }

  dseDefinitions = ZVX_NewOwned<ZVX_DSE_Definitions>(this);
  if (!dseDefinitions) {
    if (pExcHndlr) pExcHndlr->terminateOnNew("ZVX_Broker_Collector__ZVX_DSE_Definitions");
  } else {
    if (persistentRead)
      dseDefinitions->setCollectDataStatus(restored ? ZVX_DSE_Definitions::COLLECT_RESTORED
                                                    : ZVX_DSE_Definitions::COLLECT_ALL);
    subCollectors[static_cast<int>(ZVX_Sub_Slot::PubSubDefinitions)] = dseDefinitions.get();
    pubsubDefinitions.store(dseDefinitions.get());
  }

  for (ZVX_Sub_Slot slot : kFactorySlots) {
    const ZVX_Sub_Collector_Factory f = ZVX_GetSubCollectorFactory(slot);
    // A slot without a registered factory simply stays empty.
    if (!f.create) continue;
    ZVX_Broker_Sub_Collector* sub = f.create(this);
    if (!sub) continue;
    // built owns the object and keeps the destroy function that belongs to its create function;
    // the slot only borrows it.
    built[static_cast<int>(slot)] = Built(sub, ZVX_Factory_Destroy{f.destroy});
    subCollectors[static_cast<int>(slot)] = sub;
    if (slot == ZVX_Sub_Slot::MFlowStatistics) {
      // The casts give null when the object does not implement the interface, so users of these
      // pointers must test them.
      statistics.store(dynamic_cast<ZVX_Broker_Statistics_Actions*>(sub));
      statisticsRows.store(dynamic_cast<ZVX_Broker_Statistics_Rows*>(sub));
    }
    if (slot == ZVX_Sub_Slot::PubSubStatistics)
      pubsubStatistics.store(dynamic_cast<ZVX_Broker_PubSub_Statistics*>(sub));
  }
  // Take-action threads reach the collector through this pointer: only now
  // is every member they read in place (docs/decisions.md).
  brokerActions.store(actions);

  // Initialization starts only after all slots are filled, so one sub-collector can already look
  // up another. It runs in slot order and the first failure leaves the remaining ones
  // uninitialized, though the dispatcher is still started below.
  for (auto& slot : subCollectors) {
    ZVX_Broker_Sub_Collector* s = slot.load();
    if (!s) continue;
    rc = s->initialize();
    if (rc != 0) break;
  }

  if (dispatcher && dispatcher->getDispatcherStatus() == 0) {
    // The events registration goes out first thing once the dispatcher connects.
    if (rc == 0 && brokerEventsCollector && isBrokerActive()) {
      if (ZVX_Qmgr_Subscription* sub = brokerEventsCollector->getSubscription()) {
        if (sub->issueRequest())
          brokerEventsCollector->setSubscriptionIssued(1);
        else
          zvx_definitions::requestRefused("zvxabcol.039", brokerNameNative.c_str(), "ZVX_Broker_Collector");
      }
    }
    // Listener and receive flag are set before start, so that the dispatcher's first notification
    // finds its listener. For an inactive broker receiving stays off until runCycle turns it on.
    dispatcher->setStartupListener(this);
    dispatcher->setStartReceiveMsg(isBrokerActive());
    dispatcher->start();
    waitForDispatcher();
  } else {
    ZVX_Log("zvxabcol.005", 0, 0, ZVXA015E, "ssis", "qmgr communication", "ZVX_Qmgr_Dispatcher",
           dispatcher ? dispatcher->getDispatcherStatus() : 301, "ZVX_Broker_Collector");
    rc = 303;
  }
  return rc;
}

// Without a topology link or without parameters for this broker, persistence counts as off.
bool ZVX_Broker_Collector::isPersistenceConfigured() {
  if (!pZVXTopologyLink) return false;
  std::unique_ptr<BrokerParmData> bp = pZVXTopologyLink->getParms()->determineBrokerParms(brokerName.c_str());
  return bp && bp->persistentBrokerData;
}

// Anything but READ_OK counts as not restored, which makes the callers collect all definitions
// anew.
bool ZVX_Broker_Collector::readPersistentFile() {
  ZVX_Persistent_Data_Manager* m = pZVXTopologyLink ? pZVXTopologyLink->getPersistentDataManager() : nullptr;
  return m && m->readFile(this) == ZVX_Persistent_Data_Manager::READ_OK;
}

void ZVX_Broker_Collector::waitForDispatcher() {
  // At most the limit; the dispatcher notifies once its receiver is receiving
  // (or it gave up for now), termCollector at once.
  const int64_t deadline = ZVX_Time::monoMillis() + ZVX_Time::scaledMillis(ZVX_Timing::kCollectorDispatcherWait);
  // The remaining time is worked out again on each pass because a wake-up may have another cause.
  // With a limit of 1000 ms, a notification after 300 ms that settles nothing leads to a second
  // wait of 700 ms, not of 1000.
  while (!dispatcher->isStartupSettled() && !isTerminating()) {
    int64_t left = deadline - ZVX_Time::monoMillis();
    if (left <= 0) break;
    waitForNotifyMillis(left);
  }
}

// One pass over the sub-collectors in slot order. The first nonzero code ends the pass and is
// returned, so later slots are not run in that cycle.
int ZVX_Broker_Collector::runCycle() {
  // Makes the next isBrokerActive call ask self-discovery again. Other cycles go on with the
  // answer already stored.
  if (isFullCycle()) activityChecked.store(0);
  if (DUV1_Sync(&gBcolUnit) & DUV1_FLOW) DUV1_Event(&gBcolUnit, DUV1_ENTRY);
  // Done once, and before the sub-collectors run, because the collect status decides what they
  // fetch. persistentRead is set even when nothing was restored, so the file is not tried again in
  // each cycle.
  if (!persistentRead && isBrokerActive()) {
    bool restored = isPersistenceConfigured() && readPersistentFile();
    if (mflowDefinitions)
      mflowDefinitions->setCollectDataStatus(restored ? ZVX_MFlow_Definitions::COLLECT_RESTORED
                                                      : ZVX_MFlow_Definitions::COLLECT_ALL);
    if (dseDefinitions)
      dseDefinitions->setCollectDataStatus(restored ? ZVX_DSE_Definitions::COLLECT_RESTORED
                                                    : ZVX_DSE_Definitions::COLLECT_ALL);
    persistentRead = 1;
  }
  if (dispatcher && dispatcher->isConnected()) zvx_definitions::requestsAccepted(brokerNameNative.c_str());
  int rc = 0;
  for (auto& slot : subCollectors) {
    ZVX_Broker_Sub_Collector* s = slot.load();
    if (!s) continue;
    rc = s->processCycle();
    if (rc != 0) break;
  }
  // Catches up for a broker that was inactive when initCollector started the dispatcher.
  if (dispatcher && !dispatcher->getStartReceiveMsg() && isBrokerActive()) dispatcher->setStartReceiveMsg(1);
  return rc;
}

// Unlike runCycle, this does not stop at a failure: each registered sub-collector gets its
// clean-up. It has to come before termDispatcher, since the deregistrations it issues still need
// the connection.
int ZVX_Broker_Collector::cleanupCollector() {
  int rc = 0;
  for (auto& slot : subCollectors)
    if (ZVX_Broker_Sub_Collector* s = slot.load()) rc = s->cleanup();
  if (dispatcher) {
    // Time for the deregistrations of the clean-up to be answered; with none
    // nothing would end the wait early.
    if (brokerActive.load() && dispatcher->isConnected() && dispatcher->hasPendingWithdrawals()) waitForNotify(2, 0);
    dispatcher->termDispatcher(1);
  }
  ZVX_XML_ReplyMessage::termXMLParser();
  return rc;
}

int ZVX_Broker_Collector::isBrokerActive() {
  // The exchange lets exactly one caller do the lookup after runCycle resets the flag; the others
  // get the stored value, which is the previous one while the lookup is still running.
  if (activityChecked.exchange(1) != 0) return brokerActive.load();
  int old = brokerActive.load();
  // A missing self-discovery or an unknown broker counts as inactive.
  int active = 0;
  ZVX_SelfDiscovery* sd = pZVXTopologyLink ? pZVXTopologyLink->getSelfDiscovery() : nullptr;
  if (sd) {
    std::optional<BrokerDiscoveredData> b = sd->getBroker(brokerName.c_str(), getComponentType());
    if (b) {
      active = b->active;
      setBrokerUUID(b->brokerUUID, b->brokerUUIDNative);
    }
  }
  brokerActive.store(active);
  if (!active) ZVX_Log("zvxabcol.006", 1, 0, ZVXA099W, "s", brokerNameNative.c_str());
  // The dispatcher is told only when the state changes, not on each lookup.
  if (active != old && dispatcher) dispatcher->retainBrokerResources(active);
  return active;
}

// Asks self-discovery directly, past the cached value. It changes no state, logs nothing and does
// not inform the dispatcher, so it does not disturb the running cycle.
int ZVX_Broker_Collector::isBrokerActiveOnDemand() {
  ZVX_SelfDiscovery* sd = pZVXTopologyLink ? pZVXTopologyLink->getSelfDiscovery() : nullptr;
  if (!sd) return 0;
  std::optional<BrokerDiscoveredData> b = sd->getBroker(brokerName.c_str(), getComponentType());
  return b ? b->active : 0;
}

// Returns null until the UUID is known; that test stays outside call_once so that an early call
// does not use up the single build. The returned text belongs to the collector and stays the same
// for its lifetime.
const char* ZVX_Broker_Collector::getBrokerXMLElement() {
  if (!uuidKnown.load()) return nullptr;
  std::call_once(elementOnce, [this] {
    std::string label = ZVX_XMLEscape(brokerName);
    std::string text = std::string("<Broker uuid=\"") + brokerUUID + "\" label=\"" + label + "\" version=\"1\">";
    brokerElementStore.reset(ZVX_NewArray<char>(text.size() + 1));
    if (!brokerElementStore) {
      // Returning normally completes the call_once, so after a failed allocation later calls get
      // null without another attempt.
      status.store(305);
      if (pExcHndlr) pExcHndlr->terminateOnNew("ZVX_Broker_Collector__brokerXMLElement");
      return;
    }
    std::memcpy(brokerElementStore.get(), text.c_str(), text.size() + 1);
    // Published after the copy, so that a reader never sees a half-written element.
    brokerElement.store(brokerElementStore.get());
  });
  return brokerElement.load();
}

void ZVX_Broker_Collector::addFlowEvent(const zvx_zvxtflev_data_t* row) {
  if (!row) return;
  int rc = flevRing.add(*row);
  if (rc != 0) ZVX_Log("zvxabcol.009", 0, 0, ZVXA106E, "ssi", brokerNameNative.c_str(), "ZVX_MFlow_Events", rc);
}

// start and current are the caller's position in the ring and are handed through. A ring error
// arrives in rc and is only logged; the return value is the ring's own.
int ZVX_Broker_Collector::getNextFlowEvent(zvx_zvxtflev_data_t* out, int* start, int* current) {
  int rc = 0;
  int r = flevRing.getNext(out, start, current, &rc);
  if (rc != 0) ZVX_Log("zvxabcol.010", 0, 0, ZVXA061E, "si", "FlowEvents", rc);
  return r;
}

void ZVX_Broker_Collector::setStatsHistoryOn() {
  // Nothing in this method turns the flag off, so once it is on the lock can be skipped. If the
  // lock fails, that is logged and the flag is still set.
  if (statsHistory.load()) return;
  ZVX_LockHold hold(dataLock, ZVX_Lock::EXCLUSIVE);
  if (hold.result() != 0)
    ZVX_Log("zvxabcol.027", 0, 0, ZVXA106E, "ssi", brokerNameNative.c_str(), "ZVX_Broker_Collector", hold.result());
  statsHistory.store(1);
}
