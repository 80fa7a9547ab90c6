// The sampling skeleton of the tables that walk the agent's subnodes.
//
// A table's TakeSample derives a small sample class from ZVX_Broker_Sample
// and redefines only the hooks its table changes:
//
//   void zvx_zvxtxmpl_agent::TakeSample() {
//     struct Sample : ZVX_Broker_Sample<Sample, zvx_zvxtxmpl_agent> {
//       using ZVX_Broker_Sample::ZVX_Broker_Sample;
//       void readRows(ZVX_Broker_Collector& b) {
//         walk([&] { return b.getXmplInfo(&row, &cursor, agent->execGroupFilter); });
//       }
//     } sample(this, historyMode);
//     sample.run();
//   }
//
// run(), with the table's location keys (module zvxNNagt, points .004, .001,
// .002 and .003 below unless the sample is given other ZVX_Sample_Keys):
//  1. the agent's subnode lock, shared; refused: message 61 ("Subnode", code)
//     at .004 and no rows;
//  2. subnodes in list order; selects(): every one in history mode, else those
//     on the request's subnode list;
//  3. when refreshPass(): refresh() on every selected broker collector, all
//     before the first wait;
//  4. per selected subnode: prepareRow() (its origin node into originnode); for a
//     broker collector: beforeLock() (the refresh pair's wait), the data lock
//     (holdData; refused: message 61 ("BrokerData", code) at .001, no rows of
//     this broker), readRows() under it, the hold released, afterRelease(locked);
//     a collector of another node type: message 62 (its type, "ZVXB") at .002
//     when reportsOtherType() (outside history mode); no collector: message
//     62 ("n/a", "ZVXB") at .003;
//  5. the subnode lock released.
// Lock order: subnode lock, then one collector data lock at a time (and the
// discovery lock inside a provider only); see zvx_broker_collector.h.
//
// The row buffer and the cursor are the sample's own: one row reused for every
// row of the sample (blank at the start, never cleared between provider
// calls), one cursor cleared before each provider run and after it.
#pragma once
#include <cstring>

#include "zvx_broker_collector.h"
#include "zvx_collector.h"
#include "zvx_logger.h"
#include "zvx_msgids.h"
#include "zvx_subnode.h"
#include "zvx_table_family.h"
#include "zvx_trace.h"

// Where samples find the agent's subnodes: the source a test has set, else
// the agent's (set by the agent object), else none (the lock is refused).
ZVX_Subnode_Source* ZVX_TableSubnodes();
// Null restores the agent.
void ZVX_SetTableSubnodes(ZVX_Subnode_Source* source);
void ZVX_SetAgentSubnodes(ZVX_Subnode_Source* agent);

// The skeleton's message locations of one table.
struct ZVX_Sample_Keys {
  explicit ZVX_Sample_Keys(const char* module, int subnodePoint = 4, int dataPoint = 1, int otherTypePoint = 2,
                           int noCollectorPoint = 3);
  char subnodeLock[16];
  char dataLock[16];
  char otherType[16];
  char noCollector[16];
};

template <class Derived, class Agent>
class ZVX_Broker_Sample {
 public:
  using Row = typename Agent::Row;

  ZVX_Broker_Sample(Agent* agent, int historyMode, ZVX_Sample_Keys keys = ZVX_Sample_Keys(Agent::Traits::kModule))
      : agent(agent), historyMode(historyMode), keys(keys) {
    ZVX_BlankRow(&row, Agent::Traits::kColumns, Agent::Traits::kNumColumns);
  }
  ZVX_Broker_Sample(const ZVX_Broker_Sample&) = delete;
  ZVX_Broker_Sample& operator=(const ZVX_Broker_Sample&) = delete;

  void run() {
    ZVX_TraceScope trace(&Agent::Traits::traceUnit);
    Derived& d = static_cast<Derived&>(*this);
    ZVX_Subnode_Source* source = ZVX_TableSubnodes();
    ZVX_SubnodeHold hold(*source);
    if (hold.result() != 0) {
      ZVX_Log(keys.subnodeLock, 0, 0, ZVXA061E, "si", "Subnode", hold.result());
      return;
    }
    if (d.refreshPass()) {
      for (ZVX_Subnode* s = source->getSubnodeList(); s; s = s->getNextSubnode()) {
        if (!d.selects(s)) continue;
        if (ZVX_Broker_Collector* b = ZVX_BrokerCollectorOf(s->getCollector())) d.refresh(*b);
      }
    }
    for (ZVX_Subnode* s = source->getSubnodeList(); s; s = s->getNextSubnode()) {
      if (!d.selects(s)) continue;
      d.prepareRow(s);
      ZVX_Collector* c = s->getCollector();
      if (ZVX_Broker_Collector* b = ZVX_BrokerCollectorOf(c)) {
        d.beforeLock(*b);
        auto data = d.holdData(*b);
        if (data.result() != 0) {
          ZVX_Log(keys.dataLock, 0, 0, ZVXA061E, "si", "BrokerData", data.result());
          d.afterRelease(*b, false);
          continue;
        }
        d.readRows(*b);
        data.release();
        d.afterRelease(*b, true);
      } else if (c) {
        if (d.reportsOtherType()) ZVX_Log(keys.otherType, 0, 0, ZVXA062E, "ss", c->getNodeType(), "ZVXB");
      } else {
        ZVX_Log(keys.noCollector, 0, 0, ZVXA062E, "ss", "n/a", "ZVXB");
      }
    }
  }

  // Hooks and their defaults.
  bool selects(ZVX_Subnode* s) { return historyMode || agent->OnSubnodeList(s->getNodeChars()); }
  // The columns the sampler owns: originnode.
  void prepareRow(ZVX_Subnode* s) { std::memcpy(row.originnode, s->getOriginnode(), sizeof row.originnode); }
  bool refreshPass() { return false; }
  void refresh(ZVX_Broker_Collector&) {}
  void beforeLock(ZVX_Broker_Collector&) {}
  // The data lock readRows runs under: a hold with result() and release().
  ZVX_DataHold holdData(ZVX_Broker_Collector& b) { return b.accessData(); }
  void readRows(ZVX_Broker_Collector&) {}
  void afterRelease(ZVX_Broker_Collector&, bool /*locked*/) {}
  bool reportsOtherType() { return !historyMode; }

 protected:
  // One provider run: the cursor cleared, next() called until it gives 0, each
  // filled row handed to AddData; the cursor freed of what the run left.
  template <class Cursor, class Next>
  void walk(Cursor& c, Next next) {
    c.clear();
    while (next()) agent->AddData(&row, 1);
    c.clear();
  }
  template <class Next>
  void walk(Next next) {
    walk(cursor, next);
  }

  Agent* agent;
  int historyMode;
  Row row;
  brokerDataHandle cursor;
  ZVX_Sample_Keys keys;
};
