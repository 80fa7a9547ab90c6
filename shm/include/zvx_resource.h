// The resource tree rebuilt in memory from a broker's statistics area:
// broker (zvx_broker.h) -> execution groups -> message flows -> nodes, each a
// ZVX_TRBX_Resource holding its information record and three statistics
// slots (input, output, other) into which its nodes' statistics are summed;
// in the agent's build a flow also groups its nodes into sub-flows.
//
// Where a node's statistics go, by node type:
//   type   own slots (flow, group, broker sums)   sub-flow sums
//   1      input                                  input
//   2      output                                 output
//   3      other                                  other
//   4      other                                  input
//   5      other                                  output
//   other  none                                   none
//
// Sets own their members and destroy them when cleared or destroyed; lookups
// by label and UUID answer a member that is alike. A rebuild matches the
// records read by parent identifier through an index, so its cost grows
// linearly with the records; a record is taken as a kind only after its type
// is checked.
//
// Resources have no locks; they are used by one thread at a time under the
// serialisation of the broker object that owns the tree.
#pragma once
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "zvx_new.h"
#include "zvx_record.h"
#include "zvx_resource_records.h"
#include "zvx_stir.h"

class ZVX_Broker;
class ZVX_Node;
class ZVX_TRBX_Resource_Set;
struct ZVX_Tree_Reuse;

// Members owned in insertion order, handed out as observers (valid while the
// list holds them). clear() destroys them first to last, the list already
// empty while they go.
template <class T>
class ZVX_Owning_List {
 public:
  // Takes ownership of r.
  void insert(T* r) {
    if (!r) return;
    owners.emplace_back(r);
    observers.push_back(r);
  }
  // Takes r out and destroys it; false when r is no member.
  bool removeAndDestroy(T* r) {
    for (size_t i = observers.size(); i-- > 0;) {
      if (observers[i] != r) continue;
      const auto at = static_cast<std::ptrdiff_t>(i);
      std::unique_ptr<T> gone = std::move(owners[i]);
      owners.erase(owners.begin() + at);
      observers.erase(observers.begin() + at);
      return true;
    }
    return false;
  }
  void clear() {
    std::vector<std::unique_ptr<T>> gone;
    gone.swap(owners);
    observers.clear();
    for (std::unique_ptr<T>& m : gone) m.reset();
  }
  void swap(ZVX_Owning_List& other) {
    owners.swap(other.owners);
    observers.swap(other.observers);
  }
  // Room for n members in all.
  void reserve(size_t n) {
    owners.reserve(n);
    observers.reserve(n);
  }
  size_t size() const { return observers.size(); }
  const std::vector<T*>& items() const { return observers; }

 private:
  std::vector<std::unique_ptr<T>> owners;
  std::vector<T*> observers;  // the owners' objects in the same order
};

// The input, output and other sums of a resource or sub-flow, in one block.
// Accumulators only, never stored: no identifiers of their own.
struct ZVX_Sum_Slots {
  ZVX_STIR input{0}, output{0}, other{0};
};

class ZVX_TRBX_Resource;

// The records the nodes made from an index took over, in the order made:
// each node (an observer, compared only) with the places in the records
// given of its information record and its statistics record (-1: made
// anew). Spoilt when a node found again may have taken other records.
struct ZVX_Node_Takes {
  struct Took {
    const ZVX_TRBX_Resource* node;
    uint32_t info;
    int64_t stats;
  };
  std::vector<Took> list;
  bool spoilt = false;
};

// The records of one read, by parent identifier, each list in the order the
// records were given: one flat list of all, found by the parent's place when
// the records come in walk order (buildInOrder), else through an open table.
class ZVX_Record_Index {
 public:
  // Observes a part of the index's list, valid while the index is.
  class Range {
   public:
    Range() = default;
    Range(ZVX_Record* const* b, ZVX_Record* const* e) : first(b), last(e) {}
    ZVX_Record* const* begin() const { return first; }
    ZVX_Record* const* end() const { return last; }
    bool empty() const { return first == last; }
    size_t size() const { return static_cast<size_t>(last - first); }

