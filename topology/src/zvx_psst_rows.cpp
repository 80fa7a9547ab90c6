// The publish/subscribe statistics tables' forwarders: the query and the
// history recording of the sub-collector in slot PubSubStatistics.
#include "zvx_broker_collector.h"

// Passes each call, arguments unchanged, to the sub-collector the slot holds at that moment; an
// empty slot yields 0.
int ZVX_Broker_Collector::getPubSubStatData(void* row, int tableType, pubsubstatDataHandle* handle, int queryKind,
                                            int stampQueryTime, const char* execGroupFilter,
                                            const char* groupFilter, const char* topicFilter) {
  // Loaded once, so the null test and the call use the same pointer even if the slot changes in
  // between.
  ZVX_Broker_PubSub_Statistics* p = pubsubStatistics.load();
  // The filters are not tested here; a null one reaches the sub-collector as is.
  if (!p || !row || !handle) return 0;
  return p->getPubSubStatData(row, tableType, handle, queryKind, stampQueryTime, execGroupFilter, groupFilter,
                              topicFilter);
}

int ZVX_Broker_Collector::setPubSubStatHistoryRecording(int on, int waitSeconds, int tableType, uint64_t request,
                                                        const char* execGroupFilter) {
  ZVX_Broker_PubSub_Statistics* p = pubsubStatistics.load();
  // With an empty slot the recording request is dropped, not kept for a later sub-collector.
  return p ? p->setHistoryRecording(on, waitSeconds, tableType, request, execGroupFilter) : 0;
}
