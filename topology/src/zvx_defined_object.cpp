/*
 * Fills, compares, prints and holds the objects of a broker's topology. A parsed reply reaches an
 * object through its setXMLData methods: a static table of paths and field offsets goes to
 * getTableValues, and text references it leaves are copied into the object's own strings and then
 * cleared. Sets own their members and keep them sorted, equal ones in order of insertion, so a
 * change to a field used by compareTo calls for reorder. Larger sets get a uuid index on the first
 * lookup, which is dropped when memory runs out or an entry no longer fits.
 */
#include "zvx_defined_object.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <cctype>
#include <new>
#include <string>
#include <vector>

#include <zvxfw/duv1.h>

#include "zvx_constants.h"
#include "zvx_new.h"
#include "zvx_util.h"

namespace {

ZVX_TRACE_UNIT(tuPrint, "ZVX_Defined_Object::printObject");

// Byte offset of a field inside an object of type T (the object handed to the
// field-table reader).
template <class T, class C, class M>
int fieldOffset(const T& probe, M C::*member) {
  // Measured on a live object from the start of T, not of C: the field may belong to a base class,
  // while the reader is given a pointer to the whole T.
  return static_cast<int>(reinterpret_cast<const char*>(&(probe.*member)) -
                          reinterpret_cast<const char*>(&probe));
}

template <class T, class C, size_t N>
_XML_Table_Type textRow(const T& probe, const char* path, char (C::*member)[N]) {
  // N comes from the array's type, so a field that changes its size needs no change in the tables.
  return {path, XML_TYPE_STRING, static_cast<int>(N), fieldOffset(probe, member)};
}

template <class T, class C>
_XML_Table_Type numberRow(const T& probe, const char* path, uint32_t C::*member) {
  return {path, XML_TYPE_ULONG, static_cast<int>(sizeof(uint32_t)), fieldOffset(probe, member)};
}

template <class T, class C>
_XML_Table_Type referenceRow(const T& probe, const char* path, const char* C::*member) {
  // The reader stores a pointer here, not a copy. The caller must copy the text while the reply is
  // still there and then clear the field.
  return {path, XML_TYPE_POINTER, static_cast<int>(sizeof(const char*)), fieldOffset(probe, member)};
}

// The table is passed without a count, so each one has to finish with this row.
constexpr _XML_Table_Type kEndRow = {nullptr, XML_TYPE_END, 0, 0};

// Labels: a member without one comes first; two without are equal.
int compareOptional(const char* a, const char* b) {
  if (!a) return b ? -1 : 0;
  if (!b) return 1;
  return ZVXstricmp(a, b);
}

// Key of a label for the trimmed search: leading blanks skipped, trailing
// blanks not counted.
const char* trimKey(const char* s, int* len) {
  while (*s == ' ') ++s;
  *len = ZVX_UTF8TrimLen(s);
  // The result points into the caller's text and is not cut at the trimmed end: "  AB  " gives "AB
  // " with a length of 2. Compare by that length, not as a C string.
  return s;
}

void printText(const char* name, const char* value) {
  // Null and empty texts leave no line in the trace.
  if (value && *value) DUV1_Printf(&tuPrint, "  %s = %s", name, value);
}

void printNumber(const char* name, long long value) { DUV1_Printf(&tuPrint, "  %s = %lld", name, value); }

// The one release of a text copy of its own. The text fields stay char*: the
// fillers set them from their own copies.
void freeCopy(char*& text) {
  // The release is delete[], so the text must come from new char[]; a null text is fine.
  std::unique_ptr<char[]> gone(text);
  text = nullptr;
}

}  // namespace

// ----------------------------------------------------------------- helpers

void ZVX_ReplaceOwnedText(char** field, const char* text, int maxLen) {
  // A re-read mostly brings the text the field holds: it is kept.
  if (*field && ZVX_FieldEquals(*field, text, maxLen)) return;
  // Copied before the old text is released, since text may point into the field itself. The
  // release goes straight to freeCopy, so the field must not hold a text that lies inside an
  // object's block; setText handles that case.
  char* copy = ZVX_ReproField(text, maxLen);
  freeCopy(*field);
  *field = copy;
}

// Gets one block for an object and the texts placed behind it by putText. Room has to count each
// non-empty text with its terminator. Failure is recorded and reported as null, not thrown.
void* zvx_defined::allocateWithTexts(size_t size, size_t room) {
  // Compared by subtraction, so that a large room cannot wrap the sum before it is tested.
  if (ZVX_Alloc::hookFails() || room > UINT32_MAX - size) {
    ZVX_Alloc::recordFailure();
    return nullptr;
  }
  ZVX_Alloc::beginAllocation();
  void* block = ::operator new(size + room, std::nothrow);
  if (!block) ZVX_Alloc::recordFailureUnlessRecorded();
  return block;
}

// Writes one text at the cursor and moves the cursor past its terminator: a length of 5 takes 6
// bytes. There is no bounds check, so the room given to allocateWithTexts must have been counted
// from the same texts. An empty text takes no room and yields null.
char* zvx_defined::putText(char*& at, const ZVX_TextToMake& text) {
  if (!text.length) return nullptr;
  char* copy = at;
  std::memcpy(copy, text.text, text.length);
  copy[text.length] = '\0';
  at += text.length + 1;
  return copy;
}

