// Row storage of one request: rows of one size, appended one at a time.
//
// The first block holds the rows the table expects (its allocation default);
// later blocks are chunks of about kChunkBytes taken whole from the system, so
// the storage never holds more than one chunk beyond its rows and nothing is
// copied when it grows. No byte is cleared before a row is written into it.
// clear() gives every chunk back to the system (the first block stays).
//
// Not thread-safe: the request's owner (its table manager's lock for pushed
// rows) serialises every call.
//
// A store may take the bytes of its blocks from a RowBudget, the bound of the
// row bytes that all requests of the process hold at once: a block is
// allocated only once its bytes are taken, and they are given back with it.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace zvxfw {

// Row bytes held by the stores that use it, under a bound. Thread-safe.
class RowBudget {
 public:
  // Takes bytes under the bound total: at once when they fit, else after
  // waiting up to waitMs milliseconds for other stores to give bytes back;
  // false (nothing taken) when they do not fit by then.
  bool take(size_t bytes, size_t total, int64_t waitMs);
  void give(size_t bytes);
  size_t held() const;
  size_t waiting() const;  // stores waiting in take

 private:
  mutable std::mutex mutex_;
  std::condition_variable freed_;
  size_t held_ = 0;
  size_t waiting_ = 0;
};

// The process's budget of the rows of every request.
RowBudget& requestRowBudget();

// Told of a store's rows as their blocks fill, so that they can be handed on
// while more are appended. The rows of a full block are not changed after.
class RowWatch {
 public:
  // The rows of a block that is full; on the appending thread, when the next
  // block is taken.
  virtual void full(const char* rows, size_t n) = 0;
  // The store is about to free or forget every row (clear, reset, its end,
  // another watch): what was handed in full() must no longer be read once
  // this returns.
  virtual void dropping() = 0;

 protected:
  ~RowWatch() = default;
};

class RowStore {
 public:
  static constexpr size_t kChunkBytes = 2 * 1024 * 1024;

  RowStore() = default;
  ~RowStore();
  RowStore(const RowStore&) = delete;
  RowStore& operator=(const RowStore&) = delete;

  // Drops every row and block; rows of rowSize bytes, the first block for firstRows.
  void reset(size_t rowSize, size_t firstRows);
  // Every later block is taken from budget under total, waiting up to waitMs
  // for room (null budget: none).
  void useBudget(RowBudget* budget, size_t total, int64_t waitMs);
  // Tells w (null: none) of every block that fills from now on; the watch
  // before it is told it is dropping the rows it was handed.
  void watch(RowWatch* w) {
    if (watcher && count > 0) watcher->dropping();
    watcher = w;
    told = count == held ? blocks.size() : blocks.size() - 1;
  }
  // Whether the last append found no room under the budget.
  bool refusedByBudget() const { return refused; }
  // Room for one more row (now counted), or null when no block can be had.
  char* append();
  // Row i, or null outside 0..size()-1.
  char* at(size_t i) const;
  size_t size() const { return count; }
  size_t capacity() const { return held; }
  // Drops the rows; the chunks go back to the system.
  void clear();
  // Calls run(rows, n) for each block's rows in order; stops at the first
  // non-zero result and returns it.
  template <class Run>
  unsigned long forEachRun(Run run) const {
    size_t left = count;
    for (size_t b = 0; b < blocks.size() && left > 0; ++b) {
      size_t n = left < blocks[b].rows ? left : blocks[b].rows;
      if (unsigned long rc = run(blocks[b].data, n)) return rc;
      left -= n;
    }
    return 0;
  }

 private:
  struct Block {
    char* data;
    size_t rows;
    bool mapped;  // a chunk from the system, else the first block from the heap
  };
  bool grow();
  bool charge(size_t bytes);
  void uncharge(size_t bytes);
  void releaseChunks();

  size_t rowSize = 0;
  size_t firstRows = 1;
  size_t chunkRows = 1;  // rows of each chunk
  size_t count = 0;
  size_t held = 0;  // rows the blocks hold
  std::vector<Block> blocks;
  RowBudget* budget = nullptr;
  size_t budgetTotal = 0;
  int64_t budgetWaitMs = 0;
  size_t charged = 0;  // bytes taken from the budget for the blocks held
  bool refused = false;
  RowWatch* watcher = nullptr;  // observed; outlives the store or is taken off first
  size_t told = 0;              // blocks the watcher was told of
};

}  // namespace zvxfw
