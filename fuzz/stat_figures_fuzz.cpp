// The statistics rows' figures from statistics records as a broker segment
// holds them: the first 5 bytes choose the interval and the row kind, the rest
// are up to four statistics record images (current input and output, their
// previous counterparts), read as an area reader reads them; every figure of
// the two-direction rows (sub-flow or not) and of a node row (input node or
// not) is computed with and without the previous records.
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
  ZVX_Stat_Figures f;
  ZVX_StatFigures(records[0], records[1], &records[2], &records[3], interval, flags & 1, &f);
  ZVX_StatFigures(records[0], records[1], nullptr, nullptr, interval, flags & 2, &f);
  ZVX_StatNodeFigures(records[0], &records[2], interval, flags & 4, &f);
  ZVX_StatNodeFigures(records[1], nullptr, interval, flags & 8, &f);
  return 0;
}
