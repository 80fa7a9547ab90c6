// One in-memory copy of a broker's shared-memory statistics area: the
// resource tree of a ZVX_Broker, the time it was read and whether it was
// emptied since (after a reset or a failed read it stands for zero
// statistics and is no previous snapshot to compare with).
#pragma once
#include <cstdint>
#include <memory>

#include "zvx_broker.h"

struct ZVX_Stat_Snapshot {
  std::unique_ptr<ZVX_Broker> broker;
  uint32_t readTime = 0;  // seconds since 1901 (UTC) of the last read; 0 before it
  bool emptied = false;

  // The tree emptied and its sums reset.
  void empty() {
    if (broker) {
      broker->flush();
      broker->initStatistics();
    }
    emptied = true;
  }
};
