// Every record kind's bytes against hand-computed layouts, and round trips:
// a record read from its image writes the same image again.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include <jx/jxc.h>

#include "shm_support.h"
#include "zvx_event_records.h"
#include "zvx_resource_records.h"
#include "zvx_stir.h"
#include "zvx_time.h"

using shmtest::Bytes;
using shmtest::hexOf;
using shmtest::Image;

namespace {

// The digit in each name is the string's length, from which the expected sizes are worked out.
const ZVX_String kU2("U1");
const ZVX_String kL3("Lab");

// Builds the expected header from the record's own identifier, deleted mark and parent. The
// identifier of a new record carries the time it was made, so no constant could stand here; the
// bytes after the header come from the case table.
Image headerOf(const ZVX_Record& r) {
  Image parent;
  parent.raw(r.getParentId(), 16);
  Image img;
  const ZVX_Record_ID* id = r.getRecordId();
  return img.header(id->type, id->seconds, id->milliseconds, static_cast<uint32_t>(r.isDeleted()), &parent);
}

Bytes bytesOf(ZVX_Record& r) {
  // Eight spare bytes let a put that writes more than size() succeed and show up in the offset
  // check, instead of simply failing for lack of room.
  Bytes out(r.size() + 8, 0xAA);
  ZVX_Shm_Cursor c(static_cast<void*>(out.data()), out.size());
  EXPECT_TRUE(r.put(c));
  EXPECT_EQ(c.offset(), r.size()) << "put and size agree";
  out.resize(c.offset());
  return out;
}

// One row of the layout table. It holds makers instead of records, so each test builds its own and
// the expected image can be taken from the very record that was written.
struct LayoutCase {
  const char* title;
  // Counts the whole record with its 40-byte header: a UUID of 2 and a label of 3 give 40 + 10 +
  // 12 = 62.
  uint64_t size;
  std::function<std::unique_ptr<ZVX_Record>()> make;    // the record written
  std::function<std::unique_ptr<ZVX_Record>()> blank;   // an empty one of its kind
  std::function<Image(const ZVX_Record&)> expected;     // its image by hand
};

// Gives a number as the record stores it: its digits, then zero bytes up to a width of 24.
std::string digits(const char* d) {
  std::string f(24, '\0');
  std::memcpy(f.data(), d, std::strlen(d));
  return f;
}

// Fills a message descriptor with a different pattern in each field, so that swapped or shifted
// fields show in the image. It gives the same values on each call, which lets the record and its
// expected image be built from separate copies.
JXMD descriptor() {
  JXMD md;
  for (int i = 0; i < 24; ++i) md.MsgId[i] = static_cast<JXBYTE>(i + 1);
  std::memset(md.CorrelId, 0xC0, sizeof md.CorrelId);
  md.PutApplType = 6;
  // Exactly 28 characters are copied without a terminator, so the field is compared by length and
  // not as a C string.
  std::memcpy(md.PutApplName, "application name of 28 chars", 28);
  std::memcpy(md.PutDate, "20261227", 8);
  std::memcpy(md.PutTime, "00451234", 8);
  return md;
}

// Must stay below the two strings it is built from, since objects in one source file are
// initialized in the order they are defined.
const ZVX_Resource_ID kId(&kU2, &kL3);

// The expected images are written out field by field, apart from the code under test; a change to
// a record's format has to be repeated here and in the size column.
std::vector<LayoutCase> layoutCases() {
  return {
      {"resource record: UUID of 2, label of 3", 62,
       [] { return std::make_unique<ZVX_REIR>(ZVX_REIR_TYPE, &kId); },
       [] { return std::make_unique<ZVX_REIR>(ZVX_REIR_TYPE, nullptr); },
       [](const ZVX_Record& r) { return headerOf(r).str("U1").str("Lab"); }},
      {"broker record with empty names", 56, [] { return std::make_unique<ZVX_BRIR>(nullptr); },
       [] { return std::make_unique<ZVX_BRIR>(nullptr); },
       [](const ZVX_Record& r) { return headerOf(r).str("").str("").u32(0); }},
      {"broker record reset at a time past 2038", 66,
       [] {
         auto b = std::make_unique<ZVX_BRIR>(&kId);
         // Above 2147483647, so a signed 32-bit field would turn it negative.
         b->setResetTime(4000000000u);
         return b;
       },
       [] { return std::make_unique<ZVX_BRIR>(nullptr); },
       [](const ZVX_Record& r) { return headerOf(r).str("U1").str("Lab").u32(4000000000u); }},
      {"execution-group record", 66,
       [] {
         auto g = std::make_unique<ZVX_EGIR>(&kId);
         // A negative value shows that the process number is kept as a signed field.
         g->setProcessId(-42);
         return g;
       },
       [] { return std::make_unique<ZVX_EGIR>(nullptr); },
       [](const ZVX_Record& r) { return headerOf(r).str("U1").str("Lab").i32(-42); }},
      {"message-flow record", 62, [] { return std::make_unique<ZVX_MFIR>(&kId); },
       [] { return std::make_unique<ZVX_MFIR>(nullptr); },
       [](const ZVX_Record& r) { return headerOf(r).str("U1").str("Lab"); }},
      {"new node record", 62, [] { return std::make_unique<ZVX_NOIR>(nullptr); },
       [] { return std::make_unique<ZVX_NOIR>(nullptr); },
       [](const ZVX_Record& r) { return headerOf(r).str("").str("").u32(3).str(""); }},
      {"node record in a sub-flow, with a parent", 76,
       [] {
         auto n = std::make_unique<ZVX_NOIR>(&kId);
         // This flow exists only to supply a parent identifier. It ends with the lambda, as does
         // the sub-flow string below, so the record is compared when both are gone.
         const ZVX_MFIR flow(&kId);
         n->setParent(flow.getRecordId());
         n->setNodeType(ZVX_NODE_SUBFLOW_OUTPUT);
         const ZVX_String sub("SF");
         n->setSubFlowName(&sub);
         return n;
       },
       [] { return std::make_unique<ZVX_NOIR>(nullptr); },
       [](const ZVX_Record& r) { return headerOf(r).str("U1").str("Lab").u32(5).str("SF"); }},
      {"empty statistics record", 168, [] { return std::make_unique<ZVX_STIR>(0); },
       [] { return std::make_unique<ZVX_STIR>(0); },
       [](const ZVX_Record& r) {
         // The body is 24 + 3 * (24 + 8) + 4 + 4 = 128 bytes: a count, three sums each with a
         // maximum and a minimum, and two collection times.
         return headerOf(r).zeros(24).zeros(24).zeros(8).zeros(24).zeros(8).zeros(24).zeros(8).u32(0).u32(0);
       }},
      {"statistics record after two messages", 168,
       [] {
         auto s = std::make_unique<ZVX_STIR>(1);
         // The arguments are queued time, elapsed time and size, with times as seconds and
         // milliseconds. This message gives 250 queued, 1500 elapsed and size 1200; the next adds
         // 0, 20 and 34, so the sums are 250, 1520 and 1234.
         s->updateStatistics({0, 250}, {1, 500}, 1200);
         s->updateStatistics({0, 0}, {0, 20}, 34);
         return s;
       },
       [] { return std::make_unique<ZVX_STIR>(0); },
       [](const ZVX_Record& r) {
         // The collection times come from the clock, so they are taken from the record itself
         // through its own type.
         const auto& s = static_cast<const ZVX_STIR&>(r);
         return headerOf(r)
             .raw(digits("2").data(), 24)
             .raw(digits("1234").data(), 24)
             .i32(1200)
             .i32(34)
             .raw(digits("1520").data(), 24)
             .i32(1500)
             .i32(20)
             .raw(digits("250").data(), 24)
             .i32(250)
             .i32(0)
             .u32(s.getfirstCollection())
             .u32(s.getlastCollection());
       }},
      {"event template", 40 + 10 + 12 + 10 + 4 + 14,
       [] {
         const ZVX_String g("EG"), f("Flw"), n("N1"), m("Text");
         return std::make_unique<ZVX_EVTR>(&g, &f, &n, ZVX_NODE_INPUT, &m);
       },
       [] { return std::make_unique<ZVX_EVTR>(nullptr, nullptr, nullptr, ZVX_NODE_OTHER, nullptr); },
       [](const ZVX_Record& r) { return headerOf(r).str("EG").str("Flw").str("N1").u32(1).str("Text"); }},
      {"event data from a message descriptor", 144,
       [] {
         const JXMD md = descriptor();
         auto d = std::make_unique<ZVX_EVDR>(&md, 77);
         // Sets a known time in place of the one the constructor takes from the clock.
         d->setEventTime(4000000001u);
         return d;
       },
       [] { return std::make_unique<ZVX_EVDR>(nullptr, 0); },
       [](const ZVX_Record& r) {
         const JXMD md = descriptor();
         return headerOf(r)
             .u32(4000000001u)
             .u32(77)
             .raw(md.MsgId, 24)
             .raw(md.CorrelId, 24)
             .i32(6)
             .raw(md.PutApplName, 28)
             .text("20261227")
             .text("00451234");
       }},
  };
}

class RecordLayout : public ::testing::TestWithParam<size_t> {};

// Checks each row in both directions: the record made must write the expected bytes, and those
// bytes read into a blank record must give the same size and the same image again.
TEST_P(RecordLayout, WritesTheHandComputedBytesAndReadsThemBack) {
  const LayoutCase c = layoutCases()[GetParam()];
  SCOPED_TRACE(c.title);
  std::unique_ptr<ZVX_Record> r = c.make();
  ASSERT_TRUE(r->OK());
  EXPECT_EQ(r->size(), c.size);
  const Image expected = c.expected(*r);
  // Checks the table against itself first, so a slip in the expected image is not taken for a
  // fault in the record.
  ASSERT_EQ(expected.size(), c.size) << "the hand-computed image";
  // Compared as hex text, which makes a mismatch readable in the report.
  EXPECT_EQ(hexOf(bytesOf(*r)), hexOf(expected.bytes));

  // Read back into an empty record of the kind, from exactly the image.
  std::unique_ptr<unsigned char[]> exact(new unsigned char[expected.size()]);
  std::memcpy(exact.get(), expected.bytes.data(), expected.size());
  // Starts from an empty record, so values can only come from the image.
  std::unique_ptr<ZVX_Record> back = c.blank();
  ZVX_Shm_Cursor in(static_cast<const void*>(exact.get()), expected.size());
  ASSERT_TRUE(back->get(in));
  EXPECT_EQ(in.offset(), c.size);
  // After a read the record knows where in memory its image lies.
  EXPECT_EQ(back->getAddress(), exact.get());
  EXPECT_EQ(back->size(), c.size);
  EXPECT_EQ(hexOf(bytesOf(*back)), hexOf(expected.bytes)) << "round trip";
}

INSTANTIATE_TEST_SUITE_P(Shm, RecordLayout, ::testing::Range<size_t>(0, layoutCases().size()),
                         [](const auto& info) { return "case" + std::to_string(info.param); });

TEST(ShmResourceRecords, FieldsReadBackAndAssignments) {
  ZVX_BRIR b(&kId);
  b.setResetTime(900);
  EXPECT_EQ(b.alike(&kId), 1);
  const ZVX_String otherUuid("U9");
  const ZVX_Resource_ID sameLabel(&otherUuid, &kL3);
  // The labels match but the UUIDs differ, so both parts have to agree.
  EXPECT_EQ(b.alike(&sameLabel), 0);
  EXPECT_EQ(b.alike(nullptr), 0);
  ZVX_BRIR target(nullptr);
  target = b;
  EXPECT_EQ(target.getResetTime(), 900u);
  ZVX_BRIR throughBase(nullptr);
  throughBase.setResetTime(5);
  // Through the base reference only the resource part is assigned: the label becomes Lab, while
  // the reset time stays 5 instead of becoming 900.
  static_cast<ZVX_REIR&>(throughBase) = b;
  EXPECT_EQ(throughBase.getResetTime(), 5u) << "the resource assignment leaves the reset time";
  EXPECT_TRUE(throughBase.getLabel() == "Lab");
  EXPECT_TRUE(b.getResourceId().alike(&kId));
  const ZVX_REIR plain(ZVX_REIR_TYPE, nullptr);
  // A record made without a resource gets a zero stamp; the sum tests seconds and milliseconds in
  // one check.
  EXPECT_EQ(plain.getRecordId()->seconds + plain.getRecordId()->milliseconds, 0u);
}

TEST(ShmResourceRecords, PrintLines) {
  std::vector<std::string> lines;
  ZVX_EGIR g(&kId);
  g.printLines(lines);
  // The line of the execution group itself comes first, then six for the record identifier, then
  // the UUID and the label.
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[0], "Process ID          : n/a");
  EXPECT_EQ(lines[1], "   R E C O R D   I D");
  EXPECT_EQ(lines[7], "UUID                : U1");
  EXPECT_EQ(lines[8], "Label               : Lab");
  lines.clear();
  ZVX_NOIR n(nullptr);
  n.printLines(lines);
  // A node record prints its own fields at the end, unlike the two other kinds tested here, so
  // these checks count from the back.
  EXPECT_EQ(lines.back(), "Sub-flow name       : ");
  EXPECT_EQ(lines[lines.size() - 2], "Node type           : 3");
  lines.clear();
  ZVX_BRIR b(nullptr);
  b.printLines(lines);
  EXPECT_EQ(lines[0], "Reset Time          : n/a");
}

