/*
 * Runs one thread that holds a connection to a queue manager and puts queued requests on its admin
 * and control queues. run() works in rounds: connect, open both queues, start the receiver, put
 * requests until quiesce is set, then take everything down and begin again unless terminate is
 * set. Other threads hand over work with addRequest() or addSubscription() and stop a round with
 * termDispatcher(), which wake the thread by notify(). dispatcherLock guards requestQueue and
 * openQueues and is held while connected or quiesce changes.
 */
#include "zvx_qmgr_dispatcher.h"

#include <algorithm>

#include "zvx_constants.h"
#include "zvx_msgids.h"
#include "zvx_new.h"
#include "zvx_qmgr_command.h"
#include "zvx_qmgr_connection.h"
#include "zvx_qmgr_link.h"
#include "zvx_qmgr_openqueue.h"
#include "zvx_qmgr_reasons.h"
#include "zvx_qmgr_receiver.h"
#include "zvx_qmgr_subscription.h"
#include "zvx_qmgr_support.h"
#include "zvx_time.h"

using zvx_qmgr::logMsg;
using zvx_qmgr::Scope;

namespace {

ZVX_TRACE_UNIT(tuCtor, "ZVX_Qmgr_Dispatcher::ZVX_Qmgr_Dispatcher");
ZVX_TRACE_UNIT(tuDtor, "ZVX_Qmgr_Dispatcher::~ZVX_Qmgr_Dispatcher");
ZVX_TRACE_UNIT(tuAddRequest, "ZVX_Qmgr_Dispatcher::addRequest");
ZVX_TRACE_UNIT(tuAddSubscription, "ZVX_Qmgr_Dispatcher::addSubscription");
ZVX_TRACE_UNIT(tuTerm, "ZVX_Qmgr_Dispatcher::termDispatcher");
ZVX_TRACE_UNIT(tuRun, "ZVX_Qmgr_Dispatcher::run");
ZVX_TRACE_UNIT(tuConnect, "ZVX_Qmgr_Dispatcher::connectLoop");
ZVX_TRACE_UNIT(tuQueues, "ZVX_Qmgr_Dispatcher::openBrokerQueues");
ZVX_TRACE_UNIT(tuReceiver, "ZVX_Qmgr_Dispatcher::startReceiver");
ZVX_TRACE_UNIT(tuBatch, "ZVX_Qmgr_Dispatcher::dispatchBatch");
ZVX_TRACE_UNIT(tuPut, "ZVX_Qmgr_Dispatcher::putRequest");
ZVX_TRACE_UNIT(tuQuiesce, "ZVX_Qmgr_Dispatcher::quiesceConnection");

bool missing(const char* name) { return !name || !*name; }

}  // namespace

ZVX_Qmgr_Dispatcher::ZVX_Qmgr_Dispatcher(const char* qm, const char* rq, const char* model, int exactReplyQName) {
  Scope t(&tuCtor);
  if (missing(qm) || missing(rq) || missing(model)) {
    // Construction does not fail outright: a nonzero status makes run() return before it connects.
    status = 309;
    logMsg("zvxaqdsp.000", 0, 0, ZVXA049E, "s", "ZVX_Qmgr_Dispatcher");
  }
  zvx_qmgr::copyName(qmgrName, sizeof qmgrName, qm);
  zvx_qmgr::copyName(replyQName, sizeof replyQName, rq);
  zvx_qmgr::copyName(replyQModel, sizeof replyQModel, model);
  if (dispatcherLock.getStatus() != 0) {
    status = 301;
    logMsg("zvxaqdsp.001", 0, 0, ZVXA015E, "ssis", "dispatcherLock", "ZVX_Mutex", dispatcherLock.getStatus(),
           "ZVX_Qmgr_Dispatcher");
  }
  if (ZVX_Thread::getStatus() == ZVX_Thread::UNUSABLE) {
    status = 301;
    logMsg("zvxaqdsp.002", 0, 0, ZVXA015E, "ssis", "base", "ZVX_Thread", ZVX_Thread::getStatus(),
           "ZVX_Qmgr_Dispatcher");
  }
  receiver = ZVX_NewOwned<ZVX_Qmgr_Receiver>(this, qmgrName, replyQName, replyQModel, exactReplyQName);
  if (!receiver) {
    zvx_qmgr::terminateOnNew("ZVX_Qmgr_Dispatcher__ZVX_Qmgr_Receiver");
    status = 305;
  } else if (receiver->getReceiverStatus() != 0) {
    status = 301;
    logMsg("zvxaqdsp.003", 0, 0, ZVXA015E, "ssis", "receiver", "ZVX_Qmgr_Receiver", receiver->getStatus(),
           "ZVX_Qmgr_Dispatcher");
  }
}

