// Message service over the catalogue file and time break-down.
#pragma once
#include <cstdint>
#include <ctime>

extern "C" {

typedef uint64_t ZEHM_Handle;  // 8-byte catalogue handle

// Status values 0..11 (names in ZOR1_NAM).
enum {
  ZEHM_Success = 0, ZEHM_BadArgument, ZEHM_BadObject, ZEHM_BusyObject, ZEHM_Duplicate, ZEHM_NotThere,
  ZEHM_ProtocolError, ZEHM_Shortage, ZEHM_SystemError, ZEHM_UnknownError, ZEHM_Warning, ZEHM_Authority
};
extern const char ZOR1_NAM[12][20];

// Opens a catalogue; returns a status.
int zehmsom(const char* fileName, int nameLength, ZEHM_Handle* handle);
// Writes message msgId to the framework's message log with count inserts (const char*).
int zehmswm(ZEHM_Handle handle, const char* msgId, int count, ...);
// Formats message msgId into text (256 bytes) and second (80 bytes).
int zehmsrm(ZEHM_Handle handle, const char* msgId, char* text, char* second, int count, ...);
int zehmscm(ZEHM_Handle handle);
// Breaks seconds since 1970 down to local time.
int zehreltm(time_t seconds, struct tm* out);
}
