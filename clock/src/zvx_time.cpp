/*
 * Reads the monotonic and wall clocks and scales durations. The wall offset, the held instant and
 * the scale factor are atomics shared by all threads, so no call here takes a lock. The wall-clock
 * readers go through wallNow, which adds the offset to the held or live instant, and sleepMillis
 * goes through scaledMillis.
 */
#include "zvx_time.h"

#include <atomic>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace ZVX_Time {
namespace {
std::atomic<int64_t> gWallOffset{0};
// Zero is a real instant (the start of 1970), so it cannot mark a running clock.
constexpr int64_t kNotHeld = INT64_MIN;
std::atomic<int64_t> gHeldMillis{kNotHeld};  // the held instant, ms since 1970
// Negative until the first use; readScale and setScale yield positive factors only.
std::atomic<double> gScale{-1.0};

int64_t systemMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The factor of text; 0 when it is not a whole positive finite number.
double parseScale(const char* text) {
  char* end = nullptr;
  double d = std::strtod(text, &end);
  // Trailing characters are refused: "0.5x" stops at the x and gives 0.
  if (end == text || *end != '\0' || !std::isfinite(d) || d <= 0.0) return 0.0;
  return d;
}

double readScale() {
  const char* v = std::getenv("ZVX_TIME_SCALE");
  const double d = v && *v ? parseScale(v) : 0.0;
  return d > 0.0 ? d : 1.0;
}
}  // namespace

std::chrono::steady_clock::time_point monoNow() { return std::chrono::steady_clock::now(); }

int64_t monoMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(monoNow().time_since_epoch()).count();
}

void wallNow(int64_t* seconds, int32_t* millis) {
  const int64_t held = gHeldMillis.load();
  int64_t ms = held != kNotHeld ? held : systemMillis();
  ms += gWallOffset.load() * 1000;
  if (seconds) *seconds = ms / 1000;
  if (millis) *millis = static_cast<int32_t>(ms % 1000);
}

int64_t wallSeconds() {
  int64_t s;
  wallNow(&s, nullptr);
  return s;
}

int64_t wallMillis() {
  int64_t s;
  int32_t m;
  wallNow(&s, &m);
  return s * 1000 + m;
}

uint32_t wallSeconds1901() { return to1901(static_cast<time_t>(wallSeconds())); }

void setWallOffset(int64_t seconds) { gWallOffset.store(seconds); }

// Stores the instant without the offset, because wallNow adds it at each reading.
void holdWall(bool held) { gHeldMillis.store(held ? systemMillis() : kNotHeld); }

double scale() {
  double s = gScale.load();
  if (s < 0) {
    s = readScale();
    gScale.store(s);
  }
  return s;
}

bool scaleSettingValid() {
  const char* v = std::getenv("ZVX_TIME_SCALE");
  return !v || !*v || parseScale(v) > 0.0;
}

void setScale(double factor) { gScale.store(factor > 0 ? factor : 1.0); }

int64_t scaledMillis(int64_t millis) {
  if (millis <= 0) return millis;
  double s = scale();
  if (s == 1.0) return millis;
  // The cast drops the fraction: at 0.25, 10 ms becomes 2, while 1 ms becomes 0 and is raised to
  // 1.
  int64_t r = static_cast<int64_t>(static_cast<double>(millis) * s);
  return r < 1 ? 1 : r;
}

// Scales by itself, so callers pass the unscaled duration.
void sleepMillis(int64_t millis) {
  if (millis > 0) std::this_thread::sleep_for(std::chrono::milliseconds(scaledMillis(millis)));
}

}  // namespace ZVX_Time
