// The framework's main loop and its control socket.
#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <poll.h>
#include <pthread.h>
#include <pwd.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iterator>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <zvxfw/bop1.h>
#include <zvxfw/protocol.h>

#include "internal.h"

namespace zvxfw {
namespace {

using proto::Message;

DUV1_Unit traceUnit = {"zvxfwctl", 0, -1};

constexpr int kBacklog = 64;
constexpr size_t kMaxQueuedRows = 10000;
constexpr size_t kMaxQueuedBytes = 16 * 1024 * 1024;  // bounds what a slow follower holds

std::string peerUser(uid_t uid) {
  struct passwd pw, *res = nullptr;
  char buf[4096];
  if (getpwuid_r(uid, &pw, buf, sizeof buf, &res) == 0 && res && res->pw_name && *res->pw_name) return res->pw_name;
  return std::to_string(uid);
}

std::string intText(long v) { return std::to_string(v); }

// The requester of a sample, whose per-user statistics the statistics tables
// show: the peer's own user name, or any user when the peer is root; the
// tables get it as a scrambled STAT_UID condition, which only this sets.
constexpr size_t kMaxRequester = 20;

bool applyRequester(const Message& req, const ContextInfo& context, RequestDetail* d, std::string* why) {
  for (const auto& c : d->conditions)
    if (strcasecmp(c.attribute.c_str(), "STAT_UID") == 0) {
      *why = "STAT_UID is not a condition a client sets; name the requester instead";
      return false;
    }
  const std::string* r = proto::value(req, "requester");
  if (!r) return true;
  if (r->empty() || r->size() > kMaxRequester || r->find_first_of(" \t") != std::string::npos) {
    *why = "a requester is a user name of 1 to 20 characters without blanks";
    return false;
  }
  if (context.uid != 0 && *r != context.user) {
    *why = "only root may name another requester than its own user (" + context.user + ")";
    return false;
  }
  std::string key = *r;
  BOP1_Scramble(key.data(), static_cast<int>(key.size()));
  d->conditions.push_back({"STAT_UID", INTF_OP_EQ, key});
  return true;
}

// Tells a client why it is turned away, then closes. What it already sent is
// read first: closing over unread bytes would reset the connection and lose the
// reason.
void refuse(int fd, const std::string& why) {
  proto::writeFrame(fd, {"error", why}, nullptr);
  shutdown(fd, SHUT_WR);
  char buf[4096];
  for (int i = 0; i < 16 && recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0; ++i) {
  }
  close(fd);
}

// The answer's side of a connection: every frame must be taken by the client
// within the control time-out, else the connection is dropped and keeps only
// the rest of the frame it stopped in.
struct Reply {
  Reply(int fd, int timeoutMs) : fd(fd), timeoutMs(timeoutMs) {}
  int fd;
  int timeoutMs;
  bool dropped = false;  // the client took no frame within the time
  bool packed = false;   // rows packed, as the request asked
  std::string unsent;    // the rest of the frame it stopped in
  std::string error;

  bool failed(const std::string& why) {
    error = why;
    dropped = why == proto::kTimedOut;
    return false;
  }
  bool send(const Message& m) {
    if (dropped) return false;
    std::string why;
    return proto::writeFrame(fd, m, &why, timeoutMs, &unsent) == 0 || failed(why);
  }
  // Rows in bounded frames; feed(add) calls add(row, length) for each row.
  template <class Feed>
  bool sendRows(Feed feed) {
    if (dropped) return false;
    proto::RowsWriter w(fd, timeoutMs, &unsent, packed);
    feed([&w](const char* row, size_t length) { return w.add(row, length); });
    return w.finish() || failed(w.error());
  }
};

void appendColumns(Message* reply, const SampleResult& r) {
  reply->push_back("rowsize");
  reply->push_back(intText(static_cast<long>(r.rowSize)));
  for (const auto& c : r.columns) {
    reply->push_back("column");
    reply->push_back(proto::encodeList({c.name ? c.name : "", intText(c.type), intText(c.offset), intText(c.size)}));
  }
}

// Rows a follow request receives, handed from the producer to the connection's thread.
class FollowSink : public RowSink {
 public:
  FollowSink() {
    if (pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) pipe_[0] = pipe_[1] = -1;
  }
  ~FollowSink() override {
    if (pipe_[0] >= 0) close(pipe_[0]);
    if (pipe_[1] >= 0) close(pipe_[1]);
  }
  FollowSink(const FollowSink&) = delete;
  FollowSink& operator=(const FollowSink&) = delete;
  bool usable() const { return pipe_[0] >= 0; }
  int readFd() const { return pipe_[0]; }

