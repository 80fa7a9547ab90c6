/*
 * Opens one queue and gets from or puts to it, either with Ijx objects in this process or through
 * a child process. open() chooses by the dispatcher's connection; get() and put() then go by
 * objectHandle, while put1() asks the connection again. Calls return 1 or 0 with the reason in
 * lastRC. An open queue is listed with the dispatcher, so that it can be closed before the
 * disconnect, and a reason that says the queue manager is going ends the dispatcher's round
 * through quiesceDispatcher().
 */
#include "zvx_qmgr_openqueue.h"

#include <algorithm>
#include <cstring>

#include "zvx_msgids.h"
#include "zvx_new.h"
#include "zvx_qmgr_connection.h"
#include "zvx_qmgr_dispatcher.h"
#include "zvx_qmgr_reasons.h"
#include "zvx_qmgr_support.h"

using zvx_qmgr::logMsg;
using zvx_qmgr::Scope;

namespace {

ZVX_TRACE_UNIT(tuOpen, "ZVX_Qmgr_OpenQueue::open");
ZVX_TRACE_UNIT(tuClose, "ZVX_Qmgr_OpenQueue::close");
ZVX_TRACE_UNIT(tuGet, "ZVX_Qmgr_OpenQueue::get");
ZVX_TRACE_UNIT(tuPut, "ZVX_Qmgr_OpenQueue::put");
ZVX_TRACE_UNIT(tuPut1, "ZVX_Qmgr_OpenQueue::put1");

constexpr size_t kDynamicSuffixLimit = 33;  // names this long or longer get no "*"

// A call that returned true with any completion code but JXCC_FAILED counts as done, so a warning
// is no failure.
bool succeeded(bool returned, const IjxErr& object) { return returned && object.completionCode() != JXCC_FAILED; }

// A failure's reason; a failure is never reported with reason 0.
int failureReason(const IjxErr& object, int otherwise) {
  return object.reasonCode() != 0 ? object.reasonCode() : otherwise;
}

}  // namespace

ZVX_Qmgr_OpenQueue::ZVX_Qmgr_OpenQueue() = default;

// Tries to open at once. A failure shows in isOpen() and getLastRC(), and open() can be called
// again. An empty model name counts as none.
ZVX_Qmgr_OpenQueue::ZVX_Qmgr_OpenQueue(ZVX_Qmgr_Dispatcher* disp, const char* qName, const char* model, int options,
                                       int own, int exact)
    : ownConnection(own),
      queueName(qName ? qName : ""),
      modelName(model && *model ? model : nullptr),
      openOptions(options),
      exactName(exact),
      dispatcher(disp) {
  setActualName(queueName);
  open();
}

ZVX_Qmgr_OpenQueue::~ZVX_Qmgr_OpenQueue() {
  if (queueName) close();
  getFailures.end();
}

// These reasons concern the connection or the whole queue manager, not one queue, so callers end
// the dispatcher's round and let it connect anew.
int ZVX_Qmgr_OpenQueue::isQueueManagerQuiescingRC(int reason) {
  switch (reason) {
    case JXRC_CONNECTION_QUIESCING:
    case JXRC_CONNECTION_BROKEN:
    case JXRC_Q_MGR_NOT_AVAILABLE:
    case JXRC_Q_MGR_QUIESCING:
    case JXRC_Q_MGR_STOPPING:
      return 1;
    default:
      return 0;
  }
}

int ZVX_Qmgr_OpenQueue::isErrorRC(int reason) {
  if (reason == 0 || isQueueManagerQuiescingRC(reason)) return 0;
  switch (reason) {
    case JXRC_NO_MSG_AVAILABLE:
    case JXRC_TRUNCATED_MSG_FAILED:
    case JXRC_TRUNCATED_MSG_ACCEPTED:
      return 0;
    default:
      return 1;
  }
}

int ZVX_Qmgr_OpenQueue::takeQuiescePending() {
  int p = quiescePending;
  quiescePending = 0;
  return p;
}

// While deferQuiesce is set the wish is only marked, because the caller holds a lock; it fetches
// the mark with takeQuiescePending() after the release. Otherwise the dispatcher is told at once.
void ZVX_Qmgr_OpenQueue::quiesceDispatcher() {
  if (deferQuiesce)
    quiescePending = 1;
  else if (dispatcher)
    dispatcher->termDispatcher(0);
}

const char* ZVX_Qmgr_OpenQueue::qmgrNameInsert() const { return dispatcher ? dispatcher->getQmgrName() : ""; }

void ZVX_Qmgr_OpenQueue::setActualName(const char* name) { zvx_qmgr::copyName(actualName, sizeof actualName, name); }

