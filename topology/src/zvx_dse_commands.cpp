// Requests of the publish/subscribe definitions and the parsing of their
// replies into the definitions model.
#include <cstring>
#include <string>
#include <vector>

#include <zvxfw/duv1.h>

#include "zvx_broker_collector.h"
#include "zvx_constants.h"
#include "zvx_defined_handover.h"
#include "zvx_defined_object.h"
#include "zvx_definitions_support.h"
#include "zvx_dse_definitions.h"
#include "zvx_exception.h"
#include "zvx_logger.h"
#include "zvx_new.h"
#include "zvx_reply_elements.h"
#include "zvx_util.h"
#include "zvx_xml_reply.h"
#include "zvx_xml_trace.h"

using zvx_defined::insertOwned;
using zvx_defined::replaceOwned;
using zvx_reply::attributeOf;
using zvx_reply::childrenNamed;
using zvx_reply::elementsAt;
using zvx_xml_trace::Scope;

namespace {

// Builds the four publish/subscribe requests and turns their replies into neighbours, topics, ACL
// entries, subscriptions and retained publications below the defined broker. A builder returns
// null when its request is already pending or cannot be made, and the cycle lists or issues the
// rest. The reply parsers run on the cycle under the data-collection lock, and each sets the flag
// that tells the cycle its part has been read. Parsers and helpers share definitionsChanged, which
// decides whether the persistent file is written again.
ZVX_TRACE_UNIT(tuBuild, "ZVX_DSE_Definitions::buildCommand");
ZVX_TRACE_UNIT(tuParseNeighbors, "ZVX_DSE_Definitions::parseNeighborData");
ZVX_TRACE_UNIT(tuParseTopics, "ZVX_DSE_Definitions::parseTopicData");
ZVX_TRACE_UNIT(tuParseRetained, "ZVX_DSE_Definitions::parseRetainedPubData");
ZVX_TRACE_UNIT(tuParseTopicEvent, "ZVX_DSE_Definitions::parseTopicEventData");

constexpr int kComponent = 9501;

constexpr char kTitleNeighbors[] = "XML for Neighbours Request issued to %s\n";
constexpr char kTitleTopics[] = "XML for Topics Request issued to %s\n";
constexpr char kTitleRetained[] = "XML for Retained Publications Request issued to %s\n";

// A client identifier is looked at up to this many characters.
constexpr size_t kClientIdLook = 255;

bool topicsHoldData(const ZVX_Defined_Topic_Set* set, bool retained) {
  for (const ZVX_Defined_Object* o : *set) {
    if (o->kind() != ZVX_Defined_Object::TOPIC) continue;
    const auto* t = static_cast<const ZVX_Defined_Topic*>(o);
    // The pointers are tested, not the contents: a list that exists but is empty counts as data.
    if (retained ? t->retainedPubs != nullptr : (t->children || t->aclEntries)) return true;
  }
  return false;
}

bool isEmptySet(const ZVX_Defined_Object_Set* s) { return !s || s->isEmpty(); }

// What the persistent file keeps of the neighbours and of the retained
// publications, as text: a parse changed the definitions when it changed
// this, and only then.
void appendText(std::string& out, const char* text, size_t max = std::string::npos) {
  if (text) out.append(text, max == std::string::npos ? std::strlen(text) : strnlen(text, max));
  // The terminator keeps neighbouring texts apart: "ab" then "c" differs from "a" then "bc". The
  // max argument serves fixed-size fields, which are read no further than their size.
  out += '\0';
}
void appendObject(std::string& out, const ZVX_Defined_Object* o) {
  // The letter tells a missing label from an empty one, since both append no characters of their
  // own.
  out += o->label ? 'L' : '-';
  appendText(out, o->label);
  out += o->uuid ? 'U' : '-';
  appendText(out, o->uuid);
}
std::string savedNeighbors(const ZVX_Defined_Object_Set* neighbors) {
  std::string out;
  if (!neighbors) return out;
  for (const ZVX_Defined_Object* n : *neighbors) {
    appendObject(out, n);
    // The brackets mark where the children of one neighbour end, so a connection cannot be read as
    // the next neighbour.
    out += '[';
    if (n->children)
      for (const ZVX_Defined_Object* o : *n->children) {
        // The cast is unchecked: children of a neighbour have to be broker connections, which is
        // what parseNeighborData puts there.
        const auto* c = static_cast<const ZVX_Defined_BrokerConnection*>(o);
        appendObject(out, c);
        appendText(out, c->queueManagerName, sizeof c->queueManagerName);
        appendText(out, c->queueName, sizeof c->queueName);
      }
    out += ']';
  }
  return out;
}
std::string savedRetainedPubs(const ZVX_Defined_Topic_Set* topics) {
  std::string out;
  if (!topics) return out;
  for (const ZVX_Defined_Object* o : *topics) {
    // Every object in the set is written, with or without publications, so a topic that appears or
    // disappears also changes the text. A missing list and an empty one both give "[]".
    appendObject(out, o);
    out += '[';
    if (o->kind() == ZVX_Defined_Object::TOPIC)
      if (const ZVX_Defined_Object_Set* pubs = static_cast<const ZVX_Defined_Topic*>(o)->retainedPubs)
        for (const ZVX_Defined_Object* p : *pubs) appendObject(out, p);
    out += ']';
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------- building

ZVX_Qmgr_TRBXCommand* ZVX_DSE_Definitions::build(int kind, const char* where, const char* const* pieces,
                                                 const char* id1, const char* traceTitle) {
  // Common end of the four builders. Only the one-topic request passes an id1, and getDuplicateCmd
  // tells such requests apart by it.
  Scope t(&tuBuild);
  return zvx_definitions::buildCommand(owner, this, commandTimeout, kind, where, pieces, id1, nullptr, t.get(),
                                       traceTitle, brokerName(), &status);
}

ZVX_Qmgr_TRBXCommand* ZVX_DSE_Definitions::buildNeighborCommand() {
  // Null is an ordinary answer here: appendPending ignores it, so a caller can pass the result
  // straight on.
  if (getDuplicateCmd(NEIGHBORS, nullptr)) return nullptr;
  if (!owner->getBrokerXMLElement()) {
    ZVX_Log("zvxadsed.011", 1, 1, ZVXA110W, "si", brokerName(), kComponent);
    return nullptr;
  }
  const char* pieces[] = {ZVX_CONSTR_CMD_NEIGHBOURS_REPORT, nullptr};
  return build(NEIGHBORS, "ZVX_DSE_Definitions__ncmdBuffer", pieces, nullptr, kTitleNeighbors);
}

ZVX_Qmgr_TRBXCommand* ZVX_DSE_Definitions::buildTopicCommand() {
  if (getDuplicateCmd(ALL_TOPICS, nullptr)) return nullptr;
  if (!owner->getBrokerXMLElement()) {
    ZVX_Log("zvxadsed.015", 0, 0, ZVXA110W, "si", brokerName(), kComponent);
    return nullptr;
  }
  const char* pieces[] = {ZVX_CONSTR_CMD_ALLTOPICS_REPORT, nullptr};
  return build(ALL_TOPICS, "ZVX_DSE_Definitions__tcmdBuffer", pieces, nullptr, kTitleTopics);
}

ZVX_Qmgr_TRBXCommand* ZVX_DSE_Definitions::buildOneTopicCommand(const char* topic) {
  // A pending request for all topics covers this topic too, so either kind of pending request
  // makes a new one needless.
  if (!topic || getDuplicateCmd(ALL_TOPICS, nullptr) || getDuplicateCmd(ONE_TOPIC, topic)) return nullptr;
  if (!owner->getBrokerXMLElement()) {
    ZVX_Log("zvxadsed.016", 0, 0, ZVXA110W, "si", brokerName(), kComponent);
    return nullptr;
  }
  // A topic name comes from a publication: it goes into the command escaped.
  std::string name = ZVX_XMLEscape(topic);
  // The list ends with a null pointer, and name has to live until build returns. The id1 passed
  // below is the unescaped topic: for a topic a&b a later call compares a&b with a&b and finds the
  // duplicate.
  const char* pieces[] = {ZVX_CONSTR_CMD_TOPIC_REPORT_START, name.c_str(), ZVX_CONSTR_CMD_TOPIC_REPORT_END, nullptr};
  return build(ONE_TOPIC, "ZVX_DSE_Definitions__tcmdBuffer", pieces, topic, kTitleTopics);
}

ZVX_Qmgr_TRBXCommand* ZVX_DSE_Definitions::buildRetainedPubCommand() {
  if (getDuplicateCmd(RETAINED_PUBS, nullptr)) return nullptr;
  if (!owner->getBrokerXMLElement()) {
    ZVX_Log("zvxadsed.013", 0, 0, ZVXA110W, "si", brokerName(), kComponent);
    return nullptr;
  }
  const char* pieces[] = {ZVX_CONSTR_CMD_RETAINEDPUBS_REPORT, nullptr};
  return build(RETAINED_PUBS, "ZVX_DSE_Definitions__rcmdBuffer", pieces, nullptr, kTitleRetained);
}

// Looks in the pending list only. The kept retained-publication request can be issued by a sampler
// without being listed, and is then not found here.
ZVX_Qmgr_TRBXCommand* ZVX_DSE_Definitions::getDuplicateCmd(int kind, const char* id1) {
  for (ZVX_Qmgr_TRBXCommand* c : pending) {
    if (c->getCommandType() != kind) continue;
    // A null id1 matches any request of the kind. With an id1 given, a request that carries none
    // is no match.
    if (id1 && (!c->getId1() || std::strcmp(c->getId1(), id1) != 0)) continue;
    return c;
  }
  return nullptr;
}

// ---------------------------------------------------------------- model helpers

void ZVX_DSE_Definitions::allocFailed(const char* where, const char* key) {
  // Only an exception of type 11 is taken off the handler; one of another type stays there. The
  // error is logged in either case.
  if (pExcHndlr && pExcHndlr->getExcType() == 11) pExcHndlr->handleAndRemove(where);
  ZVX_Log(key, 1, 1, ZVXA104E, "si", brokerName(), kComponent);
}

// Returns the broker's topic set, making it on first use; the broker owns it. Null means either no
// defined broker, which is not logged, or a failed allocation, which is.
ZVX_Defined_Topic_Set* ZVX_DSE_Definitions::topicSet(const char* where, const char* key) {
  if (!definedBroker) return nullptr;
  if (!definedBroker->topics) {
    definedBroker->topics.reset(ZVX_New<ZVX_Defined_Topic_Set>());
    if (!definedBroker->topics) allocFailed(where, key);
  }
  return definedBroker->topics;
}

ZVX_Defined_Topic* ZVX_DSE_Definitions::findOrMakeTopic(ZVX_Defined_Topic_Set* set, const char* name,
                                                        bool labelEmpty, bool markChanged, const char* where,
                                                        const char* key) {
  // A missing name is treated as the empty name, so elements without one share the lookup for "".
  const char* n = name ? name : "";
  ZVX_Defined_Object* found = set->findLabel(n);
  if (found && found->kind() == ZVX_Defined_Object::TOPIC) return static_cast<ZVX_Defined_Topic*>(found);
  auto made = ZVX_NewOwned<ZVX_Defined_Topic>();
  if (!made) {
    allocFailed(where, key);
    return nullptr;
  }
  if (*n) {
    made->setLabel(n);
  } else if (labelEmpty) {
    // An unnamed topic gets a real one-byte empty label here, where without labelEmpty no label is
    // set at all.
    made->label = ZVX_NewArray<char>(1);
    if (made->label) made->label[0] = '\0';
  }
  // Ownership passes to the set, so made must not be used from here on; the returned pointer is
  // null if the insert failed.
  ZVX_Defined_Topic* topic = insertOwned(*set, std::move(made));
  // Only a newly made topic reaches this line. The retained-publication parser passes false
  // because it compares before and after instead.
  if (topic && markChanged) definitionsChanged = 1;
  return topic;
}

// Destroys the topic when its three lists are all missing or empty. The caller's pointer may be
// dangling afterwards, so this has to be the last use of it.
void ZVX_DSE_Definitions::removeIfUnused(ZVX_Defined_Topic_Set* set, ZVX_Defined_Topic* topic) {
  if (!isEmptySet(topic->children) || !isEmptySet(topic->aclEntries) || !isEmptySet(topic->retainedPubs)) return;
  set->removeAndDestroy(topic);
  definitionsChanged = 1;
}

// Takes the queue manager name out of a subscription's client identifier.
// "x::QM1:SYSTEM.BROKER.ADMIN.REPLY" gives the parts x, QM1 and the reply queue, the empty part
// between the colons being dropped, and QM1 is stored.
void ZVX_DSE_Definitions::learnConfigQmgr(const char* clientId) {
  if (!clientId || !definedBroker) return;
  // "first:queue manager:SYSTEM.BROKER.ADMIN.REPLY", empty parts skipped.
  std::string id(clientId, strnlen(clientId, kClientIdLook));
  std::vector<std::string> parts;
  size_t at = 0;
  // at may equal the length after a trailing colon; the search then finds nothing and the loop
  // ends. Three parts are enough, so text behind a third one is ignored.
  while (at <= id.size() && parts.size() < 3) {
    size_t colon = id.find(':', at);
    size_t end = colon == std::string::npos ? id.size() : colon;
    if (end > at) parts.push_back(id.substr(at, end - at));
    if (colon == std::string::npos) break;
    at = colon + 1;
  }
  // Unless the third part is exactly the admin reply queue, the stored name stays as it was.
  if (parts.size() < 3 || parts[2] != ZVX_CONSTR_ADMIN_REPLY) return;
  ZVX_CopyField(definedBroker->tolvanceQmgrName, parts[1].c_str(), sizeof definedBroker->tolvanceQmgrName);
  definitionsChanged = 1;
}

// ---------------------------------------------------------------- parsing

void ZVX_DSE_Definitions::parseNeighborData(ZVX_XML_ReplyMessage* reply) {
  Scope t(&tuParseNeighbors);
  if (!definedBroker) return;
  if (!definedBroker->neighbors) {
    definedBroker->neighbors.reset(ZVX_New<ZVX_Defined_Object_Set>());
    if (!definedBroker->neighbors) {
      allocFailed("ZVX_DSE_Definitions__ZVX_Defined_Object_Set_2", "zvxadsed.020");
      return;
    }
  }
  ZVX_Defined_Object_Set* neighbors = definedBroker->neighbors;
  // Set before any element is looked at: a reply without neighbours is still a complete answer,
  // and the cycle's completion step waits for this flag.
  neighborsParsed = 1;
  // Rebuilt from scratch: a change is what differs from before, emptied or
  // added neighbours (with or without connections) included.
  const std::string before = savedNeighbors(neighbors);
  // The text in before has to be taken first, as this destroys the old neighbours together with
  // their connections.
  neighbors->clearAndDestroy();
  for (CZRJNode* element :
       elementsAt(reply, {"ControlGroup", "DynamicSubscriptionEngine", "ReportResponse", "Neighbour"})) {
    auto made = ZVX_NewOwned<ZVX_Defined_Neighbor>();
    if (!made) {
      allocFailed("ZVX_DSE_Definitions__ZVX_Defined_Neighbor", "zvxadsed.019");
      continue;
    }
    // setXMLData gets the address of a copy, so element still points at the neighbour when its
    // connections are looked up below.
    CZRJNode* at = element;
    made->setXMLData(reply, &at);
    ZVX_Defined_Neighbor* neighbor = insertOwned(*neighbors, std::move(made));
    if (!neighbor) continue;
    std::vector<CZRJNode*> connections = childrenNamed(element, "JXBrokerConnection");
    // A neighbour without connections keeps a null children list.
    if (connections.empty()) continue;
    neighbor->children.reset(ZVX_New<ZVX_Defined_Object_Set>());
    if (!neighbor->children) {
      allocFailed("ZVX_DSE_Definitions__ZVX_Defined_Object_Set_1", "zvxadsed.018");
      // Ends the whole loop, not just this neighbour. The comparison at the end still runs, so the
      // shortened list counts as a change.
      break;
    }
    for (CZRJNode* c : connections) {
      auto connection = ZVX_NewOwned<ZVX_Defined_BrokerConnection>();
      if (!connection) {
        allocFailed("ZVX_DSE_Definitions__ZVX_Defined_BrokerConnection", "zvxadsed.017");
        continue;
      }
      CZRJNode* ce = c;
      connection->setXMLData(reply, &ce);
      insertOwned(*neighbor->children, std::move(connection));
    }
  }
  if (savedNeighbors(neighbors) != before) definitionsChanged = 1;
}

// Applies a reply for all topics or for one. Lists found in the reply replace the old ones whole
// and mark a change without comparing contents; a missing topic is made on the way.
void ZVX_DSE_Definitions::parseTopicData(ZVX_XML_ReplyMessage* reply, int kind) {
  Scope t(&tuParseTopics);
  ZVX_Defined_Topic_Set* topics = topicSet("ZVX_DSE_Definitions__ZVX_Defined_Topic_Set_1", "zvxadsed.026");
  if (!topics) return;
  topicsParsed = 1;
  if (kind == ALL_TOPICS) {
    // Asked before the pre-clean touches the set. Only a reply for all topics cleans first; a
    // one-topic reply must leave the other topics alone.
    if (topicsHoldData(topics, false)) definitionsChanged = 1;
    topics->preCleanTopicData();
  }
  for (CZRJNode* element : elementsAt(reply, {"ControlGroup", "DynamicSubscriptionEngine", "ReportResponse", "Topic"})) {
    const char* name = attributeOf(element, "name");
    ZVX_Defined_Topic* topic =
        findOrMakeTopic(topics, name, true, true, "ZVX_DSE_Definitions__ZVX_Defined_Topic", "zvxadsed.025");
    if (!topic) continue;

    // A list the element does not hold stays as it was (a one-topic reply).
    std::vector<CZRJNode*> entries = childrenNamed(element, "ACLEntry");
    if (!entries.empty()) {
      auto fresh = ZVX_NewOwned<ZVX_Defined_Object_Set>();
      if (!fresh) {
        allocFailed("ZVX_DSE_Definitions__ZVX_Defined_Object_Set_3", "zvxadsed.022");
        break;
      }
      // The plain pointer is taken before the move, because fresh is empty afterwards while the
      // set lives on in the topic.
      ZVX_Defined_Object_Set* set = fresh.get();
      replaceOwned(topic->aclEntries, std::move(fresh));
      definitionsChanged = 1;
      for (CZRJNode* e : entries) {
        auto entry = ZVX_NewOwned<ZVX_Defined_ACLEntry>();
        if (!entry) {
          allocFailed("ZVX_DSE_Definitions__ZVX_Defined_ACLEntry", "zvxadsed.021");
          continue;
        }
        CZRJNode* at = e;
        entry->setXMLData(reply, &at);
        insertOwned(*set, std::move(entry));
      }
    }

    std::vector<CZRJNode*> subscriptions = childrenNamed(element, "Subscription");
    if (subscriptions.empty()) continue;
    auto fresh = ZVX_NewOwned<ZVX_Defined_Object_Set>();
    if (!fresh) {
      allocFailed("ZVX_DSE_Definitions__ZVX_Defined_Object_Set_4", "zvxadsed.024");
      break;
    }
    ZVX_Defined_Object_Set* set = fresh.get();
    replaceOwned(topic->children, std::move(fresh));
    definitionsChanged = 1;
    const bool statusTopic = topic->label && std::strcmp(topic->label, ZVX_CONSTR_TOPIC_BROKER_STATUS) == 0;
    for (CZRJNode* s : subscriptions) {
      auto subscription = ZVX_NewOwned<ZVX_Defined_Subscription>();
      if (!subscription) {
        allocFailed("ZVX_DSE_Definitions__ZVX_Defined_Subscription", "zvxadsed.023");
        continue;
      }
      CZRJNode* at = s;
      subscription->setXMLData(reply, &at);
      // Learned only while no name is stored, so the first subscription that qualifies wins. It
      // has to come before the insert, which moves the subscription away.
      if (statusTopic && definedBroker && !definedBroker->tolvanceQmgrName[0]) learnConfigQmgr(subscription->label);
      insertOwned(*set, std::move(subscription));
    }
  }
  // A lower count after the cleaning shows that topics were dropped. The breaks above also lead
  // here, so the cleaning is done after a failed allocation too.
  size_t before = topics->entries();
  topics->cleanUnusedTopics();
  if (topics->entries() != before) definitionsChanged = 1;
}

// Replaces the retained publications and decides on a change only by comparing the saved text
// before and after. That is why neither the topic lookup nor the list replacement in the loop sets
// definitionsChanged.
void ZVX_DSE_Definitions::parseRetainedPubData(ZVX_XML_ReplyMessage* reply) {
  Scope t(&tuParseRetained);
  if (ZVX_Defined_Topic_Set* topics = topicSet("ZVX_DSE_Definitions__ZVX_Defined_Topic_Set_2", "zvxadsed.030")) {
    retainedPubsParsed = 1;
    // A read that finds what the model holds changes nothing (nor the file).
    const std::string before = savedRetainedPubs(topics);
    // Runs for each reply, so a topic that the reply does not mention is not left with its earlier
    // publications.
    topics->preCleanRetainedPubData();
    for (CZRJNode* element :
         elementsAt(reply, {"ControlGroup", "DynamicSubscriptionEngine", "ReportResponse", "Topic"})) {
      ZVX_Defined_Topic* topic = findOrMakeTopic(topics, attributeOf(element, "name"), false, false,
                                                 "ZVX_DSE_Definitions__ZVX_Defined_Topic_2", "zvxadsed.029");
      if (!topic) continue;
      std::vector<CZRJNode*> publications = childrenNamed(element, "RetainedPublication");
      if (publications.empty()) continue;
      auto fresh = ZVX_NewOwned<ZVX_Defined_Object_Set>();
      if (!fresh) {
        allocFailed("ZVX_DSE_Definitions__ZVX_Defined_Object_Set_5", "zvxadsed.028");
        break;
      }
      ZVX_Defined_Object_Set* set = fresh.get();
      replaceOwned(topic->retainedPubs, std::move(fresh));
      for (CZRJNode* p : publications) {
        auto publication = ZVX_NewOwned<ZVX_Defined_RetainedPub>();
        if (!publication) {
          allocFailed("ZVX_DSE_Definitions__ZVX_Defined_RetainedPub", "zvxadsed.027");
          continue;
        }
        publication->setLabel(attributeOf(p, "subscriptionPoint"));
        insertOwned(*set, std::move(publication));
      }
    }
    // Cleaned before the comparison, so a topic made for this reply and dropped again at once does
    // not count as a change.
    topics->cleanUnusedTopics();
    if (savedRetainedPubs(topics) != before) definitionsChanged = 1;
  }
  // Also when the topic set could not be made: the samplers waiting go on.
  refreshEnded();
}

// Applies one topic event to the ACL entries. Action 11 adds the entries found under Create to
// those already held, and action 12 drops the whole list; another action leaves the entries alone,
// though a topic with nothing in it is still removed at the end.
void ZVX_DSE_Definitions::parseTopicEventData(ZVX_XML_ReplyMessage* body, int action) {
  Scope t(&tuParseTopicEvent);
  const char* name = body->getXMLField("ControlGroup.DynamicSubscriptionEngine.Topic.@name");
  if (!name) return;
  // Copied so that the name does not depend on how long the result of getXMLField lasts while body
  // is read further.
  std::string topicName = name;
  ZVX_Defined_Topic_Set* topics = topicSet("ZVX_DSE_Definitions__ZVX_Defined_Topic_Set_1", "zvxadsed.031");
  if (!topics) return;
  ZVX_Defined_Topic* topic = findOrMakeTopic(topics, topicName.c_str(), true, false,
                                             "ZVX_DSE_Definitions__ZVX_Defined_Topic", "zvxadsed.031");
  if (!topic) return;
  if (!topic->aclEntries) {
    topic->aclEntries.reset(ZVX_New<ZVX_Defined_Object_Set>());
    if (!topic->aclEntries) {
      allocFailed("ZVX_DSE_Definitions__ZVX_Defined_Object_Set_3", "zvxadsed.032");
      // The topic may have been made just above; without a list or other content it must not stay
      // in the set.
      removeIfUnused(topics, topic);
      return;
    }
  }
  if (action == 11) {
    for (CZRJNode* e : elementsAt(body, {"ControlGroup", "DynamicSubscriptionEngine", "Topic", "Create", "ACLEntry"})) {
      auto entry = ZVX_NewOwned<ZVX_Defined_ACLEntry>();
      if (!entry) {
        allocFailed("ZVX_DSE_Definitions__ZVX_Defined_ACLEntry", "zvxadsed.033");
        continue;
      }
      CZRJNode* at = e;
      entry->setXMLData(body, &at);
      if (insertOwned(*topic->aclEntries, std::move(entry))) definitionsChanged = 1;
    }
  } else if (action == 12) {
    // Tested before the list is dropped, since afterwards there is no telling whether it held
    // anything.
    if (!topic->aclEntries->isEmpty()) definitionsChanged = 1;
    replaceOwned(topic->aclEntries);
  }
  // A topic is kept while any of its three lists holds something.
  removeIfUnused(topics, topic);
}
