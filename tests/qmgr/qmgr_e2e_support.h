// A real queue manager of ours (a server process in a fresh data directory),
// the broker responder on it, the agent object with shortened times, and a
// reply handler that records what the receiver hands it.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <xercesc/util/PlatformUtils.hpp>

#include "brokersim_responder.h"
#include "zvx_xerces_env.h"
#include "jx/ijx.h"
#include "jx/jxadm.h"
#include "zvx_agent.h"
#include "zvx_exception.h"
#include "zvx_logger.h"
#include "zvx_qmgr_command.h"
#include "zvx_qmgr_dispatcher.h"
#include "zvx_qmgr_receiver.h"
#include "zvx_qmgr_subscription.h"
#include "zvx_test_support.h"
#include "zvx_time.h"
#include "zvx_xml_reply.h"

namespace qmtest {

// Agent seconds are 20 ms: the 60-second waits take 1.2 s.
constexpr double kScale = 0.02;
// Real milliseconds, not shortened by kScale. This is an upper bound for polling: a condition that
// holds sooner ends the wait sooner.
constexpr int kWaitMillis = 20000;
inline const std::string kServer = ZVX_BINARY_DIR "/platform/jx/jxqmgr";

// Polls pred until it holds (at most ms).
inline bool eventually(const std::function<bool()>& pred, int ms = kWaitMillis) {
  // The steady clock keeps the deadline independent of changes to the wall clock.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One last look, so that a condition that came true during the final sleep still counts.
  return pred();
}

// Records every call of the receiver.
class RecordingHandler : public ZVX_Qmgr_ReplyHandler {
 public:
  // The request pointer serves to tell requests apart and owns nothing. lastPutRC is copied at the
  // time of the call, as the request's own value can change later.
  struct Event {
    bool timeout;
    ZVX_Qmgr_Request* request;
    int lastPutRC;
  };
  // Called by the receiver while the test thread reads the events, hence the lock. The reply is
  // left on the request for takeReplies or getNextReply to fetch.
  int processReply(ZVX_Qmgr_Request* r) override {
    std::lock_guard<std::mutex> g(mutex);
    events.push_back({false, r, r->getLastPutRC()});
    return 0;
  }
  // Returning 1 keeps the request waiting for another full time-out, 0 gives it up. After
  // setKeepWaiting(2) the first two time-outs return 1 and the third returns 0.
  int processTimeout(ZVX_Qmgr_Request* r) override {
    std::lock_guard<std::mutex> g(mutex);
    events.push_back({true, r, r->getLastPutRC()});
    if (keepWaiting > 0) {
      --keepWaiting;
      return 1;
    }
    return 0;
  }
  // A null request counts the events of all requests together.
  int count(bool timeout, ZVX_Qmgr_Request* r = nullptr) {
    std::lock_guard<std::mutex> g(mutex);
    int n = 0;
    for (auto& e : events)
      if (e.timeout == timeout && (!r || e.request == r)) ++n;
    return n;
  }
  // Returns a copy, so the caller can walk it without holding the lock.
  std::vector<Event> all() {
    std::lock_guard<std::mutex> g(mutex);
    return events;
  }
  // n is a total since the test began, not a number of new events: a second reply to the same
  // request is awaited with 2.
  bool waitFor(bool timeout, int n, ZVX_Qmgr_Request* r = nullptr, int ms = kWaitMillis) {
    return eventually([&] { return count(timeout, r) >= n; }, ms);
  }
  void setKeepWaiting(int n) {
    std::lock_guard<std::mutex> g(mutex);
    keepWaiting = n;
  }

