/*
 * Holds a counted string of 16-bit characters and provides narrow conversion, joining, comparison
 * and a binary form read and written through a cursor. The text lies either in the heap buffer
 * value or, for short strings read by get, in the array local inside the object; length leaves out
 * the terminator. A failed assignment marks the string unusable, which OK reports and later
 * operations check. The buffer in cache serves both narrow conversions and is sized from length,
 * so code that changes length also drops it.
 */
#include "zvx_string.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>

#include <unicode/ustring.h>

#include "zvx_new.h"
#include "zvx_shm_util.h"

unsigned int zvxlen(const ZVX_Char* s) {
  unsigned int n = 0;
  if (s)
    while (s[n]) ++n;
  return n;
}

void zvxncpy(ZVX_Char* d, const ZVX_Char* s, unsigned int n) {
  // memmove lets the two ranges overlap, and the test keeps a null source with n of 0 away from
  // it.
  if (n) std::memmove(d, s, static_cast<size_t>(n) * sizeof(ZVX_Char));
}

void zvxcpy(ZVX_Char* d, const ZVX_Char* s) { zvxncpy(d, s, zvxlen(s) + 1); }

void zvxcat(ZVX_Char* d, const ZVX_Char* s) { zvxcpy(d + zvxlen(d), s); }

// Orders by length before content, so "b" comes before "aa". Do not use it for alphabetical
// sorting.
int zvxcmp(const ZVX_Char* a, const ZVX_Char* b) {
  const unsigned int la = zvxlen(a);
  const unsigned int lb = zvxlen(b);
  if (la != lb) return static_cast<int>(la) - static_cast<int>(lb);
  return la ? std::memcmp(a, b, static_cast<size_t>(la) * sizeof(ZVX_Char)) : 0;
}

void strtozvx(ZVX_Char* d, const char* s, unsigned int n) {
  // The cast prevents sign extension: byte 0xE9 becomes 0x00E9, not 0xFFE9. The target needs room
  // for n + 1 characters.
  for (unsigned int i = 0; i < n; ++i) d[i] = static_cast<unsigned char>(s[i]);
  d[n] = 0;
}

void zvxtostr(char* d, const ZVX_Char* s, unsigned int n) {
  // Keeps only the low byte: 0x20AC becomes 0xAC, and 0x0100 becomes a 0 byte that ends the narrow
  // text early.
  for (unsigned int i = 0; i < n; ++i) d[i] = static_cast<char>(s[i] & 0xFF);
  d[n] = 0;
}

namespace {

uint32_t narrowLength(const char* s) {
  if (!s) return 0;
  const size_t n = std::strlen(s);
  return n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n);
}

}  // namespace

ZVX_String::ZVX_String() { assign(nullptr, 0); }

ZVX_String::ZVX_String(const ZVX_Char* s) { assign(s, zvxlen(s)); }

ZVX_String::ZVX_String(const char* s) { assignNarrow(s, narrowLength(s)); }

ZVX_String::ZVX_String(const ZVX_String& other) {
  // The unusable branch below does not go through cleanup, so the terminator is set here.
  local[0] = 0;
  if (other.OK())
    assign(other.chars(), other.length);
  else
    status = kUnusable;
}

ZVX_String::~ZVX_String() = default;

void ZVX_String::swap(ZVX_String& other) noexcept {
  std::swap(status, other.status);
  value.swap(other.value);
  cache.swap(other.cache);
  std::swap(length, other.length);
  // Only the characters in use (and the terminator) need exchanging.
  const uint32_t n = std::max(value ? 0 : length, other.value ? 0 : other.length);
  std::swap_ranges(local, local + std::min(n, kInline) + 1, other.local);
}

// Leaves status alone; callers that need another state set it afterwards.
void ZVX_String::cleanup() {
  value.reset();
  cache.reset();
  length = 0;
  local[0] = 0;
}

// The new buffer is filled before cleanup frees the old one, so s may point into this string's own
// text. If allocation fails, the old text is lost and the string becomes unusable.
bool ZVX_String::assign(const ZVX_Char* s, uint32_t n) {
  if (n == 0) return makeEmpty();
  std::unique_ptr<ZVX_Char[]> fresh(ZVX_NewArray<ZVX_Char>(static_cast<size_t>(n) + 1));
  if (!fresh) {
    cleanup();
    status = kUnusable;
    ZVX_ReportAllocationFailure();
    return false;
  }
  if (n) zvxncpy(fresh.get(), s, n);
  fresh[n] = 0;
  cleanup();
  value = std::move(fresh);
  length = n;
  status = 0;
  return true;
}

bool ZVX_String::makeEmpty() {
  cleanup();
  status = 0;
  return true;
}

bool ZVX_String::assignNarrow(const char* s, uint32_t n) {
  if (n == 0) return makeEmpty();
  std::unique_ptr<ZVX_Char[]> fresh(ZVX_NewArray<ZVX_Char>(static_cast<size_t>(n) + 1));
  if (!fresh) {
    cleanup();
    status = kUnusable;
    ZVX_ReportAllocationFailure();
    return false;
  }
  strtozvx(fresh.get(), s ? s : "", n);
  cleanup();
  value = std::move(fresh);
  length = n;
  status = 0;
  return true;
}

