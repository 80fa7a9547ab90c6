// The pub/sub statistics body read from its parse events.
#include "zvx_pubsub_body.h"

#include <cstring>

#include "zvx_statistics_body_reader.h"
#include "zvx_xml_fields.h"

using namespace xercesc;

namespace {

// The sample's field tables, indexed once.
struct Tables {
  ZVX_XML_AttributeTable wideStamp{ZVX_PubSubTable(kPubSubWideStamp)};
  ZVX_XML_AttributeTable wide{ZVX_PubSubTable(kPubSubWideCounters)};
  ZVX_XML_AttributeTable client{ZVX_PubSubTable(kPubSubClientCounters)};
  ZVX_XML_AttributeTable neighbour{ZVX_PubSubTable(kPubSubNeighbourCounters)};
  ZVX_XML_AttributeTable mcStamp{ZVX_PubSubTable(kPubSubMcStamp)};
  ZVX_XML_AttributeTable summary{ZVX_PubSubTable(kPubSubSummary)};
  ZVX_XML_AttributeTable group{ZVX_PubSubTable(kPubSubGroup)};
  ZVX_XML_AttributeTable topic{ZVX_PubSubTable(kPubSubTopic)};
  ZVX_XML_AttributeTable topicGroup{ZVX_PubSubTable(kPubSubTopic), "Group."};
};
// The tables are built on the first call, which C++ makes thread-safe for a static local, and are
// then shared by all readers. They are const, so one reader can't disturb another.
const Tables& tables() {
  static const Tables t;
  return t;
}

}  // namespace

// Follows the elements of the chain: which one each open element is (its
// place), and fills what the body's list reads of them.
class ZVX_PubSub_BodyReader : public ZVX_Statistics_BodyReader {
 public:
  explicit ZVX_PubSub_BodyReader(ZVX_PubSub_Body& b) : body(b), tab(tables()) {}

  void startElement(const XMLCh* const, const XMLCh* const, const XMLCh* const qname,
                    const Attributes& attrs) override {
    using B = ZVX_PubSub_Body;
    const unsigned at = enter();
    // What an element means depends on its parent's place. The root has the document as its
    // parent; where the parent lies too deep to be tracked it counts as kNone, so nothing below it
    // is recognised.
    const B::Place parent = at == 0 ? B::kDocument : at - 1 < kTracked ? places[at - 1] : B::kNone;
    B::Place place = parent == B::kDocument ? B::kRoot : B::kNone;
    // Takes the element for p when it has the name and is the first of it in the body. A repeated
    // one stays kNone, so its attributes and its children are passed over.
    auto first = [&](B::Place p, const char* name) {
      if (place != B::kNone || body.seen[p] || !ZVX_XMLNameIs(qname, name)) return false;
      body.seen[p] = true;
      place = p;
      return true;
    };
    const int list = body.readFor;
    switch (parent) {
      case B::kRoot:
        if (first(B::kEG, "ExecutionGroup"))
          body.labelPresent = ZVX_XMLAttributeText(attrs, "label", transcoder, body.labelText);
        break;
      case B::kEG:
        first(B::kDSE, "DynamicSubscriptionEngine");
        break;
      case B::kDSE:
        first(B::kRR, "ReportResponse");
        break;
      case B::kRR:
        // A value that cannot be transcoded is never met: the transcoder is there.
        if (first(B::kWide, "ExecutionGroupWideStatistics")) {
          // The element is marked as seen whatever the list, but its attributes are read only for
          // the list that uses them.
          if (list == kPubSubTableStatistics) {
            fill(tab.wideStamp, attrs, body.stampText);
            fill(tab.wide, attrs, &body.statistics);
          }
        } else if (first(B::kClient, "ClientStatistics")) {
          if (list == kPubSubTableStatistics) fill(tab.client, attrs, &body.statistics);
        } else if (first(B::kNeighbour, "NeighbourStatistics")) {
          if (list == kPubSubTableStatistics) fill(tab.neighbour, attrs, &body.statistics);
        } else if (first(B::kMC, "MulticastStatistics")) {
          if (list != kPubSubTableStatistics) fill(tab.mcStamp, attrs, body.stampText);
        }
        break;
      case B::kMC:
        if (ZVX_XMLNameIs(qname, "Group")) {
          if (list == kPubSubTableGroups) fill(tab.group, attrs, &next(body.groups, body.groupsUsed));
        } else if (ZVX_XMLNameIs(qname, "Topic")) {
          place = B::kTopic;
          // Cleared for each Topic, so that a Group below this one can't be written into the
          // record of the Topic before.
          topic = nullptr;
          topicGroup = false;
          // mcTopics is still 0 at the first Topic only, and the summary takes its counters from
          // that one.
          if (list == kPubSubTableSummary && body.mcTopics == 0) fill(tab.summary, attrs, &body.firstTopic);
          ++body.mcTopics;
          if (list == kPubSubTableTopics) {
            topic = &next(body.topics, body.topicsUsed);
            fill(tab.topic, attrs, topic);
          }
        }
        break;
      case B::kTopic:
        if (topic && !topicGroup && ZVX_XMLNameIs(qname, "Group")) {
          topicGroup = true;
          fill(tab.topicGroup, attrs, topic);
        }
        break;
      default:
        break;
    }
    // Stored even when it is kNone: the slot may still hold the place of an earlier sibling, and
    // this element's children would be taken for that one's.
    if (at < kTracked) places[at] = place;
  }

 private:
  static constexpr unsigned kTracked = 8;
  // The next record of list, zeroed (its room kept from earlier bodies).
  template <class Fields>
  static Fields& next(std::vector<Fields>& list, size_t& used) {
    // Growing the vector can move its records, so a reference is good only until the next call for
    // the same list.
    if (used == list.size()) list.emplace_back();
    Fields& f = list[used++];
    f = Fields{};
    return f;
  }

  ZVX_PubSub_Body& body;
  const Tables& tab;
  // The deepest element read is the Group of a Topic: root 0, ExecutionGroup 1,
  // DynamicSubscriptionEngine 2, ReportResponse 3, MulticastStatistics 4, Topic 5, Group 6, which
  // fits in the 8 places.
  ZVX_PubSub_Body::Place places[kTracked] = {};  // of the element open at each depth (the root at 0)
  PubSubTopicFields* topic = nullptr;            // the Topic being read, into body.topics
  bool topicGroup = false;                       // its first Group was read
};

bool ZVX_PubSub_Body::read(const char* data, uint32_t length, int list) {
  readFor = list;
  for (bool& s : seen) s = false;
  // The vectors keep their old records, so only these counts tell how many belong to the current
  // body.
  mcTopics = groupsUsed = topicsUsed = 0;
  std::memset(stampText, 0, sizeof stampText);
  statistics = {};
  firstTopic = {};
  labelPresent = false;
  bool ok = false;
  try {
    ZVX_PubSub_BodyReader reader(*this);
    ok = ZVX_Statistics_BodyReader::parse(data, length, reader);
  } catch (...) {
  }
  // A body that broke off part way may have had its elements seen already; clearing the marks
  // makes complete() false for every list.
  if (!ok) {
    for (bool& s : seen) s = false;
    labelPresent = false;
  }
  return ok;
}

bool ZVX_PubSub_Body::complete() const {
  switch (readFor) {
    case kPubSubTableStatistics:
      return seen[kWide] && seen[kClient] && seen[kNeighbour];
    case kPubSubTableSummary:
      return seen[kMC] && mcTopics != 0;
    default:
      return seen[kMC];
  }
}
