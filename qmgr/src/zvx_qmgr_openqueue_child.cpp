// The queue operations through the child process: the dispatcher's queues on
// the connection's primary pipe connection, a queue with a connection of its
// own (the receiver's reply queue) on the secondary one, which it claims.
#include <cstring>

#include "zvx_msgids.h"
#include "zvx_qmgr_connection.h"
#include "zvx_qmgr_dispatcher.h"
#include "zvx_qmgr_openqueue.h"
#include "zvx_qmgr_reasons.h"
#include "zvx_qmgr_support.h"
#include "zvx_qmgr_unixparent.h"

using zvx_qmgr::logMsg;

namespace {

// The limit is inclusive: a user of 12 characters is passed on by put1ThroughChild, one of 13 is
// refused before anything goes to the channel.
constexpr size_t kUserLength = 12;

// A failure's reason; a failure is never reported with reason 0.
int failureReason(const ZVX_Qmgr_UnixParent& p, int otherwise) {
  return p.getLastRC() != 0 ? static_cast<int>(p.getLastRC()) : otherwise;
}

}  // namespace

// Answers 0 as well when no channel is assigned, as after closeThroughChild, so a 0 does not prove
// that a channel is there.
int ZVX_Qmgr_OpenQueue::isChildChannelDead() const { return unixParent && unixParent->isDead(); }

// Returns 1 with objectHandle and the actual name set, or 0 with the reason in lastRC. A queue
// with its own connection claims a channel and connects it here; any other queue only borrows the
// primary channel, which must be connected already and is never released by this class's close.
int ZVX_Qmgr_OpenQueue::openThroughChild() {
  if (ownConnection) {
    unixParent = connection->getAvailableUnixParent();
    if (!unixParent) {
      lastRC = ZVX_QMGR_RC_NO_PIPE;
      logMsg("zvxaqopn.002", 1, 1, ZVXA037W, "si", qmgrNameInsert(), lastRC);
      return 0;
    }
    if (!unixParent->connect()) {
      lastRC = failureReason(*unixParent, ZVX_QMGR_RC_PIPE_PRESET);
      logMsg("zvxaqopn.001", 1, 1, ZVXA037W, "si", qmgrNameInsert(), lastRC);
      // The reason was read from the channel before it is given back. The pointer is then cleared
      // so that a later closeThroughChild does not disconnect and release a channel this queue no
      // longer holds.
      connection->releaseUnixParent(unixParent);
      unixParent = nullptr;
      return 0;
    }
  } else {
    unixParent = connection->getPrimaryUnixParent();
    if (!unixParent || !unixParent->isConnected()) {
      lastRC = unixParent ? failureReason(*unixParent, ZVX_QMGR_RC_NOT_CONNECTED) : ZVX_QMGR_RC_NOT_CONNECTED;
      logMsg("zvxaqopn.004", 0, 0, ZVXA043E, "ss", queueName, qmgrNameInsert());
      return 0;
    }
  }
  long handle = 0;
  char resolved[49] = {};
  if (unixParent->open(queueName, nullptr, openOptions, &handle, resolved)) {
    objectHandle = static_cast<int>(handle);
    setActualName(resolved);
    return 1;
  }
  lastRC = failureReason(*unixParent, ZVX_QMGR_RC_PIPE_PRESET);
  // Only an unknown name together with a model leads to the second open. With another reason, or
  // without a model, the first failure is final.
  if (lastRC != JXRC_UNKNOWN_OBJECT_NAME || !modelName) {
    logMsg("zvxaqopn.007", 0, 0, ZVXA044W, "ssi", queueName, qmgrNameInsert(), lastRC);
    return 0;
  }
  // No such queue: a dynamic queue from the model.
  handle = 0;
  if (unixParent->open(dynamicName, modelName, openOptions, &handle, resolved)) {
    objectHandle = static_cast<int>(handle);
    setActualName(resolved);
    return 1;
  }
  lastRC = failureReason(*unixParent, ZVX_QMGR_RC_PIPE_PRESET);
  logMsg("zvxaqopn.006", 0, 0, ZVXA044W, "ssi", queueName, qmgrNameInsert(), lastRC);
  return 0;
}