// Sorts a flow by its label and uuid: 2 for a label with a well-formed uuid, 0 for a label without
// a uuid, 1 for the rest. The inter-broker test comes before the uuid tests, so such a flow is 1
// whatever its uuid.
int ZVX_GetMsgFlowType(const char* label, const char* uuid) {
  static constexpr char kInterbroker[] = "InterbrokerForQMgr";
  if (!label) return 1;
  // The prefix is 18 characters long, so something must follow it: the bare prefix goes on to the
  // uuid tests.
  if (std::strlen(label) > 18 && std::strncmp(label, kInterbroker, sizeof kInterbroker - 1) == 0) return 1;
  if (!uuid) return 0;
  if (std::strlen(uuid) != 36) return 1;
  for (int i = 0; i < 36; ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    char c = uuid[i];
    // Digits are grouped 8-4-4-4-12, which puts the dashes at 8, 13, 18 and 23. The cast matters
    // because isxdigit is undefined for negative char values.
    if (dash ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c))) return 1;
  }
  return 2;
}

// ----------------------------------------------------------------- base

ZVX_Defined_Object::~ZVX_Defined_Object() {
  // Through freeText, as either text may lie in the object's own block. Derived classes release
  // just the texts they add.
  freeText(label);
  freeText(uuid);
}

// The base order looks at the label alone. A null other counts as an object without a label, so a
// labelled object comes after it. The derived versions fall back to this for null or for an object
// of another kind.
int ZVX_Defined_Object::compareTo(const ZVX_Defined_Object* other) const {
  return compareOptional(label, other ? other->label : nullptr);
}

// Prints the object before its children; dumpSet calls dumpObject on each member in turn, so the
// tree comes out depth first.
void ZVX_Defined_Object::dumpObject() {
  printObject();
  if (children) children->dumpSet();
}

void ZVX_Defined_Object::printBase(const char* kindName) {
  DUV1_Printf(&tuPrint, "%s", kindName);
  printText("label", label);
  printText("uuid", uuid);
  printNumber("isDefined", isDefined);
}

void ZVX_Defined_Object::printObject() { printBase("ZVX_Defined_Object"); }

ZVX_Defined_Object* ZVX_Defined_Object::findChildLabel(const char* text) const {
  return text && children ? children->findLabel(text) : nullptr;
}

ZVX_Defined_Object* ZVX_Defined_Object::findChildUUID(const char* text) const {
  return text && children ? children->findUUID(text) : nullptr;
}

void ZVX_Defined_Object::setLabel(const char* text, int maxLen) { setText(label, text, maxLen); }

void ZVX_Defined_Object::setUUID(const char* text, int maxLen) { setText(uuid, text, maxLen); }

// Replaces one owned text. Unlike ZVX_ReplaceOwnedText it also takes fields whose present text
// lies in the object's block.
void ZVX_Defined_Object::setText(char*& field, const char* text, int maxLen) {
  // A re-read mostly brings the text the field holds: it is kept.
  if (field && ZVX_FieldEquals(field, text, maxLen)) return;
  // The copy comes first, because text may point into the string about to be released.
  char* copy = ZVX_ReproField(text, maxLen);
  freeText(field);
  field = copy;
}

// Releases a text according to where it lives. One made with the object is part of the object's
// allocation, and delete[] on it would corrupt the heap, so just the pointer is cleared. Any other
// text is a separate array and is deleted.
void ZVX_Defined_Object::freeText(char*& text) const {
  if (madeWith(text))
    text = nullptr;  // the block's
  else
    freeCopy(text);
}

// ----------------------------------------------------------------- broker

ZVX_Defined_Broker::ZVX_Defined_Broker() = default;

ZVX_Defined_Broker::~ZVX_Defined_Broker() = default;

void ZVX_Defined_Broker::dumpObject() {
  // Neighbours and topics are sets beside children, which the base dump does not reach.
  ZVX_Defined_Object::dumpObject();
  if (neighbors) neighbors->dumpSet();
  if (topics) topics->dumpSet();
}

void ZVX_Defined_Broker::printObject() {
  printBase("ZVX_Defined_Broker");
  printNumber("version", version);
  printText("traceLevel", traceLevel);
  printText("tolvanceQmgrName", tolvanceQmgrName);
}

void ZVX_Defined_Broker::setXMLData(ZVX_XML_ReplyMessage* reply) {
  if (!reply) return;
  // Built once, on the first call. The probe p serves to measure offsets and is gone when the
  // lambda returns; the table keeps no pointer to it.
  static const std::vector<_XML_Table_Type> table = [] {
    ZVX_Defined_Broker p;
    return std::vector<_XML_Table_Type>{
        referenceRow(p, "@uuid", &ZVX_Defined_Broker::xmlUuid),
        referenceRow(p, "@label", &ZVX_Defined_Broker::xmlLabel),
        numberRow(p, "@version", &ZVX_Defined_Broker::version),
        textRow(p, "ReportResponse.BrokerControl.@traceLevel", &ZVX_Defined_Broker::traceLevel),
        kEndRow,
    };
  }();
  reply->getTableValues(nullptr, table.data(), static_cast<void*>(this));
  // A null reference means that the reply brought no such attribute, and the present text stays.
  // This relies on both references being null on entry, which the last line sees to for the next
  // call.
  if (xmlUuid) setUUID(xmlUuid);
  if (xmlLabel) setLabel(xmlLabel);
  // Nothing may keep pointing at the reply's text after this call, and a stale pointer would pass
  // for a value in the next one.
  xmlUuid = xmlLabel = nullptr;
}

// ----------------------------------------------------------------- execution group

int ZVX_Defined_Egroup::compareTo(const ZVX_Defined_Object* other) const {
  // Between two groups the uuid decides and the label breaks ties; against another kind the label
  // alone counts.
  if (!other || other->kind() != EGROUP) return ZVX_Defined_Object::compareTo(other);
  int r = compareOptional(uuid, other->uuid);
  return r != 0 ? r : compareOptional(label, other->label);
}

