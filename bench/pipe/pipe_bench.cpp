// Gets of 1 MB messages from one queue manager, the agent's two ways: in
// process through the JX client classes (a 4096-byte get, then one of the
// message's length, as the agent's in-process open queue does), and through
// a zvxaqmux child over the pipe transport. The messages are put before each
// timed round; only the gets are timed. Each round runs both ways back to
// back, the order alternating; prints both and the median and range of the
// paired ratio.
#include <ftw.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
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
    // Each round gets through the child and in process back to back, the
    // order alternating; the ratio of the round is child / in process.
    zvxbench::PairedFigures paired = zvxbench::runPaired(
        rounds, [&] { return fill(count) ? throughChild(count) * 1000 : -1.0; },
        [&] { return fill(count) ? inProcess(count) * 1000 : -1.0; });
    if (!paired.ok) rc = 4;
    if (rc == 0) {
      double a = paired.medianB() / 1000, b = paired.medianA() / 1000;
      const double mb = static_cast<double>(count) * kMessageSize / (1024.0 * 1024.0);
      std::printf("1 MB gets, %ld messages, median of %d rounds\n", count, rounds);
      std::printf("  in process:        %8.3f ms/get  %8.1f MB/s\n", a * 1000 / count, mb / a);
      std::printf("  through zvxaqmux:  %8.3f ms/get  %8.1f MB/s\n", b * 1000 / count, mb / b);
      paired.print("  paired ratio (child / in process):");
    }
    JxAdmin::stopQmgr(kQmgr, &error);
  }
  ::nftw(
      dir, [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16, FTW_DEPTH | FTW_PHYS);
  return rc;
}
