// The dispatcher, receiver, open queues and connection against a real queue
// manager of ours and the broker responder.
#include "qmgr_e2e_support.h"

#include "zvx_msgids.h"
#include "zvx_qmgr_connection.h"
#include "zvx_qmgr_openqueue.h"
#include "zvx_process.h"

namespace {

using qmtest::eventually;
using qmtest::QmgrEnv;
using qmtest::takeReplies;

// Adds nothing to QmgrEnv but the suite's name. Its tests follow one path: a request is issued to
// the dispatcher, which puts it on a broker queue; the responder answers or a fault is injected;
// the receiver then matches the reply, or times the request out, and tells the handler.
class DispatcherTest : public QmgrEnv {};

TEST_F(DispatcherTest, ConnectRetriesWhileTheQueueManagerIsDownAndRecovers) {
  startResponder();
  ZVX_Qmgr_Dispatcher* d = startDispatcher();
  // Two messages show that the connect is retried, where one could come from a single failed
  // attempt.
  ASSERT_TRUE(eventually([&] { return countAt(ZVXA037W, "zvxaqdsp.004") >= 2; }));
  EXPECT_TRUE(loggedWith(ZVXA037W, "zvxaqdsp.004", qm + "|2059"));
  EXPECT_FALSE(d->isConnected());

  // Registrations made before the connect go out right after it; commands are refused.
  ZVX_Qmgr_Subscription* reg =
      subscription(d, qmtest::registrationMessage("RegSub", "$SYS/Broker/B1/#", "A1::ZVXAgent Events"));
  EXPECT_EQ(reg->issueRequest(), 1);
  ZVX_Qmgr_TRBXCommand* early = command(d, "<early/>");
  // A refused command returns 0 at once, whereas the registration above returned 1 and is kept
  // until the connect.
  EXPECT_EQ(early->issueRequest(), 0);

  startQmgr();
  ASSERT_TRUE(ready(d));
  ASSERT_TRUE(responder->waitForControlCount(1, qmtest::kWaitMillis));
  ASSERT_TRUE(handler.waitFor(false, 1, reg));
  EXPECT_EQ(reg->isActive(), 1) << "a registration stays active";

  ZVX_Qmgr_TRBXCommand* c = command(d, "<after/>");
  ASSERT_EQ(c->issueRequest(), 1);
  ASSERT_TRUE(handler.waitFor(false, 1, c));
  EXPECT_EQ(c->isActive(), 0);
  EXPECT_EQ(c->getLastPutRC(), 0);
}

// Runs the three ways to get a reply queue, each with a dispatcher of its own. The name really
// opened matters because the broker sends its replies to the queue that the command names.
TEST_F(DispatcherTest, ReplyQueueOpenedExactlyOrCreatedFromTheModel) {
  struct Case {
    const char* name;
    bool defineQueue;
    int exact;
    bool dynamic;  // a name other than the configured one
  };
  const Case cases[] = {
      {"existing queue", true, 0, false},
      {"dynamic queue, generated name", false, 0, true},
      {"dynamic queue, exact name", false, 1, false},
  };
  startResponder();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // A separate name for each case, so a queue left by one case cannot satisfy the next. It is
    // set before startDispatcher, which passes it on.
    replyQueue = std::string("ZVX.REPLY.") + (k.defineQueue ? "LOCAL" : k.exact ? "EXACT" : "DYN");
    if (!defined) startQmgr();
    if (k.defineQueue) admin({"define", "local", replyQueue});
    ZVX_Qmgr_Dispatcher* d = startDispatcher(k.exact);
    ASSERT_TRUE(ready(d));
    std::string actual = d->getReceiver()->getActualReplyQName();
    if (k.dynamic) {
      EXPECT_NE(actual, replyQueue);
      // The generated name keeps the configured name as its beginning.
      EXPECT_EQ(actual.compare(0, replyQueue.size(), replyQueue), 0) << actual;
    } else {
      EXPECT_EQ(actual, replyQueue);
    }
    ZVX_Qmgr_TRBXCommand* c = command(d, "<q/>");
    ASSERT_EQ(c->issueRequest(), 1);
    ASSERT_TRUE(handler.waitFor(false, 1, c));
    auto requests = responder->adminRequests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().replyToQueue(), actual) << "commands name the queue really opened";
    d->termDispatcher(1);
    d->waitForThreadToFinish();
  }
}

TEST_F(DispatcherTest, CommandsAreMatchedToTheirReplies) {
  startQmgr();
  brokersim::Responder& r = startResponder();
  // Echoes the command back escaped, so the test can tell whose reply it got; a quote in the
  // command appears as &quot; in the echo, which the search below allows for.
  r.setAdminHandler([](const brokersim::Request& req, brokersim::Reply* reply) {
    reply->data = "<Broker><OverallCompletionCode result=\"success\"/><Echo>" + brokersim::xmlEscape(req.data) +
                   "</Echo></Broker>";
  });
  ZVX_Qmgr_Dispatcher* d = startDispatcher();
  ASSERT_TRUE(ready(d));
  std::vector<ZVX_Qmgr_TRBXCommand*> cs;
  for (int i = 0; i < 5; ++i) {
    cs.push_back(command(d, "<Command n=\"" + std::to_string(i) + "\"/>"));
    // All five are issued before any reply is awaited, so several can be pending together and the
    // matching is put to the test.
    ASSERT_EQ(cs.back()->issueRequest(), 1);
  }
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(handler.waitFor(false, 1, cs[i])) << i;
    auto replies = takeReplies(cs[i]);
    // Exactly one reply each: a reply given to the wrong command would leave one request with none
    // or with two.
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_NE(replies[0].find("n=&quot;" + std::to_string(i) + "&quot;"), std::string::npos) << replies[0];
    EXPECT_EQ(cs[i]->isActive(), 0);
  }
  // What the broker saw.
  for (const brokersim::Request& req : r.adminRequests()) {
    EXPECT_EQ(req.md.MsgType, JXMT_REQUEST);
    EXPECT_EQ(std::string(req.md.Format, 8), JXFMT_XML);
    EXPECT_EQ(req.md.CodedCharSetId, JXCCSI_UTF8);
  }
  EXPECT_EQ(d->getReceiver()->getPendingCount(), 0);
}

