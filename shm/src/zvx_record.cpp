/*
 * Implements the base record of the shared area: a 40-byte header with the record's identifier and
 * its parent's, read and written through a cursor. get() checks a header before accepting it, and
 * put() checks the room before writing. A record's lock is named after its identifier, so an
 * identifier change sets needsInit and the next lock() fetches another named lock. Record objects
 * come from the heap or, while a ZVX_Record_Blocks scope is open on the thread, from shared 64 KB
 * blocks that are freed with their last record.
 */
#include "zvx_record.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "zvx_name_mutex.h"
#include "zvx_new.h"

namespace {

const char kEyecatcher[4] = {'R', 'C', 'R', 'D'};
static_assert(sizeof(ZVX_Record_Header) == ZVX_Record::kHeaderSize, "the header in the object keeps its 40-byte layout");

// Writes the 16 bytes of an identifier in their area order; getStringRecordId() uses the same
// order for lock names.
bool putId(ZVX_Shm_Cursor& c, const ZVX_Record_ID& id) {
  return c.put(id.type) && c.put(id.seconds) && c.put(id.milliseconds) && c.put(id.reserved);
}

// Milliseconds since 1970 of the last identifier stamp made by this process.
std::atomic<uint64_t> gLastStamp{0};

template <class Items>
void printSet(const Items& items) {
  // All lines are gathered first and handed over in one call.
  std::vector<std::string> lines;
  int n = 0;
  const int total = static_cast<int>(items.size());
  for (ZVX_Record* r : items) {
    lines.push_back(ZVX_FormatText("Record %d of %d", ++n, total));
    r->printLines(lines);
  }
  ZVX_ShmPrintLines(lines);
}

// Destroys every record once, also one that was inserted more than once: the
// set's filler hands them over here, each into an owning handle.
void destroyAll(std::unordered_set<ZVX_Record*>& items) {
  std::unordered_set<ZVX_Record*> once;
  // Empties the caller's set before any destructor runs, so it never holds a pointer to a
  // destroyed record.
  once.swap(items);
  for (ZVX_Record* r : once) std::unique_ptr<ZVX_Record> gone(r);
}

void destroyAll(std::vector<ZVX_Record*>& items) {
  std::vector<ZVX_Record*> once;
  once.swap(items);
  // Sorting brings equal pointers together, since unique() drops only neighbours: a, b, a becomes
  // a, a, b and then a, b.
  std::sort(once.begin(), once.end());
  once.erase(std::unique(once.begin(), once.end()), once.end());
  for (ZVX_Record* r : once) std::unique_ptr<ZVX_Record> gone(r);
}

// The record blocks. Every record is preceded by a 16-byte prefix naming
// its block (null for the heap). A block counts its live records plus one
// while a scope fills it; the last to go gives it back.
struct alignas(16) RecordBlock {
  std::atomic<uint64_t> refs;
  uint64_t used;  // bytes handed out after the block's own header
};

constexpr size_t kBlockBytes = 64 * 1024;
// 16 bytes for an 8-byte pointer on 64-bit platforms, so that the record after the prefix stays
// aligned to 16.
constexpr size_t kPrefix = 16;
// 65536 less the 16-byte block header leaves 65520 bytes, which puts the limit for one record at
// 8190, prefix included.
constexpr size_t kBlockRoom = kBlockBytes - sizeof(RecordBlock);
// A record above this takes the heap (it would leave too much of a block unused).
constexpr size_t kLargest = kBlockRoom / 8;
static_assert(sizeof(RecordBlock) % 16 == 0 && sizeof(RecordBlock*) <= kPrefix);

std::atomic<uint64_t> gBlocksHeld{0};

struct BlockFill {
  RecordBlock* current = nullptr;  // the block being filled: holds one of its refs
  int depth = 0;
};
// One per thread, so used needs no atomic access: only the filling thread changes it. The
// reference count is atomic because records may be deleted on any thread.
thread_local BlockFill tFill;

void dropRef(RecordBlock* b) {
  // fetch_sub returns the count before the subtraction, so 1 means the last reference. The acq_rel
  // order makes the other threads' last writes to the block visible before it is freed.
  if (b->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    b->~RecordBlock();
    ::operator delete(static_cast<void*>(b));
    gBlocksHeld.fetch_sub(1, std::memory_order_relaxed);
  }
}

void stopFilling() {
  // Drops only the filler's reference: the block lives on while records in it do.
  if (RecordBlock* b = std::exchange(tFill.current, nullptr)) dropRef(b);
}

// n bytes with their prefix from the heap: null when it cannot be had.
void* fromHeap(size_t n) {
  void* raw = ::operator new(n + kPrefix, std::nothrow);
  if (!raw) return nullptr;
  *static_cast<RecordBlock**>(raw) = nullptr;
  return static_cast<unsigned char*>(raw) + kPrefix;
}

// n bytes with their prefix from the thread's blocks, or from the heap when
// no scope is open or n does not suit a block; null when it cannot be had.
void* allocateRecord(size_t n) {
  // Rounds up to 16 so that the next record is aligned too: n = 100 becomes 112, and 128 with the
  // prefix.
  const size_t need = kPrefix + ((n + 15) & ~size_t{15});
  if (tFill.depth == 0 || need > kLargest) return fromHeap(n);
  RecordBlock* b = tFill.current;
  // With 65408 bytes used, a need of 128 would end at 65536, above 65520, so a new block is
  // started and the rest of the old one stays unused.
  if (!b || b->used + need > kBlockRoom) {
    void* raw = ::operator new(kBlockBytes, std::nothrow);
    if (!raw) return nullptr;
    gBlocksHeld.fetch_add(1, std::memory_order_relaxed);
    // Only after the new block was obtained: when that fails, the current block stays in use for
    // smaller records.
    stopFilling();
    // Starts at 1, the filler's own reference; without it, deleting the only record so far would
    // free the block while it is still being filled.
    b = new (raw) RecordBlock{{1}, 0};
    tFill.current = b;
  }
  unsigned char* at = reinterpret_cast<unsigned char*>(b + 1) + b->used;
  b->used += need;
  b->refs.fetch_add(1, std::memory_order_relaxed);
  *reinterpret_cast<RecordBlock**>(at) = b;
  return at + kPrefix;
}

void releaseRecord(void* p) {
  if (!p) return;
  unsigned char* prefix = static_cast<unsigned char*>(p) - kPrefix;
  // The prefix alone decides where the memory goes back, so a record can be deleted after its
  // scope has ended or on another thread.
  RecordBlock* b = *reinterpret_cast<RecordBlock**>(prefix);
  if (b)
    dropRef(b);
  else
    ::operator delete(static_cast<void*>(prefix));
}

}  // namespace

