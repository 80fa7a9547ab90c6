// The translator's pieces: the tag-attribute scanner, re-casing, value
// escaping and decoding, managed system names and the agentId line search.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "zvx_instance_files.h"
#include "zvx_param_text.h"
#include "zvx_translator_records.h"

namespace {

// The list becomes one string such as "a=;b=2;", so names, values and order are checked in a
// single comparison. An empty list gives an empty string.
std::string pairs(const std::vector<Attribute>& list) {
  std::string s;
  for (const Attribute& a : list) s += std::string(a.name) + "=" + a.value + ";";
  return s;
}

// getAttrs returns null when it has read the whole text and something else when it refuses it, so
// null means success throughout these tests.
TEST(GetAttrs, PairsInTextOrder) {
  // Blanks are allowed around the equals sign, and an attribute with an empty value is still
  // delivered as a pair. Named, decimal and hexadecimal references are all decoded, so the numbers
  // 9, x41 and 32 arrive as a tab, the letter A and a blank.
  struct Case {
    const char* text;
    const char* pairs;
  } cases[] = {
      {" alias=\"b1\"  collectNodeData = \"NO\"", "alias=b1;collectNodeData=NO;"},
      {"   \t\n ", ""},
      {"", ""},
      {" name   =   \"x y\"", "name=x y;"},
      {" a=\"\" b=\"2\"", "a=;b=2;"},
      {" v=\"&amp;&lt;&gt;&quot;&apos;&#9;&#x41;&#32;\"", "v=&<>\"'\tA ;"},
      {" v=\"caf&#233; \xe2\x82\xac\"", "v=caf\xc3\xa9 \xe2\x82\xac;"},
  };
  for (const Case& c : cases) {
    std::vector<Attribute> list;
    EXPECT_EQ(getAttrs(c.text, list), nullptr) << c.text;
    EXPECT_EQ(pairs(list), c.pairs) << c.text;
  }
  std::vector<Attribute> none;
  // A null text counts as a tag without attributes and not as an error.
  EXPECT_EQ(getAttrs(nullptr, none), nullptr);
  EXPECT_TRUE(none.empty());
}

TEST(GetAttrs, RefusesWhatItCannotHoldOrRead) {
  const std::string n63(63, 'n'), v63(63, 'v');
  std::vector<Attribute> list;
  // Name and value are both at their limit of 63 bytes here. The last loop of this test adds one
  // byte to each and expects a refusal.
  EXPECT_EQ(getAttrs((" " + n63 + "=\"" + v63 + "\"").c_str(), list), nullptr);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(std::string(list[0].value), v63);
  // 63 decoded bytes from a longer escaped text fit.
  std::string amp63;
  // The limit counts bytes after decoding. These 63 references take 315 bytes in the text and
  // still fit, because each becomes one ampersand.
  for (int i = 0; i < 63; ++i) amp63 += "&amp;";
  list.clear();
  EXPECT_EQ(getAttrs((" a=\"" + amp63 + "\"").c_str(), list), nullptr);
  EXPECT_EQ(std::string(list[0].value), std::string(63, '&'));

  const char* refused[] = {
      " alias='b1' name=\"B\"",  // single quotes carry no value
      " alias",                  // no value
      " alias=\"b1",             // no closing quote
      " alias\"b1\"",            // no "="
      " =\"b1\"",                // no name
      " a==\"1\"",
      " a=x\"1\"",
      " v=\"&foo;\"",     // an entity the file may not use
      " v=\"a & b\"",     // a bare ampersand
      " v=\"&#0;\"",      // a character XML cannot hold
      " v=\"&#1;\"",
      " v=\"&#x110000;\"",
      " v=\"&#xZ;\"",
      " v=\"&amp\"",
  };
  // The result alone is checked; what a refused text may already have put into the list is left
  // open.
  for (const char* text : refused) {
    std::vector<Attribute> l;
    EXPECT_NE(getAttrs(text, l), nullptr) << text;
  }
  for (const std::string& text : {" " + n63 + "n=\"v\"", " a=\"" + v63 + "v\"", " a=\"" + amp63 + "&amp;\""}) {
    std::vector<Attribute> l;
    EXPECT_NE(getAttrs(text.c_str(), l), nullptr) << text;
  }
}

// Just the first character is raised and the others are lowered, whatever they are: "n/a" becomes
// "N/a", and "1ABC" becomes "1abc" because a digit has no upper case.
TEST(CovertToStdConfig, FirstLetterUpperRestLower) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"archive", "Archive"}, {"SNAPSHOT", "Snapshot"}, {"aLL", "All"}, {"n/a", "N/a"}, {"", ""},
               {"1ABC", "1abc"}};
  char out[kAttributeArea];
  for (const Case& c : cases) {
    EXPECT_TRUE(covertToStdConfig(c.in, out));
    EXPECT_STREQ(out, c.out) << c.in;
  }
  // With the closing zero, 63 characters fill the output area exactly. At 64 the function must
  // return false and not write past the end, and it does the same for a null input.
  EXPECT_TRUE(covertToStdConfig(std::string(63, 'A').c_str(), out));
  EXPECT_FALSE(covertToStdConfig(std::string(64, 'A').c_str(), out));
  EXPECT_FALSE(covertToStdConfig(nullptr, out));
}

