// The message-flow accounting sub-collector (slot MFlowAccounting of a broker
// collector): files each accounting publication of the broker as one sample
// under its execution group and message flow, trims the samples on full
// cycles, counts the history requests of the accounting tables and walks the
// rows of the four accounting tables.
//
// Threads and locks: processEvent and processCycle run on the collector
// thread and change the holder tree only with the collector's accounting
// lock held exclusively; setHistoryRecording runs on table threads and takes
// it exclusively too; getAccountingData runs on table threads under the same
// lock held shared by the caller for its whole pass, and writes only the
// caller's row and handle and the samples' query marks (relaxed atomic
// words). Lock order: docs/threads.md.
//
// Retention: on each full cycle the newest samples of a list, up to its
// retention count, stay; of the older ones those no hold keeps go (a held
// sample stays, the trimming goes on past it). A history request holds the
// samples of its table's history lists that its filters reach and its
// history has not taken, until kHistoryHoldSeconds after its last collection.
// A holder that had no publication for kIdleCycles full cycles keeps only its
// held samples and goes once it has none (a group once it has no flow).
#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "zvx_accounting_body.h"
#include "zvx_accounting_samples.h"
#include "zvx_broker_accounting.h"
#include "zvx_broker_events_listener.h"
#include "zvx_broker_sub_collector.h"

class ZVX_JX_Message;
class ZVX_XML_ReplyMessage;

// Holder of one message flow's samples, each list newest first.
class AccountingMessageFlow {
 public:
  static constexpr int kClassId = 0x7FE7;
  int isA() const { return kClassId; }
  explicit AccountingMessageFlow(const char* name);
  const char* getName() const { return name; }

  std::deque<std::unique_ptr<MessageFlowSample>> snapshotSamples;
  std::deque<std::unique_ptr<MessageFlowSample>> archiveSamples;
  int idleCycles = 0;  // full cycles since its last publication

 private:
  char name[257];
};

// Holder of one execution group's flows in name order (byte order, the empty
// name first).
class AccountingExecutionGroup {
 public:
  static constexpr int kClassId = 0x7FE8;
  int isA() const { return kClassId; }
  AccountingExecutionGroup(const char* name, uint32_t sampleHandleStart);
  const char* getName() const { return name; }
  const char* getUUID() const { return uuid; }
  void setUUID(const char* text);
  // The next sample handle of the group (consecutive from the start).
  uint32_t getNextSampleHandle() { return nextSampleHandle++; }
  AccountingMessageFlow* findMflow(const char* name) const;

  std::vector<std::unique_ptr<AccountingMessageFlow>> messageFlows;
  int idleCycles = 0;  // full cycles since its last publication

 private:
  char name[257];
  char uuid[37] = {};
  uint32_t nextSampleHandle;
};

