// Checks the message catalogue base/messages/ZVXMSGS against the identifier
// table and against the inserts the call sites pass.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "zvx_msgids.h"

namespace {

// Inserts each call site passes after the location key (%1), by index.
constexpr int kCallSiteInserts[ZVX_MESSAGE_COUNT] = {
    1, 3, 3, 1, 0, 1, 1, 0, 1, 1,  // 0
    1, 1, 0, 0, 0, 4, 2, 1, 2, 3,  // 10
    1, 2, 2, 2, 1, 1, 1, 2, 2, 1,  // 20
    1, 1, 1, 0, 1, 1, 0, 2, 3, 3,  // 30
    1, 1, 1, 2, 3, 3, 3, 3, 2, 1,  // 40
    0, 0, 1, 1, 0, 0, 2, 2, 2, 2,  // 50
    1, 2, 2, 0, 0, 0, 3, 0, 1, 0,  // 60
    1, 2, 2, 2, 3, 0, 3, 0, 1, 2,  // 70
    1, 0, 2, 1, 2, 3, 1, 1, 1, 1,  // 80
    0, 2, 1, 2, 1, 0, 1, 0, 2, 1,  // 90
    0, 2, 4, 2, 2, 2, 3, 2, 2, 2,  // 100
    2, 2, 2, 3, 1, 1, 3, 0, 3, 2,  // 110
    3, 2, 2, 2, 3, 1, 0, 4, 1, 1,  // 120
    1, 1, 2, 1, 2, 1, 3, 3, 3, 1,  // 130
    4, 2, 2, 2, 0, 0, 0, 0, 3, 0,  // 140
    0, 0, 0, 0, 0, 0, 3, 2, 2, 0,  // 150
    3, 2, 2, 2, 3, 3, 5, 2, 3, 3,  // 160
    1, 2, 2, 3,  // 170
};

constexpr size_t kMaxLine = 240;      // formatted line limit (buffer of 256)
constexpr size_t kInsertWidth = 12;   // assumed width of one insert
constexpr int kMaxInsert = 11;        // %1 plus at most ten inserts

// One message line of the catalogue, split at fixed columns. The unsplit line is kept at the same
// index in Catalogue::raw.
struct Entry {
  int lineNo;
  std::string id;
  std::string text;
};

struct Placeholders {
  std::vector<int> numbers;  // in order of appearance
  std::string error;         // empty when well formed
};

// Collects the placeholder numbers from left to right and stops at the first malformed one, so
// numbers may hold earlier ones even when error is set.
Placeholders scan(const std::string& text) {
  Placeholders p;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    // A doubled percent sign is literal text and takes no insert: "100%% done %1" gives just 1.
    if (i + 1 < text.size() && text[i + 1] == '%') {
      ++i;
      continue;
    }
    size_t j = i + 1;
    int n = 0;
    // Reads at most two digits, enough for kMaxInsert: "%11" is insert 11, and in "%110" the 0 is
    // plain text.
    while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j])) && j - i <= 2) {
      n = n * 10 + (text[j] - '0');
      ++j;
    }
    // Catches a percent sign without digits, the number 0 and numbers above 11.
    if (j == i + 1 || n < 1 || n > kMaxInsert) {
      p.error = "bad placeholder at offset " + std::to_string(i);
      return p;
    }
    p.numbers.push_back(n);
    // The loop's own increment then moves to the first character after the digits.
    i = j - 1;
  }
  return p;
}

// Length of the line once every %n is replaced by kInsertWidth characters.
size_t formattedLength(const std::string& id, const std::string& text) {
  // The identifier and the blank that follows it. Lengths are in bytes, so a multi-byte character
  // counts with each of its bytes.
  size_t len = id.size() + 1;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == '%') {
      ++len;
      ++i;
    } else if (text[i] == '%') {
      len += kInsertWidth;
      while (i + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1]))) ++i;
    } else {
      ++len;
    }
  }
  return len;
}

