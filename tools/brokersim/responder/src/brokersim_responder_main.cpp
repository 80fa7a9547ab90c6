// brokersim-responder: answers broker administration commands and
// publish/subscribe registrations on a JX queue manager until SIGTERM or
// SIGINT (see usage()).
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "brokersim_responder.h"

namespace {

// The command line is turned completely into options and a list of faults before a Responder
// exists, so a bad argument ends with status 1 and nothing started. The faults are added before
// start, and afterwards the main thread only waits for a stop signal, stops the responder and
// prints its counters. Status 2 means that start failed.
const char* kUsage =
    "usage: brokersim-responder QMGR [--admin-queue Q] [--control-queue Q]\n"
    "         [--fault admin|control delay|drop|fail|duplicate|oversize COUNT [VALUE]] ...\n"
    "Answers until SIGTERM or SIGINT; prints \"ready\" once started.\n"
    "Data directory: JX_DATA_DIR (default $ZVX_RUN_DIR/jx or ./run/jx).\n";

int usage() {
  std::fputs(kUsage, stderr);
  return 1;
}

// Takes a whole decimal number only: "12x", an empty text and a value outside long's range fail
// and leave *out untouched. errno is cleared first because strtol sets it on overflow but does not
// reset it.
bool toLong(const char* s, long* out) {
  if (!s || !*s) return false;
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(s, &end, 10);
  if (errno || !end || *end) return false;
  *out = v;
  return true;
}

bool faultKind(const std::string& s, brokersim::Fault* f) {
  using brokersim::Fault;
  if (s == "delay") *f = Fault::Delay;
  else if (s == "drop") *f = Fault::Drop;
  else if (s == "fail") *f = Fault::Fail;
  else if (s == "duplicate") *f = Fault::Duplicate;
  else if (s == "oversize") *f = Fault::Oversize;
  else return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argv[1][0] == '-') return usage();
  brokersim::Responder::Options options;
  options.qmgr = argv[1];
  struct PendingFault {
    brokersim::Target target;
    brokersim::Fault fault;
    long count;
    long value;
  };
  std::vector<PendingFault> faults;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--admin-queue" && i + 1 < argc) {
      options.adminQueue = argv[++i];
    } else if (a == "--control-queue" && i + 1 < argc) {
      options.controlQueue = argv[++i];
    } else if (a == "--fault" && i + 3 < argc) {
      // The braces zero the value, so a fault given without VALUE carries 0.
      PendingFault f{};
      std::string target = argv[++i];
      if (target == "admin") f.target = brokersim::Target::Admin;
      else if (target == "control") f.target = brokersim::Target::Control;
      else return usage();
      // The order of the tests is the order of the arguments, as each one advances i.
      if (!faultKind(argv[++i], &f.fault) || !toLong(argv[++i], &f.count) || f.count < 1) return usage();
      // VALUE is optional: in "--fault admin delay 2 500" the 500 is consumed here, while an
      // argument starting with "-" is left as the next option, so no negative value can be given.
      if (i + 1 < argc && argv[i + 1][0] != '-' && toLong(argv[i + 1], &f.value)) ++i;
      faults.push_back(f);
    } else {
      return usage();
    }
  }

  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  // Blocked before the reader threads exist, so that only sigwait takes them.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  brokersim::Responder responder(options);
  for (const PendingFault& f : faults) responder.addFault(f.target, f.fault, static_cast<int>(f.count), f.value);
  std::string error;
  if (!responder.start(&error)) {
    std::fprintf(stderr, "brokersim-responder: %s\n", error.c_str());
    return 2;
  }
  std::printf("ready\n");
  // Output to a pipe is buffered, so without the flush a process waiting for "ready" would not see
  // it.
  std::fflush(stdout);
  int sig = 0;
  // A stop signal that arrived during start is still pending and is taken here at once.
  sigwait(&stopSignals, &sig);
  responder.stop();
  std::printf("stopped: %d administration requests, %d control requests, %d replies\n", responder.adminCount(),
              responder.controlCount(), responder.repliesSent());
  return 0;
}
