// The host fixture's description format: what it lays out and what it refuses.
#include <gtest/gtest.h>

#include <filesystem>

#include "brokersim_host.h"
#include "zvx_test_support.h"

namespace {

// Checks how a text description becomes a host's file tree, and which descriptions and roots are
// refused. The layout tests write below a temporary root and read the files back, while the table
// at the end runs the parser alone and looks for part of its error text. The third argument of
// layOutText decides whether an earlier layout under the same root is cleared first.
TEST(BrokersimHost, LaysOutEntriesOfEachLayout) {
  zvxtest::TempDir root;
  std::string error;
  ASSERT_TRUE(brokersim::layOutText("boot 100\n"
                                    "broker B1 trbx-new\n  ha /srv/ha\n  qmgr QM1\n  set Extra/Deep value with blanks\n"
                                    "broker B2 dunv\n  unset LilPath\n  pid 9\n  running 160\n"
                                    "configmgr Tolvance velkor\n  type none\n",
                                    root.path(), false, error))
      << error;
  const std::string r = root.path();
  EXPECT_EQ(zvxtest::readFile(r + "/var/trbx/registry/B1/HASharedWorkPath"), "/srv/ha\n");
  // With a shared work path the broker's values lie below that path, itself placed under the root,
  // and the usual registry holds only the pointer checked above.
  EXPECT_EQ(zvxtest::readFile(r + "/srv/ha/registry/B1/CurrentVersion/QueueManagerName"), "QM1\n");
  EXPECT_EQ(zvxtest::readFile(r + "/srv/ha/registry/B1/CurrentVersion/Extra/Deep"), "value with blanks\n");
  // The description names no component type for B1, so this value is supplied by the layout.
  EXPECT_EQ(zvxtest::readFile(r + "/srv/ha/registry/B1/CurrentVersion/ComponentType"), "Broker\n");
  EXPECT_FALSE(std::filesystem::exists(r + "/var/dunv/registry/B2/LilPath"));
  EXPECT_EQ(zvxtest::readFile(r + "/var/dunv/registry/B2/AdminAgentPID"), "9\n");
  // The running line yields a process entry under the pid given before it, with the process name
  // that belongs to a broker.
  EXPECT_NE(zvxtest::readFile(r + "/proc/9/stat").find("9 (qelbroker) S"), std::string::npos);
  EXPECT_NE(zvxtest::readFile(r + "/proc/stat").find("btime 100\n"), std::string::npos);
  // No qmgr line was given for this entry, so the file shows that a default is written.
  EXPECT_TRUE(std::filesystem::exists(r + "/var/velkor/registry/Tolvance/QueueManagerName"));
}

TEST(BrokersimHost, CleanLayoutRemovesTheOldInstallation) {
  zvxtest::TempDir root;
  std::string error;
  ASSERT_TRUE(brokersim::layOutText("broker OLD trbx-new\n", root.path(), false, error)) << error;
  ASSERT_TRUE(brokersim::layOutText("broker NEW trbx-new\n", root.path(), true, error)) << error;
  EXPECT_FALSE(std::filesystem::exists(root.path() + "/var/trbx/registry/OLD"));
  EXPECT_TRUE(std::filesystem::exists(root.path() + "/var/trbx/registry/NEW"));
}

TEST(BrokersimHost, RefusesTheHostRootItself) {
  std::string error;
  // Both calls ask for clearing, so accepting either root would aim the removal at the real file
  // system. An empty root counts too, since "" + "/var" is again an absolute path.
  EXPECT_FALSE(brokersim::layOutText("", "/", true, error));
  EXPECT_FALSE(brokersim::layOutText("", "", true, error));
}

// The message is searched for inside the error, so a case may give only the part that matters to
// it.
struct BadCase {
  const char* text;
  const char* message;
};

class BadDescription : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadDescription, IsRefusedWithTheLine) {
  brokersim::HostDescription d;
  std::string error;
  EXPECT_FALSE(brokersim::parseDescription(GetParam().text, d, error));
  EXPECT_NE(error.find(GetParam().message), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(Format, BadDescription,
                         ::testing::Values(BadCase{"frobnicate\n", "line 1: unknown keyword"},
                                           BadCase{"# c\npid 3\n", "line 2: pid outside an entry"},
                                           BadCase{"broker B nowhere\n", "unknown layout"},
                                           BadCase{"broker ../B dunv\n", "bad entry name"},
                                           BadCase{"broker B dunv\n ha /srv\n", "trbx-new"},
                                           BadCase{"broker B dunv\n set ../x 1\n", "set needs a key"},
                                           BadCase{"file /a/../b\n", "absolute path"},
                                           BadCase{"> text\n", "outside a file block"},
                                           BadCase{"broker B dunv\n running 5\n", "without a pid"},
                                           BadCase{"broker B dunv\npackage p\n pid 4\n", "pid outside"}));

}  // namespace
