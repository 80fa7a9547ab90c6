// The broker-events sub-collector on its own: the registration messages, the
// row of each publication topic, the listener calls, the answers to the
// registration and hostile RFH2 publications.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <xercesc/util/PlatformUtils.hpp>

#include "jx/jxc.h"
#include "zvx_xerces_env.h"
#include "zvx_broker_collector.h"
#include "zvx_broker_events.h"
#include "zvx_broker_events_listener.h"
#include "zvx_jx_message.h"
#include "zvx_logger.h"
#include "zvx_msgids.h"
#include "zvx_parms_link.h"
#include "zvx_qmgr_dispatcher.h"
#include "zvx_qmgr_request.h"
#include "zvx_rfh2.h"
#include "zvx_test_support.h"
#include "zvx_topology_link.h"
#include "zvx_xml_reply.h"

namespace {


// Parameters of the sub-collector: agent identifier, retry limit and largest
// message (2 KB).
using zvxtest::ParmsLink;

// One call as a listener saw it. The row is copied, so a check made after the cycle does not
// depend on how long the row behind the pointer lives.
struct Call {
  std::string listener;
  zvx_zvxtbrev_data_t row;
  int retained;
};

// Both recorders of the fixture append to the same vector, so its order is the order of the calls
// across listeners, which the tests rely on.
class Recorder : public ZVX_Broker_EventsListener {
 public:
  Recorder(std::string name, std::vector<Call>* calls) : name(std::move(name)), calls(calls) {}
  int processEvent(zvx_zvxtbrev_data_t* row, ZVX_XML_ReplyMessage* body, ZVX_JX_Message* msg,
                   int isRetained) override {
    EXPECT_NE(body, nullptr);
    EXPECT_NE(msg, nullptr);
    calls->push_back({name, *row, isRetained});
    return 0;
  }
  std::string name;
  std::vector<Call>* calls;
};


// RFH2 data with one folder (padded) and a body.
std::string rfh2(const std::string& folder, const std::string& body) {
  // Folders are filled with blanks to a multiple of four because ZVX_RFH2Command() refuses other
  // lengths; 165 bytes, for example, become 168.
  std::string padded = folder;
  while (padded.size() % 4) padded += ' ';
  std::string data;
  ZVX_RFH2Command(padded.data(), padded.size(), &data);
  return data + body;
}

std::string publishFolder(const std::vector<std::string>& topics, const std::vector<std::string>& options = {}) {
  std::string f = "<psc><Command>Publish</Command>";
  // Texts go in unescaped, so callers pass topics that are already valid XML content. An empty
  // list gives a publication without a Topic element.
  for (const auto& t : topics) f += "<Topic>" + t + "</Topic>";
  for (const auto& o : options) f += "<PubOpt>" + o + "</PubOpt>";
  return f + "</psc>";
}

// Builds a message with a fixed put date and time that the row's timestamp can be checked against.
// The encoding is only a label on the message: the data bytes stay in native order, which is how a
// mismatch between the two is produced. The tests pass the pointer on to addReply() and do not
// delete it.
ZVX_JX_Message* message(const std::string& data, JXLONG encoding = JXENC_NATIVE) {
  auto* m = new ZVX_JX_Message;
  m->setFormat(JXFMT_RF_HEADER_2);
  m->setEncoding(encoding);
  JXMD md;
  m->descriptor(md);
  std::memcpy(md.PutDate, "20261227", 8);
  std::memcpy(md.PutTime, "01020300", 8);
  m->setDescriptor(md);
  if (!data.empty()) m->write(data.size(), data.data());
  m->setDataOffset(0);
  return m;
}

std::string text(const char* field, size_t width) {
  std::string s(field, width);
  // For a field of blanks find_last_not_of() gives npos, and npos + 1 wraps to 0, so the result is
  // the empty string.
  return s.substr(0, s.find_last_not_of(' ') + 1);
}

// Sets up one collector with one events sub-collector and two listeners. The parameters are parsed
// before the sub-collector is made and initialized, because its agent identifier and retry limit
// come from them. Teardown runs the other way: the sub-collector goes before the collector it was
// given, and pLogger is cleared last.
class BrokerEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zvxtest::processTraceFile();
    pLogger = &logger;
    ASSERT_EQ(ZVX_XML_ReplyMessage::initXMLParser(), 1);
    link = std::make_unique<ParmsLink>(parmsXml());
    ASSERT_EQ(link->parsed, 1);
    // The seventh argument, 3, is the number of events retained, the bound that the ring checks
    // below count against.
    bc = std::make_unique<ZVX_Broker_Collector>("B1", "B1", 1, nullptr, 15, 60, 3, 3);
    events = std::make_unique<ZVX_Broker_Events>(bc.get());
    ASSERT_EQ(events->initialize(), 0);
    events->addEventsListener(&first);
    events->addEventsListener(&second);
    capture.clear();
  }
  void TearDown() override {
    events.reset();
    bc.reset();
    link.reset();
    ZVX_XML_ReplyMessage::termXMLParser();
    pLogger = nullptr;
  }
  // Virtual so that a derived fixture can change the parameters; SetUp() calls it, by which time
  // the derived object is complete.
  virtual std::string parmsXml() const {
    return "<ZvxAgent agentId='AB' maximumCommandRetryCount='3' maximumMessageLength='2'/>";
  }

  // Hands messages to the sub-collector as the receiver would, then runs its cycle.
  void deliver(const std::vector<ZVX_JX_Message*>& messages) {
    // The request is local to one call, so the cycle has to take its replies before it goes; the
    // reply count at the end checks that.
    ZVX_Qmgr_Request request(new ZVX_JX_Message, &dispatcher, events.get());
    for (ZVX_JX_Message* m : messages) ASSERT_EQ(request.addReply(m), 1);
    events->processReply(&request);
    ASSERT_EQ(events->processCycle(), 0);
    EXPECT_EQ(request.getReplyCount(), 0);
  }
  void publish(const std::vector<std::string>& topics, const std::string& body = "",
               const std::vector<std::string>& options = {}) {
    deliver({message(rfh2(publishFolder(topics, options), body))});
  }
  // Counts the retained rows, oldest first, and copies them out if asked. Each call walks from the
  // start, and the walk removes nothing, so it can be repeated after each publication.
  int ringRows(std::vector<zvx_zvxtbrev_data_t>* out = nullptr) {
    zvx_zvxtbrev_data_t row;
    int n = 0;
    for (int start = -1, current = 0; bc->getNextBrokerEvent(&row, &start, &current); ++n)
      if (out) out->push_back(row);
    return n;
  }

  ZVX_Logger logger;
  zvxtest::MessageCapture capture;
  std::unique_ptr<ParmsLink> link;
  ZVX_Qmgr_Dispatcher dispatcher{"QM1", "ZVX.AGENT.REPLY.QUEUE", "SYSTEM.BROKER.MODEL.QUEUE", 0};
  std::unique_ptr<ZVX_Broker_Collector> bc;
  std::unique_ptr<ZVX_Broker_Events> events;
  std::vector<Call> calls;
  Recorder first{"first", &calls};
  Recorder second{"second", &calls};
};

