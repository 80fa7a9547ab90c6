// The sampling skeleton of every registered table, over a fake subnode list
// and fake broker collectors.
#include <algorithm>

#include "table_support.h"

namespace {

using namespace tabtest;

// Runs each test once per table case. A test adds subnodes to the fake list, calls sample(), then
// looks at the rows the request kept, the captured messages, and the event log shared by the fakes
// and the probe.
template <class Case>
class Sampling : public ::testing::Test {
 protected:
  using Agent = typename Case::Agent;
  using Row = typename Agent::Row;
  // A cursor provider gives one row for each of the fake's two groups, EG1 and EG2; a provider
  // without a cursor fills a single row. If FakeBroker::groups changes length, the 2 here must
  // follow.
  static constexpr int kRowsPerBroker = Case::kCursor ? 2 : 1;
  static constexpr bool kHistory = !std::is_same_v<Case, DfnaCase>;  // ZVXTDFNA refuses history

  void SetUp() override {
    // The log and the walk count are statics shared by the whole test program, so what an earlier
    // test left there must be dropped before this one compares event lists.
    log().take();
    FakeWalk::live() = 0;
  }
  std::unique_ptr<Probe<Agent>> request(std::vector<std::string> nodes, std::string situation = "",
                                        std::vector<zvxfw::Condition> extra = {}) {
    // The table's own required conditions go in first. Without them a ZVXTDFNA request gives no
    // rows and just message 143, and the shared tests could not run on it.
    auto conds = Case::required();
    conds.insert(conds.end(), extra.begin(), extra.end());
    return makeRequest<Agent>({situation, nodes, conds});
  }
  std::unique_ptr<Probe<Agent>> sample(std::vector<std::string> nodes, std::string situation = "") {
    auto r = request(std::move(nodes), std::move(situation));
    r->TakeSample();
    return r;
  }
  // The broker of each row, in row order.
  static std::vector<std::string> brokers(ylorv* r) {
    std::vector<std::string> out;
    for (const Row& row : rowsOf<Row>(r)) out.push_back(field(row.broker));
    return out;
  }
  static std::vector<std::string> times(const std::string& b, int n) { return std::vector<std::string>(n, b); }
  static std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }
  std::string key(int point) {
    char k[16];
    std::snprintf(k, sizeof k, "%s.%03d", Case::kModule, point);
    return k;
  }
  std::vector<std::string> messages() {
    std::vector<std::string> out;
    for (const auto& m : env.messages.messages())
      out.push_back(m.key + " " + std::to_string(m.index) + " " + m.inserts);
    return out;
  }

  // Members are built in this order and destroyed in reverse, so pLogger is set before the
  // subnodes and brokers exist and is cleared after they are gone.
  TableEnv env;
  FakeSubnodes subnodes;
  FakeBroker b1{"BRK1"}, b2{"BRK2"}, other{"OTHER", "ZVXX"};
};
TYPED_TEST_SUITE(Sampling, AllTables);

// The tables that take history requests (ZVXTDFNA refuses them), and those
// whose providers resume through a cursor.
template <class Case>
class HistorySampling : public Sampling<Case> {};
using HistoryTables =
    ::testing::Types<BrkrCase, DfegCase, DfmfCase, DffnCase, DsenCase, DsesCase, DserCase, DseaCase, StbrCase, StegCase,
                     StmfCase, StfnCase, StsfCase>;
TYPED_TEST_SUITE(HistorySampling, HistoryTables);

template <class Case>
class CursorSampling : public Sampling<Case> {};
using CursorTables = ::testing::Types<DfegCase, DfmfCase, DffnCase, DfnaCase, DsenCase, DsesCase, DserCase, DseaCase,
                                      StegCase, StmfCase, StfnCase, StsfCase>;
TYPED_TEST_SUITE(CursorSampling, CursorTables);

TYPED_TEST(Sampling, NoSubnodesGiveNoRowsAndNoMessages) {
  auto r = this->sample({});
  EXPECT_EQ(0, r->NumDataItems());
  EXPECT_TRUE(this->messages().empty());
  EXPECT_EQ(1, this->subnodes.locks);
  EXPECT_EQ(1, this->subnodes.releases);
  this->subnodes.add("BRK1", &this->b1);
  r = this->sample({});  // none selected
  EXPECT_EQ(0, r->NumDataItems());
  EXPECT_TRUE(this->messages().empty());
}

