// Reply parsers, request builders, events and row providers of the
// publish/subscribe definitions, with a dispatcher that is not connected
// (nothing goes out).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mflow_support.h"
#include "zvx_defined_object.h"
#include "zvx_dse_definitions.h"
#include "zvx_logger.h"
#include "zvx_new.h"
#include "zvx_rfh2.h"
#include "zvx_topo_rows.h"

using namespace deftest;

namespace {

// Turns a fixed-width column into a string for comparison. The column has no terminator, so the
// length comes from the caller, and only trailing blanks are cut: "BRK1" padded to 32 gives
// "BRK1", and an all-blank column gives "". A NUL or any other filler stays in the result and
// makes the comparison fail.
std::string trimmed(const char* f, size_t n) {
  std::string s(f, n);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}
// The width comes from sizeof, so c must be an array member of the row itself; with a pointer
// member the width would be that of the pointer.
#define COL(row, c) trimmed((row).c, sizeof (row).c)

// Fixture with one broker, BRK1, whose sub-collector is fed reply and event texts directly.
// Nothing runs in cycles here: what a parser or event leaves behind is read from the model, from
// the pending list or through the row providers.
class DseUnit : public ::testing::Test {
 protected:
  void SetUp() override {
    // The global logger is set before anything else is built and cleared last in TearDown, so the
    // objects in between have it for their whole life.
    pLogger = &logger;
    parms = std::make_unique<AgentWithParms>("<ZvxAgent><MonitorBroker name='BRK1'/></ZvxAgent>");
    ASSERT_EQ(parms->parsed, 1);
    dispatcher = std::make_unique<ZVX_Qmgr_Dispatcher>("QM1", "ZVX.AGENT.REPLY.QUEUE", "SYSTEM.BROKER.MODEL.QUEUE", 0);
    bc = std::make_unique<ZVX_Broker_Collector>("BRK1", "BRK1", 1, dispatcher.get(), 15, 60, 10, 10);
    // The request builders need this identity. NoBrokerElementNoRequest shows what they do for a
    // collector that was not given one.
    bc->setBrokerUUID(kBrokerUuid, kBrokerUuid);
    dse = std::make_unique<ZVX_DSE_Definitions>(bc.get());
    ASSERT_EQ(dse->initialize(), 0);
  }
  void TearDown() override {
    // Users go before what they use: the sub-collector was built on a raw pointer to the
    // collector, and the collector on one to the dispatcher.
    dse.reset();
    bc.reset();
    dispatcher.reset();
    parms.reset();
    pLogger = nullptr;
  }

