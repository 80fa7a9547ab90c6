#include <zvxfw/rowstore.h>

#include <sys/mman.h>

#include <cstdlib>

namespace zvxfw {

namespace {

constexpr size_t kPage = 4096;


size_t roundUp(size_t n, size_t to) { return (n + to - 1) / to * to; }

}  // namespace

RowStore::~RowStore() { reset(0, 1); }

void RowStore::reset(size_t size, size_t first) {
  releaseChunks();
  for (const Block& b : blocks) free(b.data);
  blocks.clear();
  count = held = 0;
  rowSize = size;
  firstRows = first > 0 ? first : 1;
  chunkRows = size > 0 && kChunkBytes / size > 0 ? kChunkBytes / size : 1;
}

bool RowStore::grow() {
  if (rowSize == 0) return false;
  if (blocks.empty()) {
    // The first block from the heap, as many rows as the table expects.
    void* p = malloc(firstRows * rowSize);
    if (!p) return false;
    try {
      blocks.push_back({static_cast<char*>(p), firstRows, false});
      held += firstRows;
    } catch (...) {
      free(p);
      return false;
    }
    return true;
  }
  size_t bytes = roundUp(chunkRows * rowSize, kPage);
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return false;
  // Large pages where the system grants them: fewer faults per chunk. (Taking
  // the chunk's pages in one call was measured: it makes the system compact
  // memory for every chunk at once, far slower on a busy host.)
  madvise(p, bytes, MADV_HUGEPAGE);
  try {
    blocks.push_back({static_cast<char*>(p), chunkRows, true});
    held += chunkRows;
  } catch (...) {
    munmap(p, bytes);
    return false;
  }
  return true;
}

char* RowStore::append() {
  if (count == held && !grow()) return nullptr;
  ++count;
  return at(count - 1);
}

char* RowStore::at(size_t i) const {
  if (i >= count) return nullptr;
  if (i < blocks[0].rows) return blocks[0].data + i * rowSize;
  i -= blocks[0].rows;
  size_t b = 1 + i / chunkRows;
  return b < blocks.size() ? blocks[b].data + (i % chunkRows) * rowSize : nullptr;
}

void RowStore::clear() {
  releaseChunks();
  count = 0;
}

void RowStore::releaseChunks() {
  size_t bytes = roundUp(chunkRows * rowSize, kPage);
  size_t kept = 0;
  for (const Block& b : blocks) {
    if (b.mapped)
      munmap(b.data, bytes);
    else
      blocks[kept++] = b;
  }
  blocks.resize(kept);
  held = kept ? blocks[0].rows : 0;
}

}  // namespace zvxfw
