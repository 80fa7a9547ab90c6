// Rows of the component table: the broker product's components on the host,
// from copies of self-discovery's records. Not a broker collector's: the rows
// belong to the agent as a whole and list every broker installed, monitored
// or not.
#pragma once
#include <string>
#include <vector>

#include "zvx_selfdiscovery.h"
#include "zvx_topo_rows.h"

// What the component rows are made of.
struct ZVX_Component_Records {
  std::string systemName, platform, platformVersion;
  std::vector<OtherComponentDiscoveredData> components;  // in discovery's name order
  std::vector<BrokerDiscoveredData> brokers;             // in discovery's name order
  bool tolvanceInstalled = false;
  bool persimmerInstalled = false;
  bool toolkitV60Installed = false;
  bool toolkitsV61Installed = false;
  std::string toolkitVersions[ZVX_SelfDiscovery::kToolkitVersions];
};

// Copies of the records, taken under one hold of the discovery data lock; the
// configuration-manager and user-name-server records are refreshed from the
// registry first.
ZVX_Component_Records ZVX_CopyComponentRecords(ZVX_SelfDiscovery& discovery);

// One row per component, every column set but originnode (the caller's), in
// this order: the configuration managers and user name servers of the
// records, an installed configuration manager and user name server that have
// no record, the development toolkits, then the brokers. Records that the
// last discovery pass did not find are left out.
std::vector<zvx_zvxtcomp_data_t> ZVX_GetComponentRows(const ZVX_Component_Records& records);

// The UTF-8 component names of rows (UCOMPONENT without its blank fill), in
// row order.
std::vector<std::string> ZVX_ComponentNames(const std::vector<zvx_zvxtcomp_data_t>& rows);
