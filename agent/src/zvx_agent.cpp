#include "zvx_agent.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <zvxfw/duv1.h>
#include <zvxfw/orv.h>
#include <zvxfw/vond1.h>

#include "zvx_broker_collector.h"
#include "zvx_collector.h"
#include "zvx_exception.h"
#include "zvx_logger.h"
#include "zvx_name_mutex.h"
#include "zvx_new.h"
#include "zvx_qmgr_dispatcher.h"
#include "zvx_selfdiscovery.h"
#include "zvx_subnode.h"
#include "zvx_table_sample.h"
#include "zvx_thread_manager.h"
#include "zvx_time.h"
#include "zvx_util.h"

ZVX_AgentSlot pZVXAgent;

ZVX_AgentSlot& ZVX_AgentSlot::operator=(ZVXAgent* a) {
  agent = a;
  pZVXQmgrLink = a;
  pZVXTopologyLink = a;
  ZVX_SetAgentSubnodes(a);
  ZVX_SetTableAgent(a);
  return *this;
}
ZVX_HostProbes ZVX_AgentProbes;

namespace {


void checkMember(int status, const char* key, const char* member, const char* cls, ZVXAgent* agent, int* broken) {
  if (status == 0) return;
  ZVX_Log(key, 0, 0, ZVXA015E, "ssis", member, cls, status, "ZVXAgent");
  *broken = 1;
}
}  // namespace

ZVXAgent::ZVXAgent() {
  checkMember(agentLock.getStatus(), "zvxagent.006", "agentLock", "ZVX_Mutex", this, &broken);
  checkMember(prevRing.getLockStatus(), "zvxagent.007", "prevRetainLock", "ZVX_Lock", this, &broken);
  checkMember(subnodeLock.getStatus(), "zvxagent.008", "subnodeLock", "ZVX_Lock", this, &broken);
  checkMember(ZVX_Thread::getStatus() == 301 ? 301 : 0, "zvxagent.009", "base", "ZVX_Thread", this, &broken);
  if (broken) shutdownFlag.store(1);

  // The parameter file is read after this: the limit is taken at each admission.
  threadManager =
      ZVX_NewOwned<ZVX_Thread_Manager>(std::function<int()>([this] { return parms.getMaxAgentCollectionThreads(); }));
  if (!threadManager) {
    if (pExcHndlr) pExcHndlr->terminateOnNew("ZVXAgent__ZVX_Thread_Manager");
  } else if (threadManager->getStatus() != 0) {
    ZVX_Log("zvxagent.005", 0, 0, ZVXA019E, "iss", threadManager->getStatus(), "ZVX_Thread_Manager", "used");
    threadManager.reset();
  }
}

ZVXAgent::~ZVXAgent() {
  // The re-discovery thread uses what is freed below.
  endRediscovery();
  // Writes still queued are served before their collectors go.
  if (persistentDataManager) persistentDataManager->finish();
  // The members go in their order (the header says why).
}

void ZVXAgent::endRediscovery() {
  shutdownFlag.store(1);
  notify();
  waitForThreadToFinish();
}

ZVXAgent::Node::Node() = default;
ZVXAgent::Node::Node(Node&&) noexcept = default;
ZVXAgent::Node& ZVXAgent::Node::operator=(Node&&) noexcept = default;
ZVXAgent::Node::~Node() {
  // The collector's thread reads the dispatcher and the subnode until it
  // ends (its clean-up ends the dispatcher): it is joined before they go.
  if (collector) {
    collector->leaveQueue();
    collector->waitForThreadToFinish();
  }
}

