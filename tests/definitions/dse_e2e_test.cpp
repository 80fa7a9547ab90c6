// The publish/subscribe definitions against the simulated broker.
#include <atomic>
#include <optional>
#include <thread>

#include "against_broker.h"
#include "zvx_topology_link.h"

using namespace deftest;

namespace {

const char kPubSubParms[] =
    "<ZvxAgent commandTimeoutInterval='10' maximumCommandRetryCount='3' maximumMessageLength='4'>"
    "<MonitorBroker name='BRK1' refreshInterval='60'/></ZvxAgent>";

SimBroker pubsubBroker() {
  SimBroker b = twoByTwo();
  b.neighbours = {{"NB1", "c0000000-0000-4000-8000-000000000001", {{"QMA", ""}, {"QMB", "LINK.Q"}}},
                  {"LONELY", "c0000000-0000-4000-8000-000000000002", {}}};
  b.topics = {{"$SYS/Broker/+/Status", {}, {{"x:QMC:SYSTEM.BROKER.ADMIN.REPLY", "admin", {}}}},
              {"news/sport", {{"Everyone", {{"publish", "allow"}}}}, {{"reader1", "alice", {{"subscriptionPoint", "sp"}}}}}};
  b.retained = {{"news/sport", ""}, {"weather", "east"}};
  return b;
}

class DseAgainstBroker : public MflowAgainstBroker {
 protected:
  std::string parmsXml() const override { return kPubSubParms; }
  SimBroker initialBroker() const override { return pubsubBroker(); }
  void SetUp() override {
    MflowAgainstBroker::SetUp();
    if (HasFatalFailure()) return;
    dse = std::make_unique<ZVX_DSE_Definitions>(bc.get());
    ASSERT_EQ(dse->initialize(), 0);
    events->addEventsListener(dse.get());
  }
  // One wake-up of the collector thread for this sub-collector.
  void dseCycle() {
    ASSERT_EQ(events->processCycle(), 0);
    ASSERT_EQ(dse->processCycle(), 0);
  }
  bool driveDse(const std::function<bool()>& pred, int ms = kWaitMillis) {
    return eventually([&] {
      dseCycle();
      return pred();
    }, ms);
  }
  bool readPubSub(int status = ZVX_DSE_Definitions::COLLECT_ALL) {
    dse->setCollectDataStatus(status);
    return driveDse([&] {
      return dse->isCollectedOnce() && dse->getCollectDataStatus() == 0 && dse->pendingCount() == 0 &&
             !dse->isRequestOutstanding();
    });
  }
  // Runs the collector thread's cycles until stopped.
  void startCycling() {
    cycling = std::thread([this] {
      while (!stopCycling.load()) {
        events->processCycle();
        dse->processCycle();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  void stopCyclingNow() {
    stopCycling.store(true);
    if (cycling.joinable()) cycling.join();
    stopCycling.store(false);
  }
  void TearDown() override {
    stopCyclingNow();
    MflowAgainstBroker::TearDown();
  }
  ZVX_Defined_Topic* topic(const char* name) {
    return model()->topics ? static_cast<ZVX_Defined_Topic*>(model()->topics->findLabel(name)) : nullptr;
  }
  int countOf(const char* kind) {
    int n = 0;
    for (const std::string& k : capturedKinds()) n += k == kind;
    return n;
  }

  std::thread cycling;
  std::atomic<bool> stopCycling{false};
};

TEST_F(DseAgainstBroker, CompleteReadIsOneRequestAtATime) {
  sim->setReplyDelay(30);  // overlapping requests would show
  sim->clearCapture();
  ASSERT_TRUE(readPubSub()) << messagesText();
  EXPECT_EQ(capturedKinds(), (std::vector<std::string>{"retainedpubs", "neighbours", "topics"}));
  EXPECT_EQ(sim->stats().maxInFlight, 1);
  ASSERT_NE(model()->neighbors, nullptr);
  EXPECT_EQ(model()->neighbors->entries(), 2u);
  ASSERT_NE(topic("news/sport"), nullptr);
  EXPECT_EQ(topic("news/sport")->aclEntries->entries(), 1u);
  EXPECT_EQ(topic("news/sport")->children->entries(), 1u);
  EXPECT_EQ(topic("news/sport")->retainedPubs->entries(), 1u);
  ASSERT_NE(topic("weather"), nullptr);
  EXPECT_EQ(topic("weather")->children, nullptr);
  EXPECT_STREQ(model()->tolvanceQmgrName, "QMC");
  EXPECT_FALSE(capture.has(ZVXA142W));

  // After a restore only the retained publications are read.
  sim->clearCapture();
  ASSERT_TRUE(readPubSub(ZVX_DSE_Definitions::COLLECT_RESTORED)) << messagesText();
  EXPECT_EQ(capturedKinds(), std::vector<std::string>{"retainedpubs"});

  // Without a configuration-manager subscription every complete read says so.
  SimBroker b = sim->snapshot();
  const SimBroker before = b;
  b.topics.erase(b.topics.begin());
  sim->replaceBroker(b, false);
  std::memset(model()->tolvanceQmgrName, 0, sizeof model()->tolvanceQmgrName);
  ASSERT_TRUE(readPubSub()) << messagesText();
  EXPECT_TRUE(logged("zvxadsed.009", ZVXA142W, "BRK1|9501"));
  // Once when it starts: the next complete reads say nothing more, until one
  // finds the name again and ends the run with its count.
  ASSERT_TRUE(readPubSub()) << messagesText();
  EXPECT_EQ(capture.count(ZVXA142W), 1);
  sim->replaceBroker(before, false);
  ASSERT_TRUE(readPubSub()) << messagesText();
  EXPECT_TRUE(logged("zvxadsed.039", ZVXA168I, "ZVXA142W|BRK1|2"));
  EXPECT_EQ(capture.count(ZVXA142W), 1);
}

TEST_F(DseAgainstBroker, RetainedPublicationSampleWithinTheRefreshIntervalSendsNothing) {
  ASSERT_TRUE(readPubSub()) << messagesText();
  const int before = countOf("retainedpubs");
  dse->processRefreshRetainedPub();
  dse->waitRefreshRetainedPub();
  settle();
  dseCycle();
  EXPECT_EQ(countOf("retainedpubs"), before) << "the last read is younger than refreshInterval";

  // Once it is older the sample reads them again and waits for the reply.
  std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(60 * 1000 * kScale) + 100));
  SimBroker b = sim->snapshot();
  b.retained.push_back({"alerts", ""});
  sim->replaceBroker(b, false);
  startCycling();
  dse->processRefreshRetainedPub();
  dse->waitRefreshRetainedPub();
  EXPECT_TRUE(eventually([&] { return countOf("retainedpubs") == before + 1; }));
  stopCyclingNow();
  EXPECT_TRUE(driveDse([&] { return topic("alerts") != nullptr; })) << messagesText();
}

// The agent's link to topology with one hook: the next look at self-discovery
// runs it first (as a table thread could run at that moment).
class HookedLink : public ZVX_TopologyLink {
 public:
  explicit HookedLink(ZVX_TopologyLink* real) : real(real) {}
  ZVX_Parms* getParms() override { return real->getParms(); }
  ZVX_SelfDiscovery* getSelfDiscovery() override {
    if (std::function<void()> h = std::exchange(hook, nullptr)) h();
    return real->getSelfDiscovery();
  }
  ZVX_Persistent_Data_Manager* getPersistentDataManager() override { return real->getPersistentDataManager(); }
  ZVX_TopologyLink* real;
  std::function<void()> hook;
};

// A sample issues the kept retained-publications request just as a full
// cycle begins a read of them: the read waits for that reply, which then
// serves it, instead of issuing a second request beside it.
TEST_F(DseAgainstBroker, ACompleteReadNeverIssuesTheKeptRequestBesideASample) {
  ASSERT_TRUE(readPubSub()) << messagesText();
  sim->setReplyDelay(30);  // overlapping requests would show
  sim->clearCapture();
  HookedLink link(pZVXTopologyLink);
  pZVXTopologyLink = &link;
  // The broker's activity is looked at again in the next full cycle.
  bc->runCycle();
  bc->runCycle();
  bool issued = false;
  link.hook = [&] {
    issued = eventually([&] {
      dse->processRefreshRetainedPub();
      return dse->isRequestOutstanding() != 0;
    });
  };
  dse->setCollectDataStatus(ZVX_DSE_Definitions::COLLECT_RESTORED);
  dseCycle();
  pZVXTopologyLink = link.real;
  ASSERT_TRUE(issued) << "the sample issued the kept request";
  EXPECT_TRUE(driveDse([&] {
    return dse->isCollectedOnce() && dse->getCollectDataStatus() == 0 && !dse->isRequestOutstanding();
  })) << messagesText();
  EXPECT_EQ(sim->stats().maxInFlight, 1);
  EXPECT_EQ(capturedKinds(), std::vector<std::string>{"retainedpubs"}) << "the sample's reply serves the read";
}

// Nobody processes the reply: the wait ends 30 seconds (0.6 here) after the
// request was issued, the refresh still outstanding.
TEST_F(DseAgainstBroker, TheRetainedPublicationWaitEndsThirtySecondsAfterTheIssue) {
  ASSERT_TRUE(readPubSub()) << messagesText();
  std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(60 * 1000 * kScale) + 100));
  dse->processRefreshRetainedPub();
  ASSERT_EQ(dse->isRefreshing(), 1);
  std::atomic<bool> woken{false};
  std::thread sampler([&] {
    dse->waitRefreshRetainedPub();
    woken.store(true);
  });
  EXPECT_TRUE(eventually([&] { return woken.load(); }, 10000));
  sampler.join();
  EXPECT_EQ(dse->isRefreshing(), 1) << "the reply has not been processed";
  // The next sample within the interval only waits again while it is out.
  dse->processRefreshRetainedPub();
  dse->waitRefreshRetainedPub();
  EXPECT_TRUE(driveDse([&] { return dse->isRefreshing() == 0; })) << messagesText();
}

// Whatever becomes of the reply of the kept retained-publications request,
// the refresh is over and a waiting sampler goes on.
class DseRefreshOutcomes : public DseAgainstBroker {
 protected:
  std::string parmsXml() const override {
    return "<ZvxAgent commandTimeoutInterval='10' maximumCommandRetryCount='3'>"
           "<MonitorBroker name='BRK1' refreshInterval='1'/></ZvxAgent>";
  }
};

TEST_F(DseRefreshOutcomes, EveryOutcomeOfTheRetainedPublicationReplyEndsTheRefresh) {
  ASSERT_TRUE(readPubSub()) << messagesText();
  // Waits of 30 real seconds: a sampler woken early shows at once.
  ZVX_Time::setScale(1.0);
  enum Outcome { Success, Failure, LockRefused };
  for (Outcome outcome : {Success, Failure, LockRefused}) {
    SCOPED_TRACE(outcome);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // refreshInterval 1 s now
    if (outcome == Failure) sim->addFault(brokersim::REQ_RETAINED_PUBS, Action::Fail, 1);
    // Two threads hold the data lock shared: the exclusive take is refused.
    std::atomic<bool> release{false};
    std::thread other;
    std::optional<ZVX_DataHold> shared;
    if (outcome == LockRefused) {
      std::atomic<bool> held{false};
      other = std::thread([&] {
        ZVX_DataHold hold = bc->accessData();
        ASSERT_EQ(hold.result(), 0);
        held.store(true);
        while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      });
      while (!held.load()) std::this_thread::yield();
      shared.emplace(bc->accessData());
      ASSERT_EQ(shared->result(), 0);
    }
    const int before = countOf("retainedpubs");
    dse->processRefreshRetainedPub();
    ASSERT_EQ(dse->isRefreshing(), 1);
    std::atomic<bool> woken{false};
    std::thread sampler([&] {
      dse->waitRefreshRetainedPub();
      woken.store(true);
    });
    EXPECT_TRUE(driveDse([&] { return dse->isRefreshing() == 0; }, 10000)) << messagesText();
    EXPECT_TRUE(eventually([&] { return woken.load(); }, 10000)) << "the sampler waits no more";
    sampler.join();
    if (outcome == LockRefused) {
      shared.reset();
      release.store(true);
      other.join();
      EXPECT_TRUE(logged("zvxadsed.004", ZVXA106E, "BRK1|ZVX_DSE_Definitions|5"));
    }
    if (outcome == Failure) {
      EXPECT_TRUE(logged("zvxadsed.005", ZVXA102E));
    }
    EXPECT_TRUE(eventually([&] { return countOf("retainedpubs") >= before + 1; }));
    // Failures ask for the topics again; let them run out.
    settle();
    driveDse([&] { return dse->pendingCount() == 0 && !dse->isRequestOutstanding(); });
    capture.clear();
  }
}

TEST_F(DseAgainstBroker, BrokerEventsUpdateTheModel) {
  ASSERT_TRUE(readPubSub()) << messagesText();
  SimBroker b = sim->snapshot();
  b.topics[1].subscriptions.push_back({"reader2", "bob", {{"subscriptionPoint", "sp2"}}});
  b.topics.push_back({"alerts", {{"ops", {{"subscribe", "allow"}}}}, {}});
  sim->replaceBroker(b);
  EXPECT_TRUE(driveDse([&] {
    ZVX_Defined_Topic* n = topic("news/sport");
    ZVX_Defined_Topic* a = topic("alerts");
    return n && n->children && n->children->entries() == 2 && a && a->aclEntries && a->aclEntries->entries() == 1;
  })) << messagesText();

  b.topics[1].subscriptions.clear();  // both withdrawn
  b.topics.pop_back();                // alerts' entries gone
  sim->replaceBroker(b);
  EXPECT_TRUE(driveDse([&] {
    ZVX_Defined_Topic* n = topic("news/sport");
    return n && n->children && n->children->isEmpty() && !topic("alerts");
  })) << messagesText();
  EXPECT_EQ(topic("news/sport")->aclEntries->entries(), 1u) << "entries and retained publications keep it";
}

TEST_F(DseAgainstBroker, FailedTopicReportsAreRetriedWithTheRetainedPublications) {
  sim->addFault(brokersim::REQ_ALL_TOPICS, Action::Fail, 3);
  sim->clearCapture();
  dse->setCollectDataStatus(ZVX_DSE_Definitions::COLLECT_ALL);
  ASSERT_TRUE(driveDse([&] {
    return capture.count(ZVXA105E) == 1 && dse->pendingCount() == 0 && !dse->isRequestOutstanding();
  })) << messagesText();
  // The read, then two retries each with the retained publications (the kept
  // request pending once); the third failure reaches the maximum of 3 and
  // asks for nothing more.
  std::vector<std::string> kinds = capturedKinds();
  kinds.resize(6);
  EXPECT_EQ(kinds, (std::vector<std::string>{"retainedpubs", "neighbours", "topics", "topics", "retainedpubs",
                                             "topics"}));
  EXPECT_EQ(capture.count(ZVXA105E), 1);
  // The read is still asked for: the next full cycle starts it again.
  EXPECT_TRUE(readPubSub()) << messagesText();
}

// The kept request waits in the pending list once however many events ask
// for it, and a dropped reply is given up after its second time-out.
TEST_F(DseAgainstBroker, KeptRequestIsPendingOnceAndADroppedReplyIsGivenUp) {
  ASSERT_TRUE(readPubSub()) << messagesText();
  sim->addFault(brokersim::REQ_NEIGHBOURS, Action::Drop, 1);
  zvx_zvxtbrev_data_t neighbour = eventRow("Neighbour", 3, 3);
  zvx_zvxtbrev_data_t expiry = eventRow("Expiry/Publication", 2, 5);
  zvx_zvxtbrev_data_t changed = eventRow("Topic", 13, 5);
  Reply body(std::string(kBrokerElement) + "</Broker>");
  dse->processEvent(&neighbour, body.get(), nullptr, 0);
  dse->processEvent(&expiry, body.get(), nullptr, 0);
  dse->processEvent(&changed, body.get(), nullptr, 0);
  int kept = 0;
  for (size_t i = 0; i < dse->pendingCount(); ++i) kept += dse->pendingAt(i) == dse->keptRetainedPubCommand();
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(dse->pendingCount(), 3u);
  sim->clearCapture();
  EXPECT_TRUE(driveDse([&] { return dse->pendingCount() == 0 && !dse->isRequestOutstanding(); }, 30000))
      << messagesText();
  EXPECT_EQ(capture.count(ZVXA107W), 1) << "one more wait, then given up";
  // The neighbours report failed: it is asked for again behind the others.
  EXPECT_EQ(capturedKinds(), (std::vector<std::string>{"neighbours", "topics", "retainedpubs", "neighbours"}));
}

}  // namespace
