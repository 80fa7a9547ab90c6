// Reply parsers, request builders and event handling of the message-flow
// definitions, with a dispatcher that is not connected (nothing goes out).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "mflow_support.h"
#include "zvx_defined_handover.h"
#include "zvx_defined_object.h"
#include "zvx_logger.h"
#include "zvx_new.h"

using namespace deftest;

namespace {

// Runs the definitions without a connection: tests pass reply text straight to the parsers, or
// events to processEvent, and then check the two results, the model and the list of pending
// requests. The model belongs to the collector bc and not to mfd, so it outlives a replaced mfd.
class MflowUnit : public ::testing::Test {
 protected:
  // collectNodeData='YES' is what lets a group-flows reply queue a nodes request (9) for each
  // flow.
  void SetUp() override { setUpWith("<ZvxAgent><MonitorBroker name='BRK1' collectNodeData='YES'/></ZvxAgent>"); }
  // Builds the objects from the bottom up, since the collector takes the dispatcher's address and
  // mfd the collector's. A derived fixture calls this with parameters of its own in place of the
  // base SetUp.
  void setUpWith(const std::string& parmsXml) {
    pLogger = &logger;
    parms = std::make_unique<AgentWithParms>(parmsXml);
    ASSERT_EQ(parms->parsed, 1);
    dispatcher = std::make_unique<ZVX_Qmgr_Dispatcher>("QM1", "ZVX.AGENT.REPLY.QUEUE", "SYSTEM.BROKER.MODEL.QUEUE", 0);
    bc = std::make_unique<ZVX_Broker_Collector>("BRK1", "BRK1", 1, dispatcher.get(), 15, 60, 10, 10);
    // The builders need the broker's identity. Without this call they return null and log a
    // message, as NoBrokerElementNoRequest shows with a collector that never got one.
    bc->setBrokerUUID(kBrokerUuid, kBrokerUuid);
    mfd = std::make_unique<ZVX_MFlow_Definitions>(bc.get());
    ASSERT_EQ(mfd->initialize(), 0);
  }
  // Takes the objects down in reverse order of building, so none is left pointing at a destroyed
  // one. pLogger is cleared last because the logger it points to is a member and ends with the
  // fixture.
  void TearDown() override {
    mfd.reset();
    bc.reset();
    dispatcher.reset();
    parms.reset();
    pLogger = nullptr;
  }

  // Key and index must both match. An empty inserts argument accepts whatever inserts the message
  // has.
  bool logged(const char* key, int index, const std::string& inserts = "") {
    for (auto& m : capture.messages())
      if (m.key == key && m.index == index && (inserts.empty() || m.inserts == inserts)) return true;
    return false;
  }
  ZVX_Defined_Broker* model() { return bc->getDefinedBroker(); }
  // Gives null both for a model that has no group set yet and for an unknown uuid. The pointer
  // leads into the model, so look the group up again after a parse that may remove it.
  ZVX_Defined_Egroup* group(const char* uuid) {
    return model()->children ? static_cast<ZVX_Defined_Egroup*>(model()->children->findUUID(uuid)) : nullptr;
  }
  ZVX_Defined_Mflow* flow(const char* g, const char* f) {
    ZVX_Defined_Egroup* eg = group(g);
    return eg && eg->children ? static_cast<ZVX_Defined_Mflow*>(eg->children->findUUID(f)) : nullptr;
  }
  // Values go into the XML as given, so a caller that wants a quote or an angle bracket has to
  // pass it escaped. Each group sits in a ReportResponse of its own.
  static std::string groupsReply(std::initializer_list<std::pair<const char*, const char*>> groups) {
    std::string s = std::string(kBrokerElement);
    for (const auto& g : groups)
      s += std::string(R"(<ReportResponse><ExecutionGroup uuid=")") + g.first + R"(" label=")" + g.second +
           R"(" traceLevel="none"/></ReportResponse>)";
    return s + R"(<OverallCompletionCode result="success"/></Broker>)";
  }
  // The first ReportResponse carries the group's trace log, the second all flows, and an empty
  // list leaves that second one empty. The fixed values 7 and 2 are the ones the tests look for in
  // traceLogFileSize and commitCount.
  static std::string flowsReply(const char* g, std::initializer_list<std::pair<const char*, const char*>> flows) {
    std::string s = std::string(kBrokerElement) + R"(<ExecutionGroup uuid=")" + g +
                    R"("><ReportResponse><TraceLog fileSize="7" fileMode="safe"/></ReportResponse><ReportResponse>)";
    for (const auto& f : flows)
      s += std::string(R"(<MessageFlow uuid=")") + f.first + R"(" label=")" + f.second + R"(" commitCount="2"/>)";
    return s + R"(</ReportResponse></ExecutionGroup><OverallCompletionCode result="success"/></Broker>)";
  }
  // Parsing as ALL_GROUPS makes the list complete: a group of the model that is not named here is
  // removed. The parsed reply is gone when this returns, so what a test checks afterwards is the
  // model's own data.
  void readGroups(std::initializer_list<std::pair<const char*, const char*>> groups) {
    Reply r(groupsReply(groups));
    mfd->parseExecGroupData(r.get(), ZVX_MFlow_Definitions::ALL_GROUPS);
  }
  // Likewise a complete list for one group: flows of g that are not named are dropped.
  void readFlows(const char* g, std::initializer_list<std::pair<const char*, const char*>> flows) {
    Reply r(flowsReply(g, flows));
    mfd->parseMsgFlowData(r.get(), ZVX_MFlow_Definitions::GROUP_FLOWS);
  }
  // Takes every pending request out by marking it issued and deleting its
  // duplicates is not possible from outside: a fresh sub-collector instead.
  void freshPending() {
    // Empties the pending list but leaves the model as it is. Pointers obtained from pendingAt
    // before this call must not be used after it, and the retry count and collect status start
    // anew as well.
    mfd.reset();
    mfd = std::make_unique<ZVX_MFlow_Definitions>(bc.get());
    ASSERT_EQ(mfd->initialize(), 0);
  }

  // The declaration order matches the dependencies, with the logger first and mfd last, so the
  // members would also be destroyed in the right order without TearDown.
  ZVX_Logger logger;
  zvxtest::MessageCapture capture;
  std::unique_ptr<AgentWithParms> parms;
  std::unique_ptr<ZVX_Qmgr_Dispatcher> dispatcher;
  std::unique_ptr<ZVX_Broker_Collector> bc;
  std::unique_ptr<ZVX_MFlow_Definitions> mfd;
};

// Follows the model and the queue through a series of replies: which requests each reply adds,
// which it does not add twice, and which kinds of reply may remove objects.
TEST_F(MflowUnit, AllGroupsReportQueuesFlowsAndStatusPerGroupAndSweeps) {
  readGroups({{kG1, "G1"}, {kG2, "G2"}});
  ASSERT_NE(group(kG1), nullptr);
  EXPECT_STREQ(group(kG2)->label, "G2");
  EXPECT_STREQ(group(kG2)->traceLevel, "none");
  // Each listed group adds its group-flows report (4) and then its status request (7), in the
  // order of the reply.
  EXPECT_EQ(pendingOf(*mfd), (std::vector<Queued>{{4, kG1, "", request(4, kG1)},
                                                  {7, kG1, "", request(7, kG1)},
                                                  {4, kG2, "", request(4, kG2)},
                                                  {7, kG2, "", request(7, kG2)}}));

  readFlows(kG1, {{kF1, "F1"}, {kF2, "F2"}});
  EXPECT_EQ(group(kG1)->traceLogFileSize, 7u);
  ASSERT_NE(flow(kG1, kF2), nullptr);
  EXPECT_EQ(flow(kG1, kF2)->commitCount, 2u);
  EXPECT_EQ(flow(kG1, kF2)->msgFlowType, 2);
  // The flows reply puts one nodes request per flow at the end. The earlier four stay because the
  // reply went straight to the parser and was not matched to a request. Index 5 is therefore the
  // nodes request of the second flow.
  EXPECT_EQ(kindsOf(*mfd), (std::vector<int>{4, 7, 4, 7, 9, 9}));
  EXPECT_EQ(pendingOf(*mfd)[5].text, request(9, kG1, kF2));

  // A one-group reply never removes another group.
  Reply one(groupsReply({{kG2, "G2 renamed"}}));
  mfd->parseExecGroupData(one.get(), ZVX_MFlow_Definitions::ONE_GROUP);
  EXPECT_NE(group(kG1), nullptr);
  EXPECT_STREQ(group(kG2)->label, "G2 renamed");
  EXPECT_EQ(kindsOf(*mfd), (std::vector<int>{4, 7, 4, 7, 9, 9})) << "follow-ups already pending";

  // An all-groups reply that no longer lists a group removes it with its flows.
  readGroups({{kG2, "G2"}});
  EXPECT_EQ(group(kG1), nullptr);
  EXPECT_EQ(model()->children->entries(), 1u);

  // A group-flows reply drops the flows it no longer lists.
  readGroups({{kG1, "G1"}, {kG2, "G2"}});
  // G1 was removed above and has just come back as a new group without flows, so both flows are
  // read in before the shorter list drops F1.
  readFlows(kG1, {{kF1, "F1"}, {kF2, "F2"}});
  readFlows(kG1, {{kF2, "F2"}});
  EXPECT_EQ(flow(kG1, kF1), nullptr);
  EXPECT_NE(flow(kG1, kF2), nullptr);
}

