// The broker table, the definition tables, the topology tables and the
// component table.
#pragma once
#include <cstdint>

#include "zvx_table_family.h"
#include "zvx_table_pushdown.h"
#include "zvx_topo_rows.h"

//                code      table       columns               module      bytes alloc
ZVX_TABLE_DECLARE(zvxtbrkr, "ZVXTBRKR", ZVX_ZVXTBRKR_COLUMNS, "zvx00agt", 1620, 1,
                  "one row per broker: state, its queue manager and the agent's connection, version, process")
ZVX_TABLE_DECLARE(zvxtdfeg, "ZVXTDFEG", ZVX_ZVXTDFEG_COLUMNS, "zvx08agt", 1272, 4,
                  "one row per execution group of the broker's definitions")
ZVX_TABLE_DECLARE(zvxtdfmf, "ZVXTDFMF", ZVX_ZVXTDFMF_COLUMNS, "zvx09agt", 1944, 10,
                  "one row per message flow of the broker's definitions")
ZVX_TABLE_DECLARE(zvxtdffn, "ZVXTDFFN", ZVX_ZVXTDFFN_COLUMNS, "zvx10agt", 4016, 22,
                  "one row per node of every message flow")
ZVX_TABLE_DECLARE(zvxtdsen, "ZVXTDSEN", ZVX_ZVXTDSEN_COLUMNS, "zvx11agt", 808, 6,
                  "publish/subscribe neighbours: one row per inter-broker connection")
ZVX_TABLE_DECLARE(zvxtdses, "ZVXTDSES", ZVX_ZVXTDSES_COLUMNS, "zvx12agt", 3356, 20,
                  "publish/subscribe subscriptions: one row per subscription of every topic")
ZVX_TABLE_DECLARE(zvxtdser, "ZVXTDSER", ZVX_ZVXTDSER_COLUMNS, "zvx13agt", 2176, 10,
                  "retained publications: one row per retained publication of every topic")
ZVX_TABLE_DECLARE(zvxtdsea, "ZVXTDSEA", ZVX_ZVXTDSEA_COLUMNS, "zvx14agt", 1816, 20,
                  "topic access control: one row per access-control entry of every topic")
ZVX_TABLE_DECLARE(zvxtdfna, "ZVXTDFNA", ZVX_ZVXTDFNA_COLUMNS, "zvx16agt", 3712, 16,
                  "the attributes of one node, named by equality filters on EXEC_GROUP, MSG_FLOW and NODE_LABEL")
ZVX_TABLE_DECLARE(zvxtcomp, "ZVXTCOMP", ZVX_ZVXTCOMP_COLUMNS, "zvx15agt", 852, 6,
                  "one row per component of the broker product on the host")
ZVX_TABLE_DECLARE(zvxtbtop, "ZVXTBTOP", ZVX_ZVXTBTOP_COLUMNS, "zvx26agt", 740, 90,
                  "broker topology: the broker, its execution groups and message flows, each with its parent")
ZVX_TABLE_DECLARE(zvxtmtop, "ZVXTMTOP", ZVX_ZVXTMTOP_COLUMNS, "zvx27agt", 2752, 90,
                  "flow topology: one row per connection between two nodes of a message flow")

class zvx_zvxtbrkr_agent : public zvx_zvxtbrkr_base {
  ZVX_TABLE_AGENT(zvxtbrkr)
  void TakeSampleConstructor();
  int32_t historyMode = 0;
};

class zvx_zvxtdfeg_agent : public zvx_zvxtdfeg_base {
  ZVX_TABLE_AGENT(zvxtdfeg)
  void TakeSampleConstructor();
  int32_t historyMode = 0;
};

// A single equality filter on the execution group is pushed down.
class zvx_zvxtdfmf_agent : public zvx_zvxtdfmf_base {
  ZVX_TABLE_AGENT(zvxtdfmf)
  void TakeSampleConstructor();
  int32_t historyMode = 0;
  char execGroupFilter[kPushTextSize] = {};
};

// Single equality filters on the execution group and the flow are pushed
// down, both or neither.
class zvx_zvxtdffn_agent : public zvx_zvxtdffn_base {
  ZVX_TABLE_AGENT(zvxtdffn)
  void TakeSampleConstructor();
  int32_t historyMode = 0;
  char execGroupFilter[kPushTextSize] = {};
  char msgFlowFilter[kPushTextSize] = {};
};

// The publish/subscribe definitions: no filter is pushed down; ZVXTDSER
// refreshes the retained publications first.
class zvx_zvxtdsen_agent : public zvx_zvxtdsen_base {
  ZVX_TABLE_AGENT(zvxtdsen)
  void TakeSampleConstructor();
  int32_t historyMode = 0;
};

class zvx_zvxtdses_agent : public zvx_zvxtdses_base {
  ZVX_TABLE_AGENT(zvxtdses)
  void TakeSampleConstructor();
  int32_t historyMode = 0;
};

class zvx_zvxtdser_agent : public zvx_zvxtdser_base {
  ZVX_TABLE_AGENT(zvxtdser)
  void TakeSampleConstructor();
  int32_t historyMode = 0;
};

class zvx_zvxtdsea_agent : public zvx_zvxtdsea_base {
  ZVX_TABLE_AGENT(zvxtdsea)
  void TakeSampleConstructor();
  int32_t historyMode = 0;
};

// Samples only with one equality filter on each of the three keys.
class zvx_zvxtdfna_agent : public zvx_zvxtdfna_base {
  ZVX_TABLE_AGENT(zvxtdfna)
  void TakeSampleConstructor();
  int32_t historyMode = 0;
  char execGroupFilter[kPushTextSize] = {};
  char msgFlowFilter[kPushTextSize] = {};
  char nodeLabelFilter[kPushTextSize] = {};
};

// Agent-wide: the components of the host from self-discovery, the same rows
// whatever subnodes the request names.
class zvx_zvxtcomp_agent : public zvx_zvxtcomp_base {
  ZVX_TABLE_AGENT(zvxtcomp)
};

// A single equality filter on FROMOBJ is pushed down (the qualifier word is
// not tested).
class zvx_zvxtbtop_agent : public zvx_zvxtbtop_base {
  ZVX_TABLE_AGENT(zvxtbtop)
  void TakeSampleConstructor();
  char fromObjFilter[kPushTextSize] = {};
};

// Single equality filters on the execution group and the flow are pushed
// down, both or neither (the qualifier word is not tested).
class zvx_zvxtmtop_agent : public zvx_zvxtmtop_base {
  ZVX_TABLE_AGENT(zvxtmtop)
  void TakeSampleConstructor();
  char execGroupFilter[kPushTextSize] = {};
  char msgFlowFilter[kPushTextSize] = {};
};
