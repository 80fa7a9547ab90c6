/*
 * Keeps a broker's tree of execution groups, flows and nodes current by sending requests through
 * the queue manager dispatcher and parsing the XML replies into it. processCycle drives the work:
 * it starts a complete read when one is due, handles the requests handed back, issues the front of
 * the pending list and closes the read once that list is empty and the parse flags are set. The
 * receiver thread only records hand-backs, and table threads re-issue the refresh list and wait
 * for its end. Changes to the lists, the hand-back record and the refresh count are made under
 * defLock.
 */
#include "zvx_mflow_definitions.h"

#include <cstdarg>
#include <cstring>
#include <memory>
#include <string>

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
#include "zvx_qmgr_command.h"
#include "zvx_qmgr_dispatcher.h"
#include "zvx_time.h"
#include "zvx_topology_link.h"
#include "zvx_xml_reply.h"
#include "zvx_xml_trace.h"


using zvx_xml_trace::Scope;

namespace {

ZVX_TRACE_UNIT(tuCtor, "ZVX_MFlow_Definitions::ZVX_MFlow_Definitions");
ZVX_TRACE_UNIT(tuInit, "ZVX_MFlow_Definitions::initialize");
ZVX_TRACE_UNIT(tuCycle, "ZVX_MFlow_Definitions::processCycle");
ZVX_TRACE_UNIT(tuArrived, "ZVX_MFlow_Definitions::processArrived");
ZVX_TRACE_UNIT(tuCleanup, "ZVX_MFlow_Definitions::cleanup");
ZVX_TRACE_UNIT(tuReply, "ZVX_MFlow_Definitions::processReply");
ZVX_TRACE_UNIT(tuTimeout, "ZVX_MFlow_Definitions::processTimeout");
ZVX_TRACE_UNIT(tuRefresh, "ZVX_MFlow_Definitions::processRefresh");
ZVX_TRACE_UNIT(tuWait, "ZVX_MFlow_Definitions::waitRefresh");
ZVX_TRACE_UNIT(tuRefreshBc, "ZVX_MFlow_Definitions::processRefreshBrokerCtl");
ZVX_TRACE_UNIT(tuWaitBc, "ZVX_MFlow_Definitions::waitRefreshBrokerCtl");

constexpr char kClass[] = "ZVX_MFlow_Definitions";
constexpr int kComponent = 9500;

}  // namespace

// ---------------------------------------------------------------- construction

ZVX_MFlow_Definitions::ZVX_MFlow_Definitions(ZVX_Broker_Collector* owner) : ZVX_Broker_Sub_Collector(owner) {
  Scope t(&tuCtor);
  struct Member {
    int st;
    const char* key;
    const char* name;
    const char* cls;
  };
  const Member members[] = {
      {defLock.getStatus(), "zvxamfdf.001", "defLock", "ZVX_Mutex"},
      {refreshDone.getStatus(), "zvxamfdf.002", "refreshDone", "ZVX_Condition"},
      {refreshBrokerCtlDone.getStatus(), "zvxamfdf.003", "refreshBrokerCtlDone", "ZVX_Condition"},
  };
  // A failed lock or condition sets status, and processCycle then returns before it sends
  // anything.
  for (const Member& m : members) {
    if (m.st == 0) continue;
    status = 301;
    logMsg(m.key, 0, 0, ZVXA015E, "ssis", m.name, m.cls, m.st, kClass);
  }
}

// The lists and the hand-back record only point at the requests: every
// request goes with requests and the kept handles.
ZVX_MFlow_Definitions::~ZVX_MFlow_Definitions() = default;

const char* ZVX_MFlow_Definitions::brokerName() const { return owner ? owner->getBrokerNameNative() : ""; }

int ZVX_MFlow_Definitions::initialize() {
  Scope t(&tuInit);
  zvx_definitions::addEventsListener(owner, this, listenerAdded);
  // A plain pointer that is not deleted here. cleanup sets it back to null, after which groupSet
  // and findGroup return null.
  definedBroker = owner->getDefinedBroker();
  zvx_definitions::loadRequestParms(owner->getBrokerName(), commandTimeout, maxRetries, maximumMessageLength,
                                    [this](const BrokerParmData& bp) {
                                      collectNodeData = bp.collectNodeData;
                                      persistentBrokerData = bp.persistentBrokerData;
                                    });
  return status;
}