   private:
    ZVX_Record* const* first = nullptr;
    ZVX_Record* const* last = nullptr;
  };
  explicit ZVX_Record_Index(const std::vector<ZVX_Record*>& records);
  explicit ZVX_Record_Index(const ZVX_Record_Set& records);
  // The same over records that owners owns (the same records in the same
  // order): a resource may take a record over instead of copying it. A record
  // taken stays where the index and records observe it, as it was read:
  // whoever takes one keeps it alive and unchanged while they are used, and
  // hands it back (keep) instead of changing it.
  ZVX_Record_Index(const std::vector<ZVX_Record*>& records, std::vector<std::unique_ptr<ZVX_Record>>& owners);
  // at, when given, is where the index holds the record whose id this
  // mostly is (within one of its ranges): then it is found without a search.
  Range childrenOf(const ZVX_Record_ID* id, ZVX_Record* const* at = nullptr) const;
  // The first child of the record at at (within a range of this index) when
  // the index finds it without a search; null otherwise (childrenOf tells).
  ZVX_Record* const* firstChildAfter(ZVX_Record* const* at) const;
  bool empty() const { return children.empty(); }
  bool takesRecords() const { return owners != nullptr; }
  // The record at at (within a range of this index) to own; empty when the
  // index owns none or it was taken already.
  std::unique_ptr<ZVX_Record> take(ZVX_Record* const* at) const;
  // Keeps r with the records not taken (they go together).
  void keep(std::unique_ptr<ZVX_Record> r) const;
  // True when r is one of the records the index owned (taken or not).
  bool gave(const ZVX_Record* r) const;
  // Notes to to (which outlives the index's use) what the nodes made from
  // it take over.
  void noteTakes(ZVX_Node_Takes* to) { notes = to; }
  // node made from the records at info and at stats (null: made anew).
  void noteNode(const ZVX_TRBX_Resource* node, ZVX_Record* const* info, ZVX_Record* const* stats) const;
  void spoilNotes() const {
    if (notes) notes->spoilt = true;
  }

 private:
  struct Entry {
    ZVX_Record_ID parent;
    uint32_t start = 0;  // into children
    uint32_t count = 0;  // 0: a free entry
  };
  template <class Records>
  void build(const Records& records, size_t n);
  // Records given in walk order, each with an identifier greater than the
  // one before (so no two alike) and a parent that is one of the records it
  // follows the walk of, or none of the records: each record's children are
  // found by its place, without a table. False (nothing built) otherwise.
  bool buildInOrder(const std::vector<ZVX_Record*>& records);
  // In walk order when the records are, else through the table.
  void buildAny(const std::vector<ZVX_Record*>& records);
  // In walk order: the records' place of the record with id, -1 for none.
  int64_t placeOf(const ZVX_Record_ID& id) const;
  // The entry of parent, or the free one where it would go.
  size_t slotOf(const ZVX_Record_ID& parent) const;
  std::vector<Entry> table;  // a power of two long, at most half used
  std::vector<ZVX_Record*> children;
  // By place in children: that of the record's first child when it was
  // given right after the record, else kNone.
  static constexpr uint32_t kNone = UINT32_MAX;
  std::vector<uint32_t> firstChild;
  // Built in walk order: the records as given (observers), the children of
  // the record at place p at [starts[p], starts[p + 1]) of children, and
  // those of parents that are none of the records after them, by parent.
  bool inOrder = false;
  std::vector<ZVX_Record*> placed;
  std::vector<uint32_t> starts;
  struct Orphans {
    ZVX_Record_ID parent;
    uint32_t start, count;
  };
  std::vector<Orphans> orphans;
  // Each of children's place in the records given (and in owners, which
  // the index observes when taking: its owner outlives it).
  std::vector<uint32_t> positions;
  std::vector<std::unique_ptr<ZVX_Record>>* owners = nullptr;
  // The records as given (in area order, at rising addresses), observed.
  const std::vector<ZVX_Record*>* given = nullptr;
  ZVX_Node_Takes* notes = nullptr;  // observed, see noteTakes
};

