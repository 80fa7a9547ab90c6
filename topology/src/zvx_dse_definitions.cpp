// The cycle, the request lists and the retained-publication refresh of the
// publish/subscribe definitions.
#include "zvx_dse_definitions.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <zvxfw/duv1.h>

#include "zvx_agent_link.h"
#include "zvx_broker_collector.h"
#include "zvx_constants.h"
#include "zvx_defined_object.h"
#include "zvx_definitions_support.h"
#include "zvx_exception.h"
#include "zvx_logger.h"
#include "zvx_new.h"
#include "zvx_parms.h"
#include "zvx_persistent_data_manager.h"
#include "zvx_qmgr_dispatcher.h"
#include "zvx_time.h"
#include "zvx_topology_link.h"
#include "zvx_xml_reply.h"
#include "zvx_xml_trace.h"

using zvx_xml_trace::Scope;

namespace {

ZVX_TRACE_UNIT(tuCtor, "ZVX_DSE_Definitions::ZVX_DSE_Definitions");
ZVX_TRACE_UNIT(tuInit, "ZVX_DSE_Definitions::initialize");
ZVX_TRACE_UNIT(tuCycle, "ZVX_DSE_Definitions::processCycle");
ZVX_TRACE_UNIT(tuArrived, "ZVX_DSE_Definitions::processArrived");
ZVX_TRACE_UNIT(tuCleanup, "ZVX_DSE_Definitions::cleanup");
ZVX_TRACE_UNIT(tuReply, "ZVX_DSE_Definitions::processReply");
ZVX_TRACE_UNIT(tuTimeout, "ZVX_DSE_Definitions::processTimeout");
ZVX_TRACE_UNIT(tuRefresh, "ZVX_DSE_Definitions::processRefreshRetainedPub");
ZVX_TRACE_UNIT(tuWait, "ZVX_DSE_Definitions::waitRefreshRetainedPub");

constexpr char kClass[] = "ZVX_DSE_Definitions";
constexpr int kComponent = 9501;

}  // namespace

// ---------------------------------------------------------------- construction

ZVX_DSE_Definitions::ZVX_DSE_Definitions(ZVX_Broker_Collector* owner) : ZVX_Broker_Sub_Collector(owner) {
  Scope t(&tuCtor);
  if (int st = dseLock.getStatus(); st != 0) {
    status = 301;
    ZVX_Log("zvxadsed.001", 0, 0, ZVXA015E, "ssis", "dseLock", "ZVX_Mutex", st, kClass);
  }
}

// The list and the hand-back record only point at the requests: every
// request goes with requests and the kept handle.
ZVX_DSE_Definitions::~ZVX_DSE_Definitions() = default;

const char* ZVX_DSE_Definitions::brokerName() const { return owner ? owner->getBrokerNameNative() : ""; }

int ZVX_DSE_Definitions::initialize() {
  Scope t(&tuInit);
  zvx_definitions::addEventsListener(owner, this, listenerAdded);
  definedBroker = owner->getDefinedBroker();
  zvx_definitions::loadRequestParms(owner->getBrokerName(), commandTimeout, maxRetries, maximumMessageLength,
                                    [this](const BrokerParmData& bp) { persistentBrokerData = bp.persistentBrokerData; });
  return status;
}

int ZVX_DSE_Definitions::cleanup() {
  Scope t(&tuCleanup);
  zvx_definitions::removeEventsListener(owner, this, listenerAdded);
  collectDataStatus.store(COLLECT_NOTHING);
  retryCount = 0;
  topicsParsed = retainedPubsParsed = neighborsParsed = 0;
  definedBroker = nullptr;
  return 0;
}

// ---------------------------------------------------------------- receiver thread

int ZVX_DSE_Definitions::processReply(ZVX_Qmgr_Request* request) {
  Scope t(&tuReply);
  handback.handBack(dseLock, request, owner);
  return 0;
}

int ZVX_DSE_Definitions::processTimeout(ZVX_Qmgr_Request* request) {
  Scope t(&tuTimeout);
  return handback.timeout(dseLock, request, owner, "zvxadsed.010", brokerName(), kComponent);
}

// ---------------------------------------------------------------- lists

void ZVX_DSE_Definitions::appendPending(ZVX_Qmgr_TRBXCommand* cmd) {
  if (!cmd) return;
  ZVX_MutexHold h(dseLock);
  if (cmd != retainedCmd.get()) requests.adopt(cmd);
  auto& t = handback.tracked[cmd];
  if (t.inPending) return;  // the kept request: once at most
  t.inPending = true;
  t.at = pending.insert(pending.end(), cmd);
}

