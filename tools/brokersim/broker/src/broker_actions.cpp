// The broker take-action requests: starting and stopping an execution group's
// flows or one flow, and deleting retained publications of a topic.
#include <memory>

#include "brokersim_broker.h"
#include "brokersim_responder.h"
#include "mini_xml.h"

namespace brokersim {

namespace {

// The pointer refers to text inside the element, so it is valid only while the parsed tree lives;
// callers copy the value.
const std::string* uuidOf(const XmlElement* e) { return e ? e->attr("uuid") : nullptr; }

std::string replyStart(const SimBroker& b) {
  // Leaves the Broker element open; kSuccessEnd or the tail added by failure closes it.
  return "<Broker uuid=\"" + xmlEscape(b.uuid) + "\" label=\"" + xmlEscape(b.name) + "\" version=\"" +
         std::to_string(b.version) + "\">";
}

std::string failure(const SimBroker& b, int reason) {
  return replyStart(b) + "<OverallCompletionCode result=\"failure\"><LogEntry number=\"" + std::to_string(reason) +
         "\"/></OverallCompletionCode></Broker>";
}

const char kSuccessEnd[] = "<OverallCompletionCode result=\"success\"/></Broker>";

// <ExecutionGroup uuid><Start|Stop><AllMessageFlows/> or <MessageFlow uuid/></...></ExecutionGroup>
bool parseRunRequest(const XmlElement* top, ActionRequest& out) {
  // Exactly one child is required before firstChild is used, here and one level down, so the
  // pointers can be used without further checks.
  if (top->name != "ExecutionGroup" || !uuidOf(top) || top->children.size() != 1) return false;
  const XmlElement* op = top->firstChild();
  if (op->name != "Start" && op->name != "Stop") return false;
  if (op->children.size() != 1) return false;
  const XmlElement* what = op->firstChild();
  if (what->name == "AllMessageFlows") {
    // An empty flow is how applyActionRequest recognises a request for all flows of the group.
    out.flow.clear();
  } else if (what->name == "MessageFlow" && uuidOf(what)) {
    out.flow = *uuidOf(what);
  } else {
    return false;
  }
  out.kind = op->name == "Start" ? REQ_START : REQ_STOP;
  out.group = *uuidOf(top);
  return true;
}

// <ControlGroup><DynamicSubscriptionEngine><Topic name><Delete>...</Delete></Topic>...
bool parseRetainedRequest(const XmlElement* top, ActionRequest& out) {
  // Each level must hold exactly one child, so a request naming two topics or two deletions is
  // refused as a whole instead of being carried out in part.
  if (top->name != "ControlGroup" || top->children.size() != 1) return false;
  const XmlElement* dse = top->firstChild();
  if (dse->name != "DynamicSubscriptionEngine" || dse->children.size() != 1) return false;
  const XmlElement* topic = dse->firstChild();
  if (topic->name != "Topic" || !topic->attr("name") || topic->children.size() != 1) return false;
  const XmlElement* del = topic->firstChild();
  if (del->name != "Delete" || del->children.size() != 1) return false;
  const XmlElement* what = del->firstChild();
  out.topic = *topic->attr("name");
  if (what->name == "AllRetainedPublications") {
    out.all = true;
  } else if (what->name == "RetainedPublication") {
    out.all = false;
    const std::string* sp = what->attr("subscriptionPoint");
    out.hasSubscriptionPoint = sp != nullptr;
    if (sp) out.subscriptionPoint = *sp;
  } else {
    return false;
  }
  out.kind = REQ_RETAINED_DELETE;
  return true;
}

}  // namespace

bool parseActionRequest(const std::string& text, ActionRequest& out) {
  // Starts from defaults so nothing of an earlier request remains. When the result is false, out
  // may still be partly filled and should not be used.
  out = ActionRequest();
  std::string error;
  std::unique_ptr<XmlElement> root = parseXml(text, error);
  if (!root || root->name != "Broker" || root->children.size() != 1) return false;
  if (const std::string* v = root->attr("uuid")) out.brokerUuid = *v;
  const XmlElement* top = root->firstChild();
  // The two forms differ in the name of the top element, so a retained request is turned away by
  // the first parser before it writes anything to out.
  return parseRunRequest(top, out) || parseRetainedRequest(top, out);
}

std::string applyActionRequest(SimBroker& broker, const ActionRequest& r, std::vector<Publication>& pubs) {
  // The failure replies return before anything is changed, so a refused request leaves the broker
  // and pubs as they were.
  if (r.brokerUuid != broker.uuid) return failure(broker, kReasonWrongBroker);
  if (r.kind == REQ_RETAINED_DELETE) {
    // The copy is needed because the events come from comparing the state before and after the
    // deletion. A request that matches nothing still gets a success reply.
    const SimBroker before = broker;
    std::vector<SimRetained> kept;
    for (const SimRetained& p : broker.retained) {
      // Without a subscription point: the publication of the default one.
      bool match = p.topic == r.topic && (r.all || p.subscriptionPoint == r.subscriptionPoint);
      if (!match) kept.push_back(p);
    }
    broker.retained = std::move(kept);
    for (Publication& p : changeEvents(before, broker)) pubs.push_back(std::move(p));
    return replyStart(broker) + kSuccessEnd;
  }

  SimGroup* g = broker.findGroup(r.group);
  // findGroup also accepts a label, but a request must name the uuid, so a match by label is
  // rejected here. The flow lookup below does the same.
  if (!g || g->uuid != r.group) return failure(broker, kReasonUnknownGroup);
  const bool start = r.kind == REQ_START;
  const char* op = start ? "Start" : "Stop";
  std::string echo = "<ExecutionGroup uuid=\"" + xmlEscape(g->uuid) + "\" label=\"" + xmlEscape(g->label) + "\"><" +
                     op + ">";
  if (r.flow.empty()) {
    // Starting all flows also marks the group as running, while stopping them leaves the group's
    // own state untouched. Starting or stopping a single flow never changes it.
    if (start) g->running = true;
    for (SimFlow& f : g->flows) f.running = start;
    // The event follows the state change and is added even if the flows were already in the
    // requested state.
    pubs.push_back(groupStatusEvent(broker, *g, start, true));
    echo += "<AllMessageFlows/>";
  } else {
    SimFlow* f = g->findFlow(r.flow);
    if (!f || f->uuid != r.flow) return failure(broker, kReasonUnknownFlow);
    f->running = start;
    pubs.push_back(flowStatusEvent(broker, *g, {f}, start));
    echo += "<MessageFlow uuid=\"" + xmlEscape(f->uuid) + "\" label=\"" + xmlEscape(f->label) + "\"/>";
  }
  echo += std::string("</") + op + "></ExecutionGroup>";
  // The reply repeats the group and flow with their labels, which the request did not have to
  // give, inside the same Start or Stop element.
  return replyStart(broker) + echo + kSuccessEnd;
}

}  // namespace brokersim
