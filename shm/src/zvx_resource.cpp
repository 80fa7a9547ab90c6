#include "zvx_resource.h"

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <unordered_set>
#include <utility>

#include "zvx_broker.h"
#include "zvx_new.h"
#include "zvx_prefetch.h"

namespace {

// The key of a resource's UUID and label for the lookups of one rebuild: it
// observes the strings, which outlive the lookup (the records read, or the
// resources already in the set until their names are assigned again).
struct NameKey {
  std::u16string_view uuid, label;
  // The label first: the shorter name, which mostly tells members apart.
  bool operator==(const NameKey& o) const { return label == o.label && uuid == o.uuid; }
};
struct NameKeyHash {
  size_t operator()(const NameKey& k) const {
    const std::hash<std::u16string_view> h;
    return h(k.uuid) * 0x9E3779B97F4A7C15ull ^ h(k.label);
  }
};

std::u16string_view viewOf(const ZVX_String& s) {
  return {reinterpret_cast<const char16_t*>(s.getwcValue()), s.size()};
}

NameKey keyOf(const ZVX_REIR* r) { return {viewOf(r->uuidValue()), viewOf(r->labelValue())}; }

NameKey keyOf(const ZVX_TRBX_Resource* r) {
  const ZVX_REIR* info = r->getInformationRecord();
  return info ? keyOf(info) : NameKey{};
}

// The members of a set by label and UUID (the first of alike members wins),
// with room for more: a few are searched in place, more through a table.
template <class T>
class NameLookup {
 public:
  NameLookup(const ZVX_TRBX_Resource_Set& set, size_t more) : few(set.entries() + more <= kFew) {
    if (!few) table.reserve(set.entries() + more);
    for (ZVX_TRBX_Resource* r : set.items()) add(keyOf(r), static_cast<T*>(r));
  }
  T* find(const NameKey& k) const {
    if (!few) {
      const auto it = table.find(k);
      return it == table.end() ? nullptr : it->second;
    }
    const uint64_t t = tagOf(k);
    for (size_t i = 0; i < count; ++i)
      if (tags[i] == t && list[i].first == k) return list[i].second;
    return nullptr;
  }
  // Adds k for r unless k is there already; absent: find(k) just found none.
  void add(const NameKey& k, T* r, bool absent = false) {
    if (!few) {
      table.emplace(k, r);
    } else if (count < kFew && (absent || !find(k))) {
      tags[count] = tagOf(k);
      list[count++] = {k, r};
    }
  }
  void erase(const NameKey& k) {
    if (!few) {
      table.erase(k);
      return;
    }
    const uint64_t t = tagOf(k);
    for (size_t i = 0; i < count; ++i)
      if (tags[i] == t && list[i].first == k) {
        --count;
        tags[i] = tags[count];
        list[i] = list[count];
        return;
      }
  }

 private:
  // Keys alike have alike tags: the names' sizes and last characters, so
  // that most members differ in the tag alone.
  static uint64_t tagOf(const NameKey& k) {
    const uint64_t sizes = (static_cast<uint64_t>(k.label.size()) << 48) ^ (static_cast<uint64_t>(k.uuid.size()) << 32);
    const uint64_t label = k.label.empty() ? 0 : static_cast<uint64_t>(k.label.back()) << 16;
    const uint64_t uuid = k.uuid.empty() ? 0 : static_cast<uint64_t>(k.uuid.back());
    return sizes ^ label ^ uuid;
  }
  static constexpr size_t kFew = 32;
  const bool few;
  size_t count = 0;
  uint64_t tags[kFew];
  std::pair<NameKey, T*> list[kFew];
  std::unordered_map<NameKey, T*, NameKeyHash> table;
};

// Points the three slots at sums, reset (a slot already reset is not
// written again).
void pointSlots(ZVX_STIR*& in, ZVX_STIR*& out, ZVX_STIR*& oth, ZVX_Sum_Slots& sums) {
  for (ZVX_STIR* s : {&sums.input, &sums.output, &sums.other})
    if (!s->isReset()) s->reset();
  in = &sums.input;
  out = &sums.output;
  oth = &sums.other;
}

// The same with sums made first when there is none; the slots stay null
// when it cannot be made.
void makeSlots(ZVX_STIR*& in, ZVX_STIR*& out, ZVX_STIR*& oth, std::unique_ptr<ZVX_Sum_Slots>& sums) {
  if (!sums) {
    sums = ZVX_NewOwned<ZVX_Sum_Slots>();
    if (!sums) {
      ZVX_ReportAllocationFailure();
      return;
    }
  }
  pointSlots(in, out, oth, *sums);
}

// reset: the slot is known reset (it adds nothing; it is not read).
ZVX_ReturnCode addInto(ZVX_STIR* target, const ZVX_STIR* slot, bool reset = false) {
  if (!target || !slot) return ZVX_RC_RECORD_MISSING;
  // An empty slot adds nothing (operator+= leaves the target as it is).
  if (!reset && !slot->isEmpty()) *target += *slot;
  return ZVX_RC_OK;
}

}  // namespace

// ------------------------------------------------------------------ index

size_t ZVX_Record_Index::slotOf(const ZVX_Record_ID& parent) const {
  uint64_t h = parent.type;
  h = h * 0x9E3779B97F4A7C15ull ^ parent.seconds;
  h = h * 0x9E3779B97F4A7C15ull ^ parent.milliseconds;
  h = h * 0x9E3779B97F4A7C15ull ^ parent.reserved;
  // Mixed once more: the last field's low bits would pick neighbouring slots.
  h *= 0x9E3779B97F4A7C15ull;
  h ^= h >> 32;
  const size_t mask = table.size() - 1;
  size_t at = static_cast<size_t>(h) & mask;
  while (table[at].count != 0 && table[at].parent != parent) at = (at + 1) & mask;
  return at;
}

