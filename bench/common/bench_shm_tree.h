// A broker's resource tree of groups x flows x nodes, written into its segment
// through the library's writer operations, with the names the benchmarks use.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "zvx_broker.h"

namespace zvxbench {

// A resource identifier with its own strings.
struct Id {
  Id(const std::string& uuid, const std::string& label) : u(uuid.c_str()), l(label.c_str()), id(&u, &l) {}
  ZVX_String u, l;
  ZVX_Resource_ID id;
};

// Inserts the groups, flows and nodes; node n of a flow is an input node when
// 0, an output node when last, else a compute node; each(node, n) may set more
// of it. Returns every node in insertion order.
template <class Each>
std::vector<ZVX_Node*> writeTree(ZVX_Broker& writer, int groups, int flows, int nodes, Each&& each) {
  char uuid[64], label[64];
  std::vector<ZVX_Node*> all;
  for (int g = 0; g < groups; ++g) {
    std::snprintf(uuid, sizeof uuid, "e0000000-0000-4000-8000-%012x", g);
    std::snprintf(label, sizeof label, "EG%03d", g);
    const Id gid(uuid, label);
    ZVX_Execution_Group* group = writer.insertExecutionGroup(&gid.id);
    for (int fl = 0; fl < flows; ++fl) {
      std::snprintf(uuid, sizeof uuid, "f0000000-0000-4000-%04x-%012x", g, fl);
      std::snprintf(label, sizeof label, "FLOW_%03d_%03d", g, fl);
      const Id fid(uuid, label);
      ZVX_Message_Flow* flow = group->insertMessageFlow(&fid.id);
      for (int n = 0; n < nodes; ++n) {
        std::snprintf(uuid, sizeof uuid, "a0000000-%04x-4000-%04x-%012x", g, fl, n);
        std::snprintf(label, sizeof label, "Node %d", n);
        const Id nid(uuid, label);
        ZVX_Node* node = flow->insertNode(&nid.id);
        node->setNodeType(static_cast<ZVX_NodeType>(n == 0 ? 1 : n == nodes - 1 ? 2 : 3));
        each(node, n);
        all.push_back(node);
      }
    }
  }
  return all;
}

}  // namespace zvxbench