  unsigned long rowsArrived(const char* rows, int count, unsigned long rowSize) override {
    {
      std::lock_guard<std::mutex> g(mutex_);
      for (int i = 0; i < count; ++i) {
        if (queue_.size() >= kMaxQueuedRows || bytes_ + rowSize > kMaxQueuedBytes) {
          ++dropped_;
          continue;
        }
        queue_.emplace_back(rows + static_cast<size_t>(i) * rowSize, rowSize);
        bytes_ += rowSize;
      }
    }
    char b = 1;
    ssize_t w = write(pipe_[1], &b, 1);
    (void)w;  // a full pipe already wakes the reader
    return 0;
  }

  std::deque<std::string> take(size_t* dropped) {
    char buf[256];
    while (read(pipe_[0], buf, sizeof buf) > 0) {
    }
    std::lock_guard<std::mutex> g(mutex_);
    std::deque<std::string> out;
    out.swap(queue_);
    bytes_ = 0;
    *dropped = dropped_;
    dropped_ = 0;
    return out;
  }

 private:
  int pipe_[2] = {-1, -1};
  std::mutex mutex_;
  std::deque<std::string> queue_;
  size_t bytes_ = 0;
  size_t dropped_ = 0;
};

struct Client {
  int fd = -1;
  std::thread thread;
  std::atomic<bool> done{false};
  ConnectionSlot slot = ConnectionSlot::Request;  // guarded by the server's clientsMutex_
};

class Server {
 public:
  int open(const std::string& path, std::string* error);
  void start();
  void stop();

 private:
  void acceptLoop();
  void serve(Client* client, ContextInfo context);
  void reap(bool all);
  size_t heldLocked(ConnectionSlot slot) const;
  bool move(Client* client, ConnectionSlot to, std::string* why);

  std::string path_;
  int timeoutSeconds_ = kDefaultControlTimeout;
  int listenFd_ = -1;
  int wake_[2] = {-1, -1};
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  std::thread acceptThread_;
  std::mutex clientsMutex_;
  std::list<std::unique_ptr<Client>> clients_;
};

int Server::open(const std::string& path, std::string* error) {
  path_ = path;
  timeoutSeconds_ = controlTimeoutSeconds();
  struct sockaddr_un addr;
  memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path) {
    *error = "control socket path \"" + path + "\" is empty or longer than " +
             std::to_string(sizeof addr.sun_path - 1) + " bytes";
    return 1;
  }
  memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    if (int e = makeDirs(path.substr(0, slash))) {
      *error = "directory of " + path + " cannot be created: " + strerror(e);
      return 1;
    }
  }
  // Two processes starting together would otherwise both find no server,
  // and the second would remove the first one's socket.
  if (claimControlSocket(path, error) != SocketClaim::Taken) return 1;
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      *error = path + " exists and is not a socket; it is left alone";
      releaseControlSocket(path);
      return 1;
    }
    pid_t owner = 0;
    if (controlSocketServed(path, &owner)) {
      *error = owner > 0 ? "another process (pid " + std::to_string(owner) + ") serves " + path
                         : "another process serves " + path;
      releaseControlSocket(path);
      return 1;
    }
    if (unlink(path.c_str()) != 0) {
      *error = "stale socket " + path + " cannot be removed: " + strerror(errno);
      releaseControlSocket(path);
      return 1;
    }
  }
  listenFd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) {
    *error = std::string("socket: ") + strerror(errno);
    releaseControlSocket(path);
    return 1;
  }
  // Nobody can connect before listen(), so the mode is set in between.
  if (bind(listenFd_, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0) {
    *error = "cannot bind " + path + ": " + strerror(errno);
    close(listenFd_);
    listenFd_ = -1;
    releaseControlSocket(path);
    return 1;
  }
  if (fchmodat(AT_FDCWD, path.c_str(), 0600, AT_SYMLINK_NOFOLLOW) != 0 && chmod(path.c_str(), 0600) != 0) {
    *error = "cannot set the mode of " + path + ": " + strerror(errno);
  } else if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || (st.st_mode & 0777) != 0600 ||
             st.st_uid != geteuid()) {
    *error = path + " is not the socket just made with mode 0600";
  } else if (listen(listenFd_, kBacklog) != 0) {
    *error = std::string("listen: ") + strerror(errno);
  } else if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    *error = std::string("pipe: ") + strerror(errno);
  } else {
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    return 0;
  }
  close(listenFd_);
  listenFd_ = -1;
  unlink(path.c_str());
  releaseControlSocket(path);
  return 1;
}

