// The accounting body read from its parse events.
#include "zvx_accounting_body.h"

#include <cstddef>

#include "zvx_statistics_body_reader.h"
#include "zvx_xml_fields.h"

using namespace xercesc;

namespace {

// Fills a ZVX_Accounting_Body from one pass over the publication's XML. read() empties the body
// and runs a Reader, whose startElement sorts elements by depth: root, then flow, Threads or
// Nodes, then single threads and nodes, then terminals. What a parent was is remembered in under
// and node, because a start event tells nothing of its ancestors. Entries beyond the limits are
// still counted but not stored, so that the samples built from the body can report the difference.
#define TEXT(path, S, f) {path, XML_TYPE_STRING, static_cast<int>(sizeof(S::f)), static_cast<int>(offsetof(S, f))}
#define U32(path, S, f) {path, XML_TYPE_ULONG, 4, static_cast<int>(offsetof(S, f))}
#define END {nullptr, XML_TYPE_END, 0, 0}
using M = ZVX_Sample_Counts;
// The rows of the sample's counts, each read from the element it names.
const _XML_Table_Type kRootCounts[] = {TEXT("@RecordCode", M, recordCode), END};
const _XML_Table_Type kThreadsCount[] = {U32("@Number", M, threadCount), END};
const _XML_Table_Type kNodesCount[] = {U32("@Number", M, nodeCount), END};
#undef TEXT
#undef U32
#undef END

struct Tables {
  ZVX_XML_AttributeTable flow{ZVX_AccountingFlowTable()};
  ZVX_XML_AttributeTable thread{ZVX_AccountingThreadTable()};
  ZVX_XML_AttributeTable node{ZVX_AccountingNodeTable()};
  ZVX_XML_AttributeTable terminal{ZVX_AccountingTerminalTable()};
  ZVX_XML_AttributeTable rootCounts{kRootCounts};
  ZVX_XML_AttributeTable threadsCount{kThreadsCount};
  ZVX_XML_AttributeTable nodesCount{kNodesCount};
};
// Built on the first call and then shared read-only by every Reader, so the field tables are not
// indexed again for each body.
const Tables& tables() {
  static const Tables t;
  return t;
}

class Reader : public ZVX_Statistics_BodyReader {
 public:
  explicit Reader(ZVX_Accounting_Body& b) : body(b), tab(tables()) {}

  void startElement(const XMLCh* const, const XMLCh* const, const XMLCh* const qname,
                    const Attributes& attrs) override {
    const unsigned at = enter();
    if (at == 0) {
      attribute(attrs, "RecordType", body.recordType);
      fill(tab.rootCounts, attrs, &body.counts);
    } else if (at == 1) {
      // Cleared for each child of the root, so entries below an unknown element, or below a second
      // Threads or Nodes, are neither counted nor stored.
      under = kOther;
      if (!body.hasFlow && ZVX_XMLNameIs(qname, "MessageFlow")) {
        body.hasFlow = true;
        attribute(attrs, "BrokerUUID", body.brokerUUID);
        attribute(attrs, "ExecutionGroupName", body.groupName);
        attribute(attrs, "ExecutionGroupUUID", body.groupUUID);
        attribute(attrs, "MessageFlowName", body.flowName);
        fill(tab.flow, attrs, &body.flow);
      } else if (!threadsSeen && ZVX_XMLNameIs(qname, "Threads")) {
        threadsSeen = true;
        under = kThreads;
        fill(tab.threadsCount, attrs, &body.counts);
      } else if (!nodesSeen && ZVX_XMLNameIs(qname, "Nodes")) {
        nodesSeen = true;
        under = kNodes;
        fill(tab.nodesCount, attrs, &body.counts);
      }
    } else if (at == 2) {
      // Without this reset, terminals below an element that is not a kept NodeStatistics would be
      // added to the node before it.
      node = nullptr;
      if (under == kThreads && ZVX_XMLNameIs(qname, "ThreadStatistics")) {
        // The count rises for each entry, the vector only up to the limit: three entries too many
        // leave threadsPresent at the limit plus 3 and threads at the limit.
        if (body.threadsPresent++ < static_cast<unsigned long>(kMaxThreadSamples))
          fill(tab.thread, attrs, &body.threads.emplace_back());
      } else if (under == kNodes && ZVX_XMLNameIs(qname, "NodeStatistics")) {
        if (body.nodesPresent++ < static_cast<unsigned long>(kMaxNodeSamples)) {
          // body.nodes keeps its entries from earlier reads so that their storage is used again.
          // Only the first nodesKept are valid, and a reused one must be emptied here before it is
          // filled.
          if (body.nodesKept == body.nodes.size()) body.nodes.emplace_back();
          node = &body.nodes[body.nodesKept++];
          node->v = {};
          node->terminalCount = 0;
          node->terminals.clear();
          fill(tab.node, attrs, &node->v);
        }
      }
    } else if (at == 3 && node && ZVX_XMLNameIs(qname, "TerminalStatistics")) {
      if (node->terminalCount++ < static_cast<uint32_t>(kMaxTerminalSamples))
        fill(tab.terminal, attrs, &node->terminals.emplace_back());
    }
  }

 private:
  enum Under { kOther, kThreads, kNodes };
  void attribute(const Attributes& attrs, const char* name, ZVX_Accounting_Body::Text& into) {
    into.present = ZVX_XMLAttributeText(attrs, name, transcoder, into.value);
    // An attribute that is there but cannot be transcoded is not read here.
    if (!into.present && hasAttribute(attrs, name)) stop();
  }
  static bool hasAttribute(const Attributes& attrs, const char* name) {
    for (XMLSize_t i = 0; i < attrs.getLength(); ++i)
      if (ZVX_XMLNameIs(attrs.getQName(i), name)) return true;
    return false;
  }
  // A value that cannot be transcoded is not read here.
  void fill(const ZVX_XML_AttributeTable& table, const Attributes& attrs, void* object) {
    // Hides the base class's fill, so that no call in this class can overlook a false result.
    if (!ZVX_Statistics_BodyReader::fill(table, attrs, object)) stop();
  }

  ZVX_Accounting_Body& body;
  const Tables& tab;
  Under under = kOther;
  bool threadsSeen = false;
  bool nodesSeen = false;
  ZVX_Accounting_Body::Node* node = nullptr;  // the NodeStatistics being read, into body.nodes
};

}  // namespace

bool ZVX_Accounting_Body::read(const char* data, uint32_t length) {
  // Only the flags are cleared; a value may still hold text from an earlier read, so present must
  // be checked first.
  for (Text* t : {&recordType, &brokerUUID, &groupName, &groupUUID, &flowName}) t->present = false;
  hasFlow = false;
  flow = {};
  counts = {};
  threadsPresent = nodesPresent = 0;
  threads.clear();
  nodesKept = 0;
  // Anything thrown on the way, a failed vector growth included, becomes false. The body may then
  // be partly filled and must not be used.
  try {
    Reader reader(*this);
    return ZVX_Statistics_BodyReader::parse(data, length, reader);
  } catch (...) {
    return false;
  }
}
