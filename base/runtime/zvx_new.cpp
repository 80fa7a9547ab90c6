#include "zvx_new.h"

#include <atomic>

namespace {
thread_local int tFailCountdown = 0;
// Set by the installed new-handler so that ZVX_New does not record twice.
thread_local bool tRecordedByNewHandler = false;
std::atomic<void (*)()> gRecorder{nullptr};

bool takeRecordedByNewHandler() {
  const bool recorded = tRecordedByNewHandler;
  tRecordedByNewHandler = false;
  return recorded;
}
}  // namespace

namespace ZVX_Alloc {

void recordFailure() {
  if (void (*recorder)() = gRecorder.load()) recorder();
}

void setFailureRecorder(void (*recorder)()) { gRecorder.store(recorder); }

void noteRecordedByNewHandler() { tRecordedByNewHandler = true; }

bool hookFails() {
  if (tFailCountdown <= 0) return false;
  if (--tFailCountdown == 0) return true;
  return false;
}

void beginAllocation() { takeRecordedByNewHandler(); }

void recordFailureUnlessRecorded() {
  if (!takeRecordedByNewHandler()) recordFailure();
}

void failNth(int n) { tFailCountdown = n > 0 ? n : 0; }

}  // namespace ZVX_Alloc