// Does nothing on an open queue. After a failure close() removes what was half set up, so the next
// open() starts afresh.
int ZVX_Qmgr_OpenQueue::open() {
  Scope t(&tuOpen);
  lastRC = 0;
  if (isOpen()) return 1;
  if (modelName) {
    size_t n = std::strlen(queueName);
    zvx_qmgr::copyName(dynamicName, sizeof dynamicName, queueName);
    // A name of 32 characters becomes 33 with the star; one of 33 is used as it stands. exactName
    // keeps any name unchanged.
    if (!exactName && n < kDynamicSuffixLimit) std::strcat(dynamicName, "*");
  }
  if (!dispatcher) {
    logMsg("zvxaqopn.010", 0, 0, ZVXA049E, "s", "ZVX_Qmgr_OpenQueue");
    return 0;
  }
  connection = dispatcher->getConnection();
  int opened = 0;
  if (connection && connection->isUnixProcessConnection())
    opened = openThroughChild();
  else
    opened = openInProcess();
  if (opened) {
    // openInProcess() can succeed on the model after the plain name failed; the reason of that
    // first try must not remain.
    lastRC = 0;
    dispatcher->addOpenQueue(this);
    if (t.detail()) DUV1_Printf(t.get(), "queue %s opened as %s", queueName, actualName);
    return 1;
  }
  if (t.error()) DUV1_Printf(t.get(), "queue %s not opened, reason %d", queueName, lastRC);
  if (isQueueManagerQuiescing()) quiesceDispatcher();
  // close() can write its own reason to lastRC; the caller needs the one that stopped the open.
  int reason = lastRC;
  close();
  lastRC = reason;
  return 0;
}

int ZVX_Qmgr_OpenQueue::openInProcess() {
  // The connection to use.
  if (ownConnection) {
    ownQmgrObject = ZVX_NewOwned<IjxMgr>(qmgrNameInsert());
    if (!ownQmgrObject) {
      zvx_qmgr::handleAllocFailure("ZVX_Qmgr_OpenQueue__IjxQueueManager");
      lastRC = ZVX_QMGR_RC_ALLOCATION;
      return 0;
    }
    if (!succeeded(ownQmgrObject->connect(), *ownQmgrObject)) {
      lastRC = failureReason(*ownQmgrObject, ZVX_QMGR_RC_NOT_CONNECTED);
      logMsg("zvxaqopn.003", 1, 1, ZVXA037W, "si", qmgrNameInsert(), lastRC);
      ownQmgrObject.reset();
      return 0;
    }
    qmgrObject = ownQmgrObject.get();
  } else {
    qmgrObject = connection ? connection->getQmgrObject() : nullptr;
    if (!qmgrObject || !qmgrObject->connectionStatus()) {
      lastRC = qmgrObject ? failureReason(*qmgrObject, ZVX_QMGR_RC_NOT_CONNECTED) : ZVX_QMGR_RC_NOT_CONNECTED;
      logMsg("zvxaqopn.005", 0, 0, ZVXA043E, "ss", queueName, qmgrNameInsert());
      qmgrObject = nullptr;
      return 0;
    }
  }

  // The queue itself.
  int opened = openQueueObject(queueName, nullptr, "ZVX_Qmgr_OpenQueue__IjxQueue__Q");
  // 1 gives 1; -1, a failed allocation, gives 0 and skips the model; only 0 goes on.
  if (opened != 0) return opened > 0;
  // Only an unknown name leads on to the model; with any other reason the queue may well exist.
  if (lastRC != JXRC_UNKNOWN_OBJECT_NAME || !modelName) {
    logMsg("zvxaqopn.009", 0, 0, ZVXA044W, "ssi", queueName, qmgrNameInsert(), lastRC);
    return 0;
  }

  // No such queue: a dynamic queue from the model.
  opened = openQueueObject(modelName, dynamicName, "ZVX_Qmgr_OpenQueue__IjxQueue__ModelQ");
  if (opened != 0) return opened > 0;
  logMsg("zvxaqopn.008", 0, 0, ZVXA044W, "ssi", queueName, qmgrNameInsert(), lastRC);
  return 0;
}

// Returns 1 when open, 0 when the queue manager refused, -1 when no object could be made.
// queueObject is kept only on success.
int ZVX_Qmgr_OpenQueue::openQueueObject(const char* name, const char* dynamic, const char* where) {
  queueObject = ZVX_NewOwned<IjxQue>(name);
  if (!queueObject) {
    zvx_qmgr::handleAllocFailure(where);
    lastRC = ZVX_QMGR_RC_ALLOCATION;
    return -1;
  }
  queueObject->setConnectionReference(qmgrObject);
  if (dynamic) queueObject->setDynamicQueueName(dynamic);
  queueObject->setOpenOptions(openOptions);
  if (succeeded(queueObject->open(), *queueObject)) {
    // Read back after the open, since a dynamic queue gets its full name only then.
    setActualName(queueObject->name().text());
    return 1;
  }
  // Taken before the reset, which destroys the object holding it.
  lastRC = failureReason(*queueObject, JXRC_UNEXPECTED_ERROR);
  queueObject.reset();
  return 0;
}

