// Forged record images (bad types, overrunning strings, zero stamps, sizes
// past the end) read by every record kind from exactly their bytes: a read
// either takes a whole record within the bytes or fails leaving the cursor
// where it was. Run under AddressSanitizer, a read past the bytes is caught.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>

#include "shm_support.h"
#include "zvx_event_records.h"
#include "zvx_resource_records.h"
#include "zvx_stir.h"

using shmtest::Bytes;
using shmtest::Image;

namespace {

// A record kind under test: the name used in the case table and a maker that gives a fresh, empty
// record for each read.
struct Kind {
  const char* name;
  std::function<std::unique_ptr<ZVX_Record>()> make;
};

const std::vector<Kind>& kinds() {
  // Built once on the first call and kept, so the references that kind() hands out stay valid.
  static const std::vector<Kind> all = {
      {"record", [] { return std::make_unique<ZVX_Record>(ZVX_RECORD, 0); }},
      {"REIR", [] { return std::make_unique<ZVX_REIR>(ZVX_REIR_TYPE, nullptr); }},
      {"BRIR", [] { return std::make_unique<ZVX_BRIR>(nullptr); }},
      {"EGIR", [] { return std::make_unique<ZVX_EGIR>(nullptr); }},
      {"MFIR", [] { return std::make_unique<ZVX_MFIR>(nullptr); }},
      {"NOIR", [] { return std::make_unique<ZVX_NOIR>(nullptr); }},
      {"STIR", [] { return std::make_unique<ZVX_STIR>(0); }},
      {"EVTR", [] { return std::make_unique<ZVX_EVTR>(nullptr, nullptr, nullptr, ZVX_NODE_OTHER, nullptr); }},
      {"EVDR", [] { return std::make_unique<ZVX_EVDR>(nullptr, 0); }},
      {"EVIR", [] { return std::make_unique<ZVX_EVIR>(nullptr, nullptr); }},
  };
  return all;
}

// Reads bytes with a record of kind k from a heap copy of exactly their size;
// checks the cursor rules and returns whether the read succeeded.
bool readExactly(const Kind& k, const Bytes& bytes, uint64_t* taken = nullptr) {
  // One byte is allocated for an empty image, so the cursor still gets a real pointer along with a
  // size of 0.
  std::unique_ptr<unsigned char[]> exact(new unsigned char[bytes.size() ? bytes.size() : 1]);
  if (!bytes.empty()) std::memcpy(exact.get(), bytes.data(), bytes.size());
  std::unique_ptr<ZVX_Record> r = k.make();
  // The record's state is captured as the image it writes, so that a failed read can be shown to
  // have changed no written field.
  const Bytes before = [&] {
    Bytes b(r->size(), 0);
    ZVX_Shm_Cursor w(static_cast<void*>(b.data()), b.size());
    r->put(w);
    return b;
  }();
  ZVX_Shm_Cursor c(static_cast<const void*>(exact.get()), bytes.size());
  const bool ok = r->get(c);
  if (ok) {
    EXPECT_TRUE(c.ok());
    // The size is asked after the read, as it depends on the strings just taken: 56 bytes for
    // names of one character each.
    EXPECT_EQ(c.offset(), r->size()) << k.name << ": the position moves by the record's size";
    EXPECT_LE(c.offset(), bytes.size());
  } else {
    EXPECT_FALSE(c.ok()) << k.name << ": a failed read marks the cursor";
    EXPECT_EQ(c.offset(), 0u) << k.name << ": a failed read leaves the position";
    // A changed size also fails the comparison below, because the two images then differ in
    // length.
    Bytes after(r->size(), 0);
    ZVX_Shm_Cursor w(static_cast<void*>(after.data()), after.size());
    r->put(w);
    EXPECT_EQ(after, before) << k.name << ": a failed read leaves the record";
  }
  // Gives the record's size after a success and 0 after a failure.
  if (taken) *taken = c.offset();
  return ok;
}

const Kind& kind(const char* name) {
  for (const Kind& k : kinds())
    if (std::string(k.name) == name) return k;
  // A misspelled kind in the case table ends the test with its name instead of picking some other
  // kind.
  throw std::logic_error(name);
}

// A string takes 4 bytes of length and 2 for each character and the terminator, so this image has
// 40 + 8 + 8 = 56 bytes.
Bytes resourceImage(uint32_t type) { return Image().header(type, 10, 1).str("U").str("L").bytes; }

struct ForgedCase {
  const char* title;
  const char* kind;
  Bytes bytes;
  // The outcome expected for the case's own kind; other kinds may read the same bytes differently.
  bool reads;
};

// Returns the cases in a fixed order, since the tests pick them by index and call this again for
// each one.
std::vector<ForgedCase> forgedCases() {
  Bytes overrunLabel = Image().header(1, 1, 1).str("U").u32(3).u16('a').bytes;  // label of 3, 1 character present
  Bytes noTerminator = Image().header(1, 1, 1).str("U").u32(1).u16('a').bytes;  // terminator missing at the end
  // Adding 1 for the terminator wraps this length to 0 in 32 bits, so the bounds check has to be
  // done in wider arithmetic.
  Bytes hugeLength = Image().header(1, 1, 1).u32(0xFFFFFFFFu).u16('a').u16(0).str("L").bytes;
  // Here the wrap comes one step later: 2^31 characters with the terminator, times 2 bytes, is
  // 2^32, which is 0 in 32 bits.
  Bytes halfLength = Image().header(1, 1, 1).u32(0x7FFFFFFFu).u16(0).str("L").bytes;
  Bytes badEye = resourceImage(1);
  badEye[3] = 'X';
  // The text field is 24 bytes wide, 3 characters and 21 zeros; 104 more bytes complete the 128
  // behind the header.
  Bytes stirLetters = Image().header(6, 1, 1).text("12a").zeros(21).zeros(104).bytes;
  // The digits fill the field and leave no terminator, so the conversion has to stop at the
  // field's width.
  Bytes stirFull = Image().header(6, 1, 1).text("999999999999999999999999").zeros(104).bytes;
  // A whole statistics record is 40 + 128 = 168 bytes, so only the last byte is missing.
  Bytes stirShort(167, 0);
  std::memcpy(stirShort.data(), Image().header(6, 1, 1).bytes.data(), 40);
  Bytes evdrShort = Image().header(8, 1, 1).zeros(103).bytes;
  Bytes evtr = Image().header(7, 2, 2).str("G").str("F").str("N").u32(1).str("M").bytes;
  Bytes evdr = Image().header(8, 3, 3).zeros(104).bytes;
  // Holds three headers: its own, then the complete template record of 76 bytes, then the complete
  // data record of 144, 260 bytes together.
  Bytes evirGood = Image().header(9, 4, 4).raw(evtr.data(), evtr.size()).raw(evdr.data(), evdr.size()).bytes;
  Bytes evirBadData = evirGood;
  // The data record starts at 40 + 76 = 116 and its type word lies 8 bytes further, at 124.
  evirBadData[40 + evtr.size() + 8] = 7;  // the data record's type word says template
  Bytes evirOverrun = evirGood;
  // The template's strings begin 40 bytes into it. Setting the second byte of the first length,
  // which was 1, makes it 0x4001.
  evirOverrun[40 + 41] = 0x40;  // the template's first string claims 16385 characters
  Bytes evirShort(evirGood.begin(), evirGood.end() - 1);
  const Bytes whole = resourceImage(1);
  const Bytes cutHeader(whole.begin(), whole.begin() + 39);
  // The sub-flow name claims 9 characters, but one character and a terminator are there.
  Bytes noirSubOverrun = Image().header(5, 1, 1).str("U").str("L").u32(3).u32(9).u16('s').u16(0).bytes;
  return {
      {"a valid resource record", "REIR", resourceImage(1), true},
      {"zero stamps read as they are", "BRIR", Image().header(2, 0, 0).str("").str("").u32(0).bytes, true},
      {"a missing eyecatcher", "REIR", badEye, false},
      {"a missing eyecatcher, plain record", "record", badEye, false},
      {"another kind's type", "BRIR", resourceImage(5), false},
      {"an unknown type word", "NOIR", resourceImage(99), false},
      {"a plain record reads any type", "record", resourceImage(99), true},
      {"a label running past the end", "REIR", overrunLabel, false},
      {"a terminator past the end", "REIR", noTerminator, false},
      {"a length of 2^32 - 1", "REIR", hugeLength, false},
      {"a length of 2^31 - 1", "MFIR", halfLength, false},
      {"a header cut short", "record", cutHeader, false},
      {"nothing at all", "STIR", Bytes(), false},
      {"a zeroed area", "STIR", Bytes(168, 0), false},
      {"a broker record without its reset time", "BRIR", resourceImage(2), false},
      {"a node record's sub-flow past the end", "NOIR", noirSubOverrun, false},
      {"statistics text with a letter", "STIR", stirLetters, false},
      {"statistics text of 24 digits saturates", "STIR", stirFull, true},
      {"statistics record one byte short", "STIR", stirShort, false},
      {"event data one byte short", "EVDR", evdrShort, false},
      {"a joined event record", "EVIR", evirGood, true},
      {"a joined record whose data has the template's type", "EVIR", evirBadData, false},
      {"a joined record whose template overruns", "EVIR", evirOverrun, false},
      {"a joined record one byte short", "EVIR", evirShort, false},
  };
}

class ForgedRecords : public ::testing::TestWithParam<size_t> {};

TEST_P(ForgedRecords, ReadWithinTheirBytesOrFail) {
  // Copied, because the vector is a temporary and a reference into it would dangle after this
  // line.
  const ForgedCase c = forgedCases()[GetParam()];
  SCOPED_TRACE(c.title);
  // Only this read has a fixed outcome; the loop after it ignores the results and relies on the
  // checks within readExactly.
  EXPECT_EQ(readExactly(kind(c.kind), c.bytes), c.reads);
  for (const Kind& k : kinds()) readExactly(k, c.bytes);  // every kind keeps the rules
}

INSTANTIATE_TEST_SUITE_P(Shm, ForgedRecords, ::testing::Range<size_t>(0, forgedCases().size()),
                         [](const auto& info) { return "case" + std::to_string(info.param); });

TEST(ForgedRecords, EveryCutAndRandomDamageOfValidImages) {
  std::vector<std::pair<const char*, Bytes>> valid;
  for (const ForgedCase& c : forgedCases())
    if (c.reads) valid.emplace_back(c.kind, c.bytes);
  valid.emplace_back("NOIR", Image().header(5, 9, 9).str("Uuid").str("Label").u32(4).str("Sub").bytes);
  valid.emplace_back("EGIR", Image().header(3, 9, 9).str("G").str("").i32(77).bytes);
  // A fixed seed gives the same damage on each run, so a failure can be repeated.
  std::mt19937 random(20261227);
  for (const auto& [own, image] : valid) {
    // Stops one short of the full size, so each part lacks at least the last byte.
    for (size_t cut = 0; cut < image.size(); ++cut) {
      const Bytes part(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(cut));
      // A plain record needs just the header, so a 56-byte image cut at 45 still reads as one;
      // only cuts within the header must fail.
      if (std::string(own) != "record" || cut < ZVX_Record::kHeaderSize) {
        EXPECT_FALSE(readExactly(kind(own), part)) << own << " cut at " << cut;
      }
      for (const Kind& k : kinds()) readExactly(k, part);
    }
    for (int round = 0; round < 300; ++round) {
      Bytes damaged = image;
      // Damages 1 to 4 bytes. The result is not asserted, because a changed character can leave a
      // valid record.
      const int flips = 1 + static_cast<int>(random() % 4);
      for (int i = 0; i < flips; ++i) damaged[random() % damaged.size()] = static_cast<unsigned char>(random());
      for (const Kind& k : kinds()) readExactly(k, damaged);
    }
  }
}

// One cursor passes over four adjacent records, so a get that moved by a wrong size would make the
// next one miss its header.
TEST(ForgedRecords, WalkFollowsEachRecordsSize) {
  Image area;
  area.header(2, 1, 0).str("B").str("Broker").u32(0);
  area.header(3, 1, 1).str("G").str("").i32(12);
  area.header(6, 1, 2).zeros(128);
  // Claims 256 characters with only a terminator behind the length.
  area.header(4, 1, 3).u32(0x100).u16(0);  // the last one overruns
  ZVX_Shm_Cursor c(static_cast<const void*>(area.bytes.data()), area.size());
  ZVX_BRIR b(nullptr);
  ZVX_EGIR g(nullptr);
  ZVX_STIR s(0);
  ZVX_MFIR f(nullptr);
  ASSERT_TRUE(b.get(c));
  ASSERT_TRUE(g.get(c));
  ASSERT_TRUE(s.get(c));
  // The three good records take 70 + 58 + 168 = 296 bytes, and the failed read must leave the
  // cursor there.
  const uint64_t at = c.offset();
  EXPECT_FALSE(f.get(c));
  EXPECT_EQ(c.offset(), at) << "the walk ends before the bad record";
  EXPECT_TRUE(b.getLabel() == "Broker");
  EXPECT_EQ(g.getProcessId(), 12);
  // The 128 zero bytes read as empty texts, which count as 0.
  EXPECT_EQ(s.isEmpty(), 1);
}

TEST(ForgedRecords, WritesPastTheEndWriteNothing) {
  for (const Kind& k : kinds()) {
    std::unique_ptr<ZVX_Record> r = k.make();
    // No room at all, one byte less than a header, and one byte less than the whole record, where
    // all but the end would fit.
    for (uint64_t room : {uint64_t{0}, uint64_t{39}, r->size() - 1}) {
      // The extra byte gives a valid pointer when room is 0 and shows a write just past the end.
      Bytes target(room + 1, 0xEE);
      ZVX_Shm_Cursor c(static_cast<void*>(target.data()), room);
      EXPECT_FALSE(r->put(c)) << k.name << " in " << room;
      EXPECT_EQ(c.offset(), 0u);
      EXPECT_EQ(target, Bytes(room + 1, 0xEE)) << k.name << ": nothing written";
    }
  }
}

}  // namespace
