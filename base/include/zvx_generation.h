// A count of completed events that any number of threads can wait past: each
// waiter remembers the count it saw and waits until it changes, so one
// completion serves every waiter (an auto-reset event serves only one).
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class ZVX_Generation {
 public:
  uint64_t current() {
    std::lock_guard<std::mutex> g(mutex);
    return count;
  }
  void advance() {
    {
      std::lock_guard<std::mutex> g(mutex);
      ++count;
    }
    changed.notify_all();
  }
  // Waits at most millis (monotonic) for the count to move past seen; true when it did.
  bool waitPast(uint64_t seen, int64_t millis) {
    std::unique_lock<std::mutex> lk(mutex);
    return changed.wait_for(lk, std::chrono::milliseconds(millis < 0 ? 0 : millis),
                            [&] { return count != seen; });
  }

 private:
  std::mutex mutex;
  std::condition_variable changed;
  uint64_t count = 0;
};
