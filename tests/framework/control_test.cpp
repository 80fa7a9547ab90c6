// The framework loop and its control socket, end to end in one process.
#include <sys/file.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include <zvxfw/bop1.h>
#include <zvxfw/rowstore.h>
#include <zvxfw/runtime.h>

#include "zvx_time.h"

#include "fw_fixture.h"
#include "zvx_process.h"

using fwtest::FakeRow;
using fwtest::makeRow;
using fwtest::RunDir;
using zvxfw::proto::Message;

namespace {

// Exercises the framework loop through its control socket, and beneath it the framing, row
// streaming and row packing code. The Control fixture resets the fake rows and the recorded
// action, registers an agent and starts the loop; tests then send key and value lists and decode
// the replies. The command callback and the fake table leave what they received in process-wide
// records, which tests read afterwards. The gate, the time scale and the environment settings are
// process-wide too, so tests that change them put them back. Tests outside the fixture build their
// own sockets, socket pairs or child processes.
struct ActionSeen {
  std::string user, command, table, destination, origin;
  int row = -1, utf8 = -1;
  int results = 9000;
  bool setResults = true;
};
// The registered callback is a plain function without a context argument, so it shares its record
// with the tests through this one object; Control::SetUp resets it.
ActionSeen& action() {
  static ActionSeen a;
  return a;
}

// Records what the capsule and its request carry, then answers as the record tells it to. With
// setResults off it sets neither result nor message and returns 5, so a test can tell the
// callback's return value from the command's result.
int commandCallback(YlorvAutomationCapsule* c) {
  ActionSeen& a = action();
  a.user = c->User();
  a.command = c->Command();
  a.row = c->DataRowNum();
  a.utf8 = c->IsUTF8command();
  ylorv* r = c->Request();
  a.table = r->TableName();
  a.destination = r->DestinationNode();
  if (ColumnInfo* ci = r->GetColumnInfoByName("ORIGINNODE")) {
    // Cuts the field out of the row by the column's offset and size and keeps what stands before
    // the first blank; without a blank the whole field is kept.
    std::string v(r->Data(a.row) + ci->offset, static_cast<size_t>(ci->size));
    a.origin = v.substr(0, v.find(' '));
  }
  if (a.setResults) {
    c->SetResults(a.results);
    c->SetMessage(("TYPE=ATR;ATTR=VXCOMMAND.RESULT;ENUM=" + std::to_string(a.results) + ";~").c_str());
  }
  // Finishing is reported even when no result was set. After it only the record is used, not the
  // capsule.
  r->FinishedAutomationCommand(c);
  return a.setResults ? 0 : 5;
}

// The name of the effective user, or the number as text when the user database has no entry, as
// may happen in a container.
std::string me() {
  struct passwd* pw = getpwuid(geteuid());
  return pw ? pw->pw_name : std::to_string(geteuid());
}

void registerAgent() {
  ORV_SetProduct("VX", "07.01.00");
  ORV_SetAffinity("AFF_TRBX_AGENT");
  ORV_SetSubsystemId("A1");
  ORV_SetNodeType("ZVXA");
  for (const char* n : {"B1:A1:ZVXB", "B2:A1:ZVXB"}) {
    // The 1 announces one affinity string behind it.
    ORV_Subnode_Register_nAff(n, "VX", "07.01.00", 1, "000000000000000000000000000000000W000000000");
    ORV_SubnodeRegisterHost(n, "host", "", "127.0.0.1");
  }
  ORV_Subnode_SendRequest();
  ORV_RegisterAgentLoader(fwtest::fakeLoader);
  ORV_RegisterCommandCallback("VX", commandCallback);
}

struct Decoded {
  std::vector<ColumnInfo> columns;
  std::vector<std::string> names;
  std::vector<FakeRow> rows;
};

// Turns the head's column items and the row items back into structures. A column is itself an
// encoded list: item 0 is the name, and items 2, 3 and 1 fill ColumnInfo in that order, because
// its fields stand in a different order from the reply's.
Decoded decode(const Message& m) {
  Decoded d;
  for (const auto& c : zvxfw::proto::values(m, "column")) {
    Message p;
    EXPECT_TRUE(zvxfw::proto::decodeList(c.data(), c.size(), &p));
    d.names.push_back(p.at(0));
    d.columns.push_back({nullptr, static_cast<int16_t>(std::stoi(p.at(2))), static_cast<int16_t>(std::stoi(p.at(3))),
                         static_cast<int16_t>(std::stoi(p.at(1)))});
  }
  for (const auto& r : zvxfw::proto::values(m, "row")) {
    EXPECT_EQ(sizeof(FakeRow), r.size());
    FakeRow row;
    // Copying the smaller of the two sizes keeps a row of the wrong length from being read or
    // written past its end; the expectation above reports it.
    memcpy(&row, r.data(), std::min(sizeof row, r.size()));
    d.rows.push_back(row);
  }
  return d;
}

// One key and value pair whose value is an encoded list of attribute, operator and operand.
Message condition(const char* attr, const char* op, const char* value) {
  return {"cond", zvxfw::proto::encodeList({attr, op, value})};
}

// Appends the pairs to the flat request: three items and two conditions make seven items, with the
// key cond occurring twice.
Message withConds(Message m, std::vector<Message> conds) {
  for (auto& c : conds) m.insert(m.end(), c.begin(), c.end());
  return m;
}

class Control : public ::testing::Test {
 protected:
  void SetUp() override {
    fwtest::fakeData() = {makeRow("B1:A1:ZVXB", 1, "alpha", "a"), makeRow("B1:A1:ZVXB", 2, "beta", "b"),
                          makeRow("B2:A1:ZVXB", 3, "gamma", "c")};
    // The record is static and would otherwise carry results and settings over from the test
    // before.
    action() = ActionSeen();
    registerAgent();
    ASSERT_TRUE(loop.start());
  }
  // Also runs after the shutdown test, which has joined the loop's thread already; stop() has to
  // report 0 there as well.
  void TearDown() override { EXPECT_EQ(0, loop.stop()); }
  RunDir dir;
  fwtest::Loop loop{dir};
};

TEST_F(Control, InfoShowsTheRegistration) {
  Message r = loop.call({"info"});
  ASSERT_EQ("ok", r.at(0)) << r.at(1);
  EXPECT_EQ("VX", *zvxfw::proto::value(r, "product"));
  EXPECT_EQ("07.01.00", *zvxfw::proto::value(r, "version"));
  EXPECT_EQ("ZVXA", *zvxfw::proto::value(r, "nodetype"));
  // A position of 0 means that the name begins with the subsystem id set in registerAgent().
  EXPECT_EQ(0u, zvxfw::proto::value(r, "originnode")->find("A1:"));
  EXPECT_EQ(std::vector<std::string>{"AFF_TRBX_AGENT"}, zvxfw::proto::values(r, "affinity"));
  auto subs = zvxfw::proto::values(r, "subnode");
  ASSERT_EQ(2u, subs.size());
  Message s;
  ASSERT_TRUE(zvxfw::proto::decodeList(subs[1].data(), subs[1].size(), &s));
  // The order on the wire: name, product, version, the three host values as registered, then the
  // affinity.
  EXPECT_EQ((Message{"B2:A1:ZVXB", "VX", "07.01.00", "host", "", "127.0.0.1",
                     "000000000000000000000000000000000W000000000"}),
            s);
  auto tables = zvxfw::proto::values(r, "table");
  ASSERT_EQ(1u, tables.size());
  // Neither the start nor the request for information may run the table loader a second time.
  EXPECT_EQ(1, zvxfw::registration().loaderCalls);

  Message t = loop.call({"tables"});
  ASSERT_EQ("ok", t.at(0));
  Message entry;
  auto te = zvxfw::proto::values(t, "table");
  ASSERT_EQ(1u, te.size());
  ASSERT_TRUE(zvxfw::proto::decodeList(te[0].data(), te[0].size(), &entry));
  EXPECT_EQ((Message{"ZVX", "ZVXTFAKE", "4", "148", "rows of the tests"}), entry);
}

TEST_F(Control, SocketIsPrivate) {
  struct stat st;
  // lstat does not follow links, so a symbolic link to a socket would fail the next check.
  ASSERT_EQ(0, lstat(loop.socket.c_str(), &st));
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  EXPECT_EQ(geteuid(), st.st_uid);
}

TEST_F(Control, SampleWithSubnodesAndConditions) {
  struct Case {
    Message request;
    std::vector<int> nums;
  } cases[] = {
      {{"sample", "table", "ZVXTFAKE"}, {1, 2, 3}},
      {{"sample", "table", "zvxtfake", "subnode", "B2:A1:ZVXB"}, {3}},
      {withConds({"sample", "table", "ZVXTFAKE"}, {condition("NUM", ">=", "2")}), {2, 3}},
      {withConds({"sample", "table", "ZVXTFAKE"}, {condition("NUM", ">=", "2"), condition("NAME", "!=", "gamma")}),
       {2}},
      {withConds({"sample", "table", "ZVXTFAKE", "subnode", "B1:A1:ZVXB"}, {condition("NUM", ">", "5")}), {}},
  };
  // Table names match in either case, and conditions must hold together: NUM >= 2 leaves 2 and 3,
  // and NAME != gamma then removes 3. A sample without rows is still answered with ok.
  for (const auto& c : cases) {
    Message r = loop.call(c.request);
    ASSERT_EQ("ok", r.at(0)) << r.at(1);
    Decoded d = decode(r);
    ASSERT_EQ(4u, d.columns.size());
    // The reply carries the attribute name in lower case, whereas the console prints UNAME.
    EXPECT_EQ("uname", d.names[3]);
    EXPECT_EQ(140, d.columns[3].offset);
    EXPECT_EQ(12, d.columns[3].type);
    EXPECT_EQ("148", *zvxfw::proto::value(r, "rowsize"));
    std::vector<int> nums;
    for (const auto& row : d.rows) nums.push_back(row.num);
    EXPECT_EQ(c.nums, nums);
  }
  std::lock_guard<std::mutex> g(fwtest::seen().mutex);
  // Equal counts show that no request object of the table outlives its sample.
  EXPECT_EQ(fwtest::seen().constructed, fwtest::seen().destroyed);
}

TEST_F(Control, SituationNameReachesTheTable) {
  Message r = loop.call({"sample", "table", "ZVXTFAKE", "situation", "MY_SIT"});
  ASSERT_EQ("ok", r.at(0));
  std::lock_guard<std::mutex> g(fwtest::seen().mutex);
  EXPECT_EQ("MY_SIT", fwtest::seen().situation);
  EXPECT_EQ(ZVXFW_SAMPLE_SITUATION, fwtest::seen().sampleType);
}

TEST_F(Control, RefusedRequests) {
  struct Case {
    Message request;
    const char* message;
  } cases[] = {
      {{"sample", "table", "ZVXTNONE"}, "unknown table ZVXTNONE"},
      {{"sample", "table", "ZVXTFAKE", "subnode", "B9:A1:ZVXB"}, "unknown subnode B9:A1:ZVXB"},
      {withConds({"sample", "table", "ZVXTFAKE"}, {condition("NOPE", "=", "1")}), "has no attribute NOPE"},
      {withConds({"sample", "table", "ZVXTFAKE"}, {condition("NUM", "~", "1")}), "malformed condition"},
      {{"sample"}, "no table named"},
      {{"bogus"}, "unknown request bogus"},
      {{"sample", "table"}, "malformed request"},
      {{"action", "node", "B1:A1:ZVXB"}, "needs a node and a command"},
      {{"action", "node", std::string(33, 'n'), "command", "x"}, "1 to 32 characters"},
      {{"history", "table", "ZVXTFAKE", "interval", "soon"}, "interval must be"},
  };
  // The cases include a key without its value, a node name of 33 characters where 32 is the limit,
  // and an interval that is no number. Each must be answered with a reason.
  for (const auto& c : cases) {
    Message r = loop.call(c.request);
    ASSERT_EQ("error", r.at(0));
    EXPECT_NE(std::string::npos, r.at(1).find(c.message)) << r.at(1);
  }
  // After all the refusals the loop must still serve an ordinary request.
  EXPECT_EQ("ok", loop.call({"info"}).at(0));
}

TEST_F(Control, TakeActionRunsTheCallbackAsThePeerUser) {
  // The request names a user of its own, which must have no effect: the callback is expected to
  // see the user of the connecting process.
  Message r = loop.call({"action", "node", "B1:A1:ZVXB", "command", "VX:trbxstart 'B1'", "user", "root-by-text"});
  ASSERT_EQ("ok", r.at(0)) << r.at(1);
  EXPECT_EQ("9000", *zvxfw::proto::value(r, "results"));
  EXPECT_EQ("TYPE=ATR;ATTR=VXCOMMAND.RESULT;ENUM=9000;~", *zvxfw::proto::value(r, "message"));
  EXPECT_EQ("0", *zvxfw::proto::value(r, "callback"));
  const ActionSeen& a = action();
  EXPECT_EQ(me(), a.user);
  EXPECT_EQ("VX:trbxstart 'B1'", a.command);
  EXPECT_EQ("CLACTRMT", a.table);
  EXPECT_EQ("B1:A1:ZVXB", a.destination);
  EXPECT_EQ("B1:A1:ZVXB", a.origin);
  EXPECT_EQ(0, a.row);
  EXPECT_EQ(1, a.utf8);

  // Changed between two calls, when no callback is running. The reply is then still ok but has no
  // results item, and the callback's return value 5 is passed on.
  action().setResults = false;
  Message n = loop.call({"action", "node", "A1:host:ZVXA", "command", "VX:refresh"});
  ASSERT_EQ("ok", n.at(0));
  EXPECT_EQ(nullptr, zvxfw::proto::value(n, "results"));
  EXPECT_EQ("5", *zvxfw::proto::value(n, "callback"));
}

TEST_F(Control, FollowReceivesPushedRowsThatPass) {
  std::string err;
  // A follow reply goes on without an end, so the test reads the frames from a connection of its
  // own.
  int fd = zvxfw::proto::connectControl(loop.socket, &err);
  ASSERT_GE(fd, 0) << err;
  ASSERT_EQ(0, zvxfw::proto::writeFrame(fd, withConds({"follow", "table", "ZVXTFAKE"}, {condition("NUM", ">", "10")}),
                                        &err));
  Message head;
  ASSERT_EQ(1, zvxfw::proto::readFrame(fd, &head, zvxfw::proto::kMaxReply, &err));
  ASSERT_EQ("ok", head.at(0));
  EXPECT_EQ(4u, decode(head).columns.size());
  // The head can arrive before the table's request is active, and rows pushed too early would have
  // no receiver.
  ASSERT_TRUE(fwtest::eventually([] { return fwtest::fakeManager()->active() == 1; }));
  FakeRow rows[] = {makeRow("B1:A1:ZVXB", 5, "e1", "e"), makeRow("B1:A1:ZVXB", 11, "e2", "e"),
                    makeRow("B2:A1:ZVXB", 12, "e3", "e")};
  // The push returns 0 for the row with 5 as well, although the condition keeps it from the
  // client.
  for (auto& row : rows) EXPECT_EQ(0u, fwtest::fakeManager()->push(&row, 1));
  std::vector<int> got;
  // Reads until two rows have come, because they may share a frame or arrive in separate ones.
  while (got.size() < 2) {
    Message f;
    ASSERT_EQ(1, zvxfw::proto::readFrame(fd, &f, zvxfw::proto::kMaxReply, &err)) << err;
    ASSERT_EQ("rows", f.at(0));
    for (const auto& row : decode(f).rows) got.push_back(row.num);
  }
  EXPECT_EQ((std::vector<int>{11, 12}), got);
  close(fd);
  // Closing the connection is the client's way to end a follow; the agent notices it a little
  // later, hence the wait.
  EXPECT_TRUE(fwtest::eventually([] { return fwtest::fakeManager()->active() == 0; }));
  std::lock_guard<std::mutex> g(fwtest::seen().mutex);
  EXPECT_EQ(ZVXFW_SAMPLE_EVENT, fwtest::seen().sampleType);
}

TEST_F(Control, HistoryAppendsToTheTableFile) {
  int before;
  {
    std::lock_guard<std::mutex> g(fwtest::seen().mutex);
    // The loop's start may already have built request objects, so the check at the end compares
    // with this count.
    before = fwtest::seen().constructed;
  }
  for (int round = 0; round < 2; ++round) {
    Message r = loop.call({"history", "table", "ZVXTFAKE", "interval", "600"});
    ASSERT_EQ("ok", r.at(0)) << r.at(1);
    EXPECT_EQ(3u, decode(r).rows.size());
    EXPECT_EQ(dir.path + "/history/ZVXTFAKE.hist", *zvxfw::proto::value(r, "file"));
  }
  std::string file = fwtest::readFile(dir.path + "/history/ZVXTFAKE.hist");
  std::istringstream in(file);
  std::string line;
  std::vector<std::string> lines;
  while (std::getline(in, line)) lines.push_back(line);
  // One head line and two collections of three rows; the second collection must not write the head
  // again.
  ASSERT_EQ(7u, lines.size()) << file;
  EXPECT_EQ("WRITETIME\tORIGINNODE\tNUM\tNAME\tUNAME", lines[0]);
  // The write time fills the first 16 characters, so the first tab stands at index 16 and the rest
  // of the row can be compared exactly.
  EXPECT_EQ(16u, lines[1].find('\t'));
  EXPECT_EQ("\tB2:A1:ZVXB\t3\tgamma\tc", lines[3].substr(16));
  std::lock_guard<std::mutex> g(fwtest::seen().mutex);
  EXPECT_EQ(before + 1, fwtest::seen().constructed);  // one history request, kept
  EXPECT_EQ("DIVUVERO_ZVXTFAKE", fwtest::seen().situation);
  EXPECT_EQ(ZVXFW_SAMPLE_HISTORY, fwtest::seen().sampleType);
  EXPECT_EQ(600, fwtest::seen().interval);
}

TEST_F(Control, ShutdownRequestEndsTheLoop) {
  EXPECT_EQ("ok", loop.call({"shutdown"}).at(0));
  // The return code and the removal of the socket file are settled only when the thread has ended.
  loop.thread.join();
  EXPECT_EQ(0, loop.rc);
  struct stat st;
  EXPECT_NE(0, lstat(loop.socket.c_str(), &st));
  EXPECT_EQ(1, zvxfw::registration().shutdownRequested);
}

TEST_F(Control, MalformedFramesAreRefused) {
  std::string err;
  int fd = zvxfw::proto::connectControl(loop.socket, &err);
  ASSERT_GE(fd, 0);
  // The first four bytes give the payload's length, here 4294967295. The refusal must come from
  // the length alone, since no payload follows.
  const unsigned char huge[] = {0xFF, 0xFF, 0xFF, 0xFF};
  ASSERT_EQ(4, write(fd, huge, 4));
  Message r;
  ASSERT_EQ(1, zvxfw::proto::readFrame(fd, &r, zvxfw::proto::kMaxReply, &err));
  EXPECT_EQ("error", r.at(0));
  close(fd);

  fd = zvxfw::proto::connectControl(loop.socket, &err);
  ASSERT_GE(fd, 0);
  const unsigned char bad[] = {0, 0, 0, 8, 0, 0, 0, 9, 0, 0, 0, 1};  // count larger than the items
  // Eight bytes of payload: a count of 9, then one item that claims a single byte which is not
  // there.
  ASSERT_EQ(12, write(fd, bad, 12));
  ASSERT_EQ(1, zvxfw::proto::readFrame(fd, &r, zvxfw::proto::kMaxReply, &err));
  EXPECT_EQ("error", r.at(0));
  close(fd);
  EXPECT_EQ("ok", loop.call({"info"}).at(0));
}

TEST_F(Control, OtherUsersCannotConnect) {
  ZVX_REQUIRE_SETUP(geteuid() == 0, "root, to become another user");
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The group is changed first, because after giving up root the process may no longer change
    // it. Exit code 3 keeps a failed change apart from the outcomes under test.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", loop.socket.c_str());
    _exit(connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) == 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(1, WEXITSTATUS(status));  // the mode 0600 keeps it out

  // With the file opened up, the peer's credentials still keep it out.
  ASSERT_EQ(0, chmod(dir.path.c_str(), 0711));
  // The directory's 0711 lets other users pass through it, and 0666 lets them connect, so only the
  // check of the peer is left to refuse them.
  ASSERT_EQ(0, chmod(loop.socket.c_str(), 0666));
  pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    Message reply;
    std::string err;
    int rc = zvxfw::proto::call(loop.socket, {"shutdown"}, &reply, &err);
    // 1 means refused with the expected reason, 2 stands for every other outcome, including a
    // shutdown that was accepted.
    _exit(rc != 0 && err == "not permitted" ? 1 : 2);
  }
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(1, WEXITSTATUS(status));
  EXPECT_EQ(0, zvxfw::registration().shutdownRequested);
  EXPECT_EQ("ok", loop.call({"info"}).at(0));
}

