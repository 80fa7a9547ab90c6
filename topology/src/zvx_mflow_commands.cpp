// Requests of the message-flow definitions and the parsing of their replies
// into the definitions model.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <zvxfw/duv1.h>

#include "zvx_broker_collector.h"
#include "zvx_constants.h"
#include "zvx_defined_handover.h"
#include "zvx_defined_object.h"
#include "zvx_definitions_support.h"
#include "zvx_exception.h"
#include "zvx_logger.h"
#include "zvx_mflow_definitions.h"
#include "zvx_new.h"
#include "zvx_qmgr_command.h"
#include "zvx_reply_elements.h"
#include "zvx_time.h"
#include "zvx_util.h"
#include "zvx_xml_reply.h"
#include "zvx_xml_trace.h"

using zvx_xml_trace::Scope;
using zvx_defined::insertOwned;
using zvx_defined::replaceOwned;
using zvx_reply::attributeOf;
using zvx_reply::childrenNamed;
using zvx_reply::elementsAt;
using zvx_reply::firstChild;

namespace {

ZVX_TRACE_UNIT(tuBuild, "ZVX_MFlow_Definitions::buildCommand");
ZVX_TRACE_UNIT(tuIssueBc, "ZVX_MFlow_Definitions::issueBrokerCtlCommand");
ZVX_TRACE_UNIT(tuParseBc, "ZVX_MFlow_Definitions::parseBrokerCtlData");
ZVX_TRACE_UNIT(tuParseEg, "ZVX_MFlow_Definitions::parseExecGroupData");
ZVX_TRACE_UNIT(tuParseMf, "ZVX_MFlow_Definitions::parseMsgFlowData");
ZVX_TRACE_UNIT(tuParseNodes, "ZVX_MFlow_Definitions::parseMFlowNodeData");
ZVX_TRACE_UNIT(tuParseStatus, "ZVX_MFlow_Definitions::parseMFlowStatusData");
ZVX_TRACE_UNIT(tuParseRefEg, "ZVX_MFlow_Definitions::parseRefreshExecGroupData");
ZVX_TRACE_UNIT(tuParseRef, "ZVX_MFlow_Definitions::parseRefreshData");
ZVX_TRACE_UNIT(tuMismatch, "ZVX_MFlow_Definitions::handleParseMismatch");

constexpr char kClass[] = "ZVX_MFlow_Definitions";
constexpr int kComponent = 9500;
constexpr char kAllFlows[] = "AllMessageFlows";
constexpr char kNodeSuffix[] = "Node";
constexpr char kConnectionSuffix[] = "Connection";

constexpr char kTitleBrokerCtl[] = "XML for Broker Control Request issued to %s\n";
constexpr char kTitleGroups[] = "XML for Execution Group List Request issued to %s\n";
constexpr char kTitleFlows[] = "XML for Message Flows for Execution Group Request issued to %s\n";
constexpr char kTitleStatus[] = "XML for Message Flow Status for Execution Group Request issued to %s\n";
constexpr char kTitleNodes[] = "XML for Node Data for Message Flow Request issued to %s\n";

bool sameId(const char* have, const char* want) { return have && std::strcmp(have, want) == 0; }

// An identifier taken from a reply goes into later requests and rows: only
// hexadecimal digits and "-" are taken. Another is reported, naming it.
bool usableIdentifier(const char* uuid, CZRJNode* element, const char* broker) {
  if (ZVX_IsUUIDText(uuid)) return true;
  std::string what = std::string(kClass) + " (" + element->getTagName().c_str() + " uuid \"" + (uuid ? uuid : "") +
                     "\")";
  ZVX_Log("zvxamfdf.039", 0, 0, ZVXA103E, "ss", broker, what.c_str());
  return false;
}

// Names of a node's structure are listed up to this many characters.
constexpr unsigned kMaxName = 256;

// The ExecutionGroup element of a ReportResponse element, or null (logged).
CZRJNode* groupElement(ZVX_XML_ReplyMessage* reply, CZRJNode* reportResponse) {
  CZRJNode* element = firstChild(reportResponse, "ExecutionGroup");
  if (!element) reply->logError("ReportResponse.ExecutionGroup", 0);
  return element;
}

// The uuid attribute of a node element ("" without one).
const char* nodeUuidOf(CZRJNode* element) {
  const char* uuid = attributeOf(element, ZVX_CONSTR_UUID + 1);
  return uuid ? uuid : "";
}

// A list that keeps its first entries in place (no allocation for a node's
// few attributes).
template <class T>
class SmallList {
 public:
  void push_back(T v) {
    if (n < kInPlace)
      inPlace[n] = v;
    else
      more.push_back(v);
    ++n;
  }
  size_t size() const { return n; }
  T& operator[](size_t i) { return i < kInPlace ? inPlace[i] : more[i - kInPlace]; }

