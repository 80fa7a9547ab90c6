// Conformance table: one row per reason code the agent relies on, run through
// the procedural calls and through the classes, against a queue-manager
// server in a separate process.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <future>
#include <string>
#include <tuple>

#include "jx_test_support.h"

namespace {

using jxtest::Client;
using jxtest::Outcome;
using jxtest::Received;

// Declared ahead because the two types need each other: Row takes a Conformance in its function
// pointer, and Conformance has Row in its parameter type.
class Conformance;

// The reason code and the name only build the name of the test. The expected codes are checked
// inside run, so changing reason alone does not change what is tested.
struct Row {
  JXLONG reason;
  const char* name;
  void (*run)(Conformance& t, Client& c);
};

class Conformance : public jxtest::QmgrTest, public ::testing::WithParamInterface<std::tuple<Row, const char*>> {
 public:
  std::unique_ptr<Client> newClient() { return jxtest::makeClient(std::get<1>(GetParam())); }
  // For rows that need a second working connection. A failed connect is recorded with EXPECT
  // because ASSERT cannot be used in a function that returns a value.
  std::unique_ptr<Client> connected() {
    auto c = newClient();
    Outcome o = c->connect(qm);
    EXPECT_TRUE(o.succeeded()) << o.rc;
    return c;
  }
  // A warning counts as success: only JXCC_FAILED may make succeeded() false, in both kinds of
  // client.
  void expectCodes(const Outcome& o, JXLONG cc, JXLONG rc) {
    EXPECT_EQ(o.cc, cc);
    EXPECT_EQ(o.rc, rc);
    EXPECT_EQ(o.succeeded(), cc != JXCC_FAILED);
  }
  const std::string& name() const { return qm; }
};

constexpr JXLONG kInput = JXOO_INPUT_SHARED | JXOO_FAIL_IF_QUIESCING;
// The fail-if-quiescing option is what lets quiescing end a get that would otherwise wait without
// limit.
constexpr JXLONG kGetWait = JXGMO_WAIT | JXGMO_NO_SYNCPOINT | JXGMO_FAIL_IF_QUIESCING;

// The letters a to z repeat, so a truncated message can be recognised by its first bytes. A failed
// put ends only this helper; the calling row goes on.
void putBytes(Client& c, int slot, size_t n) {
  std::string data(n, 'x');
  for (size_t i = 0; i < n; ++i) data[i] = static_cast<char>('a' + i % 26);
  JXMD md;
  ASSERT_TRUE(c.put(slot, data, md).succeeded());
}

bool isDigits(const std::string& s, size_t n) {
  if (s.size() != n) return false;
  for (char ch : s)
    if (ch < '0' || ch > '9') return false;
  return true;
}

// 0: requests and replies between two processes; identifiers and report option 64.
void requestReply(Conformance& t, Client& c) {
  // The replier is a process of its own, so the messages really pass through the queue manager.
  // Its exit status is checked at the end of the row.
  pid_t replier = jxtest::spawnProgram({JX_TEST_REPLIER_PROGRAM, t.name(), "REQ.Q", "2"});
  ASSERT_GT(replier, 0);
  ASSERT_TRUE(c.connect(t.name()).succeeded());
  ASSERT_TRUE(c.open(0, "REQ.Q", JXOO_OUTPUT | JXOO_FAIL_IF_QUIESCING).succeeded());
  // Opening the model queue gives a queue whose name is made from the pattern. The real name has
  // to be asked for afterwards, because the requests must carry it as their reply queue.
  Outcome o = c.open(1, "REPLY.MODEL", JXOO_INPUT_EXCLUSIVE | JXOO_FAIL_IF_QUIESCING, "CLIENT.REPLY.*");
  ASSERT_TRUE(o.succeeded()) << o.rc;
  std::string replyQ = c.openedName(1);
  EXPECT_EQ(replyQ.rfind("CLIENT.REPLY.", 0), 0u) << replyQ;
  EXPECT_GT(replyQ.size(), strlen("CLIENT.REPLY."));

  // The first round asks the replier to pass on the request's CorrelId. In the second no report
  // option is set, and the reply carries the request's MsgId as its CorrelId instead.
  for (bool passCorrel : {true, false}) {
    JXMD md;
    md.MsgType = JXMT_REQUEST;
    md.Report = passCorrel ? JXRO_PASS_CORREL_ID : JXRO_NONE;
    // The text is exactly 24 characters, the size of the field, so no terminator is copied.
    std::memcpy(md.CorrelId, "SUBSCRIPTION-CORREL-0001", 24);
    std::memcpy(md.Format, JXFMT_XML, 8);
    // The field is 48 characters, filled up with blanks and without a terminator, so it is blanked
    // before the name is laid over its start.
    std::memset(md.ReplyToQ, ' ', 48);
    std::memcpy(md.ReplyToQ, replyQ.data(), replyQ.size());
    o = c.put(0, passCorrel ? "hello" : "again", md);
    ASSERT_TRUE(o.succeeded()) << o.rc;
    // A fresh identifier was assigned; the stamps are UTC digits.
    EXPECT_NE(std::memcmp(md.MsgId, JXMI_NONE, 24), 0);
    std::string date(md.PutDate, 8), tod(md.PutTime, 8);
    EXPECT_TRUE(isDigits(date, 8)) << date;
    EXPECT_TRUE(isDigits(tod, 8)) << tod;
    time_t now = time(nullptr);
    struct tm utc;
    gmtime_r(&now, &utc);
    char today[40];
    std::snprintf(today, sizeof today, "%04d%02d%02d", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday);
    int hourNow = utc.tm_hour, hourPut = std::stoi(tod.substr(0, 2));
    // The clock may pass midnight between the put and this check, so another date is accepted in
    // hour 0.
    EXPECT_TRUE(date == today || hourNow == 0) << date << " vs " << today;
    // One step of the hour is allowed: a put at 23 checked at 0 passes because (23 + 1) % 24 is 0.
    EXPECT_TRUE(hourPut == hourNow || (hourPut + 1) % 24 == hourNow) << tod;

    JXMD match;
    std::memcpy(match.CorrelId, passCorrel ? md.CorrelId : md.MsgId, 24);
    Received r;
    o = c.get(1, kGetWait, 10000, 1024, &r, &match, JXMO_MATCH_CORREL_ID);
    ASSERT_TRUE(o.succeeded()) << o.rc;
    t.expectCodes(o, JXCC_OK, JXRC_NONE);
    EXPECT_EQ(r.data, passCorrel ? "reply:hello" : "reply:again");
    EXPECT_EQ(r.md.MsgType, JXMT_REPLY);
    EXPECT_EQ(std::memcmp(r.md.CorrelId, match.CorrelId, 24), 0);
    EXPECT_EQ(std::string(r.md.Format, 8), JXFMT_XML);
  }
  EXPECT_EQ(jxtest::waitProgram(replier), 0);
  EXPECT_TRUE(c.disconnect().succeeded());
}

// 2009: the connection is broken under a client.
void brokenConnection(Conformance& t, Client& c) {
  ASSERT_TRUE(c.connect(t.name()).succeeded());
  ASSERT_TRUE(c.open(0, "Q1", kInput).succeeded());
  t.admin({"break"});
  // The client learns of the break only from its next call, here a get on the queue it still holds
  // open.
  Outcome o = c.get(0, JXGMO_NO_SYNCPOINT, 0, 100, nullptr);
  t.expectCodes(o, JXCC_FAILED, JXRC_CONNECTION_BROKEN);
  auto again = t.connected();  // a new connection works
}

// 2033: a wait runs out.
void noMessage(Conformance& t, Client& c) {
  ASSERT_TRUE(c.connect(t.name()).succeeded());
  ASSERT_TRUE(c.open(0, "Q1", kInput).succeeded());
  Received r;
  // Without the wait option the get returns at once; the one below waits first. Both have to end
  // with the same code.
  t.expectCodes(c.get(0, JXGMO_NO_SYNCPOINT, 0, 100, &r), JXCC_FAILED, JXRC_NO_MSG_AVAILABLE);
  Outcome o = c.get(0, kGetWait, 100, 100, &r);
  t.expectCodes(o, JXCC_FAILED, JXRC_NO_MSG_AVAILABLE);
  EXPECT_TRUE(r.data.empty());
}

// 2059: the queue manager is not running; after a start connecting works again.
void notAvailable(Conformance& t, Client& c) {
  std::string error;
  ASSERT_TRUE(JxAdmin::stopQmgr(t.name(), &error)) << error;
  t.expectCodes(c.connect(t.name()), JXCC_FAILED, JXRC_Q_MGR_NOT_AVAILABLE);
  ASSERT_TRUE(JxAdmin::startQmgr(t.name(), JX_TEST_QMGR_PROGRAM, &error)) << error;
  // The client whose connect just failed is used again, so a failed attempt must leave it fit for
  // another.
  t.expectCodes(c.connect(t.name()), JXCC_OK, JXRC_NONE);
}

// 2079: truncated and accepted: warning, first bytes, full length.
void truncatedAccepted(Conformance& t, Client& c) {
  ASSERT_TRUE(c.connect(t.name()).succeeded());
  ASSERT_TRUE(c.open(0, "Q1", kInput | JXOO_OUTPUT).succeeded());
  putBytes(c, 0, 3000);
  Received r;
  Outcome o = c.get(0, JXGMO_NO_SYNCPOINT | JXGMO_ACCEPT_TRUNCATED_MSG, 0, 1000, &r);
  t.expectCodes(o, JXCC_WARNING, JXRC_TRUNCATED_MSG_ACCEPTED);
  EXPECT_EQ(r.dataLength, 3000);
  ASSERT_EQ(r.data.size(), 1000u);
  EXPECT_EQ(r.data.substr(0, 3), "abc");
  // Accepting the truncated message removed it from the queue, so the 2000 bytes that were cut off
  // cannot be fetched any more.
  t.expectCodes(c.get(0, JXGMO_NO_SYNCPOINT, 0, 4000, &r), JXCC_FAILED, JXRC_NO_MSG_AVAILABLE);
}

// 2080: truncated and not accepted: the message stays, its length is told.
void truncatedFailed(Conformance& t, Client& c) {
  ASSERT_TRUE(c.connect(t.name()).succeeded());
  ASSERT_TRUE(c.open(0, "Q1", kInput | JXOO_OUTPUT).succeeded());
  putBytes(c, 0, 3000);
  Received r;
  Outcome o = c.get(0, JXGMO_NO_SYNCPOINT, 0, 1000, &r);
  t.expectCodes(o, JXCC_FAILED, JXRC_TRUNCATED_MSG_FAILED);
  EXPECT_EQ(r.dataLength, 3000);
  // The failed get told the length, 3000, and a buffer of exactly that size now receives the whole
  // message.
  o = c.get(0, JXGMO_NO_SYNCPOINT, 0, 3000, &r);
  t.expectCodes(o, JXCC_OK, JXRC_NONE);
  EXPECT_EQ(r.data.size(), 3000u);
}

// 2085: unknown object.
void unknownObject(Conformance& t, Client& c) {
  ASSERT_TRUE(c.connect(t.name()).succeeded());
  t.expectCodes(c.open(0, "NO.SUCH.QUEUE", kInput), JXCC_FAILED, JXRC_UNKNOWN_OBJECT_NAME);
}

// 2161: quiescing ends a waiting get with fail-if-quiescing and refuses connections.
void quiescing(Conformance& t, Client& c) {
  ASSERT_TRUE(c.connect(t.name()).succeeded());
  ASSERT_TRUE(c.open(0, "Q1", kInput).succeeded());
  auto waiting = std::async(std::launch::async, [&] { return c.get(0, kGetWait, JXWI_UNLIMITED, 100, nullptr); });
  // The get must already be waiting in the server. If the queue manager were quiesced earlier, the
  // row would test a get that is refused on arrival instead of a wait that is ended.
  t.awaitWaitingGets(1);
  std::string error;
  ASSERT_TRUE(JxAdmin::quiesceQmgr(t.name(), false, &error)) << error;
  t.expectCodes(waiting.get(), JXCC_FAILED, JXRC_Q_MGR_QUIESCING);
  // Made with newClient because connected() expects the connect to succeed.
  auto other = t.newClient();
  t.expectCodes(other->connect(t.name()), JXCC_FAILED, JXRC_Q_MGR_QUIESCING);
  // The last connection gone, the queue manager ends.
  EXPECT_TRUE(c.disconnect().succeeded());
  // Ending takes a moment after the disconnect; the loop allows up to 2000 * 5 ms, ten seconds.
  for (int i = 0; i < 2000 && JxAdmin::isRunning(t.name()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(JxAdmin::isRunning(t.name()));
}

// 2162: stopping ends calls in progress; afterwards 2009 and 2059.
void stopping(Conformance& t, Client& c) {
  ASSERT_TRUE(c.connect(t.name()).succeeded());
  ASSERT_TRUE(c.open(0, "Q1", kInput).succeeded());
  // This get leaves out fail-if-quiescing: a stop ends the wait without it.
  auto waiting = std::async(std::launch::async, [&] { return c.get(0, JXGMO_WAIT, 60000, 100, nullptr); });
  t.awaitWaitingGets(1);
  std::string error;
  ASSERT_TRUE(JxAdmin::stopQmgr(t.name(), &error)) << error;
  t.expectCodes(waiting.get(), JXCC_FAILED, JXRC_Q_MGR_STOPPING);
  // The old connection reports that it is broken, while a new client finds no queue manager at
  // all.
  t.expectCodes(c.get(0, JXGMO_NO_SYNCPOINT, 0, 100, nullptr), JXCC_FAILED, JXRC_CONNECTION_BROKEN);
  auto other = t.newClient();
  t.expectCodes(other->connect(t.name()), JXCC_FAILED, JXRC_Q_MGR_NOT_AVAILABLE);
}

// 2202: the connection is quiesced: its next call says so, then it is gone.
void connectionQuiescing(Conformance& t, Client& c) {
  ASSERT_TRUE(c.connect(t.name()).succeeded());
  ASSERT_TRUE(c.open(0, "Q1", kInput).succeeded());
  t.admin({"break", "quiesce"});
  t.expectCodes(c.get(0, JXGMO_NO_SYNCPOINT, 0, 100, nullptr), JXCC_FAILED, JXRC_CONNECTION_QUIESCING);
  // The quiescing code is given once. The same call repeated finds the connection gone.
  t.expectCodes(c.get(0, JXGMO_NO_SYNCPOINT, 0, 100, nullptr), JXCC_FAILED, JXRC_CONNECTION_BROKEN);
}

// 2042: exclusive input.
void exclusiveInput(Conformance& t, Client& c) {
  ASSERT_TRUE(c.connect(t.name()).succeeded());
  ASSERT_TRUE(c.open(0, "Q1", JXOO_INPUT_EXCLUSIVE).succeeded());
  auto other = t.connected();
  t.expectCodes(other->open(0, "Q1", JXOO_INPUT_SHARED), JXCC_FAILED, JXRC_OBJECT_IN_USE);
  t.expectCodes(other->open(1, "Q1", JXOO_OUTPUT), JXCC_OK, JXRC_NONE);  // output is not input
  ASSERT_TRUE(c.close(0).succeeded());
  // The failed open left slot 0 unused. The output handle in slot 1 does not stand in the way of
  // exclusive input either.
  t.expectCodes(other->open(0, "Q1", JXOO_INPUT_EXCLUSIVE), JXCC_OK, JXRC_NONE);
}

// A new row needs only its function and an entry here. Each entry runs once per kind of client, so
// these 11 rows make 22 tests.
const Row kRows[] = {
    {JXRC_NONE, "RequestReply", requestReply},
    {JXRC_CONNECTION_BROKEN, "ConnectionBroken", brokenConnection},
    {JXRC_NO_MSG_AVAILABLE, "NoMessageAvailable", noMessage},
    {JXRC_OBJECT_IN_USE, "ExclusiveInput", exclusiveInput},
    {JXRC_Q_MGR_NOT_AVAILABLE, "QueueManagerNotAvailable", notAvailable},
    {JXRC_TRUNCATED_MSG_ACCEPTED, "TruncatedAccepted", truncatedAccepted},
    {JXRC_TRUNCATED_MSG_FAILED, "TruncatedFailed", truncatedFailed},
    {JXRC_UNKNOWN_OBJECT_NAME, "UnknownObject", unknownObject},
    {JXRC_Q_MGR_QUIESCING, "QueueManagerQuiescing", quiescing},
    {JXRC_Q_MGR_STOPPING, "QueueManagerStopping", stopping},
    {JXRC_CONNECTION_QUIESCING, "ConnectionQuiescing", connectionQuiescing},
};

TEST_P(Conformance, Reason) {
  const Row& row = std::get<0>(GetParam());
  auto c = newClient();
  row.run(*this, *c);
}

INSTANTIATE_TEST_SUITE_P(Jx, Conformance, ::testing::Combine(::testing::ValuesIn(kRows), ::testing::Values("procedural", "classes")),
                         [](const ::testing::TestParamInfo<Conformance::ParamType>& info) {
                           // Test names must be unique and may hold only letters, digits and
                           // underscores, for example ConnectionBroken_2009_classes. Row names
                           // have to keep to that.
                           const Row& r = std::get<0>(info.param);
                           return std::string(r.name) + "_" + std::to_string(r.reason) + "_" +
                                  std::get<1>(info.param);
                         });

}  // namespace
