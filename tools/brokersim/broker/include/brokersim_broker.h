// Simulated broker: the broker's definitions (execution groups, message flows,
// nodes with attributes and connections, the publish/subscribe neighbours,
// topics and retained publications), the description file they are read
// from, the administration replies the broker gives to the agent's flow and
// publish/subscribe requests, and the publications that changes cause.
//
// Everything here is plain data and text; the queue serving is in
// brokersim_server.h.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace brokersim {

struct Attr {
  std::string name;
  std::string value;
  bool operator==(const Attr&) const = default;
};

struct SimNode {
  std::string type;  // element name, such as ComYrdJXInputNode
  std::string uuid;
  std::string label;
  std::vector<Attr> attrs;
  bool operator==(const SimNode&) const = default;
};

struct SimConnection {
  std::string sourceNode, sourceTerminal, targetNode, targetTerminal;
  bool operator==(const SimConnection&) const = default;
};

struct SimLog {
  uint32_t fileSize = 0;
  std::string fileMode;
  bool operator==(const SimLog&) const = default;
};

struct SimFlow {
  std::string uuid;
  std::string label;
  bool running = true;
  std::vector<Attr> attrs;  // flow attributes of the report (traceLevel, commitCount, ...)
  std::vector<SimNode> nodes;
  std::vector<SimConnection> connections;
  // Same definition (the run state is not compared).
  bool sameDefinition(const SimFlow& o) const;
};

struct SimGroup {
  std::string uuid;
  std::string label;
  bool running = true;
  std::vector<Attr> attrs;  // traceLevel, userTraceLevel, traceFilter, userTraceFilter
  SimLog traceLog{0, "safe"}, userTraceLog{0, "safe"}, eventLog{0, "safe"};
  std::vector<SimFlow> flows;

  SimFlow* findFlow(const std::string& uuidOrLabel);
  const SimFlow* findFlow(const std::string& uuidOrLabel) const;
  bool sameProperties(const SimGroup& o) const;
};

// A retained publication the broker keeps for a topic.
struct SimRetained {
  std::string topic;
  std::string subscriptionPoint;
  bool operator==(const SimRetained&) const = default;
};

// An inter-broker connection of a neighbour.
struct SimBrokerLink {
  std::string queueManager;
  std::string queue;  // empty: the report names none
  bool operator==(const SimBrokerLink&) const = default;
};

// A publish/subscribe neighbour of the broker.
struct SimNeighbour {
  std::string name;
  std::string collectiveId;
  std::vector<SimBrokerLink> connections;
  bool operator==(const SimNeighbour&) const = default;
};

// An access-control entry of a topic: the principal and its publish,
// subscribe and persistent attributes as given.
struct SimAclEntry {
  std::string principal;
  std::vector<Attr> attrs;
  bool operator==(const SimAclEntry&) const = default;
};

// A subscription of a topic: client identifier, user and its report
// attributes (subscriptionPoint, filter, persistent, localOnly, ...).
struct SimSubscription {
  std::string clientId;
  std::string user;
  std::vector<Attr> attrs;
  bool operator==(const SimSubscription&) const = default;
};

// A topic with its access-control entries and subscriptions.
struct SimTopic {
  std::string name;
  std::vector<SimAclEntry> acl;
  std::vector<SimSubscription> subscriptions;
  bool operator==(const SimTopic&) const = default;
};

struct SimBroker {
  std::string name;
  std::string uuid;
  uint32_t version = 1;
  std::string traceLevel = "none";
  std::vector<SimGroup> groups;
  std::vector<SimRetained> retained;  // from the description or tests; deleted by take actions
  std::vector<SimNeighbour> neighbours;
  std::vector<SimTopic> topics;

  const SimTopic* findTopic(const std::string& name) const;

  SimGroup* findGroup(const std::string& uuidOrLabel);
  const SimGroup* findGroup(const std::string& uuidOrLabel) const;
  size_t flowCount() const;
  size_t nodeCount() const;
};

// ---------------------------------------------------------------- description file

// Reads a description (README.md, "Broker description"); false with a message
// naming the line on error (out is then unspecified).
bool parseDescription(const std::string& text, SimBroker& out, std::string& error);
bool parseDescriptionFile(const std::string& path, SimBroker& out, std::string& error);
// The description text of a broker (reads back to the same broker).
std::string writeDescription(const SimBroker& broker);
// A broker of groups x flows x nodes (each at most 65535) with connections in
// a chain; the same arguments always give the same broker.
SimBroker generateBroker(const std::string& name, int groups, int flowsPerGroup, int nodesPerFlow);

// ---------------------------------------------------------------- requests and replies

