/*
 * Stores typed records one behind another in a block of shared memory and reads them back by
 * walking from the first position to the last. An area needs init before use: it finds or creates
 * the block in the segment and, unless the segment is read-only, obtains the named lock. Appending
 * goes through baseput under that lock, while scan takes no lock itself. The two event areas wrap
 * to their start when full, and the plain put just reports that there is no space.
 */
#include "zvx_shared_area.h"

#include <pthread.h>

#include <cstring>
#include <memory>

#include "zvx_env_registry.h"
#include "zvx_event_records.h"
#include "zvx_name_mutex.h"
#include "zvx_new.h"
#include "zvx_resource_records.h"
#include "zvx_shared_memory.h"
#include "zvx_shm_codec.h"
#include "zvx_stir.h"

namespace {

ZVX_ReturnCode wrappingPut(ZVX_Shared_Area* area, ZVX_Record* record, uint32_t kind,
                           const std::function<ZVX_ReturnCode(ZVX_Record*)>& put) {
  if (!record || record->type() != kind) return ZVX_RC_NULL_ARGUMENT;
  if (!area->OK()) return ZVX_RC_NOT_USABLE;
  // Held over both attempts, so no other holder of the lock can move the next position between the
  // reset and the retry. baseput takes its own hold inside this one, which lock() allows by
  // counting depth.
  const ZVX_Area_Hold hold(*area);
  if (!hold.held()) return ZVX_RC_LOCK;
  ZVX_ReturnCode rc = put(record);
  // A record that already has an address is a rewrite in place; moving the next position would not
  // help it.
  if (rc == ZVX_RC_NO_SPACE && !record->getAddress()) {
    // Full: start again at the first position, once; a record that does not
    // fit there either fails.
    if (area->getNextPosition()) area->setNextPosition(area->getFirstPosition());
    rc = put(record);
  }
  return rc;
}

// Bytes of the record of the given type that lies whole at c; 0 when none.
uint64_t recordSizeAt(const ZVX_Shm_Cursor& c, uint32_t type) {
  uint32_t found = 0;
  if (!ZVX_PeekRecordType(c, &found) || found != type) return 0;
  const std::unique_ptr<ZVX_Record> old(ZVX_NewRecordOfType(type));
  if (!old) return 0;
  // Reads through a copy, so the caller's cursor does not move.
  ZVX_Shm_Cursor probe = c;
  return old->get(probe) ? old->size() : 0;
}

}  // namespace

// The caller owns the result. The record comes back empty, ready to be filled by its get; an
// unlisted type gives null.
ZVX_Record* ZVX_NewRecordOfType(uint32_t type) {
  switch (type) {
    case ZVX_REIR_TYPE: return ZVX_New<ZVX_REIR>(ZVX_REIR_TYPE, nullptr);
    case ZVX_BRIR_TYPE: return ZVX_New<ZVX_BRIR>(nullptr);
    case ZVX_EGIR_TYPE: return ZVX_New<ZVX_EGIR>(nullptr);
    case ZVX_MFIR_TYPE: return ZVX_New<ZVX_MFIR>(nullptr);
    case ZVX_NOIR_TYPE: return ZVX_New<ZVX_NOIR>(nullptr);
    case ZVX_STIR_TYPE: return ZVX_New<ZVX_STIR>(0);
    case ZVX_EVTR_TYPE: return ZVX_New<ZVX_EVTR>(nullptr, nullptr, nullptr, ZVX_NODE_OTHER, nullptr);
    case ZVX_EVDR_TYPE: return ZVX_New<ZVX_EVDR>(nullptr, 0);
    case ZVX_EVIR_TYPE: return ZVX_New<ZVX_EVIR>(nullptr, nullptr);
    default: return nullptr;
  }
}

ZVX_Shared_Area::ZVX_Shared_Area(const ZVX_String& name) {
  areaText = ZVX_GetTempDirectory();
  const char* text = name.getcValue();
  areaText += text ? text : "";
  areaName = areaText.c_str();
  setSize(ZVX_AreaSize());
}

ZVX_Shared_Area::~ZVX_Shared_Area() { cleanup(); }

void ZVX_Shared_Area::init(ZVX_Shared_Memory* segment) {
  // allocate matches blocks by eyecatcher, so the constructor must have set it before this call.
  unsigned char* at = segment ? segment->allocate(this) : nullptr;
  if (!at) {
    setAddress(nullptr, 0);
    status = kUnusable;
    return;
  }
  // Bounded by what is left of the segment, since the area's own size is known only once its
  // header can be read.
  setAddress(at, segment->reachFrom(at));
  // The size recorded in the area replaces this process's own.
  if (!getHeader() || getSize() < kHeaderSize) {
    status = kUnusable;
    return;
  }
  // A read-only area is only scanned and dumped: it needs no lock.
  readOnly = segment->isReadOnly();
  if (readOnly) return;
  // The lock is named by the area's full path text, so handles built with the same name and
  // directory ask for the same lock.
  areaLock = ZVX_Name_Mutex_Factory::getInstance()->getNameMutex(areaText.c_str());
  if (!areaLock) {
    ZVX_ReportAllocationFailure();
    status = kUnusable;
  }
}