  // Wraps the inner elements as a successful reply. kBrokerElement supplies the opening tag that
  // the closing Broker tag here matches, so inner must be well-formed by itself; an empty inner is
  // a report that lists nothing.
  static std::string report(const std::string& inner) {
    return std::string(kBrokerElement) + "<ControlGroup><DynamicSubscriptionEngine><ReportResponse>" + inner +
           R"(</ReportResponse></DynamicSubscriptionEngine></ControlGroup><OverallCompletionCode result="success"/></Broker>)";
  }
  void neighbours(const std::string& inner) {
    Reply r(report(inner));
    dse->parseNeighborData(r.get());
  }
  // The kind decides how far the parser may go: ALL_TOPICS treats topics that are not listed as
  // gone, while ONE_TOPIC leaves the others alone.
  void topics(const std::string& inner, int kind = ZVX_DSE_Definitions::ALL_TOPICS) {
    Reply r(report(inner));
    dse->parseTopicData(r.get(), kind);
  }
  void retained(const std::string& inner) {
    Reply r(report(inner));
    dse->parseRetainedPubData(r.get());
  }
  // Delivers one broker event. The type, action and object codes go into the event row, and inner
  // stands where the broker would describe the change. No original message is passed, so the
  // handler has to work from the row and the parsed body.
  void event(const char* type, int action, int object, const std::string& inner) {
    zvx_zvxtbrev_data_t row = eventRow(type, action, object);
    Reply body(std::string(kBrokerElement) + "<ControlGroup><DynamicSubscriptionEngine>" + inner +
               "</DynamicSubscriptionEngine></ControlGroup></Broker>");
    dse->processEvent(&row, body.get(), nullptr, 0);
  }
  // Fetched from the collector at every call instead of being kept, because one test replaces the
  // collector and with it the model.
  ZVX_Defined_Broker* model() { return bc->getDefinedBroker(); }
  // A null result means either that the model has no topic set yet or that the set has no such
  // topic; tests that care about the difference look at model()->topics itself.
  ZVX_Defined_Topic* topic(const char* name) {
    if (!model()->topics) return nullptr;
    return static_cast<ZVX_Defined_Topic*>(model()->topics->findLabel(name));
  }
  static std::vector<std::string> labels(const ZVX_Defined_Object_Set* s) {
    std::vector<std::string> out;
    if (s)
      for (ZVX_Defined_Object* o : *s) out.push_back(o->label ? o->label : "<none>");
    return out;
  }
  // Command types of the pending requests, front of the list first, so that the order in which
  // they would be issued can be compared as well as their presence.
  std::vector<int> kinds() {
    std::vector<int> out;
    for (size_t i = 0; i < dse->pendingCount(); ++i) out.push_back(dse->pendingAt(i)->getCommandType());
    return out;
  }
  // Every row of one provider run.
  template <class Row, class Provider>
  std::vector<Row> rows(Provider provider) {
    std::vector<Row> out;
    // The handle carries the position from one provider call to the next, so a single one serves
    // the whole run. It must be clear again at the end, also when the provider stopped because of
    // a failure.
    brokerDataHandle h;
    Row row;
    // Filled with a visible character, so that a column the provider does not set in the first row
    // shows up as x's and is not mistaken for a blank value.
    std::memset(&row, 'x', sizeof row);
    while ((bc.get()->*provider)(&row, &h) == 1) out.push_back(row);
    EXPECT_TRUE(h.isClear());
    return out;
  }

