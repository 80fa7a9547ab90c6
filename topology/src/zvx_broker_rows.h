// Shared pieces of the row providers of the broker collector, one source file
// per table (zvx_<table>_rows.cpp).
//
// Providers run on sampling threads with the collector's data lock held
// shared (the sampler took it); a resumable provider keeps its whole position
// in the caller's cursor: walks in its walk slots, the execution group of a
// flow walk in its parent slot. Broker look-ups in discovery take the
// discovery lock inside the provider, after the data lock.
#pragma once
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <zvxfw/duv1.h>
#include "zvx_broker_collector.h"
#include "zvx_constants.h"
#include "zvx_defined_object.h"
#include "zvx_exception.h"
#include "zvx_logger.h"
#include "zvx_mflow_definitions.h"
#include "zvx_new.h"
#include "zvx_parms.h"
#include "zvx_qmgr_dispatcher.h"
#include "zvx_selfdiscovery.h"
#include "zvx_table_cursor.h"
#include "zvx_topo_rows.h"
#include "zvx_topology_link.h"
#include "zvx_util.h"

namespace zvx_rows {

// Entry and exit events of one call.
class Flow {
 public:
  explicit Flow(DUV1_Unit* unit) : unit(unit) { DUV1_Event(unit, DUV1_ENTRY); }
  ~Flow() { DUV1_Event(unit, DUV1_EXIT); }
  Flow(const Flow&) = delete;
  Flow& operator=(const Flow&) = delete;

