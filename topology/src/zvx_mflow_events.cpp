// Configuration and status publications of the broker, as they reach the
// message-flow definitions through the broker-events sub-collector.
#include <cstring>
#include <string>
#include <vector>

#include <zvxfw/duv1.h>

#include "zvx_broker_collector.h"
#include "zvx_constants.h"
#include "zvx_defined_object.h"
#include "zvx_definitions_support.h"
#include "zvx_logger.h"
#include "zvx_mflow_definitions.h"
#include "zvx_util.h"
#include "zvx_xml_reply.h"
#include "zvx_xml_trace.h"

using zvx_xml_trace::Scope;

namespace {

ZVX_TRACE_UNIT(tuEvent, "ZVX_MFlow_Definitions::processEvent");

constexpr char kClass[] = "ZVX_MFlow_Definitions";
constexpr char kGroupUuid[] = "ExecutionGroup.@uuid";
constexpr char kCreateFlowUuid[] = "ExecutionGroup.Create.MessageFlow.uuid";

// Event codes of the broker-event row.
constexpr int kActionCreated = 1;
constexpr int kActionDeleted = 2;
constexpr int kActionChanged = 3;
constexpr int kActionFlowsSeveral = 24;
constexpr int kActionStarted = 5;
constexpr int kActionStopped = 6;
// Matched against brev_desc1, while the action codes above are matched against brev_evnt, so the
// shared values 1 and 2 do not clash.
constexpr int kObjectGroup = 1;
constexpr int kObjectBroker = 2;

}  // namespace

// Sorts an event by the beginning of its type and, for status events, by brev_desc1, then hands it
// to one handler. Every path returns 0, so the result does not tell a caller whether the event was
// used.
int ZVX_MFlow_Definitions::processEvent(zvx_zvxtbrev_data_t* row, ZVX_XML_ReplyMessage* body, ZVX_JX_Message* msg,
                                        int isRetained) {
  Scope t(&tuEvent);
  (void)msg;
  if (!row || !body || status != 0) return 0;
  // With COLLECT_ALL set and collectedOnce still false, the event is dropped. The handlers set
  // COLLECT_ALL themselves, so one event can cause the following ones to be skipped here.
  if (collectDataStatus.load() == COLLECT_ALL && !collectedOnce.load()) return 0;
  auto begins = [row](const char* word) { return zvx_definitions::eventTypeBegins(row, word); };
  if (begins(ZVX_CONSTR_EVENT_CONFIGURATION)) {
    configurationEvent(row, body);
  } else if (begins(ZVX_CONSTR_EVENT_STATUS) && row->brev_desc1 == kObjectGroup) {
    groupStatusEvent(row, body);
  } else if (begins(ZVX_CONSTR_EVENT_STATUS) && row->brev_desc1 == kObjectBroker) {
    brokerStatusEvent(row, isRetained);
  } else {
    return 0;
  }
  // Tests the shared flag rather than the handler's outcome: an event that only queued requests
  // causes no write unless the flag was already set.
  if (definitionsChanged && persistentBrokerData) writePersistentFile();
  return 0;
}

