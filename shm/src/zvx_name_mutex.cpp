#include "zvx_name_mutex.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "zvx_env_registry.h"
#include "zvx_new.h"
#include "zvx_shm_util.h"

namespace {

constexpr const char* kLockSuffix = ".zvxmutx";
constexpr const char* kLockGroup = "jxbrkrs";
constexpr mode_t kLockMode = 0660;

}  // namespace

bool ZVX_BrokerGroupId(gid_t* gid) {
  struct group entry;
  struct group* found = nullptr;
  std::vector<char> buf(16384);
  if (getgrnam_r(kLockGroup, &entry, buf.data(), buf.size(), &found) != 0 || !found) return false;
  *gid = found->gr_gid;
  return true;
}

namespace {

struct flock wholeFile(short type) {
  struct flock l;
  std::memset(&l, 0, sizeof l);
  l.l_type = type;
  l.l_whence = SEEK_SET;
  l.l_start = 0;
  l.l_len = 0;
  return l;
}

}  // namespace

ZVX_Name_Mutex::ZVX_Name_Mutex(const char* p) : path(p ? p : ""), pathText(p ? p : "") {
  do {
    fd = ::open(pathText.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, kLockMode);
  } while (fd < 0 && errno == EINTR);
  struct stat st;
  if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    ::close(fd);
    fd = -1;
    errno = EINVAL;
  }
  if (fd < 0) {
    status = kUnusable;
    ZVX_ReportSystemFailure("OpenMutex", errno);
    return;
  }
  if ((st.st_mode & 07777) != kLockMode && ::fchmod(fd, kLockMode) != 0) ZVX_ReportSystemFailure("fchmod", errno);
  gid_t gid;
  if (!ZVX_BrokerGroupId(&gid)) {
    if (DUV1_Sync(ZVX_ShmTraceUnit()) & DUV1_DETAIL)
      DUV1_Printf(ZVX_ShmTraceUnit(), "Group %s not known: lock file %s keeps its group", kLockGroup, pathText.c_str());
  } else if (st.st_gid != gid && ::fchown(fd, ::getuid(), gid) != 0) {
    ZVX_ReportSystemFailure("chown", errno);
  }
}

ZVX_Name_Mutex::~ZVX_Name_Mutex() { cleanup(); }

void ZVX_Name_Mutex::cleanup() {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

bool ZVX_Name_Mutex::get() {
  if (!OK() || fd < 0) return false;
  processMutex.get();
  struct flock l = wholeFile(F_WRLCK);
  int rc;
  do {
    rc = ::fcntl(fd, F_SETLKW, &l);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    ZVX_ReportSystemFailure("Get records lock", errno);
    processMutex.release();
    return false;
  }
  return true;
}

void ZVX_Name_Mutex::release() {
  if (!OK() || fd < 0) return;
  struct flock l = wholeFile(F_UNLCK);
  if (::fcntl(fd, F_SETLK, &l) != 0 && (DUV1_Sync(ZVX_ShmTraceUnit()) & DUV1_ERROR))
    DUV1_Printf(ZVX_ShmTraceUnit(), "Released mutex %s failed.", pathText.c_str());
  processMutex.release();
}

ZVX_Name_Mutex_Factory* ZVX_Name_Mutex_Factory::getInstance() {
  static ZVX_Name_Mutex_Factory* const ins = new ZVX_Name_Mutex_Factory();
  return ins;
}

std::string ZVX_Name_Mutex_Factory::lockPath(const char* name) {
  const std::string dir = ZVX_GetTempDirectory();
  const std::string text = name ? name : "";
  if (text.compare(0, dir.size(), dir) == 0) return text + kLockSuffix;
  return dir + text + kLockSuffix;
}

ZVX_Name_Mutex* ZVX_Name_Mutex_Factory::getNameMutex(const char* name) {
  if (!name) return nullptr;
  const std::string path = lockPath(name);
  ZVX_MutexHold hold(mutex);
  auto it = locks.find(path);
  if (it == locks.end()) {
    std::unique_ptr<ZVX_Name_Mutex> lock(ZVX_New<ZVX_Name_Mutex>(path.c_str()));
    if (!lock) return nullptr;
    handedOut.insert(lock.get());
    it = locks.emplace(path, std::move(lock)).first;
  }
  it->second->addMutexCount();
  return it->second.get();
}

void ZVX_Name_Mutex_Factory::returnNameMutex(ZVX_Name_Mutex* lock) {
  if (!lock) return;
  ZVX_MutexHold hold(mutex);
  if (handedOut.count(lock) == 0) return;
  lock->subtractMutexCount();
  if (lock->getMutexCount() > 0) return;
  handedOut.erase(lock);
  locks.erase(lock->getNameChar());
}

size_t ZVX_Name_Mutex_Factory::entries() {
  ZVX_MutexHold hold(mutex);
  return locks.size();
}
