#include "zvx_tree_reuse.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "zvx_broker.h"
#include "zvx_shared_area.h"

// What reads one kept resource again in place; a friend of the resource and
// record classes.
struct ZVX_Tree_Reuse {
  static std::vector<ZVX_TRBX_Resource*>& members(ZVX_TRBX_Resource_Set& s) { return s.members; }
  static ZVX_Message_Flow_Set& flowsOf(ZVX_Execution_Group* g) { return g->flows; }
  static ZVX_Node_Set& nodesOf(ZVX_Message_Flow* f) { return f->nodeSet; }
  static ZVX_STIR* statsOf(ZVX_Node* n) { return n->stats; }

  // The resource's own state as when it was made: no sums, its slots kept
  // aside for the next initStatistics.
  static void renew(ZVX_TRBX_Resource* r) {
    ZVX_STIR** slots[3] = {&r->input, &r->output, &r->other};
    for (int i = 0; i < 3; ++i) {
      if (!*slots[i]) continue;
      if (r->spare[i]) {
        delete *slots[i];
      } else {
        r->spare[i] = *slots[i];
      }
      *slots[i] = nullptr;
    }
    r->summed = 0;
  }

  // The information record read again from its bytes, as a record made anew
  // and assigned from the scanned one: no lock yet, header and address, the
  // names and the kind's fields; then the parent's identifier.
  static bool readInfo(ZVX_TRBX_Resource* r, const ZVX_TRBX_Resource* parent, const unsigned char* at,
                       uint64_t size) {
    ZVX_REIR* info = r->info;
    if (!info) return false;
    info->cleanup();
    ZVX_Shm_Cursor c(static_cast<const void*>(at), size);
    if (!info->ZVX_Record::get(c) || !info->uuid.get(c) || !info->label.get(c)) return false;
    switch (info->type()) {
      case ZVX_EGIR_TYPE:
        if (!c.get(static_cast<ZVX_EGIR*>(info)->processId)) return false;
        break;
      case ZVX_NOIR_TYPE: {
        ZVX_NOIR* n = static_cast<ZVX_NOIR*>(info);
        uint32_t t = 0;
        if (!c.get(t) || !n->subFlow.get(c)) return false;
        n->nodeType = static_cast<ZVX_NodeType>(t);
        break;
      }
      default: break;
    }
    r->setParent(parent);
    return true;
  }

  static bool readGroup(ZVX_Execution_Group* g, const ZVX_TRBX_Resource* broker, const unsigned char* at,
                        uint64_t size) {
    renew(g);
#ifndef ZVX_SHM_REDUCED
    std::memset(g->jobName, 0, sizeof g->jobName);
    std::memcpy(g->startTime, "0000000000000000", sizeof g->startTime);
    std::memset(g->asid, 0, sizeof g->asid);
    g->processFound = 0;
#endif
    return readInfo(g, broker, at, size);
  }

  static bool readFlow(ZVX_Message_Flow* f, const ZVX_TRBX_Resource* group, const unsigned char* at,
                       uint64_t size) {
    renew(f);
#ifndef ZVX_SHM_REDUCED
    f->subFlows.cleanup();
    f->subFlowsBuilt = 0;
#endif
    return readInfo(f, group, at, size);
  }

