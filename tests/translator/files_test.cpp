// The parameter file through vx_xa: the document "-p" writes, "-p" then "-g"
// (every special character, the longest values and tags), what "-g" reads
// from hand-written and malformed files, and the instance files of "-r" and "-i".
#include <zvxfw/zow_config.h>
#include <zvxfw/zow_stream.h>

#include "xa_fixture.h"
#include "zvx_translator_records.h"

using xatest::Result;
using xatest::XaTest;

namespace {

// Each test sets up files in the configuration directory, calls run() and then checks the exit
// status, the printed text and the files left behind. The directory is the state that steps of one
// test share: a "-g" or "-i" sees whatever the last "-p", "-r" or writeFile left there, so the
// order of the calls matters.
class FilesTest : public XaTest {
 protected:
  // The instance argument is the first field of the name, which the program compares with the
  // agentId in a file and not with the instance name. An instance "abcdef" is therefore reached
  // with msn("abcd"), because its file holds an agentId of four characters. Without an argument
  // the name has only the host and the product field, which selects the default file.
  std::string msn(const std::string& instance = "") const {
    return instance.empty() ? host + ":ZVXA" : instance + ":" + host + ":ZVXA";
  }
  // "-g" on a default file holding text: its exit status and stream.
  Result getDefault(const std::string& text) {
    // The whole default file is replaced, so a test may call this in a loop without one text
    // affecting the next. The write has to come before the run because the name without an
    // instance resolves to zvx.xml alone.
    xatest::writeFile(file("zvx.xml"), text);
    return run({"-g", msn()});
  }
};

TEST_F(FilesTest, DocumentWrittenByPut) {
  // The old file shows which parts survive a "-p". The XML declaration and the comment before the
  // root tag must reappear unchanged, while the old version 9 and the text after the root must be
  // gone.
  xatest::writeFile(file("zvx.xml"),
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- c -->\n<ZvxAgent version=\"9\"/>after");
  // A newly created file would not normally get mode 0640, so finding it again at the end shows
  // that the mode was carried over from the old file.
  ASSERT_EQ(chmod(file("zvx.xml").c_str(), 0640), 0);
  // Several entries are here to be dropped: the unknown key, the [Other] section, the second
  // [ZvxAgent] section with its holdTimeForQuery, and the empty refreshInterval. The value "n/a"
  // depends on the level. At agent level defaultCollectNodeData keeps it in the file, while the
  // three broker settings that have it are left out.
  Result r = run({"-p"},
                 "instance \"\"\n"
                 "[ZvxAgent]\n"
                 "discoveryInterval = \"120\"\n"
                 "defaultCollectNodeData = \"n/a\"\n"
                 "unknownKey = \"x\"\n"
                 "[ZvxAgent]\n"
                 "holdTimeForQuery = \"1\"\n"
                 "[MonitorBroker \"B1\"]\n"
                 "[MonitorBroker \"B2\"]\n"
                 "alias = \"two\"\n"
                 "statisticInterval = \"30\"\n"
                 "collectNodeData = \"n/a\"\n"
                 "historicalAccountingType = \"n/a\"\n"
                 "persistentBrokerData = \"n/a\"\n"
                 "refreshInterval = \"\"\n"
                 "[Other \"x\"]\n"
                 "a = \"b\"\n"
                 "[ConnectQueueManager \"QM1\"]\n"
                 "replyQueueName = \"R\"\n"
                 "replyQueueModel = \"M\"\n");
  ASSERT_EQ(r.code, 0) << r.err;
  // The comparison is byte for byte, padding before the closing brackets included, so a change of
  // layout in the writer shows up here. Brokers are written in the reverse of their stream order:
  // B1 then B2 in the stream gives B2 then B1 in the file. "-g" turns them round once more, which
  // is why a round trip still restores the order.
  EXPECT_EQ(xatest::readFile(file("zvx.xml")),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- c -->\n"
            "<ZvxAgent version=\"701\"\n"
            "                  discoveryInterval=\"120\"\n"
            "                  defaultCollectNodeData=\"n/a\"                     >\n"
            "      <MonitorBroker name=\"B2\"\n"
            "                     alias=\"two\"\n"
            "                     statisticInterval=\"30\"  >\n"
            "      </MonitorBroker>\n"
            "      <MonitorBroker name=\"B1\"  >\n"
            "      </MonitorBroker>\n"
            "      <ConnectQueueManager name=\"QM1\"\n"
            "                     replyQueueName=\"R\"\n"
            "                     replyQueueModel=\"M\">\n"
            "      </ConnectQueueManager>\n"
            "</ZvxAgent>");
  struct stat st;
  ASSERT_EQ(stat(file("zvx.xml").c_str(), &st), 0);
  // st_mode also carries the file type, so the mask keeps just the nine permission bits for the
  // comparison.
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "the replaced file keeps its mode";
}

TEST_F(FilesTest, NewNamedInstanceTakesThePrologOfTheDefaultFile) {
  xatest::writeFile(file("zvx.xml"), "<?xml version=\"1.0\"?>\n<ZvxAgent/>");
  // No file exists yet for "abcdef", so the lines before the root tag come from zvx.xml. The
  // agentId is cut from the instance name to its first four characters, "abcd", and goes on a line
  // of its own, where the line search for agentId can find it.
  Result r = run({"-p"}, "instance \"abcdef\"\n");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(xatest::readFile(instanceFile("abcdef")),
            "<?xml version=\"1.0\"?>\n<ZvxAgent\n                  agentId=\"abcd\"                     >\n</ZvxAgent>");
  // The lookup goes by the four-character agentId, but the answer is taken from the file name.
  // That is how the full "abcdef" comes back although the document holds just "abcd".
  r = run({"-i", msn("abcd")});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "abcdef\n");
  // Without any old file the document begins with the root element.
  std::filesystem::remove(file("zvx.xml"));
  r = run({"-p"}, "instance \"\"\n");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(xatest::readFile(file("zvx.xml")), "<ZvxAgent                     >\n</ZvxAgent>");
}

