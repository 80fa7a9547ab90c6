#include "zvx_util.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <zvxfw/wal2.h>
#include <zvxfw/zehm.h>

#include "zvx_exception.h"
#include "zvx_logger.h"
#include "zvx_new.h"
#include "zvx_time.h"

namespace {

constexpr int kAllocFailureType = 11;
constexpr int kReproFieldComponent = 9516;
constexpr int kStampDigits = 13;  // CYYMMDDhhmmss
constexpr int kStampWidth = 16;   // plus milliseconds

// C library upper-casing of a byte taken as a signed 8-bit value.
// toupper of the "C" locale (the agent never sets another): ASCII letters only.
inline int cUpper(signed char c) { return c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c; }

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Bytes of s (which is longer than width) to keep so that a UTF-8 character
// is not split at width. Text that is not well-formed UTF-8 is cut at width.
size_t utf8Cut(const char* s, size_t width) {
  size_t n = width;
  size_t back = 0;
  while (n > 0 && back < 3 && isContinuation(static_cast<unsigned char>(s[n]))) {
    --n;
    ++back;
  }
  if (back == 0) return width;
  unsigned char lead = static_cast<unsigned char>(s[n]);
  size_t seq = (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
  if (seq == 0) return width;
  return n + seq > width ? n : width;
}

void fill(char* column, char c, int width) {
  if (column && width > 0) std::memset(column, c, static_cast<size_t>(width));
}

// Blank-fill, then the start of text, cut on a character boundary.
void setText(char* column, const char* text, int width) {
  if (!column || width <= 0) return;
  fill(column, ' ', width);
  if (!text || !*text) return;
  size_t w = static_cast<size_t>(width);
  size_t len = strnlen(text, w + 1);
  std::memcpy(column, text, len > w ? utf8Cut(text, w) : len);
}

// Digits of text, or 0 when it is empty or holds anything else; reads at
// most limit + 1 bytes (a longer text answers limit + 1).
size_t digitCount(const char* text, size_t limit) {
  size_t n = strnlen(text, limit + 1);
  for (size_t i = 0; i < n; ++i)
    if (text[i] < '0' || text[i] > '9') return 0;
  return n;
}

// The first three bytes of text are digits.
bool isdigit3(const char* text) {
  for (int i = 0; i < 3; ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
long long daysFromCivil(long long y, long long m, long long d) {
  y -= m <= 2;
  long long era = (y >= 0 ? y : y - 399) / 400;
  long long yoe = y - era * 400;
  long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Writes the n decimal digits of v (0 <= v < 10^n).
void putDigits(char* out, int v, int n) {
  for (int i = n - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
}

// The value of the n digits at text, or -1 when one of them is no digit.
int readDigits(const char* text, int n) {
  int v = 0;
  for (int i = 0; i < n; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    v = v * 10 + (text[i] - '0');
  }
  return v;
}

// Writes the 13 stamp characters and "000"; false (column untouched) when the
// values do not make 13 characters.
bool writeStamp(char* column, int width, int yearsSince1900, int month, int day, int hour, int minute,
                int second) {
  char buf[64];
  auto twoDigits = [](int v) { return v >= 0 && v <= 99; };
  if (yearsSince1900 >= 0 && yearsSince1900 <= 999 && twoDigits(month) && twoDigits(day) && twoDigits(hour) &&
      twoDigits(minute) && twoDigits(second)) {
    putDigits(buf, yearsSince1900, 3);
    putDigits(buf + 3, month, 2);
    putDigits(buf + 5, day, 2);
    putDigits(buf + 7, hour, 2);
    putDigits(buf + 9, minute, 2);
    putDigits(buf + 11, second, 2);
    std::memcpy(buf + kStampDigits, "000", 3);
  } else {
    int len = std::snprintf(buf, sizeof buf, "%03d%02d%02d%02d%02d%02d000", yearsSince1900, month, day, hour,
                            minute, second);
    if (len != kStampWidth) return false;
  }
  std::memcpy(column, buf, static_cast<size_t>(width < kStampWidth ? width : kStampWidth));
  return true;
}

// Local time of a second. A table's rows carry a few distinct seconds, so
// each thread keeps the zone's answer for the last two blocks of 15 minutes
// it asked for (an event's own time and its message's put time are read in
// turn) and adds the seconds into it; a block in which the zone's offset
// changes, or whose local start is not on a quarter hour, asks the library
// for every second. The agent never changes its zone while it runs.
struct LocalBlock {
  long long start = LLONG_MIN;
  struct tm first {};
  bool uniform = false;
};
struct LocalBlocks {
  LocalBlock block[2];
  unsigned next = 0;  // the one replaced next
};
thread_local LocalBlocks localBlocks;

bool localTime(long long epochSeconds, struct tm* out) {
  constexpr long long kBlock = 900;
  if (epochSeconds > LLONG_MAX - kBlock || epochSeconds < LLONG_MIN + kBlock)
    return zehreltm(static_cast<time_t>(epochSeconds), out) == 0;
  const long long start = epochSeconds - (((epochSeconds % kBlock) + kBlock) % kBlock);
  LocalBlocks& blocks = localBlocks;
  LocalBlock* found = nullptr;
  for (LocalBlock& b : blocks.block)
    if (b.start == start) found = &b;
  if (!found) {
    LocalBlock& b = blocks.block[blocks.next++ % 2];
    b.start = start;
    struct tm last {};
    b.uniform = zehreltm(static_cast<time_t>(start), &b.first) == 0 &&
                zehreltm(static_cast<time_t>(start + kBlock - 1), &last) == 0 &&
                last.tm_gmtoff == b.first.tm_gmtoff && b.first.tm_sec == 0 && b.first.tm_min % 15 == 0;
    found = &b;
  }
  if (!found->uniform) return zehreltm(static_cast<time_t>(epochSeconds), out) == 0;
  const int delta = static_cast<int>(epochSeconds - start);
  *out = found->first;
  out->tm_min += delta / 60;
  out->tm_sec = delta % 60;
  return true;
}

// The stamps of the last seconds written on this thread: rows of one second
// take its stamp formatted once.
struct StampCache {
  static constexpr int kEntries = 4;
  long long second[kEntries] = {};
  bool used[kEntries] = {};
  char text[kEntries][kStampWidth] = {};
  unsigned next = 0;  // the entry replaced next
};
thread_local StampCache stampCache;

bool writeLocalStamp(char* column, int width, long long epochSeconds) {
  const size_t n = static_cast<size_t>(width < kStampWidth ? width : kStampWidth);
  StampCache& cache = stampCache;
  for (int i = 0; i < StampCache::kEntries; ++i)
    if (cache.used[i] && cache.second[i] == epochSeconds) {
      std::memcpy(column, cache.text[i], n);
      return true;
    }
  struct tm local {};
  if (!localTime(epochSeconds, &local)) return false;
  char text[kStampWidth];
  if (!writeStamp(text, kStampWidth, local.tm_year, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                  local.tm_sec))
    return false;
  const unsigned slot = cache.next++ % StampCache::kEntries;
  cache.second[slot] = epochSeconds;
  cache.used[slot] = true;
  std::memcpy(cache.text[slot], text, sizeof text);
  std::memcpy(column, text, n);
  return true;
}

bool setTimeFromDateTime(char* column, const char* date, const char* time, int width, int toLocal) {
  if (!column || width <= 0) return false;
  fill(column, '0', width);
  if (!date || !*date || !time || !*time) return false;
  int year, month, day, hour, minute, second;
  // Plain digits are read directly; anything else as the C library reads it.
  if (strnlen(date, 8) == 8 && readDigits(date, 8) >= 0) {
    year = readDigits(date, 4);
    month = readDigits(date + 4, 2);
    day = readDigits(date + 6, 2);
  } else if (std::sscanf(date, "%4d%2d%2d", &year, &month, &day) != 3) {
    return false;
  }
  if (strnlen(time, 6) == 6 && readDigits(time, 6) >= 0) {
    hour = readDigits(time, 2);
    minute = readDigits(time + 2, 2);
    second = readDigits(time + 4, 2);
  } else if (std::sscanf(time, "%2d%2d%2d", &hour, &minute, &second) != 3) {
    return false;
  }
  if (!toLocal) return writeStamp(column, width, year - 1900, month, day, hour, minute, second);
  long long utc = daysFromCivil(year, month, day) * 86400 + hour * 3600LL + minute * 60LL + second;
  return writeLocalStamp(column, width, utc);
}

// Copies the characters of src at the given positions into out (NUL-terminated),
// stopping at the end of src.
void pick(char* out, const char* src, const int* positions, int count) {
  size_t len = strnlen(src, static_cast<size_t>(positions[count - 1]) + 1);
  int k = 0;
  for (; k < count && static_cast<size_t>(positions[k]) < len; ++k) out[k] = src[positions[k]];
  out[k] = '\0';
}

bool parseStamp(const char* stamp, struct tm* out, int* millis) {
  if (!stamp || !*stamp || stamp[0] == '0') return false;
  int cyy, month, day, hour, minute, second, ms;
  // Sixteen digits (every stamp the agent makes) are read here, anything
  // else as the scan reads it.
  int digits = 0;
  while (digits < 16 && stamp[digits] >= '0' && stamp[digits] <= '9') ++digits;
  if (digits == 16) {
    auto number = [stamp](int at, int n) {
      int v = 0;
      for (int i = at; i < at + n; ++i) v = v * 10 + (stamp[i] - '0');
      return v;
    };
    cyy = number(0, 3);
    month = number(3, 2);
    day = number(5, 2);
    hour = number(7, 2);
    minute = number(9, 2);
    second = number(11, 2);
    ms = number(13, 3);
  } else if (std::sscanf(stamp, "%3d%2d%2d%2d%2d%2d%3d", &cyy, &month, &day, &hour, &minute, &second, &ms) != 7) {
    return false;
  }
  *out = {};
  out->tm_year = cyy;
  out->tm_mon = month - 1;
  out->tm_mday = day;
  out->tm_hour = hour;
  out->tm_min = minute;
  out->tm_sec = second;
  out->tm_isdst = -1;
  *millis = ms;
  return true;
}

// At most n characters compared after upper(); a null string is "".
template <class Upper>
int compareUpper(const char* a, const char* b, int n, Upper upper) {
  if (!a) a = "";
  if (!b) b = "";
  for (int i = 0; i < n; ++i) {
    int ua = upper(static_cast<signed char>(a[i]));
    int ub = upper(static_cast<signed char>(b[i]));
    if (ua != ub || a[i] == '\0' || b[i] == '\0') return ua - ub;
  }
  return 0;
}

// Blanks column[width]; the number of leading digits of digits to lay out
// in it, 0 when there is nothing to lay out.
size_t blankDigitColumn(char* column, const char* digits, int width) {
  if (!column || width <= 0) return 0;
  fill(column, ' ', width);
  if (!digits || !*digits) return 0;
  return digitCount(digits, static_cast<size_t>(width));
}

}  // namespace

// --- comparison and length -------------------------------------------------

int ToUpper(int c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }

int ZVXstrincmp(const char* a, const char* b, int n) {
  return compareUpper(a, b, n, [](signed char c) { return cUpper(c); });
}

int ZVXstricmp(const char* a, const char* b) { return ZVXstrincmp(a, b, INT_MAX); }

int ZVXUTF8strincmp(const char* a, const char* b, int n) { return compareUpper(a, b, n, ToUpper); }

int ZVXUTF8stricmp(const char* a, const char* b) { return ZVXUTF8strincmp(a, b, INT_MAX); }

int ZVX_TrimLen(const char* s) {
  if (!s) return 0;
  size_t n = std::strlen(s);
  while (n > 0 && s[n - 1] == ' ') --n;
  return static_cast<int>(n);
}

int ZVX_UTF8TrimLen(const char* s) { return ZVX_TrimLen(s); }

int ZVX_UTF8FieldTrimLen(const char* field, int width) {
  if (!field || width <= 0) return 0;
  size_t n = strnlen(field, static_cast<size_t>(width));
  while (n > 0 && field[n - 1] == ' ') --n;
  return static_cast<int>(n);
}

int ZVX_EndsWith(const char* text, const char* suffix) {
  if (!text || !suffix) return 0;
  size_t lt = std::strlen(text);
  size_t ls = std::strlen(suffix);
  if (ls > lt) return 0;
  return std::memcmp(text + lt - ls, suffix, ls) == 0 ? 1 : 0;
}

// --- copies ----------------------------------------------------------------

size_t ZVX_ReproLength(const char* text, size_t len, int maxLen) {
  if (!text || len == 0) return 0;
  return maxLen > 0 && len > static_cast<size_t>(maxLen) ? utf8Cut(text, static_cast<size_t>(maxLen)) : len;
}

char* ZVX_ReproField(const char* text, int maxLen) {
  if (!text || !*text) return nullptr;
  size_t len = ZVX_ReproLength(text, std::strlen(text), maxLen);
  char* copy = ZVX_NewArray<char>(len + 1);
  if (!copy) {
    if (pExcHndlr && pExcHndlr->getExcType() == kAllocFailureType)
      pExcHndlr->handleAndRemove("ZVX_ReproField__returnVal");
    if (pLogger) pLogger->logMessage("zvxautil.001", 1, 1, ZVXA104E, "si", "", kReproFieldComponent);
    return nullptr;
  }
  std::memcpy(copy, text, len);
  copy[len] = '\0';
  return copy;
}

bool ZVX_FieldEquals(const char* have, const char* text, int maxLen) {
  if (!text || !*text) return !have;
  if (!have) return false;
  if (maxLen <= 0) return std::strcmp(have, text) == 0;
  size_t len = strnlen(text, static_cast<size_t>(maxLen) + 1);
  if (len > static_cast<size_t>(maxLen)) len = utf8Cut(text, static_cast<size_t>(maxLen));
  return std::strncmp(have, text, len) == 0 && have[len] == '\0';
}

void ZVX_CopyField(char* dst, const char* src, int size) {
  if (!dst || size <= 0) return;
  if (!src) {
    dst[0] = '\0';
    return;
  }
  size_t room = static_cast<size_t>(size);
  size_t len = strnlen(src, room);
  size_t keep = len < room ? len : utf8Cut(src, room - 1);
  std::memcpy(dst, src, keep);
  std::memset(dst + keep, 0, room - keep);
}

int ZVX_ReplaceString(const char* in, char* out, const char* find, const char* replace) {
  if (!out) return 0;
  if (!in) {
    out[0] = '\0';
    return 0;
  }
  if (!find || !*find) {
    std::strcpy(out, in);
    return 0;
  }
  if (!replace) replace = "";
  size_t lf = std::strlen(find);
  size_t lr = std::strlen(replace);
  int count = 0;
  char* w = out;
  const char* r = in;
  for (const char* hit; (hit = std::strstr(r, find)) != nullptr; r = hit + lf) {
    std::memcpy(w, r, static_cast<size_t>(hit - r));
    w += hit - r;
    std::memcpy(w, replace, lr);
    w += lr;
    ++count;
  }
  std::strcpy(w, r);
  return count;
}

// --- column setters --------------------------------------------------------

void ZVX_SetCharColumn(char* column, const char* text, int width) { setText(column, text, width); }

void ZVX_SetUTF8CharColumn(char* column, const char* utf8Text, int width) { setText(column, utf8Text, width); }

void ZVX_SetCharColumnFromUTF8(char* column, const char* utf8Text, int width) {
  setText(column, utf8Text, width);
}

void ZVX_SetMicroSecCharColumn(char* column, const char* digits, int width) {
  size_t n = blankDigitColumn(column, digits, width);
  if (n == 0) return;
  size_t w = static_cast<size_t>(width);
  size_t total = n <= 6 ? 9 : n + 2;
  if (total > w) return;
  int out = static_cast<int>(total);
  int src = static_cast<int>(n) - 1;
  for (int p = out - 1; p >= 0;) {
    column[p] = src >= 0 ? digits[src--] : '0';
    if (p - 1 == out - 4 || p - 1 == out - 8) {
      column[p - 1] = ':';
      p -= 2;
    } else {
      --p;
    }
  }
}

void ZVX_SetMicroSecCharColumn(char* column, unsigned long long micros, int width) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%llu", micros);
  ZVX_SetMicroSecCharColumn(column, digits, width);
}

void ZVX_SetSizeCharColumn(char* column, const char* digits, int width) {
  size_t n = blankDigitColumn(column, digits, width);
  if (n == 0) return;
  size_t w = static_cast<size_t>(width);
  size_t total = n + (n - 1) / 3;
  if (total > w) return;
  size_t p = total;
  size_t group = 0;
  for (size_t src = n; src-- > 0;) {
    column[--p] = digits[src];
    if (++group == 3 && src > 0) {
      column[--p] = ',';
      group = 0;
    }
  }
}

void ZVX_SetSizeCharColumn(char* column, unsigned long long value, int width) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%llu", value);
  ZVX_SetSizeCharColumn(column, digits, width);
}

void ZVX_SetHexColumn(char* column, const unsigned char* bytes, int width, int count) {
  static const char kHex[] = "0123456789ABCDEF";
  if (!column || width <= 0) return;
  fill(column, '0', width);
  if (!bytes) return;
  for (int k = 0; k < count && 2 * k < width - 1; ++k) {
    column[2 * k] = kHex[bytes[k] >> 4];
    column[2 * k + 1] = kHex[bytes[k] & 0x0F];
  }
}

void ZVX_SetTimeColumn(char* column, const char* date, const char* time, int width, int toLocal) {
  setTimeFromDateTime(column, date, time, width, toLocal);
}

void ZVX_SetTimeColumn(char* column, const char* timestamp, int width, int toLocal) {
  static const int kDate[] = {0, 1, 2, 3, 5, 6, 8, 9};
  static const int kTime[] = {11, 12, 14, 15, 17, 18};
  if (!column || width <= 0) return;
  fill(column, '0', width);
  if (!timestamp || !*timestamp || std::strcmp(timestamp, "0") == 0) return;
  char date[9];
  char time[7];
  pick(date, timestamp, kDate, 8);
  pick(time, timestamp, kTime, 6);
  if (std::strlen(date) != 8 || std::strlen(time) != 6) return;
  setTimeFromDateTime(column, date, time, width, toLocal);
}

void ZVX_SetTimeColumn(char* column, unsigned int seconds, int width) {
  if (!column || width <= 0) return;
  fill(column, '0', width);
  if (seconds == 0) return;
  writeLocalStamp(column, width, static_cast<long long>(seconds) - ZVX_Time::kEpoch1901Offset);
}

void ZVX_SetAccountingTimeColumn(char* column, const char* date, const char* time, int width) {
  static const int kDate[] = {0, 1, 2, 3, 5, 6, 8, 9};
  static const int kTime[] = {0, 1, 3, 4, 6, 7};
  if (!column || width <= 0) return;
  fill(column, '0', width);
  if (!date || !*date || !time || !*time) return;
  char ymd[9];
  char hms[7];
  pick(ymd, date, kDate, 8);
  pick(hms, time, kTime, 6);
  // Only digits, and a date and time the stamp can hold (years 1900-2899);
  // anything else leaves the stamp all "0".
  if (digitCount(ymd, 8) != 8 || digitCount(hms, 6) != 6) return;
  auto two = [](const char* p) { return (p[0] - '0') * 10 + (p[1] - '0'); };
  const int year = two(ymd) * 100 + two(ymd + 2), month = two(ymd + 4), day = two(ymd + 6);
  static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (year < 1900 || year > 2899 || month < 1 || month > 12 || day < 1 || day > kDays[month - 1] ||
      (month == 2 && day == 29 && !leap) || two(hms) > 23 || two(hms + 2) > 59 || two(hms + 4) > 59)
    return;
  const bool millis = strnlen(time, 12) >= 12;
  if (millis && !(isdigit3(time + 9))) return;
  if (!setTimeFromDateTime(column, ymd, hms, width, 0) || !millis) return;
  for (int k = 0; k < 3 && kStampDigits + k < width; ++k) column[kStampDigits + k] = time[9 + k];
}

// --- conversions -----------------------------------------------------------

namespace {

// mktime of a local time. In an hour whose local times each name one moment
// (the hour before it and the one after it begin on the full hour, one hour
// apart) a time is its hour's start plus its minutes and seconds; the starts
// of the last hours asked for are kept per thread under the TZ setting they
// were taken with, so that a stamp seldom costs a mktime (which reads the
// time zone's file state each time). Any other hour is left to mktime.
time_t localSeconds(struct tm* t) {
  if (t->tm_mon < 0 || t->tm_mon > 11 || t->tm_mday < 1 || t->tm_mday > 31 || t->tm_hour < 0 || t->tm_hour > 23 ||
      t->tm_min < 0 || t->tm_min > 59 || t->tm_sec < 0 || t->tm_sec > 59)
    return std::mktime(t);
  const char* tz = std::getenv("TZ");
  if (tz && std::strlen(tz) >= 64) return std::mktime(t);
  struct Hour {
    int year = -1, mon = 0, mday = 0, hour = 0;
    time_t start = 0;
    bool even = false;
  };
  thread_local Hour hours[4];
  thread_local unsigned next = 0;
  thread_local char zone[65] = {};  // the TZ setting of the hours kept
  thread_local bool zoneSet = false;
  const char* now = tz ? tz : "";
  if (!zoneSet || std::strcmp(zone, now) != 0) {
    for (Hour& c : hours) c = Hour{};
    std::strcpy(zone, now);
    zoneSet = true;
  }
  Hour* h = nullptr;
  for (Hour& c : hours)
    if (c.year == t->tm_year && c.mon == t->tm_mon && c.mday == t->tm_mday && c.hour == t->tm_hour) h = &c;
  if (!h) {
    struct tm first = *t;
    first.tm_min = first.tm_sec = 0;
    first.tm_isdst = -1;
    const time_t a = std::mktime(&first);
    // The local clock at a moment: its hour, minute and second, -1 when none.
    auto clock = [](time_t at, int* hour, int* minute) {
      struct tm l {};
      if (!localtime_r(&at, &l)) return -1;
      *hour = l.tm_hour;
      *minute = l.tm_min;
      return l.tm_sec;
    };
    int h0, m0, hb, mb, ha, ma, h9, m9;
    const bool even =
        a != static_cast<time_t>(-1) && clock(a, &h0, &m0) == 0 && h0 == t->tm_hour && m0 == 0 &&
        clock(a + 3599, &h9, &m9) == 59 && h9 == t->tm_hour && m9 == 59 && clock(a - 3600, &hb, &mb) == 0 &&
        mb == 0 && hb == (t->tm_hour + 23) % 24 && clock(a + 3600, &ha, &ma) == 0 && ma == 0 &&
        ha == (t->tm_hour + 1) % 24;
    h = &hours[next++ % 4];
    *h = Hour{t->tm_year, t->tm_mon, t->tm_mday, t->tm_hour, a, even};
  }
  if (!h->even) return std::mktime(t);
  return h->start + t->tm_min * 60 + t->tm_sec;
}

}  // namespace

unsigned int ZVX_GetTimeDifference(const char* start, const char* end) {
  struct tm ts, te;
  int startMs, endMs;
  if (!parseStamp(start, &ts, &startMs) || !parseStamp(end, &te, &endMs)) return 0;
  time_t s = localSeconds(&ts);
  time_t e = localSeconds(&te);
  if (s == static_cast<time_t>(-1) || e == static_cast<time_t>(-1)) return 0;
  // The whole difference counts, so an end earlier than the start is 0 even
  // when its milliseconds are larger.
  long long millis = (static_cast<long long>(e) - static_cast<long long>(s)) * 1000 + (endMs - startMs);
  if (millis <= 0) return 0;
  return millis > UINT_MAX ? UINT_MAX : static_cast<unsigned int>(millis);
}

int32_t ZVX_ReverseJXLong(int32_t value) {
  uint32_t u = static_cast<uint32_t>(value);
  u = (u >> 24) | ((u >> 8) & 0x0000FF00u) | ((u << 8) & 0x00FF0000u) | (u << 24);
  return static_cast<int32_t>(u);
}

char* ZVX_TranslateFromUTF8(char* out, char* utf8Text, int length, int flags) { return utf8Text; }

char* ZVX_TranslateToUTF8(char* out, char* text, int length, int flags) { return text; }

char* ZVX_Ascii2Ebcdic(char* text, int length) { return text; }

char* ZVX_Ebcdic2Ascii(char* text, int length) { return text; }

std::string ZVX_XMLEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 16);
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // U+0080..U+009F (C2 80..C2 9F in UTF-8) are control characters too.
    if (static_cast<unsigned char>(c) == 0xC2 && i + 1 < text.size() &&
        static_cast<unsigned char>(text[i + 1]) >= 0x80 && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      ++i;
      continue;
    }
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      // Kept as references, so that a value reads back unchanged (a parser
      // turns raw ones into blanks); other control characters are dropped.
      case '\t': out += "&#9;"; break;
      case '\n': out += "&#10;"; break;
      case '\r': out += "&#13;"; break;
      default:
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) out += c;
    }
  }
  return out;
}

int ZVX_CodepageId = 1208;

std::string ZVX_ConvertText(const std::string& text, int fromCp, int toCp) {
  if (fromCp == toCp || fromCp == 0 || toCp == 0 || text.empty()) return text;
  std::string out(text.size() * 4 + 4, '\0');
  int written = 0;
  if (WAL2_TranslateString(fromCp, text.data(), static_cast<int>(text.size()), toCp, out.data(),
                           static_cast<int>(out.size()), &written) != 0 ||
      written < 0 || written > static_cast<int>(out.size()))
    return text;
  out.resize(static_cast<size_t>(written));
  return out;
}

std::string ZVX_ToLocal(const std::string& utf8) { return ZVX_ConvertText(utf8, WAL2_CP_UTF8, ZVX_CodepageId); }

std::string ZVX_ToUTF8(const std::string& local) { return ZVX_ConvertText(local, ZVX_CodepageId, WAL2_CP_UTF8); }