  ZVX_Logger logger;
  zvxtest::MessageCapture capture;
  // Declared in the order they depend on each other, so that even plain member destruction would
  // take down the users first.
  std::unique_ptr<AgentWithParms> parms;
  std::unique_ptr<ZVX_Qmgr_Dispatcher> dispatcher;
  std::unique_ptr<ZVX_Broker_Collector> bc;
  std::unique_ptr<ZVX_DSE_Definitions> dse;
};

TEST_F(DseUnit, NeighboursAreRebuiltFromEachReport) {
  neighbours(R"(<Neighbour name="NB2" collectiveId="c2"><JXBrokerConnection queueManagerName="QMB"/>)"
             R"(<JXBrokerConnection queueManagerName="prefix:QMA:LINK.Q"/></Neighbour>)"
             R"(<Neighbour name="LONELY" collectiveId="c3"/>)");
  // Sorted by name, not in report order: LONELY came second in the report.
  EXPECT_EQ(labels(model()->neighbors), (std::vector<std::string>{"LONELY", "NB2"}));
  // One row per connection, by queue manager; a neighbour without any has none.
  auto r = rows<zvx_zvxtdsen_data_t>(&ZVX_Broker_Collector::getNeighborInfo);
  ASSERT_EQ(r.size(), 2u);
  for (const auto& row : r) {
    EXPECT_EQ(COL(row, dsen_nuuid), "NB2");
    EXPECT_EQ(COL(row, dsen_cuuid), "c2");
    EXPECT_EQ(COL(row, broker), "BRK1");
    EXPECT_EQ(COL(row, ubroker), "BRK1");
  }
  // The name "prefix:QMA:LINK.Q" is split at the colons: the middle part is the queue manager and
  // the last part the queue. It was reported after QMB but is the first row.
  EXPECT_EQ(COL(r[0], dsen_qmgr), "QMA");
  EXPECT_EQ(COL(r[0], dsen_queue), "LINK.Q");
  EXPECT_EQ(COL(r[1], dsen_qmgr), "QMB");
  // A connection name without colons is the queue manager alone, and the queue falls back to the
  // default interbroker queue.
  EXPECT_EQ(COL(r[1], dsen_queue), "SYSTEM.BROKER.INTERBROKER.QUEUE");

  neighbours("");
  // The set stays allocated after an empty report; only its contents go.
  ASSERT_NE(model()->neighbors, nullptr);
  EXPECT_TRUE(model()->neighbors->isEmpty()) << "a report without neighbours empties the set";
  EXPECT_TRUE((rows<zvx_zvxtdsen_data_t>(&ZVX_Broker_Collector::getNeighborInfo).empty()));
}

TEST_F(DseUnit, TopicReportsRebuildTheListsTheyHold) {
  topics(R"(<Topic name="t/a"><ACLEntry principal="p1" publish="allow"/><Subscription clientId="c1" user="u1"/></Topic>)"
         R"(<Topic name="t/b"><Subscription clientId="c2" user="u2" subscriptionPoint="sp"/></Topic>)"
         R"(<Topic name="t/empty"></Topic>)");
  EXPECT_EQ(labels(model()->topics), (std::vector<std::string>{"t/a", "t/b"})) << "a topic with no list goes";
  EXPECT_EQ(labels(topic("t/a")->aclEntries), std::vector<std::string>{"p1"});

  // A one-topic reply without entries leaves the entries in place.
  topics(R"(<Topic name="t/a"><Subscription clientId="c9" user="u9"/></Topic>)", ZVX_DSE_Definitions::ONE_TOPIC);
  EXPECT_EQ(labels(topic("t/a")->aclEntries), std::vector<std::string>{"p1"});
  // The list that the one-topic reply does carry is replaced, not merged: c1 is gone and c9 is the
  // only subscription.
  EXPECT_EQ(labels(topic("t/a")->children), std::vector<std::string>{"c9"});
  EXPECT_EQ(labels(topic("t/b")->children), std::vector<std::string>{"c2"}) << "other topics untouched";

  // An all-topics reply rebuilds every topic; one it no longer lists goes,
  // unless it still has retained publications.
  retained(R"(<Topic name="t/a"><RetainedPublication subscriptionPoint="rp"/></Topic>)");
  topics(R"(<Topic name="t/c"><ACLEntry principal="p2"/></Topic>)");
  EXPECT_EQ(labels(model()->topics), (std::vector<std::string>{"t/a", "t/c"}));
  // The reply did not list t/a, so both of its lists are removed altogether, not left empty. Only
  // the retained publication, which topic reports do not touch, holds the topic; t/b had nothing
  // of the kind and went.
  EXPECT_EQ(topic("t/a")->children, nullptr);
  EXPECT_EQ(topic("t/a")->aclEntries, nullptr);
  EXPECT_EQ(labels(topic("t/a")->retainedPubs), std::vector<std::string>{"rp"});
}

// The queue manager is the second colon-separated part of the client id, and it counts only when
// the third part is the admin reply queue and the topic is the wildcard status topic itself.
// Repeated colons act as one and further parts are ignored, so
// "x::QMC::SYSTEM.BROKER.ADMIN.REPLY:more" still gives QMC. A leading colon shifts the parts, and
// a topic naming one broker does not qualify.
TEST_F(DseUnit, ConfigurationQueueManagerComesFromAStatusSubscription) {
  struct Case {
    const char* topic;
    const char* clientId;
    const char* qmgr;
  } cases[] = {
      {"$SYS/Broker/+/Status", "x:QMC:SYSTEM.BROKER.ADMIN.REPLY", "QMC"},
      {"$SYS/Broker/+/Status", "x::QMC::SYSTEM.BROKER.ADMIN.REPLY:more", "QMC"},
      {"$SYS/Broker/+/Status", "x:QMC:SYSTEM.BROKER.OTHER", ""},
      {"$SYS/Broker/+/Status", "x:QMC", ""},
      {"$SYS/Broker/+/Status", ":QMC:SYSTEM.BROKER.ADMIN.REPLY", ""},
      {"$SYS/Broker/BRK1/Status", "x:QMC:SYSTEM.BROKER.ADMIN.REPLY", ""},
  };
  for (const Case& c : cases) {
    // Cleared for every case, since a known name is not overwritten: the QMC of the first two
    // cases would otherwise remain and hide that the later ones find nothing.
    std::memset(model()->tolvanceQmgrName, 0, sizeof model()->tolvanceQmgrName);
    topics(std::string(R"(<Topic name=")") + c.topic + R"("><Subscription clientId=")" + c.clientId +
           R"(" user="u"/></Topic>)");
    EXPECT_STREQ(model()->tolvanceQmgrName, c.qmgr) << c.topic << " " << c.clientId;
  }
  // A name once known is kept.
  topics(R"(<Topic name="$SYS/Broker/+/Status"><Subscription clientId="x:QMD:SYSTEM.BROKER.ADMIN.REPLY" user="u"/>)"
         R"(<Subscription clientId="y:QME:SYSTEM.BROKER.ADMIN.REPLY" user="u"/></Topic>)");
  // The last case left the name empty, so QMD is taken from the first match and QME, in the same
  // report, no longer replaces it.
  EXPECT_STREQ(model()->tolvanceQmgrName, "QMD");
}

TEST_F(DseUnit, RetainedPublicationsReportRebuildsThemAndEndsTheRefresh) {
  retained(R"(<Topic name="t/a"><RetainedPublication subscriptionPoint="p2"/><RetainedPublication/></Topic>)"
           R"(<Topic><RetainedPublication subscriptionPoint="p"/></Topic>)");
  ASSERT_EQ(model()->topics->entries(), 2u);
  // The topic without a name is still kept, with a null label, and sorts before the named ones.
  EXPECT_EQ(labels(model()->topics), (std::vector<std::string>{"<none>", "t/a"})) << "no name, no label";
  EXPECT_EQ(labels(topic("t/a")->retainedPubs), (std::vector<std::string>{"<none>", "p2"}));
  EXPECT_EQ(dse->isRefreshing(), 0);
  auto r = rows<zvx_zvxtdser_data_t>(&ZVX_Broker_Collector::getRetainedPubInfo);
  // One row for each retained publication: first the nameless topic's, then the two of t/a, where
  // the one without a subscription point comes first and has a blank column.
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(COL(r[1], topic), "t/a");
  EXPECT_EQ(COL(r[1], sub_point), "");
  EXPECT_EQ(COL(r[2], usub_point), "p2");
  // A topic with retained publications only is in no other table.
  EXPECT_TRUE((rows<zvx_zvxtdses_data_t>(&ZVX_Broker_Collector::getSubscriptionInfo).empty()));
  EXPECT_TRUE((rows<zvx_zvxtdsea_data_t>(&ZVX_Broker_Collector::getACLEntryInfo).empty()));
  // Neither topic has subscriptions or access-control entries, so losing the retained publications
  // removes them both.
  retained("");
  EXPECT_TRUE(model()->topics->isEmpty());
}

// Each case loads the model with one report, puts a new sub-collector over that model and parses a
// second report. Whether that second report alone marks unsaved changes is what is checked, so an
// identical report must not cause another save.
TEST_F(DseUnit, AReportChangesTheDefinitionsOnlyWhenItChangesWhatTheFileKeeps) {
  enum Report { NEIGHBOURS, RETAINED };
  struct Case {
    const char* what;
    Report report;
    std::string before, after;
    bool changed;
  };
  const std::string nb = R"(<Neighbour name="NB" collectiveId="c1"><JXBrokerConnection queueManagerName="QMB"/></Neighbour>)";
  const std::string rp = R"(<Topic name="t"><RetainedPublication subscriptionPoint="p"/></Topic>)";
  const Case cases[] = {
      {"a connectionless neighbour added to none", NEIGHBOURS, "", R"(<Neighbour name="LONELY" collectiveId="c3"/>)",
       true},
      {"the same neighbours again", NEIGHBOURS, nb, nb, false},
      {"no neighbours again", NEIGHBOURS, "", "", false},
      {"a connection's queue manager changed", NEIGHBOURS, nb,
       R"(<Neighbour name="NB" collectiveId="c1"><JXBrokerConnection queueManagerName="QMC"/></Neighbour>)", true},
      {"a connection gone", NEIGHBOURS, nb, R"(<Neighbour name="NB" collectiveId="c1"/>)", true},
      {"the neighbours emptied", NEIGHBOURS, nb, "", true},
      {"the same retained publications again", RETAINED, rp, rp, false},
      {"no retained publications again", RETAINED, "", "", false},
      {"a retained publication added", RETAINED, rp,
       R"(<Topic name="t"><RetainedPublication subscriptionPoint="p"/><RetainedPublication subscriptionPoint="q"/></Topic>)",
       true},
      {"a subscription point changed", RETAINED, rp,
       R"(<Topic name="t"><RetainedPublication subscriptionPoint="q"/></Topic>)", true},
      {"the last retained publication gone", RETAINED, rp, "", true},
  };
  // Replaces only the sub-collector. The model belongs to the collector and survives, while the
  // change mark left by the earlier parse goes with the old instance.
  auto renewSubCollector = [&] {
    dse = std::make_unique<ZVX_DSE_Definitions>(bc.get());
    ASSERT_EQ(dse->initialize(), 0);
  };
  for (const Case& c : cases) {
    // A fresh model.
    dse.reset();
    // The old sub-collector points to the old collector and is therefore dropped before this
    // assignment destroys it.
    bc = std::make_unique<ZVX_Broker_Collector>("BRK1", "BRK1", 1, dispatcher.get(), 15, 60, 10, 10);
    renewSubCollector();
    auto parse = [&](const std::string& inner) { c.report == NEIGHBOURS ? neighbours(inner) : retained(inner); };
    parse(c.before);
    // A sub-collector that has saved nothing yet, over the model as it is.
    renewSubCollector();
    parse(c.after);
    EXPECT_EQ(dse->hasUnsavedChanges(), c.changed ? 1 : 0) << c.what;
  }
}

TEST_F(DseUnit, SubscriptionAndAccessControlRows) {
  // Longer than the 24 characters of dses_user, so the row shows both treatments: the plain column
  // is cut to 24, while udses_user holds all 30.
  const std::string user30(30, 'u');
  topics(R"(<Topic name="t/z"><ACLEntry principal="z"/></Topic>)"
         R"(<Topic name="t/a"><ACLEntry principal="group" publish="allow"/>)"
         R"(<Subscription clientId="c1" user=")" + user30 +
         R"(" subscriptionPoint="sp" filter="a&gt;1" persistent="yes" localOnly="no" pubOnReqOnly="no" informIfRet="yes")"
         R"( createTimeStamp="2026-12-27 03:15:00"/></Topic>)");
  auto s = rows<zvx_zvxtdses_data_t>(&ZVX_Broker_Collector::getSubscriptionInfo);
  // t/z has only an access-control entry and gives no subscription row.
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(COL(s[0], topic), "t/a");
  EXPECT_EQ(COL(s[0], utopic), "t/a");
  EXPECT_EQ(COL(s[0], dses_clnt), "c1");
  EXPECT_EQ(COL(s[0], dses_user), user30.substr(0, 24));
  EXPECT_EQ(COL(s[0], udses_user), user30);
  EXPECT_EQ(COL(s[0], sub_point), "sp");
  // The parser has already resolved the entity: a&amp;gt;1 in the report is a>1 in the row.
  EXPECT_EQ(COL(s[0], udses_fltr), "a>1");
  EXPECT_EQ(COL(s[0], dses_pers), "yes");
  EXPECT_EQ(COL(s[0], dses_infrt), "yes");
  EXPECT_EQ(COL(s[0], dses_dttme), std::string(16, '0')) << "no expiry";
  // Only shows that the creation time was taken over; a missing time, like the expiry above, is
  // sixteen zeros.
  EXPECT_NE(COL(s[0], dses_dttmc), std::string(16, '0'));

  auto a = rows<zvx_zvxtdsea_data_t>(&ZVX_Broker_Collector::getACLEntryInfo);
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(COL(a[0], topic), "t/a") << "topics by name";
  EXPECT_EQ(COL(a[0], dsea_princ), "group");
  EXPECT_EQ(COL(a[0], dsea_pub), "allow");
  // Permissions the report leaves out read as inherit, so p="allow" for publishing says nothing
  // about the other two.
  EXPECT_EQ(COL(a[0], dsea_sub), "inherit");
  EXPECT_EQ(COL(a[0], dsea_pers), "inherit");
  EXPECT_EQ(COL(a[1], udsea_prnc), "z");
  EXPECT_EQ(COL(a[1], dsea_pub), "inherit");
}

