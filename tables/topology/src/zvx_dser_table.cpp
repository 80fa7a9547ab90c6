// ZVXTDSER: one row per retained publication of every topic of every
// monitored broker; the retained publications are read again first when the
// last read is older than the broker's refresh interval.
#include "zvx_table_sample.h"
#include "zvx_topo_tables.h"

ZVX_TABLE_DEFINE(zvxtdser)

void zvx_zvxtdser_agent::TakeSampleConstructor() { historyMode = ZVX_IsHistoryRequest(this); }

void zvx_zvxtdser_agent::TakeSample() {
  struct Sample : ZVX_Broker_Sample<Sample, zvx_zvxtdser_agent> {
    using ZVX_Broker_Sample::ZVX_Broker_Sample;
    bool refreshPass() { return true; }
    void refresh(ZVX_Broker_Collector& b) { b.refreshRetainedPubData(); }
    void beforeLock(ZVX_Broker_Collector& b) { b.waitRefreshRetainedPubData(); }
    void readRows(ZVX_Broker_Collector& b) {
      walk([&] { return b.getRetainedPubInfo(&row, &cursor); });
    }
  } sample(this, historyMode);
  sample.run();
}
