// The parameter file: reading, every attribute's checks and messages, the
// stored records and the merged lookups.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "xml_test_env.h"
#include "zvx_msgids.h"
#include "zvx_parms.h"
#include "zvx_test_support.h"

using zvxtest::MessageCapture;

namespace {

// Fixture for the parameter file tests. Text goes through parseText to a file in the temporary
// directory, then through parsePath to ZVX_Parms::parse, and what was logged is read back with
// logged or hasLine. The fixture's parser is kept for the whole test, so cases that must start
// from the built-in defaults create a ZVX_Parms of their own. The capture still sees the messages
// of such a local parser, but its owner must clear the capture itself.
class ParmsTest : public ::testing::Test {
 protected:
  // Writes the file and parses it; the result of parse.
  int parseText(const std::string& text) {
    // The fixed name lets a test build the same path again with dir.file and expect it as a
    // message insert, as DocumentThatDoesNotParse does.
    std::string path = dir.file("zvx.xml");
    zvxtest::writeFile(path, text);
    return parsePath(path);
  }
  // Passes the path as a program would get it: argv[0] is the program name, argv[1] the parameter
  // file, and a null pointer ends the vector. The cast is needed because argv holds non-const
  // pointers. Clearing the capture first means that logged() shows this parse and none before it.
  int parsePath(const std::string& path) {
    std::string arg0 = "zvxagent";
    std::vector<char*> argv = {arg0.data(), const_cast<char*>(path.c_str()), nullptr};
    capture.clear();
    return parms.parse(2, argv.data());
  }
  // "key|index|inserts" of every message logged by the last parse.
  std::vector<std::string> logged() {
    // The parts of a line are joined by blanks, and the index is turned into the printed message
    // id. The bars in expected lines belong to the inserts, as in "zvxaparm.005 ZVXA056W
    // agentId|AB-DEF".
    std::vector<std::string> out;
    for (auto& m : capture.messages())
      out.push_back(m.key + " " + ZVX_Logger::messageId(m.index) + " " + m.inserts);
    return out;
  }
  // Compares whole lines, so an expectation must spell out the inserts to the end. Tests that know
  // only how a line begins search with rfind(text, 0) instead.
  bool hasLine(const std::string& line) {
    for (auto& l : logged())
      if (l == line) return true;
    return false;
  }
  // Used as failure text, to show what was really logged when an expected line is not found.
  std::string allLogged() {
    std::string s;
    for (auto& l : logged()) s += l + "\n";
    return s;
  }
  // determineBrokerParms hands out a record the caller must delete, hence the unique_ptr. It holds
  // the merged values, but its name points at the caller's text, so that text must live as long as
  // the record.
  std::unique_ptr<BrokerParmData> broker(const char* name) {
    return std::unique_ptr<BrokerParmData>(parms.determineBrokerParms(name));
  }
  // Same ownership as broker: the caller deletes the record. Here the record has its own copy of
  // the name, at most 48 characters long.
  std::unique_ptr<QmgrParmData> qmgr(const char* name) {
    return std::unique_ptr<QmgrParmData>(parms.determineQmgrParms(name));
  }

  // Members are destroyed in reverse order: the parser goes first, while the message capture and
  // the directory still exist.
  zvxtest::TempDir dir;
  MessageCapture capture;
  ZVX_Parms parms;
};

}  // namespace

TEST_F(ParmsTest, DefaultsWithoutAFile) {
  std::string arg0 = "zvxagent";
  char* argv1[] = {arg0.data(), nullptr};
  // No file argument at all is a normal start: the result is 1 and the built-in values below stay
  // in force.
  EXPECT_EQ(parms.parse(1, argv1), 1);
  char* argv2[] = {arg0.data(), nullptr, nullptr};
  // A count of 2 with a null second argument is handled like a missing one, so the count alone
  // must not decide that a path can be read.
  EXPECT_EQ(parms.parse(2, argv2), 1);
  EXPECT_TRUE(capture.messages().empty());

  EXPECT_STREQ(parms.getAgentID(), "");
  // Ten megabytes: 10 * 1024 * 1024 = 10485760. The getter returns bytes.
  EXPECT_EQ(parms.getMaximumMessageLength(), 10485760);
  EXPECT_EQ(parms.getMaxCommandRetryCount(), 1);
  EXPECT_EQ(parms.getCommandTimeoutInterval(), 300);
  EXPECT_EQ(parms.getRetainProductEvents(), 10);
  EXPECT_EQ(parms.getDiscoveryInterval(), 300);
  EXPECT_EQ(parms.getHoldTimeForQuery(), 180);
  EXPECT_EQ(parms.getMaxAgentCollectionThreads(), 43);
  EXPECT_EQ(parms.getVersion(), 701);
  EXPECT_EQ(parms.isPersistentBrokerData(), 0);
  // With no broker record stored, any name counts as monitored. Once a record exists, only
  // recorded names do, as BrokerRecords shows.
  EXPECT_EQ(parms.isMonitoredBroker("ANY"), 1);
  // With no user list given there is no restriction. This differs from an empty list text, which
  // authorises nobody.
  EXPECT_EQ(parms.isAuthorized("whoever", "ANY"), 1);

  auto b = broker("B1");
  ASSERT_TRUE(b);
  EXPECT_STREQ(b->name, "B1");
  EXPECT_EQ(b->alias, nullptr);
  EXPECT_EQ(b->statisticInterval, 60);
  EXPECT_EQ(b->flowEventInterval, 15);
  EXPECT_EQ(b->retainBrokerEvents, 10);
  EXPECT_EQ(b->retainFlowEvents, 10);
  // 3 is the value getHistoricalAccountingType returns for "archive".
  EXPECT_EQ(b->historicalAccountingType, 3);
  EXPECT_EQ(b->retainRecentSnapshotSamples, 15);
  EXPECT_EQ(b->retainRecentArchiveSamples, 5);
  EXPECT_EQ(b->retainRecentPubSubSamples, 15);
  EXPECT_EQ(b->refreshInterval, 300);
  EXPECT_EQ(b->collectNodeData, 0);
  EXPECT_EQ(b->persistentBrokerData, 0);
  auto q = qmgr("QM1");
  ASSERT_TRUE(q);
  EXPECT_STREQ(q->name, "QM1");
  EXPECT_STREQ(q->replyQueueName, "ZVX.AGENT.REPLY.QUEUE");
  EXPECT_STREQ(q->replyQueueModel, "SYSTEM.BROKER.MODEL.QUEUE");
  // A null or empty name gets no record, not even one with the defaults, so callers have to check
  // the pointer before using it.
  EXPECT_EQ(parms.determineBrokerParms(nullptr), nullptr);
  EXPECT_EQ(parms.determineBrokerParms(""), nullptr);
  EXPECT_EQ(parms.determineQmgrParms(""), nullptr);
}

