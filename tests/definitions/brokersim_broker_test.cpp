// The simulated broker's own parts: the description file, the requests it
// understands, the replies and the publications of changes.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "brokersim_broker.h"
#include "brokersim_server.h"
#include "mini_xml.h"

using namespace brokersim;

namespace {

// One directive per line, each belonging to the nearest suitable parent above it: nodes and
// connections to the flow, flows and logs to the group. Quotes enclose a whole word, including a
// key=value pair, and a backslash keeps a quote inside it. Many tests below rely on the positions
// here: default is group 0 with flows Order Flow and Idle, and second is group 1.
const char kDescription[] = R"(# a small broker
broker BRK1 b0000000-0000-4000-8000-000000000001 version=3 traceLevel=normal
group default e0000000-0000-4000-8000-000000000001 traceLevel=none "userTraceLevel=debug"
  log trace 4096 safe
  log event 10 wrap
  flow "Order Flow" f0000000-0000-4000-8000-000000000001 commitCount=5
    node ComYrdJXInputNode a0000000-0000-4000-8000-000000000001 IN queueName=IN.Q
    node ComYrdJXOutputNode a0000000-0000-4000-8000-000000000002 - "queueName=OUT \"Q\""
    connect a0000000-0000-4000-8000-000000000001 out a0000000-0000-4000-8000-000000000002 in
  flow Idle f0000000-0000-4000-8000-000000000002 stopped
group second e0000000-0000-4000-8000-000000000002 stopped
retained news/sport
retained news/sport "point A"
)";

// Returns by value, so each test may change its copy. A parse failure is recorded, but the partly
// read broker is still returned.
SimBroker parsed() {
  SimBroker b;
  std::string error;
  EXPECT_TRUE(parseDescription(kDescription, b, error)) << error;
  return b;
}

TEST(BrokerDescription, ReadsEveryDirective) {
  SimBroker b = parsed();
  EXPECT_EQ(b.name, "BRK1");
  EXPECT_EQ(b.version, 3u);
  EXPECT_EQ(b.traceLevel, "normal");
  ASSERT_EQ(b.groups.size(), 2u);
  const SimGroup& g = b.groups[0];
  EXPECT_EQ(g.label, "default");
  EXPECT_TRUE(g.running);
  EXPECT_FALSE(b.groups[1].running);
  // Only the key=value words land in attrs, in the order written. The log lines and the running
  // state have fields of their own.
  EXPECT_EQ(g.attrs, (std::vector<Attr>{{"traceLevel", "none"}, {"userTraceLevel", "debug"}}));
  EXPECT_EQ(g.traceLog, (SimLog{4096, "safe"}));
  EXPECT_EQ(g.eventLog, (SimLog{10, "wrap"}));
  ASSERT_EQ(g.flows.size(), 2u);
  EXPECT_EQ(g.flows[0].label, "Order Flow");
  EXPECT_FALSE(g.flows[1].running);
  ASSERT_EQ(g.flows[0].nodes.size(), 2u);
  // A dash in the label's place stands for no label.
  EXPECT_EQ(g.flows[0].nodes[1].label, "");
  EXPECT_EQ(g.flows[0].nodes[1].attrs[0].value, "OUT \"Q\"");
  ASSERT_EQ(g.flows[0].connections.size(), 1u);
  EXPECT_EQ(g.flows[0].connections[0].sourceTerminal, "out");
  // Comparing addresses shows that the lookups return the element inside the broker, not a copy.
  // Such a pointer is lost when the vector is changed.
  EXPECT_EQ(b.findGroup("second"), &b.groups[1]);
  EXPECT_EQ(b.groups[0].findFlow("Idle"), &b.groups[0].flows[1]);
}

// Comparing the two texts alone would miss something that the writer leaves out both times, so one
// flow is also compared in memory.
TEST(BrokerDescription, WrittenTextReadsBack) {
  SimBroker a = parsed();
  SimBroker b;
  std::string error;
  ASSERT_TRUE(parseDescription(writeDescription(a), b, error)) << error;
  EXPECT_EQ(writeDescription(b), writeDescription(a));
  EXPECT_TRUE(b.groups[0].flows[0].sameDefinition(a.groups[0].flows[0]));
}

