// zvxdebug as an operator runs it, against a broker registry laid out under a
// host root of its own, segments written by the simulated plug-in and
// segments forged here: one section per broker in the registry's order with
// the dumps of its three areas (byte for byte what the segment holds), no
// line for entries that are not brokers, unknown UUIDs and missing segments
// named, a corrupt segment reported and the other brokers still dumped, and
// every file, segment and statistic left as it was. In-process, the
// library's allocation-failure and missing-registry paths.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <zvxfw/duv1.h>

#include "brokersim_host.h"
#include "zvx_debug.h"
#include "zvx_e2e.h"
#include "zvx_hostroot.h"
#include "zvx_key_claim.h"
#include "zvx_new.h"
#include "zvx_process.h"
#include "zvx_test_support.h"

namespace {

const std::string kTool = ZVX_BINARY_DIR "/debug/zvxdebug";
const std::string kPlugin = ZVX_BINARY_DIR "/tools/brokersim/plugin/brokersim-plugin";
constexpr uint32_t kAreaSize = 4096;
const char* const kRegistry = "/var/trbx/registry";

// The plug-in configuration of every host: the area size and the broker
// temporary directory (key files, lock files, area names).
const char* const kHostPrefix = "plugin memory 4096 temp /var/zvx/tmp\n";

struct TraceLine {
  std::string unit;
  std::string text;
};

// Records of the trace file: "stamp [thread] unit: text".
std::vector<TraceLine> readTrace(const std::string& path) {
  std::vector<TraceLine> out;
  for (const std::string& line : zvxtest::readLines(path)) {
    const size_t thread = line.find("] ");
    const size_t colon = thread == std::string::npos ? thread : line.find(": ", thread + 2);
    if (colon == std::string::npos) continue;
    out.push_back({line.substr(thread + 2, colon - thread - 2), line.substr(colon + 2)});
  }
  return out;
}

bool holds(const std::vector<TraceLine>& trace, const std::string& unit, const std::string& text) {
  for (const TraceLine& l : trace)
    if (l.unit == unit && l.text == text) return true;
  return false;
}

// One broker's part of the trace: the tool's line that opens it and every
// line up to the next such line.
struct Section {
  std::string head;
  std::vector<TraceLine> body;
};

bool opensSection(const TraceLine& l) {
  return l.unit == "zvxdebug" && (l.text.rfind("Broker ", 0) == 0 || l.text.rfind("Unknown UUID for broker ", 0) == 0);
}

std::vector<Section> sectionsOf(const std::vector<TraceLine>& trace) {
  std::vector<Section> out;
  for (const TraceLine& l : trace) {
    if (opensSection(l))
      out.push_back({l.text, {}});
    else if (!out.empty())
      out.back().body.push_back(l);
  }
  return out;
}

std::vector<std::string> headsOf(const std::vector<Section>& sections) {
  std::vector<std::string> heads;
  for (const Section& s : sections) heads.push_back(s.head);
  return heads;
}

const Section* sectionOf(const std::vector<Section>& sections, const std::string& head) {
  for (const Section& s : sections)
    if (s.head == head) return &s;
  return nullptr;
}

// The lines of a section without the hexadecimal lines of the dumps and the
// model's error lines (those of a broker's construction come before its
// section opens; tests look for them in the whole trace).
std::vector<std::string> linesOf(const Section& s) {
  std::vector<std::string> out;
  for (const TraceLine& l : s.body)
    if (l.text.rfind("| 0X", 0) != 0 && l.text.rfind("Function ", 0) != 0 && l.text.rfind("Segment ", 0) != 0)
      out.push_back(l.text);
  return out;
}

// The bytes a section's dump shows for the area named name: the hexadecimal
// lines after "Area : name".
std::vector<unsigned char> dumpedArea(const Section& s, const std::string& name) {
  std::vector<unsigned char> bytes;
  bool in = false;
  for (const TraceLine& l : s.body) {
    if (l.text.rfind("| 0X", 0) != 0) {
      in = l.text == "Area : " + name;
      continue;
    }
    if (!in) continue;
    // "| 0XADDR | hex | text |"
    const size_t from = l.text.find(" | ") + 3;
    const size_t to = l.text.find(" | ", from);
    for (size_t i = from; i + 1 < to; i += 3)
      if (l.text[i] != ' ') bytes.push_back(static_cast<unsigned char>(std::stoi(l.text.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// A broker's segment as the test reads it (attached read-only for the copy).
std::vector<unsigned char> segmentBytes(const std::string& keyFile) {
  const key_t key = ::ftok(keyFile.c_str(), 1);
  const int id = key == -1 ? -1 : ::shmget(key, 0, 0);
  struct shmid_ds ds;
  if (id < 0 || ::shmctl(id, IPC_STAT, &ds) != 0) return {};
  void* at = ::shmat(id, nullptr, SHM_RDONLY);
  if (at == reinterpret_cast<void*>(-1)) return {};
  const unsigned char* p = static_cast<const unsigned char*>(at);
  std::vector<unsigned char> bytes(p, p + ds.shm_segsz);
  ::shmdt(at);
  return bytes;
}

// The block with eyecatcher eye, found by walking the blocks after the
// segment header.
std::vector<unsigned char> blockOf(const std::vector<unsigned char>& segment, const char* eye) {
  for (size_t at = 32; at + 32 <= segment.size();) {
    uint32_t size = 0;
    std::memcpy(&size, &segment[at + 12], 4);
    if (size < 32 || size > segment.size() - at) break;
    if (std::memcmp(&segment[at], eye, 8) == 0)
      return std::vector<unsigned char>(segment.begin() + static_cast<long>(at),
                                        segment.begin() + static_cast<long>(at + size));
    at += size;
  }
  return {};
}

// A segment image: header and the three areas, each empty.
struct SegmentImage {
  std::vector<unsigned char> bytes = std::vector<unsigned char>(3 * kAreaSize + 32, 0);
  static constexpr size_t kStats = 32, kTemplates = 32 + kAreaSize, kData = 32 + 2 * kAreaSize;

  SegmentImage() {
    header(0, "zvxcshme", 3 * kAreaSize + 32, 3 * kAreaSize + 32, 3 * kAreaSize + 32);
    header(kStats, "zvxcstar", kAreaSize, 32, 32);
    header(kTemplates, "zvxcetar", kAreaSize, 32, 32);
    header(kData, "zvxcedar", kAreaSize, 32, 32);
  }
  void u32(size_t at, uint32_t v) { std::memcpy(&bytes[at], &v, 4); }
  void header(size_t at, const char* eye, uint32_t size, uint32_t next, uint32_t high) {
    std::memcpy(&bytes[at], eye, 8);
    u32(at + 8, 1);
    u32(at + 12, size);
    u32(at + 16, next);
    u32(at + 20, high);
  }
  // A record header of type at the area's first position whose first string
  // claims more characters than the area holds; next and high-water after it.
  void overrunningRecord(size_t area, uint32_t type) {
    std::memcpy(&bytes[area + 32], "RCRD", 4);
    u32(area + 32 + 8, type);
    u32(area + 32 + 12, 1700000000);
    u32(area + 32 + 40, 0x7FFFFFFF);
    u32(area + 16, 32 + 64);
    u32(area + 20, 32 + 64);
  }
};

// A segment made here under a broker's key file (its key claimed) as a writer
// could leave it; removed with its key file at the end.
class ForgedSegment {
 public:
  ForgedSegment(std::string key, const std::vector<unsigned char>& image) : claim(key), keyFile(std::move(key)) {
    if (!claim.ok()) return;
    zvxtest::writeBrokerFile(keyFile);
    id = ::shmget(::ftok(keyFile.c_str(), 1), image.size(), IPC_CREAT | IPC_EXCL | 0600);
    if (id < 0) return;
    void* at = ::shmat(id, nullptr, 0);
    std::memcpy(at, image.data(), image.size());
    ::shmdt(at);
  }
  ~ForgedSegment() {
    if (id >= 0) ::shmctl(id, IPC_RMID, nullptr);
    ::unlink(keyFile.c_str());
  }
  ForgedSegment(const ForgedSegment&) = delete;
  ForgedSegment& operator=(const ForgedSegment&) = delete;
  bool made() const { return id >= 0; }

 private:
  const zvxtest::KeyClaim claim;
  std::string keyFile;
  int id = -1;
};

// A host root laid out for one test, the tool run against it, and the
// plug-ins started for it (stopped at the end).
class DumpHost {
 public:
  std::string root() const { return dir.path() + "/root"; }
  std::string tempDir() const { return root() + "/var/zvx/tmp/"; }
  std::string keyFile(const std::string& uuid) const { return tempDir() + uuid + ".zvxcshme"; }
  std::string area(const std::string& uuid, const char* suffix) const { return tempDir() + uuid + suffix; }

  bool layOut(const std::string& description, std::string& error) {
    return brokersim::layOutText(description, root(), false, error);
  }

  struct Run {
    int exitCode = -1;
    std::string output;  // standard output and error
    std::vector<TraceLine> trace;
  };

  Run run(const std::vector<std::string>& args = {}, const std::string& traceLevels = "") {
    const std::string trace = dir.file("trace-" + std::to_string(++runs) + ".log");
    zvxtest::Env env = {{"ZVX_HOST_ROOT", root()}, {"ZVX_TRACE_FILE", trace}, {"ZVX_RUN_DIR", dir.file("run")}};
    if (!traceLevels.empty()) env["ZVX_TRACE"] = traceLevels;
    std::vector<std::string> argv = {kTool};
    argv.insert(argv.end(), args.begin(), args.end());
    Run r;
    r.exitCode = zvxtest::runProgram(kTool, argv, env, &r.output);
    r.trace = readTrace(trace);
    return r;
  }

  // Starts the plug-in of a broker description ("broker NAME UUID" first),
  // its segment's key claimed first; false with its output when it does not
  // say "ready".
  bool startPlugin(const std::string& name, const std::string& description, std::string* why) {
    const std::string desc = dir.file(name + ".desc"), out = dir.file(name + ".out");
    std::istringstream first(description);
    std::string word, label, uuid;
    first >> word >> label >> uuid;
    claims.push_back(std::make_unique<zvxtest::KeyClaim>(keyFile(uuid)));
    if (!claims.back()->ok()) {
      if (why) *why = "no segment key of its own for " + uuid;
      return false;
    }
    zvxtest::writeFile(desc, description);
    const std::string socket = controlSocket(name);
    // Made in place from spawn's result: a copy's end would kill the process.
    plugins.emplace_back(
        new zvxtest::Process(zvxtest::spawn(kPlugin, {kPlugin, desc, "--control", socket}, {{"ZVX_HOST_ROOT", root()}}, out)));
    const bool ready = zvxtest::eventually(
        [&] { return zvxtest::readFile(out).find("ready") != std::string::npos && std::filesystem::exists(socket); },
        20000);
    if (!ready && why) *why = zvxtest::readFile(out);
    return ready;
  }
  std::string controlSocket(const std::string& name) const { return dir.file(name + ".sock"); }

  // Every path under the host root with its kind and size.
  std::map<std::string, std::string> files() const {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root(), ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      struct stat st;
      if (::lstat(it->path().c_str(), &st) != 0) continue;
      out[it->path().string()] = std::to_string(st.st_mode) + " " + std::to_string(st.st_size);
    }
    return out;
  }

  // The registry's entries in the order the directory lists them.
  std::vector<std::string> entries(const char* registry = kRegistry) const {
    std::vector<std::string> names;
    DIR* d = ::opendir((root() + registry).c_str());
    if (!d) return names;
    while (const dirent* e = ::readdir(d)) names.push_back(e->d_name);
    ::closedir(d);
    return names;
  }

  ~DumpHost() {
    for (auto& p : plugins) {
      p->kill(SIGTERM);
      p->wait(10000);
    }
  }

 private:
  zvxtest::TempDir dir;
  int runs = 0;
  std::vector<std::unique_ptr<zvxtest::KeyClaim>> claims;
  std::vector<std::unique_ptr<zvxtest::Process>> plugins;
};

std::string pluginBroker(const std::string& name, const std::string& uuid, const std::string& digit) {
  return "broker " + name + " " + uuid + "\n" +
         "group default e" + digit + "000000-0000-4000-8000-000000000001\n"
         "  flow Orders f" + digit + "000000-0000-4000-8000-000000000001\n"
         "    node ComYrdJXInputNode a" + digit + "000000-0000-4000-8000-000000000001 IN\n"
         "    node ComYrdComputeNode a" + digit + "000000-0000-4000-8000-000000000002 PRICE\n"
         "    node ComYrdJXOutputNode a" + digit + "000000-0000-4000-8000-000000000003 OUT\n";
}

#define REQUIRE_PROGRAMS()                                      \
  do {                                                          \
    ZVX_REQUIRE_SETUP(std::filesystem::exists(kTool), kTool);     \
    ZVX_REQUIRE_SETUP(std::filesystem::exists(kPlugin), kPlugin); \
  } while (0)

}  // namespace

TEST(DumpTool, OneSectionPerBrokerOfTheRegistryAndNothingChanged) {
  REQUIRE_PROGRAMS();
  DumpHost host;
  const std::string uuid1 = "b1000000-0000-4000-8000-000000000001", uuid2 = "b2000000-0000-4000-8000-000000000002";
  const std::string noSegment = "b3000000-0000-4000-8000-000000000003";
  std::string error;
  ASSERT_TRUE(host.layOut(std::string(kHostPrefix) +
                              "broker BRK1 trbx-new\n  uuid " + uuid1 + "\n"
                              "broker BRK2 trbx-new\n  uuid " + uuid2 + "\n"
                              "broker NOSEG trbx-new\n  uuid " + noSegment + "\n"
                              "broker EMPTY trbx-new\n  set BrokerUUID\n"
                              "broker NOFILE trbx-new\n  unset BrokerUUID\n"
                              "broker EVIL trbx-new\n  uuid ../../etc/passwd\n"
                              "broker OLDBRK trbx-old\n"
                              "configmgr Tolvance trbx-new\n"
                              "uns Persimmer trbx-new\n"
                              "file /var/trbx/registry/NOTES\n> not a broker\n",
                          error))
      << error;
  std::string why;
  ASSERT_TRUE(host.startPlugin("BRK1", pluginBroker("BRK1", uuid1, "1"), &why)) << why;
  ASSERT_TRUE(host.startPlugin("BRK2", pluginBroker("BRK2", uuid2, "2"), &why)) << why;
  ASSERT_EQ(zvxtest::controlCommand(host.controlSocket("BRK1"), "send 4"), "ok");
  ASSERT_EQ(zvxtest::controlCommand(host.controlSocket("BRK1"), "post 3"), "ok posted 3");
  // BRK2's data area starts again at its beginning several times: what is
  // left of older records past the writer's position is no fault.
  ASSERT_EQ(zvxtest::controlCommand(host.controlSocket("BRK2"), "post 200"), "ok posted 200");
  const std::string countsBefore = zvxtest::controlCommand(host.controlSocket("BRK1"), "counts");
  EXPECT_EQ(countsBefore, "ok messages 12");
  const std::vector<unsigned char> segment1 = segmentBytes(host.keyFile(uuid1));
  ASSERT_FALSE(segment1.empty());
  const auto filesBefore = host.files();

  // Arguments are ignored.
  const DumpHost::Run run = host.run({"--help", "BRK1"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(run.output, "") << "nothing on standard output or error";

  // One section per broker entry, in the directory's order; the components,
  // the file and the entry without "CurrentVersion" give no line.
  const std::map<std::string, std::string> expectedHead = {
      {"BRK1", "Broker     : BRK1"},
      {"BRK2", "Broker     : BRK2"},
      {"NOSEG", "Broker NOSEG unavailable"},
      {"EMPTY", "Unknown UUID for broker EMPTY"},
      {"NOFILE", "Unknown UUID for broker NOFILE"},
      {"EVIL", "Unknown UUID for broker EVIL"},
  };
  std::vector<std::string> heads;
  for (const std::string& name : host.entries())
    if (expectedHead.count(name)) heads.push_back(expectedHead.at(name));
  const std::vector<Section> sections = sectionsOf(run.trace);
  EXPECT_EQ(headsOf(sections), heads);
  EXPECT_TRUE(holds(run.trace, "zvxcglbl", "Function ftok failed. Error 2. No such file or directory."))
      << "why NOSEG is unavailable (error level)";

  // Each broker's three areas, each dumped whole, byte for byte as the
  // segment holds them.
  for (const auto& [name, uuid] : {std::pair{std::string("BRK1"), uuid1}, std::pair{std::string("BRK2"), uuid2}}) {
    SCOPED_TRACE(name);
    const Section* s = sectionOf(sections, "Broker     : " + name);
    ASSERT_NE(s, nullptr);
    const std::string stats = host.area(uuid, ".zvxcstar"), templates = host.area(uuid, ".zvxcetar"),
                      data = host.area(uuid, ".zvxcedar");
    EXPECT_EQ(linesOf(*s), (std::vector<std::string>{"Statistics area", "Area : " + stats, "Events area",
                                                     "Event templates", "Area : " + templates, "Event data",
                                                     "Area : " + data}));
    const std::vector<unsigned char> segment = segmentBytes(host.keyFile(uuid));
    for (const auto& [areaName, eye] : {std::pair{stats, "zvxcstar"}, std::pair{templates, "zvxcetar"},
                                        std::pair{data, "zvxcedar"}}) {
      const std::vector<unsigned char> block = blockOf(segment, eye);
      EXPECT_EQ(block.size(), kAreaSize) << eye;
      EXPECT_EQ(dumpedArea(*s, areaName), block) << eye;
    }
  }
  const Section* brk1 = sectionOf(sections, "Broker     : BRK1");
  ASSERT_NE(brk1, nullptr);
  const std::vector<unsigned char> events = dumpedArea(*brk1, host.area(uuid1, ".zvxcedar"));
  size_t records = 0;
  for (size_t i = 0; i + 4 <= events.size(); ++i) records += std::memcmp(&events[i], "RCRD", 4) == 0;
  EXPECT_EQ(records, 3u) << "the three events posted";

  // Nothing created, written or removed; the statistics not reset.
  EXPECT_EQ(host.files(), filesBefore);
  EXPECT_FALSE(std::filesystem::exists(host.keyFile(noSegment)));
  EXPECT_EQ(segmentBytes(host.keyFile(uuid1)), segment1);
  EXPECT_EQ(zvxtest::controlCommand(host.controlSocket("BRK1"), "counts"), countsBefore);

  // The tool's lines and the dumps are written at any level; the error line
  // needs the error level.
  const DumpHost::Run detailOnly = host.run({}, "*=0x01");
  EXPECT_EQ(detailOnly.exitCode, 0);
  const std::vector<Section> detailSections = sectionsOf(detailOnly.trace);
  EXPECT_EQ(headsOf(detailSections), heads);
  const Section* again = sectionOf(detailSections, "Broker     : BRK2");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(dumpedArea(*again, host.area(uuid2, ".zvxcstar")), blockOf(segmentBytes(host.keyFile(uuid2)), "zvxcstar"));
  EXPECT_FALSE(holds(detailOnly.trace, "zvxcglbl", "Function ftok failed. Error 2. No such file or directory."));
  EXPECT_EQ(host.files(), filesBefore);
}

TEST(DumpTool, CorruptSegmentIsReportedAndTheOtherBrokersDumped) {
  REQUIRE_PROGRAMS();
  struct Case {
    const char* name;
    std::function<void(SegmentImage&)> forge;
    // The section's lines, "%S", "%T" and "%D" standing for the statistics,
    // template and data area names; empty for an unavailable broker.
    std::vector<std::string> lines;
  };
  const std::vector<std::string> sound = {"Statistics area", "Area : %S", "Events area", "Event templates",
                                          "Area : %T", "Event data", "Area : %D"};
  auto with = [&sound](std::vector<std::string> extra) {
    std::vector<std::string> lines = sound;
    lines.insert(lines.end(), extra.begin(), extra.end());
    return lines;
  };
  const std::vector<Case> cases = {
      {"GOOD", [](SegmentImage&) {}, sound},
      {"FORGED", [](SegmentImage& i) { std::memcpy(i.bytes.data(), "zvxcshmX", 8); }, {}},
      {"SIZE", [](SegmentImage& i) { i.u32(12, 3 * kAreaSize + 32 + 4096); }, {}},
      {"OVERRUN", [](SegmentImage& i) { i.overrunningRecord(SegmentImage::kStats, 2); },
       with({"Area %S: the record at offset 32 is not whole; the walk ends there"})},
      {"EVENTDATA", [](SegmentImage& i) { i.overrunningRecord(SegmentImage::kData, 8); },
       with({"Area %D: the record at offset 32 is not whole; the walk ends there"})},
      {"HIGHWATER", [](SegmentImage& i) { i.u32(SegmentImage::kStats + 20, kAreaSize + 64); },
       with({"Area %S: high-water mark 4160 past the end of the area (4096 bytes)"})},
      {"BLOCK", [](SegmentImage& i) { i.u32(SegmentImage::kStats + 12, 0); },
       {"Statistics area unavailable", "Events area", "Event templates", "Area : %T", "Event data", "Area : %D",
        "Area %T unavailable", "Area %D unavailable"}},
  };
  DumpHost host;
  std::string description = kHostPrefix;
  for (size_t i = 0; i < cases.size(); ++i)
    description += std::string("broker ") + cases[i].name + " trbx-new\n  uuid c" + std::to_string(i) +
                   "000000-0000-4000-8000-000000000001\n";
  std::string error;
  ASSERT_TRUE(host.layOut(description, error)) << error;
  std::vector<std::unique_ptr<ForgedSegment>> segments;
  for (size_t i = 0; i < cases.size(); ++i) {
    SegmentImage image;
    cases[i].forge(image);
    segments.push_back(std::make_unique<ForgedSegment>(
        host.keyFile("c" + std::to_string(i) + "000000-0000-4000-8000-000000000001"), image.bytes));
    ZVX_REQUIRE_SETUP(segments.back()->made(), std::string("a segment for ") + cases[i].name);
  }
  const auto filesBefore = host.files();
  const DumpHost::Run run = host.run();
  EXPECT_EQ(run.exitCode, 0) << run.output;
  const std::vector<Section> sections = sectionsOf(run.trace);
  EXPECT_EQ(sections.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string uuid = "c" + std::to_string(i) + "000000-0000-4000-8000-000000000001";
    if (c.lines.empty()) {
      EXPECT_NE(sectionOf(sections, std::string("Broker ") + c.name + " unavailable"), nullptr);
      continue;
    }
    const Section* s = sectionOf(sections, std::string("Broker     : ") + c.name);
    ASSERT_NE(s, nullptr);
    std::vector<std::string> expected;
    for (std::string line : c.lines) {
      for (const auto& [mark, suffix] : {std::pair{"%S", ".zvxcstar"}, std::pair{"%T", ".zvxcetar"},
                                         std::pair{"%D", ".zvxcedar"}}) {
        const size_t at = line.find(mark);
        if (at != std::string::npos) line.replace(at, 2, host.area(uuid, suffix));
      }
      expected.push_back(line);
    }
    EXPECT_EQ(linesOf(*s), expected);
  }
  EXPECT_TRUE(holds(run.trace, "zvxcglbl", "Function zvxcshme failed. Error 22. Invalid argument."))
      << "why a forged header makes the broker unavailable";
  EXPECT_TRUE(holds(run.trace, "zvxcglbl",
                    "Segment " + host.keyFile("c1000000-0000-4000-8000-000000000001") +
                        " of 12320 bytes: its header is not a broker segment's (\"zvxcshmX\", size 12320, next 12320, "
                        "high-water 12320)"));
  EXPECT_TRUE(holds(run.trace, "zvxcglbl",
                    "Segment " + host.keyFile("c2000000-0000-4000-8000-000000000001") +
                        " of 12320 bytes: its header is not a broker segment's (\"zvxcshme\", size 16416, next 12320, "
                        "high-water 12320)"));
  EXPECT_TRUE(holds(run.trace, "zvxcglbl", "Function allocate failed. Error 22. Invalid argument."))
      << "why a block that cannot be walked over leaves its areas unavailable";
  EXPECT_EQ(host.files(), filesBefore);
}

TEST(DumpTool, RegistryThatCannotBeReadEndsWithStatusOne) {
  ZVX_REQUIRE_SETUP(std::filesystem::exists(kTool), kTool);
  for (const char* levels : {"*=0x80", "*=0x01"}) {
    SCOPED_TRACE(levels);
    DumpHost host;
    std::filesystem::create_directories(host.root());
    const DumpHost::Run run = host.run({}, levels);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.output, "zvxdebug: no broker registry can be read (" + host.root() + "/var/dunv/registry, " +
                              host.root() + "/var/trbx/registry): No such file or directory\n");
    const bool errors = std::string(levels) == "*=0x80";
    EXPECT_EQ(holds(run.trace, "zvxdebug", "Function opendir failed. Error 2. No such file or directory."), errors);
    EXPECT_TRUE(sectionsOf(run.trace).empty());
  }
}

TEST(DumpTool, TheDunvRegistryComesFirst) {
  ZVX_REQUIRE_SETUP(std::filesystem::exists(kTool), kTool);
  DumpHost host;
  std::string error;
  ASSERT_TRUE(host.layOut(std::string(kHostPrefix) +
                              "broker TBRK trbx-new\n  set BrokerUUID\n"
                              "file /var/dunv/registry/DBRK/CurrentVersion/BrokerUUID\n> zz-not-hex\n",
                          error))
      << error;
  const DumpHost::Run run = host.run();
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(headsOf(sectionsOf(run.trace)), std::vector<std::string>{"Unknown UUID for broker DBRK"});
  EXPECT_EQ(run.trace.size(), 1u) << "no message for the registry passed over";
}

// The library in this process: the tool's own object that cannot be
// allocated ends the program with 0 and the error line; without a registry
// discover says 1.
TEST(DumpToolLibrary, AllocationFailureAndNoRegistry) {
  zvxtest::TempDir dir;
  const std::string trace = dir.file("trace.log");
  {
    zvxtest::ScopedEnv file("ZVX_TRACE_FILE", trace.c_str());
    zvxtest::ScopedEnv levels("ZVX_TRACE", "*=0x80");
    DUV1_Reconfigure();
    ZVX_Alloc::failNth(1);
    EXPECT_EQ(ZVX_DebugMain(0, nullptr), 0);
    ZVX_Alloc::failNth(0);
    ZVX_SetHostRoot(dir.path());
    EXPECT_EQ(ZVX_Debug().discover(), 1);
    ZVX_SetHostRoot("/");
  }
  DUV1_Reconfigure();
  const std::vector<TraceLine> lines = readTrace(trace);
  EXPECT_TRUE(holds(lines, "zvxdebug", "Allocation Error"));
  EXPECT_TRUE(holds(lines, "zvxdebug", "Function opendir failed. Error 2. No such file or directory."));
  EXPECT_TRUE(sectionsOf(lines).empty()) << "no broker after the failed allocation";
}
