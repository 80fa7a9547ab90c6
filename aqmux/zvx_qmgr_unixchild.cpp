#include "zvx_qmgr_unixchild.h"

#include <errno.h>
#include <signal.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <new>

#include <zvxfw/duv1.h>

#include "zvx_trace.h"
#include "zvx_exception.h"
#include "zvx_logger.h"
#include "zvx_msgids.h"
#include "zvx_new.h"
#include "zvx_qmgr_mainunixprocess.h"
#include "zvx_time.h"

ZVX_Qmgr_JXCalls ZVX_ChildJX = {JXCONN, JXDISC, JXOPEN, JXCLOSE, JXGET, JXPUT, JXPUT1, JXINQ, JXCMIT, JXBACK};

namespace {

ZVX_TRACE_UNIT(tuCtor, "ZVX_Qmgr_UnixChild::ZVX_Qmgr_UnixChild");
ZVX_TRACE_UNIT(tuRun, "ZVX_Qmgr_UnixChild::run");
ZVX_TRACE_UNIT(tuTerm, "ZVX_Qmgr_UnixChild::terminate");
ZVX_TRACE_UNIT(tuBuffer, "ZVX_Qmgr_UnixChild::setLocalBuffer");

constexpr int kNameField = 48;

// Storage that is about to be overwritten: allocated without clearing, with
// the agent's allocation-failure convention.
template <class T>
std::unique_ptr<T[]> allocUncleared(size_t n) {
  if (ZVX_Alloc::hookFails()) {
    ZVX_Alloc::recordFailure();
    return nullptr;
  }
  ZVX_Alloc::beginAllocation();
  std::unique_ptr<T[]> p(new (std::nothrow) T[n]);
  if (!p) ZVX_Alloc::recordFailureUnlessRecorded();
  return p;
}

// Pages of their own for n bytes, uncleared in the sense that nothing is
// promised about them, with the agent's allocation-failure convention.
std::unique_ptr<char[], ZVX_Qmgr_UnixChild::Unmap> mapUncleared(size_t n) {
  if (ZVX_Alloc::hookFails()) {
    ZVX_Alloc::recordFailure();
    return nullptr;
  }
  ZVX_Alloc::beginAllocation();
  void* p = ::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) {
    ZVX_Alloc::recordFailureUnlessRecorded();
    return nullptr;
  }
  return std::unique_ptr<char[], ZVX_Qmgr_UnixChild::Unmap>(static_cast<char*>(p), {n});
}

void dropAllocationFailure(const char* where) {
  ZVX_Exception_Handler* h = pExcHndlr ? pExcHndlr : ZVX_Exception_Handler::getHandler();
  if (h && h->getExcType() == 11) h->handleAndRemove(where);
}

}  // namespace

ZVX_Qmgr_UnixChild::ZVX_Qmgr_UnixChild() {
  DUV1_Sync(&tuCtor);
  if (ZVX_Thread::getStatus() == ZVX_Thread::UNUSABLE) {
    childStatus = 301;
    ZVX_Log("zvxaquxc.002", 0, 0, ZVXA015E, "ssis", "base", "ZVX_Thread", ZVX_Thread::getStatus(),
            "ZVX_Qmgr_UnixChild");
  }
}

ZVX_Qmgr_UnixChild::~ZVX_Qmgr_UnixChild() {
  // The body uses this object's overrides: it must have returned first.
  if (ZVX_Thread::getStatus() != ZVX_Thread::UNUSABLE) waitForThreadToFinish();
  disconnectAtEnd();
}

int ZVX_Qmgr_UnixChild::isShutdown() { return pZvxaqmux && pZvxaqmux->isShutdown() ? 1 : 0; }

void ZVX_Qmgr_UnixChild::terminate(int immediate) {
  int level = DUV1_Sync(&tuTerm);
  stopFlag.store(1);
  if (immediate && inPipeRead.load() && (level & DUV1_ERROR))
    DUV1_Printf(&tuTerm,
                "Queue manager %s -- Immediate thread shutdown required while in a pipe read state; shutdown may be "
                "delayed.\n",
                getMsgName());
}

void ZVX_Qmgr_UnixChild::interruptRead() {
  if (hasThread.load() && inPipeRead.load()) ::pthread_kill(servingThread, kInterruptSignal);
}

void ZVX_Qmgr_UnixChild::cancelCall() {
  JXHCONN live = liveConn.load();
  if (!hasThread.load() || live == 0) return;
  JXLONG cc = 0, rc = 0;
  JXCANCEL(live, &cc, &rc);
}