template <class Records>
void ZVX_Record_Index::build(const Records& records, size_t n) {
  size_t size = 16;
  while (size < 2 * n) size *= 2;
  table.assign(size, Entry{});
  // Counted by parent, then each parent's records placed in the given order.
  // A parent's first child given right after it is marked (the top bit of
  // its slot): its place is kept with the parent's.
  constexpr uint32_t kAfter = 0x80000000u;
  std::vector<uint32_t> slots;
  slots.reserve(n);
  const ZVX_Record* last = nullptr;
  for (ZVX_Record* r : records) {
    if (!r) continue;
    const size_t at = slotOf(*r->getParentId());
    uint32_t slot = static_cast<uint32_t>(at);
    if (table[at].count++ == 0) {
      table[at].parent = *r->getParentId();
      if (last && size <= kAfter && *last->getRecordId() == table[at].parent) slot |= kAfter;
    }
    slots.push_back(slot);
    last = r;
  }
  uint32_t next = 0;
  for (Entry& e : table) {
    e.start = next;
    next += e.count;
    e.count = 0;
  }
  children.resize(next);
  firstChild.assign(next, kNone);
  if (owners) positions.resize(next);
  size_t i = 0;
  uint32_t place = 0;  // in records
  uint32_t lastTo = kNone;
  for (ZVX_Record* r : records) {
    const uint32_t from = place++;
    if (!r) continue;
    const uint32_t slot = slots[i++];
    Entry& e = table[slot & ~kAfter];
    const uint32_t to = e.start + e.count++;
    children[to] = r;
    if (owners) positions[to] = from;
    if ((slot & kAfter) && lastTo != kNone) firstChild[lastTo] = to;
    lastTo = to;
  }
}

namespace {

// Identifiers in the order the walk-order index checks: seconds,
// milliseconds, the reserved word, the type.
bool idBefore(const ZVX_Record_ID& a, const ZVX_Record_ID& b) {
  if (a.seconds != b.seconds) return a.seconds < b.seconds;
  if (a.milliseconds != b.milliseconds) return a.milliseconds < b.milliseconds;
  if (a.reserved != b.reserved) return a.reserved < b.reserved;
  return a.type < b.type;
}

}  // namespace

int64_t ZVX_Record_Index::placeOf(const ZVX_Record_ID& id) const {
  const auto it = std::lower_bound(placed.begin(), placed.end(), id,
                                   [](const ZVX_Record* r, const ZVX_Record_ID& x) { return idBefore(*r->getRecordId(), x); });
  return it != placed.end() && *(*it)->getRecordId() == id ? it - placed.begin() : -1;
}

bool ZVX_Record_Index::buildInOrder(const std::vector<ZVX_Record*>& records) {
  const size_t n = records.size();
  if (n == 0 || n >= UINT32_MAX - 32) return false;
  // Each record's parent by place (kNone: none of the records before it on
  // its walk), found among the records the walk is in.
  std::vector<uint32_t> parents(n);
  std::vector<uint32_t> path;
  path.reserve(8);
  const ZVX_Record* last = nullptr;
  size_t loose = 0;
  for (size_t i = 0; i < n; ++i) {
    // The records lie apart on the heap: the ones a few steps on are asked for.
    if (i + 8 < n) ZVX_PrefetchLines(records[i + 8], 64);
    const ZVX_Record* r = records[i];
    if (!r) return false;
    if (last && !idBefore(*last->getRecordId(), *r->getRecordId())) return false;
    last = r;
    const ZVX_Record_ID& parent = *r->getParentId();
    size_t k = path.size();
    while (k > 0 && *records[path[k - 1]]->getRecordId() != parent) --k;
    if (k == 0) {
      parents[i] = kNone;
      ++loose;
      path.clear();
    } else {
      parents[i] = path[k - 1];
      path.resize(k);
    }
    path.push_back(static_cast<uint32_t>(i));
  }
  placed = records;
  // A parent off the walk must be none of the records (else its children
  // are not where the walk put them); those parents are few.
  for (size_t i = 0; i < n && loose; ++i) {
    if (parents[i] != kNone) continue;
    --loose;
    const ZVX_Record_ID& parent = *records[i]->getParentId();
    if (placeOf(parent) >= 0) return false;
    size_t o = 0;
    while (o < orphans.size() && orphans[o].parent != parent) ++o;
    if (o == orphans.size()) {
      if (orphans.size() == 16) return false;
      orphans.push_back({parent, 0, 0});
    }
    ++orphans[o].count;
    parents[i] = kNone - 1 - static_cast<uint32_t>(o);
  }
  // Counted by parent, then placed in the given order: each place's
  // children after the last's, then the orphans'.
  starts.assign(n + 1, 0);
  for (size_t i = 0; i < n; ++i)
    if (parents[i] < n) ++starts[parents[i] + 1];
  for (size_t p = 0; p < n; ++p) starts[p + 1] += starts[p];
  uint32_t next = starts[n];
  for (Orphans& o : orphans) {
    o.start = next;
    next += o.count;
    o.count = 0;
  }
  children.resize(n);
  positions.resize(n);
  std::vector<uint32_t> fill(starts.begin(), starts.end() - 1);
  for (size_t i = 0; i < n; ++i) {
    const uint32_t pp = parents[i];
    uint32_t to;
    if (pp < n) {
      to = fill[pp]++;
    } else {
      Orphans& o = orphans[kNone - 1 - pp];
      to = o.start + o.count++;
    }
    children[to] = records[i];
    positions[to] = static_cast<uint32_t>(i);
  }
  inOrder = true;
  return true;
}

void ZVX_Record_Index::buildAny(const std::vector<ZVX_Record*>& records) {
  if (buildInOrder(records)) return;
  placed.clear();
  orphans.clear();
  build(records, records.size());
}

ZVX_Record_Index::ZVX_Record_Index(const std::vector<ZVX_Record*>& records) { buildAny(records); }

ZVX_Record_Index::ZVX_Record_Index(const ZVX_Record_Set& records) { build(records.items(), records.entries()); }

ZVX_Record_Index::ZVX_Record_Index(const std::vector<ZVX_Record*>& records,
                                   std::vector<std::unique_ptr<ZVX_Record>>& owned)
    : owners(&owned), given(&records) {
  buildAny(records);
}