TEST_F(FilesTest, PrologLongerThanTheAreaIsRefused) {
  // The comment and its line end take 4 + 10240 + 3 + 1 = 10248 bytes, which puts the root tag
  // past the 10240 bytes searched for it. "-p" has to give up with status 6 before it touches the
  // old file.
  std::string old = "<!--" + std::string(10240, 'c') + "-->\n<ZvxAgent/>";
  xatest::writeFile(file("zvx.xml"), old);
  Result r = run({"-p"}, "instance \"\"\n");
  EXPECT_EQ(r.code, 6) << r.err;
  EXPECT_EQ(xatest::readFile(file("zvx.xml")), old);
  // A prolog that fits is kept however long the rest of the file is.
  std::string fits = "<!--" + std::string(10000, 'c') + "-->\n";
  // Here the prolog is 4 + 10000 + 3 + 1 = 10008 bytes, so the root tag starts inside the area.
  // The 20000 blanks after it take the file far beyond 10240 bytes and show that the limit
  // concerns the prolog and not the file size.
  xatest::writeFile(file("zvx.xml"), fits + "<ZvxAgent>" + std::string(20000, ' ') + "</ZvxAgent>");
  r = run({"-p"}, "instance \"\"\n");
  EXPECT_EQ(r.code, 0) << r.err;
  // A search with rfind from position 0 can match at the very start and nowhere else, so this
  // tests that the file begins with the kept prolog.
  EXPECT_EQ(xatest::readFile(file("zvx.xml")).rfind(fits + "<ZvxAgent", 0), 0u);
}

// A value of `length` bytes for field `index`: every character the file must
// escape, a run of blanks, UTF-8 and the stream's own escapes.
std::string specialValue(size_t index, size_t length) {
  // The index comes first so that values of different fields differ and a mix-up is visible even
  // in a short cut. Take care with new lengths: with a one-digit index the first two-byte
  // character covers bytes 21 and 22, so a length of 21 would split it and leave text that is not
  // UTF-8, which "-p" refuses.
  std::string v = std::to_string(index) + "&<>\"'\t\n\r  x   \\=#[]\xc3\xa9\xe2\x82\xac;&amp;";
  while (v.size() < length) v += static_cast<char>('a' + v.size() % 26);
  return v.substr(0, length);
}

ZOW::String text(const std::string& s) { return ZOW::String(s.data(), s.size()); }

