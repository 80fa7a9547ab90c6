// A JX wire frame: the input is what one client sends on its connection to
// the queue-manager server (frames one after another), served by the
// server's session code over a socket pair after an admin session has
// defined a local queue, a model queue and a short local queue. Each input
// gets a fresh server in the same directory; the replies are read and dropped.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fuzz_support.h"
#include "jx_server.h"
#include "jx_wire.h"

namespace {

std::string gDir;

void frame(std::string& out, uint32_t op, const std::string& payload) {
  jxwire::FrameHeader h{jxwire::kMagic, op, static_cast<uint32_t>(payload.size())};
  out.append(reinterpret_cast<const char*>(&h), sizeof h);
  out += payload;
}

// A client waits for the answer to each frame; these frames come at once, so
// a get's wait is cut to a few milliseconds (the server sees no peer gone
// while frames are still to be read).
std::string boundedWaits(const uint8_t* data, size_t size) {
  std::string out(reinterpret_cast<const char*>(data), size);
  size_t pos = 0;
  while (pos + sizeof(jxwire::FrameHeader) <= out.size()) {
    jxwire::FrameHeader h;
    std::memcpy(&h, out.data() + pos, sizeof h);
    pos += sizeof h;
    if (h.op == jxwire::kGet && h.length >= sizeof(jxwire::GetReq) && pos + sizeof(jxwire::GetReq) <= out.size()) {
      jxwire::GetReq g;
      std::memcpy(&g, out.data() + pos, sizeof g);
      if ((g.gmo.Options & JXGMO_WAIT) && (g.gmo.WaitInterval == JXWI_UNLIMITED || g.gmo.WaitInterval > 5)) {
        g.gmo.WaitInterval = 5;
        std::memcpy(out.data() + pos, &g, sizeof g);
      }
    }
    if (h.length > out.size() - pos) break;
    pos += h.length;
  }
  return out;
}

// One session of the server over a socket pair fed with bytes.
void session(jxsrv::Server& server, const char* data, size_t size) {
  int s[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, s) != 0) return;
  std::thread drain([fd = s[0], data, size] {
    size_t sent = 0;
    while (sent < size) {
      ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    char buf[16384];
    while (::read(fd, buf, sizeof buf) > 0) {
    }
  });
  auto sp = std::make_shared<jxsrv::Session>();
  sp->id = 1;
  sp->fd = s[1];
  sp->in.attach(s[1]);
  sp->uid = ::getuid();
  sp->pid = ::getpid();
  sp->user = "fuzzer";
  server.serve(sp);  // closes s[1]
  drain.join();
  ::close(s[0]);
}

std::string gSetup;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zvxfuzz::setUpProcess();
  gDir = zvxfuzz::runDir() + "/qm";
  ::mkdir(gDir.c_str(), 0700);
  frame(gSetup, jxwire::kAdminHello, "");
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"define", "local", "Q1"}, {"define", "model", "MODEL"},
        {"define", "local", "SHORT", "maxmsgl=16", "maxdepth=2"}})
    frame(gSetup, jxwire::kAdmin, jxwire::joinWords(words));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ::unlink((gDir + "/messages.jnl").c_str());
  jxsrv::Server server("QM.FUZZ", gDir);
  session(server, gSetup.data(), gSetup.size());
  const std::string frames = boundedWaits(data, size);
  session(server, frames.data(), frames.size());
  return 0;
}
