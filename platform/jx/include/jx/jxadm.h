// Administration of JX queue managers: the functions behind `jxadmin`, for
// programs and tests that manage queue managers themselves.
//
// Every function returns true on success; on failure *error (when given)
// says why. Servers are started by absolute path, detached from the caller
// (they are not its children), and run until stopped.
#pragma once
#include <string>
#include <vector>

#include "jx/jxc.h"

namespace JxAdmin {

bool createQmgr(const std::string& qmgr, std::string* error);
// The queue manager must not be running.
bool deleteQmgr(const std::string& qmgr, std::string* error);
bool exists(const std::string& qmgr);
bool isRunning(const std::string& qmgr);
// The last non-empty line of the server's log (jxqmgr.log), or "".
std::string tailOfLog(const std::string& qmgr);

// The server program: JX_QMGR_PROGRAM (absolute) or "jxqmgr" beside the
// running program.
std::string defaultServerProgram();
// Starts the server and waits until it listens.
bool startQmgr(const std::string& qmgr, const std::string& serverProgram, std::string* error);
// Immediate stop: calls in progress end with 2162, connections are closed;
// waits until the server has ended.
bool stopQmgr(const std::string& qmgr, std::string* error);
// Controlled stop: new connections and calls with fail-if-quiescing get
// 2161; the server ends when the last connection has gone. With wait, waits
// for that.
bool quiesceQmgr(const std::string& qmgr, bool wait, std::string* error);

// One command of the running server, as words:
//   status | list
//   define local|model NAME [maxdepth=N] [maxmsgl=N] [defpsist=0|1] [defprty=0..9]
//          [deftype=temporary|permanent (model)] [replace=yes]
//   delete NAME
//   fail KIND QUEUE|* COUNT REASON [CC]   (COUNT -1: until cleared)
//   delay KIND QUEUE|* COUNT MS
//   clear-faults
//   break [quiesce]   (every client connection: broken (2009), or its next call 2202)
//   quiesce | stop
// KIND: conn disc open close get put put1 inq cmit back any.
// *reason is JXRC_NONE on success (2059 when the server does not answer).
bool command(const std::string& qmgr, const std::vector<std::string>& words, std::string* reply, JXLONG* reason);

}  // namespace JxAdmin
