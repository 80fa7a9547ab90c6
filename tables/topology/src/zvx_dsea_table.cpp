// ZVXTDSEA: one row per access-control entry of every topic of every
// monitored broker, as the collector last read them (no refresh).
#include "zvx_table_sample.h"
#include "zvx_topo_tables.h"

ZVX_TABLE_DEFINE(zvxtdsea)

void zvx_zvxtdsea_agent::TakeSampleConstructor() { historyMode = ZVX_IsHistoryRequest(this); }

void zvx_zvxtdsea_agent::TakeSample() {
  struct Sample : ZVX_Broker_Sample<Sample, zvx_zvxtdsea_agent> {
    using ZVX_Broker_Sample::ZVX_Broker_Sample;
    void readRows(ZVX_Broker_Collector& b) {
      walk([&] { return b.getACLEntryInfo(&row, &cursor); });
    }
  } sample(this, historyMode);
  sample.run();
}
