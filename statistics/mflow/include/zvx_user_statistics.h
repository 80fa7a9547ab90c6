// Per-user statistics: a private pair of snapshots of a broker's statistics
// area kept for one user key (the take-action user identifier, also the
// requester key that a table's STAT_UID filter gives). Each sample reads a
// new current snapshot, the former becoming the previous; the statistics
// tables queried with the key show the pair.
//
// Created, sampled and destroyed under the collector's data lock held
// exclusively; table samples read it under the same lock held shared, and
// then only touch the last access time, which is atomic.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "zvx_stat_snapshot.h"

class ZVX_Broker_Collector;
class ZVX_MFlow_Statistics;

class UserStatistics {
 public:
  static constexpr int kClassId = 0x7FE9;

  UserStatistics() = default;
  // maxInactivityMinutes 0: never expires.
  UserStatistics(const char* user, int maxInactivityMinutes);
  UserStatistics(const UserStatistics&) = delete;
  UserStatistics& operator=(const UserStatistics&) = delete;

  int isA() const { return kClassId; }

  // A new current snapshot read, the former one the previous: 0, or 610 (the
  // broker's UUID not known yet), 11 (a snapshot could not be made), 122 (the
  // segment or its statistics area not usable; the entry keeps no snapshot).
  int takeSample(ZVX_Broker_Collector* collector, ZVX_MFlow_Statistics* statistics);
  // Both snapshots dropped (their segment was replaced): the next sample
  // starts a new pair.
  void forgetSnapshots();
  // 1 when more than the maximum inactivity passed since the last access.
  int passedMaxInactivityTime() const;
  void updateLastAccessTime();

  const std::string& getUser() const { return user; }
  // Both count as an access.
  ZVX_Broker* getCurrentStats();
  // Null without a previous snapshot or when it was emptied by a reset.
  ZVX_Broker* getPreviousStats();
  // Seconds between the two reads; 0 without a previous snapshot.
  uint32_t getCurrentInterval() const;
  uint32_t getSampleDateTime() const { return current.readTime; }

 private:
  std::string user;
  ZVX_Stat_Snapshot current;
  ZVX_Stat_Snapshot previous;
  std::atomic<uint32_t> lastAccess{0};  // seconds since 1901
  int64_t maxInactivitySeconds = 0;
};
