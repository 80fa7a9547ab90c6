/*
 * Opens host files, reads them within byte limits and copies text into fixed buffers.
 * readFirstWord and LineReader both open through openRegular, so a directory, pipe or device fails
 * before anything is read from it. LineReader works in two layers: next cuts lines out of buf and
 * calls fill for another block once pos reaches len. A failed open leaves fd at -1, which makes
 * next report no line.
 */
#include "zvx_sd_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zvx_sd {

namespace {
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
}  // namespace

int openRegular(const std::string& path) {
  // O_NONBLOCK keeps the open of a pipe without a writer from hanging. fstat then judges the open
  // descriptor, so the file checked is the file read.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st;
  int rc = ::fstat(fd, &st);
  if (rc != 0 || !S_ISREG(st.st_mode)) {
    int e = rc != 0 ? errno : (S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    ::close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

int readFirstWord(const std::string& path, char* out, size_t size, int* err) {
  int fd = openRegular(path);
  if (fd < 0) {
    if (err) *err = errno;
    return 0;
  }
  std::string word;
  bool inWord = false;
  bool done = false;
  size_t scanned = 0;
  char buf[1024];
  while (!done && scanned < kMaxWordScan) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    scanned += static_cast<size_t>(n);
    for (ssize_t i = 0; i < n; ++i) {
      if (isBlank(buf[i])) {
        if (inWord) {
          done = true;
          break;
        }
      } else {
        inWord = true;
        // Bytes past size - 1 are dropped while the scan goes on: with size 5, "abcdefg" gives
        // "abcd". With size 0 nothing is kept and out is not touched.
        if (word.size() + 1 < size) word += buf[i];
      }
    }
  }
  ::close(fd);
  if (size > 0) {
    std::memcpy(out, word.data(), word.size());
    out[word.size()] = '\0';
  }
  return 1;
}

LineReader::LineReader(const std::string& path) { fd = openRegular(path); }

LineReader::~LineReader() {
  if (fd >= 0) ::close(fd);
}

bool LineReader::fill() {
  if (eof || fd < 0) return false;
  if (total >= kMaxFileScan) {
    eof = true;
    return false;
  }
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      eof = true;
      return false;
    }
    pos = 0;
    len = static_cast<size_t>(n);
    total += len;
    return true;
  }
}

bool LineReader::next(std::string& line, size_t maxLen) {
  line.clear();
  bool any = false;
  for (;;) {
    // any tells a last line without a newline from the end of the file: "a\nb" gives two lines,
    // "a\n" one, an empty file none.
    if (pos >= len && !fill()) return any;
    any = true;
    const char* start = buf + pos;
    const char* nl = static_cast<const char*>(std::memchr(start, '\n', len - pos));
    size_t take = nl ? static_cast<size_t>(nl - start) : len - pos;
    if (line.size() < maxLen) line.append(start, std::min(take, maxLen - line.size()));
    pos += take;
    if (nl) {
      ++pos;
      return true;
    }
  }
}

bool isDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void copyCut(char* dst, size_t size, const char* src) {
  if (!dst || size == 0) return;
  if (!src) src = "";
  size_t n = std::strlen(src);
  if (n > size - 1) n = size - 1;
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

void copyCutUtf8(char* dst, size_t size, const char* src) {
  if (!dst || size == 0) return;
  if (!src) src = "";
  size_t n = std::strlen(src);
  // Example: "a" followed by the bytes C3 A9, with size 3, starts at n = 2; src[2] is a
  // continuation byte, so n drops to 1 and "a" alone is copied.
  if (n > size - 1) {
    n = size - 1;
    // Back up over continuation bytes so the cut falls between characters.
    while (n > 0 && (static_cast<unsigned char>(src[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

}  // namespace zvx_sd
