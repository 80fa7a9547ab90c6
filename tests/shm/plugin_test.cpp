// The simulated plug-in in a process of its own writes a broker's segment;
// the library reads it here: the tree and the sums match what the plug-in
// wrote, a reset from the reader zeroes the counts the plug-in sees, and
// events are read once each, oldest first, across a wrap of the data area.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "brokersim_host.h"
#include "brokersim_plugin.h"
#include "shm_support.h"
#include "zvx_broker.h"
#include "zvx_process.h"

namespace {

// Initialised with this file's other globals, so the instance has been asked for before a test
// body here calls rootPath().
const shmtest::HostEnvironment* const gHost = shmtest::HostEnvironment::instance();

// One text serves both sides: the plug-in reads it from a file, and the test parses it into the
// model its expectations come from. Of the eleven nodes, nine lie in running flows; the two of
// Invoices stay at zero because that flow is stopped.
const char* kDescription = R"(broker PLUGBRK 5e000000-0000-4000-8000-000000000001
group default e5000000-0000-4000-8000-000000000001
  flow Orders f5000000-0000-4000-8000-000000000001
    node ComYrdJXInputNode a5000000-0000-4000-8000-000000000001 IN
    node ComYrdComputeNode a5000000-0000-4000-8000-000000000002 PRICE
    node ComYrdSubFlowInput a5000000-0000-4000-8000-000000000003 SUBIN nodeType=4 subFlow=Pricing
    node ComYrdComputeNode a5000000-0000-4000-8000-000000000004 TAX subFlow=Pricing
    node ComYrdSubFlowOutput a5000000-0000-4000-8000-000000000005 SUBOUT nodeType=5 subFlow=Pricing
    node ComYrdJXOutputNode a5000000-0000-4000-8000-000000000006 OUT
  flow Invoices f5000000-0000-4000-8000-000000000002 stopped
    node ComYrdJXInputNode a5000000-0000-4000-8000-000000000007 IN
    node ComYrdJXOutputNode a5000000-0000-4000-8000-000000000008 OUT
group payments e5000000-0000-4000-8000-000000000002
  flow Payments f5000000-0000-4000-8000-000000000003
    node ComYrdJXInputNode a5000000-0000-4000-8000-000000000009 IN
    node ComYrdFilterNode a5000000-0000-4000-8000-00000000000a CHECK
    node ComYrdJXOutputNode a5000000-0000-4000-8000-00000000000b OUT
)";

// One command on the plug-in's control socket; its answer line.
std::string command(const std::string& socketPath, const std::string& line) {
  // SOCK_CLOEXEC keeps this descriptor out of programs the test starts.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The zeroed structure and the size less one keep the path terminated; a longer path is cut.
  std::strncpy(addr.sun_path, socketPath.c_str(), sizeof addr.sun_path - 1);
  // Stays empty when the connection fails or the write falls short, so a caller comparing with an
  // expected answer sees a mismatch.
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    // The newline ends the command. A partial write counts as a failure and is not continued.
    const std::string out = line + "\n";
    if (::write(fd, out.data(), out.size()) == static_cast<ssize_t>(out.size())) {
      // Reads byte by byte up to the newline, which is dropped; end of file or a read error ends
      // the loop too, with what has come so far.
      char c;
      while (::read(fd, &c, 1) == 1 && c != '\n') answer += c;
    }
  }
  ::close(fd);
  return answer;
}

}  // namespace

