#include "zvx_shared_memory.h"

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "zvx_env_registry.h"
#include "zvx_name_mutex.h"
#include "zvx_shared_area.h"
#include "zvx_shm_codec.h"

namespace {

constexpr const char* kSegmentEyecatcher = "zvxcshme";
constexpr const char* kKeySuffix = ".zvxcshme";
constexpr int kSegmentMode = 0660;
void* const kAttachError = reinterpret_cast<void*>(-1);

struct AttachEntry {
  int key;
  int shmid;
  void* address;
  int count;
};
AttachEntry zvxshmsegments[ZVX_Shared_Memory::kAttachEntries];
bool zvxshmsegmentsinitialized = false;

std::atomic<ZVX_KeyFileHook> gKeyFileHook{nullptr};

void traceError(const char* format, int a, int b) {
  if (DUV1_Sync(ZVX_ShmTraceUnit()) & DUV1_ERROR) DUV1_Printf(ZVX_ShmTraceUnit(), format, a, b);
}

// Holds a named lock for a scope; held() is false when it could not be taken
// (at once, without waiting, for an attempt only).
class Hold {
 public:
  explicit Hold(ZVX_Name_Mutex* m, bool attemptOnly = false)
      : lock(m && (attemptOnly ? m->tryGet() : m->get()) ? m : nullptr) {}
  ~Hold() {
    if (lock) lock->release();
  }
  bool held() const { return lock != nullptr; }

 private:
  ZVX_Name_Mutex* lock;
};

// A child the process forks (a program it starts) must not hold the segment:
// while it did, the last detach elsewhere would not see itself last and the
// segment would be left behind.
void keepFromChildren(void* address, size_t bytes) {
#ifdef MADV_DONTFORK
  (void)::madvise(address, bytes, MADV_DONTFORK);
#else
  (void)address;
  (void)bytes;
#endif
}

}  // namespace

void ZVX_SetKeyFileHook(ZVX_KeyFileHook hook) { gKeyFileHook.store(hook); }

ZVX_Shared_Memory::ZVX_Shared_Memory(const ZVX_Broker* o, const ZVX_String& u, ZVX_Shm_Access a)
    : owner(o), access(a), uuid(u) {
  const std::string dir = ZVX_GetTempDirectory();
  const char* text = uuid.getcValue();
  keyText = dir + (text ? text : "") + kKeySuffix;
  keyPath = keyText.c_str();
  if (!isReadOnly()) {
    const std::string attachName = ZVX_Name_Mutex_Factory::processLockName();
    attachLock = ZVX_Name_Mutex_Factory::getInstance()->getNameMutex(attachName.c_str());
  }
  const uint64_t n = ZVX_AreaSize();
  const uint64_t size = 3 * n + kHeaderSize;
  setSize(size > kMaxSegmentSize ? 0 : static_cast<uint32_t>(size));
  setEyecatcher(kSegmentEyecatcher);
}

ZVX_Shared_Memory::~ZVX_Shared_Memory() { cleanup(); }

bool ZVX_Shared_Memory::keyFromFile(bool create, key_t* key) {
  if (const ZVX_KeyFileHook hook = create ? gKeyFileHook.load() : nullptr) {
    struct stat missing;
    if (::lstat(keyText.c_str(), &missing) != 0 && errno == ENOENT) hook(keyText.c_str());
  }
  const int fd = ZVX_OpenBrokerFile(keyText.c_str(), O_RDONLY, create, kSegmentMode, create ? "open" : "ftok");
  if (fd < 0) return false;
  struct stat st;
  const bool known = ::fstat(fd, &st) == 0;
  if (!known) ZVX_ReportSystemFailure("ftok", errno);
  if (::close(fd) != 0) ZVX_ReportSystemFailure("close", errno);
  if (!known) return false;
  // ftok(file, 1), taken from the file that was opened and checked, never
  // from a path that could have been replaced since.
  *key = static_cast<key_t>((static_cast<uint32_t>(st.st_ino) & 0xFFFFu) |
                            ((static_cast<uint32_t>(st.st_dev) & 0xFFu) << 16) | (1u << 24));
  return true;
}

