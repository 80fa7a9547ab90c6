// The message-flow definitions against the simulated broker.
#include <algorithm>

#include "against_broker.h"
#include "zvx_util.h"

using namespace deftest;

namespace {

// Pins the exact request order of a first complete read: the broker control report, the all-groups
// report, then a group-flows (4) and a status (7) request per group, and the node requests (9)
// last. Those can only be queued once a group-flows reply has named the flows, and they join the
// end of the queue. Two groups of two flows give 2 + 4 + 4 = 10 requests.
TEST_F(MflowAgainstBroker, FreshBrokerIsReadOneRequestAtATime) {
  sim->setReplyDelay(30);  // overlapping requests would show
  ASSERT_TRUE(readAll()) << messagesText();
  settle();
  SimBroker b = sim->snapshot();
  const std::string g1 = b.groups[0].uuid, g2 = b.groups[1].uuid;
  std::vector<std::string> expected = {
      request(0),
      request(1),
      request(4, g1),
      request(7, g1),
      request(4, g2),
      request(7, g2),
      request(9, g1, b.groups[0].flows[0].uuid),
      request(9, g1, b.groups[0].flows[1].uuid),
      request(9, g2, b.groups[1].flows[0].uuid),
      request(9, g2, b.groups[1].flows[1].uuid),
  };
  std::vector<std::string> got;
  for (const auto& c : sim->captured()) got.push_back(c.data);
  EXPECT_EQ(got, expected);
  EXPECT_EQ(sim->stats().maxInFlight, 1);
  expectModelMatches(b);
  // These ids stand for a lost reply (101W), a failed one (102E), an unparsable one (103E), the
  // retry maximum (105E), a request given up (107W), one the dispatcher refused (108W) and a
  // mismatch with the model (112W). An undisturbed read logs none of them.
  for (int id : {ZVXA101W, ZVXA102E, ZVXA103E, ZVXA105E, ZVXA107W, ZVXA108W, ZVXA112W})
    EXPECT_FALSE(capture.has(id)) << messagesText();
  EXPECT_EQ(mfd->getCollectDataStatus(), ZVX_MFlow_Definitions::COLLECT_NOTHING);
  EXPECT_EQ(mfd->refreshCount(), 2u) << "the group-flows reports are kept for refreshes";
}

TEST_F(MflowAgainstBroker, EventsUpdateTheModel) {
  ASSERT_TRUE(readAll()) << messagesText();
  SimBroker b = sim->snapshot();
  const std::string g1 = b.groups[0].uuid, g2 = b.groups[1].uuid;
  const std::string f1 = b.groups[0].flows[0].uuid, f2 = b.groups[0].flows[1].uuid;

  // After each change the test waits for its effect in the model before making the next one, so an
  // event that goes missing fails at its own step.
  ASSERT_TRUE(sim->deleteFlow(g1, f1));
  ASSERT_TRUE(drive([&] { return flow(g1, f1) == nullptr; })) << messagesText();
  EXPECT_NE(flow(g1, f2), nullptr);

  // Stopping a group shows in its stoppedOverride (1, and 0 again after the start), while stopping
  // a flow shows in the flow's status text.
  ASSERT_TRUE(sim->setGroupRunning(g2, false));
  ASSERT_TRUE(drive([&] { return group(g2)->stoppedOverride == 1; }));
  ASSERT_TRUE(sim->setFlowRunning(g1, f2, false));
  ASSERT_TRUE(drive([&] { return std::string(flow(g1, f2)->status) == "Stopped"; }));
  ASSERT_TRUE(sim->setGroupRunning(g2, true));
  ASSERT_TRUE(drive([&] { return group(g2)->stoppedOverride == 0; }));

  // A deployed flow: a one-flow report and, with node data, its nodes.
  SimBroker next = sim->snapshot();
  brokersim::SimFlow added = next.groups[1].flows[0];
  added.uuid = "f0000000-0000-4000-8000-0000000000aa";
  added.label = "ADDED";
  // The copied nodes get new uuids through their first character. Both ends of each connection
  // need the same change, or they would name nodes of the flow that was copied.
  for (auto& n : added.nodes) n.uuid[0] = 'c';
  for (auto& c : added.connections) c.sourceNode[0] = c.targetNode[0] = 'c';
  next.groups[1].flows.push_back(added);
  // Counting the requests so far lets the later comparison cover just those the new flow causes.
  size_t before = sim->captured().size();
  sim->replaceBroker(next);
  ASSERT_TRUE(drive([&] {
    ZVX_Defined_Mflow* f = flow(g2, added.uuid);
    return f && f->children && f->children->entries() == added.nodes.size();
  })) << messagesText();
  settle();
  std::vector<std::string> after;
  auto all = sim->captured();
  for (size_t i = before; i < all.size(); ++i) after.push_back(all[i].data);
  // Only the new flow is read: its report (6), its status (8) and its nodes (9). No all-groups or
  // group-flows request may appear, which would mean that one deployed flow costs a wider read.
  EXPECT_EQ(after, (std::vector<std::string>{request(0), request(6, g2, added.uuid), request(8, g2, added.uuid),
                                             request(9, g2, added.uuid)}))
      << "a burst after an idle spell starts with the broker control report";
  expectModelMatches(sim->snapshot());

  // A deleted group leaves the model with everything below it.
  ASSERT_TRUE(sim->deleteGroup(g1));
  ASSERT_TRUE(drive([&] { return group(g1) == nullptr; }));
  EXPECT_EQ(model()->children->entries(), 1u);
  int recorded = 0;
  zvx_zvxtbrev_data_t row;
  for (int start = -1, current = 0; bc->getNextBrokerEvent(&row, &start, &current);) ++recorded;
  // The six are f1 deleted, g2 stopped, f2 stopped, g2 started, a flow deployed and g1 deleted.
  // The check is a lower bound, so a change may publish more than one event.
  EXPECT_GE(recorded, 6) << "every configuration and status publication is a recorded broker event";
}

TEST_F(MflowAgainstBroker, FailedStatusReplyReReadsAndKeepsTheGroup) {
  sim->addFault(brokersim::REQ_GROUP_STATUS, Action::Fail, 1);
  ASSERT_TRUE(readAll()) << messagesText();
  settle();
  EXPECT_TRUE(logged("zvxamfdf.006", ZVXA102E, "BRK1|ZVX_MFlow_Definitions|failure|2099")) << messagesText();
  EXPECT_FALSE(capture.has(ZVXA105E)) << "retry 1 is below the maximum of 2";
  int allGroups = 0;
  // Each comparison adds 1 or 0. The first read contributes one all-groups request and the re-read
  // after the failure the second.
  for (const std::string& k : capturedKinds()) allGroups += k == "groups";
  EXPECT_EQ(allGroups, 2) << "the failed status request re-reads the groups";
  expectModelMatches(sim->snapshot());
  EXPECT_EQ(sim->stats().maxInFlight, 1);
}

// With the reply dropped there is no completion code to act on, so the loss can only be noticed by
// time. It ends in one ZVXA107W and stays below the retry maximum, hence no ZVXA105E, and the
// model must still end up equal to the broker.
TEST_F(MflowAgainstBroker, LostReplyIsGivenUpAfterASecondTimeOut) {
  sim->addFault(brokersim::REQ_GROUP_FLOWS, Action::Drop, 1);
  ASSERT_TRUE(readAll()) << messagesText();
  settle();
  EXPECT_EQ(capture.count(ZVXA107W), 1) << messagesText();
  EXPECT_TRUE(logged("zvxamfdf.010", ZVXA107W, "BRK1|9500"));
  EXPECT_FALSE(capture.has(ZVXA105E));
  // The lost group-flows report went to the refresh list and a re-read of the
  // groups followed; collection went on and finished.
  expectModelMatches(sim->snapshot());
  EXPECT_EQ(sim->stats().dropped, 1);
  EXPECT_EQ(sim->stats().maxInFlight, 1);
}

TEST_F(MflowAgainstBroker, RefreshThatDoesNotMatchTheModelReReads) {
  ASSERT_TRUE(readAll()) << messagesText();
  // A group appears without an event.
  SimBroker next = sim->snapshot();
  brokersim::SimGroup extra = next.groups[0];
  extra.uuid = "e0000000-0000-4000-8000-0000000000ee";
  extra.label = "EXTRA";
  // The copied flows need uuids of their own. The node uuids can stay as copied, because nodes are
  // looked up in the set of their own flow.
  for (auto& f : extra.flows) f.uuid[0] = 'd';
  next.groups.push_back(extra);
  sim->replaceBroker(next, false);  // nobody is told
  capture.clear();
  // The model still holds the groups of the first read, so the refreshed list names one group too
  // many for it.
  mfd->processRefresh();
  ASSERT_TRUE(drive([&] { return capture.has(ZVXA112W); })) << messagesText();
  EXPECT_TRUE(logged("zvxamfdf.036", ZVXA112W, "BRK1|ZVX_MFlow_Definitions"));
  // The mismatch message comes before the new read, and the pending list can be empty at that
  // moment, so no single condition is enough. The nodes of the added group's second flow are asked
  // for last, which makes them the sign that the re-read is through.
  ASSERT_TRUE(drive([&] { return group(extra.uuid) && mfd->isCollectedOnce() && mfd->pendingCount() == 0 &&
                                 flow(extra.uuid, extra.flows[1].uuid) &&
                                 flow(extra.uuid, extra.flows[1].uuid)->children; }))
      << messagesText();
  settle();
  expectModelMatches(sim->snapshot());
}

TEST_F(MflowAgainstBroker, OversizeAndDuplicateReplies) {
  const SimBroker b = sim->snapshot();
  sim->addFault(brokersim::REQ_BROKER_CONTROL, Action::Duplicate, 1);
  // 64 * 1024 + 100 is 65636 bytes, 100 more than 64 KB, so the nodes reply is cut on receipt.
  sim->addFault(brokersim::REQ_FLOW_NODES, Action::Oversize, 1, 64 * 1024 + 100);
  ASSERT_TRUE(readAll()) << messagesText();
  settle();
  // The second copy of a reply matches nothing at the receiver.
  EXPECT_TRUE(capture.has(ZVXA040W)) << messagesText();
  // The truncated nodes reply is not parsed: that flow has no nodes.
  ZVX_Defined_Mflow* first = flow(b.groups[0].uuid, b.groups[0].flows[0].uuid);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->children, nullptr);
  // The one oversize reply goes to the first nodes request, which belongs to the first flow of the
  // first group. The second flow is read normally and has its 3 nodes, so the cut reply did not
  // stop the collection.
  ZVX_Defined_Mflow* second = flow(b.groups[0].uuid, b.groups[0].flows[1].uuid);
  ASSERT_TRUE(second && second->children);
  EXPECT_EQ(second->children->entries(), 3u);
  EXPECT_FALSE(capture.has(ZVXA103E)) << "a truncated reply is not parsed";
}

