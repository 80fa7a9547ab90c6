// Column and time utilities: fill fixed-width row columns (blank-filled text,
// formatted numbers, 16-character time stamps, hexadecimal dumps), compare and
// trim names, copy fields.
//
// Column setters fill exactly `width` bytes and write no terminator. Text cut
// to a column width never splits a UTF-8 character; the rest is blank-filled.
//
// Time-stamp columns hold "CYYMMDDhhmmssmmm" (CYY = year - 1900); all "0"
// means no time. Seconds of the agent's time base count from 1 January 1901.
//
// All functions are re-entrant and keep no state.
#pragma once
#include <cstdint>
#include <cstddef>

// --- comparison and length -------------------------------------------------

// Case-insensitive compare with the C library's upper-casing; bytes compare as
// signed 8-bit values. A null string counts as empty.
int ZVXstricmp(const char* a, const char* b);
int ZVXstrincmp(const char* a, const char* b, int n);
// As above, folding only ASCII a-z; bytes 0x80-0xFF sort before ASCII.
int ZVXUTF8stricmp(const char* a, const char* b);
int ZVXUTF8strincmp(const char* a, const char* b, int n);
// c - 32 for 'a'..'z', else c.
int ToUpper(int c);

// Length without trailing blanks; 0 for null or empty.
int ZVX_TrimLen(const char* s);
int ZVX_UTF8TrimLen(const char* s);
// Length without trailing blanks of the first min(strlen, width) bytes.
int ZVX_UTF8FieldTrimLen(const char* field, int width);
// 1 when text ends with suffix (an empty suffix included), else 0.
int ZVX_EndsWith(const char* text, const char* suffix);

// --- copies ----------------------------------------------------------------

// New NUL-terminated copy (ZVX_NewArray<char>) that the caller owns (in a
// std::unique_ptr<char[]>, or a field its object frees), cut to at most
// maxLen bytes when maxLen > 0; null for null or empty text or when the copy
// cannot be allocated (logged as ZVXA104E).
char* ZVX_ReproField(const char* text, int maxLen);
// The bytes of text (len bytes long) that ZVX_ReproField(text, maxLen) copies
// (0: it gives null).
size_t ZVX_ReproLength(const char* text, size_t len, int maxLen);
// True when have holds what ZVX_ReproField(text, maxLen) makes (null for null or empty text).
bool ZVX_FieldEquals(const char* have, const char* text, int maxLen);
// strncpy into dst[size] with dst[size - 1] = NUL; a null src gives "".
void ZVX_CopyField(char* dst, const char* src, int size);
// out = in with every non-overlapping find replaced; returns the count.
// out must be large enough. An empty find copies in unchanged.
int ZVX_ReplaceString(const char* in, char* out, const char* find, const char* replace);

// --- column setters --------------------------------------------------------

void ZVX_SetCharColumn(char* column, const char* text, int width);
void ZVX_SetUTF8CharColumn(char* column, const char* utf8Text, int width);
void ZVX_SetCharColumnFromUTF8(char* column, const char* utf8Text, int width);

// Microseconds as seconds:mmm:uuu ("42" gives "0:000:042"), from the column
// start, blank-filled. Text that is not all digits, or whose formatted form is
// wider than the column, leaves the column blank.
void ZVX_SetMicroSecCharColumn(char* column, const char* digits, int width);
void ZVX_SetMicroSecCharColumn(char* column, unsigned long long micros, int width);
// Digits grouped by three with commas ("1234567" gives "1,234,567"); same
// rules for unusable or too wide values.
void ZVX_SetSizeCharColumn(char* column, const char* digits, int width);
void ZVX_SetSizeCharColumn(char* column, unsigned long long value, int width);

// "0"-filled, then up to count bytes as "%02X" pairs while a pair fits.
void ZVX_SetHexColumn(char* column, const unsigned char* bytes, int width, int count);

// date YYYYMMDD, time hhmmss; toLocal 1 reads them as UTC and writes local time.
void ZVX_SetTimeColumn(char* column, const char* date, const char* time, int width, int toLocal);
// timestamp "YYYY-MM-DD hh:mm:ss"; null, empty or "0" gives all "0".
void ZVX_SetTimeColumn(char* column, const char* timestamp, int width, int toLocal);
// seconds since 1901 as local time; 0 gives all "0".
void ZVX_SetTimeColumn(char* column, unsigned int seconds, int width);
// date "YYYY-MM-DD", time "hh:mm:ss.mmm..." without conversion; milliseconds
// from the time text when it has at least 12 characters.
void ZVX_SetAccountingTimeColumn(char* column, const char* date, const char* time, int width);

// --- conversions -----------------------------------------------------------

// Milliseconds from start to end (16-character local time stamps); never
// negative; 0 when either is null, empty, begins with "0" or does not parse.
unsigned int ZVX_GetTimeDifference(const char* start, const char* end);
// The four bytes of value in reverse order.
int32_t ZVX_ReverseJXLong(int32_t value);
// The local code page is UTF-8 on this system's platforms: these return their
// text argument unchanged.
char* ZVX_TranslateFromUTF8(char* out, char* utf8Text, int length, int flags);
char* ZVX_TranslateToUTF8(char* out, char* text, int length, int flags);
char* ZVX_Ascii2Ebcdic(char* text, int length);
char* ZVX_Ebcdic2Ascii(char* text, int length);

// XML escaping of a value inserted into a document or command: & < > " ' become
// &amp; &lt; &gt; &quot; &apos;, tab, line feed and carriage return become
// &#9; &#10; &#13;, other control characters (C0, DEL and C1, U+0080..U+009F in
// UTF-8) are dropped. The one helper every XML writer uses.
#include <string>
std::string ZVX_XMLEscape(const std::string& text);
#include "zvx_text.h"  // ZVX_IsUUIDText

// The local code page of the process (set by main from the language service).
extern int ZVX_CodepageId;
// Text converted between code pages through the language service; the text
// unchanged when both are the same or it cannot be converted.
std::string ZVX_ConvertText(const std::string& text, int fromCp, int toCp);
std::string ZVX_ToLocal(const std::string& utf8);
std::string ZVX_ToUTF8(const std::string& local);
