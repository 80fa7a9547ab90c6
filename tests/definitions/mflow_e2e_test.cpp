// The message-flow definitions against the simulated broker on a real queue
// manager of ours: the agent object (parameters, discovery over a host
// fixture), the broker collector with its dispatcher, and the sub-collector
// driven from the test thread as the collector thread would drive it.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "brokersim_host.h"
#include "brokersim_server.h"
#include "discovery_fakes.h"
#include "jx/jxadm.h"
#include "mflow_support.h"
#include "zvx_broker_events.h"
#include "zvx_defined_object.h"
#include "zvx_hostroot.h"
#include "zvx_logger.h"
#include "zvx_qmgr_receiver.h"
#include "zvx_qmgr_subscription.h"
#include "zvx_selfdiscovery.h"
#include "zvx_time.h"

using namespace deftest;
using brokersim::Action;
using brokersim::BrokerSim;
using brokersim::SimBroker;

namespace {

// Agent seconds are 20 ms.
constexpr double kScale = 0.02;
constexpr int kWaitMillis = 20000;
const std::string kServer = ZVX_BINARY_DIR "/platform/jx/jxqmgr";
constexpr char kQmgr[] = "QMDEF";
constexpr char kReplyQueue[] = "ZVX.AGENT.REPLY.QUEUE";

const char kDefaultParms[] =
    "<ZvxAgent commandTimeoutInterval='10' maximumCommandRetryCount='2' maximumMessageLength='64'>"
    "<MonitorBroker name='BRK1' collectNodeData='YES' refreshInterval='1'/></ZvxAgent>";

SimBroker twoByTwo() {
  SimBroker b = brokersim::generateBroker("BRK1", 2, 2, 3);
  b.uuid = kBrokerUuid;
  b.groups[1].flows[1].running = false;
  return b;
}

class MflowAgainstBroker : public ::testing::Test {
 protected:
  virtual std::string parmsXml() const { return kDefaultParms; }
  virtual SimBroker initialBroker() const { return twoByTwo(); }

  void SetUp() override {
    zvxtest::processTraceFile();
    ZVX_Time::setScale(kScale);
    pLogger = &logger;
    setenv("JX_DATA_DIR", (jxDir.path() + "/jx").c_str(), 1);
    ZVX_SetHostRoot(root.path());
    std::string error;
    ASSERT_TRUE(brokersim::layOutText(std::string("boot 1700000000\nbroker BRK1 trbx-new\n  qmgr ") + kQmgr +
                                          "\n  uuid " + kBrokerUuid + "\n  pid 4242\n  running 1700003600\n",
                                      root.path(), true, error))
        << error;
    ZVX_AgentProbes = {&programs, &users};
    agentParms = std::make_unique<AgentWithParms>(parmsXml());
    ASSERT_EQ(agentParms->parsed, 1);
    ASSERT_EQ(agentParms->agent->initSelfDiscovery(), 1);
    int componentType = 0;
    for (const BrokerDiscoveredData& b : agentParms->agent->getSelfDiscovery()->getDiscoveredBrokers())
      if (b.brokerName == "BRK1") componentType = b.componentType;
    ASSERT_NE(componentType, 0);

    ASSERT_TRUE(JxAdmin::createQmgr(kQmgr, &error)) << error;
    ASSERT_TRUE(JxAdmin::startQmgr(kQmgr, kServer, &error)) << error;
    for (const char* q : {brokersim::kAdminQueue, brokersim::kControlQueue, kReplyQueue}) admin({"define", "local", q});
    admin({"define", "model", brokersim::kModelQueue});

    sim = std::make_unique<BrokerSim>(BrokerSim::Options{kQmgr, "", 20}, initialBroker());
    ASSERT_TRUE(sim->start(&error)) << error;
    dispatcher = std::make_unique<ZVX_Qmgr_Dispatcher>(kQmgr, kReplyQueue, brokersim::kModelQueue, 0);
    bc = std::make_unique<ZVX_Broker_Collector>("BRK1", "BRK1", componentType, dispatcher.get(), 15, 60, 10, 10);
    // The real broker-events sub-collector of the collector, driven by the test.
    events = std::make_unique<ZVX_Broker_Events>(bc.get());
    ASSERT_EQ(events->initialize(), 0);
    ASSERT_NE(events->getSubscription(), nullptr);
    ASSERT_EQ(events->getSubscription()->issueRequest(), 1);
    events->setSubscriptionIssued(1);
    dispatcher->setStartReceiveMsg(1);
    dispatcher->start();
    ASSERT_TRUE(eventually([&] { return dispatcher->isConnected() && dispatcher->getReceiver()->isReceiving(); }));
    ASSERT_TRUE(sim->waitForRegistration(kWaitMillis));
    mfd = std::make_unique<ZVX_MFlow_Definitions>(bc.get());
    ASSERT_EQ(mfd->initialize(), 0);
    events->addEventsListener(mfd.get());
    ASSERT_EQ(bc->isBrokerActive(), 1);
  }