  // statsAt null: the node's statistics record as made anew (a fresh
  // identifier, its parent the node, no place in the area).
  static bool readNode(ZVX_Node* n, const ZVX_TRBX_Resource* flow, const unsigned char* at, uint64_t size,
                       const unsigned char* statsAt) {
    renew(n);
    if (!n->stats || !readInfo(n, flow, at, size)) return false;
    ZVX_STIR* s = n->stats;
    s->cleanup();
    if (statsAt) {
      ZVX_STIR read(0);
      ZVX_Shm_Cursor c(static_cast<const void*>(statsAt), ZVX_STIR::kSize);
      if (!read.get(c)) return false;
      *s = read;
    } else {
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
  saved.clear();
  takes.clear();
  kept.cleanup();
}

void ZVX_Tree_Plan::keep(ZVX_Execution_Group_Set& groups) {
  kept.cleanup();
  if (held) {
    std::swap(ZVX_Tree_Reuse::members(kept), ZVX_Tree_Reuse::members(groups));
  } else {
    groups.cleanup();
  }
}

void ZVX_Tree_Plan::learn(ZVX_Broker& broker, const unsigned char* first, const unsigned char* end,
                          const std::vector<ZVX_Record*>& records, int all, ZVX_ReturnCode rc) {
  forget();
  if (!first || end < first || !broker.getRecordId()) return;
  // The places: records end to end from the first position to the end.
  const uint64_t total = static_cast<uint64_t>(end - first);
  places.reserve(records.size());
  uint64_t deciding = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    const ZVX_Record* r = records[i];
    const unsigned char* at = static_cast<const unsigned char*>(r->getAddress());
    const unsigned char* next =
        i + 1 < records.size() ? static_cast<const unsigned char*>(records[i + 1]->getAddress()) : end;
    if (!at || at < first || next <= at || next > end) return;
    if (i + 1 == records.size() && !endsAt(r, at, end)) return;
    if (i == 0 && at != first) return;
    const uint32_t type = r->type();
    if (type < ZVX_REIR_TYPE || type > ZVX_STIR_TYPE) return;
    const uint64_t size = static_cast<uint64_t>(next - at);
    if (type == ZVX_STIR_TYPE && size != ZVX_STIR::kSize) return;
    places.push_back({static_cast<uint64_t>(at - first), size, type, deciding});
    deciding += type == ZVX_STIR_TYPE ? ZVX_Record::kHeaderSize : size;
  }
  saved.resize(deciding);
  for (const Place& p : places)
    std::memcpy(saved.data() + p.saved, first + p.offset, p.type == ZVX_STIR_TYPE ? ZVX_Record::kHeaderSize : p.size);

  auto placeOf = [&](const ZVX_Record* r, uint32_t type) -> int64_t {
    const unsigned char* at = r ? static_cast<const unsigned char*>(r->getAddress()) : nullptr;
    if (!at || at < first || at >= end) return -1;
    const uint64_t off = static_cast<uint64_t>(at - first);
    auto it = std::lower_bound(places.begin(), places.end(), off,
                               [](const Place& p, uint64_t o) { return p.offset < o; });
    if (it == places.end() || it->offset != off || it->type != type || r->type() != type) return -1;
    return it - places.begin();
  };
  brokerRecord = -1;
  for (size_t i = 0; i < records.size(); ++i)
    if (places[i].type == ZVX_BRIR_TYPE) {
      brokerRecord = static_cast<int64_t>(i);
      break;
    }
  for (ZVX_TRBX_Resource* g : broker.getExecutionGroups().items()) {
    const int64_t gi = placeOf(g->getInformationRecord(), ZVX_EGIR_TYPE);
    if (gi < 0) return forget();
    takes.push_back({g, ZVX_EGIR_TYPE, gi, -1});
    for (ZVX_TRBX_Resource* f : ZVX_Tree_Reuse::flowsOf(static_cast<ZVX_Execution_Group*>(g)).items()) {
      const int64_t fi = placeOf(f->getInformationRecord(), ZVX_MFIR_TYPE);
      if (fi < 0) return forget();
      takes.push_back({f, ZVX_MFIR_TYPE, fi, -1});
      for (ZVX_TRBX_Resource* n : ZVX_Tree_Reuse::nodesOf(static_cast<ZVX_Message_Flow*>(f)).items()) {
        const int64_t ni = placeOf(n->getInformationRecord(), ZVX_NOIR_TYPE);
        const ZVX_STIR* s = ZVX_Tree_Reuse::statsOf(static_cast<ZVX_Node*>(n));
        if (ni < 0 || !s) return forget();
        int64_t si = -1;
        if (s->getAddress()) {
          si = placeOf(s, ZVX_STIR_TYPE);
          if (si < 0) return forget();
        }
        takes.push_back({n, ZVX_NOIR_TYPE, ni, si});
      }
    }
  }
  brokerId = *broker.getRecordId();
  keepAll = all;
  rebuilt = rc;
  length = total;
  held = true;
}

bool ZVX_Tree_Plan::sameBytes(const unsigned char* first) const {
  for (const Place& p : places) {
    const uint64_t n = p.type == ZVX_STIR_TYPE ? ZVX_Record::kHeaderSize : p.size;
    if (std::memcmp(first + p.offset, saved.data() + p.saved, n) != 0) return false;
  }
  return true;
}

bool ZVX_Tree_Plan::takeBack(ZVX_Broker& broker, const unsigned char* first, const unsigned char* end, int all,
                             ZVX_ReturnCode* rc) {
  ZVX_Execution_Group_Set& groups = broker.getExecutionGroups();
  if (!held || all != keepAll || groups.entries() != 0 || !first || end < first ||
      static_cast<uint64_t>(end - first) != length || !sameBytes(first)) {
    forget();
    return false;
  }
  const uint64_t failures = ZVX_ShmAllocationFailures();
  bool ok = true;
  ZVX_BRIR* info = broker.getInformationRecord();
  if (brokerRecord >= 0 && info && info->type() == ZVX_BRIR_TYPE) {
    const Place& p = places[static_cast<size_t>(brokerRecord)];
    ZVX_BRIR read(nullptr);
    ZVX_Shm_Cursor c(static_cast<const void*>(first + p.offset), p.size);
    ok = read.get(c);
    if (ok) *info = read;
  }
  if (!broker.getRecordId() || *broker.getRecordId() != brokerId) ok = false;
  // The kept tree in its order against the plan's, each resource read again.
  size_t t = 0;
  auto next = [&](const ZVX_TRBX_Resource* r, uint32_t kind) -> const Take* {
    if (t >= takes.size() || takes[t].resource != r || takes[t].kind != kind) return nullptr;
    return &takes[t++];
  };
  auto at = [&](int64_t i) { return first + places[static_cast<size_t>(i)].offset; };
  auto size = [&](int64_t i) { return places[static_cast<size_t>(i)].size; };
  for (ZVX_TRBX_Resource* gr : kept.items()) {
    if (!ok) break;
    auto* g = static_cast<ZVX_Execution_Group*>(gr);
    const Take* tg = next(g, ZVX_EGIR_TYPE);
    if (!tg || !ZVX_Tree_Reuse::readGroup(g, &broker, at(tg->info), size(tg->info))) {
      ok = false;
      break;
    }
    for (ZVX_TRBX_Resource* fr : ZVX_Tree_Reuse::flowsOf(g).items()) {
      auto* f = static_cast<ZVX_Message_Flow*>(fr);
      const Take* tf = next(f, ZVX_MFIR_TYPE);
      if (!tf || !ZVX_Tree_Reuse::readFlow(f, g, at(tf->info), size(tf->info))) {
        ok = false;
        break;
      }
      for (ZVX_TRBX_Resource* nr : ZVX_Tree_Reuse::nodesOf(f).items()) {
        auto* n = static_cast<ZVX_Node*>(nr);
        const Take* tn = next(n, ZVX_NOIR_TYPE);
        if (!tn || !ZVX_Tree_Reuse::readNode(n, f, at(tn->info), size(tn->info),
                                             tn->stats >= 0 ? at(tn->stats) : nullptr)) {
          ok = false;
          break;
        }
      }
      if (!ok) break;
    }
  }
  if (!ok || t != takes.size() || ZVX_ShmAllocationFailures() != failures) {
    forget();
    return false;
  }
  std::swap(ZVX_Tree_Reuse::members(kept), ZVX_Tree_Reuse::members(groups));
  *rc = rebuilt;
  return true;
}
