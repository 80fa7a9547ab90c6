// ZVXTDSEN: one row per inter-broker connection of every neighbour of every
// monitored broker, as the collector last read them (no refresh).
#include "zvx_table_sample.h"
#include "zvx_topo_tables.h"

ZVX_TABLE_DEFINE(zvxtdsen)

void zvx_zvxtdsen_agent::TakeSampleConstructor() { historyMode = ZVX_IsHistoryRequest(this); }

void zvx_zvxtdsen_agent::TakeSample() {
  struct Sample : ZVX_Broker_Sample<Sample, zvx_zvxtdsen_agent> {
    using ZVX_Broker_Sample::ZVX_Broker_Sample;
    void readRows(ZVX_Broker_Collector& b) {
      walk([&] { return b.getNeighborInfo(&row, &cursor); });
    }
  } sample(this, historyMode);
  sample.run();
}
