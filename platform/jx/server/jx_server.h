// The JX queue-manager server: one process per queue manager.
//
// State (queues, messages, sessions, faults) lives under one mutex, `lock`;
// each queue has a condition for gets that wait (monotonic deadlines). Every
// client connection is served by a thread of its own. Persistent messages
// and queue definitions are kept in the queue manager's directory.
#pragma once
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "jx/jxc.h"
#include "jx_wire.h"

namespace jxsrv {

using Clock = std::chrono::steady_clock;

struct Message {
  uint64_t serial = 0;
  JXMD md;
  std::unique_ptr<char[]> data;
  uint32_t length = 0;
  bool persistent = false;
  Clock::time_point expires{};  // epoch: never
  uint64_t uncommittedBy = 0;   // session that put it under syncpoint
};
using MessagePtr = std::shared_ptr<Message>;

enum class QueueType { Local, Model };

struct QueueDef {
  std::string name;
  QueueType type = QueueType::Local;
  JXLONG definitionType = JXQDT_PREDEFINED;  // of a local queue; of the queues a model creates
  JXLONG maxDepth = 5000;
  JXLONG maxMsgLength = 4 * 1024 * 1024;
  JXLONG defPersistence = JXPER_NOT_PERSISTENT;
  JXLONG defPriority = 0;
};

struct Queue {
  QueueDef def;
  std::deque<MessagePtr> levels[JXPRI_MAX + 1];  // by priority, first in first out
  size_t depth = 0;
  int inputCount = 0;
  int outputCount = 0;
  bool exclusive = false;  // an input handle holds it exclusively
  bool deleted = false;
  uint64_t creatorSession = 0;  // temporary dynamic queue
  std::condition_variable arrived;
};
using QueuePtr = std::shared_ptr<Queue>;

struct Handle {
  QueuePtr queue;  // null for the queue manager object
  JXLONG options = 0;
  std::string altUser;
  bool createdTemporary = false;
  bool browsing = false;
  int browsePriority = 0;
  uint64_t browseSerial = 0;
};

// A fault rule set by the admin tool.
struct Fault {
  std::string kind;   // conn, disc, open, close, get, put, put1, inq, cmit, back, any
  std::string queue;  // empty: any queue
  long remaining = -1;  // -1: until cleared
  JXLONG compCode = JXCC_FAILED;
  JXLONG reason = 0;  // 0: a delay rule
  long delayMs = 0;
};

enum class State { Running, Quiescing, Stopping };

struct Session {
  uint64_t id = 0;
  int fd = -1;
  jxwire::Stream in;
  uid_t uid = 0;
  pid_t pid = 0;
  std::string user;  // from the peer's credentials
  std::string appl;
  bool admin = false;
  bool connected = false;
  std::map<JXHOBJ, Handle> handles;
  JXHOBJ nextHandle = 1;
  std::vector<std::pair<QueuePtr, MessagePtr>> pendingPuts;
  std::vector<std::pair<QueuePtr, MessagePtr>> pendingGets;
  std::atomic<bool> quiesceAsked{false};  // next call answers 2202, then the connection ends
  std::atomic<bool> broken{false};
  std::atomic<bool> inCall{false};
  std::atomic<bool> finished{false};
  std::thread thread;
};
using SessionPtr = std::shared_ptr<Session>;

// How a call starts: the quiesce request seen, and whether the state check or
// a fault answers it at once with cc and rc.
struct CallStart {
  bool endAfter = false;
  bool early = false;
  JXLONG cc = JXCC_FAILED;
  JXLONG rc = JXRC_NONE;
};

class Store;

class Server {
 public:
  Server(std::string qmgrName, std::string directory);
  ~Server();

  // Loads definitions and messages, takes the lock file, listens.
  bool start(std::string* error);
  // Serves until stopped; returns the exit status.
  int run(int readyFd);
  // From a signal handler: ask for an immediate stop.
  void signalStop();

  const std::string& name() const { return qmgrName; }

  // ---- calls (one per operation), run on the session threads ----
  void serve(const SessionPtr& s);

 private:
  friend class Store;
  struct Reply;

  bool handleFrame(const SessionPtr& s, uint32_t op, uint32_t length);
  bool doConn(const SessionPtr& s, uint32_t length);
  bool doDisc(const SessionPtr& s, uint32_t length);
  bool doOpen(const SessionPtr& s, uint32_t length);
  bool doClose(const SessionPtr& s, uint32_t length);
  bool doGet(const SessionPtr& s, uint32_t length);
  bool doPut(const SessionPtr& s, uint32_t length, bool put1);
  bool doInq(const SessionPtr& s, uint32_t length);
  bool doUnitOfWork(const SessionPtr& s, uint32_t length, bool commit);
  bool doAdmin(const SessionPtr& s, uint32_t length);
  std::string adminCommand(const std::vector<std::string>& words, JXLONG* reason);