std::unique_ptr<ZVX_Record> ZVX_Record_Index::take(ZVX_Record* const* at) const {
  if (!owners || children.empty() || at < children.data() || at >= children.data() + children.size()) return nullptr;
  const uint32_t from = positions[static_cast<size_t>(at - children.data())];
  if (from >= owners->size()) return nullptr;
  std::unique_ptr<ZVX_Record>& owner = (*owners)[from];
  // Taken already: the owner is empty.
  if (owner.get() != *at) return nullptr;
  return std::move(owner);
}

void ZVX_Record_Index::keep(std::unique_ptr<ZVX_Record> r) const {
  if (owners && r) owners->push_back(std::move(r));
}

bool ZVX_Record_Index::gave(const ZVX_Record* r) const {
  if (!owners || !given || !r) return false;
  // A record given keeps the place it was read at.
  const auto* at = static_cast<const unsigned char*>(r->getAddress());
  const auto it = std::lower_bound(given->begin(), given->end(), at, [](const ZVX_Record* g, const unsigned char* a) {
    return std::less<const unsigned char*>()(static_cast<const unsigned char*>(g->getAddress()), a);
  });
  return it != given->end() && *it == r;
}

void ZVX_Record_Index::noteNode(const ZVX_TRBX_Resource* node, ZVX_Record* const* info,
                                ZVX_Record* const* stats) const {
  if (!notes || notes->spoilt) return;
  const auto placeIn = [&](ZVX_Record* const* at) -> int64_t {
    if (!at || at < children.data() || at >= children.data() + children.size() ||
        positions.size() != children.size())
      return -1;
    return positions[static_cast<size_t>(at - children.data())];
  };
  const int64_t i = placeIn(info);
  const int64_t s = stats ? placeIn(stats) : -1;
  if (i < 0 || (stats && s < 0)) return;
  notes->list.push_back({node, static_cast<uint32_t>(i), s});
}

ZVX_Record* const* ZVX_Record_Index::firstChildAfter(ZVX_Record* const* at) const {
  if (children.empty() || at < children.data() || at >= children.data() + children.size()) return nullptr;
  const size_t i = static_cast<size_t>(at - children.data());
  if (inOrder) {
    const uint32_t p = positions[i];
    return starts[p] < starts[p + 1] ? children.data() + starts[p] : nullptr;
  }
  const uint32_t first = firstChild[i];
  return first == kNone ? nullptr : children.data() + first;
}

ZVX_Record_Index::Range ZVX_Record_Index::childrenOf(const ZVX_Record_ID* id, ZVX_Record* const* at) const {
  if (!id || children.empty()) return {};
  ZVX_Record* const* base = children.data();
  if (inOrder) {
    // Identifiers are unique here: the record at at is the one with id.
    int64_t p = -1;
    if (at && at >= base && at < base + children.size() && *(*at)->getRecordId() == *id) {
      p = positions[static_cast<size_t>(at - base)];
    } else {
      p = placeOf(*id);
    }
    if (p >= 0) return {base + starts[static_cast<size_t>(p)], base + starts[static_cast<size_t>(p) + 1]};
    for (const Orphans& o : orphans)
      if (o.parent == *id) return {base + o.start, base + o.start + o.count};
    return {};
  }
  const Entry& e = table[slotOf(*id)];
  if (e.count == 0) return {};
  return {base + e.start, base + e.start + e.count};
}

// ------------------------------------------------------------------ base

ZVX_REIR* ZVX_TRBX_Resource::newInformationRecord(uint32_t type, const ZVX_Resource_ID* id) {
  switch (type) {
    case ZVX_BRIR_TYPE: return ZVX_New<ZVX_BRIR>(id);
    case ZVX_EGIR_TYPE: return ZVX_New<ZVX_EGIR>(id);
    case ZVX_MFIR_TYPE: return ZVX_New<ZVX_MFIR>(id);
    case ZVX_NOIR_TYPE: return ZVX_New<ZVX_NOIR>(id);
    default: return ZVX_New<ZVX_REIR>(static_cast<ZVX_RecordType>(type), id);
  }
}

ZVX_TRBX_Resource::ZVX_TRBX_Resource(ZVX_RecordType type, const ZVX_Resource_ID* id)
    : ZVX_TRBX_Resource(std::unique_ptr<ZVX_REIR>(newInformationRecord(type, id))) {}

// Made without names or an identifier of its own: the assignment gives it the
// record's (its names are copied once).
ZVX_TRBX_Resource::ZVX_TRBX_Resource(const ZVX_REIR* record)
    : ZVX_TRBX_Resource(
          std::unique_ptr<ZVX_REIR>(newInformationRecord(record ? record->type() : ZVX_REIR_TYPE, nullptr))) {
  if (OK() && record) info->ZVX_REIR::operator=(*record);
}

ZVX_TRBX_Resource::ZVX_TRBX_Resource(std::unique_ptr<ZVX_REIR> made) : info(std::move(made)) {
  if (!info) {
    status = kUnusable;
    ZVX_ReportAllocationFailure();
  } else if (!info->OK()) {
    status = kUnusable;
  }
  if (!OK()) cleanup();
}

ZVX_TRBX_Resource::~ZVX_TRBX_Resource() { cleanup(); }

void ZVX_TRBX_Resource::cleanup() {
  info.reset();
  dropSlots();
  sums.reset();
  placed = nullptr;
  ownLater = false;
  clean = 0;
}

void ZVX_TRBX_Resource::makeSlots() {
  ZVX_Sum_Slots* at = placed ? placed : sums.get();
  if (at && clean == kAllClean) {
    input = &at->input;
    output = &at->output;
    other = &at->other;
    return;
  }
  if (placed) {
    pointSlots(input, output, other, *placed);
  } else {
    ::makeSlots(input, output, other, sums);
  }
  clean = input ? kAllClean : 0;
}

bool ZVX_TRBX_Resource::deferSlots() {
  if (!defersSums()) return false;
  input = output = other = nullptr;
  deferred = true;
  deferredSlot = -1;
  summed = 0;
  return true;
}

void ZVX_TRBX_Resource::resolvePending() {
  ZVX_TRBX_Resource* flow = pendingFlow;
  if (!flow) return;
  pendingFlow = nullptr;
  if (flow->inits == pendingAt) {
    // Used before its flow's initStatistics: that one and the sums after
    // it reach every node.
    flow->childrenPending = false;
    flow->sumsPending = false;
    return;
  }
  deferSlots();
  if (flow->sumsPassed != pendingSums) {
    summed = 1;
    deferredSlot = pendingSlot;
  } else {
    flow->sumsPending = false;
  }
}