enum RequestKind {
  REQ_UNKNOWN = -1,
  REQ_BROKER_CONTROL = 0,  // kind 0
  REQ_ALL_GROUPS = 1,      // kinds 1 and 3
  REQ_ONE_GROUP = 2,       // kind 2
  REQ_GROUP_FLOWS = 4,     // kinds 4 and 5
  REQ_ONE_FLOW = 6,        // kind 6
  REQ_GROUP_STATUS = 7,    // kind 7
  REQ_FLOW_STATUS = 8,     // kind 8
  REQ_FLOW_NODES = 9,      // kind 9
  REQ_START = 20,          // take actions: start a group's flows or one flow
  REQ_STOP = 21,           //   stop them
  REQ_RETAINED_DELETE = 22,  //   delete retained publications of a topic
  REQ_NEIGHBOURS = 10,       // kind 10: every neighbour with its connections
  REQ_ALL_TOPICS = 11,       // kind 11: every topic with its entries and subscriptions
  REQ_ONE_TOPIC = 12,        // kind 12: one topic
  REQ_RETAINED_PUBS = 13,    // kind 13: every retained publication by topic
};

// Name used in fault rules and statistics: brokerctl, groups, group, flows,
// flow, status, flowstatus, nodes, start, stop, retained, neighbours, topics,
// topic, retainedpubs, unknown.
const char* requestKindName(RequestKind kind);
RequestKind requestKindFromName(const std::string& name);  // REQ_UNKNOWN for "any" or no match

struct ParsedRequest {
  RequestKind kind = REQ_UNKNOWN;
  std::string brokerUuid;
  std::string brokerLabel;
  std::string group;  // execution-group uuid
  std::string flow;   // flow uuid
  std::string topic;  // topic name of a one-topic report
  std::string error;  // why the request is not understood
};

ParsedRequest parseRequest(const std::string& text);

// Reason numbers of failure replies.
constexpr int kReasonBadRequest = 2010;
constexpr int kReasonWrongBroker = 2011;
constexpr int kReasonUnknownGroup = 2012;
constexpr int kReasonUnknownFlow = 2013;
constexpr int kReasonInjected = 2099;

// The reply text for a request.
std::string answerRequest(const SimBroker& broker, const ParsedRequest& request);
// A reply with result "failure" and the reason number (naming the request's
// execution group, when it has one).
std::string brokerFailureReply(const SimBroker& broker, const ParsedRequest& request, int reason);

// ---------------------------------------------------------------- publications

struct Publication {
  std::string topic;
  std::string body;  // XML body behind the RFH2 header
};

// What the broker publishes when its definitions go from before to after:
// configuration events for created, changed and deleted groups and flows,
// status events for started and stopped ones, topic events for topics whose
// retained publications appeared, changed or went (a change for a topic with
// access-control entries) and whose access-control entries appeared (with
// them), changed or went, subscription events for each subscription made,
// changed or withdrawn, and a neighbour event when the neighbours changed.
std::vector<Publication> changeEvents(const SimBroker& before, const SimBroker& after);
// Status events of one group (flow empty: the whole group; allFlows: the
// AllMessageFlows form) and of the broker.
Publication groupStatusEvent(const SimBroker& broker, const SimGroup& group, bool started, bool allFlows);
Publication flowStatusEvent(const SimBroker& broker, const SimGroup& group, const std::vector<const SimFlow*>& flows,
                            bool started);
Publication brokerStatusEvent(const SimBroker& broker, bool started);
// Publish/subscribe events: a topic whose retained publications appeared
// (Create), changed (Change) or went (Delete); a registration made (Create) or
// withdrawn (Delete) for a topic; a warning such as an expired publication
// ("$SYS/Broker/B/warning/" + kind + "/" + object + "/" + point + "/" + topic).
Publication topicEvent(const SimBroker& broker, const std::string& topic, const char* operation);
Publication subscriptionEvent(const SimBroker& broker, const std::string& topic, const char* operation);
Publication warningEvent(const SimBroker& broker, const std::string& kind, const std::string& object,
                         const std::string& point, const std::string& topic);

// ---------------------------------------------------------------- take actions
// A take-action request (broker_actions.cpp).
struct ActionRequest {
  RequestKind kind = REQ_UNKNOWN;  // REQ_START, REQ_STOP or REQ_RETAINED_DELETE
  std::string brokerUuid;
  std::string group;  // execution-group uuid
  std::string flow;   // flow uuid; empty: all flows of the group
  std::string topic;
  std::string subscriptionPoint;
  bool hasSubscriptionPoint = false;
  bool all = false;  // every retained publication of the topic
};
// False when text is not one of the take-action requests.
bool parseActionRequest(const std::string& text, ActionRequest& out);
// Carries the request out on broker; the reply text, and the status events of
// a start or stop in pubs.
std::string applyActionRequest(SimBroker& broker, const ActionRequest& request, std::vector<Publication>& pubs);

}  // namespace brokersim