 private:
  static constexpr size_t kInPlace = 16;
  T inPlace[kInPlace];
  std::vector<T> more;
  size_t n = 0;
};

// The old nodes of a flow, with what comparing them with a reply reads of
// them, asked for level by level (see ZVX_PrefetchDefined).
void prefetchNodes(const std::vector<std::unique_ptr<ZVX_Defined_Object>>& nodes) {
  for (int level = 0; level <= 4; ++level)
    for (const auto& o : nodes) ZVX_PrefetchDefined(o.get(), level);
}

// True when node is what makeNode would make of element (a node of type tag):
// its uuid, label, type name and attributes, in the set's order.
bool describesNode(CZRJNode* element, const char* tag, const ZVX_Defined_Node* node) {
  if (!node->children || !ZVX_FieldEquals(node->nodeName, tag, 0)) return false;
  const char* uuid = nullptr;
  const char* label = nullptr;
  SmallList<const CZRJAttr*> others;
  if (CZRJAttrList* attributes = element->getAttributes()) {
    for (CZRJAttr* a = attributes->begin(); a; a = a->getNext()) {
      if (a->getName().length() > kMaxName - 1) return false;  // cut names: made anew
      if (a->getName().equals(ZVX_CONSTR_UUID + 1))
        uuid = a->getValue().c_str();
      else if (a->getName().equals(ZVX_CONSTR_LABEL + 1))
        label = a->getValue().c_str();
      else
        others.push_back(a);
    }
  }
  if (!ZVX_FieldEquals(node->uuid, uuid, 0) || !ZVX_FieldEquals(node->label, label, 0)) return false;
  if (others.size() != node->children->entries()) return false;
  // The set holds its attributes by name (letter case ignored), equal names in
  // document order: an insertion sort of the document order gives that order.
  auto before = [](const CZRJAttr* a, const CZRJAttr* b) {
    return ZVXstricmp(a->getName().c_str(), b->getName().c_str()) < 0;
  };
  for (size_t i = 1; i < others.size(); ++i)
    for (size_t j = i; j > 0 && before(others[j], others[j - 1]); --j) std::swap(others[j], others[j - 1]);
  for (size_t i = 0; i < others.size(); ++i) {
    const ZVX_Defined_Object* have = node->children->at(i);
    if (have->kind() != ZVX_Defined_Object::ATTRIBUTE ||
        !ZVX_FieldEquals(have->label, others[i]->getName().c_str(), static_cast<int>(kMaxName - 1)) ||
        !ZVX_FieldEquals(have->uuid, others[i]->getValue().c_str(), 256))
      return false;
  }
  return true;
}

// The fields of a connection and the attributes they come from.
struct ConnectionField {
  char* ZVX_Defined_NodeConnection::*field;
  const char* name;
};
const std::array<ConnectionField, 4> kConnectionFields = {{
    {&ZVX_Defined_NodeConnection::sourceNode, ZVX_CONSTR_SOURCENODE + 1},
    {&ZVX_Defined_NodeConnection::sourceTerminalName, ZVX_CONSTR_SOURCETERMINAL + 1},
    {&ZVX_Defined_NodeConnection::targetNode, ZVX_CONSTR_TARGETNODE + 1},
    {&ZVX_Defined_NodeConnection::targetTerminalName, ZVX_CONSTR_TARGETTERMINAL + 1},
}};

char* ZVX_Defined_NodeConnection::* const kConnectionMembers[kConnectionFields.size()] = {
    kConnectionFields[0].field, kConnectionFields[1].field, kConnectionFields[2].field, kConnectionFields[3].field};

// The attributes of a connection element that give its fields, in the order
// of kConnectionFields (each the first of its name, null when absent), read
// in one pass.
using ConnectionTexts = std::array<const CZRJString*, kConnectionFields.size()>;
ConnectionTexts connectionTexts(CZRJNode* element) {
  static const std::array<std::string_view, kConnectionFields.size()> kNames = [] {
    std::array<std::string_view, kConnectionFields.size()> names;
    for (size_t i = 0; i < names.size(); ++i) names[i] = kConnectionFields[i].name;
    return names;
  }();
  ConnectionTexts texts{};
  size_t left = texts.size();
  if (CZRJAttrList* attributes = element->getAttributes())
    for (CZRJAttr* a = attributes->begin(); a && left; a = a->getNext()) {
      const std::string_view name(a->getName().c_str(), a->getName().length());
      for (size_t i = 0; i < texts.size(); ++i)
        if (!texts[i] && name == kNames[i]) {
          texts[i] = &a->getValue();
          --left;
          break;
        }
    }
  return texts;
}

// True when node's connections are those the elements describe, in order.
bool sameConnections(const ZVX_Defined_Node* node, const std::vector<CZRJNode*>& elements) {
  size_t have = node->connections ? node->connections->entries() : 0;
  if (have != elements.size() || (elements.empty() && node->connections)) return false;
  for (size_t i = 0; i < elements.size(); ++i) {
    auto* c = static_cast<const ZVX_Defined_NodeConnection*>(node->connections->at(i));
    if (c->kind() != ZVX_Defined_Object::NODECONNECTION) return false;
    const ConnectionTexts texts = connectionTexts(elements[i]);
    for (size_t k = 0; k < texts.size(); ++k)
      if (!ZVX_FieldEquals(c->*kConnectionFields[k].field, texts[k] ? texts[k]->c_str() : nullptr, 0)) return false;
  }
  return true;
}

// A 128-bit digest of a sequence of texts and numbers. Every text goes in
// with its length, so that different contents give different inputs.
class Digest {
 public:
  void word(uint64_t w) {
    lane[0] = step(lane[0], w);
    ++k;
  }
  // Four lanes, so that their multiplications overlap: a text's length and
  // then its words, 32 bytes at a time across the lanes (held in registers
  // while a text is read).
  void text(const char* p, size_t n) {
    uint64_t a = step(lane[0], n), b = lane[1], c = lane[2], d = lane[3];
    k += 1 + (n + 7) / 8;
    for (; n >= 32; p += 32, n -= 32) {
      b = step(b, load(p));
      c = step(c, load(p + 8));
      d = step(d, load(p + 16));
      a = step(a, load(p + 24));
    }
    for (; n >= 8; p += 8, n -= 8) b = step(b, load(p));
    if (n) {
      uint64_t w = 0;
      std::memcpy(&w, p, n);
      c = step(c, w);
    }
    lane[0] = a;
    lane[1] = b;
    lane[2] = c;
    lane[3] = d;
  }
  void text(const CZRJString& s) { text(s.c_str(), s.length()); }
  std::array<uint64_t, 2> value() const { return {mix(lane[0], lane[1]) ^ k, mix(lane[2], lane[3])}; }

 private:
  static uint64_t step(uint64_t l, uint64_t w) {
    l = (l ^ w) * 0xFF51AFD7ED558CCDull;
    return l ^ (l >> 32);
  }
  static uint64_t load(const char* p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
  }
  static uint64_t mix(uint64_t x, uint64_t y) {
    x = (x ^ std::rotr(y, 17)) * 0xC4CEB9FE1A85EC53ull;
    return x ^ (x >> 29);
  }

  uint64_t lane[4] = {0x9E3779B97F4A7C15ull, 0x2545F4914F6CDD1Dull, 0xD6E8FEB86659FD93ull, 0xA0761D6478BD642Full};
  uint64_t k = 0;
};

// What a read of a flow's nodes was made of: a digest of the reply's text
// (the same text parses into the same tree) and one of what the read takes
// from the flow element, the names and attributes of its children in order
// (the same whatever else of the reply changed). The reply's is taken first:
// when it matches, the element is not walked.
class NodesDigest {
 public:
  explicit NodesDigest(ZVX_XML_ReplyMessage* reply) {
    const char* data = nullptr;
    uint32_t length = 0;
    if (!reply->getDocumentText(&data, &length)) return;
    Digest d;
    d.text(data, length);
    replyValue = d.value();
    haveReply = true;
  }
  // The element's digest, taken once.
  void takeElement(CZRJNode* flowElement) {
    Digest d;
    if (CZRJNodeList* list = flowElement->getChildren())
      for (CZRJListNode* c = list->begin(); c; c = c->getNext()) {
        CZRJNode* element = c->getNode();
        d.text(element->getTagName());
        CZRJAttrList* attributes = element->getAttributes();
        d.word(attributes ? attributes->getLength() : 0);
        if (attributes)
          for (CZRJAttr* a = attributes->begin(); a; a = a->getNext()) {
            d.text(a->getName());
            d.text(a->getValue());
          }
      }
    elementValue = d.value();
    haveElement = true;
  }
  // True when flow's nodes are what a read of the same reply text made of
  // them, in the set that holds them now.
  bool sameReply(const ZVX_Defined_Mflow::NodesRead& r, const ZVX_Defined_Object_Set* set) const {
    return haveReply && r.reply == replyValue && sameSet(r, set);
  }
  // The same for a read of the same flow element (takeElement first).
  bool sameElement(const ZVX_Defined_Mflow::NodesRead& r, const ZVX_Defined_Object_Set* set) const {
    return haveElement && r.element != std::array<uint64_t, 2>{} && r.element == elementValue && sameSet(r, set);
  }
  // The record of a read of this reply into set.
  ZVX_Defined_Mflow::NodesRead of(const ZVX_Defined_Object_Set* set) const {
    // Without the reply's text or an element digest taken, that digest stays
    // unknown (zero).
    return {haveReply ? replyValue : std::array<uint64_t, 2>{}, elementValue, set, set->entries()};
  }