void ZVX_TRBX_Resource::settleDeferred(const ZVX_STIR* figures) {
  const int8_t slot = deferredSlot;
  deferred = false;
  deferredSlot = -1;
  makeSlots();
  if (slot < 0 || !figures || !input) return;
  ZVX_STIR* const to[3] = {input, output, other};
  *to[slot] = *figures;
  clean &= static_cast<uint8_t>(~(1u << slot));
}

void ZVX_TRBX_Resource::setParent(const ZVX_TRBX_Resource* parent) {
  if (info && parent && parent->info) info->setParent(parent->info->getRecordId());
}

int ZVX_TRBX_Resource::isChildOf(const ZVX_TRBX_Resource* parent) const {
  return info && parent && parent->info ? info->isChildOf(parent->info.get()) : 0;
}

void ZVX_TRBX_Resource::baseInitStatistics() {
  makeSlots();
  summed = 0;
}

void ZVX_TRBX_Resource::initStatistics() { baseInitStatistics(); }

ZVX_ReturnCode ZVX_TRBX_Resource::addSlots(ZVX_STIR* in, ZVX_STIR* out, ZVX_STIR* oth) {
  ZVX_ReturnCode rc;
  if (addInto(in, input, clean & kInputClean)) rc = ZVX_RC_RECORD_MISSING;
  if (addInto(out, output, clean & kOutputClean)) rc = ZVX_RC_RECORD_MISSING;
  if (addInto(oth, other, clean & kOtherClean)) rc = ZVX_RC_RECORD_MISSING;
  return rc;
}

ZVX_ReturnCode ZVX_TRBX_Resource::getStatistics(ZVX_STIR* in, ZVX_STIR* out, ZVX_STIR* oth) {
  return addSlots(in, out, oth);
}

void ZVX_TRBX_Resource::printOwn() {
  const char* name = "n/a";
  switch (getType()) {
    case ZVX_BRIR_TYPE: name = "Broker"; break;
    case ZVX_EGIR_TYPE: name = "Execution Group"; break;
    case ZVX_MFIR_TYPE: name = "Message Flow"; break;
    case ZVX_NOIR_TYPE: name = "ComTassekMonitorNode"; break;
    default: break;
  }
  ZVX_ShmPrint(ZVX_PrintField("Type", name));
  ZVX_ShmPrint(ZVX_PrintField("Label", ZVX_Narrow(getLabel())));
  ZVX_ShmPrint(ZVX_PrintField("Uuid", ZVX_Narrow(getUuid())));
}

void ZVX_TRBX_Resource::print() { printOwn(); }

void ZVX_TRBX_Resource::prefetchOwn(const ZVX_TRBX_Resource* r) {
  // Sums known reset, or a node's placed sums (deferred), are not read.
  if (r->clean != kAllClean && !r->deferred && !(r->defers && r->defersSums())) ZVX_PrefetchLines(r->placed ? r->placed : r->sums.get(), sizeof(ZVX_Sum_Slots));
}

void ZVX_TRBX_Resource::initWith(ZVX_TRBX_Resource_Set& children, Ahead ahead) {
  baseInitStatistics();
  ++inits;
  initPassed = childrenPending && children.changeCount() == pendingSet;
  childrenPending = false;
  if (initPassed) return;
  sumsPending = false;
  ZVX_WalkAhead(children.items(), ahead, [](ZVX_TRBX_Resource* c) {
    c->initStatistics();
    return true;
  });
}

ZVX_ReturnCode ZVX_TRBX_Resource::sumWith(ZVX_TRBX_Resource_Set& children, ZVX_STIR* in, ZVX_STIR* out,
                                          ZVX_STIR* oth, Ahead ahead) {
  if (!summed) {
    if (!children.items().empty()) clean = 0;
    if (initPassed && sumsPending && childSums && children.changeCount() == pendingSet) {
      // What the children's sums add, as the read left them; they take
      // their state from sumsPassed when next used.
      addInto(input, &childSums->input);
      addInto(output, &childSums->output);
      addInto(other, &childSums->other);
      ++sumsPassed;
    } else {
      ZVX_WalkAhead(children.items(), ahead, [this](ZVX_TRBX_Resource* c) {
        c->getStatistics(input, output, other);
        return true;
      });
    }
    sumsPending = false;
    summed = 1;
  }
  return addSlots(in, out, oth);
}

ZVX_ReturnCode ZVX_TRBX_Resource::collectWith(ZVX_TRBX_Resource_Set& children, std::vector<ZVX_Record*>& out) {
  if (!info) return ZVX_RC_RESOURCE_RECORD;
  out.push_back(info.get());
  ZVX_ReturnCode rc;
  for (ZVX_TRBX_Resource* c : children.items()) rc = c->collectRecords(out);
  return rc;
}

ZVX_ReturnCode ZVX_TRBX_Resource::collectRecords(std::vector<ZVX_Record*>&) { return ZVX_RC_NOT_FOUND; }

ZVX_ReturnCode ZVX_TRBX_Resource::getRecords(ZVX_Record_Set* set) {
  if (!set) return ZVX_RC_NULL_ARGUMENT;
  std::vector<ZVX_Record*> records;
  ZVX_ReturnCode rc = collectRecords(records);
  for (ZVX_Record* r : records) set->insert(r);
  return rc;
}

// ------------------------------------------------------------------ sets

ZVX_TRBX_Resource* ZVX_TRBX_Resource_Set::find(const ZVX_Resource_ID* id) const {
  if (!id) return nullptr;
  for (ZVX_TRBX_Resource* r : members.items())
    if (r->alike(id)) return r;
  return nullptr;
}

void ZVX_TRBX_Resource_Set::print() {
  for (ZVX_TRBX_Resource* r : members.items()) r->print();
}

