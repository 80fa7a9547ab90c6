// Column and time utilities: every rule and edge case, table-driven.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "zvx_exception.h"
#include "zvx_logger.h"
#include "zvx_new.h"
#include "zvx_util.h"

namespace {

// Holds its own copies of the strings, so a message can be checked after the logging call and its
// pointers are gone.
struct LoggedMessage {
  std::string key;
  int index;
  std::string inserts;
};
// Shared by the whole run, because the sink stays installed once set. A test that inspects it has
// to clear it first, or it also sees the messages of earlier tests.
std::vector<LoggedMessage> gLogged;

// Null pointers become empty strings here, since building a std::string from null is undefined.
void captureMessage(const char* key, int msgIndex, const char* inserts) {
  gLogged.push_back({key ? key : "", msgIndex, inserts ? inserts : ""});
}

// Fixed zone two hours east of UTC, no daylight saving, for the local-time rules.
class UtilEnvironment : public ::testing::Environment {
 public:
  // Runs once before the first test. TZ must be set before tzset reads it, and the POSIX sign is
  // what is added to local time to reach UTC, so "ZVX-2" lies east. The handler and the logger are
  // created just when none exists yet.
  void SetUp() override {
    setenv("TZ", "ZVX-2", 1);
    tzset();
    if (!pExcHndlr) pExcHndlr = ZVX_Exception_Handler::getHandler();
    pExcHndlr->initThreadHandlers();
    if (!pLogger) pLogger = new ZVX_Logger();
    ZVX_LoggerTestSink = captureMessage;
  }
};
// Registration happens during static initialisation, before the tests start. GoogleTest takes
// ownership of the environment, so it must not be deleted here.
const auto* gEnvironment = ::testing::AddGlobalTestEnvironment(new UtilEnvironment);

// None of the expected column texts contains this character, so a byte that a setter left
// unwritten inside the column shows up as well as one written past its end.
constexpr char kSentinel = '#';

// A column of the given width followed by sentinel bytes, to catch overruns.
struct Column {
  // Eight guard bytes follow the column. The sentinel also fills the column itself, so a setter
  // that forgets to pad fails the text comparison.
  explicit Column(int width) : width(width), bytes(static_cast<size_t>(width) + 8, kSentinel) {}
  char* data() { return bytes.data(); }
  // The length is given explicitly because a filled column carries no terminator.
  std::string text() const { return std::string(bytes.data(), static_cast<size_t>(width)); }
  // Sees a changed byte among the eight after the column; a write further out than that would not
  // be noticed here.
  bool tailIntact() const {
    for (size_t i = static_cast<size_t>(width); i < bytes.size(); ++i)
      if (bytes[i] != kSentinel) return false;
    return true;
  }
  int width;
  std::vector<char> bytes;
};

// The compare functions return byte differences of varying size, so the table checks just their
// direction. Exact differences are checked separately below the table.
int sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

// --- comparison and length -------------------------------------------------

TEST(UtilCompare, CaseInsensitiveCompares) {
  struct Case {
    const char* a;
    const char* b;
    int n;  // -1: whole-string compare
    int expectC;
    int expectUtf8;
  } cases[] = {
      {"broker", "BROKER", -1, 0, 0},
      {"Broker1", "bROKER1", -1, 0, 0},
      {"abc", "abd", -1, -1, -1},
      {"abd", "abc", -1, 1, 1},
      {"ab", "abc", -1, -1, -1},
      {"abc", "ab", -1, 1, 1},
      {"", "", -1, 0, 0},
      // bytes 0x80-0xFF are negative: they sort before every ASCII character
      {"\xC3\xA9tat", "Etat", -1, -1, -1},
      {"Etat", "\xC3\xA9tat", -1, 1, 1},
      // a prefix against a longer text whose next byte is negative
      {"ab", "ab\xC3\xA9", -1, 1, 1},
      {"abcX", "ABCY", 3, 0, 0},
      {"abcX", "ABCY", 4, -1, -1},
      {"abc", "abd", 0, 0, 0},
      {"short", "shorter", 10, -1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b + " n=" + std::to_string(c.n));
    // A negative n selects the unbounded functions. With n = 0 nothing is compared, so "abc" and
    // "abd" count as equal; with n = 3 "abcX" equals "ABCY", and with n = 4 the X sorts before the
    // Y.
    if (c.n < 0) {
      EXPECT_EQ(sign(ZVXstricmp(c.a, c.b)), c.expectC);
      EXPECT_EQ(sign(ZVXUTF8stricmp(c.a, c.b)), c.expectUtf8);
    } else {
      EXPECT_EQ(sign(ZVXstrincmp(c.a, c.b, c.n)), c.expectC);
      EXPECT_EQ(sign(ZVXUTF8strincmp(c.a, c.b, c.n)), c.expectUtf8);
    }
  }
  // The difference is that of the upper-cased signed bytes.
  EXPECT_EQ(ZVXUTF8stricmp("a", "B"), 'A' - 'B');
  // The result is -128 - 65 = -193, which does not fit a signed char, so the difference has to be
  // formed and returned as an int.
  EXPECT_EQ(ZVXUTF8stricmp("\x80", "A"), -128 - 'A');
  // The shorter string's terminator takes part as 0, so the result is the upper-cased third letter
  // itself: 67 - 0.
  EXPECT_EQ(ZVXstricmp("abc", "ab"), 'C');
}

TEST(UtilCompare, BoundedCompareReadsNoFurtherThanN) {
  // Neither array is terminated: reading a fourth byte would be an overrun.
  const char a[3] = {'a', 'b', 'c'};
  const char b[3] = {'A', 'B', 'C'};
  EXPECT_EQ(ZVXUTF8strincmp(a, b, 3), 0);
  EXPECT_EQ(ZVXstrincmp(a, b, 3), 0);
}

TEST(UtilCompare, ToUpperFoldsOnlyAsciiLetters) {
  // The backquote and the opening brace are the direct ASCII neighbours of 'a' and 'z', so a range
  // that is one too wide fails. 0xE9 and -23 are the same byte seen unsigned and signed, and both
  // must come back unchanged.
  struct Case {
    int in, out;
  } cases[] = {{'a', 'A'}, {'z', 'Z'}, {'m', 'M'}, {'A', 'A'}, {'`', '`'}, {'{', '{'}, {'1', '1'},
               {0xE9, 0xE9}, {-23, -23}, {0, 0}};
  for (const auto& c : cases) EXPECT_EQ(ToUpper(c.in), c.out) << c.in;
}

TEST(UtilLength, TrimAndEndsWith) {
  // Trailing blanks alone are dropped: " a b " keeps its leading and inner blank and gives 4. Null
  // counts as length 0.
  struct TrimCase {
    const char* s;
    int len;
  } trims[] = {{"ab  ", 2}, {"ab", 2}, {"   ", 0}, {"", 0}, {nullptr, 0}, {" a b ", 4}};
  for (const auto& c : trims) {
    EXPECT_EQ(ZVX_TrimLen(c.s), c.len) << (c.s ? c.s : "(null)");
    EXPECT_EQ(ZVX_UTF8TrimLen(c.s), c.len) << (c.s ? c.s : "(null)");
  }

  // The scan ends at the width or at the terminator, whichever comes first. "ab  cd  " with width
  // 4 sees just "ab  " and gives 2, with width 8 it gives 6, while "abc" with width 10 stops at
  // its terminator and gives 3.
  struct FieldCase {
    const char* field;
    int width;
    int len;
  } fields[] = {{"ab  cd  ", 4, 2}, {"ab  cd  ", 8, 6}, {"abc", 10, 3}, {"abc   ", 10, 3},
                {"", 5, 0},         {nullptr, 5, 0},   {"abc", 0, 0},   {"    ", 4, 0}};
  for (const auto& c : fields) EXPECT_EQ(ZVX_UTF8FieldTrimLen(c.field, c.width), c.len);
  // A field filled to its width without terminator.
  const char full[4] = {'a', 'b', ' ', ' '};
  EXPECT_EQ(ZVX_UTF8FieldTrimLen(full, 4), 2);

  // An empty suffix ends any text, even an empty one, but a null on either side gives 0. A suffix
  // longer than the text must be turned down before stepping back from the end, since "abcd"
  // against "abc" would start one byte before the text.
  struct EndsCase {
    const char* text;
    const char* suffix;
    int result;
  } ends[] = {{"abc", "abcd", 0}, {"abc", "", 1},      {"abc", "bc", 1}, {"abc", "abc", 1},
              {"abc", "ab", 0},   {nullptr, "a", 0},   {"abc", nullptr, 0}, {"", "", 1},
              {".xml", ".xml", 1}, {"ZVX_Persist_B1.xml", ".xml", 1}};
  for (const auto& c : ends) EXPECT_EQ(ZVX_EndsWith(c.text, c.suffix), c.result);
}

// --- copies ----------------------------------------------------------------

TEST(UtilCopy, ReproFieldCopiesAndCuts) {
  // A maxLen of 0 or below means no limit. Empty text gives null rather than an empty copy, but a
  // limit too small for the first character gives an empty string: the three-byte character cut at
  // 2 leaves nothing.
  struct Case {
    const char* text;
    int maxLen;
    const char* expect;  // null: no copy
  } cases[] = {
      {"hello", 0, "hello"},
      {"hello", -1, "hello"},
      {"hello", 3, "hel"},
      {"hello", 5, "hello"},
      {"hello", 9, "hello"},
      {"", 5, nullptr},
      {nullptr, 5, nullptr},
      {"a\xC3\xA9", 2, "a"},  // a character is not split
      {"a\xC3\xA9", 3, "a\xC3\xA9"},
      {"\xE2\x82\xAC" "x", 2, ""},
  };
  for (const auto& c : cases) {
    // The caller owns the returned array, so it is held in the array form of unique_ptr, which
    // releases it with delete[].
    std::unique_ptr<char[]> copy(ZVX_ReproField(c.text, c.maxLen));
    if (!c.expect) {
      EXPECT_EQ(copy, nullptr);
    } else {
      ASSERT_NE(copy, nullptr);
      EXPECT_STREQ(copy.get(), c.expect);
    }
  }
}

TEST(UtilCopy, ReproFieldAllocationFailureIsHandledAndLogged) {
  gLogged.clear();
  // The injected failure is armed for this one call and switched off before the checks, which may
  // allocate memory themselves.
  ZVX_Alloc::failNth(1);
  char* copy = ZVX_ReproField("hello", 0);
  ZVX_Alloc::failNth(0);
  EXPECT_EQ(copy, nullptr);
  EXPECT_EQ(pExcHndlr->getExcType(), -1) << "the allocation failure must be handled and removed";
  bool found = false;
  // Other messages may be logged alongside, so the list is searched instead of counted. Each
  // ZVXA104E in it must carry this key and these inserts.
  for (const auto& m : gLogged) {
    if (m.index == ZVXA104E) {
      found = true;
      EXPECT_EQ(m.key, "zvxautil.001");
      EXPECT_EQ(m.inserts, "|9516");
    }
  }
  EXPECT_TRUE(found) << "ZVXA104E logged";
}

TEST(UtilCopy, CopyField) {
  // The size includes the terminator: "hello" with size 3 keeps "he" and a zero. Shorter text is
  // filled with zeros up to the size, which is why the whole destination is compared and not just
  // the string.
  struct Case {
    const char* src;
    int size;
    std::vector<char> expect;  // the whole destination afterwards
  } cases[] = {
      {"hello", 3, {'h', 'e', 0}},
      {"hi", 5, {'h', 'i', 0, 0, 0}},
      {"abcd", 5, {'a', 'b', 'c', 'd', 0}},
      {"abcde", 5, {'a', 'b', 'c', 'd', 0}},
      {"Started", 8, {'S', 't', 'a', 'r', 't', 'e', 'd', 0}},
      {"x", 1, {0}},
      {"a\xC3\xA9", 3, {'a', 0, 0}},  // a two-byte character is not split
      {"a\xC3\xA9", 4, {'a', '\xC3', '\xA9', 0}},
  };
  for (const auto& c : cases) {
    // The buffer is sized from the expected vector but read back by size, so in each row the
    // vector's length must equal size. The two extra bytes catch a write past the end.
    std::vector<char> dst(c.expect.size() + 2, kSentinel);
    ZVX_CopyField(dst.data(), c.src, c.size);
    EXPECT_EQ(std::vector<char>(dst.begin(), dst.begin() + c.size), c.expect) << c.src << " size " << c.size;
    EXPECT_EQ(dst[c.size], kSentinel) << "no byte past size";
  }
  char dst[4] = {'x', 'y', 'z', kSentinel};
  ZVX_CopyField(dst, nullptr, 4);
  EXPECT_EQ(dst[0], '\0');
  ZVX_CopyField(nullptr, "abc", 4);  // nothing happens
  char untouched[2] = {'q', kSentinel};
  // A size of 0 leaves no room even for a terminator, so the destination must stay as it was. With
  // a null source and a real size, as above, the result is an empty string.
  ZVX_CopyField(untouched, "abc", 0);
  EXPECT_EQ(untouched[0], 'q');
}

TEST(UtilCopy, ReplaceString) {
  // The search goes left to right and resumes after the match, so "aaa" holds "aa" once and
  // becomes "ba". Inserted text is not searched again, otherwise "&" replaced by "&amp;" would
  // never end. A null or empty search text copies the input unchanged, and a null replacement
  // deletes the match.
  struct Case {
    const char* in;
    const char* find;
    const char* replace;
    const char* out;
    int count;
  } cases[] = {
      {"aXbXc", "X", "YY", "aYYbYYc", 2},
      {"abc", "X", "Y", "abc", 0},
      {"aaa", "aa", "b", "ba", 1},
      {"aaaa", "aa", "b", "bb", 2},
      {"<a&b>", "&", "&amp;", "<a&amp;b>", 1},
      {"abcabc", "abc", "", "", 2},
      {"", "a", "b", "", 0},
      {"abc", "", "x", "abc", 0},
      {"abc", nullptr, "x", "abc", 0},
      {"abc", "b", nullptr, "ac", 1},
  };
  for (const auto& c : cases) {
    // The function is given no output size, so the caller must provide enough room for the grown
    // text. 64 bytes hold each result in this table.
    char out[64];
    std::memset(out, kSentinel, sizeof out);
    EXPECT_EQ(ZVX_ReplaceString(c.in, out, c.find, c.replace), c.count) << c.in;
    EXPECT_STREQ(out, c.out) << c.in;
  }
  // The buffer starts with text so that the check proves a null input still writes an empty
  // string.
  char out[4] = "zz";
  EXPECT_EQ(ZVX_ReplaceString(nullptr, out, "a", "b"), 0);
  EXPECT_STREQ(out, "");
}

// --- text columns ------------------------------------------------------------

TEST(UtilColumns, TextSettersFillBlankAndNeverSplitACharacter) {
  using Setter = void (*)(char*, const char*, int);
  // All three setters share one contract here and run through the same table, so a change to one
  // of them has to keep the others' results.
  const Setter setters[] = {ZVX_SetCharColumn, ZVX_SetUTF8CharColumn, ZVX_SetCharColumnFromUTF8};
  // Text that would be cut inside a character loses that whole character, and blanks take its
  // place: "a" plus a three-byte character needs 4 bytes, so width 3 gives "a" and two blanks. A
  // run of continuation bytes has no lead byte to step back to, so it is cut at the width.
  struct Case {
    const char* text;
    int width;
    const char* expect;
  } cases[] = {
      {"abc", 6, "abc   "},
      {"abcdefgh", 4, "abcd"},  // exactly width bytes, no terminator
      {"abcd", 4, "abcd"},
      {nullptr, 3, "   "},
      {"", 3, "   "},
      {"ab\xC3\xA9", 3, "ab "},                          // two-byte character cut off
      {"ab\xC3\xA9", 4, "ab\xC3\xA9"},
      {"a\xE2\x82\xAC" "b", 2, "a "},                    // three-byte character
      {"a\xE2\x82\xAC" "b", 3, "a  "},
      {"a\xE2\x82\xAC" "b", 4, "a\xE2\x82\xAC"},
      {"\xF0\x9F\x98\x80" "z", 3, "   "},                // four-byte character
      {"\xF0\x9F\x98\x80" "z", 5, "\xF0\x9F\x98\x80z"},
      {"\x80\x80\x80\x80\x80", 2, "\x80\x80"},           // not UTF-8: plain cut
      {"a\xC3\xA9\xC3\xA9", 5, "a\xC3\xA9\xC3\xA9"},
      {"a\xC3\xA9\xC3\xA9", 4, "a\xC3\xA9 "},
  };
  for (Setter set : setters) {
    for (const auto& c : cases) {
      Column col(c.width);
      set(col.data(), c.text, c.width);
      EXPECT_EQ(col.text(), c.expect) << (c.text ? c.text : "(null)") << " width " << c.width;
      EXPECT_TRUE(col.tailIntact());
    }
  }
}

TEST(UtilColumns, MicroSecondColumn) {
  // The last six digits form two groups of three and whatever precedes them is the seconds, padded
  // with zeros on the left when short. From seven digits on the text is two characters longer than
  // the number, so 18 digits just fill width 20 and 19 leave it blank. The shortest text has 9
  // characters. A value that does not fit, or holds a non-digit, blanks the column instead of
  // being cut.
  struct Case {
    const char* digits;
    int width;
    const char* expect;
  } cases[] = {
      {"0", 12, "0:000:000   "},
      {"42", 12, "0:000:042   "},
      {"123456", 12, "0:123:456   "},
      {"1234567", 12, "1:234:567   "},  // seven digits: one digit of seconds
      {"12345678", 12, "12:345:678  "},
      {"1234567890", 12, "1234:567:890"},
      {"42", 9, "0:000:042"},
      {"42", 8, "        "},            // does not fit: left blank
      {"12345678901234567", 20, "12345678901:234:567 "},
      {"123456789012345678", 20, "123456789012:345:678"},
      {"1234567890123456789", 20, "                    "},
      {"12a", 12, "            "},
      {"", 12, "            "},
      {nullptr, 12, "            "},
  };
  for (const auto& c : cases) {
    Column col(c.width);
    ZVX_SetMicroSecCharColumn(col.data(), c.digits, c.width);
    EXPECT_EQ(col.text(), c.expect) << (c.digits ? c.digits : "(null)");
    EXPECT_TRUE(col.tailIntact());
  }
  // The numeric overload follows the same rule as the digit strings. 22 characters is the most a
  // 64-bit value can need.
  struct NumberCase {
    unsigned long long value;
    int width;
    const char* expect;
  } numbers[] = {
      {0ULL, 10, "0:000:000 "},
      {1234567ULL, 10, "1:234:567 "},
      {ULLONG_MAX, 20, "                    "},  // 20 digits give 22 characters
      {ULLONG_MAX, 22, "18446744073709:551:615"},
  };
  for (const auto& c : numbers) {
    Column col(c.width);
    ZVX_SetMicroSecCharColumn(col.data(), c.value, c.width);
    EXPECT_EQ(col.text(), c.expect) << c.value;
    EXPECT_TRUE(col.tailIntact());
  }
}

TEST(UtilColumns, SizeColumn) {
  // One comma goes before each group of three counted from the right, so n digits need n + (n - 1)
  // / 3 characters: 7 digits take 9, 15 take 19 and 20 take 26. A number that is too wide leaves
  // the column blank, because a cut one would read as a smaller value.
  struct Case {
    const char* digits;
    int width;
    const char* expect;
  } cases[] = {
      {"12", 8, "12      "},
      {"100", 8, "100     "},
      {"1000", 8, "1,000   "},
      {"123456", 8, "123,456 "},
      {"1234567", 9, "1,234,567"},
      {"1234567", 8, "        "},  // 9 characters do not fit
      {"0", 3, "0  "},
      {"1x", 4, "    "},
      {"", 4, "    "},
      {nullptr, 4, "    "},
  };
  for (const auto& c : cases) {
    Column col(c.width);
    ZVX_SetSizeCharColumn(col.data(), c.digits, c.width);
    EXPECT_EQ(col.text(), c.expect) << (c.digits ? c.digits : "(null)");
    EXPECT_TRUE(col.tailIntact());
  }
  struct NumberCase {
    unsigned long long value;
    int width;
    const char* expect;
  } numbers[] = {
      {1000ULL, 6, "1,000 "},
      {999999999999999ULL, 20, "999,999,999,999,999 "},
      {ULLONG_MAX, 20, "                    "},  // 26 characters
      {ULLONG_MAX, 26, "18,446,744,073,709,551,615"},
  };
  for (const auto& c : numbers) {
    Column col(c.width);
    ZVX_SetSizeCharColumn(col.data(), c.value, c.width);
    EXPECT_EQ(col.text(), c.expect) << c.value;
    EXPECT_TRUE(col.tailIntact());
  }
}

TEST(UtilColumns, HexColumn) {
  unsigned char bytes[24];
  // The bytes all differ, so a skipped or repeated one shows. The first is 0A, and the last is 23
  // * 11 + 10 = 263, which the cast wraps to 07; both check that the leading zero digit is
  // written.
  for (int i = 0; i < 24; ++i) bytes[i] = static_cast<unsigned char>(i * 11 + 0x0A);
  std::string all;
  for (unsigned char b : bytes) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02X", b);
    all += pair;
  }
  // Width counts digits and count counts bytes. The smaller of width / 2 and count decides how
  // many bytes are shown, and "0" fills the rest. Width 47 therefore shows 23 bytes in 46 digits
  // plus one "0", and width 1 shows no half byte.
  struct Case {
    const unsigned char* bytes;
    int width;
    int count;
    std::string expect;
  } cases[] = {
      {bytes, 48, 24, all},                                // all 48 digits
      {bytes, 47, 24, all.substr(0, 46) + "0"},            // 23 bytes, last "0"
      {bytes, 48, 2, all.substr(0, 4) + std::string(44, '0')},
      {bytes, 2, 24, all.substr(0, 2)},
      {bytes, 1, 24, "0"},
      {nullptr, 6, 3, "000000"},
      {bytes, 6, 0, "000000"},
  };
  for (const auto& c : cases) {
    Column col(c.width);
    ZVX_SetHexColumn(col.data(), c.bytes, c.width, c.count);
    EXPECT_EQ(col.text(), c.expect) << "width " << c.width << " count " << c.count;
    EXPECT_TRUE(col.tailIntact());
  }
}

