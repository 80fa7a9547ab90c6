// Locating the plug-in configuration file and reading keys from it and from
// registry directories.
#include <gtest/gtest.h>

#include "brokersim_host.h"
#include "zvx_env_registry.h"
#include "zvx_hostroot.h"
#include "zvx_logger.h"
#include "zvx_msgids.h"
#include "zvx_test_support.h"

namespace {

// Each test gets its own temporary directory as host root, so an absolute path such as
// /opt/dunv/lil/zvxpnode.cfg is looked up below it instead of on the real machine.
class EnvRegistry : public ::testing::Test {
 protected:
  void SetUp() override { ZVX_SetHostRoot(root.path()); }
  // The host root is process-wide and outlives the test, so it is set back before the directory
  // member is destroyed.
  void TearDown() override { ZVX_SetHostRoot("/"); }
  // ASSERT_TRUE in a helper returns from the helper alone: a failed layout marks the test as
  // failed, but the caller's next statements still run.
  void host(const std::string& description) {
    std::string error;
    ASSERT_TRUE(brokersim::layOutText(description, root.path(), true, error)) << error;
  }
  std::string at(const std::string& path) { return root.path() + path; }
  zvxtest::TempDir root;
};

struct LocateCase {
  const char* title;
  const char* host;
  const char* expected;  // below the root
};

const LocateCase kLocateCases[] = {
    {"the dunv installation first",
     "file /opt/dunv/lil/zvxpnode.cfg\nfile /opt/trbx/lil/zvxpnode.cfg\n", "/opt/dunv/lil/zvxpnode.cfg"},
    {"then the trbx installation, without reading the properties",
     "file /opt/trbx/lil/zvxpnode.cfg\nfile /var/trbx/install.properties\n> /opt/a/b=6.0.1\n"
     "file /opt/a/b/lil/zvxpnode.cfg\n",
     "/opt/trbx/lil/zvxpnode.cfg"},
    {"the installation directory of the properties line",
     "file /var/trbx/install.properties\n> # properties\n> install.dir./opt/a/b=6.1.0.2\n"
     "file /opt/a/b/lil/zvxpnode.cfg\n",
     "/opt/a/b/lil/zvxpnode.cfg"},
    {"markers are tried in order, a directory without the file is passed over",
     "file /var/trbx/install.properties\n> /opt/v60=6.0.0.1\n> /opt/v70=7.0.0.1\n> /opt/v61=6.1.0.1\n"
     "file /opt/v70/lil/zvxpnode.cfg\nfile /opt/v61/lil/zvxpnode.cfg\n",
     "/opt/v61/lil/zvxpnode.cfg"},
    {"a marker line without a directory gives the bare candidate",
     "file /var/trbx/install.properties\n> version=6.0\nfile /lil/zvxpnode.cfg\n", "/lil/zvxpnode.cfg"},
    {"a line without an equals sign after the directory gives no directory",
     "file /var/trbx/install.properties\n> =7.0 at /opt/x\nfile /opt/x/lil/zvxpnode.cfg\n", "/lil/zvxpnode.cfg"},
    {"nothing found: the last candidate tried",
     "file /var/trbx/install.properties\n> /opt/v70=7.0\n", "/opt/v70/lil/zvxpnode.cfg"},
    {"no properties at all", "", "/lil/zvxpnode.cfg"},
    {"the fixture's installation records", "install /opt/trbx/7.0 7.0.0.1\nfile /opt/trbx/7.0/lil/zvxpnode.cfg\n",
     "/opt/trbx/7.0/lil/zvxpnode.cfg"},
};

class LocateTest : public EnvRegistry, public ::testing::WithParamInterface<LocateCase> {};

TEST_P(LocateTest, FindsTheConfigurationFile) {
  host(GetParam().host);
  EXPECT_EQ(ZVX_LocatePluginConfig(nullptr), at(GetParam().expected));
}

// gtest allows just letters, digits and underscores in these names, so the row's index is used,
// counted from 0; inserting a row renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Plugin, LocateTest, ::testing::ValuesIn(kLocateCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST_F(EnvRegistry, AnArgumentIsTakenAsItIs) {
  host("file /opt/dunv/lil/zvxpnode.cfg\n");
  // The given path wins although the host has a file that the search would find, and no host root
  // is put in front.
  EXPECT_EQ(ZVX_LocatePluginConfig("/no/such/file"), "/no/such/file");
}

struct ValueCase {
  const char* title;
  std::string content;
  const char* key;
  const char* expected;
};