// Both halves rest on the time scale: command time-outs are agent seconds of 20 ms, while the
// responder's delays are real milliseconds.
TEST_F(DispatcherTest, TimeoutGivesUpOrKeepsWaiting) {
  startQmgr();
  brokersim::Responder& r = startResponder();
  ZVX_Qmgr_Dispatcher* d = startDispatcher();
  ASSERT_TRUE(ready(d));

  // Given up: the reply that comes later matches nothing.
  r.addFault(brokersim::Target::Admin, brokersim::Fault::Delay, 1, 2500);
  // The time-out of 2 is 40 ms, long before the reply that is held back for 2500 ms.
  ZVX_Qmgr_TRBXCommand* c = command(d, "<late/>", 2);
  ASSERT_EQ(c->issueRequest(), 1);
  ASSERT_TRUE(handler.waitFor(true, 1, c));
  EXPECT_GE(countAt(ZVXA041W, "zvxaqrcv.007"), 1);
  EXPECT_EQ(c->isActive(), 0);
  EXPECT_TRUE(eventually([&] { return countAt(ZVXA040W, "zvxaqrcv.005") == 1; }));
  // The late reply was logged as unknown and not handed over, because giving up had taken the
  // command out of the pending ones.
  EXPECT_EQ(handler.count(false, c), 0);

  // Kept waiting once: the reply after the first time-out still finds it.
  handler.setKeepWaiting(1);
  // 75 agent seconds are 1.5 s: the reply comes between the two time-outs.
  r.addFault(brokersim::Target::Admin, brokersim::Fault::Delay, 1, 2200);
  ZVX_Qmgr_TRBXCommand* k = command(d, "<patient/>", 75);
  ASSERT_EQ(k->issueRequest(), 1);
  ASSERT_TRUE(handler.waitFor(false, 1, k));
  // Exactly one time-out was reported: the first kept the command pending, and the reply came
  // before the second was due.
  EXPECT_EQ(handler.count(true, k), 1);
  EXPECT_EQ(takeReplies(k).size(), 1u);
}

// The receiver's get must end in time for the nearest command time-out, so its wait is the
// configured interval, at most 60, lowered by pending commands.
TEST_F(DispatcherTest, GetWaitFollowsTheCommandTimeoutIntervalAndPendingCommands) {
  startQmgr();
  brokersim::Responder& r = startResponder();
  ZVX_Qmgr_Dispatcher* d = startDispatcher();
  ASSERT_TRUE(ready(d));
  EXPECT_TRUE(eventually([&] { return d->getReceiver()->getGetWaitSeconds() == 60; })) << "300 is capped at 60";
  d->termDispatcher(1);
  d->waitForThreadToFinish();

  // Read before the new dispatcher is created, so that the receiver starts with the interval of
  // 30.
  ASSERT_TRUE(parseParms("<ZvxAgent maximumMessageLength='4' commandTimeoutInterval='30'/>"));
  d = startDispatcher();
  ASSERT_TRUE(ready(d));
  EXPECT_TRUE(eventually([&] { return d->getReceiver()->getGetWaitSeconds() == 30; }));
  // A command kept waiting after its time-out has its whole time-out left.
  r.addFault(brokersim::Target::Admin, brokersim::Fault::Drop, 1);
  handler.setKeepWaiting(2);
  ZVX_Qmgr_TRBXCommand* c = command(d, "<slow/>", 10);
  ASSERT_EQ(c->issueRequest(), 1);
  // The pending command's 10 seconds are shorter than the interval of 30 and therefore set the
  // wait.
  EXPECT_TRUE(eventually([&] { return d->getReceiver()->getGetWaitSeconds() <= 10; }));
  // Three time-outs: the two that the handler keeps waiting and the one that gives up.
  ASSERT_TRUE(handler.waitFor(true, 3, c));
  EXPECT_TRUE(eventually([&] { return d->getReceiver()->getGetWaitSeconds() == 30; })) << "given up: the cap again";
}

// With the start flag off the receiver counts as receiving but takes nothing from the queue and
// expires nothing, so the reply has to survive there until the flag is set.
TEST_F(DispatcherTest, NothingIsReadOrTimedOutWhileTheStartFlagIsOff) {
  startQmgr();
  brokersim::Responder& r = startResponder();
  ZVX_Qmgr_Dispatcher* d = startDispatcher(0, 0);
  ASSERT_TRUE(ready(d));
  // One agent second is 20 ms, so the pause of 300 ms below covers 15 time-outs.
  ZVX_Qmgr_TRBXCommand* c = command(d, "<held/>", 1);
  ASSERT_EQ(c->issueRequest(), 1);
  ASSERT_TRUE(eventually([&] { return r.repliesSent() == 1; }));
  // Many of the command's time-outs pass.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(handler.all().size(), 0u) << "neither the reply nor the time-out";
  d->setStartReceiveMsg(1);
  // The waiting reply is delivered although the command's time-out has long passed.
  ASSERT_TRUE(handler.waitFor(false, 1, c)) << "the reply waited on the queue";
}

// The first reply completes the command and removes it from the pending ones, so the second finds
// no request and is logged instead of reaching the handler.
TEST_F(DispatcherTest, DuplicateRepliesAfterTheFirstMatchNothing) {
  startQmgr();
  brokersim::Responder& r = startResponder();
  ZVX_Qmgr_Dispatcher* d = startDispatcher();
  ASSERT_TRUE(ready(d));
  r.addFault(brokersim::Target::Admin, brokersim::Fault::Duplicate, 1);
  ZVX_Qmgr_TRBXCommand* c = command(d, "<twice/>");
  ASSERT_EQ(c->issueRequest(), 1);
  ASSERT_TRUE(handler.waitFor(false, 1, c));
  ASSERT_TRUE(eventually([&] { return countAt(ZVXA040W, "zvxaqrcv.005") == 1; }));
  EXPECT_EQ(handler.count(false, c), 1);
}