// The messages are compared in full, including the line number, which counts from 1. The last case
// has no line number, because a missing broker line is noticed only at the end of the text.
TEST(BrokerDescription, Errors) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"group g e1\n", "line 1: the first directive must be broker"},
      {"broker B u\nflow f u\n", "line 2: flow outside a group"},
      {"broker B u\ngroup g e\nnode T u l\n", "line 3: node outside a flow"},
      {"broker B u\ngroup g e\nlog trace x safe\n", "line 3: log trace|usertrace|event SIZE MODE"},
      {"broker B u\ngroup \"g e\n", "line 2: unterminated quote"},
      {"broker B u\ngroup g e nokey\n", "line 2: attribute 'nokey' is not key=value"},
      {"broker B u\nbogus\n", "line 2: unknown directive 'bogus'"},
      {"# nothing\n", "no broker line"},
  };
  for (const Case& c : cases) {
    SimBroker b;
    std::string error;
    EXPECT_FALSE(parseDescription(c.text, b, error)) << c.text;
    EXPECT_EQ(error, c.message) << c.text;
  }
}

TEST(BrokerDescription, GeneratedBroker) {
  SimBroker b = generateBroker("BIG", 3, 4, 5);
  EXPECT_EQ(b.groups.size(), 3u);
  // The arguments are groups, flows per group and nodes per flow: 3 * 4 = 12 flows and 12 * 5 = 60
  // nodes.
  EXPECT_EQ(b.flowCount(), 12u);
  EXPECT_EQ(b.nodeCount(), 60u);
  // One connection fewer than the flow's five nodes.
  EXPECT_EQ(b.groups[2].flows[3].connections.size(), 4u);
  // Identifiers are distinct, of the 8-4-4-4-12 form, and the same every time.
  std::set<std::string> ids;
  for (const SimGroup& g : b.groups) {
    ids.insert(g.uuid);
    for (const SimFlow& f : g.flows) {
      ids.insert(f.uuid);
      for (const SimNode& n : f.nodes) ids.insert(n.uuid);
    }
  }
  // The set drops duplicates, so its size reaches 75 only if no identifier is repeated across
  // groups, flows and nodes.
  EXPECT_EQ(ids.size(), 3u + 12u + 60u);
  // 32 digits and 4 hyphens.
  EXPECT_EQ(b.groups[1].flows[2].uuid.size(), 36u);
  // Tests that hold on to identifiers depend on generation giving the same result for the same
  // arguments.
  EXPECT_EQ(writeDescription(generateBroker("BIG", 3, 4, 5)), writeDescription(b));
  SimBroker viaFile;
  std::string error;
  // The generate directive has to build the same shape as the function.
  ASSERT_TRUE(parseDescription("broker BIG x\ngenerate 3 4 5\n", viaFile, error)) << error;
  EXPECT_EQ(viaFile.nodeCount(), 60u);
}

// The agent's ten request bodies behind a Broker element.
TEST(BrokerRequests, EveryRequestKind) {
  // Only the start tag; each body below closes the element itself.
  const std::string broker = R"(<Broker uuid="b0000000-0000-4000-8000-000000000001" label="BRK1" version="1">)";
  // The first group and its first flow in kDescription. They must exist there, because each
  // request is also answered and has to succeed.
  const std::string g = "e0000000-0000-4000-8000-000000000001", f = "f0000000-0000-4000-8000-000000000001";
  // Kinds can differ by very little: REQ_ONE_FLOW and REQ_FLOW_NODES have the same elements and
  // are told apart by recursive being "no" or "yes".
  struct Case {
    std::string body;
    RequestKind kind;
    bool hasFlow;
  } cases[] = {
      {"<Report><BrokerControl></BrokerControl></Report></Broker>", REQ_BROKER_CONTROL, false},
      {R"(<Report recursive="no"><AllExecutionGroups/></Report></Broker>)", REQ_ALL_GROUPS, false},
      {R"(<Report recursive="no"><ExecutionGroup uuid=")" + g + R"("/></Report></Broker>)", REQ_ONE_GROUP, false},
      {R"(<ExecutionGroup uuid=")" + g +
           R"("><Report recursive="no"><TraceLog/><UserTraceLog/><EventLog/></Report><Report recursive="no"><AllMessageFlows/></Report></ExecutionGroup></Broker>)",
       REQ_GROUP_FLOWS, false},
      {R"(<ExecutionGroup uuid=")" + g + R"("><Report recursive="no"><MessageFlow uuid=")" + f +
           R"("/></Report></ExecutionGroup></Broker>)",
       REQ_ONE_FLOW, true},
      {R"(<ExecutionGroup uuid=")" + g + R"("><Status><AllMessageFlows/></Status></ExecutionGroup></Broker>)",
       REQ_GROUP_STATUS, false},
      {R"(<ExecutionGroup uuid=")" + g + R"("><Status><MessageFlow uuid=")" + f +
           R"("/></Status></ExecutionGroup></Broker>)",
       REQ_FLOW_STATUS, true},
      {R"(<ExecutionGroup uuid=")" + g + R"("><Report recursive="yes"><MessageFlow uuid=")" + f +
           R"("/></Report></ExecutionGroup></Broker>)",
       REQ_FLOW_NODES, true},
  };
  SimBroker b = parsed();
  for (const Case& c : cases) {
    ParsedRequest r = parseRequest(broker + c.body);
    EXPECT_EQ(r.kind, c.kind) << c.body << " " << r.error;
    EXPECT_EQ(r.brokerLabel, "BRK1");
    // A request without a flow must leave the field empty.
    EXPECT_EQ(r.flow, c.hasFlow ? f : "");
    std::string reply = answerRequest(b, r);
    EXPECT_NE(reply.find(R"(<OverallCompletionCode result="success"/>)"), std::string::npos) << reply;
  }
  // Empty and truncated text, a wrong root element, an unknown report, a document type declaration
  // and a repeated attribute. Each still gets a reply, carrying the bad request reason, so a
  // requester is not left waiting.
  for (const char* bad : {"", "<Broker", "<Other/>", "<Broker><Report><Nothing/></Report></Broker>",
                          "<!DOCTYPE x><Broker/>", "<Broker a='1' a='2'/>"}) {
    ParsedRequest r = parseRequest(bad);
    EXPECT_EQ(r.kind, REQ_UNKNOWN) << bad;
    EXPECT_NE(answerRequest(b, r).find(std::to_string(kReasonBadRequest)), std::string::npos);
  }
}

