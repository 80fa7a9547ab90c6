// Row provider of ZVXTDFNA: the attributes of one named node.
#include "zvx_broker_rows.h"

using namespace zvx_rows;

namespace {

// Finds one node by group, flow and node label, then returns its attributes one per call, 1 for a
// row and 0 at the end or when a name does not resolve. The open attribute walk in the handle
// marks a search already done.
ZVX_TRACE_UNIT(tuNodeAttributeInfo, "getNodeAttributeInfo");

}  // namespace

int ZVX_Broker_Collector::getNodeAttributeInfo(zvx_zvxtdfna_data_t* row, brokerDataHandle* handle,
                                               const char* egroup, const char* flowLabel, const char* nodeLabel) {
  Flow flow(&tuNodeAttributeInfo);
  if (!row || !handle) return 0;
  // With the walk open the three names are not looked at again, and the columns set here must
  // survive in the row between calls.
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
  // Closing the walk makes a further call with this handle search from the start.
  if (!a) {
    handle->endWalk(kAttributeSlot);
    return 0;
  }
  setNamePair(row->dfna_name, row->udfna_name, a->label);
  // An attribute object carries its value in uuid.
  setNamePair(row->dfna_val, row->udfna_val, a->uuid);
  return 1;
}
