// The walks of the statistics providers over one level of a snapshot, kept
// in the cursor's walk slots between rows: members in the set's own order.
#pragma once
#include <cstddef>
#include <vector>

#include "zvx_resource.h"
#include "zvx_table_cursor.h"

template <class T>
struct ZVX_Stat_Walk : ZVX_Cursor_Walk {
  explicit ZVX_Stat_Walk(const std::vector<T*>& items) : items(items) {}
  // The next member, or null at the end.
  T* getNext() { return next < items.size() ? items[next++] : nullptr; }
  // Where the member getNext gave last sits in its set.
  size_t position() const { return next - 1; }

  // The set's observers; the walk lives within one pass over an unchanged snapshot.
  const std::vector<T*>& items;
  size_t next = 0;
};

using ZVX_Resource_Walk = ZVX_Stat_Walk<ZVX_TRBX_Resource>;
using ZVX_Sub_Flow_Walk = ZVX_Stat_Walk<ZVX_Sub_Flow>;
