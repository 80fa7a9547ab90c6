// Cache hints for the walks over a resource tree: its resources and records
// are separate heap objects, and a walk that asks for the next ones a few
// steps before it reaches them waits for memory far less. Hints change
// nothing the walk computes.
#pragma once
#include <cstddef>
#include <vector>

// Asks for the lines of the first bytes bytes at p (null: nothing). Always
// inlined: the compiler takes a function that only prefetches for one
// without effect and drops its calls where it does not inline it.
[[gnu::always_inline]] inline void ZVX_PrefetchLines(const void* p, size_t bytes) {
  if (!p) return;
  const char* c = static_cast<const char*>(p);
  for (size_t at = 0; at < bytes; at += 64) __builtin_prefetch(c + at);
  __builtin_prefetch(c + bytes - 1);
}

// Calls each(items[i]) in order while it answers true; answers false when
// one answered false. The object kFar items ahead is asked for, and ahead()
// (which may read that object's own fields, arrived by then) runs on the item
// kNear ahead, and first on the first kNear items.
template <class T, class Ahead, class Each>
bool ZVX_WalkAhead(const std::vector<T*>& items, Ahead ahead, Each each) {
  constexpr size_t kNear = 4, kFar = 8;
  const size_t n = items.size();
  for (size_t i = 0; i < n && i < kFar; ++i) __builtin_prefetch(items[i]);
  for (size_t i = 0; i < n && i < kNear; ++i) ahead(items[i]);
  for (size_t i = 0; i < n; ++i) {
    if (i + kFar < n) __builtin_prefetch(items[i + kFar]);
    if (i + kNear < n) ahead(items[i + kNear]);
    if (!each(items[i])) return false;
  }
  return true;
}

// The objects of the first items of a list about to be walked.
template <class T>
void ZVX_PrefetchFirst(const std::vector<T*>& items) {
  const size_t n = items.size() < 8 ? items.size() : 8;
  for (size_t i = 0; i < n; ++i) __builtin_prefetch(items[i]);
}