TEST_F(ParmsTest, FileThatCannotBeOpenedOrIsEmpty) {
  std::string missing = dir.file("none.xml");
  // A file that cannot be opened is logged as an error, yet parse returns 1 as it does without a
  // file. The result 0 is kept for input that was read but not accepted.
  EXPECT_EQ(parsePath(missing), 1);
  EXPECT_EQ(logged(), std::vector<std::string>{"zvxaparm.001 ZVXA052E " + missing});

  // Empty input, or line ends alone, counts as no parameters: the result is 1 and, unlike for the
  // missing file, nothing is logged.
  EXPECT_EQ(parseText(""), 1);
  EXPECT_TRUE(logged().empty());
  EXPECT_EQ(parseText("\n\n\n"), 1);
  EXPECT_TRUE(logged().empty());
  // A first line without "<" is dropped whole, and nothing else follows.
  EXPECT_EQ(parseText("just text\n"), 1);
  EXPECT_TRUE(logged().empty());
}

TEST_F(ParmsTest, DocumentThatDoesNotParse) {
  // The root element is never closed, so the document is not well-formed XML. That gives the
  // result 0 and one message naming the file.
  EXPECT_EQ(parseText("<ZvxAgent agentId='A1'>"), 0);
  std::string path = dir.file("zvx.xml");
  EXPECT_TRUE(hasLine("zvxaparm.002 ZVXA053E " + path)) << allLogged();
}

// A first line of exactly 79 characters ending in a quote: only its line end
// separates it from the next attribute.
std::string exact79() {
  // The head is 69 characters, so 78 - 69 = 9 letters P follow and the closing quote is the 79th.
  // Nine letters are also well below the 48 allowed for a queue name, so the value itself is
  // accepted. Changing the head changes the padding, and the length check below guards the sum.
  std::string head = "<ZvxAgent agentId='L1' discoveryInterval='32' defaultReplyQueueName='";
  std::string line = head + std::string(78 - head.size(), 'P') + "'";
  EXPECT_EQ(line.size(), 79u);
  return line;
}

TEST_F(ParmsTest, HowLinesAreRead) {
  struct Case {
    const char* name;
    std::string text;
    const char* agentId;
    int discovery;
  };
  // A line end has to separate as a blank does. If the lines were joined without one, "<ZvxAgent"
  // and "agentId='X1'" would run together into a single element name. A discovery value of 300
  // marks a case that does not set the attribute and so shows the default.
  const Case cases[] = {
      {"text before the first < is dropped", "junk here <ZvxAgent agentId='AB'/>\n", "AB", 300},
      {"a first line without < is dropped", "garbage line\n<ZvxAgent agentId='CD'/>\n", "CD", 300},
      {"continuation lines without blanks", "<ZvxAgent\nagentId='X1'\ndiscoveryInterval='30'\n/>\n", "X1", 30},
      {"continuation lines with blanks",
       "<?xml version='1.0'?>\n<ZvxAgent\n   agentId='X2'\n   discoveryInterval='31'/>", "X2", 31},
      {"blank and empty lines", "\n\n<ZvxAgent agentId='E1'>\n\n\n</ZvxAgent>\n\n", "E1", 300},
      {"a line of exactly 79 characters then its end", exact79() + "\ncommandTimeoutInterval='5'/>", "L1", 32},
  };
  // A new parser for each case keeps an agent id or interval read by one case from satisfying the
  // next.
  for (const Case& c : cases) {
    ZVX_Parms p;
    std::string path = dir.file("lines.xml");
    zvxtest::writeFile(path, c.text);
    std::string arg0 = "zvxagent";
    char* argv[] = {arg0.data(), path.data(), nullptr};
    EXPECT_EQ(p.parse(2, argv), 1) << c.name;
    EXPECT_STREQ(p.getAgentID(), c.agentId) << c.name;
    EXPECT_EQ(p.getDiscoveryInterval(), c.discovery) << c.name;
  }
}

TEST_F(ParmsTest, LongLinesAreJoinedWithoutLoss) {
  std::string users;
  // Builds "user0,user1,...,user59": 10 names of 5 characters, 50 of 6 and 59 commas make 409
  // characters on one line.
  for (int i = 0; i < 60; ++i) users += (i ? "," : "") + std::string("user") + std::to_string(i);
  ASSERT_GT(users.size(), 300u);
  EXPECT_EQ(parseText("<ZvxAgent defaultTakeActionAuthUsers='" + users + "' agentId='LL'/>"), 1);
  // The agentId stands after the long list, so finding it shows that the rest of the line was not
  // lost.
  EXPECT_STREQ(parms.getAgentID(), "LL");
  // The first and last names of the list must match, the last in another letter case, and user60
  // lies just past the end. A null broker name asks the default list.
  EXPECT_EQ(parms.isAuthorized("user0", nullptr), 1);
  EXPECT_EQ(parms.isAuthorized("USER59", nullptr), 1);
  EXPECT_EQ(parms.isAuthorized("user60", nullptr), 0);
}