ZVX_Execution_Group* ZVX_Execution_Group_Set::findExecutionGroup(const ZVX_Resource_ID* id) const {
  return static_cast<ZVX_Execution_Group*>(find(id));
}
ZVX_Message_Flow* ZVX_Message_Flow_Set::findMessageFlow(const ZVX_Resource_ID* id) const {
  return static_cast<ZVX_Message_Flow*>(find(id));
}
ZVX_Node* ZVX_Node_Set::findNode(const ZVX_Resource_ID* id) const { return static_cast<ZVX_Node*>(find(id)); }

// ------------------------------------------------------------------ node

ZVX_Node::ZVX_Node(const ZVX_Resource_ID* id) : ZVX_TRBX_Resource(ZVX_NOIR_TYPE, id) { makeStatistics(); }

std::unique_ptr<ZVX_REIR> ZVX_Node::infoFor(const ZVX_NOIR* r) {
  if (!r || r->type() != ZVX_NOIR_TYPE) {
    std::unique_ptr<ZVX_REIR> made(newInformationRecord(r ? r->type() : ZVX_REIR_TYPE, nullptr));
    if (made && made->OK() && r) made->ZVX_REIR::operator=(*r);
    return made;
  }
  // Header, place, names, node type and sub-flow name as the record has them.
  return std::unique_ptr<ZVX_REIR>(ZVX_New<ZVX_NOIR>(*r));
}

ZVX_Node::ZVX_Node(const ZVX_NOIR* r) : ZVX_TRBX_Resource(infoFor(r)) { makeStatistics(); }

ZVX_Node::ZVX_Node(const ZVX_NOIR* r, const ZVX_STIR* s) : ZVX_TRBX_Resource(infoFor(r)) { makeStatistics(s); }

ZVX_Node::ZVX_Node(std::unique_ptr<ZVX_NOIR>&& r, std::unique_ptr<ZVX_STIR>&& made, const ZVX_STIR* s)
    : ZVX_TRBX_Resource(std::unique_ptr<ZVX_REIR>(std::move(r))) {
  makeStatistics(s, std::move(made));
}

void ZVX_Node::makeStatistics(const ZVX_STIR* from, std::unique_ptr<ZVX_STIR> made) {
  defers = true;
  if (!OK()) return;
  // A copy takes from's identifier: none is stamped for it.
  stats = made ? std::move(made) : ZVX_NewOwned<ZVX_STIR>(from ? 0 : 1);
  if (!stats) {
    ZVX_ReportAllocationFailure();
    status = kUnusable;
  } else if (!stats->OK()) {
    status = kUnusable;
  } else if (from == stats.get()) {
    // Taken over: as a copy of it would be (an empty record has no figures).
    if (stats->isEmpty()) stats->reset();
  } else if (from) {
    *stats = *from;
  } else {
    stats->setParent(info->getRecordId());
  }
  if (!OK()) cleanup();
}

ZVX_Node::~ZVX_Node() { cleanup(); }

void ZVX_Node::cleanup() {
  resolvePending();
  statsAsRead = false;
  stats.reset();
  ZVX_TRBX_Resource::cleanup();
}

void ZVX_Node::initStatistics() {
  resolvePending();
  if (!deferSlots()) baseInitStatistics();
}

void ZVX_Node::settle() { settleDeferred(stats.get()); }

ZVX_NodeType ZVX_Node::getNodeType() const {
  return info && info->type() == ZVX_NOIR_TYPE ? record()->getNodeType() : ZVX_NODE_OTHER;
}

void ZVX_Node::setNodeType(ZVX_NodeType t) {
  resolvePending();
  if (info && info->type() == ZVX_NOIR_TYPE) record()->setNodeType(t);
}

ZVX_String ZVX_Node::getSubFlowName() const {
  return info && info->type() == ZVX_NOIR_TYPE ? record()->getSubFlowName() : ZVX_String();
}

void ZVX_Node::setSubFlowName(const ZVX_String* name) {
  if (info && info->type() == ZVX_NOIR_TYPE) record()->setSubFlowName(name);
}

void ZVX_Node::setLabel(const ZVX_String* label) {
  if (info && label) info->setLabel(label);
}

void ZVX_Node::markDeleted() {
  if (info) info->markDeleted();
}

void ZVX_Node::undelete() {
  if (info) info->undelete();
}

int8_t ZVX_Node::ownSlot() const {
  if (!stats) return -1;
  switch (getNodeType()) {
    case ZVX_NODE_INPUT: return 0;
    case ZVX_NODE_OUTPUT: return 1;
    case ZVX_NODE_OTHER:
    case ZVX_NODE_SUBFLOW_INPUT:
    case ZVX_NODE_SUBFLOW_OUTPUT: return 2;
    default: return -1;
  }
}

ZVX_ReturnCode ZVX_Node::getStatistics(ZVX_STIR* in, ZVX_STIR* out, ZVX_STIR* oth) {
  resolvePending();
  if (deferred) {
    // The slots are not written: the statistics go straight into the
    // target of the slot they would have been copied into (the others are
    // reset and add nothing).
    if (!summed && info) {
      deferredSlot = ownSlot();
      summed = 1;
    }
    ZVX_STIR* const to[3] = {in, out, oth};
    if (deferredSlot >= 0 && to[deferredSlot] && !stats->isEmpty()) *to[deferredSlot] += *stats;
    return in && out && oth ? ZVX_RC_OK : ZVX_RC_RECORD_MISSING;
  }
  if (!summed && info) {
    const int8_t k = ownSlot();
    ZVX_STIR* const slots[3] = {input, output, other};
    if (k >= 0 && slots[k]) {
      *slots[k] = *stats;
      clean &= static_cast<uint8_t>(~(1u << k));
    }
    summed = 1;
  }
  return addSlots(in, out, oth);
}

ZVX_STIR* ZVX_Node::insertStatistics(const ZVX_STIR* s) {
  if (pendingFlow || deferredSlot >= 0) settleSlots();
  statsAsRead = false;
  if (s && stats) *stats = *s;
  return stats.get();
}

ZVX_Record* const* ZVX_Node::statisticsIn(const ZVX_Record_Index& index, const ZVX_Record_ID* id,
                                          ZVX_Record* const* at) {
  const ZVX_Record_Index::Range children = index.childrenOf(id, at);
  for (ZVX_Record* const* at = children.begin(); at != children.end(); ++at)
    if ((*at)->type() == ZVX_STIR_TYPE) return at;
  return nullptr;
}

