// What the two definitions sub-collectors share: the request text (the
// collector's Broker element followed by the body pieces, made into one
// administration command), the request settings, the events subscription,
// the persistent file, the refresh waits and the broker's refresh interval.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include <zvxfw/duv1.h>

#include "zvx_agent_link.h"
#include "zvx_broker_collector.h"
#include "zvx_broker_events_listener.h"
#include "zvx_exception.h"
#include "zvx_generation.h"
#include "zvx_logger.h"
#include "zvx_mutex.h"
#include "zvx_new.h"
#include "zvx_parms.h"
#include "zvx_persistent_data_manager.h"
#include "zvx_qmgr_command.h"
#include "zvx_repeat_log.h"
#include "zvx_time.h"
#include "zvx_topology_link.h"

namespace zvx_definitions {

// null-terminated pieces behind the Broker element; traceTitle (a format with
// one %s, the broker name) heads the detail dump of the text. Null when the
// collector has no Broker element yet or the command cannot be made; a text
// buffer that cannot be allocated ends the agent (where) and, like a failed
// build, sets *status to 305.
inline ZVX_Qmgr_TRBXCommand* buildCommand(ZVX_Broker_Collector* owner, ZVX_Qmgr_ReplyHandler* handler, int timeout,
                                          int kind, const char* where, const char* const* pieces, const char* id1,
                                          const char* id2, DUV1_Unit* unit, const char* traceTitle,
                                          const char* brokerName, int* status) {
  const char* element = owner->getBrokerXMLElement();
  if (!element) return nullptr;
  size_t length = std::strlen(element);
  for (const char* const* p = pieces; *p; ++p) length += std::strlen(*p);
  std::unique_ptr<char[]> text(ZVX_NewArray<char>(length + 1));
  if (!text) {
    *status = 305;
    if (pExcHndlr) pExcHndlr->terminateOnNew(where);
    return nullptr;
  }
  char* at = text.get();
  for (const char* s = element; *s;) *at++ = *s++;
  for (const char* const* p = pieces; *p; ++p)
    for (const char* s = *p; *s;) *at++ = *s++;
  *at = '\0';
  if (DUV1_Sync(unit) & DUV1_DETAIL) {
    char title[320];
    std::snprintf(title, sizeof title, traceTitle, brokerName);
    DUV1_Dump(unit, title, text.get(), length);
  }
  ZVX_Qmgr_TRBXCommand* cmd =
      ZVX_Qmgr_TRBXCommand::buildCommand(text.get(), owner->getQmgrDispatcher(), handler, timeout, 1, kind, id1, id2);
  if (!cmd) *status = 305;
  return cmd;
}

// The request settings from the merged parameters; the broker's own
// parameter record, when there is one, is handed to take and destroyed after.
template <class Take>
inline void loadRequestParms(const char* brokerName, int& commandTimeout, int& maxRetries,
                             int& maximumMessageLength, Take take) {
  if (!pZVXTopologyLink) return;
  ZVX_Parms* parms = pZVXTopologyLink->getParms();
  commandTimeout = parms->getCommandTimeoutInterval();
  maxRetries = parms->getMaxCommandRetryCount();
  maximumMessageLength = parms->getMaximumMessageLength();
  if (std::unique_ptr<BrokerParmData> bp = parms->determineBrokerParms(brokerName)) take(*bp);
}

// The listener on the broker's events, added once and removed once.
inline void addEventsListener(ZVX_Broker_Collector* owner, ZVX_Broker_EventsListener* listener, bool& added) {
  owner->getBrokerEvents().addEventsListener(listener);
  added = true;
}
inline void removeEventsListener(ZVX_Broker_Collector* owner, ZVX_Broker_EventsListener* listener, bool& added) {
  if (!added) return;
  owner->getBrokerEvents().removeEventsListener(listener);
  added = false;
}

// True when the event type of the row begins with word.
inline bool eventTypeBegins(const zvx_zvxtbrev_data_t* row, const char* word) {
  const size_t typeLen = strnlen(row->brev_type, sizeof row->brev_type);
  const size_t n = std::strlen(word);
  return typeLen >= n && std::memcmp(row->brev_type, word, n) == 0;
}

// The broker's definitions written to the persistent file.
inline void writePersistentFile(ZVX_Broker_Collector* owner) {
  if (ZVX_Persistent_Data_Manager* m = pZVXTopologyLink ? pZVXTopologyLink->getPersistentDataManager() : nullptr)
    m->writeFile(owner);
}

// A table thread's wait for a read it armed (armed) that is still in flight
// (inFlight), issued at startMillis: it ends when generation moves on, or
// once the refresh wait has passed since the issue. The three flags are read
// under lock.
inline void waitForRead(ZVX_Mutex& lock, const int& armed, const int& inFlight, ZVX_Generation& generation,
                        const int64_t& startMillis) {
  int64_t waitMs = 0;
  uint64_t seen = 0;
  {
    ZVX_MutexHold h(lock);
    if (!armed) return;
    // Nothing in flight: what the model holds is as fresh as it gets.
    if (!inFlight) return;
    seen = generation.current();
    int64_t limit = ZVX_Time::scaledMillis(ZVX_Timing::kDefinitionsRefreshWait);
    int64_t age = ZVX_Time::monoMillis() - startMillis;
    if (age < limit) waitMs = limit - age;
  }
  // After seen was taken: endWaits either moves past it or ran before this test.
  if (waitMs > 0 && !ZVX_AgentShuttingDown()) generation.waitPast(seen, waitMs);
}

// The broker's refresh interval (seconds) from its merged parameters; 0
// without a parameter record.
inline int refreshIntervalSeconds(const char* brokerName) {
  if (!pZVXTopologyLink) return 0;
  std::unique_ptr<BrokerParmData> bp = pZVXTopologyLink->getParms()->determineBrokerParms(brokerName);
  return bp ? bp->refreshInterval : 0;
}

// A request of the broker that its dispatcher refused (ZVXA108W at key) is
// logged once per run of refusals, whichever part of the collector met it;
// the collector ends the run when its dispatcher is connected again.
inline void requestRefused(const char* key, const char* broker, const char* className) {
  if (ZVX_Repeats::occurs(ZVXA108W, 0, broker, "zvxabcol.040")) ZVX_Log(key, 0, 0, ZVXA108W, "ss", broker, className);
}
inline void requestsAccepted(const char* broker) { ZVX_Repeats::end(ZVXA108W, broker, "zvxabcol.040"); }

}  // namespace zvx_definitions
