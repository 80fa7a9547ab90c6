// Test support of the table binding: a fake broker collector that provides
// rows, a subnode list of the test's own, and one case per table for the
// table-driven tests.
#pragma once
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zvx_broker_collector.h"
#include "zvx_collector.h"
#include "zvx_logger.h"
#include "zvx_subnode.h"
#include "zvx_table_sample.h"
#include "zvx_test_support.h"
#include "zvx_stat_tables.h"
#include "zvx_topo_tables.h"
#include "zvx_util.h"

namespace tabtest {

// The column need not be terminated, as n gives its width. Trailing blanks go, leading ones stay,
// and a column of nothing but blanks gives an empty string, so " N1  " reads as " N1".
inline std::string field(const char* f, size_t n) {
  std::string s(f, n);
  size_t end = s.find_last_not_of(' ');
  return end == std::string::npos ? "" : s.substr(0, end + 1);
}
template <size_t N>
std::string field(const char (&f)[N]) {
  return field(f, N);
}
template <size_t N>
void put(char (&f)[N], const std::string& text) {
  ZVX_SetUTF8CharColumn(f, text.c_str(), static_cast<int>(N));
}

// What happened, in order, across the fakes and the probing requests.
struct EventLog {
  std::mutex mutex;
  std::vector<std::string> events;
  void add(const std::string& e) {
    std::lock_guard<std::mutex> g(mutex);
    events.push_back(e);
  }
  // Copying and clearing happen under one lock, so an event added from another thread lands either
  // in this list or in the next one.
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> g(mutex);
    auto out = events;
    events.clear();
    return out;
  }
};
// One log for the whole program, created on first use. Entries stay until somebody calls take(),
// so a test that compares events must first drop those of earlier tests, as Sampling's SetUp does.
inline EventLog& log() {
  static EventLog l;
  return l;
}

// A walk the fake provider keeps in the cursor; counts the live ones.
struct FakeWalk : ZVX_Cursor_Walk {
  static std::atomic<int>& live() {
    static std::atomic<int> n{0};
    return n;
  }
  FakeWalk() { ++live(); }
  // Marked override, so the base destructor is virtual and a walk deleted through a
  // ZVX_Cursor_Walk pointer is still counted out.
  ~FakeWalk() override { --live(); }
  int position = 0;
};

// A broker collector with the rows the tests give it. Each resumable provider
// follows the protocol: a walk in slot 0 from the first call, freed at the end
// (unless leaveWalk is set, to see the sample free it).
class FakeBroker : public ZVX_Broker_Collector {
 public:
  // The base class is built before the members, so name.c_str() is read while the parameter still
  // holds its text; the move into the member comes after.
  explicit FakeBroker(std::string name, std::string nodeType = "ZVXB")
      : ZVX_Broker_Collector(name.c_str(), name.c_str(), 1, nullptr, 15, 60, 2, 2),
        name(std::move(name)),
        type(std::move(nodeType)) {}

  const char* getNodeType() override { return type.c_str(); }
  char* getCollectorName() override { return name.data(); }
  char* getCollectorNameNative() override { return name.data(); }
  int getCollectorStatus() override { return 0; }
  void takeAction(YlorvAutomationCapsule*, int, char*) override {}
  int initCollector() override { return 0; }
  int runCycle() override { return 0; }
  int cleanupCollector() override { return 0; }

  // A refused attempt is logged but not counted in held. Set lockResult to anything but 0 to
  // refuse; the sample must then neither read from this broker nor release it.
  int getDataAccessLock() override {
    note("lock");
    if (lockResult == 0) ++held;
    return lockResult;
  }
  void releaseDataAccessLock() override {
    note("release");
    // A release without a granted lock takes held below zero, so it shows up in tests that expect
    // 0.
    --held;
  }
  // The six refresh and wait methods do no work and leave just their names in the log. The order
  // test searches for these exact strings, so a change here has to be made there too.
  void refreshDefinedBrokerData() override { note("refreshBroker"); }
  void waitRefreshDefinedBrokerData() override { note("waitBroker"); }
  void refreshDefinitionData() override { note("refreshDefs"); }
  void waitRefreshDefinitionData() override { note("waitDefs"); }
  void refreshRetainedPubData() override { note("refreshRetained"); }
  void waitRefreshRetainedPubData() override { note("waitRetained"); }

