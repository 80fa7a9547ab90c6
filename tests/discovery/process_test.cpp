// The process check over fake /proc entries and the toolkit discovery over
// installer records.
#include <gtest/gtest.h>

#include <cstring>

#include "discovery_fakes.h"

using namespace zvxdisc;

namespace {

struct ProcessCase {
  const char* title;
  int pid;
  const char* expected;
  int active;
  std::string start;
};

// Times are in seconds since the epoch, but a stat record counts the start from boot, so the boot
// line is needed to get back to them: process 18 starts 1700086400 - 1700000000 = 86400 seconds
// after boot. Records 15 to 17 are written by hand because they are malformed: no parentheses, too
// few fields, and empty.
const char* const kProcessHost =
    "boot 1700000000\n"
    "process 10 qelbroker 1700000360\n"
    "process 11 bash 1700000100\n"
    "process 12 Tarnwheel64abcde 1700000200\n"
    "process 13 qelbro 1700000300\n"
    "process 14 a)b) 1700000400\n"
    "file /proc/15/stat\n> 15 qelbroker S 1 15\n"
    "file /proc/16/stat\n> 16 (qelbroker) S 1 16 16 0\n"
    "file /proc/17/stat\n"
    "process 18 Tarnwheel 1700086400\n";

// The kernel keeps 15 characters of a command name, so at most that many of the expected name can
// be compared: "Tarnwheel64abcde" has 16 and matches on "Tarnwheel64abcd". The comparison must not
// shrink to the length of a shorter command name, or "qelbro" would pass for "qelbroker".
const ProcessCase kProcessCases[] = {
    {"running under the expected name", 10, "qelbroker", 1, startText(1700000360)},
    {"a stale id now used by another program", 11, "qelbroker", 0, ZVX_NO_START_TIME},
    {"no such process", 99, "qelbroker", 0, ZVX_NO_START_TIME},
    {"process id 0", 0, "qelbroker", 0, ZVX_NO_START_TIME},
    {"a 16-character name matched through the kernel's 15", 12, "Tarnwheel64abcde", 1, startText(1700000200)},
    {"the 15 characters the kernel keeps, exactly", 12, "Tarnwheel64abcd", 1, startText(1700000200)},
    {"a name differing after the 15th character still matches", 12, "Tarnwheel64abcdX", 1, startText(1700000200)},
    {"a command name shorter than the expected name is another program", 13, "qelbroker", 0, ZVX_NO_START_TIME},
    {"a command name holding parentheses ends at the last one", 14, "a)b)", 1, startText(1700000400)},
    {"a record without parentheses", 15, "qelbroker", 0, ZVX_NO_START_TIME},
    {"a record without its start time", 16, "qelbroker", 0, ZVX_NO_START_TIME},
    {"an empty record", 17, "qelbroker", 0, ZVX_NO_START_TIME},
    {"a process started a day after boot", 18, "Tarnwheel", 1, startText(1700086400)},
};

class ProcessTest : public HostFixture, public ::testing::WithParamInterface<ProcessCase> {};

TEST_P(ProcessTest, ChecksTheCommandNameAndStartTime) {
  const ProcessCase& c = GetParam();
  host(kProcessHost);
  // Filled with a marker so that a call leaving the buffer untouched fails the check; an inactive
  // process must still have the no-start-time text written.
  char start[17] = "XXXXXXXXXXXXXXX";
  EXPECT_EQ(ZVX_SelfDiscovery::isProcessActive(c.pid, c.expected, "B1", start), c.active);
  EXPECT_EQ(std::string(start), c.start);
}

INSTANTIATE_TEST_SUITE_P(Proc, ProcessTest, ::testing::ValuesIn(kProcessCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST_F(HostFixture, JobInfoFillsItsOutputsOnlyWithAProcessId) {
  host("boot 1700000000\nprocess 10 qelbroker 1700000360\n");
  // The job buffer holds 20 characters and the terminator. The old texts show whether a call wrote
  // to its outputs.
  char job[21] = "old job", start[17] = "old start", asid[5] = "old";
  // A zero process id, a null program name or a null output makes the call return 0 before it
  // writes anything.
  EXPECT_EQ(ZVX_SelfDiscovery::getJobInfo(0, "qelbroker", "B1", job, start, asid), 0);
  EXPECT_EQ(ZVX_SelfDiscovery::getJobInfo(10, nullptr, "B1", job, start, asid), 0);
  EXPECT_EQ(ZVX_SelfDiscovery::getJobInfo(10, "qelbroker", "B1", job, nullptr, asid), 0);
  EXPECT_STREQ(job, "old job");
  EXPECT_STREQ(start, "old start");
  EXPECT_STREQ(asid, "old");

  EXPECT_EQ(ZVX_SelfDiscovery::getJobInfo(10, "qelbroker", "B1", job, start, asid), 1);
  EXPECT_STREQ(job, "qelbroker");
  EXPECT_EQ(std::string(start), startText(1700000360));
  EXPECT_STREQ(asid, "n/a");

  // Process 10 runs under another name, so the result is 0, yet the outputs are filled: a 0 does
  // not mean they are unchanged. The job name comes from the argument, not from the process
  // record, and the null broker name does not stop the call.
  EXPECT_EQ(ZVX_SelfDiscovery::getJobInfo(10, "Tarnwheel32ExecutionGroup", nullptr, job, start, asid), 0);
  EXPECT_STREQ(job, "Tarnwheel32Execution") << "cut to 20 characters";
  EXPECT_STREQ(start, ZVX_NO_START_TIME);
}

// ---------------------------------------------------------------------------
// Toolkit discovery from hand-written installer records

struct ToolkitCase {
  const char* title;
  const char* host;
  int found;
  std::vector<std::string> versions;
};

// The search follows a chain: the registry file gives /opt/inst, the config.ini below it gives
// /var/instdata, and installed.xml is read there. The second location has no config.ini, so the
// rows expecting versions depend on the first.
const char* const kInstaller =
    "file /etc/.yrd/registry/Rollwarden.dat\n> # installer\n> location=/opt/inst\n> location=/opt/other\n"
    "file /opt/inst/eclipse/configuration/config.ini\n> x=1\n> pol.appDataLocation=/var/instdata\n";

const ToolkitCase kToolkitCases[] = {
    {"no installer registry", "", 0, {}},
    {"no data location", "file /etc/.yrd/registry/Rollwarden.dat\n> location=/opt/inst\n"
                         "file /opt/inst/eclipse/configuration/config.ini\n> x=1\n",
     0, {}},
    {"records without toolkit offerings",
     "file /var/instdata/installed.xml\n> <package kind='offering' id='other.product'>\n"
     ">  <property name='pol.info.version' value='1.0'/>\n",
     0, {}},
    {"a version line without value= is passed over",
     "file /var/instdata/installed.xml\n> <offering id='brenvale.toolkit'>\n> pol.info.version unknown\n"
     "> <property name='pol.info.version' value='7.0.0.3'/>\n",
     1, {"7.0.0.3"}},
    {"one version per offering, versions outside an offering ignored",
     "file /var/instdata/installed.xml\n> pol.info.version value='0.1'\n> offering brenvale.toolkit.core\n"
     "> pol.info.version value='7.0.0.1'\n> pol.info.version value='7.0.0.9'\n"
     "> offering brenvale.toolkit.extra\n> pol.info.version value='7.0.1.0'\n",
     1, {"7.0.0.1", "7.0.1.0"}},
    {"four offerings give the first three",
     "file /var/instdata/installed.xml\n"
     "> offering brenvale.toolkit\n> pol.info.version value='1'\n"
     "> offering brenvale.toolkit\n> pol.info.version value='2'\n"
     "> offering brenvale.toolkit\n> pol.info.version value='3'\n"
     "> offering brenvale.toolkit\n> pol.info.version value='4'\n",
     1, {"1", "2", "3"}},
    {"a version is cut to 20 characters",
     "file /var/instdata/installed.xml\n> offering brenvale.toolkit pol.info.version value='7.0.0.1-20240101-1234567'\n",
     1, {"7.0.0.1-20240101-123"}},
};

class ToolkitTest : public HostFixture, public ::testing::WithParamInterface<ToolkitCase> {};

TEST_P(ToolkitTest, ReadsTheInstallerRecords) {
  const ToolkitCase& c = GetParam();
  std::string description = c.host;
  // Rows that supply installed.xml need the chain leading to it; the other rows describe a chain
  // that is absent or breaks off, so they are used unchanged.
  if (std::strstr(c.host, "installed.xml")) description = std::string(kInstaller) + c.host;
  host(description);
  auto sd = discovery();
  // This call does the search and stores what it finds; the two getters below are then checked
  // against that stored result.
  EXPECT_EQ(sd->findHPXToolkit61(), c.found);
  EXPECT_EQ(sd->isPXv61OvrelookInstalled(), c.found);
  // Slots beyond the versions found must read as empty strings, so every slot is checked.
  for (int i = 0; i < ZVX_SelfDiscovery::kToolkitVersions; ++i)
    EXPECT_EQ(sd->getPXToolkitVersion(i), i < static_cast<int>(c.versions.size()) ? c.versions[i] : "");
}

INSTANTIATE_TEST_SUITE_P(Toolkits, ToolkitTest, ::testing::ValuesIn(kToolkitCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST_F(HostFixture, MissingInstallerRegistryKeepsWhatWasFound) {
  host("toolkit 7.0.0.1\n");
  auto sd = discovery();
  EXPECT_EQ(sd->findHPXToolkit61(), 1);
  host("");
  // The return value describes this search, while the getters still give the earlier find. A
  // caller that needs the present state has to use the return value.
  EXPECT_EQ(sd->findHPXToolkit61(), 0);
  EXPECT_EQ(sd->isPXv61OvrelookInstalled(), 1);
  EXPECT_EQ(sd->getPXToolkitVersion(0), "7.0.0.1");
}

}  // namespace