// ---- socket set-up ----

TEST(ControlSetup, ExistingPathIsOnlyReplacedWhenAStaleSocket) {
  RunDir dir;
  std::string path = dir.path + "/ctl.sock";
  // zimmain takes the socket's path from this variable, so it has to be set before the call.
  setenv("ZVX_CONTROL_SOCKET", path.c_str(), 1);

  fwtest::writeFile(path, "keep me");
  // An ordinary file in the way is an error, and its contents must survive the attempt.
  EXPECT_EQ(1, zimmain(0, nullptr));
  EXPECT_EQ("keep me", fwtest::readFile(path));
  unlink(path.c_str());

  struct sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  int live = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(0, bind(live, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr));
  ASSERT_EQ(0, listen(live, 1));
  EXPECT_EQ(1, zimmain(0, nullptr));  // somebody serves it
  // Closing a listening Unix socket leaves its file behind. Connecting to it is then refused,
  // which is how a leftover differs from one in use.
  close(live);                         // now stale

  fwtest::Loop loop(dir);
  ASSERT_TRUE(loop.start());
  EXPECT_EQ("ok", loop.call({"info"}).at(0));
  EXPECT_EQ(0, loop.stop());
}

// Whether another process finds the socket's lock held.
bool lockHeldElsewhere(const std::string& path) {
  // The child opens the lock file anew, which gives it an open file description of its own. flock
  // treats that as a different holder, even though the child also inherited the parent's
  // descriptors.
  pid_t child = fork();
  if (child == 0) {
    int fd = open((path + ".lock").c_str(), O_RDWR | O_CLOEXEC);
    // The lock is tried without waiting. Exit code 1 means it was refused because somebody holds
    // it; a missing lock file or a lock obtained gives 0.
    _exit(fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK ? 1 : 0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 1;
}

TEST(ControlSetup, OneProcessAtATimeMayOpenTheSocket) {
  RunDir dir;
  std::string path = dir.path + "/ctl.sock";
  setenv("ZVX_CONTROL_SOCKET", path.c_str(), 1);

  // Two claims of this process, released one by one: the lock goes with the last.
  ASSERT_EQ(zvxfw::SocketClaim::Taken, zvxfw::claimControlSocket(path, nullptr));
  ASSERT_EQ(zvxfw::SocketClaim::Taken, zvxfw::claimControlSocket(path, nullptr));
  struct stat st;
  ASSERT_EQ(0, stat((path + ".lock").c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  EXPECT_TRUE(lockHeldElsewhere(path));
  zvxfw::releaseControlSocket(path);
  // Claims are counted, so one release after two claims must leave the lock in place.
  EXPECT_TRUE(lockHeldElsewhere(path));
  zvxfw::releaseControlSocket(path);
  EXPECT_FALSE(lockHeldElsewhere(path));

  // Another process holds it: this one's claim and server are refused, and
  // the socket is left alone.
  int ready[2];
  int done[2];
  // The child reports through ready that it has made its claim, and waits on done, so it stays
  // alive and holds the lock while the parent tries.
  ASSERT_EQ(0, pipe(ready));
  ASSERT_EQ(0, pipe(done));
  pid_t holder = fork();
  if (holder == 0) {
    char c = zvxfw::claimControlSocket(path, nullptr) == zvxfw::SocketClaim::Taken ? 'y' : 'n';
    ssize_t w = write(ready[1], &c, 1);
    (void)w;
    // Blocks until the parent has made its checks; the lock goes when the process ends.
    ssize_t r = read(done[0], &c, 1);
    _exit(r == 1 ? 0 : 1);
  }
  char c = 0;
  ASSERT_EQ(1, read(ready[0], &c, 1));
  ASSERT_EQ('y', c);
  std::string error;
  EXPECT_EQ(zvxfw::SocketClaim::HeldElsewhere, zvxfw::claimControlSocket(path, &error));
  EXPECT_NE(std::string::npos, error.find("another process")) << error;
  EXPECT_EQ(1, zimmain(0, nullptr));  // returns at once: the socket is never opened
  // The refused server must not have created the socket.
  EXPECT_NE(0, access(path.c_str(), F_OK));
  ASSERT_EQ(1, write(done[1], "x", 1));
  int status = 0;
  // Waiting for the holder to end ensures that the lock is free before the loop below starts.
  waitpid(holder, &status, 0);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);

  // A server holds the claim while it runs.
  fwtest::Loop loop(dir);
  ASSERT_TRUE(loop.start());
  EXPECT_TRUE(lockHeldElsewhere(path));
  EXPECT_EQ(0, loop.stop());
  EXPECT_FALSE(lockHeldElsewhere(path));

  // The lock file is not followed through a link.
  unlink((path + ".lock").c_str());
  // The lock path now leads to a name that does not exist. Following the link while creating the
  // file would make that name appear, which the last check rules out.
  ASSERT_EQ(0, symlink((dir.path + "/elsewhere").c_str(), (path + ".lock").c_str()));
  EXPECT_EQ(zvxfw::SocketClaim::Failed, zvxfw::claimControlSocket(path, &error));
  EXPECT_NE(std::string::npos, error.find("cannot be opened")) << error;
  EXPECT_NE(0, access((dir.path + "/elsewhere").c_str(), F_OK));
}

TEST(ControlSetup, ShutdownBeforeTheLoopReturnsAtOnce) {
  RunDir dir;
  setenv("ZVX_CONTROL_SOCKET", (dir.path + "/s.sock").c_str(), 1);
  ORV_RegisterAgentLoader(fwtest::fakeLoader);
  // Asked for before there is a loop; zimmain must remember it and return 0 instead of serving,
  // yet the loader has still run once.
  ORV_Shutdown(1);
  EXPECT_EQ(0, zimmain(0, nullptr));
  EXPECT_EQ(1, zvxfw::registration().loaderCalls);
}

}  // namespace

// ---- bounded replies and connections that stall ----

namespace {

// Frames of a streamed reply as they arrive: the head, each rows frame, the end.
std::vector<Message> rawFrames(const std::string& socket, const Message& request) {
  // Returns the frames without joining them, so tests can check their borders. The list is empty
  // when no connection could be made.
  std::vector<Message> frames;
  std::string err;
  int fd = zvxfw::proto::connectControl(socket, &err);
  if (fd < 0) return frames;
  if (zvxfw::proto::writeFrame(fd, request, &err) == 0) {
    Message f;
    while (zvxfw::proto::readFrame(fd, &f, zvxfw::proto::kMaxReply, &err) == 1) {
      frames.push_back(f);
      // Frames headed ok or rows are followed by more; another kind, such as end or error, is the
      // last.
      if (f.at(0) != "ok" && f.at(0) != "rows") break;
    }
  }
  close(fd);
  return frames;
}

// The size of the encoded items without the four length bytes in front.
size_t payloadBytes(const Message& m) { return zvxfw::proto::encodeList(m).size(); }

// A frame as it goes on the wire.
std::string frameBytes(const Message& m) {
  const std::string payload = zvxfw::proto::encodeList(m);
  // The length goes out with its highest byte first: 300 bytes of payload give 0, 0, 1, 44.
  const uint32_t n = static_cast<uint32_t>(payload.size());
  return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                     static_cast<char>(n)} +
         payload;
}

// A thread sending the rows through a rows writer on fd, then the bytes of tail.
std::thread rowsThen(int fd, const std::vector<std::string>& rows, std::string tail, bool packed = false) {
  // The rows are captured by reference and must outlive the thread, so callers join it before they
  // go; the tail is copied.
  return std::thread([fd, &rows, tail, packed] {
    zvxfw::proto::RowsWriter w(fd, 10000, nullptr, packed);
    for (const auto& r : rows)
      if (!w.add(r.data(), r.size())) break;
    // Sends what the writer still holds. It has to come before the tail, or the tail would
    // overtake the last rows.
    EXPECT_TRUE(w.finish()) << w.error();
    std::string err;
    EXPECT_EQ(0, zvxfw::proto::sendWithin(fd, tail.data(), tail.size(), &err, 10000, nullptr)) << err;
  });
}

// The rows sent through a rows writer (packed or as they are) on a socket
// pair, as they are read back: every frame of more than one row bounded.
std::vector<std::string> sentAndRead(const std::vector<std::string>& rows, bool packed) {
  int sv[2];
  std::vector<std::string> got;
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
    ADD_FAILURE() << "no socket pair";
    return got;
  }
  // The writer needs its own thread: the rows can exceed what the socket holds, and a single
  // thread would block in writing with nobody reading.
  std::thread writer = rowsThen(sv[0], rows, frameBytes({"end"}), packed);
  Message end;
  std::string err;
  EXPECT_EQ(0, zvxfw::proto::readStream(
                   sv[1],
                   [&](const Message& frame, std::string*) {
                     const auto in = zvxfw::proto::values(frame, packed ? "packed" : "row");
                     // A frame holds either packed rows or plain ones, not both.
                     EXPECT_TRUE(zvxfw::proto::values(frame, packed ? "row" : "packed").empty());
                     // A single row may be larger than the bound and then travels alone, so only
                     // frames with several rows are measured.
                     if (in.size() > 1) {
                       EXPECT_LE(payloadBytes(frame), zvxfw::proto::kRowsFrameBytes);
                     }
                     for (const auto& r : in) {
                       // A packed row can be unpacked only into its exact size, which is taken
                       // from the row expected at this place. Rows beyond the expected number are
                       // kept as they came, so the caller's comparison fails.
                       if (!packed || got.size() >= rows.size()) {
                         got.push_back(r);
                         continue;
                       }
                       std::string row(rows[got.size()].size(), '?');
                       EXPECT_TRUE(zvxfw::proto::unpackRow(r, row.data(), row.size()));
                       got.push_back(row);
                     }
                     return true;
                   },
                   &end, &err, 10000))
      << err;
  // Joined before the sockets are closed, because the thread writes to one of them.
  writer.join();
  close(sv[0]);
  close(sv[1]);
  return got;
}

}  // namespace

