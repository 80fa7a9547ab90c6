// ZVXTSTSF: one row per sub-flow of every message flow; equality filters on
// the execution group and flow are pushed down together.
#include "zvx_stat_tables.h"

ZVX_TABLE_DEFINE(zvxtstsf)

void zvx_zvxtstsf_agent::TakeSampleConstructor() {
  request.decode(this, Traits::kModule, &Traits::traceUnit);
  ZVX_Push_Key keys[] = {{"EXEC_GROUP", "UEXEC_GROP", execGroupFilter}, {"MSG_FLOW", "UMSG_FLOW", msgFlowFilter}};
  ZVX_PushDown(this, keys, 2);
}

void zvx_zvxtstsf_agent::TakeSample() {
  struct Sample : ZVX_Stat_Sample<Sample, zvx_zvxtstsf_agent> {
    using ZVX_Stat_Sample::ZVX_Stat_Sample;
    int provide(ZVX_Broker_Collector& b) {
      return b.getSubFlowStats(&row, &cursor, agent->request.historyRequest, agent->request.statUser,
                               agent->execGroupFilter, agent->msgFlowFilter);
    }
    static bool less(const Row& x, const Row& y) {
      const char* a[] = {x.uexec_grop, x.umsg_flow, x.usub_flow};
      const char* b[] = {y.uexec_grop, y.umsg_flow, y.usub_flow};
      return ZVX_CompareStatKeys(a, b, 3) < 0;
    }
  } sample(this);
  sample.run();
}