class ZVX_TRBX_Resource {
 public:
  static constexpr int kClassId = 0x7FF6;
  static constexpr int kUnusable = 301;

  ZVX_TRBX_Resource(ZVX_RecordType type, const ZVX_Resource_ID* id);
  explicit ZVX_TRBX_Resource(const ZVX_REIR* record);
  virtual ~ZVX_TRBX_Resource();
  ZVX_TRBX_Resource(const ZVX_TRBX_Resource&) = delete;
  ZVX_TRBX_Resource& operator=(const ZVX_TRBX_Resource&) = delete;

  int isA() const { return kClassId; }

  virtual void initStatistics();
  virtual ZVX_ReturnCode getStatistics(ZVX_STIR* input, ZVX_STIR* output, ZVX_STIR* other);
  virtual void print();
  // Inserts the tree's records into set; the records stay the tree's.
  virtual ZVX_ReturnCode getRecords(ZVX_Record_Set* set);
  // The same in tree order (parents before children).
  virtual ZVX_ReturnCode collectRecords(std::vector<ZVX_Record*>& out);

  int getStatus() const { return status; }
  bool OK() const { return status == 0; }
  void cleanup();

  // Observers of records the resource owns; valid until cleanup() or its destruction.
  ZVX_REIR* getInformationRecord() const {
    // Handed out, it may be written through: a pending node takes its state first.
    if (pendingFlow) const_cast<ZVX_TRBX_Resource*>(this)->resolvePending();
    return info.get();
  }
  uint32_t getType() const { return info ? info->type() : 0; }
  ZVX_Record_ID* getRecordId() const { return info ? info->getRecordId() : nullptr; }
  ZVX_Record_ID* getParentId() const { return info ? info->getParentId() : nullptr; }
  ZVX_Resource_ID getResourceId() const { return info ? info->getResourceId() : ZVX_Resource_ID(); }
  ZVX_String getLabel() const { return info ? info->getLabel() : ZVX_String(); }
  ZVX_String getUuid() const { return info ? info->getUuid() : ZVX_String(); }
  int alike(const ZVX_Resource_ID* id) const { return info && id ? info->alike(id) : 0; }
  void setParent(const ZVX_TRBX_Resource* parent);
  int isChildOf(const ZVX_TRBX_Resource* parent) const;
  int isStatisticsSummed() const {
    if (pendingFlow) const_cast<ZVX_TRBX_Resource*>(this)->resolvePending();
    return summed;
  }

  // A slot handed out may be written through: it is no longer known reset.
  ZVX_STIR* getInputStatistics() const {
    settleSlots();
    clean &= ~kInputClean;
    return input;
  }
  ZVX_STIR* getOutputStatistics() const {
    settleSlots();
    clean &= ~kOutputClean;
    return output;
  }
  ZVX_STIR* getOtherStatistics() const {
    settleSlots();
    clean &= ~kOtherClean;
    return other;
  }

 protected:
  // The base's own operations, for the kinds that extend them.
  void baseInitStatistics();
  ZVX_ReturnCode addSlots(ZVX_STIR* input, ZVX_STIR* output, ZVX_STIR* other);
  void printOwn();
  // The kinds with children: their own part, then every child's.
  // ahead(child) asks the cache for what the walk touches in a child a few
  // children before it gets there; it changes nothing.
  using Ahead = void (*)(const ZVX_TRBX_Resource*);
  // The information record of r for a cache hint (a pending node stays so).
  static const ZVX_REIR* infoOf(const ZVX_TRBX_Resource* r) { return r->info.get(); }
  static void prefetchOwn(const ZVX_TRBX_Resource* r);
  void initWith(ZVX_TRBX_Resource_Set& children, Ahead ahead = prefetchOwn);
  ZVX_ReturnCode sumWith(ZVX_TRBX_Resource_Set& children, ZVX_STIR* input, ZVX_STIR* output, ZVX_STIR* other,
                         Ahead ahead = prefetchOwn);
  ZVX_ReturnCode collectWith(ZVX_TRBX_Resource_Set& children, std::vector<ZVX_Record*>& out);
  // A new information record of the kind of type (null when it cannot be made).
  static ZVX_REIR* newInformationRecord(uint32_t type, const ZVX_Resource_ID* id);
  // With the information record made (unusable when it is null).
  explicit ZVX_TRBX_Resource(std::unique_ptr<ZVX_REIR> made);

