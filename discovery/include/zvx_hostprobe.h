// What self-discovery asks of the host beyond files: the output of package
// query programs and the groups of the agent's user. Each has the real
// implementation here; tests hand ZVX_SelfDiscovery their own.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

// Runs a program by absolute path with an argument vector (argv[0] included,
// no shell), standard input from /dev/null, standard error discarded, and
// collects its standard output.
class ZVX_ProgramRunner {
 public:
  virtual ~ZVX_ProgramRunner() = default;
  // 1 when the program was started and has ended (exitStatus: its exit code,
  // or 128 + signal number); 0 when it could not be started. The output holds
  // at most maxOutput bytes; a program writing more is stopped.
  virtual int run(const std::string& program, const std::vector<std::string>& argv, std::string& output,
                  int& exitStatus) = 0;
};

class ZVX_RealProgramRunner : public ZVX_ProgramRunner {
 public:
  static constexpr size_t kMaxOutput = 16u << 20;
  int run(const std::string& program, const std::vector<std::string>& argv, std::string& output,
          int& exitStatus) override;
};

// The user the agent runs as and the groups it is in.
class ZVX_UserGroups {
 public:
  virtual ~ZVX_UserGroups() = default;
  // Names of the process's supplementary groups and of its effective group
  // (ids without a name are left out); 0 when the list cannot be read.
  virtual int groupNames(std::vector<std::string>& names) = 0;
  // Login name of the process's real user id; empty when it has none.
  virtual std::string loginName() = 0;
};

class ZVX_RealUserGroups : public ZVX_UserGroups {
 public:
  int groupNames(std::vector<std::string>& names) override;
  std::string loginName() override;
};
