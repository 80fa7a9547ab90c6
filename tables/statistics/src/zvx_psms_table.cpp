// ZVXTPSMS: multicast summary statistics, one row per sample, per execution group of
// every monitored broker (pub/sub table 1 of the query).
#include "zvx_pubsub_tables.h"

ZVX_TABLE_DEFINE(zvxtpsms)

void zvx_zvxtpsms_agent::TakeSampleConstructor() { decode(this, 1, 1, Traits::kModule); }

void zvx_zvxtpsms_agent::TakeSampleDestructor() { end(this, 1, Traits::kModule); }

void zvx_zvxtpsms_agent::TakeSample() { sample(this, 1); }
