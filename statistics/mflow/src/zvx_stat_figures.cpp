/*
 * Computes the figures of one statistics row from accumulated input and output counters. The
 * overall figures come first, from the counters alone; the interval figures then come from their
 * differences to an earlier pair. Without a usable earlier pair, currentAsOverall supplies the
 * interval part instead.
 */
#include "zvx_stat_figures.h"

#include "zvx_stir.h"

namespace ZVX_StatMath {

// Gives v / d in hundredths, rounded half up and capped at kSaturated. For v 2 and d 3, 200 / 3 is
// 66 with rest 2, and 4 >= 3 makes it 67. d must not be 0.
int32_t wideHundredths(unsigned __int128 v, uint32_t d) {
  const unsigned __int128 p = v * 100u;
  unsigned __int128 q = p / d;
  const unsigned __int128 r = p % d;
  if (2 * r >= d) ++q;
  if (q > kSaturated) q = kSaturated;
  return static_cast<int32_t>(static_cast<uint32_t>(q));
}

}  // namespace ZVX_StatMath

using namespace ZVX_StatMath;
using ZVX_StatFiguresDetail::currentAsOverall;
using ZVX_StatFiguresDetail::difference;

void ZVX_StatFigures(const ZVX_STIR& ci, const ZVX_STIR& co, const ZVX_STIR* pi, const ZVX_STIR* po,
                     uint32_t interval, bool subFlow, ZVX_Stat_Figures* f) {
  *f = ZVX_Stat_Figures{};
  f->first = ci.getfirstCollection();
  f->last = ci.getlastCollection();
  const int64_t in = ci.getMessageCount();
  const int64_t out = co.getMessageCount();
  f->omsgi = count(in);
  f->omsgo = count(out);
  f->oirat = rate(in, elapsed(ci.getfirstCollection(), ci.getlastCollection()));
  f->oorat = rate(out, elapsed(co.getfirstCollection(), co.getlastCollection()));
  f->obin = bytes(static_cast<uint64_t>(ci.getSumSize()), elapsed(ci.getfirstCollection(), ci.getlastCollection()));
  f->obout = bytes(static_cast<uint64_t>(co.getSumSize()), elapsed(co.getfirstCollection(), co.getlastCollection()));
  // Elapsed time of a sub-flow: what its input nodes took less its output nodes.
  const int64_t outElapsed = subFlow ? co.getSumElapsedTime() : 0;
  if (in != 0) {
    f->oasec = average(static_cast<int64_t>(difference(ci.getSumElapsedTime(), outElapsed)), in);
    f->oasiz = average(ci.getSumSize(), in);
    f->oaque = average(ci.getSumQueuedTime(), in);
    // Added as unsigned so that an overflow wraps instead of being undefined.
    f->oatot = static_cast<int32_t>(static_cast<uint32_t>(f->oaque) + static_cast<uint32_t>(f->oasec));
  }
  f->omque = ci.getMinQueuedTime();
  f->oxque = ci.getMaxQueuedTime();
  f->omsec = ci.getMinElapsedTime();
  f->oxsec = ci.getMaxElapsedTime();
  f->omsiz = ci.getMinSize();
  f->oxsiz = ci.getMaxSize();
  if (subFlow) {
    // The average output time is taken off both limits, which are then widened to enclose the
    // average. With limits 10 and 50, an output average of 20 and oasec 15, the low limit goes
    // from -10 to 0 and the high one is 30.
    const int32_t a = out != 0 ? average(co.getSumElapsedTime(), out) : 0;
    int32_t lo = static_cast<int32_t>(static_cast<uint32_t>(ci.getMinElapsedTime()) - static_cast<uint32_t>(a));
    int32_t hi = static_cast<int32_t>(static_cast<uint32_t>(ci.getMaxElapsedTime()) - static_cast<uint32_t>(a));
    if (lo > f->oasec) lo = f->oasec;
    if (lo < 0) lo = 0;
    if (hi < f->oasec) hi = f->oasec;
    f->omsec = lo;
    f->oxsec = hi;
  }

  // A count below its previous one is a reset the reset time did not show.
  if (pi && po && (in < pi->getMessageCount() || out < po->getMessageCount())) pi = po = nullptr;
  if (!pi || !po) {
    currentAsOverall(f);
    return;
  }
  const int64_t dIn = in - pi->getMessageCount();
  const int64_t dOut = out - po->getMessageCount();
  f->cmsgi = count(dIn);
  f->cmsgo = count(dOut);
  f->cirat = rate(dIn, interval);
  f->corat = rate(dOut, interval);
  f->cbin = bytes(difference(ci.getSumSize(), pi->getSumSize()), interval);
  f->cbout = bytes(difference(co.getSumSize(), po->getSumSize()), interval);
  // With no new input the averages stay 0 from the clearing at the top, which also avoids dividing
  // by 0.
  if (dIn != 0) {
    uint64_t e = difference(ci.getSumElapsedTime(), pi->getSumElapsedTime());
    // This may wrap below zero; the cast on the next line turns it back into a negative number.
    if (subFlow) e -= difference(co.getSumElapsedTime(), po->getSumElapsedTime());
    f->casec = average(static_cast<int64_t>(e), dIn);
    f->casiz = average(static_cast<int64_t>(difference(ci.getSumSize(), pi->getSumSize())), dIn);
    f->caque = average(static_cast<int64_t>(difference(ci.getSumQueuedTime(), pi->getSumQueuedTime())), dIn);
    f->catot = static_cast<int32_t>(static_cast<uint32_t>(f->caque) + static_cast<uint32_t>(f->casec));
  }
}