  void getBrokerInfo(zvx_zvxtbrkr_data_t* row) override {
    note("provide");
    checkLocked();
    put(row->broker, name);
    put(row->ubroker, name);
    row->brkr_egcnt = static_cast<int32_t>(groups.size());
    row->brkr_bstat = 1;
  }
  // step() picks the group and the lambda fills the row, so successive calls give EG1, EG2 and
  // then 0 with the row untouched. The name goes into both exec_group and uexec_grop, because a
  // condition may name either column.
  int getExecGroupInfo(zvx_zvxtdfeg_data_t* row, brokerDataHandle* cursor) override {
    return step(cursor, [&](int i) {
      put(row->broker, name);
      put(row->exec_group, groups[i]);
      put(row->uexec_grop, groups[i]);
    });
  }
  int getMsgFlowInfo(zvx_zvxtdfmf_data_t* row, brokerDataHandle* cursor, const char* eg) override {
    // Assigned, not appended, so filters holds the texts of the latest call. The rows ignore eg,
    // which leaves it to the framework to drop the ones that do not match.
    filters = {text(eg)};
    return step(cursor, [&](int i) {
      put(row->broker, name);
      put(row->exec_group, groups[i]);
      put(row->uexec_grop, groups[i]);
      put(row->msg_flow, "F" + std::to_string(i));
    });
  }
  // Fills neither msg_flow nor umsg_flow, so a test that filters on the flow should not count on
  // getting rows from this fake.
  int getMsgProcNodeInfo(zvx_zvxtdffn_data_t* row, brokerDataHandle* cursor, const char* eg,
                         const char* mf) override {
    filters = {text(eg), text(mf)};
    return step(cursor, [&](int i) {
      put(row->broker, name);
      put(row->exec_group, groups[i]);
      put(row->uexec_grop, groups[i]);
      put(row->node_label, "N" + std::to_string(i));
    });
  }
  int getNodeAttributeInfo(zvx_zvxtdfna_data_t* row, brokerDataHandle* cursor, const char* eg, const char* mf,
                           const char* node) override {
    filters = {text(eg), text(mf), text(node)};
    // The key columns show the request's texts, as the real provider's do.
    return step(cursor, [&](int i) {
      put(row->broker, name);
      put(row->exec_group, text(eg));
      put(row->uexec_grop, text(eg));
      put(row->msg_flow, text(mf));
      put(row->umsg_flow, text(mf));
      put(row->node_label, text(node));
      put(row->unode_labl, text(node));
      // With the key columns equal in both rows, this name is what tells them apart: A0EG1 for the
      // first, A1EG2 for the second.
      put(row->dfna_name, "A" + std::to_string(i) + groups[i]);
    });
  }

  int getNeighborInfo(zvx_zvxtdsen_data_t* row, brokerDataHandle* cursor) override {
    return step(cursor, [&](int i) {
      put(row->broker, name);
      put(row->dsen_qmgr, groups[i]);
    });
  }
  int getSubscriptionInfo(zvx_zvxtdses_data_t* row, brokerDataHandle* cursor) override {
    return step(cursor, [&](int i) {
      put(row->broker, name);
      put(row->topic, groups[i]);
    });
  }
  int getRetainedPubInfo(zvx_zvxtdser_data_t* row, brokerDataHandle* cursor) override {
    return step(cursor, [&](int i) {
      put(row->broker, name);
      put(row->topic, groups[i]);
    });
  }
  int getACLEntryInfo(zvx_zvxtdsea_data_t* row, brokerDataHandle* cursor) override {
    return step(cursor, [&](int i) {
      put(row->broker, name);
      put(row->topic, groups[i]);
    });
  }

  std::string name, type;
  std::vector<std::string> groups = {"EG1", "EG2"};  // one row each
  int lockResult = 0;
  bool leaveWalk = false;
  int held = 0;
  int unlockedCalls = 0;  // provider calls made without the data lock
  int unclearStarts = 0;  // runs started with a cursor that was not clear
  // Pushed texts in the order of the provider's parameters. A null pointer is kept as "(null)", so
  // it can be told apart from the empty string a provider gets when nothing is pushed.
  std::vector<std::string> filters;

