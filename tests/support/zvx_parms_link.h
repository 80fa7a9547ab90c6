// The topology layer's link to the agent for tests: the agent's parameters
// parsed from a parameter file text, no discovery and no persistence thread.
// Sets pZVXTopologyLink while it exists.
#pragma once
#include <string>
#include <vector>

#include "zvx_parms.h"
#include "zvx_test_support.h"
#include "zvx_topology_link.h"

namespace zvxtest {

class ParmsLink : public ZVX_TopologyLink {
 public:
  explicit ParmsLink(const std::string& xml) {
    std::string file = dir.file("zvx.xml");
    writeFile(file, xml);
    char arg0[] = "zvxagent";
    std::vector<char> arg1(file.begin(), file.end());
    arg1.push_back('\0');
    char* argv[] = {arg0, arg1.data(), nullptr};
    parsed = parms.parse(2, argv);
    pZVXTopologyLink = this;
  }
  ~ParmsLink() override { pZVXTopologyLink = nullptr; }
  ZVX_Parms* getParms() override { return &parms; }
  ZVX_SelfDiscovery* getSelfDiscovery() override { return nullptr; }
  ZVX_Persistent_Data_Manager* getPersistentDataManager() override { return nullptr; }
  TempDir dir;
  ZVX_Parms parms;
  int parsed = 0;  // the parse's result: 1 parsed
};

}  // namespace zvxtest
