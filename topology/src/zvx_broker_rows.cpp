// Row providers of the broker table and the definition tables (execution
// groups, message flows, flow nodes, node attributes), the two characteristic
// attributes of a node row, the flow classification and the refresh
// forwarders the tables call before they read.
//
// Providers run on sampling threads with the collector's data lock held
// shared (the sampler took it); a resumable provider keeps its whole position
// in the caller's cursor: walks in its walk slots, the execution group of a
// flow walk in its parent slot. Broker look-ups in discovery take the
// discovery lock inside the provider, after the data lock.
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <zvxfw/duv1.h>

#include "zvx_agent.h"
#include "zvx_broker_actions.h"
#include "zvx_broker_collector.h"
#include "zvx_constants.h"
#include "zvx_defined_object.h"
#include "zvx_exception.h"
#include "zvx_logger.h"
#include "zvx_mflow_definitions.h"
#include "zvx_new.h"
#include "zvx_qmgr_dispatcher.h"
#include "zvx_selfdiscovery.h"
#include "zvx_table_cursor.h"
#include "zvx_topo_rows.h"
#include "zvx_util.h"

namespace {

ZVX_TRACE_UNIT(tuBrokerInfo, "getBrokerInfo");
ZVX_TRACE_UNIT(tuExecGroupInfo, "getExecGroupInfo");
ZVX_TRACE_UNIT(tuMsgFlowInfo, "getMsgFlowInfo");
ZVX_TRACE_UNIT(tuMsgProcNodeInfo, "getMsgProcNodeInfo");
ZVX_TRACE_UNIT(tuNodeAttributeInfo, "getNodeAttributeInfo");
ZVX_TRACE_UNIT(tuMsgFlowType, "getMsgFlowType");
ZVX_TRACE_UNIT(tuTop2NodeAttributes, "setTop2NodeAttributes");
ZVX_TRACE_UNIT(tuRefreshBroker, "refreshDefinedBrokerData");
ZVX_TRACE_UNIT(tuWaitRefreshBroker, "waitRefreshDefinedBrokerData");
ZVX_TRACE_UNIT(tuRefreshDefinitions, "refreshDefinitionData");
ZVX_TRACE_UNIT(tuWaitRefreshDefinitions, "waitRefreshDefinitionData");

// Entry and exit events of one call.
class Flow {
 public:
  explicit Flow(DUV1_Unit* unit) : unit(unit) { DUV1_Event(unit, DUV1_ENTRY); }
  ~Flow() { DUV1_Event(unit, DUV1_EXIT); }
  Flow(const Flow&) = delete;
  Flow& operator=(const Flow&) = delete;

