// The event ring: newest rows kept up to the capacity, walked oldest first,
// memory only for the rows really kept.
#include <gtest/gtest.h>

#include <vector>

#include "zvx_event_ring.h"

namespace {

struct Row {
  char origin[8];
  int n;
};

std::vector<int> walk(ZVX_EventRing<Row>& ring) {
  std::vector<int> seen;
  int start = -1, current = 0, lockResult = 0;
  Row r{};
  while (ring.getNext(&r, &start, &current, &lockResult) == 1) seen.push_back(r.n);
  EXPECT_EQ(lockResult, 0);
  return seen;
}

std::vector<int> range(int from, int to) {
  std::vector<int> v;
  for (int i = from; i <= to; ++i) v.push_back(i);
  return v;
}

TEST(EventRing, KeepsTheNewestRowsOldestFirst) {
  struct Case {
    int capacity;
    int added;
    std::vector<int> walked;
  };
  const Case cases[] = {
      {3, 0, {}},
      {3, 2, range(1, 2)},
      {3, 7, range(5, 7)},
      {100, 150, range(51, 150)},                 // grown past its first slots, then wrapped
      {2147483647, 1000, range(1, 1000)},         // the largest retention allocates nothing up front
      {0, 5, {}},
  };
  for (const Case& c : cases) {
    ZVX_EventRing<Row> ring;
    ASSERT_TRUE(ring.setup(c.capacity)) << c.capacity;
    for (int i = 1; i <= c.added; ++i) {
      Row r{"NODE", i};
      ASSERT_EQ(ring.add(r), 0);
    }
    EXPECT_EQ(walk(ring), c.walked) << "capacity " << c.capacity << ", added " << c.added;
  }
}

}  // namespace
