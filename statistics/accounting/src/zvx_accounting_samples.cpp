// Accounting samples: filling from the publication body, the columns they
// write and the walk below a flow sample.
#include "zvx_accounting_samples.h"

#include "zvx_accounting_body.h"

#include <cstddef>
#include <cstring>

#include "zvx_broker_collector.h"
#include "zvx_exception.h"
#include "zvx_logger.h"
#include "zvx_msgids.h"
#include "zvx_new.h"
#include "zvx_trace.h"
#include "zvx_util.h"
#include "zvx_xml_reply.h"

namespace {

// Turns a publication into a flow sample with its thread, node and terminal samples, and later
// writes these into table rows. Two postSample routes fill the same values: one looks elements up
// in a reply message, the other copies what ZVX_Accounting_Body has read. For a row,
// MessageFlowSample::setDataInRow must go first, as it writes the shared columns and the two
// stamps from which the rates are worked out; getAccountingData then steps through the children.
// The position of that walk is kept in the caller's accountingDataHandle, not in the samples.
ZVX_TRACE_UNIT(tuSample, "MessageFlowSample");

constexpr int kComponent = 9522;
constexpr int kAllocFailure = 11;

#define TEXT(path, S, f) {path, XML_TYPE_STRING, static_cast<int>(sizeof(S::f)), static_cast<int>(offsetof(S, f))}
#define U32(path, S, f) {path, XML_TYPE_ULONG, 4, static_cast<int>(offsetof(S, f))}
#define U64(path, S, f) {path, XML_TYPE_UINT64, 8, static_cast<int>(offsetof(S, f))}
#define END {nullptr, XML_TYPE_END, 0, 0}

using F = ZVX_Flow_Values;
// Some attributes are listed up to three times because the row needs them in different forms.
// @TotalElapsedTime goes into a 32-bit number for the number column, into text for the character
// column, and into a 64-bit number from which the average is worked out.
const _XML_Table_Type MF_XML_Table[] = {
    TEXT("@StartDate", F, startDate),
    TEXT("@StartTime", F, startTime),
    TEXT("@EndDate", F, endDate),
    TEXT("@EndTime", F, endTime),
    U32("@TotalElapsedTime", F, totalElapsed),
    U32("@MaximumElapsedTime", F, maxElapsed),
    U32("@MinimumElapsedTime", F, minElapsed),
    U32("@TotalCPUTime", F, totalCPU),
    U32("@MaximumCPUTime", F, maxCPU),
    U32("@MinimumCPUTime", F, minCPU),
    U32("@CPUTimeWaitingForInputMessage", F, cpuWaiting),
    U32("@ElapsedTimeWaitingForInputMessage", F, elapsedWaiting),
    U32("@TotalInputMessages", F, totalInputMessages),
    U32("@TotalSizeOfInputMessages", F, totalSize),
    U32("@MaximumSizeOfInputMessages", F, maxSize),
    U32("@MinimumSizeOfInputMessages", F, minSize),
    U32("@NumberOfThreadsInPool", F, threadsInPool),
    U32("@TimesMaximumNumberOfThreadsReached", F, timesMaxThreadsReached),
    U32("@TotalNumberOfJXErrors", F, jxErrors),
    U32("@TotalNumberOfMessagesWithErrors", F, messagesWithErrors),
    U32("@TotalNumberOfErrorsProcessingMessages", F, processingErrors),
    U32("@TotalNumberOfTimeOutsWaitingForRepliesToAggregateMessages", F, aggregateTimeOuts),
    U32("@TotalNumberOfCommits", F, commits),
    U32("@TotalNumberOfBackouts", F, backouts),
    TEXT("@TotalElapsedTime", F, totalElapsedText),
    TEXT("@MaximumElapsedTime", F, maxElapsedText),
    TEXT("@MinimumElapsedTime", F, minElapsedText),
    TEXT("@TotalCPUTime", F, totalCPUText),
    TEXT("@MaximumCPUTime", F, maxCPUText),
    TEXT("@MinimumCPUTime", F, minCPUText),
    TEXT("@CPUTimeWaitingForInputMessage", F, cpuWaitingText),
    TEXT("@ElapsedTimeWaitingForInputMessage", F, elapsedWaitingText),
    TEXT("@TotalSizeOfInputMessages", F, totalSizeText),
    TEXT("@MaximumSizeOfInputMessages", F, maxSizeText),
    TEXT("@MinimumSizeOfInputMessages", F, minSizeText),
    U64("@TotalElapsedTime", F, totalElapsed64),
    U64("@TotalCPUTime", F, totalCPU64),
    U64("@TotalSizeOfInputMessages", F, totalSize64),
    TEXT("@AccountingOrigin", F, accountingOrigin),
    END,
};

using M = ZVX_Sample_Counts;
// These paths start at the body's root, so this table is read with a null node, unlike the others,
// whose paths start at the element of the entry.
const _XML_Table_Type Misc_XML_Table[] = {
    U32("Threads.@Number", M, threadCount),
    U32("Nodes.@Number", M, nodeCount),
    TEXT("@RecordCode", M, recordCode),
    END,
};

using T = ZVX_Thread_Values;
// Offsets are those of ZVX_Thread_Values, so the table must only be used with such an object. Only
// the totals that go into averages or rates have a 64-bit row.
const _XML_Table_Type TH_XML_Table[] = {
    U32("@Number", T, number),
    U32("@TotalNumberOfInputMessages", T, totalInputMessages),
    U32("@TotalElapsedTime", T, totalElapsed),
    U32("@TotalCPUTime", T, totalCPU),
    U32("@CPUTimeWaitingForInputMessage", T, cpuWaiting),
    U32("@ElapsedTimeWaitingForInputMessage", T, elapsedWaiting),
    U32("@TotalSizeOfInputMessages", T, totalSize),
    U32("@MaximumSizeOfInputMessages", T, maxSize),
    U32("@MinimumSizeOfInputMessages", T, minSize),
    TEXT("@TotalElapsedTime", T, totalElapsedText),
    TEXT("@TotalCPUTime", T, totalCPUText),
    TEXT("@CPUTimeWaitingForInputMessage", T, cpuWaitingText),
    TEXT("@ElapsedTimeWaitingForInputMessage", T, elapsedWaitingText),
    TEXT("@TotalSizeOfInputMessages", T, totalSizeText),
    TEXT("@MaximumSizeOfInputMessages", T, maxSizeText),
    TEXT("@MinimumSizeOfInputMessages", T, minSizeText),
    U64("@TotalElapsedTime", T, totalElapsed64),
    U64("@TotalCPUTime", T, totalCPU64),
    U64("@TotalSizeOfInputMessages", T, totalSize64),
    END,
};

using N = ZVX_Node_Values;
// The two 64-bit totals serve the averages per invocation; a node has no message sizes or waiting
// times.
const _XML_Table_Type ND_XML_Table[] = {
    TEXT("@Label", N, label),
    TEXT("@Type", N, type),
    U32("@TotalElapsedTime", N, totalElapsed),
    U32("@MaximumElapsedTime", N, maxElapsed),
    U32("@MinimumElapsedTime", N, minElapsed),
    U32("@TotalCPUTime", N, totalCPU),
    U32("@MaximumCPUTime", N, maxCPU),
    U32("@MinimumCPUTime", N, minCPU),
    U32("@CountOfInvocations", N, invocations),
    U32("@NumberOfInputTerminals", N, inputTerminals),
    U32("@NumberOfOutputTerminals", N, outputTerminals),
    TEXT("@TotalElapsedTime", N, totalElapsedText),
    TEXT("@MaximumElapsedTime", N, maxElapsedText),
    TEXT("@MinimumElapsedTime", N, minElapsedText),
    TEXT("@TotalCPUTime", N, totalCPUText),
    TEXT("@MaximumCPUTime", N, maxCPUText),
    TEXT("@MinimumCPUTime", N, minCPUText),
    U64("@TotalElapsedTime", N, totalElapsed64),
    U64("@TotalCPUTime", N, totalCPU64),
    END,
};

using R = ZVX_Terminal_Values;
const _XML_Table_Type TR_XML_Table[] = {
    TEXT("@Label", R, label),
    TEXT("@Type", R, type),
    U32("@CountOfInvocations", R, invocations),
    END,
};

#undef TEXT
#undef U32
#undef U64
#undef END

const char* nativeName(const ZVX_Broker_Collector* c) { return c ? c->getBrokerNameNative() : ""; }

// An allocation that failed: the pending failure taken off the thread, then
// ZVXA104E.
void allocationFailed(const char* key, const char* where, const ZVX_Broker_Collector* c) {
  // Only a pending allocation failure is taken off; one of another type stays for whoever handles
  // it.
  if (pExcHndlr && pExcHndlr->getExcType() == kAllocFailure) pExcHndlr->handleAndRemove(where);
  ZVX_Log(key, 1, 1, ZVXA104E, "si", nativeName(c), kComponent);
}

// How many entries to read: those present, at most cap; an announced number
// that differs from what is present is logged (ZVXA147W, details traced).
unsigned long entriesToRead(unsigned long present, uint32_t announced, unsigned long cap, const char* what,
                            const char* key, const ZVX_Broker_Collector* c) {
  unsigned long n = present < cap ? present : cap;
  // Either condition alone is enough to log. With 5 present and 7 announced, 5 are read and the
  // mismatch is logged; with more present than the cap, the message comes even if the announced
  // number is right, because entries are left out.
  if (announced != present || present > cap) {
    ZVX_TraceScope t(&tuSample);
    if (t.error())
      DUV1_Printf(t.get(), "broker %s: %s announced %u, present %lu, read %lu", nativeName(c), what, announced,
                  present, n);
    ZVX_Log(key, 0, 0, ZVXA147W, "");
  }
  return n;
}

// The index-th element at path below node (null: the body's root) read with
// table into values; null, with the body's error logged, when it is missing.
CZRJNode* readEntry(ZVX_XML_ReplyMessage* body, CZRJNode** node, const char* path, int index,
                    const _XML_Table_Type* table, void* values) {
  // Starts as null because that is how a missing element is recognised after the call. In that
  // case values is not touched and keeps what it held.
  CZRJNode* element = nullptr;
  body->getArrayHandle(node, path, index, &element);
  if (!element) {
    body->logError(path, 0);
    return nullptr;
  }
  body->getTableValues(&element, table, values);
  return element;
}

// A null or empty filter lets every label through; otherwise the whole label must match, including
// upper and lower case.
bool passes(const char* filter, const char* label) { return !filter || !*filter || std::strcmp(filter, label) == 0; }

// The interval of a row in milliseconds, from its two stamps.
uint32_t intervalOf(const char* sdttm, const char* edttm) {
  // The stamps are taken as 16 characters without relying on a terminator in the row; the copies
  // get theirs at index 16. Both columns must be set before this is called.
  char s[17], e[17];
  std::memcpy(s, sdttm, 16);
  std::memcpy(e, edttm, 16);
  s[16] = e[16] = '\0';
  return ZVX_GetTimeDifference(s, e);
}

// An average into its number column and its text column.
template <class Setter>
void setAverage(int32_t* number, char* text, uint64_t total, uint32_t count, Setter setter) {
  // The text column gets the full 64-bit average, while the number column is limited to 32 bits,
  // so for very large values the two can differ.
  uint64_t a = ZVX_AccountingAverage(total, count);
  *number = ZVX_AccountingColumn(a);
  setter(text, static_cast<unsigned long long>(a), 20);
}

// These two wrappers give setAverage a function with one fixed signature.
// ZVX_SetMicroSecCharColumn and ZVX_SetSizeCharColumn are also called with text in this file, so
// their bare names could not be deduced as a template argument.
void micro(char* c, unsigned long long v, int w) { ZVX_SetMicroSecCharColumn(c, v, w); }
void size(char* c, unsigned long long v, int w) { ZVX_SetSizeCharColumn(c, v, w); }

// The sample columns every accounting row shares.
template <class Row>
void setSampleColumns(Row* row, uint32_t handle, int type, const ZVX_Sample_Counts& counts,
                      const ZVX_Flow_Values& v) {
  // v is the flow's values even when the row is for a thread, node or terminal: the child rows
  // carry the flow's stamps, and so their rates are over the flow's interval.
  row->samph = static_cast<int32_t>(handle);
  row->rtype = type;
  ZVX_SetCharColumn(row->rcode, counts.recordCode, sizeof row->rcode);
  ZVX_SetCharColumn(row->aorig, v.accountingOrigin, sizeof row->aorig);
  ZVX_SetAccountingTimeColumn(row->sdttm, v.startDate, v.startTime, sizeof row->sdttm);
  ZVX_SetAccountingTimeColumn(row->edttm, v.endDate, v.endTime, sizeof row->edttm);
}

// Keeps the bit pattern, so values above 2147483647 show as negative in the column: 3000000000
// becomes -1294967296, and all bits set becomes -1.
int32_t u32(uint32_t v) { return static_cast<int32_t>(v); }

// Elapsed and CPU totals, maxima and minima (node and flow rows).
template <class Row, class Values>
void setElapsedCpuColumns(Row* row, const Values& v) {
  row->tote = u32(v.totalElapsed);
  row->maxe = u32(v.maxElapsed);
  row->mine = u32(v.minElapsed);
  row->totc = u32(v.totalCPU);
  row->maxc = u32(v.maxCPU);
  row->minc = u32(v.minCPU);
}

// Taken from the attribute's own text and not from the 32-bit number, so these columns do not
// depend on the value fitting into the number column.
template <class Row, class Values>
void setElapsedCpuText(Row* row, const Values& v) {
  ZVX_SetMicroSecCharColumn(row->tote_s, v.totalElapsedText, sizeof row->tote_s);
  ZVX_SetMicroSecCharColumn(row->maxe_s, v.maxElapsedText, sizeof row->maxe_s);
  ZVX_SetMicroSecCharColumn(row->mine_s, v.minElapsedText, sizeof row->mine_s);
  ZVX_SetMicroSecCharColumn(row->totc_s, v.totalCPUText, sizeof row->totc_s);
  ZVX_SetMicroSecCharColumn(row->maxc_s, v.maxCPUText, sizeof row->maxc_s);
  ZVX_SetMicroSecCharColumn(row->minc_s, v.minCPUText, sizeof row->minc_s);
}

// Waiting times and input message sizes (thread and flow rows).
template <class Row, class Values>
void setInputColumns(Row* row, const Values& v) {
  row->waitc = u32(v.cpuWaiting);
  row->waite = u32(v.elapsedWaiting);
  row->totm = u32(v.totalInputMessages);
  row->tots = u32(v.totalSize);
  row->maxs = u32(v.maxSize);
  row->mins = u32(v.minSize);
}

// Times and sizes go through different setters; a new column must use the one for its kind.
template <class Row, class Values>
void setInputText(Row* row, const Values& v) {
  ZVX_SetMicroSecCharColumn(row->waitc_s, v.cpuWaitingText, sizeof row->waitc_s);
  ZVX_SetMicroSecCharColumn(row->waite_s, v.elapsedWaitingText, sizeof row->waite_s);
  ZVX_SetSizeCharColumn(row->tots_s, v.totalSizeText, sizeof row->tots_s);
  ZVX_SetSizeCharColumn(row->maxs_s, v.maxSizeText, sizeof row->maxs_s);
  ZVX_SetSizeCharColumn(row->mins_s, v.minSizeText, sizeof row->mins_s);
}

// Averages per input message and the message and byte rates over the
// row's interval (thread and flow rows).
template <class Row, class Values>
void setInputAveragesAndRates(Row* row, const Values& v) {
  // Uses the 64-bit totals, since a 32-bit one may not hold the real sum. A row without input
  // messages gets averages of 0, not a division by zero.
  setAverage(&row->avge, row->avge_s, v.totalElapsed64, v.totalInputMessages, micro);
  setAverage(&row->avgc, row->avgc_s, v.totalCPU64, v.totalInputMessages, micro);
  setAverage(&row->avgs, row->avgs_s, v.totalSize64, v.totalInputMessages, size);
  // Reads the stamps back from the row, so setSampleColumns must have run on this same row before.
  uint32_t interval = intervalOf(row->sdttm, row->edttm);
  row->irate = u32(ZVX_AccountingRate(v.totalInputMessages, interval));
  row->brate = u32(ZVX_AccountingRate(v.totalSize64, interval));
}

// Reads n entries, each into a sample of its own; one whose allocation
// fails is logged (key, where) and left out.
template <class Sample, class Post>
void readSamples(std::vector<std::unique_ptr<Sample>>& into, unsigned long n, const char* key, const char* where,
                 const ZVX_Broker_Collector* c, Post post) {
  into.reserve(n);
  for (unsigned long i = 0; i < n; ++i) {
    std::unique_ptr<Sample> s = ZVX_NewOwned<Sample>();
    if (!s) {
      allocationFailed(key, where, c);
      // Skipping leaves no gap in the vector, so a position in it need not be the entry's index in
      // the body: if the second of three fails, the vector holds entries 0 and 2.
      continue;
    }
    // post gets the index in the body, not the position in the vector, so the entries after a
    // failed allocation still read their own data.
    post(*s, static_cast<int>(i));
    into.push_back(std::move(s));
  }
}

}  // namespace

