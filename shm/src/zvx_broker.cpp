#include "zvx_broker.h"

#include "zvx_env_registry.h"
#include "zvx_name_mutex.h"
#include <cerrno>
#include <mutex>
#include <optional>
#include <set>

#include "zvx_new.h"
#include "zvx_text.h"
#include "zvx_time.h"
#include "zvx_tree_reuse.h"

namespace {

// The segments whose second broker record was reported (once each).
std::mutex gReportedLock;
std::set<int> gReportedSegments;

bool firstReportFor(int segmentId) {
  std::lock_guard<std::mutex> hold(gReportedLock);
  return gReportedSegments.insert(segmentId).second;
}

// A record's lock held for one write of it; its lock file goes back with the
// lock, so that a broker of many records holds no more descriptors than the
// records it writes at once. pause() gives back the lock alone, take() takes
// it again.
class RecordWrite {
 public:
  explicit RecordWrite(ZVX_Record& r) : record(r) { take(); }
  RecordWrite(const RecordWrite&) = delete;
  RecordWrite& operator=(const RecordWrite&) = delete;
  ~RecordWrite() {
    if (!held) return;
    record.unlock();
    record.ZVX_Record::cleanup();
  }
  bool take() {
    held = !record.lock();
    return held;
  }
  void pause() {
    if (held) record.unlock();
    held = false;
  }
  bool isHeld() const { return held; }

 private:
  ZVX_Record& record;  // outlives the write
  bool held = false;
};

}  // namespace

const ZVX_Record* ZVX_Broker::brokerRecordOf(const std::vector<ZVX_Record*>& records, const ZVX_String& uuid,
                                             const ZVX_Record** other) {
  const ZVX_Record* chosen = nullptr;
  for (const ZVX_Record* r : records) {
    if (r->type() != ZVX_BRIR_TYPE) continue;
    if (!chosen) chosen = r;
    if (static_cast<const ZVX_BRIR*>(r)->getUuid() == uuid) {
      chosen = r;
      break;
    }
  }
  if (other) {
    *other = nullptr;
    for (const ZVX_Record* r : records)
      if (r != chosen && r->type() == ZVX_BRIR_TYPE) {
        *other = r;
        break;
      }
  }
  return chosen;
}

bool ZVX_Broker::segmentReplaced() const { return segment && segment->isReplaced(); }

ZVX_String ZVX_Broker::getTempDirectory() { return ZVX_String(ZVX_GetTempDirectory().c_str()); }

ZVX_Broker::ZVX_Broker(const ZVX_Resource_ID* id, ZVX_Shm_Access access) : ZVX_TRBX_Resource(ZVX_BRIR_TYPE, id) {
  const ZVX_String uuid = getUuid();
  if (!info || !uuid.OK()) status = kUnusable;
  // The UUID names the key, lock and area files: only UUID text is taken.
  if (OK() && !ZVX_IsUUIDText(uuid.getcValue())) {
    ZVX_ReportSystemFailure("BrokerUUID", EINVAL);
    status = kUnusable;
  }
  if (OK()) {
    segment = ZVX_NewOwned<ZVX_Shared_Memory>(this, uuid, access);
    if (!segment) {
      ZVX_ReportAllocationFailure();
      status = kUnusable;
    } else {
      segment->init();
      // A segment lock that stayed busy is told apart: it may be tried again.
      if (!segment->OK()) status = segment->getStatus() == ZVX_Shared_Memory::kBusy ? kBusy : kUnusable;
    }
  }
  if (OK()) {
    statsArea = ZVX_NewOwned<ZVX_Stats_Area>(uuid);
    if (!statsArea) {
      ZVX_ReportAllocationFailure();
      status = kUnusable;
    } else {
      statsArea->init(segment.get());
      // Placing the area needs the segment lock again.
      if (!statsArea->OK() && ZVX_Name_Mutex::lastGetBusy()) status = kBusy;
    }
  }
  if (!OK()) cleanup();
}

ZVX_Broker::~ZVX_Broker() {
  cleanup();
  ZVX_TRBX_Resource::cleanup();
}

void ZVX_Broker::cleanup() {
  // The areas go before the segment they lie in.
  statsArea.reset();
  eventsArea.reset();
  segment.reset();
  groups.cleanup();
  plan.reset();
  sumStore.reset();
}