  // Points the slots at the resource's sums, reset (made first when it has
  // none; none on an allocation failure).
  void makeSlots();
  // No slots, as in a resource made anew; the sums stay in place for the next initStatistics.
  void dropSlots() {
    input = output = other = nullptr;
    deferred = false;
    deferredSlot = -1;
    pendingFlow = nullptr;
  }
  // A node's initStatistics with its sums placed in the broker's store: the
  // slots are not pointed at them nor reset yet (settleSlots does both when
  // they are asked for); false when the sums are not placed.
  bool deferSlots();
  // Deferred slots as initStatistics and the node's sums would have left
  // them: reset, and slot (0 input, 1 output, 2 other; -1 none) a copy of
  // figures (when given).
  void settleDeferred(const ZVX_STIR* figures);
  void settleSlots() const {
    if (pendingFlow || deferred) const_cast<ZVX_TRBX_Resource*>(this)->settleNow();
  }
  void settleNow() {
    resolvePending();
    if (deferred) settle();
  }
  virtual void settle() { settleDeferred(nullptr); }
  // A pending node (pendingFlow) as its flow's initStatistics and sums left
  // it: not initialised when the flow was not initialised since, else
  // deferred, and summed (into pendingSlot) when the flow's sums passed it by.
  // Used before the flow got there, the flow reaches every node.
  void resolvePending();

  // Words first, then the flags: a node takes 128 bytes.
  int status = 0;
  int summed = 0;
  // Released by cleanup().
  std::unique_ptr<ZVX_REIR> info;
  // Observers of sums: null before initStatistics and after cleanup().
  ZVX_STIR* input = nullptr;
  ZVX_STIR* output = nullptr;
  ZVX_STIR* other = nullptr;
  // A node renewed by the kept tree's read: its flow (an observer; the flow
  // owns the node), the flow's inits and sumsPassed then, and the slot its
  // sums copy its statistics into (-1 none, with the flags below).
  ZVX_TRBX_Resource* pendingFlow = nullptr;
  uint32_t pendingAt = 0;
  uint32_t pendingSums = 0;
  // The initStatistics of a kind with children so far.
  uint32_t inits = 0;
  // The last initStatistics passed the children by; the sums that follow
  // may too while sumsPending holds, adding childSums (the children's sums
  // as the read left them) instead; sumsPassed counts them.
  uint32_t sumsPassed = 0;
  // Every child was renewed by the kept tree's read and is pending while the
  // set's changes stay at pendingSet: the next initStatistics passes them by
  // (each takes its state from inits when next used).
  uint64_t pendingSet = 0;
  // Made at the first such read, kept until the resource goes.
  std::unique_ptr<ZVX_Sum_Slots> childSums;

  // The sums known reset since the last initStatistics reset them, by slot:
  // nothing summed into them and not handed out since. Such a slot needs no
  // resetting and adds nothing. The sums' content, not the slots: it stays
  // through dropSlots() and goes with the sums.
  static constexpr uint8_t kInputClean = 1, kOutputClean = 2, kOtherClean = 4, kAllClean = 7;
  mutable uint8_t clean = 0;
  // The slots are deferred (deferSlots): input, output and other are null
  // until settled; clean tells what the placed sums hold as written. The
  // slot the node's sums copied its statistics into, -1 for none.
  bool deferred = false;
  int8_t deferredSlot = -1;
  // A kind whose slots initStatistics defers when its sums are placed.
  bool defers = false;
  bool childrenPending = false;
  bool initPassed = false;
  bool sumsPending = false;
  int8_t pendingSlot = -1;

