// Take-action results of the agent's logger.
#include <cstdio>
#include <cstring>

#include <zvxfw/ylorv.h>

#include "zvx_logger.h"

void ZVX_Logger::logTakeActionMessage(YlorvAutomationCapsule* capsule, const char* resultText, int code) {
  char result[64];
  std::snprintf(result, sizeof result, "TYPE=ATR;ATTR=VXCOMMAND.RESULT;ENUM=%d;~", code);
  if (capsule) {
    char command[151];
    const char* text = capsule->Command();
    std::snprintf(command, sizeof command, "%.150s", text ? text : "");
    logMessage("zvxalog.010", 0, 0, ZVXA076I, "ssi", command, resultText, code);
    capsule->SetResults(code);
    capsule->SetMessage(result);
  } else {
    logMessage("zvxalog.011", 0, 1, ZVXA076I, "ssi", "", resultText, code);
  }
}
