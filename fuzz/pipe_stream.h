// The pipe seam of the pipe-transport fuzz targets: reads come from the
// input, writes are dropped; no descriptor is read or written.
#pragma once
#include <sys/types.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "zvx_pipe_connection.h"

extern ssize_t (*ZVX_PipeWriteCall)(int fd, const void* buffer, size_t length);
extern ssize_t (*ZVX_PipeWritevCall)(int fd, const struct iovec* parts, int count);
extern ssize_t (*ZVX_PipeVmspliceCall)(int fd, const struct iovec* parts, unsigned long count, unsigned int flags);

namespace zvxfuzz {

struct PipeInput {
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t pos = 0;
  size_t left() const { return size - pos; }
};
inline PipeInput gPipeInput;

inline ssize_t readInput(int, void* buffer, size_t length) {
  size_t n = std::min(length, gPipeInput.left());
  if (n) std::memcpy(buffer, gPipeInput.data + gPipeInput.pos, n);
  gPipeInput.pos += n;
  return static_cast<ssize_t>(n);
}
inline ssize_t readInputScattered(int fd, const struct iovec* parts, int count) {
  ssize_t n = 0;
  for (int i = 0; i < count; ++i) {
    const ssize_t r = readInput(fd, parts[i].iov_base, parts[i].iov_len);
    n += r;
    if (static_cast<size_t>(r) < parts[i].iov_len) break;
  }
  return n;
}
inline ssize_t dropOutput(int, const void*, size_t length) { return static_cast<ssize_t>(length); }
inline ssize_t dropGathered(int, const struct iovec* parts, int count) {
  size_t n = 0;
  for (int i = 0; i < count; ++i) n += parts[i].iov_len;
  return static_cast<ssize_t>(n);
}
inline ssize_t dropLent(int fd, const struct iovec* parts, unsigned long count, unsigned int) {
  return dropGathered(fd, parts, static_cast<int>(count));
}

// Starts reading the input; reads and writes go through the seam from now on.
inline void feedPipe(const uint8_t* data, size_t size) {
  gPipeInput = {data, size, 0};
  ZVX_PipeReadCall = readInput;
  ZVX_PipeReadvCall = readInputScattered;
  ZVX_PipeWriteCall = dropOutput;
  ZVX_PipeWritevCall = dropGathered;
  ZVX_PipeVmspliceCall = dropLent;
}

// The next input byte outside the pipe protocol (0 at the end).
inline uint8_t nextByte() { return gPipeInput.left() ? gPipeInput.data[gPipeInput.pos++] : 0; }

}  // namespace zvxfuzz
