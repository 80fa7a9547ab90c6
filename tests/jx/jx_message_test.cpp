// Message classes, value classes and structure defaults.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "jx/ijx.h"

namespace {

// Exercises the message classes purely in memory: structure defaults, the string and binary value
// classes, then the buffer, identifiers and descriptor of IjxMsg. The helper below takes exactly n
// bytes of a fixed-width field, so trailing blanks and embedded NULs count in every comparison
// made through it. Each test builds its own objects, so the tests share no state and can run in
// any order.
std::string field(const char* p, size_t n) { return std::string(p, n); }

TEST(JxStructures, DefaultsAreVersionOneWithBlankNames) {
  JXOD od;
  EXPECT_EQ(field(od.StrucId, 4), "JXOD");
  EXPECT_EQ(od.Version, 1);
  EXPECT_EQ(od.ObjectType, JXOT_Q);
  EXPECT_EQ(field(od.ObjectName, 48), std::string(48, ' '));
  JXMD md;
  EXPECT_EQ(field(md.StrucId, 4), "JXMD");
  EXPECT_EQ(md.Expiry, JXEI_UNLIMITED);
  EXPECT_EQ(md.Persistence, JXPER_PERSISTENCE_AS_Q_DEF);
  EXPECT_EQ(md.Priority, JXPRI_PRIORITY_AS_Q_DEF);
  EXPECT_EQ(field(md.Format, 8), JXFMT_NONE);
  EXPECT_EQ(std::memcmp(md.MsgId, JXMI_NONE, 24), 0);
  // Only the integer part of the encoding is compared; the mask drops the other bits, which may
  // differ without failing here.
  EXPECT_EQ(md.Encoding & JXENC_INTEGER_MASK, JXENC_INTEGER_REVERSED);  // little-endian build hosts
  JXGMO gmo;
  EXPECT_EQ(gmo.Options, JXGMO_NO_SYNCPOINT);
  EXPECT_EQ(gmo.WaitInterval, 0);
  JXPMO pmo;
  EXPECT_EQ(pmo.Options, JXPMO_NO_SYNCPOINT);
  // The published defaults are the same values.
  EXPECT_EQ(std::memcmp(&JXMD_DEFAULT, &md, sizeof md), 0);
}

// The width bounds the scan, so a full field needs no terminator: ten characters with width 8 give
// "ABCDEFGH". Only trailing blanks go; the leading and inner ones of " A B    " stay.
TEST(JxValues, StrFromFieldStopsAtNulAndTrimsBlanks) {
  struct Case {
    const char* raw;
    size_t width;
    const char* expected;
  } cases[] = {
      {"ABC     ", 8, "ABC"},
      {"ABC\0XYZ ", 8, "ABC"},
      {"ABCDEFGHIJ", 8, "ABCDEFGH"},
      {"        ", 8, ""},
      {" A B    ", 8, " A B"},
  };
  for (const Case& c : cases) EXPECT_EQ(IjxStr::fromField(c.raw, c.width), c.expected) << c.raw;
}

TEST(JxValues, StrCopyOutAndPadOut) {
  IjxStr s("QUEUE.NAME");
  char small[6];
  // One byte is kept for the NUL, which the result does not count: six bytes hold five characters.
  EXPECT_EQ(s.copyOut(small, sizeof small), 5u);
  EXPECT_STREQ(small, "QUEUE");
  char padded[12];
  // padOut writes no NUL. The ten characters get two blanks to fill 12 bytes, and a width of 4
  // simply cuts the name.
  s.padOut(padded, sizeof padded);
  EXPECT_EQ(field(padded, 12), "QUEUE.NAME  ");
  s.padOut(padded, 4);
  EXPECT_EQ(field(padded, 4), "QUEU");
  EXPECT_EQ(IjxStr(nullptr), "");
  // The given length is an upper limit; the NUL after two characters ends the value before the
  // fifth.
  EXPECT_TRUE(IjxStr("AB", 5) == "AB");
}

TEST(JxValues, BinNullEqualityAndCopyOut) {
  JXBYTE id[24] = {};
  EXPECT_TRUE(IjxBin(id, 24).isNull());
  EXPECT_TRUE(IjxBin().isNull());
  // Setting only the last byte shows that the null test looks at all 24 bytes.
  id[23] = 7;
  IjxBin a(id, 24);
  EXPECT_FALSE(a.isNull());
  EXPECT_EQ(a, IjxBin(id, 24));
  // Length is part of equality, even though the first 23 bytes are the same.
  EXPECT_NE(a, IjxBin(id, 23));
  JXBYTE out[30];
  std::memset(out, 0xEE, sizeof out);
  // The result counts the data, not the filled area: 24 bytes are copied and the remaining six, 24
  // to 29, get the fill byte.
  EXPECT_EQ(a.copyOut(out, 30, 0x11), 24u);
  EXPECT_EQ(out[23], 7);
  EXPECT_EQ(out[24], 0x11);
  EXPECT_EQ(out[29], 0x11);
}

TEST(JxBuffer, EmptyMessageHasNullBuffer) {
  IjxMsg m;
  EXPECT_EQ(m.bufferPointer(), nullptr);
  EXPECT_EQ(m.bufferLength(), 0u);
  EXPECT_EQ(m.messageLength(), 0u);
  EXPECT_EQ(m.dataPointer(), nullptr);
  EXPECT_EQ(m.dataLength(), 0u);
  // Writing nothing succeeds even from a null pointer and must not allocate a buffer.
  EXPECT_TRUE(m.write(0, nullptr));
  EXPECT_EQ(m.bufferPointer(), nullptr);
}

TEST(JxBuffer, SuccessiveWritesAppend) {
  IjxMsg m;
  std::string expected;
  // Each line is 13 bytes plus the digits of i, so the 200 writes total 3090 bytes and the buffer
  // has to grow on the way.
  for (int i = 0; i < 200; ++i) {
    std::string line = "<line n=\"" + std::to_string(i) + "\"/>\n";
    ASSERT_TRUE(m.write(line.size(), line.data()));
    expected += line;
  }
  EXPECT_EQ(m.messageLength(), expected.size());
  EXPECT_GE(m.bufferLength(), m.messageLength());
  EXPECT_EQ(std::string(m.bufferPointer(), m.messageLength()), expected);
  EXPECT_EQ(m.dataLength(), 0u);  // the position is behind the written data
  ASSERT_TRUE(m.setDataOffset(0));
  EXPECT_EQ(m.dataLength(), expected.size());
  char first[6];
  ASSERT_TRUE(m.read(5, first));
  first[5] = 0;
  EXPECT_STREQ(first, "<line");
  EXPECT_EQ(m.dataOffset(), 5u);
  // From offset 5 only 3085 bytes remain, so a request for 3090 must be refused before copying;
  // the target holds just six.
  EXPECT_FALSE(m.read(expected.size(), first));
  EXPECT_EQ(m.reasonCode(), JXRC_DATA_LENGTH_ERROR);
  EXPECT_FALSE(m.setDataOffset(static_cast<uint32_t>(expected.size() + 1)));
}

TEST(JxBuffer, ReceivePatternAndResize) {
  IjxMsg m;
  ASSERT_TRUE(m.write(5, "hello"));
  m.clearMessage();
  EXPECT_EQ(m.messageLength(), 0u);
  EXPECT_NE(m.bufferPointer(), nullptr);  // storage stays
  // To receive, size the buffer, fill it through bufferPointer, then declare the valid length.
  // That length may reach bufferLength but not pass it, so 11 is accepted and 12 refused.
  ASSERT_TRUE(m.resizeBuffer(11));
  EXPECT_EQ(m.bufferLength(), 11u);
  std::memcpy(m.bufferPointer(), "hello world", 11);
  ASSERT_TRUE(m.setMessageLength(11));
  EXPECT_EQ(std::string(m.dataPointer(), m.dataLength()), "hello world");
  EXPECT_FALSE(m.setMessageLength(12));
  ASSERT_TRUE(m.resizeBuffer(5));  // cuts the message
  EXPECT_EQ(m.messageLength(), 5u);
  EXPECT_EQ(std::string(m.dataPointer(), m.dataLength()), "hello");
  ASSERT_TRUE(m.resizeBuffer(0));
  EXPECT_EQ(m.bufferPointer(), nullptr);
  EXPECT_EQ(m.messageLength(), 0u);
}

TEST(JxBuffer, CopyIsDeep) {
  IjxMsg a;
  ASSERT_TRUE(a.write(3, "abc"));
  a.setFormat(JXFMT_XML);
  IjxMsg b(a);
  b.bufferPointer()[0] = 'X';
  EXPECT_EQ(std::string(a.bufferPointer(), 3), "abc");
  EXPECT_EQ(std::string(b.bufferPointer(), 3), "Xbc");
  EXPECT_TRUE(b.formatIs("xml"));
  IjxMsg c;
  c = a;
  EXPECT_EQ(std::string(c.bufferPointer(), c.messageLength()), "abc");
}

TEST(JxIdentifiers, SetReadAndNone) {
  IjxMsg m;
  EXPECT_TRUE(m.messageId().isNull());
  JXBYTE id[24];
  for (int i = 0; i < 24; ++i) id[i] = static_cast<JXBYTE>(i + 1);
  m.setMessageId(id);
  m.setCorrelationId(id);
  EXPECT_EQ(m.messageId(), IjxBin(id, 24));
  EXPECT_EQ(m.correlationId().dataLength(), 24u);
  m.setMessageId(nullptr);
  EXPECT_TRUE(m.messageId().isNull());
  EXPECT_FALSE(m.correlationId().isNull());
  // Index 2 held 3 from the earlier identifier, so reading zero there proves that a short value
  // also clears the old tail.
  m.setCorrelationId(IjxBin("AB", 2));  // zero-filled to 24 bytes
  EXPECT_EQ(m.correlationIdPointer()[0], 'A');
  EXPECT_EQ(m.correlationIdPointer()[2], 0);
}

TEST(JxMessage, CharacterFieldsAreCutPaddedAndTrimmed) {
  IjxMsg m;
  m.setReplyToQueueName("ZVX.AGENT.REPLY.QUEUE");
  m.setUserId("averyveryverylonguser");
  m.setFormat(JXFMT_RF_HEADER_2);
  JXMD md;
  m.descriptor(md);
  EXPECT_EQ(field(md.ReplyToQ, 48), "ZVX.AGENT.REPLY.QUEUE" + std::string(27, ' '));
  EXPECT_EQ(field(md.UserIdentifier, 12), "averyveryver");
  EXPECT_EQ(m.replyToQueueName(), "ZVX.AGENT.REPLY.QUEUE");
  EXPECT_EQ(m.userId(), "averyveryver");
  EXPECT_TRUE(m.formatIs("JXHRF2  "));
  EXPECT_TRUE(m.formatIs("JXHRF2"));
  EXPECT_FALSE(m.formatIs("xml     "));
  m.setReplyToQueueName(nullptr);
  EXPECT_TRUE(m.replyToQueueName().isEmpty());
}

TEST(JxMessage, DescriptorRoundTripCarriesEveryField) {
  JXMD in;
  in.Report = JXRO_PASS_CORREL_ID;
  in.MsgType = JXMT_REQUEST;
  in.Expiry = 600;
  in.Encoding = JXENC_INTEGER_NORMAL;
  in.CodedCharSetId = JXCCSI_UTF8;
  in.Priority = 4;
  in.Persistence = JXPER_PERSISTENT;
  in.MsgId[0] = 0x42;
  in.CorrelId[5] = 0x17;
  std::memcpy(in.PutDate, "20240229", 8);
  std::memcpy(in.PutTime, "23595999", 8);
  IjxMsg m;
  m.setDescriptor(in);
  EXPECT_EQ(m.report(), JXRO_PASS_CORREL_ID);
  EXPECT_EQ(m.messageType(), JXMT_REQUEST);
  EXPECT_EQ(m.expiry(), 600);
  EXPECT_EQ(m.characterSet(), JXCCSI_UTF8);
  EXPECT_EQ(m.priority(), 4);
  EXPECT_EQ(m.persistence(), JXPER_PERSISTENT);
  EXPECT_EQ(m.putDate(), "20240229");
  EXPECT_EQ(m.putTime(), "23595999");
  EXPECT_EQ(m.messageIdPointer()[0], 0x42);
  JXMD out;
  m.descriptor(out);
  // Comparing the raw bytes also covers the fields that have no check of their own above.
  EXPECT_EQ(std::memcmp(&in, &out, sizeof in), 0);
}

TEST(JxMessage, DeletableThroughEveryBase) {
  IjxErr* e = new IjxMsg;
  delete e;
  IjxCac* c = new IjxMsg;
  // Writing first makes the object own a buffer when it is deleted through the base pointer, which
  // needs a virtual destructor.
  ASSERT_TRUE(c->write(4, "data"));
  delete c;
  IjxMtr* t = new IjxMsg;
  delete t;
}

}  // namespace
