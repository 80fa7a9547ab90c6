#include "zvx_exception.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <zvxfw/duv1.h>

#include "zvx_agent_link.h"
#include "zvx_logger.h"
#include "zvx_msgids.h"
#include "zvx_new.h"

ZVX_Exception_Handler* pExcHndlr = nullptr;
// Standard output may be a pipe or a file: what was written to it is flushed first.
void (*ZVX_ProcessExit)(int code) = [](int code) {
  std::fflush(nullptr);
  std::_Exit(code);
};

namespace {
ZVX_TRACE_UNIT(gExcUnit, "zvxaexhd");

// ZVX_New records its failures here whenever the handler is in the program.
[[maybe_unused]] const bool gRecorderInstalled = [] {
  ZVX_Alloc::setFailureRecorder([] {
    if (ZVX_Exception_Handler* h = ZVX_Exception_Handler::getHandler()) h->createNewException();
  });
  return true;
}();

void zvxNewHandler() {
  ZVX_Alloc::noteRecordedByNewHandler();
  ZVX_Exception_Handler* h = ZVX_Exception_Handler::getHandler();
  if (h) h->createNewException();
  // Returning would make operator new retry for ever.
  throw std::bad_alloc();
}

// Synchronous fault signals cannot be waited for. A real fault is logged on
// the faulting thread, then the default action is restored and the signal
// raised again. The same signal sent by a process (kill, sigqueue, or tgkill
// from another process) is no fault: it is handed to the signal thread and
// shuts the agent down in order, as SIGTERM does (docs/decisions.md).
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
// Signals taken by the signal thread.
constexpr int kWaitedSignals[] = {SIGABRT, SIGINT, SIGHUP, SIGQUIT, SIGSYS, SIGALRM,
                                  SIGTSTP, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGTERM};
constexpr int kStopSignal = SIGUSR2;  // ends the signal thread when gStopRequested is set

// Set by stopSignalThread before it sends kStopSignal: the same signal from
// outside the process is only logged.
std::atomic<bool> gStopRequested{false};
// The signal thread while it takes signals; a sent fault signal is handed to
// it in gForwardedSignal with kStopSignal.
std::atomic<bool> gSignalThreadTakes{false};
pthread_t gSignalThreadId{};
std::atomic<int> gForwardedSignal{0};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "used in a signal handler");

// True when a process sent the signal; false for one the kernel raised for
// a fault of this process.
bool sentByAProcess(const siginfo_t* info) {
  if (!info) return false;
  if (info->si_code == SI_USER || info->si_code == SI_QUEUE) return true;
  return info->si_code == SI_TKILL && info->si_pid != getpid();
}

void faultHandler(int sig, siginfo_t* info, void*) {
  // Only async-signal-safe steps for a sent signal: the signal thread does the rest.
  if (sentByAProcess(info) && gSignalThreadTakes.load()) {
    gForwardedSignal.store(sig);
    pthread_kill(gSignalThreadId, kStopSignal);
    return;
  }
  int terminates = 0;
  const char* desc = ZVX_Exception_Handler::signalDescription(sig, &terminates);
  if (pLogger) pLogger->logMessage("zvxaexhd.008", 0, 0, ZVXA005E, "s", desc ? desc : "");
  signal(sig, SIG_DFL);
  raise(sig);
}

void earlyInterrupt(int) {
  static const char msg[] = "<Cntl-C> detected, program terminating\n";
  ssize_t rc = write(1, msg, sizeof msg - 1);
  (void)rc;
  if (ZVX_Exception_Handler* h = ZVX_Exception_Handler::getHandler()) h->terminate(5, "Ctrl-C Detected");
}

sigset_t waitedSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kWaitedSignals) sigaddset(&set, s);
  sigaddset(&set, kStopSignal);
  return set;
}

void* signalThreadMain(void* arg) {
  auto* h = static_cast<ZVX_Exception_Handler*>(arg);
  sigset_t set = waitedSet();
  for (;;) {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) continue;
    if (sig == kStopSignal && gStopRequested.load()) break;
    if (sig == kStopSignal) {
      if (int forwarded = gForwardedSignal.exchange(0)) sig = forwarded;
    }
    ZVX_MutexHold handling = h->holdSignalHandling();
    h->handleSignal(sig);
  }
  return nullptr;
}

