// Samples table ZVXTDFFN over one broker collector whose definitions model is
// built in the process (no queue manager), through the table binding and the
// framework's own filter: all rows, then an execution-group condition that the
// table pushes down to the collector, then a condition only the framework's
// filter applies. Prints median wall time and rows per second of each.
//
// The all-rows sample is paired in one loop (the order rotating) with two
// floors: writing the same bytes, row by row, into fresh memory taken as the
// sample's row store takes it and into a buffer reused from round to round;
// the median and range of both ratios. The same bytes into fresh heap memory
// (small pages) are timed after the rounds, not among them: giving back that
// many small pages leaves the system slow to grant large ones to the next
// round.
// Then the peak memory of a sample beside the bytes of its rows (and what is
// still resident after it), for this model and for one flow of 100,000 nodes.
// Then the same all-rows sample through the control socket: the framework
// serving the connection (serveConnection on one end of a socket pair, in a
// thread) and the console's client calls reading it (the request frame, the
// head, the rows frames (rows packed) read into one kept buffer with each
// row unpacked and checked as soon as it is in, the end frame), paired with
// the in-process sample; the peak of the process while it runs and what is
// resident after it, beside the bytes of the rows. Then zvxconsole itself asking a socket this process serves
// (serveConnection for each connection accepted), its text written to a pipe
// the bench drains: its whole run paired with the in-process sample, the
// serving process's peak and what stays resident, the console's own peak;
// and, for scale, the same bytes through a bare socket pair (frames of a
// reused buffer read into a reused buffer). Before each side of those two
// pairings, fresh memory is touched and given back, untimed, so that neither
// side's rows wait for pages the host took away (backFreeMemory).
//
// Usage: bench_tables_dffn [groups [flows [nodes [rounds]]]]
//        (defaults 100 groups x 100 flows x 20 nodes = 200,000 nodes, 7 rounds)
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <zvxfw/orv.h>
#include <zvxfw/protocol.h>
#include <zvxfw/runtime.h>

#include "bench_floor.h"
#include "bench_paired.h"
#include "zvx_agent_link.h"
#include "zvx_broker_collector.h"
#include "zvx_defined_object.h"
#include "zvx_exception.h"
#include "zvx_logger.h"
#include "zvx_qmgr_dispatcher.h"
#include "zvx_selfdiscovery.h"
#include "zvx_subnode.h"
#include "zvx_table_sample.h"
#include "zvx_tables.h"
#include "zvx_topo_tables.h"
#include "zvx_util.h"

using Clock = std::chrono::steady_clock;

