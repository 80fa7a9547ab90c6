// Self-discovery over fixture installations: registry layouts and kinds of
// entry, missing values and their messages, the group check, the product
// level, processes, toolkits and re-discovery.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "discovery_fakes.h"
#include <zvxfw/duv1.h>

#include "zvx_exception.h"
#include "zvx_msgids.h"
#include "zvx_new.h"

using namespace zvxdisc;

namespace {

// Runs self-discovery against hosts laid out from text descriptions and checks the records, flags
// and logged messages it produces. A typical test calls host() to clear the root and lay out an
// installation, sets the fake package listing or groups, runs discoverBrokers or discoverSystem,
// and compares what the getters return. Calling host() again under the same discovery object
// stands for a changed installation, seen at the next pass or at a look-up that refreshes. Tables
// drive the layout, missing-value and group cases. Tests that change global state, such as the
// failing allocation or the trace settings, must put it back.
struct Entry {
  std::string name;
  int registryType;
  int componentType;
  std::string qmgr;
  std::string unsQmgr = "";
};

// The rpm text is the canned output of the package listing; an empty one still counts as a
// successful run. brokers and components are listed in the order discovery must return them, and
// the last two numbers are the expected installed flags.
struct LayoutCase {
  const char* title;
  const char* host;
  const char* rpm;
  std::vector<Entry> brokers;
  std::vector<Entry> components;
  int tolvance;
  int persimmer;
};

// For dunv brokers the component type follows the packages: trbx_ib_core gives 1, while no package
// or only trbx_ev_core gives 2. Configuration managers are type 3 and user name servers type 4,
// the latter with their queue manager in both name fields. The old trbx pass is skipped when a
// dunv or velkor registry exists, but not when new-layout entries share its registry. Sorting
// ignores letter case, so A1, a2, B1, b2 is the expected order, and for equal names the newer
// registry comes first.
const LayoutCase kLayoutCases[] = {
    {"dunv broker without a product package is of the later kind", "broker B1 dunv\n qmgr QM1\n", "",
     {{"B1", ZVX_REGISTRY_DUNV, 2, "QM1"}}, {}, 0, 0},
    {"dunv broker with level 5 from the event core package", "broker B1 dunv\n qmgr QM1\n",
     "trbx_ev_core-5.0.1-1\n", {{"B1", ZVX_REGISTRY_DUNV, 2, "QM1"}}, {}, 0, 0},
    {"dunv broker with level 5 from the core package and a version", "broker B1 dunv\n qmgr QM1\n",
     "trbx60-6.0.0.2-1\ntrbx_ib_core-5.0.2-1\n", {{"B1", ZVX_REGISTRY_DUNV, 1, "QM1"}}, {}, 0, 0},
    {"dunv broker with level 2", "broker B1 dunv\n qmgr QM1\n", "trbx_ib_core-2.1.0-1\n",
     {{"B1", ZVX_REGISTRY_DUNV, 1, "QM1"}}, {}, 0, 0},
    {"velkor broker", "broker V1 velkor\n qmgr QMV\n", "", {{"V1", ZVX_REGISTRY_VELKOR, 2, "QMV"}}, {}, 0, 0},
    {"old trbx layout", "broker T1 trbx-old\n qmgr QMT\n", "", {{"T1", ZVX_REGISTRY_TRBX_OLD, 1, "QMT"}}, {}, 0,
     0},
    {"old trbx pass skipped when the dunv registry exists", "broker D1 dunv\n qmgr Q1\nbroker T1 trbx-old\n", "",
     {{"D1", ZVX_REGISTRY_DUNV, 2, "Q1"}}, {}, 0, 0},
    {"old trbx pass skipped when the velkor registry exists", "broker V1 velkor\n qmgr Q1\nbroker T1 trbx-old\n",
     "", {{"V1", ZVX_REGISTRY_VELKOR, 2, "Q1"}}, {}, 0, 0},
    {"trbx registry with both layouts, each entry taken by its own pass",
     "broker OLD trbx-old\n qmgr Q1\nbroker NEW trbx-new\n qmgr Q2\n", "",
     {{"NEW", ZVX_REGISTRY_TRBX_NEW, 1, "Q2"}, {"OLD", ZVX_REGISTRY_TRBX_OLD, 1, "Q1"}}, {}, 0, 0},
    {"new layout with a shared work path", "broker H1 trbx-new\n ha /srv/ha\n qmgr QMH\n", "",
     {{"H1", ZVX_REGISTRY_TRBX_NEW, 1, "QMH"}}, {}, 0, 0},
    {"new layout without a component type is a broker", "broker N1 trbx-new\n type none\n qmgr QMN\n", "",
     {{"N1", ZVX_REGISTRY_TRBX_NEW, 1, "QMN"}}, {}, 0, 0},
    {"new layout with another component type is passed over", "broker X1 trbx-new\n type Gateway\n", "", {}, {}, 0,
     0},
    {"configuration manager and user name server in the old layout",
     "configmgr Tolvance trbx-old\n qmgr CMQ\n unsqmgr UQ\nuns Persimmer trbx-old\n qmgr UNSQ\n"
     "broker B1 trbx-old\n qmgr QB\n",
     "", {{"B1", ZVX_REGISTRY_TRBX_OLD, 1, "QB"}},
     {{"Persimmer", ZVX_REGISTRY_TRBX_OLD, 4, "UNSQ", "UNSQ"}, {"Tolvance", ZVX_REGISTRY_TRBX_OLD, 3, "CMQ", "UQ"}},
     1, 1},
    {"configuration manager and user name server in the new layout",
     "configmgr CM1 trbx-new\n qmgr CMQ\nuns Persimmer trbx-new\n qmgr UNSQ\n", "", {},
     {{"CM1", ZVX_REGISTRY_TRBX_NEW, 3, "CMQ"}, {"Persimmer", ZVX_REGISTRY_TRBX_NEW, 4, "UNSQ", "UNSQ"}}, 1, 1},
    {"configuration manager in the dunv registry", "configmgr Tolvance dunv\n qmgr CMQ\n", "", {},
     {{"Tolvance", ZVX_REGISTRY_DUNV, 3, "CMQ"}}, 1, 0},
    {"one broker in two registries gives two entries, the newer first",
     "broker BRK dunv\n qmgr Q1\nbroker BRK trbx-new\n qmgr Q2\n", "",
     {{"BRK", ZVX_REGISTRY_TRBX_NEW, 1, "Q2"}, {"BRK", ZVX_REGISTRY_DUNV, 2, "Q1"}}, {}, 0, 0},
    {"names in different letter case sort next to each other",
     "broker b2 trbx-new\n qmgr Q\nbroker A1 trbx-new\n qmgr Q\nbroker B1 trbx-new\n qmgr Q\n"
     "broker a2 trbx-new\n qmgr Q\n",
     "",
     {{"A1", 3, 1, "Q"}, {"a2", 3, 1, "Q"}, {"B1", 3, 1, "Q"}, {"b2", 3, 1, "Q"}}, {}, 0, 0},
};

// HostFixture already derives from the gtest Test class, so the parameter comes through
// WithParamInterface; TestWithParam would bring in a second Test base.
class LayoutTest : public HostFixture, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(LayoutTest, FindsTheEntriesOfEachLayout) {
  const LayoutCase& c = GetParam();
  host(c.host);
  // Must come before the pass: without a canned result the fake reports that the program did not
  // start.
  programs.rpm(c.rpm);
  auto sd = discovery();
  ASSERT_EQ(sd->discoverBrokers(), 1);

