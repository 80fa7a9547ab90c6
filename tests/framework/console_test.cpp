// zvxconsole against a framework loop in the test process.
#include <fcntl.h>
#include <sys/wait.h>

#include <algorithm>

#include <zvxfw/bop1.h>

#include <gtest/gtest.h>

#include "fw_fixture.h"

using fwtest::makeRow;
using fwtest::RunDir;

namespace {

// Runs the zvxconsole program as a child process against a framework loop living in this process,
// then compares its exit code, standard output and standard error with expected text. The fixture
// sets the fake rows, registers the product, subnodes, table loader and command callback, and then
// starts the loop. A test calls run(), which is spawn() followed by finish(); the output travels
// through numbered files in the run directory. The follow test uses the two halves separately,
// because that command ends only when the agent does. Fake rows and registrations live outside the
// fixture and are shared with the loop.
struct Outcome {
  int code = -1;
  std::string out, err;
};

// GoogleTest builds a new fixture object for each test, so the run directory, the loop and the run
// counter start afresh, while the fake rows are process-wide and are therefore set again in SetUp.
class Console : public ::testing::Test {
 protected:
  void SetUp() override {
    fwtest::fakeData() = {makeRow("B1:A1:ZVXB", 1, "alpha", "a"), makeRow("B1:A1:ZVXB", 2, "beta", "b"),
                          makeRow("B2:A1:ZVXB", 3, "gamma", "c")};
    ORV_SetProduct("VX", "07.01.00");
    ORV_SetAffinity("AFF_TRBX_AGENT");
    ORV_SetNodeType("ZVXA");
    // The last argument is the number of affinity strings that follow; zero here, so these
    // subnodes are listed without affinity lines.
    for (const char* n : {"B1:A1:ZVXB", "B2:A1:ZVXB"}) ORV_Subnode_Register_nAff(n, "VX", "07.01.00", 0);
    ORV_Subnode_SendRequest();
    ORV_RegisterAgentLoader(fwtest::fakeLoader);
    // A command containing "deny" ends with 9148 and others with 9000, which lets a test choose
    // between a failing and a succeeding action through the command text alone.
    ORV_RegisterCommandCallback("VX", [](YlorvAutomationCapsule* c) {
      int code = strstr(c->Command(), "deny") ? 9148 : 9000;
      c->SetResults(code);
      c->SetMessage("done");
      c->Request()->FinishedAutomationCommand(c);
      return 0;
    });
    // A fatal failure here makes GoogleTest skip the test body, so no console is started against a
    // loop that is not running.
    ASSERT_TRUE(loop.start());
  }

  // Starts zvxconsole with args; output goes to files of the run directory.
  pid_t spawn(const std::vector<std::string>& args, int n) {
    // The number picks the pair of files, so run 1 writes out1 and err1, and finish() must be
    // given the same number to read them back.
    std::string out = dir.path + "/out" + std::to_string(n), err = dir.path + "/err" + std::to_string(n);
    std::vector<char*> argv;
    std::vector<std::string> all = {ZVXCONSOLE_PATH};
    all.insert(all.end(), args.begin(), args.end());
    // The pointers refer to the strings inside all, so that vector must be complete before this
    // loop and stay unchanged until execv; growing it later could move the strings.
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The strings and the argument array are built before the fork because the loop runs in
    // another thread of this process; until execv the child should keep to async-signal-safe calls
    // such as open, dup2 and _exit.
    pid_t pid = fork();
    if (pid == 0) {
      int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      // _exit ends the child without running the exit handlers or flushing the stdio buffers it
      // copied from the test process.
      if (o < 0 || e < 0) _exit(127);
      dup2(o, 1);
      dup2(e, 2);
      execv(argv[0], argv.data());
      // Reached only when execv failed, so a console that cannot be started shows up as exit code
      // 127.
      _exit(127);
    }
    return pid;
  }
  Outcome finish(pid_t pid, int n) {
    Outcome r;
    int status = 0;
    // Waiting comes first: once the child has ended, its output files are complete and can be read
    // in one go.
    waitpid(pid, &status, 0);
    // A child killed by a signal has no exit code and is reported as -1, which differs from the
    // codes the tests expect.
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = fwtest::readFile(dir.path + "/out" + std::to_string(n));
    r.err = fwtest::readFile(dir.path + "/err" + std::to_string(n));
    return r;
  }
  Outcome run(const std::vector<std::string>& args) {
    int n = ++runs;
    return finish(spawn(args, n), n);
  }

