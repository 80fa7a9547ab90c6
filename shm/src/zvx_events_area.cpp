#include "zvx_events_area.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "zvx_new.h"
#include "zvx_shared_memory.h"

namespace {

bool sameStamp(_TimeStamp a, _TimeStamp b) { return a.seconds == b.seconds && a.milliseconds == b.milliseconds; }

bool earlier(_TimeStamp a, _TimeStamp b) {
  return a.seconds != b.seconds ? a.seconds < b.seconds : a.milliseconds < b.milliseconds;
}

// The identifier stamp of the record whose header lies at p (zvx_record.h:
// seconds at 12, milliseconds at 16, host byte order).
_TimeStamp stampAt(const unsigned char* p) {
  _TimeStamp t;
  std::memcpy(&t.seconds, p + 12, sizeof t.seconds);
  std::memcpy(&t.milliseconds, p + 16, sizeof t.milliseconds);
  return t;
}

void dumpStamp(const _TimeStamp& t, const char* title) {
  if (DUV1_Sync(ZVX_ShmTraceUnit()) & DUV1_DETAIL) ZVX_DumpMemory(&t, sizeof t, title);
}

size_t hashText(const ZVX_String& s, size_t h) {
  const ZVX_Char* c = s.getwcValue();
  for (uint32_t i = 0, n = s.size(); i < n; ++i) h = (h ^ c[i]) * 0x100000001B3ull;
  return (h ^ s.size()) * 0x100000001B3ull;
}

}  // namespace

size_t ZVX_Events_Area::ContentHash::operator()(const ZVX_EVTR* t) const {
  size_t h = 0xCBF29CE484222325ull ^ static_cast<size_t>(t->getNodeType());
  h = hashText(t->getExecGroup(), h);
  h = hashText(t->getMsgFlow(), h);
  h = hashText(t->getNode(), h);
  return hashText(t->getEventMsg(), h);
}

bool ZVX_Events_Area::ContentEqual::operator()(const ZVX_EVTR* a, const ZVX_EVTR* b) const {
  return a->getExecGroup() == b->getExecGroup() && a->getMsgFlow() == b->getMsgFlow() &&
         a->getNode() == b->getNode() && a->getNodeType() == b->getNodeType() &&
         a->getEventMsg() == b->getEventMsg();
}

ZVX_Events_Area::ZVX_Events_Area(const ZVX_String&) {}

ZVX_Events_Area::~ZVX_Events_Area() {
  cleanup();
  flushTemplates();
}

void ZVX_Events_Area::init(ZVX_Shared_Memory* segment) {
  templatesStamp = {0, 0};
  eventsStamp = {0, 0};
  readStamp = ZVX_Timer::nowTime();
  readOffset = 0;
  scannedTo = 0;
  dumpStamp(readStamp, "eventsLastUpdate");
  const ZVX_String uuid = segment ? segment->getUuid() : ZVX_String();
  templates = ZVX_NewOwned<ZVX_Events_Template_Area>(uuid);
  if (!templates) {
    ZVX_ReportAllocationFailure();
    status = kUnusable;
    return;
  }
  templates->init(segment);
  data = ZVX_NewOwned<ZVX_Events_Data_Area>(uuid);
  if (!data) {
    ZVX_ReportAllocationFailure();
    status = kUnusable;
    return;
  }
  data->init(segment);
  // Events already in the area, even stamped ahead of the clock, are old.
  if (data->OK()) readNew();
  fresh.clear();
  eventsStamp = {0, 0};
  eventsNext = 0;
}

void ZVX_Events_Area::cleanup() {
  scannedTo = 0;
  templates.reset();
  data.reset();
  status = kUnusable;
}

ZVX_ReturnCode ZVX_Events_Area::postEvent(ZVX_EVDR* event) {
  if (!OK() || !data) return ZVX_RC_NOT_USABLE;
  return data->put(event);
}

void ZVX_Events_Area::flushTemplates() {
  templateIndex.clear();
  templatesByContent.clear();
  templatesComplete = false;
  cache.clearAndDestroy();
  templatesStamp = {0, 0};
  templatesNext = 0;
}

