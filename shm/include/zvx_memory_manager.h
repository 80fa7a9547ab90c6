// One process's view of a block of a broker's segment (the segment itself or
// one of its areas): the block's address, a private copy of its 32-byte header
// and the position arithmetic on it.
//
// Block header, host byte order, all u32 but the eyecatcher:
//    0  8  eyecatcher ("zvxcshme", "zvxcstar", "zvxcetar", "zvxcedar")
//    8  4  1 once written      12  4  size of the block, header included
//   16  4  next offset         20  4  high-water offset (largest next ever)
//   24  4  last update, seconds since 1970   28  4  milliseconds
//
// The header is read and written only through the bounded codec, within the
// bytes this process can reach from the block's start (its reach, set with the
// address). Every position answered lies within [start, start + reach]; the
// size recorded in a block never widens that. Writing the header publishes
// the bytes below its next and high-water offsets (release); reading it makes
// them visible (acquire). A reader looks at the header without a lock while a
// writer in another process rewrites it: each of its 4-byte words is one
// acquiring load or releasing store (where the block is aligned for them).
//
// The manager takes no lock: the segment lock and the area locks guard every
// read-modify-write of a header.
#pragma once
#include <cstdint>

#include "zvx_shm_util.h"

class ZVX_Memory_Manager {
 public:
  static constexpr uint64_t kHeaderSize = 32;
  static constexpr int kUnusable = 301;

  ZVX_Memory_Manager();
  virtual ~ZVX_Memory_Manager() = default;
  ZVX_Memory_Manager(const ZVX_Memory_Manager&) = delete;
  ZVX_Memory_Manager& operator=(const ZVX_Memory_Manager&) = delete;

  void cleanup() { status = kUnusable; }
  bool OK() const { return status == 0; }
  int getStatus() const { return status; }

  // The block's start and the bytes reachable from it (0 with a null start).
  void setAddress(void* address, uint64_t reach);
  void* getAddress() const { return start; }
  uint64_t getReach() const { return reach; }

  void setSize(uint32_t size) { header.size = size; }
  // Offsets of the copy as last read or written.
  uint32_t getNextOffset() const { return header.next; }
  uint32_t getHighWaterOffset() const { return header.highWater; }
  uint32_t getSize() const { return header.size; }
  void setEyecatcher(const char* text);
  // The 8 eyecatcher bytes of the copy (not terminated).
  const char* getEyecatcher() const { return header.eyecatcher; }
  bool hasEyecatcher(const char* text) const;

  // Copies the block's header into the copy; false (copy unchanged) when the
  // block cannot hold one.
  bool getHeader();
  // Stamps the copy and writes it into the block; false when it cannot be.
  bool putHeader();

  unsigned char* getFirstPosition() const { return start ? start + kHeaderSize : nullptr; }
  // Re-read the header first; null when it cannot be read or the offset lies
  // outside the block.
  unsigned char* getNextPosition();
  unsigned char* getLastPosition();
  // Next offset = position - start, high-water the larger of itself and that;
  // then the header is written. False (nothing written) for a position outside
  // [first position, end of the block].
  bool setNextPosition(const void* position);
  // The end of the block: start + the copy's size, never past the reach.
  unsigned char* getLastAvailablePosition() const;
  uint64_t getAvailableBytes();
  // 1 when length bytes at position lie within [first position, end].
  int isEnoughSpace(const void* position, uint64_t length) const;
  _TimeStamp getLastUpdate();
  // True when nothing was ever placed (high-water at the first position).
  bool isEmpty();

  // The high-water offset of the copy, bounded by the block's end; the end of
  // what a scan may read.
  unsigned char* scanEnd() const;

 protected:
  int status = 0;

 private:
  struct Header {
    char eyecatcher[8];
    uint32_t written;
    uint32_t size;
    uint32_t next;
    uint32_t highWater;
    uint32_t seconds;
    uint32_t milliseconds;
  };
  static_assert(sizeof(Header) == kHeaderSize, "the block header is 32 bytes");

  unsigned char* start = nullptr;
  uint64_t reach = 0;
  Header header;
};

// Bytes an area takes: "ZVXMemorySize" of the plug-in configuration file
// (32768 when missing or empty; at most 4096 gives 4096; above 2147483647,
// and every negative text, 2147483647).
uint32_t ZVX_AreaSize();
