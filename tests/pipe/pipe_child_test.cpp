// The child's channel server over real pipes with the JX calls replaced: what
// each opcode reads, calls and answers, the get-truncation rule, buffers that
// cannot grow, the stop and no-op requests, and the end of a channel.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pipe_wire.h"
#include "zvx_msgids.h"
#include "zvx_new.h"
#include "zvx_qmgr_mainunixprocess.h"
#include "zvx_qmgr_unixchild.h"
#include "zvx_test_support.h"
#include "zvx_time.h"

namespace {

using pipetest::padded;

// A queue manager with one queue holding at most one message.
struct FakeJX {
  // The arguments of one get as the channel passed them; kept in call order, because the
  // truncation rule is tested by which calls were made as well as by the reply.
  struct GetCall {
    JXLONG length;
    JXLONG options;
  };
  // The fakes run on the channel's thread while the tests read these fields on their own, so
  // access is locked. A test must release the lock before it waits for a reply that needs a fake,
  // or both sides wait forever.
  std::mutex m;
  std::vector<GetCall> gets;
  std::vector<std::string> connectNames;
  std::vector<JXHCONN> disconnects;
  std::vector<std::string> puts;
  int opens = 0;
  int inquiries = 0;
  // -1 tells an inquiry that never happened from one that passed a count of 0.
  JXLONG inqCounts[3] = {-1, -1, -1};
  JXHCONN nextHandle = 100;
  JXLONG connectReason = 0;
  int failAllocationsAfterOpen = 0;  // nth allocation of the channel thread fails after an open
  long messageLength = -1;           // -1: the queue is empty