TEST(ShmStatistics, CountingAndSums) {
  ZVX_STIR s(0);
  EXPECT_EQ(s.isEmpty(), 1);
  const uint32_t before = ZVX_Time::wallSeconds1901();
  // The result tests false on success; a refusal carries a code, as the full record below shows.
  ASSERT_FALSE(s.updateStatistics({0, 250}, {1, 500}, 100));
  EXPECT_EQ(s.getMessageCount(), 1);
  EXPECT_EQ(s.getMaxSize(), 100);
  // 1 second and 500 milliseconds are kept as 1500 milliseconds.
  EXPECT_EQ(s.getMinElapsedTime(), 1500);
  EXPECT_EQ(s.getMaxQueuedTime(), 250);
  EXPECT_GE(s.getfirstCollection(), before);
  // The first message sets both collection times to the same moment.
  EXPECT_EQ(s.getfirstCollection(), s.getlastCollection());
  ASSERT_FALSE(s.updateStatistics({0, 0}, {0, 20}, 50));
  EXPECT_EQ(s.getSumSize(), 150);
  EXPECT_EQ(s.getMaxSize(), 100);
  EXPECT_EQ(s.getMinSize(), 50);
  EXPECT_EQ(s.getMinElapsedTime(), 20);
  // A queued time of 0 is a real minimum and replaces 250; it does not mean that no value was
  // given.
  EXPECT_EQ(s.getMinQueuedTime(), 0);

  ZVX_STIR big(0);
  // 3000000 seconds are 3000000000 milliseconds, more than a signed 32-bit field can hold, so the
  // maximum is capped at 2147483647.
  big.updateStatistics({0, 0}, {3000000, 0}, 1);
  EXPECT_EQ(big.getMaxElapsedTime(), 2147483647) << "capped";
  big.updateStatistics({4294967295u, 999}, {0, 0}, 1);
  EXPECT_EQ(big.getMaxQueuedTime(), 2147483647);

  // A record read at the maximum count answers 5 and stays as it was.
  ZVX_STIR full(0);
  char text[24];
  // The count is placed by reading an image, because reaching it through updates would take over
  // two billion calls.
  ZVX_STIR::convertLLongToString(2147483647, text);
  Image img;
  img.header(6, 1, 1).raw(text, 24).zeros(24).zeros(8).zeros(24).zeros(8).zeros(24).zeros(8).u32(7).u32(8);
  ZVX_Shm_Cursor c(static_cast<const void*>(img.bytes.data()), img.size());
  ASSERT_TRUE(full.get(c));
  EXPECT_EQ(full.updateStatistics({0, 1}, {0, 1}, 1).getCode(), 5u);
  EXPECT_EQ(full.getMessageCount(), 2147483647);
  // The refused update leaves the last collection time at the 8 from the image, so the refusal
  // comes before any field is changed.
  EXPECT_EQ(full.getlastCollection(), 8u);
}

