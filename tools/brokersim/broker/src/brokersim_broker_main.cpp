// brokersim-broker: the simulated broker on a JX queue manager (see usage()).
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "brokersim_accounting.h"
#include "brokersim_control.h"
#include "brokersim_pubsub_stats.h"
#include "brokersim_server.h"

namespace {

const char* kUsage =
    "usage: brokersim-broker QMGR DESCRIPTION [--capture FILE] [--control SOCKET] [--delay MS]\n"
    "         [--fault KIND ACTION COUNT [VALUE]] ... [--pubsub-stats MS] [--accounting MS]\n"
    "         [--accounting-messages N]\n"
    "       brokersim-broker --generate NAME GROUPS FLOWS NODES\n"
    "Serves the broker's administration queue until SIGTERM or SIGINT; prints \"ready\" once started.\n"
    "--generate writes the description of a generated broker to standard output.\n";

int usage() {
  std::fputs(kUsage, stderr);
  return 1;
}

// Accepts decimal values from 0 to 1000000000 and writes *out only on success, so a failed call
// leaves the caller's default alone. The *end test refuses trailing text: "50ms" stops at the 'm'
// and fails. An empty string is refused up front because strtol reads it as 0 without setting
// errno.
bool toInt(const char* s, int* out) {
  if (!s || !*s) return false;
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(s, &end, 10);
  if (errno || !end || *end || v < 0 || v > 1000000000) return false;
  *out = static_cast<int>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // This has to come before the check on argv[1] below, which turns away a first argument starting
  // with '-'.
  if (argc >= 2 && std::strcmp(argv[1], "--generate") == 0) {
    int g = 0, f = 0, n = 0;
    if (argc != 6 || !toInt(argv[3], &g) || !toInt(argv[4], &f) || !toInt(argv[5], &n)) return usage();
    std::string text = brokersim::writeDescription(brokersim::generateBroker(argv[2], g, f, n));
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
  }
  if (argc < 3 || argv[1][0] == '-') return usage();
  brokersim::BrokerSim::Options options;
  options.qmgr = argv[1];
  std::string controlPath;
  int delay = 0;
  int pubsubStatsMillis = 0;
  // Each --fault is the control command "fault KIND ACTION COUNT [VALUE]".
  std::vector<std::string> faults;
  // Accounting records of every running flow each MS milliseconds.
  std::vector<std::vector<std::string>> accounting;
  // Each branch also tests that its values are present, so an option cut short at the end of the
  // line falls through to the usage message.
  for (int i = 3; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--capture" && i + 1 < argc) {
      options.captureFile = argv[++i];
    } else if (a == "--control" && i + 1 < argc) {
      controlPath = argv[++i];
    } else if (a == "--pubsub-stats" && i + 1 < argc) {
      if (!toInt(argv[++i], &pubsubStatsMillis)) return usage();
    } else if (a == "--delay" && i + 1 < argc) {
      if (!toInt(argv[++i], &delay)) return usage();
    } else if ((a == "--accounting" || a == "--accounting-messages") && i + 1 < argc) {
      // Stored as the words that follow "accounting" in a control line: "--accounting 500" becomes
      // {"every", "500"}, so the publisher's command() judges both forms.
      accounting.push_back({a == "--accounting" ? "every" : "messages", argv[++i]});
    } else if (a == "--fault" && i + 3 < argc) {
      std::string line = std::string("fault ") + argv[i + 1] + " " + argv[i + 2] + " " + argv[i + 3];
      i += 3;
      // VALUE is taken when the next argument does not start with '-'. In "--fault K A 2 --delay
      // 5" the fault ends at 2 and --delay is read as its own option; a negative VALUE cannot be
      // given this way.
      if (i + 1 < argc && argv[i + 1][0] != '-') line += std::string(" ") + argv[++i];
      faults.push_back(line);
    } else {
      return usage();
    }
  }
  brokersim::SimBroker broker;
  std::string error;
  if (!brokersim::parseDescriptionFile(argv[2], broker, error)) {
    std::fprintf(stderr, "brokersim-broker: %s\n", error.c_str());
    return 2;
  }
  // The description is moved into sim, so broker must not be used from here on.
  brokersim::BrokerSim sim(options, std::move(broker));
  sim.setReplyDelay(delay);
  // Faults go in before sim.start(), so they are in place when serving begins. An answer not
  // starting with "ok" counts as a usage error.
  for (const std::string& f : faults)
    if (brokersim::runControlCommand(sim, f).compare(0, 2, "ok") != 0) return usage();

  brokersim::AccountingPublisher publisher(sim);
  for (const auto& words : accounting)
    if (publisher.command(words).compare(0, 2, "ok") != 0) return usage();

  // The handlers are installed before start(), so a signal that arrives during startup sets the
  // flag and serveControl() returns at once, letting the shutdown below run.
  const volatile sig_atomic_t& stop = brokersim::installStopSignals();

  int listenFd = -1;
  if (!controlPath.empty() && (listenFd = brokersim::listenControl(controlPath)) < 0) {
    std::fprintf(stderr, "brokersim-broker: cannot listen on %s: %s\n", controlPath.c_str(), std::strerror(errno));
    return 2;
  }
  if (!sim.start(&error)) {
    std::fprintf(stderr, "brokersim-broker: %s\n", error.c_str());
    return 2;
  }
  brokersim::PubSubStatsPublisher pubsubStats(sim);
  pubsubStats.setInterval(pubsubStatsMillis);
  std::printf("ready\n");
  // Into a pipe stdout is block buffered, so without the flush a parent process waiting for
  // "ready" would not see it while the loop below runs.
  std::fflush(stdout);
  // "accounting ..." lines go to the accounting publisher, the publish/
  // subscribe statistics' own to theirs.
  brokersim::serveControl(
      listenFd,
      [&](const std::string& line) {
        std::istringstream in(line);
        std::vector<std::string> w;
        for (std::string word; in >> word;) w.push_back(word);
        // The first word is dropped: "accounting every 500" reaches the publisher as {"every",
        // "500"}.
        if (!w.empty() && w[0] == "accounting") return publisher.command({w.begin() + 1, w.end()});
        // An empty answer means the line was not one for the statistics, and it then goes to the
        // general commands.
        std::string answer = pubsubStats.command(line);
        return answer.empty() ? brokersim::runControlCommand(sim, line) : answer;
      },
      stop, nullptr);
  pubsubStats.setInterval(0);
  sim.stop();
  // Closing a Unix socket leaves its file behind, so the path is removed as well.
  if (listenFd >= 0) {
    ::close(listenFd);
    ::unlink(controlPath.c_str());
  }
  return 0;
}