int ZVX_MFlow_Definitions::cleanup() {
  Scope t(&tuCleanup);
  zvx_definitions::removeEventsListener(owner, this, listenerAdded);
  // With COLLECT_NOTHING, startCompleteRead returns early, so no further complete read begins
  // after cleanup.
  collectDataStatus.store(COLLECT_NOTHING);
  brokerCtlIssued.store(0);
  groupFlowsParsed = flowStatusParsed = refreshDataParsed = nodeDataParsed = 0;
  retryCount = 0;
  {
    ZVX_MutexHold h(defLock);
    outstandingRefreshCount = 0;
  }
  definedBroker = nullptr;
  return 0;
}

// ---------------------------------------------------------------- receiver thread

int ZVX_MFlow_Definitions::processReply(ZVX_Qmgr_Request* request) {
  Scope t(&tuReply);
  // No parsing on this thread: the request is recorded under defLock, and processCycle later takes
  // it with takeArrived and reads its messages.
  handback.handBack(defLock, request, owner);
  return 0;
}

int ZVX_MFlow_Definitions::processTimeout(ZVX_Qmgr_Request* request) {
  Scope t(&tuTimeout);
  return handback.timeout(defLock, request, owner, "zvxamfdf.010", brokerName(), kComponent);
}

// ---------------------------------------------------------------- lists

void ZVX_MFlow_Definitions::appendPending(ZVX_Qmgr_TRBXCommand* cmd) {
  if (!cmd) return;
  ZVX_MutexHold h(defLock);
  // Kept requests belong to their own handles; everything else is owned by requests from the
  // moment it is listed.
  if (!isKept(cmd)) requests.adopt(cmd);
  auto& t = handback.tracked[cmd];
  // A request already pending keeps its position. To move it to the end, unlist it first, as the
  // parse error path does.
  if (t.place == PENDING) return;
  if (t.place == REFRESH) refreshList.erase(t.at);
  t.place = PENDING;
  // The stored iterator lets a later removal erase from the middle of the list without a search.
  t.at = pending.insert(pending.end(), cmd);
  int kind = cmd->getCommandType();
  // Counts only kinds 0 to 9; the matching decrements in appendRefresh and unlist use the same
  // range test and must stay in step with it.
  if (kind >= 0 && kind < 10) ++pendingOfKind[kind];
}

void ZVX_MFlow_Definitions::appendRefresh(ZVX_Qmgr_TRBXCommand* cmd) {
  if (!cmd) return;
  ZVX_MutexHold h(defLock);
  if (!isKept(cmd)) requests.adopt(cmd);
  auto& t = handback.tracked[cmd];
  if (t.place == REFRESH) return;
  if (t.place == PENDING) {
    pending.erase(t.at);
    int kind = cmd->getCommandType();
    if (kind >= 0 && kind < 10) --pendingOfKind[kind];
  }
  t.place = REFRESH;
  t.at = refreshList.insert(refreshList.end(), cmd);
}

void ZVX_MFlow_Definitions::unlist(ZVX_Qmgr_TRBXCommand* cmd) {
  if (!cmd) return;
  ZVX_MutexHold h(defLock);
  auto it = handback.tracked.find(cmd);
  if (it == handback.tracked.end()) return;
  auto& t = it->second;
  if (t.place == PENDING) {
    pending.erase(t.at);
    int kind = cmd->getCommandType();
    if (kind >= 0 && kind < 10) --pendingOfKind[kind];
  } else if (t.place == REFRESH) {
    refreshList.erase(t.at);
  }
  // The entry stays in tracked, because the receiver may still have the request; ownership does
  // not change here.
  t.place = NOWHERE;
}

// Takes the request off its list and deletes it if handback.release allows that now. Otherwise it
// stays owned by requests, and processArrived discards it again after its hand-back. Kept requests
// are only unlisted. Callers must not touch cmd afterwards unless it is a kept one.
void ZVX_MFlow_Definitions::discard(ZVX_Qmgr_TRBXCommand* cmd) {
  if (!cmd) return;
  unlist(cmd);
  if (isKept(cmd)) return;
  // Declared outside the locked block, so that the request is destroyed after defLock has been
  // released.
  std::unique_ptr<ZVX_Qmgr_TRBXCommand> gone;
  {
    ZVX_MutexHold h(defLock);
    requests.adopt(cmd);
    if (handback.release(cmd)) gone = requests.give(cmd);
  }
}

