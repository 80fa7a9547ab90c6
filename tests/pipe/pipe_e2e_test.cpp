// The agent's end of the pipe transport against a real zvxaqmux and a real
// queue manager: every opcode, the get-truncation table, a child killed under
// a waiting get, a child whose parent dies, signals and the command line.
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "jx_test_support.h"
#include "pipe_wire.h"
#include "zvx_jx_message.h"
#include "zvx_process.h"
#include "zvx_qmgr_unixparent.h"
#include "zvx_test_support.h"

namespace {

// One started child with its two channels.
struct Child {
  // Both channels get their pipes before the child starts, because it inherits its ends of them.
  // If either creation fails, no child is started and pid stays -1, which connectBoth() reports.
  explicit Child(const char* qmgr) : name(qmgr) {
    primary = std::make_unique<ZVX_Qmgr_UnixParent>(name.c_str());
    secondary = std::make_unique<ZVX_Qmgr_UnixParent>(name.c_str());
    if (primary->createPipes() && secondary->createPipes())
      pid = ZVX_Qmgr_UnixParent::startChild(name.c_str(), primary.get(), secondary.get(), nullptr);
  }
  // After an explicit close() this runs a second time on empty pointers and hands endChild -1
  // instead of the pid of a process already reaped.
  ~Child() { close(); }
  // Closes the agent's ends and reaps the child; its wait status.
  int close() {
    // The agent's ends go first: a child blocked reading a request sees end of file once they are
    // closed, so it can finish by itself.
    primary.reset();
    secondary.reset();
    int st = ZVX_Qmgr_UnixParent::endChild(pid, 0);
    pid = -1;
    return st;
  }
  // Declared before the channels, so it exists when they are given its c_str() and is destroyed
  // after them.
  std::string name;
  std::unique_ptr<ZVX_Qmgr_UnixParent> primary, secondary;
  pid_t pid = -1;
};

// Empty data skips the write, so message("") gives the empty object that a get fills.
std::unique_ptr<ZVX_JX_Message> message(const std::string& data) {
  auto m = std::make_unique<ZVX_JX_Message>();
  if (!data.empty()) m->write(data.size(), data.data());
  m->setFormat("xml");
  m->setCharacterSet(1208);
  return m;
}

// The pattern repeats after 23 bytes, which divides no power of two, so a lost or shifted block
// shows: byte 0 is 'A', but byte 4096 is 'C' because 4096 % 23 is 2.
std::string bytes(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('A' + i % 23);
  return s;
}

// A null data pointer becomes an empty string, as std::string must not be built from null. The
// explicit length keeps NUL bytes in the comparison.
std::string held(const ZVX_JX_Message& m) {
  return m.dataPointer() ? std::string(m.dataPointer(), m.dataLength()) : std::string();
}

class PipeE2E : public jxtest::QmgrTest {
 protected:
  void SetUp() override {
    zvxtest::processTraceFile();
    jxtest::QmgrTest::SetUp();
    program = std::make_unique<zvxtest::ScopedEnv>("ZVX_AQMUX_PATH", ZVXAQMUX_PROGRAM);
  }
  void TearDown() override {
    program.reset();
    jxtest::QmgrTest::TearDown();
  }
  // Tests compare Options with 0x12005 after a get to see that the call left the caller's
  // structure as it was.
  static JXGMO getOptions(JXLONG waitMs) {
    JXGMO gmo;
    gmo.Options = 0x12005;
    gmo.WaitInterval = waitMs;
    return gmo;
  }
  // An ASSERT needs a void function and leaves just this helper, so a failed connect is recorded
  // here while the calling test goes on.
  void connectBoth(Child& c) {
    ASSERT_GT(c.pid, 0);
    ASSERT_TRUE(c.primary->connect()) << c.primary->getLastRC();
    ASSERT_TRUE(c.secondary->connect()) << c.secondary->getLastRC();
  }
  std::unique_ptr<zvxtest::ScopedEnv> program;
};

// The steps share Q1 and the two handles, out on the primary and in on the secondary. Each step
// takes off the queue what it put there, and later steps count on that.
TEST_F(PipeE2E, EveryOpcodeRoundTrips) {
  Child c(qm.c_str());
  connectBoth(c);
  EXPECT_EQ(c.primary->isConnected(), 1);

  long out = 0, in = 0;
  // Room for a 48-character object name and its terminating NUL.
  char resolved[49];
  ASSERT_TRUE(c.primary->open("Q1", nullptr, 0x2010, &out, resolved));
  EXPECT_STREQ(resolved, "Q1");
  // JXOO_INQUIRE is asked for because the inquire further down runs on this same handle.
  ASSERT_TRUE(c.secondary->open("Q1", nullptr, JXOO_INPUT_SHARED | JXOO_INQUIRE | 0x2000, &in, resolved));
  EXPECT_NE(out, 0);
  EXPECT_NE(in, 0);

  // A dynamic queue from the model, and a queue that does not exist.
  long dyn = 0;
  // The queue manager replaces the asterisk with a suffix of its own, so the test checks the 21
  // characters before it and that more follow.
  ASSERT_TRUE(c.primary->open("ZVX.AGENT.REPLY.QUEUE*", "REPLY.MODEL", 0x2004, &dyn, resolved));
  EXPECT_EQ(std::string(resolved).rfind("ZVX.AGENT.REPLY.QUEUE", 0), 0u);
  EXPECT_GT(std::strlen(resolved), 21u);
  long none = 0;
  EXPECT_FALSE(c.primary->open("NO.SUCH.QUEUE", nullptr, 0x2010, &none, resolved));
  EXPECT_EQ(c.primary->getLastRC(), 2085);

  // Put and get.
  auto sent = message("<Broker uuid=\"1\"/>");
  sent->setMessageType(1);
  sent->setReplyToQueueName(resolved);
  JXPMO pmo;
  pmo.Options = 0x2004;
  ASSERT_TRUE(c.primary->put(&out, &pmo, sent.get())) << c.primary->getLastRC();
  // The put brings the generated id back into the sent message; the comparison with the received
  // one depends on it.
  EXPECT_FALSE(sent->messageId().isNull());
  auto got = message("");
  JXGMO gmo = getOptions(5000);
  ASSERT_TRUE(c.secondary->get(&in, &gmo, got.get(), 1000)) << c.secondary->getLastRC();
  EXPECT_EQ(held(*got), "<Broker uuid=\"1\"/>");
  EXPECT_EQ(got->messageId(), sent->messageId());
  EXPECT_EQ(got->messageType(), 1);
  EXPECT_TRUE(got->formatIs("xml"));
  EXPECT_EQ(got->characterSet(), 1208);
  EXPECT_FALSE(got->putDate().isEmpty());
  EXPECT_EQ(gmo.Options, 0x12005);

  // Put1 under an alternate user: the queue manager records it.
  auto one = message("<Put1/>");
  one->setUserId("zvxalt");
  ASSERT_TRUE(c.primary->put1("Q1", &pmo, one.get())) << c.primary->getLastRC();
  // The flag for the alternate user goes into the copy that is sent, so the same options object
  // can serve a later put.
  EXPECT_EQ(pmo.Options, 0x2004);
  {
    // An independent client reads this message because the agent's own get does not take the user
    // id over from the reply. It also leaves Q1 empty for the inquire.
    jxtest::ProcClient reader;
    ASSERT_EQ(reader.connect(qm).cc, JXCC_OK);
    ASSERT_EQ(reader.open(0, "Q1", JXOO_INPUT_SHARED, "").cc, JXCC_OK);
    jxtest::Received r;
    ASSERT_EQ(reader.get(0, JXGMO_NO_SYNCPOINT, 0, 1000, &r, nullptr, JXMO_NONE).cc, JXCC_OK);
    EXPECT_EQ(r.data, "<Put1/>");
    EXPECT_EQ(pipetest::field(r.md.UserIdentifier, 12), pipetest::padded("zvxalt", 12));
    reader.close(0);
  }

  // Inquire.
  long selectors[2] = {JXIA_CURRENT_Q_DEPTH, JXCA_Q_NAME};
  long ints[1] = {-1};
  long intCount = 1;
  char chars[48];
  long charLength = 48;
  ASSERT_TRUE(c.secondary->inquire(&in, 2, selectors, &intCount, ints, &charLength, chars)) << c.secondary->getLastRC();
  EXPECT_EQ(intCount, 1);
  EXPECT_EQ(ints[0], 0);
  EXPECT_EQ(std::string(chars, 2), "Q1");

  // Units of work: a backed-out put is gone, a committed one stays.
  JXPMO sync;
  // Under syncpoint a put becomes visible to the secondary's connection at the primary's commit.
  // Had the backout failed, "backed out" would be first on the queue and the next get would return
  // it.
  sync.Options = JXPMO_SYNCPOINT;
  auto a = message("backed out");
  ASSERT_TRUE(c.primary->put(&out, &sync, a.get()));
  ASSERT_TRUE(c.primary->backout()) << c.primary->getLastRC();
  auto b = message("committed");
  ASSERT_TRUE(c.primary->put(&out, &sync, b.get()));
  ASSERT_TRUE(c.primary->commit()) << c.primary->getLastRC();
  gmo = getOptions(100);
  ASSERT_TRUE(c.secondary->get(&in, &gmo, got.get(), 1000));
  EXPECT_EQ(held(*got), "committed");
  // The queue is empty now, so a short wait is enough. The same object still holds "committed"
  // from the get before and must come back with no data.
  gmo = getOptions(10);
  EXPECT_FALSE(c.secondary->get(&in, &gmo, got.get(), 1000));
  EXPECT_EQ(c.secondary->getLastRC(), 2033);
  EXPECT_EQ(got->dataLength(), 0u);

  // Close, disconnect, no-op, stop.
  EXPECT_TRUE(c.primary->close(&out, 0));
  EXPECT_EQ(out, JXHO_UNUSABLE_HOBJ);
  EXPECT_TRUE(c.primary->close(&dyn, 0));
  EXPECT_TRUE(c.secondary->close(&in, 0));
  EXPECT_TRUE(c.secondary->disconnect());
  EXPECT_EQ(c.secondary->isConnected(), 0);
  // A no-op has no reply, so the shutdown after it also shows that requests and replies are still
  // in step.
  EXPECT_TRUE(c.primary->issueNoop());
  EXPECT_TRUE(c.primary->shutdownConnection());
  EXPECT_TRUE(c.secondary->shutdownConnection());
  // Closed by hand to get the wait status; the destructor would discard it.
  int status = c.close();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A message longer than the wanted size gives false with 2079, the first wanted bytes and the full
// length as total. With 1000 wanted and 3000 sent, 1000 bytes are held and the total is 3000.
TEST_F(PipeE2E, GetTruncationTable) {
  Child c(qm.c_str());
  connectBoth(c);
  long out = 0, in = 0;
  char resolved[49];
  ASSERT_TRUE(c.primary->open("Q1", nullptr, 0x2010, &out, resolved));
  ASSERT_TRUE(c.secondary->open("Q1", nullptr, 0x2004, &in, resolved));
  struct Case {
    int wanted;
    int length;  // -1: no message
    bool result;
    long reason;
    size_t held;
  };
  // Rows at 4096, 4097 and 10000 test exact fits and sizes one byte apart. With 0 wanted the
  // message is still consumed, and a length of -1 puts nothing, so that get runs out after 10 ms.
  const Case cases[] = {
      {1000, 3000, false, 2079, 1000},
      {10000, 6000, true, 0, 6000},
      {10000, 20000, false, 2079, 10000},
      {100, 50, true, 0, 50},
      {4097, 5000, false, 2079, 4097},
      {4096, 4096, true, 0, 4096},
      {10000, 10000, true, 0, 10000},
      {5000, -1, false, 2033, 0},
      {0, 10, false, 2079, 0},
      {1000001, 1000000, true, 0, 1000000},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE("wanted " + std::to_string(t.wanted) + " length " + std::to_string(t.length));
    const std::string data = t.length >= 0 ? bytes(static_cast<size_t>(t.length)) : std::string();
    if (t.length >= 0) {
      auto m = message(data);
      JXPMO pmo;
      pmo.Options = 0x2004;
      ASSERT_TRUE(c.primary->put(&out, &pmo, m.get()));
    }
    auto got = message("");
    JXGMO gmo = getOptions(t.length >= 0 ? 5000 : 10);
    EXPECT_EQ(c.secondary->get(&in, &gmo, got.get(), t.wanted), t.result);
    EXPECT_EQ(c.secondary->getLastRC(), t.reason);
    EXPECT_EQ(held(*got), data.substr(0, t.held));
    EXPECT_EQ(gmo.Options, 0x12005);
    if (t.length >= 0) {
      EXPECT_EQ(got->totalMessageLength(), static_cast<uint32_t>(t.length));
    }
    // The message was taken, truncated or not.
    JXGMO again = getOptions(0);
    // A get with ample room and no wait must find nothing, which also keeps a row from leaving a
    // message for the next one.
    EXPECT_FALSE(c.secondary->get(&in, &again, got.get(), 100000));
    EXPECT_EQ(c.secondary->getLastRC(), 2033);
  }
}

TEST_F(PipeE2E, AKilledChildFailsTheWaitingCallAndANewChildServes) {
  auto c = std::make_unique<Child>(qm.c_str());
  connectBoth(*c);
  long in = 0, out = 0;
  char resolved[49];
  ASSERT_TRUE(c->secondary->open("Q1", nullptr, 0x2004, &in, resolved));
  ASSERT_TRUE(c->primary->open("Q1", nullptr, 0x2010, &out, resolved));
  // The receiver's channel waits in a long get.
  auto waiting = std::async(std::launch::async, [&] {
    auto got = message("");
    JXGMO gmo = getOptions(60000);
    bool r = c->secondary->get(&in, &gmo, got.get(), 1000);
    return std::make_pair(r, c->secondary->getLastRC());
  });
  // The kill must hit a get that is already waiting; an earlier one would test a failing request
  // instead.
  awaitWaitingGets(1);
  ::kill(c->pid, SIGKILL);
  // The limit of 20 seconds is well below the get's 60, so a result in time comes from the broken
  // channel and not from an expired wait.
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  auto [result, reason] = waiting.get();
  EXPECT_FALSE(result);
  EXPECT_EQ(reason, 9312);
  EXPECT_TRUE(c->secondary->isDead());
  // The dispatcher's next call fails at once too.
  auto m = message("<x/>");
  JXPMO pmo;
  EXPECT_FALSE(c->primary->put(&out, &pmo, m.get()));
  EXPECT_EQ(c->primary->getLastRC(), 9312);
  EXPECT_TRUE(c->primary->isDead());
  // The status must show death by SIGKILL, not an exit code.
  int status = c->close();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

  // A new child serves the next connection.
  Child fresh(qm.c_str());
  connectBoth(fresh);
  // The handle is fetched anew, since the old one belonged to the dead child's connection. The
  // message and options of the failed put are used again.
  ASSERT_TRUE(fresh.primary->open("Q1", nullptr, 0x2010, &out, resolved));
  EXPECT_TRUE(fresh.primary->put(&out, &pmo, m.get())) << fresh.primary->getLastRC();
}

TEST_F(PipeE2E, AChildWhoseParentIsGoneEndsAtItsNextCheck) {
  // This process adopts the orphan, so that its end can be seen; the orphan's
  // parent is then neither its first one nor process 1.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  // Set before the forks, so that the child inherits it through execv.
  zvxtest::ScopedEnv scale("ZVX_TIME_SCALE", "0.01");
  ZVX_Qmgr_UnixParent primary(qm.c_str()), secondary(qm.c_str());
  ASSERT_TRUE(primary.createPipes());
  ASSERT_TRUE(secondary.createPipes());
  // The same six arguments that startChild gives, built by hand because the child has to be a
  // grandchild here. They are ready before the fork, so little is left to do between fork and
  // exec.
  std::vector<std::string> args = {"zvxaqmux",
                                   qm,
                                   std::to_string(primary.getChildInputPipe()),
                                   std::to_string(primary.getChildOutputPipe()),
                                   std::to_string(secondary.getChildInputPipe()),
                                   std::to_string(secondary.getChildOutputPipe())};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int keep[4] = {primary.getChildInputPipe(), primary.getChildOutputPipe(), secondary.getChildInputPipe(),
                       secondary.getChildOutputPipe()};
  pipetest::PipePair report;
  pipetest::PipePair gate;
  pid_t middle = ::fork();
  if (middle == 0) {
    ::close(gate.toChild[1]);
    pid_t grandchild = ::fork();
    if (grandchild == 0) {
      // Close-on-exec is cleared in the grandchild alone and for its own four ends alone.
      for (int fd : keep) ::fcntl(fd, F_SETFD, 0);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::execv(ZVXAQMUX_PROGRAM, argv.data());
      ::_exit(127);
    }
    int32_t pid = grandchild;
    ssize_t w = ::write(report.toAgent[1], &pid, sizeof pid);
    // Lives until the test has seen the child serve.
    char c;
    // The read returns 0 once the test closes its write end. The middle process closed its own
    // copy before the second fork; a copy left open there would keep this loop waiting.
    while (::read(gate.toChild[0], &c, 1) > 0) {
    }
    ::_exit(w == sizeof pid ? 0 : 1);
  }
  ASSERT_GT(middle, 0);
  primary.closeChildEnds();
  secondary.closeChildEnds();
  int32_t grandchild = -1;
  pipetest::RawEnd reader(report.toAgent[0], -1);
  ASSERT_TRUE(reader.readExact(&grandchild, sizeof grandchild));
  zvxtest::Process orphan;
  orphan.pid = grandchild;
  // A request answered: the child runs and knows its first parent.
  primary.commit();
  // No connect was made, so the commit itself may fail. What counts is that an answer came, and
  // 9312 would mean that none did.
  EXPECT_NE(primary.getLastRC(), 9312);
  gate.closeFd(gate.toChild[1]);
  int st = 0;
  ASSERT_EQ(::waitpid(middle, &st, 0), middle);
  // The agent's ends stay open: only the parent check can end it.
  EXPECT_TRUE(orphan.wait(30000));
  // Exit code 0 shows that the child ended in its regular way and was not killed.
  EXPECT_EQ(orphan.exitCode(), 0);
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// Lines of this process's trace file that hold every one of the texts.
int traceLines(std::initializer_list<const char*> texts) {
  int n = 0;
  for (auto& l : zvxtest::readLines(zvxtest::processTraceFile())) {
    bool all = true;
    for (const char* t : texts) all = all && l.find(t) != std::string::npos;
    if (all) ++n;
  }
  return n;
}

TEST_F(PipeE2E, ATerminatingSignalEndsTheChildWithoutWaitingForRequests) {
  Child c(qm.c_str());
  connectBoth(c);
  // The trace file is shared by the tests of this process, so the lines already there are counted
  // first.
  const int before = traceLines({"ZVXA134I", "zvxaqmux.008"});
  ::kill(c.pid, SIGTERM);
  zvxtest::Process p;
  p.pid = c.pid;
  EXPECT_TRUE(p.wait(20000));
  EXPECT_EQ(p.exitCode(), 0);
  // The wait above has reaped the child, so the destructor must not act on that pid again.
  c.pid = -1;
  EXPECT_EQ(traceLines({"ZVXA134I", "zvxaqmux.008"}), before + 2);
  // The agent's next call on the channel fails.
  EXPECT_FALSE(c.primary->commit());
  EXPECT_EQ(c.primary->getLastRC(), 9312);
  EXPECT_TRUE(c.primary->isDead());
}

TEST(ChildCommandLine, AFaultyArgumentEndsTheProgramWithTheArgumentMessage) {
  zvxtest::TempDir dir;
  const std::string trace = dir.file("trace.log");
  // Too few arguments, a descriptor that is no number, and numbers that name no open descriptors.
  // The three runs write to one trace file, hence the counts of three below.
  for (std::vector<std::string> args :
       {std::vector<std::string>{"zvxaqmux", "QM"}, std::vector<std::string>{"zvxaqmux", "QM", "3", "4", "5", "six"},
        std::vector<std::string>{"zvxaqmux", "QM", "900", "901", "902", "903"}}) {
    std::string output;
    int code = zvxtest::runProgram(ZVXAQMUX_PROGRAM, args, {{"ZVX_TRACE_FILE", trace}}, &output);
    EXPECT_EQ(code, 255);
  }
  auto lines = zvxtest::readLines(trace);
  int count = 0;
  for (auto& l : lines)
    if (l.find("Invalid argument count for zvxaqmux.") != std::string::npos) ++count;
  EXPECT_EQ(count, 3);
  int banner = 0;
  for (auto& l : lines)
    if (l.find("Zvxaqmux - Queue Manager Connection Child Process.") != std::string::npos) ++banner;
  EXPECT_EQ(banner, 3);
}

}  // namespace