class ZVX_MFlow_Accounting final : public ZVX_Broker_Sub_Collector,
                                   public ZVX_Broker_EventsListener,
                                   public ZVX_Broker_Accounting {
 public:
  static constexpr int kTypeAll = 1;
  static constexpr int kTypeSnapshot = 2;
  static constexpr int kTypeArchive = 3;
  static constexpr int kTypeNone = 4;
  // Used when the parameters give no usable value.
  static constexpr int kDefaultSnapshots = 15;
  static constexpr int kDefaultArchives = 5;
  static constexpr int kDefaultHoldTime = 180;
  // How long a history request holds samples after its last collection.
  static constexpr uint32_t kHistoryHoldSeconds = 120;
  // Full cycles without a publication after which a holder is let go.
  static constexpr int kIdleCycles = 120;

  explicit ZVX_MFlow_Accounting(ZVX_Broker_Collector* owner);
  ~ZVX_MFlow_Accounting();
  ZVX_MFlow_Accounting(const ZVX_MFlow_Accounting&) = delete;
  ZVX_MFlow_Accounting& operator=(const ZVX_MFlow_Accounting&) = delete;

  // Registers as a listener, reads the broker's parameters; 0.
  int initialize() override;
  // Full cycles: the delayed switch-off of the history flag and retention; 0.
  int processCycle() override;
  // Leaves the listener list; the samples stay until destruction; 0.
  int cleanup() override;

  // Files an accounting publication (event type "StatisticsAccounting") once,
  // however many of its topics reach the listener; 0.
  int processEvent(zvx_zvxtbrev_data_t* row, ZVX_XML_ReplyMessage* body, ZVX_JX_Message* msg,
                   int isRetained) override;

  int getAccountingData(void* row, int table, accountingDataHandle* handle, int recordSel, int queryKind,
                        int stampQueryTime, const char* egroup, const char* flow, const char* node,
                        const char* terminal, int thread, unsigned long sampleHandle) override;
  void setHistoryRecording(int on, int waitSeconds, uint64_t request, const ZVX_Accounting_Scope& scope) override;

  // Read by tests and the trace.
  int getHistAccountingType() const { return histAccountingType; }
  int getRetainRecentSnapshots() const { return retainRecentSnapshots; }
  int getRetainRecentArchives() const { return retainRecentArchives; }
  int getRecordingHistoryCounter() const;
  int getMaxRecordingHistoryCounter() const { return maxRecordingHistoryCounter; }
  uint32_t getTurnOffWaitTime() const { return turnOffWaitTime; }
  uint32_t getSampleHandleStart() const { return sampleHandleStart; }
  const char* getBrokerUUID() const { return brokerUUID; }
  const std::vector<std::unique_ptr<AccountingExecutionGroup>>& getExecutionGroups() const {
    return executionGroups;
  }
  AccountingExecutionGroup* findEgroup(const char* name) const;

 private:
  // Under the exclusive lock: holders found or made, the sample filed.
  void postSample(ZVX_XML_ReplyMessage* body);
  // True when this call is the first of the publication's accounting topics.
  bool firstTopicOf(ZVX_XML_ReplyMessage* body, ZVX_JX_Message* msg);
  int accountingTopics(ZVX_XML_ReplyMessage* body) const;
  // A history request counted (live) or ended less than
  // kHistoryHoldSeconds after its last collection.
  struct Recorder {
    int table = 0;
    std::string egroup;
    std::string flow;
    uint32_t lastCollection = 0;  // seconds since 1901
    bool live = false;
  };
  // Trims one list down to retain (its newest samples) and the held ones.
  void cleanUpSamples(std::deque<std::unique_ptr<MessageFlowSample>>& list, size_t retain, bool historyHold,
                      const AccountingExecutionGroup& g, const AccountingMessageFlow& f, uint32_t now);
  bool heldForHistory(const MessageFlowSample& s, const AccountingExecutionGroup& g, const AccountingMessageFlow& f,
                      uint32_t now) const;
  int flowLevel(void* row, int table, accountingDataHandle* h, int recordSel, int queryKind, int stampQueryTime,
                const char* node, const char* terminal, int thread, uint32_t sampleHandle);
  bool listTakesHistory(int listSelector) const;
  void setBrokerColumns(void* row, int table) const;
  static void setGroupColumns(void* row, int table, const AccountingExecutionGroup& g);
  static void setFlowColumns(void* row, int table, const AccountingMessageFlow& f);
  const char* nativeName() const;

  int histAccountingType = kTypeArchive;
  int retainRecentSnapshots = kDefaultSnapshots;
  int retainRecentArchives = kDefaultArchives;
  int holdTimeForQuery = kDefaultHoldTime;
  // History requests that raised this collector's recording, by id.
  std::map<uint64_t, Recorder> recorders;
  int maxRecordingHistoryCounter = 0;
  uint32_t turnOffWaitTime = 0;  // seconds since 1901; 0: no switch-off pending
  uint32_t sampleHandleStart = 0;
  std::vector<std::unique_ptr<AccountingExecutionGroup>> executionGroups;
  char brokerUUID[37] = {};
  int listening = 0;
  // The publication whose topics are being handed over (collector thread).
  const void* lastBody = nullptr;
  const void* lastMessage = nullptr;
  int topicsLeft = 0;
  // The last body read from its parse events (collector thread, under the
  // exclusive accounting lock); its room is kept for the next.
  ZVX_Accounting_Body bodyValues;
};

// The slot's factory (set by the agent).
ZVX_Broker_Sub_Collector* ZVX_CreateMFlowAccounting(ZVX_Broker_Collector* owner);
void ZVX_DestroyMFlowAccounting(ZVX_Broker_Sub_Collector* sub);
