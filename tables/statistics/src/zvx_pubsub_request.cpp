// The request logic of the publish/subscribe statistics tables: decoding the
// situation and filters, and the history recording of the broker collectors.
#include <atomic>
#include <cstdio>
#include <cstring>

#include "zvx_pubsub_tables.h"

namespace {

// "module.NNN"
struct Key {
  // The precision cuts the module at eight characters, so with a three-digit point the text needs
  // at most 13 of the 16 bytes.
  Key(const char* module, int point) { std::snprintf(text, sizeof text, "%.8s.%03d", module, point); }
  char text[16];
};

// QUERYTYPE: the value of its one equality record, else 0.
int32_t queryTypeOf(ylorv* request) {
  int records = 0;
  bool plain = false;
  int32_t value = 0;
  GAV1_FILTERINFO* f = nullptr;
  while (request->GetFilterInfo(&f) == 0) {
    if (!f || std::strcmp(f->attribute, "QUERYTYPE") != 0) continue;
    ++records;
    // A record with another operator, a set qualifier or a value that is not four bytes long still
    // counts but is not read.
    plain = f->oper == INTF_OP_EQ && f->qualifier == 0 && f->value && f->valueLength == sizeof value;
    if (plain) std::memcpy(&value, f->value, sizeof value);
  }
  // Two QUERYTYPE records give 0 even when both are plain equalities, since one value cannot stand
  // for both.
  return records == 1 && plain ? value : 0;
}

}  // namespace

void ZVX_PubSub_Request::decode(ylorv* request, int tableType, int names, const char* module) {
  onDemandRequest = historyRequest = historyRecordingStarted = historyInterval = 0;
  if (ZVX_IsHistoryRequest(request)) {
    historyRequest = 1;
    historyInterval = request->Interval();
  } else {
    const char* situation = request->SituationName();
    if (!situation || !*situation) onDemandRequest = 1;
  }
  execGroupFilter[0] = mcGroupFilter[0] = mcTopicFilter[0] = '\0';
  ZVX_Push_Key keys[] = {{"EXEC_GROUP", nullptr, execGroupFilter},
                         {"MC_GROUP", nullptr, mcGroupFilter},
                         {"MC_TOPIC", nullptr, mcTopicFilter, static_cast<int>(sizeof mcTopicFilter)}};
  // The count is clamped to 1..3 and takes keys from the front: 1 pushes only EXEC_GROUP, 2 adds
  // MC_GROUP, 3 adds MC_TOPIC.
  ZVX_PushDown(request, keys, names < 1 ? 1 : names > 3 ? 3 : names);
  queryType = queryTypeOf(request);
  if (historyRequest) {
    // This must follow queryTypeOf, because a history request uses 2 whatever QUERYTYPE asked for.
    queryType = 2;
    // Recording starts only after the push-down, as it passes execGroupFilter on to the
    // collectors.
    recordHistory(1, tableType, module);
  }
}

void ZVX_PubSub_Request::end(ylorv* request, int tableType, const char* module) {
  // The lowering sends the same requestKey, interval and filter as decode did, so these must stay
  // unchanged in between.
  if (historyRequest) recordHistory(0, tableType, module);
}

uint64_t ZVX_PubSub_Request::nextKey() {
  // The counter is atomic and shared by all requests, so concurrent callers get different keys,
  // starting at 1.
  static std::atomic<uint64_t> last{0};
  return ++last;
}

void ZVX_PubSub_Request::recordHistory(int on, int tableType, const char* module) {
  ZVX_Subnode_Source* source = ZVX_TableSubnodes();
  ZVX_SubnodeHold hold(*source);
  if (hold.result() != 0) {
    ZVX_Log(Key(module, on ? 6 : 8).text, 0, 0, ZVXA061E, "si", "Subnode", hold.result());
    return;
  }
  // Each request counts once per collector; a lowering reaches only the
  // collectors that counted it.
  for (ZVX_Subnode* s = source->getSubnodeList(); s; s = s->getNextSubnode()) {
    ZVX_Collector* c = s->getCollector();
    // A collector of another type is passed over silently; only a subnode with no collector is
    // logged.
    if (ZVX_Broker_Collector* b = ZVX_BrokerCollectorOf(c))
      b->setPubSubStatHistoryRecording(on, historyInterval, tableType, requestKey, execGroupFilter);
    else if (!c)
      ZVX_Log(Key(module, on ? 5 : 7).text, 0, 0, ZVXA062E, "ss", "n/a", "ZVXB");
  }
}
