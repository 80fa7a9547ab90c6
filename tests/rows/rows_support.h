// Support of the row-provider tests: a broker collector with a definitions
// model built by the test, and column readers.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "zvx_broker_collector.h"
#include "zvx_defined_object.h"
#include "zvx_exception.h"
#include "zvx_logger.h"
#include "zvx_new.h"
#include "zvx_qmgr_dispatcher.h"
#include "zvx_selfdiscovery.h"
#include "zvx_table_cursor.h"
#include "zvx_test_support.h"
#include "zvx_topo_tables.h"
#include "zvx_util.h"

namespace rowtest {

// A column as text, trailing blanks removed.
inline std::string col(const char* f, size_t n) {
  std::string s(f, n);
  size_t end = s.find_last_not_of(' ');
  return end == std::string::npos ? "" : s.substr(0, end + 1);
}
template <size_t N>
std::string col(const char (&f)[N]) {
  return col(f, N);
}
// A column whole, blanks included.
template <size_t N>
std::string raw(const char (&f)[N]) {
  return std::string(f, N);
}

// UUIDs of execution groups and flows in the 36-character form.
inline constexpr const char* kG1 = "0aaaaaaa-0000-0000-0000-000000000001";
inline constexpr const char* kG2 = "0aaaaaaa-0000-0000-0000-000000000002";
inline constexpr const char* kG3 = "0aaaaaaa-0000-0000-0000-000000000003";
inline constexpr const char* kF1 = "0bbbbbbb-0000-0000-0000-000000000001";
inline constexpr const char* kF2 = "0bbbbbbb-0000-0000-0000-000000000002";
inline constexpr const char* kF3 = "0bbbbbbb-0000-0000-0000-000000000003";

// Rows start filled with this byte so that a column the provider left alone
// shows.
inline constexpr unsigned char kUnwritten = 0xA5;

template <class Row>
Row unwrittenRow() {
  Row r;
  std::memset(&r, kUnwritten, sizeof r);
  return r;
}

// The columns (other than originnode) that still hold the fill byte.
template <size_t N, class Row>
std::vector<std::string> unwrittenColumns(const ZVX_Column (&cols)[N], const Row& row) {
  std::vector<std::string> out;
  const char* base = reinterpret_cast<const char*>(&row);
  for (size_t i = 1; i < N; ++i) {
    const ZVX_Column& c = cols[i];
    const char* f = base + c.offset;
    bool untouched = false;
    if (c.type == ZVX_COL_INT) {
      untouched = true;
      for (int b = 0; b < 4; ++b) untouched = untouched && static_cast<unsigned char>(f[b]) == kUnwritten;
    } else {
      for (int b = 0; b < c.width; ++b) untouched = untouched || static_cast<unsigned char>(f[b]) == kUnwritten;
    }
    if (untouched) out.push_back(c.attribute);
  }
  return out;
}

// Builds a broker's definitions: every child list is created on first use,
// ordering fields are set before a member is inserted.
class Model {
 public:
  explicit Model(ZVX_Defined_Broker* root) : root(root) {}

  static ZVX_Defined_Object_Set* listOf(ZVX_Defined_Object* o) {
    if (!o->children) o->children.reset(new ZVX_Defined_Object_Set);
    return o->children;
  }
  ZVX_Defined_Egroup* group(const char* label, const char* uuid, int stopped = 0) {
    auto* g = new ZVX_Defined_Egroup;
    g->setLabel(label);
    g->setUUID(uuid);
    g->stoppedOverride = stopped;
    listOf(root)->insert(g);
    return g;
  }
  ZVX_Defined_Mflow* flow(ZVX_Defined_Egroup* g, const char* label, const char* uuid, const char* status,
                          int type = 2) {
    auto* f = new ZVX_Defined_Mflow;
    f->setLabel(label);
    f->setUUID(uuid);
    ZVX_CopyField(f->status, status, sizeof f->status);
    f->msgFlowType = type;
    listOf(g)->insert(f);
    return f;
  }
  static ZVX_Defined_Node* newNode(const char* label, const char* uuid, const char* nodeName) {
    auto* n = new ZVX_Defined_Node;
    n->setLabel(label);
    n->setUUID(uuid);
    n->nodeName = ZVX_ReproField(nodeName, 0);
    return n;
  }
  ZVX_Defined_Node* node(ZVX_Defined_Mflow* f, const char* label, const char* uuid, const char* nodeName) {
    ZVX_Defined_Node* n = newNode(label, uuid, nodeName);
    listOf(f)->insert(n);
    return n;
  }
  // A connection leaving n, after those added before it; null texts stay null.
  static void connect(ZVX_Defined_Node* n, const char* sourceTerminal, const char* target,
                      const char* targetTerminal) {
    auto* c = new ZVX_Defined_NodeConnection;
    c->sourceNode = ZVX_ReproField(n->uuid, 0);
    c->sourceTerminalName = sourceTerminal ? ZVX_ReproField(sourceTerminal, 0) : nullptr;
    c->targetNode = target ? ZVX_ReproField(target, 0) : nullptr;
    c->targetTerminalName = targetTerminal ? ZVX_ReproField(targetTerminal, 0) : nullptr;
    if (!n->connections) n->connections.reset(new ZVX_Defined_Object_Set);
    n->connections->insert(c);
  }
  static void attr(ZVX_Defined_Object* n, const char* name, const char* value) {
    auto* a = new ZVX_Defined_Attribute;
    a->setLabel(name);
    a->setUUID(value);
    listOf(n)->insert(a);
  }

