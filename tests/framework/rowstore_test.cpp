// The request's row storage: rows kept across its blocks, no doubling, the
// chunks given back; and the bound of the row bytes a request holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include <zvxfw/rowstore.h>

#include "fw_fixture.h"

namespace {

TEST(RowStore, RowsKeptAcrossBlocksWithoutDoubling) {
  struct Case {
    size_t rowSize, firstRows, rows;
  } cases[] = {
      {4000, 22, 5000},    // many chunks of a large row
      {16, 1, 300000},     // a small row: few chunks
      {zvxfw::RowStore::kChunkBytes + 1, 1, 3},  // a row larger than a chunk
      {100, 50, 50},       // the first block only
  };
  for (const Case& c : cases) {
    zvxfw::RowStore s;
    s.reset(c.rowSize, c.firstRows);
    const size_t chunkRows = std::max<size_t>(1, zvxfw::RowStore::kChunkBytes / c.rowSize);
    for (size_t i = 0; i < c.rows; ++i) {
      char* row = s.append();
      ASSERT_NE(row, nullptr) << c.rowSize << " row " << i;
      std::memset(row, 0, c.rowSize);
      std::memcpy(row, &i, sizeof i);
      std::memcpy(row + c.rowSize - sizeof i, &i, sizeof i);
      // Never more than the first block and one chunk beyond the rows.
      ASSERT_LE(s.capacity(), std::max(c.firstRows, s.size() + chunkRows)) << c.rowSize;
    }
    EXPECT_EQ(s.size(), c.rows);
    EXPECT_EQ(s.at(c.rows), nullptr);
    size_t next = 0;
    EXPECT_EQ(0u, s.forEachRun([&](const char* rows, size_t n) {
      for (size_t k = 0; k < n; ++k, ++next) {
        size_t a, b;
        std::memcpy(&a, rows + k * c.rowSize, sizeof a);
        std::memcpy(&b, rows + k * c.rowSize + c.rowSize - sizeof b, sizeof b);
        if (a != next || b != next || s.at(next) != rows + k * c.rowSize) return 1ul;
      }
      return 0ul;
    })) << c.rowSize << " at row " << next;
    EXPECT_EQ(next, c.rows);
    s.clear();
    EXPECT_EQ(s.size(), 0u);
    EXPECT_LE(s.capacity(), c.firstRows) << "the chunks are given back";
    EXPECT_EQ(s.at(0), nullptr);
  }
}

TEST(RowStore, ARunResultStopsTheWalk) {
  zvxfw::RowStore s;
  s.reset(zvxfw::RowStore::kChunkBytes / 2, 1);
  for (int i = 0; i < 5; ++i) ASSERT_NE(s.append(), nullptr);
  int runs = 0;
  EXPECT_EQ(7u, s.forEachRun([&](const char*, size_t) { return ++runs == 2 ? 7ul : 0ul; }));
  EXPECT_EQ(runs, 2);
}

// A request whose rows would pass ZVX_SAMPLE_MAX_BYTES keeps the rows up to the
// bound, refuses the rest, and says so once.
TEST(RowStore, RowsBeyondTheBytesBoundAreRefusedWithANotice) {
  const std::string bound = std::to_string(3 * sizeof(fwtest::FakeRow));
  setenv("ZVX_SAMPLE_MAX_BYTES", bound.c_str(), 1);
  RequestDetail d;
  d.table = "ZVXTFAKE";
  ContextInfo ctx;
  auto r = std::make_unique<fwtest::FakeRequest>(&d, &ctx, nullptr);
  unsetenv("ZVX_SAMPLE_MAX_BYTES");
  fwtest::FakeRow row{};
  for (int i = 0; i < 3; ++i) ASSERT_EQ(0u, r->InsertRow(reinterpret_cast<char*>(&row)));
  EXPECT_TRUE(r->RowLimitNotice().empty());
  EXPECT_EQ(ZVXFW_RC_ROW_LIMIT, r->InsertRow(reinterpret_cast<char*>(&row)));
  EXPECT_EQ(ZVXFW_RC_ROW_LIMIT, r->InsertRow(reinterpret_cast<char*>(&row)));
  EXPECT_EQ(3, r->NumDataItems());
  EXPECT_NE(r->RowLimitNotice().find("first 3 rows"), std::string::npos) << r->RowLimitNotice();
  EXPECT_NE(r->RowLimitNotice().find(bound + " bytes"), std::string::npos) << r->RowLimitNotice();

  // Without the setting the default bound holds, far above these rows.
  auto plain = std::make_unique<fwtest::FakeRequest>(&d, &ctx, nullptr);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(0u, plain->InsertRow(reinterpret_cast<char*>(&row)));
  EXPECT_TRUE(plain->RowLimitNotice().empty());
}

// Stores that take their blocks from one budget: a block past the bound is
// waited for (bounded) and refused when no room comes; room given back lets
// a waiting store go on.
TEST(RowBudget, BlocksPastTheBoundWaitForRoomOrAreRefused) {
  const size_t chunk = zvxfw::RowStore::kChunkBytes;
  const size_t rowSize = chunk;  // one row per chunk: one block per append
  zvxfw::RowBudget budget;
  zvxfw::RowStore first, second;
  // Room for the first block and two chunks of each store, not three.
  const size_t total = 5 * chunk;
  first.reset(rowSize, 1);
  second.reset(rowSize, 1);
  first.useBudget(&budget, total, 0);
  second.useBudget(&budget, total, 0);
  for (int i = 0; i < 3; ++i) ASSERT_NE(first.append(), nullptr) << i;
  EXPECT_EQ(budget.held(), 3 * chunk);
  ASSERT_NE(second.append(), nullptr);
  ASSERT_NE(second.append(), nullptr);
  EXPECT_EQ(second.append(), nullptr) << "past the bound";
  EXPECT_TRUE(second.refusedByBudget());
  EXPECT_EQ(budget.held(), total);

  // A store that alone would pass the bound is refused at once, never waits.
  zvxfw::RowStore alone;
  alone.reset(6 * chunk, 1);
  alone.useBudget(&budget, total, 60000);
  EXPECT_EQ(alone.append(), nullptr);
  EXPECT_TRUE(alone.refusedByBudget());

  // A waiting store goes on once the other gives its chunks back.
  second.useBudget(&budget, total, 60000);
  std::thread waiter([&] { EXPECT_NE(second.append(), nullptr); });
  ASSERT_TRUE(fwtest::eventually([&] { return budget.waiting() == 1; }));
  first.clear();
  waiter.join();
  EXPECT_FALSE(second.refusedByBudget());
  EXPECT_EQ(budget.held(), 4 * chunk);  // first's first block and three blocks of second
  first.reset(0, 1);
  second.reset(0, 1);
  EXPECT_EQ(budget.held(), 0u) << "every byte is given back with its block";
}

}  // namespace
