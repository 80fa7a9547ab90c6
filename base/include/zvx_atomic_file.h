// The one way the agent and its programs replace a file: a new file beside it
// with a unique name (O_CREAT|O_EXCL|O_NOFOLLOW, mode 0600), every write
// checked, flushed to disk, renamed over the path (a link at the path is
// replaced, never followed), then the directory flushed. A crash leaves the
// old file or the new one, never half of one; the temporary files a crash
// left beside the path (of a process that no longer runs) are removed when
// the path is next opened for writing.
#pragma once
#include <cstddef>
#include <string>

class ZVX_AtomicFile {
 public:
  ZVX_AtomicFile() = default;
  ~ZVX_AtomicFile() { abort(); }
  ZVX_AtomicFile(const ZVX_AtomicFile&) = delete;
  ZVX_AtomicFile& operator=(const ZVX_AtomicFile&) = delete;

  // Creates the temporary file for path; 0 or an errno.
  int open(const std::string& path);
  // 0 or an errno; after a failure every later call fails with it.
  int write(const void* data, size_t length);
  // Flushes, renames into place and flushes the directory; 0 or an errno. On
  // failure the path is untouched and the temporary file is removed. Once the
  // rename succeeded the file is replaced and commit returns 0: a failed
  // flush of the directory afterwards is only kept in directorySyncError().
  int commit();
  // Removes the temporary file (nothing once committed).
  void abort();
  size_t written() const { return total; }
  // The errno of the directory's flush after the last commit's rename, or 0.
  int directorySyncError() const { return dirSyncError; }

  // Test seam: the call that flushes the directory (fsync by default; null
  // restores it).
  static void setDirectorySyncForTests(int (*sync)(int fd));

 private:
  std::string target;
  std::string temporary;
  int fd = -1;
  int error = 0;
  size_t total = 0;
  int dirSyncError = 0;
};

// Replaces path with text through ZVX_AtomicFile; 0 or an errno.
int ZVX_ReplaceFile(const std::string& path, const std::string& text);