 private:
  static std::string text(const char* s) { return s ? s : "(null)"; }
  void note(const std::string& what) { log().add(name + ":" + what); }
  void checkLocked() {
    // A granted lock raises held and a release lowers it, so zero or less means that the provider
    // was called outside that pair.
    if (held <= 0) ++unlockedCalls;
  }
  // The statistics tables' providers: one row per group, the broker's own.
  int getBrokerStats(zvx_zvxtstbr_data_t* row, int, const char*) override {
    // Returns 1 at every call, as there is no cursor to mark an end; a caller that looped until 0
    // would not stop.
    note("provide");
    checkLocked();
    put(row->broker, name);
    put(row->ubroker, name);
    return 1;
  }
  // The four statistics providers with a cursor differ in the filter texts they record and share
  // statRow() for the rows, which ignore those texts.
  int getExecGroupStats(zvx_zvxtsteg_data_t* row, statDataHandle* cursor, int, const char*) override {
    return step(cursor, [&](int i) { statRow(row, i); });
  }
  int getMsgFlowStats(zvx_zvxtstmf_data_t* row, statDataHandle* cursor, int, const char*, const char* eg) override {
    filters = {text(eg)};
    return step(cursor, [&](int i) { statRow(row, i); });
  }
  int getSubFlowStats(zvx_zvxtstsf_data_t* row, statDataHandle* cursor, int, const char*, const char* eg,
                      const char* mf) override {
    filters = {text(eg), text(mf)};
    return step(cursor, [&](int i) { statRow(row, i); });
  }
  int getFlowNodeStats(zvx_zvxtstfn_data_t* row, statDataHandle* cursor, int, const char*, const char* eg,
                       const char* mf, const char* sf) override {
    filters = {text(eg), text(mf), text(sf)};
    return step(cursor, [&](int i) { statRow(row, i); });
  }
  template <class Row>
  void statRow(Row* row, int i) {
    put(row->broker, name);
    put(row->exec_group, groups[i]);
    put(row->uexec_grop, groups[i]);
  }

  // One call gives at most one row. With two groups the first call sets a walk at position 0 and
  // fills row 0, the second fills row 1, and the third finds position 2, ends the walk and returns
  // 0 without filling.
  template <class Cursor, class Fill>
  int step(Cursor* cursor, Fill fill) {
    note("provide");
    checkLocked();
    // An empty slot 0 marks the start of a run. The rest of the cursor must be clear by then as
    // well; if something is left from another run, it is counted.
    if (!cursor->walk[0]) {
      if (!cursor->isClear()) ++unclearStarts;
      cursor->setWalk(0, new FakeWalk);
    }
    auto* w = cursor->template walkAs<FakeWalk>(0);
    if (w->position >= static_cast<int>(groups.size())) {
      // With leaveWalk the walk stays in slot 0 at its end position, so another call with this
      // cursor would return 0 again.
      if (!leaveWalk) cursor->endWalk(0);
      return 0;
    }
    fill(w->position++);
    return 1;
  }
};

// The subnodes a sample sees, instead of the agent's.
class FakeSubnodes : public ZVX_Subnode_Source {
 public:
  // Construct it before sampling and keep one alive at a time, since the destructor of one
  // instance sets the shared source back to null.
  FakeSubnodes() { ZVX_SetTableSubnodes(this); }
  ~FakeSubnodes() override { ZVX_SetTableSubnodes(nullptr); }
  // Appends a subnode named "<name>:A1:<type>" served by collector (may be null).
  ZVX_Subnode* add(const std::string& name, ZVX_Collector* collector) {
    nodes.push_back(std::make_unique<ZVX_Subnode>(name.c_str(), "A1", collector));
    // The list is chained by hand: once a second node is stored, nodes[0] is pointed at nodes[1].
    // The vector holds pointers, so it can grow without moving the subnodes, and the links stay
    // good.
    if (nodes.size() > 1) nodes[nodes.size() - 2]->setNextSubnode(nodes.back().get());
    return nodes.back().get();
  }
  // Counts attempts, refused ones included, which is how a test sees that the lock was not even
  // tried.
  int getSubnodeLock() override {
    ++locks;
    return lockResult;
  }
  ZVX_Subnode* getSubnodeList() override { return nodes.empty() ? nullptr : nodes.front().get(); }
  void releaseSubnodeLock() override { ++releases; }

  std::vector<std::unique_ptr<ZVX_Subnode>> nodes;
  int lockResult = 0;
  int locks = 0;
  int releases = 0;
};

// Every row a request took in, as the framework keeps them.
template <class Row>
std::vector<Row> rowsOf(ylorv* r) {
  std::vector<Row> out;
  for (int i = 0; i < r->NumDataItems(); ++i) {
    Row row;
    // Copies the bytes into a real Row, so Row must be a plain struct with the same layout as the
    // stored data.
    std::memcpy(&row, r->Data(i), sizeof row);
    out.push_back(row);
  }
  return out;
}

