// ZVXTASTR: one row per terminal entry of every node of every accounting
// sample.
#include "zvx_accounting_sample.h"

ZVX_TABLE_DEFINE(zvxtastr)

namespace {
const ZVX_Accounting_Kind kKind{kAccountingTerminalTable, "zvx21agt", "VX_Exception_Terminal_Invoked", true, true,
                                false};
}

void zvx_zvxtastr_agent::TakeSampleConstructor() { ZVX_AccountingRequestSetUp(this, kKind, state); }

void zvx_zvxtastr_agent::TakeSampleDestructor() { ZVX_AccountingRequestEnd(kKind, state); }

void zvx_zvxtastr_agent::TakeSample() {
  struct Sample : ZVX_Accounting_Sample<Sample, zvx_zvxtastr_agent> {
    using ZVX_Accounting_Sample::ZVX_Accounting_Sample;
  } sample(this, kKind);
  sample.run();
}
