// The segment, its block headers, the three areas and the events area, on
// real System V segments in the test's private temporary directory: layout
// as created, sharing of one attachment, removal with the last handle, forged
// segments refused or cut (every read stays inside the segment: run under
// AddressSanitizer), area appends, rewrites, wraps and scans, and events read
// once each, oldest first, across a wrap.
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sched.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <jx/jxc.h>

#include "shm_support.h"
#include "zvx_lock_holder.h"
#include "zvx_broker.h"
#include "zvx_process.h"
#ifndef ZVX_SHM_REDUCED
#include "zvx_logger.h"
#include "zvx_test_support.h"
#endif

namespace {

// Calling instance() from a namespace-scope initialiser runs it before main, so what it sets up is
// in place before gtest starts the first test.
const shmtest::HostEnvironment* const gHost = shmtest::HostEnvironment::instance();

using Id = shmtest::BrokerId;

// A copy of the first 24 bytes of a block: an eight-character eyecatcher, then 32-bit words at
// offsets 8, 12, 16 and 20. The segment and each area start with this same layout, so one reader
// serves both. next and high count from the start of the block that holds them: an empty area says
// 32, the length of its header, wherever it lies in the segment.
struct Header {
  std::string eye;
  uint32_t one, size, next, high;
};

// Returns a snapshot, not a view: a test that changes the block must call it again to see the new
// offsets. The words are copied with memcpy, so p needs no particular alignment.
Header headerAt(const void* p) {
  const unsigned char* b = static_cast<const unsigned char*>(p);
  Header h;
  // The eyecatcher fills its eight bytes with no terminator, so the length has to be given.
  h.eye.assign(reinterpret_cast<const char*>(b), 8);
  std::memcpy(&h.one, b + 8, 4);
  std::memcpy(&h.size, b + 12, 4);
  std::memcpy(&h.next, b + 16, 4);
  std::memcpy(&h.high, b + 20, 4);
  return h;
}

// Overwrites four bytes in the machine's own byte order. Going through memcpy lets the offset be
// unaligned; nothing checks that it lies inside the block.
void putU32(void* p, size_t offset, uint32_t v) { std::memcpy(static_cast<unsigned char*>(p) + offset, &v, 4); }

// The address is good only while a handle of this process keeps the segment attached, and
// getSegment() is null on a handle that was refused early, so check OK() first.
unsigned char* base(ZVX_Broker& b) { return static_cast<unsigned char*>(b.getSegment()->getAddress()); }

// Linux still answers IPC_STAT for a segment that is marked for removal but attached somewhere.
// True therefore means that the last attachment has gone too, not just that IPC_RMID was called.
bool segmentGone(int shmid) {
  struct shmid_ds ds;
  return ::shmctl(shmid, IPC_STAT, &ds) != 0;
}

// A segment made by hand under the broker's key (claimed first), as another
// process would leave it; detached again before the broker attaches.
int forgeSegment(const std::string& uuid, uint64_t size, const std::function<void(unsigned char*)>& fill) {
  const std::string key = shmtest::keyFileOf(uuid);
  zvxtest::writeBrokerFile(key);
  // IPC_EXCL makes the call fail when a segment already exists under the key, so a leftover of an
  // earlier run is reported and not filled over. Callers must test for a negative result, since 0
  // is a valid identifier.
  const int id = ::shmget(::ftok(key.c_str(), 1), size, IPC_CREAT | IPC_EXCL | 0660);
  if (id < 0) return -1;
  void* at = ::shmat(id, nullptr, 0);
  std::memset(at, 0, size);
  fill(static_cast<unsigned char*>(at));
  ::shmdt(at);
  // The segment outlives the detach: System V segments stay until they are removed with IPC_RMID,
  // so the broker under test finds this one with no attachments.
  return id;
}

// Writes just the 24 bytes that headerAt() reads; the rest of the 32-byte header keeps the zeros
// forgeSegment() put there. eye must have at least eight characters, and its terminator is not
// copied.
void writeHeader(unsigned char* at, const char* eye, uint32_t size, uint32_t next, uint32_t high) {
  std::memcpy(at, eye, 8);
  putU32(at, 8, 1);
  putU32(at, 12, size);
  putU32(at, 16, next);
  putU32(at, 20, high);
}

// The descriptor is all zeros, so records differ by their sequence alone. readEvents() gets that
// number back through getThreadID(), which is how the tests tell events apart.
ZVX_EVDR eventData(int32_t sequence) {
  JXMD md{};
  return ZVX_EVDR(&md, sequence);
}

}  // namespace

TEST(Segment, FirstBrokerCreatesZeroedSegmentKeyFileAndStatisticsArea) {
  const Id id(shmtest::uuidFor("seg-first"), "B1");
  int shmid = 0;
  {
    // The handle lives in an inner block so that its destructor has run before the checks after
    // the block look for the segment and the key file.
    ZVX_Broker b(&id.id);
    ASSERT_TRUE(b.OK());
    shmid = b.getSegment()->getSegmentId();
    EXPECT_TRUE(shmtest::exists(shmtest::keyFileOf(shmtest::uuidFor("seg-first"))));
    const Header seg = headerAt(base(b));
    EXPECT_EQ(seg.eye, "zvxcshme");
    EXPECT_EQ(seg.one, 1u);
    // A 32-byte segment header and room for three areas of the default 32768 bytes: 98336 bytes in
    // all.
    EXPECT_EQ(seg.size, 3u * 32768 + 32);
    // Room for all three areas is reserved, but just the statistics area is placed at creation: 32
    // + 32768 = 32800 is where the next area would go.
    EXPECT_EQ(seg.next, 32u + 32768);
    EXPECT_EQ(seg.high, 32u + 32768);
    const Header stats = headerAt(base(b) + 32);
    EXPECT_EQ(stats.eye, "zvxcstar");
    EXPECT_EQ(stats.size, 32768u);
    EXPECT_EQ(stats.next, 32u);
    EXPECT_EQ(stats.high, 32u);
    EXPECT_EQ(base(b)[32 + 32768], 0) << "the rest of the segment is zero";
    struct shmid_ds ds;
    ASSERT_EQ(::shmctl(shmid, IPC_STAT, &ds), 0);
    // The mask drops the status flags that the system keeps in the same mode word.
    EXPECT_EQ(ds.shm_perm.mode & 0777, 0660u);
    EXPECT_TRUE(b.isEmpty());
    EXPECT_EQ(b.readStatsArea(0), ZVX_RC_OK);
    EXPECT_EQ(b.getExecutionGroups().entries(), 0u);
    EXPECT_EQ(b.lastResetTime(), 0u);
  }
  EXPECT_TRUE(segmentGone(shmid));
  EXPECT_FALSE(shmtest::exists(shmtest::keyFileOf(shmtest::uuidFor("seg-first"))));
}

TEST(Segment, BrokerUuidThatIsNotUuidTextIsRefused) {
  for (const char* uuid : {"", "../../etc/passwd", "a/b", "abc def"}) {
    // Unclaimed, because claiming would first make a key file named after this text.
    const Id id(uuid, "B", Id::kUnclaimed);
    ZVX_Broker b(&id.id);
    EXPECT_FALSE(b.OK()) << uuid;
    // The refusal comes before there is a segment object, so the pointer is null and not merely an
    // object that is not OK.
    EXPECT_EQ(b.getSegment(), nullptr) << uuid;
  }
}