ZVX_ReturnCode ZVX_Node::findStatistics(const ZVX_Record_Index& index) {
  if (index.empty()) return ZVX_RC_OK;
  ZVX_Record* const* at = statisticsIn(index, getRecordId());
  if (!at) return ZVX_RC_NOT_FOUND;
  const ZVX_STIR* found = static_cast<const ZVX_STIR*>(*at);
  if (stats && found != stats.get() && index.gave(stats.get())) {
    // The node's record is one the index gave: a copy takes the figures,
    // the record is kept with the index's.
    std::unique_ptr<ZVX_STIR> copy(ZVX_New<ZVX_STIR>(0));
    if (copy) {
      if (pendingFlow || deferredSlot >= 0) settleSlots();
      *copy = *found;
      statsAsRead = false;
      index.keep(std::move(stats));
      stats = std::move(copy);
      return ZVX_RC_OK;
    }
    ZVX_ReportAllocationFailure();
  }
  insertStatistics(found);
  return ZVX_RC_OK;
}

ZVX_ReturnCode ZVX_Node::findStatistics(ZVX_Record_Set* set) {
  if (!set || set->entries() == 0) return ZVX_RC_OK;
  return findStatistics(ZVX_Record_Index(*set));
}

void ZVX_Node::resetStatistics(ZVX_Broker* broker) {
  if (pendingFlow || deferredSlot >= 0) settleSlots();
  statsAsRead = false;
  if (!stats) return;
  if (broker) {
    broker->resetStatistics(stats.get());
    // The record's named lock (a lock file) goes back at once: a reset of a
    // large area holds no more of them than one.
    stats->cleanup();
  } else {
    stats->reset();
  }
}

ZVX_ReturnCode ZVX_Node::collectRecords(std::vector<ZVX_Record*>& out) {
  ZVX_ReturnCode rc;
  if (info) {
    out.push_back(info.get());
  } else {
    rc = ZVX_RC_RESOURCE_RECORD;
  }
  if (stats) {
    // The caller may write it.
    if (pendingFlow || deferredSlot >= 0) settleSlots();
    statsAsRead = false;
    out.push_back(stats.get());
  } else {
    rc = ZVX_RC_RESOURCE_RECORD;
  }
  return rc;
}

// ------------------------------------------------------------------ sub-flows

#ifndef ZVX_SHM_REDUCED
void ZVX_Sub_Flow::initStatistics() {
  ::makeSlots(input, output, other, sums);
  summed = 0;
}

ZVX_ReturnCode ZVX_Sub_Flow::getStatistics(ZVX_STIR* in, ZVX_STIR* out, ZVX_STIR* oth) {
  if (!summed) {
    for (ZVX_Node* n : nodes) {
      ZVX_STIR* slot = nullptr;
      switch (n->getNodeType()) {
        case ZVX_NODE_INPUT:
        case ZVX_NODE_SUBFLOW_INPUT: slot = input; break;
        case ZVX_NODE_OUTPUT:
        case ZVX_NODE_SUBFLOW_OUTPUT: slot = output; break;
        case ZVX_NODE_OTHER: slot = other; break;
        default: break;
      }
      if (slot && n->getStatsRecord()) *slot += *n->getStatsRecord();
    }
    summed = 1;
  }
  ZVX_ReturnCode rc;
  if (addInto(in, input)) rc = ZVX_RC_RECORD_MISSING;
  if (addInto(out, output)) rc = ZVX_RC_RECORD_MISSING;
  if (addInto(oth, other)) rc = ZVX_RC_RECORD_MISSING;
  return rc;
}

void ZVX_Sub_Flow::print() {
  ZVX_ShmPrint(ZVX_PrintField("Type", "Sub-Flow"));
  ZVX_ShmPrint(ZVX_PrintField("Name", ZVX_Narrow(name)));
}

void ZVX_Sub_Flow::cleanup() {
  input = output = other = nullptr;
  sums.reset();
  nodes.clear();
}

ZVX_Sub_Flow* ZVX_Sub_Flow_Set::findSubFlow(const ZVX_String& name) const {
  if (name.size() == 0) return nullptr;
  for (ZVX_Sub_Flow* s : members.items())
    if (s->alike(name)) return s;
  return nullptr;
}

ZVX_Sub_Flow* ZVX_Sub_Flow_Set::findSubFlow(const ZVX_Node* node) const {
  return node ? findSubFlow(node->getSubFlowName()) : nullptr;
}

void ZVX_Sub_Flow_Set::print() {
  for (ZVX_Sub_Flow* s : members.items()) s->print();
}

ZVX_ReturnCode ZVX_Message_Flow::buildSubFlowCollection() {
  if (subFlowsBuilt) return ZVX_RC_OK;
  // No node took a name since a search found none: nothing to search.
  if (subFlows.entries() == 0 && namelessAt == ZVX_SubFlowNamings() && namelessSet == nodeSet.changeCount()) {
    subFlowsBuilt = 1;
    return ZVX_RC_OK;
  }
  const uint64_t namings = ZVX_SubFlowNamings();
  bool named = false;
  std::unordered_map<std::u16string, ZVX_Sub_Flow*> byName;
  for (ZVX_Sub_Flow* s : subFlows.items()) {
    const ZVX_String n = s->getName();
    byName.emplace(std::u16string(reinterpret_cast<const char16_t*>(n.getwcValue()), n.size()), s);
  }
  for (ZVX_TRBX_Resource* r : nodeSet.items()) {
    ZVX_Node* node = static_cast<ZVX_Node*>(r);
    // The node record's own name, not a copy: most nodes have none.
    const ZVX_REIR* rec = node->getInformationRecord();
    if (!rec || rec->type() != ZVX_NOIR_TYPE) continue;
    const ZVX_String& name = static_cast<const ZVX_NOIR*>(rec)->subFlowName();
    if (name.size() == 0) continue;
    named = true;
    const std::u16string key(reinterpret_cast<const char16_t*>(name.getwcValue()), name.size());
    auto it = byName.find(key);
    ZVX_Sub_Flow* sub = it == byName.end() ? nullptr : it->second;
    if (!sub) {
      std::unique_ptr<ZVX_Sub_Flow> made(ZVX_New<ZVX_Sub_Flow>(name));
      if (!made) {
        ZVX_ReportAllocationFailure();
        continue;
      }
      if (!made->OK()) continue;
      // The set owns it from here; sub observes.
      sub = made.release();
      subFlows.insert(sub);
      sub->initStatistics();
      byName.emplace(key, sub);
    }
    sub->insertNode(node);
  }
  if (!named) {
    namelessAt = namings;
    namelessSet = nodeSet.changeCount();
  }
  subFlowsBuilt = 1;
  return ZVX_RC_OK;
}
#endif