// These four hand the tables to the body reader, so that a field added to a table is read on both
// routes. The arrays are static, so the pointers stay valid and are not to be freed.
const _XML_Table_Type* ZVX_AccountingFlowTable() { return MF_XML_Table; }
const _XML_Table_Type* ZVX_AccountingThreadTable() { return TH_XML_Table; }
const _XML_Table_Type* ZVX_AccountingNodeTable() { return ND_XML_Table; }
const _XML_Table_Type* ZVX_AccountingTerminalTable() { return TR_XML_Table; }

// --- averages and rates ---

uint64_t ZVX_AccountingAverage(uint64_t total, uint32_t count) {
  if (total == 0 || count == 0) return 0;
  uint64_t q = total / count;
  uint64_t r = total % count;
  // Rounds to the nearest whole number, halves upwards: 10 over 4 gives 2 with remainder 2, so 3;
  // 9 over 4 leaves 1 and stays 2. The remainder is below a 32-bit count, so doubling it cannot
  // overflow 64 bits.
  if (2 * r >= count) ++q;
  return q;
}

uint32_t ZVX_AccountingRate(uint64_t count, uint32_t intervalMillis) {
  if (count == 0 || intervalMillis == 0) return 0;
  // With the interval in milliseconds, the factor 100000 gives hundredths per second: 5 messages
  // in 2000 ms are 500000 / 2000 = 250, meaning 2.50 a second. The product needs 128 bits because
  // a large 64-bit byte total times 100000 would overflow.
  unsigned __int128 p = static_cast<unsigned __int128>(count) * 100000u;
  unsigned __int128 q = p / intervalMillis;
  unsigned __int128 r = p % intervalMillis;
  if (2 * r >= intervalMillis) ++q;
  // A rate too large for the column becomes kAccountingNoFit instead of losing its upper bits and
  // looking like a small one.
  return q > kAccountingNoFit ? kAccountingNoFit : static_cast<uint32_t>(q);
}

