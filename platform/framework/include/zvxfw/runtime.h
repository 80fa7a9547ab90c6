// Framework runtime internals that programs and tests may read: settings, the
// registration record, and the request services the control socket offers.
//
// Settings (environment variables; read when used):
//   ZVX_RUN_DIR          run directory, default "./run" (created with mode 0700)
//   ZVX_CONTROL_SOCKET   control socket, default <run dir>/zvxagent.sock
//   ZVX_TRACE_FILE       trace file, default <run dir>/trace.log ("-" stderr)
//   ZVX_TRACE            trace levels per unit, default "*=0x80"
//   ZVX_LOG_DIR          log directory, default <run dir>/logs
//                        (messages.log: every message; zvxagent.log: framework log)
//   ZVX_HISTORY_DIR      history directory, default <run dir>/history
//   ZVX_PRODUCT_VERSION  versions recorded per product ("VX=07.01.02,...")
//   ZVX_CONTROL_TIMEOUT  seconds a control connection may take to send its
//                        request, or to take a frame of its answer, before it is
//                        closed; default 30 (1 to 3600)
//   ZVX_SAMPLE_MAX_BYTES   row bytes one request holds, default 1 GiB
//   ZVX_SAMPLE_TOTAL_BYTES row bytes all requests hold at once, default 2 GiB
#pragma once
#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "orv.h"
#include "table.h"

