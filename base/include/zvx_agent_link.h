// How the runtime support reaches the process's agent object without linking
// the agent: thread manager, product events, shutdown. Null before the agent
// exists, after it is destroyed, and in the child program (which sets a link of
// its own for its process object).
#pragma once
#include <cstdarg>

class ZVX_Thread_Manager;

class ZVX_AgentLink {
 public:
  virtual ~ZVX_AgentLink() = default;
  virtual int isShutdown() = 0;
  virtual int isAgentNodeSet() = 0;
  virtual void shutdownAgent() = 0;
  virtual ZVX_Thread_Manager* getThreadManager() = 0;
  virtual void addProductEvent(int msgIndex, const char* insertTypes, va_list args) = 0;
};

extern ZVX_AgentLink* pZVXAgentLink;

// True once the process's agent is shutting down.
inline bool ZVX_AgentShuttingDown() { return pZVXAgentLink && pZVXAgentLink->isShutdown(); }