bool ZVX_MFlow_Definitions::inPending(ZVX_Qmgr_TRBXCommand* cmd) {
  ZVX_MutexHold h(defLock);
  // Uses find rather than the index operator, so that asking about an unknown request does not
  // create an entry for it.
  auto it = handback.tracked.find(cmd);
  return it != handback.tracked.end() && it->second.place == PENDING;
}

bool ZVX_MFlow_Definitions::inRefresh(ZVX_Qmgr_TRBXCommand* cmd) {
  ZVX_MutexHold h(defLock);
  auto it = handback.tracked.find(cmd);
  return it != handback.tracked.end() && it->second.place == REFRESH;
}

ZVX_Qmgr_TRBXCommand* ZVX_MFlow_Definitions::pendingAt(size_t i) const {
  // An index past the end gives null: with two entries and i = 2, i counts down to 0 just as the
  // list runs out.
  for (ZVX_Qmgr_TRBXCommand* c : pending)
    if (i-- == 0) return c;
  return nullptr;
}

int ZVX_MFlow_Definitions::issue(ZVX_Qmgr_TRBXCommand* cmd) {
  // Under defLock, so that the hand-back of this very request cannot come in
  // between the dispatcher's answer and the record of it.
  ZVX_MutexHold h(defLock);
  int accepted = cmd->issueRequest();
  if (accepted) handback.accepted(cmd);
  return accepted;
}

// ---------------------------------------------------------------- the cycle

int ZVX_MFlow_Definitions::processCycle() {
  Scope t(&tuCycle);
  if (status != 0) return status;
  startCompleteRead();
  while (status == 0) {
    auto* cmd = static_cast<ZVX_Qmgr_TRBXCommand*>(handback.takeArrived(defLock));
    if (!cmd) break;
    processArrived(cmd);
  }
  // Comes after the arrived requests, because processArrived clears requestOutstanding; a reply
  // and the request that follows it can thus share one cycle.
  if (status == 0) issueStep();
  if (status == 0) completionStep();
  return status;
}

void ZVX_MFlow_Definitions::startCompleteRead() {
  ZVX_Qmgr_Dispatcher* dispatcher = owner->getQmgrDispatcher();
  // Nothing outstanding either: a restored read has nothing in the pending
  // list while its broker-control report is out.
  if (collectDataStatus.load() == COLLECT_NOTHING || !pending.empty() || requestOutstanding || !owner->isFullCycle() ||
      !owner->isBrokerActive() || !dispatcher || !dispatcher->isConnected())
    return;
  // issueStep falls back to COLLECT_NOTHING only while this is nonzero, so the value from an
  // earlier read must not carry over.
  brokerCtlIssued.store(0);
  bool accepted = issueBrokerCtl() != 0;
  // This burst already starts with the broker-control report.
  if (accepted) brokerCtlFirst = 0;
  // For COLLECT_RESTORED nothing is queued here; processOneReply queues groupsRefreshCmd once the
  // broker-control report has been parsed.
  if (collectDataStatus.load() == COLLECT_ALL) appendPending(buildExecGroupCommand(ALL_GROUPS));
  if (!groupsRefreshCmd) groupsRefreshCmd.reset(buildExecGroupCommand(GROUPS_REFRESH));
  if (groupsRefreshCmd) {
    // A copy is walked because discard erases from refreshList, which would invalidate an iterator
    // over the list itself.
    std::vector<ZVX_Qmgr_TRBXCommand*> old;
    {
      ZVX_MutexHold h(defLock);
      old.assign(refreshList.begin(), refreshList.end());
    }
    for (ZVX_Qmgr_TRBXCommand* c : old) discard(c);
    ZVX_MutexHold h(defLock);
    refreshStartMillis = ZVX_Time::monoMillis();
    // Marks the complete read as a running refresh, so that processRefresh arms a wait for it
    // instead of issuing its own requests. completionStep ends it.
    if (!refreshing) {
      refreshing = 1;
      refreshDone.reset();
    }
    outstandingRefreshCount = 0;
  }
  // Nothing more goes out until a reply has been processed; a refused
  // broker-control request has no reply to wait for.
  if (accepted) requestOutstanding = 1;
}

