// ZVXTPSMT: multicast topic statistics, one row per topic of a sample, per execution group of
// every monitored broker (pub/sub table 3 of the query).
#include "zvx_pubsub_tables.h"

ZVX_TABLE_DEFINE(zvxtpsmt)

void zvx_zvxtpsmt_agent::TakeSampleConstructor() { decode(this, 3, 3, Traits::kModule); }

void zvx_zvxtpsmt_agent::TakeSampleDestructor() { end(this, 3, Traits::kModule); }

void zvx_zvxtpsmt_agent::TakeSample() { sample(this, 3); }
