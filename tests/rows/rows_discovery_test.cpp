// The broker row of a broker that discovery knows: its discovered values and
// the flow counts of the model.
#include <memory>

#include "brokersim_host.h"
#include "discovery_fakes.h"
#include "rows_support.h"
#include "zvx_agent.h"
#include "zvx_hostroot.h"

namespace {

using namespace rowtest;

// BRK1 has a process and explicit values for several columns. IDLE has neither a pid nor a running
// line, which makes it the inactive broker of these tests.
constexpr const char* kHost =
    "boot 1700000000\n"
    "broker BRK1 trbx-new\n"
    "  qmgr QM1\n"
    "  unsqmgr UNSQM\n"
    "  uuid 1f2e3d4c-5b6a-7980-a1b2-c3d4e5f60718\n"
    "  fad 6\n"
    "  pid 4242\n"
    "  running 1700003600\n"
    "broker IDLE trbx-new\n"
    "  qmgr QM2\n";

// Runs a real agent over a temporary host, and publishes it through pZVXAgent so that collectors
// built in the tests can look up its discovered records.
class DiscoveredBroker : public RowsFixture {
 protected:
  // The host root, its files and the probes must be in place before initSelfDiscovery, which looks
  // at the host through them.
  void SetUp() override {
    RowsFixture::SetUp();
    ZVX_SetHostRoot(root.path());
    std::string error;
    ASSERT_TRUE(brokersim::layOutText(kHost, root.path(), true, error)) << error;
    ZVX_AgentProbes = {&programs, &users};
    agent = std::make_unique<ZVXAgent>();
    pZVXAgent = agent.get();
    ASSERT_EQ(agent->initSelfDiscovery(), 1);
  }
  // Undoes SetUp from the end: the global pointer is cleared before the agent it points to is
  // destroyed, and the agent goes before the probes and the host root. The root returns to / so
  // that later tests in the process do not keep a temporary directory.
  void TearDown() override {
    pZVXAgent = nullptr;
    agent.reset();
    ZVX_AgentProbes = {};
    ZVX_SetHostRoot("/");
    RowsFixture::TearDown();
  }
  // Returns a copy of the record. An unknown name is reported as a failure and gives an empty
  // record, since a fatal assertion cannot be used in a function that returns a value.
  BrokerDiscoveredData record(const char* name) {
    for (const BrokerDiscoveredData& b : agent->getSelfDiscovery()->getDiscoveredBrokers())
      if (b.brokerName == name) return b;
    ADD_FAILURE() << "no broker " << name;
    return {};
  }

