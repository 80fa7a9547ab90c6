// The definitions sub-collectors against the simulated broker on a real
// queue manager of ours: the agent object (parameters, discovery over a host
// fixture), the broker collector with its dispatcher, and the sub-collectors
// driven from the test thread as the collector thread would drive them.
#pragma once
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
#include "zvx_dse_definitions.h"
#include "zvx_hostroot.h"
#include "zvx_logger.h"
#include "zvx_qmgr_receiver.h"
#include "zvx_qmgr_subscription.h"
#include "zvx_selfdiscovery.h"
#include "zvx_time.h"

namespace deftest {

using brokersim::Action;
using brokersim::BrokerSim;
using brokersim::SimBroker;

// Agent seconds are 20 ms.
inline constexpr double kScale = 0.02;
// Real milliseconds, not agent seconds: 20000 ms is 1000 agent seconds at kScale. It is an upper
// bound, since eventually returns as soon as its condition holds.
inline constexpr int kWaitMillis = 20000;
inline const std::string kServer = ZVX_BINARY_DIR "/platform/jx/jxqmgr";
inline constexpr char kQmgr[] = "QMDEF";
inline constexpr char kReplyQueue[] = "ZVX.AGENT.REPLY.QUEUE";

// The broker name has to agree with the host fixture in SetUp and with twoByTwo; SetUp looks for
// the discovered broker under BRK1.
inline const char kDefaultParms[] =
    "<ZvxAgent commandTimeoutInterval='10' maximumCommandRetryCount='2' maximumMessageLength='64'>"
    "<MonitorBroker name='BRK1' collectNodeData='YES' refreshInterval='1'/></ZvxAgent>";

// Two groups of two flows with three nodes each, so 4 flows and 12 nodes. The generated broker
// identifier is replaced by the one the host fixture lays out, and one flow is stopped so that
// both states occur in expectModelMatches.
inline SimBroker twoByTwo() {
  SimBroker b = brokersim::generateBroker("BRK1", 2, 2, 3);
  b.uuid = kBrokerUuid;
  b.groups[1].flows[1].running = false;
  return b;
}

// The dispatcher runs on its own thread, while the test thread calls processCycle in place of the
// collector thread. Several globals (pLogger, the probes, the host root, the time scale,
// JX_DATA_DIR) point at this fixture during a test, and TearDown puts them back.
class MflowAgainstBroker : public ::testing::Test {
 protected:
  // Both hooks are called from SetUp, after construction, so overrides in derived fixtures take
  // effect.
  virtual std::string parmsXml() const { return kDefaultParms; }
  virtual SimBroker initialBroker() const { return twoByTwo(); }

  void SetUp() override {
    zvxtest::processTraceFile();
    ZVX_Time::setScale(kScale);
    pLogger = &logger;
    // Must be set before the first JxAdmin call, so that the queue manager is created under the
    // temporary directory.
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
    // Zero stands for "not discovered". The collector below needs the discovered type, so the
    // check stops SetUp before a queue manager is created.
    int componentType = 0;
    for (const BrokerDiscoveredData& b : agentParms->agent->getSelfDiscovery()->getDiscoveredBrokers())
      if (b.brokerName == "BRK1") componentType = b.componentType;
    ASSERT_NE(componentType, 0);

    ASSERT_TRUE(JxAdmin::createQmgr(kQmgr, &error)) << error;
    ASSERT_TRUE(JxAdmin::startQmgr(kQmgr, kServer, &error)) << error;
    // The queues come before the simulator and the dispatcher, both of which are given their
    // names.
    for (const char* q : {brokersim::kAdminQueue, brokersim::kControlQueue, kReplyQueue}) admin({"define", "local", q});
    admin({"define", "model", brokersim::kModelQueue});

    sim = std::make_unique<BrokerSim>(BrokerSim::Options{kQmgr, "", 20}, initialBroker());
    ASSERT_TRUE(sim->start(&error)) << error;
    // Constructed here but started further down. The collector receives a plain pointer to it,
    // which is why TearDown releases the collector first.
    dispatcher = std::make_unique<ZVX_Qmgr_Dispatcher>(kQmgr, kReplyQueue, brokersim::kModelQueue, 0);
    bc = std::make_unique<ZVX_Broker_Collector>("BRK1", "BRK1", componentType, dispatcher.get(), 15, 60, 10, 10);
    // The real broker-events sub-collector of the collector, driven by the test.
    events = std::make_unique<ZVX_Broker_Events>(bc.get());
    ASSERT_EQ(events->initialize(), 0);
    ASSERT_NE(events->getSubscription(), nullptr);
    // The test issues the subscription request and marks it as issued itself, and does both before
    // the dispatcher thread starts.
    ASSERT_EQ(events->getSubscription()->issueRequest(), 1);
    events->setSubscriptionIssued(1);
    dispatcher->setStartReceiveMsg(1);
    dispatcher->start();
    // Two waits in sequence: first our side is connected and receiving, then the simulator has
    // seen the registration. Changes made by a test after this point can therefore reach the
    // subscription.
    ASSERT_TRUE(eventually([&] { return dispatcher->isConnected() && dispatcher->getReceiver()->isReceiving(); }));
    ASSERT_TRUE(sim->waitForRegistration(kWaitMillis));
    mfd = std::make_unique<ZVX_MFlow_Definitions>(bc.get());
    ASSERT_EQ(mfd->initialize(), 0);
    // The listener is registered by plain pointer, so it has to be removed again before mfd is
    // destroyed.
    events->addEventsListener(mfd.get());
    ASSERT_EQ(bc->isBrokerActive(), 1);
  }