namespace {

// The runtime's view of an agent: never shutting down, product events dropped.
class BenchAgent : public ZVX_AgentLink {
 public:
  int isShutdown() override { return 0; }
  int isAgentNodeSet() override { return 0; }
  void shutdownAgent() override {}
  ZVX_Thread_Manager* getThreadManager() override { return nullptr; }
  void addProductEvent(int, const char*, va_list) override {}
};

// One subnode served by the bench's collector, instead of the agent's list.
class OneSubnode : public ZVX_Subnode_Source {
 public:
  explicit OneSubnode(ZVX_Collector* c) : node("BENCH", "A1", c) { ZVX_SetTableSubnodes(this); }
  ~OneSubnode() override { ZVX_SetTableSubnodes(nullptr); }
  int getSubnodeLock() override { return 0; }
  ZVX_Subnode* getSubnodeList() override { return &node; }
  void releaseSubnodeLock() override {}
  ZVX_Subnode node;
};

ZVX_Defined_Object_Set* listOf(ZVX_Defined_Object* o) {
  if (!o->children) o->children.reset(new ZVX_Defined_Object_Set);
  return o->children;
}

template <class T>
T* addChild(ZVX_Defined_Object* parent, const char* label, const char* uuid) {
  auto* o = new T;
  o->setLabel(label);
  o->setUUID(uuid);
  listOf(parent)->insert(o);
  return o;
}

// Groups "EG000".., flows "FLOW_ggg_fff", nodes "Node n": an input node, compute
// nodes and an output node per flow, three attributes each (as the simulated
// broker's generator describes them).
size_t buildModel(ZVX_Defined_Broker* root, int groups, int flows, int nodes) {
  char label[64], uuid[64], value[64];
  size_t count = 0;
  for (int gi = 0; gi < groups; ++gi) {
    std::snprintf(label, sizeof label, "EG%03d", gi);
    std::snprintf(uuid, sizeof uuid, "10000000-0000-0000-%04x-000000000000", gi);
    auto* g = addChild<ZVX_Defined_Egroup>(root, label, uuid);
    for (int fi = 0; fi < flows; ++fi) {
      std::snprintf(label, sizeof label, "FLOW_%03d_%03d", gi, fi);
      std::snprintf(uuid, sizeof uuid, "20000000-0000-0000-%04x-%012x", gi, fi);
      auto* f = new ZVX_Defined_Mflow;
      f->setLabel(label);
      f->setUUID(uuid);
      ZVX_CopyField(f->status, "Started", sizeof f->status);
      f->msgFlowType = 2;
      listOf(g)->insert(f);
      for (int ni = 0; ni < nodes; ++ni) {
        std::snprintf(label, sizeof label, "Node %d", ni);
        std::snprintf(uuid, sizeof uuid, "30000000-0000-%04x-%04x-%012x", gi, fi, ni);
        auto* n = new ZVX_Defined_Node;
        n->setLabel(label);
        n->setUUID(uuid);
        const char* type = ni == 0 ? "ComYrdJXInputNode" : ni == nodes - 1 ? "ComYrdJXOutputNode" : "ComYrdComputeNode";
        n->nodeName = ZVX_ReproField(type, 0);
        listOf(f)->insert(n);
        ++count;
        if (ni == 0 || ni == nodes - 1) {
          std::snprintf(value, sizeof value, "APP.%s.%03d.%03d", ni == 0 ? "IN" : "OUT", gi, fi);
          addChild<ZVX_Defined_Attribute>(n, "queueName", value);
          addChild<ZVX_Defined_Attribute>(n, "queueManagerName", "QM1");
          addChild<ZVX_Defined_Attribute>(n, "transactionMode", "yes");
        } else {
          std::snprintf(value, sizeof value, "esql://Flow_%03d_%03d_Compute%d", gi, fi, ni);
          addChild<ZVX_Defined_Attribute>(n, "computeExpression", value);
          addChild<ZVX_Defined_Attribute>(n, "computeMode", "message");
          addChild<ZVX_Defined_Attribute>(n, "dataSource", "BRKDB");
        }
      }
    }
  }
  return count;
}

struct Case {
  const char* title;
  std::vector<zvxfw::Condition> conditions;
};

struct Figures {
  double ms = 0;
  int rows = 0;
};

// One sample as the framework makes it: a request of the table with the
// subnode and the conditions, then TakeSample (timed up to there); the rows it
// kept.
Figures sampleOnce(const Case& c, const std::string& subnode) {
  RequestDetail d;
  d.application = "ZVX";
  d.table = zvx_zvxtdffn_agent::Traits::kTable;
  d.subnodes = {subnode};
  d.conditions = c.conditions;
  ContextInfo ctx;
  ctx.user = "bench";
  Clock::time_point t0 = Clock::now();
  auto r = std::make_unique<zvx_zvxtdffn_agent>(&d, &ctx, nullptr);
  r->TakeSample();
  Figures f;
  f.ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  f.rows = r->NumDataItems();
  return f;
}

// Fresh memory of bytes touched and given back, untimed, before each side of
// a pair through the control socket or zvxconsole. The system this runs on
// may hand the pages given back to it on to the host, which takes them away:
// the first touch of such a page then waits for the host (milliseconds for
// each large page, up to seconds for a sample's rows), in either side at
// random. Touched just before, the pages a side takes are backed again; the
// side still clears and fills every page of its rows.
void backFreeMemory(size_t bytes) {
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return;
  madvise(p, bytes, MADV_HUGEPAGE);
  for (size_t i = 0; i < bytes; i += 4096) static_cast<volatile char*>(p)[i] = 1;
  munmap(p, bytes);
}

// Resident and peak resident bytes of the process (/proc/self/status).
size_t statusBytes(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  size_t n = std::strlen(field);
  while (std::getline(in, line))
    if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':') return std::stoull(line.substr(n + 1)) * 1024;
  return 0;
}
// Starts a new peak: the peak resident size is set to the resident size.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct Memory {
  int rows = 0;
  size_t rowBytes = 0;   // rows x row size
  size_t peak = 0;       // above the resident size before the sample
  size_t afterward = 0;  // resident above that once the request is gone
};

