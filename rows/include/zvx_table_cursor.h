// Cursor handles of the resumable row providers.
//
// A sample owns one handle per provider run and clears it before the first
// call. The provider keeps its whole position in the handle and nowhere else,
// so runs of other brokers and other samples never disturb one another:
//  - walk slots: the iterators it creates (anything derived from
//    ZVX_Cursor_Walk); a slot owns its walk. The provider ends its walks and
//    empties the slots when it returns 0;
//  - parent slots: the current parents (execution group, flow, node) of the
//    walks, which belong to the definitions model and are never freed here;
//  - mark: a flag of the run (the broker row of the broker topology).
// Whatever way a run ends, clear() and the destructor free the walks still in
// the handle, so a run that stops early leaks nothing.
#pragma once
#include <cstdint>
#include <memory>

// Base of every walk a provider keeps in a cursor.
class ZVX_Cursor_Walk {
 public:
  virtual ~ZVX_Cursor_Walk() = default;
};

class ZVX_Defined_Object;

template <int Walks, int Parents>
struct ZVX_Cursor {
  std::unique_ptr<ZVX_Cursor_Walk> walk[Walks];
  ZVX_Defined_Object* parent[Parents] = {};
  int32_t mark = 0;

  ZVX_Cursor() = default;
  ZVX_Cursor(const ZVX_Cursor&) = delete;
  ZVX_Cursor& operator=(const ZVX_Cursor&) = delete;
  ~ZVX_Cursor() { clear(); }

  // Frees every walk and empties all slots.
  void clear() {
    for (std::unique_ptr<ZVX_Cursor_Walk>& w : walk) w.reset();
    for (ZVX_Defined_Object*& p : parent) p = nullptr;
    mark = 0;
  }
  bool isClear() const {
    for (const std::unique_ptr<ZVX_Cursor_Walk>& w : walk)
      if (w) return false;
    for (ZVX_Defined_Object* p : parent)
      if (p) return false;
    return mark == 0;
  }
  // Puts a walk into slot i, freeing the one there.
  void setWalk(int i, std::unique_ptr<ZVX_Cursor_Walk> w) { walk[i] = std::move(w); }
  // The same for a walk a provider made: the slot takes it over.
  void setWalk(int i, ZVX_Cursor_Walk* adopted) { walk[i].reset(adopted); }
  void endWalk(int i) { walk[i].reset(); }
  // The walk in slot i (owned by the slot), or null.
  template <class W>
  W* walkAs(int i) const {
    return static_cast<W*>(walk[i].get());
  }
};

// Definition, publish/subscribe and broker-topology rows: three walks and the
// execution group the second walk runs over.
struct brokerDataHandle : ZVX_Cursor<3, 1> {};
// Flow-topology rows: group, flow, node and connection walks and the current
// group, flow and node.
struct brokerNodeDataHandle : ZVX_Cursor<4, 3> {};
