// The broker-event row of one publication topic: the topic's levels give the
// event type and the qualifiers, the body gives the action and qualifier
// kinds; the row is recorded (table push, then the collector's ring) unless
// its type is not recorded, then every listener gets it.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "zvx_broker_collector.h"
#include "zvx_broker_events.h"
#include "zvx_broker_events_listener.h"
#include "zvx_constants.h"
#include "zvx_defined_object.h"
#include "zvx_jx_message.h"
#include "zvx_logger.h"
#include "zvx_msgids.h"
#include "zvx_subnode.h"
#include "zvx_trace.h"
#include "zvx_util.h"
#include "zvx_xml_reply.h"

namespace {

ZVX_TRACE_UNIT(tuRow, "ZVX_Broker_Events::createBrokerEvent");

// Action codes and qualifier kinds of the row.
enum : int32_t {
  // The codes 1 to 4 come from scanning the body, and 10 or 20 is then added to tell what the
  // action applied to. A created topic gives 1 + 10 = 11, a changed flow 3 + 20 = 23, and
  // different actions in one flow message 4 + 20 = 24.
  kActionNone = 0,
  kActionCreate = 1,
  kActionDelete = 2,
  kActionChange = 3,
  kActionSeveral = 4,
  kActionStarted = 5,
  kActionStopped = 6,
  kActionTopic = 10,
  kActionFlows = 20,
  kActionStatistics = 100,
  kActionArchive = 101,
};
enum : int32_t {
  // The kinds say how to read the two qualifier columns. Several of them stand for a missing
  // qualifier, so that a row with an empty column still tells why it is empty.
  kKindNone = 0,
  kKindGroup = 1,
  kKindBroker = 2,
  kKindNeighbour = 3,
  kKindNoNeighbour = 4,
  kKindTopic = 5,
  kKindNoTopic = 6,
  kKindFlow = 7,
  kKindNoSingleFlow = 8,
  kKindNoFlow = 9,
  kKindWarning = 10,
  kKindRest = 11,
  kKindSubscription = 12,
};

// Holds 20 bytes of text and the terminator.
constexpr int kTypeBufferSize = 21;
constexpr int kNameSize = 257;
constexpr char kDse[] = "ControlGroup.DynamicSubscriptionEngine";
constexpr char kDseTopic[] = "ControlGroup.DynamicSubscriptionEngine.Topic";

// The levels of a topic copy, split in place at "/" (empty levels skipped).
class TopicLevels {
 public:
  // Separators are overwritten only after the whole copy is scanned: the scan looks for "/", and a
  // terminator put there early would be taken as the start of another level. The topic a//b/c
  // gives the levels a, b and c. The levels point into the caller's copy, which must outlive this
  // object.
  explicit TopicLevels(char* copy) : end(copy + std::strlen(copy)) {
    for (char* p = copy; p < end;) {
      while (p < end && *p == '/') ++p;
      if (p >= end) break;
      char* start = p;
      while (p < end && *p != '/') ++p;
      levels.push_back({start, p});
    }
    for (Level& l : levels) *l.stop = '\0';
  }
  // Level n (from 1), or null.
  const char* level(size_t n) const { return n >= 1 && n <= levels.size() ? levels[n - 1].start : nullptr; }
  // Everything after the "/" that ends level n, whole, or null when nothing follows.
  const char* restAfter(size_t n) {
    // Changes the copy: level n and those before it stay terminated, but pointers to later levels
    // then run on to the end of the topic. Fetch and use those levels before calling this. In
    // a/b/c, restAfter(1) gives b/c, and an earlier pointer to level 2 then reads b/c as well.
    if (n < 1 || n > levels.size()) return nullptr;
    char* after = levels[n - 1].stop;
    // Level n runs to the end of the copy, so there is no separator behind it.
    if (after >= end) return nullptr;
    // The later levels' separators come back so that the rest stays whole.
    for (size_t i = n; i < levels.size(); ++i)
      if (levels[i].stop < end) *levels[i].stop = '/';
    // A single "/" at the very end counts as nothing following.
    return after + 1 < end ? after + 1 : nullptr;
  }

