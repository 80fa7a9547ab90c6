// The configuration library: strings, arrays, the model, and the stream's
// parser and writer (round trip, and a table of malformed streams).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <zvxfw/zow_config.h>
#include <zvxfw/zow_stream.h>
#include <zvxfw/zow_string.h>
#include <zvxfw/zow_util.h>

namespace {

// Exercises the configuration library from the bottom up: strings that know whether a value was
// given, the model of instances, sections and entries, then the parser and writer that turn a
// model into text and back. The stream tests build a model or a text, pass it through one or both,
// and compare results, including that a refusal leaves the output as it was. Later tests cover the
// choice of the configuration directory and parse the example in the framework's README.
TEST(ZowString, ValueGivenOrNot) {
  // Without a value the string equals nullptr but not "". The model relies on the difference to
  // tell a section without an ID from one with an empty ID.
  ZOW::String never;
  EXPECT_TRUE(never == nullptr);
  EXPECT_FALSE(never == "");
  ZOW::String empty("");
  EXPECT_FALSE(empty == nullptr);
  EXPECT_TRUE(empty == "");
  ZOW::String fromNull(static_cast<const char*>(nullptr));
  EXPECT_TRUE(fromNull == nullptr);
  ZOW::String s("abc");
  // The count is an upper bound: two of the four characters are taken here, giving "abcde". The
  // next call allows 10 but has only "xy" to add, so the length becomes 7.
  s.append(ZOW::String("defg"), 2);
  EXPECT_TRUE(s == "abcde");
  s.append(ZOW::String("xy"), 10);
  EXPECT_EQ(s.length(), 7u);
  EXPECT_STREQ(static_cast<const char*>(s.c_str()), "abcdexy");
  EXPECT_EQ(ZOW::String::compare(ZOW::String("a"), ZOW::String("a")), 0);
  EXPECT_NE(ZOW::String::compare(ZOW::String("a"), ZOW::String("b")), 0);
  ZOW::String copy = s;
  // Assigning to the copy must not reach the original, whether or not the two share storage.
  copy.assign("other");
  EXPECT_TRUE(s == "abcdexy");
}

TEST(ZowArray, IndexOutOfRangeThrows) {
  ZOW::AgentConfig model;
  // A model without instances gives an empty array, for which even index 0 is out of range.
  ZOW::Array<ZOW::String> names = model.getInstanceNames();
  try {
    (void)names[0];
    FAIL() << "no exception";
  } catch (const ZOW::IndexOutOfBoundsException& e) {
    // The text must begin with "line: " and name a file further on, so it tells where the
    // exception was raised.
    EXPECT_EQ(std::string(e.what()).rfind("line: ", 0), 0u) << e.what();
    EXPECT_NE(std::string(e.what()).find("file: "), std::string::npos) << e.what();
  }
}

TEST(ZowModel, InstancesSectionsAndEntriesKeepTheirOrder) {
  ZOW::AgentConfig model;
  ZOW::InstanceConfig* a = model.createInstance("a");
  ASSERT_NE(a, nullptr);
  // A second instance of the same name is refused with null, and the first one stays as it was.
  EXPECT_EQ(model.createInstance("a"), nullptr);
  model.createInstance("");
  ZOW::ConfigSection* s = a->addSection("S");
  // The pointer in s is used again after this second section is added, so adding sections must not
  // move the ones already there.
  a->addSection("T")->setID("id");
  s->writeEntry("k", "1");
  // The model accepts a repeated key and the lookup returns the first value, "1". The parser is
  // stricter and refuses a repeated key in a stream.
  s->writeEntry("k", "2");
  ZOW::String v;
  EXPECT_TRUE(s->getEntryValue("k", v));
  EXPECT_TRUE(v == "1");
  ZOW::String untouched("keep");
  // A lookup that fails must leave the caller's string alone, so a default can be put there
  // beforehand.
  EXPECT_FALSE(s->getEntryValue("missing", untouched));
  EXPECT_TRUE(untouched == "keep");
  EXPECT_EQ(a->getNumSections(), 2u);
  EXPECT_TRUE(a->getSection(1)->getID() == "id");
  EXPECT_TRUE(a->getSection(0)->getID() == nullptr);
  // Unlike the array's index operator, getSection() answers an index past the end with null and
  // does not throw.
  EXPECT_EQ(a->getSection(2), nullptr);
  ZOW::Array<ZOW::String> names = model.getInstanceNames();
  ASSERT_EQ(names.size(), 2u);
  EXPECT_TRUE(names[0] == "a");
  EXPECT_TRUE(names[1] == "");
}

// Every byte but NUL in names, IDs and values survives the writer and the parser.
TEST(ZowStream, WriterAndParserRoundTrip) {
  std::string every;
  // Gives 255 bytes, 1 to 255. NUL is left out, as it would end the C string that each use below
  // is built from.
  for (int c = 1; c < 256; ++c) every += static_cast<char>(c);
  ZOW::AgentConfig model;
  ZOW::InstanceConfig* inst = model.createInstance(ZOW::String(every.c_str()));
  ZOW::ConfigSection* s = inst->addSection("Sec_1.x-y");
  s->setID(ZOW::String(every.c_str()));
  s->writeEntry("value", ZOW::String(every.c_str()));
  s->writeEntry("empty", "");
  // The parser refuses raw control characters, so each \x01 byte has to be written as a
  // four-character escape. A quarter of the bound less 20 bytes thus fills the bound less 80
  // characters, which leaves room for the key, the equals sign and the quotes.
  s->writeEntry("long", ZOW::String(std::string(ZOW::ConfigParser::kMaxRecordBytes / 4 - 20, '\x01').c_str()));
  // A section with no ID and one with an empty ID must still differ after the round trip; both are
  // checked below.
  inst->addSection("NoId");
  inst->addSection("EmptyId")->setID("");
  model.createInstance("second")->addSection("X");

  ZOW::String text;
  ASSERT_TRUE(ZOW::ConfigWriter(false).writeStream(model, text));
  ZOW::AgentConfig back;
  ZOW::ConfigParser parser;
  ASSERT_TRUE(parser.parseConfigFromStream(text, back)) << parser.errorLine() << ": " << parser.errorText();
  ZOW::String again;
  ASSERT_TRUE(ZOW::ConfigWriter(false).writeStream(back, again));
  // Writing the parsed model again must give the same bytes, which covers names, order and escapes
  // in one comparison.
  EXPECT_EQ(again.str(), text.str());

  ZOW::InstanceConfig* b = back.getInstance(ZOW::String(every.c_str()));
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->getNumSections(), 3u);
  ZOW::String v;
  ASSERT_TRUE(b->getSection(0)->getEntryValue("value", v));
  EXPECT_EQ(v.str(), every);
  EXPECT_EQ(b->getSection(0)->getID().str(), every);
  EXPECT_FALSE(b->getSection(1)->getID().hasValue());
  EXPECT_TRUE(b->getSection(2)->getID() == "");

