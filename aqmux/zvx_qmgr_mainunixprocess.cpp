/*
 * Runs a child process that serves one queue manager through two channel threads while the main
 * thread supervises them. ZVX_AqmuxMain checks the arguments, sets up signal handling, logger and
 * process object, then calls runProcess, which starts the channels and sleeps on qmuxCheck between
 * checks. shutdownProcess, reached from that loop or through ZVX_Qmgr_ChildLink, sets the shared
 * flags, stops the channels and wakes the supervisor. The channel threads are joined before
 * runProcess returns, and the signal thread is stopped before the process object is destroyed.
 */
#include "zvx_qmgr_mainunixprocess.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include <zvxfw/duv1.h>

#include "zvx_trace.h"
#include "zvx_exception.h"
#include "zvx_logger.h"
#include "zvx_msgids.h"
#include "zvx_new.h"
#include "zvx_time.h"

ZVX_Qmgr_MainUnixProcess* pZvxaqmux = nullptr;

namespace {

ZVX_TRACE_UNIT(tuMain, "zvxaqmux");
ZVX_TRACE_UNIT(tuRun, "ZVX_Qmgr_MainUnixProcess::runProcess");
ZVX_TRACE_UNIT(tuShutdown, "ZVX_Qmgr_MainUnixProcess::shutdownProcess");

// 0 means not recorded; isParentAlive then takes the current parent as the starting one.
std::atomic<pid_t> gParentAtStart{0};

// A descriptor number: decimal digits only, within int, open in this process.
bool parseDescriptor(const char* text, int* fd) {
  // Without this an empty argument would pass as descriptor 0.
  if (!text || !*text) return false;
  // Wider than int, and checked after each digit, so the sum cannot overflow: 2147483648 is
  // refused at its last digit.
  long long v = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + (*p - '0');
    if (v > INT_MAX) return false;
  }
  if (::fcntl(static_cast<int>(v), F_GETFD) < 0) return false;
  *fd = static_cast<int>(v);
  return true;
}

}  // namespace

// Failures do not throw. They set shutdownFlag, which ZVX_AqmuxMain tests before it calls
// runProcess.
ZVX_Qmgr_MainUnixProcess::ZVX_Qmgr_MainUnixProcess() {
  installInterruptHandler();
  if (qmuxLock.getStatus() != 0) {
    shutdownFlag.store(1);
    ZVX_Log("zvxaqmux.002", 0, 0, ZVXA015E, "ssis", "qmuxLock", "ZVX_Mutex", qmuxLock.getStatus(),
            "ZVX_Qmgr_MainUnixProcess");
  }
  if (qmuxCheck.getStatus() != 0) {
    shutdownFlag.store(1);
    ZVX_Log("zvxaqmux.003", 0, 0, ZVXA015E, "ssis", "qmuxCheck", "ZVX_Condition", qmuxCheck.getStatus(),
            "ZVX_Qmgr_MainUnixProcess");
  }
  for (ZVX_Qmgr_UnixChild& c : channels) {
    if (c.getChildStatus() != 0) {
      shutdownFlag.store(1);
      ZVX_Log("zvxaqmux.004", 0, 0, ZVXA015E, "ssis", "connections", "ZVX_Qmgr_UnixChild", c.ZVX_Thread::getStatus(),
              "ZVX_Qmgr_MainUnixProcess");
    }
  }
}

ZVX_Qmgr_MainUnixProcess::~ZVX_Qmgr_MainUnixProcess() = default;

void ZVX_Qmgr_MainUnixProcess::recordParent() { gParentAtStart.store(::getppid()); }

int ZVX_Qmgr_MainUnixProcess::isParentAlive() {
  const pid_t now = ::getppid();
  pid_t start = gParentAtStart.load();
  if (start == 0) start = now;
  // An orphan is adopted by another process (1 or a subreaper): its parent is gone.
  if (now != start || now < 2) return 0;
  // Signal 0 delivers nothing and only tests that the process exists. EPERM means it exists but
  // may not be signalled by this user.
  if (::kill(now, 0) == 0 || errno == EPERM) return 1;
  return 0;
}

