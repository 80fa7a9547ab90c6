// The queue-manager child process zvxaqmux: one instance serves one broker's
// queue-manager connection for the agent over two pipe channels (channel 0
// for the dispatcher, channel 1 for the receiver), each on a thread of its
// own with a JX connection of its own. It ends on a stop request, when its
// parent is gone, or when the exception handler ends it.
#pragma once
#include <sys/types.h>

#include <atomic>

#include "zvx_agent_link.h"
#include "zvx_mutex.h"
#include "zvx_qmgr_unixchild.h"
#include "zvx_thread_manager.h"

class ZVX_Qmgr_MainUnixProcess {
 public:
  static constexpr int kChannels = 2;

  ZVX_Qmgr_MainUnixProcess();
  ~ZVX_Qmgr_MainUnixProcess();
  ZVX_Qmgr_MainUnixProcess(const ZVX_Qmgr_MainUnixProcess&) = delete;
  ZVX_Qmgr_MainUnixProcess& operator=(const ZVX_Qmgr_MainUnixProcess&) = delete;

  // Serves both channels until the process shuts down and both have ended.
  void runProcess(int argc, char** argv);
  // Only the first call does anything: both channels are told to stop and the
  // supervising main thread is woken.
  void shutdownProcess(int immediate);
  int isShutdown() const { return shutdownFlag.load(); }

  // The parent is alive while it is the process that started this one.
  static int isParentAlive();
  // Remembers the parent at start (main calls it first).
  static void recordParent();

  // Strict command line: queue manager name and four distinct, open
  // descriptors in decimal; arguments after the fifth are ignored
  // (docs/decisions.md).
  static bool parseArguments(int argc, char** argv, int descriptors[4]);
  // The handler that lets a channel's blocking read be interrupted.
  static void installInterruptHandler();

  // A channel thread whose loop has ended wakes the supervisor.
  void channelEnded();
  ZVX_Qmgr_UnixChild& getChannel(int j) { return channels[j]; }
  ZVX_Thread_Manager& getThreadManager() { return threadManager; }

 private:
  int anyChannelActive() const;

  std::atomic<int> shutdownFlag{0};
  std::atomic<int> immediateShutdown{0};
  const char* qmgrName = nullptr;  // the command line's, for the process's life
  // Its place in the agent's one lock order: docs/threads.md.
  ZVX_Mutex qmuxLock;
  ZVX_Condition qmuxCheck;
  ZVX_Thread_Manager threadManager;
  // The channels' threads use everything above: joined first.
  ZVX_Qmgr_UnixChild channels[kChannels];
};

// Observes the process object that ZVX_AqmuxMain owns, while it runs.
extern ZVX_Qmgr_MainUnixProcess* pZvxaqmux;

// How the shared runtime reaches the process object: the exception handler's
// end of the program becomes shutdownProcess(1), its shutdown test the
// process's shutdown flag. No thread manager, no product events, no node.
class ZVX_Qmgr_ChildLink : public ZVX_AgentLink {
 public:
  int isShutdown() override;
  int isAgentNodeSet() override { return 0; }
  void shutdownAgent() override;
  ZVX_Thread_Manager* getThreadManager() override { return nullptr; }
  void addProductEvent(int, const char*, va_list) override {}
};

// The whole program; returns its exit status.
int ZVX_AqmuxMain(int argc, char** argv);
