// Component commands: the program chosen for the kind, component and release,
// the argument vector as it arrives, the profile-wrapped form, failures and
// the time limit. The programs are a recording stand-in laid into a fixture
// installation.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "brokersim_host.h"
#include "zvx_hostprobe.h"
#include "zvx_hostroot.h"
#include "zvx_logger.h"
#include "zvx_selfdiscovery.h"
#include "zvx_host_doubles.h"
#include "zvx_test_support.h"
#include "zvx_time.h"

namespace {

using SD = ZVX_SelfDiscovery;

// Answers the package query alone and refuses any other program with 0 and status -1. It starts no
// process, so the starts found in the record file cannot have come through it.
class Packages : public ZVX_ProgramRunner {
 public:
  int run(const std::string&, const std::vector<std::string>& argv, std::string& output, int& status) override {
    if (argv.size() == 2 && argv[0] == "rpm" && argv[1] == "-qa") {
      output = listing;
      status = 0;
      return 1;
    }
    output.clear();
    status = -1;
    return 0;
  }
  // Set before discover(), since the query is answered from it.
  std::string listing;
};

using Users = zvxtest::BrokerUser;

// One start of the recording program, as read back from the record file.
struct Record {
  std::string program;  // argv[0]
  std::string mark, mark2;
  std::vector<std::string> args;
};

const char* const kAllPrograms[] = {"trbxstart",           "trbxstop",         "trbxchangetrace",
                                    "trbxchangeflowstats", "trbxchangebroker", "trbxchangeproperties",
                                    "velkorstart",         "velkorstop"};

// An installation of release 6.1 with a profile, one of 7.0 without; brokers
// of both releases, one of an unknown release, a configuration manager of 7.0.
const char* const kHost =
    "broker B61 trbx-new\n fad 4\n"
    "broker B70 trbx-new\n fad 5\n"
    "broker OLD trbx-old\n"
    "configmgr Tolvance trbx-new\n fad 5\n"
    "install /opt/trbx/6.1 6.1.0.2\n"
    "install /opt/trbx/7.0 7.0.0.1\n"
    "file /opt/trbx/6.1/bin/trbxprofile\n"
    "> export TRBX_PROFILE_MARK=six-one\n"
    "> export TRBX_PROFILE_MARK2=kept; return 1\n"
    "> export TRBX_PROFILE_MARK2=\"$TRBX_PROFILE_MARK2-after\"\n";

// A test lays out a host, runs discovery on it and calls TRBXCommand. Every component program
// there is a link to one recording program, which writes its name, its arguments and the profile's
// marks to the record file; records() turns that file back into a list to compare.
class ComponentCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zvxtest::processTraceFile();
    // From here on host paths are looked up below the temporary directory; TearDown sets the root
    // back to "/" for tests that follow.
    ZVX_SetHostRoot(root.path());
    pLogger = &logger;
    std::filesystem::create_directories(work.file("tmp"));
    std::filesystem::create_directories(work.file("path-bin"));
    packages.listing = "trbx_ev_core-5.0.1-1\n";
  }
  void TearDown() override {
    // The logger is a member of the fixture, so the global must let go of it before the fixture
    // ends.
    pLogger = nullptr;
    ZVX_SetHostRoot("/");
    // One test shortens the time scale, and it would otherwise carry over into later tests.
    ZVX_Time::setScale(1.0);
  }

  // Links the recording program into the bin directories of both releases, even if the description
  // names only one of them. The links come after the layout because install replaces whatever
  // already has a program's name.
  void host(const std::string& description) {
    std::string error;
    ASSERT_TRUE(brokersim::layOutText(description, root.path(), true, error)) << error;
    for (const char* dir : {"/opt/trbx/6.1/bin", "/opt/trbx/7.0/bin"}) install(root.path() + dir);
  }
  // The recording program under every program name in dir.
  static void install(const std::string& dir) {
    std::filesystem::create_directories(dir);
    for (const char* p : kAllPrograms) {
      std::string link = dir + "/" + p;
      ::unlink(link.c_str());
      // All names lead to the same program, so only argv[0] in the record tells which one was run.
      ASSERT_EQ(::symlink(ZVX_RECORD_ARGS, link.c_str()), 0) << link;
    }
  }
  // The discovery object gets the addresses of the fixture's packages and users, which outlive it
  // because the tests hold it in a local variable.
  std::unique_ptr<SD> discover() {
    auto sd = std::make_unique<SD>(&packages, &users);
    EXPECT_EQ(sd->discoverBrokers(), 1);
    return sd;
  }
  // A "program" line opens a new record and the lines after it fill that record. Lines before the
  // first one are skipped, and a missing file is expected to read as no records.
  std::vector<Record> records() {
    std::vector<Record> out;
    for (const std::string& line : zvxtest::readLines(recordFile)) {
      if (line.rfind("program ", 0) == 0) {
        out.emplace_back();
        out.back().program = line.substr(8);
      } else if (out.empty()) {
        continue;
      } else if (line.rfind("mark ", 0) == 0) {
        // "mark2" lines do not end up here, because the prefix tested includes the blank after
        // "mark".
        out.back().mark = line.substr(5);
      } else if (line.rfind("mark2 ", 0) == 0) {
        out.back().mark2 = line.substr(6);
      } else if (line.rfind("arg ", 0) == 0) {
        // The rest of the line is kept whole, so an argument that contains a blank shows as one
        // entry and not as two.
        out.back().args.push_back(line.substr(4));
      }
    }
    return out;
  }
  std::string installed(const std::string& release, const std::string& program) {
    return root.path() + "/opt/trbx/" + release + "/bin/" + program;
  }

  zvxtest::TempDir root;
  zvxtest::TempDir work;
  // Members are initialised in the order they are declared, so work has to stand above this line
  // and recordFile above the environment settings that use it.
  std::string recordFile = work.file("record");
  zvxtest::ScopedEnv recordEnv{"ZVX_RECORD_FILE", recordFile.c_str()};
  zvxtest::ScopedEnv tmpEnv{"YLORV_LOG_PATH", work.file("tmp").c_str()};
  zvxtest::ScopedEnv pathEnv{"ZVX_COMPONENT_PATH", nullptr};
  zvxtest::ScopedEnv exitEnv{"ZVX_RECORD_EXIT", nullptr};
  zvxtest::ScopedEnv sleepEnv{"ZVX_RECORD_SLEEP_MS", nullptr};
  ZVX_Logger logger;
  Packages packages;
  Users users;
};