TEST_F(Control, LargeSamplesAndHistoriesArriveInBoundedFrames) {
  // 20,000 rows of 148 bytes: about three frames' worth.
  std::vector<FakeRow> many;
  // Odd numbers go to B1 and even ones to B2, 10,000 each, as the last check of this test counts
  // on.
  for (int i = 0; i < 20000; ++i) many.push_back(makeRow(i % 2 ? "B1:A1:ZVXB" : "B2:A1:ZVXB", i, "n", "u"));
  fwtest::fakeData() = many;
  for (const Message& request : {Message{"sample", "table", "ZVXTFAKE"}, Message{"history", "table", "ZVXTFAKE"}}) {
    std::vector<Message> frames = rawFrames(loop.socket, request);
    // The head, at least two frames of rows, and the end.
    ASSERT_GE(frames.size(), 4u) << request[0];
    EXPECT_EQ("ok", frames.front().at(0));
    EXPECT_EQ("rows", *zvxfw::proto::value(frames.front(), "stream"));
    // When the head announces a stream it carries no rows itself.
    EXPECT_TRUE(zvxfw::proto::values(frames.front(), "row").empty());
    ASSERT_EQ("end", frames.back().at(0));
    EXPECT_EQ("20000", *zvxfw::proto::value(frames.back(), "rows"));
    size_t rows = 0;
    // Leaves out the first and the last frame, which are the head and the end.
    for (size_t i = 1; i + 1 < frames.size(); ++i) {
      ASSERT_EQ("rows", frames[i].at(0));
      EXPECT_LE(payloadBytes(frames[i]), zvxfw::proto::kRowsFrameBytes);
      rows += zvxfw::proto::values(frames[i], "row").size();
    }
    EXPECT_EQ(20000u, rows);
    if (request[0] == "history") {
      EXPECT_EQ("20000", *zvxfw::proto::value(frames.back(), "written"));
      EXPECT_EQ(nullptr, zvxfw::proto::value(frames.back(), "warning"));
    }
  }
  // The gathering call puts the stream back together.
  Message whole = loop.call({"sample", "table", "ZVXTFAKE", "subnode", "B1:A1:ZVXB"});
  ASSERT_EQ("ok", whole.at(0)) << whole.at(1);
  EXPECT_EQ(10000u, decode(whole).rows.size());
}