// The header of an existing segment names it and its sizes fit the segment.
bool ZVX_Shared_Memory::headerFits() {
  if (!getHeader()) return false;
  const uint64_t size = getSize();
  const uint64_t next = getNextOffset();
  const uint64_t high = getHighWaterOffset();
  return hasEyecatcher(kSegmentEyecatcher) && size >= kHeaderSize && size <= segmentBytes && next >= kHeaderSize &&
         next <= high && high <= size;
}

bool ZVX_Shared_Memory::takeSegmentLock() {
  ZVX_Name_Mutex_Factory* factory = ZVX_Name_Mutex_Factory::getInstance();
  segmentLock = factory->getNameMutex(keyText.c_str());
  if (!segmentLock) {
    ZVX_ReportAllocationFailure();
    status = kUnusable;
    return false;
  }
  if (!segmentLock->OK()) {
    status = kUnusable;
    factory->returnNameMutex(segmentLock);
    segmentLock = nullptr;
    return false;
  }
  return true;
}

bool ZVX_Shared_Memory::useImage(void* address, uint64_t bytes) {
  if (!OK() || isReadOnly() || segmentLock || !address || !takeSegmentLock()) return false;
  segmentBytes = bytes;
  setAddress(address, bytes);
  if (headerFits()) return true;
  setAddress(nullptr, 0);
  status = kUnusable;
  return false;
}

void ZVX_Shared_Memory::attachExisting() {
  setAddress(nullptr, 0);
  shmid = kNoSegment;
  // Without its key file there is no segment to look at.
  key_t key = -1;
  if (!keyFromFile(false, &key)) {
    status = kUnusable;
    return;
  }
  const int id = ::shmget(key, 0, 0);
  if (id < 0) {
    ZVX_ReportSystemFailure("shmget", errno);
    status = kUnusable;
    return;
  }
  struct shmid_ds ds;
  if (::shmctl(id, IPC_STAT, &ds) != 0) {
    ZVX_ReportSystemFailure("shmctl IPC_STAT", errno);
    status = kUnusable;
    return;
  }
  void* address = ::shmat(id, nullptr, SHM_RDONLY);
  if (address == kAttachError) {
    ZVX_ReportSystemFailure("shmat", errno);
    status = kUnusable;
    return;
  }
  keepFromChildren(address, ds.shm_segsz);
  shmid = id;
  segmentBytes = ds.shm_segsz;
  setAddress(address, segmentBytes);
  if (!headerFits()) {
    if (DUV1_Sync(ZVX_ShmTraceUnit()) & DUV1_ERROR)
      DUV1_Printf(ZVX_ShmTraceUnit(),
                  "Segment %s of %llu bytes: its header is not a broker segment's (\"%.8s\", size %u, next %u, "
                  "high-water %u)",
                  keyText.c_str(), static_cast<unsigned long long>(segmentBytes), getEyecatcher(), getSize(),
                  getNextOffset(), getHighWaterOffset());
    ZVX_ReportSystemFailure("zvxcshme", EINVAL);
    status = kUnusable;
  }
}

