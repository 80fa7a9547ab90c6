// Serving the connections: frames in, calls, replies out; admin commands;
// listening, start and stop of the server.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "jx/jxenv.h"
#include "jx_server.h"
#include "jx_store.h"
#include "jx_wire.h"
#include "zvx_time.h"

namespace jxsrv {

namespace {

bool reply(Session& s, const void* fixed, size_t n, const void* tail = nullptr, size_t tailLength = 0) {
  return jxwire::sendFrame(s.fd, jxwire::kReply, fixed, n, tail, tailLength);
}

// Codes from a call's reason code, then the reply.
template <class R>
bool replyCodes(Session& s, R& resp, JXLONG rc) {
  resp.codes = {rc == JXRC_NONE ? JXCC_OK : JXCC_FAILED, rc};
  return reply(s, &resp, sizeof resp);
}

// The queue behind a handle of the session; "" for none. Under the server lock.
std::string handleQueueName(const Session& s, JXHOBJ hobj) {
  // An unknown handle and a queue manager handle both give "", which matches only fault rules set
  // for any queue.
  auto it = s.handles.find(hobj);
  return it != s.handles.end() && it->second.queue ? it->second.queue->def.name : "";
}

// The answer of a call that started early: its codes alone.
template <class R>
bool earlyReply(Session& s, R& resp, const CallStart& c) {
  resp.codes = {c.cc, c.rc};
  // A false result makes serve() close the connection, so a client asked to quiesce gets its
  // answer first and is then dropped.
  return reply(s, &resp, sizeof resp) && !c.endAfter;
}

// Reads exactly the fixed part of a request whose frame must be that long.
template <class T>
bool readExact(Session& s, uint32_t length, T* req, const char* what) {
  // With a wrong length the start of the next frame could not be relied on, so the connection is
  // given up instead of answered.
  if (length != sizeof(T)) {
    serverLog("session %llu: %s request of %u bytes, expected %zu; connection closed",
              static_cast<unsigned long long>(s.id), what, length, sizeof(T));
    return false;
  }
  return s.in.read(req, sizeof(T));
}

// Accepts a decimal number only if it fills the whole text: "12" passes, while "12x", an empty
// text and a value out of range for long fail. On failure *out keeps its value.
bool parseLong(const std::string& text, long* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(text.c_str(), &end, 10);
  if (errno || !end || *end) return false;
  *out = v;
  return true;
}

const char* typeName(const Queue& q) {
  // The model test comes first because a model's definitionType describes the queues it creates,
  // not the model itself.
  if (q.def.type == QueueType::Model) return "model";
  switch (q.def.definitionType) {
    case JXQDT_PERMANENT_DYNAMIC:
      return "permdyn";
    case JXQDT_TEMPORARY_DYNAMIC:
      return "tempdyn";
    default:
      return "local";
  }
}

// A signal handler gets no object to work on, so the write end of the wake pipe is kept here. It
// is -1 until start() sets it, and the handler does nothing before that.
int gSignalFd = -1;
// Does no more than write(), which is allowed in a signal handler; locking or logging here could
// deadlock. run() treats the 't' like the 's' of requestStop().
void onSignal(int) {
  if (gSignalFd >= 0) {
    char c = 't';
    ssize_t n = ::write(gSignalFd, &c, 1);
    (void)n;
  }
}

}  // namespace

template <class QueueName>
CallStart Server::startCall(Session& s, bool failIfQuiescing, const char* kind, QueueName queueName) {
  CallStart c;
  long delayMs = 0;
  {
    std::lock_guard<std::mutex> g(lock);
    c.endAfter = s.quiesceAsked.load();
    // A call refused by the state check does not reach faultFor, so it uses up no fault count.
    // queueName() is evaluated here because it may read the session's handles, which needs the
    // lock.
    if (!callStateCheck(s, failIfQuiescing, &c.rc) || faultFor(kind, queueName(), &delayMs, &c.cc, &c.rc))
      c.early = true;
  }
  // Runs after the lock is released, since delay() takes it again. The delay also applies to a
  // call that a fault fails, whose reply is then late as well.
  delay(delayMs);
  return c;
}

// The thread body of one connection: a request is answered fully before the next is read, so a
// session never has two calls running. Whatever ends the loop, the cleanup below it runs once.
void Server::serve(const SessionPtr& s) {
  for (;;) {
    jxwire::FrameHeader h;
    std::string why;
    if (!jxwire::readHeader(s->in, &h, &why)) {
      // An ordinary close by the client and a connection broken on purpose are expected and stay
      // out of the log.
      if (why != "connection closed" && !s->broken.load())
        serverLog("session %llu: %s; connection closed", static_cast<unsigned long long>(s->id), why.c_str());
      break;
    }
    s->inCall = true;
    bool keep = handleFrame(s, h.op, h.length);
    {
      // The flag is cleared under the lock so that run(), which waits for all calls to finish,
      // cannot miss the change between its test and its wait.
      std::lock_guard<std::mutex> g(lock);
      s->inCall = false;
      stateChanged.notify_all();
    }
    if (!keep) break;
  }
  std::lock_guard<std::mutex> g(lock);
  // After a disconnect this finds the session already ended and does nothing. In all other cases
  // the client went away without one, and its open unit of work is backed out.
  endSession(*s, false);
  ::close(s->fd);
  // Reset under the same lock as the close, because "break" and the stop sequence shut down any fd
  // that is not -1, and the number could by then belong to another connection.
  s->fd = -1;
  s->finished = true;
  stateChanged.notify_all();
}

bool Server::handleFrame(const SessionPtr& s, uint32_t op, uint32_t length) {
  // A connection starts undecided and becomes either a client or an admin session with its first
  // accepted frame; it cannot change sides later. An operation that does not fit the current role
  // closes the connection without a reply.
  if (s->admin) {
    if (op == jxwire::kAdmin) return doAdmin(s, length);
  } else if (!s->connected) {
    if (op == jxwire::kConn) return doConn(s, length);
    if (op == jxwire::kAdminHello && length == 0) {
      // connected stays false for an admin session, so it is not in clientCount and does not hold
      // up a quiesce.
      s->admin = true;
      jxwire::AdminResp r{{JXCC_OK, JXRC_NONE}};
      return reply(*s, &r, sizeof r);
    }
  } else {
    switch (op) {
      case jxwire::kDisc:
        return doDisc(s, length);
      case jxwire::kOpen:
        return doOpen(s, length);
      case jxwire::kClose:
        return doClose(s, length);
      case jxwire::kGet:
        return doGet(s, length);
      case jxwire::kPut:
        return doPut(s, length, false);
      case jxwire::kPut1:
        return doPut(s, length, true);
      case jxwire::kInq:
        return doInq(s, length);
      case jxwire::kCmit:
        return doUnitOfWork(s, length, true);
      case jxwire::kBack:
        return doUnitOfWork(s, length, false);
      default:
        break;
    }
  }
  serverLog("session %llu: unexpected operation %u; connection closed", static_cast<unsigned long long>(s->id), op);
  return false;
}

bool Server::doConn(const SessionPtr& s, uint32_t length) {
  jxwire::ConnReq req;
  if (!readExact(*s, length, &req, "connect")) return false;
  jxwire::ConnResp resp{{JXCC_FAILED, JXRC_NONE}, 0};
  std::string name = trimField(req.qmgrName, sizeof req.qmgrName);
  long delayMs = 0;
  {
    std::lock_guard<std::mutex> g(lock);
    JXLONG cc = JXCC_FAILED, rc = JXRC_NONE;
    // A wrong name or a server on its way down is answered before faults are looked at, so such
    // attempts use up no fault count.
    if (name != qmgrName) {
      resp.codes.reason = JXRC_Q_MGR_NAME_ERROR;
    } else if (state == State::Stopping) {
      resp.codes.reason = JXRC_Q_MGR_STOPPING;
    } else if (state == State::Quiescing) {
      resp.codes.reason = JXRC_Q_MGR_QUIESCING;
    } else if (faultFor("conn", "", &delayMs, &cc, &rc)) {
      resp.codes = {cc, rc};
    } else {
      s->connected = true;
      s->pid = req.pid;
      s->appl = trimField(req.applName, sizeof req.applName);
      // Counted together with setting connected, under one lock, because endSession lowers the
      // count exactly when connected was set.
      ++clientCount;
      resp.codes = {JXCC_OK, JXRC_NONE};
      resp.session = static_cast<int32_t>(s->id);
    }
    if (resp.codes.compCode != JXCC_FAILED && !s->connected) {
      // A fault given as a warning still connects.
      s->connected = true;
      s->pid = req.pid;
      s->appl = trimField(req.applName, sizeof req.applName);
      ++clientCount;
    }
  }
  delay(delayMs);
  if (!reply(*s, &resp, sizeof resp)) return false;
  // A refused connect ends the connection after its reply, so the client has to open a new one to
  // try again.
  return resp.codes.compCode != JXCC_FAILED;
}

bool Server::doDisc(const SessionPtr& s, uint32_t length) {
  if (length != 0) return false;
  jxwire::Codes resp{JXCC_OK, JXRC_NONE};
  long delayMs = 0;
  {
    std::lock_guard<std::mutex> g(lock);
    JXLONG cc, rc;
    // A fault changes only the codes in the reply. The session is ended and its work committed all
    // the same.
    if (faultFor("disc", "", &delayMs, &cc, &rc)) resp = {cc, rc};
    endSession(*s, true);
  }
  delay(delayMs);
  reply(*s, &resp, sizeof resp);
  // False even when the reply went out, since nothing may follow a disconnect on this connection.
  return false;
}

bool Server::doOpen(const SessionPtr& s, uint32_t length) {
  jxwire::OpenReq req;
  if (!readExact(*s, length, &req, "open")) return false;
  jxwire::OpenResp resp{};
  // The descriptor is copied first so that a refused open returns it to the client too. openQueue
  // then writes the resolved names into the copy.
  resp.od = req.od;
  resp.hobj = JXHO_UNUSABLE_HOBJ;
  const CallStart c = startCall(*s, req.options & JXOO_FAIL_IF_QUIESCING, "open",
                                [&] { return trimField(req.od.ObjectName, JX_Q_NAME_LENGTH); });
  if (c.early) return earlyReply(*s, resp, c);
  JXLONG rc = JXRC_NONE;
  {
    std::lock_guard<std::mutex> g(lock);
    JXHOBJ h = JXHO_UNUSABLE_HOBJ;
    rc = openQueue(*s, resp.od, req.options, &h);
    if (rc == JXRC_NONE) resp.hobj = h;
  }
  return replyCodes(*s, resp, rc);
}

bool Server::doClose(const SessionPtr& s, uint32_t length) {
  jxwire::CloseReq req;
  if (!readExact(*s, length, &req, "close")) return false;
  jxwire::CloseResp resp{};
  resp.hobj = req.hobj;
  // Passing false lets handles be closed while the queue manager is quiescing; otherwise clients
  // could not wind down in order.
  const CallStart c = startCall(*s, false, "close", [&] { return handleQueueName(*s, req.hobj); });
  if (c.early) return earlyReply(*s, resp, c);
  JXLONG rc = JXRC_NONE;
  {
    std::lock_guard<std::mutex> g(lock);
    // The handle is checked before the options, and the client's handle is made unusable only when
    // the close took place. After an error it keeps its value.
    if (!s->handles.count(req.hobj)) {
      rc = JXRC_HOBJ_ERROR;
    } else if (req.options != JXCO_NONE) {
      rc = JXRC_OPTIONS_ERROR;
    } else {
      closeHandle(*s, req.hobj);
      resp.hobj = JXHO_UNUSABLE_HOBJ;
      rc = JXRC_NONE;
    }
  }
  return replyCodes(*s, resp, rc);
}

// Checks the request, then searches and waits under one lock until a message is found or a reason
// to give up appears. The message is taken while that lock is still held, so two gets cannot
// receive the same one.
bool Server::doGet(const SessionPtr& s, uint32_t length) {
  jxwire::GetReq req;
  if (!readExact(*s, length, &req, "get")) return false;
  jxwire::GetResp resp{};
  resp.md = req.md;
  resp.gmo = req.gmo;
  resp.gmo.ReturnedLength = 0;
  const JXLONG opts = req.gmo.Options;
  const CallStart c =
      startCall(*s, opts & JXGMO_FAIL_IF_QUIESCING, "get", [&] { return handleQueueName(*s, req.hobj); });
  if (c.early) return earlyReply(*s, resp, c);

  MessagePtr m;
  std::unique_lock<std::mutex> lk(lock);
  // Each failure releases the lock before writing to the socket, so a slow client does not hold up
  // the others. The connection ends after the reply if a quiesce was asked for, even when the
  // reason is a different one.
  auto fail = [&](JXLONG reason) {
    lk.unlock();
    resp.codes = {JXCC_FAILED, reason};
    bool sent = reply(*s, &resp, sizeof resp);
    return sent && !s->quiesceAsked.load();
  };
  auto hit = s->handles.find(req.hobj);
  if (hit == s->handles.end()) return fail(JXRC_HOBJ_ERROR);
  Handle& h = hit->second;
  if (!h.queue) return fail(JXRC_OBJECT_TYPE_ERROR);
  if (std::memcmp(req.md.StrucId, "JXMD", 4) != 0 || req.md.Version < 1) return fail(JXRC_MD_ERROR);
  if (std::memcmp(req.gmo.StrucId, "JXGM", 4) != 0 || req.gmo.Version < 1) return fail(JXRC_GMO_ERROR);
  bool browse = opts & (JXGMO_BROWSE_FIRST | JXGMO_BROWSE_NEXT);
  bool syncpoint = opts & JXGMO_SYNCPOINT;
  // Browse first with browse next, syncpoint with no-syncpoint, and browsing under syncpoint are
  // contradictions. They are refused before the queue is searched.
  if ((opts & ~kGetOptionsKnown) || (req.gmo.MatchOptions & ~kMatchOptionsKnown) ||
      ((opts & JXGMO_BROWSE_FIRST) && (opts & JXGMO_BROWSE_NEXT)) ||
      (syncpoint && (opts & JXGMO_NO_SYNCPOINT)) || (browse && syncpoint))
    return fail(JXRC_OPTIONS_ERROR);
  if (browse && !(h.options & JXOO_BROWSE)) return fail(JXRC_NOT_OPEN_FOR_BROWSE);
  if (!browse && !(h.options & (JXOO_INPUT_AS_Q_DEF | JXOO_INPUT_SHARED | JXOO_INPUT_EXCLUSIVE)))
    return fail(JXRC_NOT_OPEN_FOR_INPUT);
  if (req.bufferLength < 0) return fail(JXRC_BUFFER_LENGTH_ERROR);
  bool waits = opts & JXGMO_WAIT;
  if (waits && req.gmo.WaitInterval < JXWI_UNLIMITED) return fail(JXRC_WAIT_INTERVAL_ERROR);
  QueuePtr q = h.queue;
  bool unlimited = waits && req.gmo.WaitInterval == JXWI_UNLIMITED;
  // A get without wait has its deadline at once, and one with WaitInterval 2000 two seconds from
  // now. The deadline is fixed before the loop, so wakeups that bring no matching message do not
  // extend the wait.
  auto deadline = Clock::now() + std::chrono::milliseconds(waits && !unlimited ? req.gmo.WaitInterval : 0);
  const auto peerCheck = std::chrono::milliseconds(ZVX_Time::scaledMillis(ZVX_Timing::kJxServerPeerCheck));
  bool next = (opts & JXGMO_BROWSE_NEXT) != 0;
  // Everything is tested again on each round, because the lock was free during the wait: the
  // connection may have been broken, the state changed or the queue deleted, and another get may
  // have taken the message that caused the wakeup.
  for (;;) {
    if (s->broken.load()) return false;
    JXLONG why;
    if (!callStateCheck(*s, opts & JXGMO_FAIL_IF_QUIESCING, &why)) return fail(why);
    if (q->deleted) return fail(JXRC_Q_DELETED);
    // The handle may be gone if another thread closed it; the session is ours alone.
    m = findMessage(*q, h, req.md, req.gmo, browse, next);
    if (m) break;
    auto now = Clock::now();
    if (!waits || (!unlimited && now >= deadline)) return fail(JXRC_NO_MSG_AVAILABLE);
    // The wait is cut into slices so that a vanished client is noticed even on a queue where
    // nothing arrives. With a check interval of 1000 ms and 300 ms left, it sleeps 300 ms.
    auto slice = now + peerCheck;
    if (!unlimited && deadline < slice) slice = deadline;
    ++waitingGets;
    q->arrived.wait_until(lk, slice);
    --waitingGets;
    // Tested before the next search, so that a message is not taken for a client that has already
    // gone. The cleanup in serve() does the rest.
    if (peerGone(s->fd)) return false;
  }
  resp.dataLength = static_cast<JXLONG>(m->length);
  resp.md = m->md;
  // The client gets the remaining lifetime, not the original one, in tenths of a second rounded
  // up: 250 ms left gives 3. It is at least 1, since 0 is not a valid Expiry and doPut would
  // refuse it if the descriptor were used again.
  if (m->expires != Clock::time_point{}) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m->expires - Clock::now()).count();
    resp.md.Expiry = static_cast<JXLONG>(left <= 0 ? 1 : (left + 99) / 100);
  }
  nulPad(resp.gmo.ResolvedQName, JX_Q_NAME_LENGTH, q->def.name);
  uint32_t returned = m->length;
  // dataLength has already been set to the full length, so a client whose buffer was too small
  // learns how much to provide.
  if (m->length > static_cast<uint32_t>(req.bufferLength)) {
    if (!(opts & JXGMO_ACCEPT_TRUNCATED_MSG)) {
      // Left where it is, cursor unchanged.
      lk.unlock();
      resp.codes = {JXCC_FAILED, JXRC_TRUNCATED_MSG_FAILED};
      return reply(*s, &resp, sizeof resp) && !s->quiesceAsked.load();
    }
    returned = static_cast<uint32_t>(req.bufferLength);
    resp.codes = {JXCC_WARNING, JXRC_TRUNCATED_MSG_ACCEPTED};
  } else {
    resp.codes = {JXCC_OK, JXRC_NONE};
  }
  // The cursor moves only here, after the truncation check, so a browse that failed on a short
  // buffer meets the same message next time.
  if (browse) {
    h.browsing = true;
    h.browsePriority = m->md.Priority;
    h.browseSerial = m->serial;
  } else {
    // A get under syncpoint takes the message off the queue now but keeps it in pendingGets, from
    // where a backout can return it. Its journal entry is left until the commit.
    removeMessage(*q, m);
    if (syncpoint)
      s->pendingGets.emplace_back(q, m);
    else if (m->persistent)
      store->journalRemove(m->serial);
  }
  resp.returned = static_cast<JXLONG>(returned);
  resp.gmo.ReturnedLength = resp.returned;
  // The reply is sent without the lock. m still holds a reference, so the data stays valid even if
  // the message has just left its queue.
  lk.unlock();
  return reply(*s, &resp, sizeof resp, m->data.get(), returned);
}

