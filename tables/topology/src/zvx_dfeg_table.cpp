// ZVXTDFEG: one row per execution group of every monitored broker.
#include "zvx_table_sample.h"
#include "zvx_topo_tables.h"

// Samples the execution groups in each broker's definitions, with the history mode taken from the
// request and the definitions refreshed before they are read.
ZVX_TABLE_DEFINE(zvxtdfeg)

void zvx_zvxtdfeg_agent::TakeSampleConstructor() { historyMode = ZVX_IsHistoryRequest(this); }

void zvx_zvxtdfeg_agent::TakeSample() {
  struct Sample : ZVX_Broker_Sample<Sample, zvx_zvxtdfeg_agent> {
    using ZVX_Broker_Sample::ZVX_Broker_Sample;
    bool refreshPass() { return true; }
    void refresh(ZVX_Broker_Collector& b) { b.refreshDefinitionData(); }
    // The wait belongs ahead of the lock, so that it is not spent holding the data.
    void beforeLock(ZVX_Broker_Collector& b) { b.waitRefreshDefinitionData(); }
    void readRows(ZVX_Broker_Collector& b) {
      walk([&] { return b.getExecGroupInfo(&row, &cursor); });
    }
  } sample(this, historyMode);
  sample.run();
}
