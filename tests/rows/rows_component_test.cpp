// The component table: rows made from copies of discovery's records (built by
// the test, and from a host laid out for discovery), and the table sampled
// agent-wide.
#include "discovery_fakes.h"
#include "rows_support.h"
#include "table_support.h"
#include "zvx_component_rows.h"
#include "zvx_table_agent.h"

namespace {

using rowtest::col;
using rowtest::raw;

OtherComponentDiscoveredData component(const char* name, int type, int present, int active) {
  OtherComponentDiscoveredData c;
  ZVX_CopyField(c.name, name, sizeof c.name);
  ZVX_CopyField(c.qmgrName, "QMCM", sizeof c.qmgrName);
  ZVX_CopyField(c.unsQmgrName, "QMUNS", sizeof c.unsQmgrName);
  ZVX_CopyField(c.jobName, "qeltolvance", sizeof c.jobName);
  ZVX_CopyField(c.startTime, "1231114092000000", sizeof c.startTime);
  ZVX_CopyField(c.asid, "n/a", sizeof c.asid);
  ZVX_CopyField(c.release, "7.0.0.1-long-release", sizeof c.release);
  c.adminAgentPID = 4300;
  c.componentType = type;
  c.present = present;
  c.active = active;
  return c;
}

// Builds a broker record with two different spellings of the name when the caller passes them, so
// a test can tell which one lands in which column. The queue manager name is 48 letters long,
// which shows a column that cuts it short. The job name, start time and address space are left as
// the record's constructor made them.
BrokerDiscoveredData broker(const char* name, const char* native, int present, int active) {
  BrokerDiscoveredData b;
  b.brokerName = name;
  b.brokerNameNative = native;
  ZVX_CopyField(b.qmgrName, std::string(48, 'Q').c_str(), sizeof b.qmgrName);
  ZVX_CopyField(b.unsQmgrName, "QMUNS", sizeof b.unsQmgrName);
  ZVX_CopyField(b.release, "7.0", sizeof b.release);
  // The process id follows the active flag: 4242 for a running broker, 0 otherwise.
  b.adminAgentPID = active ? 4242 : 0;
  b.componentType = ZVX_COMPONENT_BROKER;
  b.present = present;
  b.active = active;
  return b;
}

// One row in short: name, type, status, release.
std::string brief(const zvx_zvxtcomp_data_t& r) {
  std::string s = col(r.component) + " " + std::to_string(r.comp_type) + " " + std::to_string(r.comp_stat) + " " +
                  col(r.comp_ver);
  // A blank version leaves a space at the end of the text, so the whole string is trimmed once
  // more: a row without a version reads "Persimmer 4 3".
  return col(s.data(), s.size());
}
std::vector<std::string> briefs(const std::vector<zvx_zvxtcomp_data_t>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(brief(r));
  return out;
}

// Host values that overflow their columns: 40 letters go into a host name of 36, and
// 6.1.0-18-amd64 is cut to the eight characters 6.1.0-18. The install flags and the record lists
// are left for the caller to fill.
ZVX_Component_Records host() {
  ZVX_Component_Records r;
  r.systemName = std::string(40, 'h');
  r.platform = "Linux";
  r.platformVersion = "6.1.0-18-amd64";
  return r;
}

TEST(ComponentRows, RecordedComponentsInstalledOnlyRowsToolkitsThenBrokers) {
  ZVX_Component_Records r = host();
  // GONE is neither present nor active, so it gets no row of its own and does not count as a
  // record of its type either. With the flag set below, type 4 therefore still appears as an
  // installed-only row.
  r.components = {component("CFG1", ZVX_COMPONENT_TOLVANCE, 1, 1), component("GONE", ZVX_COMPONENT_PERSIMMER, 0, 0)};
  r.brokers = {broker("BRKA", "BRKA-N", 1, 1), broker("BRKB", "BRKB", 1, 0), broker("OLD", "OLD", 0, 0)};
  r.tolvanceInstalled = true;   // recorded: no installed-only row
  r.persimmerInstalled = true;  // only a record the last pass did not find
  r.toolkitV60Installed = true;
  r.toolkitsV61Installed = true;
  r.toolkitVersions[0] = "7.0.0.1";
  r.toolkitVersions[1] = "7.0.0.2-beyond-eight";

  std::vector<zvx_zvxtcomp_data_t> rows = ZVX_GetComponentRows(r);
  // The third field is the status: 1 for a running component, 2 for one present without a process
  // (BRKB), 3 for one known only from an install flag. The order is fixed too: recorded
  // components, installed-only rows, the 6.0 toolkit, the 6.1 toolkits in slot order, then
  // brokers. OLD is not present and is left out.
  EXPECT_EQ(briefs(rows), (std::vector<std::string>{"CFG1 3 1 7.0.0.1-", "Persimmer 4 3", "Quillforge 5 3 6.0",
                                                    "Quillforge 5 3 7.0.0.1", "Quillforge 5 3 7.0.0.2-",
                                                    "BRKA-N 1 1 7.0", "BRKB 1 2 7.0"}));
  ASSERT_EQ(rows.size(), 7u);
  for (const auto& row : rows) {
    EXPECT_EQ(col(row.comp_host), std::string(36, 'h'));
    EXPECT_EQ(col(row.comp_plat), "Linux");
    EXPECT_EQ(col(row.comp_pver), "6.1.0-18");
    // The row builder leaves this column blank over its full 128 characters; the table test
    // further down sees it filled.
    EXPECT_EQ(raw(row.originnode), std::string(128, ' ')) << "the sampler's column";
  }
  const auto& cfg = rows[0];
  EXPECT_EQ(col(cfg.ucomponent), "CFG1");
  EXPECT_EQ(col(cfg.comp_qmgr), "QMCM");
  EXPECT_EQ(col(cfg.comp_unsqm), "QMUNS");
  EXPECT_EQ(cfg.comp_pid, 4300);
  EXPECT_EQ(col(cfg.comp_jobn), "qeltolvance");
  EXPECT_EQ(raw(cfg.comp_jbsdt), "1231114092000000");
  EXPECT_EQ(col(cfg.comp_asid), "n/a");

  // An installed-only row.
  const auto& uns = rows[1];
  EXPECT_EQ(col(uns.ucomponent), "Persimmer");
  EXPECT_EQ(uns.comp_pid, 0);
  // Without a process the start time is sixteen zero digits, while the other text columns checked
  // below are blank.
  EXPECT_EQ(raw(uns.comp_jbsdt), "0000000000000000");
  // The columns differ in width, so they are copied to strings first and each is compared with
  // blanks of its own length.
  for (const std::string& blank : {raw(uns.comp_qmgr), raw(uns.comp_unsqm), raw(uns.comp_jobn), raw(uns.comp_asid),
                                   raw(uns.comp_ver)})
    EXPECT_EQ(blank, std::string(blank.size(), ' '));

  // Brokers: the local name and the UTF-8 name, and all 48 characters of the
  // queue manager.
  EXPECT_EQ(col(rows[5].ucomponent), "BRKA");
  EXPECT_EQ(col(rows[5].comp_qmgr), std::string(48, 'Q'));
  EXPECT_EQ(rows[5].comp_pid, 4242);
  EXPECT_EQ(rows[6].comp_pid, 0);
}

// Runs the install flags with no recorded components at all, so what comes out depends on the
// flags and toolkit versions alone.
TEST(ComponentRows, InstalledWithoutARecordAndTheToolkitVersionRule) {
  // One combination of flags and toolkit versions with the rows expected, written in the form of
  // brief(). The 6.1 versions count only when v61 is set, and an empty first version gives no
  // toolkit row even though 7.5 and 8.0 follow it.
  struct Case {
    const char* name;
    bool tolvance, persimmer, v60, v61;
    std::vector<std::string> versions;
    std::vector<std::string> rows;
  } cases[] = {
      {"flags without records", true, true, false, false, {}, {"Tolvance 3 3", "Persimmer 4 3"}},
      {"a 6.0 toolkit and two 6.1 toolkits", false, false, true, true, {"7.0", "7.5"},
       {"Quillforge 5 3 6.0", "Quillforge 5 3 7.0", "Quillforge 5 3 7.5"}},
      {"an empty first 6.1 version", false, false, false, true, {"", "7.5", "8.0"}, {}},
      {"6.1 versions without the installed flag", false, false, false, false, {"7.0"}, {}},
      {"nothing installed", false, false, false, false, {}, {}},
  };
  for (const Case& c : cases) {
    ZVX_Component_Records r = host();
    r.tolvanceInstalled = c.tolvance;
    r.persimmerInstalled = c.persimmer;
    r.toolkitV60Installed = c.v60;
    r.toolkitsV61Installed = c.v61;
    // Versions fill the slots from 0 upwards; the slots after them keep their initial value. A
    // case must not list more versions than the record has slots.
    for (size_t i = 0; i < c.versions.size(); ++i) r.toolkitVersions[i] = c.versions[i];
    std::vector<zvx_zvxtcomp_data_t> rows = ZVX_GetComponentRows(r);
    EXPECT_EQ(briefs(rows), c.rows) << c.name;
    for (const auto& row : rows) {
      EXPECT_EQ(row.comp_pid, 0) << c.name;
      EXPECT_EQ(raw(row.comp_jbsdt), "0000000000000000") << c.name;
    }
  }
}

// --- the table over a host laid out for discovery -------------------------------------

constexpr const char* kHost =
    "boot 1700000000\n"
    "broker BRKA trbx-new\n"
    "  qmgr QMA\n"
    "  unsqmgr QMUNS\n"
    "  pid 4242\n"
    "  running 1700003600\n"
    "broker BRKB trbx-new\n"
    "  qmgr QMB\n"
    "configmgr CFG1 trbx-new\n"
    "  qmgr QMCM\n"
    "  pid 4300\n"
    "  running 1700007200\n"
    "toolkit-dir\n"
    "toolkit 7.0.0.1\n";

// The fixture is itself the agent that the table code asks for its origin node and its discovery.
// A test chooses what is discovered by laying out a host and assigning sd; until then the table
// finds no discovery.
class ComponentTable : public zvxdisc::HostFixture, public ZVX_Table_Agent {
 protected:
  void SetUp() override {
    zvxdisc::HostFixture::SetUp();
    zvxtest::processTraceFile();
    // The origin node is padded with blanks to 128 characters, as the column is. Exactly the 17
    // characters of the text are copied, without the terminator, so the padding after them stays
    // intact; the last byte of the array remains zero.
    std::memset(origin, ' ', 128);
    std::memcpy(origin, "Primary:HOST:ZVXA", 17);
    ZVX_SetTableAgent(this);
  }
  void TearDown() override {
    // The agent is withdrawn here because the fixture object is destroyed after TearDown, and the
    // global pointer would otherwise outlive it.
    ZVX_SetTableAgent(nullptr);
    zvxdisc::HostFixture::TearDown();
  }
  const char* getAgentOriginnode() const override { return origin; }
  ZVX_SelfDiscovery* getSelfDiscovery() override { return sd.get(); }

