/*
 * Exercises the broker collector without a live broker. Several tests build a collector directly,
 * feed it rows or a UUID and read back what it retains or renders; another goes through
 * initCollector() to see that sub-collectors registered beforehand are made, initialized and
 * destroyed with it. Messages travel through the global pLogger, so each test points that at a
 * logger of its own before it makes a collector and clears it at the end. The factory
 * registrations outlive a collector, so the test that makes them also takes them back.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "zvx_broker_collector.h"
#include "zvx_logger.h"
#include "zvx_xerces_env.h"
#include "zvx_xml_reply.h"
#include "zvx_test_support.h"

namespace {

// pLogger refers to a member of the fixture, so TearDown() clears it while the logger still
// exists.
class BrokerCollectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zvxtest::processTraceFile();
    pLogger = &logger;
  }
  void TearDown() override { pLogger = nullptr; }
  ZVX_Logger logger;
  zvxtest::MessageCapture capture;
};

zvx_zvxtbrev_data_t brevRow(int n) {
  zvx_zvxtbrev_data_t r;
  std::memset(&r, ' ', sizeof r);
  // The number is the row's only distinguishing mark and the one column the ring test reads back.
  r.brev_evnt = n;
  return r;
}

TEST_F(BrokerCollectorTest, RingsReturnTheRetainedRowsOldestFirst) {
  struct Case {
    int capacity, added;
    std::vector<int> expected;
  };
  const Case cases[] = {
      {3, 5, {3, 4, 5}},
      {3, 2, {1, 2}},
      {3, 0, {}},
      {0, 4, {}},
  };
  for (const Case& c : cases) {
    // With room for 3 and rows 1 to 5 added, rows 1 and 2 give way and 3, 4, 5 remain; with room
    // for 0 an added row is not kept.
    ZVX_Broker_Collector bc("BRK", "BRK", 3, nullptr, 15, 60, c.capacity, 2);
    for (int i = 1; i <= c.added; ++i) {
      zvx_zvxtbrev_data_t r = brevRow(i);
      bc.addBrokerEvent(&r);
    }
    std::vector<int> got;
    // The walk starts from -1 and 0, both variables carry the position from call to call, and a
    // zero result ends it.
    int start = -1, current = 0;
    zvx_zvxtbrev_data_t out;
    while (bc.getNextBrokerEvent(&out, &start, &current)) got.push_back(out.brev_evnt);
    EXPECT_EQ(got, c.expected) << c.capacity << "/" << c.added;
  }
}

TEST_F(BrokerCollectorTest, BrokerElementWaitsForTheUUIDAndEscapesTheLabel) {
  ZVX_Broker_Collector bc("A&B \"<1>\"", "A&B", 3, nullptr, 15, 60, 2, 2);
  EXPECT_EQ(bc.getBrokerXMLElement(), nullptr);
  bc.setBrokerUUID("not a uuid; rm", "x");
  EXPECT_EQ(bc.getBrokerXMLElement(), nullptr) << "a UUID that is not hexadecimal is not taken";
  EXPECT_STREQ(bc.getBrokerUUID(), "");
  bc.setBrokerUUID("0a1b2c3d-0000-1111-2222-333344445555", nullptr);
  const char* e = bc.getBrokerXMLElement();
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e,
               "<Broker uuid=\"0a1b2c3d-0000-1111-2222-333344445555\" label=\"A&amp;B &quot;&lt;1&gt;&quot;\" "
               "version=\"1\">");
  bc.setBrokerUUID("ffff", nullptr);
  EXPECT_STREQ(bc.getBrokerUUID(), "0a1b2c3d-0000-1111-2222-333344445555") << "learnt once";
  // Pointers are compared, not text: the element built for the first UUID is handed out again.
  EXPECT_EQ(bc.getBrokerXMLElement(), e) << "built once";
}

TEST_F(BrokerCollectorTest, NamesArePaddedAndAMissingNameIsRefused) {
  ZVX_Broker_Collector bc("BRK1", "BRK1", 3, nullptr, 15, 60, 2, 2);
  EXPECT_EQ(bc.getCollectorStatus(), 0);
  EXPECT_EQ(std::strlen(bc.getBrokerNamePadded()), 256u);
  EXPECT_EQ(std::string(bc.getBrokerNamePadded()).substr(0, 5), "BRK1 ");
  EXPECT_STREQ(bc.getNodeType(), "ZVXB");
  ZVX_Broker_Collector none("", "", 3, nullptr, 15, 60, 2, 2);
  EXPECT_EQ(none.getCollectorStatus(), 309);
  EXPECT_TRUE(capture.has(ZVXA049E));
}

// Which logs a message of the collector reaches: a broker that is not active is
// a product event (and in the message log) but never in the framework log.
TEST(BrokerCollectorMessages, InactiveBrokerIsAProductEventOnly) {
  zvxtest::TempDir dir;
  zvxtest::ScopedEnv run{"ZVX_RUN_DIR", dir.path().c_str()};
  zvxtest::ScopedEnv logs{"ZVX_LOG_DIR", (dir.path() + "/logs").c_str()};
  zvxtest::ScopedEnv msgPath{"ZVX_MSG_PATH", ZVX_SOURCE_DIR "/base/messages"};
  zvxtest::processTraceFile();
  zvxtest::FakeAgent agent;
  agent.nodeSet = 1;
  ZVX_Logger logger;
  ASSERT_TRUE(logger.isCatalogueOpen());
  pLogger = &logger;
  {
    ZVX_Broker_Collector bc("BRK1", "BRK1", 3, nullptr, 15, 60, 2, 2);
    EXPECT_EQ(bc.isBrokerActive(), 0);
  }
  pLogger = nullptr;
  ASSERT_EQ(agent.events.size(), 1u);
  EXPECT_EQ(agent.events[0], ZVXA099W);
  EXPECT_NE(zvxtest::readFile(dir.file("logs/messages.log")).find("ZVXA099W"), std::string::npos);
  EXPECT_EQ(zvxtest::readFile(dir.file("logs/zvxagent.log")).find("ZVXA099W"), std::string::npos);
}



// A sub-collector of a layer above, made through the slot's factory.
class CountingSub final : public ZVX_Broker_Sub_Collector, public ZVX_Broker_Statistics_Actions {
 public:
  explicit CountingSub(ZVX_Broker_Collector* owner) : ZVX_Broker_Sub_Collector(owner) { ++alive; }
  ~CountingSub() { --alive; }
  int initialize() override {
    ++initialized;
    return 0;
  }
  // A value that initialize() and the other methods do not return, so that seeing 42 from the
  // collector proves the call came through here.
  int resetStatistics() override { return 42; }
  int createUserStatistics(char*, int) override { return 0; }
  int sampleUserStatistics(char*) override { return 0; }
  int destroyUserStatistics(char*) override { return 0; }
  static inline int alive = 0;
  static inline int initialized = 0;
};

ZVX_Sub_Collector_Factory countingFactory() {
  // The cast makes delete run ~CountingSub(), which lowers alive, whatever destructor the base
  // type declares.
  return {[](ZVX_Broker_Collector* owner) -> ZVX_Broker_Sub_Collector* { return new CountingSub(owner); },
          [](ZVX_Broker_Sub_Collector* sub) { delete static_cast<CountingSub*>(sub); }};
}

TEST_F(BrokerCollectorTest, FactorySlotsAreFilledInitializedAndDestroyed) {
  ASSERT_EQ(ZVX_XML_ReplyMessage::initXMLParser(), 1);
  ASSERT_FALSE(ZVX_SetSubCollectorFactory(ZVX_Sub_Slot::MFlowDefinitions, countingFactory()));
  // A factory needs both halves: one that can create but not destroy is refused, like the
  // MFlowDefinitions slot above.
  ASSERT_FALSE(ZVX_SetSubCollectorFactory(ZVX_Sub_Slot::MFlowEvents, {countingFactory().create, nullptr}));
  ASSERT_TRUE(ZVX_SetSubCollectorFactory(ZVX_Sub_Slot::MFlowStatistics, countingFactory()));
  ASSERT_TRUE(ZVX_SetSubCollectorFactory(ZVX_Sub_Slot::PubSubStatistics, countingFactory()));
  CountingSub::alive = CountingSub::initialized = 0;
  {
    ZVX_Broker_Collector collector("BRK", "BRK", 0, nullptr, 60, 60, 10, 10);
    // No dispatcher: the sub-collectors are still made and initialized.
    EXPECT_EQ(collector.initCollector(), 303);
    // Two registrations were accepted and two refused, hence two objects.
    EXPECT_EQ(CountingSub::alive, 2);
    EXPECT_EQ(CountingSub::initialized, 2);
    EXPECT_NE(collector.getSubCollector(ZVX_Sub_Slot::MFlowStatistics), nullptr);
    EXPECT_NE(collector.getSubCollector(ZVX_Sub_Slot::PubSubStatistics), nullptr);
    EXPECT_EQ(collector.getSubCollector(ZVX_Sub_Slot::MFlowEvents), nullptr);
    EXPECT_EQ(collector.resetStatistics(), 42);  // the take-action side reaches the slot
  }
  EXPECT_EQ(CountingSub::alive, 0);
  // An empty factory clears the slot, so collectors made later in this process do not get
  // CountingSub objects.
  ZVX_SetSubCollectorFactory(ZVX_Sub_Slot::MFlowStatistics, {});
  ZVX_SetSubCollectorFactory(ZVX_Sub_Slot::PubSubStatistics, {});
}

}  // namespace