  std::vector<BrokerDiscoveredData> brokers = sd->getDiscoveredBrokers();
  // Stops here on a wrong count, because the loop below indexes the expected list by the position
  // in the found one.
  ASSERT_EQ(brokers.size(), c.brokers.size());
  for (size_t i = 0; i < brokers.size(); ++i) {
    SCOPED_TRACE(c.brokers[i].name);
    EXPECT_EQ(brokers[i].brokerName, c.brokers[i].name);
    EXPECT_EQ(brokers[i].brokerNameNative, c.brokers[i].name);
    EXPECT_EQ(brokers[i].registryType, c.brokers[i].registryType);
    EXPECT_EQ(brokers[i].componentType, c.brokers[i].componentType);
    EXPECT_STREQ(brokers[i].qmgrName, c.brokers[i].qmgr.c_str());
    EXPECT_EQ(brokers[i].present, 1);
  }
  // This getter reads the records anew, and the host has not changed since the pass, so the values
  // must still match the table.
  std::vector<OtherComponentDiscoveredData> comps = sd->getUpdatedDiscoveredComponents();
  ASSERT_EQ(comps.size(), c.components.size());
  for (size_t i = 0; i < comps.size(); ++i) {
    SCOPED_TRACE(c.components[i].name);
    EXPECT_STREQ(comps[i].name, c.components[i].name.c_str());
    EXPECT_EQ(comps[i].registryType, c.components[i].registryType);
    EXPECT_EQ(comps[i].componentType, c.components[i].componentType);
    EXPECT_STREQ(comps[i].qmgrName, c.components[i].qmgr.c_str());
    EXPECT_STREQ(comps[i].unsQmgrName, c.components[i].unsQmgr.c_str());
    EXPECT_EQ(comps[i].present, 1);
  }
  EXPECT_EQ(sd->isTolvanceInstalled(), c.tolvance);
  EXPECT_EQ(sd->isPersimmerInstalled(), c.persimmer);
  // None of the cases lays out a toolkit, so the flag has to stay 0.
  EXPECT_EQ(sd->isOvrelookInstalled(), 0);
}

// gtest names may hold only letters, digits and underscores, which the titles do not keep to, so
// cases are named by index. Inserting a case in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Registry, LayoutTest, ::testing::ValuesIn(kLayoutCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST_F(HostFixture, BrokerRecordCarriesTheRegistryValues) {
  // The two brokers carry the same HTTP listener settings under different keys: nested below
  // HTTPListener in the new layout, flat names such as HttpListenerPort in the old one. Both must
  // end in the same record fields.
  host(
      "broker B1 trbx-new\n qmgr QM1\n unsqmgr UQM\n pid 4242\n uuid 0a1b2c3d-0001-0002-0003-00000000abcd\n"
      " set DataSourceName BRKDB\n set MigrationNeeded yes\n set JXTrustedQueueManager yes\n"
      " set StatisticsMajorInterval 30\n set ConfigurationTimeout 310\n set ConfigurationDelayTimeout 61\n"
      " set PubSubAccessControl true\n set converters /opt/cv\n set HTTPListener/HTTPConnector/port 7443\n"
      " set HTTPListener/traceLevel debug\n set HTTPListener/traceSize 12\n fad 4\n"
      "broker L1 trbx-old\n qmgr QM2\n set LilPath /opt/lil\n set HttpListenerPort 7081\n"
      " set HttpListenerTraceLevel normal\n set HttpListenerTraceSize 5\n");
  programs.rpm("trbx_ev_core-5.0.1-1\n");
  auto sd = discovery();
  ASSERT_EQ(sd->discoverBrokers(), 1);