  // Under `lock`.
  QueuePtr findQueue(const std::string& name);
  JXLONG openQueue(Session& s, JXOD& od, JXLONG options, JXHOBJ* hobj);
  void closeHandle(Session& s, JXHOBJ hobj);
  JXLONG putMessage(Session& s, Handle& h, JXMD& md, JXPMO& pmo, std::unique_ptr<char[]> data, uint32_t length);
  MessagePtr findMessage(Queue& q, const Handle& h, const JXMD& md, const JXGMO& gmo, bool browse, bool next);
  void removeMessage(Queue& q, const MessagePtr& m);
  void insertMessage(Queue& q, const MessagePtr& m);
  void commitSession(Session& s);
  void backoutSession(Session& s);
  void endSession(Session& s, bool commit);
  void deleteQueue(const QueuePtr& q);
  void wakeAll();
  void newIdentifier(JXBYTE* id);
  bool callStateCheck(const Session& s, bool failIfQuiescing, JXLONG* reason) const;
  // Finds a fault for the call; sets the delay and returns true when it fails it.
  bool faultFor(const std::string& kind, const std::string& queue, long* delayMs, JXLONG* cc, JXLONG* rc);
  void delay(long ms);
  // Under the lock the quiesce request, the state check and a fault set for
  // the call on queueName(); then the fault's delay.
  template <class QueueName>
  CallStart startCall(Session& s, bool failIfQuiescing, const char* kind, QueueName queueName);
  void requestStop();

  std::string qmgrName;
  std::string dir;
  std::unique_ptr<Store> store;

  mutable std::mutex lock;
  std::condition_variable stateChanged;
  State state = State::Running;
  std::map<std::string, QueuePtr> queues;
  std::map<uint64_t, SessionPtr> sessions;
  std::vector<Fault> faults;
  uint64_t nextSession = 1;
  uint64_t nextSerial = 1;
  uint64_t idCounter = 0;
  uint64_t startMicros = 0;
  int clientCount = 0;
  int waitingGets = 0;  // gets waiting for a message
  bool stopAsked = false;

  int listenFd = -1;
  int lockFd = -1;
  int wakePipe[2] = {-1, -1};
  std::string socketPath;
};

// Options each call knows.
inline constexpr JXLONG kOpenOptionsKnown = JXOO_INPUT_AS_Q_DEF | JXOO_INPUT_SHARED | JXOO_INPUT_EXCLUSIVE |
                                     JXOO_BROWSE | JXOO_OUTPUT | JXOO_INQUIRE | JXOO_ALTERNATE_USER_AUTHORITY |
                                     JXOO_FAIL_IF_QUIESCING;
inline constexpr JXLONG kOpenInputOptions = JXOO_INPUT_AS_Q_DEF | JXOO_INPUT_SHARED | JXOO_INPUT_EXCLUSIVE;
inline constexpr JXLONG kGetOptionsKnown = JXGMO_WAIT | JXGMO_SYNCPOINT | JXGMO_NO_SYNCPOINT | JXGMO_BROWSE_FIRST |
                                    JXGMO_BROWSE_NEXT | JXGMO_ACCEPT_TRUNCATED_MSG | JXGMO_FAIL_IF_QUIESCING |
                                    JXGMO_COMPLETE_MSG;
inline constexpr JXLONG kPutOptionsKnown = JXPMO_SYNCPOINT | JXPMO_NO_SYNCPOINT | JXPMO_NEW_MSG_ID | JXPMO_NEW_CORREL_ID |
                                    JXPMO_ALTERNATE_USER_AUTHORITY | JXPMO_FAIL_IF_QUIESCING;
inline constexpr JXLONG kMatchOptionsKnown = JXMO_MATCH_MSG_ID | JXMO_MATCH_CORREL_ID;
inline constexpr int kMaxHandles = 4096;
inline constexpr JXLONG kMaxSelectors = 256;


// True when the client of a waiting call has closed its end.
bool peerGone(int fd);

// Fixed-width helpers.
std::string trimField(const char* field, size_t width);
void nulPad(char* field, size_t width, const std::string& text);
void blankPad(char* field, size_t width, const std::string& text);
std::string userNameOf(uid_t uid);
void serverLog(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace jxsrv
