// The thread that reads a broker's reply queue: opens it on a connection of
// its own, re-registers the known subscriptions, matches every message to a
// pending command or a subscription and hands it to the requester, and times
// out the pending commands between gets. Started by its dispatcher after
// every connect and ended on every quiesce.
//
// Ending: termReceiver ends every wait of the thread but a get on the reply
// queue; wakeGet, on the dispatcher's thread, ends that too by putting a
// wake-up message (format kWakeFormat) on the reply queue, which the receiver
// takes and drops without a word.
//
// Lock order: receiverLock before a request's requestLock and before a
// handler's own lock. The receiver never holds receiverLock while calling into
// the dispatcher. wakeLock (held while the wake-up is put, and while the
// receiver closes its reply queue) comes before dispatcherLock and is never
// held together with receiverLock.
#pragma once
#include <atomic>
#include <chrono>
#include <deque>
#include <memory>

#include "zvx_mutex.h"
#include "zvx_repeat_log.h"
#include "zvx_thread.h"

class ZVX_JX_Message;
class ZVX_Qmgr_Dispatcher;
class ZVX_Qmgr_OpenQueue;
class ZVX_Qmgr_Subscription;
class ZVX_Qmgr_TRBXCommand;

class ZVX_Qmgr_Receiver : public ZVX_Thread {
 public:
  // The format of the wake-up message and how long a wake-up nobody took
  // stays on the queue (tenths of a second).
  static constexpr const char* kWakeFormat = "ZVXWAKE ";
  static constexpr int kWakeExpiryTenths = 100;

  // The names are the dispatcher's copies and outlive the receiver.
  ZVX_Qmgr_Receiver(ZVX_Qmgr_Dispatcher* dispatcher, const char* qmgrName, const char* replyQName,
                    const char* replyQModel, int exactReplyQName);
  ~ZVX_Qmgr_Receiver() override;

  // The configured name until the reply queue is open, then the name of the
  // queue really opened.
  char* getActualReplyQName() { return actualReplyQName; }
  int getReceiverStatus() const { return status; }
  void setStartReceiveMsg(int start);
  int getStartReceiveMsg() const { return startFlag.load(); }

  int isReceiving();
  void termReceiver();
  // On the dispatcher's thread, after termReceiver: a get waiting on the
  // reply queue returns at once. Does nothing while the queue is not open.
  void wakeGet();
  // 1 while a deregistration waits for the broker's answer.
  int hasPendingWithdrawals();
  // Clears a terminate request of the previous run (a failed construction
  // keeps it set); the dispatcher calls it before every start, so that a
  // termReceiver that comes before the new thread runs is never lost.
  void prepareStart();
  // Called by the dispatcher just before the put.
  void addCommand(ZVX_Qmgr_TRBXCommand* command);
  void addSubscription(ZVX_Qmgr_Subscription* subscription);

  // Number of pending commands and known subscriptions (under receiverLock).
  int getPendingCount();
  int getSubscriptionCount();
  // The wait of the current round's gets, in (agent) seconds.
  int getGetWaitSeconds() const { return getWait.load(); }
  // The wait before the next get after a failed one, in (agent) seconds
  // (0 after a good get): from one second, doubled at each failure up to the
  // collector's interval (the dispatcher's getRetryCeilingSeconds).
  int getRetryWaitSeconds() const { return retryWait.load(); }
  // The wait after a failed get that follows one of previous seconds (0: the
  // first failure); a ceiling of 0 or less is the default.
  static int nextRetryWait(int previous, int ceiling);

  void run() override;

 private:
  int openReplyQueue();
  void reRegister();
  void receiveLoop();
  // The message goes to a request, or is deleted.
  void matchMessage(std::unique_ptr<ZVX_JX_Message> message);
  int timeOutCommands(int wait);
  // After a failed get other than "no message": logs it once per run of
  // equal reasons and sets the wait before the next get (the receive loop
  // waits it, cut short by a pending command's time-out or termReceiver).
  void getFailed();
  void endRun();
  void removeSubscriptionLocked(ZVX_Qmgr_Subscription* subscription);

  const char* qmgrName;
  const char* replyQName;
  const char* replyQModel;
  char actualReplyQName[49] = {};
  int status = 0;
  int receiving = 0;
  std::atomic<int> terminate{0};
  // The dispatcher owns the receiver and outlives it.
  ZVX_Qmgr_Dispatcher* dispatcher;
  // Open from the start of a run to its end, on the receiver's thread.
  std::unique_ptr<ZVX_Qmgr_OpenQueue> replyQueue;
  // Its place in the agent's one lock order: docs/threads.md.
  ZVX_Mutex receiverLock;
  // Guards replyQueueOpen: the reply queue stays open while a wake-up is put.
  ZVX_Mutex wakeLock;
  int replyQueueOpen = 0;
  // Requests are owned by their requesters, who keep them while they are
  // active: these observe.
  std::deque<ZVX_Qmgr_TRBXCommand*> pendingCommands;
  // Commands given up at their time-out whose handler keeps them for a late
  // reply, with the end of that time.
  struct GivenUp {
    ZVX_Qmgr_TRBXCommand* command;
    std::chrono::steady_clock::time_point until;
  };
  std::deque<GivenUp> givenUp;
  std::deque<ZVX_Qmgr_Subscription*> subscriptions;
  std::atomic<int> startFlag{0};
  std::atomic<int> getWait{0};
  std::atomic<int> retryWait{0};
  ZVX_RepeatLog getFailures{"zvxaqrcv.011"};
  int exactReplyQName;
};
