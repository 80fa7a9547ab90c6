// Messages per second for put/get between two processes: this process puts,
// a consumer process (this program with --consume) gets, through a server
// started in a temporary data directory.
#include <ftw.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "jx/jxadm.h"
#include "jx/jxc.h"

namespace {

// The completion code decides, so an open that ends with a warning still counts. `*o` is for use
// only after true.
bool openQueue(JXHCONN h, const char* name, JXLONG options, JXHOBJ* o) {
  JXOD od;
  std::snprintf(od.ObjectName, sizeof od.ObjectName, "%s", name);
  JXLONG cc, rc;
  JXOPEN(h, &od, options, o, &cc, &rc);
  if (cc == JXCC_FAILED) std::fprintf(stderr, "open %s: %d\n", name, rc);
  return cc != JXCC_FAILED;
}

// Each return value becomes the process's exit status: 2 for no connection, 3 for a queue not
// opened, 4 for a bad get. run() takes any status but 0 as a failed run.
int consume(const char* qm, long count, long size) {
  JXHCONN h;
  JXLONG cc, rc;
  JXCONN(qm, &h, &cc, &rc);
  if (cc == JXCC_FAILED) return 2;
  JXHOBJ in, done;
  if (!openQueue(h, "BENCH.Q", JXOO_INPUT_EXCLUSIVE, &in) || !openQueue(h, "DONE.Q", JXOO_OUTPUT, &done)) return 3;
  std::vector<char> buffer(static_cast<size_t>(size));
  for (long i = 0; i < count; ++i) {
    JXMD md;
    JXGMO gmo;
    gmo.Options = JXGMO_WAIT | JXGMO_NO_SYNCPOINT;
    // The wait covers the time before the first put, as this process may be ready before the
    // producer is.
    gmo.WaitInterval = 30000;
    JXLONG length;
    JXGET(h, in, &md, &gmo, static_cast<JXLONG>(size), buffer.data(), &length, &cc, &rc);
    // Stricter than openQueue(): a warning ends the run too, and so does a message of another
    // length.
    if (cc != JXCC_OK || length != size) {
      std::fprintf(stderr, "get %ld: %d/%d\n", i, cc, rc);
      return 4;
    }
  }
  // Put only after the last get, this message is what stops the producer's clock.
  JXMD md;
  JXPMO pmo;
  JXPUT(h, done, &md, &pmo, 4, "done", &cc, &rc);
  JXDISC(&h, &cc, &rc);
  return 0;
}

// Gives messages per second, or -1 on failure. The fork comes before JXCONN, so the two processes
// never share a connection handle.
double run(const std::string& self, const std::string& qm, long count, long size) {
  pid_t consumer = ::fork();
  if (consumer == 0) {
    std::string c = std::to_string(count), s = std::to_string(size);
    ::execl(self.c_str(), self.c_str(), "--consume", qm.c_str(), c.c_str(), s.c_str(), static_cast<char*>(nullptr));
    // Reached only if execl fails; _exit leaves the parent's copied stdio buffers and exit
    // handlers alone.
    _exit(127);
  }
  JXHCONN h;
  JXLONG cc, rc;
  JXCONN(qm.c_str(), &h, &cc, &rc);
  JXHOBJ out, done;
  if (cc == JXCC_FAILED || !openQueue(h, "BENCH.Q", JXOO_OUTPUT, &out) || !openQueue(h, "DONE.Q", JXOO_INPUT_SHARED, &done))
    return -1;
  std::vector<char> data(static_cast<size_t>(size), 'm');
  // Connecting, opening and filling the payload stay outside the time; whatever remains of the
  // consumer's start falls inside it.
  auto t0 = std::chrono::steady_clock::now();
  for (long i = 0; i < count; ++i) {
    JXMD md;
    JXPMO pmo;
    JXPUT(h, out, &md, &pmo, static_cast<JXLONG>(size), data.data(), &cc, &rc);
    if (cc != JXCC_OK) {
      std::fprintf(stderr, "put %ld: %d\n", i, rc);
      return -1;
    }
  }
  JXMD md;
  JXGMO gmo;
  gmo.Options = JXGMO_WAIT | JXGMO_NO_SYNCPOINT;
  gmo.WaitInterval = 120000;
  char buf[16];
  JXLONG length;
  // Waiting here before t1 makes the rate cover the gets as well as the puts.
  JXGET(h, done, &md, &gmo, sizeof buf, buf, &length, &cc, &rc);
  auto t1 = std::chrono::steady_clock::now();
  JXDISC(&h, &cc, &rc);
  int status = 0;
  ::waitpid(consumer, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return static_cast<double>(count) / std::chrono::duration<double>(t1 - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  // Tested first, so that the consumer sets up no server of its own; it inherits JX_DATA_DIR
  // through execl.
  if (argc == 5 && std::string(argv[1]) == "--consume") return consume(argv[2], std::atol(argv[3]), std::atol(argv[4]));
  long count1k = argc > 1 ? std::atol(argv[1]) : 50000;
  long count1m = argc > 2 ? std::atol(argv[2]) : 500;
  char self[4096];
  // readlink writes no terminator, hence the byte held back for it.
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 1;
  self[n] = '\0';
  char tmpl[] = "/tmp/jxbench.XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  std::string dir = tmpl;
  ::setenv("JX_DATA_DIR", (dir + "/jx").c_str(), 1);
  const std::string qm = "BENCHQM";
  std::string error, reply;
  JXLONG reason;
  // The order matters: the queues are defined on a running manager, and the chain stops at the
  // first failure.
  bool ok = JxAdmin::createQmgr(qm, &error) && JxAdmin::startQmgr(qm, JX_BENCH_QMGR_PROGRAM, &error) &&
            JxAdmin::command(qm, {"define", "local", "BENCH.Q", "maxdepth=1000000", "maxmsgl=2097152"}, &reply, &reason) &&
            JxAdmin::command(qm, {"define", "local", "DONE.Q"}, &reply, &reason);
  if (!ok) {
    std::fprintf(stderr, "setup: %s %s\n", error.c_str(), reply.c_str());
    return 1;
  }
  struct {
    long size;
    long count;
  } cases[] = {{1024, count1k}, {1024 * 1024, count1m}};
  int rc = 0;
  for (auto& c : cases) {
    double rate = run(self, qm, c.count, c.size);
    if (rate < 0) {
      std::fprintf(stderr, "run of %ld-byte messages failed\n", c.size);
      rc = 1;
      continue;
    }
    // At 25000 messages/s, 1024-byte messages give 25000 * 1024 / 1048576 = 24.4 MB/s.
    std::printf("%8ld-byte messages: %ld put and got, %.0f messages/s, %.1f MB/s\n", c.size, c.count, rate,
                rate * static_cast<double>(c.size) / (1024.0 * 1024.0));
  }
  // The server is stopped before its data directory is removed, contents first.
  JxAdmin::stopQmgr(qm, &error);
  ::nftw(dir.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16,
         FTW_DEPTH | FTW_PHYS);
  return rc;
}
