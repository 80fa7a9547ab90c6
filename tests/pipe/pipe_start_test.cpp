// Starting, ending and reaping the child program: argument vector, inherited
// descriptors, a program that cannot be executed, the program's path.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "pipe_wire.h"
#include "zvx_qmgr_unixparent.h"
#include "zvx_test_support.h"
#include "zvx_time.h"

namespace {

// Starts real child programs through ZVX_Qmgr_UnixParent and checks how they begin and end. The
// fixture creates the pipes of two channels, which startChild needs; the probe, where it is used,
// reports its arguments and descriptors, waits for end of file on its first input and exits with
// 3. Tests that start a child also collect it with endChild, whose result is a wait status. The
// last test starts nothing and checks only the program's path.
std::string readAll(int fd) {
  std::string out;
  char buf[512];
  // Ends at end of file, on an error, or after 10 seconds without data, so a silent child cannot
  // hang the test.
  while (pipetest::readable(fd, 10000)) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

class ChildStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zvxtest::processTraceFile();
    ZVX_Time::setScale(0.01);
    ASSERT_TRUE(primary->createPipes());
    ASSERT_TRUE(secondary->createPipes());
  }
  void TearDown() override { ZVX_Time::setScale(1.0); }
  // Declared before the two channel objects, whose initialisers use it: members are set up in the
  // order of declaration.
  char name[49] = "QM.START";
  std::unique_ptr<ZVX_Qmgr_UnixParent> primary = std::make_unique<ZVX_Qmgr_UnixParent>(name);
  std::unique_ptr<ZVX_Qmgr_UnixParent> secondary = std::make_unique<ZVX_Qmgr_UnixParent>(name);
};

TEST_F(ChildStartTest, ChildGetsItsArgumentsAndOnlyItsFourDescriptors) {
  zvxtest::ScopedEnv program("ZVX_AQMUX_PATH", PIPE_PROBE_PROGRAM);
  // Taken before the start, because afterwards the getters give -1.
  const int in0 = primary->getChildInputPipe(), out0 = primary->getChildOutputPipe();
  const int in1 = secondary->getChildInputPipe(), out1 = secondary->getChildOutputPipe();
  int err = -1;
  pid_t pid = ZVX_Qmgr_UnixParent::startChild(name, primary.get(), secondary.get(), &err);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(primary->getChildPid(), pid);
  EXPECT_EQ(secondary->getChildPid(), pid);
  // The agent keeps only its own ends.
  EXPECT_EQ(primary->getChildInputPipe(), -1);
  EXPECT_EQ(primary->getChildOutputPipe(), -1);
  EXPECT_EQ(secondary->getChildInputPipe(), -1);
  EXPECT_EQ(secondary->getChildOutputPipe(), -1);

  // End of file comes only when no write end is left: the agent's copy went in startChild, and the
  // probe closes its own. Six arguments and the fds line make 7 lines.
  auto report = lines(readAll(primary->getParentInputPipe()));
  ASSERT_EQ(report.size(), 7u);
  EXPECT_EQ(report[0], "zvxaqmux");
  EXPECT_EQ(report[1], "QM.START");
  EXPECT_EQ(report[2], std::to_string(in0));
  EXPECT_EQ(report[3], std::to_string(out0));
  EXPECT_EQ(report[4], std::to_string(in1));
  EXPECT_EQ(report[5], std::to_string(out1));
  // An agent descriptor leaking into the child would show as an extra number. With 4, 7, 8 and 11
  // for the pipes the line is fds 0 1 2 4 7 8 11.
  std::vector<int> expected = {0, 1, 2, in0, out0, in1, out1};
  std::sort(expected.begin(), expected.end());
  std::string want = "fds";
  for (int fd : expected) want += " " + std::to_string(fd);
  EXPECT_EQ(report[6], want);

  // Its input ends when the agent's ends close; then it ends by itself.
  primary.reset();
  secondary.reset();
  int status = ZVX_Qmgr_UnixParent::endChild(pid, 0);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 3);
  // The child has been collected, so no status is left to fetch.
  EXPECT_EQ(ZVX_Qmgr_UnixParent::endChild(pid, 0), -1);
}

