// The statistics rows' figures from statistics records as a broker segment
// holds them: the first 5 bytes choose the interval and the row kind, the rest
// are up to four statistics record images (current input and output, their
// previous counterparts), read as an area reader reads them; every figure of
// the two-direction rows (sub-flow or not) and of a node row (input node or
// not) is computed with and without the previous records. Rates of the
// records' counts and sizes over the interval must be the wide quotient,
// rounded half up and saturated.
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_support.h"
#include "zvx_shm_codec.h"
#include "zvx_stat_figures.h"
#include "zvx_stir.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zvxfuzz::setUpProcess();
  return 0;
}

namespace {

// v x 100 / d rounded half up, saturated, in 128 bits.
int32_t wideHundredths(unsigned __int128 v, uint32_t d) {
  const unsigned __int128 p = v * 100u;
  unsigned __int128 q = p / d;
  if (2 * (p % d) >= d) ++q;
  if (q > ZVX_StatMath::kSaturated) q = ZVX_StatMath::kSaturated;
  return static_cast<int32_t>(static_cast<uint32_t>(q));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  uint32_t interval = 0;
  std::memcpy(&interval, data, 4);
  const int flags = data[4];
  std::unique_ptr<unsigned char[]> exact(new unsigned char[size - 5 + 1]);
  std::memcpy(exact.get(), data + 5, size - 5);
  ZVX_Shm_Cursor c(static_cast<const void*>(exact.get()), size - 5);
  std::vector<ZVX_STIR> records(4, ZVX_STIR(0));
  for (ZVX_STIR& r : records) {
    const uint64_t at = c.offset();
    if (!r.get(c) || c.offset() == at) break;
  }
  for (const ZVX_STIR& r : records) {
    const int64_t n = r.getMessageCount();
    const uint64_t bytes = static_cast<uint64_t>(r.getSumSize());
    if (ZVX_StatMath::rate(n, interval) != (n < 1 || interval == 0 ? 0 : wideHundredths(n, interval)))
      __builtin_trap();
    if (ZVX_StatMath::bytes(bytes, interval) != (bytes == 0 || interval == 0 ? 0 : wideHundredths(bytes, interval)))
      __builtin_trap();
  }
  ZVX_Stat_Figures f;
  ZVX_StatFigures(records[0], records[1], &records[2], &records[3], interval, flags & 1, &f);
  ZVX_StatFigures(records[0], records[1], nullptr, nullptr, interval, flags & 2, &f);
  ZVX_StatNodeFigures(records[0], &records[2], interval, flags & 4, &f);
  ZVX_StatNodeFigures(records[1], nullptr, interval, flags & 8, &f);
  return 0;
}