int32_t ZVX_AccountingColumn(uint64_t value) {
  // Limits before narrowing: 5000000000 does not become 705032704 but kAccountingNoFit, whose bits
  // are all set and which the column shows as -1.
  return static_cast<int32_t>(value > kAccountingNoFit ? kAccountingNoFit : static_cast<uint32_t>(value));
}

// --- thread ---

void ThreadSample::postSample(ZVX_XML_ReplyMessage* body, int index) {
  // The result is not checked: for a missing element readEntry logs the error, and the sample
  // stays in the list with the values it was created with.
  readEntry(body, nullptr, "Threads.ThreadStatistics", index, TH_XML_Table, &v);
}

void ThreadSample::setDataInRow(zvx_zvxtasth_data_t* row) const {
  row->thnum = u32(v.number);
  row->tote = u32(v.totalElapsed);
  row->totc = u32(v.totalCPU);
  setInputColumns(row, v);
  ZVX_SetMicroSecCharColumn(row->tote_s, v.totalElapsedText, sizeof row->tote_s);
  ZVX_SetMicroSecCharColumn(row->totc_s, v.totalCPUText, sizeof row->totc_s);
  setInputText(row, v);
  // Must find the flow's stamps already in the row; nothing in this method sets them.
  setInputAveragesAndRates(row, v);
}

