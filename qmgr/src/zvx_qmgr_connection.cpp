/*
 * Connects to one queue manager either in this process, through an IjxMgr object, or through a
 * child process. connect() picks the way when neither is in use yet; disconnect() and
 * shutdownConnection() then follow unixProcessConnection. Both ways return 1 or 0 and leave the
 * reason in lastRC.
 */
#include "zvx_qmgr_connection.h"

#include "zvx_new.h"
#include "zvx_qmgr_link.h"
#include "zvx_qmgr_reasons.h"
#include "zvx_qmgr_support.h"

using zvx_qmgr::Scope;

namespace {

ZVX_TRACE_UNIT(tuCtor, "ZVX_Qmgr_Connection::ZVX_Qmgr_Connection");
ZVX_TRACE_UNIT(tuDtor, "ZVX_Qmgr_Connection::~ZVX_Qmgr_Connection");
ZVX_TRACE_UNIT(tuConnect, "ZVX_Qmgr_Connection::connect");
ZVX_TRACE_UNIT(tuDisconnect, "ZVX_Qmgr_Connection::disconnect");
ZVX_TRACE_UNIT(tuShutdown, "ZVX_Qmgr_Connection::shutdownConnection");

// One success rule for every queue-manager call.
bool succeeded(bool returned, const IjxErr& object) { return returned && object.completionCode() != JXCC_FAILED; }

}  // namespace

ZVX_Qmgr_Connection::ZVX_Qmgr_Connection(const char* name) {
  Scope t(&tuCtor);
  zvx_qmgr::copyName(qmgrName, sizeof qmgrName, name);
}

ZVX_Qmgr_Connection::~ZVX_Qmgr_Connection() {
  Scope t(&tuDtor);
  // Gone before the slot is given back.
  qmgrObject.reset();
  endChildProcess(0);
  // inProcessSlot keeps a connection that took no slot from giving one back.
  if (inProcessSlot && pZVXQmgrLink) pZVXQmgrLink->resetQMProcessAvailable();
  inProcessSlot = 0;
}

int ZVX_Qmgr_Connection::connect() {
  Scope t(&tuConnect);
  if (!qmgrObject && !primaryParent && !unixProcessConnection) {
    if (pZVXQmgrLink && pZVXQmgrLink->agentQMProcessAvailable()) {
      // Noted before the allocation, so that the destructor gives the slot back even when no
      // IjxMgr could be made.
      inProcessSlot = 1;
      qmgrObject = ZVX_NewOwned<IjxMgr>(qmgrName);
      if (!qmgrObject) {
        zvx_qmgr::terminateOnNew("ZVX_Qmgr_Dispatcher__IjxQueueManager");
        lastRC = ZVX_QMGR_RC_ALLOCATION;
        return 0;
      }
    } else {
      // Once served by a child, always served by one.
      unixProcessConnection = 1;
    }
  }
  if (qmgrObject) {
    qmgrObject->setName(qmgrName);
    bool ok = succeeded(qmgrObject->connect(), *qmgrObject);
    // Read on success too, so lastRC can hold a reason although the result is 1.
    lastRC = qmgrObject->reasonCode();
    if (t.detail()) DUV1_Printf(t.get(), "in-process connect to %s: %d, reason %d", qmgrName, ok, lastRC);
    return ok ? 1 : 0;
  }
  return connectThroughChild();
}

int ZVX_Qmgr_Connection::disconnect() {
  Scope t(&tuDisconnect);
  if (unixProcessConnection) return disconnectThroughChild();
  if (!qmgrObject) {
    lastRC = ZVX_QMGR_RC_NOT_CONNECTED;
    return 0;
  }
  bool ok = succeeded(qmgrObject->disconnect(), *qmgrObject);
  lastRC = qmgrObject->reasonCode();
  return ok ? 1 : 0;
}

int ZVX_Qmgr_Connection::shutdownConnection() {
  Scope t(&tuShutdown);
  if (unixProcessConnection) return stopChildProcess();
  // In process there is no child to stop; disconnect() ends the session and the destructor drops
  // the object.
  return 1;
}
