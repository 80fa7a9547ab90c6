// Ring of at most capacity event rows, overwritten oldest first. Its slots
// are allocated as rows arrive (a few at set-up, doubling up to the capacity),
// so a large retention costs memory only for the events really kept; when a
// larger block cannot be had the ring wraps at the slots it has. Written under
// its lock taken exclusively, read one row per call under the lock taken
// shared, through a caller-owned cursor (start, current; start -1 begins a walk).
#pragma once
#include <cstring>
#include <memory>

#include "zvx_lock.h"
#include "zvx_new.h"

template <class Row>
class ZVX_EventRing {
 public:
  ZVX_EventRing() = default;
  ZVX_EventRing(const ZVX_EventRing&) = delete;
  ZVX_EventRing& operator=(const ZVX_EventRing&) = delete;

  static constexpr int kFirstSlots = 64;

  // Allocates the first empty slots; false (allocation failure recorded) when
  // they cannot be had: the ring then stays absent.
  bool setup(int cap) {
    lastWritten = -1;
    capacity = cap;
    slots = 0;
    if (capacity < 1) return true;
    const int first = capacity < kFirstSlots ? capacity : kFirstSlots;
    rows.reset(ZVX_NewArray<Row>(static_cast<size_t>(first)));
    if (!rows) return false;
    slots = first;
    for (int i = 0; i < slots; ++i) reinterpret_cast<char*>(&rows[i])[0] = '\0';
    return true;
  }

  // Stores a copy of row; the lock result (0 = stored or no ring).
  int add(const Row& row) {
    ZVX_LockHold hold(lock, ZVX_Lock::EXCLUSIVE);
    if (hold.result() != 0) return hold.result();
    if (rows && slots > 0) {
      if (lastWritten + 1 == slots && slots < capacity) grow();
      lastWritten = (lastWritten + 1) % slots;
      rows[lastWritten] = row;
    }
    return 0;
  }

  // One step of a walk: 1 with a row copied to out, 0 at the end. *lockResult
  // receives the lock result (0 granted).
  int getNext(Row* out, int* start, int* current, int* lockResult) {
    *lockResult = 0;
    if (!rows || slots < 1 || !start || !current) return 0;
    ZVX_LockHold hold(lock, ZVX_Lock::SHARED);
    if (hold.result() != 0) {
      *lockResult = hold.result();
      return 0;
    }
    int result = 0;
    bool over = false;
    if (*start == -1) {
      *start = (lastWritten + 1) % slots;
      if (filled(*start) == false) *start = 0;
      *current = *start;
    } else {
      *current = (*current + 1) % slots;
      if (*current == *start) over = true;
    }
    if (!over && *current >= 0 && *current < slots && filled(*current)) {
      *out = rows[*current];
      result = 1;
    }
    return result;
  }

  int getLockStatus() const { return lock.getStatus(); }
  bool exists() const { return rows != nullptr; }

 private:
  bool filled(int i) const { return reinterpret_cast<const char*>(&rows[i])[0] != '\0'; }

  // Doubles the slots (at most to the capacity) while every slot is in use;
  // without the memory the ring keeps the slots it has and wraps there.
  void grow() {
    const long long wanted = 2LL * slots;
    const int next = wanted < capacity ? static_cast<int>(wanted) : capacity;
    std::unique_ptr<Row[]> larger(new (std::nothrow) Row[static_cast<size_t>(next)]());
    if (!larger) {
      capacity = slots;
      return;
    }
    for (int i = 0; i < slots; ++i) larger[i] = rows[i];
    for (int i = slots; i < next; ++i) reinterpret_cast<char*>(&larger[i])[0] = '\0';
    rows = std::move(larger);
    slots = next;
  }

  int capacity = 0;
  int slots = 0;  // allocated, at most capacity
  int lastWritten = -1;
  std::unique_ptr<Row[]> rows;
  // Its place in the agent's one lock order: docs/threads.md.
  ZVX_Lock lock;
};