// A walk that cannot be made is taken as an empty list, with ZVXA098E.
TEST_F(DseUnit, AWalkThatCannotBeMadeIsAnEmptyList) {
  topics(R"(<Topic name="t/a"><Subscription clientId="c1" user="u"/></Topic>)"
         R"(<Topic name="t/b"><Subscription clientId="c2" user="u"/></Topic>)");
  // failing says which allocation of the run fails. The first belongs to the walk over the topics,
  // so no rows come at all; the second to the subscriptions of t/a, which leaves c2; the third to
  // those of t/b, which leaves c1. The message key tells the outer walk from the inner ones.
  struct Case {
    int failing;
    std::vector<std::string> clients;
    const char* message;
  } cases[] = {
      {1, {}, "zvxabcol.021 BRK1|9510"},
      {2, {"c2"}, "zvxabcol.022 BRK1|9510"},
      {3, {"c1"}, "zvxabcol.022 BRK1|9510"},
  };
  for (const Case& c : cases) {
    capture.clear();
    ZVX_Alloc::failNth(c.failing);
    std::vector<std::string> clients;
    for (const auto& r : rows<zvx_zvxtdses_data_t>(&ZVX_Broker_Collector::getSubscriptionInfo))
      clients.push_back(COL(r, dses_clnt));
    // Disarmed before the results are checked, so the setting cannot reach into the next case.
    ZVX_Alloc::failNth(0);
    EXPECT_EQ(clients, c.clients) << c.message;
    std::vector<std::string> logged;
    for (const auto& m : capture.messages())
      if (m.index == ZVXA098E) logged.push_back(m.key + " " + m.inserts);
    EXPECT_EQ(logged, std::vector<std::string>{c.message});
    // The provider has to deal with the failure itself and leave nothing of it in the global
    // exception handler.
    EXPECT_EQ(pExcHndlr->getExcType(), -1);
  }
}

