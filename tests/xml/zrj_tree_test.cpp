// The node tree, its strings and number checks, and the parser's handling of
// texts, attributes and external entities.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "xml_test_env.h"
#include "zrj.h"
#include "zvx_exception.h"
#include "zvx_new.h"
#include "zvx_test_support.h"

using zvxtest::Tree;

namespace {

// A null node becomes a visible text, so a missing child fails the comparison instead of crashing
// the test.
std::string text(const CZRJNode* n) { return n ? n->getText().c_str() : "<null>"; }
const CZRJNode* child(const CZRJNode* n, unsigned i) { return CZRJParser::getChild(n, i); }

}  // namespace

TEST(CZRJStringTest, SetAppendTransferAndEquality) {
  CZRJString s;
  EXPECT_TRUE(s.isEmpty());
  EXPECT_STREQ(s.c_str(), "");
  // A null source is refused, whereas an empty text with length 0, further down, is a valid value.
  EXPECT_FALSE(s.set(nullptr, 3));
  EXPECT_TRUE(s.set("abcdef", 3));
  EXPECT_STREQ(s.c_str(), "abc");
  // The length argument decides how much is taken, here de out of defg. The null and the
  // zero-length append that follow must change nothing, which leaves abcde.
  s.append("defg", 2);
  s.append(nullptr, 5);
  s.append("x", 0);
  EXPECT_STREQ(s.c_str(), "abcde");
  EXPECT_EQ(s.length(), 5u);
  // Appending a piece of itself.
  s.append(s.c_str(), 2);
  // The source pointer lay inside the string's own buffer, so its two characters have to survive
  // even if the append moves the text to a larger one.
  EXPECT_STREQ(s.c_str(), "abcdeab");

  CZRJString t;
  // The text moves instead of being copied: the source ends up empty, and its c_str() is still a
  // valid empty string.
  t.TransferFrom(s);
  EXPECT_STREQ(t.c_str(), "abcdeab");
  EXPECT_TRUE(s.isEmpty());
  EXPECT_STREQ(s.c_str(), "");

  CZRJString u;
  u.set("abcdeab", 7);
  EXPECT_TRUE(u == t);
  // Same length, but the last letter differs in case, so equality has to look at the characters
  // and respect case.
  u.set("abcdeaB", 7);
  EXPECT_FALSE(u == t);
  EXPECT_TRUE(u.set("", 0));
  EXPECT_TRUE(u.isEmpty());
}

TEST(CZRJStringTest, LongTextGrowsWithoutLoss) {
  CZRJString s;
  std::string expected;
  // The pieces are 2 to 5 characters long and add up to 23890, so the string has to grow many
  // times, and a character lost at any step shows in the final comparison.
  for (int i = 0; i < 5000; ++i) {
    char piece[8];
    std::snprintf(piece, sizeof piece, "%d,", i);
    s.append(piece, static_cast<unsigned>(std::strlen(piece)));
    expected += piece;
  }
  EXPECT_EQ(std::string(s.c_str()), expected);
}

TEST(CZRJStringTest, AllocationFailureLeavesTheStringAsItWas) {
  CZRJString s;
  s.set("keep", 4);
  // Arms the next allocation to fail. Setting 0 again right after the call keeps the checks below
  // from running into it.
  ZVX_Alloc::failNth(1);
  EXPECT_FALSE(s.set("replacement text", 16));
  ZVX_Alloc::failNth(0);
  // The failure is recorded for the thread; the caller handles it.
  EXPECT_EQ(ZVX_Exception_Handler::getHandler()->getExcType(), 11);
  // The record belongs to the thread, so without this it would still be pending when later tests
  // run here.
  ZVX_Exception_Handler::getHandler()->remove();
  // The old text can only survive if set() gets its new memory before it gives up the old.
  EXPECT_STREQ(s.c_str(), "keep");
}

struct ULongCase {
  const char* text;
  bool ok;
  unsigned long value;
};