// The code the lock returned ends up in the inserts, here 3 in "Subnode|3". A lock that was
// refused must not be released, hence zero releases.
TYPED_TEST(Sampling, RefusedSubnodeLockEndsTheSample) {
  ZVX_Subnode* s = this->subnodes.add("BRK1", &this->b1);
  this->subnodes.lockResult = 3;
  auto r = this->sample({s->getNodeChars()});
  EXPECT_EQ(0, r->NumDataItems());
  EXPECT_EQ(this->messages(), (std::vector<std::string>{this->key(4) + " 61 Subnode|3"}));
  EXPECT_EQ(0, this->subnodes.releases);
  EXPECT_TRUE(log().take().empty()) << "no collector was asked";
}

TYPED_TEST(Sampling, SelectedSubnodesInListOrderEachWithItsOriginNode) {
  ZVX_Subnode* s1 = this->subnodes.add("BRK1", &this->b1);
  ZVX_Subnode* s2 = this->subnodes.add("BRK2", &this->b2);
  const int n = TestFixture::kRowsPerBroker;
  auto r = this->sample({s1->getNodeChars()});
  EXPECT_EQ(TestFixture::brokers(r.get()), TestFixture::times("BRK1", n));
  // The request names BRK2 first, yet BRK1's rows must come out first: the subnode list sets the
  // order, and the request just selects from it.
  r = this->sample({s2->getNodeChars(), s1->getNodeChars()});
  EXPECT_EQ(TestFixture::brokers(r.get()),
            TestFixture::concat(TestFixture::times("BRK1", n), TestFixture::times("BRK2", n)));
  for (const auto& row : rowsOf<typename TestFixture::Row>(r.get())) {
    const char* want = field(row.broker) == "BRK1" ? s1->getOriginnode() : s2->getOriginnode();
    // All 128 bytes are compared, so the padding after the name counts as well as the text.
    EXPECT_EQ(std::string(row.originnode, 128), std::string(want, 128));
  }
  EXPECT_TRUE(this->messages().empty());
  EXPECT_EQ(0, this->b1.held + this->b2.held);
  EXPECT_EQ(0, this->b1.unlockedCalls + this->b2.unlockedCalls) << "providers run under the data lock";
}

// A situation counts as history when its name starts with DIVUVERO_, upper case and underscore
// included. The node selection is then ignored, so naming BRK1 alone, or nothing, gives rows from
// both brokers. Lower case, or the prefix without its underscore, is an ordinary situation that
// keeps to the selected node.
TYPED_TEST(HistorySampling, HistoryRequestsCoverEverySubnode) {
  static_assert(TestFixture::kHistory);
  ZVX_Subnode* s1 = this->subnodes.add("BRK1", &this->b1);
  this->subnodes.add("BRK2", &this->b2);
  const int n = TestFixture::kRowsPerBroker;
  const auto both = TestFixture::concat(TestFixture::times("BRK1", n), TestFixture::times("BRK2", n));
  EXPECT_EQ(TestFixture::brokers(this->sample({s1->getNodeChars()}, "DIVUVERO_").get()), both);
  EXPECT_EQ(TestFixture::brokers(this->sample({}, "DIVUVERO_ZVXT").get()), both);
  EXPECT_EQ(TestFixture::brokers(this->sample({s1->getNodeChars()}, "divuvero_ZVXT").get()),
            TestFixture::times("BRK1", n));
  EXPECT_EQ(TestFixture::brokers(this->sample({s1->getNodeChars()}, "DIVUVERO").get()),
            TestFixture::times("BRK1", n));
}

