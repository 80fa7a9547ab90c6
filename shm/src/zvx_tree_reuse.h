// The tree of a broker's last read, kept through flush() for the next read.
//
// A read into an empty tree (the readers' flush, read, init, sums) is learnt:
// the place of every record, the bytes that decide the tree's shape (every
// byte of each information record, the header of each statistics record) and
// which resource took which record. flush() then keeps the tree here instead
// of destroying it. The next read into the empty tree takes it back only when
// the area still holds those bytes up to the same end: each resource is read
// again in place from the record it took, exactly as a resource made anew from
// that record would be (its lock, slots, sub-flows and job data as new), and
// each node's statistics from its record. Anything else, and the kept tree is
// destroyed and the area read anew. The result is always the tree a fresh read
// gives; only its cost changes. The kept tree holds the memory the tree held.
// The sums of a tree learnt lie in one store in walk order, which the broker
// owns (ZVX_Broker::sumStore) and the resources observe. The nodes read again
// are left pending: their flow's next initStatistics passes them by, and so
// do its sums (adding what the read summed of them) while nothing used them;
// each takes its state when next used (ZVX_TRBX_Resource::resolvePending).
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "zvx_resource.h"

class ZVX_Broker;

// Allocation failures the model reported in this thread so far.
uint64_t ZVX_ShmAllocationFailures();

class ZVX_Tree_Plan {
 public:
  ZVX_Tree_Plan() = default;
  ~ZVX_Tree_Plan() { forget(); }
  ZVX_Tree_Plan(const ZVX_Tree_Plan&) = delete;
  ZVX_Tree_Plan& operator=(const ZVX_Tree_Plan&) = delete;

  // A record as the scan handed it over: its place and type.
  struct Scanned {
    const unsigned char* at;
    uint32_t type;
  };
  // After a read into an empty tree that scanned records (area order, last
  // the last of them, brokerRecord the place among them of the broker record
  // the read took, -1 for none) from first up to end without a failure:
  // learns the plan of broker's tree. took: what the read's nodes took over
  // (their places among records), which need not be looked up again.
  void learn(ZVX_Broker& broker, const unsigned char* first, const unsigned char* end,
             const std::vector<Scanned>& records, const ZVX_Record* last, int64_t brokerRecord,
             const ZVX_Node_Takes& took, int keepAll,
             ZVX_ReturnCode rebuilt, std::unique_ptr<ZVX_Sum_Slots[]>& store);
  // Drops the plan and destroys a kept tree.
  void forget();
  // flush(): keeps the tree of groups (leaving it empty) when a plan is held,
  // else destroys it.
  void keep(ZVX_Execution_Group_Set& groups);
  // A read into the empty tree: true, with the read's code in rc, when the
  // kept tree was read again in place and is back in broker's groups.
  bool takeBack(ZVX_Broker& broker, const unsigned char* first, const unsigned char* end, int keepAll,
                ZVX_ReturnCode* rc);

 private:
  struct Place {
    uint64_t offset;  // from the first position
    uint64_t size;
    uint32_t type;
    uint64_t saved;  // where its deciding bytes start in saved
  };
  struct Run {
    uint64_t offset;  // from the first position, in the area and in saved alike
    uint64_t size;
  };
 public:
  struct Take {
    ZVX_TRBX_Resource* resource;  // observes the tree learnt (the broker's or kept)
    uint32_t kind;  // the record type of the resource's information record
    // A node's own slot as the last reading found its type (see named).
    int8_t slot = -1;
    int64_t info;   // index into places
    int64_t stats;  // nodes: index of the statistics record, -1 for none
    // The information record (an observer, for comparison only) whose names
    // the last reading found equal to the bytes, and its count of name (and
    // node type) changes then: while both stay, the names and the node type
    // need no reading.
    const ZVX_REIR* named = nullptr;
    uint32_t names = 0;
    // Where the fields after the UUID and label begin in those bytes.
    uint32_t tail = 0;
    // A node's statistics record at its last reading: asked for ahead of the
    // walk with named, never read through (either may be gone by then).
    const ZVX_STIR* statsSeen = nullptr;
  };
 private:
  bool sameBytes(const unsigned char* first) const;
  // The deciding bytes of places[i] as saved.
  bool samePlace(const unsigned char* first, int64_t i) const;
  // A record's deciding bytes: all of an information record, the header of
  // a statistics record.
  static uint64_t deciding(const Place& p) { return p.type == ZVX_STIR_TYPE ? ZVX_Record::kHeaderSize : p.size; }

  bool held = false;
  int keepAll = 0;
  ZVX_ReturnCode rebuilt;
  uint64_t length = 0;  // end - first of the learnt read
  int64_t brokerRecord = -1;
  ZVX_Record_ID brokerId{};  // the groups' parent
  std::vector<Place> places;
  std::vector<Run> runs;  // the deciding bytes of the records no resource took, in area order
  std::vector<unsigned char> saved;
  std::vector<Take> takes;  // tree order: a group, its flows, each followed by its nodes
  ZVX_Execution_Group_Set kept;
};