TEST_F(ParmsTest, IntegerRootAttributes) {
  // The values differ from one another, so a number stored in the wrong field shows up below. The
  // version also proves that a leading plus sign is accepted.
  EXPECT_EQ(parseText("<ZvxAgent defaultRetainBrokerEvents='11' maximumMessageLength='200000' "
                      "defaultRefreshInterval='12' defaultRetainFlowEvents='13' retainProductEvents='14' "
                      "discoveryInterval='15' defaultStatisticInterval='16' defaultFlowEventInterval='17' "
                      "defaultRetainRecentSnapshotSamples='18' defaultRetainRecentArchiveSamples='19' "
                      "defaultRetainRecentPubSubSamples='20' holdTimeForQuery='21' commandTimeoutInterval='22' "
                      "maximumCommandRetryCount='23' maximumAgentCollectionThreads='24' version='+702'/>"),
            1);
  EXPECT_TRUE(logged().empty()) << allLogged();
  // The attribute counts units of 1024 bytes and is held to an upper bound of 102400 units. 200000
  // would be 204800000 bytes but comes back as 104857600, and the empty log above shows that this
  // happens without a message.
  EXPECT_EQ(parms.getMaximumMessageLength(), 102400 * 1024);
  EXPECT_EQ(parms.getRetainProductEvents(), 14);
  EXPECT_EQ(parms.getDiscoveryInterval(), 15);
  EXPECT_EQ(parms.getHoldTimeForQuery(), 21);
  EXPECT_EQ(parms.getCommandTimeoutInterval(), 22);
  EXPECT_EQ(parms.getMaxCommandRetryCount(), 23);
  EXPECT_EQ(parms.getMaxAgentCollectionThreads(), 24);
  EXPECT_EQ(parms.getVersion(), 702);
  auto b = broker("B");
  EXPECT_EQ(b->retainBrokerEvents, 11);
  EXPECT_EQ(b->refreshInterval, 12);
  EXPECT_EQ(b->retainFlowEvents, 13);
  EXPECT_EQ(b->statisticInterval, 16);
  EXPECT_EQ(b->flowEventInterval, 17);
  EXPECT_EQ(b->retainRecentSnapshotSamples, 18);
  EXPECT_EQ(b->retainRecentArchiveSamples, 19);
  EXPECT_EQ(b->retainRecentPubSubSamples, 20);
}

// One integer attribute with a value that is refused, and the messages this must bring. The key
// identifies the check that refused it.
struct RefusedInt {
  const char* attribute;
  const char* value;
  const char* key;
  const char* shownName;  // as ZVXA057W names it
  const char* shownValue;
  bool xmlMessages;  // ZVXA091E/092E follow (value read as 0)
};

TEST_F(ParmsTest, RefusedIntegerRootAttributesKeepTheirDefaults) {
  // Two kinds of bad value appear here. Zero, a negative number, text and an empty value all read
  // as 0, and the XML reader adds two messages of its own. Values past the signed 32-bit range
  // wrap instead: 4294967295 becomes -1 and 2147483648 becomes -2147483648, which only the range
  // check reports. The shown name is separate because it can differ from the attribute, as for
  // defaultStatisticInterval.
  const RefusedInt cases[] = {
      {"defaultRetainBrokerEvents", "0", "zvxaparm.006", "defaultRetainBrokerEvents", "0", true},
      {"maximumMessageLength", "0", "zvxaparm.007", "maximumMessageLength", "0", true},
      {"maximumMessageLength", "4294967295", "zvxaparm.007", "maximumMessageLength", "-1", false},
      {"defaultRefreshInterval", "-5", "zvxaparm.008", "defaultRefreshInterval", "0", true},
      {"defaultRetainFlowEvents", "abc", "zvxaparm.009", "defaultRetainFlowEvents", "0", true},
      {"retainProductEvents", "", "zvxaparm.010", "retainProductEvents", "0", true},
      {"discoveryInterval", "2147483648", "zvxaparm.011", "discoveryInterval", "-2147483648", false},
      {"defaultStatisticInterval", "0", "zvxaparm.012", "defaultStatInterval", "0", true},
      {"defaultFlowEventInterval", "0", "zvxaparm.013", "defaultFlowEventInterval", "0", true},
      {"defaultRetainRecentSnapshotSamples", "0", "zvxaparm.019", "defaultRetainRecentSnapshotSamples", "0", true},
      {"defaultRetainRecentArchiveSamples", "0", "zvxaparm.020", "defaultRetainRecentArchiveSamples", "0", true},
      {"defaultRetainRecentPubSubSamples", "0", "zvxaparm.021", "defaultRetainRecentPubSubSamples", "0", true},
      {"holdTimeForQuery", "0", "zvxaparm.022", "holdTimeForQuery", "0", true},
      {"commandTimeoutInterval", "0", "zvxaparm.045", "commandTimeoutInterval", "0", true},
      {"maximumCommandRetryCount", "0", "zvxaparm.046", "maximumCommandRetryCount", "0", true},
      {"maximumAgentCollectionThreads", "0", "zvxaparm.047", "maximumAgentCollectionThreads", "0", true},
  };
  for (const RefusedInt& c : cases) {
    ZVX_Parms fresh;
    std::string path = dir.file("refused.xml");
    zvxtest::writeFile(path, std::string("<ZvxAgent ") + c.attribute + "='" + c.value + "'/>");
    std::string arg0 = "zvxagent";
    char* argv[] = {arg0.data(), path.data(), nullptr};
    capture.clear();
    // A refused integer does not fail the parse: the attribute is dropped with a warning and the
    // rest of the file stays in use.
    EXPECT_EQ(fresh.parse(2, argv), 1) << c.attribute;
    std::vector<std::string> expected = {std::string(c.key) + " ZVXA057W " + c.shownName + "|" + c.shownValue};
    auto msgs = logged();
    ASSERT_GE(msgs.size(), 1u) << c.attribute;
    // Order matters here: the attribute's own warning comes first and the reader's two messages
    // follow it.
    EXPECT_EQ(msgs[0], expected[0]) << c.attribute;
    EXPECT_EQ(msgs.size(), c.xmlMessages ? 3u : 1u) << c.attribute << "\n" << allLogged();
    if (c.xmlMessages && msgs.size() == 3) {
      EXPECT_EQ(msgs[1].rfind("zvxaxmlr.012 ZVXA091E " + std::string(c.attribute) + "|", 0), 0u) << msgs[1];
      EXPECT_EQ(msgs[2].rfind("zvxaxmlr.013 ZVXA092E ", 0), 0u) << msgs[2];
    }
    // These fields are checked for every case, so a refused attribute may change neither its own
    // field nor another one listed here.
    auto b = std::unique_ptr<BrokerParmData>(fresh.determineBrokerParms("B"));
    EXPECT_EQ(b->retainBrokerEvents, 10);
    EXPECT_EQ(b->statisticInterval, 60);
    EXPECT_EQ(b->refreshInterval, 300);
    EXPECT_EQ(fresh.getMaximumMessageLength(), 10485760);
    EXPECT_EQ(fresh.getDiscoveryInterval(), 300);
    EXPECT_EQ(fresh.getMaxAgentCollectionThreads(), 43);
  }
}