  // GoogleTest calls this even when an ASSERT ended SetUp early, so each pointer may still be null
  // and is tested before use.
  void TearDown() override {
    if (dispatcher) {
      // The thread is ended and joined before the objects it works with are destroyed.
      dispatcher->termDispatcher(1);
      dispatcher->waitForThreadToFinish();
    }
    // The requests go only once no receiver can hand them back.
    if (events && mfd) events->removeEventsListener(mfd.get());
    if (events && dse) events->removeEventsListener(dse.get());
    mfd.reset();
    dse.reset();
    events.reset();
    bc.reset();
    dispatcher.reset();
    // The simulator goes before the queue manager it is connected to.
    if (sim) sim->stop();
    sim.reset();
    std::string error;
    // SetUp may have failed before the queue manager ran. EXPECT instead of ASSERT lets the
    // remaining globals be restored even if stopping fails.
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

  // A failing ASSERT leaves only this helper; the caller goes on with the failure recorded.
  void admin(const std::vector<std::string>& words) {
    std::string reply;
    JXLONG reason = -1;
    JxAdmin::command(kQmgr, words, &reply, &reason);
    ASSERT_EQ(reason, JXRC_NONE) << reply;
  }
  // Tests the condition about every 5 ms. The condition may do work of its own, as drive uses it
  // to run cycles.
  static bool eventually(const std::function<bool()>& pred, int ms = kWaitMillis) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One last test after the deadline, for a thread that was held up while sleeping; with ms at 0
    // it is the only one.
    return pred();
  }
  // One wake-up of the collector thread: broker events first, then this sub-collector.
  void cycle() {
    // If the events cycle fails, the ASSERT returns here and the definitions cycle is skipped.
    ASSERT_EQ(events->processCycle(), 0);
    ASSERT_EQ(mfd->processCycle(), 0);
  }
  // Runs a cycle before each test of the condition, so at least one cycle happens even when the
  // condition already holds.
  bool drive(const std::function<bool()>& pred, int ms = kWaitMillis) {
    return eventually([&] {
      cycle();
      return pred();
    }, ms);
  }
  // isCollectedOnce may still be true from an earlier read, so the pending requests must be gone
  // as well. Because drive cycles first, the new status is acted on before either is looked at.
  bool readAll() {
    mfd->setCollectDataStatus(ZVX_MFlow_Definitions::COLLECT_ALL);
    return drive([&] { return mfd->isCollectedOnce() && mfd->pendingCount() == 0; });
  }
  // Cycles for a while; nothing must be waiting afterwards.
  void settle(int ms = 300) {
    // The condition is never true, so the whole time is used and the result is dropped. The
    // default 300 ms is 15 agent seconds.
    eventually([&] {
      cycle();
      return false;
    }, ms);
  }

  ZVX_Defined_Broker* model() { return bc->getDefinedBroker(); }
  // Null when nothing has been collected yet or the identifier is unknown, so tests can use it as
  // a condition while waiting.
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
  // Empty inserts match any inserts; a message with no inserts cannot be asked for specifically.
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
    // Equal counts together with a successful lookup of each identifier show that nothing is
    // missing and nothing stale is left over. The same pairing is used for flows, nodes and
    // attributes.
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
        // A flow counts as started only if its group runs too. In twoByTwo the second flow of the
        // second group is "Stopped" and the other three are "Started".
        EXPECT_STREQ(mf->status, g.running && f.running ? "Started" : "Stopped");
        EXPECT_EQ(mf->msgFlowType, 2);
        ASSERT_NE(mf->children, nullptr) << f.label;
        ASSERT_EQ(mf->children->entries(), f.nodes.size());
        // The broker lists connections per flow, the model hangs them on the source node. Their
        // sum over the nodes must equal the length of the flow's list.
        size_t connections = 0;
        for (const auto& n : f.nodes) {
          auto* node = static_cast<ZVX_Defined_Node*>(mf->children->findUUID(n.uuid.c_str()));
          ASSERT_NE(node, nullptr) << n.label;
          EXPECT_STREQ(node->nodeName, n.type.c_str());
          EXPECT_STREQ(node->label, n.label.c_str());
          ASSERT_NE(node->children, nullptr);
          ASSERT_EQ(node->children->entries(), n.attrs.size());
          for (const auto& a : n.attrs) {
            // An attribute is an object with its name in label and its value in uuid.
            ZVX_Defined_Object* attr = node->children->findLabel(a.name.c_str());
            ASSERT_NE(attr, nullptr) << a.name;
            EXPECT_STREQ(attr->uuid, a.value.c_str());
          }
          // The list may be null for a node from which no connection starts.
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

  // Declared ahead of the smart pointers, so these members outlive the objects that use them.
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
  std::unique_ptr<ZVX_DSE_Definitions> dse;  // made by the publish/subscribe tests
};

}  // namespace deftest