 private:
  friend struct ZVX_Tree_Reuse;
  // Made at the first initStatistics, kept until cleanup(); not made while
  // the sums are placed.
  std::unique_ptr<ZVX_Sum_Slots> sums;
  // The sums' place in the broker's store (ZVX_Broker::placeSums): observes
  // the store, which the broker keeps while its tree, or the tree kept for its
  // next read, holds this resource. Null: the sums are the resource's own.
  ZVX_Sum_Slots* placed = nullptr;
  // A node of such a tree whose sums are not placed: it defers its slots as
  // a placed one does, and its own sums are made when they are first asked for.
  bool ownLater = false;
  bool defersSums() const { return placed || ownLater; }
};

// Owns its members, in insertion order.
class ZVX_TRBX_Resource_Set {
 public:
  ZVX_TRBX_Resource_Set() = default;
  ~ZVX_TRBX_Resource_Set() { cleanup(); }
  ZVX_TRBX_Resource_Set(const ZVX_TRBX_Resource_Set&) = delete;
  ZVX_TRBX_Resource_Set& operator=(const ZVX_TRBX_Resource_Set&) = delete;

  // Takes ownership of r.
  void insert(ZVX_TRBX_Resource* r) {
    members.insert(r);
    ++changes;
  }
  // Takes r out of the set and destroys it.
  void removeAndDestroy(ZVX_TRBX_Resource* r) {
    members.removeAndDestroy(r);
    ++changes;
  }
  size_t entries() const { return members.size(); }
  // Room for more members than it holds (a read's records tell how many).
  void reserveMore(size_t more) { members.reserve(members.size() + more); }
  ZVX_TRBX_Resource* find(const ZVX_Resource_ID* id) const;
  void print();
  void cleanup() {
    members.clear();
    ++changes;
  }
  // Grows with every change of the members.
  uint64_t changeCount() const { return changes; }
  // Observers of the members, valid while the set holds them.
  const std::vector<ZVX_TRBX_Resource*>& items() const { return members.items(); }

 private:
  friend struct ZVX_Tree_Reuse;
  ZVX_Owning_List<ZVX_TRBX_Resource> members;
  uint64_t changes = 0;
};

// A new resource of kind T built from record (and more, when given), made a
// child of parent and added to set; null for a null record or when it cannot be made (the
// allocation-failure report) or is not usable.
template <class T, class R, class... More>
T* ZVX_InsertChild(ZVX_TRBX_Resource_Set& set, const R* record, const ZVX_TRBX_Resource* parent, More... more) {
  if (!record) return nullptr;
  std::unique_ptr<T> made(ZVX_New<T>(record, more...));
  if (!made) {
    ZVX_ReportAllocationFailure();
    return nullptr;
  }
  if (!made->OK()) return nullptr;
  made->setParent(parent);
  // The set owns it from here; the result observes it while the set holds it.
  T* child = made.release();
  set.insert(child);
  return child;
}

class ZVX_TRBX_Resource_Set_Iterator {
 public:
  explicit ZVX_TRBX_Resource_Set_Iterator(ZVX_TRBX_Resource_Set& s) : set(s) {}
  virtual ~ZVX_TRBX_Resource_Set_Iterator() = default;
  ZVX_TRBX_Resource* getNext() { return next < set.items().size() ? set.items()[next++] : nullptr; }
  void reset() { next = 0; }

 private:
  ZVX_TRBX_Resource_Set& set;  // outlives the iterator
  size_t next = 0;
};

class ZVX_Execution_Group;
class ZVX_Message_Flow;

class ZVX_Execution_Group_Set : public ZVX_TRBX_Resource_Set {
 public:
  ZVX_Execution_Group* findExecutionGroup(const ZVX_Resource_ID* id) const;
};
class ZVX_Message_Flow_Set : public ZVX_TRBX_Resource_Set {
 public:
  ZVX_Message_Flow* findMessageFlow(const ZVX_Resource_ID* id) const;
};
class ZVX_Node_Set : public ZVX_TRBX_Resource_Set {
 public:
  ZVX_Node* findNode(const ZVX_Resource_ID* id) const;
};

