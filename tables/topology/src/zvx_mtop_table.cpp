// ZVXTMTOP: the nodes of every message flow and the connections between them;
// the definitions as the collector last read them (no refresh).
#include "zvx_table_sample.h"
#include "zvx_topo_tables.h"

ZVX_TABLE_DEFINE(zvxtmtop)

void zvx_zvxtmtop_agent::TakeSampleConstructor() {
  ZVX_Push_Key keys[] = {{"UEXEC_GROP", nullptr, execGroupFilter}, {"UMSG_FLOW", nullptr, msgFlowFilter}};
  ZVX_Push_Rule rule;
  rule.testQualifier = 0;
  ZVX_PushDown(this, keys, 2, rule);
}

void zvx_zvxtmtop_agent::TakeSample() {
  // No history mode: only the subnodes on the request's list; a collector of
  // another node type is reported, historical requests included.
  struct Sample : ZVX_Broker_Sample<Sample, zvx_zvxtmtop_agent> {
    using ZVX_Broker_Sample::ZVX_Broker_Sample;
    bool reportsOtherType() { return true; }
    void readRows(ZVX_Broker_Collector& b) {
      walk(nodeCursor,
           [&] { return b.getMsgNodeConnInfo(&row, &nodeCursor, agent->execGroupFilter, agent->msgFlowFilter); });
    }
    brokerNodeDataHandle nodeCursor;
  } sample(this, 0);
  sample.run();
}
