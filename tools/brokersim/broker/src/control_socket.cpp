/*
 * Serves a line-based control protocol on a Unix stream socket until SIGTERM or SIGINT raises a
 * flag shared with the loops. serveControl() accepts one client at a time and hands it to
 * serveControlClient(), which passes each complete line to the callback and writes back one answer
 * line. A second client waits in the backlog until the first is done. Both loops use short
 * timeouts so that they keep returning to the flag.
 */
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "brokersim_control.h"

namespace brokersim {

namespace {
volatile sig_atomic_t gStop = 0;
void onStopSignal(int) { gStop = 1; }
}  // namespace

const volatile sig_atomic_t& installStopSignals() {
  struct sigaction sa{};
  sa.sa_handler = onStopSignal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  // Writing to a client that has hung up then returns an error instead of ending the process.
  signal(SIGPIPE, SIG_IGN);
  return gStop;
}

int listenControl(const std::string& path) {
  sockaddr_un addr{};
  // The terminating zero must fit too, hence >= and the size() + 1 copied below.
  if (path.size() >= sizeof addr.sun_path) return -1;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  ::unlink(path.c_str());
  // Makes bind() create the socket file with mode 0600. The mask is process-wide, so it is
  // restored right after.
  mode_t old = ::umask(0177);
  int rc = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::umask(old);
  if (rc != 0 || ::listen(fd, 4) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void serveControlClient(int fd, const std::function<std::string(const std::string&)>& run,
                        const volatile sig_atomic_t& stop) {
  std::string buffer;
  char chunk[512];
  while (!stop) {
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, 200);
    if (r < 0 && errno != EINTR) break;
    if (r <= 0) continue;
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    buffer.append(chunk, static_cast<size_t>(n));
    if (buffer.size() > 65536) break;  // no line is that long
    size_t nl;
    // One read may hold several lines or part of one; an unfinished tail stays in the buffer for
    // the next read.
    while ((nl = buffer.find('\n')) != std::string::npos) {
      std::string line = buffer.substr(0, nl);
      buffer.erase(0, nl + 1);
      std::string answer = run(line) + "\n";
      if (::write(fd, answer.data(), answer.size()) < 0) return;
    }
  }
}

void serveControl(int listenFd, const std::function<std::string(const std::string&)>& run,
                  const volatile sig_atomic_t& stop, const std::function<void()>& idle) {
  while (!stop) {
    if (idle) idle();
    // Without a control socket the loop just waits for the stop flag.
    if (listenFd < 0) {
      ::usleep(100000);
      continue;
    }
    pollfd p{listenFd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    int client = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    serveControlClient(client, run, stop);
    ::close(client);
  }
}

}  // namespace brokersim