TEST_F(BrokerEventsTest, RegistrationMessagesHaveTheirLengthsPaddingAndCorrelationIdentifier) {
  std::string reg = ZVX_Broker_Events::registrationFolder("B1", 0);
  // Both variants come to 168 bytes: the first fills them exactly, without a blank, while the
  // persistent one has 165 bytes of XML and three blanks.
  EXPECT_EQ(reg.size(), 168u);
  EXPECT_EQ(reg.find(' '), std::string::npos);
  std::string pers = ZVX_Broker_Events::registrationFolder("B1", 1);
  EXPECT_EQ(pers.size(), 168u);
  EXPECT_EQ(pers.substr(165), "   ");
  EXPECT_NE(pers.find("<RegOpt>Pers</RegOpt>"), std::string::npos);
  std::string dereg = ZVX_Broker_Events::deregistrationFolder("B1");
  EXPECT_EQ(dereg, "<psc><Command>DeregSub</Command><RegOpt>CorrelAsId</RegOpt><Topic>$SYS/Broker/B1/#</Topic></psc>");

  struct Case {
    std::string folder;
    uint32_t strucLength;
  } cases[] = {{reg, 208}, {pers, 208}, {dereg, 136}};
  // The structure length is 36 bytes of fixed header, 4 bytes of folder length and the folder: 40
  // + 168 = 208 for the registrations, 40 + 96 = 136 for the deregistration.
  for (const Case& c : cases) {
    std::unique_ptr<ZVX_JX_Message> m(ZVX_Broker_Events::buildCmdMessage(c.folder));
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->messageLength(), c.strucLength);
    const char* d = m->bufferPointer();
    int32_t v[9];
    // Copying avoids reading integers through an unaligned pointer. v[0] holds the four characters
    // of the identifier, and v[5] and v[6] the eight of the format name, so those are compared as
    // text instead.
    std::memcpy(v, d, sizeof v);
    EXPECT_EQ(std::string(d, 4), "RFH ");
    EXPECT_EQ(v[1], 2);
    EXPECT_EQ(static_cast<uint32_t>(v[2]), c.strucLength);
    EXPECT_EQ(v[3], 546);
    EXPECT_EQ(v[4], -2);
    EXPECT_EQ(std::string(d + 20, 8), "        ");
    EXPECT_EQ(v[7], 0);
    EXPECT_EQ(v[8], 1208);
    int32_t nameValueLength;
    std::memcpy(&nameValueLength, d + 36, 4);
    EXPECT_EQ(static_cast<size_t>(nameValueLength), c.folder.size());
    EXPECT_EQ(std::string(d + 40, c.folder.size()), c.folder);
  }
  // The identifier has a fixed width of 24 bytes: agent identifier, two colons and the name, here
  // 19 characters, then five blanks.
  EXPECT_EQ(std::string(events->getCorrelationId(), 24), "AB::ZVXAgent Events     ");
  // The writer takes only padded folders.
  std::string out = "untouched";
  EXPECT_FALSE(ZVX_RFH2Command("abc", 3, &out));
  EXPECT_EQ(out, "untouched");
}

