/*
 * Builds made-up accounting records for running flows and publishes them through the simulator,
 * either on request or from a timed worker thread. Control words enter at the command method,
 * which checks them and then changes the settings, sends rounds at once or publishes a file's
 * content as it is. Both the timed and the immediate path end in publishRound, which takes a fresh
 * copy of the broker, builds one record per running flow and hands each to the simulator. The
 * settings are shared between the caller and the worker, so each side copies them under the mutex
 * and publishes after releasing it.
 */
#include "brokersim_accounting.h"

#include <sys/time.h>

#include <ctime>
#include <fstream>
#include <iterator>

#include "brokersim_responder.h"
#include "brokersim_server.h"

namespace brokersim {

namespace {

using brokersim::xmlAttribute;
// Numbers go out in decimal through the string overload. The using declaration above is needed
// because this overload would otherwise hide that one inside the unnamed namespace.
void xmlAttribute(std::string& s, const char* name, uint64_t value) { xmlAttribute(s, name, std::to_string(value)); }

// "Total<what>", "Maximum<what>" and "Minimum<what>" of count items of each
// (largest and smallest 0 without items).
void totalMaxMin(std::string& s, const std::string& what, uint64_t each, uint64_t count) {
  // For each = 1024 and count = 10 this gives a total of 10240 with maximum and minimum both 1024;
  // for count = 0 all three are 0.
  xmlAttribute(s, ("Total" + what).c_str(), each * count);
  xmlAttribute(s, ("Maximum" + what).c_str(), count ? each : 0);
  xmlAttribute(s, ("Minimum" + what).c_str(), count ? each : 0);
}

int64_t nowMillis() {
  struct timeval tv {};
  ::gettimeofday(&tv, nullptr);
  return static_cast<int64_t>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

// "YYYY-MM-DD" and "hh:mm:ss.uuuuuu" (UTC) of a wall-clock time.
void dateTime(int64_t millis, std::string* date, std::string* time) {
  time_t seconds = static_cast<time_t>(millis / 1000);
  struct tm t {};
  ::gmtime_r(&seconds, &t);
  char d[64], h[64];
  std::snprintf(d, sizeof d, "%04d-%02d-%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
  // Millisecond precision padded to six digits: 1500 gives "1970-01-01" and "00:00:01.500000".
  std::snprintf(h, sizeof h, "%02d:%02d:%02d.%03d000", t.tm_hour, t.tm_min, t.tm_sec, static_cast<int>(millis % 1000));
  *date = d;
  *time = h;
}

bool toCount(const std::string& s, long limit, long* out) {
  // Ten digits at most keep the sum below far from overflowing a 64-bit long, so the limit can be
  // checked once at the end. Signs, blanks and empty text are refused, and *out is written only on
  // success.
  if (s.empty() || s.size() > 10) return false;
  long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v > limit) return false;
  *out = v;
  return true;
}

// A body of at most 4 MB from a file.
bool readBody(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return out->size() <= 4u * 1024 * 1024;
}

// Both flags are overwritten even when the word is unknown, so defaults a caller has set survive
// only if this is not called.
bool kinds(const std::string& word, bool* snapshots, bool* archives) {
  *snapshots = word == "snapshot" || word == "both";
  *archives = word == "archive" || word == "both";
  return *snapshots || *archives;
}

}  // namespace

Publication accountingRecord(const SimBroker& b, const SimGroup& g, const SimFlow& f, bool archive,
                             const AccountingCounts& c) {
  const uint64_t m = c.messages;
  std::string startDate, startTime, endDate, endTime;
  dateTime(c.startMillis, &startDate, &startTime);
  dateTime(c.endMillis, &endDate, &endTime);
  std::string s = "<StatisticsAccounting";
  xmlAttribute(s, "RecordType", archive ? "Archive" : "SnapShot");
  xmlAttribute(s, "RecordCode", archive ? "MajorInterval" : "Snapshot");
  s += "><MessageFlow";
  xmlAttribute(s, "BrokerLabel", b.name);
  xmlAttribute(s, "BrokerUUID", b.uuid);
  xmlAttribute(s, "ExecutionGroupName", g.label);
  xmlAttribute(s, "ExecutionGroupUUID", g.uuid);
  xmlAttribute(s, "MessageFlowName", f.label);
  xmlAttribute(s, "StartDate", startDate);
  xmlAttribute(s, "StartTime", startTime);
  xmlAttribute(s, "EndDate", endDate);
  xmlAttribute(s, "EndTime", endTime);
  // Times are in microseconds: 5000 is the 5 ms per message of AccountingCounts. Ten messages give
  // a total of 50000. The products are computed in 64 bits, so large message counts do not wrap.
  totalMaxMin(s, "ElapsedTime", 5000, m);
  totalMaxMin(s, "CPUTime", 2000, m);
  xmlAttribute(s, "CPUTimeWaitingForInputMessage", 100 * m);
  xmlAttribute(s, "ElapsedTimeWaitingForInputMessage", 300 * m);
  xmlAttribute(s, "TotalInputMessages", m);
  totalMaxMin(s, "SizeOfInputMessages", 1024, m);
  xmlAttribute(s, "NumberOfThreadsInPool", 2);
  xmlAttribute(s, "TimesMaximumNumberOfThreadsReached", 0);
  xmlAttribute(s, "TotalNumberOfJXErrors", 0);
  xmlAttribute(s, "TotalNumberOfMessagesWithErrors", 0);
  xmlAttribute(s, "TotalNumberOfErrorsProcessingMessages", 0);
  xmlAttribute(s, "TotalNumberOfTimeOutsWaitingForRepliesToAggregateMessages", 0);
  xmlAttribute(s, "TotalNumberOfCommits", m);
  xmlAttribute(s, "TotalNumberOfBackouts", 0);
  xmlAttribute(s, "AccountingOrigin", "Anonymous");
  s += "/><Threads Number=\"2\">";
  for (uint64_t t = 1; t <= 2; ++t) {
    // The first thread takes the odd message, so the two shares always add up to the flow's total:
    // 5 messages split into 3 and 2. With one message the second thread reports zeros.
    const uint64_t share = t == 1 ? (m + 1) / 2 : m / 2;
    s += "<ThreadStatistics";
    xmlAttribute(s, "Number", t);
    xmlAttribute(s, "TotalNumberOfInputMessages", share);
    xmlAttribute(s, "TotalElapsedTime", 5000 * share);
    xmlAttribute(s, "TotalCPUTime", 2000 * share);
    xmlAttribute(s, "CPUTimeWaitingForInputMessage", 100 * share);
    xmlAttribute(s, "ElapsedTimeWaitingForInputMessage", 300 * share);
    totalMaxMin(s, "SizeOfInputMessages", 1024, share);
    s += "/>";
  }
  s += "</Threads><Nodes";
  xmlAttribute(s, "Number", f.nodes.size());
  s += ">";
  for (const SimNode& n : f.nodes) {
    s += "<NodeStatistics";
    xmlAttribute(s, "Label", n.label);
    xmlAttribute(s, "Type", n.type);
    totalMaxMin(s, "ElapsedTime", 1000, m);
    totalMaxMin(s, "CPUTime", 400, m);
    xmlAttribute(s, "CountOfInvocations", m);
    xmlAttribute(s, "NumberOfInputTerminals", 1);
    xmlAttribute(s, "NumberOfOutputTerminals", 1);
    s += "><TerminalStatistics Label=\"in\" Type=\"input\"";
    xmlAttribute(s, "CountOfInvocations", m);
    s += "/><TerminalStatistics Label=\"out\" Type=\"output\"";
    xmlAttribute(s, "CountOfInvocations", m);
    s += "/></NodeStatistics>";
  }
  s += "</Nodes></StatisticsAccounting>";
  // The topic ends in the group and flow labels, so a subscriber can select the records of one
  // flow by topic alone.
  return {"$SYS/Broker/" + b.name + "/StatisticsAccounting/" + (archive ? "Archive/" : "SnapShot/") + g.label + "/" +
              f.label,
          s};
}

std::vector<Publication> accountingRound(const SimBroker& b, bool archive, const AccountingCounts& c) {
  std::vector<Publication> out;
  for (const SimGroup& g : b.groups)
    for (const SimFlow& f : g.flows)
      if (g.running && f.running) out.push_back(accountingRecord(b, g, f, archive, c));
  return out;
}

int AccountingPublisher::publishRound(bool archive, int64_t startMillis, int64_t endMillis, uint32_t count) {
  AccountingCounts c;
  c.messages = count;
  c.startMillis = startMillis;
  c.endMillis = endMillis;
  int n = 0;
  // The records own their text, so the temporary broker copy may go before the loop runs. The sum
  // counts registrations reached, not records built: 3 records with 2 matching registrations each
  // give 6.
  for (const Publication& p : accountingRound(sim.snapshot(), archive, c)) n += sim.publish(p);
  return n;
}

AccountingPublisher::~AccountingPublisher() {
  // The flag must be set before the join, or the worker loop would not end. The wait lasts for a
  // round in progress plus at most about one 20 ms sleep.
  ending = true;
  if (worker.joinable()) worker.join();
}

void AccountingPublisher::setInterval(int intervalMillis, bool snapshots, bool archives) {
  std::lock_guard<std::mutex> g(mutex);
  interval = intervalMillis > 0 ? intervalMillis : 0;
  snapshotsDue = snapshots;
  archivesDue = archives;
  // The first round comes a full interval after this call, and its record starts at the time taken
  // here. Setting the interval again restarts both.
  next = Clock::now() + std::chrono::milliseconds(interval);
  lastMillis = nowMillis();
  // The thread is started once and kept: interval 0 leaves it running with tick returning early,
  // and a later interval reuses it. Its first tick waits for the mutex held here, so it sees
  // complete settings.
  if (interval > 0 && !worker.joinable())
    worker = std::thread([this] {
      while (!ending) {
        tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
}

void AccountingPublisher::setMessages(uint32_t m) {
  std::lock_guard<std::mutex> g(mutex);
  messages = m;
}

int AccountingPublisher::send(bool snapshots, bool archives, int rounds) {
  uint32_t count;
  {
    std::lock_guard<std::mutex> g(mutex);
    count = messages;
  }
  int n = 0;
  for (int r = 0; r < rounds; ++r) {
    // One end time per round gives the snapshot and the archive the same interval. lastMillis is
    // left alone, so rounds sent by hand do not shift the timed ones.
    const int64_t end = nowMillis();
    // A record covers the second before it.
    if (snapshots) n += publishRound(false, end - 1000, end, count);
    if (archives) n += publishRound(true, end - 1000, end, count);
  }
  return n;
}

void AccountingPublisher::tick() {
  bool snapshots, archives;
  uint32_t count;
  int64_t start, end;
  {
    std::lock_guard<std::mutex> g(mutex);
    if (interval <= 0 || Clock::now() < next) return;
    // Counted from now and not from the old due time, so a late tick causes one round instead of a
    // burst to catch up.
    next = Clock::now() + std::chrono::milliseconds(interval);
    snapshots = snapshotsDue;
    archives = archivesDue;
    count = messages;
    // Each timed record starts where the previous one ended, so consecutive intervals leave no gap
    // even when a tick is late.
    start = lastMillis;
    end = nowMillis();
    lastMillis = end;
  }
  if (snapshots) publishRound(false, start, end, count);
  if (archives) publishRound(true, start, end, count);
}

std::string AccountingPublisher::command(const std::vector<std::string>& w) {
  const char* usage =
      "error accounting every MS [snapshot|archive|both] | messages N | send snapshot|archive|both [ROUNDS] | "
      "raw snapshot|archive FILE";
  long v = 0;
  bool snapshots = true, archives = true;
  // Without a third word the flags keep their defaults and both record types are due. The limit of
  // 86400000 ms, one day, fits the int of setInterval; 0 is accepted and ends the timed rounds.
  if (w.size() >= 2 && w.size() <= 3 && w[0] == "every" && toCount(w[1], 86400000, &v) &&
      (w.size() == 2 || kinds(w[2], &snapshots, &archives))) {
    setInterval(static_cast<int>(v), snapshots, archives);
    return "ok";
  }
  if (w.size() == 2 && w[0] == "messages" && toCount(w[1], 1000000000, &v)) {
    setMessages(static_cast<uint32_t>(v));
    return "ok";
  }
  // A round count of 0 is refused and falls through to the usage line. With no count given v is
  // not set, hence the choice of 1 below.
  if (w.size() >= 2 && w.size() <= 3 && w[0] == "send" && kinds(w[1], &snapshots, &archives) &&
      (w.size() == 2 || (toCount(w[2], 1000, &v) && v > 0))) {
    int n = send(snapshots, archives, w.size() == 3 ? static_cast<int>(v) : 1);
    return "ok published " + std::to_string(n);
  }
  // Exactly one record type must be named, since the body goes to a single topic; "both" ends at
  // the usage line.
  if (w.size() == 3 && w[0] == "raw" && kinds(w[1], &snapshots, &archives) && !(snapshots && archives)) {
    std::string body;
    if (!readBody(w[2], &body)) return "error cannot read " + w[2];
    const SimBroker b = sim.snapshot();
    int n = sim.publish({"$SYS/Broker/" + b.name + "/StatisticsAccounting/" + (archives ? "Archive" : "SnapShot") +
                             "/raw/raw",
                         body});
    return "ok published " + std::to_string(n);
  }
  return usage;
}

}  // namespace brokersim
