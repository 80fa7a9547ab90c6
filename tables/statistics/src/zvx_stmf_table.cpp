// ZVXTSTMF: one row per message flow of every monitored broker; an equality
// filter on the execution group is pushed down.
#include "zvx_stat_tables.h"

ZVX_TABLE_DEFINE(zvxtstmf)

void zvx_zvxtstmf_agent::TakeSampleConstructor() {
  request.decode(this, Traits::kModule, &Traits::traceUnit);
  ZVX_Push_Key keys[] = {{"EXEC_GROUP", "UEXEC_GROP", execGroupFilter}};
  ZVX_PushDown(this, keys, 1);
}

void zvx_zvxtstmf_agent::TakeSample() {
  struct Sample : ZVX_Stat_Sample<Sample, zvx_zvxtstmf_agent> {
    using ZVX_Stat_Sample::ZVX_Stat_Sample;
    int provide(ZVX_Broker_Collector& b) {
      return b.getMsgFlowStats(&row, &cursor, agent->request.historyRequest, agent->request.statUser,
                               agent->execGroupFilter);
    }
    static bool less(const Row& x, const Row& y) {
      const char* a[] = {x.uexec_grop, x.umsg_flow};
      const char* b[] = {y.uexec_grop, y.umsg_flow};
      return ZVX_CompareStatKeys(a, b, 2) < 0;
    }
  } sample(this);
  sample.run();
}