TEST_F(ParmsTest, VersionAndAgentId) {
  EXPECT_EQ(parseText("<ZvxAgent version='0' AGENTID='AB-DEF'/>"), 1);
  // A version that reads as 0 leaves the default in place. It has no range warning of its own, so
  // the reader's message is the only trace.
  EXPECT_EQ(parms.getVersion(), 701);
  // The id is changed, not refused: the hyphen becomes an underscore and the result is cut to four
  // characters, so AB-DEF turns into AB_D. The warning shows the value as it was written.
  EXPECT_STREQ(parms.getAgentID(), "AB_D");
  EXPECT_TRUE(hasLine("zvxaparm.005 ZVXA056W agentId|AB-DEF")) << allLogged();
  auto msgs = logged();
  ASSERT_GE(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].rfind("zvxaxmlr.012 ZVXA091E version|", 0), 0u) << allLogged();

  ZVX_Parms p2;
  std::string path = dir.file("id.xml");
  zvxtest::writeFile(path, "<ZvxAgent agentId='a.b' version='4294967295'/>");
  std::string arg0 = "zvxagent";
  char* argv[] = {arg0.data(), path.data(), nullptr};
  EXPECT_EQ(p2.parse(2, argv), 1);
  EXPECT_STREQ(p2.getAgentID(), "a_b");
  // For the version only 0 means "not usable". 4294967295 wraps to -1 and is stored, where the
  // interval attributes would refuse it.
  EXPECT_EQ(p2.getVersion(), -1);
}

TEST_F(ParmsTest, ReplyQueueDefaults) {
  std::string q49(49, 'Q');
  EXPECT_EQ(parseText("<ZvxAgent defaultReplyQueueName='' defaultReplyQueueModel='" + q49 + "'/>"), 1);
  // An empty name is reported as ZVXA057W with 0 as its value, an over-long one as ZVXA056W with
  // the full text.
  EXPECT_TRUE(hasLine("zvxaparm.014 ZVXA057W defaultReplyQueueName|0")) << allLogged();
  EXPECT_TRUE(hasLine("zvxaparm.017 ZVXA056W defaultReplyQueueModel|" + q49)) << allLogged();
  auto q = qmgr("QM");
  EXPECT_STREQ(q->replyQueueName, "ZVX.AGENT.REPLY.QUEUE");
  // A name longer than 48 characters is refused, never cut into another name.
  EXPECT_STREQ(q->replyQueueModel, "SYSTEM.BROKER.MODEL.QUEUE");

  // The same two faults with the attributes exchanged, so both attributes go through both checks.
  ZVX_Parms p2;
  std::string path = dir.file("q.xml");
  zvxtest::writeFile(path, "<ZvxAgent defaultReplyQueueName='" + q49 + "' defaultReplyQueueModel=''/>");
  std::string arg0 = "zvxagent";
  char* argv[] = {arg0.data(), path.data(), nullptr};
  capture.clear();
  EXPECT_EQ(p2.parse(2, argv), 1);
  EXPECT_TRUE(hasLine("zvxaparm.015 ZVXA056W defaultReplyQueueName|" + q49)) << allLogged();
  EXPECT_TRUE(hasLine("zvxaparm.016 ZVXA057W defaultReplyQueueModel|0")) << allLogged();
}

// A flag text, the result of the whole parse and the flag stored afterwards.
struct FlagCase {
  const char* value;
  int result;
  int flag;
};

TEST_F(ParmsTest, YesNoFlags) {
  // Only the complete words YES and NO count, in any letter case. An abbreviation, a trailing
  // blank or an empty value makes parse return 0, which is stricter than for integers, where a bad
  // value costs only the attribute. The flag then stays at its default 0.
  const FlagCase cases[] = {
      {"YES", 1, 1}, {"yes", 1, 1},  {"No", 1, 0},   {"NO", 1, 0},    {"Y", 0, 0},
      {"", 0, 0},    {"YESS", 0, 0}, {"yes ", 0, 0}, {"maybe", 0, 0},
  };
  for (const FlagCase& c : cases) {
    for (const char* attr : {"defaultCollectNodeData", "defaultPersistentBrokerData"}) {
      ZVX_Parms p;
      std::string path = dir.file("flag.xml");
      zvxtest::writeFile(path, std::string("<ZvxAgent ") + attr + "='" + c.value + "'/>");
      std::string arg0 = "zvxagent";
      char* argv[] = {arg0.data(), path.data(), nullptr};
      capture.clear();
      EXPECT_EQ(p.parse(2, argv), c.result) << attr << "=" << c.value;
      auto b = std::unique_ptr<BrokerParmData>(p.determineBrokerParms("B"));
      int flag = std::string(attr) == "defaultCollectNodeData" ? b->collectNodeData : b->persistentBrokerData;
      EXPECT_EQ(flag, c.flag) << attr << "=" << c.value;
      if (!c.result) {
        auto msgs = logged();
        ASSERT_EQ(msgs.size(), 2u) << allLogged();
        EXPECT_EQ(msgs[0].rfind("zvxaxmlr.012 ZVXA091E " + std::string(attr) + "|", 0), 0u) << msgs[0];
      }
    }
  }
}

