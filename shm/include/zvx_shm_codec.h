// The one bounded codec through which the shared-memory model reads and
// writes shared bytes: a cursor over [base, base + size) that copies with
// memcpy at checked offsets (a word another process may write meanwhile:
// one atomic access). No structure is ever laid over shared memory.
//
// Every offset and size is 64-bit. An operation that would reach past the end
// fails, copies nothing, leaves the offset where it was and marks the cursor
// failed; the mark stays until clear(). A cursor made over read-only bytes
// refuses every write. Numbers are in the host's byte order.
//
// A cursor belongs to one thread at a time; it does not own its bytes.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

class ZVX_Shm_Cursor {
 public:
  ZVX_Shm_Cursor(void* base, uint64_t size) : bytes(static_cast<unsigned char*>(base)), length(base ? size : 0) {}
  ZVX_Shm_Cursor(const void* base, uint64_t size)
      : bytes(static_cast<unsigned char*>(const_cast<void*>(base))), length(base ? size : 0), readOnly(true) {}

  uint64_t size() const { return length; }
  uint64_t offset() const { return pos; }
  uint64_t remaining() const { return length - pos; }
  bool ok() const { return !failed; }
  void clear() { failed = false; }
  // Address of the current offset (null for a cursor without bytes).
  void* address() const { return bytes ? bytes + pos : nullptr; }
  bool writable() const { return !readOnly; }
  // Marks the cursor failed without moving it (a caller's own bound check).
  bool markFailed() { return fail(); }

  // True when n more bytes lie within the end; never changes the cursor.
  bool fits(uint64_t n) const { return bytes && n <= length - pos; }

  // Moves to an absolute offset within [0, size].
  bool seek(uint64_t to) {
    if (!bytes || to > length) return fail();
    pos = to;
    return true;
  }
  bool skip(uint64_t n) {
    if (!fits(n)) return fail();
    pos += n;
    return true;
  }

  bool read(void* out, uint64_t n) {
    if (!fits(n)) return fail();
    if (n) std::memcpy(out, bytes + pos, static_cast<size_t>(n));
    pos += n;
    return true;
  }
  bool write(const void* in, uint64_t n) {
    if (readOnly || !fits(n)) return fail();
    if (n) std::memcpy(bytes + pos, in, static_cast<size_t>(n));
    pos += n;
    return true;
  }
  bool zero(uint64_t n) {
    if (readOnly || !fits(n)) return fail();
    if (n) std::memset(bytes + pos, 0, static_cast<size_t>(n));
    pos += n;
    return true;
  }
  // Copies n bytes at the current offset without moving.
  bool peek(void* out, uint64_t n) const {
    if (!fits(n)) return false;
    if (n) std::memcpy(out, bytes + pos, static_cast<size_t>(n));
    return true;
  }

  template <class T>
  bool get(T& value) {
    return read(&value, sizeof value);
  }
  template <class T>
  bool put(const T& value) {
    return write(&value, sizeof value);
  }

  // A number another process may write at the same time, read with one load
  // that acquires (what its writer wrote before its releasing store is seen
  // after it) or written with one store that releases, where its address is
  // aligned for that; elsewhere copied as get() and put() do.
  bool getAcquire(uint32_t& value) {
    if (!fits(sizeof value)) return fail();
    if (uint32_t* at = aligned()) {
      value = std::atomic_ref<uint32_t>(*at).load(std::memory_order_acquire);
      pos += sizeof value;
      return true;
    }
    return get(value);
  }
  bool putRelease(uint32_t value) {
    if (readOnly || !fits(sizeof value)) return fail();
    if (uint32_t* at = aligned()) {
      std::atomic_ref<uint32_t>(*at).store(value, std::memory_order_release);
      pos += sizeof value;
      return true;
    }
    return put(value);
  }

 private:
  bool fail() {
    failed = true;
    return false;
  }
  uint32_t* aligned() const {
    unsigned char* at = bytes + pos;
    return reinterpret_cast<uintptr_t>(at) % std::atomic_ref<uint32_t>::required_alignment == 0
               ? reinterpret_cast<uint32_t*>(at)
               : nullptr;
  }
  unsigned char* bytes;
  uint64_t length;
  uint64_t pos = 0;
  bool readOnly = false;
  bool failed = false;
};