// Rows short and long (copied into the frame or sent from where they are), one
// larger than a frame, arrive whole and in order in bounded frames.
TEST(RowsWriter, SendsEveryRowWholeInBoundedFrames) {
  // Each of the first rows is filled with its own letter, so rows lost or swapped show even when
  // their lengths are alike.
  std::vector<std::string> rows;
  for (size_t n : {0ul, 1ul, 255ul, 256ul, 4016ul, zvxfw::proto::kRowsFrameBytes + 5, 7ul})
    rows.push_back(std::string(n, static_cast<char>('a' + rows.size())));
  // 400 rows of 4016 bytes and 200 of 100, about 1.6 million bytes, which makes long and short
  // rows alternate within the frames.
  for (int i = 0; i < 600; ++i) rows.push_back(std::string(i % 3 ? 4016 : 100, static_cast<char>('A' + i % 26)));
  // Compared inside EXPECT_TRUE so that a failure does not print the rows themselves.
  EXPECT_TRUE(sentAndRead(rows, false) == rows);
}

// Packed rows: runs of zeros, blanks and other bytes, short runs kept as
// literals, runs at either end, rows of one byte and none, one larger than a
// frame; each unpacks to its bytes and its runs, through a rows writer too.
TEST(RowsWriter, PackedRowsArriveAsTheirBytes) {
  std::vector<std::string> rows = {"", std::string(1, '\0'), "x", std::string(4016, '\0'), std::string(300, ' ')};
  std::string mixed = "head" + std::string(250, '\0') + "mid" + std::string(15, ' ') + "short" +
                      std::string(40, ' ') + std::string(17, 'z') + "\x80\xff" + std::string(33, '\0');
  rows.push_back(mixed);
  rows.push_back(std::string(20, '\0') + "tail");
  std::string noisy;
  // 7919 leaves 138 when divided by 251, so neighbouring bytes always differ and the row has no
  // run to shorten.
  for (int i = 0; i < 5000; ++i) noisy += static_cast<char>(i * 7919 % 251);
  rows.push_back(noisy);
  rows.push_back(std::string(zvxfw::proto::kRowsFrameBytes + 5, 'q'));
  // The mixed row is 369 bytes long, and lengths 0 to 379 are asked for; substr stops at its end.
  // The prefixes thus cut the row at every position, inside runs as well as literals.
  for (int i = 0; i < 3000; ++i) rows.push_back(mixed.substr(0, static_cast<size_t>(i % 380)));
  for (const std::string& row : rows) {
    std::string packed;
    zvxfw::proto::appendPackedRow(&packed, row.data(), row.size());
    // packedBound must hold for rows without runs too, where packing gains nothing.
    EXPECT_LE(packed.size(), zvxfw::proto::packedBound(row.size()));
    // Filled with a byte that stands for "not written", so a gap in the unpacked row shows in the
    // comparison.
    std::string back(row.size(), '?');
    std::vector<zvxfw::proto::Run> runs;
    ASSERT_TRUE(zvxfw::proto::unpackRow(packed, back.data(), back.size(), &runs)) << row.size();
    EXPECT_TRUE(back == row) << row.size();
    // A run covers the positions from at up to but not including end, and the row must hold the
    // same byte throughout.
    for (const auto& r : runs) {
      ASSERT_LE(r.end, row.size());
      EXPECT_EQ(std::string(r.end - r.at, static_cast<char>(r.byte)), row.substr(r.at, r.end - r.at));
    }
    // A row not of its size does not unpack.
    std::string other(row.size() + 1, '?');
    EXPECT_FALSE(zvxfw::proto::unpackRow(packed, other.data(), other.size()));
    // An empty row is left out, because its size minus one would wrap around to a huge number.
    if (!row.empty()) {
      EXPECT_FALSE(zvxfw::proto::unpackRow(packed, other.data(), row.size() - 1));
    }
  }
  // The long runs are found: the mixed row packs small.
  std::string packed;
  zvxfw::proto::appendPackedRow(&packed, mixed.data(), mixed.size());
  // 369 bytes must shrink to fewer than 60, which fails if the long runs are carried as literals.
  EXPECT_LT(packed.size(), 60u);

  EXPECT_TRUE(sentAndRead(rows, true) == rows);
}

