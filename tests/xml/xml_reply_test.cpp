// The message buffer and the XML reply message of its three kinds.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "xml_test_env.h"
#include "zvx_jx_message.h"
#include "zvx_msgids.h"
#include "zvx_test_support.h"
#include "zvx_xml_reply.h"

using zvxtest::MessageCapture;

namespace {

// A message as the agent builds it (successive writes).
std::unique_ptr<ZVX_JX_Message> written(const std::string& text) {
  auto m = std::make_unique<ZVX_JX_Message>();
  // Empty text makes no write at all, so the message stays as constructed, with a null buffer
  // pointer.
  if (!text.empty()) {
    EXPECT_TRUE(m->write(text.size(), text.data()));
  }
  return m;
}

// A message as it arrives from a queue: data pointer at the start.
std::unique_ptr<ZVX_JX_Message> received(const std::string& bytes, const char* format = JXFMT_XML) {
  auto m = written(bytes);
  m->setDataOffset(0);
  m->setFormat(format);
  return m;
}

// Copies by length and not up to a terminator, so a NUL inside the data is kept and the text needs
// none at its end.
std::string dataOf(const ZVX_JX_Message& m) { return std::string(m.dataPointer(), m.dataLength()); }

// Builds an RFH2 message: header, name/value folders, body.
struct Rfh2 {
  std::vector<std::string> folders;
  std::string body;
  // Sets the byte order of the integers put32 writes, and with it the encoding value in the header
  // and on the message.
  bool bigEndian = false;
  int32_t strucLengthDelta = 0;       // added to the true StrucLength
  int32_t lastFolderLengthDelta = 0;  // added to the last folder's length

  // Shifts the bytes out one by one, so the result does not depend on the host's own byte order: 2
  // becomes 00 00 00 02 when bigEndian is set and 02 00 00 00 when not.
  void put32(std::string& out, uint32_t v) const {
    unsigned char b[4];
    if (bigEndian) {
      b[0] = v >> 24, b[1] = v >> 16, b[2] = v >> 8, b[3] = v;
    } else {
      b[0] = v, b[1] = v >> 8, b[2] = v >> 16, b[3] = v >> 24;
    }
    out.append(reinterpret_cast<char*>(b), 4);
  }
  std::string bytes() const {
    std::string nv;
    for (size_t i = 0; i < folders.size(); ++i) {
      // Each folder is filled with blanks to a multiple of 4 and its length counts them: the 25
      // characters of "<mcd><Msd>xml</Msd></mcd>" go out as length 28. A parser therefore meets
      // blanks behind the end tag.
      std::string f = folders[i];
      while (f.size() % 4) f += ' ';
      uint32_t len = static_cast<uint32_t>(f.size());
      // Changes only the stated length, after the padding; the text that follows keeps its true
      // size, which is how a test makes the two disagree.
      if (i + 1 == folders.size()) len += lastFolderLengthDelta;
      put32(nv, len);
      nv += f;
    }
    std::string h = "RFH ";
    put32(h, 2);
    // 36 is the size of the part before the folders: 4 for the identifier, 8 for the format name
    // and six integers of 4. The body is not counted, so StrucLength is also the offset at which
    // the body begins.
    put32(h, static_cast<uint32_t>(36 + nv.size() + strucLengthDelta));
    put32(h, bigEndian ? 0x111 : 0x222);
    put32(h, 1208);
    h += "xml     ";
    put32(h, 0);
    put32(h, 1208);
    return h + nv + body;
  }
  std::unique_ptr<ZVX_JX_Message> message() const {
    auto m = received(bytes(), JXFMT_RF_HEADER_2);
    // Must name the same byte order as bytes() used, since the header's integers can only be read
    // once their order is known.
    m->setEncoding(bigEndian ? 0x111 : 0x222);
    return m;
  }
};

// Exactly 120 characters, so it needs no padding, and with two Topic elements so that list lengths
// and index 1 can be checked.
const char* kPublication =
    "<psc><Command>Publish</Command><Topic>$SYS/Broker/B1/Status</Topic><Topic>t2</Topic>"
    "<PubOpt>IsRetainedPub</PubOpt></psc>";

int countKey(MessageCapture& c, const char* key) {
  int n = 0;
  for (auto& m : c.messages())
    if (m.key == key) ++n;
  return n;
}

}  // namespace

// ---------------------------------------------------------------- message buffer

TEST(ZVXJXMessageTest, EmptyAndFilledBuffers) {
  ZVX_JX_Message empty;
  EXPECT_EQ(empty.bufferPointer(), nullptr);
  EXPECT_EQ(empty.messageLength(), 0u);

  ZVX_JX_Message m;
  size_t total = 0;
  // Many small writes must append and keep what is there. A line has 12 characters plus its
  // digits, so the total is 10 * 13 + 90 * 14 + 400 * 15 = 7390.
  for (int i = 0; i < 500; ++i) {
    std::string line = "<line n='" + std::to_string(i) + "'/>";
    ASSERT_TRUE(m.write(line.size(), line.data()));
    total += line.size();
  }
  EXPECT_EQ(m.messageLength(), total);
  EXPECT_EQ(std::string(m.bufferPointer(), 9), "<line n='");

  // Deleted through a base of the product's classes.
  IjxErr* base = new ZVX_JX_Message();
  // Writes through a second base, so the object already holds data when it is deleted; the delete
  // through IjxErr is defined only while that base has a virtual destructor.
  static_cast<IjxCac*>(dynamic_cast<ZVX_JX_Message*>(base))->write(3, "abc");
  delete base;
}

