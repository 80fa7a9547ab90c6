// Row provider of ZVXTBRKR: the one row of a broker.
#include "zvx_broker_rows.h"

using namespace zvx_rows;

namespace {

ZVX_TRACE_UNIT(tuBrokerInfo, "getBrokerInfo");

}  // namespace

// Fills the row from the collector, the agent's self-discovery and the definitions tree. A missing
// source is no error: its columns get a null text, a zero or the not-available constant instead. A
// null row is left alone.
void ZVX_Broker_Collector::getBrokerInfo(zvx_zvxtbrkr_data_t* row) {
  Flow flow(&tuBrokerInfo);
  if (!row) return;
  setBrokerColumns(row, *this);

  const char* qmgr = dispatcher ? dispatcher->getQmgrName() : nullptr;
  ZVX_SetCharColumn(row->brkr_qmgr, qmgr, sizeof row->brkr_qmgr);
  // 1 is connected, 2 is not; a collector without a dispatcher counts as not connected.
  row->brkr_qmsta = dispatcher && dispatcher->isConnected() ? 1 : 2;

  // Either the link or self-discovery may be null. Each string is used within its own statement,
  // so a temporary returned by a getter still lives while its c_str() is read.
  ZVX_SelfDiscovery* sd = pZVXTopologyLink ? pZVXTopologyLink->getSelfDiscovery() : nullptr;
  ZVX_SetCharColumn(row->brkr_host, sd ? sd->getSystemName().c_str() : nullptr, sizeof row->brkr_host);
  ZVX_SetCharColumn(row->brkr_plat, sd ? sd->getPlatform().c_str() : nullptr, sizeof row->brkr_plat);
  ZVX_SetCharColumn(row->brkr_pver, sd ? sd->getPlatformVersion().c_str() : nullptr, sizeof row->brkr_pver);

  const ZVX_Defined_Broker* root = definedBroker.get();
  row->brkr_egcnt = root ? entriesOf(root->children) : 0;
  if (root) {
    setLocalFromUTF8(row->brkr_tlevl, sizeof row->brkr_tlevl, root->traceLevel);
    setLocalFromUTF8(row->brkr_cfgqm, sizeof row->brkr_cfgqm, root->tolvanceQmgrName);
  } else {
    ZVX_SetCharColumn(row->brkr_tlevl, nullptr, sizeof row->brkr_tlevl);
    ZVX_SetCharColumn(row->brkr_cfgqm, nullptr, sizeof row->brkr_cfgqm);
  }

  // The discovered broker as the last pass left it (the registry is not read).
  std::optional<BrokerDiscoveredData> b;
  // Without self-discovery b stays empty and takes the same path as a broker that was not found.
  if (sd) b = sd->getBrokerWithoutUpdate(brokerName.c_str(), getComponentType());
  if (!b) {
    // 0 stands for a broker that is not discovered, beside 1 active and 2 inactive further down.
    // This branch returns early, so the flow counts are 0 here even when the tree holds flows.
    row->brkr_bstat = 0;
    ZVX_SetCharColumn(row->brkr_trust, ZVX_CONSTR_NOT_AVAILABLE, sizeof row->brkr_trust);
    ZVX_SetCharColumn(row->brkr_migr, ZVX_CONSTR_NOT_AVAILABLE, sizeof row->brkr_migr);
    row->brkr_pid = 0;
    // Pairs with widths by index: a column added to one array needs its size at the same place in
    // the other, because sizeof on an element of blanks would give the size of a pointer.
    char* blanks[] = {row->brkr_unsqm, row->brkr_dsrc, row->ubrkr_dsrc, row->brkr_uuid, row->brkr_jobn,
                      row->brkr_asid, row->brkr_psacc, row->ubrkr_lpth, row->brkr_trclv, row->ubrkr_conv,
                      row->brkr_ver};
    const int widths[] = {sizeof row->brkr_unsqm, sizeof row->brkr_dsrc, sizeof row->ubrkr_dsrc,
                          sizeof row->brkr_uuid,  sizeof row->brkr_jobn, sizeof row->brkr_asid,
                          sizeof row->brkr_psacc, sizeof row->ubrkr_lpth, sizeof row->brkr_trclv,
                          sizeof row->ubrkr_conv, sizeof row->brkr_ver};
    for (size_t i = 0; i < std::size(blanks); ++i) ZVX_SetCharColumn(blanks[i], nullptr, widths[i]);
    // Fills the whole column with the character '0', not with zero bytes, and leaves no
    // terminator.
    std::memset(row->brkr_jbsdt, '0', sizeof row->brkr_jbsdt);
    row->brkr_type = row->brkr_stint = row->brkr_cfgt = row->brkr_cfgdt = 0;
    row->brkr_hport = row->brkr_trcsz = row->brkr_fadl = 0;
    row->brkr_mfcnt = row->brkr_mfact = row->brkr_mfina = 0;
    return;
  }

  row->brkr_bstat = b->active ? 1 : 2;
  setLocal(row->brkr_trust, sizeof row->brkr_trust, b->trustedQmgr);
  setLocal(row->brkr_migr, sizeof row->brkr_migr, b->migrationNeeded);
  row->brkr_pid = b->adminAgentPID;
  setLocal(row->brkr_unsqm, sizeof row->brkr_unsqm, b->unsQmgrName);
  setLocal(row->brkr_dsrc, sizeof row->brkr_dsrc, b->dataSourceNameNative);
  setUTF8(row->ubrkr_dsrc, sizeof row->ubrkr_dsrc, b->dataSourceName);
  setLocal(row->brkr_uuid, sizeof row->brkr_uuid, b->brokerUUIDNative);
  setLocal(row->brkr_jobn, sizeof row->brkr_jobn, b->jobName);
  setLocal(row->brkr_jbsdt, sizeof row->brkr_jbsdt, b->startTime);
  setLocal(row->brkr_asid, sizeof row->brkr_asid, b->asid);
  row->brkr_type = b->componentType;
  row->brkr_stint = b->statisticsMajorInterval;
  row->brkr_cfgt = b->configurationTimeout;
  row->brkr_cfgdt = b->configurationDelayTimeout;
  setLocal(row->brkr_psacc, sizeof row->brkr_psacc, b->pubSubAccessControl);
  setUTF8(row->ubrkr_lpth, sizeof row->ubrkr_lpth, b->lilPath);
  row->brkr_hport = b->httpListenerPort;
  setLocal(row->brkr_trclv, sizeof row->brkr_trclv, b->httpListenerTraceLevel);
  row->brkr_trcsz = b->httpListenerTraceSize;
  row->brkr_fadl = b->fadLevel;
  setUTF8(row->ubrkr_conv, sizeof row->ubrkr_conv, b->converters);
  setLocal(row->brkr_ver, sizeof row->brkr_ver, b->release);

  // Only EGROUP children are counted, and the kind test is what makes the cast valid. One group
  // with 3 flows, 2 of them started, and one with 2 flows, none started, give 5, 2 and 3 in the
  // three columns.
  int32_t total = 0, started = 0;
  if (root && root->children) {
    for (ZVX_Defined_Object* o : *root->children) {
      if (o->kind() != ZVX_Defined_Object::EGROUP) continue;
      FlowCounts c = countFlows(static_cast<ZVX_Defined_Egroup*>(o));
      total += c.total;
      started += c.started;
    }
  }
  row->brkr_mfcnt = total;
  row->brkr_mfact = started;
  row->brkr_mfina = total - started;
}
