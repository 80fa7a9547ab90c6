// Row providers of the five statistics tables: forwarded to the message-flow
// statistics sub-collector, which builds the rows from its snapshots.
#include "zvx_broker_collector.h"

// Turning history on does not depend on the rows object: setStatsHistoryOn runs first, and the
// cycle, in seconds, is handed on only when the pointer is not null.
void ZVX_Broker_Collector::setStatsHistoryCycle(int historyIntervalSeconds) {
  // A collector made after the history request was set up is switched on here.
  setStatsHistoryOn();
  // A single load serves both the test and the call, so the pointer that was tested is the one
  // used even if statisticsRows changes in between.
  if (ZVX_Broker_Statistics_Rows* s = statisticsRows.load()) s->setHistoryCycle(historyIntervalSeconds);
}

// Zero stands for no rows when there is no statistics object; row is then left untouched.
int ZVX_Broker_Collector::getBrokerStats(zvx_zvxtstbr_data_t* row, int history, const char* user) {
  ZVX_Broker_Statistics_Rows* s = statisticsRows.load();
  return s ? s->getBrokerStats(row, history, user) : 0;
}

// The handle goes through unread, so whatever position it carries between calls is the rows
// object's business.
int ZVX_Broker_Collector::getExecGroupStats(zvx_zvxtsteg_data_t* row, statDataHandle* handle, int history,
                                            const char* user) {
  ZVX_Broker_Statistics_Rows* s = statisticsRows.load();
  return s ? s->getExecGroupStats(row, handle, history, user) : 0;
}

int ZVX_Broker_Collector::getMsgFlowStats(zvx_zvxtstmf_data_t* row, statDataHandle* handle, int history,
                                          const char* user, const char* egroupFilter) {
  ZVX_Broker_Statistics_Rows* s = statisticsRows.load();
  return s ? s->getMsgFlowStats(row, handle, history, user, egroupFilter) : 0;
}

int ZVX_Broker_Collector::getSubFlowStats(zvx_zvxtstsf_data_t* row, statDataHandle* handle, int history,
                                          const char* user, const char* egroupFilter, const char* flowFilter) {
  ZVX_Broker_Statistics_Rows* s = statisticsRows.load();
  return s ? s->getSubFlowStats(row, handle, history, user, egroupFilter, flowFilter) : 0;
}

// The three filters are plain strings of the same type, so the compiler cannot catch a swap: keep
// the order execution group, flow, sub-flow.
int ZVX_Broker_Collector::getFlowNodeStats(zvx_zvxtstfn_data_t* row, statDataHandle* handle, int history,
                                           const char* user, const char* egroupFilter, const char* flowFilter,
                                           const char* subFlowFilter) {
  ZVX_Broker_Statistics_Rows* s = statisticsRows.load();
  return s ? s->getFlowNodeStats(row, handle, history, user, egroupFilter, flowFilter, subFlowFilter) : 0;
}