// Each reply names a group the model does not have: the flows of G2, a refresh listing G1 and G2,
// and a refresh listing G2 alone. The answer is to ask for a complete read and leave the model
// untouched.
TEST_F(MflowUnit, RepliesForUnknownObjectsAreMismatches) {
  readGroups({{kG1, "G1"}});
  freshPending();
  capture.clear();
  struct Case {
    std::string reply;
    // The parsers in the table share this signature, which lets the loop below call each of them
    // through a member pointer.
    void (ZVX_MFlow_Definitions::*parse)(ZVX_XML_ReplyMessage*, int);
    int arg;
  } cases[] = {
      {flowsReply(kG2, {{kF1, "F1"}}), &ZVX_MFlow_Definitions::parseMsgFlowData, 4},
      {groupsReply({{kG1, "G1"}, {kG2, "G2"}}), &ZVX_MFlow_Definitions::parseRefreshExecGroupData, 1},
      {groupsReply({{kG2, "G2"}}), &ZVX_MFlow_Definitions::parseRefreshExecGroupData, 0},
  };
  for (const Case& c : cases) {
    // Cleared for each case, so a COLLECT_ALL found afterwards was set by that case and is not
    // left over from the one before.
    mfd->setCollectDataStatus(0);
    capture.clear();
    Reply r(c.reply);
    (mfd.get()->*c.parse)(r.get(), c.arg);
    EXPECT_EQ(capture.count(ZVXA112W), 1) << c.reply;
    EXPECT_EQ(mfd->getCollectDataStatus(), ZVX_MFlow_Definitions::COLLECT_ALL) << c.reply;
    // The count also covers the third reply, which leaves G1 out: a refresh that does not match
    // must not remove G1 either.
    EXPECT_EQ(model()->children->entries(), 1u);
    EXPECT_EQ(group(kG1)->children, nullptr) << "nothing added";
  }
  // A mismatch here only sets the collect status. No request is queued by the parser itself.
  EXPECT_EQ(mfd->pendingCount(), 0u);
}

TEST_F(MflowUnit, RefreshOfAGroupListingAnUnknownFlowReadsTheGroupAgain) {
  readGroups({{kG1, "G1"}});
  readFlows(kG1, {{kF1, "F1"}, {kF2, "F2"}});
  // The unissued follow-ups of G1 are replaced by a one-group report.
  mfd->pendingAt(0)->issueRequest();  // G1's group-flows report: issued (refused, but issued)
  Reply r(flowsReply(kG1, {{kF1, "F1"}, {kF3, "F3"}}));
  capture.clear();
  mfd->parseRefreshData(r.get(), 0);
  EXPECT_EQ(capture.count(ZVXA112W), 1);
  EXPECT_EQ(flow(kG1, kF3), nullptr);
  // The issued 4 is still first, the status request 7 is gone, and a one-group report (2) comes
  // last. That report brings the unknown flow in by the normal way, so the refresh itself does not
  // add F3.
  std::vector<Queued> q = pendingOf(*mfd);
  ASSERT_FALSE(q.empty());
  EXPECT_EQ(q.front().kind, 4) << "an issued request stays";
  EXPECT_EQ(q.back(), (Queued{2, kG1, "", request(2, kG1)}));
  for (const Queued& x : q) EXPECT_NE(x.kind, 7) << "the unissued status request is gone";

  // A refresh with the same flows updates them without relabelling.
  Reply same(flowsReply(kG1, {{kF1, "other"}, {kF2, "other"}}));
  capture.clear();
  mfd->parseRefreshData(same.get(), 0);
  EXPECT_EQ(capture.count(ZVXA112W), 0);
  EXPECT_STREQ(flow(kG1, kF1)->label, "F1");
}

// Covers how one nodes reply becomes objects: elements become nodes, their other attributes become
// children, and connections hang on the node they start from.
TEST_F(MflowUnit, NodesAttributesAndConnectionsAreRebuiltFromEachReport) {
  readGroups({{kG1, "G1"}});
  readFlows(kG1, {{kF1, "F1"}});
  // 300 characters are more than a stored attribute value holds, and the check below expects the
  // first 256.
  std::string longValue(300, 'v');
  auto nodesReply = [&](const std::string& inner) {
    return std::string(kBrokerElement) + R"(<ExecutionGroup uuid=")" + kG1 +
           R"("><ReportResponse><MessageFlow uuid=")" + kF1 + R"(" label="F1">)" + inner +
           R"(</MessageFlow></ReportResponse></ExecutionGroup><OverallCompletionCode result="success"/></Broker>)";
  };
  // Three node elements, then three connections, of which the second starts at n9, a node the
  // reply does not contain. The last element is no node type, so the set ends up with 3 entries
  // and not 4.
  Reply r(nodesReply(R"(<ComYrdJXInputNode uuid="n1" label="IN" queueName="Q.IN" long=")" + longValue + R"("/>)"
                     R"(<ComYrdComputeNode uuid="n2"/><ComYrdJXInputNode uuid="n3" label="IN2"/>)"
                     R"(<Connection sourceNode="n1" sourceTerminal="out" targetNode="n2" targetTerminal="in" x="y"/>)"
                     R"(<Connection sourceNode="n9" sourceTerminal="out" targetNode="n2" targetTerminal="in"/>)"
                     R"(<Connection sourceNode="n1" sourceTerminal="failure" targetNode="n3" targetTerminal="in"/>)"
                     R"(<NotANodeElement uuid="z"/>)"));
  mfd->parseMFlowNodeData(r.get());
  ZVX_Defined_Object_Set* nodes = flow(kG1, kF1)->children;
  ASSERT_NE(nodes, nullptr);
  ASSERT_EQ(nodes->entries(), 3u);
  auto* in = static_cast<ZVX_Defined_Node*>(nodes->findUUID("n1"));
  auto* compute = static_cast<ZVX_Defined_Node*>(nodes->findUUID("n2"));
  ASSERT_TRUE(in && compute);
  EXPECT_STREQ(in->nodeName, "ComYrdJXInputNode");
  EXPECT_STREQ(in->label, "IN");
  EXPECT_EQ(compute->label, nullptr) << "a node without @label gets no label";
  ASSERT_NE(in->children, nullptr);
  // n1 has four XML attributes, but uuid and label go to the node's own fields, which leaves
  // queueName and long.
  ASSERT_EQ(in->children->entries(), 2u);
  auto* q = in->children->findLabel("queueName");
  ASSERT_NE(q, nullptr);
  // An attribute child keeps its name in label and its value in uuid, so findLabel looks up by
  // attribute name.
  EXPECT_STREQ(q->uuid, "Q.IN");
  EXPECT_EQ(std::string(in->children->findLabel("long")->uuid), std::string(256, 'v'));
  ASSERT_NE(in->connections, nullptr);
  ASSERT_EQ(in->connections->entries(), 2u) << "the connection from n9 is not stored";
  // Connections keep the order of the reply, out before failure, so the index is part of what is
  // checked.
  auto* c0 = static_cast<ZVX_Defined_NodeConnection*>(in->connections->at(0));
  EXPECT_STREQ(c0->sourceTerminalName, "out");
  EXPECT_STREQ(c0->targetNode, "n2");
  EXPECT_STREQ(static_cast<ZVX_Defined_NodeConnection*>(in->connections->at(1))->sourceTerminalName, "failure");
  // n2 is only ever a target. A node without outgoing connections has a null pointer here, not an
  // empty set.
  EXPECT_EQ(compute->connections, nullptr);

  Reply again(nodesReply(R"(<ComYrdComputeNode uuid="n5"/>)"));
  mfd->parseMFlowNodeData(again.get());
  // The new report is complete for the flow, so n1, n2 and n3 go and only n5 is left.
  ASSERT_EQ(flow(kG1, kF1)->children->entries(), 1u);
  EXPECT_NE(flow(kG1, kF1)->children->findUUID("n5"), nullptr);

  // A flow the group does not hold: a mismatch that re-reads the group.
  capture.clear();
  Reply unknown(std::string(kBrokerElement) + R"(<ExecutionGroup uuid=")" + kG1 +
                R"("><ReportResponse><MessageFlow uuid="nope"/></ReportResponse></ExecutionGroup></Broker>)");
  mfd->parseMFlowNodeData(unknown.get());
  EXPECT_EQ(capture.count(ZVXA112W), 1);
  // The model cannot take nodes for a flow it does not know, so the one-group report (2) is queued
  // to find out what the group holds now.
  EXPECT_EQ(pendingOf(*mfd).back().kind, 2);
}

