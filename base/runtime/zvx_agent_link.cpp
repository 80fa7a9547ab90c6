/*
 * Holds the process-wide agent link pointer, which starts out null.
 */
#include "zvx_agent_link.h"

ZVX_AgentLink* pZVXAgentLink = nullptr;