void Server::start() { acceptThread_ = std::thread([this] { acceptLoop(); }); }

void Server::reap(bool all) {
  std::list<std::unique_ptr<Client>> finished;
  {
    std::lock_guard<std::mutex> g(clientsMutex_);
    for (auto it = clients_.begin(); it != clients_.end();) {
      if (all || (*it)->done.load()) {
        if (all && (*it)->fd >= 0) shutdown((*it)->fd, SHUT_RDWR);
        finished.splice(finished.end(), clients_, it++);
      } else {
        ++it;
      }
    }
  }
  for (auto& c : finished)
    if (c->thread.joinable()) c->thread.join();
}

void Server::acceptLoop() {
  for (;;) {
    struct pollfd p[2] = {{listenFd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    int n = poll(p, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      ZVXFW_ERROR(traceUnit, "poll on the control socket failed: %s", strerror(errno));
      return;
    }
    if (p[1].revents) return;
    if (!(p[0].revents & POLLIN)) continue;
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno != EINTR && errno != ECONNABORTED && errno != EAGAIN)
        ZVXFW_ERROR(traceUnit, "accept failed: %s", strerror(errno));
      continue;
    }
    reap(false);
    struct ucred cred;
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) {
      ZVXFW_ERROR(traceUnit, "peer credentials not available: %s", strerror(errno));
      close(fd);
      continue;
    }
    if (cred.uid != geteuid() && cred.uid != 0) {
      ZVXFW_ERROR(traceUnit, "connection of uid %u refused", static_cast<unsigned>(cred.uid));
      refuse(fd, "not permitted");
      continue;
    }
    size_t requests, followers, longRequests;
    {
      std::lock_guard<std::mutex> g(clientsMutex_);
      requests = heldLocked(ConnectionSlot::Request);
      followers = heldLocked(ConnectionSlot::Follow);
      longRequests = heldLocked(ConnectionSlot::LongRequest);
    }
    if (requests >= kMaxRequestConnections) {
      ZVXFW_ERROR(traceUnit, "connection of pid %d refused: %zu connections send a request or take a short answer",
                  static_cast<int>(cred.pid), requests);
      const std::string t = std::to_string(timeoutSeconds_);
      refuse(fd, "too many connections: all " + std::to_string(kMaxRequestConnections) +
                     " request slots are held by connections that are sending a request or taking the answer to "
                     "a short command (each closed after " + t + " seconds without a complete request, or when it "
                     "takes nothing of its answer for " + t + " seconds); " + std::to_string(followers) +
                     " follow connections and " + std::to_string(longRequests) +
                     " samples, history collections or take actions hold slots of their own; try again later");
      continue;
    }
    ContextInfo ctx;
    ctx.uid = cred.uid;
    ctx.pid = cred.pid;
    ctx.user = peerUser(cred.uid);
    auto client = std::make_unique<Client>();
    Client* c = client.get();
    c->fd = fd;
    {
      std::lock_guard<std::mutex> g(clientsMutex_);
      clients_.push_back(std::move(client));
      c->thread = std::thread([this, c, ctx] { serve(c, ctx); });
    }
  }
}

size_t Server::heldLocked(ConnectionSlot slot) const {
  size_t n = 0;
  for (const auto& c : clients_)
    if (!c->done.load() && c->slot == slot) ++n;
  return n;
}

bool Server::move(Client* client, ConnectionSlot to, std::string* why) {
  std::lock_guard<std::mutex> g(clientsMutex_);
  if (client->slot == to) return true;
  size_t held = heldLocked(to);
  switch (to) {
    case ConnectionSlot::Request:
      break;
    case ConnectionSlot::Follow:
      if (held >= kMaxFollowConnections) {
        *why = "too many follow connections: the agent serves " + std::to_string(kMaxFollowConnections) +
               " at a time, each until it ends; end one and try again";
        return false;
      }
      break;
    case ConnectionSlot::LongRequest:
      if (held >= kMaxLongRequests) {
        *why = "too many requests in progress: the agent runs " + std::to_string(kMaxLongRequests) +
               " samples, history collections and take actions at a time; try again later";
        return false;
      }
      break;
    case ConnectionSlot::Farewell:
      if (held >= kMaxFarewells) {
        *why = std::to_string(kMaxFarewells) + " dropped connections are still being told why";
        return false;
      }
      break;
  }
  client->slot = to;
  return true;
}