void ZVX_Shared_Area::cleanup() {
  if (areaLock) {
    // Nested holds are dropped together, and the lock is released before it goes back to the
    // factory.
    if (lockOwner == getThreadId()) {
      lockOwner = 0;
      lockDepth = 0;
      areaLock->release();
    }
    ZVX_Name_Mutex_Factory::getInstance()->returnNameMutex(areaLock);
    areaLock = nullptr;
  }
  ZVX_Memory_Manager::cleanup();
}

uint32_t ZVX_Shared_Area::getThreadId() {
  const uint32_t id = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(reinterpret_cast<void*>(pthread_self()))) &
                      0x7FFFFFFFu;
  // 0 in lockOwner means that nobody holds the lock, so an id whose low 31 bits are all zero
  // becomes 1. For example 0x7F0080000000 masks to 0 and yields 1.
  return id ? id : 1;
}

bool ZVX_Shared_Area::lock() {
  const uint32_t me = getThreadId();
  if (lockOwner == me) {
    ++lockDepth;
    return true;
  }
  // Fails for a read-only area too, as init leaves it without a lock.
  if (!areaLock || !areaLock->get()) return false;
  lockOwner = me;
  lockDepth = 1;
  return true;
}

void ZVX_Shared_Area::unlock() {
  if (lockOwner != getThreadId()) return;
  // After two lock() calls the depth is 2: the first unlock leaves 1 and keeps the lock, the
  // second reaches 0 and releases it.
  if (--lockDepth < 1) {
    // Cleared before the release; afterwards another thread could already have stored its own id
    // here.
    lockOwner = 0;
    lockDepth = 0;
    areaLock->release();
  }
}

ZVX_ReturnCode ZVX_Shared_Area::get(ZVX_Record* record) {
  if (!record) return ZVX_RC_NULL_ARGUMENT;
  if (!OK()) return ZVX_RC_NOT_USABLE;
  unsigned char* at = static_cast<unsigned char*>(record->getAddress());
  // A record that was never placed has nothing to refresh, which counts as success.
  if (!at) return ZVX_RC_OK;
  if (!isEnoughSpace(at, ZVX_Record::kHeaderSize)) return ZVX_RC_NOT_FOUND;
  ZVX_Shm_Cursor c(static_cast<const void*>(at), static_cast<uint64_t>(getLastAvailablePosition() - at));
  return record->get(c) ? ZVX_RC_OK : ZVX_RC_NOT_FOUND;
}

ZVX_ReturnCode ZVX_Shared_Area::writeRecord(void* position, ZVX_Record* record, void** end) {
  // Set first, so each failure reports the unchanged start. A 96-byte record at offset 200 gives
  // 296 when written and 200 when not, and baseput can store either as the next position.
  if (end) *end = position;
  if (!record) return ZVX_RC_NULL_ARGUMENT;
  const uint64_t size = record->size();
  if (size == 0 || !isEnoughSpace(position, size)) return ZVX_RC_NO_SPACE;
  // The cursor covers exactly size bytes, so a put that wants more than size() announced fails
  // instead of running on.
  ZVX_Shm_Cursor c(position, size);
  if (!record->put(c)) return ZVX_RC_NO_SPACE;
  if (end) *end = static_cast<unsigned char*>(position) + size;
  return ZVX_RC_OK;
}

ZVX_ReturnCode ZVX_Shared_Area::put(ZVX_Record* record) { return baseput(record); }

ZVX_ReturnCode ZVX_Shared_Area::baseput(ZVX_Record* record) {
  if (!record) return ZVX_RC_NULL_ARGUMENT;
  if (!OK() || readOnly) return ZVX_RC_NOT_USABLE;
  if (record->getAddress()) {
    // In place only over a whole record of the same kind and size: a rewrite
    // never reaches into the record after it.
    unsigned char* at = static_cast<unsigned char*>(record->getAddress());
    unsigned char* end = getLastPosition();
    if (!end || !isEnoughSpace(at, ZVX_Record::kHeaderSize) || at >= end) return ZVX_RC_NO_SPACE;
    ZVX_Shm_Cursor c(static_cast<const void*>(at), static_cast<uint64_t>(end - at));
    // An 80-byte record cannot be rewritten as 96 bytes, nor over a place where no whole record of
    // this type is found, for which the size is 0.
    if (recordSizeAt(c, record->type()) != record->size()) return ZVX_RC_NO_SPACE;
    return writeRecord(at, record, nullptr);
  }
  const ZVX_Area_Hold hold(*this);
  if (!hold.held()) return ZVX_RC_LOCK;
  ZVX_ReturnCode rc = ZVX_RC_NO_SPACE;
  unsigned char* position = getNextPosition();
  if (position) {
    void* end = position;
    rc = writeRecord(position, record, &end);
    setNextPosition(end);
  }
  return rc;
}