bool ZVX_DSE_Definitions::unlist(ZVX_Qmgr_TRBXCommand* cmd) {
  ZVX_MutexHold h(dseLock);
  auto it = handback.tracked.find(cmd);
  if (it == handback.tracked.end() || !it->second.inPending) return false;
  pending.erase(it->second.at);
  it->second.inPending = false;
  return true;
}

void ZVX_DSE_Definitions::discard(ZVX_Qmgr_TRBXCommand* cmd) {
  if (!cmd) return;
  unlist(cmd);
  if (cmd == retainedCmd.get()) return;
  std::unique_ptr<ZVX_Qmgr_TRBXCommand> gone;
  {
    ZVX_MutexHold h(dseLock);
    requests.adopt(cmd);
    if (handback.release(cmd)) gone = requests.give(cmd);
  }
}

bool ZVX_DSE_Definitions::inPending(ZVX_Qmgr_TRBXCommand* cmd) {
  ZVX_MutexHold h(dseLock);
  auto it = handback.tracked.find(cmd);
  return it != handback.tracked.end() && it->second.inPending;
}

ZVX_Qmgr_TRBXCommand* ZVX_DSE_Definitions::pendingAt(size_t i) const {
  for (ZVX_Qmgr_TRBXCommand* c : pending)
    if (i-- == 0) return c;
  return nullptr;
}

int ZVX_DSE_Definitions::isRefreshing() {
  ZVX_MutexHold h(dseLock);
  return refreshing;
}

bool ZVX_DSE_Definitions::issue(ZVX_Qmgr_TRBXCommand* cmd) {
  // Under dseLock, so that the hand-back of this very request cannot come in
  // between the dispatcher's answer and the record of it.
  ZVX_MutexHold h(dseLock);
  return issueLocked(cmd);
}

bool ZVX_DSE_Definitions::issueLocked(ZVX_Qmgr_TRBXCommand* cmd) {
  if (!cmd || !cmd->issueRequest()) return false;
  handback.accepted(cmd);
  requestOutstanding.store(1);
  if (cmd == retainedCmd.get()) {
    requestMillis = ZVX_Time::monoMillis();
    requestIssuedOnce = true;
    refreshing = 1;
  }
  return true;
}

void ZVX_DSE_Definitions::appendTopicsAndRetained() {
  appendPending(buildTopicCommand());
  if (retainedCmd) appendPending(retainedCmd.get());
}

void ZVX_DSE_Definitions::refreshEnded() {
  {
    ZVX_MutexHold h(dseLock);
    refreshing = 0;
  }
  refreshGeneration.advance();
}

// ---------------------------------------------------------------- the cycle

int ZVX_DSE_Definitions::processCycle() {
  Scope t(&tuCycle);
  if (status != 0) return status;
  startCompleteRead();
  while (status == 0) {
    auto* cmd = static_cast<ZVX_Qmgr_TRBXCommand*>(handback.takeArrived(dseLock));
    if (!cmd) break;
    processArrived(cmd);
  }
  if (status == 0) issueStep();
  if (status == 0) completionStep();
  return status;
}

void ZVX_DSE_Definitions::startCompleteRead() {
  ZVX_Qmgr_Dispatcher* dispatcher = owner->getQmgrDispatcher();
  const int collect = collectDataStatus.load();
  if (collect == COLLECT_NOTHING || !pending.empty() || requestOutstanding.load() || !owner->isFullCycle() ||
      !owner->isBrokerActive() || !dispatcher || !dispatcher->isConnected())
    return;
  std::unique_ptr<ZVX_Qmgr_TRBXCommand> next{buildRetainedPubCommand()};
  ZVX_Qmgr_TRBXCommand* issued = next.get();
  ZVX_Qmgr_TRBXCommand* old = nullptr;
  bool accepted = false;
  bool busy;
  {
    // A sample may have issued the kept request since the test above: the
    // test, the replacement and the issue are one step under dseLock, so the
    // request is never out twice (docs/decisions.md).
    ZVX_MutexHold h(dseLock);
    busy = !pending.empty() || requestOutstanding.load();
    if (!busy) {
      // No longer the kept one: in requests until it is discarded below.
      old = retainedCmd.get();
      requests.adopt(retainedCmd.release());
      retainedCmd = std::move(next);
      if (issued) accepted = issueLocked(issued);
    }
  }
  // Never issued, next goes; a later full cycle starts the read.
  if (busy) return;
  // What this read finds; flags of earlier single reports do not complete it.
  topicsParsed = retainedPubsParsed = neighborsParsed = 0;
  if (old) {
    // No longer the kept one: deleted now, or once the receiver handed it back.
    discard(old);
  }
  if (issued && !accepted) zvx_definitions::requestRefused("zvxadsed.014", brokerName(), kClass);
  if (collect == COLLECT_ALL) {
    appendPending(buildNeighborCommand());
    appendPending(buildTopicCommand());
  }
}

