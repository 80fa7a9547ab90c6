// Helpers of the shared-memory model tests: hand-written byte images, hex
// text, and a host root with its own temporary directory (fixed once per
// test process, as the model fixes it).
#pragma once
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <filesystem>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "zvx_env_registry.h"
#include "zvx_hostroot.h"
#include "zvx_name_mutex.h"
#include "zvx_test_support.h"

static_assert(std::endian::native == std::endian::little, "the hand-computed images are little-endian");

namespace shmtest {

using Bytes = std::vector<unsigned char>;

// "03 00 61" -> {0x03, 0x00, 0x61}; blanks and line breaks are ignored.
inline Bytes hex(const std::string& text) {
  Bytes out;
  std::string digits;
  for (char c : text)
    if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
  for (size_t i = 0; i + 1 < digits.size(); i += 2) out.push_back(static_cast<unsigned char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return out;
}

inline std::string hexOf(const Bytes& b) {
  std::string out;
  char buf[4];
  for (size_t i = 0; i < b.size(); ++i) {
    std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", b[i]);
    out += buf;
  }
  return out;
}

// A byte image built field by field in the host's order.
struct Image {
  Bytes bytes;
  Image& u32(uint32_t v) { return raw(&v, 4); }
  Image& i32(int32_t v) { return raw(&v, 4); }
  Image& u16(uint16_t v) { return raw(&v, 2); }
  Image& raw(const void* p, size_t n) {
    const unsigned char* b = static_cast<const unsigned char*>(p);
    bytes.insert(bytes.end(), b, b + n);
    return *this;
  }
  Image& text(const char* s) { return raw(s, std::strlen(s)); }
  Image& zeros(size_t n) {
    bytes.insert(bytes.end(), n, 0);
    return *this;
  }
  // A string's binary form from narrow text.
  Image& str(const char* s) {
    u32(static_cast<uint32_t>(std::strlen(s)));
    for (const char* p = s; *p; ++p) u16(static_cast<unsigned char>(*p));
    return u16(0);
  }
  // A record header.
  Image& header(uint32_t type, uint32_t seconds, uint32_t ms, uint32_t deleted = 0, const Image* parent = nullptr) {
    text("RCRD").u32(deleted).u32(type).u32(seconds).u32(ms).u32(0);
    if (parent) return raw(parent->bytes.data(), 16);
    return zeros(16);
  }
  // A 16-byte identifier.
  static Image id(uint32_t type, uint32_t seconds, uint32_t ms) {
    Image i;
    i.u32(type).u32(seconds).u32(ms).u32(0);
    return i;
  }
  size_t size() const { return bytes.size(); }
};

// The host root of the test process, with its temporary directory
// <root>/tmp/; set before the model first asks for the directory.
class HostEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ZVX_SetHostRoot(root.path());
    ::mkdir((root.path() + "/tmp").c_str(), 0700);
  }
  void TearDown() override {
    ZVX_SetHostRoot("/");
    std::error_code ec;
    std::filesystem::remove_all(root.path() + "/tmp", ec);
  }
  static const std::string& rootPath() { return instance()->root.path(); }
  static HostEnvironment* instance() {
    static HostEnvironment* env = static_cast<HostEnvironment*>(::testing::AddGlobalTestEnvironment(new HostEnvironment));
    return env;
  }

 private:
  zvxtest::TempDir root;
};

}  // namespace shmtest

namespace shmtest {

// The plug-in configuration file of the test process, holding
// "ZVXMemorySize <n>" while the object lives (read by every new handle).
class AreaSize {
 public:
  explicit AreaSize(const std::string& value) : path(ZVX_Environment_Registry(nullptr)) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    FILE* f = std::fopen(path.c_str(), "w");
    if (f) {
      std::fprintf(f, "ZVXMemorySize %s\n", value.c_str());
      std::fclose(f);
    }
  }
  ~AreaSize() { std::remove(path.c_str()); }
  AreaSize(const AreaSize&) = delete;
  AreaSize& operator=(const AreaSize&) = delete;

 private:
  std::string path;
};

// A broker UUID made from a test's name (its bytes in hexadecimal).
inline std::string uuidFor(const std::string& name) {
  std::string out;
  char buf[3];
  for (unsigned char c : name) {
    std::snprintf(buf, sizeof buf, "%02x", c);
    out += buf;
  }
  return out;
}

// The key file of a broker's segment.
inline std::string keyFileOf(const std::string& uuid) { return ZVX_GetTempDirectory() + uuid + ".zvxcshme"; }

inline bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// The key file of a broker's segment made ahead (or taken over from before),
// with a segment key that no other test process holds while the claim lives
// and no segment has. The key is taken from the low 16 bits of the file's
// inode (as ftok takes it), so test processes side by side, whose host roots
// are fresh directories, are often given the same one. A key is held by a
// lock on its byte of one file that the user's test processes share; a file
// whose key is taken is kept under another name until the claim ends, so the
// next one gets another inode.
class KeyClaim {
 public:
  explicit KeyClaim(const std::string& uuid) : path(keyFileOf(uuid)) {
    const std::string lockPath = "/tmp/zvxtest-shmkeys." + std::to_string(::getuid()) + ".lock";
    lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lockFd < 0) return;
    for (int i = 0; i < 64; ++i) {
      const int fd = ZVX_OpenBrokerFile(path.c_str(), O_RDONLY, true, 0660, "open");
      if (fd < 0) break;
      ::close(fd);
      const key_t key = ::ftok(path.c_str(), 1);
      struct flock hold = {};
      hold.l_type = F_WRLCK;
      hold.l_whence = SEEK_SET;
      hold.l_start = static_cast<off_t>(static_cast<uint32_t>(key) & 0xFFFFFFu);
      hold.l_len = 1;
      if (key != -1 && ::fcntl(lockFd, F_OFD_SETLK, &hold) == 0) {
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

 private:
  std::string path;
  int lockFd = -1;
  bool claimed = false;
  std::vector<std::string> spares;
};

}  // namespace shmtest