TEST(BrokerReplies, ShapesAndFailures) {
  SimBroker b = parsed();
  ParsedRequest r;
  // The request is filled in by hand, without parseRequest. The broker identifier has to match, or
  // the reply is the failure for the wrong broker tested further down.
  r.brokerUuid = b.uuid;
  r.kind = REQ_GROUP_FLOWS;
  r.group = b.groups[0].uuid;
  std::string error;
  auto root = parseXml(answerRequest(b, r), error);
  ASSERT_TRUE(root) << error;
  const XmlElement* eg = root->child("ExecutionGroup");
  ASSERT_TRUE(eg);
  auto reports = eg->childrenNamed("ReportResponse");
  // The request for a group's flows holds two Report elements, and the reply answers with one
  // ReportResponse for each: first the logs, then the flows.
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(*reports[0]->child("TraceLog")->attr("fileSize"), "4096");
  // The request calls this log EventLog, but the reply names it EventTraceLog.
  EXPECT_EQ(*reports[0]->child("EventTraceLog")->attr("fileMode"), "wrap");
  ASSERT_EQ(reports[1]->childrenNamed("MessageFlow").size(), 2u);
  EXPECT_EQ(*reports[1]->firstChild()->attr("commitCount"), "5");

  r.kind = REQ_GROUP_STATUS;
  // The tree is replaced here and again below, so elements taken from the earlier tree are not
  // used past this line.
  root = parseXml(answerRequest(b, r), error);
  auto status = root->child("ExecutionGroup")->child("StatusResponse")->childrenNamed("MessageFlow");
  ASSERT_EQ(status.size(), 2u);
  EXPECT_EQ(*status[0]->attr("status"), "Started");
  // The group runs, so this state comes from the flow itself.
  EXPECT_EQ(*status[1]->attr("status"), "Stopped");

  r.kind = REQ_FLOW_NODES;
  r.flow = b.groups[0].flows[0].uuid;
  root = parseXml(answerRequest(b, r), error);
  const XmlElement* flow = root->child("ExecutionGroup")->child("ReportResponse")->child("MessageFlow");
  ASSERT_TRUE(flow);
  EXPECT_TRUE(flow->child("ComYrdJXInputNode"));
  // A node without a label has no label attribute at all, rather than an empty one.
  EXPECT_EQ(flow->child("ComYrdJXOutputNode")->attr("label"), nullptr);
  // The quotes have to be escaped in the reply for the parser to give them back like this.
  EXPECT_EQ(*flow->child("ComYrdJXOutputNode")->attr("queueName"), "OUT \"Q\"");
  EXPECT_EQ(*flow->child("Connection")->attr("targetTerminal"), "in");

  struct Fail {
    std::string brokerUuid, group, flow;
    RequestKind kind;
    int reason;
  } fails[] = {
      {"other", "", "", REQ_ALL_GROUPS, kReasonWrongBroker},
      {b.uuid, "nogroup", "", REQ_GROUP_FLOWS, kReasonUnknownGroup},
      {b.uuid, b.groups[0].uuid, "noflow", REQ_ONE_FLOW, kReasonUnknownFlow},
  };
  // Each case is right down to the level that fails: a wrong broker, then a known broker with an
  // unknown group, then a known group with an unknown flow.
  for (const Fail& f : fails) {
    ParsedRequest q;
    q.brokerUuid = f.brokerUuid;
    q.group = f.group;
    q.flow = f.flow;
    q.kind = f.kind;
    std::string reply = answerRequest(b, q);
    EXPECT_NE(reply.find(R"(result="failure")"), std::string::npos);
    EXPECT_NE(reply.find("number=\"" + std::to_string(f.reason) + "\""), std::string::npos) << reply;
    // A failure below the broker still names the group that was asked for, even an unknown one, so
    // the requester can tell which request it belongs to.
    if (!f.group.empty()) {
      EXPECT_NE(reply.find("<ExecutionGroup uuid=\"" + f.group + "\"/>"), std::string::npos);
    }
  }
}

