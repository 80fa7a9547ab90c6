/*
 * Turns one line of text into one call on the simulator and one line of reply. runControlCommand
 * splits the line on whitespace and then tests the first word and the word count together, so a
 * known command with the wrong number of words falls through to the unknown-command reply. Numeric
 * words pass through toLong before the simulator sees them. Replies begin with ok or error, and no
 * state is kept here between calls.
 */
#include <sstream>

#include "brokersim_server.h"

namespace brokersim {

namespace {

// Takes an optional minus and decimal digits, at most 12 characters in all, which fits a 64-bit
// long without an overflow check. A lone minus is refused. *out is written only on success, so a
// caller's default survives a failure.
bool toLong(const std::string& s, long* out) {
  if (s.empty() || s.size() > 12) return false;
  size_t i = s[0] == '-' ? 1 : 0;
  if (i == s.size()) return false;
  long v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  *out = s[0] == '-' ? -v : v;
  return true;
}

std::string statsLine(const SimStats& s) {
  std::string out = "ok requests " + std::to_string(s.requests) + " inflight " + std::to_string(s.inFlight) +
                    " maxinflight " + std::to_string(s.maxInFlight) + " dropped " + std::to_string(s.dropped) +
                    " failed " + std::to_string(s.failed) + " registrations " + std::to_string(s.registrations) +
                    " publications " + std::to_string(s.publications);
  for (const auto& [kind, n] : s.byKind) out += std::string(" ") + requestKindName(kind) + " " + std::to_string(n);
  return out;
}

}  // namespace

std::string runControlCommand(BrokerSim& sim, const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> w;
  for (std::string word; in >> word;) w.push_back(word);
  if (w.empty()) return "error empty command";
  const std::string& c = w[0];
  auto found = [](bool ok) { return std::string(ok ? "ok" : "error no such group or flow"); };
  if ((c == "start-group" || c == "stop-group") && w.size() == 2) return found(sim.setGroupRunning(w[1], c == "start-group"));
  if ((c == "start-flows" || c == "stop-flows") && w.size() == 2)
    return found(sim.setAllFlowsRunning(w[1], c == "start-flows"));
  if ((c == "start-flow" || c == "stop-flow") && w.size() == 3)
    return found(sim.setFlowRunning(w[1], w[2], c == "start-flow"));
  if (c == "delete-flow" && w.size() == 3) return found(sim.deleteFlow(w[1], w[2]));
  if (c == "delete-group" && w.size() == 2) return found(sim.deleteGroup(w[1]));
  if (c == "broker" && w.size() == 2 && (w[1] == "started" || w[1] == "stopped")) {
    sim.publishBrokerStatus(w[1] == "started");
    return "ok";
  }
  if (c == "load" && w.size() == 2) {
    std::string error;
    return sim.loadDescription(w[1], &error) ? "ok" : "error " + error;
  }
  // Must stand before the general fault branch, which would hand the word registration to
  // requestKindFromName. For example, "fault registration refuse 2 5" calls
  // addRegistrationFault(true, 2, 5); without the fifth word the value stays 0.
  if (c == "fault" && (w.size() == 4 || w.size() == 5) && w[1] == "registration") {
    long count = 0, value = 0;
    if ((w[2] != "refuse" && w[2] != "drop") || !toLong(w[3], &count) || count <= 0 ||
        (w.size() == 5 && !toLong(w[4], &value)))
      return "error fault registration refuse|drop COUNT [REASON]";
    sim.addRegistrationFault(w[2] == "refuse", static_cast<int>(count), value);
    return "ok";
  }
  if (c == "expire" && (w.size() == 2 || w.size() == 3)) {
    // The last argument is true when the line gives no subscription point. A count of zero or less
    // is reported as an error.
    int n = sim.expireRetained(w[1], w.size() == 3 ? w[2] : "", w.size() == 2);
    return n > 0 ? "ok" : "error no such retained publication";
  }
  if (c == "fault" && (w.size() == 4 || w.size() == 5)) {
    RequestKind kind = requestKindFromName(w[1]);
    Action action;
    long count = 0, value = 0;
    // The word any is let through whatever kind the lookup returns for it; any other name that
    // yields REQ_UNKNOWN is refused.
    if ((kind == REQ_UNKNOWN && w[1] != "any") || !actionFromName(w[2], &action) || !toLong(w[3], &count) ||
        count <= 0 || (w.size() == 5 && !toLong(w[4], &value)))
      return "error fault KIND ACTION COUNT [VALUE]";
    sim.addFault(kind, action, static_cast<int>(count), value);
    return "ok";
  }
  if (c == "clear-faults" && w.size() == 1) {
    sim.clearFaults();
    return "ok";
  }
  if (c == "delay" && w.size() == 2) {
    long ms = 0;
    // Zero is accepted, a negative delay is not.
    if (!toLong(w[1], &ms) || ms < 0) return "error delay MILLISECONDS";
    sim.setReplyDelay(static_cast<int>(ms));
    return "ok";
  }
  if (c == "stats" && w.size() == 1) return statsLine(sim.stats());
  if (c == "clear-capture" && w.size() == 1) {
    sim.clearCapture();
    return "ok";
  }
  return "error unknown command";
}

}  // namespace brokersim
