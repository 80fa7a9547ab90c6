// One process's handle on the pair of event areas of a broker's segment: the
// writer registers templates and posts data records; the reader asks for the
// events written since its last read, each a data record joined with its
// template (ZVX_EVIR), oldest first.
//
// The read position is the newest event a read returned (its stamp and its
// place in the area), so an event appended during a read, or in the same
// millisecond as it, comes with the next read; a read that finds the data
// area's last-update stamp unchanged since the last read does not scan.
// Events written before init are never returned.
//
// A handle is used by one thread; it takes no lock of its own (the area puts
// take the area lock).
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "zvx_event_records.h"
#include "zvx_shared_area.h"

class ZVX_Events_Area {
 public:
  static constexpr int kUnusable = 301;

  explicit ZVX_Events_Area(const ZVX_String& name);
  virtual ~ZVX_Events_Area();
  ZVX_Events_Area(const ZVX_Events_Area&) = delete;
  ZVX_Events_Area& operator=(const ZVX_Events_Area&) = delete;

  virtual void init(ZVX_Shared_Memory* segment);
  void cleanup();
  bool OK() const { return status == 0; }
  int getStatus() const { return status; }

  // Observers: owned by this area until cleanup() or its destruction.
  ZVX_Events_Template_Area* getTemplatesArea() const { return templates.get(); }
  ZVX_Events_Data_Area* getDataArea() const { return data.get(); }

  // Writer side.
  ZVX_ReturnCode postEvent(ZVX_EVDR* event);
  // The cached template equal to t (nothing written), or t once put into the
  // template area; null when neither. A template put while the cache was
  // current is added to it (held under the area lock, so nothing else was
  // written in between), not read again with the whole area.
  ZVX_EVTR* setEventTemplate(ZVX_EVTR* t);

  // Reader side: appends one EVIR per new event (the caller owns them).
  ZVX_ReturnCode getEvents(ZVX_Ordered_Record_Set* events);
  // Refreshes the template cache when the template area changed.
  ZVX_ReturnCode getTemplates();
  void flushTemplates();
  // The cached template whose record identifier is id; null when none.
  ZVX_EVTR* findTemplate(const ZVX_Record_ID* id);
  // "Event templates" and the template area's dump, "Event data" and the data
  // area's; "Shared Area Unavailable" when not usable.
  void dump();

 private:
  int status = 0;
  std::unique_ptr<ZVX_Events_Template_Area> templates;
  std::unique_ptr<ZVX_Events_Data_Area> data;
  // Scans the data area from the read position into fresh, oldest first; the
  // position moves to the newest.
  ZVX_ReturnCode readNew();

  _TimeStamp templatesStamp{0, 0};   // the template area's header at the last refresh
  uint32_t templatesNext = 0;
  _TimeStamp eventsStamp{0, 0};      // the data area's header at the last scan
  uint32_t eventsNext = 0;
  _TimeStamp readStamp{0, 0};        // the newest event returned (or init)
  uint64_t readOffset = 0;           // its offset in the data area (0: none)
  // Where the last whole scan ended (offset in the data area; 0: none), and
  // the bytes it found at the first position.
  uint64_t scannedTo = 0;
  unsigned char firstSeen[ZVX_EVDR::kSize] = {};
  // The data records of the last scan and their offsets, in storage kept
  // from one read to the next.
  struct Read {
    ZVX_EVDR record;
    uint64_t offset;
  };
  std::vector<Read> fresh;
  ZVX_Ordered_Record_Set cache;
  // The cache's templates by record identifier (the first of equal ones):
  // the record the cache owns, and a shared copy the joined events hold.
  struct IdHash {
    size_t operator()(const ZVX_Record_ID& id) const {
      uint64_t h = (static_cast<uint64_t>(id.seconds) << 32 | id.milliseconds) * 0x9E3779B97F4A7C15ull;
      return static_cast<size_t>(h ^ (static_cast<uint64_t>(id.type) << 32 | id.reserved));
    }
  };
  struct Indexed {
    ZVX_EVTR* cached;
    std::shared_ptr<const ZVX_EVTR> shared;
  };
  std::unordered_map<ZVX_Record_ID, Indexed, IdHash> templateIndex;
  // The indexed template of each record of fresh (null: none) during a read.
  std::vector<const Indexed*> joinWith;
  // The cache's templates by what operator== compares (the first of equal
  // ones).
  struct ContentHash {
    size_t operator()(const ZVX_EVTR* t) const;
  };
  struct ContentEqual {
    bool operator()(const ZVX_EVTR* a, const ZVX_EVTR* b) const;
  };
  std::unordered_set<const ZVX_EVTR*, ContentHash, ContentEqual> templatesByContent;
  // The last refresh read the whole area and indexed every template.
  bool templatesComplete = false;
  // Adds template r, read from the area, to the cache and its indexes;
  // false (nothing kept) when it cannot be.
  bool cacheTemplate(ZVX_Record* r);
  // The template put at offset at, read back into the cache; false when the
  // cache must be read again.
  bool cachePut(uint32_t at);
};
