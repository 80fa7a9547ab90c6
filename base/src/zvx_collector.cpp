/*
 * Runs a collector's life on its own thread: initialise, repeat cycles until told to stop or a
 * cycle fails, then clean up. A cycle is full when the interval has passed and partial when notify
 * wakes the thread earlier; fullCycle tells the two apart. termCollector ends the loop, also
 * during its wait.
 */
#include "zvx_collector.h"

#include <zvxfw/duv1.h>

#include "zvx_agent_link.h"
#include "zvx_logger.h"
#include "zvx_time.h"

namespace {
ZVX_TRACE_UNIT(gCollUnit, "zvxacoll");
}  // namespace

ZVX_Collector::ZVX_Collector(int interval, int type)
    : minimumInterval(interval), fullCycleInterval(interval), componentType(type) {}

ZVX_Collector::~ZVX_Collector() = default;

// The flag is set before the wake-up, so that the woken loop sees it.
void ZVX_Collector::termCollector() {
  terminateFlag.store(1);
  notify();
}

int ZVX_Collector::setInterval(int seconds) {
  if (seconds < minimumInterval) return 0;
  fullCycleInterval.store(seconds);
  return 1;
}

void ZVX_Collector::run() {
  int rc = initCollector();
  if (rc != 0) {
    if (pLogger) pLogger->logMessage("zvxacoll.003", 1, 1, ZVXA021E, "si", getCollectorNameNative(), rc + 9000);
  } else {
    if (pLogger) pLogger->logMessage("zvxacoll.001", 0, 1, ZVXA020I, "s", getCollectorNameNative());
    // Intervals are whole seconds of the agent's (scaled) clock.
    int64_t nextFull = ZVX_Time::monoMillis();
    while (terminateFlag.load() == 0 && !ZVX_AgentShuttingDown() && rc == 0) {
      int64_t now = ZVX_Time::monoMillis();
      if (now >= nextFull) {
        fullCycle.store(1);
        int n = cycleNumber.fetch_add(1) + 1;
        // Counted from the start of this cycle; one that runs past the interval is followed by the
        // next full cycle without a wait.
        nextFull = now + ZVX_Time::scaledSeconds(fullCycleInterval.load());
        if (DUV1_Sync(&gCollUnit) & DUV1_DETAIL)
          DUV1_Printf(&gCollUnit, "Full collector cycle for %s, cycle number %d.", getCollectorNameNative(), n);
      } else {
        fullCycle.store(0);
      }
      rc = runCycle();
      if (rc != 0) {
        if (pLogger)
          pLogger->logMessage("zvxacoll.002", 1, 1, ZVXA022E, "si", getCollectorNameNative(), rc + 9000);
        break;
      }
      now = ZVX_Time::monoMillis();
      if (now < nextFull && terminateFlag.load() == 0) waitForNotifyMillis(nextFull - now);
    }
  }
  // Reached after a failed initialisation too, so cleanupCollector has to accept a collector that
  // is only partly set up.
  rc = cleanupCollector();
  if (rc != 0 && pLogger) pLogger->logMessage("zvxacoll.004", 0, 1, ZVXA023E, "si", getCollectorNameNative(), rc + 9000);
  if (pLogger) pLogger->logMessage("zvxacoll.005", 0, 1, ZVXA024I, "s", getCollectorNameNative());
}