 private:
  std::mutex mutex;
  std::vector<Event> events;
  int keepWaiting = 0;
};

// Uses the data length rather than a terminator, so the binary header of an RFH2 message survives.
// A null message or one without data gives an empty string.
inline std::string body(ZVX_JX_Message* m) {
  return m && m->dataPointer() ? std::string(m->dataPointer(), m->dataLength()) : "";
}

// The replies waiting at a request, taken and deleted.
inline std::vector<std::string> takeReplies(ZVX_Qmgr_Request* r) {
  std::vector<std::string> out;
  while (std::unique_ptr<ZVX_JX_Message> m{r->getNextReply()}) out.push_back(body(m.get()));
  return out;
}

// The registration message of the broker-events subscriber for topic.
inline ZVX_JX_Message* registrationMessage(const std::string& command, const std::string& topic, const char* correl) {
  std::string folder = "<psc><Command>" + command + "</Command>";
  if (command == "RegSub") folder += "<RegOpt>Local</RegOpt><RegOpt>NonPers</RegOpt><RegOpt>InformIfRet</RegOpt>";
  folder += "<RegOpt>CorrelAsId</RegOpt><Topic>" + topic + "</Topic></psc>";
  std::string data = brokersim::rfh2Message(folder);
  auto* m = new ZVX_JX_Message;
  m->write(data.size(), data.data());
  JXBYTE id[JX_CORREL_ID_LENGTH];
  // The identifier is a fixed-length field without a terminator: blanks fill what a short text
  // leaves, and a longer text is cut. The same text therefore gives a registration and its
  // deregistration the same identifier.
  std::memset(id, ' ', sizeof id);
  std::memcpy(id, correl, std::min(std::strlen(correl), sizeof id));
  m->setCorrelationId(id);
  m->setPersistence(JXPER_NOT_PERSISTENT);
  return m;
}


// Gives each test a created but not started queue manager, so the test itself decides when
// connects can succeed. Helpers start the responder and dispatchers and build requests, the
// fixture owns all of them, and RecordingHandler collects what the receiver reports. TearDown
// stops the threads before it frees what they use.
class QmgrEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    zvxtest::processTraceFile();
    // Set before the agent and any thread exist, so that no wait starts in unscaled time.
    ZVX_Time::setScale(kScale);
    pExcHndlr = ZVX_Exception_Handler::getHandler();
    pExcHndlr->remove();
    pLogger = &logger;
    // The server process and the clients in this process find each other through this directory,
    // so it has to be set before the queue manager is created.
    setenv("JX_DATA_DIR", (dir.path() + "/jx").c_str(), 1);
    agent = std::make_unique<ZVXAgent>();
    pZVXAgent = agent.get();
    pZVXAgentLink = agent.get();
    // 4 KB messages.
    ASSERT_TRUE(parseParms("<ZvxAgent maximumMessageLength='4'/>"));
    // The parameter is given in kilobytes: 4 becomes 4096 bytes.
    ASSERT_EQ(agent->getParms()->getMaximumMessageLength(), 4096);
    std::string error;
    ASSERT_TRUE(JxAdmin::createQmgr(qm, &error)) << error;
  }

  void TearDown() override {
    for (auto& d : dispatchers) {
      // Each dispatcher is ended and its thread joined before any object is freed.
      d->termDispatcher(1);
      d->waitForThreadToFinish();
    }
    // Requests go only once no dispatcher or receiver can reach them.
    dispatchers.clear();
    requests.clear();
    if (responder) responder->stop();
    responder.reset();
    std::string error;
    // Tests may never start the queue manager or may stop it themselves, so it is stopped only if
    // it runs.
    if (JxAdmin::isRunning(qm)) {
      EXPECT_TRUE(JxAdmin::stopQmgr(qm, &error)) << error;
    }
    EXPECT_FALSE(JxAdmin::isRunning(qm));
    pZVXAgentLink = nullptr;
    pZVXAgent = nullptr;
    agent.reset();
    pLogger = nullptr;
    unsetenv("JX_DATA_DIR");
    // The scale is static and would otherwise carry over into later tests of the same process.
    ZVX_Time::setScale(1.0);
  }

  // Reads a parameter file of text into the agent's parameters.
  bool parseParms(const std::string& text) {
    std::string parms = dir.file("zvx.xml");
    zvxtest::writeFile(parms, text);
    char arg0[] = "zvxagent";
    // A writable, terminated copy, because the argument vector takes char pointers.
    std::vector<char> arg1(parms.begin(), parms.end());
    arg1.push_back('\0');
    char* argv[] = {arg0, arg1.data(), nullptr};
    return agent->getParms()->parse(2, argv) == 1;
  }

  // Starts the queue manager; the first start defines the broker's queues.
  void startQmgr(bool defineReplyQueue = false) {
    std::string error;
    ASSERT_TRUE(JxAdmin::startQmgr(qm, kServer, &error)) << error;
    // A restart keeps the queues defined at the first start, so they are not defined again.
    if (defined) return;
    defined = true;
    admin({"define", "local", brokersim::kAdminQueue});
    admin({"define", "local", brokersim::kControlQueue});
    admin({"define", "model", brokersim::kModelQueue});
    if (defineReplyQueue) admin({"define", "local", replyQueue});
  }

  std::string admin(const std::vector<std::string>& words) {
    std::string reply;
    // Starts at -1 so that a command that sets no reason fails the check below instead of passing
    // as JXRC_NONE.
    JXLONG reason = -1;
    JxAdmin::command(qm, words, &reply, &reason);
    EXPECT_EQ(reason, JXRC_NONE) << words[0] << ": " << reply;
    return reply;
  }

  // May be called before the queue manager runs: the responder then retries its connection at the
  // short interval set here.
  brokersim::Responder& startResponder() {
    brokersim::Responder::Options o;
    o.qmgr = qm;
    o.pollMillis = 50;
    o.reconnectMillis = 50;
    responder = std::make_unique<brokersim::Responder>(o);
    std::string error;
    EXPECT_TRUE(responder->start(&error)) << error;
    return *responder;
  }

  // The fixture takes ownership. The receive flag and the startup listener are set before start(),
  // so the thread sees them from its first step.
  ZVX_Qmgr_Dispatcher* startDispatcher(int exact = 0, int startReceive = 1, ZVX_Thread* startupListener = nullptr) {
    auto* d = new ZVX_Qmgr_Dispatcher(qm.c_str(), replyQueue.c_str(), brokersim::kModelQueue, exact);
    EXPECT_EQ(d->getDispatcherStatus(), 0);
    dispatchers.emplace_back(d);
    d->setStartReceiveMsg(startReceive);
    d->setStartupListener(startupListener);
    d->start();
    return d;
  }

  // Connected and reading its reply queue.
  bool ready(ZVX_Qmgr_Dispatcher* d) {
    // Asks for the receiver only once the connection is up; both must hold before a test can
    // expect replies.
    return eventually([d] { return d->isConnected() && d->getReceiver()->isReceiving(); });
  }

  // The time-out is in agent seconds, so the default 100 is 2 real seconds. The fixture owns the
  // command, which stays valid until TearDown.
  ZVX_Qmgr_TRBXCommand* command(ZVX_Qmgr_Dispatcher* d, const std::string& xml, int timeout = 100) {
    ZVX_Qmgr_TRBXCommand* c = ZVX_Qmgr_TRBXCommand::buildCommand(xml.c_str(), d, &handler, timeout, 0, 0, nullptr,
                                                                 nullptr);
    requests.emplace_back(c);
    return c;
  }

  // A deregistration passes the registration it withdraws as original; a registration passes null.
  ZVX_Qmgr_Subscription* subscription(ZVX_Qmgr_Dispatcher* d, ZVX_JX_Message* m,
                                      ZVX_Qmgr_Subscription* original = nullptr) {
    auto* s = new ZVX_Qmgr_Subscription(m, d, &handler, original);
    requests.emplace_back(s);
    return s;
  }

  // Puts data straight on a queue, with a correlation identifier.
  bool putRaw(const std::string& queue, const std::string& data, const JXBYTE* correl, const char* format) {
    // Uses a connection of its own, so the put does not depend on any dispatcher's state. A
    // completion with a warning still counts as success.
    IjxMgr mgr(qm.c_str());
    if (!mgr.connect()) return false;
    IjxQue q(queue.c_str());
    q.setConnectionReference(mgr);
    q.setOpenOptions(JXOO_OUTPUT);
    if (!q.open()) return false;
    IjxMsg m;
    m.setFormat(format);
    m.setCorrelationId(correl);
    m.write(data.size(), data.data());
    IjxPmo pmo;
    bool ok = q.put(m, pmo) && q.completionCode() != JXCC_FAILED;
    q.close();
    mgr.disconnect();
    return ok;
  }

  int countAt(int index, const std::string& key) {
    int n = 0;
    for (auto& m : capture.messages())
      if (m.index == index && m.key == key) ++n;
    return n;
  }
  // The inserts are compared as one string joined by bars, such as ZVXTQM|2059.
  bool loggedWith(int index, const std::string& key, const std::string& inserts) {
    for (auto& m : capture.messages())
      if (m.index == index && m.key == key && m.inserts == inserts) return true;
    return false;
  }

  // Declared first and so destroyed last, after the members that may still use files in it.
  zvxtest::TempDir dir;
  zvxtest::MessageCapture capture;
  ZVX_Logger logger;
  std::unique_ptr<ZVXAgent> agent;
  std::string qm = "ZVXTQM";
  std::string replyQueue = "ZVX.AGENT.REPLY.QUEUE";
  bool defined = false;
  std::unique_ptr<brokersim::Responder> responder;
  RecordingHandler handler;
  std::vector<std::unique_ptr<ZVX_Qmgr_Dispatcher>> dispatchers;
  // Plain member destruction would free these before the dispatchers that refer to them, which is
  // why TearDown clears both lists itself, dispatchers first.
  std::vector<std::unique_ptr<ZVX_Qmgr_Request>> requests;
};

}  // namespace qmtest
