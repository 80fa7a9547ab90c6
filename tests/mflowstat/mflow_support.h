// Support of the message-flow statistics tests: one host root per test
// process (the plug-in configuration and the segments' directory are read
// once per process), self-discovery reporting broker BRK1 active with its
// UUID, a broker collector with its statistics sub-collector (made through
// the slot's factory), and a writer in this process that counts messages of
// known queue times, elapsed times and sizes into BRK1's segment at wall
// times the test sets.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "brokersim_host.h"
#include "discovery_fakes.h"
#include "zvx_agent.h"
#include "zvx_broker.h"
#include "zvx_broker_collector.h"
#include "zvx_defined_object.h"
#include "zvx_env_registry.h"
#include "zvx_exception.h"
#include "zvx_hostroot.h"
#include "zvx_key_claim.h"
#include "zvx_logger.h"
#include "zvx_mflow_statistics.h"
#include "zvx_msgids.h"
#include "zvx_test_support.h"
#include "zvx_time.h"
#include "zvx_util.h"
#include "zvx_xerces_env.h"

namespace stattest {

inline constexpr const char* kUuid = "5a000000-0000-4000-8000-0000000000b1";

inline constexpr const char* kHost =
    "boot 1700000000\n"
    "broker BRK1 trbx-new\n"
    "  qmgr QM1\n"
    "  uuid 5a000000-0000-4000-8000-0000000000b1\n"
    "  pid 4242\n"
    "  running 1700003600\n"
    "plugin memory 262144\n";

class HostEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ZVX_SetHostRoot(root.path());
    std::string error;
    ASSERT_TRUE(brokersim::layOutText(kHost, root.path(), false, error)) << error;
    ::mkdir((root.path() + "/tmp").c_str(), 0700);
  }
  void TearDown() override {
    ZVX_SetHostRoot("/");
    std::error_code ec;
    std::filesystem::remove_all(root.path() + "/tmp", ec);
  }
  static HostEnvironment* instance() {
    static HostEnvironment* env =
        static_cast<HostEnvironment*>(::testing::AddGlobalTestEnvironment(new HostEnvironment));
    return env;
  }

 private:
  zvxtest::TempDir root;
};

// Registered before the tests run.
inline const HostEnvironment* const gHost = HostEnvironment::instance();

// A column as text without its trailing blanks.
template <size_t N>
std::string col(const char (&f)[N]) {
  std::string s(f, N);
  size_t end = s.find_last_not_of(' ');
  return end == std::string::npos ? "" : s.substr(0, end + 1);
}

// One message as the writer counts it: queued ms, elapsed ms, size.
using Message = std::array<uint32_t, 3>;

// The broker-side writer: a tree of groups, flows and nodes written to BRK1's
// segment, and counts into their statistics records.
class Writer {
 public:
  Writer() {
    const ZVX_String uuid(kUuid), label("BRK1");
    const ZVX_Resource_ID id(&uuid, &label);
    broker = std::make_unique<ZVX_Broker>(&id);
  }
  bool ok() const { return broker->OK() && broker->getStatsArea() && broker->getStatsArea()->OK(); }
  ZVX_Node* node(const char* group, const char* flow, const char* label, int type, const char* subFlow = "") {
    const std::string gu = uuidOf('e', group), fu = uuidOf('f', std::string(group) + "/" + flow),
                      nu = uuidOf('a', std::string(group) + "/" + flow + "/" + label);
    const ZVX_String gus(gu.c_str()), gls(group), fus(fu.c_str()), fls(flow), nus(nu.c_str()), nls(label),
        sub(subFlow);
    const ZVX_Resource_ID gid(&gus, &gls), fid(&fus, &fls), nid(&nus, &nls);
    ZVX_Execution_Group* g = broker->findExecutionGroup(&gid);
    if (!g) g = broker->insertExecutionGroup(&gid);
    ZVX_Message_Flow* f = g->findMessageFlow(&fid);
    if (!f) f = g->insertMessageFlow(&fid);
    ZVX_Node* n = f->insertNode(&nid);
    n->setNodeType(static_cast<ZVX_NodeType>(type));
    n->setSubFlowName(&sub);
    return n;
  }
  void write() { broker->populateStatsArea(); }
  void count(ZVX_Node* n, std::initializer_list<Message> messages) {
    for (const Message& m : messages)
      broker->updateStatistics(n->getStatsRecord(), {0, m[0]}, {0, m[1]}, static_cast<int>(m[2]));
    n->getStatsRecord()->cleanup();  // its lock file closed again
  }
  std::unique_ptr<ZVX_Broker> broker;