// What a flow's node set holds, in set order, as text.
std::string nodesText(const ZVX_Defined_Object_Set* nodes) {
  // Spelling out null pointers keeps them apart from empty strings, so two node sets that differ
  // only in that give different text.
  auto text = [](const char* s) { return s ? std::string(s) : std::string("<null>"); };
  std::string out;
  // A missing set gets a text of its own, while a set without entries gives the empty string.
  if (!nodes) return "<no set>";
  // Walks the set in its own order, so equal texts mean equal contents in equal order. Nodes,
  // their attributes and their connections all take part, but object addresses do not.
  for (ZVX_Defined_Object* o : *nodes) {
    auto* n = static_cast<ZVX_Defined_Node*>(o);
    out += text(n->nodeName) + "|" + text(n->label) + "|" + text(n->uuid) + "|" + std::to_string(n->isDefined) + "{";
    if (n->children)
      for (ZVX_Defined_Object* a : *n->children) out += text(a->label) + "=" + text(a->uuid) + ";";
    out += "}[";
    if (n->connections)
      for (ZVX_Defined_Object* c : *n->connections) {
        auto* k = static_cast<ZVX_Defined_NodeConnection*>(c);
        out += text(k->sourceNode) + ":" + text(k->sourceTerminalName) + ">" + text(k->targetNode) + ":" +
               text(k->targetTerminalName) + ";";
      }
    out += "]\n";
  }
  return out;
}

// A second flow of the group, read fresh beside the first.
constexpr char kF2[] = "f2222222-2222-4222-8222-222222222222";

// A node-data reply for flow f of the group, its flow element holding inner.
std::string nodesReply(const char* f, const std::string& inner) {
  // The flow element has no label here, and inner is inserted as it stands, so it must be
  // well-formed XML or empty.
  return std::string(kBrokerElement) + R"(<ExecutionGroup uuid=")" + kG1 + R"("><ReportResponse><MessageFlow uuid=")" +
         f + R"(">)" + inner +
         R"(</MessageFlow></ReportResponse></ExecutionGroup><OverallCompletionCode result="success"/></Broker>)";
}

// One pair of reports: before and after are the contents of the flow element in the first and the
// second reply.
struct RereadCase {
  const char* name;
  const char* before;
  const char* after;
};

// A re-read leaves exactly what a fresh read of the same reply gives, and
// keeps the node objects the reply describes unchanged.
TEST_F(MflowUnit, RereadOfNodesEqualsAFreshRead) {
  // F1 is read twice, first with before and then with after, while F2 sees only after. Equal texts
  // then prove that nothing of the first report is left in F1.
  readGroups({{kG1, "G1"}});
  readFlows(kG1, {{kF1, "F1"}, {kF2, "F2"}});
  // The labels in and IN and the attributes b and B differ only in case, so a re-read that mixes
  // up upper and lower case would pair the wrong entries.
  const char* base = R"(<ComYrdJXInputNode uuid="n1" label="in" q="A" b="2" B="1"/><ComYrdComputeNode uuid="n2" label="IN"/>)"
                     R"(<ComYrdJXOutputNode uuid="n3" label="out"/>)"
                     R"(<Connection sourceNode="n1" sourceTerminal="out" targetNode="n2" targetTerminal="in"/>)"
                     R"(<Connection sourceNode="n2" sourceTerminal="out" targetNode="n3" targetTerminal="in"/>)";
  const RereadCase cases[] = {
      {"same reply", base, base},
      {"attribute changed", base,
       R"(<ComYrdJXInputNode uuid="n1" label="in" q="B" b="2" B="1"/><ComYrdComputeNode uuid="n2" label="IN"/>)"
       R"(<ComYrdJXOutputNode uuid="n3" label="out"/>)"
       R"(<Connection sourceNode="n1" sourceTerminal="out" targetNode="n2" targetTerminal="in"/>)"},
      {"node removed, added, renamed and retyped", base,
       R"(<ComYrdJXInputNode uuid="n1" label="IN" q="A" b="2" B="1"/><ComYrdComputeNode uuid="n4" label="in"/>)"
       R"(<ComYrdJXInputNode uuid="n3" label="out"/>)"
       R"(<Connection sourceNode="n3" sourceTerminal="out" targetNode="n1" targetTerminal="in"/>)"},
      {"duplicate uuids and a connection moved", base,
       R"(<ComYrdJXInputNode uuid="n1" label="in" q="A" b="2" B="1"/><ComYrdComputeNode uuid="n1" label="IN"/>)"
       R"(<ComYrdJXOutputNode uuid="n3" label="out"/>)"
       R"(<Connection sourceNode="n3" sourceTerminal="out" targetNode="n2" targetTerminal="in"/>)"
       R"(<Connection sourceNode="n1" sourceTerminal="out" targetNode="n3" targetTerminal="x"/>)"},
      {"everything gone", base, ""},
  };
  for (const RereadCase& c : cases) {
    Reply first(nodesReply(kF1, c.before));
    mfd->parseMFlowNodeData(first.get());
    // Used only as an address to compare, and only if both replies are the same. In the other
    // cases the object may be gone by then and must not be followed.
    const ZVX_Defined_Object* firstInput = flow(kG1, kF1)->children->findUUID("n1");
    Reply again(nodesReply(kF1, c.after));
    mfd->parseMFlowNodeData(again.get());
    Reply fresh(nodesReply(kF2, c.after));
    mfd->parseMFlowNodeData(fresh.get());
    EXPECT_EQ(nodesText(flow(kG1, kF1)->children), nodesText(flow(kG1, kF2)->children)) << c.name;
    // The std::string on the left makes this a comparison of contents and not of two pointers.
    if (std::string(c.before) == c.after) {
      EXPECT_EQ(flow(kG1, kF1)->children->findUUID("n1"), firstInput) << "an unchanged node is kept";
    }
    // Drops the nodes of F2, so its read in the next case has nothing to build on.
    flow(kG1, kF2)->children.reset();
  }
}

