// Simulated broker-side monitor plug-in: creates or attaches a broker's
// shared-memory segment through the shared-memory library's writer
// operations, writes the resource and statistics records of a broker
// description, counts messages through the nodes of the running flows (on
// request or at a rate over time) and posts flow events. A statistics reset
// made by a reader is honoured because every count re-reads its record.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "brokersim_broker.h"
#include "zvx_record.h"

class ZVX_Broker;
class ZVX_EVTR;
class ZVX_Node;
class ZVX_STIR;

namespace brokersim {

// The value of a described node's attribute; null when it has none.
inline const std::string* pluginAttribute(const SimNode& node, const char* name) {
  for (const Attr& a : node.attrs)
    if (a.name == name) return &a.value;
  return nullptr;
}

// Node type of a described node: its "nodeType" attribute (1 to 5) when it
// has one, else 1 for an input node, 2 for an output node, 3 for any other.
inline uint32_t pluginNodeType(const SimNode& node) {
  if (const std::string* t = pluginAttribute(node, "nodeType"))
    if (t->size() == 1 && (*t)[0] >= '1' && (*t)[0] <= '5') return static_cast<uint32_t>((*t)[0] - '0');
  if (node.type.find("InputNode") != std::string::npos) return 1;
  if (node.type.find("OutputNode") != std::string::npos) return 2;
  return 3;
}

// Its sub-flow: the "subFlow" attribute, empty when none.
inline std::string pluginSubFlow(const SimNode& node) {
  const std::string* s = pluginAttribute(node, "subFlow");
  return s ? *s : std::string();
}

class PluginSim {
 public:
  explicit PluginSim(SimBroker description);
  ~PluginSim();
  PluginSim(const PluginSim&) = delete;
  PluginSim& operator=(const PluginSim&) = delete;

  // Attaches the segment and writes the description's records; false with a
  // message when the segment cannot be used.
  bool start(std::string* error);

  // One message through every node of every running flow, n times.
  void send(int n);
  // Messages per second per running flow, counted by tick().
  void setRate(double perSecond) { rate = perSecond; }
  double getRate() const { return rate; }
  // Counts the messages due for the seconds passed since the last tick.
  void tick(double seconds);
  // Posts n events, cycling over the nodes of the running flows; each event's
  // thread id is its sequence number (1, 2, ...).
  int post(int n);
  // Messages counted in the area over every node, as the plug-in reads them.
  int64_t messagesInArea();
  // The control commands (README.md, "Simulated plug-in").
  std::string runCommand(const std::string& line);

  ZVX_Broker* broker() const { return shm.get(); }

 private:
  struct Node {
    ZVX_Node* node;
    size_t templateIndex;
  };
  struct Flow {
    bool running;
    std::vector<Node> nodes;
  };
  void countOne(const Flow& f);
  // Each node's template stored (or an equal one found) in the template area.
  void storeTemplates();

  SimBroker description;
  std::unique_ptr<ZVX_Broker> shm;
  std::vector<Flow> flows;
  std::vector<std::unique_ptr<ZVX_EVTR>> templates;
  // The identifier of the stored template each node's events name; its
  // type is 0 when none could be stored.
  std::vector<ZVX_Record_ID> stored;
  double rate = 0;
  double carry = 0;
  int64_t sequence = 0;
  size_t nextEventNode = 0;
};

}  // namespace brokersim
