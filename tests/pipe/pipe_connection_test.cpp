// The pipe connection's transfers, on real pipes with the system calls
// watched: chunking, short transfers, end of file, broken pipes, the sticky
// error flag and the ends of each side.
#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <signal.h>

#include <atomic>
#include <thread>
#include <cstring>
#include <vector>

#include "pipe_wire.h"
#include "zvx_msgids.h"
#include "zvx_pipe_connection.h"
#include "zvx_test_support.h"

namespace {

// Which end an object is, as the subclasses decide it.
class End : public ZVX_Unix_PipeConnection {
 public:
  explicit End(int parent) : parent_(parent) {}
  int isParent() override { return parent_; }
  const char* getMsgName() override { return "QM.PIPE"; }
  void setReading(int r) override {
    if (r) ++readingCalls;
    reading = r;
  }
  int isShutdown() override { return shutdown; }
  int parent_;
  int reading = 0;
  int readingCalls = 0;
  int shutdown = 0;
};

// Watched system calls: every length asked for, an optional cap per call and
// a number of EINTR failures first.
struct Watch {
  std::vector<size_t> reads, writes, lends;
  size_t cap = 0;
  int eintrFirst = 0;
};
Watch* gWatch = nullptr;

// Closes the pipe end behind fd while the number stays in use (the object
// closes it at its end).
void replaceWithDevNull(int fd) {
  int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  ::dup2(devnull, fd);
  ::close(devnull);
}

ssize_t watchedRead(int fd, void* b, size_t n) {
  gWatch->reads.push_back(n);
  if (gWatch->eintrFirst > 0) {
    --gWatch->eintrFirst;
    errno = EINTR;
    return -1;
  }
  if (gWatch->cap && n > gWatch->cap) n = gWatch->cap;
  return ::read(fd, b, n);
}
ssize_t watchedWrite(int fd, const void* b, size_t n) {
  gWatch->writes.push_back(n);
  if (gWatch->cap && n > gWatch->cap) n = gWatch->cap;
  return ::write(fd, b, n);
}

// The first cap bytes of parts.
std::vector<struct iovec> capped(const struct iovec* parts, int count) {
  std::vector<struct iovec> cut;
  size_t room = gWatch->cap;
  for (int i = 0; i < count && room > 0; ++i) {
    struct iovec v = parts[i];
    if (v.iov_len > room) v.iov_len = room;
    room -= v.iov_len;
    cut.push_back(v);
  }
  return cut;
}

// A scattered read is watched as a read of its total length.
ssize_t watchedReadv(int fd, const struct iovec* parts, int count) {
  size_t n = 0;
  for (int i = 0; i < count; ++i) n += parts[i].iov_len;
  gWatch->reads.push_back(n);
  if (gWatch->eintrFirst > 0) {
    --gWatch->eintrFirst;
    errno = EINTR;
    return -1;
  }
  if (!gWatch->cap || n <= gWatch->cap) return ::readv(fd, parts, count);
  std::vector<struct iovec> cut = capped(parts, count);
  return ::readv(fd, cut.data(), static_cast<int>(cut.size()));
}

ssize_t watchedWritev(int fd, const struct iovec* parts, int count) {
  size_t n = 0;
  for (int i = 0; i < count; ++i) n += parts[i].iov_len;
  gWatch->writes.push_back(n);
  if (!gWatch->cap || n <= gWatch->cap) return ::writev(fd, parts, count);
  // A short write: only the first cap bytes.
  std::vector<struct iovec> cut = capped(parts, count);
  return ::writev(fd, cut.data(), static_cast<int>(cut.size()));
}

// A lending call is watched as its total length; cap lends only the first
// cap bytes.
ssize_t watchedVmsplice(int fd, const struct iovec* parts, unsigned long count, unsigned int flags) {
  size_t n = 0;
  for (unsigned long i = 0; i < count; ++i) n += parts[i].iov_len;
  gWatch->lends.push_back(n);
  if (!gWatch->cap || n <= gWatch->cap) return ::vmsplice(fd, parts, count, flags);
  std::vector<struct iovec> cut = capped(parts, static_cast<int>(count));
  return ::vmsplice(fd, cut.data(), cut.size(), flags);
}

class PipeConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zvxtest::processTraceFile();
    gWatch = &watch;
    ZVX_PipeReadCall = watchedRead;
    ZVX_PipeWriteCall = watchedWrite;
    ZVX_PipeWritevCall = watchedWritev;
    ZVX_PipeReadvCall = watchedReadv;
    ZVX_PipeVmspliceCall = watchedVmsplice;
    ASSERT_TRUE(agent.createPipes());
    // The test plays the child on the agent's child ends.
    child.set(agent.getChildInputPipe(), agent.getChildOutputPipe());
  }
  void TearDown() override {
    ZVX_PipeReadCall = ::read;
    ZVX_PipeWriteCall = ::write;
    ZVX_PipeWritevCall = ::writev;
    ZVX_PipeReadvCall = ::readv;
    ZVX_PipeVmspliceCall = ::vmsplice;
    gWatch = nullptr;
  }
  Watch watch;
  End agent{1};
  pipetest::RawEnd child;
  zvxtest::MessageCapture capture;
};

