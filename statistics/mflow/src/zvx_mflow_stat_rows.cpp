// The statistics sub-collector's table side: the snapshot pair of a query,
// the walks over a snapshot's levels and the five row providers.
#include <cstdint>
#include <cstring>
#include <optional>

#include <zvxfw/duv1.h>

#include "zvx_broker.h"
#include "zvx_broker_collector.h"
#include "zvx_constants.h"
#include "zvx_defined_object.h"
#include "zvx_exception.h"
#include "zvx_logger.h"
#include "zvx_mflow_statistics.h"
#include "zvx_msgids.h"
#include "zvx_new.h"
#include "zvx_prefetch.h"
#include "zvx_selfdiscovery.h"
#include "zvx_stat_figures.h"
#include "zvx_topology_link.h"
#include "zvx_util.h"

extern DUV1_Unit gMfstUnit;

namespace {

constexpr int kName = 256;
constexpr int kTime = 16;

// Walk slots and the message site of each level.
constexpr int kGroupWalk = 0;
constexpr int kFlowWalk = 1;
constexpr int kLeafWalk = 2;
struct Site {
  const char* name;
  const char* key;
  int component;
};
constexpr Site kGroupSite = {"ZVX_MFlow_Statistics__ZVX_TRBX_Resource_Set_Iterator_1", "zvxamfst.009", 9513};
constexpr Site kFlowSite = {"ZVX_MFlow_Statistics__ZVX_TRBX_Resource_Set_Iterator_2", "zvxamfst.010", 9514};
constexpr Site kSubFlowSite = {"ZVX_MFlow_Statistics__ZVX_Sub_Flow_Set_Iterator", "zvxamfst.011", 9520};
constexpr Site kNodeSite = {"ZVX_MFlow_Statistics__ZVX_TRBX_Resource_Set_Iterator_3", "zvxamfst.012", 9515};

bool detail() { return DUV1_Sync(&gMfstUnit) & DUV1_DETAIL; }

// The label and sub-flow name of a resource's record without a copy:
// empty when it has none (as the copying accessors answer). The model's
// strings are read only through calls that leave them untouched, as other
// samples may read the same snapshot at once.
const ZVX_String& noString() {
  static const ZVX_String none;
  return none;
}
const ZVX_String& labelOf(const ZVX_TRBX_Resource* r) {
  const ZVX_REIR* i = r->getInformationRecord();
  return i ? i->labelValue() : noString();
}
const ZVX_String& subFlowOf(const ZVX_Node* n) {
  const ZVX_REIR* i = n->getInformationRecord();
  return i && i->type() == ZVX_NOIR_TYPE ? static_cast<const ZVX_NOIR*>(i)->subFlowName() : noString();
}

// Text of a name as a column of kName bytes shows it: the copies of its first
// kName + 1 characters (what the column's cut looks at).
struct NameText {
  char text[3 * (kName + 1) + 1];
  const char* narrow(const ZVX_String& name) {
    name.narrowPrefix(text, kName + 1);
    return text;
  }
  const char* utf8(const ZVX_String& name) {
    name.utf8Prefix(text, kName + 1);
    return text;
  }
};

// A non-empty filter takes only the label whose column shows it: the label
// cut to the column's width, byte for byte.
bool takes(const char* filter, const ZVX_String& label) {
  if (!filter || !*filter) return true;
  char shown[kName];
  NameText t;
  ZVX_SetUTF8CharColumn(shown, t.utf8(label), kName);
  const size_t n = static_cast<size_t>(ZVX_UTF8FieldTrimLen(shown, kName));
  return std::strlen(filter) == n && std::memcmp(shown, filter, n) == 0;
}
template <class R>
bool takesLabel(const char* filter, const R* resource) {
  return !filter || !*filter || takes(filter, labelOf(resource));
}

using Shown = statDataHandle::Shown;
Shown::Name& shownName(statDataHandle* h, int which) { return h->shown.name[which]; }

// Vectors of 8 and of 4 characters and of their low bytes.
using Chars8 = ZVX_Char __attribute__((vector_size(16)));
using Bytes8 = char __attribute__((vector_size(8)));
using Chars4 = ZVX_Char __attribute__((vector_size(8)));
using Bytes4 = char __attribute__((vector_size(4)));

// The characters of one vector into both columns as their low bytes; other
// gets a bit when any is NUL or not ASCII.
template <class Chars, class Bytes>
void narrowChunk(const ZVX_Char* c, char* local, char* utf8, unsigned& other) {
  Chars w;
  std::memcpy(&w, c, sizeof w);
  const auto bad = (w - static_cast<ZVX_Char>(1)) >= static_cast<ZVX_Char>(0x7F);
  uint64_t any[(sizeof bad + 7) / 8] = {};
  std::memcpy(any, &bad, sizeof bad);
  for (uint64_t m : any) other |= m != 0;
  const Bytes b = __builtin_convertvector(w, Bytes);
  std::memcpy(local, &b, sizeof b);
  std::memcpy(utf8, &b, sizeof b);
}

// Both columns of a name as their setters write its text.
[[gnu::noinline]] void setNamesAsText(char* local, char* utf8, const ZVX_String& name) {
  NameText t;
  ZVX_SetCharColumn(local, t.narrow(name), kName);
  ZVX_SetUTF8CharColumn(utf8, t.utf8(name), kName);
}

// A name into its local-code-page and its UTF-8 column. When the characters
// the columns show are ASCII, both copies are those bytes: over columns known
// to hold an ASCII name (shown) only the characters and the blanks of what
// the name before showed past them are written.
void setNames(char* local, char* utf8, const ZVX_String& name, Shown::Name& shown) {
  if (name.OK()) {
    const uint32_t n = name.size() < kName ? name.size() : kName;
    const ZVX_Char* c = name.getwcValue();
    // The characters copied while finding whether any is NUL or not ASCII,
    // without a branch for each, in chunks through copies of their own (the
    // columns may not be read back); the text path below writes both columns
    // whole.
    unsigned other = 0;
    uint32_t i = 0;
    for (; i + 8 <= n; i += 8) narrowChunk<Chars8, Bytes8>(c + i, local + i, utf8 + i, other);
    // The rest in a chunk reaching the end over characters already written
    // (alike), else one by one.
    if (i == n) {
    } else if (n >= 8) {
      narrowChunk<Chars8, Bytes8>(c + n - 8, local + n - 8, utf8 + n - 8, other);
    } else if (n >= 4) {
      narrowChunk<Chars4, Bytes4>(c, local, utf8, other);
      narrowChunk<Chars4, Bytes4>(c + n - 4, local + n - 4, utf8 + n - 4, other);
    } else {
      for (; i < n; ++i) {
        other |= static_cast<ZVX_Char>(c[i] - 1) >= 0x7F;
        local[i] = utf8[i] = static_cast<char>(c[i]);
      }
    }
    if (!other) {
      if (shown.local != local || shown.utf8 != utf8) {
        std::memset(local + n, ' ', kName - n);
        std::memset(utf8 + n, ' ', kName - n);
      } else if (n < shown.length) {
        std::memset(local + n, ' ', shown.length - n);
        std::memset(utf8 + n, ' ', shown.length - n);
      }
      shown = {local, utf8, n};
      return;
    }
  }
  shown = {};
  setNamesAsText(local, utf8, name);
}

// A time column of seconds, written unless it is known to hold their stamp.
void setTime(char* column, uint32_t seconds, Shown::Time& shown) {
  if (shown.column == column && shown.seconds == seconds) return;
  ZVX_SetTimeColumn(column, seconds, kTime);
  shown = {column, seconds};
}

// r is alike x: r has a record with x's label and UUID.
bool alikeTo(const ZVX_TRBX_Resource* r, const ZVX_TRBX_Resource* x) {
  const ZVX_REIR* i = r->getInformationRecord();
  if (!i) return false;
  const ZVX_REIR* j = x->getInformationRecord();
  return j ? i->labelValue() == j->labelValue() && i->uuidValue() == j->uuidValue()
           : i->labelValue() == noString() && i->uuidValue() == noString();
}

// The member of items alike x: the one at the same position first, else a search.
template <class T>
T* counterpart(const std::vector<ZVX_TRBX_Resource*>& items, size_t position, const ZVX_TRBX_Resource* x) {
  if (position < items.size() && alikeTo(items[position], x)) return static_cast<T*>(items[position]);
  for (ZVX_TRBX_Resource* r : items)
    if (alikeTo(r, x)) return static_cast<T*>(r);
  return nullptr;
}

template <class T, class Parent, class Items>
T* counterpartIn(Parent* parent, Items& (Parent::*items)(), size_t position, const ZVX_TRBX_Resource* x) {
  return parent ? counterpart<T>((parent->*items)().items(), position, x) : nullptr;
}

// Asks the cache, ahead of a walk over nodes, for what the row of a node
// reads, in steps a few nodes apart, each through what the step before
// brought: the node, then its record, then its names and the sums its type
// shows. The walk goes on into the next flows of the group. It changes
// nothing.
struct NodesAhead {
  const std::vector<ZVX_TRBX_Resource*>& nodes;  // the flow's, the walk at next
  size_t next;
  const std::vector<ZVX_TRBX_Resource*>* flows;  // the group's (null: none), the walk at nextFlow
  size_t nextFlow;
  bool current;  // the current snapshot's walk, whose sub-flow names are shown