// --- terminal ---

void TerminalSample::postSample(ZVX_XML_ReplyMessage* body, CZRJNode** node, int index) {
  // The path is relative to node, the NodeStatistics element, so index counts the terminals of
  // that node alone.
  readEntry(body, node, "TerminalStatistics", index, TR_XML_Table, &v);
}

void TerminalSample::setDataInRow(zvx_zvxtastr_data_t* row) const {
  // The label goes out twice, as UTF-8 and converted from UTF-8 for the plain character column.
  ZVX_SetUTF8CharColumn(row->uterm_labl, v.label, sizeof row->uterm_labl);
  ZVX_SetCharColumnFromUTF8(row->term_label, v.label, sizeof row->term_label);
  ZVX_SetCharColumn(row->term_type, v.type, sizeof row->term_type);
  row->invc = u32(v.invocations);
  // Terminals have no input messages of their own, so the rate counts invocations. It relies on
  // the stamps already in the row.
  row->irate = u32(ZVX_AccountingRate(v.invocations, intervalOf(row->sdttm, row->edttm)));
}

// --- node ---

void NodeSample::postSample(ZVX_XML_ReplyMessage* body, int index, const ZVX_Broker_Collector* collector) {
  CZRJNode* element = readEntry(body, nullptr, "Nodes.NodeStatistics", index, ND_XML_Table, &v);
  // Without the element there is nothing to look below, so the node keeps no terminals.
  if (!element) return;
  // Holds the number present, which may be larger than the number of samples kept in terminals.
  terminalCount = static_cast<uint32_t>(body->getArrayLength(&element, "TerminalStatistics"));
  unsigned long n = terminalCount < static_cast<uint32_t>(kMaxTerminalSamples) ? terminalCount : kMaxTerminalSamples;
  // Terminals have no announced number, so the present one is passed twice; that leaves the cap as
  // the only cause for the message. The returned number is not needed, as n is already worked out.
  if (n < terminalCount)
    entriesToRead(terminalCount, terminalCount, kMaxTerminalSamples, "terminals", "zvxamfac.014", collector);
  readSamples(terminals, n, "zvxamfac.011", "NodeSample__TerminalSample", collector,
              [&](TerminalSample& t, int i) { t.postSample(body, &element, i); });
}

