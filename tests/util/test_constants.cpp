// The broker vocabulary: the flow-node type table and the terminal mapping.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "zvx_constants.h"

namespace {

TEST(BrokerVocabulary, NodeTypeTable) {
  // The total of 3520 bytes pins the table's size at compile time. A row added or widened stops
  // the build until this line and the count of 88 below are brought into step.
  static_assert(sizeof ZVX_CONARRAY_NODENAMES == 88 * 40);
  struct Case {
    int index;
    const char* name;
  } cases[] = {
      {0, "ComYrdJXInputNode"},   {2, "ComTassekMonitorNode"}, {16, "BrokerNode"},
      {17, "ExecutionGroupNode"}, {18, "MessageFlowNode"},     {24, "ComYrdJXReplyNode"},
      {87, "ComYrdPhpComputeNode"},
  };
  for (const auto& c : cases) {
    // Both directions are checked, so a shifted row fails even when the lookup agrees with the
    // shifted table.
    EXPECT_STREQ(ZVX_CONARRAY_NODENAMES[c.index], c.name);
    EXPECT_EQ(ZVX_NodeTypeIndex(c.name), c.index);
  }
  std::set<std::string> distinct;
  for (const auto& entry : ZVX_CONARRAY_NODENAMES) {
    // The bounded length keeps an unterminated row from being read into the next one: it yields
    // the full row size and fails the check below.
    size_t len = strnlen(entry, sizeof entry);
    EXPECT_GT(len, 0u);
    EXPECT_LT(len, sizeof entry) << "each entry is terminated";
    distinct.insert(entry);
  }
  EXPECT_EQ(distinct.size(), 88u);
  // The five extra node types are not in the table.
  for (const char* name : {ZVX_CONSTR_NODE_NEONFORMATTER, ZVX_CONSTR_NODE_DEBUG, ZVX_CONSTR_NODE_NEONMAP,
                           ZVX_CONSTR_NODE_NEONRULESEVALUATION, ZVX_CONSTR_NODE_NEONTRANSFORM})
    EXPECT_EQ(ZVX_NodeTypeIndex(name), -1) << name;
  EXPECT_EQ(ZVX_NodeTypeIndex("comyrdjxinputnode"), -1) << "names match exactly";
  EXPECT_EQ(ZVX_NodeTypeIndex(""), -1);
  EXPECT_EQ(ZVX_NodeTypeIndex(nullptr), -1);
}

TEST(BrokerVocabulary, ShownTerminalNames) {
  // Matching is exact and covers the whole name, so "out1" and "Out" both fall to the default.
  // Empty and null names give "n/a" instead, which keeps a missing terminal apart from an unlisted
  // one.
  struct Case {
    const char* terminal;
    const char* shown;
  } cases[] = {
      {"out", "zvx.out"},           {"true", "zvx.true"},       {"timeout", "zvx.timeout"},
      {"response", "zvx.response"}, {"false", "zvx.false"},     {"catch", "zvx.catch"},
      {"control", "zvx.control"},   {"failure", "zvx.failure"}, {"unknown", "zvx.unknown"},
      {"out1", "zvx.default"},      {"Out", "zvx.default"},     {"noMatch", "zvx.default"},
      {"", "n/a"},                  {nullptr, "n/a"},
  };
  for (const auto& c : cases)
    EXPECT_STREQ(ZVX_ShownTerminalName(c.terminal), c.shown) << (c.terminal ? c.terminal : "(null)");
}

TEST(BrokerVocabulary, BrokerElementPieces) {
  std::string element = std::string(ZVX_CONSTR_CMD_BROKER_START) + "U1" + ZVX_CONSTR_CMD_BROKER_LABEL + "B1" +
                        ZVX_CONSTR_CMD_BROKER_END;
  EXPECT_EQ(element, "<Broker uuid=\"U1\" label=\"B1\" version=\"1\">");
  // This end piece closes three elements, Report, ExecutionGroup and Broker, so the Broker start
  // tag has to be written before this text.
  std::string flowNodes = std::string(ZVX_CONSTR_CMD_EGROUP_START) + "G" + ZVX_CONSTR_CMD_FLOW_NODES_MID + "F" +
                          ZVX_CONSTR_CMD_FLOW_REPORT_END;
  EXPECT_EQ(flowNodes,
            "<ExecutionGroup uuid=\"G\"><Report recursive=\"yes\"><MessageFlow uuid=\"F\"/></Report>"
            "</ExecutionGroup></Broker>");
}

}  // namespace