// ---------------------------------------------------------------- plain buffer (type 2)

TEST(XMLReplyDataBufferTest, ParsesTheWholeBuffer) {
  auto m = written("<ZvxAgent agentId='A1'><MonitorBroker name='B1'/><MonitorBroker name='B2'/></ZvxAgent>");
  ZVX_XML_ReplyMessage r(m.get(), XML_DATA_BUFFER);
  ASSERT_EQ(r.getStatus(), 0);
  ASSERT_NE(r.getXMLHandle(), nullptr);
  EXPECT_STREQ(r.getXMLField("@agentId"), "A1");
  // A null base node stands for the root element.
  EXPECT_EQ(r.getArrayLength(nullptr, "MonitorBroker"), 2u);
  CZRJNode* b = nullptr;
  // Array indexes start at 0, so 1 picks the second MonitorBroker, B2.
  r.getArrayHandle(nullptr, "MonitorBroker", 1, &b);
  ASSERT_NE(b, nullptr);
  EXPECT_STREQ(r.getArrayField("@name", &b), "B2");
  EXPECT_EQ(r.getXMLField("nothere"), nullptr);
  // Lookups of a file are not completion replies.
  EXPECT_EQ(r.getOverallCompletionResult(), nullptr);
  EXPECT_EQ(r.getOverallCompletionReason(), 0u);
}

TEST(XMLReplyDataBufferTest, ParseFailuresAndUnknownTypes) {
  MessageCapture capture;
  {
    // A repeated attribute breaks XML's well-formedness rules, so the parse fails although all
    // tags are closed. This message type gets no repair of duplicates, unlike a broker reply.
    auto m = written("<ZvxAgent a='1' a='2'/>");
    ZVX_XML_ReplyMessage r(m.get(), XML_DATA_BUFFER);
    EXPECT_EQ(r.getStatus(), 307);
    EXPECT_EQ(r.getXMLHandle(), nullptr);
    auto msgs = capture.messages();
    ASSERT_EQ(msgs.size(), 2u);
    EXPECT_EQ(msgs[0].key, "zvxaxmlr.012");
    EXPECT_EQ(msgs[0].index, ZVXA091E);
    // The inserts of one message arrive as a single string, with '|' between them.
    EXPECT_EQ(msgs[0].inserts, "initial message parse|4");
    EXPECT_EQ(msgs[1].key, "zvxaxmlr.013");
    EXPECT_EQ(msgs[1].index, ZVXA092E);
    EXPECT_EQ(msgs[1].inserts, "The library failed to parse the input message data");
    // Accessors are silent on an unusable object.
    capture.clear();
    EXPECT_EQ(r.getXMLField("@a"), nullptr);
    EXPECT_EQ(r.getXMLIntField("@a"), 0u);
    EXPECT_EQ(r.getArrayLength(nullptr, "x"), 0u);
    // Starts as "x" so that the check for an empty string proves the failed call wrote to the
    // buffer.
    char name[8] = "x";
    EXPECT_EQ(r.getInfoFieldName(nullptr, 0, name, sizeof name), 0);
    EXPECT_STREQ(name, "");
    EXPECT_TRUE(capture.messages().empty());
  }
  {
    capture.clear();
    // A message that was never written to has no buffer; it must end as a failed parse, with the
    // same status and the same number of messages as bad XML.
    ZVX_JX_Message nothing;
    ZVX_XML_ReplyMessage r(&nothing, XML_DATA_BUFFER);
    EXPECT_EQ(r.getStatus(), 307);
    EXPECT_EQ(capture.messages().size(), 2u);
  }
  {
    capture.clear();
    auto m = written("<a/>");
    // The text is well formed, so the status 308 comes from the type alone. The unknown type's
    // number is the message's insert.
    ZVX_XML_ReplyMessage r(m.get(), static_cast<_XMLMessageType>(5));
    EXPECT_EQ(r.getStatus(), 308);
    auto msgs = capture.messages();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].key, "zvxaxmlr.006");
    EXPECT_EQ(msgs[0].index, ZVXA094E);
    EXPECT_EQ(msgs[0].inserts, "5");
  }
}

TEST(XMLReplyDataBufferTest, FieldNamesOfANode) {
  auto m = written("<r a='1' bb='2'><c/><d/><c/></r>");
  ZVX_XML_ReplyMessage r(m.get(), XML_DATA_BUFFER);
  ASSERT_EQ(r.getStatus(), 0);
  // Four bytes hold the longest name, "@bb", with its terminator and nothing more.
  char name[4];
  // Attributes come first, marked with '@', then the child elements in document order. The second
  // c is not listed again, so the valid indexes end at 3 and index 4 returns 0.
  const char* expected[] = {"@a", "@bb", "c", "d"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(r.getInfoFieldName(nullptr, i, name, sizeof name), 1);
    EXPECT_STREQ(name, expected[i]);
  }
  EXPECT_EQ(r.getInfoFieldName(nullptr, 4, name, sizeof name), 0);
  // Index -1 asks for the name of the node itself.
  EXPECT_EQ(r.getInfoFieldName(nullptr, -1, name, sizeof name), 1);
  EXPECT_STREQ(name, "r");
  // A short buffer cuts the name and still counts as success: two bytes leave room for one
  // character of "@bb" and the terminator.
  char tiny[2];
  EXPECT_EQ(r.getInfoFieldName(nullptr, 1, tiny, sizeof tiny), 1);
  EXPECT_STREQ(tiny, "@");
  EXPECT_EQ(r.getInfoFieldName(nullptr, 0, nullptr, 4), 0);
}

