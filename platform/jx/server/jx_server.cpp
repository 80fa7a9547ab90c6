// Queue-manager state and the calls.
#include "jx_server.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "jx/jxenv.h"
#include "jx_store.h"
#include "jx_wire.h"
#include "zvx_time.h"

namespace jxsrv {

namespace {

// Counts the set option bits; the cast to unsigned hands a negative value over as its bit pattern.
// openQueue uses it to refuse a request naming more than one input mode.
int countBits(JXLONG v) { return __builtin_popcount(static_cast<unsigned>(v)); }

// An identifier whose bytes are all zero counts as not given, and putMessage then generates one.
bool isNone(const JXBYTE* id, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (id[i]) return false;
  return true;
}


}  // namespace

// Falls back to the decimal uid when the lookup fails or has no entry, so a session always gets a
// printable user. Both forms are cut to the width of the UserIdentifier field they end up in.
std::string userNameOf(uid_t uid) {
  struct passwd pw;
  struct passwd* result = nullptr;
  char buf[4096];
  if (getpwuid_r(uid, &pw, buf, sizeof buf, &result) == 0 && result && result->pw_name)
    return std::string(result->pw_name).substr(0, JX_USER_ID_LENGTH);
  return std::to_string(uid).substr(0, JX_USER_ID_LENGTH);
}

namespace {

// Date and time are in UTC, with hundredths of a second cut, not rounded: 09:05:03.987 becomes
// 09050398. The text is built in larger local buffers and copied by field length, because the
// descriptor fields have no room for a terminating NUL.
void putStamp(JXMD& md) {
  int64_t ms = ZVX_Time::wallMillis();
  time_t secs = static_cast<time_t>(ms / 1000);
  struct tm tm;
  gmtime_r(&secs, &tm);
  char date[32], tod[32];
  std::snprintf(date, sizeof date, "%04d%02d%02d", (tm.tm_year + 1900) % 10000, tm.tm_mon + 1, tm.tm_mday);
  std::snprintf(tod, sizeof tod, "%02d%02d%02d%02d", tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>((ms % 1000) / 10));
  std::memcpy(md.PutDate, date, JX_PUT_DATE_LENGTH);
  std::memcpy(md.PutTime, tod, JX_PUT_TIME_LENGTH);
}

// Valid name characters; '*' only as the last character of a dynamic name.
bool dynamicPattern(const std::string& pattern) {
  // The first '*' must also be the last character: "A.*" passes with prefix "A.", "*" passes with
  // an empty prefix, and "A*B" and "A**" fail. Without a star, substr(0, npos) takes the whole
  // text, which must then be a valid queue name itself.
  size_t star = pattern.find('*');
  if (star != std::string::npos && star != pattern.size() - 1) return false;
  std::string prefix = pattern.substr(0, star);
  return prefix.empty() || JxEnv::validQueueName(prefix);
}

}  // namespace

// MSG_PEEK leaves a request already sent in the socket, and MSG_DONTWAIT keeps the check from
// blocking while doGet holds the server lock. A result of 0 means the peer closed its end;
// "nothing to read yet" and an interrupted call do not count as gone.
bool peerGone(int fd) {
  char c;
  ssize_t n = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

std::string trimField(const char* field, size_t width) { return jxwire::fieldName(field, width); }
void nulPad(char* field, size_t width, const std::string& text) { jxwire::putNulPadded(field, width, text); }
void blankPad(char* field, size_t width, const std::string& text) { jxwire::putBlankPadded(field, width, text); }

// A message longer than 1023 characters is cut. The time is UTC, and the flush makes each line
// appear at once.
void serverLog(const char* fmt, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  int64_t ms = ZVX_Time::wallMillis();
  time_t secs = static_cast<time_t>(ms / 1000);
  struct tm tm;
  gmtime_r(&secs, &tm);
  std::fprintf(stderr, "%04d-%02d-%02d %02d:%02d:%02d.%03d jxqmgr[%d]: %s\n", tm.tm_year + 1900, tm.tm_mon + 1,
               tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000), static_cast<int>(getpid()),
               text);
  std::fflush(stderr);
}

Server::Server(std::string qmgr, std::string directory)
    : qmgrName(std::move(qmgr)), dir(std::move(directory)), store(std::make_unique<Store>(*this, dir)) {
  // Wall milliseconds are scaled by 1000 and the last three digits come from the monotonic clock:
  // wall 5000 and mono 12345 give 5000345. The value tells this run apart from earlier ones in
  // newIdentifier and in generated queue names.
  startMicros = static_cast<uint64_t>(ZVX_Time::wallMillis()) * 1000u +
                static_cast<uint64_t>(ZVX_Time::monoMillis() % 1000);
}

// Closing lockFd gives up the lock taken in start(). run() sets listenFd to -1 after closing it,
// so that it is not closed a second time here.
Server::~Server() {
  if (listenFd >= 0) ::close(listenFd);
  if (lockFd >= 0) ::close(lockFd);
  for (int fd : wakePipe)
    if (fd >= 0) ::close(fd);
}

// ---- helpers under the lock ----

QueuePtr Server::findQueue(const std::string& n) {
  auto it = queues.find(n);
  return it == queues.end() ? nullptr : it->second;
}

// Gets wait on their queue's own condition, while delays and the stop sequence wait on
// stateChanged. A change of state has to notify both kinds, or some waiters would notice it only
// at their next timeout.
void Server::wakeAll() {
  for (auto& [n, q] : queues) q->arrived.notify_all();
  stateChanged.notify_all();
}

// Fills 24 bytes: a 4-byte tag, a 4-byte hash of the queue manager name, the 8-byte start value
// and an 8-byte counter, high byte first. The counter separates identifiers within a run and the
// start value separates runs. openQueue draws from the same counter for dynamic names, so gaps are
// normal.
void Server::newIdentifier(JXBYTE* id) {
  uint32_t h = 2166136261u;
  for (char c : qmgrName) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  uint64_t n = ++idCounter;
  std::memcpy(id, "JXID", 4);
  for (int i = 0; i < 4; ++i) id[4 + i] = static_cast<JXBYTE>(h >> (24 - 8 * i));
  for (int i = 0; i < 8; ++i) id[8 + i] = static_cast<JXBYTE>(startMicros >> (56 - 8 * i));
  for (int i = 0; i < 8; ++i) id[16 + i] = static_cast<JXBYTE>(n >> (56 - 8 * i));
}

// The order decides which reason the client sees: a quiesce of its own connection comes first,
// then stopping, then quiescing. Quiescing refuses only calls that asked to fail on it, so other
// work can be finished.
bool Server::callStateCheck(const Session& s, bool failIfQuiescing, JXLONG* reason) const {
  if (s.quiesceAsked.load()) {
    *reason = JXRC_CONNECTION_QUIESCING;
    return false;
  }
  if (state == State::Stopping) {
    *reason = JXRC_Q_MGR_STOPPING;
    return false;
  }
  if (state == State::Quiescing && failIfQuiescing) {
    *reason = JXRC_Q_MGR_QUIESCING;
    return false;
  }
  return true;
}

// One pass can apply two rules: the first matching delay and the first matching failure. With a
// 200 ms delay and a failure both set for "get", it returns true with delayMs at 200. cc and rc
// are written only when it returns true, so callers must not read them from it otherwise.
bool Server::faultFor(const std::string& kind, const std::string& queue, long* delayMs, JXLONG* cc, JXLONG* rc) {
  *delayMs = 0;
  bool fail = false;
  bool delayed = false;
  for (auto it = faults.begin(); it != faults.end();) {
    Fault& f = *it;
    bool kindMatches = f.kind == "any" || f.kind == kind;
    bool queueMatches = f.queue.empty() || f.queue == queue;
    bool isDelay = f.reason == 0;
    if (kindMatches && queueMatches && f.remaining != 0 && ((isDelay && !delayed) || (!isDelay && !fail))) {
      if (isDelay) {
        *delayMs = f.delayMs;
        delayed = true;
      } else {
        *cc = f.compCode;
        *rc = f.reason;
        fail = true;
      }
      // A rule is used up only by calls it applied to, and goes away when its count reaches 0. A
      // count of -1 is never lowered and stays until the faults are cleared.
      if (f.remaining > 0 && --f.remaining == 0) {
        it = faults.erase(it);
        continue;
      }
    }
    ++it;
  }
  return fail;
}

// Takes the lock itself, so the caller must have released it. Waiting on stateChanged instead of
// sleeping lets a stop cut the delay short.
void Server::delay(long ms) {
  if (ms <= 0) return;
  std::unique_lock<std::mutex> lk(lock);
  auto until = Clock::now() + std::chrono::milliseconds(ms);
  stateChanged.wait_until(lk, until, [&] { return state == State::Stopping; });
}

// Each level is sorted by serial. A new message has the highest serial and lands at the end, while
// one returned by a backout regains its old place: serial 6 goes between 4 and 9. The priority is
// used as an array index and must already be resolved to 0..JXPRI_MAX.
void Server::insertMessage(Queue& q, const MessagePtr& m) {
  auto& level = q.levels[m->md.Priority];
  auto pos = std::upper_bound(level.begin(), level.end(), m->serial,
                              [](uint64_t serial, const MessagePtr& x) { return serial < x->serial; });
  level.insert(pos, m);
  ++q.depth;
}

// Looks only in the level of the message's current priority, so that priority must not change
// while it is queued. If the message is not there, depth stays as it is.
void Server::removeMessage(Queue& q, const MessagePtr& m) {
  auto& level = q.levels[m->md.Priority];
  auto it = std::find(level.begin(), level.end(), m);
  if (it != level.end()) {
    level.erase(it);
    --q.depth;
  }
}

// Scans from the highest priority down and oldest first within a level, returning the first match
// without removing it. Uncommitted messages are passed over even for the session that put them.
MessagePtr Server::findMessage(Queue& q, const Handle& h, const JXMD& md, const JXGMO& gmo, bool browse, bool next) {
  auto now = Clock::now();
  std::vector<MessagePtr> expired;
  MessagePtr found;
  for (int p = JXPRI_MAX; p >= 0 && !found; --p) {
    for (const MessagePtr& m : q.levels[p]) {
      if (m->uncommittedBy) continue;
      if (m->expires != Clock::time_point{} && m->expires <= now) {
        // Expired messages are collected and removed after the scan, because erasing from the
        // deque here would invalidate the loop's iterators. Only those met before the match are
        // dropped; others wait for a later search.
        expired.push_back(m);
        continue;
      }
      // The cursor is a position, not a pointer, so it survives removal of the message it stood
      // on. After priority 5, serial 40, the next candidates are later serials at 5 and then
      // anything below 5; a message arriving at priority 7 is not seen until browsing starts over.
      if (browse && next && h.browsing &&
          !(p < h.browsePriority || (p == h.browsePriority && m->serial > h.browseSerial)))
        continue;
      if ((gmo.MatchOptions & JXMO_MATCH_MSG_ID) && std::memcmp(m->md.MsgId, md.MsgId, JX_MSG_ID_LENGTH) != 0)
        continue;
      if ((gmo.MatchOptions & JXMO_MATCH_CORREL_ID) &&
          std::memcmp(m->md.CorrelId, md.CorrelId, JX_CORREL_ID_LENGTH) != 0)
        continue;
      found = m;
      break;
    }
  }
  for (const MessagePtr& m : expired) {
    removeMessage(q, m);
    if (m->persistent) store->journalRemove(m->serial);
  }
  return found;
}

// The caller's reference must outlive the call, since the map's own is dropped here. Sessions that
// still hold the queue see the deleted flag, and waiting gets are woken to find it. Uncommitted
// messages are left out of the journal removal because they are journaled only at commit.
void Server::deleteQueue(const QueuePtr& q) {
  q->deleted = true;
  for (auto& level : q->levels) {
    for (const MessagePtr& m : level)
      if (m->persistent && !m->uncommittedBy) store->journalRemove(m->serial);
    level.clear();
  }
  q->depth = 0;
  queues.erase(q->def.name);
  q->arrived.notify_all();
  if (q->def.definitionType != JXQDT_TEMPORARY_DYNAMIC) store->saveDefinitions();
}

JXLONG Server::openQueue(Session& s, JXOD& od, JXLONG options, JXHOBJ* hobj) {
  if (std::memcmp(od.StrucId, "JXOD", 4) != 0 || od.Version < 1) return JXRC_OD_ERROR;
  if (options & ~kOpenOptionsKnown) return JXRC_OPTIONS_ERROR;
  if (countBits(options & kOpenInputOptions) > 1) return JXRC_OPTIONS_ERROR;
  // At least one kind of access is required; alternate user or fail-if-quiescing alone does not
  // open anything.
  if (!(options & (kOpenInputOptions | JXOO_BROWSE | JXOO_OUTPUT | JXOO_INQUIRE))) return JXRC_OPTIONS_ERROR;
  if (static_cast<int>(s.handles.size()) >= kMaxHandles) return JXRC_HANDLE_NOT_AVAILABLE;
  std::string qmgrField = trimField(od.ObjectQMgrName, JX_Q_MGR_NAME_LENGTH);
  if (!qmgrField.empty() && qmgrField != qmgrName) return JXRC_UNKNOWN_OBJECT_NAME;
  std::string alt;
  if (options & JXOO_ALTERNATE_USER_AUTHORITY) alt = trimField(od.AlternateUserId, JX_USER_ID_LENGTH);

  Handle h;
  h.options = options;
  h.altUser = alt;
  if (od.ObjectType == JXOT_Q_MGR) {
    if (options & ~(JXOO_INQUIRE | JXOO_ALTERNATE_USER_AUTHORITY | JXOO_FAIL_IF_QUIESCING))
      return JXRC_OPTION_NOT_VALID_FOR_TYPE;
    nulPad(od.ObjectName, JX_Q_NAME_LENGTH, qmgrName);
  } else if (od.ObjectType == JXOT_Q) {
    std::string n = trimField(od.ObjectName, JX_Q_NAME_LENGTH);
    if (!JxEnv::validQueueName(n)) return JXRC_OBJECT_NAME_ERROR;
    QueuePtr q = findQueue(n);
    if (!q) return JXRC_UNKNOWN_OBJECT_NAME;
    if (q->def.type == QueueType::Model) {
      std::string pattern = trimField(od.DynamicQName, JX_Q_NAME_LENGTH);
      if (pattern.empty()) pattern = "JX.*";
      if (!dynamicPattern(pattern)) return JXRC_OBJECT_NAME_ERROR;
      std::string dynName;
      if (pattern.back() == '*') {
        std::string prefix = pattern.substr(0, pattern.size() - 1);
        do {
          char suffix[17];
          // The suffix is 16 hex digits, from the low 32 bits of the start value and of the
          // counter: 1A2B and 5 give "JX.00001A2B00000005" for the default pattern.
          std::snprintf(suffix, sizeof suffix, "%08X%08X", static_cast<unsigned>(startMicros & 0xFFFFFFFFu),
                        static_cast<unsigned>(++idCounter & 0xFFFFFFFFu));
          dynName = (prefix + suffix).substr(0, JX_Q_NAME_LENGTH);
        } while (queues.count(dynName));
      } else {
        dynName = pattern;
        if (queues.count(dynName)) return JXRC_OBJECT_ALREADY_EXISTS;
      }
      auto dq = std::make_shared<Queue>();
      // The new queue copies the model's limits and defaults, then takes its own name and becomes
      // local, so later changes to the model do not reach it.
      dq->def = q->def;
      dq->def.name = dynName;
      dq->def.type = QueueType::Local;
      // Only the handle that created a temporary queue carries createdTemporary; closing that
      // handle deletes the queue, even if others have it open. A permanent one is saved with the
      // definitions instead.
      if (dq->def.definitionType == JXQDT_TEMPORARY_DYNAMIC) {
        dq->creatorSession = s.id;
        h.createdTemporary = true;
      }
      queues[dynName] = dq;
      if (dq->def.definitionType != JXQDT_TEMPORARY_DYNAMIC) store->saveDefinitions();
      q = dq;
    }
    bool input = options & kOpenInputOptions;
    if (input) {
      bool wantsExclusive = options & JXOO_INPUT_EXCLUSIVE;
      // An exclusive holder blocks every further input open, and an exclusive request fails while
      // any input handle exists. Browse and output handles do not take part.
      if (q->exclusive || (wantsExclusive && q->inputCount > 0)) {
        if (h.createdTemporary) deleteQueue(q);
        return JXRC_OBJECT_IN_USE;
      }
      ++q->inputCount;
      q->exclusive = wantsExclusive;
    }
    if (options & JXOO_OUTPUT) ++q->outputCount;
    h.queue = q;
    nulPad(od.ObjectName, JX_Q_NAME_LENGTH, q->def.name);
  } else {
    return JXRC_OBJECT_TYPE_ERROR;
  }
  nulPad(od.ResolvedQName, JX_Q_NAME_LENGTH, trimField(od.ObjectName, JX_Q_NAME_LENGTH));
  // Numbering goes on from the last handle given out and skips those in use, so a handle just
  // closed is not handed out again at once.
  JXHOBJ id = s.nextHandle;
  while (id <= 0 || s.handles.count(id)) id = id <= 0 ? 1 : id + 1;
  s.nextHandle = id + 1;
  s.handles[id] = std::move(h);
  *hobj = id;
  return JXRC_NONE;
}

// Undoes what openQueue counted, judged by the options stored in the handle. An unknown handle is
// ignored.
void Server::closeHandle(Session& s, JXHOBJ hobj) {
  auto it = s.handles.find(hobj);
  if (it == s.handles.end()) return;
  Handle& h = it->second;
  if (h.queue) {
    Queue& q = *h.queue;
    if (h.options & kOpenInputOptions) {
      --q.inputCount;
      if (h.options & JXOO_INPUT_EXCLUSIVE) q.exclusive = false;
    }
    if (h.options & JXOO_OUTPUT) --q.outputCount;
    if (h.createdTemporary && !q.deleted) deleteQueue(h.queue);
  }
  s.handles.erase(it);
}

JXLONG Server::putMessage(Session& s, Handle& h, JXMD& md, JXPMO& pmo, std::unique_ptr<char[]> data,
                          uint32_t length) {
  Queue& q = *h.queue;
  if (q.deleted) return JXRC_Q_DELETED;
  if (static_cast<int64_t>(length) > q.def.maxMsgLength) return JXRC_MSG_TOO_BIG_FOR_Q;
  // Uncommitted puts count towards the depth too, so a unit of work cannot go past the limit at
  // commit.
  if (static_cast<int64_t>(q.depth) >= q.def.maxDepth) return JXRC_Q_FULL;
  auto m = std::make_shared<Message>();
  m->md = md;
  JXMD& st = m->md;
  // The "as queue default" values are replaced before the message is queued, since insertMessage
  // indexes by priority and persistence decides on journaling below.
  if (st.Priority == JXPRI_PRIORITY_AS_Q_DEF) st.Priority = q.def.defPriority;
  if (st.Persistence == JXPER_PERSISTENCE_AS_Q_DEF) st.Persistence = q.def.defPersistence;
  if (st.CodedCharSetId == JXCCSI_Q_MGR) st.CodedCharSetId = JXCCSI_UTF8;
  if ((pmo.Options & JXPMO_NEW_MSG_ID) || isNone(st.MsgId, JX_MSG_ID_LENGTH)) newIdentifier(st.MsgId);
  if (pmo.Options & JXPMO_NEW_CORREL_ID) newIdentifier(st.CorrelId);
  blankPad(st.UserIdentifier, JX_USER_ID_LENGTH, h.altUser.empty() ? s.user : h.altUser);
  st.PutApplType = JXAT_UNIX;
  blankPad(st.PutApplName, JX_PUT_APPL_NAME_LENGTH, s.appl);
  if (trimField(st.ReplyToQMgr, JX_Q_MGR_NAME_LENGTH).empty() &&
      !trimField(st.ReplyToQ, JX_Q_NAME_LENGTH).empty())
    blankPad(st.ReplyToQMgr, JX_Q_MGR_NAME_LENGTH, qmgrName);
  // Character fields go back blank-padded.
  blankPad(st.ReplyToQ, JX_Q_NAME_LENGTH, trimField(st.ReplyToQ, JX_Q_NAME_LENGTH));
  blankPad(st.ReplyToQMgr, JX_Q_MGR_NAME_LENGTH, trimField(st.ReplyToQMgr, JX_Q_MGR_NAME_LENGTH));
  blankPad(st.Format, JX_FORMAT_LENGTH, std::string(st.Format, strnlen(st.Format, JX_FORMAT_LENGTH)));
  st.BackoutCount = 0;
  putStamp(st);
  m->serial = nextSerial++;
  m->data = std::move(data);
  m->length = length;
  // Messages on a temporary queue are never journaled, whatever they ask for, because the queue
  // itself does not outlast the server.
  m->persistent = st.Persistence == JXPER_PERSISTENT && q.def.definitionType != JXQDT_TEMPORARY_DYNAMIC;
  // Expiry counts tenths of a second: 50 gives 5000 ms. The 64-bit product keeps large values from
  // overflowing.
  if (st.Expiry > 0) m->expires = Clock::now() + std::chrono::milliseconds(int64_t{st.Expiry} * 100);
  // Under syncpoint the message takes its place in the queue at once, marked so that findMessage
  // skips it. Journaling and waking the waiting gets are left to commitSession.
  if (pmo.Options & JXPMO_SYNCPOINT) {
    m->uncommittedBy = s.id;
    s.pendingPuts.emplace_back(h.queue, m);
  } else if (m->persistent) {
    store->journalPut(q, *m);
  }
  insertMessage(q, m);
  if (!m->uncommittedBy) q.arrived.notify_all();
  md = st;
  nulPad(pmo.ResolvedQName, JX_Q_NAME_LENGTH, q.def.name);
  nulPad(pmo.ResolvedQMgrName, JX_Q_MGR_NAME_LENGTH, qmgrName);
  return JXRC_NONE;
}

// Clearing uncommittedBy makes a put visible in the place its serial gave it, and only then are
// waiting gets woken. Messages got under syncpoint left their queue at the get, so just their
// journal entries remain to be removed.
void Server::commitSession(Session& s) {
  for (auto& [q, m] : s.pendingPuts) {
    if (q->deleted) continue;
    m->uncommittedBy = 0;
    if (m->persistent) store->journalPut(*q, *m);
    q->arrived.notify_all();
  }
  for (auto& [q, m] : s.pendingGets)
    if (m->persistent && !q->deleted) store->journalRemove(m->serial);
  s.pendingPuts.clear();
  s.pendingGets.clear();
}

// Puts are taken out of their queues, and gets go back to their old places with BackoutCount
// raised by one. The depth limit is not checked for them, so a queue refilled in the meantime can
// exceed it.
void Server::backoutSession(Session& s) {
  for (auto& [q, m] : s.pendingPuts)
    if (!q->deleted) removeMessage(*q, m);
  for (auto& [q, m] : s.pendingGets) {
    if (q->deleted) continue;
    ++m->md.BackoutCount;
    insertMessage(*q, m);
    q->arrived.notify_all();
  }
  s.pendingPuts.clear();
  s.pendingGets.clear();
}

// Does nothing on a second call, which lets serve() call it after a disconnect has already
// committed. The unit of work is settled before the handles close, as closing may delete temporary
// queues. The last client to leave a quiescing server triggers the stop.
void Server::endSession(Session& s, bool commit) {
  if (!s.connected) return;
  if (commit)
    commitSession(s);
  else
    backoutSession(s);
  while (!s.handles.empty()) closeHandle(s, s.handles.begin()->first);
  s.connected = false;
  if (--clientCount == 0 && state == State::Quiescing) requestStop();
}

// Only writes a byte to the pipe that run() polls; the stop itself happens on that thread. It can
// therefore be called with the lock held and from a session thread that run() will later join.
void Server::requestStop() {
  stopAsked = true;
  if (wakePipe[1] >= 0) {
    char c = 's';
    ssize_t n = ::write(wakePipe[1], &c, 1);
    (void)n;
  }
}

}  // namespace jxsrv