void ZVX_Qmgr_UnixChild::Unmap::operator()(char* p) const {
  if (p) ::munmap(p, length);
}

bool ZVX_Qmgr_UnixChild::setLocalBuffer(long size) {
  if (size <= bufferSize) return true;
  // No message is longer: a larger length is never allocated.
  auto grown = size <= JX_MAX_MSG_LENGTH ? mapUncleared(static_cast<size_t>(size) + kReplyHead + kReplyEnd)
                                         : nullptr;
  if (!grown) {
    dropAllocationFailure("ZVX_Qmgr_UnixChild__LocalBuffer");
    if (DUV1_Sync(&tuBuffer) & DUV1_ERROR)
      DUV1_Printf(&tuBuffer, "Queue manager %s -- buffer of %ld bytes not available", getMsgName(), size);
    return false;
  }
  buffer = std::move(grown);
  bufferSize = size;
  return true;
}

bool ZVX_Qmgr_UnixChild::readLong(JXLONG* value) {
  int32_t v = 0;
  if (!readFromPipe(sizeof v, &v)) return false;
  *value = v;
  return true;
}

void ZVX_Qmgr_UnixChild::writeCodes(JXLONG cc, JXLONG rc) { writeGathered({{&cc, sizeof cc}, {&rc, sizeof rc}}); }

void ZVX_Qmgr_UnixChild::traceCall(const char* text, JXLONG cc, JXLONG rc, int codes) {
  if (!(DUV1_Sync(&tuRun) & DUV1_FLOW)) return;
  if (codes == 2)
    DUV1_Printf(&tuRun, "Queue manager %s -- %s completion code %d, reason code %d\n", getMsgName(), text, cc, rc);
  else if (codes == 1)
    DUV1_Printf(&tuRun, "Queue manager %s -- %s completion code %d\n", getMsgName(), text, cc);
  else
    DUV1_Printf(&tuRun, "Queue manager %s -- %s\n", getMsgName(), text);
}

void ZVX_Qmgr_UnixChild::run() {
  DUV1_Sync(&tuRun);
  servingThread = ::pthread_self();
  hasThread.store(1);
  active.store(1);
  ZVX_Log("zvxaquxc.003", 0, 0, ZVXA133I, "s", getMsgName());
  // A shutdown ends the channel after the request its pending read returns
  // (an immediate one interrupts that read): a stop request that reaches the
  // other channel while this one is between requests still has this
  // channel's own stop request answered.
  for (;;) {
    int op = readOpCode();
    // A shutdown that comes after the read returned (while the request is
    // served, or after its reply was written) finds this channel between
    // requests: the next one is answered. The channel's own stop request
    // ends it once answered.
    const bool stopping = stopFlag.load() != 0;
    bool answered = false;
    if (op == 0) {
      const bool failed = hasTransferError();
      if (!ZVX_Qmgr_MainUnixProcess::isParentAlive() && pZvxaqmux) pZvxaqmux->shutdownProcess(1);
      // End of file, or an input that cannot be read: nothing will come on
      // this channel any more.
      if (failed) {
        if (DUV1_Sync(&tuRun) & DUV1_DETAIL)
          DUV1_Printf(&tuRun, "Queue manager %s -- input pipe ended (errno %d)", getMsgName(), getLastErrno());
        break;
      }
    } else if (op > 0 && op <= 12) {
      {
        // One broken-pipe guard for every write of the reply.
        RequestGuard guard(*this);
        serve(op);
      }
      if (isPeerGone()) {
        // A reply that finds no reader means the agent is gone, as the
        // broken-pipe signal would tell; an input at its end ends the channel.
        if (getLastErrno() == EPIPE && pZvxaqmux) pZvxaqmux->shutdownProcess(1);
        break;
      }
      if (op == 11) break;
      answered = true;
    }
    if ((answered ? stopping : stopFlag.load() != 0) || isEndRequested()) break;
  }
  disconnectAtEnd();
  buffer.reset();
  bufferSize = 0;
  ZVX_Log("zvxaquxc.004", 0, 0, ZVXA135I, "s", getMsgName());
  active.store(0);
  hasThread.store(0);
  if (pZvxaqmux) pZvxaqmux->channelEnded();
}

