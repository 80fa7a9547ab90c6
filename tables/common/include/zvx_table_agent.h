// What the agent-wide tables (the component table) read of the agent itself:
// its own origin node and self-discovery. The agent object sets it; a test
// may set a source of its own.
#pragma once

class ZVX_SelfDiscovery;

class ZVX_Table_Agent {
 public:
  virtual ~ZVX_Table_Agent() = default;
  // 128 characters, blank-padded.
  virtual const char* getAgentOriginnode() const = 0;
  // Null before self-discovery was set up.
  virtual ZVX_SelfDiscovery* getSelfDiscovery() = 0;
};

// The source set last; null while there is none.
ZVX_Table_Agent* ZVX_TableAgent();
void ZVX_SetTableAgent(ZVX_Table_Agent* agent);