// A request made the way the framework makes it, with a probe on InsertRow
// that logs each row and can refuse the nth.
template <class Agent>
class Probe : public Agent {
 public:
  using Agent::Agent;
  // The count and the log entry come before the refusal, so a refused row still appears as an
  // insert.
  unsigned long InsertRow(char* row) override {
    ++offered;
    log().add("insert");
    // Counting starts at 1 and the test is for equality: refuseAt 2 refuses the second row and
    // lets the third through, and the default 0 matches no row.
    if (offered == refuseAt) return refuseCode;
    return Agent::InsertRow(row);
  }
  int offered = 0;
  int refuseAt = 0;
  unsigned long refuseCode = ZVXFW_RC_NO_STORAGE;
};

// Tests fill this with unnamed braces, so the order of the members is part of its use: situation,
// subnodes, conditions.
struct Request {
  std::string situation;
  std::vector<std::string> subnodes;
  std::vector<zvxfw::Condition> conditions;
};

template <class Agent>
std::unique_ptr<Probe<Agent>> makeRequest(const Request& q) {
  RequestDetail d;
  d.application = "ZVX";
  d.table = Agent::Traits::kTable;
  d.situation = q.situation;
  d.subnodes = q.subnodes;
  d.conditions = q.conditions;
  ContextInfo c;
  c.user = "tester";
  return std::make_unique<Probe<Agent>>(&d, &c, nullptr);
}

// One case per table: its constants as the table list states them, its
// push-down keys and the conditions it needs to sample at all.
struct PushKeyCase {
  // A key may be given under either name; the twin is the U column, such as UEXEC_GROP for
  // EXEC_GROUP.
  const char* attribute;
  const char* twin;
};

// The cases offer the same basic names, which is what lets one typed test run on all the tables. A
// new case also needs a place in AllTables, and in HistoryTables and CursorTables where it fits.
struct BrkrCase {
  using Agent = zvx_zvxtbrkr_agent;
  using Manager = zvx_zvxtbrkr_manager;
  static constexpr int kColumns = 37, kRowBytes = 1620, kAllocation = 1;
  static constexpr const char* kModule = "zvx00agt";
  static constexpr int kRefresh = 1;  // 1 broker-control pair, 2 definitions pair
  // Without a cursor the tests expect one row per broker, and rowsUnderLock() falls back to this
  // value, so the row is due after the release.
  static constexpr bool kCursor = false;
  static std::vector<PushKeyCase> keys() { return {}; }
  static std::vector<std::string> texts(Agent&) { return {}; }
  static std::vector<zvxfw::Condition> required() { return {}; }
  static std::atomic<Manager*>& staticManager() { return zvx_zvxtbrkr_static_manager; }
};
struct DfegCase {
  using Agent = zvx_zvxtdfeg_agent;
  using Manager = zvx_zvxtdfeg_manager;
  static constexpr int kColumns = 19, kRowBytes = 1272, kAllocation = 4;
  static constexpr const char* kModule = "zvx08agt";
  static constexpr int kRefresh = 2;
  static constexpr bool kCursor = true;
  static std::vector<PushKeyCase> keys() { return {}; }
  static std::vector<std::string> texts(Agent&) { return {}; }
  static std::vector<zvxfw::Condition> required() { return {}; }
  static std::atomic<Manager*>& staticManager() { return zvx_zvxtdfeg_static_manager; }
};
struct DfmfCase {
  using Agent = zvx_zvxtdfmf_agent;
  using Manager = zvx_zvxtdfmf_manager;
  static constexpr int kColumns = 30, kRowBytes = 1944, kAllocation = 10;
  static constexpr const char* kModule = "zvx09agt";
  static constexpr int kRefresh = 2;
  static constexpr bool kCursor = true;
  static std::vector<PushKeyCase> keys() { return {{"EXEC_GROUP", "UEXEC_GROP"}}; }
  // Entry i is the text pushed for key i of keys(), so the two lists have to keep the same order.
  static std::vector<std::string> texts(Agent& a) { return {a.execGroupFilter}; }
  static std::vector<zvxfw::Condition> required() { return {}; }
  static std::atomic<Manager*>& staticManager() { return zvx_zvxtdfmf_static_manager; }
};
struct DffnCase {
  using Agent = zvx_zvxtdffn_agent;
  using Manager = zvx_zvxtdffn_manager;
  static constexpr int kColumns = 20, kRowBytes = 4016, kAllocation = 22;
  static constexpr const char* kModule = "zvx10agt";
  static constexpr int kRefresh = 0;
  static constexpr bool kCursor = true;
  static std::vector<PushKeyCase> keys() { return {{"EXEC_GROUP", "UEXEC_GROP"}, {"MSG_FLOW", "UMSG_FLOW"}}; }
  static std::vector<std::string> texts(Agent& a) { return {a.execGroupFilter, a.msgFlowFilter}; }
  static std::vector<zvxfw::Condition> required() { return {}; }
  static std::atomic<Manager*>& staticManager() { return zvx_zvxtdffn_static_manager; }
};
struct DfnaCase {
  using Agent = zvx_zvxtdfna_agent;
  using Manager = zvx_zvxtdfna_manager;
  static constexpr int kColumns = 15, kRowBytes = 3712, kAllocation = 16;
  static constexpr const char* kModule = "zvx16agt";
  static constexpr int kRefresh = 0;
  static constexpr bool kCursor = true;
  static std::vector<PushKeyCase> keys() {
    return {{"EXEC_GROUP", "UEXEC_GROP"}, {"MSG_FLOW", "UMSG_FLOW"}, {"NODE_LABEL", "UNODE_LABL"}};
  }
  static std::vector<std::string> texts(Agent& a) { return {a.execGroupFilter, a.msgFlowFilter, a.nodeLabelFilter}; }
  // The table samples only with all three keys given; the rows then still
  // pass the framework's own filter, so the values match the fake's rows.
  static std::vector<zvxfw::Condition> required() {
    // Mixes a U name with two plain ones. The fake copies these texts into its key columns, so
    // both rows of a broker pass and the count stays at two.
    return {{"UEXEC_GROP", INTF_OP_EQ, "EG1"}, {"MSG_FLOW", INTF_OP_EQ, "F"}, {"NODE_LABEL", INTF_OP_EQ, "N"}};
  }
  static std::atomic<Manager*>& staticManager() { return zvx_zvxtdfna_static_manager; }
};