// Serves both put forms, which differ in their fixed part: put1 carries an object descriptor where
// put names a handle. The references below pick the right request, so the checks are shared.
bool Server::doPut(const SessionPtr& s, uint32_t length, bool put1) {
  jxwire::PutReq req{};
  jxwire::Put1Req req1{};
  size_t fixed = put1 ? sizeof req1 : sizeof req;
  if (length < fixed) {
    serverLog("session %llu: short put request; connection closed", static_cast<unsigned long long>(s->id));
    return false;
  }
  if (!s->in.read(put1 ? static_cast<void*>(&req1) : static_cast<void*>(&req), fixed)) return false;
  JXMD& md = put1 ? req1.md : req.md;
  JXPMO& pmo = put1 ? req1.pmo : req.pmo;
  JXLONG dataLength = put1 ? req1.length : req.length;
  // The frame length must equal the fixed part plus the data: a fixed part of 400 bytes and a
  // length field of 100 need a frame of 500.
  if (dataLength < 0 || static_cast<uint32_t>(dataLength) != length - fixed) {
    serverLog("session %llu: put data length %d does not match the request; connection closed",
              static_cast<unsigned long long>(s->id), dataLength);
    return false;
  }
  // The data first, so that the stream stays in step whatever the outcome.
  std::unique_ptr<char[]> data;
  bool noStorage = false;
  if (dataLength > 0) {
    data.reset(new (std::nothrow) char[static_cast<size_t>(dataLength)]);
    if (!data) {
      // A failed allocation is remembered, not answered yet: the data still has to be read off the
      // socket, or the next header would be taken from the middle of it.
      noStorage = true;
      if (!jxwire::discard(s->in, static_cast<size_t>(dataLength))) return false;
    } else if (!s->in.read(data.get(), static_cast<size_t>(dataLength))) {
      return false;
    }
  }
  jxwire::PutResp resp{};
  jxwire::Put1Resp resp1{};
  // The descriptor and options go back with every reply. After a successful put they hold what
  // putMessage filled in, such as the message identifier and the time.
  auto send = [&](JXLONG cc, JXLONG rc) {
    if (put1) {
      resp1.codes = {cc, rc};
      resp1.od = req1.od;
      resp1.md = md;
      resp1.pmo = pmo;
      return reply(*s, &resp1, sizeof resp1);
    }
    resp.codes = {cc, rc};
    resp.md = md;
    resp.pmo = pmo;
    return reply(*s, &resp, sizeof resp);
  };
  const JXLONG opts = pmo.Options;
  const CallStart c = startCall(*s, opts & JXPMO_FAIL_IF_QUIESCING, put1 ? "put1" : "put", [&] {
    return put1 ? trimField(req1.od.ObjectName, JX_Q_NAME_LENGTH) : handleQueueName(*s, req.hobj);
  });
  if (c.early) return send(c.cc, c.rc) && !c.endAfter;
  if (noStorage) return send(JXCC_FAILED, JXRC_STORAGE_NOT_AVAILABLE);
  JXLONG rc = JXRC_NONE;
  {
    std::lock_guard<std::mutex> g(lock);
    if (std::memcmp(md.StrucId, "JXMD", 4) != 0 || md.Version < 1) {
      rc = JXRC_MD_ERROR;
    } else if (std::memcmp(pmo.StrucId, "JXPM", 4) != 0 || pmo.Version < 1) {
      rc = JXRC_PMO_ERROR;
    } else if ((opts & ~kPutOptionsKnown) || ((opts & JXPMO_SYNCPOINT) && (opts & JXPMO_NO_SYNCPOINT))) {
      rc = JXRC_OPTIONS_ERROR;
    } else if (md.Priority < JXPRI_PRIORITY_AS_Q_DEF || md.Priority > JXPRI_MAX ||
               md.Persistence < JXPER_NOT_PERSISTENT || md.Persistence > JXPER_PERSISTENCE_AS_Q_DEF ||
               md.Expiry == 0 || md.Expiry < JXEI_UNLIMITED) {
      // Priority and persistence may hold their "as queue default" values, which putMessage
      // resolves. An Expiry must be positive or unlimited. This range check is what allows the
      // priority to be used as an index later.
      rc = JXRC_MD_ERROR;
    } else if (put1) {
      JXLONG openOpts = JXOO_OUTPUT | (opts & JXPMO_FAIL_IF_QUIESCING ? JXOO_FAIL_IF_QUIESCING : 0) |
                        (opts & JXPMO_ALTERNATE_USER_AUTHORITY ? JXOO_ALTERNATE_USER_AUTHORITY : 0);
      QueuePtr target = findQueue(trimField(req1.od.ObjectName, JX_Q_NAME_LENGTH));
      // A model is refused before openQueue sees it, as opening it would create a dynamic queue
      // just for this one message.
      if (req1.od.ObjectType == JXOT_Q && target && target->def.type == QueueType::Model) {
        rc = JXRC_OBJECT_TYPE_ERROR;
      } else {
        JXHOBJ h = JXHO_UNUSABLE_HOBJ;
        rc = openQueue(*s, req1.od, openOpts, &h);
        if (rc == JXRC_NONE) {
          Handle& hd = s->handles[h];
          if (!hd.queue) {
            rc = JXRC_OBJECT_TYPE_ERROR;
          } else {
            rc = putMessage(*s, hd, md, pmo, std::move(data), static_cast<uint32_t>(dataLength));
          }
          // The handle exists only for this call and is closed whether or not the put worked. A
          // put under syncpoint does not need it any more, since pendingPuts keeps its own
          // reference to the queue.
          closeHandle(*s, h);
        }
      }
    } else {
      auto it = s->handles.find(req.hobj);
      if (it == s->handles.end()) {
        rc = JXRC_HOBJ_ERROR;
      } else if (!it->second.queue) {
        rc = JXRC_OBJECT_TYPE_ERROR;
      } else if (!(it->second.options & JXOO_OUTPUT)) {
        rc = JXRC_NOT_OPEN_FOR_OUTPUT;
      } else {
        rc = putMessage(*s, it->second, md, pmo, std::move(data), static_cast<uint32_t>(dataLength));
      }
    }
  }
  return send(rc == JXRC_NONE ? JXCC_OK : JXCC_FAILED, rc);
}

