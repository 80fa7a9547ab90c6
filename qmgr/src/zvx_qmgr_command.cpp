/*
 * Builds commands for the queue manager and works out how long each may still wait for its reply.
 * buildOwned wraps the XML text in a message and hands that to a new command, whose base class
 * owns it from then on. The remaining time counts from the activation time kept by the base class,
 * so a command must be activated before its time-out means anything. A failed copy of an
 * identifier or alternate user shows as status 301.
 */
#include "zvx_qmgr_command.h"

#include <cstring>

#include "zvx_msgids.h"
#include "zvx_new.h"
#include "zvx_qmgr_support.h"
#include "zvx_time.h"

using zvx_qmgr::logMsg;
using zvx_qmgr::Scope;

namespace {

ZVX_TRACE_UNIT(tuBuild, "ZVX_Qmgr_TRBXCommand::buildCommand");
ZVX_TRACE_UNIT(tuCtor, "ZVX_Qmgr_TRBXCommand::ZVX_Qmgr_TRBXCommand");
ZVX_TRACE_UNIT(tuAltUser, "ZVX_Qmgr_TRBXCommand::setAlternateUserId");

// A private copy of text, or empty (failed: *failed set).
std::unique_ptr<char[]> copyText(const char* text, const char* where, int* failed) {
  // Null text gives null without setting failed, so callers must test failed and not the pointer.
  if (!text) return nullptr;
  size_t n = std::strlen(text);
  std::unique_ptr<char[]> copy(ZVX_NewArray<char>(n + 1));
  if (!copy) {
    zvx_qmgr::handleAllocFailure(where);
    *failed = 1;
    return nullptr;
  }
  std::memcpy(copy.get(), text, n + 1);
  return copy;
}

void allocFailed(int terminate, const char* where) {
  if (terminate)
    zvx_qmgr::terminateOnNew(where);
  else
    zvx_qmgr::handleAllocFailure(where);
}

}  // namespace

// Returns null when the message or command cannot be made. A command whose identifiers could not
// be copied is still returned, so the caller has to check its status.
std::unique_ptr<ZVX_Qmgr_TRBXCommand> ZVX_Qmgr_TRBXCommand::buildOwned(const char* xml,
                                                                      ZVX_Qmgr_Dispatcher* dispatcher,
                                                                      ZVX_Qmgr_ReplyHandler* handler, int timeout,
                                                                      int terminateOnAllocFailure, int commandType,
                                                                      const char* id1, const char* id2) {
  Scope t(&tuBuild);
  auto message = ZVX_NewOwned<ZVX_JX_Message>();
  if (!message) {
    allocFailed(terminateOnAllocFailure, "ZVX_Qmgr_TRBXCommand__ZVX_JX_Message");
    return nullptr;
  }
  size_t length = xml ? std::strlen(xml) : 0;
  // Null or empty text skips the write and still yields a command.
  if (length > 0 && !message->write(length, xml)) {
    logMsg("zvxaqcmd.002", 0, 0, ZVXA097E, "");
    return nullptr;
  }
  // The message goes in as a raw pointer: if no command results, the local owner still deletes it,
  // and on success it must be released or it would be deleted twice.
  auto command =
      ZVX_NewOwned<ZVX_Qmgr_TRBXCommand>(message.get(), dispatcher, handler, timeout, commandType, id1, id2);
  if (!command) {
    allocFailed(terminateOnAllocFailure, "ZVX_Qmgr_TRBXCommand__ZVX_Qmgr_TRBXCommand");
    return nullptr;
  }
  // The command owns the message now.
  (void)message.release();
  if (t.detail()) DUV1_Printf(t.get(), "command type %d built, %zu bytes", commandType, length);
  return command;
}

ZVX_Qmgr_TRBXCommand::ZVX_Qmgr_TRBXCommand(ZVX_JX_Message* message, ZVX_Qmgr_Dispatcher* dispatcher,
                                           ZVX_Qmgr_ReplyHandler* handler, int to, int type, const char* i1,
                                           const char* i2)
    : ZVX_Qmgr_Request(message, dispatcher, handler), timeout(to), commandType(type) {
  Scope t(&tuCtor);
  int failed = 0;
  id1 = copyText(i1, "ZVX_Qmgr_TRBXCommand__id1", &failed);
  id2 = copyText(i2, "ZVX_Qmgr_TRBXCommand__id2", &failed);
  if (failed) setStatus(301);
}

ZVX_Qmgr_TRBXCommand::~ZVX_Qmgr_TRBXCommand() = default;

// With a second of 1000 ms and a timeout of 30, 30999 ms elapsed count as 30 and leave 0; 31000 ms
// leave -1.
int ZVX_Qmgr_TRBXCommand::getRemainingTimeAt(int64_t monoMillis) {
  int64_t since = getActivationMillis();
  int64_t elapsedMs = monoMillis - since;
  // The caller's clock reading may be older than the activation.
  if (elapsedMs < 0) elapsedMs = 0;
  // Whole seconds of the agent's (scaled) time.
  int64_t second = ZVX_Time::scaledMillis(ZVX_Timing::kCommandTimeoutSecond);
  // Scaling may bring the second down to 0, which must not become the divisor.
  int64_t elapsed = elapsedMs / (second > 0 ? second : 1);
  int64_t remaining = static_cast<int64_t>(timeout) - elapsed;
  // Keeps a very long wait within the range of int.
  if (remaining < -1000000) remaining = -1000000;
  return static_cast<int>(remaining);
}

int ZVX_Qmgr_TRBXCommand::getRemainingTime() { return getRemainingTimeAt(ZVX_Time::monoMillis()); }

// 0 remaining is not yet exceeded, so a command gets up to one second beyond its timeout.
int ZVX_Qmgr_TRBXCommand::timeoutExceeded() { return getRemainingTime() < 0 ? 1 : 0; }

// Null or empty text leaves an earlier alternate user in place, and so does a failed copy.
void ZVX_Qmgr_TRBXCommand::setAlternateUserId(const char* user) {
  Scope t(&tuAltUser);
  if (!user || !*user) return;
  int failed = 0;
  auto copy = copyText(user, "ZVX_Qmgr_TRBXCommand__alternateUserId", &failed);
  if (failed) {
    // Never put under the agent's own identity instead: the put is refused.
    setStatus(301);
    return;
  }
  alternateUserId = std::move(copy);
  alternateUser = 1;
  // A longer user is not cut into a different identity; put1 refuses it.
  if (getRequest() && std::strlen(user) <= static_cast<size_t>(JX_USER_ID_LENGTH)) getRequest()->setUserId(user);
  if (t.detail()) DUV1_Printf(t.get(), "alternate user %s", user);
}
