// What the tables call on a broker collector: its data lock, the refresh and
// wait pairs and the row providers. ZVX_Broker_Collector implements it; a
// table reaches it through ZVX_BrokerRowProvider from the collector of a
// subnode whose node type is "ZVXB".
//
// Lock order of sampling (samplers, providers and collectors all keep it):
//   1. the agent's subnode lock, shared, for the whole sample;
//   2. one collector's data lock, shared, for one provider run at a time (the
//      sub-collectors take it exclusively to change the definitions model);
//   3. the discovery data lock, taken inside a provider (broker look-ups) and
//      released before the provider returns.
// A refresh wait happens under 1 and before 2, so that the collector thread
// can update the model meanwhile; nothing waits for a refresh under 2 or 3.
//
// Refresh pairs. refreshX() never blocks: it issues the refresh when the data
// is older than the broker's refresh interval, or notes the one outstanding.
// waitRefreshX() returns once every refresh issued before the call has
// completed, or 30 seconds after that refresh was issued, whichever comes
// first; it returns at once when none is outstanding. The collector counts
// refreshes issued and completed (a generation count): every sampler waiting
// for one refresh of the same broker gets the fresh data, none takes the
// wake-up of another.
//
// Row providers run with the data lock held shared. A resumable provider gets
// the sample's cursor (cleared before the first call of a run) and the same row
// buffer on every call, returns 1 with a row filled and 0 at the end, having
// freed its walks (zvx_table_cursor.h). Columns a provider writes only on
// entering a parent keep their values for the rows below it; the sampler
// writes originnode only. A filter text is null or empty for no restriction,
// else compared byte for byte with the label.
#pragma once

#include "zvx_table_cursor.h"

struct zvx_zvxtbrkr_data_t;
struct zvx_zvxtdfeg_data_t;
struct zvx_zvxtdfmf_data_t;
struct zvx_zvxtdffn_data_t;
struct zvx_zvxtdfna_data_t;
class ZVX_Collector;

class ZVX_Broker_Row_Provider {
 public:
  virtual ~ZVX_Broker_Row_Provider() = default;

  // The definitions-and-statistics data lock, shared: 0 granted, else the
  // ZVX_Lock code. A caller that got 0 releases it once.
  virtual int getDataAccessLock() = 0;
  virtual void releaseDataAccessLock() = 0;

  // The broker's own definitions (broker-control request): broker table.
  virtual void refreshDefinedBrokerData() = 0;
  virtual void waitRefreshDefinedBrokerData() = 0;
  // Execution-group and message-flow definitions: their definition tables.
  virtual void refreshDefinitionData() = 0;
  virtual void waitRefreshDefinitionData() = 0;

  // The one row of the broker table; every column but originnode.
  virtual void getBrokerInfo(zvx_zvxtbrkr_data_t* row) = 0;
  virtual int getExecGroupInfo(zvx_zvxtdfeg_data_t* row, brokerDataHandle* cursor) = 0;
  virtual int getMsgFlowInfo(zvx_zvxtdfmf_data_t* row, brokerDataHandle* cursor, const char* execGroupFilter) = 0;
  virtual int getMsgProcNodeInfo(zvx_zvxtdffn_data_t* row, brokerDataHandle* cursor, const char* execGroupFilter,
                                 const char* msgFlowFilter) = 0;
  // Rows only when all three name an object (exact label, else the label
  // without leading and trailing blanks).
  virtual int getNodeAttributeInfo(zvx_zvxtdfna_data_t* row, brokerDataHandle* cursor, const char* execGroup,
                                   const char* msgFlow, const char* nodeLabel) = 0;
};

// The provider of a collector of node type "ZVXB", else null.
ZVX_Broker_Row_Provider* ZVX_BrokerRowProvider(ZVX_Collector* collector);