void ZVX_Qmgr_UnixChild::disconnectAtEnd() {
  if (!connected.load()) return;
  JXLONG cc = kReasonPreset, rc = kReasonPreset;
  liveConn.store(0);
  ZVX_ChildJX.disc(&hconn, &cc, &rc);
  if (DUV1_Sync(&tuRun) & DUV1_FLOW)
    DUV1_Printf(&tuRun, "Queue manager %s -- Cleanup disconnect completion code %d, reason code %d\n", getMsgName(), cc,
                rc);
  connected.store(0);
}

void ZVX_Qmgr_UnixChild::serve(int op) {
  switch (op) {
    case 1:
      doConnect();
      break;
    case 2:
      doDisconnect();
      break;
    case 3:
      doOpen();
      break;
    case 4:
      doClose();
      break;
    case 5:
      doGet();
      break;
    case 6:
      doPut(false);
      break;
    case 7:
      doPut(true);
      break;
    case 8:
      doInquire();
      break;
    case 9:
      doCommit(true);
      break;
    case 10:
      doCommit(false);
      break;
    case 11:
      doStop();
      break;
    case 12:
      doNoop();
      break;
    default:
      break;
  }
}

void ZVX_Qmgr_UnixChild::doConnect() {
  JXLONG cc = kReasonPreset, rc = kReasonPreset;
  char name[kNameField + 1];
  const bool ok = readFromPipe(kNameField, name);
  name[kNameField] = '\0';
  JXHCONN handle = hconn;
  traceCall("JXCONN", 0, 0, 0);
  if (ok) {
    JXHCONN fresh = JXHC_UNUSABLE_HCONN;
    ZVX_ChildJX.conn(name, &fresh, &cc, &rc);
    handle = fresh;
  }
  traceCall("Connect", cc, rc, 2);
  if (ok && rc == 0) {
    // The latest connection replaces an earlier one, which is not left open.
    if (connected.load() && hconn != handle) {
      JXLONG dcc, drc;
      ZVX_ChildJX.disc(&hconn, &dcc, &drc);
    }
    hconn = handle;
    liveConn.store(handle);
    connected.store(1);
  }
  writeToPipe(sizeof handle, &handle);
  writeCodes(cc, rc);
}

void ZVX_Qmgr_UnixChild::doDisconnect() {
  JXLONG cc = kReasonPreset, rc = kReasonPreset;
  traceCall("JXDISC", 0, 0, 0);
  liveConn.store(0);
  ZVX_ChildJX.disc(&hconn, &cc, &rc);
  connected.store(0);
  traceCall("Disconnect", cc, rc, 2);
  writeToPipe(sizeof hconn, &hconn);
  writeCodes(cc, rc);
}

void ZVX_Qmgr_UnixChild::doOpen() {
  JXLONG cc = kReasonPreset, rc = kReasonPreset;
  JXOD od;
  JXLONG options = 0;
  JXHOBJ hobj = 0;
  bool ok = readFromPipe(sizeof od, &od);
  ok = readLong(&options) && ok;
  traceCall("JXOPEN", 0, 0, 0);
  if (ok) ZVX_ChildJX.open(hconn, &od, options, &hobj, &cc, &rc);
  traceCall("Open", cc, rc, 2);
  writeToPipe(sizeof od, &od);
  writeToPipe(sizeof hobj, &hobj);
  writeCodes(cc, rc);
}

void ZVX_Qmgr_UnixChild::doClose() {
  JXLONG cc = kReasonPreset, rc = kReasonPreset;
  JXHOBJ hobj = 0;
  JXLONG options = 0;
  bool ok = readLong(&hobj);
  ok = readLong(&options) && ok;
  traceCall("JXCLOSE", 0, 0, 0);
  if (ok) ZVX_ChildJX.close(hconn, &hobj, options, &cc, &rc);
  traceCall("Close", cc, rc, 2);
  writeToPipe(sizeof hobj, &hobj);
  writeCodes(cc, rc);
}

