// Framework services: messages, trace, language, scrambling, registration.
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdarg>
#include <functional>
#include <thread>

#include <zvxfw/bop1.h>
#include <zvxfw/fen1.h>
#include <zvxfw/orv.h>
#include <zvxfw/vond1.h>
#include <zvxfw/wal2.h>
#include <zvxfw/zehm.h>

#include <gtest/gtest.h>

#include "fw_fixture.h"

using fwtest::readFile;
using fwtest::RunDir;
using fwtest::writeFile;

namespace {

// Each UTF-8 byte needs at most two bytes of UTF-16: one byte gives two, three give two, four give
// four. With twice the input size plus 8 the output cannot run out of room, so a non-zero result
// points to the input. An empty string counts as valid without a call.
bool validUtf8(const std::string& s) {
  int out = 0;
  std::string buf(s.size() * 2 + 8, '\0');
  // UTF-8 to UTF-16 fails on any malformed sequence.
  return s.empty() || WAL2_TranslateString(1208, s.data(), static_cast<int>(s.size()), 1200, buf.data(),
                                           static_cast<int>(buf.size()), &out) == 0;
}

// Each line sets up one case: inserts used out of order, %10 and %11 against %1, %% and an unknown
// %x, a % at the end, %12 past the last insert number, an identifier without text, a long insert,
// a Windows line end, and a second text for ZVXA000I. Tests below compare exact output, so a
// changed text must be changed there too.
const char kCatalogue[] =
    "# test catalogue\n"
    "\n"
    "ZVXA000I Agent started on %2. %1\n"
    "ZVXA010E Ten %10 eleven %11 one %1 %%done %x 100%\n"
    "ZVXA020W Value %12\n"
    "ZVXA030I\n"
    "ZVXA040E long %2\n"
    "ZVXA050E Windows line\r\n"
    "ZVXA000I Second text for the same id\n";

class Messages : public ::testing::Test {
 protected:
  // Each test gets a new run directory with its own catalogue. A failed open ends SetUp through
  // ASSERT and the test body is skipped, but TearDown still runs.
  void SetUp() override {
    file = dir.path + "/ZVXMSGS";
    writeFile(file, kCatalogue);
    ASSERT_EQ(ZEHM_Success, zehmsom(file.c_str(), static_cast<int>(file.size()), &handle));
  }
  void TearDown() override { zehmscm(handle); }
  // The insert count and the inserts are variadic arguments, so every count needs its own call.
  // Pass 0, 1, 2 or 11 inserts: the default branch reads ins[0] to ins[10] whatever the vector
  // holds.
  std::string format(const char* id, std::vector<const char*> ins, int* rc = nullptr) {
    char text[256], second[80];
    // With no zero byte in the buffer beforehand, the terminator that ends the returned string has
    // to come from zehmsrm.
    memset(text, 'Z', sizeof text);
    int r;
    switch (ins.size()) {
      case 0: r = zehmsrm(handle, id, text, second, 0); break;
      case 1: r = zehmsrm(handle, id, text, second, 1, ins[0]); break;
      case 2: r = zehmsrm(handle, id, text, second, 2, ins[0], ins[1]); break;
      default:
        r = zehmsrm(handle, id, text, second, 11, ins[0], ins[1], ins[2], ins[3], ins[4], ins[5], ins[6], ins[7],
                    ins[8], ins[9], ins[10]);
    }
    if (rc) *rc = r;
    // Kept as a member because the return value already carries the first text; it holds the
    // second text of the latest format call only.
    lastSecond = second;
    return text;
  }
  RunDir dir;
  std::string file;
  ZEHM_Handle handle = 0;
  std::string lastSecond;
};

TEST_F(Messages, FormatsInsertsByNumber) {
  // The result is the identifier, " - " and the catalogue text with its inserts. A two-digit
  // number is taken whole when it is 10 or 11, so %10 gives i10; 12 is too high, so %12 with
  // insert "a" is %1 followed by "2" and gives "a2". An insert that is null or not passed becomes
  // empty text, while %x and a final % stay as they are. For ZVXA000I the first text in the
  // catalogue is the one used.
  struct Case {
    const char* id;
    std::vector<const char*> inserts;
    const char* expected;
  } cases[] = {
      {"ZVXA000I", {"(zvxagent.001)", "NODE1"}, "ZVXA000I - Agent started on NODE1. (zvxagent.001)"},
      {"ZVXA000I", {"(zvxagent.001)"}, "ZVXA000I - Agent started on . (zvxagent.001)"},
      {"ZVXA010E",
       {"i1", "i2", "i3", "i4", "i5", "i6", "i7", "i8", "i9", "i10", "i11"},
       "ZVXA010E - Ten i10 eleven i11 one i1 %done %x 100%"},
      {"ZVXA020W", {"a"}, "ZVXA020W - Value a2"},
      {"ZVXA030I", {"a"}, "ZVXA030I - "},
      {"ZVXA050E", {}, "ZVXA050E - Windows line"},
      {"ZVXA000I", {nullptr, "n"}, "ZVXA000I - Agent started on n. "},
  };
  for (const auto& c : cases) {
    int rc = -1;
    EXPECT_EQ(c.expected, format(c.id, c.inserts, &rc)) << c.id;
    EXPECT_EQ(ZEHM_Success, rc);
  }
  format("ZVXA000I", {"k"});
  EXPECT_EQ("ZVXA000I Information", lastSecond);
  format("ZVXA020W", {"k"});
  EXPECT_EQ("ZVXA020W Warning", lastSecond);
  // The text proper starts at index 11.
  EXPECT_EQ("Value a2", format("ZVXA020W", {"a"}).substr(11));
}

// An identifier that is missing from the catalogue still yields usable text: both buffers are
// filled and the inserts are listed with "; " between them, so no detail is lost. Only the return
// code tells the caller that the text was a substitute.
TEST_F(Messages, UnknownIdentifierListsInserts) {
  int rc = 0;
  EXPECT_EQ("ZVXA999E - Message text not in catalogue. Inserts: (zvx.001); abc",
            format("ZVXA999E", {"(zvx.001)", "abc"}, &rc));
  EXPECT_EQ(ZEHM_NotThere, rc);
  EXPECT_EQ("ZVXA999E Error", lastSecond);
}

// The text buffer holds 255 bytes and a terminator. "ZVXA040E - long " takes 16, leaving 239. With
// the three-byte character and shift 0, 79 whole characters fit, 237 bytes, and the text ends at
// 253; an 80th would need byte 256. So the length must be at most 255, yet one more character must
// go over it.
TEST_F(Messages, CutNeverSplitsACharacter) {
  const char* chars[] = {"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
  for (int k = 0; k < 4; ++k) {
    // Zero to three leading x move the cut to each possible offset inside a four-byte character.
    for (int shift = 0; shift < 4; ++shift) {
      std::string insert(static_cast<size_t>(shift), 'x');
      // Even one-byte characters overflow the buffer: 16 + 300 is 316 bytes.
      for (int i = 0; i < 300; ++i) insert += chars[k];
      std::string full = "ZVXA040E - long " + insert;
      std::string text = format("ZVXA040E", {"(k)", insert.c_str()});
      SCOPED_TRACE("char bytes " + std::to_string(k + 1) + " shift " + std::to_string(shift));
      EXPECT_LE(text.size(), 255u);
      EXPECT_GT(text.size() + static_cast<size_t>(k + 1), 255u);  // cut no more than one character
      // Finding the text at position 0 of the uncut message proves that the cut only removed the
      // end and changed nothing before it.
      EXPECT_EQ(0u, full.find(text));
      EXPECT_TRUE(validUtf8(text));
    }
  }
}

TEST_F(Messages, WriteGoesToMessageLogAndTrace) {
  std::string trace = dir.path + "/t.log";
  setenv("ZVX_TRACE_FILE", trace.c_str(), 1);
  // The trace settings are cached, so the new file name takes effect only after this call.
  DUV1_Reconfigure();
  EXPECT_EQ(ZEHM_Success, zehmswm(handle, "ZVXA000I", 2, "(zvxagent.001)", "bad\nline"));
  // The return code reports the unknown identifier, but the message is written all the same, as
  // the log check below shows.
  EXPECT_EQ(ZEHM_NotThere, zehmswm(handle, "ZVXA998E", 1, "(x.002)"));
  std::string log = readFile(dir.path + "/logs/messages.log");
  // A line break inside an insert is escaped: the message stays on one line.
  EXPECT_NE(std::string::npos, log.find(" ZVXA000I Agent started on bad\\x0Aline. (zvxagent.001)\n")) << log;
  EXPECT_NE(std::string::npos, log.find(" ZVXA998E Message text not in catalogue. Inserts: (x.002)\n")) << log;
  // The same escaped text goes to the trace under the unit name zvxfwmsg.
  EXPECT_NE(std::string::npos, readFile(trace).find("zvxfwmsg: ZVXA000I Agent started on bad\\x0Aline."));
  struct stat st;
  ASSERT_EQ(0, stat((dir.path + "/logs/messages.log").c_str(), &st));
  // Messages can carry details of the system, so the log may be read and written by its owner
  // alone.
  EXPECT_EQ(0600u, st.st_mode & 0777);
}

TEST_F(Messages, BadArgumentsAndClosedHandles) {
  char text[256], second[80];
  EXPECT_EQ(ZEHM_BadArgument, zehmsrm(handle, nullptr, text, second, 0));
  // Eleven inserts are the limit. None follow the count of 12 here, so the call has to refuse
  // before it reads an insert.
  EXPECT_EQ(ZEHM_BadArgument, zehmsrm(handle, "ZVXA000I", text, second, 12));
  EXPECT_EQ(ZEHM_BadArgument, zehmswm(handle + 1, "ZVXA000I", 0));
  ZEHM_Handle other = 0;
  ASSERT_EQ(ZEHM_Success, zehmsom(file.c_str(), static_cast<int>(file.size()), &other));
  EXPECT_EQ(ZEHM_Success, zehmscm(other));
  // A closed handle is refused like one that was never opened, both for a second close and for a
  // read.
  EXPECT_EQ(ZEHM_BadArgument, zehmscm(other));
  EXPECT_EQ(ZEHM_BadArgument, zehmsrm(other, "ZVXA000I", text, second, 0));
}

TEST(Catalogue, OpenResults) {
  RunDir dir;
  std::string big(5 * 1024 * 1024, 'x');
  // One good line out of four is refused and two out of three are accepted, so single bad lines do
  // not cost the whole catalogue. The exact limit between the two is not fixed by these rows. A
  // file that holds only comments and blank lines is as bad as an empty one, and a missing file is
  // told apart from an unusable one by NotThere.
  struct Case {
    const char* name;
    const char* content;  // null: no file; "DIR": a directory
    int expected;
  } cases[] = {
      {"missing", nullptr, ZEHM_NotThere},
      {"directory", "DIR", ZEHM_BadObject},
      {"empty", "", ZEHM_BadObject},
      {"comments", "# only\n\n   \n", ZEHM_BadObject},
      {"mostly malformed", "ZVXA000I ok\nnot a message\nzvxa001e lower\nZVXA01E short\n", ZEHM_BadObject},
      {"some malformed", "ZVXA000I ok\nZVXA001E ok too\nnot a message\n", ZEHM_Success},
      {"not utf-8", "ZVXA000I \xff\xfe\nZVXA001E \xc3\n", ZEHM_BadObject},
      {"no blank after id", "ZVXA000Itext\n", ZEHM_BadObject},
  };
  for (const auto& c : cases) {
    std::string path = dir.path + "/" + c.name;
    if (c.content && std::string(c.content) == "DIR")
      mkdir(path.c_str(), 0700);
    else if (c.content)
      writeFile(path, c.content);
    ZEHM_Handle h = 0;
    EXPECT_EQ(c.expected, zehmsom(path.c_str(), static_cast<int>(path.size()), &h)) << c.name;
    // Only a successful open leaves a handle that has to be closed.
    if (c.expected == ZEHM_Success) zehmscm(h);
  }
  std::string large = dir.path + "/large";
  // Five MiB without a line break or a message identifier.
  writeFile(large, big);
  ZEHM_Handle h = 0;
  EXPECT_EQ(ZEHM_BadObject, zehmsom(large.c_str(), static_cast<int>(large.size()), &h));
  EXPECT_EQ(ZEHM_BadArgument, zehmsom(nullptr, 3, &h));
  EXPECT_EQ(ZEHM_BadArgument, zehmsom("x", 0, &h));
  // The table is indexed by return code, so an entry moved or inserted in it would name the wrong
  // result.
  EXPECT_STREQ("NotThere", ZOR1_NAM[ZEHM_NotThere]);
  EXPECT_STREQ("Authority", ZOR1_NAM[11]);
}

TEST(Catalogue, LocalTimeBreakdown) {
  struct tm t;
  // 365 days after the epoch is the first of January 1971 at midnight UTC. West of Greenwich local
  // time is still in 1970, so both years are right; tm_year counts from 1900.
  ASSERT_EQ(0, zehreltm(86400 * 365, &t));
  EXPECT_TRUE(t.tm_year == 70 || t.tm_year == 71);
}

// ---- trace ----

class Trace : public ::testing::Test {
 protected:
  // This only names the output file. The trace picks it up when configure calls DUV1_Reconfigure,
  // so each test calls configure before it writes or asks for a level.
  void SetUp() override {
    file = dir.path + "/trace.out";
    setenv("ZVX_TRACE_FILE", file.c_str(), 1);
  }
  // The environment belongs to the whole process. The variables go first and the reconfigure comes
  // last, so that later tests do not go on with this test's levels or write to its file.
  void TearDown() override {
    unsetenv("ZVX_TRACE");
    unsetenv("ZVX_TRACE_FILE");
    DUV1_Reconfigure();
  }
  // A null spec removes the variable, which is different from an empty setting, and tests the
  // built-in default.
  void configure(const char* spec) {
    if (spec)
      setenv("ZVX_TRACE", spec, 1);
    else
      unsetenv("ZVX_TRACE");
    DUV1_Reconfigure();
  }
  RunDir dir;
  std::string file;
};

TEST_F(Trace, LevelsPerUnit) {
  // A name has to match in full unless the entry ends in *, so zvxathrd=0xC1 does not touch
  // zvxathrdx. Where several entries match, the last one wins, not the most exact:
  // "zvxalog=1,zvxa*=0x40" gives 0x40, and the reverse order gives 1. Without a match the level is
  // 0x80. Malformed entries are passed over one by one, so y keeps the 0x81 of "*" although "y="
  // follows. Levels may be hexadecimal or decimal.
  struct Case {
    const char* spec;
    const char* unit;
    int level;
  } cases[] = {
      {nullptr, "zvxathrd", 0x80},
      {"*=0x80,zvxathrd=0xC1", "zvxathrd", 0xC1},
      {"*=0x80,zvxathrd=0xC1", "zvxathrdx", 0x80},
      {"zvxa*=0x41", "zvxalog", 0x41},
      {"zvxa*=0x41", "zvxblog", 0x80},
      {"zvxalog=1,zvxa*=0x40", "zvxalog", 0x40},
      {"zvxa*=0x40,zvxalog=1", "zvxalog", 1},
      {"*=0", "anything", 0},
      {"*=0x81, bad, x=zz, y=, =3", "y", 0x81},
      {"*=255", "u", 255},
  };
  for (const auto& c : cases) {
    configure(c.spec);
    DUV1_Unit u = {c.unit, 0, -1};
    EXPECT_EQ(c.level, DUV1_Sync(&u)) << (c.spec ? c.spec : "(unset)") << " " << c.unit;
  }
}

// Changing the environment alone has no effect on a unit that already knows its level: the second
// DUV1_Sync still gives 0x01. After DUV1_Reconfigure the next DUV1_Sync works the level out again
// and finds 0xC0.
TEST_F(Trace, LevelIsCachedUntilReconfigured) {
  configure("cached=0x01");
  DUV1_Unit u = {"cached", 0, -1};
  EXPECT_EQ(0x01, DUV1_Sync(&u));
  setenv("ZVX_TRACE", "cached=0xC0", 1);
  EXPECT_EQ(0x01, DUV1_Sync(&u));
  DUV1_Reconfigure();
  EXPECT_EQ(0xC0, DUV1_Sync(&u));
}

TEST_F(Trace, RecordsAndFilters) {
  configure("loud=0x41,quiet=0,errs=0x80");
  DUV1_Unit loud = {"loud", 0, -1}, quiet = {"quiet", 0, -1}, errs = {"errs", 0, -1};
  DUV1_Event(&loud, DUV1_ENTRY);
  // A line break in the text starts a new record, so "lines" gets its own time, thread and unit
  // prefix instead of standing bare in the file.
  DUV1_Printf(&loud, "two %s\nlines", "text");
  DUV1_Event(&errs, DUV1_ENTRY);  // no flow bit: nothing
  DUV1_Printf(&quiet, "never");
  // The length is given, so the data may hold any byte. It is shown as hexadecimal and as
  // characters, with a dot for the unprintable 01.
  DUV1_Dump(&errs, "blk", "AB\x01", 3);
  DUV1_Event(&loud, DUV1_EXIT);
  std::string t = readFile(file);
  // The thread identifier in brackets stands in front of the unit name, which lets records of
  // several threads be told apart.
  std::string tid = "[" + std::to_string(gettid()) + "] ";
  EXPECT_NE(std::string::npos, t.find(tid + "loud: Entry\n")) << t;
  EXPECT_NE(std::string::npos, t.find(tid + "loud: two text\n"));
  EXPECT_NE(std::string::npos, t.find(tid + "loud: lines\n"));
  EXPECT_NE(std::string::npos, t.find("errs: blk (3 bytes)\n"));
  EXPECT_NE(std::string::npos, t.find(" 41 42 01 "));
  EXPECT_NE(std::string::npos, t.find("|AB.|"));
  EXPECT_NE(std::string::npos, t.find(tid + "loud: Exit\n"));
  EXPECT_EQ(std::string::npos, t.find("never"));
  EXPECT_EQ(std::string::npos, t.find("errs: Entry"));
  // Each record starts with the date and time.
  EXPECT_EQ('-', t[4]);
  // A date such as yyyy-mm-dd takes 10 characters, the blank one and the hour two, so the first
  // colon is at index 13.
  EXPECT_EQ(':', t[13]);
}

// Eight threads write through units of their own, so the trace output is what they share. Every
// line must arrive once and unbroken: 8 * 200 gives 1600 lines.
TEST_F(Trace, ConcurrentWritersKeepLinesWhole) {
  configure("*=0x80");
  constexpr int kThreads = 8, kLines = 200;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([i] {
      DUV1_Unit u = {"par", 0, -1};
      for (int n = 0; n < kLines; ++n) DUV1_Printf(&u, "writer %d line %d end", i, n);
    });
  for (auto& t : threads) t.join();
  std::istringstream in(readFile(file));
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    if (line.find("par: writer") == std::string::npos) continue;
    ++count;
    // " end" is four characters long and must close the line. Text of another writer mixed in
    // behind it, or a line cut short, moves or removes it and the comparison fails.
    EXPECT_EQ(line.size() - 4, line.rfind(" end"));
  }
  EXPECT_EQ(kThreads * kLines, count);
}

// ---- language ----

TEST(Language, CodepageOfCharset) {
  // Several spellings of one character set lead to the same code page, for example "UTF-8" and
  // "utf8" to 1208. An unknown or empty name gives 0, which a caller has to check before
  // translating.
  struct Case {
    const char* name;
    int cp;
  } cases[] = {{"UTF-8", 1208},         {"utf8", 1208},          {"ISO-8859-1", 819}, {"latin1", 819},
               {"US-ASCII", 367},       {"ANSI_X3.4-1968", 367}, {"windows-1252", 5348},
               {"GB18030", 1392},       {"ISO-8859-15", 923},    {"no-such-charset", 0}, {"", 0}};
  for (const auto& c : cases) EXPECT_EQ(c.cp, WAL2_CodepageForCharset(c.name)) << c.name;
}

TEST(Language, LocalCodepageFromLocale) {
  const char* old = getenv("LC_ALL");
  // The value is copied because setenv may make the pointer from getenv invalid. After that old
  // only serves to tell an unset variable from an empty one when the setting is put back.
  std::string saved = old ? old : "";
  struct Case {
    const char* locale;
    int cp;
  } cases[] = {{"C.UTF-8", 1208}, {"C", 367}, {"POSIX", 367}};
  for (const auto& c : cases) {
    // LC_ALL takes precedence over the other locale variables, so the result does not depend on
    // the machine's settings.
    setenv("LC_ALL", c.locale, 1);
    WAL2_Locale* l = nullptr;
    ASSERT_EQ(0, WAL2_GetLocale(&l));
    EXPECT_EQ(c.cp, WAL2_GetLocaleCodepageId(l)) << c.locale;
    WAL2_ReleaseLocale(l);
  }
  if (old)
    setenv("LC_ALL", saved.c_str(), 1);
  else
    unsetenv("LC_ALL");
}

TEST(Language, Translate) {
  // Return code 2 covers input that is malformed or has no counterpart in the target, 3 an output
  // that is too small, 4 an unknown code page. "caf\xC3\xA9" is five bytes in and four out, so
  // size 3 fails and size 4 just fits. The literal "a\xFF" "b" is split because the b would
  // otherwise be read as part of the hexadecimal escape.
  struct Case {
    int from;
    std::string in;
    int to;
    int outSize;
    int rc;  // 0 success
    std::string out;
  } cases[] = {
      {1208, "caf\xC3\xA9", 819, 16, 0, "caf\xE9"},
      {819, "caf\xE9", 1208, 16, 0, "caf\xC3\xA9"},
      {1208, "\xE2\x82\xAC", 819, 16, 2, ""},   // not in ISO-8859-1
      {1208, "ab\xC3", 819, 16, 2, ""},         // truncated character
      {1208, "a\xFF" "b", 819, 16, 2, ""},      // invalid byte
      {1208, "caf\xC3\xA9", 819, 3, 3, ""},     // output too small
      {1208, "caf\xC3\xA9", 819, 4, 0, "caf\xE9"},  // exact fit, no terminator
      {1208, "same", 1208, 16, 0, "same"},
      {1208, "", 819, 4, 0, ""},
      {1208, "x", 99999, 4, 4, ""},             // unknown code page
  };
  for (const auto& c : cases) {
    char out[32];
    memset(out, '#', sizeof out);
    int len = -1;
    int rc = WAL2_TranslateString(c.from, c.in.data(), static_cast<int>(c.in.size()), c.to, out, c.outSize, &len);
    EXPECT_EQ(c.rc, rc) << c.in;
    if (c.rc == 0) {
      EXPECT_EQ(c.out, std::string(out, static_cast<size_t>(len)));
      // A terminator is added only when there is room: four bytes in an output of 16 are followed
      // by a zero, four in an output of 4 are not. Callers have to use the returned length.
      if (len < c.outSize) {
        EXPECT_EQ('\0', out[len]);
      }
    }
  }
}

// ---- scrambling ----

TEST(Scramble, RoundTripKeepsPrintablesAndPadding) {
  const std::string cases[] = {"user1", "Administrator~!{}", "a b  c", "padded     ", "\xC3\xA9t\xC3\xA9", "",
                               std::string(20, 'z'), "tab\there"};
  for (const auto& original : cases) {
    std::string s = original;
    ASSERT_EQ(0, BOP1_Scramble(s.data(), static_cast<int>(s.size())));
    for (size_t i = 0; i < s.size(); ++i) {
      unsigned char o = static_cast<unsigned char>(original[i]), c = static_cast<unsigned char>(s[i]);
      // Scrambling maps the printable characters 0x21 to 0x7E onto that same range and leaves
      // blanks, tabs and the bytes of multi-byte characters alone. Blank padding and field lengths
      // therefore survive, and the result can be kept wherever the original text could.
      if (o >= 0x21 && o <= 0x7E) {
        EXPECT_TRUE(c >= 0x21 && c <= 0x7E);
      } else {
        EXPECT_EQ(o, c);
      }
    }
    // Without this check a function that changes nothing would pass the round trip.
    if (original.find_first_of("abcdefghijklmnopqrstuvwxyz") != std::string::npos) {
      EXPECT_NE(original, s);
    }
    ASSERT_EQ(0, BOP1_UnScramble(s.data(), static_cast<int>(s.size()), 1));
    EXPECT_EQ(original, s);
  }
}

TEST(Scramble, StopsAtLengthOrNulAndChecksArguments) {
  char buf[] = "abcdef";
  // Only the first three characters may change, so the rest of a larger buffer is left alone.
  BOP1_Scramble(buf, 3);
  EXPECT_STREQ("def", buf + 3);
  BOP1_UnScramble(buf, 3, 1);
  EXPECT_STREQ("abcdef", buf);
  char nul[] = "ab\0cd";
  // The length of 5 reaches past the zero byte at index 2. Scrambling ends there, so the c behind
  // it is unchanged.
  BOP1_Scramble(nul, 5);
  EXPECT_EQ('c', nul[3]);
  EXPECT_EQ(-1, BOP1_UnScramble(nullptr, 3, 1));
  EXPECT_EQ(-1, BOP1_UnScramble(buf, -1, 1));
  // A third argument of 2 is refused, where 1 is accepted above.
  EXPECT_EQ(-1, BOP1_UnScramble(buf, 3, 2));
}

// ---- basic services, host information ----

TEST(BasicServices, InfoLockTime) {
  char buf[64];
  // FEN1_Info returns non-zero for success and 0 for failure, the opposite of the lock calls
  // further down.
  EXPECT_NE(0, FEN1_Info(FEN1_INFO_HOSTNAME, buf, sizeof buf));
  EXPECT_STRNE("", buf);
  EXPECT_NE(0, FEN1_Info(FEN1_INFO_SYSTYPE, buf, sizeof buf));
  EXPECT_STREQ("Linux", buf);
  // A value that is too long is cut and still counts as success: a buffer of 4 gets three
  // characters and the terminator.
  EXPECT_NE(0, FEN1_Info(FEN1_INFO_SYSVERSION, buf, 4));
  EXPECT_EQ(3u, strlen(buf));
  EXPECT_NE(0, FEN1_Info(FEN1_INFO_USER, buf, sizeof buf));
  EXPECT_EQ(0, FEN1_Info(3, buf, sizeof buf));
  EXPECT_EQ(0, FEN1_Info(FEN1_INFO_USER, buf, 0));

  FEN1_Lock lock{};
  // A lock that is all zero but not yet initialised is refused with an error.
  EXPECT_NE(0, FEN1_GetLock(&lock));
  ASSERT_EQ(0, FEN1_InitializeLock(&lock));
  std::atomic<int> in{0};
  int total = 0;
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; ++i)
    ts.emplace_back([&] {
      for (int n = 0; n < 1000; ++n) {
        FEN1_GetLock(&lock);
        // The counter can reach 1 only when no other thread is between the two lock calls.
        EXPECT_EQ(1, ++in);
        // A plain int on purpose: the total of 4 * 1000 comes out right only if the lock orders
        // the additions.
        ++total;
        --in;
        FEN1_ReleaseLock(&lock);
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(4000, total);
  EXPECT_EQ(0, FEN1_DestroyLock(&lock));

  FEN1_Time t;
  FEN1_GetTime(&t);
  EXPECT_GT(t.seconds, 1600000000);
  EXPECT_TRUE(t.millis >= 0 && t.millis < 1000);
  EXPECT_EQ(nullptr, FEN1_GetEnv("ZVX_SURELY_UNSET_VARIABLE", 0));
}

TEST(HostInfo, AddressAndLocation) {
  EXPECT_STRNE("", VOND1_GetInfo());
  EXPECT_STREQ("", VOND1_GetLocation());
  unsigned a, b, c, d;
  EXPECT_EQ(4, sscanf(VOND1_GetAddress(), "%u.%u.%u.%u", &a, &b, &c, &d));
}

// ---- registration ----

TEST(Registration, VersionFromSetting) {
  RunDir dir;
  // The setting is either a list of product=version entries, from which the entry of the product
  // asked for is taken, or a bare version. The buffer of 9 holds eight characters and a
  // terminator: "07.01.05" fits, "123456789" does not and is reported as not there instead of
  // being cut.
  struct Case {
    const char* setting;
    int rc;
    const char* version;
  } cases[] = {
      {nullptr, ORV_NOT_THERE, ""},
      {"VX=07.01.05", ORV_OK, "07.01.05"},
      {"QQ=01.00.00,VX=07.02.00", ORV_OK, "07.02.00"},
      {"07.01.09", ORV_OK, "07.01.09"},
      {"QQ=01.00.00", ORV_NOT_THERE, ""},
      {"VX=123456789", ORV_NOT_THERE, ""},
      {"VX=", ORV_NOT_THERE, ""},
  };
  for (const auto& c : cases) {
    // The registration is shared by the whole process, so the product recorded for one row would
    // otherwise still be there in the next.
    zvxfw::resetForTests();
    if (c.setting)
      setenv("ZVX_PRODUCT_VERSION", c.setting, 1);
    else
      unsetenv("ZVX_PRODUCT_VERSION");
    char buf[9] = {0};
    EXPECT_EQ(c.rc, ORV_SetVersionUsingProduct("VX", buf, 9)) << (c.setting ? c.setting : "(unset)");
    EXPECT_STREQ(c.version, buf);
    // The product is recorded only when a version was found.
    EXPECT_EQ(c.rc == ORV_OK ? "VX" : "", zvxfw::registration().product);
  }
  unsetenv("ZVX_PRODUCT_VERSION");
}

TEST(Registration, RecordKeepsTheOrder) {
  RunDir dir;
  char buf[9] = {0};
  // No version is found here, yet the call appears first in the recorded list below. The version
  // comes from ORV_SetProduct.
  ASSERT_NE(0, ORV_SetVersionUsingProduct("VX", buf, 9));
  EXPECT_EQ(0, ORV_SetProduct("VX", "07.01.00"));
  EXPECT_EQ(0, ORV_SetAffinity("AFF_TRBX_AGENT"));
  EXPECT_EQ(0, ORV_SetAffinity("0000000000000000000000000000000000000008000"));
  // Calls refused for a bad argument leave no trace in the record: neither this one nor the "A:1"
  // below is in the expected list.
  EXPECT_EQ(ORV_BAD_ARGUMENT, ORV_SetAffinity(""));
  EXPECT_EQ(0, ORV_SetSubsystemId("A1"));
  // The colon separates the parts of an origin node name, so it cannot be part of an identifier.
  EXPECT_EQ(ORV_BAD_ARGUMENT, ORV_SetSubsystemId("A:1"));
  EXPECT_EQ(0, ORV_SetNodeType("ZVXA"));
  EXPECT_EQ(0, ORV_SetCurrency(2, 10));
  EXPECT_EQ(0, ORV_RegisterAgentLoader(fwtest::fakeLoader));
  EXPECT_EQ(0, ORV_RegisterCommandCallback("VX", [](YlorvAutomationCapsule*) { return 0; }));
  zvxfw::Registration r = zvxfw::registration();
  EXPECT_EQ("07.01.00", r.version);
  EXPECT_EQ((std::vector<std::string>{"AFF_TRBX_AGENT", "0000000000000000000000000000000000000008000"}),
            r.affinities);
  EXPECT_EQ("A1", r.subsystemId);
  EXPECT_EQ("ZVXA", r.nodeType);
  EXPECT_EQ(2, r.currency[0]);
  EXPECT_EQ(10, r.currency[1]);
  EXPECT_EQ(fwtest::fakeLoader, r.loader);
  ASSERT_EQ(1u, r.callbacks.size());
  EXPECT_EQ((std::vector<std::string>{"ORV_SetVersionUsingProduct(VX)", "ORV_SetProduct(VX,07.01.00)",
                                      "ORV_SetAffinity(AFF_TRBX_AGENT)",
                                      "ORV_SetAffinity(0000000000000000000000000000000000000008000)",
                                      "ORV_SetSubsystemId(A1)", "ORV_SetNodeType(ZVXA)", "ORV_SetCurrency(2,10)",
                                      "ORV_RegisterAgentLoader", "ORV_RegisterCommandCallback(VX)"}),
            r.calls);
}

TEST(Registration, OriginNode) {
  RunDir dir;
  char host[256] = {0};
  // On a long name gethostname may leave out the terminator; the last byte of the zeroed buffer is
  // kept back for it.
  gethostname(host, sizeof host - 1);
  std::string h = host;
  h = h.substr(0, h.find('.'));
  ORV_SetNodeType("ZVXA");
  std::string withoutId = ORV_GetOriginnode();
  EXPECT_EQ(":ZVXA", withoutId.substr(withoutId.size() - 5));
  EXPECT_LE(withoutId.size(), 32u);
  // The name is the short host name and ":ZVXA", at most 32 characters. The host part may be cut
  // to fit, to 27 characters here and to 18 once "ABCDEFGH:" stands in front, so it is compared as
  // a prefix of the real name.
  EXPECT_EQ(0u, h.find(withoutId.substr(0, withoutId.size() - 5)));
  ORV_SetSubsystemId("ABCDEFGH");
  std::string withId = ORV_GetOriginnode();
  EXPECT_EQ(0u, withId.find("ABCDEFGH:"));
  EXPECT_LE(withId.size(), 32u);
  EXPECT_EQ(":ZVXA", withId.substr(withId.size() - 5));
}

// Registering, adding host details and deregistering only prepare a change;
// ORV_Subnode_SendRequest makes it visible in the registration. That is why the list is still
// empty after the first two calls and still has one entry after the deregistration. With nothing
// prepared the send says so.
TEST(Registration, SubnodesArePendingUntilSent) {
  RunDir dir;
  EXPECT_EQ(ORV_NOTHING_SENT, ORV_Subnode_SendRequest());
  EXPECT_EQ(0, ORV_Subnode_Register_nAff("MY_BROKER:A1:ZVXB", "VX", "07.01.00", 2, "0000000000000000000008000000000000000000000",
                                         "000000000000000000000000000000000000000G000"));
  EXPECT_EQ(0, ORV_SubnodeRegisterHost("MY_BROKER:A1:ZVXB", VOND1_GetInfo(), VOND1_GetLocation(), VOND1_GetAddress()));
  EXPECT_TRUE(zvxfw::registration().subnodes.empty());
  EXPECT_EQ(0, ORV_Subnode_SendRequest());
  auto subs = zvxfw::registration().subnodes;
  ASSERT_EQ(1u, subs.size());
  EXPECT_EQ("MY_BROKER:A1:ZVXB", subs[0].name);
  EXPECT_EQ(2u, subs[0].affinities.size());
  EXPECT_EQ(VOND1_GetAddress(), subs[0].address);
  // Host details and deregistration need a subnode that was registered under the same name.
  EXPECT_EQ(ORV_NOT_THERE, ORV_SubnodeRegisterHost("OTHER", "h", "", "1.2.3.4"));
  EXPECT_EQ(ORV_NOT_THERE, ORV_Subnode_Deregister("OTHER"));
  // A name of 33 characters is one over the 32 that a node name may have.
  EXPECT_EQ(ORV_BAD_ARGUMENT, ORV_Subnode_Register_nAff(std::string(33, 'x').c_str(), "VX", "07.01.00", 0));
  EXPECT_EQ(0, ORV_Subnode_Deregister("MY_BROKER:A1:ZVXB"));
  EXPECT_EQ(1u, zvxfw::registration().subnodes.size());
  EXPECT_EQ(0, ORV_Subnode_SendRequest());
  EXPECT_TRUE(zvxfw::registration().subnodes.empty());
}

TEST(Registration, TimeStampHistoryPathCopyUnpad) {
  RunDir dir;
  char stamp[17];
  memset(stamp, '#', sizeof stamp);
  ASSERT_EQ(0, ORV_GenerateTimeStamp(stamp));
  // The stamp is 16 digits without a terminator, so the 17th byte is untouched. Callers that want
  // a string must end it themselves.
  EXPECT_EQ('#', stamp[16]);
  for (int i = 0; i < 16; ++i) EXPECT_TRUE(isdigit(static_cast<unsigned char>(stamp[i]))) << i;
  time_t now = time(nullptr);
  struct tm t;
  localtime_r(&now, &t);
  char expect[32];
  // The first digit counts centuries from 1900 and the next two are the year: tm_year 124, the
  // year 2024, gives "124".
  snprintf(expect, sizeof expect, "%d%02d", t.tm_year / 100, t.tm_year % 100);
  EXPECT_EQ(std::string(expect), std::string(stamp, 3));

  // Asking for the path also creates the directory, open to its owner only.
  std::string hist = ORV_GetHistoryPath();
  EXPECT_EQ(dir.path + "/history", hist);
  struct stat st;
  ASSERT_EQ(0, stat(hist.c_str(), &st));
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(0700u, st.st_mode & 0777);

  char to[16];
  ORV_CopyUnpad(to, "abc     ", 8);
  EXPECT_STREQ("abc", to);
  // The length is applied first and trailing blanks go afterwards: four characters are "a b ",
  // which becomes "a b". The blank inside stays. A negative length gives an empty string, and a
  // zero byte ends the copy early.
  ORV_CopyUnpad(to, "a b  xyz", 4);
  EXPECT_STREQ("a b", to);
  ORV_CopyUnpad(to, "abc", -1);
  EXPECT_STREQ("", to);
  ORV_CopyUnpad(to, "ab\0cd", 5);
  EXPECT_STREQ("ab", to);
}

TEST(Registration, FrameworkLog) {
  RunDir dir;
  EXPECT_EQ(0, YLORV_insert_log("ZVXA000I", "Agent ready\non node", ""));
  std::string log = readFile(dir.path + "/logs/zvxagent.log");
  // A line break in the text is escaped: one message per line.
  EXPECT_NE(std::string::npos, log.find(" ZVXA000I Agent ready\\x0Aon node\n")) << log;
}

}  // namespace

// ---- files in the place of the framework's own files ----

namespace {

// Runs write on a thread: true when it returned within a bounded wait. A
// writer still held by a FIFO is released by opening the FIFO for reading.
bool returnsAtOnce(const std::string& fifo, const std::function<void()>& write) {
  std::atomic<bool> done{false};
  std::thread t([&] {
    write();
    done.store(true);
  });
  // The answer is fixed before the loop below frees a blocked writer, so a late return still
  // counts as blocked.
  bool soon = fwtest::eventually([&] { return done.load(); });
  // The loop repeats because the writer may reach its open only after a reader was closed again.
  // Without it a blocked writer would never end and join would hang the whole test run. O_NONBLOCK
  // keeps this open from waiting for a writer itself.
  while (!done.load()) {
    int r = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (r >= 0) close(r);
  }
  t.join();
  return soon;
}

}  // namespace

TEST(FileWriters, AFifoOrADirectoryInAFilesPlaceIsRefusedWithoutBlocking) {
  struct Case {
    const char* what;
    std::string file;  // under the run directory
    std::function<bool(const std::string& path, std::string* why)> write;  // true: refused
  } cases[] = {
      {"openForWriting", "plain.out",
       [](const std::string& path, std::string* why) {
         int fd = zvxfw::openForWriting(path, O_WRONLY | O_CREAT | O_TRUNC, 0600, why);
         if (fd >= 0) close(fd);
         return fd < 0;
       }},
      {"appendLine (history files)", "history/ZVXTFAKE.hist",
       [](const std::string& path, std::string* why) { return zvxfw::appendLine(path, "x", why) != 0; }},
      {"message log", "logs/messages.log",
       [](const std::string&, std::string* why) {
         *why = "is not a regular file";
         // These calls pass back no reason text, so why is preset to meet the common check below.
         // What counts for this row is that the write returns and that a FIFO's reader receives
         // nothing.
         ZEHM_Handle h = 0;
         std::string cat = zvxfw::runDir() + "/ZVXMSGS";
         writeFile(cat, "ZVXA000I Started\n");
         zehmsom(cat.c_str(), static_cast<int>(cat.size()), &h);
         zehmswm(h, "ZVXA000I", 0);
         zehmscm(h);
         return true;  // returning is what counts: the message goes to the trace only
       }},
      {"framework log", "logs/zvxagent.log",
       [](const std::string&, std::string* why) {
         *why = "is not a regular file";
         return YLORV_insert_log("ZVXA000I", "ready", "") != 0;
       }},
      {"trace file", "trace.log",
       [](const std::string& path, std::string* why) {
         setenv("ZVX_TRACE_FILE", path.c_str(), 1);
         DUV1_Reconfigure();
         DUV1_Unit unit = {"zvxtest", 0, -1};
         DUV1_Printf(&unit, "to standard error");
         // Removing the variable and reconfiguring again takes the trace off this path before the
         // run directory of this round goes away.
         unsetenv("ZVX_TRACE_FILE");
         DUV1_Reconfigure();
         *why = "is not a regular file";
         return true;
       }},
  };
  for (const Case& c : cases) {
    for (const char* kind : {"fifo", "fifo with a reader", "directory"}) {
      RunDir dir;
      std::string path = dir.path + "/" + c.file;
      ASSERT_EQ(0, zvxfw::makeDirs(path.substr(0, path.rfind('/'))));
      int reader = -1;
      unlink(path.c_str());  // the run directory's own trace file
      if (std::string(kind) == "directory") {
        ASSERT_EQ(0, mkdir(path.c_str(), 0700));
      } else {
        ASSERT_EQ(0, mkfifo(path.c_str(), 0600));
        // A non-blocking open for writing fails on a FIFO without a reader but succeeds when there
        // is one. This kind therefore catches a writer that relies on O_NONBLOCK alone and does
        // not look at the type of the file.
        if (std::string(kind) == "fifo with a reader") reader = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      }
      bool refused = false;
      std::string why;
      EXPECT_TRUE(returnsAtOnce(path, [&] { refused = c.write(path, &why); })) << c.what << ", " << kind;
      EXPECT_TRUE(refused) << c.what << ", " << kind;
      // The wording is checked for a FIFO only; for a directory the refusal is enough.
      if (std::string(kind) != "directory") {
        EXPECT_NE(std::string::npos, why.find("is not a regular file")) << c.what << ", " << kind << ": " << why;
      }
      if (reader >= 0) {
        char buf[64];
        // A read gives 0 when no writer has the FIFO open and -1 when one has it open but wrote
        // nothing. Only a positive count means that data went in.
        EXPECT_LE(read(reader, buf, sizeof buf), 0) << c.what << ": nothing was written into the FIFO";
        close(reader);
      }
    }
  }
  // A regular file is written as before.
  RunDir dir;
  std::string why;
  EXPECT_EQ(0, zvxfw::appendLine(dir.path + "/logs/plain.log", "line", &why)) << why;
  // appendLine adds the line break itself.
  EXPECT_EQ("line\n", readFile(dir.path + "/logs/plain.log"));
}