  void TearDown() override {
    if (dispatcher) {
      dispatcher->termDispatcher(1);
      dispatcher->waitForThreadToFinish();
    }
    // The requests go only once no receiver can hand them back.
    if (events && mfd) events->removeEventsListener(mfd.get());
    mfd.reset();
    events.reset();
    bc.reset();
    dispatcher.reset();
    if (sim) sim->stop();
    sim.reset();
    std::string error;
    if (JxAdmin::isRunning(kQmgr)) {
      EXPECT_TRUE(JxAdmin::stopQmgr(kQmgr, &error)) << error;
    }
    agentParms.reset();
    ZVX_AgentProbes = {};
    ZVX_SetHostRoot("/");
    unsetenv("JX_DATA_DIR");
    pLogger = nullptr;
    ZVX_Time::setScale(1.0);
  }

  void admin(const std::vector<std::string>& words) {
    std::string reply;
    JXLONG reason = -1;
    JxAdmin::command(kQmgr, words, &reply, &reason);
    ASSERT_EQ(reason, JXRC_NONE) << reply;
  }
  static bool eventually(const std::function<bool()>& pred, int ms = kWaitMillis) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred();
  }
  // One wake-up of the collector thread: broker events first, then this sub-collector.
  void cycle() {
    ASSERT_EQ(events->processCycle(), 0);
    ASSERT_EQ(mfd->processCycle(), 0);
  }
  bool drive(const std::function<bool()>& pred, int ms = kWaitMillis) {
    return eventually([&] {
      cycle();
      return pred();
    }, ms);
  }
  bool readAll() {
    mfd->setCollectDataStatus(ZVX_MFlow_Definitions::COLLECT_ALL);
    return drive([&] { return mfd->isCollectedOnce() && mfd->pendingCount() == 0; });
  }
  // Cycles for a while; nothing must be waiting afterwards.
  void settle(int ms = 300) {
    eventually([&] {
      cycle();
      return false;
    }, ms);
  }

  ZVX_Defined_Broker* model() { return bc->getDefinedBroker(); }
  ZVX_Defined_Egroup* group(const std::string& uuid) {
    return model()->children ? static_cast<ZVX_Defined_Egroup*>(model()->children->findUUID(uuid.c_str())) : nullptr;
  }
  ZVX_Defined_Mflow* flow(const std::string& g, const std::string& f) {
    ZVX_Defined_Egroup* eg = group(g);
    return eg && eg->children ? static_cast<ZVX_Defined_Mflow*>(eg->children->findUUID(f.c_str())) : nullptr;
  }
  std::vector<std::string> capturedKinds() {
    std::vector<std::string> out;
    for (const auto& c : sim->captured()) out.push_back(brokersim::requestKindName(c.kind));
    return out;
  }
  std::string messagesText() {
    std::string all;
    for (auto& m : capture.messages()) all += m.key + " " + std::to_string(m.index) + " " + m.inserts + "\n";
    return all;
  }
  bool logged(const char* key, int index, const std::string& inserts = "") {
    for (auto& m : capture.messages())
      if (m.key == key && m.index == index && (inserts.empty() || m.inserts == inserts)) return true;
    return false;
  }