  ZOW::String withHeader;
  ASSERT_TRUE(ZOW::ConfigWriter(true).writeStream(model, withHeader));
  EXPECT_EQ(withHeader.str().rfind("# ", 0), 0u);
  // The header is a single comment line: after the first newline, the text matches the one written
  // without it.
  EXPECT_EQ(withHeader.str().substr(withHeader.str().find('\n') + 1), text.str());
}

TEST(ZowStream, ReadsTheDocumentedForm) {
  // Mixes the freedoms of the format: a comment, CR LF and blank lines, leading and trailing
  // blanks, spaces around "=" or none, blanks inside the brackets, an empty value, and a last line
  // without a newline.
  const char* text =
      "# comment\r\n"
      "\n"
      "  instance \"i1\"  \n"
      "[ZvxAgent]\n"
      "\tkey1 =\"a \\\"b\\\" \\\\ \\n\\t\\r\\x41\"\n"
      "[ MonitorBroker   \"B 1\" ]\n"
      "k-2.x=\"\"\n"
      "instance \"\"\n"
      "[S]";
  ZOW::AgentConfig model;
  ZOW::ConfigParser parser;
  ASSERT_TRUE(parser.parseConfigFromStream(text, model)) << parser.errorLine() << ": " << parser.errorText();
  ZOW::InstanceConfig* i1 = model.getInstance("i1");
  ASSERT_NE(i1, nullptr);
  ZOW::String v;
  ASSERT_TRUE(i1->getSection(0)->getEntryValue("key1", v));
  // The escapes become a quote, a backslash, newline, tab and carriage return, and \x41 becomes
  // "A", as 0x41 is 65.
  EXPECT_EQ(v.str(), "a \"b\" \\ \n\t\rA");
  EXPECT_TRUE(i1->getSection(1)->getName() == "MonitorBroker");
  EXPECT_TRUE(i1->getSection(1)->getID() == "B 1");
  ASSERT_TRUE(i1->getSection(1)->getEntryValue("k-2.x", v));
  EXPECT_TRUE(v == "");
  ASSERT_NE(model.getInstance(""), nullptr);
  // The section on the last line counts although no newline ends it.
  EXPECT_EQ(model.getInstance("")->getNumSections(), 1u);

  ZOW::AgentConfig empty;
  // To the parser an empty stream is valid and simply holds no instances; it is vx_xa that turns
  // it down with status 4.
  EXPECT_TRUE(parser.parseConfigFromStream("", empty));
  EXPECT_EQ(empty.getInstanceNames().size(), 0u);
}

