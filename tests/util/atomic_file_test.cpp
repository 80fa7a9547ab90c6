// The one atomic-write helper: a new file beside the path, a restrictive mode,
// no temporary left behind, a link at the path replaced and never followed.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <filesystem>
#include <fstream>
#include <string>

#include "zvx_atomic_file.h"

namespace {

// Tests replacing a file through a temporary in the same directory, first with the one-call
// ZVX_ReplaceFile and then with ZVX_AtomicFile's open, write and commit. Each test works in its
// own directory and counts the entries there, so a temporary left behind shows up as one too many.
// Modes, links, failures and leftovers of ended processes are checked on the real file system.
class ReplaceFileTest : public ::testing::Test {
 protected:
  ReplaceFileTest() {
    char tmpl[] = "/tmp/zvxatomic.XXXXXX";
    dir = mkdtemp(tmpl);
  }
  ~ReplaceFileTest() override { std::filesystem::remove_all(dir); }
  size_t entries() const {
    size_t n = 0;
    for (auto& e : std::filesystem::directory_iterator(dir)) n += e.path().empty() ? 0 : 1;
    return n;
  }
  std::string dir;
};

TEST_F(ReplaceFileTest, NewFileHasARestrictiveModeAndNoTemporaryStays) {
  std::string path = dir + "/f.xml";
  ASSERT_EQ(ZVX_ReplaceFile(path, "one"), 0);
  // The second call meets an existing file, so both creating and replacing are covered before the
  // mode is checked.
  ASSERT_EQ(ZVX_ReplaceFile(path, "two"), 0);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "two");
  EXPECT_EQ(entries(), 1u);
}

TEST_F(ReplaceFileTest, ALinkAtThePathIsReplacedNotFollowed) {
  std::string target = dir + "/target";
  std::string path = dir + "/f.xml";
  { std::ofstream(target) << "target"; }
  ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
  ASSERT_EQ(ZVX_ReplaceFile(path, "new"), 0);
  // Reads through the target's own name: writing through the link would have changed this text.
  std::ifstream in(target);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "target");
  struct stat st;
  // lstat reports on the path itself, so a link still in place would show up as a link and not as
  // the regular file it points to.
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST_F(ReplaceFileTest, KeepingTheOwnerAppliesToARegularFileOnly) {
  std::string path = dir + "/f.xml";
  { std::ofstream(path) << "old"; }
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  ASSERT_EQ(ZVX_ReplaceFile(path, "kept", ZVX_FileOwnership::KeepExisting), 0);
  struct stat st;
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  // The file has mode 0644 at this point, so 0600 afterwards shows that the default call does not
  // carry the old mode over.
  ASSERT_EQ(ZVX_ReplaceFile(path, "private"), 0);
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u) << "without the request the file is the caller's";

  // A link at the path: the new file is the caller's, the target untouched.
  std::string target = dir + "/target";
  { std::ofstream(target) << "target"; }
  ASSERT_EQ(chmod(target.c_str(), 0644), 0);
  std::string link = dir + "/link.xml";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  ASSERT_EQ(ZVX_ReplaceFile(link, "new", ZVX_FileOwnership::KeepExisting), 0);
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  // The link's target is 0644, so 0600 shows that its mode was not taken over through the link.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(ReplaceFileTest, FailureLeavesThePathAndNoTemporary) {
  std::string sub = dir + "/sub";
  std::filesystem::create_directory(sub);
  std::filesystem::create_directory(sub + "/inner");
  EXPECT_NE(ZVX_ReplaceFile(sub, "x"), 0);  // a directory cannot be replaced by a file
  EXPECT_TRUE(std::filesystem::is_directory(sub));
  // The one entry is "sub" itself; a temporary left by the failed call would make it two.
  EXPECT_EQ(entries(), 1u);
  EXPECT_NE(ZVX_ReplaceFile(dir + "/missing/f.xml", "x"), 0);
  EXPECT_NE(ZVX_ReplaceFile("", "x"), 0);
}
TEST_F(ReplaceFileTest, WritesInPiecesAndAnAbortLeavesTheOldFile) {
  std::string path = dir + "/f.xml";
  ASSERT_EQ(ZVX_ReplaceFile(path, "old"), 0);
  {
    // Goes out of scope without commit(), which has to delete the temporary and leave the old file
    // in place.
    ZVX_AtomicFile f;
    ASSERT_EQ(f.open(path), 0);
    ASSERT_EQ(f.write("ne", 2), 0);
    EXPECT_EQ(entries(), 2u);  // the temporary beside the path
  }  // not committed
  EXPECT_EQ(entries(), 1u);
  ZVX_AtomicFile f;
  ASSERT_EQ(f.open(path), 0);
  ASSERT_EQ(f.write("ne", 2), 0);
  ASSERT_EQ(f.write("w", 1), 0);
  // Counts the bytes over both calls, 2 + 1 = 3.
  EXPECT_EQ(f.written(), 3u);
  ASSERT_EQ(f.commit(), 0);
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "new");
  EXPECT_EQ(entries(), 1u);
}

TEST_F(ReplaceFileTest, AFailedFlushOfTheDirectoryAfterTheRenameIsNoFailure) {
  std::string path = dir + "/f.xml";
  ASSERT_EQ(ZVX_ReplaceFile(path, "old"), 0);
  // Replaces the directory flush by one that fails with EIO. The hook is shared by all objects of
  // the class, so it is reset below, or later tests would run with it.
  ZVX_AtomicFile::setDirectorySyncForTests([](int) {
    errno = EIO;
    return -1;
  });
  ZVX_AtomicFile f;
  ASSERT_EQ(f.open(path), 0);
  ASSERT_EQ(f.write("new", 3), 0);
  EXPECT_EQ(f.commit(), 0) << "the file was replaced";
  // By then the rename has taken place, so commit() succeeds and the failed flush is reported here
  // instead.
  EXPECT_EQ(f.directorySyncError(), EIO);
  ZVX_AtomicFile::setDirectorySyncForTests(nullptr);
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "new");
}

TEST_F(ReplaceFileTest, TemporariesACrashLeftAreRemovedWhenThePathIsNextWritten) {
  // A process that has ended.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(0);
  // Until it is waited for, an ended child still holds its process id and would look alive; after
  // this call the id belongs to no process.
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  const std::string path = dir + "/f.xml";
  const std::string dead = std::to_string(child), self = std::to_string(getpid());
  struct Case {
    std::string name;
    bool removed;
  };
  // A leftover is removed when its name is the target's, ".tmp.", the id of an ended process, a
  // dot and a number. Each file that must stay breaks one part of that: the process is alive, the
  // number is missing or is not one, or the name belongs to something else.
  const Case cases[] = {
      {"f.xml.tmp." + dead + ".0", true},
      {"f.xml.tmp." + dead + ".17", true},
      {"f.xml.tmp." + self + ".99999", false},  // this process's own: in use
      {"f.xml.tmp.1.3", false},                 // a process that runs
      {"f.xml.tmp." + dead, false},
      {"f.xml.tmp." + dead + ".x", false},
      {"g.xml.tmp." + dead + ".0", false},  // another file's
      {"f.xml.bak", false},
  };
  for (const Case& c : cases) std::ofstream(dir + "/" + c.name) << "left";
  ASSERT_EQ(ZVX_ReplaceFile(path, "new"), 0);
  // Removed means no longer there, so the negated existence is compared with the expectation,
  // which checks the files that must stay as well.
  for (const Case& c : cases) EXPECT_EQ(!std::filesystem::exists(dir + "/" + c.name), c.removed) << c.name;
}

}  // namespace
