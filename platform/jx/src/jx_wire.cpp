/*
 * Moves frames over a stream socket and converts the name fields and word lists they carry.
 * Senders use sendFrame; receivers call readHeader on a Stream and then read the payload from that
 * same Stream, because it may already have buffered part of it. Transfers repeat until the full
 * length is done and report failure as false, after which the position in the stream is lost.
 */
#include "jx_wire.h"

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace jxwire {

bool readFull(int fd, void* buffer, size_t length) {
  char* p = static_cast<char*>(buffer);
  while (length > 0) {
    ssize_t n = ::recv(fd, p, length, 0);
    if (n > 0) {
      p += n;
      length -= static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      // Zero from recv is the end of the stream, so a transfer cut short fails too.
      return false;
    }
  }
  return true;
}

bool writeFull(int fd, const void* buffer, size_t length) {
  const char* p = static_cast<const char*>(buffer);
  while (length > 0) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that could
    // end the process.
    ssize_t n = ::send(fd, p, length, MSG_NOSIGNAL);
    if (n > 0) {
      p += n;
      length -= static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

bool sendFrame(int fd, uint32_t op, const void* fixed, size_t fixedLength, const void* tail, size_t tailLength) {
  FrameHeader h{kMagic, op, static_cast<uint32_t>(fixedLength + tailLength)};
  struct iovec iov[3];
  int count = 0;
  iov[count++] = {&h, sizeof h};
  // Empty parts are left out, so a null pointer with length zero is fine.
  if (fixedLength) iov[count++] = {const_cast<void*>(fixed), fixedLength};
  if (tailLength) iov[count++] = {const_cast<void*>(tail), tailLength};
  size_t total = sizeof h + fixedLength + tailLength;
  size_t sent = 0;
  while (sent < total) {
    // Skip what has gone already.
    struct iovec rest[3];
    int restCount = 0;
    size_t skip = sent;
    // With parts of 12, 80 and 1000 bytes and 50 sent, the header is passed over, 38 bytes of the
    // fixed part are skipped and 42 remain, followed by the whole tail.
    for (int i = 0; i < count; ++i) {
      if (skip >= iov[i].iov_len) {
        skip -= iov[i].iov_len;
        continue;
      }
      rest[restCount].iov_base = static_cast<char*>(iov[i].iov_base) + skip;
      rest[restCount].iov_len = iov[i].iov_len - skip;
      skip = 0;
      ++restCount;
    }
    struct msghdr msg {};
    msg.msg_iov = rest;
    msg.msg_iovlen = static_cast<size_t>(restCount);
    ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

bool Stream::read(void* buffer, size_t length) {
  char* p = static_cast<char*>(buffer);
  while (length > 0) {
    if (pos < end) {
      size_t n = end - pos < length ? end - pos : length;
      std::memcpy(p, buf + pos, n);
      pos += n;
      p += n;
      length -= n;
      continue;
    }
    // Reached only with the buffer empty, so no earlier byte is overtaken. A read of 20000 with
    // 1000 buffered copies those, then receives 19000 directly.
    if (length >= sizeof buf) return readFull(fd, p, length);  // large data: straight into place
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0) {
      pos = 0;
      end = static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

bool readHeader(Stream& in, FrameHeader* header, std::string* why) {
  if (!in.read(header, sizeof *header)) {
    if (why) *why = "connection closed";
    return false;
  }
  if (header->magic != kMagic) {
    if (why) *why = "bad frame marker";
    return false;
  }
  // Checked before the caller uses the length to read or allocate.
  if (header->length > kMaxPayload) {
    if (why) *why = "frame length " + std::to_string(header->length) + " beyond the limit";
    return false;
  }
  return true;
}

bool discard(Stream& in, size_t length) {
  char scratch[4096];
  while (length > 0) {
    size_t n = length < sizeof scratch ? length : sizeof scratch;
    if (!in.read(scratch, n)) return false;
    length -= n;
  }
  return true;
}

std::string joinWords(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) {
    out += w;
    // The last word gets its NUL too, so an empty word at the end survives splitWords. A word must
    // not contain a NUL itself.
    out.push_back('\0');
  }
  return out;
}

std::vector<std::string> splitWords(const char* data, size_t length) {
  std::vector<std::string> words;
  size_t start = 0;
  for (size_t i = 0; i < length; ++i) {
    if (data[i] == '\0') {
      words.emplace_back(data + start, i - start);
      start = i + 1;
    }
  }
  // Text after the last NUL still counts as a word: "a", NUL, "b" gives two.
  if (start < length) words.emplace_back(data + start, length - start);
  return words;
}

std::string fieldName(const char* field, size_t width) {
  size_t n = 0;
  while (n < width && field[n] != '\0') ++n;
  while (n > 0 && field[n - 1] == ' ') --n;
  return std::string(field, n);
}

void putNulPadded(char* field, size_t width, const std::string& name) {
  // A longer name is cut, and one that fills the field has no NUL after it; fieldName reads both
  // by width.
  size_t n = name.size() < width ? name.size() : width;
  std::memcpy(field, name.data(), n);
  std::memset(field + n, 0, width - n);
}

void putBlankPadded(char* field, size_t width, const std::string& name) {
  size_t n = name.size() < width ? name.size() : width;
  std::memcpy(field, name.data(), n);
  std::memset(field + n, ' ', width - n);
}

}  // namespace jxwire
