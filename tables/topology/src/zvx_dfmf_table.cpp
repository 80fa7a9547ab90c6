// ZVXTDFMF: one row per message flow of every monitored broker.
#include "zvx_table_sample.h"
#include "zvx_topo_tables.h"

// Samples in two steps: refresh starts a new read of the definition data, and beforeLock waits for
// that read to end before readRows walks the flows. The walk thus reports refreshed definitions,
// narrowed by the execution group that TakeSampleConstructor pushed down beforehand.
ZVX_TABLE_DEFINE(zvxtdfmf)

void zvx_zvxtdfmf_agent::TakeSampleConstructor() {
  historyMode = ZVX_IsHistoryRequest(this);
  ZVX_Push_Key keys[] = {{"EXEC_GROUP", "UEXEC_GROP", execGroupFilter}};
  ZVX_PushDown(this, keys, 1);
}

void zvx_zvxtdfmf_agent::TakeSample() {
  struct Sample : ZVX_Broker_Sample<Sample, zvx_zvxtdfmf_agent> {
    using ZVX_Broker_Sample::ZVX_Broker_Sample;
    bool refreshPass() { return true; }
    void refresh(ZVX_Broker_Collector& b) { b.refreshDefinitionData(); }
    void beforeLock(ZVX_Broker_Collector& b) { b.waitRefreshDefinitionData(); }
    void readRows(ZVX_Broker_Collector& b) {
      walk([&] { return b.getMsgFlowInfo(&row, &cursor, agent->execGroupFilter); });
    }
  } sample(this, historyMode);
  sample.run();
}