// Collects marks from every message of the request, then acts on them in a fixed order: failure,
// parse error, removal, move to the refresh list. Once gone is set the request may have been
// deleted, and each later step checks it before using cmd.
void ZVX_MFlow_Definitions::processArrived(ZVX_Qmgr_TRBXCommand* cmd) {
  Scope t(&tuArrived);
  Marks marks;
  int replies = 0;
  while (std::unique_ptr<ZVX_JX_Message> msg{cmd->getNextReply()}) {
    ++replies;
    processOneReply(cmd, msg.get(), marks);
  }
  // A hand-back without any message counts as a failed request.
  if (replies == 0) marks.failed = true;

  bool gone = false;
  if (marks.failed) applyFailureRules(cmd, gone);
  if (!gone && marks.parseError) {
    // retryCount is shared by all requests until completionStep clears it. With maxRetries 3 and
    // no other errors, a listed request is queued again after parse errors 1, 2 and 3 and dropped
    // at the fourth, while the broker-control report asks for a new read only after errors 1 and
    // 2.
    ++retryCount;
    if (cmd == brokerCtlCmd.get()) {
      brokerCtlEnded();
      if (retryCount < maxRetries) collectDataStatus.store(COLLECT_ALL);
    } else if (inRefresh(cmd)) {
      // A refresh answered, if unusably: the refresh must still end.
      refreshCountdown();
    } else if (inPending(cmd) || cmd == groupsRefreshCmd.get()) {
      // Unlisting first makes appendPending put the request at the end of the queue; otherwise it
      // would return early and leave it at the front.
      unlist(cmd);
      if (retryCount <= maxRetries) {
        appendPending(cmd);
      } else if (!isKept(cmd)) {
        discard(cmd);
        gone = true;
      }
    } else {
      discard(cmd);
      gone = true;
    }
  }
  if (!gone && marks.remove) {
    if (isKept(cmd)) {
      unlist(cmd);
    } else {
      discard(cmd);
      gone = true;
    }
  }
  // After its first read, a group's flow request is not deleted but moves to refreshList, from
  // which processRefresh issues it again.
  if (!gone && marks.toRefresh && inPending(cmd)) appendRefresh(cmd);
  if (marks.countdown) refreshCountdown();

  // A request that no list holds any more (its list was emptied while it was
  // out) is deleted once its hand-back has been processed.
  if (!gone && !isKept(cmd)) {
    bool orphan = false;
    {
      ZVX_MutexHold h(defLock);
      auto it = handback.tracked.find(cmd);
      orphan = it == handback.tracked.end() ||
               (it->second.place == NOWHERE && !handback.withReceiver(it->second));
    }
    if (orphan) discard(cmd);
  }

  requestOutstanding = 0;
  // The burst is over, so the next one starts with a broker-control report again.
  if (pending.empty()) brokerCtlFirst = 1;
  bool arrivedEmpty;
  {
    ZVX_MutexHold h(defLock);
    arrivedEmpty = handback.arrivedEmpty();
  }
  // Waits until nothing is queued or left to process, so that a burst of changes costs one write
  // rather than one for each reply.
  if (definitionsChanged && persistentBrokerData && pending.empty() && arrivedEmpty) writePersistentFile();
}

