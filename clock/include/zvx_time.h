// One clock facility for the whole agent.
//  - monotonic time for waits and time-outs,
//  - the wall clock for stamps (seconds since 1970, and since 1901 unsigned),
//  - every wait and interval as a named constant with its default, scaled by
//    one factor that tests set (ZVX_TIME_SCALE or ZVX_Time::setScale).
#pragma once
#include <chrono>
#include <cstdint>
#include <ctime>

namespace ZVX_Time {

// Seconds between 1 January 1901 and 1 January 1970.
constexpr uint32_t kEpoch1901Offset = 2177452800u;

// Monotonic milliseconds (arbitrary origin).
int64_t monoMillis();
std::chrono::steady_clock::time_point monoNow();

// Wall clock. Tests may shift it with setWallOffset.
int64_t wallSeconds();
int64_t wallMillis();
void wallNow(int64_t* seconds, int32_t* millis);
uint32_t wallSeconds1901();
inline time_t from1901(uint32_t s) { return static_cast<time_t>(static_cast<int64_t>(s) - kEpoch1901Offset); }
inline uint32_t to1901(time_t t) { return static_cast<uint32_t>(static_cast<int64_t>(t) + kEpoch1901Offset); }
void setWallOffset(int64_t seconds);
// Tests may hold the wall clock still: while held it reads the instant it was
// held at (shifted by the offset), so the times a test sets are exact however
// long its steps take.
void holdWall(bool held);

// Time scale: 1.0 by default; ZVX_TIME_SCALE in the environment (read once) or setScale.
double scale();
// False when ZVX_TIME_SCALE is set to a text that is not a whole positive
// number (then scale() is 1; an empty one is unset); the agent refuses to
// start on it.
bool scaleSettingValid();
void setScale(double factor);

// A duration of the agent's timing, scaled; never below 1 ms for a positive input.
int64_t scaledMillis(int64_t millis);
inline int64_t scaledSeconds(int64_t seconds) { return scaledMillis(seconds * 1000); }

// Deadline helpers on the monotonic clock.
inline std::chrono::steady_clock::time_point deadlineAfterMillis(int64_t scaledMs) {
  return monoNow() + std::chrono::milliseconds(scaledMs);
}

// Sleeps for a scaled number of milliseconds.
void sleepMillis(int64_t millis);

}  // namespace ZVX_Time

// The agent's timing constants (unscaled defaults, in milliseconds).
// Use ZVX_Time::scaledMillis(ZVX_Timing::kXxx) wherever one is waited for.
namespace ZVX_Timing {
constexpr int64_t kTakeActionWait = 48'000;           // a waiting take action
constexpr int64_t kCollectorDispatcherWait = 10'000;  // collector waits for its dispatcher
constexpr int64_t kDispatcherConnectRetry = 60'000;   // dispatcher connection retry
constexpr int64_t kDispatcherReceiverRound = 10'000;  // dispatcher waits for its receiver, per round
constexpr int64_t kReceiverOpenRetry = 60'000;        // receiver retries opening its reply queue
constexpr int64_t kChildParentCheck = 120'000;        // child checks that its parent lives
constexpr int64_t kChildNoOpSleep = 1'000;            // child no-op request
constexpr int64_t kPersistenceStartDelay = 50'000;    // persistence thread after its start
constexpr int64_t kPersistenceMaxWait = 300'000;      // persistence thread wake-up
constexpr int64_t kPersistenceReadWait = 50'000;      // collector waits for its file
constexpr int64_t kComponentCommandLimit = 300'000;   // component command run limit
}  // namespace ZVX_Timing
namespace ZVX_Timing {
constexpr int64_t kPackageQueryLimit = 300'000;       // one package query program of self-discovery
}  // namespace ZVX_Timing
namespace ZVX_Timing {
constexpr int64_t kJxServerStopDrain = 2'000;         // JX server: in-flight calls finish their reply on stop
constexpr int64_t kJxServerPeerCheck = 1'000;         // JX server: a waiting get checks that its client lives
constexpr int64_t kJxAdminStartWait = 10'000;         // jxadmin start: wait for the server to listen
constexpr int64_t kJxAdminStopWait = 15'000;          // jxadmin stop/quiesce: wait for the server to end
constexpr int64_t kJxAdminPoll = 20;                  // jxadmin: poll interval where no process handle exists
}  // namespace ZVX_Timing
namespace ZVX_Timing {
constexpr int64_t kComponentCommandPoll = 20;         // component command: checks whether it has ended
}  // namespace ZVX_Timing
namespace ZVX_Timing {
constexpr int64_t kReceiverGetWaitCap = 60'000;       // receiver: longest get wait (also caps commandTimeoutInterval)
constexpr int64_t kReceiverMinGetWait = 1'000;        // receiver: a zero get wait still waits this long
constexpr int64_t kCommandTimeoutSecond = 1'000;      // one second of an administration command's time-out
constexpr int64_t kReceiverGetRetryFirst = 1'000;     // receiver: wait after a failed get, doubled while they fail
constexpr int64_t kReceiverGetRetryCeiling = 300'000; // receiver: longest such wait without a collector interval
}  // namespace ZVX_Timing
namespace ZVX_Timing {
constexpr int64_t kChildReapWait = 5'000;             // agent: a child ends by itself before it is killed and reaped
constexpr int64_t kChildReapPoll = 10;                // agent: poll interval while a child is reaped
}  // namespace ZVX_Timing
namespace ZVX_Timing {
constexpr int64_t kDefinitionsRefreshWait = 30'000;   // a table sample waits for a definitions refresh
}  // namespace ZVX_Timing
namespace ZVX_Timing {
constexpr int64_t kLateReplyKeep = 600'000;           // a take action's command given up still takes its late reply
}  // namespace ZVX_Timing
namespace ZVX_Timing {
constexpr int64_t kChildReadInterrupt = 100;          // child: an immediate shutdown interrupts pending pipe reads again
}  // namespace ZVX_Timing
namespace ZVX_Timing {
constexpr int64_t kFlowEventEmptyGrace = 300'000;     // flow events: an empty segment is given up silently this long
// Message-flow statistics, on the wall clock (seconds since 1901).
constexpr int64_t kStatsEmptyAreaGrace = 300'000;  // an empty statistics area is not reported before this
constexpr int64_t kStatsStagger = 60'000;          // a full cycle put off behind a history re-pointing
constexpr int64_t kStatsStaggerWindow = 30'000;    // a re-pointing this close before a full cycle staggers it
constexpr int64_t kStatsHistoryEarly = 60'000;     // the history pair moves on this much before its interval
}  // namespace ZVX_Timing
namespace ZVX_Timing {
constexpr int64_t kNamedLockWait = 2'000;             // a shared-memory named lock held elsewhere is given up after this
constexpr int64_t kNamedLockPoll = 10;                // a busy named lock is tried again this often
constexpr int64_t kSampleRowsWait = 10'000;  // a sample waits for room under the row bytes of all requests
}  // namespace ZVX_Timing
