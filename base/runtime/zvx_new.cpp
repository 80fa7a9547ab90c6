/*
 * Counts failed allocations per thread and reports each to the recorder once. beginAllocation must
 * run before the attempt to clear a stale mark; if the new-handler then records the failure,
 * recordFailureUnlessRecorded only counts it.
 */
#include "zvx_new.h"

#include <atomic>

namespace {
// Set by the installed new-handler so that ZVX_New does not record twice.
thread_local bool tRecordedByNewHandler = false;
std::atomic<void (*)()> gRecorder{nullptr};
thread_local unsigned tFailures = 0;

bool takeRecordedByNewHandler() {
  const bool recorded = tRecordedByNewHandler;
  tRecordedByNewHandler = false;
  return recorded;
}
}  // namespace

namespace ZVX_Alloc {

void recordFailure() {
  ++tFailures;
  // With no recorder set, the failure is only counted.
  if (void (*recorder)() = gRecorder.load()) recorder();
}

void setFailureRecorder(void (*recorder)()) { gRecorder.store(recorder); }

void noteRecordedByNewHandler() { tRecordedByNewHandler = true; }

thread_local int failCountdown = 0;

void beginAllocation() { takeRecordedByNewHandler(); }

void recordFailureUnlessRecorded() {
  if (!takeRecordedByNewHandler())
    recordFailure();
  else
    ++tFailures;
}

unsigned failuresSoFar() { return tFailures; }

// Zero or less turns the countdown off, for the calling thread only.
void failNth(int n) { failCountdown = n > 0 ? n : 0; }

}  // namespace ZVX_Alloc
