// ZVXTCOMP: the components of the broker product on the host. Agent-wide: it
// walks no subnodes and takes no collector lock; every row carries the agent's
// own origin node.
#include <cstring>

#include "zvx_component_rows.h"
#include "zvx_table_agent.h"
#include "zvx_topo_tables.h"
#include "zvx_trace.h"

ZVX_TABLE_DEFINE(zvxtcomp)

void zvx_zvxtcomp_agent::TakeSample() {
  ZVX_TraceScope trace(&Traits::traceUnit);
  ZVX_Table_Agent* a = ZVX_TableAgent();
  ZVX_SelfDiscovery* sd = a ? a->getSelfDiscovery() : nullptr;
  if (!sd) return;
  for (zvx_zvxtcomp_data_t& row : ZVX_GetComponentRows(ZVX_CopyComponentRecords(*sd))) {
    std::memcpy(row.originnode, a->getAgentOriginnode(), sizeof row.originnode);
    AddData(&row, 1);
  }
}
