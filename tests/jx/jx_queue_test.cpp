// Queue-manager behaviour beyond the reason codes: dynamic queues, names,
// persistence across a restart, units of work, ordering and matching,
// browsing, fault injection, large messages, malformed input, the admin tool.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "jx/jxenv.h"
#include "jx_test_support.h"

namespace {

using jxtest::Outcome;
using jxtest::ProcClient;
using jxtest::Received;

// Drives client calls against a queue manager supplied by the base fixture, which also provides
// its name, the admin commands and the restart. The helpers wrap the procedural calls, check their
// codes and turn a received message into a string, so that most steps of a test fit on one line.
// Handles belong to one connection: after a restart a test must connect and open again before it
// goes on. The last test uses a separate fixture and controls its own server through the admin
// program, with other processes as clients.
class JxQueue : public jxtest::QmgrTest {
 protected:
  JXHCONN connect() {
    JXHCONN h;
    JXLONG cc, rc;
    JXCONN(qm.c_str(), &h, &cc, &rc);
    EXPECT_EQ(cc, JXCC_OK) << rc;
    return h;
  }
  // A caller that expects a failure passes the reason in expectRc. JXOPEN can replace the object
  // name, for example with that of a dynamic queue, and odOut hands the updated descriptor back.
  JXHOBJ open(JXHCONN h, const char* name, JXLONG options, JXLONG expectRc = JXRC_NONE, JXOD* odOut = nullptr) {
    JXOD od;
    std::snprintf(od.ObjectName, sizeof od.ObjectName, "%s", name);
    JXHOBJ o = JXHO_UNUSABLE_HOBJ;
    JXLONG cc, rc;
    JXOPEN(h, &od, options, &o, &cc, &rc);
    EXPECT_EQ(rc, expectRc) << name;
    if (odOut) *odOut = od;
    return o;
  }
  // The descriptor is passed by value, so whatever JXPUT writes into it stays here and a test can
  // put twice with the same one.
  void put(JXHCONN h, JXHOBJ o, const std::string& data, JXMD md = JXMD(), JXLONG options = JXPMO_NO_SYNCPOINT) {
    JXPMO pmo;
    pmo.Options = options;
    JXLONG cc, rc;
    JXPUT(h, o, &md, &pmo, static_cast<JXLONG>(data.size()), data.data(), &cc, &rc);
    EXPECT_EQ(cc, JXCC_OK) << rc;
  }
  // Data of the next message, or "<reason>" when there is none.
  std::string get(JXHCONN h, JXHOBJ o, JXLONG options = JXGMO_NO_SYNCPOINT, JXMD* mdOut = nullptr,
                  JXLONG matchOptions = JXMO_NONE) {
    JXMD md;
    // mdOut works in both directions: its identifiers select the message when matchOptions asks
    // for that, and afterwards it holds the descriptor received.
    if (mdOut) md = *mdOut;
    JXGMO gmo;
    gmo.Options = options;
    gmo.MatchOptions = matchOptions;
    // Two MiB leave room for the 1 MiB message of the large-message test, so no get here is cut
    // short.
    std::vector<char> buf(2 * 1024 * 1024);
    JXLONG len = 0, cc, rc;
    JXGET(h, o, &md, &gmo, static_cast<JXLONG>(buf.size()), buf.data(), &len, &cc, &rc);
    if (mdOut) *mdOut = md;
    // Only a failed call becomes "<reason>", such as "<2033>" on an empty queue; a warning still
    // returns the data.
    if (cc == JXCC_FAILED) return "<" + std::to_string(rc) + ">";
    return std::string(buf.data(), static_cast<size_t>(len));
  }
  // The handle is a copy, so the caller's variable keeps its old value and must be assigned from
  // connect() before further use. The codes are ignored, which lets a test end with this call
  // whatever state the connection is in.
  void disconnect(JXHCONN h) {
    JXLONG cc, rc;
    JXDISC(&h, &cc, &rc);
  }
};

TEST_F(JxQueue, DynamicQueuesFromModels) {
  admin({"define", "model", "PERM.MODEL", "deftype=permanent"});
  JXHCONN h = connect();
  JXOD od;
  std::snprintf(od.ObjectName, 48, "REPLY.MODEL");
  // The trailing asterisk asks for a generated name that starts with this prefix; without it the
  // name is taken literally, as for EXACT.REPLY below.
  std::snprintf(od.DynamicQName, 48, "ZVX.AGENT.REPLY.QUEUE*");
  JXHOBJ a, b;
  JXLONG cc, rc;
  JXOPEN(h, &od, JXOO_INPUT_EXCLUSIVE, &a, &cc, &rc);
  ASSERT_EQ(cc, JXCC_OK);
  std::string first(od.ObjectName, strnlen(od.ObjectName, 48));
  JXOPEN(h, &od, JXOO_INPUT_EXCLUSIVE, &b, &cc, &rc);  // od.ObjectName is now the dynamic queue: opens it
  EXPECT_EQ(rc, JXRC_OBJECT_IN_USE);
  // A fresh descriptor is needed because the first open replaced the model's name in od. Opening
  // the model again must give a different queue, even with the same prefix.
  JXOD od2;
  std::snprintf(od2.ObjectName, 48, "REPLY.MODEL");
  std::snprintf(od2.DynamicQName, 48, "ZVX.AGENT.REPLY.QUEUE*");
  JXOPEN(h, &od2, JXOO_INPUT_EXCLUSIVE, &b, &cc, &rc);
  ASSERT_EQ(cc, JXCC_OK);
  std::string second(od2.ObjectName, strnlen(od2.ObjectName, 48));
  EXPECT_NE(first, second);
  EXPECT_EQ(first.rfind("ZVX.AGENT.REPLY.QUEUE", 0), 0u);
  EXPECT_LE(first.size(), 48u);
  // Others can put to it by name; closing the creating handle deletes it.
  JXHOBJ out = open(h, first.c_str(), JXOO_OUTPUT);
  put(h, out, "to the reply queue");
  EXPECT_EQ(get(h, a), "to the reply queue");
  JXCLOSE(h, &a, JXCO_NONE, &cc, &rc);
  EXPECT_EQ(rc, JXRC_NONE);
  open(h, first.c_str(), JXOO_INPUT_SHARED, JXRC_UNKNOWN_OBJECT_NAME);
  JXMD late;
  JXPMO latePmo;
  JXPUT(h, out, &late, &latePmo, 4, "late", &cc, &rc);  // the handle still names the deleted queue
  EXPECT_EQ(rc, JXRC_Q_DELETED);
  // An exact dynamic name, twice: the second exists already.
  JXOD exact;
  std::snprintf(exact.ObjectName, 48, "PERM.MODEL");
  std::snprintf(exact.DynamicQName, 48, "EXACT.REPLY");
  JXHOBJ e;
  JXOPEN(h, &exact, JXOO_INPUT_SHARED, &e, &cc, &rc);
  ASSERT_EQ(rc, JXRC_NONE);
  EXPECT_EQ(std::string(exact.ObjectName), "EXACT.REPLY");
  // The successful open left EXACT.REPLY in this field. Without naming the model again, the call
  // would open the existing queue instead of trying to create it.
  std::snprintf(exact.ObjectName, 48, "PERM.MODEL");
  JXHOBJ e2;
  JXOPEN(h, &exact, JXOO_INPUT_SHARED, &e2, &cc, &rc);
  EXPECT_EQ(rc, JXRC_OBJECT_ALREADY_EXISTS);
  JXHOBJ eo = open(h, "EXACT.REPLY", JXOO_OUTPUT);
  // The message needs its own persistence to outlive the restart; a permanent queue alone would
  // not show that.
  JXMD md;
  md.Persistence = JXPER_PERSISTENT;
  put(h, eo, "kept", md);
  disconnect(h);
  // A permanent dynamic queue and its persistent message outlive a restart.
  restart();
  h = connect();
  JXHOBJ again = open(h, "EXACT.REPLY", JXOO_INPUT_SHARED);
  EXPECT_EQ(get(h, again), "kept");
  disconnect(h);
}

TEST_F(JxQueue, NamesArePaddedAndTrimmed) {
  char padded[48];
  std::memset(padded, ' ', 48);
  std::memcpy(padded, qm.data(), qm.size());
  JXHCONN h;
  JXLONG cc, rc;
  JXCONN(padded, &h, &cc, &rc);  // 48 bytes, no NUL
  ASSERT_EQ(cc, JXCC_OK) << rc;
  JXOD od;  // blank-padded name
  // Copying two bytes without a NUL leaves the default blanks behind them, so the name is ended by
  // padding alone.
  std::memcpy(od.ObjectName, "Q1", 2);
  JXHOBJ o;
  JXOPEN(h, &od, JXOO_OUTPUT | JXOO_INPUT_SHARED, &o, &cc, &rc);
  ASSERT_EQ(cc, JXCC_OK) << rc;
  EXPECT_EQ(std::string(od.ObjectName, 3), std::string("Q1\0", 3));  // returned NUL-padded
  JXMD md;
  // The 13 bytes are REPLY, a NUL and seven more characters. The receiver must see REPLY and 43
  // blanks, with nothing from behind the NUL.
  std::memcpy(md.ReplyToQ, "REPLY\0garbage", 13);  // NUL-terminated inside the field
  put(h, o, "x", md);
  JXMD got;
  EXPECT_EQ(get(h, o, JXGMO_NO_SYNCPOINT, &got), "x");
  EXPECT_EQ(std::string(got.ReplyToQ, 48), "REPLY" + std::string(43, ' '));
  // The sender left this field blank; the queue manager has filled in its own name.
  EXPECT_EQ(std::string(got.ReplyToQMgr, 48), qm + std::string(48 - qm.size(), ' '));
  // This expects the name of the running program, so renaming the test executable breaks the
  // check.
  EXPECT_EQ(std::string(got.PutApplName, 28).substr(0, 13), "jx_queue_test");
  EXPECT_EQ(got.PutApplType, JXAT_UNIX);
  // A name with a character outside the set, or too long, is refused.
  open(h, "BAD NAME", JXOO_OUTPUT, JXRC_OBJECT_NAME_ERROR);
  disconnect(h);
  JXCONN("NO.SUCH.QMGR", &h, &cc, &rc);
  EXPECT_EQ(rc, JXRC_Q_MGR_NOT_AVAILABLE);
  // An empty name is an error in the name itself, unlike the well-formed but unknown name before
  // it. It does not select a default queue manager.
  JXCONN("", &h, &cc, &rc);
  EXPECT_EQ(rc, JXRC_Q_MGR_NAME_ERROR);
}

TEST_F(JxQueue, PersistentMessagesAndDefinitionsSurviveRestart) {
  admin({"define", "local", "KEEP.Q", "defpsist=1", "maxdepth=10"});
  JXHCONN h = connect();
  JXHOBJ o = open(h, "KEEP.Q", JXOO_OUTPUT | JXOO_INPUT_SHARED);
  JXMD persistent;
  persistent.Persistence = JXPER_PERSISTENT;
  JXMD transient;
  transient.Persistence = JXPER_NOT_PERSISTENT;
  put(h, o, "p1", persistent);
  put(h, o, "np", transient);
  // The default descriptor leaves persistence to the queue, and defpsist=1 on KEEP.Q decides it.
  put(h, o, "default");  // as the queue's default: persistent
  put(h, o, "p2", persistent);
  // The removal has to be recorded as well; otherwise p1 would come back after the restart.
  EXPECT_EQ(get(h, o), "p1");  // removed before the restart
  disconnect(h);
  restart();
  h = connect();
  o = open(h, "KEEP.Q", JXOO_INPUT_SHARED | JXOO_INQUIRE);
  // The values come back in the order of the selectors: the maximum depth first, then the current
  // depth.
  JXLONG sel[2] = {JXIA_MAX_Q_DEPTH, JXIA_CURRENT_Q_DEPTH}, vals[2], cc, rc;
  JXINQ(h, o, 2, sel, 2, vals, 0, nullptr, &cc, &rc);
  EXPECT_EQ(rc, JXRC_NONE);
  EXPECT_EQ(vals[0], 10);
  // Four messages were put. p1 was taken and np was lost with the restart, which leaves "default"
  // and "p2".
  EXPECT_EQ(vals[1], 2);
  EXPECT_EQ(get(h, o), "default");
  EXPECT_EQ(get(h, o), "p2");
  EXPECT_EQ(get(h, o), "<2033>");
  disconnect(h);
}

TEST_F(JxQueue, UnitsOfWork) {
  // The same steps run through both client interfaces. Each pass must leave Q1 empty, because the
  // next one begins by expecting no message to be visible.
  for (const char* api : {"procedural", "classes"}) {
    SCOPED_TRACE(api);
    auto c = jxtest::makeClient(api);
    ASSERT_TRUE(c->connect(qm).succeeded());
    ASSERT_TRUE(c->open(0, "Q1", JXOO_OUTPUT | JXOO_INPUT_SHARED).succeeded());
    // A second connection is needed to see what is visible outside the first one's unit of work.
    auto other = jxtest::makeClient(api);
    ASSERT_TRUE(other->connect(qm).succeeded());
    ASSERT_TRUE(other->open(0, "Q1", JXOO_INPUT_SHARED).succeeded());
    JXMD md;
    ASSERT_TRUE(c->put(0, "in unit", md, JXPMO_SYNCPOINT).succeeded());
    Received r;
    EXPECT_EQ(other->get(0, JXGMO_NO_SYNCPOINT, 0, 100, &r).rc, JXRC_NO_MSG_AVAILABLE);  // not yet visible
    ASSERT_TRUE(c->commit().succeeded());
    // Getting under syncpoint takes the message only provisionally, so the backout below returns
    // it to the queue for the other connection.
    ASSERT_TRUE(other->get(0, JXGMO_SYNCPOINT, 0, 100, &r).succeeded());
    EXPECT_EQ(r.data, "in unit");
    ASSERT_TRUE(other->backout().succeeded());  // back on the queue
    ASSERT_TRUE(c->get(0, JXGMO_NO_SYNCPOINT, 0, 100, &r).succeeded());
    EXPECT_EQ(r.data, "in unit");
    // The single backout is counted in the descriptor, so a consumer can recognise a message that
    // has been returned before.
    EXPECT_EQ(r.md.BackoutCount, 1);
    // Backing out a put is the opposite case: the message was never visible and disappears for
    // good.
    ASSERT_TRUE(c->put(0, "dropped", md, JXPMO_SYNCPOINT).succeeded());
    ASSERT_TRUE(c->backout().succeeded());
    EXPECT_EQ(other->get(0, JXGMO_NO_SYNCPOINT, 0, 100, &r).rc, JXRC_NO_MSG_AVAILABLE);
  }
}

TEST_F(JxQueue, CancelEndsAWaitingGetAndBreaksTheConnection) {
  JXHCONN h = connect();
  JXHOBJ o = open(h, "Q1", JXOO_INPUT_SHARED);
  std::string got;
  auto started = std::chrono::steady_clock::now();
  // The thread writes got by reference. The test reads it only after join(), so no lock is needed.
  std::thread waiter([&] {
    JXMD md;
    JXGMO gmo;
    gmo.Options = JXGMO_WAIT | JXGMO_NO_SYNCPOINT;
    // The wait of 60 seconds is far above the 30-second limit checked below, so a get that merely
    // ran out of time cannot pass for a cancelled one.
    gmo.WaitInterval = 60000;
    char buf[64];
    // Starting the codes at -1 keeps an output that was never set from looking like a successful
    // call.
    JXLONG len = 0, gcc = -1, grc = -1;
    JXGET(h, o, &md, &gmo, sizeof buf, buf, &len, &gcc, &grc);
    got = gcc == JXCC_FAILED ? "<" + std::to_string(grc) + ">" : std::string(buf, static_cast<size_t>(len));
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the get is waiting
  JXLONG cc = -1, rc = -1;
  JXCANCEL(h, &cc, &rc);
  EXPECT_EQ(cc, JXCC_OK);
  waiter.join();
  EXPECT_EQ(got, "<2009>");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30)) << "not the wait of the get";
  EXPECT_EQ(get(h, o), "<2009>") << "broken for every later call";
  // Cancelling breaks the connection but leaves the handle allocated, so a disconnect is still
  // needed. Called directly, JXDISC can reset h itself, which the helper's copy would hide.
  JXDISC(&h, &cc, &rc);
  EXPECT_EQ(h, JXHC_UNUSABLE_HCONN) << "the handle is released";
  JXCANCEL(h, &cc, &rc);
  EXPECT_EQ(rc, JXRC_HCONN_ERROR);
}

TEST_F(JxQueue, PriorityOrderAndMatching) {
  JXHCONN h = connect();
  JXHOBJ o = open(h, "Q1", JXOO_OUTPUT | JXOO_INPUT_SHARED);
  JXMD low, high, tagged;
  low.Priority = 1;
  high.Priority = 7;
  std::memcpy(tagged.CorrelId, "CORREL-TAG-0000000000001", 24);
  put(h, o, "low-1", low);
  put(h, o, "high", high);
  // This descriptor keeps the default priority, so the queue decides it; the matching get below
  // takes the message before its order matters.
  put(h, o, "tagged", tagged);
  put(h, o, "low-2", low);
  JXMD match;
  std::memcpy(match.CorrelId, tagged.CorrelId, 24);
  // Matching overrides the queue order: the third message put is returned first. After that,
  // priority 7 comes before 1, and the two messages of priority 1 keep the order in which they
  // were put.
  EXPECT_EQ(get(h, o, JXGMO_NO_SYNCPOINT, &match, JXMO_MATCH_CORREL_ID), "tagged");
  EXPECT_EQ(get(h, o), "high");
  EXPECT_EQ(get(h, o), "low-1");
  EXPECT_EQ(get(h, o), "low-2");
  disconnect(h);
}

TEST_F(JxQueue, BrowseLeavesMessages) {
  JXHCONN h = connect();
  JXHOBJ o = open(h, "Q1", JXOO_OUTPUT | JXOO_BROWSE | JXOO_INPUT_SHARED);
  put(h, o, "one");
  put(h, o, "two");
  EXPECT_EQ(get(h, o, JXGMO_BROWSE_FIRST), "one");
  EXPECT_EQ(get(h, o, JXGMO_BROWSE_NEXT), "two");
  // Browsing past the last message reports that none is available; the cursor does not wrap to the
  // start.
  EXPECT_EQ(get(h, o, JXGMO_BROWSE_NEXT), "<2033>");
  // A normal get still returns the first message, so the browses removed nothing.
  EXPECT_EQ(get(h, o), "one");
  // Browsing is a right requested at open. This handle has only the input option, so the same call
  // fails although "two" is still on the queue.
  JXHOBJ in = open(h, "Q1", JXOO_INPUT_SHARED);
  EXPECT_EQ(get(h, in, JXGMO_BROWSE_FIRST), "<2036>");
  disconnect(h);
}

TEST_F(JxQueue, FaultInjection) {
  JXHCONN h = connect();
  JXHOBJ o = open(h, "Q1", JXOO_OUTPUT | JXOO_INPUT_SHARED);
  JXHOBJ other = open(h, "REQ.Q", JXOO_OUTPUT | JXOO_INPUT_SHARED);
  // The arguments are the operation, the queue, the number of calls to fail and the reason. The
  // next two gets from Q1 fail and the third succeeds.
  admin({"fail", "get", "Q1", "2", "2195"});
  put(h, o, "m");
  put(h, other, "n");
  EXPECT_EQ(get(h, other), "n");  // another queue is not affected
  EXPECT_EQ(get(h, o), "<2195>");
  EXPECT_EQ(get(h, o), "<2195>");
  // The message is still there, so an injected failure does not consume it.
  EXPECT_EQ(get(h, o), "m");
  // A delay holds the reply back but the call completes.
  admin({"delay", "put", "*", "1", "50"});
  put(h, o, "delayed");
  EXPECT_EQ(get(h, o), "delayed");
  // A failing connect, until cleared; a warning code may be given.
  admin({"fail", "conn", "*", "-1", "2059"});
  JXHCONN h2;
  JXLONG cc, rc;
  JXCONN(qm.c_str(), &h2, &cc, &rc);
  EXPECT_EQ(cc, JXCC_FAILED);
  EXPECT_EQ(rc, JXRC_Q_MGR_NOT_AVAILABLE);
  // A count of -1 never runs out, so the connect fault stays until it is cleared here; without
  // this the later connect() would fail.
  admin({"clear-faults"});
  // The extra last argument sets the completion code, so this open reports a warning with its
  // reason instead of failing.
  admin({"fail", "open", "Q1", "1", "2085", "1"});
  JXOD od;
  std::snprintf(od.ObjectName, 48, "Q1");
  JXHOBJ warned;
  JXOPEN(h, &od, JXOO_OUTPUT, &warned, &cc, &rc);
  EXPECT_EQ(cc, JXCC_WARNING);
  EXPECT_EQ(rc, JXRC_UNKNOWN_OBJECT_NAME);
  h2 = connect();
  disconnect(h2);
  // An unknown operation name is refused when the fault is defined, not silently ignored.
  admin({"fail", "teleport", "*", "1", "2195"}, JXRC_OPTIONS_ERROR);
  disconnect(h);
}

TEST_F(JxQueue, LargeMessagesAndLimits) {
  admin({"define", "local", "SMALL.Q", "maxmsgl=100", "maxdepth=1"});
  JXHCONN h = connect();
  JXHOBJ o = open(h, "Q1", JXOO_OUTPUT | JXOO_INPUT_SHARED);
  std::string big(1024 * 1024, '\0');
  // Multiplying by 7 runs through all 256 byte values, zero included, before repeating: index 36
  // gives 252 and index 37 gives 3. A transfer that stopped at a NUL or lost bytes would therefore
  // show.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  put(h, o, big);
  EXPECT_EQ(get(h, o), big);
  JXHOBJ s = open(h, "SMALL.Q", JXOO_OUTPUT);
  JXMD md;
  JXPMO pmo;
  // One byte over the queue's limit of 100, to test the boundary itself.
  std::string tooBig(101, 'x');
  JXLONG cc, rc;
  JXPUT(h, s, &md, &pmo, static_cast<JXLONG>(tooBig.size()), tooBig.data(), &cc, &rc);
  EXPECT_EQ(rc, JXRC_MSG_TOO_BIG_FOR_Q);
  // With maxdepth=1 this message fills the queue, so the next put fails because of the depth and
  // not the size.
  put(h, s, "fits");
  JXPUT(h, s, &md, &pmo, 4, "full", &cc, &rc);
  EXPECT_EQ(rc, JXRC_Q_FULL);
  // A negative length has to be caught before it is used as a size.
  JXPUT(h, o, &md, &pmo, -1, "x", &cc, &rc);
  EXPECT_EQ(rc, JXRC_BUFFER_LENGTH_ERROR);
  JXGMO gmo;
  gmo.Options = 0x40000000;
  JXLONG len;
  char buf[8];
  JXGET(h, o, &md, &gmo, 8, buf, &len, &cc, &rc);
  EXPECT_EQ(rc, JXRC_OPTIONS_ERROR);
  JXGET(h, 999, &md, &gmo, 8, buf, &len, &cc, &rc);
  EXPECT_EQ(rc, JXRC_HOBJ_ERROR);
  disconnect(h);
}

// Raw frames the server must refuse without harm to other connections.
TEST_F(JxQueue, MalformedFramesCloseOnlyThatConnection) {
  // This well-behaved connection is opened before the bad frames and used again after them, to
  // show that it survives.
  JXHCONN h = connect();
  JXHOBJ o = open(h, "Q1", JXOO_OUTPUT | JXOO_INPUT_SHARED);
  // Sends one frame on a new socket, bypassing the client library. It returns 0 when the server
  // closes the connection and 1 when a byte of a reply arrives.
  auto rawSend = [&](const std::vector<uint32_t>& words, size_t extraBytes) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::string path = JxEnv::socketPath(qm);
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    EXPECT_EQ(::connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr), 0);
    // Three words in host byte order make a 12-byte header; with 16 extra bytes the get frame
    // below is 28 bytes long.
    std::string bytes(reinterpret_cast<const char*>(words.data()), words.size() * 4);
    bytes.append(extraBytes, 'z');
    // The server may close early, and MSG_NOSIGNAL turns the resulting SIGPIPE into an error code
    // instead of ending the test process.
    EXPECT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    char c;
    ssize_t n = ::recv(fd, &c, 1, 0);  // the server closes (end of file or reset), no reply
    ::close(fd);
    // A reset arrives as -1 and an orderly close as 0. Both mean the connection was dropped, so
    // they count as the same result.
    return n < 0 ? 0 : n;
  };
  EXPECT_EQ(rawSend({0x12345678u, 1, 0}, 0), 0);               // wrong marker
  // No payload follows, so the server must refuse on the announced length alone and not wait for
  // the data or allocate for it.
  EXPECT_EQ(rawSend({0x4A585131u, 1, 0x7FFFFFFFu}, 0), 0);     // length beyond the limit
  // Here the length matches the 16 bytes sent; only the order is wrong, since nothing has
  // connected on this socket.
  EXPECT_EQ(rawSend({0x4A585131u, 5, 16}, 16), 0);             // get before connecting
  EXPECT_EQ(rawSend({0x4A585131u, 1, 3}, 3), 0);               // connect of the wrong size
  put(h, o, "still serving");
  EXPECT_EQ(get(h, o), "still serving");
  disconnect(h);
}

