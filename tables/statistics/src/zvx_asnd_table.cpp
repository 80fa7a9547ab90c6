// ZVXTASND: one row per node entry of every accounting sample, with the
// queue manager and queue that the node's definition names.
#include <cstring>

#include "zvx_accounting_sample.h"
#include "zvx_util.h"

ZVX_TABLE_DEFINE(zvxtasnd)

namespace {

const ZVX_Accounting_Kind kKind{kAccountingNodeTable, "zvx20agt", nullptr, true, false, false};

// A queue name of the definitions into a 48-byte column, blank-filled.
void setQueueColumn(char (&column)[48], const char* name) { ZVX_SetCharColumn(column, name, sizeof column); }

// A blank-padded UTF-8 label as a C string.
void labelOf(char (&out)[kPushTextSize], const char (&column)[256]) {
  int n = ZVX_UTF8FieldTrimLen(column, static_cast<int>(sizeof column));
  std::memcpy(out, column, static_cast<size_t>(n));
  out[n] = '\0';
}

}  // namespace

void zvx_zvxtasnd_agent::TakeSampleConstructor() { ZVX_AccountingRequestSetUp(this, kKind, state); }

void zvx_zvxtasnd_agent::TakeSampleDestructor() { ZVX_AccountingRequestEnd(kKind, state); }

void zvx_zvxtasnd_agent::TakeSample() {
  struct Sample : ZVX_Accounting_Sample<Sample, zvx_zvxtasnd_agent> {
    using ZVX_Accounting_Sample::ZVX_Accounting_Sample;
    // The queue columns from the definitions, under their data lock (after
    // the accounting lock); empty when the lock is refused or the node is
    // not defined.
    void afterRow(ZVX_Broker_Collector& b) {
      char group[kPushTextSize], flow[kPushTextSize], node[kPushTextSize];
      labelOf(group, row.uexec_grop);
      labelOf(flow, row.umsg_flow);
      labelOf(node, row.unode_labl);
      char qmgr[ZVX_Broker_Collector::kQueueNameSize] = {};
      char queue[ZVX_Broker_Collector::kQueueNameSize] = {};
      if (ZVX_DataHold data = b.accessData(); data.held()) b.getNodeQueueData(group, flow, node, qmgr, queue, 0);
      setQueueColumn(row.qmname, qmgr);
      setQueueColumn(row.qname, queue);
    }
  } sample(this, kKind);
  sample.run();
}