TYPED_TEST(Sampling, SubnodesWithoutABrokerCollectorAreReported) {
  ZVX_Subnode* o = this->subnodes.add("OTHER", &this->other);
  ZVX_Subnode* none = this->subnodes.add("NONE", nullptr);
  ZVX_Subnode* s1 = this->subnodes.add("BRK1", &this->b1);
  // The two unusable subnodes come first in the list, so BRK1's rows show that the sample goes on
  // past them. Point 2 reports a collector of the wrong type and names that type; point 3 reports
  // a subnode with no collector, with n/a in its place.
  auto r = this->sample({o->getNodeChars(), none->getNodeChars(), s1->getNodeChars()});
  EXPECT_EQ(TestFixture::brokers(r.get()), TestFixture::times("BRK1", TestFixture::kRowsPerBroker));
  EXPECT_EQ(this->messages(),
            (std::vector<std::string>{this->key(2) + " 62 ZVXX|ZVXB", this->key(3) + " 62 n/a|ZVXB"}));
  if (!TestFixture::kHistory) return;
  // The capture keeps adding up, so the two messages of the first sample have to go before the
  // history sample is compared.
  this->env.messages.clear();
  r = this->sample({}, "DIVUVERO_ZVXT");
  std::vector<std::string> want = {this->key(3) + " 62 n/a|ZVXB"};
  // A case counts as switching history when it has a member named kHistorySwitch; the value is not
  // read. The switch happens while the request is being made, before TakeSample, so its point 5
  // message goes in front of the point 3 one.
  if constexpr (requires { TypeParam::kHistorySwitch; }) want.insert(want.begin(), this->key(5) + " 62 n/a|ZVXB");
  EXPECT_EQ(this->messages(), want) << "history passes other collectors over silently";
  if constexpr (requires { TypeParam::kHistorySwitch; }) {
    EXPECT_EQ(this->b1.isStatsHistoryOn(), 1) << "switched on by the request";
  }
}

// The lock code 4 goes into the message, and nothing is read or released for BRK1 because its lock
// was not granted. BRK2 is sampled as usual.
TYPED_TEST(Sampling, ARefusedDataLockCostsOnlyThatBroker) {
  ZVX_Subnode* s1 = this->subnodes.add("BRK1", &this->b1);
  ZVX_Subnode* s2 = this->subnodes.add("BRK2", &this->b2);
  this->b1.lockResult = 4;
  auto r = this->sample({s1->getNodeChars(), s2->getNodeChars()});
  EXPECT_EQ(TestFixture::brokers(r.get()), TestFixture::times("BRK2", TestFixture::kRowsPerBroker));
  EXPECT_EQ(this->messages(), (std::vector<std::string>{this->key(1) + " 61 BrokerData|4"}));
  auto events = log().take();
  EXPECT_EQ(std::count(events.begin(), events.end(), "BRK1:release"), 0);
  EXPECT_EQ(std::count(events.begin(), events.end(), "BRK1:provide"), 0);
  EXPECT_EQ(0, this->b2.held);
}

TYPED_TEST(Sampling, RefreshesAllBrokersBeforeTheFirstWaitAndWaitsBeforeTheLock) {
  ZVX_Subnode* s1 = this->subnodes.add("BRK1", &this->b1);
  ZVX_Subnode* s2 = this->subnodes.add("BRK2", &this->b2);
  this->sample({s1->getNodeChars(), s2->getNodeChars()});
  auto events = log().take();
  auto at = [&](const std::string& e) {
    auto it = std::find(events.begin(), events.end(), e);
    return it == events.end() ? -1 : static_cast<int>(it - events.begin());
  };
  // Entry 0 is a filler so that the index equals the case's kRefresh, 1 to 3. A case with kRefresh
  // 0 matches none of them, so the loop then checks that BRK1 saw no refresh or wait at all.
  const char* pair[][2] = {
      {"", ""}, {"refreshBroker", "waitBroker"}, {"refreshDefs", "waitDefs"}, {"refreshRetained", "waitRetained"}};
  for (int kind = 1; kind <= 3; ++kind) {
    std::string refresh = pair[kind][0], wait = pair[kind][1];
    if (kind != TypeParam::kRefresh) {
      EXPECT_EQ(at("BRK1:" + refresh), -1) << refresh;
      EXPECT_EQ(at("BRK1:" + wait), -1) << wait;
      continue;
    }
    // A missing event has position -1 and could pass the less-than checks below, so its presence
    // has to be established first.
    ASSERT_GE(at("BRK1:" + refresh), 0);
    EXPECT_LT(at("BRK1:" + refresh), at("BRK2:" + refresh));
    EXPECT_LT(at("BRK2:" + refresh), at("BRK1:" + wait)) << "refreshes overlap";
    EXPECT_LT(at("BRK1:" + wait), at("BRK1:lock"));
    // BRK1 must be finished and unlocked before the wait for BRK2, so its data lock is not held
    // while another broker's refresh is awaited.
    EXPECT_LT(at("BRK1:release"), at("BRK2:" + wait));
    EXPECT_LT(at("BRK2:" + wait), at("BRK2:lock"));
  }
}