 private:
  // A stable UUID of the name: a letter, then the name's digest digits.
  static std::string uuidOf(char kind, const std::string& name) {
    uint64_t h = 1469598103934665603ull;
    for (char c : name) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    char out[40];
    std::snprintf(out, sizeof out, "%c%07x-0000-4000-8000-%012llx", kind == 'e' ? 'e' : kind == 'f' ? 'f' : 'a',
                  static_cast<unsigned>(h & 0xFFFFFFF), static_cast<unsigned long long>(h >> 16 & 0xFFFFFFFFFFFFull));
    return out;
  }
};

// Logger and message capture, self-discovery of the host, the collector of
// BRK1 with its statistics sub-collector, and a wall clock held still that
// only the test moves.
class StatFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    zvxtest::processTraceFile();
    ASSERT_TRUE(key.emplace(ZVX_GetTempDirectory() + kUuid + ".zvxcshme").ok()) << "no segment key of its own";
    pExcHndlr = ZVX_Exception_Handler::getHandler();
    pLogger = &logger;
    ZVX_AgentProbes = {&programs, &users};
    agent = std::make_unique<ZVXAgent>();
    pZVXAgent = agent.get();
    ASSERT_EQ(agent->initSelfDiscovery(), 1);
    ZVX_Time::setWallOffset(0);
    ZVX_Time::holdWall(true);  // t 0; only at() moves it
    ASSERT_TRUE(ZVX_SetSubCollectorFactory(ZVX_Sub_Slot::MFlowStatistics, ZVX_MFlowStatisticsFactory()));
    collector = std::make_unique<ZVX_Broker_Collector>("BRK1", "BRK1", ZVX_COMPONENT_BROKER, nullptr, 15, 60, 2, 2);
    collector->initCollector();  // no dispatcher (303): the sub-collectors are made all the same
    stats = static_cast<ZVX_MFlow_Statistics*>(collector->getSubCollector(ZVX_Sub_Slot::MFlowStatistics));
    ASSERT_NE(stats, nullptr);
    writer = std::make_unique<Writer>();
    ASSERT_TRUE(writer->ok());
  }
  void TearDown() override {
    if (collector) collector->cleanupCollector();
    collector.reset();
    writer.reset();
    ZVX_SetSubCollectorFactory(ZVX_Sub_Slot::MFlowStatistics, {});
    ZVX_Time::setWallOffset(0);
    ZVX_Time::holdWall(false);
    pZVXAgent = nullptr;
    agent.reset();
    ZVX_AgentProbes = {};
    pLogger = nullptr;
  }
  // The wall clock at t seconds after the test's start.
  void at(int64_t t) { ZVX_Time::setWallOffset(t); }
  // One full statistics cycle.
  int cycle() { return stats->processCycle(); }
  int count(int index) { return capture.count(index); }
  // Flows of the definitions model with a status each.
  void define(const char* group, const char* flow, const char* status) {
    ZVX_Defined_Broker* root = collector->getDefinedBroker();
    if (!root->children) root->children.reset(new ZVX_Defined_Object_Set);
    ZVX_Defined_Object* g = root->findChildLabel(group);
    if (!g) {
      g = new ZVX_Defined_Egroup;
      g->setLabel(group);
      g->setUUID("0aaaaaaa-0000-0000-0000-000000000001");
      root->children->insert(g);
    }
    if (!g->children) g->children.reset(new ZVX_Defined_Object_Set);
    auto* f = new ZVX_Defined_Mflow;
    f->setLabel(flow);
    f->setUUID("0bbbbbbb-0000-0000-0000-000000000001");
    ZVX_CopyField(f->status, status, sizeof f->status);
    g->children->insert(f);
  }

  ZVX_Logger logger;
  zvxtest::MessageCapture capture;
  zvxtest::FakeAgent agentLink;
  zvxdisc::FakePrograms programs;
  zvxdisc::FakeUsers users;
  std::unique_ptr<ZVXAgent> agent;
  std::optional<zvxtest::KeyClaim> key;  // BRK1's segment key
  std::unique_ptr<Writer> writer;
  std::unique_ptr<ZVX_Broker_Collector> collector;
  ZVX_MFlow_Statistics* stats = nullptr;
};

// Every row of one provider pass; the handle must be clear after it.
template <class Row, class Next>
std::vector<Row> pass(Next next) {
  statDataHandle h;
  Row row;
  std::memset(&row, 0xA5, sizeof row);
  std::vector<Row> out;
  while (next(&row, &h) && out.size() < 100000) out.push_back(row);
  EXPECT_TRUE(h.isClear()) << "the provider left its walks in the handle";
  return out;
}

}  // namespace stattest
