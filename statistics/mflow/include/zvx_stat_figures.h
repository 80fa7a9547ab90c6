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
// Written whole by the functions below (a row's per-row figures are not
// cleared first); value-initialised ({}) for a row without figures.
struct ZVX_Stat_Figures {
  uint32_t first, last;  // collection times of the input record
  // overall
  int32_t omsgi, omsgo, oirat, oorat, oatot, oaque, omque, oxque;
  int32_t oasec, omsec, oxsec, oasiz, omsiz, oxsiz, obin, obout;
  // current
  int32_t cmsgi, cmsgo, cirat, corat, catot, caque, casec, casiz;
  int32_t cbin, cbout;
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