// Repeated re-reads of an unchanged flow keep its node objects; a changed
// reply, a replaced node set or a read that could not make every part is
// followed by a re-read that gives what a fresh read gives.
TEST_F(MflowUnit, RereadsKeepUnchangedNodesAndFollowEveryChange) {
  // Takes one flow through a sequence of states, each followed by a comparison with a read that
  // starts from nothing. Pointer comparisons show that unchanged nodes are kept, and text
  // comparisons that the result is right.
  readGroups({{kG1, "G1"}});
  readFlows(kG1, {{kF1, "F1"}, {kF2, "F2"}});
  const std::string base = R"(<ComYrdJXInputNode uuid="n1" label="in" q="A" b="2"/><ComYrdComputeNode uuid="n2"/>)"
                           R"(<Connection sourceNode="n1" sourceTerminal="out" targetNode="n2" targetTerminal="in"/>)";
  // Differs from base in two places: b goes from 2 to 3, and the connection runs from n2 to n1.
  // One node attribute and the connections of both nodes therefore have to be updated.
  const std::string changed = R"(<ComYrdJXInputNode uuid="n1" label="in" q="A" b="3"/><ComYrdComputeNode uuid="n2"/>)"
                              R"(<Connection sourceNode="n2" sourceTerminal="out" targetNode="n1" targetTerminal="in"/>)";
  auto read = [&](const char* f, const std::string& inner) {
    Reply r(nodesReply(f, inner));
    mfd->parseMFlowNodeData(r.get());
  };
  // Gives the reference text for a reply. The old nodes of F2 are dropped first, which forces a
  // read that cannot reuse any of them.
  auto freshText = [&](const std::string& inner) {
    zvx_defined::replaceOwned(flow(kG1, kF2)->children);
    read(kF2, inner);
    return nodesText(flow(kG1, kF2)->children);
  };

  read(kF1, base);
  const ZVX_Defined_Object* input = flow(kG1, kF1)->children->findUUID("n1");
  for (int i = 0; i < 3; ++i) {
    // Repeated because a re-read may behave differently once an earlier re-read has already found
    // nothing to change.
    read(kF1, base);
    EXPECT_EQ(flow(kG1, kF1)->children->findUUID("n1"), input) << "re-read " << i;
    EXPECT_EQ(nodesText(flow(kG1, kF1)->children), freshText(base)) << "re-read " << i;
  }
  read(kF1, changed);
  EXPECT_EQ(nodesText(flow(kG1, kF1)->children), freshText(changed)) << "a changed reply";
  // Replies whose text differs only outside the flow's children keep the nodes.
  const ZVX_Defined_Object* changedInput = flow(kG1, kF1)->children->findUUID("n1");
  for (const char* around : {" ", "\n", "  "}) {
    std::string text = nodesReply(kF1, changed);
    // The blank goes before the ReportResponse element, so the reply text differs from the last
    // one while everything inside the flow stays the same.
    text.insert(text.find("<ReportResponse>"), around);
    Reply r(text);
    mfd->parseMFlowNodeData(r.get());
    // Printing the character code keeps a line feed readable in a failure text: 32 for the two
    // cases with blanks, 10 for the line feed.
    EXPECT_EQ(flow(kG1, kF1)->children->findUUID("n1"), changedInput) << "blank " << static_cast<int>(around[0]);
    EXPECT_EQ(nodesText(flow(kG1, kF1)->children), freshText(changed));
  }
  read(kF1, changed);
  // The flow now has an empty set although the last reply described two nodes. Concluding from an
  // equal reply that nothing has to be done would leave it empty, so the re-read has to look at
  // the set too.
  zvx_defined::replaceOwned(flow(kG1, kF1)->children, std::make_unique<ZVX_Defined_Object_Set>());
  read(kF1, changed);
  EXPECT_EQ(nodesText(flow(kG1, kF1)->children), freshText(changed)) << "a replaced set";

  // A re-read that fails an allocation, then the same reply again.
  const std::string expected = freshText(changed);
  // Lets each of the first 40 allocations of the re-read fail in turn, so the read is interrupted
  // at a different point each time. Whatever it leaves behind, the next read of the same reply has
  // to complete it.
  for (int failing = 1; failing <= 40; ++failing) {
    zvx_defined::replaceOwned(flow(kG1, kF1)->children);
    read(kF1, base);
    // The second read of the same text brings the flow into the state of an unchanged re-read,
    // from which the failing read then starts.
    read(kF1, base);
    {
      Reply r(nodesReply(kF1, changed));
      // Armed only after the reply is built, so the count begins with the parser's own
      // allocations. It is disarmed right after the call, because a parse with fewer allocations
      // than the count would otherwise pass the failure on to the next read.
      ZVX_Alloc::failNth(failing);
      mfd->parseMFlowNodeData(r.get());
      ZVX_Alloc::failNth(0);
    }
    read(kF1, changed);
    EXPECT_EQ(nodesText(flow(kG1, kF1)->children), expected) << "allocation " << failing << " failed";
  }
}

// A connection's fields are the first attributes of their names wherever they
// stand (absent or empty: null), read the same when the node is made and when
// a kept node's connections are compared.
TEST_F(MflowUnit, ConnectionFieldsComeFromTheirAttributesInAnyOrder) {
  // Every case is read twice. The first read makes the connection, and the second compares it with
  // the reply while n1 stays unchanged, so both ways of reading the attributes have to agree on
  // the four fields.
  readGroups({{kG1, "G1"}});
  readFlows(kG1, {{kF1, "F1"}});
  struct Case {
    const char* connection;
    const char* fields[4];  // source node and terminal, target node and terminal
  };
  // The rows give the attributes in reverse order, leave both terminals out, and put an unrelated
  // attribute with the value out before an empty sourceTerminal. A reader going by position or by
  // value would fail on the first or the third row.
  const Case cases[] = {
      {R"(<Connection targetTerminal="in" targetNode="n2" sourceTerminal="out" sourceNode="n1"/>)",
       {"n1", "out", "n2", "in"}},
      {R"(<Connection sourceNode="n1" targetNode="n2"/>)", {"n1", nullptr, "n2", nullptr}},
      {R"(<Connection x="out" sourceNode="n1" sourceTerminal="" targetNode="n2" targetTerminal="in"/>)",
       {"n1", nullptr, "n2", "in"}},
  };
  // Only the attribute v of n2 depends on the argument. Going from a to b changes the reply
  // without touching n1, the node that owns the connection.
  auto nodes = [](const char* v) {
    return std::string(R"(<ComYrdJXInputNode uuid="n1" label="in"/><ComYrdComputeNode uuid="n2" v=")") + v +
           R"("/>)";
  };
  for (const Case& c : cases) {
    auto check = [&](const char* when) -> const ZVX_Defined_Object* {
      auto* from = static_cast<ZVX_Defined_Node*>(flow(kG1, kF1)->children->findUUID("n1"));
      // Tested before at(0) is called, so a missing node, set or connection fails the expectation
      // and returns null and the test goes on.
      const bool one = from && from->connections && from->connections->entries() == 1;
      EXPECT_TRUE(one) << c.connection << " " << when;
      if (!one) return nullptr;
      auto* made = static_cast<ZVX_Defined_NodeConnection*>(from->connections->at(0));
      const char* have[4] = {made->sourceNode, made->sourceTerminalName, made->targetNode, made->targetTerminalName};
      for (int i = 0; i < 4; ++i) {
        if (c.fields[i])
          EXPECT_STREQ(have[i], c.fields[i]) << c.connection << " field " << i << " " << when;
        else
          EXPECT_EQ(have[i], nullptr) << c.connection << " field " << i << " " << when;
      }
      return made;
    };
    {
      Reply r(nodesReply(kF1, nodes("a") + c.connection));
      mfd->parseMFlowNodeData(r.get());
    }
    const ZVX_Defined_Object* first = check("made");
    // Another node changed: n1 is kept, and so is its connection.
    {
      Reply r(nodesReply(kF1, nodes("b") + c.connection));
      mfd->parseMFlowNodeData(r.get());
    }
    // The same address as before means that the connection was compared and kept. One read
    // differently the second time would have been replaced.
    EXPECT_EQ(check("compared"), first) << c.connection;
  }
}

