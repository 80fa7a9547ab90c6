// The request logic the four accounting tables share: the state of a request
// from its situation and filters, and the history recording of a history
// request on the broker collectors.
#include <atomic>
#include <cstdio>
#include <cstring>

#include "zvx_accounting_tables.h"
#include "zvx_broker_accounting.h"
#include "zvx_table_sample.h"

namespace {

constexpr char kHistoryPrefix[] = "DIVUVERO_";

std::atomic<uint64_t> nextRequestId{1};

// One integer filter: counted, its value taken when the record qualifies.
struct IntKey {
  const char* attribute;
  int32_t* value;
  bool anyQualifier;  // SAMPH: the qualifier word is not looked at
  int seen = 0;
  bool broken = false;
};

bool sameAttribute(const char* a, const char* b) { return b && std::strcmp(a, b) == 0; }

void readIntKeys(ylorv* request, IntKey* keys, int count) {
  GAV1_FILTERINFO* f = nullptr;
  while (request->GetFilterInfo(&f) == 0) {
    if (!f) continue;
    for (int k = 0; k < count; ++k) {
      IntKey& key = keys[k];
      if (!sameAttribute(f->attribute, key.attribute)) continue;
      ++key.seen;
      // Only equality goes down: this framework's operator 3 is "less than",
      // which a single handle does not answer.
      bool op = f->oper == INTF_OP_EQ && (key.anyQualifier || f->qualifier == 0);
      if (op && f->value && f->valueLength == static_cast<int16_t>(sizeof(int32_t)))
        std::memcpy(key.value, f->value, sizeof(int32_t));
      else
        key.broken = true;
      break;
    }
  }
}

void keyOf(char (&out)[16], const char* module, int point) {
  std::snprintf(out, sizeof out, "%.8s.%03d", module, point);
}

// Calls fn on every broker collector's accounting sub-collector under the
// subnode lock; the messages of a refused lock and of a subnode without
// collector at the given points.
template <class Fn>
void forEachAccounting(const ZVX_Accounting_Kind& kind, int lockPoint, int noCollectorPoint, Fn fn) {
  char key[16];
  ZVX_Subnode_Source* source = ZVX_TableSubnodes();
  ZVX_SubnodeHold hold(*source);
  if (hold.result() != 0) {
    keyOf(key, kind.module, lockPoint);
    ZVX_Log(key, 0, 0, ZVXA061E, "si", "Subnode", hold.result());
    return;
  }
  for (ZVX_Subnode* s = source->getSubnodeList(); s; s = s->getNextSubnode()) {
    ZVX_Collector* c = s->getCollector();
    if (ZVX_Broker_Collector* b = ZVX_BrokerCollectorOf(c)) {
      if (ZVX_Broker_Accounting* a = ZVX_AccountingOf(*b)) fn(*a);
    } else if (!c) {
      keyOf(key, kind.module, noCollectorPoint);
      ZVX_Log(key, 0, 0, ZVXA062E, "ss", "n/a", "ZVXB");
    }
  }
}

}  // namespace

void ZVX_AccountingRequestSetUp(ylorv* request, const ZVX_Accounting_Kind& kind, ZVX_Accounting_Request& state) {
  state = ZVX_Accounting_Request();
  const char* situation = request->SituationName();
  if (!situation) situation = "";
  if (std::strncmp(situation, kHistoryPrefix, sizeof kHistoryPrefix - 1) == 0) {
    state.historyRequest = 1;
    state.historyInterval = request->Interval();
    state.requestId = nextRequestId.fetch_add(1);
  } else if (!*situation) {
    state.onDemandRequest = 1;
  }
  if (kind.archiveSituation && std::strcmp(situation, kind.archiveSituation) == 0) state.recordType = 2;

  ZVX_Push_Key names[4] = {{"EXEC_GROUP", "UEXEC_GROP", state.execGroupFilter},
                           {"MSG_FLOW", "UMSG_FLOW", state.msgFlowFilter}};
  int count = 2;
  if (kind.nodeKey) names[count++] = {"NODE_LABEL", "UNODE_LABL", state.nodeFilter};
  if (kind.terminalKey) names[count++] = {"TERM_LABEL", "UTERM_LABL", state.terminalFilter};
  ZVX_PushDown(request, names, count);

  IntKey ints[4] = {{"RTYPE", &state.recordType, false},
                    {"QTYPE", &state.queryType, false},
                    {"SAMPH", &state.sampleHandle, true},
                    {"THNUM", &state.threadFilter, false}};
  readIntKeys(request, ints, kind.threadKey ? 4 : 3);
  const int32_t resetTo[4] = {0, 0, 0, -1};
  for (int k = 0; k < 4; ++k)
    if (ints[k].broken || ints[k].seen > 1) *ints[k].value = resetTo[k];
  // A thread filter that cannot go down takes the name filters with it.
  if (kind.threadKey && (ints[3].broken || ints[3].seen > 1)) {
    for (int k = 0; k < count; ++k) names[k].text[0] = '\0';
  }

  if (!state.historyRequest) return;
  state.queryType = 2;
  const ZVX_Accounting_Scope scope = ZVX_AccountingScopeOf(kind, state);
  forEachAccounting(kind, 6, 5, [&](ZVX_Broker_Accounting& a) {
    a.setHistoryRecording(1, state.historyInterval, state.requestId, scope);
  });
}

void ZVX_AccountingRequestEnd(const ZVX_Accounting_Kind& kind, ZVX_Accounting_Request& state) {
  if (!state.historyRequest) return;
  const ZVX_Accounting_Scope scope = ZVX_AccountingScopeOf(kind, state);
  forEachAccounting(kind, 8, 7, [&](ZVX_Broker_Accounting& a) {
    a.setHistoryRecording(0, state.historyInterval, state.requestId, scope);
  });
}

ZVX_Accounting_Scope ZVX_AccountingScopeOf(const ZVX_Accounting_Kind& kind, const ZVX_Accounting_Request& state) {
  ZVX_Accounting_Scope scope;
  scope.table = kind.table;
  scope.egroup = state.execGroupFilter;
  scope.flow = state.msgFlowFilter;
  return scope;
}