bool Server::doInq(const SessionPtr& s, uint32_t length) {
  jxwire::InqReq req;
  if (length < sizeof req || !s->in.read(&req, sizeof req)) return false;
  // The count is limited before it is used for the multiplication and for sizing the vector. The
  // rest of the frame must then hold exactly that many selectors: 3 selectors need 3 times
  // sizeof(JXLONG) bytes.
  if (req.selectorCount < 0 || req.selectorCount > kMaxSelectors ||
      length - sizeof req != static_cast<uint32_t>(req.selectorCount) * sizeof(JXLONG)) {
    serverLog("session %llu: inquire selectors do not match the request; connection closed",
              static_cast<unsigned long long>(s->id));
    return false;
  }
  std::vector<JXLONG> selectors(static_cast<size_t>(req.selectorCount));
  if (req.selectorCount && !s->in.read(selectors.data(), selectors.size() * sizeof(JXLONG))) return false;
  jxwire::InqResp resp{};
  bool endAfter = false;
  long delayMs = 0;
  JXLONG cc = JXCC_FAILED, rc = JXRC_NONE;
  bool early = false;
  std::vector<JXLONG> ints;
  std::string chars;
  {
    std::lock_guard<std::mutex> g(lock);
    endAfter = s->quiesceAsked.load();
    auto it = s->handles.find(req.hobj);
    // The state check and the fault share the codes below with the normal path. cc starts as
    // failed because callStateCheck sets only the reason.
    if (!callStateCheck(*s, false, &rc) || faultFor("inq", handleQueueName(*s, req.hobj), &delayMs, &cc, &rc))
      early = true;
    if (!early) {
      rc = JXRC_NONE;
      if (it == s->handles.end()) {
        rc = JXRC_HOBJ_ERROR;
      } else if (!(it->second.options & JXOO_INQUIRE)) {
        rc = JXRC_NOT_OPEN_FOR_INQUIRE;
      } else if (req.intAttrCount < 0 || req.charAttrLength < 0) {
        rc = JXRC_SELECTOR_ERROR;
      } else {
        const Queue* q = it->second.queue.get();
        for (JXLONG sel : selectors) {
          if (sel >= JXIA_FIRST && sel <= JXIA_LAST) {
            JXLONG v;
            bool known = true;
            // A queue manager handle has no queue behind it and can answer just one integer
            // selector, the largest message length.
            if (!q) {
              if (sel == JXIA_MAX_MSG_LENGTH)
                v = static_cast<JXLONG>(jxwire::kMaxMessageLength);
              else
                known = false;
            } else {
              switch (sel) {
                case JXIA_CURRENT_Q_DEPTH: v = static_cast<JXLONG>(q->depth); break;
                case JXIA_DEF_PERSISTENCE: v = q->def.defPersistence; break;
                case JXIA_DEF_PRIORITY: v = q->def.defPriority; break;
                case JXIA_MAX_MSG_LENGTH: v = q->def.maxMsgLength; break;
                case JXIA_MAX_Q_DEPTH: v = q->def.maxDepth; break;
                case JXIA_OPEN_INPUT_COUNT: v = q->inputCount; break;
                case JXIA_OPEN_OUTPUT_COUNT: v = q->outputCount; break;
                case JXIA_Q_TYPE: v = q->def.type == QueueType::Model ? JXQT_MODEL : JXQT_LOCAL; break;
                case JXIA_DEFINITION_TYPE: v = q->def.definitionType; break;
                default: known = false; break;
              }
            }
            // The caller's count is a limit, not an exact size: with intAttrCount 1 a second
            // integer selector fails, while room for five with two asked for is accepted.
            if (!known || static_cast<JXLONG>(ints.size()) >= req.intAttrCount) {
              rc = JXRC_SELECTOR_ERROR;
              break;
            }
            ints.push_back(v);
          } else if (sel >= JXCA_FIRST && sel <= JXCA_LAST) {
            std::string v;
            if (sel == JXCA_Q_MGR_NAME)
              v = qmgrName;
            else if (sel == JXCA_Q_NAME && q)
              v = q->def.name;
            else {
              rc = JXRC_SELECTOR_ERROR;
              break;
            }
            // Each character attribute takes a full JX_Q_NAME_LENGTH, blank-padded, whatever the
            // length of the name. Space for two fields is therefore used up by two selectors, and
            // a third is an error.
            if (static_cast<JXLONG>(chars.size()) + JX_Q_NAME_LENGTH > req.charAttrLength) {
              rc = JXRC_SELECTOR_ERROR;
              break;
            }
            char field[JX_Q_NAME_LENGTH];
            blankPad(field, sizeof field, v);
            chars.append(field, sizeof field);
          } else {
            rc = JXRC_SELECTOR_ERROR;
            break;
          }
        }
      }
      cc = rc == JXRC_NONE ? JXCC_OK : JXCC_FAILED;
      // An inquire gives all values or none, so those collected before the bad selector are
      // dropped.
      if (rc != JXRC_NONE) {
        ints.clear();
        chars.clear();
      }
    }
  }
  delay(delayMs);
  resp.codes = {cc, rc};
  resp.intAttrCount = static_cast<JXLONG>(ints.size());
  resp.charAttrLength = static_cast<JXLONG>(chars.size());
  // Integers come first and characters after them, each group in selector order, however the two
  // kinds were mixed in the request. The counts in the reply tell the client where to split.
  std::string tail(reinterpret_cast<const char*>(ints.data()), ints.size() * sizeof(JXLONG));
  tail += chars;
  bool sent = reply(*s, &resp, sizeof resp, tail.data(), tail.size());
  return sent && !(early && endAfter);
}