// changeEvents compares two states of the broker and returns the publications that lead from one
// to the other. The tests edit a copy and check both the number and the order of the results.
TEST(BrokerEvents, ChangesPublishWhatTheAgentReads) {
  SimBroker before = parsed();
  SimBroker after = before;
  // The erasures go by position: Idle is flow 1 of the first group, and second is group 1.
  after.groups[0].flows.erase(after.groups[0].flows.begin() + 1);  // Idle deleted
  after.groups[0].flows[0].running = false;                         // Order Flow stopped
  after.groups.erase(after.groups.begin() + 1);                     // second deleted
  SimGroup added;
  added.label = "new";
  added.uuid = "e0000000-0000-4000-8000-000000000003";
  after.groups.push_back(added);
  std::vector<Publication> pubs = changeEvents(before, after);
  // The order is deleted groups, then changes within kept groups, then created groups. Stopping a
  // flow yields a Status publication, separate from the Configuration one for the deleted flow.
  ASSERT_EQ(pubs.size(), 4u);
  EXPECT_EQ(pubs[0].topic, "$SYS/Broker/BRK1/Configuration/ExecutionGroup/second");
  EXPECT_NE(pubs[0].body.find("<Delete/>"), std::string::npos);
  EXPECT_EQ(pubs[1].topic, "$SYS/Broker/BRK1/Configuration/ExecutionGroup/default");
  // A deleted flow carries its identifier and label as attributes, unlike a created one, which
  // uses child elements.
  EXPECT_NE(pubs[1].body.find(R"(<Delete><MessageFlow uuid="f0000000-0000-4000-8000-000000000002" label="Idle"/></Delete>)"),
            std::string::npos);
  EXPECT_EQ(pubs[2].topic, "$SYS/Broker/BRK1/Status/ExecutionGroup/default");
  EXPECT_NE(pubs[2].body.find(R"(<Stop><MessageFlow uuid="f0000000-0000-4000-8000-000000000001")"), std::string::npos);
  EXPECT_EQ(pubs[3].topic, "$SYS/Broker/BRK1/Configuration/ExecutionGroup/new");
  EXPECT_NE(pubs[3].body.find("<Create/>"), std::string::npos);

  // A created flow names itself by elements; several changed flows come as a list.
  SimBroker more = before;
  SimFlow f;
  f.label = "F3";
  f.uuid = "f0000000-0000-4000-8000-000000000003";
  // The new flow keeps the default running state, which is why a second publication starts it.
  more.groups[0].flows.push_back(f);
  pubs = changeEvents(before, more);
  ASSERT_EQ(pubs.size(), 2u);
  EXPECT_NE(pubs[0].body.find("<Create><MessageFlow><uuid>f0000000-0000-4000-8000-000000000003</uuid>"),
            std::string::npos);
  EXPECT_NE(pubs[1].body.find(R"(<Start><MessageFlow uuid="f0000000-0000-4000-8000-000000000003")"), std::string::npos)
      << "a deployed flow starts";
  // Now two flows of the same group differ, yet the count stays at 2: the changed and the created
  // flow share one Configuration publication, in the order of the group's flows.
  more.groups[0].flows[0].attrs.push_back({"commitInterval", "9"});
  pubs = changeEvents(before, more);
  ASSERT_EQ(pubs.size(), 2u);
  EXPECT_NE(pubs[0].body.find("<Change/></MessageFlow><MessageFlow><uuid>f0000000-0000-4000-8000-000000000003</uuid>"),
            std::string::npos)
      << pubs[0].body;

  // The whole group is reported with AllMessageFlows instead of a list of its flows.
  Publication stop = groupStatusEvent(before, before.groups[0], false, true);
  EXPECT_NE(stop.body.find("<Stop><AllMessageFlows/></Stop>"), std::string::npos);
  EXPECT_EQ(brokerStatusEvent(before, false).topic, "$SYS/Broker/BRK1/Status");
}

