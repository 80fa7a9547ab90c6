// The record base of everything the shared-memory areas hold, its identifier,
// the model's result code, the resource identifier (label and UUID) and the
// two record collections into which areas are read.
//
// Record header in shared memory, 40 bytes, host byte order, no padding:
//   0  4  "RCRD"                 4  4  deleted flag (1 deleted, 0 in use)
//   8 16  record identifier {u32 type, u32 seconds since 1970, u32 ms, u32 0}
//  24 16  parent identifier (all zero without a parent)
// A body that depends on the type follows at 40.
//
// Records read and write only through a bounded cursor (zvx_shm_codec.h).
// get() fails, leaving the record and the cursor offset unchanged and the
// cursor marked failed, when the bytes do not hold a whole record of the
// object's kind: a missing eyecatcher, another record type (a plain type-0
// record reads any type), or a length that runs past the end. put() writes
// nothing unless the whole record fits. Neither acts on an unusable record.
//
// Identifiers made by one process strictly increase: two records made by one
// process never share one, and so never share a lock.
//
// A ZVX_Record belongs to one thread at a time. Reading takes no lock; a
// writer holds the record lock around a read-modify-write in place (area lock
// first).
#pragma once
#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include "zvx_shm_codec.h"
#include "zvx_shm_util.h"
#include "zvx_string.h"

class ZVX_Name_Mutex;
struct ZVX_Tree_Reuse;

enum ZVX_RecordType : uint32_t {
  ZVX_RECORD = 0,  // the header alone; never stored in an area
  ZVX_REIR_TYPE = 1,
  ZVX_BRIR_TYPE = 2,
  ZVX_EGIR_TYPE = 3,
  ZVX_MFIR_TYPE = 4,
  ZVX_NOIR_TYPE = 5,
  ZVX_STIR_TYPE = 6,
  ZVX_EVTR_TYPE = 7,
  ZVX_EVDR_TYPE = 8,
  ZVX_EVIR_TYPE = 9,  // built in memory, never stored
};

struct ZVX_Record_ID {
  uint32_t type;
  uint32_t seconds;
  uint32_t milliseconds;
  uint32_t reserved;
  bool operator==(const ZVX_Record_ID& o) const {
    return type == o.type && seconds == o.seconds && milliseconds == o.milliseconds && reserved == o.reserved;
  }
  bool operator!=(const ZVX_Record_ID& o) const { return !(*this == o); }
};

// The header as the object keeps it (encoded field by field, never copied
// whole over shared bytes).
struct ZVX_Record_Header {
  char eyecatcher[4];
  uint32_t deleted;
  ZVX_Record_ID id;
  ZVX_Record_ID parent;
};

enum ZVX_ReturnCodes_ : unsigned int {
  ZVX_RC_OK = 0,
  ZVX_RC_NOT_FOUND = 1,         // nothing found; unknown record type; no records
  ZVX_RC_NO_SPACE = 2,          // no space left in the area
  ZVX_RC_NULL_ARGUMENT = 3,     // a required pointer was null
  ZVX_RC_RECORD_MISSING = 4,    // a statistics slot or event data record missing
  ZVX_RC_STATISTICS_MAX = 5,    // a statistics record reached its maximum count
  ZVX_RC_ALLOCATION = 6,        // an allocation failed
  ZVX_RC_NOT_USABLE = 8,        // segment, area or events area not usable
  ZVX_RC_LOCK = 9,              // the record's lock could not be made usable or taken
  ZVX_RC_RESOURCE_RECORD = 10,  // a resource lacks its information or statistics record
};

class ZVX_ReturnCode {
 public:
  ZVX_ReturnCode() = default;
  ZVX_ReturnCode(unsigned int c) : code(c) {}  // NOLINT: codes convert
  unsigned int getCode() const { return code; }
  bool operator==(ZVX_ReturnCodes_ c) const { return code == c; }
  bool operator!=(ZVX_ReturnCodes_ c) const { return code != c; }
  // True means failure.
  operator int() const { return code != 0 ? 1 : 0; }