bool Server::doUnitOfWork(const SessionPtr& s, uint32_t length, bool commit) {
  if (length != 0) return false;
  jxwire::Codes resp{JXCC_OK, JXRC_NONE};
  long delayMs = 0;
  bool endAfter = false;
  {
    std::lock_guard<std::mutex> g(lock);
    endAfter = s->quiesceAsked.load();
    JXLONG cc = JXCC_FAILED, rc = JXRC_NONE;
    // With false, a commit or backout still works while the queue manager is quiescing, so clients
    // can finish their unit of work.
    if (!callStateCheck(*s, false, &rc)) {
      resp = {JXCC_FAILED, rc};
      // When the server is stopping the unit is backed out at once, matching the failure the
      // client is told. On a quiesced connection it is left to the cleanup in serve().
      if (rc == JXRC_Q_MGR_STOPPING) backoutSession(*s);
    } else if (faultFor(commit ? "cmit" : "back", "", &delayMs, &cc, &rc)) {
      // A fault takes the place of the operation: nothing is committed or backed out, and the unit
      // stays pending for another try or for the end of the session.
      resp = {cc, rc};
    } else if (commit) {
      commitSession(*s);
    } else {
      backoutSession(*s);
    }
  }
  delay(delayMs);
  return reply(*s, &resp, sizeof resp) && !endAfter;
}

