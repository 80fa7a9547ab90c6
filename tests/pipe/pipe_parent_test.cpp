// The agent's end of the pipe protocol against a scripted child: the reply is
// written into the pipe first, the operation runs, then the request it wrote
// is read back and checked field by field.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pipe_wire.h"
#include "zvx_jx_message.h"
#include "zvx_qmgr_unixparent.h"
#include "zvx_test_support.h"

namespace {

using pipetest::padded;

// Both the completion code and the reason read this after a call whose reply did not arrive whole
// or was not acceptable.
constexpr long kPreset = 9312;

// dup2 closes the pipe end but keeps its number in use, so the parent object's later close of that
// number cannot hit an unrelated descriptor.
void replaceWithDevNull(int fd) {
  int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  ::dup2(devnull, fd);
  ::close(devnull);
}

// Bounded by the field size, because a full field has no terminating NUL.
std::string nulField(const char* p, size_t n) { return std::string(p, strnlen(p, n)); }

// One process plays both sides without a thread, which works as long as a scripted reply fits into
// the pipe. A larger reply needs a writer thread, as in the test of a get larger than the pipe.
class ParentProtocolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zvxtest::processTraceFile();
    ASSERT_TRUE(parent.createPipes());
    // The child's ends stay open in this process, so the parent sees no end of file until
    // breakReply() takes the write end away.
    child.set(parent.getChildInputPipe(), parent.getChildOutputPipe());
  }
  // The opcode of the request the agent wrote.
  int32_t opcode() { return child.readInt(); }
  // Writes the integers in wire order. Most replies end with completion code and reason; for a
  // connect, {17, 0, 0} is handle 17, code 0, reason 0.
  void reply(std::initializer_list<int32_t> ints) {
    for (int32_t v : ints) child.writeInt(v);
  }
  // The child's reply breaks off here: its write end goes away.
  void breakReply() { replaceWithDevNull(parent.getChildOutputPipe()); }

  // The caller owns the result; the tests put it into a unique_ptr.
  static ZVX_JX_Message* message(const std::string& data = "") {
    auto* m = new ZVX_JX_Message();
    if (!data.empty()) m->write(data.size(), data.data());
    return m;
  }

  // Declared before parent, whose initializer uses it.
  char qmgrName[49] = "QM.PIPE";
  ZVX_Qmgr_UnixParent parent{qmgrName};
  pipetest::RawEnd child;
};

TEST_F(ParentProtocolTest, StartsFreeAndUnconnected) {
  EXPECT_EQ(parent.getLastRC(), 0);
  EXPECT_EQ(parent.getCompletionCode(), 0);
  EXPECT_EQ(parent.isConnected(), 0);
  EXPECT_EQ(parent.getConnectionHandle(), 0);
  EXPECT_EQ(parent.isParent(), 1);
  EXPECT_STREQ(parent.getMsgName(), "QM.PIPE");
  // The check also claims the channel: the first call succeeds, the second fails, and
  // resetAvailable() frees it again.
  EXPECT_TRUE(parent.checkIfAvailable());
  EXPECT_FALSE(parent.checkIfAvailable());
  parent.resetAvailable();
  EXPECT_TRUE(parent.checkIfAvailable());
}

TEST_F(ParentProtocolTest, ConnectSendsTheNameBlankPaddedTo48) {
  reply({17, 0, 0});
  EXPECT_TRUE(parent.connect());
  EXPECT_EQ(opcode(), 1);
  EXPECT_EQ(child.readBytes(48), padded("QM.PIPE", 48));
  EXPECT_TRUE(child.quiet());
  EXPECT_EQ(parent.isConnected(), 1);
  EXPECT_EQ(parent.getConnectionHandle(), 17);

  // A failed connect on the same channel must replace the codes of the successful one before it.
  reply({-1, 2, 2059});
  EXPECT_FALSE(parent.connect());
  EXPECT_EQ(parent.getLastRC(), 2059);
  EXPECT_EQ(parent.getCompletionCode(), 2);
  // Takes the second request out of the pipe: 4 bytes of opcode and 48 of name.
  child.readBytes(52);
}