class ZVX_Node : public ZVX_TRBX_Resource {
  friend class ZVX_Message_Flow;
 public:
  explicit ZVX_Node(const ZVX_Resource_ID* id);
  explicit ZVX_Node(const ZVX_NOIR* record);
  // The same with its statistics record as stats (read with the record; null:
  // one made anew).
  ZVX_Node(const ZVX_NOIR* record, const ZVX_STIR* stats);
  // The same owning record (taken over as read) and its statistics record
  // made already (stats itself when it was taken over too); usable when both are.
  ZVX_Node(std::unique_ptr<ZVX_NOIR>&& record, std::unique_ptr<ZVX_STIR>&& made, const ZVX_STIR* stats);
  ~ZVX_Node() override;

  void initStatistics() override;
  ZVX_ReturnCode getStatistics(ZVX_STIR* input, ZVX_STIR* output, ZVX_STIR* other) override;
  ZVX_ReturnCode collectRecords(std::vector<ZVX_Record*>& out) override;

  // Observer; the node owns it until cleanup(). Handed out, it may be
  // written through: no longer known to be as last read (deferred slots
  // that copy it are settled first).
  ZVX_STIR* getStatsRecord() const {
    if (pendingFlow || deferredSlot >= 0) settleSlots();
    statsAsRead = false;
    return stats.get();
  }
  // The first statistics record among the node record's children; 1 when none.
  ZVX_ReturnCode findStatistics(ZVX_Record_Set* set);
  ZVX_ReturnCode findStatistics(const ZVX_Record_Index& index);
  // Where the index holds the first statistics record among the children of
  // the record id; null when none.
  // (at, when given: where the index holds the record id, a hint.)
  static ZVX_Record* const* statisticsIn(const ZVX_Record_Index& index, const ZVX_Record_ID* id,
                                         ZVX_Record* const* at = nullptr);
  ZVX_STIR* insertStatistics(const ZVX_STIR* s);
  ZVX_NodeType getNodeType() const;
  void setNodeType(ZVX_NodeType t);
  ZVX_String getSubFlowName() const;
  void setSubFlowName(const ZVX_String* name);
  void setLabel(const ZVX_String* label);
  void markDeleted();
  void undelete();
  int isDeleted() const { return info ? info->isDeleted() : 0; }
  void resetStatistics(ZVX_Broker* broker);
  void cleanup();

 private:
  friend struct ZVX_Tree_Reuse;
  void settle() override;
  // The slot its sums copy its statistics into (0 input, 1 output, 2
  // other), by its type; -1 for none.
  int8_t ownSlot() const;
  // A copy of from when given, else a record with a fresh identifier; into
  // made when given.
  void makeStatistics(const ZVX_STIR* from = nullptr, std::unique_ptr<ZVX_STIR> made = nullptr);
  // A copy of record as the node's information record; for none, or a record
  // of another type, a record made as the other kinds make theirs.
  static std::unique_ptr<ZVX_REIR> infoFor(const ZVX_NOIR* record);
  // Ahead of a walk over nodes: the node's record and statistics record, and
  // for the sums its slots too.
  static void prefetchRecords(const ZVX_TRBX_Resource* r);
  static void prefetchNode(const ZVX_TRBX_Resource* r);
  ZVX_NOIR* record() const { return static_cast<ZVX_NOIR*>(info.get()); }
  // The statistics record is as the kept tree's last reading left it
  // (ZVX_Tree_Reuse::readNode): nothing wrote it or had it handed out since.
  // (Before stats: it takes the base's last bytes.)
  mutable bool statsAsRead = false;
  // Released by cleanup().
  std::unique_ptr<ZVX_STIR> stats;
};