// May be called with nothing open: it then returns 1 and just resets the actual name. open()
// relies on this after a failure.
int ZVX_Qmgr_OpenQueue::close() {
  Scope t(&tuClose);
  int ok = 1;
  if (unixParent || objectHandle != 0)
    ok = closeThroughChild();
  else
    ok = closeInProcess();
  setActualName(queueName);
  return ok;
}

int ZVX_Qmgr_OpenQueue::closeInProcess() {
  int ok = 1;
  if (queueObject) {
    if (!succeeded(queueObject->close(), *queueObject)) {
      lastRC = failureReason(*queueObject, JXRC_UNEXPECTED_ERROR);
      logMsg("zvxaqopn.013", 0, 0, ZVXA045W, "ssi", queueName, qmgrNameInsert(), lastRC);
      ok = 0;
    }
    queueObject.reset();
    if (dispatcher) dispatcher->removeOpenQueue(this);
  }
  if (ownQmgrObject) {
    if (!succeeded(ownQmgrObject->disconnect(), *ownQmgrObject)) {
      lastRC = failureReason(*ownQmgrObject, JXRC_UNEXPECTED_ERROR);
      logMsg("zvxaqopn.014", 0, 0, ZVXA048W, "si", qmgrNameInsert(), lastRC);
      ok = 0;
    }
    ownQmgrObject.reset();
  }
  qmgrObject = nullptr;
  return ok;
}

int ZVX_Qmgr_OpenQueue::get(ZVX_JX_Message* message, JXGMO* getOptions, int bufferLength) {
  Scope t(&tuGet);
  if (!message || !getOptions) return 0;
  int got;
  if (objectHandle != 0) {
    got = getThroughChild(message, getOptions, bufferLength);
  } else if (!queueObject) {
    lastRC = ZVX_QMGR_RC_NOT_CONNECTED;
    return 0;
  } else {
    got = getInProcess(message, getOptions, bufferLength);
  }
  // A message, an empty queue or a quiescing manager ends a run of failures, so the next error
  // starts a new one.
  if (got || !isErrorRC()) getFailures.end();
  return got;
}

// Tries a small buffer first and fetches a longer message in a second get. A result of 1 can come
// with lastRC JXRC_TRUNCATED_MSG_FAILED, so a caller must look at both.
int ZVX_Qmgr_OpenQueue::getInProcess(ZVX_JX_Message* message, JXGMO* getOptions, int bufferLength) {
  lastRC = 0;
  if (bufferLength < 1) bufferLength = 1;
  IjxGmo3 gmo;
  gmo.setWaitInterval(getOptions->WaitInterval);
  gmo.setMatchOptions(JXMO_NONE);
  bool ok;
  if (bufferLength > ZVX_QMGR_SMALL_GET_BUFFER) {
    // No JXGMO_ACCEPT_TRUNCATED_MSG is added here, so a message too long for the small buffer
    // stays on the queue for the second get.
    gmo.setOptions(getOptions->Options);
    ok = succeeded(queueObject->get(*message, gmo, ZVX_QMGR_SMALL_GET_BUFFER), *queueObject);
    if (!ok && queueObject->reasonCode() == JXRC_TRUNCATED_MSG_FAILED) {
      // The buffer is sized from the length the queue manager reported, and
      // the get takes that very message (identified by its message identifier).
      uint32_t total = message->totalMessageLength();
      // With bufferLength 100000, a reported length of 60000 gives 60000, 250000 gives 100000 and
      // the rest is cut, and 0 gives 1.
      uint32_t size = std::min<uint32_t>(std::max<uint32_t>(total, 1), static_cast<uint32_t>(bufferLength));
      gmo.setOptions(getOptions->Options | JXGMO_ACCEPT_TRUNCATED_MSG);
      gmo.setMatchOptions(JXMO_MATCH_MSG_ID);
      ok = succeeded(queueObject->get(*message, gmo, size), *queueObject);
      gmo.setMatchOptions(JXMO_NONE);
    }
  } else {
    gmo.setOptions(getOptions->Options | JXGMO_ACCEPT_TRUNCATED_MSG);
    ok = succeeded(queueObject->get(*message, gmo, static_cast<size_t>(bufferLength)), *queueObject);
  }
  if (ok) {
    message->resizeBuffer(message->messageLength());
    return 1;
  }
  lastRC = failureReason(*queueObject, JXRC_UNEXPECTED_ERROR);
  if (lastRC == JXRC_TRUNCATED_MSG_FAILED) return 1;
  if (lastRC == JXRC_NO_MSG_AVAILABLE) return 0;
  if (getFailures.occurs(ZVXA046W, lastRC, actualName))
    logMsg("zvxaqopn.016", 0, 0, ZVXA046W, "ssi", actualName, qmgrNameInsert(), lastRC);
  if (isQueueManagerQuiescing()) quiesceDispatcher();
  return 0;
}