ZVX_ReturnCode ZVX_Events_Area::getTemplates() {
  if (!OK() || !templates || !templates->OK()) return ZVX_RC_NOT_USABLE;
  const _TimeStamp stamp = templates->getLastUpdate();
  const uint32_t next = templates->getNextOffset();
  if (sameStamp(stamp, templatesStamp) && next == templatesNext) return ZVX_RC_OK;
  flushTemplates();
  ZVX_ReturnCode rc = templates->read(&cache);
  bool indexed = true;
  try {
    templateIndex.reserve(cache.entries());
    templatesByContent.reserve(cache.entries());
    for (ZVX_Record* r : cache.items()) {
      if (r->type() != ZVX_EVTR_TYPE) continue;
      auto* t = static_cast<ZVX_EVTR*>(r);
      if (!templateIndex.contains(*r->getRecordId()))
        templateIndex.emplace(*r->getRecordId(), Indexed{t, std::make_shared<const ZVX_EVTR>(*t)});
      if (t->OK()) templatesByContent.insert(t);
    }
  } catch (const std::bad_alloc&) {
    // Without the indexes every look-up searches the cache.
    templateIndex.clear();
    templatesByContent.clear();
    indexed = false;
    ZVX_ReportAllocationFailure();
  }
  templatesStamp = stamp;
  templatesNext = next;
  templatesComplete = rc == ZVX_RC_OK && indexed;
  return rc;
}

bool ZVX_Events_Area::cacheTemplate(ZVX_Record* r) {
  std::unique_ptr<ZVX_Record> owned(r);
  auto* t = static_cast<ZVX_EVTR*>(r);
  try {
    // The cache owns it once it is in; the indexes follow.
    cache.insert(owned.get());
    owned.release();
    if (!templateIndex.contains(*r->getRecordId()))
      templateIndex.emplace(*r->getRecordId(), Indexed{t, std::make_shared<const ZVX_EVTR>(*t)});
    if (t->OK()) templatesByContent.insert(t);
  } catch (const std::bad_alloc&) {
    ZVX_ReportAllocationFailure();
    return false;
  }
  return true;
}

bool ZVX_Events_Area::cachePut(uint32_t at) {
  unsigned char* const base = static_cast<unsigned char*>(templates->getAddress());
  unsigned char* end = templates->getLastPosition();
  const uint32_t next = templates->getNextOffset();
  if (!base || !end || at >= next || base + next != end) return false;
  // The record as a read of the area makes it; one a read skips (no
  // identifier) is not kept, as a read would not keep it.
  ZVX_Shm_Cursor c(static_cast<const void*>(base + at), next - at);
  std::unique_ptr<ZVX_Record> r(ZVX_NewRecordOfType(ZVX_EVTR_TYPE));
  if (!r) {
    ZVX_ReportAllocationFailure();
    return false;
  }
  if (!r->get(c) || c.offset() != next - at) return false;
  if (r->isNewer({0, 0}) && !cacheTemplate(r.release())) return false;
  templatesStamp = templates->getLastUpdate();
  templatesNext = templates->getNextOffset();
  return templatesNext == next;
}

ZVX_EVTR* ZVX_Events_Area::findTemplate(const ZVX_Record_ID* id) {
  if (!OK() || !id) return nullptr;
  if (!templateIndex.empty()) {
    auto it = templateIndex.find(*id);
    return it == templateIndex.end() ? nullptr : it->second.cached;
  }
  for (ZVX_Record* r : cache.items())
    if (r->type() == ZVX_EVTR_TYPE && *r->getRecordId() == *id) return static_cast<ZVX_EVTR*>(r);
  return nullptr;
}

ZVX_EVTR* ZVX_Events_Area::setEventTemplate(ZVX_EVTR* t) {
  if (!OK() || !t || !templates) return nullptr;
  ZVX_Area_Hold hold(*templates);
  getTemplates();
  if (templatesComplete) {
    auto it = templatesByContent.find(t);
    if (it != templatesByContent.end()) return const_cast<ZVX_EVTR*>(*it);
  } else {
    for (ZVX_Record* r : cache.items())
      if (r->type() == ZVX_EVTR_TYPE && *static_cast<ZVX_EVTR*>(r) == *t) return static_cast<ZVX_EVTR*>(r);
  }
  // The cache holds the whole area exactly when its header is the one read
  // last; the put appends t at its next offset then (its high-water mark:
  // nothing lies after it), unless it starts again at the first position.
  const bool current = hold.held() && templatesComplete && templates->OK() &&
                       sameStamp(templates->getLastUpdate(), templatesStamp) &&
                       templates->getNextOffset() == templatesNext &&
                       templates->getHighWaterOffset() == templatesNext;
  const uint32_t at = templatesNext;
  if (templates->put(t) != ZVX_RC_OK) return nullptr;
  if (!current || !cachePut(at)) templatesStamp = {0, 0};  // read again next time
  return t;
}

