// Fixed-capacity ring of event rows, overwritten oldest first. Written under
// its lock taken exclusively, read one row per call under the lock taken
// shared, through a caller-owned cursor (start, current; start -1 begins a walk).
#pragma once
#include <cstring>

#include "zvx_lock.h"
#include "zvx_new.h"

template <class Row>
class ZVX_EventRing {
 public:
  ZVX_EventRing() = default;
  ~ZVX_EventRing() { delete[] rows; }
  ZVX_EventRing(const ZVX_EventRing&) = delete;
  ZVX_EventRing& operator=(const ZVX_EventRing&) = delete;

  // Allocates capacity empty slots; false (allocation failure recorded) when
  // they cannot be had: the ring then stays absent.
  bool setup(int cap) {
    lastWritten = -1;
    capacity = cap;
    if (capacity < 1) return true;
    rows = ZVX_NewArray<Row>(static_cast<size_t>(capacity));
    if (!rows) return false;
    for (int i = 0; i < capacity; ++i) reinterpret_cast<char*>(&rows[i])[0] = '\0';
    return true;
  }

  // Stores a copy of row; the lock result (0 = stored or no ring).
  int add(const Row& row) {
    ZVX_LockHold hold(lock, ZVX_Lock::EXCLUSIVE);
    if (hold.result() != 0) return hold.result();
    if (rows && capacity > 0) {
      lastWritten = (lastWritten + 1) % capacity;
      rows[lastWritten] = row;
    }
    return 0;
  }

  // One step of a walk: 1 with a row copied to out, 0 at the end. *lockResult
  // receives the lock result (0 granted).
  int getNext(Row* out, int* start, int* current, int* lockResult) {
    *lockResult = 0;
    if (!rows || capacity < 1 || !start || !current) return 0;
    ZVX_LockHold hold(lock, ZVX_Lock::SHARED);
    if (hold.result() != 0) {
      *lockResult = hold.result();
      return 0;
    }
    int result = 0;
    bool over = false;
    if (*start == -1) {
      *start = (lastWritten + 1) % capacity;
      if (filled(*start) == false) *start = 0;
      *current = *start;
    } else {
      *current = (*current + 1) % capacity;
      if (*current == *start) over = true;
    }
    if (!over && *current >= 0 && *current < capacity && filled(*current)) {
      *out = rows[*current];
      result = 1;
    }
    return result;
  }

  int getLockStatus() const { return lock.getStatus(); }
  bool exists() const { return rows != nullptr; }

 private:
  bool filled(int i) const { return reinterpret_cast<const char*>(&rows[i])[0] != '\0'; }

  int capacity = 0;
  int lastWritten = -1;
  Row* rows = nullptr;
  // Its place in the agent's one lock order: docs/threads.md.
  ZVX_Lock lock;
};
