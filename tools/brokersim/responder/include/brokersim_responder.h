// Broker responder: answers a broker's administration commands and
// publish/subscribe commands on a JX queue manager, as the broker would.
//
// It reads the administration queue ("SYSTEM.BROKER.ADMIN.QUEUE") and the
// control queue ("SYSTEM.BROKER.CONTROL.QUEUE"), each on a thread and a
// connection of its own. Every request goes to a handler that fills in the
// reply; the reply goes to the request's reply-to queue with the request's
// message identifier as correlation identifier, or with its correlation
// identifier when the request asked for it (report option 64). Registrations
// ("RegSub") are kept until withdrawn ("DeregSub"); publish() sends a
// publication to every registration whose topic matches.
//
// Test controls (faults) delay, drop, fail, duplicate or oversize the next
// replies. The responder reconnects when its queue manager goes away or
// quiesces, and lets go of it while it is quiescing.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "jx/jxc.h"

namespace brokersim {

inline constexpr char kAdminQueue[] = "SYSTEM.BROKER.ADMIN.QUEUE";
inline constexpr char kControlQueue[] = "SYSTEM.BROKER.CONTROL.QUEUE";
inline constexpr char kModelQueue[] = "SYSTEM.BROKER.MODEL.QUEUE";

// One message read from the administration or control queue.
struct Request {
  std::string queue;  // the queue it came from
  std::string data;   // the message data
  JXMD md;            // its descriptor
  std::string replyToQueue() const;
  std::string userId() const;
};

// A publish/subscribe command read from an RFH2 message.
struct PubSubCommand {
  bool valid = false;
  std::string command;               // "RegSub", "DeregSub", ...
  std::vector<std::string> topics;   // every Topic element
  std::vector<std::string> options;  // every RegOpt element
  bool hasOption(const std::string& option) const;
};

// A registration the responder keeps.
struct Registration {
  std::string topic;
  std::string replyQueue;
  JXBYTE correlId[JX_CORREL_ID_LENGTH] = {};
  std::vector<std::string> options;
};

// What goes back for one request; a handler may change every field.
struct Reply {
  bool send = true;              // false: no reply at all
  std::string data;              // the reply's message data
  std::string format = JXFMT_XML;
  int copies = 1;                // more than 1: the same reply again
  int delayMillis = 0;           // sent this much later
};

// Which replies a fault applies to.
enum class Target { Admin, Control };
enum class Fault {
  Delay,      // value: milliseconds
  Drop,       // no reply
  Fail,       // a failure reply (administration: result "failure", control: completion "error")
  Duplicate,  // the reply twice
  Oversize,   // value: bytes of a reply that replaces the real one
};

// ---- message helpers ----

// RFH2 message data: the 36-byte header (integers native), one name/value
// folder (blank-padded to a multiple of 4) and body.
std::string rfh2Message(const std::string& folder, const std::string& body = "");
// Reads the "<psc>" folder of RFH2 message data; every length is checked.
PubSubCommand parsePubSubCommand(const std::string& data, JXLONG encoding = JXENC_NATIVE);
// "<pscr><Completion>C</Completion>[<Response><Reason>R</Reason></Response>]</pscr>"
std::string responseFolder(const std::string& completion, int reason = 0);
std::string publicationFolder(const std::string& topic, bool retained);
// Administration replies of the broker.
std::string successReply();
std::string failureReply(int number);
// A reply of exactly bytes bytes (at least the smallest well-formed one).
std::string oversizeReply(size_t bytes);
// Topic patterns: "#" as the last level matches any rest, "+" one level.
bool topicMatches(const std::string& pattern, const std::string& topic);
std::string xmlEscape(const std::string& text);
// Appends ' name="value"' to s, the value escaped.
void xmlAttribute(std::string& s, const char* name, const std::string& value);

class Responder {
 public:
  struct Options {
    std::string qmgr;
    std::string adminQueue = kAdminQueue;
    std::string controlQueue = kControlQueue;
    int pollMillis = 100;       // longest get wait (stop and delayed replies are seen within it)
    int reconnectMillis = 200;  // wait between connection attempts
  };
  // Fill *reply for request (it starts as the default reply).
  using AdminHandler = std::function<void(const Request& request, Reply* reply)>;
  using ControlHandler = std::function<void(const Request& request, const PubSubCommand& command, Reply* reply)>;

  explicit Responder(Options options);
  ~Responder();  // stops
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;

  // Handlers are set before start.
  void setAdminHandler(AdminHandler handler);
  void setControlHandler(ControlHandler handler);

  // Starts both reader threads; they connect (and reconnect) on their own.
  bool start(std::string* error);
  void stop();

  // The next count replies of target get fault (value as the fault says);
  // faults are used in the order added, each once per reply.
  void addFault(Target target, Fault fault, int count, long value = 0);
  void clearFaults();

  // Sends a publication of topic with body to every matching registration;
  // returns how many were sent (-1: no connection).
  int publish(const std::string& topic, const std::string& body, bool retained = false);

  std::vector<Registration> registrations() const;
  std::vector<Request> adminRequests() const;
  std::vector<Request> controlRequests() const;
  int adminCount() const;
  int controlCount() const;
  int repliesSent() const;
  // Waits (bounded) until at least n requests of the kind have arrived.
  bool waitForAdminCount(int n, int timeoutMillis) const;
  bool waitForControlCount(int n, int timeoutMillis) const;

 private:
  struct State;
  std::unique_ptr<State> state;
};

}  // namespace brokersim
