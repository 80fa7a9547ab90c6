// vx_xa as a program: exit statuses of its command lines, the parameter file
// that "-p" writes, "-p" then "-g", refused files, and the instance files of
// "-r" and "-i".
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <functional>
#include <thread>

#include "xa_fixture.h"
#include "zvx_process.h"
#include "zvx_translator.h"

using xatest::Result;
using xatest::XaTest;

namespace {

// Checks the translator at two levels: one group of tests runs vx_xa as a child process on files
// seeded in a fresh directory and judges exit status, output and the files left behind; the other
// calls the translator classes directly. CommandLineTest seeds the files and builds managed system
// names, and its table tests call SetUp() again between cases because the cases change those
// files. Unremovable lives inside a test body, so its lock is undone before the fixture deletes
// the directory. The in-process stream tests feed text through a pipe and look at the records it
// fills.
const char* kUsageFirstLine = "Usage (where MSN is the Managed System Name):\n";

// Makes a file impossible to remove (immutable as root, else a read-only
// directory); undone by the destructor.
class Unremovable {
 public:
  // Root passes directory permission checks, so a read-only directory would not stop it; the
  // immutable flag does. Other users normally cannot set that flag, but for them a directory
  // without write permission is enough.
  Unremovable(const std::string& file, const std::string& dir) : file_(file), dir_(dir) {
    if (geteuid() == 0) {
      int fd = open(file.c_str(), O_RDONLY);
      int flags = 0;
      if (fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        // The flags are read first and written back with one bit added, so the attributes the file
        // already has stay as they are.
        flags |= FS_IMMUTABLE_FL;
        // Set only when the change took effect, so the destructor undoes nothing that was not done
        // and ok() can report a file system without the flag.
        set_ = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
      }
      if (fd >= 0) close(fd);
    } else {
      // Removing a name needs write permission on its directory, not on the file, so 0500 goes on
      // the directory.
      set_ = chmod(dir.c_str(), 0500) == 0;
    }
  }
  // Has to run before the fixture's destructor, which could not delete the tree while the lock
  // holds. A local object in the test body gives that order.
  ~Unremovable() {
    if (!set_) return;
    if (geteuid() == 0) {
      int fd = open(file_.c_str(), O_RDONLY);
      int flags = 0;
      if (fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        flags &= ~FS_IMMUTABLE_FL;
        ioctl(fd, FS_IOC_SETFLAGS, &flags);
      }
      if (fd >= 0) close(fd);
    } else {
      // Gives the owner full access again, which is enough to delete the content; the directory's
      // earlier mode is not recorded.
      chmod(dir_.c_str(), 0700);
    }
  }
  bool ok() const { return set_; }

