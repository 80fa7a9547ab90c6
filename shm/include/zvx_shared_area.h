// One process's handle on one area of a broker's segment: an N-byte block
// (block header, then records end to end up to the high-water offset) that it
// places or finds in the segment, appends to and rewrites in place, scans
// back, copies and dumps. Three kinds fix the name, eyecatcher and records:
//   ZVX_Stats_Area            <UUID>.zvxcstar  resource and statistics records
//   ZVX_Events_Data_Area      <UUID>.zvxcedar  event data records (type 8)
//   ZVX_Events_Template_Area  <UUID>.zvxcetar  event template records (type 7)
// The event areas start again at the first position when full.
//
// A scan reads only below the high-water offset and the area's end. A record
// that is not whole there (an unknown type, a missing eyecatcher, a length
// that runs past the end) ends the scan with 1, keeping what was read before.
//
// The area lock (named by the area name) is recursive per thread; appends and
// wraps hold it, so do the writer's rewrites that must not interleave. Scans,
// gets and in-place rewrites take no lock. Area lock before record locks.
// An area of a read-only segment has no lock and refuses every put.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <utility>

#include "zvx_memory_manager.h"
#include "zvx_record.h"
#include "zvx_string.h"

class ZVX_Name_Mutex;
class ZVX_Shared_Memory;

class ZVX_Shared_Area : public ZVX_Memory_Manager {
 public:
  explicit ZVX_Shared_Area(const ZVX_String& name);
  ~ZVX_Shared_Area() override;

  // Places or finds the area; unusable when it cannot be placed.
  virtual void init(ZVX_Shared_Memory* segment);
  virtual ZVX_ReturnCode put(ZVX_Record* record);
  virtual ZVX_ReturnCode get(ZVX_Record* record);
  virtual int getType() const { return 0; }
  void cleanup();

  ZVX_ReturnCode writeRecord(void* position, ZVX_Record* record, void** end);
  // Every record stamped later than since, in area order; the caller owns
  // them. 3 for a null collection, 8 when not usable, 1 for a bad record, 6
  // when a record cannot be allocated.
  ZVX_ReturnCode read(ZVX_Ordered_Record_Set* into, _TimeStamp since);
  ZVX_ReturnCode read(ZVX_Ordered_Record_Set* into) { return read(into, {0, 0}); }
  ZVX_ReturnCode read(ZVX_Record_Set* into, _TimeStamp since);
  ZVX_ReturnCode read(ZVX_Record_Set* into) { return read(into, {0, 0}); }
  // The scan itself: each record read is handed to take, which owns it.
  ZVX_ReturnCode scan(_TimeStamp since, const std::function<void(ZVX_Record*)>& take);
  void dump();
  // Copies the whole area, header included, into buffer under the area lock;
  // false when it is not usable or does not fit in capacity bytes.
  bool copyTo(void* buffer, uint64_t capacity);
  // The bytes copyTo needs.
  uint64_t copySize() const;

  bool lock();
  void unlock();
  static uint32_t getThreadId();
  const char* getAreaName() const { return areaText.c_str(); }

 protected:
  // The area's own kind of put after its checks.
  ZVX_ReturnCode baseput(ZVX_Record* record);

 private:
  ZVX_String areaName;
  // Lent by the name-mutex factory, given back by cleanup().
  ZVX_Name_Mutex* areaLock = nullptr;
  bool readOnly = false;
  // Written by the holder only; other threads compare their own number with it.
  std::atomic<uint32_t> lockOwner{0};
  int lockDepth = 0;
  std::string areaText;
};

// The area lock held for a scope (ZVX_Shared_Area::lock, taken again by the
// thread that holds it); held() is false when it was not taken.
class ZVX_Area_Hold {
 public:
  explicit ZVX_Area_Hold(ZVX_Shared_Area& a) : area(a.lock() ? &a : nullptr) {}
  ZVX_Area_Hold(const ZVX_Area_Hold&) = delete;
  ZVX_Area_Hold& operator=(const ZVX_Area_Hold&) = delete;
  ~ZVX_Area_Hold() { release(); }
  bool held() const { return area != nullptr; }
  void release() {
    if (area) std::exchange(area, nullptr)->unlock();
  }

 private:
  ZVX_Shared_Area* area;  // observes the area while held
};

class ZVX_Stats_Area : public ZVX_Shared_Area {
 public:
  explicit ZVX_Stats_Area(const ZVX_String& uuid);
  int getType() const override { return 1; }
};

// The event areas' put: a record of the area's kind only (3 otherwise); when
// the area is full, the next position goes back to the first once and the
// record is put again; a record that does not fit then fails with 2.
class ZVX_Events_Data_Area : public ZVX_Shared_Area {
 public:
  explicit ZVX_Events_Data_Area(const ZVX_String& uuid);
  ZVX_ReturnCode put(ZVX_Record* record) override;
  int getType() const override { return 2; }
};

class ZVX_Events_Template_Area : public ZVX_Shared_Area {
 public:
  explicit ZVX_Events_Template_Area(const ZVX_String& uuid);
  ZVX_ReturnCode put(ZVX_Record* record) override;
  int getType() const override { return 3; }
};

// A new, empty record of a stored type (1 to 9); null for any other type or
// when it cannot be allocated.
ZVX_Record* ZVX_NewRecordOfType(uint32_t type);
