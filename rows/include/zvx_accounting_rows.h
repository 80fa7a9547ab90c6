// Rows of the four accounting tables (ZVXTASMF message flow, ZVXTASTH thread,
// ZVXTASND node, ZVXTASTR terminal) and the cursor of the accounting walk.
#pragma once
#include <cstdint>

#include "zvx_table_columns.h"

// ZVXTASMF: one row per accounting sample of a message flow.
#define ZVX_ZVXTASMF_COLUMNS(C)            \
  C(ORIGINNODE, originnode, 9, 128, 0)     \
  C(QTYPE, qtype, 3, 4, 128)               \
  C(SAMPH, samph, 3, 4, 132)               \
  C(SDTTM, sdttm, 9, 16, 136)              \
  C(EDTTM, edttm, 9, 16, 152)              \
  C(RTYPE, rtype, 3, 4, 168)               \
  C(RCODE, rcode, 9, 32, 172)              \
  C(TSCNT, tscnt, 3, 4, 204)               \
  C(NSCNT, nscnt, 3, 4, 208)               \
  C(BROKER, broker, 9, 32, 212)            \
  C(BUUID, buuid, 9, 36, 244)              \
  C(EXEC_GROUP, exec_group, 9, 32, 280)    \
  C(EUUID, euuid, 9, 36, 312)              \
  C(MSG_FLOW, msg_flow, 9, 32, 348)        \
  C(SDATE, sdate, 9, 12, 380)              \
  C(STIME, stime, 9, 16, 392)              \
  C(EDATE, edate, 9, 12, 408)              \
  C(ETIME, etime, 9, 16, 420)              \
  C(TOTE, tote, 3, 4, 436)                 \
  C(MAXE, maxe, 3, 4, 440)                 \
  C(MINE, mine, 3, 4, 444)                 \
  C(TOTC, totc, 3, 4, 448)                 \
  C(MAXC, maxc, 3, 4, 452)                 \
  C(MINC, minc, 3, 4, 456)                 \
  C(WAITC, waitc, 3, 4, 460)               \
  C(WAITE, waite, 3, 4, 464)               \
  C(TOTM, totm, 3, 4, 468)                 \
  C(TOTS, tots, 3, 4, 472)                 \
  C(MAXS, maxs, 3, 4, 476)                 \
  C(MINS, mins, 3, 4, 480)                 \
  C(THDP, thdp, 3, 4, 484)                 \
  C(TMAXT, tmaxt, 3, 4, 488)               \
  C(JXERR, jxerr, 3, 4, 492)               \
  C(MSERR, mserr, 3, 4, 496)               \
  C(PRERR, prerr, 3, 4, 500)               \
  C(TMOUT, tmout, 3, 4, 504)               \
  C(CMIT, cmit, 3, 4, 508)                 \
  C(BKOUT, bkout, 3, 4, 512)               \
  C(TOTE_S, tote_s, 9, 20, 516)            \
  C(MAXE_S, maxe_s, 9, 20, 536)            \
  C(MINE_S, mine_s, 9, 20, 556)            \
  C(TOTC_S, totc_s, 9, 20, 576)            \
  C(MAXC_S, maxc_s, 9, 20, 596)            \
  C(MINC_S, minc_s, 9, 20, 616)            \
  C(WAITC_S, waitc_s, 9, 20, 636)          \
  C(WAITE_S, waite_s, 9, 20, 656)          \
  C(TOTS_S, tots_s, 9, 20, 676)            \
  C(MAXS_S, maxs_s, 9, 20, 696)            \
  C(MINS_S, mins_s, 9, 20, 716)            \
  C(AVGE, avge, 3, 4, 736)                 \
  C(AVGE_S, avge_s, 9, 20, 740)            \
  C(AVGC, avgc, 3, 4, 760)                 \
  C(AVGC_S, avgc_s, 9, 20, 764)            \
  C(AVGS, avgs, 3, 4, 784)                 \
  C(AVGS_S, avgs_s, 9, 20, 788)            \
  C(IRATE, irate, 3, 4, 808)               \
  C(AORIG, aorig, 9, 32, 812)              \
  C(UBROKER, ubroker, 12, 256, 844)        \
  C(UEXEC_GROP, uexec_grop, 12, 256, 1100) \
  C(UMSG_FLOW, umsg_flow, 12, 256, 1356)   \
  C(BRATE, brate, 3, 4, 1612)
ZVX_TABLE_ROW(zvxtasmf, ZVX_ZVXTASMF_COLUMNS)