// The publish/subscribe definition tables: no push-down, ZVXTDSER with the
// retained-publication refresh pair.
template <class A, class M, int Columns, int Bytes, int Allocation, int Refresh>
struct PubSubCase {
  using Agent = A;
  using Manager = M;
  // The numbers come in the order columns, bytes, allocation, refresh: 7, 808, 6, 0 for DsenCase
  // mean 7 columns, 808 bytes a row and no refresh pair. kModule and staticManager() are left to
  // the derived cases.
  static constexpr int kColumns = Columns, kRowBytes = Bytes, kAllocation = Allocation;
  static constexpr int kRefresh = Refresh;  // 3 retained-publication pair
  static constexpr bool kCursor = true;
  static std::vector<PushKeyCase> keys() { return {}; }
  static std::vector<std::string> texts(Agent&) { return {}; }
  static std::vector<zvxfw::Condition> required() { return {}; }
};
struct DsenCase : PubSubCase<zvx_zvxtdsen_agent, zvx_zvxtdsen_manager, 7, 808, 6, 0> {
  static constexpr const char* kModule = "zvx11agt";
  static std::atomic<Manager*>& staticManager() { return zvx_zvxtdsen_static_manager; }
};
struct DsesCase : PubSubCase<zvx_zvxtdses_agent, zvx_zvxtdses_manager, 19, 3356, 20, 0> {
  static constexpr const char* kModule = "zvx12agt";
  static std::atomic<Manager*>& staticManager() { return zvx_zvxtdses_static_manager; }
};
// The 3 at the end makes the order test look for refreshRetained and waitRetained; the other three
// publish/subscribe cases have 0.
struct DserCase : PubSubCase<zvx_zvxtdser_agent, zvx_zvxtdser_manager, 7, 2176, 10, 3> {
  static constexpr const char* kModule = "zvx13agt";
  static std::atomic<Manager*>& staticManager() { return zvx_zvxtdser_static_manager; }
};
struct DseaCase : PubSubCase<zvx_zvxtdsea_agent, zvx_zvxtdsea_manager, 10, 1816, 20, 0> {
  static constexpr const char* kModule = "zvx14agt";
  static std::atomic<Manager*>& staticManager() { return zvx_zvxtdsea_static_manager; }
};

