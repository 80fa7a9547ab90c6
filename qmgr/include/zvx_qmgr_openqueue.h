// One queue of a broker's queue manager as the dispatcher and the receiver use
// it, in process (JX client classes) or through the child process (pipe
// connections). Keeps the reason code of its last operation. A queue object
// is used by one thread only.
#pragma once
#include <memory>

#include "jx/ijx.h"
#include "zvx_repeat_log.h"
#include "zvx_jx_message.h"

class ZVX_Qmgr_Connection;
class ZVX_Qmgr_Dispatcher;
class ZVX_Qmgr_UnixParent;

class ZVX_Qmgr_OpenQueue {
 public:
  static constexpr int kClassId = 0x7FFA;

  // For the collectable factory only: empty, never opened.
  ZVX_Qmgr_OpenQueue();
  // queueName and modelName are kept, not copied. Opens the queue.
  ZVX_Qmgr_OpenQueue(ZVX_Qmgr_Dispatcher* dispatcher, const char* queueName, const char* modelName, int openOptions,
                     int ownConnection, int exactName);
  ~ZVX_Qmgr_OpenQueue();  // closes
  ZVX_Qmgr_OpenQueue(const ZVX_Qmgr_OpenQueue&) = delete;
  ZVX_Qmgr_OpenQueue& operator=(const ZVX_Qmgr_OpenQueue&) = delete;

  int isA() const { return kClassId; }

  int open();   // 1 open
  int close();  // 1 every step succeeded
  // 1 a message was got into message.
  int get(ZVX_JX_Message* message, JXGMO* getOptions, int bufferLength);
  int put(ZVX_JX_Message* message, JXPMO* putOptions);
  // Puts one message on this queue under an alternate user: alternateUser
  // when given, else the message's user identifier. A user longer than 12
  // characters is refused, never cut (docs/decisions.md).
  int put1(ZVX_JX_Message* message, JXPMO* putOptions, const char* alternateUser = nullptr);

  int isOpen() const { return queueObject || objectHandle != 0; }
  int getLastRC() const { return lastRC; }
  const char* getQName() const { return queueName; }
  const char* getActualQName() const { return actualName; }
  const char* getDynamicQName() const { return dynamicName; }

  static int isQueueManagerQuiescingRC(int reason);
  static int isErrorRC(int reason);
  // Also 1 when the queue's pipe channel to the child process is dead: the
  // dispatcher then reconnects through a new child.
  int isQueueManagerQuiescing() const { return isQueueManagerQuiescingRC(lastRC) || isChildChannelDead(); }
  int isErrorRC() const { return isErrorRC(lastRC); }

  // While deferred, a quiescing reason only records that the dispatcher must
  // quiesce (takeQuiescePending); the dispatcher defers while it holds a
  // request's lock, so that it never takes its own lock after that one.
  void setDeferQuiesce(int defer) { deferQuiesce = defer; }
  int takeQuiescePending();

 private:
  void quiesceDispatcher();
  const char* qmgrNameInsert() const;
  void setActualName(const char* name);

  int openInProcess();
  // queueObject for name (the dynamic queue dynamic when given) opened: 1;
  // refused: 0, lastRC its reason; not allocated: -1.
  int openQueueObject(const char* name, const char* dynamic, const char* where);
  int closeInProcess();
  int getInProcess(ZVX_JX_Message* message, JXGMO* getOptions, int bufferLength);
  int putInProcess(ZVX_JX_Message* message, JXPMO* putOptions);
  int put1InProcess(ZVX_JX_Message* message, JXPMO* putOptions, const char* user);

  // Through the child process (zvx_qmgr_openqueue_child.cpp).
  int isChildChannelDead() const;
  int openThroughChild();
  int closeThroughChild();
  int getThroughChild(ZVX_JX_Message* message, JXGMO* getOptions, int bufferLength);
  int putThroughChild(ZVX_JX_Message* message, JXPMO* putOptions);
  int put1ThroughChild(ZVX_JX_Message* message, JXPMO* putOptions, const char* user);

  int ownConnection = 0;
  int lastRC = 0;
  // A failed get is logged once per run of equal reasons; a message got or
  // none there ends the run.
  ZVX_RepeatLog getFailures{"zvxaqopn.023"};
  const char* queueName = nullptr;
  const char* modelName = nullptr;
  char actualName[49] = {};
  char dynamicName[49] = {};
  int openOptions = 0;
  int exactName = 0;
  // The dispatcher and its connection outlive the queue.
  ZVX_Qmgr_Dispatcher* dispatcher = nullptr;
  ZVX_Qmgr_Connection* connection = nullptr;
  // The queue's own connection (ownConnection, in process) while open.
  std::unique_ptr<IjxMgr> ownQmgrObject;
  // The connection in use while open: ownQmgrObject or the dispatcher's.
  IjxMgr* qmgrObject = nullptr;
  std::unique_ptr<IjxQue> queueObject;  // while open in process
  // The connection's channel while open through the child: the primary, or
  // the secondary claimed until close.
  ZVX_Qmgr_UnixParent* unixParent = nullptr;
  int objectHandle = 0;
  int deferQuiesce = 0;
  int quiescePending = 0;
};