void ZVX_Broker::flush() {
  if (plan) {
    plan->keep(groups);
  } else {
    groups.cleanup();
  }
}

bool ZVX_Broker::placeEventsArea() {
  if (eventsArea) return true;
  if (!OK()) return false;
  eventsArea = ZVX_NewOwned<ZVX_Events_Area>(getUuid());
  if (!eventsArea) {
    status = kUnusable;
    return false;
  }
  eventsArea->init(segment.get());
  return true;
}

ZVX_ReturnCode ZVX_Broker::readStatsArea(int keepAll) {
  if (!statsArea) return ZVX_RC_OK;
  // Into an empty tree the tree kept by flush() is taken back when the area
  // still holds what it was read from; otherwise the area is read anew.
  const bool fromEmpty = groups.entries() == 0 && statsArea->OK();
  if (plan) {
    ZVX_ReturnCode kept;
    if (fromEmpty && plan->takeBack(*this, statsArea->getFirstPosition(), statsArea->getLastPosition(), keepAll,
                                    &kept))
      return kept;
    plan->forget();
  }
  const uint64_t failures = ZVX_ShmAllocationFailures();
  // A read into an empty tree lays its records together in walk order. One
  // into a tree that holds records already takes them from the heap: trees
  // read that way again and again would mix records of many reads, and each
  // of a few survivors could hold a whole block.
  std::optional<ZVX_Record_Blocks> blocks;
  if (fromEmpty) blocks.emplace();
  // The scan's records, each once, in area order: owned here (or by the
  // node that took one over), observed by the index and the plan; the rest
  // destroyed together at the end.
  std::vector<std::unique_ptr<ZVX_Record>> owned;
  std::vector<ZVX_Record*> records;
  // Their places and types for the plan, and the broker records among them
  // with their places in records, noted as the scan hands them over.
  std::vector<ZVX_Tree_Plan::Scanned> scanned;
  std::vector<ZVX_Record*> brokers;
  std::vector<size_t> brokerPlaces;
  const ZVX_ReturnCode read = statsArea->scan({0, 0}, [&](ZVX_Record* r) {
    owned.emplace_back(r);
    if (r->type() == ZVX_BRIR_TYPE) {
      brokers.push_back(r);
      brokerPlaces.push_back(records.size());
    }
    if (fromEmpty) scanned.push_back({static_cast<const unsigned char*>(r->getAddress()), r->type()});
    records.push_back(r);
  });
  // This broker's record (its UUID), else the first; another is reported
  // once per segment.
  const ZVX_Record* other = nullptr;
  const ZVX_Record* own = brokerRecordOf(brokers, segment->getUuid(), &other);
  int64_t ownPlace = -1;
  for (size_t i = 0; own && i < brokers.size(); ++i)
    if (brokers[i] == own) {
      ownPlace = static_cast<int64_t>(brokerPlaces[i]);
      break;
    }
  if (other && firstReportFor(segment->getSegmentId())) {
    const ZVX_BRIR* o = static_cast<const ZVX_BRIR*>(other);
    ZVX_ReportSecondBrokerRecord(ZVX_Narrow(getLabel()).c_str(), ZVX_Narrow(o->getLabel()).c_str(),
                                 ZVX_Narrow(o->getUuid()).c_str());
  }
  if (own && info && info->type() == ZVX_BRIR_TYPE) *getInformationRecord() = *static_cast<const ZVX_BRIR*>(own);
  // The nodes take their records over from the scan, noting which for the plan.
  ZVX_Node_Takes took;
  ZVX_ReturnCode rebuilt;
  {
    ZVX_Record_Index index(records, owned);
    if (fromEmpty) {
      took.list.reserve(records.size() / 2);
      index.noteTakes(&took);
    }
    rebuilt = findExecutionGroups(index, keepAll);
  }
  if (fromEmpty && read == ZVX_RC_OK && failures == ZVX_ShmAllocationFailures()) {
    if (!plan) plan.reset(new (std::nothrow) ZVX_Tree_Plan);
    if (plan)
      plan->learn(*this, statsArea->getFirstPosition(), statsArea->getLastPosition(), scanned,
                  records.empty() ? nullptr : records.back(), ownPlace, took, keepAll, rebuilt, sumStore);
  }
  return read ? read : rebuilt;
}

