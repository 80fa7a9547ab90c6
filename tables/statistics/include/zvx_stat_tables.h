// The five message-flow statistics tables: broker, execution group, message
// flow, flow node and sub-flow statistics. Rows come from the collectors'
// statistics providers (zvx_broker_collector.h).
//
// Every request decodes once (ZVX_Stat_Request): history mode (a situation
// name beginning with "DIVUVERO_"), which also switches statistics history on
// at every broker collector and covers every subnode; and the requester key,
// the request's STAT_UID value unscrambled with its blanks removed, which
// selects the per-user statistics of that key instead of the broker's own.
// Every row shows the STAT_UID value as the request gave it.
//
// Rows of a history request, or of a request of sample type 3, come sorted
// per broker by the table's UTF-8 name columns (ASCII letters without regard
// to case, equal keys in the provider's order), handed over after the data
// lock is released.
#pragma once
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "zvx_stat_rows.h"
#include "zvx_table_family.h"
#include "zvx_table_pushdown.h"
#include "zvx_table_sample.h"

//                code      table       columns               module      bytes alloc
ZVX_TABLE_DECLARE(zvxtstbr, "ZVXTSTBR", ZVX_ZVXTSTBR_COLUMNS, "zvx04agt", 932, 1,
                  "message-flow statistics per broker: message counts, rates, elapsed and CPU times")
ZVX_TABLE_DECLARE(zvxtsteg, "ZVXTSTEG", ZVX_ZVXTSTEG_COLUMNS, "zvx05agt", 1440, 4,
                  "message-flow statistics per execution group")
ZVX_TABLE_DECLARE(zvxtstmf, "ZVXTSTMF", ZVX_ZVXTSTMF_COLUMNS, "zvx06agt", 1852, 10,
                  "message-flow statistics per message flow")
ZVX_TABLE_DECLARE(zvxtstfn, "ZVXTSTFN", ZVX_ZVXTSTFN_COLUMNS, "zvx07agt", 2844, 22,
                  "message-flow statistics per flow node (the nodes of sub-flows included)")
ZVX_TABLE_DECLARE(zvxtstsf, "ZVXTSTSF", ZVX_ZVXTSTSF_COLUMNS, "zvx17agt", 2356, 20,
                  "message-flow statistics per sub-flow")

// The decoded request of a statistics table.
struct ZVX_Stat_Request {
  static constexpr int kUidWidth = 20;
  int historyRequest = 0;
  int historyInterval = 0;
  char statUidValue[kUidWidth + 1];  // as the request gave it, over blanks
  char statUser[kUidWidth + 1];      // the requester key
  int statUidLength = 0;

  // History mode and the requester key from the request; for a history
  // request statistics history switched on at every broker collector
  // (messages at the module's points .006 and .005).
  void decode(ylorv* request, const char* module, DUV1_Unit* unit);
  // The sorted emission applies.
  bool sorted(ylorv* request) const;
};

// Sample of a statistics table: STAT_UID in every row, the history pair moved
// on before the data lock, rows sorted when the request asks for it. A table
// defines provide(b) (one provider call) and, when it sorts, less(a, b).
template <class Derived, class Agent>
class ZVX_Stat_Sample : public ZVX_Broker_Sample<Derived, Agent> {
  using Base = ZVX_Broker_Sample<Derived, Agent>;

 public:
  using Row = typename Agent::Row;
  ZVX_Stat_Sample(Agent* agent) : Base(agent, agent->request.historyRequest), sorting(agent->request.sorted(agent)) {}

  void prepareRow(ZVX_Subnode* s) {
    Base::prepareRow(s);
    std::memcpy(this->row.stat_uid, this->agent->request.statUidValue, sizeof this->row.stat_uid);
  }
  void beforeLock(ZVX_Broker_Collector& b) {
    if (this->historyMode) b.setStatsHistoryCycle(this->agent->request.historyInterval);
  }
  void readRows(ZVX_Broker_Collector& b) {
    Derived& d = static_cast<Derived&>(*this);
    cursor.clear();
    while (d.provide(b)) {
      Row* copy = sorting ? ZVX_New<Row>(this->row) : nullptr;
      if (!copy) {
        if (sorting) ZVX_DropAllocationFailure(Agent::kCopySite);
        this->agent->AddData(&this->row, 1);
        continue;
      }
      held.emplace_back(copy);
    }
    cursor.clear();
  }
  void afterRelease(ZVX_Broker_Collector&, bool) {
    if (held.empty()) return;
    std::stable_sort(held.begin(), held.end(),
                     [](const std::unique_ptr<Row>& a, const std::unique_ptr<Row>& b) { return Derived::less(*a, *b); });
    for (std::unique_ptr<Row>& r : held) this->agent->AddData(r.get(), 1);
    held.clear();
  }
  static bool less(const Row&, const Row&) { return false; }

 protected:
  statDataHandle cursor;
  bool sorting;
  std::vector<std::unique_ptr<Row>> held;
};

// Ascending by the UTF-8 keys of two rows, 256 bytes each, the first that
// differs deciding (ZVXUTF8strincmp).
int ZVX_CompareStatKeys(const char* const* a, const char* const* b, int count);

#define ZVX_STAT_AGENT_MEMBERS(code)                              \
 public:                                                          \
  void TakeSampleConstructor();                                   \
  static constexpr const char* kCopySite = "zvx_" #code "_agent__Sample_zvx_" #code "_data_t"; \
  ZVX_Stat_Request request;

class zvx_zvxtstbr_agent : public zvx_zvxtstbr_base {
  ZVX_TABLE_AGENT(zvxtstbr)
  ZVX_STAT_AGENT_MEMBERS(zvxtstbr)
};

class zvx_zvxtsteg_agent : public zvx_zvxtsteg_base {
  ZVX_TABLE_AGENT(zvxtsteg)
  ZVX_STAT_AGENT_MEMBERS(zvxtsteg)
};

class zvx_zvxtstmf_agent : public zvx_zvxtstmf_base {
  ZVX_TABLE_AGENT(zvxtstmf)
  ZVX_STAT_AGENT_MEMBERS(zvxtstmf)
  char execGroupFilter[kPushTextSize] = {};
};

class zvx_zvxtstfn_agent : public zvx_zvxtstfn_base {
  ZVX_TABLE_AGENT(zvxtstfn)
  ZVX_STAT_AGENT_MEMBERS(zvxtstfn)
  char execGroupFilter[kPushTextSize] = {};
  char msgFlowFilter[kPushTextSize] = {};
  char subFlowFilter[kPushTextSize] = {};
};

class zvx_zvxtstsf_agent : public zvx_zvxtstsf_base {
  ZVX_TABLE_AGENT(zvxtstsf)
  ZVX_STAT_AGENT_MEMBERS(zvxtstsf)
  char execGroupFilter[kPushTextSize] = {};
  char msgFlowFilter[kPushTextSize] = {};
};