// --- time columns ----------------------------------------------------------

constexpr unsigned int k20080304T050607Z1901 = 3382059967u;  // 2008-03-04 05:06:07 UTC
// Sixteen zeros are the column's way of saying there is no time, used for missing and unreadable
// input alike.
const std::string kZeros(16, '0');

TEST(UtilTime, TimeColumnFromTimestamp) {
  // The 16 digits are years since 1900 in three digits, then two each for month, day, hour, minute
  // and second, then three for milliseconds: 2008 gives 108 and 1999 gives 099. This source's
  // fraction is dropped, so .123456 still ends in 000. Local conversion can carry through every
  // field: 23:30 on 31 December plus two hours is 01:30 on 1 January 2009, hence 109.
  struct Case {
    const char* stamp;
    int toLocal;
    std::string expect;
  } cases[] = {
      {"2008-03-04 05:06:07", 0, "1080304050607000"},
      {"2008-03-04 05:06:07", 1, "1080304070607000"},  // UTC to UTC+2
      {"2008-12-31 23:30:00", 1, "1090101013000000"},  // over the year end
      {"1999-01-02 03:04:05", 0, "0990102030405000"},
      {"2008-03-04 05:06:07.123456", 0, "1080304050607000"},
      {"0", 0, kZeros},
      {"", 0, kZeros},
      {nullptr, 0, kZeros},
      {"2008-03-04", 0, kZeros},
      {"garbage-in 00:00:00", 0, kZeros},
  };
  for (const auto& c : cases) {
    Column col(16);
    ZVX_SetTimeColumn(col.data(), c.stamp, 16, c.toLocal);
    EXPECT_EQ(col.text(), c.expect) << (c.stamp ? c.stamp : "(null)") << " toLocal " << c.toLocal;
    EXPECT_TRUE(col.tailIntact());
  }
}