void ZVX_Qmgr_UnixChild::doGet() {
  JXLONG cc = kReasonPreset, rc = kReasonPreset;
  JXHOBJ hobj = 0;
  JXMD md;
  JXGMO gmo;
  JXLONG wanted = 0;
  static_assert(sizeof hobj == 4 && sizeof wanted == 4, "32-bit fields on the pipe");
  // The request's fields arrive in one write: one read takes them.
  const size_t fields = sizeof hobj + sizeof md + sizeof gmo + sizeof wanted;
  const bool ok =
      readScattered({{&hobj, sizeof hobj}, {&md, sizeof md}, {&gmo, sizeof gmo}, {&wanted, sizeof wanted}}) ==
      static_cast<long>(fields);
  traceCall("JXGET", 0, 0, 0);
  JXLONG length = wanted <= kSmallGet ? wanted : kSmallGet;
  JXLONG dataLength = 0;
  JXLONG returned = 0;
  if (ok && wanted >= 0) {
    // The agent's own options come back as they were sent; the accept-
    // truncated option is only ever added for one call. A short wanted
    // length takes what fits at once; a first small call for a longer one
    // never takes a message truncated, so that no message is lost.
    const JXLONG agentOptions = gmo.Options;
    gmo.Options = wanted <= kSmallGet ? (agentOptions | JXGMO_ACCEPT_TRUNCATED_MSG)
                                      : (agentOptions & ~JXGMO_ACCEPT_TRUNCATED_MSG);
    bool haveBuffer = true;
    // At most two calls: the first with min(wanted, 4096), then, for a
    // truncated message, one with its exact length or the wanted length.
    for (int call = 0; call < 2; ++call) {
      if (!setLocalBuffer(length)) {
        cc = JXCC_FAILED;
        rc = kReasonAllocation;
        haveBuffer = false;
        break;
      }
      char none = 0;
      ZVX_ChildJX.get(hconn, hobj, &md, &gmo, length, buffer ? buffer.get() : &none, &dataLength, &cc, &rc);
      const bool truncated = rc == JXRC_TRUNCATED_MSG_FAILED || rc == JXRC_TRUNCATED_MSG_ACCEPTED;
      if (!truncated || length >= wanted || call == 1) break;
      if (dataLength < wanted) {
        // Still queued; it now fits exactly.
        length = dataLength;
        gmo.Options = agentOptions;
      } else {
        length = wanted;
        gmo.Options = agentOptions | JXGMO_ACCEPT_TRUNCATED_MSG;
      }
    }
    gmo.Options = agentOptions;
    // A failed call, or a buffer that could not grow, takes no data.
    if (haveBuffer && cc != JXCC_FAILED) returned = std::max<JXLONG>(0, std::min(length, dataLength));
  }
  traceCall("Get", cc, rc, 2);
  const size_t data = returned > 0 ? static_cast<size_t>(returned) : 0;
  if (data == 0) {
    writeGatheredLarge({{&md, sizeof md},
                        {&gmo, sizeof gmo},
                        {&returned, sizeof returned},
                        {&dataLength, sizeof dataLength},
                        {&cc, sizeof cc},
                        {&rc, sizeof rc}});
    return;
  }
  // The whole reply in as few calls as the pipe has room for, its pages lent
  // rather than copied: the head and the end behind the data in the buffer.
  static_assert(kReplyHead == sizeof md + sizeof gmo + sizeof returned, "the head's fields");
  char* head = buffer.get() + bufferSize;
  char* end = head + kReplyHead;
  std::memcpy(head, &md, sizeof md);
  std::memcpy(head + sizeof md, &gmo, sizeof gmo);
  std::memcpy(head + sizeof md + sizeof gmo, &returned, sizeof returned);
  const JXLONG codes[3] = {dataLength, cc, rc};
  std::memcpy(end, codes, sizeof codes);
  writeGatheredLent({{head, kReplyHead}, {buffer.get(), data}, {end, kReplyEnd}});
}

void ZVX_Qmgr_UnixChild::doPut(bool putOne) {
  JXLONG cc = kReasonPreset, rc = kReasonPreset;
  JXOD od;
  JXHOBJ hobj = 0;
  JXMD md;
  JXPMO pmo;
  JXLONG length = 0;
  static_assert(sizeof hobj == 4 && sizeof length == 4, "32-bit fields on the pipe");
  const iovec first = putOne ? iovec{&od, sizeof od} : iovec{&hobj, sizeof hobj};
  const size_t fields = first.iov_len + sizeof md + sizeof pmo + sizeof length;
  const bool ok = readScattered({first, {&md, sizeof md}, {&pmo, sizeof pmo}, {&length, sizeof length}}) ==
                  static_cast<long>(fields);
  traceCall(putOne ? "JXPUT1" : "JXPUT", 0, 0, 0);
  if (ok && length >= 0) {
    if (!setLocalBuffer(length)) {
      cc = JXCC_FAILED;
      rc = kReasonAllocation;
      // The data is taken from the pipe so that the next opcode is found.
      trashPipeData(length);
    } else if (length == 0 || readFromPipe(length, buffer.get())) {
      char none = 0;
      const void* data = buffer ? buffer.get() : &none;
      if (putOne)
        ZVX_ChildJX.put1(hconn, &od, &md, &pmo, length, data, &cc, &rc);
      else
        ZVX_ChildJX.put(hconn, hobj, &md, &pmo, length, data, &cc, &rc);
    }
  }
  traceCall(putOne ? "Put1" : "Put", cc, rc, 2);
  writeToPipe(sizeof md, &md);
  writeToPipe(sizeof pmo, &pmo);
  writeCodes(cc, rc);
}

