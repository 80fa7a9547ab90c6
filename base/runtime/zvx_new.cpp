#include "zvx_new.h"

#include "zvx_exception.h"

bool ZVX_NewHandlerRecorded();

namespace ZVX_Alloc {

void recordFailure() {
  ZVX_Exception_Handler* h = ZVX_Exception_Handler::getHandler();
  if (h) h->createNewException();
}

thread_local int failCountdown = 0;

void beginAllocation() { ZVX_NewHandlerRecorded(); }

void recordFailureUnlessRecorded() {
  if (!ZVX_NewHandlerRecorded()) recordFailure();
}

void failNth(int n) { failCountdown = n > 0 ? n : 0; }

}  // namespace ZVX_Alloc