 private:
  struct Level {
    char* start;
    char* stop;
  };
  char* end;
  std::vector<Level> levels;
};

// Two nulls do not count as the same, so a missing topic level never matches.
bool same(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

// Appends at most n bytes of text to the type buffer, cut on a character boundary.
void appendCut(char* buffer, const char* text, int n) {
  size_t used = std::strlen(buffer);
  int room = kTypeBufferSize - static_cast<int>(used);
  // With room for one byte only the terminator fits, so the buffer is left as it is.
  if (!text || room <= 1) return;
  // Both limits include the terminator. With 8 bytes used, room is 13, so a request for 13 bytes
  // of text is cut to 12.
  int take = n + 1 < room ? n + 1 : room;
  ZVX_CopyField(buffer + used, text, take);
}

}  // namespace

// Walks the defined objects from the broker to the group by label and from there to the flow by
// UUID, and gives null as soon as a step finds nothing. The label is the tree's own, not a copy,
// so it has to be used while the object exists.
const char* ZVX_Broker_Events::getMessageFlowLabel(const char* egroupLabel, const char* flowUuid) {
  if (!definedBroker || !definedBroker->children || !egroupLabel || !flowUuid) return nullptr;
  ZVX_Defined_Object* group = definedBroker->children->findLabel(egroupLabel);
  if (!group || !group->children) return nullptr;
  ZVX_Defined_Object* flow = group->children->findUUID(flowUuid);
  return flow ? flow->label : nullptr;
}

// Merges the action names found in one element into brev_evnt, which carries over from element to
// element and must be 0 before the first. Create followed by Create stays 1; Create followed by
// Delete becomes 4. The return value 1 tells the caller that no further element can change the
// result.
int ZVX_Broker_Events::setEventColumn(zvx_zvxtbrev_data_t* row, ZVX_XML_ReplyMessage* publication,
                                      CZRJNode** element) {
  char name[kNameSize];
  for (int i = 0; publication->getInfoFieldName(element, i, name, kNameSize); ++i) {
    int32_t code;
    if (std::strcmp(name, "Create") == 0)
      code = kActionCreate;
    else if (std::strcmp(name, "Change") == 0)
      code = kActionChange;
    else if (std::strcmp(name, "Delete") == 0)
      code = kActionDelete;
    else
      continue;
    if (row->brev_evnt == kActionNone) {
      row->brev_evnt = code;
    } else if (row->brev_evnt != code) {
      row->brev_evnt = kActionSeveral;
      return 1;
    }
  }
  return 0;
}

// Scans all elements at path until two different actions are met. An element that cannot be
// fetched is logged and skipped, so the others still count.
void ZVX_Broker_Events::scanElements(zvx_zvxtbrev_data_t* row, ZVX_XML_ReplyMessage* publication, const char* path) {
  unsigned long n = publication->getArrayLength(nullptr, path);
  for (unsigned long i = 0; i < n; ++i) {
    CZRJNode* element = nullptr;
    publication->getArrayHandle(nullptr, path, static_cast<int>(i), &element);
    if (!element) {
      publication->logError(path, 0);
      continue;
    }
    if (setEventColumn(row, publication, &element)) return;
  }
}

void ZVX_Broker_Events::determineSubscriptionEventColumn(zvx_zvxtbrev_data_t* row, ZVX_XML_ReplyMessage* publication) {
  scanElements(row, publication, kDseTopic);
}

void ZVX_Broker_Events::determineNeighborEventColumn(zvx_zvxtbrev_data_t* row, ZVX_XML_ReplyMessage* publication) {
  scanElements(row, publication, kDse);
}

void ZVX_Broker_Events::determinePubSubConfigEventColumn(zvx_zvxtbrev_data_t* row, ZVX_XML_ReplyMessage* publication) {
  scanElements(row, publication, kDse);
}

void ZVX_Broker_Events::determineTopicEventColumn(zvx_zvxtbrev_data_t* row, ZVX_XML_ReplyMessage* publication) {
  // Prefers the Topic elements and looks one level higher only when the body has none.
  scanElements(row, publication, publication->getArrayLength(nullptr, kDseTopic) > 0 ? kDseTopic : kDse);
  // Added after the scan, because setEventColumn compares with the plain codes. A body without any
  // action therefore gives 10.
  row->brev_evnt += kActionTopic;
}

void ZVX_Broker_Events::determineClonedSubscriptionStateColumns(zvx_zvxtbrev_data_t* row, const char** qualifier1,
                                                                ZVX_XML_ReplyMessage* publication) {
  // Only a single topic can be named in the row. Its name then replaces the subscription kind the
  // caller has set; with none or several that kind stays.
  if (publication->getArrayLength(nullptr, kDseTopic) == 1) {
    if (const char* name = publication->getXMLField("ControlGroup.DynamicSubscriptionEngine.Topic.@name")) {
      *qualifier1 = name;
      row->brev_desc1 = kKindTopic;
    }
  }
  determineSubscriptionEventColumn(row, publication);
}

// Works on flows if the body lists any, else on execution groups, else on the message itself. The
// caller must pass in a row whose event code and second kind are still 0, since both are tested
// here.
void ZVX_Broker_Events::determineConfigurationEventColumn(zvx_zvxtbrev_data_t* row, const char** qualifier2,
                                                          ZVX_XML_ReplyMessage* publication,
                                                          const char* egroupLabel) {
  static constexpr char kFlows[] = "ExecutionGroup.MessageFlow";
  static constexpr char kGroups[] = "ExecutionGroup";
  static constexpr char kCreatedLabel[] = "ExecutionGroup.Create.MessageFlow.label";
  const char* path = nullptr;
  unsigned long n = publication->getArrayLength(nullptr, kFlows);
  if (n > 0) {
    path = kFlows;
  } else if ((n = publication->getArrayLength(nullptr, kGroups)) > 0) {
    path = kGroups;
  }
  if (!path) {
    setEventColumn(row, publication, nullptr);
    return;
  }
  for (unsigned long i = 0; i < n; ++i) {
    CZRJNode* element = nullptr;
    publication->getArrayHandle(nullptr, path, static_cast<int>(i), &element);
    // Ends the scan here, unlike scanElements, and keeps the action found so far.
    if (!element) {
      publication->logError(path, 0);
      break;
    }
    if (setEventColumn(row, publication, &element)) break;
  }
  // Comparing pointers is enough, because path was set from these very arrays.
  if (path == kFlows) {
    if (n == 1 && !publication->getXMLField(kCreatedLabel)) {
      if (const char* uuid = publication->getXMLField("ExecutionGroup.MessageFlow.uuid")) {
        *qualifier2 = getMessageFlowLabel(egroupLabel, uuid);
        // The kind is set to flow even when the UUID is not among the defined objects; the
        // qualifier is then null.
        row->brev_desc2 = kKindFlow;
      }
    }
    row->brev_evnt += kActionFlows;
  } else if (n == 1) {
    // No offset is added for a group event, so brev_evnt can be compared with the plain codes. A
    // created flow brings its label in the message, whereas a deleted one is known only by UUID
    // and needs the lookup in the defined objects.
    if (row->brev_evnt == kActionCreate) {
      *qualifier2 = publication->getXMLField(kCreatedLabel);
      if (*qualifier2) row->brev_desc2 = kKindFlow;
    } else if (row->brev_evnt == kActionDelete &&
               publication->getArrayLength(nullptr, "ExecutionGroup.Delete.MessageFlow") == 1) {
      if (const char* uuid = publication->getXMLField("ExecutionGroup.Delete.MessageFlow.@uuid")) {
        *qualifier2 = getMessageFlowLabel(egroupLabel, uuid);
        row->brev_desc2 = kKindFlow;
      }
    }
  }
  // Applies whenever no single flow was identified above, be it none or several.
  if (row->brev_desc2 == kKindNone) row->brev_desc2 = kKindNoSingleFlow;
}

void ZVX_Broker_Events::determineStatusEventColumn(zvx_zvxtbrev_data_t* row, const char** qualifier2,
                                                   ZVX_XML_ReplyMessage* publication, const char* egroupLabel) {
  // A StatusChange settles the event by itself. A state other than these two leaves the code at 0.
  if (const char* state = publication->getXMLField("StatusChange.@new")) {
    if (std::strcmp(state, "Started") == 0)
      row->brev_evnt = kActionStarted;
    else if (std::strcmp(state, "Stopped") == 0)
      row->brev_evnt = kActionStopped;
    return;
  }
  const char* uuidPath;
  unsigned long n;
  // Start is looked for first, so it decides if a body should hold both.
  if (publication->getArrayLength(nullptr, "ExecutionGroup.Start") > 0) {
    row->brev_evnt = kActionStarted;
    n = publication->getArrayLength(nullptr, "ExecutionGroup.Start.MessageFlow");
    uuidPath = "ExecutionGroup.Start.MessageFlow.@uuid";
  } else if (publication->getArrayLength(nullptr, "ExecutionGroup.Stop") > 0) {
    row->brev_evnt = kActionStopped;
    n = publication->getArrayLength(nullptr, "ExecutionGroup.Stop.MessageFlow");
    uuidPath = "ExecutionGroup.Stop.MessageFlow.@uuid";
  } else {
    return;
  }
  // Only exactly one flow can be named: none and several get their own kinds, and one without a
  // UUID leaves the kind at 0.
  if (n == 0) {
    row->brev_desc2 = kKindNoFlow;
  } else if (n >= 2) {
    row->brev_desc2 = kKindNoSingleFlow;
  } else if (const char* uuid = publication->getXMLField(uuidPath)) {
    *qualifier2 = getMessageFlowLabel(egroupLabel, uuid);
    row->brev_desc2 = kKindFlow;
  }
}

// Checks the topic's first three levels, lets level 4 choose the rule that fills type, qualifiers
// and kinds, then records the row and hands it to the listeners. A topic that fails the check is
// logged and reaches neither the table nor a listener.
void ZVX_Broker_Events::createBrokerEvent(const char* topic, ZVX_XML_ReplyMessage* publication,
                                          ZVX_JX_Message* message, int isRetained) {
  ZVX_TraceScope t(&tuRow);
  if (!topic || !publication || !message) return;
  zvx_zvxtbrev_data_t row;
  ZVX_Subnode* subnode = owner->getSubnode();
  if (subnode)
    std::memcpy(row.originnode, subnode->getOriginnode(), sizeof row.originnode);
  else
    std::memset(row.originnode, ' ', sizeof row.originnode);
  std::memcpy(row.broker, owner->getBrokerNameNativePadded(), sizeof row.broker);
  std::memcpy(row.ubroker, owner->getBrokerNamePadded(), sizeof row.ubroker);
  ZVX_SetTimeColumn(row.brev_dttm, message->putDate().text(), message->putTime().text(), sizeof row.brev_dttm, 1);

  // A topic longer than the copy is cut on a character boundary.
  char copy[kTopicCopySize];
  ZVX_CopyField(copy, topic, sizeof copy);
  if (std::strlen(topic) >= sizeof copy && t.detail())
    DUV1_Printf(t.get(), "topic of %zu bytes cut to %zu: %.64s...", std::strlen(topic), std::strlen(copy), topic);
  // From here on type and most qualifiers are pointers into copy, so it must stay in place until
  // the columns are filled.
  TopicLevels levels(copy);
  const char* broker = owner->getBrokerName();
  bool rejected = false;
  const char* type = nullptr;
  // A level that is missing is not logged here; it leaves type null and is caught by the next
  // test. A topic of just three correct levels thus gives one message, and one with a wrong level
  // 2 gives two.
  if (const char* l1 = levels.level(1); l1 && !same(l1, "$SYS")) {
    ZVX_Log("zvxabrev.011", 0, 0, ZVXA116E, "sss", nativeName(), "$SYS", topic);
    rejected = true;
  } else if (const char* l2 = levels.level(2); l2 && !same(l2, "Broker")) {
    ZVX_Log("zvxabrev.012", 0, 0, ZVXA116E, "sss", nativeName(), "Broker", topic);
    rejected = true;
  } else if (const char* l3 = levels.level(3); l3 && !same(l3, broker)) {
    ZVX_Log("zvxabrev.013", 0, 0, ZVXA116E, "sss", nativeName(), nativeName(), topic);
    rejected = true;
  } else if (l3) {
    type = levels.level(4);
  }
  if (rejected || !type) {
    ZVX_Log("zvxabrev.014", 0, 0, ZVXA116E, "sss", nativeName(), "<event-type>", topic);
    return;
  }

  char typeBuffer[kTypeBufferSize] = {};
  const char* qualifier1 = nullptr;
  const char* qualifier2 = nullptr;
  // The helpers build on these zeros: they take a nonzero event code as an action already found.
  row.brev_evnt = row.brev_desc1 = row.brev_desc2 = 0;
  bool recorded = true;
  // Whether the body parsed, asked only by the rules that read it.
  auto body = [publication] { return publication->getXMLHandle() != nullptr; };
  // Keeps the original level 4 for the comparisons, since type itself is replaced in some
  // branches.
  const std::string_view T = type;  // into copy, which stays as it is
  const char* l5 = levels.level(5);
  const char* l6 = levels.level(6);
  const char* l7 = levels.level(7);

  if (T == "warning") {
    if (l5) {
      // The parts are limited so that both show up in the short type column. For levels 5 to 9 of
      // abc/def/q/x/y the type becomes Abc/def, the second qualifier q and the first x/y.
      appendCut(typeBuffer, l5, 7);
      if (l6) {
        appendCut(typeBuffer, "/", 1);
        appendCut(typeBuffer, l6, 13);
      }
      typeBuffer[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(typeBuffer[0])));
      type = typeBuffer;
    } else {
      type = nullptr;
    }
    if (l6) qualifier2 = l7;
    // restAfter(7) leaves level 7 terminated, so qualifier2 stays valid beside it.
    if (l6 && l7) qualifier1 = levels.restAfter(7);
    row.brev_desc1 = kKindTopic;
    row.brev_desc2 = kKindWarning;
    row.brev_evnt = kActionDelete;
  } else if (T == ZVX_CONSTR_EVENT_STATISTICSACCOUNTING) {
    // Not recorded: the row goes to the listeners only, with levels 6 and 7 as group and flow.
    recorded = false;
    qualifier1 = l6;
    qualifier2 = l7;
    row.brev_desc1 = kKindGroup;
    row.brev_desc2 = kKindFlow;
    if (l5) row.brev_evnt = same(l5, "Archive") ? kActionArchive : kActionStatistics;
  } else if (T == "ExecutionGroup") {
    recorded = false;
    if (l7) {
      // The type is put together from level 7 and what follows, at most 10 + 1 + 8 = 19 bytes,
      // which fits the buffer. Without a level 7, level 6 is the type.
      appendCut(typeBuffer, l7, 10);
      if (const char* rest = levels.restAfter(7)) {
        appendCut(typeBuffer, "/", 1);
        appendCut(typeBuffer, rest, 8);
      }
    }
    type = l7 ? typeBuffer : l6;
    qualifier1 = l5;
    row.brev_desc1 = kKindGroup;
  } else if (T == ZVX_CONSTR_EVENT_TOPIC) {
    // Takes the rest whole, because the topic being reported may contain "/" itself.
    qualifier1 = levels.restAfter(4);
    if (qualifier1)
      row.brev_desc1 = kKindTopic;
    else
      row.brev_desc1 = topic[std::strlen(topic) - 1] == '/' ? kKindTopic : kKindNoTopic;
    if (body()) determineTopicEventColumn(&row, publication);
  } else if (T == ZVX_CONSTR_EVENT_SUBSCRIPTION) {
    qualifier1 = levels.restAfter(4);
    row.brev_desc1 = qualifier1 ? kKindTopic : kKindSubscription;
    if (body()) determineSubscriptionEventColumn(&row, publication);
  } else if (T == ZVX_CONSTR_EVENT_CLONEDSUBSCRIPTIONSTATE) {
    // The rest goes to the second qualifier here because the first is kept for the topic name that
    // the body may supply.
    qualifier2 = levels.restAfter(4);
    if (qualifier2) row.brev_desc2 = kKindRest;
    row.brev_desc1 = kKindSubscription;
    if (body()) determineClonedSubscriptionStateColumns(&row, &qualifier1, publication);
  } else if (T == ZVX_CONSTR_EVENT_PUBSUBCONFIG) {
    if (body()) determinePubSubConfigEventColumn(&row, publication);
  } else if (T == ZVX_CONSTR_EVENT_MONITORING || T == ZVX_CONSTR_EVENT_RESOURCESTATISTICS) {
    recorded = false;
  } else if (T == ZVX_CONSTR_EVENT_CONFIGURATION) {
    // The group label: the rest after level 5.
    if (l5) qualifier1 = levels.restAfter(5);
    row.brev_desc1 = kKindGroup;
    if (body()) determineConfigurationEventColumn(&row, &qualifier2, publication, qualifier1);
  } else if (T == ZVX_CONSTR_EVENT_STATUS) {
    // A level 5 means the status of a group, whose label follows it; without one the status is
    // that of the broker itself.
    if (l5) {
      qualifier1 = levels.restAfter(5);
      row.brev_desc1 = qualifier1 ? kKindGroup : kKindNone;
    } else {
      qualifier1 = broker;
      row.brev_desc1 = kKindBroker;
    }
    if (body()) determineStatusEventColumn(&row, &qualifier2, publication, qualifier1);
  } else if (same(l5, ZVX_CONSTR_EVENT_SECURITY)) {
    // Here level 5 names the event and level 4 the action, the reverse of the other rules. This
    // test comes after those for the known level 4 names, so these take precedence.
    type = ZVX_CONSTR_EVENT_SECURITY;
    row.brev_evnt = T == "Create" ? kActionCreate : T == "Delete" ? kActionDelete : T == "Change" ? kActionChange : 0;
  } else if (T == ZVX_CONSTR_EVENT_NEIGHBOUR) {
    qualifier1 = l5;
    row.brev_desc1 = l5 ? kKindNeighbour : kKindNoNeighbour;
    if (body()) determineNeighborEventColumn(&row, publication);
  } else {
    // An unknown event type is still recorded, with level 5 as its qualifier and no action code.
    qualifier1 = l5;
  }