TEST(UtilTime, TimeColumnFromDateAndTime) {
  // Any unusable part leaves the whole column at zeros, with no partial stamp. Year 9999 would be
  // 8099 years since 1900, which needs four digits and would push the later fields out of place.
  struct Case {
    const char* date;
    const char* time;
    int width;
    int toLocal;
    std::string expect;
  } cases[] = {
      {"20080304", "050607", 16, 0, "1080304050607000"},
      {"20080304", "050607", 16, 1, "1080304070607000"},
      {"20080304", "050607", 18, 0, "108030405060700000"},  // the rest stays "0"
      {"2008xx04", "050607", 16, 0, kZeros},
      {"20080304", "05", 16, 0, kZeros},
      {nullptr, "050607", 16, 0, kZeros},
      {"20080304", "", 16, 0, kZeros},
      {"99990304", "050607", 16, 0, kZeros},  // the year does not fit three digits
  };
  for (const auto& c : cases) {
    Column col(c.width);
    ZVX_SetTimeColumn(col.data(), c.date, c.time, c.width, c.toLocal);
    EXPECT_EQ(col.text(), c.expect) << (c.date ? c.date : "(null)") << " " << (c.time ? c.time : "(null)");
    EXPECT_TRUE(col.tailIntact());
  }
}

TEST(UtilTime, TimeColumnFromSeconds1901) {
  // Seconds count from 1901-01-01 00:00 UTC, which lies 2177452800 before 1970. This overload has
  // no local-time switch and gives local time, so 05:06:07 UTC is expected as 07:06:07. Zero means
  // no time, not the first second of 1901.
  struct Case {
    unsigned int seconds;
    std::string expect;
  } cases[] = {
      {k20080304T050607Z1901, "1080304070607000"},
      {0u, kZeros},
      {2177452800u, "0700101020000000"},  // 1970-01-01 00:00 UTC, local 02:00
  };
  for (const auto& c : cases) {
    Column col(16);
    ZVX_SetTimeColumn(col.data(), c.seconds, 16);
    EXPECT_EQ(col.text(), c.expect) << c.seconds;
    EXPECT_TRUE(col.tailIntact());
  }
}