// The model is written as a stream, "-p" turns the stream into the file, and "-g" turns the file
// back into a stream that must equal the first one. This works because sections and entries are
// added in the order in which "-g" prints them, the field tables giving the order of the entries.
TEST_F(FilesTest, PutThenGetRoundTripsEveryValue) {
  // One less than the area is the longest value "-g" accepts; HowGetReadsFiles has a value of 64
  // bytes refused.
  const size_t longest = kAttributeArea - 1;
  ZOW::AgentConfig model;
  ZOW::InstanceConfig* inst = model.createInstance("");
  ZOW::ConfigSection* agent = inst->addSection("ZvxAgent");
  for (size_t i = 2; i < kZvxAgentFields.size(); ++i) {
    std::string v = specialValue(i, longest);
    // "-g" re-cases the accounting type; give it in that case already.
    if (std::string(kZvxAgentFields[i].name) == "defaultHistoricalAccountingType") v = "Archive &<>\"'  x";
    agent->writeEntry(kZvxAgentFields[i].name, text(v));
  }
  // The three names cover a plain one, one of full length with special characters, and an empty
  // one, which must come back as a broker with an empty name and not disappear.
  const std::string brokerNames[] = {"B1", specialValue(99, longest), ""};
  for (const std::string& name : brokerNames) {
    ZOW::ConfigSection* b = inst->addSection("MonitorBroker");
    b->setID(text(name));
    // The index mixes field and name length, so field 3 gets 23 in broker B1 and 21 in the broker
    // without a name. Odd fields are filled to the limit and even ones get i bytes: field 2 of B1
    // is just "16", field 4 is "30" plus two special characters. No length is ever 0, which is
    // necessary because an empty value leaves no entry and the streams would then differ.
    for (size_t i = 1; i < kMonitorBrokerFields.size(); ++i)
      b->writeEntry(kMonitorBrokerFields[i].name, text(specialValue(i * 7 + name.size(), i % 2 ? longest : i)));
  }
  // The second manager name has the full length too, so the limit is also tried on this kind of
  // section. Its short replyQueueModel still holds four characters that need escaping after the
  // digit 2.
  for (const std::string& name : {std::string("QM1"), specialValue(42, longest)}) {
    ZOW::ConfigSection* q = inst->addSection("ConnectQueueManager");
    q->setID(text(name));
    q->writeEntry("replyQueueName", text(specialValue(1, longest)));
    q->writeEntry("replyQueueModel", text(specialValue(2, 5)));
  }
  ZOW::String stream;
  ASSERT_TRUE(ZOW::ConfigWriter(false).writeStream(model, stream));

  Result put = run({"-p"}, stream.str());
  ASSERT_EQ(put.code, 0) << put.err;
  Result get = run({"-g", msn()});
  ASSERT_EQ(get.code, 0) << get.err;
  EXPECT_EQ(get.out, stream.str());
}

// The limit applies to the text between the angle brackets, so the tag is built without them. At
// 10239 bytes the broker must be printed, and a single byte more must end in status 6.
TEST_F(FilesTest, LongestTagIsReadAndOneMoreIsRefused) {
  for (size_t length : {size_t{10239}, size_t{10240}}) {
    // Chunks ' z="v..."' of 63 bytes and one of 6 to 68 bytes fill the tag exactly.
    std::string tag = "MonitorBroker name=\"B\"";
    // The fixed start of the tag is 22 bytes. For a length of 10239 that leaves 10217 bytes, which
    // is 162 chunks of 63 and a last one of 11, whose value is six letters long.
    size_t rest = length - tag.size();
    size_t chunks = rest / 63, last = rest - chunks * 63;
    // The last chunk needs five bytes for its blank, name, equals sign and quotes and at least one
    // for the value. With fewer bytes left it takes over a full chunk: 3 would become 66, a value
    // of 61 letters. The largest case, 5 + 63 = 68, gives a value of 63 letters, still within the
    // limit for one value.
    if (last < 6) {
      --chunks;
      last += 63;
    }
    // The attribute z is unknown and repeated many times. The reader has to step over it without
    // an error, so the tag length alone decides the result.
    for (size_t i = 0; i < chunks; ++i) tag += " z=\"" + std::string(58, 'v') + "\"";
    tag += " z=\"" + std::string(last - 5, 'v') + "\"";
    ASSERT_EQ(tag.size(), length);
    Result r = getDefault("<ZvxAgent>\n<" + tag + ">\n</ZvxAgent>");
    EXPECT_EQ(r.code, length == 10239 ? 0 : 6) << length << " " << r.err;
    if (length == 10239) {
      EXPECT_NE(r.out.find("[MonitorBroker \"B\"]"), std::string::npos) << r.out;
    }
  }
}