// Goes through every step even when one fails: a failure is logged and turns the result to 0, but
// the handle and the channel are given up all the same.
int ZVX_Qmgr_OpenQueue::closeThroughChild() {
  int ok = 1;
  if (objectHandle != 0) {
    long handle = objectHandle;
    if (unixParent && !unixParent->close(&handle, 0)) {
      lastRC = failureReason(*unixParent, ZVX_QMGR_RC_PIPE_PRESET);
      logMsg("zvxaqopn.011", 0, 0, ZVXA045W, "ssi", queueName, qmgrNameInsert(), lastRC);
      ok = 0;
    }
    if (dispatcher) dispatcher->removeOpenQueue(this);
  }
  objectHandle = 0;
  // Runs also when objectHandle was 0, so a channel claimed by an open that failed later is
  // disconnected and released too. The shared primary channel is merely forgotten below, as other
  // queues work through it.
  if (ownConnection && unixParent) {
    if (!unixParent->disconnect()) {
      lastRC = failureReason(*unixParent, ZVX_QMGR_RC_PIPE_PRESET);
      logMsg("zvxaqopn.012", 0, 0, ZVXA048W, "si", qmgrNameInsert(), lastRC);
      ok = 0;
    }
    if (connection) connection->releaseUnixParent(unixParent);
  }
  unixParent = nullptr;
  return ok;
}

// Returns 1 when message holds something, truncated or not. An empty queue gives 0 without a log
// entry, so the caller has to look at lastRC to tell it from a failure.
int ZVX_Qmgr_OpenQueue::getThroughChild(ZVX_JX_Message* message, JXGMO* getOptions, int bufferLength) {
  lastRC = 0;
  if (!unixParent) {
    lastRC = ZVX_QMGR_RC_NOT_CONNECTED;
    return 0;
  }
  // The channel takes a pointer to a long while the member is an int, hence the local copy;
  // whatever is written through the pointer is not kept.
  long handle = objectHandle;
  if (unixParent->get(&handle, getOptions, message, bufferLength)) return 1;
  lastRC = failureReason(*unixParent, ZVX_QMGR_RC_PIPE_PRESET);
  // A truncated message is a message; the pipe path took the right length already.
  if (lastRC == JXRC_TRUNCATED_MSG_FAILED || lastRC == JXRC_TRUNCATED_MSG_ACCEPTED) return 1;
  if (lastRC == JXRC_NO_MSG_AVAILABLE) return 0;
  if (getFailures.occurs(ZVXA046W, lastRC, queueName))
    logMsg("zvxaqopn.015", 0, 0, ZVXA046W, "ssi", queueName, qmgrNameInsert(), lastRC);
  if (isQueueManagerQuiescing()) quiesceDispatcher();
  return 0;
}

// Writes lastRC only on failure, so the reason means something only after a return of 0.
int ZVX_Qmgr_OpenQueue::putThroughChild(ZVX_JX_Message* message, JXPMO* putOptions) {
  if (!unixParent) {
    lastRC = ZVX_QMGR_RC_NOT_CONNECTED;
    return 0;
  }
  long handle = objectHandle;
  if (unixParent->put(&handle, putOptions, message)) return 1;
  lastRC = failureReason(*unixParent, ZVX_QMGR_RC_PIPE_PRESET);
  logMsg("zvxaqopn.017", 0, 0, ZVXA047W, "ssi", queueName, qmgrNameInsert(), lastRC);
  if (isQueueManagerQuiescing()) quiesceDispatcher();
  return 0;
}

// Works by queue name and not by handle, so the queue need not be open; a connected channel is
// enough.
int ZVX_Qmgr_OpenQueue::put1ThroughChild(ZVX_JX_Message* message, JXPMO* putOptions, const char* user) {
  // The queue's own channel when it has one, else the dispatcher's.
  ZVX_Qmgr_UnixParent* parent = unixParent ? unixParent : (connection ? connection->getPrimaryUnixParent() : nullptr);
  if (!parent || !parent->isConnected()) {
    lastRC = parent ? failureReason(*parent, ZVX_QMGR_RC_NOT_CONNECTED) : ZVX_QMGR_RC_NOT_CONNECTED;
    logMsg("zvxaqopn.004", 0, 0, ZVXA043E, "ss", queueName, qmgrNameInsert());
    return 0;
  }
  // A user longer than the field is refused, never cut.
  if (user && std::strlen(user) > kUserLength) {
    lastRC = JXRC_OPTIONS_ERROR;
    logMsg("zvxaqopn.020", 0, 0, ZVXA074E, "ssi", queueName, qmgrNameInsert(), lastRC);
    return 0;
  }
  if (parent->put1(queueName, putOptions, message, user)) return 1;
  lastRC = failureReason(*parent, ZVX_QMGR_RC_PIPE_PRESET);
  logMsg("zvxaqopn.019", 0, 0, ZVXA047W, "ssi", queueName, qmgrNameInsert(), lastRC);
  // Asks the channel actually used. isChildChannelDead looks at unixParent alone and would miss a
  // dead primary channel when this queue has none of its own.
  if (isQueueManagerQuiescing() || parent->isDead()) quiesceDispatcher();
  return 0;
}
