// Basic services: environment, process-local locks, clock, host and user
// information, sleep.
#include <zvxfw/fen1.h>

#include <pthread.h>
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

extern "C" {

// Wraps POSIX calls for environment, locking, time, host and user data in C functions. A lock's
// mutex lives on the heap behind lock->impl, so a lock must be initialized before it is taken,
// released or destroyed; those calls return EINVAL while impl is null. Lock functions return 0 on
// success, but FEN1_Info returns 1 when it wrote a value and 0 otherwise.
const char* FEN1_GetEnv(const char* name, int) {
  if (!name || !*name) return nullptr;
  return getenv(name);
}

int FEN1_InitializeLock(FEN1_Lock* lock) {
  if (!lock) return EINVAL;
  auto* m = new (std::nothrow) pthread_mutex_t;
  if (!m) return ENOMEM;
  int rc = pthread_mutex_init(m, nullptr);
  if (rc != 0) {
    delete m;
    lock->impl = nullptr;
    return rc;
  }
  lock->impl = m;
  return 0;
}

int FEN1_GetLock(FEN1_Lock* lock) {
  if (!lock || !lock->impl) return EINVAL;
  return pthread_mutex_lock(static_cast<pthread_mutex_t*>(lock->impl));
}

int FEN1_ReleaseLock(FEN1_Lock* lock) {
  if (!lock || !lock->impl) return EINVAL;
  return pthread_mutex_unlock(static_cast<pthread_mutex_t*>(lock->impl));
}

int FEN1_DestroyLock(FEN1_Lock* lock) {
  if (!lock || !lock->impl) return EINVAL;
  auto* m = static_cast<pthread_mutex_t*>(lock->impl);
  int rc = pthread_mutex_destroy(m);
  // A failed destroy, such as EBUSY for a held mutex, leaves impl in place so the caller can try
  // again.
  if (rc != 0) return rc;
  delete m;
  lock->impl = nullptr;
  return 0;
}

void FEN1_GetTime(FEN1_Time* out) {
  if (!out) return;
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  out->seconds = ts.tv_sec;
  // Division drops the fraction: 1999999 ns gives 1, and the result stays within 0 to 999.
  out->millis = static_cast<int32_t>(ts.tv_nsec / 1000000L);
}

static int fill(char* buffer, int size, const std::string& value) {
  if (value.empty()) return 0;
  // Cuts to size - 1 bytes plus the terminator: with size 4, "Linux" becomes "Lin" and still
  // returns 1.
  snprintf(buffer, static_cast<size_t>(size), "%s", value.c_str());
  return 1;
}

int FEN1_Info(int item, char* buffer, int size) {
  if (!buffer || size <= 0) return 0;
  buffer[0] = '\0';
  switch (item) {
    case FEN1_INFO_HOSTNAME: {
      char host[256] = {0};
      // The last byte stays zero, because gethostname may leave a cut name unterminated.
      if (gethostname(host, sizeof host - 1) != 0) return 0;
      return fill(buffer, size, host);
    }
    case FEN1_INFO_SYSTYPE:
    case FEN1_INFO_SYSVERSION: {
      struct utsname u;
      if (uname(&u) != 0) return 0;
      return fill(buffer, size, item == FEN1_INFO_SYSTYPE ? u.sysname : u.release);
    }
    case FEN1_INFO_USER: {
      struct passwd pw, *res = nullptr;
      char buf[4096];
      uid_t uid = geteuid();
      if (getpwuid_r(uid, &pw, buf, sizeof buf, &res) == 0 && res && res->pw_name && *res->pw_name)
        return fill(buffer, size, res->pw_name);
      // Without a usable passwd entry the numeric id is the name, so uid 1000 gives "1000".
      return fill(buffer, size, std::to_string(uid));
    }
    default:
      return 0;
  }
}

void FEN1_Sleep(int seconds) {
  if (seconds <= 0) return;
  // rem takes the time left when a signal interrupts: 2 seconds into 5, the loop sleeps only 3
  // more.
  struct timespec ts = {seconds, 0}, rem;
  while (nanosleep(&ts, &rem) != 0 && errno == EINTR) ts = rem;
}

int FEN1_Main(int* argc, char*** argv, const char*) {
  (void)argc;
  (void)argv;
  return 0;
}
}
