#include "zvx_persistent_data_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <zvxfw/orv.h>
#include <zvxfw/runtime.h>

#include "zvx_agent_link.h"
#include "zvx_broker_collector.h"
#include "zvx_exception.h"
#include "zvx_logger.h"
#include "zvx_parms.h"
#include "zvx_time.h"
#include "zvx_topology_link.h"
#include "zvx_xml_reply.h"

namespace {

// What a blanked head looks like: no document begins with it.
constexpr char kBlanks[] = "        ";

bool agentShutdown() { return pZVXAgentLink && pZVXAgentLink->isShutdown(); }

}  // namespace

ZVX_Persistent_Data_Manager::ZVX_Persistent_Data_Manager() {
  // Each user of the parser library counts itself in and out.
  (void)ZVX_XML_ReplyMessage::initXMLParser();
  if (requestMutex.getStatus() != 0)
    ZVX_Log("zvxaprdm.001", 0, 0, ZVXA015E, "ssis", "requestMutex", "ZVX_Mutex", requestMutex.getStatus(),
            "ZVX_Persistent_Data_Manager");
}

ZVX_Persistent_Data_Manager::~ZVX_Persistent_Data_Manager() {
  finish();
  ZVX_XML_ReplyMessage::termXMLParser();
  ZVX_MutexHold h(requestMutex);
  requestQueue.clear();
  pendingWriteCollectors.clear();
  persistenceFiles.clear();
}

// ---------------------------------------------------------------- paths

bool ZVX_Persistent_Data_Manager::getPersistentFilePath(const char* name, std::string* path) {
  path->clear();
  if (!name || !*name) return false;
  std::string dir = ORV_GetHistoryPath();
  while (!dir.empty() && dir.back() == ' ') dir.pop_back();
  std::string p = dir + "/ZVX_Persist_";
  for (const char* c = name; *c; ++c) {
    unsigned char u = static_cast<unsigned char>(*c);
    // "%" itself too, so that two names never share a file.
    bool encode = u < 0x20 || u == 0x7F || u == '/' || u == '\\' || u == '%' || (c == name && u == '.');
    if (encode) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", u);
      p += hex;
    } else {
      p += static_cast<char>(u);
    }
  }
  p += ".xml";
  // Too long: refused, the path kept for the messages.
  *path = p;
  return p.size() <= kMaxPath;
}

bool ZVX_Persistent_Data_Manager::collectorFilePath(ZVX_Broker_Collector* collector, std::string* path) {
  std::string name = collector->getBrokerNameNative();
  if (pZVXTopologyLink) {
    std::unique_ptr<BrokerParmData> bp = pZVXTopologyLink->getParms()->determineBrokerParms(collector->getBrokerName());
    if (bp && bp->alias && *bp->alias) name = bp->alias;
  }
  // A path that does not fit is refused whole, never cut; the caller's message says so.
  return getPersistentFilePath(name.c_str(), path);
}

namespace {

// Why a path is refused, for the messages.
std::string pathTooLong() {
  return "its path is longer than " + std::to_string(ZVX_Persistent_Data_Manager::kMaxPath) + " bytes";
}

// A file not read that is in a state the agent makes itself: none yet (the
// first start), emptied or blanked by the invalidation that comes with a
// change. Null for a file refused for another reason.
const char* designedState(const std::string& path, const char* key) {
  if (std::strcmp(key, "zvxaprdm.013") == 0) {
    struct stat st;
    return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT ? "it does not exist yet" : nullptr;
  }
  if (std::strcmp(key, "zvxaprdm.041") != 0) return nullptr;
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return nullptr;
  char head[sizeof kBlanks - 1];
  const ssize_t n = ::read(fd, head, sizeof head);
  ::close(fd);
  if (n == 0) return "it was emptied for a change";
  if (n == static_cast<ssize_t>(sizeof head) && std::memcmp(head, kBlanks, sizeof head) == 0)
    return "it was marked invalid for a change";
  return nullptr;
}

// The reason of a read refused at key.
std::string refusal(const std::string& path, const char* key) {
  static const struct {
    const char* key;
    const char* why;
  } kReasons[] = {
      {"zvxaprdm.039", "it is a link or not a regular file"},
      {"zvxaprdm.040", "it is larger than the agent reads"},
      {"zvxaprdm.041", "it is not a Broker document"},
      {"zvxaprdm.042", "it holds markup the agent does not write"},
      {"zvxaprdm.043", "it is not well-formed XML"},
      {"zvxaprdm.044", "it belongs to another broker"},
      {"zvxaprdm.045", "the broker's UUID is not known yet"},
  };
  for (const auto& r : kReasons)
    if (std::strcmp(key, r.key) == 0) return r.why;
  if (path.size() > ZVX_Persistent_Data_Manager::kMaxPath) return pathTooLong();
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return std::string("it cannot be opened: ") + std::strerror(errno);
  return "it cannot be read";
}

}  // namespace

