// ZVXTBREV: the broker events. Rows are pushed by the broker-events
// sub-collectors as they are recorded; a sample replays every covered broker's
// ring, oldest first.
#include "zvx_event_tables.h"
#include "zvx_ring_sample.h"

ZVX_TABLE_DEFINE(zvxtbrev)

void zvx_zvxtbrev_agent::TakeSample() { ZVX_ReplayEventRings(this, &ZVX_Broker_Collector::getNextBrokerEvent); }
