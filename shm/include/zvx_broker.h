// One process's view of one broker's shared memory and the root of its
// resource tree: constructing it creates or attaches the segment and places
// the statistics area; the event areas are placed on first use.
//
// Readers: flush(), readStatsArea(0), initStatistics(), then the sums;
// resetStatistics(1) resets every node's statistics in place and stamps the
// broker record. flush() empties the tree; the read after it gives what a
// fresh read gives, but takes the flushed resources back in place when the
// area still holds what they were read from (the flushed tree's memory is
// kept until that read or the broker's end). Writer operations (the broker-side plug-in's side): build
// the tree with insertExecutionGroup / insertMessageFlow / insertNode, write
// it with populateStatsArea, count messages with updateStatistics, post
// events with setEventTemplate and postEvent.
//
// Lock order, for the writer and the reader alike: the statistics-area lock
// before any record lock. A record's lock (and its lock file) is held only
// around the write of that record. A reset holds the area lock from its read to its
// last write and each record's lock around that record's rewrite; an update
// holds the record's lock, and at the maximum count gives it back before the
// reset takes the area lock, then takes it again.
//
// A broker object is used by one thread at a time.
#pragma once
#include <cstdint>
#include <memory>

#include "zvx_events_area.h"
#include "zvx_resource.h"
#include "zvx_shared_memory.h"

class ZVX_Broker : public ZVX_TRBX_Resource {
 public:
  // Status of a broker whose segment lock stayed held elsewhere past its
  // bounded wait (zvx_name_mutex.h); otherwise 301 when not usable.
  static constexpr int kBusy = ZVX_Shared_Memory::kBusy;
  // Unusable for a UUID that is not UUID text (hexadecimal digits and "-"):
  // it names files. Read-only (the dump tool): the segment must exist; the
  // reader operations and dump work, resets and writer operations do nothing.
  explicit ZVX_Broker(const ZVX_Resource_ID* id, ZVX_Shm_Access access = ZVX_Shm_Access::CreateOrAttach);
  ~ZVX_Broker() override;

  // The broker temporary directory, ending in "/".
  static ZVX_String getTempDirectory();

  void cleanup();
  ZVX_BRIR* getInformationRecord() const { return static_cast<ZVX_BRIR*>(info.get()); }
  // Observers: the broker owns these; they live until cleanup() or its destruction.
  ZVX_Shared_Memory* getSegment() const { return segment.get(); }
  ZVX_Stats_Area* getStatsArea() const { return statsArea.get(); }
  ZVX_Events_Area* getEventsArea() const { return eventsArea.get(); }

  // The segment is gone or replaced (ZVX_Shared_Memory::isReplaced): this
  // object reads no more of what the writer writes; a new one attaches the
  // current segment.
  bool segmentReplaced() const;
  // The broker record a read takes from records (area order): the first
  // whose UUID is uuid, else the first; *other (when given) the first other
  // broker record, null when there is none.
  static const ZVX_Record* brokerRecordOf(const std::vector<ZVX_Record*>& records, const ZVX_String& uuid,
                                          const ZVX_Record** other);

  // Reader operations.
  ZVX_ReturnCode readStatsArea(int keepAll);
  void flush();
  ZVX_Execution_Group_Set& getExecutionGroups() { return groups; }
  ZVX_Execution_Group* findExecutionGroup(const ZVX_Resource_ID* id) const {
    return id ? groups.findExecutionGroup(id) : nullptr;
  }
  ZVX_ReturnCode findExecutionGroups(ZVX_Record_Set* set, int keepAll);
  ZVX_ReturnCode findExecutionGroups(const ZVX_Record_Index& index, int keepAll);
  void initStatistics() override;
  ZVX_ReturnCode getStatistics(ZVX_STIR* input, ZVX_STIR* output, ZVX_STIR* other) override;
  void print() override;
  ZVX_ReturnCode collectRecords(std::vector<ZVX_Record*>& out) override;
  uint32_t lastResetTime() const;
  // 0 done; 8 not usable; 9 the area lock, or a record lock, was not taken
  // (busy elsewhere past its bounded wait: the records after it are left as
  // they are).
  ZVX_ReturnCode resetStatistics(int inPlace);
  bool isEmpty();
  bool isEventAreaEmpty();
  ZVX_ReturnCode getEvents(ZVX_Ordered_Record_Set* events);
  void dump();

  // Writer operations.
  ZVX_Execution_Group* insertExecutionGroup(const ZVX_Resource_ID* id);
  ZVX_Execution_Group* insertExecutionGroup(const ZVX_EGIR* record);
  void deleteNode(ZVX_Node* node);
  ZVX_ReturnCode putRecord(ZVX_Record* record);
  ZVX_ReturnCode getRecord(ZVX_Record* record);
  ZVX_ReturnCode populateStatsArea();
  ZVX_ReturnCode updateStatistics(ZVX_STIR* stats, _TimeStamp first, _TimeStamp second, int size);
  // Resets one statistics record in place under its lock: 8 not usable, 3 no
  // record, 9 its lock not taken, 4 a record not read from the area, else the
  // code of the re-read or the rewrite.
  ZVX_ReturnCode resetStatistics(ZVX_STIR* stats);
  int setEventTemplate(ZVX_EVTR* eventTemplate);
  ZVX_ReturnCode postEvent(ZVX_EVDR* event);

 private:
  // Usable and not read-only: record locks and writes are allowed.
  bool writable() const { return OK() && segment && !segment->isReadOnly(); }
  bool placeEventsArea();
  // Writes the tree's records; the broker record only when it has a place in
  // the area or appendBroker is set. Statistics records under their locks.
  void writeTree(bool appendBroker);

  // Owned; cleanup() releases the areas before the segment they lie in.
  std::unique_ptr<ZVX_Shared_Memory> segment;
  std::unique_ptr<ZVX_Stats_Area> statsArea;
  std::unique_ptr<ZVX_Events_Area> eventsArea;
  // The sums of the tree learnt at the last read into an empty tree, in walk
  // order; its resources observe them. Declared before the tree, released
  // after it and the kept tree.
  std::unique_ptr<ZVX_Sum_Slots[]> sumStore;
  ZVX_Execution_Group_Set groups;
  // A record lock of the reset in progress was not taken.
  bool recordLockFailed = false;
  // The last read's tree kept through flush() for the next read (src/zvx_tree_reuse.h).
  std::unique_ptr<class ZVX_Tree_Plan> plan;
};