void ZVXAgent::setAgentNodeName() {
  const char* agentId = parms.getAgentID();
  if (agentId && *agentId) {
    int rc = ORV_SetSubsystemId(agentId);
    if (rc != 0) ZVX_Log("zvxagent.010", 0, 0, ZVXA072E, "si", "ORV_SetSubsystemId", rc);
  }
  int rc = ORV_SetNodeType("ZVXA");
  if (rc != 0) ZVX_Log("zvxagent.011", 0, 0, ZVXA072E, "si", "ORV_SetNodeType", rc);
  const char* origin = ORV_GetOriginnode();
  if (!origin) origin = "";
  std::snprintf(agentNodeName, sizeof agentNodeName, "%.32s", origin);
  std::memset(agentOriginNode, ' ', 128);
  size_t n = std::strlen(origin);
  std::memcpy(agentOriginNode, origin, n < 128 ? n : 128);
  agentOriginNode[128] = '\0';
  nodeSetFlag.store(1);
  if (pLogger) pLogger->logRetainUserMessage();
}

void ZVXAgent::initAllCollectors() {
  if (initSelfDiscovery()) {
    initPersistentDataManager();
    initBrokerCollectors();
  } else {
    shutdownFlag.store(1);
    ZVX_Log("zvxagent.023", 0, 1, ZVXA063E, "");
  }
  if (!shutdownFlag.load()) start();
}

int ZVXAgent::initSelfDiscovery() {
  if (ZVX_AgentProbes.programs && ZVX_AgentProbes.users)
    selfDiscovery = ZVX_NewOwned<ZVX_SelfDiscovery>(ZVX_AgentProbes.programs, ZVX_AgentProbes.users);
  else
    selfDiscovery = ZVX_NewOwned<ZVX_SelfDiscovery>();
  if (!selfDiscovery) {
    if (pExcHndlr) pExcHndlr->terminateOnNew("ZVXAgent__ZVX_SelfDiscovery");
    return 0;
  }
  selfDiscovery->setDiscoveryInterval(parms.getDiscoveryInterval());
  if (!selfDiscovery->discoverSystem()) return 0;
  return selfDiscovery->discoverBrokers() ? 1 : 0;
}

void ZVXAgent::run() {
  ZVX_Log("zvxagent.024", 0, 1, ZVXA020I, "s", "ZVXAgent Self-Discovery");
  const int64_t interval = ZVX_Time::scaledSeconds(parms.getDiscoveryInterval());
  int64_t next = ZVX_Time::monoMillis() + interval;
  bool error = false;
  while (!shutdownFlag.load() && !error) {
    int64_t now = ZVX_Time::monoMillis();
    if (now >= next) {
      next = now + interval;
      if (!selfDiscovery || !selfDiscovery->discoverBrokers()) {
        ZVX_Log("zvxagent.025", 0, 1, ZVXA063E, "");
        error = true;
        break;
      }
      initBrokerCollectors();
    }
    now = ZVX_Time::monoMillis();
    if (now < next && !shutdownFlag.load()) waitForNotifyMillis(next - now);
  }
  ZVX_Log("zvxagent.026", 0, 1, ZVXA024I, "s", "ZVXAgent Self-Discovery");
}

ZVX_Collector* ZVXAgent::getCollector(const char* collectorName, int componentType) {
  ZVX_LockHold hold(subnodeLock, ZVX_Lock::SHARED);
  if (hold.result() != 0) ZVX_Log("zvxagent.035", 0, 0, ZVXA061E, "si", "Subnode", hold.result());
  ZVX_Collector* found = nullptr;
  for (ZVX_Subnode* s = getSubnodeList(); s && !found; s = s->getNextSubnode()) {
    ZVX_Collector* c = s->getCollector();
    if (c && collectorName && std::strcmp(c->getCollectorName(), collectorName) == 0 &&
        c->getComponentType() == componentType)
      found = c;
  }
  return found;
}

void ZVXAgent::tearDownCollector(ZVX_Collector* c) {
  ZVX_Log("zvxagent.027", 0, 0, ZVXA035I, "s", c->getCollectorNameNative());
  c->termCollector();
  auto* bc = static_cast<ZVX_Broker_Collector*>(c);
  // A collector still waiting for its threads is never started now.
  bc->leaveQueue();
  ZVX_Qmgr_Dispatcher* d = bc->getQmgrDispatcher();
  c->waitForThreadToFinish();
  if (d) d->waitForThreadToFinish();
  // Both threads have ended: the node goes, its subnode last.
  unlinkSubnode(c);
}