TEST_F(DispatcherTest, MessagesOverTheMaximumLengthAreTruncatedAndLogged) {
  startQmgr();
  brokersim::Responder& r = startResponder();
  ZVX_Qmgr_Dispatcher* d = startDispatcher();
  ASSERT_TRUE(ready(d));
  struct Case {
    size_t bytes;
    uint32_t delivered;
    int logged;
  };
  // The receiver reads up to one byte more than the limit of 4096, which shows that a message is
  // too long. 4096 bytes arrive whole without a log entry, 4097 arrive whole but are logged, and
  // 10000 are cut to 4097 and logged.
  const Case cases[] = {{4096, 4096, 0}, {4097, 4097, 1}, {10000, 4097, 1}, {100, 100, 0}};
  // The captured messages are not cleared between the cases, so the expected number is a running
  // total: 0, 1, 2, 2.
  int expectedLogs = 0;
  for (const Case& k : cases) {
    r.addFault(brokersim::Target::Admin, brokersim::Fault::Oversize, 1, static_cast<long>(k.bytes));
    ZVX_Qmgr_TRBXCommand* c = command(d, "<big/>");
    ASSERT_EQ(c->issueRequest(), 1);
    ASSERT_TRUE(handler.waitFor(false, 1, c)) << k.bytes;
    // getNextReply hands the message over, and the caller deletes it.
    std::unique_ptr<ZVX_JX_Message> m(c->getNextReply());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->dataLength(), k.delivered) << k.bytes;
    EXPECT_LE(m->bufferLength(), 4097u) << "the buffer fits the data";
    expectedLogs += k.logged;
    EXPECT_EQ(countAt(ZVXA158E, "zvxaqrcv.009"), expectedLogs) << k.bytes;
  }
}

// When the receiver ends, every pending command must still be reported to its handler, or its
// issuer would wait for an answer that cannot come.
TEST_F(DispatcherTest, PendingCommandsTimeOutWith2059WhenTheReceiverEnds) {
  startQmgr();
  brokersim::Responder& r = startResponder();
  ZVX_Qmgr_Dispatcher* d = startDispatcher();
  ASSERT_TRUE(ready(d));
  r.addFault(brokersim::Target::Admin, brokersim::Fault::Drop, 2);
  // 1000 agent seconds are 20 real seconds, so the time-outs seen below come from the receiver's
  // end and not from the clock.
  ZVX_Qmgr_TRBXCommand* a = command(d, "<a/>", 1000);
  ZVX_Qmgr_TRBXCommand* b = command(d, "<b/>", 1000);
  ASSERT_EQ(a->issueRequest(), 1);
  ASSERT_EQ(b->issueRequest(), 1);
  ASSERT_TRUE(r.waitForAdminCount(2, qmtest::kWaitMillis));
  ASSERT_TRUE(eventually([&] { return d->getReceiver()->getPendingCount() == 2; }));
  handler.setKeepWaiting(5);  // ignored when the receiver ends
  d->termDispatcher(1);
  d->waitForThreadToFinish();
  // Read after the thread has finished, so no further event can be added.
  auto events = handler.all();
  ASSERT_EQ(events.size(), 2u);
  for (auto& e : events) {
    EXPECT_TRUE(e.timeout);
    EXPECT_EQ(e.lastPutRC, JXRC_Q_MGR_NOT_AVAILABLE);
  }
  EXPECT_EQ(a->isActive(), 0);
  EXPECT_EQ(b->isActive(), 0);
  EXPECT_EQ(d->getReceiver()->getPendingCount(), 0);
}

// The put happens after issueRequest has returned 1, so its failure cannot show in that result.
// The command stays pending, and the reason reaches the handler with the time-out.
TEST_F(DispatcherTest, FailedPutKeepsTheCommandPendingUntilItsTimeout) {
  startQmgr();
  startResponder();
  ZVX_Qmgr_Dispatcher* d = startDispatcher();
  ASSERT_TRUE(ready(d));
  // Makes one put to the administration queue fail with reason 2053, the value expected below as
  // the last put code.
  admin({"fail", "put", brokersim::kAdminQueue, "1", "2053"});
  ZVX_Qmgr_TRBXCommand* c = command(d, "<full/>", 2);
  ASSERT_EQ(c->issueRequest(), 1);
  ASSERT_TRUE(handler.waitFor(true, 1, c));
  EXPECT_EQ(handler.all().back().lastPutRC, 2053);
  EXPECT_EQ(countAt(ZVXA039E, "zvxaqdsp.008"), 1);
  EXPECT_EQ(countAt(ZVXA047W, "zvxaqopn.018"), 1);
  EXPECT_TRUE(d->isConnected()) << "not a quiescing reason";
}

