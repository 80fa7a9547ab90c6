// ZVXTSTBR: one row per broker with its message-flow statistics as a whole.
#include "zvx_stat_tables.h"

ZVX_TABLE_DEFINE(zvxtstbr)

void zvx_zvxtstbr_agent::TakeSampleConstructor() { request.decode(this, Traits::kModule, &Traits::traceUnit); }

void zvx_zvxtstbr_agent::TakeSample() {
  struct Sample : ZVX_Stat_Sample<Sample, zvx_zvxtstbr_agent> {
    using ZVX_Stat_Sample::ZVX_Stat_Sample;
    // One row per broker: never sorted.
    void readRows(ZVX_Broker_Collector& b) {
      if (b.getBrokerStats(&row, agent->request.historyRequest, agent->request.statUser)) agent->AddData(&row, 1);
    }
  } sample(this);
  sample.run();
}