TEST_F(PipeConnectionTest, CreatedPipesAreCloseOnExecWithAtomicChunks) {
  for (int fd : {agent.getChildInputPipe(), agent.getParentOutputPipe(), agent.getParentInputPipe(),
                 agent.getChildOutputPipe()}) {
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << fd;
  }
  EXPECT_EQ(agent.getReadChunkSize(), ::fpathconf(agent.getParentInputPipe(), _PC_PIPE_BUF));
  EXPECT_EQ(agent.getWriteChunkSize(), ::fpathconf(agent.getParentOutputPipe(), _PC_PIPE_BUF));
}

TEST_F(PipeConnectionTest, EachEndRefusesTheOthersSetup) {
  End childEnd(0);
  EXPECT_FALSE(childEnd.createPipes());
  EXPECT_EQ(childEnd.getChildInputPipe(), -1);
  End other(1);
  EXPECT_FALSE(other.setChildPipes(3, 4));
  EXPECT_EQ(other.getChildInputPipe(), -1);
}

TEST_F(PipeConnectionTest, LongReadsAndWritesGoInAtomicChunks) {
  ASSERT_EQ(agent.getReadChunkSize(), 4096);
  std::vector<char> data(10000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  child.writeBytes(data.data(), data.size());
  std::vector<char> got(10000);
  ASSERT_TRUE(agent.readFromPipe(10000, got.data()));
  EXPECT_EQ(watch.reads, (std::vector<size_t>{4096, 4096, 1808}));
  EXPECT_EQ(got, data);
  EXPECT_EQ(agent.readingCalls, 3);
  EXPECT_EQ(agent.reading, 0);

  std::thread reader([&] { EXPECT_EQ(child.readBytes(10000), std::string(data.data(), data.size())); });
  ASSERT_TRUE(agent.writeToPipe(10000, data.data()));
  reader.join();
  EXPECT_EQ(watch.writes, (std::vector<size_t>{4096, 4096, 1808}));
}

// A gathered reply: its parts in order, in calls of at most one atomic chunk,
// short writes continued where they stopped, empty parts skipped.
TEST_F(PipeConnectionTest, GatheredWritesSendEveryPartInOrder) {
  struct Case {
    size_t cap;
    std::vector<size_t> calls;
  } cases[] = {
      {0, {4096, 4096, 1816}},  // 10,008 bytes
      {1000, {4096, 4096, 4096, 4096, 4096, 4096, 4008, 3008, 2008, 1008, 8}},
  };
  std::vector<char> data(10000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  int32_t head = 0x01020304, tail = -5;
  std::string expected(reinterpret_cast<char*>(&head), 4);
  expected.append(data.data(), data.size());
  expected.append(reinterpret_cast<char*>(&tail), 4);
  for (const Case& c : cases) {
    watch.writes.clear();
    watch.cap = c.cap;
    std::thread reader([&] { EXPECT_EQ(child.readBytes(expected.size()), expected) << c.cap; });
    EXPECT_TRUE(agent.writeGathered({{&head, sizeof head}, {nullptr, 0}, {data.data(), data.size()}, {&tail, sizeof tail}}));
    reader.join();
    EXPECT_EQ(watch.writes, c.calls) << c.cap;
  }
}

// A message body: a read asks for all that is still missing, a write for up
// to one large piece, however the pipe cuts them; the bytes arrive whole and
// in order.
TEST_F(PipeConnectionTest, LargeTransfersGoInCallsBeyondTheAtomicChunk) {
  struct Case {
    size_t cap, size;
    std::vector<size_t> reads, writes;
  } cases[] = {
      {0, 150000, {150000}, {65536, 65536, 18936}},
      {3000, 10000, {10000, 7000, 4000, 1000}, {10008, 7008, 4008, 1008}},
  };
  ASSERT_EQ(ZVX_Unix_PipeConnection::kLargePiece, 65536);
  int32_t head = 77, tail = -77;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cap);
    std::vector<char> data(c.size);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 13 + i / 1000);
    std::string framed(reinterpret_cast<char*>(&head), 4);
    framed.append(data.data(), data.size());
    framed.append(reinterpret_cast<char*>(&tail), 4);
    watch.reads.clear();
    watch.writes.clear();
    watch.cap = c.cap;
    agent.readingCalls = 0;
    child.writeBytes(data.data(), data.size());
    std::vector<char> got(data.size());
    ASSERT_TRUE(agent.readLarge(static_cast<int>(got.size()), got.data()));
    EXPECT_EQ(got, data);
    EXPECT_EQ(watch.reads, c.reads);
    EXPECT_EQ(agent.readingCalls, static_cast<int>(c.reads.size()));
    EXPECT_EQ(agent.reading, 0);

    std::thread reader([&] { EXPECT_TRUE(child.readBytes(framed.size()) == framed); });
    EXPECT_TRUE(agent.writeGatheredLarge({{&head, sizeof head}, {data.data(), data.size()}, {&tail, sizeof tail}}));
    reader.join();
    EXPECT_EQ(watch.writes, c.writes);
  }
}