// Applies deletions directly to the definitions. Creations and changes only queue a request for
// the flow or group concerned, because the event is used for its uuids and not as a source of
// definitions.
void ZVX_MFlow_Definitions::configurationEvent(zvx_zvxtbrev_data_t* row, ZVX_XML_ReplyMessage* body) {
  const char* groupField = body->getXMLField(kGroupUuid);
  // Without a group uuid the event cannot be narrowed to one group, so everything is marked for
  // collection.
  if (!groupField) {
    collectDataStatus.store(COLLECT_ALL);
    return;
  }
  std::string group = groupField;
  bool unexpected = false;
  switch (row->brev_evnt) {
    case kActionDeleted: {
      ZVX_Defined_Egroup* g = findGroup(group.c_str());
      if (!g) break;
      static constexpr char kPath[] = "ExecutionGroup.Delete.MessageFlow";
      unsigned long n = body->getArrayLength(nullptr, kPath);
      for (unsigned long i = 0; i < n; ++i) {
        CZRJNode* element = nullptr;
        body->getArrayHandle(nullptr, kPath, static_cast<int>(i), &element);
        const char* uuid = element ? body->getArrayField(ZVX_CONSTR_UUID, &element) : nullptr;
        if (!uuid) {
          unexpected = true;
          break;
        }
        std::string flow = uuid;
        // Looked up anew for each flow, since the data lock is not held from one pass to the next.
        g = findGroup(group.c_str());
        ZVX_Defined_Object* f = g && g->children ? g->children->findUUID(flow.c_str()) : nullptr;
        // Nothing is changed when the lock is refused.
        if (f) {
          if (ZVX_DataHold hold = owner->collectData(); hold.held()) {
            g->children->removeAndDestroy(f);
            definitionsChanged = 1;
          }
        }
        // Runs even if the flow was unknown or the lock was refused, as requests about a deleted
        // flow have no further use.
        deleteDuplicates(ONE_FLOW, group.c_str(), flow.c_str());
        deleteDuplicates(ONE_FLOW_STATUS, group.c_str(), flow.c_str());
        if (collectNodeData) deleteDuplicates(FLOW_NODES, group.c_str(), flow.c_str());
      }
      // A delete event that lists no flows means the group itself is gone; one that lists flows
      // leaves the group in place.
      if (n == 0) {
        if (ZVX_DataHold hold = owner->collectData(); hold.held()) {
          if (ZVX_Defined_Egroup* gone = findGroup(group.c_str())) {
            groupSet()->removeAndDestroy(gone);
            definitionsChanged = 1;
          }
        }
        deleteDuplicates(ONE_GROUP, group.c_str(), nullptr);
      }
      break;
    }
    case kActionCreated:
    case kActionChanged: {
      // With a flow uuid under Create only that flow is requested; without one the whole group is.
      const char* flow = body->getXMLField(kCreateFlowUuid);
      if (flow) {
        std::string f = flow;
        appendPending(buildOneMsgFlowCommand(group.c_str(), f.c_str()));
      } else {
        appendPending(buildOneExecGroupCommand(group.c_str()));
      }
      break;
    }
    case kActionFlowsSeveral: {
      // Each MessageFlow element of the group names one flow by its own uuid.
      static constexpr char kPath[] = "ExecutionGroup.MessageFlow";
      // Two elements with uuids plus a created flow give three requests. An element without a uuid
      // ends the loop, but requests already queued stay and the created flow is still looked for.
      unsigned long n = body->getArrayLength(nullptr, kPath);
      for (unsigned long i = 0; i < n; ++i) {
        CZRJNode* element = nullptr;
        body->getArrayHandle(nullptr, kPath, static_cast<int>(i), &element);
        const char* uuid = element ? body->getArrayField("uuid", &element) : nullptr;
        if (!uuid) {
          unexpected = true;
          break;
        }
        std::string f = uuid;
        appendPending(buildOneMsgFlowCommand(group.c_str(), f.c_str()));
      }
      if (const char* created = body->getXMLField(kCreateFlowUuid)) {
        std::string f = created;
        appendPending(buildOneMsgFlowCommand(group.c_str(), f.c_str()));
      }
      break;
    }
    default:
      unexpected = true;
      break;
  }
  // Whatever could not be interpreted is made good by requesting the whole group again, in
  // addition to anything queued above.
  if (unexpected) {
    logMsg("zvxamfdf.023", 0, 0, ZVXA109W, "ss", brokerName(), kClass);
    if (DUV1_Sync(&tuEvent) & DUV1_ERROR) body->dumpParseData("unexpected data in event XML");
    appendPending(buildOneExecGroupCommand(group.c_str()));
  }
}