ZVX_ReturnCode ZVX_Events_Area::getEvents(ZVX_Ordered_Record_Set* events) {
  if (!data) return ZVX_RC_NULL_ARGUMENT;
  if (!OK() || !data->OK()) return ZVX_RC_NOT_USABLE;
  if (!events) return ZVX_RC_NULL_ARGUMENT;
  ZVX_ReturnCode rc = getTemplates();
  // The header before the scan: a write after this point changes it, so the
  // next call scans again.
  const _TimeStamp stamp = data->getLastUpdate();
  const uint32_t next = data->getNextOffset();
  dumpStamp(stamp, "LastUpdate");
  dumpStamp(eventsStamp, "eventsLastUpdate");
  if (rc || (sameStamp(stamp, eventsStamp) && next == eventsNext)) return rc;
  rc = readNew();
  if (rc) return rc;
  eventsStamp = stamp;
  eventsNext = next;
  if (templateIndex.empty()) {
    // Without the index: each event's template searched for and copied.
    ZVX_EVTR* previous = nullptr;
    for (const Read& f : fresh) {
      const ZVX_EVDR* record = &f.record;
      ZVX_EVTR* t = previous && record->isChildOf(previous) ? previous : findTemplate(record->getParentId());
      if (!t) continue;
      previous = t;
      ZVX_EVIR* joined = ZVX_New<ZVX_EVIR>(t, record);  // a copy of its own
      if (!joined) {
        ZVX_ReportAllocationFailure();
        return ZVX_RC_ALLOCATION;
      }
      events->append(joined);
    }
    return rc;
  }
  // Every event's indexed template first, then the joins: the look-ups of
  // successive events overlap, and each join finds its template's shared
  // copy on its way in.
  const Indexed* last = nullptr;
  ZVX_Record_ID lastId{};  // the identifier last is indexed by
  auto templateOf = [&](const ZVX_EVDR& record) -> const Indexed* {
    if (last && *record.getParentId() == lastId) return last;
    auto it = templateIndex.find(*record.getParentId());
    if (it == templateIndex.end()) return nullptr;
    lastId = it->first;
    return last = &it->second;
  };
  bool ahead = true;
  try {
    joinWith.resize(fresh.size());
  } catch (const std::bad_alloc&) {
    ahead = false;
  }
  if (ahead)
    for (size_t i = 0; i < fresh.size(); ++i) joinWith[i] = templateOf(fresh[i].record);
  constexpr size_t kAhead = 4;
  for (size_t i = 0; i < fresh.size(); ++i) {
    const Indexed* with = ahead ? joinWith[i] : templateOf(fresh[i].record);
    if (ahead && i + kAhead < fresh.size() && joinWith[i + kAhead]) {
      // The shared copy and its count, which the join increments.
      const uintptr_t next = reinterpret_cast<uintptr_t>(joinWith[i + kAhead]->shared.get());
      __builtin_prefetch(reinterpret_cast<const void*>(next));
      __builtin_prefetch(reinterpret_cast<const void*>(next - 16));
    }
    if (!with) continue;
    ZVX_EVIR* joined = ZVX_New<ZVX_EVIR>(with->shared, &fresh[i].record);
    if (!joined) {
      ZVX_ReportAllocationFailure();
      return ZVX_RC_ALLOCATION;
    }
    events->append(joined);
  }
  return rc;
}

