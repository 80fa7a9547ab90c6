/*
 * Runs the same reader loop on two threads, each with its own connection, queue and list of
 * waiting replies. A message read goes to handle, which logs it, takes at most one fault, builds
 * the reply and files it by due time; a later pass of the loop hands it to send. The logs,
 * registrations, faults and reply count are shared under one mutex, and a condition variable wakes
 * the callers that wait for requests. publish works on the caller's thread with a connection of
 * its own.
 */
#include "brokersim_responder.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "jx/ijx.h"

namespace brokersim {

namespace {

using Clock = std::chrono::steady_clock;

// Descriptor fields have a fixed width, so the width goes along with the pointer.
std::string field(const char* f, size_t width) { return IjxStr::fromField(f, width).text(); }

// The connection or the queue manager is gone or going: let go and reconnect.
bool connectionGone(JXLONG reason) {
  // Any other reason leaves the connection in use: when opening the queue fails that way, reader
  // retries just the queue.
  switch (reason) {
    case JXRC_CONNECTION_BROKEN:
    case JXRC_HCONN_ERROR:
    case JXRC_Q_MGR_NOT_AVAILABLE:
    case JXRC_Q_MGR_QUIESCING:
    case JXRC_Q_MGR_STOPPING:
    case JXRC_CONNECTION_QUIESCING:
      return true;
    default:
      return false;
  }
}

// A warning passes as success as long as the call itself returned true.
bool ok(bool returned, const IjxErr& o) { return returned && o.completionCode() != JXCC_FAILED; }

// A reply waiting to be sent.
struct Outgoing {
  // Steady time, so setting the system clock does not move a delayed reply.
  Clock::time_point due;
  std::string queue;
  IjxMsg message;
};

}  // namespace

std::string Request::replyToQueue() const { return field(md.ReplyToQ, JX_Q_NAME_LENGTH); }
std::string Request::userId() const { return field(md.UserIdentifier, JX_USER_ID_LENGTH); }

struct Responder::State {
  Options options;
  AdminHandler adminHandler;
  ControlHandler controlHandler;

  mutable std::mutex mutex;
  // Notified when a request is logged and when a reply is sent, so waiters must check their own
  // condition.
  mutable std::condition_variable changed;
  std::vector<Request> adminLog;
  std::vector<Request> controlLog;
  std::vector<Registration> registrations;
  struct FaultEntry {
    Target target;
    Fault fault;
    int remaining;
    long value;
  };
  // Kept in the order added, which takeFault relies on.
  std::deque<FaultEntry> faults;
  int sent = 0;

  // Atomic because the reader loops test it without a lock.
  std::atomic<bool> stopping{false};
  std::mutex sleepMutex;
  std::condition_variable sleepWake;
  std::thread adminThread;
  std::thread controlThread;
  // Used by start and stop without a lock, so those two must not run at the same time.
  bool running = false;

  // Sleeps up to millis, less when stopping.
  void pause(int millis) {
    std::unique_lock<std::mutex> lk(sleepMutex);
    sleepWake.wait_for(lk, std::chrono::milliseconds(millis), [this] { return stopping.load(); });
  }

  bool takeFault(Target target, Fault* fault, long* value) {
    std::lock_guard<std::mutex> g(mutex);
    // The oldest entry for this target wins and entries for the other are passed over. With Delay
    // added for 2 replies and then Drop for 1, three requests get Delay, Delay, Drop. The values
    // are copied out first, as erase ends the entry's life.
    for (auto it = faults.begin(); it != faults.end(); ++it) {
      if (it->target != target) continue;
      *fault = it->fault;
      *value = it->value;
      if (--it->remaining <= 0) faults.erase(it);
      return true;
    }
    return false;
  }

