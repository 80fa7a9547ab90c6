/*
 * Turns admin request XML into a ParsedRequest, renders the reply XML from a SimBroker, and builds
 * the publications that announce changes of state. A request passes through parseRequest, which
 * classifies it by the exact shape of its elements, and then answerRequest, which checks broker,
 * group and flow before it writes a success reply or hands over to brokerFailureReply. The small
 * helpers append to one string, and several leave an element open for a later piece to close, so
 * the order of appends matters. The publication half pairs a topic with a body, and changeEvents
 * derives a whole list by comparing two states. Nothing is sent or remembered between calls.
 */
#include <map>
#include <set>
#include <string_view>

#include "brokersim_broker.h"
#include "brokersim_responder.h"
#include "mini_xml.h"

namespace brokersim {

namespace {

struct KindName {
  RequestKind kind;
  const char* name;
};
// Both name lookups walk this table, so a kind that is not listed prints as "unknown" and cannot
// be found by name. Names must stay unique, because the first match wins.
constexpr KindName kKindNames[] = {
    {REQ_BROKER_CONTROL, "brokerctl"}, {REQ_ALL_GROUPS, "groups"},      {REQ_ONE_GROUP, "group"},
    {REQ_GROUP_FLOWS, "flows"},        {REQ_ONE_FLOW, "flow"},          {REQ_GROUP_STATUS, "status"},
    {REQ_FLOW_STATUS, "flowstatus"},   {REQ_FLOW_NODES, "nodes"},
    {REQ_START, "start"},              {REQ_STOP, "stop"},             {REQ_RETAINED_DELETE, "retained"},
    {REQ_NEIGHBOURS, "neighbours"},    {REQ_ALL_TOPICS, "topics"},     {REQ_ONE_TOPIC, "topic"},
    {REQ_RETAINED_PUBS, "retainedpubs"},
};


// Callers write their fixed attributes first. The list must not repeat one of those names, since
// XML forbids two attributes of the same name in a tag.
void attrs(std::string& s, const std::vector<Attr>& list) {
  for (const Attr& a : list) xmlAttribute(s, a.name.c_str(), a.value);
}

// Leaves the Broker element open: what follows must end with its closing tag, either from kSuccess
// or written by the caller.
std::string brokerStart(const SimBroker& b) {
  std::string s = "<Broker";
  xmlAttribute(s, "uuid", b.uuid);
  xmlAttribute(s, "label", b.name);
  xmlAttribute(s, "version", std::to_string(b.version));
  return s + ">";
}

// Also closes the element opened by brokerStart, so it has to be the last piece of a reply and
// appear once.
const char kSuccess[] = "<OverallCompletionCode result=\"success\"/></Broker>";

// Leaves the element open so that reports, status or event content can be nested; the caller
// appends the closing tag.
void groupElementStart(std::string& s, const SimGroup& g) {
  s += "<ExecutionGroup";
  xmlAttribute(s, "uuid", g.uuid);
  xmlAttribute(s, "label", g.label);
  s += ">";
}

void flowAttributes(std::string& s, const SimFlow& f) {
  // A flow without a uuid gets no uuid attribute at all, rather than an empty one.
  if (!f.uuid.empty()) xmlAttribute(s, "uuid", f.uuid);
  xmlAttribute(s, "label", f.label);
  attrs(s, f.attrs);
}

void flowReport(std::string& s, const SimFlow& f) {
  s += "<MessageFlow";
  flowAttributes(s, f);
  s += "/>";
}

// A flow counts as started only while its group runs too. With f.running true and g.running false
// the answer is "Stopped", yet the flow keeps its own flag and shows as "Started" again once the
// group runs.
const char* flowStatus(const SimGroup& g, const SimFlow& f) { return g.running && f.running ? "Started" : "Stopped"; }

// Carries the computed status instead of the flow's attribute list, which belongs to the reports
// only.
void flowStatusElement(std::string& s, const SimGroup& g, const SimFlow& f) {
  s += "<MessageFlow";
  if (!f.uuid.empty()) xmlAttribute(s, "uuid", f.uuid);
  xmlAttribute(s, "label", f.label);
  xmlAttribute(s, "status", flowStatus(g, f));
  s += "/>";
}

// Wraps each group in its own ReportResponse, so a report on three groups holds three of them side
// by side.
void groupReport(std::string& s, const SimGroup& g) {
  s += "<ReportResponse><ExecutionGroup";
  xmlAttribute(s, "uuid", g.uuid);
  xmlAttribute(s, "label", g.label);
  attrs(s, g.attrs);
  s += "/></ReportResponse>";
}

// The name goes into the markup unescaped and must therefore be a valid XML element name; the
// callers pass literals.
void logElement(std::string& s, const char* name, const SimLog& l) {
  s += '<';
  s += name;
  xmlAttribute(s, "fileSize", std::to_string(l.fileSize));
  xmlAttribute(s, "fileMode", l.fileMode);
  s += "/>";
}

void flowNodes(std::string& s, const SimFlow& f) {
  s += "<MessageFlow";
  flowAttributes(s, f);
  s += '>';
  for (const SimNode& n : f.nodes) {
    s += '<';
    // The node type becomes the element name without escaping, so it must be a valid XML name.
    s += n.type;
    xmlAttribute(s, "uuid", n.uuid);
    if (!n.label.empty()) xmlAttribute(s, "label", n.label);
    attrs(s, n.attrs);
    s += "/>";
  }
  // Connections follow all the nodes, so the nodes they refer to have already appeared in the
  // document.
  for (const SimConnection& c : f.connections) {
    s += "<Connection";
    xmlAttribute(s, "sourceNode", c.sourceNode);
    xmlAttribute(s, "sourceTerminal", c.sourceTerminal);
    xmlAttribute(s, "targetNode", c.targetNode);
    xmlAttribute(s, "targetTerminal", c.targetTerminal);
    s += "/>";
  }
  s += "</MessageFlow>";
}

// Accepts a null element, so a child lookup can be passed straight in: a missing element and a
// missing uuid both come back as null.
const std::string* uuidOf(const XmlElement* e) { return e ? e->attr("uuid") : nullptr; }

void aclElement(std::string& s, const SimAclEntry& e) {
  s += "<ACLEntry";
  xmlAttribute(s, "principal", e.principal);
  attrs(s, e.attrs);
  s += "/>";
}

void subscriptionElement(std::string& s, const SimSubscription& sub) {
  s += "<Subscription";
  xmlAttribute(s, "clientId", sub.clientId);
  xmlAttribute(s, "user", sub.user);
  attrs(s, sub.attrs);
  s += "/>";
}

// A topic of the topic reports: its entries, then its subscriptions.
void topicReport(std::string& s, const SimTopic& t) {
  s += "<Topic";
  xmlAttribute(s, "name", t.name);
  s += ">";
  for (const SimAclEntry& e : t.acl) aclElement(s, e);
  for (const SimSubscription& sub : t.subscriptions) subscriptionElement(s, sub);
  s += "</Topic>";
}

void neighbourReport(std::string& s, const SimNeighbour& n) {
  s += "<Neighbour";
  xmlAttribute(s, "name", n.name);
  xmlAttribute(s, "collectiveId", n.collectiveId);
  s += ">";
  for (const SimBrokerLink& c : n.connections) {
    s += "<JXBrokerConnection";
    xmlAttribute(s, "queueManagerName", c.queueManager);
    // A link without a queue name leaves the attribute out.
    if (!c.queue.empty()) xmlAttribute(s, "queueName", c.queue);
    s += "/>";
  }
  s += "</Neighbour>";
}

// The retained publications by topic, topics in order of first appearance.
void retainedReport(std::string& s, const SimBroker& b) {
  // The map sorts its keys, so the order of first appearance is kept separately. Publications on
  // topics b, a, b come out as b with two entries, then a with one.
  std::vector<std::string> order;
  std::map<std::string, std::vector<const SimRetained*>> byTopic;
  for (const SimRetained& r : b.retained) {
    if (!byTopic.count(r.topic)) order.push_back(r.topic);
    // Stores pointers into b.retained, which stay valid because the broker is const here and the
    // map ends with the call.
    byTopic[r.topic].push_back(&r);
  }
  for (const std::string& topic : order) {
    s += "<Topic";
    xmlAttribute(s, "name", topic);
    s += ">";
    for (const SimRetained* r : byTopic[topic]) {
      s += "<RetainedPublication";
      // No attribute is written for an empty subscription point, so such a publication appears as
      // a bare element.
      if (!r->subscriptionPoint.empty()) xmlAttribute(s, "subscriptionPoint", r->subscriptionPoint);
      s += "/>";
    }
    s += "</Topic>";
  }
}

// These kinds concern the broker as a whole and name no group, so answerRequest must deal with
// them before its group lookup.
bool isPubSubReport(RequestKind k) {
  return k == REQ_NEIGHBOURS || k == REQ_ALL_TOPICS || k == REQ_ONE_TOPIC || k == REQ_RETAINED_PUBS;
}

}  // namespace

const char* requestKindName(RequestKind kind) {
  for (const KindName& k : kKindNames)
    if (k.kind == kind) return k.name;
  return "unknown";
}

// The comparison is exact and case-sensitive; a name outside the table gives REQ_UNKNOWN.
RequestKind requestKindFromName(const std::string& name) {
  for (const KindName& k : kKindNames)
    if (name == k.name) return k.kind;
  return REQ_UNKNOWN;
}

// Failures are reported in the result, not thrown from here: the error branches set only the error
// text and rely on a new ParsedRequest starting as REQ_UNKNOWN, the kind that answerRequest turns
// into a bad-request reply.
ParsedRequest parseRequest(const std::string& text) {
  ParsedRequest r;
  std::string error;
  std::unique_ptr<XmlElement> root = parseXml(text, error);
  if (!root) {
    r.error = error;
    return r;
  }
  if (root->name != "Broker") {
    r.error = "the root element is not Broker";
    return r;
  }
  // Read before the shape checks, so a request rejected further down still carries the broker
  // identity it gave. Either attribute may be absent.
  if (const std::string* v = root->attr("uuid")) r.brokerUuid = *v;
  if (const std::string* v = root->attr("label")) r.brokerLabel = *v;
  // Exactly one child is required, which also guarantees that the firstChild result below can be
  // dereferenced.
  if (root->children.size() != 1) {
    r.error = "the Broker element must hold one element";
    return r;
  }
  const XmlElement* top = root->firstChild();
  if (top->name == "ControlGroup") {
    // Publish/subscribe reports; anything else here (the retained-publication
    // take actions) is not one of them.
    const XmlElement* dse = top->children.size() == 1 ? top->child("DynamicSubscriptionEngine") : nullptr;
    // Each level must hold exactly one element. A mismatch makes the pointer null, and the null
    // carries through to what, so every malformed nesting ends in the one error branch.
    const XmlElement* report = dse && dse->children.size() == 1 ? dse->child("Report") : nullptr;
    const XmlElement* what = report && report->children.size() == 1 ? report->firstChild() : nullptr;
    if (what && what->name == "AllNeighbours") {
      r.kind = REQ_NEIGHBOURS;
    } else if (what && what->name == "AllTopics") {
      r.kind = REQ_ALL_TOPICS;
    } else if (what && what->name == "AllRetainedPublications") {
      r.kind = REQ_RETAINED_PUBS;
    } else if (what && what->name == "Topic" && what->attr("name")) {
      // The name attribute was tested in the condition, so a Topic request without one is an error
      // and is never dereferenced here.
      r.kind = REQ_ONE_TOPIC;
      r.topic = *what->attr("name");
    } else {
      r.error = "unknown publish/subscribe request";
    }
    return r;
  }
  if (top->name == "Report") {
    // A Report with no child or several leaves this null and falls through to the unknown-report
    // error.
    const XmlElement* what = top->children.size() == 1 ? top->firstChild() : nullptr;
    if (what && what->name == "BrokerControl") {
      r.kind = REQ_BROKER_CONTROL;
    } else if (what && what->name == "AllExecutionGroups") {
      r.kind = REQ_ALL_GROUPS;
    } else if (what && what->name == "ExecutionGroup" && uuidOf(what)) {
      r.kind = REQ_ONE_GROUP;
      r.group = *uuidOf(what);
    } else {
      r.error = "unknown report";
    }
    return r;
  }
  if (top->name != "ExecutionGroup" || !uuidOf(top)) {
    r.error = "unknown request element " + top->name;
    return r;
  }
  // Set before the content is recognised, so that a failure reply to an unknown request can still
  // name the group.
  r.group = *uuidOf(top);
  std::vector<const XmlElement*> reports = top->childrenNamed("Report");
  const XmlElement* status = top->child("Status");
  // The order of the two reports counts: the first must ask for TraceLog and the second for
  // AllMessageFlows. The same pair reversed is rejected as unknown.
  if (reports.size() == 2 && top->children.size() == 2 && reports[0]->child("TraceLog") &&
      reports[1]->child("AllMessageFlows")) {
    r.kind = REQ_GROUP_FLOWS;
  } else if (reports.size() == 1 && top->children.size() == 1 && reports[0]->child("MessageFlow") &&
             uuidOf(reports[0]->child("MessageFlow"))) {
    // Only the exact value "yes" selects the node report. Without the attribute, or with another
    // value, the same request asks for the flow alone.
    const std::string* recursive = reports[0]->attr("recursive");
    r.kind = recursive && *recursive == "yes" ? REQ_FLOW_NODES : REQ_ONE_FLOW;
    r.flow = *uuidOf(reports[0]->child("MessageFlow"));
  } else if (status && top->children.size() == 1 && status->child("AllMessageFlows")) {
    // Like the report branches, the status branches insist on the number of children, so a Status
    // mixed with other elements is not half answered.
    r.kind = REQ_GROUP_STATUS;
  } else if (status && top->children.size() == 1 && uuidOf(status->child("MessageFlow"))) {
    r.kind = REQ_FLOW_STATUS;
    r.flow = *uuidOf(status->child("MessageFlow"));
  } else {
    r.error = "unknown execution-group request";
  }
  return r;
}

// Echoes the requested group by uuid only, since the group may not exist and then has no label to
// give. The Broker attributes are those of the simulated broker, even when the request named a
// different one.
std::string brokerFailureReply(const SimBroker& b, const ParsedRequest& req, int reason) {
  std::string s = brokerStart(b);
  if (!req.group.empty()) {
    s += "<ExecutionGroup";
    xmlAttribute(s, "uuid", req.group);
    s += "/>";
  }
  s += "<OverallCompletionCode result=\"failure\"><LogEntry number=\"" + std::to_string(reason) +
       "\"/></OverallCompletionCode></Broker>";
  return s;
}

// The checks run from the outside in, and the first that fails picks the reason. A request with
// both a wrong broker uuid and an unknown group therefore reports the wrong broker.
std::string answerRequest(const SimBroker& b, const ParsedRequest& req) {
  if (req.kind == REQ_UNKNOWN) return brokerFailureReply(b, req, kReasonBadRequest);
  if (req.brokerUuid != b.uuid) return brokerFailureReply(b, req, kReasonWrongBroker);
  if (isPubSubReport(req.kind)) {
    std::string s = brokerStart(b) + "<ControlGroup><DynamicSubscriptionEngine><ReportResponse>";
    if (req.kind == REQ_NEIGHBOURS) {
      for (const SimNeighbour& n : b.neighbours) neighbourReport(s, n);
    } else if (req.kind == REQ_ALL_TOPICS) {
      for (const SimTopic& t : b.topics) topicReport(s, t);
    } else if (req.kind == REQ_ONE_TOPIC) {
      // A topic the broker does not know is reported without entries.
      const SimTopic* t = b.findTopic(req.topic);
      // Both arms yield a temporary SimTopic that lives until the call returns. An unknown topic
      // thus gives an empty Topic element and a success code, not a failure.
      topicReport(s, t ? *t : SimTopic{req.topic, {}, {}});
    } else {
      retainedReport(s, b);
    }
    return s + "</ReportResponse></DynamicSubscriptionEngine></ControlGroup>" + kSuccess;
  }
  const SimGroup* g = nullptr;
  if (req.kind != REQ_BROKER_CONTROL && req.kind != REQ_ALL_GROUPS) {
    g = b.findGroup(req.group);
    // A group that is found but has a different uuid counts as unknown, so requests reach groups
    // by uuid alone.
    if (!g || g->uuid != req.group) return brokerFailureReply(b, req, kReasonUnknownGroup);
  }
  // Stays null except for the three single-flow kinds. The switch dereferences g and f without
  // testing them, so a new case that uses either must also be covered by these lookups.
  const SimFlow* f = nullptr;
  if (req.kind == REQ_ONE_FLOW || req.kind == REQ_FLOW_STATUS || req.kind == REQ_FLOW_NODES) {
    f = g->findFlow(req.flow);
    if (!f || f->uuid != req.flow) return brokerFailureReply(b, req, kReasonUnknownFlow);
  }

  std::string s = brokerStart(b);
  switch (req.kind) {
    case REQ_BROKER_CONTROL:
      s += "<ReportResponse><BrokerControl";
      xmlAttribute(s, "traceLevel", b.traceLevel);
      s += "/></ReportResponse>";
      break;
    case REQ_ALL_GROUPS:
      for (const SimGroup& x : b.groups) groupReport(s, x);
      break;
    case REQ_ONE_GROUP:
      groupReport(s, *g);
      break;
    // Answers the two reports of the request in the same order: logs in the first ReportResponse,
    // flows in the second.
    case REQ_GROUP_FLOWS:
      groupElementStart(s, *g);
      s += "<ReportResponse>";
      logElement(s, "TraceLog", g->traceLog);
      logElement(s, "UserTraceLog", g->userTraceLog);
      logElement(s, "EventTraceLog", g->eventLog);
      s += "</ReportResponse><ReportResponse>";
      for (const SimFlow& x : g->flows) flowReport(s, x);
      s += "</ReportResponse></ExecutionGroup>";
      break;
    case REQ_ONE_FLOW:
      groupElementStart(s, *g);
      s += "<ReportResponse>";
      flowReport(s, *f);
      s += "</ReportResponse></ExecutionGroup>";
      break;
    // A group without flows still answers with an empty StatusResponse and success.
    case REQ_GROUP_STATUS:
      groupElementStart(s, *g);
      s += "<StatusResponse>";
      for (const SimFlow& x : g->flows) flowStatusElement(s, *g, x);
      s += "</StatusResponse></ExecutionGroup>";
      break;
    case REQ_FLOW_STATUS:
      groupElementStart(s, *g);
      s += "<StatusResponse>";
      flowStatusElement(s, *g, *f);
      s += "</StatusResponse></ExecutionGroup>";
      break;
    case REQ_FLOW_NODES:
      groupElementStart(s, *g);
      s += "<ReportResponse>";
      flowNodes(s, *f);
      s += "</ReportResponse></ExecutionGroup>";
      break;
    // The publish/subscribe and unknown kinds have already returned. parseRequest never yields
    // start, stop or retained delete; passed in directly with a known group, they would get a bare
    // success.
    default:
      break;
  }
  return s + kSuccess;
}

// ---------------------------------------------------------------- publications

namespace {

std::string topicBase(const SimBroker& b) { return "$SYS/Broker/" + b.name; }

// For a broker named BRK, type "Status" and a group labelled EG1 this gives
// $SYS/Broker/BRK/Status/ExecutionGroup/EG1. Labels go in unescaped, as a topic is not XML.
std::string groupTopic(const SimBroker& b, const char* type, const SimGroup& g) {
  return topicBase(b) + "/" + type + "/ExecutionGroup/" + g.label;
}

// The inner text must already be well-formed XML, because it is inserted as it is between the
// group's tags.
std::string eventBody(const SimBroker& b, const SimGroup& g, const std::string& inner) {
  std::string s = brokerStart(b);
  groupElementStart(s, g);
  return s + inner + "</ExecutionGroup></Broker>";
}

// A flow named by element children, as the configuration events carry it.
std::string flowByElements(const SimFlow& f, const char* operation) {
  // A null operation is for callers that wrap the flow in the operation element themselves;
  // otherwise the operation becomes the last child of the flow. Element text needs the explicit
  // escaping here.
  std::string s = "<MessageFlow><uuid>" + xmlEscape(f.uuid) + "</uuid><label>" + xmlEscape(f.label) + "</label>";
  if (operation) s += std::string("<") + operation + "/>";
  return s + "</MessageFlow>";
}

}  // namespace

// With allFlows the operation encloses AllMessageFlows, which says that the flows were switched;
// without it a bare Start or Stop speaks of the group alone.
Publication groupStatusEvent(const SimBroker& b, const SimGroup& g, bool started, bool allFlows) {
  const char* op = started ? "Start" : "Stop";
  std::string inner = allFlows ? std::string("<") + op + "><AllMessageFlows/></" + op + ">" : std::string("<") + op + "/>";
  return {groupTopic(b, "Status", g), eventBody(b, g, inner)};
}

// One publication covers all the listed flows. The pointers must not be null, and an empty list
// would give an operation element without content, which changeEvents avoids by testing first.
Publication flowStatusEvent(const SimBroker& b, const SimGroup& g, const std::vector<const SimFlow*>& flows,
                            bool started) {
  const char* op = started ? "Start" : "Stop";
  std::string inner = std::string("<") + op + ">";
  for (const SimFlow* f : flows) {
    inner += "<MessageFlow";
    xmlAttribute(inner, "uuid", f->uuid);
    xmlAttribute(inner, "label", f->label);
    inner += "/>";
  }
  inner += std::string("</") + op + ">";
  return {groupTopic(b, "Status", g), eventBody(b, g, inner)};
}

// Published at broker level, so the topic ends in /Status without a group part.
Publication brokerStatusEvent(const SimBroker& b, bool started) {
  std::string s = brokerStart(b);
  s += "<StatusChange";
  xmlAttribute(s, "new", started ? "Started" : "Stopped");
  s += "/></Broker>";
  return {topicBase(b) + "/Status", s};
}

namespace {

std::string dseBody(const SimBroker& b, const std::string& inner) {
  return brokerStart(b) + "<ControlGroup><DynamicSubscriptionEngine>" + inner +
         "</DynamicSubscriptionEngine></ControlGroup></Broker>";
}

std::string topicElement(const std::string& topic, const char* operation) {
  return "<Topic name=\"" + xmlEscape(topic) + "\"><" + operation + "/></Topic>";
}

// The subscription points of every topic with retained publications.
std::map<std::string, std::set<std::string>> retainedTopics(const SimBroker& b) {
  // The set collapses duplicates: two retained publications with the same topic and subscription
  // point count once, so adding the second causes no change event.
  std::map<std::string, std::set<std::string>> out;
  for (const SimRetained& r : b.retained) out[r.topic].insert(r.subscriptionPoint);
  return out;
}

}  // namespace

namespace {

// A topic event or subscription event whose operation element holds inner.
std::string topicWith(const std::string& topic, const char* operation, const std::string& inner) {
  return "<Topic name=\"" + xmlEscape(topic) + "\"><" + operation + ">" + inner + "</" + operation + "></Topic>";
}

// Matches on clientId alone and returns the first hit. A null topic is accepted, so callers can
// pass the result of a failed topic lookup.
const SimSubscription* findSubscription(const SimTopic* t, const std::string& clientId) {
  if (!t) return nullptr;
  for (const SimSubscription& s : t->subscriptions)
    if (s.clientId == clientId) return &s;
  return nullptr;
}

// Access-control and subscription events of the topics from before to after.
void pubsubEvents(const SimBroker& before, const SimBroker& after, std::vector<Publication>& out) {
  // Uses the name in the later state, so after a rename these events go out under the new broker
  // name.
  const std::string base = topicBase(after);
  // The union of both states visits a topic once even if it exists in both, and the events come
  // out in name order.
  std::set<std::string> names;
  for (const SimTopic& t : before.topics) names.insert(t.name);
  for (const SimTopic& t : after.topics) names.insert(t.name);
  for (const std::string& name : names) {
    const SimTopic* was = before.findTopic(name);
    const SimTopic* now = after.findTopic(name);
    // Stands in for the list of a missing topic, so a topic that is absent and one without entries
    // are treated alike.
    const std::vector<SimAclEntry> none;
    const std::vector<SimAclEntry>& oldAcl = was ? was->acl : none;
    const std::vector<SimAclEntry>& newAcl = now ? now->acl : none;
    // The case depends on emptiness before equality. Going from no entries to two is a Create that
    // lists both, from two to none is a Delete, and from two to three is a Change that names only
    // the topic.
    if (oldAcl.empty() && !newAcl.empty()) {
      std::string inner;
      for (const SimAclEntry& e : newAcl) aclElement(inner, e);
      out.push_back({base + "/Topic/" + name, dseBody(after, topicWith(name, "Create", inner))});
    } else if (!oldAcl.empty() && newAcl.empty()) {
      out.push_back({base + "/Topic/" + name, dseBody(after, topicElement(name, "Delete"))});
    } else if (oldAcl != newAcl) {
      out.push_back({base + "/Topic/" + name, dseBody(after, topicElement(name, "Change"))});
    }
    const std::string subTopic = base + "/Subscription/" + name;
    // Withdrawn subscriptions are announced before new and changed ones, and carry only the
    // clientId.
    if (was)
      for (const SimSubscription& s : was->subscriptions)
        if (!findSubscription(now, s.clientId)) {
          std::string inner = "<Subscription";
          xmlAttribute(inner, "clientId", s.clientId);
          inner += "/>";
          out.push_back({subTopic, dseBody(after, topicWith(name, "Delete", inner))});
        }
    if (now)
      for (const SimSubscription& s : now->subscriptions) {
        const SimSubscription* old = findSubscription(was, s.clientId);
        // An identical subscription is silent. From here on, old tells whether the client was
        // there before and so selects Change or Create.
        if (old && *old == s) continue;
        std::string inner;
        subscriptionElement(inner, s);
        out.push_back({subTopic, dseBody(after, topicWith(name, old ? "Change" : "Create", inner))});
      }
  }
  // Any difference gives a single event that does not say which neighbour changed.
  if (before.neighbours != after.neighbours)
    out.push_back({base + "/Neighbour", dseBody(after, "<Neighbour><Change/></Neighbour>")});
}

// A topic with access-control entries keeps them when its retained
// publications change: the event is a change, never a creation or deletion.
const char* retainedOperation(const SimBroker& after, const std::string& topic, const char* operation) {
  // Looks at the later state: with one entry left there, "Delete" becomes "Change", but if the
  // entries went too, the given operation stands.
  const SimTopic* t = after.findTopic(topic);
  return t && !t->acl.empty() ? "Change" : operation;
}

}  // namespace

Publication topicEvent(const SimBroker& b, const std::string& topic, const char* operation) {
  return {topicBase(b) + "/Topic/" + topic, dseBody(b, topicElement(topic, operation))};
}

Publication subscriptionEvent(const SimBroker& b, const std::string& topic, const char* operation) {
  return {topicBase(b) + "/Subscription/" + topic, dseBody(b, topicElement(topic, operation))};
}

// An empty point becomes the level "default": kind expiry, object Publication and topic a/b end in
// /warning/expiry/Publication/default/a/b. The body does not carry the point.
Publication warningEvent(const SimBroker& b, const std::string& kind, const std::string& object,
                         const std::string& point, const std::string& topic) {
  return {topicBase(b) + "/warning/" + kind + "/" + object + "/" + (point.empty() ? "default" : point) + "/" + topic,
          dseBody(b, topicElement(topic, "Delete"))};
}

// Compares two complete states and returns the events in publishing order: retained topics, access
// control and subscriptions, neighbours, removed groups, then each group of the later state. The
// results own their strings, so both states may be discarded afterwards.
std::vector<Publication> changeEvents(const SimBroker& before, const SimBroker& after) {
  std::vector<Publication> out;
  const auto oldTopics = retainedTopics(before), newTopics = retainedTopics(after);
  for (const auto& [topic, points] : oldTopics)
    if (!newTopics.count(topic)) out.push_back(topicEvent(after, topic, retainedOperation(after, topic, "Delete")));
  for (const auto& [topic, points] : newTopics) {
    auto old = oldTopics.find(topic);
    if (old == oldTopics.end())
      out.push_back(topicEvent(after, topic, retainedOperation(after, topic, "Create")));
    else if (old->second != points)
      out.push_back(topicEvent(after, topic, "Change"));
  }
  pubsubEvents(before, after, out);
  for (const SimGroup& old : before.groups) {
    const SimGroup* now = after.findGroup(old.uuid);
    // Built from the earlier state, since only that still has the group's label. Groups pair up by
    // uuid, so a renamed group is not reported as deleted.
    if (!now || now->uuid != old.uuid) out.push_back({groupTopic(before, "Configuration", old), eventBody(before, old, "<Delete/>")});
  }
  for (const SimGroup& g : after.groups) {
    const SimGroup* old = before.findGroup(g.uuid);
    if (!old || old->uuid != g.uuid) {
      out.push_back({groupTopic(after, "Configuration", g), eventBody(after, g, "<Create/>")});
      // A new group is announced by its Create alone; with no earlier group to compare, its flows
      // and running state get no events.
      continue;
    }
    // All the flows removed from a group share one Delete publication.
    std::string deleted;
    for (const SimFlow& f : old->flows) {
      const SimFlow* n = g.findFlow(f.uuid);
      if (!n || n->uuid != f.uuid) {
        deleted += "<MessageFlow";
        xmlAttribute(deleted, "uuid", f.uuid);
        xmlAttribute(deleted, "label", f.label);
        deleted += "/>";
      }
    }
    if (!deleted.empty()) out.push_back({groupTopic(after, "Configuration", g), eventBody(after, g, "<Delete>" + deleted + "</Delete>")});

    std::vector<std::pair<const SimFlow*, const char*>> touched;
    std::vector<const SimFlow*> started, stopped;
    for (const SimFlow& f : g.flows) {
      const SimFlow* o = old->findFlow(f.uuid);
      if (!o || o->uuid != f.uuid) {
        touched.push_back({&f, "Create"});
        if (f.running) started.push_back(&f);  // a deployed flow starts
      } else {
        if (!f.sameDefinition(*o)) touched.push_back({&f, "Change"});
        // Compares the flows' own flags, so stopping a group does not list its flows as stopped. A
        // flow going from false to true lands in started, and an unchanged one in neither list.
        if (f.running != o->running) (f.running ? started : stopped).push_back(&f);
      }
    }
    // A single touched flow is wrapped in its operation. With several, each flow carries its own
    // operation inside, so one message can mix Create and Change. The string_view makes this a
    // comparison of text rather than of pointers.
    if (touched.size() == 1 && std::string_view(touched[0].second) == "Create") {
      out.push_back({groupTopic(after, "Configuration", g),
                     eventBody(after, g, "<Create>" + flowByElements(*touched[0].first, nullptr) + "</Create>")});
    } else if (touched.size() == 1) {
      out.push_back({groupTopic(after, "Configuration", g),
                     eventBody(after, g, "<Change>" + flowByElements(*touched[0].first, nullptr) + "</Change>")});
    } else if (!touched.empty()) {
      std::string inner;
      for (const auto& t : touched) inner += flowByElements(*t.first, t.second);
      out.push_back({groupTopic(after, "Configuration", g), eventBody(after, g, inner)});
    }
    // Configuration events for the group come before its status events, so a subscriber hears of a
    // new flow before hearing that it started.
    if (!g.sameProperties(*old)) out.push_back({groupTopic(after, "Configuration", g), eventBody(after, g, "<Change/>")});
    if (g.running != old->running) out.push_back(groupStatusEvent(after, g, g.running, false));
    if (!started.empty()) out.push_back(flowStatusEvent(after, g, started, true));
    if (!stopped.empty()) out.push_back(flowStatusEvent(after, g, stopped, false));
  }
  return out;
}

}  // namespace brokersim
