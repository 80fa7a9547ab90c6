#include "zvx_persistent_data_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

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
  if (p.size() > kMaxPath) return false;
  *path = p;
  return true;
}

bool ZVX_Persistent_Data_Manager::collectorFilePath(ZVX_Broker_Collector* collector, std::string* path) {
  std::string name = collector->getBrokerNameNative();
  if (pZVXTopologyLink) {
    if (BrokerParmData* bp = pZVXTopologyLink->getParms()->determineBrokerParms(collector->getBrokerName())) {
      if (bp->alias && *bp->alias) name = bp->alias;
      delete bp;
    }
  }
  if (getPersistentFilePath(name.c_str(), path)) return true;
  // A path that does not fit is refused whole, never cut.
  if (!name.empty())
    ZVX_Log("zvxaprdm.037", 0, 0, ZVXA156W, "ss", name.c_str(), collector->getBrokerNameNative());
  return false;
}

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
  bool havePath = collectorFilePath(collector, &path);
  ZVX_MutexHold h(requestMutex);
  PersistenceFile* file = havePath ? findFile(path) : nullptr;
  if (havePath && !file) {
    // The first change of this run empties the file (a link is not followed).
    int fd = zvxfw::openForWriting(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) {
      ZVX_Log("zvxaprdm.009", 0, 0, ZVXA160E, "ss", path.c_str(), collector->getBrokerNameNative());
    } else {
      ::close(fd);
      try {
        auto record = std::make_unique<PersistenceFile>();
        record->path = path;
        record->cleaned = 1;  // empty: no reader takes it for a document
        persistenceFiles.push_back(std::move(record));
      } catch (const std::bad_alloc&) {
        if (pExcHndlr && pExcHndlr->getExcType() == 11)
          pExcHndlr->handleAndRemove("ZVX_Persistent_Data_Manager__ZVX_Persistence_File");
        ZVX_Log("zvxaprdm.008", 1, 1, ZVXA157E, "ss", "saved", collector->getBrokerNameNative());
      }
    }
  } else if (!havePath) {
    ZVX_Log("zvxaprdm.009", 0, 0, ZVXA160E, "ss", path.c_str(), collector->getBrokerNameNative());
  } else {
    cleanFile(file);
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
  // The thread is not woken: the write waits for its next wake-up.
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
  for (;;) {
    bool stopping = isStopping();
    {
      ZVX_MutexHold h(requestMutex);
      if (stopping && requestQueue.empty()) break;
      if (!requestQueue.empty()) {
        std::shared_ptr<Request> r = requestQueue.front();
        requestQueue.pop_front();
        serve(*r);
      }
    }
    // At shutdown the queue is served without waits.
    if (!isStopping()) waitForNotifyMillis(ZVX_Time::scaledMillis(ZVX_Timing::kPersistenceMaxWait));
  }
  ended.store(1);
  ZVX_Log("zvxaprdm.003", 0, 1, ZVXA024I, "s", "ZVX_Persistent_Data_Manager");
}

void ZVX_Persistent_Data_Manager::serve(Request& r) {
  if (r.requestType == WRITE)
    pendingWriteCollectors.erase(
        std::remove(pendingWriteCollectors.begin(), pendingWriteCollectors.end(), r.requestObject),
        pendingWriteCollectors.end());
  if (r.cancelled || !r.requestObject) return;
  std::string path;
  bool havePath = collectorFilePath(r.requestObject, &path);
  if (r.requestType == READ) {
    if (havePath) {
      serveRead(r, path);
    } else {
      r.result = READ_NOT;
      ZVX_Log("zvxaprdm.013", 0, 0, ZVXA156W, "ss", path.c_str(), r.requestObject->getBrokerNameNative());
    }
    r.served = true;
    r.servedCondition.post();
  } else {
    serveWrite(r, path);
  }
}

void ZVX_Persistent_Data_Manager::serveRead(Request& r, const std::string& path) {
  const char* key = "zvxaprdm.013";
  r.result = readXML(r.requestObject, path, &key);
  if (r.result != READ_OK) ZVX_Log(key, 0, 0, ZVXA156W, "ss", path.c_str(), r.requestObject->getBrokerNameNative());
}

void ZVX_Persistent_Data_Manager::serveWrite(Request& r, const std::string& path) {
  PersistenceFile* file = path.empty() ? nullptr : findFile(path);
  if (!file) {
    ZVX_Log("zvxaprdm.012", 0, 0, ZVXA160E, "ss", path.c_str(), r.requestObject->getBrokerNameNative());
    return;
  }
  if (writeXML(r.requestObject, path)) {
    file->cleaned = 0;
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) file->writtenLength = st.st_size;
    return;
  }
  // The previous (invalidated) file is still in place: it stays invalid.
  ZVX_Log("zvxaprdm.011", 0, 0, ZVXA162E, "s", path.c_str());
  cleanFile(file);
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
    ZVX_Log("zvxaprdm.005", 0, 0, ZVXA161E, "s", kBlanks);
  }
}