// ---------------------------------------------------------------- events

TEST_F(DseUnit, EventsAskForWhatTheyNeedOrChangeTheModel) {
  event("Neighbour", 3, 3, "");
  EXPECT_EQ(kinds(), std::vector<int>{ZVX_DSE_Definitions::NEIGHBORS});
  event("Neighbour", 1, 3, "");
  EXPECT_EQ(kinds(), std::vector<int>{ZVX_DSE_Definitions::NEIGHBORS}) << "one pending at a time";

  // A topic name goes into the request escaped.
  event("Subscription", 1, 5, R"(<Topic name="a&amp;&quot;b"><Create/></Topic>)");
  // The neighbours request is still first, so the one for this topic is at index 1.
  ASSERT_EQ(dse->pendingCount(), 2u);
  EXPECT_EQ(requestText(dse->pendingAt(1)),
            std::string(kBrokerElement) +
                R"(<ControlGroup><DynamicSubscriptionEngine><Report recursive="yes"><Topic name="a&amp;&quot;b"></Topic></Report></DynamicSubscriptionEngine></ControlGroup></Broker>)");
  // The command keeps the name in its plain form; escaping is applied only when the request text
  // is built.
  EXPECT_STREQ(dse->pendingAt(1)->getId1(), "a&\"b");

  // Events that need a re-read of every topic; the one-topic report waits
  // no more once an all-topics report is pending.
  for (auto [type, action, object] : {std::tuple{"Topic", 13, 5}, std::tuple{"Subscription", 1, 12},
                                      std::tuple{"Subscription", 4, 5}, std::tuple{"Expiry/Publication", 2, 5},
                                      std::tuple{"Topic", 11, 6}}) {
    // The first of these events replaces the one-topic request and brings the list to three; the
    // other four find everything they need already pending, so the list looks the same after each.
    event(type, action, object, R"(<Topic name="x"><Change/></Topic>)");
    EXPECT_EQ(kinds(), (std::vector<int>{10, 12, 11})) << type << " " << action;
  }
  event("Subscription", 1, 5, R"(<Topic name="y"><Create/></Topic>)");
  EXPECT_EQ(dse->pendingCount(), 3u) << "covered by the pending all-topics report";
  // Without a topic name nothing is asked for.
  event("Subscription", 3, 5, "<Nothing/>");
  // An unknown event type is ignored even though its body names a topic.
  event("Other", 1, 5, R"(<Topic name="y"/>)");
  EXPECT_EQ(dse->pendingCount(), 3u);
}

