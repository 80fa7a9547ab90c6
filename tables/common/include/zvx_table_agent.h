// What the agent-wide tables (the component and product-event tables) read of
// the agent itself: its own origin node, self-discovery and its ring of
// product events. The agent object sets it; a test may set a source of its own.
#pragma once

#include "zvx_event_rows.h"

class ZVX_SelfDiscovery;

class ZVX_Table_Agent {
 public:
  virtual ~ZVX_Table_Agent() = default;
  // 128 characters, blank-padded.
  virtual const char* getAgentOriginnode() const = 0;
  // Null before self-discovery was set up.
  virtual ZVX_SelfDiscovery* getSelfDiscovery() = 0;
  // One row of the product-event ring walk (start -1 at the oldest): 1 with
  // the row copied, 0 at the end. Called from framework threads; the agent
  // takes its ring's lock for each call. A source without product events
  // has none.
  virtual int getNextProductEvent(zvx_zvxtprev_data_t* out, int* start, int* current) {
    (void)out;
    (void)start;
    (void)current;
    return 0;
  }
};

// The source set last; null while there is none.
ZVX_Table_Agent* ZVX_TableAgent();
void ZVX_SetTableAgent(ZVX_Table_Agent* agent);
