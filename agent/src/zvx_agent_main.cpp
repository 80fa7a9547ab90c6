// Program start-up and tear-down of zvxagent.
#include <xercesc/util/PlatformUtils.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include <zvxfw/duv1.h>
#include <zvxfw/orv.h>
#include <zvxfw/runtime.h>
#include <zvxfw/wal2.h>

#include "zvx_agent.h"
#include "zvx_env_registry.h"
#include "zvx_exception.h"
#include "zvx_logger.h"
#include "zvx_name_mutex.h"
#include "zvx_new.h"
#include "zvx_subcollectors.h"
#include "zvx_tables.h"
#include "zvx_thread_manager.h"
#include "zvx_time.h"

namespace {
ZVX_TRACE_UNIT(gMainUnit, "zvxagent");

constexpr const char* kAffinities[] = {
    "AFF_TRBX_AGENT", "AFF_FEAT_AGENT_TAKEACT", "AFF_FEAT_FIRSTLAST",
    "0000000000000000000000000000000000000008000", "AFF_V6", "AFF_FEAT_AGENT_MGMT",
    "000000000000000000000000000000000000000G000"};

constexpr int kExitOk = 0;
constexpr int kExitUsage = 2;
constexpr int kExitSocketBusy = 52;

const char kUsage[] =
    "usage: zvxagent [PARAMETER-FILE]\n"
    "       zvxagent --help\n"
    "The broker monitoring agent. PARAMETER-FILE is its XML parameter file; without\n"
    "it, or when it cannot be opened, built-in defaults apply. Settings come from the\n"
    "environment (ZVX_RUN_DIR, ZVX_CONTROL_SOCKET, ZVX_MSG_PATH ...; see the README).\n"
    "Exit status: 0 normal end, 2 bad usage or a ZVX_TIME_SCALE that is not a positive\n"
    "number, 50 shut down during start-up, 51 unusable parameter file, 52 another agent\n"
    "serves the control socket, 304 (48) basic objects not created, 1 the same signal\n"
    "ten times.\n";

// -1 to go on; otherwise the exit status, after --help or a usage error.
int checkArguments(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      std::fputs(kUsage, stdout);
      return kExitOk;
    }
  }
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] == '-') {
      std::fprintf(stderr, "zvxagent: unknown option %s\n%s", argv[i], kUsage);
      return kExitUsage;
    }
  }
  return -1;
}

// A second agent on the same run directory is turned away before it logs
// anything into the running agent's files.
bool socketBusy() {
  std::string path = zvxfw::controlSocketPath();
  pid_t owner = 0;
  if (!zvxfw::controlSocketServed(path, &owner)) {
    // An agent starting at the same moment holds the socket's lock; the claim
    // is kept for the server. Other failures are the server's to report.
    if (zvxfw::claimControlSocket(path, nullptr) != zvxfw::SocketClaim::HeldElsewhere) return false;
    std::fprintf(stderr, "zvxagent: another agent is starting on the control socket %s; not started\n",
                 path.c_str());
    return true;
  }
  if (owner > 0)
    std::fprintf(stderr, "zvxagent: the control socket %s is served by a running agent (pid %d); not started\n",
                 path.c_str(), static_cast<int>(owner));
  else
    std::fprintf(stderr, "zvxagent: the control socket %s is served by another process; not started\n", path.c_str());
  return true;
}

void takeLocalCodepage() {
  WAL2_Locale* locale = nullptr;
  if (WAL2_GetLocale(&locale) != 0) return;
  int cp = WAL2_GetLocaleCodepageId(locale);
  ZVX_CodepageId = (cp == 5488) ? 1392 : cp;
  WAL2_ReleaseLocale(locale);
}
}  // namespace

int ZVXAgent::LoadAgents() {
  ZVX_LoadTables();
  return 0;
}

