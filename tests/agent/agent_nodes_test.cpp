/*
 * Checks how subnode names are built and how logged messages become product event rows. The name
 * tests construct ZVX_Subnode directly or go through ZVXAgent::addSubnode, which refuses bad and
 * duplicate names. The event tests wire a logger and an agent together through global pointers,
 * log messages with typed inserts and read the rows back with walk(). Rows appear only once the
 * agent has its node name and its event ring is set up.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "zvx_agent.h"
#include "zvx_collector.h"
#include "zvx_exception.h"
#include "zvx_logger.h"
#include "zvx_subnode.h"
#include "zvx_test_support.h"

namespace {

// A collector that does nothing. Its node type ZVXB is the last part of the node names below; the
// first part comes from the name given to the subnode, not from this collector's own name.
class NamedCollector : public ZVX_Collector {
 public:
  NamedCollector() : ZVX_Collector(60, 1) {}
  const char* getNodeType() override { return "ZVXB"; }
  char* getCollectorName() override { return name; }
  char* getCollectorNameNative() override { return name; }
  int getCollectorStatus() override { return 0; }
  void takeAction(YlorvAutomationCapsule*, int, char*) override {}
  int initCollector() override { return 0; }
  int runCycle() override { return 0; }
  int cleanupCollector() override { return 0; }
  char name[8] = "b";
};

TEST(SubnodeName, Rule) {
  struct Case {
    std::string name, agentId, nodeName;
  };
  // Blanks become underscores and the agent id is cut to 4 characters. With id A1, 40 letters are
  // cut to 24, because 24 + 1 + 2 + 1 + 4 fills the limit of 32. In the last case the two-byte
  // character would occupy bytes 24 and 25, so the cut falls back to 23.
  const Case cases[] = {
      {"MY BROKER", "A1", "MY_BROKER:A1:ZVXB"},
      {"MY BROKER", "", "MY_BROKER::ZVXB"},
      {std::string(40, 'x'), "A1", std::string(24, 'x') + ":A1:ZVXB"},
      {"b", "ABCDEFG", "b:ABCD:ZVXB"},
      // A cut never splits a UTF-8 character.
      {std::string(23, 'y') + "\xC3\xA9" + "z", "A1", std::string(23, 'y') + ":A1:ZVXB"},
  };
  NamedCollector c;
  for (const Case& k : cases) {
    ZVX_Subnode s(k.name.c_str(), k.agentId.c_str(), &c);
    EXPECT_EQ(std::string(s.getNodeChars()), k.nodeName) << k.name;
    EXPECT_LE(std::strlen(s.getNodeChars()), 32u);
    // The origin node is the same name padded with blanks to 128 characters; the search for a
    // non-blank after the name must find nothing.
    std::string origin(s.getOriginnode());
    EXPECT_EQ(origin.size(), 128u);
    EXPECT_EQ(origin.substr(0, k.nodeName.size()), k.nodeName);
    EXPECT_EQ(origin.find_first_not_of(' ', k.nodeName.size()), std::string::npos);
  }
}

// The logger and agent belong to the fixture and are published through globals for the length of
// one test. TearDown clears those pointers before the members are destroyed, so none of them is
// left dangling.
class ProductEventTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zvxtest::processTraceFile();
    pExcHndlr = ZVX_Exception_Handler::getHandler();
    pLogger = &logger;
    pZVXAgent = &agent;
    pZVXAgentLink = &agent;
  }
  void TearDown() override {
    pZVXAgentLink = nullptr;
    pZVXAgent = nullptr;
    pLogger = nullptr;
  }
  // The position lives in start and current, which the caller owns, so each walk begins afresh at
  // -1 and 0 and does not consume the rows. The single row buffer is copied into the vector before
  // it is filled again.
  std::vector<zvx_zvxtprev_data_t> walk() {
    std::vector<zvx_zvxtprev_data_t> rows;
    int start = -1, current = 0;
    zvx_zvxtprev_data_t row;
    while (agent.getNextProductEvent(&row, &start, &current)) rows.push_back(row);
    return rows;
  }
  // Event fields have a fixed width and are padded with blanks, so the length must be given. For
  // an all-blank field the search returns npos, and npos + 1 wraps to 0, which yields an empty
  // string.
  static std::string field(const char* f, size_t n) {
    std::string s(f, n);
    return s.substr(0, s.find_last_not_of(' ') + 1);
  }
  ZVX_Logger logger;
  ZVXAgent agent;
};

// Setting up the ring is not enough: an event logged before setAgentNodeName leaves no row.
TEST_F(ProductEventTest, NothingBeforeTheNodeNameIsSet) {
  agent.setupProductEvents();
  logger.logMessage("zvxatest.001", 1, 0, ZVXA033W, "");
  EXPECT_TRUE(walk().empty());
}

TEST_F(ProductEventTest, InsertsFillTheQualifiersAndTheRingWraps) {
  agent.setAgentNodeName();
  agent.setupProductEvents();  // default capacity 10
  EXPECT_TRUE(walk().empty());
  // The format letters steer the inserts: the first two texts go to the two qualifiers and the
  // number to prev_rc, wherever it stands among them. In the third message the empty text and
  // "next" use up both slots, so "dropped" is not kept.
  logger.logMessage("zvxatest.002", 1, 0, ZVXA021E, "si", "broker1", 9303);
  logger.logMessage("zvxatest.003", 1, 0, ZVXA021E, "sis", "first", 7, "second");
  logger.logMessage("zvxatest.004", 1, 0, ZVXA021E, "ssis", "", "next", 5, "dropped");
  auto rows = walk();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].prev_event, ZVXA021E);
  EXPECT_EQ(field(rows[0].prev_qual1, 256), "broker1");
  EXPECT_EQ(field(rows[0].uprev_qul1, 256), "broker1");
  EXPECT_EQ(rows[0].prev_rc, 9303);
  EXPECT_EQ(field(rows[0].prev_qual2, 256), "");
  EXPECT_EQ(field(rows[1].prev_qual2, 256), "second");
  EXPECT_EQ(rows[1].prev_rc, 7);
  // An empty text still takes slot 1; the next text goes to slot 2.
  EXPECT_EQ(field(rows[2].uprev_qul1, 256), "");
  EXPECT_EQ(field(rows[2].uprev_qul2, 256), "next");
  EXPECT_EQ(std::string(rows[0].originnode, 128), std::string(agent.getAgentOriginnode()));

  // Nine more events make twelve in all, two more than the ring holds, so the first two are
  // overwritten.
  for (int i = 4; i <= 12; ++i) logger.logMessage("zvxatest.005", 1, 0, ZVXA034I, "i", i);
  rows = walk();
  ASSERT_EQ(rows.size(), 10u);
  // This 5 is the number from the "ssis" message, the third event, and not the loop's i = 5, which
  // sits in a later row.
  EXPECT_EQ(rows[0].prev_rc, 5) << "events 3 to 12, oldest first";
  EXPECT_EQ(rows[9].prev_rc, 12);
}

// 300 characters fill the field completely, leaving neither a blank nor a terminator, so the
// comparison has to use the explicit length 256.
TEST_F(ProductEventTest, LongTextIsCutTo256) {
  agent.setAgentNodeName();
  agent.setupProductEvents();
  std::string longText(300, 'q');
  logger.logMessage("zvxatest.006", 1, 0, ZVXA021E, "s", longText.c_str());
  auto rows = walk();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(std::string(rows[0].uprev_qul1, 256), std::string(256, 'q'));
}

}  // namespace

namespace {

// A registry name the framework refuses as a subnode: nothing is linked (the
// agent then starts no collector for it) and the name is logged escaped.
TEST_F(ProductEventTest, ASubnodeTheFrameworkRefusesIsNotLinked) {
  zvxtest::MessageCapture capture;
  NamedCollector refused, accepted;
  // The hex escape ends before the N, which is no hex digit, so the name holds a single control
  // character between BAD and NAME.
  EXPECT_EQ(agent.addSubnode("BAD\x07NAME", &refused), 0);
  EXPECT_EQ(refused.getSubnode(), nullptr);
  EXPECT_EQ(agent.getSubnodeList(), nullptr);
  bool escaped = false;
  for (auto& m : capture.messages()) {
    EXPECT_EQ(m.inserts.find('\x07'), std::string::npos) << m.inserts;
    // Inserts are joined with a bar. The agent id is empty here, hence the two colons in a row,
    // and the control character shows up as the four characters of its escape.
    if (m.index == ZVXA027E && m.inserts.rfind("BAD\\x07NAME::ZVXB|", 0) == 0) escaped = true;
  }
  EXPECT_TRUE(escaped);
  EXPECT_EQ(agent.addSubnode("GOOD", &accepted), 1);
  ASSERT_NE(agent.getSubnodeList(), nullptr);
  EXPECT_EQ(agent.getSubnodeList()->getNextSubnode(), nullptr);
  // The collectors are locals and die before the fixture's agent, so the linked one is removed
  // while it still exists.
  agent.removeSubnode(&accepted);
}

TEST_F(ProductEventTest, EqualSubnodeNamesAreNotShared) {
  zvxtest::MessageCapture capture;
  NamedCollector first, second;
  EXPECT_EQ(agent.addSubnode("MY BROKER", &first), 1);
  // The blank in the first name turns into an underscore, so both names come out as
  // MY_BROKER::ZVXB. The second is refused, its collector gets no subnode, and the list keeps one
  // entry.
  EXPECT_EQ(agent.addSubnode("MY_BROKER", &second), 0);
  EXPECT_EQ(second.getSubnode(), nullptr);
  bool named = false;
  for (auto& m : capture.messages())
    if (m.index == ZVXA027E && m.inserts.rfind("MY_BROKER::ZVXB|", 0) == 0) named = true;
  EXPECT_TRUE(named);
  int n = 0;
  for (ZVX_Subnode* s = agent.getSubnodeList(); s; s = s->getNextSubnode()) ++n;
  EXPECT_EQ(n, 1);
  agent.removeSubnode(&first);
  EXPECT_EQ(agent.getSubnodeList(), nullptr);
}

}  // namespace