TEST_F(ParentProtocolTest, DisconnectLeavesTheChannelUnconnectedWhateverTheResult) {
  reply({17, 0, 0});
  ASSERT_TRUE(parent.connect());
  child.readBytes(52);
  // The disconnect is reported as failed, yet the channel must count as unconnected afterwards.
  reply({-1, 2, 2018});
  EXPECT_FALSE(parent.disconnect());
  EXPECT_EQ(opcode(), 2);
  EXPECT_TRUE(child.quiet());
  EXPECT_EQ(parent.isConnected(), 0);
  EXPECT_EQ(parent.getLastRC(), 2018);
}

// Without a model the name goes into ObjectName. With one, the model goes there and the name into
// DynamicQName, and the name returned is the one the queue manager generated.
TEST_F(ParentProtocolTest, OpenNamesTheQueueOrTheModelWithTheDynamicName) {
  struct Case {
    const char* name;
    const char* model;
    const char* objectName;
    const char* dynamicName;  // null: the default blanks
    const char* returnedName;
  };
  const Case cases[] = {
      {"SYSTEM.BROKER.ADMIN.QUEUE", nullptr, "SYSTEM.BROKER.ADMIN.QUEUE", nullptr, "SYSTEM.BROKER.ADMIN.QUEUE"},
      {"ZVX.AGENT.REPLY.QUEUE*", "SYSTEM.BROKER.MODEL.QUEUE", "SYSTEM.BROKER.MODEL.QUEUE", "ZVX.AGENT.REPLY.QUEUE*",
       "ZVX.AGENT.REPLY.QUEUE.0000000000000001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JXOD back;
    std::memset(back.ObjectName, 0, sizeof back.ObjectName);
    std::memcpy(back.ObjectName, c.returnedName, std::strlen(c.returnedName));
    child.writeStruct(back);
    reply({23, 0, 0});
    long hobj = 0;
    char resolved[49];
    // Filled with 'x' so that the string comparison passes only if open() writes the terminating
    // NUL itself.
    std::memset(resolved, 'x', sizeof resolved);
    EXPECT_TRUE(parent.open(c.name, c.model, 0x2004, &hobj, resolved));
    EXPECT_EQ(hobj, 23);
    EXPECT_STREQ(resolved, c.returnedName);

    EXPECT_EQ(opcode(), 3);
    JXOD od = child.readStruct<JXOD>();
    EXPECT_EQ(std::memcmp(od.StrucId, "JXOD", 4), 0);
    EXPECT_EQ(od.Version, 1);
    EXPECT_EQ(nulField(od.ObjectName, 48), c.objectName);
    // Names set by the agent end with a NUL here, while fields it leaves alone keep their blanks.
    EXPECT_EQ(od.ObjectName[std::strlen(c.objectName)], '\0');
    if (c.dynamicName) {
      EXPECT_EQ(nulField(od.DynamicQName, 48), c.dynamicName);
    } else {
      EXPECT_EQ(pipetest::field(od.DynamicQName, 48), std::string(48, ' '));
    }
    EXPECT_EQ(pipetest::field(od.ObjectQMgrName, 48), std::string(48, ' '));
    EXPECT_EQ(child.readInt(), 0x2004);
    EXPECT_TRUE(child.quiet());
  }
}

TEST_F(ParentProtocolTest, CloseSendsHandleAndOptionsAndTakesTheHandleBack) {
  // The first integer is the handle after the close. The caller's variable goes from 23 to 0, and
  // the request must still carry 23.
  reply({0, 0, 0});
  long hobj = 23;
  EXPECT_TRUE(parent.close(&hobj, 0));
  EXPECT_EQ(hobj, 0);
  EXPECT_EQ(opcode(), 4);
  EXPECT_EQ(child.readInt(), 23);
  EXPECT_EQ(child.readInt(), 0);
  EXPECT_TRUE(child.quiet());
}

// The message's fields as the agent sets them on a request.
void fillMessage(ZVX_JX_Message& m) {
  m.setReport(64);
  m.setMessageType(1);
  m.setExpiry(300);
  m.setEncoding(546);
  m.setCharacterSet(1208);
  m.setFormat("xml");
  m.setPriority(4);
  m.setPersistence(0);
  // The bytes run from 1 to 24, so checking the first and the last proves the whole id was copied
  // in place.
  JXBYTE id[24];
  for (int i = 0; i < 24; ++i) id[i] = static_cast<JXBYTE>(i + 1);
  m.setMessageId(id);
  // A null id is sent as zero bytes, which the request check sees as isNull().
  m.setCorrelationId(nullptr);
  m.setReplyToQueueName("ZVX.AGENT.REPLY.QUEUE");
  m.setReplyToQueueManagerName("QM.PIPE");
  m.setUserId("zvxuser");
}

TEST_F(ParentProtocolTest, GetCarriesTheMessageFieldsAndTakesTheReturnedOnes) {
  std::unique_ptr<ZVX_JX_Message> m(message("old contents"));
  fillMessage(*m);
  // Differs from the request in the fields the agent takes over, and also in priority, expiry,
  // reply queue and user, which must keep the agent's own values.
  JXMD back;
  back.Report = 0;
  back.MsgType = 2;
  back.Encoding = 273;
  back.CodedCharSetId = 819;
  std::memcpy(back.Format, "JXHRF2  ", 8);
  back.Priority = 9;
  back.Expiry = 1;
  std::memset(back.MsgId, 0xAB, 24);
  std::memset(back.CorrelId, 0xCD, 24);
  std::memcpy(back.PutDate, "20261221", 8);
  std::memcpy(back.PutTime, "12345678", 8);
  std::memcpy(back.ReplyToQ, padded("ELSEWHERE", 48).data(), 48);
  std::memcpy(back.UserIdentifier, padded("other", 12).data(), 12);
  JXGMO backGmo;
  backGmo.Options = 0x12005;
  std::memset(backGmo.ResolvedQName, 0, 48);
  std::memcpy(backGmo.ResolvedQName, "ZVX.AGENT.REPLY.QUEUE", 21);
  // The order of a get reply: descriptor, get options, number of bytes returned, those bytes, then
  // the full message length, completion code and reason.
  child.writeStruct(back);
  child.writeStruct(backGmo);
  reply({5});
  child.writeBytes("hello", 5);
  reply({5, 0, 0});

  JXGMO gmo;
  gmo.Options = 0x12005;
  gmo.WaitInterval = 5000;
  long hobj = 31;
  EXPECT_TRUE(parent.get(&hobj, &gmo, m.get(), 4097));
  EXPECT_EQ(std::string(m->dataPointer(), m->dataLength()), "hello");
  EXPECT_EQ(m->messageLength(), 5u);
  EXPECT_EQ(m->messageType(), 2);
  EXPECT_EQ(m->report(), 0);
  EXPECT_EQ(m->encoding(), 273);
  EXPECT_EQ(m->characterSet(), 819);
  // The blanks that pad the format to 8 bytes on the wire do not count in the comparison.
  EXPECT_TRUE(m->formatIs("JXHRF2"));
  EXPECT_EQ(m->messageId(), IjxBin(back.MsgId, 24));
  EXPECT_EQ(m->correlationId(), IjxBin(back.CorrelId, 24));
  EXPECT_STREQ(m->putDate().text(), "20261221");
  EXPECT_STREQ(m->putTime().text(), "12345678");
  // Not taken from the reply.
  EXPECT_EQ(m->priority(), 4);
  EXPECT_EQ(m->expiry(), 300);
  EXPECT_STREQ(m->replyToQueueName().text(), "ZVX.AGENT.REPLY.QUEUE");
  EXPECT_STREQ(m->userId().text(), "zvxuser");
  EXPECT_EQ(nulField(gmo.ResolvedQName, 48), "ZVX.AGENT.REPLY.QUEUE");

  // The order of a get request: opcode, handle, descriptor, get options, wanted size.
  EXPECT_EQ(opcode(), 5);
  EXPECT_EQ(child.readInt(), 31);
  JXMD md = child.readStruct<JXMD>();
  EXPECT_EQ(std::memcmp(md.StrucId, "JXMD", 4), 0);
  EXPECT_EQ(md.Version, 1);
  EXPECT_EQ(md.Report, 64);
  EXPECT_EQ(md.MsgType, 1);
  EXPECT_EQ(md.Expiry, 300);
  EXPECT_EQ(md.Encoding, 546);
  EXPECT_EQ(md.CodedCharSetId, 1208);
  EXPECT_EQ(pipetest::field(md.Format, 8), "xml     ");
  EXPECT_EQ(md.Priority, 4);
  EXPECT_EQ(md.Persistence, 0);
  EXPECT_EQ(md.MsgId[0], 1);
  EXPECT_EQ(md.MsgId[23], 24);
  EXPECT_EQ(IjxBin(md.CorrelId, 24).isNull(), true);
  EXPECT_EQ(pipetest::field(md.ReplyToQ, 48), padded("ZVX.AGENT.REPLY.QUEUE", 48));
  EXPECT_EQ(pipetest::field(md.ReplyToQMgr, 48), padded("QM.PIPE", 48));
  EXPECT_EQ(pipetest::field(md.UserIdentifier, 12), padded("zvxuser", 12));
  // The other fields keep the published defaults.
  EXPECT_EQ(md.Feedback, JXMD_DEFAULT.Feedback);
  EXPECT_EQ(md.BackoutCount, 0);
  EXPECT_EQ(pipetest::field(md.PutApplName, 28), std::string(28, ' '));
  EXPECT_EQ(pipetest::field(md.PutDate, 8), std::string(8, ' '));
  JXGMO sent = child.readStruct<JXGMO>();
  EXPECT_EQ(sent.Options, 0x12005);
  EXPECT_EQ(sent.WaitInterval, 5000);
  EXPECT_EQ(child.readInt(), 4097);
  EXPECT_TRUE(child.quiet());
}

TEST_F(ParentProtocolTest, GetOutcomesByReply) {
  struct Case {
    const char* what;
    // returned is the number of bytes in the reply, dataLength the length of the whole message.
    // They differ when it was cut: 1000 held of 3000.
    int32_t returned, dataLength, cc, rc;
    bool result;
    size_t held;
  };
  const Case cases[] = {
      {"truncated and accepted", 1000, 3000, 1, 2079, false, 1000},
      {"no message within the wait", 0, 0, 2, 2033, false, 0},
      {"whole message", 6000, 6000, 0, 0, true, 6000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Old contents must go in each case, also when no message came and no byte follows.
    std::unique_ptr<ZVX_JX_Message> m(message("left over from before"));
    child.writeStruct(JXMD_DEFAULT);
    child.writeStruct(JXGMO_DEFAULT);
    reply({c.returned});
    std::string data(static_cast<size_t>(c.returned), 'd');
    child.writeBytes(data.data(), data.size());
    reply({c.dataLength, c.cc, c.rc});
    JXGMO gmo;
    long hobj = 1;
    EXPECT_EQ(parent.get(&hobj, &gmo, m.get(), 10000), c.result);
    EXPECT_EQ(parent.getLastRC(), c.rc);
    EXPECT_EQ(m->dataLength(), c.held);
    EXPECT_EQ(std::string(m->dataPointer() ? m->dataPointer() : "", m->dataLength()), data);
    EXPECT_EQ(m->totalMessageLength(), static_cast<uint32_t>(c.dataLength));
    // The request has the same size in each row; it is drained so that the quiet check sees
    // nothing but surplus output.
    child.readBytes(4 + 4 + sizeof(JXMD) + sizeof(JXGMO) + 4);
    EXPECT_TRUE(child.quiet(10));
    EXPECT_FALSE(parent.isDead());
  }
}

// A message larger than the reply pipe, written in pieces by a child that
// goes on while the agent reads: it arrives whole and in order.
TEST_F(ParentProtocolTest, AGetLargerThanThePipeArrivesWhole) {
  // More than twice what the reply pipe holds, so the writer blocks until the agent reads, and
  // writing the reply beforehand is impossible.
  const size_t size = 2 * static_cast<size_t>(ZVX_Unix_PipeConnection::kReplyPipeSize) + 1234;
  std::string data(size, '\0');
  // i * 31 alone repeats every 256 bytes; the second term tells the 4096-byte blocks apart. Byte 0
  // is 0 and byte 4096 is 1, so swapped blocks are noticed.
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 31 + i / 4096);
  std::thread writer([&] {
    child.writeStruct(JXMD_DEFAULT);
    child.writeStruct(JXGMO_DEFAULT);
    reply({static_cast<int32_t>(size)});
    for (size_t done = 0; done < size; done += 7000)
      child.writeBytes(data.data() + done, std::min<size_t>(7000, size - done));
    reply({static_cast<int32_t>(size), 0, 0});
  });
  std::unique_ptr<ZVX_JX_Message> m(message());
  JXGMO gmo;
  long hobj = 3;
  const bool ok = parent.get(&hobj, &gmo, m.get(), static_cast<int>(size) + 1);
  // Joined before the first ASSERT, because returning with a joinable thread would terminate the
  // program.
  writer.join();
  EXPECT_TRUE(ok);
  ASSERT_EQ(m->dataLength(), size);
  // Compared inside EXPECT_TRUE so that a failure does not print both long strings.
  EXPECT_TRUE(std::string(m->dataPointer(), m->dataLength()) == data);
  EXPECT_EQ(m->totalMessageLength(), size);
  EXPECT_EQ(opcode(), 5);
  EXPECT_EQ(child.readInt(), 3);
  child.readStruct<JXMD>();
  child.readStruct<JXGMO>();
  EXPECT_EQ(child.readInt(), static_cast<int32_t>(size) + 1);
  EXPECT_TRUE(child.quiet(10));
  EXPECT_FALSE(parent.isDead());
}

// A process that waits to be killed, standing in for the child.
pid_t sleeper() {
  // The forked process inherits the pipe ends. If it kept the write end, breakReply() would not
  // bring the parent to end of file. The caller has to reap it with waitpid.
  pid_t pid = ::fork();
  if (pid == 0) {
    // It must hold no end of the channel.
    ::close_range(3, ~0U, 0);
    for (;;) ::pause();
  }
  return pid;
}

TEST_F(ParentProtocolTest, AReplyThatBreaksOffKillsTheChildAndDeadensTheChannel) {
  pid_t pid = sleeper();
  ASSERT_GT(pid, 0);
  // Tells the channel which process to kill when the protocol breaks.
  parent.setChildPid(pid);
  std::unique_ptr<ZVX_JX_Message> m(message());
  JXMD back;
  back.MsgType = 2;
  // The reply stops after the descriptor: no get options, no length, no codes.
  child.writeStruct(back);
  breakReply();
  JXGMO gmo;
  gmo.Options = 0x12005;
  long hobj = 1;
  EXPECT_FALSE(parent.get(&hobj, &gmo, m.get(), 100));
  EXPECT_EQ(parent.getCompletionCode(), kPreset);
  EXPECT_EQ(parent.getLastRC(), kPreset);
  // What came is taken; what did not keeps its value.
  EXPECT_EQ(m->messageType(), 2);
  EXPECT_EQ(gmo.Options, 0x12005);
  EXPECT_TRUE(parent.isDead());
  int status = 0;
  // waitpid returning the pid shows that the channel killed the process but left the reaping to
  // its owner.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

  // Nothing more goes on the dead channel.
  child.readBytes(4 + 4 + sizeof(JXMD) + sizeof(JXGMO) + 4);
  JXPMO pmo;
  EXPECT_FALSE(parent.put(&hobj, &pmo, m.get()));
  EXPECT_EQ(parent.getLastRC(), kPreset);
  EXPECT_FALSE(parent.connect());
  EXPECT_TRUE(child.quiet());
}

// Codes no queue manager gives are a protocol error: the rest of the reply
// cannot be trusted to belong to this request, so the channel is given up
// and its child ended, as for a reply that breaks off.
TEST(ParentProtocolCodes, CodesOutsideTheProtocolDeadenTheChannel) {
  struct Case {
    int32_t cc;
    int32_t rc;
    bool valid;
  };
  // A completion code outside 0 to 2 is refused, and so are the reasons 1, 9999 and 0x41414141.
  // Known reasons are accepted even when the call failed, and the channel then stays usable.
  const Case cases[] = {
      {0x41414141, 0x41414141, false},  // "AAAA" where the codes belong
      {3, 0, false},
      {-1, 2059, false},
      {2, 0x41414141, false},
      {2, 1, false},
      {2, 9999, false},
      {0, 0, true},
      {1, 2079, true},
      {2, 2085, true},
      {2, 9305, true},  // the child's own allocation failure
  };
  zvxtest::processTraceFile();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.cc) + " " + std::to_string(c.rc));
    char name[49] = "QM.PIPE";
    // A new channel for each row, because one that is dead cannot serve the next.
    ZVX_Qmgr_UnixParent parent{name};
    ASSERT_TRUE(parent.createPipes());
    pipetest::RawEnd child;
    child.set(parent.getChildInputPipe(), parent.getChildOutputPipe());
    // Valid rows have no process to kill, so none is started for them.
    pid_t pid = c.valid ? 0 : sleeper();
    if (!c.valid) parent.setChildPid(pid);
    child.writeInt(17);
    child.writeInt(c.cc);
    child.writeInt(c.rc);
    // Three zeros look like a successful connect reply with handle 0. If the dead channel were
    // read again, the second connect below would take them and succeed.
    child.writeInt(0);  // garbage that must not answer a later request
    child.writeInt(0);
    child.writeInt(0);
    EXPECT_EQ(parent.connect(), c.valid && c.cc == 0);
    EXPECT_EQ(parent.isDead(), c.valid ? 0 : 1);
    if (c.valid) {
      EXPECT_EQ(parent.getCompletionCode(), c.cc);
      EXPECT_EQ(parent.getLastRC(), c.rc);
      continue;
    }
    EXPECT_EQ(parent.getCompletionCode(), kPreset);
    EXPECT_EQ(parent.getLastRC(), kPreset);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_FALSE(parent.connect()) << "nothing more goes on the dead channel";
    EXPECT_EQ(parent.getLastRC(), kPreset);
  }
}

