// The memory floor of a table sample: the same row bytes written without the
// agent, into memory taken fresh for the copy (and given back) or reused.
#pragma once
#include <zvxfw/rowstore.h>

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

// Milliseconds to copy the row rows times into fresh memory taken as a
// sample's row store takes it (chunks from the system, large pages where
// granted); like a sample's time, it ends before the memory is given back.
inline double copyRowsToStore(const char* row, size_t rowSize, int rows) {
  zvxfw::RowStore store;
  store.reset(rowSize, 1);
  return timeMs([&] {
    for (int i = 0; i < rows; ++i) {
      char* out = store.append();
      if (!out) return false;
      std::memcpy(out, row, rowSize);
    }
    volatile char sink = *store.at(store.size() - 1);
    (void)sink;
    return true;
  });
}

}  // namespace zvxbench