int ZVX_Qmgr_OpenQueue::put(ZVX_JX_Message* message, JXPMO* putOptions) {
  Scope t(&tuPut);
  lastRC = 0;
  if (!message || !putOptions) return 0;
  if (objectHandle != 0) return putThroughChild(message, putOptions);
  if (!queueObject) {
    lastRC = ZVX_QMGR_RC_NOT_CONNECTED;
    return 0;
  }
  return putInProcess(message, putOptions);
}

int ZVX_Qmgr_OpenQueue::putInProcess(ZVX_JX_Message* message, JXPMO* putOptions) {
  IjxPmo pmo;
  pmo.setOptions(putOptions->Options);
  if (succeeded(queueObject->put(*message, pmo), *queueObject)) return 1;
  lastRC = failureReason(*queueObject, JXRC_UNEXPECTED_ERROR);
  logMsg("zvxaqopn.018", 0, 0, ZVXA047W, "ssi", queueName, qmgrNameInsert(), lastRC);
  if (isQueueManagerQuiescing()) quiesceDispatcher();
  return 0;
}

// Puts one message without using queueObject. A null alternateUser means the user in the message;
// an empty one means, in process, no alternate user at all.
int ZVX_Qmgr_OpenQueue::put1(ZVX_JX_Message* message, JXPMO* putOptions, const char* alternateUser) {
  Scope t(&tuPut1);
  lastRC = 0;
  if (!message || !putOptions) return 0;
  // Holds the text that user may point to until the put is done.
  IjxStr messageUser = message->userId();
  const char* user = alternateUser ? alternateUser : messageUser.text();
  // Asked for here because put1() works without an earlier open().
  connection = dispatcher ? dispatcher->getConnection() : nullptr;
  if (connection && connection->isUnixProcessConnection()) return put1ThroughChild(message, putOptions, user);
  return put1InProcess(message, putOptions, user);
}

int ZVX_Qmgr_OpenQueue::put1InProcess(ZVX_JX_Message* message, JXPMO* putOptions, const char* user) {
  // With its own connection the queue must be open, since qmgrObject is null otherwise.
  IjxMgr* manager = ownConnection ? qmgrObject : (connection ? connection->getQmgrObject() : nullptr);
  if (!manager || !manager->connectionStatus()) {
    lastRC = manager ? failureReason(*manager, ZVX_QMGR_RC_NOT_CONNECTED) : ZVX_QMGR_RC_NOT_CONNECTED;
    logMsg("zvxaqopn.005", 0, 0, ZVXA043E, "ss", queueName, qmgrNameInsert());
    return 0;
  }
  // A separate object keeps the alternate user's authority away from queueObject and its open
  // options.
  auto temporary = ZVX_NewOwned<IjxQue>(queueName);
  if (!temporary) {
    zvx_qmgr::handleAllocFailure("ZVX_Qmgr_OpenQueue__IjxQueue__Q_Put1");
    lastRC = ZVX_QMGR_RC_ALLOCATION;
    return 0;
  }
  temporary->setConnectionReference(manager);
  int options = openOptions;
  if (user && *user) {
    // A user longer than the field is refused, never cut.
    if (!temporary->setAlternateUserId(user)) {
      lastRC = failureReason(*temporary, JXRC_OPTIONS_ERROR);
      logMsg("zvxaqopn.020", 0, 0, ZVXA074E, "ssi", queueName, qmgrNameInsert(), lastRC);
      return 0;
    }
    options |= JXOO_ALTERNATE_USER_AUTHORITY;
  }
  temporary->setOpenOptions(options);
  int ok = 0;
  if (succeeded(temporary->open(), *temporary)) {
    IjxPmo pmo;
    pmo.setOptions(putOptions->Options);
    if (succeeded(temporary->put(*message, pmo), *temporary)) {
      ok = 1;
    } else {
      lastRC = failureReason(*temporary, JXRC_UNEXPECTED_ERROR);
      logMsg("zvxaqopn.022", 0, 0, ZVXA047W, "ssi", queueName, qmgrNameInsert(), lastRC);
      if (isQueueManagerQuiescing()) quiesceDispatcher();
    }
    // The put has decided the result; a failing close changes neither ok nor lastRC.
    temporary->close();
  } else {
    lastRC = failureReason(*temporary, JXRC_UNEXPECTED_ERROR);
    logMsg("zvxaqopn.021", 0, 0, ZVXA044W, "ssi", queueName, qmgrNameInsert(), lastRC);
    if (isQueueManagerQuiescing()) quiesceDispatcher();
  }
  return ok;
}