// ---- admin ----

bool Server::doAdmin(const SessionPtr& s, uint32_t length) {
  // The limit is checked before the text buffer is allocated, because the length comes from the
  // client.
  if (length > 64 * 1024) {
    serverLog("admin session %llu: command of %u bytes; connection closed", static_cast<unsigned long long>(s->id),
              length);
    return false;
  }
  std::string text(length, '\0');
  if (length && !s->in.read(text.data(), length)) return false;
  std::vector<std::string> words = jxwire::splitWords(text.data(), text.size());
  JXLONG reason = JXRC_NONE;
  std::string out = adminCommand(words, &reason);
  jxwire::AdminResp r{{reason == JXRC_NONE ? JXCC_OK : JXCC_FAILED, reason}};
  return reply(*s, &r, sizeof r, out.data(), out.size());
}

// The returned text goes to the admin tool for success and failure alike; the two differ only in
// *reason, which stays as the caller set it on success. The lock is held for the whole command, so
// listings are consistent and checks stay true until the change is made.
std::string Server::adminCommand(const std::vector<std::string>& w, JXLONG* reason) {
  auto bad = [&](const std::string& why) {
    *reason = JXRC_OPTIONS_ERROR;
    return why;
  };
  if (w.empty()) return bad("empty command");
  const std::string& cmd = w[0];
  std::unique_lock<std::mutex> lk(lock);
  if (cmd == "status") {
    std::ostringstream o;
    o << "name=" << qmgrName << " state="
      << (state == State::Running ? "running" : state == State::Quiescing ? "quiescing" : "stopping")
      << " connections=" << clientCount << " waiting=" << waitingGets << " queues=" << queues.size() << " pid=" << getpid() << "\n";
    return o.str();
  }
  if (cmd == "define") {
    if (w.size() < 3 || (w[1] != "local" && w[1] != "model")) return bad("usage: define local|model NAME [key=value ...]");
    if (!JxEnv::validQueueName(w[2])) {
      *reason = JXRC_OBJECT_NAME_ERROR;
      return "not a valid queue name: " + w[2];
    }
    QueueDef d;
    d.name = w[2];
    d.type = w[1] == "model" ? QueueType::Model : QueueType::Local;
    // A model creates temporary queues unless deftype=permanent is given. For a local queue the
    // deftype key is refused.
    d.definitionType = d.type == QueueType::Model ? JXQDT_TEMPORARY_DYNAMIC : JXQDT_PREDEFINED;
    bool replace = false;
    for (size_t i = 3; i < w.size(); ++i) {
      size_t eq = w[i].find('=');
      if (eq == std::string::npos) return bad("expected key=value: " + w[i]);
      std::string k = w[i].substr(0, eq), v = w[i].substr(eq + 1);
      long n = 0;
      bool num = parseLong(v, &n);
      // A key with a value that is not a number or is out of range matches no branch and ends as a
      // bad attribute: maxdepth=0 is refused, maxdepth=1 is accepted. Nothing has been changed at
      // that point.
      if (k == "maxdepth" && num && n >= 1 && n <= 100000000) {
        d.maxDepth = static_cast<JXLONG>(n);
      } else if (k == "maxmsgl" && num && n >= 0 && n <= static_cast<long>(jxwire::kMaxMessageLength)) {
        d.maxMsgLength = static_cast<JXLONG>(n);
      } else if (k == "defpsist" && num && (n == 0 || n == 1)) {
        d.defPersistence = static_cast<JXLONG>(n);
      } else if (k == "defprty" && num && n >= 0 && n <= JXPRI_MAX) {
        d.defPriority = static_cast<JXLONG>(n);
      } else if (k == "deftype" && d.type == QueueType::Model && (v == "temporary" || v == "permanent")) {
        d.definitionType = v == "permanent" ? JXQDT_PERMANENT_DYNAMIC : JXQDT_TEMPORARY_DYNAMIC;
      } else if (k == "replace" && (v == "yes" || v == "no")) {
        replace = v == "yes";
      } else {
        return bad("bad attribute: " + w[i]);
      }
    }
    QueuePtr q = findQueue(d.name);
    if (q && !replace) {
      *reason = JXRC_OBJECT_ALREADY_EXISTS;
      return "queue exists: " + d.name;
    }
    if (q) {
      if (q->def.type != d.type) {
        *reason = JXRC_OBJECT_TYPE_ERROR;
        return "queue exists with another type: " + d.name;
      }
      // Replacing changes only the definition; messages, counts and open handles stay. A local
      // queue keeps its definitionType, so a permanent dynamic queue does not turn into a
      // predefined one, while a model takes the new value.
      JXLONG keepType = q->def.type == QueueType::Local ? q->def.definitionType : d.definitionType;
      q->def = d;
      q->def.definitionType = keepType;
    } else {
      q = std::make_shared<Queue>();
      q->def = d;
      queues[d.name] = q;
    }
    store->saveDefinitions();
    return "defined " + d.name + "\n";
  }
  if (cmd == "delete") {
    if (w.size() != 2) return bad("usage: delete NAME");
    QueuePtr q = findQueue(w[1]);
    if (!q) {
      *reason = JXRC_UNKNOWN_OBJECT_NAME;
      return "no queue " + w[1];
    }
    if (q->inputCount || q->outputCount) {
      *reason = JXRC_OBJECT_IN_USE;
      return "queue in use: " + w[1];
    }
    // The counters cover input and output handles only. Handles opened just to browse or inquire
    // are found by going through all sessions.
    for (auto& [id, sp] : sessions)
      for (auto& [hid, h] : sp->handles)
        if (h.queue == q) {
          *reason = JXRC_OBJECT_IN_USE;
          return "queue in use: " + w[1];
        }
    deleteQueue(q);
    // Needed for models: deleteQueue skips saving when definitionType is temporary, which is also
    // the default type of a model, and without this the definition would stay in the saved file.
    store->saveDefinitions();
    return "deleted " + w[1] + "\n";
  }
  if (cmd == "list") {
    std::ostringstream o;
    for (auto& [n, q] : queues)
      o << n << " type=" << typeName(*q) << " depth=" << q->depth << " maxdepth=" << q->def.maxDepth
        << " maxmsgl=" << q->def.maxMsgLength << " defpsist=" << q->def.defPersistence
        << " defprty=" << q->def.defPriority << " input=" << q->inputCount << " output=" << q->outputCount << "\n";
    return o.str();
  }
  if (cmd == "fail" || cmd == "delay") {
    static const char* kinds[] = {"conn", "disc", "open", "close", "get", "put", "put1", "inq", "cmit", "back", "any"};
    if (w.size() < 5) return bad("usage: " + cmd + " KIND QUEUE|* COUNT " + (cmd == "fail" ? "REASON [CC]" : "MS"));
    Fault f;
    f.kind = w[1];
    if (std::find(std::begin(kinds), std::end(kinds), f.kind) == std::end(kinds)) return bad("unknown call kind: " + w[1]);
    f.queue = w[2] == "*" ? "" : w[2];
    long count = 0, value = 0, ccv = JXCC_FAILED;
    // A count must be positive, or -1 for a rule that stays until cleared; 0 would be a rule that
    // never applies.
    if (!parseLong(w[3], &count) || count < -1 || count == 0) return bad("bad count: " + w[3]);
    if (!parseLong(w[4], &value)) return bad("bad value: " + w[4]);
    f.remaining = count;
    if (cmd == "fail") {
      // A reason of 0 is how faultFor recognises a delay rule, so a failure has to have a positive
      // one.
      if (value <= 0) return bad("bad reason: " + w[4]);
      if (w.size() > 5 && (!parseLong(w[5], &ccv) || ccv < JXCC_OK || ccv > JXCC_FAILED)) return bad("bad cc: " + w[5]);
      f.reason = static_cast<JXLONG>(value);
      f.compCode = static_cast<JXLONG>(ccv);
    } else {
      if (value < 0 || value > 3600 * 1000) return bad("bad delay: " + w[4]);
      f.delayMs = value;
    }
    // Rules are tried in the order they were set. A later failure for the same call comes into
    // play only once the earlier one is used up or cleared.
    faults.push_back(f);
    return "fault set\n";
  }
  if (cmd == "clear-faults") {
    faults.clear();
    return "faults cleared\n";
  }
  if (cmd == "break") {
    bool gentle = w.size() > 1 && w[1] == "quiesce";
    int n = 0;
    for (auto& [id, sp] : sessions) {
      if (sp->admin || !sp->connected) continue;
      ++n;
      if (gentle) {
        // Nothing is closed here. The next call, or a get now waiting, is answered with the
        // quiescing reason, and the connection ends after that reply.
        sp->quiesceAsked = true;
      } else {
        sp->broken = true;
        // Shutting the socket down ends a read the session thread is blocked in. The close is left
        // to that thread, which owns the descriptor.
        if (sp->fd >= 0) ::shutdown(sp->fd, SHUT_RDWR);
      }
    }
    wakeAll();
    return "connections " + std::string(gentle ? "quiesced" : "broken") + ": " + std::to_string(n) + "\n";
  }
  if (cmd == "quiesce") {
    // Only a running server changes state, so this cannot turn a stop in progress back into a
    // quiesce.
    if (state == State::Running) state = State::Quiescing;
    wakeAll();
    // With clients still connected the stop comes from endSession when the last one leaves; with
    // none, nobody would trigger it.
    if (clientCount == 0) requestStop();
    return "quiescing\n";
  }
  if (cmd == "stop") {
    requestStop();
    return "stopping\n";
  }
  return bad("unknown command: " + cmd);
}

