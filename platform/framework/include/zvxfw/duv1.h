// Trace service: one trace file, levels per trace unit.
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
}

// Convenience for a function-local unit.
#define ZVX_TRACE_UNIT(var, name) static DUV1_Unit var = {name, 0, -1}