// What "-g" makes of files: the stream it prints (or its exit status).
TEST_F(FilesTest, HowGetReadsFiles) {
  // These two lines open every successful answer for the default instance, even when the root tag
  // has no setting to print.
  const std::string head = "instance \"\"\n[ZvxAgent]\n";
  // Brokers B1, B2, B3 in a file are printed as B3, B2, B1, undoing the reversal that "-p" makes.
  // Raw white space inside a value shrinks to one blank, so a line end and two blanks between a
  // and b give "a b"; characters written as references come through as they are. The last case
  // puts 10240 blanks before the root tag, the same search limit that
  // PrologLongerThanTheAreaIsRefused tests for "-p".
  struct Case {
    const char* what;
    std::string file;
    int status;
    std::string stream;  // checked when status is 0
  } cases[] = {
      {"brokers come back in file order", "<ZvxAgent><MonitorBroker name=\"B1\"/><MonitorBroker name=\"B2\"/>"
                                          "<MonitorBroker name=\"B3\"/></ZvxAgent>",
       0, head + "[MonitorBroker \"B3\"]\n[MonitorBroker \"B2\"]\n[MonitorBroker \"B1\"]\n"},
      {"second root tag changes nothing",
       "<ZvxAgent holdTimeForQuery=\"1\"><ZvxAgent holdTimeForQuery=\"2\" discoveryInterval=\"3\"/></ZvxAgent>", 0,
       head + "holdTimeForQuery = \"1\"\n"},
      {"broker without attributes has an empty name", "<ZvxAgent><MonitorBroker/></ZvxAgent>", 0,
       head + "[MonitorBroker \"\"]\n"},
      {"same name twice gives two", "<ZvxAgent><MonitorBroker name=\"B\"/><MonitorBroker name=\"B\"/></ZvxAgent>", 0,
       head + "[MonitorBroker \"B\"]\n[MonitorBroker \"B\"]\n"},
      {"white space folded", "<ZvxAgent\n\tholdTimeForQuery=\"a\n  b\"  ></ZvxAgent>", 0,
       head + "holdTimeForQuery = \"a b\"\n"},
      {"references decoded", "<ZvxAgent holdTimeForQuery=\"&amp;&quot;&#10;&#x20;\"/>", 0,
       head + "holdTimeForQuery = \"&\\\"\\n \"\n"},
      {"agentId and version not in the stream", "<ZvxAgent agentId=\"abcdef\" version=\"701\"/>", 0, head},
      {"other names and letter cases ignored",
       "<ZvxAgent DefaultRefreshInterval=\"1\" foo=\"2\"><Other name=\"x\"/><monitorbroker name=\"y\"/></ZvxAgent>", 0,
       head},
      {"accounting type re-cased at agent level only",
       "<ZvxAgent defaultHistoricalAccountingType=\"ARCHIVE\"><MonitorBroker name=\"B\" "
       "historicalAccountingType=\"archive\" collectNodeData=\"n/a\"/></ZvxAgent>",
       0,
       head + "defaultHistoricalAccountingType = \"Archive\"\n[MonitorBroker \"B\"]\n"
              "historicalAccountingType = \"archive\"\ncollectNodeData = \"n/a\"\n"},
      {"empty value gives no entry", "<ZvxAgent><MonitorBroker name=\"B\" alias=\"\"/></ZvxAgent>", 0,
       head + "[MonitorBroker \"B\"]\n"},
      {"plain text search for the root", "<ZvxAgentList a=\"1\"/><ZvxAgent holdTimeForQuery=\"5\"/>", 0,
       head + "holdTimeForQuery = \"5\"\n"},
      {"empty tag and trailing open bracket", "<ZvxAgent/><> <  \n ", 0, head},
      {"comments and processing instructions after the root",
       "<ZvxAgent><!-- <MonitorBroker name=\"no\"> --><?pi x?><ConnectQueueManager name=\"Q\" replyQueueName=\"R\"/>"
       "</ZvxAgent>",
       0, head + "[ConnectQueueManager \"Q\"]\nreplyQueueName = \"R\"\n"},
      {"tags after the end tag still count", "<ZvxAgent></ZvxAgent><MonitorBroker name=\"late\"/>", 0,
       head + "[MonitorBroker \"late\"]\n"},
      {"no root element", "<?xml version=\"1.0\"?><Other/>", 6, ""},
      {"empty file", "", 6, ""},
      {"file ends inside a tag", "<ZvxAgent><MonitorBroker name=\"B\"", 6, ""},
      {"document type declaration", "<!DOCTYPE ZvxAgent [<!ENTITY e \"x\">]><ZvxAgent/>", 6, ""},
      {"document type after the root", "<ZvxAgent><!DOCTYPE x></ZvxAgent>", 6, ""},
      {"entity declaration", "<ZvxAgent><!ENTITY e \"x\"></ZvxAgent>", 6, ""},
      {"entity reference", "<ZvxAgent holdTimeForQuery=\"&e;\"/>", 6, ""},
      {"bare ampersand", "<ZvxAgent holdTimeForQuery=\"a & b\"/>", 6, ""},
      {"single-quoted value", "<ZvxAgent><MonitorBroker name='B1' alias=\"x\"/></ZvxAgent>", 6, ""},
      {"unquoted value", "<ZvxAgent holdTimeForQuery=5/>", 6, ""},
      {"greater-than inside a value", "<ZvxAgent holdTimeForQuery=\"a>b\"/>", 6, ""},
      {"value of 64 bytes", "<ZvxAgent holdTimeForQuery=\"" + std::string(64, 'v') + "\"/>", 6, ""},
      {"name of 64 bytes", "<ZvxAgent " + std::string(64, 'n') + "=\"v\"/>", 6, ""},
      {"element name of 64 bytes", "<ZvxAgent><" + std::string(64, 'E') + "/></ZvxAgent>", 6, ""},
      {"root beyond the search area", std::string(10240, ' ') + "<ZvxAgent/>", 6, ""},
  };
  for (const Case& c : cases) {
    Result r = getDefault(c.file);
    EXPECT_EQ(r.code, c.status) << c.what << "\n" << r.err;
    // A refused file must leave the output empty, so that a caller reading it never takes half a
    // configuration for a whole one.
    if (c.status == 0)
      EXPECT_EQ(r.out, c.stream) << c.what;
    else
      EXPECT_EQ(r.out, "") << c.what;
  }
}