// ---------------------------------------------------------------- field tables

namespace {

// Target of the table below. The width of each member must agree with the size and type in its
// row, because the values are stored through byte offsets.
struct Sample {
  char traceLevel[12];
  uint32_t version;
  uint64_t total;
  const char* uuid;
  uint32_t bad;
  uint32_t absent;
  uint64_t badTotal;
  const char* noPointer;
  char empty[5];
  uint32_t untouched;
};

// A row holds the path, the type, the size of the target and its offset in the structure. The last
// row, with a null path and XML_TYPE_END, ends the table and must stay last. Two rows may read the
// same path into different members.
const _XML_Table_Type kSampleTable[] = {
    {"@traceLevel", XML_TYPE_STRING, sizeof(Sample::traceLevel), offsetof(Sample, traceLevel)},
    {"@version", XML_TYPE_ULONG, sizeof(uint32_t), offsetof(Sample, version)},
    {"Stats.@total", XML_TYPE_UINT64, sizeof(uint64_t), offsetof(Sample, total)},
    {"@uuid", XML_TYPE_POINTER, sizeof(const char*), offsetof(Sample, uuid)},
    {"@bad", XML_TYPE_ULONG, sizeof(uint32_t), offsetof(Sample, bad)},
    {"@absent", XML_TYPE_ULONG, sizeof(uint32_t), offsetof(Sample, absent)},
    {"Stats.@empty", XML_TYPE_UINT64, sizeof(uint64_t), offsetof(Sample, badTotal)},
    {"@nothere", XML_TYPE_POINTER, sizeof(const char*), offsetof(Sample, noPointer)},
    {"@nothere", XML_TYPE_STRING, sizeof(Sample::empty), offsetof(Sample, empty)},
    {"@version", 9, sizeof(uint32_t), offsetof(Sample, untouched)},
    {nullptr, XML_TYPE_END, 0, 0},
};

}  // namespace

TEST(XMLReplyTableTest, FillsEveryKindOfField) {
  auto m = written(
      "<Broker traceLevel='abcdefghijklmnopqrst' version='7' uuid='u-1' bad='12a'>"
      "<Stats total='18446744073709551615' empty=''/></Broker>");
  ZVX_XML_ReplyMessage r(m.get(), XML_DATA_BUFFER);
  ASSERT_EQ(r.getStatus(), 0);
  Sample s;
  // Fills the structure with a pattern that is neither zero nor all ones, so a default such as 0,
  // null or "" passes the checks only if the call really stored it.
  std::memset(&s, 0x5A, sizeof s);
  s.untouched = 77;
  r.getTableValues(nullptr, kSampleTable, &s);
  // The value has 20 letters and the member 12 bytes, so 11 letters and the terminator are stored.
  EXPECT_STREQ(s.traceLevel, "abcdefghijk");
  EXPECT_EQ(s.version, 7u);
  // The largest value 64 bits can hold must come through whole, with no detour through a signed or
  // narrower type.
  EXPECT_EQ(s.total, 18446744073709551615ull);
  ASSERT_NE(s.uuid, nullptr);
  EXPECT_STREQ(s.uuid, "u-1");
  // Text that is not wholly a number, here "12a", gives all bits set, while a missing attribute
  // gives 0. A caller can thus tell a bad value from an absent one.
  EXPECT_EQ(s.bad, 0xFFFFFFFFu);
  EXPECT_EQ(s.absent, 0u);
  // The attribute exists but is empty, which counts as a bad number and not as a missing one.
  EXPECT_EQ(s.badTotal, ~0ull);
  EXPECT_EQ(s.noPointer, nullptr);
  EXPECT_STREQ(s.empty, "");
  // The row for this member has type 9, which the reader does not know; such a row is passed over
  // and the 77 stays.
  EXPECT_EQ(s.untouched, 77u);

  // A base node other than the root.
  CZRJNode* stats = nullptr;
  r.getArrayHandle(nullptr, "Stats", ZRJ_GETFIELD_NOTINDEX, &stats);
  ASSERT_NE(stats, nullptr);
  // Paths are relative to the base node, so "@total" needs no "Stats." in front here. With offset
  // 0 the target can be a plain variable instead of a structure.
  const _XML_Table_Type rows[] = {{"@total", XML_TYPE_UINT64, 8, 0}, {nullptr, XML_TYPE_END, 0, 0}};
  uint64_t total = 0;
  r.getTableValues(&stats, rows, &total);
  EXPECT_EQ(total, 18446744073709551615ull);
}

