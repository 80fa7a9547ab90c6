/*
 * Tests the exception handler: how signals are classified and counted, how allocation failures are
 * kept pending until a site handles them, and how termination reaches the agent or ends the
 * process. Most tests call the handler directly, with the process exit replaced by a recorder and
 * a FakeAgent counting shutdown requests. Cases that need real signals, a real crash or a real
 * exit run in a forked child, and the parent judges its wait status. The handler is shared by the
 * tests, so the fixture clears its pending failure before and after each one.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>
#include <string>
#include <vector>

#include "zvx_exception.h"
#include "zvx_logger.h"
#include "zvx_new.h"
#include "zvx_test_support.h"

using zvxtest::FakeAgent;
using zvxtest::MessageCapture;

namespace {

// -1 means that no exit was requested. Unlike a real exit, recordExit returns, so the handler's
// code after the call still runs in these tests.
int gExitCode = -1;
void recordExit(int code) { gExitCode = code; }

class ExceptionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    handler = ZVX_Exception_Handler::getHandler();
    pExcHndlr = handler;
    pLogger = &logger;
    gExitCode = -1;
    savedExit = ZVX_ProcessExit;
    ZVX_ProcessExit = recordExit;
    // Clears a failure left pending in the shared handler. With nothing pending, remove() itself
    // logs ZVXA010E, so the capture has to be cleared after it.
    handler->remove();
    capture.clear();
  }
  void TearDown() override {
    // Disarms a planned allocation failure that the test did not use up, so it cannot strike in a
    // later test.
    ZVX_Alloc::failNth(0);
    handler->remove();
    ZVX_ProcessExit = savedExit;
    pLogger = nullptr;
  }
  ZVX_Exception_Handler* handler = nullptr;
  ZVX_Logger logger;
  MessageCapture capture;
  void (*savedExit)(int) = nullptr;
};

TEST_F(ExceptionTest, SignalTable) {
  struct Case {
    int sig;
    const char* description;
    int terminates;
  };
  const Case cases[] = {
      {SIGHUP, "Hangup", 0},
      {SIGINT, "Ctrl-C Detected", 1},
      {SIGQUIT, "Quit", 1},
      {SIGILL, "Invalid Instruction", 1},
      {SIGABRT, "Monitor Aborted", 1},
      {SIGBUS, "Specification Exception", 1},
      {SIGFPE, "Floating Point Exception", 1},
      {SIGSEGV, "Memory Access Violation", 1},
      {SIGPIPE, "Write on a pipe when there is no receiving process", 1},
      {SIGALRM, "Alarm clock", 1},
      {SIGTSTP, "Interactive stop", 1},
      {SIGXCPU, "CPU time limit exceeded", 1},
      {SIGXFSZ, "File size limit exceeded", 0},
      {SIGVTALRM, "Virtual time alarm", 1},
      {SIGSYS, "Parameter not valid to subroutine", 1},
      {SIGTERM, "Terminate", 1},
      {SIGUSR1, nullptr, 0},
  };
  for (const Case& c : cases) {
    // Starts at -1, which no case expects, so a call that leaves the flag unset is noticed. For a
    // signal outside the table, such as SIGUSR1, the description is null and the flag must still
    // be set to 0.
    int terminates = -1;
    const char* d = ZVX_Exception_Handler::signalDescription(c.sig, &terminates);
    if (c.description)
      EXPECT_STREQ(d, c.description) << c.sig;
    else
      EXPECT_EQ(d, nullptr) << c.sig;
    EXPECT_EQ(terminates, c.terminates) << c.sig;
  }
}

// A known signal that does not terminate is logged by its description, one outside the table by
// its number and under a different key. Neither asks the agent to shut down.
TEST_F(ExceptionTest, LoggedSignalsOnlyLog) {
  FakeAgent agent;
  handler->handleSignal(SIGHUP);
  handler->handleSignal(SIGUSR1);
  auto m = capture.messages();
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].index, ZVXA006I);
  EXPECT_EQ(m[0].key, "zvxaexhd.012");
  EXPECT_EQ(m[0].inserts, "Hangup");
  EXPECT_EQ(m[1].key, "zvxaexhd.013");
  EXPECT_EQ(m[1].inserts, std::to_string(SIGUSR1));
  EXPECT_EQ(agent.shutdownCalls, 0);
}

TEST_F(ExceptionTest, TenSameSignalsEndTheProcess) {
  FakeAgent agent;
  handler->handleSignal(SIGINT);
  // Only the first SIGINT starts the shutdown. Signals 2 to 9 add one ZVXA012I each, eight in all,
  // and the tenth requests exit code 1 without a second shutdown call.
  EXPECT_EQ(agent.shutdownCalls, 1);
  auto first = capture.indexes();
  EXPECT_EQ(first, (std::vector<int>{ZVXA005E, ZVXA014I}));
  capture.clear();
  for (int i = 2; i <= 9; ++i) handler->handleSignal(SIGINT);
  EXPECT_EQ(gExitCode, -1);
  EXPECT_EQ(capture.count(ZVXA012I), 8);
  handler->handleSignal(SIGINT);
  EXPECT_TRUE(capture.has(ZVXA155E));
  EXPECT_EQ(gExitCode, 1);
  EXPECT_EQ(agent.shutdownCalls, 1);
}

TEST_F(ExceptionTest, ADifferentSignalRestartsTheCount) {
  FakeAgent agent;
  for (int i = 0; i < 5; ++i) handler->handleSignal(SIGINT);
  handler->handleSignal(SIGTERM);
  // The five SIGINTs no longer count. The next eight SIGTERMs bring the run to 9, still without an
  // exit, and one more makes the ten that end the process.
  EXPECT_EQ(handler->consecutiveSignals(), 1);
  for (int i = 0; i < 8; ++i) handler->handleSignal(SIGTERM);
  EXPECT_EQ(gExitCode, -1);
  handler->handleSignal(SIGTERM);
  EXPECT_EQ(gExitCode, 1);
}

// A fault signal that a process sent (kill -BUS) is no fault of the agent:
// it shuts the agent down in order, as SIGTERM does, and the process lives on
// to end itself. Each case runs in a child with its own signal thread.
TEST_F(ExceptionTest, FaultSignalsSentByAProcessShutTheAgentDownInOrder) {
  struct Case {
    int sig;
    const char* description;
  };
  const Case cases[] = {{SIGSEGV, "Memory Access Violation"},
                        {SIGBUS, "Specification Exception"},
                        {SIGFPE, "Floating Point Exception"},
                        {SIGILL, "Invalid Instruction"}};
  for (const Case& c : cases) {
    // Output still buffered at the fork would be copied into the child and could be written twice.
    std::fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // 0 shut down in order with the signal's message; else what went wrong.
      struct Recorder : FakeAgent {
        void shutdownAgent() override {
          FakeAgent::shutdownAgent();
          down.store(true);
        }
        // Atomic because the child's main thread polls it while the shutdown is carried out by the
        // signal thread.
        std::atomic<bool> down{false};
      } agent;
      // The mask is set before the signal thread starts, since a new thread inherits it from its
      // creator, and before kill, so the signal is left for that thread to take.
      ZVX_Exception_Handler::blockSignals();
      handler->startSignalThread();
      kill(getpid(), c.sig);
      // Waits at most 2000 times 5 ms, about 10 seconds, so a signal that is never handled ends in
      // exit code 2 and not in a hang.
      for (int i = 0; i < 2000 && !agent.down.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      // The thread is stopped before the messages are read, so the list no longer changes.
      handler->stopSignalThread();
      if (!agent.down.load()) _exit(2);
      auto m = capture.messages();
      if (m.size() < 2 || m[0].index != ZVXA005E || m[0].inserts != c.description || m[1].index != ZVXA014I)
        _exit(3);
      // _exit leaves at once, so the child neither runs the parent's exit handlers nor goes on
      // with the remaining tests.
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child that died from the signal was treated as really faulting, which is the behaviour
    // this test rules out.
    EXPECT_TRUE(WIFEXITED(status)) << c.description << ": ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << c.description;
  }
}

// A real fault of the process still logs its message and ends it at once
// with that signal.
TEST_F(ExceptionTest, ARealFaultEndsTheProcessAtOnce) {
  zvxtest::TempDir dir;
  const std::string out = dir.file("messages");
  std::fflush(nullptr);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    FakeAgent agent;
    // What the fault handler logs reaches the parent through a file.
    static int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The sink is a plain function, so the lambda may not capture anything; that is why fd is
    // static. It uses write directly, because text in a stdio buffer would be lost when the signal
    // kills the child.
    ZVX_LoggerTestSink = [](const char* key, int index, const char* inserts) {
      std::string line = std::string(key) + " " + std::to_string(index) + " " + inserts + "\n";
      ssize_t w = write(fd, line.data(), line.size());
      (void)w;
    };
    ZVX_Exception_Handler::blockSignals();
    handler->startSignalThread();
    // Raises the fault inside the process itself, in contrast to the kill in the test above.
    // Control does not come back, so this branch needs no _exit.
    __builtin_trap();
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGILL);
  // The file must hold exactly this one line: a real fault logs ZVXA005E but not the ZVXA014I that
  // follows it in an orderly termination.
  EXPECT_EQ(zvxtest::readFile(out), "zvxaexhd.008 " + std::to_string(ZVXA005E) + " Invalid Instruction\n");
}

TEST_F(ExceptionTest, AllocationFailureIsHandledOnce) {
  FakeAgent agent;
  // Makes the next allocation fail. ZVX_New then returns null and leaves a pending failure of type
  // 11 until handleAndRemove logs it with the site name and resets the type to -1.
  ZVX_Alloc::failNth(1);
  int* p = ZVX_New<int>(5);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(handler->getExcType(), 11);
  EXPECT_EQ(handler->isOK(), 0);
  EXPECT_EQ(handler->handleAndRemove("ZVX_Lock__LockHolder"), 0);
  EXPECT_EQ(handler->getExcType(), -1);
  // Each failure is logged once, with the site that handled it.
  ASSERT_EQ(capture.count(ZVXA011E), 1);
  EXPECT_EQ(capture.messages().back().inserts, "ZVX_Lock__LockHolder");
  ZVX_Alloc::failNth(1);
  EXPECT_EQ(ZVX_NewArray<char>(10), nullptr);
  // handleAndKeep logs the failure but leaves it pending. The handleAndRemove that follows
  // therefore still succeeds with 0 but logs nothing more, and the last insert stays "again".
  EXPECT_EQ(handler->handleAndKeep("again"), 0);
  EXPECT_EQ(handler->handleAndRemove("again, removed"), 0);
  EXPECT_EQ(capture.count(ZVXA011E), 2) << "the second failure, once";
  EXPECT_EQ(capture.messages().back().inserts, "again");
  EXPECT_EQ(agent.shutdownCalls, 0);
}

TEST_F(ExceptionTest, SecondFailureBeforeHandlingShutsTheAgentDown) {
  FakeAgent agent;
  ZVX_Alloc::failNth(1);
  EXPECT_EQ(ZVX_New<int>(1), nullptr);
  // The first failure is still pending here, so the second cannot be recorded beside it: the
  // handler logs ZVXA007E and shuts the agent down.
  ZVX_Alloc::failNth(1);
  EXPECT_EQ(ZVX_New<int>(2), nullptr);
  EXPECT_TRUE(capture.has(ZVXA007E));
  EXPECT_EQ(agent.shutdownCalls, 1);
  EXPECT_EQ(handler->getExcType(), -1) << "terminate handled the pending failure";
}

TEST_F(ExceptionTest, SecondFailureDuringShutdownStartsNothing) {
  FakeAgent agent;
  // With the agent already shutting down, a second failure only yields the return code 2, with no
  // message and no further shutdown request.
  agent.shutdown = 1;
  ZVX_Alloc::failNth(1);
  EXPECT_EQ(ZVX_New<int>(1), nullptr);
  EXPECT_EQ(handler->createNewException(), 2);
  EXPECT_FALSE(capture.has(ZVXA007E));
  EXPECT_EQ(agent.shutdownCalls, 0);
}

// Each operation returns 1 when nothing is pending and logs ZVXA010E under its own key. This
// relies on SetUp having emptied the handler. The lambdas capture nothing, so they convert to the
// plain function pointers in the table.
TEST_F(ExceptionTest, NothingPendingReportsTheOperation) {
  struct Case {
    int (*op)(ZVX_Exception_Handler*);
    const char* key;
    const char* name;
  };
  const Case cases[] = {
      {[](ZVX_Exception_Handler* h) { return h->handleAndRemove("x"); }, "zvxaexhd.005", "handle and remove"},
      {[](ZVX_Exception_Handler* h) { return h->handleAndKeep("x"); }, "zvxaexhd.006", "handle and keep"},
      {[](ZVX_Exception_Handler* h) { return h->remove(); }, "zvxaexhd.007", "remove"},
  };
  for (const Case& c : cases) {
    capture.clear();
    EXPECT_EQ(c.op(handler), 1);
    auto m = capture.messages();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].index, ZVXA010E);
    EXPECT_EQ(m[0].key, c.key);
    EXPECT_EQ(m[0].inserts, c.name);
  }
}

// No FakeAgent exists here, so there is nobody to shut down in order. The two usual termination
// messages are logged and the exit hook is called with 1.
TEST_F(ExceptionTest, TerminateWithoutAgentEndsTheProcess) {
  handler->terminate(5, "why");
  EXPECT_EQ(gExitCode, 1);
  EXPECT_EQ(capture.indexes(), (std::vector<int>{ZVXA005E, ZVXA014I}));
}

// What the process wrote to standard output before it ends is not lost when
// standard output is a file or a pipe.
TEST_F(ExceptionTest, ProcessExitKeepsBufferedOutput) {
  zvxtest::TempDir dir;
  const std::string out = dir.file("stdout");
  std::fflush(nullptr);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // 99 tells the parent that the redirection failed, 98 below that the exit function returned;
    // neither can be mistaken for the expected 7.
    if (fd < 0 || dup2(fd, 1) < 0) _exit(99);
    std::printf("written before the exit\n");
    // savedExit is the hook that was installed before the fixture replaced it, so the real exit
    // runs. Standard output is a file now and thus not flushed at each newline, so the text
    // arrives only if the exit flushes it.
    savedExit(7);
    _exit(98);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
  EXPECT_EQ(zvxtest::readFile(out), "written before the exit\n");
}

TEST_F(ExceptionTest, TerminateOnNewIsAProductEvent) {
  FakeAgent agent;
  // The allocation message with its site stands second in the log, among the termination messages.
  // The agent also receives ZVXA117E as a product event and one shutdown request.
  handler->terminateOnNew("ZVXAgent__ZVXAgent");
  EXPECT_EQ(agent.events, (std::vector<int>{ZVXA117E}));
  auto m = capture.messages();
  ASSERT_GE(m.size(), 3u);
  EXPECT_EQ(m[1].index, ZVXA011E);
  EXPECT_EQ(m[1].inserts, "ZVXAgent__ZVXAgent");
  EXPECT_EQ(agent.shutdownCalls, 1);
}

// The second registration of the same thread is reported as ZVXA008E. One cleanup then removes the
// thread, so the next finds nothing and reports ZVXA009E, and no registration is left for later
// tests.
TEST_F(ExceptionTest, ThreadRegisteredTwiceOrMissing) {
  handler->initThreadHandlers();
  handler->initThreadHandlers();
  EXPECT_TRUE(capture.has(ZVXA008E));
  handler->cleanupThreadHandlers();
  handler->cleanupThreadHandlers();
  EXPECT_TRUE(capture.has(ZVXA009E));
}

}  // namespace
