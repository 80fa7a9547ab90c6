// An XML administration command for the broker: put on the broker's
// administration queue, answered by one XML reply, with a time-out.
#pragma once
#include "zvx_qmgr_request.h"

class ZVX_Qmgr_TRBXCommand : public ZVX_Qmgr_Request {
 public:
  // A new command holding xml (without its terminating NUL) as body; NULL
  // when it cannot be built. The caller owns it and still has to issue it.
  static ZVX_Qmgr_TRBXCommand* buildCommand(const char* xml, ZVX_Qmgr_Dispatcher* dispatcher,
                                            ZVX_Qmgr_ReplyHandler* handler, int timeout,
                                            int terminateOnAllocFailure, int commandType, const char* id1,
                                            const char* id2);

  // id1 and id2 are copied (NULL stays NULL).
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
  const char* getAlternateUserId() const { return alternateUserId; }

  int getCommandType() const { return commandType; }
  char* getId1() const { return id1; }
  char* getId2() const { return id2; }

 private:
  int timeout;
  int alternateUser = 0;
  int commandType;
  char* id1 = nullptr;
  char* id2 = nullptr;
  char* alternateUserId = nullptr;
};
