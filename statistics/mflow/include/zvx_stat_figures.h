// The figures of the statistics tables from statistics records: counts, rates
// in hundredths per second, byte rates, averages, extremes and collection
// times, once for the totals since the last reset ("overall") and once for
// an interval between two snapshots ("current").
//
// Counts are 64-bit throughout and shown by their low 32 bits; products are
// formed in 128 bits, so nothing overflows before the result saturates at the
// column's limit (all bits set).
#pragma once
#include <cstdint>

class ZVX_STIR;

namespace ZVX_StatMath {

// All 32 bits set: a rate or byte rate past what the column holds.
inline constexpr uint32_t kSaturated = 4294967295u;

// Messages per second in hundredths: 0 when n < 1 or d is 0, else n x 100 / d
// rounded half up (plus 1 when twice the remainder is at least d).
int32_t rate(int64_t n, uint32_t d);
// Size units per second in hundredths: 0 when s or d is 0, else s x 100 / d
// rounded half up like rate.
int32_t bytes(uint64_t s, uint32_t d);
// 0 when n is 0, else sum / n truncated toward zero, low 32 bits.
int32_t average(int64_t sum, int64_t n);
// The low 32 bits of a count.
inline int32_t count(int64_t n) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(n))); }
// Seconds from a to b (since 1901, UTC); 0 when b is not after a.
inline uint32_t elapsed(uint32_t a, uint32_t b) { return b > a ? b - a : 0; }

}  // namespace ZVX_StatMath

// The figures of one row.
struct ZVX_Stat_Figures {
  uint32_t first = 0, last = 0;  // collection times of the input record
  // overall
  int32_t omsgi = 0, omsgo = 0, oirat = 0, oorat = 0, oatot = 0, oaque = 0, omque = 0, oxque = 0;
  int32_t oasec = 0, omsec = 0, oxsec = 0, oasiz = 0, omsiz = 0, oxsiz = 0, obin = 0, obout = 0;
  // current
  int32_t cmsgi = 0, cmsgo = 0, cirat = 0, corat = 0, catot = 0, caque = 0, casec = 0, casiz = 0;
  int32_t cbin = 0, cbout = 0;
};

// The two directions of a broker, group, flow or sub-flow: input record ci,
// output record co, and their previous counterparts (null without a previous
// one). A count below its previous one is taken as a reset that the reset
// time did not show: the current figures are then the overall ones, as
// without a previous record. subFlow: elapsed times are the input's less
// the output's.
void ZVX_StatFigures(const ZVX_STIR& ci, const ZVX_STIR& co, const ZVX_STIR* pi, const ZVX_STIR* po,
                     uint32_t interval, bool subFlow, ZVX_Stat_Figures* f);
// One record of a node: s and its previous counterpart sp (or null); queued
// times only for an input node. Into the input half of f.
void ZVX_StatNodeFigures(const ZVX_STIR& s, const ZVX_STIR* sp, uint32_t interval, bool queued, ZVX_Stat_Figures* f);