// ZVXTASTH: one row per thread entry of an accounting sample.
#define ZVX_ZVXTASTH_COLUMNS(C)           \
  C(ORIGINNODE, originnode, 9, 128, 0)    \
  C(QTYPE, qtype, 3, 4, 128)              \
  C(SAMPH, samph, 3, 4, 132)              \
  C(SDTTM, sdttm, 9, 16, 136)             \
  C(EDTTM, edttm, 9, 16, 152)             \
  C(RTYPE, rtype, 3, 4, 168)              \
  C(RCODE, rcode, 9, 32, 172)             \
  C(BROKER, broker, 9, 32, 204)           \
  C(EXEC_GROUP, exec_group, 9, 32, 236)   \
  C(MSG_FLOW, msg_flow, 9, 32, 268)       \
  C(THNUM, thnum, 3, 4, 300)              \
  C(TOTM, totm, 3, 4, 304)                \
  C(TOTE, tote, 3, 4, 308)                \
  C(TOTC, totc, 3, 4, 312)                \
  C(WAITC, waitc, 3, 4, 316)              \
  C(WAITE, waite, 3, 4, 320)              \
  C(TOTS, tots, 3, 4, 324)                \
  C(MAXS, maxs, 3, 4, 328)                \
  C(MINS, mins, 3, 4, 332)                \
  C(TOTE_S, tote_s, 9, 20, 336)           \
  C(TOTC_S, totc_s, 9, 20, 356)           \
  C(WAITC_S, waitc_s, 9, 20, 376)         \
  C(WAITE_S, waite_s, 9, 20, 396)         \
  C(TOTS_S, tots_s, 9, 20, 416)           \
  C(MAXS_S, maxs_s, 9, 20, 436)           \
  C(MINS_S, mins_s, 9, 20, 456)           \
  C(AVGE, avge, 3, 4, 476)                \
  C(AVGE_S, avge_s, 9, 20, 480)           \
  C(AVGC, avgc, 3, 4, 500)                \
  C(AVGC_S, avgc_s, 9, 20, 504)           \
  C(AVGS, avgs, 3, 4, 524)                \
  C(AVGS_S, avgs_s, 9, 20, 528)           \
  C(IRATE, irate, 3, 4, 548)              \
  C(AORIG, aorig, 9, 32, 552)             \
  C(UBROKER, ubroker, 12, 256, 584)       \
  C(UEXEC_GROP, uexec_grop, 12, 256, 840) \
  C(UMSG_FLOW, umsg_flow, 12, 256, 1096)  \
  C(BRATE, brate, 3, 4, 1352)
ZVX_TABLE_ROW(zvxtasth, ZVX_ZVXTASTH_COLUMNS)

// ZVXTASND: one row per node entry of an accounting sample; QMNAME and QNAME
// come from the broker's definitions (the table's lookup).
#define ZVX_ZVXTASND_COLUMNS(C)            \
  C(ORIGINNODE, originnode, 9, 128, 0)     \
  C(QTYPE, qtype, 3, 4, 128)               \
  C(SAMPH, samph, 3, 4, 132)               \
  C(SDTTM, sdttm, 9, 16, 136)              \
  C(EDTTM, edttm, 9, 16, 152)              \
  C(RTYPE, rtype, 3, 4, 168)               \
  C(RCODE, rcode, 9, 32, 172)              \
  C(BROKER, broker, 9, 32, 204)            \
  C(EXEC_GROUP, exec_group, 9, 32, 236)    \
  C(MSG_FLOW, msg_flow, 9, 32, 268)        \
  C(NODE_LABEL, node_label, 9, 32, 300)    \
  C(NODE_TYPE, node_type, 9, 32, 332)      \
  C(TOTE, tote, 3, 4, 364)                 \
  C(MAXE, maxe, 3, 4, 368)                 \
  C(MINE, mine, 3, 4, 372)                 \
  C(TOTC, totc, 3, 4, 376)                 \
  C(MAXC, maxc, 3, 4, 380)                 \
  C(MINC, minc, 3, 4, 384)                 \
  C(INVC, invc, 3, 4, 388)                 \
  C(TRMI, trmi, 3, 4, 392)                 \
  C(TRMO, trmo, 3, 4, 396)                 \
  C(TOTE_S, tote_s, 9, 20, 400)            \
  C(MAXE_S, maxe_s, 9, 20, 420)            \
  C(MINE_S, mine_s, 9, 20, 440)            \
  C(TOTC_S, totc_s, 9, 20, 460)            \
  C(MAXC_S, maxc_s, 9, 20, 480)            \
  C(MINC_S, minc_s, 9, 20, 500)            \
  C(AVGE, avge, 3, 4, 520)                 \
  C(AVGE_S, avge_s, 9, 20, 524)            \
  C(AVGC, avgc, 3, 4, 544)                 \
  C(AVGC_S, avgc_s, 9, 20, 548)            \
  C(IRATE, irate, 3, 4, 568)               \
  C(AORIG, aorig, 9, 32, 572)              \
  C(UBROKER, ubroker, 12, 256, 604)        \
  C(UEXEC_GROP, uexec_grop, 12, 256, 860)  \
  C(UMSG_FLOW, umsg_flow, 12, 256, 1116)   \
  C(UNODE_LABL, unode_labl, 12, 256, 1372) \
  C(QMNAME, qmname, 9, 48, 1628)           \
  C(QNAME, qname, 9, 48, 1676)
