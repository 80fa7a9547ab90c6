// Row provider of ZVXTDSEN: one row per inter-broker connection of every
// neighbour.
#include "zvx_broker_rows.h"

using namespace zvx_rows;

namespace {

// Supplies connection rows by pairing each neighbour with the members of its children set through
// nextChildRow. One callback writes the neighbour's columns, another the queue manager and queue
// of the connection.
ZVX_TRACE_UNIT(tuNeighborInfo, "getNeighborInfo");

}  // namespace

int ZVX_Broker_Collector::getNeighborInfo(zvx_zvxtdsen_data_t* row, brokerDataHandle* handle) {
  Flow flow(&tuNeighborInfo);
  if (!row || !handle) return 0;
  // There may be no defined broker yet; a null neighbour set is then passed on.
  const ZVX_Defined_Broker* broker = getDefinedBroker();
  return nextChildRow<ZVX_Defined_Neighbor, ZVX_Defined_Object::NEIGHBOR, ZVX_Defined_BrokerConnection,
                      ZVX_Defined_Object::BROKERCONNECTION>(
      row, handle, *this, broker ? broker->neighbors.get() : nullptr, {"zvxabcol.019", "zvxabcol.020"}, kNeighborRows,
      [](const ZVX_Defined_Neighbor* n) { return n->children.get(); },
      [&](const ZVX_Defined_Neighbor* n) {
        // The neighbour's label, not its uuid field, fills dsen_nuuid; the uuid field goes to
        // dsen_cuuid.
        ZVX_SetUTF8CharColumn(row->dsen_nuuid, n->label, sizeof row->dsen_nuuid);
        ZVX_SetUTF8CharColumn(row->dsen_cuuid, n->uuid, sizeof row->dsen_cuuid);
      },
      [&](const ZVX_Defined_BrokerConnection* c) {
        setUTF8(row->dsen_qmgr, sizeof row->dsen_qmgr, c->queueManagerName);
        setUTF8(row->dsen_queue, sizeof row->dsen_queue, c->queueName);
      });
}
