// ZVXTBTOP: each monitored broker as a graph of its execution groups and
// message flows; the definitions as the collector last read them (no refresh).
#include "zvx_table_sample.h"
#include "zvx_topo_tables.h"

ZVX_TABLE_DEFINE(zvxtbtop)

void zvx_zvxtbtop_agent::TakeSampleConstructor() {
  ZVX_Push_Key keys[] = {{"FROMOBJ", nullptr, fromObjFilter}};
  ZVX_Push_Rule rule;
  rule.testQualifier = 0;
  ZVX_PushDown(this, keys, 1, rule);
}

void zvx_zvxtbtop_agent::TakeSample() {
  // No history mode: only the subnodes on the request's list. A collector of
  // another node type is passed over without a message.
  struct Sample : ZVX_Broker_Sample<Sample, zvx_zvxtbtop_agent> {
    using ZVX_Broker_Sample::ZVX_Broker_Sample;
    bool reportsOtherType() { return false; }
    void readRows(ZVX_Broker_Collector& b) {
      walk([&] { return b.getBrokerTopoInfo(&row, &cursor, agent->fromObjFilter); });
    }
  } sample(this, 0);
  sample.run();
}