// The comparison ignores case but needs the whole word, so "Archives" gives 0. 0 means unknown and
// is also the answer for a null pointer.
TEST_F(ParmsTest, AccountingTypes) {
  EXPECT_EQ(ZVX_Parms::getHistoricalAccountingType("all"), 1);
  EXPECT_EQ(ZVX_Parms::getHistoricalAccountingType("SNAPSHOT"), 2);
  EXPECT_EQ(ZVX_Parms::getHistoricalAccountingType("Archive"), 3);
  EXPECT_EQ(ZVX_Parms::getHistoricalAccountingType("nOnE"), 4);
  EXPECT_EQ(ZVX_Parms::getHistoricalAccountingType("Archives"), 0);
  EXPECT_EQ(ZVX_Parms::getHistoricalAccountingType(nullptr), 0);

  EXPECT_EQ(parseText("<ZvxAgent defaultHistoricalAccountingType='bogus'>"
                      "<MonitorBroker name='B1' historicalAccountingType='snapshot'/>"
                      "<MonitorBroker name='B2' historicalAccountingType='weekly'/></ZvxAgent>"),
            1);
  EXPECT_TRUE(hasLine("zvxaparm.018 ZVXA057W defaultHistoricalAccountingType|0")) << allLogged();
  EXPECT_TRUE(hasLine("zvxaparm.027 ZVXA057W historicalAccountingType|0")) << allLogged();
  // B1 has a usable type of its own. B2's is refused, and so is the root default, so B2 ends at
  // the built-in 3.
  EXPECT_EQ(broker("B1")->historicalAccountingType, 2);
  EXPECT_EQ(broker("B2")->historicalAccountingType, 3);
}

TEST_F(ParmsTest, UnknownNamesAreIgnored) {
  EXPECT_EQ(parseText("<ZvxAgent colour='red'><Other/>"
                      "<MonitorBroker name='B1' size='3'><Child/></MonitorBroker>"
                      "<ConnectQueueManager name='QM1' extra='x'/></ZvxAgent>"),
            1);
  // An unknown attribute is shown with a leading @ and an unknown element without. At the root the
  // name is the first insert. Inside a known element that element's name comes first and the
  // unknown one second.
  EXPECT_TRUE(hasLine("zvxaparm.050 ZVXA058W @colour|")) << allLogged();
  EXPECT_TRUE(hasLine("zvxaparm.050 ZVXA058W Other|")) << allLogged();
  EXPECT_TRUE(hasLine("zvxaparm.033 ZVXA058W MonitorBroker|@size")) << allLogged();
  EXPECT_TRUE(hasLine("zvxaparm.033 ZVXA058W MonitorBroker|Child")) << allLogged();
  EXPECT_TRUE(hasLine("zvxaparm.042 ZVXA058W ConnectQueueManager|@extra")) << allLogged();
  EXPECT_EQ(parms.isMonitoredBroker("B1"), 1);
}

TEST_F(ParmsTest, NamesInAnyLetterCase) {
  EXPECT_EQ(parseText("<ZvxAgent AGENTID='UP' DISCOVERYINTERVAL='77'>"
                      "<monitorbroker NAME='B1' ALIAS='A1' STATISTICINTERVAL='9'/>"
                      "<CONNECTQUEUEMANAGER Name='QM1' REPLYQUEUENAME='R1'/></ZvxAgent>"),
            1);
  // An empty log is the real check: a name not recognised because of its letter case would have
  // brought ZVXA058W.
  EXPECT_TRUE(logged().empty()) << allLogged();
  EXPECT_STREQ(parms.getAgentID(), "UP");
  EXPECT_EQ(parms.getDiscoveryInterval(), 77);
  auto b = broker("B1");
  EXPECT_STREQ(b->alias, "A1");
  EXPECT_EQ(b->statisticInterval, 9);
  EXPECT_STREQ(qmgr("QM1")->replyQueueName, "R1");
}

TEST_F(ParmsTest, RootAttributesApplyBeforeChildren) {
  ZVX_Parms p;
  std::string path = dir.file("order.xml");
  zvxtest::writeFile(path,
                     "<ZvxAgent defaultCollectNodeData='YES' defaultPersistentBrokerData='NO'>"
                     "<MonitorBroker name='B1'/><MonitorBroker name='B2' collectNodeData='NO' "
                     "persistentBrokerData='yes'/></ZvxAgent>");
  std::string arg0 = "zvxagent";
  char* argv[] = {arg0.data(), path.data(), nullptr};
  EXPECT_EQ(p.parse(2, argv), 1);
  auto b1 = std::unique_ptr<BrokerParmData>(p.determineBrokerParms("B1"));
  auto b2 = std::unique_ptr<BrokerParmData>(p.determineBrokerParms("B2"));
  auto b3 = std::unique_ptr<BrokerParmData>(p.determineBrokerParms("B3"));
  // B1 sets nothing and takes the root's YES, B2 overrides it with NO, and B3 has no record and
  // still gets the root's value.
  EXPECT_EQ(b1->collectNodeData, 1);
  EXPECT_EQ(b2->collectNodeData, 0);
  EXPECT_EQ(b3->collectNodeData, 1);
  EXPECT_EQ(b2->persistentBrokerData, 1);
  EXPECT_EQ(b1->persistentBrokerData, 0);
  // Persistent data for one broker only.
  EXPECT_EQ(p.isPersistentBrokerData(), 1);
}