  void reader(bool control);
  void handle(bool control, IjxMsg& in, std::deque<Outgoing>* out);
  void send(IjxMgr& mgr, Outgoing& o);
};

// ---- one reader thread ----

void Responder::State::reader(bool control) {
  const std::string queueName = control ? options.controlQueue : options.adminQueue;
  // Declared before the queue so that it is destroyed after it: the queue refers to this
  // connection. letGo keeps the same order.
  std::unique_ptr<IjxMgr> mgr;
  std::unique_ptr<IjxQue> queue;
  std::deque<Outgoing> outgoing;
  auto letGo = [&] {
    queue.reset();
    mgr.reset();
  };
  while (!stopping.load()) {
    if (!mgr) {
      mgr = std::make_unique<IjxMgr>(options.qmgr.c_str());
      if (!ok(mgr->connect(), *mgr)) {
        mgr.reset();
        pause(options.reconnectMillis);
        continue;
      }
    }
    if (!queue) {
      queue = std::make_unique<IjxQue>(queueName.c_str());
      queue->setConnectionReference(*mgr);
      queue->setOpenOptions(JXOO_INPUT_SHARED | JXOO_FAIL_IF_QUIESCING);
      if (!ok(queue->open(), *queue)) {
        // The reason is read before reset destroys the object that holds it.
        JXLONG reason = queue->reasonCode();
        queue.reset();
        if (connectionGone(reason)) mgr.reset();
        pause(options.reconnectMillis);
        continue;
      }
    }
    // Replies that are due go first.
    auto now = Clock::now();
    bool gone = false;
    while (!outgoing.empty() && outgoing.front().due <= now) {
      Outgoing o = std::move(outgoing.front());
      outgoing.pop_front();
      send(*mgr, o);
      // send disconnects the manager when it finds the connection lost, and this status is how the
      // loop learns of it.
      if (!mgr->connectionStatus()) gone = true;
    }
    if (gone) {
      letGo();
      continue;
    }
    // The wait is cut short for the next delayed reply: with pollMillis 100 and a reply due in 30
    // ms, it is 30. A remainder under 1 ms rounds down to 0 and is raised to 1, so the loop does
    // not spin.
    int wait = options.pollMillis;
    if (!outgoing.empty()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(outgoing.front().due - now).count();
      wait = static_cast<int>(std::max<long long>(1, std::min<long long>(wait, left)));
    }
    IjxMsg in;
    IjxGmo3 gmo;
    gmo.setOptions(JXGMO_WAIT | JXGMO_NO_SYNCPOINT | JXGMO_FAIL_IF_QUIESCING);
    gmo.setWaitInterval(wait);
    if (!ok(queue->get(in, gmo), *queue)) {
      JXLONG reason = queue->reasonCode();
      // An empty queue is the normal idle case; going round again checks for a stop and for
      // replies now due.
      if (reason == JXRC_NO_MSG_AVAILABLE) continue;
      letGo();
      // After a lost connection the next pass reconnects at once, and a failed connect does its
      // own pausing. Other errors pause here, or a lasting one would repeat without a break.
      if (!connectionGone(reason)) pause(options.reconnectMillis);
      continue;
    }
    handle(control, in, &outgoing);
  }
  // Delayed replies are sent at once here, before their due time. If the stop comes while there is
  // no connection, they are discarded.
  if (mgr) {
    // Replies still waiting go out before the end.
    for (Outgoing& o : outgoing) send(*mgr, o);
  }
}

// Opens the reply queue for this one message. A reply that cannot be put is dropped, not retried,
// and only a successful put raises the count.
void Responder::State::send(IjxMgr& mgr, Outgoing& o) {
  IjxQue q(o.queue.c_str());
  q.setConnectionReference(mgr);
  q.setOpenOptions(JXOO_OUTPUT | JXOO_FAIL_IF_QUIESCING);
  if (!ok(q.open(), q)) {
    if (connectionGone(q.reasonCode())) mgr.disconnect();
    return;
  }
  IjxPmo pmo;
  pmo.setOptions(JXPMO_NO_SYNCPOINT | JXPMO_FAIL_IF_QUIESCING);
  if (ok(q.put(o.message, pmo), q)) {
    std::lock_guard<std::mutex> g(mutex);
    ++sent;
    changed.notify_all();
  } else if (connectionGone(q.reasonCode())) {
    q.close();
    mgr.disconnect();
    return;
  }
  q.close();
}

void Responder::State::handle(bool control, IjxMsg& in, std::deque<Outgoing>* out) {
  Request request;
  request.queue = control ? options.controlQueue : options.adminQueue;
  if (in.dataPointer()) request.data.assign(in.dataPointer(), in.dataLength());
  in.descriptor(request.md);
  {
    // Logged before any reply is made, so a caller woken by waitForAdminCount may still be ahead
    // of the reply. The lock ends with this block because takeFault locks the same mutex.
    std::lock_guard<std::mutex> g(mutex);
    (control ? controlLog : adminLog).push_back(request);
    changed.notify_all();
  }

  Fault fault = Fault::Delay;
  long value = 0;
  // The fault is used up by the request even if no reply can go out, for instance for want of a
  // reply-to queue.
  bool faulted = takeFault(control ? Target::Control : Target::Admin, &fault, &value);
  bool failing = faulted && fault == Fault::Fail;

  Reply reply;
  if (!control) {
    // A Fail value of 0 selects 2087. The handler is skipped when failing, so it cannot replace
    // the failure reply.
    reply.data = failing ? failureReply(value ? static_cast<int>(value) : 2087) : successReply();
    if (adminHandler && !failing) adminHandler(request, &reply);
  } else {
    PubSubCommand cmd = parsePubSubCommand(request.data, request.md.Encoding);
    reply.format = JXFMT_RF_HEADER_2;
    // The identifier the broker publishes under.
    JXBYTE correl[JX_CORREL_ID_LENGTH];
    // Together with the topic this identifier is a registration's key, so a DeregSub must arrive
    // at the same bytes as the RegSub it withdraws.
    std::memcpy(correl, cmd.hasOption("CorrelAsId") ? request.md.CorrelId : request.md.MsgId, sizeof correl);
    // Tested first, so a command made to fail leaves the registrations unchanged.
    if (failing) {
      reply.data = rfh2Message(responseFolder("error", value ? static_cast<int>(value) : 3000));
    } else if (!cmd.valid) {
      reply.data = rfh2Message(responseFolder("error", 3008));
    } else if (cmd.command == "RegSub" && !cmd.topics.empty()) {
      std::lock_guard<std::mutex> g(mutex);
      for (const std::string& topic : cmd.topics) {
        // Looked up afresh for each topic, as emplace_back may move the vector's elements.
        // Registering the same topic and identifier again updates the queue and options instead of
        // adding a second entry, which would double each publication.
        Registration* known = nullptr;
        for (Registration& r : registrations)
          if (r.topic == topic && std::memcmp(r.correlId, correl, sizeof correl) == 0) known = &r;
        if (!known) {
          registrations.emplace_back();
          known = &registrations.back();
          known->topic = topic;
          std::memcpy(known->correlId, correl, sizeof correl);
        }
        known->replyQueue = request.replyToQueue();
        known->options = cmd.options;
      }
      reply.data = rfh2Message(responseFolder("ok"));
    } else if (cmd.command == "DeregSub") {
      std::lock_guard<std::mutex> g(mutex);
      auto match = [&](const Registration& r) {
        if (std::memcmp(r.correlId, correl, sizeof correl) != 0) return false;
        // Without topics, everything under the identifier is withdrawn. With "a" and "b"
        // registered, a DeregSub naming "a" leaves "b".
        if (cmd.topics.empty()) return true;
        return std::find(cmd.topics.begin(), cmd.topics.end(), r.topic) != cmd.topics.end();
      };
      registrations.erase(std::remove_if(registrations.begin(), registrations.end(), match), registrations.end());
      reply.data = rfh2Message(responseFolder("ok"));
    } else {
      reply.data = rfh2Message(responseFolder("error", 3008));
    }
    // Runs after the registrations are updated and with the mutex released, so the handler may
    // call registrations() without deadlock. It is also called for commands that were not valid.
    if (controlHandler && !failing) controlHandler(request, cmd, &reply);
  }

  // Applied after the handler, so a fault overrides what the handler chose; Duplicate keeps a
  // higher copy count.
  if (faulted) {
    switch (fault) {
      case Fault::Delay: reply.delayMillis = static_cast<int>(value); break;
      case Fault::Drop: reply.send = false; break;
      case Fault::Fail: break;
      case Fault::Duplicate: reply.copies = std::max(reply.copies, 2); break;
      case Fault::Oversize:
        reply.data = control ? rfh2Message(responseFolder("ok"), oversizeReply(static_cast<size_t>(value)))
                             : oversizeReply(static_cast<size_t>(value));
        break;
    }
  }
  std::string replyQueue = request.replyToQueue();
  if (!reply.send || replyQueue.empty()) return;

  IjxMsg message;
  message.setMessageType(JXMT_REPLY);
  message.setFormat(reply.format.c_str());
  message.setCharacterSet(JXCCSI_UTF8);
  message.setEncoding(JXENC_NATIVE);
  message.setPersistence(JXPER_NOT_PERSISTENT);
  message.setMessageId(nullptr);
  message.setCorrelationId((request.md.Report & JXRO_PASS_CORREL_ID) ? request.md.CorrelId : request.md.MsgId);
  if (!reply.data.empty()) message.write(reply.data.size(), reply.data.data());
  // A negative delay counts as none.
  auto due = Clock::now() + std::chrono::milliseconds(std::max(0, reply.delayMillis));
  // At least one copy goes out, even with copies at 0; only send = false suppresses the reply.
  for (int i = 0; i < std::max(1, reply.copies); ++i) {
    Outgoing o{due, replyQueue, message};
    // Kept in due order.
    auto at = std::upper_bound(out->begin(), out->end(), o.due,
                               [](Clock::time_point d, const Outgoing& x) { return d < x.due; });
    // The search ends behind equal due times, so replies due together keep their order. With
    // replies due at 100 and 300, one due at 200 goes between them.
    out->insert(at, std::move(o));
  }
}

// ---- the public side ----

Responder::Responder(Options options) : state(std::make_unique<State>()) { state->options = std::move(options); }

// The threads hold a bare pointer to the state, so they must be joined before it is freed.
Responder::~Responder() { stop(); }

// Stored without a lock, while the reader threads use it unlocked, hence the need to set it before
// start.
void Responder::setAdminHandler(AdminHandler handler) { state->adminHandler = std::move(handler); }
void Responder::setControlHandler(ControlHandler handler) { state->controlHandler = std::move(handler); }

bool Responder::start(std::string* error) {
  // A second start changes nothing and succeeds. Success means only that the threads were started;
  // a failing connection is retried, not reported.
  if (state->running) return true;
  if (state->options.qmgr.empty()) {
    if (error) *error = "no queue manager name";
    return false;
  }
  // Cleared so that the responder can start again after a stop; logs, registrations and faults
  // carry over.
  state->stopping = false;
  state->adminThread = std::thread([s = state.get()] { s->reader(false); });
  state->controlThread = std::thread([s = state.get()] { s->reader(true); });
  state->running = true;
  return true;
}

void Responder::stop() {
  if (!state->running) return;
  {
    // The flag is set under the mutex pause sleeps on. Otherwise the wake-up could fall between
    // its check and its wait, and the full pause would pass.
    std::lock_guard<std::mutex> g(state->sleepMutex);
    state->stopping = true;
  }
  state->sleepWake.notify_all();
  // Must not be reached from a handler, which runs on a reader thread and would be joining itself.
  if (state->adminThread.joinable()) state->adminThread.join();
  if (state->controlThread.joinable()) state->controlThread.join();
  state->running = false;
}

void Responder::addFault(Target target, Fault fault, int count, long value) {
  // Without this check, an entry with count 0 would still be applied once, as takeFault counts
  // down after choosing it.
  if (count <= 0) return;
  std::lock_guard<std::mutex> g(state->mutex);
  state->faults.push_back({target, fault, count, value});
}

void Responder::clearFaults() {
  std::lock_guard<std::mutex> g(state->mutex);
  state->faults.clear();
}

int Responder::publish(const std::string& topic, const std::string& body, bool retained) {
  std::vector<Registration> targets;
  // Works on a copy of the registrations, so the mutex is not held while messages are sent.
  for (const Registration& r : registrations())
    if (topicMatches(r.topic, topic)) targets.push_back(r);
  IjxMgr mgr(state->options.qmgr.c_str());
  // The connection is tried even when nothing matches, so -1 and 0 stay distinct results.
  if (!ok(mgr.connect(), mgr)) return -1;
  int count = 0;
  const std::string data = rfh2Message(publicationFolder(topic, retained), body);
  for (const Registration& r : targets) {
    IjxMsg m;
    m.setMessageType(JXMT_DATAGRAM);
    m.setFormat(JXFMT_RF_HEADER_2);
    m.setCharacterSet(JXCCSI_UTF8);
    m.setEncoding(JXENC_NATIVE);
    m.setPersistence(JXPER_NOT_PERSISTENT);
    m.setCorrelationId(r.correlId);
    m.write(data.size(), data.data());
    IjxQue q(r.replyQueue.c_str());
    q.setConnectionReference(mgr);
    q.setOpenOptions(JXOO_OUTPUT);
    IjxPmo pmo;
    pmo.setOptions(JXPMO_NO_SYNCPOINT);
    // A registration whose queue fails is left out of the count and the rest are still tried.
    if (ok(q.open(), q) && ok(q.put(m, pmo), q)) ++count;
    q.close();
  }
  mgr.disconnect();
  return count;
}

std::vector<Registration> Responder::registrations() const {
  std::lock_guard<std::mutex> g(state->mutex);
  // Returns a copy made under the lock, which later requests do not change.
  return state->registrations;
}

std::vector<Request> Responder::adminRequests() const {
  std::lock_guard<std::mutex> g(state->mutex);
  return state->adminLog;
}

std::vector<Request> Responder::controlRequests() const {
  std::lock_guard<std::mutex> g(state->mutex);
  return state->controlLog;
}

int Responder::adminCount() const {
  std::lock_guard<std::mutex> g(state->mutex);
  return static_cast<int>(state->adminLog.size());
}

int Responder::controlCount() const {
  std::lock_guard<std::mutex> g(state->mutex);
  return static_cast<int>(state->controlLog.size());
}

int Responder::repliesSent() const {
  std::lock_guard<std::mutex> g(state->mutex);
  return state->sent;
}

bool Responder::waitForAdminCount(int n, int timeoutMillis) const {
  std::unique_lock<std::mutex> lk(state->mutex);
  // n is a total since construction, as the logs are not emptied. If it is already reached, the
  // call returns at once; on timeout the result is false.
  return state->changed.wait_for(lk, std::chrono::milliseconds(timeoutMillis),
                                 [&] { return static_cast<int>(state->adminLog.size()) >= n; });
}

bool Responder::waitForControlCount(int n, int timeoutMillis) const {
  std::unique_lock<std::mutex> lk(state->mutex);
  return state->changed.wait_for(lk, std::chrono::milliseconds(timeoutMillis),
                                 [&] { return static_cast<int>(state->controlLog.size()) >= n; });
}

}  // namespace brokersim
