// The query over one holder's samples: which samples a query kind selects,
// in which order, and the marks it leaves on them.
#include "zvx_pubsub_samples.h"
#include "zvx_time.h"

namespace {

enum : int { kNewest = 0, kHistory = 2 };

}  // namespace

int PubSubStatExecutionGroup::getPubSubStatData(void* row, int tableType, pubsubstatDataHandle* h, int queryKind,
                                                int stampQueryTime, const char* groupFilter,
                                                const char* topicFilter) {
  if (tableType < 0 || tableType >= kPubSubTables) return 0;
  const auto& list = lists[tableType];
  const int64_t n = static_cast<int64_t>(list.size());
  if (!h->started) {
    h->started = 1;
    h->sampleIndex = 0;
    h->sampleCount = 0;
    h->currentSample = nullptr;
    h->childIndex = 0;
  }
  const bool parents = tableType == kPubSubTableGroups || tableType == kPubSubTableTopics;
  for (;;) {
    if (parents && h->currentSample) {
      if (h->currentSample->getPubSubStatData(row, h, groupFilter, topicFilter)) {
        if (stampQueryTime) h->currentSample->setLastQueryTime(ZVX_Time::wallSeconds1901());
        return 1;
      }
      h->currentSample = nullptr;
    }
    // The next sample the kind selects: kind 0 the newest, kind 2 the ones no
    // history walk has had yet (each claimed by one walk only), oldest first,
    // any other kind every one, newest first.
    PubSubListSample* selected = nullptr;
    while (!selected) {
      int64_t i;
      if (h->sampleCount == 0)
        i = queryKind == kHistory ? n - 1 : 0;
      else
        i = queryKind == kHistory ? h->sampleIndex - 1 : h->sampleIndex + 1;
      h->sampleIndex = i;
      const bool ended = queryKind == kHistory ? i < 0 : (i >= n || (queryKind == kNewest && i >= 1));
      if (ended) {
        h->started = 0;
        h->sampleCount = 0;
        h->sampleIndex = 0;
        h->currentSample = nullptr;
        h->childIndex = 0;
        return 0;
      }
      ++h->sampleCount;
      PubSubListSample* s = list[static_cast<size_t>(i)].get();
      if (queryKind == kHistory && !s->claimHistory(h->requester)) continue;
      selected = s;
    }
    selected->setDataInRow(row);
    if (!parents) {
      if (stampQueryTime) selected->setLastQueryTime(ZVX_Time::wallSeconds1901());
      return 1;
    }
    h->currentSample = static_cast<PubSubParentSample*>(selected);
    h->childIndex = 0;
  }
}