// A get that keeps failing: the receiver waits between gets (one second,
// doubled up to the collector's interval) and logs the failure once; the
// first good get ends the run with its count and the wait.
TEST_F(DispatcherTest, PersistentGetFailureBacksOffAndIsLoggedOncePerRun) {
  startQmgr();
  startResponder();
  ZVX_Qmgr_Dispatcher* d = startDispatcher();
  // With a ceiling of 8 the waits run 1, 2, 4, 8 and then stay at 8.
  d->setGetRetryCeiling(8);
  ASSERT_TRUE(ready(d));
  ZVX_Qmgr_Receiver* r = d->getReceiver();
  // The fault stays in force until clear-faults below.
  admin({"fail", "get", "*", "-1", "2016"});
  // The get waiting when the fault came ends with a message of its own.
  ZVX_Qmgr_TRBXCommand* c = command(d, "<during/>", 400);
  // Its time-out of 400 is 8 real seconds, while the waits 1 + 2 + 4 + 8 add up to 15 agent
  // seconds or 0.3 s, so the command is still pending when the gets work again.
  ASSERT_EQ(c->issueRequest(), 1);
  std::vector<int> waits;
  ASSERT_TRUE(eventually([&] {
    int w = r->getRetryWaitSeconds();
    // Stores a wait when it differs from the last one stored, so repeated polls of the same step
    // leave one entry.
    if (w > 0 && (waits.empty() || waits.back() != w)) waits.push_back(w);
    return w == 8 && waits.size() >= 3;
  }));
  // Seen by polling, so steps may be missed: growing powers of two up to the ceiling.
  for (size_t i = 0; i < waits.size(); ++i) {
    // A power of two has a single bit set, so the result is 0: 4 & 3 is 0, while 6 & 5 is 4.
    EXPECT_EQ(waits[i] & (waits[i] - 1), 0) << waits[i];
    if (i > 0) {
      EXPECT_GT(waits[i], waits[i - 1]);
    }
  }
  EXPECT_EQ(countAt(ZVXA120E, "zvxaqrcv.006"), 1);
  EXPECT_EQ(countAt(ZVXA046W, "zvxaqopn.016"), 1);
  EXPECT_EQ(capture.count(ZVXA168I), 0) << "the run goes on";

  admin({"clear-faults"});
  ASSERT_TRUE(handler.waitFor(false, 1, c)) << "the reply is got once the fault is cleared";
  EXPECT_TRUE(eventually([&] { return r->getRetryWaitSeconds() == 0; }));
  std::string queue = r->getActualReplyQName();
  bool ended = false, openEnded = false;
  for (auto& m : capture.messages()) {
    if (m.index != ZVXA168I) continue;
    // The receiver and the open queue each end a run of their own. The inserts begin with the
    // message that was being repeated and the queue name; rfind with position 0 tests that
    // beginning and leaves the count after it open.
    ended |= m.key == "zvxaqrcv.011" && m.inserts.rfind("ZVXA120E|" + queue + "|", 0) == 0;
    openEnded |= m.key == "zvxaqopn.023" && m.inserts.rfind("ZVXA046W|" + queue + "|", 0) == 0;
  }
  EXPECT_TRUE(ended && openEnded) << "each run ends with its count";
  EXPECT_EQ(countAt(ZVXA120E, "zvxaqrcv.006"), 1);
  EXPECT_EQ(countAt(ZVXA046W, "zvxaqopn.016"), 1);
}

// The accepted user shows in the message the broker receives. The refused one has 13 characters;
// its command is still taken by issueRequest and ends by time-out with a put code other than 0.
TEST_F(DispatcherTest, AlternateUserPutsUnderThatUserAndLongerUsersAreRefused) {
  startQmgr();
  brokersim::Responder& r = startResponder();
  ZVX_Qmgr_Dispatcher* d = startDispatcher();
  ASSERT_TRUE(ready(d));
  ZVX_Qmgr_TRBXCommand* c = command(d, "<alt/>");
  c->setAlternateUserId("ALTUSR");
  ASSERT_EQ(c->issueRequest(), 1);
  ASSERT_TRUE(handler.waitFor(false, 1, c));
  // Also the baseline for the last check: the count must still be 1 after the refused command.
  ASSERT_EQ(r.adminCount(), 1);
  EXPECT_EQ(r.adminRequests()[0].userId(), "ALTUSR");

  ZVX_Qmgr_TRBXCommand* longer = command(d, "<altlong/>", 2);
  longer->setAlternateUserId("USER123456789");
  ASSERT_EQ(longer->issueRequest(), 1);
  ASSERT_TRUE(handler.waitFor(true, 1, longer));
  EXPECT_EQ(countAt(ZVXA074E, "zvxaqopn.020"), 1);
  EXPECT_NE(handler.all().back().lastPutRC, 0);
  EXPECT_EQ(r.adminCount(), 1) << "nothing was put";
}

TEST_F(DispatcherTest, RetainFlagZeroClosesTheBrokerQueuesAfterEachBatch) {
  startQmgr();
  startResponder();
  ZVX_Qmgr_Dispatcher* d = startDispatcher();
  ASSERT_TRUE(ready(d));
  // Reads the number of output handles from the queue manager's list: it finds the queue's name,
  // then the next output= and skips its 7 characters. The blank after the name stops a longer name
  // with the same beginning from matching. A queue not in the list gives -1.
  auto outputCount = [&](const char* queue) {
    std::string list = admin({"list"});
    size_t at = list.find(std::string(queue) + " ");
    if (at == std::string::npos) return -1;
    size_t o = list.find("output=", at);
    return std::atoi(list.c_str() + o + 7);
  };
  EXPECT_EQ(outputCount(brokersim::kAdminQueue), 1);
  EXPECT_EQ(outputCount(brokersim::kControlQueue), 1);
  // Takes effect without a command being issued: both queues are closed while the dispatcher is
  // idle.
  d->retainBrokerResources(0);
  auto bothClosed = [&] {
    return outputCount(brokersim::kAdminQueue) == 0 && outputCount(brokersim::kControlQueue) == 0;
  };
  ASSERT_TRUE(eventually(bothClosed));
  // Two rounds show that opening for the put and closing afterwards repeat, and are not a single
  // event after the flag changed.
  for (int i = 0; i < 2; ++i) {
    ZVX_Qmgr_TRBXCommand* c = command(d, "<again/>");
    ASSERT_EQ(c->issueRequest(), 1);
    ASSERT_TRUE(handler.waitFor(false, 1, c)) << "opened again before the put";
    EXPECT_TRUE(eventually(bothClosed));
  }
}

// Adds a matching pair of registration and deregistration for one topic. Both carry the same
// correlation identifier, so the receiver has to tell their replies apart by more than the
// identifier.
class RegistrationTest : public QmgrEnv {
 protected:
  ZVX_Qmgr_Subscription* reg(ZVX_Qmgr_Dispatcher* d) {
    return subscription(d, qmtest::registrationMessage("RegSub", "$SYS/Broker/B1/#", "A1::ZVXAgent Events"));
  }
  // Passing the registration as original ties the two together, so that completing the withdrawal
  // also ends the registration.
  ZVX_Qmgr_Subscription* dereg(ZVX_Qmgr_Dispatcher* d, ZVX_Qmgr_Subscription* original) {
    return subscription(d, qmtest::registrationMessage("DeregSub", "$SYS/Broker/B1/#", "A1::ZVXAgent Events"),
                        original);
  }
  // The queue manager, the responder, a dispatcher reading its reply queue
  // and a registration the broker has answered: dispatcher, registration.
  void startRegistered() {
    // Leaves a single control request and a single reply behind, so tests that call it count on
    // from 1. A fatal assertion in here returns from this helper alone, which is why callers wrap
    // it in ASSERT_NO_FATAL_FAILURE.
    startQmgr();
    startResponder();
    dispatcher = startDispatcher();
    ASSERT_TRUE(ready(dispatcher));
    registration = reg(dispatcher);
    ASSERT_EQ(registration->issueRequest(), 1);
    ASSERT_TRUE(handler.waitFor(false, 1, registration));
  }
  ZVX_Qmgr_Dispatcher* dispatcher = nullptr;
  ZVX_Qmgr_Subscription* registration = nullptr;
};