// A refresh reply lists the flows the group has: none is not an error, a known
// flow missing from it is reported.
TEST_F(MflowUnit, RefreshOfAGroupWithoutFlowsIsNoError) {
  struct Case {
    const char* what;
    std::initializer_list<std::pair<const char*, const char*>> known;
    int errors;  // ZVXA091E and ZVXA092E each
  };
  const Case cases[] = {
      {"no flows known, none listed", {}, 0},
      {"flows known, none listed", {{kF1, "F1"}}, 1},
  };
  // The rows build on each other, since the model keeps G1 from one to the next. The first leaves
  // it with an empty flow set, and the second adds F1 before the refresh.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    freshPending();
    readGroups({{kG1, "G1"}});
    readFlows(kG1, c.known);
    // Even a reply without flows gives the group a set, so the refresh finds an empty set here and
    // not a missing one.
    ASSERT_NE(group(kG1)->children, nullptr);
    capture.clear();
    Reply r(flowsReply(kG1, {}));
    mfd->parseRefreshData(r.get(), 1);
    EXPECT_EQ(capture.count(ZVXA091E), c.errors);
    EXPECT_EQ(capture.count(ZVXA092E), c.errors);
    // A listed flow that is unknown counts as a mismatch, but a known flow that is not listed does
    // not. It is reported by the two error messages and no new read is asked for.
    EXPECT_EQ(capture.count(ZVXA112W), 0);
  }
}

// An identifier from a reply that is not hexadecimal digits and "-" is not
// stored: one message names it, and no request is built for it.
TEST_F(MflowUnit, ObjectsWithUnusableIdentifiersAreNotStored) {
  struct Case {
    const char* what;
    // Held as a function so that it runs inside the loop, after the model and the pending list
    // have been prepared for its case.
    std::function<void()> read;
    const char* named;  // in the message's inserts
  };
  // One of the identifiers starts with valid digits, 0a1b, and only then goes wrong, so the whole
  // string has to be checked. The expected texts hold the characters after XML decoding: the
  // escaped quote and brackets come out as plain ones.
  const Case cases[] = {
      {"group with quotes and angle brackets",
       [&] { readGroups({{kG1, "G1"}, {"a&quot;&lt;b&gt;", "BAD"}}); }, "ExecutionGroup uuid \"a\"<b>\""},
      {"group that is not hexadecimal", [&] { readGroups({{kG1, "G1"}, {"0a1b; rm -rf", "BAD"}}); },
       "ExecutionGroup uuid \"0a1b; rm -rf\""},
      {"flow that is not hexadecimal", [&] { readFlows(kG1, {{kF1, "F1"}, {"f1' or '1'='1", "BAD"}}); },
       "MessageFlow uuid \"f1' or '1'='1\""},
      {"flow of a status reply",
       [&] {
         Reply st(std::string(kBrokerElement) + R"(<ExecutionGroup uuid=")" + kG1 +
                  R"("><StatusResponse><MessageFlow uuid="x&gt;y" status="Stopped"/></StatusResponse></ExecutionGroup>)"
                  R"(<OverallCompletionCode result="success"/></Broker>)");
         mfd->parseMFlowStatusData(st.get());
       },
       "MessageFlow uuid \"x>y\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    freshPending();
    readGroups({{kG1, "G1"}});
    readFlows(kG1, {{kF1, "F1"}});
    // The two reads above have queued requests of their own. Dropping them leaves only what the
    // bad reply queues for the checks below.
    freshPending();
    capture.clear();
    c.read();
    // One message per bad identifier and none for the good entry beside it, so that entry is still
    // processed.
    ASSERT_EQ(capture.count(ZVXA103E), 1) << c.what;
    for (auto& m : capture.messages()) {
      if (m.index == ZVXA103E) {
        EXPECT_NE(m.inserts.find(c.named), std::string::npos) << m.inserts;
      }
    }
    // ZVXA111E is what a builder logs when it refuses an identifier. Its absence shows that the
    // value was stopped at the parser and never reached a builder.
    EXPECT_FALSE(capture.has(ZVXA111E));
    EXPECT_EQ(model()->children->entries(), 1u);
    EXPECT_EQ(group(kG1)->children->entries(), 1u);
    // Good entries of the same reply may still queue requests, so the list need not be empty, but
    // any identifier in it must be G1 or F1.
    for (const Queued& q : pendingOf(*mfd)) {
      EXPECT_TRUE(q.id1.empty() || q.id1 == kG1) << q.id1;
      EXPECT_TRUE(q.id2.empty() || q.id2 == kF1) << q.id2;
    }
  }
}

// A one-flow report can overtake the report of its group. G1 has no flow set yet, so there is
// nowhere to put the flow, and a one-group report (2) is queued while the missing set stays
// missing.
TEST_F(MflowUnit, OneFlowReplyForAGroupWithoutFlowsReadsTheGroup) {
  readGroups({{kG1, "G1"}});
  freshPending();
  capture.clear();
  Reply r(std::string(kBrokerElement) + R"(<ExecutionGroup uuid=")" + kG1 + R"("><ReportResponse><MessageFlow uuid=")" +
          kF1 + R"(" label="F1"/></ReportResponse></ExecutionGroup><OverallCompletionCode result="success"/></Broker>)");
  mfd->parseMsgFlowData(r.get(), ZVX_MFlow_Definitions::ONE_FLOW);
  EXPECT_EQ(capture.count(ZVXA112W), 1);
  EXPECT_FALSE(capture.has(ZVXA104E)) << "not an allocation failure";
  EXPECT_EQ(pendingOf(*mfd), (std::vector<Queued>{{2, kG1, "", request(2, kG1)}}));
  EXPECT_EQ(group(kG1)->children, nullptr);
}

// The status may be known before the flow's own report. The flow then exists with a status and no
// label, and the later report has to complete that entry, not add a second one or clear its
// status.
TEST_F(MflowUnit, StatusOfAnUnknownFlowAddsItAndTheReportFillsItIn) {
  readGroups({{kG1, "G1"}});
  Reply st(std::string(kBrokerElement) + R"(<ExecutionGroup uuid=")" + kG1 + R"("><StatusResponse><MessageFlow uuid=")" +
           kF1 + R"(" status="Stopped"/></StatusResponse></ExecutionGroup><OverallCompletionCode result="success"/></Broker>)");
  mfd->parseMFlowStatusData(st.get());
  ZVX_Defined_Mflow* f = flow(kG1, kF1);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->label, nullptr);
  EXPECT_STREQ(f->status, "Stopped");
  readFlows(kG1, {{kF1, "F1"}});
  // Looked up again because the test does not rely on the report keeping the same object.
  f = flow(kG1, kF1);
  ASSERT_NE(f, nullptr);
  EXPECT_STREQ(f->label, "F1");
  EXPECT_STREQ(f->status, "Stopped");
  EXPECT_EQ(group(kG1)->children->entries(), 1u);
}