TEST(ShmStatistics, AddingAndAssigning) {
  // Makes a record with chosen collection times by reading an image, since updates would take them
  // from the clock.
  auto withTimes = [](uint32_t first, uint32_t last, int count) {
    ZVX_STIR s(0);
    char text[24];
    ZVX_STIR::convertLLongToString(count, text);
    Image img;
    img.header(6, 0, 0).raw(text, 24).zeros(24).i32(9).i32(-1).zeros(24).zeros(8).zeros(24).zeros(8).u32(first).u32(
        last);
    ZVX_Shm_Cursor c(static_cast<const void*>(img.bytes.data()), img.size());
    // Not an ASSERT, which returns without a value and cannot be used in a lambda that returns a
    // record.
    EXPECT_TRUE(s.get(c));
    return s;
  };
  ZVX_STIR sum = withTimes(600, 800, 2);
  // Adding keeps the earlier first time and the later last time, so 600 to 800 with 500 to 900
  // gives 500 to 900, and the counts add up to 5.
  sum += withTimes(500, 900, 3);
  EXPECT_EQ(sum.getfirstCollection(), 500u);
  EXPECT_EQ(sum.getlastCollection(), 900u);
  EXPECT_EQ(sum.getMessageCount(), 5);
  // An empty record has a first time of 0, which must not be taken as the earlier one.
  sum += ZVX_STIR(0);
  EXPECT_EQ(sum.getMessageCount(), 5) << "an empty record changes nothing";
  ZVX_STIR empty(0);
  empty += ZVX_STIR(0);
  EXPECT_EQ(empty.isEmpty(), 1);
  ZVX_STIR target = withTimes(1, 2, 40);
  // Assignment replaces where += adds: the count becomes 2, not 42.
  target = withTimes(600, 800, 2);
  EXPECT_EQ(target.getMessageCount(), 2) << "the target's own figures are gone";
  EXPECT_EQ(target.getMinSize(), -1);
  // Sums saturate instead of overflowing.
  ZVX_STIR huge(0);
  Image img;
  // 23 nines are far above INT64_MAX, so the count already saturates while it is read.
  img.header(6, 0, 0).text("99999999999999999999999").zeros(1).zeros(24).zeros(8).zeros(24).zeros(8).zeros(24).zeros(
      8).u32(1).u32(1);
  ZVX_Shm_Cursor c(static_cast<const void*>(img.bytes.data()), img.size());
  ASSERT_TRUE(huge.get(c));
  EXPECT_EQ(huge.getMessageCount(), INT64_MAX);
  // Adds the record to itself, so the operator must also work when both sides are the same object.
  huge += huge;
  EXPECT_EQ(huge.getMessageCount(), INT64_MAX);
}