TYPED_TEST(Sampling, RowsAreHandedOverWhereTheTableSays) {
  ZVX_Subnode* s1 = this->subnodes.add("BRK1", &this->b1);
  this->sample({s1->getNodeChars()});
  auto events = log().take();
  events.erase(std::remove_if(events.begin(), events.end(),
                              [](const std::string& e) { return e.find("refresh") != std::string::npos ||
                                                                e.find("wait") != std::string::npos; }),
               events.end());
  if (TypeParam::kCursor) {
    // Under the lock, after each row; the provider's last call gives none.
    EXPECT_EQ(events, (std::vector<std::string>{"BRK1:lock", "BRK1:provide", "insert", "BRK1:provide", "insert",
                                                "BRK1:provide", "BRK1:release"}));
  } else if (rowsUnderLock<TypeParam>()) {
    // Reached by StbrCase alone: its provider has no cursor, so one call gives the one row, yet
    // the row is inserted before the release.
    EXPECT_EQ(events, (std::vector<std::string>{"BRK1:lock", "BRK1:provide", "insert", "BRK1:release"}));
  } else {
    EXPECT_EQ(events, (std::vector<std::string>{"BRK1:lock", "BRK1:provide", "BRK1:release", "insert"}));
  }
}

TYPED_TEST(CursorSampling, EveryRunStartsWithAClearCursorAndLeavesNothingAllocated) {
  static_assert(TypeParam::kCursor);
  ZVX_Subnode* s1 = this->subnodes.add("BRK1", &this->b1);
  ZVX_Subnode* s2 = this->subnodes.add("BRK2", &this->b2);
  this->b1.leaveWalk = true;  // ends its run without freeing its walk
  auto r = this->sample({s1->getNodeChars(), s2->getNodeChars()});
  // A cursor carried over from BRK1 would bring a walk standing at position 2, its end; BRK2 would
  // then give no rows and the total would be 2 instead of 4. The live count of zero shows that the
  // sample freed the walk BRK1 left.
  EXPECT_EQ(r->NumDataItems(), 2 * TestFixture::kRowsPerBroker);
  EXPECT_EQ(0, this->b2.unclearStarts);
  EXPECT_EQ(0, FakeWalk::live().load());
}

// The handles own the walks set in them. Three walks are made for the first handle and one is
// freed by replacement, which leaves two for clear() to free. The second handle's four walks go
// when the inner block ends, so the final count is taken outside it.
TEST(CursorHandle, FreesItsWalksWhenTheRunEndsEarly) {
  FakeWalk::live() = 0;
  {
    brokerDataHandle h;
    h.setWalk(0, new FakeWalk);
    h.setWalk(2, new FakeWalk);
    h.mark = 1;
    EXPECT_FALSE(h.isClear());
    h.setWalk(0, new FakeWalk);  // replaces and frees the first
    EXPECT_EQ(2, FakeWalk::live().load());
    h.clear();
    EXPECT_TRUE(h.isClear());
    EXPECT_EQ(0, FakeWalk::live().load());
    brokerNodeDataHandle n;
    for (int i = 0; i < 4; ++i) n.setWalk(i, new FakeWalk);
  }
  EXPECT_EQ(0, FakeWalk::live().load()) << "the destructors freed the rest";
  static_assert(sizeof(brokerDataHandle{}.walk[0]) == sizeof(void*));
}

