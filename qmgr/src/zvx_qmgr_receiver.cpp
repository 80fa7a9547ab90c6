/*
 * Runs a thread that reads a reply queue and hands each message to the request it answers. run
 * opens the queue, issues the known subscriptions again, loops over gets and lets endRun settle
 * what is still waiting. In the loop, matchMessage tries pending commands, then subscriptions,
 * then given-up commands, and timeOutCommands expires commands and sets the next wait.
 * receiverLock guards these lists and is held while reply handlers run; wakeLock keeps the queue
 * from being closed during a wake-up put. The lists hold plain pointers, so a request must outlive
 * its entry.
 */
#include "zvx_qmgr_receiver.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "zvx_constants.h"
#include "zvx_msgids.h"
#include "zvx_new.h"
#include "zvx_qmgr_command.h"
#include "zvx_qmgr_dispatcher.h"
#include "zvx_qmgr_link.h"
#include "zvx_qmgr_openqueue.h"
#include "zvx_qmgr_reasons.h"
#include "zvx_qmgr_subscription.h"
#include "zvx_qmgr_support.h"
#include "zvx_rfh2.h"
#include "zvx_time.h"
#include "zvx_xml_reply.h"

using zvx_qmgr::logMsg;
using zvx_qmgr::Scope;

namespace {

ZVX_TRACE_UNIT(tuCtor, "ZVX_Qmgr_Receiver::ZVX_Qmgr_Receiver");
ZVX_TRACE_UNIT(tuDtor, "ZVX_Qmgr_Receiver::~ZVX_Qmgr_Receiver");
ZVX_TRACE_UNIT(tuRun, "ZVX_Qmgr_Receiver::run");
ZVX_TRACE_UNIT(tuOpen, "ZVX_Qmgr_Receiver::openReplyQueue");
ZVX_TRACE_UNIT(tuReRegister, "ZVX_Qmgr_Receiver::reRegister");
ZVX_TRACE_UNIT(tuLoop, "ZVX_Qmgr_Receiver::receiveLoop");
ZVX_TRACE_UNIT(tuMatch, "ZVX_Qmgr_Receiver::matchMessage");
ZVX_TRACE_UNIT(tuTimeout, "ZVX_Qmgr_Receiver::timeOutCommands");
ZVX_TRACE_UNIT(tuEnd, "ZVX_Qmgr_Receiver::endRun");
ZVX_TRACE_UNIT(tuAddSub, "ZVX_Qmgr_Receiver::addSubscription");
ZVX_TRACE_UNIT(tuWake, "ZVX_Qmgr_Receiver::wakeGet");
ZVX_TRACE_UNIT(tuGetFailed, "ZVX_Qmgr_Receiver::getFailed");

// The longest get wait in agent seconds.
constexpr int kMaxWaitSeconds =
    static_cast<int>(ZVX_Timing::kReceiverGetWaitCap / ZVX_Timing::kCommandTimeoutSecond);

// True when an RFH2 message carries a response folder ("<pscr>"): the
// broker's answer to a publish/subscribe command, not a publication. Every
// length is checked against the data received.
bool hasResponseFolder(const ZVX_JX_Message* m) {
  if (!m->formatIs(JXFMT_RF_HEADER_2)) return false;
  // The integers in the header are in the sender's byte order; when it differs from this
  // machine's, the walk has to swap them.
  bool reversed = (m->encoding() & JXENC_INTEGER_MASK) != (JXENC_NATIVE & JXENC_INTEGER_MASK);
  bool response = false;
  ZVX_RFH2Walk(m->dataPointer(), m->dataLength(), reversed, nullptr, [&](const ZVX_RFH2Folder& f) {
    // The length test comes first because the comparison reads 6 bytes; a 5-byte folder is never
    // compared. The callback returns false at a match, since visiting a further folder would
    // overwrite response.
    response = f.length >= 6 && std::memcmp(f.data, "<pscr>", 6) == 0;
    return !response;
  });
  return response;
}

// The completion result of the broker's answer (copied into result), or
// false when the message is no such answer.
bool completionOf(ZVX_JX_Message* m, char* result, size_t size, unsigned long* reason) {
  // The result text belongs to the parsed reply, which ends with this function, hence the copy for
  // the caller. reason is written only when true is returned.
  ZVX_XML_ReplyMessage parsed(m, XML_PUBSUB_MESSAGE);
  if (parsed.getStatus() != 0) return false;
  const char* r = parsed.getOverallCompletionResult();
  if (!r) return false;
  zvx_qmgr::copyName(result, static_cast<int>(size), r);
  *reason = parsed.getOverallCompletionReason();
  return true;
}

}  // namespace