  ZVX_Defined_Broker* root;
};

// Logger, exception handler, a stand-in agent for product events, and one
// collector of broker "BRK1" (native name "BRK1-N") on queue manager "QM1"
// (not connected).
class RowsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    zvxtest::processTraceFile();
    pExcHndlr = ZVX_Exception_Handler::getHandler();
    pLogger = &logger;
  }
  void TearDown() override {
    ZVX_Alloc::failNth(0);
    pLogger = nullptr;
  }

  // Runs a resumable provider to its end; the handle must be empty after it.
  template <class Row, class Handle = brokerDataHandle, class Next>
  std::vector<Row> walk(Next next) {
    Handle h;
    Row row = unwrittenRow<Row>();
    std::vector<Row> out;
    while (next(&row, &h)) {
      out.push_back(row);
      if (out.size() > 10000) break;
    }
    EXPECT_TRUE(h.isClear()) << "the provider left its walks in the handle";
    return out;
  }
  std::vector<zvx_zvxtdfeg_data_t> groups() {
    return walk<zvx_zvxtdfeg_data_t>([&](auto* r, auto* h) { return collector.getExecGroupInfo(r, h); });
  }
  std::vector<zvx_zvxtdfmf_data_t> flows(const char* eg = nullptr) {
    return walk<zvx_zvxtdfmf_data_t>([&](auto* r, auto* h) { return collector.getMsgFlowInfo(r, h, eg); });
  }
  std::vector<zvx_zvxtdffn_data_t> nodes(const char* eg = nullptr, const char* mf = nullptr) {
    return walk<zvx_zvxtdffn_data_t>([&](auto* r, auto* h) { return collector.getMsgProcNodeInfo(r, h, eg, mf); });
  }
  std::vector<zvx_zvxtdfna_data_t> attributes(const char* eg, const char* mf, const char* node) {
    return walk<zvx_zvxtdfna_data_t>(
        [&](auto* r, auto* h) { return collector.getNodeAttributeInfo(r, h, eg, mf, node); });
  }
  // The ZVXA098E messages logged: location key and inserts.
  std::vector<std::string> messages98() {
    std::vector<std::string> out;
    for (const auto& m : capture.messages())
      if (m.index == ZVXA098E) out.push_back(m.key + " " + m.inserts);
    return out;
  }
  std::vector<zvx_zvxtbtop_data_t> brokerTopology(const char* filter = nullptr) {
    return walk<zvx_zvxtbtop_data_t>([&](auto* r, auto* h) { return collector.getBrokerTopoInfo(r, h, filter); });
  }
  std::vector<zvx_zvxtmtop_data_t> flowTopology(const char* eg = nullptr, const char* mf = nullptr) {
    return walk<zvx_zvxtmtop_data_t, brokerNodeDataHandle>(
        [&](auto* r, auto* h) { return collector.getMsgNodeConnInfo(r, h, eg, mf); });
  }

  ZVX_Logger logger;
  zvxtest::MessageCapture capture;
  zvxtest::FakeAgent agentLink;
  ZVX_Qmgr_Dispatcher dispatcher{"QM1", "ZVX.AGENT.REPLY.QUEUE", "SYSTEM.BROKER.MODEL.QUEUE", 0};
  ZVX_Broker_Collector collector{"BRK1", "BRK1-N", ZVX_COMPONENT_BROKER, &dispatcher, 15, 60, 2, 2};
  Model model{collector.getDefinedBroker()};
};

}  // namespace rowtest
