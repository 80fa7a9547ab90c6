/*
 * Turns a message index plus inserts described by type letters into catalogue messages. ZVX_Log
 * and logMessage only wrap their arguments; vlogMessage does the work: product event, test sink,
 * then the catalogue. When the catalogue is not open or an insert cannot be allocated, fallback
 * writes the message to the trace instead. Universal messages also go to the framework log, or are
 * kept in memory until logRetainUserMessage replays them once the agent node is known.
 */
#include "zvx_logger.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include <zvxfw/duv1.h>
#include <zvxfw/fen1.h>
#include <zvxfw/zehm.h>

#include "zvx_agent_link.h"
#include "zvx_exception.h"
#include "zvx_new.h"

extern "C" int YLORV_insert_log(const char* messageId, const char* text, const char* extra);

ZVX_Logger* pLogger = nullptr;
void (*ZVX_LoggerTestSink)(const char* key, int msgIndex, const char* inserts) = nullptr;

namespace {
constexpr int kMaxInserts = 10;
constexpr int kRetainSlots = 10;
constexpr int kRetainSlotSize = 256;
constexpr int kLogTextOffset = 11;  // formatted text: identifier, " - ", then the text

// Eight characters and a terminator: the prefix, three digits and the severity letter, so index 7
// with severity E gives ZVXA007E.
char gMessageIds[ZVX_MESSAGE_COUNT][9];
bool buildIds() {
  for (int i = 0; i < ZVX_MESSAGE_COUNT; ++i)
    std::snprintf(gMessageIds[i], sizeof gMessageIds[i], "ZVXA%03d%c", i, ZVX_MESSAGE_SEVERITIES[i]);
  return true;
}
// Filled during static initialization; a lookup made before that finds an empty string, not null.
const bool gIdsBuilt = buildIds();

ZVX_TRACE_UNIT(gLogUnit, "zvxalog");

// A string insert longer than ZVX_Logger::kMaxInsertLength bytes is cut there
// (never inside a UTF-8 character) and ends with the marker.
std::string cutInsert(const char* s) {
  size_t n = std::strlen(s);
  if (n <= ZVX_Logger::kMaxInsertLength) return std::string(s, n);
  // s[n] is the first byte dropped. While it is a continuation byte the cut moves back, so a
  // character that straddles the limit is dropped whole.
  n = ZVX_Logger::kMaxInsertLength;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  // The marker comes on top of the limit, so a cut insert can be longer than kMaxInsertLength.
  return std::string(s, n) + ZVX_Logger::kCutMarker;
}

// Formats one insert the way the catalogue path does.
std::string insertText(char type, va_list* ap, bool fallback) {
  // The list is passed by pointer so that each call moves the caller's list on by one argument.
  // The letters must therefore match the arguments in type and order.
  char buf[64];
  switch (type) {
    case 's': {
      const char* s = va_arg(*ap, const char*);
      // A null string becomes a single blank.
      return s ? cutInsert(s) : std::string(" ");
    }
    case 'i':
      std::snprintf(buf, sizeof buf, "%d", va_arg(*ap, int));
      return buf;
    case 'f':
      // 2.5 gives " 2.500" for the catalogue and "2.500000" for the fallback trace. A very large
      // value is cut to fit buf.
      std::snprintf(buf, sizeof buf, fallback ? "%f" : "%6.3f", va_arg(*ap, double));
      return buf;
    case 'b':
      return va_arg(*ap, int) ? "TRUE" : "FALSE";
    default:
      // Unknown letters consume nothing; call sites use only the four above.
      return std::string();
  }
}

#ifndef ZVX_CHILD_VARIANT
// The child variant writes no framework log.
[[maybe_unused]] const char* textAfterId(const char* text) {
  // The identifier takes 8 characters and the separator 3. A text of 11 characters or fewer has
  // nothing after them and gives an empty string.
  size_t n = std::strlen(text);
  return n > static_cast<size_t>(kLogTextOffset) ? text + kLogTextOffset : "";
}
#endif
}  // namespace

void ZVX_LoggerTrace(const char* fmt, ...) {
  char stamp[32] = "";
  struct tm tmv;
  // If the time cannot be converted, stamp stays empty and the line is still traced.
  if (zehreltm(std::time(nullptr), &tmv) == 0) std::strftime(stamp, sizeof stamp, "%D %T", &tmv);
  va_list ap;
  va_start(ap, fmt);
  va_list ap2;
  // The first vsnprintf only measures and uses up ap, so the second pass needs its own copy.
  va_copy(ap2, ap);
  int len = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string body(len > 0 ? static_cast<size_t>(len) : 0, '\0');
  if (len > 0) std::vsnprintf(body.data(), body.size() + 1, fmt, ap2);
  va_end(ap2);
  // The finished body is passed as an argument, not as the format, so percent signs in it are
  // printed as they are.
  DUV1_Printf(&gLogUnit, "%s %s", stamp, body.c_str());
}

