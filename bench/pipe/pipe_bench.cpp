// Gets of 1 MB messages from one queue manager, the agent's two ways: in
// process through the JX client classes (a 4096-byte get, then one of the
// message's length, as the agent's in-process open queue does), and through
// a zvxaqmux child over the pipe transport. As in the agent, the connection
// and the child live for the whole run, each side with a queue of its own
// opened once; an untimed round warms both up. The messages are put before
// each timed round; only the gets are timed. The floor of the child's way is
// the in-process get plus a bare copy of the same bytes between two processes
// over a pipe pair (a 4-byte request, the message back, read with calls as
// large as what is still missing, into a reused buffer). Which pipe size and
// write size copy fastest depends on the machine and its load, so several
// are timed in every round, among them the pages lent to the pipe as the
// child lends its reply's, and the floor takes the one fastest over the run.
// Each round runs the child's way and the floor back to back, the order
// alternating, the in-process get and the likeliest fastest copies nearest
// to the child's way; many short rounds keep both sides of a pair under the
// same load. Prints each and the median and range of the paired ratios child /
// floor and child / in process.
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_paired.h"
#include "jx/ijx.h"
#include "jx/jxadm.h"
#include "jx/jxc.h"
#include "zvx_jx_message.h"
#include "zvx_qmgr_unixparent.h"