TEST_F(ParentProtocolTest, AReturnedLengthBeyondTheBufferIsNotTrusted) {
  child.writeStruct(JXMD_DEFAULT);
  child.writeStruct(JXGMO_DEFAULT);
  // The reply announces 200 bytes for a buffer of 100. The length is refused before any data is
  // read, so none is written here.
  reply({200});
  std::unique_ptr<ZVX_JX_Message> m(message());
  JXGMO gmo;
  long hobj = 1;
  EXPECT_FALSE(parent.get(&hobj, &gmo, m.get(), 100));
  EXPECT_EQ(parent.getLastRC(), kPreset);
  EXPECT_TRUE(parent.isDead());
  EXPECT_EQ(m->dataLength(), 0u);
}

TEST_F(ParentProtocolTest, PutSendsExactlyTheMessageLength) {
  // The empty message sends length 0 and not a single data byte after it.
  for (std::string data : {std::string("<Broker uuid=\"x\"/>"), std::string()}) {
    SCOPED_TRACE(data.size());
    std::unique_ptr<ZVX_JX_Message> m(message(data));
    fillMessage(*m);
    JXMD back;
    std::memset(back.MsgId, 0x42, 24);
    JXPMO backPmo;
    std::memset(backPmo.ResolvedQName, 0, 48);
    std::memcpy(backPmo.ResolvedQName, "SYSTEM.BROKER.ADMIN.QUEUE", 25);
    child.writeStruct(back);
    child.writeStruct(backPmo);
    // A put reply has no handle: after the descriptor and the put options come just the completion
    // code and the reason.
    reply({0, 0});
    JXPMO pmo;
    pmo.Options = 0x2004;
    long hobj = 9;
    EXPECT_TRUE(parent.put(&hobj, &pmo, m.get()));
    EXPECT_EQ(m->messageId(), IjxBin(back.MsgId, 24));
    EXPECT_EQ(nulField(pmo.ResolvedQName, 48), "SYSTEM.BROKER.ADMIN.QUEUE");

    EXPECT_EQ(opcode(), 6);
    EXPECT_EQ(child.readInt(), 9);
    JXMD md = child.readStruct<JXMD>();
    EXPECT_EQ(md.MsgType, 1);
    EXPECT_EQ(child.readStruct<JXPMO>().Options, 0x2004);
    EXPECT_EQ(child.readInt(), static_cast<int32_t>(data.size()));
    if (!data.empty()) {
      EXPECT_EQ(child.readBytes(data.size()), data);
    }
    EXPECT_TRUE(child.quiet());
  }
}