void ZVX_MFlow_Definitions::processOneReply(ZVX_Qmgr_TRBXCommand* cmd, ZVX_JX_Message* msg, Marks& marks) {
  bool errorTrace = DUV1_Sync(&tuArrived) & DUV1_ERROR;
  // Item 1: truncated by the receiver.
  if (maximumMessageLength > 0 && msg->dataLength() >= static_cast<uint32_t>(maximumMessageLength) + 1) {
    marks.remove = true;
    collectDataStatus.store(COLLECT_NOTHING);
    return;
  }
  // Item 2: parse.
  std::unique_ptr<ZVX_XML_ReplyMessage> reply = ZVX_NewOwned<ZVX_XML_ReplyMessage>(msg, XML_BROKER_REPLY);
  if (!reply) {
    if (pExcHndlr && pExcHndlr->getExcType() == 11)
      pExcHndlr->handleAndRemove("ZVX_MFlow_Definitions__ZVX_XML_ReplyMessage");
    marks.failed = true;
    logMsg("zvxamfdf.008", 1, 1, ZVXA104E, "si", brokerName(), kComponent);
    if (errorTrace) {
      char title[300];
      std::snprintf(title, sizeof title, "Definition XML lost for %s\n", brokerName());
      DUV1_Dump(&tuArrived, title, msg->dataPointer(), msg->dataLength());
    }
    return;
  }
  if (reply->getStatus() != 0) {
    marks.parseError = true;
    logMsg("zvxamfdf.007", 0, 0, ZVXA103E, "ss", brokerName(), kClass);
    if (errorTrace) reply->dumpParseData("parse error for message flow data request");
    return;
  }
  // Item 3: the result.
  const char* result = reply->getOverallCompletionResult();
  bool replyFailed = result == nullptr;
  bool failureHandled = false;
  bool lost = false;
  if (result) {
    // Item 4: the data-collection lock.
    ZVX_DataHold hold = lockData("zvxamfdf.005");
    // Without the hold the tree may not be changed, so this reply is skipped and adds no mark. A
    // pending request keeps its place and is issued again by issueStep.
    if (!hold.held()) return;
    int kind = cmd->getCommandType();
    // Taken once before the branches, since the one for groupsRefreshCmd unlists the request and
    // still needs the earlier answer.
    bool pendingHeld = inPending(cmd);
    if (std::strcmp(result, ZVX_CONSTR_RESULT_FAILURE) == 0) {
      // A failed status request that names its group and holds flow status
      // is only deleted; one without flow status is a failed request, which
      // the failure rules re-read; the group is never removed for it
      // (docs/decisions.md).
      ZVX_Defined_Object_Set* groups = groupSet();
      if ((kind == GROUP_FLOWS_STATUS || kind == ONE_FLOW_STATUS) && pendingHeld && groups && !groups->isEmpty() &&
          reply->getXMLField("ExecutionGroup.@uuid") &&
          reply->getArrayLength(nullptr, "ExecutionGroup.StatusResponse.MessageFlow") > 0) {
        marks.remove = true;
        failureHandled = true;
      } else {
        replyFailed = true;
      }
    } else {
      if (cmd == brokerCtlCmd.get()) {
        parseBrokerCtlData(reply.get());
        // restoredRead lets this happen once: the first broker-control reply after a restore
        // queues the groups refresh that checks the restored tree.
        if (collectDataStatus.load() == COLLECT_RESTORED && !restoredRead) {
          if (groupsRefreshCmd) appendPending(groupsRefreshCmd.get());
          restoredRead = 1;
          if (!collectNodeData) deleteRestoredNodeSets();
        }
      } else if ((kind == ALL_GROUPS || kind == ONE_GROUP) && pendingHeld) {
        marks.remove = true;
        parseExecGroupData(reply.get(), kind);
      } else if (cmd == groupsRefreshCmd.get()) {
        // processRefresh also issues this request without listing it, so the parser is told which
        // of the two ways it came.
        int fromPending = pendingHeld ? 1 : 0;
        if (pendingHeld) unlist(cmd);
        parseRefreshExecGroupData(reply.get(), fromPending);
      } else if (inRefresh(cmd)) {
        // Tested before the flow kinds below: a GROUP_FLOWS request keeps its kind after moving to
        // refreshList, but its reply must then be parsed as a refresh and counted down.
        marks.countdown = true;
        parseRefreshData(reply.get(), 0);
      } else if ((kind == GROUP_FLOWS_STATUS || kind == ONE_FLOW_STATUS) && pendingHeld) {
        marks.remove = true;
        parseMFlowStatusData(reply.get());
      } else if (kind == GROUP_FLOWS_REFRESH && pendingHeld) {
        marks.toRefresh = true;
        parseRefreshData(reply.get(), 1);
      } else if (kind == GROUP_FLOWS && pendingHeld) {
        marks.toRefresh = true;
        parseMsgFlowData(reply.get(), GROUP_FLOWS);
      } else if (kind == ONE_FLOW && pendingHeld) {
        marks.remove = true;
        parseMsgFlowData(reply.get(), ONE_FLOW);
      } else if (kind == FLOW_NODES && pendingHeld && collectNodeData) {
        marks.remove = true;
        parseMFlowNodeData(reply.get());
      } else {
        // The reply fits no request in its present state, for example FLOW_NODES while
        // collectNodeData is off. lost keeps the same data from being dumped a second time below.
        marks.failed = true;
        lost = true;
        logMsg("zvxamfdf.004", 0, 0, ZVXA101W, "ss", brokerName(), kClass);
        if (errorTrace) reply->dumpParseData("lost message flow data request");
      }
      // A result that is neither success nor failure has its data parsed above and still counts as
      // a failed request.
      if (std::strcmp(result, ZVX_CONSTR_RESULT_SUCCESS) != 0) replyFailed = true;
    }
  }
  // Item 6.
  if (replyFailed && !failureHandled) {
    marks.failed = true;
    logMsg("zvxamfdf.006", 0, 0, ZVXA102E, "sssi", brokerName(), kClass, result ? result : "",
           static_cast<int>(reply->getOverallCompletionReason()));
    if (errorTrace && !lost) reply->dumpParseData("failed message flow data request");
  }
}