// A table whose rows name the attributes in another order than the element
// holds them, one of them twice and one that is not there: each row gets its
// own attribute's value.
TEST(XMLReplyTableTest, RowsInAnyOrderOfTheAttributes) {
  auto m = written("<E c='3' b='2' a='1' d='x'/>");
  ZVX_XML_ReplyMessage r(m.get(), XML_DATA_BUFFER);
  ASSERT_EQ(r.getStatus(), 0);
  uint32_t v[7];
  std::memset(v, 0x5A, sizeof v);
  // The offsets step by 4, so row i fills v[i]. The element holds c, b, a, d, and the repeated
  // rows for @a and @c come after other attributes were read, so a search that only moves forward
  // would miss them.
  const _XML_Table_Type rows[] = {
      {"@a", XML_TYPE_ULONG, 4, 0},  {"@b", XML_TYPE_ULONG, 4, 4},  {"@c", XML_TYPE_ULONG, 4, 8},
      {"@a", XML_TYPE_ULONG, 4, 12}, {"@e", XML_TYPE_ULONG, 4, 16}, {"@d", XML_TYPE_ULONG, 4, 20},
      {"@c", XML_TYPE_ULONG, 4, 24}, {nullptr, XML_TYPE_END, 0, 0},
  };
  r.getTableValues(nullptr, rows, v);
  // The 0 belongs to @e, which is absent, and the all-ones value to @d, whose text x is no number.
  const uint32_t expect[] = {1, 2, 3, 1, 0, 0xFFFFFFFFu, 3};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(v[i], expect[i]) << rows[i].path;
}

// ---------------------------------------------------------------- broker reply (type 1)

TEST(XMLReplyBrokerTest, CompletionResultAndReason) {
  auto ok = received(
      "<Broker><OverallCompletionCode result='success'><LogEntry number='2086'/></OverallCompletionCode>"
      "</Broker>");
  ZVX_XML_ReplyMessage r(ok.get(), XML_BROKER_REPLY);
  ASSERT_EQ(r.getStatus(), 0);
  EXPECT_STREQ(r.getOverallCompletionResult(), "success");
  // The reason is the number attribute of the LogEntry inside OverallCompletionCode, converted
  // from text.
  EXPECT_EQ(r.getOverallCompletionReason(), 2086u);

  // A reply without a completion code is still a usable reply: the status is 0 and only the result
  // and the reason are empty.
  auto bare = received("<Broker/>");
  ZVX_XML_ReplyMessage b(bare.get(), XML_BROKER_REPLY);
  ASSERT_EQ(b.getStatus(), 0);
  EXPECT_EQ(b.getOverallCompletionResult(), nullptr);
  EXPECT_EQ(b.getOverallCompletionReason(), 0u);

  MessageCapture capture;
  auto broken = received("<Broker>");
  ZVX_XML_ReplyMessage f(broken.get(), XML_BROKER_REPLY);
  EXPECT_EQ(f.getStatus(), 307);
  EXPECT_EQ(countKey(capture, "zvxaxmlr.012"), 1);

  // With no data at all a broker reply fails as a parse does, with 307.
  auto none = received("");
  ZVX_XML_ReplyMessage n(none.get(), XML_BROKER_REPLY);
  EXPECT_EQ(n.getStatus(), 307);
}

// One reply and what must come of it. changed tells whether the repair may alter the message's
// bytes; path and value stay null where the parse is expected to fail.
struct RepairCase {
  const char* name;
  std::string reply;
  bool parses;
  const char* path;  // checked after the parse
  const char* value;
  bool changed;
};

TEST(XMLReplyBrokerTest, RepairOfRepeatedAdapterProperties) {
  // A property repeated within one element makes the XML unparsable, and the repair removes the
  // earlier copy, so the later value is the one read. The same property on two separate elements
  // is no repeat and must not be touched. Without a Broker end tag, or with a property that is not
  // repaired for that node type, the text stays as it is and the parse fails.
  const RepairCase cases[] = {
      {"repeated in one element",
       "<Broker><ComYrdSAPInputNode uuid='n1' messageSetProperty=\"first\" label='x' "
       "messageSetProperty=\"second\"></ComYrdSAPInputNode></Broker>",
       true, "ComYrdSAPInputNode.@messageSetProperty", "second", true},
      {"three properties of an input node",
       "<Broker><ComYrdSiebelInputNode transactionMode=\"a\" messageDomainProperty=\"d1\" transactionMode=\"b\" "
       "messageDomainProperty=\"d2\"/></Broker>",
       true, "ComYrdSiebelInputNode.@messageDomainProperty", "d2", true},
      {"one per element is left alone",
       "<Broker><ComYrdSAPRequestNode messageSetProperty=\"a\"/><ComYrdSAPRequestNode messageSetProperty=\"b\"/>"
       "</Broker>",
       true, "ComYrdSAPRequestNode[1].@messageSetProperty", "b", false},
      {"no broker end tag after the element",
       "<Reply><ComYrdSAPInputNode messageSetProperty=\"a\" "
       "messageSetProperty=\"b\"></ComYrdSAPInputNode></Reply>",
       false, nullptr, nullptr, false},
      {"a property of a type without repair",
       "<Broker><ComYrdSAPRequestNode transactionMode=\"a\" transactionMode=\"b\"/></Broker>", false, nullptr,
       nullptr, false},
      {"behind other node types and a cut start",
       "<Broker><ComYrdComputeNode/>ComYr Yrd<ComYrdSAPRequest/><ComYrdSAPInputNode messageSetProperty=\"a\" "
       "messageSetProperty=\"b\"/></Broker>",
       true, "ComYrdSAPInputNode.@messageSetProperty", "b", true},
      {"value beginning with a blank",
       "<Broker><ComYrdFendrakeRequestNode messageSetProperty=\" a b\" messageSetProperty=\"c\"/></Broker>", true,
       "ComYrdFendrakeRequestNode.@messageSetProperty", "c", true},
  };
  for (const RepairCase& c : cases) {
    auto m = received(c.reply);
    // Taken before the constructor runs, because the constructor repairs the message's own data in
    // place.
    uint32_t length = m->dataLength();
    ZVX_XML_ReplyMessage r(m.get(), XML_BROKER_REPLY);
    EXPECT_EQ(r.getStatus() == 0, c.parses) << c.name;
    // The repair must not shorten the message: the length stays and blanks take the place of the
    // removed text. Blanks behind the root element are legal in XML, so the result still parses.
    EXPECT_EQ(m->dataLength(), length) << c.name;
    std::string after = dataOf(*m);
    EXPECT_EQ(after != c.reply, c.changed) << c.name;
    if (c.changed) {
      // The text moved up and the freed tail is blank.
      size_t end = after.find_last_not_of(' ');
      EXPECT_EQ(after.substr(0, end + 1).size() < c.reply.size(), true) << c.name;
      EXPECT_EQ(after.back(), ' ') << c.name;
    }
    if (c.path) {
      EXPECT_STREQ(r.getXMLField(c.path), c.value) << c.name;
    }
  }
}