 private:
  std::string file_, dir_;
  bool set_ = false;
};

// The empty instance name stands for the default instance, the one kept in zvx.xml. A "-p" with a
// named MSN takes the same text, so the stream's empty name does not get in its way.
const std::string kStream =
    "instance \"\"\n[ZvxAgent]\ndiscoveryInterval = \"120\"\n[MonitorBroker \"B1\"]\nalias = \"a1\"\n";

// Holds a default configuration, its backup and one named instance, so that "-p", "-g", "-r" and
// "-i" each have something to work on.
class CommandLineTest : public XaTest {
 protected:
  // Called by the framework and again by the table tests. Writing truncates and refills the three
  // files, which brings back their content, but it deletes nothing that a case added.
  void SetUp() override {
    xatest::writeFile(file("zvx.xml"), "<?xml version=\"1.0\"?>\n<ZvxAgent version=\"701\"\n>\n</ZvxAgent>");
    xatest::writeFile(file("zvxbkup.xml"), "<ZvxAgent version=\"701\"></ZvxAgent>");
    // The file is named after "inst1" while its agentId is "ab". Tests ask for msn("ab") and reach
    // this file, so the lookup goes by the attribute and not by the file name.
    xatest::writeFile(instanceFile("inst1"), "<ZvxAgent version=\"701\"\n agentId=\"ab\"\n>\n</ZvxAgent>");
  }
  std::string msn(const std::string& instance = "") const {
    // With host "h", msn() gives "h:ZVXA" and msn("ab") gives "ab:h:ZVXA".
    return instance.empty() ? host + ":ZVXA" : instance + ":" + host + ":ZVXA";
  }
};

// One directory serves the whole table, so the loop repairs what a case left behind before it
// starts the next one.
TEST_F(CommandLineTest, ExitStatuses) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string input;
    int status;
    // Runs after SetUp() and before the program, for cases that need the seeded files altered;
    // null when the seeded state will do.
    std::function<void()> setup;
  };
  // Carries agentId twice and stops inside the name of a broker tag. Its case asks for "bt" and
  // expects 6, not the 2 of an unknown instance, so the file must be found by its second agentId
  // and then fail to parse.
  const std::string badTag = "<ZvxAgent agentId=\"ab\" version=\"701\"\n agentId=\"bt\"\n><MonitorBroker name=\"B";
  // Status 1 stands for a wrong command line, 2 for an MSN that leads to no instance, 4 for a
  // stream that cannot be used and 6 for trouble with names, values or files. The overlong stream
  // has (1 << 20) + 1 = 1048577 bytes, and as it is all "#" it holds no instance either.
  std::vector<Case> cases = {
      {"no option", {}, "", 1, nullptr},
      {"unknown option", {"-x"}, "", 1, nullptr},
      {"upper case option", {"-P"}, "", 1, nullptr},
      {"option as a word", {"-get", msn()}, "", 1, nullptr},
      {"three arguments", {"-g", msn(), "more"}, "", 1, nullptr},
      {"-g without an MSN", {"-g"}, "", 1, nullptr},
      {"-r without an MSN", {"-r"}, "", 1, nullptr},
      {"-i without an MSN", {"-i"}, "", 1, nullptr},
      {"-i default", {"-i", msn()}, "", 0, nullptr},
      {"-i named", {"-i", msn("ab")}, "", 0, nullptr},
      {"-i empty MSN", {"-i", ""}, "", 2, nullptr},
      {"-i no such instance", {"-i", msn("zz")}, "", 2, nullptr},
      {"-g default", {"-g", msn()}, "", 0, nullptr},
      {"-g no such instance", {"-g", msn("zz")}, "", 2, nullptr},
      {"-g file ends inside a tag", {"-g", msn("bt")}, "", 6,
       [&] { xatest::writeFile(instanceFile("broken"), badTag); }},
      {"-p default", {"-p"}, kStream, 0, nullptr},
      {"-p named existing", {"-p", msn("ab")}, kStream, 0, nullptr},
      {"-p no such instance", {"-p", msn("zz")}, kStream, 2, nullptr},
      {"-p unparsable stream", {"-p"}, "garbage\n", 4, nullptr},
      {"-p stream without an instance", {"-p"}, "", 4, nullptr},
      {"-p stream too long", {"-p"}, std::string((1 << 20) + 1, '#'), 4, nullptr},
      {"-p instance name with a slash", {"-p"}, "instance \"a/b\"\n[ZvxAgent]\n", 6, nullptr},
      {"-p instance name ..", {"-p"}, "instance \"..\"\n[ZvxAgent]\n", 6, nullptr},
      {"-p instance name ../evil", {"-p"}, "instance \"../evil\"\n[ZvxAgent]\n", 6, nullptr},
      {"-p instance name inst/x", {"-p"}, "instance \"inst/x\"\n[ZvxAgent]\n", 6, nullptr},
      {"-g not a managed system name", {"-g", "ZVXA"}, "", 2, nullptr},
      {"-p value XML cannot hold", {"-p"}, "instance \"\"\n[ZvxAgent]\nholdTimeForQuery = \"\\x01\"\n", 6, nullptr},
      {"-p file cannot be replaced", {"-p"}, kStream, 6,
       [&] {
         std::filesystem::remove(file("zvx.xml"));
         // A file cannot be renamed over a directory, and the inner directory also keeps this one
         // from being removed as an empty one.
         std::filesystem::create_directories(file("zvx.xml") + "/inner");
       }},
      {"-r named", {"-r", msn("ab")}, "", 0, nullptr},
      {"-r default restores", {"-r", msn()}, "", 0, nullptr},
      {"-r no such instance", {"-r", msn("zz")}, "", 2, nullptr},
      {"-r default without a backup", {"-r", msn()}, "", 6,
       [&] { std::filesystem::remove(file("zvxbkup.xml")); }},
  };
  for (Case& c : cases) {
    std::error_code ec;
    // The case that puts a directory at zvx.xml would otherwise make SetUp() fail to write the
    // file for the cases after it.
    if (std::filesystem::is_directory(file("zvx.xml"))) std::filesystem::remove_all(file("zvx.xml"), ec);
    SetUp();
    if (c.setup) c.setup();
    Result r = run(c.args, c.input);
    EXPECT_EQ(r.code, c.status) << c.what << "\n" << r.err;
    bool usage = c.status == 1;
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test. Comparing with the flag checks both directions: usage text on status 1, and none at
    // the start of the error output on the others.
    EXPECT_EQ(r.err.rfind(kUsageFirstLine, 0) == 0, usage) << c.what << "\n" << r.err;
    if (usage) {
      EXPECT_EQ(r.out, "") << c.what;
    }
    // Every other failure says why: the stream's documented error, or vx_xa's own.
    if (c.status > 1) {
      EXPECT_TRUE(r.err.rfind("vx_xa: ", 0) == 0 || r.err.rfind("Error line(127): ", 0) == 0) << c.what << "\n"
                                                                                            << r.err;
      // The prefix "vx_xa: " is 7 characters long with its own ": " at index 5, so a search from 7
      // asks for a second one, between the subject and its reason.
      EXPECT_NE(r.err.find(": ", 7), std::string::npos) << c.what << ": the reason\n" << r.err;
    }
    // The broken file also carries agentId "ab", so it must be gone before later cases look for
    // that instance.
    std::filesystem::remove(instanceFile("broken"), ec);
  }
}