// Follows one registration through its life: the message put for it, the publications that arrive
// on it, its withdrawal, and a publication that comes after that.
TEST_F(RegistrationTest, RegisteredPublishedAndWithdrawn) {
  ASSERT_NO_FATAL_FAILURE(startRegistered());
  brokersim::Responder& r = *responder;
  ZVX_Qmgr_Dispatcher* d = dispatcher;
  ZVX_Qmgr_Subscription* s = registration;
  ASSERT_EQ(r.controlCount(), 1);
  const brokersim::Request put = r.controlRequests()[0];
  EXPECT_EQ(std::string(put.md.Format, 8), JXFMT_RF_HEADER_2);
  EXPECT_EQ(put.md.Report & JXRO_PASS_CORREL_ID, JXRO_PASS_CORREL_ID);
  EXPECT_EQ(put.md.MsgType, JXMT_REQUEST);
  EXPECT_EQ(put.replyToQueue(), d->getReceiver()->getActualReplyQName());
  EXPECT_EQ(s->isActive(), 1);
  EXPECT_EQ(s->issueRequest(), 1) << "an active registration counts as accepted while connected";
  EXPECT_EQ(r.controlCount(), 1) << "and is not put again";

  // Publications arrive on the same subscription.
  ASSERT_EQ(r.publish("$SYS/Broker/B1/Status", "<Status/>"), 1);
  // The total is 2 because the broker's answer to the registration was the first reply.
  ASSERT_TRUE(handler.waitFor(false, 2, s));
  auto replies = takeReplies(s);
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_NE(replies[0].find("<Completion>ok</Completion>"), std::string::npos);
  EXPECT_NE(replies[1].find("<Status/>"), std::string::npos);

  // Withdrawn: both requests leave, a later publication matches nothing.
  ZVX_Qmgr_Subscription* w = dereg(d, s);
  ASSERT_EQ(w->issueRequest(), 1);
  ASSERT_TRUE(handler.waitFor(false, 1, w));
  // The deregistration goes out as a datagram, while the registration above was put as a request.
  EXPECT_EQ(r.controlRequests().back().md.MsgType, JXMT_DATAGRAM);
  EXPECT_EQ(s->isActive(), 0);
  EXPECT_EQ(w->isActive(), 0);
  EXPECT_EQ(d->getReceiver()->getSubscriptionCount(), 0);
  EXPECT_TRUE(r.registrations().empty());
  std::string publication = brokersim::rfh2Message(brokersim::publicationFolder("$SYS/Broker/B1/Status", false));
  // Put straight on the reply queue, because the responder no longer has a registration to publish
  // to. The withdrawn registration's identifier makes it look like one of its publications.
  ASSERT_TRUE(putRaw(d->getReceiver()->getActualReplyQName(), publication, s->getRequest()->correlationIdPointer(),
                     JXFMT_RF_HEADER_2));
  EXPECT_TRUE(eventually([&] { return countAt(ZVXA040W, "zvxaqrcv.005") == 1; }));
}

// Two other requests are outstanding or active first, an unanswered command and the live
// registration, to show that neither is taken for a withdrawal.
TEST_F(RegistrationTest, OnlyAnUnansweredDeregistrationIsAPendingWithdrawal) {
  ASSERT_NO_FATAL_FAILURE(startRegistered());
  brokersim::Responder& r = *responder;
  ZVX_Qmgr_Dispatcher* d = dispatcher;
  r.addFault(brokersim::Target::Admin, brokersim::Fault::Drop, 1);
  ZVX_Qmgr_TRBXCommand* unanswered = command(d, "<unanswered/>");
  ASSERT_EQ(unanswered->issueRequest(), 1);
  EXPECT_EQ(d->hasPendingWithdrawals(), 0) << "neither a registration nor a command";

  r.addFault(brokersim::Target::Control, brokersim::Fault::Drop, 1);
  ZVX_Qmgr_Subscription* w = dereg(d, registration);
  ASSERT_EQ(w->issueRequest(), 1);
  // 2 counts the registration too; reaching it shows that the deregistration has arrived at the
  // broker and that its answer was dropped.
  ASSERT_TRUE(eventually([&] { return r.controlCount() == 2; }));
  EXPECT_EQ(d->hasPendingWithdrawals(), 1) << "put, not answered";
}

