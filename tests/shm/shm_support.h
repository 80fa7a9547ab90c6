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

#include <atomic>
#include <bit>
#include <filesystem>
#include <mutex>
#include <optional>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "zvx_env_registry.h"
#include "zvx_hostroot.h"
#include "zvx_key_claim.h"
#include "zvx_name_mutex.h"
#include "zvx_record.h"
#include "zvx_shared_memory.h"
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

// The key file of a broker's segment (named by its UUID) made ahead, with a
// key no other test process holds (zvx_key_claim.h).
class KeyClaim : public zvxtest::KeyClaim {
 public:
  explicit KeyClaim(const std::string& uuid) : zvxtest::KeyClaim(keyFileOf(uuid)) {}
};

// While it lives, each key file a handle makes anew (an empty segment given
// up takes its key file with it; the next attach makes another, whose key no
// test could claim ahead) is made here first with a claimed key, held until
// the next one is made or the object goes.
class RemadeKeyClaims {
 public:
  RemadeKeyClaims() {
    current().store(this);
    ZVX_SetKeyFileHook(&remake);
  }
  ~RemadeKeyClaims() {
    ZVX_SetKeyFileHook(nullptr);
    current().store(nullptr);
  }
  RemadeKeyClaims(const RemadeKeyClaims&) = delete;
  RemadeKeyClaims& operator=(const RemadeKeyClaims&) = delete;
  // The path of a key file made anew that got no key of its own; empty when
  // none.
  std::string unclaimed() {
    std::lock_guard<std::mutex> g(mutex);
    return missed;
  }

 private:
  static std::atomic<RemadeKeyClaims*>& current() {
    static std::atomic<RemadeKeyClaims*> c{nullptr};
    return c;
  }
  // The key file at path is missing, so the key of the last one made here
  // names no segment of the test's any more.
  static void remake(const char* path) {
    RemadeKeyClaims* r = current().load();
    if (!r) return;
    std::lock_guard<std::mutex> g(r->mutex);
    r->last.reset();
    if (!r->last.emplace(path).ok() && r->missed.empty()) r->missed = path;
  }
  std::mutex mutex;
  std::optional<zvxtest::KeyClaim> last;
  std::string missed;
};

// A resource's identifier: its UUID and label.
struct ResourceId {
  ResourceId(const std::string& uuid, const std::string& label) : u(uuid.c_str()), l(label.c_str()), id(&u, &l) {}
  ZVX_String u, l;
  ZVX_Resource_ID id;
};

// A broker's identifier and, unless the test looks at key files that are not
// there or are not to be trusted, a claim of its segment's key.
struct BrokerId : ResourceId {
  enum Claim { kClaimed, kUnclaimed };
  BrokerId(const std::string& uuid, const std::string& label, Claim c = kClaimed) : ResourceId(uuid, label) {
    if (c == kClaimed && !claim.emplace(uuid).ok()) ADD_FAILURE() << "no segment key of its own for " << uuid;
  }
  std::optional<KeyClaim> claim;
};

}  // namespace shmtest