// Two things are required of an escaped value: it decodes to the original, and it holds nothing
// that the file reader would fold or take for the end of a value or tag.
TEST(ParamText, EscapedValuesDecodeToThemselves) {
  const std::string values[] = {"plain", "&<>\"'", "a  b   c", " lead", "trail ", "t\tn\nr\r", "&amp;",
                                "caf\xc3\xa9", ""};
  for (const std::string& v : values) {
    std::string escaped = zvx_xa::escapeValue(v);
    // The ampersand is missing from this set because the references themselves begin with it.
    EXPECT_EQ(escaped.find_first_of("<>\"'\t\n\r"), std::string::npos) << v;
    // A reader that folds white space would shorten two raw blanks to one. The escaped text may
    // therefore hold single blanks only, and the second blank of a pair becomes a reference, as
    // the "a  b" check below spells out.
    EXPECT_EQ(escaped.find("  "), std::string::npos) << v;
    std::string back;
    ASSERT_TRUE(zvx_xa::decodeValue(escaped, back)) << escaped;
    EXPECT_EQ(back, v);
  }
  EXPECT_EQ(zvx_xa::escapeValue("a  b"), "a &#32;b");
  EXPECT_TRUE(zvx_xa::writableValue("tab\tlf\ncr\r"));
  EXPECT_FALSE(zvx_xa::writableValue("bell\a"));
  // The length is given because a string built from the literal alone would stop before the zero
  // byte and the test would see a harmless "nul".
  EXPECT_FALSE(zvx_xa::writableValue(std::string("nul\0", 4)));
  EXPECT_TRUE(zvx_xa::writableValue("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"));
  EXPECT_FALSE(zvx_xa::writableValue("caf\xe9"));
  // The text ends after two bytes of a three-byte character, so an incomplete sequence at the very
  // end has to be noticed as well.
  EXPECT_FALSE(zvx_xa::writableValue("cut \xe2\x82"));
}

TEST(Msn, FormsAndFields) {
  // Empty pieces between colons count for nothing, so ":srv7:ZVXA" and "srv7::ZVXA:" both have two
  // fields and mean the default instance. Three fields make a named one, with ZVXA required in
  // third place and anything after it ignored. That is why "srv7:ZVXA:x" fails: its third field is
  // x.
  struct Case {
    const char* msn;
    bool valid;
    bool named;
    const char* instance;
  } cases[] = {
      {"srv7:ZVXA", true, false, ""},
      {":srv7:ZVXA", true, false, ""},
      {"srv7::ZVXA:", true, false, ""},
      {"ab:srv7:ZVXA", true, true, "ab"},
      {"ab:otherhost:ZVXA", true, true, "ab"},
      {"ab:srv7:ZVXA:x", true, true, "ab"},
      {"ab::srv7:ZVXA", true, true, "ab"},
      {"srv7:ZVXA:x", false, false, ""},
      {"", false, false, ""},
      {"ZVXA", false, false, ""},
      {"srv7:zvxa", false, false, ""},
      {"ab:srv7:zvxa", false, false, ""},
      {"ab:srv7:ZVX", false, false, ""},
  };
  for (const Case& c : cases) {
    zvx_xa::Msn m = zvx_xa::parseMsn(c.msn);
    EXPECT_EQ(m.valid, c.valid) << c.msn;
    EXPECT_EQ(m.named, c.named) << c.msn;
    EXPECT_EQ(m.instance, c.instance) << c.msn;
  }
  EXPECT_FALSE(zvx_xa::parseMsn(nullptr).valid);
  // The instance and host fields each have the limit of 63 bytes that attribute values have, and a
  // longer field makes the name invalid instead of being cut.
  EXPECT_TRUE(zvx_xa::parseMsn((std::string(63, 'a') + ":h:ZVXA").c_str()).valid);
  EXPECT_FALSE(zvx_xa::parseMsn((std::string(64, 'a') + ":h:ZVXA").c_str()).valid);
  EXPECT_FALSE(zvx_xa::parseMsn(("a:" + std::string(64, 'h') + ":ZVXA").c_str()).valid);
}

