// Entry and exit events of one function's trace unit, and its level bits.
#pragma once
#include <zvxfw/duv1.h>

class ZVX_TraceScope {
 public:
  explicit ZVX_TraceScope(DUV1_Unit* u) : unit(u), level(DUV1_Sync(u)) {
    if (level & DUV1_FLOW) DUV1_Event(unit, DUV1_ENTRY);
  }
  ~ZVX_TraceScope() {
    if (level & DUV1_FLOW) DUV1_Event(unit, DUV1_EXIT);
  }
  ZVX_TraceScope(const ZVX_TraceScope&) = delete;
  ZVX_TraceScope& operator=(const ZVX_TraceScope&) = delete;
  bool detail() const { return (level & DUV1_DETAIL) != 0; }
  bool error() const { return (level & DUV1_ERROR) != 0; }
  DUV1_Unit* get() const { return unit; }
  // A detail or error line when the unit's level has that bit.
  void detail(const char* text) const {
    if (level & DUV1_DETAIL) DUV1_Printf(unit, "%s", text);
  }
  void error(const char* text) const {
    if (level & DUV1_ERROR) DUV1_Printf(unit, "%s", text);
  }

 private:
  DUV1_Unit* unit;
  int level;
};