  // The second argument is the component type. Both brokers are type 1 although only trbx_ev_core
  // is installed, because the package rule applies to the dunv layout.
  auto b = sd->getBrokerWithoutUpdate("B1", 1);
  ASSERT_TRUE(b);
  EXPECT_STREQ(b->qmgrName, "QM1");
  EXPECT_STREQ(b->unsQmgrName, "UQM");
  EXPECT_EQ(b->adminAgentPID, 4242);
  EXPECT_STREQ(b->brokerUUID, "0a1b2c3d-0001-0002-0003-00000000abcd");
  EXPECT_STREQ(b->brokerUUIDNative, "0a1b2c3d-0001-0002-0003-00000000abcd");
  EXPECT_STREQ(b->dataSourceName, "BRKDB");
  EXPECT_STREQ(b->dataSourceNameNative, "BRKDB");
  EXPECT_STREQ(b->migrationNeeded, "yes");
  EXPECT_STREQ(b->trustedQmgr, "yes");
  EXPECT_EQ(b->statisticsMajorInterval, 30);
  EXPECT_EQ(b->configurationTimeout, 310);
  EXPECT_EQ(b->configurationDelayTimeout, 61);
  EXPECT_STREQ(b->pubSubAccessControl, "true");
  EXPECT_STREQ(b->converters, "/opt/cv");
  EXPECT_EQ(b->httpListenerPort, 7443);
  EXPECT_STREQ(b->httpListenerTraceLevel, "debug");
  EXPECT_EQ(b->httpListenerTraceSize, 12);
  EXPECT_EQ(b->fadLevel, 4);
  EXPECT_STREQ(b->release, "6.1") << "new layout: the version text, set from FADLevel 4";
  EXPECT_STREQ(b->lilPath, "");

  auto l = sd->getBrokerWithoutUpdate("L1", 1);
  ASSERT_TRUE(l);
  EXPECT_STREQ(l->lilPath, "/opt/lil");
  EXPECT_STREQ(l->lilPathNative, "/opt/lil");
  EXPECT_EQ(l->httpListenerPort, 7081);
  EXPECT_STREQ(l->httpListenerTraceLevel, "normal");
  EXPECT_EQ(l->httpListenerTraceSize, 5);
  // No FADLevel is laid out for the old-layout broker, and -1 marks it as unknown.
  EXPECT_EQ(l->fadLevel, -1);
  EXPECT_STREQ(l->release, "5.0.1") << "old layout: the product level";
  // The version matches the new-layout broker's release, not the 5.0.1 of the installed package.
  EXPECT_EQ(sd->getPX6Version(), "6.1");
}

// Oversized values are shortened rather than refused: 60 letters are cut to 48, "maybe" to its
// first three letters, and a number beyond 32 bits stops at INT32_MAX, 2147483647, instead of
// wrapping.
TEST_F(HostFixture, ValuesAreCutToTheirFields) {
  const std::string longQmgr(60, 'Q');
  host("broker B1 trbx-new\n qmgr " + longQmgr + "\n set MigrationNeeded maybe\n set FADLevel 99999999999999\n");
  auto sd = discovery();
  ASSERT_EQ(sd->discoverBrokers(), 1);
  auto b = sd->getBrokerWithoutUpdate("B1", 1);
  ASSERT_TRUE(b);
  EXPECT_EQ(std::string(b->qmgrName), longQmgr.substr(0, 48));
  EXPECT_STREQ(b->migrationNeeded, "may");
  EXPECT_EQ(b->fadLevel, INT32_MAX);
}

// ---------------------------------------------------------------------------
// Missing values and their messages

struct MissingCase {
  // The expected messages are compared in sequence as well as content, and an empty list demands
  // that none of the three message kinds is logged.
  const char* title;
  const char* host;
  std::vector<Msg> expected;
};