ZVX_Broker_Collector* ZVXAgent::createCollector(const BrokerDiscoveredData& b) {
  std::unique_ptr<QmgrParmData> q{parms.determineQmgrParms(b.qmgrName)};
  if (!q) {
    ZVX_Log("zvxagent.032", 0, 0, ZVXA032E, "s", b.qmgrName);
    shutdownAgent();
    return nullptr;
  }
  std::unique_ptr<BrokerParmData> bp{parms.determineBrokerParms(b.brokerName.c_str())};
  if (!bp) {
    ZVX_Log("zvxagent.031", 0, 0, ZVXA031E, "s", b.brokerNameNative.c_str());
    q.reset();
    shutdownAgent();
    return nullptr;
  }
  // Owned here until the subnode list takes the collector (and with it its dispatcher).
  auto d = ZVX_NewOwned<ZVX_Qmgr_Dispatcher>(b.qmgrName, q->replyQueueName, q->replyQueueModel,
                                             bp->persistentBrokerData);
  if (!d) {
    if (pExcHndlr) pExcHndlr->terminateOnNew("ZVXAgent__ZVX_Qmgr_Dispatcher");
    return nullptr;
  }
  d->setGetRetryCeiling(bp->refreshInterval);
  auto owned = ZVX_NewOwned<ZVX_Broker_Collector>(b.brokerName.c_str(), b.brokerNameNative.c_str(), b.componentType,
                                                  d.get(), bp->flowEventInterval, bp->statisticInterval,
                                                  bp->retainBrokerEvents, bp->retainFlowEvents);
  if (!owned) {
    d.reset();
    if (pExcHndlr) pExcHndlr->terminateOnNew("ZVXAgent__ZVX_Broker_Collector");
    return nullptr;
  }
  // Without a subnode nothing would show or end this collector: it is not started.
  ZVX_Broker_Collector* c = owned.get();
  std::unique_ptr<ZVX_Collector> collector = std::move(owned);
  if (!linkSubnode(bp->alias && bp->alias[0] ? bp->alias : b.brokerName.c_str(), c, std::move(collector),
                   std::move(d)))
    return nullptr;
  // The collector's node owns it and its dispatcher now.
  ZVX_Broker_Collector* started = nullptr;
  int status = c->getCollectorStatus();
  if (status != 0) {
    ZVX_Log("zvxagent.029", 0, 0, ZVXA015E, "ssis", "data collector", "ZVX_Collector", status, "ZVXAgent");
    ZVX_Log("zvxagent.030", 1, 1, ZVXA021E, "si", b.brokerNameNative.c_str(), status);
  } else {
    ZVX_Log("zvxagent.028", 0, 0, ZVXA034I, "s", b.brokerNameNative.c_str());
    c->start();
    started = c;
  }
  return started;
}

void ZVXAgent::reportWaitingCollectors(const std::vector<ZVX_Broker_Collector*>& started) {
  if (!threadManager) return;
  bool any = false;
  for (ZVX_Broker_Collector* c : started) any = any || c->getBrokerThreads().isWaiting();
  if (!any) return;
  // After the whole pass: the value named admits every broker it found.
  const ZVX_Thread_Manager::Usage u = threadManager->usage();
  for (ZVX_Broker_Collector* c : started)
    if (c->getBrokerThreads().isWaiting())
      ZVX_Log("zvxagent.062", 1, 1, ZVXA166W, "siiii", c->getCollectorNameNative(),
              c->getBrokerThreads().getPlaces(), u.limit, u.inUse, u.needed);
}