TEST(Segment, HandlesOfOneProcessShareOneAttachmentUntilTheLast) {
  const Id id(shmtest::uuidFor("seg-shared"), "B1");
  // Held by pointer so that each handle can be destroyed at a chosen moment, in either order.
  auto first = std::make_unique<ZVX_Broker>(&id.id);
  auto second = std::make_unique<ZVX_Broker>(&id.id);
  ASSERT_TRUE(first->OK() && second->OK());
  EXPECT_EQ(first->getSegment()->getAddress(), second->getSegment()->getAddress());
  const int shmid = first->getSegment()->getSegmentId();
  struct shmid_ds ds;
  ASSERT_EQ(::shmctl(shmid, IPC_STAT, &ds), 0);
  // Two handles but one attachment: the process counts its handles itself, and the system sees a
  // single shmat. If each handle attached, the segment would be mapped twice at different
  // addresses.
  EXPECT_EQ(ds.shm_nattch, 1u);
  first.reset();
  EXPECT_FALSE(segmentGone(shmid));
  EXPECT_EQ(headerAt(base(*second)).eye, "zvxcshme");
  second.reset();
  EXPECT_TRUE(segmentGone(shmid));
}

// The files of the temporary directory (key and lock files).
std::set<std::string> tempFiles() {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(ZVX_GetTempDirectory())) names.insert(e.path().filename());
  return names;
}

TEST(Segment, ReadOnlyHandleOnlyLooks) {
  const std::string uuid = shmtest::uuidFor("seg-readonly");
  const Id id(uuid, "B1", Id::kUnclaimed);
  {
    // Taken before the handle is made, so that the comparison below shows every file the
    // constructor might leave behind.
    const std::set<std::string> before = tempFiles();
    ZVX_Broker missing(&id.id, ZVX_Shm_Access::ReadOnly);
    EXPECT_FALSE(missing.OK()) << "no segment to look at";
    EXPECT_EQ(tempFiles(), before) << "no key file and no lock file made";
  }
  // The Id was left unclaimed so that the first part could run without a key file. The writer
  // needs one, so it is claimed here.
  const shmtest::KeyClaim key(uuid);
  ASSERT_TRUE(key.ok());
  auto writer = std::make_unique<ZVX_Broker>(&id.id);
  ASSERT_TRUE(writer->OK());
  const int shmid = writer->getSegment()->getSegmentId();
  ZVX_STIR stats(1);
  stats.updateStatistics({0, 1}, {0, 2}, 10);
  ASSERT_EQ(writer->getStatsArea()->put(&stats), ZVX_RC_OK);
  // A byte copy of the whole segment, all 98336 bytes, compared after the reader has tried its
  // writes. It catches a change anywhere, headers and unused room included.
  const std::vector<unsigned char> image(base(*writer), base(*writer) + 3 * 32768 + 32);
  const std::set<std::string> before = tempFiles();
  {
    ZVX_Broker reader(&id.id, ZVX_Shm_Access::ReadOnly);
    ASSERT_TRUE(reader.OK());
    // The reader must not share the writable mapping of the same process, so here two handles on
    // one segment have two addresses. The assertion also keeps the byte comparison below
    // meaningful.
    ASSERT_NE(reader.getSegment()->getAddress(), writer->getSegment()->getAddress()) << "an attachment of its own";
    ASSERT_TRUE(reader.getStatsArea()->OK());
    // One record follows the 32-byte area header, so the reader sees the writer's put through its
    // own mapping.
    EXPECT_EQ(reader.getStatsArea()->getNextOffset(), 32u + ZVX_STIR::kSize);
    ZVX_Ordered_Record_Set records;
    EXPECT_EQ(reader.getStatsArea()->read(&records), ZVX_RC_OK);
    EXPECT_EQ(records.entries(), 1u);
    records.clearAndDestroy();
    EXPECT_TRUE(reader.isEventAreaEmpty()) << "the event areas the writer never placed are not placed";
    ASSERT_NE(reader.getEventsArea(), nullptr);
    EXPECT_FALSE(reader.getEventsArea()->getDataArea()->OK());
    // Writes and resets do nothing.
    ZVX_STIR more(1);
    EXPECT_EQ(reader.getStatsArea()->put(&more), ZVX_RC_NOT_USABLE);
    EXPECT_EQ(reader.updateStatistics(&more, {0, 1}, {0, 2}, 10), ZVX_RC_NOT_USABLE);
    reader.resetStatistics(1);
    // This one answers OK and not ZVX_RC_NOT_USABLE; that it wrote nothing is shown by the
    // comparison with image after the block.
    EXPECT_EQ(reader.populateStatsArea(), ZVX_RC_OK);
    reader.dump();
  }
  EXPECT_EQ(std::vector<unsigned char>(base(*writer), base(*writer) + image.size()), image);
  EXPECT_EQ(tempFiles(), before) << "no lock file made";
  EXPECT_FALSE(segmentGone(shmid));
  // The last to detach, a read-only handle leaves the segment to the others.
  {
    // Made before the writer goes, so that the reader is the last one attached. A writer in that
    // place would remove the segment and the key file.
    ZVX_Broker reader(&id.id, ZVX_Shm_Access::ReadOnly);
    ASSERT_TRUE(reader.OK());
    writer.reset();
    EXPECT_FALSE(segmentGone(shmid)) << "the writer is not the last";
  }
  EXPECT_FALSE(segmentGone(shmid));
  EXPECT_TRUE(shmtest::exists(shmtest::keyFileOf(uuid)));
  ::shmctl(shmid, IPC_RMID, nullptr);
  // With no writable handle left nothing else removes the segment or its key file, so the test
  // does both itself.
  std::remove(shmtest::keyFileOf(uuid).c_str());
}

TEST(Segment, AttachTableHoldsFiftySegmentsAndFreesAnEntryAtCountZero) {
  // Each Id is allocated on its own because the brokers are given the address of its id member,
  // which must not move when the vector grows.
  std::vector<std::unique_ptr<Id>> ids;
  std::vector<std::unique_ptr<ZVX_Broker>> brokers;
  // Fills the table exactly: each uuid has its own key and so its own segment, where a repeated
  // uuid would only raise the count of an entry already there.
  for (int i = 0; i < ZVX_Shared_Memory::kAttachEntries; ++i) {
    ids.push_back(std::make_unique<Id>(shmtest::uuidFor("seg-table-" + std::to_string(i)), "B"));
    brokers.push_back(std::make_unique<ZVX_Broker>(&ids.back()->id));
    ASSERT_TRUE(brokers.back()->OK()) << i;
  }
  const Id extra(shmtest::uuidFor("seg-table-extra"), "B");
  {
#ifndef ZVX_SHM_REDUCED
    ZVX_Logger logger;
    // The global points at a local object, so it has to be set back to null before this block ends
    // and the logger is destroyed.
    pLogger = &logger;
    zvxtest::MessageCapture capture;
#endif
    ZVX_Broker refused(&extra.id);
    EXPECT_FALSE(refused.OK()) << "a 51st segment is refused, not written past the table";
#ifndef ZVX_SHM_REDUCED
    // Other messages may be captured as well, so one match among them is enough.
    bool said = false;
    for (const auto& m : capture.messages())
      said |= m.index == ZVXA071E && m.inserts == "zvx_attach|the attach table of the process is full (50 segments)";
    EXPECT_TRUE(said) << "the reason, not an error number of 0";
    pLogger = nullptr;
#endif
  }
  EXPECT_FALSE(shmtest::exists(shmtest::keyFileOf(shmtest::uuidFor("seg-table-extra"))));
  // This was the only handle on the first segment, so its count falls to 0 and its entry becomes
  // free for the extra key.
  brokers.front().reset();
  {
    // The refused attempt took the key file away again, as checked above, so it has to be claimed
    // a second time.
    const shmtest::KeyClaim anew(shmtest::uuidFor("seg-table-extra"));
    ASSERT_TRUE(anew.ok());
    ZVX_Broker again(&extra.id);
    EXPECT_TRUE(again.OK()) << "the entry freed at count 0 serves another key";
  }
  brokers.clear();
}