// Inserts are joined by bars: value name, entry name, error text. A nested value is reported by
// its last part, so HTTPListener/HTTPConnector/port appears as port. The order is that of reading,
// not of the description: PubSubAccessControl is reported before traceLevel though it is unset
// after it. A missing QueueManagerName is warned about twice, with the error between. The key of
// the closing ZVXA070W depends on layout and kind, for instance .024 for an old-layout broker and
// .075 for a new one, and a configuration manager is named Tolvance there even when its entry is
// CM1.
const MissingCase kMissingCases[] = {
    {"all values present", "broker B trbx-new\n", {}},
    {"old layout broker without AdminAgentPID", "broker B trbx-old\n unset AdminAgentPID\n",
     {{"zvxasdsc.031", ZVXA066W, "FADLevel|B|No such file or directory"},
      {"zvxasdsc.031", ZVXA066W, "AdminAgentPID|B|No such file or directory"},
      {"zvxasdsc.024", ZVXA070W, "B"}}},
    {"old layout broker without QueueManagerName", "broker B trbx-old\n fad 3\n unset QueueManagerName\n",
     {{"zvxasdsc.031", ZVXA066W, "QueueManagerName|B|No such file or directory"},
      {"zvxasdsc.023", ZVXA068E, "B"},
      {"zvxasdsc.031", ZVXA066W, "QueueManagerName|B|No such file or directory"},
      {"zvxasdsc.024", ZVXA070W, "B"}}},
    {"new layout broker with a component type, without QueueManagerName", "broker B trbx-new\n unset QueueManagerName\n",
     {{"zvxasdsc.031", ZVXA066W, "QueueManagerName|B|No such file or directory"},
      {"zvxasdsc.074", ZVXA068E, "B"},
      {"zvxasdsc.031", ZVXA066W, "QueueManagerName|B|No such file or directory"},
      {"zvxasdsc.075", ZVXA070W, "B"}}},
    {"new layout broker without a component type or QueueManagerName",
     "broker B trbx-new\n type none\n unset QueueManagerName\n",
     {{"zvxasdsc.031", ZVXA066W, "QueueManagerName|B|No such file or directory"},
      {"zvxasdsc.070", ZVXA068E, "B"},
      {"zvxasdsc.031", ZVXA066W, "QueueManagerName|B|No such file or directory"},
      {"zvxasdsc.071", ZVXA070W, "B"}}},
    {"new layout broker without its HTTP port", "broker B trbx-new\n unset HTTPListener/HTTPConnector/port\n",
     {{"zvxasdsc.064", ZVXA066W, "port|B|No such file or directory"}, {"zvxasdsc.075", ZVXA070W, "B"}}},
    {"optional values are logged but not required",
     "broker B trbx-new\n unset HTTPListener/traceLevel\n unset PubSubAccessControl\n",
     {{"zvxasdsc.031", ZVXA066W, "PubSubAccessControl|B|No such file or directory"}, {"zvxasdsc.031", ZVXA066W, "traceLevel|B|No such file or directory"}}},
    {"the statistics interval is read without logging", "broker B trbx-new\n unset StatisticsMajorInterval\n", {}},
    {"each required value", "broker B trbx-new\n unset BrokerUUID\n unset DataSourceName\n unset MigrationNeeded\n"
     " unset JXTrustedQueueManager\n unset ConfigurationTimeout\n unset ConfigurationDelayTimeout\n"
     " unset PersimmerQueueManagerName\n",
     {{"zvxasdsc.031", ZVXA066W, "BrokerUUID|B|No such file or directory"},
      {"zvxasdsc.031", ZVXA066W, "DataSourceName|B|No such file or directory"},
      {"zvxasdsc.031", ZVXA066W, "MigrationNeeded|B|No such file or directory"},
      {"zvxasdsc.031", ZVXA066W, "JXTrustedQueueManager|B|No such file or directory"},
      {"zvxasdsc.031", ZVXA066W, "ConfigurationTimeout|B|No such file or directory"},
      {"zvxasdsc.031", ZVXA066W, "ConfigurationDelayTimeout|B|No such file or directory"},
      {"zvxasdsc.031", ZVXA066W, "PersimmerQueueManagerName|B|No such file or directory"},
      {"zvxasdsc.075", ZVXA070W, "B"}}},
    {"a broker UUID that is not hexadecimal is unknown", "broker B trbx-new\n uuid ../../etc/x\n",
     {{"zvxasdsc.075", ZVXA070W, "B"}}},
    {"old layout configuration manager without AdminAgentPID", "configmgr Tolvance trbx-old\n unset AdminAgentPID\n",
     {{"zvxasdsc.031", ZVXA066W, "AdminAgentPID|Tolvance|No such file or directory"}, {"zvxasdsc.021", ZVXA070W, "Tolvance"}}},
    {"new layout configuration manager without its user name server queue manager",
     "configmgr CM1 trbx-new\n unset PersimmerQueueManagerName\n",
     {{"zvxasdsc.031", ZVXA066W, "PersimmerQueueManagerName|CM1|No such file or directory"}, {"zvxasdsc.068", ZVXA070W, "Tolvance"}}},
    {"old layout user name server without QueueManagerName", "uns Persimmer dunv\n unset QueueManagerName\n",
     {{"zvxasdsc.031", ZVXA066W, "QueueManagerName|Persimmer|No such file or directory"}, {"zvxasdsc.022", ZVXA070W, "Persimmer"}}},
    {"new layout user name server without AdminAgentPID", "uns Persimmer trbx-new\n unset AdminAgentPID\n",
     {{"zvxasdsc.031", ZVXA066W, "AdminAgentPID|Persimmer|No such file or directory"}, {"zvxasdsc.069", ZVXA070W, "Persimmer"}}},
};

class MissingValueTest : public HostFixture, public ::testing::WithParamInterface<MissingCase> {};