// One all-rows sample's memory: peak while it runs and its rows are held, and
// what stays after the request is deleted.
Memory sampleMemory(const std::string& subnode) {
  RequestDetail d;
  d.application = "ZVX";
  d.table = zvx_zvxtdffn_agent::Traits::kTable;
  d.subnodes = {subnode};
  ContextInfo ctx;
  ctx.user = "bench";
  Memory m;
  size_t before = statusBytes("VmRSS");
  resetPeak();
  {
    auto r = std::make_unique<zvx_zvxtdffn_agent>(&d, &ctx, nullptr);
    r->TakeSample();
    m.rows = r->NumDataItems();
    m.rowBytes = static_cast<size_t>(m.rows) * r->RowSize();
  }
  size_t peak = statusBytes("VmHWM");
  m.peak = peak > before ? peak - before : 0;
  size_t after = statusBytes("VmRSS");
  m.afterward = after > before ? after - before : 0;
  return m;
}

void printMemory(const char* title, const Memory& m) {
  std::printf("%-36s %10d rows, %8.1f MB of rows; peak +%8.1f MB (%.3f x the rows, %+.1f MB); resident after +%.1f MB\n",
              title, m.rows, m.rowBytes / 1e6, m.peak / 1e6, m.rowBytes ? double(m.peak) / m.rowBytes : 0.0,
              (double(m.peak) - double(m.rowBytes)) / 1e6, m.afterward / 1e6);
}

// One all-rows sample through the control socket, as the console asks for it
// and reads it: its milliseconds and rows (-1 rows on a failure).
Figures consoleSample(const std::string& subnode) {
  using zvxfw::proto::Message;
  Figures f;
  f.rows = -1;
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return f;
  Clock::time_point t0 = Clock::now();
  std::thread agentSide([fd = sv[0]] {
    ContextInfo ctx;
    ctx.user = "bench";
    zvxfw::serveConnection(fd, ctx);
    close(fd);
  });
  const int fd = sv[1];
  std::string err;
  Message head, end;
  size_t rowSize = 0, rows = 0;
  bool ok = zvxfw::proto::writeFrame(fd,
                                     {"sample", "table", "ZVXTDFFN", "subnode", subnode, zvxfw::proto::kRowsKey,
                                      zvxfw::proto::kPackedRows},
                                     &err) == 0 &&
            zvxfw::proto::readFrame(fd, &head, zvxfw::proto::kMaxReply, &err) > 0 && !head.empty() &&
            head[0] == "ok";
  if (const std::string* s = ok ? zvxfw::proto::value(head, "rowsize") : nullptr) rowSize = std::stoul(*s);
  // Each row unpacked and checked as soon as it is in, as the console formats it.
  zvxfw::proto::FrameReader in(fd);
  size_t item = 0, wrong = 0;
  bool row = false;
  std::string unpacked(rowSize, '\0');
  ok = ok && rowSize > 0 &&
       zvxfw::proto::readStream(
           in,
           [&](const zvxfw::proto::FrameReader::Items&, std::string* why) {
             item = 0;
             if (wrong) *why = "packed row of " + std::to_string(wrong) + " bytes that is no row";
             return wrong == 0;
           },
           &end, &err, -1,
           [&](std::string_view v) {
             const size_t i = item++;
             if (i > 0 && i % 2 == 1) row = v == "packed";
             else if (i > 0 && row && !zvxfw::proto::unpackRow(v, unpacked.data(), rowSize)) wrong = v.size();
             else if (i > 0 && row) ++rows;
           }) == 0;
  // Timed up to the end frame read, as the in-process sample is timed up to
  // its rows taken: the serving side then gives back the request's rows.
  f.ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  agentSide.join();
  close(fd);
  if (!ok)
    std::fprintf(stderr, "sample through the control socket failed: %s\n",
                 err.empty() && head.size() > 1 ? head[1].c_str() : err.c_str());
  else f.rows = static_cast<int>(rows);
  return f;
}

