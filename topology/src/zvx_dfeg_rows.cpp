// Row provider of ZVXTDFEG: one row per execution group.
#include "zvx_broker_rows.h"

using namespace zvx_rows;

namespace {

ZVX_TRACE_UNIT(tuExecGroupInfo, "getExecGroupInfo");

}  // namespace

// Yields one row per call. The walk held in handle keeps the position between calls, so the caller
// passes the same handle again until 0 comes back. A null row or handle, or a walk that cannot be
// begun, gives 0 as well.
int ZVX_Broker_Collector::getExecGroupInfo(zvx_zvxtdfeg_data_t* row, brokerDataHandle* handle) {
  Flow flow(&tuExecGroupInfo);
  if (!row || !handle) return 0;
  if (!handle->walk[kGroupSlot] && !beginGroupWalk(row, handle, *this, "zvxabcol.013", kExecGroupRows)) return 0;
  auto* g = nextOf<ZVX_Defined_Egroup, ZVX_Defined_Object::EGROUP>(walkIn(handle, kGroupSlot));
  if (!g) {
    // The slot is what the test at the top looks at, so the walk has to be ended here and not left
    // exhausted in the handle.
    handle->endWalk(kGroupSlot);
    return 0;
  }
  setNamePair(row->exec_group, row->uexec_grop, orNotAvailable(g->label));
  ZVX_SetCharColumnFromUTF8(row->dfeg_uuid, g->uuid, sizeof row->dfeg_uuid);
  setLocalFromUTF8(row->dfeg_tlevl, sizeof row->dfeg_tlevl, g->traceLevel);
  setLocalFromUTF8(row->dfeg_tfilt, sizeof row->dfeg_tfilt, g->traceFilter);
  setLocalFromUTF8(row->dfeg_ulevl, sizeof row->dfeg_ulevl, g->userTraceLevel);
  setLocalFromUTF8(row->dfeg_ufilt, sizeof row->dfeg_ufilt, g->userTraceFilter);
  row->dfeg_tlsiz = static_cast<int32_t>(g->traceLogFileSize);
  row->dfeg_ulsiz = static_cast<int32_t>(g->userTraceLogFileSize);
  row->dfeg_elsiz = static_cast<int32_t>(g->eventLogFileSize);
  setLocalFromUTF8(row->dfeg_tlmod, sizeof row->dfeg_tlmod, g->traceLogFileMode);
  setLocalFromUTF8(row->dfeg_ulmod, sizeof row->dfeg_ulmod, g->userTraceLogFileMode);
  setLocalFromUTF8(row->dfeg_elmod, sizeof row->dfeg_elmod, g->eventLogFileMode);
  // One count supplies all three columns, so they always agree: 5 flows with 3 started give 5, 3
  // and 2.
  FlowCounts c = countFlows(g);
  row->dfeg_mfcnt = c.total;
  row->dfeg_mfact = c.started;
  row->dfeg_mfina = c.total - c.started;
  return 1;
}
