// ZVXTDFNA: one row per attribute of the one node that the request names by
// equality filters on its execution group, flow and label.
#include "zvx_table_sample.h"
#include "zvx_topo_tables.h"

ZVX_TABLE_DEFINE(zvxtdfna)

void zvx_zvxtdfna_agent::TakeSampleConstructor() {
  historyMode = ZVX_IsHistoryRequest(this);
  ZVX_Push_Key keys[] = {{"EXEC_GROUP", "UEXEC_GROP", execGroupFilter},
                         {"MSG_FLOW", "UMSG_FLOW", msgFlowFilter},
                         {"NODE_LABEL", "UNODE_LABL", nodeLabelFilter}};
  ZVX_PushDown(this, keys, 3);
}

void zvx_zvxtdfna_agent::TakeSample() {
  if (historyMode || !execGroupFilter[0] || !msgFlowFilter[0] || !nodeLabelFilter[0]) {
    // 9519: the node-attribute provider's component number.
    ZVX_Log("zvx16agt.000", 1, 1, ZVXA143E, "si", "ZVXTDFNA", 9519);
    SetReason("ZVXA143E: ZVXTDFNA returns rows only when the request filters EXEC_GROUP, MSG_FLOW and NODE_LABEL "
              "for equality, and never for history collection");
    return;
  }
  struct Sample : ZVX_Broker_Sample<Sample, zvx_zvxtdfna_agent> {
    using ZVX_Broker_Sample::ZVX_Broker_Sample;
    void readRows(ZVX_Broker_Collector& b) {
      walk([&] {
        return b.getNodeAttributeInfo(&row, &cursor, agent->execGroupFilter, agent->msgFlowFilter,
                                      agent->nodeLabelFilter);
      });
    }
  } sample(this, historyMode);
  sample.run();
}
