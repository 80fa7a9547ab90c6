// ZVXTSTFN: one row per node of every message flow (sub-flow nodes included);
// equality filters on the execution group, flow and sub-flow are pushed down
// together.
#include "zvx_stat_tables.h"

ZVX_TABLE_DEFINE(zvxtstfn)

void zvx_zvxtstfn_agent::TakeSampleConstructor() {
  request.decode(this, Traits::kModule, &Traits::traceUnit);
  ZVX_Push_Key keys[] = {{"EXEC_GROUP", "UEXEC_GROP", execGroupFilter},
                         {"MSG_FLOW", "UMSG_FLOW", msgFlowFilter},
                         {"SUB_FLOW", "USUB_FLOW", subFlowFilter}};
  ZVX_PushDown(this, keys, 3);
}

void zvx_zvxtstfn_agent::TakeSample() {
  struct Sample : ZVX_Stat_Sample<Sample, zvx_zvxtstfn_agent> {
    using ZVX_Stat_Sample::ZVX_Stat_Sample;
    int provide(ZVX_Broker_Collector& b) {
      return b.getFlowNodeStats(&row, &cursor, agent->request.historyRequest, agent->request.statUser,
                                agent->execGroupFilter, agent->msgFlowFilter, agent->subFlowFilter);
    }
    static bool less(const Row& x, const Row& y) {
      const char* a[] = {x.uexec_grop, x.umsg_flow, x.usub_flow, x.unode_labl};
      const char* b[] = {y.uexec_grop, y.umsg_flow, y.usub_flow, y.unode_labl};
      return ZVX_CompareStatKeys(a, b, 4) < 0;
    }
  } sample(this);
  sample.run();
}