 private:
  DUV1_Unit* unit;
};

constexpr int kNameWidth = 256;

// Component numbers of the providers in their messages.
constexpr int kExecGroupRows = 9506;
constexpr int kMsgFlowRows = 9507;
constexpr int kNodeRows = 9508;
constexpr int kAttributeRows = 9519;

// Cursor slots.
constexpr int kGroupSlot = 0;
constexpr int kFlowSlot = 1;
constexpr int kNodeSlot = 2;
constexpr int kAttributeSlot = 0;
constexpr int kGroupParent = 0;

// One ordered walk of a child set, owned by a cursor slot.
struct SetWalk : ZVX_Cursor_Walk {
  explicit SetWalk(const ZVX_Defined_Object_Set& s) : it(s) {}
  ZVX_Defined_Object_Set_Iterator it;
};

// A new walk over set; on an allocation failure the thread's failure record
// is cleared, ZVXA098E logged (product event and framework log) and null
// returned, so that the caller goes on as if the list were empty.
SetWalk* startWalk(const ZVX_Defined_Object_Set& set, const char* key, const char* brokerNative, int number) {
  SetWalk* w = ZVX_New<SetWalk>(set);
  if (!w) {
    if (pExcHndlr && pExcHndlr->getExcType() == 11) pExcHndlr->remove();
    if (pLogger) pLogger->logMessage(key, 1, 1, ZVXA098E, "si", brokerNative, number);
  }
  return w;
}

// The next member of the walk that is of kind T (others are passed over).
template <class T, ZVX_Defined_Object::Kind K>
T* nextOf(SetWalk* w) {
  while (ZVX_Defined_Object* o = w->it.getNext())
    if (o->kind() == K) return static_cast<T*>(o);
  return nullptr;
}

SetWalk* walkIn(brokerDataHandle* h, int slot) { return h->walkAs<SetWalk>(slot); }

// Null or empty: every label; else byte-equal to the label.
bool matches(const char* filter, const char* label) {
  if (!filter || !*filter) return true;
  return label && std::strcmp(filter, label) == 0;
}

// A new walk over set put into the cursor slot; false (the slot left as it
// was) when it could not be started.
bool openWalk(brokerDataHandle* h, int slot, const ZVX_Defined_Object_Set& set, const char* key,
              const char* brokerNative, int number) {
  SetWalk* w = startWalk(set, key, brokerNative, number);
  if (w) h->setWalk(slot, w);
  return w != nullptr;
}

// The next member of kind T with children whose label the filter takes.
template <class T, ZVX_Defined_Object::Kind K>
T* nextWithChildren(SetWalk* w, const char* filter) {
  T* o;
  while ((o = nextOf<T, K>(w)) && (!o->children || !matches(filter, o->label))) {
  }
  return o;
}

// Moves a walk over groups and their flows on to the next group the filter
// takes whose flow walk starts (put into the flow slot; a group whose walk
// cannot start has its flows passed over); null, the cursor cleared, after
// the last group.
ZVX_Defined_Egroup* nextGroupWithFlowWalk(brokerDataHandle* h, const char* filter, const char* key,
                                          const char* brokerNative, int number) {
  for (;;) {
    auto* g = nextWithChildren<ZVX_Defined_Egroup, ZVX_Defined_Object::EGROUP>(walkIn(h, kGroupSlot), filter);
    if (!g) {
      h->clear();
      return nullptr;
    }
    if (openWalk(h, kFlowSlot, *g->children, key, brokerNative, number)) return g;
  }
}

const char* orNotAvailable(const char* text) { return text && *text ? text : ZVX_CONSTR_NOT_AVAILABLE; }

// A fixed field of the model or of a discovery record, read no further than
// its size even when it lacks a terminator.
template <size_t N>
std::string_view fieldText(const char (&field)[N]) {
  return std::string_view(field, strnlen(field, N));
}

// Column setters over bounded text: local-code-page column from UTF-8, UTF-8
// column, local column from local text.
using ColumnSetter = void (*)(char* column, const char* text, int width);

template <size_t N>
void setBounded(ColumnSetter set, char* column, int width, const char (&field)[N]) {
  char text[N + 1];
  std::string_view v = fieldText(field);
  std::memcpy(text, v.data(), v.size());
  text[v.size()] = '\0';
  set(column, text, width);
}

template <size_t N>
void setLocalFromUTF8(char* column, int width, const char (&field)[N]) {
  setBounded(ZVX_SetCharColumnFromUTF8, column, width, field);
}

template <size_t N>
void setLocal(char* column, int width, const char (&field)[N]) {
  setBounded(ZVX_SetCharColumn, column, width, field);
}

template <size_t N>
void setUTF8(char* column, int width, const char (&field)[N]) {
  setBounded(ZVX_SetUTF8CharColumn, column, width, field);
}

// As setLocalFromUTF8, with "n/a" for an empty field.
template <size_t N>
void setLocalOrNotAvailable(char* column, int width, const char (&field)[N]) {
  if (fieldText(field).empty())
    ZVX_SetCharColumnFromUTF8(column, ZVX_CONSTR_NOT_AVAILABLE, width);
  else
    setLocalFromUTF8(column, width, field);
}

// A name in its local-code-page and its UTF-8 column, both from UTF-8 text.
void setNamePair(char* local, char* utf8, const char* text) {
  ZVX_SetCharColumnFromUTF8(local, text, kNameWidth);
  ZVX_SetUTF8CharColumn(utf8, text, kNameWidth);
}

bool isStarted(const ZVX_Defined_Mflow* f) { return fieldText(f->status) == ZVX_CONSTR_STATE_STARTED; }

int32_t entriesOf(const ZVX_Defined_Object_Set* s) { return s ? static_cast<int32_t>(s->entries()) : 0; }

// Flows of a group and those of them that run: started and the group not
// stopped as a whole.
struct FlowCounts {
  int32_t total = 0;
  int32_t started = 0;
};

FlowCounts countFlows(const ZVX_Defined_Egroup* g) {
  FlowCounts c;
  if (!g->children) return c;
  c.total = entriesOf(g->children);
  if (g->stoppedOverride) return c;
  for (ZVX_Defined_Object* o : *g->children)
    if (o->kind() == ZVX_Defined_Object::MFLOW && isStarted(static_cast<ZVX_Defined_Mflow*>(o))) ++c.started;
  return c;
}

// --- characteristic attributes of a node -----------------------------------

struct NodeCodes {
  int code1;
  int code2;
};

const NodeCodes* codesOf(const char* nodeName) {
  static const std::unordered_map<std::string_view, NodeCodes> codes = {
      {"ComYrdJXInputNode", {1, 2}},
      {"ComYrdJXGetNode", {1, 2}},
      {"ComYrdJXOptimizedFlowNode", {1, 2}},
      {"ComYrdJXOutputNode", {1, 2}},
      {"ComYrdJXeOutputNode", {1, 2}},
      {"ComYrdJXeInputNode", {1, 0}},
      {"ComTassekMonitorNode", {5, 6}},
      {"ComYrdTraceNode", {16, 17}},
      {"ComYrdDatabaseNode", {9, 7}},
      {"ComYrdThrowNode", {14, 15}},
      {"ComYrdComputeNode", {8, 7}},
      {"ComYrdFilterNode", {10, 7}},
      {"ComYrdMappingNode", {37, 7}},
      {"ComYrdLabelNode", {20, 0}},
      {"ComYrdRouteToLabelNode", {23, 0}},
      {"ComYrdAggregateRequestNode", {33, 0}},
      {"ComYrdAggregateControlNode", {32, 39}},
      {"ComYrdAggregateReplyNode", {32, 40}},
      {"ComYrdPSServiceNode", {13, 12}},
      {"ComYrdSCADAInputNode", {24, 25}},
      {"ComYrdWSInputNode", {34, 41}},
      {"ComYrdWSReplyNode", {35, 43}},
      {"ComYrdWSRequestNode", {34, 42}},
      {"ComYrdJMSClientInputNode", {50, 51}},
      {"ComYrdJMSClientOutputNode", {50, 51}},
      {"ComYrdJMSClientReplyNode", {50, 51}},
      {"ComYrdJMSIPInputNode", {36, 44}},
      {"ComYrdJMSIPOptimizedFlowNode", {36, 44}},
      {"ComYrdJavaComputeNode", {46, 0}},
      {"ComYrdCheckNode", {5, 19}},
      {"ComYrdValidateNode", {5, 19}},
      {"ComYrdResetContentDescriptorNode", {3, 4}},
      {"ComYrdTimeoutControlNode", {47, 48}},
      {"ComYrdTimeoutNotificationNode", {47, 49}},
      {"ComYrdRouteNode", {52, 0}},
      {"ComYrdCollectorNode", {53, 54}},
      {"ComYrdXslTrbxNode", {38, 45}},
      {"ComYrdDatabaseRetrieveNode", {55, 56}},
      {"ComYrdDatabaseRouteNode", {55, 56}},
      {"ComYrdFileInputNode", {57, 58}},
      {"ComYrdFileOutputNode", {59, 60}},
      {"ComYrdEmailOutputNode", {72, 73}},
      {"ComYrdSOAPInputNode", {61, 62}},
      {"ComYrdSOAPRequestNode", {61, 62}},
      {"ComYrdSOAPAsyncResponseNode", {63, 0}},
      {"ComYrdSOAPAsyncRequestNode", {75, 62}},
      {"ComYrdSOAPEnvelopeNode", {64, 65}},
      {"ComYrdSOAPExtractNode", {66, 67}},
      {"SRRetrieveEntityNode", {68, 69}},
      {"SRRetrieveITServiceNode", {68, 69}},
      {"ComYrdPeopleSoftInputNode", {70, 74}},
      {"ComYrdSAPInputNode", {70, 74}},
      {"ComYrdSiebelInputNode", {70, 74}},
      {"ComYrdFendrakeInputNode", {70, 74}},
      {"ComYrdPeopleSoftRequestNode", {70, 71}},
      {"ComYrdSAPRequestNode", {70, 71}},
      {"ComYrdSiebelRequestNode", {70, 71}},
      {"ComYrdFendrakeRequestNode", {70, 71}},
      {"ComYrdTCPIPClientInputNode", {76, 77}},
      {"ComYrdTCPIPClientReceiveNode", {76, 77}},
      {"ComYrdTCPIPServerInputNode", {76, 77}},
      {"ComYrdTCPIPServerReceiveNode", {76, 77}},
      {"ComYrdTCPIPClientOutputNode", {76, 81}},
      {"ComYrdTCPIPServerOutputNode", {76, 81}},
      {"ComYrdHLVRequestNode", {80, 0}},  // 78 and 79 with node properties
      {"ComYrdPhpComputeNode", {82, 83}},
      {ZVX_CONSTR_NODE_NEONFORMATTER, {11, 0}},
      {ZVX_CONSTR_NODE_DEBUG, {26, 27}},
      {ZVX_CONSTR_NODE_NEONMAP, {11, 28}},
      {ZVX_CONSTR_NODE_NEONTRANSFORM, {11, 28}},
      {ZVX_CONSTR_NODE_NEONRULESEVALUATION, {29, 30}},
  };
  auto it = codes.find(nodeName);
  return it == codes.end() ? nullptr : &it->second;
}

// The node attribute a code names, or null.
const char* attributeOfCode(int code) {
  static constexpr const char* kNames[] = {
      nullptr,                      // 0
      ZVX_CONSTR_ATTR_QUEUENAME,    // 1
      ZVX_CONSTR_ATTR_QUEUEMANAGERNAME,
      "messageType",
      "messageSet",
      ZVX_CONSTR_ATTR_TYPE,         // 5
      ZVX_CONSTR_ATTR_EVENTMESSAGE,
      "dataSource",
      "computeExpression",
      "statement",
      "filterExpression",           // 10
      "targetFormat",
      "subscriptionPoint",
      "implicitStreamNaming",
      "messageNumber",
      "messageText",                // 15
      "destination",
      "filePath",
      "collectQueueTime",
      "set",
      "labelName",                  // 20
      nullptr,
      nullptr,
      "mode",
      "JXIpdpEnable",
      "JXIpdpPort",                 // 25
      "DebugNodeID",
      "OriginalFlowUuid",
      "mapName",
      "traceFile",
      "trace",                      // 30
      "subFlowName",
      "aggregateName",
      "folderName",
      "URLSpecifier",
      "ignoreTransportFailures",    // 35
      "port",
      "mappingExpression",
      "stylesheetName",
      "timeoutInterval",
      "unsolicitedTimeout",         // 40
      "timeoutForClient",
      "timeoutForServer",
      "generateDefaultHttpHeaders",
      "authentication",
      "stylesheetPath",             // 45
      "javaClass",
      "uniqueIdentifier",
      "requestPersistence",
      "operationMode",
      "initialContextFactory",      // 50
      "locationJndiBindings",
      "distributionMode",
      "eventCoordination",
      "persistenceMode",
      "dataSourceName",             // 55
      "sqlQuery",
      "inputDirectory",
      "filenamePattern",
      "outputDirectory",
      "outputFilename",             // 60
      "selectedPort",
      "wsdlFileName",
      "asyncRequestCorrelator",
      "createEnvelope",
      "envelopeLocation",           // 65
      "envelopeDestination",
      "pathMode",
      "name",
      "namespace",
      "adapterComponent",           // 70
      "defaultMethod",
      "fromAddress",
      "toAddresses",
      "messageSetProperty",
      "asyncResponseCorrelator",    // 75
      "connectionDetails",
      "timeoutWaitingForData",
      "hostname",
      "portNumber",
      "configurableService",        // 80
      "timeoutSendingData",
      "scriptName",
      "useEvaluateMethod",
  };
  static_assert(std::size(kNames) == 84, "attribute names by code 0 to 83");
  return code > 0 && code < static_cast<int>(std::size(kNames)) ? kNames[code] : nullptr;
}

// The value of the node's attribute name, or null when it has none or an
// empty one.
const char* attributeValue(const ZVX_Defined_Node* node, const char* name) {
  if (!name || !node->children) return nullptr;
  ZVX_Defined_Object* a = node->children->findLabel(name);
  return a && a->uuid && *a->uuid ? a->uuid : nullptr;
}

bool allBlank(const char* column, int width) {
  for (int i = 0; i < width; ++i)
    if (column[i] != ' ') return false;
  return true;
}

bool isOneOf(const char* name, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (std::strcmp(name, n) == 0) return true;
  return false;
}

// The broker columns every row starts with.
template <class Row>
void setBrokerColumns(Row* row, const ZVX_Broker_Collector& c) {
  std::memcpy(row->broker, c.getBrokerNameNativePadded(), sizeof row->broker);
  std::memcpy(row->ubroker, c.getBrokerNamePadded(), sizeof row->ubroker);
}

// The first call of a walk over the broker's execution groups: the broker
// columns set and the group walk started; false when there is none.
template <class Row>
bool beginGroupWalk(Row* row, brokerDataHandle* h, const ZVX_Broker_Collector& c, const char* key, int number) {
  setBrokerColumns(row, c);
  const ZVX_Defined_Broker* broker = c.getDefinedBroker();
  return broker && broker->children &&
         openWalk(h, kGroupSlot, *broker->children, key, c.getBrokerNameNative(), number);
}

}  // namespace