void Server::serve(Client* client, ContextInfo context) {
  int fd = client->fd;
  serveConnection(fd, context, [this, client](ConnectionSlot to, std::string* why) { return move(client, to, why); });
  {
    std::lock_guard<std::mutex> g(clientsMutex_);
    close(fd);
    client->fd = -1;
  }
  client->done.store(true);
}

// The head of a streamed answer: the columns, why the rows stop short, and
// the stream mark.
Message streamHead(Message head, const SampleResult& result) {
  appendColumns(&head, result);
  // Rows cut at a bound: why there are no more.
  if (!result.notice.empty()) head.insert(head.end(), {"notice", result.notice});
  // The table's own reason for giving no rows or fewer.
  if (!result.reason.empty()) head.insert(head.end(), {"reason", result.reason});
  head.insert(head.end(), {"stream", "rows"});
  return head;
}

// The end frame of a streamed answer: the row count and what end adds.
Message endFrame(size_t rows, Message end) {
  end.insert(end.begin(), {"end", "rows", intText(static_cast<long>(rows))});
  return end;
}

// The rows of a large sample sent while the table is still filling the
// request, from the request's blocks as they fill: once the full blocks hold
// kStreamFrom bytes, a thread of the connection sends the head and the rows of
// each full block, so that the table never waits for the client; the rest
// follows when the sample is done, and the notice and the reason (known only
// then) come in the end frame. A smaller sample is answered once it is done.
class SampleStream final : public RowWatch {
 public:
  static constexpr size_t kStreamFrom = 2 * proto::kRowsFrameBytes;
  // The socket's send buffer of a stream of packed rows: frames wait there
  // for a client that is busy with the rows before (as far as the system
  // allows).
  static constexpr int kStreamSendBuffer = 4 * static_cast<int>(proto::kRowsFrameBytes);

  SampleStream(Reply& out, Message head, size_t rowSize)
      : out_(out), head_(std::move(head)), rowSize_(rowSize), writer_(out.fd, out.timeoutMs, &out.unsent, out.packed) {}
  ~SampleStream() { stop(); }
  SampleStream(const SampleStream&) = delete;
  SampleStream& operator=(const SampleStream&) = delete;

  void full(const char* rows, size_t n) override {
    bool start = false;
    {
      std::lock_guard<std::mutex> g(mutex_);
      if (lost_) return;
      try {
        queue_.push_back({rows, n});
      } catch (...) {
        lost_ = true;  // the answer cannot be whole
        return;
      }
      handed_ += n * rowSize_;
      start = !tried_ && handed_ >= kStreamFrom;
      tried_ = tried_ || start;
      if (start) began_ = running_ = true;
    }
    if (start) {
      if (out_.packed) setsockopt(out_.fd, SOL_SOCKET, SO_SNDBUF, &kStreamSendBuffer, sizeof kStreamSendBuffer);
      try {
        thread_ = std::thread([this] { run(); });
      } catch (...) {
        // Without a thread the rows are answered once the sample is done.
        std::lock_guard<std::mutex> g(mutex_);
        began_ = running_ = false;
        return;
      }
    }
    changed_.notify_all();
  }

  // Everything handed is sent (or the stream failed) before the rows go.
  void dropping() override {
    std::unique_lock<std::mutex> g(mutex_);
    if (!began_) {
      queue_.clear();
      handed_ = 0;
      return;
    }
    drain_ = true;
    changed_.notify_all();
    changed_.wait(g, [&] { return !drain_ || !running_; });
  }

  bool began() {
    std::lock_guard<std::mutex> g(mutex_);
    return began_;
  }

  // The rest once the sample is done: its rows not yet handed, then the end
  // frame with the notice and the reason; false when it did not all go out.
  bool finish(const ylorv& request, const SampleResult& result) {
    stop();
    if (lost_ && !failed_) failed_ = !out_.failed("the rows could not all be handed on");
    if (failed_) return false;
    // The rows of the blocks that filled went out; the rest of the request follows.
    size_t skip = 0;
    for (const Run& r : handedRuns_) skip += r.n;
    bool ok = true;
    request.ForEachRowRun([&](const char* rows, int n) {
      size_t from = 0;
      if (skip >= static_cast<size_t>(n)) {
        skip -= static_cast<size_t>(n);
        return 0ul;
      }
      from = skip;
      skip = 0;
      ok = sendRun({rows + from * rowSize_, static_cast<size_t>(n) - from});
      return ok ? 0ul : 1ul;
    });
    if (!ok || !writer_.finish()) return out_.failed(writer_.error());
    Message end;
    if (!result.notice.empty()) end.insert(end.end(), {"notice", result.notice});
    if (!result.reason.empty()) end.insert(end.end(), {"reason", result.reason});
    return out_.send(endFrame(sent_, end));
  }

