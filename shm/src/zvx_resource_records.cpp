/*
 * Copies, serialises, compares and prints the records that carry a resource's UUID and label, and
 * the kinds that add a reset time, a process id, or a node type and sub-flow name. put and get
 * handle the header and the two names in one fixed order, then hand over to putExtra and getExtra,
 * so a kind that stores more must keep those two in step with its extraSize. A successful read or
 * assignment replaces the names and raises the names counter.
 */
#include "zvx_resource_records.h"

#include <atomic>

namespace {
// Raised by noteNaming when a record ends up with a non-empty sub-flow name. Relaxed order is
// enough for a bare tally that publishes no other data.
std::atomic<uint64_t> gNamings{0};
}  // namespace

uint64_t ZVX_SubFlowNamings() { return gNamings.load(std::memory_order_relaxed); }

void ZVX_NOIR::noteNaming() const {
  if (subFlow.size() != 0) gNamings.fetch_add(1, std::memory_order_relaxed);
}

// Pads the label to 20 characters so the colons line up: "UUID" gets 16 blanks. A longer label is
// not cut.
std::string ZVX_PrintField(const char* label, const std::string& value) {
  return ZVX_FormatText("%-20s: %s", label, value.c_str());
}

std::string ZVX_Narrow(const ZVX_String& s) {
  const char* text = s.getcValue();
  // Building a std::string from a null pointer is undefined, so null becomes empty text.
  return text ? text : "";
}

ZVX_REIR::ZVX_REIR(ZVX_RecordType t, const ZVX_Resource_ID* id) : ZVX_Record(t, id != nullptr) {
  if (id) {
    uuid = *id->getUuid();
    label = *id->getLabel();
  }
}

ZVX_REIR& ZVX_REIR::operator=(const ZVX_REIR& other) {
  // Tests the target, not the source: assigning to an unusable record changes nothing and reports
  // nothing.
  if (this == &other || !OK()) return *this;
  ZVX_Record::operator=(other);
  uuid = other.uuid;
  label = other.label;
  ++names;
  return *this;
}

int ZVX_REIR::alike(const ZVX_Resource_ID* id) const {
  return id && uuid == *id->getUuid() && label == *id->getLabel() ? 1 : 0;
}

uint64_t ZVX_REIR::size() const {
  // Must equal the bytes put writes. An unusable record gives 0, which writeRecord turns into a
  // no-space result.
  return OK() ? kHeaderSize + uuid.binarySize() + label.binarySize() + extraSize() : 0;
}

bool ZVX_REIR::put(ZVX_Shm_Cursor& c) {
  return beginPut(c) && uuid.put(c) && label.put(c) && putExtra(c);
}

bool ZVX_REIR::get(ZVX_Shm_Cursor& c) {
  if (!OK()) return false;
  const uint64_t start = c.offset();
  void* at = c.address();
  ZVX_Record_Header h;
  if (!readHeader(c, h)) return false;
  if (uuid.OK() && label.OK() && uuid.size() == 0 && label.size() == 0) {
    // Empty names (a record made for the read) are read in place: a failed
    // read leaves them empty again.
    if (!uuid.get(c) || !label.get(c) || !getExtra(c)) {
      // Back to empty and usable (a read whose buffer failed left it unusable).
      ZVX_String u, l;
      uuid.swap(u);
      label.swap(l);
      return failAt(c, start);
    }
  } else {
    ZVX_String u, l;
    // Reading into temporaries keeps the old names if a later part fails. getExtra comes last
    // because its success already changes the record.
    if (!u.get(c) || !l.get(c) || !getExtra(c)) return failAt(c, start);
    uuid.swap(u);
    label.swap(l);
  }
  acceptHeader(h, at);
  ++names;
  return true;
}

void ZVX_REIR::resourceLines(std::vector<std::string>& out) const {
  ZVX_Record::printLines(out);
  out.push_back(ZVX_PrintField("UUID", ZVX_Narrow(uuid)));
  out.push_back(ZVX_PrintField("Label", ZVX_Narrow(label)));
}

void ZVX_REIR::printLines(std::vector<std::string>& out) const { resourceLines(out); }

ZVX_BRIR& ZVX_BRIR::operator=(const ZVX_BRIR& other) {
  // Repeats the base's test because the base returns no failure; otherwise resetTime would change
  // while the names stayed old.
  if (this == &other || !OK()) return *this;
  ZVX_REIR::operator=(other);
  resetTime = other.resetTime;
  return *this;
}

void ZVX_BRIR::printLines(std::vector<std::string>& out) const {
  out.push_back(ZVX_PrintField("Reset Time", ZVX_Format1901(resetTime)));
  resourceLines(out);
}

ZVX_EGIR& ZVX_EGIR::operator=(const ZVX_EGIR& other) {
  if (this == &other || !OK()) return *this;
  ZVX_REIR::operator=(other);
  processId = other.processId;
  return *this;
}

void ZVX_EGIR::printLines(std::vector<std::string>& out) const {
  // A process id of 0 counts as not known.
  out.push_back(ZVX_PrintField("Process ID", processId ? std::to_string(processId) : std::string("n/a")));
  resourceLines(out);
}

ZVX_NOIR& ZVX_NOIR::operator=(const ZVX_NOIR& other) {
  if (this == &other || !OK()) return *this;
  ZVX_REIR::operator=(other);
  nodeType = other.nodeType;
  subFlow = other.subFlow;
  namesChanged();
  noteNaming();
  return *this;
}

bool ZVX_NOIR::putExtra(ZVX_Shm_Cursor& c) const {
  const uint32_t t = nodeType;
  return c.put(t) && subFlow.put(c);
}

bool ZVX_NOIR::getExtra(ZVX_Shm_Cursor& c) {
  uint32_t t = 0;
  if (!c.get(t)) return false;
  if (subFlow.OK() && subFlow.size() == 0) {
    // An empty name is read in place (left empty when the read fails).
    if (!subFlow.get(c)) {
      ZVX_String empty;
      subFlow.swap(empty);
      return false;
    }
  } else {
    ZVX_String s;
    if (!s.get(c)) return false;
    subFlow.swap(s);
  }
  // Set after the sub-flow name is read, so a failed read keeps the old node type.
  nodeType = static_cast<ZVX_NodeType>(t);
  namesChanged();
  noteNaming();
  return true;
}

void ZVX_NOIR::printLines(std::vector<std::string>& out) const {
  resourceLines(out);
  out.push_back(ZVX_PrintField("Node type", ZVX_FormatText("%i", static_cast<int>(nodeType))));
  out.push_back(ZVX_PrintField("Sub-flow name", ZVX_Narrow(subFlow)));
}