  // Each byte depends on its position (0 gives 'a', 25 'z', 26 'a' again), so data that is shifted
  // or cut short shows up in a comparison.
  static char pattern(size_t i) { return static_cast<char>('a' + i % 26); }
};
// The fakes are plain function pointers without a context argument, so they reach the fixture's
// state through this pointer. It must be set before the channel starts and stay set until the
// channel has ended.
FakeJX* gJX = nullptr;

void fakeConn(const char* name, JXHCONN* h, JXLONG* cc, JXLONG* rc) {
  std::lock_guard<std::mutex> g(gJX->m);
  // The name is a field of 48 characters that need not end in a null, so the length is bounded. A
  // blank-padded name is recorded with its padding.
  gJX->connectNames.push_back(std::string(name, strnlen(name, 48)));
  *rc = gJX->connectReason;
  *cc = *rc ? JXCC_FAILED : JXCC_OK;
  *h = *rc ? JXHC_UNUSABLE_HCONN : gJX->nextHandle++;
}
void fakeDisc(JXHCONN* h, JXLONG* cc, JXLONG* rc) {
  std::lock_guard<std::mutex> g(gJX->m);
  // Recorded before the handle is overwritten below.
  gJX->disconnects.push_back(*h);
  *h = JXHC_UNUSABLE_HCONN;
  *cc = 0;
  *rc = 0;
}
void fakeOpen(JXHCONN, JXOD* od, JXLONG, JXHOBJ* hobj, JXLONG* cc, JXLONG* rc) {
  std::lock_guard<std::mutex> g(gJX->m);
  ++gJX->opens;
  // Clearing the whole field first removes the caller's name and also ends the new one: the copy
  // below takes 8 characters without a terminator.
  std::memset(od->ObjectName, 0, 48);
  std::memcpy(od->ObjectName, "OPENED.Q", 8);
  *hobj = 55;
  *cc = 0;
  *rc = 0;
  // Armed here because this code runs on the channel's thread, whose allocations are to fail. The
  // count therefore starts after the open call, and each further open arms it again while the
  // field is nonzero.
  if (gJX->failAllocationsAfterOpen) ZVX_Alloc::failNth(gJX->failAllocationsAfterOpen);
}
void fakeClose(JXHCONN, JXHOBJ* hobj, JXLONG, JXLONG* cc, JXLONG* rc) {
  *hobj = 0;
  *cc = 0;
  *rc = 0;
}
// Follows the real call's three outcomes. An empty queue fails with length 0. A message too long
// for the buffer fails but reports its full length and stays on the queue, unless truncation is
// accepted, in which case the part that fits is delivered and the rest is lost.
void fakeGet(JXHCONN, JXHOBJ, JXMD* md, JXGMO* gmo, JXLONG length, void* buffer, JXLONG* dataLength, JXLONG* cc,
             JXLONG* rc) {
  std::lock_guard<std::mutex> g(gJX->m);
  gJX->gets.push_back({length, gmo->Options});
  *dataLength = 0;
  if (gJX->messageLength < 0) {
    *cc = JXCC_FAILED;
    *rc = JXRC_NO_MSG_AVAILABLE;
    return;
  }
  *dataLength = static_cast<JXLONG>(gJX->messageLength);
  JXLONG copy = *dataLength;
  if (*dataLength > length) {
    if (!(gmo->Options & JXGMO_ACCEPT_TRUNCATED_MSG)) {
      *cc = JXCC_FAILED;
      *rc = JXRC_TRUNCATED_MSG_FAILED;
      // Leaves before the message is taken off, so a second get with a larger buffer can still
      // find it.
      return;
    }
    copy = length;
    *cc = JXCC_WARNING;
    *rc = JXRC_TRUNCATED_MSG_ACCEPTED;
  } else {
    *cc = JXCC_OK;
    *rc = 0;
  }
  // Writes only what fits: a message of 3000 into a buffer of 100 stores 100 bytes, while the data
  // length still says 3000.
  for (JXLONG i = 0; i < copy; ++i) static_cast<char*>(buffer)[i] = FakeJX::pattern(static_cast<size_t>(i));
  md->MsgType = JXMT_REPLY;
  // Reached only when the message was delivered, whole or truncated; the queue is then empty.
  gJX->messageLength = -1;
}
void fakePut(JXHCONN, JXHOBJ, JXMD* md, JXPMO*, JXLONG length, const void* buffer, JXLONG* cc, JXLONG* rc) {
  std::lock_guard<std::mutex> g(gJX->m);
  // Copies the bytes, since the buffer belongs to the channel and is only lent for the call.
  gJX->puts.emplace_back(static_cast<const char*>(buffer), static_cast<size_t>(length));
  // A mark the test can find in the reply, showing that the descriptor sent back is the one the
  // call changed.
  std::memset(md->MsgId, 0x77, 24);
  *cc = 0;
  *rc = 0;
}
void fakePut1(JXHCONN h, JXOD*, JXMD* md, JXPMO* pmo, JXLONG length, const void* buffer, JXLONG* cc, JXLONG* rc) {
  // Takes no lock of its own: fakePut locks the same mutex, which is not recursive.
  fakePut(h, 0, md, pmo, length, buffer, cc, rc);
}
void fakeInq(JXHCONN, JXHOBJ, JXLONG selectors, const JXLONG* sel, JXLONG ints, JXLONG* intAttrs, JXLONG chars,
             char* charAttrs, JXLONG* cc, JXLONG* rc) {
  std::lock_guard<std::mutex> g(gJX->m);
  ++gJX->inquiries;
  gJX->inqCounts[0] = selectors;
  gJX->inqCounts[1] = ints;
  gJX->inqCounts[2] = chars;
  // An integer with a matching selector gets ten times its value, any further one gets 7.
  // Selectors 3 and 2016 with room for three integers give 30, 20160 and 7.
  for (JXLONG i = 0; i < ints; ++i) intAttrs[i] = sel && i < selectors ? sel[i] * 10 : 7;
  for (JXLONG i = 0; i < chars; ++i) charAttrs[i] = 'Q';
  *cc = 0;
  *rc = 0;
}
void fakeCmit(JXHCONN, JXLONG* cc, JXLONG* rc) {
  *cc = 0;
  *rc = 0;
}
// Answers with nonzero codes, unlike commit, so a channel that mixed up the two calls or made up
// its codes would be noticed.
void fakeBack(JXHCONN, JXLONG* cc, JXLONG* rc) {
  *cc = 1;
  *rc = 2003;
}

// The entries are matched by position. Commit and backout have the same signature, so the compiler
// would not notice if those two were swapped.
const ZVX_Qmgr_JXCalls kFakeCalls = {fakeConn, fakeDisc, fakeOpen, fakeClose, fakeGet,
                                     fakePut,  fakePut1, fakeInq,  fakeCmit,  fakeBack};

// Polls for at least 5 seconds (1000 tries, 5 ms apart) and then tries once more. It returns as
// soon as the condition holds, so only a failing test pays the full wait.
bool eventually(const std::function<bool()>& f) {
  for (int i = 0; i < 1000; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return f();
}

// One channel of a process object, served on its thread; the test is the agent.
class ChannelTest : public ::testing::Test {
 protected:
  // The fakes, the process pointer and the pipes must all be in place before start(), since the
  // channel's thread may use them at once.
  void SetUp() override {
    ZVX_Time::setScale(0.01);
    gJX = &jx;
    saved = ZVX_ChildJX;
    ZVX_ChildJX = kFakeCalls;
    process = std::make_unique<ZVX_Qmgr_MainUnixProcess>();
    pZvxaqmux = process.get();
    channel = &process->getChannel(0);
    channel->setQmgrName("QM.CHILD");
    ASSERT_TRUE(channel->setChildPipes(pipes.toChild[0], pipes.toAgent[1]));
    pipes.toChild[0] = pipes.toAgent[1] = -1;  // the channel's now
    // The agent has the opposite ends: it reads what the channel answers and writes what the
    // channel reads.
    agent.set(pipes.toAgent[0], pipes.toChild[1]);
    channel->setThreadManager(&process->getThreadManager());
    // Set before the thread starts, so that a wait for the channel to become inactive cannot
    // succeed before the channel has run.
    channel->setActive(1);
    channel->start();
  }
  void TearDown() override {
    endInput();
    // The thread must be done before the process, the call table and gJX go away beneath it. This
    // is an EXPECT so that the global state is restored even when the wait fails.
    EXPECT_TRUE(eventually([&] { return !channel->isActive(); }));
    pZvxaqmux = nullptr;
    process.reset();
    ZVX_ChildJX = saved;
    gJX = nullptr;
    ZVX_Time::setScale(1.0);
  }
  // Closes the writing end only. The channel still gets all bytes already sent before it sees the
  // end of input, and its replies can still be read.
  void endInput() { pipes.closeFd(pipes.toChild[1]); }
  void send(std::initializer_list<int32_t> ints) {
    for (int32_t v : ints) agent.writeInt(v);
  }
  // Leaves the channel connected, with the handle read but not checked: 100 for the first connect
  // of a test, 101 for the next. A failed ASSERT here returns from this helper only, not from the
  // calling test.
  void connect() {
    send({1});
    agent.writeBytes(padded("QM.CHILD", 48).data(), 48);
    agent.readInt();
    ASSERT_EQ(agent.readInt(), 0);
    ASSERT_EQ(agent.readInt(), 0);
  }
  // Sends a get and reads its reply.
  struct GetReply {
    JXMD md;
    JXGMO gmo;
    // Number of data bytes that follow in the reply. It differs from dataLength, the length of the
    // whole message, when the message was truncated: 100 against 3000, for example.
    int32_t returned = -1;
    std::string data;
    int32_t dataLength = -1, cc = -1, rc = -1;
  };
  GetReply get(int32_t wanted, JXLONG options) {
    JXGMO gmo;
    gmo.Options = options;
    gmo.WaitInterval = 1000;
    send({5, 55});
    agent.writeStruct(JXMD_DEFAULT);
    agent.writeStruct(gmo);
    send({wanted});
    GetReply r;
    r.md = agent.readStruct<JXMD>();
    r.gmo = agent.readStruct<JXGMO>();
    r.returned = agent.readInt();
    // With a count of 0 or less no data is on the pipe, and the next bytes are already the data
    // length.
    if (r.returned > 0) r.data = agent.readBytes(static_cast<size_t>(r.returned));
    r.dataLength = agent.readInt();
    r.cc = agent.readInt();
    r.rc = agent.readInt();
    return r;
  }
  // A commit answered shows the channel in step.
  void expectInStep() {
    // Bytes left over from an earlier request would be taken for an opcode, and bytes left over
    // from an earlier reply would be read here in place of the two zeros.
    send({9});
    EXPECT_EQ(agent.readInt(), 0);
    EXPECT_EQ(agent.readInt(), 0);
  }

  FakeJX jx;
  ZVX_Qmgr_JXCalls saved{};
  pipetest::PipePair pipes;
  pipetest::RawEnd agent;
  std::unique_ptr<ZVX_Qmgr_MainUnixProcess> process;
  ZVX_Qmgr_UnixChild* channel = nullptr;
  // Built with the fixture, hence before SetUp, so it is there before the channel can issue its
  // first message.
  zvxtest::MessageCapture capture;
};

TEST_F(ChannelTest, ConnectReadsTheNameAndRemembersTheConnection) {
  send({1});
  agent.writeBytes(padded("QM.CHILD", 48).data(), 48);
  EXPECT_EQ(agent.readInt(), 100);
  EXPECT_EQ(agent.readInt(), 0);
  EXPECT_EQ(agent.readInt(), 0);
  EXPECT_TRUE(agent.quiet(20));
  ASSERT_EQ(jx.connectNames.size(), 1u);
  EXPECT_EQ(jx.connectNames[0], padded("QM.CHILD", 48));
  EXPECT_EQ(channel->isConnected(), 1);
}

// The second connect gets handle 101 and has 100 disconnected. The third fails with 2059 and
// answers with the unusable handle, yet 101 stays the channel's connection.
TEST_F(ChannelTest, ALaterConnectReplacesTheFirstAndAFailedOneKeepsIt) {
  connect();
  connect();
  {
    std::lock_guard<std::mutex> g(jx.m);
    EXPECT_EQ(jx.disconnects, std::vector<JXHCONN>{100});
    jx.connectReason = 2059;
  }
  send({1});
  agent.writeBytes(padded("QM.CHILD", 48).data(), 48);
  EXPECT_EQ(agent.readInt(), -1);
  EXPECT_EQ(agent.readInt(), 2);
  EXPECT_EQ(agent.readInt(), 2059);
  EXPECT_EQ(channel->isConnected(), 1);
  // At the end the live connection (the second) is disconnected once.
  endInput();
  ASSERT_TRUE(eventually([&] { return !channel->isActive(); }));
  std::lock_guard<std::mutex> g(jx.m);
  EXPECT_EQ(jx.disconnects, (std::vector<JXHCONN>{100, 101}));
}

TEST_F(ChannelTest, ADisconnectedChannelIsNotDisconnectedAgainAtItsEnd) {
  connect();
  send({2});
  // The handle as the disconnect call left it, which is the unusable value.
  EXPECT_EQ(agent.readInt(), -1);
  EXPECT_EQ(agent.readInt(), 0);
  EXPECT_EQ(agent.readInt(), 0);
  EXPECT_EQ(channel->isConnected(), 0);
  endInput();
  ASSERT_TRUE(eventually([&] { return !channel->isActive(); }));
  std::lock_guard<std::mutex> g(jx.m);
  EXPECT_EQ(jx.disconnects.size(), 1u);
  EXPECT_TRUE(capture.has(ZVXA135I));
}

TEST_F(ChannelTest, OpenAndCloseAnswerWithWhatTheCallLeft) {
  JXOD od;
  std::memset(od.ObjectName, 0, 48);
  std::memcpy(od.ObjectName, "Q1", 2);
  send({3});
  agent.writeStruct(od);
  send({0x2010});
  JXOD back = agent.readStruct<JXOD>();
  EXPECT_STREQ(back.ObjectName, "OPENED.Q");
  EXPECT_EQ(agent.readInt(), 55);
  EXPECT_EQ(agent.readInt(), 0);
  EXPECT_EQ(agent.readInt(), 0);
  send({4, 55, 0});
  EXPECT_EQ(agent.readInt(), 0);
  EXPECT_EQ(agent.readInt(), 0);
  EXPECT_EQ(agent.readInt(), 0);
  EXPECT_TRUE(agent.quiet(20));
}

// The get-truncation rule: the calls made and the reply, by wanted length and
// message length.
TEST_F(ChannelTest, GetTruncationTable) {
  // Must not contain the accept bit: the rows with two calls need the first one to fail and leave
  // the message in place.
  constexpr JXLONG kOptions = 0x12005;
  constexpr JXLONG kAccept = JXGMO_ACCEPT_TRUNCATED_MSG;
  struct Case {
    int32_t wanted;
    long message;  // -1: none
    JXLONG agentOptions;
    std::vector<FakeJX::GetCall> calls;
    int32_t returned, dataLength, cc, rc;
  };
  // For example, 10000 wanted and a message of 6000: the call with 4096 fails but reports 6000,
  // and the second call with 6000 fetches it whole. With a message of 4000 the first call is
  // enough.
  const Case cases[] = {
      {100, 50, kOptions, {{100, kOptions | kAccept}}, 50, 50, 0, 0},
      {100, 3000, kOptions, {{100, kOptions | kAccept}}, 100, 3000, 1, 2079},
      {1000, 3000, kOptions, {{1000, kOptions | kAccept}}, 1000, 3000, 1, 2079},
      {4096, 5000, kOptions, {{4096, kOptions | kAccept}}, 4096, 5000, 1, 2079},
      {4097, 5000, kOptions, {{4096, kOptions}, {4097, kOptions | kAccept}}, 4097, 5000, 1, 2079},
      {10000, 4000, kOptions, {{4096, kOptions}}, 4000, 4000, 0, 0},
      {10000, 6000, kOptions, {{4096, kOptions}, {6000, kOptions}}, 6000, 6000, 0, 0},
      {10000, 10000, kOptions, {{4096, kOptions}, {10000, kOptions | kAccept}}, 10000, 10000, 0, 0},
      {10000, 20000, kOptions, {{4096, kOptions}, {10000, kOptions | kAccept}}, 10000, 20000, 1, 2079},
      {0, 10, kOptions, {{0, kOptions | kAccept}}, 0, 10, 1, 2079},
      {0, -1, kOptions, {{0, kOptions | kAccept}}, 0, 0, 2, 2033},
      {10000, -1, kOptions, {{4096, kOptions}}, 0, 0, 2, 2033},
      // The agent's own accept-truncated option: kept, and never used on a
      // first small call that would take a longer message truncated.
      {100, 3000, kOptions | kAccept, {{100, kOptions | kAccept}}, 100, 3000, 1, 2079},
      {10000, 20000, kOptions | kAccept, {{4096, kOptions}, {10000, kOptions | kAccept}}, 10000, 20000, 1, 2079},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("wanted " + std::to_string(c.wanted) + " message " + std::to_string(c.message) + " options " +
                 std::to_string(c.agentOptions));
    {
      std::lock_guard<std::mutex> g(jx.m);
      // Cleared for each row, so the calls counted below belong to this row alone.
      jx.gets.clear();
      jx.messageLength = c.message;
    }
    GetReply r = get(c.wanted, c.agentOptions);
    EXPECT_EQ(r.returned, c.returned);
    EXPECT_EQ(r.dataLength, c.dataLength);
    EXPECT_EQ(r.cc, c.cc);
    EXPECT_EQ(r.rc, c.rc);
    // The agent gets its own options back; the accept bit the channel adds or removes for its
    // calls must not show in the reply.
    EXPECT_EQ(r.gmo.Options, c.agentOptions);
    std::string want;
    for (int32_t i = 0; i < c.returned; ++i) want += FakeJX::pattern(static_cast<size_t>(i));
    EXPECT_EQ(r.data, want);
    std::lock_guard<std::mutex> g(jx.m);
    // Stops the test on a wrong number of calls, since the loop below indexes both lists.
    ASSERT_EQ(jx.gets.size(), c.calls.size());
    for (size_t i = 0; i < c.calls.size(); ++i) {
      EXPECT_EQ(jx.gets[i].length, c.calls[i].length) << "call " << i;
      EXPECT_EQ(jx.gets[i].options, c.calls[i].options) << "call " << i;
    }
  }
  EXPECT_TRUE(agent.quiet(20));
}

TEST_F(ChannelTest, NegativeLengthsAreRefusedWithoutACall) {
  GetReply r = get(-1, 0x12005);
  EXPECT_EQ(r.returned, 0);
  EXPECT_EQ(r.cc, 9312);
  EXPECT_EQ(r.rc, 9312);
  // No data follows a negative length. The reply still starts with both descriptors, so they have
  // to be read before the codes.
  send({6, 55});
  agent.writeStruct(JXMD_DEFAULT);
  agent.writeStruct(JXPMO_DEFAULT);
  send({-5});
  agent.readStruct<JXMD>();
  agent.readStruct<JXPMO>();
  EXPECT_EQ(agent.readInt(), 9312);
  EXPECT_EQ(agent.readInt(), 9312);
  std::lock_guard<std::mutex> g(jx.m);
  EXPECT_TRUE(jx.gets.empty());
  EXPECT_TRUE(jx.puts.empty());
}

TEST_F(ChannelTest, PutAndPut1PassTheDataAndAnswerWithTheDescriptors) {
  // The two requests differ only in their first parameter: 6 sends an object handle, 7 an object
  // descriptor. The reply has the same layout for both, and the object descriptor is not sent
  // back.
  for (int op : {6, 7}) {
    SCOPED_TRACE(op);
    send({op});
    if (op == 6)
      send({55});
    else
      agent.writeStruct(JXOD_DEFAULT);
    agent.writeStruct(JXMD_DEFAULT);
    agent.writeStruct(JXPMO_DEFAULT);
    send({5});
    agent.writeBytes("<a/>!", 5);
    JXMD md = agent.readStruct<JXMD>();
    EXPECT_EQ(md.MsgId[0], 0x77);
    agent.readStruct<JXPMO>();
    EXPECT_EQ(agent.readInt(), 0);
    EXPECT_EQ(agent.readInt(), 0);
  }
  // A put of no data reads none.
  send({6, 55});
  agent.writeStruct(JXMD_DEFAULT);
  agent.writeStruct(JXPMO_DEFAULT);
  send({0});
  agent.readStruct<JXMD>();
  agent.readStruct<JXPMO>();
  EXPECT_EQ(agent.readInt(), 0);
  EXPECT_EQ(agent.readInt(), 0);
  // Had the channel waited for data after the length 0, it would have swallowed this commit's
  // opcode.
  expectInStep();
  std::lock_guard<std::mutex> g(jx.m);
  EXPECT_EQ(jx.puts, (std::vector<std::string>{"<a/>!", "<a/>!", ""}));
}

TEST_F(ChannelTest, ABufferThatCannotGrowFailsThePutAndKeepsThePipeInStep) {
  // Takes effect through the open below, whose fake arms the failure on the channel's thread.
  jx.failAllocationsAfterOpen = 1;
  JXOD od;
  send({3});
  agent.writeStruct(od);
  send({0x2010});
  // Skips the open's reply: the descriptor and three integers of 4 bytes, namely handle,
  // completion code and reason.
  agent.readBytes(sizeof(JXOD) + 12);
  std::string data(5000, 'p');
  send({6, 55});
  agent.writeStruct(JXMD_DEFAULT);
  agent.writeStruct(JXPMO_DEFAULT);
  send({5000});
  // All 5000 bytes are sent although they cannot be stored. The channel has to take them off the
  // pipe, or it would read them as opcodes.
  agent.writeBytes(data.data(), data.size());
  agent.readStruct<JXMD>();
  agent.readStruct<JXPMO>();
  EXPECT_EQ(agent.readInt(), 2);
  EXPECT_EQ(agent.readInt(), 9305);
  expectInStep();
  std::lock_guard<std::mutex> g(jx.m);
  EXPECT_TRUE(jx.puts.empty());
}

// Found by the pipe_child fuzz target: a put announcing 2 GiB made the child
// allocate it before reading a byte.
TEST_F(ChannelTest, APutLongerThanAnyMessageIsNeverAllocated) {
  send({6, 55});
  agent.writeStruct(JXMD_DEFAULT);
  agent.writeStruct(JXPMO_DEFAULT);
  send({0x7fffffff});
  agent.writeBytes("abc", 3);
  // Only 3 of the announced 2147483647 bytes ever come, so skipping the data has to stop at the
  // end of input. The reply is still written, as the other pipe stays open.
  endInput();
  agent.readStruct<JXMD>();
  agent.readStruct<JXPMO>();
  EXPECT_EQ(agent.readInt(), 2);
  EXPECT_EQ(agent.readInt(), 9305);
  EXPECT_TRUE(eventually([&] { return !channel->isActive(); }));
  std::lock_guard<std::mutex> g(jx.m);
  EXPECT_TRUE(jx.puts.empty());
}

TEST_F(ChannelTest, ABufferThatCannotGrowFailsTheGetWithNoData) {
  jx.failAllocationsAfterOpen = 1;
  jx.messageLength = 200;
  send({3});
  agent.writeStruct(JXOD_DEFAULT);
  send({0x2004});
  agent.readBytes(sizeof(JXOD) + 12);
  // The message of 200 would fit into the 300 wanted, so the failure comes from the buffer and not
  // from truncation.
  GetReply r = get(300, 0x12005);
  EXPECT_EQ(r.returned, 0);
  EXPECT_EQ(r.cc, 2);
  EXPECT_EQ(r.rc, 9305);
  expectInStep();
}

TEST_F(ChannelTest, InquirePassesTheArraysAndTheirCounts) {
  // Array lengths travel in bytes and reach the call as counts: 8 bytes of selectors (3 and 2016)
  // become 2, 12 bytes of integers become 3, and 4 characters stay 4.
  send({8, 55, 8, 3, 2016, 12, 0, 0, 0, 4});
  agent.writeBytes("abcd", 4);
  EXPECT_EQ(agent.readInt(), 12);
  EXPECT_EQ(agent.readInt(), 30);
  EXPECT_EQ(agent.readInt(), 20160);
  EXPECT_EQ(agent.readInt(), 7);
  EXPECT_EQ(agent.readInt(), 4);
  EXPECT_EQ(agent.readBytes(4), "QQQQ");
  EXPECT_EQ(agent.readInt(), 0);
  EXPECT_EQ(agent.readInt(), 0);
  {
    std::lock_guard<std::mutex> g(jx.m);
    EXPECT_EQ(jx.inqCounts[0], 2);
    EXPECT_EQ(jx.inqCounts[1], 3);
    EXPECT_EQ(jx.inqCounts[2], 4);
  }
  // An integer array that cannot be had is dropped: count 0, the call made.
  jx.failAllocationsAfterOpen = 2;
  send({3});
  agent.writeStruct(JXOD_DEFAULT);
  send({0x20});
  agent.readBytes(sizeof(JXOD) + 12);
  // One selector (3), two integers (1 and 2) and no characters. The first allocation after the
  // open succeeds and the second, for the integers, fails; their 8 bytes must still be read to
  // stay in step.
  send({8, 55, 4, 3, 8, 1, 2, 0});
  // Four zeros: integer length, character length and the two codes. With both lengths 0, no array
  // data lies between them.
  EXPECT_EQ(agent.readInt(), 0);
  EXPECT_EQ(agent.readInt(), 0);
  EXPECT_EQ(agent.readInt(), 0);
  EXPECT_EQ(agent.readInt(), 0);
  expectInStep();
  std::lock_guard<std::mutex> g(jx.m);
  EXPECT_EQ(jx.inquiries, 2);
  EXPECT_EQ(jx.inqCounts[1], 0);
}

TEST_F(ChannelTest, CommitAndBackoutAnswerWithTheirCodes) {
  send({9});
  EXPECT_EQ(agent.readInt(), 0);
  EXPECT_EQ(agent.readInt(), 0);
  send({10});
  EXPECT_EQ(agent.readInt(), 1);
  EXPECT_EQ(agent.readInt(), 2003);
  EXPECT_TRUE(agent.quiet(20));
}

TEST_F(ChannelTest, NoopAndUnknownOpcodesGetNoReply) {
  for (int32_t op : {12, 13, -7, 0, 1000}) {
    SCOPED_TRACE(op);
    send({op});
    EXPECT_TRUE(agent.quiet(50));
  }
  // Shows that each of these requests took just its own four bytes and that the channel still
  // serves the next one.
  expectInStep();
  EXPECT_FALSE(process->isShutdown());
}

TEST_F(ChannelTest, StopIsAnsweredWithFourBytesAndEndsTheChannel) {
  send({11});
  EXPECT_EQ(agent.readInt(), 0);
  EXPECT_TRUE(agent.quiet(50));
  EXPECT_TRUE(process->isShutdown());
  ASSERT_TRUE(eventually([&] { return !channel->isActive(); }));
  // The next request is not read.
  send({9});
  EXPECT_TRUE(agent.quiet(50));
  EXPECT_EQ(capture.count(ZVXA134I), 2);
}

TEST_F(ChannelTest, ARequestThatBreaksOffIsAnsweredWithThePresetCodes) {
  send({3});
  agent.writeBytes("JXOD", 4);
  endInput();
  // The reply has its full layout even though the request broke off, so an agent that reads a
  // whole reply is not left waiting.
  JXOD back = agent.readStruct<JXOD>();
  EXPECT_EQ(std::memcmp(back.StrucId, "JXOD", 4), 0);
  EXPECT_EQ(agent.readInt(), 0);
  EXPECT_EQ(agent.readInt(), 9312);
  EXPECT_EQ(agent.readInt(), 9312);
  ASSERT_TRUE(eventually([&] { return !channel->isActive(); }));
  std::lock_guard<std::mutex> g(jx.m);
  EXPECT_EQ(jx.opens, 0);
}

TEST_F(ChannelTest, AReplyWithoutReaderShutsTheProcessDown) {
  // Closed before the request is sent, so the reply cannot slip into the pipe first. Writing to a
  // pipe without a reader raises SIGPIPE as well as failing, so the test relies on that signal not
  // ending the process.
  pipes.closeFd(pipes.toAgent[0]);
  send({9});
  ASSERT_TRUE(eventually([&] { return !channel->isActive(); }));
  EXPECT_TRUE(process->isShutdown());
  EXPECT_TRUE(capture.has(ZVXA138E));
}

TEST_F(ChannelTest, EndOfInputEndsTheChannelWithoutABusyLoop) {
  endInput();
  ASSERT_TRUE(eventually([&] { return !channel->isActive(); }));
  // Exactly one message: a channel that kept reading at the end of input would repeat it.
  EXPECT_EQ(capture.count(ZVXA137E), 1);
  EXPECT_TRUE(capture.has(ZVXA135I));
  // The parent (this test's) lives: the channel ended, the process did not.
  EXPECT_FALSE(process->isShutdown());
}

}  // namespace