void ZVX_DSE_Definitions::processArrived(ZVX_Qmgr_TRBXCommand* cmd) {
  Scope t(&tuArrived);
  Marks marks;
  const bool wasPending = inPending(cmd);
  const bool kept = cmd == retainedCmd.get();
  int replies = 0;
  while (std::unique_ptr<ZVX_JX_Message> msg{cmd->getNextReply()}) {
    ++replies;
    processOneReply(cmd, msg.get(), wasPending, marks);
  }
  if (replies == 0) marks.failed = true;

  // 1. Out of the pending list.
  unlist(cmd);
  const int kind = cmd->getCommandType();
  // 2. Failure rules.
  if (marks.failed) {
    if (kind == NEIGHBORS && wasPending) {
      if (++retryCount < maxRetries) appendPending(buildNeighborCommand());
    } else if (kept || ((kind == ALL_TOPICS || kind == ONE_TOPIC) && wasPending)) {
      if (++retryCount < maxRetries) appendTopicsAndRetained();
    }
    if (retryCount >= maxRetries) ZVX_Log("zvxadsed.008", 1, 1, ZVXA105E, "si", brokerName(), kComponent);
  }
  // 3. Parse error: asked again up to the maximum; 4. otherwise deleted.
  bool again = false;
  if (marks.parseError) again = ++retryCount < maxRetries;
  if (again && (wasPending || kept))
    appendPending(cmd);
  else
    discard(cmd);

  // Whatever the outcome, a read of the retained publications is over.
  if (kept) refreshEnded();

  // 5.
  bool arrivedEmpty;
  {
    ZVX_MutexHold h(dseLock);
    requestOutstanding.store(0);
    arrivedEmpty = handback.arrivedEmpty();
  }
  if (pending.empty() && arrivedEmpty) writeFileIfChanged();
}

void ZVX_DSE_Definitions::processOneReply(ZVX_Qmgr_TRBXCommand* cmd, ZVX_JX_Message* msg, bool wasPending,
                                          Marks& marks) {
  bool errorTrace = DUV1_Sync(&tuArrived) & DUV1_ERROR;
  // 1. Truncated by the receiver: not parsed, a requested read is off.
  if (maximumMessageLength > 0 && msg->dataLength() >= static_cast<uint32_t>(maximumMessageLength) + 1) {
    collectDataStatus.store(COLLECT_NOTHING);
    return;
  }
  // 2. Parse.
  std::unique_ptr<ZVX_XML_ReplyMessage> reply = ZVX_NewOwned<ZVX_XML_ReplyMessage>(msg, XML_BROKER_REPLY);
  if (!reply) {
    if (pExcHndlr && pExcHndlr->getExcType() == 11)
      pExcHndlr->handleAndRemove("ZVX_DSE_Definitions__ZVX_XML_ReplyMessage");
    marks.failed = true;
    ZVX_Log("zvxadsed.007", 1, 1, ZVXA104E, "si", brokerName(), kComponent);
    if (errorTrace) {
      char title[300];
      std::snprintf(title, sizeof title, "DSE XML lost for %s\n", brokerName());
      DUV1_Dump(&tuArrived, title, msg->dataPointer(), msg->dataLength());
    }
    return;
  }
  if (reply->getStatus() != 0) {
    marks.parseError = true;
    ZVX_Log("zvxadsed.006", 0, 0, ZVXA103E, "ss", brokerName(), kClass);
    if (errorTrace) reply->dumpParseData("parse error for DSE data request");
    return;
  }
  // 3. Applied under the data-collection lock.
  const char* result = reply->getOverallCompletionResult();
  bool lost = false;
  if (result && std::strcmp(result, ZVX_CONSTR_RESULT_FAILURE) != 0) {
    if (ZVX_DataHold hold = owner->collectData(); hold.result() != 0) {
      ZVX_Log("zvxadsed.004", 0, 0, ZVXA106E, "ssi", brokerName(), kClass, hold.result());
    } else {
      const int kind = cmd->getCommandType();
      if (kind == NEIGHBORS && wasPending) {
        parseNeighborData(reply.get());
      } else if (cmd == retainedCmd.get()) {
        parseRetainedPubData(reply.get());
      } else if ((kind == ALL_TOPICS || kind == ONE_TOPIC) && wasPending) {
        parseTopicData(reply.get(), kind);
      } else {
        marks.failed = true;
        lost = true;
        ZVX_Log("zvxadsed.003", 0, 0, ZVXA101W, "ss", brokerName(), kClass);
        if (errorTrace) reply->dumpParseData("lost DSE data request");
      }
    }
  }
  // 4. Anything but success fails the request.
  if (!result || std::strcmp(result, ZVX_CONSTR_RESULT_SUCCESS) != 0) {
    marks.failed = true;
    ZVX_Log("zvxadsed.005", 0, 0, ZVXA102E, "sssi", brokerName(), kClass, result ? result : "",
            static_cast<int>(reply->getOverallCompletionReason()));
    if (errorTrace && !lost) reply->dumpParseData("failed DSE data request");
  }
}

