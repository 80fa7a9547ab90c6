// The child program's process object and the child's variant of the shared
// runtime: command line, serving and stopping both channels, a single
// shutdown, and the exception handler and logger reaching the process object.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pipe_wire.h"
#include "zvx_exception.h"
#include "zvx_msgids.h"
#include "zvx_qmgr_mainunixprocess.h"
#include "zvx_test_support.h"
#include "zvx_thread.h"
#include "zvx_time.h"

namespace {

// Runs the child program's code inside the test program, with pipes in place of a real agent.
// ProcessTest serves on a second thread while the test plays the agent with raw integers: it
// writes, reads the answers in order, then waits for the run to end. ChildRuntimeTest serves no
// channel; it sets the global process and link pointers and watches what handler, threads and
// logger do through them.
TEST(ChildArguments, ParsedStrictly) {
  pipetest::PipePair a, b;
  const std::string in0 = std::to_string(a.toChild[0]), out0 = std::to_string(a.toAgent[1]);
  const std::string in1 = std::to_string(b.toChild[0]), out1 = std::to_string(b.toAgent[1]);
  struct Case {
    std::vector<std::string> args;
    bool ok;
  };
  // Six words are the least, and words after the sixth are ignored. A descriptor must be plain
  // digits: a letter behind it, a minus or blank before it, or an empty word fails the whole line.
  const Case cases[] = {
      {{"zvxaqmux"}, false},
      {{"zvxaqmux", "QM"}, false},
      {{"zvxaqmux", "QM", in0, out0, in1}, false},
      {{"zvxaqmux", "QM", in0, out0, in1, out1}, true},
      {{"zvxaqmux", "QM", in0, out0, in1, out1, "extra", "ignored"}, true},
      {{"zvxaqmux", "QM", in0 + "x", out0, in1, out1}, false},
      {{"zvxaqmux", "QM", in0, "-" + out0, in1, out1}, false},
      {{"zvxaqmux", "QM", in0, out0, "", out1}, false},
      {{"zvxaqmux", "QM", in0, out0, in1, " " + out1}, false},
      {{"zvxaqmux", "QM", in0, out0, in1, "99999999999"}, false},
      {{"zvxaqmux", "QM", in0, out0, in1, "1023"}, false},  // not open
      {{"zvxaqmux", "QM", in0, out0, in1, in0}, false},     // the same descriptor twice
  };
  for (const Case& c : cases) {
    std::vector<std::string> copy = c.args;
    std::vector<char*> argv;
    for (auto& s : copy) argv.push_back(s.data());
    argv.push_back(nullptr);
    int fds[4] = {-1, -1, -1, -1};
    EXPECT_EQ(ZVX_Qmgr_MainUnixProcess::parseArguments(static_cast<int>(c.args.size()), argv.data(), fds), c.ok)
        << testing::PrintToString(c.args);
    if (c.ok) {
      EXPECT_EQ(fds[0], a.toChild[0]);
      EXPECT_EQ(fds[3], b.toAgent[1]);
    }
  }
}

TEST(ChildArguments, TheParentOfTheTestIsAlive) { EXPECT_EQ(ZVX_Qmgr_MainUnixProcess::isParentAlive(), 1); }

// A process object serving its two channels on pipes that the test holds.
class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZVX_Time::setScale(0.01);
    process = std::make_unique<ZVX_Qmgr_MainUnixProcess>();
    ASSERT_FALSE(process->isShutdown());
    pZvxaqmux = process.get();
    args = {"zvxaqmux",
            "QM.RUN",
            std::to_string(ch[0].toChild[0]),
            std::to_string(ch[0].toAgent[1]),
            std::to_string(ch[1].toChild[0]),
            std::to_string(ch[1].toAgent[1])};
    for (int j = 0; j < 2; ++j) agent[j].set(ch[j].toAgent[0], ch[j].toChild[1]);
  }
  // Closing the test's write ends gives the channels end of file, so a run still going can finish
  // before the object it uses is destroyed.
  void TearDown() override {
    for (auto& p : ch) {
      p.closeFd(p.toChild[1]);
    }
    // Without run() the future is not valid and must not be waited on; the pipe pairs then still
    // own the descriptors and close them.
    const bool served = running.valid();
    if (served) running.wait_for(std::chrono::seconds(20));
    pZvxaqmux = nullptr;
    process.reset();
    // The channels closed the descriptors they were given.
    if (served)
      for (auto& p : ch) p.toChild[0] = p.toAgent[1] = -1;
    ZVX_Time::setScale(1.0);
  }
  void run() {
    // The vector of pointers must last as long as runProcess, so the thread builds its own; the
    // strings stay in the fixture.
    running = std::async(std::launch::async, [this] {
      std::vector<char*> argv;
      for (auto& s : args) argv.push_back(s.data());
      argv.push_back(nullptr);
      process->runProcess(static_cast<int>(args.size()), argv.data());
    });
  }
  bool ended() { return running.wait_for(std::chrono::seconds(20)) == std::future_status::ready; }

  pipetest::PipePair ch[2];
  pipetest::RawEnd agent[2];
  std::vector<std::string> args;
  std::unique_ptr<ZVX_Qmgr_MainUnixProcess> process;
  std::future<void> running;
  zvxtest::MessageCapture capture;
};