// --- broker row --------------------------------------------------------------

void ZVX_Broker_Collector::getBrokerInfo(zvx_zvxtbrkr_data_t* row) {
  Flow flow(&tuBrokerInfo);
  if (!row) return;
  setBrokerColumns(row, *this);

  const char* qmgr = dispatcher ? dispatcher->getQmgrName() : nullptr;
  ZVX_SetCharColumn(row->brkr_qmgr, qmgr, sizeof row->brkr_qmgr);
  row->brkr_qmsta = dispatcher && dispatcher->isConnected() ? 1 : 2;

  ZVX_SelfDiscovery* sd = pZVXAgent ? pZVXAgent->getSelfDiscovery() : nullptr;
  ZVX_SetCharColumn(row->brkr_host, sd ? sd->getSystemName().c_str() : nullptr, sizeof row->brkr_host);
  ZVX_SetCharColumn(row->brkr_plat, sd ? sd->getPlatform().c_str() : nullptr, sizeof row->brkr_plat);
  ZVX_SetCharColumn(row->brkr_pver, sd ? sd->getPlatformVersion().c_str() : nullptr, sizeof row->brkr_pver);

  const ZVX_Defined_Broker* root = definedBroker;
  row->brkr_egcnt = root ? entriesOf(root->children) : 0;
  if (root) {
    setLocalFromUTF8(row->brkr_tlevl, sizeof row->brkr_tlevl, root->traceLevel);
    setLocalFromUTF8(row->brkr_cfgqm, sizeof row->brkr_cfgqm, root->tolvanceQmgrName);
  } else {
    ZVX_SetCharColumn(row->brkr_tlevl, nullptr, sizeof row->brkr_tlevl);
    ZVX_SetCharColumn(row->brkr_cfgqm, nullptr, sizeof row->brkr_cfgqm);
  }

  // The discovered broker as the last pass left it (the registry is not read).
  std::optional<BrokerDiscoveredData> b;
  if (sd) b = sd->getBrokerWithoutUpdate(brokerName.c_str(), getComponentType());
  if (!b) {
    row->brkr_bstat = 0;
    ZVX_SetCharColumn(row->brkr_trust, ZVX_CONSTR_NOT_AVAILABLE, sizeof row->brkr_trust);
    ZVX_SetCharColumn(row->brkr_migr, ZVX_CONSTR_NOT_AVAILABLE, sizeof row->brkr_migr);
    row->brkr_pid = 0;
    char* blanks[] = {row->brkr_unsqm, row->brkr_dsrc, row->ubrkr_dsrc, row->brkr_uuid, row->brkr_jobn,
                      row->brkr_asid, row->brkr_psacc, row->ubrkr_lpth, row->brkr_trclv, row->ubrkr_conv,
                      row->brkr_ver};
    const int widths[] = {sizeof row->brkr_unsqm, sizeof row->brkr_dsrc, sizeof row->ubrkr_dsrc,
                          sizeof row->brkr_uuid,  sizeof row->brkr_jobn, sizeof row->brkr_asid,
                          sizeof row->brkr_psacc, sizeof row->ubrkr_lpth, sizeof row->brkr_trclv,
                          sizeof row->ubrkr_conv, sizeof row->brkr_ver};
    for (size_t i = 0; i < std::size(blanks); ++i) ZVX_SetCharColumn(blanks[i], nullptr, widths[i]);
    std::memset(row->brkr_jbsdt, '0', sizeof row->brkr_jbsdt);
    row->brkr_type = row->brkr_stint = row->brkr_cfgt = row->brkr_cfgdt = 0;
    row->brkr_hport = row->brkr_trcsz = row->brkr_fadl = 0;
    row->brkr_mfcnt = row->brkr_mfact = row->brkr_mfina = 0;
    return;
  }

  row->brkr_bstat = b->active ? 1 : 2;
  setLocal(row->brkr_trust, sizeof row->brkr_trust, b->trustedQmgr);
  setLocal(row->brkr_migr, sizeof row->brkr_migr, b->migrationNeeded);
  row->brkr_pid = b->adminAgentPID;
  setLocal(row->brkr_unsqm, sizeof row->brkr_unsqm, b->unsQmgrName);
  setLocal(row->brkr_dsrc, sizeof row->brkr_dsrc, b->dataSourceNameNative);
  setUTF8(row->ubrkr_dsrc, sizeof row->ubrkr_dsrc, b->dataSourceName);
  setLocal(row->brkr_uuid, sizeof row->brkr_uuid, b->brokerUUIDNative);
  setLocal(row->brkr_jobn, sizeof row->brkr_jobn, b->jobName);
  setLocal(row->brkr_jbsdt, sizeof row->brkr_jbsdt, b->startTime);
  setLocal(row->brkr_asid, sizeof row->brkr_asid, b->asid);
  row->brkr_type = b->componentType;
  row->brkr_stint = b->statisticsMajorInterval;
  row->brkr_cfgt = b->configurationTimeout;
  row->brkr_cfgdt = b->configurationDelayTimeout;
  setLocal(row->brkr_psacc, sizeof row->brkr_psacc, b->pubSubAccessControl);
  setUTF8(row->ubrkr_lpth, sizeof row->ubrkr_lpth, b->lilPath);
  row->brkr_hport = b->httpListenerPort;
  setLocal(row->brkr_trclv, sizeof row->brkr_trclv, b->httpListenerTraceLevel);
  row->brkr_trcsz = b->httpListenerTraceSize;
  row->brkr_fadl = b->fadLevel;
  setUTF8(row->ubrkr_conv, sizeof row->ubrkr_conv, b->converters);
  setLocal(row->brkr_ver, sizeof row->brkr_ver, b->release);

  int32_t total = 0, started = 0;
  if (root && root->children) {
    for (ZVX_Defined_Object* o : *root->children) {
      if (o->kind() != ZVX_Defined_Object::EGROUP) continue;
      FlowCounts c = countFlows(static_cast<ZVX_Defined_Egroup*>(o));
      total += c.total;
      started += c.started;
    }
  }
  row->brkr_mfcnt = total;
  row->brkr_mfact = started;
  row->brkr_mfina = total - started;
}