void NodeSample::postSample(const ZVX_Node_Values& values, uint32_t terminalsPresent,
                            const std::vector<ZVX_Terminal_Values>& read, const ZVX_Broker_Collector* collector) {
  v = values;
  terminalCount = terminalsPresent;
  // The body reader stops storing at the cap but goes on counting, so fewer entries than
  // terminalsPresent means that some were left out.
  if (read.size() < terminalCount)
    entriesToRead(terminalCount, terminalCount, kMaxTerminalSamples, "terminals", "zvxamfac.014", collector);
  readSamples(terminals, read.size(), "zvxamfac.011", "NodeSample__TerminalSample", collector,
              [&](TerminalSample& t, int i) { t.v = read[static_cast<size_t>(i)]; });
}

void NodeSample::setDataInRow(void* r, int table) const {
  // A terminal row takes just the labels from its node; the other terminal columns come from
  // TerminalSample::setDataInRow.
  if (table == kAccountingTerminalTable) {
    auto* row = static_cast<zvx_zvxtastr_data_t*>(r);
    ZVX_SetUTF8CharColumn(row->unode_labl, v.label, sizeof row->unode_labl);
    ZVX_SetCharColumnFromUTF8(row->node_label, v.label, sizeof row->node_label);
    return;
  }
  if (table != kAccountingNodeTable) return;
  auto* row = static_cast<zvx_zvxtasnd_data_t*>(r);
  ZVX_SetUTF8CharColumn(row->unode_labl, v.label, sizeof row->unode_labl);
  ZVX_SetCharColumnFromUTF8(row->node_label, v.label, sizeof row->node_label);
  ZVX_SetCharColumn(row->node_type, v.type, sizeof row->node_type);
  setElapsedCpuColumns(row, v);
  row->invc = u32(v.invocations);
  row->trmi = u32(v.inputTerminals);
  row->trmo = u32(v.outputTerminals);
  setElapsedCpuText(row, v);
  // A node's averages are per invocation, not per input message as in thread and flow rows.
  setAverage(&row->avge, row->avge_s, v.totalElapsed64, v.invocations, micro);
  setAverage(&row->avgc, row->avgc_s, v.totalCPU64, v.invocations, micro);
  row->irate = u32(ZVX_AccountingRate(v.invocations, intervalOf(row->sdttm, row->edttm)));
}