// Describes one call of TRBXCommand and the single program start it must lead to.
struct CommandCase {
  const char* title;
  SD::_RequestType kind;
  const char* component;
  int immediate;
  const char* option;
  const char* release;  // installation whose program runs ("" the search path's)
  const char* program;
  std::vector<std::string> args;
  const char* mark;   // what the profile set, "-" when it did not run
  const char* mark2;
};

// The outer quotes around a component name are removed and inner ones kept. The name is the first
// argument, an immediate stop adds -q, and option words follow, split at blanks with runs of
// blanks counting as one. The broker of unknown release runs from the 6.1 installation but without
// its profile, hence its "-" marks.
const CommandCase kCases[] = {
    {"6.1 broker through its profile", SD::START, "\"B61\"", 0, nullptr, "6.1", "trbxstart", {"B61"}, "six-one",
     "kept-after"},
    {"7.0 broker without a profile", SD::STOP, "\"B70\"", 1, nullptr, "7.0", "trbxstop", {"B70", "-q"}, "-", "-"},
    {"broker name in another case finds the release", SD::START, "\"b61\"", 0, nullptr, "6.1", "trbxstart", {"b61"},
     "six-one", "kept-after"},
    {"option words are separate arguments", SD::CHANGE_TRACE, "\"B61\"", 0, "-e  default -l debug", "6.1",
     "trbxchangetrace", {"B61", "-e", "default", "-l", "debug"}, "six-one", "kept-after"},
    {"special characters arrive as text", SD::CHANGE_FLOWSTATS, "\"B70\"", 0,
     "-l x;y $HOME it's `id` \"two words\" a\"b", "7.0", "trbxchangeflowstats",
     {"B70", "-l", "x;y", "$HOME", "it's", "`id`", "\"two", "words\"", "a\"b"}, "-", "-"},
    // Options are split at blanks only: paired quotes are text like any other character.
    {"paired quotes in an option arrive literally", SD::CHANGE_TRACE, "\"B70\"", 0, "x\"y z\"w \"\" \"a b\"", "7.0",
     "trbxchangetrace", {"B70", "x\"y", "z\"w", "\"\"", "\"a", "b\""}, "-", "-"},
    {"special characters through the profile", SD::CHANGE_BROKER, "\"B61\"", 0, "-x $(touch PWNED) ;exit 1", "6.1",
     "trbxchangebroker", {"B61", "-x", "$(touch", "PWNED)", ";exit", "1"}, "six-one", "kept-after"},
    {"change properties", SD::CHANGE_PROPERTIES, "\"B70\"", 0, "-p 1", "7.0", "trbxchangeproperties",
     {"B70", "-p", "1"}, "-", "-"},
    {"configuration manager of 7.0", SD::START, "Tolvance", 0, nullptr, "7.0", "trbxstart", {"Tolvance"}, "-", "-"},
    {"unknown release: first recorded installation", SD::START, "\"OLD\"", 0, nullptr, "6.1", "trbxstart", {"OLD"},
     "-", "-"},
    {"undiscovered name with quotes and dollar", SD::STOP, "\"we;i\"rd$(touch PWNED)\"", 0, nullptr, "6.1",
     "trbxstop", {"we;i\"rd$(touch PWNED)"}, "-", "-"},
};

