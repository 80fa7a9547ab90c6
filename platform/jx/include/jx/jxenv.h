// JX settings and names shared by the client library, the server and the
// admin tool.
//  - JX_DATA_DIR: the data directory (default: $ZVX_RUN_DIR/jx, else ./run/jx);
//    each queue manager has a directory of its own there, holding its socket
//    "jxqmgr.sock", its definitions, messages and log.
#pragma once
#include <string>

namespace JxEnv {

std::string dataDirectory();
std::string qmgrDirectory(const std::string& qmgr);
std::string socketPath(const std::string& qmgr);

// Queue manager names: 1..48 of A-Z a-z 0-9 . _ %, not starting with '.'.
bool validQmgrName(const std::string& name);
// Queue names: 1..48 of A-Z a-z 0-9 . _ % /.
bool validQueueName(const std::string& name);

// Where the library's messages go (default: standard error). The handler
// gets one line without a newline.
using LogHandler = void (*)(const char* line);
void setLogHandler(LogHandler handler);
void log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace JxEnv