ZVX_Qmgr_Receiver::ZVX_Qmgr_Receiver(ZVX_Qmgr_Dispatcher* disp, const char* qm, const char* rq, const char* model,
                                     int exact)
    : qmgrName(qm ? qm : ""),
      replyQName(rq ? rq : ""),
      replyQModel(model),
      dispatcher(disp),
      exactReplyQName(exact) {
  Scope t(&tuCtor);
  // Until openReplyQueue stores the name the queue was really opened under, the requested name
  // stands in for it.
  zvx_qmgr::copyName(actualReplyQName, sizeof actualReplyQName, replyQName);
  if (receiverLock.getStatus() != 0) {
    status = 301;
    logMsg("zvxaqrcv.001", 0, 0, ZVXA015E, "ssis", "receiverLock", "ZVX_Mutex", receiverLock.getStatus(),
           "ZVX_Qmgr_Receiver");
  }
  if (wakeLock.getStatus() != 0) {
    status = 301;
    logMsg("zvxaqrcv.010", 0, 0, ZVXA015E, "ssis", "wakeLock", "ZVX_Mutex", wakeLock.getStatus(), "ZVX_Qmgr_Receiver");
  }
  if (ZVX_Thread::getStatus() == ZVX_Thread::UNUSABLE) {
    status = 301;
    logMsg("zvxaqrcv.002", 0, 0, ZVXA015E, "ssis", "base", "ZVX_Thread", ZVX_Thread::getStatus(),
           "ZVX_Qmgr_Receiver");
  }
  // With an unusable lock or thread base, terminate starts as 1, so run skips the open and goes
  // straight to endRun.
  terminate.store(status != 0 ? 1 : 0);
}

ZVX_Qmgr_Receiver::~ZVX_Qmgr_Receiver() {
  Scope t(&tuDtor);
  // The thread uses the queue and the lists, so it must have ended before they are torn down
  // below.
  if (getStatus() == ZVX_Thread::RUNNING) {
    termReceiver();
    waitForThreadToFinish();
  }
  replyQueue.reset();
  ZVX_MutexHold hold(receiverLock);
  pendingCommands.clear();
  // Given-up commands are still marked active, which keeps their owners from destroying them; this
  // lets them go.
  for (GivenUp& g : givenUp) g.command->setActive(0);
  givenUp.clear();
  subscriptions.clear();
}

void ZVX_Qmgr_Receiver::setStartReceiveMsg(int start) {
  // The exchange yields the previous value, so only the change from stopped to started wakes the
  // thread waiting in receiveLoop; setting 1 twice notifies once.
  int old = startFlag.exchange(start);
  if (start && !old) notify();
}

int ZVX_Qmgr_Receiver::isReceiving() {
  ZVX_MutexHold hold(receiverLock);
  return receiving;
}

// terminate is set before the notify so that the woken thread sees it. The notify ends a
// waitForNotifyMillis; a get in progress ends through the message from wakeGet or when its wait
// runs out.
void ZVX_Qmgr_Receiver::termReceiver() {
  {
    ZVX_MutexHold hold(receiverLock);
    terminate.store(1);
  }
  notify();
}

