// Requests, commands, subscriptions and the parts of the dispatcher and the
// open queues that need no queue manager.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "zvx_agent.h"
#include "zvx_exception.h"
#include "zvx_logger.h"
#include "zvx_new.h"
#include "zvx_qmgr_command.h"
#include "zvx_qmgr_dispatcher.h"
#include "zvx_qmgr_link.h"
#include "zvx_qmgr_openqueue.h"
#include "zvx_qmgr_receiver.h"
#include "zvx_qmgr_subscription.h"
#include "zvx_test_support.h"
#include "zvx_time.h"

namespace {

// SetUp zeroes this count before each test body, so the tests compare against absolute numbers
// rather than differences.
int gMessagesAlive = 0;

// A message that counts its instances.
class CountedMessage : public ZVX_JX_Message {
 public:
  CountedMessage() { ++gMessagesAlive; }
  // Delegating to the default constructor counts the object exactly once. It also completes the
  // object before write() runs, so a throw from write() would still run the destructor and keep
  // the count balanced.
  explicit CountedMessage(const std::string& text) : CountedMessage() { write(text.size(), text.data()); }
  ~CountedMessage() override { --gMessagesAlive; }
};

// Requests need a non-null handler to get status 0. The tests read waiting replies straight from
// the request, so these callbacks have nothing to do.
class NullHandler : public ZVX_Qmgr_ReplyHandler {
 public:
  int processReply(ZVX_Qmgr_Request*) override { return 0; }
  int processTimeout(ZVX_Qmgr_Request*) override { return 0; }
};

// Goes by the message length, not by a NUL. A null buffer is mapped to an empty string first,
// because constructing std::string from a null pointer is undefined. The message pointer itself
// must not be null.
std::string text(ZVX_JX_Message* m) {
  return m->bufferPointer() ? std::string(m->bufferPointer(), m->messageLength()) : "";
}

// Writes JX_MSG_ID_LENGTH bytes and no terminator, so the target must be at least that long.
void fillId(JXBYTE* id, char c) { std::memset(id, c, JX_MSG_ID_LENGTH); }

class RequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zvxtest::processTraceFile();
    ZVX_Time::setScale(1.0);
    pExcHndlr = ZVX_Exception_Handler::getHandler();
    // The handler outlives a single test. Clearing it here lets a later getExcType() of -1 mean
    // that the code under test left nothing behind.
    pExcHndlr->remove();
    pLogger = &logger;
    gMessagesAlive = 0;
  }
  void TearDown() override {
    // Disarms a failure that a test may have left armed by returning early, so it cannot hit the
    // next test's allocations.
    ZVX_Alloc::failNth(0);
    pExcHndlr->remove();
    // The logger is a fixture member, so the global pointer must be dropped before the fixture is
    // destroyed.
    pLogger = nullptr;
  }
  ZVX_Logger logger;
  zvxtest::MessageCapture capture;
  NullHandler handler;
  // Built with the fixture, before SetUp installs the logger, and destroyed after TearDown has
  // removed it. No test connects it, which is why issued requests are refused or, for a first
  // subscription, merely accepted for later.
  ZVX_Qmgr_Dispatcher dispatcher{"QM1", "ZVX.AGENT.REPLY.QUEUE", "SYSTEM.BROKER.MODEL.QUEUE", 0};
};

TEST_F(RequestTest, RepliesComeOutOldestFirstAndAreOwnedByTheRequest) {
  {
    auto request = std::make_unique<ZVX_Qmgr_Request>(new CountedMessage("request"), &dispatcher, &handler);
    ASSERT_EQ(request->getStatus(), 0);
    EXPECT_EQ(request->getRequestType(), ZVX_Qmgr_Request::PLAIN_REQUEST);
    EXPECT_EQ(request->getNextReply(), nullptr);
    // Each call returns 1 for a reply taken over, not the number of replies waiting; that is what
    // getReplyCount() reports.
    for (const char* t : {"first", "second", "third"}) EXPECT_EQ(request->addReply(new CountedMessage(t)), 1);
    EXPECT_EQ(request->getReplyCount(), 3);
    // getNextReply() removes the reply from the request and passes ownership to the caller, so it
    // has to be held in a unique_ptr.
    std::unique_ptr<ZVX_JX_Message> m(request->getNextReply());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(text(m.get()), "first");
    // Four messages were created. Deleting the fetched one leaves three, all of them owned by the
    // request.
    m.reset();
    EXPECT_EQ(gMessagesAlive, 3);  // the request's message and two replies
    request.reset();
  }
  EXPECT_EQ(gMessagesAlive, 0) << "deleting a request deletes its message and every waiting reply";
}