#ifndef ZVX_SHM_REDUCED
// The agent's grouping of a flow's nodes by sub-flow name; it references the
// nodes, the flow owns them.
class ZVX_Sub_Flow {
 public:
  static constexpr int kClassId = 0x7FEA;
  static constexpr int kUnusable = 301;

  ZVX_Sub_Flow() = default;
  explicit ZVX_Sub_Flow(const ZVX_String& name) : name(name) {}
  virtual ~ZVX_Sub_Flow() { cleanup(); }
  ZVX_Sub_Flow(const ZVX_Sub_Flow&) = delete;
  ZVX_Sub_Flow& operator=(const ZVX_Sub_Flow&) = delete;

  int isA() const { return kClassId; }
  int getStatus() const { return status; }
  bool OK() const { return status == 0; }
  ZVX_String getName() const { return name; }
  void insertNode(ZVX_Node* node) {
    if (node) nodes.push_back(node);
  }
  size_t getNodeCount() const { return nodes.size(); }
  const std::vector<ZVX_Node*>& getNodes() const { return nodes; }
  bool alike(const ZVX_String& other) const { return name == other; }
  void initStatistics();
  ZVX_ReturnCode getStatistics(ZVX_STIR* input, ZVX_STIR* output, ZVX_STIR* other);
  void print();
  void cleanup();

 private:
  int status = 0;
  // Observers of sums: null before initStatistics and after cleanup().
  ZVX_STIR* input = nullptr;
  ZVX_STIR* output = nullptr;
  ZVX_STIR* other = nullptr;
  // Made at the first initStatistics, kept until cleanup().
  std::unique_ptr<ZVX_Sum_Slots> sums;
  int summed = 0;
  ZVX_String name;
  // Observers of the flow's nodes; the flow empties the sub-flows before its nodes go.
  std::vector<ZVX_Node*> nodes;
};

class ZVX_Sub_Flow_Set {
 public:
  ZVX_Sub_Flow_Set() = default;
  ~ZVX_Sub_Flow_Set() { cleanup(); }
  ZVX_Sub_Flow_Set(const ZVX_Sub_Flow_Set&) = delete;
  ZVX_Sub_Flow_Set& operator=(const ZVX_Sub_Flow_Set&) = delete;
  // Takes ownership of s.
  void insert(ZVX_Sub_Flow* s) { members.insert(s); }
  size_t entries() const { return members.size(); }
  ZVX_Sub_Flow* findSubFlow(const ZVX_String& name) const;
  ZVX_Sub_Flow* findSubFlow(const ZVX_Node* node) const;
  void print();
  void cleanup() { members.clear(); }
  // Observers of the members, valid while the set holds them.
  const std::vector<ZVX_Sub_Flow*>& items() const { return members.items(); }

 private:
  ZVX_Owning_List<ZVX_Sub_Flow> members;
};

class ZVX_Sub_Flow_Set_Iterator {
 public:
  explicit ZVX_Sub_Flow_Set_Iterator(ZVX_Sub_Flow_Set& s) : set(s) {}
  virtual ~ZVX_Sub_Flow_Set_Iterator() = default;
  ZVX_Sub_Flow* getNext() { return next < set.items().size() ? set.items()[next++] : nullptr; }

 private:
  ZVX_Sub_Flow_Set& set;  // outlives the iterator
  size_t next = 0;
};
#endif

class ZVX_Message_Flow : public ZVX_TRBX_Resource {
 public:
  explicit ZVX_Message_Flow(const ZVX_Resource_ID* id);
  explicit ZVX_Message_Flow(const ZVX_MFIR* record);
  ~ZVX_Message_Flow() override;

  void initStatistics() override;
  ZVX_ReturnCode getStatistics(ZVX_STIR* input, ZVX_STIR* output, ZVX_STIR* other) override;
  void print() override;
  ZVX_ReturnCode collectRecords(std::vector<ZVX_Record*>& out) override;