int ZVX_AgentMain(int argc, char** argv) {
  int early = checkArguments(argc, argv);
  if (early >= 0) return early;
  if (socketBusy()) return kExitSocketBusy;
  DUV1_Printf(&gMainUnit, "zvxagent: broker monitoring agent, version 7.0.1");
  // Signals are taken by one thread; block them before any other thread starts.
  ZVX_Exception_Handler::blockSignals();
  xercesc::XMLPlatformUtils::Initialize();

  ZVX_Environment_Registry(nullptr);

  pExcHndlr = ZVX_Exception_Handler::getHandler();
  if (pExcHndlr) {
    pExcHndlr->initThreadHandlers();
    pExcHndlr->startSignalThread();
  }
  // pLogger observes it; it goes in the tear-down below, after the agent.
  std::unique_ptr<ZVX_Logger> logger = ZVX_NewOwned<ZVX_Logger>();
  pLogger = logger.get();
  if (!pLogger && pExcHndlr) pExcHndlr->terminateOnNew("ZVXAgent__ZVX_Logger");
  std::unique_ptr<ZVXAgent> agent;
  if (pLogger) {
    agent = ZVX_NewOwned<ZVXAgent>();
    pZVXAgent = agent.get();
    if (!pZVXAgent && pExcHndlr) pExcHndlr->terminateOnNew("ZVXAgent__ZVXAgent");
    pZVXAgentLink = pZVXAgent;
  }

  int result = 0;
  if (!pExcHndlr || !pLogger || !pZVXAgent || pZVXAgent->isShutdown()) {
    DUV1_Printf(&gMainUnit, "zvxagent: basic objects could not be created");
    result = 304;
  } else if (!ZVX_Time::scaleSettingValid()) {
    const char* text = std::getenv("ZVX_TIME_SCALE");
    pLogger->logMessage("zvxagent.061", 0, 0, ZVXA170E, "s", text);
    std::fprintf(stderr, "zvxagent: ZVX_TIME_SCALE=%s is not a positive number; not started\n", text);
    result = kExitUsage;
  } else {
    takeLocalCodepage();
    if (!pZVXAgent->getParms()->parse(argc, argv)) {
      pLogger->logMessage("zvxagent.004", 0, 1, ZVXA051E, "");
      result = 51;
    } else {
      char version[9] = {};
      if (ORV_SetVersionUsingProduct("VX", version, 9) != 0) ORV_SetProduct("VX", "07.01.00");
      for (const char* aff : kAffinities) (void)ORV_SetAffinity(aff);
      ZVX_Logger::registerTakeActionResults();
      // The event tables' pushes are in place before any thread that pushes
      // (the loader makes their managers later, in the framework's loop).
      ZVX_PublishEventPushes();
      // The attach-table lock files of agents, plug-ins and dump runs that ended
      // without removing them.
      ZVX_Name_Mutex_Factory::removeStaleProcessLocks();
      pZVXAgent->setAgentNodeName();
      pZVXAgent->setupProductEvents();
      ZVX_RegisterSubCollectors();
      pZVXAgent->initAllCollectors();
      if (pZVXAgent->isShutdown()) {
        pLogger->logMessage("zvxagent.003", 0, 1, ZVXA050E, "");
        result = 50;
      } else {
        ORV_SetCurrency(2, 10);
        ORV_RegisterAgentLoader(ZVXAgent::LoadAgents);
        ORV_RegisterCommandCallback("VX", ZVXAgent::ZVX_CommandCallback);
        pZVXAgent->setAgentInitialized();
        // The origin node without its blank padding.
        std::string origin = pZVXAgent->getAgentOriginnode();
        origin.erase(origin.find_last_not_of(' ') + 1);
        pLogger->logMessage("zvxagent.001", 0, 1, ZVXA000I, "s", origin.c_str());
        result = zimmain(argc, argv);
        // The loop can also end from the framework's side: the collectors and the
        // agent thread are told to end before they are waited for.
        pZVXAgent->shutdownAgent();
      }
    }
  }

  // Tear-down. The agent's threads log until their last line: the
  // re-discovery thread is joined, and the threads the agent counts (told to
  // end by shutdownAgent; none were started otherwise) are waited for, before
  // its links go. A signal being handled reaches the agent and the logger:
  // each is unlinked once that handling ended, and only then destroyed.
  if (pZVXAgent) {
    pZVXAgent->endRediscovery();
    if (ZVX_Thread_Manager* tm = pZVXAgent->getThreadManager()) tm->waitForAllThreads();
  }
  {
    std::optional<ZVX_MutexHold> signals;
    if (pExcHndlr) signals.emplace(pExcHndlr->holdSignalHandling());
    pZVXAgentLink = nullptr;
    pZVXAgent = nullptr;
  }
  agent.reset();
  if (pLogger) {
    pLogger->logMessage("zvxagent.002", 0, 1, ZVXA100I, "");
    {
      std::optional<ZVX_MutexHold> signals;
      if (pExcHndlr) signals.emplace(pExcHndlr->holdSignalHandling());
      pLogger = nullptr;
    }
    logger.reset();
  }
  if (pExcHndlr) {
    pExcHndlr->cleanupThreadHandlers();
    pExcHndlr->stopSignalThread();
  }
  xercesc::XMLPlatformUtils::Terminate();
  return result;
}