namespace zvxfw {

std::string runDir();
std::string controlSocketPath();
std::string traceFilePath();  // "-" for stderr
std::string logDir();
std::string historyDir();
constexpr int kDefaultControlTimeout = 30;
constexpr int kMaxControlTimeout = 3600;
int controlTimeoutSeconds();
// Whether a process serves the control socket at path; its process id in *pid
// (0 when the peer's credentials are not available).
bool controlSocketServed(const std::string& path, pid_t* pid);
// Takes the lock that one process at a time holds while it opens and serves
// the control socket at path (an flock on path + ".lock", mode 0600, kept
// until the server stops). Claims of one process are counted: each success is
// paired with a release, and the lock goes with the last.
enum class SocketClaim { Taken, HeldElsewhere, Failed };
SocketClaim claimControlSocket(const std::string& path, std::string* error);
// Lets go of one claim of this process (nothing when it holds none).
void releaseControlSocket(const std::string& path);
// mkdir -p with mode 0700 for the directories it creates; 0 or an errno.
int makeDirs(const std::string& path);
// Opens a file for writing as every writer of the agent does: flags gives the
// access (O_WRONLY or O_RDWR) and O_APPEND, O_CREAT, O_TRUNC or O_EXCL; the
// open never follows a link, never blocks (a FIFO in the file's place does not
// hold the caller), is close-on-exec and takes no controlling terminal. What
// is opened must be a regular file. The descriptor, or -1 with errno set (EINVAL
// for something that is not a regular file) and, when why is given, a sentence
// naming the path and the reason.
int openForWriting(const std::string& path, int flags, mode_t mode, std::string* why = nullptr);
// Appends one line to a file opened by openForWriting (created with mode 0600);
// 0 or an errno (the reason in *why when given).
int appendLine(const std::string& path, const std::string& line, std::string* why = nullptr);

// Text checks for what comes from outside. Control characters are C0, DEL, C1,
// the line and paragraph separators and the bidirectional formatting characters.
bool validUtf8(const char* data, size_t length);
bool hasControls(const char* data, size_t length);
// Control characters and bytes that are not well-formed UTF-8 written as \xHH,
// one per byte (tabs kept with keepTabs); the rest unchanged.
std::string escapeControls(const char* data, size_t length, bool keepTabs = false);
// The same appended to *out.
void appendEscapedControls(std::string* out, const char* data, size_t length, bool keepTabs = false);

struct SubnodeRecord {
  std::string name, product, version;
  std::vector<std::string> affinities;
  std::string hostInfo, location, address;
};

struct TableRecord {
  std::string application, table, description;
  TableManager* manager = nullptr;
};

// What the agent registered, in the order it did.
struct Registration {
  std::string product, version;
  std::vector<std::string> affinities;
  std::string subsystemId, nodeType;
  int currency[2] = {0, 0};
  ORV_AgentLoader loader = nullptr;
  std::vector<std::pair<std::string, ORV_CommandCallback>> callbacks;
  std::vector<SubnodeRecord> subnodes;  // registered and sent
  std::vector<TableRecord> tables;      // in registration order
  std::vector<std::string> calls;       // "ORV_SetAffinity(AFF_V6)" ... one per ORV_ call
                                        // (enumeration texts are not listed)
  std::map<std::string, std::map<int, std::string>> enumerations;  // attribute -> value -> text
  int shutdownRequested = 0;
  int loaderCalls = 0;
};

// A copy of the record.
Registration registration();
// Forgets every registration, table and pending request and the shutdown
// request (tests run several loops in one process). Not while zimmain runs.
void resetForTests();

TableManager* findTable(const std::string& table);  // by table name, any letter case

// Receives the rows a follow request dispatches (under its manager's lock).
class RowSink {
 public:
  virtual ~RowSink() = default;
  virtual unsigned long rowsArrived(const char* rows, int count, unsigned long rowSize) = 0;
};

// Result of a sample: the table's column descriptors and the rows.
struct SampleResult {
  std::vector<ColumnInfo> columns;
  std::vector<std::string> columnNames;  // storage of the names
  unsigned long rowSize = 0;
  std::vector<std::string> rows;
  std::string notice;          // set when the rows stop at a bound (the rows up to it are there)
  std::string reason;          // the table's reason for giving no rows or fewer ("" when none)
  std::string historyFile;     // history collection only: the file,
  size_t historyWritten = 0;   // the rows appended to it,
  std::string historyWarning;  // why appending stopped part way ("" when it did not)
};

// The request services of the control socket, callable in-process. Each
// returns 0, or non-zero with a message in *error.
int sampleTable(RequestDetail& detail, ContextInfo& context, SampleResult* out, std::string* error);
// A sample whose rows are handed on from the request itself, without a copy:
// once the table's sample ran, deliver(head, request) is called with head's
// columns, row size, notice and reason set (no rows); the rows are the
// request's (ForEachRowRun). The request is destroyed when deliver returns.
// When watch is given, it is called before the sample with the columns and
// row size (no notice, reason or rows yet); the watch it returns (or null) is
// told of the request's rows as their blocks fill while the table samples,
// until deliver returns.
int sampleTableTo(RequestDetail& detail, ContextInfo& context,
                  const std::function<void(SampleResult& head, const ylorv& request)>& deliver, std::string* error,
                  const std::function<RowWatch*(const SampleResult& columns)>& watch = {});
// One history collection: a history request kept per table (created at the first
// collection, destroyed when the loop ends) is sampled and its rows appended to
// <history dir>/<TABLE>.hist. Non-zero only when no row could be written; when
// appending stops after some rows, 0 with the count and the reason in *out.
int collectHistory(const std::string& table, int interval, ContextInfo& context, SampleResult* out,
                   std::string* error);
struct ActionResult {
  int callbackResult = 0;
  int hasResults = 0;
  int results = 0;
  std::string message;
  std::string meaning;  // text registered for an enumerated result message ("" when none)
};
int takeAction(const std::string& node, const std::string& command, ContextInfo& context, ActionResult* out,
               std::string* error);
// Slots of the control socket's connections. A connection holds a request slot
// from its accept while it sends its request and takes the answer to a short
// command (info, tables, shutdown); once its request is read a follow moves to
// a follow slot and a sample, history collection or take action to a long
// request slot, so that neither keeps a short command out. A connection dropped
// because it took no frame of its answer within the control time-out moves to
// a farewell slot while the reason is handed to it.
enum class ConnectionSlot { Request, Follow, LongRequest, Farewell };
constexpr size_t kMaxRequestConnections = 64;
constexpr size_t kMaxFollowConnections = 64;
constexpr size_t kMaxLongRequests = 64;
constexpr size_t kMaxFarewells = 64;
// Moves the connection to a slot of the kind: true, or false with the reason
// (all of that kind are held).
using SlotMove = std::function<bool(ConnectionSlot to, std::string* why)>;
// The service of one control-socket connection: reads one request frame from
// fd and answers it on fd (a follow request until either side closes); move,
// when given, is asked for the slot of a follow, a long request or a farewell.
// Every frame of the answer must be taken within the control time-out: else
// the connection is dropped, and the rest of the frame it stopped in and the
// reason are handed to it if it takes them within as long again. The caller
// closes fd.
void serveConnection(int fd, ContextInfo& context, const SlotMove& move = {});
// Column descriptors of a table, through a short-lived report request.
int describeTable(const std::string& table, ContextInfo& context, SampleResult* out, std::string* error);

// Decodes column c of a row for display: ints in decimal, texts without trailing
// blanks (type 9 converted from the local code page to UTF-8 when it differs).
std::string columnText(const ColumnInfo& c, const char* row, unsigned long rowSize);
// The same appended to *out.
void appendColumnText(std::string* out, const ColumnInfo& c, const char* row, unsigned long rowSize);

}  // namespace zvxfw