// Ends a blocking get by putting a small message on the receiver's own reply queue, where
// receiveLoop knows it by its format and drops it. wakeLock is held until the put is done, so
// endRun has to wait before it closes the queue.
void ZVX_Qmgr_Receiver::wakeGet() {
  Scope t(&tuWake);
  ZVX_MutexHold hold(wakeLock);
  // run sets this flag only after openReplyQueue has stored the actual name, so the name used
  // below is that of the open queue.
  if (!replyQueueOpen) return;
  auto wake = ZVX_NewOwned<ZVX_JX_Message>();
  if (!wake) {
    // The get then ends when its wait runs out.
    zvx_qmgr::handleAllocFailure("ZVX_Qmgr_Receiver__ZVX_JX_Message__Wake");
    return;
  }
  wake->setFormat(kWakeFormat);
  wake->setMessageType(JXMT_DATAGRAM);
  wake->setPersistence(JXPER_NOT_PERSISTENT);
  wake->setExpiry(kWakeExpiryTenths);
  // Put through the dispatcher's connection, on whose thread this runs.
  char name[49];
  zvx_qmgr::copyName(name, sizeof name, actualReplyQName);
  ZVX_Qmgr_OpenQueue queue(dispatcher, name, nullptr, ZVX_QMGR_ADMIN_OPEN_OPTIONS, 0, 0);
  JXPMO pmo = JXPMO_DEFAULT;
  pmo.Options = ZVX_QMGR_PUT_OPTIONS;
  int put = queue.isOpen() && queue.put(wake.get(), &pmo);
  if (t.detail()) DUV1_Printf(t.get(), "wake-up put on %s: %d, reason %d", name, put, queue.getLastRC());
}

// A deregistration stays in the list until the broker's answer is matched or the run ends, so
// finding one means a withdrawal is still open.
int ZVX_Qmgr_Receiver::hasPendingWithdrawals() {
  ZVX_MutexHold hold(receiverLock);
  return std::any_of(subscriptions.begin(), subscriptions.end(),
                     [](ZVX_Qmgr_Subscription* s) { return s->isDeregister(); });
}

// Takes back the terminate of an earlier termReceiver, so it has to come before the thread is
// started again. A receiver with a bad status stays terminated.
void ZVX_Qmgr_Receiver::prepareStart() {
  ZVX_MutexHold hold(receiverLock);
  terminate.store(status != 0 ? 1 : 0);
}

// A command added twice is listed once; otherwise one reply would remove one entry and the other
// would time out later.
void ZVX_Qmgr_Receiver::addCommand(ZVX_Qmgr_TRBXCommand* command) {
  ZVX_MutexHold hold(receiverLock);
  if (std::find(pendingCommands.begin(), pendingCommands.end(), command) == pendingCommands.end())
    pendingCommands.push_back(command);
}

void ZVX_Qmgr_Receiver::addSubscription(ZVX_Qmgr_Subscription* subscription) {
  Scope t(&tuAddSub);
  ZVX_MutexHold hold(receiverLock);
  if (std::find(subscriptions.begin(), subscriptions.end(), subscription) != subscriptions.end()) return;
  // Deregistrations are tried first when a message is matched.
  if (subscription->isDeregister())
    subscriptions.push_front(subscription);
  else
    subscriptions.push_back(subscription);
}

int ZVX_Qmgr_Receiver::getPendingCount() {
  ZVX_MutexHold hold(receiverLock);
  return static_cast<int>(pendingCommands.size());
}

int ZVX_Qmgr_Receiver::getSubscriptionCount() {
  ZVX_MutexHold hold(receiverLock);
  return static_cast<int>(subscriptions.size());
}

// The order matters: the subscriptions are issued only once the new queue's name is known, and
// receiving is set before the dispatcher is notified, so that it finds the flag set when it looks.
// endRun follows in every case, also after a failed open, because commands may already be waiting.
void ZVX_Qmgr_Receiver::run() {
  Scope t(&tuRun);
  if (!terminate.load() && openReplyQueue()) {
    {
      ZVX_MutexHold hold(wakeLock);
      replyQueueOpen = 1;
    }
    reRegister();
    {
      ZVX_MutexHold hold(receiverLock);
      receiving = 1;
    }
    if (dispatcher) dispatcher->notify();
    receiveLoop();
  }
  endRun();
}