bool validUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    // The lead byte gives the number of continuation bytes; 9 marks a byte that cannot start a
    // character. These are 0x80 to 0xBF, which only continue one, 0xC0 and 0xC1, which would be
    // overlong, and those from 0xF5 up, beyond the Unicode range.
    size_t extra = c < 0x80 ? 0 : c >= 0xC2 && c < 0xE0 ? 1 : c >= 0xE0 && c < 0xF0 ? 2 : c >= 0xF0 && c < 0xF5 ? 3 : 9;
    // A sequence cut off by the end of the string is refused before its missing bytes are read: a
    // lone 0xC3 has extra 1 and size 1, and 0 + 1 >= 1.
    if (extra == 9 || (extra > 0 && i + extra >= s.size())) return false;
    for (size_t k = 1; k <= extra; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += extra + 1;
  }
  return true;
}

// The severity letter comes from the table at the same index, so a catalogue line with the right
// number but another letter does not match. Number 7 gives "ZVXA007" plus its letter. n has to be
// below ZVX_MESSAGE_COUNT.
std::string expectedId(int n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "ZVXA%03d%c", n, ZVX_MESSAGE_SEVERITIES[n]);
  return buf;
}

class Catalogue : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, and the tests share what it read. It makes no
  // assertion itself; each test checks opened first, as an unreadable file would leave its loops
  // nothing to check.
  static void SetUpTestSuite() {
    std::ifstream in(ZVX_SOURCE_DIR "/base/messages/ZVXMSGS", std::ios::binary);
    opened = in.is_open();
    std::string line;
    int lineNo = 0;
    while (std::getline(in, line)) {
      // Comment and blank lines count too, so the number is the one an editor shows.
      ++lineNo;
      if (line.empty() || line[0] == '#') continue;
      // The identifier takes columns 0 to 7, column 8 is the blank and the text starts at 9. A
      // line too short to have a text is still stored, so that LinesAreWellFormed can report it.
      entries.push_back({lineNo, line.substr(0, 8), line.size() > 9 ? line.substr(9) : ""});
      raw.push_back(line);
    }
  }
  static inline bool opened = false;
  static inline std::vector<Entry> entries;
  static inline std::vector<std::string> raw;
};

TEST_F(Catalogue, HasExactlyTheIdentifiersOfTheTableEachOnce) {
  ASSERT_TRUE(opened);
  // sizeof includes the terminating null of the severity string. The lengths must agree before the
  // loop below indexes the string through expectedId.
  ASSERT_EQ(sizeof ZVX_MESSAGE_SEVERITIES - 1, static_cast<size_t>(ZVX_MESSAGE_COUNT));
  std::map<std::string, int> seen;
  for (const auto& e : entries) ++seen[e.id];
  for (int n = 0; n < ZVX_MESSAGE_COUNT; ++n) {
    std::string id = expectedId(n);
    // operator[] adds a missing identifier with count 0, so it fails here. Erasing the known ones
    // leaves the strangers for the loop below; a wrong severity letter therefore shows up twice,
    // as a missing and as an unknown identifier.
    EXPECT_EQ(seen[id], 1) << id << " must appear exactly once";
    seen.erase(id);
  }
  for (const auto& [id, count] : seen) ADD_FAILURE() << "identifier not in the table (or wrong severity): " << id;
  EXPECT_EQ(entries.size(), static_cast<size_t>(ZVX_MESSAGE_COUNT));
}

TEST_F(Catalogue, LinesAreWellFormed) {
  ASSERT_TRUE(opened);
  for (size_t k = 0; k < entries.size(); ++k) {
    const Entry& e = entries[k];
    const std::string& line = raw[k];
    SCOPED_TRACE("line " + std::to_string(e.lineNo) + ": " + line);
    // Eight for the identifier, one blank and at least one character of text. This has to end the
    // test, because the next checks index line[8] and e.text[0].
    ASSERT_GE(line.size(), 10u);
    EXPECT_EQ(line[8], ' ');
    EXPECT_NE(e.text[0], ' ') << "one blank only after the identifier";
    EXPECT_NE(line.back(), ' ');
    EXPECT_TRUE(validUtf8(line));
    // The unsigned type keeps the bytes of multi-byte characters, 0x80 and up, from comparing as
    // negative. Tabs and a carriage return left by getline fail here.
    for (unsigned char c : line) EXPECT_GE(c, 0x20u) << "control character";
  }
}