// --- execution-group rows ----------------------------------------------------

int ZVX_Broker_Collector::getExecGroupInfo(zvx_zvxtdfeg_data_t* row, brokerDataHandle* handle) {
  Flow flow(&tuExecGroupInfo);
  if (!row || !handle) return 0;
  if (!handle->walk[kGroupSlot] && !beginGroupWalk(row, handle, *this, "zvxabcol.013", kExecGroupRows)) return 0;
  auto* g = nextOf<ZVX_Defined_Egroup, ZVX_Defined_Object::EGROUP>(walkIn(handle, kGroupSlot));
  if (!g) {
    handle->endWalk(kGroupSlot);
    return 0;
  }
  setNamePair(row->exec_group, row->uexec_grop, orNotAvailable(g->label));
  ZVX_SetCharColumnFromUTF8(row->dfeg_uuid, g->uuid, sizeof row->dfeg_uuid);
  setLocalFromUTF8(row->dfeg_tlevl, sizeof row->dfeg_tlevl, g->traceLevel);
  setLocalFromUTF8(row->dfeg_tfilt, sizeof row->dfeg_tfilt, g->traceFilter);
  setLocalFromUTF8(row->dfeg_ulevl, sizeof row->dfeg_ulevl, g->userTraceLevel);
  setLocalFromUTF8(row->dfeg_ufilt, sizeof row->dfeg_ufilt, g->userTraceFilter);
  row->dfeg_tlsiz = static_cast<int32_t>(g->traceLogFileSize);
  row->dfeg_ulsiz = static_cast<int32_t>(g->userTraceLogFileSize);
  row->dfeg_elsiz = static_cast<int32_t>(g->eventLogFileSize);
  setLocalFromUTF8(row->dfeg_tlmod, sizeof row->dfeg_tlmod, g->traceLogFileMode);
  setLocalFromUTF8(row->dfeg_ulmod, sizeof row->dfeg_ulmod, g->userTraceLogFileMode);
  setLocalFromUTF8(row->dfeg_elmod, sizeof row->dfeg_elmod, g->eventLogFileMode);
  FlowCounts c = countFlows(g);
  row->dfeg_mfcnt = c.total;
  row->dfeg_mfact = c.started;
  row->dfeg_mfina = c.total - c.started;
  return 1;
}