TEST_F(BrokerEventsTest, EachTopicGivesItsTypeActionAndQualifiers) {
  const char kDse[] = "<ControlGroup><DynamicSubscriptionEngine>";
  const char kDseEnd[] = "</DynamicSubscriptionEngine></ControlGroup>";
  // Qualifiers come from the topic or the body: for a group created with a flow inside, G is in
  // the topic and L is the flow's label. Two actions at once get a number of their own, such as 14
  // for a topic with Create and Delete. The type is cut to 20 characters, so
  // ClonedSubscriptionState loses its last three. With recorded false the listeners are still
  // called, but the row does not enter the ring.
  struct Case {
    std::string topic;
    std::string body;
    std::string type;
    int evnt;
    std::string qual1;
    int desc1;
    std::string qual2;
    int desc2;
    bool recorded;
  } cases[] = {
      {"$SYS/Broker/B1/Status", "<Broker><StatusChange new='Stopped'/></Broker>", "Status", 6, "B1", 2, "", 0, true},
      {"$SYS/Broker/B1/Configuration/ExecutionGroup/G",
       "<Broker><ExecutionGroup uuid='g'><Create><MessageFlow><label>L</label></MessageFlow></Create>"
       "</ExecutionGroup></Broker>",
       "Configuration", 1, "G", 1, "L", 7, true},
      {"$SYS/Broker/B1/Configuration/ExecutionGroup/G",
       "<Broker><ExecutionGroup uuid='g'><MessageFlow><Create/></MessageFlow><MessageFlow><Delete/></MessageFlow>"
       "</ExecutionGroup></Broker>",
       "Configuration", 24, "G", 1, "", 8, true},
      {"$SYS/Broker/B1/Status/ExecutionGroup/G", "<Broker><ExecutionGroup uuid='g'><Start/></ExecutionGroup></Broker>",
       "Status", 5, "G", 1, "", 9, true},
      {"$SYS/Broker/B1/Status/ExecutionGroup/G",
       "<Broker><ExecutionGroup uuid='g'><Stop><MessageFlow uuid='f1'/><MessageFlow uuid='f2'/></Stop>"
       "</ExecutionGroup></Broker>",
       "Status", 6, "G", 1, "", 8, true},
      {"$SYS/Broker/B1/Topic", "", "Topic", 0, "", 6, "", 0, true},
      {"$SYS/Broker/B1/Topic/", "", "Topic", 0, "", 5, "", 0, true},
      {"$SYS/Broker/B1/Topic/a/b",
       std::string("<Broker>") + kDse + "<Topic name='a/b'><Create/><Delete/></Topic>" + kDseEnd + "</Broker>",
       "Topic", 14, "a/b", 5, "", 0, true},
      {"$SYS/Broker/B1/Subscription/x/y",
       std::string("<Broker>") + kDse + "<Topic name='x/y'><Create/></Topic>" + kDseEnd + "</Broker>",
       "Subscription", 1, "x/y", 5, "", 0, true},
      {"$SYS/Broker/B1/Subscription", "", "Subscription", 0, "", 12, "", 0, true},
      {"$SYS/Broker/B1/Create/Security", "", "Security", 1, "", 0, "", 0, true},
      {"$SYS/Broker/B1/ClonedSubscriptionState/x", "", "ClonedSubscriptionSt", 0, "", 12, "x", 11, true},
      {"$SYS/Broker/B1/StatisticsAccounting/SnapShot/G/F", "", "StatisticsAccounting", 100, "G", 1, "F", 7, false},
      {"$SYS/Broker/B1/StatisticsAccounting/Archive/G/F", "", "StatisticsAccounting", 101, "G", 1, "F", 7, false},
      {"$SYS/Broker/B1/ExecutionGroup/G/x/Statistics/Summary", "", "Statistics/Summary", 0, "G", 1, "", 0, false},
      {"$SYS/Broker/B1/ExecutionGroup/G/x/Multicast/Summary", "", "Multicast/Summary", 0, "G", 1, "", 0, false},
      {"$SYS/Broker/B1/warning/expiry/Publication/T/a/b", "", "Expiry/Publication", 2, "a/b", 5, "T", 10, true},
      {"$SYS/Broker/B1/warning/Timeout/Subscription/T", "", "Timeout/Subscription", 2, "", 5, "T", 10, true},
      {"$SYS/Broker/B1/Neighbour/N1",
       std::string("<Broker>") + kDse + "<Change/>" + kDseEnd + "</Broker>", "Neighbour", 3, "N1", 3, "", 0, true},
      {"$SYS/Broker/B1/Neighbour", "", "Neighbour", 0, "", 4, "", 0, true},
      {"$SYS/Broker/B1/Monitoring/x", "", "Monitoring", 0, "", 0, "", 0, false},
      {"$SYS//Broker/B1/Other/Q", "", "Other", 0, "Q", 0, "", 0, true},
  };
  // Rows pile up over the cases because the collector is the same, so the ring count follows this
  // total until it stays at 3.
  int recorded = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.topic);
    calls.clear();
    publish({c.topic}, c.body);
    ASSERT_EQ(calls.size(), 2u);
    const zvx_zvxtbrev_data_t& r = calls[0].row;
    EXPECT_EQ(text(r.brev_type, sizeof r.brev_type), c.type);
    EXPECT_EQ(r.brev_evnt, c.evnt);
    EXPECT_EQ(text(r.ubrev_qul1, sizeof r.ubrev_qul1), c.qual1);
    EXPECT_EQ(text(r.brev_qual1, sizeof r.brev_qual1), c.qual1);
    EXPECT_EQ(r.brev_desc1, c.desc1);
    EXPECT_EQ(text(r.ubrev_qul2, sizeof r.ubrev_qul2), c.qual2);
    EXPECT_EQ(r.brev_desc2, c.desc2);
    EXPECT_EQ(text(r.ubroker, sizeof r.ubroker), "B1");
    // The put date 20261227 given to the message reaches the row, where the year 2026 reads 126.
    EXPECT_EQ(std::string(r.brev_dttm, 3), "126");
    if (c.recorded) ++recorded;
    EXPECT_EQ(ringRows(), std::min(recorded, 3));
  }
  EXPECT_TRUE(capture.messages().empty()) << capture.messages()[0].key;
}