void ZVX_Shared_Memory::init() {
  if (isReadOnly()) {
    attachExisting();
    return;
  }
  if (!takeSegmentLock()) return;
  Hold hold(segmentLock);
  if (!hold.held()) {
    status = ZVX_Name_Mutex::lastGetBusy() ? kBusy : kUnusable;
    return;
  }
  setAddress(nullptr, 0);
  const uint64_t size = getSize();
  if (size == 0) {
    // 3N + 32 does not fit the segment header's size field.
    ZVX_ReportSystemFailure("ZVXMemorySize", EFBIG);
    status = kUnusable;
    return;
  }
  key_t key = -1;
  if (!keyFromFile(true, &key)) {
    status = kUnusable;
    return;
  }
  bool created = true;
  int id = ::shmget(key, static_cast<size_t>(size), IPC_CREAT | IPC_EXCL | kSegmentMode);
  if (id < 0 && errno == EEXIST) {
    created = false;
    id = ::shmget(key, static_cast<size_t>(size), IPC_CREAT | kSegmentMode);
    if (id < 0) ZVX_ReportSystemFailure("shmget", errno);
  } else if (id < 0) {
    traceError("shmget failed. ID %i Error %i", static_cast<int>(key), errno);
  }
  if (id < 0) {
    // No segment: nothing to attach.
    status = kUnusable;
    shmid = kNoSegment;
    return;
  }
  shmid = id;
  // A segment made here is this handle's to remove whatever happens next.
  accepted = created;
  struct shmid_ds ds;
  if (::shmctl(id, IPC_STAT, &ds) != 0) {
    ZVX_ReportSystemFailure("shmctl IPC_STAT", errno);
    status = kUnusable;
    return;
  }
  segmentBytes = ds.shm_segsz;
  if (created) {
    gid_t gid;
    if (ZVX_BrokerGroupId(&gid) && ds.shm_perm.gid != gid) {
      ds.shm_perm.gid = gid;
      if (::shmctl(id, IPC_SET, &ds) != 0) ZVX_ReportSystemFailure("shmctl IPC_SET", errno);
    }
  }
  errno = 0;
  void* address = zvx_attach(id, static_cast<int>(key));
  if (!address || address == kAttachError) {
    if (address && errno == 0)
      // Every entry of the process's attach table is taken.
      ZVX_ReportFailureReason("zvx_attach", ("the attach table of the process is full (" +
                                             std::to_string(kAttachEntries) + " segments)").c_str());
    else
      ZVX_ReportSystemFailure("zvx_attach", address ? errno : ENOSPC);
    setAddress(nullptr, 0);
    status = kUnusable;
    return;
  }
  setAddress(address, segmentBytes);
  if (created) {
    ZVX_Shm_Cursor c(address, segmentBytes);
    c.zero(size);
    setNextPosition(getFirstPosition());
  } else if (!headerFits()) {
    // Another segment under this key, or a header that lies about its sizes:
    // not this handle's to remove.
    ZVX_ReportSystemFailure("zvxcshme", EINVAL);
    status = kUnusable;
  } else {
    accepted = true;
  }
}

bool ZVX_Shared_Memory::isReplaced() const {
  if (shmid < 0 || !getAddress()) return false;
  struct shmid_ds ds;
  // Gone, or marked for removal: it stays only until its last detach.
  if (::shmctl(shmid, IPC_STAT, &ds) != 0) return true;
  if (ds.shm_perm.mode & SHM_DEST) return true;
  // Without a key file nothing names another segment.
  const key_t key = ::ftok(keyText.c_str(), 1);
  if (key == -1) return false;
  const int current = ::shmget(key, 0, 0);
  return current >= 0 && current != shmid;
}

bool ZVX_Shared_Memory::keyFileNamesThisSegment() const {
  const key_t key = ::ftok(keyText.c_str(), 1);
  return key != -1 && ::shmget(key, 0, 0) == shmid;
}

uint64_t ZVX_Shared_Memory::reachFrom(const void* address) const {
  const unsigned char* base = static_cast<const unsigned char*>(getAddress());
  const unsigned char* p = static_cast<const unsigned char*>(address);
  if (!base || !p || p < base || p > base + segmentBytes) return 0;
  return segmentBytes - static_cast<uint64_t>(p - base);
}

unsigned char* ZVX_Shared_Memory::allocate(ZVX_Shared_Area* area) {
  if (!area || !OK() || !getAddress()) return nullptr;
  Hold hold(segmentLock);
  if (!hold.held() && !isReadOnly()) return nullptr;
  if (!getHeader()) return nullptr;
  unsigned char* const base = static_cast<unsigned char*>(getAddress());
  const uint64_t segmentEnd = getSize() < segmentBytes ? getSize() : segmentBytes;
  ZVX_Shm_Cursor c(static_cast<void*>(base), segmentEnd);
  uint64_t offset = kHeaderSize;
  while (offset + kHeaderSize <= segmentEnd) {
    c.seek(offset);
    // The block's header is read as the memory manager reads it: its writer
    // may rewrite it meanwhile, holding its area lock alone.
    uint32_t eye[2];
    uint32_t blockSize = 0;
    if (!c.getAcquire(eye[0]) || !c.getAcquire(eye[1])) break;
    if (eye[0] == 0) break;
    c.skip(4);
    c.getAcquire(blockSize);
    if (blockSize < kHeaderSize || blockSize > segmentEnd - offset) {
      // A block that cannot be walked over: the segment is not usable for
      // it, nor this handle's to remove.
      ZVX_ReportSystemFailure("allocate", EINVAL);
      accepted = false;
      return nullptr;
    }
    if (std::memcmp(eye, area->getEyecatcher(), 8) == 0) return base + offset;
    offset += blockSize;
  }
  if (isReadOnly()) return nullptr;
  unsigned char* at = getNextPosition();
  const uint64_t n = area->getSize();
  if (!at || n < kHeaderSize || n > static_cast<uint64_t>(base + segmentEnd - at)) {
    ZVX_ReportSystemFailure("allocate", ENOSPC);
    accepted = false;
    return nullptr;
  }
  ZVX_Shm_Cursor z(static_cast<void*>(at), n);
  z.zero(n);
  area->setAddress(at, n);
  area->setNextPosition(area->getFirstPosition());
  setNextPosition(at + n);
  return at;
}

