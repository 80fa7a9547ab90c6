// The pub/sub statistics body read from its parse events.
#include "zvx_pubsub_body.h"

#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/sax2/DefaultHandler.hpp>
#include <xercesc/util/XMLUni.hpp>

#include "zrj.h"

using namespace xercesc;

// Follows the elements of the parts: which one each open element is (its
// place in the chain ExecutionGroup, DynamicSubscriptionEngine,
// ReportResponse, then the statistics elements and the multicast children).
class ZVX_PubSub_BodyReader : public DefaultHandler {
 public:
  explicit ZVX_PubSub_BodyReader(ZVX_PubSub_Body& b) : body(b) {}

  void startElement(const XMLCh* const, const XMLCh* const, const XMLCh* const qname,
                    const Attributes& attrs) override {
    // As deep as a tree parse accepts.
    if (depth >= CZRJXMLHandler::kMaxDepth)
      throw SAXParseException(XMLUni::fgEmptyString, XMLUni::fgEmptyString, XMLUni::fgEmptyString, 0, 0);
    const Place parent = depth == 0 ? kDocument : depth - 1 < kTracked ? places[depth - 1] : kNone;
    Place place = parent == kDocument ? kRoot : kNone;
    auto first = [&](Place p, const char* name) {
      if (place != kNone || seen[p] || !ZVX_XMLNameIs(qname, name)) return false;
      seen[p] = true;
      place = p;
      return true;
    };
    switch (parent) {
      case kRoot:
        if (first(kEG, "ExecutionGroup")) {
          body.add(ZVX_PubSub_Body::kGroup).own.assign(attrs);
          body.labelPresent = ZVX_XMLAttributeText(attrs, "label", body.transcoder, body.labelText);
        }
        break;
      case kEG:
        first(kDSE, "DynamicSubscriptionEngine");
        break;
      case kDSE:
        first(kRR, "ReportResponse");
        break;
      case kRR:
        if (first(kWide, "ExecutionGroupWideStatistics"))
          body.add(ZVX_PubSub_Body::kWide).own.assign(attrs);
        else if (first(kClient, "ClientStatistics"))
          body.add(ZVX_PubSub_Body::kClient).own.assign(attrs);
        else if (first(kNeighbour, "NeighbourStatistics"))
          body.add(ZVX_PubSub_Body::kNeighbour).own.assign(attrs);
        else if (first(kMC, "MulticastStatistics"))
          body.add(ZVX_PubSub_Body::kMulticast).own.assign(attrs);
        break;
      case kMC:
        if (ZVX_XMLNameIs(qname, "Group")) {
          body.add(ZVX_PubSub_Body::kMcGroup).own.assign(attrs);
        } else if (ZVX_XMLNameIs(qname, "Topic")) {
          topic = &body.add(ZVX_PubSub_Body::kMcTopic);
          topic->own.assign(attrs);
          place = kTopic;
        }
        break;
      case kTopic:
        if (topic && !topic->hasGroup && ZVX_XMLNameIs(qname, "Group")) {
          topic->hasGroup = true;
          topic->firstGroup.assign(attrs);
        }
        break;
      default:
        break;
    }
    if (depth < kTracked) places[depth] = place;
    ++depth;
  }
  void endElement(const XMLCh* const, const XMLCh* const, const XMLCh* const) override {
    if (depth) --depth;
  }

 private:
  enum Place { kNone, kDocument, kRoot, kEG, kDSE, kRR, kWide, kClient, kNeighbour, kMC, kTopic, kPlaces };
  static constexpr unsigned kTracked = 8;
  ZVX_PubSub_Body& body;
  unsigned depth = 0;
  Place places[kTracked] = {};  // of the element open at each depth (the root at 0)
  bool seen[kPlaces] = {};
  ZVX_PubSub_Body::Element* topic = nullptr;  // the Topic being read, into body
};

ZVX_PubSub_Body::Element& ZVX_PubSub_Body::add(Part part) {
  std::vector<Element>& list = parts[part];
  if (used[part] == list.size()) list.emplace_back();
  Element& e = list[used[part]++];
  e.own.clear();
  e.firstGroup.clear();
  e.hasGroup = false;
  return e;
}

bool ZVX_PubSub_Body::read(const char* data, uint32_t length) {
  for (size_t& n : used) n = 0;
  labelPresent = false;
  transcoder = zrjThreadTranscoder();
  if (!data || !transcoder) return false;
  try {
    ZVX_PubSub_BodyReader reader(*this);
    if (zrjParseEvents(data, length, reader) == ZRJERR_SUCC) return true;
  } catch (...) {
  }
  for (size_t& n : used) n = 0;
  return false;
}

const ZVX_PubSub_Body::Indexed& ZVX_PubSub_Body::indexed(const _XML_Table_Type* table) {
  for (const Indexed& i : tables)
    if (i.table == table) return i;
  Indexed i{table, std::make_unique<ZVX_XML_AttributeTable>(table),
            std::make_unique<ZVX_XML_AttributeTable>(table, "Group.")};
  tables.push_back(std::move(i));
  return tables.back();
}

bool ZVX_PubSub_Body::get(Part part, size_t index, const _XML_Table_Type* table, void* object) {
  if (index >= used[part] || !table || !object) return false;
  const Element& e = parts[part][index];
  const Indexed& t = indexed(table);
  // A value that cannot be transcoded is never met: the transcoder is there.
  t.own->fill(e.own, object, transcoder, scratch);
  if (e.hasGroup && !t.group->empty()) t.group->fill(e.firstGroup, object, transcoder, scratch);
  return true;
}