 private:
  static bool sameSet(const ZVX_Defined_Mflow::NodesRead& r, const ZVX_Defined_Object_Set* set) {
    return r.set && r.set == set && r.entries == set->entries();
  }
  std::array<uint64_t, 2> replyValue{}, elementValue{};
  bool haveReply = false, haveElement = false;
};

// A hash of a whole text (uuids often share their first bytes).
uint64_t textHash(const char* text) { return std::hash<std::string_view>()(text); }

void handleAllocFailure(const char* where) {
  if (pExcHndlr && pExcHndlr->getExcType() == 11) pExcHndlr->handleAndRemove(where);
}

}  // namespace

// ---------------------------------------------------------------- building

ZVX_Qmgr_TRBXCommand* ZVX_MFlow_Definitions::build(int kind, const char* where, const char* const* pieces,
                                                   const char* id1, const char* id2, const char* traceTitle) {
  Scope t(&tuBuild);
  return zvx_definitions::buildCommand(owner, this, commandTimeout, kind, where, pieces, id1, id2, t.get(),
                                       traceTitle, brokerName(), &status);
}

// Every identifier put into a command comes from a reply, an event or a
// file: it must be a non-empty uuid (hexadecimal digits and "-"), which goes
// into a command as it is (nothing in it to escape).
bool ZVX_MFlow_Definitions::checkIds(const char* group, const char* flow, bool needFlow, const char* key) {
  if (!owner->getBrokerXMLElement() || !ZVX_IsUUIDText(group) || (needFlow && !ZVX_IsUUIDText(flow))) {
    logMsg(key, 0, 0, ZVXA111E, "ss", brokerName(), kClass);
    return false;
  }
  return true;
}

void ZVX_MFlow_Definitions::issueBrokerCtlCommand() { issueBrokerCtl(); }

int ZVX_MFlow_Definitions::issueBrokerCtl() {
  Scope t(&tuIssueBc);
  if (!brokerCtlCmd) {
    if (!owner->getBrokerXMLElement()) {
      logMsg("zvxamfdf.016", 1, 1, ZVXA110W, "si", brokerName(), kComponent);
      return 0;
    }
    const char* pieces[] = {ZVX_CONSTR_CMD_BROKERCONTROL_REPORT, nullptr};
    brokerCtlCmd.reset(build(BROKER_CONTROL, "ZVX_MFlow_Definitions__bcmdBuffer", pieces, nullptr, nullptr,
                             kTitleBrokerCtl));
    if (!brokerCtlCmd) return 0;
  }
  int accepted;
  {
    ZVX_MutexHold h(defLock);
    accepted = brokerCtlCmd->issueRequest();
    if (accepted) {
      handback.accepted(brokerCtlCmd);
      brokerCtlIssued.store(1);
      brokerCtlRequestMillis = ZVX_Time::monoMillis();
      if (!brokerCtlOutstanding) {
        brokerCtlOutstanding = 1;
        refreshBrokerCtlDone.reset();
      }
    }
  }
  if (!accepted) zvx_definitions::requestRefused("zvxamfdf.017", brokerName(), kClass);
  return accepted;
}

ZVX_Qmgr_TRBXCommand* ZVX_MFlow_Definitions::buildExecGroupCommand(int kind) {
  if (!owner->getBrokerXMLElement()) {
    logMsg("zvxamfdf.018", 0, 0, ZVXA110W, "si", brokerName(), kComponent);
    return nullptr;
  }
  const char* pieces[] = {ZVX_CONSTR_CMD_ALLEGROUPS_REPORT, nullptr};
  return build(kind, "ZVX_MFlow_Definitions__ecmdBuffer", pieces, nullptr, nullptr, kTitleGroups);
}

ZVX_Qmgr_TRBXCommand* ZVX_MFlow_Definitions::buildOneExecGroupCommand(const char* group) {
  if (!owner->getBrokerXMLElement()) {
    logMsg("zvxamfdf.038", 0, 0, ZVXA110W, "si", brokerName(), kComponent);
    return nullptr;
  }
  if (!ZVX_IsUUIDText(group)) {
    logMsg("zvxamfdf.038", 0, 0, ZVXA111E, "ss", brokerName(), kClass);
    return nullptr;
  }
  // A one-group report re-reads the group's flows and status.
  for (int kind : {GROUP_FLOWS, GROUP_FLOWS_STATUS}) {
    ZVX_Qmgr_TRBXCommand* d = getDuplicateCmd(kind, group, nullptr);
    if (d && !d->isIssued()) discard(d);
  }
  deleteDuplicates(ONE_FLOW, group, nullptr);
  deleteDuplicates(ONE_FLOW_STATUS, group, nullptr);
  if (getDuplicateCmd(ALL_GROUPS, nullptr, nullptr) || getDuplicateCmd(ONE_GROUP, group, nullptr)) return nullptr;
  const char* pieces[] = {ZVX_CONSTR_CMD_EGROUP_REPORT_START, group, ZVX_CONSTR_CMD_EGROUP_REPORT_END, nullptr};
  return build(ONE_GROUP, "ZVX_MFlow_Definitions__ecmdBuffer", pieces, group, nullptr, kTitleGroups);
}

ZVX_Qmgr_TRBXCommand* ZVX_MFlow_Definitions::buildMsgFlowCommand(const char* group, int kind) {
  if (!checkIds(group, nullptr, false, "zvxamfdf.020")) return nullptr;
  const char* pieces[] = {ZVX_CONSTR_CMD_EGROUP_START, group, ZVX_CONSTR_CMD_EGROUP_FLOWS_REPORT_END, nullptr};
  return build(kind, "ZVX_MFlow_Definitions__mcmdBuffer", pieces, group, nullptr, kTitleFlows);
}

