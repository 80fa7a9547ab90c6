// The child's end of one pipe channel of zvxaqmux together with the thread
// that serves it: reads one request after another from the agent, makes the
// JX call it names on the channel's own JX connection and writes the results
// back.
#pragma once
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <memory>

#include "jx/jxc.h"
#include "zvx_pipe_connection.h"
#include "zvx_thread.h"

// The JX procedural calls the channel makes; tests put doubles here.
struct ZVX_Qmgr_JXCalls {
  void (*conn)(const char*, JXHCONN*, JXLONG*, JXLONG*);
  void (*disc)(JXHCONN*, JXLONG*, JXLONG*);
  void (*open)(JXHCONN, JXOD*, JXLONG, JXHOBJ*, JXLONG*, JXLONG*);
  void (*close)(JXHCONN, JXHOBJ*, JXLONG, JXLONG*, JXLONG*);
  void (*get)(JXHCONN, JXHOBJ, JXMD*, JXGMO*, JXLONG, void*, JXLONG*, JXLONG*, JXLONG*);
  void (*put)(JXHCONN, JXHOBJ, JXMD*, JXPMO*, JXLONG, const void*, JXLONG*, JXLONG*);
  void (*put1)(JXHCONN, JXOD*, JXMD*, JXPMO*, JXLONG, const void*, JXLONG*, JXLONG*);
  void (*inq)(JXHCONN, JXHOBJ, JXLONG, const JXLONG*, JXLONG, JXLONG*, JXLONG, char*, JXLONG*, JXLONG*);
  void (*cmit)(JXHCONN, JXLONG*, JXLONG*);
  void (*back)(JXHCONN, JXLONG*, JXLONG*);
};
extern ZVX_Qmgr_JXCalls ZVX_ChildJX;

class ZVX_Qmgr_UnixChild : public ZVX_Unix_PipeConnection, public ZVX_Thread {
 public:
  static constexpr JXLONG kReasonPreset = 9312;
  static constexpr JXLONG kReasonAllocation = 9305;
  static constexpr JXLONG kSmallGet = 4096;  // first get of a longer wanted length

  ZVX_Qmgr_UnixChild();
  ~ZVX_Qmgr_UnixChild() override;

  int isParent() override { return 0; }
  const char* getMsgName() override { return qmgrName ? qmgrName : ""; }
  void setReading(int reading) override { inPipeRead.store(reading); }
  int isShutdown() override;

  void setQmgrName(const char* name) { qmgrName = name; }
  int getChildStatus() const { return childStatus; }
  // The loop ends after the request its pending read returns; immediate
  // only changes the trace (the process interrupts that read).
  void terminate(int immediate);
  // Makes a blocking pipe read of the serving thread return (the process
  // installs the handler of kInterruptSignal).
  void interruptRead();
  // Makes a queue-manager call of the serving thread that waits (a get)
  // return at once; the connection is broken for good.
  void cancelCall();
  static constexpr int kInterruptSignal = SIGUSR1;
  // A get reply's head (descriptor, options, returned length) and its end
  // (data length, completion code, reason), kept behind the data.
  static constexpr size_t kReplyHead = sizeof(JXMD) + sizeof(JXGMO) + sizeof(JXLONG);
  static constexpr size_t kReplyEnd = 3 * sizeof(JXLONG);
  // Pages of the buffer's own, unmapped when it is replaced or released:
  // pages lent to the pipe are never written again once the buffer has gone.
  struct Unmap {
    Unmap() : length(0) {}
    Unmap(size_t n) : length(n) {}
    size_t length;
    void operator()(char* p) const;
  };
  // True when the buffer holds at least size bytes afterwards; never shrinks.
  bool setLocalBuffer(long size);

  void run() override;

  // 1 from just before the thread is started until its loop has ended.
  int isActive() const { return active.load(); }
  void setActive(int value) { active.store(value); }
  int isConnected() const { return connected.load(); }
  long getBufferSize() const { return bufferSize; }

 private:
  void serve(int opCode);
  void doConnect();
  void doDisconnect();
  void doOpen();
  void doClose();
  void doGet();
  void doPut(bool putOne);
  void doInquire();
  void doCommit(bool commit);
  void doStop();
  void doNoop();
  void writeCodes(JXLONG cc, JXLONG rc);
  bool readLong(JXLONG* value);
  // The flow-level line before (codes 0) or after a call (1: completion code, 2: both codes).
  void traceCall(const char* text, JXLONG cc, JXLONG rc, int codes);
  void disconnectAtEnd();

  const char* qmgrName = nullptr;  // the process object's, which outlives the channel
  int childStatus = 0;
  std::atomic<int> connected{0};
  std::atomic<int> stopFlag{0};
  std::atomic<int> inPipeRead{0};
  std::atomic<int> active{0};
  std::atomic<int> hasThread{0};
  pthread_t servingThread{};
  JXHCONN hconn = 0;
  // hconn while connected, for cancelCall from another thread; 0 otherwise.
  std::atomic<JXHCONN> liveConn{0};
  // The data of the current request, grown as needed, until the loop ends;
  // behind its bufferSize bytes the head and the end of a get reply, which
  // are lent to the pipe with the data: none of it is written before the
  // next request, which the agent sends only once it has read the reply.
  std::unique_ptr<char[], Unmap> buffer;
  long bufferSize = 0;
};
