/*
 * Keeps running message statistics: a count, the sum, largest and smallest of size, elapsed time
 * and queued time, and the first and last collection times. updateStatistics adds one sample and
 * operator+= merges another record; both let totals stop at the 64-bit limit instead of wrapping.
 * put and get move the record through a cursor, with a body of fixed layout in which the four
 * 64-bit totals are decimal text and the other figures are binary. takeBody decodes that layout,
 * both for get and for the tree reuse code that already holds the bytes, so put and takeBody must
 * change together.
 */
#include "zvx_stir.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "zvx_resource_records.h"
#include "zvx_time.h"

namespace {

constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min();

int64_t addSaturated(int64_t a, int64_t b) {
  int64_t out;
  // An addition overflows only when both operands have the same sign, so the sign of b tells which
  // limit was passed.
  if (__builtin_add_overflow(a, b, &out)) return b > 0 ? kInt64Max : kInt64Min;
  return out;
}

// Milliseconds of a duration, capped at the largest 32-bit value.
int32_t millisOf(_TimeStamp t) {
  // Widened before multiplying, since 32-bit seconds times 1000 needs 64 bits. {2, 500} gives
  // 2500, while 3,000,000 seconds would give 3,000,000,000 and is capped.
  const uint64_t ms = static_cast<uint64_t>(t.seconds) * 1000 + t.milliseconds;
  return ms > static_cast<uint64_t>(ZVX_STIR::kMaxCount) ? static_cast<int32_t>(ZVX_STIR::kMaxCount)
                                                          : static_cast<int32_t>(ms);
}

bool putText(ZVX_Shm_Cursor& c, int64_t value) {
  char text[ZVX_STIR::kTextWidth];
  ZVX_STIR::convertLLongToString(value, text);
  // The whole field is written, zero padding included, so that what follows keeps its offset.
  return c.write(text, sizeof text);
}

// The decimal text field at body + at (a record's body read whole), up to
// its first 0 byte, in one pass: as convertStringToLLong reads it. Up to 18
// digits cannot pass the largest value; only the digits after them are
// checked for that.
bool textAt(const unsigned char* body, size_t at, int64_t& value) {
  const unsigned char* text = body + at;
  size_t i = text[0] == '+' ? 1 : 0;
  uint64_t u = 0;
  for (const size_t plain = i + 18; i < plain && text[i] != 0; ++i) {
    // A character below '0' wraps to a large unsigned number, so the one comparison rejects
    // characters on both sides of the digits.
    const unsigned digit = static_cast<unsigned>(text[i]) - '0';
    if (digit > 9) {
      value = 0;
      return false;
    }
    u = u * 10 + digit;
  }
  int64_t v = static_cast<int64_t>(u);
  for (; i < ZVX_STIR::kTextWidth && text[i] != 0; ++i) {
    const unsigned digit = static_cast<unsigned>(text[i]) - '0';
    if (digit > 9) {
      value = 0;
      return false;
    }
    const int d = static_cast<int>(digit);
    // Tests before multiplying, so v never overflows. With v at 922337203685477580, a digit of 7
    // gives exactly the largest value, while a digit of 8 lowers the bound to 922337203685477579
    // and v is capped. Once capped, v stays there for the remaining digits.
    v = v > (kInt64Max - d) / 10 ? kInt64Max : v * 10 + d;
  }
  value = v;
  return true;
}

}  // namespace

ZVX_STIR::ZVX_STIR(int createId) : ZVX_Record(ZVX_STIR_TYPE, createId) {
  if (OK()) reset();
}

ZVX_STIR& ZVX_STIR::operator=(const ZVX_STIR& other) {
  // A target that is not usable stays as it is; the assignment does not revive it.
  if (this == &other || !OK()) return *this;
  ZVX_Record::operator=(other);
  // Reset, then other's figures added: an empty other leaves it reset, any
  // other gives its figures as they are.
  if (other.isEmpty()) {
    reset();
    return *this;
  }
  count = other.count;
  sumSize = other.sumSize;
  maxSize = other.maxSize;
  minSize = other.minSize;
  sumElapsed = other.sumElapsed;
  maxElapsed = other.maxElapsed;
  minElapsed = other.minElapsed;
  sumQueued = other.sumQueued;
  maxQueued = other.maxQueued;
  minQueued = other.minQueued;
  firstCollection = other.firstCollection;
  lastCollection = other.lastCollection;
  return *this;
}