// Unlike assign, a failure here keeps the old text and leaves the string usable. The combined
// length must fit in 32 bits, otherwise nothing is appended.
bool ZVX_String::append(const ZVX_Char* s, uint32_t n) {
  if (!OK() || n == 0) return OK();
  if (n > UINT32_MAX - length) return false;
  const uint32_t total = length + n;
  std::unique_ptr<ZVX_Char[]> fresh(ZVX_NewArray<ZVX_Char>(static_cast<size_t>(total) + 1));
  if (!fresh) {
    ZVX_ReportAllocationFailure();
    return false;
  }
  zvxncpy(fresh.get(), chars(), length);
  zvxncpy(fresh.get() + length, s, n);
  fresh[total] = 0;
  cache.reset();
  value = std::move(fresh);
  length = total;
  // Cleared only now, because chars() may have been reading from local during the copy above.
  local[0] = 0;
  return true;
}

ZVX_String& ZVX_String::operator=(const ZVX_Char* s) {
  if (!OK() || s != value.get()) assign(s, zvxlen(s));
  return *this;
}

ZVX_String& ZVX_String::operator=(const char* s) {
  assignNarrow(s, narrowLength(s));
  return *this;
}

ZVX_String& ZVX_String::operator=(const ZVX_String& other) {
  if (this == &other) return *this;
  if (other.OK()) {
    assign(other.chars(), other.length);
  } else {
    cleanup();
    status = kUnusable;
  }
  return *this;
}

ZVX_String ZVX_String::operator+(const ZVX_Char* s) const {
  ZVX_String out(*this);
  out.append(s, zvxlen(s));
  return out;
}

ZVX_String ZVX_String::operator+(const char* s) const { return *this + ZVX_String(s); }

ZVX_String ZVX_String::operator+(const ZVX_String& s) const {
  ZVX_String out(*this);
  // An unusable right-hand side adds nothing, so the result is then a plain copy of this string.
  if (s.OK()) out.append(s.chars(), s.length);
  return out;
}

ZVX_String& ZVX_String::operator+=(const ZVX_Char* s) {
  if (s == value.get() || (length && s == local)) return *this += ZVX_String(*this);
  append(s, zvxlen(s));
  return *this;
}

ZVX_String& ZVX_String::operator+=(const char* s) {
  if (s && *s) *this += ZVX_String(s);
  return *this;
}

ZVX_String& ZVX_String::operator+=(const ZVX_String& s) {
  if (&s == this) return *this += ZVX_String(s);
  if (s.OK()) append(s.chars(), s.length);
  return *this;
}

bool ZVX_String::operator==(const ZVX_Char* s) const {
  // An unusable string equals nothing, not even an empty string.
  return OK() && zvxlen(s) == length && (length == 0 || std::memcmp(chars(), s, length * sizeof(ZVX_Char)) == 0);
}

bool ZVX_String::operator==(const char* s) const {
  if (!OK() || narrowLength(s) != length) return false;
  const ZVX_Char* mine = chars();
  for (uint32_t i = 0; i < length; ++i)
    if (mine[i] != static_cast<unsigned char>(s[i])) return false;
  return true;
}

// Allows three bytes for each character, the most UTF-8 needs for one 16-bit unit, plus a
// terminator: 4 characters take 13 bytes. A surrogate pair needs only 4 bytes of its 6. The buffer
// is cleared and reused on each call, so a pointer from getcValue or getcValue_U holds its text
// only until the next call of either.
char* ZVX_String::cacheBuffer() const {
  if (!OK()) return nullptr;
  const uint64_t bytes = 3 * static_cast<uint64_t>(length) + 1;
  if (!cache) {
    cache.reset(ZVX_NewArray<char>(static_cast<size_t>(bytes)));
    if (!cache) {
      ZVX_ReportAllocationFailure();
      return nullptr;
    }
  }
  std::memset(cache.get(), 0, static_cast<size_t>(bytes));
  return cache.get();
}

const char* ZVX_String::getcValue() const {
  char* out = cacheBuffer();
  if (out) zvxtostr(out, chars(), length);
  return out;
}

const char* ZVX_String::getcValue_U() const {
  char* out = cacheBuffer();
  if (!out || length == 0) return out;
  const uint64_t capacity = 3 * static_cast<uint64_t>(length);
  // The conversion takes its capacity as a signed 32-bit number. From 715,827,883 characters on,
  // the result is the cleared buffer, an empty text.
  if (capacity > INT32_MAX) return out;
  int32_t written = 0;
  UErrorCode error = U_ZERO_ERROR;
  static_assert(sizeof(UChar) == sizeof(ZVX_Char));
  // The capacity leaves out the last byte, which cacheBuffer has zeroed, so the text ends there
  // even when it fills the rest. An unpaired surrogate is written as U+FFFD.
  u_strToUTF8WithSub(out, static_cast<int32_t>(capacity), &written, reinterpret_cast<const UChar*>(chars()),
                     static_cast<int32_t>(length), 0xFFFD, nullptr, &error);
  return out;
}

