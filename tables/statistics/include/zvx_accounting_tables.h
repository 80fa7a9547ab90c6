// The four accounting tables (ZVXTASMF, ZVXTASTH, ZVXTASND, ZVXTASTR) and the
// request logic they share: the request's state from its situation and
// filters, history recording on every broker collector, and the sample over
// the collectors' accounting sub-collectors.
//
// Push-down: single equality filters on the execution group, flow, node and
// terminal labels (each with its UTF-8 twin) go down together or not at all;
// single equality filters on RTYPE, QTYPE and SAMPH (its qualifier word not
// looked at) each on its own; THNUM with the names. A sample handle that
// gives no row on a broker gives way to the newest samples of that broker in
// that sample only: the next broker and the next sample try it again.
//
// History requests ("DIVUVERO_"): each raises the recording of every broker
// collector once (at its set-up, or at its first sample for a collector that
// came later), marks the end of each of its collections on each collector
// (which holds what the request can receive for a while after it) and
// lowers, when it ends, only the collectors it raised.
//
// Lock order of a sample: the subnode lock (shared), one collector's
// accounting lock (shared, for one broker's whole query), and for the node
// table the collector's definitions data lock (shared, one queue lookup at a
// time, released before the next query call). docs/threads.md.
#pragma once
#include <cstdint>

#include "zvx_accounting_rows.h"
#include "zvx_broker_accounting.h"
#include "zvx_table_family.h"
#include "zvx_table_pushdown.h"

//                code      table       columns               module      bytes alloc
ZVX_TABLE_DECLARE(zvxtasmf, "ZVXTASMF", ZVX_ZVXTASMF_COLUMNS, "zvx18agt", 1616, 10,
                  "message-flow accounting: one row per accounting sample of a message flow")
ZVX_TABLE_DECLARE(zvxtasth, "ZVXTASTH", ZVX_ZVXTASTH_COLUMNS, "zvx19agt", 1356, 10,
                  "message-flow accounting: one row per thread entry of an accounting sample")
ZVX_TABLE_DECLARE(zvxtasnd, "ZVXTASND", ZVX_ZVXTASND_COLUMNS, "zvx20agt", 1724, 90,
                  "message-flow accounting: one row per node entry of an accounting sample")
ZVX_TABLE_DECLARE(zvxtastr, "ZVXTASTR", ZVX_ZVXTASTR_COLUMNS, "zvx21agt", 1692, 10,
                  "message-flow accounting: one row per terminal of every node of an accounting sample")

// What one accounting request asks for.
struct ZVX_Accounting_Request {
  int32_t onDemandRequest = 0;          // the situation name is empty
  int32_t historyRequest = 0;           // the situation name begins "DIVUVERO_"
  int32_t historyRecordingStarted = 0;  // the first sample ran
  int32_t historyInterval = 0;          // seconds, history requests only
  char execGroupFilter[kPushTextSize] = {};
  char msgFlowFilter[kPushTextSize] = {};
  char nodeFilter[kPushTextSize] = {};
  char terminalFilter[kPushTextSize] = {};
  int32_t recordType = 0;   // 0 snapshots then archives, 1 snapshots, else archives
  int32_t queryType = 0;    // 0 newest, 1 all, 2 history
  int32_t sampleHandle = 0;
  int32_t threadFilter = -1;
  uint64_t requestId = 0;   // the request's own number for history recording
};

// What differs between the four tables.
struct ZVX_Accounting_Kind {
  int table;                       // ZVX_Accounting_Table
  const char* module;              // location keys
  const char* archiveSituation;    // a situation whose default is archives only, or null
  bool nodeKey, terminalKey, threadKey;
};

// The request's state from its situation and filters; for a history request
// the recording of every broker collector is raised.
void ZVX_AccountingRequestSetUp(ylorv* request, const ZVX_Accounting_Kind& kind, ZVX_Accounting_Request& state);
// A history request lowers the recording it raised.
void ZVX_AccountingRequestEnd(const ZVX_Accounting_Kind& kind, ZVX_Accounting_Request& state);
// What a history request can receive: its table and name filters.
ZVX_Accounting_Scope ZVX_AccountingScopeOf(const ZVX_Accounting_Kind& kind, const ZVX_Accounting_Request& state);

class zvx_zvxtasmf_agent : public zvx_zvxtasmf_base {
  ZVX_TABLE_AGENT(zvxtasmf)
  void TakeSampleConstructor();
  void TakeSampleDestructor();
  ZVX_Accounting_Request state;
};

class zvx_zvxtasth_agent : public zvx_zvxtasth_base {
  ZVX_TABLE_AGENT(zvxtasth)
  void TakeSampleConstructor();
  void TakeSampleDestructor();
  ZVX_Accounting_Request state;
};

class zvx_zvxtasnd_agent : public zvx_zvxtasnd_base {
  ZVX_TABLE_AGENT(zvxtasnd)
  void TakeSampleConstructor();
  void TakeSampleDestructor();
  ZVX_Accounting_Request state;
};

class zvx_zvxtastr_agent : public zvx_zvxtastr_base {
  ZVX_TABLE_AGENT(zvxtastr)
  void TakeSampleConstructor();
  void TakeSampleDestructor();
  ZVX_Accounting_Request state;
};
