// ZVXTDFFN: one row per node of every message flow; the definitions are read
// as the collector last left them (no refresh).
#include "zvx_table_sample.h"
#include "zvx_topo_tables.h"

ZVX_TABLE_DEFINE(zvxtdffn)

void zvx_zvxtdffn_agent::TakeSampleConstructor() {
  historyMode = ZVX_IsHistoryRequest(this);
  ZVX_Push_Key keys[] = {{"EXEC_GROUP", "UEXEC_GROP", execGroupFilter}, {"MSG_FLOW", "UMSG_FLOW", msgFlowFilter}};
  ZVX_PushDown(this, keys, 2);
}

void zvx_zvxtdffn_agent::TakeSample() {
  struct Sample : ZVX_Broker_Sample<Sample, zvx_zvxtdffn_agent> {
    using ZVX_Broker_Sample::ZVX_Broker_Sample;
    void readRows(ZVX_Broker_Collector& b) {
      walk([&] { return b.getMsgProcNodeInfo(&row, &cursor, agent->execGroupFilter, agent->msgFlowFilter); });
    }
  } sample(this, historyMode);
  sample.run();
}