// Malformed streams: each is refused at its line, and the model is unchanged.
TEST(ZowStream, MalformedStreamsAreRefusedWithTheirLine) {
  const std::string ok = "instance \"i\"\n[S]\n";
  struct Case {
    // Kept as std::string because one case holds a NUL. That literal gets its length, 10,
    // explicitly: k, blank, =, blank, quote, a, NUL, b, quote and newline. The split literal
    // "a\x01" "b" keeps the b from being read as a further hexadecimal digit.
    std::string text;
    int line;
    const char* reason;  // part of the error text
  } cases[] = {
      {"[S]\n", 1, "before the first instance"},
      {"instance \"i\"\nk = \"v\"\n", 2, "before the first section"},
      {ok + "k = v\n", 3, "double-quoted"},
      {ok + "k = \"v\n", 3, "closing double quote"},
      {ok + "k = \"v\" x\n", 3, "after the value"},
      {ok + "k = \"v\\\"\n", 3, "closing double quote"},
      {ok + "k = \"\\q\"\n", 3, "unknown escape"},
      {ok + "k = \"\\x4\"\n", 3, "two hexadecimal"},
      {ok + "k = \"\\xZZ\"\n", 3, "two hexadecimal"},
      {ok + "k = \"\\x00\"\n", 3, "\\x00"},
      {ok + "k = \"a\x01" "b\"\n", 3, "control character"},
      {ok + "k = \"a\x7f\"\n", 3, "control character"},
      {ok + std::string("k = \"a\0b\"\n", 10), 3, "NUL"},
      {ok + "k = \"1\"\nk = \"2\"\n", 4, "twice"},
      {ok + "k \"v\"\n", 3, "\"=\" expected"},
      {ok + "= \"v\"\n", 3, "expected"},
      {ok + "k! = \"v\"\n", 3, "\"=\" expected"},
      {ok + "[]\n", 3, "section name"},
      {ok + "[S \"id\"\n", 3, "\"]\" expected"},
      {ok + "[S] x\n", 3, "after \"]\""},
      {ok + "[S id]\n", 3, "\"]\" expected"},
      {ok + "[S \"id\n", 3, "closing double quote"},
      {"instance i\n", 1, "\"=\" expected"},
      {"instance \"i\" x\n", 1, "after the instance name"},
      {"instance \"i\"\ninstance \"i\"\n", 2, "twice"},
      {ok + "k = \"" + std::string(ZOW::ConfigParser::kMaxRecordBytes, 'v') + "\"\n", 3, "longer than"},
      {ok + "\xff\xfe = \"v\"\n", 3, "expected"},
  };
  for (const Case& c : cases) {
    ZOW::AgentConfig model;
    // Present before parsing, so a count of 1 afterwards shows that nothing of the refused stream
    // was added, not even the instance lines that were valid.
    model.createInstance("before");
    ZOW::ConfigParser parser;
    EXPECT_FALSE(parser.parseConfigFromStream(ZOW::String(c.text.data(), c.text.size()), model)) << c.text;
    EXPECT_EQ(parser.errorLine(), c.line) << c.text;
    EXPECT_NE(parser.errorText().find(c.reason), std::string::npos) << c.text << " -> " << parser.errorText();
    EXPECT_EQ(model.getInstanceNames().size(), 1u) << c.text;
  }
  // A line of exactly the bound is read.
  std::string longest = ok + "k = \"" + std::string(ZOW::ConfigParser::kMaxRecordBytes - 6, 'v') + "\"\n";
  ZOW::AgentConfig model;
  ZOW::ConfigParser parser;
  // The line holds k = and the opening quote in 5 characters, then the bound less 6, then the
  // closing quote, which adds up to exactly the bound. The newline is not counted.
  EXPECT_TRUE(parser.parseConfigFromStream(ZOW::String(longest.c_str()), model)) << parser.errorText();
}

