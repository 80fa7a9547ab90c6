// Language service: the local code page and conversions between code pages.
#pragma once
#include <cstddef>

extern "C" {

struct WAL2_Locale;
enum { WAL2_CP_UTF8 = 1208 };

int WAL2_GetLocale(WAL2_Locale** out);                // 0 on success
int WAL2_GetLocaleCodepageId(WAL2_Locale* locale);    // code page number, 1208 for UTF-8
void WAL2_ReleaseLocale(WAL2_Locale* locale);

// Converts inLength bytes of in from code page fromCp to toCp into out (outSize bytes).
// *outLength receives the bytes written (no terminator counted; a NUL is added when room).
// Returns 0 on success, non-zero when the input is invalid or out is too small.
int WAL2_TranslateString(int fromCp, const char* in, int inLength, int toCp, char* out, int outSize,
                         int* outLength);
}