TEST_F(RequestTest, ConstructionWithoutPartnersIsUnusableAndNeverIssued) {
  struct Case {
    bool message, dispatcher, handler;
  };
  // Each case leaves out exactly one partner, so each of the three checks is proved on its own.
  for (const Case& c : {Case{false, true, true}, Case{true, false, true}, Case{true, true, false}}) {
    capture.clear();
    ZVX_Qmgr_Request r(c.message ? new CountedMessage("x") : nullptr, c.dispatcher ? &dispatcher : nullptr,
                       c.handler ? &handler : nullptr);
    EXPECT_EQ(r.getStatus(), 301);
    EXPECT_EQ(capture.count(ZVXA049E), 1);
    // An unusable request does not even get the issued flag, unlike a sound request that the
    // dispatcher refuses.
    EXPECT_EQ(r.issueRequest(), 0);
    EXPECT_EQ(r.isIssued(), 0);
  }
  // The default constructor supplies no partners at all and ends in the same unusable status.
  ZVX_Qmgr_Request factory;
  EXPECT_EQ(factory.getStatus(), 301);
}

TEST_F(RequestTest, RefusedIssueStillMarksTheRequestIssued) {
  ZVX_Qmgr_Request r(new CountedMessage("x"), &dispatcher, &handler);
  // The dispatcher is not connected: refused.
  EXPECT_EQ(r.issueRequest(), 0);
  // The flag records that an issue was attempted, not that it succeeded. Callers must use the
  // return value or isActive() to learn whether the request was accepted.
  EXPECT_EQ(r.isIssued(), 1);
  EXPECT_EQ(r.isActive(), 0);
}

TEST_F(RequestTest, MatchingRules) {
  JXBYTE a[24], b[24];
  fillId(a, 'A');
  fillId(b, 'B');
  struct Case {
    const char* name;
    bool command;
    const JXBYTE* requestMsgId;
    const JXBYTE* requestCorrelId;
    const JXBYTE* replyCorrelId;
    int expected;
  };
  // A command compares the reply's correlation id with its own message id, while a subscription
  // compares it with its own correlation id. With message id A and correlation id B, a reply
  // carrying A matches only the command and one carrying B only the subscription. Two absent ids
  // do not count as equal.
  const Case cases[] = {
      {"command: correlation id = message id", true, a, b, a, 1},
      {"command: correlation id = its correlation id", true, a, b, b, 0},
      {"command without a message id never matches", true, nullptr, nullptr, nullptr, 0},
      {"subscription: equal correlation ids", false, a, b, b, 1},
      {"subscription: correlation id = message id", false, a, b, a, 0},
      {"subscription with none never matches", false, a, nullptr, nullptr, 0},
  };
  for (const Case& c : cases) {
    // Allocated because the request deletes its message. The reply can live on the stack, since
    // matchReply() only compares it.
    auto* msg = new CountedMessage("m");
    msg->setMessageId(c.requestMsgId);
    msg->setCorrelationId(c.requestCorrelId);
    CountedMessage reply("r");
    reply.setCorrelationId(c.replyCorrelId);
    if (c.command) {
      ZVX_Qmgr_TRBXCommand cmd(msg, &dispatcher, &handler, 45, 0, nullptr, nullptr);
      EXPECT_EQ(cmd.matchReply(&reply), c.expected) << c.name;
    } else {
      ZVX_Qmgr_Subscription sub(msg, &dispatcher, &handler, nullptr);
      EXPECT_EQ(sub.matchReply(&reply), c.expected) << c.name;
    }
  }
}

TEST_F(RequestTest, AddReplyAllocationFailureIsHandledLoggedAndTheReplyDeleted) {
  ZVX_Qmgr_Request r(new CountedMessage("x"), &dispatcher, &handler);
  auto* reply = new CountedMessage("reply");
  ASSERT_EQ(gMessagesAlive, 2);
  // Armed only after both messages exist, so the first allocation to fail is the one inside
  // addReply().
  ZVX_Alloc::failNth(1);
  EXPECT_EQ(r.addReply(reply), 0);
  ZVX_Alloc::failNth(0);
  // Only the request's own message is left. addReply() disposes of the reply on failure too, so
  // the caller must not touch or delete it after the call.
  EXPECT_EQ(gMessagesAlive, 1);
  EXPECT_EQ(r.getReplyCount(), 0);
  EXPECT_EQ(pExcHndlr->getExcType(), -1) << "handled and removed";
  auto msgs = capture.messages();
  // Asserting one match here also guarantees that the loop below really checks a message instead
  // of passing over none.
  ASSERT_EQ(capture.count(ZVXA042E), 1);
  for (auto& m : msgs)
    if (m.index == ZVXA042E) {
      EXPECT_EQ(m.key, "zvxaqreq.003");
      EXPECT_EQ(m.inserts, "QM1");
    }
}

