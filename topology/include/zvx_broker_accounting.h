// What the accounting tables ask of a broker collector's accounting
// sub-collector (slot MFlowAccounting), which the layer above builds. A
// collector whose slot is empty has no rows and keeps no history recording.
#pragma once
#include <cstdint>

#include "zvx_accounting_rows.h"
#include "zvx_broker_collector.h"

// What a history request can receive: its table (ZVX_Accounting_Table) and
// its execution-group and flow filters (null or empty: every one).
struct ZVX_Accounting_Scope {
  int table = 0;
  const char* egroup = nullptr;
  const char* flow = nullptr;
};

class ZVX_Broker_Accounting {
 public:
  // One row of accounting table `table` (ZVX_Accounting_Table) into `row` per
  // call: 1 with a row, 0 at the end of the pass (the handle is then all zero
  // again). The caller holds the collector's accounting lock shared for the
  // whole pass and passes the same row and handle to every call; columns of
  // a level (broker, group, flow, sample, node) are written when the walk
  // enters it. recordSel 0 snapshots then archives, 1 snapshots, else
  // archives; queryKind 0 newest of each list, 2 history (oldest first, not
  // yet taken by this table's history), any other all samples newest first;
  // stampQueryTime non-zero: an on-demand report (the samples it reads are
  // held for holdTimeForQuery). Filters null or empty take everything, else
  // compare byte for byte; thread -1 takes every thread; sampleHandle 0 every
  // sample.
  virtual int getAccountingData(void* row, int table, accountingDataHandle* handle, int recordSel, int queryKind,
                                int stampQueryTime, const char* egroup, const char* flow, const char* node,
                                const char* terminal, int thread, unsigned long sampleHandle) = 0;

  // History recording of the history request `request` (a number unique to
  // the request for the process' life): on raises it once per request, off
  // lowers it only when this request raised it. A raise of a request already
  // counted marks the end of one of its collections: it holds the samples
  // its scope can receive until 120 seconds after the last such mark. With no request left the collector's accounting history flag goes
  // off at the first full cycle waitSeconds after the last went. Takes the
  // accounting lock exclusively (the caller holds no accounting lock).
  virtual void setHistoryRecording(int on, int waitSeconds, uint64_t request, const ZVX_Accounting_Scope& scope) = 0;

 protected:
  ~ZVX_Broker_Accounting() = default;
};

// The accounting sub-collector of a broker collector, or null.
inline ZVX_Broker_Accounting* ZVX_AccountingOf(const ZVX_Broker_Collector& collector) {
  return dynamic_cast<ZVX_Broker_Accounting*>(collector.getSubCollector(ZVX_Sub_Slot::MFlowAccounting));
}
