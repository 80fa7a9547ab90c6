// The table loader: every listed table's init function, in the order of the
// list; and the event tables' push points, published before any thread that
// pushes starts.
#include "zvx_tables.h"

#include "zvx_agent.h"
#include "zvx_broker_extensions.h"
#include "zvx_event_tables.h"
#include "zvx_table_list.h"

// Defined by the table libraries (ZVX_TABLE_DEFINE).
#define ZVX_TABLE_INIT_DECLARE(code) unsigned long zvx_##code##_init();
ZVX_TABLE_LIST(ZVX_TABLE_INIT_DECLARE)
#undef ZVX_TABLE_INIT_DECLARE

void ZVX_LoadTables() {
#define ZVX_TABLE_INIT_CALL(code) zvx_##code##_init();
  ZVX_TABLE_LIST(ZVX_TABLE_INIT_CALL)
#undef ZVX_TABLE_INIT_CALL
}

void ZVX_PublishEventPushes() {
  // Each push finds its table's manager (atomic) once the loader made it;
  // until then it hands nothing on and gives 0.
  ZVX_SetBrokerEventPush(&zvx_zvxtbrev_manager::EventArrived);
  ZVX_SetFlowEventPush(&zvx_zvxtflev_manager::EventArrived);
  ZVX_ProductEventPush.store(&zvx_zvxtprev_manager::EventArrived);
}
