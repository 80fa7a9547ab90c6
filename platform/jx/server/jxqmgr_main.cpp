// jxqmgr: the server of one JX queue manager.
//   jxqmgr -m QMGR [-d DATADIR] [--ready-fd N]
// The queue manager must have been created (jxadmin create). With
// --ready-fd the server writes one byte to that descriptor once it listens.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "jx/jxenv.h"
#include "jx_server.h"

int main(int argc, char** argv) {
  std::string qmgr, dataDir = JxEnv::dataDirectory();
  int readyFd = -1;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-m" && i + 1 < argc) {
      qmgr = argv[++i];
    } else if (a == "-d" && i + 1 < argc) {
      dataDir = argv[++i];
    } else if (a == "--ready-fd" && i + 1 < argc) {
      char* end = nullptr;
      long v = std::strtol(argv[++i], &end, 10);
      if (!end || *end || v < 0 || v > 65535) {
        std::fprintf(stderr, "jxqmgr: bad descriptor %s\n", argv[i]);
        return 1;
      }
      readyFd = static_cast<int>(v);
    } else {
      std::fprintf(stderr, "usage: jxqmgr -m QMGR [-d DATADIR] [--ready-fd N]\n");
      return 1;
    }
  }
  if (!JxEnv::validQmgrName(qmgr)) {
    std::fprintf(stderr, "jxqmgr: not a valid queue manager name: %s\n", qmgr.c_str());
    return 1;
  }
  std::string dir = dataDir + "/" + qmgr;
  std::ifstream conf(dir + "/qmgr.conf");
  std::string line;
  bool found = false;
  while (std::getline(conf, line))
    if (line == "name=" + qmgr) found = true;
  if (!found) {
    std::fprintf(stderr, "jxqmgr: queue manager %s does not exist in %s\n", qmgr.c_str(), dataDir.c_str());
    return 2;
  }
  jxsrv::Server server(qmgr, dir);
  std::string error;
  if (!server.start(&error)) {
    jxsrv::serverLog("queue manager %s not started: %s", qmgr.c_str(), error.c_str());
    return 3;
  }
  return server.run(readyFd);
}