void ZVX_MFlow_Definitions::applyFailureRules(ZVX_Qmgr_TRBXCommand* cmd, bool& gone) {
  // Each call counts one failure. With maxRetries 3 and a count of 0, the first two calls return
  // true and the third returns false, which ends the automatic re-reads.
  auto raise = [this] { return ++retryCount < maxRetries; };
  if (cmd == groupsRefreshCmd.get()) {
    // Only a pending groups refresh leads to a complete read. One issued by processRefresh is on
    // no list, and its failure changes nothing here but the limit check at the end.
    if (inPending(cmd)) {
      unlist(cmd);
      collectDataStatus.store(COLLECT_ALL);
    }
  } else if (inRefresh(cmd)) {
    // The request stays in refreshList and is tried again at the next interval; only the running
    // refresh is counted down.
    refreshCountdown();
  } else if (cmd == brokerCtlCmd.get()) {
    brokerCtlEnded();
    if (raise()) collectDataStatus.store(COLLECT_ALL);
  } else if (inPending(cmd)) {
    int kind = cmd->getCommandType();
    // Copied because discard may delete the command, while the group id is still needed to build
    // the next request.
    std::string group = cmd->getId1() ? cmd->getId1() : "";
    switch (kind) {
      case ALL_GROUPS: {
        bool below = raise();
        discard(cmd);
        gone = true;
        if (below) collectDataStatus.store(COLLECT_ALL);
        break;
      }
      case ONE_GROUP: {
        bool below = raise();
        discard(cmd);
        gone = true;
        if (below && collectDataStatus.load() != COLLECT_RESTORED) collectDataStatus.store(COLLECT_ALL);
        break;
      }
      case GROUP_FLOWS_STATUS: {
        bool below = raise();
        discard(cmd);
        gone = true;
        if (below) appendPending(buildExecGroupCommand(ALL_GROUPS));
        break;
      }
      case GROUP_FLOWS: {
        bool below = raise();
        // Kept rather than discarded, so that later refreshes still ask for this group's flows
        // even when no retries are left.
        appendRefresh(cmd);
        if (below) appendPending(buildExecGroupCommand(ALL_GROUPS));
        break;
      }
      case GROUP_FLOWS_REFRESH: {
        bool below = raise();
        appendRefresh(cmd);
        if (below) appendPending(buildOneExecGroupCommand(group.c_str()));
        break;
      }
      case ONE_FLOW:
      case ONE_FLOW_STATUS: {
        bool below = raise();
        discard(cmd);
        gone = true;
        if (below && collectDataStatus.load() != COLLECT_RESTORED)
          appendPending(buildOneExecGroupCommand(group.c_str()));
        break;
      }
      case FLOW_NODES: {
        bool below = raise();
        discard(cmd);
        gone = true;
        if (below) {
          deleteDuplicates(ONE_FLOW, group.c_str(), nullptr);
          // A whole-group read replaces the failed node request, unless getDuplicateCmd finds a
          // request that already covers the group.
          if (!getDuplicateCmd(ALL_GROUPS, nullptr, nullptr) && !getDuplicateCmd(ONE_GROUP, group.c_str(), nullptr) &&
              !getDuplicateCmd(GROUP_FLOWS, group.c_str(), nullptr))
            appendPending(buildMsgFlowCommand(group.c_str(), GROUP_FLOWS));
        }
        break;
      }
      default:
        discard(cmd);
        gone = true;
        break;
    }
  } else {
    discard(cmd);
    gone = true;
  }
  // Logged again on each further failure, until completionStep sets retryCount back to 0.
  if (retryCount >= maxRetries) logMsg("zvxamfdf.009", 1, 1, ZVXA105E, "si", brokerName(), kComponent);
}