TEST(ShmStatistics, DecimalTexts) {
  // Covers signs, blanks, stray letters and the edge of INT64_MAX. An empty text and a lone plus
  // count as 0, and a letter is refused even behind 19 digits.
  const struct {
    const char* text;
    bool ok;
    int64_t value;
  } cases[] = {{"1234", true, 1234},   {"+17", true, 17},          {"", true, 0},
               {"+", true, 0},         {"12a", false, 0},          {"-5", false, 0},
               {" 5", false, 0},       {"9223372036854775807", true, INT64_MAX},
               {"9223372036854775808", true, INT64_MAX}, {"000000000000000000000042", true, 42},
               {"999999999999999999", true, 999999999999999999}, {"+999999999999999999", true, 999999999999999999},
               {"9223372036854775806", true, INT64_MAX - 1}, {"18446744073709551615", true, INT64_MAX},
               {"99999999999999999999999", true, INT64_MAX}, {"1234567890123456789x", false, 0},
               {"12345678901234567x", false, 0}};
  for (const auto& c : cases) {
    // No accepted text gives -1, so a conversion that reports success without storing a value is
    // noticed.
    int64_t v = -1;
    // The end pointer is exclusive, and the text needs no terminator, as in a record whose digits
    // fill the field.
    EXPECT_EQ(ZVX_STIR::convertStringToLLong(c.text, c.text + std::strlen(c.text), v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
    // A record read takes each of its four texts as the conversion does.
    Image img;
    img.header(6, 0, 0);
    for (int field = 0; field < 4; ++field) {
      // A text longer than the field would wrap this unsigned subtraction, so new cases must fit
      // the width.
      img.text(c.text).zeros(ZVX_STIR::kTextWidth - std::strlen(c.text));
      // The first field is the message count, which has no maximum and minimum behind it as the
      // three sums do.
      if (field > 0) img.zeros(8);
    }
    img.u32(1).u32(1);
    ZVX_STIR record(0);
    ZVX_Shm_Cursor cursor(static_cast<const void*>(img.bytes.data()), img.size());
    ASSERT_EQ(img.size(), ZVX_STIR::kSize);
    EXPECT_EQ(record.get(cursor), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(record.getMessageCount(), c.value) << c.text;
      EXPECT_EQ(record.getSumSize(), c.value) << c.text;
      EXPECT_EQ(record.getSumElapsedTime(), c.value) << c.text;
      EXPECT_EQ(record.getSumQueuedTime(), c.value) << c.text;
    }
  }
  char text[24];
  ZVX_STIR::convertLLongToString(-3, text);
  // The whole buffer is compared, so a negative value must also clear all 24 bytes.
  EXPECT_EQ(std::string(text, 24), std::string(24, '\0')) << "negative values have no digits";
  ZVX_STIR::convertLLongToString(INT64_MAX, text);
  // Reading it as a C string works because 19 digits leave zero bytes behind them in the 24.
  EXPECT_EQ(std::string(text), "9223372036854775807");
}

TEST(ShmEvents, JoinedRecordAnswersFromItsParts) {
  const ZVX_String g("EG"), f("Flw"), n("N1"), m("Text");
  const ZVX_EVTR t(&g, &f, &n, ZVX_NODE_OUTPUT, &m);
  const JXMD md = descriptor();
  ZVX_EVDR d(&md, 5);
  // Set before the two are joined, so the joined record takes over the link that is checked after
  // the round trip.
  d.setParent(t.getRecordId());
  const ZVX_EVIR joined(&t, &d);
  EXPECT_TRUE(joined.getExecGroup() == "EG");
  EXPECT_TRUE(joined.getMsgFlow() == "Flw");
  EXPECT_EQ(joined.getNodeType(), ZVX_NODE_OUTPUT);
  EXPECT_EQ(joined.getThreadID(), 5u);
  EXPECT_EQ(std::memcmp(joined.getPutApplName(), "application name of 28 chars", 28), 0);
  EXPECT_TRUE(joined.isNewer(d.timeStamp())) << "its own identifier is fresh";
  // Its own header comes on top of the two complete records: 40 + 90 + 144 = 274 bytes.
  EXPECT_EQ(joined.size(), 40 + t.size() + 144);
  EXPECT_EQ(joined.getTemplate() == t, 1);

  // A copy that is not const is needed for bytesOf, and it shows that a copied joined record
  // writes a valid image.
  ZVX_EVIR copy = joined;
  Bytes image = bytesOf(copy);
  ZVX_EVIR back(nullptr, nullptr);
  ZVX_Shm_Cursor in(static_cast<const void*>(image.data()), image.size());
  ASSERT_TRUE(back.get(in));
  EXPECT_EQ(hexOf(bytesOf(back)), hexOf(image));
  EXPECT_EQ(back.getData().isChildOf(&back.getTemplate()), 1);

  // Without a descriptor the identifier and the application type are 0, but the event time still
  // follows the clock; the check allows 5 seconds.
  const ZVX_EVDR none(nullptr, 0);
  EXPECT_EQ(none.getRecordId()->seconds, 0u);
  EXPECT_EQ(none.getPutApplType(), 0);
  EXPECT_GE(none.getEventTime(), ZVX_Time::wallSeconds1901() - 5);

  std::vector<std::string> lines;
  t.printLines(lines);
  EXPECT_EQ(lines[6], "Execution Group     : EG");
  EXPECT_EQ(lines[7], "Message Flow        : Flw");
  EXPECT_EQ(lines[9], "Node Type           : 2");
}

}  // namespace