 private:
  unsigned int code = 0;
};

// While one is open on a thread (the outermost of nested ones counts), the
// records that thread makes lie end to end in blocks of 64 KiB, in the order
// made: a read's in walk order, near one another. A block goes back to the
// heap when the last record made in it is destroyed (by any thread) and no
// scope fills it any more. A record too big for a block, or made with no
// scope open, comes from the heap. A block that cannot be allocated makes the
// record's allocation fail, as the heap's would.
class ZVX_Record_Blocks {
 public:
  ZVX_Record_Blocks();
  ~ZVX_Record_Blocks();
  ZVX_Record_Blocks(const ZVX_Record_Blocks&) = delete;
  ZVX_Record_Blocks& operator=(const ZVX_Record_Blocks&) = delete;
  // Blocks of this process not given back yet.
  static uint64_t held();

 private:
  bool outermost;
};

// The allocation of the records ZVX_Record_Blocks places: released by their
// owning handles as any object.
struct ZVX_Block_Allocated {
  static void* operator new(size_t n);
  static void* operator new(size_t n, const std::nothrow_t&) noexcept;
  static void operator delete(void* p) noexcept;
  static void operator delete(void* p, const std::nothrow_t&) noexcept;
};

class ZVX_Record : public ZVX_Block_Allocated {
 public:
  static constexpr uint64_t kHeaderSize = 40;
  static constexpr int kClassId = 0x7FF1;

  ZVX_Record(ZVX_RecordType type, int createId);
  ZVX_Record(const ZVX_Record& other);
  ZVX_Record& operator=(const ZVX_Record& other);
  virtual ~ZVX_Record();

  // Collectable identity of the base: a plain record of type 0.
  int isA() const { return kClassId; }
  static int classIsA() { return kClassId; }
  ZVX_Record* newSpecies() const;
  ZVX_Record* copy() const;

  int getStatus() const { return status; }
  bool OK() const { return status == 0; }
  uint32_t type() const { return header.id.type; }
  ZVX_Record_ID* getRecordId() { return &header.id; }
  const ZVX_Record_ID* getRecordId() const { return &header.id; }
  ZVX_Record_ID* getParentId() { return &header.parent; }
  const ZVX_Record_ID* getParentId() const { return &header.parent; }
  const ZVX_Record_Header& getHeader() const { return header; }
  _TimeStamp timeStamp() const { return {header.id.seconds, header.id.milliseconds}; }
  int isNewer(_TimeStamp t) const;
  void setParent(const ZVX_Record_ID* id);
  int isChildOf(const ZVX_Record* parent) const;
  int isDeleted() const { return header.deleted != 0 ? 1 : 0; }
  int notDeleted() const { return header.deleted == 0 ? 1 : 0; }
  void markDeleted() { header.deleted = 1; }
  void undelete() { header.deleted = 0; }
  void* getAddress() const { return address; }
  void setAddress(void* a) { address = a; }
  int lockNeedsInitialising() const { return needsInit; }

  // Bytes the record takes in shared memory; 0 for an unusable record.
  virtual uint64_t size() const;
  virtual bool get(ZVX_Shm_Cursor& c);
  virtual bool put(ZVX_Shm_Cursor& c);
  // Traces printLines.
  void print() const;
  virtual void printLines(std::vector<std::string>& out) const;

  // The lock name: the 16 identifier bytes in memory order as "%02X" pairs.
  ZVX_String getStringRecordId() const;
  ZVX_ReturnCode initializeMutex();
  // 0 when the record's lock is held; 6 or 9 (traced "Error %i building
  // Mutex") when it could not be made usable, 9 when it could not be taken.
  ZVX_ReturnCode lock();
  void unlock();
  // (A record left as it was is not written: its lines stay clean.)
  void cleanup() {
    if (mutex) returnMutex();
    if (needsInit != 1) needsInit = 1;
  }

  // The next identifier stamp of this process: the wall clock, or one
  // millisecond past the last stamp when the clock has not moved past it.
  static _TimeStamp newStamp();

