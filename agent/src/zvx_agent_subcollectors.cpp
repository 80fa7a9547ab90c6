// One line per sub-collector built above the topology layer: its slot and
// its factory (ZVX_SetSubCollectorFactory).
#include "zvx_subcollectors.h"

#include "zvx_broker_extensions.h"
#include "zvx_mflow_accounting.h"
#include "zvx_mflow_events.h"
#include "zvx_mflow_statistics.h"
#include "zvx_pubsub_statistics.h"

void ZVX_RegisterSubCollectors() {
  ZVX_SetSubCollectorFactory(ZVX_Sub_Slot::MFlowStatistics, ZVX_MFlowStatisticsFactory());
  ZVX_SetSubCollectorFactory(ZVX_Sub_Slot::MFlowEvents, ZVX_MFlowEventsFactory());
  ZVX_SetSubCollectorFactory(ZVX_Sub_Slot::MFlowAccounting, {ZVX_CreateMFlowAccounting, ZVX_DestroyMFlowAccounting});
  ZVX_SetSubCollectorFactory(ZVX_Sub_Slot::PubSubStatistics, ZVX_PubSubStatisticsFactory());
}