  RunDir dir;
  // Declared after dir because it is initialised from it; members are built in declaration order
  // and destroyed in reverse, so the directory outlives the loop.
  fwtest::Loop loop{dir};
  int runs = 0;
};

TEST_F(Console, SampleFormats) {
  // Without --format the output is the text table: names are padded behind, NUM is padded in
  // front, and a count line closes it.
  Outcome text = run({"sample", "ZVXTFAKE"});
  EXPECT_EQ(0, text.code) << text.err;
  EXPECT_EQ(
      "ORIGINNODE  NUM  NAME   UNAME\n"
      "----------  ---  -----  -----\n"
      "B1:A1:ZVXB    1  alpha  a\n"
      "B1:A1:ZVXB    2  beta   b\n"
      "B2:A1:ZVXB    3  gamma  c\n"
      "(3 rows)\n",
      text.out);

  // The condition writes num in lower case and still selects on NUM. CSV has a head line but no
  // count line.
  Outcome csv = run({"sample", "ZVXTFAKE", "--where", "num = 2", "--format", "csv"});
  EXPECT_EQ(0, csv.code) << csv.err;
  EXPECT_EQ("ORIGINNODE,NUM,NAME,UNAME\nB1:A1:ZVXB,2,beta,b\n", csv.out);

  Outcome json = run({"sample", "ZVXTFAKE", "--subnode", "B2:A1:ZVXB", "--format", "json"});
  EXPECT_EQ(0, json.code) << json.err;
  EXPECT_EQ("[{\"ORIGINNODE\":\"B2:A1:ZVXB\",\"NUM\":3,\"NAME\":\"gamma\",\"UNAME\":\"c\"}]\n", json.out);

  // No row passes either condition, and the second is written without blanks around its operator.
  // An empty result is a success with nothing on standard error.
  Outcome none = run({"sample", "ZVXTFAKE", "--where", "NAME > zz", "--where", "NUM<0"});
  EXPECT_EQ(0, none.code);
  EXPECT_NE(std::string::npos, none.out.find("(0 rows)"));
  EXPECT_EQ("", none.err);

  // The table's reason for giving no rows is shown on standard error.
  Outcome refused = run({"sample", "ZVXTFAKE", "--situation", fwtest::kNoRowsSituation});
  EXPECT_EQ(0, refused.code);
  EXPECT_NE(std::string::npos, refused.out.find("(0 rows)"));
  EXPECT_EQ("zvxconsole: no rows for this situation\n", refused.err);
}

// Code 2 stands for a command line the console does not accept, code 1 for a request that was
// understood but failed: an unknown table or attribute, no connection, or an action result that
// means failure.
TEST_F(Console, ExitCodes) {
  struct Case {
    std::vector<std::string> args;
    int code;
    // A fragment that must occur somewhere in standard error, not the whole text.
    const char* err;
  } cases[] = {
      {{}, 2, "no command"},
      {{"frobnicate"}, 2, "unknown command"},
      {{"sample"}, 2, "needs a table name"},
      {{"sample", "ZVXTFAKE", "--where", "= 1"}, 2, "attribute name"},
      {{"sample", "ZVXTFAKE", "--where", "NAME == x"}, 2, "unknown operator =="},
      {{"follow", "ZVXTFAKE", "--where", "NUM => 1"}, 2, "the operators are =, !=, <, <=, >, >="},
      {{"sample", "ZVXTFAKE", "--format", "xml"}, 2, "unknown format"},
      {{"sample", "ZVXTFAKE", "--node", "x"}, 2, "unknown option --node"},
      {{"action", "VX:x"}, 2, "needs --node"},
      {{"info", "extra"}, 2, "unexpected argument"},
      {{"sample", "ZVXTNONE"}, 1, "unknown table ZVXTNONE"},
      {{"sample", "ZVXTFAKE", "--where", "NOPE = 1"}, 1, "has no attribute NOPE"},
      {{"--socket", "/nonexistent/dir/s.sock", "info"}, 1, "cannot connect"},
      {{"action", "--node", "B1:A1:ZVXB", "VX:deny 'B1'"}, 1, "failed with result 9148"},
  };
  // The cases share one loop, so a refused request must also leave the agent able to answer the
  // next one.
  for (const auto& c : cases) {
    Outcome r = run(c.args);
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    EXPECT_EQ(c.code, r.code) << joined << r.err;
    EXPECT_NE(std::string::npos, r.err.find(c.err)) << joined << r.err;
  }
  EXPECT_EQ(0, run({"--help"}).code);
}

TEST_F(Console, InfoListsAndAction) {
  Outcome info = run({"info"});
  EXPECT_EQ(0, info.code);
  EXPECT_NE(std::string::npos, info.out.find("Product:      VX\n"));
  // The count is followed directly by the two names, which shows that no affinity lines are
  // printed for subnodes registered without any.
  EXPECT_NE(std::string::npos, info.out.find("Subnodes:     2\n  B1:A1:ZVXB\n  B2:A1:ZVXB\n"));

  Outcome tables = run({"tables"});
  EXPECT_EQ(0, tables.code);
  EXPECT_EQ("APPLICATION  TABLE     COLUMNS  ROWSIZE  DESCRIPTION\n"
            "-----------  --------  -------  -------  -----------------\n"
            "ZVX          ZVXTFAKE        4      148  rows of the tests\n",
            tables.out);

  Outcome subs = run({"subnodes"});
  EXPECT_EQ(0, subs.code);
  EXPECT_NE(std::string::npos, subs.out.find("B2:A1:ZVXB  VX"));

  // The command is a single argument and no shell is involved, so its blank and its quotes reach
  // the agent unchanged.
  Outcome act = run({"action", "--node", "B1:A1:ZVXB", "VX:trbxstart 'B1'"});
  EXPECT_EQ(0, act.code) << act.err;
  EXPECT_EQ("Result: 9000\nMessage: done\n", act.out);
}

TEST_F(Console, ActionResultIsShownWithItsMeaning) {
  ORV_RegisterEnumeration("VXCOMMAND.RESULT", 9148, "the user is not authorised for the target");
  // Registering for "VX" again replaces the fixture's callback: a command without "deny" now gives
  // 9080 instead of 9000.
  ORV_RegisterCommandCallback("VX", [](YlorvAutomationCapsule* c) {
    int code = strstr(c->Command(), "deny") ? 9148 : 9080;
    c->SetResults(code);
    // The message names an attribute and a number. For 9148 that pair has a registered text, and
    // the console prints a Meaning line in place of the Message line.
    c->SetMessage(("TYPE=ATR;ATTR=VXCOMMAND.RESULT;ENUM=" + std::to_string(code) + ";~").c_str());
    c->Request()->FinishedAutomationCommand(c);
    return 0;
  });
  Outcome deny = run({"action", "--node", "B1:A1:ZVXB", "VX:deny 'B1'"});
  EXPECT_EQ(1, deny.code);
  EXPECT_EQ("Result: 9148\nMeaning: the user is not authorised for the target\n", deny.out);
  EXPECT_NE(std::string::npos,
            deny.err.find("failed with result 9148 (the user is not authorised for the target)")) << deny.err;
  // Without a registered text the message is shown as it came.
  Outcome other = run({"action", "--node", "B1:A1:ZVXB", "VX:other"});
  // 9080 counts as a failure just as 9148 does; having no registered text changes the output but
  // not the exit code.
  EXPECT_EQ(1, other.code);
  EXPECT_EQ("Result: 9080\nMessage: TYPE=ATR;ATTR=VXCOMMAND.RESULT;ENUM=9080;~\n", other.out);
}

TEST_F(Console, LargeSamplesArePrintedWhole) {
  std::vector<fwtest::FakeRow> many;
  // The name repeats with period 7, so the last row, 29999 = 7 * 4285 + 4, is named n4, as the CSV
  // check below expects.
  for (int i = 0; i < 30000; ++i) many.push_back(makeRow("B1:A1:ZVXB", i, "n" + std::to_string(i % 7), "u"));
  fwtest::fakeData() = many;
  for (const char* format : {"csv", "text", "json"}) {
    Outcome r = run({"sample", "ZVXTFAKE", "--format", format});
    ASSERT_EQ(0, r.code) << format << ": " << r.err;
    size_t lines = std::count(r.out.begin(), r.out.end(), '\n');
    if (std::string(format) == "csv") {
      // One head line and 30,000 rows.
      EXPECT_EQ(30001u, lines);
      EXPECT_NE(std::string::npos, r.out.find("\nB1:A1:ZVXB,29999,n4,u\n"));
    } else if (std::string(format) == "text") {
      // The head, the line of dashes and the count line come on top of the 30,000 rows.
      EXPECT_EQ(30003u, lines);
      EXPECT_NE(std::string::npos, r.out.find("(30000 rows)\n"));
    } else {
      // One line for each row: the opening bracket shares the first line and the closing one
      // shares the last.
      EXPECT_EQ(30000u, lines);
      EXPECT_EQ('[', r.out.front());
      EXPECT_EQ("}]\n", r.out.substr(r.out.size() - 3));
    }
  }
  Outcome h = run({"history", "ZVXTFAKE", "--format", "csv"});
  EXPECT_EQ(0, h.code) << h.err;
  EXPECT_EQ(30001u, static_cast<size_t>(std::count(h.out.begin(), h.out.end(), '\n')));
  // The count is that of this collection alone: it stays 30,000 although the history run just
  // before appended as many.
  Outcome t = run({"history", "ZVXTFAKE"});
  EXPECT_EQ(0, t.code) << t.err;
  EXPECT_NE(std::string::npos, t.out.find("30000 rows appended to "));
}

// A sample of many frames in text: each row's line is as wide as the widest
// cells so far (the head's widths from the first rows), a cell that widens a
// column in a later frame widening it from that row on, an escaped cell too.
TEST_F(Console, LaterRowsWidenTheirColumnsFromThatRowOn) {
  std::vector<fwtest::FakeRow> many;
  // NUM grows from one digit to six, row 150001 has a name of eight characters, and row 170000
  // holds a raw escape byte, so columns widen long after the head was printed.
  for (int i = 0; i < 200000; ++i)
    many.push_back(makeRow("B1:A1:ZVXB", i, i == 150001 ? "widename" : "n" + std::to_string(i % 7),
                           i == 170000 ? "\x1b[" : "u"));
  fwtest::fakeData() = many;
  Outcome r = run({"sample", "ZVXTFAKE"});
  ASSERT_EQ(0, r.code) << r.err;
  std::vector<std::string> lines;
  // Splits at newlines; text after the last newline would be left out, and the line count checked
  // next would then be short.
  for (size_t at = 0, nl; (nl = r.out.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(r.out.substr(at, nl - at));
  ASSERT_EQ(many.size() + 3, lines.size());
  EXPECT_EQ("(200000 rows)", lines.back());
  // The widths of the head, from its dashes.
  std::vector<size_t> w;
  // Columns are separated by two blanks. For "----------  ---" the first width is 10, the scan
  // resumes at 12, and the next width is 3.
  for (size_t at = 0; at < lines[1].size();) {
    size_t end = lines[1].find("  ", at);
    // No gap follows the last column, so its width runs to the end of the line; stepping past it
    // then ends the loop.
    if (end == std::string::npos) end = lines[1].size();
    w.push_back(end - at);
    at = end + 2;
  }
  ASSERT_EQ(4u, w.size());
  // The largest NUM has six digits, so a narrower head proves it was printed before the later rows
  // were known.
  EXPECT_LT(w[1], 6u) << "the head is as wide as the first rows";
  for (size_t i = 0; i < many.size(); ++i) {
    const std::string cells[] = {"B1:A1:ZVXB", std::to_string(i), i == 150001 ? "widename" : "n" + std::to_string(i % 7),
                                 i == 170000 ? "\\x1B[" : "u"};
    // The widths only grow: from row 150001 on, NAME stays at least 8 wide even though the
    // following names are shorter.
    for (size_t c = 0; c < 4; ++c) w[c] = std::max(w[c], cells[c].size());
    // NUM gets its blanks in front, the two names behind, and the last cell gets none.
    const std::string want = cells[0] + std::string(w[0] - cells[0].size(), ' ') + "  " +
                             std::string(w[1] - cells[1].size(), ' ') + cells[1] + "  " + cells[2] +
                             std::string(w[2] - cells[2].size(), ' ') + "  " + cells[3];
    // The first two lines are the head and the dashes. Stopping at the first mismatch avoids a
    // failure message for every later row.
    ASSERT_EQ(want, lines[i + 2]) << "row " << i;
  }
}

// Rows whose fields are literals, runs of blanks, NULs and other bytes in
// every mix (a field within one literal, ended by a run, within a run, across
// several pieces, an integer in a run of NULs or blanks, runs across fields):
// each text line is made of the cells CSV shows for the row, aligned.
TEST_F(Console, TextLinesHoldTheCellsOfEveryMixOfPieces) {
  // A fixed seed gives the same rows in every run, so a failure can be repeated.
  unsigned seed = 7;
  // A linear congruential generator whose unsigned arithmetic may wrap. The division drops the low
  // 16 bits, which repeat with short periods, and the result lies between 0 and n - 1.
  auto next = [&seed](unsigned n) { return (seed = seed * 1103515245u + 12345u) / 65536u % n; };
  auto field = [&](char* f, size_t size) {
    for (size_t at = 0; at < size;) {
      // Three pieces in four are 1 to 12 bytes long, the others 1 to 60, cut to what is left of
      // the field.
      const size_t n = std::min<size_t>(size - at, 1 + next(next(4) ? 12 : 60));
      // The kinds produce blanks, NULs, escape bytes and lower-case letters, but no comma, quote
      // or newline; the splitting of the CSV lines below relies on that.
      const unsigned kind = next(6);
      for (size_t k = 0; k < n; ++k)
        f[at + k] = kind == 0 ? ' ' : kind == 1 ? '\0' : kind == 2 ? 'x' : kind == 3 && next(9) == 0 ? '\x1b'
                                                                        : static_cast<char>('a' + next(26));
      at += n;
    }
  };
  std::vector<fwtest::FakeRow> rows(3000);
  for (fwtest::FakeRow& r : rows) {
    // The subnode's name, then (past its NUL) bytes of every kind, or blanks.
    r = makeRow("B1:A1:ZVXB", 0, "", "");
    // The name B1:A1:ZVXB takes bytes 0 to 9, so the NUL at 10 ends it and the bytes behind it
    // must not show in the cell.
    if (next(2)) r.originnode[10] = '\0', field(r.originnode + 11, sizeof r.originnode - 11);
    const unsigned num = next(4);
    // Zero is four NUL bytes and 0x20202020 is four blanks, so the integer can merge with runs in
    // the neighbouring fields. Other values lie between -100000 and 99999.
    r.num = num == 0 ? 0 : num == 1 ? 0x20202020 : static_cast<int32_t>(next(200000)) - 100000;
    field(r.name, sizeof r.name);
    field(r.uname, sizeof r.uname);
  }
  fwtest::fakeData() = rows;
  // The CSV output supplies the expected cells, so the test checks that both formats agree and
  // that the text is aligned.
  Outcome csv = run({"sample", "ZVXTFAKE", "--format", "csv"});
  Outcome text = run({"sample", "ZVXTFAKE"});
  ASSERT_EQ(0, csv.code) << csv.err;
  ASSERT_EQ(0, text.code) << text.err;
  auto linesOf = [](const std::string& out) {
    std::vector<std::string> lines;
    for (size_t at = 0, nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1)
      lines.push_back(out.substr(at, nl - at));
    return lines;
  };
  std::vector<std::vector<std::string>> cells;
  for (const std::string& line : linesOf(csv.out)) {
    cells.emplace_back();
    for (size_t at = 0;;) {
      const size_t comma = line.find(',', at);
      cells.back().push_back(line.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
      if (comma == std::string::npos) break;
      at = comma + 1;
    }
    ASSERT_EQ(4u, cells.back().size()) << line;
  }
  ASSERT_EQ(rows.size() + 1, cells.size());
  // One frame: the widths of the head and every row.
  std::vector<size_t> w(4, 0);
  for (const auto& r : cells)
    for (size_t c = 0; c < 4; ++c) w[c] = std::max(w[c], r[c].size());
  const std::vector<std::string> lines = linesOf(text.out);
  ASSERT_EQ(rows.size() + 3, lines.size());
  // Index 0 is the CSV head. Text has a line of dashes as well, so the cells at i belong to text
  // line i + 1.
  for (size_t i = 1; i < cells.size(); ++i) {
    const auto& r = cells[i];
    // Short or empty last cells leave blanks at the end of the expected line; they are stripped
    // because the console prints none there.
    std::string want = r[0] + std::string(w[0] - r[0].size(), ' ') + "  " + std::string(w[1] - r[1].size(), ' ') +
                       r[1] + "  " + r[2] + std::string(w[2] - r[2].size(), ' ') + "  " + r[3];
    while (!want.empty() && want.back() == ' ') want.pop_back();
    ASSERT_EQ(want, lines[i + 1]) << "row " << i - 1;
  }
}

TEST_F(Console, SubnodesAreShownWithTheirAffinities) {
  ORV_Subnode_Register_nAff("B3:A1:ZVXB", "VX", "07.01.00", 2, "0000000000000000000008000000000000000000000",
                            "000000000000000000000000000000000W000000000");
  // This subnode is registered while the loop is already running, so the listings must show the
  // present registration and not that of the start.
  ORV_Subnode_SendRequest();
  Outcome subs = run({"subnodes"});
  EXPECT_EQ(0, subs.code);
  EXPECT_NE(std::string::npos, subs.out.find("B3:A1:ZVXB  VX       07.01.00")) << subs.out;
  EXPECT_NE(std::string::npos, subs.out.find("  0000000000000000000008000000000000000000000\n")) << subs.out;
  EXPECT_NE(std::string::npos, subs.out.find("  000000000000000000000000000000000W000000000\n")) << subs.out;
  Outcome info = run({"info"});
  EXPECT_NE(std::string::npos,
            info.out.find("  B3:A1:ZVXB\n    affinity 0000000000000000000008000000000000000000000\n"
                          "    affinity 000000000000000000000000000000000W000000000\n"))
      << info.out;
}

TEST_F(Console, RequesterIsSentScrambled) {
  Outcome r = run({"sample", "ZVXTFAKE", "--requester", "alice"});
  EXPECT_EQ(1, r.code);  // the fake table has no STAT_UID column
  // Requests are served by other threads of this process, so the record of what the table received
  // is read under its mutex.
  std::lock_guard<std::mutex> g(fwtest::seen().mutex);
  ASSERT_EQ(1u, fwtest::seen().values.size());
  // A copy is taken because unscrambling works in place.
  std::string v = fwtest::seen().values[0];
  EXPECT_NE("alice", v);
  BOP1_UnScramble(v.data(), static_cast<int>(v.size()), 1);
  EXPECT_EQ("alice", v);
}

TEST_F(Console, HistoryAndShutdown) {
  Outcome h = run({"history", "ZVXTFAKE", "--interval", "300"});
  EXPECT_EQ(0, h.code) << h.err;
  EXPECT_NE(std::string::npos, h.out.find("3 rows appended to " + dir.path + "/history/ZVXTFAKE.hist\n"));
  Outcome s = run({"shutdown"});
  EXPECT_EQ(0, s.code);
  // The shutdown request ends the loop by itself; joining its thread first makes reading its
  // return code safe from a race.
  loop.thread.join();
  EXPECT_EQ(0, loop.rc);
}

TEST_F(Console, FollowPrintsEventsUntilTheAgentEnds) {
  // Number 99 stays clear of the numbers run() hands out. The command keeps running, so it is
  // started without waiting for it.
  pid_t pid = spawn({"follow", "ZVXTFAKE", "--where", "NUM >= 10", "--format", "csv"}, 99);
  // Rows are pushed only after the follow request has become active; before that there is nobody
  // to receive them.
  ASSERT_TRUE(fwtest::eventually([] { return fwtest::fakeManager()->active() == 1; }));
  fwtest::FakeRow rows[] = {makeRow("B1:A1:ZVXB", 10, "ev1", "x"), makeRow("B1:A1:ZVXB", 9, "ev2", "x"),
                            makeRow("B2:A1:ZVXB", 11, "ev3", "y")};
  // 10 meets the bound, 9 does not, 11 does. The row ev3 is pushed last, so once it is in the
  // output the fate of the others is settled.
  for (auto& r : rows) fwtest::fakeManager()->push(&r, 1);
  ASSERT_TRUE(fwtest::eventually(
      [&] { return fwtest::readFile(dir.path + "/out99").find("ev3") != std::string::npos; }));
  // Stopping the agent is what ends the console, so it must come before finish(), which blocks
  // until the child has exited.
  loop.stop();
  Outcome f = finish(pid, 99);
  EXPECT_EQ(0, f.code) << f.err;
  EXPECT_EQ("ORIGINNODE,NUM,NAME,UNAME\nB1:A1:ZVXB,10,ev1,x\nB2:A1:ZVXB,11,ev3,y\n", f.out);
}

}  // namespace

namespace {

TEST_F(Console, TerminalControlsInTheRowsAreEscapedInEveryFormat) {
  // Some literals are split in two because a hex escape takes in every hex digit that follows:
  // without the split, the 2 of "2J" would become part of the escape before it.
  struct Case {
    std::string raw;   // the UTF-8 column's bytes
    std::string text;  // as text and CSV show it
    std::string json;
  } cases[] = {
      {"\xC2\x9B" "2J", "\\xC2\\x9B2J", "\\u009b2J"},                  // 8-bit CSI
      {"a\xE2\x80\xA8" "b", "a\\xE2\\x80\\xA8b", "a\\u2028b"},          // line separator
      {"\xE2\x80\xAE" "cba", "\\xE2\\x80\\xAEcba", "\\u202ecba"},       // right-to-left override
      {"\x1B[1m", "\\x1B[1m", "\\u001b[1m"},                            // C0 as before
      {"caf\xC3\xA9", "caf\xC3\xA9", "caf\xC3\xA9"},                    // ordinary text stays
  };
  for (const Case& c : cases) {
    fwtest::fakeData() = {makeRow("B1:A1:ZVXB", 1, "n", c.raw)};
    for (const char* format : {"text", "csv", "json"}) {
      Outcome r = run({"sample", "ZVXTFAKE", "--format", format});
      ASSERT_EQ(0, r.code) << format << ": " << r.err;
      const std::string& want = std::string(format) == "json" ? c.json : c.text;
      EXPECT_NE(std::string::npos, r.out.find(want)) << format << ": " << r.out;
      // The last case is ordinary text that is shown unchanged, so its raw bytes are meant to
      // appear.
      if (c.raw != c.text) {
        EXPECT_EQ(std::string::npos, r.out.find(c.raw)) << format << ": the raw bytes reach the terminal";
      }
    }
  }
}

}  // namespace

namespace {

TEST_F(Console, AnAnswerThatDoesNotComeEndsAtTheTimeout) {
  // With the gate closed, a sample for the blocked situation gets no answer, and the console's own
  // limit of one second has to end the wait.
  fwtest::gate().set(false);
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* err;
  } cases[] = {
      {{"--timeout", "1", "sample", "ZVXTFAKE", "--situation", fwtest::kBlockedSituation}, 1,
       "zvxconsole: no answer from the agent within 1 seconds (--timeout)\n"},
      {{"--timeout", "0", "info"}, 2, "--timeout needs seconds from 1 to 86400"},
      {{"--timeout", "soon", "info"}, 2, "--timeout needs seconds from 1 to 86400"},
  };
  for (const Case& c : cases) {
    Outcome r = run(c.args);
    EXPECT_EQ(c.code, r.code) << c.args[1] << ": " << r.err;
    EXPECT_NE(std::string::npos, r.err.find(c.err)) << c.args[1] << ": " << r.err;
  }
  // The sample the console gave up on may still be waiting in the agent; opening the gate lets it
  // finish before the loop is torn down.
  fwtest::gate().set(true);
  // A short command within its bound.
  Outcome info = run({"--timeout", "30", "info"});
  EXPECT_EQ(0, info.code) << info.err;
}

}  // namespace
