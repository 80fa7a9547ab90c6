// An agent with one broker collector over a broker's segment in a private
// host root, for the statistics benchmarks: self-discovery reports the broker
// active, its statistics sub-collector reads the segment's statistics area.
#pragma once
#include <sys/stat.h>

#include <xercesc/util/PlatformUtils.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "brokersim_host.h"
#include "zvx_agent.h"
#include "zvx_agent_link.h"
#include "zvx_broker_collector.h"
#include "zvx_exception.h"
#include "zvx_hostprobe.h"
#include "zvx_hostroot.h"
#include "zvx_logger.h"
#include "zvx_mflow_statistics.h"
#include "zvx_selfdiscovery.h"

namespace zvxbench {

// The process is in the groups the agent needs; no package tool runs.
class BenchUsers : public ZVX_UserGroups {
 public:
  int groupNames(std::vector<std::string>& names) override {
    names = {"jxbrkrs", "jxm"};
    return 1;
  }
  std::string loginName() override { return "bench"; }
};
class NoPrograms : public ZVX_ProgramRunner {
 public:
  int run(const std::string&, const std::vector<std::string>&, std::string& output, int& status) override {
    output.clear();
    status = -1;
    return 0;
  }
};

// The host root (a private temporary directory, removed at the end) with
// broker "BENCH" of uuid, whose segment holds memory bytes; the agent up.
// Use the collector only when ok().
class StatsAgent {
 public:
  StatsAgent(const char* name, const char* uuid, unsigned long long memory) : tool(name) {
    setenv("ZVX_TRACE_FILE", "-", 0);
    setenv("ZVX_MSG_PATH", ZVX_SOURCE_DIR "/base/messages", 0);
    xercesc::XMLPlatformUtils::Initialize();
    char tmpl[] = "/tmp/zvxbench.XXXXXX";
    if (!mkdtemp(tmpl)) return;
    root = tmpl;
    ZVX_SetHostRoot(root);
    ::mkdir((root + "/tmp").c_str(), 0700);
    const std::string host = "boot 1700000000\nbroker BENCH trbx-new\n  qmgr QMB\n  uuid " + std::string(uuid) +
                             "\n  pid 4242\n  running 1700003600\nplugin memory " + std::to_string(memory) + "\n";
    std::string error;
    if (!brokersim::layOutText(host, root, false, error)) {
      std::fprintf(stderr, "%s: %s\n", tool, error.c_str());
      return;
    }
    pExcHndlr = ZVX_Exception_Handler::getHandler();
    logger = std::make_unique<ZVX_Logger>();
    pLogger = logger.get();
    ZVX_AgentProbes = {&programs, &users};
    agent = std::make_unique<ZVXAgent>();
    pZVXAgent = agent.get();
    if (agent->initSelfDiscovery() != 1) {
      std::fprintf(stderr, "%s: self-discovery failed\n", tool);
      return;
    }
    up = true;
  }
  ~StatsAgent() {
    if (collector) {
      collector->cleanupCollector();
      collector.reset();
      ZVX_SetSubCollectorFactory(ZVX_Sub_Slot::MFlowStatistics, {});
    }
    pZVXAgent = nullptr;
    agent.reset();
    ZVX_AgentProbes = {};
    pLogger = nullptr;
    logger.reset();
    xercesc::XMLPlatformUtils::Terminate();
    std::error_code ec;
    if (!root.empty()) std::filesystem::remove_all(root, ec);
  }
  StatsAgent(const StatsAgent&) = delete;
  StatsAgent& operator=(const StatsAgent&) = delete;

  bool ok() const { return up; }
  // The broker collector and its statistics sub-collector, made on first use
  // (after the writer made the segment); null when it cannot be made.
  ZVX_MFlow_Statistics* statistics() {
    if (!up) return nullptr;
    if (!collector) {
      ZVX_SetSubCollectorFactory(ZVX_Sub_Slot::MFlowStatistics, ZVX_MFlowStatisticsFactory());
      collector =
          std::make_unique<ZVX_Broker_Collector>("BENCH", "BENCH", ZVX_COMPONENT_BROKER, nullptr, 15, 60, 2, 2);
      collector->initCollector();
    }
    return static_cast<ZVX_MFlow_Statistics*>(collector->getSubCollector(ZVX_Sub_Slot::MFlowStatistics));
  }
  ZVX_Broker_Collector* getCollector() const { return collector.get(); }

 private:
  const char* tool;
  std::string root;
  bool up = false;
  BenchUsers users;
  NoPrograms programs;
  std::unique_ptr<ZVX_Logger> logger;
  std::unique_ptr<ZVXAgent> agent;
  std::unique_ptr<ZVX_Broker_Collector> collector;
};

}  // namespace zvxbench