// Blocks until the queue is open or terminate is set, trying again after each retry wait. The
// constructor makes the first attempt, which is why the loop tests isOpen before calling open.
int ZVX_Qmgr_Receiver::openReplyQueue() {
  Scope t(&tuOpen);
  replyQueue = ZVX_NewOwned<ZVX_Qmgr_OpenQueue>(dispatcher, replyQName, replyQModel, ZVX_QMGR_REPLY_OPEN_OPTIONS,
                                                1, exactReplyQName);
  if (!replyQueue) {
    zvx_qmgr::terminateOnNew("ZVX_Qmgr_Receiver__ZVX_Qmgr_OpenQueue__ReplyQ");
    return 0;
  }
  while (!replyQueue->isOpen() && !terminate.load()) {
    logMsg("zvxaqrcv.003", 1, 1, ZVXA038W, "ssi", replyQName, qmgrName, replyQueue->getLastRC());
    waitForNotifyMillis(ZVX_Time::scaledMillis(ZVX_Timing::kReceiverOpenRetry));
    // The wait may have been ended by termReceiver, so terminate is tested again before another
    // open.
    if (!terminate.load()) replyQueue->open();
  }
  if (!replyQueue->isOpen()) return 0;
  zvx_qmgr::copyName(actualReplyQName, sizeof actualReplyQName, replyQueue->getActualQName());
  if (t.detail()) DUV1_Printf(t.get(), "reply queue %s open as %s", replyQName, actualReplyQName);
  return 1;
}

// Works on a snapshot, so receiverLock is free while the dispatcher takes the requests. Each
// subscription is made inactive first because its earlier registration named the old queue.
void ZVX_Qmgr_Receiver::reRegister() {
  Scope t(&tuReRegister);
  std::vector<ZVX_Qmgr_Subscription*> known;
  {
    ZVX_MutexHold hold(receiverLock);
    known.assign(subscriptions.begin(), subscriptions.end());
  }
  // Put again, so that the broker learns the new reply queue.
  for (ZVX_Qmgr_Subscription* s : known) {
    s->setActive(0);
    int accepted = dispatcher ? dispatcher->addRequest(s) : 0;
    if (t.detail()) DUV1_Printf(t.get(), "subscription %p registered again: %d", static_cast<void*>(s), accepted);
  }
}

