// Row provider of ZVXTBTOP: the broker, its execution groups and their
// message flows of type 2, each with its type, status and parent.
#include "zvx_broker_rows.h"

using namespace zvx_rows;

namespace {

ZVX_TRACE_UNIT(tuBrokerTopoInfo, "getBrokerTopoInfo");

constexpr int kOrdinaryFlow = 2;  // msgFlowType of a flow with a UUID

// Status of a group row: 0 without flows or stopped as a whole; else over its
// flows of type 2: 0 none started, 1 all started, 2 some (docs/decisions.md).
int32_t groupStatus(const ZVX_Defined_Egroup* g) {
  if (!g->children || g->stoppedOverride) return 0;
  int32_t total = 0, started = 0;
  for (ZVX_Defined_Object* o : *g->children) {
    if (o->kind() != ZVX_Defined_Object::MFLOW) continue;
    auto* f = static_cast<const ZVX_Defined_Mflow*>(o);
    if (f->msgFlowType != kOrdinaryFlow) continue;
    ++total;
    if (isStarted(f)) ++started;
  }
  if (started == 0) return 0;
  return started == total ? 1 : 2;
}

void setObject(zvx_zvxtbtop_data_t* row, const ZVX_Defined_Object* o, const char* type,
               const ZVX_Defined_Object* parent) {
  ZVX_SetUTF8CharColumn(row->objnm, o->label, sizeof row->objnm);
  ZVX_SetCharColumnFromUTF8(row->ouuid, o->uuid, sizeof row->ouuid);
  ZVX_SetCharColumn(row->objtp, type, sizeof row->objtp);
  if (parent) {
    ZVX_SetUTF8CharColumn(row->fromobj, parent->label, sizeof row->fromobj);
    ZVX_SetCharColumnFromUTF8(row->toouuid, parent->uuid, sizeof row->toouuid);
  }
}

}  // namespace

int ZVX_Broker_Collector::getBrokerTopoInfo(zvx_zvxtbtop_data_t* row, brokerDataHandle* handle,
                                            const char* egroupFilter) {
  Flow flow(&tuBrokerTopoInfo);
  if (!row || !handle) return 0;
  ZVX_SetUTF8CharColumn(row->fromobj, nullptr, sizeof row->fromobj);
  ZVX_SetUTF8CharColumn(row->objnm, nullptr, sizeof row->objnm);
  ZVX_SetCharColumn(row->ouuid, nullptr, sizeof row->ouuid);
  ZVX_SetCharColumn(row->objtp, nullptr, sizeof row->objtp);
  ZVX_SetCharColumn(row->toouuid, nullptr, sizeof row->toouuid);
  row->objsts = 0;

  const ZVX_Defined_Broker* root = definedBroker.get();
  if (!handle->walk[kGroupSlot]) {
    if (handle->mark || !root) {
      handle->clear();
      return 0;
    }
    setObject(row, root, ZVX_CONSTR_TOPO_BROKERNODE, nullptr);
    row->objsts = isBrokerActiveOnDemand() ? 1 : 0;
    handle->mark = 1;
    // A failed walk: the next call ends the run.
    if (root->children)
      openWalk(handle, kGroupSlot, *root->children, "zvxabcol.033", getBrokerNameNative(), kTopologyRows);
    return 1;
  }

  // The groups' rows name the broker as their parent: a filter on that name
  // takes them all.
  if (egroupFilter && root && root->label && std::strcmp(egroupFilter, root->label) == 0) egroupFilter = nullptr;
  for (;;) {
    if (!handle->walk[kFlowSlot]) {
      auto* g = nextOf<ZVX_Defined_Egroup, ZVX_Defined_Object::EGROUP>(walkIn(handle, kGroupSlot));
      if (!g) {
        handle->clear();
        return 0;
      }
      if (!matches(egroupFilter, g->label)) continue;
      setObject(row, g, ZVX_CONSTR_TOPO_EGROUPNODE, root);
      row->objsts = groupStatus(g);
      handle->parent[kGroupParent] = g;
      if (g->children) {
        // Without its walk the group's flows are passed over, with no message.
        if (std::unique_ptr<SetWalk> w = ZVX_NewOwned<SetWalk>(*g->children))
          handle->setWalk(kFlowSlot, w.release());  // the slot's from here
        else
          clearAllocationFailure();
      }
      return 1;
    }
    auto* f = nextOf<ZVX_Defined_Mflow, ZVX_Defined_Object::MFLOW>(walkIn(handle, kFlowSlot));
    if (!f) {
      handle->endWalk(kFlowSlot);
      handle->parent[kGroupParent] = nullptr;
      continue;
    }
    if (f->msgFlowType != kOrdinaryFlow) continue;
    const auto* g = static_cast<const ZVX_Defined_Egroup*>(handle->parent[kGroupParent]);
    setObject(row, f, ZVX_CONSTR_TOPO_MFLOWNODE, g);
    row->objsts = !g->stoppedOverride && isStarted(f) ? 1 : 0;
    return 1;
  }
}