// Rows unpacked one over the other into one buffer, the runs of the row it
// holds given as held: each comes out as its own bytes, whether its runs lie
// within those held with the same byte, another byte, or only partly.
TEST(RowsWriter, PackedRowsUnpackedOverTheRowBefore) {
  const std::string blanks(40, ' '), zeros(40, '\0');
  // Both rows of a case are 82 bytes. In the first, the buffer holds blanks from 2 to 42 and the
  // new row has them from 4 to 42, so the new run lies inside the held one and bytes 2 and 3 must
  // be overwritten.
  struct Case {
    const char* what;
    std::string before, row;
  } cases[] = {
      {"a run within one held", "ab" + blanks + zeros, "abcd" + std::string(38, ' ') + zeros},
      {"the same run of another byte", "ab" + blanks + blanks, "ab" + zeros + zeros},
      {"a run beyond the one held", "ab" + std::string(30, ' ') + "0123456789" + zeros, "ab" + blanks + zeros},
      {"a literal where a run was", "ab" + blanks + zeros, "ab" + std::string(80, 'x')},
      {"a run across two held", std::string(41, ' ') + std::string(41, ' '), std::string(82, ' ')},
      {"two runs within one held", std::string(82, '\0'), std::string(20, '\0') + "ab" + std::string(60, '\0')},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(c.before.size(), c.row.size()) << c.what;
    std::string buffer(c.row.size(), '?'), packed;
    std::vector<zvxfw::proto::Run> held, runs;
    zvxfw::proto::appendPackedRow(&packed, c.before.data(), c.before.size());
    ASSERT_TRUE(zvxfw::proto::unpackRow(packed, buffer.data(), buffer.size(), &held)) << c.what;
    // appendPackedRow adds to the string, so without clearing it the first row would still stand
    // in front.
    packed.clear();
    zvxfw::proto::appendPackedRow(&packed, c.row.data(), c.row.size());
    // held was filled by the unpacking just above into this same buffer, so it describes exactly
    // what the buffer contains now.
    ASSERT_TRUE(zvxfw::proto::unpackRow(packed, buffer.data(), buffer.size(), &runs, &held)) << c.what;
    EXPECT_TRUE(buffer == c.row) << c.what;
  }
}

// Packed rows that are not well formed are refused, not read past.
TEST(RowsWriter, MalformedPackedRowsDoNotUnpack) {
  // Entries containing a NUL byte are given with their length, since a literal converted without
  // it would end at the first NUL.
  struct Case {
    const char* what;
    std::string packed;
    size_t rowSize;
  } cases[] = {
      {"a count cut short", std::string("\x85"), 5},
      {"a literal longer than its bytes", std::string("\x05" "ab"), 5},
      {"a literal beyond the row", std::string("\x03" "abc" "\x00", 4), 2},
      {"a run without its byte", std::string("\x00\x04", 2), 4},
      {"a run beyond the row", std::string("\x00\x09z", 3), 4},
      {"a count of more than 64 bits", std::string(11, '\xff') + "\x01", 4},
      {"bytes after the row", std::string("\x00\x04z\x00", 4), 4},
      {"too few bytes", std::string("\x00\x03z", 3), 4},
  };
  for (const Case& c : cases) {
    // Sixteen bytes beyond the row serve as a guard: after a refusal they must still be question
    // marks, which shows that nothing was written past the row's size.
    std::string row(c.rowSize + 16, '?');
    EXPECT_FALSE(zvxfw::proto::unpackRow(c.packed, row.data(), c.rowSize)) << c.what;
    EXPECT_EQ(std::string(16, '?'), row.substr(c.rowSize)) << c.what;
  }
}

// A collection fails only when no row could be appended; the rows it could
// not append are appended first by the next collection that can.
TEST_F(Control, HistoryFailsOnlyWhenNothingWasWrittenAndKeepsWhatItCouldNotWrite) {
  const std::string file = dir.path + "/history/ZVXTFAKE.hist";
  const std::string elsewhere = dir.path + "/elsewhere";
  // Neither obstacle depends on permission bits, which would not stop a test run as root.
  struct Case {
    const char* what;
    std::function<int()> block, unblock;
  } cases[] = {
      {"a directory in the file's place", [&] { return mkdir(file.c_str(), 0700); },
       [&] { return rmdir(file.c_str()); }},
      {"a symbolic link in the file's place", [&] { return symlink(elsewhere.c_str(), file.c_str()); },
       [&] { return unlink(file.c_str()); }},
  };
  // Made here because the obstacles are put into the directory before the first collection could
  // create it.
  ASSERT_EQ(0, mkdir((dir.path + "/history").c_str(), 0700));
  for (const Case& c : cases) {
    ASSERT_EQ(0, c.block()) << c.what;
    for (int failing = 0; failing < 2; ++failing) {
      Message r = loop.call({"history", "table", "ZVXTFAKE"});
      ASSERT_EQ("error", r.at(0)) << c.what;
      EXPECT_NE(std::string::npos, r.at(1).find("cannot be written")) << r.at(1);
      // Three rows are kept after the first failure and six after the second.
      EXPECT_NE(std::string::npos, r.at(1).find(std::to_string(3 * (failing + 1)) + " rows kept")) << r.at(1);
    }
    ASSERT_EQ(0, c.unblock()) << c.what;
    Message ok = loop.call({"history", "table", "ZVXTFAKE"});
    ASSERT_EQ("ok", ok.at(0)) << ok.at(1);
    // The reply contains only the three rows of this collection, while written counts 9: the six
    // kept ones and these three.
    EXPECT_EQ(3u, decode(ok).rows.size()) << c.what;
    EXPECT_EQ("9", *zvxfw::proto::value(ok, "written")) << c.what;
    std::istringstream in(fwtest::readFile(file));
    std::string line;
    size_t lines = 0;
    while (std::getline(in, line)) ++lines;
    EXPECT_EQ(10u, lines) << c.what << ": the head and the rows of three collections";
    EXPECT_EQ(nullptr, zvxfw::proto::value(ok, "warning"));
    EXPECT_EQ(-1, access(elsewhere.c_str(), F_OK)) << "nothing written through the link";
    // The next case needs the name free, and a new file begins with its head again.
    ASSERT_EQ(0, unlink(file.c_str()));
  }
}

