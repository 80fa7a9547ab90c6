// What the two definitions sub-collectors share: the request text (the
// collector's Broker element followed by the body pieces, made into one
// administration command) and the broker's refresh interval.
#pragma once
#include <cstdio>
#include <cstring>

#include <zvxfw/duv1.h>

#include "zvx_broker_collector.h"
#include "zvx_exception.h"
#include "zvx_new.h"
#include "zvx_parms.h"
#include "zvx_qmgr_command.h"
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
  char* text = ZVX_NewArray<char>(length + 1);
  if (!text) {
    *status = 305;
    if (pExcHndlr) pExcHndlr->terminateOnNew(where);
    return nullptr;
  }
  char* at = text;
  for (const char* s = element; *s;) *at++ = *s++;
  for (const char* const* p = pieces; *p; ++p)
    for (const char* s = *p; *s;) *at++ = *s++;
  *at = '\0';
  if (DUV1_Sync(unit) & DUV1_DETAIL) {
    char title[320];
    std::snprintf(title, sizeof title, traceTitle, brokerName);
    DUV1_Dump(unit, title, text, length);
  }
  ZVX_Qmgr_TRBXCommand* cmd =
      ZVX_Qmgr_TRBXCommand::buildCommand(text, owner->getQmgrDispatcher(), handler, timeout, 1, kind, id1, id2);
  delete[] text;
  if (!cmd) *status = 305;
  return cmd;
}

// The broker's refresh interval (seconds) from its merged parameters; 0
// without a parameter record.
inline int refreshIntervalSeconds(const char* brokerName) {
  if (!pZVXTopologyLink) return 0;
  BrokerParmData* bp = pZVXTopologyLink->getParms()->determineBrokerParms(brokerName);
  int seconds = bp ? bp->refreshInterval : 0;
  delete bp;
  return seconds;
}

}  // namespace zvx_definitions