ZVX_Qmgr_Dispatcher::~ZVX_Qmgr_Dispatcher() {
  Scope t(&tuDtor);
  // The thread must not outlive what it uses.
  if (getStatus() == ZVX_Thread::RUNNING) {
    termDispatcher(1);
    waitForThreadToFinish();
  }
  // Each round closes its own queues; one left open here is another owner's,
  // and is closed while the connection is still there.
  std::vector<ZVX_Qmgr_OpenQueue*> left;
  {
    ZVX_MutexHold hold(dispatcherLock);
    left = openQueues;
    requestQueue.clear();
  }
  // close() calls removeOpenQueue(), which takes dispatcherLock and changes openQueues, so a copy
  // is walked after the lock is released. The admin and control queues are left to their own
  // destructors.
  for (ZVX_Qmgr_OpenQueue* q : left)
    if (q != adminQueue.get() && q != controlQueue.get()) q->close();
}

int ZVX_Qmgr_Dispatcher::isConnected() {
  ZVX_MutexHold hold(dispatcherLock);
  return connected.load();
}

// Takes no lock; the caller must hold dispatcherLock.
bool ZVX_Qmgr_Dispatcher::isQueued(ZVX_Qmgr_Request* request) const {
  return std::find(requestQueue.begin(), requestQueue.end(), request) != requestQueue.end();
}

// Accepts a request only while connected and not quiescing; 0 means it was refused. A request
// already active gives 1 and is not queued again. The queue holds bare pointers, so a request must
// outlive its stay there.
int ZVX_Qmgr_Dispatcher::addRequest(ZVX_Qmgr_Request* request) {
  Scope t(&tuAddRequest);
  if (!request) return 0;
  ZVX_MutexHold hold(dispatcherLock);
  if (!connected.load() || quiesce.load()) return 0;
  if (request->isActive()) return 1;
  request->setActive(1);
  if (!isQueued(request)) requestQueue.push_back(request);
  notify();
  return 1;
}

// Unlike addRequest(), takes a subscription before there is a connection and leaves it queued for
// the first batch after the connect. A repeated call for an active one reports the connection
// instead: while unconnected the first call gives 1 and the second 0.
int ZVX_Qmgr_Dispatcher::addSubscription(ZVX_Qmgr_Request* request) {
  Scope t(&tuAddSubscription);
  if (!request) return 0;
  ZVX_MutexHold hold(dispatcherLock);
  if (quiesce.load()) return 0;
  if (request->isActive()) return connected.load() ? 1 : 0;
  request->setActive(1);
  if (!isQueued(request)) requestQueue.push_back(request);
  notify();
  return 1;
}

// With 0 only the current round ends and run() connects again; with 1 the thread ends as well.
// quiesceConnection() clears quiesce, while terminate stays set until run() has left its loop.
void ZVX_Qmgr_Dispatcher::termDispatcher(int term) {
  Scope t(&tuTerm);
  {
    ZVX_MutexHold hold(dispatcherLock);
    quiesce.store(1);
    if (term) terminate.store(1);
  }
  if (t.detail()) DUV1_Printf(t.get(), "dispatcher for %s: quiesce, terminate %d", qmgrName, term);
  notify();
}

void ZVX_Qmgr_Dispatcher::retainBrokerResources(int r) {
  {
    ZVX_MutexHold hold(dispatcherLock);
    retain.store(r);
  }
  notify();
}

void ZVX_Qmgr_Dispatcher::setStartReceiveMsg(int start) {
  if (receiver) receiver->setStartReceiveMsg(start);
}

int ZVX_Qmgr_Dispatcher::getStartReceiveMsg() { return receiver ? receiver->getStartReceiveMsg() : 0; }