// Fills the model by hand before anything is read. Every flow is marked Started whatever the
// broker says, so a stopped flow shows whether the status is really read again. Only one of the
// four flows gets a node, which leaves three whose nodes have to be asked for.
class MflowRestored : public MflowAgainstBroker {
 protected:
  void SetUp() override {
    MflowAgainstBroker::SetUp();
    // The model as the persistent file brought it: groups and flows, the
    // nodes of one flow.
    SimBroker b = sim->snapshot();
    model()->children.reset(new ZVX_Defined_Object_Set);
    for (const auto& g : b.groups) {
      auto* eg = new ZVX_Defined_Egroup;
      eg->setUUID(g.uuid.c_str());
      eg->setLabel(g.label.c_str());
      eg->children.reset(new ZVX_Defined_Object_Set);
      for (const auto& f : g.flows) {
        auto* mf = new ZVX_Defined_Mflow;
        mf->setUUID(f.uuid.c_str());
        mf->setLabel(f.label.c_str());
        // The same type a flow gets when it is read from a group-flows reply.
        mf->msgFlowType = 2;
        // Running when the file was written.
        ZVX_CopyField(mf->status, "Started", sizeof mf->status);
        eg->children->insert(mf);
      }
      model()->children->insert(eg);
    }
    auto* kept = static_cast<ZVX_Defined_Mflow*>(
        group(b.groups[0].uuid)->children->findUUID(b.groups[0].flows[0].uuid.c_str()));
    kept->children.reset(new ZVX_Defined_Object_Set);
    // A single node with nothing but its uuid is enough for the restored read to send no nodes
    // request for this flow.
    auto* n = new ZVX_Defined_Node;
    n->setUUID(b.groups[0].flows[0].nodes[0].uuid.c_str());
    kept->children->insert(n);
  }
};

