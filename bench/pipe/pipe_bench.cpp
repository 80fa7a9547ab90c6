// Gets of 1 MB messages from one queue manager, the agent's two ways: in
// process through the JX client classes (a 4096-byte get, then one of the
// message's length, as the agent's in-process open queue does), and through
// a zvxaqmux child over the pipe transport. The messages are put before each
// timed round; only the gets are timed. The floor of the child's way is the
// in-process get plus a bare copy of the same bytes between two processes
// over a pipe pair (a 4-byte request, the message back in one write, read
// with calls as large as what is still missing, into a reused buffer), the
// faster in each round of a pipe of the default size (the copy overlaps the
// two processes) and one that holds the whole message (one wake-up). Each
// round runs the child's way and the floor back to back, the order
// alternating; prints each and the median and range of the paired ratios
// child / floor and child / in process.
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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
constexpr const char* kQueue = "BENCH.Q";
constexpr long kMessageSize = 1024 * 1024;
constexpr int kSmallGet = 4096;

using Clock = std::chrono::steady_clock;

bool fill(long count) {
  IjxMgr mgr(kQmgr);
  if (!mgr.connect()) return false;
  IjxQue q(kQueue);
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

// Seconds for count gets in process.
double inProcess(long count) {
  IjxMgr mgr(kQmgr);
  if (!mgr.connect()) return -1;
  IjxQue q(kQueue);
  q.setConnectionReference(mgr);
  q.setOpenOptions(JXOO_INPUT_EXCLUSIVE);
  if (!q.open()) return -1;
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

// A second process that answers every 4-byte request on one pipe with the
// message's bytes on the other, in one write; ends at end of file.
struct Copier {
  pid_t pid = -1;
  int toCopier = -1;
  int fromCopier = -1;
  int replyPipe = 0;  // bytes the reply pipe holds

  bool start(bool whole) {
    int req[2], rep[2];
    if (::pipe2(req, O_CLOEXEC) != 0 || ::pipe2(rep, O_CLOEXEC) != 0) return false;
    // A pipe that holds the whole message, when the system grants it.
    replyPipe = whole ? ::fcntl(rep[1], F_SETPIPE_SZ, static_cast<int>(kMessageSize)) : -1;
    if (replyPipe < 0) replyPipe = ::fcntl(rep[1], F_GETPIPE_SZ);
    pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
      ::close(req[1]);
      ::close(rep[0]);
      std::vector<char> data(static_cast<size_t>(kMessageSize), 'm');
      int32_t op;
      while (moveAll(true, req[0], &op, sizeof op))
        if (!moveAll(false, rep[1], data.data(), data.size())) break;
      ::_exit(0);
    }
    ::close(req[0]);
    ::close(rep[1]);
    toCopier = req[1];
    fromCopier = rep[0];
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
  for (long i = 0; i < count; ++i) {
    int32_t op = 1;
    if (!Copier::moveAll(false, copier.toCopier, &op, sizeof op) ||
        !Copier::moveAll(true, copier.fromCopier, into.data(), into.size())) {
      std::fprintf(stderr, "bare copy %ld failed\n", i);
      return -1;
    }
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Seconds for count gets through the child.
double throughChild(long count) {
  ZVX_Qmgr_UnixParent primary(kQmgr), secondary(kQmgr);
  if (!primary.createPipes() || !secondary.createPipes()) return -1;
  pid_t pid = ZVX_Qmgr_UnixParent::startChild(kQmgr, &primary, &secondary, nullptr);
  if (pid <= 0 || !primary.connect()) return -1;
  long hobj = 0;
  char resolved[49];
  if (!primary.open(kQueue, nullptr, JXOO_INPUT_EXCLUSIVE, &hobj, resolved)) return -1;
  auto start = Clock::now();
  for (long i = 0; i < count; ++i) {
    ZVX_JX_Message m;
    JXGMO gmo;
    gmo.Options = JXGMO_WAIT | JXGMO_NO_SYNCPOINT | JXGMO_FAIL_IF_QUIESCING;
    gmo.WaitInterval = 5000;
    if (!primary.get(&hobj, &gmo, &m, kMessageSize + 1) || m.dataLength() != kMessageSize) {
      std::fprintf(stderr, "child get %ld: reason %ld, %u bytes\n", i, primary.getLastRC(), m.dataLength());
      return -1;
    }
  }
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  primary.close(&hobj, 0);
  primary.disconnect();
  primary.shutdownConnection();
  secondary.shutdownConnection();
  ZVX_Qmgr_UnixParent::endChild(pid, 0);
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  long count = argc > 1 ? std::atol(argv[1]) : 200;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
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
    JxAdmin::command(kQmgr, {"define", "local", kQueue, "maxdepth=100000", "maxmsgl=4194304"}, &reply, &reason);
    Copier copier, wholeCopier;
    std::vector<char> into(static_cast<size_t>(kMessageSize));
    if (!copier.start(false) || !wholeCopier.start(true)) {
      std::fprintf(stderr, "copier: errno %d\n", errno);
      rc = 3;
    }
    // Each round gets through the child and then the floor (in process, then
    // the bare copy), or the other way round; the round's ratio is child /
    // floor, and child / in process beside it.
    std::vector<double> process, copy;
    zvxbench::PairedFigures paired;
    if (rc == 0)
      paired = zvxbench::runPaired(
          rounds, [&] { return fill(count) ? throughChild(count) * 1000 : -1.0; },
          [&] {
            if (!fill(count)) return -1.0;
            double p = inProcess(count), c = p < 0 ? -1 : bareCopy(copier, into, count);
            double w = c < 0 ? -1 : bareCopy(wholeCopier, into, count);
            if (w < 0) return -1.0;
            c = std::min(c, w);
            process.push_back(p * 1000);
            copy.push_back(c * 1000);
            return (p + c) * 1000;
          });
    copier.close();
    wholeCopier.close();
    copier.wait();
    wholeCopier.wait();
    if (rc == 0 && !paired.ok) rc = 4;
    if (rc == 0) {
      zvxbench::PairedFigures toProcess;
      toProcess.a = paired.a;
      toProcess.b = process;
      for (size_t i = 0; i < paired.a.size(); ++i) toProcess.ratios.push_back(paired.a[i] / process[i]);
      const double mb = static_cast<double>(count) * kMessageSize / (1024.0 * 1024.0);
      auto line = [&](const char* what, double ms) {
        std::printf("  %-18s %8.3f ms/get  %8.1f MB/s\n", what, ms / count, mb / (ms / 1000));
      };
      std::printf("1 MB gets, %ld messages, median of %d rounds\n", count, rounds);
      line("in process:", zvxbench::PairedFigures::median(process));
      line("bare pipe copy:", zvxbench::PairedFigures::median(copy));
      std::printf("  (the faster of pipes of %d and %d bytes)\n", copier.replyPipe, wholeCopier.replyPipe);
      line("floor (the two):", paired.medianB());
      line("through zvxaqmux:", paired.medianA());
      paired.print("  paired ratio (child / floor):");
      toProcess.print("  paired ratio (child / in process):");
    }
    JxAdmin::stopQmgr(kQmgr, &error);
  }
  ::nftw(
      dir, [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16, FTW_DEPTH | FTW_PHYS);
  return rc;
}