// --- message-flow rows -------------------------------------------------------

int ZVX_Broker_Collector::getMsgFlowInfo(zvx_zvxtdfmf_data_t* row, brokerDataHandle* handle,
                                         const char* egroupFilter) {
  Flow flow(&tuMsgFlowInfo);
  if (!row || !handle) return 0;
  if (!handle->walk[kGroupSlot] && !beginGroupWalk(row, handle, *this, "zvxabcol.014", kMsgFlowRows)) return 0;
  for (;;) {
    if (!handle->walk[kFlowSlot]) {
      ZVX_Defined_Egroup* g =
          nextGroupWithFlowWalk(handle, egroupFilter, "zvxabcol.015", getBrokerNameNative(), kMsgFlowRows);
      if (!g) return 0;
      handle->parent[kGroupParent] = g;
      setNamePair(row->exec_group, row->uexec_grop, orNotAvailable(g->label));
    }
    auto* f = nextOf<ZVX_Defined_Mflow, ZVX_Defined_Object::MFLOW>(walkIn(handle, kFlowSlot));
    if (!f) {
      handle->endWalk(kFlowSlot);
      handle->parent[kGroupParent] = nullptr;
      continue;
    }
    const auto* g = static_cast<const ZVX_Defined_Egroup*>(handle->parent[kGroupParent]);
    setNamePair(row->msg_flow, row->umsg_flow, orNotAvailable(f->label));
    ZVX_SetCharColumnFromUTF8(row->dfmf_uuid, f->uuid, sizeof row->dfmf_uuid);
    row->dfmf_mftyp = f->msgFlowType;
    if (g->stoppedOverride)
      ZVX_SetCharColumn(row->dfmf_stat, ZVX_CONSTR_STATE_STOPPED, sizeof row->dfmf_stat);
    else
      setLocalOrNotAvailable(row->dfmf_stat, sizeof row->dfmf_stat, f->status);
    row->dfmf_pncnt = entriesOf(f->children);
    row->dfmf_addin = static_cast<int32_t>(f->additionalInstances);
    row->dfmf_cmcnt = static_cast<int32_t>(f->commitCount);
    row->dfmf_cmint = static_cast<int32_t>(f->commitInterval);
    setLocalFromUTF8(row->dfmf_ctran, sizeof row->dfmf_ctran, f->coordinatedTransaction);
    setLocalFromUTF8(row->dfmf_tlevl, sizeof row->dfmf_tlevl, f->traceLevel);
    setLocalFromUTF8(row->dfmf_tfilt, sizeof row->dfmf_tfilt, f->traceFilter);
    setLocalFromUTF8(row->dfmf_ulevl, sizeof row->dfmf_ulevl, f->userTraceLevel);
    setLocalFromUTF8(row->dfmf_ufilt, sizeof row->dfmf_ufilt, f->userTraceFilter);
    setLocalOrNotAvailable(row->dfmf_saon, sizeof row->dfmf_saon, f->StatsArchivalOn);
    setLocalOrNotAvailable(row->dfmf_satl, sizeof row->dfmf_satl, f->StatsArchiveThreadDataLevel);
    setLocalOrNotAvailable(row->dfmf_sanl, sizeof row->dfmf_sanl, f->StatsArchiveNodeDataLevel);
    setLocalOrNotAvailable(row->dfmf_sson, sizeof row->dfmf_sson, f->StatsSnapPublicationOn);
    setLocalOrNotAvailable(row->dfmf_sstl, sizeof row->dfmf_sstl, f->StatsSnapThreadDataLevel);
    setLocalOrNotAvailable(row->dfmf_ssnl, sizeof row->dfmf_ssnl, f->StatsSnapNodeDataLevel);
    setLocalOrNotAvailable(row->dfmf_saof, sizeof row->dfmf_saof, f->StatsArchiveOutputFormat);
    setLocalOrNotAvailable(row->dfmf_ssof, sizeof row->dfmf_ssof, f->StatsSnapOutputFormat);
    setLocalOrNotAvailable(row->dfmf_sars, sizeof row->dfmf_sars, f->StatsArchiveReset);
    setLocalOrNotAvailable(row->dfmf_saao, sizeof row->dfmf_saao, f->StatsArchiveAccountingOrigin);
    setLocalOrNotAvailable(row->dfmf_ssao, sizeof row->dfmf_ssao, f->StatsSnapAccountingOrigin);
    return 1;
  }
}