void* ZVX_Shared_Memory::zvx_attach(int id, int key) {
  Hold hold(attachLock);
  if (!hold.held()) return kAttachError;
  if (!zvxshmsegmentsinitialized) {
    std::memset(zvxshmsegments, 0, sizeof zvxshmsegments);
    zvxshmsegmentsinitialized = true;
  }
  AttachEntry* free = nullptr;
  for (AttachEntry& e : zvxshmsegments) {
    if (e.count > 0 && e.key == key && e.shmid == id && e.address) {
      ++e.count;
      return e.address;
    }
    if (!free && e.count <= 0) free = &e;
  }
  // Every entry is in use: the attach fails as a system attach would.
  if (!free) return kAttachError;
  void* address = ::shmat(id, nullptr, 0);
  if (address == kAttachError) return kAttachError;
  struct shmid_ds ds;
  if (::shmctl(id, IPC_STAT, &ds) == 0) keepFromChildren(address, ds.shm_segsz);
  *free = {key, id, address, 1};
  return address;
}

int ZVX_Shared_Memory::zvx_dettach(void* address) {
  Hold hold(attachLock);
  if (!address || !zvxshmsegmentsinitialized) return 0;
  for (AttachEntry& e : zvxshmsegments) {
    if (e.address != address || e.count <= 0) continue;
    if (--e.count > 0) return 0;
    const int rc = ::shmdt(address);
    e = {0, 0, nullptr, 0};  // the entry is free for any key
    return rc;
  }
  return 0;
}

void ZVX_Shared_Memory::cleanup() {
  if (isReadOnly()) {
    // Detached only: the segment stays for the processes that use it.
    if (getAddress() && ::shmdt(getAddress()) != 0) ZVX_ReportSystemFailure("shmdt", errno);
    shmid = kNoSegment;
    setAddress(nullptr, 0);
    status = kUnusable;
    return;
  }
  ZVX_Name_Mutex_Factory* factory = ZVX_Name_Mutex_Factory::getInstance();
  {
    // A handle going away never waits for the segment lock: without it the
    // segment is only detached, its removal left to the last process that
    // detaches holding it.
    Hold hold(segmentLock, true);
    void* address = getAddress();
    // The key file is asked before the detach: a detach that was the last
    // of a segment marked for removal destroys it.
    const bool named = shmid >= 0 && accepted && keyFileNamesThisSegment();
    if (address && address != kAttachError && zvx_dettach(address) != 0) ZVX_ReportSystemFailure("zvx_dettach", errno);
    // Only a segment this handle accepted is removed (holding the segment
    // lock), and its key file only while it names this segment.
    if (shmid >= 0 && accepted && hold.held()) {
      struct shmid_ds ds;
      if (::shmctl(shmid, IPC_STAT, &ds) != 0) {
        if (errno != EINVAL && errno != EIDRM) ZVX_ReportSystemFailure("shmctl IPC_STAT", errno);
      } else if (ds.shm_nattch == 0) {
        if (::shmctl(shmid, IPC_RMID, nullptr) != 0) ZVX_ReportSystemFailure("shmgctl IPC_RMID", errno);
        if (named && ::unlink(keyText.c_str()) != 0 && errno != ENOENT) ZVX_ReportSystemFailure("unlink", errno);
      }
    }
  }
  accepted = false;
  shmid = kNoSegment;
  setAddress(nullptr, 0);
  if (attachLock) factory->returnNameMutex(attachLock);
  if (segmentLock) factory->returnNameMutex(segmentLock);
  attachLock = nullptr;
  segmentLock = nullptr;
  status = kUnusable;
}