TEST(BrokerEvents, TopicSubscriptionAndWarningEventsNameTheirTopic) {
  SimBroker before = parsed();
  // Both entries have the same topic and differ in their subscription point.
  ASSERT_EQ(before.retained.size(), 2u);
  EXPECT_EQ(before.retained[1].subscriptionPoint, "point A");
  SimBroker after = before;
  after.retained.erase(after.retained.begin() + 1);  // news/sport keeps one point: changed
  after.retained.push_back({"weather", ""});          // a new topic
  // Retained publications are compared by topic, not by entry. Losing one of two points is a
  // Change of news/sport, while weather had no entry before and is a Create.
  std::vector<Publication> pubs = changeEvents(before, after);
  ASSERT_EQ(pubs.size(), 2u);
  EXPECT_EQ(pubs[0].topic, "$SYS/Broker/BRK1/Topic/news/sport");
  EXPECT_NE(pubs[0].body.find(R"(<ControlGroup><DynamicSubscriptionEngine><Topic name="news/sport"><Change/>)"),
            std::string::npos)
      << pubs[0].body;
  EXPECT_EQ(pubs[1].topic, "$SYS/Broker/BRK1/Topic/weather");
  EXPECT_NE(pubs[1].body.find("<Create/>"), std::string::npos);
  after.retained.clear();
  pubs = changeEvents(before, after);
  // The comparison starts from before, which never held weather. Its two entries for news/sport go
  // together, so a single Delete is published.
  ASSERT_EQ(pubs.size(), 1u);
  EXPECT_NE(pubs[0].body.find("<Delete/>"), std::string::npos);

  Publication sub = subscriptionEvent(before, "$SYS/Broker/BRK1/#", "Create");
  // The subscribed topic is appended as it stands, even if it begins with $SYS and ends in a
  // wildcard.
  EXPECT_EQ(sub.topic, "$SYS/Broker/BRK1/Subscription/$SYS/Broker/BRK1/#");
  Publication warning = warningEvent(before, "expiry", "Publication", "", "news/sport");
  EXPECT_EQ(warning.topic, "$SYS/Broker/BRK1/warning/expiry/Publication/default/news/sport");

  // The description keeps its retained publications.
  SimBroker again;
  std::string error;
  ASSERT_TRUE(parseDescription(writeDescription(before), again, error)) << error;
  EXPECT_EQ(again.retained, before.retained);
  // A retained line needs at least a topic.
  EXPECT_FALSE(parseDescription("broker B u\nretained\n", again, error));
}

// ---------------------------------------------------------------- publish/subscribe

const char kPubSub[] = R"(broker BRK1 b0000000-0000-4000-8000-000000000001
neighbour NB1 c0000000-0000-4000-8000-000000000001
  connection QMA
  connection "prefix:QMB:SOME.QUEUE"
neighbour LONELY c0000000-0000-4000-8000-000000000002
topic "$SYS/Broker/+/Status"
  subscription x:QMC:SYSTEM.BROKER.ADMIN.REPLY admin subscriptionPoint=sp1 persistent=yes
topic news/<sport>
  acl Everyone publish=allow subscribe=deny
  acl editors
  subscription client1 "user one" "filter=a > b" createTimeStamp=20261227031500000
retained news/<sport> point
)";

// The topics hold angle brackets and wildcard characters on purpose: they must stay as they are in
// memory and in publication topics, and be escaped in XML.
SimBroker pubsub() {
  SimBroker b;
  std::string error;
  EXPECT_TRUE(parseDescription(kPubSub, b, error)) << error;
  return b;
}

// Puts a report into the elements that publish/subscribe requests share. Topic names in the
// argument must already be escaped, since the text is inserted unchanged.
std::string request(const std::string& inner) {
  return R"(<Broker uuid="b0000000-0000-4000-8000-000000000001" label="BRK1" version="1"><ControlGroup><DynamicSubscriptionEngine>)" +
         inner + "</DynamicSubscriptionEngine></ControlGroup></Broker>";
}