// Local stamps agree with the C library second by second around offset
// changes, in zones with daylight saving, a quarter-hour offset and an offset
// in seconds. Each zone runs on a thread of its own, whose stamps start with
// nothing remembered from another zone.
TEST(UtilTime, LocalStampsMatchTheLibraryAroundOffsetChanges) {
  struct Case {
    const char* zone;
    long long around;  // seconds since 1970
  } cases[] = {
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1616893200},    // 2021-03-28 01:00 UTC, clocks forward
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1635642000},    // 2021-10-31 01:00 UTC, clocks back
      {"XST-5:45", 1600000000},                      // quarter-hour offset
      {"YST-5:30:30", 1600000000},                   // offset with seconds
      {"ZST3ZDT,M3.2.0/2:10,M11.1.0/1:50", 1615702200},  // changes off the quarter hour
  };
  for (const auto& c : cases) {
    setenv("TZ", c.zone, 1);
    tzset();
    std::string mismatch;
    // The lambda captures by reference, so the join has to come before mismatch is read and before
    // the next case changes TZ.
    std::thread([&] {
      // The window reaches a little over an hour to each side, so it covers the whole repeated or
      // skipped hour. Because 7 shares no factor with 900, the samples drift through all positions
      // within a quarter hour instead of hitting the same ones. The loop ends at the first
      // mismatch.
      for (long long t = c.around - 3700; t < c.around + 3700 && mismatch.empty(); t += 7) {
        struct tm tmv {};
        time_t tt = static_cast<time_t>(t);
        localtime_r(&tt, &tmv);
        char expect[32];
        std::snprintf(expect, sizeof expect, "%03d%02d%02d%02d%02d%02d000", tmv.tm_year, tmv.tm_mon + 1,
                      tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
        Column col(16);
        // Moves the 1970 count to the 1901 one. The sum fits 32 unsigned bits for times up to
        // early 2037, so later cases could not be added here.
        ZVX_SetTimeColumn(col.data(), static_cast<unsigned int>(t + 2177452800LL), 16);
        if (col.text() != expect) mismatch = std::to_string(t) + ": " + col.text() + " != " + expect;
      }
    }).join();
    EXPECT_EQ(mismatch, "") << c.zone;
  }
  // The zone belongs to the whole process and the environment sets it just once, so it is put back
  // for the tests that follow.
  setenv("TZ", "ZVX-2", 1);
  tzset();
}