TEST(XMLReplyBrokerTest, RepairStopsAtTheDataLength) {
  // Data without a terminator: the repair must not read beyond it.
  std::string reply = "<Broker><ComYrdSAPInputNode messageSetProperty=\"a\" messageSetProperty=\"b\"/></Broker>";
  // A vector of exactly the text's size has no NUL behind it, so the length argument is the only
  // thing that stops the search.
  std::vector<char> data(reply.begin(), reply.end());
  ZVX_XML_ReplyMessage::removeDuplicatedMessageSetProperty(data.data(), static_cast<int>(data.size()),
                                                           "ComYrdSAPInputNode", "messageSetProperty=");
  std::string repaired(data.begin(), data.end());
  EXPECT_EQ(repaired.size(), reply.size());
  // The quotes are part of the search, so a plain letter a elsewhere in the text does not count.
  EXPECT_EQ(repaired.find("\"a\""), std::string::npos);
  EXPECT_NE(repaired.find("messageSetProperty=\"b\""), std::string::npos);
  // A NUL ends the text: what follows it is not touched.
  std::string withNul = reply;
  // Index 20 lies inside the name ComYrdSAPInputNode, which starts at 9. The text before the NUL
  // therefore holds no complete element name, and all bytes must come back unchanged.
  withNul[20] = '\0';
  std::vector<char> d2(withNul.begin(), withNul.end());
  ZVX_XML_ReplyMessage::removeDuplicatedMessageSetProperty(d2.data(), static_cast<int>(d2.size()),
                                                           "ComYrdSAPInputNode", "messageSetProperty=");
  EXPECT_EQ(std::string(d2.begin(), d2.end()), withNul);
}

// ---------------------------------------------------------------- publish/subscribe (type 0)

TEST(XMLReplyPubSubTest, PublicationWithBody) {
  // Both byte orders must give the same results; read in the wrong order, a StrucLength or folder
  // length would be far beyond the data.
  for (bool bigEndian : {false, true}) {
    Rfh2 rf;
    rf.bigEndian = bigEndian;
    // The mcd folder comes first to show that a folder of no interest is stepped over by its
    // length.
    rf.folders = {"<mcd><Msd>xml</Msd></mcd>", kPublication};
    rf.body = "<Broker uuid='u1'><StatusChange new='started'/></Broker>";
    auto m = rf.message();
    ZVX_XML_ReplyMessage r(m.get(), XML_PUBSUB_MESSAGE);
    ASSERT_EQ(r.getStatus(), 0) << bigEndian;
    EXPECT_STREQ(r.getPublishField("Command", nullptr), "Publish");
    EXPECT_EQ(r.getPublishArrayLength("Topic"), 2u);
    CZRJNode* topic = nullptr;
    r.getPublishArrayHandle("Topic", 1, &topic);
    ASSERT_NE(topic, nullptr);
    EXPECT_STREQ(topic->getText().c_str(), "t2");
    EXPECT_STREQ(r.getPublishField("", &topic), "t2");
    // The body is a tree of its own beside the folder's: getXMLField reads the body, the
    // getPublish methods read the folder.
    EXPECT_STREQ(r.getXMLField("StatusChange.@new"), "started");
    // A publication is not a command response.
    EXPECT_EQ(r.getOverallCompletionResult(), nullptr);
  }
}