TEST_F(RequestTest, BuildCommand) {
  // A writable array rather than a literal, so that it can be overwritten below to show that the
  // command does not point into it.
  char id1[] = "group-uuid";
  std::unique_ptr<ZVX_Qmgr_TRBXCommand> c(
      ZVX_Qmgr_TRBXCommand::buildCommand("", &dispatcher, &handler, 45, 0, 7, id1, nullptr));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->getStatus(), 0);
  EXPECT_EQ(c->getRequestType(), ZVX_Qmgr_Request::TRBX_COMMAND);
  EXPECT_EQ(c->getRequest()->messageLength(), 0u) << "an empty text gives an empty body";
  EXPECT_EQ(c->getCommandType(), 7);
  EXPECT_EQ(c->getTimeout(), 45);
  std::strcpy(id1, "changed");
  EXPECT_STREQ(c->getId1(), "group-uuid") << "identifiers are copies";
  EXPECT_EQ(c->getId2(), nullptr);
  EXPECT_EQ(c->isIssued(), 0);

  const char* xml = "<Broker uuid=\"u\"><Report/></Broker>";
  c.reset(ZVX_Qmgr_TRBXCommand::buildCommand(xml, &dispatcher, &handler, 45, 0, 0, nullptr, nullptr));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(text(c->getRequest()), xml) << "the text without its NUL";
}

TEST_F(RequestTest, BuildCommandAllocationFailureWithoutTerminateReturnsNull) {
  // Fails the first and then the second allocation made during buildCommand(). Both must give null
  // and leave no pending exception.
  for (int nth : {1, 2}) {
    ZVX_Alloc::failNth(nth);
    std::unique_ptr<ZVX_Qmgr_TRBXCommand> c(
        ZVX_Qmgr_TRBXCommand::buildCommand("<x/>", &dispatcher, &handler, 5, 0, 0, nullptr, nullptr));
    ZVX_Alloc::failNth(0);
    EXPECT_EQ(c, nullptr) << nth;
    EXPECT_EQ(pExcHndlr->getExcType(), -1) << nth;
  }
}

