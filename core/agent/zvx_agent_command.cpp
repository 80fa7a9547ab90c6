// Take-action callback registered with the framework.
#include <zvxfw/ylorv.h>

#include "zvx_agent.h"
#include "zvx_logger.h"

int ZVXAgent::ZVX_CommandCallback(YlorvAutomationCapsule* capsule) {
  // No take action is carried out by this build: every command fails.
  if (pLogger) pLogger->logTakeActionMessage(capsule, "Failure", 9011);
  if (capsule && capsule->Request()) capsule->Request()->FinishedAutomationCommand(capsule);
  return 9011;
}