// --- flow-node rows ----------------------------------------------------------

int ZVX_Broker_Collector::getMsgProcNodeInfo(zvx_zvxtdffn_data_t* row, brokerDataHandle* handle,
                                             const char* egroupFilter, const char* flowFilter) {
  Flow flow(&tuMsgProcNodeInfo);
  if (!row || !handle) return 0;
  if (!handle->walk[kGroupSlot] && !beginGroupWalk(row, handle, *this, "zvxabcol.016", kNodeRows)) return 0;
  for (;;) {
    if (!handle->walk[kFlowSlot]) {
      ZVX_Defined_Egroup* g =
          nextGroupWithFlowWalk(handle, egroupFilter, "zvxabcol.017", getBrokerNameNative(), kNodeRows);
      if (!g) return 0;
      setNamePair(row->exec_group, row->uexec_grop, orNotAvailable(g->label));
    }
    if (!handle->walk[kNodeSlot]) {
      auto* f =
          nextWithChildren<ZVX_Defined_Mflow, ZVX_Defined_Object::MFLOW>(walkIn(handle, kFlowSlot), flowFilter);
      if (!f) {
        handle->endWalk(kFlowSlot);
        continue;
      }
      if (!openWalk(handle, kNodeSlot, *f->children, "zvxabcol.018", getBrokerNameNative(), kNodeRows)) continue;
      setNamePair(row->msg_flow, row->umsg_flow, orNotAvailable(f->label));
      row->dffn_mftyp = f->msgFlowType;
    }
    auto* n = nextOf<ZVX_Defined_Node, ZVX_Defined_Object::NODE>(walkIn(handle, kNodeSlot));
    if (!n) {
      handle->endWalk(kNodeSlot);
      continue;
    }
    setNamePair(row->node_label, row->unode_labl, orNotAvailable(n->label));
    ZVX_SetCharColumnFromUTF8(row->dffn_uuid, n->uuid, sizeof row->dffn_uuid);
    ZVX_SetCharColumnFromUTF8(row->ldffn_uuid, n->uuid, sizeof row->ldffn_uuid);
    setNamePair(row->node_name, row->unode_name, n->nodeName);
    setTop2NodeAttributes(row, n);
    return 1;
  }
}