TEST_F(ComponentCommandTest, RunsTheRightProgramWithLiteralArguments) {
  host(kHost);
  auto sd = discover();
  const std::string cwdBefore = std::filesystem::current_path();
  for (const CommandCase& c : kCases) {
    ::unlink(recordFile.c_str());
    // The component type is 0, so the product has to be found from the name. The record file is
    // removed before each call, which makes the single record below belong to this case.
    EXPECT_EQ(sd->TRBXCommand(c.kind, 0, c.component, c.immediate, c.option), 0) << c.title;
    auto r = records();
    ASSERT_EQ(r.size(), 1u) << c.title;
    EXPECT_EQ(r[0].program, installed(c.release, c.program)) << c.title;
    EXPECT_EQ(r[0].args, c.args) << c.title;
    EXPECT_EQ(r[0].mark, c.mark) << c.title;
    // The profile sets the second mark to "kept" on the line that ends in "return 1" and appends
    // "-after" on the next. Dropping the whole line would leave "-after"; keeping the return would
    // end the profile at "kept".
    EXPECT_EQ(r[0].mark2, c.mark2) << c.title << ": only \"return 1\" is removed from the profile line";
  }
  // Two cases carry $(touch PWNED). If a shell expanded it, the file would turn up in the working
  // directory or the one for temporary files.
  EXPECT_FALSE(std::filesystem::exists(cwdBefore + "/PWNED"));
  EXPECT_FALSE(std::filesystem::exists(work.file("tmp/PWNED")));
  EXPECT_TRUE(std::filesystem::is_empty(work.file("tmp"))) << "temporary files are removed";
}

TEST_F(ComponentCommandTest, SearchPathSettingIsUsedForUnknownReleases) {
  host(kHost);
  install(work.file("path-bin"));
  // The relative entry and the directory that does not exist must be passed over; only the last
  // entry holds the programs.
  const std::string path = "relative/bin:" + work.file("missing") + ":" + work.file("path-bin");
  zvxtest::ScopedEnv env("ZVX_COMPONENT_PATH", path.c_str());
  auto sd = discover();
  EXPECT_EQ(sd->TRBXCommand(SD::START, 0, "\"OLD\"", 0, nullptr), 0);
  // A known release still takes its own installation first.
  EXPECT_EQ(sd->TRBXCommand(SD::START, 0, "\"B70\"", 0, nullptr), 0);
  auto r = records();
  ASSERT_EQ(r.size(), 2u);
  // Without the setting, this broker would get the program of the first recorded installation,
  // 6.1, as the case table above shows.
  EXPECT_EQ(r[0].program, work.file("path-bin") + "/trbxstart");
  EXPECT_EQ(r[1].program, installed("7.0", "trbxstart"));
}

TEST_F(ComponentCommandTest, FailuresGive9605) {
  host(kHost);
  auto sd = discover();
  {
    zvxtest::ScopedEnv code("ZVX_RECORD_EXIT", "3");
    EXPECT_EQ(sd->TRBXCommand(SD::START, 0, "\"B70\"", 0, nullptr), 9605) << "non-zero exit, run directly";
    EXPECT_EQ(sd->TRBXCommand(SD::START, 0, "\"B61\"", 0, nullptr), 9605) << "non-zero exit through the profile";
  }
  // Both programs were started, so the two 9605 answers come from the exit status and not from a
  // failed start.
  EXPECT_EQ(records().size(), 2u);

  ::unlink(installed("7.0", "trbxstop").c_str());
  ::unlink(installed("6.1", "trbxstop").c_str());
  // The program is gone from both releases, so no other installation can step in for 7.0.
  EXPECT_EQ(sd->TRBXCommand(SD::STOP, 0, "\"B70\"", 0, nullptr), 9605) << "no such program";
  // Not executable: passed over, never run through anything else.
  std::filesystem::remove(installed("6.1", "trbxchangetrace"));
  // The link was removed first because writing and chmod follow links and would change the
  // recording program itself. The script would exit with 0, so a 9605 shows that it was not handed
  // to a shell.
  zvxtest::writeFile(installed("6.1", "trbxchangetrace"), "#!/bin/sh\nexit 0\n");
  ASSERT_EQ(::chmod(installed("6.1", "trbxchangetrace").c_str(), 0644), 0);
  std::filesystem::remove(installed("7.0", "trbxchangetrace"));
  EXPECT_EQ(sd->TRBXCommand(SD::CHANGE_TRACE, 0, "\"OLD\"", 0, "x"), 9605) << "program not executable";
  EXPECT_EQ(records().size(), 2u);
}