ZVX_Qmgr_TRBXCommand* ZVX_MFlow_Definitions::buildOneMsgFlowCommand(const char* group, const char* flow) {
  if (!checkIds(group, flow, true, "zvxamfdf.025")) return nullptr;
  if (getDuplicateCmd(ONE_FLOW, group, flow) || getDuplicateCmd(GROUP_FLOWS, group, nullptr) ||
      getDuplicateCmd(ONE_GROUP, group, nullptr) || getDuplicateCmd(ALL_GROUPS, nullptr, nullptr))
    return nullptr;
  const char* pieces[] = {ZVX_CONSTR_CMD_EGROUP_START, group, ZVX_CONSTR_CMD_FLOW_REPORT_MID, flow,
                          ZVX_CONSTR_CMD_FLOW_REPORT_END, nullptr};
  return build(ONE_FLOW, "ZVX_MFlow_Definitions__ncmdBuffer", pieces, group, flow, kTitleFlows);
}

ZVX_Qmgr_TRBXCommand* ZVX_MFlow_Definitions::buildMFlowStatusCommand(const char* group) {
  if (!checkIds(group, nullptr, false, "zvxamfdf.022")) return nullptr;
  const char* pieces[] = {ZVX_CONSTR_CMD_EGROUP_START, group, ZVX_CONSTR_CMD_EGROUP_FLOWS_STATUS_END, nullptr};
  return build(GROUP_FLOWS_STATUS, "ZVX_MFlow_Definitions__scmdBuffer", pieces, group, nullptr, kTitleStatus);
}

ZVX_Qmgr_TRBXCommand* ZVX_MFlow_Definitions::buildOneMFlowStatusCommand(const char* group, const char* flow) {
  if (!checkIds(group, flow, true, "zvxamfdf.037")) return nullptr;
  ZVX_Qmgr_TRBXCommand* d = getDuplicateCmd(ONE_FLOW_STATUS, group, flow);
  if (d && !d->isIssued()) discard(d);
  if (getDuplicateCmd(ALL_GROUPS, nullptr, nullptr) || getDuplicateCmd(ONE_GROUP, group, nullptr) ||
      getDuplicateCmd(GROUP_FLOWS_STATUS, group, nullptr))
    return nullptr;
  const char* pieces[] = {ZVX_CONSTR_CMD_EGROUP_START, group, ZVX_CONSTR_CMD_FLOW_STATUS_MID, flow,
                          ZVX_CONSTR_CMD_FLOW_STATUS_END, nullptr};
  return build(ONE_FLOW_STATUS, "ZVX_MFlow_Definitions__scmdBuffer", pieces, group, flow, kTitleStatus);
}

ZVX_Qmgr_TRBXCommand* ZVX_MFlow_Definitions::buildNodeDataCommand(const char* group, const char* flow) {
  if (!checkIds(group, flow, true, "zvxamfdf.024")) return nullptr;
  const char* pieces[] = {ZVX_CONSTR_CMD_EGROUP_START, group, ZVX_CONSTR_CMD_FLOW_NODES_MID, flow,
                          ZVX_CONSTR_CMD_FLOW_REPORT_END, nullptr};
  return build(FLOW_NODES, "ZVX_MFlow_Definitions__ncmdBuffer", pieces, group, flow, kTitleNodes);
}

ZVX_Qmgr_TRBXCommand* ZVX_MFlow_Definitions::getDuplicateCmd(int kind, const char* id1, const char* id2) {
  if (kind >= 0 && kind < 10 && pendingOfKind[kind] == 0) return nullptr;
  bool anyFlow = !id2 || std::strcmp(id2, kAllFlows) == 0;
  for (ZVX_Qmgr_TRBXCommand* c : pending) {
    if (c->getCommandType() != kind) continue;
    if (id1 && !sameId(c->getId1(), id1)) continue;
    if (!anyFlow && !sameId(c->getId2(), id2)) continue;
    return c;
  }
  return nullptr;
}

void ZVX_MFlow_Definitions::deleteDuplicates(int kind, const char* id1, const char* id2) {
  // The identifiers may belong to a request deleted here.
  std::string a = id1 ? id1 : "", b = id2 ? id2 : "";
  for (;;) {
    ZVX_Qmgr_TRBXCommand* d = getDuplicateCmd(kind, id1 ? a.c_str() : nullptr, id2 ? b.c_str() : nullptr);
    if (!d || d->isIssued()) return;
    discard(d);
  }
}

// ---------------------------------------------------------------- parsing

void ZVX_MFlow_Definitions::handleParseMismatch(ZVX_XML_ReplyMessage* reply, const char* group) {
  Scope t(&tuMismatch);
  logMsg("zvxamfdf.036", 0, 0, ZVXA112W, "ss", brokerName(), kClass);
  if (t.error() && reply) reply->dumpParseData("unexpected data in event XML");
  if (group) {
    std::string g = group;  // may be a field of the model changed below
    appendPending(buildOneExecGroupCommand(g.c_str()));
  } else {
    collectDataStatus.store(COLLECT_ALL);
  }
}

void ZVX_MFlow_Definitions::allocFailed(const char* where, const char* key) {
  handleAllocFailure(where);
  logMsg(key, 1, 1, ZVXA104E, "si", brokerName(), kComponent);
}

ZVX_Defined_Object_Set* ZVX_MFlow_Definitions::childSet(ZVX_Defined_Object* parent, const char* where,
                                                        const char* key) {
  if (!parent->children) {
    parent->children.reset(ZVX_New<ZVX_Defined_Object_Set>());
    if (!parent->children) allocFailed(where, key);
  }
  return parent->children;
}

ZVX_Defined_Egroup* ZVX_MFlow_Definitions::replyGroup(ZVX_XML_ReplyMessage* reply) {
  ZVX_Defined_Egroup* group = findGroup(reply->getXMLField("ExecutionGroup.@uuid"));
  if (!group) handleParseMismatch(reply, nullptr);
  return group;
}

template <class T>
T* ZVX_MFlow_Definitions::definedMember(ZVX_Defined_Object_Set* set, ZVX_XML_ReplyMessage* reply, CZRJNode** element,
                                        const char* where, const char* key, std::unique_ptr<T>& made) {
  const char* uuid = reply->getArrayField(ZVX_CONSTR_UUID, element);
  if (!usableIdentifier(uuid, *element, brokerName())) return nullptr;
  auto* member = static_cast<T*>(set->findUUID(uuid));
  if (!member) {
    made = ZVX_NewOwned<T>();
    if (!made) {
      allocFailed(where, key);
      return nullptr;
    }
    member = made.get();
  }
  member->isDefined = 1;
  if (!member->uuid) member->setUUID(uuid);
  return member;
}

