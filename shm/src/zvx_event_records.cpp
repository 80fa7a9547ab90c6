/*
 * Writes three kinds of record through a shared-memory cursor, reads them back and prints them:
 * one of variable-length texts, one of fixed-length message fields, and one that joins a record of
 * each. put and get must handle the same fields in the same order. Each get fills local values
 * first and assigns these members once the whole record has been read, so a failed read leaves
 * them as they were. The joined record shares its text record among copies and replaces it instead
 * of changing it.
 */
#include "zvx_event_records.h"

#include <cstring>

#include <jx/jxc.h>

#include "zvx_time.h"

namespace {

void copyText(ZVX_String& to, const ZVX_String* from) {
  if (from) to = *from;
}

}  // namespace

ZVX_EVTR::ZVX_EVTR(const ZVX_String* executionGroup, const ZVX_String* messageFlow, const ZVX_String* n,
                   ZVX_NodeType type, const ZVX_String* text)
    : ZVX_Record(ZVX_EVTR_TYPE, executionGroup != nullptr), nodeType(type) {
  copyText(group, executionGroup);
  copyText(flow, messageFlow);
  copyText(node, n);
  copyText(message, text);
}

ZVX_EVTR& ZVX_EVTR::operator=(const ZVX_EVTR& other) {
  if (this == &other || !OK()) return *this;
  ZVX_Record::operator=(other);
  group = other.group;
  flow = other.flow;
  node = other.node;
  nodeType = other.nodeType;
  message = other.message;
  return *this;
}

// Compares contents only, so records with different identifiers can be equal, which is how a
// template already stored is recognised. Only this side's OK is checked here.
int ZVX_EVTR::operator==(const ZVX_EVTR& other) const {
  return OK() && group == other.group && flow == other.flow && node == other.node && nodeType == other.nodeType &&
                 message == other.message
             ? 1
             : 0;
}

uint64_t ZVX_EVTR::size() const {
  // The 4 is nodeType, which put writes as a uint32_t; the sum has to follow put's fields.
  return OK() ? kHeaderSize + group.binarySize() + flow.binarySize() + node.binarySize() + 4 + message.binarySize()
              : 0;
}

bool ZVX_EVTR::put(ZVX_Shm_Cursor& c) {
  const uint32_t t = nodeType;
  return beginPut(c) && group.put(c) && flow.put(c) && node.put(c) && c.put(t) && message.put(c);
}

bool ZVX_EVTR::get(ZVX_Shm_Cursor& c) {
  if (!OK()) return false;
  const uint64_t start = c.offset();
  // Taken before the header moves the cursor, since acceptHeader is given the place where the
  // record begins.
  void* at = c.address();
  ZVX_Record_Header h;
  if (!readHeader(c, h)) return false;
  ZVX_String g, f, n, m;
  uint32_t t = 0;
  if (!g.get(c) || !f.get(c) || !n.get(c) || !c.get(t) || !m.get(c)) return failAt(c, start);
  acceptHeader(h, at);
  group = g;
  flow = f;
  node = n;
  nodeType = static_cast<ZVX_NodeType>(t);
  message = m;
  return true;
}

void ZVX_EVTR::printLines(std::vector<std::string>& out) const {
  ZVX_Record::printLines(out);
  out.push_back(ZVX_PrintField("Execution Group", ZVX_Narrow(group)));
  out.push_back(ZVX_PrintField("Message Flow", ZVX_Narrow(flow)));
  out.push_back(ZVX_PrintField("Node", ZVX_Narrow(node)));
  out.push_back(ZVX_PrintField("Node Type", ZVX_FormatText("%i", static_cast<int>(nodeType))));
  out.push_back(ZVX_PrintField("Message text", ZVX_Narrow(message)));
}

ZVX_EVDR::ZVX_EVDR(const JXMD* descriptor, int32_t threadId) : ZVX_Record(ZVX_EVDR_TYPE, descriptor != nullptr) {
  std::memset(&body, 0, sizeof body);
  body.eventTime = ZVX_Time::wallSeconds1901();
  // Stored unsigned and cast back when printed: -1 is kept as 4294967295 and shown as -1.
  body.threadId = static_cast<uint32_t>(threadId);
  if (descriptor) {
    // The copies below take their lengths from the target's constants, so a descriptor field of
    // another size has to stop the build.
    static_assert(sizeof descriptor->MsgId == kIdLength && sizeof descriptor->CorrelId == kIdLength);
    static_assert(sizeof descriptor->PutApplName == kApplNameLength);
    static_assert(sizeof descriptor->PutDate == kDateLength && sizeof descriptor->PutTime == kDateLength);
    std::memcpy(body.msgId, descriptor->MsgId, kIdLength);
    std::memcpy(body.correlId, descriptor->CorrelId, kIdLength);
    body.putApplType = descriptor->PutApplType;
    std::memcpy(body.putApplName, descriptor->PutApplName, kApplNameLength);
    std::memcpy(body.putDate, descriptor->PutDate, kDateLength);
    std::memcpy(body.putTime, descriptor->PutTime, kDateLength);
  }
}

ZVX_EVDR& ZVX_EVDR::operator=(const ZVX_EVDR& other) {
  if (this == &other || !OK()) return *this;
  ZVX_Record::operator=(other);
  body = other.body;
  return *this;
}

// Fields go out one at a time, so padding inside body never reaches the area.
bool ZVX_EVDR::put(ZVX_Shm_Cursor& c) {
  return beginPut(c) && c.put(body.eventTime) && c.put(body.threadId) && c.write(body.msgId, kIdLength) &&
         c.write(body.correlId, kIdLength) && c.put(body.putApplType) && c.write(body.putApplName, kApplNameLength) &&
         c.write(body.putDate, kDateLength) && c.write(body.putTime, kDateLength);
}