void ZVX_Qmgr_UnixChild::doInquire() {
  JXLONG cc = kReasonPreset, rc = kReasonPreset;
  JXHOBJ hobj = 0;
  JXLONG counts[3] = {0, 0, 0};  // selector bytes, integer-attribute bytes, character length
  std::unique_ptr<JXLONG[]> longs[2];
  std::unique_ptr<char[]> chars;
  void* arrays[3] = {nullptr, nullptr, nullptr};  // observe longs and chars
  static const char* const kWhere[3] = {"ZVX_Qmgr_UnixChild__SelectorArray", "ZVX_Qmgr_UnixChild__IntAttrArray",
                                        "ZVX_Qmgr_UnixChild__CharAttrs"};
  bool ok = readLong(&hobj);
  for (int i = 0; i < 3; ++i) {
    JXLONG n = 0;
    if (!readLong(&n)) {
      ok = false;
      break;
    }
    if (n < 0) {
      // A negative length is refused: nothing follows it.
      ok = false;
      failTransfers();
      break;
    }
    counts[i] = n;
    if (n == 0) continue;
    // No inquiry is longer than a message: a larger array is never allocated.
    if (n > JX_MAX_MSG_LENGTH)
      arrays[i] = nullptr;
    else if (i < 2)
      arrays[i] = (longs[i] = allocUncleared<JXLONG>((static_cast<size_t>(n) + 3) / 4)).get();
    else
      arrays[i] = (chars = allocUncleared<char>(static_cast<size_t>(n))).get();
    if (!arrays[i]) {
      dropAllocationFailure(kWhere[i]);
      trashPipeData(n);
      counts[i] = 0;
      continue;
    }
    if (!readFromPipe(n, arrays[i])) ok = false;
  }
  traceCall("JXINQ", 0, 0, 0);
  if (ok) {
    ZVX_ChildJX.inq(hconn, hobj, static_cast<JXLONG>(static_cast<uint32_t>(counts[0]) / 4),
                    static_cast<const JXLONG*>(arrays[0]), static_cast<JXLONG>(static_cast<uint32_t>(counts[1]) / 4),
                    static_cast<JXLONG*>(arrays[1]), counts[2], static_cast<char*>(arrays[2]), &cc, &rc);
  } else {
    counts[1] = counts[2] = 0;
  }
  traceCall("Inquire", cc, rc, 2);
  writeToPipe(sizeof counts[1], &counts[1]);
  if (counts[1]) writeToPipe(counts[1], arrays[1]);
  writeToPipe(sizeof counts[2], &counts[2]);
  if (counts[2]) writeToPipe(counts[2], arrays[2]);
  writeCodes(cc, rc);
}

void ZVX_Qmgr_UnixChild::doCommit(bool commit) {
  JXLONG cc = kReasonPreset, rc = kReasonPreset;
  traceCall(commit ? "JXCMIT" : "JXBACK", 0, 0, 0);
  if (commit)
    ZVX_ChildJX.cmit(hconn, &cc, &rc);
  else
    ZVX_ChildJX.back(hconn, &cc, &rc);
  traceCall(commit ? "Commit" : "Backout", cc, rc, 2);
  writeCodes(cc, rc);
}

void ZVX_Qmgr_UnixChild::doStop() {
  traceCall("STOP", 0, 0, 0);
  if (pZvxaqmux)
    pZvxaqmux->shutdownProcess(0);
  else
    stopFlag.store(1);
  JXLONG cc = 0;
  traceCall("Stop", cc, 0, 1);
  writeToPipe(sizeof cc, &cc);
}

void ZVX_Qmgr_UnixChild::doNoop() {
  traceCall("NOOP", 0, 0, 0);
  ZVX_Time::sleepMillis(ZVX_Timing::kChildNoOpSleep);
  traceCall("No-op completion", 0, 0, 0);
}