// Generated damage to a file that "-p" wrote: "-g" reads it or refuses it
// (never crashes), and a refusal prints no stream.
TEST_F(FilesTest, DamagedFilesAreReadOrRefused) {
  // The two values contain characters that "-p" has to escape, so the written file holds
  // references as well as tags and quotes, and the damage below reaches these too.
  Result put = run({"-p"},
                   "instance \"\"\n[ZvxAgent]\nholdTimeForQuery = \"a&b\"\n[MonitorBroker \"B\"]\nalias = \"<x>\"\n");
  ASSERT_EQ(put.code, 0);
  // The intact text stays in memory because each getDefault below overwrites the file it came
  // from.
  const std::string good = xatest::readFile(file("zvx.xml"));
  const char replacements[] = {'"', '<', '>', '&', '=', '\0', '/', '!', ' '};
  // Every fourth byte is replaced in turn by each of nine characters, most of which have a meaning
  // in XML. Each combination is a separate run of the program, so a smaller step makes the test
  // longer in proportion.
  for (size_t i = 0; i < good.size(); i += 4) {
    for (char c : replacements) {
      // Starting from a new copy keeps the damage to one byte per run. Where the replacement
      // equals the old byte the file is intact, and status 0 is then the normal result.
      std::string damaged = good;
      damaged[i] = c;
      Result r = getDefault(damaged);
      // Status 6 is the refusal of the content, as in HowGetReadsFiles. Status 2 is what a system
      // name gets when no file matches it, as in InstanceNamesAndRemoval.
      EXPECT_TRUE(r.code == 0 || r.code == 6 || r.code == 2) << i << " " << c << " " << r.code << "\n" << r.err;
      if (r.code != 0) {
        EXPECT_EQ(r.out, "");
      }
    }
  }
}

