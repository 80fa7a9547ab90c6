// The event tables of the statistics subsystem.
#pragma once
#include "zvx_event_rows.h"
#include "zvx_table_family.h"

//                code      table       columns               module      bytes alloc
ZVX_TABLE_DECLARE(zvxtbrev, "ZVXTBREV", ZVX_ZVXTBREV_COLUMNS, "zvx01agt", 1712, 10,
                  "broker events: one row per recorded topic of a broker's event publication")
ZVX_TABLE_DECLARE(zvxtflev, "ZVXTFLEV", ZVX_ZVXTFLEV_COLUMNS, "zvx02agt", 2856, 10,
                  "message-flow events read from the broker's shared memory (pushed and kept in a ring)")
ZVX_TABLE_DECLARE(zvxtprev, "ZVXTPREV", ZVX_ZVXTPREV_COLUMNS, "zvx03agt", 1176, 10,
                  "product events: one row per message the agent logs as a product event")

// Pushed rows as they are recorded; each sample replays every broker's ring.
class zvx_zvxtbrev_agent : public zvx_zvxtbrev_base {
  ZVX_TABLE_AGENT(zvxtbrev)
};

// Pushed by each broker's flow-events thread; each sample replays every
// covered broker's flow-event ring.
class zvx_zvxtflev_agent : public zvx_zvxtflev_base {
  ZVX_TABLE_AGENT(zvxtflev)
};

// Agent-wide: pushed by whichever thread logs a product event; each sample
// replays the agent's ring (no subnode walk).
class zvx_zvxtprev_agent : public zvx_zvxtprev_base {
  ZVX_TABLE_AGENT(zvxtprev)
};