// The inner loop takes messages until a get brings none; the outer one then expires commands and
// computes the next wait. Waits are counted in agent seconds and scaled to milliseconds only where
// they are used.
void ZVX_Qmgr_Receiver::receiveLoop() {
  Scope t(&tuLoop);
  JXGMO gmo = JXGMO_DEFAULT;
  gmo.Options = ZVX_QMGR_GET_OPTIONS;
  ZVX_QmgrLink* agent = pZVXQmgrLink;
  int timeoutInterval = agent ? agent->getCommandTimeoutInterval() : kMaxWaitSeconds;
  // An interval of 0, a negative one or one above the maximum falls back to kMaxWaitSeconds.
  const int cap = timeoutInterval > 0 && timeoutInterval <= kMaxWaitSeconds ? timeoutInterval : kMaxWaitSeconds;
  int maxLength = agent ? agent->getMaximumMessageLength() : 0;
  if (maxLength <= 0) maxLength = 10240 * 1024;
  // One byte more than allowed makes an oversized message visible. Without an agent the maximum is
  // 10240 * 1024 = 10485760 and the buffer 10485761, so a data length of 10485761 means the limit
  // was exceeded.
  const int bufferLength = maxLength + 1;
  int wait = cap;
  getWait.store(wait);
  // Kept from one get to the next until a message arrives.
  std::unique_ptr<ZVX_JX_Message> message;

  while (!terminate.load()) {
    if (replyQueue->isQueueManagerQuiescing()) break;
    // A zero wait still waits a second; the wait is in (scaled) agent seconds.
    const int64_t waitMillis =
        wait > 0 ? ZVX_Time::scaledMillis(static_cast<int64_t>(wait) * ZVX_Timing::kCommandTimeoutSecond)
                 : ZVX_Time::scaledMillis(ZVX_Timing::kReceiverMinGetWait);
    gmo.WaitInterval = static_cast<JXLONG>(std::min<int64_t>(waitMillis, 0x7FFFFFFF));
    bool got = true;
    while (!terminate.load() && got) {
      // While stopped, messages stay on the queue; the thread sleeps until setStartReceiveMsg or
      // termReceiver notifies it or the wait runs out.
      if (!startFlag.load()) {
        waitForNotifyMillis(waitMillis);
        continue;
      }
      if (!message) {
        message = ZVX_NewOwned<ZVX_JX_Message>();
        if (!message) {
          zvx_qmgr::handleAllocFailure("ZVX_Qmgr_Receiver__ZVX_JX_Message");
          logMsg("zvxaqrcv.004", 1, 1, ZVXA042E, "s", qmgrName);
          break;
        }
      }
      got = replyQueue->get(message.get(), &gmo, bufferLength) != 0;
      // A get that merely found nothing also proves the queue works, so it ends the run of
      // failures and the retry wait just as a message does.
      if (got || !replyQueue->isErrorRC()) {
        getFailures.end();
        retryWait.store(0);
      }
      if (got && message->formatIs(kWakeFormat)) {
        // Put to end the get; the message object is kept for the next one.
        if (t.detail()) DUV1_Printf(t.get(), "wake-up taken from %s", actualReplyQName);
        continue;
      }
      if (got) {
        // The message is over the limit but is still matched, so its request does not wait for
        // nothing.
        if (message->dataLength() == static_cast<uint32_t>(bufferLength))
          logMsg("zvxaqrcv.009", 1, 1, ZVXA158E, "ss", actualReplyQName, qmgrName);
        // From here the message belongs to a request or is deleted.
        matchMessage(std::move(message));
      } else if (replyQueue->isErrorRC()) {
        message.reset();
        getFailed();
      }
    }
    // The result bounds the next get as well as the pause after a failed one. With a retry wait of
    // 8 and a command due in 3 the pause is 3 seconds; with a command due in 0 it is 1.
    wait = timeOutCommands(cap);
    getWait.store(wait);
    // After a failed get the next one waits, but a pending command is still
    // timed out when its time comes.
    if (const int retry = retryWait.load(); retry > 0 && !terminate.load())
      waitForNotifyMillis(ZVX_Time::scaledMillis(static_cast<int64_t>(std::max(1, std::min(retry, wait))) *
                                                 ZVX_Timing::kCommandTimeoutSecond));
  }
}

// Doubles the wait up to the ceiling. With a ceiling of 60, and a first wait no longer than that,
// 20 becomes 40, 40 becomes 60 and 60 stays. Comparing with half the ceiling avoids doubling a
// value that could overflow. A ceiling of 0 or less selects the built-in one, and the result is
// never below the first wait.
int ZVX_Qmgr_Receiver::nextRetryWait(int previous, int ceiling) {
  const int first = static_cast<int>(ZVX_Timing::kReceiverGetRetryFirst / ZVX_Timing::kCommandTimeoutSecond);
  if (ceiling <= 0)
    ceiling = static_cast<int>(ZVX_Timing::kReceiverGetRetryCeiling / ZVX_Timing::kCommandTimeoutSecond);
  const int next = previous <= 0 ? first : previous > ceiling / 2 ? ceiling : previous * 2;
  return std::max(first, next);
}

// Only sets the retry wait. receiveLoop does the waiting after timeOutCommands, so a broken queue
// does not keep commands from expiring.
void ZVX_Qmgr_Receiver::getFailed() {
  Scope t(&tuGetFailed);
  const int reason = replyQueue->getLastRC();
  if (getFailures.occurs(ZVXA120E, reason, actualReplyQName))
    logMsg("zvxaqrcv.006", 1, 1, ZVXA120E, "ssi", actualReplyQName, qmgrName, reason);
  retryWait.store(nextRetryWait(retryWait.load(), dispatcher ? dispatcher->getRetryCeilingSeconds() : 0));
  if (t.detail()) DUV1_Printf(t.get(), "get failed with %d; next get in %d s", reason, retryWait.load());
}