  // The node d places after the walk's next one, or null past the group or
  // a few flows on.
  ZVX_TRBX_Resource* at(size_t d) const {
    constexpr size_t kFlows = 4;
    size_t i = next + d;
    if (i < nodes.size()) return nodes[i];
    i -= nodes.size();
    for (size_t f = nextFlow; flows && f < flows->size() && f < nextFlow + kFlows; ++f) {
      const auto& more = static_cast<ZVX_Message_Flow*>((*flows)[f])->getNodes().items();
      if (i < more.size()) return more[i];
      i -= more.size();
    }
    return nullptr;
  }
  void run() const {
    constexpr size_t kNode = 6, kRecord = 4, kFields = 2;
    // The next flow's list of nodes: the list itself, where the flow holds it
    // (not the flow's first line), then (once it is in) its members; once
    // each per flow.
    if (flows && nextFlow < flows->size() && (next == 1 || next == 3)) {
      const auto& more = static_cast<ZVX_Message_Flow*>((*flows)[nextFlow])->getNodes().items();
      if (next == 1)
        ZVX_PrefetchLines(&more, sizeof more);
      else
        ZVX_PrefetchLines(more.data(), more.size() * sizeof more[0]);
    }
    if (const ZVX_TRBX_Resource* r = at(kNode)) ZVX_PrefetchLines(r, sizeof(ZVX_Node));
    if (const ZVX_TRBX_Resource* r = at(kRecord))
      if (const ZVX_REIR* i = r->getInformationRecord()) ZVX_PrefetchLines(i, sizeof(ZVX_NOIR));
    const ZVX_TRBX_Resource* r = at(kFields);
    const ZVX_REIR* i = r ? r->getInformationRecord() : nullptr;
    if (!i || i->type() != ZVX_NOIR_TYPE) return;
    const auto* node = static_cast<const ZVX_NOIR*>(i);
    ZVX_PrefetchLines(node->uuidValue().getwcValue(), 2 * node->uuidValue().size());
    __builtin_prefetch(node->labelValue().getwcValue());
    if (current) __builtin_prefetch(node->subFlowName().getwcValue());
    const ZVX_NodeType t = node->getNodeType();
    const ZVX_STIR* s = t == ZVX_NODE_INPUT    ? r->getInputStatistics()
                        : t == ZVX_NODE_OUTPUT ? r->getOutputStatistics()
                                               : r->getOtherStatistics();
    // The figures, after the record's own part.
    if (s) ZVX_PrefetchLines(reinterpret_cast<const char*>(s) + sizeof(ZVX_Record), sizeof(ZVX_STIR) - sizeof(ZVX_Record));
  }
};

// Slot 0, 1 or 2 (input, output, other) of a node's own sums, summed first
// when they were not (under statLock); null when the node has none.
const ZVX_STIR* ownSlot(ZVX_Node* x, int slot) {
  if (!x->isStatisticsSummed()) {
    ZVX_Sum_Slots scratch;
    x->getStatistics(&scratch.input, &scratch.output, &scratch.other);
  }
  return slot == 0 ? x->getInputStatistics() : slot == 1 ? x->getOutputStatistics() : x->getOtherStatistics();
}

// The figures of a node out of line, for the paths seldom taken (the one
// of every row has them inline).
[[gnu::noinline]] void nodeFiguresApart(const ZVX_STIR& s, const ZVX_STIR* sp, uint32_t interval, bool queued,
                                        ZVX_Stat_Figures* f) {
  ZVX_StatNodeFigures(s, sp, interval, queued, f);
}

#define ZVX_FILL_FIGURES(row, p, f)                \
  do {                                             \
    ZVX_SetTimeColumn((row)->p##_dttmf, (f).first, kTime); \
    ZVX_SetTimeColumn((row)->p##_dttml, (f).last, kTime);  \
    (row)->p##_omsgi = (f).omsgi;                  \
    (row)->p##_omsgo = (f).omsgo;                  \
    (row)->p##_oirat = (f).oirat;                  \
    (row)->p##_oorat = (f).oorat;                  \
    (row)->p##_oatot = (f).oatot;                  \
    (row)->p##_oaque = (f).oaque;                  \
    (row)->p##_omque = (f).omque;                  \
    (row)->p##_oxque = (f).oxque;                  \
    (row)->p##_oasec = (f).oasec;                  \
    (row)->p##_omsec = (f).omsec;                  \
    (row)->p##_oxsec = (f).oxsec;                  \
    (row)->p##_oasiz = (f).oasiz;                  \
    (row)->p##_omsiz = (f).omsiz;                  \
    (row)->p##_oxsiz = (f).oxsiz;                  \
    (row)->p##_cmsgi = (f).cmsgi;                  \
    (row)->p##_cmsgo = (f).cmsgo;                  \
    (row)->p##_cirat = (f).cirat;                  \
    (row)->p##_corat = (f).corat;                  \
    (row)->p##_catot = (f).catot;                  \
    (row)->p##_caque = (f).caque;                  \
    (row)->p##_casec = (f).casec;                  \
    (row)->p##_casiz = (f).casiz;                  \
    (row)->o_binrate = (f).obin;                   \
    (row)->o_boutrate = (f).obout;                 \
    (row)->c_binrate = (f).cbin;                   \
    (row)->c_boutrate = (f).cbout;                 \
  } while (0)

// Flows of a defined group whose status is "Started".
int32_t startedFlows(const ZVX_Defined_Object* group) {
  int32_t n = 0;
  if (!group || !group->children) return 0;
  for (ZVX_Defined_Object* o : *group->children)
    if (o->kind() == ZVX_Defined_Object::MFLOW &&
        std::strncmp(static_cast<ZVX_Defined_Mflow*>(o)->status, ZVX_CONSTR_STATE_STARTED,
                     sizeof static_cast<ZVX_Defined_Mflow*>(o)->status) == 0)
      ++n;
  return n;
}

ZVX_SelfDiscovery* discovery() { return pZVXTopologyLink ? pZVXTopologyLink->getSelfDiscovery() : nullptr; }

// Host, platform and platform version of self-discovery.
void setHostColumns(char* host, char* plat, char* pver) {
  ZVX_SelfDiscovery* sd = discovery();
  ZVX_SetCharColumn(host, sd ? sd->getSystemName().c_str() : nullptr, 36);
  ZVX_SetCharColumn(plat, sd ? sd->getPlatform().c_str() : nullptr, 12);
  ZVX_SetCharColumn(pver, sd ? sd->getPlatformVersion().c_str() : nullptr, 8);
}

}  // namespace

// ------------------------------------------------------------- the pair

int ZVX_MFlow_Statistics::determineStatObjects(int history, const char* user, ZVX_Broker** current,
                                               ZVX_Broker** previous, uint32_t* interval, uint32_t* sampleTime,
                                               ZVX_Broker** resetHistory) {
  // The slot pair: the previous one only when it is another snapshot that
  // was not emptied; the interval between their reads, else 0.
  auto pair = [&](const Shared& c, const Shared& p) {
    *sampleTime = c ? c->readTime : slotTime(CURRENT);
    *interval = 0;
    if (!c || !c->broker) return 0;
    *current = c->broker.get();
    if (p && p != c && p->broker && !p->emptied) {
      *previous = p->broker.get();
      *interval = ZVX_StatMath::elapsed(p->readTime, c->readTime);
    }
    return 1;
  };
  if (history) {
    const int found = pair(slots[CURRENT_FOR_HISTORY], slots[HISTORICAL]);
    if (found && resetHistory && *previous && slots[RESET_HISTORY] && slots[RESET_HISTORY]->broker)
      *resetHistory = slots[RESET_HISTORY]->broker.get();
    return found;
  }
  if (user && *user) {
    *interval = 0;
    *sampleTime = 0;
    UserStatistics* u = findUserStatistics(user);
    if (!u) return 0;
    *sampleTime = u->getSampleDateTime();
    ZVX_Broker* c = u->getCurrentStats();
    if (!c) return 0;
    *current = c;
    if (ZVX_Broker* p = u->getPreviousStats()) {
      *previous = p;
      *interval = u->getCurrentInterval();
    }
    return 1;
  }
  return pair(slots[CURRENT], slots[PREVIOUS]);
}

// ------------------------------------------------------------ the walks

namespace {

template <class W, class Items>
W* newWalk(const Items& items, const Site& site, const char* brokerNative) {
  W* w = ZVX_New<W>(items);
  if (!w) {
    if (pExcHndlr && pExcHndlr->getExcType() == 11) pExcHndlr->handleAndRemove(site.name);
    ZVX_Log(site.key, 1, 1, ZVXA098E, "si", brokerNative, site.component);
  }
  return w;
}

}  // namespace

ZVX_Resource_Walk* ZVX_MFlow_Statistics::getExecGroupIterator(ZVX_Broker* snapshot) {
  if (!snapshot) return nullptr;
  return newWalk<ZVX_Resource_Walk>(snapshot->getExecutionGroups().items(), kGroupSite, owner->getBrokerNameNative());
}

ZVX_Resource_Walk* ZVX_MFlow_Statistics::getMsgFlowIterator(ZVX_Execution_Group* group, const char* filter) {
  if (!group || !takesLabel(filter, group)) return nullptr;
  return newWalk<ZVX_Resource_Walk>(group->getMessageFlows().items(), kFlowSite, owner->getBrokerNameNative());
}

ZVX_Sub_Flow_Walk* ZVX_MFlow_Statistics::getSubFlowIterator(ZVX_Message_Flow* flow, const char* filter) {
  if (!flow || !takesLabel(filter, flow) || flow->getSubFlows().entries() == 0) return nullptr;
  return newWalk<ZVX_Sub_Flow_Walk>(flow->getSubFlows().items(), kSubFlowSite, owner->getBrokerNameNative());
}

ZVX_Resource_Walk* ZVX_MFlow_Statistics::getFlowNodeIterator(ZVX_Message_Flow* flow, const char* filter) {
  if (!flow || !takesLabel(filter, flow)) return nullptr;
  return newWalk<ZVX_Resource_Walk>(flow->getNodes().items(), kNodeSite, owner->getBrokerNameNative());
}

// --------------------------------------------------------------- passes

template <class Row>
bool ZVX_MFlow_Statistics::beginPass(Row* row, statDataHandle* h, int history, const char* user, Pair* pair) {
  Pair own;
  Pair& x = pair ? *pair : own;
  if (!determineStatObjects(history, user, &x.current, &x.previous, &x.interval, &x.sampleTime, &x.resetHistory))
    return false;
  std::memcpy(row->broker, owner->getBrokerNameNativePadded(), sizeof row->broker);
  std::memcpy(row->ubroker, owner->getBrokerNamePadded(), sizeof row->ubroker);
  ZVX_SetTimeColumn(row->sdate_time, x.sampleTime, kTime);
  row->int_time = static_cast<int32_t>(x.interval);
  if (!h) return true;
  ZVX_Resource_Walk* w = getExecGroupIterator(x.current);
  if (!w) return false;
  h->setWalk(kGroupWalk, w);
  h->at.current = x.current;
  h->at.previous = x.previous;
  h->at.resetHistory = x.resetHistory;
  return true;
}

ZVX_Execution_Group* ZVX_MFlow_Statistics::nextGroup(statDataHandle* h, const char* egroupFilter, bool withFlows) {
  auto* groups = h->walkAs<ZVX_Resource_Walk>(kGroupWalk);
  while (ZVX_TRBX_Resource* r = groups->getNext()) {
    auto* g = static_cast<ZVX_Execution_Group*>(r);
    if (withFlows) {
      ZVX_Resource_Walk* flows = getMsgFlowIterator(g, egroupFilter);
      if (!flows) continue;
      h->setWalk(kFlowWalk, flows);
    }
    h->at.group = g;
    h->at.previousGroup = h->at.previous
                              ? counterpartIn<ZVX_Execution_Group>(h->at.previous, &ZVX_Broker::getExecutionGroups,
                                                                   groups->position(), g)
                              : nullptr;
    h->at.resetGroup = h->at.resetHistory ? counterpartIn<ZVX_Execution_Group>(
                                                h->at.resetHistory, &ZVX_Broker::getExecutionGroups,
                                                groups->position(), g)
                                          : nullptr;
    return g;
  }
  h->clear();
  return nullptr;
}

ZVX_Message_Flow* ZVX_MFlow_Statistics::nextFlow(statDataHandle* h, const char* egroupFilter, const char* flowFilter,
                                                 bool subFlows) {
  for (;;) {
    if (!h->walk[kFlowWalk] && !nextGroup(h, egroupFilter, true)) return nullptr;
    auto* flows = h->walkAs<ZVX_Resource_Walk>(kFlowWalk);
    ZVX_TRBX_Resource* r = flows->getNext();
    if (!r) {
      h->endWalk(kFlowWalk);
      h->at.group = nullptr;
      h->at.flow = nullptr;
      continue;
    }
    auto* f = static_cast<ZVX_Message_Flow*>(r);
    if (flowFilter) {
      ZVX_Cursor_Walk* leaf = subFlows ? static_cast<ZVX_Cursor_Walk*>(getSubFlowIterator(f, flowFilter))
                                       : static_cast<ZVX_Cursor_Walk*>(getFlowNodeIterator(f, flowFilter));
      if (!leaf) continue;
      h->setWalk(kLeafWalk, leaf);
    }
    h->at.flow = f;
    h->at.previousFlow = counterpartIn<ZVX_Message_Flow>(h->at.previousGroup, &ZVX_Execution_Group::getMessageFlows,
                                                         flows->position(), f);
    h->at.resetFlow = counterpartIn<ZVX_Message_Flow>(h->at.resetGroup, &ZVX_Execution_Group::getMessageFlows,
                                                      flows->position(), f);
    return f;
  }
}

template <class X>
void ZVX_MFlow_Statistics::figuresOf(X* x, X* xp, X* xr, uint32_t interval, bool subFlow, ZVX_Stat_Figures* f) {
  ZVX_STIR cur[3] = {ZVX_STIR(0), ZVX_STIR(0), ZVX_STIR(0)};
  ZVX_STIR prev[3] = {ZVX_STIR(0), ZVX_STIR(0), ZVX_STIR(0)};
  {
    ZVX_MutexHold hold(statLock);
    x->getStatistics(&cur[0], &cur[1], &cur[2]);
    if (xr) xr->getStatistics(&cur[0], &cur[1], &cur[2]);
    if (xp) xp->getStatistics(&prev[0], &prev[1], &prev[2]);
    if (detail()) {
      dumpStatistics(x, &cur[0], &cur[1], &cur[2], 1);
      if (xp) dumpStatistics(xp, &prev[0], &prev[1], &prev[2], 0);
    }
  }
  ZVX_StatFigures(cur[0], cur[1], xp ? &prev[0] : nullptr, xp ? &prev[1] : nullptr, interval, subFlow, f);
}

namespace {

void dumpRecords(const char* broker, int current, ZVX_STIR* in, ZVX_STIR* out, ZVX_STIR* other) {
  (void)broker;
  (void)current;
  const char* titles[] = {"Input Statistics\n", "Output Statistics\n", "Other Statistics\n"};
  ZVX_STIR* records[] = {in, out, other};
  for (int i = 0; i < 3; ++i) {
    DUV1_Printf(&gMfstUnit, "%s", titles[i]);
    std::vector<std::string> lines;
    records[i]->printLines(lines);
    for (const std::string& l : lines) DUV1_Printf(&gMfstUnit, "%s", l.c_str());
  }
}

}  // namespace

void ZVX_MFlow_Statistics::dumpStatistics(ZVX_TRBX_Resource* r, ZVX_STIR* in, ZVX_STIR* out, ZVX_STIR* other,
                                          int current) {
  DUV1_Printf(&gMfstUnit, current ? "%s Current Statistics for resource: \n" : "%s Previous Statistics for resource: \n",
              owner->getBrokerNameNative());
  if (r) r->print();
  dumpRecords(owner->getBrokerNameNative(), current, in, out, other);
}

void ZVX_MFlow_Statistics::dumpStatistics(ZVX_Sub_Flow* r, ZVX_STIR* in, ZVX_STIR* out, ZVX_STIR* other, int current) {
  DUV1_Printf(&gMfstUnit, current ? "%s Current Statistics for resource: \n" : "%s Previous Statistics for resource: \n",
              owner->getBrokerNameNative());
  if (r) r->print();
  dumpRecords(owner->getBrokerNameNative(), current, in, out, other);
}

// ------------------------------------------------------------ providers

template <class Row>
bool ZVX_MFlow_Statistics::enterFlow(Row* row, statDataHandle* h, const char* egroupFilter, const char* flowFilter,
                                     bool subFlows) {
  ZVX_Execution_Group* before = h->at.group;
  ZVX_Message_Flow* fl = nextFlow(h, egroupFilter, flowFilter ? flowFilter : "", subFlows);
  if (!fl) return false;
  if (h->at.group != before) setNames(row->exec_group, row->uexec_grop, labelOf(h->at.group), shownName(h, Shown::kGroup));
  setNames(row->msg_flow, row->umsg_flow, labelOf(fl), shownName(h, Shown::kFlow));
  return true;
}

int ZVX_MFlow_Statistics::getBrokerStats(zvx_zvxtstbr_data_t* row, int history, const char* user) {
  Pair pair;
  if (!row || !beginPass(row, nullptr, history, user, &pair)) return 0;
  ZVX_Broker* c = pair.current;

  std::optional<BrokerDiscoveredData> b;
  if (ZVX_SelfDiscovery* sd = discovery()) b = sd->getBrokerWithoutUpdate(owner->getBrokerName(), owner->getComponentType());
  if (b) {
    row->stbr_stat = b->active ? 1 : 2;
    row->stbr_pid = b->adminAgentPID;
    char text[21];
    std::snprintf(text, sizeof text, "%.*s", static_cast<int>(sizeof b->jobName), b->jobName);
    ZVX_SetCharColumn(row->stbr_jobn, text, sizeof row->stbr_jobn);
    std::memcpy(row->stbr_jbsdt, b->startTime, sizeof row->stbr_jbsdt);
    std::snprintf(text, sizeof text, "%.*s", static_cast<int>(sizeof b->asid), b->asid);
    ZVX_SetCharColumn(row->stbr_asid, text, sizeof row->stbr_asid);
  } else {
    row->stbr_stat = 0;
    row->stbr_pid = 0;
    ZVX_SetCharColumn(row->stbr_jobn, nullptr, sizeof row->stbr_jobn);
    std::memset(row->stbr_jbsdt, '0', sizeof row->stbr_jbsdt);
    ZVX_SetCharColumn(row->stbr_asid, nullptr, sizeof row->stbr_asid);
  }
  setHostColumns(row->stbr_host, row->stbr_plat, row->stbr_pver);

  row->stbr_egcnt = static_cast<int32_t>(c->getExecutionGroups().entries());
  int32_t flows = 0;
  for (ZVX_TRBX_Resource* g : c->getExecutionGroups().items())
    flows += static_cast<int32_t>(static_cast<ZVX_Execution_Group*>(g)->messageFlows());
  row->stbr_mfmon = flows;
  int32_t started = 0;
  if (definedBroker && definedBroker->children)
    for (ZVX_Defined_Object* g : *definedBroker->children)
      if (g->kind() == ZVX_Defined_Object::EGROUP) started += startedFlows(g);
  row->stbr_mfact = started;

  ZVX_Stat_Figures f;
  figuresOf<ZVX_TRBX_Resource>(c, pair.previous, pair.resetHistory, pair.interval, false, &f);
  ZVX_FILL_FIGURES(row, stbr, f);
  return 1;
}

int ZVX_MFlow_Statistics::getExecGroupStats(zvx_zvxtsteg_data_t* row, statDataHandle* h, int history,
                                            const char* user) {
  if (!row || !h) return 0;
  if (!h->walk[kGroupWalk] && !beginPass(row, h, history, user)) return 0;
  ZVX_Execution_Group* g = nextGroup(h, nullptr, false);
  if (!g) return 0;
  setNames(row->exec_group, row->uexec_grop, labelOf(g), shownName(h, Shown::kGroup));
  row->steg_mfmon = static_cast<int32_t>(g->messageFlows());
  const ZVX_Defined_Object* defined =
      definedBroker ? definedBroker->findChildLabel(g->getLabel().getcValue_U()) : nullptr;
  row->steg_mfact = defined && defined->kind() == ZVX_Defined_Object::EGROUP ? startedFlows(defined) : 0;
  row->steg_pid = g->getProcessId();
  row->steg_pstat = g->processFound ? 1 : 2;
  ZVX_SetCharColumn(row->steg_jobn, g->jobName, sizeof row->steg_jobn);
  std::memcpy(row->steg_jbsdt, g->startTime, sizeof row->steg_jbsdt);
  ZVX_SetCharColumn(row->steg_asid, g->asid, sizeof row->steg_asid);
  setHostColumns(row->steg_host, row->steg_plat, row->steg_pver);

  ZVX_Stat_Figures f;
  figuresOf<ZVX_TRBX_Resource>(g, h->at.previousGroup, h->at.resetGroup, static_cast<uint32_t>(row->int_time), false,
                               &f);
  ZVX_FILL_FIGURES(row, steg, f);
  return 1;
}

int ZVX_MFlow_Statistics::getMsgFlowStats(zvx_zvxtstmf_data_t* row, statDataHandle* h, int history, const char* user,
                                          const char* egroupFilter) {
  if (!row || !h) return 0;
  if (!h->walk[kGroupWalk] && !beginPass(row, h, history, user)) return 0;
  ZVX_Execution_Group* before = h->at.group;
  ZVX_Message_Flow* fl = nextFlow(h, egroupFilter, nullptr, false);
  if (!fl) return 0;
  if (h->at.group != before) setNames(row->exec_group, row->uexec_grop, labelOf(h->at.group), shownName(h, Shown::kGroup));
  setNames(row->msg_flow, row->umsg_flow, labelOf(fl), shownName(h, Shown::kFlow));
  row->stmf_nodes = static_cast<int32_t>(fl->nodes());
  const ZVX_Defined_Object* dg = definedBroker ? definedBroker->findChildLabel(h->at.group->getLabel().getcValue_U()) : nullptr;
  const ZVX_Defined_Object* df = dg && dg->kind() == ZVX_Defined_Object::EGROUP ? dg->findChildLabel(fl->getLabel().getcValue_U()) : nullptr;
  if (df && df->kind() == ZVX_Defined_Object::MFLOW) {
    const auto* m = static_cast<const ZVX_Defined_Mflow*>(df);
    char status[sizeof m->status + 1];
    std::memcpy(status, m->status, sizeof m->status);
    status[sizeof m->status] = '\0';
    ZVX_SetCharColumn(row->stmf_stat, status, sizeof row->stmf_stat);
  } else {
    ZVX_SetCharColumn(row->stmf_stat, ZVX_CONSTR_NOT_AVAILABLE, sizeof row->stmf_stat);
  }

  ZVX_Stat_Figures f;
  figuresOf<ZVX_TRBX_Resource>(fl, h->at.previousFlow, h->at.resetFlow, static_cast<uint32_t>(row->int_time), false,
                               &f);
  ZVX_FILL_FIGURES(row, stmf, f);
  return 1;
}

int ZVX_MFlow_Statistics::getSubFlowStats(zvx_zvxtstsf_data_t* row, statDataHandle* h, int history, const char* user,
                                          const char* egroupFilter, const char* flowFilter) {
  if (!row || !h) return 0;
  if (!h->walk[kGroupWalk] && !beginPass(row, h, history, user)) return 0;
  for (;;) {
    if (!h->walk[kLeafWalk] && !enterFlow(row, h, egroupFilter, flowFilter, true)) return 0;
    ZVX_Sub_Flow* s = h->walkAs<ZVX_Sub_Flow_Walk>(kLeafWalk)->getNext();
    if (!s) {
      h->endWalk(kLeafWalk);
      continue;
    }
    setNames(row->sub_flow, row->usub_flow, s->getName(), shownName(h, Shown::kSubFlow));
    row->stsf_nodes = static_cast<int32_t>(s->getNodeCount());
    ZVX_Sub_Flow* xp = h->at.previousFlow ? h->at.previousFlow->findSubFlow(s->getName()) : nullptr;
    ZVX_Sub_Flow* xr = h->at.resetFlow ? h->at.resetFlow->findSubFlow(s->getName()) : nullptr;
    ZVX_Stat_Figures f;
    figuresOf(s, xp, xr, static_cast<uint32_t>(row->int_time), true, &f);
    ZVX_FILL_FIGURES(row, stsf, f);
    return 1;
  }
}

int ZVX_MFlow_Statistics::getFlowNodeStats(zvx_zvxtstfn_data_t* row, statDataHandle* h, int history,
                                           const char* user, const char* egroupFilter, const char* flowFilter,
                                           const char* subFlowFilter) {
  if (!row || !h) return 0;
  if (!h->walk[kGroupWalk] && !beginPass(row, h, history, user)) return 0;
  for (;;) {
    if (!h->walk[kLeafWalk] && !enterFlow(row, h, egroupFilter, flowFilter, false)) return 0;
    auto* nodes = h->walkAs<ZVX_Resource_Walk>(kLeafWalk);
    auto* n = static_cast<ZVX_Node*>(nodes->getNext());
    if (!n) {
      h->endWalk(kLeafWalk);
      continue;
    }
    // The tree's accessors settle a node's state when first asked (its names
    // and sums alike, the nodes ahead too), and samples of one snapshot run
    // at once: the whole row under statLock.
    ZVX_MutexHold hold(statLock);
    {
      const auto* flows = h->walkAs<ZVX_Resource_Walk>(kFlowWalk);
      NodesAhead{nodes->items, nodes->next, &flows->items, flows->next, true}.run();
      // The previous snapshot's flows at the same places, as they mostly are.
      if (h->at.previousFlow)
        NodesAhead{h->at.previousFlow->getNodes().items(), nodes->next,
                   h->at.previousGroup ? &h->at.previousGroup->getMessageFlows().items() : nullptr, flows->next,
                   false}
            .run();
    }
    const ZVX_String& sub = subFlowOf(n);
    if (subFlowFilter && *subFlowFilter && !takes(subFlowFilter, sub)) continue;
    setNames(row->node_label, row->unode_labl, labelOf(n), shownName(h, Shown::kNode));
    setNames(row->sub_flow, row->usub_flow, sub, shownName(h, Shown::kSubFlow));
    const int type = static_cast<int>(n->getNodeType());
    row->node_type = type;
    ZVX_Stat_Figures f;  // written whole in either branch
    if (type >= 1 && type <= 5) {
      ZVX_Node* xp = counterpartIn<ZVX_Node>(h->at.previousFlow, &ZVX_Message_Flow::getNodes, nodes->position(), n);
      ZVX_Node* xr = counterpartIn<ZVX_Node>(h->at.resetFlow, &ZVX_Message_Flow::getNodes, nodes->position(), n);
      const int slot = type == 1 ? 0 : type == 2 ? 1 : 2;
      if (detail()) {
        ZVX_STIR cur[3] = {ZVX_STIR(0), ZVX_STIR(0), ZVX_STIR(0)};
        ZVX_STIR prev[3] = {ZVX_STIR(0), ZVX_STIR(0), ZVX_STIR(0)};
        n->getStatistics(&cur[0], &cur[1], &cur[2]);
        if (xr) xr->getStatistics(&cur[0], &cur[1], &cur[2]);
        if (xp) xp->getStatistics(&prev[0], &prev[1], &prev[2]);
        dumpStatistics(n, &cur[0], &cur[1], &cur[2], 1);
        if (xp) dumpStatistics(xp, &prev[0], &prev[1], &prev[2], 0);
        nodeFiguresApart(cur[slot], xp ? &prev[slot] : nullptr, static_cast<uint32_t>(row->int_time), type == 1,
                         &f);
      } else {
        // Only the type's slot is read: what getStatistics adds to the
        // others is not shown.
        // An empty slot (or none) adds nothing to the sums those start from.
        static const ZVX_STIR none(0);
        auto shown = [](const ZVX_STIR* s) { return s && !s->isEmpty() ? s : &none; };
        const ZVX_STIR* cur = shown(ownSlot(n, slot));
        const ZVX_STIR* prev = xp ? shown(ownSlot(xp, slot)) : nullptr;
        if (xr) {
          ZVX_STIR sum(0);
          sum += *cur;
          sum += *shown(ownSlot(xr, slot));
          nodeFiguresApart(sum, prev, static_cast<uint32_t>(row->int_time), type == 1, &f);
        } else {
          ZVX_StatNodeFigures(*cur, prev, static_cast<uint32_t>(row->int_time), type == 1, &f);
        }
      }
    } else {
      f = ZVX_Stat_Figures{};
    }
    setTime(row->stfn_dttmf, f.first, h->shown.time[Shown::kFirst]);
    setTime(row->stfn_dttml, f.last, h->shown.time[Shown::kLast]);
    row->stfn_omsg = f.omsgi;
    row->stfn_orat = f.oirat;
    row->stfn_oatot = f.oatot;
    row->stfn_oaque = f.oaque;
    row->stfn_omque = f.omque;
    row->stfn_oxque = f.oxque;
    row->stfn_oasec = f.oasec;
    row->stfn_omsec = f.omsec;
    row->stfn_oxsec = f.oxsec;
    row->stfn_oasiz = f.oasiz;
    row->stfn_omsiz = f.omsiz;
    row->stfn_oxsiz = f.oxsiz;
    row->stfn_cmsg = f.cmsgi;
    row->stfn_crat = f.cirat;
    row->stfn_catot = f.catot;
    row->stfn_caque = f.caque;
    row->stfn_casec = f.casec;
    row->stfn_casiz = f.casiz;
    row->o_brate = f.obin;
    row->c_brate = f.cbin;
    return 1;
  }
}