TEST_F(BrokerEventsTest, ListenersAreCalledLastAddedFirstOncePerTopicAndAFullRingKeepsTheNewest) {
  // Two topics and two listeners give four calls, grouped by topic: t1 to second and first, then
  // t2 to second and first. IsRetainedPub applies to the whole message, so both topics carry the
  // flag.
  publish({"$SYS/Broker/B1/Topic/t1", "$SYS/Broker/B1/Topic/t2"}, "", {"Local", "IsRetainedPub"});
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].listener, "second");
  EXPECT_EQ(calls[1].listener, "first");
  EXPECT_EQ(text(calls[0].row.ubrev_qul1, 256), "t1");
  EXPECT_EQ(text(calls[2].row.ubrev_qul1, 256), "t2");
  for (const Call& c : calls) EXPECT_EQ(c.retained, 1);
  publish({"$SYS/Broker/B1/Topic/t3"});
  publish({"$SYS/Broker/B1/Topic/t4"});
  EXPECT_EQ(calls.back().retained, 0);
  std::vector<zvx_zvxtbrev_data_t> rows;
  ASSERT_EQ(ringRows(&rows), 3);
  EXPECT_EQ(text(rows[0].ubrev_qul1, 256), "t2");
  EXPECT_EQ(text(rows[2].ubrev_qul1, 256), "t4");

  events->removeEventsListener(&second);
  calls.clear();
  publish({"$SYS/Broker/B1/Topic/t5"});
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].listener, "first");
}