  ZVX_Node_Set& getNodes() { return nodeSet; }
  size_t nodes() const { return nodeSet.entries(); }
  ZVX_Node* findNode(const ZVX_Resource_ID* id) const { return id ? nodeSet.findNode(id) : nullptr; }
  ZVX_Node* insertNode(const ZVX_Resource_ID* id);
  ZVX_Node* insertNode(const ZVX_NOIR* record);
  ZVX_ReturnCode findNodes(ZVX_Record_Set* set, int keepAll);
  // own (when given): where the index holds the flow's record, a hint.
  ZVX_ReturnCode findNodes(const ZVX_Record_Index& index, int keepAll, ZVX_Record* const* own = nullptr);
  void resetStatistics(ZVX_Broker* broker);
  void cleanup();

 private:
  // A new node of the record at at, with the statistics record at statsAt
  // (null: none found): the records taken over from the index when it gives them.
  ZVX_Node* readNode(const ZVX_Record_Index& index, ZVX_Record* const* at, ZVX_Record* const* statsAt);
  // node's names and the rest assigned from record, without changing a record
  // the index gave it.
  static void reassign(const ZVX_Record_Index& index, ZVX_Node* node, const ZVX_NOIR* record);

 public:
#ifndef ZVX_SHM_REDUCED
  ZVX_Sub_Flow_Set& getSubFlows() { return subFlows; }
  ZVX_Sub_Flow* findSubFlow(const ZVX_String& name) const { return subFlows.findSubFlow(name); }
  ZVX_ReturnCode buildSubFlowCollection();
#endif

 private:
  friend struct ZVX_Tree_Reuse;
  friend class ZVX_Execution_Group;
  // A group's walk over its flows: the flow's slots and its first nodes.
  static void prefetchFlow(const ZVX_TRBX_Resource* r);
  ZVX_Node_Set nodeSet;
#ifndef ZVX_SHM_REDUCED
  ZVX_Sub_Flow_Set subFlows;
  int subFlowsBuilt = 0;
  // A search found no node with a sub-flow name when the namings counted
  // namelessAt (ZVX_SubFlowNamings) and the node set namelessSet changes:
  // while both stay, no node has one and the collection stays empty.
  uint64_t namelessAt = UINT64_MAX;
  uint64_t namelessSet = 0;
#endif
};

class ZVX_Execution_Group : public ZVX_TRBX_Resource {
 public:
  explicit ZVX_Execution_Group(const ZVX_Resource_ID* id);
  explicit ZVX_Execution_Group(const ZVX_EGIR* record);
  ~ZVX_Execution_Group() override;

  void initStatistics() override;
  ZVX_ReturnCode getStatistics(ZVX_STIR* input, ZVX_STIR* output, ZVX_STIR* other) override;
  void print() override;
  ZVX_ReturnCode collectRecords(std::vector<ZVX_Record*>& out) override;

  ZVX_Message_Flow_Set& getMessageFlows() { return flows; }
  size_t messageFlows() const { return flows.entries(); }
  ZVX_Message_Flow* findMessageFlow(const ZVX_Resource_ID* id) const { return id ? flows.findMessageFlow(id) : nullptr; }
  int getProcessId() const;
  void setProcessId(int pid);
  ZVX_Message_Flow* insertMessageFlow(const ZVX_Resource_ID* id);
  ZVX_Message_Flow* insertMessageFlow(const ZVX_MFIR* record);
  ZVX_ReturnCode findMessageFlows(ZVX_Record_Set* set, int keepAll);
  // at (when given): where the index holds the group's record, a hint.
  ZVX_ReturnCode findMessageFlows(const ZVX_Record_Index& index, int keepAll, ZVX_Record* const* at = nullptr);
  void resetStatistics(ZVX_Broker* broker);
  void cleanup();

#ifndef ZVX_SHM_REDUCED
  // Job information of the group's process, filled by the statistics reader.
  char jobName[21] = {0};
  char startTime[17] = "0000000000000000";
  char asid[5] = {0};
  int processFound = 0;
#endif

 private:
  friend struct ZVX_Tree_Reuse;
  ZVX_Message_Flow_Set flows;
};