void ZVX_Defined_Egroup::printObject() {
  printBase("ZVX_Defined_Egroup");
  printText("userTraceLevel", userTraceLevel);
  printText("traceLevel", traceLevel);
  printText("userTraceFilter", userTraceFilter);
  printText("traceFilter", traceFilter);
  printNumber("traceLogFileSize", traceLogFileSize);
  printNumber("userTraceLogFileSize", userTraceLogFileSize);
  printNumber("eventLogFileSize", eventLogFileSize);
  printText("traceLogFileMode", traceLogFileMode);
  printText("userTraceLogFileMode", userTraceLogFileMode);
  printText("eventLogFileMode", eventLogFileMode);
  printNumber("stoppedOverride", stoppedOverride);
}

void ZVX_Defined_Egroup::setXMLData1(ZVX_XML_ReplyMessage* reply, CZRJNode** element, int replaceLabel) {
  if (!reply) return;
  static const std::vector<_XML_Table_Type> table = [] {
    ZVX_Defined_Egroup p;
    return std::vector<_XML_Table_Type>{
        referenceRow(p, "@label", &ZVX_Defined_Egroup::xmlLabel),
        textRow(p, "@traceLevel", &ZVX_Defined_Egroup::traceLevel),
        textRow(p, "@userTraceLevel", &ZVX_Defined_Egroup::userTraceLevel),
        textRow(p, "@traceFilter", &ZVX_Defined_Egroup::traceFilter),
        textRow(p, "@userTraceFilter", &ZVX_Defined_Egroup::userTraceFilter),
        kEndRow,
    };
  }();
  reply->getTableValues(element, table.data(), static_cast<void*>(this));
  // With replaceLabel 0 the attributes are refreshed and the label stays. A new label can change
  // the group's place in its set.
  if (replaceLabel && xmlLabel) setLabel(xmlLabel);
  xmlUuid = xmlLabel = nullptr;
}

// Takes the log settings, addressed by full paths from the top of the reply instead of from an
// element. The table has no reference rows, so there is nothing to copy or clear afterwards.
void ZVX_Defined_Egroup::setXMLData2(ZVX_XML_ReplyMessage* reply) {
  if (!reply) return;
  static const std::vector<_XML_Table_Type> table = [] {
    ZVX_Defined_Egroup p;
    return std::vector<_XML_Table_Type>{
        numberRow(p, "ExecutionGroup.ReportResponse.TraceLog.@fileSize", &ZVX_Defined_Egroup::traceLogFileSize),
        textRow(p, "ExecutionGroup.ReportResponse.TraceLog.@fileMode", &ZVX_Defined_Egroup::traceLogFileMode),
        numberRow(p, "ExecutionGroup.ReportResponse.UserTraceLog.@fileSize",
                  &ZVX_Defined_Egroup::userTraceLogFileSize),
        textRow(p, "ExecutionGroup.ReportResponse.UserTraceLog.@fileMode",
                &ZVX_Defined_Egroup::userTraceLogFileMode),
        numberRow(p, "ExecutionGroup.ReportResponse.EventTraceLog.@fileSize", &ZVX_Defined_Egroup::eventLogFileSize),
        textRow(p, "ExecutionGroup.ReportResponse.EventTraceLog.@fileMode", &ZVX_Defined_Egroup::eventLogFileMode),
        kEndRow,
    };
  }();
  reply->getTableValues(nullptr, table.data(), static_cast<void*>(this));
}

// ----------------------------------------------------------------- message flow

ZVX_Defined_Mflow::ZVX_Defined_Mflow() {
  // In this array the fields have decayed to pointers, so sizeof would give a pointer's size. That
  // is why the loop passes 12 itself: each of the eight fields must hold at least 12 bytes. The
  // three fields after the loop pass their own size.
  char* stats[] = {StatsArchivalOn,
                   StatsArchiveThreadDataLevel,
                   StatsArchiveNodeDataLevel,
                   StatsSnapPublicationOn,
                   StatsSnapThreadDataLevel,
                   StatsSnapNodeDataLevel,
                   StatsArchiveOutputFormat,
                   StatsSnapOutputFormat};
  for (char* f : stats) ZVX_CopyField(f, ZVX_CONSTR_NOT_AVAILABLE, 12);
  ZVX_CopyField(StatsArchiveReset, ZVX_CONSTR_NOT_AVAILABLE, sizeof StatsArchiveReset);
  ZVX_CopyField(StatsArchiveAccountingOrigin, ZVX_CONSTR_NOT_AVAILABLE, sizeof StatsArchiveAccountingOrigin);
  ZVX_CopyField(StatsSnapAccountingOrigin, ZVX_CONSTR_NOT_AVAILABLE, sizeof StatsSnapAccountingOrigin);
}

int ZVX_Defined_Mflow::compareTo(const ZVX_Defined_Object* other) const {
  if (!other || other->kind() != MFLOW) return ZVX_Defined_Object::compareTo(other);
  const auto* o = static_cast<const ZVX_Defined_Mflow*>(other);
  // The higher type comes first: flows of type 2 stand before those of type 1, and type 0 comes
  // last. Uuid and then label decide within a type.
  if (msgFlowType != o->msgFlowType) return msgFlowType > o->msgFlowType ? -1 : 1;
  int r = compareOptional(uuid, o->uuid);
  return r != 0 ? r : compareOptional(label, o->label);
}