TEST_F(ParmsTest, BrokerIntegers) {
  EXPECT_EQ(parseText("<ZvxAgent><MonitorBroker name='B1' retainBrokerEvents='-3' retainFlowEvents='4294967295' "
                      "statisticInterval='0' flowEventInterval='7' retainRecentSnapshotSamples='8' "
                      "retainRecentArchiveSamples='0' retainRecentPubSubSamples='9' refreshInterval='10'/>"
                      "</ZvxAgent>"),
            1);
  EXPECT_TRUE(hasLine("zvxaparm.023 ZVXA057W retainBrokerEvents|0")) << allLogged();
  EXPECT_TRUE(hasLine("zvxaparm.024 ZVXA057W retainFlowEvents|-1")) << allLogged();
  EXPECT_TRUE(hasLine("zvxaparm.025 ZVXA057W statisticInterval|0")) << allLogged();
  EXPECT_TRUE(hasLine("zvxaparm.029 ZVXA057W retainRecentArchiveSamples|0")) << allLogged();
  // The reader's messages are counted separately from the range warnings. -3 and the two zeros
  // read as 0 and bring one ZVXA091E each, while 4294967295 reads as -1 and brings none.
  int xml91 = 0;
  bool archive = false, flowEvents = false;
  for (auto& l : logged()) {
    if (l.rfind("zvxaxmlr.012 ZVXA091E", 0) == 0) ++xml91;
    if (l.rfind("zvxaxmlr.012 ZVXA091E retainRecentArchiveSamples|", 0) == 0) archive = true;
    if (l.rfind("zvxaxmlr.012 ZVXA091E retainFlowEvents|", 0) == 0) flowEvents = true;
  }
  EXPECT_EQ(xml91, 3) << allLogged();  // the three values read as 0
  EXPECT_TRUE(archive);
  EXPECT_FALSE(flowEvents);
  // Refused values fall back one by one to the defaults 10, 10, 60 and 5, and the good values of
  // the same element are kept.
  auto b = broker("B1");
  EXPECT_EQ(b->retainBrokerEvents, 10);
  EXPECT_EQ(b->retainFlowEvents, 10);
  EXPECT_EQ(b->statisticInterval, 60);
  EXPECT_EQ(b->flowEventInterval, 7);
  EXPECT_EQ(b->retainRecentSnapshotSamples, 8);
  EXPECT_EQ(b->retainRecentArchiveSamples, 5);
  EXPECT_EQ(b->retainRecentPubSubSamples, 9);
  EXPECT_EQ(b->refreshInterval, 10);
}

TEST_F(ParmsTest, BrokerRecords) {
  EXPECT_EQ(parseText("<ZvxAgent>"
                      "<MonitorBroker name='B1' alias='Alias1' componentDirectory='/opt/b1'/>"
                      "<MonitorBroker name='B1' alias='Second'/>"
                      "<MonitorBroker name='B2' alias='   ' componentDirectory='  '/>"
                      "</ZvxAgent>"),
            1);
  EXPECT_TRUE(hasLine("zvxaparm.035 ZVXA059W MonitorBroker|B1")) << allLogged();
  // For a repeated name the first record wins: the second element is reported and its alias is not
  // merged in.
  auto b1 = broker("B1");
  EXPECT_STREQ(b1->alias, "Alias1");
  EXPECT_STREQ(b1->componentDirectory, "/opt/b1");
  auto b2 = broker("B2");
  // A text of blanks only counts as not given, so the pointers are null and callers must test
  // them.
  EXPECT_EQ(b2->alias, nullptr);
  EXPECT_EQ(b2->componentDirectory, nullptr);
  // Exact names only.
  EXPECT_EQ(parms.isMonitoredBroker("B1"), 1);
  EXPECT_EQ(parms.isMonitoredBroker("b1"), 0);
  EXPECT_EQ(parms.isMonitoredBroker("B3"), 0);
  EXPECT_EQ(parms.isMonitoredBroker(nullptr), 0);
  // A name without a record still gets a merged copy, filled from the defaults. Being unmonitored
  // does not make the lookup return null.
  auto other = broker("b1");
  EXPECT_EQ(other->alias, nullptr);
  // The merged copy refers to the caller's name.
  std::string mine = "B1";
  auto b = broker(mine.c_str());
  // Compares the pointers, not the text: the record must not outlive the string passed in.
  EXPECT_EQ(b->name, mine.c_str());
}

TEST_F(ParmsTest, ElementsWithoutName) {
  // The nameless element makes the result 0, but reading goes on, so B1 behind it is stored all
  // the same.
  EXPECT_EQ(parseText("<ZvxAgent><MonitorBroker alias='x'/><MonitorBroker name='B1'/></ZvxAgent>"), 0);
  EXPECT_TRUE(hasLine("zvxaparm.036 ZVXA060E MonitorBroker")) << allLogged();
  EXPECT_EQ(parms.isMonitoredBroker("B1"), 1);
  ZVX_Parms p;
  std::string path = dir.file("noname.xml");
  zvxtest::writeFile(path,
                     "<ZvxAgent><MonitorBroker name=''/><ConnectQueueManager replyQueueName='R'/></ZvxAgent>");
  std::string arg0 = "zvxagent";
  char* argv[] = {arg0.data(), path.data(), nullptr};
  capture.clear();
  EXPECT_EQ(p.parse(2, argv), 0);
  EXPECT_TRUE(hasLine("zvxaparm.036 ZVXA060E MonitorBroker")) << allLogged();
  EXPECT_TRUE(hasLine("zvxaparm.044 ZVXA060E ConnectQueueManager")) << allLogged();
  // The only broker element was dropped, so no record exists and any name is monitored again.
  EXPECT_EQ(p.isMonitoredBroker("anything"), 1);
}