// Managed system names and instance files, as "-i" and "-r" see them.
TEST_F(FilesTest, InstanceNamesAndRemoval) {
  const std::string other = "otherhost_vx_inst2.xml";
  // The directory is emptied and filled with the same seven files at each call, so a later block
  // can start afresh after removals. The agentId values stand on lines of their own because the
  // line search does not find one that follows the element name on the same line.
  auto layout = [&] {
    for (auto& e : std::filesystem::directory_iterator(config)) std::filesystem::remove(e.path());
    xatest::writeFile(file("zvx.xml"), "<ZvxAgent version=\"701\"\n>\n</ZvxAgent>");
    xatest::writeFile(file("zvxbkup.xml"), "<ZvxAgent backup=\"1\"/>");
    xatest::writeFile(instanceFile("inst1"), "<ZvxAgent\n agentId=\"ab\"\n/>");
    // Just the first four characters of this agentId count. The name "abcd" therefore finds the
    // file and "abcde" does not.
    xatest::writeFile(instanceFile("long"), "<ZvxAgent\n agentId=\"abcdef\"\n/>");
    // The instance name behind this file is "inst": the part up to the "#" and the one character
    // after it are not counted as part of the name.
    xatest::writeFile(instanceFile("x#yinst"), "<ZvxAgent\n agentId=\"hh\"\n/>");
    xatest::writeFile(instanceFile("noid"), "<ZvxAgent/>");
    xatest::writeFile(file(other), "<ZvxAgent\n agentId=\"cd\"\n/>");
  };
  // The host field of a name is not compared with this host, so "ab:otherhost:ZVXA" still finds
  // inst1. Extra text is allowed after a name with all three fields, but host:ZVXA:x is refused
  // because ZVXA then falls in the host field and x where ZVXA is expected. A match on the default
  // instance prints an empty line, whereas no match prints nothing and gives status 2.
  struct Case {
    std::string msn;
    int status;
    const char* out;
  } cases[] = {
      {host + ":ZVXA", 0, "\n"},
      {":" + host + ":ZVXA", 0, "\n"},
      {"ab:" + host + ":ZVXA", 0, "inst1\n"},
      {"ab:otherhost:ZVXA", 0, "inst1\n"},
      {"ab:" + host + ":ZVXA:x", 0, "inst1\n"},
      {"abcd:" + host + ":ZVXA", 0, "long\n"},
      {"abcde:" + host + ":ZVXA", 2, ""},
      {"hh:" + host + ":ZVXA", 0, "inst\n"},
      {"cd:" + host + ":ZVXA", 2, ""},  // made under another host name
      {host + ":ZVXA:x", 2, ""},
      {"", 2, ""},
      {"ab", 2, ""},
      {"ab:" + host + ":zvxa", 2, ""},
  };
  layout();
  for (const Case& c : cases) {
    // "-i" changes no files, so one layout serves all the cases.
    Result r = run({"-i", c.msn});
    EXPECT_EQ(r.code, c.status) << c.msn;
    EXPECT_EQ(r.out, c.out) << c.msn;
  }

  // "-r" on a named instance removes that file only.
  EXPECT_EQ(run({"-r", "ab:" + host + ":ZVXA"}).code, 0);
  EXPECT_FALSE(std::filesystem::exists(instanceFile("inst1")));
  EXPECT_TRUE(std::filesystem::exists(instanceFile("long")));
  EXPECT_TRUE(std::filesystem::exists(file("zvx.xml")));

  // "-r" on the default instance restores zvx.xml from the backup, which stays.
  EXPECT_EQ(run({"-r", host + ":ZVXA"}).code, 0);
  EXPECT_EQ(xatest::readFile(file("zvx.xml")), "<ZvxAgent backup=\"1\"/>");
  EXPECT_EQ(xatest::readFile(file("zvxbkup.xml")), "<ZvxAgent backup=\"1\"/>");

  // The default form never resolves to a named file: without zvx.xml nothing
  // matches, and the named file without an agentId is not removed.
  std::filesystem::remove(file("zvx.xml"));
  EXPECT_EQ(run({"-i", host + ":ZVXA"}).code, 2);
  EXPECT_EQ(run({"-r", host + ":ZVXA"}).code, 2);
  EXPECT_TRUE(std::filesystem::exists(instanceFile("noid")));
  EXPECT_FALSE(std::filesystem::exists(file("zvx.xml")));

  // A default file with an agentId matches neither form.
  layout();
  // The form without an instance wants a default file that has no agentId, and the form with an
  // instance never looks at the default file. A file like this one falls between the two.
  xatest::writeFile(file("zvx.xml"), "<ZvxAgent\n agentId=\"zz\"\n/>");
  EXPECT_EQ(run({"-i", host + ":ZVXA"}).code, 2);
  EXPECT_EQ(run({"-r", host + ":ZVXA"}).code, 2);
  EXPECT_EQ(run({"-i", "zz:" + host + ":ZVXA"}).code, 2);
  // The backup is in place again after layout(), so a "-r" that had matched by mistake would have
  // left the backup's text here.
  EXPECT_EQ(xatest::readFile(file("zvx.xml")), "<ZvxAgent\n agentId=\"zz\"\n/>");

  // "-g" names the instance after the file, not after the MSN.
  Result g = run({"-g", "abcd:" + host + ":ZVXA"});
  EXPECT_EQ(g.code, 0);
  EXPECT_EQ(g.out, "instance \"long\"\n[ZvxAgent]\n");
}

}  // namespace
