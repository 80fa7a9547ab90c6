// An XML administration command for the broker: put on the broker's
// administration queue, answered by one XML reply, with a time-out.
#pragma once
#include <memory>

#include "zvx_qmgr_request.h"

class ZVX_Qmgr_TRBXCommand : public ZVX_Qmgr_Request {
 public:
  // A new command holding xml (without its terminating NUL) as body; empty
  // when it cannot be built. It still has to be issued.
  static std::unique_ptr<ZVX_Qmgr_TRBXCommand> buildOwned(const char* xml, ZVX_Qmgr_Dispatcher* dispatcher,
                                                          ZVX_Qmgr_ReplyHandler* handler, int timeout,
                                                          int terminateOnAllocFailure, int commandType,
                                                          const char* id1, const char* id2);
  // As buildOwned, for callers that keep the command in a handle of their
  // own: the caller owns what it returns (NULL when it cannot be built).
  static ZVX_Qmgr_TRBXCommand* buildCommand(const char* xml, ZVX_Qmgr_Dispatcher* dispatcher,
                                            ZVX_Qmgr_ReplyHandler* handler, int timeout,
                                            int terminateOnAllocFailure, int commandType, const char* id1,
                                            const char* id2) {
    return buildOwned(xml, dispatcher, handler, timeout, terminateOnAllocFailure, commandType, id1, id2).release();
  }

  // Takes message as the request does; id1 and id2 are copied (NULL stays NULL).
  ZVX_Qmgr_TRBXCommand(ZVX_JX_Message* message, ZVX_Qmgr_Dispatcher* dispatcher, ZVX_Qmgr_ReplyHandler* handler,
                       int timeout, int commandType, const char* id1, const char* id2);
  ~ZVX_Qmgr_TRBXCommand() override;

  int getRequestType() override { return TRBX_COMMAND; }

  // Seconds left of the time-out since the last activation; negative once
  // it has passed.
  int getRemainingTime();
  // The same at a given monotonic time (milliseconds).
  int getRemainingTimeAt(int64_t monoMillis);
  int timeoutExceeded();
  int getTimeout() const { return timeout; }

  // Puts the command under user (not NULL, not empty). A user longer than a
  // message's user identifier is kept whole, so that its put is refused
  // rather than made under a cut, different identity (docs/decisions.md).
  void setAlternateUserId(const char* user);
  int useAlternateUserId() const { return alternateUser; }
  // The alternate user given, or NULL.
  const char* getAlternateUserId() const { return alternateUserId.get(); }

  int getCommandType() const { return commandType; }
  // The command's copies, for its lifetime (or NULL).
  char* getId1() const { return id1.get(); }
  char* getId2() const { return id2.get(); }

 private:
  int timeout;
  int alternateUser = 0;
  int commandType;
  std::unique_ptr<char[]> id1;
  std::unique_ptr<char[]> id2;
  std::unique_ptr<char[]> alternateUserId;
};
