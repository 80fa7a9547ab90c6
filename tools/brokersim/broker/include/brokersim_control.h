// The simulators' control socket: a Unix-domain stream socket, mode 0600, one
// command per line, one answer line per command.
#pragma once
#include <csignal>
#include <functional>
#include <string>

namespace brokersim {

// SIGTERM and SIGINT set the flag returned; SIGPIPE is ignored.
const volatile sig_atomic_t& installStopSignals();

// Listens on path (an old socket there is replaced); -1 on failure.
int listenControl(const std::string& path);

// Serves one client until it closes or stop becomes non-zero: each line read
// is answered with run(line) and a line end.
void serveControlClient(int fd, const std::function<std::string(const std::string&)>& run,
                        const volatile sig_atomic_t& stop);

// Accepts and serves clients one at a time until stop becomes non-zero,
// calling idle() about every 100 ms in between.
void serveControl(int listenFd, const std::function<std::string(const std::string&)>& run,
                  const volatile sig_atomic_t& stop, const std::function<void()>& idle);

}  // namespace brokersim
