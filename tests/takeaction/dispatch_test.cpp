// Take-action dispatch: parsing of the command texts, the target node, the
// authorisation by masks, component commands run for real from a fixture
// installation, routing to the broker subnode's collector, and one result on
// every capsule.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <zvxfw/orv.h>
#include <zvxfw/runtime.h>
#include <zvxfw/ylorv.h>

#include "brokersim_host.h"
#include "xml_test_env.h"
#include "zvx_agent.h"
#include "zvx_collector.h"
#include "zvx_exception.h"
#include "zvx_hostprobe.h"
#include "zvx_hostroot.h"
#include "zvx_logger.h"
#include "zvx_subnode.h"
#include "zvx_host_doubles.h"
#include "zvx_test_support.h"

namespace {

using Packages = zvxtest::InstalledPackages;
using Users = zvxtest::BrokerUser;

// A broker collector stand-in: records what it is handed and answers like the
// broker take actions do (or stays silent).
class FakeCollector : public ZVX_Collector {
 public:
  FakeCollector(const char* n, bool answers) : ZVX_Collector(60, 1), name(n), answers(answers) {}
  const char* getNodeType() override { return "ZVXB"; }
  // The pointer handed out is the buffer of name itself, so it stays good only while this object
  // lives and name is left unchanged.
  char* getCollectorName() override { return name.data(); }
  char* getCollectorNameNative() override { return name.data(); }
  int getCollectorStatus() override { return 0; }
  // The call is recorded before any answer is given, so a silent collector still shows that it was
  // reached. Each Call holds its own strings and a null user id is kept as "", so the record can
  // be read after the capsule, a local of act(), is gone. The answer goes through the global
  // pLogger, which SetUp points at the fixture's logger.
  void takeAction(YlorvAutomationCapsule* capsule, int wait, char* userId) override {
    calls.push_back({capsule->Command(), wait, userId ? userId : ""});
    if (answers) pLogger->logTakeActionMessage(capsule, "success", 0);
  }
  int initCollector() override { return 0; }
  int runCycle() override { return 0; }
  int cleanupCollector() override { return 0; }
  struct Call {
    std::string command;
    int wait;
    std::string user;
  };
  std::string name;
  bool answers;
  std::vector<Call> calls;
};

// A request of another table, with or without an ORIGINNODE column.
class TableRequest : public ylorv {
 public:
  TableRequest(RequestDetail* d, ContextInfo* c, bool origin) : ylorv(d, c, nullptr), origin(origin) {
    SetRowSize(kWidth);
  }
  unsigned long NumColumns() override { return 1; }
  // The single column spans the whole row, and only its name depends on origin. The same row text
  // is therefore a usable node under "originnode" and means nothing for routing under
  // "brokername".
  unsigned long GetColumnInfo(ColumnInfo* info, int index) override {
    if (index != 0 || !info) return ZVXFW_RC_BAD_COLUMN;
    *info = {origin ? "originnode" : "brokername", 0, kWidth, INTF_DT_LOCAL};
    return 0;
  }
  // The text is padded with blanks to the full row width, because InsertRow gets a bare pointer
  // without a length. "B2:A1:ZVXB" is 10 characters, so 118 blanks follow it. Text must not be
  // longer than kWidth.
  void addRow(const std::string& text) {
    std::string row(kWidth, ' ');
    row.replace(0, text.size(), text);
    InsertRow(row.data());
  }
  static constexpr int16_t kWidth = 128;
  bool origin;
};

// The console's request: table "CLACTRMT", ORIGINNODE in row 0.
class ActionRequest : public TableRequest {
 public:
  // Row 0 is filled here, so destinationNode must be set in the RequestDetail before this object
  // is built. An empty destination leaves a row of blanks, which is what the fallback to the first
  // subnode is tested with.
  ActionRequest(RequestDetail* d, ContextInfo* c) : TableRequest(d, c, true) { addRow(d->destinationNode); }
};

// trbxchangeflowstats is left out on purpose: the case "program that is not installed" expects
// 9605 for it, and adding it here would make that case run the recorder instead.
const char* const kRecorderPrograms[] = {"trbxstart", "trbxstop", "trbxchangetrace", "trbxchangeproperties"};

// Each test gets a real ZVXAgent with fake collectors as its subnodes, a host laid out in a
// temporary directory and recorder programs in place of the component programs. The code under
// test reaches these through process-wide pointers, so whatever SetUp redirects, TearDown has to
// put back before the members are destroyed.
class DispatchTest : public ::testing::Test {
 public:
  void SetUp() override {
    zvxtest::processTraceFile();
    zvxfw::resetForTests();
    pExcHndlr = ZVX_Exception_Handler::getHandler();
    savedLogger = pLogger;
    pLogger = &logger;
    // The host root is moved before the layout and the discovery, so that both work on the
    // temporary tree and /opt/trbx/7.0 means a directory below it.
    ZVX_SetHostRoot(root.path());
    std::string error;
    // These names are the components the parser accepts later. B1, B2 and MixedCase are brokers,
    // Tolvance is a configuration manager and Persimmer comes from the uns line; the parse and
    // dispatch tables depend on them.
    ASSERT_TRUE(brokersim::layOutText("broker B1 trbx-new\n fad 5\nbroker B2 trbx-new\n fad 5\n"
                                      "broker MixedCase trbx-new\n fad 5\nconfigmgr Tolvance trbx-new\nuns Persimmer trbx-new\n"
                                      "install /opt/trbx/7.0 7.0.0.1\n",
                                      root.path(), true, error))
        << error;
    const std::string bin = root.path() + "/opt/trbx/7.0/bin";
    std::filesystem::create_directories(bin);
    // Every program name is a link to the same recorder. The recorder writes its argv[0], so the
    // record still tells which name was started.
    for (const char* p : kRecorderPrograms) ASSERT_EQ(::symlink(ZVX_RECORD_ARGS, (bin + "/" + p).c_str()), 0);

    // B1 and B2 carry their own lists, while OPS has none and falls back to 'admin,op*'. As B2
    // lists only 'brk?', admin is refused there although the default list would let it in.
    // MixedCase is not configured at all and is also judged by the default list.
    zvxtest::writeFile(work.file("zvx.xml"),
                       "<ZvxAgent agentId='A1' defaultTakeActionAuthUsers='admin,op*'>"
                       "<MonitorBroker name='B1' takeActionAuthUsers='brk?,admin'/>"
                       "<MonitorBroker name='B2' takeActionAuthUsers='brk?'/>"
                       "<MonitorBroker name='OPS'/></ZvxAgent>");
    // The arguments are held in std::string objects because parse() takes writable char pointers.
    // Its success value is 1, not 0, and the same holds for initSelfDiscovery() below.
    std::string arg0 = "zvxagent", arg1 = work.file("zvx.xml");
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    ASSERT_EQ(agent.getParms()->parse(2, argv), 1);
    pZVXAgent = &agent;
    pZVXAgentLink = &agent;
    ZVX_AgentProbes.programs = &packages;
    ZVX_AgentProbes.users = &users;
    // Discovery needs the host root, the parsed parameters and the probes, so it comes after all
    // of them. Without it component commands end with 9083, as
    // WithoutDiscoveryComponentCommandsFail shows.
    ASSERT_EQ(agent.initSelfDiscovery(), 1);
    for (FakeCollector* c : {&b1, &b2, &ops, &silent}) agent.addSubnode(c->name.c_str(), c);
    // Messages logged during the set-up are dropped so that they cannot be taken for those of a
    // test.
    capture.clear();
  }
  void TearDown() override {
    // The collectors are declared after the agent and are therefore destroyed before it. Taking
    // them out here keeps the agent from holding pointers to destroyed objects.
    for (FakeCollector* c : {&b1, &b2, &ops, &silent}) agent.removeSubnode(c);
    // The probes point at packages and users, which are members of this fixture, so they are reset
    // before those members go away.
    ZVX_AgentProbes = ZVX_HostProbes{};
    pZVXAgentLink = nullptr;
    pZVXAgent = nullptr;
    pLogger = savedLogger;
    ZVX_SetHostRoot("/");
    zvxfw::resetForTests();
  }