void ZVX_MFlow_Definitions::brokerCtlEnded() {
  // A failed report ends the wait of the samplers as an answer would, and lets
  // the next sample ask again.
  ZVX_MutexHold h(defLock);
  if (!brokerCtlOutstanding) return;
  brokerCtlOutstanding = 0;
  brokerCtlGeneration.advance();
}

void ZVX_MFlow_Definitions::refreshCountdown() {
  bool done = false;
  {
    ZVX_MutexHold h(defLock);
    // With three requests out, the replies bring the count to 2, 1 and 0, and only the third ends
    // the refresh.
    if (--outstandingRefreshCount < 1) {
      refreshing = 0;
      refreshGeneration.advance();
      done = true;
    }
  }
  // Posted after defLock is released, so that a woken thread does not run straight into the lock.
  if (done) refreshDone.post();
}

void ZVX_MFlow_Definitions::issueStep() {
  // At most one request of this queue is out at a time. It stays at the front until processArrived
  // has dealt with its reply.
  while (!pending.empty() && !requestOutstanding && status == 0) {
    if (brokerCtlFirst) {
      brokerCtlFirst = 0;
      // If the report is accepted the loop stops until its reply; if it is refused, the loop goes
      // on and sends the first pending request in the same call.
      if (issueBrokerCtl()) requestOutstanding = 1;
      continue;
    }
    ZVX_Qmgr_TRBXCommand* cmd = pending.front();
    if (!issue(cmd)) {
      zvx_definitions::requestRefused("zvxamfdf.021", brokerName(), kClass);
      discard(cmd);
      // What the dropped request would have read is read again once the
      // dispatcher takes requests again; nothing is waited for meanwhile.
      collectDataStatus.store(COLLECT_ALL);
      break;
    }
    int kind = cmd->getCommandType();
    // The groups request is now out, so the demand for a complete read is met. Any later failure
    // sets collectDataStatus again.
    if ((kind == ALL_GROUPS || kind == GROUPS_REFRESH) && brokerCtlIssued.load())
      collectDataStatus.store(COLLECT_NOTHING);
    requestOutstanding = 1;
  }
}

void ZVX_MFlow_Definitions::completionStep() {
  if (!pending.empty()) return;
  // A burst is complete with both flow and status data, or with refresh data alone; node data is
  // required as well when it is collected.
  if (!((groupFlowsParsed && flowStatusParsed) || refreshDataParsed)) return;
  if (collectNodeData && !nodeDataParsed) return;
  if (DUV1_Sync(&tuCycle) & DUV1_DETAIL) {
    if (definedBroker) definedBroker->dumpObject();
  }
  // Until this is set, processRefresh and processRefreshBrokerCtl return without sending anything.
  collectedOnce.store(1);
  retryCount = 0;
  refreshDone.post();
  {
    ZVX_MutexHold h(defLock);
    outstandingRefreshCount = 0;
    refreshing = 0;
    refreshGeneration.advance();
  }
  // Each burst must set these again; left set, they would make every idle cycle complete the read
  // anew.
  groupFlowsParsed = flowStatusParsed = refreshDataParsed = nodeDataParsed = 0;
}

// Drops the node set below each flow and leaves groups and flows in place. processOneReply calls
// it while holding the data-collection lock, which covers the change to the tree.
void ZVX_MFlow_Definitions::deleteRestoredNodeSets() {
  ZVX_Defined_Object_Set* groups = groupSet();
  if (!groups) return;
  for (ZVX_Defined_Object* g : *groups) {
    if (!g->children) continue;
    for (ZVX_Defined_Object* f : *g->children) f->children.reset();
  }
  definitionsChanged = 1;
}

void ZVX_MFlow_Definitions::writePersistentFile() {
  zvx_definitions::writePersistentFile(owner);
  definitionsChanged = 0;
}

ZVX_Defined_Object_Set* ZVX_MFlow_Definitions::groupSet() const {
  return definedBroker ? definedBroker->children.get() : nullptr;
}

ZVX_Defined_Egroup* ZVX_MFlow_Definitions::findGroup(const char* uuid) const {
  ZVX_Defined_Object_Set* groups = groupSet();
  if (!groups || !uuid) return nullptr;
  return static_cast<ZVX_Defined_Egroup*>(groups->findUUID(uuid));
}