TEST_F(Control, TakeActionResultCarriesItsRegisteredMeaning) {
  ASSERT_EQ(0, ORV_RegisterEnumeration("VXCOMMAND.RESULT", 9079, "the target subnode does not exist"));
  // An empty attribute name and an empty text are both refused.
  EXPECT_EQ(ORV_BAD_ARGUMENT, ORV_RegisterEnumeration("", 1, "x"));
  EXPECT_EQ(ORV_BAD_ARGUMENT, ORV_RegisterEnumeration("VXCOMMAND.RESULT", 1, ""));
  struct Case {
    int results;
    const char* meaning;  // nullptr: none known
  } cases[] = {{9079, "the target subnode does not exist"}, {9080, nullptr}};
  for (const auto& c : cases) {
    action().results = c.results;
    Message r = loop.call({"action", "node", "B1:A1:ZVXB", "command", "VX:x"});
    ASSERT_EQ("ok", r.at(0)) << r.at(1);
    const std::string* meaning = zvxfw::proto::value(r, "meaning");
    if (c.meaning) {
      ASSERT_NE(nullptr, meaning);
      EXPECT_EQ(c.meaning, *meaning);
    } else {
      // The streamed *meaning is evaluated only when the expectation fails, which is when the
      // pointer is not null.
      EXPECT_EQ(nullptr, meaning) << *meaning;
    }
  }
}

class ControlTimeout : public Control {
 protected:
  void SetUp() override {
    // Long enough that all 64 idle connections are accepted (each by a thread
    // of its own) before the first of them times out, on a loaded machine too.
    setenv("ZVX_CONTROL_TIMEOUT", "8", 1);
    // The variable is set before the loop starts and taken away only after it has stopped, so the
    // setting holds for the whole life of the loop.
    Control::SetUp();
  }
  void TearDown() override {
    Control::TearDown();
    unsetenv("ZVX_CONTROL_TIMEOUT");
  }
};

TEST_F(ControlTimeout, IdleConnectionsAreClosedAndRefusedClientsToldWhy) {
  std::string err;
  std::vector<int> idle;
  for (int i = 0; i < 64; ++i) {
    int fd = zvxfw::proto::connectControl(loop.socket, &err);
    ASSERT_GE(fd, 0) << err;
    idle.push_back(fd);
  }
  // One byte of a request does not make it complete.
  ASSERT_EQ(1, write(idle[0], "\0", 1));
  // A connection that has ended still holds its slot until its thread is
  // done (the probes of the start, a call answered here): one of the idle
  // ones may have been turned away for it. A call served means a slot is
  // free: another idle connection takes it.
  ASSERT_TRUE(fwtest::eventually([&] {
    Message r = loop.call({"info"});
    if (r.at(0) == "ok") {
      int fd = zvxfw::proto::connectControl(loop.socket, &err);
      if (fd >= 0) idle.push_back(fd);
    }
    // The goal is a refusal with both parts of its text; until it comes, each successful call
    // shows a free slot, which the new idle connection fills.
    return r.at(0) == "error" && r.at(1).find("too many connections") != std::string::npos &&
           r.at(1).find("try again later") != std::string::npos;
  }));
  // Each is closed with the reason (one opened while the probes of the start
  // were still counted may have been refused at once instead).
  size_t timedOut = 0;
  for (int fd : idle) {
    Message r;
    // The wait of 20 seconds is well beyond the 8 after which the agent closes, so a silent
    // connection fails the test instead of hanging it.
    ASSERT_EQ(1, zvxfw::proto::readFrame(fd, &r, zvxfw::proto::kMaxReply, &err, 20000)) << err;
    EXPECT_EQ("error", r.at(0));
    if (r.at(1).find("no complete request within 8 seconds; connection closed") != std::string::npos) {
      ++timedOut;
    } else {
      EXPECT_NE(std::string::npos, r.at(1).find("too many connections")) << r.at(1);
    }
    close(fd);
  }
  // Four fewer than the 64 opened, to allow for connections that were turned away at the start.
  EXPECT_GE(timedOut, 60u);
  // The slots come back once the threads of the closed connections are done, which can take a
  // moment.
  EXPECT_TRUE(fwtest::eventually([&] { return loop.call({"info"}).at(0) == "ok"; }));
}

TEST_F(Control, AStalledClientDoesNotDelayAnother) {
  std::string err;
  int stalled = zvxfw::proto::connectControl(loop.socket, &err);
  ASSERT_GE(stalled, 0) << err;
  ASSERT_EQ(2, write(stalled, "\0\0", 2));  // half a frame head, then nothing
  EXPECT_EQ("ok", loop.call({"info"}).at(0));
  EXPECT_EQ("ok", loop.call({"sample", "table", "ZVXTFAKE"}).at(0));
  // Served while the stalled connection is still waited for (30 seconds by default).
  struct pollfd p = {stalled, POLLIN, 0};
  // A poll that does not wait and finds nothing shows that the agent has neither answered nor
  // closed the stalled connection.
  EXPECT_EQ(0, poll(&p, 1, 0));
  close(stalled);
}

TEST(ControlSettings, TimeoutTakesItsDefaultOutsideItsRange) {
  // 5 and 3600 lie within the range. 0 and 3601 are just outside it and abc is no number, so these
  // give 30 seconds, like an unset variable.
  struct Case {
    const char* value;
    int seconds;
  } cases[] = {{nullptr, 30}, {"5", 5}, {"0", 30}, {"3601", 30}, {"abc", 30}, {"3600", 3600}};
  for (const auto& c : cases) {
    if (c.value) setenv("ZVX_CONTROL_TIMEOUT", c.value, 1);
    else unsetenv("ZVX_CONTROL_TIMEOUT");
    EXPECT_EQ(c.seconds, zvxfw::controlTimeoutSeconds()) << (c.value ? c.value : "unset");
  }
  unsetenv("ZVX_CONTROL_TIMEOUT");
}

// A server that refuses before it reads (another user, too many clients)
// closes at once: the caller learns the reason even when its own request
// could not be written whole.
TEST(ControlProtocol, RefusalBeforeTheRequestIsReadReachesTheCaller) {
  fwtest::RunDir dir;
  const std::string path = dir.path + "/refusing.sock";
  int lfd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(lfd, 0);
  struct sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  ASSERT_EQ(0, bind(lfd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr));
  ASSERT_EQ(0, listen(lfd, 1));
  std::thread server([lfd] {
    int fd = accept(lfd, nullptr, nullptr);
    if (fd < 0) return;
    // The refusal is written without reading a byte of the request, then the connection is closed
    // while the client is still sending.
    zvxfw::proto::writeFrame(fd, {"error", "not permitted"}, nullptr);
    close(fd);
  });
  // Larger than the socket buffers: the write can only fail once the server
  // has closed.
  Message request = {"sample", std::string(4 << 20, 'x')};
  Message reply;
  std::string err;
  // The call fails, but its error text must be the server's reason and not that of the broken
  // write.
  EXPECT_NE(0, zvxfw::proto::call(path, request, &reply, &err));
  EXPECT_EQ("not permitted", err);
  server.join();
  close(lfd);
}

// ---- the requester of a sample ----

namespace {

// One request served as a peer of the given uid and user; the reply's first
// frame.
Message askAs(unsigned uid, const char* user, const Message& request) {
  // Serving one end of a socket pair directly lets the test state the peer's identity itself, so
  // it can play root or another user whoever runs it.
  int sv[2];
  EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv));
  ContextInfo peer;
  peer.uid = uid;
  peer.user = user;
  std::thread server([&] {
    zvxfw::serveConnection(sv[1], peer);
    // This close is what ends the draining loop on the client's side.
    close(sv[1]);
  });
  std::string err;
  Message reply;
  if (zvxfw::proto::writeFrame(sv[0], request, &err) != 0 ||
      zvxfw::proto::readFrame(sv[0], &reply, 1 << 20, &err, 10000) != 1)
    reply = {"error", "no reply: " + err};
  // Tells the server that no further request comes. The rest of its answer is then read away, so
  // it cannot block in writing and the join returns.
  shutdown(sv[0], SHUT_WR);
  char drain[4096];
  while (read(sv[0], drain, sizeof drain) > 0) {
  }
  server.join();
  close(sv[0]);
  return reply;
}

}  // namespace