ZVX_ReturnCode ZVX_Broker::findExecutionGroups(const ZVX_Record_Index& index, int keepAll) {
  const ZVX_Record_Index::Range records = index.childrenOf(getRecordId());
  if (records.empty()) return ZVX_RC_OK;
  ZVX_ReturnCode rc;
  for (ZVX_Record* const* at = records.begin(); at != records.end(); ++at) {
    ZVX_Record* r = *at;
    if (r->type() != ZVX_EGIR_TYPE) continue;
    const ZVX_EGIR* record = static_cast<const ZVX_EGIR*>(r);
    const ZVX_Resource_ID id = record->getResourceId();
    ZVX_Execution_Group* group = findExecutionGroup(&id);
    if (!group) group = insertExecutionGroup(record);
    if (!group) {
      rc = ZVX_RC_NOT_FOUND;
      continue;
    }
    group->findMessageFlows(index, keepAll, at);
    if (!keepAll && group->messageFlows() == 0) groups.removeAndDestroy(group);
  }
  return rc;
}

ZVX_ReturnCode ZVX_Broker::findExecutionGroups(ZVX_Record_Set* set, int keepAll) {
  if (!set) return ZVX_RC_NULL_ARGUMENT;
  if (set->entries() == 0) return ZVX_RC_OK;
  return findExecutionGroups(ZVX_Record_Index(*set), keepAll);
}

void ZVX_Broker::initStatistics() {
  initWith(groups);
}

ZVX_ReturnCode ZVX_Broker::getStatistics(ZVX_STIR* in, ZVX_STIR* out, ZVX_STIR* oth) {
  return sumWith(groups, in, out, oth);
}

void ZVX_Broker::print() {
  printOwn();
  groups.print();
}

ZVX_ReturnCode ZVX_Broker::collectRecords(std::vector<ZVX_Record*>& out) {
  return collectWith(groups, out);
}

uint32_t ZVX_Broker::lastResetTime() const {
  return info && info->type() == ZVX_BRIR_TYPE ? getInformationRecord()->getResetTime() : 0;
}

void ZVX_Broker::writeTree(bool appendBroker) {
  std::vector<ZVX_Record*> records;
  collectRecords(records);
  for (ZVX_Record* r : records) {
    if (r == info.get() && !appendBroker && !r->getAddress()) continue;
    if (r->type() == ZVX_STIR_TYPE && r->getAddress()) {
      const RecordWrite write(*r);
      if (write.isHeld()) putRecord(r);
    } else {
      putRecord(r);
    }
  }
}

ZVX_ReturnCode ZVX_Broker::resetStatistics(int inPlace) {
  if (!OK() || !statsArea) return ZVX_RC_NOT_USABLE;
  const ZVX_Area_Hold hold(*statsArea);
  if (!hold.held()) return ZVX_RC_LOCK;
  recordLockFailed = false;
  readStatsArea(0);
  for (ZVX_TRBX_Resource* g : groups.items())
    static_cast<ZVX_Execution_Group*>(g)->resetStatistics(inPlace == 1 ? this : nullptr);
  if (info && info->type() == ZVX_BRIR_TYPE) getInformationRecord()->setResetTime(ZVX_Time::wallSeconds1901());
  if (inPlace == 1) {
    // Only a broker record read from the area is written back, in place.
    if (info && info->getAddress()) putRecord(info.get());
  } else {
    writeTree(false);
  }
  return recordLockFailed ? ZVX_RC_LOCK : ZVX_RC_OK;
}

bool ZVX_Broker::isEmpty() { return !statsArea || !statsArea->OK() || statsArea->isEmpty(); }

bool ZVX_Broker::isEventAreaEmpty() {
  if (!OK() || !placeEventsArea() || !eventsArea->OK()) return true;
  ZVX_Events_Template_Area* t = eventsArea->getTemplatesArea();
  return !t || !t->OK() || t->isEmpty();
}

ZVX_ReturnCode ZVX_Broker::getEvents(ZVX_Ordered_Record_Set* events) {
  if (!OK()) return ZVX_RC_NOT_USABLE;
  if (!placeEventsArea()) return ZVX_RC_ALLOCATION;
  if (!eventsArea->OK()) return ZVX_RC_NOT_USABLE;
  return eventsArea->getEvents(events);
}

