// brokersim-plugin: the broker-side monitor plug-in of one simulated broker.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "brokersim_control.h"
#include "brokersim_plugin.h"

namespace {

const char* kUsage =
    "usage: brokersim-plugin DESCRIPTION [--rate PER_SECOND] [--control SOCKET]\n"
    "Writes the broker's shared-memory segment from the broker description and counts messages\n"
    "until SIGTERM or SIGINT; prints \"ready\" once the records are written.\n";

int usage() {
  std::fputs(kUsage, stderr);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // The description must come first; an option in its place gives the usage text.
  if (argc < 2 || argv[1][0] == '-') return usage();
  std::string controlPath;
  double rate = 0;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    // An option given last, without its value, fails this test and ends in usage().
    if (a == "--rate" && i + 1 < argc) {
      char* end = nullptr;
      rate = std::strtod(argv[++i], &end);
      if (!end || *end || rate < 0 || rate > 1e6) return usage();
    } else if (a == "--control" && i + 1 < argc) {
      controlPath = argv[++i];
    } else {
      return usage();
    }
  }
  brokersim::SimBroker description;
  std::string error;
  if (!brokersim::parseDescriptionFile(argv[1], description, error)) {
    std::fprintf(stderr, "brokersim-plugin: %s\n", error.c_str());
    return 2;
  }
  const volatile sig_atomic_t& stop = brokersim::installStopSignals();

  // -1 stands for no control socket; it is passed on to serveControl as it is, and the cleanup at
  // the end is skipped.
  int listenFd = -1;
  if (!controlPath.empty() && (listenFd = brokersim::listenControl(controlPath)) < 0) {
    std::fprintf(stderr, "brokersim-plugin: cannot listen on %s: %s\n", controlPath.c_str(), std::strerror(errno));
    return 2;
  }
  int rc = 0;
  {
    // The inner block ends the plug-in's life, and with it the use of the segment, before the
    // control socket is closed and removed.
    brokersim::PluginSim plugin(std::move(description));
    plugin.setRate(rate);
    if (!plugin.start(&error)) {
      std::fprintf(stderr, "brokersim-plugin: %s\n", error.c_str());
      rc = 2;
    } else {
      std::printf("ready\n");
      // Output to a pipe is buffered, so without the flush a process waiting for "ready" might not
      // see it.
      std::fflush(stdout);
      // The clock starts after start() has finished, so time spent waiting for the segment is not
      // counted as messages.
      auto last = std::chrono::steady_clock::now();
      brokersim::serveControl(
          listenFd, [&plugin](const std::string& line) { return plugin.runCommand(line); }, stop,
          [&plugin, &last] {
            // Real elapsed time is measured, so the rate does not depend on how regularly this
            // callback runs. At rate 10, a gap of 0.25 s yields 2 messages and half a one carried
            // over.
            const auto now = std::chrono::steady_clock::now();
            plugin.tick(std::chrono::duration<double>(now - last).count());
            last = now;
          });
    }
  }
  if (listenFd >= 0) {
    ::close(listenFd);
    ::unlink(controlPath.c_str());
  }
  return rc;
}
