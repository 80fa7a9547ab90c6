// Abstract collector thread of one monitored component: initialise once, one
// pass per wake-up (full passes when the interval is due), clean up.
#pragma once
#include <atomic>

#include "zvx_thread.h"

class YlorvAutomationCapsule;
class ZVX_Subnode;

class ZVX_Collector : public ZVX_Thread {
 public:
  ZVX_Collector(int interval, int componentType);
  ~ZVX_Collector() override;

  virtual const char* getNodeType() = 0;
  virtual char* getCollectorName() = 0;
  virtual char* getCollectorNameNative() = 0;
  virtual int getCollectorStatus() = 0;
  virtual void takeAction(YlorvAutomationCapsule* request, int wait, char* userId) = 0;
  virtual int initCollector() = 0;
  virtual int runCycle() = 0;
  virtual int cleanupCollector() = 0;
  // The agent is shutting down: waits of other threads on this collector
  // (table samples, take actions) end now. Nothing by default.
  virtual void endWaits() {}

  void termCollector();
  int setInterval(int seconds);
  int getCycleInterval() const { return minimumInterval; }
  int isFullCycle() const { return fullCycle.load(); }
  int getComponentType() const { return componentType; }
  int getCycleNumber() const { return cycleNumber.load(); }
  int isTerminating() const { return terminateFlag.load(); }
  void setSubnode(ZVX_Subnode* s) { subnode.store(s); }
  ZVX_Subnode* getSubnode() const { return subnode.load(); }

  void run() override;

 private:
  int minimumInterval;
  std::atomic<int> fullCycleInterval;
  std::atomic<int> cycleNumber{-1};
  int componentType;
  std::atomic<int> fullCycle{1};
  std::atomic<int> terminateFlag{0};
  std::atomic<ZVX_Subnode*> subnode{nullptr};
};
