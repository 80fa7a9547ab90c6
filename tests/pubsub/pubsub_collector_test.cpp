// The publish/subscribe statistics sub-collector: the rate rule, the samples
// made from publications (through the broker-events sub-collector), the
// query kinds and filters, concurrent history walks, retention and history
// recording, and hostile publications.
#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "pubsub_support.h"
#include "zvx_exception.h"
#include "zvx_msgids.h"
#include "zvx_new.h"

namespace {

using namespace pstest;

TEST(PubSubRate, HundredthsPerSecondRoundedAndSaturated) {
  struct Case {
    uint64_t current, previous;
    uint32_t interval, rate;
  } cases[] = {
      {1, 0, 2000, 50},                // 1 over 2 s: 0.50/s
      {1, 0, 1500, 67},                // 66 remainder 1000, at least half of 1500
      {1, 0, 3000, 33},                // 33 remainder 1000, below half
      {100000, 0, 60000, 166667},      // 166666 remainder 40000, no overflow
      {5, 7, 1000, 0},                 // went down (reset or wrap)
      {7, 7, 1000, 0},                 // stayed
      {9, 1, 0, 0},                    // no interval
      {~0ull, 0, 1000, 2147483647u},   // past 64 bits when scaled: saturates
      {4294967295u, 0, 1000, 2147483647u},
      {184467440737095ull, 0, 4294967295u, 2147483647u},  // the largest growth formed in 64 bits
      {184467440737096ull, 0, 4294967295u, 2147483647u},  // the smallest formed in 128
      {184467440737096ull, 184467440737095ull, 1, 100000},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ZVX_PubSubRate(c.current, c.previous, c.interval), c.rate)
        << c.current << " - " << c.previous << " over " << c.interval;
  EXPECT_EQ(ZVX_PubSubCapped(0x80000000u), 2147483647);
  EXPECT_EQ(ZVX_PubSubCapped(0xFFFFFFFFu), 2147483647);
  EXPECT_EQ(ZVX_PubSubCapped(12u), 12);
  EXPECT_EQ(ZVX_PubSubColumn(3000000000u), -1294967296);
}

TEST(PubSubRate, EventTypesSelectTheirList) {
  struct Case {
    const char* type;  // 20 bytes, blank-padded
    int list;
  } cases[] = {
      {"Statistics          ", kPubSubTableStatistics}, {"StatisticsX         ", kPubSubTableStatistics},
      {"StatisticsAccounting", -1},                     {"Multicast/Summary   ", kPubSubTableSummary},
      {"Multicast/GroupsMore", kPubSubTableGroups},     {"Multicast/Topics    ", kPubSubTableTopics},
      {"Multicast/Other     ", -1},                     {"Status              ", -1},
      {"statistics          ", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(ZVX_PubSubListOf(c.type), c.list) << c.type;
}

class PubSubCollectorTest : public PubSubFixture {
 protected:
  void stats(const std::string& label, const std::string& stamp, const Attrs& client = {},
             const Attrs& neighbour = {}, const Attrs& wide = {}) {
    publish(topicOf(label, "Statistics"), statsBody(label, stamp, wide, client, neighbour));
  }
  void summary(const std::string& label, const std::string& stamp, const Attrs& topic) {
    publish(topicOf(label, "Multicast/Summary"), multicastBody(label, stamp, "<Topic" + attrs(topic) + "/>"));
  }
};

TEST_F(PubSubCollectorTest, StatisticsPublicationsGiveRowsWithIntervalAndRates) {
  stats("EG1", "2026-12-27 10:00:00.250", {{"msgsSent", "10"}, {"bytesSent", "1000"}, {"bytesQueued", "5"}},
        {{"bytesSent", "100"}}, {{"clientCount", "3"}, {"neighbourCount", "1"}, {"subscriptionCount", "7"}});
  stats("EG1", "2026-12-27 10:00:02.999", {{"msgsSent", "11"}, {"bytesSent", "3000000000"}, {"bytesQueued", "9"}},
        {{"bytesSent", "3000000000"}}, {{"clientCount", "4"}});

  auto rows = query<zvx_zvxtpsst_data_t>(0, 1);
  ASSERT_EQ(rows.size(), 2u);
  const auto& newest = rows[0];
  EXPECT_EQ(text(newest.broker), "B1");
  EXPECT_EQ(text(newest.exec_group), "EG1");
  // The milliseconds are cut with the text at 19 characters.
  EXPECT_EQ(std::string(newest.timestamp, 16), "1261227100002000");
  EXPECT_EQ(newest.int_time, 2000);
  EXPECT_EQ(newest.clientcnt, 4);
  EXPECT_EQ(newest.cmsent, 11);
  EXPECT_EQ(newest.cmsentr, 50);
  EXPECT_EQ(newest.cbqueued, 9);
  EXPECT_EQ(newest.cbsent, 2147483647);    // capped
  EXPECT_EQ(newest.nbsent, -1294967296);   // not capped
  EXPECT_EQ(newest.cbsentr, 2147483647);   // (3e9 - 1000) x 100000 / 2000, saturated
  EXPECT_EQ(newest.nbsentr, 2147483647);
  const auto& first = rows[1];
  EXPECT_EQ(std::string(first.timestamp, 16), "1261227100000000");
  EXPECT_EQ(first.int_time, 0);
  EXPECT_EQ(first.cmsentr, 0);
  EXPECT_EQ(first.clientcnt, 3);
  EXPECT_EQ(first.neighcnt, 1);
  EXPECT_EQ(first.subsccnt, 7);

  auto newestOnly = query<zvx_zvxtpsst_data_t>(0, 0);
  ASSERT_EQ(newestOnly.size(), 1u);
  EXPECT_EQ(newestOnly[0].cmsent, 11);
}

TEST_F(PubSubCollectorTest, HoldersSortEmptyFirstAndShareTheirFirst256Bytes) {
  const std::string longA = std::string(256, 'x') + "A";
  const std::string longB = std::string(256, 'x') + "B";
  stats("EG2", "2026-12-27 10:00:00");
  stats("", "2026-12-27 10:00:00");
  stats("EG1", "2026-12-27 10:00:00");
  stats(longA, "2026-12-27 10:00:00");
  stats(longB, "2026-12-27 10:00:01");
  stats("EG1", "2026-12-27 10:00:05");
  ASSERT_EQ(pss->holderCount(), 4u);
  EXPECT_STREQ(pss->holder(0)->getName(), "");
  EXPECT_STREQ(pss->holder(1)->getName(), "EG1");
  EXPECT_STREQ(pss->holder(2)->getName(), "EG2");
  EXPECT_EQ(std::string(pss->holder(3)->getName()), std::string(256, 'x'));
  EXPECT_EQ(listSize(3, 0), 2u);
  EXPECT_EQ(listSize(1, 0), 2u);

  auto rows = query<zvx_zvxtpsst_data_t>(0, 0);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(text(rows[0].exec_group), "");
  EXPECT_EQ(text(rows[1].exec_group), "EG1");
  EXPECT_EQ(rows[1].int_time, 5000);
  // The filter is exact and case-sensitive.
  EXPECT_EQ(query<zvx_zvxtpsst_data_t>(0, 1, "EG1").size(), 2u);
  EXPECT_EQ(query<zvx_zvxtpsst_data_t>(0, 1, "eg1").size(), 0u);
  // No holder of the table's list: BROKER written, no row, the handle clear.
  EXPECT_EQ(query<zvx_zvxtpsms_data_t>(1, 1).size(), 0u);
}

TEST_F(PubSubCollectorTest, MulticastGroupsAndTopicsGiveOneRowPerChild) {
  const std::string groups1 =
      "<Group name='G1' address='239.0.0.1' msgsSent='10' bytesSent='100' queueDepth='1' bytesResent='0'/>"
      "<Group address='239.0.0.9' msgsSent='1'/>"
      "<Group name='G3' address='239.0.0.3' msgsSent='5'/>";
  const std::string groups2 =
      "<Group name='G1' address='239.0.0.1' msgsSent='12' bytesSent='300' queueDepth='2' bytesResent='20'/>"
      "<Group address='239.0.0.9' msgsSent='3'/>"
      "<Group address='239.0.0.8' msgsSent='9'/>"
      "<Group name='G4' address='239.0.0.4' msgsSent='5'/>";
  publish(topicOf("EG1", "Multicast/Groups"), multicastBody("EG1", "2026-12-27 10:00:00", groups1));
  publish(topicOf("EG1", "Multicast/Groups"), multicastBody("EG1", "2026-12-27 10:00:04", groups2));

  auto rows = query<zvx_zvxtpsmg_data_t>(2, 0);
  ASSERT_EQ(rows.size(), 4u);
  for (const auto& r : rows) {
    EXPECT_EQ(r.int_time, 4000);
    EXPECT_EQ(std::string(r.timestamp, 16), "1261227100004000");
    EXPECT_EQ(text(r.exec_group), "EG1");
  }
  EXPECT_EQ(text(rows[0].mc_group), "G1");
  EXPECT_EQ(text(rows[0].mc_addr), "239.0.0.1");
  EXPECT_EQ(rows[0].msentr, 50);      // 2 over 4 s
  EXPECT_EQ(rows[0].bsentr, 5000);    // 200 over 4 s
  EXPECT_EQ(rows[0].bresentr, 500);
  EXPECT_EQ(rows[0].bqueued, 2);
  // An unnamed group is blank and matched by its address only.
  EXPECT_EQ(text(rows[1].mc_group), "");
  EXPECT_EQ(rows[1].msentr, 50);
  EXPECT_EQ(text(rows[2].mc_addr), "239.0.0.8");
  EXPECT_EQ(rows[2].msentr, 0);
  EXPECT_EQ(text(rows[3].mc_group), "G4");  // new: counters shown, rates 0
  EXPECT_EQ(rows[3].msent, 5);
  EXPECT_EQ(rows[3].msentr, 0);

  auto g1 = query<zvx_zvxtpsmg_data_t>(2, 1, nullptr, "G1");
  ASSERT_EQ(g1.size(), 2u);  // newest publication first
  EXPECT_EQ(g1[0].msent, 12);
  EXPECT_EQ(g1[1].msent, 10);
  EXPECT_EQ(g1[1].int_time, 0);
  EXPECT_EQ(query<zvx_zvxtpsmg_data_t>(2, 1).size(), 7u);

  const std::string topics =
      "<Topic name='a/b' msgsSent='4'><Group address='239.0.0.1'/></Topic>"
      "<Topic name='a/c' msgsSent='5'><Group address='239.0.0.1'/></Topic>"
      "<Topic name='a/b' msgsSent='6'><Group address='239.0.0.2'/></Topic>";
  publish(topicOf("EG1", "Multicast/Topics"), multicastBody("EG1", "2026-12-27 10:00:00", topics));
  auto all = query<zvx_zvxtpsmt_data_t>(3, 0);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(text(all[0].mc_topic), "a/b");
  EXPECT_EQ(text(all[0].mc_group), "239.0.0.1");
  auto both = query<zvx_zvxtpsmt_data_t>(3, 0, nullptr, "239.0.0.1", "a/b");
  ASSERT_EQ(both.size(), 1u);
  EXPECT_EQ(both[0].msent, 4);
  EXPECT_EQ(query<zvx_zvxtpsmt_data_t>(3, 0, nullptr, nullptr, "a/b").size(), 2u);
  // The group filter of this table compares the address, not a group name.
  EXPECT_EQ(query<zvx_zvxtpsmt_data_t>(3, 0, nullptr, "G1").size(), 0u);
}

// Publications of many groups: each group's rates come from its counterpart
// in the previous one, a repeated name's from the first of that name.
TEST_F(PubSubCollectorTest, ManyGroupsFindTheirCounterparts) {
  auto groups = [](int k) {
    std::string s;
    for (int i = 0; i < 20; ++i)
      s += "<Group name='G" + std::to_string(i) + "' address='239.1.0." + std::to_string(i) + "' msgsSent='" +
           std::to_string(k * (i + 1)) + "'/>";
    s += "<Group address='239.1.1.1' msgsSent='" + std::to_string(7 * k) + "'/>";
    return s + "<Group name='G5' address='239.1.0.99' msgsSent='" + std::to_string(1000 * k) + "'/>";
  };
  publish(topicOf("EG1", "Multicast/Groups"), multicastBody("EG1", "2026-12-27 10:00:00", groups(1)));
  publish(topicOf("EG1", "Multicast/Groups"), multicastBody("EG1", "2026-12-27 10:00:01", groups(3)));
  auto rows = query<zvx_zvxtpsmg_data_t>(2, 0);
  ASSERT_EQ(rows.size(), 22u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(rows[i].msentr, 200 * (i + 1)) << i;  // 2 (i + 1) over 1 s
  EXPECT_EQ(rows[20].msentr, 1400);                                           // unnamed, by its address
  EXPECT_EQ(rows[21].msentr, 299400);  // 3000 against the first G5's 6
}

TEST_F(PubSubCollectorTest, HistoryWalksDeliverEachSampleOnceOldestFirst) {
  for (int i = 0; i < 3; ++i)
    summary("EG1", "2026-12-27 10:00:0" + std::to_string(i), {{"msgsSent", std::to_string(10 + i)}});
  auto history = query<zvx_zvxtpsms_data_t>(1, 2);
  ASSERT_EQ(history.size(), 3u);
  EXPECT_EQ(history[0].msent, 10);
  EXPECT_EQ(history[2].msent, 12);
  EXPECT_EQ(query<zvx_zvxtpsms_data_t>(1, 2).size(), 0u);
  // Other kinds still see every sample.
  EXPECT_EQ(query<zvx_zvxtpsms_data_t>(1, 1).size(), 3u);
  summary("EG1", "2026-12-27 10:00:05", {{"msgsSent", "20"}});
  auto next = query<zvx_zvxtpsms_data_t>(1, 2);
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].msent, 20);
}

TEST_F(PubSubCollectorTest, ConcurrentHistoryWalksGiveEachRequestEverySampleOnce) {
  const int kSamples = 40;
  for (int i = 0; i < kSamples; ++i) {
    summary("EG1", "2026-12-27 10:" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ":00",
            {{"msgsSent", std::to_string(i)}});
    stats("EG2", "2026-12-27 10:00:00", {{"msgsSent", std::to_string(i)}});
  }
  auto expectAll = [&](std::vector<int> seen) {
    std::sort(seen.begin(), seen.end());
    ASSERT_EQ(seen.size(), static_cast<size_t>(kSamples));
    for (int i = 0; i < kSamples; ++i) EXPECT_EQ(seen[static_cast<size_t>(i)], i);
  };
  // Two history requests walking side by side, call by call: each gets every sample.
  {
    ZVX_DataHold hold = bc->accessPubSubStatData();
    ASSERT_EQ(hold.result(), 0);
    pubsubstatDataHandle a, b;
    a.requester = 1;
    b.requester = 2;
    zvx_zvxtpsms_data_t ra, rb;
    std::vector<int> seenA, seenB;
    bool moreA = true, moreB = true;
    while (moreA || moreB) {
      if (moreA && (moreA = bc->getPubSubStatData(&ra, 1, &a, 2, 0, nullptr, nullptr, nullptr) != 0))
        seenA.push_back(ra.msent);
      if (moreB && (moreB = bc->getPubSubStatData(&rb, 1, &b, 2, 0, nullptr, nullptr, nullptr) != 0))
        seenB.push_back(rb.msent);
    }
    hold.release();
    expectAll(seenA);
    expectAll(seenB);
    EXPECT_EQ(query<zvx_zvxtpsms_data_t>(1, 2, nullptr, nullptr, nullptr, 0, 1).size(), 0u);
  }
  // Two threads walking for one request, each with its own shared hold: no
  // sample twice, none lost.
  std::vector<int> got[2];
  auto walk = [&](int k) {
    for (const auto& r : query<zvx_zvxtpsst_data_t>(0, 2, nullptr, nullptr, nullptr, 0, 9)) got[k].push_back(r.cmsent);
  };
  std::thread t1(walk, 0), t2(walk, 1);
  t1.join();
  t2.join();
  std::vector<int> all(got[0]);
  all.insert(all.end(), got[1].begin(), got[1].end());
  expectAll(all);
}

TEST_F(PubSubCollectorTest, RetentionTrimsPastRetainAndPassesOverHeldSamples) {
  ASSERT_EQ(pss->getRetain(), 3);
  ASSERT_EQ(pss->getHoldTime(), 180);
  for (int i = 0; i < 6; ++i) {
    stats("EG1", "2026-12-27 10:00:0" + std::to_string(i), {{"msgsSent", std::to_string(i)}});
    summary("EG1", "2026-12-27 10:00:0" + std::to_string(i), {{"msgsSent", std::to_string(i)}});
  }
  // History of ZVXTPSST on: its undelivered samples stay; the summary list
  // is trimmed all the same.
  const uint64_t request = 7;
  EXPECT_EQ(pss->setHistoryRecording(1, 60, 0, request, nullptr), 1);
  EXPECT_EQ(bc->isPubSubStatHistoryOn(), 1);
  ASSERT_EQ(pss->processCycle(), 0);
  EXPECT_EQ(listSize(0, 0), 6u);
  EXPECT_EQ(listSize(0, 1), 3u);
  // Another request's walk holds nothing; once the recording request had them, they go.
  EXPECT_EQ(query<zvx_zvxtpsst_data_t>(0, 2, nullptr, nullptr, nullptr, 0, 8).size(), 6u);
  pss->processCycle();
  EXPECT_EQ(listSize(0, 0), 6u);
  EXPECT_EQ(query<zvx_zvxtpsst_data_t>(0, 2, nullptr, nullptr, nullptr, 0, request).size(), 6u);
  pss->processCycle();
  ASSERT_EQ(listSize(0, 0), 3u);
  EXPECT_EQ(query<zvx_zvxtpsst_data_t>(0, 0)[0].cmsent, 5);  // the newest stay

  // An on-demand query holds what it returned for the hold time; a held
  // oldest sample does not keep the unheld ones from going.
  for (int i = 6; i < 9; ++i)
    summary("EG1", "2026-12-27 10:00:0" + std::to_string(i), {{"msgsSent", std::to_string(i)}});
  ASSERT_EQ(listSize(0, 1), 6u);
  {
    ZVX_DataHold hold = bc->accessPubSubStatData();
    ASSERT_EQ(hold.result(), 0);
    pss->holder(0)->sample(1, 5)->setLastQueryTime(ZVX_Time::wallSeconds1901());  // the oldest
  }
  ZVX_Time::setWallOffset(100);
  pss->processCycle();
  auto kept = query<zvx_zvxtpsms_data_t>(1, 1);
  ASSERT_EQ(kept.size(), 4u);
  EXPECT_EQ(kept[0].msent, 8);
  EXPECT_EQ(kept[3].msent, 3);
  ZVX_Time::setWallOffset(181);
  pss->processCycle();
  EXPECT_EQ(listSize(0, 1), 3u);

  // A query with the stamp holds every sample it returned.
  summary("EG1", "2026-12-27 10:00:09", {{"msgsSent", "9"}});
  EXPECT_EQ(query<zvx_zvxtpsms_data_t>(1, 1, nullptr, nullptr, nullptr, 1).size(), 4u);
  pss->processCycle();
  EXPECT_EQ(listSize(0, 1), 4u);
}

// A history request holds only the samples of the groups its filter reaches,
// and only until its interval after the end of its last collection.
TEST_F(PubSubCollectorTest, AHistoryHoldCoversWhatTheRequestCanReceiveForItsInterval) {
  const uint64_t request = 7;
  EXPECT_EQ(pss->setHistoryRecording(1, 60, 0, request, "EG1"), 1);
  for (int i = 0; i < 6; ++i) {
    stats("EG1", "2026-12-27 10:00:0" + std::to_string(i), {{"msgsSent", std::to_string(i)}});
    stats("EG2", "2026-12-27 10:00:0" + std::to_string(i), {{"msgsSent", std::to_string(i)}});
  }
  pss->processCycle();
  EXPECT_EQ(listSize(0, 0), 6u);
  EXPECT_EQ(listSize(1, 0), 3u) << "the group the request never reaches keeps its retention";
  // Within the interval after the end of a collection the hold stays; a
  // collection that is not repeated holds nothing past it.
  ZVX_Time::setWallOffset(60);
  pss->processCycle();
  EXPECT_EQ(listSize(0, 0), 6u);
  ZVX_Time::setWallOffset(61);
  pss->processCycle();
  EXPECT_EQ(listSize(0, 0), 3u);
  // The end of the next collection starts the time again.
  for (int i = 6; i < 9; ++i) stats("EG1", "2026-12-27 10:00:0" + std::to_string(i));
  EXPECT_EQ(pss->setHistoryRecording(1, 60, 0, request, "EG1"), 1);
  ZVX_Time::setWallOffset(120);
  pss->processCycle();
  EXPECT_EQ(listSize(0, 0), 6u);
  EXPECT_EQ(pss->recordingCount(0), 1);
}

// Holders of groups the broker no longer publishes go once they hold nothing.
TEST_F(PubSubCollectorTest, HoldersOfQuietGroupsAreLetGo) {
  stats("OLD", "2026-12-27 10:00:00");
  for (int cycle = 0; cycle < 3 * ZVX_PubSub_Statistics::kIdleCycles; ++cycle) {
    // A broker that renames its group at every cycle, beside a steady one.
    stats("G" + std::to_string(cycle), "2026-12-27 10:00:00");
    stats("EG1", "2026-12-27 10:00:00");
    pss->processCycle();
    ASSERT_LE(pss->holderCount(), static_cast<size_t>(ZVX_PubSub_Statistics::kIdleCycles) + 2);
  }
  EXPECT_EQ(pss->findEgroup("OLD"), nullptr);
  ASSERT_NE(pss->findEgroup("EG1"), nullptr);
  EXPECT_EQ(pss->findEgroup("EG1")->size(0), 3u);
  // A held sample keeps its holder until the hold ends.
  stats("QUIET", "2026-12-27 10:00:00");
  query<zvx_zvxtpsst_data_t>(0, 1, "QUIET", nullptr, nullptr, 1);
  for (int cycle = 0; cycle < ZVX_PubSub_Statistics::kIdleCycles; ++cycle) pss->processCycle();
  ASSERT_NE(pss->findEgroup("QUIET"), nullptr);
  ZVX_Time::setWallOffset(181);
  pss->processCycle();
  EXPECT_EQ(pss->findEgroup("QUIET"), nullptr);
}

TEST_F(PubSubCollectorTest, HistoryRecordingIsCountedPerRequestAndSwitchedOffAfterTheWait) {
  const uint64_t r1 = 1, r2 = 2, stranger = 3;
  // A lowering of a request never counted changes nothing.
  EXPECT_EQ(pss->setHistoryRecording(0, 60, 0, stranger, nullptr), 0);
  EXPECT_EQ(pss->recordingCount(0), 0);
  EXPECT_EQ(bc->isPubSubStatHistoryOn(), 0);

  EXPECT_EQ(pss->setHistoryRecording(1, 60, 0, r1, nullptr), 1);
  EXPECT_EQ(pss->setHistoryRecording(1, 60, 0, r1, nullptr), 1);  // once per request
  EXPECT_EQ(pss->setHistoryRecording(1, 60, 0, r2, nullptr), 1);
  EXPECT_EQ(pss->recordingCount(0), 2);
  EXPECT_EQ(pss->setHistoryRecording(0, 60, 0, r1, nullptr), 1);
  EXPECT_EQ(pss->isRecording(0), 1);
  EXPECT_EQ(pss->getTurnOffWaitTime(0), 0u);

  const uint32_t now = ZVX_Time::wallSeconds1901();
  EXPECT_EQ(pss->setHistoryRecording(0, 60, 0, r2, nullptr), 1);
  EXPECT_EQ(pss->recordingCount(0), 0);
  EXPECT_GE(pss->getTurnOffWaitTime(0), now + 60);
  ZVX_Time::setWallOffset(30);
  pss->processCycle();
  EXPECT_EQ(pss->isRecording(0), 1);
  EXPECT_EQ(bc->isPubSubStatHistoryOn(), 1);
  // A raise in between cancels the switch-off.
  EXPECT_EQ(pss->setHistoryRecording(1, 60, 0, r1, nullptr), 1);
  EXPECT_EQ(pss->getTurnOffWaitTime(0), 0u);
  EXPECT_EQ(pss->setHistoryRecording(0, 10, 0, r1, nullptr), 1);
  ZVX_Time::setWallOffset(50);
  pss->processCycle();
  EXPECT_EQ(pss->isRecording(0), 0);
  EXPECT_EQ(bc->isPubSubStatHistoryOn(), 0);

  // Each list keeps its own; the collector's flag is on while any is.
  EXPECT_EQ(pss->setHistoryRecording(1, 60, 3, r1, nullptr), 1);
  EXPECT_EQ(pss->isRecording(0), 0);
  EXPECT_EQ(pss->isRecording(3), 1);
  EXPECT_EQ(bc->isPubSubStatHistoryOn(), 1);
  EXPECT_EQ(pss->setHistoryRecording(1, 60, 7, r1, nullptr), 0);  // no such table
}

// A body read from its parse events gives the samples its tree gives, row for
// row, however odd the body; each case is a publication and the one after it
// (the rates).
TEST_F(PubSubCollectorTest, TheParseEventsGiveTheSamplesTheTreeGives) {
  auto groups = [](int n, const std::string& extra) {
    std::string g;
    for (int i = 0; i < n; ++i)
      g += "<Group name='" + (i % 3 ? "g" + std::to_string(i % 7) : std::string()) + "' address='10.0.0." +
           std::to_string(i) + "' msgsSent='" + std::to_string(10 + i) + "' bytesSent='99999999999'" + extra + "/>";
    return g;
  };
  const std::string longName(600, 'n');
  struct Case {
    const char* what;
    const char* type;
    std::string first, second;
  } cases[] = {
      {"statistics with odd values", "Statistics          ",
       pstest::statsBody("EG1", "2026-12-27 10:00:00", {{"clientCount", "3"}}, {{"bytesSent", "1"}}, {}),
       pstest::statsBody("EG1", "2026-12-27 10:00:05.5", {{"clientCount", ""}, {"neighbourCount", "x"}},
                         {{"bytesSent", "18446744073709551615"}, {"msgsSent", "4294967296"}},
                         {{"msgsSent", "+12"}, {"bytesDropped", "7"}})},
      {"a summary", "Multicast/Summary   ",
       pstest::multicastBody("EG1", "2026-12-27 10:00:00", "<Topic msgsSent='1' bytesResent='5'/>"),
       pstest::multicastBody("EG1", "2026-12-27 10:00:02", "<Topic msgsSent='9' bytesResent='50'/><Topic/>")},
      {"groups named, unnamed and repeated, past the short list", "Multicast/Groups    ",
       pstest::multicastBody("EG1", "2026-12-27 10:00:00", groups(20, "")),
       pstest::multicastBody("EG1", "2026-12-27 10:00:01", groups(22, " queueDepth='3'"))},
      {"topics with one, two or no group and long names", "Multicast/Topics    ",
       pstest::multicastBody("EG1", "2026-12-27 10:00:00",
                             "<Topic name='a/b' msgsSent='1'><Group address='1.2.3.4'/><Group address='x'/></Topic>"
                             "<Topic name='" + longName + "'/>"),
       pstest::multicastBody("EG1", "2026-12-27 10:00:03",
                             "<Topic name='a/b' msgsSent='8'><Other/><Group address='1.2.3.4'/></Topic><Topic name='"
                             "\xC3\xA4&#x4E2D;' bytesSent='12'><Group/></Topic><Topic name='" + longName + "'/>")},
      {"repeated and misplaced elements", "Multicast/Groups    ",
       "<Broker><ExecutionGroup label='EG1'><DynamicSubscriptionEngine><ReportResponse><MulticastStatistics "
       "timestamp='2026-12-27 10:00:00'><X><Group name='deep'/></X><Group name='g' msgsSent='1'/>"
       "</MulticastStatistics><MulticastStatistics timestamp='2026-12-27 11:00:00'><Group name='later'/>"
       "</MulticastStatistics></ReportResponse></DynamicSubscriptionEngine></ExecutionGroup><ExecutionGroup "
       "label='EG2'/></Broker>",
       "<Broker><ExecutionGroup label='EG1'><DynamicSubscriptionEngine/><DynamicSubscriptionEngine><ReportResponse>"
       "<MulticastStatistics timestamp='2026-12-27 10:00:09'><Group name='g' msgsSent='4'/></MulticastStatistics>"
       "</ReportResponse></DynamicSubscriptionEngine></ExecutionGroup></Broker>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int list = ZVX_PubSubListOf(c.type);
    PubSubStatExecutionGroup fromTree("EG1"), fromEvents("EG1");
    for (const std::string& body : {c.first, c.second}) {
      std::unique_ptr<ZVX_JX_Message> m(pstest::messageOf(pstest::topicOf("EG1", "x"), body));
      ZVX_XML_ReplyMessage xml(m.get(), XML_PUBSUB_MESSAGE);
      ASSERT_NE(xml.getXMLHandle(), nullptr);
      const char* text = nullptr;
      uint32_t length = 0;
      ASSERT_TRUE(xml.getBodyText(&text, &length));
      ZVX_PubSub_Body events;
      ASSERT_TRUE(events.read(text, length, list));
      ASSERT_EQ(events.label() ? std::string(events.label()) : "(none)",
                xml.getXMLField("ExecutionGroup.@label") ? xml.getXMLField("ExecutionGroup.@label") : "(none)");
      if (!PubSubSource::complete(events, list)) continue;  // read through the tree
      PubSubSource treeSource(&xml), eventSource(events);
      ASSERT_EQ(fromTree.postSample(treeSource, bc.get(), c.type), 1);
      ASSERT_EQ(fromEvents.postSample(eventSource, bc.get(), c.type), 1);
    }
    ASSERT_EQ(fromTree.size(list), fromEvents.size(list));
    for (size_t i = 0; i < fromTree.size(list); ++i) {
      static_assert(sizeof(zvx_zvxtpsst_data_t) <= 16384 && sizeof(zvx_zvxtpsmt_data_t) <= 16384);
      alignas(16) char a[16384], b[16384];  // room for a row of any of the four tables
      std::memset(&a, ' ', sizeof a);
      std::memset(&b, ' ', sizeof b);
      fromTree.sample(list, i)->setDataInRow(&a);
      fromEvents.sample(list, i)->setDataInRow(&b);
      EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "sample " << i;
      auto* pt = dynamic_cast<PubSubParentSample*>(fromTree.sample(list, i));
      auto* pe = dynamic_cast<PubSubParentSample*>(fromEvents.sample(list, i));
      if (!pt || !pe) continue;
      ASSERT_EQ(pt->childCount(), pe->childCount());
      pubsubstatDataHandle ht, he;
      for (size_t k = 0; k < pt->childCount(); ++k) {
        std::memset(&a, ' ', sizeof a);
        std::memset(&b, ' ', sizeof b);
        ASSERT_EQ(pt->getPubSubStatData(&a, &ht, nullptr, nullptr), 1);
        ASSERT_EQ(pe->getPubSubStatData(&b, &he, nullptr, nullptr), 1);
        EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "sample " << i << " child " << k;
      }
    }
  }
}

TEST_F(PubSubCollectorTest, HostilePublicationsAreKeptWithinBounds) {
  // Missing elements: logged, the sample kept with zero counters.
  publish(topicOf("EG1", "Statistics"), "<Broker><ExecutionGroup label='EG1'/></Broker>");
  EXPECT_TRUE(capture.has(ZVXA091E));
  // Counters that do not convert give all bits set; a short time stamp no interval.
  stats("EG1", "2026", {{"msgsSent", "lots"}, {"bytesSent", "-5"}}, {}, {{"clientCount", "99999999999999999999"}});
  stats("EG1", std::string(300, '9'), {{"msgsSent", "12"}});
  stats("EG1", "2026-13-45 99:99:99", {{"msgsSent", "13"}});
  auto rows = query<zvx_zvxtpsst_data_t>(0, 1);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[2].cmsent, -1);           // not capped
  EXPECT_EQ(rows[2].cbsent, 2147483647);   // capped
  EXPECT_EQ(rows[2].int_time, 0);
  for (const auto& r : rows) EXPECT_EQ(r.cmsentr, 0);
  EXPECT_EQ(rows[3].cmsent, 0);

  // Names at their limits: a group name past 255 characters is cut, a topic
  // past 511 too; nothing is read past the members.
  std::string children = "<Group name='" + std::string(400, 'n') + "' address='" + std::string(100, 'a') + "'/>";
  for (int i = 0; i < 200; ++i) children += "<Group address='" + std::to_string(i) + "'/>";
  publish(topicOf("EG1", "Multicast/Groups"), multicastBody("EG1", "x", children));
  auto groups = query<zvx_zvxtpsmg_data_t>(2, 0);
  ASSERT_EQ(groups.size(), 201u);
  EXPECT_EQ(text(groups[0].mc_group), std::string(255, 'n'));
  EXPECT_EQ(text(groups[0].mc_addr), std::string(63, 'a'));
  publish(topicOf("EG1", "Multicast/Topics"),
          multicastBody("EG1", "", "<Topic name='" + std::string(700, 't') + "'><Group address='" +
                                       std::string(300, 'g') + "'/></Topic>"));
  auto topics = query<zvx_zvxtpsmt_data_t>(3, 0);
  ASSERT_EQ(topics.size(), 1u);
  EXPECT_EQ(text(topics[0].mc_topic), std::string(511, 't'));
  EXPECT_EQ(text(topics[0].mc_group), std::string(255, 'g'));

  // A body that is not usable is dropped, with the broker and the topic.
  const struct {
    const char* what;
    std::string kind, body;
  } unusable[] = {
      {"cut short", "Multicast/Summary", multicastBody("EG1", "x", "<Topic msgsSent='1'/>").substr(0, 60)},
      {"empty", "Multicast/Summary", ""},
      {"not XML", "Statistics", "statistics"},
      {"no execution group", "Statistics", "<Broker><Other label='EG1'/></Broker>"},
  };
  for (const auto& u : unusable) {
    capture.clear();
    const size_t before = listSize(0, ZVX_PubSubListOf((u.kind + std::string(20, ' ')).c_str()));
    publish(topicOf("EG1", u.kind), u.body);
    EXPECT_EQ(pss->holderCount(), 1u) << u.what;
    EXPECT_EQ(listSize(0, ZVX_PubSubListOf((u.kind + std::string(20, ' ')).c_str())), before) << u.what;
    bool named = false;
    for (const auto& m : capture.messages())
      named |= m.index == ZVXA103E && m.inserts.find("B1") != std::string::npos &&
               m.inserts.find(topicOf("EG1", u.kind)) != std::string::npos;
    EXPECT_TRUE(named) << u.what;
  }

  // Not kept: accounting statistics and other types.
  publish("$SYS/Broker/B1/StatisticsAccounting/SnapShot/EG1/F", "<Broker/>");
  publish(topicOf("EG1", "Multicast/Other"), multicastBody("EG1", "x", ""));
  EXPECT_EQ(pss->holderCount(), 1u);
}

TEST_F(PubSubCollectorTest, AllocationFailuresDropThePublicationWithTheirMessage) {
  pExcHndlr = ZVX_Exception_Handler::getHandler();
  stats("EG1", "2026-12-27 10:00:00", {{"msgsSent", "1"}});
  std::unique_ptr<ZVX_JX_Message> m(
      messageOf(topicOf("EG1", "Statistics"), statsBody("EG2", "2026-12-27 10:00:01", {}, {{"msgsSent", "2"}}, {})));
  ZVX_XML_ReplyMessage xml(m.get(), XML_PUBSUB_MESSAGE);
  ASSERT_EQ(xml.getStatus(), 0);
  std::unique_ptr<ZVX_JX_Message> gm(messageOf(
      topicOf("EG2", "Multicast/Groups"),
      multicastBody("EG2", "x", "<Group name='A' address='1'/><Group name='B' address='2'/>")));
  ZVX_XML_ReplyMessage groupsXml(gm.get(), XML_PUBSUB_MESSAGE);
  ASSERT_EQ(groupsXml.getStatus(), 0);
  std::unique_ptr<ZVX_JX_Message> um(messageOf(
      topicOf("EG3", "Statistics"),
      "<Broker><ExecutionGroup uuid='u3'><DynamicSubscriptionEngine><ReportResponse>"
      "<ExecutionGroupWideStatistics timeStamp='2026-12-27 10:00:01'/></ReportResponse>"
      "</DynamicSubscriptionEngine></ExecutionGroup></Broker>"));
  ZVX_XML_ReplyMessage unlabelledXml(um.get(), XML_PUBSUB_MESSAGE);
  ASSERT_EQ(unlabelledXml.getStatus(), 0);
  // Each case on a fresh object, its nth allocation failing, n counted up
  // until the allocation looked for is the one that fails (the path lookups
  // of the XML message allocate before it).
  struct Case {
    const char* what;
    std::function<void()> run;
    const char* key;
    int message;
  } cases[] = {
      {"a holder", [&] { ZVX_PubSub_Statistics(bc.get()).postSample(&xml, "Statistics          "); }, "zvxapsst.003",
       ZVXA104E},
      // A look-up parses its path once per thread, past the hook: what it
      // leaves when it could not allocate (no label, the failure pending) is
      // made here by hand.
      {"the group label's look-up",
       [&] {
         ZVX_Alloc::recordFailure();
         ZVX_PubSub_Statistics(bc.get()).postSample(&unlabelledXml, "Statistics          ");
       },
       "zvxapsst.014", ZVXA104E},
      {"a sample", [&] { PubSubStatExecutionGroup("EG2").postSample(&xml, bc.get(), "Statistics          "); },
       "zvxapsst.006", ZVXA104E},
      {"a group",
       [&] { PubSubStatExecutionGroup("EG2").postSample(&groupsXml, bc.get(), "Multicast/Groups    "); },
       "zvxapsst.010", ZVXA104E},
      {"the query's walk",
       [&] {
         pubsubstatDataHandle h;
         zvx_zvxtpsst_data_t row;
         EXPECT_EQ(pss->getPubSubStatData(&row, 0, &h, 1, 0, nullptr, nullptr, nullptr), 0);
         EXPECT_TRUE(h.isClear());
       },
       "zvxapsst.005", ZVXA098E},
  };
  for (const Case& c : cases) {
    bool logged = false;
    bool left = false;
    for (int n = 1; n < 400 && !logged; ++n) {
      capture.clear();
      ZVX_Alloc::failNth(n);
      c.run();
      ZVX_Alloc::failNth(0);
      for (const auto& msg : capture.messages()) logged |= msg.key == c.key && msg.index == c.message;
      left = pExcHndlr->getExcType() == 11;
      if (left) pExcHndlr->handleAndRemove("test");
    }
    EXPECT_TRUE(logged) << c.what;
    EXPECT_FALSE(left) << c.what << ": the failure is taken off the thread";
  }
  // Nothing was posted; the next publication is.
  EXPECT_EQ(pss->holderCount(), 1u);
  EXPECT_EQ(listSize(0, 0), 1u);
  stats("EG1", "2026-12-27 10:00:02", {{"msgsSent", "3"}});
  EXPECT_EQ(listSize(0, 0), 2u);
}

TEST_F(PubSubCollectorTest, ALockThatIsRefusedCostsOnlyWhatItGuards) {
  stats("EG1", "2026-12-27 10:00:00");
  // Another thread holds the lock shared, and so does this one: the exclusive
  // request of this thread is refused (an upgrade beside another holder).
  std::mutex m;
  std::condition_variable cv;
  bool held = false, done = false;
  std::thread other([&] {
    ZVX_DataHold hold = bc->accessPubSubStatData();
    ASSERT_EQ(hold.result(), 0);
    std::unique_lock<std::mutex> g(m);
    held = true;
    cv.notify_all();
    cv.wait(g, [&] { return done; });
  });
  {
    std::unique_lock<std::mutex> g(m);
    cv.wait(g, [&] { return held; });
  }
  ZVX_DataHold hold = bc->accessPubSubStatData();
  ASSERT_EQ(hold.result(), 0);
  struct Case {
    const char* key;
    std::function<void()> run;
  } cases[] = {
      {"zvxapsst.002", [&] { stats("EG1", "2026-12-27 10:00:01"); }},
      {"zvxapsst.001", [&] { pss->processCycle(); }},
      {"zvxapsst.004", [&] { EXPECT_EQ(pss->setHistoryRecording(1, 60, 0, 5, nullptr), 0); }},
  };
  for (const Case& c : cases) {
    capture.clear();
    c.run();
    bool logged = false;
    for (const auto& msg : capture.messages())
      logged |= msg.key == c.key && msg.index == ZVXA106E && msg.inserts.find("ZVX_PubSub_Statistics") != std::string::npos;
    EXPECT_TRUE(logged) << c.key;
  }
  hold.release();
  {
    std::lock_guard<std::mutex> g(m);
    done = true;
  }
  cv.notify_all();
  other.join();
  // The publication was dropped, nothing was counted; the next ones go through.
  EXPECT_EQ(listSize(0, 0), 1u);
  EXPECT_EQ(pss->recordingCount(0), 0);
  stats("EG1", "2026-12-27 10:00:02");
  EXPECT_EQ(listSize(0, 0), 2u);
}

class PubSubRetainDefaultTest : public PubSubFixture {
 protected:
  std::string parmsXml() const override { return "<ZvxAgent/>"; }
};

TEST_F(PubSubRetainDefaultTest, TheDefaultRetentionApplies) { EXPECT_EQ(pss->getRetain(), 15); }

}  // namespace
