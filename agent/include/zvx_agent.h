// The agent object: owns everything the agent runs, re-discovers the broker
// installation on its own thread and reconciles the broker collectors.
#pragma once
#include <atomic>
#include <cstdarg>
#include <list>
#include <memory>
#include <vector>

#include "zvx_agent_link.h"
#include "zvx_event_ring.h"
#include "zvx_event_rows.h"
#include "zvx_lock.h"
#include "zvx_mutex.h"
#include "zvx_parms.h"
#include "zvx_persistent_data_manager.h"
#include "zvx_qmgr_link.h"
#include "zvx_subnode.h"
#include "zvx_table_agent.h"
#include "zvx_thread.h"
#include "zvx_topology_link.h"

class ZVX_Broker_Collector;
class ZVX_Collector;
class ZVX_Qmgr_Dispatcher;
class ZVX_SelfDiscovery;
class ZVX_Thread_Manager;
class YlorvAutomationCapsule;
class ylorv;
struct BrokerDiscoveredData;

class ZVX_ProgramRunner;
class ZVX_UserGroups;
// Host probes self-discovery is created with; null means the real ones (tests
// set their doubles here).
struct ZVX_HostProbes {
  // Observers: the test that sets them keeps them until the agent is gone.
  ZVX_ProgramRunner* programs = nullptr;
  ZVX_UserGroups* users = nullptr;
};
extern ZVX_HostProbes ZVX_AgentProbes;