// A file that "-p" or "-r" replaces keeps who owns it and who may read it,
// so an agent running as its own user still reads what root rewrote; a new
// instance file is private to the caller.
TEST_F(CommandLineTest, ReplacedFilesKeepTheirOwnerGroupAndMode) {
  // Only a privileged process can give a file to another user, so the foreign ids are used as root
  // alone. Without root the owner checks still run, but with ids that a newly created file would
  // have as well.
  const bool root = geteuid() == 0;
  // As root a foreign owner; otherwise the caller's own ids.
  const uid_t owner = root ? 4242 : geteuid();
  const gid_t group = root ? 4343 : getegid();
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string input;
    std::string path;
    mode_t mode;
  };
  const std::string newInstance = "instance \"newone\"\n[ZvxAgent]\ndiscoveryInterval = \"120\"\n";
  // None of the modes is 0600, the mode of a new instance file, so a mode that was kept cannot be
  // mistaken for a fresh one.
  const Case cases[] = {
      {"-p default", {"-p"}, kStream, file("zvx.xml"), 0640},
      {"-p named", {"-p", msn("ab")}, kStream, instanceFile("inst1"), 0644},
      {"-r default restores", {"-r", msn()}, "", file("zvx.xml"), 0604},
  };
  for (const Case& c : cases) {
    // Rewriting a file in place keeps the owner and mode that the previous case gave it, so both
    // are set anew below.
    SetUp();
    ASSERT_EQ(chown(c.path.c_str(), owner, group), 0) << c.what;
    ASSERT_EQ(chmod(c.path.c_str(), c.mode), 0) << c.what;
    Result r = run(c.args, c.input);
    ASSERT_EQ(r.code, 0) << c.what << "\n" << r.err;
    struct stat st;
    // Looks at the path itself, so a link left there would not pass with the attributes of its
    // target.
    ASSERT_EQ(lstat(c.path.c_str(), &st), 0) << c.what;
    EXPECT_EQ(st.st_uid, owner) << c.what;
    EXPECT_EQ(st.st_gid, group) << c.what;
    EXPECT_EQ(st.st_mode & 07777, c.mode) << c.what;
  }
  // Without an MSN the name in the stream decides the file, and as no "newone" file exists yet,
  // there is nothing to take an owner or mode from.
  Result r = run({"-p"}, newInstance);
  ASSERT_EQ(r.code, 0) << r.err;
  struct stat st;
  ASSERT_EQ(lstat(instanceFile("newone").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, geteuid());
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(CommandLineTest, RemovalThatFailsExitsWithThree) {
  Unremovable lock(instanceFile("inst1"), config);
  // Without the lock in force the removal could succeed, and a status of 3 could not be expected.
  ZVX_REQUIRE_SETUP(lock.ok(), "a file that cannot be removed (immutable flag, or a read-only directory)");
  Result r = run({"-r", msn("ab")});
  EXPECT_EQ(r.code, 3) << r.err;
}

// Compares the whole text, so any change of wording, spacing or line count has to be made here
// too. Its first line is the one in kUsageFirstLine.
TEST_F(CommandLineTest, UsageTextIsTheNineLines) {
  Result r = run({});
  EXPECT_EQ(r.err,
            "Usage (where MSN is the Managed System Name):\n"
            "  -p <MSN>  #Sets the config for the given instance. <MSN> can be left blank\n"
            "            #for a single instance agent, or when creating a new agent instance\n"
            "  -g <MSN>  #Gets the config for the given instance. <MSN> is required; the\n"
            "            #default instance's is <host>:ZVXA.\n"
            "  -r <MSN>  #Removes the configuration for the given agent instance\n"
            "  -i <MSN>  #Returns the agent's instance name from the given MSN. This can be\n"
            "            #used to start/stop agent instances. Agents that do not support\n"
            "            #multiple instances return nothing.\n");
}

TEST_F(CommandLineTest, FailedStepsWriteNothing) {
  // The seeded content, compared after each refused "-p": a stream must be found good before the
  // file is touched.
  std::string before = xatest::readFile(file("zvx.xml"));
  Result r = run({"-p"}, "instance \"\"\n[ZvxAgent]\nk = \"unterminated\n");
  EXPECT_EQ(r.code, 4);
  EXPECT_NE(r.err.find("Error line(127): Error parsing config stream\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("line 3:"), std::string::npos) << r.err;
  EXPECT_EQ(xatest::readFile(file("zvx.xml")), before);
  r = run({"-p"}, "");
  // Full equality shows that a stream with no instance is reported by these two lines and nothing
  // else.
  EXPECT_EQ(r.err, "Error line(127): Error parsing config stream\nthe stream holds no instance\n") << "alone";
  EXPECT_EQ(xatest::readFile(file("zvx.xml")), before);
  r = run({"-g", msn("zz")});
  EXPECT_EQ(r.out, "");
  // Temporaries are written beside their target with ".tmp." in the name, so one left by a failed
  // run would show up in this directory.
  for (auto& e : std::filesystem::directory_iterator(config))
    EXPECT_EQ(e.path().filename().string().find(".tmp."), std::string::npos) << e.path();
}

TEST_F(CommandLineTest, TraceDumpAtTheEndOfEveryRun) {
  // Handed to the child by run() through its environment, so it has to be set before the call.
  trace = "ZVX_Translator::dumpObject=0x01";
  // Even a run that ends with the usage text dumps its object, with no sections counted.
  run({});
  std::string t = xatest::readFile(root + "/trace.log");
  EXPECT_NE(t.find("Instance name: "), std::string::npos) << t;
  EXPECT_NE(t.find("Number of section MONITORBROKER: 0"), std::string::npos) << t;
  EXPECT_NE(t.find("Number of section CONNECTQUEUEMANAGER: 0"), std::string::npos) << t;
  // The second run is then judged by its own output, not by text the first one left.
  std::filesystem::remove(root + "/trace.log");
  run({"-g", msn("ab")});
  t = xatest::readFile(root + "/trace.log");
  // Asked for as "ab" but dumped as "inst1": the instance name comes from the file name and the
  // agentId stays a separate field.
  EXPECT_NE(t.find("Instance name: inst1"), std::string::npos) << t;
  EXPECT_NE(t.find("  agentId......[ab]"), std::string::npos) << t;
  EXPECT_NE(t.find("  version......[701]"), std::string::npos) << t;
}

}  // namespace


namespace {

TEST(Translator, ResultCodesMapToExitStatuses) {
  // Pairs of result code and exit status. Codes 1, 2, 3 and 8 become 4, codes 4 to 7 become 6, and
  // 9 and 10 have statuses of their own. Neighbours such as 11, 99, 101 and -1 show that codes
  // without a mapping end as 1, like 100.
  const int expected[][2] = {{0, 0}, {1, 4}, {2, 4}, {3, 4}, {8, 4}, {4, 6}, {5, 6}, {6, 6}, {7, 6},
                             {9, 3}, {10, 2}, {100, 1}, {-1, 1}, {11, 1}, {99, 1}, {101, 1}};
  for (const auto& e : expected) EXPECT_EQ(Translator::convertReturnCode(e[0]), e[1]) << e[0];
}

TEST(Translator, CommandLineSetsModeAndMsn) {
  struct Case {
    std::vector<std::string> args;
    int result;
    int mode;
    // Null and "" are different results: "-p" alone leaves no MSN, while "-r" followed by an empty
    // argument gives an empty one.
    const char* msn;  // null: none
  } cases[] = {
      {{"vx_xa", "-p"}, 0, Translator::kModePut, nullptr},
      {{"vx_xa", "-g", "h:ZVXA"}, 0, Translator::kModeGet, "h:ZVXA"},
      {{"vx_xa", "-r", ""}, 0, Translator::kModeRemove, ""},
      {{"vx_xa", "-i", "x"}, 0, Translator::kModeInstance, "x"},
      {{"vx_xa"}, 100, Translator::kModeNone, nullptr},
      {{"vx_xa", "-I", "x"}, 100, Translator::kModeNone, nullptr},
      {{"vx_xa", "-p", "a", "b"}, 100, Translator::kModeNone, nullptr},
  };
  for (Case& c : cases) {
    // Holds pointers into the strings of c.args, which therefore must outlive the parsing. The
    // closing null follows the convention of main() and is not part of the count passed.
    std::vector<char*> argv;
    for (auto& a : c.args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // A new object for each case, so a refused command line is seen to leave kModeNone and not the
    // mode of the case before.
    ZVX_Translator t;
    testing::internal::CaptureStderr();
    EXPECT_EQ(t.parseCommand(static_cast<int>(c.args.size()), argv.data()), c.result);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.empty(), c.result == 0);
    EXPECT_EQ(t.getMode(), c.mode);
    if (c.msn)
      EXPECT_STREQ(t.getMsn(), c.msn);
    else
      EXPECT_EQ(t.getMsn(), nullptr);
  }
}

// The stream into the records, read from a pipe that delivers it in pieces.
TEST(Translator, StreamArrivingInPiecesFillsTheRecords) {
  // Repeats what should count once or be ignored: agentId and version in the stream, a second
  // [ZvxAgent], a second instance. Brokers repeat a name, and one queue manager has no ID.
  const std::string stream =
      "instance \"inst9\"\n"
      "[ZvxAgent]\nholdTimeForQuery = \"7\"\nagentId = \"ignored\"\nversion = \"1\"\n"
      "[ZvxAgent]\nholdTimeForQuery = \"8\"\ndiscoveryInterval = \"9\"\n"
      "[MonitorBroker \"B1\"]\nalias = \"a1\"\n"
      "[MonitorBroker \"B2\"]\n"
      "[MonitorBroker \"B3\"]\nrefreshInterval = \"n/a\"\n"
      "[MonitorBroker \"B3\"]\n"
      "[ConnectQueueManager \"Q1\"]\nreplyQueueModel = \"M\"\n"
      "[ConnectQueueManager]\n"
      "instance \"other\"\n[MonitorBroker \"X\"]\n";
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::thread writer([&] {
    // Seven bytes at a time do not line up with the lines, so the reader gets names and values cut
    // in the middle and has to join them. The last piece is whatever remains.
    for (size_t i = 0; i < stream.size(); i += 7) {
      ssize_t n = write(fds[1], stream.data() + i, std::min<size_t>(7, stream.size() - i));
      (void)n;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // Closing the write end is what gives the reader its end of file; without it the read would
    // wait forever.
    close(fds[1]);
  });
  // The directory does not exist, so the call below has to succeed without opening a file there;
  // only the path it builds is checked.
  setenv("ZVX_CONFIG_DIR", "/nonexistent/config", 1);
  ZVX_Translator t;
  t.setStreams(fds[0], stdout);
  EXPECT_EQ(t.readConfigFromAPI(nullptr), 0);
  // Joined before the read end is closed, because a write to a pipe without a reader raises
  // SIGPIPE and would end the test program.
  writer.join();
  close(fds[0]);
  unsetenv("ZVX_CONFIG_DIR");

  EXPECT_TRUE(t.getInstanceNameText() == "inst9");
  // The instance name takes the place of the "ignored" that the stream gave, just as version
  // becomes 701 and not 1.
  EXPECT_TRUE(t.agentRecord().agentId == "inst9");
  EXPECT_TRUE(t.agentRecord().version == "701");
  EXPECT_TRUE(t.agentRecord().holdTimeForQuery == "7");
  // The second [ZvxAgent] is dropped whole: its 9 is not merged in, although the first section
  // left this field empty.
  EXPECT_TRUE(t.agentRecord().discoveryInterval == "");
  EXPECT_EQ(t.getFileName().str(), "/nonexistent/config/" + zvx_xa::localShortHostName() + "_vx_inst9.xml");
  std::string names;
  for (const MonitorBroker& b : t.brokerRecords()) names += b.name.str() + "(" + b.alias.str() + b.refreshInterval.str() + ")";
  // Records come out in reverse order of the stream, and both B3 sections stay. The later one,
  // without entries, is first; "X" is absent because it belongs to the second instance.
  EXPECT_EQ(names, "B3()B3(n/a)B2()B1(a1)");
  // Stops the test here if the count is wrong, since front() and back() need a list that is not
  // empty.
  ASSERT_EQ(t.getNumConnectQueueManagers(), 2u);
  EXPECT_TRUE(t.queueManagerRecords().front().name == "");
  EXPECT_TRUE(t.queueManagerRecords().back().replyQueueModel == "M");
}

TEST(Translator, StreamWithoutAgentSectionLeavesVersionEmpty) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::string stream = "instance \"\"\n[MonitorBroker \"B\"]\n";
  // The text is short enough for the pipe's buffer, so it can be written in full before anyone
  // reads and no thread is needed.
  ASSERT_EQ(write(fds[1], stream.data(), stream.size()), static_cast<ssize_t>(stream.size()));
  close(fds[1]);
  ZVX_Translator t;
  t.setStreams(fds[0], stdout);
  EXPECT_EQ(t.readConfigFromAPI(nullptr), 0);
  close(fds[0]);
  // The version is filled in by handling a [ZvxAgent] section, not by reading a stream as such.
  EXPECT_TRUE(t.agentRecord().version == "");
  // "/zvx.xml" has 8 characters, so a shorter name would make the substr() below start before the
  // string and throw.
  EXPECT_TRUE(t.getFileName().str().size() > 7);
  EXPECT_EQ(t.getFileName().str().substr(t.getFileName().str().size() - 8), "/zvx.xml");
}

}  // namespace