ZVX_ReturnCode ZVX_Events_Area::readNew() {
  fresh.clear();
  // Records stamped at the read position itself but lying after it (another
  // writer in the same millisecond) are new too.
  _TimeStamp since = readStamp;
  if (since.milliseconds > 0) {
    --since.milliseconds;
  } else if (since.seconds > 0) {
    --since.seconds;
    since.milliseconds = 999;
  }
  // The area's scan, reading every data record into one record in place
  // instead of a new one each: a record that is not whole ends it with 1,
  // keeping what was read before.
  if (!data->OK()) return ZVX_RC_NOT_USABLE;
  unsigned char* const base = static_cast<unsigned char*>(data->getAddress());
  unsigned char* const first = data->getFirstPosition();
  unsigned char* position = first;
  // None of the records a whole scan went over is new to a later one (the
  // read position only moves on), as long as each is still there. The writer
  // puts records at its next position and moves on, until it starts again at
  // the first position, which rewrites the first record: what lies before
  // the next position a scan began with stays as it was while the first
  // record's bytes are those that scan began with. A later scan goes on from
  // there (or from where that scan ended, before it); one the writer starts
  // again during makes the next one whole again.
  unsigned char firstNow[sizeof firstSeen];
  unsigned char* const scanEnd = data->getLastPosition();
  const bool firstWhole = scanEnd && scanEnd - first >= static_cast<ptrdiff_t>(sizeof firstNow);
  if (firstWhole) std::memcpy(firstNow, first, sizeof firstNow);
  // Read after the first record: a start again in between changes that one.
  unsigned char* const writerAt = data->getNextPosition();
  if (firstWhole && scannedTo != 0 && base + scannedTo <= scanEnd &&
      std::memcmp(firstNow, firstSeen, sizeof firstSeen) == 0)
    position = base + scannedTo;
  scannedTo = 0;
  ZVX_EVDR scanned(nullptr, 0);
  for (;;) {
    unsigned char* end = data->getLastPosition();
    if (!end || position >= end) break;
    ZVX_Shm_Cursor c(static_cast<const void*>(position), static_cast<uint64_t>(end - position));
    uint32_t type = 0;
    if (!ZVX_PeekRecordType(c, &type) || type == ZVX_RECORD || type > ZVX_EVIR_TYPE) return ZVX_RC_NOT_FOUND;
    if (type != ZVX_EVDR_TYPE) {
      // Another kind of record is read only to be stepped over.
      std::unique_ptr<ZVX_Record> other(ZVX_NewRecordOfType(type));
      if (!other) {
        ZVX_ReportAllocationFailure();
        return ZVX_RC_ALLOCATION;
      }
      if (!other->get(c)) return ZVX_RC_NOT_FOUND;
      position += c.offset();
      continue;
    }
    // An old data record is stepped over on its header's stamp alone: the
    // whole of one fits exactly when it would read (its header was checked
    // above, and its body is fixed bytes).
    if (!c.fits(ZVX_EVDR::kSize)) return ZVX_RC_NOT_FOUND;
    const uint64_t offset = static_cast<uint64_t>(position - base);
    const _TimeStamp stamp = stampAt(position);
    if (!earlier(since, stamp) || (sameStamp(stamp, readStamp) && (readOffset == 0 || offset <= readOffset))) {
      position += ZVX_EVDR::kSize;
      continue;
    }
    if (!scanned.get(c)) return ZVX_RC_NOT_FOUND;
    position += c.offset();
    try {
      fresh.push_back({scanned, offset});
    } catch (const std::bad_alloc&) {
      ZVX_ReportAllocationFailure();
      fresh.clear();
      return ZVX_RC_ALLOCATION;
    }
  }
  unsigned char* const unchanged = writerAt && writerAt < position ? writerAt : position;
  if (firstWhole && unchanged - first >= static_cast<ptrdiff_t>(sizeof firstSeen)) {
    std::memcpy(firstSeen, firstNow, sizeof firstSeen);
    scannedTo = static_cast<uint64_t>(unchanged - base);
  }
  // Oldest first, also where the writer wrapped to the area's start.
  auto older = [](const Read& a, const Read& b) { return earlier(a.record.timeStamp(), b.record.timeStamp()); };
  if (!std::is_sorted(fresh.begin(), fresh.end(), older)) std::stable_sort(fresh.begin(), fresh.end(), older);
  if (!fresh.empty()) {
    readStamp = fresh.back().record.timeStamp();
    readOffset = fresh.back().offset;
  }
  return ZVX_RC_OK;
}

void ZVX_Events_Area::dump() {
  if (!OK() || !templates || !data) {
    ZVX_ShmPrint("Shared Area Unavailable");
    return;
  }
  ZVX_ShmPrint("Event templates");
  templates->dump();
  ZVX_ShmPrint("Event data");
  data->dump();
}
