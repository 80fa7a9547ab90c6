#include "zvx_atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include <zvxfw/runtime.h>

namespace {

std::string directoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

int ZVX_AtomicFile::open(const std::string& path) {
  abort();
  error = 0;
  total = 0;
  if (path.empty() || path.back() == '/') return error = EINVAL;
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temporary = path + ".tmp." + std::to_string(getpid()) + "." + std::to_string(counter++);
    fd = zvxfw::openForWriting(temporary, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0 && errno != EEXIST) {
      error = errno;
      temporary.clear();
      return error;
    }
  }
  if (fd < 0) {
    temporary.clear();
    return error = EEXIST;
  }
  target = path;
  return 0;
}

int ZVX_AtomicFile::write(const void* data, size_t length) {
  if (error) return error;
  if (fd < 0) return error = EBADF;
  const char* p = static_cast<const char*>(data);
  size_t done = 0;
  while (done < length) {
    ssize_t n = ::write(fd, p + done, length - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return error = errno;
    }
    if (n == 0) return error = EIO;
    done += static_cast<size_t>(n);
  }
  total += length;
  return 0;
}

int ZVX_AtomicFile::commit() {
  if (fd < 0 && !error) error = EBADF;
  int rc = error;
  if (rc == 0 && ::fsync(fd) != 0) rc = errno;
  if (fd >= 0 && ::close(fd) != 0 && rc == 0) rc = errno;
  fd = -1;
  if (rc == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) rc = errno;
  if (rc != 0) {
    error = rc;
    abort();
    return rc;
  }
  temporary.clear();
  // The rename itself reaches the disk with its directory.
  int dir = ::open(directoryOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    if (::fsync(dir) != 0) rc = errno;
    ::close(dir);
  }
  return rc;
}

void ZVX_AtomicFile::abort() {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
  if (!temporary.empty()) {
    ::unlink(temporary.c_str());
    temporary.clear();
  }
}

int ZVX_ReplaceFile(const std::string& path, const std::string& text) {
  ZVX_AtomicFile f;
  int rc = f.open(path);
  if (rc == 0) rc = f.write(text.data(), text.size());
  if (rc == 0) rc = f.commit();
  return rc;
}
