/*
 * Runs the logger against a catalogue generated for the test and reads back what reached the
 * message log, the framework log, the trace and a fake agent. The fixture points the environment
 * at a temporary directory and writes the catalogue before a test body creates its ZVX_Logger. The
 * tests then cover insert formatting, escaping and cutting, messages held back until the node is
 * known, and the reporting of repeated messages. Where an insert cannot be allocated or the
 * catalogue cannot be opened, they expect the message in the trace instead.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "zvx_exception.h"
#include "zvx_logger.h"
#include "zvx_msgids.h"
#include "zvx_new.h"
#include "zvx_repeat_log.h"
#include "zvx_test_support.h"

using zvxtest::FakeAgent;
using zvxtest::ScopedEnv;
using zvxtest::TempDir;

namespace {

// A catalogue whose texts show every insert between brackets.
std::string bracketCatalogue() {
  std::string text;
  // The bound matters: messageId returns null from ZVX_MESSAGE_COUNT on, and a null pointer must
  // not be appended to a string.
  for (int i = 0; i < ZVX_MESSAGE_COUNT; ++i) {
    text += ZVX_Logger::messageId(i);
    text += " T";
    // Eleven slots take the key and up to ten inserts; a slot without an insert shows as [], so a
    // shifted or surplus insert is visible.
    for (int k = 1; k <= 11; ++k) text += "[%" + std::to_string(k) + "]";
    text += "\n";
  }
  return text;
}

class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zvxtest::writeFile(dir.file("ZVXMSGS"), bracketCatalogue());
  }
  std::string messagesLog() { return zvxtest::readFile(dir.file("logs/messages.log")); }
  std::string frameworkLog() { return zvxtest::readFile(dir.file("logs/zvxagent.log")); }
  std::string trace() { return zvxtest::readFile(zvxtest::processTraceFile()); }

  // The order of these members counts: the variables below are built from dir's path, so dir must
  // be constructed first, and it is destroyed last.
  TempDir dir;
  ScopedEnv run{"ZVX_RUN_DIR", dir.path().c_str()};
  ScopedEnv logs{"ZVX_LOG_DIR", (dir.path() + "/logs").c_str()};
  ScopedEnv msgPath{"ZVX_MSG_PATH", dir.path().c_str()};
  // Initialised after ZVX_RUN_DIR is set and before a logger exists; the LoggerFallback tests call
  // processTraceFile at the same point by hand.
  const std::string& traceFile = zvxtest::processTraceFile();
};

TEST_F(LoggerTest, InsertRulesAndLocationKeys) {
  struct Case {
    const char* key;
    const char* types;
    const char* expected;  // the brackets of the formatted text
  };
  ZVX_Logger logger;
  ASSERT_TRUE(logger.isCatalogueOpen());
  // ssis: key in parentheses, two strings, the integer in decimal, a string.
  logger.logMessage("zvxathrd.001", 0, 0, ZVXA076I, "ssis", "one", "two", 42, "three");
  // A null string becomes one blank; f is %6.3f, b is TRUE/FALSE.
  logger.logMessage("zvxathrd.002", 0, 0, ZVXA084I, "sfbb", nullptr, 3.14159, 7, 0);
  // A key longer than 12 characters is cut before the parentheses.
  logger.logMessage("zvxaverylongkey.001", 0, 0, ZVXA020I, "");
  // 3.14159 through %6.3f is " 3.142", five characters padded to six. "zvxathrd.001" has exactly
  // 12 characters and stays whole, while "zvxaverylongkey.001" keeps its first 12, "zvxaverylong".
  const Case cases[] = {
      {"zvxathrd.001", "ssis", "T[(zvxathrd.001)][one][two][42][three][][]"},
      {"zvxathrd.002", "sfbb", "T[(zvxathrd.002)][ ][ 3.142][TRUE][FALSE][][]"},
      {"zvxaverylongkey.001", "", "T[(zvxaverylong)][][]"},
  };
  std::string log = messagesLog();
  for (const Case& c : cases) EXPECT_NE(log.find(c.expected), std::string::npos) << c.key << "\n" << log;
}

TEST_F(LoggerTest, MoreThanTenInsertsWritesTheLimitMessage) {
  ZVX_Logger logger;
  // Eleven integers are one more than allowed; the limit message reports the key, the number given
  // (11), the limit (10) and the identifier of the refused message.
  logger.logMessage("zvxatest.001", 0, 0, ZVXA076I, "iiiiiiiiiii", 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11);
  std::string log = messagesLog();
  EXPECT_NE(log.find("ZVXA002E"), std::string::npos) << log;
  // The caller's key goes in as it is, not in parentheses.
  EXPECT_NE(log.find("T[zvxatest.001][11][10][ZVXA076I]"), std::string::npos) << log;
  // The limit message carries ZVXA076I as an insert, so the search includes the " T" that follows
  // an identifier only at the start of a catalogue text.
  EXPECT_EQ(log.find("ZVXA076I T"), std::string::npos) << "the message itself is not written";
}

// Inserts from outside: every control character and every byte that is not
// UTF-8 is escaped in the message log, the framework log and the trace (one
// message per line); long inserts are cut with the marker.
TEST_F(LoggerTest, HostileInsertsStayOnOneLine) {
  struct Case {
    const char* what;
    std::string insert;
    std::string shown;  // as the logs show it
  };
  // With kMaxInsertLength - 1 letters in front, one byte is left for a two-byte character; it is
  // dropped whole and the marker follows the letters.
  std::string cut = std::string(ZVX_Logger::kMaxInsertLength - 1, 'x') + ZVX_Logger::kCutMarker;
  // The literals are split before "cba" because c, b and a are hexadecimal digits and would
  // otherwise be read as part of the \xAE escape.
  const Case cases[] = {
      {"line feed and carriage return", "A\nB\rC", "A\\x0AB\\x0DC"},
      {"tab and escape", "A\tB\x1B[2J", "A\\x09B\\x1B[2J"},
      {"DEL", "A\x7F", "A\\x7F"},
      {"C1 next line", "A\xC2\x85Z", "A\\xC2\\x85Z"},
      {"right-to-left override", "\xE2\x80\xAE" "cba", "\\xE2\\x80\\xAE" "cba"},
      {"line separator", "A\xE2\x80\xA8Z", "A\\xE2\\x80\\xA8Z"},
      {"invalid UTF-8", "BRK\xFF\xFE\xC0\xAF", "BRK\\xFF\\xFE\\xC0\\xAF"},
      {"ordinary UTF-8 stays", "Gr\xC3\xBC\xC3\x9F", "Gr\xC3\xBC\xC3\x9F"},
      // A cut never splits the two-byte character that straddles the limit.
      {"long insert cut at a whole character", std::string(ZVX_Logger::kMaxInsertLength - 1, 'x') + "\xC3\xBC" +
                                                   std::string(70000, 'y'),
       cut},
  };
  FakeAgent agent;
  // With the node known, universal messages (third argument 1) reach the framework log at once
  // instead of being held back.
  agent.nodeSet = 1;
  ZVX_Logger logger;
  for (const Case& c : cases) logger.logMessage("zvxatest.050", 0, 1, ZVXA035I, "s", c.insert.c_str());
  std::string log = messagesLog();
  std::string fw = frameworkLog();
  std::string tr = trace();
  // One line feed per message is expected, so an insert's line feed written raw would make the
  // count too high.
  size_t lines = 0;
  for (char ch : log) lines += ch == '\n';
  EXPECT_EQ(lines, sizeof cases / sizeof cases[0]) << log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_NE(log.find("[(zvxatest.050)][" + c.shown + "]"), std::string::npos) << log.substr(0, 3000);
    // Here and in the trace only the first 100 characters are compared, without the closing
    // bracket, so the long insert need not appear there in full.
    EXPECT_NE(fw.find("[(zvxatest.050)][" + c.shown.substr(0, 100)), std::string::npos) << fw.substr(0, 3000);
    EXPECT_NE(tr.find("[(zvxatest.050)][" + c.shown.substr(0, 100)), std::string::npos);
  }
  // None of these sequences occurs in the ordinary UTF-8 case, whose bytes rightly stay raw. A
  // line feed cannot be looked for this way because it ends each message; the line count covers
  // it.
  for (const std::string& raw : {std::string("\xC2\x85"), std::string("\xE2\x80\xAE"), std::string("\x7F"),
                                 std::string("\r"), std::string("\xFF")}) {
    EXPECT_EQ(log.find(raw), std::string::npos);
    EXPECT_EQ(fw.find(raw), std::string::npos);
  }
}

TEST_F(LoggerTest, FailedInsertAllocationFallsBackToTheTrace) {
  ZVX_Logger logger;
  pExcHndlr = ZVX_Exception_Handler::getHandler();
  // Armed only once the logger and the handler exist, so that the first allocation inside
  // logMessage is the one that fails.
  ZVX_Alloc::failNth(1);
  logger.logMessage("zvxatest.002", 0, 0, ZVXA076I, "s", "lost");
  ZVX_Alloc::failNth(0);
  EXPECT_EQ(pExcHndlr->getExcType(), -1) << "the pending failure is removed";
  EXPECT_NE(messagesLog().find("[(zvxalog.012)][Argument string][ZVXA076I][zvxatest.002]"), std::string::npos);
  // The trace keeps the identifier, the key and the insert, so the content of the unlogged message
  // can still be read.
  EXPECT_NE(trace().find("Error Message ZVXA076I from zvxatest.002 is not logged. Arguments passed are:  lost"),
            std::string::npos)
      << trace();
}

TEST_F(LoggerTest, UniversalMessagesAreHeldBackUntilTheNodeNameIsKnown) {
  FakeAgent agent;
  ZVX_Logger logger;
  // The insert numbers the messages: 1 to 10 are retained, while 11 and 12 find no room and are
  // missing from the framework log later.
  for (int i = 1; i <= 12; ++i) logger.logMessage("zvxatest.010", 0, 1, ZVXA034I, "i", i);
  EXPECT_EQ(logger.retainedCount(), 10);
  EXPECT_EQ(frameworkLog().find("ZVXA034I"), std::string::npos);
  agent.nodeSet = 1;
  // Setting the node name is followed by this explicit call, which writes the retained messages
  // and empties the store.
  logger.logRetainUserMessage();
  EXPECT_EQ(logger.retainedCount(), 0);
  std::string log = frameworkLog();
  // The brackets keep the search for 1 from being satisfied by [10].
  for (int i = 1; i <= 10; ++i)
    EXPECT_NE(log.find("[" + std::to_string(i) + "]"), std::string::npos) << i << "\n" << log;
  EXPECT_EQ(log.find("[11]"), std::string::npos);
  EXPECT_EQ(log.find("[12]"), std::string::npos);
  // Once the node is known, universal messages go straight to the framework log,
  // starting with the text after the identifier.
  logger.logMessage("zvxatest.011", 0, 1, ZVXA035I, "s", "direct");
  log = frameworkLog();
  EXPECT_NE(log.find("T[(zvxatest.011)][direct]"), std::string::npos) << log;
}

TEST_F(LoggerTest, ProductEventFlagReachesTheAgent) {
  FakeAgent agent;
  ZVX_Logger logger;
  // The second argument is the product event flag; only this call sets it, so the agent must see
  // one event, carrying this message's index.
  logger.logMessage("zvxatest.020", 1, 0, ZVXA033W, "");
  logger.logMessage("zvxatest.021", 0, 0, ZVXA034I, "");
  ASSERT_EQ(agent.events.size(), 1u);
  EXPECT_EQ(agent.events[0], ZVXA033W);
}

// A run of equal occurrences: the first is the caller's to log, the rest are
// counted; another message, identity or subject, or end, ends the run with
// ZVXA168I and its count. end without a run logs nothing.
TEST_F(LoggerTest, RepeatLogReportsARunOnceWhenItStartsAndOnceWhenItEnds) {
  struct Step {
    int message;  // -1: end()
    int64_t identity;
    const char* subject;
    bool starts;
    const char* ended;  // the inserts of the ZVXA168I this step logs, or null
  };
  // The steps share one run state, so their order matters. Three equal occurrences of 2016 on Q1
  // are closed by identity 2019 with a count of 3, which includes the first. A second end finds no
  // run, and a null subject is reported as an empty insert.
  const Step steps[] = {
      {-1, 0, nullptr, false, nullptr},
      {ZVXA120E, 2016, "Q1", true, nullptr},
      {ZVXA120E, 2016, "Q1", false, nullptr},
      {ZVXA120E, 2016, "Q1", false, nullptr},
      {ZVXA120E, 2019, "Q1", true, "ZVXA120E|Q1|3"},
      {ZVXA120E, 2019, "Q2", true, "ZVXA120E|Q1|1"},
      {ZVXA108W, 2019, "Q2", true, "ZVXA120E|Q2|1"},
      {ZVXA108W, 2019, "Q2", false, nullptr},
      {-1, 0, nullptr, false, "ZVXA108W|Q2|2"},
      {-1, 0, nullptr, false, nullptr},
      {ZVXA108W, 2019, nullptr, true, nullptr},
      {-1, 0, nullptr, false, "ZVXA108W||1"},
  };
  ZVX_Logger logger;
  pLogger = &logger;
  zvxtest::MessageCapture capture;
  ZVX_RepeatLog repeat("zvxatest.163");
  int step = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE("step " + std::to_string(step++));
    // Cleared before each step so that the capture holds just what this step logs.
    capture.clear();
    if (s.message < 0) {
      repeat.end();
    } else {
      EXPECT_EQ(repeat.occurs(s.message, s.identity, s.subject), s.starts);
    }
    auto logged = capture.messages();
    if (!s.ended) {
      EXPECT_TRUE(logged.empty());
      continue;
    }
    ASSERT_EQ(logged.size(), 1u);
    // The report is logged under the key given to the ZVX_RepeatLog constructor, and the capture
    // joins its inserts with "|".
    EXPECT_EQ(logged[0].index, ZVXA168I);
    EXPECT_EQ(logged[0].key, "zvxatest.163");
    EXPECT_EQ(logged[0].inserts, s.ended);
  }
  pLogger = nullptr;
}

TEST(LoggerFallback, WithoutCataloguePathMessagesGoToTheTrace) {
  TempDir dir;
  ScopedEnv run{"ZVX_RUN_DIR", dir.path().c_str()};
  zvxtest::processTraceFile();
  ScopedEnv msgPath{"ZVX_MSG_PATH", nullptr};
  ZVX_Logger logger;
  EXPECT_FALSE(logger.isCatalogueOpen());
  logger.logMessage("zvxatest.030", 0, 0, ZVXA076I, "si", "abc", 7);
  std::string trace = zvxtest::readFile(zvxtest::processTraceFile());
  EXPECT_NE(trace.find("(zvxalog.006) Environment Variable ZVX_MSG_PATH is not defined"), std::string::npos);
  size_t line = trace.find("Error Message ZVXA076I from zvxatest.030");
  ASSERT_NE(line, std::string::npos) << trace;
  // Cuts out the one trace line; if no line feed follows, the length is huge and substr stops at
  // the end of the text.
  std::string rest = trace.substr(line, trace.find('\n', line) - line);
  // " abc 7" is six characters; the size is tested first because size() - 6 is unsigned and would
  // wrap on a shorter line.
  EXPECT_TRUE(rest.size() >= 6 && rest.compare(rest.size() - 6, 6, " abc 7") == 0) << rest;
}

TEST(LoggerFallback, MissingCatalogueNamesTheStatus) {
  TempDir dir;
  ScopedEnv run{"ZVX_RUN_DIR", dir.path().c_str()};
  zvxtest::processTraceFile();
  // The path ends in a slash here but not in the fixture; the expected name has a single slash
  // before ZVXMSGS. The directory is empty, hence NotThere.
  ScopedEnv msgPath{"ZVX_MSG_PATH", (dir.path() + "/").c_str()};
  ZVX_Logger logger;
  EXPECT_FALSE(logger.isCatalogueOpen());
  std::string trace = zvxtest::readFile(zvxtest::processTraceFile());
  EXPECT_NE(trace.find("(zvxalog.007) Opening of Message File " + dir.path() + "/ZVXMSGS returns NotThere error code."),
            std::string::npos)
      << trace;
}

// The severity letter is part of the identifier and varies by message, so it cannot be derived
// from the number. Indexes just outside the range, -1 and ZVX_MESSAGE_COUNT, give null.
TEST(LoggerIds, IdentifiersAndSeverities) {
  EXPECT_STREQ(ZVX_Logger::messageId(0), "ZVXA000I");
  EXPECT_STREQ(ZVX_Logger::messageId(33), "ZVXA033W");
  EXPECT_STREQ(ZVX_Logger::messageId(162), "ZVXA162E");
  EXPECT_STREQ(ZVX_Logger::messageId(163), "ZVXA163W");
  EXPECT_STREQ(ZVX_Logger::messageId(165), "ZVXA165W");
  EXPECT_STREQ(ZVX_Logger::messageId(167), "ZVXA167I");
  EXPECT_STREQ(ZVX_Logger::messageId(170), "ZVXA170E");
  EXPECT_STREQ(ZVX_Logger::messageId(173), "ZVXA173W");
  EXPECT_EQ(ZVX_Logger::messageId(ZVX_MESSAGE_COUNT), nullptr);
  EXPECT_EQ(ZVX_Logger::messageId(-1), nullptr);
}

}  // namespace