// While a deregistration waits for its answer, a publication with the same correlation identifier
// must not be mistaken for that answer, nor reported as an unknown message.
TEST_F(RegistrationTest, LatePublicationForADeregistrationIsDiscarded) {
  startQmgr();
  brokersim::Responder& r = startResponder();
  ZVX_Qmgr_Dispatcher* d = startDispatcher();
  ASSERT_TRUE(ready(d));
  ZVX_Qmgr_Subscription* s = reg(d);
  ASSERT_EQ(s->issueRequest(), 1);
  ASSERT_TRUE(handler.waitFor(false, 1, s));
  // The broker's answer to the deregistration is slow and refuses it.
  r.addFault(brokersim::Target::Control, brokersim::Fault::Delay, 1, 800);
  r.setControlHandler([](const brokersim::Request&, const brokersim::PubSubCommand& c, brokersim::Reply* reply) {
    if (c.command == "DeregSub") reply->data = brokersim::rfh2Message(brokersim::responseFolder("error", 3012));
  });
  ZVX_Qmgr_Subscription* w = dereg(d, s);
  ASSERT_EQ(w->issueRequest(), 1);
  // The broker now has the deregistration but holds its answer back for 800 ms, which leaves the
  // time to put the publication first.
  ASSERT_TRUE(r.waitForControlCount(2, qmtest::kWaitMillis));
  std::string publication = brokersim::rfh2Message(brokersim::publicationFolder("$SYS/Broker/B1/Status", false));
  ASSERT_TRUE(putRaw(d->getReceiver()->getActualReplyQName(), publication, s->getRequest()->correlationIdPointer(),
                     JXFMT_RF_HEADER_2));
  ASSERT_TRUE(handler.waitFor(false, 1, w));
  // The 1 is the answer to the registration itself, received before the withdrawal began.
  EXPECT_EQ(handler.count(false, s), 1) << "the late publication went to neither";
  EXPECT_EQ(countAt(ZVXA040W, "zvxaqrcv.005"), 0);
  EXPECT_TRUE(loggedWith(ZVXA124W, "zvxaqrcv.008", qm + "|error|3012"));
  EXPECT_EQ(d->getReceiver()->getSubscriptionCount(), 0) << "completed even though not ok";
}

// After a reconnect the dispatcher has to put active registrations again by itself; the test does
// not call issueRequest a second time.
TEST_F(RegistrationTest, PutAgainAfterAReconnect) {
  startQmgr();
  brokersim::Responder& r = startResponder();
  ZVX_Qmgr_Dispatcher* d = startDispatcher();
  ASSERT_TRUE(ready(d));
  ZVX_Qmgr_Subscription* s = reg(d);
  ASSERT_EQ(s->issueRequest(), 1);
  ASSERT_TRUE(handler.waitFor(false, 1, s));
  // Every connection breaks: the dispatcher disconnects and connects again.
  admin({"break"});
  ASSERT_TRUE(r.waitForControlCount(2, qmtest::kWaitMillis)) << "registered again";
  ASSERT_TRUE(handler.waitFor(false, 2, s));
  // Waits until the new connection is in use, since a command issued while disconnected is
  // refused.
  ASSERT_TRUE(ready(d));
  EXPECT_EQ(r.registrations().size(), 1u);
  ZVX_Qmgr_TRBXCommand* c = command(d, "<after/>");
  ASSERT_EQ(c->issueRequest(), 1);
  ASSERT_TRUE(handler.waitFor(false, 1, c));
}

// A refusal is still handed over as a reply, but it leaves the registration inactive. That makes
// the next issueRequest put it again, where an active registration would just be accepted.
TEST_F(RegistrationTest, RefusedRegistrationIsPutAgainWhenIssuedAgain) {
  startQmgr();
  brokersim::Responder& r = startResponder();
  ZVX_Qmgr_Dispatcher* d = startDispatcher();
  ASSERT_TRUE(ready(d));
  r.addFault(brokersim::Target::Control, brokersim::Fault::Fail, 1, 3001);
  ZVX_Qmgr_Subscription* s = reg(d);
  ASSERT_EQ(s->issueRequest(), 1);
  ASSERT_TRUE(handler.waitFor(false, 1, s));
  // Polled, because the handler having been told does not by itself show that the flag has
  // changed.
  EXPECT_TRUE(eventually([&] { return s->isActive() == 0; }));
  EXPECT_TRUE(r.registrations().empty());
  ASSERT_EQ(s->issueRequest(), 1);
  ASSERT_TRUE(r.waitForControlCount(2, qmtest::kWaitMillis));
  ASSERT_TRUE(handler.waitFor(false, 2, s));
  EXPECT_EQ(s->isActive(), 1);
  EXPECT_EQ(r.registrations().size(), 1u);
  EXPECT_EQ(d->getReceiver()->getSubscriptionCount(), 1);
}

// The quiesce waits for all connections to go, so it can end only if the dispatcher lets go of its
// own. The dispatcher then has to find the restarted queue manager by its retries.
TEST_F(DispatcherTest, QuiescingQueueManagerMakesTheDispatcherReconnect) {
  startQmgr();
  startResponder();
  ZVX_Qmgr_Dispatcher* d = startDispatcher();
  ASSERT_TRUE(ready(d));
  std::string error;
  // Ends once every connection, ours and the responder's, has gone.
  ASSERT_TRUE(JxAdmin::quiesceQmgr(qm, true, &error)) << error;
  EXPECT_FALSE(JxAdmin::isRunning(qm));
  EXPECT_TRUE(eventually([&] { return !d->isConnected(); }));
  // Counted after the disconnect was seen, so a higher number proves a fresh attempt and not an
  // earlier one.
  int retries = countAt(ZVXA037W, "zvxaqdsp.004");
  ASSERT_TRUE(eventually([&] { return countAt(ZVXA037W, "zvxaqdsp.004") > retries; }));
  startQmgr();
  ASSERT_TRUE(ready(d));
  ZVX_Qmgr_TRBXCommand* c = command(d, "<back/>");
  ASSERT_EQ(c->issueRequest(), 1);
  ASSERT_TRUE(handler.waitFor(false, 1, c));
}

// The slot belongs to the agent as a whole and not to one queue manager or dispatcher. It becomes
// free again when the connection holding it is deleted.
TEST_F(DispatcherTest, OnlyTheFirstConnectionTakesTheInProcessSlot) {
  startQmgr();
  startResponder();
  ZVX_Qmgr_Dispatcher* first = startDispatcher();
  ASSERT_TRUE(ready(first));
  ASSERT_EQ(first->getConnection()->holdsInProcessSlot(), 1);
  // Another broker's connection, even to the same queue manager, is not served in process.
  ZVX_Qmgr_Dispatcher* second = startDispatcher();
  // The second connection may succeed or fail here; the slot check below applies to both outcomes.
  ASSERT_TRUE(eventually([&] { return second->isConnected() || countAt(ZVXA037W, "zvxaqdsp.004") >= 1; }));
  ASSERT_NE(second->getConnection(), nullptr);
  EXPECT_EQ(second->getConnection()->holdsInProcessSlot(), 0);
  second->termDispatcher(1);
  second->waitForThreadToFinish();
  // Deleting the in-process connection gives the slot back.
  first->termDispatcher(1);
  first->waitForThreadToFinish();
  EXPECT_EQ(first->getConnection(), nullptr);
  EXPECT_EQ(agent->agentQMProcessAvailable(), 1);
}

