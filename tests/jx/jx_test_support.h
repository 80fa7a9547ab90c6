// Test support for the JX layer: a fresh temporary data directory with one
// running queue manager (a separate server process), program runners, and
// one client interface implemented over the procedural calls and over the
// classes, so that each case runs through both.
#pragma once
#include <fcntl.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "jx/ijx.h"
#include "jx/jxadm.h"
#include "jx/jxc.h"

namespace jxtest {

// mkdtemp replaces the X characters in place, so the template has to be a writable local array and
// not a string literal. On failure the result is an empty string, which SetUp asserts against.
inline std::string makeTempDir() {
  char tmpl[] = "/tmp/jxtest.XXXXXX";
  const char* d = ::mkdtemp(tmpl);
  return d ? d : "";
}

// The depth-first walk removes the contents of a directory before the directory itself, since
// remove() fails on one that is not empty. FTW_PHYS keeps the walk from following symbolic links,
// so a link is removed and its target stays. The first failing remove() ends the walk.
inline void removeTree(const std::string& dir) {
  // makeTempDir returns an empty name when it fails, and TearDown still runs then.
  if (dir.empty()) return;
  ::nftw(
      dir.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16,
      FTW_DEPTH | FTW_PHYS);
}

// Runs a program by absolute path; its standard output and error go to *out.
inline int runProgram(const std::vector<std::string>& args, std::string* out = nullptr) {
  int pipeFd[2];
  // With O_CLOEXEC both original pipe ends close at execv. The copies dup2 makes at 1 and 2 do not
  // carry the flag, so the program keeps just those.
  if (::pipe2(pipeFd, O_CLOEXEC) != 0) return -1;
  std::vector<char*> argv;
  // execv takes pointers to non-const characters. They point into the strings of copy, which must
  // therefore stay unchanged until the exec.
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipeFd[1], 1);
    ::dup2(pipeFd[1], 2);
    ::execv(argv[0], argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and the flushing of stdio
    // buffers the child inherited from the test process; 127 is what a shell also reports for a
    // command it cannot find.
    _exit(127);
  }
  ::close(pipeFd[1]);
  // The output is read to its end before waitpid: a program that fills the pipe would otherwise
  // block while its parent waits for it. The parent's own write end is closed first, because end
  // of file comes only once no process holds one.
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(pipeFd[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  ::close(pipeFd[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (out) *out = text;
  // A program ended by a signal has no exit status and gives -1, as does a pipe that could not be
  // made.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Returns at once and leaves the program running with the test's own standard output and error.
// The process id has to go to waitProgram, which collects the exit status; until then an ended
// child stays a zombie.
inline pid_t spawnProgram(const std::vector<std::string>& args) {
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

inline int waitProgram(pid_t pid) {
  int status = 0;
  // Blocks until the program ends. The result -1 stands for a failed wait as well as for an end by
  // a signal; 127 can mean that spawnProgram's execv failed.
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A fresh data directory with queue manager `qm` created and running, and
// the queues REQ.Q, Q1 (local) and REPLY.MODEL (model, temporary dynamic).
class QmgrTest : public ::testing::Test {
 public:
  // The data directory variable is set before the first JxAdmin call and removed after the last
  // one in TearDown. A failed ASSERT leaves SetUp early; googletest then skips the test body but
  // still runs TearDown, which must cope with a queue manager that was never started.
  void SetUp() override {
    dir = makeTempDir();
    ASSERT_FALSE(dir.empty());
    ::setenv("JX_DATA_DIR", (dir + "/jx").c_str(), 1);
    std::string error;
    ASSERT_TRUE(JxAdmin::createQmgr(qm, &error)) << error;
    ASSERT_TRUE(JxAdmin::startQmgr(qm, JX_TEST_QMGR_PROGRAM, &error)) << error;
    for (const char* q : {"REQ.Q", "Q1"}) admin({"define", "local", q});
    admin({"define", "model", "REPLY.MODEL"});
  }
  // JX_TEST_KEEP_DIR=1 keeps the data directory (server log included) of a
  // failed case.
  void TearDown() override {
    std::string error;
    // A case may have stopped the queue manager itself, or SetUp may have failed before starting
    // it, so it is stopped only if it runs.
    if (JxAdmin::isRunning(qm)) {
      EXPECT_TRUE(JxAdmin::stopQmgr(qm, &error)) << error << "\nlast log line: " << JxAdmin::tailOfLog(qm);
    }
    EXPECT_FALSE(JxAdmin::isRunning(qm)) << "last log line: " << JxAdmin::tailOfLog(qm);
    const char* keep = std::getenv("JX_TEST_KEEP_DIR");
    // HasFailure also covers the expectations just above, so a queue manager that would not stop
    // keeps its directory too.
    if (HasFailure() && keep && std::strcmp(keep, "1") == 0)
      std::fprintf(stderr, "kept %s\n", dir.c_str());
    else
      removeTree(dir);
    ::unsetenv("JX_DATA_DIR");
  }
  // Runs one administration command and checks its reason code; a case that provokes an error
  // passes the code it expects. A mismatch is recorded without ending the test. words needs at
  // least one element, since the failure text names the first.
  std::string admin(const std::vector<std::string>& words, JXLONG expected = JXRC_NONE) {
    std::string reply;
    // Starts at a value other than the default expectation, so a command that sets no reason does
    // not pass as a success.
    JXLONG reason = -1;
    JxAdmin::command(qm, words, &reply, &reason);
    EXPECT_EQ(reason, expected) << words[0] << ": " << reply;
    return reply;
  }
  // Waits (bounded) until n gets of the server wait for a message.
  void awaitWaitingGets(int n) {
    // The blank after the number keeps a count from matching a longer one: "waiting=1 " is not
    // found in "waiting=12 ".
    std::string want = "waiting=" + std::to_string(n) + " ";
    // 4000 rounds with a pause of 5 ms make at least 20 seconds, plus the time of the status
    // commands.
    for (int i = 0; i < 4000; ++i) {
      std::string reply;
      JXLONG reason;
      JxAdmin::command(qm, {"status"}, &reply, &reason);
      if (reply.find(want) != std::string::npos) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // FAIL returns from this method only; the calling test goes on unless it checks
    // HasFatalFailure.
    FAIL() << "no " << want << "in time";
  }
  // Starts the same queue manager name over the same data directory, so a case can look at what
  // outlasts a server process. If the stop fails, no second start is tried.
  void restart() {
    std::string error;
    ASSERT_TRUE(JxAdmin::stopQmgr(qm, &error)) << error << "\nlast log line: " << JxAdmin::tailOfLog(qm);
    ASSERT_TRUE(JxAdmin::startQmgr(qm, JX_TEST_QMGR_PROGRAM, &error)) << error;
  }

  std::string dir;
  std::string qm = "JXTQM";
};

// The outcome of one call: what it returned and its codes.
struct Outcome {
  // ProcClient derives this from the completion code, while ClassClient takes the result of the
  // class method. succeeded() wants both signs, so a method that returns true with a failed
  // completion code does not count as a success. A completion code other than failed, such as a
  // warning, does.
  bool returned = false;
  JXLONG cc = -1;
  JXLONG rc = -1;
  bool succeeded() const { return returned && cc != JXCC_FAILED; }
};

struct Received {
  // Holds only the part that fitted the caller's buffer, so it can be shorter than dataLength.
  std::string data;
  JXLONG dataLength = 0;  // the message's full length
  JXMD md;
};

// One connection and a few open queues (slots), either API.
class Client {
 public:
  // makeClient hands out clients through a base pointer, so deleting one must reach the destructor
  // of the derived class.
  virtual ~Client() = default;
  virtual const char* api() const = 0;
  virtual Outcome connect(const std::string& qmgr) = 0;
  virtual Outcome disconnect() = 0;
  // Opens name (a model creates a dynamic queue named from dynamicName).
  virtual Outcome open(int slot, const std::string& name, JXLONG options, const std::string& dynamicName = "") = 0;
  virtual std::string openedName(int slot) = 0;
  virtual Outcome close(int slot) = 0;
  // md carries the fields in and the returned descriptor out.
  virtual Outcome put(int slot, const std::string& data, JXMD& md, JXLONG putOptions = JXPMO_NO_SYNCPOINT) = 0;
  // The default arguments of open, put and get are declared in this class only. They apply to
  // calls through a Client; a call on a variable of a derived type has to pass every argument.
  virtual Outcome get(int slot, JXLONG options, JXLONG waitMs, size_t bufferSize, Received* out,
                      const JXMD* match = nullptr, JXLONG matchOptions = JXMO_NONE) = 0;
  virtual Outcome commit() = 0;
  virtual Outcome backout() = 0;
};

class ProcClient : public Client {
 public:
  const char* api() const override { return "procedural"; }
  ~ProcClient() override {
    // The handle has its unusable value until a connect changes it, so a client that never
    // connected makes no disconnect call. In a destructor the call runs this class's own
    // disconnect.
    if (hconn != JXHC_UNUSABLE_HCONN) disconnect();
  }
  Outcome connect(const std::string& qmgr) override {
    Outcome o;
    JXCONN(qmgr.c_str(), &hconn, &o.cc, &o.rc);
    o.returned = o.cc != JXCC_FAILED;
    return o;
  }
  Outcome disconnect() override {
    Outcome o;
    JXDISC(&hconn, &o.cc, &o.rc);
    o.returned = o.cc != JXCC_FAILED;
    return o;
  }
  Outcome open(int slot, const std::string& name, JXLONG options, const std::string& dynamicName) override {
    JXOD od;
    std::snprintf(od.ObjectName, sizeof od.ObjectName, "%s", name.c_str());
    if (!dynamicName.empty()) std::snprintf(od.DynamicQName, sizeof od.DynamicQName, "%s", dynamicName.c_str());
    Outcome o;
    JXOPEN(hconn, &od, options, &hobj[slot], &o.cc, &o.rc);
    o.returned = o.cc != JXCC_FAILED;
    // JXOPEN gets the descriptor by address, so the name is taken from it after the call: for a
    // model queue it is that of the dynamic queue made. strnlen is needed because a name may fill
    // the whole field without a terminator.
    names[slot] = std::string(od.ObjectName, strnlen(od.ObjectName, sizeof od.ObjectName));
    return o;
  }
  std::string openedName(int slot) override { return names[slot]; }
  Outcome close(int slot) override {
    Outcome o;
    JXCLOSE(hconn, &hobj[slot], JXCO_NONE, &o.cc, &o.rc);
    o.returned = o.cc != JXCC_FAILED;
    return o;
  }
  Outcome put(int slot, const std::string& data, JXMD& md, JXLONG putOptions) override {
    JXPMO pmo;
    pmo.Options = putOptions;
    Outcome o;
    JXPUT(hconn, hobj[slot], &md, &pmo, static_cast<JXLONG>(data.size()), data.data(), &o.cc, &o.rc);
    o.returned = o.cc != JXCC_FAILED;
    return o;
  }
  Outcome get(int slot, JXLONG options, JXLONG waitMs, size_t bufferSize, Received* out, const JXMD* match,
              JXLONG matchOptions) override {
    JXMD md;
    // Works on a copy, so the caller's match descriptor is not changed by the returned fields.
    if (match) md = *match;
    JXGMO gmo;
    gmo.Options = options;
    gmo.WaitInterval = waitMs;
    gmo.MatchOptions = matchOptions;
    // The extra byte gives the call a real buffer address even for a bufferSize of 0; the length
    // passed on remains bufferSize.
    std::vector<char> buffer(bufferSize + 1);
    JXLONG length = 0;
    Outcome o;
    JXGET(hconn, hobj[slot], &md, &gmo, static_cast<JXLONG>(bufferSize), buffer.data(), &length, &o.cc, &o.rc);
    o.returned = o.cc != JXCC_FAILED;
    if (out) {
      out->dataLength = length;
      out->md = md;
      // A truncated message reports its full length, so the copy is limited to the buffer: 100
      // bytes read into a buffer of 10 give dataLength 100 and 10 bytes of data. After a failed
      // call the data is empty.
      out->data.assign(buffer.data(), o.cc != JXCC_FAILED ? std::min<size_t>(static_cast<size_t>(length), bufferSize) : 0);
    }
    return o;
  }
  Outcome commit() override {
    Outcome o;
    JXCMIT(hconn, &o.cc, &o.rc);
    o.returned = o.cc != JXCC_FAILED;
    return o;
  }
  Outcome backout() override {
    Outcome o;
    JXBACK(hconn, &o.cc, &o.rc);
    o.returned = o.cc != JXCC_FAILED;
    return o;
  }

 private:
  JXHCONN hconn = JXHC_UNUSABLE_HCONN;
  // A slot is an index from 0 to 3 into this array and into names; callers have to keep to that
  // range.
  JXHOBJ hobj[4] = {JXHO_UNUSABLE_HOBJ, JXHO_UNUSABLE_HOBJ, JXHO_UNUSABLE_HOBJ, JXHO_UNUSABLE_HOBJ};
  std::string names[4];
};

class ClassClient : public Client {
 public:
  const char* api() const override { return "classes"; }
  ~ClassClient() override {
    // The queue objects were given a reference to mgr, so they go before it does. The declaration
    // order of the members below ensures the same.
    for (auto& q : queues) q.reset();
  }
  Outcome connect(const std::string& qmgr) override {
    mgr.setName(qmgr.c_str());
    bool r = mgr.connect();
    // The method runs first and its codes are read afterwards from the same object: the manager
    // for connection and unit-of-work calls, the slot's queue for the others.
    return {r, mgr.completionCode(), mgr.reasonCode()};
  }
  Outcome disconnect() override {
    bool r = mgr.disconnect();
    return {r, mgr.completionCode(), mgr.reasonCode()};
  }
  Outcome open(int slot, const std::string& name, JXLONG options, const std::string& dynamicName) override {
    // Each open makes a new queue object, and the one the slot held before is destroyed. The other
    // queue methods dereference the slot, so open has to come first, even for openedName.
    queues[slot] = std::make_unique<IjxQue>(name.c_str());
    IjxQue& q = *queues[slot];
    q.setConnectionReference(mgr);
    q.setOpenOptions(options);
    if (!dynamicName.empty()) q.setDynamicQueueName(dynamicName.c_str());
    bool r = q.open();
    return {r, q.completionCode(), q.reasonCode()};
  }
  std::string openedName(int slot) override { return queues[slot]->name().text(); }
  Outcome close(int slot) override {
    bool r = queues[slot]->close();
    return {r, queues[slot]->completionCode(), queues[slot]->reasonCode()};
  }
  Outcome put(int slot, const std::string& data, JXMD& md, JXLONG putOptions) override {
    // Only the descriptor fields set here reach the message, whereas ProcClient passes the whole
    // structure. A case that depends on a further field needs its setter added here to behave
    // alike through both interfaces.
    IjxMsg msg;
    msg.setMessageId(md.MsgId);
    msg.setCorrelationId(md.CorrelId);
    msg.setReport(md.Report);
    msg.setMessageType(md.MsgType);
    msg.setPersistence(md.Persistence);
    msg.setPriority(md.Priority);
    // The descriptor's character fields have a fixed width and may lack a terminator; the
    // temporary string supplies one.
    msg.setFormat(std::string(md.Format, 8).c_str());
    msg.setReplyToQueueName(std::string(md.ReplyToQ, 48).c_str());
    msg.setCharacterSet(md.CodedCharSetId);
    msg.write(data.size(), data.data());
    IjxPmo pmo;
    pmo.setOptions(putOptions);
    IjxQue& q = *queues[slot];
    bool r = q.put(msg, pmo);
    // Copies the message's descriptor back for the caller, whether or not the put succeeded.
    msg.descriptor(md);
    return {r, q.completionCode(), q.reasonCode()};
  }
  Outcome get(int slot, JXLONG options, JXLONG waitMs, size_t bufferSize, Received* out, const JXMD* match,
              JXLONG matchOptions) override {
    IjxMsg msg;
    // Only the two identifiers are taken over from match, so matching on another field would work
    // through ProcClient alone.
    if (match) {
      msg.setMessageId(match->MsgId);
      msg.setCorrelationId(match->CorrelId);
    }
    IjxGmo3 gmo;
    gmo.setOptions(options);
    gmo.setWaitInterval(waitMs);
    gmo.setMatchOptions(matchOptions);
    IjxQue& q = *queues[slot];
    bool r = q.get(msg, gmo, bufferSize);
    if (out) {
      // The empty literal keeps a null data pointer from being handed to assign.
      out->data.assign(msg.dataPointer() ? msg.dataPointer() : "", msg.dataLength());
      out->dataLength = static_cast<JXLONG>(msg.totalMessageLength());
      msg.descriptor(out->md);
    }
    return {r, q.completionCode(), q.reasonCode()};
  }
  Outcome commit() override {
    bool r = mgr.commit();
    return {r, mgr.completionCode(), mgr.reasonCode()};
  }
  Outcome backout() override {
    bool r = mgr.backout();
    return {r, mgr.completionCode(), mgr.reasonCode()};
  }

 private:
  IjxMgr mgr;
  std::unique_ptr<IjxQue> queues[4];
};

// The names are those api() returns. Anything but "classes", a misspelt name included, gives the
// procedural client.
inline std::unique_ptr<Client> makeClient(const std::string& api) {
  if (api == "classes") return std::make_unique<ClassClient>();
  return std::make_unique<ProcClient>();
}

}  // namespace jxtest
