// The simulated broker on a JX queue manager: serves the administration
// queue from a broker description (through the responder), publishes the
// configuration and status events of changes to the registered subscribers,
// and offers the test controls (capture, requests in flight, faults by
// request kind).
#pragma once
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "brokersim_broker.h"
#include "brokersim_responder.h"

namespace brokersim {

// What a fault does to the reply of a matching request.
enum class Action {
  Delay,      // value: milliseconds
  Drop,       // no reply
  Fail,       // result "failure" with reason value (default kReasonInjected)
  Duplicate,  // the reply twice
  Oversize,   // a well-formed success reply of value bytes instead
};
bool actionFromName(const std::string& name, Action* out);

struct CapturedRequest {
  RequestKind kind;
  std::string data;  // the message data, byte for byte
};

struct SimStats {
  int requests = 0;      // administration requests received
  int inFlight = 0;      // received, reply scheduled and not yet due
  int maxInFlight = 0;   // most requests in flight at once (the arriving one included)
  int dropped = 0;
  int failed = 0;
  int registrations = 0;
  int publications = 0;  // publications sent (one per registration reached)
  std::map<RequestKind, int> byKind;
};

class BrokerSim {
 public:
  struct Options {
    std::string qmgr;
    std::string captureFile;  // every request appended here as well (empty: none)
    int pollMillis = 50;
  };

  BrokerSim(Options options, SimBroker broker);
  ~BrokerSim();
  BrokerSim(const BrokerSim&) = delete;
  BrokerSim& operator=(const BrokerSim&) = delete;

  bool start(std::string* error);
  void stop();

  // --- the broker's definitions (each change publishes its events)
  SimBroker snapshot() const;
  // Groups and flows are named by uuid or label; false when not found.
  bool setGroupRunning(const std::string& group, bool running);
  bool setAllFlowsRunning(const std::string& group, bool running);
  bool setFlowRunning(const std::string& group, const std::string& flow, bool running);
  bool deleteFlow(const std::string& group, const std::string& flow);
  bool deleteGroup(const std::string& group);
  // Replaces the definitions; publishes what changed unless told not to.
  void replaceBroker(SimBroker next, bool publishChanges = true);
  bool loadDescription(const std::string& path, std::string* error);
  void publishBrokerStatus(bool started);
  // Removes the retained publications of topic (with point, or every one when
  // all) and publishes an expiry warning for each; how many expired.
  int expireRetained(const std::string& topic, const std::string& point, bool all);
  // Sends one publication to every matching registration; how many got it.
  int publish(const Publication& publication);

  // --- test controls
  // The next count replies of requests of kind (REQ_UNKNOWN: any kind).
  void addFault(RequestKind kind, Action action, int count, long value = 0);
  // The next count registrations on the control queue: refused (completion
  // "error" with reason value, the registration not kept) or dropped (kept,
  // never answered).
  void addRegistrationFault(bool refuse, int count, long value = 0);
  void clearFaults();
  // Every reply this much later (0: at once).
  void setReplyDelay(int millis);
  std::vector<CapturedRequest> captured() const;
  void clearCapture();
  SimStats stats() const;
  // Waits (bounded) until n administration requests have arrived.
  bool waitForRequests(int n, int timeoutMillis) const;
  // Waits (bounded) until a registration exists.
  bool waitForRegistration(int timeoutMillis) const;

  Responder& responder() { return *resp; }

 private:
  using Clock = std::chrono::steady_clock;
  struct Rule {
    RequestKind kind;
    Action action;
    int remaining;
    long value;
  };
  void handle(const Request& request, Reply* reply);
  void publishAll(const std::vector<Publication>& pubs);
  void appendCapture(const CapturedRequest& c, int number);

  Options options;
  std::unique_ptr<Responder> resp;
  mutable std::mutex mutex;  // guards everything below
  SimBroker broker;
  std::vector<Rule> rules;
  int replyDelay = 0;
  std::vector<CapturedRequest> log;
  std::vector<Clock::time_point> due;  // due times of scheduled replies
  SimStats counters;
};

// One control command (README.md, "Control commands"); the answer line
// begins "ok" or "error".
std::string runControlCommand(BrokerSim& sim, const std::string& line);

}  // namespace brokersim
