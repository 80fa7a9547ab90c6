// ZVXTSTEG: one row per execution group of every monitored broker.
#include "zvx_stat_tables.h"

// Decodes the shared statistics request at construction, then samples each broker's execution
// groups row by row through a cursor, with the history mode and user passed to the collector.
ZVX_TABLE_DEFINE(zvxtsteg)

void zvx_zvxtsteg_agent::TakeSampleConstructor() { request.decode(this, Traits::kModule, &Traits::traceUnit); }

void zvx_zvxtsteg_agent::TakeSample() {
  struct Sample : ZVX_Stat_Sample<Sample, zvx_zvxtsteg_agent> {
    using ZVX_Stat_Sample::ZVX_Stat_Sample;
    int provide(ZVX_Broker_Collector& b) {
      return b.getExecGroupStats(&row, &cursor, agent->request.historyRequest, agent->request.statUser);
    }
    static bool less(const Row& x, const Row& y) {
      const char* a[] = {x.uexec_grop};
      const char* b[] = {y.uexec_grop};
      // Testing below zero keeps the order strict, so equal names rank neither way.
      return ZVX_CompareStatKeys(a, b, 1) < 0;
    }
  } sample(this);
  sample.run();
}