void ZVX_Log(const char* key, int addEvent, int universal, int msgIndex, const char* insertTypes, ...) {
  if (!pLogger) return;
  va_list ap;
  va_start(ap, insertTypes);
  pLogger->vlogMessage(key, addEvent, universal, msgIndex, insertTypes, ap);
  va_end(ap);
}

const char* ZVX_Logger::messageId(int msgIndex) {
  if (msgIndex < 0 || msgIndex >= ZVX_MESSAGE_COUNT) return nullptr;
  return gMessageIds[msgIndex];
}

ZVX_Logger::ZVX_Logger() {
  const char* path = FEN1_GetEnv("ZVX_MSG_PATH", 0);
  if (!path) {
    ZVX_LoggerTrace("%s Environment Variable ZVX_MSG_PATH is not defined. Message file ZVXMSGS cannot be found",
                    "(zvxalog.006)");
    return;
  }
  size_t plen = std::strlen(path);
  bool slash = plen > 0 && path[plen - 1] == '/';
  // For "/opt/msg" this is 8 + 1 + 7 + 1 = 17 bytes: path, slash, file name and terminator.
  size_t size = plen + (slash ? 0 : 1) + std::strlen("ZVXMSGS") + 1;
  std::unique_ptr<char[]> name{ZVX_NewArray<char>(size)};
  if (!name) {
    // The failed allocation left an exception pending on this thread. It is cleared because the
    // logger can go on without a catalogue; left there, the next exception would shut the agent
    // down.
    if (pExcHndlr) pExcHndlr->remove();
    ZVX_LoggerTrace("%s Error allocating new %s %s", "(zvxalog.008)", "string", "to store Message File Name");
    return;
  }
  std::snprintf(name.get(), size, "%s%sZVXMSGS", path, slash ? "" : "/");
  int rc = zehmsom(name.get(), static_cast<int>(std::strlen(name.get())), &handle);
  if (rc != 0) {
    // Only codes 0 to 11 may index the name table.
    const char* status = (rc >= 0 && rc < 12) ? ZOR1_NAM[rc] : "UnknownError";
    ZVX_LoggerTrace("%s Opening of Message File %s returns %s error code.", "(zvxalog.007)", name.get(), status);
  } else {
    catalogueOpen = 1;
  }
}

ZVX_Logger::~ZVX_Logger() {
  if (catalogueOpen) zehmscm(handle);
  catalogueOpen = 0;
  retainBuffer.reset();
}

void ZVX_Logger::logMessage(const char* key, int addEvent, int universal, int msgIndex, const char* insertTypes,
                            ...) {
  va_list ap;
  va_start(ap, insertTypes);
  vlogMessage(key, addEvent, universal, msgIndex, insertTypes, ap);
  va_end(ap);
}