TEST_F(RequestTest, TimeoutCountsWholeSecondsFromTheLastActivation) {
  ZVX_Qmgr_TRBXCommand c(new CountedMessage("x"), &dispatcher, &handler, 45, 0, nullptr, nullptr);
  c.setActive(1);
  // The checks pass explicit times relative to the recorded activation, so no sleeping is needed
  // and the borders are exact to the millisecond.
  int64_t t = c.getActivationMillis();
  ASSERT_NE(t, 0);
  EXPECT_EQ(c.getRemainingTimeAt(t), 45);
  EXPECT_EQ(c.getRemainingTimeAt(t + 45'000), 0) << "not exceeded at t + 45";
  // Elapsed time is cut to whole seconds: 45,999 ms counts as 45, leaving 45 - 45 = 0. Only at
  // 46,000 ms does the result become -1, and a negative value is what marks the timeout as
  // exceeded.
  EXPECT_EQ(c.getRemainingTimeAt(t + 45'999), 0);
  EXPECT_EQ(c.getRemainingTimeAt(t + 46'000), -1) << "exceeded at t + 46";
  EXPECT_EQ(c.timeoutExceeded(), 0);
  c.setActive(0);
  EXPECT_EQ(c.getActivationMillis(), t) << "deactivation keeps the time";
}

TEST_F(RequestTest, AlternateUser) {
  struct Case {
    const char* user;
    int flag;
    const char* messageUser;
  };
  // Twelve characters reach the message's user field and thirteen do not, yet the flag is set in
  // both cases. Null and empty both mean that no alternate user is wanted.
  const Case cases[] = {
      {nullptr, 0, ""},
      {"", 0, ""},
      {"ALTUSR", 1, "ALTUSR"},
      {"USER12345678", 1, "USER12345678"},
      // Never cut to a different identity: kept whole, the put refuses it.
      {"USER123456789", 1, ""},
  };
  for (const Case& k : cases) {
    ZVX_Qmgr_TRBXCommand c(new CountedMessage("x"), &dispatcher, &handler, 45, 0, nullptr, nullptr);
    c.setAlternateUserId(k.user);
    EXPECT_EQ(c.useAlternateUserId(), k.flag) << (k.user ? k.user : "(null)");
    EXPECT_STREQ(c.getRequest()->userId().text(), k.messageUser);
    if (k.flag) {
      // The request keeps the full name even when the message field stays empty, as with the
      // thirteen-character user.
      EXPECT_STREQ(c.getAlternateUserId(), k.user);
    }
  }
}

TEST_F(RequestTest, SubscriptionIssueBeforeConnectIsAcceptedOnce) {
  ZVX_Qmgr_Subscription reg(new CountedMessage("reg"), &dispatcher, &handler, nullptr);
  // Passing the original subscription as the last argument is what makes this one a
  // deregistration.
  ZVX_Qmgr_Subscription dereg(new CountedMessage("dereg"), &dispatcher, &handler, &reg);
  EXPECT_EQ(reg.getRequestType(), ZVX_Qmgr_Request::SUBSCRIPTION);
  EXPECT_EQ(reg.isDeregister(), 0);
  EXPECT_EQ(dereg.isDeregister(), 1);
  EXPECT_EQ(dereg.getOriginalSubscription(), &reg);

  EXPECT_EQ(reg.issueRequest(), 1) << "accepted before the connect";
  EXPECT_EQ(reg.isActive(), 1);
  EXPECT_EQ(reg.isIssued(), 0) << "a subscription does not set the issued flag";
  EXPECT_EQ(reg.issueRequest(), 0) << "an active subscription again: only while connected";

  ZVX_Qmgr_Request command(new CountedMessage("cmd"), &dispatcher, &handler);
  EXPECT_EQ(dispatcher.addRequest(&command), 0) << "requests only while connected";
  EXPECT_EQ(command.isActive(), 0);

  // Starts the quiescing state. The next subscription is new and inactive, just as reg was when it
  // was accepted, so its refusal can only come from this call.
  dispatcher.termDispatcher(0);
  ZVX_Qmgr_Subscription later(new CountedMessage("later"), &dispatcher, &handler, nullptr);
  EXPECT_EQ(later.issueRequest(), 0) << "nothing is accepted while quiescing";
}

TEST_F(RequestTest, DispatcherNames) {
  struct Case {
    const char* qm;
    const char* rq;
    const char* model;
    int status;
  };
  // Two characters over the 48 that are kept. An overlong queue manager name is cut and still
  // gives status 0, whereas an empty or null name gives 309.
  const std::string longName(50, 'Q');
  const Case cases[] = {
      {"QM1", "R", "M", 0},
      {"", "R", "M", 309},
      {"QM1", nullptr, "M", 309},
      {"QM1", "R", "", 309},
      {longName.c_str(), "R", "M", 0},
  };
  for (const Case& c : cases) {
    capture.clear();
    ZVX_Qmgr_Dispatcher d(c.qm, c.rq, c.model, 0);
    EXPECT_EQ(d.getDispatcherStatus(), c.status) << c.qm;
    EXPECT_EQ(capture.count(ZVXA049E), c.status == 309 ? 1 : 0);
    EXPECT_LE(std::strlen(d.getQmgrName()), 48u);
    // Comparing pointers is enough here, because the table holds the very pointer that longName
    // returns and longName is not changed.
    if (c.qm == longName.c_str()) {
      EXPECT_EQ(std::string(d.getQmgrName()), std::string(48, 'Q'));
    }
  }
}

TEST_F(RequestTest, ReasonClasses) {
  struct Case {
    int reason, quiescing, error;
  };
  // The two classes do not overlap in any row, and the first four reasons belong to neither.
  const Case cases[] = {
      {0, 0, 0},    {2033, 0, 0}, {2079, 0, 0}, {2080, 0, 0}, {2009, 1, 0}, {2059, 1, 0},
      {2161, 1, 0}, {2162, 1, 0}, {2202, 1, 0}, {2085, 0, 1}, {2053, 0, 1}, {9310, 0, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZVX_Qmgr_OpenQueue::isQueueManagerQuiescingRC(c.reason), c.quiescing) << c.reason;
    EXPECT_EQ(ZVX_Qmgr_OpenQueue::isErrorRC(c.reason), c.error) << c.reason;
  }
}

TEST_F(RequestTest, DynamicReplyQueueName) {
  struct Case {
    std::string name;
    int exact;
    std::string dynamic;
  };
  // The asterisk is appended only when the name is not exact and has at most 32 characters. So 32
  // characters become 33 with the asterisk, while a name of 33 is left as it is.
  const Case cases[] = {
      {"ZVX.AGENT.REPLY.QUEUE", 0, "ZVX.AGENT.REPLY.QUEUE*"},
      {"ZVX.AGENT.REPLY.QUEUE", 1, "ZVX.AGENT.REPLY.QUEUE"},
      {std::string(32, 'R'), 0, std::string(32, 'R') + "*"},
      {std::string(33, 'R'), 0, std::string(33, 'R')},
  };
  for (const Case& c : cases) {
    capture.clear();
    // Without a dispatcher nothing is opened; the dynamic name is still worked out.
    ZVX_Qmgr_OpenQueue q(nullptr, c.name.c_str(), "SYSTEM.BROKER.MODEL.QUEUE", 0x2004, 1, c.exact);
    EXPECT_FALSE(q.isOpen());
    EXPECT_EQ(std::string(q.getDynamicQName()), c.dynamic) << c.name << " exact " << c.exact;
    EXPECT_EQ(std::string(q.getActualQName()), c.name);
    EXPECT_EQ(capture.count(ZVXA049E), 1);
  }
}

}  // namespace

namespace {

// The receiver's wait after a failed get: one second first, doubled, never
// past the collector's interval (the default ceiling when there is none).
TEST(ReceiverRetryWait, DoublesFromOneSecondUpToTheCeiling) {
  // A previous wait of 64 doubles to 128 and is cut to 120; with a ceiling of 3, a wait of 2
  // becomes 3 rather than 4. A ceiling of zero or below selects the default, so 256 gives 300 and
  // not 512.
  struct Case {
    int previous, ceiling, next;
  } cases[] = {
      {0, 120, 1}, {1, 120, 2}, {2, 120, 4}, {64, 120, 120}, {120, 120, 120},
      {0, 0, 1},   {256, 0, 300}, {300, -1, 300}, {0, 1, 1},  {1, 1, 1},
      {1, 3, 2},   {2, 3, 3},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ZVX_Qmgr_Receiver::nextRetryWait(c.previous, c.ceiling), c.next) << c.previous << " " << c.ceiling;
}

// The agent's mutex through its hold: held for the hold's life, released
// once on every path (at the end, early, after a move), nothing without an agent.
TEST(QmgrLinkHold, HoldsTheAgentLockUntilItEndsOrIsReleased) {
  // The lock is only a pair of counters, so two holds can exist at once on one thread without
  // blocking.
  struct Link : ZVX_QmgrLink {
    int isShutdown() override { return 0; }
    void getAgentLock() override {
      ++takes;
      ++held;
    }
    void releaseAgentLock() override { --held; }
    int agentQMProcessAvailable() override { return 0; }
    void resetQMProcessAvailable() override {}
    int getCommandTimeoutInterval() override { return 0; }
    int getMaximumMessageLength() override { return 0; }
    // takes counts every acquisition and is not reduced; held is the current balance and would
    // turn negative on a double release.
    int takes = 0, held = 0;
  } link;
  {
    ZVX_QmgrLinkHold hold(&link);
    EXPECT_EQ(link.held, 1);
  }
  EXPECT_EQ(link.held, 0);
  {
    ZVX_QmgrLinkHold hold(&link);
    hold.release();
    EXPECT_EQ(link.held, 0);
    // A second release, and then the destructor, must do nothing; otherwise the balance would drop
    // below zero.
    hold.release();
  }
  EXPECT_EQ(link.held, 0);
  {
    ZVX_QmgrLinkHold first(&link);
    // Moving passes on the duty to release without taking the lock again, and leaves the first
    // hold with nothing to release.
    ZVX_QmgrLinkHold moved(std::move(first));
    EXPECT_EQ(link.held, 1);
    ZVX_QmgrLinkHold other(&link);
    // The balance is 2 before this line. The assignment releases the lock that other took for
    // itself and adopts the moved one, leaving 1 for other's destructor.
    other = std::move(moved);
    EXPECT_EQ(link.held, 1) << "the hold moved into lets its own go";
  }
  EXPECT_EQ(link.held, 0);
  // One take in each of the first two blocks and two in the third; the two moves add none.
  EXPECT_EQ(link.takes, 4);
  ZVX_QmgrLinkHold none(nullptr);
  none.release();
}

}  // namespace
