// The configuration directory and atomic replacement of configuration files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include <zvxfw/zow_util.h>

#include "internal.h"

namespace ZOW {
namespace Util {

bool getTassekConfigDir(String& dir) {
  std::string path = zvxfw::setting("ZVX_CONFIG_DIR");
  if (path.empty()) path = zvxfw::runDir() + "/config";
  if (path.back() != '/') path += '/';
  dir.assign(path.c_str());
  return true;
}

bool isUtf8(const std::string& text) { return zvxfw::validUtf8(text.data(), text.size()); }

namespace {

int writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    done += static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace

int replaceFile(const std::string& path, const std::string& text) {
  if (path.empty() || path.back() == '/') return EINVAL;
  static std::atomic<unsigned> counter{0};
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temporary = path + ".tmp." + std::to_string(getpid()) + "." + std::to_string(counter++);
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return errno;
  }
  if (fd < 0) return EEXIST;
  int rc = writeAll(fd, text);
  if (rc == 0 && ::fsync(fd) != 0) rc = errno;
  if (::close(fd) != 0 && rc == 0) rc = errno;
  if (rc == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) rc = errno;
  if (rc != 0) ::unlink(temporary.c_str());
  return rc;
}

}  // namespace Util
}  // namespace ZOW
