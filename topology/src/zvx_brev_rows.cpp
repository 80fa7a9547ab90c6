// The broker-event ring of a collector: recorded by the broker-events
// sub-collector, replayed oldest first by every sample of ZVXTBREV.
#include "zvx_broker_collector.h"
#include "zvx_logger.h"
#include "zvx_msgids.h"

void ZVX_Broker_Collector::addBrokerEvent(const zvx_zvxtbrev_data_t* row) {
  if (!row) return;
  int rc = brevRing.add(*row);
  if (rc != 0) ZVX_Log("zvxabcol.007", 0, 0, ZVXA106E, "ssi", brokerNameNative.c_str(), "ZVX_Broker_Events", rc);
}

int ZVX_Broker_Collector::getNextBrokerEvent(zvx_zvxtbrev_data_t* out, int* start, int* current) {
  int rc = 0;
  int r = brevRing.getNext(out, start, current, &rc);
  if (rc != 0) ZVX_Log("zvxabcol.008", 0, 0, ZVXA061E, "si", "BrokerEvents", rc);
  return r;
}