  // Each qualifier is stored twice, in a converted and in a UTF-8 column. Done after all rules
  // have run, as this is where the borrowed pointers are finally read.
  ZVX_SetCharColumnFromUTF8(row.brev_qual1, qualifier1, sizeof row.brev_qual1);
  ZVX_SetUTF8CharColumn(row.ubrev_qul1, qualifier1, sizeof row.ubrev_qul1);
  ZVX_SetCharColumnFromUTF8(row.brev_qual2, qualifier2, sizeof row.brev_qual2);
  ZVX_SetUTF8CharColumn(row.ubrev_qul2, qualifier2, sizeof row.ubrev_qul2);
  ZVX_SetCharColumnFromUTF8(row.brev_type, type, sizeof row.brev_type);

  if (recorded) {
    unsigned long code = ZVX_PushBrokerEvent(&row);
    if (t.detail()) DUV1_Printf(t.get(), "broker event pushed, code %lu", code);
    // The ring gets the row whatever code the push returned.
    owner->addBrokerEvent(&row);
  }
  // Listeners in the order last added first, called from a copy of the list
  // (a few of them copied without an allocation).
  constexpr size_t kFew = 8;
  // Working from a copy keeps the loop valid when a listener adds or removes entries while it is
  // called. The copy holds bare pointers, so a listener removed by an earlier call still gets this
  // event and must exist until the loop ends.
  ZVX_Broker_EventsListener* few[kFew];
  std::vector<ZVX_Broker_EventsListener*> many;
  ZVX_Broker_EventsListener** calls = few;
  const size_t n = listeners.size();
  if (n <= kFew) {
    std::copy(listeners.rbegin(), listeners.rend(), few);
  } else {
    many.assign(listeners.rbegin(), listeners.rend());
    calls = many.data();
  }
  // row lives on this stack frame, so a listener that needs it later has to copy it.
  for (size_t i = 0; i < n; ++i) calls[i]->processEvent(&row, publication, message, isRetained);
}
