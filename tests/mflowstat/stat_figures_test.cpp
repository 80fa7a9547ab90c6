// The figures of the statistics rows from records: rates and their rounding,
// byte rates past 32 and 64 bits, averages, the sub-flow elapsed times, node
// queue columns, and counts that went down without a reset time.
#include <gtest/gtest.h>

#include <cstring>

#include "zvx_stat_figures.h"
#include "zvx_stir.h"

namespace {

using namespace ZVX_StatMath;

TEST(StatMath, RatesInHundredthsRoundedHalfUp) {
  struct Case {
    int64_t n;
    uint32_t d;
    int32_t rate;
  } cases[] = {
      {5, 2, 250}, {1, 3, 33}, {2, 3, 67}, {1, 8, 13}, {5, 1, 500}, {0, 10, 0}, {7, 0, 0}, {-3, 10, 0},
      {3, 2, 150},
      // Fifty million over one hour: 1388888.89 rounds up; nothing overflows on the way.
      {50'000'000, 3600, 1'388'889},
      // A 64-bit count past the column: saturated, all bits set.
      {int64_t{1} << 40, 1, -1},
      {42'949'672, 1, static_cast<int32_t>(4294967200u)},  // the largest that fits
      {42'949'673, 1, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(rate(c.n, c.d), c.rate) << c.n << "/" << c.d;
}

TEST(StatMath, ByteRatesAndAverages) {
  EXPECT_EQ(bytes(0, 10), 0);
  EXPECT_EQ(bytes(10, 0), 0);
  EXPECT_EQ(bytes(1000, 10), 10000);
  EXPECT_EQ(bytes(1, 3), 33);
  EXPECT_EQ(bytes(uint64_t{50'000'000}, 1), -1) << "5e9 hundredths is past 32 bits";
  // s x 100 past 64 bits still divides exactly before it saturates.
  EXPECT_EQ(bytes(uint64_t{1} << 62, uint32_t{1} << 31), -1);
  EXPECT_EQ(bytes(uint64_t{1} << 40, uint32_t{1} << 10), 107374182400 > 0xFFFFFFFF ? -1 : 0);
  EXPECT_EQ(bytes(uint64_t{1} << 40, uint32_t{1} << 20), 104857600);
  EXPECT_EQ(average(9, 5), 1) << "truncated";
  EXPECT_EQ(average(-9, 5), -1) << "toward zero";
  EXPECT_EQ(average(7, 0), 0);
  EXPECT_EQ(average(int64_t{6'000'000'000}, 2), static_cast<int32_t>(3'000'000'000u)) << "low 32 bits";
  EXPECT_EQ(count(int64_t{0x100000005}), 5);
  EXPECT_EQ(elapsed(10, 30), 20u);
  EXPECT_EQ(elapsed(30, 10), 0u) << "a clock that stepped back counts as no time";
}

TEST(StatFigures, TwoDirectionsWithAndWithoutAPreviousRecord) {
  ZVX_STIR in(0), out(0), pin(0), pout(0);
  for (int i = 0; i < 3; ++i) pin.updateStatistics({0, 2}, {0, 10}, 100);
  pout = pin;
  in = pin;
  in.updateStatistics({0, 6}, {0, 30}, 400);
  out = in;
  ZVX_Stat_Figures f;
  ZVX_StatFigures(in, out, &pin, &pout, 20, false, &f);
  EXPECT_EQ(f.omsgi, 4);
  EXPECT_EQ(f.oasiz, 175);
  EXPECT_EQ(f.oasec, 15);
  EXPECT_EQ(f.oaque, 3);
  EXPECT_EQ(f.oatot, 18);
  EXPECT_EQ(f.omsiz, 100);
  EXPECT_EQ(f.oxsiz, 400);
  EXPECT_EQ(f.cmsgi, 1);
  EXPECT_EQ(f.cirat, 5) << "1 message in 20 s";
  EXPECT_EQ(f.casiz, 400);
  EXPECT_EQ(f.casec, 30);
  EXPECT_EQ(f.caque, 6);
  EXPECT_EQ(f.catot, 36);
  EXPECT_EQ(f.cbin, 2000) << "400 bytes in 20 s";

  // Without the previous records the current figures are the overall ones.
  ZVX_Stat_Figures g;
  ZVX_StatFigures(in, out, nullptr, nullptr, 20, false, &g);
  EXPECT_EQ(g.cmsgi, g.omsgi);
  EXPECT_EQ(g.cirat, g.oirat);
  EXPECT_EQ(g.casec, g.oasec);
  EXPECT_EQ(g.cbout, g.obout);

  // A count below its previous one (a reset the reset time did not show) is
  // no huge delta: the figures are those since the reset.
  ZVX_STIR after(0);
  after.updateStatistics({0, 1}, {0, 5}, 10);
  ZVX_Stat_Figures h;
  ZVX_StatFigures(after, after, &in, &out, 20, false, &h);
  EXPECT_EQ(h.cmsgi, 1);
  EXPECT_EQ(h.casiz, 10);
}

TEST(StatFigures, SubFlowElapsedTimesAreTheInputsLessTheOutputs) {
  // Input nodes took 30 in total for 3 messages, output nodes 12: 6 each.
  ZVX_STIR in(0), out(0);
  in.updateStatistics({0, 0}, {0, 5}, 1);
  in.updateStatistics({0, 0}, {0, 10}, 1);
  in.updateStatistics({0, 0}, {0, 15}, 1);
  for (int i = 0; i < 3; ++i) out.updateStatistics({0, 0}, {0, 4}, 1);
  ZVX_Stat_Figures f;
  ZVX_StatFigures(in, out, nullptr, nullptr, 0, true, &f);
  EXPECT_EQ(f.oasec, 6) << "(30 - 12) / 3";
  EXPECT_EQ(f.omsec, 1) << "smallest input 5 less the output average 4";
  EXPECT_EQ(f.oxsec, 11) << "largest input 15 less 4";
  // An output average above the smallest input: 0; the largest never below the average.
  ZVX_STIR slow(0);
  for (int i = 0; i < 3; ++i) slow.updateStatistics({0, 0}, {0, 20}, 1);
  ZVX_StatFigures(in, slow, nullptr, nullptr, 0, true, &f);
  EXPECT_EQ(f.omsec, 0);
  EXPECT_GE(f.oxsec, f.oasec);
}

TEST(StatFigures, QueueColumnsOfNodesOnlyForInputNodes) {
  ZVX_STIR s(0), sp(0);
  s.updateStatistics({0, 8}, {0, 4}, 64);
  sp = s;
  s.updateStatistics({0, 2}, {0, 6}, 32);
  for (bool input : {true, false}) {
    ZVX_Stat_Figures f;
    ZVX_StatNodeFigures(s, &sp, 10, input, &f);
    EXPECT_EQ(f.omsgi, 2);
    EXPECT_EQ(f.oasec, 5);
    EXPECT_EQ(f.cmsgi, 1);
    EXPECT_EQ(f.casec, 6);
    EXPECT_EQ(f.casiz, 32);
    EXPECT_EQ(f.oaque, input ? 5 : 0);
    EXPECT_EQ(f.omque, input ? 2 : 0);
    EXPECT_EQ(f.oxque, input ? 8 : 0);
    EXPECT_EQ(f.caque, input ? 2 : 0);
    EXPECT_EQ(f.oatot, f.oaque + f.oasec);
    EXPECT_EQ(f.catot, f.caque + f.casec);
  }
}

// Every figure of a set is written, whatever the set held before: a node
// row's figures are not cleared first.
TEST(StatFigures, EveryFigureIsWrittenWhateverTheSetHeld) {
  ZVX_STIR empty(0), s(0), sp(0);
  s.updateStatistics({0, 8}, {0, 4}, 64);
  sp = s;
  s.updateStatistics({0, 2}, {0, 6}, 32);
  ZVX_STIR reset(0);
  reset.updateStatistics({0, 1}, {0, 1}, 8);  // fewer messages than sp: a reset
  struct Case {
    const char* what;
    const ZVX_STIR* s;
    const ZVX_STIR* sp;
    bool queued;
  } cases[] = {
      {"no messages, no previous", &empty, nullptr, true},
      {"messages, no previous", &s, nullptr, false},
      {"messages and a previous record", &s, &sp, true},
      {"no messages since the previous", &sp, &sp, false},
      {"a reset since the previous", &reset, &sp, true},
  };
  for (const Case& c : cases) {
    ZVX_Stat_Figures cleared{}, dirty;
    std::memset(&dirty, 0xA5, sizeof dirty);
    ZVX_StatNodeFigures(*c.s, c.sp, 10, c.queued, &cleared);
    ZVX_StatNodeFigures(*c.s, c.sp, 10, c.queued, &dirty);
    EXPECT_EQ(std::memcmp(&cleared, &dirty, sizeof cleared), 0) << c.what;
    ZVX_Stat_Figures both{};
    std::memset(&dirty, 0xA5, sizeof dirty);
    ZVX_StatFigures(*c.s, *c.s, c.sp, c.sp, 10, false, &both);
    ZVX_StatFigures(*c.s, *c.s, c.sp, c.sp, 10, false, &dirty);
    EXPECT_EQ(std::memcmp(&both, &dirty, sizeof both), 0) << c.what << " (both directions)";
  }
}

}  // namespace