// The queue manager is not started, so the dispatcher is still retrying when it is told to end.
// The connection it was trying with must be deleted and its slot returned.
TEST_F(DispatcherTest, TerminateDuringConnectRetriesEndsAtOnce) {
  ZVX_Qmgr_Dispatcher* d = startDispatcher();
  ASSERT_TRUE(eventually([&] { return countAt(ZVXA037W, "zvxaqdsp.004") >= 1; }));
  d->termDispatcher(1);
  d->waitForThreadToFinish();
  EXPECT_EQ(d->getConnection(), nullptr) << "shut down and deleted";
  EXPECT_EQ(countAt(ZVXA038W, "zvxaqdsp.005"), 0) << "no queue was opened";
  EXPECT_EQ(agent->agentQMProcessAvailable(), 1) << "the slot was given back";
}

// The listener has to be notified in both outcomes, or a start that waits for it would hang while
// a queue manager is down.
TEST_F(DispatcherTest, StartupListenerIsToldWhenRequestsCanBeAcceptedOrTheConnectFailed) {
  struct Case {
    const char* name;
    bool qmgrUp;
  };
  // Down first: the queue manager is started for the second case.
  const Case cases[] = {{"queue manager down", false}, {"receiver receiving", true}};
  startResponder();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    if (k.qmgrUp) startQmgr();
    ZVX_Thread listener;  // never started: only its notification is used
    ZVX_Qmgr_Dispatcher* d = startDispatcher(0, 1, &listener);
    ASSERT_EQ(listener.waitForNotifyMillis(qmtest::kWaitMillis), 1);
    EXPECT_EQ(d->isStartupSettled(), 1);
    if (k.qmgrUp) {
      EXPECT_EQ(d->isConnected(), 1);
      EXPECT_EQ(d->getReceiver()->isReceiving(), 1);
      ZVX_Qmgr_TRBXCommand* c = command(d, "<first/>");
      // No polling before this call: the notification alone must mean that commands are accepted.
      EXPECT_EQ(c->issueRequest(), 1) << "accepted at once";
      EXPECT_TRUE(handler.waitFor(false, 1, c));
    } else {
      EXPECT_EQ(d->isConnected(), 0);
      EXPECT_GE(countAt(ZVXA037W, "zvxaqdsp.004"), 1);
    }
    // Ended within the loop body, while listener still exists, because the dispatcher was given
    // its address.
    d->termDispatcher(1);
    d->waitForThreadToFinish();
  }
}

TEST_F(DispatcherTest, WakeUpLeftOnTheReplyQueueIsDroppedWithoutAWord) {
  startQmgr(true);  // a local reply queue keeps what is left on it
  startResponder();
  // An empty message in the wake-up format, left before any dispatcher runs, as if by an earlier
  // one.
  ASSERT_TRUE(putRaw(replyQueue, "", nullptr, ZVX_Qmgr_Receiver::kWakeFormat));
  ZVX_Qmgr_Dispatcher* d = startDispatcher();
  ASSERT_TRUE(ready(d));
  ZVX_Qmgr_TRBXCommand* c = command(d, "<after-wake/>");
  ASSERT_EQ(c->issueRequest(), 1);
  // The reply is queued behind the wake-up, so once it is handled the wake-up has been read as
  // well and the count of 0 below is conclusive.
  ASSERT_TRUE(handler.waitFor(false, 1, c));
  EXPECT_EQ(countAt(ZVXA040W, "zvxaqrcv.005"), 0) << "never logged as unknown";
}

// Works on open queues directly, without dispatcher or receiver threads. The queue manager runs
// and TEST.Q exists before each test.
class OpenQueueTest : public QmgrEnv {
 protected:
  void SetUp() override {
    QmgrEnv::SetUp();
    startQmgr();
    admin({"define", "local", "TEST.Q"});
  }
  // Never started, so it has no connection to share: a queue needs a connection of its own to open
  // with it.
  ZVX_Qmgr_Dispatcher idle{"ZVXTQM", "ZVX.AGENT.REPLY.QUEUE", "SYSTEM.BROKER.MODEL.QUEUE", 0};
};

// Each case puts one message and gets it with the given buffer length. The shorter of the two is
// delivered, so 4500 bytes in a buffer of 10000 give 4500, and 5000 in 4096 give 4096.
TEST_F(OpenQueueTest, InProcessGetSizesItsBufferFromTheMessage) {
  struct Case {
    size_t length;
    int bufferLength;
    uint32_t delivered;
    int reason;
  };
  const Case cases[] = {
      {10000, 4097, 4097, JXRC_TRUNCATED_MSG_ACCEPTED},
      {5000, 4097, 4097, JXRC_TRUNCATED_MSG_ACCEPTED},
      {4500, 10000, 4500, 0},
      {3000, 4097, 3000, 0},
      {5000, 4096, 4096, JXRC_TRUNCATED_MSG_ACCEPTED},
  };
  // The 1 after the open options asks for a connection of its own, which is needed because idle
  // has none.
  ZVX_Qmgr_OpenQueue q(&idle, "TEST.Q", nullptr, JXOO_INPUT_EXCLUSIVE, 1, 0);
  ASSERT_TRUE(q.isOpen());
  for (const Case& k : cases) {
    ASSERT_TRUE(putRaw("TEST.Q", std::string(k.length, 'd'), nullptr, JXFMT_NONE));
    ZVX_JX_Message m;
    JXGMO gmo = JXGMO_DEFAULT;
    gmo.Options = 0x12005;
    gmo.WaitInterval = 1000;
    ASSERT_EQ(q.get(&m, &gmo, k.bufferLength), 1) << k.length;
    EXPECT_EQ(m.dataLength(), k.delivered) << k.length;
    EXPECT_EQ(m.bufferLength(), k.delivered) << "shrunk to the data";
    // A cut message still counts as a successful get: the return value is 1 and the last code 0,
    // so callers have to judge by the length.
    EXPECT_EQ(q.getLastRC(), 0);
  }
  ZVX_JX_Message empty;
  JXGMO gmo = JXGMO_DEFAULT;
  gmo.Options = 0x12005;
  gmo.WaitInterval = 10;
  // The loop has emptied the queue. Finding no message returns 0 with a reason, but it is neither
  // an error nor logged, as it is the usual end of a wait.
  EXPECT_EQ(q.get(&empty, &gmo, 4097), 0);
  EXPECT_EQ(q.getLastRC(), JXRC_NO_MSG_AVAILABLE);
  EXPECT_EQ(q.isErrorRC(), 0);
  EXPECT_EQ(capture.count(ZVXA046W), 0);
}

