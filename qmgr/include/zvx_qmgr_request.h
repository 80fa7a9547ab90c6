// Requests handed to a broker's queue-manager dispatcher, the replies the
// receiver matched to them, and the interface through which the receiver
// hands replies and time-outs back to the requester.
//
// Lock order: a dispatcher's dispatcherLock and a receiver's receiverLock are
// taken before a request's requestLock, never after it.
#pragma once
#include <cstdint>
#include <list>
#include <memory>

#include "jx/jxc.h"
#include "zvx_jx_message.h"
#include "zvx_mutex.h"

class ZVX_Qmgr_Dispatcher;
class ZVX_Qmgr_Request;

// Implemented by every requester. Called only on the receiver thread, while
// the receiver holds its receiverLock; implementations only queue the request
// under their own mutex and wake their collector thread.
class ZVX_Qmgr_ReplyHandler {
 public:
  // A reply or publication was matched and appended to the request.
  virtual int processReply(ZVX_Qmgr_Request* request) = 0;
  // A command's time-out passed (or the receiver is ending: last put reason
  // 2059). Non-zero keeps the command waiting; 0 gives it up.
  virtual int processTimeout(ZVX_Qmgr_Request* request) = 0;
  // How long (unscaled milliseconds) a command given up at its time-out, after
  // a successful put, stays known to the receiver; 0 (the default) forgets it
  // at once. While it is known it stays active, so its owner keeps it, and a
  // reply that comes for it in that time is appended and handed to
  // processLateReply (on the receiver thread) instead of being discarded.
  virtual int64_t lateReplyKeep() const { return 0; }
  virtual void processLateReply(ZVX_Qmgr_Request*) {}

 protected:
  // Handlers are deleted through their own class.
  ~ZVX_Qmgr_ReplyHandler() = default;
};

// One reply waiting at its request; owns the message until it is taken.
class CollectedReplyMessage {
 public:
  static constexpr int kClassId = 0x7FFB;
  explicit CollectedReplyMessage(std::unique_ptr<ZVX_JX_Message>&& m) : message(std::move(m)) {}
  int isA() const { return kClassId; }
  ZVX_JX_Message* getMessage() const { return message.get(); }
  std::unique_ptr<ZVX_JX_Message> take() { return std::move(message); }

 private:
  std::unique_ptr<ZVX_JX_Message> message;
};

class ZVX_Qmgr_Request {
 public:
  static constexpr int kClassId = 0x7FFC;
  // Request kinds (getRequestType).
  enum { PLAIN_REQUEST = 0, SUBSCRIPTION = 1, TRBX_COMMAND = 2 };

  // For the collectable factory only: status 301.
  ZVX_Qmgr_Request();
  // The request owns message from here; dispatcher and handler only observe
  // (both outlive the request).
  ZVX_Qmgr_Request(ZVX_JX_Message* message, ZVX_Qmgr_Dispatcher* dispatcher, ZVX_Qmgr_ReplyHandler* handler);
  // Deletes the message and every waiting reply.
  virtual ~ZVX_Qmgr_Request();
  ZVX_Qmgr_Request(const ZVX_Qmgr_Request&) = delete;
  ZVX_Qmgr_Request& operator=(const ZVX_Qmgr_Request&) = delete;

  int isA() const { return kClassId; }
  virtual int getRequestType() { return PLAIN_REQUEST; }
  // 1 accepted by the dispatcher, 0 refused (or the request is not usable).
  virtual int issueRequest();

  // Owned by the request, for its lifetime.
  ZVX_JX_Message* getRequest() const { return message.get(); }
  ZVX_Qmgr_ReplyHandler* getReplyHandler() const { return replyHandler; }
  ZVX_Qmgr_Dispatcher* getDispatcher() const { return dispatcher; }
  int isIssued() const { return issued; }
  int getStatus() const { return status; }

  // Non-zero also sets the activation time to now.
  void setActive(int active);
  int isActive();
  // Monotonic milliseconds of the last activation; 0 until the first.
  int64_t getActivationMillis();
  void setLastPutRC(int reason);
  int getLastPutRC();

  // 1 when reply answers this request: for a command the reply's correlation
  // identifier equals the message identifier of the command's put, for other
  // kinds the request's correlation identifier. An identifier that is none
  // never matches. Compared under requestLock.
  int matchReply(ZVX_JX_Message* reply);
  // Appends reply (the request now owns it); 0 when that failed (the reply
  // is then deleted).
  int addReply(ZVX_JX_Message* reply);
  int getReplyCount();
  // The oldest waiting reply, now the caller's; NULL when none waits.
  ZVX_JX_Message* getNextReply();
  // Deletes the oldest waiting replies beyond the newest keep; the number deleted.
  int dropOldestReplies(size_t keep);

 protected:
  void setStatus(int s) { status = s; }

 private:
  friend class ZVX_Qmgr_Dispatcher;
  // The dispatcher prepares and puts the message while it holds requestLock,
  // so that matchReply never reads an identifier that a put is writing.
  [[nodiscard]] ZVX_MutexHold holdRequest() { return ZVX_MutexHold(requestLock); }
  void setActiveLocked(int active);

  int64_t activationMillis = 0;
  std::unique_ptr<ZVX_JX_Message> message;
  ZVX_Qmgr_Dispatcher* dispatcher = nullptr;  // observed; outlives the request
  int active = 0;
  int status = 0;
  int issued = 0;
  int lastPutRC = 0;
  ZVX_Qmgr_ReplyHandler* replyHandler = nullptr;  // observed; the requester, which owns the request
  // Its place in the agent's one lock order: docs/threads.md.
  ZVX_Mutex requestLock;
  // A list: a request that never gets a reply allocates nothing for it.
  std::list<std::unique_ptr<CollectedReplyMessage>> replies;
};
