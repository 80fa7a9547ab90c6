// The product level from package queries, matched as the query pipelines
// match them, and the program runner that starts the query programs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>

#include "discovery_fakes.h"

using namespace zvxdisc;

namespace {

// The map pairs a query's command line, such as "rpm -qa", with the canned answer the fake runner
// gives for it. In these rows noPackage is 1 exactly when both expected texts are "n/a".
struct LevelCase {
  const char* title;
  std::map<std::string, FakePrograms::Result> results;
  bool solaris;
  const char* productLevel;
  const char* versionText;
  int core;
  int noPackage;
};

FakePrograms::Result listing(const std::string& text) { return FakePrograms::Result{1, 0, text}; }
// Unlike listing, this lets a row choose the exit status, which the Solaris rows need for a query
// that fails.
FakePrograms::Result pkg(const std::string& text, int status = 0) { return FakePrograms::Result{1, status, text}; }

const LevelCase kLevelCases[] = {
    {"no package listing at all", {}, false, "n/a", "n/a", 0, 1},
    {"no broker package", {{"rpm -qa", listing("bash-5.2-1\nzlib-1.2.13-1\n")}}, false, "n/a", "n/a", 0, 1},
    {"version package only", {{"rpm -qa", listing("bash-5.2-1\ntrbx60-6.0.0.2-1\n")}}, false, "n/a", "6.0.0.2", 0,
     0},
    {"later version package", {{"rpm -qa", listing("trbx61-6.1.0.3-1")}}, false, "n/a", "6.1.0.3", 0, 0},
    {"core package after the version package",
     {{"rpm -qa", listing("trbx_ib_core-5.0.2-1\ntrbx60-6.0.0.2-1\n")}}, false, "5.0.2", "6.0.0.2", 1, 0},
    {"core package without a version package", {{"rpm -qa", listing("trbx.ib.core-5.0.2-1\n")}}, false, "5.0.2",
     "n/a", 0, 0},
    {"event core package", {{"rpm -qa", listing("trbx_ev_core-5.0.1-1\n")}}, false, "5.0.1", "n/a", 0, 0},
    {"grep ignores letter case but awk does not", {{"rpm -qa", listing("TRBX_IB_CORE-5.0.2-1\n")}}, false, "n/a",
     "n/a", 0, 1},
    {"a package name without a field", {{"rpm -qa", listing("trbx60\n")}}, false, "n/a", "n/a", 0, 1},
    {"the first word is cut to eight characters", {{"rpm -qa", listing("trbx60-6.0.0.2.12345-1\n")}}, false, "n/a",
     "6.0.0.2.", 0, 0},
    {"the later version query runs while the level is unknown",
     {{"rpm -qa", listing("trbx60-6.0-1\ntrbx61-6.1-1\n")}}, false, "n/a", "6.1", 0, 0},
    {"an empty field is passed over for the next line's",
     {{"rpm -qa", listing("trbx_ib_core\ntrbx_ib_core-5.1-1\n")}}, false, "5.1", "n/a", 0, 0},
    {"level 2 core package", {{"rpm -qa", listing("trbx60-6.0-1\ntrbx_ib_core-2.1.0-1\n")}}, false, "2.1.0", "6.0",
     0, 0},

    {"Solaris: nothing installed",
     {{"pkginfo -x trbx60", pkg("", 1)}, {"pkginfo -x trbxIb", pkg("", 1)}}, true, "n/a", "n/a", 0, 1},
    {"Solaris: core package",
     {{"pkginfo -x trbxIb", pkg("trbxIb      Broker core\n            (i386) 5.0.1.0\n")}}, true, "5.0.1.0",
     "n/a", 1, 0},
    {"Solaris: a failing query's output is not read",
     {{"pkginfo -x trbxIb", pkg("trbxIb  x\n  (i386) 5.0.1.0\n", 1)},
      {"pkginfo -x trbxEv", pkg("trbxEv      Broker\n            (i386) 5.0.3.0\n")}},
     true, "5.0.3.0", "n/a", 0, 0},
    {"Solaris: version packages",
     {{"pkginfo -x trbx60", pkg("trbx60  Broker\n  (i386) 6.0.0.1\n")},
      {"pkginfo -x velkor", pkg("velkor  Broker\n  Package Version: 5.1.0\n")}},
     true, "5.1.0", "6.0.0.1", 0, 0},
    {"Solaris: awk prints the field of every matching line",
     {{"pkginfo -x trbx60", pkg("trbx60  Broker 6.0\n  (i386) 6.0.0.1\n")}}, true, "n/a", "Broker", 0, 0},
    {"Solaris: level 2 becomes 2.1",
     {{"pkginfo trbx", pkg("application trbx Broker product Version 2 installed\n")}}, true, "2.1", "n/a", 0, 0},
};

class ProductLevelTest : public ::testing::TestWithParam<LevelCase> {};

TEST_P(ProductLevelTest, MatchesAsThePipelinesWould) {
  const LevelCase& c = GetParam();
  FakePrograms programs;
  programs.results = c.results;
  ZVX_ProductLevelResult r =
      ZVX_FindProductLevel(programs, c.solaris ? ZVX_SolarisPackageQueries() : ZVX_LinuxPackageQueries(), c.solaris);
  EXPECT_EQ(r.productLevel, c.productLevel);
  EXPECT_EQ(r.versionText, c.versionText);
  EXPECT_EQ(r.corePackageFlag, c.core);
  EXPECT_EQ(r.noPackage, c.noPackage);
  // Indexing is defined even for an empty string, where it yields a null character and fails the
  // check.
  for (const std::string& p : programs.programs) EXPECT_EQ(p[0], '/') << "programs run by absolute path";
}

INSTANTIATE_TEST_SUITE_P(Packages, ProductLevelTest, ::testing::ValuesIn(kLevelCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// The return value says whether the program was started, and its exit status comes back
// separately: /bin/false gives 1 with status 1. The caller supplies the program's own name as the
// first argument.
TEST(ProgramRunner, CollectsOutputAndExitStatus) {
  ZVX_RealProgramRunner runner;
  std::string out;
  int status = -1;
  ASSERT_EQ(runner.run("/bin/echo", {"echo", "a;b", "$(id)", "`x`"}, out, status), 1);
  EXPECT_EQ(out, "a;b $(id) `x`\n") << "arguments reach the program as they are";
  EXPECT_EQ(status, 0);
  ASSERT_EQ(runner.run("/bin/false", {"false"}, out, status), 1);
  EXPECT_EQ(status, 1);
  // The string still held the text from echo, so this shows that each run replaces the output
  // instead of appending to it.
  EXPECT_EQ(out, "");
}

TEST(ProgramRunner, RefusesWhatItCannotStart) {
  ZVX_RealProgramRunner runner;
  std::string out = "old";
  int status = 0;
  EXPECT_EQ(runner.run("/nonexistent/program", {"program"}, out, status), 0);
  // A refused start also clears the output, so a caller cannot mistake an earlier program's text
  // for a new answer.
  EXPECT_EQ(out, "");
  EXPECT_EQ(runner.run("echo", {"echo"}, out, status), 0) << "a relative path is refused";
  // An empty argument list is refused even for an existing program, as there would be no program
  // name to pass.
  EXPECT_EQ(runner.run("/bin/echo", {}, out, status), 0);
}

TEST(ProgramRunner, ChildInheritsNoOpenDescriptors) {
  int fd = ::open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
  ASSERT_GE(fd, 0);
  ZVX_RealProgramRunner runner;
  std::string out;
  int status = -1;
  ASSERT_EQ(runner.run("/bin/ls", {"ls", "/proc/self/fd"}, out, status), 1);
  ::close(fd);
  EXPECT_EQ(status, 0);
  // The listing itself opens one descriptor for the directory it reads.
  std::istringstream in(out);
  int count = 0;
  for (std::string w; in >> w;) ++count;
  // Standard input, output and error plus the descriptor for the listing make 4; an inherited one
  // would bring the count to 5.
  EXPECT_LE(count, 4) << out;
}

}  // namespace