// ---- start, listen, stop ----

bool Server::start(std::string* error) {
  std::string lockPath = dir + "/qmgr.lock";
  lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (lockFd < 0) {
    *error = "cannot open " + lockPath + ": " + std::strerror(errno);
    return false;
  }
  // Taken before the store is loaded, so that two servers never work on the same directory. The
  // lock belongs to the open descriptor and goes away with the process, so a lock file left behind
  // does not block the next start.
  if (::flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
    *error = "queue manager " + qmgrName + " is already running";
    return false;
  }
  if (!store->load(error)) return false;
  if (::pipe2(wakePipe, O_CLOEXEC) != 0) {
    *error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  socketPath = dir + "/jxqmgr.sock";
  struct sockaddr_un addr {};
  addr.sun_family = AF_UNIX;
  // The path must fit with its terminating NUL, hence >= and not >.
  if (socketPath.size() >= sizeof addr.sun_path) {
    *error = "socket path too long: " + socketPath;
    return false;
  }
  std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
  struct stat st;
  if (::lstat(socketPath.c_str(), &st) == 0) {
    // Only a socket is removed; anything else under that name is reported and left alone. As the
    // lock is already held, a socket found here has no running server behind it.
    if (!S_ISSOCK(st.st_mode)) {
      *error = socketPath + " exists and is not a socket";
      return false;
    }
    ::unlink(socketPath.c_str());  // left by a server that ended without cleaning up
  }
  listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd < 0) {
    *error = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  // The socket file is created with owner-only rights from the start, leaving no moment between
  // bind and chmod in which others could connect. The old mask is restored whatever bind returned.
  mode_t old = ::umask(0077);
  int b = ::bind(listenFd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr);
  ::umask(old);
  if (b != 0 || ::chmod(socketPath.c_str(), 0600) != 0 || ::listen(listenFd, 64) != 0) {
    *error = "cannot listen on " + socketPath + ": " + std::strerror(errno);
    return false;
  }
  writeFileAtomic(dir + "/jxqmgr.pid", std::to_string(getpid()) + "\n");
  // Set before the handlers are installed, so that the first signal already finds the pipe.
  gSignalFd = wakePipe[1];
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  return true;
}

void Server::signalStop() { onSignal(0); }

int Server::run(int readyFd) {
  serverLog("queue manager %s started on %s", qmgrName.c_str(), socketPath.c_str());
  // The byte tells whoever started the server that it is listening; start() has succeeded by then,
  // so clients can connect.
  if (readyFd >= 0) {
    char c = 'R';
    ssize_t n = ::write(readyFd, &c, 1);
    (void)n;
    ::close(readyFd);
  }
  for (;;) {
    struct pollfd p[2] = {{listenFd, POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
    int r = ::poll(p, 2, -1);
    // After an interrupted poll the revents fields are still 0 from the initialisation above, so
    // both tests below fail and the loop polls again.
    if (r < 0 && errno != EINTR) break;
    if (p[1].revents & POLLIN) {
      char buf[64];
      ssize_t n = ::read(wakePipe[0], buf, sizeof buf);
      bool stop = false;
      for (ssize_t i = 0; i < n; ++i)
        if (buf[i] == 't' || buf[i] == 's') stop = true;
      if (stop) break;
    }
    if (p[0].revents & POLLIN) {
      int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      struct ucred cred {};
      socklen_t len = sizeof cred;
      // The kernel supplies these credentials, so the client cannot choose them. Only the server's
      // own effective user and root are accepted.
      if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
          (cred.uid != ::geteuid() && cred.uid != 0)) {
        serverLog("connection from user %u refused", static_cast<unsigned>(cred.uid));
        ::close(fd);
        continue;
      }
      auto s = std::make_shared<Session>();
      s->fd = fd;
      s->in.attach(fd);
      s->uid = cred.uid;
      s->pid = cred.pid;
      s->user = userNameOf(cred.uid);
      std::lock_guard<std::mutex> g(lock);
      // Reap sessions that have ended.
      for (auto it = sessions.begin(); it != sessions.end();) {
        // finished is set under the lock as a session's last step, so with the lock held here that
        // thread no longer needs it and the join is short. It must come before the erase, because
        // destroying a thread that is still joinable ends the process.
        if (it->second->finished.load()) {
          if (it->second->thread.joinable()) it->second->thread.join();
          it = sessions.erase(it);
        } else {
          ++it;
        }
      }
      s->id = nextSession++;
      sessions[s->id] = s;
      // The thread gets its own reference to the session, which keeps it alive independently of
      // the map. It is started under the lock, so a stop or an admin command sees the session with
      // its thread in place.
      s->thread = std::thread([this, s] { serve(s); });
    }
  }

  // Immediate stop: every call in progress or arriving now gets 2162; then
  // every connection is closed. Admin commands in progress (the "stop"
  // itself among them) send their reply first.
  serverLog("queue manager %s stopping", qmgrName.c_str());
  ::unlink(socketPath.c_str());
  ::close(listenFd);
  listenFd = -1;
  std::unique_lock<std::mutex> lk(lock);
  // From here callStateCheck refuses calls, and wakeAll brings waiting gets and delays back to
  // notice it.
  state = State::Stopping;
  wakeAll();
  auto drainUntil = Clock::now() + std::chrono::milliseconds(ZVX_Time::scaledMillis(ZVX_Timing::kJxServerStopDrain));
  // Ends as soon as no session is inside a call, or at the time limit, so that a call that hangs
  // cannot block the stop.
  stateChanged.wait_until(lk, drainUntil, [&] {
    for (auto& [id, s] : sessions)
      if (s->inCall.load()) return false;
    return true;
  });
  for (auto& [id, s] : sessions) {
    s->broken = true;
    // Wakes threads waiting for a next request that will not come; they leave their loop and clean
    // up their sessions.
    if (s->fd >= 0) ::shutdown(s->fd, SHUT_RDWR);
  }
  wakeAll();
  std::vector<SessionPtr> all;
  for (auto& [id, s] : sessions) all.push_back(s);
  // Released for the joins because each session thread needs the lock for its cleanup; holding it
  // would deadlock. The references in the vector keep the sessions alive meanwhile.
  lk.unlock();
  for (auto& s : all)
    if (s->thread.joinable()) s->thread.join();
  lk.lock();
  sessions.clear();
  std::vector<QueuePtr> temporary;
  // The type test matters: a model whose queues are temporary has the same definitionType and must
  // stay defined. The queues are collected first because deleteQueue erases from the map being
  // walked.
  for (auto& [n, q] : queues)
    if (q->def.definitionType == JXQDT_TEMPORARY_DYNAMIC && q->def.type == QueueType::Local) temporary.push_back(q);
  for (auto& q : temporary) deleteQueue(q);
  // Comes last, after the sessions have settled their units of work and the temporary queues are
  // gone, so it works on the final state.
  store->snapshot();
  lk.unlock();
  ::unlink((dir + "/jxqmgr.pid").c_str());
  serverLog("queue manager %s ended", qmgrName.c_str());
  return 0;
}

}  // namespace jxsrv