// Push-down reaches the provider; the framework still filters its rows.
TEST(SamplingPushDown, ProvidersGetThePushedTextsAndRowsStillPassTheFilter) {
  TableEnv env;
  FakeSubnodes subnodes;
  FakeBroker b1{"BRK1"};
  ZVX_Subnode* s1 = subnodes.add("BRK1", &b1);
  const std::vector<std::string> nodes{s1->getNodeChars()};

  auto mf = makeRequest<zvx_zvxtdfmf_agent>({"", nodes, {{"EXEC_GROUP", INTF_OP_EQ, "EG2"}}});
  mf->TakeSample();
  EXPECT_EQ(b1.filters, (std::vector<std::string>{"EG2"}));
  ASSERT_EQ(1, mf->NumDataItems()) << "the fake gives EG1 and EG2 rows whatever the filter";
  EXPECT_EQ(field(mf->GetRow(0)->exec_group), "EG2");

  // An inequality gives the provider no text to narrow by, so it gets an empty string, and the
  // framework itself drops the EG2 row and leaves EG1.
  mf = makeRequest<zvx_zvxtdfmf_agent>({"", nodes, {{"EXEC_GROUP", INTF_OP_NE, "EG2"}}});
  mf->TakeSample();
  EXPECT_EQ(b1.filters, (std::vector<std::string>{""}));
  EXPECT_EQ(1, mf->NumDataItems());

  auto fn = makeRequest<zvx_zvxtdffn_agent>(
      {"", nodes, {{"UEXEC_GROP", INTF_OP_EQ, "EG1"}, {"UMSG_FLOW", INTF_OP_EQ, "F7"}}});
  // Keys given under their U names are pushed down in the same way. Just the texts are checked
  // here, as the fake leaves umsg_flow unfilled for this table.
  fn->TakeSample();
  EXPECT_EQ(b1.filters, (std::vector<std::string>{"EG1", "F7"}));

  auto na = makeRequest<zvx_zvxtdfna_agent>(
      {"", nodes,
       {{"EXEC_GROUP", INTF_OP_EQ, "EG1"}, {"UMSG_FLOW", INTF_OP_EQ, "F1"}, {"NODE_LABEL", INTF_OP_EQ, " N1 "}}});
  // The pushed label keeps its leading blank and loses the trailing one. The fake copies the
  // pushed texts into the key columns, so both its rows pass the filter.
  na->TakeSample();
  EXPECT_EQ(b1.filters, (std::vector<std::string>{"EG1", "F1", " N1"}));
  EXPECT_EQ(2, na->NumDataItems());
}

TEST(SamplingNodeAttributes, WithoutThreePlainKeysOrInHistoryOnlyMessage143) {
  const zvxfw::Condition eg{"EXEC_GROUP", INTF_OP_EQ, "EG1"}, mf{"MSG_FLOW", INTF_OP_EQ, "F1"},
      nl{"UNODE_LABL", INTF_OP_EQ, "N1"};
  // The "one key twice" case names the node label through UNODE_LABL and NODE_LABEL with the same
  // value, and is still turned down. The history case has three good keys, so the situation name
  // alone is what stops it.
  struct Case {
    const char* what;
    std::string situation;
    std::vector<zvxfw::Condition> conds;
  } cases[] = {
      {"no filters", "", {}},
      {"two of three", "", {eg, mf}},
      {"one key twice", "", {eg, mf, nl, {"NODE_LABEL", INTF_OP_EQ, "N1"}}},
      {"one not equality", "", {eg, {"MSG_FLOW", INTF_OP_GE, "F1"}, nl}},
      {"history", "DIVUVERO_ZVXTDFNA", {eg, mf, nl}},
  };
  for (const Case& c : cases) {
    TableEnv env;
    FakeSubnodes subnodes;
    FakeBroker b1{"BRK1"};
    ZVX_Subnode* s1 = subnodes.add("BRK1", &b1);
    auto r = makeRequest<zvx_zvxtdfna_agent>({c.situation, {s1->getNodeChars()}, c.conds});
    r->TakeSample();
    // Sampling twice must give two messages and two product events: a request that was already
    // reported is reported again.
    r->TakeSample();
    EXPECT_EQ(0, r->NumDataItems()) << c.what;
    EXPECT_EQ(0, subnodes.locks) << c.what << ": the subnode lock is not taken";
    auto msgs = env.messages.messages();
    ASSERT_EQ(2u, msgs.size()) << c.what << ": at every sample";
    EXPECT_EQ(msgs[0].key, "zvx16agt.000");
    EXPECT_EQ(msgs[0].index, ZVXA143E);
    EXPECT_EQ(msgs[0].inserts, "ZVXTDFNA|9519");
    EXPECT_EQ(env.agentLink.events, (std::vector<int>{ZVXA143E, ZVXA143E})) << c.what << ": product events";
  }
}

}  // namespace