void ZVX_Defined_Mflow::printObject() {
  printBase("ZVX_Defined_Mflow");
  printText("userTraceLevel", userTraceLevel);
  printText("traceLevel", traceLevel);
  printText("userTraceFilter", userTraceFilter);
  printText("traceFilter", traceFilter);
  printNumber("additionalInstances", additionalInstances);
  printNumber("commitCount", commitCount);
  printNumber("commitInterval", commitInterval);
  printText("coordinatedTransaction", coordinatedTransaction);
  printText("status", status);
  printNumber("msgFlowType", msgFlowType);
  printText("StatsArchivalOn", StatsArchivalOn);
  printText("StatsArchiveThreadDataLevel", StatsArchiveThreadDataLevel);
  printText("StatsArchiveNodeDataLevel", StatsArchiveNodeDataLevel);
  printText("StatsSnapPublicationOn", StatsSnapPublicationOn);
  printText("StatsSnapThreadDataLevel", StatsSnapThreadDataLevel);
  printText("StatsSnapNodeDataLevel", StatsSnapNodeDataLevel);
  printText("StatsArchiveOutputFormat", StatsArchiveOutputFormat);
  printText("StatsSnapOutputFormat", StatsSnapOutputFormat);
  printText("StatsArchiveReset", StatsArchiveReset);
  printText("StatsArchiveAccountingOrigin", StatsArchiveAccountingOrigin);
  printText("StatsSnapAccountingOrigin", StatsSnapAccountingOrigin);
}

void ZVX_Defined_Mflow::setXMLData(ZVX_XML_ReplyMessage* reply, CZRJNode** element, int replaceLabel) {
  if (!reply) return;
  static const std::vector<_XML_Table_Type> table = [] {
    ZVX_Defined_Mflow p;
    using F = ZVX_Defined_Mflow;
    return std::vector<_XML_Table_Type>{
        referenceRow(p, "@label", &F::xmlLabel),
        textRow(p, "@traceLevel", &F::traceLevel),
        textRow(p, "@userTraceLevel", &F::userTraceLevel),
        textRow(p, "@traceFilter", &F::traceFilter),
        textRow(p, "@userTraceFilter", &F::userTraceFilter),
        numberRow(p, "@additionalInstances", &F::additionalInstances),
        numberRow(p, "@commitCount", &F::commitCount),
        numberRow(p, "@commitInterval", &F::commitInterval),
        textRow(p, "@coordinatedTransaction", &F::coordinatedTransaction),
        textRow(p, "@StatsArchivalOn", &F::StatsArchivalOn),
        textRow(p, "@StatsArchiveThreadDataLevel", &F::StatsArchiveThreadDataLevel),
        textRow(p, "@StatsArchiveNodeDataLevel", &F::StatsArchiveNodeDataLevel),
        textRow(p, "@StatsSnapPublicationOn", &F::StatsSnapPublicationOn),
        textRow(p, "@StatsSnapThreadDataLevel", &F::StatsSnapThreadDataLevel),
        textRow(p, "@StatsSnapNodeDataLevel", &F::StatsSnapNodeDataLevel),
        textRow(p, "@StatsArchiveOutputFormat", &F::StatsArchiveOutputFormat),
        textRow(p, "@StatsSnapOutputFormat", &F::StatsSnapOutputFormat),
        textRow(p, "@StatsArchiveReset", &F::StatsArchiveReset),
        textRow(p, "@StatsArchiveAccountingOrigin", &F::StatsArchiveAccountingOrigin),
        textRow(p, "@StatsSnapAccountingOrigin", &F::StatsSnapAccountingOrigin),
        kEndRow,
    };
  }();
  reply->getTableValues(element, table.data(), static_cast<void*>(this));
  // A label attribute that is present but empty becomes the not-available text, so the flow does
  // not end up with an empty label. A missing attribute leaves the label as it was.
  if (replaceLabel && xmlLabel) setLabel(*xmlLabel ? xmlLabel : ZVX_CONSTR_NOT_AVAILABLE);
  xmlUuid = xmlLabel = nullptr;
}

// ----------------------------------------------------------------- node, attribute, connection

ZVX_Defined_Node::~ZVX_Defined_Node() { freeText(nodeName); }

void ZVX_Defined_Node::printObject() {
  printBase("ZVX_Defined_Node");
  printText("nodeName", nodeName);
  // Connections are not children, so they are printed here, ahead of the children that dumpObject
  // adds.
  if (connections) connections->dumpSet();
}

void ZVX_Defined_Attribute::printObject() { printBase("ZVX_Defined_Attribute"); }

ZVX_Defined_NodeConnection::~ZVX_Defined_NodeConnection() {
  // Addresses of the members, not their values: freeText has to null the member itself, not a copy
  // of the pointer.
  for (char** text : {&sourceTerminalName, &targetTerminalName, &sourceNode, &targetNode}) freeText(*text);
}

void ZVX_Defined_NodeConnection::printObject() {
  DUV1_Printf(&tuPrint, "ZVX_Defined_NodeConnection");
  printText("sourceTerminalName", sourceTerminalName);
  printText("targetTerminalName", targetTerminalName);
  printText("sourceNode", sourceNode);
  printText("targetNode", targetNode);
}

// ----------------------------------------------------------------- neighbour, inter-broker connection

void ZVX_Defined_Neighbor::printObject() { printBase("ZVX_Defined_Neighbor"); }

void ZVX_Defined_Neighbor::setXMLData(ZVX_XML_ReplyMessage* reply, CZRJNode** element) {
  if (!reply) return;
  static const std::vector<_XML_Table_Type> table = [] {
    ZVX_Defined_Neighbor p;
    return std::vector<_XML_Table_Type>{
        referenceRow(p, "@name", &ZVX_Defined_Neighbor::xmlLabel),
        referenceRow(p, "@collectiveId", &ZVX_Defined_Neighbor::xmlUuid),
        kEndRow,
    };
  }();
  reply->getTableValues(element, table.data(), static_cast<void*>(this));
  // A neighbour keeps its collective id in the uuid field, so findUUID on a set of neighbours
  // searches by that id.
  if (xmlUuid) setUUID(xmlUuid);
  if (xmlLabel) setLabel(xmlLabel);
  xmlUuid = xmlLabel = nullptr;
}

