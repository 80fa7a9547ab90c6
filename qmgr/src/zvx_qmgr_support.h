// Shared helpers of the queue-manager messaging sources: entry/exit trace of a
// function's trace unit, message logging, allocation-failure handling.
#pragma once
#include <cstdarg>

#include <zvxfw/duv1.h>

#include "zvx_exception.h"
#include "zvx_logger.h"

namespace zvx_qmgr {

class Scope {
 public:
  explicit Scope(DUV1_Unit* u) : unit(u), level(DUV1_Sync(u)) {
    if (level & DUV1_FLOW) DUV1_Event(unit, DUV1_ENTRY);
  }
  ~Scope() {
    if (level & DUV1_FLOW) DUV1_Event(unit, DUV1_EXIT);
  }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
  bool detail() const { return (level & DUV1_DETAIL) != 0; }
  bool error() const { return (level & DUV1_ERROR) != 0; }
  DUV1_Unit* get() const { return unit; }

 private:
  DUV1_Unit* unit;
  int level;
};

// event and universal: 1 logs the message as product event and to the
// framework's log as well.
inline void logMsg(const char* key, int event, int universal, int msgIndex, const char* types, ...) {
  if (!pLogger) return;
  va_list ap;
  va_start(ap, types);
  pLogger->vlogMessage(key, event, universal, msgIndex, types, ap);
  va_end(ap);
}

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