// --- node-attribute rows -----------------------------------------------------

int ZVX_Broker_Collector::getNodeAttributeInfo(zvx_zvxtdfna_data_t* row, brokerDataHandle* handle,
                                               const char* egroup, const char* flowLabel, const char* nodeLabel) {
  Flow flow(&tuNodeAttributeInfo);
  if (!row || !handle) return 0;
  if (!handle->walk[kAttributeSlot]) {
    setBrokerColumns(row, *this);
    ZVX_Defined_Object* g = definedBroker ? definedBroker->findChildLabel(egroup) : nullptr;
    if (!g || g->kind() != ZVX_Defined_Object::EGROUP) return 0;
    setNamePair(row->exec_group, row->uexec_grop, egroup);
    ZVX_Defined_Object* f = g->findChildLabel(flowLabel);
    if (!f || f->kind() != ZVX_Defined_Object::MFLOW) return 0;
    setNamePair(row->msg_flow, row->umsg_flow, flowLabel);
    ZVX_Defined_Object* o = f->findChildLabel(nodeLabel);
    if (!o || o->kind() != ZVX_Defined_Object::NODE) return 0;
    auto* n = static_cast<ZVX_Defined_Node*>(o);
    setNamePair(row->node_label, row->unode_labl, nodeLabel);
    setNamePair(row->node_name, row->unode_name, n->nodeName);
    if (!n->children ||
        !openWalk(handle, kAttributeSlot, *n->children, "zvxabcol.028", getBrokerNameNative(), kAttributeRows))
      return 0;
  }
  auto* a = nextOf<ZVX_Defined_Attribute, ZVX_Defined_Object::ATTRIBUTE>(walkIn(handle, kAttributeSlot));
  if (!a) {
    handle->endWalk(kAttributeSlot);
    return 0;
  }
  setNamePair(row->dfna_name, row->udfna_name, a->label);
  setNamePair(row->dfna_val, row->udfna_val, a->uuid);
  return 1;
}

