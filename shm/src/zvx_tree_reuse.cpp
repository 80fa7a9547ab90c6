#include "zvx_tree_reuse.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <typeinfo>
#include <utility>

#include "zvx_broker.h"
#include "zvx_prefetch.h"
#include "zvx_shared_area.h"

// What reads one kept resource again in place; a friend of the resource and
// record classes.
struct ZVX_Tree_Reuse {
  static void swapMembers(ZVX_TRBX_Resource_Set& a, ZVX_TRBX_Resource_Set& b) {
    a.members.swap(b.members);
    ++a.changes;
    ++b.changes;
  }
  static void place(ZVX_TRBX_Resource* r, ZVX_Sum_Slots* sums) {
    r->placed = sums;
    r->clean = 0;
  }
  // A node's sums made by the node when first asked for (none yet).
  static void ownLater(ZVX_TRBX_Resource* r) { r->ownLater = r->defers; }
  // Asks for what ownLater and place write.
  static void prefetchFlags(ZVX_TRBX_Resource* r) {
    __builtin_prefetch(&r->defers, 1);
    __builtin_prefetch(&r->ownLater, 1);
  }
  static ZVX_Message_Flow_Set& flowsOf(ZVX_Execution_Group* g) { return g->flows; }
  static ZVX_Node_Set& nodesOf(ZVX_Message_Flow* f) { return f->nodeSet; }
  static ZVX_STIR* statsOf(ZVX_Node* n) { return n->stats.get(); }

  // The resource's own state as when it was made: no slots (its sums stay
  // in place for the next initStatistics).
  static void renew(ZVX_TRBX_Resource* r) {
    r->dropSlots();
    r->summed = 0;
    r->childrenPending = r->initPassed = r->sumsPending = false;
  }

  // The flow's sums of its nodes as read, reset (null when they cannot be made).
  static ZVX_Sum_Slots* childSumsOf(ZVX_Message_Flow* flow) {
    if (!flow->childSums) flow->childSums = ZVX_NewOwned<ZVX_Sum_Slots>();
    ZVX_Sum_Slots* sums = flow->childSums.get();
    if (sums)
      for (ZVX_STIR* s : {&sums->input, &sums->output, &sums->other})
        if (!s->isReset()) s->reset();
    return sums;
  }

  // A node read again, left pending for its flow's next initStatistics and
  // sums (only one whose sums are placed: it defers them), its statistics
  // added to sums (when given) as the flow's sums would add them; false
  // otherwise.
  // slot: the node's own slot (ZVX_Node::ownSlot).
  static bool leavePending(ZVX_Node* n, ZVX_Message_Flow* flow, ZVX_Sum_Slots* sums, int8_t slot) {
    if (!n->defersSums() || !n->defers || !n->info) return false;
    n->pendingFlow = flow;
    n->pendingAt = flow->inits;
    n->pendingSums = flow->sumsPassed;
    n->pendingSlot = slot;
    if (sums && slot >= 0 && !n->stats->isEmpty()) {
      ZVX_STIR* const to[3] = {&sums->input, &sums->output, &sums->other};
      *to[slot] += *n->stats;
    }
    return true;
  }
  // Every node of flow left pending: its next initStatistics passes them by,
  // and the sums after it add sums (when given) instead.
  static void nodesPending(ZVX_Message_Flow* flow, bool sums) {
    flow->childrenPending = true;
    flow->sumsPending = sums;
    flow->pendingSet = flow->nodeSet.changeCount();
  }

  // The header at the cursor (a copy of the bytes at place): one equal to
  // the record's own, at its own place, is left as it is.
  static bool readHeader(ZVX_Record* r, ZVX_Shm_Cursor& c, const unsigned char* place) {
    // The header is kept in its 40-byte layout, field by field in host
    // order, so the bytes compare whole.
    static_assert(sizeof r->header == ZVX_Record::kHeaderSize, "the header keeps its layout");
    if (r->address == place && c.fits(ZVX_Record::kHeaderSize) &&
        std::memcmp(c.address(), &r->header, sizeof r->header) == 0)
      return c.skip(sizeof r->header);
    if (!r->ZVX_Record::get(c)) return false;
    r->address = const_cast<unsigned char*>(place);
    return true;
  }

