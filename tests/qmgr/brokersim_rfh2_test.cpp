// The responder's message helpers: RFH2 layout, reading publish/subscribe
// commands with bounds, topic patterns.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "brokersim_responder.h"

namespace {

// Copies the four bytes out because an offset into a string need not be aligned for an int32_t.
// The caller must make sure that at + 4 does not pass the end of the data.
int32_t intAt(const std::string& data, size_t at) {
  int32_t v;
  std::memcpy(&v, data.data() + at, sizeof v);
  return v;
}

// The fixed part with the folder length is 40 bytes, and the folder is padded to a multiple of 4.
// 36 characters stay 36, giving 76 in all; 37 become 40, giving 80.
TEST(BrokersimRfh2, Layout) {
  const std::string folder = "<psc><Command>RegSub</Command></psc>";  // 36 characters
  for (const auto& [text, padded] : {std::pair<std::string, size_t>{folder, 36}, {folder + "x", 40}}) {
    std::string m = brokersim::rfh2Message(text);
    EXPECT_EQ(m.compare(0, 4, "RFH "), 0);
    EXPECT_EQ(intAt(m, 4), 2);
    EXPECT_EQ(intAt(m, 8), static_cast<int32_t>(40 + padded));
    EXPECT_EQ(intAt(m, 32), 1208);
    EXPECT_EQ(intAt(m, 36), static_cast<int32_t>(padded));
    EXPECT_EQ(m.size(), 40 + padded);
  }
}

// The good command is parsed first, so each refused variant made from it fails for its own change.
// Character entities are decoded: B&amp;1 in the folder reads as B&1.
TEST(BrokersimRfh2, ReadsCommandsAndRefusesBadLengths) {
  std::string good = brokersim::rfh2Message(
      "<psc><Command>RegSub</Command><RegOpt>CorrelAsId</RegOpt><Topic>$SYS/Broker/B&amp;1/#</Topic>"
      "<Topic>t2</Topic></psc>");
  brokersim::PubSubCommand c = brokersim::parsePubSubCommand(good);
  ASSERT_TRUE(c.valid);
  EXPECT_EQ(c.command, "RegSub");
  ASSERT_EQ(c.topics.size(), 2u);
  EXPECT_EQ(c.topics[0], "$SYS/Broker/B&1/#");
  EXPECT_TRUE(c.hasOption("CorrelAsId"));

  struct Case {
    const char* name;
    std::string data;
  };
  std::string longStruc = good;
  int32_t big = 100000;
  // Offset 8 holds the structure length and offset 36 the folder length; 100000 lies far beyond
  // the data in both variants.
  std::memcpy(&longStruc[8], &big, 4);
  std::string longFolder = good;
  std::memcpy(&longFolder[36], &big, 4);
  const Case bad[] = {
      {"empty", ""},
      {"short header", good.substr(0, 20)},
      {"not RFH", "XXXX" + good.substr(4)},
      {"StrucLength beyond the data", longStruc},
      {"folder beyond StrucLength", longFolder},
      {"no psc folder", brokersim::rfh2Message("<pscr><Completion>ok</Completion></pscr>")},
      {"no command", brokersim::rfh2Message("<psc><Topic>t</Topic></psc>")},
  };
  for (const Case& k : bad) EXPECT_FALSE(brokersim::parsePubSubCommand(k.data).valid) << k.name;
}

// A trailing # matches any number of further levels, none included, so $SYS/Broker/B1/# also takes
// $SYS/Broker/B1 itself. A + stands for one level, and a pattern without wildcards must match the
// whole topic.
TEST(BrokersimRfh2, TopicPatterns) {
  struct Case {
    const char* pattern;
    const char* topic;
    bool matches;
  };
  const Case cases[] = {
      {"$SYS/Broker/B1/#", "$SYS/Broker/B1/Status", true},
      {"$SYS/Broker/B1/#", "$SYS/Broker/B1/Status/ExecutionGroup/EG1", true},
      {"$SYS/Broker/B1/#", "$SYS/Broker/B1", true},
      {"$SYS/Broker/B1/#", "$SYS/Broker/B2/Status", false},
      {"$SYS/Broker/+/Status", "$SYS/Broker/B9/Status", true},
      {"$SYS/Broker/+/Status", "$SYS/Broker/B9/Other", false},
      {"a/b", "a/b", true},
      {"a/b", "a/b/c", false},
      {"a/#/c", "a/#/c", true},
  };
  for (const Case& k : cases) EXPECT_EQ(brokersim::topicMatches(k.pattern, k.topic), k.matches) << k.pattern << " " << k.topic;
}

// Covers 4096 and 4097, the two sides of a 4 KB message limit.
TEST(BrokersimRfh2, OversizeReplyHasTheLengthAsked) {
  for (size_t n : {4096u, 4097u, 10000u}) EXPECT_EQ(brokersim::oversizeReply(n).size(), n);
}

}  // namespace
