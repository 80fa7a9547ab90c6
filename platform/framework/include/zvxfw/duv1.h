// Trace service: one trace file, levels per trace unit.
//
// Settings (read at the first use and again by DUV1_Reconfigure):
//   ZVX_TRACE       levels per unit, e.g. "*=0x80,zvxathrd=0xC1"; entries are
//                   read left to right and the last one that matches a unit
//                   wins; a name ending in '*' matches by prefix, "*" matches
//                   all. Values in hex (0x..) or decimal. Default "*=0x80".
//   ZVX_TRACE_FILE  the trace file, default <run dir>/trace.log; "-" = stderr.
// A record is one line per text line: local time, thread id, unit name, text.
// DUV1_Printf and DUV1_Dump write only for a unit whose level is not 0; the
// caller tests the level bits it means (detail, error). DUV1_Event writes only
// with DUV1_FLOW set. Dumps are cut to 64 KiB.
#pragma once
#include <cstddef>

extern "C" {

enum {
  DUV1_DETAIL = 0x01,
  DUV1_FLOW = 0x40,   // entry and exit events
  DUV1_ERROR = 0x80,
};
enum { DUV1_ENTRY = 1, DUV1_EXIT = 2 };

// A trace unit: a name (the function's or module's) and its cached level.
struct DUV1_Unit {
  const char* name;
  int level;       // bits above
  int generation;  // trace configuration generation the level was read at
};

// Returns the unit's level bits from the trace configuration.
int DUV1_Sync(DUV1_Unit* unit);
void DUV1_Event(DUV1_Unit* unit, int kind);
void DUV1_Printf(DUV1_Unit* unit, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void DUV1_Dump(DUV1_Unit* unit, const char* title, const void* data, size_t length);

// Re-reads ZVX_TRACE and ZVX_TRACE_FILE; every unit picks up its new level at
// its next DUV1_Sync (the configuration generation changes).
void DUV1_Reconfigure(void);
}

// Convenience for a function-local unit.
#define ZVX_TRACE_UNIT(var, name) static DUV1_Unit var = {name, 0, -1}
