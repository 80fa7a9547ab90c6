// The single message logger of a process.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <memory>

#include "zvx_msgids.h"
#include <zvxfw/zehm.h>

class YlorvAutomationCapsule;

class ZVX_Logger {
 public:
  ZVX_Logger();
  ~ZVX_Logger();
  ZVX_Logger(const ZVX_Logger&) = delete;
  ZVX_Logger& operator=(const ZVX_Logger&) = delete;

  // Logs message msgIndex at location key with inserts typed by insertTypes
  // ("s" const char*, "i" int, "f" double, "b" int as TRUE/FALSE).
  void logMessage(const char* key, int addEvent, int universal, int msgIndex, const char* insertTypes, ...);
  void vlogMessage(const char* key, int addEvent, int universal, int msgIndex, const char* insertTypes,
                   va_list args);
  // Reports a take action's outcome: the capsule's result and the message
  // "TYPE=ATR;ATTR=VXCOMMAND.RESULT;ENUM=<code>;~", whose meanings are the
  // texts registerTakeActionResults hands to the framework.
  // Without a capsule the outcome is only logged, with commandText when given.
  void logTakeActionMessage(YlorvAutomationCapsule* capsule, const char* resultText, int code,
                            const char* commandText = nullptr);
  static void registerTakeActionResults();
  void ZVX_insert_log(const char* messageId, const char* text);
  void logRetainUserMessage();

  int isCatalogueOpen() const { return catalogueOpen; }
  int retainedCount() const { return retained; }

  // A string insert longer than this many bytes is cut (at a whole UTF-8
  // character) and ends with kCutMarker.
  static constexpr size_t kMaxInsertLength = 512;
  static constexpr const char* kCutMarker = "[...]";

  // "ZVXA" + three digits + severity, or null outside the catalogue.
  static const char* messageId(int msgIndex);

 private:
  void fallback(const char* key, int msgIndex, const char* insertTypes, va_list args);

  int catalogueOpen = 0;
  ZEHM_Handle handle = 0;
  int retained = 0;
  std::unique_ptr<char[]> retainBuffer;  // 10 slots of 256 bytes
};

extern ZVX_Logger* pLogger;

// Test seam: when set, called for every logMessage with the key, the message
// index and the call's inserts joined by "|" (as the catalogue would see them).
extern void (*ZVX_LoggerTestSink)(const char* key, int msgIndex, const char* inserts);

// logMessage through the process's logger; nothing when there is none.
void ZVX_Log(const char* key, int addEvent, int universal, int msgIndex, const char* insertTypes, ...);

// Writes one of the logger's dated trace lines ("%D %T " prefix).
void ZVX_LoggerTrace(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