// The folder's record gives what its tree gives, for folders of the plain
// form (scanned) and for every other (read from the parse events).
TEST(XMLReplyPubSubTest, FolderRecordGivesWhatTheTreeGives) {
  using L = ZVX_PublishFolder;
  struct Case {
    const char* folder;
    const char* command;  // the record's, null for none
    std::vector<std::string> topics;
  };
  // Blanks at the ends of a text are dropped and those inside are kept, so " Publish " gives
  // "Publish" but "a  b" stays. Text of nested elements is joined with each piece trimmed first:
  // a, " b " and c give "abc". References are replaced, CDATA counts as text, and CR LF becomes LF
  // as XML requires. Of two Commands the first wins. Names must match in full, so xmlTopic and
  // Topic.a are no topics, and an empty Topic still counts as an entry.
  const Case cases[] = {
      {"<psc><Command>Publish</Command><Topic>t1</Topic><PubOpt>IsRetainedPub</PubOpt><Topic>t2</Topic></psc>",
       "Publish", {"t1", "t2"}},
      {"<psc>\n <Command> Publish </Command>\t<Topic>\ta  b\n</Topic>\n</psc>\n\r ", "Publish", {"a  b"}},
      {"<psc><Command>Pub&amp;lish</Command><Topic>a&#x41;b &lt;c&gt;</Topic></psc>", "Pub&lish", {"aAb <c>"}},
      {"<psc><Topic>a<x> b </x>c<y/></Topic></psc>", nullptr, {"abc"}},
      {"<psc><Topic><![CDATA[ x<y ]]></Topic></psc>", nullptr, {"x<y"}},
      {"<psc><Topic k='v'>t</Topic><Topic >u</Topic ></psc>", nullptr, {"t", "u"}},
      {"<psc><Topic/><PubOpt>IsRetainedPub</PubOpt><Topic></Topic></psc>", nullptr, {"", ""}},
      {"<psc><Command>A</Command><Command>B</Command></psc>", "A", {}},
      {"<psc><Topic>caf\xC3\xA9</Topic></psc>", nullptr, {"caf\xC3\xA9"}},
      {"<psc><Topic>a\r\nb</Topic></psc>", nullptr, {"a\nb"}},
      {"<psc>x<Topic>t</Topic>y</psc>", nullptr, {"t"}},
      {"<psc><!-- c --><Topic>t<?pi x?></Topic></psc>", nullptr, {"t"}},
      {"<psc><Topic><Command>X</Command></Topic></psc>", nullptr, {"X"}},
      {"<psc></psc>", nullptr, {}},
      {"<psc><xmlTopic>t</xmlTopic><Topic.a>u</Topic.a><Topic>v</Topic></psc>", nullptr, {"v"}},
      {"<psc><Topic>a]>b > c]</Topic></psc>", nullptr, {"a]>b > c]"}},
  };
  MessageCapture capture;
  for (const Case& c : cases) {
    Rfh2 rf;
    rf.folders = {c.folder};
    auto m = rf.message();
    ZVX_XML_ReplyMessage r(m.get(), XML_PUBSUB_MESSAGE);
    ASSERT_EQ(r.getStatus(), 0) << c.folder;
    // The record is read before any tree accessor is called, so these results cannot come from a
    // tree that an earlier call built.
    const char* command = r.getPublishCommand();
    // Null is replaced by a word because a std::string must not be built from a null pointer, and
    // a missing command can then be compared like any other.
    EXPECT_EQ(command ? std::string(command) : "(none)", c.command ? c.command : "(none)") << c.folder;
    ASSERT_EQ(r.getPublishListLength(L::kTopic), c.topics.size()) << c.folder;
    for (size_t i = 0; i < c.topics.size(); ++i)
      EXPECT_STREQ(r.getPublishListText(L::kTopic, i), c.topics[i].c_str()) << c.folder;
    // An index equal to the length is the first one out of range and gives null.
    EXPECT_EQ(r.getPublishListText(L::kTopic, c.topics.size()), nullptr) << c.folder;
    std::vector<std::string> options;
    // The table of cases has no expected options, so they are collected from the record here and
    // serve below as what the tree must give.
    for (unsigned long i = 0; i < r.getPublishListLength(L::kPubOpt); ++i)
      options.push_back(r.getPublishListText(L::kPubOpt, i));

    // The tree, built now, agrees.
    const char* treeCommand = r.getPublishField("Command", nullptr);
    EXPECT_EQ(treeCommand ? std::string(treeCommand) : "(none)", c.command ? c.command : "(none)") << c.folder;
    const char* lists[] = {"Topic", "PubOpt"};
    // Runs parallel to lists: entry k holds the texts expected for the element name lists[k].
    const std::vector<std::string>* want[] = {&c.topics, &options};
    for (int k = 0; k < 2; ++k) {
      ASSERT_EQ(r.getPublishArrayLength(lists[k]), want[k]->size()) << c.folder;
      for (size_t i = 0; i < want[k]->size(); ++i) {
        CZRJNode* node = nullptr;
        r.getPublishArrayHandle(lists[k], static_cast<int>(i), &node);
        ASSERT_NE(node, nullptr) << c.folder;
        EXPECT_EQ(node->getText().c_str(), (*want[k])[i]) << c.folder;
      }
    }
  }
  // Neither reading a missing command nor asking for the entry behind the last one may log
  // anything.
  EXPECT_TRUE(capture.messages().empty());
}

// A folder that does not parse, plain looking or not, is logged once; its
// readers then find no folder, as its tree's do.
TEST(XMLReplyPubSubTest, FolderThatDoesNotParse) {
  // Each breaks one XML rule: "]]>" in text, end tags that do not match or are missing, a control
  // character, a bare ampersand, content behind the root element, and a name that starts with a
  // digit. Several look plain up to the fault, so a quick scan must notice it too.
  const char* folders[] = {
      "<psc><Topic>a]]>b</Topic></psc>", "<psc><Topic>t</Topicx></psc>", "<psc><Topic>t</Topic>",
      "<psc><Topic>t\x01</Topic></psc>", "<psc><Topic>a&b</Topic></psc>", "<psc><Topic>t</Topic></psc>junk",
      "<psc><Topic>t</Topic></psc><x/>", "<psc><Topic>t</Topic></pscx>", "<psc><1a>t</1a></psc>",
  };
  MessageCapture capture;
  for (const char* folder : folders) {
    // Cleared in each round so that the counts belong to one folder only.
    capture.clear();
    Rfh2 rf;
    rf.folders = {folder};
    auto m = rf.message();
    ZVX_XML_ReplyMessage r(m.get(), XML_PUBSUB_MESSAGE);
    // The header was sound and the folder was found, so the object stays usable; the failed parse
    // shows only in the log and in what the readers return.
    EXPECT_EQ(r.getStatus(), 0) << folder;
    EXPECT_EQ(countKey(capture, "zvxaxmlr.012"), 1) << folder;
    EXPECT_EQ(countKey(capture, "zvxaxmlr.013"), 1) << folder;
    capture.clear();
    EXPECT_EQ(r.getPublishCommand(), nullptr) << folder;
    EXPECT_EQ(r.getPublishListLength(ZVX_PublishFolder::kTopic), 0u) << folder;
    EXPECT_EQ(r.getPublishListText(ZVX_PublishFolder::kTopic, 0), nullptr) << folder;
    // One message for each of the three reads above, so the error is reported on every call and
    // not only on the first.
    EXPECT_EQ(countKey(capture, "zvxaxmlr.009"), 3) << folder;
  }
}