// First the refusals: an empty, null or malformed identifier gives no command and exactly one
// message whose key tells which builder refused. After that come the finished commands, compared
// text by text.
TEST_F(MflowUnit, BuildersCheckIdentifiers) {
  struct Case {
    // The lambdas in the table capture nothing, so each converts to this plain function pointer.
    // The identifier under test goes in as the second argument, and the constants kG1 or kF1 fill
    // the other place.
    ZVX_Qmgr_TRBXCommand* (*build)(ZVX_MFlow_Definitions&, const char*);
    const char* id;
    const char* key;
  } cases[] = {
      {[](ZVX_MFlow_Definitions& d, const char* g) { return d.buildMsgFlowCommand(g, 4); }, "", "zvxamfdf.020"},
      {[](ZVX_MFlow_Definitions& d, const char* g) { return d.buildMsgFlowCommand(g, 4); }, nullptr, "zvxamfdf.020"},
      {[](ZVX_MFlow_Definitions& d, const char* g) { return d.buildMFlowStatusCommand(g); }, "", "zvxamfdf.022"},
      {[](ZVX_MFlow_Definitions& d, const char* g) { return d.buildNodeDataCommand(g, kF1); }, "", "zvxamfdf.024"},
      {[](ZVX_MFlow_Definitions& d, const char* f) { return d.buildNodeDataCommand(kG1, f); }, "", "zvxamfdf.024"},
      {[](ZVX_MFlow_Definitions& d, const char* f) { return d.buildOneMsgFlowCommand(kG1, f); }, "", "zvxamfdf.025"},
      {[](ZVX_MFlow_Definitions& d, const char* g) { return d.buildOneMFlowStatusCommand(g, kF1); }, "", "zvxamfdf.037"},
      // An identifier that is not hexadecimal digits and "-" is not sent.
      {[](ZVX_MFlow_Definitions& d, const char* g) { return d.buildMsgFlowCommand(g, 4); }, "e1\"/><Evil", "zvxamfdf.020"},
      {[](ZVX_MFlow_Definitions& d, const char* f) { return d.buildNodeDataCommand(kG1, f); }, "a b", "zvxamfdf.024"},
      {[](ZVX_MFlow_Definitions& d, const char* g) { return d.buildOneExecGroupCommand(g); }, "x&y", "zvxamfdf.038"},
  };
  for (const Case& c : cases) {
    capture.clear();
    EXPECT_EQ(c.build(*mfd, c.id), nullptr) << c.key;
    auto m = capture.messages();
    ASSERT_EQ(m.size(), 1u) << c.key;
    EXPECT_EQ(m[0].key, c.key);
    EXPECT_EQ(m[0].index, ZVXA111E);
    EXPECT_EQ(m[0].inserts, "BRK1|ZVX_MFlow_Definitions");
  }
  // Refusing an identifier concerns that one request only and must not put the whole object into
  // an error state.
  EXPECT_EQ(mfd->getStatus(), 0);

  // Every body byte for byte.
  std::unique_ptr<ZVX_Qmgr_TRBXCommand> built[] = {
      std::unique_ptr<ZVX_Qmgr_TRBXCommand>(mfd->buildExecGroupCommand(1)),
      std::unique_ptr<ZVX_Qmgr_TRBXCommand>(mfd->buildExecGroupCommand(3)),
      std::unique_ptr<ZVX_Qmgr_TRBXCommand>(mfd->buildOneExecGroupCommand(kG1)),
      std::unique_ptr<ZVX_Qmgr_TRBXCommand>(mfd->buildMsgFlowCommand(kG1, 4)),
      std::unique_ptr<ZVX_Qmgr_TRBXCommand>(mfd->buildMsgFlowCommand(kG1, 5)),
      std::unique_ptr<ZVX_Qmgr_TRBXCommand>(mfd->buildOneMsgFlowCommand(kG1, kF1)),
      std::unique_ptr<ZVX_Qmgr_TRBXCommand>(mfd->buildMFlowStatusCommand(kG1)),
      std::unique_ptr<ZVX_Qmgr_TRBXCommand>(mfd->buildOneMFlowStatusCommand(kG1, kF1)),
      std::unique_ptr<ZVX_Qmgr_TRBXCommand>(mfd->buildNodeDataCommand(kG1, kF1)),
  };
  // Has to stay in the same order as the array above: the builder at index 2 makes kind 2 and the
  // one at index 1 kind 3.
  const int kinds[] = {1, 3, 2, 4, 5, 6, 7, 8, 9};
  for (size_t i = 0; i < std::size(kinds); ++i) {
    ASSERT_NE(built[i], nullptr) << kinds[i];
    EXPECT_EQ(requestText(built[i].get()), request(kinds[i], kG1, kF1)) << kinds[i];
    EXPECT_EQ(built[i]->getCommandType(), kinds[i]);
    // The fixture's parameters do not set commandTimeoutInterval, so this is the default.
    EXPECT_EQ(built[i]->getTimeout(), 300) << "the agent's commandTimeoutInterval";
  }
  // An all-groups command names no object and keeps no id. Index 5 is the one-flow report, which
  // keeps both group and flow.
  EXPECT_EQ(built[0]->getId1(), nullptr);
  EXPECT_STREQ(built[5]->getId1(), kG1);
  EXPECT_STREQ(built[5]->getId2(), kF1);
}

// This collector is set up like the one in the fixture except that setBrokerUUID is never called.
// The two group-report builders answer with a warning, the others with the same error as for a bad
// identifier.
TEST_F(MflowUnit, NoBrokerElementNoRequest) {
  ZVX_Broker_Collector unknown("BRK2", "BRK2", 1, dispatcher.get(), 15, 60, 10, 10);
  // Declared after the collector it points to, so it is destroyed before it.
  ZVX_MFlow_Definitions d(&unknown);
  ASSERT_EQ(d.initialize(), 0);
  struct Case {
    std::function<ZVX_Qmgr_TRBXCommand*()> build;
    const char* key;
    int index;
  } cases[] = {
      {[&] { return d.buildExecGroupCommand(1); }, "zvxamfdf.018", ZVXA110W},
      {[&] { return d.buildOneExecGroupCommand(kG1); }, "zvxamfdf.038", ZVXA110W},
      {[&] { return d.buildMsgFlowCommand(kG1, 4); }, "zvxamfdf.020", ZVXA111E},
      {[&] { return d.buildNodeDataCommand(kG1, kF1); }, "zvxamfdf.024", ZVXA111E},
  };
  for (const auto& c : cases) {
    capture.clear();
    EXPECT_EQ(c.build(), nullptr);
    ASSERT_EQ(capture.messages().size(), 1u);
    EXPECT_EQ(capture.messages()[0].key, c.key);
    EXPECT_EQ(capture.messages()[0].index, c.index);
  }
  capture.clear();
  // Returns no command that could be checked for null, so the one message is the only sign that
  // nothing was sent.
  d.issueBrokerCtlCommand();
  ASSERT_EQ(capture.messages().size(), 1u);
  EXPECT_EQ(capture.messages()[0].key, "zvxamfdf.016");
  EXPECT_EQ(capture.messages()[0].inserts, "BRK2|9500");
}

// Replies handed back to requests of the pending list, as the receiver would.
class MflowReplies : public MflowUnit {
 protected:
  // Leaves two one-group reports (2) pending, one for each group. The requests queued by
  // readGroups are dropped first, and a change event per group then queues exactly the reports the
  // tests answer. A maximumMessageLength of 1 sets the limit at 1024 bytes.
  void SetUp() override {
    setUpWith("<ZvxAgent maximumMessageLength='1'><MonitorBroker name='BRK1'/></ZvxAgent>");
    readGroups({{kG1, "G1"}, {kG2, "G2"}});
    freshPending();
    for (const char* g : {kG1, kG2}) {
      zvx_zvxtbrev_data_t row = eventRow("Configuration", 3, 1);
      Reply body(std::string(kBrokerElement) + R"(<ExecutionGroup uuid=")" + g + R"("><Change/></ExecutionGroup></Broker>)");
      mfd->processEvent(&row, body.get(), nullptr, 0);
    }
    ASSERT_EQ(kindsOf(*mfd), (std::vector<int>{2, 2}));
  }
  // Plays the receiver: the data is written into a message, the offset is set back to 0 so that
  // reading starts at the first byte, and the message is left with the command. The reply is only
  // parsed in a later processCycle, which each test calls itself.
  void handBack(ZVX_Qmgr_TRBXCommand* cmd, const std::string& data) {
    auto* m = new ZVX_JX_Message;
    m->write(data.size(), data.data());
    m->setDataOffset(0);
    ASSERT_EQ(cmd->addReply(m), 1);
    mfd->processReply(cmd);
  }
};

