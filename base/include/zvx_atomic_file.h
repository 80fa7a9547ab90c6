// The one way the agent and its programs replace a file: a new file beside it
// with a unique name (O_CREAT|O_EXCL|O_NOFOLLOW, mode 0600), every write
// checked, flushed to disk, renamed over the path (a link at the path is
// replaced, never followed), then the directory flushed. A crash leaves the
// old file or the new one, never half of one; the temporary files a crash
// left beside the path (of a process that no longer runs) are removed when
// the path is next opened for writing. On request a regular file that is
// replaced keeps its owner, group and mode (a file somebody else reads, such
// as a parameter file); a new file is always 0600, the caller's
// (docs/decisions.md).
#pragma once
#include <cstddef>
#include <string>

enum class ZVX_FileOwnership {
  Private,      // the new file: 0600, owned by the caller
  KeepExisting  // a replaced regular file keeps its owner, group and mode
};

class ZVX_AtomicFile {
 public:
  ZVX_AtomicFile() = default;
  ~ZVX_AtomicFile() { abort(); }
  ZVX_AtomicFile(const ZVX_AtomicFile&) = delete;
  ZVX_AtomicFile& operator=(const ZVX_AtomicFile&) = delete;

  // Creates the temporary file for path; 0 or an errno. With KeepExisting it
  // takes the owner, group and mode of the regular file at path (EPERM when
  // the caller may not give it that owner: the path is then left alone).
  int open(const std::string& path, ZVX_FileOwnership ownership = ZVX_FileOwnership::Private);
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
int ZVX_ReplaceFile(const std::string& path, const std::string& text,
                    ZVX_FileOwnership ownership = ZVX_FileOwnership::Private);