  // The model holds what the broker describes.
  void expectModelMatches(const SimBroker& b) {
    ASSERT_NE(model()->children, nullptr);
    EXPECT_STREQ(model()->label, b.name.c_str());
    EXPECT_STREQ(model()->traceLevel, b.traceLevel.c_str());
    ASSERT_EQ(model()->children->entries(), b.groups.size());
    for (const auto& g : b.groups) {
      ZVX_Defined_Egroup* eg = group(g.uuid);
      ASSERT_NE(eg, nullptr) << g.label;
      EXPECT_STREQ(eg->label, g.label.c_str());
      EXPECT_EQ(eg->traceLogFileSize, g.traceLog.fileSize);
      EXPECT_STREQ(eg->eventLogFileMode, g.eventLog.fileMode.c_str());
      ASSERT_NE(eg->children, nullptr);
      ASSERT_EQ(eg->children->entries(), g.flows.size());
      for (const auto& f : g.flows) {
        ZVX_Defined_Mflow* mf = flow(g.uuid, f.uuid);
        ASSERT_NE(mf, nullptr) << f.label;
        EXPECT_STREQ(mf->label, f.label.c_str());
        EXPECT_STREQ(mf->status, g.running && f.running ? "Started" : "Stopped");
        EXPECT_EQ(mf->msgFlowType, 2);
        ASSERT_NE(mf->children, nullptr) << f.label;
        ASSERT_EQ(mf->children->entries(), f.nodes.size());
        size_t connections = 0;
        for (const auto& n : f.nodes) {
          auto* node = static_cast<ZVX_Defined_Node*>(mf->children->findUUID(n.uuid.c_str()));
          ASSERT_NE(node, nullptr) << n.label;
          EXPECT_STREQ(node->nodeName, n.type.c_str());
          EXPECT_STREQ(node->label, n.label.c_str());
          ASSERT_NE(node->children, nullptr);
          ASSERT_EQ(node->children->entries(), n.attrs.size());
          for (const auto& a : n.attrs) {
            ZVX_Defined_Object* attr = node->children->findLabel(a.name.c_str());
            ASSERT_NE(attr, nullptr) << a.name;
            EXPECT_STREQ(attr->uuid, a.value.c_str());
          }
          if (node->connections) connections += node->connections->entries();
        }
        EXPECT_EQ(connections, f.connections.size());
        for (const auto& c : f.connections) {
          auto* from = static_cast<ZVX_Defined_Node*>(mf->children->findUUID(c.sourceNode.c_str()));
          ASSERT_TRUE(from && from->connections);
          bool found = false;
          for (ZVX_Defined_Object* o : *from->connections) {
            auto* nc = static_cast<ZVX_Defined_NodeConnection*>(o);
            found |= c.targetNode == nc->targetNode && c.sourceTerminal == nc->sourceTerminalName &&
                     c.targetTerminal == nc->targetTerminalName;
          }
          EXPECT_TRUE(found) << c.sourceNode << " -> " << c.targetNode;
        }
      }
    }
  }

  ZVX_Logger logger;
  zvxtest::MessageCapture capture;
  zvxtest::TempDir root;
  zvxtest::TempDir jxDir;
  zvxdisc::FakePrograms programs;
  zvxdisc::FakeUsers users;
  std::unique_ptr<AgentWithParms> agentParms;
  std::unique_ptr<BrokerSim> sim;
  std::unique_ptr<ZVX_Qmgr_Dispatcher> dispatcher;
  std::unique_ptr<ZVX_Broker_Collector> bc;
  std::unique_ptr<ZVX_Broker_Events> events;
  std::unique_ptr<ZVX_MFlow_Definitions> mfd;
};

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

  ASSERT_TRUE(sim->deleteFlow(g1, f1));
  ASSERT_TRUE(drive([&] { return flow(g1, f1) == nullptr; })) << messagesText();
  EXPECT_NE(flow(g1, f2), nullptr);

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
  for (auto& n : added.nodes) n.uuid[0] = 'c';
  for (auto& c : added.connections) c.sourceNode[0] = c.targetNode[0] = 'c';
  next.groups[1].flows.push_back(added);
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
  EXPECT_GE(recorded, 6) << "every configuration and status publication is a recorded broker event";
}

TEST_F(MflowAgainstBroker, FailedStatusReplyReReadsAndKeepsTheGroup) {
  sim->addFault(brokersim::REQ_GROUP_STATUS, Action::Fail, 1);
  ASSERT_TRUE(readAll()) << messagesText();
  settle();
  EXPECT_TRUE(logged("zvxamfdf.006", ZVXA102E, "BRK1|ZVX_MFlow_Definitions|failure|2099")) << messagesText();
  EXPECT_FALSE(capture.has(ZVXA105E)) << "retry 1 is below the maximum of 2";
  int allGroups = 0;
  for (const std::string& k : capturedKinds()) allGroups += k == "groups";
  EXPECT_EQ(allGroups, 2) << "the failed status request re-reads the groups";
  expectModelMatches(sim->snapshot());
  EXPECT_EQ(sim->stats().maxInFlight, 1);
}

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
  for (auto& f : extra.flows) f.uuid[0] = 'd';
  next.groups.push_back(extra);
  sim->replaceBroker(next, false);  // nobody is told
  capture.clear();
  mfd->processRefresh();
  ASSERT_TRUE(drive([&] { return capture.has(ZVXA112W); })) << messagesText();
  EXPECT_TRUE(logged("zvxamfdf.036", ZVXA112W, "BRK1|ZVX_MFlow_Definitions"));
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
  sim->addFault(brokersim::REQ_FLOW_NODES, Action::Oversize, 1, 64 * 1024 + 100);
  ASSERT_TRUE(readAll()) << messagesText();
  settle();
  // The second copy of a reply matches nothing at the receiver.
  EXPECT_TRUE(capture.has(ZVXA040W)) << messagesText();
  // The truncated nodes reply is not parsed: that flow has no nodes.
  ZVX_Defined_Mflow* first = flow(b.groups[0].uuid, b.groups[0].flows[0].uuid);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->children, nullptr);
  ZVX_Defined_Mflow* second = flow(b.groups[0].uuid, b.groups[0].flows[1].uuid);
  ASSERT_TRUE(second && second->children);
  EXPECT_EQ(second->children->entries(), 3u);
  EXPECT_FALSE(capture.has(ZVXA103E)) << "a truncated reply is not parsed";
}

