// The record base: identifiers, time stamps, parents, lock names and record
// locks, result codes, resource identifiers and record sets.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "shm_support.h"
#include "zvx_exception.h"
#include "zvx_new.h"
#include "zvx_name_mutex.h"
#include "zvx_record.h"
#include "zvx_resource_records.h"
#include "zvx_stir.h"
#include "zvx_text.h"
#include "zvx_time.h"

using shmtest::Bytes;
using shmtest::Image;

namespace {

// With 0 as second argument the record takes no identifier: its stamp stays zero, and it has
// neither an address nor a lock yet. The size of 40 is that of the bare header, which the tests
// below use for their buffers.
TEST(ShmRecord, NewRecordWithoutIdentifier) {
  const ZVX_Record r(ZVX_STIR_TYPE, 0);
  EXPECT_TRUE(r.OK());
  EXPECT_EQ(r.type(), 6u);
  EXPECT_EQ(r.getRecordId()->seconds, 0u);
  EXPECT_EQ(r.getRecordId()->milliseconds, 0u);
  // Newer means strictly newer, so an equal stamp gives 0.
  EXPECT_EQ(r.isNewer({0, 0}), 0);
  EXPECT_EQ(r.getAddress(), nullptr);
  EXPECT_EQ(r.lockNeedsInitialising(), 1);
  EXPECT_EQ(r.size(), 40u);
  EXPECT_EQ(r.isA(), 0x7FF1);
}

TEST(ShmRecord, IdentifiersOfOneProcessStrictlyIncrease) {
  // Starts from the true clock, whatever offset was set before.
  ZVX_Time::setWallOffset(0);
  std::set<std::pair<uint32_t, uint32_t>> seen;
  _TimeStamp last{0, 0};
  // Records made within the same millisecond can differ only if the identifier moves on ahead of
  // the clock, which a tight loop of 3000 brings about.
  for (int i = 0; i < 3000; ++i) {
    const ZVX_Record r(ZVX_NOIR_TYPE, 1);
    const _TimeStamp t = r.timeStamp();
    // Moving on must carry into the seconds: after 999 comes 0 of the next second, never 1000.
    EXPECT_LT(t.milliseconds, 1000u);
    EXPECT_TRUE(r.isNewer(last)) << "record " << i;
    // The insertion reports false for a pair already present, so a repeated identifier fails here.
    EXPECT_TRUE(seen.insert({t.seconds, t.milliseconds}).second);
    last = t;
  }
  // Even when the wall clock goes back.
  ZVX_Time::setWallOffset(-3600);
  // Made with the clock an hour back, this must still follow the last identifier handed out. The
  // offset is cleared right after it, so that later tests run on the true clock.
  const ZVX_Record later(ZVX_NOIR_TYPE, 1);
  ZVX_Time::setWallOffset(0);
  EXPECT_TRUE(later.isNewer(last));
}

TEST(ShmRecord, IsNewerComparesSecondsThenMilliseconds) {
  Image img;
  // The arguments are type, seconds and milliseconds.
  img.header(1, 100, 5);
  ZVX_Record r(ZVX_RECORD, 0);
  ZVX_Shm_Cursor c(static_cast<const void*>(img.bytes.data()), img.size());
  ASSERT_TRUE(r.get(c));
  EXPECT_EQ(r.isNewer({100, 4}), 1);
  // An earlier second decides alone; the larger 999 milliseconds do not count.
  EXPECT_EQ(r.isNewer({99, 999}), 1);
  EXPECT_EQ(r.isNewer({100, 5}), 0);
  // 4000000000 does not fit a signed 32-bit number; taken as signed it would be negative and the
  // record would wrongly seem newer.
  EXPECT_EQ(r.isNewer({4000000000u, 0}), 0) << "unsigned";
}

TEST(ShmRecord, ParentsAndDeletion) {
  const ZVX_Record a(ZVX_MFIR_TYPE, 1);
  ZVX_Record b(ZVX_NOIR_TYPE, 1);
  EXPECT_EQ(b.isChildOf(&a), 0);
  // The link is the parent's identifier, so the child keeps no pointer to the parent record.
  b.setParent(a.getRecordId());
  EXPECT_EQ(b.isChildOf(&a), 1);
  EXPECT_EQ(b.isChildOf(nullptr), 0);
  b.setParent(nullptr);
  EXPECT_EQ(b.isChildOf(&a), 1) << "a null parent changes nothing";
  b.markDeleted();
  // Room for exactly one header.
  Bytes out(40, 0);
  ZVX_Shm_Cursor c(static_cast<void*>(out.data()), out.size());
  ASSERT_TRUE(b.put(c));
  // The deletion mark is the byte at offset 4, right after the four bytes of the type.
  EXPECT_EQ(out[4], 1);
  // Writing a record also sets its address to the place it was written to.
  EXPECT_EQ(b.getAddress(), out.data());
  b.undelete();
  EXPECT_EQ(b.notDeleted(), 1);
}

TEST(ShmRecord, HeaderRoundTripAndLockReinitialisation) {
  Image parent = Image::id(4, 7, 8);
  Image img;
  // Type 5, stamp 1000 s and 999 ms, marked deleted, with a parent, so that each part of the
  // header has something to lose on the way.
  img.header(5, 1000, 999, 1, &parent);
  ZVX_Record r(ZVX_RECORD, 0);
  ZVX_Shm_Cursor c(static_cast<const void*>(img.bytes.data()), img.size());
  ASSERT_TRUE(r.get(c));
  EXPECT_EQ(r.getAddress(), img.bytes.data());
  EXPECT_EQ(r.type(), 5u);
  EXPECT_EQ(r.isDeleted(), 1);
  EXPECT_EQ(r.getParentId()->milliseconds, 8u);
  Bytes out(40, 0);
  ZVX_Shm_Cursor w(static_cast<void*>(out.data()), out.size());
  ASSERT_TRUE(r.put(w));
  // Comparing the raw bytes also covers fields that have no getter checked here.
  EXPECT_EQ(out, img.bytes);

  // lock() returns a result code whose truth means failure, hence ASSERT_FALSE.
  ASSERT_FALSE(r.lock()) << "lock files go to the test's temporary directory";
  EXPECT_EQ(r.lockNeedsInitialising(), 0);
  r.unlock();
  ZVX_Shm_Cursor again(static_cast<const void*>(img.bytes.data()), img.size());
  // Reading the same identifier again must keep the lock already set up, while a different one
  // must drop it, since the lock is named after the identifier.
  ASSERT_TRUE(r.get(again));
  EXPECT_EQ(r.lockNeedsInitialising(), 0) << "the same record again";
  Image other;
  other.header(5, 1001, 0);
  ZVX_Shm_Cursor c2(static_cast<const void*>(other.bytes.data()), other.size());
  ASSERT_TRUE(r.get(c2));
  EXPECT_EQ(r.lockNeedsInitialising(), 1) << "another record has another lock";
}

TEST(ShmRecord, LockNamesAreTheIdentifierInHex) {
  // A name is 16 bytes in hex: type, seconds, milliseconds and four zero bytes, each number with
  // its low byte first. Thus 0x01020304 becomes 04030201, and 999, which is 0x3E7, becomes
  // E7030000.
  const struct {
    Image header;
    const char* name;
  } cases[] = {
      {Image().header(1, 0, 0), "01000000000000000000000000000000"},
      {Image().header(6, 16, 0), "06000000100000000000000000000000"},
      {Image().header(0xAB, 0x01020304, 999), "AB00000004030201E7030000" "00000000"},
  };
  for (const auto& c : cases) {
    ZVX_Record r(ZVX_RECORD, 0);
    ZVX_Shm_Cursor cur(static_cast<const void*>(c.header.bytes.data()), c.header.size());
    ASSERT_TRUE(r.get(cur));
    EXPECT_EQ(std::string(r.getStringRecordId().getcValue()), c.name);
  }
  // Its identifier depends on the clock, so only the length and the upper-case hex digits can be
  // checked.
  const ZVX_Record fresh(ZVX_STIR_TYPE, 1);
  const std::string name = fresh.getStringRecordId().getcValue();
  EXPECT_EQ(name.size(), 32u);
  EXPECT_EQ(name.find_first_not_of("0123456789ABCDEF"), std::string::npos);
}

TEST(ShmRecord, RecordLockIsItsNamedLock) {
  ZVX_Record r(ZVX_STIR_TYPE, 1);
  ASSERT_EQ(r.lock().getCode(), 0u);
  const std::string path =
      ZVX_Name_Mutex_Factory::lockPath(r.getStringRecordId().getcValue());
  // F_OK asks only whether the file exists, which shows that the lock has a file named after the
  // record.
  EXPECT_EQ(::access(path.c_str(), F_OK), 0) << path;
  // A second lock() from the holder comes back with code 9; it neither waits nor counts the lock
  // twice.
  EXPECT_EQ(r.lock().getCode(), 9u) << "a held lock is not taken twice";
  r.unlock();
  // The copy has the same identifier and therefore the same lock name, so the original has to be
  // unlocked before the copy can take it.
  ZVX_Record copy(r);
  EXPECT_EQ(copy.lockNeedsInitialising(), 1) << "a copy gets its own lock";
  ASSERT_EQ(copy.lock().getCode(), 0u);
  copy.unlock();
  // Counted while both records still use the one named entry; after both cleanups it must have
  // dropped by one, not by two.
  const size_t before = ZVX_Name_Mutex_Factory::getInstance()->entries();
  r.cleanup();
  copy.cleanup();
  EXPECT_EQ(ZVX_Name_Mutex_Factory::getInstance()->entries(), before - 1) << "both returned their one lock";
}

TEST(ShmRecord, AssignmentCopiesHeaderAndAddress) {
  Image img;
  img.header(2, 50, 1);
  ZVX_Record a(ZVX_RECORD, 0);
  ZVX_Shm_Cursor c(static_cast<const void*>(img.bytes.data()), img.size());
  ASSERT_TRUE(a.get(c));
  ZVX_Record b(ZVX_RECORD, 0);
  // The target takes over identifier and address, but has to set up a lock of its own.
  b = a;
  EXPECT_EQ(*b.getRecordId(), *a.getRecordId());
  EXPECT_EQ(b.getAddress(), a.getAddress());
  EXPECT_EQ(b.lockNeedsInitialising(), 1);
}

TEST(ShmReturnCode, TruthMeansFailure) {
  // A default result code means success.
  const ZVX_ReturnCode ok;
  const ZVX_ReturnCode full(5);
  EXPECT_FALSE(ok);
  // The conversion yields 1 for any failure, here for code 5; the number itself comes from
  // getCode().
  EXPECT_EQ(static_cast<int>(full), 1);
  EXPECT_TRUE(full == ZVX_RC_STATISTICS_MAX);
  EXPECT_EQ(full.getCode(), 5u);
}

TEST(ShmResourceId, PartsAndLikeness) {
  // Null parts become empty strings, so the getters can be used without a null check.
  const ZVX_Resource_ID empty(nullptr, nullptr);
  EXPECT_EQ(empty.getLabel()->size(), 0u);
  EXPECT_EQ(empty.alike(&empty), 1);
  EXPECT_EQ(empty.alike(nullptr), 0);
  const ZVX_String uuid("u-1");
  const ZVX_String label("Flow");
  ZVX_Resource_ID id(&uuid, &label);
  EXPECT_TRUE(*id.getUuid() == "u-1") << "the UUID comes first among the arguments";
  EXPECT_TRUE(*id.getLabel() == "Flow");
  // A copy has its own parts: changing them below leaves the original as it was.
  ZVX_Resource_ID other = id;
  EXPECT_EQ(id.alike(&other), 1);
  const ZVX_String otherUuid("u-2");
  other.setUuid(&otherUuid);
  other.setLabel(nullptr);
  EXPECT_EQ(id.alike(&other), 0);
}

// Broker UUIDs name key and lock files: the check lives in the runtime that
// both builds of the model stand on.
TEST(ShmResourceId, UuidTextCheckIsInTheRuntime) {
  EXPECT_TRUE(ZVX_IsUUIDText("0a1b2c3d-0000-4fff-8000-abcdefABCDEF"));
  // The empty text is refused along with path separators, dots, spaces and letters beyond f;
  // digits, dashes and hex letters of either case pass.
  for (const char* bad : {"", "../x", "0a1b/2c", "0a1b 2c", "g0"}) EXPECT_FALSE(ZVX_IsUUIDText(bad)) << bad;
  EXPECT_FALSE(ZVX_IsUUIDText(nullptr));
}

TEST(ShmRecordSets, KeepOrderAndLeaveRecordsToTheirOwner) {
  // Allocated singly and held by plain pointers: the sets only refer to them, and the last one in
  // this test deletes them.
  ZVX_Record* a = new ZVX_Record(ZVX_MFIR_TYPE, 1);
  ZVX_Record* b = new ZVX_Record(ZVX_NOIR_TYPE, 1);
  {
    ZVX_Ordered_Record_Set ordered;
    ordered.insert(b);
    ordered.insert(a);
    ZVX_Ordered_Record_Set_Iterator it(ordered);
    EXPECT_EQ(it.getNext(), b);
    EXPECT_EQ(it.getNext(), a);
    EXPECT_EQ(it.getNext(), nullptr);
  }
  EXPECT_EQ(a->type(), 4u) << "destroying a set leaves its records alive";
  ZVX_Record_Set set;
  set.insert(a);
  set.insert(b);
  // A record already in the unordered set is not added again, so two entries remain.
  set.insert(a);
  EXPECT_EQ(set.entries(), 2u);
  ZVX_Record_Set_Iterator it(set);
  int n = 0;
  while (it.getNext()) ++n;
  EXPECT_EQ(n, 2);
  ZVX_Ordered_Record_Set owner;
  owner.insert(a);
  owner.insert(b);
  // Inserted twice on purpose: clearAndDestroy() must not delete the same record a second time.
  owner.insert(a);
  // Emptied before the records are deleted, so that it holds no pointers to freed memory.
  set.clear();
  owner.clearAndDestroy();  // each record once, under ASan
  EXPECT_EQ(owner.entries(), 0u);
}

// A node record's read that fails, on bytes cut short or on a name whose
// buffer the hook fails, leaves the record's names as they were and usable,
// whether they were empty (read in place) or not.
TEST(ShmRecord, AFailedNodeReadLeavesItsNames) {
  // Longer than the string's inline room, so the label needs a buffer of its own, which gives the
  // allocation hook something to fail; the short names need none.
  const std::string longName(ZVX_String::kInline + 5, 'n');
  const ZVX_String uuid("u-1"), label(longName.c_str()), sub("S");
  const shmtest::ResourceId id("u-1", longName);
  ZVX_NOIR written(&id.id);
  written.setSubFlowName(&sub);
  Bytes b(written.size(), 0);
  ZVX_Shm_Cursor w(static_cast<void*>(b.data()), b.size());
  ASSERT_TRUE(written.put(w));
  // The cut of 3 bytes falls in the last field, when UUID and label have already been read, so the
  // record must go back on those as well. A failing value of 0 leaves the hook off.
  struct Case {
    const char* name;
    bool named;
    uint64_t bytes;
    int failing;
  } cases[] = {
      {"empty names, bytes cut in the sub-flow name", false, b.size() - 3, 0},
      {"named, bytes cut in the sub-flow name", true, b.size() - 3, 0},
      {"empty names, the label's buffer failing", false, b.size(), 1},
      {"named, the label's buffer failing", true, b.size(), 1},
  };
  for (const Case& c : cases) {
    // A thread for each case keeps a pending exception of one case from the next. An ASSERT inside
    // leaves only the lambda, and the loop goes on.
    std::thread([&] {
      const ZVX_String before(c.named ? "before" : "");
      ZVX_NOIR r(nullptr);
      r.setUuid(&before);
      r.setLabel(&before);
      r.setSubFlowName(&before);
      ZVX_Shm_Cursor cur(static_cast<const void*>(b.data()), c.bytes);
      // Armed for this single read and switched off right after it, so that the strings and
      // records used by the checks are not hit.
      ZVX_Alloc::failNth(c.failing);
      const bool ok = r.get(cur);
      ZVX_Alloc::failNth(0);
      ZVX_Exception_Handler* handler = ZVX_Exception_Handler::getHandler();
      // Clears the exception a failed allocation leaves pending, so that the second read starts
      // without it.
      if (handler && handler->getExcType() == 11) handler->handleAndRemove("test");
      EXPECT_FALSE(ok) << c.name;
      // A failed read leaves the cursor at the start, so the caller can try again from there.
      EXPECT_EQ(cur.offset(), 0u) << c.name;
      for (const ZVX_String* s : {&r.uuidValue(), &r.labelValue(), &r.subFlowName()}) {
        EXPECT_TRUE(s->OK()) << c.name;
        EXPECT_TRUE(*s == before) << c.name;
      }
      ZVX_Shm_Cursor again(static_cast<const void*>(b.data()), b.size());
      ASSERT_TRUE(r.get(again)) << c.name << ": read whole afterwards";
      EXPECT_TRUE(r.uuidValue() == uuid);
      EXPECT_TRUE(r.labelValue() == label);
      EXPECT_TRUE(r.subFlowName() == sub);
    }).join();
  }
}

// Records made while blocks are open lie end to end in the order made; each
// block goes back with the last of its records, whichever thread destroys it
// and in whatever order; with no scope open, or when the hook fails an
// allocation, no block is taken.
TEST(ShmRecordBlocks, RecordsLieInOrderAndTheirBlocksGoBackWithTheLast) {
  // Other records may hold blocks already, so the checks compare with this figure and not with
  // zero.
  const uint64_t before = ZVX_Record_Blocks::held();
  struct Case {
    const char* name;
    int records;
    // How the case gives its records back. The one with 400 records frees every second record
    // first, so blocks stay partly used until the rest goes.
    std::function<void(std::vector<std::unique_ptr<ZVX_Record>>&)> release;
  } cases[] = {
      {"first to last", 3, [](auto& rs) { rs.clear(); }},
      {"last to first", 3, [](auto& rs) { while (!rs.empty()) rs.pop_back(); }},
      {"from another thread", 3, [](auto& rs) { std::thread([&] { rs.clear(); }).join(); }},
      {"past one block", 400, [](auto& rs) { for (size_t i = 0; i < rs.size(); i += 2) rs[i].reset(); rs.clear(); }},
  };
  for (const Case& c : cases) {
    std::vector<std::unique_ptr<ZVX_Record>> rs;
    {
      // This scope closes before the records are released, which shows that a block lives as long
      // as its records and not as long as the scope.
      const ZVX_Record_Blocks blocks;
      {
        const ZVX_Record_Blocks inner;  // closing it does not end the outer scope
      }
      for (int i = 0; i < c.records; ++i) rs.push_back(ZVX_NewOwned<ZVX_STIR>(0));
      ASSERT_GT(ZVX_Record_Blocks::held(), before) << c.name;
    }
    // Only the first three records are compared, as many as the smallest case has; with 400
    // records a later pair may lie in different blocks.
    for (size_t i = 1; i < 3; ++i) {
      const auto* prev = reinterpret_cast<const unsigned char*>(rs[i - 1].get());
      const auto* next = reinterpret_cast<const unsigned char*>(rs[i].get());
      EXPECT_GT(next, prev) << c.name << ": in the order made";
      // A distance below two record sizes leaves room for bookkeeping or alignment, but not for
      // another record in between.
      EXPECT_LT(next - prev, 2 * static_cast<std::ptrdiff_t>(sizeof(ZVX_STIR))) << c.name << ": end to end";
    }
    c.release(rs);
    EXPECT_EQ(ZVX_Record_Blocks::held(), before) << c.name;
  }
  {
    const std::unique_ptr<ZVX_Record> heap = ZVX_NewOwned<ZVX_NOIR>(nullptr);
    EXPECT_EQ(ZVX_Record_Blocks::held(), before) << "no scope: from the heap";
  }
  // On a thread of its own: no failure of an earlier test is pending there.
  std::thread([&] {
    const ZVX_Record_Blocks blocks;
    const unsigned failures = ZVX_Alloc::failuresSoFar();
    // Makes the next allocation fail; the hook is switched off before the checks.
    ZVX_Alloc::failNth(1);
    const std::unique_ptr<ZVX_Record> failed = ZVX_NewOwned<ZVX_NOIR>(nullptr);
    ZVX_Alloc::failNth(0);
    EXPECT_EQ(failed, nullptr);
    EXPECT_EQ(ZVX_Alloc::failuresSoFar(), failures + 1);
    EXPECT_EQ(ZVX_Record_Blocks::held(), before) << "a failed allocation takes no block";
    ZVX_Exception_Handler* handler = ZVX_Exception_Handler::getHandler();
    if (handler && handler->getExcType() == 11) handler->handleAndRemove("test");
    // The scope stays usable after the failure: the next record is made and takes the first block.
    const std::unique_ptr<ZVX_Record> after = ZVX_NewOwned<ZVX_NOIR>(nullptr);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(ZVX_Record_Blocks::held(), before + 1);
  }).join();
  // The thread has been joined and its records are gone, so its block must have been returned too.
  EXPECT_EQ(ZVX_Record_Blocks::held(), before);
}

}  // namespace
