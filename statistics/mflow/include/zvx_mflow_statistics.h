// Message-flow statistics: sub-collector 4 of a broker collector (slot
// MFlowStatistics). At every full cycle it copies the broker's shared-memory
// statistics area into an in-memory snapshot; the statistics tables turn the
// snapshots into rows.
//
// Snapshot slots (one snapshot may sit in several; it lives while a slot
// holds it, and is re-read in place only when no other slot holds it):
//   current             the latest read
//   previous            the read of the full cycle before
//   historical          the baseline of the history interval
//   currentForHistory   the snapshot current at the last history request
//   resetHistory        the last snapshot before a reset seen within a
//                       history interval (history rows add it back)
// A history baseline of its own is kept when statistics history is on and
// the history interval is 0 or longer than the collector's cycle; otherwise
// a history request takes the previous and current snapshots as its pair.
//
// Threads and locks (docs/threads.md): processCycle, processEvent, initialize
// and cleanup run on the collector thread; setHistoryCycle, the take actions
// and the row providers on framework threads. The slots, their times and the
// per-user table change only under the collector's data lock held
// exclusively (collectData); the row providers run while the
// sampling table holds it shared, and take statLock (after the data lock)
// around every read of statistics out of a snapshot, whose sums are computed
// on first use and cached.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zvx_broker_events_listener.h"
#include "zvx_broker_extensions.h"
#include "zvx_broker_sub_collector.h"
#include "zvx_mutex.h"
#include "zvx_record.h"
#include "zvx_stat_rows.h"
#include "zvx_stat_figures.h"
#include "zvx_stat_snapshot.h"
#include "zvx_stat_walk.h"
#include "zvx_user_statistics.h"

class ZVX_Broker;
class ZVX_Defined_Broker;
class ZVX_Execution_Group;
class ZVX_Message_Flow;
class ZVX_Node;
class ZVX_STIR;
class ZVX_Sub_Flow;
class ZVX_TRBX_Resource;