// The statistics tables: their providers give rows under the data lock.
template <class A, class M, int Columns, int RowBytes, int Allocation, bool Cursor>
struct StatCase {
  using Agent = A;
  using Manager = M;
  static constexpr int kColumns = Columns, kRowBytes = RowBytes, kAllocation = Allocation;
  static constexpr int kRefresh = 0;
  static constexpr bool kCursor = Cursor;
  // Needed for StbrCase, which has no cursor: without this member rowsUnderLock() would fall back
  // to kCursor and its row would be expected after the release.
  static constexpr bool kRowsUnderLock = true;
  // A history request switches statistics history on at every broker
  // collector when it is made (a subnode without one: message 62 at .005).
  static constexpr bool kHistorySwitch = true;
  static std::vector<zvxfw::Condition> required() { return {}; }
};
struct StbrCase : StatCase<zvx_zvxtstbr_agent, zvx_zvxtstbr_manager, 45, 932, 1, false> {
  static constexpr const char* kModule = "zvx04agt";
  static std::vector<PushKeyCase> keys() { return {}; }
  static std::vector<std::string> texts(Agent&) { return {}; }
  static std::atomic<Manager*>& staticManager() { return zvx_zvxtstbr_static_manager; }
};
struct StegCase : StatCase<zvx_zvxtsteg_agent, zvx_zvxtsteg_manager, 46, 1440, 4, true> {
  static constexpr const char* kModule = "zvx05agt";
  static std::vector<PushKeyCase> keys() { return {}; }
  static std::vector<std::string> texts(Agent&) { return {}; }
  static std::atomic<Manager*>& staticManager() { return zvx_zvxtsteg_static_manager; }
};
struct StmfCase : StatCase<zvx_zvxtstmf_agent, zvx_zvxtstmf_manager, 40, 1852, 10, true> {
  static constexpr const char* kModule = "zvx06agt";
  static std::vector<PushKeyCase> keys() { return {{"EXEC_GROUP", "UEXEC_GROP"}}; }
  static std::vector<std::string> texts(Agent& a) { return {a.execGroupFilter}; }
  static std::atomic<Manager*>& staticManager() { return zvx_zvxtstmf_static_manager; }
};
struct StfnCase : StatCase<zvx_zvxtstfn_agent, zvx_zvxtstfn_manager, 37, 2844, 22, true> {
  static constexpr const char* kModule = "zvx07agt";
  // Adds the sub-flow as a third push key, where StsfCase has just the first two. texts() lists
  // its filters in this same order.
  static std::vector<PushKeyCase> keys() {
    return {{"EXEC_GROUP", "UEXEC_GROP"}, {"MSG_FLOW", "UMSG_FLOW"}, {"SUB_FLOW", "USUB_FLOW"}};
  }
  static std::vector<std::string> texts(Agent& a) { return {a.execGroupFilter, a.msgFlowFilter, a.subFlowFilter}; }
  static std::atomic<Manager*>& staticManager() { return zvx_zvxtstfn_static_manager; }
};
struct StsfCase : StatCase<zvx_zvxtstsf_agent, zvx_zvxtstsf_manager, 41, 2356, 20, true> {
  static constexpr const char* kModule = "zvx17agt";
  static std::vector<PushKeyCase> keys() { return {{"EXEC_GROUP", "UEXEC_GROP"}, {"MSG_FLOW", "UMSG_FLOW"}}; }
  static std::vector<std::string> texts(Agent& a) { return {a.execGroupFilter, a.msgFlowFilter}; }
  static std::atomic<Manager*>& staticManager() { return zvx_zvxtstsf_static_manager; }
};

// Whether a table hands its rows over while it holds the data lock.
template <class Case>
constexpr bool rowsUnderLock() {
  // The requires test asks whether the member exists. StbrCase has it and gets true although
  // kCursor is false; DfmfCase lacks it and gets true from kCursor; BrkrCase lacks it and gets
  // false.
  if constexpr (requires { Case::kRowsUnderLock; })
    return Case::kRowsUnderLock;
  else
    return Case::kCursor;
}

using AllTables = ::testing::Types<BrkrCase, DfegCase, DfmfCase, DffnCase, DfnaCase, DsenCase, DsesCase, DserCase,
                                   DseaCase, StbrCase, StegCase, StmfCase, StfnCase, StsfCase>;

// Sets up the logger with captured messages and a stand-in for the agent.
class TableEnv {
 public:
  TableEnv() {
    zvxtest::processTraceFile();
    // pLogger is a bare pointer to a member, so the environment must outlive whatever logs through
    // it. The destructor sets it to null before logger itself is destroyed.
    pLogger = &logger;
  }
  ~TableEnv() { pLogger = nullptr; }
  zvxtest::FakeAgent agentLink;
  zvxtest::MessageCapture messages;
  ZVX_Logger logger;
};

}  // namespace tabtest