std::mutex gSignalThreadMutex;
bool gFaultHandlersInstalled = false;
}  // namespace

void ZVX_Exception::logError(const char* parm) {
  if (logged.load()) return;
  if (!parm) parm = "";
  if (pLogger)
    pLogger->logMessage("zvxaexcp.001", 0, 0, getMsgID(), "s", parm);
  else
    std::printf("Exception occurred and logger unavailable.  Exception = %d, Parm = %s.\n", getMsgID(), parm);
  logged.store(1);
}

ZVX_Exception_Handler* ZVX_Exception_Handler::getHandler() {
  static ZVX_Exception_Handler handler;
  return &handler;
}

ZVX_Exception_Handler::ZVX_Exception_Handler() {
  if (registryMutex.getStatus() != 0)
    std::printf("Exception handler collection lock initialization error, rc = %d\n", registryMutex.getStatus());
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = earlyInterrupt;
  sigemptyset(&sa.sa_mask);
  if (sigaction(SIGINT, &sa, nullptr) != 0) std::printf("Unable to catch Cntl-C\n");
}

ZVX_Exception_Handler::~ZVX_Exception_Handler() {
  stopSignalThread();
}

void ZVX_Exception_Handler::blockSignals() {
  sigset_t set = waitedSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // A failed pipe write reports EPIPE to its caller; a dead child never ends the agent.
  signal(SIGPIPE, SIG_IGN);
}

void ZVX_Exception_Handler::startSignalThread() {
  std::lock_guard<std::mutex> g(gSignalThreadMutex);
  if (signalThreadRunning) return;
  blockSignals();
  if (!gFaultHandlersInstalled) {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = faultHandler;
    sigemptyset(&sa.sa_mask);
    // Kept after a sent signal; a real fault restores the default itself.
    sa.sa_flags = SA_SIGINFO;
    for (int s : kFaultSignals) sigaction(s, &sa, nullptr);
    gFaultHandlersInstalled = true;
  }
  // The interrupt handler of construction is replaced by the signal thread.
  signal(SIGINT, SIG_DFL);
  gStopRequested.store(false);
  if (pthread_create(&signalThread, nullptr, signalThreadMain, this) == 0) {
    signalThreadRunning = true;
    gSignalThreadId = signalThread;
    gSignalThreadTakes.store(true);
  }
}

void ZVX_Exception_Handler::stopSignalThread() {
  std::lock_guard<std::mutex> g(gSignalThreadMutex);
  if (!signalThreadRunning) return;
  signalThreadRunning = false;
  gSignalThreadTakes.store(false);
  gStopRequested.store(true);
  pthread_kill(signalThread, kStopSignal);
  pthread_join(signalThread, nullptr);
}

const char* ZVX_Exception_Handler::signalDescription(int sig, int* terminates) {
  struct Entry {
    int sig;
    const char* text;
    int terminates;
  };
  static const Entry table[] = {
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
  };
  for (const Entry& e : table)
    if (e.sig == sig) {
      if (terminates) *terminates = e.terminates;
      return e.text;
    }
  if (terminates) *terminates = 0;
  return nullptr;
}

void ZVX_Exception_Handler::handleSignal(int sig) {
  if (DUV1_Sync(&gExcUnit) & DUV1_DETAIL) DUV1_Printf(&gExcUnit, "Receive Signal = %d", sig);
  int terminates = 0;
  const char* desc = signalDescription(sig, &terminates);
  if (terminates) {
    terminate(5, desc);
    ++signalNum;
    if (signalNum > 1 && sig != lastSignal) signalNum = 1;
    if (signalNum == 10) {
      if (pLogger)
        pLogger->logMessage("zvxaexhd.014", 0, 0, ZVXA155E, "");
      else
        std::printf(
            "ZVXAgent has been exited because there are the same signal for 10 times and it hasn't shut down "
            "normally.\n");
      ZVX_ProcessExit(1);
    }
    lastSignal = sig;
    return;
  }
  if (!pLogger) return;
  if (desc)
    pLogger->logMessage("zvxaexhd.012", 0, 0, ZVXA006I, "s", desc);
  else
    pLogger->logMessage("zvxaexhd.013", 0, 0, ZVXA006I, "i", sig);
}

