// The four publish/subscribe statistics tables: ZVXTPSST (execution-group
// statistics), ZVXTPSMS (multicast summary), ZVXTPSMG (multicast groups) and
// ZVXTPSMT (multicast topics). They share one request logic
// (ZVX_PubSub_Request): the on-demand and history flags from the situation
// name, the QUERYTYPE and name filters pushed down to the query, and the
// history recording of every broker collector for a history request.
//
// Threads: the framework runs the constructor, TakeSample and the destructor
// of a request on its threads. Lock order: the agent's subnode lock, then one
// collector's publish/subscribe statistics lock at a time (shared while its
// rows are read; the recording takes it exclusively inside the sub-collector,
// never while the sample holds it shared).
#pragma once
#include <cstdint>

#include "zvx_pubsub_rows.h"
#include "zvx_table_family.h"
#include "zvx_table_pushdown.h"
#include "zvx_table_sample.h"

//                code      table       columns               module      bytes alloc
ZVX_TABLE_DECLARE(zvxtpsst, "ZVXTPSST", ZVX_ZVXTPSST_COLUMNS, "zvx22agt", 828, 10,
                  "publish/subscribe statistics: one row per sample of an execution group")
ZVX_TABLE_DECLARE(zvxtpsms, "ZVXTPSMS", ZVX_ZVXTPSMS_COLUMNS, "zvx23agt", 692, 10,
                  "publish/subscribe statistics: one row per multicast summary sample")
ZVX_TABLE_DECLARE(zvxtpsmg, "ZVXTPSMG", ZVX_ZVXTPSMG_COLUMNS, "zvx24agt", 1012, 10,
                  "publish/subscribe statistics: one row per multicast group of a sample")
ZVX_TABLE_DECLARE(zvxtpsmt, "ZVXTPSMT", ZVX_ZVXTPSMT_COLUMNS, "zvx25agt", 1460, 10,
                  "publish/subscribe statistics: one row per multicast topic of a sample")

// The topic filter is as wide as the MC_TOPIC column (512 bytes).
inline constexpr int kPubSubTopicFilterSize = 513;

// The request state and logic of the four tables.
class ZVX_PubSub_Request {
 public:
  int32_t onDemandRequest = 0;          // the situation name is empty
  int32_t historyRequest = 0;           // the situation name begins "DIVUVERO_"
  int32_t historyRecordingStarted = 0;  // the first sample of a history request has run
  int32_t historyInterval = 0;          // seconds, history requests only
  char execGroupFilter[kPushTextSize] = {};
  char mcGroupFilter[kPushTextSize] = {};          // ZVXTPSMG, ZVXTPSMT
  char mcTopicFilter[kPubSubTopicFilterSize] = {};  // ZVXTPSMT
  int32_t queryType = 0;                           // 0 newest, 1 all, 2 history
  // The request's key with the collectors' history recording and marks:
  // unique for the process's life, so a later request never passes for it.
  const uint64_t requestKey = nextKey();

 protected:
  // Decodes the request: flags, interval, the first names of EXEC_GROUP,
  // MC_GROUP and MC_TOPIC pushed down together or not at all, QUERYTYPE on
  // its own; a history request raises the recording of every broker collector.
  void decode(ylorv* request, int tableType, int names, const char* module);
  // A history request lowers the recording of every broker collector.
  void end(ylorv* request, int tableType, const char* module);
  // One sample of the request over the broker subnodes.
  template <class Agent>
  void sample(Agent* agent, int tableType);

 private:
  static uint64_t nextKey();
  void recordHistory(int on, int tableType, const char* module);
};

template <class Agent>
class ZVX_PubSub_Sample : public ZVX_Broker_Sample<ZVX_PubSub_Sample<Agent>, Agent> {
  using Base = ZVX_Broker_Sample<ZVX_PubSub_Sample<Agent>, Agent>;

 public:
  ZVX_PubSub_Sample(Agent* a, int table) : Base(a, a->historyRequest), tableType(table) {
    handle.requester = a->requestKey;
  }
  void prepareRow(ZVX_Subnode* s) {
    Base::prepareRow(s);
    this->row.querytype = this->agent->queryType;
  }
  // The first sample of a history request counts it with every collector.
  void beforeLock(ZVX_Broker_Collector& b) {
    Agent* a = this->agent;
    if (a->historyRequest && !a->historyRecordingStarted)
      b.setPubSubStatHistoryRecording(1, a->historyInterval, tableType, a->requestKey, a->execGroupFilter);
  }
  // The end of a history collection on this collector (a raise again).
  void afterRelease(ZVX_Broker_Collector& b, bool) {
    Agent* a = this->agent;
    if (a->historyRequest)
      b.setPubSubStatHistoryRecording(1, a->historyInterval, tableType, a->requestKey, a->execGroupFilter);
  }
  ZVX_DataHold holdData(ZVX_Broker_Collector& b) { return b.accessPubSubStatData(); }
  void readRows(ZVX_Broker_Collector& b) {
    Agent* a = this->agent;
    // Kind 2 outside history: the newest samples, the rows still showing 2.
    const int kind = !a->historyRequest && a->queryType == 2 ? 0 : a->queryType;
    this->walk(handle, [&] {
      return b.getPubSubStatData(&this->row, tableType, &handle, kind, a->onDemandRequest, a->execGroupFilter,
                                 a->mcGroupFilter, a->mcTopicFilter);
    });
  }

 private:
  pubsubstatDataHandle handle;
  int tableType;
};

template <class Agent>
void ZVX_PubSub_Request::sample(Agent* agent, int tableType) {
  ZVX_PubSub_Sample<Agent> s(agent, tableType);
  s.run();
  if (historyRequest) historyRecordingStarted = 1;
}

class zvx_zvxtpsst_agent : public zvx_zvxtpsst_base, public ZVX_PubSub_Request {
  ZVX_TABLE_AGENT(zvxtpsst)
  void TakeSampleConstructor();
  void TakeSampleDestructor();
};

class zvx_zvxtpsms_agent : public zvx_zvxtpsms_base, public ZVX_PubSub_Request {
  ZVX_TABLE_AGENT(zvxtpsms)
  void TakeSampleConstructor();
  void TakeSampleDestructor();
};

class zvx_zvxtpsmg_agent : public zvx_zvxtpsmg_base, public ZVX_PubSub_Request {
  ZVX_TABLE_AGENT(zvxtpsmg)
  void TakeSampleConstructor();
  void TakeSampleDestructor();
};

class zvx_zvxtpsmt_agent : public zvx_zvxtpsmt_base, public ZVX_PubSub_Request {
  ZVX_TABLE_AGENT(zvxtpsmt)
  void TakeSampleConstructor();
  void TakeSampleDestructor();
};
