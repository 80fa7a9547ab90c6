// Per-thread pending exception (in practice the allocation failure, type 11),
// the process's signal handling and the road from a fatal condition to the
// agent's shutdown.
#pragma once
#include <pthread.h>

#include <atomic>
#include <list>
#include <memory>
#include <new>

#include "zvx_mutex.h"

class ZVX_Exception {
 public:
  explicit ZVX_Exception(int parm) : parameter(parm) {}
  virtual ~ZVX_Exception() = default;
  virtual int getMsgID() { return 3; }
  virtual void logError(const char* parm);
  virtual int getType() = 0;
  virtual void handleError(const char* parm) { logError(parm); }
  int isLogged() const { return logged.load(); }
  // Made pending anew: the next handling logs it again.
  void rearm() { logged.store(0); }

 protected:
  std::atomic<int> logged{0};
  int parameter;
};

class ZVX_New_Exception : public ZVX_Exception {
 public:
  ZVX_New_Exception() : ZVX_Exception(11) {}
  int getMsgID() override { return 11; }
  int getType() override { return 11; }
};

struct ExcHndlrThreadObj {
  static constexpr int kClassId = 0x7FF9;
  pthread_t threadId;
  // The pending exception: observed, owned by whoever made it pending (the
  // handler's own newException for the allocation failure).
  ZVX_Exception* exception = nullptr;
  bool handlerSaved = false;
  std::new_handler savedHandler = nullptr;
};

class ZVX_Exception_Handler {
 public:
  static ZVX_Exception_Handler* getHandler();

  void initThreadHandlers();
  void cleanupThreadHandlers();
  int createException(ZVX_Exception* e);
  int createNewException();
  int getExcType();
  ZVX_Exception* getThreadException();
  ZVX_Exception* getCurrentExc();
  int isOK();
  int handleAndRemove(const char* parm);
  int handleAndKeep(const char* parm);
  int remove();
  void terminate(int type, const char* parm);
  void terminateOnNew(const char* where);

  // Signals. Terminating and logged signals are blocked in every thread and
  // taken by one signal thread with sigwait; startSignalThread starts it.
  static void blockSignals();
  void startSignalThread();
  void stopSignalThread();
  // One signal as the handler treats it (public for tests).
  void handleSignal(int sig);
  static const char* signalDescription(int sig, int* terminates);
  int consecutiveSignals() const { return signalNum; }
  // Held while the signal thread handles a signal: what a signal reaches (the
  // agent link, the logger) is let go under this hold, so none is destroyed
  // while a signal is being handled.
  ZVX_MutexHold holdSignalHandling() { return ZVX_MutexHold(signalWork); }

  ZVX_Exception_Handler();
  ~ZVX_Exception_Handler();

 private:
  int setThreadException(ZVX_Exception* e);
  // The calling thread's entry: owned by entries until that thread's
  // cleanupThreadHandlers (no other thread removes it), or null.
  ExcHndlrThreadObj* getCurrentThread();
  // Registers a new entry of the calling thread (handlerSaved with saved when
  // it keeps a saved new-handler); null when it cannot be allocated.
  ExcHndlrThreadObj* addCurrentThread(bool handlerSaved, std::new_handler saved);

  std::list<std::unique_ptr<ExcHndlrThreadObj>> entries;  // one per registered thread
  // Its place in the agent's one lock order: docs/threads.md.
  ZVX_Mutex registryMutex;
  ZVX_New_Exception newException;
  int signalNum = 0;
  int lastSignal = 0;
  // Taken around each signal the signal thread handles; a leaf of the lock
  // order but for what handling a signal takes.
  ZVX_Mutex signalWork;
  pthread_t signalThread{};
  bool signalThreadRunning = false;
};

extern ZVX_Exception_Handler* pExcHndlr;

// Ends the process after a fatal condition without an agent (exit 1); tests replace it.
extern void (*ZVX_ProcessExit)(int code);