TEST_F(ParmsTest, QueueManagerRecords) {
  std::string q49(49, 'R');
  std::string n49(49, 'N');
  EXPECT_EQ(parseText("<ZvxAgent defaultReplyQueueName='DEF.REPLY'>"
                      "<ConnectQueueManager name='QM1' replyQueueName='" +
                      q49 +
                      "' replyQueueModel=''/>"
                      "<ConnectQueueManager name='QM1' replyQueueName='OTHER'/>"
                      "<ConnectQueueManager name='" +
                      n49 + "' replyQueueModel='" + q49 +
                      "' replyQueueName=''/>"
                      "</ZvxAgent>"),
            1);
  EXPECT_TRUE(hasLine("zvxaparm.038 ZVXA056W replyQueueName|" + q49)) << allLogged();
  EXPECT_TRUE(hasLine("zvxaparm.041 ZVXA057W replyQueueModel|0")) << allLogged();
  EXPECT_TRUE(hasLine("zvxaparm.043 ZVXA059W ConnectQueueManager|QM1")) << allLogged();
  EXPECT_TRUE(hasLine("zvxaparm.037 ZVXA056W name|" + n49)) << allLogged();
  EXPECT_TRUE(hasLine("zvxaparm.040 ZVXA056W replyQueueModel|" + q49)) << allLogged();
  EXPECT_TRUE(hasLine("zvxaparm.039 ZVXA057W replyQueueName|0")) << allLogged();
  // Names longer than 48 characters are refused: the defaults apply, and an
  // element whose queue manager name is refused is not used.
  auto q1 = qmgr("QM1");
  // The refused name falls back to the root's DEF.REPLY, not to OTHER from the repeated element.
  // The root gives no model, so the model falls back to the built-in one.
  EXPECT_STREQ(q1->replyQueueName, "DEF.REPLY");
  EXPECT_STREQ(q1->replyQueueModel, "SYSTEM.BROKER.MODEL.QUEUE");
  auto q2 = qmgr(std::string(48, 'N').c_str());
  EXPECT_STREQ(q2->replyQueueName, "DEF.REPLY");
  EXPECT_STREQ(q2->replyQueueModel, "SYSTEM.BROKER.MODEL.QUEUE");
  // A name that is too long is not treated as missing: it brings the ZVXA056W above, not ZVXA060E,
  // and parse still returns 1.
  EXPECT_FALSE(hasLine("zvxaparm.044 ZVXA060E ConnectQueueManager")) << allLogged();
  auto q3 = qmgr("QM3");
  EXPECT_STREQ(q3->replyQueueName, "DEF.REPLY");
  // A longer name is cut in the copy.
  auto q4 = qmgr(n49.c_str());
  EXPECT_EQ(std::string(q4->name), std::string(48, 'N'));
}

TEST_F(ParmsTest, AuthorisedUsers) {
  EXPECT_EQ(parseText("<ZvxAgent defaultTakeActionAuthUsers='admin,op*'>"
                      "<MonitorBroker name='B1' takeActionAuthUsers='brk?'/>"
                      "<MonitorBroker name='B2' takeActionAuthUsers=''/>"
                      "<MonitorBroker name='B3'/></ZvxAgent>"),
            1);
  // Entries are masks compared without regard to case: op* covers operator and brk? covers brk1. A
  // broker without a list of its own, recorded or not, uses the default list.
  EXPECT_EQ(parms.isAuthorized("ADMIN", nullptr), 1);
  EXPECT_EQ(parms.isAuthorized("operator", "B3"), 1);
  EXPECT_EQ(parms.isAuthorized("operator", "unknown"), 1);
  EXPECT_EQ(parms.isAuthorized("guest", nullptr), 0);
  // A broker's own list replaces the default list.
  EXPECT_EQ(parms.isAuthorized("admin", "B1"), 0);
  EXPECT_EQ(parms.isAuthorized("brk1", "B1"), 1);
  // An empty list text authorises nobody.
  EXPECT_EQ(parms.isAuthorized("admin", "B2"), 0);
  // An empty or null user name is refused when a list is in force, whichever list that is.
  EXPECT_EQ(parms.isAuthorized("", "B2"), 0);
  EXPECT_EQ(parms.isAuthorized(nullptr, "B3"), 0);
}

TEST_F(ParmsTest, MaskListsFromText) {
  // The caller owns the returned list. A second comma directly after the first does not make an
  // empty entry but starts the next mask, so "a,,b" gives "a" and ",b".
  std::unique_ptr<ZVX_MaskList> list(parms.setupTakeActionAuthUsers("a,,b"));
  ASSERT_TRUE(list);
  ASSERT_EQ(list->entries(), 2u);
  EXPECT_STREQ(list->at(0)->getMask(), "a");
  EXPECT_STREQ(list->at(1)->getMask(), ",b");
  std::unique_ptr<ZVX_MaskList> spaced(parms.setupTakeActionAuthUsers(" x ,y"));
  ASSERT_EQ(spaced->entries(), 2u);
  // Blanks around an entry are part of the mask, so " x " does not match the user x.
  EXPECT_STREQ(spaced->at(0)->getMask(), " x ");
  EXPECT_EQ(spaced->matches("x"), 0);
  EXPECT_EQ(spaced->matches("Y"), 1);
  std::unique_ptr<ZVX_MaskList> trailing(parms.setupTakeActionAuthUsers("a,"));
  ASSERT_EQ(trailing->entries(), 2u);
  // A comma at the end leaves one more entry, an empty mask.
  EXPECT_STREQ(trailing->at(1)->getMask(), "");
  // A null text gives no list at all, which is distinct from a list that matches nobody.
  EXPECT_EQ(parms.setupTakeActionAuthUsers(nullptr), nullptr);
  std::unique_ptr<ZVX_MaskList> star(parms.setupTakeActionAuthUsers("*"));
  EXPECT_EQ(star->matches(""), 1);
}

TEST_F(ParmsTest, MergedBrokerValues) {
  EXPECT_EQ(parseText("<ZvxAgent defaultStatisticInterval='90' defaultCollectNodeData='YES'>"
                      "<MonitorBroker name='B1' collectNodeData='NO' flowEventInterval='33'/></ZvxAgent>"),
            1);
  // Values are looked for in the broker's element, then among the root defaults, then among the
  // built-in ones. B1 shows the first two with 33 and 90. B9, which has no element, shows the last
  // two with 90 and 15.
  auto b = broker("B1");
  EXPECT_EQ(b->statisticInterval, 90);
  EXPECT_EQ(b->flowEventInterval, 33);
  EXPECT_EQ(b->collectNodeData, 0);
  auto none = broker("B9");
  EXPECT_EQ(none->statisticInterval, 90);
  EXPECT_EQ(none->collectNodeData, 1);
  EXPECT_EQ(none->flowEventInterval, 15);
}

TEST_F(ParmsTest, TheDemoFileIsAccepted) {
  // Reads the demo file from the source tree, so an edit there that brings any message, or drops
  // DEMOBRK, fails this test.
  EXPECT_EQ(parsePath(ZVX_SOURCE_DIR "/demo/zvx.xml"), 1);
  EXPECT_TRUE(logged().empty()) << allLogged();
  EXPECT_STRNE(parms.getAgentID(), "");
  EXPECT_EQ(parms.isMonitoredBroker("DEMOBRK"), 1);
}