TEST_F(Control, TheRequesterIsThePeerUnlessThePeerIsRoot) {
  struct Case {
    unsigned uid;
    const char* user;
    Message request;
    const char* refusal;  // null: the table gets the requester as STAT_UID
    const char* requester;
  } cases[] = {
      {1000, "alice", {"sample", "table", "ZVXTFAKE", "requester", "alice"}, nullptr, "alice"},
      {1000, "alice", {"sample", "table", "ZVXTFAKE", "requester", "bob"}, "only root may name another", nullptr},
      {0, "root", {"sample", "table", "ZVXTFAKE", "requester", "bob"}, nullptr, "bob"},
      {1000, "alice", {"sample", "table", "ZVXTFAKE", "requester", std::string(21, 'a')}, "1 to 20 characters",
       nullptr},
      {0, "root", {"sample", "table", "ZVXTFAKE", "requester", "a b"}, "without blanks", nullptr},
      // A client never sets STAT_UID itself, not even root.
      {1000, "alice", withConds({"sample", "table", "ZVXTFAKE"}, {condition("STAT_UID", "=", "alice")}),
       "STAT_UID is not a condition", nullptr},
      {0, "root", withConds({"sample", "table", "ZVXTFAKE"}, {condition("stat_uid", "!=", "x")}),
       "STAT_UID is not a condition", nullptr},
  };
  for (const Case& c : cases) {
    {
      // Emptied for each case, so the first entry afterwards belongs to the request just sent.
      std::lock_guard<std::mutex> g(fwtest::seen().mutex);
      fwtest::seen().values.clear();
      fwtest::seen().filters.clear();
    }
    Message r = askAs(c.uid, c.user, c.request);
    // Even the permitted requests end in an error, because the fake table lacks the column. What
    // sets them apart is that the value reached the table, which the record shows.
    ASSERT_EQ("error", r.at(0)) << "the fake table has no STAT_UID column";
    if (c.refusal) {
      EXPECT_NE(std::string::npos, r.at(1).find(c.refusal)) << r.at(1);
      continue;
    }
    std::lock_guard<std::mutex> g(fwtest::seen().mutex);
    ASSERT_EQ(1u, fwtest::seen().values.size()) << c.requester;
    // The filter's last number is the value's length, so for alice the text is "STAT_UID 1 0 5";
    // scrambling keeps the length.
    EXPECT_EQ("STAT_UID 1 0 " + std::to_string(std::strlen(c.requester)), fwtest::seen().filters[0]);
    std::string v = fwtest::seen().values[0];
    EXPECT_NE(c.requester, v) << "scrambled";
    BOP1_UnScramble(v.data(), static_cast<int>(v.size()), BOP1_UNSCRAMBLE);
    EXPECT_EQ(c.requester, v);
  }
}

// ---- long-lived connections and clients that stop reading ----

namespace {

// A connection that sent request; with readHead, the first frame of its
// answer in *head. -1 when it cannot be made.
int openWith(const std::string& socket, const Message& request, Message* head) {
  std::string err;
  int fd = zvxfw::proto::connectControl(socket, &err);
  if (fd < 0) return -1;
  // Without a head to fill, nothing of the answer is read, which tests use for requests that are
  // held up or whose client stops reading.
  if (zvxfw::proto::writeFrame(fd, request, &err) != 0 ||
      (head && zvxfw::proto::readFrame(fd, head, zvxfw::proto::kMaxReply, &err, 20000) != 1)) {
    close(fd);
    return -1;
  }
  // The caller owns the descriptor and closes it.
  return fd;
}

// Opens the fake table's gate however the test ends.
struct GateOpener {
  // A failed assertion leaves the test at once; this destructor then still runs before TearDown,
  // so samples waiting at the gate are released and the loop can stop.
  ~GateOpener() { fwtest::gate().set(true); }
};

}  // namespace

TEST_F(Control, FollowersAndBlockedSamplesNeverKeepAShortCommandOut) {
  GateOpener opener;
  std::vector<int> held;
  for (size_t i = 0; i < zvxfw::kMaxFollowConnections; ++i) {
    Message head;
    int fd = openWith(loop.socket, {"follow", "table", "ZVXTFAKE"}, &head);
    ASSERT_GE(fd, 0) << i;
    ASSERT_EQ("ok", head.at(0)) << head.at(1);
    held.push_back(fd);
  }
  // With every follow slot taken, a short command must still be served.
  EXPECT_EQ("ok", loop.call({"info"}).at(0));
  Message refused = loop.call({"follow", "table", "ZVXTFAKE"});
  ASSERT_EQ("error", refused.at(0));
  EXPECT_NE(std::string::npos, refused.at(1).find("too many follow connections: the agent serves 64 at a time"))
      << refused.at(1);

  // Samples that wait for a blocked table hold slots of their own.
  fwtest::gate().set(false);
  std::vector<int> samples;
  for (size_t i = 0; i < zvxfw::kMaxLongRequests; ++i) {
    // The head is not waited for, because it comes only when the table answers, and the gate is
    // shut.
    int fd = openWith(loop.socket, {"sample", "table", "ZVXTFAKE", "situation", fwtest::kBlockedSituation}, nullptr);
    ASSERT_GE(fd, 0) << i;
    samples.push_back(fd);
  }
  ASSERT_TRUE(fwtest::eventually([] { return fwtest::gate().waiters() == 64; })) << fwtest::gate().waiters();
  EXPECT_EQ("ok", loop.call({"info"}).at(0));
  EXPECT_EQ("ok", loop.call({"tables"}).at(0));
  // This sample would not wait at the gate itself; it is refused because the waiting ones have
  // used up the places for long requests.
  Message busy = loop.call({"sample", "table", "ZVXTFAKE"});
  ASSERT_EQ("error", busy.at(0));
  EXPECT_NE(std::string::npos, busy.at(1).find("too many requests in progress: the agent runs 64 samples")) << busy.at(1);

  // Once the table answers, every waiting sample gets its rows.
  fwtest::gate().set(true);
  for (int fd : samples) {
    Message head;
    std::string err;
    ASSERT_EQ(1, zvxfw::proto::readFrame(fd, &head, zvxfw::proto::kMaxReply, &err, 20000)) << err;
    EXPECT_EQ("ok", head.at(0));
    close(fd);
  }
  for (int fd : held) close(fd);
  // A slot is free again only after the agent has noticed the closed connection, so the new follow
  // waits for this.
  EXPECT_TRUE(fwtest::eventually([] { return fwtest::fakeManager()->active() == 0; }));
  EXPECT_EQ("ok", loop.call({"follow", "table", "ZVXTFAKE"}).at(0)) << "the follow slots are free again";
}

class ControlDrop : public Control {
 protected:
  void SetUp() override {
    // Short, because the test has to sit through the whole timeout once for each case.
    setenv("ZVX_CONTROL_TIMEOUT", "2", 1);
    Control::SetUp();
  }
  void TearDown() override {
    Control::TearDown();
    unsetenv("ZVX_CONTROL_TIMEOUT");
  }
};

TEST_F(ControlDrop, AClientThatStopsReadingIsDroppedAndToldWhyWhenItReadsAgain) {
  // 20,000 rows of 148 bytes: far more than the socket holds.
  std::vector<FakeRow> many;
  for (int i = 0; i < 20000; ++i) many.push_back(makeRow("B1:A1:ZVXB", i, "n", "u"));
  fwtest::fakeData() = many;
  struct Case {
    Message request;
    const char* stoppedIn;  // the kind of frame before the reason
  } cases[] = {{{"sample", "table", "ZVXTFAKE"}, "rows"}, {{"history", "table", "ZVXTFAKE"}, "rows"}};
  for (const Case& c : cases) {
    // The search starts at the log's present length, so the second case cannot be satisfied by the
    // line the first one left.
    size_t mark = fwtest::readFile(dir.path + "/trace.log").size();
    int fd = openWith(loop.socket, c.request, nullptr);
    ASSERT_GE(fd, 0);
    // Nothing is read until the agent has dropped the connection.
    ASSERT_TRUE(fwtest::eventually([&] {
      return fwtest::readFile(dir.path + "/trace.log").find("took nothing of its answer for 2 seconds; dropped", mark) !=
             std::string::npos;
    })) << c.request[0];
    // Dropping one client must not disturb the others.
    EXPECT_EQ("ok", loop.call({"info"}).at(0));
    std::vector<Message> frames;
    std::string err;
    Message f;
    // What the socket still held can be read after the drop, and the error frame comes behind it
    // on a frame border.
    while (zvxfw::proto::readFrame(fd, &f, zvxfw::proto::kMaxReply, &err, 20000) == 1) {
      frames.push_back(f);
      if (f.at(0) == "error") break;
    }
    close(fd);
    ASSERT_GE(frames.size(), 2u) << err;
    EXPECT_EQ("ok", frames.front().at(0));
    // The frame before the reason was decoded as a whole rows frame, so the reason did not land in
    // the middle of one.
    EXPECT_EQ(c.stoppedIn, frames[frames.size() - 2].at(0));
    ASSERT_EQ("error", frames.back().at(0)) << "the stream ends whole, with the reason";
    EXPECT_NE(std::string::npos,
              frames.back().at(1).find("dropped: this connection took nothing of the agent's answer for 2 seconds"))
        << frames.back().at(1);
  }
}

// ---- the row bytes of all samples at once ----