// ---------------------------------------------------------------- callers

int ZVX_Persistent_Data_Manager::readFile(ZVX_Broker_Collector* collector) {
  if (!collector) return READ_NOT;
  std::shared_ptr<Request> request;
  try {
    request = std::make_shared<Request>();
  } catch (const std::bad_alloc&) {
    if (pExcHndlr && pExcHndlr->getExcType() == 11)
      pExcHndlr->handleAndRemove("ZVX_Persistent_Data_Manager__ZVX_Persistence_Request_1");
    ZVX_Log("zvxaprdm.007", 1, 1, ZVXA157E, "ss", "obtained", collector->getBrokerNameNative());
    return READ_NOT;
  }
  request->requestType = READ;
  request->requestObject = collector;
  {
    ZVX_MutexHold h(requestMutex);
    requestQueue.push_back(request);
  }
  notify();
  request->servedCondition.waitMillis(ZVX_Time::scaledMillis(ZVX_Timing::kPersistenceReadWait));
  ZVX_MutexHold h(requestMutex);
  if (!request->served) {
    // Given up: the thread drops it when it comes to it.
    request->cancelled = true;
    return READ_NOT;
  }
  return request->result;
}

void ZVX_Persistent_Data_Manager::writeFile(ZVX_Broker_Collector* collector) {
  if (!collector) return;
  std::string path;
  if (!collectorFilePath(collector, &path)) {
    // Nothing could ever be written for this broker.
    ZVX_Log("zvxaprdm.009", 0, 0, ZVXA160E, "sss", path.c_str(), collector->getBrokerNameNative(),
            pathTooLong().c_str());
    return;
  }
  // A tree that does not know its broker yet is never written: the file is
  // left as it is until the write finds the broker's label and UUID.
  const bool identified = isIdentified(collector);
  ZVX_MutexHold h(requestMutex);
  PersistenceFile* file = fileRecord(path, collector);
  if (file && identified) {
    if (file->opened)
      cleanFile(file);
    else
      openFile(file, collector);
  }
  if (std::find(pendingWriteCollectors.begin(), pendingWriteCollectors.end(), collector) !=
      pendingWriteCollectors.end())
    return;
  try {
    auto request = std::make_shared<Request>();
    request->requestType = WRITE;
    request->requestObject = collector;
    pendingWriteCollectors.push_back(collector);
    requestQueue.push_back(request);
  } catch (const std::bad_alloc&) {
    if (pExcHndlr && pExcHndlr->getExcType() == 11)
      pExcHndlr->handleAndRemove("ZVX_Persistent_Data_Manager__ZVX_Persistence_Request_2");
    ZVX_Log("zvxaprdm.010", 1, 1, ZVXA157E, "ss", "saved", collector->getBrokerNameNative());
  }
  // The thread is not woken: the write waits for its next wake-up, which
  // merges the changes made until then into one document.
}

void ZVX_Persistent_Data_Manager::forgetCollector(ZVX_Broker_Collector* collector) {
  // Taking the mutex also waits for a request of the collector in service.
  ZVX_MutexHold h(requestMutex);
  for (auto it = requestQueue.begin(); it != requestQueue.end();) {
    if ((*it)->requestObject != collector) {
      ++it;
      continue;
    }
    std::shared_ptr<Request> r = *it;
    it = requestQueue.erase(it);
    // With the thread gone nobody else would write the invalidated file.
    if (ended.load() && r->requestType == WRITE) serve(*r);
    r->cancelled = true;
  }
  pendingWriteCollectors.erase(std::remove(pendingWriteCollectors.begin(), pendingWriteCollectors.end(), collector),
                               pendingWriteCollectors.end());
}