 protected:
  // Reads a header of the object's kind at the cursor into h (the cursor moves
  // past it); false, with the cursor marked failed, otherwise.
  bool readHeader(ZVX_Shm_Cursor& c, ZVX_Record_Header& h) const;
  // Takes a header read by readHeader as the record's, read at address.
  void acceptHeader(const ZVX_Record_Header& h, void* at);
  // Checks that the whole record fits and writes the header; false (nothing
  // written, cursor marked failed) otherwise.
  bool beginPut(ZVX_Shm_Cursor& c);
  // Puts the cursor back to start, marked failed.
  static bool failAt(ZVX_Shm_Cursor& c, uint64_t start);
  // Unlocks and gives the lock back to the factory.
  void returnMutex();

  int status = 0;

 private:
  friend struct ZVX_Tree_Reuse;
  ZVX_Record_Header header;
  // Lent by the name-mutex factory, given back by cleanup().
  ZVX_Name_Mutex* mutex = nullptr;
  // Where the record lies in an area: observes the mapping, which the area's owner keeps.
  void* address = nullptr;
  int needsInit = 1;
  bool locked = false;
};

// Writes and reads a header field by field (also used for embedded records).
bool ZVX_PutRecordHeader(ZVX_Shm_Cursor& c, const ZVX_Record_Header& h);
bool ZVX_GetRecordHeader(ZVX_Shm_Cursor& c, ZVX_Record_Header& h);
// The type word of the record header at the cursor, without moving it; false
// when no whole header with the eyecatcher "RCRD" lies there.
bool ZVX_PeekRecordType(const ZVX_Shm_Cursor& c, uint32_t* type);

class ZVX_Resource_ID {
 public:
  ZVX_Resource_ID(const ZVX_String* uuid = nullptr, const ZVX_String* label = nullptr);
  void setLabel(const ZVX_String* s) {
    if (s) label = *s;
  }
  void setUuid(const ZVX_String* s) {
    if (s) uuid = *s;
  }
  const ZVX_String* getLabel() const { return &label; }
  const ZVX_String* getUuid() const { return &uuid; }
  int alike(const ZVX_Resource_ID* other) const;

 private:
  ZVX_String label;
  ZVX_String uuid;
};

// Collections of records. Neither deletes its records when destroyed: whoever
// fills one owns the records and frees them with clearAndDestroy.
class ZVX_Record_Set {
 public:
  void insert(ZVX_Record* r) {
    if (r) records.insert(r);
  }
  bool contains(const ZVX_Record* r) const { return records.count(const_cast<ZVX_Record*>(r)) != 0; }
  size_t entries() const { return records.size(); }
  void clear() { records.clear(); }
  void clearAndDestroy();
  // "Record %d of %d" before each record's print, in iteration order.
  void print() const;
  const std::unordered_set<ZVX_Record*>& items() const { return records; }

 private:
  std::unordered_set<ZVX_Record*> records;
};

class ZVX_Record_Set_Iterator {
 public:
  explicit ZVX_Record_Set_Iterator(ZVX_Record_Set& s) : it(s.items().begin()), end(s.items().end()) {}
  ZVX_Record* getNext() { return it == end ? nullptr : *it++; }

 private:
  std::unordered_set<ZVX_Record*>::const_iterator it, end;
};

class ZVX_Ordered_Record_Set {
 public:
  void insert(ZVX_Record* r) {
    if (r) records.push_back(r);
  }
  void append(ZVX_Record* r) { insert(r); }
  size_t entries() const { return records.size(); }
  void clear() { records.clear(); }
  void clearAndDestroy();
  void print() const;
  const std::vector<ZVX_Record*>& items() const { return records; }

 private:
  std::vector<ZVX_Record*> records;
};

class ZVX_Ordered_Record_Set_Iterator {
 public:
  explicit ZVX_Ordered_Record_Set_Iterator(ZVX_Ordered_Record_Set& s) : items(s.items()) {}
  ZVX_Record* getNext() { return next < items.size() ? items[next++] : nullptr; }

 private:
  const std::vector<ZVX_Record*>& items;
  size_t next = 0;
};