// --- flow classification -----------------------------------------------------

int ZVX_Broker_Collector::getMsgFlowType(const char* label, const char* uuid) {
  Flow flow(&tuMsgFlowType);
  return ZVX_GetMsgFlowType(label, uuid);
}

// --- two characteristic attributes of a node row -----------------------------

void ZVX_Broker_Collector::setTop2NodeAttributes(zvx_zvxtdffn_data_t* row, ZVX_Defined_Node* node) {
  Flow flow(&tuTop2NodeAttributes);
  if (!row) return;
  constexpr int w = kNameWidth;
  row->dffn_desc1 = 0;
  row->dffn_desc2 = 0;
  ZVX_SetCharColumn(row->dffn_attr1, nullptr, w);
  ZVX_SetCharColumn(row->dffn_attr2, nullptr, w);
  ZVX_SetUTF8CharColumn(row->udffn_atr1, nullptr, w);
  ZVX_SetUTF8CharColumn(row->udffn_atr2, nullptr, w);
  if (!node || !node->nodeName || !node->children) return;

  const char* name = node->nodeName;
  const char* qmgr = dispatcher ? dispatcher->getQmgrName() : nullptr;
  const NodeCodes* codes = codesOf(name);
  int code1 = codes ? codes->code1 : 0;
  int code2 = codes ? codes->code2 : 0;
  if (isOneOf(name, {"ComYrdJXInputNode", "ComYrdJXGetNode", "ComYrdJXOptimizedFlowNode"}))
    setNamePair(row->dffn_attr2, row->udffn_atr2, qmgr);
  if (std::strcmp(name, "ComYrdHLVRequestNode") == 0) {
    const char* props = attributeValue(node, "useNodeProperties");
    if (props && std::strcmp(props, ZVX_CONSTR_TERM_TRUE) == 0) {
      code1 = 78;
      code2 = 79;
    }
  }

  if (const char* v = attributeValue(node, attributeOfCode(code1))) setNamePair(row->dffn_attr1, row->udffn_atr1, v);
  const char* v2 = attributeValue(node, attributeOfCode(code2));
  if (code2 == 6 && !v2) {
    code2 = 31;
    v2 = attributeValue(node, attributeOfCode(code2));
    if (!v2) {
      code2 = 18;
      v2 = attributeValue(node, attributeOfCode(code2));
    }
  }
  if (v2) setNamePair(row->dffn_attr2, row->udffn_atr2, v2);

  row->dffn_desc1 = allBlank(row->udffn_atr1, w) ? 0 : code1;
  row->dffn_desc2 = allBlank(row->udffn_atr2, w) ? 0 : code2;

  // An output node shows the broker's queue manager when its queue was found.
  if (isOneOf(name, {"ComYrdJXOutputNode", "ComYrdJXeOutputNode"}) && row->dffn_desc1 == 1 && row->dffn_desc2 == 0) {
    row->dffn_desc2 = 2;
    setNamePair(row->dffn_attr2, row->udffn_atr2, qmgr);
  }
}

// --- refresh forwarders ------------------------------------------------------
//
// The message-flow definitions sub-collector (slot 2) carries the refreshes;
// without it there is nothing to refresh and nothing to wait for. The waits
// run before the sampler takes the data lock.

namespace {
ZVX_MFlow_Definitions* mflowDefinitionsOf(const ZVX_Broker_Collector* c) {
  return dynamic_cast<ZVX_MFlow_Definitions*>(c->getSubCollector(2));
}
}  // namespace

void ZVX_Broker_Collector::refreshDefinedBrokerData() {
  Flow flow(&tuRefreshBroker);
  if (ZVX_MFlow_Definitions* d = mflowDefinitionsOf(this)) d->processRefreshBrokerCtl();
}

void ZVX_Broker_Collector::waitRefreshDefinedBrokerData() {
  Flow flow(&tuWaitRefreshBroker);
  if (ZVX_MFlow_Definitions* d = mflowDefinitionsOf(this)) d->waitRefreshBrokerCtl();
}

void ZVX_Broker_Collector::endWaits() {
  if (ZVX_Broker_Actions* a = brokerActions.load()) a->endWaits();
  if (ZVX_MFlow_Definitions* d = mflowDefinitionsOf(this)) d->endWaits();
}

void ZVX_Broker_Collector::refreshDefinitionData() {
  Flow flow(&tuRefreshDefinitions);
  if (ZVX_MFlow_Definitions* d = mflowDefinitionsOf(this)) d->processRefresh();
}

void ZVX_Broker_Collector::waitRefreshDefinitionData() {
  Flow flow(&tuWaitRefreshDefinitions);
  if (ZVX_MFlow_Definitions* d = mflowDefinitionsOf(this)) d->waitRefresh();
}