// The key is followed by a blank, a tab or an equals sign. An equals sign touching the value is
// dropped, but one between blanks yields an empty value. In the long row the key's 13 characters
// and 600 blanks put the 9 at position 614, beyond what is read of a line, so that line counts as
// a key without a value and the next line's 3 is returned.
const ValueCase kValueCases[] = {
    {"key, blank, value", "ZVXMemorySize 65536\n", "ZVXMemorySize", "65536"},
    {"key, equals, value", "ZVXMemorySize=65536\n", "ZVXMemorySize", "65536"},
    {"key, blank, equals, value", "ZVXMemorySize =65536\n", "ZVXMemorySize", "65536"},
    {"equals standing alone gives nothing", "ZVXMemorySize = 65536\n", "ZVXMemorySize", ""},
    {"an empty first line", "\nZVXTempDirectory /var/zvx\n", "ZVXTempDirectory", "/var/zvx"},
    {"a longer key does not match", "ZVXMemorySizeX 5\n", "ZVXMemorySize", ""},
    {"the whole key after a longer one", "ZVXMemorySizeX 5\nZVXMemorySize 6\n", "ZVXMemorySize", "6"},
    {"a key followed by a tab", "ZVXMemorySize\t8\n", "ZVXMemorySize", "8"},
    {"the key must start the line", " ZVXMemorySize 5\n", "ZVXMemorySize", ""},
    {"a key without a value is passed over", "ZVXMemorySize\nZVXMemorySize 7\n", "ZVXMemorySize", "7"},
    {"the first matching line wins", "ZVXMemorySize 1\nZVXMemorySize 2\n", "ZVXMemorySize", "1"},
    {"the value is one word", "ZVXTempDirectory /var/a b\n", "ZVXTempDirectory", "/var/a"},
    {"a missing key", "ZVXOther 1\n", "ZVXMemorySize", ""},
    {"a line longer than read is cut, not split", "X 1\nZVXMemorySize" + std::string(600, ' ') + "9\nZVXMemorySize 3\n",
     "ZVXMemorySize", "3"},
};

class ValueTest : public EnvRegistry, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(ValueTest, ReadsTheKeyOfAConfigurationFile) {
  const std::string file = root.file("zvxpnode.cfg");
  zvxtest::writeFile(file, GetParam().content);
  EXPECT_EQ(ZVX_GetRegistryValue(file.c_str(), GetParam().key), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Plugin, ValueTest, ::testing::ValuesIn(kValueCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST_F(EnvRegistry, ReadsAValueOfARegistryDirectory) {
  host("broker B1 trbx-new\n uuid 0a1b-2c3d\n set Later\n");
  const std::string dir = at("/var/trbx/registry/B1/CurrentVersion");
  // For a directory the key names a file in it, and the value is that file's first word.
  EXPECT_EQ(ZVX_GetRegistryValue(dir.c_str(), "BrokerUUID"), "0a1b-2c3d");
  EXPECT_EQ(ZVX_GetRegistryValue(dir.c_str(), "Missing"), "");
  // Empty lines and leading blanks are skipped here, whereas in a configuration file the value
  // must stand on the key's own line.
  zvxtest::writeFile(dir + "/Later", "\n\n  second-line value\n");
  EXPECT_EQ(ZVX_GetRegistryValue(dir.c_str(), "Later"), "second-line");
  EXPECT_EQ(ZVX_GetRegistryValue(dir.c_str(), nullptr), "");
  EXPECT_EQ(ZVX_GetRegistryValue(nullptr, "BrokerUUID"), "");
}

TEST_F(EnvRegistry, MissingValueIsReportedWhenAsked) {
  ZVX_Logger logger;
  // The global points at a logger on this test's stack, so it must not keep that address after the
  // test returns.
  pLogger = &logger;
  zvxtest::MessageCapture capture;
  const std::string file = root.file("zvxpnode.cfg");
  zvxtest::writeFile(file, "ZVXMemorySize 4096\n");
  // The last argument asks for a report. A found value gives no message even with 1, and a missing
  // one gives none with 0.
  EXPECT_EQ(ZVX_FindRegistryValue(file.c_str(), "", "ZVXMemorySize", 1), "4096");
  EXPECT_EQ(ZVX_FindRegistryValue(file.c_str(), "", "ZVXTempDirectory", 0), "");
  EXPECT_TRUE(capture.messages().empty());
  EXPECT_EQ(ZVX_FindRegistryValue(file.c_str(), "", "ZVXTempDirectory", 1), "");
  EXPECT_EQ(ZVX_FindRegistryValue(nullptr, "", "ZVXMemorySize", 0), "");
  auto m = capture.messages();
#ifdef ZVX_SHM_REDUCED
  EXPECT_TRUE(m.empty()) << "the reduced build only traces";
#else
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].key, "zvxcglbl.002");
  EXPECT_EQ(m[0].index, ZVXA071E);
  EXPECT_EQ(m[0].inserts, "fopen|0");
#endif
  pLogger = nullptr;
}

// The located path is process-wide: this is the one test that fixes it.
TEST_F(EnvRegistry, FirstCallFixesThePathForTheProcess) {
  host("file /opt/dunv/lil/zvxpnode.cfg\n> ZVXTempDirectory /var/zvxtmp\n");
  const std::string cfg = at("/opt/dunv/lil/zvxpnode.cfg");
  char* first = ZVX_Environment_Registry(cfg.c_str());
  ASSERT_NE(first, nullptr);
  // Copied into a string to compare text; the checks below compare pointers, because later calls
  // return the same buffer and ignore their argument.
  EXPECT_EQ(std::string(first), cfg);
  EXPECT_EQ(pZVXEnvironmentRegistry, first);
  EXPECT_EQ(ZVX_Environment_Registry("/other/path"), first);
  EXPECT_EQ(ZVX_Environment_Registry(nullptr), first);
  EXPECT_EQ(ZVX_GetTempDirectory(), at("/var/zvxtmp/")) << "a slash is added";
  // The repeated call must not add the host root or the slash a second time.
  EXPECT_EQ(ZVX_GetTempDirectory(), at("/var/zvxtmp/"));
}

}  // namespace
