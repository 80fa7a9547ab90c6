// Resource information records of the statistics area: one per broker,
// execution group, message flow and node, naming the resource by UUID and
// label. Layout after the 40-byte header (host byte order, strings in their
// binary form {u32 L, L 16-bit characters, u16 0}):
//   ZVX_REIR (1), ZVX_MFIR (4)  UUID, label
//   ZVX_BRIR (2)                UUID, label, u32 reset time (seconds since 1901, 0 never)
//   ZVX_EGIR (3)                UUID, label, i32 process id (0 not known)
//   ZVX_NOIR (5)                UUID, label, u32 node type, sub-flow name
// Parents: groups name the broker record, flows their group's, nodes their
// flow's. Reading and writing follow the record base's rules (zvx_record.h).
#pragma once
#include "zvx_record.h"

struct ZVX_Tree_Reuse;

enum ZVX_NodeType : uint32_t {
  ZVX_NODE_INPUT = 1,
  ZVX_NODE_OUTPUT = 2,
  ZVX_NODE_OTHER = 3,
  ZVX_NODE_SUBFLOW_INPUT = 4,   // input for sub-flow sums, other for flow sums
  ZVX_NODE_SUBFLOW_OUTPUT = 5,  // output for sub-flow sums, other for flow sums
};

class ZVX_REIR : public ZVX_Record {
 public:
  // A fresh identifier exactly when id is given; UUID and label from id.
  ZVX_REIR(ZVX_RecordType type, const ZVX_Resource_ID* id);
  ZVX_REIR& operator=(const ZVX_REIR& other);
  ZVX_REIR(const ZVX_REIR&) = default;

  void setUuid(const ZVX_String* s) {
    if (!s) return;
    uuid = *s;
    ++names;
  }
  void setLabel(const ZVX_String* s) {
    if (!s) return;
    label = *s;
    ++names;
  }
  ZVX_String getUuid() const { return uuid; }
  ZVX_String getLabel() const { return label; }
  // The same without a copy; valid while the record is.
  const ZVX_String& uuidValue() const { return uuid; }
  const ZVX_String& labelValue() const { return label; }
  ZVX_Resource_ID getResourceId() const { return ZVX_Resource_ID(&uuid, &label); }
  int alike(const ZVX_Resource_ID* id) const;

  uint64_t size() const override;
  bool get(ZVX_Shm_Cursor& c) override;
  bool put(ZVX_Shm_Cursor& c) override;
  void printLines(std::vector<std::string>& out) const override;

 protected:
  // The kind's fields after the label: their size, writing, and reading (all
  // or nothing: the kind changes only when its read succeeds).
  virtual uint64_t extraSize() const { return 0; }
  virtual bool putExtra(ZVX_Shm_Cursor&) const { return true; }
  virtual bool getExtra(ZVX_Shm_Cursor&) { return true; }
  void resourceLines(std::vector<std::string>& out) const;
  // Every change of a name (UUID, label, a kind's sub-flow name) counts
  // here, and of a node's type.
  void namesChanged() { ++names; }

 private:
  friend struct ZVX_Tree_Reuse;
  // Before the names: a walk that passes them by reads it with the header.
  uint32_t names = 0;
  ZVX_String uuid;
  ZVX_String label;
};

class ZVX_BRIR : public ZVX_REIR {
 public:
  explicit ZVX_BRIR(const ZVX_Resource_ID* id) : ZVX_REIR(ZVX_BRIR_TYPE, id) {}
  ZVX_BRIR(const ZVX_BRIR&) = default;
  ZVX_BRIR& operator=(const ZVX_BRIR& other);
  void setResetTime(uint32_t seconds) { resetTime = seconds; }
  uint32_t getResetTime() const { return resetTime; }
  void printLines(std::vector<std::string>& out) const override;

 protected:
  uint64_t extraSize() const override { return 4; }
  bool putExtra(ZVX_Shm_Cursor& c) const override { return c.put(resetTime); }
  bool getExtra(ZVX_Shm_Cursor& c) override { return c.get(resetTime); }

 private:
  uint32_t resetTime = 0;
};

class ZVX_EGIR : public ZVX_REIR {
 public:
  explicit ZVX_EGIR(const ZVX_Resource_ID* id) : ZVX_REIR(ZVX_EGIR_TYPE, id) {}
  ZVX_EGIR(const ZVX_EGIR&) = default;
  ZVX_EGIR& operator=(const ZVX_EGIR& other);
  void setProcessId(int32_t pid) { processId = pid; }
  int32_t getProcessId() const { return processId; }
  void printLines(std::vector<std::string>& out) const override;

 protected:
  uint64_t extraSize() const override { return 4; }
  bool putExtra(ZVX_Shm_Cursor& c) const override { return c.put(processId); }
  bool getExtra(ZVX_Shm_Cursor& c) override { return c.get(processId); }

 private:
  friend struct ZVX_Tree_Reuse;
  int32_t processId = 0;
};

class ZVX_MFIR : public ZVX_REIR {
 public:
  explicit ZVX_MFIR(const ZVX_Resource_ID* id) : ZVX_REIR(ZVX_MFIR_TYPE, id) {}
};

class ZVX_NOIR : public ZVX_REIR {
 public:
  explicit ZVX_NOIR(const ZVX_Resource_ID* id) : ZVX_REIR(ZVX_NOIR_TYPE, id) {}
  ZVX_NOIR(const ZVX_NOIR&) = default;
  ZVX_NOIR& operator=(const ZVX_NOIR& other);
  void setNodeType(ZVX_NodeType t) {
    nodeType = t;
    namesChanged();
  }
  ZVX_NodeType getNodeType() const { return nodeType; }
  void setSubFlowName(const ZVX_String* s) {
    if (!s) return;
    subFlow = *s;
    namesChanged();
    noteNaming();
  }
  ZVX_String getSubFlowName() const { return subFlow; }
  // The same without a copy; valid while the record is.
  const ZVX_String& subFlowName() const { return subFlow; }
  void printLines(std::vector<std::string>& out) const override;

 protected:
  uint64_t extraSize() const override { return 4 + subFlow.binarySize(); }
  bool putExtra(ZVX_Shm_Cursor& c) const override;
  bool getExtra(ZVX_Shm_Cursor& c) override;

 private:
  friend struct ZVX_Tree_Reuse;
  // Counts a sub-flow name taken that is not empty (ZVX_SubFlowNamings).
  void noteNaming() const;
  ZVX_NodeType nodeType = ZVX_NODE_OTHER;
  ZVX_String subFlow;
};

// How many times so far a node record of this process took a sub-flow name
// that is not empty: a count that only grows.
uint64_t ZVX_SubFlowNamings();

// "Label               : value": the label blank-padded to 20, then ": ".
std::string ZVX_PrintField(const char* label, const std::string& value);
// The narrow copy of s, or "" when it cannot be made.
std::string ZVX_Narrow(const ZVX_String& s);