TEST_F(ChildStartTest, AProgramThatCannotBeExecutedWritesOneLineAndEndsWith127) {
  zvxtest::ScopedEnv program("ZVX_AQMUX_PATH", "/nonexistent/dir/zvxaqmux");
  pipetest::PipePair err;
  // The child inherits descriptor 2, so the pipe takes its place for the start only.
  int saved = ::dup(2);
  ::dup2(err.toAgent[1], 2);
  int e = 0;
  pid_t pid = ZVX_Qmgr_UnixParent::startChild(name, primary.get(), secondary.get(), &e);
  ::dup2(saved, 2);
  ::close(saved);
  // A pid comes back although the program never runs; the failure shows only in the exit status.
  ASSERT_GT(pid, 0);
  int status = ZVX_Qmgr_UnixParent::endChild(pid, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 127);
  // The last write end must go, or readAll would wait its 10 seconds instead of meeting end of
  // file.
  err.closeFd(err.toAgent[1]);
  EXPECT_EQ(readAll(err.toAgent[0]), "zvxaqmux: cannot execute /nonexistent/dir/zvxaqmux: system error 2\n");
}

TEST_F(ChildStartTest, AChildThatDoesNotEndIsKilledAfterTheReapWait) {
  zvxtest::ScopedEnv program("ZVX_AQMUX_PATH", PIPE_PROBE_PROGRAM);
  pid_t pid = ZVX_Qmgr_UnixParent::startChild(name, primary.get(), secondary.get(), nullptr);
  ASSERT_GT(pid, 0);
  // The agent's ends stay open: the probe waits for ever.
  int status = ZVX_Qmgr_UnixParent::endChild(pid, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

TEST_F(ChildStartTest, ImmediateEndKillsAtOnce) {
  zvxtest::ScopedEnv program("ZVX_AQMUX_PATH", PIPE_PROBE_PROGRAM);
  pid_t pid = ZVX_Qmgr_UnixParent::startChild(name, primary.get(), secondary.get(), nullptr);
  ASSERT_GT(pid, 0);
  int status = ZVX_Qmgr_UnixParent::endChild(pid, 1);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  int st = 0;
  // A child already collected counts as ended.
  EXPECT_TRUE(ZVX_Qmgr_UnixParent::childHasEnded(pid, &st));
}

TEST_F(ChildStartTest, StartNeedsThePipesOfBothChannels) {
  ZVX_Qmgr_UnixParent bare(name);
  int err = 0;
  EXPECT_EQ(ZVX_Qmgr_UnixParent::startChild(name, primary.get(), &bare, &err), -1);
  EXPECT_EQ(err, EBADF);
}

TEST(ChildProgramPath, SettingMustBeAbsoluteElseBesideTheRunningProgram) {
  char self[4096];
  // readlink writes no terminating zero; one byte is kept free for it.
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  std::string dir(self);
  dir = dir.substr(0, dir.rfind('/'));
  {
    zvxtest::ScopedEnv unset("ZVX_AQMUX_PATH", nullptr);
    EXPECT_EQ(ZVX_Qmgr_UnixParent::childProgramPath(), dir + "/zvxaqmux");
  }
  {
    zvxtest::ScopedEnv relative("ZVX_AQMUX_PATH", "bin/zvxaqmux");
    EXPECT_EQ(ZVX_Qmgr_UnixParent::childProgramPath(), dir + "/zvxaqmux");
  }
  {
    zvxtest::ScopedEnv absolute("ZVX_AQMUX_PATH", "/opt/zvx/bin/zvxaqmux");
    EXPECT_EQ(ZVX_Qmgr_UnixParent::childProgramPath(), "/opt/zvx/bin/zvxaqmux");
  }
}

}  // namespace
