// Bounded reads of host files for self-discovery: registry values, /proc
// records and installer records. Only regular files are read.
#pragma once
#include <cstddef>
#include <string>

namespace zvx_sd {

constexpr size_t kMaxWordScan = 64u << 10;    // bytes looked at for a first word
constexpr size_t kMaxFileScan = 16u << 20;    // bytes read line by line from one file

// Opens a regular file for reading (close-on-exec, no controlling terminal,
// never blocking on a special file). -1 with errno set otherwise.
int openRegular(const std::string& path);

// First blank-delimited word of the file, cut to size - 1 bytes (empty for
// an empty file). 1 when the file could be opened, else 0 with *err = errno.
int readFirstWord(const std::string& path, char* out, size_t size, int* err);

// Reads a file line by line; each line without its end, cut to maxLen bytes
// (the rest of a longer line is passed over).
class LineReader {
 public:
  explicit LineReader(const std::string& path);
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  bool isOpen() const { return fd >= 0; }
  bool next(std::string& line, size_t maxLen);

 private:
  bool fill();
  int fd = -1;
  char buf[4096];
  size_t pos = 0;
  size_t len = 0;
  size_t total = 0;
  bool eof = false;
};

bool isDirectory(const std::string& path);

// Copies src into dst[size], cut to size - 1 bytes.
void copyCut(char* dst, size_t size, const char* src);
// The same for UTF-8 text: never splits a character.
void copyCutUtf8(char* dst, size_t size, const char* src);

}  // namespace zvx_sd
