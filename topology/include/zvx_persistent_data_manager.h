// The persistence thread: one XML file per monitored broker that keeps the
// broker's definitions tree across restarts ("ZVX_Persist_" + alias or name +
// ".xml" in the framework's history directory).
//
// A collector asks once, at its start, for its file to be read into its tree
// and waits for the answer (readFile); the definitions sub-collectors ask for
// the tree to be saved after they changed it (writeFile), which invalidates the
// file at once and leaves the new document to the thread's next wake-up (at
// most kPersistenceMaxWait later), so that the changes made until then go into
// one document. A read wakes the thread and is served at once: at each wake-up
// the thread serves every queued read, then every queued write, one request
// per hold of requestMutex, so that a read waits for at most the one write in
// service. A write that failed stays queued and is tried again at each
// wake-up until it succeeds; a tree that does not know its broker's label and
// UUID is never written (the previous file stays as it was). The new document
// replaces the file atomically.
//
// Lock order: requestMutex before a collector's data lock (docs/threads.md);
// no caller of readFile, writeFile or forgetCollector holds its data lock
// (writeFile takes it shared, and releases it, before requestMutex).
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
  // Why a tree that does not know its broker is not written.
  static constexpr char kNotIdentified[] = "the broker's label or UUID is not known yet";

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
  // writeXML: 1 written (atomically), 0 not written (*why, when given, says
  // why; a tree without its broker's label or UUID leaves the path alone).
  // readXML: READ_OK or READ_NOT; on READ_NOT *key names the reason's location
  // key and nothing changed.
  static int writeXML(ZVX_Broker_Collector* collector, const std::string& path, std::string* why = nullptr);
  static int readXML(ZVX_Broker_Collector* collector, const std::string& path, const char** key);
  // readXML reads a file into memory of the calling thread, kept for its next
  // read (read-backs of several brokers one after another); this gives it back.
  static void releaseReadBuffer();
  // The tree holds its broker's label and UUID (isIdentified: the same under
  // the collector's data lock, shared).
  static bool knowsItsBroker(const ZVX_Defined_Broker& broker);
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
    int triedRound = 0;  // the wake-up whose attempt of a write failed
    ZVX_Condition servedCondition;
  };
  // One broker file opened for writing in this run.
  struct PersistenceFile {
    std::string path;
    int opened = 0;   // emptied by the first change of this run
    int cleaned = 0;  // invalid for a reader until the next write
    bool failing = false;  // the last write failed (said once)
    long long writtenLength = 0;
  };

  // requestMutex held.
  PersistenceFile* findFile(const std::string& path);
  PersistenceFile* fileRecord(const std::string& path, ZVX_Broker_Collector* collector);
  bool openFile(PersistenceFile* file, ZVX_Broker_Collector* collector);
  void cleanFile(PersistenceFile* file);
  // false: a write to try again.
  bool serve(Request& request);
  void serveRead(Request& request, const std::string& path);
  bool serveWrite(Request& request, const std::string& path);
  // Takes requestMutex: serves one request of the round; false when none is left.
  bool serveNext(int round, bool keepFailed);
  static bool isIdentified(ZVX_Broker_Collector* collector);
  bool isStopping();

  std::deque<std::shared_ptr<Request>> requestQueue;
  std::vector<ZVX_Broker_Collector*> pendingWriteCollectors;
  std::vector<std::unique_ptr<PersistenceFile>> persistenceFiles;
  // Its place in the agent's one lock order: docs/threads.md.
  ZVX_Mutex requestMutex;
  std::atomic<int> stopRequested{0};
  std::atomic<int> ended{0};
};