int ZVX_Defined_BrokerConnection::compareTo(const ZVX_Defined_Object* other) const {
  if (!other || other->kind() != BROKERCONNECTION) return ZVX_Defined_Object::compareTo(other);
  // The queue name takes no part: two connections to one queue manager are equal in the order and
  // stand in the order of their insertion.
  return ZVXstricmp(queueManagerName, static_cast<const ZVX_Defined_BrokerConnection*>(other)->queueManagerName);
}

void ZVX_Defined_BrokerConnection::printObject() {
  DUV1_Printf(&tuPrint, "ZVX_Defined_BrokerConnection");
  printText("queueManagerName", queueManagerName);
  printText("queueName", queueName);
}

void ZVX_Defined_BrokerConnection::setXMLData(ZVX_XML_ReplyMessage* reply, CZRJNode** element) {
  if (!reply) return;
  static const std::vector<_XML_Table_Type> table = [] {
    ZVX_Defined_BrokerConnection p;
    return std::vector<_XML_Table_Type>{
        textRow(p, "@queueManagerName", &ZVX_Defined_BrokerConnection::queueManagerName),
        textRow(p, "@queueName", &ZVX_Defined_BrokerConnection::queueName),
        kEndRow,
    };
  }();
  reply->getTableValues(element, table.data(), static_cast<void*>(this));
  xmlUuid = xmlLabel = nullptr;

  // "prefix:queue manager[:queue]" names the queue manager and maybe the queue.
  if (queueManagerName[0] && std::strchr(queueManagerName, ':')) {
    // Splits at the colons and drops empty parts, so "P::QM1" gives P and QM1. The parts are
    // copies, which matters because queueManagerName is overwritten below.
    std::vector<std::string> tokens;
    const char* p = queueManagerName;
    while (*p) {
      const char* colon = std::strchr(p, ':');
      size_t n = colon ? static_cast<size_t>(colon - p) : std::strlen(p);
      if (n > 0) tokens.emplace_back(p, n);
      if (!colon) break;
      p = colon + 1;
    }
    // "P:QM1:Q1" sets the queue manager to QM1 and offers Q1 as the queue. With a single part, as
    // in "QM1:", the field stays as it came, colon included.
    if (tokens.size() >= 2) {
      std::string third = tokens.size() >= 3 ? tokens[2] : std::string();
      ZVX_CopyField(queueManagerName, tokens[1].c_str(), sizeof queueManagerName);
      // A queue name that is already set wins over the third part.
      if (!queueName[0] && !third.empty()) ZVX_CopyField(queueName, third.c_str(), sizeof queueName);
    }
  }
  // Last resort, after both the attribute and the third part: the queue name does not stay empty.
  if (!queueName[0]) ZVX_CopyField(queueName, ZVX_CONSTR_CONNECTION_QUEUE, sizeof queueName);
}

// ----------------------------------------------------------------- topic, subscription, retained, ACL

ZVX_Defined_Topic::~ZVX_Defined_Topic() = default;

void ZVX_Defined_Topic::dumpObject() {
  ZVX_Defined_Object::dumpObject();
  // Retained publications and ACL entries are sets of their own; the base dump covers just the
  // topic and its children.
  if (retainedPubs) retainedPubs->dumpSet();
  if (aclEntries) aclEntries->dumpSet();
}

void ZVX_Defined_Topic::printObject() { printBase("ZVX_Defined_Topic"); }

ZVX_Defined_Subscription::~ZVX_Defined_Subscription() {
  freeText(subscriptionPoint);
  freeText(filter);
}

// Orders by subscription point and then by uuid, which setXMLData fills with the user. The label,
// filled with the client id, is left out, so subscriptions of one user at one point count as equal
// even when their clients differ.
int ZVX_Defined_Subscription::compareTo(const ZVX_Defined_Object* other) const {
  if (!other || other->kind() != SUBSCRIPTION) return ZVX_Defined_Object::compareTo(other);
  const auto* o = static_cast<const ZVX_Defined_Subscription*>(other);
  int r = compareOptional(subscriptionPoint, o->subscriptionPoint);
  return r != 0 ? r : compareOptional(uuid, o->uuid);
}

void ZVX_Defined_Subscription::printObject() {
  printBase("ZVX_Defined_Subscription");
  printText("subscriptionPoint", subscriptionPoint);
  printText("filter", filter);
  printText("persistent", persistent);
  printText("localOnly", localOnly);
  printText("pubOnReqOnly", pubOnReqOnly);
  printText("informIfRet", informIfRet);
  printText("createTimeStamp", createTimeStamp);
  printText("expiryTimeStamp", expiryTimeStamp);
}

