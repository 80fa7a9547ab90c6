// ZVXTASTH: one row per thread entry of every accounting sample.
#include "zvx_accounting_sample.h"

// Runs the thread accounting table on the shared request logic, with kKind selecting the thread
// variant at set-up, sampling and end.
ZVX_TABLE_DEFINE(zvxtasth)

namespace {
// The last flag admits THNUM; a repeated or unusable one resets to -1 and clears the name filters
// too.
const ZVX_Accounting_Kind kKind{kAccountingThreadTable, "zvx19agt", nullptr, false, false, true};
}

void zvx_zvxtasth_agent::TakeSampleConstructor() { ZVX_AccountingRequestSetUp(this, kKind, state); }

void zvx_zvxtasth_agent::TakeSampleDestructor() { ZVX_AccountingRequestEnd(kKind, state); }

void zvx_zvxtasth_agent::TakeSample() {
  struct Sample : ZVX_Accounting_Sample<Sample, zvx_zvxtasth_agent> {
    using ZVX_Accounting_Sample::ZVX_Accounting_Sample;
  } sample(this, kKind);
  sample.run();
}