TEST(BrokerPubSub, DescriptionLinesReadAndWriteBack) {
  SimBroker b = pubsub();
  ASSERT_EQ(b.neighbours.size(), 2u);
  // A connection is kept as one string; its colons are not taken apart here.
  EXPECT_EQ(b.neighbours[0].connections,
            (std::vector<SimBrokerLink>{{"QMA", ""}, {"prefix:QMB:SOME.QUEUE", ""}}));
  EXPECT_TRUE(b.neighbours[1].connections.empty());
  ASSERT_EQ(b.topics.size(), 2u);
  const SimTopic* t = b.findTopic("news/<sport>");
  ASSERT_NE(t, nullptr);
  // The entry for editors has no attributes, so a principal alone is a valid acl line.
  EXPECT_EQ(t->acl.size(), 2u);
  EXPECT_EQ(t->acl[0].attrs, (std::vector<Attr>{{"publish", "allow"}, {"subscribe", "deny"}}));
  EXPECT_EQ(t->subscriptions[0].user, "user one");
  SimBroker again;
  std::string error;
  ASSERT_TRUE(parseDescription(writeDescription(b), again, error)) << error;
  // Whole lists are compared in memory, so an attribute lost in writing or reading shows up.
  EXPECT_EQ(again.neighbours, b.neighbours);
  EXPECT_EQ(again.topics, b.topics);

  // The first three lines need an open parent. A topic may be declared once only, because
  // findTopic and the change events go by its name.
  const std::pair<const char*, const char*> errors[] = {
      {"broker B u\nconnection QM\n", "line 2: connection outside a neighbour"},
      {"broker B u\nacl p\n", "line 2: acl outside a topic"},
      {"broker B u\nsubscription c u\n", "line 2: subscription outside a topic"},
      {"broker B u\ntopic t\nsubscription c\n", "line 3: subscription CLIENTID USER [key=value ...] expected"},
      {"broker B u\ntopic t\ntopic t\n", "line 3: repeated topic 't'"},
      {"broker B u\nneighbour n\n", "line 2: neighbour NAME COLLECTIVEID expected"},
  };
  for (const auto& [text, message] : errors) {
    EXPECT_FALSE(parseDescription(text, again, error)) << text;
    EXPECT_EQ(error, message) << text;
  }
}

// Asking for an unknown topic succeeds with an empty Topic element, whereas an unknown group or
// flow is answered with a failure.
TEST(BrokerPubSub, ReportsOfTheFourRequestKinds) {
  SimBroker b = pubsub();
  struct Case {
    std::string inner;
    RequestKind kind;
    std::vector<std::string> holds;
  } cases[] = {
      {R"(<Report recursive="yes"><AllNeighbours/></Report>)", REQ_NEIGHBOURS,
       {R"(<ReportResponse><Neighbour name="NB1" collectiveId="c0000000-0000-4000-8000-000000000001"><JXBrokerConnection queueManagerName="QMA"/>)",
        R"(<Neighbour name="LONELY" collectiveId="c0000000-0000-4000-8000-000000000002"></Neighbour></ReportResponse>)"}},
      {R"(<Report recursive="yes"><AllTopics/></Report>)", REQ_ALL_TOPICS,
       {R"(<Topic name="$SYS/Broker/+/Status"><Subscription clientId="x:QMC:SYSTEM.BROKER.ADMIN.REPLY" user="admin" subscriptionPoint="sp1" persistent="yes"/></Topic>)",
        R"(<Topic name="news/&lt;sport&gt;"><ACLEntry principal="Everyone" publish="allow" subscribe="deny"/><ACLEntry principal="editors"/>)",
        R"(filter="a &gt; b")"}},
      {R"(<Report recursive="yes"><Topic name="news/&lt;sport&gt;"></Topic></Report>)", REQ_ONE_TOPIC,
       {R"(<ReportResponse><Topic name="news/&lt;sport&gt;"><ACLEntry principal="Everyone")"}},
      {R"(<Report recursive="yes"><Topic name="unknown"></Topic></Report>)", REQ_ONE_TOPIC,
       {R"(<ReportResponse><Topic name="unknown"></Topic></ReportResponse>)"}},
      {R"(<Report recursive="yes"><AllRetainedPublications/></Report>)", REQ_RETAINED_PUBS,
       {R"(<Topic name="news/&lt;sport&gt;"><RetainedPublication subscriptionPoint="point"/></Topic>)"}},
  };
  for (const Case& c : cases) {
    ParsedRequest r = parseRequest(request(c.inner));
    ASSERT_EQ(r.kind, c.kind) << c.inner << r.error;
    std::string reply = answerRequest(b, r);
    EXPECT_NE(reply.find(R"(<OverallCompletionCode result="success"/>)"), std::string::npos) << reply;
    // Fragments are searched as plain text, so they also fix the order of attributes and the
    // escaping. Those that include ReportResponse also pin down the first or last element.
    for (const std::string& h : c.holds) EXPECT_NE(reply.find(h), std::string::npos) << h << "\n" << reply;
  }
  // The parser turns the entities back, so the request holds the plain topic name that findTopic
  // expects.
  EXPECT_EQ(parseRequest(request(R"(<Report recursive="yes"><Topic name="news/&lt;sport&gt;"></Topic></Report>)")).topic,
            "news/<sport>");
  EXPECT_EQ(parseRequest(request("<Report><Everything/></Report>")).kind, REQ_UNKNOWN);
  EXPECT_EQ(requestKindFromName("topics"), REQ_ALL_TOPICS);
  EXPECT_STREQ(requestKindName(REQ_RETAINED_PUBS), "retainedpubs");
}

