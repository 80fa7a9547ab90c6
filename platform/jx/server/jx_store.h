// Keeps queue definitions and persistent messages in the queue manager's
// directory: "queues.dat" (definitions, rewritten whole on every change),
// "messages.dat" (snapshot) and "messages.jnl" (puts and removals since the
// snapshot). Files are written without following links, mode 0600, through a
// temporary name and a rename.
#pragma once
#include <string>

#include "jx_server.h"

namespace jxsrv {

class Store {
 public:
  Store(Server& server, std::string directory);
  ~Store();

  // Loads definitions and messages into the server (before it serves),
  // then writes a fresh snapshot and empties the journal.
  bool load(std::string* error);
  // The callers hold the server lock.
  bool saveDefinitions();
  void journalPut(const Queue& q, const Message& m);
  void journalRemove(uint64_t serial);
  // Writes the snapshot of every persistent message and empties the journal.
  bool snapshot();

 private:
  bool loadDefinitions(std::string* error);
  void loadMessages(const std::string& path, bool journal);
  bool openJournal();
  void removeSerial(uint64_t serial);
  void appendRecord(char type, const std::string& payload);

  Server& server;
  std::string dir;
  int journalFd = -1;
  bool journalFailed = false;
};

// Writes content to path through path + ".tmp" and a rename; no links followed.
bool writeFileAtomic(const std::string& path, const std::string& content);

}  // namespace jxsrv