TEST_F(ParentProtocolTest, Put1AddsAlternateUserAuthorityToThisPutOnly) {
  struct Case {
    const char* messageUser;
    const char* alternateUser;
    const char* sentUser;  // null: no alternate user
  };
  const Case cases[] = {
      {"alice", nullptr, "alice"}, {"alice", nullptr, "alice"},  // the same options object a second time
      {"alice", "carol", "carol"}, {"a.very.long.user.name", nullptr, "a.very.long."},
      {"", nullptr, nullptr},
  };
  // One options object serves all rows, so a flag left behind by one row would show in the next,
  // above all in the last, where no user is sent.
  JXPMO pmo;
  pmo.Options = 0x2004;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.messageUser) + "/" + (c.alternateUser ? c.alternateUser : "-"));
    std::unique_ptr<ZVX_JX_Message> m(message("<x/>"));
    m->setUserId(c.messageUser);
    child.writeStruct(JXMD_DEFAULT);
    JXPMO backPmo;
    // The returned options carry the added flag, 0x2004 | 0x1000 = 0x3004. The caller's must
    // remain 0x2004, while the resolved name is taken over.
    backPmo.Options = 0x3004;
    std::memset(backPmo.ResolvedQName, 0, 48);
    std::memcpy(backPmo.ResolvedQName, "SYSTEM.BROKER.ADMIN.QUEUE", 25);
    child.writeStruct(backPmo);
    reply({0, 0});
    EXPECT_TRUE(parent.put1("SYSTEM.BROKER.ADMIN.QUEUE", &pmo, m.get(), c.alternateUser));
    EXPECT_EQ(pmo.Options, 0x2004);
    EXPECT_EQ(nulField(pmo.ResolvedQName, 48), "SYSTEM.BROKER.ADMIN.QUEUE");

    EXPECT_EQ(opcode(), 7);
    JXOD od = child.readStruct<JXOD>();
    EXPECT_EQ(nulField(od.ObjectName, 48), "SYSTEM.BROKER.ADMIN.QUEUE");
    child.readStruct<JXMD>();
    JXPMO sent = child.readStruct<JXPMO>();
    // An explicit alternate user wins over the message's own. Either is cut to the 12 bytes of the
    // field, as "a.very.long.user.name" becomes "a.very.long.", and an empty one leaves the flag
    // off and the field blank.
    if (c.sentUser) {
      EXPECT_EQ(sent.Options, 0x2004 | 0x1000);
      EXPECT_EQ(pipetest::field(od.AlternateUserId, 12), padded(c.sentUser, 12));
    } else {
      EXPECT_EQ(sent.Options, 0x2004);
      EXPECT_EQ(pipetest::field(od.AlternateUserId, 12), std::string(12, ' '));
    }
    EXPECT_EQ(child.readInt(), 4);
    EXPECT_EQ(child.readBytes(4), "<x/>");
    EXPECT_TRUE(child.quiet(10));
  }
}