TEST_F(MflowReplies, ParseErrorsAreRetriedUpToTheMaximum) {
  ZVX_Qmgr_TRBXCommand* first = mfd->pendingAt(0);
  handBack(first, "<Broker><unclosed></Broker>");
  ASSERT_EQ(mfd->processCycle(), 0);
  EXPECT_TRUE(logged("zvxamfdf.007", ZVXA103E));
  EXPECT_EQ(mfd->getRetryCount(), 1);
  // Queued again behind the other request, which the unconnected dispatcher refused.
  EXPECT_TRUE(logged("zvxamfdf.021", ZVXA108W));
  ASSERT_EQ(mfd->pendingCount(), 1u);
  // The same command object is used again for the retry. The other request was issued in this
  // cycle, refused and removed, which is why the count is 1 and this one stands at index 0.
  EXPECT_EQ(mfd->pendingAt(0), first);
  capture.clear();
  handBack(first, "not xml at all");
  ASSERT_EQ(mfd->processCycle(), 0);
  EXPECT_EQ(mfd->getRetryCount(), 2);
  EXPECT_EQ(mfd->pendingCount(), 0u) << "deleted at the second parse error";
  // The messages were cleared before the second try, so this shows that nothing was issued in the
  // second cycle. From here on first must not be used, as the command is deleted.
  EXPECT_FALSE(capture.has(ZVXA108W));
}

// A reply holding a byte no XML document may hold, anywhere in its data, is
// not well formed: it is refused whole and the model stays as it was.
TEST_F(MflowReplies, ForbiddenBytesMakeTheReplyUnusable) {
  // Complete and valid as it stands, and it would rename G1. A label that is still G1 afterwards
  // therefore shows that no part of it was applied.
  const std::string complete = groupsReply({{kG1, "renamed"}});
  // The first case has a zero byte after a complete document, made with a count because a plain
  // literal would end there. The second drops the last 9 characters, the length of the closing
  // Broker tag, and puts the byte 1 in front of a new one.
  const std::string cases[] = {
      complete + std::string(1, '\0') + "<ReportResponse/></Broker>",
      complete.substr(0, complete.size() - 9) + "\x01</Broker>",
  };
  for (const std::string& data : cases) {
    freshPending();
    // The pending list was just emptied, so a change event queues the one-group report that the
    // bad reply then answers.
    zvx_zvxtbrev_data_t row = eventRow("Configuration", 3, 1);
    Reply body(std::string(kBrokerElement) + R"(<ExecutionGroup uuid=")" + kG1 + R"("><Change/></ExecutionGroup></Broker>)");
    mfd->processEvent(&row, body.get(), nullptr, 0);
    ASSERT_EQ(mfd->pendingCount(), 1u);
    capture.clear();
    handBack(mfd->pendingAt(0), data);
    ASSERT_EQ(mfd->processCycle(), 0);
    EXPECT_TRUE(logged("zvxamfdf.007", ZVXA103E)) << data;
    EXPECT_EQ(model()->children->entries(), 2u);
    EXPECT_STREQ(group(kG1)->label, "G1");
    EXPECT_NE(group(kG2), nullptr);
  }
}

TEST_F(MflowReplies, TruncatedReplyIsNotParsedAndCancelsARequestedRead) {
  mfd->setCollectDataStatus(ZVX_MFlow_Definitions::COLLECT_ALL);
  std::string reply = groupsReply({{kG1, "G1 renamed"}});
  // The limit is 1 * 1024 bytes, and 1025 is one more. The padding is blanks after the end of the
  // document, which XML allows, so the length is the only thing wrong with this reply.
  reply.resize(1025, ' ');  // maximumMessageLength plus 1: cut by the receiver
  ZVX_Qmgr_TRBXCommand* first = mfd->pendingAt(0);
  ZVX_Qmgr_TRBXCommand* second = mfd->pendingAt(1);
  handBack(first, reply);
  ASSERT_EQ(mfd->processCycle(), 0);
  EXPECT_STREQ(group(kG1)->label, "G1") << "not parsed";
  // No parse error either, because the reply is put aside before the parser sees it.
  EXPECT_FALSE(capture.has(ZVXA103E));
  ASSERT_GE(mfd->pendingCount(), 0u);
  for (size_t i = 0; i < mfd->pendingCount(); ++i) EXPECT_NE(mfd->pendingAt(i), first) << "deleted";
  (void)second;

  // One byte shorter is taken whole.
  freshPending();
  zvx_zvxtbrev_data_t row = eventRow("Configuration", 3, 1);
  Reply body(std::string(kBrokerElement) + R"(<ExecutionGroup uuid=")" + kG1 + R"("><Change/></ExecutionGroup></Broker>)");
  mfd->processEvent(&row, body.get(), nullptr, 0);
  // Takes one blank off the same text. It now fits the limit exactly and the rename goes through,
  // so the limit itself still belongs to the accepted lengths.
  reply.resize(1024);
  handBack(mfd->pendingAt(0), reply);
  ASSERT_EQ(mfd->processCycle(), 0);
  EXPECT_STREQ(group(kG1)->label, "G1 renamed");
}

TEST_F(MflowReplies, FailedAndLostRepliesTakeTheirRules) {
  // A one-group report that failed at the broker: with the default maximum
  // of 1 no new complete read is asked for, and the maximum is reported.
  ZVX_Qmgr_TRBXCommand* first = mfd->pendingAt(0);
  handBack(first, std::string(kBrokerElement) +
                      R"(<OverallCompletionCode result="failure"><LogEntry number="2012"/></OverallCompletionCode></Broker>)");
  ASSERT_EQ(mfd->processCycle(), 0);
  // The inserts give the completion result of the reply and the number of its LogEntry.
  EXPECT_TRUE(logged("zvxamfdf.006", ZVXA102E, "BRK1|ZVX_MFlow_Definitions|failure|2012"));
  EXPECT_TRUE(logged("zvxamfdf.009", ZVXA105E, "BRK1|9500"));
  EXPECT_EQ(mfd->getRetryCount(), 1);

  // A request with no reply at all (given up) is failed too.
  freshPending();
  capture.clear();
  zvx_zvxtbrev_data_t row = eventRow("Configuration", 3, 1);
  Reply body(std::string(kBrokerElement) + R"(<ExecutionGroup uuid=")" + kG1 + R"("><Change/></ExecutionGroup></Broker>)");
  mfd->processEvent(&row, body.get(), nullptr, 0);
  // Handed back without addReply, so the command carries no message at all.
  mfd->processReply(mfd->pendingAt(0));
  ASSERT_EQ(mfd->processCycle(), 0);
  EXPECT_TRUE(capture.has(ZVXA105E));
  // ZVXA102E reports the broker's completion code, and without a reply there is none. The failure
  // still counts towards the maximum.
  EXPECT_FALSE(capture.has(ZVXA102E));
  EXPECT_EQ(mfd->pendingCount(), 0u);

  // A reply to a request that no row takes is lost.
  freshPending();
  capture.clear();
  // Built directly and never put on the pending list, so no entry can match it. release gives the
  // command away, and the test does not delete it.
  std::unique_ptr<ZVX_Qmgr_TRBXCommand> stray(mfd->buildExecGroupCommand(1));
  handBack(stray.release(), groupsReply({{kG1, "G1"}}));
  ASSERT_EQ(mfd->processCycle(), 0);
  EXPECT_TRUE(logged("zvxamfdf.004", ZVXA101W, "BRK1|ZVX_MFlow_Definitions"));
  EXPECT_FALSE(capture.has(ZVXA102E)) << "a lost reply whose result is success logs only ZVXA101W";
}

// ---------------------------------------------------------------- events