// ------------------------------------------------------------------ flow

ZVX_Message_Flow::ZVX_Message_Flow(const ZVX_Resource_ID* id) : ZVX_TRBX_Resource(ZVX_MFIR_TYPE, id) {}
ZVX_Message_Flow::ZVX_Message_Flow(const ZVX_MFIR* r) : ZVX_TRBX_Resource(r) {}
ZVX_Message_Flow::~ZVX_Message_Flow() { cleanup(); }

void ZVX_Message_Flow::cleanup() {
#ifndef ZVX_SHM_REDUCED
  // The sub-flows observe the nodes: they go first.
  subFlows.cleanup();
  subFlowsBuilt = 0;
#endif
  nodeSet.cleanup();
}

void ZVX_Node::prefetchRecords(const ZVX_TRBX_Resource* r) {
  // The walks read the record base and the fields after the names (the
  // names themselves, inline, only when they changed).
  const ZVX_REIR* info = infoOf(r);
  ZVX_PrefetchLines(info, sizeof(ZVX_Record) + sizeof(uint32_t));
  if (info) ZVX_PrefetchLines(reinterpret_cast<const char*>(info) + sizeof(ZVX_REIR), 16);
  // Only a node has a statistics record (a set may hold other resources).
  if (typeid(*r) == typeid(ZVX_Node)) ZVX_PrefetchLines(static_cast<const ZVX_Node*>(r)->stats.get(), sizeof(ZVX_STIR));
}

void ZVX_Node::prefetchNode(const ZVX_TRBX_Resource* r) {
  prefetchOwn(r);
  prefetchRecords(r);
}

void ZVX_Message_Flow::prefetchFlow(const ZVX_TRBX_Resource* r) {
  prefetchOwn(r);
  ZVX_PrefetchFirst(static_cast<const ZVX_Message_Flow*>(r)->nodeSet.items());
}

void ZVX_Message_Flow::initStatistics() {
  initWith(nodeSet);
}

ZVX_ReturnCode ZVX_Message_Flow::getStatistics(ZVX_STIR* in, ZVX_STIR* out, ZVX_STIR* oth) {
  return sumWith(nodeSet, in, out, oth, ZVX_Node::prefetchNode);
}

void ZVX_Message_Flow::print() {
  printOwn();
#ifndef ZVX_SHM_REDUCED
  subFlows.print();
#endif
  nodeSet.print();
}

ZVX_ReturnCode ZVX_Message_Flow::collectRecords(std::vector<ZVX_Record*>& out) {
  return collectWith(nodeSet, out);
}

ZVX_Node* ZVX_Message_Flow::insertNode(const ZVX_Resource_ID* id) {
  ZVX_NOIR record(id);
  return insertNode(&record);
}

ZVX_Node* ZVX_Message_Flow::insertNode(const ZVX_NOIR* record) {
  return ZVX_InsertChild<ZVX_Node>(nodeSet, record, this);
}

ZVX_Node* ZVX_Message_Flow::readNode(const ZVX_Record_Index& index, ZVX_Record* const* at,
                                     ZVX_Record* const* statsAt) {
  const ZVX_NOIR* record = static_cast<const ZVX_NOIR*>(*at);
  const ZVX_STIR* stats = statsAt ? static_cast<const ZVX_STIR*>(*statsAt) : nullptr;
  std::unique_ptr<ZVX_Record> taken = index.take(at);
  if (!taken) return ZVX_InsertChild<ZVX_Node>(nodeSet, record, this, stats);
  // The scan's records themselves (read whole): no copies. The statistics
  // record, taken over too or made, is there first, so that the node made
  // is usable.
  std::unique_ptr<ZVX_NOIR> own(static_cast<ZVX_NOIR*>(taken.release()));
  std::unique_ptr<ZVX_STIR> made(statsAt ? static_cast<ZVX_STIR*>(index.take(statsAt).release()) : nullptr);
  // Taken over whole (or made anew for none): the node's records are the scan's.
  const bool whole = made || !statsAt;
  if (!made) made = ZVX_NewOwned<ZVX_STIR>(stats ? 0 : 1);
  std::unique_ptr<ZVX_Node> node(made ? ZVX_New<ZVX_Node>(std::move(own), std::move(made), stats) : nullptr);
  if (!node) {
    ZVX_ReportAllocationFailure();
    // Not made: the records are still own's and made's.
    index.keep(std::move(own));
    index.keep(std::move(made));
    return nullptr;
  }
  // Usable as made: its record was read whole and its statistics record is made.
  node->setParent(this);
  // The set owns it from here; the result observes it while the set holds it.
  ZVX_Node* child = node.release();
  nodeSet.insert(child);
  if (whole) index.noteNode(child, at, statsAt);
  return child;
}

void ZVX_Message_Flow::reassign(const ZVX_Record_Index& index, ZVX_Node* node, const ZVX_NOIR* record) {
  auto* info = static_cast<ZVX_NOIR*>(node->info.get());
  if (index.gave(info)) {
    // The node's record is one the index gave: a copy of it is assigned
    // instead, the record kept with the index's.
    std::unique_ptr<ZVX_NOIR> copy(ZVX_New<ZVX_NOIR>(*info));
    if (copy) {
      *copy = *record;
      std::unique_ptr<ZVX_REIR> held = std::move(node->info);
      node->info = std::move(copy);
      index.keep(std::move(held));
      return;
    }
    ZVX_ReportAllocationFailure();
  }
  *info = *record;
}

