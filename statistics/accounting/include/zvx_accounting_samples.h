// The samples of one accounting publication of a message flow: the flow's own
// values (MessageFlowSample) with its thread, node and terminal entries, each
// filled once from the publication body under the collector's exclusive
// accounting lock and read afterwards by row walks under the shared lock.
//
// Only the entries the body holds are read, at most the caps below; the
// numbers the body announces (Threads.@Number, Nodes.@Number) are reported in
// the rows but never decide how much is read or allocated, and a difference
// between announced and present is logged. Values that do not convert read as
// all bits set, absent ones as 0 or empty; averages and rates follow
// ZVX_AccountingAverage and ZVX_AccountingRate.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "zvx_accounting_rows.h"

class CZRJNode;
class ZVX_Broker_Collector;
class ZVX_XML_ReplyMessage;
struct ZVX_Accounting_Body;
struct _XML_Table_Type;

// Entries read at most from one publication.
inline constexpr int kMaxThreadSamples = 256;
inline constexpr int kMaxNodeSamples = 512;
inline constexpr int kMaxTerminalSamples = 32;  // per node
// The value of a number column that does not fit.
inline constexpr uint32_t kAccountingNoFit = 0xFFFFFFFFu;

// total / count rounded to the nearest integer, halves up; 0 when either is 0.
uint64_t ZVX_AccountingAverage(uint64_t total, uint32_t count);
// count per second in hundredths over intervalMillis (count * 100000 /
// interval, rounded like an average, formed in 128 bits); 0 when either is 0;
// kAccountingNoFit when it does not fit in 32 bits.
uint32_t ZVX_AccountingRate(uint64_t count, uint32_t intervalMillis);
// A 64-bit value in a 32-bit number column: itself, or kAccountingNoFit.
int32_t ZVX_AccountingColumn(uint64_t value);

// --- values as the field tables fill them (standard layout) ---

struct ZVX_Thread_Values {
  uint32_t number;
  uint32_t totalInputMessages;
  uint32_t totalElapsed;
  uint32_t totalCPU;
  uint32_t cpuWaiting;
  uint32_t elapsedWaiting;
  uint32_t totalSize;
  uint32_t maxSize;
  uint32_t minSize;
  char totalElapsedText[18];
  char totalCPUText[18];
  char cpuWaitingText[18];
  char elapsedWaitingText[18];
  char totalSizeText[18];
  char maxSizeText[18];
  char minSizeText[18];
  uint64_t totalElapsed64;
  uint64_t totalCPU64;
  uint64_t totalSize64;
};

struct ZVX_Node_Values {
  char label[257];
  char type[257];
  uint32_t totalElapsed;
  uint32_t maxElapsed;
  uint32_t minElapsed;
  uint32_t totalCPU;
  uint32_t maxCPU;
  uint32_t minCPU;
  uint32_t invocations;
  uint32_t inputTerminals;
  uint32_t outputTerminals;
  char totalElapsedText[18];
  char maxElapsedText[18];
  char minElapsedText[18];
  char totalCPUText[18];
  char maxCPUText[18];
  char minCPUText[18];
  uint64_t totalElapsed64;
  uint64_t totalCPU64;
};

struct ZVX_Terminal_Values {
  char label[257];
  char type[9];
  uint32_t invocations;
};

struct ZVX_Flow_Values {
  char accountingOrigin[257];
  char startDate[11];
  char startTime[16];
  char endDate[11];
  char endTime[16];
  uint32_t totalElapsed;
  uint32_t maxElapsed;
  uint32_t minElapsed;
  uint32_t totalCPU;
  uint32_t maxCPU;
  uint32_t minCPU;
  uint32_t cpuWaiting;
  uint32_t elapsedWaiting;
  uint32_t totalInputMessages;
  uint32_t totalSize;
  uint32_t maxSize;
  uint32_t minSize;
  uint32_t threadsInPool;
  uint32_t timesMaxThreadsReached;
  uint32_t jxErrors;
  uint32_t messagesWithErrors;
  uint32_t processingErrors;
  uint32_t aggregateTimeOuts;
  uint32_t commits;
  uint32_t backouts;
  char totalElapsedText[18];
  char maxElapsedText[18];
  char minElapsedText[18];
  char totalCPUText[18];
  char maxCPUText[18];
  char minCPUText[18];
  char cpuWaitingText[18];
  char elapsedWaitingText[18];
  char totalSizeText[18];
  char maxSizeText[18];
  char minSizeText[18];
  uint64_t totalElapsed64;
  uint64_t totalCPU64;
  uint64_t totalSize64;
};

struct ZVX_Sample_Counts {
  uint32_t threadCount;  // Threads.@Number
  uint32_t nodeCount;    // Nodes.@Number
  char recordCode[257];
};

// The field tables of the flow, thread, node and terminal entries.
const _XML_Table_Type* ZVX_AccountingFlowTable();
const _XML_Table_Type* ZVX_AccountingThreadTable();
const _XML_Table_Type* ZVX_AccountingNodeTable();
const _XML_Table_Type* ZVX_AccountingTerminalTable();

