// Row provider of ZVXTMTOP: per message flow, its nodes and the connections
// between them; and the queue data of a queue node, which the node
// accounting rows share.
#include "zvx_broker_rows.h"
#include "zvx_sha1.h"

using namespace zvx_rows;

namespace {

ZVX_TRACE_UNIT(tuMsgNodeConnInfo, "getMsgNodeConnInfo");
ZVX_TRACE_UNIT(tuNodeQueueData, "getNodeQueueData");

// Node cursor slots: walks and parents.
constexpr int kConnectionSlot = 3;
constexpr int kFlowParent = 1;
constexpr int kNodeParent = 2;

constexpr size_t kIdentifierMax = 128;  // longer identifiers are shown by their digest

// NUUID and TONUUID: "n/a" for none; an identifier of up to 128 characters
// as it stands; a longer one (nodes inside sub-flows) as the 40 upper-case
// hexadecimal digits of its SHA-1 digest and a zero byte, the rest "0".
void setIdentifier(char* column, size_t width, const char* id) {
  if (!id || !*id) {
    ZVX_SetCharColumn(column, ZVX_CONSTR_NOT_AVAILABLE, static_cast<int>(width));
    return;
  }
  size_t n = std::strlen(id);
  if (n <= kIdentifierMax) {
    ZVX_SetCharColumnFromUTF8(column, id, static_cast<int>(width));
    return;
  }
  ZVX_UUID_CTX ctx;
  unsigned char digest[ZVX_UUID_HASH_SIZE];
  if (ZVX_UUID_Init(&ctx) != 0 ||
      ZVX_UUID_Update(&ctx, reinterpret_cast<const unsigned char*>(id), static_cast<unsigned>(n)) != 0 ||
      ZVX_UUID_Final(&ctx, digest) != 0) {
    if (DUV1_Sync(&tuMsgNodeConnInfo) & DUV1_ERROR)
      DUV1_Printf(&tuMsgNodeConnInfo, "Failed to generate UUID for string [%s]", id);
    ZVX_SetCharColumn(column, ZVX_CONSTR_NOT_AVAILABLE, static_cast<int>(width));
    return;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::memset(column, '0', width);
  for (int i = 0; i < ZVX_UUID_HASH_SIZE; ++i) {
    column[2 * i] = kHex[digest[i] >> 4];
    column[2 * i + 1] = kHex[digest[i] & 0x0F];
  }
  column[2 * ZVX_UUID_HASH_SIZE] = '\0';
}

// "zvx." and the node's type class: its type name when the broker product
// has it (a reply node by its UUID), else "UserDefinedNode".
std::string nodeTypeClass(const ZVX_Defined_Node* n) {
  std::string shown = ZVX_CONSTR_TOPO_PREFIX;
  const char* kReply = ZVX_CONARRAY_NODENAMES[24];  // "ComYrdJXReplyNode"
  if (ZVX_NodeTypeIndex(n->nodeName) < 0)
    shown += ZVX_CONSTR_TOPO_USERDEFINEDNODE;
  else if (n->uuid && std::strstr(n->uuid, kReply))
    shown += kReply;
  else
    shown += n->nodeName;
  return shown;
}

bool isQueueNode(const char* nodeName) {
  return isOneOf(nodeName, {"ComYrdJXInputNode", "ComYrdJXOutputNode", "ComYrdJXOptimizedFlowNode", "ComYrdJXGetNode",
                            "ComYrdJXeOutputNode", "ComYrdJXeInputNode"});
}

// Up to 48 characters of text, ended and filled with zero bytes.
void copyQueueName(char* out, const char* text) {
  std::memset(out, 0, ZVX_Broker_Collector::kQueueNameSize);
  if (text) std::memcpy(out, text, strnlen(text, ZVX_Broker_Collector::kQueueNameSize - 1));
}

// The node's columns, written for each row of the node only: a node without a
// type name keeps its type columns blank after a node that had one.
void setNodeColumns(ZVX_Broker_Collector& c, zvx_zvxtmtop_data_t* row, const ZVX_Defined_Node* n) {
  if (n->nodeName) {
    ZVX_SetUTF8CharColumn(row->unode_name, n->nodeName, sizeof row->unode_name);
    ZVX_SetUTF8CharColumn(row->unode_type, nodeTypeClass(n).c_str(), sizeof row->unode_type);
    // The node walked, not one found again by its label: labels can repeat.
    // The names are text of their columns, blank-filled like any other.
    if (isQueueNode(n->nodeName)) {
      char qmgr[ZVX_Broker_Collector::kQueueNameSize], queue[ZVX_Broker_Collector::kQueueNameSize];
      c.getNodeQueueData(n, qmgr, queue);
      ZVX_SetUTF8CharColumn(row->udffn_atr1, queue, sizeof row->udffn_atr1);
      ZVX_SetUTF8CharColumn(row->udffn_atr2, qmgr, sizeof row->udffn_atr2);
    }
  }
  ZVX_SetUTF8CharColumn(row->unode_labl, orNotAvailable(n->label), sizeof row->unode_labl);
  setIdentifier(row->nuuid, sizeof row->nuuid, n->uuid);
}

}  // namespace

int ZVX_Broker_Collector::getMsgNodeConnInfo(zvx_zvxtmtop_data_t* row, brokerNodeDataHandle* handle,
                                             const char* egroupFilter, const char* flowFilter) {
  Flow flow(&tuMsgNodeConnInfo);
  if (!row || !handle) return 0;
  char* blanks[] = {row->uexec_grop, row->umsg_flow, row->nuuid,   row->unode_labl, row->unode_name,
                    row->unode_type, row->uconntp,   row->tonuuid, row->utoterml};
  const int widths[] = {sizeof row->uexec_grop, sizeof row->umsg_flow, sizeof row->nuuid,
                        sizeof row->unode_labl, sizeof row->unode_name, sizeof row->unode_type,
                        sizeof row->uconntp,    sizeof row->tonuuid,    sizeof row->utoterml};
  for (size_t i = 0; i < std::size(blanks); ++i) ZVX_SetCharColumn(blanks[i], nullptr, widths[i]);

  const char* brokerNative = getBrokerNameNative();
  if (!handle->walk[kGroupSlot] && definedBroker && definedBroker->children)
    openWalk(handle, kGroupSlot, *definedBroker->children, "zvxabcol.035", brokerNative, kTopologyRows);
  if (!handle->walk[kGroupSlot]) {
    handle->clear();
    return 0;
  }
  for (;;) {
    if (!handle->walk[kFlowSlot]) {
      auto* g = nextWithChildren<ZVX_Defined_Egroup, ZVX_Defined_Object::EGROUP>(walkIn(handle, kGroupSlot),
                                                                                 egroupFilter);
      if (!g) {
        handle->clear();
        return 0;
      }
      handle->parent[kGroupParent] = g;
      if (!openWalk(handle, kFlowSlot, *g->children, "zvxabcol.036", brokerNative, kTopologyRows)) continue;
    }
    ZVX_SetUTF8CharColumn(row->uexec_grop, handle->parent[kGroupParent]->label, sizeof row->uexec_grop);

    if (!handle->walk[kNodeSlot]) {
      auto* f = nextWithChildren<ZVX_Defined_Mflow, ZVX_Defined_Object::MFLOW>(walkIn(handle, kFlowSlot), flowFilter);
      if (!f) {
        handle->endWalk(kFlowSlot);
        handle->parent[kGroupParent] = nullptr;
        continue;
      }
      handle->parent[kFlowParent] = f;
      if (!openWalk(handle, kNodeSlot, *f->children, "zvxabcol.037", brokerNative, kTopologyRows)) continue;
    }
    ZVX_SetUTF8CharColumn(row->umsg_flow, handle->parent[kFlowParent]->label, sizeof row->umsg_flow);

    bool ownRow = false;
    if (!handle->walk[kConnectionSlot]) {
      auto* n = nextOf<ZVX_Defined_Node, ZVX_Defined_Object::NODE>(walkIn(handle, kNodeSlot));
      if (!n) {
        handle->endWalk(kNodeSlot);
        handle->parent[kFlowParent] = nullptr;
        continue;
      }
      handle->parent[kNodeParent] = n;
      ZVX_SetUTF8CharColumn(row->udffn_atr1, nullptr, sizeof row->udffn_atr1);
      ZVX_SetUTF8CharColumn(row->udffn_atr2, nullptr, sizeof row->udffn_atr2);
      if (!n->connections)
        ownRow = true;
      else if (!openWalk(handle, kConnectionSlot, *n->connections, "zvxabcol.038", brokerNative, kTopologyRows))
        continue;  // the node then makes no row
    }

    auto* n = static_cast<ZVX_Defined_Node*>(handle->parent[kNodeParent]);
    if (ownRow) {
      setNodeColumns(*this, row, n);
      return 1;
    }
    auto* c = nextOf<ZVX_Defined_NodeConnection, ZVX_Defined_Object::NODECONNECTION>(
        walkIn(handle, kConnectionSlot));
    if (!c) {
      handle->endWalk(kConnectionSlot);
      handle->parent[kNodeParent] = nullptr;
      continue;
    }
    setNodeColumns(*this, row, n);
    ZVX_SetUTF8CharColumn(row->uconntp, ZVX_ShownTerminalName(c->sourceTerminalName), sizeof row->uconntp);
    setIdentifier(row->tonuuid, sizeof row->tonuuid, c->targetNode);
    ZVX_SetUTF8CharColumn(row->utoterml, orNotAvailable(c->targetTerminalName), sizeof row->utoterml);
    return 1;
  }
}

// --- queue data of a node ----------------------------------------------------

void ZVX_Broker_Collector::getNodeQueueData(const char* egroup, const char* flowLabel, const char* nodeLabel,
                                            char* qmgr, char* queue, int /*unused*/) {
  Flow flow(&tuNodeQueueData);
  if (!qmgr || !queue) return;
  copyQueueName(qmgr, nullptr);
  copyQueueName(queue, nullptr);
  if (!egroup || !*egroup || !flowLabel || !*flowLabel || !nodeLabel || !*nodeLabel || !definedBroker) return;
  ZVX_Defined_Object* g = definedBroker->findChildLabel(egroup);
  if (!g || g->kind() != ZVX_Defined_Object::EGROUP) return;
  ZVX_Defined_Object* f = g->findChildLabel(flowLabel);
  if (!f || f->kind() != ZVX_Defined_Object::MFLOW) return;
  ZVX_Defined_Object* n = f->findChildLabel(nodeLabel);
  if (!n || n->kind() != ZVX_Defined_Object::NODE) return;
  getNodeQueueData(static_cast<const ZVX_Defined_Node*>(n), qmgr, queue);
}

void ZVX_Broker_Collector::getNodeQueueData(const ZVX_Defined_Node* node, char* qmgr, char* queue) {
  if (!qmgr || !queue) return;
  copyQueueName(qmgr, nullptr);
  copyQueueName(queue, nullptr);
  if (!node) return;
  copyQueueName(qmgr, attributeValue(node, ZVX_CONSTR_ATTR_QUEUEMANAGERNAME));
  copyQueueName(queue, attributeValue(node, ZVX_CONSTR_ATTR_QUEUENAME));
  if (queue[0] && !qmgr[0] && !isOneOf(node->nodeName, {"ComYrdJXeInputNode"}) && dispatcher)
    copyQueueName(qmgr, dispatcher->getQmgrName());
}
