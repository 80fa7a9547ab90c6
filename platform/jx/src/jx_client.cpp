// Procedural calls: one Unix-domain stream connection per JX connection
// handle; one call at a time per connection (a lock per connection).
#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "jx/jxc.h"
#include "jx/jxenv.h"
#include "jx_wire.h"

namespace {

// One connection to a queue manager, shared by the handle table and the calls running on it. A
// caller holds io for a whole request and reply: frames carry no request number, so a second
// caller could take the first one's answer. Once broken is set it stays set, because after a
// failure inside a frame the position in the stream is unknown.
struct ClientConn {
  std::mutex io;  // one call at a time
  // Guards closing fd against JXCANCEL from another thread (taken after io).
  std::mutex fdLock;
  // -1 stands for no descriptor: before JXCONN opens the socket and again after breakOff.
  int fd = -1;
  jxwire::Stream in;
  std::atomic<bool> broken{false};
  std::string qmgr;
  // Runs when the last shared_ptr goes, so no other thread still uses fdLock. It also closes the
  // socket of a JXCONN that gave up halfway.
  ~ClientConn() {
    if (fd >= 0) ::close(fd);
  }
  void breakOff() {
    broken = true;
    std::lock_guard<std::mutex> g(fdLock);
    if (fd >= 0) {
      ::close(fd);
      // The system may hand the same number to another file at once, so a later breakOff, cancel
      // or destructor must not find it here.
      fd = -1;
    }
  }
  // The call in progress sees the end of the stream; the descriptor is closed
  // by the caller's thread (breakOff).
  void cancel() {
    // Set even when no call is in progress, so that the next one is refused in Call::start.
    broken = true;
    std::lock_guard<std::mutex> g(fdLock);
    // shutdown wakes a thread blocked in recv but keeps the number allocated; fdLock stops
    // breakOff from closing it between the test and the shutdown.
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
  }
};

// Guards gConns and gNextHandle. It is not held during socket traffic, so a get that waits on one
// connection does not stall calls on others.
std::mutex gTableLock;
std::map<JXHCONN, std::shared_ptr<ClientConn>> gConns;
JXHCONN gNextHandle = 1;

// Returns a counted reference, so the connection outlives a JXDISC that erases the handle
// meanwhile. An unknown handle gives null.
std::shared_ptr<ClientConn> findConn(JXHCONN h) {
  std::lock_guard<std::mutex> g(gTableLock);
  auto it = gConns.find(h);
  return it == gConns.end() ? nullptr : it->second;
}

// Either pointer may be null; that code is then dropped.
inline void setCodes(JXLONG* cc, JXLONG* rc, JXLONG c, JXLONG r) {
  if (cc) *cc = c;
  if (rc) *rc = r;
}

// Sends one request and reads the fixed part of the reply; the caller reads
// `*tail` further bytes. False: the connection broke (it is marked so).
bool transact(ClientConn& c, uint32_t op, const void* fixed, size_t fixedLength, const void* tail,
              size_t tailLength, void* respFixed, size_t respFixedLength, size_t* respTail) {
  // Tested here as well as in Call::start, because a cancel can come between the two and JXCONN
  // and JXDISC get here without a Call.
  if (c.broken || c.fd < 0) return false;
  if (!jxwire::sendFrame(c.fd, op, fixed, fixedLength, tail, tailLength)) {
    c.breakOff();
    return false;
  }
  jxwire::FrameHeader h;
  std::string why;
  if (!jxwire::readHeader(c.in, &h, &why)) {
    // A plain end of stream also follows a JXCANCEL, so it is not logged. The text compared must
    // stay equal to the one readHeader sets.
    if (why != "connection closed") JxEnv::log("queue manager %s: bad reply (%s)", c.qmgr.c_str(), why.c_str());
    c.breakOff();
    return false;
  }
  // The length test must precede the subtraction below: a reply shorter than its fixed part would
  // wrap rest round to a huge size_t.
  if (h.op != jxwire::kReply || h.length < respFixedLength) {
    JxEnv::log("queue manager %s: bad reply (operation %u, length %u)", c.qmgr.c_str(), h.op, h.length);
    c.breakOff();
    return false;
  }
  if (!c.in.read(respFixed, respFixedLength)) {
    c.breakOff();
    return false;
  }
  // A get reply with 100 data bytes has length sizeof(GetResp) + 100, so rest is 100. A caller
  // that passes respTail must read these bytes from c.in before releasing io, or the next call
  // would take them for a header.
  size_t rest = h.length - respFixedLength;
  if (respTail) {
    *respTail = rest;
  } else if (rest != 0) {
    // Without respTail nobody will read the surplus, so the stream could not be used for another
    // reply.
    JxEnv::log("queue manager %s: reply with %zu unexpected bytes", c.qmgr.c_str(), rest);
    c.breakOff();
    return false;
  }
  return true;
}

// Finds the connection and takes its lock; sets 2018 / 2009 when unusable.
struct Call {
  // Declared before hold and therefore destroyed after it: the mutex lives inside the connection
  // and must be unlocked before the last reference can go.
  std::shared_ptr<ClientConn> conn;
  std::unique_lock<std::mutex> hold;
  JXLONG* compCode = nullptr;
  JXLONG* reason = nullptr;
  // Keeps the code pointers for exchange and breakOff, then waits until any other call on this
  // connection is done. On success io stays held until the Call goes out of scope, which covers
  // tail bytes read after exchange.
  bool start(JXHCONN h, JXLONG* cc, JXLONG* rc) {
    compCode = cc;
    reason = rc;
    conn = findConn(h);
    if (!conn) {
      setCodes(cc, rc, JXCC_FAILED, JXRC_HCONN_ERROR);
      return false;
    }
    hold = std::unique_lock<std::mutex>(conn->io);
    // Must follow the wait for io, since the call waited for may have broken the connection or may
    // have been a JXDISC.
    if (conn->broken) {
      setCodes(cc, rc, JXCC_FAILED, JXRC_CONNECTION_BROKEN);
      return false;
    }
    return true;
  }
  // transact on the call's connection; false and 2009 when it broke.
  bool exchange(uint32_t op, const void* fixed, size_t fixedLength, void* resp, size_t respLength,
                const void* tail = nullptr, size_t tailLength = 0, size_t* respTail = nullptr) {
    // On success the codes are left alone; the caller sets them from the reply once it has checked
    // and copied the rest.
    if (transact(*conn, op, fixed, fixedLength, tail, tailLength, resp, respLength, respTail)) return true;
    setCodes(compCode, reason, JXCC_FAILED, JXRC_CONNECTION_BROKEN);
    return false;
  }
  // A reply that does not fit the request: the connection is given up, 2009.
  void breakOff() {
    conn->breakOff();
    setCodes(compCode, reason, JXCC_FAILED, JXRC_CONNECTION_BROKEN);
  }
};

const char* programName() {
  return program_invocation_short_name ? program_invocation_short_name : "";
}

}  // namespace