// A member filled again goes back to its place of the order; a new one goes
// into the set (null when it cannot be stored).
template <class T>
T* placeDefined(ZVX_Defined_Object_Set& set, T* member, std::unique_ptr<T> made) {
  if (made) return insertOwned(set, std::move(made));
  set.reorder(member);
  return member;
}

void ZVX_MFlow_Definitions::parseBrokerCtlData(ZVX_XML_ReplyMessage* reply) {
  Scope t(&tuParseBc);
  if (definedBroker) {
    // What the file keeps of the broker: a change of it is a change of the definitions.
    auto saved = [](const ZVX_Defined_Broker* b) {
      return std::string(b->label ? b->label : "") + '\n' + (b->uuid ? b->uuid : "") + '\n' +
             std::to_string(b->version) + '\n' + b->traceLevel + '\n' + b->tolvanceQmgrName;
    };
    std::string before = saved(definedBroker);
    definedBroker->setXMLData(reply);
    if (saved(definedBroker) != before) definitionsChanged = 1;
  }
  refreshBrokerCtlDone.post();
  ZVX_MutexHold h(defLock);
  brokerCtlOutstanding = 0;
  brokerCtlGeneration.advance();
}

void ZVX_MFlow_Definitions::parseExecGroupData(ZVX_XML_ReplyMessage* reply, int kind) {
  Scope t(&tuParseEg);
  if (!definedBroker) return;
  bool created = !definedBroker->children;
  ZVX_Defined_Object_Set* groups =
      childSet(definedBroker, "ZVX_MFlow_Definitions__ZVX_Defined_Object_Set_1", "zvxamfdf.027");
  if (!groups) return;
  if (kind == ALL_GROUPS || created) groups->markNotDefined();

  for (CZRJNode* rr : elementsAt(reply, {ZVX_CONSTR_REPORTRESPONSE})) {
    CZRJNode* element = groupElement(reply, rr);
    if (!element) continue;
    std::unique_ptr<ZVX_Defined_Egroup> made;
    ZVX_Defined_Egroup* taken = definedMember<ZVX_Defined_Egroup>(
        groups, reply, &element, "ZVX_MFlow_Definitions__ZVX_Defined_Egroup", "zvxamfdf.026", made);
    if (!taken) continue;
    taken->setXMLData1(reply, &element, 1);
    ZVX_Defined_Egroup* group = placeDefined(*groups, taken, std::move(made));
    if (!group) continue;
    definitionsChanged = 1;

    if (!group->uuid) continue;
    std::string g = group->uuid;
    deleteDuplicates(ONE_FLOW, g.c_str(), nullptr);
    if (!getDuplicateCmd(GROUP_FLOWS, g.c_str(), nullptr)) appendPending(buildMsgFlowCommand(g.c_str(), GROUP_FLOWS));
    deleteDuplicates(ONE_FLOW_STATUS, g.c_str(), nullptr);
    if (!getDuplicateCmd(GROUP_FLOWS_STATUS, g.c_str(), nullptr)) appendPending(buildMFlowStatusCommand(g.c_str()));
  }
  // Removals are changes too: a restart never brings back what the broker removed.
  size_t before = groups->entries();
  groups->cleanNotDefined();
  if (groups->entries() != before) definitionsChanged = 1;
}

void ZVX_MFlow_Definitions::parseMsgFlowData(ZVX_XML_ReplyMessage* reply, int kind) {
  Scope t(&tuParseMf);
  ZVX_Defined_Egroup* group = replyGroup(reply);
  if (!group) return;
  if (kind == GROUP_FLOWS) group->setXMLData2(reply);
  if (!group->children && kind != GROUP_FLOWS) {
    // A one-flow reply for a group whose flows are not known: read the group.
    handleParseMismatch(reply, group->uuid);
    return;
  }
  ZVX_Defined_Object_Set* flows = childSet(group, "ZVX_MFlow_Definitions__ZVX_Defined_Object_Set_2", "zvxamfdf.029");
  if (!flows) return;
  if (kind == GROUP_FLOWS) flows->markNotDefined();
  groupFlowsParsed = 1;

  std::string groupUuid = group->uuid ? group->uuid : "";
  for (CZRJNode* rr : elementsAt(reply, {"ExecutionGroup", "ReportResponse"})) {
    for (CZRJNode* element : childrenNamed(rr, "MessageFlow")) {
      std::unique_ptr<ZVX_Defined_Mflow> made;
      ZVX_Defined_Mflow* taken = definedMember<ZVX_Defined_Mflow>(
          flows, reply, &element, "ZVX_MFlow_Definitions__ZVX_Defined_Mflow", "zvxamfdf.028", made);
      if (!taken) continue;
      taken->setXMLData(reply, &element, 1);
      taken->msgFlowType = owner->getMsgFlowType(taken->label, taken->uuid);
      ZVX_Defined_Mflow* flow = placeDefined(*flows, taken, std::move(made));
      if (!flow) continue;
      definitionsChanged = 1;
      if (collectNodeData && flow->uuid) {
        std::string f = flow->uuid;
        appendPending(buildNodeDataCommand(groupUuid.c_str(), f.c_str()));
      }
    }
  }
  size_t before = flows->entries();
  flows->cleanNotDefined();
  if (flows->entries() != before) definitionsChanged = 1;
}

