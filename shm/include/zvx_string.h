// Strings of 16-bit characters: the names of every resource in shared memory
// and of every key and lock file, with their binary form inside records
// {u32 length L, L 16-bit characters, u16 0} (host byte order, 2L + 6 bytes).
//
// Narrow text widens by zero extension: bytes 0x80 to 0xFF become U+0080 to
// U+00FF, so the narrow copy gives back exactly the bytes a string was built
// from and the UTF-8 copy of such a string is their Latin-1 reading.
//
// An empty string holds no buffer: making, copying or reading one allocates
// nothing. A value of up to kInline characters read from its binary form is
// kept in the object itself; every other value lies in a buffer of its own.
// A string whose buffer cannot be allocated has status 301 (the model's
// allocation-failure report is made): it reads and writes nothing and gives
// null copies. A ZVX_String belongs to one thread at a time; its cached copy
// is state of the object even for const calls.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "zvx_shm_codec.h"

using ZVX_Char = unsigned short;

// Number of characters before the first 0; 0 for null.
unsigned int zvxlen(const ZVX_Char* s);
// Copies exactly n characters; adds no terminator.
void zvxncpy(ZVX_Char* d, const ZVX_Char* s, unsigned int n);
// Copies zvxlen(s) + 1 characters.
void zvxcpy(ZVX_Char* d, const ZVX_Char* s);
void zvxcat(ZVX_Char* d, const ZVX_Char* s);
// Length difference when the lengths differ, else the byte comparison of the
// characters (0 when equal). For equality tests.
int zvxcmp(const ZVX_Char* a, const ZVX_Char* b);
// d[0..n) = the bytes of s zero-extended, d[n] = 0 (d holds n + 1 characters).
void strtozvx(ZVX_Char* d, const char* s, unsigned int n);
// d[0..n) = the low bytes of s, d[n] = 0.
void zvxtostr(char* d, const ZVX_Char* s, unsigned int n);

class ZVX_String {
 public:
  static constexpr int kUnusable = 301;
  // Characters a read keeps inside the object (a UUID fits).
  static constexpr uint32_t kInline = 39;

  ZVX_String();
  ZVX_String(const ZVX_Char* s);  // NOLINT: strings convert from text
  ZVX_String(const char* s);      // NOLINT
  ZVX_String(const ZVX_String& other);
  ~ZVX_String();

  ZVX_String& operator=(const ZVX_Char* s);
  ZVX_String& operator=(const char* s);
  ZVX_String& operator=(const ZVX_String& other);
  // Exchanges the values (nothing is made or copied).
  void swap(ZVX_String& other) noexcept;

  ZVX_String operator+(const ZVX_Char* s) const;
  ZVX_String operator+(const char* s) const;
  ZVX_String operator+(const ZVX_String& s) const;
  ZVX_String& operator+=(const ZVX_Char* s);
  ZVX_String& operator+=(const char* s);
  ZVX_String& operator+=(const ZVX_String& s);

  bool operator==(const ZVX_Char* s) const;
  bool operator==(const char* s) const;
  // Equal when both are usable and hold the same characters: the lengths
  // first, then the characters in words (inline: names are compared on
  // every walk over a tree).
  bool operator==(const ZVX_String& s) const {
    return OK() && s.OK() && s.length == length && sameChars(chars(), s.chars(), length);
  }
  bool operator!=(const ZVX_Char* s) const { return !(*this == s); }
  bool operator!=(const char* s) const { return !(*this == s); }
  bool operator!=(const ZVX_String& s) const { return !(*this == s); }

  uint32_t size() const { return length; }
  int getStatus() const { return status; }
  bool OK() const { return status == 0; }
  // The value, always 0-terminated (an empty array for an unusable string).
  const ZVX_Char* getwcValue() const { return value ? value.get() : length ? local : kEmpty; }

  // Narrow copy (the low byte of each character) and UTF-8 copy, held by the
  // object in one buffer: valid until the next of these calls, the next
  // change of the string or its destruction. Null when unusable.
  const char* getcValue() const;
  const char* operator()() const { return getcValue(); }
  const char* getcValue_U() const;
  // The same copies of the first min(n, length) characters into the caller's
  // buffer (n + 1 bytes narrow, 3n + 1 bytes UTF-8), 0-terminated; empty for
  // an unusable string. They leave the object untouched.
  void narrowPrefix(char* out, uint32_t n) const;
  void utf8Prefix(char* out, uint32_t n) const;

  // 2 x length + 6.
  uint64_t binarySize() const { return 2 * static_cast<uint64_t>(length) + 6; }
  // Writes the binary form at the cursor; false (nothing written) when the
  // string is unusable or the form does not fit.
  bool put(ZVX_Shm_Cursor& c) const;
  // Reads a binary form at the cursor (a 0 among the characters ends the value
  // early; the terminator is skipped, not checked). False, with the string and
  // the cursor offset unchanged, when the string is unusable or the length
  // runs past the end.
  bool get(ZVX_Shm_Cursor& c);

  // Copies the first min(n, length + 1) characters; the terminator only when
  // n > length.
  void copyTo(ZVX_Char* d, unsigned int n) const;
  // 1 when the narrow copy equals s ignoring case (both empty included); 0 for
  // a null s or when the copy cannot be made.
  int isEquivalent(const char* s) const;

  void cleanup();

 private:
  bool assign(const ZVX_Char* s, uint32_t n);  // s may be null when n is 0
  // An empty value holds no buffer.
  bool makeEmpty();
  bool assignNarrow(const char* s, uint32_t n);
  bool append(const ZVX_Char* s, uint32_t n);
  char* cacheBuffer() const;
  // The characters: the buffer, else the inline ones (local[0] is 0 unless
  // a value lies there).
  ZVX_Char* chars() { return value ? value.get() : local; }
  const ZVX_Char* chars() const { return value ? value.get() : local; }

  static constexpr ZVX_Char kEmpty[1] = {0};

  // Whether n characters at a and b are the same, in words of 8 bytes (the
  // last ones reaching the end over bytes compared before).
  static bool sameChars(const ZVX_Char* a, const ZVX_Char* b, uint32_t n) {
    const auto* p = reinterpret_cast<const unsigned char*>(a);
    const auto* q = reinterpret_cast<const unsigned char*>(b);
    const size_t bytes = 2 * static_cast<size_t>(n);
    auto word = [](const unsigned char* at, auto kind) {
      decltype(kind) w;
      std::memcpy(&w, at, sizeof w);
      return w;
    };
    if (bytes < 8) {
      // 0 to 3 characters.
      if (bytes >= 4 && word(p, uint32_t{}) != word(q, uint32_t{})) return false;
      return bytes % 4 == 0 || word(p + bytes - 2, uint16_t{}) == word(q + bytes - 2, uint16_t{});
    }
    auto differ = [&](size_t at) { return word(p + at, uint64_t{}) ^ word(q + at, uint64_t{}); };
    if (bytes < 16) return (differ(0) | differ(bytes - 8)) == 0;
    uint64_t d = 0;
    for (size_t i = 0; i + 16 < bytes; i += 16) d |= differ(i) | differ(i + 8);
    return (d | differ(bytes - 16) | differ(bytes - 8)) == 0;
  }

  int status = 0;
  uint32_t length = 0;
  std::unique_ptr<ZVX_Char[]> value;  // null for an empty or inline value
  mutable std::unique_ptr<char[]> cache;
  ZVX_Char local[kInline + 1];
};
