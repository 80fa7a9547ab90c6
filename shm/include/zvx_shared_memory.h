// One process's handle on a broker's System V segment: its key file, the
// segment's creation or attachment, the segment header (a block header at
// offset 0) and the placing of the three areas inside it.
//
// Segment: a 32-byte header ("zvxcshme", size 3N + 32, next and high-water at
// the end of the last area placed), then the areas end to end, each N bytes,
// found by their eyecatchers. Key file: <temporary directory><UUID>.zvxcshme,
// key ftok(file, 1) of the file opened. The creator zero-fills the segment; it
// is made with mode 0660 and, when the host has it, the group "jxbrkrs" (so is
// a new key file, created with O_EXCL; one that exists is used only when
// ZVX_OpenBrokerFile trusts it, zvx_name_mutex.h; docs/decisions.md). An
// existing segment is used only when its header says "zvxcshme" and its sizes fit the segment.
//
// Within a process every handle on one segment shares one attachment through
// the attach table (50 segments); the last process to detach removes the
// segment, and its key file while that still names it. A handle removes only
// a segment it accepted (created, or whose header and areas passed the
// checks): one it refused is detached and left to its owner.
//
// Locks: the segment lock (named by the key-file path) serialises init,
// placing and removal across threads and processes; the attach-table lock
// guards the table. Segment lock before attach-table lock. Their waits are
// bounded (zvx_name_mutex.h): init with its segment lock busy leaves the handle
// with status kBusy; cleanup tries it once and without it detaches and removes
// nothing.
//
// A read-only handle (the dump tool) only looks: init attaches an existing
// segment read-only, areas are found but never placed, and no key file, lock
// file or segment is created, written or removed.
#pragma once
#include <sys/types.h>

#include <cstdint>

#include "zvx_memory_manager.h"
#include "zvx_string.h"

class ZVX_Broker;
class ZVX_Name_Mutex;
class ZVX_Shared_Area;

enum class ZVX_Shm_Access { CreateOrAttach, ReadOnly };

// Test seam: when set, a handle about to make a missing key file calls it
// with the file's path first, so that a test can make the file there itself
// (with a segment key of its choosing); a file it leaves is used as any key
// file that exists. Null (the default) leaves the making to the handle.
using ZVX_KeyFileHook = void (*)(const char* path);
void ZVX_SetKeyFileHook(ZVX_KeyFileHook hook);

class ZVX_Shared_Memory : public ZVX_Memory_Manager {
 public:
  static constexpr int kAttachEntries = 50;
  // Status of a handle whose segment lock stayed held elsewhere past its wait.
  static constexpr int kBusy = 302;
  // The largest segment the 32-bit size field can record.
  static constexpr uint64_t kMaxSegmentSize = 0xFFFFFFFFull;
  // The segment identifier of a handle without a segment (0 is a segment).
  static constexpr int kNoSegment = -1;

  // The key-file path from uuid; the attach-table lock is taken here (not
  // for a read-only handle).
  ZVX_Shared_Memory(const ZVX_Broker* owner, const ZVX_String& uuid,
                    ZVX_Shm_Access access = ZVX_Shm_Access::CreateOrAttach);
  ~ZVX_Shared_Memory() override;

  // Creates or attaches the segment: usable (OK) and attached, or status 301.
  // Read-only: attaches the segment only when its key file and the segment
  // exist and its header passes the checks.
  virtual void init();
  bool isReadOnly() const { return access == ZVX_Shm_Access::ReadOnly; }
  // The address of area's block (found, or placed and its header written), or
  // null when it cannot be placed inside the segment (a read-only handle only
  // finds).
  unsigned char* allocate(ZVX_Shared_Area* area);
  // Detaches; the last process removes an accepted segment and the key file.
  void cleanup();
  // The attached segment is gone, marked for removal, or no longer the one
  // the key file names (another segment was made under the key): a reader
  // lets go of it and attaches the current one.
  bool isReplaced() const;
  // Takes bytes already mapped elsewhere (an image held in this process) as
  // the segment instead of init: usable only when its header passes the
  // checks an existing segment's does. Nothing is attached or removed. Not
  // for a read-only handle (false).
  bool useImage(void* address, uint64_t bytes);

  ZVX_String getUuid() const { return uuid; }
  const char* getSegmentName() const { return keyText.c_str(); }
  int getSegmentId() const { return shmid; }
  // The segment's size in bytes as the system holds it (0 before init).
  uint64_t getSegmentBytes() const { return segmentBytes; }
  // The bytes of the segment from address on (0 outside it).
  uint64_t reachFrom(const void* address) const;

  void* zvx_attach(int shmid, int key);
  int zvx_dettach(void* address);

 private:
  // The key of the segment from its key file (created when create is set and
  // it is missing); false when the file is missing, refused or unreadable.
  bool keyFromFile(bool create, key_t* key);
  bool headerFits();
  void attachExisting();
  // The segment lock from the factory; false (status 301) when not usable.
  bool takeSegmentLock();
  bool keyFileNamesThisSegment() const;

  // The locks are lent by the name-mutex factory and given back by cleanup().
  ZVX_Name_Mutex* segmentLock = nullptr;
  const ZVX_Broker* owner;  // the broker that owns this handle
  ZVX_Shm_Access access;
  ZVX_String keyPath;
  int shmid = kNoSegment;
  // Created by this handle, or its header and areas passed the checks.
  bool accepted = false;
  ZVX_Name_Mutex* attachLock = nullptr;
  ZVX_String uuid;
  std::string keyText;
  uint64_t segmentBytes = 0;
};
