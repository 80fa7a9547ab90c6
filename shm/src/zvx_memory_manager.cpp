/*
 * Keeps the header of a shared memory area and turns its offsets into addresses inside this
 * process's mapping. Queries such as getNextPosition first load the header from the area into the
 * member, then calculate from that copy; setNextPosition changes the copy and writes it back
 * whole. setAddress has to come first, because start and reach bound each calculation. Offsets
 * from the area are limited to reach, as other processes write them too.
 */
#include "zvx_memory_manager.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "zvx_env_registry.h"
#include "zvx_shm_codec.h"

ZVX_Memory_Manager::ZVX_Memory_Manager() {
  std::memset(&header, 0, sizeof header);
  header.written = 1;
}

void ZVX_Memory_Manager::setAddress(void* address, uint64_t r) {
  start = static_cast<unsigned char*>(address);
  reach = start ? r : 0;
}

void ZVX_Memory_Manager::setEyecatcher(const char* text) {
  if (!text) return;
  // Takes no terminator along, and a text shorter than the field leaves the field's remaining
  // bytes as they were.
  const size_t n = strnlen(text, sizeof header.eyecatcher);
  std::memcpy(header.eyecatcher, text, n);
}

bool ZVX_Memory_Manager::hasEyecatcher(const char* text) const {
  return text && strnlen(text, 9) == 8 && std::memcmp(header.eyecatcher, text, 8) == 0;
}

bool ZVX_Memory_Manager::getHeader() {
  ZVX_Shm_Cursor c(static_cast<const void*>(start), reach);
  // Read into a local first, so that a read that fails halfway leaves the member header unchanged.
  Header h;
  // The writer of another process rewrites it while this one reads: each
  // field is one load.
  uint32_t eye[2];
  if (!c.getAcquire(eye[0]) || !c.getAcquire(eye[1]) || !c.getAcquire(h.written) || !c.getAcquire(h.size) ||
      !c.getAcquire(h.next) || !c.getAcquire(h.highWater) || !c.getAcquire(h.seconds) ||
      !c.getAcquire(h.milliseconds))
    return false;
  std::atomic_thread_fence(std::memory_order_acquire);
  static_assert(sizeof eye == sizeof h.eyecatcher);
  std::memcpy(h.eyecatcher, eye, sizeof eye);
  header = h;
  if (DUV1_Sync(ZVX_ShmTraceUnit()) & DUV1_DETAIL) ZVX_DumpMemory(&header, sizeof header, "Header");
  return true;
}

bool ZVX_Memory_Manager::putHeader() {
  const _TimeStamp now = ZVX_Timer::nowTime();
  header.seconds = now.seconds;
  header.milliseconds = now.milliseconds;
  ZVX_Shm_Cursor c(static_cast<void*>(start), reach);
  // Checked before the first store: an area too small for the header gets no part of it.
  if (!c.fits(kHeaderSize)) return false;
  // Everything below the new offsets is complete before the header shows it.
  std::atomic_thread_fence(std::memory_order_release);
  uint32_t eye[2];
  std::memcpy(eye, header.eyecatcher, sizeof eye);
  return c.putRelease(eye[0]) && c.putRelease(eye[1]) && c.putRelease(header.written) &&
         c.putRelease(header.size) && c.putRelease(header.next) && c.putRelease(header.highWater) &&
         c.putRelease(header.seconds) && c.putRelease(header.milliseconds);
}

unsigned char* ZVX_Memory_Manager::getLastAvailablePosition() const {
  if (!start) return nullptr;
  // The smaller of the two wins: with a size of 65536 in the header and a reach of 32768, the end
  // is start + 32768.
  const uint64_t size = header.size < reach ? header.size : reach;
  return start + size;
}

unsigned char* ZVX_Memory_Manager::getNextPosition() {
  if (!getHeader()) return nullptr;
  unsigned char* p = start + header.next;
  // A position equal to the end is valid and means a full area; an offset inside the header is
  // not.
  return header.next >= kHeaderSize && p <= getLastAvailablePosition() ? p : nullptr;
}

unsigned char* ZVX_Memory_Manager::getLastPosition() {
  if (!getHeader()) return nullptr;
  return scanEnd();
}

unsigned char* ZVX_Memory_Manager::scanEnd() const {
  if (!start) return nullptr;
  unsigned char* end = getLastAvailablePosition();
  unsigned char* high = start + header.highWater;
  return high < end ? high : end;
}

bool ZVX_Memory_Manager::setNextPosition(const void* position) {
  const unsigned char* p = static_cast<const unsigned char*>(position);
  if (!start || !p || p < getFirstPosition() || p > getLastAvailablePosition()) return false;
  header.next = static_cast<uint32_t>(p - start);
  // The high-water mark only rises here: moving next back from 5000 to 3000 leaves it at 5000, so
  // scanEnd still covers what lies above next.
  if (header.next > header.highWater) header.highWater = header.next;
  return putHeader();
}

uint64_t ZVX_Memory_Manager::getAvailableBytes() {
  unsigned char* next = getNextPosition();
  return next ? static_cast<uint64_t>(getLastAvailablePosition() - next) : 0;
}

int ZVX_Memory_Manager::isEnoughSpace(const void* position, uint64_t length) const {
  const unsigned char* p = static_cast<const unsigned char*>(position);
  if (!start || !p || p < getFirstPosition() || p > getLastAvailablePosition()) return 0;
  // Compares with the room left instead of adding length to p, which a huge length could overflow.
  return length <= static_cast<uint64_t>(getLastAvailablePosition() - p) ? 1 : 0;
}

_TimeStamp ZVX_Memory_Manager::getLastUpdate() {
  if (!getHeader()) return {0, 0};
  return {header.seconds, header.milliseconds};
}

bool ZVX_Memory_Manager::isEmpty() {
  if (!getHeader()) return true;
  // Judged by the high-water mark, not by next: an area whose next was moved back to the start
  // still counts as used.
  return header.highWater <= kHeaderSize;
}

uint32_t ZVX_AreaSize() {
  const std::string text = ZVX_FindRegistryValue(ZVX_Environment_Registry(nullptr), "", "ZVXMemorySize", 0);
  if (text.empty()) return 32768;
  errno = 0;
  const long long v = std::strtoll(text.c_str(), nullptr, 10);
  if (v < 0 || v > 2147483647LL) return 2147483647u;
  // Small values are raised to 4096, so "100" gives 4096, and so does text without a leading
  // number, which strtoll turns into 0.
  return v <= 4096 ? 4096u : static_cast<uint32_t>(v);
}
