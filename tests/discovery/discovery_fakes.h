// Test doubles of the host probes and a fixture that lays out a host under a
// temporary root for self-discovery.
#pragma once
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "brokersim_host.h"
#include "zvx_hostprobe.h"
#include "zvx_hostroot.h"
#include "zvx_logger.h"
#include "zvx_selfdiscovery.h"
#include "zvx_test_support.h"

namespace zvxdisc {

// Canned program results by argument vector (joined by blanks).
class FakePrograms : public ZVX_ProgramRunner {
 public:
  struct Result {
    int started = 1;
    int status = 0;
    std::string output;
  };
  int run(const std::string& program, const std::vector<std::string>& argv, std::string& output,
          int& exitStatus) override {
    ++calls;
    programs.push_back(program);
    std::string key;
    for (const std::string& a : argv) key += (key.empty() ? "" : " ") + a;
    auto it = results.find(key);
    if (it == results.end()) {
      output.clear();
      exitStatus = -1;
      return 0;
    }
    output = it->second.output;
    exitStatus = it->second.status;
    return it->second.started;
  }
  void rpm(const std::string& listing) { results["rpm -qa"] = Result{1, 0, listing}; }
  std::map<std::string, Result> results;
  std::vector<std::string> programs;
  int calls = 0;
};

class FakeUsers : public ZVX_UserGroups {
 public:
  int groupNames(std::vector<std::string>& names) override {
    names = groups;
    return readable;
  }
  std::string loginName() override { return login; }
  std::vector<std::string> groups{"users", "jxbrkrs", "jxm"};
  std::string login = "brkadmin";
  int readable = 1;
};

struct Msg {
  std::string key;
  int index;
  std::string inserts;
  bool operator==(const Msg& o) const { return key == o.key && index == o.index && inserts == o.inserts; }
};

inline std::ostream& operator<<(std::ostream& os, const Msg& m) {
  return os << "{" << m.key << " " << m.index << " \"" << m.inserts << "\"}";
}

class HostFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ZVX_SetHostRoot(root.path());
    pLogger = &logger;
  }
  void TearDown() override {
    pLogger = nullptr;
    ZVX_SetHostRoot("/");
  }

  // Lays the host out anew from a description.
  void host(const std::string& description) {
    std::string error;
    ASSERT_TRUE(brokersim::layOutText(description, root.path(), true, error)) << error;
  }

  std::unique_ptr<ZVX_SelfDiscovery> discovery() {
    return std::make_unique<ZVX_SelfDiscovery>(&programs, &users);
  }

  // Logged messages whose index is one of those given.
  std::vector<Msg> messages(std::initializer_list<int> indexes) {
    std::vector<Msg> out;
    for (const auto& m : capture.messages())
      for (int i : indexes)
        if (m.index == i) out.push_back(Msg{m.key, m.index, m.inserts});
    return out;
  }

  zvxtest::TempDir root;
  ZVX_Logger logger;
  zvxtest::MessageCapture capture;
  FakePrograms programs;
  FakeUsers users;
};

// Start time text as the process check writes it for seconds since 1970.
inline std::string startText(long long seconds) {
  time_t t = static_cast<time_t>(seconds);
  struct tm tmv;
  localtime_r(&t, &tmv);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%03d%02d%02d%02d%02d%02d000", tmv.tm_year, tmv.tm_mon + 1, tmv.tm_mday,
                tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
  return buf;
}

}  // namespace zvxdisc
