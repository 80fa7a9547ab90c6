// The simulated broker's publish/subscribe statistics publications and the
// thread that publishes them every interval.
#include "brokersim_pubsub_stats.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <sstream>

#include <sys/time.h>
#include <time.h>

#include "brokersim_responder.h"
#include "brokersim_server.h"

namespace brokersim {

namespace {

using Counters = std::vector<std::pair<const char*, uint64_t>>;

// Builds one XML element with the counters in the order given. extra and children are inserted as
// they are, so they must already be valid, escaped XML; quoted() supplies the former and nested
// element() calls the latter. Without children the tag closes itself.
std::string element(const char* name, const Counters& counters, const std::string& extra = "",
                    const std::string& children = "") {
  std::string s = std::string("<") + name + extra;
  for (const auto& [attr, value] : counters) s += std::string(" ") + attr + "=\"" + std::to_string(value) + "\"";
  if (children.empty()) return s + "/>";
  return s + ">" + children + "</" + name + ">";
}

// The leading blank lets the result be appended directly to a tag name or another attribute.
// Broker and group labels are free text, so they are escaped here.
std::string quoted(const char* attr, const std::string& value) {
  return std::string(" ") + attr + "=\"" + xmlEscape(value) + "\"";
}

// Wraps a report in the envelope shared by the statistics publications. report goes in unescaped,
// because it is XML itself.
std::string body(const SimBroker& b, const SimGroup& g, const std::string& report) {
  return "<Broker" + quoted("uuid", b.uuid) + quoted("label", b.name) + " version=\"" + std::to_string(b.version) +
         "\"><ExecutionGroup" + quoted("uuid", g.uuid) + quoted("label", g.label) +
         "><DynamicSubscriptionEngine><ReportResponse>" + report +
         "</ReportResponse></DynamicSubscriptionEngine></ExecutionGroup></Broker>";
}

// Derives the counters from a message count per round and the round number k. With msgs 30 and k 3
// it gives msgsSent 90, bytesSent 92160, queueDepth 3 and bytesResent 512. The sent figures grow
// with each round, while queueDepth cycles from 0 to 4.
Counters multicast(uint64_t msgs, uint64_t k) {
  return {{"msgsSent", msgs * k}, {"bytesSent", msgs * k * 1024}, {"queueDepth", k % 5}, {"bytesResent", 512 * (k / 3)}};
}

}  // namespace

// Builds four publications per group: Statistics, Multicast/Summary, Multicast/Groups and
// Multicast/Topics. The result depends on nothing but the arguments, so a known round number and
// time stamp let a test work out each value in advance.
std::vector<Publication> pubSubStatisticsPublications(const SimBroker& b, uint64_t k, const std::string& stamp) {
  std::vector<Publication> out;
  uint64_t n = 0;
  for (const SimGroup& g : b.groups) {
    // Starts at 1 for the first group. In round 3 the second group therefore reports a client
    // msgsSent of 100 * 3 * 2 = 600, which tells it apart from the first group's 300.
    const uint64_t f = ++n;  // each group its own multiple
    const std::string topic = "$SYS/Broker/" + b.name + "/ExecutionGroup/" + g.label + "/DynamicSubscriptionEngine/";
    const std::string stats =
        element("ExecutionGroupWideStatistics", {{"clientCount", 1 + f}, {"neighbourCount", 1},
                                                 {"subscriptionCount", 4 + k % 3}},
                quoted("timeStamp", stamp)) +
        element("ClientStatistics", {{"bytesQueued", 256 * (k % 4)}, {"msgsSent", 100 * k * f},
                                     {"bytesSent", 102400 * k * f}, {"bytesCutThru", 1024 * k},
                                     {"msgsReceived", 50 * k * f}, {"bytesReceived", 51200 * k * f},
                                     {"msgsDropped", k / 2}, {"bytesDropped", 512 * (k / 2)},
                                     {"disconnectMsgsDropped", k / 4}, {"disconnectBytesDropped", 256 * (k / 4)}}) +
        element("NeighbourStatistics", {{"bytesQueued", 128 * (k % 2)}, {"msgsSent", 20 * k},
                                        {"bytesSent", 20480 * k}, {"bytesCutThru", 0}, {"msgsReceived", 10 * k},
                                        {"bytesReceived", 10240 * k}, {"msgsDropped", 0}, {"bytesDropped", 0},
                                        {"disconnectMsgsDropped", 0}, {"disconnectBytesDropped", 0}});
    out.push_back({topic + "Statistics", body(b, g, stats)});
    const std::string open = "<MulticastStatistics" + quoted("timestamp", stamp) + ">";
    const std::string close = "</MulticastStatistics>";
    out.push_back({topic + "Multicast/Summary", body(b, g, open + element("Topic", multicast(30 * f, k)) + close)});
    // The first group has a name and an address, the second an address only, so a reader meets
    // both forms.
    const std::string groups = element("Group", multicast(10 * f, k), quoted("name", "GRP.A") +
                                                                          quoted("address", "239.1.1.1")) +
                               element("Group", multicast(5 * f, k), quoted("address", "239.1.1.9"));
    out.push_back({topic + "Multicast/Groups", body(b, g, open + groups + close)});
    const std::string topics =
        element("Topic", multicast(6 * f, k), quoted("name", "prices/usd"), element("Group", {}, quoted("address", "239.1.1.1"))) +
        element("Topic", multicast(4 * f, k), quoted("name", "prices/eur"), element("Group", {}, quoted("address", "239.1.1.1"))) +
        element("Topic", multicast(5 * f, k), quoted("name", "news"), element("Group", {}, quoted("address", "239.1.1.9")));
    out.push_back({topic + "Multicast/Topics", body(b, g, open + topics + close)});
  }
  return out;
}

// Builds malformed and oversized publications under the ordinary topics, to try out how a
// subscriber copes with them. It uses the first group only and returns nothing when the broker has
// no groups.
std::vector<Publication> hostilePubSubStatistics(const SimBroker& b) {
  std::vector<Publication> out;
  if (b.groups.empty()) return out;
  const SimGroup& g = b.groups.front();
  const std::string topic = "$SYS/Broker/" + b.name + "/ExecutionGroup/" + g.label + "/DynamicSubscriptionEngine/";
  const std::string big(5000, 'x');
  std::string manyGroups;
  for (int i = 0; i < 2000; ++i) manyGroups += "<Group address=\"239.9." + std::to_string(i) + "\"/>";
  const std::string open = "<MulticastStatistics timestamp=\"9999-99-99 99:99:99.999999\">";
  const std::string close = "</MulticastStatistics>";
  // Elements missing, counters that are no numbers, a time stamp that is none.
  out.push_back({topic + "Statistics", "<Broker><ExecutionGroup" + quoted("label", g.label) + "/></Broker>"});
  // The bytesSent value has 23 digits, more than an unsigned 64-bit integer can hold.
  out.push_back({topic + "Statistics",
                 body(b, g, "<ExecutionGroupWideStatistics clientCount=\"-1\" timeStamp=\"" + big +
                                "\"/><ClientStatistics msgsSent=\"lots\" bytesSent=\"99999999999999999999999\"/>")});
  // Names past every member, thousands of groups, a body cut short, no body.
  out.push_back({topic + "Multicast/Groups",
                 body(b, g, open + "<Group name=\"" + big + "\" address=\"" + big + "\"/>" + manyGroups + close)});
  out.push_back({topic + "Multicast/Topics",
                 body(b, g, open + "<Topic name=\"" + big + "\"><Group address=\"" + big + "\"/></Topic>" + close)});
  // The Topic tag is never closed, so the XML is broken even where the text is shorter than 200
  // characters and substr cuts nothing.
  out.push_back({topic + "Multicast/Summary", body(b, g, open + "<Topic msgsSent=\"1\"").substr(0, 200)});
  out.push_back({topic + "Multicast/Summary", ""});
  // A group label past 256 bytes.
  SimGroup longGroup = g;
  // Changes a copy, so the snapshot's group keeps its label. The topic was built from the real
  // label, and only the body carries the long one.
  longGroup.label = std::string(300, 'L');
  out.push_back({topic + "Statistics", body(b, longGroup, "<ExecutionGroupWideStatistics clientCount=\"1\"/>")});
  return out;
}

// Local time with the microseconds cut down to three digits: 7400 microseconds become .007.
std::string pubSubTimestampNow() {
  struct timeval tv;
  ::gettimeofday(&tv, nullptr);
  struct tm t;
  ::localtime_r(&tv.tv_sec, &t);
  char day[24];
  std::strftime(day, sizeof day, "%Y-%m-%d %H:%M:%S", &t);
  char millis[8];
  std::snprintf(millis, sizeof millis, ".%03d", static_cast<int>(tv.tv_usec / 1000) % 1000);
  return std::string(day) + millis;
}

// The thread starts in the initializer list and loop() uses the mutex, the condition variable and
// the flags at once, so those members have to be declared before the thread in the class.
PubSubStatsPublisher::PubSubStatsPublisher(BrokerSim& s) : sim(s), thread([this] { loop(); }) {}

PubSubStatsPublisher::~PubSubStatsPublisher() {
  {
    // Setting the flag under the mutex keeps the loop from missing the wake-up between its test
    // and its sleep. The lock must be released before join, since the loop needs it to leave; join
    // also waits for a round in progress.
    std::lock_guard<std::mutex> g(mutex);
    stopping = true;
  }
  wake.notify_all();
  thread.join();
}

void PubSubStatsPublisher::setInterval(int millis) {
  {
    std::lock_guard<std::mutex> g(mutex);
    // Zero or less means off. The notify afterwards lets the loop take up the new value at once
    // instead of sitting out the old interval.
    intervalMillis = millis > 0 ? millis : 0;
  }
  wake.notify_all();
}

int PubSubStatsPublisher::interval() const {
  std::lock_guard<std::mutex> g(mutex);
  return intervalMillis;
}

// Counts rounds begun, by timer or by command, so the latest one may still be on its way out. The
// hostile publications are not counted.
uint64_t PubSubStatsPublisher::rounds() const {
  std::lock_guard<std::mutex> g(mutex);
  return round;
}

// Runs on the timer thread as well as for commands. publishMutex keeps whole rounds apart, so
// their numbers go out in order, while mutex is held just for the increment and leaves setInterval
// free during sending. The caller must not hold mutex, which is not recursive. Returns the sum of
// the publish results.
int PubSubStatsPublisher::publishNow(const std::string& timestamp) {
  std::lock_guard<std::mutex> order(publishMutex);
  uint64_t k;
  {
    std::lock_guard<std::mutex> g(mutex);
    k = ++round;
  }
  int sent = 0;
  // One snapshot serves the whole round, so all groups are reported from the same state. A round
  // that could not be delivered has still used up its number.
  for (const Publication& p :
       pubSubStatisticsPublications(sim.snapshot(), k, timestamp.empty() ? pubSubTimestampNow() : timestamp))
    sent += std::max(0, sim.publish(p));  // below 0: the broker is not serving
  return sent;
}

void PubSubStatsPublisher::loop() {
  std::unique_lock<std::mutex> g(mutex);
  while (!stopping) {
    if (intervalMillis <= 0) {
      // While publishing is off the thread sleeps without a timeout until setInterval or the
      // destructor wakes it.
      wake.wait(g, [this] { return stopping || intervalMillis > 0; });
      continue;
    }
    // The copy lets the wait below notice a change. If the interval changes or stopping is set,
    // the wait returns true and the loop starts over without publishing; setting the same interval
    // again does not restart the wait.
    const int ms = intervalMillis;
    if (wake.wait_for(g, std::chrono::milliseconds(ms), [&] { return stopping || intervalMillis != ms; })) continue;
    // publishNow locks mutex itself, so holding it here would deadlock. The next wait begins after
    // the round is sent, so the period is the interval plus the sending time.
    g.unlock();
    publishNow();
    g.lock();
  }
}

// Returns an empty string when the line is not a pubsub-stats command, which a caller can tell
// from the replies, since none of those is empty.
std::string PubSubStatsPublisher::command(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> w;
  for (std::string word; in >> word;) w.push_back(word);
  if (w.empty() || w[0] != "pubsub-stats") return "";
  if (w.size() == 2 && w[1] == "now") return "ok published " + std::to_string(publishNow());
  // The time stamp contains a blank and so arrives as two words, which are joined again here. Its
  // format is not checked.
  if (w.size() == 4 && w[1] == "now") return "ok published " + std::to_string(publishNow(w[2] + " " + w[3]));
  if (w.size() == 2 && w[1] == "hostile") {
    int sent = 0;
    // Sends directly, without publishMutex or a round number, so these may fall between the
    // publications of a regular round.
    for (const Publication& p : hostilePubSubStatistics(sim.snapshot())) sent += std::max(0, sim.publish(p));
    return "ok published " + std::to_string(sent);
  }
  if (w.size() == 2 && w[1] == "off") {
    setInterval(0);
    return "ok";
  }
  // At most nine digits means at most 999999999, which fits an int, so stoi cannot throw. A value
  // of 0 has the same effect as off.
  if (w.size() == 2 && !w[1].empty() && w[1].size() <= 9 && w[1].find_first_not_of("0123456789") == std::string::npos) {
    setInterval(std::stoi(w[1]));
    return "ok";
  }
  return "error pubsub-stats MILLISECONDS|off|now [DATE TIME]|hostile";
}

}  // namespace brokersim
