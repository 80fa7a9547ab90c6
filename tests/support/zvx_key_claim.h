// Segment keys held by one test process at a time. A broker's segment key is
// taken from the low 16 bits of its key file's inode (as ftok takes it), so
// test processes side by side, whose host roots are fresh directories, are
// often given the same one and meet each other's segment.
#pragma once
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "zvx_test_support.h"

namespace zvxtest {

// The key file at path made ahead (or taken over from before, as the product
// uses an existing key file as it is), with a segment key that no other test
// process holds while the claim lives and no segment has. A key is held by a
// lock on its byte of one file that the user's test processes share (made
// when missing); a file whose key is taken is kept under another name until
// the claim ends, so the next one gets another inode.
class KeyClaim {
 public:
  explicit KeyClaim(const std::string& keyFile) : path(keyFile) {
    const std::string lockPath = "/tmp/zvxtest-shmkeys." + std::to_string(::getuid()) + ".lock";
    lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lockFd < 0) return;
    for (int i = 0; i < 64; ++i) {
      struct stat st;
      if (::lstat(path.c_str(), &st) != 0) writeBrokerFile(path);
      const key_t key = ::ftok(path.c_str(), 1);
      if (key == -1) break;
      struct flock hold = {};
      hold.l_type = F_WRLCK;
      hold.l_whence = SEEK_SET;
      hold.l_start = static_cast<off_t>(static_cast<uint32_t>(key) & 0xFFFFFFu);
      hold.l_len = 1;
      if (::fcntl(lockFd, F_OFD_SETLK, &hold) == 0) {
        if (::shmget(key, 0, 0) < 0) {
          claimed = true;
          return;
        }
        hold.l_type = F_UNLCK;
        (void)::fcntl(lockFd, F_OFD_SETLK, &hold);
      }
      const std::string spare = path + ".taken" + std::to_string(i);
      if (::rename(path.c_str(), spare.c_str()) != 0) break;
      spares.push_back(spare);
    }
  }
  ~KeyClaim() {
    for (const std::string& s : spares) ::unlink(s.c_str());
    if (lockFd >= 0) ::close(lockFd);
  }
  KeyClaim(const KeyClaim&) = delete;
  KeyClaim& operator=(const KeyClaim&) = delete;
  bool ok() const { return claimed; }
  const std::string& keyFile() const { return path; }

 private:
  std::string path;
  int lockFd = -1;
  bool claimed = false;
  std::vector<std::string> spares;
};

}  // namespace zvxtest
