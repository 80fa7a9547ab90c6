// Entry/exit trace of one function's trace unit (XML utilities and parameters).
#pragma once
#include <zvxfw/duv1.h>

namespace zvx_xml_trace {

class Scope {
 public:
  explicit Scope(DUV1_Unit* u) : unit(u), level(DUV1_Sync(u)) {
    if (level & DUV1_FLOW) DUV1_Event(unit, DUV1_ENTRY);
  }
  ~Scope() {
    if (level & DUV1_FLOW) DUV1_Event(unit, DUV1_EXIT);
  }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
  bool detail() const { return level & DUV1_DETAIL; }
  bool error() const { return level & DUV1_ERROR; }
  DUV1_Unit* get() const { return unit; }

 private:
  DUV1_Unit* unit;
  int level;
};

}  // namespace zvx_xml_trace
