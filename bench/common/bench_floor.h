// The memory floor of a table sample: the same row bytes written without the
// agent, into memory taken fresh for the copy (and given back) or reused.
#pragma once
#include <cstdlib>
#include <cstring>

#include "bench_paired.h"

namespace zvxbench {

// Milliseconds to copy one row of rowSize bytes rows times into fresh memory
// (reused null) or into reused.
inline double copyRows(const char* row, size_t rowSize, int rows, char* reused) {
  return timeMs([&] {
    char* out = reused ? reused : static_cast<char*>(std::malloc(static_cast<size_t>(rows) * rowSize));
    if (!out) return false;
    for (int i = 0; i < rows; ++i) std::memcpy(out + static_cast<size_t>(i) * rowSize, row, rowSize);
    // Keep the copy from being optimised away.
    volatile char sink = out[static_cast<size_t>(rows - 1) * rowSize];
    (void)sink;
    if (!reused) std::free(out);
    return true;
  });
}

}  // namespace zvxbench
