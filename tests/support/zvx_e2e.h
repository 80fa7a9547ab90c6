// Fixture of the end-to-end tests: queue managers of ours, simulated brokers,
// a broker installation laid out under the host root, the agent started with
// a parameter file, and the console, all in a fresh directory with shortened
// times. Everything a test starts through it is stopped at the end: the agent
// first, then the simulated brokers, then the queue managers.
#pragma once
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "zvx_key_claim.h"
#include "zvx_process.h"
#include "zvx_test_support.h"

namespace zvxtest {

inline const std::string kAgentProgram = ZVX_BINARY_DIR "/zvxagent";
inline const std::string kConsoleProgram = ZVX_BINARY_DIR "/platform/framework/zvxconsole";
inline const std::string kJxAdminProgram = ZVX_BINARY_DIR "/platform/jx/jxadmin";
inline const std::string kHostProgram = ZVX_BINARY_DIR "/tools/brokersim/host/brokersim-host";
inline const std::string kBrokerProgram = ZVX_BINARY_DIR "/tools/brokersim/broker/brokersim-broker";

// Live processes named name whose parent is parent (any parent when 0).
inline std::vector<int> processesNamed(const std::string& name, int parent = 0) {
  std::vector<int> pids;
  DIR* d = opendir("/proc");
  if (!d) return pids;
  while (dirent* e = readdir(d)) {
    int pid = atoi(e->d_name);
    if (pid <= 0) continue;
    std::string comm = readFile("/proc/" + std::string(e->d_name) + "/comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    std::string stat = readFile("/proc/" + std::string(e->d_name) + "/stat");
    size_t close = stat.rfind(')');
    bool zombie = close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
    int ppid = 0;
    if (close != std::string::npos) sscanf(stat.c_str() + close + 2, "%*c %d", &ppid);
    if (comm == name && !zombie && (parent == 0 || ppid == parent)) pids.push_back(pid);
  }
  closedir(d);
  return pids;
}

// A broker of a host description: its queue manager, UUID, process and start.
struct HostBroker {
  std::string name, qm, uuid;
  int pid;
  long running;
};

// A host description with these brokers running.
inline std::string brokersHost(const std::vector<HostBroker>& brokers) {
  std::string desc = "boot 1700000000\n";
  for (const HostBroker& b : brokers)
    desc += "broker " + b.name + " trbx-new\n  qmgr " + b.qm + "\n  uuid " + b.uuid + "\n  pid " +
            std::to_string(b.pid) + "\n  running " + std::to_string(b.running) + "\n";
  return desc;
}

// A host description with one broker running on qm since the boot.
inline std::string oneBrokerHost(const std::string& broker, const std::string& qm, const std::string& uuid) {
  return brokersHost({{broker, qm, uuid, 4242, 1700003600}});
}

// True once pred holds, polling every 50 ms for at most timeoutMs.

inline bool eventually(const std::function<bool()>& pred, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return pred();
}

// One line to a Unix-domain control socket and its answer line ("" when none).
inline std::string controlCommand(const std::string& path, const std::string& line) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "";
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    std::string text = line + "\n";
    if (::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size())) {
      char c;
      while (answer.size() < 65536 && ::read(fd, &c, 1) == 1 && c != '\n') answer.push_back(c);
    }
  }
  ::close(fd);
  return answer;
}

// True when a Unix-domain socket at path accepts a connection.
inline bool socketAccepts(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// A row of the console's CSV output: column name to cell.
using Row = std::map<std::string, std::string>;

// The cells of one CSV line (fields with commas or quotes are quoted, a quote
// doubled inside).
inline std::vector<std::string> csvCells(const std::string& line) {
  std::vector<std::string> cells(1);
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (quoted) {
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        cells.back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        cells.back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      cells.emplace_back();
    } else {
      cells.back() += c;
    }
  }
  return cells;
}