void ZVX_Persistent_Data_Manager::finish() {
  stopRequested.store(1);
  notify();
  waitForThreadToFinish();
  ended.store(1);
  // What was queued meanwhile, once each.
  ZVX_MutexHold h(requestMutex);
  while (!requestQueue.empty()) {
    std::shared_ptr<Request> r = requestQueue.front();
    requestQueue.pop_front();
    serve(*r);
  }
}

size_t ZVX_Persistent_Data_Manager::queuedRequests() {
  ZVX_MutexHold h(requestMutex);
  return requestQueue.size();
}

bool ZVX_Persistent_Data_Manager::hasFileRecord(const std::string& path) {
  ZVX_MutexHold h(requestMutex);
  return findFile(path) != nullptr;
}

// ---------------------------------------------------------------- the thread

bool ZVX_Persistent_Data_Manager::isStopping() { return stopRequested.load() || agentShutdown(); }

void ZVX_Persistent_Data_Manager::run() {
  ZVX_Log("zvxaprdm.002", 0, 1, ZVXA020I, "s", "ZVX_Persistent_Data_Manager");
  if (!isStopping()) waitForNotifyMillis(ZVX_Time::scaledMillis(ZVX_Timing::kPersistenceStartDelay));
  for (int round = 1;; ++round) {
    const bool stopping = isStopping();
    // Every request of the queue; at shutdown without waits and once each.
    while (serveNext(round, !stopping)) {
    }
    // The reads served one after another shared one buffer; none is left.
    releaseReadBuffer();
    if (stopping) break;
    waitForNotifyMillis(ZVX_Time::scaledMillis(ZVX_Timing::kPersistenceMaxWait));
  }
  ended.store(1);
  ZVX_Log("zvxaprdm.003", 0, 1, ZVXA024I, "s", "ZVX_Persistent_Data_Manager");
}

bool ZVX_Persistent_Data_Manager::serveNext(int round, bool keepFailed) {
  // One request per hold of the mutex, so that a read queued meanwhile waits
  // for at most the one write in service: reads first, then the writes not
  // yet tried in this round.
  ZVX_MutexHold h(requestMutex);
  auto next = std::find_if(requestQueue.begin(), requestQueue.end(),
                           [](const std::shared_ptr<Request>& r) { return r->requestType == READ; });
  if (next == requestQueue.end())
    next = std::find_if(requestQueue.begin(), requestQueue.end(),
                        [round](const std::shared_ptr<Request>& r) { return r->triedRound != round; });
  if (next == requestQueue.end()) return false;
  std::shared_ptr<Request> r = *next;
  requestQueue.erase(next);
  if (!serve(*r) && keepFailed) {
    // Tried again at the next wake-up, until it succeeds.
    r->triedRound = round;
    requestQueue.push_back(r);
    pendingWriteCollectors.push_back(r->requestObject);
  }
  return true;
}

bool ZVX_Persistent_Data_Manager::serve(Request& r) {
  if (r.requestType == WRITE)
    pendingWriteCollectors.erase(
        std::remove(pendingWriteCollectors.begin(), pendingWriteCollectors.end(), r.requestObject),
        pendingWriteCollectors.end());
  if (r.cancelled || !r.requestObject) return true;
  std::string path;
  bool havePath = collectorFilePath(r.requestObject, &path);
  if (r.requestType == WRITE) return !havePath || serveWrite(r, path);
  if (havePath) {
    serveRead(r, path);
  } else {
    r.result = READ_NOT;
    ZVX_Log("zvxaprdm.013", 0, 0, ZVXA156W, "sss", path.c_str(), r.requestObject->getBrokerNameNative(),
            pathTooLong().c_str());
  }
  r.served = true;
  r.servedCondition.post();
  return true;
}