  // A string equal to its binary form at the cursor is left as it is;
  // *changed (when given) tells whether it was read anew.
  static bool readString(ZVX_String& s, ZVX_Shm_Cursor& c, bool* changed = nullptr) {
    uint32_t n = 0;
    if (s.OK() && c.peek(&n, sizeof n) && n == s.size() && c.fits(4 + 2 * static_cast<uint64_t>(n) + 2) &&
        (n == 0 || std::memcmp(static_cast<const unsigned char*>(c.address()) + 4, s.getwcValue(),
                               2 * static_cast<size_t>(n)) == 0))
      return c.skip(4 + 2 * static_cast<uint64_t>(n) + 2);
    if (changed) *changed = true;
    return s.get(c);
  }

  // A record read from a copy of the bytes at place, as if read at place.
  static bool readAt(ZVX_Record& r, ZVX_Shm_Cursor& c, const unsigned char* place) {
    if (!r.get(c)) return false;
    r.address = const_cast<unsigned char*>(place);
    return true;
  }

  // Ahead of the walk, from what the last reading of take saw: the record's
  // base with the count of name changes (the names and the type are read
  // only when they changed) and a node's statistics record.
  static void prefetchRecords(const ZVX_Tree_Plan::Take& take) {
    ZVX_PrefetchLines(take.named, sizeof(ZVX_Record) + sizeof(uint32_t));
    ZVX_PrefetchLines(take.statsSeen, sizeof(ZVX_STIR));
  }

  // The information record read again from bytes (the copy of what lies at
  // place that the plan compared), as a record made anew and assigned from
  // the scanned one: no lock yet, header and address, the names and the
  // kind's fields; then the parent's identifier.
  // Names (and a node's type) unchanged since take found them equal to
  // these bytes are passed over; *passed (when given) tells whether they were.
  static bool readInfo(ZVX_TRBX_Resource* r, const ZVX_TRBX_Resource* parent, const unsigned char* bytes,
                       const unsigned char* place, uint64_t size, ZVX_Tree_Plan::Take& take,
                       bool* passed = nullptr) {
    ZVX_REIR* info = r->info.get();
    if (!info) return false;
    info->cleanup();
    const bool named = take.named == info && take.names == info->names;
    if (passed) *passed = named && take.tail;
    ZVX_Shm_Cursor c(static_cast<const void*>(bytes), size);
    if (!readHeader(info, c, place)) return false;
    // Named: these bytes are the ones the names were found equal to, so the
    // names end where they ended then.
    if (named && take.tail) {
      if (!c.seek(take.tail)) return false;
    } else if (!readString(info->uuid, c) || !readString(info->label, c)) {
      return false;
    }
    const uint64_t tail = c.offset();
    switch (info->type()) {
      case ZVX_EGIR_TYPE:
        if (!c.get(static_cast<ZVX_EGIR*>(info)->processId)) return false;
        break;
      case ZVX_NOIR_TYPE: {
        // Named: the type is the one these bytes held then.
        if (named && take.tail) break;
        ZVX_NOIR* n = static_cast<ZVX_NOIR*>(info);
        uint32_t t = 0;
        bool renamed = false;
        if (!c.get(t) || !readString(n->subFlow, c, &renamed)) return false;
        if (renamed) n->noteNaming();
        n->nodeType = static_cast<ZVX_NodeType>(t);
        break;
      }
      default: break;
    }
    // What stays the same is not written again.
    if (!named || take.tail != tail) {
      take.named = info;
      take.names = info->names;
      take.tail = static_cast<uint32_t>(tail);
    }
    r->setParent(parent);
    return true;
  }

  static bool readGroup(ZVX_Execution_Group* g, const ZVX_TRBX_Resource* broker, const unsigned char* bytes,
                        const unsigned char* place, uint64_t size, ZVX_Tree_Plan::Take& take) {
    renew(g);
#ifndef ZVX_SHM_REDUCED
    std::memset(g->jobName, 0, sizeof g->jobName);
    std::memcpy(g->startTime, "0000000000000000", sizeof g->startTime);
    std::memset(g->asid, 0, sizeof g->asid);
    g->processFound = 0;
#endif
    return readInfo(g, broker, bytes, place, size, take);
  }