TEST(CZRJStringTest, ConvertStringToULong) {
  // The upper limit is 4294967295, also where unsigned long is wider. A single leading plus is
  // allowed and a minus never is. An empty text and a lone plus count as 0, so a caller that wants
  // to refuse them has to check first. Leading zeros do not mean octal: 007 is 7.
  const ULongCase cases[] = {
      {"4294967295", true, 4294967295ul},
      {"4294967296", false, 0},
      {"99999999999999999999", false, 0},
      {"+12", true, 12},
      {"", true, 0},
      {"+", true, 0},
      {"1-2", false, 0},
      {"-1", false, 0},
      {"12a", false, 0},
      {"007", true, 7},
      {"++1", false, 0},
      {" 1", false, 0},
  };
  for (const ULongCase& c : cases) {
    unsigned long v = 12345;
    // The text is given as a begin and an end pointer, not as a terminated string.
    bool ok = CZRJString::convertStringToULong(c.text, c.text + std::strlen(c.text), v);
    EXPECT_EQ(ok, c.ok) << c.text;
    // After a refusal the value is not checked, so callers should not rely on it.
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

struct DoubleCase {
  const char* text;
  bool ok;
  double value;
};

TEST(CZRJStringTest, ConvertStringToDouble) {
  // The rules differ from the integer conversion: an empty text and a lone sign are refused here,
  // yet a lone dot is 0.0. Digits may be missing on one side of the dot, a sign may stand only in
  // front, and exponents such as 1e3 are not understood.
  const DoubleCase cases[] = {
      {".", true, 0.0},  {".5", true, 0.5}, {"5.", true, 5.0}, {"-2.25", true, -2.25},
      {"+3", true, 3.0}, {"-", false, 0},   {"+", false, 0},   {"1.2.3", false, 0},
      {"1-", false, 0},  {"1e3", false, 0}, {"", false, 0},
  };
  for (const DoubleCase& c : cases) {
    double v = 99;
    bool ok = CZRJString::convertStringToDouble(c.text, c.text + std::strlen(c.text), v);
    EXPECT_EQ(ok, c.ok) << c.text;
    if (c.ok) {
      EXPECT_DOUBLE_EQ(v, c.value) << c.text;
    }
  }
}

TEST(CZRJStringTest, Checks) {
  auto ul = [](const char* s) { return CZRJString::checkULong(s, s + std::strlen(s)); };
  auto in = [](const char* s) { return CZRJString::checkInteger(s, s + std::strlen(s)); };
  auto db = [](const char* s) { return CZRJString::checkDouble(s, s + std::strlen(s)); };
  // The three checks differ in what they let through: the unsigned one takes a plus but no minus,
  // the integer one a single minus, the double one also a single dot. A sign after the first
  // character is refused, as in 1+2 and 1.-5.
  EXPECT_TRUE(ul("+12"));
  EXPECT_FALSE(ul("-12"));
  EXPECT_FALSE(ul("1+2"));
  EXPECT_TRUE(in("-12"));
  EXPECT_FALSE(in("--1"));
  EXPECT_TRUE(db("-1.5"));
  EXPECT_FALSE(db("1.5."));
  EXPECT_FALSE(db("1.-5"));
}

TEST(CZRJStringListTest, UniqueKeepsFirstAppearance) {
  CZRJStringList list;
  CZRJString a, b;
  a.set("a", 1);
  b.set("b", 1);
  // With true, a text already in the list is skipped and its first position stays, so a, b, a
  // leaves two entries. The comparison is by content, since a is the same string both times.
  list.append(a, true);
  list.append(b, true);
  list.append(a, true);
  ASSERT_EQ(list.getLength(), 2u);
  EXPECT_STREQ(list.item(0)->c_str(), "a");
  EXPECT_STREQ(list.item(1)->c_str(), "b");
  EXPECT_EQ(list.item(2), nullptr);
  // With false nothing is looked up, so the same a is added again and the length becomes 3.
  list.append(a, false);
  EXPECT_EQ(list.getLength(), 3u);
}

TEST(CZRJTreeTest, ChildTextFollowsOwnTextInDocumentOrder) {
  Tree t("<a>x<b>y</b>z</a>");
  ASSERT_EQ(t.rc, ZRJERR_SUCC);
  // The text of a child is placed where the child stands between the parent's own pieces: x, then
  // y from b, then z.
  EXPECT_EQ(text(t.root), "xyz");
  EXPECT_EQ(text(child(t.root, 0)), "y");
  EXPECT_EQ(child(t.root, 0)->getParent(), t.root);
  EXPECT_EQ(t.root->getParent(), nullptr);
}

struct TrimCase {
  const char* xml;
  const char* text;
};

TEST(CZRJTreeTest, TextIsTrimmedPerRunOfCharacterData) {
  // An element ends a run, so p, q and r are trimmed separately and the blanks between them are
  // lost. An entity or character reference does not: trimming the pieces of a &amp; b one by one
  // would give a&b. Blanks inside a run stay, and CDATA is trimmed like other text.
  const TrimCase cases[] = {
      {"<a>  x  </a>", "x"},
      {"<a> </a>", ""},
      {"<a>\n\t x y \r\n</a>", "x y"},
      // Character data is joined across the parser's chunks before trimming.
      {"<a>a &amp; b</a>", "a & b"},
      {"<a> 1 &lt; 2 </a>", "1 < 2"},
      {"<a>x &#65; y</a>", "x A y"},
      {"<a><![CDATA[ c d ]]></a>", "c d"},
      {"<a> p <b> q </b> r </a>", "pqr"},
      {"<a>x<!-- note -->y<?pi data?>z</a>", "xyz"},
      {"<a>caf\xC3\xA9 \xE2\x82\xAC</a>", "caf\xC3\xA9 \xE2\x82\xAC"},
  };
  for (const TrimCase& c : cases) {
    Tree t(c.xml);
    ASSERT_EQ(t.rc, ZRJERR_SUCC) << c.xml;
    EXPECT_EQ(text(t.root), c.text) << c.xml;
  }
}

TEST(CZRJTreeTest, LongTextAcrossManyChunks) {
  std::string body;
  // The document holds 180000 bytes of text with an entity after each word, so the character data
  // arrives in many pieces. The expected result is 100000 characters.
  for (int i = 0; i < 20000; ++i) body += "word&amp;";
  Tree t("<a>" + body + "</a>");
  ASSERT_EQ(t.rc, ZRJERR_SUCC);
  std::string expected;
  for (int i = 0; i < 20000; ++i) expected += "word&";
  EXPECT_EQ(text(t.root), expected);
}

TEST(CZRJTreeTest, AttributesKeepDocumentOrderAndPrefixes) {
  Tree t("<r xmlns:p='urn:x'><p:item z='1' a='2' p:m='3'/><plain/></r>");
  ASSERT_EQ(t.rc, ZRJERR_SUCC);
  const CZRJNode* item = child(t.root, 0);
  EXPECT_STREQ(item->getTagName().c_str(), "p:item");
  ASSERT_EQ(item->getAttributesLength(), 3u);
  // The order is that of the document, not alphabetical, and names keep their prefix as written.
  EXPECT_STREQ(item->getAttributes()->item(0)->getName().c_str(), "z");
  EXPECT_STREQ(item->getAttributes()->item(1)->getName().c_str(), "a");
  EXPECT_STREQ(item->getAttributes()->item(2)->getName().c_str(), "p:m");
  EXPECT_STREQ(item->getAttributes()->item(2)->getValue().c_str(), "3");
  // An attribute prefix that no declaration binds makes the document an error.
  EXPECT_NE(Tree("<r><item q:m='3'/></r>").rc, ZRJERR_SUCC);
  const CZRJNode* plain = child(t.root, 1);
  // A node without attributes or children has no list at all. The length methods return 0 in that
  // case, but code that walks a list must test the pointer for null first.
  EXPECT_EQ(plain->getAttributes(), nullptr);
  EXPECT_EQ(plain->getAttributesLength(), 0u);
  EXPECT_EQ(plain->getChildren(), nullptr);
  EXPECT_EQ(plain->getChildrenLength(), 0u);
}

// Attribute names and values of every length up to a few blocks, ASCII and
// with a character above ASCII at each place, in many elements of one
// document (so that the texts lie at every offset of the parser's buffers):
// each is read back as its UTF-8 text.
TEST(CZRJTreeTest, AttributeTextsOfEveryLengthAndMix) {
  std::vector<std::pair<std::string, std::string>> cases;  // name, value
  // The leading n or m keeps the name valid when the text is empty, so length 0 tests an empty
  // value under a one-letter name.
  for (size_t n = 0; n <= 40; ++n) {
    std::string ascii;
    for (size_t i = 0; i < n; ++i) ascii += static_cast<char>('a' + i % 26);
    cases.push_back({"n" + ascii, ascii});
    // A two-byte and a three-byte character, and 0x7F as the highest single-byte one.
    for (const char* wide : {"\xC3\xA9", "\xE2\x82\xAC", "\x7F"})
      for (size_t at = 0; at < n; at += 3) {
        std::string mixed = ascii;
        // One byte is replaced by one to three, so the text after it moves by up to two places.
        mixed.replace(at, 1, wide);
        // XML names may not contain 0x7F, so for that character the name stays plain ASCII and
        // only the value carries it.
        cases.push_back({"m" + ascii.substr(0, at) + (wide[0] == '\x7F' ? "" : "\xC3\xA9"), mixed});
      }
  }
  std::string doc = "<r>";
  for (int round = 0; round < 8; ++round)
    for (const auto& [name, value] : cases) doc += "<e " + name + "='" + value + "'/>";
  doc += "</r>";
  Tree t(doc);
  ASSERT_EQ(t.rc, ZRJERR_SUCC);
  ASSERT_EQ(t.root->getChildrenLength(), 8 * cases.size());
  size_t i = 0;
  for (CZRJListNode* c = t.root->getChildren()->begin(); c; c = c->getNext(), ++i) {
    // The list of cases was written out 8 times in a row, so the remainder leads from an element
    // back to its case.
    const auto& [name, value] = cases[i % cases.size()];
    const CZRJAttrList* attributes = c->getNode()->getAttributes();
    ASSERT_NE(attributes, nullptr);
    ASSERT_EQ(attributes->getLength(), 1u);
    EXPECT_EQ(std::string(attributes->begin()->getName().c_str()), name) << i;
    // Lengths count bytes of UTF-8, not characters: an é adds 2.
    EXPECT_EQ(attributes->begin()->getName().length(), name.size()) << i;
    EXPECT_EQ(std::string(attributes->begin()->getValue().c_str()), value) << i;
    EXPECT_EQ(attributes->begin()->getValue().length(), value.size()) << i;
  }
}

TEST(CZRJTreeTest, DeepNestingBeyondTheLimitIsAParseError) {
  auto nested = [](unsigned depth) {
    std::string s;
    for (unsigned i = 0; i < depth; ++i) s += "<d>";
    s += "x";
    for (unsigned i = 0; i < depth; ++i) s += "</d>";
    return s;
  };
  // The limit is inclusive: exactly kMaxDepth open elements parse, one more is an error and leaves
  // no partial tree.
  Tree ok(nested(CZRJXMLHandler::kMaxDepth));
  EXPECT_EQ(ok.rc, ZRJERR_SUCC);
  Tree deep(nested(CZRJXMLHandler::kMaxDepth + 1));
  EXPECT_EQ(deep.rc, ZRJERR_PARSE_ERROR);
  EXPECT_EQ(deep.root, nullptr);
}

TEST(CZRJTreeTest, WideTreeIsFreedWithoutRecursion) {
  std::string s = "<r>";
  // Freeing these siblings by recursion from one to the next would nest 50000 calls and could
  // exhaust the stack.
  for (int i = 0; i < 50000; ++i) s += "<e a='1'><f/></e>";
  s += "</r>";
  Tree t(s);
  ASSERT_EQ(t.rc, ZRJERR_SUCC);
  EXPECT_EQ(t.root->getChildrenLength(), 50000u);
}

// Documents that need an external entity or DTD content do not parse, and the
// external file is never read.
TEST(CZRJParserSafetyTest, ExternalEntitiesAreNotRead) {
  zvxtest::TempDir dir;
  std::string secret = dir.file("secret.txt");
  zvxtest::writeFile(secret, "TOPSECRET");
  std::string dtd = dir.file("ext.dtd");
  zvxtest::writeFile(dtd, "<!ENTITY e 'FROMDTD'>");
  const std::string uri = "file://" + secret;
  // The ways tried are a general entity used in the text, a parameter entity expanded inside the
  // DTD, and an external DTD combined with an internal declaration. The file exists, so the errors
  // do not come from a missing one.
  const std::string cases[] = {
      "<!DOCTYPE a [<!ENTITY x SYSTEM '" + uri + "'>]><a>&x;</a>",
      "<!DOCTYPE a [<!ENTITY % p SYSTEM '" + uri + "'> %p;]><a/>",
      "<!DOCTYPE a PUBLIC '-//x//y' '" + uri + "' [<!ENTITY x SYSTEM '" + uri + "'>]><a>&x;</a>",
  };
  for (const std::string& xml : cases) {
    Tree t(xml);
    EXPECT_EQ(t.rc, ZRJERR_PARSE_ERROR) << xml;
    EXPECT_EQ(t.root, nullptr);
  }
  // An external DTD is never loaded: a document that only points to one parses,
  // and what the DTD declares does not reach the tree.
  Tree t("<!DOCTYPE a SYSTEM 'file://" + dtd + "'><a>ok</a>");
  ASSERT_EQ(t.rc, ZRJERR_SUCC);
  EXPECT_EQ(text(t.root), "ok");
  Tree u("<!DOCTYPE a SYSTEM 'file://" + dtd + "'><a>x&e;y</a>");
  // Both outcomes are accepted, a parse error or a tree without the entity; what may not happen is
  // that the text declared in the DTD shows up.
  if (u.root) {
    EXPECT_EQ(std::string(u.root->getText().c_str()).find("FROMDTD"), std::string::npos);
  }
}

TEST(CZRJParserSafetyTest, EntityExpansionIsBounded) {
  std::string xml = "<!DOCTYPE a [<!ENTITY l0 'xxxxxxxxxx'>";
  // Each level refers ten times to the one below. l0 has 10 characters, l1 has 100, and l9 would
  // expand to 10000000000.
  for (int i = 1; i <= 9; ++i) {
    xml += "<!ENTITY l" + std::to_string(i) + " '";
    for (int j = 0; j < 10; ++j) xml += "&l" + std::to_string(i - 1) + ";";
    xml += "'>";
  }
  xml += "]><a>&l9;</a>";
  Tree t(xml);
  EXPECT_EQ(t.rc, ZRJERR_PARSE_ERROR);
  // A few internal entities are fine.
  Tree small("<!DOCTYPE a [<!ENTITY n 'name'>]><a>&n; &n;</a>");
  ASSERT_EQ(small.rc, ZRJERR_SUCC);
  EXPECT_EQ(text(small.root), "name name");
}

// The bound counts the expansions of one document: a thread's reader parses
// many documents, each below the bound, and a document above it still fails.
TEST(CZRJParserSafetyTest, EntityExpansionIsBoundedPerDocument) {
  auto withReferences = [](int n) {
    std::string xml = "<!DOCTYPE a [<!ENTITY e 'x'>]><a>";
    for (int i = 0; i < n; ++i) xml += "&e;";
    return xml + "</a>";
  };
  const std::string below = withReferences(6000);
  // Three rounds make 18000 references in total, more than the 12000 that fail below in a single
  // document, so the count has to start again with each parse.
  for (int round = 0; round < 3; ++round) {
    Tree t(below);
    ASSERT_EQ(t.rc, ZRJERR_SUCC) << round;
    EXPECT_EQ(t.root->getText().length(), 6000u) << round;
  }
  Tree above(withReferences(12000));
  EXPECT_EQ(above.rc, ZRJERR_PARSE_ERROR);
  // A parse stopped by the bound must not spoil the next one on the same thread.
  Tree after(below);
  EXPECT_EQ(after.rc, ZRJERR_SUCC);
}

struct ParseCase {
  const char* xml;
  unsigned rc;
};

TEST(ZrjParseMessageTest, ResultCodes) {
  // Besides broken markup, a repeated attribute, a prefix without a declaration and a text of
  // blanks alone are parse errors.
  const ParseCase cases[] = {
      {"<a/>", ZRJERR_SUCC},           {"<?xml version='1.0' encoding='UTF-8'?><a/>", ZRJERR_SUCC},
      {"<a>", ZRJERR_PARSE_ERROR},     {"<a></b>", ZRJERR_PARSE_ERROR},
      {"not xml", ZRJERR_PARSE_ERROR}, {"<a x='1' x='2'/>", ZRJERR_PARSE_ERROR},
      {"<p:a/>", ZRJERR_PARSE_ERROR},  {"   ", ZRJERR_PARSE_ERROR},
  };
  for (const ParseCase& c : cases) {
    Tree t(c.xml);
    EXPECT_EQ(t.rc, c.rc) << c.xml;
    EXPECT_EQ(t.root != nullptr, c.rc == ZRJERR_SUCC) << c.xml;
  }

  CZRJNode* h = nullptr;
  EXPECT_EQ(zrjParseMessage(nullptr, 4, h), ZRJERR_INVALID_POINTER);
  EXPECT_EQ(zrjParseMessage("<a/>", 0, h), ZRJERR_INVALID_DATALEN);
  // Only the given bytes are parsed.
  EXPECT_EQ(zrjParseMessage("<a/>garbage", 4, h), ZRJERR_SUCC);
  ASSERT_NE(h, nullptr);
  // A handle that is already set is refused.
  CZRJNode* before = h;
  // The handle has to be null on entry. Overwriting it would lose the only pointer to the first
  // tree, so the call fails and leaves it untouched.
  EXPECT_EQ(zrjParseMessage("<b/>", 4, h), ZRJERR_INVALID_POINTER);
  EXPECT_EQ(h, before);
  EXPECT_EQ(zrjCloseHandle(h), ZRJERR_SUCC);
  // Closing also resets the caller's variable, which makes it fit for another parse.
  EXPECT_EQ(h, nullptr);
}

// Bytes no XML document may hold, anywhere in the given length: the parser
// would stop at a NUL and take the shorter document for the whole.
TEST(ZrjParseMessageTest, ForbiddenBytesAnywhereAreAParseError) {
  struct Case {
    std::string data;
    unsigned rc;
  };
  // Strings with a NUL need an explicit length, or the literal would end there; the 16 in the
  // first row covers 11 bytes, the NUL and 4 more. Tab, carriage return and line feed are the
  // control characters that pass.
  const Case cases[] = {
      {std::string("<a><b/></a>\0<c/>", 16), ZRJERR_PARSE_ERROR},
      {std::string("<a/>\0", 5), ZRJERR_PARSE_ERROR},
      {std::string("<a x='\0'/>", 10), ZRJERR_PARSE_ERROR},
      {"<a>\x01</a>", ZRJERR_PARSE_ERROR},
      {"<a>\x0B</a>", ZRJERR_PARSE_ERROR},
      {"<a>\x1F</a>", ZRJERR_PARSE_ERROR},
      {"<a>\t\r\n</a>", ZRJERR_SUCC},
      {"<a>\xC3\xBC</a>", ZRJERR_SUCC},
  };
  for (const Case& c : cases) {
    CZRJNode* h = nullptr;
    EXPECT_EQ(zrjParseMessage(c.data.data(), static_cast<unsigned>(c.data.size()), h), c.rc) << c.data;
    EXPECT_EQ(h != nullptr, c.rc == ZRJERR_SUCC);
    if (h) zrjCloseHandle(h);
  }
}

// Every control byte at every place of a document longer than one 8-byte word.
TEST(ZrjParseMessageTest, EachControlByteIsFoundWhereverItStands) {
  const std::string doc = "<a x='12345'>text here</a>";
  for (int byte = 0; byte < 0x20; ++byte) {
    const bool allowed = byte == 0x09 || byte == 0x0A || byte == 0x0D;
    // Nine neighbouring places, 13 to 21, cover each of the eight positions within a word.
    for (size_t at = 13; at < 22; ++at) {  // within the text, never touching the markup
      std::string data = doc;
      data[at] = static_cast<char>(byte);
      CZRJNode* h = nullptr;
      EXPECT_EQ(zrjParseMessage(data.data(), static_cast<unsigned>(data.size()), h),
                allowed ? ZRJERR_SUCC : ZRJERR_PARSE_ERROR)
          << "byte " << byte << " at " << at;
      if (h) zrjCloseHandle(h);
    }
  }
}

// A forbidden byte in any block of a document read in blocks of bytes, and
// in the words and bytes behind the last whole block.
TEST(ZrjParseMessageTest, AControlByteIsFoundInEveryBlockOfALongDocument) {
  const std::string text(100, 'x');
  const std::string doc = "<a>" + text + "</a>";  // 107 bytes: three blocks, a word and three bytes
  for (int byte : {0x00, 0x01, 0x1F}) {
    for (size_t at = 3; at < 3 + text.size(); ++at) {
      std::string data = doc;
      data[at] = static_cast<char>(byte);
      CZRJNode* h = nullptr;
      EXPECT_EQ(zrjParseMessage(data.data(), static_cast<unsigned>(data.size()), h), ZRJERR_PARSE_ERROR)
          << "byte " << byte << " at " << at;
      if (h) zrjCloseHandle(h);
    }
  }
  CZRJNode* h = nullptr;
  std::string blanks = doc;
  for (size_t at = 3; at < 3 + text.size(); at += 3) blanks[at] = "\t\r\n"[at % 3];
  EXPECT_EQ(zrjParseMessage(blanks.data(), static_cast<unsigned>(blanks.size()), h), ZRJERR_SUCC);
  if (h) zrjCloseHandle(h);
}

TEST(ZrjParseMessageTest, CloseHandleRefusesNullAndChildNodes) {
  Tree t("<a><b/></a>");
  ASSERT_EQ(t.rc, ZRJERR_SUCC);
  CZRJNode* c = t.root->getChildren()->item(0);
  // A child belongs to its parent's list, and freeing it alone would leave that list pointing at
  // released memory. The handle and the tree therefore stay as they are.
  EXPECT_EQ(zrjCloseHandle(c), ZRJERR_INVALID_HANDLE);
  EXPECT_EQ(c, t.root->getChildren()->item(0));
  EXPECT_EQ(t.root->getChildrenLength(), 1u);
  CZRJNode* none = nullptr;
  EXPECT_EQ(zrjCloseHandle(none), ZRJERR_INVALID_HANDLE);
}

// Threads parse and read their own trees at the same time.
TEST(ZrjParseMessageTest, ParallelParses) {
  std::vector<std::thread> threads;
  // Each thread writes only its own element, so no lock is needed, and the vector outlives the
  // threads because they are joined below.
  std::vector<int> good(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &good] {
      for (int i = 0; i < 50; ++i) {
        // The ids of the threads do not overlap, as 50 rounds stay below the step of 1000, so data
        // that strays between threads changes the result.
        std::string id = std::to_string(t * 1000 + i);
        Tree tree("<r><v n='" + id + "'>caf\xC3\xA9 " + id + "</v></r>");
        const char* n = nullptr;
        const char* v = nullptr;
        if (tree.rc == ZRJERR_SUCC && zrjGetString(tree.root, "v.@n", &n) == ZRJERR_SUCC &&
            zrjGetString(tree.root, "v", &v) == ZRJERR_SUCC && id == n && std::string(v) == "caf\xC3\xA9 " + id)
          ++good[t];
      }
    });
  }
  // The counters may be read only after the join, and destroying a thread that was not joined
  // would end the program.
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(good[t], 50) << t;
}