 private:
  DUV1_Unit* unit;
};

constexpr int kNameWidth = 256;

// Component numbers of the providers in their messages.
constexpr int kExecGroupRows = 9506;
constexpr int kMsgFlowRows = 9507;
constexpr int kNodeRows = 9508;
constexpr int kAttributeRows = 9519;
constexpr int kTopologyRows = 9508;

// Cursor slots.
constexpr int kGroupSlot = 0;
constexpr int kFlowSlot = 1;
constexpr int kNodeSlot = 2;
constexpr int kAttributeSlot = 0;
constexpr int kGroupParent = 0;

// One ordered walk of a child set, owned by a cursor slot.
struct SetWalk : ZVX_Cursor_Walk {
  explicit SetWalk(const ZVX_Defined_Object_Set& s) : it(s) {}
  ZVX_Defined_Object_Set_Iterator it;
};

// A new walk over set; on an allocation failure the thread's failure record
// is cleared, ZVXA098E logged (product event and framework log) and null
// returned, so that the caller goes on as if the list were empty.
// Takes a recorded allocation failure off the calling thread.
inline void clearAllocationFailure() {
  if (pExcHndlr && pExcHndlr->getExcType() == 11) pExcHndlr->remove();
}

inline std::unique_ptr<SetWalk> startWalk(const ZVX_Defined_Object_Set& set, const char* key, const char* brokerNative,
                                          int number) {
  std::unique_ptr<SetWalk> w = ZVX_NewOwned<SetWalk>(set);
  if (!w) {
    clearAllocationFailure();
    if (pLogger) pLogger->logMessage(key, 1, 1, ZVXA098E, "si", brokerNative, number);
  }
  return w;
}

// Asks for what the walk's next rows read: of the member eight ahead its
// object, of every second nearer one the next level (see ZVX_PrefetchDefined).
inline void prefetchAhead(const ZVX_Defined_Object_Set_Iterator& it) {
  for (int level = 0; level <= 4; ++level) ZVX_PrefetchDefined(it.peek(static_cast<size_t>(2 * (4 - level))), level);
}

// The next member of the walk that is of kind T (others are passed over).
template <class T, ZVX_Defined_Object::Kind K>
T* nextOf(SetWalk* w) {
  while (ZVX_Defined_Object* o = w->it.getNext())
    if (o->kind() == K) {
      prefetchAhead(w->it);
      return static_cast<T*>(o);
    }
  return nullptr;
}

template <class Cursor>
SetWalk* walkIn(Cursor* h, int slot) {
  return h->template walkAs<SetWalk>(slot);
}

// Null or empty: every label; else byte-equal to the label.
inline bool matches(const char* filter, const char* label) {
  if (!filter || !*filter) return true;
  return label && std::strcmp(filter, label) == 0;
}

// A new walk over set put into the cursor slot; false (the slot left as it
// was) when it could not be started.
template <class Cursor>
bool openWalk(Cursor* h, int slot, const ZVX_Defined_Object_Set& set, const char* key, const char* brokerNative,
              int number) {
  std::unique_ptr<SetWalk> w = startWalk(set, key, brokerNative, number);
  if (!w) return false;
  h->setWalk(slot, w.release());  // the slot's from here
  return true;
}

// The next member of kind T with children whose label the filter takes.
template <class T, ZVX_Defined_Object::Kind K>
T* nextWithChildren(SetWalk* w, const char* filter) {
  T* o;
  while ((o = nextOf<T, K>(w)) && (!o->children || !matches(filter, o->label))) {
  }
  return o;
}

// Moves a walk over groups and their flows on to the next group the filter
// takes whose flow walk starts (put into the flow slot; a group whose walk
// cannot start has its flows passed over); null, the cursor cleared, after
// the last group.
inline ZVX_Defined_Egroup* nextGroupWithFlowWalk(brokerDataHandle* h, const char* filter, const char* key,
                                          const char* brokerNative, int number) {
  for (;;) {
    auto* g = nextWithChildren<ZVX_Defined_Egroup, ZVX_Defined_Object::EGROUP>(walkIn(h, kGroupSlot), filter);
    if (!g) {
      h->clear();
      return nullptr;
    }
    if (openWalk(h, kFlowSlot, *g->children, key, brokerNative, number)) return g;
  }
}

// The value of the node's attribute name, or null when it has none or an
// empty one.
inline const char* attributeValue(const ZVX_Defined_Node* node, const char* name) {
  if (!name || !node->children) return nullptr;
  ZVX_Defined_Object* a = node->children->findLabel(name);
  return a && a->uuid && *a->uuid ? a->uuid : nullptr;
}

inline bool isOneOf(const char* name, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (name && std::strcmp(name, n) == 0) return true;
  return false;
}

inline const char* orNotAvailable(const char* text) { return text && *text ? text : ZVX_CONSTR_NOT_AVAILABLE; }

// A fixed field of the model or of a discovery record, read no further than
// its size even when it lacks a terminator.
template <size_t N>
std::string_view fieldText(const char (&field)[N]) {
  return std::string_view(field, strnlen(field, N));
}

// Column setters over bounded text: local-code-page column from UTF-8, UTF-8
// column, local column from local text.
using ColumnSetter = void (*)(char* column, const char* text, int width);

template <size_t N>
void setBounded(ColumnSetter set, char* column, int width, const char (&field)[N]) {
  char text[N + 1];
  std::string_view v = fieldText(field);
  std::memcpy(text, v.data(), v.size());
  text[v.size()] = '\0';
  set(column, text, width);
}

template <size_t N>
void setLocalFromUTF8(char* column, int width, const char (&field)[N]) {
  setBounded(ZVX_SetCharColumnFromUTF8, column, width, field);
}

template <size_t N>
void setLocal(char* column, int width, const char (&field)[N]) {
  setBounded(ZVX_SetCharColumn, column, width, field);
}

template <size_t N>
void setUTF8(char* column, int width, const char (&field)[N]) {
  setBounded(ZVX_SetUTF8CharColumn, column, width, field);
}

// As setLocalFromUTF8, with "n/a" for an empty field.
template <size_t N>
void setLocalOrNotAvailable(char* column, int width, const char (&field)[N]) {
  if (fieldText(field).empty())
    ZVX_SetCharColumnFromUTF8(column, ZVX_CONSTR_NOT_AVAILABLE, width);
  else
    setLocalFromUTF8(column, width, field);
}

// A name in its local-code-page and its UTF-8 column, both from UTF-8 text.
inline void setNamePair(char* local, char* utf8, const char* text) {
  ZVX_SetCharColumnFromUTF8(local, text, kNameWidth);
  ZVX_SetUTF8CharColumn(utf8, text, kNameWidth);
}

inline bool isStarted(const ZVX_Defined_Mflow* f) { return fieldText(f->status) == ZVX_CONSTR_STATE_STARTED; }

inline int32_t entriesOf(const ZVX_Defined_Object_Set* s) { return s ? static_cast<int32_t>(s->entries()) : 0; }

// Flows of a group and those of them that run: started and the group not
// stopped as a whole.
struct FlowCounts {
  int32_t total = 0;
  int32_t started = 0;
};

inline FlowCounts countFlows(const ZVX_Defined_Egroup* g) {
  FlowCounts c;
  if (!g->children) return c;
  c.total = entriesOf(g->children);
  if (g->stoppedOverride) return c;
  for (ZVX_Defined_Object* o : *g->children)
    if (o->kind() == ZVX_Defined_Object::MFLOW && isStarted(static_cast<ZVX_Defined_Mflow*>(o))) ++c.started;
  return c;
}

// The broker columns every row starts with.
template <class Row>
void setBrokerColumns(Row* row, const ZVX_Broker_Collector& c) {
  std::memcpy(row->broker, c.getBrokerNameNativePadded(), sizeof row->broker);
  std::memcpy(row->ubroker, c.getBrokerNamePadded(), sizeof row->ubroker);
}

// The first call of a walk over the broker's execution groups: the broker
// columns set and the group walk started; false when there is none.
template <class Row>
bool beginGroupWalk(Row* row, brokerDataHandle* h, const ZVX_Broker_Collector& c, const char* key, int number) {
  setBrokerColumns(row, c);
  const ZVX_Defined_Broker* broker = c.getDefinedBroker();
  return broker && broker->children &&
         openWalk(h, kGroupSlot, *broker->children, key, c.getBrokerNameNative(), number);
}

// Component numbers of the publish/subscribe providers in their messages.
constexpr int kNeighborRows = 9509;
constexpr int kSubscriptionRows = 9510;
constexpr int kRetainedPubRows = 9511;
constexpr int kACLEntryRows = 9512;

// Cursor slots of the publish/subscribe providers.
constexpr int kParentListSlot = 0;
constexpr int kChildListSlot = 1;

// The location keys of a two-level walk's two iterators.
struct WalkKeys {
  const char* first;
  const char* second;
};

// The two-level walk of the publish/subscribe providers: the broker's set top
// of parents of kind PK, each parent's list listOf(parent) of children of kind
// CK; onParent(parent) on entering a parent with that list, onChild(child)
// fills one row (1). The broker columns on the first call; 0, the cursor
// cleared, after the last child. A walk that cannot start is logged and taken
// as an empty list.
template <class Parent, ZVX_Defined_Object::Kind PK, class Child, ZVX_Defined_Object::Kind CK, class Row,
          class ListOf, class OnParent, class OnChild>
int nextChildRow(Row* row, brokerDataHandle* h, const ZVX_Broker_Collector& c, const ZVX_Defined_Object_Set* top,
                 WalkKeys keys, int number, ListOf listOf, OnParent onParent, OnChild onChild) {
  if (!h->walk[kParentListSlot]) {
    setBrokerColumns(row, c);
    if (!top || !openWalk(h, kParentListSlot, *top, keys.first, c.getBrokerNameNative(), number)) return 0;
  }
  for (;;) {
    if (!h->walk[kChildListSlot]) {
      Parent* parent = nullptr;
      for (;;) {
        parent = nextOf<Parent, PK>(walkIn(h, kParentListSlot));
        if (!parent) {
          h->clear();
          return 0;
        }
        const ZVX_Defined_Object_Set* list = listOf(parent);
        if (list && openWalk(h, kChildListSlot, *list, keys.second, c.getBrokerNameNative(), number)) break;
      }
      onParent(parent);
    }
    Child* child = nextOf<Child, CK>(walkIn(h, kChildListSlot));
    if (!child) {
      h->endWalk(kChildListSlot);
      continue;
    }
    onChild(child);
    return 1;
  }
}

// A topic's name in its local-code-page and UTF-8 columns (512 bytes each).
// The publish/subscribe tables take the model's UTF-8 bytes unconverted in
// both forms.
template <class Row>
void setTopicColumns(Row* row, const ZVX_Defined_Topic* t) {
  ZVX_SetUTF8CharColumn(row->topic, t->label, sizeof row->topic);
  ZVX_SetUTF8CharColumn(row->utopic, t->label, sizeof row->utopic);
}

inline const ZVX_Defined_Object_Set* topicsOf(const ZVX_Broker_Collector& c) {
  const ZVX_Defined_Broker* b = c.getDefinedBroker();
  return b ? b->topics.get() : nullptr;
}

}  // namespace zvx_rows