// Lent parts: the bytes arrive whole and in order through a pipe, in as many
// calls as the pipe and short calls take; a descriptor that is not a pipe
// gets them written in large pieces instead.
TEST_F(PipeConnectionTest, LentPartsArriveWholeAndInOrder) {
  // The pipe's 16 pages hold each call's parts whole.
  struct Case {
    bool pipe;
    size_t size, cap;
    std::vector<size_t> lends, writes;
  } cases[] = {
      {true, 40000, 0, {40008}, {}},
      {true, 40000, 30000, {40008, 10008}, {}},
      {false, 150000, 0, {150008}, {65536, 65536, 18936}},
  };
  int32_t head = 0x11223344, tail = -3;
  for (const Case& c : cases) {
    std::vector<char> data(c.size);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 11 + i / 4096);
    std::string framed(reinterpret_cast<const char*>(&head), 4);
    framed.append(data.data(), data.size());
    framed.append(reinterpret_cast<const char*>(&tail), 4);
    SCOPED_TRACE(testing::Message() << c.pipe << " " << c.cap);
    watch.lends.clear();
    watch.writes.clear();
    watch.cap = c.cap;
    // Not a pipe: the agent's output descriptor becomes one end of a socket pair.
    int pair[2] = {-1, -1};
    const int out = agent.getParentOutputPipe();
    int saved = -1;
    if (!c.pipe) {
      ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
      saved = ::fcntl(out, F_DUPFD_CLOEXEC, 0);
      ASSERT_GE(::dup2(pair[0], out), 0);
    }
    const int from = c.pipe ? agent.getChildInputPipe() : pair[1];
    std::thread reader([&] {
      std::string got(framed.size(), '\0');
      size_t done = 0;
      while (done < got.size()) {
        ssize_t n = ::read(from, &got[done], got.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      EXPECT_TRUE(got == framed);
    });
    EXPECT_TRUE(agent.writeGatheredLent({{&head, sizeof head}, {data.data(), data.size()}, {&tail, sizeof tail}}));
    reader.join();
    EXPECT_EQ(watch.lends, c.lends);
    EXPECT_EQ(watch.writes, c.writes);
    EXPECT_FALSE(agent.hasTransferError());
    if (!c.pipe) {
      ::dup2(saved, out);
      for (int fd : {saved, pair[0], pair[1]}) ::close(fd);
    }
  }
}

// Lent to a pipe without reader: reported as a write, no signal left behind.
TEST_F(PipeConnectionTest, LendingToABrokenPipeIsReportedNotRaised) {
  replaceWithDevNull(agent.getChildInputPipe());
  char data[8192] = {1};
  EXPECT_FALSE(agent.writeGatheredLent({{data, sizeof data}}));
  EXPECT_TRUE(agent.isPeerGone());
  EXPECT_EQ(agent.getLastErrno(), EPIPE);
  EXPECT_EQ(capture.count(ZVXA138E), 1);
  sigset_t pending;
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

// Fields that travel together: one call while the pipe holds them all, a short
// read or an interruption continued where it stopped, empty parts skipped.
TEST_F(PipeConnectionTest, ScatteredReadsFillEveryPartInOrder) {
  struct Case {
    size_t cap;
    int eintr;
    std::vector<size_t> reads;
  } cases[] = {
      {0, 0, {10008}},
      {3000, 0, {10008, 7008, 4008, 1008}},
      {0, 1, {10008, 10008}},
  };
  std::vector<char> data(10000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + 3);
  const int32_t head = 0x0A0B0C0D, tail = -9;
  std::string framed(reinterpret_cast<const char*>(&head), 4);
  framed.append(data.data(), data.size());
  framed.append(reinterpret_cast<const char*>(&tail), 4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cap);
    watch.reads.clear();
    watch.cap = c.cap;
    watch.eintrFirst = c.eintr;
    agent.readingCalls = 0;
    child.writeBytes(framed.data(), framed.size());
    int32_t gotHead = 0, gotTail = 0;
    std::vector<char> got(data.size());
    EXPECT_EQ(agent.readScattered({{&gotHead, sizeof gotHead}, {nullptr, 0}, {got.data(), got.size()},
                                   {&gotTail, sizeof gotTail}}),
              static_cast<long>(framed.size()));
    EXPECT_EQ(gotHead, head);
    EXPECT_EQ(got, data);
    EXPECT_EQ(gotTail, tail);
    EXPECT_EQ(watch.reads, c.reads);
    EXPECT_EQ(agent.readingCalls, static_cast<int>(c.reads.size()));
    EXPECT_EQ(agent.reading, 0);
    EXPECT_FALSE(agent.hasTransferError());
  }
}

// A reply that breaks off: what came is in its parts and counted, the rest
// untouched; the error flag then fails every read of the request at once.
TEST_F(PipeConnectionTest, AScatteredReadThatMeetsEndOfFileKeepsWhatCame) {
  const int32_t first = 41, second = 42;
  child.writeBytes(reinterpret_cast<const char*>(&first), 4);
  child.writeBytes(reinterpret_cast<const char*>(&second), 2);
  replaceWithDevNull(agent.getChildOutputPipe());
  int32_t a = -1, b = -1, c = -1;
  EXPECT_EQ(agent.readScattered({{&a, sizeof a}, {&b, sizeof b}, {&c, sizeof c}}), 6);
  EXPECT_EQ(a, first);
  EXPECT_EQ(std::memcmp(&b, &second, 2), 0);
  EXPECT_EQ(c, -1);
  EXPECT_TRUE(agent.hasTransferError());
  EXPECT_TRUE(agent.isPeerGone());
  ASSERT_EQ(capture.count(ZVXA137E), 1);
  EXPECT_EQ(capture.messages().back().key, "zvxauxpc.004");
  watch.reads.clear();
  EXPECT_EQ(agent.readScattered({{&c, sizeof c}}), 0);
  EXPECT_TRUE(watch.reads.empty());
}

TEST_F(PipeConnectionTest, ALargeReadThatMeetsEndOfFileFailsAndMarksThePeerGone) {
  child.writeBytes("abcdef", 6);
  replaceWithDevNull(agent.getChildOutputPipe());
  char buf[100];
  EXPECT_FALSE(agent.readLarge(sizeof buf, buf));
  EXPECT_TRUE(agent.hasTransferError());
  EXPECT_TRUE(agent.isPeerGone());
  ASSERT_EQ(capture.count(ZVXA137E), 1);
  EXPECT_EQ(capture.messages().back().key, "zvxauxpc.004");
}

// The opcode and the request's fields in one gathered write, the error flag
// of the last request cleared first.
TEST_F(PipeConnectionTest, AnOpcodeWithItsFieldsGoesInOneWrite) {
  char b;
  replaceWithDevNull(agent.getChildOutputPipe());
  EXPECT_FALSE(agent.readFromPipe(1, &b));
  ASSERT_TRUE(agent.hasTransferError());
  int32_t a = 11, c = 12;
  char name[48] = "QM.NAME";
  ASSERT_TRUE(agent.writeOpCodeWith(5, {{&a, sizeof a}, {name, sizeof name}, {&c, sizeof c}}));
  EXPECT_FALSE(agent.hasTransferError());
  EXPECT_EQ(watch.writes, (std::vector<size_t>{60}));
  EXPECT_EQ(child.readInt(), 5);
  EXPECT_EQ(child.readInt(), 11);
  EXPECT_EQ(child.readBytes(48), std::string(name, 48));
  EXPECT_EQ(child.readInt(), 12);
}

// The child-to-agent pipe holds a 1 MiB reply whole; the other keeps its size.
TEST_F(PipeConnectionTest, TheReplyPipeIsEnlarged) {
  EXPECT_EQ(::fcntl(agent.getParentInputPipe(), F_GETPIPE_SZ), ZVX_Unix_PipeConnection::kReplyPipeSize);
  int plain[2];
  ASSERT_EQ(::pipe(plain), 0);
  EXPECT_EQ(::fcntl(agent.getParentOutputPipe(), F_GETPIPE_SZ), ::fcntl(plain[1], F_GETPIPE_SZ));
  ::close(plain[0]);
  ::close(plain[1]);
}

TEST_F(PipeConnectionTest, ShortTransfersAreRepeatedUntilComplete) {
  watch.cap = 1000;
  std::string data(4096, 'x');
  child.writeBytes(data.data(), data.size());
  std::string got(4096, '\0');
  ASSERT_TRUE(agent.readFromPipe(4096, got.data()));
  EXPECT_EQ(got, data);
  EXPECT_EQ(watch.reads, (std::vector<size_t>{4096, 3096, 2096, 1096, 96}));
  EXPECT_FALSE(agent.hasTransferError());
  EXPECT_FALSE(capture.has(ZVXA137E));
}

TEST_F(PipeConnectionTest, InterruptedReadIsRetried) {
  watch.eintrFirst = 2;
  child.writeInt(42);
  EXPECT_EQ(agent.readOpCode(), 42);
  EXPECT_EQ(watch.reads.size(), 3u);
}

TEST_F(PipeConnectionTest, EndOfFileFailsAtOnceAndTheErrorFlagSticks) {
  child.writeInt(7);
  replaceWithDevNull(agent.getChildOutputPipe());

  int32_t v = 0;
  ASSERT_TRUE(agent.readFromPipe(4, &v));
  EXPECT_EQ(v, 7);
  EXPECT_FALSE(agent.readFromPipe(4, &v));
  EXPECT_TRUE(agent.hasTransferError());
  EXPECT_TRUE(agent.isPeerGone());
  EXPECT_EQ(watch.reads.size(), 2u);
  auto msgs = capture.messages();
  ASSERT_EQ(capture.count(ZVXA137E), 1);
  EXPECT_EQ(msgs.back().key, "zvxauxpc.003");
  EXPECT_EQ(msgs.back().inserts,
            "QM.PIPE|" + std::to_string(agent.getParentInputPipe()) + "|the other end closed the pipe");

  // Sticky within the request: no further system call.
  EXPECT_FALSE(agent.readFromPipe(4, &v));
  EXPECT_EQ(watch.reads.size(), 2u);
  // A write is tried all the same.
  EXPECT_TRUE(agent.writeToPipe(4, &v));
  EXPECT_EQ(watch.writes.size(), 1u);
  // The next opcode clears it (and finds end of file again).
  EXPECT_EQ(agent.readOpCode(), 0);
  EXPECT_EQ(watch.reads.size(), 3u);
}

TEST_F(PipeConnectionTest, EndOfFileInTheMiddleOfAChunkIsARetryFailure) {
  watch.cap = 2;
  child.writeBytes("ab", 2);
  replaceWithDevNull(agent.getChildOutputPipe());
  char buf[4];
  EXPECT_FALSE(agent.readFromPipe(4, buf));
  ASSERT_EQ(capture.count(ZVXA137E), 1);
  EXPECT_EQ(capture.messages().back().key, "zvxauxpc.004");
}

TEST_F(PipeConnectionTest, ShortReadIsNotContinuedWhileShuttingDown) {
  watch.cap = 2;
  agent.shutdown = 1;
  child.writeBytes("abcd", 4);
  char buf[4];
  EXPECT_FALSE(agent.readFromPipe(4, buf));
  EXPECT_EQ(watch.reads.size(), 1u);
  EXPECT_FALSE(agent.isPeerGone());
}

TEST_F(PipeConnectionTest, BrokenPipeIsReportedNotRaised) {
  // The child's read end goes; the agent's write then has no reader.
  replaceWithDevNull(agent.getChildInputPipe());
  EXPECT_FALSE(agent.writeOpCode(5));
  EXPECT_TRUE(agent.isPeerGone());
  EXPECT_EQ(agent.getLastErrno(), EPIPE);
  ASSERT_EQ(capture.count(ZVXA138E), 1);
  EXPECT_EQ(capture.messages().back().key, "zvxauxpc.005");
  EXPECT_EQ(capture.messages().back().inserts,
            "QM.PIPE|" + std::to_string(agent.getParentOutputPipe()) + "|" + std::strerror(EPIPE));
  // No broken-pipe signal was left pending for this thread.
  sigset_t pending;
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

TEST_F(PipeConnectionTest, TrashReadsInPiecesOfAtMost2048) {
  std::string data(5000, 'z');
  child.writeBytes(data.data(), data.size());
  child.writeInt(9);
  EXPECT_TRUE(agent.trashPipeData(5000));
  EXPECT_EQ(watch.reads, (std::vector<size_t>{2048, 2048, 904}));
  EXPECT_EQ(agent.readOpCode(), 9);
  EXPECT_TRUE(agent.trashPipeData(0));
  EXPECT_TRUE(agent.trashPipeData(-3));
}

TEST_F(PipeConnectionTest, OpcodesAreNative32BitIntegers) {
  ASSERT_TRUE(agent.writeOpCode(0x01020304));
  int32_t raw = child.readInt();
  EXPECT_EQ(raw, 0x01020304);
  child.writeInt(-5);
  EXPECT_EQ(agent.readOpCode(), -5);
}

TEST_F(PipeConnectionTest, ChildEndUsesItsOwnDescriptors) {
  End childEnd(0);
  ASSERT_TRUE(childEnd.setChildPipes(::dup(agent.getChildInputPipe()), ::dup(agent.getChildOutputPipe())));
  pipetest::RawEnd agentRaw(agent.getParentInputPipe(), agent.getParentOutputPipe());
  agentRaw.writeInt(11);
  EXPECT_EQ(childEnd.readOpCode(), 11);
  ASSERT_TRUE(childEnd.writeOpCode(12));
  EXPECT_EQ(agentRaw.readInt(), 12);
}

TEST_F(PipeConnectionTest, ClosingTheChildEndsShowsAVanishedChildAsEndOfFile) {
  pipetest::RawEnd childDup(::dup(agent.getChildInputPipe()), ::dup(agent.getChildOutputPipe()));
  agent.closeChildEnds();
  EXPECT_EQ(agent.getChildInputPipe(), -1);
  EXPECT_EQ(agent.getChildOutputPipe(), -1);
  ::close(childDup.out());  // the child's last write end
  EXPECT_EQ(agent.readOpCode(), 0);
  EXPECT_TRUE(agent.isPeerGone());
  ::close(childDup.in());
}

}  // namespace
