// Sub-collector 0 of a broker collector: the broker take actions. Starts and
// stops execution groups and message flows and deletes retained publications
// by administration commands, runs the per-user statistics, statistics reset
// and refresh actions through the collector, and reports every outcome on the
// take action's capsule (once) or, when nobody waits any more, in the log.
//
// Threads: processCommand on the framework thread of the take action,
// processReply/processTimeout on the receiver thread, processCycle on the
// collector thread. actLock guards the arrived, pending and kept lists and the
// command texts; it is
// taken after the receiver's receiverLock and after the collector's data lock
// is released.
#pragma once
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "zvx_broker_sub_collector.h"
#include "zvx_mutex.h"
#include "zvx_qmgr_command.h"
#include "zvx_qmgr_request.h"

class YlorvAutomationCapsule;

// One take action waiting for its broker's answer: owned by the sendCommand
// that waits, listed in pending while it waits. Owns neither the command nor
// the capsule.
class TakeActionObj {
 public:
  static constexpr int kClassId = 0x7FF8;  // collectable "TakeActionObj"

  TakeActionObj(ZVX_Qmgr_TRBXCommand* request, YlorvAutomationCapsule* capsule) : request(request), capsule(capsule) {}
  // Copies the command and capsule references; the copy waits on its own condition.
  TakeActionObj(const TakeActionObj& other) : request(other.request), capsule(other.capsule) {}
  TakeActionObj& operator=(const TakeActionObj&) = delete;
  int isA() const { return kClassId; }

  ZVX_Qmgr_TRBXCommand* request;    // owned by the actions' sent commands
  YlorvAutomationCapsule* capsule;  // the framework's, for the take action's call
  ZVX_Condition done;
  int answered = 0;  // set under actLock once the capsule has its result
};

class ZVX_Broker_Actions final : public ZVX_Broker_Sub_Collector, public ZVX_Qmgr_ReplyHandler {
 public:
  // Verbs of the command words.
  enum {
    MFLOW_START = 5,
    MFLOW_STOP = 6,
    RETAINED_PUB_DELETE = 7,
    ALL_RETAINED_PUB_DELETE = 8,
    CREATE_USER_STATISTICS = 20,
    SAMPLE_USER_STATISTICS = 21,
    DESTROY_USER_STATISTICS = 22,
    RESET_STATISTICS = 23,
    REFRESH_BROKER_DATA = 24,
  };
  static constexpr int kCommandTimeout = 45;  // seconds at the dispatcher

  explicit ZVX_Broker_Actions(ZVX_Broker_Collector* owner);
  ~ZVX_Broker_Actions();
  ZVX_Broker_Actions(const ZVX_Broker_Actions&) = delete;
  ZVX_Broker_Actions& operator=(const ZVX_Broker_Actions&) = delete;

  int initialize() override { return status; }
  int processCycle() override;
  int cleanup() override { return 0; }

  void processCommand(YlorvAutomationCapsule* capsule, int wait, char* userId);
  // 0, 9078, 9080 or 9082; parm1 and parm2 are buffers of 1024 bytes.
  // parms, when given, receives the number of quoted parameters written,
  // an empty one counted.
  int parseCommand(char* command, int* verb, char* parm1, char* parm2, int* parms = nullptr);

  int processReply(ZVX_Qmgr_Request* request) override;
  int processTimeout(ZVX_Qmgr_Request* request) override;
  // A command given up at its second time-out is kept for a late reply, whose
  // outcome is then logged with the take action's text.
  int64_t lateReplyKeep() const override;
  void processLateReply(ZVX_Qmgr_Request* request) override;

  int getStatus() const { return status; }
  // The agent is shutting down: every take action waiting for its answer
  // stops waiting (and hears that none came).
  void endWaits();

 private:
  int sendCommand(const char* body, YlorvAutomationCapsule* capsule, int wait);
  void deleteKept();

  // A command sent, with the take action's text for the outcomes logged when
  // nobody waits any more.
  struct SentCommand {
    std::unique_ptr<ZVX_Qmgr_TRBXCommand> command;
    std::string text;
  };

  int status = 0;
  // Its place in the agent's one lock order: docs/threads.md.
  ZVX_Mutex actLock;
  // Owns every command from its issue until it is processed and the receiver
  // has let go of it (or, at the latest, until this sub-collector ends); the
  // lists below only observe them.
  std::map<ZVX_Qmgr_Request*, SentCommand> sent;
  std::deque<ZVX_Qmgr_Request*> arrived;
  // The records of the take actions waiting in sendCommand.
  std::list<TakeActionObj*> pending;
  // Commands whose time-out has passed once with a successful put.
  std::set<ZVX_Qmgr_Request*> timedOutOnce;
  // Processed commands the receiver has not yet let go of.
  std::list<ZVX_Qmgr_Request*> kept;
};