TEST_P(MissingValueTest, LogsTheMessagesOfTheCase) {
  const MissingCase& c = GetParam();
  host(c.host);
  programs.rpm("trbx61-6.1.0.3-1\n");
  auto sd = discovery();
  EXPECT_EQ(sd->discoverBrokers(), 1) << "a missing value does not fail the pass";
  // Only these three ids are compared, so messages from other checks in the same pass do not
  // disturb the table.
  EXPECT_EQ(messages({ZVXA066W, ZVXA068E, ZVXA070W}), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Registry, MissingValueTest, ::testing::ValuesIn(kMissingCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// The record is kept and still counts as present; only the process data is missing. A stopped
// broker that has a pid differs in that its job name is filled in.
TEST_F(HostFixture, BrokerWithoutAdminAgentPidStaysPresentAndInactive) {
  host("broker B trbx-new\n unset AdminAgentPID\n");
  auto sd = discovery();
  ASSERT_EQ(sd->discoverBrokers(), 1);
  auto b = sd->getBrokerWithoutUpdate("B", 1);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->present, 1);
  EXPECT_EQ(b->adminAgentPID, 0);
  EXPECT_EQ(b->active, 0);
  EXPECT_STREQ(b->jobName, "") << "no process id: the process check writes nothing";
  EXPECT_STREQ(b->startTime, ZVX_NO_START_TIME);
}

// Hexadecimal digits and hyphens are accepted even when the text is shorter than a full UUID, but
// a slash makes it unusable. The second pass updates the same record, so it must also wipe the
// UUID stored by the first.
TEST_F(HostFixture, UnusableUuidLeavesTheBrokerWithoutUuid) {
  host("broker B trbx-new\n uuid 1234-abcd\n");
  auto sd = discovery();
  ASSERT_EQ(sd->discoverBrokers(), 1);
  EXPECT_STREQ(sd->getBrokerWithoutUpdate("B", 1)->brokerUUID, "1234-abcd");
  host("broker B trbx-new\n uuid 1234/abcd\n");
  ASSERT_EQ(sd->discoverBrokers(), 1);
  auto b = sd->getBrokerWithoutUpdate("B", 1);
  EXPECT_STREQ(b->brokerUUID, "");
  EXPECT_STREQ(b->brokerUUIDNative, "");
}

// ---------------------------------------------------------------------------
// The user and its groups

struct GroupCase {
  // missing lists the groups to be reported, in the order of their messages. readable is what the
  // fake returns for the whole group query.
  const char* title;
  std::vector<std::string> groups;
  int readable;
  int result;
  std::vector<std::string> missing;
};

// Puts the two needed groups at positions 41 and 42, so a search that stops after 32 names would
// miss both.
std::vector<std::string> manyGroups() {
  std::vector<std::string> g;
  for (int i = 0; i < 40; ++i) g.push_back("g" + std::to_string(i));
  g.push_back("jxm");
  g.push_back("jxbrkrs");
  return g;
}

// The name jxmx guards against accepting a group that merely begins with jxm. In the unreadable
// case the fake still fills in both names, yet the failed return must make them count as missing.
const GroupCase kGroupCases[] = {
    {"in both groups", {"staff", "jxbrkrs", "jxm"}, 1, 1, {}},
    {"in jxm but not jxbrkrs", {"jxm"}, 1, 0, {"jxbrkrs"}},
    {"in jxbrkrs but not jxm", {"jxbrkrs", "jxmx"}, 1, 0, {"jxm"}},
    {"in neither", {"staff"}, 1, 0, {"jxbrkrs", "jxm"}},
    {"group list unreadable", {"jxbrkrs", "jxm"}, 0, 0, {"jxbrkrs", "jxm"}},
    {"more than 32 groups", manyGroups(), 1, 1, {}},
};

class GroupTest : public HostFixture, public ::testing::WithParamInterface<GroupCase> {};

TEST_P(GroupTest, RequiresBothGroups) {
  const GroupCase& c = GetParam();
  users.groups = c.groups;
  users.readable = c.readable;
  auto sd = discovery();
  EXPECT_EQ(sd->discoverSystem(), c.result);
  // The name is read back from the discovery, so the expected inserts use the form in which it is
  // stored.
  const std::string user = sd->getUser();
  EXPECT_FALSE(user.empty());
  std::vector<Msg> expected;
  for (const std::string& g : c.missing)
    expected.push_back(Msg{g == "jxbrkrs" ? "zvxasdsc.007" : "zvxasdsc.008", ZVXA141E, g + "|" + user});
  EXPECT_EQ(messages({ZVXA141E}), expected);
  // The system message is expected exactly once in each case, including those where the group
  // check fails.
  ASSERT_EQ(messages({ZVXA140I}).size(), 1u);
  EXPECT_EQ(messages({ZVXA140I})[0].key, "zvxasdsc.006");
}

INSTANTIATE_TEST_SUITE_P(System, GroupTest, ::testing::ValuesIn(kGroupCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST_F(HostFixture, SystemDiscoveryRecordsTheHost) {
  auto sd = discovery();
  ASSERT_EQ(sd->discoverSystem(), 1);
  auto m = messages({ZVXA140I});
  ASSERT_EQ(m.size(), 1u);
  // The values depend on the machine that runs the test, so the message is compared with the
  // getters instead of fixed text.
  EXPECT_EQ(m[0].inserts, sd->getSystemName() + "|" + sd->getPlatform() + "|" + sd->getPlatformVersion() + "|" +
                              sd->getUser());
  EXPECT_LE(sd->getSystemName().size(), 36u);
  EXPECT_LE(sd->getPlatform().size(), 12u);
  EXPECT_LE(sd->getPlatformVersion().size(), 8u);
}

// ---------------------------------------------------------------------------
// Product level

TEST_F(HostFixture, NoProductPackageGivesNotAvailableOnceAndIsNotAskedAgain) {
  // A dunv broker is laid out, and the listing is readable but names no product package, so the
  // absence itself is the result.
  host("broker B dunv\n");
  programs.rpm("bash-5.2.15-2\ncoreutils-9.1-1\n");
  auto sd = discovery();
  ASSERT_EQ(sd->discoverBrokers(), 1);
  EXPECT_EQ(sd->getTRBXVersion(), "n/a");
  EXPECT_EQ(sd->getPX6Version(), "n/a");
  EXPECT_EQ(messages({ZVXA126E}), (std::vector<Msg>{{"zvxasdsc.020", ZVXA126E, ""}}));
  // The count is kept to show that a negative answer is remembered too: the second pass must
  // neither run the listing again nor repeat the error.
  const int calls = programs.calls;
  EXPECT_EQ(calls, 1) << "one run of the package listing serves the four queries";
  EXPECT_NE(programs.programs[0].find(root.path()), std::string::npos) << "the program path passes the host root";
  ASSERT_EQ(sd->discoverBrokers(), 1);
  EXPECT_EQ(programs.calls, calls);
  EXPECT_EQ(messages({ZVXA126E}).size(), 1u);
}

TEST_F(HostFixture, ProductLevelThroughTheRealProgramRunner) {
  host("package bash-5.2.15-2\npackage trbx60-6.0.0.2-1\npackage trbx_ib_core-6.0.0.2-1\nbroker B dunv\n");
  ZVX_RealProgramRunner runner;
  ZVX_SelfDiscovery sd(&runner, &users);
  ASSERT_EQ(sd.discoverBrokers(), 1);
  EXPECT_EQ(sd.getTRBXVersion(), "6.0.0.2");
  EXPECT_EQ(sd.getPX6Version(), "6.0.0.2");
  EXPECT_EQ(sd.getBrokerWithoutUpdate("B", 1)->componentType, 1) << "core package flag set";
  EXPECT_TRUE(messages({ZVXA126E}).empty());
}

TEST_F(HostFixture, TheDemoHostIsAValidInstallation) {
  // Reads the demo description from the source tree, so a change there that drops its product
  // package or renames either broker fails this test.
  host(zvxtest::readFile(ZVX_SOURCE_DIR "/demo/host.desc"));
  ZVX_RealProgramRunner runner;
  ZVX_SelfDiscovery sd(&runner, &users);
  ASSERT_EQ(sd.discoverBrokers(), 1);
  EXPECT_TRUE(messages({ZVXA126E}).empty());
  for (const char* b : {"DEMOBRK", "DEMOBRK2"}) EXPECT_TRUE(sd.getBrokerWithoutUpdate(b, 1)) << b;
}

// ---------------------------------------------------------------------------
// Processes

TEST_F(HostFixture, RunningAndStoppedComponentsByTheirStartTime) {
  // The running times are absolute and lie after the boot time: RUN starts 3600 seconds after it.
  // STALE has a live process under its pid, but one named bash, so a reused pid must not make the
  // broker active.
  host(
      "boot 1700000000\n"
      "broker RUN trbx-new\n pid 101\n running 1700003600\n"
      "broker STOP trbx-new\n pid 102\n"
      "broker STALE trbx-new\n pid 103\n running 1700000500 bash\n"
      "configmgr CM1 trbx-new\n pid 104\n running 1700007200\n"
      "uns Persimmer trbx-new\n pid 105\n running 1700010000\n");
  auto sd = discovery();
  ASSERT_EQ(sd->discoverBrokers(), 1);
  struct Want {
    const char* name;
    int pid;
    int active;
    std::string start;
  };
  // startText converts to local time, so the expected text follows the time zone of the test
  // machine. In UTC, 1700003600 gives 1231114231320000: year 123 counted from 1900, then month,
  // day, hour, minute, second and three zeros.
  const Want wants[] = {{"RUN", 101, 1, startText(1700003600)},
                        {"STOP", 102, 0, ZVX_NO_START_TIME},
                        {"STALE", 103, 0, ZVX_NO_START_TIME}};
  for (const Want& w : wants) {
    SCOPED_TRACE(w.name);
    auto b = sd->getBrokerWithoutUpdate(w.name, 1);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->adminAgentPID, w.pid);
    EXPECT_EQ(b->active, w.active);
    EXPECT_EQ(b->startTime, w.start);
    // The job name is expected for all three, stopped ones included, because each has a pid.
    EXPECT_STREQ(b->jobName, "qelbroker");
    EXPECT_STREQ(b->asid, "n/a");
  }
  auto comps = sd->getUpdatedDiscoveredComponents();
  // The count is asserted before indexing; the entries come back sorted by name, CM1 before
  // Persimmer.
  ASSERT_EQ(comps.size(), 2u);
  EXPECT_EQ(comps[0].active, 1);
  EXPECT_STREQ(comps[0].jobName, "qeltolvance");
  EXPECT_EQ(comps[0].startTime, startText(1700007200));
  EXPECT_EQ(comps[1].active, 1);
  EXPECT_STREQ(comps[1].jobName, "qeluns");
  EXPECT_EQ(comps[1].startTime, startText(1700010000));
}

// ---------------------------------------------------------------------------
// Toolkits

TEST_F(HostFixture, ToolkitVersionsFromTheInstallerRecords) {
  host("broker B trbx-new\ntoolkit-dir\noffering other.product 9.9\ntoolkit 7.0.0.1\ntoolkit 7.0.0.2\n"
       "toolkit 7.0.1.0\ntoolkit 7.0.2.0\n");
  auto sd = discovery();
  ASSERT_EQ(sd->discoverBrokers(), 1);
  EXPECT_EQ(sd->isPXv6OvrelookInstalled(), 1);
  EXPECT_EQ(sd->isPXv61OvrelookInstalled(), 1);
  EXPECT_EQ(sd->getPXToolkitVersion(0), "7.0.0.1");
  EXPECT_EQ(sd->getPXToolkitVersion(1), "7.0.0.2");
  EXPECT_EQ(sd->getPXToolkitVersion(2), "7.0.1.0");
  EXPECT_EQ(sd->getPXToolkitVersion(3), "");

  // The directory flag follows each pass; the installed flag is never cleared.
  host("broker B trbx-new\n");
  ASSERT_EQ(sd->discoverBrokers(), 1);
  EXPECT_EQ(sd->isPXv6OvrelookInstalled(), 0);
  EXPECT_EQ(sd->isPXv61OvrelookInstalled(), 1);
}

// ---------------------------------------------------------------------------
// Re-discovery and look-ups

TEST_F(HostFixture, RediscoveryFollowsTheChangedInstallation) {
  host("broker BRK1 trbx-new\n qmgr QM1\nbroker BRK2 trbx-new\n qmgr QM1\n");
  auto sd = discovery();
  ASSERT_EQ(sd->discoverBrokers(), 1);
  // Taken by value before the host changes, so the last check can show that later passes do not
  // reach into it.
  std::vector<BrokerDiscoveredData> before = sd->getDiscoveredBrokers();
  ASSERT_EQ(before.size(), 2u);

  // One broker changes its queue manager, one disappears and one arrives in a different registry,
  // so a single pass covers update, removal and addition.
  host("broker BRK1 trbx-new\n qmgr QM9\nbroker BRK3 dunv\n qmgr QM3\n");
  ASSERT_EQ(sd->discoverBrokers(), 1);
  std::vector<BrokerDiscoveredData> after = sd->getDiscoveredBrokers();
  ASSERT_EQ(after.size(), 3u) << "entries are kept, none is added twice";
  EXPECT_EQ(after[0].brokerName, "BRK1");
  EXPECT_STREQ(after[0].qmgrName, "QM9");
  EXPECT_EQ(after[0].present, 1);
  EXPECT_EQ(after[1].brokerName, "BRK2");
  // A vanished broker stays in the list with present set to 0, which is why the count is 3 and not
  // 2.
  EXPECT_EQ(after[1].present, 0);
  EXPECT_EQ(after[1].active, 0);
  EXPECT_EQ(after[2].brokerName, "BRK3");
  EXPECT_STREQ(after[2].qmgrName, "QM3");
  EXPECT_EQ(after[2].present, 1);
  EXPECT_STREQ(before[0].qmgrName, "QM1") << "a copy taken before the pass keeps its values";
}

TEST_F(HostFixture, LookupRefreshesOnlyWhenAsked) {
  host("broker B trbx-new\n qmgr QM1\n pid 7\n");
  auto sd = discovery();
  ASSERT_EQ(sd->discoverBrokers(), 1);
  // Changes a registry value and starts the process without running a pass, so any difference
  // between the next two look-ups comes from the look-up itself.
  host("broker B trbx-new\n qmgr QM2\n pid 7\n running 1700000100\n");
  auto stale = sd->getBrokerWithoutUpdate("B", 1);
  ASSERT_TRUE(stale);
  EXPECT_STREQ(stale->qmgrName, "QM1");
  EXPECT_EQ(stale->active, 0);
  // This look-up reads both the registry values and the process state again, with no full pass in
  // between.
  auto fresh = sd->getBroker("B", 1);
  ASSERT_TRUE(fresh);
  EXPECT_STREQ(fresh->qmgrName, "QM2");
  EXPECT_EQ(fresh->active, 1);
  EXPECT_FALSE(sd->getBroker("B", 2)) << "the component type is part of the key";
  EXPECT_FALSE(sd->getBroker("b", 1)) << "the name is matched exactly";
  EXPECT_FALSE(sd->getBroker(nullptr, 1));
}

TEST_F(HostFixture, LookupDoesNotBringBackARemovedBroker) {
  host("broker B trbx-new\n");
  auto sd = discovery();
  ASSERT_EQ(sd->discoverBrokers(), 1);
  host("broker OTHER trbx-new\n");
  ASSERT_EQ(sd->discoverBrokers(), 1);
  // The refresh finds no registry entry, yet the look-up still returns the kept record. It must
  // leave present at 0, so callers have to test that field and not just whether a record came
  // back.
  auto b = sd->getBroker("B", 1);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->present, 0);
  EXPECT_EQ(sd->getBrokerWithoutUpdate("B", 1)->present, 0);
}

TEST_F(HostFixture, ComponentLookupRefreshesTheRecords) {
  host("configmgr CM1 trbx-new\n qmgr Q1\n");
  auto sd = discovery();
  ASSERT_EQ(sd->discoverBrokers(), 1);
  host("configmgr CM1 trbx-new\n qmgr Q2\n pid 55\n running 1700000100\n");
  // No second pass is run: the getter itself rereads the registry and the process state of the
  // known components.
  auto comps = sd->getUpdatedDiscoveredComponents();
  ASSERT_EQ(comps.size(), 1u);
  EXPECT_STREQ(comps[0].qmgrName, "Q2");
  EXPECT_EQ(comps[0].adminAgentPID, 55);
  EXPECT_EQ(comps[0].active, 1);
}

TEST_F(HostFixture, DataLockIsReentrantForItsHolder) {
  host("broker B trbx-new\n");
  auto sd = discovery();
  ASSERT_EQ(sd->discoverBrokers(), 1);
  // Both getters below take the same lock on this thread, so the test would hang here if the lock
  // were not re-entrant.
  ZVX_SelfDiscovery::DataHold hold(*sd);
  EXPECT_EQ(sd->getDiscoveredBrokers().size(), 1u);
  EXPECT_EQ(sd->getUpdatedDiscoveredComponents().size(), 0u);
  std::atomic<int> done{0};
  std::thread other([&] {
    sd->getDiscoveredBrokers();
    done = 1;
  });
  // Must precede the join: the other thread needs the lock, and joining while still holding it
  // would block both threads for good.
  hold.release();
  other.join();
  EXPECT_EQ(done.load(), 1);
}

TEST_F(HostFixture, EntryThatCannotBeAllocatedFailsThePassButNotTheWalk) {
  host("broker A trbx-new\nbroker B trbx-new\n");
  auto sd = discovery();
  // Makes the next counted allocation fail, and 0 switches that off again. It is set after the
  // discovery object is built, so the failure falls into the pass.
  ZVX_Alloc::failNth(1);
  EXPECT_EQ(sd->discoverBrokers(), 0);
  ZVX_Alloc::failNth(0);
  EXPECT_EQ(sd->getDiscoveredBrokers().size(), 1u) << "the other broker is still found";
  // The entry lost in the failed pass is picked up by the next one, since a pass adds whatever is
  // not yet recorded.
  EXPECT_EQ(sd->discoverBrokers(), 1);
  EXPECT_EQ(sd->getDiscoveredBrokers().size(), 2u);
}

// The agent's shutdown after a failed allocation runs without the data lock:
// another thread reads the records while it runs.
class ReadingAgent : public zvxtest::FakeAgent {
 public:
  // The read has to come from a second thread, because the re-entrant lock would let the calling
  // thread in even while held. If the pass still held the lock here, the join would never return.
  void shutdownAgent() override {
    zvxtest::FakeAgent::shutdownAgent();
    std::thread reader([this] { seen = discovery->getDiscoveredBrokers().size(); });
    reader.join();
  }
  // Not owned. The test sets it after creating the discovery and before the pass that leads to the
  // shutdown.
  ZVX_SelfDiscovery* discovery = nullptr;
  // Starts at a value the read cannot give on this host, so a 0 afterwards proves that the reader
  // ran.
  size_t seen = 99;
};

TEST_F(HostFixture, FailedAllocationShutsTheAgentDownOutsideTheLock) {
  host("configmgr Tolvance trbx-old\n");
  ZVX_Exception_Handler* handler = ZVX_Exception_Handler::getHandler();
  // The handler pointer is global, so the old one is saved and put back at the end for the tests
  // that follow.
  ZVX_Exception_Handler* saved = pExcHndlr;
  pExcHndlr = handler;
  handler->remove();
  ReadingAgent agent;
  auto sd = discovery();
  agent.discovery = sd.get();
  // The configuration manager is the only entry, so the single failure hits its record. The host
  // has no broker, which is why the reader sees 0.
  ZVX_Alloc::failNth(1);
  EXPECT_EQ(sd->discoverBrokers(), 0);
  ZVX_Alloc::failNth(0);
  EXPECT_EQ(agent.shutdownCalls, 1);
  EXPECT_EQ(agent.seen, 0u);
  EXPECT_EQ(handler->getExcType(), -1) << "the pending failure was handled";
  EXPECT_EQ(messages({ZVXA117E}).size(), 1u);
  pExcHndlr = saved;
}

// ---------------------------------------------------------------------------
// Content dump

int countOf(const std::string& text, const std::string& what) {
  // The search resumes one character after each match, so overlapping matches count: "aa" occurs
  // twice in "aaa". That makes no difference for the heading text.
  int n = 0;
  for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
  return n;
}

TEST_F(HostFixture, ContentsAreDumpedAtTheFirstPassThenAboutDaily) {
  const char* heading = "ZVXAgent self-discovery contents:";
  zvxtest::TempDir traceDir;
  const std::string trace = traceDir.file("trace.log");
  host("broker B trbx-new\n qmgr QMDUMP\n");
  {
    // The two variables take effect only once DUV1_Reconfigure has run, so they must be set before
    // it. They are restored when the block ends.
    zvxtest::ScopedEnv file("ZVX_TRACE_FILE", trace.c_str());
    zvxtest::ScopedEnv levels("ZVX_TRACE", "*=0x80");
    DUV1_Reconfigure();
    auto sd = discovery();
    // With an interval of 300 the second pass is far from a day after the first, so the count
    // stays at 1.
    sd->setDiscoveryInterval(300);
    ASSERT_EQ(sd->discoverBrokers(), 1);
    EXPECT_EQ(countOf(zvxtest::readFile(trace), heading), 1);
    EXPECT_NE(zvxtest::readFile(trace).find("QMDUMP"), std::string::npos);
    ASSERT_EQ(sd->discoverBrokers(), 1);
    EXPECT_EQ(countOf(zvxtest::readFile(trace), heading), 1);
    // An interval of 86400, the seconds in a day, covers the whole wait at once, so the very next
    // pass dumps again.
    sd->setDiscoveryInterval(86400);
    ASSERT_EQ(sd->discoverBrokers(), 1);
    EXPECT_EQ(countOf(zvxtest::readFile(trace), heading), 2);
  }
  {
    zvxtest::ScopedEnv file("ZVX_TRACE_FILE", trace.c_str());
    zvxtest::ScopedEnv levels("ZVX_TRACE", "*=0");
    DUV1_Reconfigure();
    // A new object would dump at its first pass, so a count still at 2 shows that the trace level
    // alone holds the dump back. The 2 are left in the file from the block above.
    auto sd = discovery();
    ASSERT_EQ(sd->discoverBrokers(), 1);
    EXPECT_EQ(countOf(zvxtest::readFile(trace), heading), 2) << "no dump without error tracing";
  }
  // Runs after both blocks have restored the environment, so later tests do not go on tracing into
  // the temporary file.
  DUV1_Reconfigure();
}

}  // namespace