// Rows as a flow event's take them: the event's own second and a put date
// and time (UTC) in turn, several rows a second, running across a second,
// midnight, the year's end and offset changes. Every stamp is the library's
// local time of its second, however many rows share it. Each case runs on a
// thread of its own.
TEST(UtilTime, StampsOfSuccessiveRowsMatchTheLibrary) {
  // Apart from the last, the cases start three seconds before a boundary, so the first rows
  // already cross it.
  struct Case {
    const char* zone;
    long long first;  // seconds since 1970 of the first row's event
    long long put;    // the put time, this many seconds before the event
  } cases[] = {
      {"ZVX-2", 1230760797, 5},                           // 2008-12-31 21:59:57 UTC: midnight and the year's end locally
      {"UTC0", 1230767997, 3600},                         // the year's end in UTC, the put an hour earlier
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1616893197, 2},      // clocks forward at 01:00 UTC
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1635641997, 1},      // clocks back at 01:00 UTC
      {"XST-5:45", 1609438497, 900},                      // quarter-hour offset, local midnight
      {"ZST3ZDT,M3.2.0/2:10,M11.1.0/1:50", 1615698000, 7},  // a change off the quarter hour
  };
  // tm_year already counts from 1900, as the stamp does, so it needs no adjustment; the padding
  // keeps years before 2000 at three digits.
  auto expected = [](long long t) {
    struct tm v {};
    time_t tt = static_cast<time_t>(t);
    localtime_r(&tt, &v);
    char e[32];
    std::snprintf(e, sizeof e, "%03d%02d%02d%02d%02d%02d000", v.tm_year, v.tm_mon + 1, v.tm_mday, v.tm_hour, v.tm_min,
                  v.tm_sec);
    return std::string(e);
  };
  for (const auto& c : cases) {
    setenv("TZ", c.zone, 1);
    tzset();
    std::string mismatch;
    std::thread([&] {
      // 1300 seconds span more than a quarter hour and carry the last case past its change, which
      // comes 600 seconds after its first row, at 05:10 UTC.
      for (long long t = c.first; t < c.first + 1300 && mismatch.empty(); ++t) {
        const long long put = t - c.put;
        struct tm u {};
        time_t pt = static_cast<time_t>(put);
        // The date and time arguments are expected in UTC, so they are built with gmtime_r; the
        // final 1 in the put stamp's call asks for the conversion to local time.
        gmtime_r(&pt, &u);
        char date[48], time[48];
        std::snprintf(date, sizeof date, "%04d%02d%02d", u.tm_year + 1900, u.tm_mon + 1, u.tm_mday);
        std::snprintf(time, sizeof time, "%02d%02d%02d", u.tm_hour, u.tm_min, u.tm_sec);
        // Event and put stamps alternate between two different seconds, and each second comes up
        // three times. A result wrongly carried over from the previous call would therefore show
        // as a wrong stamp.
        for (int row = 0; row < 3 && mismatch.empty(); ++row) {
          Column event(16), putStamp(16);
          ZVX_SetTimeColumn(event.data(), static_cast<unsigned int>(t + 2177452800LL), 16);
          ZVX_SetTimeColumn(putStamp.data(), date, time, 16, 1);
          if (event.text() != expected(t)) mismatch = std::to_string(t) + ": " + event.text() + " != " + expected(t);
          if (putStamp.text() != expected(put))
            mismatch = std::to_string(put) + " put: " + putStamp.text() + " != " + expected(put);
        }
      }
    }).join();
    EXPECT_EQ(mismatch, "") << c.zone;
  }
  setenv("TZ", "ZVX-2", 1);
  tzset();
}