void* ZVX_Block_Allocated::operator new(size_t n) {
  void* p = allocateRecord(n);
  if (!p) throw std::bad_alloc();
  return p;
}

void* ZVX_Block_Allocated::operator new(size_t n, const std::nothrow_t&) noexcept { return allocateRecord(n); }

void ZVX_Block_Allocated::operator delete(void* p) noexcept { releaseRecord(p); }

// The form the language calls when a constructor throws inside a nothrow new.
void ZVX_Block_Allocated::operator delete(void* p, const std::nothrow_t&) noexcept { releaseRecord(p); }

// Scopes nest: inner ones only raise the depth and share the outer one's block. A scope has to end
// on the thread that opened it, since the depth is kept per thread.
ZVX_Record_Blocks::ZVX_Record_Blocks() : outermost(tFill.depth++ == 0) {}

ZVX_Record_Blocks::~ZVX_Record_Blocks() {
  --tFill.depth;
  if (outermost) stopFilling();
}

uint64_t ZVX_Record_Blocks::held() { return gBlocksHeld.load(std::memory_order_relaxed); }

bool ZVX_PutRecordHeader(ZVX_Shm_Cursor& c, const ZVX_Record_Header& h) {
  // Tested for all 40 bytes up front, so that no partial header is written.
  if (!c.fits(ZVX_Record::kHeaderSize)) return c.markFailed();
  return c.write(h.eyecatcher, 4) && c.put(h.deleted) && putId(c, h.id) && putId(c, h.parent);
}

bool ZVX_GetRecordHeader(ZVX_Shm_Cursor& c, ZVX_Record_Header& h) {
  if (!c.fits(ZVX_Record::kHeaderSize)) return c.markFailed();
  // The fields lie in the object as in the area (host order, no padding).
  return c.read(&h, sizeof h);
}