// Builds the connection privately and enters it in the table only after the queue manager has
// accepted it, so io need not be taken here. On an early return the shared_ptr closes the socket
// and the handle stays unusable.
void JXCONN(const char* qmgrName, JXHCONN* hconn, JXLONG* compCode, JXLONG* reason) {
  if (!hconn) {
    setCodes(compCode, reason, JXCC_FAILED, JXRC_HCONN_ERROR);
    return;
  }
  *hconn = JXHC_UNUSABLE_HCONN;
  // The name may fill its field without a NUL, so it is cut by width. A null pointer becomes an
  // empty name, which validQmgrName refuses.
  std::string name = qmgrName ? jxwire::fieldName(qmgrName, JX_Q_MGR_NAME_LENGTH) : std::string();
  if (!JxEnv::validQmgrName(name)) {
    setCodes(compCode, reason, JXCC_FAILED, JXRC_Q_MGR_NAME_ERROR);
    return;
  }
  std::string path = JxEnv::socketPath(name);
  struct sockaddr_un addr {};
  addr.sun_family = AF_UNIX;
  // A path exactly as long as sun_path is refused too, because the copy below needs one more byte
  // for the NUL.
  if (path.size() >= sizeof addr.sun_path) {
    JxEnv::log("queue manager %s: socket path too long: %s", name.c_str(), path.c_str());
    setCodes(compCode, reason, JXCC_FAILED, JXRC_Q_MGR_NOT_AVAILABLE);
    return;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  auto conn = std::make_shared<ClientConn>();
  conn->qmgr = name;
  // Close-on-exec keeps a program started from this process from inheriting the socket and holding
  // the connection open after it is closed here.
  conn->fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  conn->in.attach(conn->fd);
  if (conn->fd < 0) {
    setCodes(compCode, reason, JXCC_FAILED, JXRC_STORAGE_NOT_AVAILABLE);
    return;
  }
  int r;
  do {
    r = ::connect(conn->fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr);
  } while (r < 0 && errno == EINTR);
  if (r < 0) {
    setCodes(compCode, reason, JXCC_FAILED, JXRC_Q_MGR_NOT_AVAILABLE);
    return;
  }
  jxwire::ConnReq req{};
  jxwire::putBlankPadded(req.qmgrName, sizeof req.qmgrName, name);
  req.pid = static_cast<int32_t>(::getpid());
  jxwire::putBlankPadded(req.applName, sizeof req.applName, programName());
  jxwire::ConnResp resp{};
  if (!transact(*conn, jxwire::kConn, &req, sizeof req, nullptr, 0, &resp, sizeof resp, nullptr)) {
    // Closed before it answered: the queue manager is going away.
    setCodes(compCode, reason, JXCC_FAILED, JXRC_Q_MGR_NOT_AVAILABLE);
    return;
  }
  setCodes(compCode, reason, resp.codes.compCode, resp.codes.reason);
  // Only a failed completion ends here; a warning still yields a handle.
  if (resp.codes.compCode == JXCC_FAILED) return;
  std::lock_guard<std::mutex> g(gTableLock);
  // Numbers still in the table are passed over, so a new handle cannot replace a live connection.
  do {
    if (gNextHandle <= 0) gNextHandle = 1;
    *hconn = gNextHandle++;
  } while (gConns.count(*hconn));
  gConns[*hconn] = conn;
}

// Erases the handle first, so new calls get 2018, then waits for the call in progress. Whatever
// the queue manager answers, the connection is closed and the caller's handle is reset.
void JXDISC(JXHCONN* hconn, JXLONG* compCode, JXLONG* reason) {
  if (!hconn) {
    setCodes(compCode, reason, JXCC_FAILED, JXRC_HCONN_ERROR);
    return;
  }
  std::shared_ptr<ClientConn> conn;
  {
    std::lock_guard<std::mutex> g(gTableLock);
    auto it = gConns.find(*hconn);
    if (it == gConns.end()) {
      setCodes(compCode, reason, JXCC_FAILED, JXRC_HCONN_ERROR);
      return;
    }
    conn = it->second;
    gConns.erase(it);
  }
  *hconn = JXHC_UNUSABLE_HCONN;
  // Destroyed before conn, so the mutex is unlocked while the connection still exists. A cancel
  // can no longer find the handle, so this wait lasts as long as the running call.
  std::lock_guard<std::mutex> hold(conn->io);
  jxwire::Codes resp{};
  if (!transact(*conn, jxwire::kDisc, nullptr, 0, nullptr, 0, &resp, sizeof resp, nullptr)) {
    setCodes(compCode, reason, JXCC_FAILED, JXRC_CONNECTION_BROKEN);
  } else {
    setCodes(compCode, reason, resp.compCode, resp.reason);
  }
  // A call that found the connection before the erase and is waiting for io then sees broken and
  // returns 2009.
  conn->breakOff();
}

// The object descriptor is copied back from any valid reply, a failed one included; the object
// handle is set only if the open did not fail.
void JXOPEN(JXHCONN hconn, JXOD* objDesc, JXLONG options, JXHOBJ* hobj, JXLONG* compCode, JXLONG* reason) {
  if (!hobj) {
    setCodes(compCode, reason, JXCC_FAILED, JXRC_HOBJ_ERROR);
    return;
  }
  *hobj = JXHO_UNUSABLE_HOBJ;
  if (!objDesc) {
    setCodes(compCode, reason, JXCC_FAILED, JXRC_OD_ERROR);
    return;
  }
  Call call;
  if (!call.start(hconn, compCode, reason)) return;
  jxwire::OpenReq req{*objDesc, options};
  jxwire::OpenResp resp{};
  if (!call.exchange(jxwire::kOpen, &req, sizeof req, &resp, sizeof resp)) return;
  *objDesc = resp.od;
  if (resp.codes.compCode != JXCC_FAILED) *hobj = resp.hobj;
  setCodes(compCode, reason, resp.codes.compCode, resp.codes.reason);
}

// The handle is replaced by the one in the reply whatever the completion code; if the connection
// breaks it keeps its value.
void JXCLOSE(JXHCONN hconn, JXHOBJ* hobj, JXLONG options, JXLONG* compCode, JXLONG* reason) {
  if (!hobj) {
    setCodes(compCode, reason, JXCC_FAILED, JXRC_HOBJ_ERROR);
    return;
  }
  Call call;
  if (!call.start(hconn, compCode, reason)) return;
  jxwire::CloseReq req{*hobj, options};
  jxwire::CloseResp resp{};
  if (!call.exchange(jxwire::kClose, &req, sizeof req, &resp, sizeof resp)) return;
  *hobj = resp.hobj;
  setCodes(compCode, reason, resp.codes.compCode, resp.codes.reason);
}

void JXGET(JXHCONN hconn, JXHOBJ hobj, JXMD* msgDesc, JXGMO* getOpts, JXLONG bufferLength, void* buffer,
           JXLONG* dataLength, JXLONG* compCode, JXLONG* reason) {
  // Cleared before the other checks, so each failure with a usable pointer reports zero bytes.
  if (dataLength) *dataLength = 0;
  if (!msgDesc) return setCodes(compCode, reason, JXCC_FAILED, JXRC_MD_ERROR);
  if (!getOpts) return setCodes(compCode, reason, JXCC_FAILED, JXRC_GMO_ERROR);
  if (bufferLength < 0) return setCodes(compCode, reason, JXCC_FAILED, JXRC_BUFFER_LENGTH_ERROR);
  if (bufferLength > 0 && !buffer) return setCodes(compCode, reason, JXCC_FAILED, JXRC_BUFFER_ERROR);
  if (!dataLength) return setCodes(compCode, reason, JXCC_FAILED, JXRC_DATA_LENGTH_ERROR);
  Call call;
  if (!call.start(hconn, compCode, reason)) return;
  ClientConn& c = *call.conn;
  jxwire::GetReq req{hobj, *msgDesc, *getOpts, bufferLength};
  jxwire::GetResp resp{};
  size_t tail = 0;
  if (!call.exchange(jxwire::kGet, &req, sizeof req, &resp, sizeof resp, nullptr, 0, &tail)) return;
  // Must precede the read, which writes tail bytes into the caller's buffer. For a buffer of 100
  // and a message of 250, returned 100, tail 100 and dataLength 250 pass; returned 120 does not.
  if (resp.returned < 0 || resp.returned > bufferLength || static_cast<size_t>(resp.returned) != tail ||
      resp.dataLength < resp.returned) {
    JxEnv::log("queue manager %s: get reply with %d data bytes for a buffer of %d (%zu sent)", c.qmgr.c_str(),
               resp.returned, bufferLength, tail);
    return call.breakOff();
  }
  // Read straight into the caller's buffer while io is held. If it fails, the buffer may be partly
  // filled, but the descriptor and options are unchanged.
  if (tail && !c.in.read(buffer, tail)) return call.breakOff();
  *msgDesc = resp.md;
  *getOpts = resp.gmo;
  *dataLength = resp.dataLength;
  setCodes(compCode, reason, resp.codes.compCode, resp.codes.reason);
}

void JXPUT(JXHCONN hconn, JXHOBJ hobj, JXMD* msgDesc, JXPMO* putOpts, JXLONG bufferLength, const void* buffer,
           JXLONG* compCode, JXLONG* reason) {
  if (!msgDesc) return setCodes(compCode, reason, JXCC_FAILED, JXRC_MD_ERROR);
  if (!putOpts) return setCodes(compCode, reason, JXCC_FAILED, JXRC_PMO_ERROR);
  if (bufferLength < 0) return setCodes(compCode, reason, JXCC_FAILED, JXRC_BUFFER_LENGTH_ERROR);
  // The cast relies on the negative test above. The limit keeps data and fixed part together
  // within the 64 KiB that kMaxPayload allows on top.
  if (static_cast<uint32_t>(bufferLength) > jxwire::kMaxMessageLength)
    return setCodes(compCode, reason, JXCC_FAILED, JXRC_MSG_TOO_BIG_FOR_Q);
  if (bufferLength > 0 && !buffer) return setCodes(compCode, reason, JXCC_FAILED, JXRC_BUFFER_ERROR);
  Call call;
  if (!call.start(hconn, compCode, reason)) return;
  jxwire::PutReq req{hobj, *msgDesc, *putOpts, bufferLength};
  jxwire::PutResp resp{};
  // The message goes out from the caller's buffer without a copy, so the buffer must not change
  // until the call returns.
  if (!call.exchange(jxwire::kPut, &req, sizeof req, &resp, sizeof resp, buffer, static_cast<size_t>(bufferLength)))
    return;
  *msgDesc = resp.md;
  *putOpts = resp.pmo;
  setCodes(compCode, reason, resp.codes.compCode, resp.codes.reason);
}

// Needs no object handle: the object descriptor travels with the message in one exchange. All
// three structures are copied back from a valid reply, even one that reports failure.
void JXPUT1(JXHCONN hconn, JXOD* objDesc, JXMD* msgDesc, JXPMO* putOpts, JXLONG bufferLength, const void* buffer,
            JXLONG* compCode, JXLONG* reason) {
  if (!objDesc) return setCodes(compCode, reason, JXCC_FAILED, JXRC_OD_ERROR);
  if (!msgDesc) return setCodes(compCode, reason, JXCC_FAILED, JXRC_MD_ERROR);
  if (!putOpts) return setCodes(compCode, reason, JXCC_FAILED, JXRC_PMO_ERROR);
  if (bufferLength < 0) return setCodes(compCode, reason, JXCC_FAILED, JXRC_BUFFER_LENGTH_ERROR);
  if (static_cast<uint32_t>(bufferLength) > jxwire::kMaxMessageLength)
    return setCodes(compCode, reason, JXCC_FAILED, JXRC_MSG_TOO_BIG_FOR_Q);
  if (bufferLength > 0 && !buffer) return setCodes(compCode, reason, JXCC_FAILED, JXRC_BUFFER_ERROR);
  Call call;
  if (!call.start(hconn, compCode, reason)) return;
  jxwire::Put1Req req{*objDesc, *msgDesc, *putOpts, bufferLength};
  jxwire::Put1Resp resp{};
  if (!call.exchange(jxwire::kPut1, &req, sizeof req, &resp, sizeof resp, buffer, static_cast<size_t>(bufferLength)))
    return;
  *objDesc = resp.od;
  *msgDesc = resp.md;
  *putOpts = resp.pmo;
  setCodes(compCode, reason, resp.codes.compCode, resp.codes.reason);
}

void JXINQ(JXHCONN hconn, JXHOBJ hobj, JXLONG selectorCount, const JXLONG* selectors, JXLONG intAttrCount,
           JXLONG* intAttrs, JXLONG charAttrLength, char* charAttrs, JXLONG* compCode, JXLONG* reason) {
  // Bounds the counts before they are multiplied into byte lengths, so the request tail is at most
  // 256 * 4 = 1024 bytes.
  constexpr JXLONG kMaxSelectors = 256;
  if (selectorCount < 0 || selectorCount > kMaxSelectors || (selectorCount > 0 && !selectors))
    return setCodes(compCode, reason, JXCC_FAILED, JXRC_SELECTOR_ERROR);
  if (intAttrCount < 0 || intAttrCount > kMaxSelectors || (intAttrCount > 0 && !intAttrs))
    return setCodes(compCode, reason, JXCC_FAILED, JXRC_SELECTOR_ERROR);
  if (charAttrLength < 0 || charAttrLength > kMaxSelectors * JX_Q_NAME_LENGTH || (charAttrLength > 0 && !charAttrs))
    return setCodes(compCode, reason, JXCC_FAILED, JXRC_SELECTOR_ERROR);
  Call call;
  if (!call.start(hconn, compCode, reason)) return;
  ClientConn& c = *call.conn;
  jxwire::InqReq req{hobj, selectorCount, intAttrCount, charAttrLength};
  jxwire::InqResp resp{};
  size_t tail = 0;
  if (!call.exchange(jxwire::kInq, &req, sizeof req, &resp, sizeof resp, selectors,
                     static_cast<size_t>(selectorCount) * sizeof(JXLONG), &tail))
    return;
  // The reply may hold less than was asked for, but not more. Two integers and 48 characters need
  // a tail of 2 * 4 + 48 = 56 bytes; any other size gives the connection up before the caller's
  // arrays are touched.
  if (resp.intAttrCount < 0 || resp.intAttrCount > intAttrCount || resp.charAttrLength < 0 ||
      resp.charAttrLength > charAttrLength ||
      tail != static_cast<size_t>(resp.intAttrCount) * sizeof(JXLONG) + static_cast<size_t>(resp.charAttrLength)) {
    JxEnv::log("queue manager %s: inquire reply does not fit the request", c.qmgr.c_str());
    return call.breakOff();
  }
  // Integers come first on the wire, so the order of the two reads is fixed; a count of zero skips
  // its read, as that array may be null.
  if ((resp.intAttrCount && !c.in.read(intAttrs, static_cast<size_t>(resp.intAttrCount) * 4)) ||
      (resp.charAttrLength && !c.in.read(charAttrs, static_cast<size_t>(resp.charAttrLength))))
    return call.breakOff();
  setCodes(compCode, reason, resp.codes.compCode, resp.codes.reason);
}

// Commit and backout send a bare header and get back only the two codes.
static void unitOfWork(uint32_t op, JXHCONN hconn, JXLONG* compCode, JXLONG* reason) {
  Call call;
  if (!call.start(hconn, compCode, reason)) return;
  jxwire::Codes resp{};
  if (!call.exchange(op, nullptr, 0, &resp, sizeof resp)) return;
  setCodes(compCode, reason, resp.compCode, resp.reason);
}

// Does not take io, since the call to be cancelled holds it. It returns without waiting for that
// call, and the handle stays in the table until JXDISC.
void JXCANCEL(JXHCONN hconn, JXLONG* compCode, JXLONG* reason) {
  std::shared_ptr<ClientConn> conn = findConn(hconn);
  if (!conn) return setCodes(compCode, reason, JXCC_FAILED, JXRC_HCONN_ERROR);
  conn->cancel();
  setCodes(compCode, reason, JXCC_OK, JXRC_NONE);
}

void JXCMIT(JXHCONN hconn, JXLONG* compCode, JXLONG* reason) { unitOfWork(jxwire::kCmit, hconn, compCode, reason); }

void JXBACK(JXHCONN hconn, JXLONG* compCode, JXLONG* reason) { unitOfWork(jxwire::kBack, hconn, compCode, reason); }