// Differences of local stamps around offset changes, in zones changed from
// one to the next on the same thread: what mktime makes of the two stamps.
TEST(UtilTime, TimeDifferencesMatchTheLibraryAroundOffsetChanges) {
  struct Case {
    const char* zone;
    long long around;  // seconds since 1970
  } cases[] = {
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1616893200},        // clocks forward
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1635642000},        // clocks back
      {"UTC0", 1616893200},                              // the same times without a change
      {"ZST3ZDT,M3.2.0/2:10,M11.1.0/1:50", 1615702200},  // changes off the quarter hour
      {"ZVX-2", 1635642000},
  };
  auto stampOf = [](long long t, int millis) {
    struct tm v {};
    time_t tt = static_cast<time_t>(t);
    localtime_r(&tt, &v);
    char s[32];
    std::snprintf(s, sizeof s, "%03d%02d%02d%02d%02d%02d%03d", v.tm_year, v.tm_mon + 1, v.tm_mday, v.tm_hour,
                  v.tm_min, v.tm_sec, millis);
    return std::string(s);
  };
  // The local time of a stamp, with the daylight saving flag given.
  auto localOf = [](const std::string& x, int dst) {
    struct tm v {};
    v.tm_year = std::stoi(x.substr(0, 3));
    v.tm_mon = std::stoi(x.substr(3, 2)) - 1;
    v.tm_mday = std::stoi(x.substr(5, 2));
    v.tm_hour = std::stoi(x.substr(7, 2));
    v.tm_min = std::stoi(x.substr(9, 2));
    v.tm_sec = std::stoi(x.substr(11, 2));
    v.tm_isdst = dst;
    return v;
  };
  // A local time that names two moments (the hour the clocks go back): mktime
  // takes either, as its earlier calls lead it.
  auto ambiguous = [&](const std::string& x) {
    time_t at[2];
    for (int dst = 0; dst < 2; ++dst) {
      struct tm v = localOf(x, dst);
      at[dst] = std::mktime(&v);
      struct tm back {};
      localtime_r(&at[dst], &back);
      // With a flag that does not suit the time, mktime shifts the clock reading, so noon in
      // winter taken as daylight time reads back as 11:00. Such a stamp has at most one valid
      // reading and can be compared.
      if (back.tm_hour != std::stoi(x.substr(7, 2)) || back.tm_min != std::stoi(x.substr(9, 2))) return false;
    }
    return at[0] != at[1];
  };
  // Serves as the reference result in milliseconds. An end before its start gives 0; without that
  // test the negative difference would turn into a huge unsigned number.
  auto libraryDifference = [&](const std::string& a, const std::string& b) -> unsigned {
    auto millis = [&](const std::string& x) {
      // The flag -1 leaves it to mktime to find out whether daylight saving time applies.
      struct tm v = localOf(x, -1);
      return static_cast<long long>(std::mktime(&v)) * 1000 + std::stoi(x.substr(13, 3));
    };
    long long d = millis(b) - millis(a);
    return d <= 0 ? 0u : static_cast<unsigned>(d);
  };
  for (const auto& c : cases) {
    setenv("TZ", c.zone, 1);
    tzset();
    std::string mismatch;
    for (long long t = c.around - 7300; t < c.around + 7300 && mismatch.empty(); t += 173) {
      // The milliseconds fall from a to b, so the difference has to borrow from the seconds: 1999
      // seconds less 125 milliseconds is 1998875. The last stamp lies 90 minutes after the first,
      // so some pairs straddle the change, and the reversed pair e to a covers an end before its
      // start.
      const std::string a = stampOf(t, 250), b = stampOf(t + 1999, 125), e = stampOf(t + 5400, 0);
      for (const auto& [from, to] : {std::pair{a, b}, std::pair{a, e}, std::pair{b, e}, std::pair{e, a}})
        if (!ambiguous(from) && !ambiguous(to) &&
            ZVX_GetTimeDifference(from.c_str(), to.c_str()) != libraryDifference(from, to))
          mismatch = from + " -> " + to + ": " + std::to_string(ZVX_GetTimeDifference(from.c_str(), to.c_str())) +
                     " != " + std::to_string(libraryDifference(from, to));
    }
    EXPECT_EQ(mismatch, "") << c.zone;
  }
  // The same two stamps around the change, first without it, then with it.
  for (const auto& [zone, millis] : {std::pair{"UTC0", 7200000u}, std::pair{"CET-1CEST,M3.5.0,M10.5.0/3", 3600000u}}) {
    setenv("TZ", zone, 1);
    tzset();
    // From 01:30 to 03:30 is two hours in UTC, but in the CET zone the clocks jump from 02:00 to
    // 03:00 in between, leaving one. Both run on this thread, so nothing about the first zone may
    // be reused after tzset.
    EXPECT_EQ(ZVX_GetTimeDifference("1210328013000000", "1210328033000000"), millis) << zone;
  }
  setenv("TZ", "ZVX-2", 1);
  tzset();
}