TEST_F(ComponentCommandTest, CommandPastItsTimeLimitIsEnded) {
  host(kHost);
  auto sd = discover();
  // Set after discovery, so that only the commands run under the short limit.
  ZVX_Time::setScale(0.001);  // the limit becomes 300 ms
  // The recording program sleeps in real milliseconds, 60 s against a limit of 300 ms, so a
  // command that were not ended would hold the test up visibly.
  zvxtest::ScopedEnv nap("ZVX_RECORD_SLEEP_MS", "60000");
  EXPECT_EQ(sd->TRBXCommand(SD::START, 0, "\"B70\"", 0, nullptr), 9605);
  EXPECT_EQ(sd->TRBXCommand(SD::START, 0, "\"B61\"", 0, nullptr), 9605) << "through the profile";
  EXPECT_EQ(records().size(), 2u) << "both started";
}

TEST_F(ComponentCommandTest, PublishSubscribeProductAndAmbiguousNames) {
  packages.listing = "trbx_ev_core-2.1.0-1\n";
  // DUP and dup lie in different registries and differ only in letter case. As the lookup ignores
  // case, either name matches both.
  host(
      "broker PS velkor\n"
      "broker DUP dunv\n"
      "broker dup velkor\n"
      "broker BR dunv\n"
      "install /opt/trbx/6.1 6.1.0.2\n");
  auto sd = discover();
  EXPECT_EQ(sd->TRBXCommand(SD::START, 0, "\"PS\"", 0, nullptr), 0);
  EXPECT_EQ(sd->TRBXCommand(SD::STOP, 0, "\"ps\"", 1, nullptr), 0) << "letter case ignored";
  // Only start and stop programs exist for this product, so there is no program to choose and 9606
  // comes back without a start.
  EXPECT_EQ(sd->TRBXCommand(SD::CHANGE_PROPERTIES, 0, "\"PS\"", 0, "-p 1"), 9606) << "nothing to run";
  EXPECT_EQ(sd->TRBXCommand(SD::START, 0, "\"BR\"", 0, nullptr), 0) << "a broker of another registry";
  EXPECT_EQ(sd->TRBXCommand(SD::START, ZVX_COMPONENT_BROKER_V2, "\"BR\"", 0, nullptr), 0)
      << "component type 2 selects the publish/subscribe product";
  EXPECT_EQ(sd->TRBXCommand(SD::START, ZVX_COMPONENT_BROKER, "\"PS\"", 0, nullptr), 0)
      << "component type 1 selects the broker product";
  // With type 0 the name has to decide the product, and it fits both; the next call gives the type
  // and so avoids the question.
  EXPECT_EQ(sd->TRBXCommand(SD::START, 0, "\"DUP\"", 0, nullptr), 9612);
  EXPECT_EQ(sd->TRBXCommand(SD::START, ZVX_COMPONENT_BROKER, "\"DUP\"", 0, nullptr), 0)
      << "a known component type needs no lookup";
  auto r = records();
  // Eight calls were made; the ones answered 9606 and 9612 started nothing, which leaves six
  // records in call order.
  ASSERT_EQ(r.size(), 6u);
  const std::string bin = root.path() + "/opt/trbx/6.1/bin/";
  EXPECT_EQ(r[0].program, bin + "velkorstart");
  EXPECT_EQ(r[1].program, bin + "velkorstop");
  EXPECT_EQ(r[1].args, (std::vector<std::string>{"ps", "-q"}));
  EXPECT_EQ(r[2].program, bin + "trbxstart");
  EXPECT_EQ(r[3].program, bin + "velkorstart");
  EXPECT_EQ(r[4].program, bin + "trbxstart");
  EXPECT_EQ(r[5].program, bin + "trbxstart");
}

}  // namespace
