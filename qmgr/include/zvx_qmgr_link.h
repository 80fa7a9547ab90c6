// What messaging asks of the agent object: its shutdown state, its mutex
// (held while a child's pipes are made), the one in-process queue-manager slot
// and two parameters of the receiver. Set by the agent; null without one.
#pragma once

class ZVX_QmgrLink {
 public:
  virtual ~ZVX_QmgrLink() = default;
  virtual int isShutdown() = 0;
  // Taken only through ZVX_QmgrLinkHold.
  virtual void getAgentLock() = 0;
  virtual void releaseAgentLock() = 0;
  // 1 once: the caller takes the in-process slot; 0 while it is taken.
  virtual int agentQMProcessAvailable() = 0;
  virtual void resetQMProcessAvailable() = 0;
  virtual int getCommandTimeoutInterval() = 0;
  virtual int getMaximumMessageLength() = 0;
};

extern ZVX_QmgrLink* pZVXQmgrLink;

// Holds the agent's mutex until the hold ends or is released; holds nothing
// without an agent. Movable.
class ZVX_QmgrLinkHold {
 public:
  explicit ZVX_QmgrLinkHold(ZVX_QmgrLink* agent) : link(agent) {
    if (link) link->getAgentLock();
  }
  ZVX_QmgrLinkHold(ZVX_QmgrLinkHold&& other) noexcept : link(other.link) { other.link = nullptr; }
  ZVX_QmgrLinkHold& operator=(ZVX_QmgrLinkHold&& other) noexcept {
    if (this != &other) {
      release();
      link = other.link;
      other.link = nullptr;
    }
    return *this;
  }
  ~ZVX_QmgrLinkHold() { release(); }
  ZVX_QmgrLinkHold(const ZVX_QmgrLinkHold&) = delete;
  ZVX_QmgrLinkHold& operator=(const ZVX_QmgrLinkHold&) = delete;
  // Lets the mutex go before the hold ends; later calls do nothing.
  void release() {
    ZVX_QmgrLink* l = link;
    link = nullptr;
    if (l) l->releaseAgentLock();
  }

 private:
  ZVX_QmgrLink* link;
};