TEST_F(Catalogue, InsertsMatchTheCallSites) {
  ASSERT_TRUE(opened);
  for (const auto& e : entries) {
    SCOPED_TRACE(e.id + " " + e.text);
    // The three digits after the four-letter prefix: "ZVXA105E" gives 105. The bound is asserted
    // next because n indexes kCallSiteInserts.
    int n = std::stoi(e.id.substr(4, 3));
    ASSERT_LT(n, ZVX_MESSAGE_COUNT);
    Placeholders p = scan(e.text);
    ASSERT_TRUE(p.error.empty()) << p.error;
    ASSERT_FALSE(p.numbers.empty());
    // %1 (the location) closes every text; the call site's inserts come in order.
    EXPECT_EQ(p.numbers.back(), 1);
    // Looks at the raw text, as the last placeholder could still be followed by other characters.
    // A closing "%11" fails too, since one digit follows the match.
    size_t last = e.text.rfind("%1");
    EXPECT_EQ(last + 2, e.text.size()) << "%1 must end the text";
    // Without the closing %1 the numbers must run 2, 3 and so on: "%2 of %3: %1" leaves {2, 3},
    // which needs a table value of 2.
    std::vector<int> own(p.numbers.begin(), p.numbers.end() - 1);
    for (size_t i = 0; i < own.size(); ++i) EXPECT_EQ(own[i], static_cast<int>(i) + 2) << "each insert once, in order";
    EXPECT_EQ(static_cast<int>(own.size()), kCallSiteInserts[n]) << "number of call-site inserts";
  }
}

// For a text with %2 and %1 the limit leaves 240 - 9 - 24 = 207 bytes of fixed text.
TEST_F(Catalogue, FormattedLinesFitTheMessageBuffer) {
  ASSERT_TRUE(opened);
  for (const auto& e : entries)
    EXPECT_LE(formattedLength(e.id, e.text), kMaxLine) << e.id;
}

// Texts that must say what the agent does and name the object and the reason
// where their call sites give them.
TEST_F(Catalogue, TextsSayWhatHappens) {
  ASSERT_TRUE(opened);
  struct Case {
    const char* id;
    const char* has;
    const char* hasNot;
  } cases[] = {
      {"ZVXA105E", "tried again at the next full cycle", "not retried"},
      {"ZVXA137E", "failed: %4", "system error"},
      {"ZVXA138E", "failed: %4", "system error"},
      {"ZVXA066W", "%2 of %3 could not be read: %4", "system error"},
      {"ZVXA156W", "could not be read: %4", nullptr},
      {"ZVXA160E", "for writing: %4", nullptr},
      {"ZVXA161E", "file %2 could not be written: %3", "text being written"},
      {"ZVXA168I", "ended after %4 occurrences", nullptr},
  };
  for (const Case& c : cases) {
    const Entry* found = nullptr;
    for (const auto& e : entries)
      if (e.id == c.id) found = &e;
    // Ends the test here, since the checks below dereference found.
    ASSERT_NE(found, nullptr) << c.id;
    EXPECT_NE(found->text.find(c.has), std::string::npos) << c.id << ": " << found->text;
    if (c.hasNot) {
      EXPECT_EQ(found->text.find(c.hasNot), std::string::npos) << c.id << ": " << found->text;
    }
  }
}

TEST(CataloguePlaceholders, ScannerRejectsMalformedPlaceholders) {
  struct Case {
    const char* text;
    bool ok;
    std::vector<int> numbers;
  } cases[] = {
      {"a %2 b %1", true, {2, 1}},
      {"100%% done %1", true, {1}},
      {"%11 x %1", true, {11, 1}},
      {"%0 x %1", false, {}},
      {"%12 x %1", false, {}},
      {"% x %1", false, {}},
      {"x %", false, {}},
  };
  for (const auto& c : cases) {
    Placeholders p = scan(c.text);
    EXPECT_EQ(p.error.empty(), c.ok) << c.text;
    // After an error scan may return the numbers it had read so far, so they are compared for
    // well-formed texts only.
    if (c.ok) {
      EXPECT_EQ(p.numbers, c.numbers) << c.text;
    }
  }
  // Identifier and blank 9, "ab " 3, one insert 12, a blank 1 and the other insert 12 make 37.
  EXPECT_EQ(formattedLength("ZVXA000I", "ab %2 %1"), 9u + 3 + 12 + 1 + 12);
}

}  // namespace