// A restored read uses the refresh forms of the reports: 3 where a first read sends 1, and 5 where
// it sends 4. With the control report, a report and a status request for each group and nodes for
// three flows, that makes 2 + 4 + 3 = 9 requests.
TEST_F(MflowRestored, RestoredReadRefreshesWhatTheFileBrought) {
  {
    // Renamed while the agent was down (the uuids stay).
    SimBroker was = sim->snapshot();
    ZVX_Defined_Egroup* g = group(was.groups[1].uuid);
    ZVX_Defined_Object* f = g->children->findUUID(was.groups[1].flows[0].uuid.c_str());
    // The object is out of its set while its label changes, so the set never holds an entry whose
    // label changed under it. The flow below is handled the same way.
    model()->children->remove(g);
    g->setLabel("old group name");
    model()->children->insert(g);
    g->children->remove(f);
    f->setLabel("old flow name");
    g->children->insert(f);
  }
  mfd->setCollectDataStatus(ZVX_MFlow_Definitions::COLLECT_RESTORED);
  ASSERT_TRUE(drive([&] { return mfd->isCollectedOnce() && mfd->pendingCount() == 0; })) << messagesText();
  settle();
  SimBroker b = sim->snapshot();
  const std::string g1 = b.groups[0].uuid, g2 = b.groups[1].uuid;
  std::vector<std::string> got;
  for (const auto& c : sim->captured()) got.push_back(c.data);
  EXPECT_EQ(got, (std::vector<std::string>{request(0), request(3), request(5, g1), request(7, g1), request(5, g2),
                                           request(7, g2), request(9, g1, b.groups[0].flows[1].uuid),
                                           request(9, g2, b.groups[1].flows[0].uuid),
                                           request(9, g2, b.groups[1].flows[1].uuid)}));
  EXPECT_EQ(mfd->getCollectDataStatus(), ZVX_MFlow_Definitions::COLLECT_NOTHING);
  ZVX_Defined_Mflow* f = flow(g2, b.groups[1].flows[1].uuid);
  ASSERT_TRUE(f && f->children);
  EXPECT_EQ(f->children->entries(), 3u);
  EXPECT_EQ(f->commitCount, 1u) << "the refresh filled in the flow's properties";
  // The states are the broker's, not the file's: this flow was stopped while
  // the agent was down.
  EXPECT_STREQ(f->status, "Stopped");
  EXPECT_STREQ(flow(g1, b.groups[0].flows[0].uuid)->status, "Started");
  // So are the labels.
  EXPECT_STREQ(group(g2)->label, b.groups[1].label.c_str());
  EXPECT_STREQ(flow(g2, b.groups[1].flows[0].uuid)->label, b.groups[1].flows[0].label.c_str());
}