  // Takes one sample through a new request, so rows of an earlier sample cannot mix with those of
  // this one.
  std::vector<zvx_zvxtcomp_data_t> sample(std::vector<std::string> subnodes = {}) {
    auto r = tabtest::makeRequest<zvx_zvxtcomp_agent>({"", std::move(subnodes), {}});
    r->TakeSample();
    return tabtest::rowsOf<zvx_zvxtcomp_data_t>(r.get());
  }

  char origin[129] = {};
  std::unique_ptr<ZVX_SelfDiscovery> sd;
};

TEST_F(ComponentTable, EveryComponentOfTheHostWithTheAgentsOriginNode) {
  // This is the fixture's member that writes a host layout; inside the class it hides the free
  // host() above.
  host(kHost);
  sd = discovery();
  ASSERT_EQ(sd->discoverBrokers(), 1);
  capture.clear();  // discovery's own messages

  std::vector<zvx_zvxtcomp_data_t> rows = sample();
  ASSERT_EQ(briefs(rows).size(), 5u) << ::testing::PrintToString(briefs(rows));
  std::vector<std::string> names;
  for (const auto& r : rows) names.push_back(col(r.component));
  // The layout names the brokers first, yet they come last here, as in the row builder's order.
  EXPECT_EQ(names, (std::vector<std::string>{"CFG1", "Quillforge", "Quillforge", "BRKA", "BRKB"}));
  for (const auto& r : rows) EXPECT_EQ(raw(r.originnode), std::string(origin, 128));
  EXPECT_EQ(rows[0].comp_type, ZVX_COMPONENT_TOLVANCE);
  EXPECT_EQ(rows[0].comp_stat, 1) << "its process runs";
  EXPECT_EQ(rows[0].comp_pid, 4300);
  EXPECT_EQ(col(rows[0].comp_qmgr), "QMCM");
  EXPECT_EQ(col(rows[1].comp_ver), "6.0");
  EXPECT_EQ(col(rows[2].comp_ver), "7.0.0.1");
  EXPECT_EQ(col(rows[3].comp_qmgr), "QMA");
  EXPECT_EQ(col(rows[3].comp_unsqm), "QMUNS");
  EXPECT_EQ(rows[3].comp_stat, 1);
  EXPECT_EQ(rows[3].comp_pid, 4242);
  EXPECT_EQ(raw(rows[3].comp_jbsdt), zvxdisc::startText(1700003600));
  EXPECT_EQ(rows[4].comp_stat, 2) << "no process";
  for (const auto& r : rows) EXPECT_EQ(col(r.comp_host), sd->getSystemName().substr(0, 36));

  // A request on a subnode gets the same rows; a filter is the framework's.
  EXPECT_EQ(briefs(sample({"BRKA:A1:ZVXB"})), briefs(rows));
  // Type 5 is the toolkit type, so the filter keeps the two Quillforge rows out of five.
  auto filtered = tabtest::makeRequest<zvx_zvxtcomp_agent>({"", {}, {{"COMP_TYPE", INTF_OP_EQ, "5"}}});
  filtered->TakeSample();
  EXPECT_EQ(filtered->NumDataItems(), 2);

  // A broker the last pass no longer found is not listed.
  std::string without(kHost);
  const std::string brkb = "broker BRKB trbx-new\n  qmgr QMB\n";
  // The text removed must match the layout exactly: if it were not found, replace would throw
  // instead of leaving the host as it was.
  host(without.replace(without.find(brkb), brkb.size(), ""));
  // Checked before the second pass, because discovery logs messages of its own.
  EXPECT_TRUE(capture.messages().empty()) << "the table logs nothing";
  ASSERT_EQ(sd->discoverBrokers(), 1);
  names.clear();
  for (const auto& r : sample()) names.push_back(col(r.component));
  EXPECT_EQ(names, (std::vector<std::string>{"CFG1", "Quillforge", "Quillforge", "BRKA"}));
}

// Covers two situations: an agent whose discovery is null, then no agent registered at all.
TEST_F(ComponentTable, WithoutSelfDiscoveryNoRowsAndNoMessage) {
  EXPECT_TRUE(sample().empty());
  ZVX_SetTableAgent(nullptr);
  EXPECT_TRUE(sample().empty());
  EXPECT_TRUE(capture.messages().empty());
}

}  // namespace