TEST_F(DseUnit, ATopicGoesOnlyWhenAllItsListsAreEmpty) {
  topics(R"(<Topic name="t/acl"><ACLEntry principal="p"/><Subscription clientId="c1" user="u"/>)"
         R"(<Subscription clientId="c2" user="u"/></Topic>)"
         R"(<Topic name="t/subs"><Subscription clientId="c3" user="u"/></Topic>)");
  // Read after the topics report, and adds its own topic without disturbing the lists of the two
  // above.
  retained(R"(<Topic name="t/retained"><RetainedPublication/></Topic>)");
  // Sends the withdrawal of one client's subscription, which the handler applies to the model
  // straight from the body.
  auto deleted = [&](const char* t, const char* client) {
    event("Subscription", 2, 5,
          std::string(R"(<Topic name=")") + t + R"("><Delete><Subscription clientId=")" + client +
              R"("/></Delete></Topic>)");
  };
  deleted("t/acl", "c1");
  EXPECT_EQ(labels(topic("t/acl")->children), std::vector<std::string>{"c2"});
  deleted("t/acl", "c2");
  ASSERT_NE(topic("t/acl"), nullptr) << "its access-control entries keep it";
  EXPECT_EQ(labels(topic("t/acl")->aclEntries), std::vector<std::string>{"p"});
  deleted("t/subs", "c3");
  EXPECT_EQ(topic("t/subs"), nullptr) << "nothing left of it";

  // A deleted topic loses its entries; it stays while it has something else.
  event("Topic", 12, 5, R"(<Topic name="t/acl"><Delete/></Topic>)");
  // Its subscriptions were withdrawn above, so the entries were the last thing holding it.
  EXPECT_EQ(topic("t/acl"), nullptr);
  event("Topic", 11, 5, R"(<Topic name="t/retained"><Create><ACLEntry principal="q" subscribe="deny"/></Create></Topic>)");
  EXPECT_EQ(labels(topic("t/retained")->aclEntries), std::vector<std::string>{"q"});
  EXPECT_STREQ(static_cast<ZVX_Defined_ACLEntry*>(topic("t/retained")->aclEntries->at(0))->subscribe, "deny");
  event("Topic", 12, 5, R"(<Topic name="t/retained"><Delete/></Topic>)");
  ASSERT_NE(topic("t/retained"), nullptr) << "its retained publication keeps it";
  EXPECT_EQ(topic("t/retained")->aclEntries, nullptr);
  // A topic created without entries is not kept empty.
  event("Topic", 11, 5, R"(<Topic name="t/new"><Create/></Topic>)");
  EXPECT_EQ(topic("t/new"), nullptr);
  // All the events of this test carried enough to change the model directly, so none of them
  // queued a request.
  EXPECT_EQ(dse->pendingCount(), 0u);
}