int ZVX_Qmgr_Dispatcher::hasPendingWithdrawals() {
  {
    ZVX_MutexHold hold(dispatcherLock);
    for (ZVX_Qmgr_Request* r : requestQueue)
      if (r->getRequestType() == ZVX_Qmgr_Request::SUBSCRIPTION && static_cast<ZVX_Qmgr_Subscription*>(r)->isDeregister())
        return 1;
  }
  return receiver && receiver->hasPendingWithdrawals();
}

void ZVX_Qmgr_Dispatcher::settleStartup() {
  // Set before the notify, so that a woken listener finds it. A repeated call only notifies once
  // more, which lets every way out of run() make it.
  startupSettled.store(1);
  if (ZVX_Thread* listener = startupListener.load()) listener->notify();
}

void ZVX_Qmgr_Dispatcher::addOpenQueue(ZVX_Qmgr_OpenQueue* queue) {
  ZVX_MutexHold hold(dispatcherLock);
  if (std::find(openQueues.begin(), openQueues.end(), queue) == openQueues.end()) openQueues.push_back(queue);
}

void ZVX_Qmgr_Dispatcher::removeOpenQueue(ZVX_Qmgr_OpenQueue* queue) {
  ZVX_MutexHold hold(dispatcherLock);
  openQueues.erase(std::remove(openQueues.begin(), openQueues.end(), queue), openQueues.end());
}

int ZVX_Qmgr_Dispatcher::isShuttingDown() const { return pZVXQmgrLink && pZVXQmgrLink->isShutdown(); }

// Uses one connection object for all rounds. The steps of a round check quiesce themselves, so a
// quiesce at any stage falls through to quiesceConnection().
void ZVX_Qmgr_Dispatcher::run() {
  Scope t(&tuRun);
  if (status != 0) {
    settleStartup();
    return;
  }
  connection = ZVX_NewOwned<ZVX_Qmgr_Connection>(qmgrName);
  if (!connection) {
    zvx_qmgr::terminateOnNew("ZVX_Qmgr_Dispatcher__ZVX_Qmgr_Connection");
    settleStartup();
    return;
  }
  while (!terminate.load()) {
    if (isShuttingDown() || status != 0) break;
    connectLoop();
    openBrokerQueues();
    startReceiver();
    // The actual reply queue of this connect, kept for every put.
    char actualReplyQ[49];
    zvx_qmgr::copyName(actualReplyQ, sizeof actualReplyQ, receiver->getActualReplyQName());
    while (!quiesce.load()) {
      // The first batch runs before any wait, so subscriptions queued before the connect go out at
      // once.
      dispatchBatch(actualReplyQ);
      if (!retain.load()) {
        // Without retain the queues are closed after each batch; putRequest() opens them again
        // when needed.
        if (adminQueue && adminQueue->isOpen()) adminQueue->close();
        if (controlQueue && controlQueue->isOpen()) controlQueue->close();
      }
      // A put may have set quiesce during the batch; the round then ends without waiting.
      if (!quiesce.load()) waitForNotify();
    }
    quiesceConnection();
  }
  connection->shutdownConnection();
  connection.reset();
  // Cleared so that a later start of this thread enters the loop again.
  terminate.store(0);
  settleStartup();
  if (t.detail()) DUV1_Printf(t.get(), "dispatcher for %s ended", qmgrName);
}

void ZVX_Qmgr_Dispatcher::connectLoop() {
  Scope t(&tuConnect);
  while (!quiesce.load() && !connected.load()) {
    // Called without dispatcherLock, so a slow connect does not hold up addRequest() or
    // termDispatcher().
    if (connection->connect()) {
      ZVX_MutexHold hold(dispatcherLock);
      connected.store(1);
      break;
    }
    logMsg("zvxaqdsp.004", 1, 1, ZVXA037W, "si", qmgrName, connection->getLastRC());
    // Nothing can be accepted before the next attempt: the collector need not wait.
    settleStartup();
    waitForNotifyMillis(ZVX_Time::scaledMillis(ZVX_Timing::kDispatcherConnectRetry));
  }
}

