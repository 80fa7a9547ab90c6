// The event tables of the statistics subsystem.
#pragma once
#include "zvx_event_rows.h"
#include "zvx_table_family.h"

//                code      table       columns               module      bytes alloc
ZVX_TABLE_DECLARE(zvxtbrev, "ZVXTBREV", ZVX_ZVXTBREV_COLUMNS, "zvx01agt", 1712, 10)

// Pushed rows as they are recorded; each sample replays every broker's ring.
class zvx_zvxtbrev_agent : public zvx_zvxtbrev_base {
  ZVX_TABLE_AGENT(zvxtbrev)
};
