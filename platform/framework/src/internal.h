// Shared pieces of the framework runtime's sources.
#pragma once
#include <cstddef>
#include <string>

#include <zvxfw/duv1.h>
#include <zvxfw/runtime.h>

namespace zvxfw {

// Local time "YYYY-MM-DD hh:mm:ss.mmm" (withMillis) or "YYYY-MM-DD hh:mm:ss".
std::string localStamp(bool withMillis);
// The text escaped as above, so that it stays on one line.
std::string oneLine(const std::string& text);
// Environment value or "".
std::string setting(const char* name);
// Bound of the row bytes one request holds: ZVX_SAMPLE_MAX_BYTES (read when
// the request is made), else kDefaultSampleMaxBytes.
constexpr size_t kDefaultSampleMaxBytes = size_t{1} << 30;
size_t sampleMaxBytes();
// Bound of the row bytes all requests hold at once: ZVX_SAMPLE_TOTAL_BYTES
// (read when a request is made), else kDefaultSampleTotalBytes.
constexpr size_t kDefaultSampleTotalBytes = size_t{2} << 30;
size_t sampleTotalBytes();
// The local code page (computed once).
int localCodepage();
// Registry of tables (agent_runtime.cpp).
unsigned long registerTable(TableManager* manager);
// Committed subnode names, in registration order.
std::vector<std::string> subnodeNames();
bool subnodeKnown(const std::string& name, std::string* product);
ORV_CommandCallback callbackFor(const std::string& product);
std::string agentProduct();
// The origin node as ORV_GetOriginnode gives it, without recording a call.
std::string originNode();
// The registered text of an enumerated result message
// ("TYPE=ATR;ATTR=A;ENUM=n;~"); "" when it is not one or none is registered.
std::string enumerationText(const std::string& message);
// Drops the history requests (end of the loop, reset).
void dropHistoryRequests();
// Longest prefix of at most limit bytes that does not split a UTF-8 character.
size_t utf8Cut(const char* data, size_t length, size_t limit);

}  // namespace zvxfw

namespace zvxfw {
// Blocks until ORV_Shutdown was called (agent_runtime.cpp).
void waitForShutdown();
// Calls the registered loader once (agent_runtime.cpp); its result.
int callLoader();
// Shutdown(how) on every registered table manager.
void shutdownTables(unsigned long how);
}  // namespace zvxfw

// Trace lines of the runtime itself: detail lines with bit 0x01, errors with 0x80.
#define ZVXFW_DETAIL(unit, ...)                                    \
  do {                                                             \
    if (DUV1_Sync(&(unit)) & DUV1_DETAIL) DUV1_Printf(&(unit), __VA_ARGS__); \
  } while (0)
#define ZVXFW_ERROR(unit, ...)                                     \
  do {                                                             \
    if (DUV1_Sync(&(unit)) & DUV1_ERROR) DUV1_Printf(&(unit), __VA_ARGS__); \
  } while (0)
