// ZVXTPSST: execution-group publish/subscribe statistics, one row per sample, per execution group of
// every monitored broker (pub/sub table 0 of the query).
#include "zvx_pubsub_tables.h"

ZVX_TABLE_DEFINE(zvxtpsst)

void zvx_zvxtpsst_agent::TakeSampleConstructor() { decode(this, 0, 1, Traits::kModule); }

void zvx_zvxtpsst_agent::TakeSampleDestructor() { end(this, 0, Traits::kModule); }

void zvx_zvxtpsst_agent::TakeSample() { sample(this, 0); }
