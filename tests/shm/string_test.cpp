// 16-bit strings and their binary form, the timer, formatting and the dump.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "shm_support.h"
#include "zvx_exception.h"
#include "zvx_logger.h"
#include "zvx_new.h"
#include "zvx_shm_util.h"
#include "zvx_string.h"

using shmtest::Bytes;
using shmtest::hex;
using shmtest::hexOf;

namespace {

// Gives the bytes that put() writes for s. The buffer is four bytes longer than binarySize()
// claims, so a put() that writes too much shows up as a wrong offset instead of running out of
// room. The result is cut to what the cursor really moved over.
Bytes binaryOf(const ZVX_String& s) {
  Bytes out(s.binarySize() + 4, 0xAA);
  ZVX_Shm_Cursor c(static_cast<void*>(out.data()), out.size());
  EXPECT_TRUE(s.put(c));
  EXPECT_EQ(c.offset(), s.binarySize());
  out.resize(c.offset());
  return out;
}

TEST(ZvxCString, FunctionsOverZeroTerminatedArrays) {
  const ZVX_Char abc[] = {'a', 'b', 'c', 0};
  const ZVX_Char ab[] = {'a', 'b', 0};
  EXPECT_EQ(zvxlen(abc), 3u);
  EXPECT_EQ(zvxlen(nullptr), 0u);
  // The 9s mark untouched places, so a terminator written at d[2] would be seen.
  ZVX_Char d[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  zvxncpy(d, abc, 2);
  EXPECT_EQ(d[1], 'b');
  EXPECT_EQ(d[2], 9) << "zvxncpy adds no terminator";
  zvxcpy(d, ab);
  // d now holds "ab" followed by "abc", five characters.
  zvxcat(d, abc);
  EXPECT_EQ(zvxlen(d), 5u);
  // With unequal lengths the result is their difference, here 5 - 3 = 2.
  EXPECT_EQ(zvxcmp(d, abc), 2) << "lengths differ";
  EXPECT_EQ(zvxcmp(abc, abc), 0);
  ZVX_Char wide[4];
  // Unlike zvxncpy, this call ends its output: two characters are copied and a zero follows at
  // index 2.
  strtozvx(wide, "\xE9z", 2);
  EXPECT_EQ(wide[0], 0x00E9) << "narrow bytes widen by zero extension";
  EXPECT_EQ(wide[2], 0);
  char narrow[4];
  // 0x1241 keeps only its low byte 0x41, which is 'A'.
  const ZVX_Char high[] = {0x1241, 'b', 0};
  zvxtostr(narrow, high, 2);
  EXPECT_STREQ(narrow, "Ab") << "the low byte of each character";
}

// One string and its expected image, written as the text that hex() parses. The image is a 32-bit
// count of characters, the characters at 16 bits each, then a 16-bit zero that the count leaves
// out.
struct BinaryCase {
  const char* title;
  const char* narrow;  // null: built from a null pointer
  const char* bytes;
};

// The size is 4 + 2 * length + 2 bytes: 6 for an empty string and 12 for "abc".
const BinaryCase kBinaryCases[] = {
    {"null gives the empty string", nullptr, "00 00 00 00 00 00"},
    {"empty", "", "00 00 00 00 00 00"},
    {"abc", "abc", "03 00 00 00 61 00 62 00 63 00 00 00"},
    {"a high byte widens to U+00E9", "\xE9", "01 00 00 00 E9 00 00 00"},
};

class StringBinary : public ::testing::TestWithParam<BinaryCase> {};

TEST_P(StringBinary, WritesAndReadsItsBinaryForm) {
  const ZVX_String s(GetParam().narrow);
  ASSERT_TRUE(s.OK());
  const Bytes expected = hex(GetParam().bytes);
  EXPECT_EQ(s.binarySize(), expected.size());
  EXPECT_EQ(hexOf(binaryOf(s)), hexOf(expected));
  // Starts with other text, so get() has to replace a value and not just fill an empty string.
  ZVX_String back("something else");
  ZVX_Shm_Cursor c(static_cast<const void*>(expected.data()), expected.size());
  ASSERT_TRUE(back.get(c));
  EXPECT_EQ(c.offset(), expected.size());
  EXPECT_TRUE(back == s);
}

// The cases are named by index because gtest allows no blanks or punctuation such as '+' in a test
// name, and the titles have both.
INSTANTIATE_TEST_SUITE_P(Shm, StringBinary, ::testing::ValuesIn(kBinaryCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(ZvxString, ReadingStopsAtAnEmbeddedZeroAndSkipsTheTerminator) {
  // The length word says 3, so the form takes 4 + 3 * 2 + 2 = 12 bytes. The second character is
  // zero, which ends the value after "a". The terminator is 77 77 and is passed over without being
  // checked; the last byte, 05, lies beyond the form.
  const Bytes b = hex("03 00 00 00 61 00 00 00 63 00 77 77  05");
  ZVX_String s;
  ZVX_Shm_Cursor c(static_cast<const void*>(b.data()), b.size());
  ASSERT_TRUE(s.get(c));
  EXPECT_EQ(s.size(), 1u);
  EXPECT_TRUE(s == "a");
  EXPECT_EQ(c.offset(), 12u) << "the length word fixes how far the position moves";
}

// Each image is too short in its own way: four characters need 14 bytes but 12 are there; a length
// of FFFFFFFF, whose byte count would wrap in 32-bit arithmetic; three characters without their
// terminator; half a length word; nothing at all.
TEST(ZvxString, OverrunningLengthFailsWithoutReadingPastTheEnd) {
  for (const char* image : {"04 00 00 00 61 00 62 00 63 00 00 00", "FF FF FF FF 61 00", "03 00 00 00 61 00 62 00 63 00",
                            "01 00", ""}) {
    const Bytes b = hex(image);
    // A heap copy of exactly the bytes, so that a read past it is seen.
    std::unique_ptr<unsigned char[]> exact(new unsigned char[b.size() + 1]);
    // The data pointer of an empty vector may be null, which memcpy must not be given even for
    // zero bytes.
    if (!b.empty()) std::memcpy(exact.get(), b.data(), b.size());
    ZVX_String s("kept");
    ZVX_Shm_Cursor c(static_cast<const void*>(exact.get()), b.size());
    EXPECT_FALSE(s.get(c)) << image;
    EXPECT_FALSE(c.ok());
    EXPECT_EQ(c.offset(), 0u);
    EXPECT_TRUE(s == "kept") << "a failed read leaves the string";
  }
}

// A value read of up to kInline characters lies in the object (the hook
// cannot fail it); a longer one takes a buffer that the hook can fail. Either
// reads, copies, swaps, appends itself and compares as the same text.
TEST(ZvxString, ReadValuesShortAndLongBehaveAlike) {
  // The two lengths sit on either side of the inline limit, so one more character moves the value
  // into an allocated buffer.
  const std::string shortText(ZVX_String::kInline, 's'), longText(ZVX_String::kInline + 1, 'l');
  struct Case {
    const std::string* text;
    bool hookFailsIt;
  } cases[] = {{&shortText, false}, {&longText, true}};
  for (const Case& c : cases) {
    const char* text = c.text->c_str();
    const Bytes b = binaryOf(ZVX_String(text));
    // The earlier value decides which storage get() has to replace: none to speak of, a short text
    // or a long one.
    for (const char* start : {"", "x", "a longer text than any of the read values here, on the heap"}) {
      ZVX_String s(start);
      ZVX_Shm_Cursor cur(static_cast<const void*>(b.data()), b.size());
      ASSERT_TRUE(s.get(cur)) << text;
      EXPECT_TRUE(s == text) << start;
      EXPECT_STREQ(s.getcValue(), text);
      EXPECT_EQ(hexOf(binaryOf(s)), hexOf(b)) << "written back the same";
      ZVX_String copy(s), other("o");
      EXPECT_TRUE(copy == s);
      copy.swap(other);
      EXPECT_TRUE(other == text) << "swapped";
      EXPECT_TRUE(copy == "o");
      // After the first swap copy holds "o", so this one brings the text back into copy for the
      // append below.
      s.swap(copy);
      EXPECT_TRUE(s == "o");
      EXPECT_TRUE(copy == text);
      // The source pointer lies in the storage that the append may have to replace, so the old
      // characters must stay readable until they are copied.
      copy += copy.getwcValue();
      EXPECT_TRUE(copy == (*c.text + *c.text).c_str()) << "appending its own value";
    }
    ZVX_String read;
    ZVX_Shm_Cursor cur(static_cast<const void*>(b.data()), b.size());
    bool ok = false;
    // On a thread of its own: no failure of an earlier test is pending there.
    std::thread([&] {
      // Armed just before the read and disarmed just after it, so that no other allocation uses up
      // the failure.
      ZVX_Alloc::failNth(1);
      ok = read.get(cur);
      ZVX_Alloc::failNth(0);
      ZVX_Exception_Handler* handler = ZVX_Exception_Handler::getHandler();
      if (handler && handler->getExcType() == 11) handler->handleAndRemove("test");
    }).join();
    EXPECT_EQ(ok, !c.hookFailsIt) << text;
    // A failed allocation leaves the string unusable, whereas an image that is too short leaves
    // the old value in place. The cursor stays at its start in both cases.
    EXPECT_EQ(read.getStatus(), c.hookFailsIt ? ZVX_String::kUnusable : 0);
    EXPECT_EQ(cur.offset(), c.hookFailsIt ? 0u : b.size());
  }
}

TEST(ZvxString, WriteThatDoesNotFitWritesNothing) {
  const ZVX_String s("abc");
  // "abc" needs 12 bytes, so this buffer is one short. The length word alone would fit, yet not
  // even that may be written.
  Bytes b(11, 0xAA);
  ZVX_Shm_Cursor c(static_cast<void*>(b.data()), b.size());
  EXPECT_FALSE(s.put(c));
  EXPECT_EQ(b, Bytes(11, 0xAA));
  const Bytes ro(12, 0);
  // The pointer to const picks the read-only cursor. There is room for all 12 bytes, so only the
  // missing right to write can make put() fail.
  ZVX_Shm_Cursor readOnly(static_cast<const void*>(ro.data()), ro.size());
  EXPECT_FALSE(s.put(readOnly)) << "read-only bytes refuse writes";
}

TEST(ZvxString, NarrowAndUtf8Copies) {
  const ZVX_String e("\xE9");
  EXPECT_EQ(e.getwcValue()[0], 0x00E9);
  EXPECT_STREQ(e.getcValue(), "\xE9") << "the narrow copy gives back the bytes";
  EXPECT_STREQ(e.getcValue_U(), "\xC3\xA9") << "U+00E9 in UTF-8";
  const ZVX_Char euro[] = {0x20AC, 'x', 0};
  const ZVX_String w(euro);
  EXPECT_STREQ(w.getcValue_U(), "\xE2\x82\xAC" "x");
  EXPECT_STREQ(w(), "\xAC" "x") << "characters above 0xFF lose their high byte";
}

// The prefixes are the whole copies' starts, a character never split.
TEST(ZvxString, PrefixCopiesAreTheStartsOfTheWholeCopies) {
  // The low bytes are 61, 3D, 00, 62 and AC. The narrow copy therefore reads "a=" and ends at the
  // zero byte, however many more characters are asked for.
  const ZVX_Char pair[] = {'a', 0xD83D, 0xDE00, 'b', 0x20AC, 0};  // a, U+1F600, b, euro sign
  const ZVX_String w(pair);
  // n counts 16-bit units, not whole characters: the pair takes two of them, and the text has
  // five. The case with 9 asks for more than there is and gets the whole text.
  struct Case {
    uint32_t n;
    const char* narrow;
    const char* utf8;
  } cases[] = {
      {0, "", ""},
      {1, "a", "a"},
      {2, "a=", "a\xEF\xBF\xBD"},  // half a pair stands for itself as U+FFFD
      {3, "a=", "a\xF0\x9F\x98\x80"},  // the low byte of 0xDE00 ends the narrow copy
      {5, "a=", "a\xF0\x9F\x98\x80" "b\xE2\x82\xAC"},
      {9, "a=", "a\xF0\x9F\x98\x80" "b\xE2\x82\xAC"},
  };
  for (const auto& c : cases) {
    // A 16-bit unit takes at most three bytes in UTF-8, and a pair takes four for its two units,
    // so 3 * n + 1 holds any prefix and its terminator.
    std::vector<char> narrow(c.n + 1, '#'), utf8(3 * c.n + 1, '#');
    w.narrowPrefix(narrow.data(), c.n);
    w.utf8Prefix(utf8.data(), c.n);
    EXPECT_STREQ(narrow.data(), c.narrow) << c.n;
    EXPECT_STREQ(utf8.data(), c.utf8) << c.n;
    if (c.n >= w.size()) {
      EXPECT_STREQ(utf8.data(), w.getcValue_U()) << "the whole text";
      EXPECT_STREQ(narrow.data(), w.getcValue());
    }
  }
  ZVX_Alloc::failNth(1);
  // Building from narrow text allocates even for three characters, so the armed hook fails it.
  ZVX_String unusable("abc");
  ZVX_Alloc::failNth(0);
  // With no agent's handler, the failure stays on the thread: taken off, so
  // that a later failure in this process is a new one.
  ZVX_Exception_Handler* handler = ZVX_Exception_Handler::getHandler();
  if (handler && handler->getExcType() == 11) handler->handleAndRemove("test");
  // Filled beforehand, so an empty result shows that the call wrote a terminator for the unusable
  // string.
  char out[16] = "#";
  unusable.narrowPrefix(out, 3);
  EXPECT_STREQ(out, "");
  unusable.utf8Prefix(out, 3);
  EXPECT_STREQ(out, "");
}

TEST(ZvxString, ComparisonAssignmentAndConcatenation) {
  const ZVX_String ab("ab");
  EXPECT_TRUE(ab == "ab");
  EXPECT_FALSE(ab == "abc");
  EXPECT_TRUE(ab != "abc");
  EXPECT_TRUE(ZVX_String("\xE9") == "\xE9");
  ZVX_String s = ab + "c";
  EXPECT_TRUE(s == "abc");
  // A null pointer counts as empty text in +, += and assignment, and leaves the string usable.
  EXPECT_TRUE(ab + static_cast<const ZVX_Char*>(nullptr) == ab);
  s += s;
  EXPECT_TRUE(s == "abcabc") << "appending itself";
  s += "";
  s += static_cast<const char*>(nullptr);
  EXPECT_EQ(s.size(), 6u);
  // The source is the string's own buffer, which must not be given up before it is copied.
  s = s.getwcValue();
  EXPECT_TRUE(s == "abcabc") << "assigning its own value";
  s = static_cast<const char*>(nullptr);
  EXPECT_EQ(s.size(), 0u);
  EXPECT_TRUE(s.OK());
  EXPECT_TRUE(ZVX_String(ab + ab) == "abab");
}

// Two strings are equal exactly when their characters are: every length a
// word compare cuts differently, a difference at every place, and a value
// read inline against the same value in a buffer.
TEST(ZvxString, EqualityLooksAtEveryCharacter) {
  for (size_t n : {0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 24, 31, 36, 39, 40, 41, 300}) {
    const std::string text(n, 'a');
    const ZVX_String made(text.c_str());
    const Bytes b = binaryOf(made);
    ZVX_String read;
    ZVX_Shm_Cursor cur(static_cast<const void*>(b.data()), b.size());
    ASSERT_TRUE(read.get(cur)) << n;
    EXPECT_TRUE(read == made) << n;
    EXPECT_TRUE(made == read) << n;
    // Only the length differs here, since the shorter text is the start of the longer one.
    EXPECT_FALSE(made == ZVX_String((text + "a").c_str())) << n;
    for (size_t at = 0; at < n; ++at) {
      std::string other = text;
      // One changed character keeps the lengths equal, so the comparison has to look at the
      // characters to tell the two apart. With n = 0 this loop does not run.
      other[at] = 'b';
      EXPECT_FALSE(made == ZVX_String(other.c_str())) << n << " differing at " << at;
      EXPECT_FALSE(read == ZVX_String(other.c_str())) << n << " differing at " << at;
    }
  }
}

TEST(ZvxString, CopyToAndEquivalence) {
  const ZVX_String abc("abc");
  ZVX_Char d[10] = {7, 7, 7, 7, 7, 7, 7, 7, 7, 7};
  abc.copyTo(d, 2);
  EXPECT_EQ(d[0], 'a');
  EXPECT_EQ(d[1], 'b');
  EXPECT_EQ(d[2], 7) << "no terminator when n <= length";
  // With room to spare, three characters and one zero are written and the rest is left alone, so
  // d[4] keeps its 7; there is no padding as with strncpy.
  abc.copyTo(d, 10);
  EXPECT_EQ(d[2], 'c');
  EXPECT_EQ(d[3], 0);
  EXPECT_EQ(d[4], 7);
  // The comparison ignores case but not length, and a null pointer matches nothing.
  EXPECT_EQ(abc.isEquivalent("ABC"), 1);
  EXPECT_EQ(abc.isEquivalent("abcd"), 0);
  EXPECT_EQ(abc.isEquivalent(nullptr), 0);
  EXPECT_EQ(ZVX_String("").isEquivalent(""), 1);
}

TEST(ZvxString, AllocationFailureMakesItUnusable) {
  zvxtest::MessageCapture capture;
  ZVX_Logger logger;
  // The logger has to be in place before the allocation fails, because the message comes out of
  // the constructor. It is a local object, so the global pointer is cleared again before the
  // checks.
  pLogger = &logger;
  ZVX_Alloc::failNth(1);
  ZVX_String s("abc");
  ZVX_Alloc::failNth(0);
  pLogger = nullptr;
  EXPECT_FALSE(s.OK());
  EXPECT_EQ(s.getStatus(), 301);
  EXPECT_EQ(s.getcValue(), nullptr);
  // The 12 bytes of "abc" would fit in 16, so it is the state of the string that makes put() fail.
  Bytes b(16, 0);
  ZVX_Shm_Cursor c(static_cast<void*>(b.data()), b.size());
  EXPECT_FALSE(s.put(c));
  EXPECT_FALSE(s.get(c));
  EXPECT_EQ(c.offset(), 0u);
#ifdef ZVX_SHM_REDUCED
  EXPECT_TRUE(capture.messages().empty()) << "the reduced build only changes the status";
#else
  // Asserted, not just expected, because the next lines index the first message.
  ASSERT_EQ(capture.count(ZVXA104E), 1);
  EXPECT_EQ(capture.messages()[0].key, "zvxcglbl.001");
  EXPECT_EQ(capture.messages()[0].inserts, "|9517");
#endif
}

struct ElapsedCase {
  _TimeStamp from, to, expected;
};

// The first case borrows a second: 12 - 10 - 1 = 1 and 100 + 1000 - 900 = 200. An end before the
// start gives zero, not a wrapped value. The last case lies above 2^31, where a signed comparison
// would take the end for the earlier time.
TEST(ZvxTimer, ElapsedTimeComparesUnsigned) {
  const ElapsedCase cases[] = {
      {{10, 900}, {12, 100}, {1, 200}},
      {{10, 500}, {10, 400}, {0, 0}},
      {{10, 0}, {9, 999}, {0, 0}},
      {{0, 0}, {4000000000u, 5}, {4000000000u, 5}},
  };
  for (const auto& c : cases) {
    const _TimeStamp r = ZVX_Timer::elapsedTime(c.from, c.to);
    EXPECT_EQ(r.seconds, c.expected.seconds);
    EXPECT_EQ(r.milliseconds, c.expected.milliseconds);
  }
  const _TimeStamp now = ZVX_Timer::nowTime();
  EXPECT_LT(now.milliseconds, 1000u);
  EXPECT_GT(now.seconds, 1700000000u);
}

TEST(ZvxFormat, MessagesAndErrors) {
  EXPECT_TRUE(ZVX_Format_Message("%s-%d", "a", 7) == "a-7");
  EXPECT_EQ(ZVX_Format_Message(nullptr).size(), 0u);
  const std::string big(2000, 'x');
  EXPECT_EQ(ZVX_Format_Message("%s", big.c_str()).size(), 1023u) << "cut at 1023";
  // 1022 + 2 bytes is one over the limit of 1023. A plain cut would keep the first byte of the
  // last character, so the whole character goes and 1022 remain.
  const std::string utf8 = std::string(1022, 'x') + "\xC3\xA9";
  EXPECT_EQ(ZVX_FormatText("%s", utf8.c_str()).size(), 1022u) << "never inside a UTF-8 character";
  // Set right before the call, since library calls in between may change errno. The argument 0
  // means the current errno; the 2 further down is used as the error number itself.
  errno = 13;
  const ZVX_String e = ZVX_GetLastError(0);
  EXPECT_EQ(std::string(e.getcValue()), std::string("Error 13. ") + std::strerror(13));
  EXPECT_EQ(std::string(ZVX_GetLastError(2).getcValue()), std::string("Error 2. ") + std::strerror(2));
}

TEST(ZvxDump, LinesOfEightBytes) {
  // Ten bytes give the title, one full line and one line of two bytes.
  const unsigned char bytes[10] = {0x52, 0x43, 0x52, 0x44, 0, 0, 0, 0, 0x41, 0x01};
  const auto lines = ZVX_DumpLines(bytes, 10, "Title");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Title");
  char addr[32];
  // The address differs from run to run, so the expected text is built from the pointer.
  std::snprintf(addr, sizeof addr, "%#llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(bytes)));
  EXPECT_EQ(lines[1], std::string("| ") + addr + " | 52 43 52 44 00 00 00 00  | RCRD.... |");
  std::snprintf(addr, sizeof addr, "%#llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(bytes + 8)));
  // Each of the six missing bytes leaves three blanks, and one more stands before the bar: 6 * 3 +
  // 1 = 19. The byte 01 cannot be printed and shows as a dot.
  EXPECT_EQ(lines[2], std::string("| ") + addr + " | 41 01" + std::string(19, ' ') + " | A.       |")
      << "18 blanks of hexadecimal padding after the last pair's blank, 6 of text";
  EXPECT_TRUE(ZVX_DumpLines(nullptr, 10, "Title").empty()) << "nothing, not even the title";
  // A length of zero still gives the title line. Without a title, a negative length gives no line
  // at all.
  EXPECT_EQ(ZVX_DumpLines(bytes, 0, "Title").size(), 1u);
  EXPECT_EQ(ZVX_DumpLines(bytes, -3, nullptr).size(), 0u);
}

}  // namespace
