// ZVX_PubSub_Statistics: sub-collector 7 (slot PubSubStatistics) of a broker
// collector. It listens to the broker-events sub-collector, keeps the
// broker's publish/subscribe statistics and multicast publications as
// samples, one holder per execution group (zvx_pubsub_samples.h), trims them
// on full cycles and answers the four publish/subscribe statistics tables.
//
// Threads and locks: processEvent and processCycle run on the collector
// thread, setHistoryRecording and getPubSubStatData on table threads. Every
// change to the holders, the samples and the history state is made under the
// collector's publish/subscribe statistics lock held exclusively; a query runs
// under the same lock held shared by its caller from its first call to its
// last. Nothing else is locked while it is held (docs/threads.md).
//
// History: each of the four lists has its own recording, counted once per
// history request (its key) and never below 0. Each history request gets
// every sample of its list once. While a list's recording is on, a counted
// request holds against trimming the samples of the groups its filter
// reaches that it has not had yet, until its interval after the end of its
// last collection; once the count is 0, the samples no request has had are
// held. Once the count falls to 0 the recording goes off at the first full
// cycle after the request's interval has passed. The collector's history
// flag is on while any list's recording is.
//
// Holders: one that had no publication for kIdleCycles full cycles keeps
// only its held samples and goes once it has none.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "zvx_broker_events_listener.h"
#include "zvx_broker_extensions.h"
#include "zvx_broker_sub_collector.h"
#include "zvx_pubsub_body.h"
#include "zvx_pubsub_samples.h"

class ZVX_PubSub_Statistics final : public ZVX_Broker_Sub_Collector,
                                    public ZVX_Broker_EventsListener,
                                    public ZVX_Broker_PubSub_Statistics {
 public:
  // Samples kept per list when the broker's parameter gives none usable.
  static constexpr int kDefaultRetain = 15;
  static constexpr int kDefaultHoldTime = 180;
  // Full cycles without a publication after which a holder is let go.
  static constexpr int kIdleCycles = 120;

  explicit ZVX_PubSub_Statistics(ZVX_Broker_Collector* owner);
  ~ZVX_PubSub_Statistics() override;

  // Registers as listener and reads retainRecentPubSubSamples and holdTimeForQuery.
  int initialize() override;
  // Full cycles: the history switch-off that is due, then the trimming.
  int processCycle() override;
  // Deregisters as listener.
  int cleanup() override;

  int processEvent(zvx_zvxtbrev_data_t* row, ZVX_XML_ReplyMessage* body, ZVX_JX_Message* msg,
                   int isRetained) override;
  int getPubSubStatData(void* row, int tableType, pubsubstatDataHandle* handle, int queryKind, int stampQueryTime,
                        const char* execGroupFilter, const char* groupFilter, const char* topicFilter) override;
  int setHistoryRecording(int on, int waitSeconds, int tableType, uint64_t request,
                          const char* execGroupFilter) override;

  // The holder of a label (null: the empty label), compared over 256 bytes.
  PubSubStatExecutionGroup* findEgroup(const char* label) const;
  // Posts an accepted publication to its holder (made when missing); the
  // caller holds the lock exclusively.
  void postSample(ZVX_XML_ReplyMessage* xml, const char* eventType);
  void postSample(PubSubSource& source, const char* eventType);
  // BROKER of a row of any of the four tables.
  void setDataInRow(void* row, int tableType) const;

  // For tests and diagnostics; the caller holds the lock.
  size_t holderCount() const { return executionGroups.size(); }
  PubSubStatExecutionGroup* holder(size_t i) const { return executionGroups[i].get(); }
  int getRetain() const { return retainRecentPubSubs; }
  int getHoldTime() const { return holdTimeForQuery; }
  int recordingCount(int tableType) const;
  int isRecording(int tableType) const;
  uint32_t getTurnOffWaitTime(int tableType) const;

 private:
  struct History {
    std::map<uint64_t, PubSubHistoryRecorder> requests;  // the history requests counted
    uint32_t turnOffWaitTime = 0;    // seconds since 1901; 0 none pending
    int on = 0;
  };
  void updateHistoryFlag();

  int retainRecentPubSubs = kDefaultRetain;
  int holdTimeForQuery = kDefaultHoldTime;
  History history[kPubSubTables];
  // Holder order (compareTo): the empty name first, then byte order.
  std::vector<std::unique_ptr<PubSubStatExecutionGroup>> executionGroups;
  // The last body read from its parse events (collector thread); its room is
  // kept for the next.
  ZVX_PubSub_Body bodyValues;
  bool listening = false;
};

// The factory of slot PubSubStatistics (ZVX_SetSubCollectorFactory).
ZVX_Sub_Collector_Factory ZVX_PubSubStatisticsFactory();
