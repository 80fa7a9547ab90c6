// Rows of the component table: the broker product's components on the host,
// from self-discovery's records. Not a broker collector's: the rows belong to
// the agent as a whole and list every broker installed, monitored or not.
#pragma once
#include <vector>

#include "zvx_topo_rows.h"

class ZVX_SelfDiscovery;

// One row per component, every column set but originnode (the caller's), in
// this order: the configuration managers and user name servers discovery
// recorded (their records refreshed from the registry first), an installed
// configuration manager and user name server that have no record, the
// development toolkits, then the brokers; records not found in the last pass
// are left out. The records are copied under the discovery data lock, taken
// once for all of them; the rows are made from the copies after it.
std::vector<zvx_zvxtcomp_data_t> ZVX_GetComponentRows(ZVX_SelfDiscovery& discovery);
