// ZVXTPREV: the agent's product events. Agent-wide: a sample takes no subnode
// lock and no collector lock; it replays the agent's ring, oldest first, one
// row per call under the ring's own lock. Rows are pushed by whichever thread
// logs the message.
#include "zvx_event_tables.h"
#include "zvx_table_agent.h"
#include "zvx_trace.h"

ZVX_TABLE_DEFINE(zvxtprev)

void zvx_zvxtprev_agent::TakeSample() {
  ZVX_TraceScope trace(&Traits::traceUnit);
  ZVX_Table_Agent* a = ZVX_TableAgent();
  if (!a) return;
  zvx_zvxtprev_data_t row;
  int start = -1;
  int current = 0;
  while (a->getNextProductEvent(&row, &start, &current)) AddData(&row, 1);
}
