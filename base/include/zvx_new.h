// Allocation with the agent's failure convention: a failed allocation records
// an allocation failure (type 11) for the calling thread and yields null.
// Never throws. A test hook can make the Nth allocation of a thread fail.
#pragma once
#include <cstddef>
#include <memory>
#include <new>
#include <utility>

namespace ZVX_Alloc {
// Records the failure for the calling thread through the recorder that the
// exception handler installs when it is part of the program (a program
// without it, the dump tool, gets null and nothing recorded).
void recordFailure();
void setFailureRecorder(void (*recorder)());
// The exception handler's new-handler recorded this thread's failure itself.
void noteRecordedByNewHandler();
// The calling thread's countdown to the allocation that fails (0: none).
extern thread_local int failCountdown;
// True when the hook says the next allocation of this thread must fail.
inline bool hookFails() { return failCountdown > 0 && --failCountdown == 0; }
// Allocation failures of the calling thread so far (a count that only grows).
unsigned failuresSoFar();
// Make the nth (1-based) allocation of the calling thread fail; 0 turns it off.
void failNth(int n);
// Real allocation failures: the installed new-handler may have recorded it already.
void beginAllocation();
void recordFailureUnlessRecorded();
}  // namespace ZVX_Alloc

template <class T, class... Args>
T* ZVX_New(Args&&... args) {
  if (ZVX_Alloc::hookFails()) {
    ZVX_Alloc::recordFailure();
    return nullptr;
  }
  ZVX_Alloc::beginAllocation();
  T* p = new (std::nothrow) T(std::forward<Args>(args)...);
  if (!p) ZVX_Alloc::recordFailureUnlessRecorded();
  return p;
}

// ZVX_New into an owning handle (empty when the allocation failed).
template <class T, class... Args>
std::unique_ptr<T> ZVX_NewOwned(Args&&... args) {
  return std::unique_ptr<T>(ZVX_New<T>(std::forward<Args>(args)...));
}

template <class T>
T* ZVX_NewArray(size_t n) {
  if (ZVX_Alloc::hookFails()) {
    ZVX_Alloc::recordFailure();
    return nullptr;
  }
  ZVX_Alloc::beginAllocation();
  T* p = new (std::nothrow) T[n]();
  if (!p) ZVX_Alloc::recordFailureUnlessRecorded();
  return p;
}