int NodeSample::getAccountingData(void* row, int table, accountingDataHandle* h, const char* terminal) const {
  while (h->terminalIndex >= 0 && static_cast<size_t>(h->terminalIndex) < terminals.size()) {
    // The index moves on before the filter is applied, so a terminal that does not match is not
    // looked at again, and the next call resumes after the one returned.
    const TerminalSample& t = *terminals[static_cast<size_t>(h->terminalIndex++)];
    if (!passes(terminal, t.getLabel())) continue;
    t.setDataInRow(static_cast<zvx_zvxtastr_data_t*>(row));
    return 1;
  }
  // Back to the first terminal, so that the next node in the walk, which shares this handle,
  // starts at its beginning.
  h->terminalIndex = 0;
  return 0;
}

// --- message flow ---

MessageFlowSample::MessageFlowSample(uint32_t handle, const char* recordTypeText)
    : sampleHandle(handle),
      recordType(recordTypeText && (recordTypeText[0] == 's' || recordTypeText[0] == 'S') ? kSnapshot : kArchive) {}

void MessageFlowSample::postSample(ZVX_XML_ReplyMessage* body, const ZVX_Broker_Collector* collector) {
  ZVX_TraceScope t(&tuSample);
  // A missing MessageFlow is logged but does not end the reading: the counts and the thread and
  // node entries are still taken.
  readEntry(body, nullptr, "MessageFlow", 0, MF_XML_Table, &v);
  body->getTableValues(nullptr, Misc_XML_Table, &counts);

  // Only the entries present are read; a Number that did not convert
  // (all bits set) announces none.
  uint32_t announcedThreads = counts.threadCount == kAccountingNoFit ? 0 : counts.threadCount;
  uint32_t announcedNodes = counts.nodeCount == kAccountingNoFit ? 0 : counts.nodeCount;
  // The loop limits come from what is in the body; the announced number only decides whether a
  // message is logged. Reading by the announced number would ask for entries that do not exist
  // when it is too high.
  unsigned long nThreads = entriesToRead(body->getArrayLength(nullptr, "Threads.ThreadStatistics"),
                                         announcedThreads, kMaxThreadSamples, "threads", "zvxamfac.012", collector);
  unsigned long nNodes = entriesToRead(body->getArrayLength(nullptr, "Nodes.NodeStatistics"), announcedNodes,
                                       kMaxNodeSamples, "nodes", "zvxamfac.013", collector);
  readSamples(threads, nThreads, "zvxamfac.009", "MessageFlowSample__ThreadSample", collector,
              [&](ThreadSample& s, int i) { s.postSample(body, i); });
  readSamples(nodes, nNodes, "zvxamfac.010", "MessageFlowSample__NodeSample", collector,
              [&](NodeSample& s, int i) { s.postSample(body, i, collector); });
  if (t.detail())
    DUV1_Printf(t.get(), "sample %u type %d: %zu threads, %zu nodes", sampleHandle, recordType, threads.size(),
                nodes.size());
}