// Needs room in out for the smaller of n and length, plus one byte.
void ZVX_String::narrowPrefix(char* out, uint32_t n) const {
  if (!OK() || length == 0) {
    out[0] = 0;
    return;
  }
  zvxtostr(out, chars(), n < length ? n : length);
}

// n counts 16-bit characters, not bytes: out needs three bytes for each one taken and one more. A
// cut through a surrogate pair turns its first half into U+FFFD.
void ZVX_String::utf8Prefix(char* out, uint32_t n) const {
  out[0] = 0;
  const uint32_t chars = n < length ? n : length;
  if (!OK() || chars == 0 || 3 * static_cast<uint64_t>(chars) > INT32_MAX) return;
  int32_t written = 0;
  UErrorCode error = U_ZERO_ERROR;
  u_strToUTF8WithSub(out, static_cast<int32_t>(3 * chars), &written, reinterpret_cast<const UChar*>(this->chars()),
                     static_cast<int32_t>(chars), 0xFFFD, nullptr, &error);
  // Ends the text at the length actually written, or makes it empty if the conversion failed.
  out[U_SUCCESS(error) && written >= 0 && written <= static_cast<int32_t>(3 * chars) ? written : 0] = 0;
}

bool ZVX_String::put(ZVX_Shm_Cursor& c) const {
  if (!OK()) return false;
  // Room for the whole form is checked first, so the writes below need no checks of their own. For
  // "abc" they take 4 + 6 + 2 = 12 bytes.
  if (!c.writable() || !c.fits(binarySize())) {
    c.markFailed();
    return false;
  }
  const ZVX_Char terminator = 0;
  c.put(length);
  c.write(chars(), 2 * static_cast<uint64_t>(length));
  c.put(terminator);
  return true;
}

bool ZVX_String::get(ZVX_Shm_Cursor& c) {
  if (!OK()) return false;
  const uint64_t start = c.offset();
  uint32_t n = 0;
  if (!c.get(n)) return false;
  // Computed in 64 bits, so a very large n read from the area cannot wrap to a small size and pass
  // the check below.
  const uint64_t body = 2 * static_cast<uint64_t>(n) + 2;
  if (!c.fits(body)) {
    c.seek(start);
    c.markFailed();
    return false;
  }
  if (n == 0) {
    c.skip(2);
    cleanup();
    return true;
  }
  if (value && n <= length) {
    // The buffer holds length + 1 characters: read in place.
    c.read(value.get(), 2 * static_cast<uint64_t>(n));
    c.skip(2);
    value[n] = 0;
    cache.reset();
    // Measured again because the characters may contain a 0: with n of 5 and a 0 at index 2,
    // length becomes 2. The cursor has still passed all five and the terminator.
    length = zvxlen(value.get());
    return true;
  }
  if (n <= kInline) {
    // Short enough to lie in the object: no buffer.
    value.reset();
    c.read(local, 2 * static_cast<uint64_t>(n));
    c.skip(2);
    local[n] = 0;
    cache.reset();
    length = zvxlen(local);
    return true;
  }
  std::unique_ptr<ZVX_Char[]> fresh(ZVX_NewArray<ZVX_Char>(static_cast<size_t>(n) + 1));
  if (!fresh) {
    // The cursor goes back to where the string began. A length that does not fit keeps the old
    // text, but here the string becomes unusable.
    c.seek(start);
    cleanup();
    status = kUnusable;
    ZVX_ReportAllocationFailure();
    return false;
  }
  c.read(fresh.get(), 2 * static_cast<uint64_t>(n));
  c.skip(2);
  fresh[n] = 0;
  cleanup();
  value = std::move(fresh);
  length = zvxlen(value.get());
  return true;
}

void ZVX_String::copyTo(ZVX_Char* d, unsigned int n) const {
  if (!d) return;
  // n counts the terminator too, so "abcd" arrives complete only with n of at least 5.
  const uint64_t count = std::min<uint64_t>(n, static_cast<uint64_t>(length) + 1);
  zvxncpy(d, getwcValue(), static_cast<unsigned int>(count));
}

int ZVX_String::isEquivalent(const char* s) const {
  if (!s) return 0;
  // Refills the shared narrow buffer, so a pointer obtained earlier from getcValue changes with
  // it.
  const char* mine = getcValue();
  if (!mine) return 0;
  const size_t n = std::strlen(s);
  // The test against length catches a narrow text cut short by a character whose low byte is 0:
  // 'A' followed by 0x0100 narrows to "A" but does not match it.
  if (std::strlen(mine) != n || n != length) return 0;
  for (size_t i = 0; i < n; ++i)
    if (std::toupper(static_cast<unsigned char>(mine[i])) != std::toupper(static_cast<unsigned char>(s[i]))) return 0;
  return 1;
}