TEST(BrokerPubSub, ChangesPublishTopicSubscriptionAndNeighbourEvents) {
  SimBroker before = pubsub();
  SimBroker after = before;
  SimTopic& news = after.topics[1];
  // The new subscription is added before the first is erased, so client2 is what remains.
  news.subscriptions.push_back({"client2", "u2", {}});
  news.subscriptions.erase(news.subscriptions.begin());  // client1 withdrawn
  // This may move the elements of the vector, so the reference news is not used from here on.
  after.topics.push_back({"fresh", {{"p", {{"publish", "allow"}}}}, {}});
  // Removes LONELY, the last neighbour.
  after.neighbours.pop_back();
  std::vector<Publication> pubs = changeEvents(before, after);
  std::vector<std::string> seen;
  // Cuts off the Broker start tag, leaving the part that differs between events.
  for (const Publication& p : pubs) seen.push_back(p.topic + " " + p.body.substr(p.body.find("<ControlGroup>")));
  const std::string dse = "<ControlGroup><DynamicSubscriptionEngine>";
  const std::string end = "</DynamicSubscriptionEngine></ControlGroup></Broker>";
  // The order is topics, then subscriptions with deletions before creations, then neighbours.
  // Changed subscriptions alone cause no Change of the news topic, and the neighbour event does
  // not say which neighbour it concerns. The deletion gives just the client, the creation its user
  // as well.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "$SYS/Broker/BRK1/Topic/fresh " + dse +
                          R"(<Topic name="fresh"><Create><ACLEntry principal="p" publish="allow"/></Create></Topic>)" + end,
                      "$SYS/Broker/BRK1/Subscription/news/<sport> " + dse +
                          R"(<Topic name="news/&lt;sport&gt;"><Delete><Subscription clientId="client1"/></Delete></Topic>)" +
                          end,
                      "$SYS/Broker/BRK1/Subscription/news/<sport> " + dse +
                          R"(<Topic name="news/&lt;sport&gt;"><Create><Subscription clientId="client2" user="u2"/></Create></Topic>)" +
                          end,
                      "$SYS/Broker/BRK1/Neighbour " + dse + "<Neighbour><Change/></Neighbour>" + end,
                  }));

  // Entries changed, then gone; a retained publication of a topic with
  // entries going is a change, so that its entries stay.
  SimBroker changed = before;
  // One of two entries goes and the topic stays, which makes a Change.
  changed.topics[1].acl.pop_back();
  pubs = changeEvents(before, changed);
  ASSERT_EQ(pubs.size(), 1u);
  EXPECT_NE(pubs[0].body.find(R"(<Topic name="news/&lt;sport&gt;"><Change/></Topic>)"), std::string::npos);
  changed.topics[1].acl.clear();
  changed.retained.clear();
  pubs = changeEvents(before, changed);
  // Retained publications and topic entries are compared separately, so losing both gives two
  // Deletes for the same name.
  ASSERT_EQ(pubs.size(), 2u);
  EXPECT_NE(pubs[0].body.find("<Delete/>"), std::string::npos) << "retained gone, no entries left";
  EXPECT_NE(pubs[1].body.find("<Delete/>"), std::string::npos) << "entries gone";
  SimBroker noRetained = before;
  noRetained.retained.clear();
  // Here the acl entries are still present. A Delete would tell the agent to drop the topic
  // together with them, so a Change is published.
  pubs = changeEvents(before, noRetained);
  ASSERT_EQ(pubs.size(), 1u);
  EXPECT_NE(pubs[0].body.find("<Change/>"), std::string::npos) << pubs[0].body;
}

