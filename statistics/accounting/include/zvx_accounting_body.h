// What the filing of an accounting publication reads of its body, read in
// one pass over the body's parse events (no tree): the same values the
// sample's field tables read from the body's tree, found as the tree's paths
// find them (the first MessageFlow, Threads and Nodes under the root, every
// ThreadStatistics and NodeStatistics of those, every TerminalStatistics of a
// node; at most the caps of entries kept, all of them counted).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "zvx_accounting_samples.h"

struct ZVX_Accounting_Body {
  // An attribute's text: null when absent.
  struct Text {
    std::string value;
    bool present = false;
    const char* get() const { return present ? value.c_str() : nullptr; }
  };
  struct Node {
    ZVX_Node_Values v{};
    uint32_t terminalCount = 0;  // TerminalStatistics elements of the node
    std::vector<ZVX_Terminal_Values> terminals;  // at most kMaxTerminalSamples
  };

  Text recordType;  // @RecordType of the root
  Text brokerUUID, groupName, groupUUID, flowName;  // MessageFlow.@...
  bool hasFlow = false;  // a MessageFlow under the root
  ZVX_Flow_Values flow{};
  ZVX_Sample_Counts counts{};
  unsigned long threadsPresent = 0;
  unsigned long nodesPresent = 0;
  std::vector<ZVX_Thread_Values> threads;  // at most kMaxThreadSamples
  std::vector<Node> nodes;                 // at most kMaxNodeSamples; used: nodesKept
  size_t nodesKept = 0;

  // Reads the body's text (the reader and checks of a tree parse); false,
  // with nothing to be used, when it does not parse or cannot be read so.
  // What it held before is overwritten, its room kept.
  bool read(const char* data, uint32_t length);
};
