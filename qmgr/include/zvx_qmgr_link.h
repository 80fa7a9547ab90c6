// What messaging asks of the agent object: its shutdown state, its mutex
// (held while a child's pipes are made), the one in-process queue-manager slot
// and two parameters of the receiver. Set by the agent; null without one.
#pragma once

class ZVX_QmgrLink {
 public:
  virtual ~ZVX_QmgrLink() = default;
  virtual int isShutdown() = 0;
  virtual void getAgentLock() = 0;
  virtual void releaseAgentLock() = 0;
  // 1 once: the caller takes the in-process slot; 0 while it is taken.
  virtual int agentQMProcessAvailable() = 0;
  virtual void resetQMProcessAvailable() = 0;
  virtual int getCommandTimeoutInterval() = 0;
  virtual int getMaximumMessageLength() = 0;
};

extern ZVX_QmgrLink* pZVXQmgrLink;
