// Neighbour, Topic, Subscription and expiry publications of the broker, as
// they reach the publish/subscribe definitions through the broker-events
// sub-collector.
#include <cstring>
#include <string>

#include <zvxfw/duv1.h>

#include "zvx_broker_collector.h"
#include "zvx_constants.h"
#include "zvx_defined_object.h"
#include "zvx_definitions_support.h"
#include "zvx_dse_definitions.h"
#include "zvx_logger.h"
#include "zvx_xml_reply.h"
#include "zvx_xml_trace.h"

using zvx_xml_trace::Scope;

namespace {

// Turns broker event rows into updates of the definitions model. processEvent sorts a row by how
// its event type begins. Some events queue a new read of neighbours, of one topic or of topics
// with their retained publications; a deleted subscription or a named topic event is instead
// applied from the message body. That direct path needs a hold from owner->collectData() with
// result 0, else it only logs. Recognised events end in writeFileIfChanged.
ZVX_TRACE_UNIT(tuEvent, "ZVX_DSE_Definitions::processEvent");

constexpr char kClass[] = "ZVX_DSE_Definitions";
constexpr char kTopicName[] = "ControlGroup.DynamicSubscriptionEngine.Topic.@name";
constexpr char kDeletedClient[] = "ControlGroup.DynamicSubscriptionEngine.Topic.Delete.Subscription.@clientId";

// Event and object codes of the broker-event row.
constexpr int kActionCreated = 1;
constexpr int kActionDeleted = 2;
constexpr int kActionChanged = 3;
constexpr int kActionSeveral = 4;
constexpr int kActionTopicChanged = 13;
constexpr int kObjectNoTopicNamed = 6;
constexpr int kObjectSubscriptionNoTopic = 12;

}  // namespace

int ZVX_DSE_Definitions::processEvent(zvx_zvxtbrev_data_t* row, ZVX_XML_ReplyMessage* body, ZVX_JX_Message* msg,
                                      int isRetained) {
  Scope t(&tuEvent);
  (void)msg;
  (void)isRetained;
  if (!row || !body || status != 0) return 0;
  // A requested complete read brings everything; events wait for it.
  if (collectDataStatus.load() == COLLECT_ALL) return 0;
  auto begins = [row](const char* word) { return zvx_definitions::eventTypeBegins(row, word); };
  // The body is read only for the types that name a topic.
  auto topicOf = [body] { return body->getXMLField(kTopicName); };

  if (begins(ZVX_CONSTR_EVENT_NEIGHBOUR)) {
    appendPending(buildNeighborCommand());
  } else if (begins("Expiry/Publication") || begins("Expiry/Subscription")) {
    appendTopicsAndRetained();
  } else if (begins(ZVX_CONSTR_EVENT_SUBSCRIPTION)) {
    const char* topic = nullptr;
    // Tested before the topic name is fetched and before the action, so these codes win:
    // brev_desc1 12 with brev_evnt 2 leads to the wide read, not to subscriptionDeleted.
    if (row->brev_desc1 == kObjectSubscriptionNoTopic || row->brev_evnt == kActionSeveral) {
      appendTopicsAndRetained();
    } else if (!(topic = topicOf())) {
      // Nothing to go by.
    } else if (row->brev_evnt == kActionDeleted) {
      subscriptionDeleted(body, topic);
    } else if (row->brev_evnt == kActionCreated || row->brev_evnt == kActionChanged) {
      std::string name = topic;
      appendPending(buildOneTopicCommand(name.c_str()));
    }
  } else if (begins(ZVX_CONSTR_EVENT_TOPIC)) {
    if (row->brev_desc1 == kObjectNoTopicNamed || row->brev_evnt == kActionTopicChanged) {
      appendTopicsAndRetained();
    } else if (topicOf()) {
      // The hold lives to the end of this branch, so it covers parseTopicEventData but is gone
      // before writeFileIfChanged runs.
      ZVX_DataHold hold = owner->collectData();
      if (hold.result() != 0)
        ZVX_Log("zvxadsed.034", 0, 0, ZVXA106E, "ssi", brokerName(), kClass, hold.result());
      else
        parseTopicEventData(body, row->brev_evnt);
    }
  } else {
    return 0;
  }
  writeFileIfChanged();
  return 0;
}

void ZVX_DSE_Definitions::subscriptionDeleted(ZVX_XML_ReplyMessage* body, const char* topicName) {
  // Copied before the next getXMLField call, so the lookup and the duplicate search below don't
  // depend on the earlier pointer staying valid. After clientId is filled, client serves only as a
  // null test.
  std::string name = topicName;
  const char* client = body->getXMLField(kDeletedClient);
  std::string clientId = client ? client : "";
  if (ZVX_DataHold hold = owner->collectData(); hold.result() != 0) {
    ZVX_Log("zvxadsed.035", 0, 0, ZVXA106E, "ssi", brokerName(), kClass, hold.result());
  } else {
    ZVX_Defined_Topic_Set* topics = definedBroker ? definedBroker->topics.get() : nullptr;
    ZVX_Defined_Object* found = topics ? topics->findLabel(name.c_str()) : nullptr;
    // findLabel gives the base type, so the kind is checked before the cast; another kind is
    // treated like a topic not found.
    auto* topic = found && found->kind() == ZVX_Defined_Object::TOPIC ? static_cast<ZVX_Defined_Topic*>(found) : nullptr;
    if (topic && topic->children) {
      // Without a client id no subscription is removed, but the topic is still tested for being
      // unused.
      if (client) {
        if (ZVX_Defined_Object* s = topic->children->findLabel(clientId.c_str())) {
          topic->children->removeAndDestroy(s);
          definitionsChanged = 1;
        }
      }
      // Gone once nothing of it is left: subscriptions, entries and retained
      // publications alike.
      removeIfUnused(topics, topic);
    }
  }
  // A queued read of this one topic is dropped; one already issued is left alone.
  ZVX_Qmgr_TRBXCommand* d = getDuplicateCmd(ONE_TOPIC, name.c_str());
  if (d && !d->isIssued()) discard(d);
}
