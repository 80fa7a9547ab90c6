// The table loader: every listed table's init function, in the order of the list.
#include "zvx_tables.h"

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
  // Recorded broker events reach the active requests of their table.
  ZVX_SetBrokerEventPush(&zvx_zvxtbrev_manager::EventArrived);
}