// Owns the message: it goes to the first request that matches, or is destroyed on return.
// receiverLock is held throughout, handler calls included.
void ZVX_Qmgr_Receiver::matchMessage(std::unique_ptr<ZVX_JX_Message> message) {
  Scope t(&tuMatch);
  ZVX_MutexHold hold(receiverLock);
  // addReply takes the message, also when it fails.
  for (auto it = pendingCommands.begin(); it != pendingCommands.end(); ++it) {
    ZVX_Qmgr_TRBXCommand* command = *it;
    if (!command->matchReply(message.get())) continue;
    // When the reply cannot be stored it is already gone, and the command stays pending until it
    // times out.
    if (command->addReply(message.release())) {
      pendingCommands.erase(it);
      command->setActive(0);
      if (ZVX_Qmgr_ReplyHandler* h = command->getReplyHandler()) h->processReply(command);
    }
    return;
  }
  for (ZVX_Qmgr_Subscription* s : subscriptions) {
    if (!s->matchReply(message.get())) continue;
    // A registration stays in the list after a match, since many publications may follow. The
    // broker's answer has to be examined before addReply gives the message away, and a refusal is
    // still passed to the handler.
    if (!s->isDeregister()) {
      // A registration the broker refused is put again when it is issued again.
      if (hasResponseFolder(message.get())) {
        char result[64];
        unsigned long reason = 0;
        if (completionOf(message.get(), result, sizeof result, &reason) &&
            std::strcmp(result, ZVX_CONSTR_PS_OK) != 0) {
          s->setActive(0);
          if (t.detail()) DUV1_Printf(t.get(), "registration %p refused: %s", static_cast<void*>(s), result);
        }
      }
      if (s->addReply(message.release()))
        if (ZVX_Qmgr_ReplyHandler* h = s->getReplyHandler()) h->processReply(s);
      return;
    }
    char result[64];
    unsigned long reason = 0;
    // Only the broker's answer completes a deregistration; after any other message it stays listed
    // and goes on waiting.
    if (!completionOf(message.get(), result, sizeof result, &reason)) {
      // A late publication for a subscription being withdrawn.
      if (t.detail()) DUV1_Printf(t.get(), "publication for deregistration %p discarded", static_cast<void*>(s));
      return;
    }
    if (std::strcmp(result, ZVX_CONSTR_PS_OK) != 0)
      logMsg("zvxaqrcv.008", 0, 0, ZVXA124W, "ssi", qmgrName, result, static_cast<int>(reason));
    // The outcome is kept for later because the withdrawal is completed even if the answer could
    // not be stored or reports an error. The handler runs last, when both subscriptions are
    // inactive and off the list.
    int added = s->addReply(message.release());
    ZVX_Qmgr_Subscription* original = s->getOriginalSubscription();
    s->setActive(0);
    if (original) original->setActive(0);
    // Changes the list the enclosing loop is walking, so the loop must not go on afterwards; the
    // return below sees to that.
    removeSubscriptionLocked(s);
    if (original) removeSubscriptionLocked(original);
    if (added)
      if (ZVX_Qmgr_ReplyHandler* h = s->getReplyHandler()) h->processReply(s);
    return;
  }
  // These commands have timed out but are kept for a while in case the answer still comes. If it
  // cannot be stored, the entry stays until its deadline.
  for (auto it = givenUp.begin(); it != givenUp.end(); ++it) {
    ZVX_Qmgr_TRBXCommand* command = it->command;
    if (!command->matchReply(message.get())) continue;
    if (command->addReply(message.release())) {
      givenUp.erase(it);
      // The handler takes it before it stops being active, so that its owner
      // cannot destroy it in between.
      if (ZVX_Qmgr_ReplyHandler* h = command->getReplyHandler()) h->processLateReply(command);
      command->setActive(0);
    }
    if (t.detail()) DUV1_Printf(t.get(), "late reply for given-up command %p", static_cast<void*>(command));
    return;
  }
  logMsg("zvxaqrcv.005", 0, 0, ZVXA040W, "s", qmgrName);
  if (t.error() && message->bufferPointer())
    DUV1_Dump(t.get(), "unmatched message", message->bufferPointer(), message->messageLength());
}