TEST_F(OpenQueueTest, UnknownQueueWithoutModelStaysClosed) {
  ZVX_Qmgr_OpenQueue q(&idle, "NO.SUCH.Q", nullptr, JXOO_INPUT_EXCLUSIVE, 1, 0);
  EXPECT_FALSE(q.isOpen());
  EXPECT_EQ(q.getLastRC(), JXRC_UNKNOWN_OBJECT_NAME);
  EXPECT_EQ(q.isErrorRC(), 1);
  EXPECT_EQ(countAt(ZVXA044W, "zvxaqopn.009"), 1);
  // Together with the count by key this shows that the failed open is logged exactly once, from
  // one place.
  EXPECT_EQ(capture.count(ZVXA044W), 1);
}

TEST_F(OpenQueueTest, SharedConnectionMissing) {
  // The dispatcher has no connection yet.
  ZVX_Qmgr_OpenQueue q(&idle, "TEST.Q", nullptr, JXOO_OUTPUT, 0, 0);
  EXPECT_FALSE(q.isOpen());
  EXPECT_EQ(q.getLastRC(), 9311);
  EXPECT_EQ(countAt(ZVXA043E, "zvxaqopn.005"), 1);
}

TEST_F(OpenQueueTest, OwnConnectionToAStoppedQueueManager) {
  std::string error;
  // Stopped here by the test; TearDown checks whether it still runs and so skips its own stop.
  ASSERT_TRUE(JxAdmin::stopQmgr(qm, &error)) << error;
  ZVX_Qmgr_OpenQueue q(&idle, "TEST.Q", nullptr, JXOO_INPUT_EXCLUSIVE, 1, 0);
  EXPECT_FALSE(q.isOpen());
  // A queue manager that is not available is treated like a quiescing one, with the same message
  // inserts as a dispatcher's failed connect.
  EXPECT_EQ(q.isQueueManagerQuiescing(), 1);
  EXPECT_TRUE(loggedWith(ZVXA037W, "zvxaqopn.003", qm + "|2059"));
}

}  // namespace

namespace {

// The responder program, started by absolute path, answers a command.
TEST_F(QmgrEnv, ResponderProgramAnswersUntilTerminated) {
  // Uses no agent code for the exchange: the test acts as the client of the separate responder
  // process, which reaches the same queue manager through JX_DATA_DIR.
  startQmgr();
  admin({"define", "local", "TEST.REPLY"});
  std::string out = dir.file("responder.out");
  zvxtest::Process p = zvxtest::spawn(ZVX_BINARY_DIR "/tools/brokersim/responder/brokersim-responder",
                                      {"brokersim-responder", qm, "--fault", "admin", "duplicate", "1"},
                                      {{"JX_DATA_DIR", dir.path() + "/jx"}}, out);
  ASSERT_TRUE(eventually([&] { return zvxtest::readFile(out).find("ready") != std::string::npos; }));

  IjxMgr mgr(qm.c_str());
  ASSERT_TRUE(mgr.connect());
  IjxQue adminQ(brokersim::kAdminQueue);
  adminQ.setConnectionReference(mgr);
  adminQ.setOpenOptions(JXOO_OUTPUT);
  ASSERT_TRUE(adminQ.open());
  IjxMsg request;
  request.setMessageType(JXMT_REQUEST);
  request.setFormat(JXFMT_XML);
  // The responder sends its answers to the queue named here, which was defined above.
  request.setReplyToQueueName("TEST.REPLY");
  const std::string xml = "<Broker><Report/></Broker>";
  request.write(xml.size(), xml.data());
  IjxPmo pmo;
  ASSERT_TRUE(adminQ.put(request, pmo));

  IjxQue replyQ("TEST.REPLY");
  replyQ.setConnectionReference(mgr);
  replyQ.setOpenOptions(JXOO_INPUT_EXCLUSIVE);
  ASSERT_TRUE(replyQ.open());
  // Two replies to one request, because the program was started with a duplicate fault for its
  // first administration answer. Both must carry the same correlation identifier and body.
  for (int i = 0; i < 2; ++i) {
    IjxMsg reply;
    IjxGmo3 gmo;
    gmo.setOptions(JXGMO_WAIT | JXGMO_NO_SYNCPOINT);
    gmo.setWaitInterval(qmtest::kWaitMillis);
    ASSERT_TRUE(replyQ.get(reply, gmo)) << i;
    EXPECT_EQ(reply.correlationId(), request.messageId()) << "correlation id = the request's message id";
    EXPECT_EQ(reply.messageType(), JXMT_REPLY);
    std::string text(reply.dataPointer(), reply.dataLength());
    EXPECT_EQ(text, brokersim::successReply());
  }
  replyQ.close();
  adminQ.close();
  mgr.disconnect();

  // The program has to treat the signal as an orderly end: exit code 0 and a closing count in its
  // output. That count is 1, since the duplicated reply does not make a second request.
  p.kill(SIGTERM);
  ASSERT_TRUE(p.wait(qmtest::kWaitMillis));
  EXPECT_EQ(p.exitCode(), 0);
  EXPECT_NE(zvxtest::readFile(out).find("1 administration requests"), std::string::npos) << zvxtest::readFile(out);
}

}  // namespace