  static bool readFlow(ZVX_Message_Flow* f, const ZVX_TRBX_Resource* group, const unsigned char* bytes,
                       const unsigned char* place, uint64_t size, ZVX_Tree_Plan::Take& take) {
    renew(f);
#ifndef ZVX_SHM_REDUCED
    f->subFlows.cleanup();
    f->subFlowsBuilt = 0;
#endif
    return readInfo(f, group, bytes, place, size, take);
  }

  // statsAt null: the node's statistics record as made anew (a fresh
  // identifier, its parent the node, no place in the area).
  // statsAt with last (the bytes it was last read from; unchanged: known to
  // be equal): unchanged bytes and a record as that reading left it
  // (ZVX_Node::statsAsRead) are not read again; otherwise the bytes are
  // copied to last and read from there.
  static bool readNode(ZVX_Node* n, const ZVX_TRBX_Resource* flow, const unsigned char* bytes,
                       const unsigned char* place, uint64_t size, ZVX_Tree_Plan::Take& take,
                       const unsigned char* statsAt, unsigned char* last, bool unchanged) {
    renew(n);
    bool passed = false;
    if (!n->stats || !readInfo(n, flow, bytes, place, size, take, &passed)) return false;
    if (!passed) take.slot = n->ownSlot();
    if (take.statsSeen != n->stats.get()) take.statsSeen = n->stats.get();
    ZVX_STIR* s = n->stats.get();
    s->cleanup();
    if (statsAt) {
      if (n->statsAsRead && (unchanged || std::memcmp(statsAt, last, ZVX_STIR::kSize) == 0)) return true;
      n->statsAsRead = false;
      std::memcpy(last, statsAt, ZVX_STIR::kSize);
      // Read straight into the node's record, as the assignment from a
      // record read would leave it: an empty record has no figures. A
      // header equal to its own at its own place is left as it is.
      ZVX_Shm_Cursor c(static_cast<const void*>(last), ZVX_STIR::kSize);
      if (!s->OK() || !readHeader(s, c, statsAt) || !s->takeBody(last + ZVX_Record::kHeaderSize)) return false;
      if (s->isEmpty()) s->reset();
      n->statsAsRead = true;
    } else {
      n->statsAsRead = false;
      ZVX_STIR fresh(1);
      fresh.setParent(n->info->getRecordId());
      *s = fresh;
    }
    return true;
  }
};

namespace {

// True when the last record read at at ends exactly at end: nothing was
// appended after the scan read its end.
bool endsAt(const ZVX_Record* last, const unsigned char* at, const unsigned char* end) {
  std::unique_ptr<ZVX_Record> probe(ZVX_NewRecordOfType(last->type()));
  if (!probe) return false;
  ZVX_Shm_Cursor c(static_cast<const void*>(at), static_cast<uint64_t>(end - at));
  return probe->get(c) && c.offset() == static_cast<uint64_t>(end - at);
}

}  // namespace

void ZVX_Tree_Plan::forget() {
  held = false;
  places.clear();
  runs.clear();
  saved.clear();
  takes.clear();
  kept.cleanup();
}

void ZVX_Tree_Plan::keep(ZVX_Execution_Group_Set& groups) {
  kept.cleanup();
  if (held) {
    ZVX_Tree_Reuse::swapMembers(kept, groups);
  } else {
    groups.cleanup();
  }
}