TEST(Segment, AreaSizeFromThePluginConfiguration) {
  struct Case {
    const char* value;
    bool usable;
    uint32_t area;
  };
  // Text that is no number and values under 4096 give areas of 4096 bytes, so "1000" makes a
  // segment of 3 * 4096 + 32 = 12320 bytes. "-1" is refused and not raised to 4096. With
  // 2147483647 the segment would need 6442450973 bytes, more than the 32-bit size field of the
  // header can hold.
  const Case cases[] = {{"65536", true, 65536}, {"1000", true, 4096}, {"0", true, 4096},
                        {"abc", true, 4096},    {"-1", false, 0},     {"2147483647", false, 0}};
  for (const Case& c : cases) {
    // Must be in place before the broker is constructed, since the size is used when the segment
    // is made.
    shmtest::AreaSize size(c.value);
    const Id id(shmtest::uuidFor(std::string("seg-size-") + c.value), "B");
    ZVX_Broker b(&id.id);
    EXPECT_EQ(b.OK(), c.usable) << c.value;
    if (b.OK()) {
      EXPECT_EQ(headerAt(base(b)).size, 3 * c.area + 32) << c.value;
      EXPECT_EQ(headerAt(base(b) + 32).size, c.area) << c.value;
    }
  }
}

TEST(Segment, AnotherProcessesAreaSizeDecidesWhetherTheSegmentFits) {
  const Id id(shmtest::uuidFor("seg-mismatch"), "B");
  // Declared outside the blocks so that the segment made with 8192-byte areas stays while the
  // other sizes are tried against it.
  std::unique_ptr<ZVX_Broker> creator;
  {
    shmtest::AreaSize size("8192");
    creator = std::make_unique<ZVX_Broker>(&id.id);
    ASSERT_TRUE(creator->OK());
  }
  {
    shmtest::AreaSize larger("16384");
    // Asks for 3 * 16384 + 32 = 49184 bytes where the existing segment has 24608. shmget fails
    // when the size asked for is greater than that of the segment.
    ZVX_Broker refused(&id.id);
    EXPECT_FALSE(refused.OK()) << "the system refuses a larger size";
  }
  {
    shmtest::AreaSize smaller("4096");
    // Asks for 12320 bytes, which the system accepts because the segment is larger. The handle
    // must then go by the header's 24608; with its own 4096 it would look for the areas at the
    // wrong offsets.
    ZVX_Broker attached(&id.id);
    ASSERT_TRUE(attached.OK());
    EXPECT_EQ(attached.getSegment()->getSize(), 3u * 8192 + 32) << "the recorded size replaces its own";
    EXPECT_EQ(attached.getStatsArea()->getSize(), 8192u);
    EXPECT_EQ(attached.getStatsArea()->getAddress(), creator->getStatsArea()->getAddress());
  }
  creator.reset();
  EXPECT_FALSE(shmtest::exists(shmtest::keyFileOf(id.u.getcValue())));
}

// A segment the handle refused is detached and left, with its key file, to
// whoever made it; removed here by hand.
void expectLeftAndRemove(int shmid, const std::string& uuid, const char* name) {
  struct shmid_ds ds;
  ASSERT_EQ(::shmctl(shmid, IPC_STAT, &ds), 0) << name << ": a refused segment is not removed";
  EXPECT_EQ(ds.shm_nattch, 0u) << name << ": and no longer attached";
  EXPECT_TRUE(shmtest::exists(shmtest::keyFileOf(uuid))) << name << ": nor its key file";
  ::shmctl(shmid, IPC_RMID, nullptr);
  std::remove(shmtest::keyFileOf(uuid).c_str());
}