// Publications that keep arriving while the collector is held up: past the
// limit the oldest go, and each run of drops is told once with its count.
TEST_F(BrokerEventsTest, QueuedPublicationsAreBoundedDroppingTheOldestWithOneMessagePerRun) {
  const int limit = ZVX_Broker_Events::kMaxQueuedPublications;
  ZVX_Qmgr_Request request(new ZVX_JX_Message, &dispatcher, events.get());
  int next = 0;
  // As the receiver does: append, then hand the request over, n times.
  auto arrive = [&](int n) {
    for (int i = 0; i < n; ++i, ++next) {
      ASSERT_EQ(request.addReply(message(rfh2(publishFolder({"$SYS/Broker/B1/Topic/t" + std::to_string(next)}), ""))),
                1);
      events->processReply(&request);
      ASSERT_LE(request.getReplyCount(), limit);
    }
  };
  struct Run {
    int arriving;
    int dropped;  // 0: no message
  };
  // The middle run, which just fits, shows that the count starts afresh: the last run must report
  // 1, not 4.
  const Run runs[] = {{limit + 3, 3}, {limit, 0}, {limit + 1, 1}};
  for (const Run& r : runs) {
    SCOPED_TRACE(r.arriving);
    calls.clear();
    capture.clear();
    // In the first run next is 0 and 3 are dropped, so t3 is the oldest survivor and t(limit + 2)
    // the newest.
    const int first = next + r.dropped;
    arrive(r.arriving);
    ASSERT_EQ(events->processCycle(), 0);
    EXPECT_EQ(request.getReplyCount(), 0);
    ASSERT_EQ(calls.size(), 2u * static_cast<size_t>(limit)) << "the newest are all handled";
    EXPECT_EQ(text(calls.front().row.ubrev_qul1, 256), "t" + std::to_string(first));
    EXPECT_EQ(text(calls.back().row.ubrev_qul1, 256), "t" + std::to_string(next - 1));
    if (r.dropped == 0) {
      EXPECT_EQ(capture.count(ZVXA173W), 0);
      continue;
    }
    ASSERT_EQ(capture.count(ZVXA173W), 1);
    for (const auto& m : capture.messages()) {
      if (m.index != ZVXA173W) continue;
      EXPECT_EQ(m.inserts, std::to_string(r.dropped) + "|B1|" + std::to_string(limit));
    }
  }
}