// Needs argv[0] to argv[5], hence at least six entries. The output array is written only after
// every check has passed.
bool ZVX_Qmgr_MainUnixProcess::parseArguments(int argc, char** argv, int descriptors[4]) {
  if (argc <= 5 || !argv) return false;
  int fds[4];
  for (int i = 0; i < 4; ++i)
    if (!parseDescriptor(argv[2 + i], &fds[i])) return false;
  // A shared number would have two pipe ends on one descriptor: 6 7 6 9 is refused.
  for (int i = 0; i < 4; ++i)
    for (int k = i + 1; k < 4; ++k)
      if (fds[i] == fds[k]) return false;
  for (int i = 0; i < 4; ++i) descriptors[i] = fds[i];
  return true;
}

int ZVX_Qmgr_MainUnixProcess::anyChannelActive() const {
  for (const ZVX_Qmgr_UnixChild& c : channels)
    if (c.isActive()) return 1;
  return 0;
}

// Only wakes the supervisor ahead of its interval; whether a channel is left is decided there by
// anyChannelActive.
void ZVX_Qmgr_MainUnixProcess::channelEnded() { qmuxCheck.post(); }

namespace {
// Empty on purpose: catching the signal is enough to make a blocked read return with EINTR,
// whereas an ignored signal would not interrupt it.
void interruptHandler(int) {}
}  // namespace

void ZVX_Qmgr_MainUnixProcess::installInterruptHandler() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = interruptHandler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no restart: the read returns
  ::sigaction(ZVX_Qmgr_UnixChild::kInterruptSignal, &sa, nullptr);
}

void ZVX_Qmgr_MainUnixProcess::runProcess(int argc, char** argv) {
  int level = DUV1_Sync(&tuRun);
  int fds[4];
  if (!parseArguments(argc, argv, fds)) {
    DUV1_Printf(&tuMain, "Invalid argument count for zvxaqmux.\n");
    return;
  }
  qmgrName = argv[1];
  for (int j = 0; j < kChannels; ++j) {
    // Channel 0 gets argv[2] and argv[3], channel 1 gets argv[4] and argv[5], input first.
    const int input = fds[2 * j], output = fds[2 * j + 1];
    if (level & DUV1_DETAIL)
      DUV1_Printf(&tuRun, "Queue manager %s -- connection %d - input pipe = %d, output pipe = %d\n", qmgrName, j, input,
                  output);
    ZVX_Log("zvxaqmux.005", 0, 0, ZVXA132I, "is", j, qmgrName);
    ZVX_Qmgr_UnixChild& c = channels[j];
    c.setQmgrName(qmgrName);
    c.setChildPipes(input, output);
    c.setThreadManager(&threadManager);
    // Set before the start; set afterwards, it could mark a channel active again whose thread had
    // already ended.
    c.setActive(1);
    c.start();
    const int st = c.ZVX_Thread::getStatus();
    // No thread exists to clear the mark, and a channel left active would keep the interrupt loop
    // below running for ever.
    if (st == ZVX_Thread::CREATE_FAILED || st == ZVX_Thread::UNUSABLE) c.setActive(0);
  }
  ZVX_Log("zvxaqmux.006", 0, 0, ZVXA130I, "s", qmgrName);
  while (!shutdownFlag.load()) {
    qmuxCheck.waitMillis(ZVX_Time::scaledMillis(ZVX_Timing::kChildParentCheck));
    if (shutdownFlag.load()) break;
    // With its parent gone, or no channel left to serve, the program ends.
    if (!isParentAlive() || !anyChannelActive()) shutdownProcess(1);
  }
  // An immediate shutdown does not wait for requests that may never come: a
  // channel blocked in a pipe read is interrupted (again, until it has ended),
  // one waiting in a get has its connection cancelled.
  while (immediateShutdown.load() && anyChannelActive()) {
    for (ZVX_Qmgr_UnixChild& c : channels) {
      // Both are tried, since the supervisor does not know where the channel is blocked. The loop
      // repeats them because a signal that lands just before the read begins interrupts nothing.
      c.interruptRead();
      c.cancelCall();
    }
    qmuxCheck.waitMillis(ZVX_Time::scaledMillis(ZVX_Timing::kChildReadInterrupt));
  }
  // The channels belong to the process object, which the caller destroys next. A shutdown that is
  // not immediate skips the loop above and waits here for the channels to finish.
  threadManager.waitForAllThreads();
  ZVX_Log("zvxaqmux.007", 0, 0, ZVXA131I, "s", qmgrName);
}

