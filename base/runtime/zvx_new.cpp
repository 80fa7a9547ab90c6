#include "zvx_new.h"

#include "zvx_exception.h"

bool ZVX_NewHandlerRecorded();

namespace {
thread_local int tFailCountdown = 0;
}

namespace ZVX_Alloc {

void recordFailure() {
  ZVX_Exception_Handler* h = ZVX_Exception_Handler::getHandler();
  if (h) h->createNewException();
}

bool hookFails() {
  if (tFailCountdown <= 0) return false;
  if (--tFailCountdown == 0) return true;
  return false;
}

void beginAllocation() { ZVX_NewHandlerRecorded(); }

void recordFailureUnlessRecorded() {
  if (!ZVX_NewHandlerRecorded()) recordFailure();
}

void failNth(int n) { tFailCountdown = n > 0 ? n : 0; }

}  // namespace ZVX_Alloc