void ZVX_Broker::dump() {
  if (statsArea && statsArea->OK()) {
    ZVX_ShmPrint("Statistics area");
    statsArea->dump();
  } else {
    ZVX_ShmPrint("Statistics area unavailable");
  }
  if (placeEventsArea() && eventsArea->OK()) {
    ZVX_ShmPrint("Events area");
    eventsArea->dump();
  } else {
    ZVX_ShmPrint("Events area unavailable");
  }
}

ZVX_Execution_Group* ZVX_Broker::insertExecutionGroup(const ZVX_Resource_ID* id) {
  ZVX_EGIR record(id);
  return insertExecutionGroup(&record);
}

ZVX_Execution_Group* ZVX_Broker::insertExecutionGroup(const ZVX_EGIR* record) {
  return ZVX_InsertChild<ZVX_Execution_Group>(groups, record, this);
}

void ZVX_Broker::deleteNode(ZVX_Node* node) {
  if (!node) return;
  node->markDeleted();
  if (!statsArea) return;
  const ZVX_Area_Hold hold(*statsArea);
  if (hold.held()) putRecord(node->getInformationRecord());
}

ZVX_ReturnCode ZVX_Broker::putRecord(ZVX_Record* record) { return statsArea ? statsArea->put(record) : ZVX_RC_OK; }

ZVX_ReturnCode ZVX_Broker::getRecord(ZVX_Record* record) { return statsArea ? statsArea->get(record) : ZVX_RC_OK; }

ZVX_ReturnCode ZVX_Broker::populateStatsArea() {
  if (writable()) writeTree(true);
  return ZVX_RC_OK;
}

ZVX_ReturnCode ZVX_Broker::resetStatistics(ZVX_STIR* stats) {
  if (!writable()) return ZVX_RC_NOT_USABLE;
  if (!stats) return ZVX_RC_NULL_ARGUMENT;
  // A record that was never read from the area has no place to reset.
  if (!stats->getAddress()) return ZVX_RC_RECORD_MISSING;
  // After one record lock not taken the rest of this reset is given up: each
  // would wait as long again.
  if (recordLockFailed) return ZVX_RC_LOCK;
  const RecordWrite write(*stats);
  if (!write.isHeld()) {
    recordLockFailed = true;
    return ZVX_RC_LOCK;
  }
  ZVX_ReturnCode rc = getRecord(stats);
  stats->reset();
  const ZVX_ReturnCode written = putRecord(stats);
  return rc ? rc : written;
}

ZVX_ReturnCode ZVX_Broker::updateStatistics(ZVX_STIR* stats, _TimeStamp first, _TimeStamp second, int size) {
  if (!writable()) return ZVX_RC_NOT_USABLE;
  if (!stats) return ZVX_RC_NULL_ARGUMENT;
  // A record new to the area is appended first, under the area lock alone.
  if (!stats->getAddress() && putRecord(stats)) return ZVX_RC_NO_SPACE;
  RecordWrite write(*stats);
  if (!write.isHeld()) return ZVX_RC_LOCK;
  ZVX_ReturnCode rc;
  for (int round = 0; round < 2; ++round) {
    getRecord(stats);
    rc = stats->updateStatistics(first, second, size);
    if (rc != ZVX_RC_STATISTICS_MAX || round == 1) break;
    if (DUV1_Sync(ZVX_ShmTraceUnit()) & DUV1_ERROR) DUV1_Printf(ZVX_ShmTraceUnit(), "Maximum reached. Reset statistics");
    // Area lock before record lock: the record's lock goes back for the reset.
    write.pause();
    (void)resetStatistics(0);
    if (!write.take()) return ZVX_RC_LOCK;
  }
  if (rc == ZVX_RC_OK) putRecord(stats);
  return rc;
}

int ZVX_Broker::setEventTemplate(ZVX_EVTR* eventTemplate) {
  if (!OK() || !eventTemplate) return 0;
  if (!placeEventsArea() || !eventsArea->OK()) return 0;
  return eventsArea->setEventTemplate(eventTemplate) ? 1 : 0;
}

ZVX_ReturnCode ZVX_Broker::postEvent(ZVX_EVDR* event) {
  if (!OK()) return ZVX_RC_NOT_USABLE;
  if (!event) return ZVX_RC_RECORD_MISSING;
  if (!eventsArea || !eventsArea->OK()) return ZVX_RC_NOT_USABLE;
  return eventsArea->postEvent(event);
}
