// Basic services of the monitoring-framework runtime: environment, locks,
// time, host and user information, sleep.
#pragma once
#include <cstddef>
#include <cstdint>

extern "C" {

// Value of an environment variable or null. The second argument is unused (0).
const char* FEN1_GetEnv(const char* name, int flags);

// Process-local mutex. All calls return 0 on success.
struct FEN1_Lock {
  void* impl;
};
int FEN1_InitializeLock(FEN1_Lock* lock);
int FEN1_GetLock(FEN1_Lock* lock);
int FEN1_ReleaseLock(FEN1_Lock* lock);
int FEN1_DestroyLock(FEN1_Lock* lock);

// System clock: whole seconds since 1970 first, then milliseconds.
struct FEN1_Time {
  int64_t seconds;
  int32_t millis;
};
void FEN1_GetTime(FEN1_Time* out);

// Host information items.
enum { FEN1_INFO_HOSTNAME = 0, FEN1_INFO_SYSTYPE = 1, FEN1_INFO_SYSVERSION = 2, FEN1_INFO_USER = 5 };
// Fills buffer (NUL-terminated, cut to size - 1); non-zero on success.
int FEN1_Info(int item, char* buffer, int size);

void FEN1_Sleep(int seconds);

// Process start-up of a framework program; this runtime needs nothing set up
// (settings are read when used). Returns 0.
int FEN1_Main(int* argc, char*** argv, const char* programName);
}
