#include "zvx_stat_figures.h"

#include "zvx_stir.h"

namespace ZVX_StatMath {

namespace {

// q = v x 100 / d rounded half up, saturated.
int32_t hundredths(unsigned __int128 v, uint32_t d) {
  // Within 64 bits (as figures nearly always are) without a wide division.
  if (v <= UINT64_MAX / 100u) {
    const uint64_t p = static_cast<uint64_t>(v) * 100u;
    uint64_t q = p / d;
    if (2 * (p % d) >= d) ++q;
    return static_cast<int32_t>(static_cast<uint32_t>(q > kSaturated ? kSaturated : q));
  }
  const unsigned __int128 p = v * 100u;
  unsigned __int128 q = p / d;
  const unsigned __int128 r = p % d;
  if (2 * r >= d) ++q;
  if (q > kSaturated) q = kSaturated;
  return static_cast<int32_t>(static_cast<uint32_t>(q));
}

}  // namespace

int32_t rate(int64_t n, uint32_t d) {
  if (n < 1 || d == 0) return 0;
  return hundredths(static_cast<unsigned __int128>(n), d);
}

int32_t bytes(uint64_t s, uint32_t d) {
  if (s == 0 || d == 0) return 0;
  return hundredths(static_cast<unsigned __int128>(s), d);
}

int32_t average(int64_t sum, int64_t n) {
  if (n == 0) return 0;
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(sum / n)));
}

}  // namespace ZVX_StatMath

using namespace ZVX_StatMath;

namespace {

uint64_t difference(int64_t a, int64_t b) { return static_cast<uint64_t>(a) - static_cast<uint64_t>(b); }

// Without a previous record the current figures are the overall ones.
void currentAsOverall(ZVX_Stat_Figures* f) {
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

}  // namespace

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
    f->oatot = static_cast<int32_t>(static_cast<uint32_t>(f->oaque) + static_cast<uint32_t>(f->oasec));
  }
  f->omque = ci.getMinQueuedTime();
  f->oxque = ci.getMaxQueuedTime();
  f->omsec = ci.getMinElapsedTime();
  f->oxsec = ci.getMaxElapsedTime();
  f->omsiz = ci.getMinSize();
  f->oxsiz = ci.getMaxSize();
  if (subFlow) {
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
  if (dIn != 0) {
    uint64_t e = difference(ci.getSumElapsedTime(), pi->getSumElapsedTime());
    if (subFlow) e -= difference(co.getSumElapsedTime(), po->getSumElapsedTime());
    f->casec = average(static_cast<int64_t>(e), dIn);
    f->casiz = average(static_cast<int64_t>(difference(ci.getSumSize(), pi->getSumSize())), dIn);
    f->caque = average(static_cast<int64_t>(difference(ci.getSumQueuedTime(), pi->getSumQueuedTime())), dIn);
    f->catot = static_cast<int32_t>(static_cast<uint32_t>(f->caque) + static_cast<uint32_t>(f->casec));
  }
}

void ZVX_StatNodeFigures(const ZVX_STIR& s, const ZVX_STIR* sp, uint32_t interval, bool queued, ZVX_Stat_Figures* f) {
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