void ZVX_DSE_Definitions::issueStep() {
  while (!pending.empty() && !requestOutstanding.load() && status == 0) {
    ZVX_Qmgr_TRBXCommand* cmd = pending.front();
    if (issue(cmd)) break;
    zvx_definitions::requestRefused("zvxadsed.012", brokerName(), kClass);
    discard(cmd);
    // What the dropped request would have read is read again once the
    // dispatcher takes requests again; nothing is waited for meanwhile.
    collectDataStatus.store(COLLECT_ALL);
    break;
  }
}

void ZVX_DSE_Definitions::completionStep() {
  const int collect = collectDataStatus.load();
  if (!retainedPubsParsed) return;
  if (!(collect == COLLECT_RESTORED || (collect == COLLECT_ALL && topicsParsed && neighborsParsed))) return;
  collectedOnce.store(1);
  collectDataStatus.store(COLLECT_NOTHING);
  retryCount = 0;
  // Logged when a complete read first finds it missing, again only after one found it.
  if (definedBroker && !definedBroker->tolvanceQmgrName[0]) {
    if (ZVX_Repeats::occurs(ZVXA142W, 0, brokerName(), "zvxadsed.039"))
      ZVX_Log("zvxadsed.009", 1, 1, ZVXA142W, "si", brokerName(), kComponent);
  } else if (definedBroker) {
    ZVX_Repeats::end(ZVXA142W, brokerName(), "zvxadsed.039");
  }
  if ((DUV1_Sync(&tuCycle) & DUV1_DETAIL) && definedBroker) definedBroker->dumpObject();
  topicsParsed = retainedPubsParsed = neighborsParsed = 0;
}

void ZVX_DSE_Definitions::writeFileIfChanged() {
  if (definitionsChanged && persistentBrokerData) writePersistentFile();
}

void ZVX_DSE_Definitions::writePersistentFile() {
  zvx_definitions::writePersistentFile(owner);
  definitionsChanged = 0;
}

// ---------------------------------------------------------------- table threads

void ZVX_DSE_Definitions::processRefreshRetainedPub() {
  Scope t(&tuRefresh);
  if (!collectedOnce.load() || !owner->isBrokerActive()) return;
  int64_t interval = ZVX_Time::scaledSeconds(zvx_definitions::refreshIntervalSeconds(owner->getBrokerName()));
  // The issue happens under dseLock: the collector thread replaces the kept
  // request only under it.
  ZVX_MutexHold h(dseLock);
  if (refreshing) {
    refreshWaitArmed = 1;
    return;
  }
  if (!pending.empty() || requestOutstanding.load()) return;
  if (requestIssuedOnce && requestMillis + interval >= ZVX_Time::monoMillis()) return;
  refreshWaitArmed = 1;
  issueLocked(retainedCmd.get());
}

void ZVX_DSE_Definitions::waitRefreshRetainedPub() {
  Scope t(&tuWait);
  zvx_definitions::waitForRead(dseLock, refreshWaitArmed, refreshing, refreshGeneration, requestMillis);
}

void ZVX_DSE_Definitions::endWaits() { refreshGeneration.advance(); }