// An allocation that fails while the tree is built fails the parse (nothing is
// silently dropped), and the recorded failure is handled, not left pending.
TEST(ZrjParseMessageTest, AllocationFailureDuringTheParse) {
  const std::string xml = "<r a='1' b='2'><c>text &amp; more</c><d e='f'><g/></d>tail</r>";
  int failed = 0;
  // Moves the failure one allocation further each round, so the different steps of building the
  // tree are hit in turn. Once n is beyond what the parse needs, it succeeds.
  for (int n = 1; n <= 40; ++n) {
    CZRJNode* root = nullptr;
    ZVX_Alloc::failNth(n);
    unsigned rc = zrjParseMessage(xml.data(), static_cast<unsigned>(xml.size()), root);
    // Switched off before the checks, since a failure that was not used up could otherwise hit an
    // allocation made by them.
    ZVX_Alloc::failNth(0);
    if (rc == ZRJERR_SUCC) {
      ASSERT_NE(root, nullptr);
      // A success must be complete: the texts of c and tail are joined, and a dropped piece would
      // show here.
      EXPECT_STREQ(root->getText().c_str(), "text & moretail") << n;
      zrjCloseHandle(root);
    } else {
      ++failed;
      EXPECT_EQ(rc, ZRJERR_PARSE_ERROR) << n;
      EXPECT_EQ(root, nullptr) << n;
    }
    // -1 means that no failure is recorded for the thread, and it is expected after success and
    // error alike.
    EXPECT_EQ(ZVX_Exception_Handler::getHandler()->getExcType(), -1) << n;
  }
  // Guards the test itself: if the armed failures never took effect, each round would succeed and
  // prove nothing.
  EXPECT_GT(failed, 10);
}
