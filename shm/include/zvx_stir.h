// The statistics record of one node (type 6, 168 bytes), child of the node's
// information record; also the in-memory accumulator of statistics sums.
//   40 24 message count (decimal text)   64 24 total size (decimal text)
//   88  4 largest size                   92  4 smallest size
//   96 24 total elapsed ms (text)       120  4 largest elapsed  124 4 smallest
//  128 24 total queued ms (text)        152  4 largest queued   156 4 smallest
//  160  4 first collection, 164 4 last collection (u32 seconds since 1901;
//         first 0 = nothing counted, the record is empty)
// A decimal text is the value's digits, most significant first, then 0 bytes
// to 24 (0 and negative values have no digits). Reading accepts one leading
// "+" and then digits only (a record with anything else does not read) and
// saturates at the largest 64-bit value instead of overflowing
// (docs/decisions.md).
//
// Updates and resets in place are read-modify-writes under the record lock.
#pragma once
#include "zvx_record.h"

class ZVX_STIR : public ZVX_Record {
 public:
  static constexpr uint64_t kSize = 168;
  static constexpr uint64_t kTextWidth = 24;
  static constexpr int64_t kMaxCount = 2147483647;

  explicit ZVX_STIR(int createId);
  ZVX_STIR(const ZVX_STIR&) = default;
  ZVX_STIR& operator=(const ZVX_STIR& other);

  void reset() {
    count = sumSize = sumElapsed = sumQueued = 0;
    maxSize = minSize = maxElapsed = minElapsed = maxQueued = minQueued = 0;
    firstCollection = lastCollection = 0;
  }
  // Every figure 0, as reset() leaves them.
  bool isReset() const {
    return (count | sumSize | sumElapsed | sumQueued) == 0 &&
           (maxSize | minSize | maxElapsed | minElapsed | maxQueued | minQueued) == 0 &&
           (firstCollection | lastCollection) == 0;
  }
  int firstTime() const { return firstCollection == 0 ? 1 : 0; }
  int isEmpty() const { return firstTime(); }
  int64_t getMessageCount() const { return count; }
  int64_t getSumSize() const { return sumSize; }
  int64_t getSumElapsedTime() const { return sumElapsed; }
  int64_t getSumQueuedTime() const { return sumQueued; }
  int32_t getMaxSize() const { return maxSize; }
  int32_t getMinSize() const { return minSize; }
  int32_t getMaxElapsedTime() const { return maxElapsed; }
  int32_t getMinElapsedTime() const { return minElapsed; }
  int32_t getMaxQueuedTime() const { return maxQueued; }
  int32_t getMinQueuedTime() const { return minQueued; }
  uint32_t getfirstCollection() const { return firstCollection; }
  uint32_t getlastCollection() const { return lastCollection; }

  // Counts one message (durations as {seconds, milliseconds}); 5 when the
  // count has reached its maximum (nothing changes).
  ZVX_ReturnCode updateStatistics(_TimeStamp queued, _TimeStamp elapsed, int32_t size);
  // Adds other's figures; an empty other changes nothing. Sums saturate.
  ZVX_STIR& operator+=(const ZVX_STIR& other);

  // The digits of value into a 24-byte field (zeroed first).
  static void convertLLongToString(int64_t value, char* text);
  // The value of the text in [begin, end): false for anything but an optional
  // leading "+" and digits; the value saturates.
  static bool convertStringToLLong(const char* begin, const char* end, int64_t& value);

  uint64_t size() const override { return OK() ? kSize : 0; }
  bool get(ZVX_Shm_Cursor& c) override;
  bool put(ZVX_Shm_Cursor& c) override;
  void printLines(std::vector<std::string>& out) const override;

 private:
  friend struct ZVX_Tree_Reuse;
  // The figures of a body (the kSize - kHeaderSize bytes after the header);
  // false, with nothing taken, when a decimal text does not read.
  bool takeBody(const unsigned char* body);
  int64_t count = 0;
  int64_t sumSize = 0;
  int32_t maxSize = 0;
  int32_t minSize = 0;
  int64_t sumElapsed = 0;
  int32_t maxElapsed = 0;
  int32_t minElapsed = 0;
  int64_t sumQueued = 0;
  int32_t maxQueued = 0;
  int32_t minQueued = 0;
  uint32_t firstCollection = 0;
  uint32_t lastCollection = 0;
};
