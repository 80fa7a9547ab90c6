/*
 * Holds one message for a queue manager together with the replies collected for it. issueRequest
 * hands the request to the dispatcher; matchReply tells whether an arrived message belongs to it,
 * addReply stores that message and getNextReply gives the stored ones out, oldest first.
 * requestLock guards the active flag, activation time, last put reason and reply list. A request
 * whose construction failed has status 301 and is not issued.
 */
#include "zvx_qmgr_request.h"

#include <cstring>

#include "zvx_msgids.h"
#include "zvx_new.h"
#include "zvx_qmgr_dispatcher.h"
#include "zvx_qmgr_support.h"
#include "zvx_time.h"

using zvx_qmgr::logMsg;
using zvx_qmgr::Scope;

namespace {

ZVX_TRACE_UNIT(tuCtor, "ZVX_Qmgr_Request::ZVX_Qmgr_Request");
ZVX_TRACE_UNIT(tuDtor, "ZVX_Qmgr_Request::~ZVX_Qmgr_Request");
ZVX_TRACE_UNIT(tuIssue, "ZVX_Qmgr_Request::issueRequest");
ZVX_TRACE_UNIT(tuMatch, "ZVX_Qmgr_Request::matchReply");
ZVX_TRACE_UNIT(tuAdd, "ZVX_Qmgr_Request::addReply");
ZVX_TRACE_UNIT(tuNext, "ZVX_Qmgr_Request::getNextReply");

bool isNone(const JXBYTE* id) {
  for (int i = 0; i < JX_MSG_ID_LENGTH; ++i)
    if (id[i] != 0) return false;
  return true;
}

}  // namespace

ZVX_Qmgr_Request::ZVX_Qmgr_Request() : status(301) {}

ZVX_Qmgr_Request::ZVX_Qmgr_Request(ZVX_JX_Message* msg, ZVX_Qmgr_Dispatcher* disp, ZVX_Qmgr_ReplyHandler* handler)
    : message(msg), dispatcher(disp), replyHandler(handler) {
  Scope t(&tuCtor);
  if (requestLock.getStatus() != 0) {
    status = 301;
    logMsg("zvxaqreq.001", 0, 0, ZVXA015E, "ssis", "requestLock", "ZVX_Mutex", requestLock.getStatus(),
           "ZVX_Qmgr_Request");
  }
  if (!dispatcher || !replyHandler || !message) {
    status = 301;
    logMsg("zvxaqreq.002", 0, 0, ZVXA049E, "s", "ZVX_Qmgr_Request");
  }
}

ZVX_Qmgr_Request::~ZVX_Qmgr_Request() { Scope t(&tuDtor); }

// The status check also protects the dispatcher pointer, as the constructor sets 301 when it is
// null. issued is set even if the dispatcher did not accept the request.
int ZVX_Qmgr_Request::issueRequest() {
  Scope t(&tuIssue);
  if (status != 0) return 0;
  int accepted = dispatcher->addRequest(this);
  issued = 1;
  if (t.detail()) DUV1_Printf(t.get(), "request %p issued, accepted %d", static_cast<void*>(this), accepted);
  return accepted;
}

void ZVX_Qmgr_Request::setActive(int a) {
  ZVX_MutexHold hold(requestLock);
  setActiveLocked(a);
}

// The caller holds requestLock. Deactivating leaves the activation time as it was.
void ZVX_Qmgr_Request::setActiveLocked(int a) {
  active = a;
  if (a) {
    activationMillis = ZVX_Time::monoMillis();
    // Never 0, which stands for "never activated".
    if (activationMillis == 0) activationMillis = 1;
  }
}

int ZVX_Qmgr_Request::isActive() {
  ZVX_MutexHold hold(requestLock);
  return active;
}

int64_t ZVX_Qmgr_Request::getActivationMillis() {
  ZVX_MutexHold hold(requestLock);
  return activationMillis;
}

void ZVX_Qmgr_Request::setLastPutRC(int reason) {
  ZVX_MutexHold hold(requestLock);
  lastPutRC = reason;
}

int ZVX_Qmgr_Request::getLastPutRC() {
  ZVX_MutexHold hold(requestLock);
  return lastPutRC;
}

// A command is recognised by its own message id, which the answer carries as correlation id; other
// request types compare correlation id with correlation id.
int ZVX_Qmgr_Request::matchReply(ZVX_JX_Message* reply) {
  Scope t(&tuMatch);
  if (!reply || !message) return 0;
  const bool command = getRequestType() == TRBX_COMMAND;
  ZVX_MutexHold hold(requestLock);
  const JXBYTE* mine = command ? message->messageIdPointer() : message->correlationIdPointer();
  // Without this test, a request with no id would match every message that has no correlation id.
  if (isNone(mine)) return 0;
  return std::memcmp(reply->correlationIdPointer(), mine, JX_CORREL_ID_LENGTH) == 0 ? 1 : 0;
}

// Takes ownership at once, so the caller must not touch or delete the message afterwards, not even
// when 0 is returned.
int ZVX_Qmgr_Request::addReply(ZVX_JX_Message* arrived) {
  Scope t(&tuAdd);
  std::unique_ptr<ZVX_JX_Message> reply(arrived);
  // Not moved from when the allocation fails: the reply then goes here.
  auto wrapper = ZVX_NewOwned<CollectedReplyMessage>(std::move(reply));
  if (!wrapper) {
    zvx_qmgr::handleAllocFailure("ZVX_Qmgr_Request__CollectedReplyMessage");
    logMsg("zvxaqreq.003", 1, 1, ZVXA042E, "s", dispatcher ? dispatcher->getQmgrName() : "");
    return 0;
  }
  ZVX_MutexHold hold(requestLock);
  replies.push_back(std::move(wrapper));
  return 1;
}

int ZVX_Qmgr_Request::getReplyCount() {
  ZVX_MutexHold hold(requestLock);
  return static_cast<int>(replies.size());
}

// Returns how many were dropped: with 5 replies and keep 2, the 3 oldest go and 3 is returned. A
// keep of 0 empties the list.
int ZVX_Qmgr_Request::dropOldestReplies(size_t keep) {
  // Deleted once the lock is released.
  std::list<std::unique_ptr<CollectedReplyMessage>> dropped;
  {
    ZVX_MutexHold hold(requestLock);
    while (replies.size() > keep) {
      dropped.push_back(std::move(replies.front()));
      replies.pop_front();
    }
  }
  return static_cast<int>(dropped.size());
}

// Returns null when no reply is waiting. Otherwise the caller owns the message and has to delete
// it; the wrapper is destroyed here, after the lock is released.
ZVX_JX_Message* ZVX_Qmgr_Request::getNextReply() {
  Scope t(&tuNext);
  std::unique_ptr<CollectedReplyMessage> wrapper;
  {
    ZVX_MutexHold hold(requestLock);
    if (replies.empty()) return nullptr;
    wrapper = std::move(replies.front());
    replies.pop_front();
  }
  return wrapper->take().release();
}
