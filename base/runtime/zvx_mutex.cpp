/*
 * Wraps a framework lock and a pthread condition used as a latched event. A post sets a flag that
 * stays set until one wait takes it or reset clears it, so a post made before the wait is not
 * lost. Operations on an object whose status is not zero do nothing.
 */
#include "zvx_mutex.h"

#include <cerrno>
#include <ctime>

#include "zvx_time.h"

ZVX_Mutex::ZVX_Mutex() { lastResult = FEN1_InitializeLock(&lock); }

ZVX_Mutex::~ZVX_Mutex() {
  if (status == 0) FEN1_DestroyLock(&lock);
}

void ZVX_Mutex::get() {
  if (status == 0) lastResult = FEN1_GetLock(&lock);
}

void ZVX_Mutex::release() {
  // Nothing of the object is touched once the lock is given up: its owner may
  // free it as soon as another thread gets it.
  if (status == 0) FEN1_ReleaseLock(&lock);
}

ZVX_Condition::ZVX_Condition() {
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  // Both timed waits compute their deadlines on this clock, so setting the system time does not
  // stretch or shorten them.
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  lastResult = pthread_cond_init(&cond, &attr);
  pthread_condattr_destroy(&attr);
  if (lastResult != 0) {
    status = 301;
    return;
  }
  lastResult = pthread_mutex_init(&mutex, nullptr);
  if (lastResult != 0) {
    // The destructor skips objects with a non-zero status, so the condition must be destroyed
    // here.
    pthread_cond_destroy(&cond);
    status = 301;
  }
}

ZVX_Condition::~ZVX_Condition() {
  if (status == 0) {
    pthread_cond_destroy(&cond);
    pthread_mutex_destroy(&mutex);
  }
}

void ZVX_Condition::wait() {
  if (status != 0) return;
  pthread_mutex_lock(&mutex);
  while (!signalled) pthread_cond_wait(&cond, &mutex);
  signalled = 0;
  pthread_mutex_unlock(&mutex);
}

// Returns 1 when the flag was taken, 0 otherwise. The flag is tested again after a timeout, so a
// post that arrives at the last moment still counts. Callers check status first.
int ZVX_Condition::waitUntil(const struct timespec& deadline) {
  pthread_mutex_lock(&mutex);
  int rc = 0;
  while (!signalled) {
    rc = pthread_cond_timedwait(&cond, &mutex, &deadline);
    if (rc != 0) break;
  }
  lastResult = rc;
  int result = 0;
  if (signalled) {
    signalled = 0;
    result = 1;
  }
  pthread_mutex_unlock(&mutex);
  return result;
}

int ZVX_Condition::waitWithTimeout(int seconds, int nanoseconds) {
  if (status != 0) return 0;
  // The deadline is the current whole second plus seconds, with nanoseconds
  // as its fraction, on the monotonic clock.
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  int64_t ms = ZVX_Time::scaledMillis(static_cast<int64_t>(seconds) * 1000);
  struct timespec deadline;
  // At 10.9 s, a call with 2 and 500000000 waits until 12.5 s.
  if (ZVX_Time::scale() == 1.0) {
    deadline.tv_sec = now.tv_sec + seconds;
    deadline.tv_nsec = nanoseconds;
  } else {
    // Here the current fraction is kept and nanoseconds is not used: at 10.7 s, 1500 scaled
    // milliseconds give 12.2 s.
    int64_t total = static_cast<int64_t>(now.tv_nsec) + (ms % 1000) * 1000000LL;
    deadline.tv_sec = now.tv_sec + ms / 1000 + total / 1000000000LL;
    deadline.tv_nsec = static_cast<long>(total % 1000000000LL);
  }
  if (deadline.tv_nsec < 0 || deadline.tv_nsec >= 1000000000L) deadline.tv_nsec = 0;
  return waitUntil(deadline);
}

int ZVX_Condition::waitMillis(long long millis) {
  if (status != 0) return 0;
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // A negative time becomes a plain check of the flag.
  if (millis < 0) millis = 0;
  long long total = static_cast<long long>(now.tv_nsec) + (millis % 1000) * 1000000LL;
  struct timespec deadline;
  deadline.tv_sec = now.tv_sec + millis / 1000 + total / 1000000000LL;
  deadline.tv_nsec = static_cast<long>(total % 1000000000LL);
  return waitUntil(deadline);
}

void ZVX_Condition::post() {
  if (status != 0) return;
  pthread_mutex_lock(&mutex);
  // Several posts before a wait count as one.
  signalled = 1;
  pthread_cond_signal(&cond);
  pthread_mutex_unlock(&mutex);
}

void ZVX_Condition::reset() {
  if (status != 0) return;
  pthread_mutex_lock(&mutex);
  signalled = 0;
  pthread_mutex_unlock(&mutex);
}
