// The persistent broker file: the writer of a collector's definitions tree and
// the reader that rebuilds it. One document, no declaration, no blanks between
// elements; every tag is "<" name, then each attribute slot followed by one
// blank (an absent owned text leaves its slot empty), then ">" or "/>".
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/sax2/Attributes.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLUni.hpp>

#include "zrj.h"
#include "zvx_atomic_file.h"
#include "zvx_broker_collector.h"
#include "zvx_defined_object.h"
#include "zvx_exception.h"
#include "zvx_logger.h"
#include "zvx_new.h"
#include "zvx_persistent_data_manager.h"
#include "zvx_util.h"

namespace {

using Object = ZVX_Defined_Object;

// One attribute slot: where its value lives in an object of the kind.
struct Ref {
  char** text = nullptr;  // owned text or none
  int textMax = 0;        // > 0: read cut to this many bytes
  char* fixed = nullptr;  // text of `size` bytes
  int size = 0;
  uint32_t* number = nullptr;
  int32_t* signedNumber = nullptr;
};
struct Slot {
  const char* name;
  Ref (*at)(Object*);
};

#define ZVX_TEXT(Cls, attr, field) \
  Slot { attr, [](Object* o) { Ref r; r.text = &static_cast<Cls*>(o)->field; return r; } }
#define ZVX_TEXT_MAX(Cls, attr, field, max) \
  Slot { attr, [](Object* o) { Ref r; r.text = &static_cast<Cls*>(o)->field; r.textMax = max; return r; } }
#define ZVX_FIXED(Cls, attr, field)                                             \
  Slot {                                                                        \
    attr, [](Object* o) {                                                       \
      Ref r;                                                                    \
      r.fixed = static_cast<Cls*>(o)->field;                                    \
      r.size = static_cast<int>(sizeof static_cast<Cls*>(o)->field);            \
      return r;                                                                 \
    }                                                                           \
  }
#define ZVX_NUMBER(Cls, attr, field) \
  Slot { attr, [](Object* o) { Ref r; r.number = &static_cast<Cls*>(o)->field; return r; } }
#define ZVX_SNUMBER(Cls, attr, field) \
  Slot { attr, [](Object* o) { Ref r; r.signedNumber = &static_cast<Cls*>(o)->field; return r; } }

using B = ZVX_Defined_Broker;
using E = ZVX_Defined_Egroup;
using M = ZVX_Defined_Mflow;
using N = ZVX_Defined_Node;
using C = ZVX_Defined_NodeConnection;
using BC = ZVX_Defined_BrokerConnection;
using A = ZVX_Defined_ACLEntry;
using S = ZVX_Defined_Subscription;

const Slot kBroker[] = {ZVX_TEXT(B, "labelName", label), ZVX_TEXT(B, "uuid", uuid), ZVX_NUMBER(B, "version", version),
                        ZVX_FIXED(B, "traceLevel", traceLevel), ZVX_FIXED(B, "tolvanceQmgrName", tolvanceQmgrName)};
const Slot kLabelUuid[] = {ZVX_TEXT(Object, "label", label), ZVX_TEXT(Object, "uuid", uuid)};
const Slot kBrokerConnection[] = {ZVX_TEXT(BC, "label", label), ZVX_TEXT(BC, "uuid", uuid),
                                  ZVX_FIXED(BC, "queueManagerName", queueManagerName),
                                  ZVX_FIXED(BC, "queueName", queueName)};
const Slot kAclEntry[] = {ZVX_TEXT(A, "label", label), ZVX_TEXT(A, "uuid", uuid), ZVX_FIXED(A, "publish", publish),
                          ZVX_FIXED(A, "subscribe", subscribe), ZVX_FIXED(A, "persistent", persistent)};
const Slot kSubscription[] = {ZVX_TEXT(S, "label", label),
                              ZVX_TEXT(S, "uuid", uuid),
                              ZVX_TEXT(S, "subscriptionPoint", subscriptionPoint),
                              ZVX_TEXT_MAX(S, "filter", filter, 256),
                              ZVX_FIXED(S, "persistent", persistent),
                              ZVX_FIXED(S, "localOnly", localOnly),
                              ZVX_FIXED(S, "pubOnReqOnly", pubOnReqOnly),
                              ZVX_FIXED(S, "informIfRet", informIfRet),
                              ZVX_FIXED(S, "createTimeStamp", createTimeStamp),
                              ZVX_FIXED(S, "expiryTimeStamp", expiryTimeStamp)};
const Slot kEgroup[] = {ZVX_TEXT(E, "labelName", label),
                        ZVX_TEXT(E, "uuid", uuid),
                        ZVX_FIXED(E, "userTraceLevel", userTraceLevel),
                        ZVX_FIXED(E, "traceLevel", traceLevel),
                        ZVX_FIXED(E, "userTraceFilter", userTraceFilter),
                        ZVX_FIXED(E, "traceFilter", traceFilter),
                        ZVX_NUMBER(E, "traceLogFileSize", traceLogFileSize),
                        ZVX_NUMBER(E, "userTraceLogFileSize", userTraceLogFileSize),
                        ZVX_NUMBER(E, "eventLogFileSize", eventLogFileSize),
                        ZVX_FIXED(E, "traceLogFileMode", traceLogFileMode),
                        ZVX_FIXED(E, "userTraceLogFileMode", userTraceLogFileMode),
                        ZVX_FIXED(E, "eventLogFileMode", eventLogFileMode)};
const Slot kMflow[] = {ZVX_TEXT(M, "labelName", label),
                       ZVX_TEXT(M, "uuid", uuid),
                       ZVX_FIXED(M, "userTraceLevel", userTraceLevel),
                       ZVX_FIXED(M, "traceLevel", traceLevel),
                       ZVX_FIXED(M, "userTraceFilter", userTraceFilter),
                       ZVX_FIXED(M, "traceFilter", traceFilter),
                       ZVX_NUMBER(M, "additionalInstances", additionalInstances),
                       ZVX_NUMBER(M, "commitCount", commitCount),
                       ZVX_NUMBER(M, "commitInterval", commitInterval),
                       ZVX_FIXED(M, "coordinatedTransaction", coordinatedTransaction),
                       ZVX_FIXED(M, "status", status),
                       ZVX_SNUMBER(M, "msgFlowType", msgFlowType),
                       ZVX_FIXED(M, "StatsArchivalOn", StatsArchivalOn),
                       ZVX_FIXED(M, "StatsArchiveThreadDataLevel", StatsArchiveThreadDataLevel),
                       ZVX_FIXED(M, "StatsArchiveNodeDataLevel", StatsArchiveNodeDataLevel),
                       ZVX_FIXED(M, "StatsSnapPublicationOn", StatsSnapPublicationOn),
                       ZVX_FIXED(M, "StatsSnapThreadDataLevel", StatsSnapThreadDataLevel),
                       ZVX_FIXED(M, "StatsSnapNodeDataLevel", StatsSnapNodeDataLevel),
                       ZVX_FIXED(M, "StatsArchiveOutputFormat", StatsArchiveOutputFormat),
                       ZVX_FIXED(M, "StatsSnapOutputFormat", StatsSnapOutputFormat),
                       ZVX_FIXED(M, "StatsArchiveReset", StatsArchiveReset),
                       ZVX_FIXED(M, "StatsArchiveAccountingOrigin", StatsArchiveAccountingOrigin),
                       ZVX_FIXED(M, "StatsSnapAccountingOrigin", StatsSnapAccountingOrigin)};
const Slot kNode[] = {ZVX_TEXT(N, "label", label), ZVX_TEXT(N, "uuid", uuid), ZVX_TEXT(N, "nodeName", nodeName)};
const Slot kConnection[] = {ZVX_TEXT(C, "sourceNode", sourceNode), ZVX_TEXT(C, "sourceTerminalName", sourceTerminalName),
                            ZVX_TEXT(C, "targetNode", targetNode),
                            ZVX_TEXT(C, "targetTerminalName", targetTerminalName)};

template <size_t n>
constexpr std::pair<const Slot*, size_t> slots(const Slot (&s)[n]) {
  return {s, n};
}

// Kinds of the lists (shared by writer and reader).
enum Kind { EGROUPS = 4, MFLOWS, NODES, CONNECTIONS, NEIGHBORS, BROKERCONNECTIONS, TOPICS, ACLENTRIES, SUBSCRIPTIONS, RETAINEDPUBS };

std::pair<const Slot*, size_t> slotsOf(int kind) {
  switch (kind) {
    case EGROUPS: return slots(kEgroup);
    case MFLOWS: return slots(kMflow);
    case NODES: return slots(kNode);
    case CONNECTIONS: return slots(kConnection);
    case BROKERCONNECTIONS: return slots(kBrokerConnection);
    case ACLENTRIES: return slots(kAclEntry);
    case SUBSCRIPTIONS: return slots(kSubscription);
    default: return slots(kLabelUuid);  // neighbours, topics, retained publications
  }
}

const char* elementName(int kind, Object* o) {
  switch (kind) {
    case EGROUPS: return "ExecutionGroup";
    case MFLOWS: return "MessageFlow";
    case NODES: return static_cast<N*>(o)->nodeName;
    case CONNECTIONS: return "Connection";
    case NEIGHBORS: return "Neighbor";
    case BROKERCONNECTIONS: return "BrokerConnection";
    case TOPICS: return "Topic";
    case ACLENTRIES: return "ACLEntry";
    case SUBSCRIPTIONS: return "Subscription";
    default: return "RetainedPub";
  }
}

bool isContainer(int kind) { return kind == EGROUPS || kind == MFLOWS || kind == NODES || kind == NEIGHBORS || kind == TOPICS; }

// An XML name (ASCII letters, digits, "_", ":", "-", "." and any byte of a
// multi-byte character; not beginning with a digit, "-" or ".").
bool isXMLName(const char* s) {
  if (!s || !*s) return false;
  for (const char* p = s; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    bool start = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
    bool rest = start || (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (p == s ? !start : !rest) return false;
  }
  return true;
}

// The document, flushed to the file in pieces when there is one.
class Out {
 public:
  explicit Out(std::string& text, ZVX_AtomicFile* f = nullptr) : buf(text), file(f) {}
  void raw(const char* s) { buf += s; }
  void raw(const std::string& s) { buf += s; }
  void attribute(const char* name, const char* value) {
    buf += name;
    buf += "=\"";
    buf += ZVX_XMLEscape(value);
    buf += "\" ";
  }
  void slot(const Slot& s, Object* o) {
    Ref r = s.at(o);
    if (r.text) {
      if (*r.text) attribute(s.name, *r.text);
      else buf += ' ';
    } else if (r.fixed) {
      attribute(s.name, std::string(r.fixed, strnlen(r.fixed, r.size)).c_str());
    } else {
      // Numbers as the value's signed 32 bits.
      int32_t v = r.number ? static_cast<int32_t>(*r.number) : *r.signedNumber;
      attribute(s.name, std::to_string(v).c_str());
    }
  }
  // 1 or 0 once a write failed.
  int flush(bool always) {
    if (!file || failed) return failed ? 0 : 1;
    if (!always && buf.size() < (1u << 20)) return 1;
    if (int rc = file->write(buf.data(), buf.size())) {
      // Logged by the caller, with the file.
      writeError = rc;
      failed = true;
      return 0;
    }
    buf.clear();
    return 1;
  }
  // The errno of the write that failed, or 0.
  int failedWith() const { return writeError; }

 private:
  std::string& buf;
  ZVX_AtomicFile* file;
  bool failed = false;
  int writeError = 0;
};

void startTag(Out& out, const char* name, const std::pair<const Slot*, size_t>& s, Object* o) {
  out.raw("<");
  out.raw(name);
  out.raw(" ");
  for (size_t i = 0; i < s.second; ++i) out.slot(s.first[i], o);
}

// A node's attributes after its three slots; names that would not read back
// (not an XML name, one of the three, a repeat) are left out.
void nodeAttributes(Out& out, N* node) {
  if (!node->children) return;
  std::set<std::string> seen = {"label", "uuid", "nodeName"};
  for (Object* a : *node->children) {
    if (!isXMLName(a->label) || !seen.insert(a->label).second) continue;
    out.attribute(a->label, a->uuid ? a->uuid : "");
  }
}

int writeList(Out& out, ZVX_Defined_Object_Set* list, int kind);

int writeChildren(Out& out, Object* o, int kind) {
  switch (kind) {
    case EGROUPS: return writeList(out, o->children, MFLOWS);
    case MFLOWS: return writeList(out, o->children, NODES);
    case NODES: return writeList(out, static_cast<N*>(o)->connections, CONNECTIONS);
    case NEIGHBORS: return writeList(out, o->children, BROKERCONNECTIONS);
    case TOPICS: {
      auto* t = static_cast<ZVX_Defined_Topic*>(o);
      return writeList(out, t->aclEntries, ACLENTRIES) && writeList(out, t->children, SUBSCRIPTIONS) &&
             writeList(out, t->retainedPubs, RETAINEDPUBS);
    }
    default: return 1;
  }
}

int writeList(Out& out, ZVX_Defined_Object_Set* list, int kind) {
  if (!list) return 1;
  for (Object* o : *list) {
    const char* name = elementName(kind, o);
    // A node without a usable type name has no element to be written under.
    if (kind == NODES && !isXMLName(name)) continue;
    startTag(out, name, slotsOf(kind), o);
    if (kind == NODES) nodeAttributes(out, static_cast<N*>(o));
    if (!isContainer(kind)) {
      out.raw("/>");
    } else {
      out.raw(">");
      if (!writeChildren(out, o, kind)) return 0;
      out.raw("</");
      out.raw(name);
      out.raw(">");
    }
    if (!out.flush(false)) return 0;
  }
  return 1;
}

int writeDocument(Out& out, const ZVX_Defined_Broker& broker) {
  auto* b = const_cast<ZVX_Defined_Broker*>(&broker);
  startTag(out, "Broker", slots(kBroker), b);
  out.raw(">");
  int ok = writeList(out, b->neighbors, NEIGHBORS) && writeList(out, b->topics, TOPICS) &&
           writeList(out, b->children, EGROUPS);
  if (ok) out.raw("</Broker>");
  return ok && out.flush(true);
}

// ---------------------------------------------------------------- reading

// A number of the file by the rule of a broker reply's number: a decimal of
// 0..4294967295 is its value, anything else 0xFFFFFFFF; the negative values
// the writer gives a number of 2^31 or more (down to -2147483648) are read
// back as that number.
uint32_t fileNumber(const char* s) {
  const char* end = s + std::strlen(s);
  const bool negative = *s == '-';
  unsigned long long v = 0;
  if (!CZRJString::convertStringToUInt64(negative ? s + 1 : s, end, v)) return 0xFFFFFFFFu;
  if (negative) return v <= 0x80000000ull ? 0u - static_cast<uint32_t>(v) : 0xFFFFFFFFu;
  return v <= 0xFFFFFFFFull ? static_cast<uint32_t>(v) : 0xFFFFFFFFu;
}

// The slot of the kind named name (UTF-8 or UTF-16), or null. The writer
// writes the slots in their order: the one after the slot found last (*next)
// is tried first.
template <class Ch>
const Slot* findSlot(const std::pair<const Slot*, size_t>& s, const Ch* name, size_t* next) {
  for (size_t k = 0; k < s.second; ++k) {
    size_t i = *next + k;  // *next is at most s.second
    if (i >= s.second) i -= s.second;
    const char* want = s.first[i].name;
    const Ch* have = name;
    while (*have && static_cast<unsigned>(*have) == static_cast<unsigned char>(*want)) ++have, ++want;
    if (*have || *want) continue;
    *next = i + 1;
    return &s.first[i];
  }
  return nullptr;
}

void setSlot(const Slot& slot, Object* o, const char* value) {
  Ref r = slot.at(o);
  if (r.text) o->setText(*r.text, value, r.textMax);
  else if (r.fixed) ZVX_CopyField(r.fixed, value, r.size);
  else if (r.number) *r.number = fileNumber(value);
  else *r.signedNumber = static_cast<int32_t>(fileNumber(value));
}

// An attribute of a node that is none of its slots, kept as an attribute
// object made with its name and value; null (logged) when it or the node's
// attribute list cannot be had.
std::unique_ptr<ZVX_Defined_Attribute> nodeAttribute(Object* o, std::string_view name, std::string_view value) {
  auto* node = static_cast<N*>(o);
  if (!node->children) node->children.reset(ZVX_NewOwned<ZVX_Defined_Object_Set>());
  if (!node->children) {
    if (pExcHndlr && pExcHndlr->getExcType() == 11)
      pExcHndlr->handleAndRemove("ZVX_Persistent_Data_Manager__ZVX_Defined_Object_Set_4");
    ZVX_Log("zvxaprdm.025", 1, 1, ZVXA157E, "ss", "obtained", o->label ? o->label : "");
    return nullptr;
  }
  using A = ZVX_Defined_Attribute;
  std::unique_ptr<A> attribute = ZVX_MadeWithTexts<A>(
      {&A::label, &A::uuid}, {ZVX_TextToMake(name), ZVX_TextToMake(value)});
  if (!attribute) {
    if (pExcHndlr && pExcHndlr->getExcType() == 11)
      pExcHndlr->handleAndRemove("ZVX_Persistent_Data_Manager__ZVX_Defined_Attribute");
    ZVX_Log("zvxaprdm.024", 1, 1, ZVXA157E, "ss", "obtained", name.data());
    return nullptr;
  }
  return attribute;
}

std::pair<const Slot*, size_t> slotsOfElement(int kind) { return kind == 0 ? slots(kBroker) : slotsOf(kind); }

std::unique_ptr<Object> newObject(int kind) {
  switch (kind) {
    case EGROUPS: return ZVX_NewOwned<E>();
    case MFLOWS: return ZVX_NewOwned<M>();
    case NODES: return ZVX_NewOwned<N>();
    case CONNECTIONS: return ZVX_NewOwned<C>();
    case NEIGHBORS: return ZVX_NewOwned<ZVX_Defined_Neighbor>();
    case BROKERCONNECTIONS: return ZVX_NewOwned<BC>();
    case TOPICS: return ZVX_NewOwned<ZVX_Defined_Topic>();
    case ACLENTRIES: return ZVX_NewOwned<A>();
    case SUBSCRIPTIONS: return ZVX_NewOwned<S>();
    default: return ZVX_NewOwned<ZVX_Defined_RetainedPub>();
  }
}

struct KindText {
  const char* what;
  const char* key;
  const char* where;
};
KindText kindText(int kind) {
  switch (kind) {
    case EGROUPS: return {"Execution group", "zvxaprdm.026", "ZVX_Persistent_Data_Manager__ZVX_Defined_Egroup"};
    case MFLOWS: return {"Message flow", "zvxaprdm.027", "ZVX_Persistent_Data_Manager__ZVX_Defined_Mflow"};
    case NODES: return {"Processer node", "zvxaprdm.028", "ZVX_Persistent_Data_Manager__ZVX_Defined_Node"};
    case CONNECTIONS:
      return {"Node connection", "zvxaprdm.029", "ZVX_Persistent_Data_Manager__ZVX_Defined_NodeConnection"};
    case NEIGHBORS: return {"Neighbor", "zvxaprdm.030", "ZVX_Persistent_Data_Manager__ZVX_Defined_Neighbor"};
    case BROKERCONNECTIONS:
      return {"Broker Connection", "zvxaprdm.031", "ZVX_Persistent_Data_Manager__ZVX_Defined_BrokerConnection"};
    case TOPICS: return {"Topic", "zvxaprdm.032", "ZVX_Persistent_Data_Manager__ZVX_Defined_Topic"};
    case ACLENTRIES: return {"ACL Entry", "zvxaprdm.033", "ZVX_Persistent_Data_Manager__ZVX_Defined_ACLEntry"};
    case SUBSCRIPTIONS:
      return {"Subscription", "zvxaprdm.034", "ZVX_Persistent_Data_Manager__ZVX_Defined_Subscription"};
    default: return {"Retainedpub", "zvxaprdm.035", "ZVX_Persistent_Data_Manager__ZVX_Defined_RetainedPub"};
  }
}

void allocFailed(const char* where, const char* key, const char* what) {
  if (pExcHndlr && pExcHndlr->getExcType() == 11) pExcHndlr->handleAndRemove(where);
  ZVX_Log(key, 1, 1, ZVXA157E, "ss", "obtained", what);
}

// A list of an object (the broker's topics: a topic set).
using List = ZVX_Owning<ZVX_Defined_Object_Set>;

// A new list; null (logged) when it cannot be had.
template <class L = ZVX_Defined_Object_Set>
std::unique_ptr<L> newList() {
  std::unique_ptr<L> list = ZVX_NewOwned<L>();
  if (!list) allocFailed("ZVX_Persistent_Data_Manager___childrenObjects", "zvxaprdm.036", "some children objects of broker");
  return list;
}

// The list, made when missing (null when it cannot be had).
template <class L>
L* madeList(ZVX_Owning<L>& list) {
  if (!list) list.reset(newList<L>());
  return list;
}

bool sameName(const XMLCh* a, const char16_t* b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

// The kind of a child element of an element of the kind (0: the broker),
// and the list of o it goes into; 0 for an element that is not read (nor
// anything below it).
int childKind(int kind, Object* o, const XMLCh* name, List** list) {
  switch (kind) {
    case EGROUPS: *list = &o->children; return MFLOWS;
    case MFLOWS: *list = &o->children; return NODES;
    case NODES: *list = &static_cast<N*>(o)->connections; return CONNECTIONS;
    case NEIGHBORS: *list = &o->children; return BROKERCONNECTIONS;
    case TOPICS: {
      auto* t = static_cast<ZVX_Defined_Topic*>(o);
      if (sameName(name, u"ACLEntry")) return *list = &t->aclEntries, ACLENTRIES;
      if (sameName(name, u"Subscription")) return *list = &t->children, SUBSCRIPTIONS;
      if (sameName(name, u"RetainedPub")) return *list = &t->retainedPubs, RETAINEDPUBS;
      return 0;
    }
    default: return 0;
  }
}

// Builds the tree of a document as it is parsed, without a tree of its
// elements: the broker's attributes and its groups, neighbours and topics
// (each with everything below it, in document order) are kept until the
// document has parsed whole, and only then given to the broker. Nothing is
// built when the root is not the broker's (rootUuid, isBroker tell).
//
// The members of an element's lists wait beside its frame until the element
// ends, then each list takes all of its members at once (one array of the
// right size, not one grown member by member); the waiting arrays are reused
// by the elements that follow.
class FileReader : public xercesc::DefaultHandler {
 public:
  static constexpr unsigned kMaxDepth = CZRJXMLHandler::kMaxDepth;

  explicit FileReader(const char* known) : known(known) {
    if (!xercesc::XMLPlatformUtils::fgTransService) return;
    xercesc::XMLTransService::Codes result = xercesc::XMLTransService::Ok;
    transcoder.reset(xercesc::XMLPlatformUtils::fgTransService->makeNewTranscoderFor(
        xercesc::XMLUni::fgUTF8EncodingString, result, 1024));
    if (result != xercesc::XMLTransService::Ok) transcoder.reset();
  }
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  bool isUsable() const { return transcoder != nullptr; }
  bool isBroker = false;
  bool hasUuid = false;
  std::string rootUuid;

  // Gives what was read to broker: its attributes, then its lists.
  void applyTo(ZVX_Defined_Broker* broker) {
    size_t next = 0;
    for (const auto& [name, value] : brokerAttributes)
      if (const Slot* slot = findSlot(slotsOfElement(0), name.c_str(), &next)) setSlot(*slot, broker, value.c_str());
    for (size_t i = 0; i < 3; ++i) {
      // Each member destroyed when its list cannot be had or cannot store it.
      for (std::unique_ptr<Object>& o : tops[i]) {
        ZVX_Defined_Object_Set* list = i == 0   ? madeList(broker->children)
                                       : i == 1 ? madeList(broker->neighbors)
                                                : madeList(broker->topics);
        if (list) list->insert(std::move(o));
      }
      tops[i].clear();
    }
  }

  void startElement(const XMLCh* const, const XMLCh* const, const XMLCh* const qname,
                    const xercesc::Attributes& attrs) override {
    if (depth >= kMaxDepth)
      throw xercesc::SAXParseException(xercesc::XMLUni::fgEmptyString, xercesc::XMLUni::fgEmptyString,
                                       xercesc::XMLUni::fgEmptyString, 0, 0);
    ++depth;
    if (skipFrom) return;
    if (depth == 1) {
      startRoot(qname, attrs);
      return;
    }
    // The parent: the broker (depth 2) or the element on the stack.
    int parentKind = depth == 2 ? 0 : stack.back().kind;
    int kind = 0;
    List* list = nullptr;
    if (parentKind == 0) {
      for (int i = 0; i < 3 && !kind; ++i)
        if (sameName(qname, kTopNames[i])) kind = kTopKinds[i];
    } else {
      kind = childKind(parentKind, stack.back().o.get(), qname, &list);
    }
    if (kind == 0) {
      skipFrom = depth;
      return;
    }
    if (list && !madeList(*list)) {
      skipFrom = depth;
      return;
    }
    // The many nodes and connections are made with their texts (all of their slots).
    const bool withTexts = kind == NODES || kind == CONNECTIONS;
    nodeOwn.clear();
    std::unique_ptr<Object> made = withTexts ? madeWithTexts(kind, attrs) : newObject(kind);
    Object* o = made.get();
    if (!o) {
      KindText k = kindText(kind);
      allocFailed(k.where, k.key, k.what);
      skipFrom = depth;
      return;
    }
    o->isDefined = 1;
    if (waiting.size() <= stack.size()) waiting.resize(stack.size() + 1);
    stack.push_back({std::move(made), kind, list});
    if (withTexts) {
      // Its slots are set; a node keeps its other attributes.
      for (XMLSize_t i : nodeOwn) {
        std::string_view v = text(attrs.getValue(i), value);
        if (auto attribute = nodeAttribute(o, text(attrs.getQName(i), name), v))
          waiting[stack.size() - 1].push_back({&o->children, std::move(attribute)});
      }
      return;
    }
    // The attribute names are matched as the parser gives them.
    size_t next = 0;
    auto kindSlots = slotsOfElement(kind);
    for (XMLSize_t i = 0, n = attrs.getLength(); i < n; ++i)
      if (const Slot* slot = findSlot(kindSlots, attrs.getQName(i), &next))
        setSlot(*slot, o, text(attrs.getValue(i), value).data());
  }

  void endElement(const XMLCh* const, const XMLCh* const, const XMLCh* const) override {
    unsigned ended = depth--;
    if (skipFrom) {
      if (ended == skipFrom) skipFrom = 0;
      return;
    }
    if (ended == 1 || stack.empty()) return;
    const size_t at = stack.size() - 1;
    giveMembers(waiting[at]);
    Frame f = std::move(stack.back());
    stack.pop_back();
    if (!f.list) {
      for (int i = 0; i < 3; ++i)
        if (f.kind == kTopKinds[i]) tops[i].push_back(std::move(f.o));
    } else {
      waiting[at - 1].push_back({f.list, std::move(f.o)});
    }
  }

 private:
  static constexpr int kTopKinds[3] = {EGROUPS, NEIGHBORS, TOPICS};
  static constexpr const char16_t* kTopNames[3] = {u"ExecutionGroup", u"Neighbor", u"Topic"};

  struct Frame {
    std::unique_ptr<Object> o;
    int kind;
    List* list;  // the parent's list it goes into; null for the broker's own lists
  };
  // A node or connection made with the texts of its slots (a node's other
  // attributes listed in nodeOwn); null when it cannot be had.
  std::unique_ptr<Object> madeWithTexts(int kind, const xercesc::Attributes& attrs) {
    const auto kindSlots = slotsOf(kind);
    ZVX_TextToMake texts[kMadeTexts];
    size_t next = 0, found = 0;
    for (XMLSize_t i = 0, n = attrs.getLength(); i < n; ++i) {
      // Once every slot is found the others are none (a name is not repeated in a tag).
      const Slot* slot = found < kindSlots.second ? findSlot(kindSlots, attrs.getQName(i), &next) : nullptr;
      if (!slot) {
        if (kind == NODES) nodeOwn.push_back(i);
        continue;
      }
      const size_t at = static_cast<size_t>(slot - kindSlots.first);
      std::string_view t = text(attrs.getValue(i), slotTexts[at]);
      texts[at] = ZVX_TextToMake(t);  // a text of the file holds no NUL
      ++found;
    }
    // The fields in the order of kNode and kConnection.
    if (kind == NODES) return ZVX_MadeWithTexts<N>({&N::label, &N::uuid, &N::nodeName}, {texts[0], texts[1], texts[2]});
    return ZVX_MadeWithTexts<C>({&C::sourceNode, &C::sourceTerminalName, &C::targetNode, &C::targetTerminalName},
                                {texts[0], texts[1], texts[2], texts[3]});
  }

  // A member read for a list of an element not ended yet.
  struct Member {
    List* list;  // made when the member's element began
    std::unique_ptr<Object> o;
  };

  // Gives each list of members its members, in document order (as many
  // insertions would); a member that cannot be stored is destroyed.
  void giveMembers(std::vector<Member>& members) {
    for (size_t i = 0; i < members.size(); ++i) {
      List* list = members[i].list;
      if (!list) continue;  // given with an earlier list
      ZVX_Defined_Object_Set* set = *list;
      bool given = false;
      if (set->isEmpty()) {
        try {
          order.clear();
          for (size_t j = i; j < members.size(); ++j)
            if (members[j].list == list) order.push_back(members[j].o.get());
          set->assignInInsertionOrder(order.data(), order.size());
          given = true;
        } catch (const std::bad_alloc&) {
          // Inserted one by one below.
        }
      }
      for (size_t j = i; j < members.size(); ++j) {
        if (members[j].list != list) continue;
        if (given) (void)members[j].o.release();  // the set's now
        else set->insert(std::move(members[j].o));
        members[j].list = nullptr;
      }
    }
    members.clear();
  }

  void startRoot(const XMLCh* qname, const xercesc::Attributes& attrs) {
    isBroker = sameName(qname, u"Broker");
    for (XMLSize_t i = 0, n = attrs.getLength(); i < n; ++i) {
      std::string attributeName(text(attrs.getQName(i), name));
      std::string attributeValue(text(attrs.getValue(i), value));
      if (attributeName == "uuid") {
        hasUuid = true;
        rootUuid = attributeValue;
      }
      brokerAttributes.emplace_back(std::move(attributeName), std::move(attributeValue));
    }
    // Not the broker's document: nothing below the root is built.
    if (!isBroker || !known || !*known || !hasUuid || rootUuid != known) skipFrom = 1;
  }

  // A UTF-16 text as UTF-8 in out (NUL-terminated there), as the element
  // tree holds it: ASCII directly, anything else through the transcoder.
  std::string_view text(const XMLCh* src, std::vector<char>& out) {
    constexpr size_t kStep = 16;
    for (size_t n = 0;; n += kStep) {
      if (out.size() < n + kStep) out.resize(std::max(n + kStep, 2 * out.size()));
      char* d = out.data() + n;
      const XMLCh* s = src + n;
#pragma GCC unroll 16
      for (size_t k = 0; k < kStep; ++k) {
        const XMLCh c = s[k];
        d[k] = static_cast<char>(c);
        // One test for the end and for a character that is not ASCII.
        if (static_cast<XMLCh>(c - 1) >= 0x7F) {
          if (!c) return {out.data(), n + k};
          return transcoded(src, n + k, out);
        }
      }
    }
  }
  // The same for a text that is not all ASCII from its byte n on.
  std::string_view transcoded(const XMLCh* src, size_t n, std::vector<char>& out) {
    while (src[n]) ++n;
    if (!buffer.set(transcoder.get(), src, n)) {
      ZVX_Exception_Handler* h = ZVX_Exception_Handler::getHandler();
      if (h && h->getExcType() == 11) h->handleAndRemove("CZRJXMLHandler__CZRJString");
      throw xercesc::SAXParseException(xercesc::XMLUni::fgEmptyString, xercesc::XMLUni::fgEmptyString,
                                       xercesc::XMLUni::fgEmptyString, 0, 0);
    }
    out.assign(buffer.c_str(), buffer.c_str() + buffer.length());
    out.push_back('\0');
    return {out.data(), buffer.length()};
  }

  const char* known;
  std::unique_ptr<xercesc::XMLTranscoder> transcoder;
  CZRJString buffer;
  std::vector<char> name, value;
  static constexpr size_t kMadeTexts = 4;  // the slots of a connection, the most of the two
  static_assert(std::size(kNode) <= kMadeTexts && std::size(kConnection) <= kMadeTexts);
  std::vector<char> slotTexts[kMadeTexts];
  std::vector<XMLSize_t> nodeOwn;  // the attributes of the node being made that are none of its slots
  std::vector<std::pair<std::string, std::string>> brokerAttributes;
  std::vector<Frame> stack;
  std::vector<std::vector<Member>> waiting;  // the members of stack[i]'s lists at i
  std::vector<Object*> order;                // the members given to one list
  std::vector<std::unique_ptr<Object>> tops[3];  // given to the broker by applyTo
  unsigned depth = 0;
  unsigned skipFrom = 0;  // depth of the element from which nothing is read (0: none)
};

// The bytes of a file read whole: memory taken from the system for them,
// kept for the next file (its pages touched once), given back by reset.
class FileBytes {
 public:
  FileBytes() = default;
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;
  ~FileBytes() { reset(); }
  // Room for room bytes, the first keep of those held kept; false (what was
  // held kept) when there is no memory.
  bool reserve(size_t room, size_t keep) {
    if (room <= mapped) return true;
    const size_t bytes = (room + kPage - 1) / kPage * kPage;
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return false;
    if (keep) std::memcpy(p, bytes_, keep);
    reset();
    bytes_ = static_cast<char*>(p);
    mapped = bytes;
    return true;
  }
  void reset() {
    if (bytes_) munmap(bytes_, mapped);
    bytes_ = nullptr;
    mapped = 0;
  }
  char* get() const { return bytes_; }

 private:
  static constexpr size_t kPage = 4096;
  char* bytes_ = nullptr;
  size_t mapped = 0;
};

// The read buffer of the thread (the persistence thread's, in the agent).
thread_local FileBytes tReadBuffer;

// Only the document's own markup: no declaration, DOCTYPE, comment or
// processing instruction, and no reference but the five escapes and
// character references.
bool onlyOwnMarkup(std::string_view text) {
  // "<!" and "<?": the rare "!" and "?" are looked for, then what is before them.
  const char* begin = text.data();
  const char* end = begin + text.size();
  for (char mark : {'!', '?'})
    for (const char* p = begin; (p = static_cast<const char*>(std::memchr(p, mark, static_cast<size_t>(end - p))));
         ++p)
      if (p > begin && p[-1] == '<') return false;
  for (size_t p = text.find('&'); p != std::string_view::npos; p = text.find('&', p + 1)) {
    size_t semi = text.find(';', p);
    if (semi == std::string_view::npos || semi - p > 12) return false;
    std::string_view ref = text.substr(p + 1, semi - p - 1);
    if (ref == "lt" || ref == "gt" || ref == "amp" || ref == "quot" || ref == "apos") continue;
    if (ref.size() < 2 || ref[0] != '#') return false;
    bool hex = ref[1] == 'x';
    if (hex && ref.size() < 3) return false;
    for (size_t i = hex ? 2 : 1; i < ref.size(); ++i)
      if (!(hex ? std::isxdigit(static_cast<unsigned char>(ref[i])) : std::isdigit(static_cast<unsigned char>(ref[i]))))
        return false;
  }
  return true;
}

}  // namespace

void ZVX_Persistent_Data_Manager::releaseReadBuffer() { tReadBuffer.reset(); }

int ZVX_Persistent_Data_Manager::buildDocument(const ZVX_Defined_Broker& broker, std::string& out) {
  try {
    Out o(out);
    return writeDocument(o, broker);
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

bool ZVX_Persistent_Data_Manager::knowsItsBroker(const ZVX_Defined_Broker& broker) {
  return broker.label && *broker.label && broker.uuid && *broker.uuid;
}

bool ZVX_Persistent_Data_Manager::isIdentified(ZVX_Broker_Collector* collector) {
  ZVX_Defined_Broker* broker = collector->getDefinedBroker();
  if (!broker) return false;
  ZVX_DataHold hold = collector->accessData();
  return hold.held() && knowsItsBroker(*broker);
}

int ZVX_Persistent_Data_Manager::writeXML(ZVX_Broker_Collector* collector, const std::string& path,
                                          std::string* why) {
  std::string ignored;
  if (!why) why = &ignored;
  ZVX_Defined_Broker* broker = collector->getDefinedBroker();
  if (!broker) return 0;
  ZVX_DataHold hold = collector->accessData();
  if (hold.result() != 0) {
    ZVX_Log("zvxaprdm.015", 0, 0, ZVXA061E, "si", "BrokerData", hold.result());
    *why = "the broker data could not be locked";
    return 0;
  }
  // A document without its broker could not be read back: the file stays.
  if (!knowsItsBroker(*broker)) {
    *why = kNotIdentified;
    return 0;
  }
  ZVX_AtomicFile file;
  int ok = 0;
  int err = file.open(path);
  if (err == 0) {
    try {
      std::string buf;
      Out o(buf, &file);
      ok = writeDocument(o, *broker);
      if (o.failedWith() != 0) err = o.failedWith();
    } catch (const std::bad_alloc&) {
      if (pExcHndlr && pExcHndlr->getExcType() == 11)
        pExcHndlr->handleAndRemove("ZVX_Persistent_Data_Manager__ZVX_Defined_Object_Set_Iterator_2");
      ZVX_Log("zvxaprdm.018", 1, 1, ZVXA157E, "ss", "saved", "some children objects of broker");
      ok = 0;
    }
  }
  hold.release();
  if (err == 0 && ok) err = file.commit();
  if (err != 0) {
    *why = std::strerror(err);
    return 0;
  }
  if (!ok) {
    *why = "the document could not be written whole";
    return 0;
  }
  // The rename happened: the new document is in place.
  if (int dirErr = file.directorySyncError())
    ZVX_Log("zvxaprdm.046", 0, 0, ZVXA163W, "ss", path.c_str(), std::strerror(dirErr));
  return 1;
}

int ZVX_Persistent_Data_Manager::readXML(ZVX_Broker_Collector* collector, const std::string& path, const char** key) {
  const char* dummy = nullptr;
  if (!key) key = &dummy;
  *key = "zvxaprdm.013";
  ZVX_Defined_Broker* broker = collector ? collector->getDefinedBroker() : nullptr;
  if (!broker) return READ_NOT;

  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    // A link at the path is never followed.
    if (errno == ELOOP) *key = "zvxaprdm.039";
    return READ_NOT;
  }
  struct stat st;
  // The file's bytes (the read writes every byte kept).
  FileBytes& bytes = tReadBuffer;
  size_t size = 0;
  bool readOk = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (!readOk) *key = "zvxaprdm.039";
  if (readOk && st.st_size > kMaxFileBytes) {
    readOk = false;
    *key = "zvxaprdm.040";
  }
  if (readOk) {
    // Bounded by the size found, and by the limit should the file grow meanwhile.
    try {
      // One byte beyond the size found: the read that meets the end needs no larger buffer.
      size_t room = static_cast<size_t>(st.st_size) + 1;
      if (!bytes.reserve(room, 0)) throw std::bad_alloc();
      for (;;) {
        if (size == room) {
          if (static_cast<long long>(room) >= kMaxFileBytes + 1) break;
          if (!bytes.reserve(room + 4096, size)) throw std::bad_alloc();
          room += 4096;
        }
        ssize_t n = ::read(fd, bytes.get() + size, room - size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          readOk = n == 0;
          break;
        }
        size += static_cast<size_t>(n);
      }
    } catch (const std::bad_alloc&) {
      if (pExcHndlr && pExcHndlr->getExcType() == 11)
        pExcHndlr->handleAndRemove("ZVX_Persistent_Data_Manager__ZVX_JX_Message");
      ZVX_Log("zvxaprdm.023", 1, 1, ZVXA157E, "ss", "resotre", "Broker");
      readOk = false;
    }
    if (readOk && static_cast<long long>(size) > kMaxFileBytes) {
      readOk = false;
      *key = "zvxaprdm.040";
    }
  }
  ::close(fd);
  if (!readOk) return READ_NOT;
  std::string_view text(bytes.get(), size);

  // An empty, blanked or foreign document is refused unparsed.
  if (text.compare(0, 7, "<Broker") != 0) {
    *key = "zvxaprdm.041";
    return READ_NOT;
  }
  if (!onlyOwnMarkup(text)) {
    *key = "zvxaprdm.042";
    return READ_NOT;
  }
  const char* known = collector->getBrokerUUID();
  FileReader reader(known);
  if (!reader.isUsable() || zrjParseEvents(text.data(), static_cast<unsigned>(text.size()), reader) != ZRJERR_SUCC) {
    *key = "zvxaprdm.043";
    return READ_NOT;
  }
  text = {};
  if (!reader.isBroker) {
    *key = "zvxaprdm.041";
    return READ_NOT;
  }
  // Never another broker's tree: the file's UUID must be the broker's.
  if (!known || !*known) {
    *key = "zvxaprdm.045";
    return READ_NOT;
  }
  if (!reader.hasUuid || reader.rootUuid != known) {
    *key = "zvxaprdm.044";
    return READ_NOT;
  }

  ZVX_DataHold hold = collector->collectData();
  if (hold.result() != 0) {
    ZVX_Log("zvxaprdm.014", 0, 0, ZVXA061E, "si", "BrokerData", hold.result());
    return READ_NOT;
  }
  reader.applyTo(broker);
  return READ_OK;
}