bool ZVX_EVDR::get(ZVX_Shm_Cursor& c) {
  if (!OK()) return false;
  const uint64_t start = c.offset();
  void* at = c.address();
  // A data record has one fixed size, and ZVX_Events_Area steps over old ones by kSize alone, so
  // kSize must stay equal to what put writes.
  if (!c.fits(kSize)) return failAt(c, start);
  ZVX_Record_Header h;
  if (!readHeader(c, h)) return false;
  Body b;
  if (!(c.get(b.eventTime) && c.get(b.threadId) && c.read(b.msgId, kIdLength) && c.read(b.correlId, kIdLength) &&
        c.get(b.putApplType) && c.read(b.putApplName, kApplNameLength) && c.read(b.putDate, kDateLength) &&
        c.read(b.putTime, kDateLength)))
    return failAt(c, start);
  acceptHeader(h, at);
  body = b;
  return true;
}

void ZVX_EVDR::printLines(std::vector<std::string>& out) const {
  out.push_back(ZVX_PrintField("Event Time", ZVX_Format1901(body.eventTime)));
  // The precision caps what is read, as the fields are copied without a terminator being added. A
  // zero byte ends the text sooner, also in the two identifiers.
  out.push_back(ZVX_PrintField("Appl Name", ZVX_FormatText("%.28s", body.putApplName)));
  out.push_back(ZVX_PrintField("Appl Type", ZVX_FormatText("%i", body.putApplType)));
  out.push_back(ZVX_PrintField("Message ID", ZVX_FormatText("%.24s", reinterpret_cast<const char*>(body.msgId))));
  out.push_back(ZVX_PrintField("Correl ID", ZVX_FormatText("%.24s", reinterpret_cast<const char*>(body.correlId))));
  out.push_back(ZVX_PrintField("Put date", ZVX_FormatText("%.8s", body.putDate)));
  out.push_back(ZVX_PrintField("Put time", ZVX_FormatText("%.8s", body.putTime)));
  out.push_back(ZVX_PrintField("Thread ID", ZVX_FormatText("%i", static_cast<int>(body.threadId))));
}

namespace {

// The empty template of node type 3 every EVIR starts from.
const std::shared_ptr<const ZVX_EVTR>& emptyTemplate() {
  static const std::shared_ptr<const ZVX_EVTR> empty =
      std::make_shared<const ZVX_EVTR>(nullptr, nullptr, nullptr, ZVX_NODE_OTHER, nullptr);
  return empty;
}

}  // namespace

// Copies the given template, so the caller keeps its own and may change or free it afterwards. The
// shared_ptr constructor takes a share instead.
ZVX_EVIR::ZVX_EVIR(const ZVX_EVTR* eventTemplate, const ZVX_EVDR* d)
    : ZVX_Record(ZVX_EVIR_TYPE, eventTemplate != nullptr), tmpl(emptyTemplate()), data(nullptr, 0) {
  if (OK()) init(eventTemplate, d);
}

// The data record is copied straight in: no empty one is made (and stamped)
// first.
ZVX_EVIR::ZVX_EVIR(std::shared_ptr<const ZVX_EVTR> eventTemplate, const ZVX_EVDR* d)
    : ZVX_Record(ZVX_EVIR_TYPE, eventTemplate != nullptr),
      tmpl(eventTemplate ? std::move(eventTemplate) : emptyTemplate()),
      data(d ? *d : ZVX_EVDR(nullptr, 0)) {}

// A null argument leaves that half as it is.
void ZVX_EVIR::init(const ZVX_EVTR* eventTemplate, const ZVX_EVDR* d) {
  if (eventTemplate) tmpl = std::make_shared<const ZVX_EVTR>(*eventTemplate);
  if (d) data = *d;
}

ZVX_EVIR& ZVX_EVIR::operator=(const ZVX_EVIR& other) {
  if (this == &other || !OK()) return *this;
  ZVX_Record::operator=(other);
  // Both sides then hold the same template object; that works because it is const here and put
  // swaps in a new one.
  tmpl = other.tmpl;
  data = other.data;
  return *this;
}

uint64_t ZVX_EVIR::size() const { return OK() ? kHeaderSize + tmpl->size() + data.size() : 0; }

bool ZVX_EVIR::put(ZVX_Shm_Cursor& c) {
  // Writing records the template's address in it: a copy of its own is
  // written, so a shared one is never changed.
  if (!beginPut(c)) return false;
  auto t = std::make_shared<ZVX_EVTR>(*tmpl);
  const bool written = t->put(c) && data.put(c);
  // Kept even when the write failed; other holders of the old template don't notice.
  tmpl = std::move(t);
  return written;
}

bool ZVX_EVIR::get(ZVX_Shm_Cursor& c) {
  if (!OK()) return false;
  const uint64_t start = c.offset();
  void* at = c.address();
  ZVX_Record_Header h;
  if (!readHeader(c, h)) return false;
  auto t = std::make_shared<ZVX_EVTR>(*tmpl);
  ZVX_EVDR d(data);
  // start is the joined record's beginning, so a failure in the data half is reported for the
  // whole record and not for that half.
  if (!t->get(c) || !d.get(c)) return failAt(c, start);
  acceptHeader(h, at);
  tmpl = std::move(t);
  data = d;
  return true;
}

void ZVX_EVIR::printLines(std::vector<std::string>& out) const {
  ZVX_Record::printLines(out);
  tmpl->printLines(out);
  data.printLines(out);
}
