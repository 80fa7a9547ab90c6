// Shared helpers of the queue-manager messaging sources: entry/exit trace of a
// function's trace unit, allocation-failure handling.
#pragma once
#include "zvx_exception.h"
#include "zvx_logger.h"
#include "zvx_trace.h"

namespace zvx_qmgr {

using Scope = ZVX_TraceScope;
inline constexpr auto& logMsg = ZVX_Log;  // the process logger's logMessage

// The thread's pending allocation failure, handled and removed with where.
inline void handleAllocFailure(const char* where) {
  if (pExcHndlr && pExcHndlr->getExcType() == 11) pExcHndlr->handleAndRemove(where);
}

inline void terminateOnNew(const char* where) {
  if (pExcHndlr) pExcHndlr->terminateOnNew(where);
}

// Copies at most size-1 characters of text (NULL: empty).
inline void copyName(char* out, int size, const char* text) {
  int i = 0;
  if (text)
    for (; i < size - 1 && text[i]; ++i) out[i] = text[i];
  out[i] = '\0';
}

}  // namespace zvx_qmgr