TEST_F(BrokerEventsTest, TopicsOfAnotherBrokerOrWithoutAnEventTypeGiveNoRowAndNoCall) {
  struct Case {
    std::string topic;
    std::vector<std::string> keys;
  } cases[] = {
      {"$SYS/Broker/Other/Status", {"zvxabrev.013", "zvxabrev.014"}},
      {"$SYS/Broker/B1", {"zvxabrev.014"}},
      {"SYS/Broker/B1/Status", {"zvxabrev.011", "zvxabrev.014"}},
      {"$SYS/Brokers/B1/Status", {"zvxabrev.012", "zvxabrev.014"}},
  };
  // A topic that fails at its first, second or third level logs 011, 012 or 013 for that level and
  // then 014; one that ends after the broker name logs 014 alone.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.topic);
    capture.clear();
    publish({c.topic});
    std::vector<std::string> keys;
    for (const auto& m : capture.messages()) keys.push_back(m.key);
    EXPECT_EQ(keys, c.keys);
  }
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(ringRows(), 0);
  // A publication without a topic, and a message that is no publication.
  capture.clear();
  publish({});
  deliver({message(rfh2("<psc><Command>RegSub</Command><Topic>$SYS/Broker/B1/Status</Topic></psc>", ""))});
  ASSERT_EQ(capture.messages().size(), 2u);
  EXPECT_EQ(capture.messages()[0].index, ZVXA114W);
  EXPECT_EQ(capture.messages()[1].index, ZVXA115W);
  EXPECT_TRUE(calls.empty());
}

TEST_F(BrokerEventsTest, ALongTopicIsCutOnACharacterBoundaryInsideItsCopy) {
  // The prefix has 21 bytes, so the two-byte character takes bytes 1021 and 1022 of a topic of
  // 1123, counted from zero. The column has room for the first 256 letters only.
  std::string topic = "$SYS/Broker/B1/Topic/" + std::string(1000, 'a') + "\xC3\xA9" + std::string(100, 'b');
  publish({topic});
  ASSERT_EQ(calls.size(), 2u) << (capture.messages().empty() ? "" : capture.messages()[0].key);
  std::string q = text(calls[0].row.ubrev_qul1, 256);
  EXPECT_EQ(q, std::string(256, 'a'));
}

TEST_F(BrokerEventsTest, RefusalsBelowTheLimitMarkTheRegistrationNotIssuedAndTheLimitIsReportedOncePerRun) {
  auto answer = [&](const char* completion) {
    std::string folder = std::string("<pscr><Completion>") + completion +
                         "</Completion><Response><Reason>3008</Reason></Response></pscr>";
    // The flag is set before each answer, so a 0 afterwards shows that the refusal cleared it, and
    // a 1 that the acceptance left it alone.
    events->setSubscriptionIssued(1);
    deliver({message(rfh2(folder, ""))});
  };
  // The limit in the parameters is 3: refusals 1 and 2 log ZVXA113E alone, the third adds
  // ZVXA105E, and the fourth logs ZVXA113E only.
  for (int i = 1; i <= 2; ++i) {
    answer("error");
    EXPECT_EQ(events->isSubscriptionIssued(), 0);
    EXPECT_EQ(events->getFailureCount(), i);
  }
  EXPECT_EQ(capture.count(ZVXA113E), 2);
  EXPECT_EQ(capture.count(ZVXA105E), 0);
  answer("error");
  answer("error");
  // Still tried again at the next full cycle, but the limit is logged once.
  EXPECT_EQ(events->isSubscriptionIssued(), 0);
  EXPECT_EQ(capture.count(ZVXA113E), 4);
  EXPECT_EQ(capture.count(ZVXA105E), 1);
  answer("ok");
  EXPECT_EQ(events->getFailureCount(), 0);
  EXPECT_EQ(events->isSubscriptionIssued(), 1);
  for (int i = 0; i < 3; ++i) answer("error");
  EXPECT_EQ(capture.count(ZVXA105E), 2) << "a new run of refusals reports the limit again";
}