// Expects a body whose read() returned true; after a failed one, the counts of entries present may
// not match the stored entries.
void MessageFlowSample::postSample(const ZVX_Accounting_Body& body, const ZVX_Broker_Collector* collector) {
  ZVX_TraceScope t(&tuSample);
  v = body.flow;
  counts = body.counts;
  uint32_t announcedThreads = counts.threadCount == kAccountingNoFit ? 0 : counts.threadCount;
  uint32_t announcedNodes = counts.nodeCount == kAccountingNoFit ? 0 : counts.nodeCount;
  unsigned long nThreads =
      entriesToRead(body.threadsPresent, announcedThreads, kMaxThreadSamples, "threads", "zvxamfac.012", collector);
  unsigned long nNodes =
      entriesToRead(body.nodesPresent, announcedNodes, kMaxNodeSamples, "nodes", "zvxamfac.013", collector);
  readSamples(threads, nThreads, "zvxamfac.009", "MessageFlowSample__ThreadSample", collector,
              [&](ThreadSample& s, int i) { s.v = body.threads[static_cast<size_t>(i)]; });
  readSamples(nodes, nNodes, "zvxamfac.010", "MessageFlowSample__NodeSample", collector, [&](NodeSample& s, int i) {
    // body.nodes can be longer than this publication's nodes because of reused entries. The index
    // stays below the smaller of nodesPresent and kMaxNodeSamples, which is how many the reader
    // filled.
    const ZVX_Accounting_Body::Node& n = body.nodes[static_cast<size_t>(i)];
    s.postSample(n.v, n.terminalCount, n.terminals, collector);
  });
  if (t.detail())
    DUV1_Printf(t.get(), "sample %u type %d: %zu threads, %zu nodes", sampleHandle, recordType, threads.size(),
                nodes.size());
}

// For thread, node and terminal rows only the shared columns are written here, and the child's own
// follow from getAccountingData. An unknown table leaves the row as it is.
void MessageFlowSample::setDataInRow(void* r, int table) const {
  switch (table) {
    case kAccountingThreadTable:
      setSampleColumns(static_cast<zvx_zvxtasth_data_t*>(r), sampleHandle, recordType, counts, v);
      return;
    case kAccountingNodeTable:
      setSampleColumns(static_cast<zvx_zvxtasnd_data_t*>(r), sampleHandle, recordType, counts, v);
      return;
    case kAccountingTerminalTable:
      setSampleColumns(static_cast<zvx_zvxtastr_data_t*>(r), sampleHandle, recordType, counts, v);
      return;
    case kAccountingFlowTable:
      break;
    default:
      return;
  }
  auto* row = static_cast<zvx_zvxtasmf_data_t*>(r);
  setSampleColumns(row, sampleHandle, recordType, counts, v);
  // The numbers announced in the body, not those of the samples read; one that did not convert
  // shows as -1 here, although it counts as 0 when the entries are read.
  row->tscnt = u32(counts.threadCount);
  row->nscnt = u32(counts.nodeCount);
  ZVX_SetCharColumn(row->sdate, v.startDate, sizeof row->sdate);
  ZVX_SetCharColumn(row->stime, v.startTime, sizeof row->stime);
  ZVX_SetCharColumn(row->edate, v.endDate, sizeof row->edate);
  ZVX_SetCharColumn(row->etime, v.endTime, sizeof row->etime);
  setElapsedCpuColumns(row, v);
  setInputColumns(row, v);
  row->thdp = u32(v.threadsInPool);
  row->tmaxt = u32(v.timesMaxThreadsReached);
  row->jxerr = u32(v.jxErrors);
  row->mserr = u32(v.messagesWithErrors);
  row->prerr = u32(v.processingErrors);
  row->tmout = u32(v.aggregateTimeOuts);
  row->cmit = u32(v.commits);
  row->bkout = u32(v.backouts);
  setElapsedCpuText(row, v);
  setInputText(row, v);
  // Has to come after setSampleColumns above, which puts the stamps into this row.
  setInputAveragesAndRates(row, v);
}