TEST(InstanceFiles, ShortHostNamesAndCandidates) {
  EXPECT_EQ(zvx_xa::shortHostName("srv7.site1"), "srv7");
  EXPECT_EQ(zvx_xa::shortHostName("srv7"), "srv7");
  // The name is cut at the first dot, except when that would leave nothing; a leading dot keeps
  // the whole text.
  EXPECT_EQ(zvx_xa::shortHostName(".hidden"), ".hidden");
  // A candidate for a named instance must start with this host's short name and "_vx_" and end in
  // exactly ".xml", which shuts out the backup, other hosts' files and temporary files. A "#" in
  // the instance part drops everything up to the character after it, so "x#yinst" gives "inst" and
  // "a#b" gives an empty name.
  struct Case {
    const char* entry;
    bool named;
    bool candidate;
    const char* instance;
  } cases[] = {
      {"zvx.xml", false, true, ""},
      {"zvx.xml", true, false, ""},  // a named instance never matches the default file
      {"srv7_vx_inst1.xml", false, false, ""},  // the default form resolves only to zvx.xml
      {"srv7_vx_inst1.xml", true, true, "inst1"},
      {"srv7_vx_x#yinst.xml", true, true, "inst"},
      {"srv7_vx_a#b.xml", true, true, ""},
      {"srv7_vx_.xml", true, true, ""},
      {"srv7_vx_inst1.XML", true, false, ""},
      {"zvxbkup.xml", true, false, ""},
      {"zvxbkup.xml", false, false, ""},
      {"other_vx_inst1.xml", true, false, ""},
      {"srv7_vx_...xml", true, false, ""},  // instance name ".." refused
      {"srv7_vx_a\x01.xml", true, false, ""},
      {"srv7_vx_inst1.xml.tmp.1.0", true, false, ""},
  };
  for (const Case& c : cases) {
    // The starting value is one that no case expects, so an accepted entry must really have set
    // the instance, even to an empty string.
    std::string instance = "unset";
    EXPECT_EQ(zvx_xa::candidateFile(c.entry, "srv7", c.named, &instance), c.candidate) << c.entry;
    if (c.candidate) {
      EXPECT_EQ(instance, c.instance) << c.entry;
    }
  }
  // The name becomes part of a file name, so a slash, ".." or a control character must not pass. A
  // dot inside a longer name is allowed.
  EXPECT_FALSE(zvx_xa::safeInstanceName("a/b"));
  EXPECT_FALSE(zvx_xa::safeInstanceName(".."));
  EXPECT_FALSE(zvx_xa::safeInstanceName("a\nb"));
  EXPECT_TRUE(zvx_xa::safeInstanceName("inst.1"));
}

std::string agentIdOf(const std::string& text) {
  FILE* f = tmpfile();
  fwrite(text.data(), 1, text.size(), f);
  // The search reads from the current position, so without going back to the start it would find
  // nothing. C also demands a repositioning between writing to a stream and reading from it.
  rewind(f);
  std::string id = zvx_xa::findAgentId(f);
  fclose(f);
  return id;
}

TEST(InstanceFiles, AgentIdLineSearch) {
  // The line search takes agentId when it is the first thing on a line or follows a closing quote,
  // but not right after the element name, where both form one piece. The value is decoded, loses
  // its blanks and is cut to four characters, so " a b " gives "ab" and "abcdef" gives "abcd". An
  // empty value stays empty and does not pick up the next quoted text.
  struct Case {
    const char* what;
    std::string text;
    const char* agentId;
  } cases[] = {
      {"own line", "<ZvxAgent version=\"701\"\n                  agentId=\"ab\"\n>", "ab"},
      {"cut to four", "<ZvxAgent\n agentId=\"abcdef\">", "abcd"},
      {"blanks removed", "<ZvxAgent\n agentId = \" a b \">", "ab"},
      {"after a quote", "<ZvxAgent version=\"701\" agentId=\"xy\">", "xy"},
      {"empty between its own quotes", "<ZvxAgent\n agentId=\"\" defaultRefreshInterval=\"300\">", ""},
      {"glued to the element name", "<ZvxAgent agentId=\"ab\">", ""},
      {"none", "<ZvxAgent version=\"701\">", ""},
      {"name alone at the end of a line", "<ZvxAgent\n agentId\n=\"ab\">", ""},
      {"decoded", "<ZvxAgent\n agentId=\"&amp;b\">", "&b"},
      {"later line", "<ZvxAgent agentId=\"no\"\n agentId=\"ok\">", "ok"},
      {"longer name is another piece", "<ZvxAgent\n agentIds=\"no\">", ""},
      {"long line in pieces", std::string(300, ' ') + "agentId=\"pq\"", "pq"},
  };
  for (const Case& c : cases) EXPECT_EQ(agentIdOf(c.text), c.agentId) << c.what;
}

}  // namespace
