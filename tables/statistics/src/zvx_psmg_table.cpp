// ZVXTPSMG: multicast group statistics, one row per group of a sample, per execution group of
// every monitored broker (pub/sub table 2 of the query).
#include "zvx_pubsub_tables.h"

ZVX_TABLE_DEFINE(zvxtpsmg)

void zvx_zvxtpsmg_agent::TakeSampleConstructor() { decode(this, 2, 2, Traits::kModule); }

void zvx_zvxtpsmg_agent::TakeSampleDestructor() { end(this, 2, Traits::kModule); }

void zvx_zvxtpsmg_agent::TakeSample() { sample(this, 2); }