// Digits come out lowest first and are then reversed: 305 is collected as 5, 0, 3. Zero and
// negative values leave the field all zero bytes, which textAt reads back as 0. A 64-bit value has
// at most 19 digits, so a 0 byte always follows them in the field.
void ZVX_STIR::convertLLongToString(int64_t value, char* text) {
  std::memset(text, 0, kTextWidth);
  char digits[kTextWidth];
  size_t n = 0;
  while (value > 0 && n < kTextWidth) {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  for (size_t i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
}

// Reads the characters from begin up to but not including end, with no terminator needed. An empty
// range or a lone plus sign is a valid 0. A foreign character returns false with value left at 0,
// whereas a number that is too large returns true with the largest value.
bool ZVX_STIR::convertStringToLLong(const char* begin, const char* end, int64_t& value) {
  value = 0;
  if (!begin || !end || end < begin) return false;
  if (begin < end && *begin == '+') ++begin;
  int64_t v = 0;
  for (const char* p = begin; p < end; ++p) {
    if (*p < '0' || *p > '9') return false;
    const int digit = *p - '0';
    v = v > (kInt64Max - digit) / 10 ? kInt64Max : v * 10 + digit;
  }
  value = v;
  return true;
}

ZVX_ReturnCode ZVX_STIR::updateStatistics(_TimeStamp queued, _TimeStamp elapsed, int32_t size) {
  // Refused before any figure changes, so count and sums still describe the same samples. The test
  // is >= because operator+= can carry count past kMaxCount.
  if (count >= kMaxCount) return ZVX_RC_STATISTICS_MAX;
  const int32_t e = millisOf(elapsed);
  const int32_t q = millisOf(queued);
  const uint32_t now = ZVX_Time::wallSeconds1901();
  count += 1;
  sumSize = addSaturated(sumSize, size);
  sumElapsed = addSaturated(sumElapsed, e);
  sumQueued = addSaturated(sumQueued, q);
  if (isEmpty()) {
    maxSize = minSize = size;
    maxElapsed = minElapsed = e;
    maxQueued = minQueued = q;
    firstCollection = lastCollection = now;
  } else {
    maxSize = std::max(maxSize, size);
    minSize = std::min(minSize, size);
    maxElapsed = std::max(maxElapsed, e);
    minElapsed = std::min(minElapsed, e);
    maxQueued = std::max(maxQueued, q);
    minQueued = std::min(minQueued, q);
    lastCollection = now;
  }
  return ZVX_RC_OK;
}

ZVX_STIR& ZVX_STIR::operator+=(const ZVX_STIR& other) {
  if (other.isEmpty()) return *this;
  // Taken before the totals are added, while the record still shows whether it held figures of its
  // own.
  const bool wasEmpty = isEmpty();
  count = addSaturated(count, other.count);
  sumSize = addSaturated(sumSize, other.sumSize);
  sumElapsed = addSaturated(sumElapsed, other.sumElapsed);
  sumQueued = addSaturated(sumQueued, other.sumQueued);
  if (wasEmpty) {
    maxSize = other.maxSize;
    minSize = other.minSize;
    maxElapsed = other.maxElapsed;
    minElapsed = other.minElapsed;
    maxQueued = other.maxQueued;
    minQueued = other.minQueued;
    firstCollection = other.firstCollection;
    lastCollection = other.lastCollection;
  } else {
    maxSize = std::max(maxSize, other.maxSize);
    minSize = std::min(minSize, other.minSize);
    maxElapsed = std::max(maxElapsed, other.maxElapsed);
    minElapsed = std::min(minElapsed, other.minElapsed);
    maxQueued = std::max(maxQueued, other.maxQueued);
    minQueued = std::min(minQueued, other.minQueued);
  }
  // Widens the period to cover both records; for a record that was empty, both lines change
  // nothing.
  firstCollection = std::min(firstCollection, other.firstCollection);
  lastCollection = std::max(lastCollection, other.lastCollection);
  return *this;
}

// The order of these calls is the layout takeBody expects: count at 0, sumSize at 24, the size
// extremes at 48 and 52, the elapsed figures from 56, the queued ones from 88 and the collection
// times at 120 and 124. The first failing step ends the chain.
bool ZVX_STIR::put(ZVX_Shm_Cursor& c) {
  return beginPut(c) && putText(c, count) && putText(c, sumSize) && c.put(maxSize) && c.put(minSize) &&
         putText(c, sumElapsed) && c.put(maxElapsed) && c.put(minElapsed) && putText(c, sumQueued) &&
         c.put(maxQueued) && c.put(minQueued) && c.put(firstCollection) && c.put(lastCollection);
}

bool ZVX_STIR::get(ZVX_Shm_Cursor& c) {
  if (!OK()) return false;
  // The offset and address are noted before reading moves the cursor: one is for the failure path,
  // the other becomes the record's address on success.
  const uint64_t start = c.offset();
  void* at = c.address();
  if (!c.fits(kSize)) return failAt(c, start);
  ZVX_Record_Header h;
  if (!readHeader(c, h)) return false;
  // The body in one bounded read.
  unsigned char body[kSize - kHeaderSize];
  if (!c.read(body, sizeof body) || !takeBody(body)) return failAt(c, start);
  // The header is held in h until the body has been decoded, so a bad body does not put a new
  // header on old figures.
  acceptHeader(h, at);
  return true;
}

// Needs the full 128 bytes after the header. The four texts are decoded into locals first, so a
// bad digit in one of them leaves every figure unchanged.
bool ZVX_STIR::takeBody(const unsigned char* body) {
  int64_t n = 0, size = 0, elapsed = 0, queued = 0;
  if (!textAt(body, 0, n) || !textAt(body, 24, size) || !textAt(body, 56, elapsed) || !textAt(body, 88, queued))
    return false;
  count = n;
  sumSize = size;
  sumElapsed = elapsed;
  sumQueued = queued;
  // Copied bytewise because a byte array gives no alignment for 32-bit reads.
  std::memcpy(&maxSize, body + 48, 4);
  std::memcpy(&minSize, body + 52, 4);
  std::memcpy(&maxElapsed, body + 80, 4);
  std::memcpy(&minElapsed, body + 84, 4);
  std::memcpy(&maxQueued, body + 112, 4);
  std::memcpy(&minQueued, body + 116, 4);
  std::memcpy(&firstCollection, body + 120, 4);
  std::memcpy(&lastCollection, body + 124, 4);
  return true;
}

void ZVX_STIR::printLines(std::vector<std::string>& out) const {
  ZVX_Record::printLines(out);
  out.push_back(ZVX_PrintField("First Collection", ZVX_Format1901(firstCollection)));
  out.push_back(ZVX_PrintField("Last Collection", ZVX_Format1901(lastCollection)));
  const std::pair<const char*, int64_t> totals[] = {
      {"Message Count", count}, {"Sum Size", sumSize}, {"Sum elapsed time", sumElapsed}, {"Sum queued time", sumQueued}};
  for (const auto& t : totals) out.push_back(ZVX_PrintField(t.first, ZVX_FormatText("%lld", static_cast<long long>(t.second))));
  const std::pair<const char*, int32_t> figures[] = {{"Max Size", maxSize},          {"Min Size", minSize},
                                                     {"Max elapsed time", maxElapsed}, {"Min elapsed time", minElapsed},
                                                     {"Max queued time", maxQueued},   {"Min queued time", minQueued}};
  for (const auto& f : figures) out.push_back(ZVX_PrintField(f.first, ZVX_FormatText("%12i", f.second)));
}