// Writes started or stopped states straight into the definitions, element by element, and queues
// requests only for what the definitions do not know.
void ZVX_MFlow_Definitions::groupStatusEvent(zvx_zvxtbrev_data_t* row, ZVX_XML_ReplyMessage* body) {
  const char* groupField = body->getXMLField(kGroupUuid);
  if (!groupField) {
    collectDataStatus.store(COLLECT_ALL);
    return;
  }
  std::string group = groupField;
  bool unexpected = false;
  const char* path = nullptr;
  bool started = false;
  if (row->brev_evnt == kActionStarted) {
    path = "ExecutionGroup.Start";
    started = true;
  } else if (row->brev_evnt == kActionStopped) {
    path = "ExecutionGroup.Stop";
  } else {
    unexpected = true;
  }
  const char* state = started ? ZVX_CONSTR_STATE_STARTED : ZVX_CONSTR_STATE_STOPPED;
  unsigned long n = path ? body->getArrayLength(nullptr, path) : 0;
  // A known action whose element is absent counts as unexpected. An unknown action leaves path
  // null, so n is 0 and the loop is skipped.
  if (path && n == 0) unexpected = true;
  for (unsigned long i = 0; i < n && !unexpected; ++i) {
    CZRJNode* element = nullptr;
    body->getArrayHandle(nullptr, path, static_cast<int>(i), &element);
    if (!element) {
      unexpected = true;
      break;
    }
    // Taken afresh for each element. A refusal ends the loop and leads to the request for the
    // whole group at the end.
    ZVX_DataHold hold = lockData("zvxamfdf.013");
    if (!hold.held()) {
      unexpected = true;
      break;
    }
    ZVX_Defined_Egroup* g = findGroup(group.c_str());
    unsigned long flows = body->getArrayLength(&element, "MessageFlow");
    bool allFlows = body->getArrayLength(&element, "AllMessageFlows") > 0;
    std::vector<std::string> unknownFlows;
    bool needGroupReport = false;
    bool needGroupStatus = false;
    // Three cases: listed flows change one by one; neither MessageFlow nor AllMessageFlows means
    // the group itself started or stopped; AllMessageFlows alone covers the flows of the group.
    if (flows > 0) {
      for (unsigned long j = 0; j < flows; ++j) {
        CZRJNode* fe = nullptr;
        body->getArrayHandle(&element, "MessageFlow", static_cast<int>(j), &fe);
        const char* uuid = fe ? body->getArrayField(ZVX_CONSTR_UUID, &fe) : nullptr;
        if (!g || !g->children || !uuid) {
          unexpected = true;
          break;
        }
        // A flow can only start in a running group, so a start clears the override; a stopped flow
        // says nothing about its group.
        if (started) g->stoppedOverride = 0;
        auto* f = static_cast<ZVX_Defined_Mflow*>(g->children->findUUID(uuid));
        if (!f) {
          unknownFlows.push_back(uuid);
        } else {
          ZVX_CopyField(f->status, state, sizeof f->status);
          definitionsChanged = 1;
        }
      }
    } else if (!allFlows) {
      if (!g) {
        needGroupReport = true;
      } else {
        g->stoppedOverride = started ? 0 : 1;
        definitionsChanged = 1;
      }
    } else {
      if (started && g) g->stoppedOverride = 0;
      if (g && g->children) {
        for (ZVX_Defined_Object* o : *g->children) {
          auto* f = static_cast<ZVX_Defined_Mflow*>(o);
          // Flows with msgFlowType 1 keep their status when all flows are started or stopped
          // together.
          if (f->msgFlowType == 1) continue;
          ZVX_CopyField(f->status, state, sizeof f->status);
          definitionsChanged = 1;
        }
      } else {
        needGroupStatus = true;
      }
    }
    hold.release();
    // Requests are queued outside the data lock.
    for (const std::string& f : unknownFlows) appendPending(buildOneMFlowStatusCommand(group.c_str(), f.c_str()));
    if (needGroupReport) appendPending(buildOneExecGroupCommand(group.c_str()));
    // One status request for the group replaces those for single flows. An unissued one is
    // discarded and queued anew; an issued one stays and is followed by another, as its answer may
    // predate this event. A pending ONE_GROUP or ALL_GROUPS request makes it unnecessary.
    if (needGroupStatus) {
      deleteDuplicates(ONE_FLOW_STATUS, group.c_str(), nullptr);
      ZVX_Qmgr_TRBXCommand* d = getDuplicateCmd(GROUP_FLOWS_STATUS, group.c_str(), nullptr);
      if (d && !d->isIssued()) discard(d);
      if (!getDuplicateCmd(ONE_GROUP, group.c_str(), nullptr) && !getDuplicateCmd(ALL_GROUPS, nullptr, nullptr))
        appendPending(buildMFlowStatusCommand(group.c_str()));
    }
  }
  if (unexpected) {
    logMsg("zvxamfdf.014", 0, 0, ZVXA109W, "ss", brokerName(), kClass);
    if (DUV1_Sync(&tuEvent) & DUV1_ERROR) body->dumpParseData("unexpected data in event XML");
    appendPending(buildOneExecGroupCommand(group.c_str()));
  }
}

void ZVX_MFlow_Definitions::brokerStatusEvent(zvx_zvxtbrev_data_t* row, int isRetained) {
  // Only a live start, before any collection and without persistent data, asks for everything; a
  // retained publication does not. This happens before the lock, so a refused lock does not lose
  // it.
  if (row->brev_evnt == kActionStarted && !isRetained && !collectedOnce.load() && !persistentBrokerData)
    collectDataStatus.store(COLLECT_ALL);
  ZVX_DataHold hold = lockData("zvxamfdf.015");
  if (!hold.held()) return;
  if (ZVX_Defined_Object_Set* groups = groupSet()) {
    // The broker's state is passed on to every group: 1 on a stop, 0 on any other action. The
    // status of single flows is not touched.
    for (ZVX_Defined_Object* o : *groups) static_cast<ZVX_Defined_Egroup*>(o)->stoppedOverride =
        row->brev_evnt == kActionStopped ? 1 : 0;
  }
  definitionsChanged = 1;
}