  // Ends the thread once it sent what it was handed.
  void stop() {
    {
      std::lock_guard<std::mutex> g(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  struct Run {
    const char* rows;
    size_t n;
  };

  bool sendRun(const Run& r) {
    for (size_t i = 0; i < r.n; ++i)
      if (!writer_.add(r.rows + i * rowSize_, rowSize_)) return false;
    sent_ += r.n;
    return true;
  }

  void run() {
    // Sent in bulk: as it wakes for each block, the thread does not take the
    // processor from the table still filling the request.
    struct sched_param batch = {};
    pthread_setschedparam(pthread_self(), SCHED_BATCH, &batch);
    bool ok = out_.send(head_);
    std::unique_lock<std::mutex> g(mutex_);
    for (;;) {
      if (ok && !queue_.empty()) {
        Run r = queue_.front();
        queue_.pop_front();
        g.unlock();
        ok = sendRun(r) || out_.failed(writer_.error());
        g.lock();
        // Counted as handed on only once sent (finish skips them).
        if (ok) handedRuns_.push_back(r);
        continue;
      }
      if (!ok) {
        failed_ = true;
        queue_.clear();
      }
      if (drain_) {
        // The frame begun holds rows of the blocks about to go.
        if (ok) {
          g.unlock();
          ok = writer_.finish() || out_.failed(writer_.error());
          g.lock();
          failed_ = failed_ || !ok;
        }
        handedRuns_.clear();
        drain_ = false;
        changed_.notify_all();
        continue;
      }
      if (stopping_ && queue_.empty()) break;
      changed_.wait(g, [&] { return !queue_.empty() || drain_ || stopping_; });
    }
    if (!ok) failed_ = true;
    running_ = false;
    changed_.notify_all();
  }

  Reply& out_;
  const Message head_;
  const size_t rowSize_;
  proto::RowsWriter writer_;  // the sender thread's while it runs, then the caller's
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Run> queue_;       // full blocks not yet sent
  std::vector<Run> handedRuns_;  // sent since the rows were last dropped
  size_t handed_ = 0;           // bytes of the blocks handed
  size_t sent_ = 0;             // rows added to the frames
  bool tried_ = false, began_ = false, running_ = false, drain_ = false, stopping_ = false;
  bool failed_ = false, lost_ = false;
  std::thread thread_;  // last: joined before the rest goes
};

void giveBackFreedHeap() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

void notSentWhole(const Reply& out, const ContextInfo& context) {
  ZVXFW_ERROR(traceUnit, "reply to %s not sent whole: %s", context.user.c_str(), out.error.c_str());
}

void follow(Reply& out, const Message& req, ContextInfo& context);

// The slot of a request that may last: false with the refusal sent.
bool takeSlot(const SlotMove& move, ConnectionSlot to, Reply& out, const ContextInfo& context) {
  std::string why;
  if (!move || move(to, &why)) return true;
  ZVXFW_ERROR(traceUnit, "request of %s refused: %s", context.user.c_str(), why.c_str());
  out.send({"error", why});
  return false;
}

// Answers a request; the answer is sent on out unless one is returned.
Message handle(const Message& req, ContextInfo& context, Reply& out, const SlotMove& move, bool* handled) {
  const std::string& verb = req[0];
  std::string err;
  const std::string* rows = proto::value(req, proto::kRowsKey);
  out.packed = rows && *rows == proto::kPackedRows;
  if (verb == "info") {
    Registration reg = registration();
    Message m = {"ok", "product", reg.product, "version", reg.version, "subsystem", reg.subsystemId, "nodetype",
                 reg.nodeType, "originnode", originNode()};
    for (const auto& a : reg.affinities) m.insert(m.end(), {"affinity", a});
    for (const auto& s : reg.subnodes) {
      Message sub = {s.name, s.product, s.version, s.hostInfo, s.location, s.address};
      sub.insert(sub.end(), s.affinities.begin(), s.affinities.end());
      m.insert(m.end(), {"subnode", proto::encodeList(sub)});
    }
    for (const auto& t : reg.tables) m.insert(m.end(), {"table", proto::encodeList({t.application, t.table})});
    return m;
  }
  if (verb == "tables") {
    Registration reg = registration();
    Message m = {"ok"};
    for (const auto& t : reg.tables) {
      SampleResult d;
      std::string e;
      bool ok = describeTable(t.table, context, &d, &e) == 0;
      std::string columns = ok ? intText(static_cast<long>(d.columns.size())) : "-";
      std::string rowSize = ok ? intText(static_cast<long>(d.rowSize)) : "-";
      m.insert(m.end(), {"table", proto::encodeList({t.application, t.table, columns, rowSize, t.description})});
    }
    return m;
  }
  if (verb == "sample" || verb == "follow") {
    RequestDetail d;
    const std::string* t = proto::value(req, "table");
    if (!t) return {"error", "no table named"};
    d.table = *t;
    if (const std::string* s = proto::value(req, "situation")) d.situation = *s;
    d.subnodes = proto::values(req, "subnode");
    for (const auto& c : proto::values(req, "cond")) {
      Message parts;
      if (!proto::decodeList(c.data(), c.size(), &parts) || parts.size() != 3 || proto::opFromText(parts[1]) == 0)
        return {"error", "malformed condition"};
      d.conditions.push_back({parts[0], proto::opFromText(parts[1]), parts[2]});
    }
    if (!applyRequester(req, context, &d, &err)) {
      ZVXFW_ERROR(traceUnit, "sample of %s by %s refused: %s", d.table.c_str(), context.user.c_str(), err.c_str());
      return {"error", err};
    }
    *handled = true;
    if (verb == "follow") {
      if (takeSlot(move, ConnectionSlot::Follow, out, context)) follow(out, req, context);
      return {};
    }
    if (!takeSlot(move, ConnectionSlot::LongRequest, out, context)) return {};
    // The rows go out from the request itself, in bounded frames: a large
    // sample's while the table fills it, else the end frame once the request
    // (and the room its rows took) is gone.
    std::unique_ptr<SampleStream> stream;
    size_t count = 0;
    bool sent = false, streamed = false;
    int rc = sampleTableTo(
        d, context,
        [&](SampleResult& head, const ylorv& request) {
          if (stream && stream->began()) {
            streamed = true;
            sent = stream->finish(request, head);
            return;
          }
          const size_t size = request.RowSize();
          count = static_cast<size_t>(request.NumDataItems());
          sent = out.send(streamHead({"ok"}, head)) && out.sendRows([&](const auto& add) {
            request.ForEachRowRun([&](const char* rows, int n) {
              for (int i = 0; i < n; ++i)
                if (!add(rows + static_cast<size_t>(i) * size, size)) return 1ul;
              return 0ul;
            });
          });
        },
        &err,
        [&](const SampleResult& columns) -> RowWatch* {
          try {
            stream = std::make_unique<SampleStream>(out, streamHead({"ok"}, columns), columns.rowSize);
          } catch (...) {
            stream.reset();
          }
          return stream.get();
        });
    if (stream) stream->stop();
    if (rc != 0) out.send({"error", err});
    else if (!sent || (!streamed && !out.send(endFrame(count, {})))) notSentWhole(out, context);
    // What the frames of a large answer took from the heap goes back to the
    // system with them (the allocator would keep some of it).
    if (stream && stream->began()) {
      stream.reset();
      giveBackFreedHeap();
    }
    return {};
  }
  if (verb == "history") {
    const std::string* t = proto::value(req, "table");
    if (!t) return {"error", "no table named"};
    int interval = 0;
    if (const std::string* s = proto::value(req, "interval")) {
      char* end = nullptr;
      long v = strtol(s->c_str(), &end, 10);
      if (!end || *end || v < 0 || v > 86400 * 366) return {"error", "interval must be seconds from 0 to a year"};
      interval = static_cast<int>(v);
    }
    *handled = true;
    if (!takeSlot(move, ConnectionSlot::LongRequest, out, context)) return {};
    SampleResult r;
    if (collectHistory(*t, interval, context, &r, &err) != 0) {
      out.send({"error", err});
      return {};
    }
    Message end = {"written", intText(static_cast<long>(r.historyWritten))};
    if (!r.historyWarning.empty()) end.insert(end.end(), {"warning", r.historyWarning});
    if (!out.send(streamHead({"ok", "file", r.historyFile}, r)) || !out.sendRows([&](const auto& add) {
          for (const auto& row : r.rows)
            if (!add(row.data(), row.size())) return;
        }) || !out.send(endFrame(r.rows.size(), end)))
      notSentWhole(out, context);
    return {};
  }
  if (verb == "action") {
    const std::string* node = proto::value(req, "node");
    const std::string* command = proto::value(req, "command");
    if (!node || !command) return {"error", "an action needs a node and a command"};
    if (!takeSlot(move, ConnectionSlot::LongRequest, out, context)) {
      *handled = true;
      return {};
    }
    ActionResult a;
    if (takeAction(*node, *command, context, &a, &err) != 0) return {"error", err};
    Message m = {"ok", "callback", intText(a.callbackResult), "message", a.message};
    if (a.hasResults) m.insert(m.end(), {"results", intText(a.results)});
    if (!a.meaning.empty()) m.insert(m.end(), {"meaning", a.meaning});
    return m;
  }
  if (verb == "shutdown") {
    ZVXFW_DETAIL(traceUnit, "shutdown asked by %s", context.user.c_str());
    return {"ok"};
  }
  return {"error", "unknown request " + verb.substr(0, 32)};
}

void follow(Reply& out, const Message& req, ContextInfo& context) {
  std::string err;
  RequestDetail d;
  d.table = *proto::value(req, "table");
  d.sampleType = ZVXFW_SAMPLE_EVENT;
  d.subnodes = proto::values(req, "subnode");
  for (const auto& c : proto::values(req, "cond")) {
    Message parts;
    proto::decodeList(c.data(), c.size(), &parts);
    d.conditions.push_back({parts[0], proto::opFromText(parts[1]), parts[2]});
  }
  TableManager* m = findTable(d.table);
  SampleResult cols;
  FollowSink sink;  // the request points at it: made before the request, gone after it
  std::unique_ptr<ylorv> r;
  if (m) {
    // The same checks as a sample: the request is made by the table.
    if (describeTable(d.table, context, &cols, &err) == 0) {
      d.application = m->ApplicationName();
      d.table = m->TableName();
      if (d.subnodes.empty()) d.subnodes = subnodeNames();
      for (const auto& s : d.subnodes)
        if (!subnodeKnown(s, nullptr)) err = "unknown subnode " + s;
      if (err.empty()) {
        try {
          r.reset(m->CreateYlorv(&d, &context));
        } catch (...) {
          r.reset();
        }
        if (!r) err = "table " + d.table + " did not make a request";
        else if (r->ResolveConditions(&err) != 0) r.reset();
      }
    }
  } else {
    err = "unknown table " + d.table;
  }
  if (r && !sink.usable()) {
    err = "no pipe for the follower";
    r.reset();
  }
  if (!r) {
    out.send({"error", err});
    return;
  }
  Message head = {"ok"};
  appendColumns(&head, cols);
  r->SetSink(&sink);
  m->AddActiveRequest(r.get());
  ZVXFW_DETAIL(traceUnit, "%s follows %s", context.user.c_str(), d.table.c_str());
  bool alive = out.send(head);
  while (alive) {
    struct pollfd p[2] = {{out.fd, POLLIN, 0}, {sink.readFd(), POLLIN, 0}};
    if (poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (p[0].revents) break;  // the client sent something or went away
    if (p[1].revents) {
      size_t dropped = 0;
      std::deque<std::string> rows = sink.take(&dropped);
      if (dropped) ZVXFW_ERROR(traceUnit, "follower of %s too slow: %zu rows dropped", d.table.c_str(), dropped);
      if (rows.empty()) continue;
      alive = out.sendRows([&](const auto& add) {
        for (const auto& row : rows)
          if (!add(row.data(), row.size())) return;
      });
    }
  }
  m->RemoveActiveRequest(r.get());
}

// A connection dropped for taking nothing of its answer: the rest of the
// frame it stopped in, then why, if it takes them within as long again.
void farewell(Reply& out, const SlotMove& move, const ContextInfo& context) {
  const int seconds = out.timeoutMs / 1000;
  std::string why;
  bool told = !move || move(ConnectionSlot::Farewell, &why);
  ZVXFW_ERROR(traceUnit, "connection of %s (pid %d) took nothing of its answer for %d seconds; dropped%s%s",
              context.user.c_str(), static_cast<int>(context.pid), seconds, told ? "" : " untold: ", why.c_str());
  if (!told) return;
  Reply last(out.fd, out.timeoutMs);
  if (proto::sendWithin(out.fd, out.unsent.data(), out.unsent.size(), nullptr, out.timeoutMs, nullptr) == 0)
    last.send({"error", "dropped: this connection took nothing of the agent's answer for " + std::to_string(seconds) +
                            " seconds (ZVX_CONTROL_TIMEOUT); ask again"});
}

}  // namespace

void serveConnection(int fd, ContextInfo& context, const SlotMove& move) {
  const int timeoutSeconds = controlTimeoutSeconds();
  Reply out(fd, timeoutSeconds * 1000);
  Message req;
  std::string err;
  int r = proto::readFrame(fd, &req, proto::kMaxRequest, &err, timeoutSeconds * 1000);
  if (r < 0 && err == proto::kTimedOut) {
    ZVXFW_ERROR(traceUnit, "connection of %s (pid %d) sent no complete request within %d seconds; closed",
                context.user.c_str(), static_cast<int>(context.pid), timeoutSeconds);
    out.send({"error", "no complete request within " + std::to_string(timeoutSeconds) + " seconds; connection closed"});
  } else if (r < 0) {
    ZVXFW_ERROR(traceUnit, "bad request from %s: %s", context.user.c_str(), err.c_str());
    out.send({"error", err});
  } else if (r > 0 && (req.empty() || req.size() % 2 != 1)) {
    out.send({"error", "malformed request"});
  } else if (r > 0) {
    bool handled = false;
    Message reply = handle(req, context, out, move, &handled);
    if (!handled) {
      if (!out.send(reply)) {
        ZVXFW_ERROR(traceUnit, "reply to %s not sent: %s", context.user.c_str(), out.error.c_str());
        if (out.error == proto::kTooLarge) out.send({"error", "reply too large; narrow the request"});
      }
      if (req[0] == "shutdown" && reply[0] == "ok") ORV_Shutdown(1);
    }
  }
  if (out.dropped) farewell(out, move, context);
}

namespace {

void Server::stop() {
  if (wake_[1] >= 0) {
    char b = 1;
    ssize_t w = write(wake_[1], &b, 1);
    (void)w;
  }
  if (acceptThread_.joinable()) acceptThread_.join();
  if (listenFd_ >= 0) close(listenFd_);
  listenFd_ = -1;
  struct stat st;
  if (lstat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_) unlink(path_.c_str());
  releaseControlSocket(path_);
  reap(true);
  for (int& f : wake_)
    if (f >= 0) {
      close(f);
      f = -1;
    }
}

std::atomic<bool> looping{false};

}  // namespace

namespace {
std::mutex claimMutex;
struct Claim {
  int fd = -1;     // the locked lock file
  int count = 0;   // claims of this process not yet released
};
std::map<std::string, Claim> claims;
}  // namespace

SocketClaim claimControlSocket(const std::string& path, std::string* error) {
  std::lock_guard<std::mutex> hold(claimMutex);
  if (auto it = claims.find(path); it != claims.end()) {
    ++it->second.count;
    return SocketClaim::Taken;
  }
  const std::string lockPath = path + ".lock";
  std::string why;
  int fd = openForWriting(lockPath, O_RDWR | O_CREAT, 0600, &why);
  if (fd < 0) {
    if (error) *error = "lock file refused: " + why;
    return SocketClaim::Failed;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int e = errno;
    close(fd);
    if (e != EWOULDBLOCK) {
      if (error) *error = "lock file " + lockPath + " cannot be locked: " + strerror(e);
      return SocketClaim::Failed;
    }
    if (error) *error = "another process is opening or serves " + path;
    return SocketClaim::HeldElsewhere;
  }
  claims[path] = Claim{fd, 1};
  return SocketClaim::Taken;
}

void releaseControlSocket(const std::string& path) {
  std::lock_guard<std::mutex> hold(claimMutex);
  auto it = claims.find(path);
  if (it == claims.end() || --it->second.count > 0) return;
  close(it->second.fd);
  claims.erase(it);
}

bool controlSocketServed(const std::string& path, pid_t* pid) {
  *pid = 0;
  struct sockaddr_un addr;
  memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
  memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return false;
  bool served = connect(probe, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) == 0;
  struct ucred cred;
  socklen_t len = sizeof cred;
  if (served && getsockopt(probe, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && len == sizeof cred) *pid = cred.pid;
  close(probe);
  return served;
}

}  // namespace zvxfw

using namespace zvxfw;

extern "C" int zimmain(int argc, char** argv) {
  (void)argc;
  (void)argv;
  if (looping.exchange(true)) {
    ZVXFW_ERROR(traceUnit, "zimmain is already running");
    return 1;
  }
  std::string path = controlSocketPath();
  Server server;
  std::string err;
  if (server.open(path, &err) != 0) {
    ZVXFW_ERROR(traceUnit, "control socket not available: %s", err.c_str());
    fprintf(stderr, "zimmain: control socket not available: %s\n", err.c_str());
    looping.store(false);
    return 1;
  }
  callLoader();
  server.start();
  ZVXFW_DETAIL(traceUnit, "serving %s", path.c_str());
  waitForShutdown();
  server.stop();
  dropHistoryRequests();
  shutdownTables(1);
  ZVXFW_DETAIL(traceUnit, "main loop ended");
  looping.store(false);
  return 0;
}
