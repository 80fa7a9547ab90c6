// The sample of a table whose rows each broker collector keeps in an event
// ring (broker events, flow events): for every covered broker subnode, the
// ring from its oldest retained row to its newest, one row per call under the
// ring's own lock; no data lock is taken. Location keys of the table's module:
// .003 subnode lock, .001 collector of another node type, .002 no collector.
#pragma once
#include "zvx_table_sample.h"

template <class Agent>
using ZVX_Ring_Walk = int (ZVX_Broker_Collector::*)(typename Agent::Row* out, int* start, int* current);

template <class Agent>
void ZVX_ReplayEventRings(Agent* agent, ZVX_Ring_Walk<Agent> next) {
  struct Sample : ZVX_Broker_Sample<Sample, Agent> {
    Sample(Agent* a, ZVX_Ring_Walk<Agent> n)
        : ZVX_Broker_Sample<Sample, Agent>(a, 0, ZVX_Sample_Keys(Agent::Traits::kModule, 3, 4, 1, 2)), next(n) {}
    // The ring's own lock is taken per row: no data lock.
    struct NoHold {
      int result() const { return 0; }
      void release() {}
    };
    NoHold holdData(ZVX_Broker_Collector&) { return {}; }
    void readRows(ZVX_Broker_Collector& b) {
      int start = -1;
      int current = 0;
      while ((b.*next)(&this->row, &start, &current)) this->agent->AddData(&this->row, 1);
    }
    ZVX_Ring_Walk<Agent> next;
  } sample(agent, next);
  sample.run();
}
