// ZVX_Translator: construction and the trace dump of the records.
#include <zvxfw/duv1.h>

#include "zvx_translator.h"

namespace {
ZVX_TRACE_UNIT(tuDump, "ZVX_Translator::dumpObject");
}

// The empty fileName is what fillConfigToFile tests, so writing is refused until a file name has
// been set.
ZVX_Translator::ZVX_Translator() {
  initZvxAgent(&agent);
  instanceName.assign("");
  fileName.assign("");
}

void ZVX_Translator::dumpObject() {
  // Leaves before any value is formatted unless detail tracing is on, so main can call this after
  // each run, failed ones included.
  if (!(DUV1_Sync(&tuDump) & DUV1_DETAIL)) return;
  DUV1_Unit* u = &tuDump;
  auto text = [](const ZOW::String& s) { return s.str().c_str(); };
  DUV1_Printf(u, "Instance name: %s", text(instanceName));
  DUV1_Printf(u, "Content of section ZVXAGENT:");
  // agentId first, then version, then the rest in field order.
  const size_t order[] = {1, 0};
  for (size_t i : order)
    if ((agent.*kZvxAgentFields[i].member).length())
      DUV1_Printf(u, "  %s......[%s]", kZvxAgentFields[i].name, text(agent.*kZvxAgentFields[i].member));
  for (size_t i = 2; i < kZvxAgentFields.size(); ++i)
    if ((agent.*kZvxAgentFields[i].member).length())
      DUV1_Printf(u, "  %s......[%s]", kZvxAgentFields[i].name, text(agent.*kZvxAgentFields[i].member));
  DUV1_Printf(u, "Number of section MONITORBROKER: %i", static_cast<int>(getNumMonitorBrokers()));
  int index = 0;
  // The list is newest first, so index 0 is the record added last.
  for (const MonitorBroker& b : brokers) {
    DUV1_Printf(u, "Content of section MONITORBROKER[%i]:", index++);
    // The name is printed even when empty, so each record shows at least this line; the loop then
    // starts at field 1 and skips empty values.
    DUV1_Printf(u, "  name.........[%s]", text(b.name));
    for (size_t i = 1; i < kMonitorBrokerFields.size(); ++i)
      if ((b.*kMonitorBrokerFields[i].member).length())
        DUV1_Printf(u, "  %s......[%s]", kMonitorBrokerFields[i].name, text(b.*kMonitorBrokerFields[i].member));
  }
  DUV1_Printf(u, "Number of section CONNECTQUEUEMANAGER: %i", static_cast<int>(getNumConnectQueueManagers()));
  // The numbering restarts, as queue managers are counted apart from brokers.
  index = 0;
  for (const ConnectQueueManager& q : queueManagers) {
    DUV1_Printf(u, "Content of section CONNECTQUEUEMANAGER[%i]:", index++);
    DUV1_Printf(u, "  name.........[%s]", text(q.name));
    for (size_t i = 1; i < kConnectQueueManagerFields.size(); ++i)
      if ((q.*kConnectQueueManagerFields[i].member).length())
        DUV1_Printf(u, "  %s......[%s]", kConnectQueueManagerFields[i].name,
                    text(q.*kConnectQueueManagerFields[i].member));
  }
}