TEST(PluginProcess, WritesWhatTheLibraryReads) {
  const std::string root = shmtest::HostEnvironment::rootPath();
  std::string error;
  // The size given here must reach the plug-in through the laid-out configuration; the segment's
  // size is compared with it below. It is small enough for 153 events to run past the end of the
  // data area.
  ASSERT_TRUE(brokersim::layOutText("plugin memory 16384\n", root, false, error)) << error;
  const std::string descFile = root + "/plugin.desc";
  zvxtest::writeFile(descFile, kDescription);
  brokersim::SimBroker description;
  ASSERT_TRUE(brokersim::parseDescription(kDescription, description, error)) << error;
  const std::string socketPath = root + "/plugin.sock";
  const std::string program = ZVX_BINARY_DIR "/tools/brokersim/plugin/brokersim-plugin";
  ZVX_REQUIRE_SETUP(shmtest::exists(program), program);
  // Claimed before the plug-in starts and declared ahead of the process object, so it is let go
  // only after that object is destroyed.
  const shmtest::KeyClaim key(description.uuid);
  ASSERT_TRUE(key.ok());
  zvxtest::Process plugin = zvxtest::spawn(program, {program, descFile, "--control", socketPath},
                                           {{"ZVX_HOST_ROOT", root}}, root + "/plugin.out");
  ASSERT_TRUE(zvxtest::waitForPath(socketPath, 10000)) << zvxtest::readFile(root + "/plugin.out");
  // The socket can exist before the plug-in reports itself ready, so its output is polled as well:
  // up to 500 turns of 10 ms, about five seconds.
  for (int i = 0; i < 500 && zvxtest::readFile(root + "/plugin.out").find("ready") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_NE(zvxtest::readFile(root + "/plugin.out").find("ready"), std::string::npos);
  const std::string keyFile = shmtest::keyFileOf(description.uuid);
  // Kept outside the block because the segment is looked up by this number once the reader is
  // gone.
  int shmid = 0;
  {
    const ZVX_String uuid(description.uuid.c_str()), name(description.name.c_str());
    const ZVX_Resource_ID id(&uuid, &name);
    ZVX_Broker reader(&id);
    // The plug-in ends before the reader lets go of the segment, so the
    // reader is the last to detach, on failures too.
    struct Stop {
      zvxtest::Process& p;
      ~Stop() {
        // On the normal path the body has already ended the plug-in and checked its exit code;
        // this covers an ASSERT that returns early.
        p.kill(SIGTERM);
        p.wait(10000);
      }
    } stop{plugin};
    ASSERT_TRUE(reader.OK());
    // Taken while the reader is attached, for the check after the block.
    shmid = reader.getSegment()->getSegmentId();
    EXPECT_EQ(reader.getStatsArea()->getSize(), 16384u) << "the plug-in's size from the configuration";
    // Five messages give each node of a running flow a count of 5, the figure all sums below are
    // built from.
    ASSERT_EQ(command(socketPath, "send 5"), "ok");

    // The tree as described: every group, flow and node, with its type and
    // sub-flow; the sums by node type over the running flows.
    ASSERT_EQ(reader.readStatsArea(0), ZVX_RC_OK);
    // Follows each readStatsArea() and precedes the sums, here and again after the reset.
    reader.initStatistics();
    ASSERT_EQ(reader.getExecutionGroups().entries(), description.groups.size());
    // Totals worked out from the description alone, to be compared with the library's own sums.
    // With nine running nodes at 5 each, the three add up to 45.
    int64_t in = 0, out = 0, other = 0;
    for (const brokersim::SimGroup& g : description.groups) {
      const ZVX_String gu(g.uuid.c_str()), gl(g.label.c_str());
      const ZVX_Resource_ID gid(&gu, &gl);
      ZVX_Execution_Group* group = reader.findExecutionGroup(&gid);
      ASSERT_NE(group, nullptr) << g.label;
      EXPECT_EQ(group->messageFlows(), g.flows.size());
      for (const brokersim::SimFlow& f : g.flows) {
        const ZVX_String fu(f.uuid.c_str()), fl(f.label.c_str());
        const ZVX_Resource_ID fid(&fu, &fl);
        ZVX_Message_Flow* flow = group->findMessageFlow(&fid);
        ASSERT_NE(flow, nullptr) << f.label;
        ASSERT_EQ(flow->nodes(), f.nodes.size());
        // A set, because several nodes name the same sub-flow: the three nodes marked Pricing in
        // Orders must give one entry.
        std::set<std::string> subFlows;
        for (const brokersim::SimNode& n : f.nodes) {
          const ZVX_String nu(n.uuid.c_str()), nl(n.label.c_str());
          const ZVX_Resource_ID nid(&nu, &nl);
          ZVX_Node* node = flow->findNode(&nid);
          ASSERT_NE(node, nullptr) << n.label;
          const uint32_t type = brokersim::pluginNodeType(n);
          EXPECT_EQ(static_cast<uint32_t>(node->getNodeType()), type) << n.label;
          EXPECT_EQ(ZVX_Narrow(node->getSubFlowName()), brokersim::pluginSubFlow(n)) << n.label;
          if (!brokersim::pluginSubFlow(n).empty()) subFlows.insert(brokersim::pluginSubFlow(n));
          // A stopped flow is still in the tree, with its nodes at zero, so it is looked up like
          // the others and only the expected count differs.
          const int64_t counted = f.running ? 5 : 0;
          EXPECT_EQ(node->getStatsRecord()->getMessageCount(), counted) << n.label;
          (type == 1 ? in : type == 2 ? out : other) += counted;
        }
        // The sub-flows are collected on request, so this comes before getSubFlows() and
        // findSubFlow().
        ASSERT_EQ(flow->buildSubFlowCollection(), ZVX_RC_OK);
        EXPECT_EQ(flow->getSubFlows().entries(), subFlows.size()) << f.label;
        for (const std::string& s : subFlows) {
          ZVX_Sub_Flow* sub = flow->findSubFlow(ZVX_String(s.c_str()));
          ASSERT_NE(sub, nullptr);
          // Fresh records that take the sums, one each for input, output and the remaining nodes.
          ZVX_STIR si(0), so(0), sx(0);
          sub->getStatistics(&si, &so, &sx);
          EXPECT_EQ(si.getMessageCount(), 5) << "the sub-flow's input is its type-4 node";
          EXPECT_EQ(so.getMessageCount(), 5) << "its output the type-5 node";
          // TAX is the only Pricing node besides its input and output, so the rest is 5; PRICE
          // belongs to the flow itself and must not be added.
          EXPECT_EQ(sx.getMessageCount(), 5);
        }
      }
    }
    ZVX_STIR sumIn(0), sumOut(0), sumOther(0);
    reader.getStatistics(&sumIn, &sumOut, &sumOther);
    EXPECT_EQ(sumIn.getMessageCount(), in);
    EXPECT_EQ(sumOut.getMessageCount(), out);
    EXPECT_EQ(sumOther.getMessageCount(), other);
    // Guards the comparisons: with no input counted, the sums could agree at zero and prove
    // nothing.
    EXPECT_GT(in, 0);

    // A reset here zeroes what the plug-in sees; it counts on from zero.
    EXPECT_NE(command(socketPath, "counts"), "ok messages 0");
    // The plug-in is asked for its counts right before and after, which shows that the reset acts
    // on the shared segment and not on a copy held by the reader.
    reader.resetStatistics(1);
    EXPECT_EQ(command(socketPath, "counts"), "ok messages 0");
    EXPECT_NE(reader.lastResetTime(), 0u);
    ASSERT_EQ(command(socketPath, "send 2"), "ok");
    // The same reader goes through flush, read and initialisation again, so the sums that follow
    // must hold the new counts alone.
    reader.flush();
    ASSERT_EQ(reader.readStatsArea(0), ZVX_RC_OK);
    reader.initStatistics();
    ZVX_STIR afterIn(0), afterOut(0), afterOther(0);
    reader.getStatistics(&afterIn, &afterOut, &afterOther);
    // Dividing by the first 5 messages gives the number of running input nodes, and each has now
    // counted 2: a total of 10 becomes 10 / 5 * 2 = 4. Had the reset been lost, the old 5 per node
    // would still be included.
    EXPECT_EQ(afterIn.getMessageCount(), in / 5 * 2);

    // Events: none from before the first read; then each once, oldest first,
    // also after the data area wrapped (113 records at 16384 bytes).
    auto readEvents = [&reader] {
      ZVX_Ordered_Record_Set events;
      EXPECT_EQ(reader.getEvents(&events), ZVX_RC_OK);
      std::vector<uint32_t> ids;
      for (ZVX_Record* r : events.items()) {
        // The cast is unchecked and relies on getEvents() delivering event records only.
        const ZVX_EVIR* e = static_cast<const ZVX_EVIR*>(r);
        EXPECT_EQ(ZVX_Narrow(e->getEventMsg()), "Flow event at node " + ZVX_Narrow(e->getNode()));
        // The thread identifier carries the running number of the posted event, which is how
        // order, gaps and repeats show up in the comparison.
        ids.push_back(e->getThreadID());
      }
      // The set does not free its records when it is destroyed, so they are deleted here, after
      // their numbers have been copied out.
      events.clearAndDestroy();
      return ids;
    };
    ASSERT_EQ(command(socketPath, "post 3"), "ok posted 3") << zvxtest::readFile(root + "/plugin.out");
    // The first call only fixes the starting point: events 1 to 3 are passed over, and the next
    // one delivered is number 4.
    EXPECT_TRUE(readEvents().empty());
    std::vector<uint32_t> expected;
    // Each batch of 50 is read before the next is posted, so no unread event is overwritten, while
    // the total of 153 exceeds the 113 records the area holds.
    for (uint32_t round = 0; round < 3; ++round) {
      ASSERT_EQ(command(socketPath, "post 50"), "ok posted 50");
      expected.clear();
      // Round 0 expects 4 to 53, round 1 expects 54 to 103, and round 2 expects 104 to 153, the
      // round in which the area wraps.
      for (uint32_t s = 4 + 50 * round; s < 54 + 50 * round; ++s) expected.push_back(s);
      EXPECT_EQ(readEvents(), expected) << "round " << round;
    }
    // With nothing posted since the last read, no event may come a second time.
    EXPECT_TRUE(readEvents().empty());

    // Counting over time at the rate set on the control socket.
    reader.resetStatistics(1);
    // The counts were just reset and no send follows, so a count above zero can only come from the
    // rate.
    ASSERT_EQ(command(socketPath, "rate 500"), "ok");
    std::string counts;
    for (int i = 0; i < 500 && (counts = command(socketPath, "counts")) == "ok messages 0"; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_NE(counts, "ok messages 0");
    // A bad argument is answered like an unknown command, with the whole line repeated.
    EXPECT_EQ(command(socketPath, "rate x"), "error unknown command: rate x");

    // Ended here while the reader is still attached, so that the exit code and the key file can be
    // checked at that moment.
    plugin.kill(SIGTERM);
    ASSERT_TRUE(plugin.wait(10000));
    EXPECT_EQ(plugin.exitCode(), 0);
    EXPECT_TRUE(shmtest::exists(keyFile)) << "the reader still has the segment";
  }
  // The reader's destructor has run by now, and it was the last one attached. IPC_STAT must fail
  // because the identifier no longer names a segment.
  struct shmid_ds ds;
  EXPECT_NE(::shmctl(shmid, IPC_STAT, &ds), 0) << "the last process removed the segment";
  EXPECT_FALSE(shmtest::exists(keyFile));
}

// The generated broker of the scale benchmark (10 groups x 25 flows x 100
// nodes) under a descriptor limit far below its 25,000 statistics records:
// the plug-in holds a record's lock only while it writes that record.
TEST(PluginProcess, ServesAGeneratedBrokerOf25000NodesUnderADescriptorLimit) {
  // A root of its own keeps this broker's configuration, socket and output apart from those of the
  // test above.
  const std::string root = shmtest::HostEnvironment::rootPath() + "/large";
  const std::string program = ZVX_BINARY_DIR "/tools/brokersim/plugin/brokersim-plugin";
  const std::string generator = ZVX_BINARY_DIR "/tools/brokersim/broker/brokersim-broker";
  ZVX_REQUIRE_SETUP(shmtest::exists(program) && shmtest::exists(generator), program + " and " + generator);
  std::string error;
  // The temporary directory named here is where the key file goes, so the claim below builds its
  // path from the same directory.
  ASSERT_TRUE(brokersim::layOutText("plugin memory 16777216 temp /var/zvx/tmp\n", root, false, error)) << error;
  std::string description;
  // 10 groups of 25 flows of 100 nodes make 25,000 nodes. The generator's output is the
  // description itself, and it is shown if the run fails.
  ASSERT_EQ(zvxtest::runProgram(generator, {generator, "--generate", "LARGEBRK", "10", "25", "100"}, {}, &description),
            0)
      << description;
  const std::string descFile = root + "/large.desc";
  zvxtest::writeFile(descFile, description);
  brokersim::SimBroker generated;
  ASSERT_TRUE(brokersim::parseDescription(description, generated, error)) << error;
  // Composed by hand from the temporary directory, the broker's UUID and the key file's suffix.
  const zvxtest::KeyClaim key(root + "/var/zvx/tmp/" + generated.uuid + ".zvxcshme");
  ASSERT_TRUE(key.ok());
  const std::string socketPath = root + "/plugin.sock";
  const std::string out = root + "/plugin.out";
  struct rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // A child process inherits its limits, so the test lowers its own, starts the plug-in and then
  // puts it back. Only the soft limit changes; lowering the hard one could not be undone without
  // privileges.
  struct rlimit few = saved;
  few.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);
  // ZVX_RUN_DIR points at the root, where the trace log is looked for at the end.
  zvxtest::Process plugin = zvxtest::spawn(program, {program, descFile, "--control", socketPath},
                                           {{"ZVX_HOST_ROOT", root}, {"ZVX_RUN_DIR", root}}, out);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  ASSERT_TRUE(zvxtest::waitForPath(socketPath, 60000)) << zvxtest::readFile(out);
  // Waiting on the process serves as the pause between looks, and it ends the loop early if the
  // plug-in exits before it is ready.
  for (int i = 0; i < 6000 && zvxtest::readFile(out).find("ready") == std::string::npos && !plugin.wait(10); ++i) {
  }
  ASSERT_NE(zvxtest::readFile(out).find("ready"), std::string::npos) << zvxtest::readFile(out);
  EXPECT_EQ(command(socketPath, "counts"), "ok messages 0");
  ASSERT_EQ(command(socketPath, "send 2"), "ok");
  // 25,000 nodes times 2 messages; a record skipped for want of a descriptor would lower the sum.
  EXPECT_EQ(command(socketPath, "counts"), "ok messages 50000");
  ASSERT_EQ(command(socketPath, "reset"), "ok");
  ASSERT_EQ(command(socketPath, "send 1"), "ok");
  // One message per node after the reset gives 25,000; without the reset it would be 75,000.
  EXPECT_EQ(command(socketPath, "counts"), "ok messages 25000");
  EXPECT_EQ(command(socketPath, "post 3"), "ok posted 3");
  plugin.kill(SIGTERM);
  ASSERT_TRUE(plugin.wait(30000));
  EXPECT_EQ(plugin.exitCode(), 0);
  // Read after the exit, when the plug-in can add nothing more to the log.
  EXPECT_EQ(zvxtest::readFile(root + "/trace.log").find("OpenMutex"), std::string::npos)
      << "no lock file failed to open";
}

// Needs no plug-in process: it checks only the files laid out and the lines the parser refuses.
TEST(PluginHostFixture, LaysOutThePluginConfiguration) {
  zvxtest::TempDir root;
  std::string error;
  ASSERT_TRUE(brokersim::layOutText("plugin memory 65536 temp /var/zvx/tmp\n", root.path(), false, error)) << error;
  // The directory appears in the file as described, without the test's root in front, although it
  // is created under that root.
  EXPECT_EQ(zvxtest::readFile(root.path() + "/opt/trbx/lil/zvxpnode.cfg"),
            "# broker monitor plug-in\nZVXMemorySize 65536\nZVXTempDirectory /var/zvx/tmp\n");
  struct stat st;
  ASSERT_EQ(::stat((root.path() + "/var/zvx/tmp").c_str(), &st), 0);
  // The mask strips the file type and leaves the permission bits: full access for owner and group,
  // none for others.
  EXPECT_EQ(st.st_mode & 0777, 0770u);
  brokersim::HostDescription d;
  // In turn: a value missing, a size that is no number, a directory that is not absolute, and an
  // unknown keyword.
  for (const char* bad : {"plugin memory\n", "plugin memory x\n", "plugin temp relative\n", "plugin size 1\n"})
    EXPECT_FALSE(brokersim::parseDescription(bad, d, error)) << bad;
}
