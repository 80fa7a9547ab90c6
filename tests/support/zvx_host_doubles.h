// Test doubles of the host probes: a package query that finds one broker
// product package, and a user in the groups "jxbrkrs" and "jxm".
#pragma once
#include <string>
#include <vector>

#include "zvx_hostprobe.h"

namespace zvxtest {

class InstalledPackages : public ZVX_ProgramRunner {
 public:
  int run(const std::string&, const std::vector<std::string>& argv, std::string& output, int& status) override {
    output = argv.size() == 2 && argv[1] == "-qa" ? "trbx_ev_core-5.0.1-1\n" : "";
    status = 0;
    return argv.size() == 2 ? 1 : 0;
  }
};

class BrokerUser : public ZVX_UserGroups {
 public:
  int groupNames(std::vector<std::string>& names) override {
    names = {"jxbrkrs", "jxm"};
    return 1;
  }
  std::string loginName() override { return "brkadmin"; }
};

}  // namespace zvxtest
