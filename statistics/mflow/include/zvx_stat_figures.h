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

#include "zvx_stir.h"

namespace ZVX_StatMath {

// All 32 bits set: a rate or byte rate past what the column holds.
inline constexpr uint32_t kSaturated = 4294967295u;

// v x 100 / d rounded half up, saturated; d > 0. Past 64 bits (seldom) in 128.
int32_t wideHundredths(unsigned __int128 v, uint32_t d);
inline int32_t hundredths(uint64_t v, uint32_t d) {
  if (v > UINT64_MAX / 100u) return wideHundredths(v, d);
  const uint64_t p = v * 100u;
  uint64_t q = p / d;
  if (2 * (p % d) >= d) ++q;
  return static_cast<int32_t>(static_cast<uint32_t>(q > kSaturated ? kSaturated : q));
}
// Messages per second in hundredths: 0 when n < 1 or d is 0, else n x 100 / d
// rounded half up (plus 1 when twice the remainder is at least d).
inline int32_t rate(int64_t n, uint32_t d) { return n < 1 || d == 0 ? 0 : hundredths(static_cast<uint64_t>(n), d); }
// Size units per second in hundredths: 0 when s or d is 0, else s x 100 / d
// rounded half up like rate.
inline int32_t bytes(uint64_t s, uint32_t d) { return s == 0 || d == 0 ? 0 : hundredths(s, d); }
// 0 when n is 0, else sum / n truncated toward zero, low 32 bits.
inline int32_t average(int64_t sum, int64_t n) {
  return n == 0 ? 0 : static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(sum / n)));
}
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
namespace ZVX_StatFiguresDetail {

inline uint64_t difference(int64_t a, int64_t b) { return static_cast<uint64_t>(a) - static_cast<uint64_t>(b); }

// Without a previous record the current figures are the overall ones.
inline void currentAsOverall(ZVX_Stat_Figures* f) {
  f->cmsgi = f->omsgi;
  f->cmsgo = f->omsgo;
  f->cirat = f->oirat;
  f->corat = f->oorat;
  f->casec = f->oasec;
  f->casiz = f->oasiz;
  f->caque = f->oaque;
  f->catot = f->oatot;
  f->cbin = f->obin;
  f->cbout = f->obout;
}

}  // namespace ZVX_StatFiguresDetail

// One record of a node: s and its previous counterpart sp (or null); queued
// times only for an input node. Into the input half of f. Inline: a row of
// each node takes it.
[[gnu::always_inline]] inline void ZVX_StatNodeFigures(const ZVX_STIR& s, const ZVX_STIR* sp, uint32_t interval,
                                                        bool queued, ZVX_Stat_Figures* f) {
  using namespace ZVX_StatMath;
  using ZVX_StatFiguresDetail::currentAsOverall;
  using ZVX_StatFiguresDetail::difference;
  // Every figure is written here: a node row has no output side.
  f->first = s.getfirstCollection();
  f->last = s.getlastCollection();
  const int64_t n = s.getMessageCount();
  const uint32_t period = elapsed(s.getfirstCollection(), s.getlastCollection());
  f->omsgi = count(n);
  f->omsgo = 0;
  f->oirat = rate(n, period);
  f->oorat = 0;
  f->obin = bytes(static_cast<uint64_t>(s.getSumSize()), period);
  f->obout = 0;
  f->oasec = f->oasiz = f->oaque = f->oatot = 0;
  if (n != 0) {
    f->oasec = average(s.getSumElapsedTime(), n);
    f->oasiz = average(s.getSumSize(), n);
    f->oaque = queued ? average(s.getSumQueuedTime(), n) : 0;
    f->oatot = static_cast<int32_t>(static_cast<uint32_t>(f->oaque) + static_cast<uint32_t>(f->oasec));
  }
  f->omque = queued ? s.getMinQueuedTime() : 0;
  f->oxque = queued ? s.getMaxQueuedTime() : 0;
  f->omsec = s.getMinElapsedTime();
  f->oxsec = s.getMaxElapsedTime();
  f->omsiz = s.getMinSize();
  f->oxsiz = s.getMaxSize();
  if (sp && n < sp->getMessageCount()) sp = nullptr;
  if (!sp) {
    currentAsOverall(f);
    return;
  }
  const int64_t d = n - sp->getMessageCount();
  f->cmsgi = count(d);
  f->cmsgo = 0;
  f->cirat = rate(d, interval);
  f->corat = 0;
  f->cbin = bytes(difference(s.getSumSize(), sp->getSumSize()), interval);
  f->cbout = 0;
  f->casec = f->casiz = f->caque = f->catot = 0;
  if (d != 0) {
    f->casec = average(static_cast<int64_t>(difference(s.getSumElapsedTime(), sp->getSumElapsedTime())), d);
    f->casiz = average(static_cast<int64_t>(difference(s.getSumSize(), sp->getSumSize())), d);
    f->caque = queued ? average(static_cast<int64_t>(difference(s.getSumQueuedTime(), sp->getSumQueuedTime())), d) : 0;
    f->catot = static_cast<int32_t>(static_cast<uint32_t>(f->caque) + static_cast<uint32_t>(f->casec));
  }
}
