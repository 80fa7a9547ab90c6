// The flow classification and the refresh forwarders the tables call before
// they read; the row providers are in one file per table (zvx_<table>_rows.cpp).
#include "zvx_broker_rows.h"

#include "zvx_broker_actions.h"
#include "zvx_dse_definitions.h"

using namespace zvx_rows;

namespace {

ZVX_TRACE_UNIT(tuMsgFlowType, "getMsgFlowType");
ZVX_TRACE_UNIT(tuRefreshBroker, "refreshDefinedBrokerData");
ZVX_TRACE_UNIT(tuWaitRefreshBroker, "waitRefreshDefinedBrokerData");
ZVX_TRACE_UNIT(tuRefreshDefinitions, "refreshDefinitionData");
ZVX_TRACE_UNIT(tuWaitRefreshDefinitions, "waitRefreshDefinitionData");
ZVX_TRACE_UNIT(tuRefreshRetained, "refreshRetainedPubData");
ZVX_TRACE_UNIT(tuWaitRefreshRetained, "waitRefreshRetainedPubData");

}  // namespace

// --- flow classification -----------------------------------------------------

int ZVX_Broker_Collector::getMsgFlowType(const char* label, const char* uuid) {
  Flow flow(&tuMsgFlowType);
  return ZVX_GetMsgFlowType(label, uuid);
}

// --- refresh forwarders ------------------------------------------------------
//
// The message-flow definitions sub-collector carries the refreshes;
// without it there is nothing to refresh and nothing to wait for. The waits
// run before the sampler takes the data lock.

void ZVX_Broker_Collector::refreshDefinedBrokerData() {
  Flow flow(&tuRefreshBroker);
  if (ZVX_MFlow_Definitions* d = getMFlowDefinitions()) d->processRefreshBrokerCtl();
}

void ZVX_Broker_Collector::waitRefreshDefinedBrokerData() {
  Flow flow(&tuWaitRefreshBroker);
  if (ZVX_MFlow_Definitions* d = getMFlowDefinitions()) d->waitRefreshBrokerCtl();
}

void ZVX_Broker_Collector::endWaits() {
  if (ZVX_Broker_Actions* a = brokerActions.load()) a->endWaits();
  if (ZVX_MFlow_Definitions* d = getMFlowDefinitions()) d->endWaits();
  if (ZVX_DSE_Definitions* d = getDSEDefinitions()) d->endWaits();
}

void ZVX_Broker_Collector::refreshDefinitionData() {
  Flow flow(&tuRefreshDefinitions);
  if (ZVX_MFlow_Definitions* d = getMFlowDefinitions()) d->processRefresh();
}

void ZVX_Broker_Collector::waitRefreshDefinitionData() {
  Flow flow(&tuWaitRefreshDefinitions);
  if (ZVX_MFlow_Definitions* d = getMFlowDefinitions()) d->waitRefresh();
}

// The publish/subscribe definitions carry the retained-publication refresh.

void ZVX_Broker_Collector::refreshRetainedPubData() {
  Flow flow(&tuRefreshRetained);
  if (ZVX_DSE_Definitions* d = getDSEDefinitions()) d->processRefreshRetainedPub();
}

void ZVX_Broker_Collector::waitRefreshRetainedPubData() {
  Flow flow(&tuWaitRefreshRetained);
  if (ZVX_DSE_Definitions* d = getDSEDefinitions()) d->waitRefreshRetainedPub();
}
