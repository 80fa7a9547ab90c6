// ZVXTFLEV: the message-flow events. Rows are pushed by each broker's
// flow-events thread as it reads them; a sample replays every covered broker's
// ring, oldest first.
#include "zvx_event_tables.h"
#include "zvx_ring_sample.h"

ZVX_TABLE_DEFINE(zvxtflev)

void zvx_zvxtflev_agent::TakeSample() { ZVX_ReplayEventRings(this, &ZVX_Broker_Collector::getNextFlowEvent); }
