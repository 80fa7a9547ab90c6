// Events written into the segment reach the collector's ring once each, in
// order. The writer is in the test's own process here (the broker's plug-in
// is another process; the end-to-end test runs the same path with it), so
// ThreadSanitizer sees the reader's unlocked look at the area headers meet
// the writer's rewrites of them.
#include <gtest/gtest.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include "flow_events_support.h"

namespace {

using namespace flevtest;

// The segment's writer for the collector's broker: one template written, so
// the segment is not empty; posts name it.
class SegmentWriter {
 public:
  SegmentWriter(ZVX_Broker_Collector& collector, const std::string& name) : uuid(shmtest::uuidFor(name)) {
    collector.setBrokerUUID(uuid.c_str(), uuid.c_str());
    const ZVX_String u(uuid.c_str()), l("FLEVBRK");
    const ZVX_Resource_ID id(&u, &l);
    broker = std::make_unique<ZVX_Broker>(&id);
    ok = broker->OK() && broker->setEventTemplate(&tmpl) == 1;
  }
  ZVX_ReturnCode post(int thread) {
    JXMD md{};
    ZVX_EVDR d(&md, thread);
    d.setParent(tmpl.getRecordId());
    return broker->postEvent(&d);
  }
  std::string uuid;
  ZVX_String g{"default"}, f{"Orders"}, n{"IN"}, m{"Flow event at node IN"};
  ZVX_EVTR tmpl{&g, &f, &n, ZVX_NODE_INPUT, &m};
  std::unique_ptr<ZVX_Broker> broker;
  bool ok = false;
};

TEST_F(FlowEventsTest, EventsPostedToTheSegmentReachTheRingOnceEachInOrder) {
  ASSERT_TRUE(claimBroker("flev-ring"));
  SegmentWriter writer(*collector, "flev-ring");
  ASSERT_TRUE(writer.ok);
  ZVX_MFlow_Events& e = make();
  ASSERT_EQ(e.initialize(), 0);
  ASSERT_TRUE(eventually([&] { return e.isAttached() == 1; }, 10000));
  // The read position was taken in the attach: events stamped in its
  // millisecond are old to it, so the posts come in a later one.
  const _TimeStamp attachedBy = ZVX_Timer::nowTime();
  ASSERT_TRUE(eventually(
      [&] {
        const _TimeStamp now = ZVX_Timer::nowTime();
        return now.seconds != attachedBy.seconds || now.milliseconds != attachedBy.milliseconds;
      },
      10000));
  for (int i = 1; i <= 6; ++i) ASSERT_EQ(writer.post(i), ZVX_RC_OK);
  ASSERT_TRUE(eventually([&] { return ring().size() == 6; }, 10000)) << ring().size();
  // Further passes bring nothing twice.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(threads(), (std::vector<int>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(e.cleanup(), 0);
  events.reset();
}

// The writer's segment removed and a new one made under its key: the thread
// says so once, lets go of the old one and reads the events of the new one.
TEST_F(FlowEventsTest, ASegmentReplacedUnderTheThreadIsLetGoAndTheNewOneRead) {
  ASSERT_TRUE(claimBroker("flev-replaced"));
  auto writer = std::make_unique<SegmentWriter>(*collector, "flev-replaced");
  ASSERT_TRUE(writer->ok);
  ZVX_MFlow_Events& e = make();
  ASSERT_EQ(e.initialize(), 0);
  ASSERT_TRUE(eventually([&] { return e.isAttached() == 1; }, 10000));
  const int old = writer->broker->getSegment()->getSegmentId();
  ASSERT_EQ(::shmctl(old, IPC_RMID, nullptr), 0);
  writer = std::make_unique<SegmentWriter>(*collector, "flev-replaced");
  ASSERT_TRUE(writer->ok);
  ASSERT_TRUE(eventually([&] { return capture.count(ZVXA164W) == 1; }, 10000));
  struct shmid_ds ds;
  EXPECT_TRUE(eventually([&] { return ::shmctl(old, IPC_STAT, &ds) != 0; }, 10000)) << "the old segment is let go";
  // Events posted before the new attach are old to it: post until one arrives.
  int thread = 0;
  ASSERT_TRUE(eventually(
      [&] {
        writer->post(++thread);
        return !ring().empty();
      },
      10000));
  EXPECT_EQ(capture.count(ZVXA164W), 1) << "once";
  EXPECT_EQ(e.cleanup(), 0);
  events.reset();
}

// A record the writer's side damaged (here its eyecatcher): the read fails with
// ZVXA119E on each pass, nothing is pushed, the segment stays attached and the
// thread keeps going.
TEST_F(FlowEventsTest, ADamagedEventRecordIsReportedAndTheThreadGoesOn) {
  ZVX_Time::setScale(0.01);
  PushCapture pushes;
  ASSERT_TRUE(claimBroker("flev-damaged"));
  SegmentWriter writer(*collector, "flev-damaged");
  ASSERT_TRUE(writer.ok);
  ZVX_MFlow_Events& e = make();
  ASSERT_EQ(e.initialize(), 0);
  ASSERT_TRUE(eventually([&] { return e.isAttached() == 1; }, 10000));
  unsigned char* first = writer.broker->getEventsArea()->getDataArea()->getFirstPosition();
  ASSERT_NE(first, nullptr);
  // Post and damage until a pass reads the damaged record before a sound one.
  const bool reported = eventually(
      [&] {
        writer.post(1);
        std::memcpy(first, "XXXX", 4);
        return eventually([&] { return capture.has(ZVXA119E); }, 300);
      },
      20000);
  ASSERT_TRUE(reported);
  const size_t pushedThen = pushes.rows().size();
  ASSERT_TRUE(eventually([&] { return capture.count(ZVXA119E) >= 3; }, 20000)) << "reported again on later passes";
  EXPECT_EQ(e.isAttached(), 1);
  EXPECT_EQ(e.getThread().getStatus(), ZVX_Thread::RUNNING);
  EXPECT_EQ(pushes.rows().size(), pushedThen);
  for (const auto& msg : capture.messages()) {
    if (msg.index == ZVXA119E) {
      EXPECT_EQ(msg.key, "zvxaflev.004");
    }
  }
  EXPECT_EQ(e.cleanup(), 0);
}

// The agent forks (its queue-manager children, discovery's programs) while
// its flow-events threads attach and detach: a child must not keep the
// segment, or the last detach of the agent leaves it behind.
TEST(FlowEventsSegment, AForkedChildDoesNotKeepTheSegmentFromBeingRemoved) {
  zvxtest::processTraceFile();
  const std::string uuid = shmtest::uuidFor("flev-fork");
  const shmtest::BrokerId id(uuid, "FORKBRK");
  auto broker = std::make_unique<ZVX_Broker>(&id.id);
  ASSERT_TRUE(broker->OK());
  const int shmid = broker->getSegment()->getSegmentId();
  ASSERT_GT(shmid, 0);
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    char c;
    ::close(gate[1]);
    (void)::read(gate[0], &c, 1);
    ::_exit(0);
  }
  ::close(gate[0]);
  broker.reset();
  struct shmid_ds ds;
  EXPECT_NE(::shmctl(shmid, IPC_STAT, &ds), 0) << "the segment is removed while the child lives";
  EXPECT_FALSE(shmtest::exists(shmtest::keyFileOf(uuid)));
  ::close(gate[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (::shmctl(shmid, IPC_STAT, &ds) == 0) ::shmctl(shmid, IPC_RMID, nullptr);
}

}  // namespace