void ZVX_Tree_Plan::learn(ZVX_Broker& broker, const unsigned char* first, const unsigned char* end,
                          const std::vector<Scanned>& records, const ZVX_Record* last, int64_t ownRecord,
                          const ZVX_Node_Takes& took, int all,
                          ZVX_ReturnCode rc, std::unique_ptr<ZVX_Sum_Slots[]>& store) {
  forget();
  if (!first || end < first || !broker.getRecordId()) return;
  // The places: records end to end from the first position to the end.
  const uint64_t total = static_cast<uint64_t>(end - first);
  places.reserve(records.size());
  uint64_t deciding = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    const unsigned char* at = records[i].at;
    const unsigned char* next = i + 1 < records.size() ? records[i + 1].at : end;
    if (!at || at < first || next <= at || next > end) return;
    if (i + 1 == records.size() && (!last || last->getAddress() != at || !endsAt(last, at, end))) return;
    if (i == 0 && at != first) return;
    const uint32_t type = records[i].type;
    if (type < ZVX_REIR_TYPE || type > ZVX_STIR_TYPE) return;
    const uint64_t size = static_cast<uint64_t>(next - at);
    if (type == ZVX_STIR_TYPE && size != ZVX_STIR::kSize) return;
    places.push_back({static_cast<uint64_t>(at - first), size, type, deciding});
    deciding += size;
  }
  // The places lie end to end from the first position: saved is the area's
  // bytes up to the end, copied at once.
  saved.assign(first, end);
  size_t guess = 0;
  auto placeOf = [&](const ZVX_Record* r, uint32_t type) -> int64_t {
    const unsigned char* at = r ? static_cast<const unsigned char*>(r->getAddress()) : nullptr;
    if (!at || at < first || at >= end) return -1;
    const uint64_t off = static_cast<uint64_t>(at - first);
    // The tree mostly takes the records in area order: the place after the
    // last one found is tried first.
    auto it = places.begin() + static_cast<std::ptrdiff_t>(std::min(guess, places.size()));
    if (it == places.end() || it->offset != off)
      it = std::lower_bound(places.begin(), places.end(), off, [](const Place& p, uint64_t o) { return p.offset < o; });
    guess = static_cast<size_t>(it - places.begin()) + 1;
    if (it == places.end() || it->offset != off || it->type != type || r->type() != type) return -1;
    return it - places.begin();
  };
  // The broker record the read took.
  brokerRecord = ownRecord >= 0 && static_cast<uint64_t>(ownRecord) < places.size() ? ownRecord : -1;
  // A node noted as made from the scan's records is not looked at: its
  // places are the notes'. The others' are found from their records.
  const std::vector<ZVX_Node_Takes::Took>& notes = took.list;
  size_t note = took.spoilt ? notes.size() : 0;
  // A resource for each record but a node's statistics record, at most.
  takes.reserve(records.size() - std::min(notes.size(), records.size()));
  auto placeNode = [&](ZVX_TRBX_Resource* n) {
    const int64_t ni = placeOf(n->getInformationRecord(), ZVX_NOIR_TYPE);
    const ZVX_STIR* s = ZVX_Tree_Reuse::statsOf(static_cast<ZVX_Node*>(n));
    if (ni < 0 || !s) return false;
    int64_t si = -1;
    if (s->getAddress()) {
      si = placeOf(s, ZVX_STIR_TYPE);
      if (si < 0) return false;
    }
    takes.push_back({n, ZVX_NOIR_TYPE, -1, ni, si});
    return true;
  };
  for (ZVX_TRBX_Resource* g : broker.getExecutionGroups().items()) {
    const int64_t gi = placeOf(g->getInformationRecord(), ZVX_EGIR_TYPE);
    if (gi < 0) return forget();
    takes.push_back({g, ZVX_EGIR_TYPE, -1, gi, -1});
    for (ZVX_TRBX_Resource* f : ZVX_Tree_Reuse::flowsOf(static_cast<ZVX_Execution_Group*>(g)).items()) {
      const int64_t fi = placeOf(f->getInformationRecord(), ZVX_MFIR_TYPE);
      if (fi < 0) return forget();
      takes.push_back({f, ZVX_MFIR_TYPE, -1, fi, -1});
      const auto& nodes = ZVX_Tree_Reuse::nodesOf(static_cast<ZVX_Message_Flow*>(f)).items();
      for (ZVX_TRBX_Resource* n : nodes) {
        if (note < notes.size() && notes[note].node == n) {
          const ZVX_Node_Takes::Took& t = notes[note++];
          if (t.info >= places.size() || places[t.info].type != ZVX_NOIR_TYPE ||
              (t.stats >= 0 && (static_cast<uint64_t>(t.stats) >= places.size() ||
                                places[static_cast<size_t>(t.stats)].type != ZVX_STIR_TYPE)))
            return forget();
          takes.push_back({n, ZVX_NOIR_TYPE, -1, static_cast<int64_t>(t.info), t.stats});
        } else if (!placeNode(n)) {
          return forget();
        }
      }
    }
  }
  // The deciding bytes of the records no resource took, in runs: records
  // that follow one another whole, up to the header of the next statistics
  // record, compare at once. A taken record's are compared as it is read again.
  std::vector<bool> taken(places.size(), false);
  for (const Take& tk : takes) {
    taken[static_cast<size_t>(tk.info)] = true;
    if (tk.stats >= 0) taken[static_cast<size_t>(tk.stats)] = true;
  }
  for (size_t i = 0; i < places.size(); ++i) {
    if (taken[i]) continue;
    const Place& p = places[i];
    const uint64_t n = ZVX_Tree_Plan::deciding(p);
    if (!runs.empty() && runs.back().offset + runs.back().size == p.offset) {
      runs.back().size += n;
    } else {
      runs.push_back({p.offset, n});
    }
  }
  brokerId = *broker.getRecordId();
  keepAll = all;
  rebuilt = rc;
  length = total;
  held = true;
  // The tree's sums in one store in walk order. Every resource of the tree
  // is new from this read: none observes the store it replaces.
  // A node's sums are asked for only when its slots are: it makes its own then.
  size_t parents = 0;
  for (const Take& tk : takes) parents += tk.kind != ZVX_NOIR_TYPE;
  store.reset();
  store.reset(new (std::nothrow) ZVX_Sum_Slots[parents]);
  if (!store) return;
  size_t at = 0;
  for (size_t i = 0; i < takes.size(); ++i) {
    if (i + 8 < takes.size()) ZVX_Tree_Reuse::prefetchFlags(takes[i + 8].resource);
    const Take& tk = takes[i];
    if (tk.kind != ZVX_NOIR_TYPE) {
      ZVX_Tree_Reuse::place(tk.resource, &store[at++]);
    } else {
      ZVX_Tree_Reuse::ownLater(tk.resource);
    }
  }
}