void ZVX_Persistent_Data_Manager::serveRead(Request& r, const std::string& path) {
  const char* key = "zvxaprdm.013";
  r.result = readXML(r.requestObject, path, &key);
  if (r.result == READ_OK) return;
  // The states the agent makes itself are no refusal.
  const char* broker = r.requestObject->getBrokerNameNative();
  if (const char* state = designedState(path, key))
    ZVX_Log(key, 0, 0, ZVXA169I, "sss", path.c_str(), broker, state);
  else
    ZVX_Log(key, 0, 0, ZVXA156W, "sss", path.c_str(), broker, refusal(path, key).c_str());
}

bool ZVX_Persistent_Data_Manager::serveWrite(Request& r, const std::string& path) {
  PersistenceFile* file = fileRecord(path, r.requestObject);
  if (!file) return true;  // no storage for the record: given up with its message
  std::string why;
  if (!isIdentified(r.requestObject)) {
    why = kNotIdentified;  // the file stays as it is
  } else if (!file->opened && !openFile(file, r.requestObject)) {
    why = "it cannot be opened for writing";
  } else if (writeXML(r.requestObject, path, &why)) {
    file->cleaned = 0;
    file->failing = false;
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) file->writtenLength = st.st_size;
    return true;
  }
  // Said once for a run of failures; the file is as the last invalidation
  // or write left it.
  if (!file->failing) ZVX_Log("zvxaprdm.011", 0, 0, ZVXA162E, "ss", path.c_str(), why.c_str());
  file->failing = true;
  return false;
}

ZVX_Persistent_Data_Manager::PersistenceFile* ZVX_Persistent_Data_Manager::fileRecord(
    const std::string& path, ZVX_Broker_Collector* collector) {
  if (PersistenceFile* file = findFile(path)) return file;
  try {
    auto record = std::make_unique<PersistenceFile>();
    record->path = path;
    persistenceFiles.push_back(std::move(record));
    return persistenceFiles.back().get();
  } catch (const std::bad_alloc&) {
    if (pExcHndlr && pExcHndlr->getExcType() == 11)
      pExcHndlr->handleAndRemove("ZVX_Persistent_Data_Manager__ZVX_Persistence_File");
    ZVX_Log("zvxaprdm.008", 1, 1, ZVXA157E, "ss", "saved", collector->getBrokerNameNative());
    return nullptr;
  }
}

bool ZVX_Persistent_Data_Manager::openFile(PersistenceFile* file, ZVX_Broker_Collector* collector) {
  // The first change of this run empties the file (a link is not followed).
  int fd = zvxfw::openForWriting(file->path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) {
    // openForWriting refuses anything but a regular file with EINVAL.
    if (!file->failing)
      ZVX_Log("zvxaprdm.009", 0, 0, ZVXA160E, "sss", file->path.c_str(), collector->getBrokerNameNative(),
              errno == EINVAL ? "it is not a regular file" : std::strerror(errno));
    return false;
  }
  ::close(fd);
  file->opened = 1;
  file->cleaned = 1;  // empty: no reader takes it for a document
  return true;
}

ZVX_Persistent_Data_Manager::PersistenceFile* ZVX_Persistent_Data_Manager::findFile(const std::string& path) {
  for (auto& f : persistenceFiles)
    if (f->path == path) return f.get();
  return nullptr;
}

void ZVX_Persistent_Data_Manager::cleanFile(PersistenceFile* file) {
  if (!file || file->cleaned) return;
  // Blanks the document's head in place, so that a reader refuses it until
  // the new document replaces it.
  int fd = zvxfw::openForWriting(file->path, O_WRONLY, 0);
  // A file gone from the path leaves nothing to invalidate.
  bool done = fd < 0 ? errno == ENOENT : ::pwrite(fd, kBlanks, 8, 0) == 8 && ::fdatasync(fd) == 0;
  if (fd >= 0) ::close(fd);
  if (done) {
    file->cleaned = 1;
  } else {
    ZVX_Log("zvxaprdm.005", 0, 0, ZVXA161E, "ss", file->path.c_str(),
            (std::string("its contents could not be marked invalid: ") + std::strerror(errno)).c_str());
  }
}