TEST_F(Control, SamplesTogetherStayUnderTheirRowBytesBound) {
  GateOpener opener;
  // 20,000 rows of 148 bytes: a request's first block and two chunks.
  std::vector<FakeRow> many;
  for (int i = 0; i < 20000; ++i) many.push_back(makeRow("B1:A1:ZVXB", i, "n", "u"));
  fwtest::fakeData() = many;
  // Room for four chunks: enough for one of these samples, but not for a second beside it.
  const size_t total = 4 * zvxfw::RowStore::kChunkBytes;
  setenv("ZVX_SAMPLE_TOTAL_BYTES", std::to_string(total).c_str(), 1);
  zvxfw::RowBudget& budget = zvxfw::requestRowBudget();

  // One sample holds its rows and waits.
  fwtest::gate().set(false);
  int holder = openWith(loop.socket, {"sample", "table", "ZVXTFAKE", "situation", fwtest::kHoldingSituation}, nullptr);
  ASSERT_GE(holder, 0);
  ASSERT_TRUE(fwtest::eventually([] { return fwtest::gate().waiters() == 1; }));
  // The rows alone are 20,000 * 148 = 2,960,000 bytes, and the budget counts more than these.
  EXPECT_GT(budget.held(), many.size() * sizeof(FakeRow));

  // Another finds no room: after its (shortened) wait it answers the rows it
  // could hold, and says why.
  ZVX_Time::setScale(0.01);
  Message cut = loop.call({"sample", "table", "ZVXTFAKE"});
  // Put back before the checks, because the scale applies to the whole process and a failed
  // assertion would leave it changed.
  ZVX_Time::setScale(1);
  ASSERT_EQ("ok", cut.at(0)) << cut.at(1);
  // The sample is answered with the rows that found room instead of being refused.
  EXPECT_LT(decode(cut).rows.size(), many.size());
  ASSERT_NE(nullptr, zvxfw::proto::value(cut, "notice"));
  EXPECT_NE(std::string::npos, zvxfw::proto::value(cut, "notice")->find(std::to_string(total) +
                                                                        " bytes of rows that all requests together "
                                                                        "may hold (ZVX_SAMPLE_TOTAL_BYTES)"))
      << *zvxfw::proto::value(cut, "notice");

  // Room that comes free while a sample waits lets it go on whole.
  Message whole;
  std::thread later([&] { whole = loop.call({"sample", "table", "ZVXTFAKE"}); });
  // The second sample must really be waiting for room before the gate opens; otherwise it could
  // find the room free and prove nothing.
  ASSERT_TRUE(fwtest::eventually([&] { return budget.waiting() == 1; }));
  fwtest::gate().set(true);
  Message f;
  std::string err;
  size_t frames = 0;
  while (zvxfw::proto::readFrame(holder, &f, zvxfw::proto::kMaxReply, &err, 20000) == 1 && f.at(0) != "end") ++frames;
  close(holder);
  // The thread writes whole, so it is joined before that reply is looked at.
  later.join();
  unsetenv("ZVX_SAMPLE_TOTAL_BYTES");
  EXPECT_GT(frames, 1u);
  ASSERT_EQ("ok", whole.at(0)) << whole.at(1);
  EXPECT_EQ(many.size(), decode(whole).rows.size());
  EXPECT_EQ(nullptr, zvxfw::proto::value(whole, "notice"));
  // The bytes go back when the requests are finished in the agent, possibly a moment after the
  // client has its answer.
  EXPECT_TRUE(fwtest::eventually([&] { return budget.held() == 0; })) << budget.held();
}

// ---- rows sent while the table samples ----

// A large sample's head and rows reach the client while the table is still in
// its sample; the end frame counts them and carries the notice, known only
// then. A small one is answered once it is done, its notice in the head.
TEST_F(Control, LargeSampleRowsGoOutWhileTheTableStillSamples) {
  GateOpener opener;
  // 20,000 rows of 148 bytes: past the first block and a full chunk.
  std::vector<FakeRow> many;
  for (int i = 0; i < 20000; ++i) many.push_back(makeRow("B1:A1:ZVXB", i, "n", "u"));
  fwtest::fakeData() = many;
  fwtest::gate().set(false);
  Message head;
  // The gate is still shut here, so receiving the head at all shows that it was sent before the
  // sample ended.
  int fd = openWith(loop.socket, {"sample", "table", "ZVXTFAKE", "situation", fwtest::kHoldingSituation}, &head);
  ASSERT_GE(fd, 0);
  ASSERT_EQ("ok", head.at(0)) << head.at(1);
  EXPECT_EQ("rows", *zvxfw::proto::value(head, "stream"));
  Message f;
  std::string err;
  ASSERT_EQ(1, zvxfw::proto::readFrame(fd, &f, zvxfw::proto::kMaxReply, &err, 20000)) << err;
  EXPECT_EQ("rows", f.at(0));
  size_t rows = zvxfw::proto::values(f, "row").size();
  EXPECT_TRUE(fwtest::eventually([] { return fwtest::gate().waiters() == 1; })) << "the table is still in its sample";
  fwtest::gate().set(true);
  while (zvxfw::proto::readFrame(fd, &f, zvxfw::proto::kMaxReply, &err, 20000) == 1 && f.at(0) == "rows")
    rows += zvxfw::proto::values(f, "row").size();
  close(fd);
  ASSERT_EQ("end", f.at(0)) << err;
  EXPECT_EQ("20000", *zvxfw::proto::value(f, "rows"));
  // Counts the rows received before and after the gate opened; together they must be complete,
  // with none sent twice.
  EXPECT_EQ(many.size(), rows);

  // Cut at a bound: the notice in the end frame of a streamed sample, in the
  // head of a small one; the gathering call finds it either way.
  struct Case {
    // One and a quarter chunks is large enough to be streamed, while 100 rows of 148 bytes, 14,800
    // in all, are answered in one go.
    size_t bound;
    bool streamed;
  } cases[] = {{5 * zvxfw::RowStore::kChunkBytes / 4, true}, {100 * sizeof(FakeRow), false}};
  for (const Case& c : cases) {
    setenv("ZVX_SAMPLE_MAX_BYTES", std::to_string(c.bound).c_str(), 1);
    std::vector<Message> frames = rawFrames(loop.socket, {"sample", "table", "ZVXTFAKE"});
    Message cut = loop.call({"sample", "table", "ZVXTFAKE"});
    // Removed before the assertions, so a failure does not leave the bound set for later tests.
    unsetenv("ZVX_SAMPLE_MAX_BYTES");
    ASSERT_GE(frames.size(), 2u) << c.bound;
    // A streamed head goes out before the cut is known and so has no notice; a small reply has it
    // in the head and not in the last frame.
    EXPECT_EQ(c.streamed, zvxfw::proto::value(frames.front(), "notice") == nullptr) << c.bound;
    EXPECT_EQ(c.streamed, zvxfw::proto::value(frames.back(), "notice") != nullptr) << c.bound;
    ASSERT_EQ("ok", cut.at(0)) << cut.at(1);
    ASSERT_NE(nullptr, zvxfw::proto::value(cut, "notice")) << c.bound;
    EXPECT_NE(std::string::npos, zvxfw::proto::value(cut, "notice")->find("ZVX_SAMPLE_MAX_BYTES"));
    // Only whole rows count: 14,800 / 148 gives 100.
    EXPECT_EQ(c.bound / sizeof(FakeRow), decode(cut).rows.size());
  }
}

// Items handed as they arrive are the frame's items, each once and in order;
// a frame that turns out malformed fails the read.
TEST(FrameReader, HandsEachItemOnceInOrderAsItArrives) {
  std::vector<std::string> rows;
  for (int i = 0; i < 900; ++i) rows.push_back(std::string(i % 3 ? 4016 : 100, static_cast<char>('A' + i % 26)));
  int sv[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv));
  // Then a frame whose last item runs past its end.
  const char bad[] = {0, 0, 0, 12, 0, 0, 0, 2, 0, 0, 0, 1, 'x', 0, 0, 0, 9};
  std::thread writer = rowsThen(sv[0], rows, std::string(bad, sizeof bad));
  zvxfw::proto::FrameReader in(sv[1]);
  std::vector<std::string> handed, read, got;
  std::string err;
  int r;
  size_t frames = 0;
  // Each item is copied as it is handed over, since a string_view does not own its bytes. The loop
  // ends at the first result other than 1, which the malformed frame brings about.
  while ((r = in.read(zvxfw::proto::kMaxReply, &err, 10000, [&](std::string_view v) { handed.emplace_back(v); })) ==
         1) {
    ++frames;
    const auto& items = in.items();
    read.insert(read.end(), items.begin(), items.end());
    // Item 0 is the frame's kind and pairs follow it, so the keys stand at the odd positions with
    // their values right behind.
    for (size_t i = 1; i + 1 < items.size(); i += 2)
      if (items[i] == "row") got.emplace_back(items[i + 1]);
  }
  writer.join();
  close(sv[0]);
  close(sv[1]);
  EXPECT_EQ(-1, r);
  EXPECT_EQ("malformed frame", err);
  EXPECT_GT(frames, 2u);
  // The malformed frame can hand over items before its fault is found, so more may have been
  // handed than the complete frames contain; only the common beginning is compared.
  ASSERT_GE(handed.size(), read.size());
  EXPECT_TRUE(std::equal(read.begin(), read.end(), handed.begin())) << handed.size() << " " << read.size();
  EXPECT_TRUE(got == rows);
}