// Files an attacker or a careless operator could write: each is read in bounded
// time and memory; a value that cannot be used is refused, never passed on.
TEST_F(ParmsTest, HostileFiles) {
  // Builds n brokers named BRK0 upwards, each followed by an unknown element, so 40000 records
  // also bring 40000 chances to report the same unknown name.
  auto records = [](int n, const std::string& tail) {
    std::string text = "<ZvxAgent>";
    for (int i = 0; i < n; ++i)
      text += "<MonitorBroker name='BRK" + std::to_string(i) + "' statisticInterval='30'/><Other/>";
    return text + tail + "</ZvxAgent>";
  };
  auto brokerOf = [](ZVX_Parms& p, const char* name) {
    return std::unique_ptr<BrokerParmData>(p.determineBrokerParms(name));
  };
  std::string longName(70000, 'Q');
  // What a message must show of the 70000-character name: its first kMaxInsertLength characters
  // and then the cut marker.
  std::string cutInsert = std::string(ZVX_Logger::kMaxInsertLength, 'Q') + ZVX_Logger::kCutMarker;
  struct Case {
    const char* what;
    std::string text;
    int result;
    std::vector<std::string> lines;  // beginnings of logged lines, in any order
    std::function<void(ZVX_Parms&)> check;
  };
  const Case cases[] = {
      {"a file above the size bound is refused", std::string(ZVX_Parms::kMaxFileSize + 1, ' ') + "<ZvxAgent/>", 0,
       {"zvxaparm.051 ZVXA055E "}, nullptr},
      {"many records are read in one walk; a repeat and an unknown name are reported once",
       records(40000, "<MonitorBroker name='BRK0' statisticInterval='99'/>"), 1,
       {"zvxaparm.035 ZVXA059W MonitorBroker|BRK0", "zvxaparm.050 ZVXA058W Other|"},
       [&](ZVX_Parms& p) {
         EXPECT_EQ(p.isMonitoredBroker("BRK0"), 1);
         EXPECT_EQ(p.isMonitoredBroker("BRK39999"), 1);
         // The repeated BRK0 at the end asks for 99. 30 shows that the first record is still the
         // one used after 40000 others.
         EXPECT_EQ(brokerOf(p, "BRK0")->statisticInterval, 30);
         EXPECT_EQ(brokerOf(p, "BRK39999")->statisticInterval, 30);
       }},
      {"control characters in an alias: refused, the broker is monitored under its name",
       "<ZvxAgent><MonitorBroker name='B1' alias='A&#10;B'/><MonitorBroker name='B2' alias='A&#13;&#9;B'/>"
       "<MonitorBroker name='B3' alias='A\xC2\x85"
       "B'/><MonitorBroker name='B4' alias='A&#127;B'/>"
       "<MonitorBroker name='B5' alias='\xE2\x80\xAE"
       "CBA'/><MonitorBroker name='B6' alias='Good'/></ZvxAgent>",
       1,
       {"zvxaparm.034 ZVXA057W alias|A\nB", "zvxaparm.034 ZVXA057W alias|A\r\tB",
        "zvxaparm.034 ZVXA057W alias|A\xC2\x85"
        "B",
        "zvxaparm.034 ZVXA057W alias|A\x7F"
        "B",
        "zvxaparm.034 ZVXA057W alias|\xE2\x80\xAE"
        "CBA"},
       [&](ZVX_Parms& p) {
         // Only the alias is dropped. The line feed, carriage return, tab, delete, the two-byte
         // control U+0085 and the text direction override U+202E all count as unusable.
         for (const char* b : {"B1", "B2", "B3", "B4", "B5"}) EXPECT_EQ(brokerOf(p, b)->alias, nullptr) << b;
         EXPECT_STREQ(brokerOf(p, "B6")->alias, "Good");
         EXPECT_EQ(p.isMonitoredBroker("B1"), 1);
       }},
      {"over-long queue names are refused and the inserts cut",
       "<ZvxAgent defaultReplyQueueName='" + longName + "'><ConnectQueueManager name='QM1' replyQueueName='" +
           longName + "' replyQueueModel='" + longName + "'/><ConnectQueueManager name='" + longName +
           "'/></ZvxAgent>",
       1,
       {"zvxaparm.015 ZVXA056W defaultReplyQueueName|" + cutInsert,
        "zvxaparm.038 ZVXA056W replyQueueName|" + cutInsert, "zvxaparm.040 ZVXA056W replyQueueModel|" + cutInsert,
        "zvxaparm.037 ZVXA056W name|" + cutInsert},
       [](ZVX_Parms& p) {
         std::unique_ptr<QmgrParmData> q(p.determineQmgrParms("QM1"));
         EXPECT_STREQ(q->replyQueueName, "ZVX.AGENT.REPLY.QUEUE");
         EXPECT_STREQ(q->replyQueueModel, "SYSTEM.BROKER.MODEL.QUEUE");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZVX_Parms fresh;
    std::string path = dir.file("hostile.xml");
    zvxtest::writeFile(path, c.text);
    std::string arg0 = "zvxagent";
    char* argv[] = {arg0.data(), path.data(), nullptr};
    capture.clear();
    // The failure text is cut to 2000 characters, because these inputs can log very long lines.
    EXPECT_EQ(fresh.parse(2, argv), c.result) << allLogged().substr(0, 2000);
    for (const std::string& line : c.lines) {
      int found = 0;
      // A line counts when it begins with the expected text and has at most one character more, so
      // further text after the expected insert does not pass. Exactly one such line must exist,
      // which proves that repeated faults are reported once.
      for (auto& l : logged()) found += l.rfind(line, 0) == 0 && l.size() <= line.size() + 1 ? 1 : 0;
      EXPECT_EQ(found, 1) << line.substr(0, 200) << "\n" << allLogged().substr(0, 2000);
    }
    // The case above the size bound has no check function, since nothing of that file is used.
    if (c.check) c.check(fresh);
  }
}