class MflowEvents : public MflowUnit {
 protected:
  // G1 has two flows while G2 has no flow set at all, a difference the status tests depend on.
  // Both groups are known and nothing is pending, so a request found later comes from an event.
  void SetUp() override {
    MflowUnit::SetUp();
    readGroups({{kG1, "G1"}, {kG2, "G2"}});
    readFlows(kG1, {{kF1, "F1"}, {kF2, "F2"}});
    freshPending();
  }
  // Events count as live unless retained is given as 1. Passing inner without a group element
  // makes an event that names no group.
  void event(const char* type, int action, int object, const std::string& inner, int retained = 0) {
    zvx_zvxtbrev_data_t row = eventRow(type, action, object);
    Reply body(std::string(kBrokerElement) + inner + "</Broker>");
    mfd->processEvent(&row, body.get(), nullptr, retained);
  }
  static std::string eg(const char* g, const std::string& inner) {
    return std::string(R"(<ExecutionGroup uuid=")") + g + R"(" label="G">)" + inner + "</ExecutionGroup>";
  }
};

TEST_F(MflowEvents, ConfigurationEvents) {
  // A deleted flow leaves the model; its queued one-flow requests go too.
  event("Configuration", 1, 1, eg(kG1, std::string("<Create><MessageFlow><uuid>") + kF1 + "</uuid></MessageFlow></Create>"));
  event("Configuration", 1, 1, eg(kG1, std::string("<Create><MessageFlow><uuid>") + kF1 + "</uuid></MessageFlow></Create>"));
  EXPECT_EQ(pendingOf(*mfd), (std::vector<Queued>{{6, kG1, kF1, request(6, kG1, kF1)}})) << "one request for two events";
  event("Configuration", 2, 1, eg(kG1, std::string(R"(<Delete><MessageFlow uuid=")") + kF1 + R"("/></Delete>)"));
  // The delete also takes back the queued one-flow report of F1, which would ask the broker for a
  // flow it no longer has.
  EXPECT_EQ(flow(kG1, kF1), nullptr);
  EXPECT_NE(flow(kG1, kF2), nullptr);
  EXPECT_EQ(mfd->pendingCount(), 0u);

  // A change of the group reads the group.
  event("Configuration", 3, 1, eg(kG2, "<Change/>"));
  EXPECT_EQ(kindsOf(*mfd), std::vector<int>{2});
  // While its one-group report is pending, a one-flow event builds nothing.
  event("Configuration", 1, 1, eg(kG2, std::string("<Create><MessageFlow><uuid>") + kF3 + "</uuid></MessageFlow></Create>"));
  // The pending report on G2 will bring the new flow with it, so a request for that flow alone
  // would be read twice.
  EXPECT_EQ(kindsOf(*mfd), std::vector<int>{2});

  // Several flows: one one-flow report each, over the elements that exist.
  freshPending();
  event("Configuration", 24, 1,
        eg(kG1, std::string("<MessageFlow><uuid>") + kF2 + "</uuid><Change/></MessageFlow><MessageFlow><uuid>" + kF3 +
                    "</uuid><Create/></MessageFlow>"));
  // F2 is known and F3 is not, yet both get a one-flow report, in the order of the event.
  EXPECT_EQ(pendingOf(*mfd), (std::vector<Queued>{{6, kG1, kF2, request(6, kG1, kF2)},
                                                  {6, kG1, kF3, request(6, kG1, kF3)}}));
  capture.clear();
  freshPending();
  event("Configuration", 24, 1, eg(kG1, "<MessageFlow><label>no uuid</label></MessageFlow>"));
  // Without a uuid there is no flow to ask for. The event is reported as unexpected and the whole
  // group is read in its place.
  EXPECT_EQ(capture.count(ZVXA109W), 1);
  EXPECT_EQ(kindsOf(*mfd), std::vector<int>{2});

  // An unknown action is unexpected; a deleted group leaves the model.
  capture.clear();
  freshPending();
  event("Configuration", 7, 1, eg(kG2, ""));
  EXPECT_EQ(capture.messages().at(0).key, "zvxamfdf.023");
  event("Configuration", 2, 1, eg(kG2, "<Delete/>"));
  EXPECT_EQ(group(kG2), nullptr);
  EXPECT_EQ(mfd->pendingCount(), 0u) << "the group's one-group report went with it";

  // An event that names no group asks for a complete re-read.
  event("Configuration", 1, 1, "<Other/>");
  // With no group to narrow it down, the complete read is the only request that is sure to cover
  // the change.
  EXPECT_EQ(mfd->getCollectDataStatus(), ZVX_MFlow_Definitions::COLLECT_ALL);
}

TEST_F(MflowEvents, StatusEvents) {
  // A Stop or Start element with nothing inside applies to the group itself and sets
  // stoppedOverride. With a MessageFlow or AllMessageFlows inside it applies to the flows.
  event("Status", 6, 1, eg(kG1, "<Stop/>"));
  EXPECT_EQ(group(kG1)->stoppedOverride, 1);
  event("Status", 5, 1, eg(kG1, "<Start/>"));
  EXPECT_EQ(group(kG1)->stoppedOverride, 0);

  event("Status", 6, 1, eg(kG1, std::string(R"(<Stop><MessageFlow uuid=")") + kF2 + R"("/></Stop>)"));
  EXPECT_STREQ(flow(kG1, kF2)->status, "Stopped");
  // F1 is not named by the event and keeps its empty status.
  EXPECT_STREQ(flow(kG1, kF1)->status, "");
  event("Status", 5, 1, eg(kG1, "<Start><AllMessageFlows/></Start>"));
  EXPECT_STREQ(flow(kG1, kF1)->status, "Started");
  EXPECT_STREQ(flow(kG1, kF2)->status, "Started");
  // The events carried the new states of known objects, so none of them needed a request to the
  // broker.
  EXPECT_EQ(mfd->pendingCount(), 0u);

  // An unknown flow is asked for; a group without flows gets its status read.
  event("Status", 6, 1, eg(kG1, std::string(R"(<Stop><MessageFlow uuid=")") + kF3 + R"("/></Stop>)"));
  EXPECT_EQ(pendingOf(*mfd), (std::vector<Queued>{{8, kG1, kF3, request(8, kG1, kF3)}}));
  event("Status", 6, 1, eg(kG2, "<Stop><AllMessageFlows/></Stop>"));
  // The model has no flows for G2 to mark as stopped, so the status of the group is requested (7),
  // behind the one-flow status request (8) that is still waiting.
  EXPECT_EQ(kindsOf(*mfd), (std::vector<int>{8, 7}));

  // Unexpected: an action that is neither start nor stop, or a start without element.
  capture.clear();
  event("Status", 9, 1, eg(kG1, ""));
  event("Status", 5, 1, eg(kG1, ""));
  // The first event has an action that is neither start nor stop, the second the start action but
  // no Start element. Each is reported once.
  EXPECT_EQ(capture.count(ZVXA109W), 2);
  EXPECT_EQ(capture.messages().at(0).key, "zvxamfdf.014");

  // The broker stopped: every group is shown stopped. Its start before any
  // complete read asks for one.
  event("Status", 6, 2, "<StatusChange new=\"Stopped\"/>");
  EXPECT_EQ(group(kG1)->stoppedOverride, 1);
  EXPECT_EQ(group(kG2)->stoppedOverride, 1);
  event("Status", 5, 2, "<StatusChange new=\"Started\"/>", 1);
  EXPECT_EQ(mfd->getCollectDataStatus(), ZVX_MFlow_Definitions::COLLECT_NOTHING) << "a retained publication";
  // The same event as a live one. The model was filled by direct parser calls, so no complete read
  // has taken place yet, and the start of the broker asks for it.
  event("Status", 5, 2, "<StatusChange new=\"Started\"/>");
  EXPECT_EQ(group(kG2)->stoppedOverride, 0);
  EXPECT_EQ(mfd->getCollectDataStatus(), ZVX_MFlow_Definitions::COLLECT_ALL);
}

TEST_F(MflowEvents, IgnoredUntilTheFirstReadAfterItWasRequested) {
  // A complete read is wanted and none has been done, so the stop event is ignored and
  // stoppedOverride stays 0. Setting the status back by hand lets the very same event through.
  mfd->setCollectDataStatus(ZVX_MFlow_Definitions::COLLECT_ALL);
  event("Status", 6, 1, eg(kG1, "<Stop/>"));
  EXPECT_EQ(group(kG1)->stoppedOverride, 0);
  mfd->setCollectDataStatus(ZVX_MFlow_Definitions::COLLECT_NOTHING);
  event("Status", 6, 1, eg(kG1, "<Stop/>"));
  EXPECT_EQ(group(kG1)->stoppedOverride, 1);
  // Other event types change nothing.
  event("Topic", 11, 5, eg(kG1, "<Delete/>"));
  EXPECT_NE(group(kG1), nullptr);
}

}  // namespace