  zvxtest::TempDir root;
  zvxdisc::FakePrograms programs;
  zvxdisc::FakeUsers users;
  std::unique_ptr<ZVXAgent> agent;
};

TEST_F(DiscoveredBroker, EveryDiscoveredColumnComesFromTheRecord) {
  const BrokerDiscoveredData rec = record("BRK1");
  // The collector gets the component type of the record because the look-up compares it as well as
  // the name.
  ZVX_Broker_Collector bc("BRK1", "BRK1-N", rec.componentType, &dispatcher, 15, 60, 1, 1);
  Model m(bc.getDefinedBroker());
  ZVX_Defined_Egroup* running = m.group("EG1", "0aaaaaaa-0000-0000-0000-000000000001");
  // The last argument marks the group as stopped, which makes its started flow count as inactive
  // below.
  ZVX_Defined_Egroup* stopped = m.group("EG2", "0aaaaaaa-0000-0000-0000-000000000002", 1);
  m.flow(running, "A", "0bbbbbbb-0000-0000-0000-000000000001", "Started");
  m.flow(running, "B", "0bbbbbbb-0000-0000-0000-000000000002", "Stopped");
  m.flow(running, "C", "0bbbbbbb-0000-0000-0000-000000000003", "Started", 1);
  m.flow(stopped, "A", "0bbbbbbb-0000-0000-0000-000000000001", "Started");
  m.group("EG3", "0aaaaaaa-0000-0000-0000-000000000003");  // no flow list

  auto row = unwrittenRow<zvx_zvxtbrkr_data_t>();
  bc.getBrokerInfo(&row);
  // The row began filled with 0xA5. An empty list means that no text column kept such a byte and
  // no integer column kept four of them.
  EXPECT_EQ(unwrittenColumns(zvx_zvxtbrkr_columns, row), std::vector<std::string>{});

  ZVX_SelfDiscovery* sd = agent->getSelfDiscovery();
  EXPECT_EQ(col(row.brkr_host), sd->getSystemName().substr(0, 36));
  EXPECT_EQ(col(row.brkr_plat), sd->getPlatform().substr(0, 12));
  EXPECT_EQ(col(row.brkr_pver), sd->getPlatformVersion().substr(0, 8));
  EXPECT_EQ(rec.active, 1) << "the fixture's broker process runs";
  EXPECT_EQ(row.brkr_bstat, 1);
  EXPECT_EQ(col(row.brkr_uuid), "1f2e3d4c-5b6a-7980-a1b2-c3d4e5f60718");
  EXPECT_EQ(row.brkr_pid, 4242);
  EXPECT_EQ(col(row.brkr_unsqm), "UNSQM");
  EXPECT_EQ(row.brkr_fadl, 6);
  EXPECT_EQ(col(row.brkr_trust), std::string(rec.trustedQmgr));
  EXPECT_EQ(col(row.brkr_migr), std::string(rec.migrationNeeded));
  // The native spelling goes to the brkr_ column and the other one to the ubrkr_ column; swapping
  // them would go unnoticed only if both were equal.
  EXPECT_EQ(col(row.brkr_dsrc), std::string(rec.dataSourceNameNative));
  EXPECT_EQ(col(row.ubrkr_dsrc), std::string(rec.dataSourceName));
  EXPECT_EQ(col(row.brkr_jobn), std::string(rec.jobName));
  EXPECT_EQ(raw(row.brkr_jbsdt), std::string(rec.startTime));
  EXPECT_EQ(col(row.brkr_asid), std::string(rec.asid));
  EXPECT_EQ(row.brkr_type, rec.componentType);
  EXPECT_EQ(row.brkr_stint, rec.statisticsMajorInterval);
  EXPECT_EQ(row.brkr_cfgt, rec.configurationTimeout);
  EXPECT_EQ(row.brkr_cfgdt, rec.configurationDelayTimeout);
  EXPECT_EQ(col(row.brkr_psacc), std::string(rec.pubSubAccessControl));
  EXPECT_EQ(col(row.ubrkr_lpth), std::string(rec.lilPath));
  EXPECT_EQ(row.brkr_hport, rec.httpListenerPort);
  EXPECT_EQ(col(row.brkr_trclv), std::string(rec.httpListenerTraceLevel));
  EXPECT_EQ(row.brkr_trcsz, rec.httpListenerTraceSize);
  EXPECT_EQ(col(row.ubrkr_conv), std::string(rec.converters));
  EXPECT_EQ(col(row.brkr_ver), std::string(rec.release).substr(0, 8));

  EXPECT_EQ(row.brkr_egcnt, 3);
  // EG1 has three flows and EG2 one, making 4; EG3 adds to the group count alone. A and C of EG1
  // are active. B is stopped and the flow of EG2 sits in a stopped group, so 2 are inactive. The
  // different type of C does not change the count.
  EXPECT_EQ(row.brkr_mfcnt, 4) << "flows of every group";
  EXPECT_EQ(row.brkr_mfact, 2) << "started flows of groups not stopped";
  EXPECT_EQ(row.brkr_mfina, 2);
}

TEST_F(DiscoveredBroker, ABrokerThatDoesNotRunIsInactive) {
  const BrokerDiscoveredData rec = record("IDLE");
  ZVX_Broker_Collector bc("IDLE", "IDLE", rec.componentType, &dispatcher, 15, 60, 1, 1);
  auto row = unwrittenRow<zvx_zvxtbrkr_data_t>();
  bc.getBrokerInfo(&row);
  // Inactive is 2 in this row, whereas the topology row below uses 0. The flow count is 0 because
  // no definitions were added to this collector.
  EXPECT_EQ(row.brkr_bstat, 2);
  EXPECT_EQ(row.brkr_mfcnt, 0);
}

TEST_F(DiscoveredBroker, TheBrokerTopologyRowShowsWhetherTheBrokersProcessRunsNow) {
  for (const char* name : {"BRK1", "IDLE"}) {
    const BrokerDiscoveredData rec = record(name);
    ZVX_Broker_Collector bc(name, name, rec.componentType, &dispatcher, 15, 60, 1, 1);
    brokerDataHandle h;
    zvx_zvxtbtop_data_t row;
    ASSERT_EQ(bc.getBrokerTopoInfo(&row, &h, nullptr), 1);
    EXPECT_EQ(row.objsts, rec.active) << name;
    // With no groups defined, the broker row is the only one, and the second call ends the walk.
    EXPECT_EQ(bc.getBrokerTopoInfo(&row, &h, nullptr), 0);
  }
  // Fixes the two values compared in the loop, so that it is known to have covered both a running
  // and a stopped broker.
  EXPECT_EQ(record("BRK1").active, 1);
  EXPECT_EQ(record("IDLE").active, 0);
}

TEST_F(DiscoveredBroker, TheLookUpUsesTheCollectorsComponentType) {
  const BrokerDiscoveredData rec = record("BRK1");
  // Picks whichever of the two broker types the record does not have. The name still matches, but
  // no record is found: the status is 0, neither active nor inactive, and the trust column reads
  // n/a.
  ZVX_Broker_Collector other("BRK1", "BRK1", rec.componentType == ZVX_COMPONENT_BROKER ? ZVX_COMPONENT_BROKER_V2
                                                                                      : ZVX_COMPONENT_BROKER,
                             &dispatcher, 15, 60, 1, 1);
  auto row = unwrittenRow<zvx_zvxtbrkr_data_t>();
  other.getBrokerInfo(&row);
  EXPECT_EQ(row.brkr_bstat, 0);
  EXPECT_EQ(col(row.brkr_trust), "n/a");
}

}  // namespace