void ZVX_Defined_Subscription::setXMLData(ZVX_XML_ReplyMessage* reply, CZRJNode** element) {
  if (!reply) return;
  static const std::vector<_XML_Table_Type> table = [] {
    ZVX_Defined_Subscription p;
    using S = ZVX_Defined_Subscription;
    return std::vector<_XML_Table_Type>{
        referenceRow(p, "@clientId", &S::xmlLabel),
        referenceRow(p, "@user", &S::xmlUuid),
        referenceRow(p, "@subscriptionPoint", &S::xmlSubscriptionPoint),
        referenceRow(p, "@filter", &S::xmlFilter),
        textRow(p, "@persistent", &S::persistent),
        textRow(p, "@localOnly", &S::localOnly),
        textRow(p, "@pubOnReqOnly", &S::pubOnReqOnly),
        textRow(p, "@informIfRet", &S::informIfRet),
        textRow(p, "@expiryTimeStamp", &S::expiryTimeStamp),
        textRow(p, "@createTimeStamp", &S::createTimeStamp),
        kEndRow,
    };
  }();
  reply->getTableValues(element, table.data(), static_cast<void*>(this));
  if (xmlLabel) setLabel(xmlLabel);
  if (xmlUuid) setUUID(xmlUuid);
  // These two texts have reference fields of their own, which are cleared below together with the
  // common pair.
  if (xmlSubscriptionPoint) setText(subscriptionPoint, xmlSubscriptionPoint);
  // The filter is taken with a limit of 256, where the other texts use the default of setText or
  // its callers.
  if (xmlFilter) setText(filter, xmlFilter, 256);
  xmlUuid = xmlLabel = xmlSubscriptionPoint = xmlFilter = nullptr;
}

void ZVX_Defined_RetainedPub::printObject() { printBase("ZVX_Defined_RetainedPub"); }

void ZVX_Defined_ACLEntry::printObject() {
  printBase("ZVX_Defined_ACLEntry");
  printText("publish", publish);
  printText("subscribe", subscribe);
  printText("persistent", persistent);
}

void ZVX_Defined_ACLEntry::setXMLData(ZVX_XML_ReplyMessage* reply, CZRJNode** element) {
  if (!reply) return;
  static const std::vector<_XML_Table_Type> table = [] {
    ZVX_Defined_ACLEntry p;
    return std::vector<_XML_Table_Type>{
        referenceRow(p, "@principal", &ZVX_Defined_ACLEntry::xmlLabel),
        textRow(p, "@publish", &ZVX_Defined_ACLEntry::publish),
        textRow(p, "@subscribe", &ZVX_Defined_ACLEntry::subscribe),
        textRow(p, "@persistent", &ZVX_Defined_ACLEntry::persistent),
        kEndRow,
    };
  }();
  reply->getTableValues(element, table.data(), static_cast<void*>(this));
  // The principal serves as the entry's label, so findLabel on a set of entries looks up a
  // principal.
  if (xmlLabel) setLabel(xmlLabel);
  xmlUuid = xmlLabel = nullptr;
}

// ----------------------------------------------------------------- sets

namespace {

using Owned = ZVX_Defined_Object_Set::Owned;

// The set's order between member handles and the object looked for.
struct OwnedOrder {
  // Both argument orders are needed: upper_bound asks whether the object comes before a member,
  // and equal_range asks the reverse as well. Comparing raw pointers lets a search run without
  // making an owning handle for the object.
  bool operator()(const Owned& a, const ZVX_Defined_Object* b) const { return ZVX_Defined_Object_Order()(a.get(), b); }
  bool operator()(const ZVX_Defined_Object* a, const Owned& b) const { return ZVX_Defined_Object_Order()(a, b.get()); }
};

}  // namespace

ZVX_Defined_Object_Set::~ZVX_Defined_Object_Set() { clearAndDestroy(); }

