// ZVXTBRKR: one row per monitored broker.
#include "zvx_table_sample.h"
#include "zvx_topo_tables.h"

ZVX_TABLE_DEFINE(zvxtbrkr)

void zvx_zvxtbrkr_agent::TakeSampleConstructor() { historyMode = ZVX_IsHistoryRequest(this); }

void zvx_zvxtbrkr_agent::TakeSample() {
  // One provider call per broker; the row is handed over after the data lock
  // is released.
  struct Sample : ZVX_Broker_Sample<Sample, zvx_zvxtbrkr_agent> {
    using ZVX_Broker_Sample::ZVX_Broker_Sample;
    bool refreshPass() { return true; }
    void refresh(ZVX_Broker_Collector& b) { b.refreshDefinedBrokerData(); }
    void beforeLock(ZVX_Broker_Collector& b) { b.waitRefreshDefinedBrokerData(); }
    void readRows(ZVX_Broker_Collector& b) { b.getBrokerInfo(&row); }
    void afterRelease(ZVX_Broker_Collector&, bool locked) {
      if (locked) agent->AddData(&row, 1);
    }
  } sample(this, historyMode);
  sample.run();
}