// Peak and resident afterwards of one sample through the control socket.
Memory consoleMemory(const std::string& subnode) {
  Memory m;
  size_t before = statusBytes("VmRSS");
  resetPeak();
  m.rows = consoleSample(subnode).rows;
  m.rowBytes = m.rows > 0 ? static_cast<size_t>(m.rows) * sizeof(zvx_zvxtdffn_agent::Row) : 0;
  size_t peak = statusBytes("VmHWM");
  m.peak = peak > before ? peak - before : 0;
  size_t after = statusBytes("VmRSS");
  m.afterward = after > before ? after - before : 0;
  return m;
}

// A control socket this process serves: each connection accepted is served
// by serveConnection on a thread of its own, until the socket is closed.
class ServedSocket {
 public:
  ServedSocket() {
    char dir[] = "/tmp/bench_dffn_XXXXXX";
    if (!mkdtemp(dir)) return;
    dir_ = dir;
    path_ = dir_ + "/control.sock";
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path_.c_str());
    listen_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_ < 0 || bind(listen_, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listen_, 4) != 0) {
      if (listen_ >= 0) close(listen_);
      listen_ = -1;
      return;
    }
    accepter_ = std::thread([this] {
      for (;;) {
        int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        ++active_;
        std::thread([this, fd] {
          ContextInfo ctx;
          ctx.user = "bench";
          zvxfw::serveConnection(fd, ctx);
          close(fd);
          --active_;
        }).detach();
      }
    });
  }
  ~ServedSocket() {
    if (listen_ >= 0) {
      shutdown(listen_, SHUT_RDWR);
      close(listen_);
    }
    if (accepter_.joinable()) accepter_.join();
    if (!path_.empty()) unlink(path_.c_str());
    if (!dir_.empty()) rmdir(dir_.c_str());
  }
  bool ok() const { return listen_ >= 0; }
  const std::string& path() const { return path_; }
  // Until every connection accepted is served (its request gone).
  void waitIdle() const {
    while (active_.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

 private:
  std::string dir_, path_;
  int listen_ = -1;
  std::atomic<int> active_{0};
  std::thread accepter_;
};

// Peak resident bytes of process pid so far (VmHWM) once it runs zvxconsole,
// else 0.
size_t peakOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  bool console = false;
  while (std::getline(in, line)) {
    if (line.compare(0, 5, "Name:") == 0) console = line.find("zvxconsole") != std::string::npos;
    if (console && line.compare(0, 6, "VmHWM:") == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

struct ConsoleRun {
  double ms = -1;         // from the start of zvxconsole to its end, its output drained
  long rows = -1;         // as its last line counts them
  size_t outputBytes = 0;
  size_t peak = 0;        // the console's peak resident bytes
  double cpuMs = 0;       // its processor time
};

// zvxconsole sample ZVXTDFFN of the served socket, its text into a pipe this
// process drains.
ConsoleRun runConsole(const ServedSocket& served, const std::string& subnode) {
  ConsoleRun run;
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return run;
  Clock::time_point t0 = Clock::now();
  // Started as a shell would start it: a fork would first copy this process's
  // page tables (its model and rows, about a gigabyte) and the child would
  // give them back before it runs the console, both counted in its time.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  const char* args[] = {"zvxconsole", "--socket", served.path().c_str(), "sample", "ZVXTDFFN",
                        "--subnode",  subnode.c_str(), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, ZVX_CONSOLE_PATH, &actions, nullptr, const_cast<char* const*>(args), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  // Its peak as it goes (the peak that wait4 tells counts the pages it shared
  // with this process before it started the console).
  std::atomic<bool> running{true};
  std::thread watch([&] {
    for (size_t p; running.load(); std::this_thread::sleep_for(std::chrono::milliseconds(2)))
      if ((p = peakOf(pid)) > 0) run.peak = std::max(run.peak, p);
  });
  // The bench's own buffer, kept from run to run: not counted as the serving
  // side's memory.
  static std::vector<char> buf(1 << 20);
  std::string tail;
  for (;;) {
    ssize_t n = read(out[0], buf.data(), buf.size());
    if (n <= 0) break;
    run.outputBytes += static_cast<size_t>(n);
    // Only the last bytes are kept: the text itself is not copied again.
    const size_t keep = std::min<size_t>(static_cast<size_t>(n), 128);
    tail.append(buf.data() + n - keep, keep);
    if (tail.size() > 256) tail.erase(0, tail.size() - 128);
  }
  close(out[0]);
  int status = 0;
  struct rusage usage = {};
  const bool ended = pid > 0 && wait4(pid, &status, 0, &usage) == pid;
  run.cpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
              (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  running.store(false);
  watch.join();
  if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return run;
  run.ms = ms;
  // The last line: "(N rows)".
  size_t open = tail.rfind('(');
  if (open != std::string::npos) run.rows = std::atol(tail.c_str() + open + 1);
  return run;
}

// The same bytes in frames of a reused buffer through a bare socket pair,
// read into a reused buffer: milliseconds.
double bareSocket(size_t bytes) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return -1;
  std::vector<char> frame(zvxfw::proto::kRowsFrameBytes, 'x'), into(frame.size());
  Clock::time_point t0 = Clock::now();
  std::thread writer([&] {
    for (size_t sent = 0; sent < bytes;) {
      size_t n = std::min(frame.size(), bytes - sent);
      if (zvxfw::proto::sendWithin(sv[0], frame.data(), n, nullptr, -1, nullptr) != 0) break;
      sent += n;
    }
    close(sv[0]);
  });
  size_t got = 0;
  for (ssize_t n; (n = read(sv[1], into.data(), into.size())) > 0;) got += static_cast<size_t>(n);
  writer.join();
  close(sv[1]);
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  return got == bytes ? ms : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const int groups = zvxbench::arg(argc, argv, 1, 100);
  const int flows = zvxbench::arg(argc, argv, 2, 100);
  const int nodes = zvxbench::arg(argc, argv, 3, 20);
  const int rounds = zvxbench::arg(argc, argv, 4, 7);
  setenv("ZVX_TRACE_FILE", "-", 0);
  setenv("ZVX_MSG_PATH", ZVX_SOURCE_DIR "/base/messages", 0);
  pExcHndlr = ZVX_Exception_Handler::getHandler();
  BenchAgent agent;
  pZVXAgentLink = &agent;
  auto logger = std::make_unique<ZVX_Logger>();
  pLogger = logger.get();

  ZVX_Qmgr_Dispatcher dispatcher("QMBENCH", "ZVX.AGENT.REPLY.QUEUE", "SYSTEM.BROKER.MODEL.QUEUE", 0);
  auto collector =
      std::make_unique<ZVX_Broker_Collector>("BENCH", "BENCH", ZVX_COMPONENT_BROKER, &dispatcher, 15, 60, 2, 2);
  Clock::time_point t0 = Clock::now();
  size_t modelNodes = buildModel(collector->getDefinedBroker(), groups, flows, nodes);
  double buildMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  auto subnodes = std::make_unique<OneSubnode>(collector.get());
  const std::string subnode = subnodes->node.getNodeChars();

  char group[16];
  std::snprintf(group, sizeof group, "EG%03d", groups / 2);
  const Case cases[] = {
      {"all rows", {}},
      {"EXEC_GROUP push-down", {{"EXEC_GROUP", INTF_OP_EQ, group}}},
      {"framework filter only (NODE_NAME)", {{"NODE_NAME", INTF_OP_EQ, "ComYrdJXInputNode"}}},
  };

  std::printf("broker: %d groups x %d flows x %d nodes = %zu nodes (model built in %.0f ms); median of %d rounds\n",
              groups, flows, nodes, modelNodes, buildMs, rounds);
  std::printf("%-36s %10s %12s %14s\n", "ZVXTDFFN sample", "rows", "ms", "rows/s");
  int status = 0;
  for (const Case& c : cases) {
    std::vector<Figures> runs;
    for (int i = 0; i < rounds; ++i) runs.push_back(sampleOnce(c, subnode));
    std::sort(runs.begin(), runs.end(), [](const Figures& a, const Figures& b) { return a.ms < b.ms; });
    const Figures& m = runs[runs.size() / 2];
    std::printf("%-36s %10d %12.2f %14.0f\n", c.title, m.rows, m.ms, m.ms > 0 ? m.rows / (m.ms / 1000.0) : 0.0);
    if (m.rows == 0) status = 1;
  }

  // All rows paired with the two floors, the order rotating from round to round.
  const int allRows = sampleOnce(cases[0], subnode).rows;
  const size_t rowSize = sizeof(zvx_zvxtdffn_agent::Row);
  std::vector<char> row(rowSize, 'x');
  std::vector<char> reused(static_cast<size_t>(allRows) * rowSize, 0);  // touched once, before the rounds
  zvxbench::PairedFigures fresh, kept;
  for (int r = 0; r < rounds; ++r) {
    double t[3] = {0, 0, 0};
    for (int k = 0; k < 3; ++k) {
      int which = (r + k) % 3;
      if (which == 0) t[0] = sampleOnce(cases[0], subnode).ms;
      if (which == 1) t[1] = zvxbench::copyRowsToStore(row.data(), rowSize, allRows);
      if (which == 2) t[2] = zvxbench::copyRows(row.data(), rowSize, allRows, reused.data());
    }
    fresh.a.push_back(t[0]);
    fresh.b.push_back(t[1]);
    fresh.ratios.push_back(t[0] / t[1]);
    kept.a.push_back(t[0]);
    kept.b.push_back(t[2]);
    kept.ratios.push_back(t[0] / t[2]);
  }
  std::printf("all rows beside the floors (%d rows of %zu bytes, %.1f MB):\n", allRows, rowSize,
              static_cast<double>(allRows) * rowSize / 1e6);
  std::printf("  sample %.1f ms, same bytes into fresh memory taken as the row store takes it %.1f ms, into a reused "
              "buffer %.1f ms\n",
              fresh.medianA(), fresh.medianB(), kept.medianB());
  fresh.print("  paired ratio sample / fresh memory: ");
  kept.print("  paired ratio sample / reused buffer:");
  reused = std::vector<char>();
  std::vector<double> heap;
  for (int r = 0; r < rounds; ++r) heap.push_back(zvxbench::copyRows(row.data(), rowSize, allRows, nullptr));
  std::sort(heap.begin(), heap.end());
  std::printf("  same bytes into fresh heap memory (small pages), after the rounds: median %.1f ms\n",
              heap[heap.size() / 2]);

  printMemory("memory, all rows of this model:", sampleMemory(subnode));

  // All rows through the control socket, paired with the in-process sample.
  ZVX_LoadTables();
  ORV_Subnode_Register_nAff(subnode.c_str(), "VX", "07.01.00", 1, "000000000000000000000000000000000W000000000");
  ORV_Subnode_SendRequest();
  // Two and a half times the rows' bytes, backed before each side.
  const size_t backed = static_cast<size_t>(allRows) * rowSize * 5 / 2;
  zvxbench::PairedFigures console;
  for (int r = 0; r < rounds && console.ok; ++r)
    console.ok = zvxbench::addPair(
        r,
        [&] {
          backFreeMemory(backed);
          Figures f = consoleSample(subnode);
          return f.rows == allRows ? f.ms : -1.0;
        },
        [&] {
          backFreeMemory(backed);
          return sampleOnce(cases[0], subnode).ms;
        },
        console);
  if (!console.ok) {
    std::printf("the sample through the control socket failed\n");
    status = 1;
  } else {
    std::printf("all rows through the control socket: %.1f ms, in process %.1f ms\n", console.medianA(),
                console.medianB());
    console.print("  paired ratio control socket / in process:");
    for (int r = 0; r < 3; ++r) printMemory("memory, through the control socket:", consoleMemory(subnode));
  }

  // zvxconsole itself, paired with the in-process sample.
  ServedSocket served;
  zvxbench::PairedFigures real;
  size_t outputBytes = 0, consolePeak = 0;
  std::vector<double> consoleCpu;
  real.ok = served.ok();
  for (int r = 0; r < rounds && real.ok; ++r)
    real.ok = zvxbench::addPair(
        r,
        [&] {
          backFreeMemory(backed);
          ConsoleRun run = runConsole(served, subnode);
          // The serving side gives back its rows before the next side runs.
          served.waitIdle();
          outputBytes = run.outputBytes;
          consoleCpu.push_back(run.cpuMs);
          consolePeak = std::max(consolePeak, run.peak);
          return run.rows == allRows ? run.ms : -1.0;
        },
        [&] {
          backFreeMemory(backed);
          return sampleOnce(cases[0], subnode).ms;
        },
        real);
  if (!real.ok) {
    std::printf("zvxconsole's sample failed\n");
    status = 1;
  } else {
    std::printf("all rows by zvxconsole (text, %.1f MB written to a pipe): %.1f ms, in process %.1f ms\n",
                outputBytes / 1e6, real.medianA(), real.medianB());
    real.print("  paired ratio zvxconsole / in process:");
    std::printf("  zvxconsole's own peak %.1f MB, its processor time (median) %.1f ms\n", consolePeak / 1e6,
                zvxbench::PairedFigures::median(consoleCpu));
    for (int r = 0; r < 3; ++r) {
      Memory m;
      size_t before = statusBytes("VmRSS");
      resetPeak();
      m.rows = static_cast<int>(runConsole(served, subnode).rows);
      served.waitIdle();
      m.rowBytes = m.rows > 0 ? static_cast<size_t>(m.rows) * rowSize : 0;
      size_t peak = statusBytes("VmHWM");
      m.peak = peak > before ? peak - before : 0;
      size_t after = statusBytes("VmRSS");
      m.afterward = after > before ? after - before : 0;
      printMemory("memory, serving zvxconsole:", m);
    }
    std::vector<double> bare;
    for (int r = 0; r < rounds; ++r) bare.push_back(bareSocket(static_cast<size_t>(allRows) * rowSize));
    std::printf("  the same bytes through a bare socket pair: median %.1f ms\n",
                zvxbench::PairedFigures::median(bare));
  }
  subnodes.reset();
  collector.reset();

  // One flow of 100,000 nodes, sampled whole.
  auto big = std::make_unique<ZVX_Broker_Collector>("BENCH", "BENCH", ZVX_COMPONENT_BROKER, &dispatcher, 15, 60, 2, 2);
  buildModel(big->getDefinedBroker(), 1, 1, 100000);
  subnodes = std::make_unique<OneSubnode>(big.get());
  printMemory("memory, one flow of 100,000 nodes:", sampleMemory(subnodes->node.getNodeChars()));
  subnodes.reset();
  big.reset();

  pLogger = nullptr;
  logger.reset();
  pZVXAgentLink = nullptr;
  return status;
}