ExcHndlrThreadObj* ZVX_Exception_Handler::getCurrentThread() {
  pthread_t self = pthread_self();
  ZVX_MutexHold hold(registryMutex);
  for (const std::unique_ptr<ExcHndlrThreadObj>& e : entries)
    if (pthread_equal(e->threadId, self)) return e.get();
  return nullptr;
}

ExcHndlrThreadObj* ZVX_Exception_Handler::addCurrentThread(bool handlerSaved, std::new_handler saved) {
  std::unique_ptr<ExcHndlrThreadObj> created(new (std::nothrow) ExcHndlrThreadObj);
  if (!created) return nullptr;
  created->threadId = pthread_self();
  created->handlerSaved = handlerSaved;
  created->savedHandler = saved;
  ExcHndlrThreadObj* entry = created.get();
  ZVX_MutexHold hold(registryMutex);
  entries.push_back(std::move(created));
  return entry;
}

void ZVX_Exception_Handler::initThreadHandlers() {
  ExcHndlrThreadObj* entry = getCurrentThread();
  if (entry && entry->handlerSaved) {
    int tid = static_cast<int>(gettid());
    if (pLogger) pLogger->logMessage("zvxaexhd.001", 0, 0, ZVXA008E, "i", tid);
    if (DUV1_Sync(&gExcUnit) & DUV1_ERROR)
      DUV1_Printf(&gExcUnit, "Internal error - initThreadHandlers called twice for same thread, ID is %d", tid);
    return;
  }
  std::new_handler previous = std::set_new_handler(zvxNewHandler);
  if (previous == zvxNewHandler) previous = nullptr;
  if (entry) {
    entry->savedHandler = previous;
    entry->handlerSaved = true;
    return;
  }
  if (!addCurrentThread(true, previous)) terminateOnNew("ZVX_Exception_Handler__ExcHndlrThreadObj");
}

void ZVX_Exception_Handler::cleanupThreadHandlers() {
  ExcHndlrThreadObj* entry = getCurrentThread();
  if (!entry) {
    int tid = static_cast<int>(gettid());
    if (pLogger) pLogger->logMessage("zvxaexhd.002", 0, 0, ZVXA009E, "i", tid);
    if (DUV1_Sync(&gExcUnit) & DUV1_ERROR)
      DUV1_Printf(&gExcUnit, "Internal error - cleanupThreadHandlers thread is missing, ID is %d", tid);
    return;
  }
  if (entry->exception) {
    entry->exception->logError("Thread_with_exception_ending");
    entry->exception = nullptr;
  }
  std::unique_ptr<ExcHndlrThreadObj> ended;
  bool last;
  {
    ZVX_MutexHold hold(registryMutex);
    auto it = std::find_if(entries.begin(), entries.end(),
                           [entry](const std::unique_ptr<ExcHndlrThreadObj>& e) { return e.get() == entry; });
    ended = std::move(*it);
    entries.erase(it);
    last = std::none_of(entries.begin(), entries.end(),
                        [](const std::unique_ptr<ExcHndlrThreadObj>& e) { return e->handlerSaved; });
  }
  // The new-handler is process-wide: it is put back only when no registered thread is left.
  if (last) std::set_new_handler(ended->savedHandler);
}

int ZVX_Exception_Handler::setThreadException(ZVX_Exception* e) {
  ExcHndlrThreadObj* entry = getCurrentThread();
  if (!entry) {
    entry = addCurrentThread(false, nullptr);
    if (!entry) {
      terminateOnNew("ZVX_Exception_Handler__ExcHndlrThreadObj_2");
      return 1;
    }
  }
  entry->exception = e;
  return 0;
}

