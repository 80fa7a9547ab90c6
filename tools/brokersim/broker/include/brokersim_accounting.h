// The simulated broker's message-flow accounting: one snapshot or archive
// accounting record per running flow, published on
// "$SYS/Broker/B/StatisticsAccounting/SnapShot|Archive/G/F", each round now
// or at an interval (README.md, "Accounting publications").
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "brokersim_broker.h"

namespace brokersim {

class BrokerSim;

// What one record of a flow counts over its interval: `messages` messages of
// 1024 bytes, 5 ms elapsed and 2 ms CPU each, spread over two threads; every
// node invoked once per message, its terminals "in" and "out" as often.
struct AccountingCounts {
  uint32_t messages = 10;
  int64_t startMillis = 0;  // wall clock, milliseconds since 1970
  int64_t endMillis = 0;
};

// The record of one flow (RecordType "SnapShot" or "Archive").
Publication accountingRecord(const SimBroker& broker, const SimGroup& group, const SimFlow& flow, bool archive,
                             const AccountingCounts& counts);
// One record of every running flow.
std::vector<Publication> accountingRound(const SimBroker& broker, bool archive, const AccountingCounts& counts);

// Publishes rounds now (send) or at an interval, on a thread of its own that
// runs from the first interval set until destruction. Thread-safe.
class AccountingPublisher {
 public:
  explicit AccountingPublisher(BrokerSim& sim) : sim(sim) {}
  ~AccountingPublisher();
  AccountingPublisher(const AccountingPublisher&) = delete;
  AccountingPublisher& operator=(const AccountingPublisher&) = delete;
  // Rounds every intervalMillis (0: none), of snapshots, archives or both.
  void setInterval(int intervalMillis, bool snapshots, bool archives);
  void setMessages(uint32_t messages);
  // n rounds now; the records published (one per registration reached).
  int send(bool snapshots, bool archives, int rounds);
  // A round when the interval is due (the thread calls it).
  void tick();
  // The control command "accounting ..." (words after the first); the
  // answer line.
  std::string command(const std::vector<std::string>& words);

 private:
  using Clock = std::chrono::steady_clock;
  int publishRound(bool archive, int64_t startMillis, int64_t endMillis, uint32_t messages);

  BrokerSim& sim;
  std::thread worker;
  std::atomic<bool> ending{false};
  std::mutex mutex;  // the settings below
  int interval = 0;
  bool snapshotsDue = true;
  bool archivesDue = true;
  uint32_t messages = 10;
  Clock::time_point next{};
  int64_t lastMillis = 0;
};

}  // namespace brokersim