// A key file that anyone could have put there decides no key: the segment is
// unavailable, nothing is created and the file is left as it was.
TEST(Segment, UntrustedKeyFilesAreRefused) {
  const uid_t nobody = 65534;
  struct Case {
    const char* name;
    std::function<void(const std::string& key, const std::string& victim)> make;
  };
  const Case cases[] = {
      {"owned by a user outside the broker group",
       [&](const std::string& key, const std::string&) {
         zvxtest::writeFile(key, "");
         // Giving a file to another user needs privileges. The assertion leaves only the lambda,
         // so the test body goes on even when the chown fails.
         ASSERT_EQ(::chown(key.c_str(), nobody, nobody), 0);
       }},
      {"a hard link to another file",
       [](const std::string& key, const std::string& victim) {
         zvxtest::writeFile(victim, "");
         ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
         ASSERT_EQ(::link(victim.c_str(), key.c_str()), 0);
       }},
      {"a symbolic link",
       [](const std::string& key, const std::string& victim) {
         zvxtest::writeFile(victim, "");
         ASSERT_EQ(::symlink(victim.c_str(), key.c_str()), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // c is a reference into the array, so the pointer difference is the index of the case and
    // gives each one its own uuid.
    const std::string uuid = shmtest::uuidFor("seg-untrusted-" + std::to_string(&c - cases));
    const std::string key = shmtest::keyFileOf(uuid);
    const std::string victim = key + ".victim";
    c.make(key, victim);
    struct stat before;
    // lstat, not stat: for the symbolic link it describes the link itself, so a link replaced by a
    // regular file would show up in the comparison below.
    ASSERT_EQ(::lstat(key.c_str(), &before), 0);
    {
      // Unclaimed, since the case has already put its own file at the key path and a claim would
      // write there too.
      const Id id(uuid, "B", Id::kUnclaimed);
      ZVX_Broker b(&id.id);
      EXPECT_FALSE(b.OK());
    }
    struct stat after;
    ASSERT_EQ(::lstat(key.c_str(), &after), 0);
    // The same inode means the file was not deleted and made again; owner, group and mode show
    // that it was not adjusted either.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(after.st_mode, before.st_mode) << "never taken over";
    const key_t k = ::ftok(key.c_str(), 1);
    // Without IPC_CREAT, and with size 0, shmget only looks a segment up, so the check itself
    // makes nothing. ftok may give -1, and then there is no key to look under.
    EXPECT_TRUE(k == -1 || ::shmget(k, 0, 0) < 0) << "no segment made under its key";
    ::unlink(key.c_str());
    ::unlink(victim.c_str());
  }
}

// Another process keeps the segment lock: a handle going away does not wait
// for it (the time seam makes any wait outlast the test) and leaves the
// segment, which the next last handle that gets the lock removes; a new
// handle is busy, not unusable.
TEST(Segment, AHandleGoingAwayNeverWaitsForTheSegmentLock) {
  const std::string uuid = shmtest::uuidFor("seg-held-elsewhere");
  const Id id(uuid, "B");
  auto first = std::make_unique<ZVX_Broker>(&id.id);
  ASSERT_TRUE(first->OK());
  const int shmid = first->getSegment()->getSegmentId();
  // The lock file is named after the segment with ".zvxmutx" appended. The name is taken from the
  // live handle, before that handle is reset.
  zvxtest::LockFileHolder other(std::string(first->getSegment()->getSegmentName()) + ".zvxmutx");
  ASSERT_TRUE(other.holding);
  {
    // Stretches waits by 10000, so that a destructor that waited for the lock would be noticed at
    // once as a hanging test.
    const zvxtest::TimeScale lengthened(10000);
    first.reset();
  }
  EXPECT_FALSE(segmentGone(shmid)) << "detached only";
  {
    // Here the wait is expected, so it is shortened: the constructor runs out of time on the held
    // lock quickly and reports kBusy.
    const zvxtest::TimeScale shortened(0.001);
    ZVX_Broker busy(&id.id);
    EXPECT_EQ(busy.getStatus(), ZVX_Broker::kBusy);
  }
  // The first handle has only detached, so the segment is still there. With the lock free, the
  // temporary handle below attaches, is the last to go and can remove it.
  other.letGo();
  { ZVX_Broker last(&id.id); }
  EXPECT_TRUE(segmentGone(shmid));
}

TEST(Segment, ForgedSegmentsAreRefusedAndLeftInPlace) {
  // The size a broker with the default configuration asks for, so shmget succeeds and a refusal
  // can only come from the header.
  const uint64_t size = 3 * 32768 + 32;
  struct Case {
    const char* name;
    std::function<void(unsigned char*)> fill;
  };
  // Each case spoils one thing in a header that is otherwise valid for 98336 bytes. The sizes are
  // 102432 for the second case, next is 98337 in the third, high-water is 98400 in the fourth, and
  // in the last next is 8, inside the 32-byte header itself.
  const Case cases[] = {
      {"another eyecatcher", [&](unsigned char* p) { writeHeader(p, "zvxcshmX", size, 32, 32); }},
      {"size past the segment", [&](unsigned char* p) { writeHeader(p, "zvxcshme", size + 4096, 32, 32); }},
      {"next past the size", [&](unsigned char* p) { writeHeader(p, "zvxcshme", size, size + 1, size + 1); }},
      {"high-water past the size", [&](unsigned char* p) { writeHeader(p, "zvxcshme", size, 32, size + 64); }},
      {"next below the header", [&](unsigned char* p) { writeHeader(p, "zvxcshme", size, 8, 32); }},
  };
  for (const Case& c : cases) {
    const std::string uuid = shmtest::uuidFor("seg-forged-" + std::to_string(&c - cases));
    const Id id(uuid, "B");
    const int shmid = forgeSegment(uuid, size, c.fill);
    ASSERT_GE(shmid, 0) << c.name;
    {
      ZVX_Broker b(&id.id);
      EXPECT_FALSE(b.OK()) << c.name;
    }
    expectLeftAndRemove(shmid, uuid, c.name);
  }
}

TEST(Segment, AreaThatCannotBeFoundOrPlacedIsUnusableAndTheSegmentIsLeft) {
  const uint64_t size = 3 * 32768 + 32;
  struct Case {
    const char* name;
    std::function<void(unsigned char*)> fill;
  };
  // The segment headers are all acceptable here; what fails is the walk over the blocks, or
  // placing a new area after them.
  const Case cases[] = {
      {"a block of size 0",
       [&](unsigned char* p) {
         // A walk moves on by the size of each block, so a block of size 0 would keep it at the
         // same place for ever.
         writeHeader(p, "zvxcshme", size, 32 + 32768, 32 + 32768);
         writeHeader(p + 32, "zvxcedar", 0, 32, 32);
       }},
      {"a block past the segment",
       [&](unsigned char* p) {
         writeHeader(p, "zvxcshme", size, 32 + 32768, 32 + 32768);
         // The block starts at 32, so with 98305 bytes it ends at 98337, one byte past the
         // segment's 98336.
         writeHeader(p + 32, "zvxcedar", 3 * 32768 + 1, 32, 32);
       }},
      {"no room for the area", [&](unsigned char* p) { writeHeader(p, "zvxcshme", size, size, size); }},
  };
  for (const Case& c : cases) {
    const std::string uuid = shmtest::uuidFor("seg-walk-" + std::to_string(&c - cases));
    const Id id(uuid, "B");
    const int shmid = forgeSegment(uuid, size, c.fill);
    ASSERT_GE(shmid, 0) << c.name;
    {
      ZVX_Broker b(&id.id);
      // Unlike a refused uuid, this leaves an area object that answers OK() with false, and calls
      // on the handle give a return code instead of failing.
      ASSERT_NE(b.getStatsArea(), nullptr) << c.name;
      EXPECT_FALSE(b.getStatsArea()->OK()) << c.name;
      EXPECT_TRUE(b.isEmpty()) << c.name;
      EXPECT_EQ(b.readStatsArea(0), ZVX_RC_NOT_USABLE) << c.name;
    }
    expectLeftAndRemove(shmid, uuid, c.name);
  }
}

// A segment removed (ipcrm) or made anew under the broker's key while a
// handle is attached: the handle sees it replaced, and letting go of it
// removes neither the current segment nor its key file.
TEST(Segment, ReplacedSegmentIsSeenAndItsSuccessorKept) {
  struct Case {
    const char* name;
    bool makeAnew;  // a new handle makes the next segment
    std::function<void(int shmid, const std::string& key)> replace;
  };
  const Case cases[] = {
      {"marked for removal, no successor", false,
       [](int shmid, const std::string&) { ASSERT_EQ(::shmctl(shmid, IPC_RMID, nullptr), 0); }},
      {"marked for removal, a new segment under the key", true,
       [](int shmid, const std::string&) { ASSERT_EQ(::shmctl(shmid, IPC_RMID, nullptr), 0); }},
      // The old file is kept aside: a new file never reuses its inode (and key).
      {"the key file made anew with a new segment", true,
       [](int, const std::string& key) { ASSERT_EQ(std::rename(key.c_str(), (key + ".old").c_str()), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string uuid = shmtest::uuidFor("seg-replaced-" + std::to_string(&c - cases));
    const std::string key = shmtest::keyFileOf(uuid);
    const Id id(uuid, "B");
    auto old = std::make_unique<ZVX_Broker>(&id.id);
    ASSERT_TRUE(old->OK());
    const int oldId = old->getSegment()->getSegmentId();
    // Asked before the replacement, so that the true answer further down is known to come from the
    // change.
    EXPECT_FALSE(old->segmentReplaced()) << "the segment its key file names";
    // For a segment marked for removal Linux gives up its key at once, though it stays mapped in
    // the old handle. That frees the key for a new segment while the old one still exists.
    c.replace(oldId, key);
    std::optional<shmtest::KeyClaim> anew;
    // Only the case that renames the key file needs a new claim; after a plain IPC_RMID the file
    // is still there and gives the same key. The optional keeps the claim alive until the end of
    // the iteration.
    if (c.makeAnew && !shmtest::exists(key)) {
      ASSERT_TRUE(anew.emplace(uuid).ok());
    }
    std::unique_ptr<ZVX_Broker> next;
    if (c.makeAnew) {
      next = std::make_unique<ZVX_Broker>(&id.id);
      ASSERT_TRUE(next->OK());
      // Were the identifiers equal, the new handle would have joined the old segment and the rest
      // of the case would prove nothing.
      ASSERT_NE(next->getSegment()->getSegmentId(), oldId);
      EXPECT_FALSE(next->segmentReplaced());
    }
    EXPECT_TRUE(old->segmentReplaced());
    old.reset();
    if (!next) {
      EXPECT_TRUE(segmentGone(oldId));
      continue;
    }
    const int nextId = next->getSegment()->getSegmentId();
    EXPECT_FALSE(segmentGone(nextId)) << "the current segment stays";
    EXPECT_TRUE(shmtest::exists(key)) << "and so does its key file";
    // In the renamed case no one has marked the old segment, so it goes only because the old
    // handle removes it by its own identifier, while the key file already names the successor.
    EXPECT_TRUE(segmentGone(oldId)) << "the old segment is removed once let go";
    next.reset();
    EXPECT_TRUE(segmentGone(nextId));
    EXPECT_FALSE(shmtest::exists(key));
    // The file exists only after the renaming case; for the others the call fails and the result
    // is ignored.
    std::remove((key + ".old").c_str());
  }
}

TEST(Segment, WithoutItsKeyFileASegmentIsNotReplaced) {
  const std::string uuid = shmtest::uuidFor("seg-nokey");
  const Id id(uuid, "B");
  ZVX_Broker b(&id.id);
  ASSERT_TRUE(b.OK());
  // The handle stays attached; only the file that segmentReplaced() compares against is taken
  // away. A file that is absent must not count as one that names another segment.
  ASSERT_EQ(std::remove(shmtest::keyFileOf(uuid).c_str()), 0);
  EXPECT_FALSE(b.segmentReplaced()) << "nothing names another segment";
}

// The first segment of a fresh IPC namespace has identifier 0: it is a
// segment like any other, removed with the last handle.
TEST(Segment, SegmentWithIdentifierZeroIsRemoved) {
  // The work is done in a child because unshare changes the whole process, and the later tests
  // should stay in the original IPC namespace.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child leaves through _exit everywhere, so it neither runs the exit handlers inherited
    // from the parent nor reports test results a second time. 77 stands for a system that does not
    // allow the namespace.
    if (::unshare(CLONE_NEWIPC) != 0) ::_exit(77);
    // No valid identifier is negative, so a value never assigned cannot pass for the 0 that is
    // looked for.
    int id = -2;
    {
      const Id b1(shmtest::uuidFor("seg-zero"), "B");
      ZVX_Broker b(&b1.id);
      if (!b.OK()) ::_exit(2);
      id = b.getSegment()->getSegmentId();
    }
    if (id != 0) ::_exit(3);
    ::_exit(segmentGone(0) && !shmtest::exists(shmtest::keyFileOf(shmtest::uuidFor("seg-zero"))) ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child killed by a signal has no exit status, so this comes before WEXITSTATUS is used.
  ASSERT_TRUE(WIFEXITED(status));
  ZVX_REQUIRE_SETUP(WEXITSTATUS(status) != 77, "a new IPC namespace (unshare)");
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2 unusable, 3 not the first segment, 4 left behind";
}

TEST(Segment, AreasAreFoundByEyecatcherInAnyOrder) {
  const uint32_t n = 32768;
  const uint64_t size = 3ull * n + 32;
  const Id id(shmtest::uuidFor("seg-order"), "B");
  const int shmid = forgeSegment(shmtest::uuidFor("seg-order"), size, [&](unsigned char* p) {
    // next is 32 + 3 * 32768 = 98336, the end of the segment: there is no room left, so an area
    // that was not found could not be placed anew without notice.
    writeHeader(p, "zvxcshme", size, 32 + 3 * n, 32 + 3 * n);
    writeHeader(p + 32, "zvxcedar", n, 32, 32);
    writeHeader(p + 32 + n, "zvxcetar", n, 32, 32);
    writeHeader(p + 32 + 2 * n, "zvxcstar", n, 32, 32);
  });
  ASSERT_GE(shmid, 0);
  {
    ZVX_Broker b(&id.id);
    ASSERT_TRUE(b.OK());
    // The statistics area is the third block here, at 32 + 65536 = 65568, not at 32 where a newly
    // made segment has it.
    EXPECT_EQ(b.getStatsArea()->getAddress(), base(b) + 32 + 2 * n);
    // Asked before getEventsArea() is used, since this call also sets up the handle's two event
    // areas.
    EXPECT_TRUE(b.isEventAreaEmpty());
    EXPECT_EQ(b.getEventsArea()->getDataArea()->getAddress(), base(b) + 32);
    EXPECT_EQ(b.getEventsArea()->getTemplatesArea()->getAddress(), base(b) + 32 + n);
    EXPECT_EQ(headerAt(base(b)).next, 32 + 3 * n) << "nothing placed anew";
  }
  // These headers are valid, so the handle treats the segment as its own and removes it on going
  // away; no cleanup by hand is needed.
  EXPECT_TRUE(segmentGone(shmid));
}

TEST(SharedArea, AppendRewriteAndNoSpace) {
  shmtest::AreaSize small("4096");
  const Id id(shmtest::uuidFor("area-append"), "B");
  ZVX_Broker b(&id.id);
  ASSERT_TRUE(b.OK());
  ZVX_Stats_Area* area = b.getStatsArea();
  unsigned char* at = static_cast<unsigned char*>(area->getAddress());
  ZVX_STIR first(1);
  ASSERT_EQ(area->put(&first), ZVX_RC_OK);
  // The area's header takes 32 bytes, so the first record starts right behind it. put() stores
  // this address in the record.
  EXPECT_EQ(first.getAddress(), at + 32);
  EXPECT_EQ(headerAt(at).next, 32u + ZVX_STIR::kSize);
  EXPECT_EQ(headerAt(at).high, 32u + ZVX_STIR::kSize);
  first.updateStatistics({0, 1}, {0, 2}, 10);
  // The record now has an address, so put() writes over that place instead of appending. A second
  // append would have moved next by another record.
  ASSERT_EQ(area->put(&first), ZVX_RC_OK);
  EXPECT_EQ(headerAt(at).next, 32u + ZVX_STIR::kSize) << "a rewrite in place moves nothing";
  // Fill the area; the record that does not fit changes nothing but the stamp.
  std::vector<std::unique_ptr<ZVX_STIR>> more;
  // The loop ends with the first refusal, so the last element of more is the record that did not
  // fit.
  for (;;) {
    more.push_back(std::make_unique<ZVX_STIR>(1));
    if (area->put(more.back().get()) != ZVX_RC_OK) break;
  }
  const Header full = headerAt(at);
  EXPECT_LE(full.next + ZVX_STIR::kSize, 4096u + ZVX_STIR::kSize);
  // Together with the line above: next is inside the area but one more record would pass its end.
  // With 168-byte records 24 fit, next is 32 + 24 * 168 = 4064, and 4064 + 168 = 4232 is over
  // 4096.
  EXPECT_GT(full.next + ZVX_STIR::kSize, 4096u);
  EXPECT_EQ(more.back()->getAddress(), nullptr);
  ZVX_Ordered_Record_Set read;
  EXPECT_EQ(area->read(&read), ZVX_RC_OK);
  // more counts the refused record, and first is not in it, so the two cancel out: 1 + 23 stored
  // records equal the 24 elements.
  EXPECT_EQ(read.entries(), more.size());  // the first and all but the last of more
  read.clearAndDestroy();
}

TEST(SharedArea, RewriteThatWouldReachTheNextRecordIsRefused) {
  const Id id(shmtest::uuidFor("area-grow"), "B");
  ZVX_Broker b(&id.id);
  ASSERT_TRUE(b.OK());
  const Id g("g", "G");
  ZVX_EGIR group(&g.id);
  ZVX_STIR after(1);
  ASSERT_EQ(b.putRecord(&group), ZVX_RC_OK);
  // Put directly behind the group, this record is what a longer rewrite of the group would run
  // into.
  ASSERT_EQ(b.putRecord(&after), ZVX_RC_OK);
  const ZVX_String longer("a label longer than before");
  group.setLabel(&longer);
  // The area has plenty of room at its end, yet the group is not moved there: a rewrite stays at
  // the record's address, and the longer label no longer fits before the next record.
  EXPECT_EQ(b.putRecord(&group), ZVX_RC_NO_SPACE);
  ZVX_STIR check(0);
  // Pointing an empty record at the address and reading it back takes the bytes from the segment,
  // not from the object that wrote them.
  check.setAddress(after.getAddress());
  EXPECT_EQ(b.getRecord(&check), ZVX_RC_OK) << "the record after it is intact";
  EXPECT_EQ(*check.getRecordId(), *after.getRecordId());
}

TEST(SharedArea, ScanStopsAtBadRecordsKeepingWhatWasRead) {
  struct Case {
    const char* name;
    std::function<void(unsigned char* area, uint32_t n)> forge;
    size_t kept;
  };
  // The three records lie at 32, 200 and 368, each 168 bytes long, so 32 + 2 * 168 is the start of
  // the third. Damage to it leaves the two before it. The high-water marks tried are 9096, past
  // the 4096-byte area, 468, inside the third record, and 536, exactly its end.
  const Case cases[] = {
      {"unknown type", [](unsigned char* a, uint32_t) { std::memcpy(a + 32 + 2 * 168 + 8, "\x0c\0\0\0", 4); }, 2},
      {"type 0", [](unsigned char* a, uint32_t) { std::memset(a + 32 + 2 * 168 + 8, 0, 4); }, 2},
      {"high-water past the area", [](unsigned char* a, uint32_t n) { putU32(a, 20, n + 5000); }, 3},
      {"record cut by the high-water mark", [](unsigned char* a, uint32_t) { putU32(a, 20, 32 + 2 * 168 + 100); }, 2},
      {"string past the high-water mark",
       [](unsigned char* a, uint32_t) {
         putU32(a, 20, 32 + 3 * 168);
         // Copies 23 digits and the terminating zero, 24 bytes in all.
         std::memcpy(a + 32 + 2 * 168 + 40, "12345678901234567890123", 24);  // still digits: a valid record
       },
       3},
  };
  for (const Case& c : cases) {
    shmtest::AreaSize small("4096");
    const Id id(shmtest::uuidFor("area-scan-" + std::to_string(&c - cases)), "B");
    ZVX_Broker b(&id.id);
    ASSERT_TRUE(b.OK());
    ZVX_Stats_Area* area = b.getStatsArea();
    std::vector<std::unique_ptr<ZVX_STIR>> records;
    for (int i = 0; i < 3; ++i) {
      records.push_back(std::make_unique<ZVX_STIR>(1));
      ASSERT_EQ(area->put(records.back().get()), ZVX_RC_OK);
    }
    c.forge(static_cast<unsigned char*>(area->getAddress()), area->getSize());
    ZVX_Ordered_Record_Set read;
    const ZVX_ReturnCode rc = area->read(&read);
    EXPECT_EQ(read.entries(), c.kept) << c.name;
    // A clean scan gives code 0, and only the last case is one. The high-water case also keeps all
    // three records, but the mark had to be cut to the area, so it answers 1 like the cases that
    // lose a record.
    EXPECT_EQ(rc.getCode(), c.kept == 3 && std::string(c.name) != "high-water past the area" ? 0u : 1u) << c.name;
    read.clearAndDestroy();
  }
}

TEST(SharedArea, OverrunningLabelEndsTheStatisticsReadCleanly) {
  shmtest::AreaSize small("4096");
  const Id id(shmtest::uuidFor("area-overrun"), "B");
  ZVX_Broker b(&id.id);
  ASSERT_TRUE(b.OK());
  const Id g("g", "G");
  ZVX_EGIR group(&g.id);
  group.setParent(b.getRecordId());
  // The broker's own record goes in first, so the reader has accepted it by the time it meets the
  // damaged group.
  ASSERT_EQ(b.putRecord(b.getInformationRecord()), ZVX_RC_OK);
  ASSERT_EQ(b.putRecord(&group), ZVX_RC_OK);
  // The group record's label length reaches past the end of the area.
  unsigned char* rec = static_cast<unsigned char*>(group.getAddress());
  const uint32_t uuidLength = 1;
  // The offset is 40 + 4 + 2 + 2 = 48: behind the uuid's length word, its single character "g" and
  // the terminator, each of two bytes. The value is 2147483632; doubled to bytes and added to 48
  // it no longer fits in 32 bits, so a bound worked out in 32 bits would wrap and let it through.
  putU32(rec, 40 + 4 + 2 * uuidLength + 2, 0x7FFFFFF0u);
  // A second handle in the same process sees the same bytes but has read nothing yet, so all it
  // knows comes from this scan.
  ZVX_Broker reader(&id.id);
  EXPECT_EQ(reader.readStatsArea(1), ZVX_RC_NOT_FOUND);
  EXPECT_EQ(reader.getExecutionGroups().entries(), 0u);
  EXPECT_EQ(*reader.getRecordId(), *b.getRecordId()) << "the broker record read before it is kept";
}

TEST(EventAreas, KindsWrapAndRecordsTooLarge) {
  shmtest::AreaSize small("4096");
  const Id id(shmtest::uuidFor("area-events"), "B");
  ZVX_Broker b(&id.id);
  ASSERT_TRUE(b.OK());
  // Also puts the event areas in place: isEventAreaEmpty() is evaluated first, and the lines below
  // rely on getEventsArea() being set.
  ASSERT_FALSE(b.isEventAreaEmpty() && !b.getEventsArea());
  ZVX_Events_Data_Area* data = b.getEventsArea()->getDataArea();
  ZVX_Events_Template_Area* templates = b.getEventsArea()->getTemplatesArea();
  ZVX_EVTR t(&id.u, &id.u, &id.u, ZVX_NODE_INPUT, &id.l);
  ZVX_EVDR d = eventData(1);
  // Each area takes its own kind of record; the other kind is refused in the same way as a null
  // pointer.
  EXPECT_EQ(data->put(&t), ZVX_RC_NULL_ARGUMENT);
  EXPECT_EQ(templates->put(&d), ZVX_RC_NULL_ARGUMENT);
  EXPECT_EQ(data->put(nullptr), ZVX_RC_NULL_ARGUMENT);
  // The number of whole records behind the 32-byte header. After that many puts less than one
  // record is left, so the next put has to start again at the front.
  const uint32_t fit = (4096 - 32) / ZVX_EVDR::kSize;
  for (uint32_t i = 0; i < fit; ++i) {
    ZVX_EVDR e = eventData(static_cast<int32_t>(i));
    ASSERT_EQ(data->put(&e), ZVX_RC_OK);
  }
  const uint32_t high = headerAt(data->getAddress()).high;
  ZVX_EVDR wrapped = eventData(99);
  ASSERT_EQ(data->put(&wrapped), ZVX_RC_OK);
  EXPECT_EQ(wrapped.getAddress(), static_cast<unsigned char*>(data->getAddress()) + 32);
  // Everything up to the old mark is still readable. Lowering it at the wrap would hide the older
  // records that have not been written over yet.
  EXPECT_EQ(headerAt(data->getAddress()).high, high) << "the wrap keeps the high-water mark";
  // A template larger than the whole area fails after one wrap.
  const std::string longText(3000, 'x');
  const ZVX_String text(longText.c_str());
  ZVX_EVTR huge(&text, &id.u, &id.u, ZVX_NODE_OTHER, &id.l);
  EXPECT_EQ(templates->put(&huge), ZVX_RC_NO_SPACE);
  EXPECT_EQ(b.postEvent(nullptr), ZVX_RC_RECORD_MISSING);
}

namespace {

// Posts n data records of parent, numbered on from *sequence (the thread id).
void postEvents(ZVX_Broker& writer, int n, const ZVX_EVTR* parent, int32_t* sequence) {
  for (int i = 0; i < n; ++i) {
    ZVX_EVDR e = eventData(++*sequence);
    // The parent's record id is what later joins the event with its template; without a match
    // getEvents() leaves the event out.
    e.setParent(parent->getRecordId());
    ASSERT_EQ(writer.postEvent(&e), ZVX_RC_OK);
  }
}

// The numbers of the events a read returns, in their order.
std::vector<int32_t> readEvents(ZVX_Broker& reader) {
  ZVX_Ordered_Record_Set events;
  EXPECT_EQ(reader.getEvents(&events), ZVX_RC_OK);
  std::vector<int32_t> got;
  // getEvents() answers joined records, not the data records that were posted, hence the cast to
  // ZVX_EVIR. The cast is unchecked.
  for (ZVX_Record* r : events.items()) got.push_back(static_cast<int32_t>(static_cast<ZVX_EVIR*>(r)->getThreadID()));
  // The set does not free its records by itself, so the numbers are copied out first and the
  // records are destroyed here.
  events.clearAndDestroy();
  return got;
}

}  // namespace

TEST(EventsArea, ReadsEachEventOnceOldestFirstAcrossAWrap) {
  shmtest::AreaSize small("4096");
  const Id id(shmtest::uuidFor("events-read"), "B");
  // Writer and reader share one attachment, but each handle keeps its own reading position, so the
  // reads say nothing about what the writer has seen.
  ZVX_Broker writer(&id.id);
  ZVX_Broker reader(&id.id);
  ASSERT_TRUE(writer.OK() && reader.OK());
  EXPECT_EQ(writer.postEvent(nullptr), ZVX_RC_RECORD_MISSING);
  {
    ZVX_EVDR e = eventData(1);
    EXPECT_EQ(writer.postEvent(&e), ZVX_RC_NOT_USABLE) << "the events area is not placed by postEvent";
  }
  const ZVX_String group("G"), flow("F"), node("N"), other("N2"), text("stopped");
  ZVX_EVTR t(&group, &flow, &node, ZVX_NODE_INPUT, &text);
  // Storing the first template places the event areas, after which postEvent() is accepted.
  ASSERT_EQ(writer.setEventTemplate(&t), 1);
  ZVX_EVTR same(&group, &flow, &node, ZVX_NODE_INPUT, &text);
  const uint32_t before = headerAt(writer.getEventsArea()->getTemplatesArea()->getAddress()).next;
  ZVX_EVTR* stored = writer.getEventsArea()->setEventTemplate(&same);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(*stored->getRecordId(), *t.getRecordId()) << "an equal template answers the stored one";
  EXPECT_EQ(headerAt(writer.getEventsArea()->getTemplatesArea()->getAddress()).next, before) << "and writes nothing";
  ZVX_EVTR orphan(&group, &flow, &other, ZVX_NODE_OUTPUT, &text);  // never stored

  int32_t sequence = 0;
  auto post = [&](int n, const ZVX_EVTR* parent) { postEvents(writer, n, parent, &sequence); };
  auto read = [&] { return readEvents(reader); };
  post(3, &t);
  // The first read only marks where the reader starts. Events 1 to 3 are behind that mark and stay
  // unread.
  EXPECT_TRUE(read().empty()) << "events written before the reader's first read are not returned";
  EXPECT_TRUE(read().empty());
  post(2, &t);
  // Takes number 6, which is therefore the gap in the expected list.
  post(1, &orphan);
  post(1, &t);
  EXPECT_EQ(read(), (std::vector<int32_t>{4, 5, 7})) << "an event without its template is skipped";
  EXPECT_TRUE(read().empty());
  const int fit = (4096 - 32) / static_cast<int>(ZVX_EVDR::kSize);
  post(fit - 10, &t);  // up to the area's end and across it
  std::vector<int32_t> expected;
  for (int s = 8; s <= sequence; ++s) expected.push_back(s);
  EXPECT_EQ(read(), expected);
  // Before this the area holds 7 + (fit - 10) = fit - 3 records. So 3 of the 15 fill its end and
  // 12 go to the front, over records the reader has already had. The reader must give the end
  // before the front to keep them in order.
  post(15, &t);
  expected.clear();
  for (int s = sequence - 14; s <= sequence; ++s) expected.push_back(s);
  EXPECT_EQ(read(), expected) << "after the wrap: once each, oldest first";
}

// Reads go on from where the last scan ended only while the area was not
// started again: records the writer puts at the first position, all within
// what the last scan went over, are read; so are those appended after it.
TEST(EventsArea, RecordsPutAgainFromTheFirstPositionAreReadAfterLongerScans) {
  // The default area size leaves room for all the events here, so the only return to the first
  // position is the one the test makes by hand.
  const Id id(shmtest::uuidFor("events-again"), "B");
  ZVX_Broker writer(&id.id);
  ZVX_Broker reader(&id.id);
  ASSERT_TRUE(writer.OK() && reader.OK());
  const ZVX_String group("G"), flow("F"), node("N"), text("t");
  ZVX_EVTR t(&group, &flow, &node, ZVX_NODE_INPUT, &text);
  ASSERT_EQ(writer.setEventTemplate(&t), 1);
  int32_t sequence = 0;
  auto post = [&](int n) { postEvents(writer, n, &t, &sequence); };
  auto read = [&] { return readEvents(reader); };
  auto from = [&](int32_t a) {
    std::vector<int32_t> v;
    for (int32_t s = a; s <= sequence; ++s) v.push_back(s);
    return v;
  };
  post(1);
  EXPECT_TRUE(read().empty()) << "written before the first read";
  post(6);
  EXPECT_EQ(read(), from(2));
  post(4);
  // Events 8 to 11 lie behind the end of the last scan, which is the case where going on from
  // there is enough.
  EXPECT_EQ(read(), from(8)) << "appended after the last scan";
  EXPECT_TRUE(read().empty());
  ZVX_Events_Data_Area* data = writer.getEventsArea()->getDataArea();
  // Does what a full area would do, without having to fill it. The high-water mark stays beyond
  // the records already scanned.
  ASSERT_TRUE(data->setNextPosition(data->getFirstPosition()));
  post(3);
  // Events 12 to 14 now lie where 1 to 3 were. A reader that went on from the end of its last scan
  // would pass them by.
  EXPECT_EQ(read(), from(12)) << "put again at the first position";
  post(2);
  // 15 and 16 follow at the places of events 4 and 5, still below the end of the longest scan so
  // far.
  EXPECT_EQ(read(), from(15)) << "put after those, over records read before";
  EXPECT_TRUE(read().empty());
}

// A template equal to a stored one answers the stored one, whichever handle
// stored it and however the handle's cache learnt of it; one whose stored
// copy was written over after the area started again is written anew.
TEST(EventsArea, EqualTemplatesAnswerTheStoredOneWhoeverWroteIt) {
  shmtest::AreaSize small("4096");
  const Id id(shmtest::uuidFor("events-equal"), "B");
  ZVX_Broker a(&id.id);
  ZVX_Broker b(&id.id);
  ZVX_Broker reader(&id.id);
  ASSERT_TRUE(a.OK() && b.OK() && reader.OK());
  ASSERT_TRUE(a.isEventAreaEmpty() && b.isEventAreaEmpty());  // both handles' event areas placed
  ASSERT_TRUE(a.getEventsArea() && b.getEventsArea());
  const ZVX_String group("G"), flow("F"), text("stopped");
  std::vector<ZVX_String> nodes;
  for (int i = 0; i < 60; ++i) nodes.emplace_back(("N" + std::to_string(i)).c_str());
  // Read through one handle for both: all three share the attachment, so a template written by b
  // moves the same offset.
  auto next = [&] { return headerAt(a.getEventsArea()->getTemplatesArea()->getAddress()).next; };
  std::vector<std::unique_ptr<ZVX_EVTR>> stored(nodes.size());
  // The steps mix the ways a handle can know a template. A finds its own N0 and N2; b stores N3,
  // which a must find without having written it; b must also find N1, stored before b first
  // looked.
  struct Step {
    char handle;  // 'a' or 'b'
    int node;
    bool writes;  // else the template stored for node answers
  } steps[] = {
      {'a', 0, true},  {'a', 1, true},  {'a', 2, true},  {'a', 0, false}, {'a', 2, false},
      {'b', 3, true},  {'a', 3, false}, {'a', 4, true},  {'b', 4, false}, {'b', 1, false},
      {'a', 5, true},  {'a', 5, false}, {'b', 5, false},
  };
  for (const Step& s : steps) {
    ZVX_Broker& h = s.handle == 'a' ? a : b;
    auto t = std::make_unique<ZVX_EVTR>(&group, &flow, &nodes[s.node], ZVX_NODE_INPUT, &text);
    const uint32_t before = next();
    ZVX_EVTR* answer = h.getEventsArea()->setEventTemplate(t.get());
    ASSERT_NE(answer, nullptr) << s.handle << " N" << s.node;
    if (s.writes) {
      // When the template is written, the answer is the very object passed in. Otherwise it is
      // another object, so the next branch compares record ids.
      EXPECT_EQ(answer, t.get()) << s.handle << " N" << s.node;
      EXPECT_GT(next(), before) << s.handle << " N" << s.node;
      // Only written templates are kept; a duplicate is destroyed at the end of its step.
      stored[s.node] = std::move(t);
    } else {
      ASSERT_TRUE(stored[s.node]) << s.node;
      EXPECT_EQ(*answer->getRecordId(), *stored[s.node]->getRecordId()) << s.handle << " N" << s.node;
      EXPECT_EQ(next(), before) << s.handle << " N" << s.node << " writes nothing";
    }
  }
  {
    ZVX_Ordered_Record_Set none;
    // The first read returns nothing and fixes where the reader starts, so the six events posted
    // next are all new to it.
    EXPECT_EQ(reader.getEvents(&none), ZVX_RC_OK);
    none.clearAndDestroy();
  }
  for (int i = 0; i < 6; ++i) {
    ZVX_EVDR e = eventData(i + 1);
    e.setParent(stored[i]->getRecordId());
    ASSERT_EQ(a.postEvent(&e), ZVX_RC_OK);
  }
  ZVX_Ordered_Record_Set events;
  EXPECT_EQ(reader.getEvents(&events), ZVX_RC_OK);
  std::vector<std::string> got;
  for (ZVX_Record* r : events.items()) got.push_back(static_cast<ZVX_EVIR*>(r)->getNode().getcValue());
  events.clearAndDestroy();
  // N3 was written by b and the others by a, so the reader's lookup does not depend on which
  // handle stored a template.
  EXPECT_EQ(got, (std::vector<std::string>{"N0", "N1", "N2", "N3", "N4", "N5"}));

  // New templates until the area starts again at its first position, over N0.
  int node = 6;
  for (uint32_t before = next(); node < static_cast<int>(nodes.size()); ++node) {
    auto t = std::make_unique<ZVX_EVTR>(&group, &flow, &nodes[node], ZVX_NODE_INPUT, &text);
    ASSERT_EQ(a.getEventsArea()->setEventTemplate(t.get()), t.get()) << node;
    stored[node] = std::move(t);
    // next falls only when the area starts again. The break comes before the increment, so node is
    // the index of the template that now lies at the first position.
    if (next() < before) break;
    before = next();
  }
  ASSERT_LT(node, static_cast<int>(nodes.size())) << "the area started again";
  ZVX_EVTR again(&group, &flow, &nodes[0], ZVX_NODE_INPUT, &text);
  const uint32_t before = next();
  EXPECT_EQ(a.getEventsArea()->setEventTemplate(&again), &again) << "the copy written over is not answered";
  // Had a answered from its cache, events would refer to a template whose bytes are gone. The copy
  // goes behind the one just put at the start, so next rises.
  EXPECT_GT(next(), before);
  ZVX_EVTR last(&group, &flow, &nodes[node], ZVX_NODE_INPUT, &text);
  // Handle b took no part in the loop, so what it remembers of the area dates from before the
  // restart. It has to notice that and scan again from the first position.
  ZVX_EVTR* answer = b.getEventsArea()->setEventTemplate(&last);
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(*answer->getRecordId(), *stored[node]->getRecordId()) << "the template written at the start answers";
}

// Events of many templates, interleaved, are each joined with their own
// template, also after a template registered between two reads.
TEST(EventsArea, EachEventIsJoinedWithItsOwnTemplateAmongMany) {
  // Eight times the default size, for 41 templates and 130 events.
  shmtest::AreaSize size("262144");
  const Id id(shmtest::uuidFor("events-templates"), "B");
  ZVX_Broker writer(&id.id);
  ZVX_Broker reader(&id.id);
  ASSERT_TRUE(writer.OK() && reader.OK());
  const ZVX_String group("G"), flow("F"), text("stopped");
  std::vector<ZVX_String> nodes;
  // One node more than the 40 templates stored at first; N40 is kept for the template added
  // between the two reads.
  for (int i = 0; i < 41; ++i) nodes.emplace_back(("N" + std::to_string(i)).c_str());
  std::vector<std::unique_ptr<ZVX_EVTR>> templates;
  auto addTemplate = [&](int i) {
    templates.push_back(std::make_unique<ZVX_EVTR>(&group, &flow, &nodes[i], ZVX_NODE_INPUT, &text));
    ASSERT_EQ(writer.setEventTemplate(templates.back().get()), 1);
  };
  for (int i = 0; i < 40; ++i) addTemplate(i);
  {
    ZVX_Ordered_Record_Set none;
    EXPECT_EQ(reader.getEvents(&none), ZVX_RC_OK);
    none.clearAndDestroy();
  }
  std::vector<std::string> expected;
  auto post = [&](int t) {
    ZVX_EVDR e = eventData(static_cast<int32_t>(expected.size() + 1));
    e.setParent(templates[t]->getRecordId());
    ASSERT_EQ(writer.postEvent(&e), ZVX_RC_OK);
    // Only the node names are compared, so an event joined with the wrong template shows up as a
    // wrong name at its place.
    expected.push_back(templates[t]->getNode().getcValue());
  };
  auto read = [&] {
    ZVX_Ordered_Record_Set events;
    EXPECT_EQ(reader.getEvents(&events), ZVX_RC_OK);
    std::vector<std::string> got;
    for (ZVX_Record* r : events.items()) got.push_back(static_cast<ZVX_EVIR*>(r)->getNode().getcValue());
    events.clearAndDestroy();
    return got;
  };
  // The template number moves by 17 or 18 each time, modulo 40, so two neighbouring events never
  // share a template: it starts 0, 17, 34, 11. Reusing the template of the previous event would be
  // seen at once.
  for (int k = 0; k < 120; ++k) post((k * 17 + k / 7) % 40);
  EXPECT_EQ(read(), expected);
  expected.clear();
  // The reader has already looked up templates for the first read, so what it remembers does not
  // include N40 and has to be brought up to date.
  addTemplate(40);
  // Even k gives N3 and odd k gives N40, so old and new templates alternate within one read.
  for (int k = 0; k < 10; ++k) post(k % 2 ? 40 : 3);
  EXPECT_EQ(read(), expected) << "a template added after the first read is found";
}