TEST_F(ProcessTest, ServesBothChannelsUntilStoppedOnBoth) {
  run();
  // Both answers are taken off the pipe though their values go unchecked; left there, they would
  // be read as the reply to the stop.
  for (auto& a : agent) {
    a.writeInt(9);
    a.readInt();
    a.readInt();
  }
  agent[0].writeInt(11);
  EXPECT_EQ(agent[0].readInt(), 0);
  EXPECT_TRUE(process->isShutdown());
  // The second stop is still answered.
  agent[1].writeInt(11);
  EXPECT_EQ(agent[1].readInt(), 0);
  ASSERT_TRUE(ended());
  EXPECT_EQ(capture.count(ZVXA132I), 2);
  EXPECT_EQ(capture.count(ZVXA133I), 2);
  EXPECT_EQ(capture.count(ZVXA130I), 1);
  EXPECT_EQ(capture.count(ZVXA134I), 2);
  EXPECT_EQ(capture.count(ZVXA135I), 2);
  EXPECT_EQ(capture.count(ZVXA131I), 1);
  auto msgs = capture.messages();
  ASSERT_FALSE(msgs.empty());
  EXPECT_EQ(msgs.back().key, "zvxaqmux.007");
  EXPECT_EQ(msgs.back().inserts, "QM.RUN");
}

TEST_F(ProcessTest, EndsWhenNoChannelIsLeftToServe) {
  run();
  // The second channel meets end of file without having received a byte, and must end all the
  // same.
  agent[0].writeInt(9);
  agent[0].readInt();
  for (auto& p : ch) p.closeFd(p.toChild[1]);
  ASSERT_TRUE(ended());
  EXPECT_TRUE(process->isShutdown());
  EXPECT_EQ(capture.count(ZVXA131I), 1);
}

TEST_F(ProcessTest, OnlyTheFirstShutdownDoesAnything) {
  run();
  // Either thread may win, so the outcome must not depend on the argument. Two ZVXA134I are one
  // round over two channels; three calls that all acted would give six.
  std::thread a([&] { process->shutdownProcess(0); });
  std::thread b([&] { process->shutdownProcess(1); });
  a.join();
  b.join();
  process->shutdownProcess(1);
  EXPECT_EQ(capture.count(ZVXA134I), 2);
  // Each channel ends after its pending read returns.
  for (auto& x : agent) x.writeInt(13);
  ASSERT_TRUE(ended());
}