// Generated variations of a valid stream (each byte replaced, each line cut)
// are parsed or refused, never crash, and a refusal always has a line.
TEST(ZowStream, MutatedStreamsParseOrFailCleanly) {
  const std::string base =
      "instance \"i\"\n[ZvxAgent]\nk = \"a\\\\b\\x41\"\n[MonitorBroker \"B\"]\nalias = \"x y\"\n";
  // Bytes with a meaning in the format, plus NUL, a control character and a byte above 127, so a
  // replacement can open or close quotes, split a line or start a comment.
  const char replacements[] = {'\0', '"', '\\', '[', ']', '=', '\n', '\r', '\t', ' ', 'x', '\x01', '\x80', '#'};
  int refused = 0;
  for (size_t i = 0; i < base.size(); ++i) {
    for (char r : replacements) {
      std::string text = base;
      // One byte changes at a time, so each failure can be traced to the position printed with it.
      text[i] = r;
      ZOW::AgentConfig model;
      ZOW::ConfigParser parser;
      if (!parser.parseConfigFromStream(ZOW::String(text.data(), text.size()), model)) {
        ++refused;
        EXPECT_GT(parser.errorLine(), 0) << i;
        EXPECT_FALSE(parser.errorText().empty());
      }
    }
    ZOW::AgentConfig model;
    ZOW::ConfigParser parser;
    // Parses just the first i bytes, from the empty stream up to all but the last byte. The result
    // is not checked, since some cuts are valid and others are not; the call only has to return.
    parser.parseConfigFromStream(ZOW::String(base.substr(0, i).c_str()), model);
  }
  // Guards the test itself: with no refusal at all, the checks inside the branch would not have
  // run.
  EXPECT_GT(refused, 0);
}

TEST(ZowStream, WriterRefusesWhatTheFormatCannotHold) {
  struct Case {
    const char* what;
    const char* section;
    const char* key;
    // A std::string with an explicit length carries the NUL in "a\0b" as part of the value; a C
    // string would stop after the "a".
    std::string value;
  } cases[] = {
      {"section name with a blank", "A B", "k", "v"},
      {"empty section name", "", "k", "v"},
      {"key with a quote", "S", "k\"", "v"},
      {"value with NUL", "S", "k", std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    ZOW::AgentConfig model;
    // The model takes names and values it cannot write; it is the writer that checks them.
    model.createInstance("i")->addSection(c.section)->writeEntry(c.key, ZOW::String(c.value.data(), c.value.size()));
    ZOW::String out("unchanged");
    EXPECT_FALSE(ZOW::ConfigWriter(false).writeStream(model, out)) << c.what;
    // The output is assigned only on success, so no half-written stream reaches the caller.
    EXPECT_TRUE(out == "unchanged") << c.what;
  }
}

}  // namespace

namespace {

TEST(ZowUtil, ConfigurationDirectoryEndsWithASeparator) {
  ZOW::String dir;
  setenv("ZVX_CONFIG_DIR", "/some/where", 1);
  // A separator is added when the value has none, so callers can append a file name directly;
  // "/x/" below does not get a second one.
  EXPECT_TRUE(ZOW::Util::getTassekConfigDir(dir));
  EXPECT_TRUE(dir == "/some/where/");
  setenv("ZVX_CONFIG_DIR", "/x/", 1);
  ZOW::Util::getTassekConfigDir(dir);
  EXPECT_TRUE(dir == "/x/");
  // With this variable gone the directory is derived from ZVX_RUN_DIR, with "config/" added below
  // it.
  unsetenv("ZVX_CONFIG_DIR");
  setenv("ZVX_RUN_DIR", "/run/dir", 1);
  ZOW::Util::getTassekConfigDir(dir);
  EXPECT_TRUE(dir == "/run/dir/config/");
  unsetenv("ZVX_RUN_DIR");
}

}  // namespace

namespace {

// The example of the format's description parses into what it says.
TEST(ZowStream, ReadmeExampleParses) {
  std::ifstream in(ZVX_SOURCE_DIR "/platform/framework/README.md");
  std::string line, example;
  bool inExample = false;
  while (std::getline(in, line)) {
    // Copying begins at the first line indented by four blanks that opens with an instance or with
    // the vx_xa comment. Other indented blocks before it are passed over.
    if (line.rfind("    instance ", 0) == 0 || line.rfind("    # vx_xa", 0) == 0) inExample = true;
    // The first line without the indentation ends the example, and so does an empty line.
    if (inExample && line.rfind("    ", 0) != 0) break;
    // Drops the four blanks of the indentation and puts back the newline that getline removed.
    if (inExample) example += line.substr(4) + "\n";
  }
  // Has to come before the parsing, because the parser accepts an empty stream: a README that is
  // missing or laid out differently would fail only later, for a less clear reason.
  ASSERT_FALSE(example.empty());
  ZOW::AgentConfig model;
  ZOW::ConfigParser parser;
  ASSERT_TRUE(parser.parseConfigFromStream(ZOW::String(example.c_str()), model)) << parser.errorText();
  ZOW::InstanceConfig* inst = model.getInstance("");
  ASSERT_NE(inst, nullptr);
  ASSERT_EQ(inst->getNumSections(), 3u);
  EXPECT_TRUE(inst->getSection(1)->getID() == "BRK1");
}

}  // namespace