ZVX_ReturnCode ZVX_Message_Flow::findNodes(const ZVX_Record_Index& index, int keepAll, ZVX_Record* const* own) {
  const ZVX_Record_Index::Range records = index.childrenOf(getRecordId(), own);
  if (records.empty()) return ZVX_RC_OK;
  NameLookup<ZVX_Node> existing(nodeSet, records.size());
  nodeSet.reserveMore(records.size());
  for (ZVX_Record* const* at = records.begin(); at != records.end(); ++at) {
    if ((*at)->type() != ZVX_NOIR_TYPE) continue;
    const ZVX_NOIR* record = static_cast<const ZVX_NOIR*>(*at);
    const NameKey key = keyOf(record);
    ZVX_Node* node = existing.find(key);
    if (node) {
      index.spoilNotes();
      if (node->isDeleted() && !record->isDeleted()) {
        // The node's names are assigned again: its key goes to the record's.
        existing.erase(key);
        reassign(index, node, record);
        existing.add(key, node);
      }
    } else {
      if (!keepAll && record->isDeleted()) continue;
      // Made with the statistics record it finds: no fresh identifier first.
      // The key stays valid: a record taken is the node's.
      // Its statistics record mostly comes right after it: then it is the first of its children.
      ZVX_Record* const* statsAt = index.firstChildAfter(at);
      if (!statsAt || (*statsAt)->type() != ZVX_STIR_TYPE) statsAt = ZVX_Node::statisticsIn(index, record->getRecordId(), at);
      node = readNode(index, at, statsAt);
      if (node) existing.add(key, node, true);
      continue;
    }
    node->findStatistics(index);
  }
  return ZVX_RC_OK;
}

ZVX_ReturnCode ZVX_Message_Flow::findNodes(ZVX_Record_Set* set, int keepAll) {
  if (!set || set->entries() == 0) return ZVX_RC_OK;
  return findNodes(ZVX_Record_Index(*set), keepAll);
}

void ZVX_Message_Flow::resetStatistics(ZVX_Broker* broker) {
  for (ZVX_TRBX_Resource* n : nodeSet.items()) static_cast<ZVX_Node*>(n)->resetStatistics(broker);
}

// ------------------------------------------------------------------ group

ZVX_Execution_Group::ZVX_Execution_Group(const ZVX_Resource_ID* id) : ZVX_TRBX_Resource(ZVX_EGIR_TYPE, id) {}

ZVX_Execution_Group::ZVX_Execution_Group(const ZVX_EGIR* r) : ZVX_TRBX_Resource(r) {
  if (OK() && r && info->type() == ZVX_EGIR_TYPE) static_cast<ZVX_EGIR*>(info.get())->setProcessId(r->getProcessId());
}

ZVX_Execution_Group::~ZVX_Execution_Group() { cleanup(); }

void ZVX_Execution_Group::cleanup() { flows.cleanup(); }

int ZVX_Execution_Group::getProcessId() const {
  return info && info->type() == ZVX_EGIR_TYPE ? static_cast<ZVX_EGIR*>(info.get())->getProcessId() : 0;
}

void ZVX_Execution_Group::setProcessId(int pid) {
  if (info && info->type() == ZVX_EGIR_TYPE) static_cast<ZVX_EGIR*>(info.get())->setProcessId(pid);
}

void ZVX_Execution_Group::initStatistics() {
  initWith(flows, ZVX_Message_Flow::prefetchFlow);
}

ZVX_ReturnCode ZVX_Execution_Group::getStatistics(ZVX_STIR* in, ZVX_STIR* out, ZVX_STIR* oth) {
  return sumWith(flows, in, out, oth, ZVX_Message_Flow::prefetchFlow);
}

void ZVX_Execution_Group::print() {
  printOwn();
  flows.print();
}

ZVX_ReturnCode ZVX_Execution_Group::collectRecords(std::vector<ZVX_Record*>& out) {
  return collectWith(flows, out);
}

ZVX_Message_Flow* ZVX_Execution_Group::insertMessageFlow(const ZVX_Resource_ID* id) {
  ZVX_MFIR record(id);
  return insertMessageFlow(&record);
}

ZVX_Message_Flow* ZVX_Execution_Group::insertMessageFlow(const ZVX_MFIR* record) {
  return ZVX_InsertChild<ZVX_Message_Flow>(flows, record, this);
}

ZVX_ReturnCode ZVX_Execution_Group::findMessageFlows(const ZVX_Record_Index& index, int keepAll,
                                                     ZVX_Record* const* at) {
  const ZVX_Record_Index::Range records = index.childrenOf(getRecordId(), at);
  if (records.empty()) return ZVX_RC_OK;
  ZVX_ReturnCode rc;
  NameLookup<ZVX_Message_Flow> existing(flows, records.size());
  flows.reserveMore(records.size());
  for (ZVX_Record* const* place = records.begin(); place != records.end(); ++place) {
    ZVX_Record* r = *place;
    if (r->type() != ZVX_MFIR_TYPE) continue;
    const ZVX_MFIR* record = static_cast<const ZVX_MFIR*>(r);
    const NameKey key = keyOf(record);
    ZVX_Message_Flow* flow = existing.find(key);
    if (!flow) {
      flow = insertMessageFlow(record);
      if (flow) existing.add(key, flow, true);
    }
    if (!flow) {
      rc = ZVX_RC_NOT_FOUND;
      continue;
    }
    flow->findNodes(index, keepAll, place);
    if (!keepAll && flow->nodes() == 0) {
      existing.erase(key);
      flows.removeAndDestroy(flow);
    }
  }
  return rc;
}

ZVX_ReturnCode ZVX_Execution_Group::findMessageFlows(ZVX_Record_Set* set, int keepAll) {
  if (!set) return ZVX_RC_NULL_ARGUMENT;
  if (set->entries() == 0) return ZVX_RC_OK;
  return findMessageFlows(ZVX_Record_Index(*set), keepAll);
}

void ZVX_Execution_Group::resetStatistics(ZVX_Broker* broker) {
  for (ZVX_TRBX_Resource* f : flows.items()) static_cast<ZVX_Message_Flow*>(f)->resetStatistics(broker);
}