void ZVX_MFlow_Definitions::parseMFlowNodeData(ZVX_XML_ReplyMessage* reply) {
  Scope t(&tuParseNodes);
  ZVX_Defined_Egroup* group = replyGroup(reply);
  if (!group) return;
  CZRJNode* flowElement = nullptr;
  reply->getArrayHandle(nullptr, ZVX_CONSTR_PATH_EG_RR_MFLOW, 0, &flowElement);
  if (!flowElement) {
    reply->logError(ZVX_CONSTR_PATH_EG_RR_MFLOW, 0);
    return;
  }
  const char* flowUuid = reply->getArrayField(ZVX_CONSTR_UUID, &flowElement);
  ZVX_Defined_Object* flow = group->children && flowUuid ? group->children->findUUID(flowUuid) : nullptr;
  if (!flow) {
    handleParseMismatch(reply, group->uuid);
    return;
  }
  nodeDataParsed = 1;

  ZVX_Defined_Object_Set* nodes = childSet(flow, "ZVX_MFlow_Definitions__ZVX_Defined_Object_Set_4", "zvxamfdf.034");
  if (!nodes) return;

  // A flow whose nodes were read whole from the same element keeps them as
  // they are: a read of it would keep every node with its connections. A
  // first read (no nodes yet) is not compared, only its reply's digest kept;
  // the re-reads are.
  auto* mflow = flow->kind() == ZVX_Defined_Object::MFLOW ? static_cast<ZVX_Defined_Mflow*>(flow) : nullptr;
  std::optional<NodesDigest> digest;
  if (mflow && !t.detail()) digest.emplace(reply);
  if (digest && nodes->entries() > 0) {
    if (digest->sameReply(mflow->nodesRead, nodes)) {
      definitionsChanged = 1;
      return;
    }
    digest->takeElement(flowElement);
    if (digest->sameElement(mflow->nodesRead, nodes)) {
      mflow->nodesRead = digest->of(nodes);  // this reply's text too
      definitionsChanged = 1;
      return;
    }
  }
  if (mflow) mflow->nodesRead = {};
  const unsigned failuresBefore = ZVX_Alloc::failuresSoFar();
  bool whole = true;  // every node, attribute and connection of the element made

  // The flow element's children by distinct name, in order of first
  // appearance, each name's elements in document order (the order in which
  // the names and elements of the flow element are listed and reached).
  // The lists are the thread's, their room kept from flow to flow; the first
  // used of them are this flow's.
  static thread_local std::vector<std::pair<const CZRJString*, std::vector<CZRJNode*>>> tByName;
  for (auto& e : tByName) e.second.clear();
  size_t used = 0;
  if (CZRJNodeList* list = flowElement->getChildren()) {
    size_t last = 0;  // the previous element's name (a name's elements mostly follow each other)
    for (CZRJListNode* c = list->begin(); c; c = c->getNext()) {
      const CZRJString& tag = c->getNode()->getTagName();
      if (tag.length() > kMaxName) continue;  // a listed name is cut there and reaches nothing
      if (last >= used || *tByName[last].first != tag) {
        last = 0;
        while (last < used && *tByName[last].first != tag) ++last;
        if (last == used) {
          if (used == tByName.size()) tByName.emplace_back();
          tByName[used++].first = &tag;
        }
      }
      tByName[last].second.push_back(c->getNode());
    }
  }
  const std::span<const std::pair<const CZRJString*, std::vector<CZRJNode*>>> byName(tByName.data(), used);

  // The model is made to hold exactly what a fresh read of the reply gives;
  // a node the reply describes as the model holds it (with its attributes and
  // connections) is kept, every other one is made anew.
  // Out of the set, the old nodes are owned here until each kept one goes
  // back with the new ones.
  std::vector<std::unique_ptr<ZVX_Defined_Object>> old;
  {
    std::vector<ZVX_Defined_Object*> taken = nodes->takeAll();
    old.reserve(taken.size());
    for (ZVX_Defined_Object* o : taken) old.emplace_back(o);
  }
  prefetchNodes(old);
  for (const auto& o : old) o->isDefined = 0;  // 1 again when kept
  // Old nodes by uuid: a walk for a flow of a few nodes, an index for a large one.
  constexpr size_t kIndexedFrom = 64;
  std::unordered_map<std::string_view, std::vector<ZVX_Defined_Object*>> oldByUuid;
  if (old.size() >= kIndexedFrom) {
    oldByUuid.reserve(old.size());
    for (const auto& o : old)
      if (o->uuid) oldByUuid[o->uuid].push_back(o.get());
  }
  // A small flow compares hashes of the uuids before the texts.
  std::vector<size_t> oldHashes;
  if (old.size() < kIndexedFrom)
    for (const auto& o : old) oldHashes.push_back(o->uuid ? std::hash<std::string_view>()(o->uuid) : 0);
  auto keepOld = [&](CZRJNode* element, const char* tag) -> ZVX_Defined_Node* {
    if (old.empty()) return nullptr;  // a first read
    const char* uuid = nodeUuidOf(element);
    auto fits = [&](ZVX_Defined_Object* o) {
      return !o->isDefined && o->uuid && std::strcmp(o->uuid, uuid) == 0 &&
             describesNode(element, tag, static_cast<ZVX_Defined_Node*>(o));
    };
    auto keep = [](ZVX_Defined_Object* o) {
      o->isDefined = 1;
      return static_cast<ZVX_Defined_Node*>(o);
    };
    if (old.size() < kIndexedFrom) {
      size_t h = std::hash<std::string_view>()(uuid);
      for (size_t i = 0; i < old.size(); ++i)
        if (oldHashes[i] == h && fits(old[i].get())) return keep(old[i].get());
      return nullptr;
    }
    auto it = oldByUuid.find(uuid);
    if (it == oldByUuid.end()) return nullptr;
    for (ZVX_Defined_Object* o : it->second)
      if (fits(o)) return keep(o);
    return nullptr;
  };

  // First pass: the nodes (child elements whose names end in "Node").
  const size_t elementCount = flowElement->getChildrenLength();
  std::vector<ZVX_Defined_Object*> inserted;
  inserted.reserve(elementCount);
  std::vector<const ZVX_Defined_Object*> keptNodes;
  keptNodes.reserve(old.size());
  for (const auto& [tag, elements] : byName) {
    if (!ZVX_EndsWith(tag->c_str(), kNodeSuffix)) continue;
    for (CZRJNode* nodeElement : elements) {
      ZVX_Defined_Node* node = keepOld(nodeElement, tag->c_str());
      if (node) {
        keptNodes.push_back(node);
      } else {
        node = makeNode(nodeElement, tag->c_str(), whole);
        if (!node) {
          whole = false;
          continue;
        }
      }
      inserted.push_back(node);
      definitionsChanged = 1;
    }
  }
  for (auto& o : old)
    if (o->isDefined)
      o.release();  // in inserted
    else
      definitionsChanged = 1;  // a removal is a change too
  old.clear();  // the nodes not kept
  nodes->assignInInsertionOrder(std::move(inserted));
  std::sort(keptNodes.begin(), keptNodes.end());
  auto wasKept = [&](const ZVX_Defined_Object* o) { return std::binary_search(keptNodes.begin(), keptNodes.end(), o); };

  // Second pass: the connections, each kept with the node it leaves. The
  // node a connection leaves is the first in set order with its uuid: in a
  // small flow found by the uuids' hashes before the texts are compared, in a
  // large one through the set's index.
  std::vector<std::pair<uint64_t, ZVX_Defined_Object*>> byHash;
  if (nodes->entries() < kIndexedFrom) {
    byHash.reserve(nodes->entries());
    for (ZVX_Defined_Object* o : *nodes)
      if (o->uuid) byHash.emplace_back(textHash(o->uuid), o);
  }
  auto nodeWithUuid = [&](const char* uuid) -> ZVX_Defined_Object* {
    if (nodes->entries() >= kIndexedFrom) return nodes->findUUID(uuid);
    const uint64_t h = textHash(uuid);
    for (const auto& [k, o] : byHash)
      if (k == h && std::strcmp(o->uuid, uuid) == 0) return o;
    return nullptr;
  };
  std::vector<std::pair<ZVX_Defined_Object*, CZRJNode*>> leaving;  // (source node, element)
  leaving.reserve(elementCount);
  for (const auto& [tag, elements] : byName) {
    if (!ZVX_EndsWith(tag->c_str(), kConnectionSuffix)) continue;
    for (CZRJNode* element : elements) {
      const char* source = attributeOf(element, ZVX_CONSTR_SOURCENODE + 1);
      auto* from = source ? static_cast<ZVX_Defined_Node*>(nodeWithUuid(source)) : nullptr;
      if (!from) {
        if (t.detail()) DUV1_Printf(t.get(), "There is no sourceNode");
        continue;
      }
      leaving.emplace_back(from, element);
    }
  }
  // By source node, each one's in the order reached: an insertion sort for a
  // flow's few connections (no buffer, as a stable sort takes).
  auto bySource = [](const auto& a, const auto& b) { return a.first < b.first; };
  if (leaving.size() <= 32) {
    for (size_t i = 1; i < leaving.size(); ++i)
      for (size_t j = i; j > 0 && bySource(leaving[j], leaving[j - 1]); --j) std::swap(leaving[j], leaving[j - 1]);
  } else {
    std::stable_sort(leaving.begin(), leaving.end(), bySource);
  }
  std::vector<CZRJNode*> elements;
  for (ZVX_Defined_Object* o : *nodes) {
    auto* node = static_cast<ZVX_Defined_Node*>(o);
    auto range = std::equal_range(leaving.begin(), leaving.end(), std::make_pair(o, static_cast<CZRJNode*>(nullptr)),
                                  [](const auto& a, const auto& b) { return a.first < b.first; });
    elements.clear();
    for (auto it = range.first; it != range.second; ++it) elements.push_back(it->second);
    if (wasKept(node) && sameConnections(node, elements)) continue;
    replaceOwned(node->connections);
    for (CZRJNode* element : elements) {
      ZVX_TextToMake texts[kConnectionFields.size()];
      const ConnectionTexts found = connectionTexts(element);
      for (size_t i = 0; i < kConnectionFields.size(); ++i)
        if (found[i]) texts[i] = ZVX_TextToMake(*found[i]);
      auto c = ZVX_MadeWithTexts<ZVX_Defined_NodeConnection>(kConnectionMembers, texts);
      if (!c) {
        allocFailed("ZVX_MFlow_Definitions__ZVX_Defined_NodeConnection", "zvxamfdf.033");
        whole = false;
        continue;
      }
      if (!node->connections) node->connections.reset(ZVX_New<ZVX_Defined_Object_Set>());
      if (!node->connections) {
        handleAllocFailure("ZVX_MFlow_Definitions__ZVX_Defined_Object_Set");
        whole = false;
        continue;
      }
      if (!insertOwned(*node->connections, std::move(c))) whole = false;
    }
  }
  if (digest && whole && ZVX_Alloc::failuresSoFar() == failuresBefore) mflow->nodesRead = digest->of(nodes);
}

