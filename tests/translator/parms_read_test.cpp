// The file that "vx_xa -p" writes, read by the agent's own parameter reader:
// every setting arrives as the stream gave it, special characters included.
#include <memory>
#include <string>
#include <vector>

#include "xa_fixture.h"
#include "xml_test_env.h"
#include "zvx_parms.h"
#include "zvx_test_support.h"

using xatest::Result;
using xatest::XaTest;

namespace {

// The fixture joins two programs. run() from the base class lets "-p" write a file, then parse()
// has the agent's reader load that file into parms within the test process. The getters show what
// the agent would work with, and capture shows whether the reader had anything to report on the
// way.
class ParmsReadTest : public XaTest {
 protected:
  // The reader takes its input like a main function: a program name, the path of the file and a
  // closing null pointer, with a count of 2 that leaves the null out. The result is 1 when the
  // document was accepted and 0 when it was refused.
  int parse(const std::string& path) {
    std::string arg0 = "zvxagent";
    // The argument type is a pointer to writable characters, hence the cast on the path. Both
    // strings have to outlive the call, since argv holds pointers into them and no copies.
    std::vector<char*> argv = {arg0.data(), const_cast<char*>(path.c_str()), nullptr};
    return parms.parse(2, argv.data());
  }
  // Members are built in this order and destroyed in reverse, so the capture exists before the
  // reader does and is still there when the reader goes away.
  zvxtest::MessageCapture capture;
  ZVX_Parms parms;
};

// This is the name as the agent sees it. In kStream the same name appears with the stream's
// backslash before the double quote, so the two literals must be changed together.
const std::string kBroker = "B&<>\"' 1";
// An alias with control characters is refused by the agent's reader (it names
// a subnode), so the round trip uses blanks and XML's special characters only.
const std::string kAlias = "Al  ias &x 'q'";

// The numbers all differ, 11 to 25 for the agent and 31 to 38 for the first broker, so a value
// that lands in the wrong setting is recognised at once. The YES and NO settings are opposite at
// the two levels for the same reason. B2 has no entries at all, which makes it the broker that
// shows the agent-wide values.
const std::string kStream =
    "instance \"ab\"\n"
    "[ZvxAgent]\n"
    "defaultRetainBrokerEvents = \"11\"\n"
    "defaultRetainFlowEvents = \"12\"\n"
    "retainProductEvents = \"13\"\n"
    "discoveryInterval = \"14\"\n"
    "defaultStatisticInterval = \"15\"\n"
    "defaultFlowEventInterval = \"16\"\n"
    "defaultHistoricalAccountingType = \"Snapshot\"\n"
    "defaultRetainRecentSnapshotSamples = \"17\"\n"
    "defaultRetainRecentArchiveSamples = \"18\"\n"
    "defaultRetainRecentPubSubSamples = \"19\"\n"
    "holdTimeForQuery = \"20\"\n"
    "defaultReplyQueueName = \"RQ.&<>\\\"'\"\n"
    "defaultReplyQueueModel = \"MODEL.Q\"\n"
    "defaultTakeActionAuthUsers = \"adm*,o&p<q>\"\n"
    "commandTimeoutInterval = \"21\"\n"
    "maximumCommandRetryCount = \"22\"\n"
    "maximumAgentCollectionThreads = \"23\"\n"
    "defaultCollectNodeData = \"YES\"\n"
    "maximumMessageLength = \"24\"\n"
    "defaultPersistentBrokerData = \"NO\"\n"
    "defaultRefreshInterval = \"25\"\n"
    "[MonitorBroker \"B&<>\\\"' 1\"]\n"
    "alias = \"Al  ias &x 'q'\"\n"
    "componentDirectory = \"/opt/b 1/<dir>\"\n"
    "statisticInterval = \"31\"\n"
    "flowEventInterval = \"32\"\n"
    "retainBrokerEvents = \"33\"\n"
    "retainFlowEvents = \"34\"\n"
    "takeActionAuthUsers = \"u1,u&2\"\n"
    "historicalAccountingType = \"All\"\n"
    "retainRecentSnapshotSamples = \"35\"\n"
    "retainRecentArchiveSamples = \"36\"\n"
    "retainRecentPubSubSamples = \"37\"\n"
    "collectNodeData = \"NO\"\n"
    "persistentBrokerData = \"YES\"\n"
    "refreshInterval = \"38\"\n"
    "[MonitorBroker \"B2\"]\n"
    "[ConnectQueueManager \"QM&1\"]\n"
    "replyQueueName = \"R<1>\"\n"
    "replyQueueModel = \"M\\\"1\"\n";

TEST_F(ParmsReadTest, AgentReadsTheWrittenFileWithTheSameSettings) {
  // No file exists for instance "ab", so "-p" copies the declaration and the comment from this
  // one. The agent's reader thus has to cope with a prolog as well.
  xatest::writeFile(file("zvx.xml"), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- agent -->\n<ZvxAgent/>");
  Result r = run({"-p"}, kStream);
  ASSERT_EQ(r.code, 0) << r.err;
  // Whatever was recorded before this point is dropped, so the check for an empty list speaks for
  // the parse alone.
  capture.clear();
  ASSERT_EQ(parse(instanceFile("ab")), 1) << xatest::readFile(instanceFile("ab"));
  // The text after the check is evaluated when the check fails and not otherwise, so front() is
  // never called on an empty list.
  EXPECT_TRUE(capture.messages().empty()) << capture.messages().front().key << " "
                                          << ZVX_Logger::messageId(capture.messages().front().index) << " "
                                          << capture.messages().front().inserts;

  EXPECT_STREQ(parms.getAgentID(), "ab");
  // The stream has no version entry; "-p" adds 701 itself.
  EXPECT_EQ(parms.getVersion(), 701);
  EXPECT_EQ(parms.getRetainProductEvents(), 13);
  EXPECT_EQ(parms.getDiscoveryInterval(), 14);
  EXPECT_EQ(parms.getHoldTimeForQuery(), 20);
  EXPECT_EQ(parms.getCommandTimeoutInterval(), 21);
  EXPECT_EQ(parms.getMaxCommandRetryCount(), 22);
  EXPECT_EQ(parms.getMaxAgentCollectionThreads(), 23);
  // The setting counts units of 1024 bytes, so 24 in the file becomes 24576.
  EXPECT_EQ(parms.getMaximumMessageLength(), 24 * 1024);
  EXPECT_EQ(parms.isPersistentBrokerData(), 1);  // from the broker
  EXPECT_EQ(parms.isMonitoredBroker(kBroker.c_str()), 1);
  EXPECT_EQ(parms.isMonitoredBroker("B2"), 1);
  // B2 has no user list of its own and falls back on the agent's list, "adm*,o&p<q>". The second
  // mask matches as it stands, and the star lets the first one match "admin".
  EXPECT_EQ(parms.isAuthorized("o&p<q>", "B2"), 1);
  EXPECT_EQ(parms.isAuthorized("admin", "B2"), 1);
  EXPECT_EQ(parms.isAuthorized("u&2", kBroker.c_str()), 1);
  // A broker's own list replaces the agent's list and is not added to it. The masks here are "u1"
  // and "u&2", so "admin" is refused although the agent-wide list would admit it.
  EXPECT_EQ(parms.isAuthorized("admin", kBroker.c_str()), 0);

  // The caller owns the returned object, and the unique_ptr deletes it at the end of the test.
  std::unique_ptr<BrokerParmData> b(parms.determineBrokerParms(kBroker.c_str()));
  ASSERT_NE(b, nullptr);
  ASSERT_NE(b->alias, nullptr);
  EXPECT_EQ(std::string(b->alias), kAlias);
  ASSERT_NE(b->componentDirectory, nullptr);
  EXPECT_STREQ(b->componentDirectory, "/opt/b 1/<dir>");
  EXPECT_EQ(b->statisticInterval, 31);
  EXPECT_EQ(b->flowEventInterval, 32);
  EXPECT_EQ(b->retainBrokerEvents, 33);
  EXPECT_EQ(b->retainFlowEvents, 34);
  // The reader turns the text into a code: "All" for this broker is 1, and the agent-wide
  // "Snapshot" that B2 gets below is 2.
  EXPECT_EQ(b->historicalAccountingType, 1);
  EXPECT_EQ(b->retainRecentSnapshotSamples, 35);
  EXPECT_EQ(b->retainRecentArchiveSamples, 36);
  EXPECT_EQ(b->retainRecentPubSubSamples, 37);
  EXPECT_EQ(b->collectNodeData, 0);
  EXPECT_EQ(b->persistentBrokerData, 1);
  EXPECT_EQ(b->refreshInterval, 38);

  // The agent-wide values reach a broker that sets none of its own.
  std::unique_ptr<BrokerParmData> b2(parms.determineBrokerParms("B2"));
  ASSERT_NE(b2, nullptr);
  EXPECT_EQ(b2->statisticInterval, 15);
  EXPECT_EQ(b2->flowEventInterval, 16);
  EXPECT_EQ(b2->retainBrokerEvents, 11);
  EXPECT_EQ(b2->retainFlowEvents, 12);
  EXPECT_EQ(b2->historicalAccountingType, 2);
  EXPECT_EQ(b2->retainRecentSnapshotSamples, 17);
  EXPECT_EQ(b2->retainRecentArchiveSamples, 18);
  EXPECT_EQ(b2->retainRecentPubSubSamples, 19);
  EXPECT_EQ(b2->refreshInterval, 25);
  // YES from the agent level arrives as 1 and NO on the next line as 0, the opposite of what the
  // first broker has.
  EXPECT_EQ(b2->collectNodeData, 1);
  EXPECT_EQ(b2->persistentBrokerData, 0);

  std::unique_ptr<QmgrParmData> q(parms.determineQmgrParms("QM&1"));
  ASSERT_NE(q, nullptr);
  EXPECT_STREQ(q->replyQueueName, "R<1>");
  EXPECT_STREQ(q->replyQueueModel, "M\"1");
  // QM2 is not in the file, yet the call returns an object and not null. It is filled from
  // defaultReplyQueueName and defaultReplyQueueModel.
  std::unique_ptr<QmgrParmData> other(parms.determineQmgrParms("QM2"));
  ASSERT_NE(other, nullptr);
  EXPECT_STREQ(other->replyQueueName, "RQ.&<>\"'");
  EXPECT_STREQ(other->replyQueueModel, "MODEL.Q");
}

// Longest values of every text the agent keeps, through both programs' readers.
TEST_F(ParmsReadTest, LongestQueueNamesAndMasks) {
  const std::string q48(48, 'Q');
  // Each mask ends in the length the list had before it, which gives user&0, user&7, user&14,
  // user&22 and so on without a repeat. The finished list is over 900 bytes, far more than the 63
  // that "-g" accepts for one value, while "-p" and the agent's reader both have to take it.
  std::string masks;
  while (masks.size() < 900) masks += "user&" + std::to_string(masks.size()) + ",";
  masks += "last";
  // The queue manager sets a model but no queue name. Its name must therefore come from the
  // agent-wide default, which the last check of this test relies on.
  Result r = run({"-p"}, "instance \"\"\n[ZvxAgent]\ndefaultReplyQueueName = \"" + q48 +
                             "\"\ndefaultTakeActionAuthUsers = \"" + masks + "\"\n[ConnectQueueManager \"" + q48 +
                             "\"]\nreplyQueueModel = \"" + q48 + "\"\n");
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_EQ(parse(file("zvx.xml")), 1);
  EXPECT_TRUE(capture.messages().empty());
  // The final mask would be the first to go if the list were cut anywhere, and the check after it
  // covers the front end and a decoded ampersand. No broker "any" is configured, so the agent-wide
  // list applies.
  EXPECT_EQ(parms.isAuthorized("last", "any"), 1);
  EXPECT_EQ(parms.isAuthorized("user&0", "any"), 1);
  std::unique_ptr<QmgrParmData> q(parms.determineQmgrParms(q48.c_str()));
  EXPECT_EQ(std::string(q->replyQueueModel), q48);
  EXPECT_EQ(std::string(q->replyQueueName), q48);
}

// The agent's reader refuses a document that is not UTF-8, so "-p" refuses
// such a value instead of writing a file the agent cannot start on.
TEST_F(ParmsReadTest, ValueThatIsNotUtf8IsRefusedBeforeTheAgentSeesIt) {
  // The byte E9 followed directly by a quote is not a valid UTF-8 sequence. Writing the file by
  // hand goes round "-p" and shows that the agent's reader itself returns 0 for it.
  xatest::writeFile(file("hand.xml"), "<ZvxAgent holdTimeForQuery=\"1\"><MonitorBroker name=\"caf\xe9\"/></ZvxAgent>");
  EXPECT_EQ(parse(file("hand.xml")), 0);
  xatest::writeFile(file("zvx.xml"), "<ZvxAgent/>");
  // The doubled backslash puts the stream's own escape for the byte E9 into the text, so the
  // stream is plain ASCII and the bad byte appears once "-p" has decoded it. The refusal has to
  // come before the old file is replaced.
  Result r = run({"-p"}, "instance \"\"\n[MonitorBroker \"caf\\xE9\"]\n");
  EXPECT_EQ(r.code, 6);
  EXPECT_NE(r.err.find("not UTF-8"), std::string::npos) << r.err;
  EXPECT_EQ(xatest::readFile(file("zvx.xml")), "<ZvxAgent/>");
}

}  // namespace
