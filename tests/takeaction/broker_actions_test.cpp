// Broker take actions against a real queue manager of ours and the simulated
// broker: the commands sent, the broker's state changing, the answers, waits
// and time-outs, and one result on every capsule.
#include "qmgr_e2e_support.h"

#include <atomic>
#include <thread>

#include <zvxfw/ylorv.h>

#include "brokersim_server.h"
#include "zvx_broker_actions.h"
#include "zvx_broker_collector.h"
#include "zvx_defined_handover.h"
#include "zvx_dse_definitions.h"
#include "zvx_mflow_definitions.h"
#include "zvx_defined_object.h"
#include "zvx_mflow_statistics.h"
#include "zvx_msgids.h"

namespace {

using qmtest::eventually;

// The scale reaches the code through ZVX_Time::setScale in SetUp. Delays handed to the simulated
// broker do not pass through it, so the tests multiply those themselves: 60'000 * 0.05 gives 3000
// ms.
constexpr double kScale = 0.05;  // 48 s waits take 2.4 s, 45 s time-outs 2.25 s
const char kBrokerUuid[] = "0a1b2c3d-0000-4000-8000-000000000001";

struct Ids {
  const char* label;
  const char* uuid;
};
const Ids kGroups[] = {{"EG1", "0a1b2c3d-0000-4000-8000-000000000011"}, {"EG2", "0a1b2c3d-0000-4000-8000-000000000012"}};
// Position decides the group: entries 0 and 1 belong to EG1, entry 2 to EG2. simBroker and
// fillDefinitions both split the table by these indexes, so adding or moving a flow means changing
// both loops.
const Ids kFlows[] = {{"F1", "0a1b2c3d-0000-4000-8000-000000000101"},
                      {"F2", "0a1b2c3d-0000-4000-8000-000000000102"},
                      {"F3", "0a1b2c3d-0000-4000-8000-000000000201"}};

// Builds the state the simulated broker starts from. It has the same groups, flows and UUIDs as
// fillDefinitions gives the collector, so a name resolved from the definitions yields a UUID the
// simulated broker knows. Nothing here sets a flow's running state, and the tests count on flows
// running at the start.
brokersim::SimBroker simBroker() {
  brokersim::SimBroker b;
  b.name = "B1";
  b.uuid = kBrokerUuid;
  brokersim::SimGroup g1, g2;
  g1.label = kGroups[0].label;
  g1.uuid = kGroups[0].uuid;
  g2.label = kGroups[1].label;
  g2.uuid = kGroups[1].uuid;
  for (int i = 0; i < 3; ++i) {
    brokersim::SimFlow f;
    f.label = kFlows[i].label;
    f.uuid = kFlows[i].uuid;
    (i < 2 ? g1 : g2).flows.push_back(f);
  }
  // The groups are copied here, so the flows must have been added to g1 and g2 before this line.
  b.groups = {g1, g2};
  // The topic shared by three entries holds characters that XML must escape. Its entries differ in
  // subscription point (none, sp"1, sp2), so the tests can tell a delete of one from a delete of
  // all; "other" has to survive each of them.
  b.retained = {{"a<b&c", ""}, {"a<b&c", "sp\"1"}, {"a<b&c", "sp2"}, {"other", "x"}};
  return b;
}

// Returns the object it was given so that it can be created, named and inserted in one expression.
// A null uuid is how the tests make a group that has a label only.
ZVX_Defined_Object* defined(ZVX_Defined_Object* obj, const char* label, const char* uuid) {
  obj->setLabel(label);
  obj->setUUID(uuid);
  return obj;
}

// The collector's definitions as the definitions sub-collector would hold them.
void fillDefinitions(ZVX_Defined_Broker* b, bool groupUuids = true) {
  b->children.reset(new ZVX_Defined_Object_Set);
  for (int gi = 0; gi < 2; ++gi) {
    ZVX_Defined_Object* g = defined(new ZVX_Defined_Egroup, kGroups[gi].label, groupUuids ? kGroups[gi].uuid : nullptr);
    g->children.reset(new ZVX_Defined_Object_Set);
    // Group 0 takes flows 0 and 1, group 1 takes flow 2 alone.
    for (int fi = gi == 0 ? 0 : 2; fi < (gi == 0 ? 2 : 3); ++fi)
      g->children->insert(defined(new ZVX_Defined_Mflow, kFlows[fi].label, kFlows[fi].uuid));
    b->children->insert(g);
  }
}

// The console's request: table "CLACTRMT", one row.
class ActionRequest : public ylorv {
 public:
  ActionRequest(RequestDetail* d, ContextInfo* c) : ylorv(d, c, nullptr) {}
};

// Two threads work on the same ZVX_Broker_Actions: the test's own thread blocks in processCommand
// through act, while cycler keeps calling processCycle. A test that builds its own actions or
// collector has no such thread and can only check answers that come without a cycle.
class BrokerActionsTest : public qmtest::QmgrEnv {
 protected:
  // The order matters: time scale and agent parameters first, then the queue manager and the
  // simulated broker, then the dispatcher that connects to them, and last the collector, the
  // actions and the thread that uses them.
  void SetUp() override {
    QmgrEnv::SetUp();
    ZVX_Time::setScale(kScale);
    // The receiver looks at time-outs at least every 5 s.
    agent = std::make_unique<ZVXAgent>();
    // Both globals are plain pointers to the same agent; ownership stays with the unique_ptr.
    pZVXAgent = agent.get();
    pZVXAgentLink = agent.get();
    std::string parms = dir.file("zvx-ta.xml");
    zvxtest::writeFile(parms, "<ZvxAgent maximumMessageLength='4' commandTimeoutInterval='5'/>");
    std::string arg0 = "zvxagent";
    char* argv[] = {arg0.data(), parms.data(), nullptr};
    ASSERT_EQ(agent->getParms()->parse(2, argv), 1);
    // Checks that the interval came from the file just written and not from a default, since the
    // time-out tests depend on the receiver looking often enough.
    ASSERT_EQ(agent->getParms()->getCommandTimeoutInterval(), 5);
    startQmgr();
    brokersim::BrokerSim::Options o;
    o.qmgr = qm;
    sim = std::make_unique<brokersim::BrokerSim>(o, simBroker());
    std::string error;
    ASSERT_TRUE(sim->start(&error)) << error;
    dispatcher = startDispatcher();
    ASSERT_TRUE(ready(dispatcher));
    collector = std::make_unique<ZVX_Broker_Collector>("B1", "B1", 1, dispatcher, 60, 60, 10, 10);
    // No discovery runs here, so the UUID is set by hand. Without it commands are refused with
    // 9081, as WithoutTheBrokerUuidOrADispatcher shows.
    collector->setBrokerUUID(kBrokerUuid, kBrokerUuid);
    fillDefinitions(collector->getDefinedBroker());
    actions = std::make_unique<ZVX_Broker_Actions>(collector.get());
    ASSERT_EQ(actions->initialize(), 0);
    // Stands in for the collector thread.
    cycler = std::thread([this] {
      // The flag is atomic because TearDown sets it from the test's thread while this loop reads
      // it.
      while (!stopCycler.load()) {
        actions->processCycle();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  // The cycler ends first, so that nothing calls processCycle on actions that are being taken
  // down. The actions and the collector must outlive QmgrEnv::TearDown, because the receiver still
  // hands commands back during it.
  void TearDown() override {
    stopCycler.store(true);
    // A failed ASSERT in SetUp returns early and leaves no thread or simulator, hence the checks
    // here and on the next line.
    if (cycler.joinable()) cycler.join();
    if (sim) sim->stop();
    // The receiver hands its last commands back while it ends.
    QmgrEnv::TearDown();
    // The actions were built with a pointer to the collector, so they go before it.
    actions.reset();
    collector.reset();
    sim.reset();
  }

  struct Outcome {
    int hasResults = 0;
    int results = 0;
    int resultsLogged = 0;  // ZVXA076I with the capsule
  };
  // Runs one command on the calling thread and returns once processCommand does. The log count is
  // the difference between after and before, so results of earlier commands in the same test are
  // not counted. With wait 0 the caller does not stay for the broker's answer.
  Outcome act(const std::string& command, int wait = 1, const char* user = "admin") {
    RequestDetail d;
    d.table = "CLACTRMT";
    ContextInfo ctx;
    ActionRequest request(&d, &ctx);
    YlorvAutomationCapsule capsule(command.c_str(), user, &request, 0, 1);
    int before = countAt(ZVXA076I, "zvxalog.010");
    // processCommand takes a char pointer that is not const, so it gets a writable copy; the + 1
    // brings the terminating null along ("admin" makes 6 characters).
    std::vector<char> userId(user, user + std::strlen(user) + 1);
    actions->processCommand(&capsule, wait, userId.data());
    return {capsule.HasResults(), capsule.Results(), countAt(ZVXA076I, "zvxalog.010") - before};
  }
  // Key zvxalog.011 marks a result reported without a capsule, after the caller has had its
  // answer; act counts zvxalog.010, the form with the capsule. Keeping the two apart lets a test
  // prove that a late result did not touch the capsule again.
  bool loggedWithout(const std::string& inserts) { return loggedWith(ZVXA076I, "zvxalog.011", inserts); }
  // The pointer leads into b. A snapshot passed as a temporary must therefore be read within the
  // same expression, as flow(sim->snapshot(), 1, 0)->running does.
  const brokersim::SimFlow* flow(const brokersim::SimBroker& b, int g, int f) { return &b.groups[g].flows[f]; }
  size_t requestsSeen() { return sim->captured().size(); }

  std::unique_ptr<brokersim::BrokerSim> sim;
  ZVX_Qmgr_Dispatcher* dispatcher = nullptr;
  std::unique_ptr<ZVX_Broker_Collector> collector;
  std::unique_ptr<ZVX_Broker_Actions> actions;
  std::thread cycler;
  std::atomic<bool> stopCycler{false};
};

// Opening element shared by the expected command texts; each expectation adds its own content and
// the closing tag.
const std::string kElement = std::string("<Broker uuid=\"") + kBrokerUuid + "\" label=\"B1\" version=\"1\">";

// The steps run in order against one broker, and each starts from the state the step before it
// left: F1 stopped, F1 started, all of EG1 stopped, all of EG1 started. F3 is in EG2 and must keep
// running throughout.
TEST_F(BrokerActionsTest, StopAndStartAFlowAndAWholeGroup) {
  struct Step {
    const char* command;
    std::string sent;
    bool f1, f2, f3;  // running afterwards
  };
  const std::string g1 = kGroups[0].uuid, f1 = kFlows[0].uuid;
  // The sent text is compared byte for byte, blanks included: a stop of one flow has three blanks
  // before the Stop element, a start of one flow has three after the closing tag, and the
  // whole-group forms have none. The commands also vary the letter case of the keyword, and the
  // last one ends in a blank.
  const Step steps[] = {
      {"VX:mflowstop 'EG1' 'F1'",
       kElement + "<ExecutionGroup uuid=\"" + g1 + "\">   <Stop><MessageFlow uuid=\"" + f1 +
           "\"/></Stop></ExecutionGroup></Broker>",
       false, true, true},
      {"VX:MFLOWSTART 'EG1' 'F1'",
       kElement + "<ExecutionGroup uuid=\"" + g1 + "\"><Start><MessageFlow uuid=\"" + f1 +
           "\"/></Start></ExecutionGroup></Broker>   ",
       true, true, true},
      {"VX:mflowstop 'EG1'",
       kElement + "<ExecutionGroup uuid=\"" + g1 + "\"><Stop><AllMessageFlows/></Stop></ExecutionGroup></Broker>",
       false, false, true},
      {"VX:mflowstart 'EG1' ",
       kElement + "<ExecutionGroup uuid=\"" + g1 + "\"><Start><AllMessageFlows/></Start></ExecutionGroup></Broker>",
       true, true, true},
  };
  for (const Step& s : steps) {
    // Emptied for each step so that the size check below counts this command's requests alone.
    sim->clearCapture();
    Outcome o = act(s.command);
    EXPECT_EQ(o.hasResults, 1) << s.command;
    EXPECT_EQ(o.results, 0) << s.command << ": the broker's reason for success";
    EXPECT_EQ(o.resultsLogged, 1) << s.command;
    auto sent = sim->captured();
    ASSERT_EQ(sent.size(), 1u) << s.command;
    EXPECT_EQ(sent[0].data, s.sent) << s.command;
    // One snapshot serves the three checks, so they all look at the same moment.
    brokersim::SimBroker b = sim->snapshot();
    EXPECT_EQ(flow(b, 0, 0)->running, s.f1) << s.command;
    EXPECT_EQ(flow(b, 0, 1)->running, s.f2) << s.command;
    EXPECT_EQ(flow(b, 1, 0)->running, s.f3) << s.command;
  }
  // The inserts are the command as typed, the outcome and the reason; a success is logged with
  // reason 0.
  EXPECT_TRUE(loggedWith(ZVXA076I, "zvxalog.010", "VX:mflowstop 'EG1' 'F1'|success|0"));
}

// Names are looked up in the collector's definitions with letter case significant, so 'eg1' is
// unknown although EG1 exists. An unknown group gives 9088; a flow that is not in the named group
// gives 9087, even when another group has it.
TEST_F(BrokerActionsTest, UnknownNamesAreRefusedBeforeAnythingIsSent) {
  struct Case {
    const char* command;
    int results;
    int message;
    const char* key;
    const char* insert;
  };
  const Case cases[] = {
      {"VX:mflowstart 'EG1' 'NOPE'", 9087, ZVXA087E, "zvxabact.004", "NOPE"},
      {"VX:mflowstop 'NOPE' 'F1'", 9088, ZVXA088E, "zvxabact.005", "NOPE"},
      {"VX:mflowstop 'EG1' 'F3'", 9087, ZVXA087E, "zvxabact.004", "F3"},  // a flow of another group
      {"VX:mflowstop 'EG1' ''", 9087, ZVXA087E, "zvxabact.004", ""},  // names no flow, not the whole group
      {"VX:mflowstart 'EG1' ''", 9087, ZVXA087E, "zvxabact.004", ""},
      {"VX:mflowstop 'EG1' ' '", 9087, ZVXA087E, "zvxabact.004", " "},
      {"VX:mflowstart 'eg1'", 9088, ZVXA088E, "zvxabact.005", "eg1"},
  };
  for (const Case& c : cases) {
    Outcome o = act(c.command);
    EXPECT_EQ(o.results, c.results) << c.command;
    EXPECT_EQ(o.resultsLogged, 1) << c.command;
    EXPECT_TRUE(loggedWith(c.message, c.key, c.insert)) << c.command;
  }
  // Nothing clears the capture between the cases, so this one check covers them all.
  EXPECT_EQ(requestsSeen(), 0u);
}

// Without a subscription point, retainedpubdelete removes just the publication that has none,
// while allretainedpubdelete clears the topic whatever the subscription point.
TEST_F(BrokerActionsTest, RetainedPublicationsAreDeletedWithEscapedNames) {
  Outcome o = act("VX:retainedpubdelete 'a<b&c' 'sp\"1'");
  EXPECT_EQ(o.results, 0);
  o = act("VX:retainedpubdelete 'a<b&c'");
  EXPECT_EQ(o.results, 0);
  auto sent = sim->captured();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].data, kElement +
                              "<ControlGroup><DynamicSubscriptionEngine><Topic name=\"a&lt;b&amp;c\"><Delete>"
                              "<RetainedPublication subscriptionPoint=\"sp&quot;1\"/></Delete></Topic>"
                              "</DynamicSubscriptionEngine></ControlGroup></Broker>");
  EXPECT_EQ(sent[1].data, kElement +
                              "<ControlGroup><DynamicSubscriptionEngine><Topic name=\"a&lt;b&amp;c\"><Delete>"
                              "<RetainedPublication/></Delete></Topic></DynamicSubscriptionEngine></ControlGroup>"
                              "</Broker>");
  // Of the four entries at the start, the first command took the one at sp"1 and the second the
  // one without a subscription point; sp2 stays because neither named it.
  EXPECT_EQ(sim->snapshot().retained,
            (std::vector<brokersim::SimRetained>{{"a<b&c", "sp2"}, {"other", "x"}}));
  // Now sp2 goes as well, and the other topic is still untouched.
  o = act("VX:allretainedpubdelete 'a<b&c'");
  EXPECT_EQ(o.results, 0);
  EXPECT_EQ(sim->snapshot().retained, (std::vector<brokersim::SimRetained>{{"other", "x"}}));
}

// The reason set in the fault comes back unchanged as the capsule's result. The broker's own
// refusal is logged as "failure" in lower case, whereas a command given up here is logged as
// "Failure".
TEST_F(BrokerActionsTest, BrokerFailureIsReportedWithItsReason) {
  sim->addFault(brokersim::REQ_STOP, brokersim::Action::Fail, 1, 2345);
  Outcome o = act("VX:mflowstop 'EG2'");
  EXPECT_EQ(o.results, 2345);
  EXPECT_EQ(o.resultsLogged, 1);
  EXPECT_TRUE(loggedWith(ZVXA076I, "zvxalog.010", "VX:mflowstop 'EG2'|failure|2345"));
  EXPECT_TRUE(flow(sim->snapshot(), 1, 0)->running) << "a failed stop changes nothing";
}

// At the scale of 0.05 the first time-out falls at 2.25 s and only warns, the caller gets 9600 at
// 2.4 s, and the second time-out at 4.5 s ends the command. Its final result can then go only to
// the log.
TEST_F(BrokerActionsTest, SilentBrokerGives9600AndTheCommandIsGivenUpAfterItsSecondTimeout) {
  sim->addFault(brokersim::REQ_START, brokersim::Action::Drop, 1);
  Outcome o = act("VX:mflowstart 'EG2'");
  EXPECT_EQ(o.results, 9600);
  EXPECT_EQ(o.resultsLogged, 1);
  // The first time-out keeps it waiting, the second gives it up (log only).
  ASSERT_TRUE(eventually([&] { return loggedWithout("VX:mflowstart 'EG2'|Failure|9600"); }, 20000));
  // Two time-outs have passed but there is one warning: only the first one, which keeps the
  // command waiting, logs it.
  EXPECT_EQ(countAt(ZVXA107W, "zvxabact.013"), 1);
  EXPECT_TRUE(loggedWith(ZVXA107W, "zvxabact.013", "B1|9518"));
  // Giving up must also take the command off the receiver's list, or it would stay pending without
  // end.
  EXPECT_EQ(dispatcher->getReceiver()->getPendingCount(), 0);
  EXPECT_TRUE(flow(sim->snapshot(), 1, 0)->running) << "F3 was running and stays so";
  // The dropped request still counts as seen, so exactly one shows that a time-out does not send
  // the command again.
  EXPECT_EQ(requestsSeen(), 1u);
}

TEST_F(BrokerActionsTest, LateReplyIsReportedOnceWithoutTheCapsule) {
  // Later than the caller's 48 s, before the second time-out at 90 s.
  sim->addFault(brokersim::REQ_STOP, brokersim::Action::Delay, 1, static_cast<long>(60'000 * kScale));
  // The reply is held for 3000 ms, which lies between the caller's end at 2400 ms and the second
  // time-out at 4500 ms. The capsule therefore has its 9600 before the broker's success arrives.
  Outcome o = act("VX:mflowstop 'EG1' 'F2'");
  EXPECT_EQ(o.results, 9600);
  EXPECT_EQ(o.resultsLogged, 1);
  ASSERT_TRUE(eventually([&] { return loggedWithout("VX:mflowstop 'EG1' 'F2'|success|0"); }, 20000));
  EXPECT_FALSE(flow(sim->snapshot(), 0, 1)->running);
}

TEST_F(BrokerActionsTest, ReplyAfterTheCommandWasGivenUpIsLoggedWithTheCommand) {
  // Later than the second time-out at 90 s: given up, then answered.
  sim->addFault(brokersim::REQ_STOP, brokersim::Action::Delay, 1, static_cast<long>(120'000 * kScale));
  // Here the reply is held for 6000 ms, past the give-up at 4500 ms. The command ends up with two
  // lines logged without the capsule: first the failure with 9600, then the broker's success.
  Outcome o = act("VX:mflowstop 'EG1' 'F2'");
  EXPECT_EQ(o.results, 9600);
  ASSERT_TRUE(eventually([&] { return loggedWithout("VX:mflowstop 'EG1' 'F2'|Failure|9600"); }, 20000));
  // Checked before the reply is due: the command is no longer pending, yet the reply must still be
  // matched to its text.
  EXPECT_EQ(dispatcher->getReceiver()->getPendingCount(), 0);
  ASSERT_TRUE(eventually([&] { return loggedWithout("VX:mflowstop 'EG1' 'F2'|success|0"); }, 20000));
  EXPECT_FALSE(capture.has(ZVXA040W)) << "the late reply found its command";
  EXPECT_FALSE(flow(sim->snapshot(), 0, 1)->running);
}

TEST_F(BrokerActionsTest, FailedPutGives9601) {
  // The failed put shows at the command's time-out (45 s), before the caller's 48 s end.
  ZVX_Time::setScale(0.1);
  // Armed after SetUp, so that only the put of this test's command meets it.
  admin({"fail", "put", brokersim::kAdminQueue, "1", "2053"});
  Outcome o = act("VX:mflowstop 'EG1'");
  EXPECT_EQ(o.results, 9601);
  EXPECT_EQ(o.resultsLogged, 1);
  EXPECT_EQ(requestsSeen(), 0u);
  // A failed put ends the command at its first time-out, so the warning about waiting on is not
  // logged.
  EXPECT_EQ(countAt(ZVXA107W, "zvxabact.013"), 0);
}

// The capsule gets 9000 as its one result as soon as the command is out. The broker's real answer
// comes later and goes to the log without the capsule.
TEST_F(BrokerActionsTest, CallerThatDoesNotWaitHearsTheCommandWentOut) {
  Outcome o = act("VX:mflowstop 'EG2'", 0);
  EXPECT_EQ(o.results, 9000);
  EXPECT_EQ(o.resultsLogged, 1);
  ASSERT_TRUE(eventually([&] { return loggedWithout("VX:mflowstop 'EG2'|success|0"); }));
  EXPECT_FALSE(flow(sim->snapshot(), 1, 0)->running);
}

TEST_F(BrokerActionsTest, DefinitionsThatCannotNameTheTarget) {
  // A group without UUID, then no definitions at all: 9089; nothing is sent.
  ZVX_Defined_Broker* b = collector->getDefinedBroker();
  {
    // The cycler thread is running, so the definitions are replaced only while the collector's
    // data is held. The inner block ends the hold before act runs the next command.
    ZVX_DataHold data = collector->collectData();
    ASSERT_TRUE(data.held());
    zvx_defined::replaceOwned(b->children);
    fillDefinitions(b, false);
  }
  // The group is found by its label but has no UUID to put into the message; this is told apart
  // from an unknown group, which gives 9088.
  EXPECT_EQ(act("VX:mflowstart 'EG1'").results, 9089);
  EXPECT_TRUE(loggedWith(ZVXA089E, "zvxabact.006", "EG1"));
  {
    ZVX_DataHold data = collector->collectData();
    ASSERT_TRUE(data.held());
    zvx_defined::replaceOwned(b->children);
  }
  EXPECT_EQ(act("VX:mflowstart 'EG1' 'F1'").results, 9089);
  EXPECT_EQ(requestsSeen(), 0u);
}

// Nothing calls processCycle for the two local action objects, so these refusals have to come from
// processCommand itself.
TEST_F(BrokerActionsTest, WithoutTheBrokerUuidOrADispatcher) {
  ZVX_Broker_Collector unknown("B9", "B9", 1, dispatcher, 60, 60, 10, 10);
  ZVX_Broker_Actions a(&unknown);
  for (const char* cmd : {"VX:mflowstart 'EG1'", "VX:retainedpubdelete 't'", "VX:allretainedpubdelete 't'"}) {
    RequestDetail d;
    ContextInfo ctx;
    ActionRequest request(&d, &ctx);
    YlorvAutomationCapsule capsule(cmd, "admin", &request, 0, 1);
    char user[] = "admin";
    a.processCommand(&capsule, 1, user);
    EXPECT_EQ(capsule.Results(), 9081) << cmd;
  }
  EXPECT_EQ(countAt(ZVXA081E, "zvxabact.002"), 3);

  // A dispatcher that never connected refuses the command.
  ZVX_Qmgr_Dispatcher idle(qm.c_str(), replyQueue.c_str(), brokersim::kModelQueue, 0);
  ZVX_Broker_Collector offline("B1", "B1", 1, &idle, 60, 60, 10, 10);
  // With the UUID set, the command gets past the 9081 check and is refused for its dispatcher
  // instead.
  offline.setBrokerUUID(kBrokerUuid, kBrokerUuid);
  ZVX_Broker_Actions b(&offline);
  RequestDetail d;
  ContextInfo ctx;
  ActionRequest request(&d, &ctx);
  YlorvAutomationCapsule capsule("VX:allretainedpubdelete 't'", "admin", &request, 0, 1);
  char user[] = "admin";
  b.processCommand(&capsule, 1, user);
  EXPECT_EQ(capsule.Results(), 9090);
  EXPECT_EQ(countAt(ZVXA090E, "zvxabact.007"), 1);
}

// The interval is checked before the collector is asked: '5' and a missing interval get as far as
// 9611, while a leading zero, zero, a negative number and one too large for a 32-bit int stop at
// 9080.
TEST_F(BrokerActionsTest, StatisticsAndRefreshActionsCallTheCollector) {
  struct Case {
    const char* command;
    int results;
  };
  const Case cases[] = {
      {"VX:resetStatistics", 9611},  // this collector has no statistics sub-collector
      {"VX:createUserStatistics '5'", 9611},
      {"VX:createUserStatistics", 9611},
      {"VX:createUserStatistics '05'", 9080},
      {"VX:createUserStatistics '0'", 9080},
      {"VX:createUserStatistics '-3'", 9080},
      {"VX:createUserStatistics '99999999999'", 9080},
      {"VX:sampleUserStatistics", 9611},
      {"VX:destroyUserStatistics", 9611},
      {"VX:refreshBrokerData", 9611},  // a collector not started has no definitions sub-collectors
  };
  for (const Case& c : cases) {
    Outcome o = act(c.command);
    EXPECT_EQ(o.results, c.results) << c.command;
    EXPECT_EQ(o.resultsLogged, 1) << c.command;
  }
  // One message for each of the four refused intervals.
  EXPECT_EQ(countAt(ZVXA080E, "zvxabact.014"), 4);
  EXPECT_EQ(requestsSeen(), 0u);
}

TEST_F(BrokerActionsTest, StatisticsActionsReachTheStatisticsSubCollector) {
  // A collector with its statistics sub-collector (made through the slot's
  // factory) whose broker UUID discovery has not reported yet: the actions
  // get the sub-collector's answers, not 9611.
  ASSERT_TRUE(ZVX_SetSubCollectorFactory(ZVX_Sub_Slot::MFlowStatistics, ZVX_MFlowStatisticsFactory()));
  ZVX_Broker_Collector withStats("B9", "B9", 1, nullptr, 60, 60, 10, 10);
  withStats.initCollector();  // no dispatcher: 303, the sub-collectors are made
  ASSERT_NE(withStats.getSubCollector(ZVX_Sub_Slot::MFlowStatistics), nullptr);
  struct Case {
    const char* command;
    const char* user;
    int results;
  };
  // The order of the cases matters, as each relies on the entries left by those before it. The
  // second makes the entry for "admin", so the third finds it taken (9608); after the destroy, a
  // further destroy or sample by "admin" finds none (9609).
  const Case cases[] = {
      {"VX:resetStatistics", "admin", 9610},         // no UUID: nothing written
      {"VX:createUserStatistics '5'", "admin", 9610},  // the entry is made, its sample waits for the UUID
      {"VX:createUserStatistics", "admin", 9608},    // one entry per user
      {"VX:createUserStatistics", "Admin", 9610},    // letter case makes another user
      {"VX:sampleUserStatistics", "admin", 9610},
      {"VX:sampleUserStatistics", "other", 9609},
      {"VX:destroyUserStatistics", "admin", 0},
      {"VX:destroyUserStatistics", "admin", 9609},
      {"VX:sampleUserStatistics", "admin", 9609},
  };
  for (const Case& c : cases) {
    RequestDetail d;
    ContextInfo ctx;
    ActionRequest request(&d, &ctx);
    YlorvAutomationCapsule capsule(c.command, c.user, &request, 0, 1);
    std::vector<char> user(c.user, c.user + std::strlen(c.user) + 1);
    withStats.takeAction(&capsule, 1, user.data());
    EXPECT_EQ(capsule.Results(), c.results) << c.command << " by " << c.user;
  }
  withStats.cleanupCollector();
  ZVX_SetSubCollectorFactory(ZVX_Sub_Slot::MFlowStatistics, {});
}

// A take action that arrives while the collector is being started is not
// taken against a half-made collector (which would answer that it has no
// statistics sub-collector while one is being made); once started it is.
struct Answer {
  int hasResults;
  int results;
};
// A console's take action on a collector, by user "admin".
Answer collectorAction(ZVX_Broker_Collector* collector, const char* command) {
  RequestDetail d;
  ContextInfo ctx;
  ActionRequest request(&d, &ctx);
  YlorvAutomationCapsule capsule(command, "admin", &request, 0, 1);
  char user[] = "admin";
  collector->takeAction(&capsule, 1, user);
  return {capsule.HasResults(), capsule.Results()};
}

// A global because the create function receives only the owner and has no other way to hand its
// finding to the test.
int gActionDuringStart = -1;  // HasResults of the capsule, -1 not asked
// Runs inside initCollector, at the moment the statistics sub-collector is to be made. It sends
// the action first and then builds the real sub-collector through the usual factory, so the
// collector ends up complete.
ZVX_Broker_Sub_Collector* statisticsAfterAnAction(ZVX_Broker_Collector* owner) {
  gActionDuringStart = collectorAction(owner, "VX:resetStatistics").hasResults;
  return ZVX_MFlowStatisticsFactory().create(owner);
}

TEST_F(BrokerActionsTest, TakeActionsWaitUntilTheCollectorIsComplete) {
  ASSERT_TRUE(ZVX_SetSubCollectorFactory(ZVX_Sub_Slot::MFlowStatistics,
                                         {statisticsAfterAnAction, ZVX_MFlowStatisticsFactory().destroy}));
  ZVX_Broker_Collector starting("B9", "B9", 1, nullptr, 60, 60, 10, 10);
  starting.initCollector();
  // A value of 0 also proves that the create function ran, because otherwise the -1 would still be
  // there.
  EXPECT_EQ(gActionDuringStart, 0) << "not taken while the sub-collectors are being made";
  // 9611 here would mean that the collector had no statistics sub-collector; 9610 comes from the
  // sub-collector itself.
  EXPECT_EQ(collectorAction(&starting, "VX:resetStatistics").results, 9610)
      << "the statistics sub-collector's answer (no UUID yet)";
  starting.cleanupCollector();
  ZVX_SetSubCollectorFactory(ZVX_Sub_Slot::MFlowStatistics, {});
}

// A started collector has both definitions sub-collectors: the action asks
// each for a complete re-read and reports success.
TEST_F(BrokerActionsTest, RefreshBrokerDataStartsBothReReads) {
  // Without a dispatcher the start ends after the sub-collectors were made.
  ZVX_Broker_Collector started("B2", "B2", 1, nullptr, 60, 60, 10, 10);
  started.setBrokerUUID(kBrokerUuid, kBrokerUuid);
  // 303 is the expected answer without a dispatcher; the sub-collectors exist all the same.
  EXPECT_EQ(started.initCollector(), 303);
  ZVX_MFlow_Definitions* flows = started.getMFlowDefinitions();
  ZVX_DSE_Definitions* pubsub = started.getDSEDefinitions();
  ASSERT_NE(flows, nullptr);
  ASSERT_NE(pubsub, nullptr);
  // Both are set to 0 first, so that COLLECT_ALL below can only come from the action.
  flows->setCollectDataStatus(0);
  pubsub->setCollectDataStatus(0);
  RequestDetail d;
  d.table = "CLACTRMT";
  ContextInfo ctx;
  ActionRequest request(&d, &ctx);
  YlorvAutomationCapsule capsule("VX:refreshBrokerData", "admin", &request, 0, 1);
  char user[] = "admin";
  started.takeAction(&capsule, 1, user);
  EXPECT_EQ(capsule.Results(), 0);
  EXPECT_EQ(flows->getCollectDataStatus(), ZVX_MFlow_Definitions::COLLECT_ALL);
  EXPECT_EQ(pubsub->getCollectDataStatus(), ZVX_DSE_Definitions::COLLECT_ALL);
  EXPECT_EQ(started.cleanupCollector(), 0);
}

// --------------------------------------------------------------- parsing

struct ParseCase {
  const char* command;
  int rc;
  int verb;
  const char* parm1;
  const char* parm2;
  const char* key;
};

// An empty second name and a missing one both give an empty parm2, so parm2 alone cannot tell "no
// flow named" from "whole group", although processCommand treats them differently. An empty first
// name counts as missing (9078). Quoted names may follow each other without a blank.
const ParseCase kParseCases[] = {
    {"VX:mflowstart 'EG1'", 0, 5, "EG1", "", ""},
    {"VX:MflowStop 'EG 1' 'F 1'", 0, 6, "EG 1", "F 1", ""},
    {"VX:mflowstop 'EG1''F1'", 0, 6, "EG1", "F1", ""},
    {"VX:mflowstop 'EG1' ''", 0, 6, "EG1", "", ""},
    {"VX:retainedpubdelete 'a/b' 'sp'", 0, 7, "a/b", "sp", ""},
    {"VX:allretainedpubdelete 'a/#'", 0, 8, "a/#", "", ""},
    {"VX:createuserstatistics '5'", 0, 20, "5", "", ""},
    {"VX:createUserStatistics", 0, 20, "", "", ""},
    {"VX:sampleUserStatistics", 0, 21, "", "", ""},
    {"VX:destroyUserStatistics", 0, 22, "", "", ""},
    {"VX:resetStatistics", 0, 23, "", "", ""},
    {"VX:refreshBrokerData", 0, 24, "", "", ""},
    {"VX:", 9078, 0, "", "", "zvxabact.012"},
    {"VX:mflowstart", 9078, 5, "", "", "zvxabact.012"},
    {"VX:mflowstart ''", 9078, 5, "", "", "zvxabact.012"},
    {"VX:bogus 'x'", 9080, 0, "", "", "zvxabact.008"},
    {"VX:'x'", 9080, 0, "", "", "zvxabact.008"},
    {"VX:mflowstart now 'EG1'", 9080, 5, "", "", "zvxabact.009"},
    {"VX:mflowstart 'EG1' x 'F1'", 9080, 5, "", "", "zvxabact.010"},
    {"VX:mflowstart 'EG1", 9080, 5, "", "", "zvxabact.010"},
    {"VX:mflowstart 'EG1' 'F1", 9080, 5, "EG1", "", "zvxabact.010"},
    {"VX:mflowstart 'EG1' 'F1' 'X'", 9082, 5, "EG1", "", "zvxabact.011"},
    {"VX:mflowstart 'EG1' 'F1'x", 9082, 5, "EG1", "", "zvxabact.011"},
    {"VX:allretainedpubdelete 't' 'sp'", 9082, 8, "t", "sp", "zvxabact.011"},
    {"VX:resetStatistics 'x'", 9082, 23, "x", "", "zvxabact.011"},
};

TEST_F(BrokerActionsTest, ParsesCommandTexts) {
  for (const ParseCase& c : kParseCases) {
    std::string text = c.command;
    int verb = -1;
    // Filled with junk so that an output the parser leaves untouched fails the comparison with an
    // empty string.
    char p1[1024] = "junk", p2[1024] = "junk";
    capture.clear();
    EXPECT_EQ(actions->parseCommand(text.data(), &verb, p1, p2), c.rc) << c.command;
    EXPECT_EQ(verb, c.verb) << c.command;
    EXPECT_STREQ(p1, c.parm1) << c.command;
    EXPECT_STREQ(p2, c.parm2) << c.command;
    if (*c.key) {
      // With no message or more than one, the comparison uses an empty string, which cannot equal
      // the expected key; the case then fails without reading past the list.
      EXPECT_EQ(capture.messages().size() == 1 ? capture.messages()[0].key : "", c.key) << c.command;
    } else {
      EXPECT_TRUE(capture.messages().empty()) << c.command;
    }
  }
}

}  // namespace