// The rows of `zvxconsole sample ... --format csv`; false when the output is
// not a header line and rows of as many cells.
inline bool parseCsvRows(const std::string& text, std::vector<Row>* rows) {
  std::vector<std::string> lines;
  for (size_t p = 0; p < text.size();) {
    size_t e = text.find('\n', p);
    if (e == std::string::npos) e = text.size();
    lines.push_back(text.substr(p, e - p));
    p = e + 1;
  }
  if (lines.empty()) return false;
  std::vector<std::string> head = csvCells(lines[0]);
  if (head.size() < 2 || head[0] != "ORIGINNODE") return false;
  for (size_t i = 1; i < lines.size(); ++i) {
    std::vector<std::string> cells = csvCells(lines[i]);
    if (cells.size() != head.size()) return false;
    Row r;
    for (size_t k = 0; k < head.size(); ++k) r[head[k]] = cells[k];
    rows->push_back(r);
  }
  return true;
}

class AgentE2ETest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string missing;
    groups = agentGroups(&missing);
    ZVX_REQUIRE_SETUP(!groups.empty(), missing);
    env = {{"ZVX_RUN_DIR", dir.path()},
           {"JX_DATA_DIR", dir.file("jx")},
           {"ZVX_MSG_PATH", ZVX_SOURCE_DIR "/base/messages"},
           {"ZVX_HOST_ROOT", dir.file("host")},
           {"YLORV_LOG_PATH", dir.path()},
           {"ZVX_TIME_SCALE", "0.02"}};
  }

  void TearDown() override {
    if (agent && !agent->exited) {
      agent->kill(SIGTERM);
      if (!agent->wait(30000)) ADD_FAILURE() << "the agent did not end on SIGTERM\n" << messages();
    }
    for (auto& b : brokers) {
      b->kill(SIGTERM);
      if (!b->wait(10000)) ADD_FAILURE() << "a simulated broker did not end on SIGTERM";
    }
    for (const std::string& qm : qmgrs) jx({"stop", qm});
  }

  int jx(std::vector<std::string> args) {
    args.insert(args.begin(), kJxAdminProgram);
    std::string out;
    return runProgram(kJxAdminProgram, args, env, &out);
  }

  // Creates and starts a queue manager with the broker's administration,
  // control and model queues.
  ::testing::AssertionResult startQueueManager(const std::string& qm) {
    if (jx({"create", qm}) != 0) return ::testing::AssertionFailure() << "jxadmin create " << qm;
    if (jx({"start", qm}) != 0) return ::testing::AssertionFailure() << "jxadmin start " << qm;
    qmgrs.push_back(qm);
    for (const char* q : {"SYSTEM.BROKER.ADMIN.QUEUE", "SYSTEM.BROKER.CONTROL.QUEUE"})
      if (jx({"define", qm, "local", q}) != 0) return ::testing::AssertionFailure() << "jxadmin define " << q;
    if (jx({"define", qm, "model", "SYSTEM.BROKER.MODEL.QUEUE"}) != 0)
      return ::testing::AssertionFailure() << "jxadmin define SYSTEM.BROKER.MODEL.QUEUE";
    return ::testing::AssertionSuccess();
  }

  // Lays the broker installation of a host description out under the host
  // root, replacing what was there. With the plug-in's configuration, the
  // segment key of every broker whose UUID it gives is claimed for the test
  // in the configuration's temporary directory, before the plug-in or the
  // agent makes the key file there.
  ::testing::AssertionResult layOutHost(const std::string& desc) {
    writeFile(dir.file("host.desc"), desc);
    std::string out;
    if (runProgram(kHostProgram, {kHostProgram, "--clean", dir.file("host"), dir.file("host.desc")}, env, &out) != 0)
      return ::testing::AssertionFailure() << "brokersim-host: " << out;
    std::string tempDir;
    std::vector<std::string> uuids;
    std::istringstream lines(desc);
    for (std::string line; std::getline(lines, line);) {
      std::istringstream words(line);
      std::string word, value;
      words >> word;
      if (word == "uuid" && words >> value) uuids.push_back(value);
      if (word != "plugin") continue;
      tempDir = "/tmp";
      while (words >> word)
        if (word == "temp" && words >> value) tempDir = value;
    }
    // Without the directory no key file is made there.
    std::error_code ec;
    if (tempDir.empty() || !std::filesystem::is_directory(dir.file("host") + tempDir, ec))
      return ::testing::AssertionSuccess();
    for (const std::string& uuid : uuids) {
      keyClaims.push_back(std::make_unique<KeyClaim>(dir.file("host") + tempDir + "/" + uuid + ".zvxcshme"));
      if (!keyClaims.back()->ok()) return ::testing::AssertionFailure() << "no segment key of its own for " << uuid;
    }
    return ::testing::AssertionSuccess();
  }

  void writeParameters(const std::string& xml) { writeFile(dir.file("zvx.xml"), xml); }

  // Starts a simulated broker on qm from a broker description, with its
  // control socket; the broker's number is brokers.size() - 1 afterwards.
  ::testing::AssertionResult startBroker(const std::string& qm, const std::string& desc) {
    std::string n = std::to_string(brokers.size());
    writeFile(dir.file("broker" + n + ".desc"), desc);
    std::string out = dir.file("broker" + n + ".out");
    // Constructed in place: a Process kills its child when it is destroyed.
    brokers.emplace_back(new Process(spawn(
        kBrokerProgram, {kBrokerProgram, qm, dir.file("broker" + n + ".desc"), "--control", brokerSocket(brokers.size())},
        env, out)));
    Process& p = *brokers.back();
    bool ready = eventually([&] { return readFile(out).find("ready\n") != std::string::npos || p.wait(10); }, 20000);
    if (!ready || p.exited) return ::testing::AssertionFailure() << "brokersim-broker did not start: " << readFile(out);
    return ::testing::AssertionSuccess();
  }
  std::string brokerSocket(size_t broker) const { return dir.file("broker" + std::to_string(broker) + ".sock"); }
  // One control command to a simulated broker; its answer line.
  std::string brokerControl(size_t broker, const std::string& command) {
    return controlCommand(brokerSocket(broker), command);
  }
  // The simulated broker's counters (requests, registrations, requests per
  // kind...); a kind without requests reads 0, an unreadable answer is empty.
  std::map<std::string, long> brokerStats(size_t broker) {
    std::map<std::string, long> stats;
    std::string answer = brokerControl(broker, "stats");
    std::vector<std::string> words;
    for (size_t p = 0; p < answer.size();) {
      size_t e = answer.find(' ', p);
      if (e == std::string::npos) e = answer.size();
      if (e > p) words.push_back(answer.substr(p, e - p));
      p = e + 1;
    }
    if (words.empty() || words[0] != "ok") return stats;
    for (size_t i = 1; i + 1 < words.size(); i += 2) stats[words[i]] = atol(words[i + 1].c_str());
    return stats;
  }
  long brokerCount(size_t broker, const std::string& counter) {
    std::map<std::string, long> s = brokerStats(broker);
    auto it = s.find(counter);
    return it == s.end() ? 0 : it->second;
  }

  // Starts the agent with the parameter file and waits until it is ready for
  // requests (a restart: ready as logged after position from of the log).
  ::testing::AssertionResult startAgent(size_t from = 0) {
    agent.reset(new Process(spawn(kAgentProgram, {kAgentProgram, dir.file("zvx.xml")}, env, dir.file("agent.out"),
                                  groups)));
    if (!waitForText("ZVXA000I", 20000, from))
      return ::testing::AssertionFailure() << "the agent is not ready\n"
                                           << messages() << readFile(dir.file("agent.out"));
    // ZVXA000I comes just before the control socket is opened.
    auto served = env.find("ZVX_CONTROL_SOCKET");
    const std::string socket = served != env.end() ? served->second : dir.file("zvxagent.sock");
    if (!eventually([&] { return socketAccepts(socket); }, 20000))
      return ::testing::AssertionFailure() << "the agent does not serve " << socket << "\n"
                                           << messages() << readFile(dir.file("agent.out"));
    return ::testing::AssertionSuccess();
  }

  // Queue managers QMA and QMB with a simulated broker each (brokers 0 and
  // 1), laid out on the host as BRKONE and BRKTWO with these UUIDs.
  ::testing::AssertionResult startTwoBrokers(const std::string& descOne, const std::string& uuidOne,
                                             const std::string& descTwo, const std::string& uuidTwo) {
    for (const char* qm : {"QMA", "QMB"})
      if (auto r = startQueueManager(qm); !r) return r;
    if (auto r = startBroker("QMA", descOne); !r) return r;
    if (auto r = startBroker("QMB", descTwo); !r) return r;
    return layOutHost(brokersHost({{"BRKONE", "QMA", uuidOne, 4242, 1700003600}, {"BRKTWO", "QMB", uuidTwo, 4343, 1700007200}}));
  }

  // The demo's setup: its two queue managers with their simulated brokers
  // (DEMOQM broker 0, DEMOQM2 broker 1), its host and its parameter file, and
  // the agent started.
  ::testing::AssertionResult startDemo() {
    auto demoFile = [](const std::string& name) { return readFile(ZVX_SOURCE_DIR "/demo/" + name); };
    for (const char* qm : {"DEMOQM", "DEMOQM2"})
      if (auto r = startQueueManager(qm); !r) return r;
    if (auto r = startBroker("DEMOQM", demoFile("broker.desc")); !r) return r;
    if (auto r = startBroker("DEMOQM2", demoFile("broker2.desc")); !r) return r;
    if (auto r = layOutHost(demoFile("host.desc")); !r) return r;
    writeParameters(demoFile("zvx.xml"));
    return startAgent();
  }

  // One simulated broker on qm from brokerDesc, the host laid out for it
  // (named broker, identified by uuid), the parameter file written and the
  // agent started.
  ::testing::AssertionResult startOneBroker(const std::string& qm, const std::string& brokerDesc,
                                            const std::string& broker, const std::string& uuid,
                                            const std::string& parameters) {
    if (auto r = startQueueManager(qm); !r) return r;
    if (auto r = startBroker(qm, brokerDesc); !r) return r;
    if (auto r = layOutHost(oneBrokerHost(broker, qm, uuid)); !r) return r;
    writeParameters(parameters);
    return startAgent();
  }

  std::string console(const std::vector<std::string>& args, int* code = nullptr) {
    std::vector<std::string> argv = {kConsoleProgram};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    int rc = runProgram(kConsoleProgram, argv, env, &out);
    if (code) *code = rc;
    return out;
  }

  // The rows of one sample of a table through the console; options are the
  // console's (--subnode, --situation, --where). A failed call or output
  // that is no table fails the test and gives no rows.
  std::vector<Row> sample(const std::string& table, const std::vector<std::string>& options = {}) {
    std::vector<std::string> args = {"sample", table};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"--format", "csv"});
    int rc = 0;
    std::string out = console(args, &rc);
    std::vector<Row> rows;
    EXPECT_EQ(rc, 0) << out;
    EXPECT_TRUE(parseCsvRows(out, &rows)) << out;
    return rows;
  }

  std::string messages() { return readFile(dir.file("logs/messages.log")); }
  bool waitForText(const std::string& text, int timeoutMs, size_t from = 0) {
    return eventually([&] { return messages().find(text, from) != std::string::npos; }, timeoutMs);
  }
  static size_t count(const std::string& s, const std::string& what) {
    size_t n = 0;
    for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
    return n;
  }

  TempDir dir;
  Env env;
  std::vector<gid_t> groups;
  std::vector<std::unique_ptr<KeyClaim>> keyClaims;  // kept until every process has ended
  std::unique_ptr<Process> agent;
  std::vector<std::unique_ptr<Process>> brokers;
  std::vector<std::string> qmgrs;
};

}  // namespace zvxtest
