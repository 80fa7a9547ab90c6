// ZVXTBREV: the broker events. Rows are pushed by the broker-events
// sub-collectors as they are recorded; a sample replays every covered broker's
// ring, oldest first, one row per call under the ring's own lock (no data lock).
#include "zvx_event_tables.h"
#include "zvx_table_sample.h"

ZVX_TABLE_DEFINE(zvxtbrev)

void zvx_zvxtbrev_agent::TakeSample() {
  struct Sample : ZVX_Broker_Sample<Sample, zvx_zvxtbrev_agent> {
    using ZVX_Broker_Sample::ZVX_Broker_Sample;
    int lockData(ZVX_Broker_Collector&) { return 0; }
    void releaseData(ZVX_Broker_Collector&) {}
    void readRows(ZVX_Broker_Collector& b) {
      int start = -1;
      int current = 0;
      while (b.getNextBrokerEvent(&row, &start, &current)) agent->AddData(&row, 1);
    }
  } sample(this, 0, ZVX_Sample_Keys(Traits::kModule, 3, 4, 1, 2));
  sample.run();
}
