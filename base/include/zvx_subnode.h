// One framework subnode and the collector that serves it. The subnode owns
// neither the collector nor the next subnode: both are observers, kept by the
// owner of the list (the agent) while the subnode is in it.
#pragma once
#include "zvx_hold.h"

class ZVX_Collector;

class ZVX_Subnode {
 public:
  ZVX_Subnode(const char* name, const char* agentId, ZVX_Collector* collector);
  ~ZVX_Subnode() = default;
  ZVX_Subnode(const ZVX_Subnode&) = delete;
  ZVX_Subnode& operator=(const ZVX_Subnode&) = delete;

  const char* getNodeChars() const { return nodeName; }
  const char* getOriginnode() const { return originNode; }
  ZVX_Subnode* getNextSubnode() const { return next; }
  void setNextSubnode(ZVX_Subnode* n) { next = n; }
  ZVX_Collector* getCollector() const { return collector; }

  static constexpr int kNodeNameMax = 32;
  static constexpr int kOriginNodeWidth = 128;

 private:
  ZVX_Subnode* next = nullptr;  // the next of the list, or null
  char nodeName[kNodeNameMax + 1];
  char originNode[kOriginNodeWidth + 1];
  ZVX_Collector* collector;  // observer
};

// Where the subnode list is found: the agent object, or a source of a test's own.
class ZVX_Subnode_Source {
 public:
  virtual ~ZVX_Subnode_Source() = default;
  // The first subnode (an observer: the list is walked under a ZVX_SubnodeHold).
  virtual ZVX_Subnode* getSubnodeList() = 0;

 protected:
  // 0 when granted (then released once), else the ZVX_Lock code; taken
  // through a ZVX_SubnodeHold.
  virtual int getSubnodeLock() = 0;
  virtual void releaseSubnodeLock() = 0;

 public:
  using Hold = ZVX_Hold<ZVX_Subnode_Source, &ZVX_Subnode_Source::getSubnodeLock,
                        &ZVX_Subnode_Source::releaseSubnodeLock>;
};

// Holds a source's subnode lock: released when it was granted (result() 0).
using ZVX_SubnodeHold = ZVX_Subnode_Source::Hold;
