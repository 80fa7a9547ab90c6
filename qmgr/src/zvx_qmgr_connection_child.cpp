// A queue-manager connection served by a child process (zvxaqmux) over two
// pipe connections: the primary for the dispatcher's queues, the secondary
// for the receiver's reply queue. A child that has ended, or whose channel
// died, is ended and reaped, and the next connect starts a new one.
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "zvx_msgids.h"
#include "zvx_new.h"
#include "zvx_qmgr_connection.h"
#include "zvx_qmgr_link.h"
#include "zvx_qmgr_reasons.h"
#include "zvx_qmgr_support.h"
#include "zvx_qmgr_unixparent.h"

using zvx_qmgr::logMsg;
using zvx_qmgr::Scope;

namespace {
ZVX_TRACE_UNIT(tuSetup, "ZVX_Qmgr_Connection::setupChildProcess");
ZVX_TRACE_UNIT(tuConnect, "ZVX_Qmgr_Connection::connectThroughChild");
ZVX_TRACE_UNIT(tuEnd, "ZVX_Qmgr_Connection::endChildProcess");
}  // namespace

int ZVX_Qmgr_Connection::setupChildProcess() {
  Scope t(&tuSetup);
  unixProcessConnection = 1;
  primaryParent = ZVX_NewOwned<ZVX_Qmgr_UnixParent>(qmgrName);
  if (primaryParent) secondaryParent = ZVX_NewOwned<ZVX_Qmgr_UnixParent>(qmgrName);
  if (!primaryParent || !secondaryParent) {
    primaryParent.reset();
    lastRC = ZVX_QMGR_RC_ALLOCATION;
    zvx_qmgr::terminateOnNew("ZVX_Qmgr_Connection__ZVX_Qmgr_UnixParent");
    return 0;
  }
  bool piped = false;
  {
    // The agent's mutex is held while the pipes are made, not over the fork.
    ZVX_QmgrLinkHold hold(pZVXQmgrLink);
    piped = primaryParent->createPipes() && secondaryParent->createPipes();
  }
  int error = 0;
  if (piped) {
    std::string rejected;
    const std::string program = ZVX_Qmgr_UnixParent::childProgramPath(&rejected);
    static std::atomic<bool> rejectionLogged{false};
    if (!rejected.empty() && !rejectionLogged.exchange(true))
      logMsg("zvxaqcon.003", 0, 0, ZVXA057W, "ss", "ZVX_AQMUX_PATH (an absolute path)", rejected.c_str());
    // A program that cannot be executed is named with the reason here; the
    // forked child could only end.
    if (program.empty() || ::access(program.c_str(), X_OK) != 0) {
      error = program.empty() ? ENOENT : errno;
      childPid = -1;
    } else {
      childPid = ZVX_Qmgr_UnixParent::startChild(qmgrName, primaryParent.get(), secondaryParent.get(), &error);
    }
    if (childPid < 0) {
      childPid = 0;
      logMsg("zvxaqcon.001", 0, 0, ZVXA127E, "ssis", qmgrName, program.empty() ? "zvxaqmux" : program.c_str(),
             error, std::strerror(error));
    }
  } else {
    logMsg("zvxaqcon.002", 0, 0, ZVXA128E, "s", qmgrName);
  }
  if (childPid > 0) {
    if (t.detail()) DUV1_Printf(t.get(), "queue manager %s: child process %d", qmgrName, static_cast<int>(childPid));
    return 1;
  }
  // Nothing was started; the next connect tries again.
  primaryParent.reset();
  secondaryParent.reset();
  lastRC = ZVX_QMGR_RC_NO_PIPE;
  return 0;
}

int ZVX_Qmgr_Connection::childProcessGone() {
  if (!primaryParent) return 0;
  if (primaryParent->isDead() || (secondaryParent && secondaryParent->isDead())) return 1;
  int status = 0;
  if (childPid > 0 && ZVX_Qmgr_UnixParent::childHasEnded(childPid, &status)) {
    // Reaped already: it must never be signalled again.
    childPid = 0;
    primaryParent->setChildPid(0);
    if (secondaryParent) secondaryParent->setChildPid(0);
    return 1;
  }
  return childPid <= 0;
}

void ZVX_Qmgr_Connection::endChildProcess(int immediate) {
  Scope t(&tuEnd);
  // Closing the agent's ends lets a child that still serves see the end.
  primaryParent.reset();
  secondaryParent.reset();
  if (childPid > 0) {
    int status = ZVX_Qmgr_UnixParent::endChild(childPid, immediate);
    if (t.detail())
      DUV1_Printf(t.get(), "queue manager %s: child process %d ended, status %d", qmgrName, static_cast<int>(childPid),
                  status);
  }
  childPid = 0;
}

int ZVX_Qmgr_Connection::connectThroughChild() {
  Scope t(&tuConnect);
  if (primaryParent && childProcessGone()) {
    if (t.detail()) DUV1_Printf(t.get(), "queue manager %s: child process gone, starting a new one", qmgrName);
    endChildProcess(1);
  }
  if (!primaryParent && !setupChildProcess()) return 0;
  // The dispatcher's channel.
  primaryParent->checkIfAvailable();
  bool ok = primaryParent->connect();
  lastRC = static_cast<int>(primaryParent->getLastRC());
  if (t.detail()) DUV1_Printf(t.get(), "child connect to %s: %d, reason %d", qmgrName, ok, lastRC);
  return ok ? 1 : 0;
}

int ZVX_Qmgr_Connection::disconnectThroughChild() {
  if (!primaryParent) {
    lastRC = ZVX_QMGR_RC_NOT_CONNECTED;
    return 0;
  }
  bool ok = primaryParent->disconnect();
  lastRC = static_cast<int>(primaryParent->getLastRC());
  return ok ? 1 : 0;
}

int ZVX_Qmgr_Connection::stopChildProcess() {
  int ok = 1;
  for (ZVX_Qmgr_UnixParent* p : {primaryParent.get(), secondaryParent.get()})
    if (p && !p->shutdownConnection()) ok = 0;
  // The child ends by itself after the stop requests; it is reaped here.
  endChildProcess(0);
  return ok;
}

ZVX_Qmgr_UnixParent* ZVX_Qmgr_Connection::getAvailableUnixParent() {
  if (secondaryParent && secondaryParent->checkIfAvailable()) return secondaryParent.get();
  return nullptr;
}

void ZVX_Qmgr_Connection::releaseUnixParent(ZVX_Qmgr_UnixParent* parent) {
  if (parent) parent->resetAvailable();
}
