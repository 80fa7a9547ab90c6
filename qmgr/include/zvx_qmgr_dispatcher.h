// The thread that owns one broker's connection to its queue manager: connects
// (retrying), opens the broker's administration and control queues, starts
// the receiver and puts every request queued with it. On a quiesce it ends
// the receiver, closes everything, disconnects and connects again; on
// termination it also stops the connection for good.
//
// Start-up: each time a connect round ends (the receiver is receiving, the
// connect attempt failed, the round was quiesced) and when the thread ends,
// the start-up listener is notified, so that a collector waiting for its
// dispatcher goes on at once.
//
// Lock order: dispatcherLock before a request's requestLock. The dispatcher
// never holds dispatcherLock while calling into the receiver, and never takes
// dispatcherLock while it holds a request's requestLock (during a put). The
// receiver's wakeLock (taken while the receiver's get is woken) comes before
// dispatcherLock.
#pragma once
#include <atomic>
#include <deque>
#include <memory>
#include <vector>

#include "zvx_mutex.h"
#include "zvx_thread.h"

class ZVX_Qmgr_Connection;
class ZVX_Qmgr_OpenQueue;
class ZVX_Qmgr_Receiver;
class ZVX_Qmgr_Request;

class ZVX_Qmgr_Dispatcher : public ZVX_Thread {
 public:
  // Names are copied (at most 48 characters); a missing or empty one makes
  // the dispatcher unusable (status 309). exactReplyQName: the reply-queue
  // name is used as it is when a dynamic reply queue is created.
  ZVX_Qmgr_Dispatcher(const char* qmgrName, const char* replyQName, const char* replyQModel, int exactReplyQName);
  ~ZVX_Qmgr_Dispatcher() override;

  char* getQmgrName() { return qmgrName; }
  int getDispatcherStatus() const { return status; }
  // Owned by the dispatcher: the connection while its thread runs, the
  // receiver for the dispatcher's lifetime.
  ZVX_Qmgr_Connection* getConnection() const { return connection.get(); }
  ZVX_Qmgr_Receiver* getReceiver() const { return receiver.get(); }

  int isConnected();
  // 1 accepted (queued, or already active), 0 refused. Requests are accepted
  // only while connected and not quiescing.
  int addRequest(ZVX_Qmgr_Request* request);
  // As addRequest, but an inactive subscription is accepted whenever the
  // dispatcher is not quiescing.
  int addSubscription(ZVX_Qmgr_Request* request);
  // Quiesce (disconnect and connect again); with terminate non-zero, end.
  void termDispatcher(int terminate);
  // 1 (default): keep the broker's queues open between batches.
  void retainBrokerResources(int retain);
  void setStartReceiveMsg(int start);
  int getStartReceiveMsg();
  // The longest wait of the receiver between failed gets, in (agent)
  // seconds: the interval of the broker's collector; 0, the default.
  void setGetRetryCeiling(int seconds) { retryCeiling.store(seconds); }
  int getRetryCeilingSeconds() const { return retryCeiling.load(); }
  // The thread notified when a start-up round ends (see above); set before
  // start, it must outlive the dispatcher's thread. Null: nobody.
  void setStartupListener(ZVX_Thread* listener) { startupListener.store(listener); }
  // 1 once the first start-up round has ended.
  int isStartupSettled() const { return startupSettled.load(); }
  // 1 while a deregistration is queued, or waits at the receiver for the
  // broker's answer.
  int hasPendingWithdrawals();

  // Every queue open on the dispatcher's connection registers itself while it
  // is open; the queue's owner keeps it. A queue must not outlive its
  // dispatcher: one still open at the dispatcher's end is closed there.
  void addOpenQueue(ZVX_Qmgr_OpenQueue* queue);
  void removeOpenQueue(ZVX_Qmgr_OpenQueue* queue);

  void run() override;

 private:
  void connectLoop();
  void openBrokerQueues();
  void startReceiver();
  void dispatchBatch(const char* replyQName);
  void putRequest(ZVX_Qmgr_Request* request, const char* replyQName);
  void quiesceConnection();
  void settleStartup();
  int isShuttingDown() const;
  bool isQueued(ZVX_Qmgr_Request* request) const;  // dispatcherLock held
  std::atomic<int> retryCeiling{0};

  char qmgrName[49] = {};
  char replyQName[49] = {};
  char replyQModel[49] = {};
  int status = 0;
  std::atomic<int> connected{0};
  std::atomic<int> quiesce{0};
  std::atomic<int> terminate{0};
  std::atomic<int> retain{1};
  std::atomic<int> startupSettled{0};
  std::atomic<ZVX_Thread*> startupListener{nullptr};
  // Released in reverse order: the receiver's thread first, then the
  // broker's queues, which deregister under dispatcherLock, and the
  // connection they use last.
  std::unique_ptr<ZVX_Qmgr_Connection> connection;  // from run's start to its end
  // Its place in the agent's one lock order: docs/threads.md.
  ZVX_Mutex dispatcherLock;
  // Requests are owned by their requesters, who keep them while they are active.
  std::deque<ZVX_Qmgr_Request*> requestQueue;
  std::vector<ZVX_Qmgr_OpenQueue*> openQueues;  // observed, see addOpenQueue
  // From one connect round's start to its quiesce.
  std::unique_ptr<ZVX_Qmgr_OpenQueue> adminQueue;
  std::unique_ptr<ZVX_Qmgr_OpenQueue> controlQueue;
  std::unique_ptr<ZVX_Qmgr_Receiver> receiver;
};