bool ZVX_PeekRecordType(const ZVX_Shm_Cursor& c, uint32_t* type) {
  // Covers the eyecatcher at 0, the deleted word at 4 and the type at 8. The cursor is not moved,
  // though room for a whole header is required.
  unsigned char bytes[12];
  if (!c.fits(ZVX_Record::kHeaderSize) || !c.peek(bytes, sizeof bytes)) return false;
  if (std::memcmp(bytes, kEyecatcher, 4) != 0) return false;
  if (type) std::memcpy(type, bytes + 8, sizeof *type);
  return true;
}

_TimeStamp ZVX_Record::newStamp() {
  const _TimeStamp now = ZVX_Timer::nowTime();
  const uint64_t nowMs = static_cast<uint64_t>(now.seconds) * 1000 + now.milliseconds;
  uint64_t last = gLastStamp.load();
  uint64_t next;
  do {
    // Keeps stamps strictly rising within the process, even when the clock stands still or is set
    // back: with 5000 as the last stamp and the clock at 5000 or less, the next is 5001, that is 5
    // s and 1 ms.
    next = nowMs > last ? nowMs : last + 1;
  } while (!gLastStamp.compare_exchange_weak(last, next));
  return {static_cast<uint32_t>(next / 1000), static_cast<uint32_t>(next % 1000)};
}

ZVX_Record::ZVX_Record(ZVX_RecordType t, int createId) {
  std::memset(&header, 0, sizeof header);
  std::memcpy(header.eyecatcher, kEyecatcher, 4);
  header.id.type = t;
  // Without createId the stamp stays 0, for a record whose identifier is read or assigned later.
  if (createId) {
    const _TimeStamp s = newStamp();
    header.id.seconds = s.seconds;
    header.id.milliseconds = s.milliseconds;
  }
}

ZVX_Record::ZVX_Record(const ZVX_Record& other)
    : status(other.status), header(other.header), address(other.address) {}

ZVX_Record& ZVX_Record::operator=(const ZVX_Record& other) {
  if (this == &other) return *this;
  header = other.header;
  address = other.address;
  // The identifier may differ now, so the next lock() has to replace the named lock; the old one
  // is kept until then and returned by initializeMutex().
  needsInit = 1;
  return *this;
}

ZVX_Record::~ZVX_Record() { cleanup(); }

ZVX_Record* ZVX_Record::newSpecies() const { return ZVX_New<ZVX_Record>(ZVX_RECORD, 0); }

ZVX_Record* ZVX_Record::copy() const { return ZVX_New<ZVX_Record>(ZVX_RECORD, 0); }

int ZVX_Record::isNewer(_TimeStamp t) const {
  // Milliseconds count only when the seconds are equal; an equal stamp is not newer.
  if (header.id.seconds != t.seconds) return header.id.seconds > t.seconds ? 1 : 0;
  return header.id.milliseconds > t.milliseconds ? 1 : 0;
}

void ZVX_Record::setParent(const ZVX_Record_ID* id) {
  if (id && header.parent != *id) header.parent = *id;
}

int ZVX_Record::isChildOf(const ZVX_Record* parent) const {
  return parent && header.parent == parent->header.id ? 1 : 0;
}

uint64_t ZVX_Record::size() const { return OK() ? kHeaderSize : 0; }

bool ZVX_Record::failAt(ZVX_Shm_Cursor& c, uint64_t start) {
  // Moves the cursor back to where the record began, so that a rejected header does not leave it
  // in the middle.
  c.seek(start);
  return c.markFailed();
}

bool ZVX_Record::readHeader(ZVX_Shm_Cursor& c, ZVX_Record_Header& h) const {
  const uint64_t start = c.offset();
  if (!ZVX_GetRecordHeader(c, h)) return false;
  if (std::memcmp(h.eyecatcher, kEyecatcher, 4) != 0) return failAt(c, start);
  // An object of the general type ZVX_RECORD accepts any record; one of a specific type accepts
  // only its own.
  if (header.id.type != ZVX_RECORD && h.id.type != header.id.type) return failAt(c, start);
  return true;
}

void ZVX_Record::acceptHeader(const ZVX_Record_Header& h, void* at) {
  if (h.id != header.id) needsInit = 1;
  header = h;
  address = at;
}

bool ZVX_Record::get(ZVX_Shm_Cursor& c) {
  if (!OK()) return false;
  // Taken before the read, which moves the cursor past the header.
  void* at = c.address();
  ZVX_Record_Header h;
  if (!readHeader(c, h)) return false;
  acceptHeader(h, at);
  return true;
}

