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
// The local code page is taken from the environment's locale (LC_ALL, LC_CTYPE,
// LANG) without changing the process locale. Code page numbers are the IBM
// numbers ICU knows (1208 UTF-8, 819 ISO-8859-1, 367 US-ASCII, 5348 windows-1252,
// 1392 and 5488 GB18030 ...). Characters that cannot be converted make the
// conversion fail; nothing is substituted.
int WAL2_TranslateString(int fromCp, const char* in, int inLength, int toCp, char* out, int outSize,
                         int* outLength);

// Code page number of a character set name ("UTF-8" 1208, "ISO-8859-1" 819);
// 0 when ICU does not know the name.
int WAL2_CodepageForCharset(const char* charset);
}
