/*
 * Defines the global topology link pointer, which starts out null.
 */
#include "zvx_topology_link.h"

ZVX_TopologyLink* pZVXTopologyLink = nullptr;
