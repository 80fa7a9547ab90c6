#include "zvx_events_area.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "zvx_new.h"
#include "zvx_shared_memory.h"

namespace {

bool sameStamp(_TimeStamp a, _TimeStamp b) { return a.seconds == b.seconds && a.milliseconds == b.milliseconds; }

bool earlier(_TimeStamp a, _TimeStamp b) {
  return a.seconds != b.seconds ? a.seconds < b.seconds : a.milliseconds < b.milliseconds;
}

void dumpStamp(const _TimeStamp& t, const char* title) {
  if (DUV1_Sync(ZVX_ShmTraceUnit()) & DUV1_DETAIL) ZVX_DumpMemory(&t, sizeof t, title);
}

}  // namespace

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
  try {
    templateIndex.reserve(cache.entries());
    for (ZVX_Record* r : cache.items())
      if (r->type() == ZVX_EVTR_TYPE && !templateIndex.contains(*r->getRecordId())) {
        auto* t = static_cast<ZVX_EVTR*>(r);
        templateIndex.emplace(*r->getRecordId(), Indexed{t, std::make_shared<const ZVX_EVTR>(*t)});
      }
  } catch (const std::bad_alloc&) {
    // Without the index every look-up searches the cache.
    templateIndex.clear();
    ZVX_ReportAllocationFailure();
  }
  templatesStamp = stamp;
  templatesNext = next;
  return rc;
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
  getTemplates();
  for (ZVX_Record* r : cache.items())
    if (r->type() == ZVX_EVTR_TYPE && *static_cast<ZVX_EVTR*>(r) == *t) return static_cast<ZVX_EVTR*>(r);
  return templates->put(t) == ZVX_RC_OK ? t : nullptr;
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
  ZVX_EVTR* previous = nullptr;
  const Indexed* last = nullptr;
  for (const Read& f : fresh) {
    const ZVX_EVDR* record = &f.record;
    if (rc == ZVX_RC_OK) {
      ZVX_EVTR* t = previous && record->isChildOf(previous) ? previous : findTemplate(record->getParentId());
      if (t) {
        previous = t;
        ZVX_EVIR* joined = join(t, record, last);
        if (!joined) {
          ZVX_ReportAllocationFailure();
          rc = ZVX_RC_ALLOCATION;
        } else {
          events->append(joined);
        }
      }
    }
  }
  return rc;
}

ZVX_EVIR* ZVX_Events_Area::join(ZVX_EVTR* t, const ZVX_EVDR* record, const Indexed*& last) {
  if (!last || last->cached != t) {
    auto it = templateIndex.find(*t->getRecordId());
    last = it != templateIndex.end() && it->second.cached == t ? &it->second : nullptr;
  }
  return last ? ZVX_New<ZVX_EVIR>(last->shared, record) : ZVX_New<ZVX_EVIR>(t, record);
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
  unsigned char* position = data->getFirstPosition();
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
    if (!scanned.get(c)) return ZVX_RC_NOT_FOUND;
    const uint64_t offset = static_cast<uint64_t>(position - base);
    position += c.offset();
    if (!scanned.isNewer(since)) continue;
    const bool seen = sameStamp(scanned.timeStamp(), readStamp) && (readOffset == 0 || offset <= readOffset);
    if (seen) continue;
    try {
      fresh.push_back({scanned, offset});
    } catch (const std::bad_alloc&) {
      ZVX_ReportAllocationFailure();
      fresh.clear();
      return ZVX_RC_ALLOCATION;
    }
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