// Returns 1 with the next matching row filled, or 0 at the end, when the position for that table
// is set back so that the same handle can start again. The filters apply together: a terminal row
// needs both its node and its own label to match.
int MessageFlowSample::getAccountingData(void* row, int table, accountingDataHandle* h, const char* node,
                                         const char* terminal, int thread) const {
  if (table == kAccountingThreadTable) {
    while (h->threadIndex >= 0 && static_cast<size_t>(h->threadIndex) < threads.size()) {
      const ThreadSample& t = *threads[static_cast<size_t>(h->threadIndex++)];
      // A thread of -1 stands for all. Comparing in 64 bits keeps a negative filter from matching
      // a large number: as 32-bit values, -2 and 4294967294 would be equal.
      if (thread != -1 && static_cast<int64_t>(t.getNumber()) != thread) continue;
      t.setDataInRow(static_cast<zvx_zvxtasth_data_t*>(row));
      return 1;
    }
    h->threadIndex = 0;
    return 0;
  }
  // The flow row has no children to step through; setDataInRow alone fills it.
  if (table != kAccountingNodeTable && table != kAccountingTerminalTable) return 0;
  // One call may pass several nodes. With terminals A1 and A2 below node A, none below B and C1
  // below C, the calls give A1, A2, C1 and then 0; the third call leaves A, finds B empty and goes
  // on to C.
  for (;;) {
    // currentNode is set only in a walk over terminals, between two terminals of one node. The
    // handle points into this sample, so the sample must outlive the walk.
    if (!h->currentNode) {
      const NodeSample* found = nullptr;
      while (!found && h->nodeIndex >= 0 && static_cast<size_t>(h->nodeIndex) < nodes.size()) {
        const NodeSample* n = nodes[static_cast<size_t>(h->nodeIndex++)].get();
        if (passes(node, n->getLabel())) found = n;
      }
      if (!found) break;
      // Runs only when a node is entered. For its further terminals the label columns are not
      // written again, so the caller has to keep them in the row between calls.
      found->setDataInRow(row, table);
      if (table == kAccountingNodeTable) return 1;
      h->currentNode = found;
    }
    const auto* n = static_cast<const NodeSample*>(h->currentNode);
    if (n->getAccountingData(row, table, h, terminal)) return 1;
    // This node has no more matching terminals; clearing it makes the next round look for another
    // node.
    h->currentNode = nullptr;
  }
  h->nodeIndex = 0;
  h->currentNode = nullptr;
  return 0;
}

void MessageFlowSample::setHistoryDone(int table) const {
  // An index outside the array is ignored. Relaxed order is enough for a mark that stands alone,
  // but it must not be used to tell another thread that other data is ready.
  if (table >= 0 && table < kAccountingTables) historyDone[table].store(1, std::memory_order_relaxed);
}

int MessageFlowSample::isHistoryDone(int table) const {
  // A table outside the range reads as not done.
  return table >= 0 && table < kAccountingTables ? historyDone[table].load(std::memory_order_relaxed) : 0;
}

int MessageFlowSample::holdForCurrentQuery(int holdTime, uint32_t now) const {
  // Loaded once, so that the test for 0 and the subtraction use the same value even if another
  // thread changes it in between.
  uint32_t last = lastQueryTime.load(std::memory_order_relaxed);
  // 0 means that no query time is set, and a negative holdTime does not hold. The limit is
  // inclusive: with a hold time of 30 and a last query at 100, 130 is still held and 131 is not.
  // The unsigned subtraction stays right when the clock value wraps: from 4294967290 to 10 it
  // gives 16.
  return last != 0 && holdTime >= 0 && now - last <= static_cast<uint32_t>(holdTime) ? 1 : 0;
}