ZVX_Defined_Node* ZVX_MFlow_Definitions::makeNode(CZRJNode* nodeElement, const char* tag, bool& whole) {
  CZRJAttrList* attributes = nodeElement->getAttributes();
  // A name listed as "@" + name is cut to 256 characters; a cut name reaches no value.
  auto cut = [](const CZRJAttr* a) { return a->getName().length() > kMaxName - 1; };
  ZVX_TextToMake uuid, label;
  if (attributes)
    for (CZRJAttr* a = attributes->begin(); a; a = a->getNext()) {
      if (cut(a)) continue;
      if (a->getName().equals(ZVX_CONSTR_UUID + 1))
        uuid = ZVX_TextToMake(a->getValue());
      else if (a->getName().equals(ZVX_CONSTR_LABEL + 1))
        label = ZVX_TextToMake(a->getValue());
    }
  using N = ZVX_Defined_Node;
  auto node = ZVX_MadeWithTexts<N>({&N::nodeName, &N::uuid, &N::label}, {ZVX_TextToMake(tag), uuid, label});
  if (!node) {
    allocFailed("ZVX_MFlow_Definitions__ZVX_Defined_Node", "zvxamfdf.032");
    return nullptr;
  }
  if (!childSet(node.get(), "ZVX_MFlow_Definitions__ZVX_Defined_Object_Set_3", "zvxamfdf.031")) whole = false;
  if (!attributes || !node->children) return node.release();  // the caller's
  // The attributes go into the set in one assignment (the order inserting
  // them one by one gives); the list owns them until then. Without room for
  // the list they are inserted one by one. The list is the thread's, its room
  // kept from node to node.
  static thread_local std::vector<ZVX_Defined_Object*> tMade;
  struct Made {
    std::vector<ZVX_Defined_Object*>& list = tMade;
    ~Made() {
      for (ZVX_Defined_Object* o : list) std::unique_ptr<ZVX_Defined_Object> gone(o);
      list.clear();
    }
  } made;
  bool listed = true;
  try {
    made.list.reserve(attributes->getLength());
  } catch (const std::bad_alloc&) {
    listed = false;
  }
  using A = ZVX_Defined_Attribute;
  for (CZRJAttr* a = attributes->begin(); a; a = a->getNext()) {
    if (!cut(a) && (a->getName().equals(ZVX_CONSTR_UUID + 1) || a->getName().equals(ZVX_CONSTR_LABEL + 1))) continue;
    ZVX_TextToMake value = cut(a) ? ZVX_TextToMake() : ZVX_TextToMake(a->getValue(), 256);
    auto attribute =
        ZVX_MadeWithTexts<A>({&A::label, &A::uuid}, {ZVX_TextToMake(a->getName(), static_cast<int>(kMaxName - 1)), value});
    if (!attribute) {
      allocFailed("ZVX_MFlow_Definitions__ZVX_Defined_Attribute", "zvxamfdf.030");
      whole = false;
      continue;
    }
    if (listed)
      made.list.push_back(attribute.release());  // within the room reserved
    else if (!insertOwned(*node->children, std::move(attribute)))
      whole = false;
  }
  if (listed) {
    node->children->assignInInsertionOrder(made.list.data(), made.list.size());
    made.list.clear();  // the set's now
  }
  return node.release();  // the caller's
}