TEST(BrokerControl, CommandsAreChecked) {
  BrokerSim sim({"NOQM", "", 20}, parsed());  // never started: commands only change the definitions
  EXPECT_EQ(runControlCommand(sim, "stop-group default"), "ok");
  EXPECT_FALSE(sim.snapshot().groups[0].running);
  // An unclosed quote is not reported as such in a command; the word simply matches no flow.
  EXPECT_EQ(runControlCommand(sim, "stop-flow default \"Order"), "error no such group or flow");
  EXPECT_EQ(runControlCommand(sim, "delete-flow default Idle"), "ok");
  // snapshot is taken anew after each command, so it shows the current state.
  EXPECT_EQ(sim.snapshot().groups[0].flows.size(), 1u);
  EXPECT_EQ(runControlCommand(sim, "fault nodes drop 1"), "ok");
  // An action that is not known gets the usage text, with the optional value in brackets.
  EXPECT_EQ(runControlCommand(sim, "fault nodes explode 1"), "error fault KIND ACTION COUNT [VALUE]");
  EXPECT_EQ(runControlCommand(sim, "fault any delay 2 50"), "ok");
  EXPECT_EQ(runControlCommand(sim, "delay -5"), "error delay MILLISECONDS");
  EXPECT_EQ(runControlCommand(sim, "bogus"), "error unknown command");
  // rfind with position 0 tests the beginning of the answer only and leaves the rest of the line
  // open. The fault commands above have not counted as requests.
  EXPECT_EQ(runControlCommand(sim, "stats").rfind("ok requests 0 inflight 0 maxinflight 0", 0), 0u);
  EXPECT_EQ(runControlCommand(sim, "fault registration refuse 2 3008"), "ok");
  EXPECT_EQ(runControlCommand(sim, "fault registration drop 1"), "ok");
  // Registration faults have their own form: refuse or drop, a count and an optional reason.
  EXPECT_EQ(runControlCommand(sim, "fault registration lose 1"), "error fault registration refuse|drop COUNT [REASON]");
  EXPECT_EQ(runControlCommand(sim, "fault"), "error unknown command");
  EXPECT_EQ(runControlCommand(sim, "expire weather"), "error no such retained publication");
  // Expiring goes by topic, so one command removes both entries of news/sport. The second attempt
  // below therefore finds nothing.
  EXPECT_EQ(runControlCommand(sim, "expire news/sport"), "ok");
  EXPECT_TRUE(sim.snapshot().retained.empty());
  EXPECT_EQ(runControlCommand(sim, "expire news/sport"), "error no such retained publication");
}

}  // namespace

// The program: a description file, its control socket, SIGTERM.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "zvx_test_support.h"

namespace {

// Sends one command and reads one line of answer, a byte at a time, so that nothing of a later
// answer is consumed. It blocks until a newline arrives or the other side closes.
std::string ask(int fd, const std::string& line) {
  std::string out = line + "\n";
  // A short write counts as a failure and is not continued.
  if (::write(fd, out.data(), out.size()) != static_cast<ssize_t>(out.size())) return "";
  std::string answer;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') answer += c;
  // After an end of file or a read error this is whatever arrived before it.
  return answer;
}

TEST(BrokerProgram, ControlSocket) {
  zvxtest::TempDir dir;
  zvxtest::writeFile(dir.file("broker.desc"), kDescription);
  std::string socketPath = dir.file("control");
  std::string program = ZVX_BINARY_DIR "/tools/brokersim/broker/brokersim-broker";
  std::string jxDir = dir.file("jx");
  // The program runs as a child process, so that its socket, its signal handling and its exit
  // status can be observed from outside.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("JX_DATA_DIR", jxDir.c_str(), 1);
    // The child's standard output is sent to the null device, which keeps it out of the test's own
    // output.
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::execl(program.c_str(), program.c_str(), "NOQM", dir.file("broker.desc").c_str(), "--control", socketPath.c_str(),
            static_cast<char*>(nullptr));
    // Reached only if execl fails. _exit skips the exit handlers and buffers copied from the test
    // process, and the status 127 would fail the exit check at the end.
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  int fd = -1;
  // The child needs time to create its socket. Up to 500 attempts with 10 ms between them give it
  // about 5 seconds.
  for (int i = 0; i < 500 && fd < 0; ++i) {
    // A new socket for each attempt, because the state of a socket after a failed connect is
    // unspecified.
    int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // snprintf limits the path to the size of the field and terminates it; a longer path would be
    // cut short and the connect would fail.
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socketPath.c_str());
    if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      fd = s;
    } else {
      ::close(s);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ASSERT_GE(fd, 0);
  struct stat st {};
  ASSERT_EQ(::stat(socketPath.c_str(), &st), 0);
  // The mask leaves the permission bits: read and write for the owner and nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(ask(fd, "stop-flow default Idle"), "ok");
  // Errors are answered on the same connection, which stays usable for the next command.
  EXPECT_EQ(ask(fd, "stop-flow nowhere Idle"), "error no such group or flow");
  EXPECT_EQ(ask(fd, "fault status fail 1 2001"), "ok");
  EXPECT_EQ(ask(fd, "stats").rfind("ok requests 0 ", 0), 0u);
  // The description is read by the program, not by the test, so the path is passed as text and
  // comes back in the message.
  EXPECT_EQ(ask(fd, "load " + dir.file("missing.desc")), "error cannot read " + dir.file("missing.desc"));
  ::close(fd);
  ::kill(pid, SIGTERM);
  int status = 0;
  // Collects the child, so that no zombie stays behind, and gives its status.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // WIFEXITED is false for a process killed by a signal, so this shows that SIGTERM was handled
  // and led to a regular exit.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(::access(socketPath.c_str(), F_OK), 0) << "the socket is removed at the end";
}

}  // namespace