int ZVX_Exception_Handler::createException(ZVX_Exception* e) {
  ZVX_Exception* pending = getThreadException();
  if (!pending) {
    // A new occurrence: logged once more, with the site that handles it.
    e->rearm();
    if (setThreadException(e) != 0) {
      if (pLogger) pLogger->logMessage("zvxaexhd.004", 0, 0, ZVXA013E, "");
      e->logError("Set_exception_failed");
      return 1;
    }
    return 0;
  }
  // In the child the link is its process object and tells its shutdown flag.
  const bool shuttingDown = pZVXAgentLink && pZVXAgentLink->isShutdown();
  if (shuttingDown) {
    e->logError("Shutdown_in_progress");
    return 2;
  }
  if (pLogger) pLogger->logMessage("zvxaexhd.003", 0, 0, ZVXA007E, "");
  e->logError("Multiple_exception_shutdown");
  terminate(pending->getMsgID(), "Multiple_exception_shutdown");
  return 1;
}

int ZVX_Exception_Handler::createNewException() { return createException(&newException); }

ZVX_Exception* ZVX_Exception_Handler::getThreadException() {
  ExcHndlrThreadObj* entry = getCurrentThread();
  return entry ? entry->exception : nullptr;
}

int ZVX_Exception_Handler::getExcType() {
  ZVX_Exception* e = getThreadException();
  if (!e) {
    if (DUV1_Sync(&gExcUnit) & DUV1_DETAIL) DUV1_Printf(&gExcUnit, "getExcType called but no exception available.");
    return -1;
  }
  return e->getType();
}

ZVX_Exception* ZVX_Exception_Handler::getCurrentExc() {
  ZVX_Exception* e = getThreadException();
  if (!e && (DUV1_Sync(&gExcUnit) & DUV1_DETAIL))
    DUV1_Printf(&gExcUnit, "getCurrentExc called but no exception available.");
  return e;
}

int ZVX_Exception_Handler::isOK() { return getThreadException() == nullptr; }

int ZVX_Exception_Handler::handleAndRemove(const char* parm) {
  ExcHndlrThreadObj* entry = getCurrentThread();
  if (!entry || !entry->exception) {
    if (pLogger) pLogger->logMessage("zvxaexhd.005", 0, 0, ZVXA010E, "s", "handle and remove");
    return 1;
  }
  ZVX_Exception* e = entry->exception;
  entry->exception = nullptr;
  e->handleError(parm);
  return 0;
}

int ZVX_Exception_Handler::handleAndKeep(const char* parm) {
  ZVX_Exception* e = getThreadException();
  if (!e) {
    if (pLogger) pLogger->logMessage("zvxaexhd.006", 0, 0, ZVXA010E, "s", "handle and keep");
    return 1;
  }
  e->handleError(parm);
  return 0;
}

int ZVX_Exception_Handler::remove() {
  ExcHndlrThreadObj* entry = getCurrentThread();
  if (!entry || !entry->exception) {
    if (pLogger) pLogger->logMessage("zvxaexhd.007", 0, 0, ZVXA010E, "s", "remove");
    return 1;
  }
  entry->exception = nullptr;
  return 0;
}

void ZVX_Exception_Handler::terminate(int type, const char* parm) {
  if (!parm) parm = "";
  if (getThreadException()) {
    handleAndRemove(parm);
  } else if (pLogger) {
    pLogger->logMessage("zvxaexhd.008", 0, 0, type, "s", parm);
  } else {
    std::printf("Exception occurred and logger unavailable.  Exception = %d, Parm = %s.\n", type, parm);
  }
  if (pLogger)
    pLogger->logMessage("zvxaexhd.009", 0, 0, ZVXA014I, "");
  else
    std::printf("Agent termination required; see previous messages.\n");
#ifdef ZVX_CHILD_VARIANT
  // The child's process object is reached through the same link: shut down at once.
  if (pZVXAgentLink)
    pZVXAgentLink->shutdownAgent();
  else
    ZVX_ProcessExit(1);
#else
  if (!pZVXAgentLink) {
    ZVX_ProcessExit(1);
    return;
  }
  if (pZVXAgentLink->isShutdown()) {
    if (pLogger) pLogger->logMessage("zvxaexhd.010", 0, 0, ZVXA012I, "");
    return;
  }
  signalNum = 0;
  pZVXAgentLink->shutdownAgent();
#endif
}

void ZVX_Exception_Handler::terminateOnNew(const char* where) {
  if (pLogger) pLogger->logMessage("zvxaexhd.011", 1, 1, ZVXA117E, "");
  terminate(11, where);
}