void ZVX_Qmgr_MainUnixProcess::shutdownProcess(int immediate) {
  int level = DUV1_Sync(&tuShutdown);
  {
    // Makes test and set one step, so the first caller's choice of immediate stands: a later call
    // with 1 does not hasten a shutdown begun with 0. The channels are stopped after the lock is
    // released.
    ZVX_MutexHold hold(qmuxLock);
    if (shutdownFlag.load()) return;
    shutdownFlag.store(1);
    immediateShutdown.store(immediate ? 1 : 0);
  }
  if (level & DUV1_DETAIL) DUV1_Printf(&tuShutdown, "Queue manager %s -- shutdown, immediate %d", qmgrName, immediate);
  // Null until runProcess has stored the name; a signal can bring the shutdown earlier.
  const char* name = qmgrName ? qmgrName : "";
  for (int j = 0; j < kChannels; ++j) {
    ZVX_Log("zvxaqmux.008", 0, 0, ZVXA134I, "is", j, name);
    channels[j].terminate(immediate);
  }
  qmuxCheck.post();
}

int ZVX_Qmgr_ChildLink::isShutdown() { return pZvxaqmux ? pZvxaqmux->isShutdown() : 0; }

// Without a process object there are no channels to stop, so the program exits at once with status
// 1.
void ZVX_Qmgr_ChildLink::shutdownAgent() {
  if (pZvxaqmux)
    pZvxaqmux->shutdownProcess(1);
  else
    ZVX_ProcessExit(1);
}

int ZVX_AqmuxMain(int argc, char** argv) {
  ZVX_Qmgr_MainUnixProcess::recordParent();
  DUV1_Printf(&tuMain, "zvxaqmux: broker monitoring agent, version 7.0.1");
  DUV1_Printf(&tuMain, "Zvxaqmux - Queue Manager Connection Child Process.\n");
  DUV1_Printf(&tuMain, "This program is started by zvxagent for one queue-manager connection.");
  int fds[4];
  // Checked before any thread or logger exists, so this exit has nothing to tear down.
  if (!ZVX_Qmgr_MainUnixProcess::parseArguments(argc, argv, fds)) {
    DUV1_Printf(&tuMain, "Invalid argument count for zvxaqmux.\n");
    return -1;
  }
  // Signals are taken by one thread; block them before any other thread starts.
  ZVX_Exception_Handler::blockSignals();
  pExcHndlr = ZVX_Exception_Handler::getHandler();
  pExcHndlr->initThreadHandlers();
  pExcHndlr->startSignalThread();

  static ZVX_Qmgr_ChildLink link;
  pZVXAgentLink = &link;

  // Owned here; the globals observe them until they go.
  auto logger = ZVX_NewOwned<ZVX_Logger>();
  pLogger = logger.get();
  if (!pLogger) pExcHndlr->terminateOnNew("Zvxaqmux__ZVX_Logger");
  auto process = ZVX_NewOwned<ZVX_Qmgr_MainUnixProcess>();
  pZvxaqmux = process.get();
  if (!pZvxaqmux) pExcHndlr->terminateOnNew("Zvxaqmux__ZVX_Qmgr_MainUnixProcess");

  if (pZvxaqmux) {
    // Set when the constructor found an unusable member or a shutdown has already been asked for.
    // The tear-down below still runs and the result is still 0.
    if (pZvxaqmux->isShutdown())
      ZVX_Log("zvxaqmux.001", 0, 0, ZVXA129E, "s", argv[1]);
    else
      pZvxaqmux->runProcess(argc, argv);
  }
  // No signal may reach the process object while it goes.
  pExcHndlr->stopSignalThread();
  // Cleared before the object is destroyed, so ZVX_Qmgr_ChildLink finds null and not a dead
  // object; the logger follows in the same order.
  pZvxaqmux = nullptr;
  process.reset();
  pLogger = nullptr;
  logger.reset();
  pZVXAgentLink = nullptr;
  pExcHndlr->cleanupThreadHandlers();
  return 0;
}