namespace {

constexpr const char* kQmgr = "ZVXBENCH";
constexpr const char* kQueue = "BENCH.Q";          // through the child
constexpr const char* kLocalQueue = "BENCH.LOCAL";  // in process
constexpr long kMessageSize = 1024 * 1024;
constexpr int kSmallGet = 4096;

using Clock = std::chrono::steady_clock;

bool fill(const char* queue, long count) {
  IjxMgr mgr(kQmgr);
  if (!mgr.connect()) return false;
  IjxQue q(queue);
  q.setConnectionReference(mgr);
  q.setOpenOptions(JXOO_OUTPUT);
  if (!q.open()) return false;
  std::string data(static_cast<size_t>(kMessageSize), 'm');
  for (long i = 0; i < count; ++i) {
    IjxMsg m;
    m.write(data.size(), data.data());
    IjxPmo pmo;
    if (!q.put(m, pmo) || q.completionCode() == JXCC_FAILED) return false;
  }
  return true;
}

// The in-process side: one connection and its queue for the run.
struct Local {
  IjxMgr mgr{kQmgr};
  IjxQue q{kLocalQueue};
  bool open() {
    if (!mgr.connect()) return false;
    q.setConnectionReference(mgr);
    q.setOpenOptions(JXOO_INPUT_EXCLUSIVE);
    return q.open();
  }
};

// Seconds for count gets in process.
double inProcess(Local& local, long count) {
  IjxQue& q = local.q;
  auto start = Clock::now();
  for (long i = 0; i < count; ++i) {
    ZVX_JX_Message m;
    IjxGmo3 gmo;
    gmo.setOptions(JXGMO_WAIT | JXGMO_NO_SYNCPOINT | JXGMO_FAIL_IF_QUIESCING);
    gmo.setWaitInterval(5000);
    bool ok = q.get(m, gmo, kSmallGet) && q.completionCode() != JXCC_FAILED;
    if (!ok && q.reasonCode() == JXRC_TRUNCATED_MSG_FAILED) {
      gmo.setOptions(gmo.options() | JXGMO_ACCEPT_TRUNCATED_MSG);
      gmo.setMatchOptions(JXMO_MATCH_MSG_ID);
      ok = q.get(m, gmo, m.totalMessageLength()) && q.completionCode() != JXCC_FAILED;
    }
    if (!ok || m.dataLength() != kMessageSize) {
      std::fprintf(stderr, "in-process get %ld: reason %d, %u bytes\n", i, q.reasonCode(), m.dataLength());
      return -1;
    }
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// How a copier hands its bytes to the pipe.
enum class Lend {
  no,     // written, copied into the pipe
  fresh,  // lent (vmsplice): bytes it wrote after the reader had taken the ones before
  same,   // lent: the same bytes every time, which the reader holds in its cache
};
// A get reply's head and end around the message, for a copier that moves
// the reply's bytes rather than the message's.
constexpr size_t kReplyHead = sizeof(JXMD) + sizeof(JXGMO) + 4;
constexpr size_t kReplyEnd = 12;

// A second process that answers every 4-byte request on one pipe with the
// message's bytes on the other, in writes of at most piece bytes through a
// pipe asked to hold pipeSize (0: the default), or with the pages of a
// page-aligned buffer lent to the pipe, as many as it takes in each call, as
// the child lends its reply's; ends at end of file. A fresh copier has two
// buffers: it lends one and meanwhile refills the other, which the reader
// had finished with before it asked.
struct Copier {
  pid_t pid = -1;
  int toCopier = -1;
  int fromCopier = -1;
  int replyPipe = 0;  // bytes the reply pipe holds
  size_t piece = 0;
  Lend lend = Lend::no;
  bool reply = false;  // the reply's bytes: head, message, end (lent only)
  std::vector<double> ms;  // per round
  char name[64] = "";

  bool start(int pipeSize, size_t writePiece, Lend how = Lend::no, bool asReply = false) {
    piece = writePiece;
    lend = how;
    reply = asReply && how == Lend::fresh;
    int req[2], rep[2];
    if (::pipe2(req, O_CLOEXEC) != 0 || ::pipe2(rep, O_CLOEXEC) != 0) return false;
    replyPipe = pipeSize ? ::fcntl(rep[1], F_SETPIPE_SZ, pipeSize) : -1;
    if (replyPipe < 0) replyPipe = ::fcntl(rep[1], F_GETPIPE_SZ);
    if (lend == Lend::no)
      std::snprintf(name, sizeof name, "pipe %d, writes %zu", replyPipe, piece);
    else
      std::snprintf(name, sizeof name, "pipe %d, %s pages lent%s", replyPipe, lend == Lend::fresh ? "fresh" : "same",
                    reply ? ", as a reply" : "");
    pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
      ::close(req[1]);
      ::close(rep[0]);
      const size_t size = static_cast<size_t>(kMessageSize);
      // Behind the message, as in the child's buffer: the reply's head and end.
      const size_t room = (size + kReplyHead + kReplyEnd + 4095) / 4096 * 4096;
      char* data[2] = {static_cast<char*>(std::aligned_alloc(4096, room)),
                       static_cast<char*>(std::aligned_alloc(4096, room))};
      if (!data[0] || !data[1]) ::_exit(1);
      std::memset(data[0], 'm', size);
      int32_t op;
      bool ok = true;
      for (unsigned k = 0; ok && moveAll(true, req[0], &op, sizeof op); ++k) {
        if (lend == Lend::no) {
          for (size_t done = 0; ok && done < size; done += piece)
            ok = moveAll(false, rep[1], data[0] + done, std::min(piece, size - done));
        } else if (lend == Lend::same) {
          iovec bare[1] = {{data[0], size}};
          ok = lendAll(rep[1], bare, 1);
        } else {
          char* d = data[k % 2];
          iovec whole[3] = {{d + size, kReplyHead}, {d, size}, {d + size + kReplyHead, kReplyEnd}};
          iovec bare[1] = {{d, size}};
          ok = reply ? lendAll(rep[1], whole, 3) : lendAll(rep[1], bare, 1);
          std::memset(data[(k + 1) % 2], 'a' + static_cast<int>(k % 26), size);
        }
      }
      ::_exit(0);
    }
    ::close(req[0]);
    ::close(rep[1]);
    toCopier = req[1];
    fromCopier = rep[0];
    return true;
  }
  // Every part lent to the pipe fd, in as many calls as it takes.
  static bool lendAll(int fd, iovec* parts, int count) {
    return vectored(parts, count, [fd](const iovec* v, int n) { return ::vmsplice(fd, v, n, 0); });
  }
  // Every part read from fd, with calls that ask for all that is missing.
  static bool readAll(int fd, iovec* parts, int count) {
    return vectored(parts, count, [fd](const iovec* v, int n) { return ::readv(fd, v, n); });
  }
  template <class Call>
  static bool vectored(iovec* next, int count, Call call) {
    while (count > 0) {
      ssize_t r = call(next, count);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      for (size_t n = static_cast<size_t>(r); count > 0 && n > 0;) {
        const size_t step = std::min(n, next->iov_len);
        next->iov_base = static_cast<char*>(next->iov_base) + step;
        next->iov_len -= step;
        n -= step;
        if (next->iov_len == 0) {
          ++next;
          --count;
        }
      }
    }
    return true;
  }
  // A copier started later holds the ends of one started before: every end
  // is closed before any copier is waited for.
  void close() {
    if (toCopier >= 0) ::close(toCopier);
    if (fromCopier >= 0) ::close(fromCopier);
    toCopier = fromCopier = -1;
  }
  void wait() {
    if (pid > 0) ::waitpid(pid, nullptr, 0);
    pid = -1;
  }
  // Exactly n bytes read into or written from buffer.
  static bool moveAll(bool reading, int fd, void* buffer, size_t n) {
    char* p = static_cast<char*>(buffer);
    while (n > 0) {
      ssize_t r = reading ? ::read(fd, p, n) : ::write(fd, p, n);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      p += r;
      n -= static_cast<size_t>(r);
    }
    return true;
  }
};

// Seconds for count bare copies of a message through the copier.
double bareCopy(Copier& copier, std::vector<char>& into, long count) {
  auto start = Clock::now();
  char head[kReplyHead], end[kReplyEnd];
  for (long i = 0; i < count; ++i) {
    int32_t op = 1;
    // A reply as the agent reads it: its head with one call, then the
    // message and the end.
    iovec rest[2] = {{into.data(), into.size()}, {end, sizeof end}};
    const bool ok = Copier::moveAll(false, copier.toCopier, &op, sizeof op) &&
                    (copier.reply ? Copier::moveAll(true, copier.fromCopier, head, sizeof head) &&
                                        Copier::readAll(copier.fromCopier, rest, 2)
                                  : Copier::moveAll(true, copier.fromCopier, into.data(), into.size()));
    if (!ok) {
      std::fprintf(stderr, "bare copy %ld failed\n", i);
      return -1;
    }
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The child's side: a zvxaqmux child, connected, with its queue open, for
// the run.
struct Child {
  ZVX_Qmgr_UnixParent primary{kQmgr}, secondary{kQmgr};
  pid_t pid = -1;
  long hobj = 0;
  bool start() {
    if (!primary.createPipes() || !secondary.createPipes()) return false;
    pid = ZVX_Qmgr_UnixParent::startChild(kQmgr, &primary, &secondary, nullptr);
    char resolved[49];
    return pid > 0 && primary.connect() && primary.open(kQueue, nullptr, JXOO_INPUT_EXCLUSIVE, &hobj, resolved);
  }
  ~Child() {
    if (pid <= 0) return;
    primary.close(&hobj, 0);
    primary.disconnect();
    primary.shutdownConnection();
    secondary.shutdownConnection();
    ZVX_Qmgr_UnixParent::endChild(pid, 0);
  }
};

// Seconds for count gets through the child.
double throughChild(Child& child, long count) {
  auto start = Clock::now();
  for (long i = 0; i < count; ++i) {
    ZVX_JX_Message m;
    JXGMO gmo;
    gmo.Options = JXGMO_WAIT | JXGMO_NO_SYNCPOINT | JXGMO_FAIL_IF_QUIESCING;
    gmo.WaitInterval = 5000;
    if (!child.primary.get(&child.hobj, &gmo, &m, kMessageSize + 1) || m.dataLength() != kMessageSize) {
      std::fprintf(stderr, "child get %ld: reason %ld, %u bytes\n", i, child.primary.getLastRC(), m.dataLength());
      return -1;
    }
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  long count = argc > 1 ? std::atol(argv[1]) : 40;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 75;
  if (count <= 0 || rounds <= 0) return 2;
  char tmpl[] = "/tmp/pipebench.XXXXXX";
  const char* dir = ::mkdtemp(tmpl);
  if (!dir) return 2;
  ::setenv("JX_DATA_DIR", (std::string(dir) + "/jx").c_str(), 1);
  ::setenv("ZVX_AQMUX_PATH", PIPE_BENCH_AQMUX_PROGRAM, 0);
  ::setenv("ZVX_TRACE", "*=0", 0);
  ::setenv("ZVX_TRACE_FILE", (std::string(dir) + "/trace.log").c_str(), 0);
  std::string error;
  int rc = 0;
  if (!JxAdmin::createQmgr(kQmgr, &error) || !JxAdmin::startQmgr(kQmgr, PIPE_BENCH_QMGR_PROGRAM, &error)) {
    std::fprintf(stderr, "queue manager: %s\n", error.c_str());
    rc = 3;
  } else {
    std::string reply;
    JXLONG reason = 0;
    for (const char* queue : {kQueue, kLocalQueue})
      JxAdmin::command(kQmgr, {"define", "local", queue, "maxdepth=100000", "maxmsgl=4194304"}, &reply, &reason);
    const size_t whole = static_cast<size_t>(kMessageSize);
    // The likeliest fastest first: nearest to the child's side in its round.
    // The last lends the same bytes every time: its reader copies them out
    // of its own cache, no bytes pass from one process to the other, and it
    // is shown beside the floor, not taken for it.
    // Beside them, not taken for the floor: the reply's own bytes lent (its
    // head and end make it larger than the pipe, which then takes it in two
    // lendings, as the child's).
    constexpr int kCopiers = 7;
    constexpr int kFloorCopiers = kCopiers - 2;
    constexpr int kSame = kCopiers - 2, kAsReply = kCopiers - 1;
    Copier copiers[kCopiers];
    constexpr int kMiB = static_cast<int>(kMessageSize);
    const int sizes[kCopiers] = {kMiB, kMiB, kMiB, 0, 0, kMiB, kMiB};
    const size_t pieces[kCopiers] = {whole, 65536, whole, 4096, whole, whole, whole};
    const Lend lent[kCopiers] = {Lend::fresh, Lend::no, Lend::no, Lend::no, Lend::no, Lend::same, Lend::fresh};
    std::vector<char> into(static_cast<size_t>(kMessageSize));
    for (int i = 0; i < kCopiers && rc == 0; ++i)
      if (!copiers[i].start(sizes[i], pieces[i], lent[i], i == kAsReply)) {
        std::fprintf(stderr, "copier: errno %d\n", errno);
        rc = 3;
      }
    // Each round puts the messages of both sides, then gets through the child
    // and then the floor (in process, then the bare copies), or the other way
    // round; the round's ratios are child / floor and child / in process.
    // Round -1 warms both sides up and is not kept.
    std::vector<double> process;
    zvxbench::PairedFigures paired;
    if (rc == 0) {
      Local local;
      Child child;
      if (!local.open() || !child.start()) {
        std::fprintf(stderr, "connection or child not ready\n");
        rc = 3;
      }
      for (int r = -1; rc == 0 && r < rounds; ++r) {
        if (!fill(kQueue, count) || !fill(kLocalQueue, count)) {
          rc = 4;
          break;
        }
        zvxbench::PairedFigures warm;
        const bool ok = zvxbench::addPair(
            r + 1, [&] { return throughChild(child, count) * 1000; },
            [&] {
              // Next to the child's side: the in-process get, then the
              // copiers from the likeliest fastest.
              const bool childFirst = (r + 1) % 2 == 0;
              double p = childFirst ? inProcess(local, count) : 0;
              for (int i = 0; i < kCopiers && p >= 0; ++i) {
                Copier& c = copiers[childFirst ? i : kCopiers - 1 - i];
                double t = bareCopy(c, into, count);
                if (t < 0) return -1.0;
                c.ms.push_back(t * 1000);
              }
              if (!childFirst) p = inProcess(local, count);
              if (p < 0) return -1.0;
              process.push_back(p * 1000);
              return p * 1000;
            },
            r < 0 ? warm : paired);
        if (!ok) {
          rc = 4;
        } else if (r < 0) {
          process.clear();
          for (Copier& c : copiers) c.ms.clear();
        }
      }
    }
    for (Copier& c : copiers) c.close();
    for (Copier& c : copiers) c.wait();
    if (rc == 0) {
      using zvxbench::PairedFigures;
      const Copier* best = &copiers[0];
      for (int i = 0; i < kFloorCopiers; ++i)
        if (PairedFigures::median(copiers[i].ms) < PairedFigures::median(best->ms)) best = &copiers[i];
      std::vector<double> floor;
      for (size_t i = 0; i < process.size(); ++i) floor.push_back(process[i] + best->ms[i]);
      auto against = [&](const std::vector<double>& base) {
        PairedFigures f;
        f.a = paired.a;
        f.b = base;
        for (size_t i = 0; i < f.a.size(); ++i) f.ratios.push_back(f.a[i] / f.b[i]);
        return f;
      };
      const double mb = static_cast<double>(count) * kMessageSize / (1024.0 * 1024.0);
      auto line = [&](const char* what, double ms) {
        std::printf("  %-30s %8.3f ms/get  %8.1f MB/s\n", what, ms / count, mb / (ms / 1000));
      };
      std::printf("1 MB gets, %ld messages, median of %d rounds\n", count, rounds);
      line("in process:", PairedFigures::median(process));
      std::printf("  bare copies:\n");
      for (const Copier& c : copiers) line((std::string(c.name) + ":").c_str(), PairedFigures::median(c.ms));
      std::printf("  (same pages: no bytes pass between the processes; as a reply: the child's bytes; neither is the floor)\n");
      line("floor:", PairedFigures::median(floor));
      std::printf("  (in process + bare copy, %s)\n", best->name);
      line("through zvxaqmux:", paired.medianA());
      against(floor).print("  paired ratio (child / floor):");
      against(process).print("  paired ratio (child / in process):");
      for (int k : {kSame, kAsReply}) {
        std::vector<double> beside;
        for (size_t i = 0; i < process.size(); ++i) beside.push_back(process[i] + copiers[k].ms[i]);
        against(beside).print(k == kSame ? "  paired ratio (child / in process + same pages lent):"
                                         : "  paired ratio (child / in process + fresh pages lent as a reply):");
      }
    }
    JxAdmin::stopQmgr(kQmgr, &error);
  }
  ::nftw(
      dir, [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16, FTW_DEPTH | FTW_PHYS);
  return rc;
}
