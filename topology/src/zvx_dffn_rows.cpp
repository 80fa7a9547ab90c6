// Row provider of ZVXTDFFN: one row per flow node, with its two
// characteristic attributes.
#include "zvx_broker_rows.h"

using namespace zvx_rows;

namespace {

ZVX_TRACE_UNIT(tuMsgProcNodeInfo, "getMsgProcNodeInfo");
ZVX_TRACE_UNIT(tuTop2NodeAttributes, "setTop2NodeAttributes");

// --- characteristic attributes of a node -----------------------------------

// What a node type's row shows beyond its two codes.
enum class NodeRole : unsigned char {
  // Both attributes come from the two codes alone; table entries that give only two numbers get
  // this role.
  None,
  QueueInput,   // the broker's queue manager stands in for the second attribute
  QueueOutput,  // the broker's queue manager as code 2 when only the queue is known
  HttpRequest,  // codes 78 and 79 when it uses its node properties
};

// The codes are positions in the name table of attributeOfCode, and they also go out in the row as
// dffn_desc1 and dffn_desc2. A code of 0 means the node type has no attribute for that column.
struct NodeCodes {
  int code1;
  int code2;
  NodeRole role = NodeRole::None;
};

// Finds the entry by exact, case-sensitive type name. The result points into a static table, so it
// stays valid and must not be freed. An unlisted type gives null, which leaves the caller with
// codes 0 and 0. nodeName must not be null, since a string_view is made from it.
const NodeCodes* codesOf(const char* nodeName) {
  static const std::unordered_map<std::string_view, NodeCodes> codes = {
      {"ComYrdJXInputNode", {1, 2, NodeRole::QueueInput}},
      {"ComYrdJXGetNode", {1, 2, NodeRole::QueueInput}},
      {"ComYrdJXOptimizedFlowNode", {1, 2, NodeRole::QueueInput}},
      {"ComYrdJXOutputNode", {1, 2, NodeRole::QueueOutput}},
      {"ComYrdJXeOutputNode", {1, 2, NodeRole::QueueOutput}},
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
      {"ComYrdHLVRequestNode", {80, 0, NodeRole::HttpRequest}},  // 78 and 79 with node properties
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
  // The position in the array is the code, so a new name can only go at the end; one put in the
  // middle would shift each later code away from the numbers used in codesOf and
  // setTop2NodeAttributes. Codes 21 and 22 hold null to keep the positions after them.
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
  // Catches a name dropped or added without adjusting the range, but not two names that changed
  // places.
  static_assert(std::size(kNames) == 84, "attribute names by code 0 to 83");
  // Code 0 and codes outside the table give null instead of reading past its ends.
  return code > 0 && code < static_cast<int>(std::size(kNames)) ? kNames[code] : nullptr;
}

// Looks at exactly width characters and expects no terminator, as the row's columns are padded
// with spaces. A single other character makes it false.
bool allBlank(const char* column, int width) {
  for (int i = 0; i < width; ++i)
    if (column[i] != ' ') return false;
  return true;
}


}  // namespace

// Yields one node per call through three nested walks kept in handle: groups, the flows of a
// group, the nodes of a flow. Each call resumes at the innermost open walk, and 0 comes back once
// no group is left. The group and flow columns are written only when their walk is opened, so the
// caller must pass a row that still holds them: for a flow with three nodes, the second and third
// calls fill in only the node columns.
int ZVX_Broker_Collector::getMsgProcNodeInfo(zvx_zvxtdffn_data_t* row, brokerDataHandle* handle,
                                             const char* egroupFilter, const char* flowFilter) {
  Flow flow(&tuMsgProcNodeInfo);
  if (!row || !handle) return 0;
  if (!handle->walk[kGroupSlot] && !beginGroupWalk(row, handle, *this, "zvxabcol.016", kNodeRows)) return 0;
  // Each pass either returns or steps one level out or in. An exhausted inner walk is ended and
  // the loop starts again, so empty groups and flows are passed over without producing a row.
  for (;;) {
    if (!handle->walk[kFlowSlot]) {
      ZVX_Defined_Egroup* g =
          nextGroupWithFlowWalk(handle, egroupFilter, "zvxabcol.017", getBrokerNameNative(), kNodeRows);
      if (!g) return 0;
      setNamePair(row->exec_group, row->uexec_grop, orNotAvailable(g->label));
    }
    if (!handle->walk[kNodeSlot]) {
      // The children of the flow are dereferenced below without a test, so the flow picked here
      // must have some; flowFilter is applied at this step too.
      auto* f =
          nextWithChildren<ZVX_Defined_Mflow, ZVX_Defined_Object::MFLOW>(walkIn(handle, kFlowSlot), flowFilter);
      if (!f) {
        handle->endWalk(kFlowSlot);
        continue;
      }
      // When the node walk cannot be opened, the flow walk has already moved on, so the next pass
      // tries the following flow. The flow's columns are written only after the walk is open.
      if (!openWalk(handle, kNodeSlot, *f->children, "zvxabcol.018", getBrokerNameNative(), kNodeRows)) continue;
      setNamePair(row->msg_flow, row->umsg_flow, orNotAvailable(f->label));
      row->dffn_mftyp = f->msgFlowType;
    }
    auto* n = nextOf<ZVX_Defined_Node, ZVX_Defined_Object::NODE>(walkIn(handle, kNodeSlot));
    if (!n) {
      // With this slot ended, the next pass takes the next flow of the same group; the flow walk
      // itself stays open.
      handle->endWalk(kNodeSlot);
      continue;
    }
    setNamePair(row->node_label, row->unode_labl, orNotAvailable(n->label));
    // The same uuid goes into two columns, each bounded by its own size.
    ZVX_SetCharColumnFromUTF8(row->dffn_uuid, n->uuid, sizeof row->dffn_uuid);
    ZVX_SetCharColumnFromUTF8(row->ldffn_uuid, n->uuid, sizeof row->ldffn_uuid);
    setNamePair(row->node_name, row->unode_name, n->nodeName);
    setTop2NodeAttributes(row, n);
    return 1;
  }
}

// --- two characteristic attributes of a node row -----------------------------

void ZVX_Broker_Collector::setTop2NodeAttributes(zvx_zvxtdffn_data_t* row, ZVX_Defined_Node* node) {
  Flow flow(&tuTop2NodeAttributes);
  if (!row) return;
  constexpr int w = kNameWidth;
  // Cleared first, because a node that is not described returns early below and must leave both
  // codes at 0.
  row->dffn_desc1 = 0;
  row->dffn_desc2 = 0;
  // The texts of the two attribute columns (null: blank), each column written once.
  const char* text1 = nullptr;
  const char* text2 = nullptr;
  // All three are needed before any lookup: codesOf cannot take a null name, and the attributes
  // are sought in the node. Otherwise both texts stay null and the columns are written blank.
  const bool described = node && node->nodeName && node->children;
  const char* qmgr = nullptr;
  int code1 = 0;
  int code2 = 0;
  NodeRole role = NodeRole::None;
  if (described) {
    qmgr = dispatcher ? dispatcher->getQmgrName() : nullptr;
    if (const NodeCodes* codes = codesOf(node->nodeName)) {
      code1 = codes->code1;
      code2 = codes->code2;
      role = codes->role;
    }
    // Only a default: a value found for code 2 replaces it further down. An input node without its
    // own queue manager name thus shows the broker's, still under code 2.
    if (role == NodeRole::QueueInput) text2 = qmgr;
    if (role == NodeRole::HttpRequest) {
      const char* props = attributeValue(node, "useNodeProperties");
      // The codes are switched before any value is fetched, so the host name and port number take
      // the place of code 80, the configurable service. Without the property, or with another
      // value, the table's 80 and 0 stand.
      if (props && std::strcmp(props, ZVX_CONSTR_TERM_TRUE) == 0) {
        code1 = 78;
        code2 = 79;
      }
    }
    if (const char* v = attributeValue(node, attributeOfCode(code1))) text1 = v;
    const char* v2 = attributeValue(node, attributeOfCode(code2));
    // Code 6 occurs in the table only as the second code of the monitor node, whose second
    // attribute may go by other names. The first one present wins, in the order 6, 31, 18, and
    // code2 follows it so that the row names the attribute really shown. If none is present, code2
    // ends at 18 and the blank test below turns it into 0.
    if (code2 == 6 && !v2) {
      code2 = 31;
      v2 = attributeValue(node, attributeOfCode(code2));
      if (!v2) {
        code2 = 18;
        v2 = attributeValue(node, attributeOfCode(code2));
      }
    }
    // Assigned only when found, so that the queue manager set for an input node is not wiped out.
    if (v2) text2 = v2;
  }
  // The columns must be written before the codes, which are decided by reading these columns back.
  setNamePair(row->dffn_attr1, row->udffn_atr1, text1);
  setNamePair(row->dffn_attr2, row->udffn_atr2, text2);
  if (!described) return;

  // A code is reported only with a visible value; a missing attribute and one made up of spaces
  // both give 0. A compute node (8, 7) that has an expression but no data source ends with 8 and
  // 0.
  row->dffn_desc1 = allBlank(row->udffn_atr1, w) ? 0 : code1;
  row->dffn_desc2 = allBlank(row->udffn_atr2, w) ? 0 : code2;

  // An output node shows the broker's queue manager when its queue was found.
  if (role == NodeRole::QueueOutput && row->dffn_desc1 == 1 && row->dffn_desc2 == 0) {
    // This has to follow the blank tests, since a second code of 0 is how a missing queue manager
    // name shows. An output node with only a queue goes from 1 and 0 to 1 and 2; one without a
    // queue is left alone, unlike an input node, which gets the default regardless.
    row->dffn_desc2 = 2;
    setNamePair(row->dffn_attr2, row->udffn_atr2, qmgr);
  }
}