// A response folder is read through its tree by the same readers.
TEST(XMLReplyPubSubTest, ResponseFolderThroughTheRecordReaders) {
  Rfh2 rf;
  // The root is pscr here, and Command and Topic are found under it just as under psc. The absent
  // PubOpt gives a length of 0.
  rf.folders = {"<pscr><Completion>ok</Completion><Command>Publish</Command><Topic>t</Topic></pscr>"};
  auto m = rf.message();
  ZVX_XML_ReplyMessage r(m.get(), XML_PUBSUB_MESSAGE);
  ASSERT_EQ(r.getStatus(), 0);
  EXPECT_STREQ(r.getPublishCommand(), "Publish");
  EXPECT_EQ(r.getPublishListLength(ZVX_PublishFolder::kTopic), 1u);
  EXPECT_STREQ(r.getPublishListText(ZVX_PublishFolder::kTopic, 0), "t");
  EXPECT_EQ(r.getPublishListLength(ZVX_PublishFolder::kPubOpt), 0u);
}

TEST(XMLReplyPubSubTest, ShortOrBrokenBodies) {
  MessageCapture capture;
  // Bodies of up to two characters cannot hold an element. They count as no body: no tree and no
  // message, while the folder can still be read.
  for (const char* body : {"", "<", "<a"}) {
    Rfh2 rf;
    rf.folders = {kPublication};
    rf.body = body;
    auto m = rf.message();
    ZVX_XML_ReplyMessage r(m.get(), XML_PUBSUB_MESSAGE);
    EXPECT_EQ(r.getStatus(), 0) << body;
    EXPECT_EQ(r.getXMLHandle(), nullptr) << body;
    EXPECT_STREQ(r.getPublishField("Command", nullptr), "Publish");
  }
  EXPECT_TRUE(capture.messages().empty());

  Rfh2 rf;
  rf.folders = {kPublication};
  // A longer body that does not parse is also silent during construction, unlike a folder, which
  // is logged at once. The error appears only when a field of the body is asked for.
  rf.body = "<Broker><unclosed></Broker>";
  auto m = rf.message();
  ZVX_XML_ReplyMessage r(m.get(), XML_PUBSUB_MESSAGE);
  EXPECT_EQ(r.getStatus(), 0);
  EXPECT_EQ(r.getXMLHandle(), nullptr);
  EXPECT_TRUE(capture.messages().empty());
  EXPECT_EQ(r.getXMLField("a"), nullptr);
  EXPECT_EQ(countKey(capture, "zvxaxmlr.008"), 1);
  EXPECT_EQ(r.getXMLField("a"), nullptr);
  // The second read logs again; the failure is not remembered as already reported.
  EXPECT_EQ(countKey(capture, "zvxaxmlr.008"), 2);
  capture.clear();
  EXPECT_EQ(r.getXMLIntField("a"), 0u);
  EXPECT_EQ(countKey(capture, "zvxaxmlr.009"), 1);
  CZRJNode* none = nullptr;
  // Here the pointer is valid but the node it points to is null; the integer variant below gets a
  // null pointer instead. Both return an empty result and log under their own key.
  EXPECT_EQ(r.getArrayField("a", &none), nullptr);
  EXPECT_EQ(countKey(capture, "zvxaxmlr.010"), 1);
  EXPECT_EQ(r.getArrayIntField("a", nullptr), 0u);
  EXPECT_EQ(countKey(capture, "zvxaxmlr.011"), 1);
  auto msgs = capture.messages();
  ASSERT_FALSE(msgs.empty());
  EXPECT_EQ(msgs[0].index, ZVXA096E);
  // The insert names the accessor that was called. It is the first message because the capture was
  // cleared just before that call.
  EXPECT_EQ(msgs[0].inserts, "getXMLIntField");
}

TEST(XMLReplyPubSubTest, ResponseFolderIgnoresTheBody) {
  Rfh2 rf;
  // The psc folder comes first and pscr second, so the response must be recognised even when it is
  // not the first folder.
  rf.folders = {"<psc><Command>RegSub</Command></psc>",
                "<pscr><Completion>warning</Completion><Response><Reason>3150</Reason></Response></pscr>"};
  // Well formed and reporting success on purpose: if the body were used, the result below would be
  // "success" and not "warning".
  rf.body = "<Broker><OverallCompletionCode result='success'/></Broker>";
  auto m = rf.message();
  ZVX_XML_ReplyMessage r(m.get(), XML_PUBSUB_MESSAGE);
  ASSERT_EQ(r.getStatus(), 0);
  EXPECT_EQ(r.getXMLHandle(), nullptr);
  EXPECT_STREQ(r.getOverallCompletionResult(), "warning");
  // For a response the reason is the text of Reason inside Response, not an attribute as in a
  // broker reply.
  EXPECT_EQ(r.getOverallCompletionReason(), 3150u);
  EXPECT_STREQ(r.getPublishField("Completion", nullptr), "warning");
}