ZVX_ReturnCode ZVX_Shared_Area::scan(_TimeStamp since, const std::function<void(ZVX_Record*)>& take) {
  if (!OK()) return ZVX_RC_NOT_USABLE;
  unsigned char* position = getFirstPosition();
  for (;;) {
    // Fetched again on each pass, because a writer may append during the walk. An area without
    // records ends here with success.
    unsigned char* end = getLastPosition();
    if (!end || position >= end) return ZVX_RC_OK;
    ZVX_Shm_Cursor c(static_cast<const void*>(position), static_cast<uint64_t>(end - position));
    uint32_t type = 0;
    // Without a known type the record's length is unknown, so the walk cannot step over it and
    // stops. Records already handed to take stay with it.
    if (!ZVX_PeekRecordType(c, &type) || type == ZVX_RECORD || type > ZVX_EVIR_TYPE) return ZVX_RC_NOT_FOUND;
    std::unique_ptr<ZVX_Record> record(ZVX_NewRecordOfType(type));
    if (!record) {
      ZVX_ReportAllocationFailure();
      return ZVX_RC_ALLOCATION;
    }
    if (!record->get(c)) return ZVX_RC_NOT_FOUND;
    // The cursor began at this record, so its offset is the record's length: records of 80 and 96
    // bytes move the position from 0 to 80 to 176. Records that are not newer are stepped over as
    // well and freed here.
    position += c.offset();
    // take owns the records it is handed.
    if (record->isNewer(since)) take(record.release());
  }
}

ZVX_ReturnCode ZVX_Shared_Area::read(ZVX_Ordered_Record_Set* into, _TimeStamp since) {
  if (!into) return ZVX_RC_NULL_ARGUMENT;
  return scan(since, [into](ZVX_Record* r) { into->insert(r); });
}

ZVX_ReturnCode ZVX_Shared_Area::read(ZVX_Record_Set* into, _TimeStamp since) {
  if (!into) return ZVX_RC_NULL_ARGUMENT;
  return scan(since, [into](ZVX_Record* r) { into->insert(r); });
}

uint64_t ZVX_Shared_Area::copySize() const {
  unsigned char* end = getLastAvailablePosition();
  return end ? static_cast<uint64_t>(end - static_cast<unsigned char*>(getAddress())) : 0;
}

bool ZVX_Shared_Area::copyTo(void* buffer, uint64_t capacity) {
  if (!OK() || !buffer) return false;
  const ZVX_Area_Hold hold(*this);
  if (!hold.held()) return false;
  // Measured under the hold so the size matches what is copied. A buffer that is too small gets
  // nothing rather than a part.
  const uint64_t n = copySize();
  if (n > capacity) return false;
  ZVX_Shm_Cursor c(static_cast<const void*>(getAddress()), n);
  return c.read(buffer, n);
}

void ZVX_Shared_Area::dump() {
  ZVX_ShmPrint(ZVX_FormatText("Area : %s", getAreaName()));
  if (DUV1_Sync(ZVX_ShmTraceUnit()) & DUV1_FLOW)
    ZVX_ShmPrint(ZVX_FormatText("address = 0x%llX, size = %u",
                                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(getAddress())), getSize()));
  const uint64_t n = copySize();
  // The dump takes an int length, so a larger area is cut at the largest int.
  ZVX_DumpMemory(getAddress(), n > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(n), nullptr);
}

ZVX_Stats_Area::ZVX_Stats_Area(const ZVX_String& uuid) : ZVX_Shared_Area(uuid + ".zvxcstar") {
  // allocate compares all 8 characters to find the block again, so each kind of area needs its own
  // eyecatcher.
  setEyecatcher("zvxcstar");
}

ZVX_Events_Data_Area::ZVX_Events_Data_Area(const ZVX_String& uuid) : ZVX_Shared_Area(uuid + ".zvxcedar") {
  setEyecatcher("zvxcedar");
}

ZVX_ReturnCode ZVX_Events_Data_Area::put(ZVX_Record* record) {
  // Passes baseput, not put, which would come straight back here. A record of another type is
  // refused with ZVX_RC_NULL_ARGUMENT.
  return wrappingPut(this, record, ZVX_EVDR_TYPE, [this](ZVX_Record* r) { return baseput(r); });
}

ZVX_Events_Template_Area::ZVX_Events_Template_Area(const ZVX_String& uuid) : ZVX_Shared_Area(uuid + ".zvxcetar") {
  setEyecatcher("zvxcetar");
}

ZVX_ReturnCode ZVX_Events_Template_Area::put(ZVX_Record* record) {
  return wrappingPut(this, record, ZVX_EVTR_TYPE, [this](ZVX_Record* r) { return baseput(r); });
}
