// One dispatcher's connection to its queue manager. The first connection of
// the process to connect takes the agent's single in-process slot and uses
// the JX client classes; every other one is served by a child process over
// two pipe connections (primary: the dispatcher's queues, secondary: the
// receiver's reply queue).
#pragma once
#include <sys/types.h>

#include <atomic>
#include <memory>

#include "jx/ijx.h"
#include "zvx_qmgr_unixparent.h"

class ZVX_Qmgr_Connection {
 public:
  explicit ZVX_Qmgr_Connection(const char* qmgrName);
  // Gives the in-process slot back when this connection holds it.
  ~ZVX_Qmgr_Connection();
  ZVX_Qmgr_Connection(const ZVX_Qmgr_Connection&) = delete;
  ZVX_Qmgr_Connection& operator=(const ZVX_Qmgr_Connection&) = delete;

  // 1 connected.
  int connect();
  // 1 disconnected.
  int disconnect();
  // Stops the child process (when there is one); 0 when a stop request failed.
  int shutdownConnection();

  // Claims the secondary pipe connection when it is free; else NULL.
  ZVX_Qmgr_UnixParent* getAvailableUnixParent();
  void releaseUnixParent(ZVX_Qmgr_UnixParent* parent);

  // Owned by the connection: the in-process connection object from the first
  // connect on, the pipe channels while a child serves the connection.
  IjxMgr* getQmgrObject() const { return qmgrObject.get(); }
  ZVX_Qmgr_UnixParent* getPrimaryUnixParent() const { return primaryParent.get(); }
  int isUnixProcessConnection() const { return unixProcessConnection; }
  int getLastRC() const { return lastRC; }
  const char* getQmgrName() const { return qmgrName; }
  // 1 while this connection holds the agent's in-process slot.
  int holdsInProcessSlot() const { return inProcessSlot; }
  ZVX_Qmgr_UnixParent* getSecondaryUnixParent() const { return secondaryParent.get(); }
  // The child process serving this connection; 0 when there is none.
  pid_t getChildPid() const { return childPid.load(); }

 private:
  // Through the child process (zvx_qmgr_connection_child.cpp).
  // Starts the child process and its pipe connections; 1 when it runs.
  int setupChildProcess();
  int connectThroughChild();
  int disconnectThroughChild();
  // Stop requests on both pipe connections, then the child is reaped.
  int stopChildProcess();
  // 1 when the child has ended or one of its channels is dead.
  int childProcessGone();
  // Deletes both pipe connections, ends and reaps the child.
  void endChildProcess(int immediate);

  int lastRC = 0;
  std::unique_ptr<IjxMgr> qmgrObject;
  char qmgrName[49] = {};
  int unixProcessConnection = 0;
  std::atomic<pid_t> childPid{0};  // read by other threads (status, tests)
  std::unique_ptr<ZVX_Qmgr_UnixParent> primaryParent;
  std::unique_ptr<ZVX_Qmgr_UnixParent> secondaryParent;
  int inProcessSlot = 0;
};