TEST_F(ParentProtocolTest, InquireKeepsToTheCallersArrays) {
  // Three integers come back for room for two; the channel stays in step.
  reply({12, 5, 6, 7, 48});
  child.writeBytes(padded("QM.PIPE", 48).data(), 48);
  reply({0, 0});
  long selectors[2] = {3, 2015};
  long ints[2] = {-1, -1};
  // Counted in elements here but in bytes on the wire. The reply announces 12 bytes, three
  // integers; two are stored and the 7 has to be read and dropped.
  long intCount = 2;
  char chars[48];
  std::memset(chars, '?', sizeof chars);
  long charLength = 48;
  long hobj = 4;
  EXPECT_TRUE(parent.inquire(&hobj, 2, selectors, &intCount, ints, &charLength, chars));
  EXPECT_EQ(intCount, 2);
  EXPECT_EQ(ints[0], 5);
  EXPECT_EQ(ints[1], 6);
  EXPECT_EQ(charLength, 48);
  EXPECT_EQ(std::string(chars, 48), padded("QM.PIPE", 48));

  EXPECT_EQ(opcode(), 8);
  EXPECT_EQ(child.readInt(), 4);
  // Two selectors of 4 bytes each. The integer array is announced the same way below, and the
  // caller's present contents, -1 and '?', are sent along.
  EXPECT_EQ(child.readInt(), 8);
  EXPECT_EQ(child.readInt(), 3);
  EXPECT_EQ(child.readInt(), 2015);
  EXPECT_EQ(child.readInt(), 8);
  EXPECT_EQ(child.readInt(), -1);
  EXPECT_EQ(child.readInt(), -1);
  EXPECT_EQ(child.readInt(), 48);
  EXPECT_EQ(child.readBytes(48), std::string(48, '?'));
  EXPECT_TRUE(child.quiet());

  // A commit and a backout on the same channel show that nothing of the longer reply was left in
  // the pipe to be taken for their codes.
  reply({0, 0});
  EXPECT_TRUE(parent.commit());
  EXPECT_EQ(opcode(), 9);
  reply({2, 2012});
  EXPECT_FALSE(parent.backout());
  EXPECT_EQ(opcode(), 10);
  EXPECT_EQ(parent.getLastRC(), 2012);
  EXPECT_FALSE(parent.isDead());
}

