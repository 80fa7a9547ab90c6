#include <zvxfw/rowstore.h>

#include <sys/mman.h>

#include <chrono>
#include <cstdlib>
#include <new>

namespace zvxfw {

namespace {

constexpr size_t kPage = 4096;


size_t roundUp(size_t n, size_t to) { return (n + to - 1) / to * to; }

}  // namespace

bool RowBudget::take(size_t bytes, size_t total, int64_t waitMs) {
  std::unique_lock<std::mutex> g(mutex_);
  auto fits = [&] { return bytes <= total && held_ <= total - bytes; };
  if (!fits() && waitMs > 0) {
    ++waiting_;
    freed_.wait_for(g, std::chrono::milliseconds(waitMs), fits);
    --waiting_;
  }
  if (!fits()) return false;
  held_ += bytes;
  return true;
}

void RowBudget::give(size_t bytes) {
  {
    std::lock_guard<std::mutex> g(mutex_);
    held_ -= bytes < held_ ? bytes : held_;
  }
  freed_.notify_all();
}

size_t RowBudget::held() const {
  std::lock_guard<std::mutex> g(mutex_);
  return held_;
}

size_t RowBudget::waiting() const {
  std::lock_guard<std::mutex> g(mutex_);
  return waiting_;
}

RowBudget& requestRowBudget() {
  // Never destroyed: a request may outlive the statics at the process's end.
  static RowBudget* budget = new RowBudget;
  return *budget;
}

RowStore::~RowStore() { reset(0, 1); }

void RowStore::useBudget(RowBudget* b, size_t total, int64_t waitMs) {
  budget = b;
  budgetTotal = total;
  budgetWaitMs = waitMs;
}

bool RowStore::charge(size_t bytes) {
  refused = false;
  if (!budget) return true;
  // More than the bound with what this store holds already never fits: no wait.
  if (charged + bytes > budgetTotal || !budget->take(bytes, budgetTotal, budgetWaitMs)) {
    refused = true;
    return false;
  }
  charged += bytes;
  return true;
}

void RowStore::reset(size_t size, size_t first) {
  if (watcher && count > 0) watcher->dropping();
  releaseChunks();
  for (const Block& b : blocks) free(b.data);
  blocks.clear();
  told = 0;
  if (budget) budget->give(charged);
  charged = 0;
  count = held = 0;
  rowSize = size;
  firstRows = first > 0 ? first : 1;
  chunkRows = size > 0 && kChunkBytes / size > 0 ? kChunkBytes / size : 1;
}

bool RowStore::grow() {
  if (rowSize == 0) return false;
  if (blocks.empty()) {
    // The first block from the heap, as many rows as the table expects.
    const size_t first = firstRows * rowSize;
    if (!charge(first)) return false;
    void* p = malloc(first);
    try {
      if (!p) throw std::bad_alloc();
      blocks.push_back({static_cast<char*>(p), firstRows, false});
      held += firstRows;
    } catch (...) {
      free(p);
      uncharge(first);
      return false;
    }
    return true;
  }
  // The last block is full.
  if (watcher && told < blocks.size()) {
    told = blocks.size();
    watcher->full(blocks.back().data, blocks.back().rows);
  }
  size_t bytes = roundUp(chunkRows * rowSize, kPage);
  if (!charge(bytes)) return false;
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) {
    uncharge(bytes);
    return false;
  }
  // Large pages where the system grants them: fewer faults per chunk. (Taking
  // the chunk's pages in one call was measured: it makes the system compact
  // memory for every chunk at once, far slower on a busy host.)
  madvise(p, bytes, MADV_HUGEPAGE);
  try {
    blocks.push_back({static_cast<char*>(p), chunkRows, true});
    held += chunkRows;
  } catch (...) {
    munmap(p, bytes);
    uncharge(bytes);
    return false;
  }
  return true;
}

char* RowStore::append() {
  if (count == held && !grow()) return nullptr;
  // Every block before the last is full: the new row lies in the last.
  const Block& last = blocks.back();
  char* row = last.data + (last.rows - (held - count)) * rowSize;
  ++count;
  return row;
}

char* RowStore::at(size_t i) const {
  if (i >= count) return nullptr;
  if (i < blocks[0].rows) return blocks[0].data + i * rowSize;
  i -= blocks[0].rows;
  size_t b = 1 + i / chunkRows;
  return b < blocks.size() ? blocks[b].data + (i % chunkRows) * rowSize : nullptr;
}

void RowStore::clear() {
  if (watcher && count > 0) watcher->dropping();
  releaseChunks();
  count = 0;
}

void RowStore::uncharge(size_t bytes) {
  if (!budget) return;
  budget->give(bytes);
  charged -= bytes;
}

void RowStore::releaseChunks() {
  size_t bytes = roundUp(chunkRows * rowSize, kPage);
  size_t kept = 0;
  for (const Block& b : blocks) {
    if (b.mapped) {
      munmap(b.data, bytes);
      uncharge(bytes);
    } else {
      blocks[kept++] = b;
    }
  }
  blocks.resize(kept);
  held = kept ? blocks[0].rows : 0;
  told = 0;
}

}  // namespace zvxfw