void ZVXAgent::initBrokerCollectors() {
  std::vector<BrokerDiscoveredData> brokers;
  if (selfDiscovery) brokers = selfDiscovery->getDiscoveredBrokers();
  if (shutdownFlag.load() || brokers.empty()) {
    ZVX_Log("zvxagent.034", 1, 1, ZVXA033W, "");
    return;
  }
  bool monitoredSeen = false;
  std::vector<ZVX_Broker_Collector*> started;
  for (const BrokerDiscoveredData& b : brokers) {
    if (shutdownFlag.load()) break;
    if (!parms.isMonitoredBroker(b.brokerName.c_str())) continue;
    monitoredSeen = true;
    ZVX_Collector* c = getCollector(b.brokerName.c_str(), b.componentType);
    if (c) {
      auto* bc = static_cast<ZVX_Broker_Collector*>(c);
      const char* knownUUID = bc->getBrokerUUID();
      const char* qmgr = bc->getQmgrDispatcher() ? bc->getQmgrDispatcher()->getQmgrName() : "";
      bool replace = (b.present && knownUUID && *knownUUID && std::strcmp(knownUUID, b.brokerUUID) != 0) ||
                     std::strcmp(qmgr ? qmgr : "", b.qmgrName) != 0 || !b.present;
      if (replace) {
        tearDownCollector(c);
        c = nullptr;
      }
    }
    if (!c && b.present)
      if (ZVX_Broker_Collector* n = createCollector(b)) started.push_back(n);
  }
  // Only this thread removes collectors: those started above are still there.
  reportWaitingCollectors(started);
  if (!monitoredSeen) ZVX_Log("zvxagent.033", 1, 1, ZVXA033W, "");
}

void ZVXAgent::shutdownAgent() {
  {
    ZVX_MutexHold hold(agentLock);
    if (shutdownFlag.load()) return;
    shutdownFlag.store(1);
  }
  // No thread of an ending agent waits for a shared-memory lock: one waiting
  // under a collector's data lock would hold up the samples that the
  // exclusive subnode hold below waits for.
  ZVX_Name_Mutex::endWaits();
  ZVX_Log("zvxagent.036", 1, 1, ZVXA036I, "");
  // Collectors still waiting for their threads are never started now.
  if (threadManager) threadManager->dropQueue();
  notify();
  if (persistentDataManager) persistentDataManager->notify();
  // Table samples and take actions wait on a collector while they hold the
  // subnode lock shared: their waits end first, or the exclusive hold below
  // would wait for them.
  {
    ZVX_LockHold shared(subnodeLock, ZVX_Lock::SHARED);
    if (shared.result() == 0)
      for (ZVX_Subnode* s = getSubnodeList(); s; s = s->getNextSubnode())
        if (ZVX_Collector* c = s->getCollector()) c->endWaits();
  }
  {
    ZVX_LockHold hold(subnodeLock, ZVX_Lock::EXCLUSIVE);
    if (hold.result() != 0) ZVX_Log("zvxagent.038", 0, 0, ZVXA106E, "ssi", "ZVXAgent", "ZVX_Subnode", hold.result());
    for (ZVX_Subnode* s = getSubnodeList(); s; s = s->getNextSubnode()) {
      ZVX_Collector* c = s->getCollector();
      if (c) {
        ZVX_Log("zvxagent.037", 0, 0, ZVXA035I, "s", c->getCollectorNameNative());
        c->termCollector();
      }
      deregisterSubnode(s);
    }
  }
  if (initialisedFlag.load()) ORV_Shutdown(1);
}

void ZVXAgent::initPersistentDataManager() {
  if (!parms.isPersistentBrokerData()) return;
  persistentDataManager = ZVX_NewOwned<ZVX_Persistent_Data_Manager>();
  if (!persistentDataManager) {
    // The agent runs without persistent files (every read finds none).
    if (pExcHndlr && pExcHndlr->getExcType() == 11)
      pExcHndlr->handleAndRemove("ZVXAgent__ZVX_Persistent_Data_Manager");
    ZVX_Log("zvxagent.060", 1, 1, ZVXA157E, "ss", "obtained", "ZVXAgent");
    return;
  }
  persistentDataManager->start();
}

int ZVXAgent::agentQMProcessAvailable() {
  ZVX_MutexHold hold(agentLock);
  int r = qmProcessAvailable;
  qmProcessAvailable = 0;
  return r;
}

void ZVXAgent::resetQMProcessAvailable() {
  ZVX_MutexHold hold(agentLock);
  qmProcessAvailable = 1;
}