bool ZVX_Tree_Plan::sameBytes(const unsigned char* first) const {
  // saved mirrors the area: a run lies at the same offset in both.
  for (const Run& r : runs)
    if (std::memcmp(first + r.offset, saved.data() + r.offset, r.size) != 0) return false;
  return true;
}

bool ZVX_Tree_Plan::samePlace(const unsigned char* first, int64_t i) const {
  const Place& p = places[static_cast<size_t>(i)];
  return std::memcmp(first + p.offset, saved.data() + p.saved, deciding(p)) == 0;
}

bool ZVX_Tree_Plan::takeBack(ZVX_Broker& broker, const unsigned char* first, const unsigned char* end, int all,
                             ZVX_ReturnCode* rc) {
  ZVX_Execution_Group_Set& groups = broker.getExecutionGroups();
  if (!held || all != keepAll || groups.entries() != 0 || !first || end < first ||
      static_cast<uint64_t>(end - first) != length || saved.size() != length) {
    forget();
    return false;
  }
  // The whole area as last read (nothing counted since) is one comparison;
  // otherwise each record's deciding bytes: those no resource took first,
  // each taken record's before its resource is read again.
  // An empty area (nothing saved, no buffer) is unchanged as it is.
  const bool unchanged = length == 0 || std::memcmp(first, saved.data(), length) == 0;
  if (!unchanged && !sameBytes(first)) {
    forget();
    return false;
  }
  const uint64_t failures = ZVX_ShmAllocationFailures();
  bool ok = true;
  ZVX_BRIR* info = broker.getInformationRecord();
  if (brokerRecord >= 0 && info && info->type() == ZVX_BRIR_TYPE) {
    const Place& p = places[static_cast<size_t>(brokerRecord)];
    ZVX_BRIR read(nullptr);
    ZVX_Shm_Cursor c(static_cast<const void*>(saved.data() + p.saved), p.size);
    ok = ZVX_Tree_Reuse::readAt(read, c, first + p.offset);
    if (ok) *info = read;
  }
  if (!broker.getRecordId() || *broker.getRecordId() != brokerId) ok = false;
  // The kept tree in its order against the plan's, each resource read again.
  size_t t = 0;
  // The walk asks for what it reads a few resources ahead, across groups
  // and flows alike: the resource kFar ahead, the records kNear ahead. Hints
  // only: the addresses are those of the last reading, never read through.
  constexpr size_t kNear = 6, kFar = 12;
  auto next = [&](const ZVX_TRBX_Resource* r, uint32_t kind) -> Take* {
    if (t + kFar < takes.size()) ZVX_PrefetchLines(takes[t + kFar].resource, sizeof(ZVX_Node));
    if (t + kNear < takes.size()) ZVX_Tree_Reuse::prefetchRecords(takes[t + kNear]);
    if (t >= takes.size() || takes[t].resource != r || takes[t].kind != kind) return nullptr;
    // Of the class taken for the kind: a set may hold other resources.
    const std::type_info& c = typeid(*r);
    if (kind == ZVX_EGIR_TYPE ? c != typeid(ZVX_Execution_Group)
                              : kind == ZVX_MFIR_TYPE ? c != typeid(ZVX_Message_Flow) : c != typeid(ZVX_Node))
      return nullptr;
    return &takes[t++];
  };
  auto at = [&](int64_t i) { return first + places[static_cast<size_t>(i)].offset; };
  auto size = [&](int64_t i) { return places[static_cast<size_t>(i)].size; };
  auto savedAt = [&](int64_t i) { return saved.data() + places[static_cast<size_t>(i)].saved; };
  auto same = [&](int64_t i) { return unchanged || samePlace(first, i); };
  for (ZVX_TRBX_Resource* gr : kept.items()) {
    if (!ok) break;
    Take* tg = next(gr, ZVX_EGIR_TYPE);
    auto* g = tg ? static_cast<ZVX_Execution_Group*>(gr) : nullptr;
    if (!tg || !same(tg->info) ||
        !ZVX_Tree_Reuse::readGroup(g, &broker, savedAt(tg->info), at(tg->info), size(tg->info), *tg)) {
      ok = false;
      break;
    }
    for (ZVX_TRBX_Resource* fr : ZVX_Tree_Reuse::flowsOf(g).items()) {
      Take* tf = next(fr, ZVX_MFIR_TYPE);
      auto* f = tf ? static_cast<ZVX_Message_Flow*>(fr) : nullptr;
      if (!tf || !same(tf->info) ||
          !ZVX_Tree_Reuse::readFlow(f, g, savedAt(tf->info), at(tf->info), size(tf->info), *tf)) {
        ok = false;
        break;
      }
      bool pending = true;
      ZVX_Sum_Slots* sums = ZVX_Tree_Reuse::childSumsOf(f);
      for (ZVX_TRBX_Resource* nr : ZVX_Tree_Reuse::nodesOf(f).items()) {
        Take* tn = next(nr, ZVX_NOIR_TYPE);
        const bool stats = tn && tn->stats >= 0;
        auto* n = tn ? static_cast<ZVX_Node*>(nr) : nullptr;
        if (!tn || !same(tn->info) || (stats && !same(tn->stats)) ||
            !ZVX_Tree_Reuse::readNode(n, f, savedAt(tn->info), at(tn->info), size(tn->info), *tn,
                                      stats ? at(tn->stats) : nullptr, stats ? savedAt(tn->stats) : nullptr,
                                      unchanged)) {
          ok = false;
          break;
        }
        pending = ZVX_Tree_Reuse::leavePending(n, f, pending ? sums : nullptr, tn->slot) && pending;
      }
      if (!ok) break;
      if (pending) ZVX_Tree_Reuse::nodesPending(f, sums != nullptr);
    }
  }
  if (!ok || t != takes.size() || ZVX_ShmAllocationFailures() != failures) {
    forget();
    return false;
  }
  ZVX_Tree_Reuse::swapMembers(kept, groups);
  *rc = rebuilt;
  return true;
}