// --- the samples ---

class ThreadSample {
 public:
  static constexpr int kClassId = 0x7FE5;
  int isA() const { return kClassId; }

  // Fills the thread from the index-th Threads.ThreadStatistics element; an
  // element that is not there leaves the values 0 (logged).
  void postSample(ZVX_XML_ReplyMessage* body, int index);
  void setDataInRow(zvx_zvxtasth_data_t* row) const;
  uint32_t getNumber() const { return v.number; }

  ZVX_Thread_Values v{};
};

class TerminalSample {
 public:
  static constexpr int kClassId = 0x7FE3;
  int isA() const { return kClassId; }

  void postSample(ZVX_XML_ReplyMessage* body, CZRJNode** node, int index);
  void setDataInRow(zvx_zvxtastr_data_t* row) const;
  const char* getLabel() const { return v.label; }

  ZVX_Terminal_Values v{};
};

class NodeSample {
 public:
  static constexpr int kClassId = 0x7FE4;
  int isA() const { return kClassId; }

  // Fills the node from the index-th Nodes.NodeStatistics element with its
  // terminals (those present, at most kMaxTerminalSamples). collector: the
  // owner, for the messages (may be null).
  void postSample(ZVX_XML_ReplyMessage* body, int index, const ZVX_Broker_Collector* collector);
  // The same from the node as its body's parse events gave it.
  void postSample(const ZVX_Node_Values& values, uint32_t terminalsPresent,
                  const std::vector<ZVX_Terminal_Values>& read, const ZVX_Broker_Collector* collector);
  // Table 2: the node columns; table 3: the node label columns; else nothing.
  void setDataInRow(void* row, int table) const;
  // Table 3: the next terminal row of this node passing the filter, 1; 0 when
  // none is left (terminalIndex back to 0).
  int getAccountingData(void* row, int table, accountingDataHandle* handle, const char* terminal) const;
  const char* getLabel() const { return v.label; }
  uint32_t getTerminalCount() const { return terminalCount; }
  const std::vector<std::unique_ptr<TerminalSample>>& getTerminals() const { return terminals; }

  ZVX_Node_Values v{};

 private:
  uint32_t terminalCount = 0;  // TerminalStatistics elements of the node
  std::vector<std::unique_ptr<TerminalSample>> terminals;
};

class MessageFlowSample {
 public:
  static constexpr int kClassId = 0x7FE6;
  static constexpr int kSnapshot = 1;
  static constexpr int kArchive = 2;
  int isA() const { return kClassId; }

  // recordType: 1 when the text begins with s or S, else 2 (null too).
  MessageFlowSample(uint32_t handle, const char* recordTypeText);
  MessageFlowSample() : MessageFlowSample(0, "s") {}

  // Fills the sample and creates its entries (once, under the exclusive lock).
  void postSample(ZVX_XML_ReplyMessage* body, const ZVX_Broker_Collector* collector);
  // The same from the values its body's parse events gave.
  void postSample(const ZVX_Accounting_Body& body, const ZVX_Broker_Collector* collector);
  // The sample's columns of a row of table 0 (every flow value), or of tables
  // 1-3 (handle, type, code, origin, interval stamps).
  void setDataInRow(void* row, int table) const;
  // Tables 1-3: the next thread, node or terminal row of this sample, 1; 0
  // when none is left (its index back to 0).
  int getAccountingData(void* row, int table, accountingDataHandle* handle, const char* node, const char* terminal,
                        int thread) const;

  uint32_t getSampleHandle() const { return sampleHandle; }
  int getRecordType() const { return recordType; }
  const ZVX_Sample_Counts& getCounts() const { return counts; }
  const ZVX_Flow_Values& getValues() const { return v; }
  const std::vector<std::unique_ptr<ThreadSample>>& getThreads() const { return threads; }
  const std::vector<std::unique_ptr<NodeSample>>& getNodes() const { return nodes; }

  // Query state: written by row walks under the shared lock (relaxed words).
  void setHistoryDone(int table) const;
  int isHistoryDone(int table) const;
  void setLastQueryTime(uint32_t seconds) const { lastQueryTime.store(seconds, std::memory_order_relaxed); }
  // The query hold (now in seconds of one clock): held while its last query
  // time is at most holdTime seconds old. The history hold is the
  // sub-collector's (it knows the history requests).
  int holdForCurrentQuery(int holdTime, uint32_t now) const;

 private:
  uint32_t sampleHandle;
  int recordType;
  ZVX_Sample_Counts counts{};
  ZVX_Flow_Values v{};
  std::vector<std::unique_ptr<ThreadSample>> threads;
  std::vector<std::unique_ptr<NodeSample>> nodes;
  mutable std::atomic<uint32_t> lastQueryTime{0};
  mutable std::atomic<int> historyDone[kAccountingTables] = {};
};