bool ZVX_Record::beginPut(ZVX_Shm_Cursor& c) {
  if (!OK()) return false;
  // Tests the room for the record's full size before the header goes out, so a record that does
  // not fit leaves the area untouched.
  if (!c.writable() || !c.fits(size())) return c.markFailed();
  address = c.address();
  return ZVX_PutRecordHeader(c, header);
}

bool ZVX_Record::put(ZVX_Shm_Cursor& c) { return beginPut(c); }

void ZVX_Record::print() const {
  std::vector<std::string> lines;
  printLines(lines);
  ZVX_ShmPrintLines(lines);
}

void ZVX_Record::printLines(std::vector<std::string>& out) const {
  out.emplace_back("   R E C O R D   I D");
  for (std::string& line : ZVX_DumpLines(&header, static_cast<int>(kHeaderSize), nullptr)) out.push_back(line);
}

ZVX_String ZVX_Record::getStringRecordId() const {
  unsigned char bytes[16];
  ZVX_Shm_Cursor c(static_cast<void*>(bytes), sizeof bytes);
  putId(c, header.id);
  char text[33];
  // Each call writes two digits and a terminator that the next call overwrites; 16 bytes make 32
  // digits, and the last terminator takes the 33rd place.
  for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02X", bytes[i]);
  return ZVX_String(text);
}

// Replaces the record's named lock by the one for its present identifier, releasing and returning
// the old one first. needsInit is cleared only on success, so after a failure the next lock()
// tries again.
ZVX_ReturnCode ZVX_Record::initializeMutex() {
  const ZVX_String name = getStringRecordId();
  ZVX_Name_Mutex_Factory* factory = ZVX_Name_Mutex_Factory::getInstance();
  if (mutex) {
    if (locked) unlock();
    factory->returnNameMutex(mutex);
    mutex = nullptr;
  }
  const char* text = name.getcValue();
  ZVX_Name_Mutex* m = text ? factory->getNameMutex(text) : nullptr;
  if (!m) {
    ZVX_ReportAllocationFailure();
    return ZVX_RC_ALLOCATION;
  }
  if (!m->OK()) {
    // Returned at once: the factory counted this use, and the unusable lock would otherwise stay
    // in its table.
    factory->returnNameMutex(m);
    return ZVX_RC_LOCK;
  }
  mutex = m;
  needsInit = 0;
  return ZVX_RC_OK;
}

ZVX_ReturnCode ZVX_Record::lock() {
  if (needsInit) {
    ZVX_ReturnCode rc = initializeMutex();
    if (rc) {
      if (DUV1_Sync(ZVX_ShmTraceUnit()) & DUV1_ERROR)
        DUV1_Printf(ZVX_ShmTraceUnit(), "Error %u building Mutex", rc.getCode());
      return rc;
    }
  }
  // Not recursive: a second lock() on the same object fails at once instead of waiting for itself.
  if (!mutex || locked) return ZVX_RC_LOCK;
  if (!mutex->get()) return ZVX_RC_LOCK;
  locked = true;
  return ZVX_RC_OK;
}

void ZVX_Record::unlock() {
  if (mutex && locked) {
    // Cleared so that a repeated unlock() does nothing; otherwise it could release the lock while
    // another thread holds it.
    locked = false;
    mutex->release();
  }
}

void ZVX_Record::returnMutex() {
  // Has to come before the return, which may destroy the lock object.
  unlock();
  ZVX_Name_Mutex_Factory::getInstance()->returnNameMutex(mutex);
  mutex = nullptr;
}

ZVX_Resource_ID::ZVX_Resource_ID(const ZVX_String* u, const ZVX_String* l) {
  if (u) uuid = *u;
  if (l) label = *l;
}

int ZVX_Resource_ID::alike(const ZVX_Resource_ID* other) const {
  // Both names must match; a null other is like nothing.
  return other && label == other->label && uuid == other->uuid ? 1 : 0;
}

void ZVX_Record_Set::clearAndDestroy() { destroyAll(records); }
void ZVX_Record_Set::print() const { printSet(records); }
void ZVX_Ordered_Record_Set::clearAndDestroy() { destroyAll(records); }
void ZVX_Ordered_Record_Set::print() const { printSet(records); }