// The constructors already try to open the queues. A queue that does not open is logged and kept,
// since putRequest() tries again; only a failed allocation ends the round.
void ZVX_Qmgr_Dispatcher::openBrokerQueues() {
  Scope t(&tuQueues);
  if (quiesce.load()) return;
  adminQueue =
      ZVX_NewOwned<ZVX_Qmgr_OpenQueue>(this, ZVX_CONSTR_ADMIN_QUEUE, nullptr, ZVX_QMGR_ADMIN_OPEN_OPTIONS, 0, 0);
  if (!adminQueue) {
    zvx_qmgr::terminateOnNew("ZVX_Qmgr_Dispatcher__ZVX_Qmgr_OpenQueue__CommandQ");
    termDispatcher(0);
    return;
  }
  if (!adminQueue->isOpen())
    logMsg("zvxaqdsp.005", 1, 1, ZVXA038W, "ssi", ZVX_CONSTR_ADMIN_QUEUE, qmgrName, adminQueue->getLastRC());
  controlQueue =
      ZVX_NewOwned<ZVX_Qmgr_OpenQueue>(this, ZVX_CONSTR_CONTROL_QUEUE, nullptr, ZVX_QMGR_ADMIN_OPEN_OPTIONS, 0, 0);
  if (!controlQueue) {
    zvx_qmgr::terminateOnNew("ZVX_Qmgr_Dispatcher__ZVX_Qmgr_OpenQueue__SubscriptionQ");
    termDispatcher(0);
    return;
  }
  if (!controlQueue->isOpen())
    logMsg("zvxaqdsp.006", 1, 1, ZVXA038W, "ssi", ZVX_CONSTR_CONTROL_QUEUE, qmgrName, controlQueue->getLastRC());
}

void ZVX_Qmgr_Dispatcher::startReceiver() {
  Scope t(&tuReceiver);
  if (!quiesce.load()) {
    receiver->prepareStart();
    receiver->reset();
    // The receiver runs in the places of the dispatcher's set.
    receiver->setThreadSet(getThreadSet());
    receiver->start();
    // The timed wait looks again even if no notify comes; only a receiving receiver or a quiesce
    // ends the loop.
    while (!quiesce.load() && !receiver->isReceiving())
      waitForNotifyMillis(ZVX_Time::scaledMillis(ZVX_Timing::kDispatcherReceiverRound));
  }
  // Requests are accepted from here (or, quiescing, not in this round).
  settleStartup();
}

void ZVX_Qmgr_Dispatcher::dispatchBatch(const char* actualReplyQ) {
  Scope t(&tuBatch);
  // A quiesce leaves the requests not yet taken queued for the next connect.
  while (!quiesce.load()) {
    ZVX_Qmgr_Request* request = nullptr;
    {
      // Held just to take one request: the put can reach termDispatcher() and addOpenQueue(),
      // which take this lock themselves.
      ZVX_MutexHold hold(dispatcherLock);
      if (requestQueue.empty()) break;
      request = requestQueue.front();
      requestQueue.pop_front();
    }
    putRequest(request, actualReplyQ);
  }
}