void ZVX_MFlow_Definitions::parseMFlowStatusData(ZVX_XML_ReplyMessage* reply) {
  Scope t(&tuParseStatus);
  ZVX_Defined_Egroup* group = replyGroup(reply);
  if (!group) return;
  ZVX_Defined_Object_Set* flows = childSet(group, "ZVX_MFlow_Definitions__ZVX_Defined_Object_Set_5", "zvxamfdf.019");
  if (!flows) return;
  flowStatusParsed = 1;
  for (CZRJNode* element : elementsAt(reply, {"ExecutionGroup", "StatusResponse", "MessageFlow"})) {
    const char* uuid = reply->getArrayField(ZVX_CONSTR_UUID, &element);
    if (!usableIdentifier(uuid, element, brokerName())) continue;
    auto* flow = static_cast<ZVX_Defined_Mflow*>(flows->findUUID(uuid));
    std::unique_ptr<ZVX_Defined_Mflow> added;  // a flow the set does not hold yet
    if (!flow) {
      added = ZVX_NewOwned<ZVX_Defined_Mflow>();
      if (!added) {
        allocFailed("ZVX_MFlow_Definitions__ZVX_Defined_Mflow_2", "zvxamfdf.034");
        continue;
      }
      added->setUUID(uuid);
      flow = added.get();
    }
    ZVX_CopyField(flow->status, reply->getArrayField("@status", &element), sizeof flow->status);
    if (added) {
      if (!insertOwned(*flows, std::move(added))) continue;
      definitionsChanged = 1;
    }
  }
}

void ZVX_MFlow_Definitions::parseRefreshExecGroupData(ZVX_XML_ReplyMessage* reply, int fromPending) {
  Scope t(&tuParseRefEg);
  ZVX_Defined_Object_Set* groups = groupSet();
  if (!groups) {
    handleParseMismatch(reply, nullptr);
    return;
  }
  std::vector<CZRJNode*> reports = elementsAt(reply, {ZVX_CONSTR_REPORTRESPONSE});
  size_t n = reports.size();
  if (n != groups->entries()) {
    handleParseMismatch(reply, nullptr);
  } else {
    for (CZRJNode* rr : reports) {
      CZRJNode* element = groupElement(reply, rr);
      if (!element) continue;
      const char* uuid = reply->getArrayField(ZVX_CONSTR_UUID, &element);
      auto* group = uuid ? static_cast<ZVX_Defined_Egroup*>(groups->findUUID(uuid)) : nullptr;
      if (!group) {
        handleParseMismatch(reply, nullptr);
        continue;
      }
      if (fromPending) {
        // The read after a restore: the broker's label too, the group put
        // back in its place of the order.
        std::unique_ptr<ZVX_Defined_Object> out(groups->remove(group));  // until it is back
        group->setXMLData1(reply, &element, 1);
        if (!insertOwned(*groups, std::move(out))) {
          definitionsChanged = 1;
          continue;
        }
      } else {
        group->setXMLData1(reply, &element, 0);  // the label and uuid stay: the order is kept
      }
      definitionsChanged = 1;
      if (fromPending) {
        // The read after a restore: the flows' properties and their states
        // (which may have changed while the agent was down) from the broker.
        appendPending(buildMsgFlowCommand(group->uuid, GROUP_FLOWS_REFRESH));
        if (!getDuplicateCmd(GROUP_FLOWS_STATUS, group->uuid, nullptr))
          appendPending(buildMFlowStatusCommand(group->uuid));
      }
    }
  }
  if (n == 0) reply->logError("ExecutionGroup", 0);
}

void ZVX_MFlow_Definitions::parseRefreshData(ZVX_XML_ReplyMessage* reply, int fromPending) {
  Scope t(&tuParseRef);
  ZVX_Defined_Egroup* group = replyGroup(reply);
  if (!group) return;
  group->setXMLData2(reply);
  ZVX_Defined_Object_Set* flows = group->children;
  std::vector<CZRJNode*> reports = elementsAt(reply, {"ExecutionGroup", "ReportResponse"});
  if (!flows) {
    // A group without flows (as a restore brings it) that still has none
    // matches; flows it does not know mean the group is read again.
    bool listsFlows = false;
    for (CZRJNode* rr : reports) listsFlows |= !childrenNamed(rr, "MessageFlow").empty();
    if (listsFlows) {
      handleParseMismatch(reply, group->uuid);
    } else if (fromPending) {
      emptyGroupRefreshed();
    }
    return;
  }
  std::string groupUuid = group->uuid ? group->uuid : "";
  bool lastHeldFlows = false;
  for (CZRJNode* rr : reports) {
    std::vector<CZRJNode*> elements = childrenNamed(rr, "MessageFlow");
    size_t n = elements.size();
    lastHeldFlows = n > 0;
    if (n == 0) continue;
    if (n != flows->entries()) {
      handleParseMismatch(reply, groupUuid.c_str());
      continue;
    }
    for (CZRJNode* element : elements) {
      const char* uuid = reply->getArrayField(ZVX_CONSTR_UUID, &element);
      auto* flow = uuid ? static_cast<ZVX_Defined_Mflow*>(flows->findUUID(uuid)) : nullptr;
      if (!flow) {
        handleParseMismatch(reply, groupUuid.c_str());
        continue;
      }
      if (fromPending) {
        // The read after a restore: the broker's label too (and the type it
        // gives), the flow put back in its place of the order.
        std::unique_ptr<ZVX_Defined_Object> out(flows->remove(flow));  // until it is back
        flow->setXMLData(reply, &element, 1);
        flow->msgFlowType = owner->getMsgFlowType(flow->label, flow->uuid);
        if (!insertOwned(*flows, std::move(out))) {
          definitionsChanged = 1;
          continue;
        }
      } else {
        flow->setXMLData(reply, &element, 0);  // the label stays: the order is kept
      }
      definitionsChanged = 1;
      if (fromPending) {
        refreshDataParsed = 1;
        if (collectNodeData) {
          if (!flow->children)
            appendPending(buildNodeDataCommand(groupUuid.c_str(), flow->uuid));
          else
            nodeDataParsed = 1;
        }
      }
    }
  }
  // A group without flows lists none: only flows that went missing are an error.
  if (!lastHeldFlows && flows->entries() > 0) reply->logError("MessageFlow", 0);
  if (!lastHeldFlows && flows->entries() == 0 && fromPending) emptyGroupRefreshed();
}

void ZVX_MFlow_Definitions::emptyGroupRefreshed() {
  refreshDataParsed = 1;
  nodeDataParsed = 1;  // no flow to read nodes of
}