ZVX_TABLE_ROW(zvxtasnd, ZVX_ZVXTASND_COLUMNS)

// ZVXTASTR: one row per terminal entry of every node of an accounting sample.
#define ZVX_ZVXTASTR_COLUMNS(C)            \
  C(ORIGINNODE, originnode, 9, 128, 0)     \
  C(QTYPE, qtype, 3, 4, 128)               \
  C(SAMPH, samph, 3, 4, 132)               \
  C(SDTTM, sdttm, 9, 16, 136)              \
  C(EDTTM, edttm, 9, 16, 152)              \
  C(RTYPE, rtype, 3, 4, 168)               \
  C(RCODE, rcode, 9, 32, 172)              \
  C(BROKER, broker, 9, 32, 204)            \
  C(EXEC_GROUP, exec_group, 9, 32, 236)    \
  C(MSG_FLOW, msg_flow, 9, 32, 268)        \
  C(NODE_LABEL, node_label, 9, 32, 300)    \
  C(TERM_LABEL, term_label, 9, 32, 332)    \
  C(TERM_TYPE, term_type, 9, 8, 364)       \
  C(INVC, invc, 3, 4, 372)                 \
  C(IRATE, irate, 3, 4, 376)               \
  C(AORIG, aorig, 9, 32, 380)              \
  C(UBROKER, ubroker, 12, 256, 412)        \
  C(UEXEC_GROP, uexec_grop, 12, 256, 668)  \
  C(UMSG_FLOW, umsg_flow, 12, 256, 924)    \
  C(UNODE_LABL, unode_labl, 12, 256, 1180) \
  C(UTERM_LABL, uterm_labl, 12, 256, 1436)
ZVX_TABLE_ROW(zvxtastr, ZVX_ZVXTASTR_COLUMNS)

// The accounting tables as the walk numbers them.
enum ZVX_Accounting_Table : int {
  kAccountingFlowTable = 0,      // ZVXTASMF
  kAccountingThreadTable = 1,    // ZVXTASTH
  kAccountingNodeTable = 2,      // ZVXTASND
  kAccountingTerminalTable = 3,  // ZVXTASTR
  kAccountingTables = 4,
};

// The cursor of one pass of the accounting walk, owned by the table sample:
// all zero before the first call of a pass, all zero again once a call has
// answered 0. Positions are counts of holders already looked at; the current
// objects belong to the accounting sub-collector and are never freed here
// (its holders do not change while the caller holds the accounting lock
// shared for the whole pass).
struct accountingDataHandle {
  int32_t started = 0;         // the broker columns are written
  int32_t egroupPosition = 0;  // execution groups looked at
  int32_t flowPosition = 0;    // flows of the current group looked at
  const void* currentEgroup = nullptr;
  const void* currentFlow = nullptr;
  const void* currentSample = nullptr;
  const void* currentNode = nullptr;
  int32_t listSelector = 0;  // 0 flow not entered, 1 snapshot list, 2 archive list
  int32_t listPosition = 0;  // samples fetched from the current list (0: not started)
  int32_t sampleIndex = 0;   // position of the current sample in its list
  int32_t threadIndex = 0;   // next thread, node and terminal entry
  int32_t nodeIndex = 0;
  int32_t terminalIndex = 0;

  void clear() { *this = accountingDataHandle(); }
  bool isClear() const {
    return !started && !egroupPosition && !flowPosition && !currentEgroup && !currentFlow && !currentSample &&
           !currentNode && !listSelector && !listPosition && !sampleIndex && !threadIndex && !nodeIndex &&
           !terminalIndex;
  }
};