class ZVX_MFlow_Statistics final : public ZVX_Broker_Sub_Collector,
                                   public ZVX_Broker_EventsListener,
                                   public ZVX_Broker_Statistics_Actions,
                                   public ZVX_Broker_Statistics_Rows {
 public:
  static constexpr int kStatLockFailed = 301;
  static constexpr int kSnapshotAllocation = 305;
  // Take-action results (reported as 9000 + n).
  static constexpr int kLockFailed = 106;
  static constexpr int kUserExists = 608;
  static constexpr int kNoUser = 609;
  static constexpr int kNoUUID = 610;
  static constexpr int kAllocation = 11;
  static constexpr int kNotUsable = 122;
  // A lock of the broker's segment stayed held elsewhere past its bounded wait.
  static constexpr int kSegmentBusy = 123;

  enum Slot { CURRENT = 0, PREVIOUS, HISTORICAL, CURRENT_FOR_HISTORY, RESET_HISTORY, SLOTS };

  explicit ZVX_MFlow_Statistics(ZVX_Broker_Collector* owner);
  ~ZVX_MFlow_Statistics() override;
  ZVX_MFlow_Statistics(const ZVX_MFlow_Statistics&) = delete;
  ZVX_MFlow_Statistics& operator=(const ZVX_MFlow_Statistics&) = delete;

  // Sub-collector: initialize registers the events listener; processCycle
  // works on full cycles only; both return the status (non-zero fails the
  // collector's cycle). cleanup removes the listener.
  int initialize() override;
  int processCycle() override;
  int cleanup() override;
  int getStatus() const { return status; }

  // A Configuration event, or a status event of the broker itself that is
  // not retained, ends a suspension after an empty statistics area.
  int processEvent(zvx_zvxtbrev_data_t* row, ZVX_XML_ReplyMessage* body, ZVX_JX_Message* message,
                   int isRetained) override;

  // Called by each history request of a statistics table before its rows:
  // records the interval and moves the history pair on at most once per
  // interval less 60 seconds.
  void setHistoryCycle(int historyIntervalSeconds) override;

  // Take actions: 0 or a result of the constants above.
  int resetStatistics() override;
  int createUserStatistics(char* user, int minutes) override;
  int sampleUserStatistics(char* user) override;
  int destroyUserStatistics(char* user) override;
  // Under the data lock: the entry of exactly this key, or null.
  UserStatistics* findUserStatistics(const char* user);
  // Under the data lock held exclusively: removes the expired entries.
  void cleanUserStatistics();
  size_t userStatisticsCount() const { return userStatistics.size(); }

  // Row providers (the table side); 1 with a row, 0 at the end.
  int getBrokerStats(zvx_zvxtstbr_data_t* row, int history, const char* user) override;
  int getExecGroupStats(zvx_zvxtsteg_data_t* row, statDataHandle* handle, int history, const char* user) override;
  int getMsgFlowStats(zvx_zvxtstmf_data_t* row, statDataHandle* handle, int history, const char* user,
                      const char* egroupFilter) override;
  int getSubFlowStats(zvx_zvxtstsf_data_t* row, statDataHandle* handle, int history, const char* user,
                      const char* egroupFilter, const char* flowFilter) override;
  int getFlowNodeStats(zvx_zvxtstfn_data_t* row, statDataHandle* handle, int history, const char* user,
                       const char* egroupFilter, const char* flowFilter, const char* subFlowFilter) override;

  // The pair a query reads: 1 with *current set; *previous only when a
  // previous snapshot is chosen (the caller clears it); *resetHistory in a
  // history request with a previous snapshot.
  int determineStatObjects(int history, const char* user, ZVX_Broker** current, ZVX_Broker** previous,
                           uint32_t* interval, uint32_t* sampleTime, ZVX_Broker** resetHistory = nullptr);

  // Walks of one level of a snapshot (the caller owns them): null for a null
  // resource, when a non-empty filter differs byte for byte from the UTF-8
  // label, for a flow without sub-flows, or when the walk cannot be made
  // (ZVXA098E); the level then looks empty.
  ZVX_Resource_Walk* getExecGroupIterator(ZVX_Broker* snapshot);
  ZVX_Resource_Walk* getMsgFlowIterator(ZVX_Execution_Group* group, const char* egroupFilter);
  ZVX_Sub_Flow_Walk* getSubFlowIterator(ZVX_Message_Flow* flow, const char* flowFilter);
  ZVX_Resource_Walk* getFlowNodeIterator(ZVX_Message_Flow* flow, const char* flowFilter);

  // Job information of the snapshot's execution groups and the sub-flows of
  // its flows.
  void setAgentOnlyInfo(ZVX_Broker* snapshot);

  // For inspection (tests, trace): the snapshot in a slot and its read time.
  const ZVX_Broker* slotBroker(Slot s) const { return slots[s] ? slots[s]->broker.get() : nullptr; }
  uint32_t slotTime(Slot s) const { return slots[s] ? slots[s]->readTime : 0; }
  int getHistoryInterval() const { return historyInterval.load(); }

 private:
  using Shared = std::shared_ptr<ZVX_Stat_Snapshot>;
  bool separateBaseline() const;
  // A snapshot on a segment that was removed or replaced: message 163, and
  // every snapshot (the per-user ones too) is dropped so that the segment is
  // let go and the next read attaches the current one.
  void dropReplacedSegment();
  void moveSlots();
  void readCurrent();
  void handleReset();
  void goInactive();
  void setNewCurrentBroker();
  // Held by a slot other than s.
  bool heldElsewhere(Slot s) const;
  void traceSlots(const char* when);
  // The ZVXA106E of a data lock not granted.
  void lockFailed(const char* key, int rc);
  // A new snapshot of the broker, or null: 11 on an allocation failure
  // (reported under site), 122 when not usable (ZVXA122E at key).
  std::unique_ptr<ZVX_Broker> newBroker(int* rc, const char* site, const char* allocKey, const char* usableKey,
                                        int component, bool productEvent);

  // The first call of a pass: the pair chosen, the broker, sample-time and
  // interval columns written and, with a handle, the group walk opened.
  // Observers of the slots' snapshots, for one pass under the data lock.
  struct Pair {
    ZVX_Broker* current = nullptr;
    ZVX_Broker* previous = nullptr;
    ZVX_Broker* resetHistory = nullptr;
    uint32_t interval = 0;
    uint32_t sampleTime = 0;
  };
  template <class Row>
  bool beginPass(Row* row, statDataHandle* h, int history, const char* user, Pair* pair = nullptr);
  // The next group (withFlows: whose flow walk opens, group filter), its
  // counterparts found; null, the handle cleared, at the end.
  ZVX_Execution_Group* nextGroup(statDataHandle* h, const char* egroupFilter, bool withFlows);
  // The next flow of the walk in slot 1 (flow filter), moving through the groups.
  ZVX_Message_Flow* nextFlow(statDataHandle* h, const char* egroupFilter, const char* flowFilter, bool subFlows);
  // The next flow whose leaf walk opens (sub-flows or nodes, flow filter),
  // its group and flow columns written; false at the end.
  template <class Row>
  bool enterFlow(Row* row, statDataHandle* h, const char* egroupFilter, const char* flowFilter, bool subFlows);
  // The figures of x against xp (null: none), with xr added to x, read under statLock.
  template <class X>
  void figuresOf(X* x, X* xp, X* xr, uint32_t interval, bool subFlow, ZVX_Stat_Figures* f);
  void dumpStatistics(ZVX_TRBX_Resource* r, ZVX_STIR* in, ZVX_STIR* out, ZVX_STIR* other, int current);
  void dumpStatistics(ZVX_Sub_Flow* r, ZVX_STIR* in, ZVX_STIR* out, ZVX_STIR* other, int current);

  int status = 0;
  int currentAreaSet = 0;
  int brokerActive = 0;
  int emptyAreaReported = 0;
  int emptyAreaGrace = 1;
  int cycleStaggered = 0;
  uint32_t graceStartTime = 0;
  std::atomic<int> historyInterval{0};        // written under the data lock
  std::atomic<uint32_t> lastHistoryTime{0};   // written under the data lock
  uint32_t lastResetTime = 0;
  ZVX_Mutex statLock;  // its place in the lock order: docs/threads.md
  ZVX_Resource_ID brokerResourceId;
  Shared slots[SLOTS];
  // Observes the collector's defined broker, taken at initialize.
  ZVX_Defined_Broker* definedBroker = nullptr;
  std::vector<std::unique_ptr<UserStatistics>> userStatistics;
};

// The factory of the MFlowStatistics slot.
ZVX_Sub_Collector_Factory ZVX_MFlowStatisticsFactory();