TEST(XMLReplyPubSubTest, LaterFolderOfTheSameKindWins) {
  Rfh2 rf;
  // Both folders are valid, so the second value can only come from the later folder replacing the
  // earlier one.
  rf.folders = {"<psc><Command>First</Command></psc>", "<psc><Command>Second</Command></psc>"};
  auto m = rf.message();
  ZVX_XML_ReplyMessage r(m.get(), XML_PUBSUB_MESSAGE);
  ASSERT_EQ(r.getStatus(), 0);
  EXPECT_STREQ(r.getPublishField("Command", nullptr), "Second");
}

TEST(XMLReplyPubSubTest, StatusCodesOfUnusableMessages) {
  MessageCapture capture;
  {
    // Wrong format.
    auto m = received("<a/>", JXFMT_XML);
    ZVX_XML_ReplyMessage r(m.get(), XML_PUBSUB_MESSAGE);
    EXPECT_EQ(r.getStatus(), 308);
    auto msgs = capture.messages();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].key, "zvxaxmlr.005");
    EXPECT_EQ(msgs[0].index, ZVXA093E);
    // The expected format comes first and the actual one second, both with the blanks that fill
    // them to eight characters.
    EXPECT_EQ(msgs[0].inserts, "JXHRF2  |xml     ");
  }
  {
    // Neither folder: 307 without a message.
    capture.clear();
    Rfh2 rf;
    // Other folders alone do not make a publication, even with a body that would parse. The status
    // is the one of a failed parse, but nothing is logged.
    rf.folders = {"<mcd><Msd>xml</Msd></mcd>", "<usr><x>1</x></usr>"};
    rf.body = "<a/>";
    auto m = rf.message();
    ZVX_XML_ReplyMessage r(m.get(), XML_PUBSUB_MESSAGE);
    EXPECT_EQ(r.getStatus(), 307);
    EXPECT_TRUE(capture.messages().empty());
    EXPECT_EQ(r.getPublishField("x", nullptr), nullptr);
  }
  {
    // A folder that does not parse keeps status 0 and logs the failure.
    capture.clear();
    Rfh2 rf;
    rf.folders = {"<psc><Command>"};
    rf.body = "<Broker/>";
    auto m = rf.message();
    ZVX_XML_ReplyMessage r(m.get(), XML_PUBSUB_MESSAGE);
    EXPECT_EQ(r.getStatus(), 0);
    EXPECT_EQ(countKey(capture, "zvxaxmlr.012"), 1);
    // The broken folder does not stop the body from being parsed.
    EXPECT_NE(r.getXMLHandle(), nullptr);
    capture.clear();
    EXPECT_EQ(r.getPublishField("Command", nullptr), nullptr);
    EXPECT_EQ(countKey(capture, "zvxaxmlr.009"), 1);
  }
}

TEST(XMLReplyPubSubTest, LengthsBeyondTheDataAreRefused) {
  MessageCapture capture;
  struct Case {
    const char* name;
    // Both deltas are added to true values when the message is built, so 0 leaves that length
    // correct.
    int32_t strucDelta;
    int32_t folderDelta;
    std::string body;
  };
  // With kPublication the true StrucLength is 36 + 4 + 120 = 160. The deltas make it 1160, or -40
  // as a signed number. A folder length of 124 ends at 164, beyond StrucLength but still inside
  // the data, because the 7 bytes of body follow; only a check against StrucLength can refuse it.
  // The last delta gives 2147483752, more than a signed 32-bit integer holds, so a sum or a signed
  // compare could wrap.
  const Case cases[] = {
      {"StrucLength beyond the data", 1000, 0, ""},
      {"StrucLength below the fixed header", -200, 0, ""},
      {"folder length beyond StrucLength", 0, 4, "<body/>"},
      {"folder length far beyond", 0, 0x7FFFFFF0, "<body/>"},
  };
  for (const Case& c : cases) {
    capture.clear();
    Rfh2 rf;
    rf.folders = {kPublication};
    rf.body = c.body;
    rf.strucLengthDelta = c.strucDelta;
    rf.lastFolderLengthDelta = c.folderDelta;
    auto m = rf.message();
    ZVX_XML_ReplyMessage r(m.get(), XML_PUBSUB_MESSAGE);
    EXPECT_EQ(r.getStatus(), 307) << c.name;
    auto msgs = capture.messages();
    ASSERT_EQ(msgs.size(), 2u) << c.name;
    // A bad length is reported as a fault of the header, not as a failed parse of a folder.
    EXPECT_EQ(msgs[0].inserts, "publish message header|7") << c.name;
  }
  // Shorter than the fixed header.
  auto tiny = received("RFH ", JXFMT_RF_HEADER_2);
  ZVX_XML_ReplyMessage r(tiny.get(), XML_PUBSUB_MESSAGE);
  EXPECT_EQ(r.getStatus(), 307);
}