// The caller holds receiverLock. A subscription that is not listed is ignored.
void ZVX_Qmgr_Receiver::removeSubscriptionLocked(ZVX_Qmgr_Subscription* subscription) {
  subscriptions.erase(std::remove(subscriptions.begin(), subscriptions.end(), subscription), subscriptions.end());
}

// Returns the wait for the next get: the shortest remaining time, at most cap and at least 0. With
// a cap of 30 and commands due in 12 and 5 it returns 5. A remaining time of 0 has not expired
// yet; only a negative one has.
int ZVX_Qmgr_Receiver::timeOutCommands(int cap) {
  Scope t(&tuTimeout);
  int wait = cap;
  ZVX_MutexHold hold(receiverLock);
  for (auto it = pendingCommands.begin(); it != pendingCommands.end();) {
    ZVX_Qmgr_TRBXCommand* command = *it;
    int remaining = command->getRemainingTime();
    if (remaining >= 0) {
      wait = std::max(0, std::min(wait, remaining));
      ++it;
      continue;
    }
    logMsg("zvxaqrcv.007", 0, 0, ZVXA041W, "s", qmgrName);
    ZVX_Qmgr_ReplyHandler* h = command->getReplyHandler();
    // The handler decides: 0 gives the command up, anything else restarts its time-out. Without a
    // handler it is given up.
    int keep = h ? h->processTimeout(command) : 0;
    if (keep == 0) {
      // A late reply can only come if the request was put, so a failed put gets no grace period.
      // While kept in givenUp the command stays active, which stops its owner from destroying it.
      const int64_t late = h && command->getLastPutRC() == 0 ? h->lateReplyKeep() : 0;
      if (late > 0)
        givenUp.push_back({command, ZVX_Time::deadlineAfterMillis(ZVX_Time::scaledMillis(late))});
      else
        command->setActive(0);
      it = pendingCommands.erase(it);
    } else {
      // Its time-out starts anew.
      command->setActive(1);
      wait = std::max(0, std::min(wait, command->getRemainingTime()));
      ++it;
    }
  }
  const auto now = ZVX_Time::monoNow();
  for (auto it = givenUp.begin(); it != givenUp.end();) {
    if (it->until <= now) {
      it->command->setActive(0);
      it = givenUp.erase(it);
    } else {
      ++it;
    }
  }
  return wait;
}

void ZVX_Qmgr_Receiver::endRun() {
  Scope t(&tuEnd);
  getFailures.end();
  retryWait.store(0);
  {
    // Not while a wake-up is being put on it.
    ZVX_MutexHold hold(wakeLock);
    replyQueueOpen = 0;
  }
  replyQueue.reset();
  ZVX_MutexHold hold(receiverLock);
  receiving = 0;
  // Nothing will read replies any more, so each command is ended through its handler. Unlike in
  // timeOutCommands, the handler's answer is ignored and no command is restarted. The reason is
  // set beforehand so that the handler can see why.
  while (!pendingCommands.empty()) {
    ZVX_Qmgr_TRBXCommand* command = pendingCommands.front();
    pendingCommands.pop_front();
    command->setLastPutRC(JXRC_Q_MGR_NOT_AVAILABLE);
    if (ZVX_Qmgr_ReplyHandler* h = command->getReplyHandler()) h->processTimeout(command);
    command->setActive(0);
  }
  for (GivenUp& g : givenUp) g.command->setActive(0);
  givenUp.clear();
  // Deregistrations end with their originals; registrations stay for the next start.
  std::vector<ZVX_Qmgr_Subscription*> withdrawn;
  // Collected first, because removing entries inside this loop would invalidate its iterator.
  for (ZVX_Qmgr_Subscription* s : subscriptions)
    if (s->isDeregister()) withdrawn.push_back(s);
  for (ZVX_Qmgr_Subscription* s : withdrawn) {
    ZVX_Qmgr_Subscription* original = s->getOriginalSubscription();
    s->setActive(0);
    removeSubscriptionLocked(s);
    if (original) {
      original->setActive(0);
      removeSubscriptionLocked(original);
    }
  }
}