ZVX_DataHold ZVX_MFlow_Definitions::lockData(const char* key) {
  ZVX_DataHold hold = owner->collectData();
  // The hold is returned even when it failed, so the caller must test held() before touching the
  // tree.
  if (hold.result() != 0) logMsg(key, 0, 0, ZVXA106E, "ssi", brokerName(), kClass, hold.result());
  return hold;
}

// ---------------------------------------------------------------- table threads

void ZVX_MFlow_Definitions::processRefresh() {
  Scope t(&tuRefresh);
  if (!collectedOnce.load() || !owner->isBrokerActive()) return;
  int64_t interval = ZVX_Time::scaledSeconds(zvx_definitions::refreshIntervalSeconds(owner->getBrokerName()));
  // Held while all requests go out. The receiver needs defLock to hand a request back, so no reply
  // can be counted down before outstandingRefreshCount is complete.
  ZVX_MutexHold h(defLock);
  if (refreshing) {
    // A read is already running, so the caller waits for that one instead of starting another.
    refreshWaitArmed = 1;
    return;
  }
  int64_t now = ZVX_Time::monoMillis();
  // With a start at 100000 and an interval of 60000, nothing is sent at 160000, but a refresh may
  // start from 160001. A non-empty pending list also holds it back, since a read is then still in
  // progress.
  if (refreshStartMillis + interval >= now || refreshList.empty() || !pending.empty()) return;
  if (groupsRefreshCmd) {
    // Not included in outstandingRefreshCount, and its reply does not count down either.
    int accepted = groupsRefreshCmd->issueRequest();
    if (accepted) {
      handback.accepted(groupsRefreshCmd.get());
    } else {
      zvx_definitions::requestRefused("zvxamfdf.011", brokerName(), kClass);
    }
  }
  refreshDone.reset();
  outstandingRefreshCount = 0;
  for (ZVX_Qmgr_TRBXCommand* c : refreshList) {
    if (c->issueRequest()) {
      handback.accepted(c);
      ++outstandingRefreshCount;
    } else {
      zvx_definitions::requestRefused("zvxamfdf.012", brokerName(), kClass);
    }
  }
  // If every request was refused, refreshStartMillis keeps its old value, so the next call tries
  // again without waiting out an interval.
  if (outstandingRefreshCount > 0) {
    refreshWaitArmed = 1;
    refreshing = 1;
    refreshStartMillis = now;
  }
}

void ZVX_MFlow_Definitions::waitRefresh() {
  Scope t(&tuWait);
  // Belongs after processRefresh, which arms the wait only when a read is running or was just
  // started.
  zvx_definitions::waitForRead(defLock, refreshWaitArmed, refreshing, refreshGeneration, refreshStartMillis);
}

void ZVX_MFlow_Definitions::endWaits() {
  // Moves both generations on without touching the outstanding counts or flags, so neither read is
  // marked as finished.
  refreshGeneration.advance();
  brokerCtlGeneration.advance();
}

void ZVX_MFlow_Definitions::processRefreshBrokerCtl() {
  Scope t(&tuRefreshBc);
  if (!collectedOnce.load() || !owner->isBrokerActive()) return;
  int64_t interval = ZVX_Time::scaledSeconds(zvx_definitions::refreshIntervalSeconds(owner->getBrokerName()));
  bool issueNow = false;
  {
    ZVX_MutexHold h(defLock);
    if (brokerCtlOutstanding) {
      // A report is already out, so this caller shares its answer rather than sending a second
      // request.
      brokerCtlWaitArmed = 1;
    } else if (brokerCtlIssued.load() && brokerCtlRequestMillis + interval < ZVX_Time::monoMillis()) {
      brokerCtlWaitArmed = 1;
      issueNow = true;
    }
  }
  // Issued after the block above has released defLock; the wait was armed before the request goes
  // out.
  if (issueNow) issueBrokerCtlCommand();
}

void ZVX_MFlow_Definitions::waitRefreshBrokerCtl() {
  Scope t(&tuWaitBc);
  // Same wait as in waitRefresh, but on the broker-control state, so the two reads can end
  // independently.
  zvx_definitions::waitForRead(defLock, brokerCtlWaitArmed, brokerCtlOutstanding, brokerCtlGeneration,
                               brokerCtlRequestMillis);
}