TEST(UtilTime, AccountingTimeColumn) {
  // Times are taken over without a shift to local time. Milliseconds are the first three fraction
  // digits, cut and not rounded, and need a time of at least 12 characters: ".89" makes 11 and
  // gives 000. A wrong character among them still voids the whole stamp. Blanks and signs, as in "
  // 5" or "+3", are refused although common number parsers accept them, so each position must be a
  // digit. Days are checked against the month and the leap year.
  struct Case {
    const char* date;
    const char* time;
    std::string expect;
  } cases[] = {
      {"2008-03-04", "05:06:07.891", "1080304050607891"},
      {"2008-03-04", "05:06:07.891234", "1080304050607891"},
      {"2008-03-04", "05:06:07.89", "1080304050607000"},  // shorter than 12
      {"2008-03-04", "05:06:07", "1080304050607000"},
      {"2008-03-04", "", kZeros},
      {"", "05:06:07.891", kZeros},
      {nullptr, "05:06:07.891", kZeros},
      {"2008-03-04", nullptr, kZeros},
      {"bad", "05:06:07.891", kZeros},  // no time: no milliseconds either
      // Out of range or not digits: no stamp at all.
      {"2008-13-04", "05:06:07.891", kZeros},
      {"2008-02-30", "05:06:07.891", kZeros},
      {"2007-02-29", "05:06:07.891", kZeros},
      {"2008-02-29", "05:06:07.891", "1080229050607891"},
      {"2008-03-00", "05:06:07.891", kZeros},
      {"1899-12-31", "05:06:07.891", kZeros},
      {"9999-03-04", "05:06:07.891", kZeros},
      {"2008-03-04", "24:06:07.891", kZeros},
      {"2008-03-04", "05:60:07.891", kZeros},
      {"2008-03-04", "05:06:61.891", kZeros},
      {"2008-03-04", "05:06:07.8x1", kZeros},
      {"2008-03-04", " 5:06:07.891", kZeros},
      {"-008-03-04", "05:06:07.891", kZeros},
      {"2008-+3-04", "05:06:07.891", kZeros},
  };
  for (const auto& c : cases) {
    Column col(16);
    ZVX_SetAccountingTimeColumn(col.data(), c.date, c.time, 16);
    EXPECT_EQ(col.text(), c.expect) << (c.date ? c.date : "(null)") << " " << (c.time ? c.time : "(null)");
    EXPECT_TRUE(col.tailIntact());
  }
}

