// The sample of an accounting table over the broker collectors (the skeleton
// of zvx_table_sample.h with the accounting lock): QTYPE beside originnode,
// the history recording raised before the lock and again when the
// collection of a collector ended, the query until it answers 0
// and its sample-handle fallback. A table derives from it (Derived) and may
// redefine afterRow, which runs after each row is filled and before it goes
// to the framework, with the accounting lock held shared.
#pragma once
#include "zvx_accounting_tables.h"
#include "zvx_broker_accounting.h"
#include "zvx_table_sample.h"

template <class Derived, class Agent>
class ZVX_Accounting_Sample : public ZVX_Broker_Sample<Derived, Agent> {
  using Base = ZVX_Broker_Sample<Derived, Agent>;

 public:
  ZVX_Accounting_Sample(Agent* agent, const ZVX_Accounting_Kind& kind)
      : Base(agent, agent->state.historyRequest), kind(kind), state(agent->state) {}

  void prepareRow(ZVX_Subnode* s) {
    Base::prepareRow(s);
    this->row.qtype = state.queryType;
  }
  // A history request raises each collector once (the sub-collector ignores a
  // second raise of the same request).
  void beforeLock(ZVX_Broker_Collector& b) {
    if (!state.historyRequest || state.historyRecordingStarted) return;
    if (ZVX_Broker_Accounting* a = ZVX_AccountingOf(b))
      a->setHistoryRecording(1, state.historyInterval, state.requestId, ZVX_AccountingScopeOf(kind, state));
  }
  // The end of a history collection on this collector (a raise again).
  void afterRelease(ZVX_Broker_Collector& b, bool) {
    if (!state.historyRequest) return;
    if (ZVX_Broker_Accounting* a = ZVX_AccountingOf(b))
      a->setHistoryRecording(1, state.historyInterval, state.requestId, ZVX_AccountingScopeOf(kind, state));
  }
  ZVX_DataHold holdData(ZVX_Broker_Collector& b) { return b.accessAccountingData(); }

  void readRows(ZVX_Broker_Collector& b) {
    ZVX_Broker_Accounting* a = ZVX_AccountingOf(b);
    if (!a) return;
    int kind = state.queryType;
    if (!state.historyRequest) {
      if (state.sampleHandle != 0) kind = 1;  // the handle is sought among all samples
      if (kind == 2) kind = 0;
    }
    unsigned long handle = static_cast<uint32_t>(state.sampleHandle);
    int rows = query(b, *a, kind, handle);
    // The handle is not retained on this broker: its newest samples instead.
    if (rows == 0 && handle != 0 && !state.historyRequest) query(b, *a, 0, 0);
  }
  void afterRow(ZVX_Broker_Collector&) {}

  void run() {
    Base::run();
    if (state.historyRequest) state.historyRecordingStarted = 1;
  }

 private:
  int query(ZVX_Broker_Collector& b, ZVX_Broker_Accounting& a, int queryKind, unsigned long handle) {
    accountingDataHandle cursor;
    int rows = 0;
    while (a.getAccountingData(&this->row, kind.table, &cursor, state.recordType, queryKind, state.onDemandRequest,
                               state.execGroupFilter, state.msgFlowFilter, state.nodeFilter, state.terminalFilter,
                               state.threadFilter, handle)) {
      static_cast<Derived&>(*this).afterRow(b);
      this->agent->AddData(&this->row, 1);
      ++rows;
    }
    return rows;
  }

  const ZVX_Accounting_Kind& kind;
  ZVX_Accounting_Request& state;
};