TEST_F(ParentProtocolTest, StopReadsOnlyTheCompletionCodeAndFinishesTheChannel) {
  // The failed connect leaves reason 2059 behind. The stop reply has no reason, so this value must
  // still be there afterwards.
  reply({-1, 2, 2059});
  parent.connect();
  child.readBytes(52);
  reply({0});
  EXPECT_TRUE(parent.shutdownConnection());
  EXPECT_EQ(opcode(), 11);
  EXPECT_TRUE(child.quiet());
  EXPECT_EQ(parent.getCompletionCode(), 0);
  EXPECT_EQ(parent.getLastRC(), 2059);
  EXPECT_EQ(parent.isConnected(), 0);
  // Even a successful stop finishes the channel: a later connect fails and writes nothing.
  EXPECT_TRUE(parent.isDead());
  EXPECT_FALSE(parent.connect());
  EXPECT_TRUE(child.quiet());
}

TEST_F(ParentProtocolTest, NoopExpectsNoReply) {
  parent.getLastRC();
  // No reply was scripted, so the call has to return without reading one.
  EXPECT_TRUE(parent.issueNoop());
  EXPECT_EQ(opcode(), 12);
  EXPECT_TRUE(child.quiet());
  EXPECT_EQ(parent.getLastRC(), 0);
}

}  // namespace