  struct Outcome {
    int callback = 0;
    int hasResults = 0;
    int results = 0;
    int resultsLogged = 0;  // ZVXA076I
    int finished = 0;
  };
  // Runs one command through the agent's callback and copies out what the tests look at, since the
  // capsule ends with this function. The capture is cleared first, so the counts here and later
  // calls of logged() concern this command alone. row picks the request row that the command was
  // issued on.
  Outcome act(ylorv* request, const std::string& user, const std::string& command, int row = 0) {
    YlorvAutomationCapsule capsule(command.c_str(), user.c_str(), request, row, 1);
    capture.clear();
    Outcome o;
    o.callback = ZVXAgent::ZVX_CommandCallback(&capsule);
    o.hasResults = capsule.HasResults();
    o.results = capsule.Results();
    o.resultsLogged = capture.count(ZVXA076I);
    o.finished = request->IsFinished();
    return o;
  }
  // Builds the request as the console does, with the node both as destination and as only subnode.
  // The node is filled in before ActionRequest is constructed, because its constructor copies it
  // into row 0.
  Outcome console(const std::string& node, const std::string& user, const std::string& command) {
    RequestDetail d;
    d.table = "CLACTRMT";
    d.destinationNode = node;
    d.subnodes.push_back(node);
    ContextInfo ctx;
    ctx.user = user;
    ActionRequest request(&d, &ctx);
    return act(&request, user, command);
  }
  bool logged(int index, const std::string& key) {
    for (auto& m : capture.messages())
      if (m.index == index && m.key == key) return true;
    return false;
  }
  // Turns the recorder's file into one word list per run: a "program " line opens a list with the
  // bare file name, and each "arg " line adds to the latest list. The mark and end lines are
  // skipped. A run of trbxstop with B2 and -q becomes {"trbxstop", "B2", "-q"}.
  std::vector<std::vector<std::string>> runs() {
    std::vector<std::vector<std::string>> out;
    for (const std::string& line : zvxtest::readLines(recordFile)) {
      if (line.rfind("program ", 0) == 0)
        out.push_back({std::filesystem::path(line.substr(8)).filename().string()});
      else if (line.rfind("arg ", 0) == 0 && !out.empty())
        out.back().push_back(line.substr(4));
    }
    return out;
  }