// While COLLECT_ALL is set, events are dropped: they neither queue a request nor touch the model,
// since the coming read brings everything anyway. COLLECT_RESTORED reads only the retained
// publications, so a neighbour event must still queue its own request.
TEST_F(DseUnit, EventsWaitWhileACompleteReadIsRequested) {
  dse->setCollectDataStatus(ZVX_DSE_Definitions::COLLECT_ALL);
  event("Neighbour", 3, 3, "");
  event("Topic", 11, 5, R"(<Topic name="t"><Create><ACLEntry principal="p"/></Create></Topic>)");
  EXPECT_EQ(dse->pendingCount(), 0u);
  EXPECT_EQ(model()->topics, nullptr);
  dse->setCollectDataStatus(ZVX_DSE_Definitions::COLLECT_RESTORED);
  event("Neighbour", 3, 3, "");
  EXPECT_EQ(dse->pendingCount(), 1u) << "a restored read takes events";
}

// A broker publication without a body: the types that need no topic name
// never read it, so nothing is logged for them.
TEST_F(DseUnit, PublicationWithoutABodyIsReadOnlyForTheTypesThatNameATopic) {
  // An RFH2 folder must have a length that is a multiple of four, so it is padded with blanks
  // before the header is built.
  std::string folder = "<psc><Command>Publish</Command><Topic>$SYS/Broker/BRK1/Neighbour</Topic></psc>";
  while (folder.size() % 4) folder += ' ';
  std::string data;
  ZVX_RFH2Command(folder.data(), folder.size(), &data);
  ZVX_JX_Message m;
  m.setFormat(JXFMT_RF_HEADER_2);
  m.setEncoding(JXENC_NATIVE);
  m.write(data.size(), data.data());
  m.setDataOffset(0);
  ZVX_XML_ReplyMessage body(&m, XML_PUBSUB_MESSAGE);
  // The message parses although nothing follows the header. The lack of a body is noticed only
  // when someone asks for its contents, and ZVXA096E is then logged.
  ASSERT_EQ(body.getStatus(), 0);
  // The type alone does not decide: a Subscription event with action 4 leads to a read of all
  // topics and needs no name, while action 1 must look up the topic in the body. That last case
  // still reads it although the cases before have left requests pending.
  struct Case {
    const char* type;
    int action, object;
    bool reads;
  } cases[] = {
      {"Neighbour", 3, 3, false},          {"Other", 1, 5, false},        {"Expiry/Publication", 2, 5, false},
      {"Subscription", 4, 5, false},       {"Topic", 13, 5, false},       {"Subscription", 1, 5, true},
  };
  for (const Case& c : cases) {
    capture.clear();
    zvx_zvxtbrev_data_t row = eventRow(c.type, c.action, c.object);
    dse->processEvent(&row, &body, &m, 0);
    EXPECT_EQ(capture.count(ZVXA096E), c.reads ? 1 : 0) << c.type << " " << c.action;
  }
}

