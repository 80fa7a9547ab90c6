// Dispatchers whose connection is served by zvxaqmux: the first connection of
// the agent works in process, every further one through a child of its own;
// a child that is killed is replaced at the next connect; the child is
// stopped and reaped when its dispatcher ends.
#include <errno.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "qmgr_e2e_support.h"
#include "zvx_msgids.h"
#include "zvx_qmgr_connection.h"
#include "zvx_qmgr_unixparent.h"

namespace {

using qmtest::eventually;

std::vector<std::string> commandLine(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::vector<std::string> args;
  std::string all = ss.str(), cur;
  for (char c : all) {
    if (c == '\0') {
      args.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  return args;
}

// Reaped: no longer a child of this process.
bool reaped(pid_t pid) {
  int st = 0;
  return ::waitpid(pid, &st, WNOHANG) < 0 && errno == ECHILD;
}

class ChildDispatcherTest : public qmtest::QmgrEnv {
 protected:
  void SetUp() override {
    qmtest::QmgrEnv::SetUp();
    program = std::make_unique<zvxtest::ScopedEnv>("ZVX_AQMUX_PATH", ZVXAQMUX_PROGRAM);
    startQmgr();
    startResponder();
  }
  void TearDown() override {
    qmtest::QmgrEnv::TearDown();
    program.reset();
  }
  // A command answered by the responder through dispatcher d.
  void expectServed(ZVX_Qmgr_Dispatcher* d, const std::string& xml) {
    ZVX_Qmgr_TRBXCommand* c = command(d, xml);
    ASSERT_EQ(c->issueRequest(), 1);
    EXPECT_TRUE(handler.waitFor(false, 1, c)) << xml;
  }
  std::unique_ptr<zvxtest::ScopedEnv> program;
};

TEST_F(ChildDispatcherTest, ASecondConnectionIsServedThroughAChildOfItsOwn) {
  ZVX_Qmgr_Dispatcher* first = startDispatcher();
  ASSERT_TRUE(ready(first));
  ZVX_Qmgr_Dispatcher* second = startDispatcher();
  ASSERT_TRUE(ready(second));
  ZVX_Qmgr_Connection* in = first->getConnection();
  ZVX_Qmgr_Connection* piped = second->getConnection();
  EXPECT_EQ(in->holdsInProcessSlot(), 1);
  EXPECT_EQ(in->isUnixProcessConnection(), 0);
  EXPECT_EQ(piped->holdsInProcessSlot(), 0);
  ASSERT_EQ(piped->isUnixProcessConnection(), 1);
  const pid_t pid = piped->getChildPid();
  ASSERT_GT(pid, 0);

  // One child with the queue manager and four descriptors.
  std::vector<std::string> argv = commandLine(pid);
  ASSERT_EQ(argv.size(), 6u);
  EXPECT_EQ(argv[0], "zvxaqmux");
  EXPECT_EQ(argv[1], qm);
  for (int i = 2; i < 6; ++i) EXPECT_EQ(argv[i].find_first_not_of("0123456789"), std::string::npos) << argv[i];
  // The secondary channel is the receiver's: claimed and connected.
  EXPECT_FALSE(piped->getSecondaryUnixParent()->checkIfAvailable());
  EXPECT_EQ(piped->getSecondaryUnixParent()->isConnected(), 1);
  EXPECT_EQ(piped->getPrimaryUnixParent()->isConnected(), 1);

  expectServed(first, "<inProcess/>");
  expectServed(second, "<throughTheChild/>");

  // The end of the dispatcher stops the child, which is reaped.
  second->termDispatcher(1);
  second->waitForThreadToFinish();
  EXPECT_EQ(second->getConnection(), nullptr);
  EXPECT_TRUE(reaped(pid));
}

TEST_F(ChildDispatcherTest, BrokersOnTwoQueueManagersTheSecondThroughAChild) {
  const std::string other = "ZVXTQM2";
  std::string error;
  ASSERT_TRUE(JxAdmin::createQmgr(other, &error)) << error;
  ASSERT_TRUE(JxAdmin::startQmgr(other, qmtest::kServer, &error)) << error;
  struct StopAtEnd {
    std::string name;
    ~StopAtEnd() {
      if (JxAdmin::isRunning(name)) JxAdmin::stopQmgr(name, nullptr);
    }
  } stopAtEnd{other};
  for (auto words : {std::vector<std::string>{"define", "local", brokersim::kAdminQueue},
                     std::vector<std::string>{"define", "local", brokersim::kControlQueue},
                     std::vector<std::string>{"define", "model", brokersim::kModelQueue}}) {
    std::string reply;
    JXLONG reason = -1;
    JxAdmin::command(other, words, &reply, &reason);
    ASSERT_EQ(reason, JXRC_NONE) << reply;
  }
  ZVX_Qmgr_Dispatcher* first = startDispatcher();
  ASSERT_TRUE(ready(first));
  auto* second = new ZVX_Qmgr_Dispatcher(other.c_str(), replyQueue.c_str(), brokersim::kModelQueue, 0);
  dispatchers.emplace_back(second);
  second->setStartReceiveMsg(1);
  second->start();
  ASSERT_TRUE(ready(second));
  EXPECT_EQ(first->getConnection()->holdsInProcessSlot(), 1);
  ASSERT_EQ(second->getConnection()->isUnixProcessConnection(), 1);
  const pid_t pid = second->getConnection()->getChildPid();
  std::vector<std::string> argv = commandLine(pid);
  ASSERT_EQ(argv.size(), 6u);
  EXPECT_EQ(argv[0], "zvxaqmux");
  EXPECT_EQ(argv[1], other);
  second->termDispatcher(1);
  second->waitForThreadToFinish();
  EXPECT_TRUE(reaped(pid));
}

TEST_F(ChildDispatcherTest, EndingWakesAWaitingGetInProcessAndThroughTheChild) {
  // The default timing: each receiver's get waits 60 seconds.
  ZVX_Time::setScale(1.0);
  ZVX_Qmgr_Dispatcher* inProcess = startDispatcher();
  ASSERT_TRUE(ready(inProcess));
  ZVX_Qmgr_Dispatcher* piped = startDispatcher();
  ASSERT_TRUE(ready(piped));
  ASSERT_EQ(piped->getConnection()->isUnixProcessConnection(), 1);
  const pid_t pid = piped->getConnection()->getChildPid();
  expectServed(inProcess, "<in-process/>");
  expectServed(piped, "<piped/>");
  for (ZVX_Qmgr_Dispatcher* d : {inProcess, piped}) {
    EXPECT_TRUE(eventually([&] { return d->getReceiver()->getGetWaitSeconds() == 60; }));
    d->termDispatcher(1);
  }
  // Far sooner than the gets' waits would run out.
  for (ZVX_Qmgr_Dispatcher* d : {inProcess, piped})
    EXPECT_TRUE(eventually([&] { return d->getStatus() != ZVX_Thread::RUNNING; }, 15000));
  EXPECT_TRUE(eventually([&] { return reaped(pid); }, 15000)) << "the child ended by itself";
  EXPECT_EQ(countAt(ZVXA040W, "zvxaqrcv.005"), 0) << "the wake-ups are never logged as unknown";
}

TEST_F(ChildDispatcherTest, AKilledChildIsReplacedAtTheNextConnect) {
  ZVX_Qmgr_Dispatcher* first = startDispatcher();
  ASSERT_TRUE(ready(first));
  ZVX_Qmgr_Dispatcher* second = startDispatcher();
  ASSERT_TRUE(ready(second));
  const pid_t pid = second->getConnection()->getChildPid();
  ASSERT_GT(pid, 0);
  expectServed(second, "<before/>");

  ::kill(pid, SIGKILL);
  // The receiver's waiting get fails at once; the dispatcher reconnects
  // through a new child.
  ASSERT_TRUE(eventually([&] {
    ZVX_Qmgr_Connection* c = second->getConnection();
    return c && c->getChildPid() > 0 && c->getChildPid() != pid;
  }));
  ASSERT_TRUE(ready(second));
  EXPECT_TRUE(reaped(pid));
  expectServed(second, "<after/>");
  // The in-process connection went on as before.
  expectServed(first, "<unaffected/>");
}

}  // namespace

namespace {

// A child program that cannot be used is named in the messages with the reason.
TEST_F(ChildDispatcherTest, AChildProgramThatCannotStartIsNamedWithItsError) {
  ZVX_Qmgr_Dispatcher* first = startDispatcher();
  ASSERT_TRUE(ready(first));  // holds the in-process slot
  zvxtest::TempDir dir;
  const std::string plain = dir.file("zvxaqmux");
  zvxtest::writeFile(plain, "not a program\n");
  ASSERT_EQ(::chmod(plain.c_str(), 0644), 0);
  struct Case {
    const char* setting;
    int message;
    std::vector<std::string> inserts;  // each in the message's inserts
  } cases[] = {
      {"/nonexistent/dir/zvxaqmux", ZVXA127E, {"/nonexistent/dir/zvxaqmux", "No such file or directory"}},
      {plain.c_str(), ZVXA127E, {plain, "Permission denied"}},
      {"bin/zvxaqmux", ZVXA057W, {"ZVX_AQMUX_PATH", "bin/zvxaqmux"}},
  };
  for (const auto& c : cases) {
    zvxtest::MessageCapture capture;
    zvxtest::ScopedEnv setting("ZVX_AQMUX_PATH", c.setting);
    ZVX_Qmgr_Connection connection(qm.c_str());
    connection.connect();
    bool found = false;
    for (const auto& m : capture.messages()) {
      if (m.index != c.message) continue;
      found = true;
      for (const auto& text : c.inserts) EXPECT_NE(m.inserts.find(text), std::string::npos) << m.inserts;
    }
    EXPECT_TRUE(found) << c.setting;
    connection.shutdownConnection();
  }
}

}  // namespace