  // The directories come first because recordFile and the environment settings below are built
  // from work. For the same reason they are destroyed last.
  zvxtest::TempDir root, work;
  std::string recordFile = work.file("record");
  zvxtest::ScopedEnv recordEnv{"ZVX_RECORD_FILE", recordFile.c_str()};
  zvxtest::ScopedEnv tmpEnv{"YLORV_LOG_PATH", work.path().c_str()};
  zvxtest::ScopedEnv pathEnv{"ZVX_COMPONENT_PATH", nullptr};
  ZVX_Logger* savedLogger = nullptr;
  ZVX_Logger logger;
  zvxtest::MessageCapture capture;
  Packages packages;
  Users users;
  ZVXAgent agent;
  FakeCollector b1{"B1", true}, b2{"B2", true}, ops{"OPS", true}, silent{"SILENT", true};
};

// --------------------------------------------------------------- parsing

struct ParseCase {
  const char* command;
  // 0 stands for a component command that is ready to run and 5 for a text left to the collector.
  // The remaining values are errors, which the dispatch cases expect unchanged as the result on
  // the capsule.
  int rc;
  // The verb is set as soon as the command word is known, so it can be non-zero together with an
  // error: "VX:trbxstart" gives 9078 with verb 1.
  int verb;
  // Broker names come back inside double quotes and in the discovered spelling, so 'b1' yields
  // "B1" with its quotes. The other components come back without quotes, and 'tolvance' keeps the
  // case that was typed.
  const char* component;
  const char* option;
  const char* key;  // message logged, "" none
};

// The code depends on where the text goes wrong. A missing, empty or unclosed component is 9078.
// Stray text before a parameter, or an unclosed option, is 9080. Anything after the last parameter
// the verb takes is 9082: trbxstart takes one, trbxchangetrace two. In 'B1''-s on' the two
// adjacent quotes close one parameter and open the next; they are not an escaped quote.
const ParseCase kParseCases[] = {
    {"VX:trbxstart 'B1'", 0, 1, "\"B1\"", "", ""},
    {"VX:TrbxStart 'b1'", 0, 1, "\"B1\"", "", ""},  // the discovered name
    {"VX:trbxstart '  B2 '", 0, 1, "\"B2\"", "", ""},
    {"VX:trbxstart 'mixedcase'", 0, 1, "\"MixedCase\"", "", ""},
    // A name that is no component of the host, or that a program could read
    // as an option, is refused.
    {"VX:trbxstart ' Other '", 9078, 1, "", "", "zvxagent.061"},
    {"VX:trbxstart '-rf'", 9078, 1, "", "", "zvxagent.061"},
    {"VX:trbxstop '-q'", 9078, 2, "", "", "zvxagent.061"},
    {"VX:trbxstart 'B1; ls'", 9078, 1, "", "", "zvxagent.061"},
    {"VX:trbxstart 'B'", 9078, 1, "", "", "zvxagent.061"},
    {"VX:trbxstop 'tolvance'", 0, 2, "tolvance", "", ""},
    {"VX:trbxstop ' Persimmer '", 0, 2, "Persimmer", "", ""},
    {"VX:trbxstop-q 'B1'", 0, 3, "\"B1\"", "", ""},
    {"VX:trbxchangetrace 'B1' '-l debug'", 0, 4, "\"B1\"", "-l debug", ""},
    {"VX:trbxchangetrace 'B1'", 0, 4, "\"B1\"", "", ""},
    {"VX:trbxchangeflowstats 'B1''-s on'", 0, 5, "\"B1\"", "-s on", ""},
    {"VX:trbxchangebroker 'B1' 'x;y $z'", 0, 6, "\"B1\"", "x;y $z", ""},
    {"VX:trbxchangeproperties 'B1' '-p \"a b\"'", 0, 7, "\"B1\"", "-p \"a b\"", ""},
    // Not component commands: for the collector.
    {"VX:mflowstart 'EG1'", 5, 0, "", "", ""},
    {"VX:   'B1'", 5, 0, "", "", ""},
    {"VX:bogus", 5, 0, "", "", ""},
    // Errors.
    {"VX:", 9077, 0, "", "", "zvxagent.043"},
    {"VX:'B1'", 9077, 0, "", "", "zvxagent.043"},
    {"VX:trbxstart", 9078, 1, "", "", "zvxagent.048"},
    {"VX:trbxstart ''", 9078, 1, "", "", "zvxagent.048"},
    {"VX:trbxstart 'B1", 9078, 1, "", "", "zvxagent.048"},
    {"VX:trbxstart now 'B1'", 9080, 1, "", "", "zvxagent.050"},
    {"VX:trbxchangetrace 'B1' x '-l'", 9080, 4, "\"B1\"", "", "zvxagent.046"},
    {"VX:trbxchangetrace 'B1' '-l", 9080, 4, "\"B1\"", "", "zvxagent.046"},
    {"VX:trbxchangetrace 'B1' '-l' 'x'", 9082, 4, "\"B1\"", "", "zvxagent.047"},
    {"VX:trbxchangetrace 'B1' '-l' x", 9082, 4, "\"B1\"", "", "zvxagent.047"},
    {"VX:trbxstart 'B1' x", 9082, 1, "\"B1\"", "", "zvxagent.044"},
    {"VX:trbxstart 'B1' 'x'", 9082, 1, "\"B1\"", "", "zvxagent.045"},
    {"VX:trbxstop 'B1' '", 9082, 2, "\"B1\"", "", "zvxagent.045"},
};

TEST_F(DispatchTest, ParsesCommandTexts) {
  for (const ParseCase& c : kParseCases) {
    std::string text = c.command;
    int verb = -1;
    // The outputs start with values that no case expects, so a path that returns without setting
    // them fails the comparisons below.
    char component[1024] = "junk";
    char option[1024] = "junk";
    capture.clear();
    EXPECT_EQ(ZVXAgent::ParseCommand(text.data(), verb, component, option), c.rc) << c.command;
    EXPECT_EQ(verb, c.verb) << c.command;
    EXPECT_STREQ(component, c.component) << c.command;
    EXPECT_STREQ(option, c.option) << c.command;
    if (*c.key) {
      // Exactly one message must have been logged. With none or several the left side becomes "",
      // which differs from the expected key.
      EXPECT_EQ(capture.messages().size() == 1 ? capture.messages()[0].key : "", c.key) << c.command;
    } else {
      EXPECT_TRUE(capture.messages().empty()) << c.command;
    }
  }
  // A component that would not fit its buffer is refused, never cut.
  std::string text = "VX:trbxstart '" + std::string(1022, 'n') + "'";
  int verb;
  char component[1024], option[1024];
  // In double quotes the name would need 1022 + 2 + 1 = 1025 bytes, one more than the buffer has.
  // The name is also no component of the host, so getting 9080 and not 9078 shows that the length
  // is checked before the name is looked up.
  EXPECT_EQ(ZVXAgent::ParseCommand(text.data(), verb, component, option), 9080);
}

// --------------------------------------------------------------- dispatch

struct ActCase {
  const char* title;
  const char* user;
  const char* node;
  const char* command;
  int results;   // on the capsule
  // Equal to results unless the command was routed. Then the callback returns 5 for "handed to the
  // collector", while the capsule carries the collector's own answer, 0 from the fakes here.
  int callback;  // returned
  // A pointer to member, because this table is static while the collectors belong to the fixture
  // object of each test.
  FakeCollector DispatchTest::*collector;  // the one handed the command, or null
  // With -1 the loop makes no check of the message; it does not assert that nothing was logged.
  int message;   // logged, -1 none
  const char* key;
  std::vector<std::string> run;  // program and arguments run, empty none
};

// A component command is judged by the masks of the component it names, a broker action by those
// of the target node. So operator01 may start MixedCase from node B1, although B1's own list would
// refuse that user, and trbxstart 'B1' runs even on node NOPE. A user id of 12 characters is
// refused although 'op*' would match it.
const ActCase kActCases[] = {
    {"component command", "admin", "B1:A1:ZVXB", "VX:trbxstart 'B1'", 9000, 9000, nullptr, -1, "",
     {"trbxstart", "B1"}},
    {"the broker's list replaces the default list", "admin", "B2:A1:ZVXB", "VX:trbxstart 'B2'", 9148, 9148, nullptr,
     ZVXA148W, "zvxagent.054", {}},
    {"discovered name, immediate stop", "brk1", "B2:A1:ZVXB", "VX:TRBXSTOP-Q 'b2'", 9000, 9000, nullptr, -1, "",
     {"trbxstop", "B2", "-q"}},
    {"user id of 10 characters", "operator01", "B1:A1:ZVXB", "VX:trbxstart 'MixedCase'", 9000, 9000, nullptr, -1,
     "", {"trbxstart", "MixedCase"}},
    {"user id of 12 characters is refused, not cut", "operator0001", "B1:A1:ZVXB", "VX:trbxstart 'MixedCase'",
     9148, 9148, nullptr, ZVXA148W, "zvxagent.054", {}},
    {"user id ends at its first blank", "admin extra", "B1:A1:ZVXB", "VX:trbxstart 'B1'", 9000, 9000, nullptr, -1,
     "", {"trbxstart", "B1"}},
    {"user outside every mask", "guest", "B1:A1:ZVXB", "VX:trbxstart 'MixedCase'", 9148, 9148, nullptr, ZVXA148W,
     "zvxagent.054", {}},
    {"option words", "admin", "B1:A1:ZVXB", "VX:trbxchangetrace 'B1' '-l  debug -r'", 9000, 9000, nullptr, -1, "",
     {"trbxchangetrace", "B1", "-l", "debug", "-r"}},
    {"component command on an unknown node runs", "admin", "NOPE:A1:ZVXB", "VX:trbxstart 'B1'", 9000, 9000, nullptr,
     -1, "", {"trbxstart", "B1"}},
    {"program that is not installed", "admin", "B1:A1:ZVXB", "VX:trbxchangeflowstats 'B1' '-x'", 9605, 9605,
     nullptr, -1, "", {}},
    {"broker action", "admin", "B1:A1:ZVXB", "VX:mflowstart 'EG1' 'F1'", 0, 5, &DispatchTest::b1, -1, "", {}},
    {"broker action, broker's own mask", "brk1", "B1:A1:ZVXB", "VX:resetStatistics", 0, 5, &DispatchTest::b1, -1, "",
     {}},
    {"broker action, user not in the broker's list", "admin", "B2:A1:ZVXB", "VX:mflowstart 'EG1'", 9148, 9148,
     nullptr, ZVXA148W, "zvxagent.053", {}},
    {"broker action, user id of 12 characters", "operator0001", "OPS:A1:ZVXB", "VX:mflowstop 'EG1'", 9148, 9148,
     nullptr, ZVXA148W, "zvxagent.053", {}},
    {"broker action, user id of 10 characters", "operator01", "OPS:A1:ZVXB", "VX:mflowstop 'EG1'", 0, 5,
     &DispatchTest::ops, -1, "", {}},
    {"broker action on an unknown node", "admin", "NOPE:A1:ZVXB", "VX:mflowstart 'EG1'", 9079, 9079, nullptr,
     ZVXA079E, "zvxagent.040", {}},
    {"too many parameters", "admin", "B1:A1:ZVXB", "VX:trbxstart 'B1' 'extra'", 9082, 9082, nullptr, ZVXA082E,
     "zvxagent.045", {}},
    {"no component", "admin", "B1:A1:ZVXB", "VX:trbxstart", 9078, 9078, nullptr, ZVXA078E, "zvxagent.048", {}},
    {"a name read as an option is never run", "admin", "B1:A1:ZVXB", "VX:trbxstop '-rf'", 9078, 9078, nullptr,
     ZVXA078E, "zvxagent.061", {}},
    {"a component that is not discovered is never run", "admin", "B1:A1:ZVXB", "VX:trbxstart 'DEMOBRK; rm'", 9078,
     9078, nullptr, ZVXA078E, "zvxagent.061", {}},
    {"configuration manager of the host", "admin", "B1:A1:ZVXB", "VX:trbxstop 'tolvance'", 9000, 9000, nullptr, -1,
     "", {"trbxstop", "tolvance"}},
    {"no command word", "admin", "B1:A1:ZVXB", "VX:", 9077, 9077, nullptr, ZVXA077E, "zvxagent.043", {}},
    {"second word", "admin", "B1:A1:ZVXB", "VX:trbxstart now 'B1'", 9080, 9080, nullptr, ZVXA080E, "zvxagent.050",
     {}},
    // Text that is not UTF-8 is refused before anything is run or routed.
    {"component name not UTF-8", "admin", "B1:A1:ZVXB", "VX:trbxstart 'BRK\xFF\xFE\xC0\xAF'", 9080, 9080, nullptr,
     ZVXA080E, "zvxagent.059", {}},
    {"broker action not UTF-8", "admin", "B1:A1:ZVXB", "VX:mflowstart 'EG\xC3'", 9080, 9080, nullptr, ZVXA080E,
     "zvxagent.059", {}},
};

// Each case starts without a record file and with empty call lists, so what is found afterwards
// belongs to that case alone. Refused, run and routed commands alike must leave the request
// finished with exactly one logged result.
TEST_F(DispatchTest, ChecksAuthorityRunsOrRoutesAndReportsOnce) {
  for (const ActCase& c : kActCases) {
    ::unlink(recordFile.c_str());
    for (FakeCollector* f : {&b1, &b2, &ops, &silent}) f->calls.clear();
    Outcome o = console(c.node, c.user, c.command);
    EXPECT_EQ(o.results, c.results) << c.title;
    EXPECT_EQ(o.callback, c.callback) << c.title;
    EXPECT_EQ(o.hasResults, 1) << c.title;
    EXPECT_EQ(o.resultsLogged, 1) << c.title << ": one result";
    EXPECT_EQ(o.finished, 1) << c.title;
    EXPECT_TRUE(logged(ZVXA084I, "zvxagent.039")) << c.title;
    if (c.message >= 0) {
      EXPECT_TRUE(logged(c.message, c.key)) << c.title;
    }
    for (FakeCollector DispatchTest::*f : {&DispatchTest::b1, &DispatchTest::b2, &DispatchTest::ops}) {
      FakeCollector& coll = this->*f;
      // When the case names no collector, c.collector is null and equals none of the three, so all
      // of them must have stayed untouched.
      if (f == c.collector) {
        ASSERT_EQ(coll.calls.size(), 1u) << c.title;
        EXPECT_EQ(coll.calls[0].wait, 1) << c.title;
        // The expected user id is the text before the first blank. Without a blank, find() returns
        // npos and substr() keeps the whole id.
        EXPECT_EQ(coll.calls[0].user, std::string(c.user).substr(0, std::string(c.user).find(' '))) << c.title;
        EXPECT_EQ(coll.calls[0].command, c.command) << c.title;
      } else {
        EXPECT_TRUE(coll.calls.empty()) << c.title << " " << coll.name;
      }
    }
    auto r = runs();
    if (c.run.empty()) {
      EXPECT_TRUE(r.empty()) << c.title;
    } else {
      // This must be an ASSERT, since r[0] is read next and would not exist if nothing had been
      // run.
      ASSERT_EQ(r.size(), 1u) << c.title;
      EXPECT_EQ(r[0], c.run) << c.title;
    }
  }
}

// The collector takes the command but puts no result on the capsule. The dispatch then has to
// supply 9611 itself, so that the requester is not left without an answer.
TEST_F(DispatchTest, CollectorThatReportsNothingStillGivesOneResult) {
  silent.answers = false;
  Outcome o = console("SILENT:A1:ZVXB", "admin", "VX:mflowstart 'EG1'");
  ASSERT_EQ(silent.calls.size(), 1u);
  EXPECT_EQ(o.results, 9611);
  EXPECT_EQ(o.resultsLogged, 1);
}

TEST_F(DispatchTest, TargetFromOriginNodeColumnOrFirstSubnode) {
  ContextInfo ctx;
  ctx.user = "admin";
  {
    // Another table: the ORIGINNODE column of the data row; the collector does not wait.
    RequestDetail d;
    d.table = "ZVXTBRKR";
    TableRequest request(&d, &ctx, true);
    request.addRow("B2:A1:ZVXB");
    // Row 1 is the one acted on. Its node has leading blanks and further text behind it, and must
    // still be read as B1:A1:ZVXB. Row 0 names B2, whose list refuses admin, so reading the wrong
    // row could not pass unnoticed.
    request.addRow("  B1:A1:ZVXB   more");
    Outcome o = act(&request, "admin", "VX:mflowstart 'EG1'", 1);
    EXPECT_EQ(o.callback, 5);
    ASSERT_EQ(b1.calls.size(), 1u);
    EXPECT_EQ(b1.calls[0].wait, 0);
    EXPECT_TRUE(b2.calls.empty());
  }
  {
    // No ORIGINNODE column: a broker action cannot be routed ...
    RequestDetail d;
    d.table = "ZVXTBRKR";
    TableRequest request(&d, &ctx, false);
    request.addRow("B1:A1:ZVXB");
    Outcome o = act(&request, "admin", "VX:mflowstart 'EG1'");
    EXPECT_EQ(o.results, 9075);
    EXPECT_EQ(o.resultsLogged, 1);
    EXPECT_TRUE(logged(ZVXA075E, "zvxagent.042"));
    // The one call is left over from the block above, as act() does not clear the collectors. The
    // count staying at 1 means that this command did not reach B1.
    EXPECT_EQ(b1.calls.size(), 1u);
    // ... a component command still runs.
    o = act(&request, "admin", "VX:trbxstart 'B1'");
    EXPECT_EQ(o.results, 9000);
    EXPECT_EQ(runs().size(), 1u);
  }
  {
    // The console's table without a destination: the request's first subnode.
    RequestDetail d;
    d.table = "CLACTRMT";
    // destinationNode stays empty, so row 0 is blank. User brk2 fits the masks of both brokers,
    // which leaves the order of the subnodes as the only thing that decides for B2.
    d.subnodes = {"B2:A1:ZVXB", "B1:A1:ZVXB"};
    ActionRequest request(&d, &ctx);
    Outcome o = act(&request, "brk2", "VX:mflowstart 'EG1'");
    EXPECT_EQ(o.callback, 5);
    ASSERT_EQ(b2.calls.size(), 1u);
    EXPECT_EQ(b2.calls[0].wait, 1);
  }
}

TEST_F(DispatchTest, WithoutDiscoveryComponentCommandsFail) {
  ZVXAgent bare;
  std::string arg0 = "zvxagent", arg1 = work.file("zvx.xml");
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  ASSERT_EQ(bare.getParms()->parse(2, argv), 1);
  // The agent is swapped only after the last ASSERT of this test, and swapped back before anything
  // is checked. An early return therefore cannot leave the global pointer on the local agent.
  pZVXAgent = &bare;
  Outcome o = console("B1:A1:ZVXB", "admin", "VX:trbxstart 'b1'");
  pZVXAgent = &agent;
  EXPECT_EQ(o.results, 9083);
  EXPECT_TRUE(logged(ZVXA083E, "zvxagent.049"));
  EXPECT_EQ(o.resultsLogged, 1);
  EXPECT_TRUE(runs().empty());
}

// The same callback is reached here through its registration for the prefix "VX" instead of a
// direct call. The result text carries the capsule's number, 9000, and a routed command still
// reports 5 as the callback's own value.
TEST_F(DispatchTest, ThroughTheFrameworkRuntime) {
  ASSERT_EQ(ORV_RegisterCommandCallback("VX", ZVXAgent::ZVX_CommandCallback), 0);
  ContextInfo ctx;
  ctx.user = "brk1";
  zvxfw::ActionResult result;
  std::string error;
  ASSERT_EQ(zvxfw::takeAction("B1:A1:ZVXB", "VX:trbxstart 'B1'", ctx, &result, &error), 0) << error;
  EXPECT_EQ(result.hasResults, 1);
  EXPECT_EQ(result.results, 9000);
  EXPECT_EQ(result.message, "TYPE=ATR;ATTR=VXCOMMAND.RESULT;ENUM=9000;~");
  ASSERT_EQ(zvxfw::takeAction("B1:A1:ZVXB", "VX:mflowstart 'EG1'", ctx, &result, &error), 0) << error;
  EXPECT_EQ(result.callbackResult, 5);
  ASSERT_EQ(b1.calls.size(), 1u);
  EXPECT_EQ(b1.calls[0].wait, 1);
}

}  // namespace