// The admin tool end to end: a queue manager started by it, two processes
// exchanging a request and a reply, stop and start with reconnection.
class JxAdminTool : public ::testing::Test {
 protected:
  // The settings go through the environment because the programs started by the test inherit it,
  // so they and this process work on the same temporary directory.
  void SetUp() override {
    dir = jxtest::makeTempDir();
    ASSERT_FALSE(dir.empty());
    ::setenv("JX_DATA_DIR", (dir + "/jx").c_str(), 1);
    ::setenv("JX_QMGR_PROGRAM", JX_TEST_QMGR_PROGRAM, 1);
  }
  void TearDown() override {
    std::string error;
    // This matters when an assertion ends the test early: the server is a process of its own and
    // would go on running. It must stop before its directory is removed, and while the variables
    // that locate it are still set.
    if (JxAdmin::isRunning("TOOLQM")) {
      EXPECT_TRUE(JxAdmin::stopQmgr("TOOLQM", &error)) << error;
    }
    jxtest::removeTree(dir);
    ::unsetenv("JX_DATA_DIR");
    ::unsetenv("JX_QMGR_PROGRAM");
  }
  std::string dir;
};

TEST_F(JxAdminTool, LifecycleThroughTheTool) {
  const std::string A = JX_TEST_ADMIN_PROGRAM;
  std::string out;
  ASSERT_EQ(jxtest::runProgram({A, "create", "TOOLQM"}, &out), 0) << out;
  // Creating an existing queue manager must fail and leave it usable, since the start that follows
  // relies on it.
  EXPECT_NE(jxtest::runProgram({A, "create", "TOOLQM"}, &out), 0);
  ASSERT_EQ(jxtest::runProgram({A, "start", "TOOLQM"}, &out), 0) << out;
  EXPECT_NE(jxtest::runProgram({A, "start", "TOOLQM"}, &out), 0);  // one server per queue manager
  ASSERT_EQ(jxtest::runProgram({A, "define", "TOOLQM", "local", "SYSTEM.BROKER.ADMIN.QUEUE"}, &out), 0) << out;
  ASSERT_EQ(jxtest::runProgram({A, "define", "TOOLQM", "model", "SYSTEM.BROKER.MODEL.QUEUE"}, &out), 0) << out;
  ASSERT_EQ(jxtest::runProgram({A, "define", "TOOLQM", "local", "R.Q"}, &out), 0) << out;
  ASSERT_EQ(jxtest::runProgram({A, "put", "TOOLQM", "SYSTEM.BROKER.ADMIN.QUEUE", "--data", "<cmd/>", "--format",
                                "xml", "--report", "64", "--replyq", "R.Q", "--persistent", "--correlid",
                                "0102030405060708090A0B0C0D0E0F101112131415161718"},
                               &out),
            0)
      << out;
  // Browsing shows what was stored but leaves the message on the queue for the replier started
  // below.
  ASSERT_EQ(jxtest::runProgram({A, "browse", "TOOLQM", "SYSTEM.BROKER.ADMIN.QUEUE"}, &out), 0) << out;
  for (const char* want : {"Format: \"xml     \"", "Report: 64", "Persistence: 1", "ReplyToQ: \"R.Q",
                           "CorrelId: 0102030405060708090A0B0C0D0E0F101112131415161718", "Data: <cmd/>", "PutDate: "})
    EXPECT_NE(out.find(want), std::string::npos) << want << "\n" << out;
  // Requests and replies between this process and a replier process.
  pid_t replier = jxtest::spawnProgram({JX_TEST_REPLIER_PROGRAM, "TOOLQM", "SYSTEM.BROKER.ADMIN.QUEUE", "1"});
  IjxMgr mgr("TOOLQM");
  ASSERT_TRUE(mgr.connect());
  IjxQue reply("SYSTEM.BROKER.MODEL.QUEUE");
  // The queue object needs its connection and the dynamic name before open(), which creates the
  // reply queue from the model.
  reply.setConnectionReference(mgr);
  reply.setDynamicQueueName("ZVX.AGENT.REPLY.QUEUE*");
  reply.setOpenOptions(JXOO_INPUT_EXCLUSIVE | JXOO_FAIL_IF_QUIESCING);
  ASSERT_TRUE(reply.open()) << reply.reasonCode();
  // Once the replier has exited, it has taken the request and sent its answer, so R.Q can be read
  // next.
  EXPECT_EQ(jxtest::waitProgram(replier), 0);
  // The reply to the message put by the tool is on R.Q with the request's correlation identifier.
  ASSERT_EQ(jxtest::runProgram({A, "get", "TOOLQM", "R.Q", "--wait", "5000"}, &out), 0) << out;
  EXPECT_NE(out.find("Data: reply:<cmd/>"), std::string::npos) << out;
  EXPECT_NE(out.find("CorrelId: 0102030405060708090A0B0C0D0E0F101112131415161718"), std::string::npos) << out;
  EXPECT_NE(out.find("MsgType: 2"), std::string::npos) << out;
  IjxMsg msg;
  IjxGmo3 gmo;
  gmo.setOptions(JXGMO_WAIT | JXGMO_NO_SYNCPOINT);
  gmo.setWaitInterval(100);
  // Nothing was sent to this reply queue, so the get runs out its wait. It also shows that the
  // handle works before the stop; the same call afterwards reports a broken connection.
  EXPECT_FALSE(reply.get(msg, gmo));
  EXPECT_EQ(reply.reasonCode(), JXRC_NO_MSG_AVAILABLE);
  // Stop: the client sees the connection broken, then no queue manager.
  ASSERT_EQ(jxtest::runProgram({A, "stop", "TOOLQM"}, &out), 0) << out;
  EXPECT_FALSE(reply.get(msg, gmo));
  EXPECT_EQ(reply.reasonCode(), JXRC_CONNECTION_BROKEN);
  // The broken connection is dropped first, so that the next connect is a new attempt and reports
  // that no queue manager is available.
  mgr.disconnect();
  EXPECT_FALSE(mgr.connect());
  EXPECT_EQ(mgr.reasonCode(), JXRC_Q_MGR_NOT_AVAILABLE);
  // Asking about a stopped queue manager is a successful command; the state is in the output, not
  // in the exit status.
  ASSERT_EQ(jxtest::runProgram({A, "status", "TOOLQM"}, &out), 0);
  EXPECT_NE(out.find("state=stopped"), std::string::npos) << out;
  // Started again, the client reconnects.
  ASSERT_EQ(jxtest::runProgram({A, "start", "TOOLQM"}, &out), 0) << out;
  // The same manager object is used again, so neither the broken connection nor the failed attempt
  // has spoiled it.
  ASSERT_TRUE(mgr.connect());
  // The tool exits with 2 when the queue manager refuses a call and prints the reason, here that
  // the queue is empty.
  EXPECT_EQ(jxtest::runProgram({A, "get", "TOOLQM", "SYSTEM.BROKER.ADMIN.QUEUE"}, &out), 2);  // taken by the replier
  EXPECT_NE(out.find("reason 2033"), std::string::npos) << out;
  ASSERT_EQ(jxtest::runProgram({A, "fail", "TOOLQM", "put1", "*", "1", "2053"}, &out), 0) << out;
  // The fault was set on put1 and this command runs into it, so the tool puts its message with
  // that call and not with an open and a put.
  EXPECT_EQ(jxtest::runProgram({A, "put", "TOOLQM", "SYSTEM.BROKER.ADMIN.QUEUE", "--data", "x"}, &out), 2);
  EXPECT_NE(out.find("reason 2053"), std::string::npos) << out;
  // The connection held by mgr is the one counted here; the replier and the earlier tool runs have
  // already ended.
  ASSERT_EQ(jxtest::runProgram({A, "break", "TOOLQM"}, &out), 0) << out;
  EXPECT_NE(out.find("broken: 1"), std::string::npos) << out;
  EXPECT_NE(jxtest::runProgram({A, "delete", "TOOLQM"}, &out), 0);  // still running
  // With --wait the command returns only after the server has ended, so the check below needs no
  // polling and the delete, refused a moment ago, can succeed.
  ASSERT_EQ(jxtest::runProgram({A, "quiesce", "TOOLQM", "--wait"}, &out), 0) << out;
  EXPECT_FALSE(JxAdmin::isRunning("TOOLQM"));
  ASSERT_EQ(jxtest::runProgram({A, "delete", "TOOLQM"}, &out), 0) << out;
  EXPECT_FALSE(JxAdmin::exists("TOOLQM"));
}

}  // namespace