TEST_F(DseUnit, NoBrokerElementNoRequest) {
  // Never given a UUID, unlike the collector of the fixture, so there is no broker element to
  // start a request with.
  ZVX_Broker_Collector unknown("BRK2", "BRK2", 1, dispatcher.get(), 15, 60, 10, 10);
  ZVX_DSE_Definitions d(&unknown);
  ASSERT_EQ(d.initialize(), 0);
  // These three builders take no argument and can share one member-pointer table; each reports the
  // same failure under its own key. The one-topic builder needs a name and is called separately
  // below, where it warns with a different message.
  struct Case {
    ZVX_Qmgr_TRBXCommand* (ZVX_DSE_Definitions::*build)();
    const char* key;
  } cases[] = {
      {&ZVX_DSE_Definitions::buildNeighborCommand, "zvxadsed.011"},
      {&ZVX_DSE_Definitions::buildTopicCommand, "zvxadsed.015"},
      {&ZVX_DSE_Definitions::buildRetainedPubCommand, "zvxadsed.013"},
  };
  for (const Case& c : cases) {
    capture.clear();
    EXPECT_EQ((d.*c.build)(), nullptr);
    ASSERT_EQ(capture.messages().size(), 1u);
    EXPECT_EQ(capture.messages()[0].key, c.key);
    EXPECT_EQ(capture.messages()[0].inserts, "BRK2|9501");
  }
  capture.clear();
  EXPECT_EQ(d.buildOneTopicCommand("t"), nullptr);
  EXPECT_TRUE(capture.has(ZVXA110W));
  d.cleanup();
}

}  // namespace
