// Row provider of ZVXTDFMF: one row per message flow.
#include "zvx_broker_rows.h"

using namespace zvx_rows;

namespace {

// Hands out one message flow per call, filling the caller's row and returning 1, or 0 when no flow
// is left. The position lives in the handle, not in the collector: an outer walk over groups, an
// inner walk over the flows of the current group, and that group as parent. A caller repeats the
// call with the same handle until it gets 0.
ZVX_TRACE_UNIT(tuMsgFlowInfo, "getMsgFlowInfo");

}  // namespace

int ZVX_Broker_Collector::getMsgFlowInfo(zvx_zvxtdfmf_data_t* row, brokerDataHandle* handle,
                                         const char* egroupFilter) {
  Flow flow(&tuMsgFlowInfo);
  if (!row || !handle) return 0;
  // The outer walk is opened on the first call only; later calls find its slot taken and go on
  // from there.
  if (!handle->walk[kGroupSlot] && !beginGroupWalk(row, handle, *this, "zvxabcol.014", kMsgFlowRows)) return 0;
  for (;;) {
    if (!handle->walk[kFlowSlot]) {
      ZVX_Defined_Egroup* g =
          nextGroupWithFlowWalk(handle, egroupFilter, "zvxabcol.015", getBrokerNameNative(), kMsgFlowRows);
      if (!g) return 0;
      handle->parent[kGroupParent] = g;
      // Written only when a group is entered. Later flows of that group rely on the caller passing
      // the same row with these columns intact.
      setNamePair(row->exec_group, row->uexec_grop, orNotAvailable(g->label));
    }
    auto* f = nextOf<ZVX_Defined_Mflow, ZVX_Defined_Object::MFLOW>(walkIn(handle, kFlowSlot));
    // The group is used up: closing its flow walk sends the loop back to fetch the next group, so
    // a group without flows gives no row.
    if (!f) {
      handle->endWalk(kFlowSlot);
      handle->parent[kGroupParent] = nullptr;
      continue;
    }
    const auto* g = static_cast<const ZVX_Defined_Egroup*>(handle->parent[kGroupParent]);
    setNamePair(row->msg_flow, row->umsg_flow, orNotAvailable(f->label));
    ZVX_SetCharColumnFromUTF8(row->dfmf_uuid, f->uuid, sizeof row->dfmf_uuid);
    row->dfmf_mftyp = f->msgFlowType;
    // A group marked as stopped overrides whatever status its flow last reported.
    if (g->stoppedOverride)
      ZVX_SetCharColumn(row->dfmf_stat, ZVX_CONSTR_STATE_STOPPED, sizeof row->dfmf_stat);
    else
      setLocalOrNotAvailable(row->dfmf_stat, sizeof row->dfmf_stat, f->status);
    row->dfmf_pncnt = entriesOf(f->children);
    row->dfmf_addin = static_cast<int32_t>(f->additionalInstances);
    row->dfmf_cmcnt = static_cast<int32_t>(f->commitCount);
    row->dfmf_cmint = static_cast<int32_t>(f->commitInterval);
    setLocalFromUTF8(row->dfmf_ctran, sizeof row->dfmf_ctran, f->coordinatedTransaction);
    setLocalFromUTF8(row->dfmf_tlevl, sizeof row->dfmf_tlevl, f->traceLevel);
    setLocalFromUTF8(row->dfmf_tfilt, sizeof row->dfmf_tfilt, f->traceFilter);
    setLocalFromUTF8(row->dfmf_ulevl, sizeof row->dfmf_ulevl, f->userTraceLevel);
    setLocalFromUTF8(row->dfmf_ufilt, sizeof row->dfmf_ufilt, f->userTraceFilter);
    setLocalOrNotAvailable(row->dfmf_saon, sizeof row->dfmf_saon, f->StatsArchivalOn);
    setLocalOrNotAvailable(row->dfmf_satl, sizeof row->dfmf_satl, f->StatsArchiveThreadDataLevel);
    setLocalOrNotAvailable(row->dfmf_sanl, sizeof row->dfmf_sanl, f->StatsArchiveNodeDataLevel);
    setLocalOrNotAvailable(row->dfmf_sson, sizeof row->dfmf_sson, f->StatsSnapPublicationOn);
    setLocalOrNotAvailable(row->dfmf_sstl, sizeof row->dfmf_sstl, f->StatsSnapThreadDataLevel);
    setLocalOrNotAvailable(row->dfmf_ssnl, sizeof row->dfmf_ssnl, f->StatsSnapNodeDataLevel);
    setLocalOrNotAvailable(row->dfmf_saof, sizeof row->dfmf_saof, f->StatsArchiveOutputFormat);
    setLocalOrNotAvailable(row->dfmf_ssof, sizeof row->dfmf_ssof, f->StatsSnapOutputFormat);
    setLocalOrNotAvailable(row->dfmf_sars, sizeof row->dfmf_sars, f->StatsArchiveReset);
    setLocalOrNotAvailable(row->dfmf_saao, sizeof row->dfmf_saao, f->StatsArchiveAccountingOrigin);
    setLocalOrNotAvailable(row->dfmf_ssao, sizeof row->dfmf_ssao, f->StatsSnapAccountingOrigin);
    return 1;
  }
}
