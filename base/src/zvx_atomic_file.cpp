/*
 * Replaces a file so that readers see either the old content or the whole new one. open creates a
 * temporary file beside the target, write fills it, and commit flushes it and renames it over the
 * target; abort removes it and leaves the target alone. A failure is kept in error, and write and
 * commit return it until the next open. Results are 0 or an errno value.
 */
#include "zvx_atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <zvxfw/runtime.h>

namespace {

std::atomic<int (*)(int)> gDirectorySync{nullptr};

// "a" gives ".", "/a" gives "/" and "/x/a" gives "/x".
std::string directoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Gives the new file what the replaced one had: owner and group first (a
// change of owner clears the set-id bits), then the mode.
int takeAttributes(int fd, const struct stat& old) {
  struct stat now;
  if (::fstat(fd, &now) != 0) return errno;
  if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) && ::fchown(fd, old.st_uid, old.st_gid) != 0)
    return errno;
  if (::fchmod(fd, old.st_mode & 07777) != 0) return errno;
  return 0;
}

// "<name>.tmp.<pid>.<n>" of a process other than this one that no longer runs.
bool isLeftTemporary(const char* entry, const std::string& prefix) {
  // For the prefix "a.tmp.", the entry "a.tmp.812.3" is read as process 812 and number 3.
  if (std::strncmp(entry, prefix.c_str(), prefix.size()) != 0) return false;
  const char* p = entry + prefix.size();
  char* end = nullptr;
  long pid = std::strtol(p, &end, 10);
  if (end == p || *end != '.' || pid <= 0 || pid == static_cast<long>(getpid())) return false;
  const char* n = end + 1;
  if (!*n) return false;
  for (const char* c = n; *c; ++c)
    if (*c < '0' || *c > '9') return false;
  // Signal 0 only tests whether the process exists; a refusal for lack of permission means it
  // does, so the file stays.
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

void removeLeftTemporaries(const std::string& path) {
  const std::string dirPath = directoryOf(path);
  size_t slash = path.rfind('/');
  const std::string prefix = (slash == std::string::npos ? path : path.substr(slash + 1)) + ".tmp.";
  DIR* d = ::opendir(dirPath.c_str());
  if (!d) return;
  int dfd = ::dirfd(d);
  while (dirent* e = ::readdir(d))
    if (isLeftTemporary(e->d_name, prefix)) (void)::unlinkat(dfd, e->d_name, 0);
  ::closedir(d);
}

}  // namespace

void ZVX_AtomicFile::setDirectorySyncForTests(int (*sync)(int fd)) { gDirectorySync.store(sync); }

int ZVX_AtomicFile::open(const std::string& path, ZVX_FileOwnership ownership) {
  abort();
  error = 0;
  total = 0;
  dirSyncError = 0;
  if (path.empty() || path.back() == '/') return error = EINVAL;
  // A link or anything but a regular file at the path is replaced as a new file.
  struct stat old;
  const bool keep =
      ownership == ZVX_FileOwnership::KeepExisting && ::lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  removeLeftTemporaries(path);
  // Shared by the whole process, so that objects writing the same path at once get different
  // names.
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temporary = path + ".tmp." + std::to_string(getpid()) + "." + std::to_string(counter++);
    // Mode 0600 keeps unfinished content from other users; takeAttributes sets the old mode only
    // when an existing regular file's attributes are kept.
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
  if (keep) {
    if (int rc = takeAttributes(fd, old)) {
      abort();
      return error = rc;
    }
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
    // Without this, a write that makes no progress would loop forever.
    if (n == 0) return error = EIO;
    done += static_cast<size_t>(n);
  }
  total += length;
  return 0;
}

int ZVX_AtomicFile::commit() {
  if (fd < 0 && !error) error = EBADF;
  int rc = error;
  // The data has to be on disk before the rename, or a crash could leave the target's name on an
  // incomplete file.
  if (rc == 0 && ::fsync(fd) != 0) rc = errno;
  if (fd >= 0 && ::close(fd) != 0 && rc == 0) rc = errno;
  // Marked closed even after a failed close, so that abort does not close the same number again
  // when another thread may already have it.
  fd = -1;
  if (rc == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) rc = errno;
  if (rc != 0) {
    error = rc;
    abort();
    return rc;
  }
  temporary.clear();
  // The rename itself reaches the disk with its directory; the file is
  // replaced whatever this flush answers.
  int dir = ::open(directoryOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    int (*sync)(int) = gDirectorySync.load();
    if ((sync ? sync(dir) : ::fsync(dir)) != 0) dirSyncError = errno;
    ::close(dir);
  }
  return 0;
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

int ZVX_ReplaceFile(const std::string& path, const std::string& text, ZVX_FileOwnership ownership) {
  ZVX_AtomicFile f;
  int rc = f.open(path, ownership);
  if (rc == 0) rc = f.write(text.data(), text.size());
  if (rc == 0) rc = f.commit();
  return rc;
}