// Puts the object behind the members equal to it, so equal ones keep their order of insertion. On
// false obj has not been moved from, which the pointer form of insert depends on.
bool ZVX_Defined_Object_Set::place(Owned& obj) {
  if (!obj) return false;
  // Room first, growing as the vector does: the insertion below then cannot
  // fail, and obj stays with the caller when there is no room.
  if (members.size() == members.capacity()) {
    try {
      // The capacity doubles from 1: 1, 2, 4, 8. Reserving one place at a time would move all the
      // handles at each insertion.
      members.reserve(std::max<size_t>(1, 2 * members.capacity()));
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  // Kept as a raw pointer, because obj is empty after the move and the index still needs the
  // object.
  ZVX_Defined_Object* o = obj.get();
  // Members mostly come in order (a file, a reply): one comparison with the last first.
  auto at = members.empty() || !Order()(o, members.back().get())
                ? members.end()
                : std::upper_bound(members.begin(), members.end(), o, OwnedOrder());
  members.insert(at, std::move(obj));
  // The index follows once the member is in. If it runs out of memory there, it is dropped and the
  // insertion still counts.
  if (uuidIndex) indexAdd(o);
  return true;
}

// The set takes the object either way: when there is no room, obj is destroyed with the parameter.
bool ZVX_Defined_Object_Set::insert(Owned obj) { return place(obj); }

// Here ownership passes on true alone; on false the caller must still release the object.
bool ZVX_Defined_Object_Set::insert(ZVX_Defined_Object* obj) {
  Owned owned(obj);
  if (place(owned)) return true;
  (void)owned.release();  // still the caller's
  return false;
}

// Enters a member under its uuid. Members without one are not indexed. The index may be gone on
// return, so a caller that goes on using it must test it again.
void ZVX_Defined_Object_Set::indexAdd(ZVX_Defined_Object* obj) const {
  if (!obj->uuid) return;
  try {
    auto [it, added] = uuidIndex->try_emplace(obj->uuid, UuidEntry{obj, 0});
    // The entry starts at 0 and is counted up at once, so a first member gives 1. A second gives 2
    // and clears the member pointer, which tells findUUID to walk the set for the first one in
    // order.
    if (++it->second.count > 1) it->second.member = nullptr;
  } catch (const std::bad_alloc&) {
    uuidIndex.reset();  // lookups walk the set
  }
}

// Expects obj to be out of members already but still alive: its uuid is read here, and the walk
// below must not find it again.
void ZVX_Defined_Object_Set::indexRemove(const ZVX_Defined_Object* obj) const {
  // A member whose uuid changed while it was in the set may be indexed under
  // another text: the index is given up rather than left pointing at it.
  auto it = obj->uuid ? uuidIndex->find(std::string_view(obj->uuid)) : uuidIndex->end();
  if (it == uuidIndex->end() || (it->second.count == 1 && it->second.member != obj)) {
    uuidIndex.reset();
    return;
  }
  // From 3 to 2 the pointer stays null. From 2 to 1 the remaining member is looked up and entered,
  // so later lookups are direct again. At 0 the entry goes.
  if (--it->second.count <= 0) {
    uuidIndex->erase(it);
  } else if (it->second.count == 1) {
    it->second.member = linearFindUUID(obj->uuid);  // the one left (obj is already out)
  }
}

// Gives the position of this very object, not of an equal one. The result members.size() means not
// found, also for null, and contains and take test for it.
size_t ZVX_Defined_Object_Set::indexOf(const ZVX_Defined_Object* obj) const {
  if (!obj) return members.size();
  // Members compare in order, so the search can start at the equal range;
  // a member whose ordering fields changed is still found by the full walk.
  auto range = std::equal_range(members.begin(), members.end(), obj, OwnedOrder());
  for (auto it = range.first; it != range.second; ++it)
    if (it->get() == obj) return static_cast<size_t>(it - members.begin());
  for (size_t i = 0; i < members.size(); ++i)
    if (members[i].get() == obj) return i;
  return members.size();
}

bool ZVX_Defined_Object_Set::contains(const ZVX_Defined_Object* obj) const { return indexOf(obj) < members.size(); }

// Takes a member out and hands its ownership to the caller; null when the object is not in the
// set.
Owned ZVX_Defined_Object_Set::take(const ZVX_Defined_Object* obj) {
  size_t i = indexOf(obj);
  if (i >= members.size()) return nullptr;
  // The handle is moved out before the erase, which would otherwise destroy the object.
  Owned m = std::move(members[i]);
  members.erase(members.begin() + static_cast<std::ptrdiff_t>(i));
  // After the erase, as indexRemove requires; m keeps the object and its uuid alive meanwhile.
  if (uuidIndex) indexRemove(m.get());
  return m;
}

// Moves one member to its proper place after its ordering fields changed. The others must still be
// in order, so with several changes call it after each one. The member lands behind its equals, as
// if newly inserted, and no memory is taken.
void ZVX_Defined_Object_Set::reorder(const ZVX_Defined_Object* obj) {
  // Found by a full walk: its ordering fields may have changed.
  auto at = std::find_if(members.begin(), members.end(), [&](const Owned& m) { return m.get() == obj; });
  if (at == members.end()) return;
  Order before;
  if (at != members.begin() && before(obj, std::prev(at)->get())) {
    // Behind the members before it that it does not come before.
    auto to = std::upper_bound(members.begin(), at, obj, OwnedOrder());
    // With A, C, D where D has become B, to is at C, and the rotation gives A, B, C.
    std::rotate(to, at, std::next(at));
  } else if (std::next(at) != members.end() && !before(obj, std::next(at)->get())) {
    // Behind the members after it that do not come after it.
    auto to = std::upper_bound(std::next(at), members.end(), obj, OwnedOrder());
    // With A, B, C where A has become D, to is the end, and the rotation gives B, C, D.
    std::rotate(at, std::next(at), to);
  }
}

// The caller owns the result and has to delete it; null means that the object was not a member.
ZVX_Defined_Object* ZVX_Defined_Object_Set::remove(const ZVX_Defined_Object* obj) { return take(obj).release(); }

// The handle from take dies at the end of the expression and destroys the object with it.
bool ZVX_Defined_Object_Set::removeAndDestroy(const ZVX_Defined_Object* obj) { return take(obj) != nullptr; }

void ZVX_Defined_Object_Set::clearAndDestroy() {
  membersChanged();
  std::vector<Owned> old;
  // The set is already empty while old destroys the members on return, so their destructors cannot
  // meet a half-cleared set.
  old.swap(members);
}

// Empties the set and returns the objects in set order; the caller owns them from here.
std::vector<ZVX_Defined_Object*> ZVX_Defined_Object_Set::takeAll() {
  membersChanged();
  std::vector<Owned> old;
  old.swap(members);
  std::vector<ZVX_Defined_Object*> out;
  // With the room reserved, push_back cannot throw between a release and the storing of the
  // pointer, which would lose the object.
  out.reserve(old.size());
  for (Owned& m : old) out.push_back(m.release());
  return out;
}

void ZVX_Defined_Object_Set::assignInInsertionOrder(std::vector<ZVX_Defined_Object*> inserted) {
  assignInInsertionOrder(inserted.data(), inserted.size());
}

void ZVX_Defined_Object_Set::assignInInsertionOrder(ZVX_Defined_Object** inserted, size_t count) {
  // Inserting after every equal member is a stable sort of the insertion
  // order (an insertion sort for a few members: no buffer to take).
  constexpr size_t kFew = 32;
  // The sort works in the caller's array and changes its order. The strict comparison stops at an
  // equal object, so B1, A, B2 becomes A, B1, B2.
  if (count <= kFew) {
    Order before;
    for (size_t i = 1; i < count; ++i)
      for (size_t j = i; j > 0 && before(inserted[j], inserted[j - 1]); --j) std::swap(inserted[j], inserted[j - 1]);
  } else {
    std::stable_sort(inserted, inserted + count, Order());
  }
  membersChanged();
  std::vector<Owned> sorted;
  // Reserved before any object is owned, so the loop cannot fail with part of the array taken
  // over.
  sorted.reserve(count);
  for (size_t i = 0; i < count; ++i) sorted.emplace_back(inserted[i]);
  members.swap(sorted);  // sorted: what the set held before (nothing)
}

ZVX_Defined_Object* ZVX_Defined_Object_Set::findLabel(const char* text) const {
  if (!text) return nullptr;
  // An exact label wins wherever it stands; else the last one equal once trimmed.
  for (const Owned& m : members)
    if (m->label && std::strcmp(m->label, text) == 0) return m.get();
  // Second pass, for a text without an exact match. Each hit overwrites the one before: for "X",
  // members " X" and "X " give whichever stands later in the set.
  int keyLen = 0;
  const char* key = trimKey(text, &keyLen);
  ZVX_Defined_Object* trimmed = nullptr;
  for (const Owned& m : members) {
    if (!m->label) continue;
    int len = 0;
    const char* k = trimKey(m->label, &len);
    // Equal lengths are tested first, as the keys do not end at the trimmed length and memcmp must
    // stay inside both.
    if (len == keyLen && std::memcmp(k, key, static_cast<size_t>(len)) == 0) trimmed = m.get();
  }
  return trimmed;
}

ZVX_Defined_Object* ZVX_Defined_Object_Set::linearFindUUID(const char* text) const {
  // The first match in set order; text must not be null, which findUUID has checked.
  for (const Owned& m : members)
    if (m->uuid && std::strcmp(m->uuid, text) == 0) return m.get();
  return nullptr;
}

ZVX_Defined_Object* ZVX_Defined_Object_Set::findUUID(const char* text) const {
  if (!text) return nullptr;
  // Small sets are walked. From kIndexedFrom members on, the first lookup builds the index, and
  // later insertions and removals keep it up to date.
  if (!uuidIndex && members.size() >= kIndexedFrom) {
    try {
      uuidIndex = std::make_unique<UuidIndex>();
      uuidIndex->reserve(members.size());
    } catch (const std::bad_alloc&) {
      uuidIndex.reset();
    }
    if (uuidIndex)
      for (const Owned& m : members) {
        indexAdd(m.get());
        // indexAdd drops the index when memory runs out, and the next call would use a null
        // pointer. The lookup then falls back to the walk.
        if (!uuidIndex) break;
      }
  }
  if (!uuidIndex) return linearFindUUID(text);
  auto it = uuidIndex->find(std::string_view(text));
  if (it == uuidIndex->end()) return nullptr;
  // Several members with one uuid: the first in set order.
  ZVX_Defined_Object* m = it->second.member;
  // A null pointer stands for several members, of which the walk finds the first.
  if (!m) return linearFindUUID(text);
  // The text is compared again because the object may have been given another uuid since it was
  // indexed.
  if (m->uuid && std::strcmp(m->uuid, text) == 0) return m;
  uuidIndex.reset();  // a uuid changed in place
  return linearFindUUID(text);
}

// First half of a mark and sweep: members whose isDefined is not set again before cleanNotDefined
// are destroyed there.
void ZVX_Defined_Object_Set::markNotDefined() {
  for (const Owned& m : members) m->isDefined = 0;
}

template <class Keep>
void ZVX_Defined_Object_Set::destroyUnless(Keep keep) {
  // A stable partition keeps the survivors sorted and leaves the others whole at the end, ready to
  // be moved out.
  auto from = std::stable_partition(members.begin(), members.end(), [&](const Owned& m) { return keep(m.get()); });
  std::vector<Owned> gone(std::make_move_iterator(from), std::make_move_iterator(members.end()));
  members.erase(from, members.end());
  // gone is destroyed on return, after the members have left the set and the change has been
  // noted.
  if (!gone.empty()) membersChanged();
}

void ZVX_Defined_Object_Set::cleanNotDefined() {
  destroyUnless([](const ZVX_Defined_Object* m) { return m->isDefined != 0; });
}

void ZVX_Defined_Object_Set::dumpSet() {
  for (const Owned& m : members) m->dumpObject();
}

// Empties the topics of children and ACL entries but keeps the topics and their retained
// publications. Topics that stay empty afterwards go with cleanUnusedTopics.
void ZVX_Defined_Topic_Set::preCleanTopicData() {
  for (const Owned& m : members) {
    if (m->kind() != ZVX_Defined_Object::TOPIC) continue;
    auto* t = static_cast<ZVX_Defined_Topic*>(m.get());
    t->children.reset();
    t->aclEntries.reset();
  }
}

void ZVX_Defined_Topic_Set::preCleanRetainedPubData() {
  for (const Owned& m : members)
    if (m->kind() == ZVX_Defined_Object::TOPIC) static_cast<ZVX_Defined_Topic*>(m.get())->retainedPubs.reset();
}

// A topic stays as long as one of its three sets has a member; a missing set counts as empty.
// Members of another kind are kept. Run it after the sets have been refilled, or topics just
// emptied by the two methods above would go too.
void ZVX_Defined_Topic_Set::cleanUnusedTopics() {
  auto used = [](const ZVX_Defined_Object* m) {
    if (m->kind() != ZVX_Defined_Object::TOPIC) return true;
    const auto* t = static_cast<const ZVX_Defined_Topic*>(m);
    auto empty = [](const ZVX_Defined_Object_Set* s) { return !s || s->isEmpty(); };
    return !(empty(t->children) && empty(t->retainedPubs) && empty(t->aclEntries));
  };
  destroyUnless(used);
}

// ----------------------------------------------------------------- iterator

ZVX_Defined_Object* ZVX_Defined_Object_Set_Iterator::getNext() {
  // Without a set the result is null at once. The position moves on just when a member was found,
  // so a call after the end asks for the same place again.
  current = set ? set->at(position) : nullptr;
  if (current) ++position;
  return current;
}
