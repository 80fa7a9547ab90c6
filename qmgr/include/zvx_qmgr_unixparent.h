// The agent's end of one pipe channel to a queue-manager child process
// (zvxaqmux): one operation per JX call, each writing its request and reading
// the child's reply, keeping the completion code and reason of the last one.
//
// Every operation but issueNoop presets completion code and reason to 9312;
// they stay when the request or the reply could not be transferred. A channel
// whose transfer failed, or whose child has gone, is dead: the child is ended
// at once and every later request fails with 9312 without touching the pipes,
// so the two ends never go on out of step. The owning connection then reaps
// the child (endChild) and starts a new one.
//
// One thread uses a channel at a time; the object has no lock.
#pragma once
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "jx/jxc.h"
#include "zvx_pipe_connection.h"

class ZVX_JX_Message;

class ZVX_Qmgr_UnixParent : public ZVX_Unix_PipeConnection {
 public:
  // Opcodes of the pipe protocol.
  enum {
    kOpConnect = 1,
    kOpDisconnect = 2,
    kOpOpen = 3,
    kOpClose = 4,
    kOpGet = 5,
    kOpPut = 6,
    kOpPut1 = 7,
    kOpInquire = 8,
    kOpCommit = 9,
    kOpBackout = 10,
    kOpStop = 11,
    kOpNoop = 12
  };
  // Reasons of the transport itself.
  static constexpr long kReasonPreset = 9312;      // not transferred, or the child could not read it
  static constexpr long kReasonAllocation = 9305;  // a buffer could not be sized
  static constexpr long kReasonNoChannel = 9310;   // no free secondary channel (open queue)
  static constexpr long kReasonNotConnected = 9311;

  // The name is referenced, not copied (it lives in the owning connection).
  explicit ZVX_Qmgr_UnixParent(const char* qmgrName);
  ~ZVX_Qmgr_UnixParent() override;

  int isParent() override { return 1; }
  const char* getMsgName() override;
  void setReading(int) override {}
  int isShutdown() override;

  bool connect();
  bool disconnect();
  // With a model the model is opened and name is the dynamic queue's name;
  // resolvedName (49 bytes) receives the name of the queue really opened.
  bool open(const char* name, const char* model, long options, long* hobj, char* resolvedName);
  bool close(long* hobj, long options);
  bool get(long* hobj, JXGMO* gmo, ZVX_JX_Message* message, int bufferLength);
  bool put(long* hobj, JXPMO* pmo, ZVX_JX_Message* message);
  // The alternate user is alternateUser when given, else the message's user
  // identifier (at most 12 characters of it).
  bool put1(const char* queueName, JXPMO* pmo, ZVX_JX_Message* message, const char* alternateUser = nullptr);
  // *intCount and *charLength give the capacity of intAttrs and charAttrs on
  // entry and the counts returned on exit.
  bool inquire(long* hobj, long selectorCount, long* selectors, long* intCount, long* intAttrs, long* charLength,
               char* charAttrs);
  bool commit();
  bool backout();
  // The stop request; the channel is finished afterwards.
  bool shutdownConnection();
  bool issueNoop();

  long getLastRC() const { return reason; }
  long getCompletionCode() const { return completionCode; }
  int isConnected() const { return connected; }
  long getConnectionHandle() const { return connectionHandle; }
  // Claims the channel: true (and no longer available) when it was free.
  bool checkIfAvailable();
  void resetAvailable() { available.store(1); }

  // 1 once the channel can serve no more requests (failed transfer, child
  // gone, or stopped).
  int isDead() const { return dead.load(); }
  // The child that serves this channel, ended when the channel dies.
  void setChildPid(pid_t pid) { childPid.store(pid); }
  pid_t getChildPid() const { return childPid.load(); }

  // The child program, by absolute path: ZVX_AQMUX_PATH when it holds an
  // absolute path, else "zvxaqmux" in the directory of the running program.
  // A ZVX_AQMUX_PATH that is not absolute is not used; its value goes to
  // *rejected ("" otherwise).
  static std::string childProgramPath(std::string* rejected = nullptr);
  // Forks and executes the child with argv [zvxaqmux, queue manager, the
  // primary's child input and output, the secondary's]; both channels must
  // have their pipes. The child keeps only those four descriptors and 0 to 2;
  // the agent closes the child's ends and records the child in both
  // channels. Returns the process id, or -1 with *errorNumber set when the
  // fork failed. A program that cannot be executed writes one line on
  // standard error and ends with status 127.
  static pid_t startChild(const char* qmgrName, ZVX_Qmgr_UnixParent* primary, ZVX_Qmgr_UnixParent* secondary,
                          int* errorNumber);
  // Ends and reaps a child: with immediate it is killed at once, otherwise it
  // is given the reap wait to end by itself first. Returns its wait status,
  // or -1 when there was none to reap.
  static int endChild(pid_t pid, int immediate);
  // Reaps the child when it has ended; true then (*status its wait status).
  static bool childHasEnded(pid_t pid, int* status);

 private:
  // fields, when given, go with the opcode in one gathered write.
  bool begin(int opCode, bool presetReason = true, std::initializer_list<iovec> fields = {});
  void finish(const char* operation);
  std::optional<RequestGuard> requestGuard;  // from begin to finish
  void markDead();
  void setMQMD(JXMD& md, ZVX_JX_Message* message);
  void setMessageFields(const JXMD& md, ZVX_JX_Message* message);
  bool sendBytes(int length, const void* buffer);
  bool sendInt(long value);
  bool readInt(int32_t* value);
  // The completion and reason codes that end most replies.
  void readStatus();
  // Codes read (the reason when haveReason): kept, or the channel is given up.
  void takeStatus(int32_t cc, bool haveReason, int32_t rc);
  // A request without data whose reply is the completion and reason codes.
  bool simpleRequest(int opCode, const char* operation);
  // The message's length and data.
  void sendMessage(ZVX_JX_Message* message);
  // A put's reply: descriptor, put options, status; true when the options came.
  bool readPutReply(ZVX_JX_Message* message, JXPMO* backPmo);

  long reason = 0;
  long completionCode = 0;
  const char* qmgrName;
  std::atomic<int> available{1};
  int connected = 0;
  long connectionHandle = 0;
  std::atomic<int> dead{0};
  std::atomic<pid_t> childPid{0};
};
