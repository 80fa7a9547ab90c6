/*
 * Runs the simulated broker on top of a Responder, which delivers admin requests to handle and
 * registration commands to a second handler. handle parses and records a request, answers it from
 * the current state, applies at most one injected fault and commits any change. The setters alter
 * the state directly and announce the result. One non-recursive mutex guards the broker, log,
 * counters, fault rules and due times. publish takes that mutex itself, so publications are built
 * under the lock and sent only after it is released.
 */
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "brokersim_server.h"

namespace brokersim {

// Leaves the output untouched when the name is unknown.
bool actionFromName(const std::string& name, Action* out) {
  static const std::pair<const char*, Action> kNames[] = {
      {"delay", Action::Delay}, {"drop", Action::Drop}, {"fail", Action::Fail},
      {"duplicate", Action::Duplicate}, {"oversize", Action::Oversize},
  };
  for (const auto& n : kNames)
    if (name == n.first) {
      *out = n.second;
      return true;
    }
  return false;
}

// Both handlers capture this, so the object must stay at the same address for as long as the
// responder can call them.
BrokerSim::BrokerSim(Options o, SimBroker b) : options(std::move(o)), broker(std::move(b)) {
  Responder::Options ro;
  ro.qmgr = options.qmgr;
  ro.pollMillis = options.pollMillis;
  resp = std::make_unique<Responder>(ro);
  resp->setAdminHandler([this](const Request& r, Reply* reply) { handle(r, reply); });
  // A registration made or withdrawn is a subscription event.
  resp->setControlHandler([this](const Request&, const PubSubCommand& c, Reply* reply) {
    const bool made = c.command == "RegSub";
    // Only registrations and withdrawals whose reply reports ok are announced; a refused one
    // changed nothing.
    if ((!made && c.command != "DeregSub") || reply->data.find("<Completion>ok</Completion>") == std::string::npos)
      return;
    // A copy is taken because publish needs the mutex that guards the broker.
    SimBroker b = snapshot();
    for (const std::string& topic : c.topics) publish(subscriptionEvent(b, topic, made ? "Create" : "Delete"));
  });
}

// Stops the responder before the members that its handlers use are destroyed.
BrokerSim::~BrokerSim() { stop(); }

bool BrokerSim::start(std::string* error) { return resp->start(error); }

void BrokerSim::stop() { resp->stop(); }

void BrokerSim::handle(const Request& request, Reply* reply) {
  ParsedRequest parsed = parseRequest(request.data);
  // Take actions change the broker once their reply goes out as a success.
  ActionRequest action;
  // The action parser is tried only on text that parseRequest did not recognise as a report.
  const bool isAction = parsed.kind == REQ_UNKNOWN && parseActionRequest(request.data, action);
  if (isAction) {
    // Copied over so that capture, counters, fault rules and failure replies treat an action like
    // any other request.
    parsed.kind = action.kind;
    parsed.brokerUuid = action.brokerUuid;
    parsed.group = action.group;
    parsed.flow = action.flow;
    parsed.error.clear();
  }
  std::vector<Publication> pubs;
  SimBroker changed;
  bool carriedOut = isAction;
  std::unique_lock<std::mutex> g(mutex);
  // Recorded before the fault rules run, so a request whose reply is dropped still shows up in the
  // log.
  CapturedRequest c{parsed.kind, request.data};
  log.push_back(c);
  ++counters.requests;
  ++counters.byKind[parsed.kind];
  if (!options.captureFile.empty()) appendCapture(c, counters.requests);

  if (isAction) {
    // Works on a copy, which replaces the broker only at the end. A dropped, failed or oversized
    // reply clears carriedOut, and the state then stays as it was.
    changed = broker;
    reply->data = applyActionRequest(changed, action, pubs);
  } else {
    reply->data = answerRequest(broker, parsed);
  }
  reply->delayMillis = replyDelay;
  // Only the first matching rule applies, in the order the rules were added; a rule of kind
  // REQ_UNKNOWN matches every request.
  for (auto it = rules.begin(); it != rules.end(); ++it) {
    if (it->kind != REQ_UNKNOWN && it->kind != parsed.kind) continue;
    switch (it->action) {
      case Action::Delay: reply->delayMillis = static_cast<int>(it->value); break;
      case Action::Drop: reply->send = false; carriedOut = false; break;
      case Action::Fail:
        carriedOut = false;
        // A value of zero selects the default injected reason.
        reply->data = brokerFailureReply(broker, parsed, it->value ? static_cast<int>(it->value) : kReasonInjected);
        ++counters.failed;
        break;
      case Action::Duplicate: reply->copies = 2; break;
      case Action::Oversize:
        reply->data = oversizeReply(static_cast<size_t>(std::max(0L, it->value)));
        carriedOut = false;
        break;
    }
    // Erasing invalidates the iterator, which is harmless only because the loop ends right after.
    // A rule added with a count of 2 serves two requests and then goes.
    if (--it->remaining <= 0) rules.erase(it);
    break;
  }

  // Requests whose replies are not yet due are still in flight.
  Clock::time_point now = Clock::now();
  due.erase(std::remove_if(due.begin(), due.end(), [&](Clock::time_point d) { return d <= now; }), due.end());
  // The extra one is the current request. With replies due at 50 ms and 200 ms and the clock at
  // 100 ms, one remains and the count is 2.
  int inFlight = static_cast<int>(due.size()) + 1;
  counters.maxInFlight = std::max(counters.maxInFlight, inFlight);
  if (reply->send) {
    due.push_back(now + std::chrono::milliseconds(std::max(0, reply->delayMillis)));
  } else {
    ++counters.dropped;
  }
  if (!carriedOut) return;
  broker = std::move(changed);
  // Must come before publishing, because publish locks the same mutex and would otherwise
  // deadlock.
  g.unlock();
  publishAll(pubs);
}

// Called with the mutex held, which keeps records from interleaving. If the file cannot be opened,
// or its last path component is a symbolic link, the record is skipped and the request is still
// answered.
void BrokerSim::appendCapture(const CapturedRequest& c, int number) {
  int fd = ::open(options.captureFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  // The byte count lets a reader cut out a body that contains newlines: a third request of 120
  // bytes asking for all groups starts with "request 3 groups 120".
  std::string head = "request " + std::to_string(number) + " " + requestKindName(c.kind) + " " +
                     std::to_string(c.data.size()) + "\n";
  std::string record = head + c.data + "\n";
  const char* p = record.data();
  size_t left = record.size();
  while (left > 0) {
    // write may accept fewer bytes than offered, so the loop goes on from where it stopped.
    ssize_t n = ::write(fd, p, left);
    if (n <= 0) break;
    p += n;
    left -= static_cast<size_t>(n);
  }
  ::close(fd);
}

SimBroker BrokerSim::snapshot() const {
  std::lock_guard<std::mutex> g(mutex);
  return broker;
}

void BrokerSim::publishAll(const std::vector<Publication>& pubs) {
  for (const Publication& p : pubs) publish(p);
}

int BrokerSim::publish(const Publication& p) {
  int n = resp->publish(p.topic, p.body);
  // The counter grows by the number the responder returns, not by one for each call.
  if (n > 0) {
    std::lock_guard<std::mutex> g(mutex);
    counters.publications += n;
  }
  return n;
}

// Returns false for an unknown group; otherwise the event goes out even if the group was already
// in that state.
bool BrokerSim::setGroupRunning(const std::string& group, bool running) {
  Publication pub;
  {
    std::lock_guard<std::mutex> g(mutex);
    SimGroup* grp = broker.findGroup(group);
    if (!grp) return false;
    grp->running = running;
    pub = groupStatusEvent(broker, *grp, running, false);
  }
  publish(pub);
  return true;
}

bool BrokerSim::setAllFlowsRunning(const std::string& group, bool running) {
  Publication pub;
  {
    std::lock_guard<std::mutex> g(mutex);
    SimGroup* grp = broker.findGroup(group);
    if (!grp) return false;
    // Starting all flows also starts the group, while stopping them leaves the group's own state
    // alone.
    if (running) grp->running = true;
    for (SimFlow& f : grp->flows) f.running = running;
    pub = groupStatusEvent(broker, *grp, running, true);
  }
  publish(pub);
  return true;
}

bool BrokerSim::setFlowRunning(const std::string& group, const std::string& flow, bool running) {
  Publication pub;
  {
    std::lock_guard<std::mutex> g(mutex);
    SimGroup* grp = broker.findGroup(group);
    SimFlow* f = grp ? grp->findFlow(flow) : nullptr;
    if (!f) return false;
    f->running = running;
    pub = flowStatusEvent(broker, *grp, {f}, running);
  }
  publish(pub);
  return true;
}

bool BrokerSim::deleteFlow(const std::string& group, const std::string& flow) {
  std::vector<Publication> pubs;
  {
    std::lock_guard<std::mutex> g(mutex);
    SimGroup* grp = broker.findGroup(group);
    SimFlow* f = grp ? grp->findFlow(flow) : nullptr;
    if (!f) return false;
    SimBroker before = broker;
    // Turns the pointer into an index, so f must point into this very vector; it is not valid
    // after the erase.
    grp->flows.erase(grp->flows.begin() + (f - grp->flows.data()));
    pubs = changeEvents(before, broker);
  }
  publishAll(pubs);
  return true;
}

bool BrokerSim::deleteGroup(const std::string& group) {
  std::vector<Publication> pubs;
  {
    std::lock_guard<std::mutex> g(mutex);
    SimGroup* grp = broker.findGroup(group);
    if (!grp) return false;
    SimBroker before = broker;
    broker.groups.erase(broker.groups.begin() + (grp - broker.groups.data()));
    pubs = changeEvents(before, broker);
  }
  publishAll(pubs);
  return true;
}

void BrokerSim::replaceBroker(SimBroker next, bool publishChanges) {
  std::vector<Publication> pubs;
  {
    std::lock_guard<std::mutex> g(mutex);
    // The comparison has to happen before next is moved into place.
    if (publishChanges) pubs = changeEvents(broker, next);
    broker = std::move(next);
  }
  publishAll(pubs);
}

bool BrokerSim::loadDescription(const std::string& path, std::string* error) {
  SimBroker next;
  std::string why;
  // Parsed into a separate object without the lock, so a bad description leaves the current broker
  // as it was.
  if (!parseDescriptionFile(path, next, why)) {
    if (error) *error = why;
    return false;
  }
  replaceBroker(std::move(next));
  return true;
}

void BrokerSim::publishBrokerStatus(bool started) {
  Publication pub;
  {
    std::lock_guard<std::mutex> g(mutex);
    pub = brokerStatusEvent(broker, started);
  }
  publish(pub);
}

int BrokerSim::expireRetained(const std::string& topic, const std::string& point, bool all) {
  std::vector<Publication> pubs;
  {
    std::lock_guard<std::mutex> g(mutex);
    std::vector<SimRetained> kept;
    for (const SimRetained& r : broker.retained) {
      // With all set, the point is ignored. Each match is removed and produces one warning, so the
      // number of warnings is also the number expired.
      if (r.topic == topic && (all || r.subscriptionPoint == point))
        pubs.push_back(warningEvent(broker, "expiry", "Publication", r.subscriptionPoint, r.topic));
      else
        kept.push_back(r);
    }
    broker.retained = std::move(kept);
  }
  publishAll(pubs);
  return static_cast<int>(pubs.size());
}

void BrokerSim::addRegistrationFault(bool refuse, int count, long value) {
  // Held by the responder rather than in rules, so clearFaults does not remove it.
  resp->addFault(Target::Control, refuse ? Fault::Fail : Fault::Drop, count, value);
}

void BrokerSim::addFault(RequestKind kind, Action action, int count, long value) {
  // Needed because handle applies a rule before counting it down: one added with a count of 0
  // would still fire once.
  if (count <= 0) return;
  std::lock_guard<std::mutex> g(mutex);
  rules.push_back({kind, action, count, value});
}

void BrokerSim::clearFaults() {
  std::lock_guard<std::mutex> g(mutex);
  rules.clear();
}

void BrokerSim::setReplyDelay(int millis) {
  std::lock_guard<std::mutex> g(mutex);
  replyDelay = std::max(0, millis);
}

std::vector<CapturedRequest> BrokerSim::captured() const {
  std::lock_guard<std::mutex> g(mutex);
  return log;
}

void BrokerSim::clearCapture() {
  std::lock_guard<std::mutex> g(mutex);
  // The counters keep running, so later capture records continue the numbering.
  log.clear();
}

SimStats BrokerSim::stats() const {
  SimStats s;
  {
    std::lock_guard<std::mutex> g(mutex);
    s = counters;
    Clock::time_point now = Clock::now();
    // Counts without erasing, as this method is const; handle does the pruning.
    s.inFlight = static_cast<int>(std::count_if(due.begin(), due.end(), [&](Clock::time_point d) { return d > now; }));
  }
  s.registrations = static_cast<int>(resp->registrations().size());
  return s;
}

bool BrokerSim::waitForRequests(int n, int timeoutMillis) const { return resp->waitForAdminCount(n, timeoutMillis); }

bool BrokerSim::waitForRegistration(int timeoutMillis) const {
  auto end = Clock::now() + std::chrono::milliseconds(timeoutMillis);
  // Polls every 10 ms and looks before checking the time, so an existing registration succeeds
  // even with a timeout of 0.
  while (resp->registrations().empty()) {
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace brokersim