class MflowRestored : public MflowAgainstBroker {
 protected:
  void SetUp() override {
    MflowAgainstBroker::SetUp();
    // The model as the persistent file brought it: groups and flows, the
    // nodes of one flow.
    SimBroker b = sim->snapshot();
    model()->children = new ZVX_Defined_Object_Set;
    for (const auto& g : b.groups) {
      auto* eg = new ZVX_Defined_Egroup;
      eg->setUUID(g.uuid.c_str());
      eg->setLabel(g.label.c_str());
      eg->children = new ZVX_Defined_Object_Set;
      for (const auto& f : g.flows) {
        auto* mf = new ZVX_Defined_Mflow;
        mf->setUUID(f.uuid.c_str());
        mf->setLabel(f.label.c_str());
        mf->msgFlowType = 2;
        eg->children->insert(mf);
      }
      model()->children->insert(eg);
    }
    auto* kept = static_cast<ZVX_Defined_Mflow*>(
        group(b.groups[0].uuid)->children->findUUID(b.groups[0].flows[0].uuid.c_str()));
    kept->children = new ZVX_Defined_Object_Set;
    auto* n = new ZVX_Defined_Node;
    n->setUUID(b.groups[0].flows[0].nodes[0].uuid.c_str());
    kept->children->insert(n);
  }
};

TEST_F(MflowRestored, RestoredReadRefreshesWhatTheFileBrought) {
  mfd->setCollectDataStatus(ZVX_MFlow_Definitions::COLLECT_RESTORED);
  ASSERT_TRUE(drive([&] { return mfd->isCollectedOnce() && mfd->pendingCount() == 0; })) << messagesText();
  settle();
  SimBroker b = sim->snapshot();
  const std::string g1 = b.groups[0].uuid, g2 = b.groups[1].uuid;
  std::vector<std::string> got;
  for (const auto& c : sim->captured()) got.push_back(c.data);
  EXPECT_EQ(got, (std::vector<std::string>{request(0), request(3), request(5, g1), request(5, g2),
                                           request(9, g1, b.groups[0].flows[1].uuid),
                                           request(9, g2, b.groups[1].flows[0].uuid),
                                           request(9, g2, b.groups[1].flows[1].uuid)}));
  EXPECT_EQ(mfd->getCollectDataStatus(), ZVX_MFlow_Definitions::COLLECT_NOTHING);
  ZVX_Defined_Mflow* f = flow(g2, b.groups[1].flows[1].uuid);
  ASSERT_TRUE(f && f->children);
  EXPECT_EQ(f->children->entries(), 3u);
  EXPECT_EQ(f->commitCount, 1u) << "the refresh filled in the flow's properties";
}

class MflowSingleRetry : public MflowAgainstBroker {
 protected:
  std::string parmsXml() const override {
    return "<ZvxAgent commandTimeoutInterval='10' maximumCommandRetryCount='1' maximumMessageLength='64'>"
           "<MonitorBroker name='BRK1' collectNodeData='YES'/></ZvxAgent>";
  }
};

TEST_F(MflowSingleRetry, FailedAllGroupsReportReachesTheMaximumAtOnce) {
  sim->addFault(brokersim::REQ_ALL_GROUPS, Action::Fail, 1, 3001);
  mfd->setCollectDataStatus(ZVX_MFlow_Definitions::COLLECT_ALL);
  ASSERT_TRUE(drive([&] { return capture.has(ZVXA105E); })) << messagesText();
  settle();
  EXPECT_TRUE(logged("zvxamfdf.006", ZVXA102E, "BRK1|ZVX_MFlow_Definitions|failure|3001"));
  EXPECT_TRUE(logged("zvxamfdf.009", ZVXA105E, "BRK1|9500"));
  EXPECT_EQ(capturedKinds(), (std::vector<std::string>{"brokerctl", "groups"})) << "no new complete read";
  EXPECT_EQ(mfd->getCollectDataStatus(), ZVX_MFlow_Definitions::COLLECT_NOTHING);
  EXPECT_EQ(mfd->getRetryCount(), 1);
}

}  // namespace