// The exception handler of the child program ends the child through its
// process object.
class ChildRuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pZVXAgentLink = &link;
    process = std::make_unique<ZVX_Qmgr_MainUnixProcess>();
    pZvxaqmux = process.get();
    handler = ZVX_Exception_Handler::getHandler();
    savedExit = ZVX_ProcessExit;
    // ZVX_ProcessExit is a plain function pointer, so the lambda can capture nothing and stores
    // the code in a static. It returns, so the test goes on; -1 means no exit was asked for.
    ZVX_ProcessExit = [](int code) { exitCode() = code; };
    exitCode() = -1;
  }
  // Exceptions are removed while the process object and the link still stand, and the global
  // pointer is cleared before its object goes.
  void TearDown() override {
    while (handler->getThreadException()) handler->remove();
    ZVX_ProcessExit = savedExit;
    pZvxaqmux = nullptr;
    process.reset();
    pZVXAgentLink = nullptr;
  }
  static int& exitCode() {
    static int code = -1;
    return code;
  }
  ZVX_Qmgr_ChildLink link;
  std::unique_ptr<ZVX_Qmgr_MainUnixProcess> process;
  ZVX_Exception_Handler* handler = nullptr;
  void (*savedExit)(int) = nullptr;
  zvxtest::MessageCapture capture;
};

TEST_F(ChildRuntimeTest, TerminateShutsTheProcessDownImmediately) {
  // ZVXA134I comes twice though no channel was served. The code left at -1 shows that the ending
  // went through the process object and not ZVX_ProcessExit.
  handler->terminate(5, "Terminate");
  EXPECT_TRUE(process->isShutdown());
  EXPECT_TRUE(capture.has(ZVXA014I));
  EXPECT_EQ(capture.count(ZVXA134I), 2);
  EXPECT_EQ(exitCode(), -1);
  // A second ending changes nothing.
  handler->terminate(5, "Terminate");
  EXPECT_EQ(capture.count(ZVXA134I), 2);
}

TEST_F(ChildRuntimeTest, WithoutTheProcessObjectTheProgramEndsWithStatus1) {
  pZvxaqmux = nullptr;
  handler->terminateOnNew("Zvxaqmux__ZVX_Logger");
  EXPECT_EQ(exitCode(), 1);
  EXPECT_TRUE(capture.has(ZVXA117E));
}

TEST_F(ChildRuntimeTest, ASecondExceptionEndsTheChildUnlessItIsShuttingDown) {
  // The results run 0, 1, 0, 2: a first exception, a second on top that starts the shutdown, a
  // first again because the thread no longer held one, and a second during shutdown.
  ASSERT_EQ(handler->createNewException(), 0);
  EXPECT_EQ(handler->getExcType(), 11);
  EXPECT_EQ(handler->createNewException(), 1);
  EXPECT_TRUE(process->isShutdown());
  EXPECT_TRUE(capture.has(ZVXA007E));
  // Now shutting down: only logged.
  ASSERT_EQ(handler->createNewException(), 0);
  capture.clear();
  EXPECT_EQ(handler->createNewException(), 2);
  EXPECT_FALSE(capture.has(ZVXA007E));
}

TEST_F(ChildRuntimeTest, ThreadsTakeNoManagerFromTheLink) {
  ZVX_Thread t;
  EXPECT_EQ(t.getThreadManager(), nullptr);
}

TEST_F(ChildRuntimeTest, LoggerMakesNoProductEvents) {
  struct Counting : ZVX_Qmgr_ChildLink {
    void addProductEvent(int, const char*, va_list) override { ++events; }
    int events = 0;
  } counting;
  pZVXAgentLink = &counting;
  ZVX_Log("zvxaqmux.999", 1, 1, ZVXA037W, "si", "QM", 2059);
  EXPECT_EQ(counting.events, 0);
  EXPECT_TRUE(capture.has(ZVXA037W));
  // counting ends with this scope, so the global must let go of it. The checks above are not
  // fatal, so this line is reached even when they fail.
  pZVXAgentLink = &link;
}

}  // namespace