// Hostile publications: each is dropped with its message, the agent goes on,
// and the next publication is processed normally.
TEST_F(BrokerEventsTest, HostileRFH2PublicationsAreDroppedWithTheirMessage) {
  const std::string good = rfh2(publishFolder({"$SYS/Broker/B1/Topic/t"}), "");
  // Overwrites one integer of a valid message in place: offset 8 is the structure length, offset
  // 36 the folder length.
  auto patched = [&](size_t at, uint32_t value) {
    std::string d = good;
    std::memcpy(&d[at], &value, 4);
    return d;
  };
  struct Case {
    const char* what;
    std::string data;
    JXLONG encoding;
    const char* key;
  } cases[] = {
      {"StrucLength past the data", patched(8, static_cast<uint32_t>(good.size() + 4)), JXENC_NATIVE, "zvxabrev.006"},
      {"StrucLength below the fixed header", patched(8, 20), JXENC_NATIVE, "zvxabrev.006"},
      {"negative StrucLength", patched(8, static_cast<uint32_t>(-8)), JXENC_NATIVE, "zvxabrev.006"},
      {"folder length past StrucLength", patched(36, static_cast<uint32_t>(good.size())), JXENC_NATIVE,
       "zvxabrev.006"},
      {"negative folder length", patched(36, static_cast<uint32_t>(-1)), JXENC_NATIVE, "zvxabrev.006"},
      {"3-byte trailing folder", [&] {
         // The structure length is raised to take in the three extra bytes, so the message is
         // consistent up to a last folder too short to hold its own length field.
         std::string d = good + "abc";
         uint32_t s = static_cast<uint32_t>(d.size());
         std::memcpy(&d[8], &s, 4);
         return d;
       }(), JXENC_NATIVE, "zvxabrev.006"},
      {"integers in the other byte order", good, JXENC_NATIVE ^ JXENC_INTEGER_MASK, "zvxabrev.006"},
      {"shorter than the header", good.substr(0, 20), JXENC_NATIVE, "zvxabrev.006"},
      {"empty message", "", JXENC_NATIVE, "zvxabrev.006"},
      {"truncated by the get", good + std::string(2049 - good.size(), ' '), JXENC_NATIVE, "zvxabrev.015"},
  };
  // In the last case the data has 2049 bytes, one more than the 2 KB that maximumMessageLength
  // allows.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    capture.clear();
    calls.clear();
    // The bad message and a good one travel in the same request. Two calls, one topic for two
    // listeners, then mean that the good one alone gave a row.
    deliver({message(c.data, c.encoding), message(good)});
    bool found = false;
    for (const auto& m : capture.messages()) found = found || m.key == c.key;
    EXPECT_TRUE(found);
    ASSERT_EQ(calls.size(), 2u) << "the publication behind it is processed";
  }
}

// Without attributes the agent identifier is empty and the retry limit takes its default, which
// the test shows to be 1.
class BrokerEventsDefaultRetries : public BrokerEventsTest {
  std::string parmsXml() const override { return "<ZvxAgent/>"; }
};

TEST_F(BrokerEventsDefaultRetries, TheFirstRefusalAtTheDefaultLimitReportsTheLimitAndIsStillRetried) {
  events->setSubscriptionIssued(1);
  deliver({message(rfh2("<pscr><Completion>error</Completion></pscr>", ""))});
  EXPECT_EQ(capture.indexes(), (std::vector<int>{ZVXA113E, ZVXA105E}));
  EXPECT_EQ(events->isSubscriptionIssued(), 0);
  EXPECT_EQ(std::string(events->getCorrelationId(), 24), "::ZVXAgent Events       ");
}

}  // namespace