TEST(UtilTime, TimeDifference) {
  // Stamps are compared as whole times, not field by field: one second more and 50 milliseconds
  // less is 1000 - 50 = 950. An earlier end gives 0 even when its milliseconds are larger, as
  // -1000 + 400 is still below zero. 05:00:00.000 to 07:59:59.999 is three hours less one
  // millisecond, 10799999. All-zero, null, empty and unreadable stamps give 0 too, so 0 does not
  // prove that the times are equal.
  struct Case {
    const char* start;
    const char* end;
    unsigned int millis;
  } cases[] = {
      {"1080304050607100", "1080304050608050", 950},
      {"1080304050608100", "1080304050607100", 0},    // end one second earlier
      {"1080304050607100", "1080304050607350", 250},  // same second
      {"1080304050607350", "1080304050607100", 0},
      {"1080304050608100", "1080304050607500", 0},    // earlier end with larger milliseconds
      {"1080304050659900", "1080304050700100", 200},  // over a minute
      {"1080304235959000", "1080305000001000", 2000},  // over midnight
      {"1080304055959500", "1080304060000250", 750},   // over an hour
      {"1080304050000000", "1080304075959999", 10799999},  // two hours and their last second
      {"1080115050607100", "1080117050607100", 172800000},  // two days, from five other hours
      {"1080304050607100", "1080304050607100", 0},
      {"0000000000000000", "1080304050607100", 0},
      {"1080304050607100", "0000000000000000", 0},
      {nullptr, "1080304050607100", 0},
      {"1080304050607100", "", 0},
      {"1080304xx0607100", "1080304050607100", 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ZVX_GetTimeDifference(c.start, c.end), c.millis)
        << (c.start ? c.start : "(null)") << " -> " << (c.end ? c.end : "(null)");
}

// --- conversions -----------------------------------------------------------

TEST(UtilConvert, ReverseJXLongReversesTheFourBytes) {
  const unsigned char in[4] = {0x01, 0x02, 0x03, 0x04};
  int32_t value;
  // The value is filled and read back through memory, so the test checks byte positions and holds
  // on machines of either byte order.
  std::memcpy(&value, in, 4);
  int32_t reversed = ZVX_ReverseJXLong(value);
  unsigned char out[4];
  std::memcpy(out, &reversed, 4);
  EXPECT_EQ(out[0], 0x04);
  EXPECT_EQ(out[1], 0x03);
  EXPECT_EQ(out[2], 0x02);
  EXPECT_EQ(out[3], 0x01);
  EXPECT_EQ(ZVX_ReverseJXLong(ZVX_ReverseJXLong(-123456789)), -123456789);
  // The set top bit must travel as plain data: bytes 80 00 00 01 become 01 00 00 80. Sign
  // extension during a shift would leave extra bits set.
  EXPECT_EQ(static_cast<uint32_t>(ZVX_ReverseJXLong(static_cast<int32_t>(0x80000001u))), 0x01000080u);
}

TEST(UtilConvert, CodePageTranslationsReturnTheirText) {
  // The length passed is 9: seven bytes for "broker " and two for the accented character, without
  // the terminator. The array is writable because two of the functions receive just the text and
  // no separate output buffer.
  char text[] = "broker \xC3\xA9";
  char out[32];
  // These compare addresses, not contents: the functions hand back the input pointer itself.
  // Callers should therefore use the returned pointer and not rely on out, whose content is not
  // checked here. The last check makes sure that none of the four calls altered the text.
  EXPECT_EQ(ZVX_TranslateFromUTF8(out, text, 9, 0), text);
  EXPECT_EQ(ZVX_TranslateToUTF8(out, text, 9, 0), text);
  EXPECT_EQ(ZVX_Ascii2Ebcdic(text, 9), text);
  EXPECT_EQ(ZVX_Ebcdic2Ascii(text, 9), text);
  EXPECT_STREQ(text, "broker \xC3\xA9");
}

}  // namespace
