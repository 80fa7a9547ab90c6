// ZVXTASMF: one row per accounting sample of every message flow.
#include "zvx_accounting_sample.h"

// Ties the flow accounting table to the shared request logic: set-up fills state from the
// situation and filters, sampling runs with kKind, and the end step withdraws any history
// recording.
ZVX_TABLE_DEFINE(zvxtasmf)

namespace {
// With all three flags false, only the execution group and flow names are pushed down.
const ZVX_Accounting_Kind kKind{kAccountingFlowTable, "zvx18agt", "VX_MsgFlow_Elapsed_Time_High", false, false, false};
}

void zvx_zvxtasmf_agent::TakeSampleConstructor() { ZVX_AccountingRequestSetUp(this, kKind, state); }

void zvx_zvxtasmf_agent::TakeSampleDestructor() { ZVX_AccountingRequestEnd(kKind, state); }

void zvx_zvxtasmf_agent::TakeSample() {
  struct Sample : ZVX_Accounting_Sample<Sample, zvx_zvxtasmf_agent> {
    using ZVX_Accounting_Sample::ZVX_Accounting_Sample;
  } sample(this, kKind);
  sample.run();
}
