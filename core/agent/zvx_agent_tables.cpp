// The table loader: every attribute-group table's init function, in the
// registration order of the framework's table list.
#include "zvx_tables.h"

void ZVX_LoadTables() {}