// Besides the runtime's link, the agent object is the narrow view each lower
// layer has of it: messaging, topology, the tables' subnode source and what
// the agent-wide tables read of it.
class ZVXAgent : public ZVX_Thread,
                 public ZVX_AgentLink,
                 public ZVX_QmgrLink,
                 public ZVX_TopologyLink,
                 public ZVX_Subnode_Source,
                 public ZVX_Table_Agent {
 public:
  ZVXAgent();
  ~ZVXAgent() override;

  static int LoadAgents();
  static int ZVX_CommandCallback(YlorvAutomationCapsule* capsule);
  static int GetNodeSubNode(ylorv* request, int row, char* nodeName);
  static int ParseCommand(char* command, int& verb, char* component, char* option);

  void setAgentNodeName();
  void initAllCollectors();
  int initSelfDiscovery();
  void run() override;
  void initBrokerCollectors();
  ZVX_Collector* getCollector(const char* collectorName, int componentType);
  void shutdownAgent() override;
  // Ends the re-discovery thread (the agent's own) and joins it; the
  // collectors are left as they are.
  void endRediscovery();
  void initPersistentDataManager();
  int agentQMProcessAvailable() override;
  void resetQMProcessAvailable() override;
  void getAgentLock() override { agentLock.get(); }
  void releaseAgentLock() override { agentLock.release(); }
  int getCommandTimeoutInterval() override { return parms.getCommandTimeoutInterval(); }
  int getMaximumMessageLength() override { return parms.getMaximumMessageLength(); }

  int isShutdown() override { return shutdownFlag.load(); }
  int isAgentNodeSet() override { return nodeSetFlag.load(); }
  void setAgentInitialized() { initialisedFlag.store(1); }
  int isAgentInitialized() const { return initialisedFlag.load(); }
  ZVX_Parms* getParms() override { return &parms; }
  ZVX_SelfDiscovery* getSelfDiscovery() override { return selfDiscovery.get(); }
  ZVX_Thread_Manager* getThreadManager() override { return threadManager.get(); }
  ZVX_Persistent_Data_Manager* getPersistentDataManager() override { return persistentDataManager.get(); }
  const char* getAgentOriginnode() const override { return agentOriginNode; }
  const char* getAgentNodeName() const { return agentNodeName; }

  // Subnodes.
  // 1 when the subnode was linked (and registered); 0 when it was not: its
  // name is taken by another subnode, the framework refused it, or the lock
  // was refused. The collector stays the caller's: it outlives the subnode,
  // which removeSubnode ends.
  int addSubnode(const char* name, ZVX_Collector* collector);
  // 0 registered, else the framework's refusal (logged).
  int registerSubnode(ZVX_Subnode* subnode);
  // Unlinks, deregisters and frees the collector's subnode (with what the
  // agent made for it).
  void removeSubnode(ZVX_Collector* collector);
  void deregisterSubnode(ZVX_Subnode* subnode);
  // Observers of the list's subnodes, valid under the subnode lock (a
  // ZVX_SubnodeHold) or on the agent's re-discovery thread, which alone
  // removes subnodes.
  ZVX_Subnode* findSubnode(const char* nodeName);
  ZVX_Subnode* getSubnodeList() override { return nodes.empty() ? nullptr : nodes.front().subnode.get(); }

  // Product events.
  void setupProductEvents();
  void addProductEvent(int msgIndex, const char* insertTypes, va_list args) override;
  int getNextProductEvent(zvx_zvxtprev_data_t* out, int* start, int* current) override;

  // Set when construction left the agent unusable (exit code 304).
  int isBroken() const { return broken; }

 private:
  // A subnode of the list and what the agent made for it: a broker
  // collector and its dispatcher (neither for a collector of addSubnode's
  // caller). The collector's thread is joined first, then they go in reverse
  // member order: the dispatcher, the collector, the subnode (which the
  // threads of both read).
  struct Node {
    Node();
    Node(Node&&) noexcept;
    Node& operator=(Node&&) noexcept;
    ~Node();
    std::unique_ptr<ZVX_Subnode> subnode;
    std::unique_ptr<ZVX_Collector> collector;
    std::unique_ptr<ZVX_Qmgr_Dispatcher> dispatcher;
  };

  int getSubnodeLock() override;
  void releaseSubnodeLock() override;
  // addSubnode; on success the node takes collector and dispatcher over
  // (left with the caller otherwise).
  int linkSubnode(const char* name, ZVX_Collector* served, std::unique_ptr<ZVX_Collector>&& collector,
                  std::unique_ptr<ZVX_Qmgr_Dispatcher>&& dispatcher);
  // Unlinks and deregisters the collector's subnode and hands its node over
  // (empty when there is none, or the lock was refused: then it stays).
  Node unlinkSubnode(ZVX_Collector* collector);
  void tearDownCollector(ZVX_Collector* collector);
  void refusedSubnode(ZVX_Subnode* subnode, int rc);
  // The collector started (admitted or waiting for its threads), or null.
  ZVX_Broker_Collector* createCollector(const BrokerDiscoveredData& broker);
  // Warns of each collector of the pass whose threads wait for places.
  void reportWaitingCollectors(const std::vector<ZVX_Broker_Collector*>& started);

  std::atomic<int> shutdownFlag{0};
  std::atomic<int> nodeSetFlag{0};
  std::atomic<int> initialisedFlag{0};
  ZVX_Parms parms;
  // Its place in the agent's one lock order: docs/threads.md.
  ZVX_Mutex agentLock;
  ZVX_Lock subnodeLock;
  char agentNodeName[33] = {};
  char agentOriginNode[129] = {};
  ZVX_EventRing<zvx_zvxtprev_data_t> prevRing;  // with its lock prevRetainLock
  int qmProcessAvailable = 1;
  int broken = 0;
  // Released in reverse order, after the destructor has stopped the agent's
  // thread: the nodes (their collectors reach the persistence manager and
  // the parameters as they go), then the persistence manager, whose thread
  // may still be queued in the thread manager, then the thread manager.
  std::unique_ptr<ZVX_SelfDiscovery> selfDiscovery;
  std::unique_ptr<ZVX_Thread_Manager> threadManager;
  // Null unless persistent broker data is configured.
  std::unique_ptr<ZVX_Persistent_Data_Manager> persistentDataManager;
  // Newest first, each subnode linked to the next one's: getSubnodeList's chain.
  // Changed under the subnode lock taken exclusively.
  std::list<Node> nodes;
};

// The process's agent object. Setting it gives the lower layers their links to
// it (messaging, topology, the tables' subnodes and agent); null clears them.
class ZVX_AgentSlot {
 public:
  ZVX_AgentSlot& operator=(ZVXAgent* a);
  ZVX_AgentSlot& operator=(const ZVX_AgentSlot&) = delete;
  operator ZVXAgent*() const { return agent; }
  ZVXAgent* operator->() const { return agent; }

 private:
  ZVXAgent* agent = nullptr;
};
extern ZVX_AgentSlot pZVXAgent;

// Pushes product-event rows to the active requests of their table; the table's
// push is set before any agent thread starts (ZVX_PublishEventPushes) and does
// nothing until the table is registered. Null pushes nothing.
using ZVX_Product_Event_Push = unsigned long (*)(zvx_zvxtprev_data_t* rows, int n);
extern std::atomic<ZVX_Product_Event_Push> ZVX_ProductEventPush;
extern int ZVX_CodepageId;

// The whole program: start-up, framework loop, tear-down; returns the exit code.
int ZVX_AgentMain(int argc, char** argv);