// The caller's list is never read directly: each consumer works on its own va_copy, because
// reading a list uses it up and the next consumer would start at the wrong argument.
void ZVX_Logger::vlogMessage(const char* key, int addEvent, int universal, int msgIndex, const char* insertTypes,
                             va_list args) {
  if (!key) key = "";
  if (!insertTypes) insertTypes = "";
  const char* id = messageId(msgIndex);
  if (!id) {
    ZVX_LoggerTrace("%s Message index %d at %s is not a message of the catalogue", "(zvxalog.013)", msgIndex, key);
    return;
  }

#ifndef ZVX_CHILD_VARIANT
  // Done before the catalogue is tried, so the event is added even when the message itself ends up
  // in the fallback trace.
  if (addEvent && pZVXAgentLink) {
    va_list ev;
    va_copy(ev, args);
    pZVXAgentLink->addProductEvent(msgIndex, insertTypes, ev);
    va_end(ev);
  }
#endif

  if (ZVX_LoggerTestSink) {
    va_list ts;
    va_copy(ts, args);
    std::string joined;
    // The sink gets the inserts joined by bars: types "si" with "abc" and 5 give "abc|5".
    for (const char* t = insertTypes; *t; ++t) {
      if (t != insertTypes) joined += '|';
      joined += insertText(*t, &ts, false);
    }
    va_end(ts);
    ZVX_LoggerTestSink(key, msgIndex, joined.c_str());
  }

  bool insertError = false;
  if (catalogueOpen) {
    int n = static_cast<int>(std::strlen(insertTypes));
    // The message is replaced by ZVXA002E, which names the caller's key, the count, the limit and
    // the identifier. The fallback is not used in this case.
    if (n > kMaxInserts) {
      char count[16], limit[16];
      std::snprintf(count, sizeof count, "%d", n);
      std::snprintf(limit, sizeof limit, "%d", kMaxInserts);
      // The caller's key goes in as it is.
      zehmswm(handle, messageId(ZVXA002E), 4, key, count, limit, id);
      return;
    }
    std::unique_ptr<char[]> inserts[kMaxInserts];
    va_list ap;
    va_copy(ap, args);
    for (int i = 0; i < n; ++i) {
      std::string t = insertText(insertTypes[i], &ap, false);
      inserts[i].reset(ZVX_NewArray<char>(t.size() + 1));
      if (!inserts[i]) {
        // Ends the loop and sends the message to the fallback below, after ZVXA001E has reported
        // the failed allocation.
        insertError = true;
        if (pExcHndlr) pExcHndlr->remove();
        zehmswm(handle, messageId(ZVXA001E), 4, "(zvxalog.012)", "Argument string", id, key);
        break;
      }
      std::memcpy(inserts[i].get(), t.c_str(), t.size() + 1);
    }
    va_end(ap);
    if (!insertError) {
      char location[16];
      // At most 12 characters of the key, two brackets and the terminator make 15 bytes, which fit
      // in location.
      std::snprintf(location, sizeof location, "(%.12s)", key);
      const char* p[kMaxInserts];
      // All ten pointers are always passed, so unused ones point to an empty string. The count n +
      // 1 covers the location and the real inserts.
      for (int i = 0; i < kMaxInserts; ++i) p[i] = inserts[i] ? inserts[i].get() : "";
      zehmswm(handle, id, n + 1, location, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8], p[9]);
      // Reached only after a catalogue write, so a message that falls back never gets to the
      // framework log.
      if (universal) {
        char text[256];
        char second[80];
        std::memset(text, 0, sizeof text);
        std::memset(second, 0, sizeof second);
        zehmsrm(handle, id, text, second, n + 1, location, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8],
                p[9]);
        text[sizeof text - 1] = '\0';
        ZVX_insert_log(id, text);
      }
    }
    if (!insertError) return;
  }
  fallback(key, msgIndex, insertTypes, args);
}

void ZVX_Logger::fallback(const char* key, int msgIndex, const char* insertTypes, va_list args) {
  std::string formatted;
  va_list ap;
  va_copy(ap, args);
  for (const char* t = insertTypes; *t; ++t) {
    formatted += ' ';
    formatted += insertText(*t, &ap, true);
  }
  va_end(ap);
  ZVX_LoggerTrace(
      "%s Problem with Message File, its name and path or problem allocating memory. Error Message %s from %s is "
      "not logged. Arguments passed are: %s",
      "(zvxalog.005)", messageId(msgIndex), key, formatted.c_str());
}

void ZVX_Logger::ZVX_insert_log(const char* messageId, const char* text) {
#ifdef ZVX_CHILD_VARIANT
  (void)messageId;
  (void)text;
#else
  if (!pZVXAgentLink || !messageId || !text) return;
  if (pZVXAgentLink->isAgentNodeSet()) {
    YLORV_insert_log(messageId, textAfterId(text), "");
    return;
  }
  // Before the node is set only the first ten messages are kept; later ones are dropped from this
  // log.
  if (retained >= kRetainSlots) return;
  if (!retainBuffer) {
    retainBuffer.reset(ZVX_NewArray<char>(kRetainSlots * kRetainSlotSize));
    if (!retainBuffer) {
      if (pExcHndlr) pExcHndlr->terminateOnNew("ZVX_Logger__RetainMessageLog");
      return;
    }
  }
  char* slot = retainBuffer.get() + retained * kRetainSlotSize;
  // Text beyond 255 characters is cut. The identifier is not stored separately, because the text
  // begins with it.
  std::snprintf(slot, kRetainSlotSize, "%s", text);
  ++retained;
#endif
}

// Replays the kept messages in order of arrival, taking each identifier from the first 8
// characters of its slot. It does not check the node itself. The buffer is then freed and the
// count zeroed, so a second call replays nothing.
void ZVX_Logger::logRetainUserMessage() {
#ifndef ZVX_CHILD_VARIANT
  if (retainBuffer) {
    for (int i = 0; i < retained; ++i) {
      const char* slot = retainBuffer.get() + i * kRetainSlotSize;
      char id[9];
      std::snprintf(id, sizeof id, "%.8s", slot);
      YLORV_insert_log(id, textAfterId(slot), "");
    }
  }
  retained = 0;
  retainBuffer.reset();
#endif
}