// Fills in the message, makes the request known to the receiver and puts it. A failed put does not
// queue the request again; it leaves the reason in the request and in the log.
void ZVX_Qmgr_Dispatcher::putRequest(ZVX_Qmgr_Request* request, const char* actualReplyQ) {
  Scope t(&tuPut);
  ZVX_JX_Message* message = request->getRequest();
  const int kind = request->getRequestType();
  if (!message || (kind != ZVX_Qmgr_Request::SUBSCRIPTION && kind != ZVX_Qmgr_Request::TRBX_COMMAND)) {
    // Only commands and subscriptions have a queue to go to.
    if (t.error()) DUV1_Printf(t.get(), "request %p of kind %d not put", static_cast<void*>(request), kind);
    // Cleared, or addRequest() would take the request for one still under way and not queue it
    // again.
    request->setActive(0);
    return;
  }
  const bool subscription = kind == ZVX_Qmgr_Request::SUBSCRIPTION;
  auto* sub = subscription ? static_cast<ZVX_Qmgr_Subscription*>(request) : nullptr;
  auto* command = subscription ? nullptr : static_cast<ZVX_Qmgr_TRBXCommand*>(request);
  ZVX_Qmgr_OpenQueue* queue = subscription ? controlQueue.get() : adminQueue.get();
  const char* queueName = subscription ? ZVX_CONSTR_CONTROL_QUEUE : ZVX_CONSTR_ADMIN_QUEUE;

  {
    // Prepared under requestLock: the receiver may be matching on it.
    ZVX_MutexHold hold = request->holdRequest();
    message->setReplyToQueueName(actualReplyQ);
    message->setMessageId(nullptr);
    message->setMessageType(JXMT_REQUEST);
    if (subscription) {
      message->setFormat(JXFMT_RF_HEADER_2);
      message->setReport(JXRO_PASS_CORREL_ID);
      if (sub->isDeregister()) message->setMessageType(JXMT_DATAGRAM);
    } else {
      // Only a command loses its correlation identifier; a subscription keeps its own and asks for
      // it to be passed on.
      message->setCorrelationId(nullptr);
      message->setFormat(JXFMT_XML);
      message->setCharacterSet(JXCCSI_UTF8);
    }
  }

  // Known to the receiver before the put, so that a fast reply finds it.
  if (subscription)
    receiver->addSubscription(sub);
  else
    receiver->addCommand(command);

  JXPMO pmo = JXPMO_DEFAULT;
  pmo.Options = ZVX_QMGR_PUT_OPTIONS;
  // put1 opens a temporary queue under the other user, so it does not need the admin queue to be
  // open.
  bool put1 = command && command->useAlternateUserId();
  bool ok = false;
  int reason = 0;
  if (!queue) {
    reason = ZVX_QMGR_RC_NOT_CONNECTED;
  } else if (!put1 && !queue->isOpen() && !queue->open()) {
    reason = queue->getLastRC();
    logMsg(subscription ? "zvxaqdsp.010" : "zvxaqdsp.007", 1, 1, ZVXA038W, "ssi", queueName, qmgrName, reason);
  } else {
    // The put writes the message identifier: under requestLock, and a
    // quiescing reason is acted on only once that lock is released.
    queue->setDeferQuiesce(1);
    {
      ZVX_MutexHold hold = request->holdRequest();
      ok = put1 ? queue->put1(message, &pmo, command->getAlternateUserId()) : queue->put(message, &pmo);
      reason = queue->getLastRC();
      request->lastPutRC = ok ? 0 : reason;
      if (ok) request->setActiveLocked(1);
    }
    queue->setDeferQuiesce(0);
    // For example, a put failing with JXRC_Q_MGR_QUIESCING sets the pending mark; it is taken here
    // once, quiesce is set, and dispatchBatch() leaves the remaining requests queued.
    if (queue->takeQuiescePending()) termDispatcher(0);
  }
  if (!ok) {
    request->setLastPutRC(reason);
    if (ZVX_Qmgr_OpenQueue::isErrorRC(reason))
      logMsg(subscription ? "zvxaqdsp.011" : "zvxaqdsp.008", 1, 1, ZVXA039E, "ssi", queueName, qmgrName, reason);
    else
      logMsg(subscription ? "zvxaqdsp.012" : "zvxaqdsp.009", 0, 0, ZVXA039E, "ssi", queueName, qmgrName, reason);
  }
  if (t.detail())
    DUV1_Printf(t.get(), "request %p (kind %d) put on %s: %d, reason %d", static_cast<void*>(request), kind,
                queueName, ok, reason);
}

// The order matters: the receiver is told to end, its thread is waited for, remaining queues are
// closed, and only then is the connection dropped that they all use.
void ZVX_Qmgr_Dispatcher::quiesceConnection() {
  Scope t(&tuQuiesce);
  receiver->termReceiver();
  // Told to end: a get waiting on the reply queue ends now, not when its
  // wait runs out. (A quiesce for a failing queue manager ends the get with
  // the failure.)
  if (terminate.load() && connected.load()) receiver->wakeGet();
  adminQueue.reset();
  controlQueue.reset();
  receiver->waitForThreadToFinish();
  std::vector<ZVX_Qmgr_OpenQueue*> left;
  {
    ZVX_MutexHold hold(dispatcherLock);
    left = openQueues;
  }
  for (ZVX_Qmgr_OpenQueue* q : left) q->close();
  if (connected.load() && !connection->disconnect())
    logMsg("zvxaqdsp.013", 0, 0, ZVXA048W, "si", qmgrName, connection->getLastRC());
  // Both flags change in one hold. If quiesce were cleared alone, addRequest() would see connected
  // without quiesce and accept a request with no connection behind it.
  ZVX_MutexHold hold(dispatcherLock);
  connected.store(0);
  quiesce.store(0);
}