// The file brought a group without flows: it has no flow set.
class MflowRestoredEmptyGroup : public MflowRestored {
 protected:
  static constexpr char kEmpty[] = "e0000000-0000-4000-8000-0000000000ee";
  // The broker has the empty group as well, so both sides agree and the only peculiarity left is
  // the missing flow set.
  SimBroker initialBroker() const override {
    SimBroker b = twoByTwo();
    brokersim::SimGroup g;
    g.uuid = kEmpty;
    g.label = "EMPTY";
    b.groups.push_back(g);
    return b;
  }
  void SetUp() override {
    MflowRestored::SetUp();
    ZVX_Defined_Egroup* g = group(kEmpty);
    ASSERT_NE(g, nullptr);
    // The base SetUp gives each group a set, even an empty one. Dropping it leaves the null
    // pointer this fixture is about.
    g->children.reset();
  }
};

TEST_F(MflowRestoredEmptyGroup, AGroupRestoredWithoutFlowsIsNoMismatch) {
  mfd->setCollectDataStatus(ZVX_MFlow_Definitions::COLLECT_RESTORED);
  ASSERT_TRUE(drive([&] { return mfd->isCollectedOnce() && mfd->pendingCount() == 0; })) << messagesText();
  settle();
  EXPECT_FALSE(capture.has(ZVXA112W)) << messagesText();
  std::vector<std::string> kinds = capturedKinds();
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "groups"), 1) << "no complete read again";
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "group"), 0) << "nor of the group";
  // Four flows less the one restored with a node leaves 3, and the empty group adds none.
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "nodes"), 3) << "only the flows the file had no nodes of";
  EXPECT_TRUE(group(kEmpty)->children == nullptr || group(kEmpty)->children->isEmpty());
}

// A maximum of 1 makes the very first failure reach it, whereas a first failure in the base
// fixture is still below its maximum of 2.
class MflowSingleRetry : public MflowAgainstBroker {
 protected:
  std::string parmsXml() const override {
    return "<ZvxAgent commandTimeoutInterval='10' maximumCommandRetryCount='1' maximumMessageLength='64'>"
           "<MonitorBroker name='BRK1' collectNodeData='YES'/></ZvxAgent>";
  }
};

TEST_F(MflowSingleRetry, FailedAllGroupsReportReachesTheMaximumAtOnce) {
  sim->addFault(brokersim::REQ_ALL_GROUPS, Action::Fail, 1, 3001);
  // The read is requested directly and the wait is for the message, because this read is not going
  // to complete.
  mfd->setCollectDataStatus(ZVX_MFlow_Definitions::COLLECT_ALL);
  ASSERT_TRUE(drive([&] { return capture.has(ZVXA105E); })) << messagesText();
  settle();
  EXPECT_TRUE(logged("zvxamfdf.006", ZVXA102E, "BRK1|ZVX_MFlow_Definitions|failure|3001"));
  EXPECT_TRUE(logged("zvxamfdf.009", ZVXA105E, "BRK1|9500"));
  // Without an all-groups reply no group is known, so no request per group can follow, and at the
  // maximum the all-groups report is not repeated either.
  EXPECT_EQ(capturedKinds(), (std::vector<std::string>{"brokerctl", "groups"})) << "no new complete read";
  EXPECT_EQ(mfd->getCollectDataStatus(), ZVX_MFlow_Definitions::COLLECT_NOTHING);
  EXPECT_EQ(mfd->getRetryCount(), 1);
}

}  // namespace
