// The persistence thread: one XML file per monitored broker that keeps the
// broker's definitions tree across restarts ("ZVX_Persist_" + alias or name +
// ".xml" in the framework's history directory).
//
// A collector asks once, at its start, for its file to be read into its tree
// and waits for the answer (readFile); the definitions sub-collectors ask for
// the tree to be saved after they changed it (writeFile), which invalidates the
// file at once and leaves the new document to the thread's next wake-up. Every
// read and rewrite runs on the thread, one request per wake-up, in order; the
// new document replaces the file atomically.
//
// Lock order: requestMutex before a collector's data lock (docs/threads.md);
// no caller of readFile, writeFile or forgetCollector holds its data lock.
#pragma once
#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "zvx_mutex.h"
#include "zvx_thread.h"

class ZVX_Broker_Collector;
class ZVX_Defined_Broker;

class ZVX_Persistent_Data_Manager : public ZVX_Thread {
 public:
  enum { READ = 0, WRITE = 1 };
  // Read status: read into the tree, or not.
  enum { READ_OK = 0, READ_NOT = 4 };
  // Longest path of a broker file; a longer one is refused.
  static constexpr size_t kMaxPath = 512;
  // Largest broker file read; a larger one is refused.
  static constexpr long long kMaxFileBytes = 1LL << 30;

  ZVX_Persistent_Data_Manager();
  ~ZVX_Persistent_Data_Manager() override;

  // Collector thread: queues a read, wakes the thread, waits for the answer
  // (bounded); READ_OK or READ_NOT. A read given up is cancelled: it never
  // fills the tree later.
  int readFile(ZVX_Broker_Collector* collector);
  // Collector thread, its data lock released: invalidates the broker's file
  // and queues one write for the broker unless one is waiting.
  void writeFile(ZVX_Broker_Collector* collector);
  // A collector going away: its queued requests are removed (once the thread
  // has ended, its waiting write is served here instead), and a request of it
  // being served is waited for.
  void forgetCollector(ZVX_Broker_Collector* collector);
  // After shutdown, before the collectors are destroyed: ends the thread and
  // serves what is still queued.
  void finish();

  void run() override;

  // The file's path for a broker name or alias; false when the name is empty
  // (path empty) or the path is longer than kMaxPath (path the whole refused
  // path, for the messages; never used as a file). Characters that
  // could leave the directory or are not printable are written as %XX.
  static bool getPersistentFilePath(const char* name, std::string* path);
  // The path of the collector's broker (alias of its parameters, else its
  // native name).
  static bool collectorFilePath(ZVX_Broker_Collector* collector, std::string* path);

  // The document of a tree and the tree of a document (zvx_persistent_file.cpp).
  // writeXML: 1 written (atomically), 0 failed. readXML: READ_OK or READ_NOT;
  // on READ_NOT *key names the reason's location key and nothing changed.
  static int writeXML(ZVX_Broker_Collector* collector, const std::string& path);
  static int readXML(ZVX_Broker_Collector* collector, const std::string& path, const char** key);
  // The document of a broker's tree appended to out; 0 on an allocation
  // failure.
  static int buildDocument(const ZVX_Defined_Broker& broker, std::string& out);

  // Inspection.
  size_t queuedRequests();
  bool hasFileRecord(const std::string& path);

 private:
  struct Request {
    int requestType = READ;
    ZVX_Broker_Collector* requestObject = nullptr;
    int result = READ_NOT;
    bool served = false;
    bool cancelled = false;
    ZVX_Condition servedCondition;
  };
  // One broker file opened for writing in this run.
  struct PersistenceFile {
    std::string path;
    int cleaned = 0;
    long long writtenLength = 0;
  };

  PersistenceFile* findFile(const std::string& path);
  void cleanFile(PersistenceFile* file);
  // requestMutex held.
  void serve(Request& request);
  void serveRead(Request& request, const std::string& path);
  void serveWrite(Request& request, const std::string& path);
  bool isStopping();

  std::deque<std::shared_ptr<Request>> requestQueue;
  std::vector<ZVX_Broker_Collector*> pendingWriteCollectors;
  std::vector<std::unique_ptr<PersistenceFile>> persistenceFiles;
  // Its place in the agent's one lock order: docs/threads.md.
  ZVX_Mutex requestMutex;
  std::atomic<int> stopRequested{0};
  std::atomic<int> ended{0};
};
