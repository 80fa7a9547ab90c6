// What topology asks of the agent object: its parameters, self-discovery and
// the persistence thread (null unless persistent broker data is configured).
// Set by the agent; null without one.
#pragma once
#include "zvx_broker_extensions.h"

class ZVX_Parms;
class ZVX_Persistent_Data_Manager;
class ZVX_SelfDiscovery;

class ZVX_TopologyLink {
 public:
  virtual ~ZVX_TopologyLink() = default;
  virtual ZVX_Parms* getParms() = 0;
  virtual ZVX_SelfDiscovery* getSelfDiscovery() = 0;
  virtual ZVX_Persistent_Data_Manager* getPersistentDataManager() = 0;
};

extern ZVX_TopologyLink* pZVXTopologyLink;
