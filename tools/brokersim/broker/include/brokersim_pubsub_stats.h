// The simulated broker's publish/subscribe statistics: per execution group,
// one "Statistics" publication (execution-group-wide, client and neighbour
// counters) and the three multicast publications (summary, groups, topics),
// published to the registered subscribers every interval.
//
// The counters of round k are fixed multiples of k (README.md, "Publish/
// subscribe statistics"), so the agent's rates follow from the counters and
// the time stamps of two rounds.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "brokersim_broker.h"

namespace brokersim {

class BrokerSim;

// The four publications of every group of broker for round k, stamped with
// timestamp ("YYYY-MM-DD hh:mm:ss.mmm").
std::vector<Publication> pubSubStatisticsPublications(const SimBroker& broker, uint64_t round,
                                                      const std::string& timestamp);
// Publications that a sound broker never sends: elements missing, counters
// that are no numbers, names past every limit, thousands of groups, a body
// cut short; for the first group of broker.
std::vector<Publication> hostilePubSubStatistics(const SimBroker& broker);
// The local time now in that form.
std::string pubSubTimestampNow();

// Publishes a round every interval on a thread of its own while the interval
// is above 0. Rounds count from 1.
class PubSubStatsPublisher {
 public:
  explicit PubSubStatsPublisher(BrokerSim& sim);
  ~PubSubStatsPublisher();
  PubSubStatsPublisher(const PubSubStatsPublisher&) = delete;
  PubSubStatsPublisher& operator=(const PubSubStatsPublisher&) = delete;

  // Milliseconds between rounds; 0 stops publishing.
  void setInterval(int millis);
  int interval() const;
  // One round now (stamped timestamp, or the time now when empty); the
  // number of publications sent.
  int publishNow(const std::string& timestamp = "");
  uint64_t rounds() const;
  // The control command "pubsub-stats MS|off|now [DATE TIME]|hostile": its
  // answer line, or an empty text for any other command.
  std::string command(const std::string& line);

 private:
  void loop();

  BrokerSim& sim;
  mutable std::mutex mutex;
  std::condition_variable wake;
  int intervalMillis = 0;
  uint64_t round = 0;
  bool stopping = false;
  std::mutex publishMutex;  // one round at a time, in order
  std::thread thread;
};

}  // namespace brokersim
