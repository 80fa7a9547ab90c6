/*
 * Carries out queue manager operations by sending them through a pipe to a child process and
 * reading the results back. An operation runs from begin, which writes the opcode, through its
 * fields and reply parts, to finish, which looks for transfer errors. Only the fixed order tells
 * the parts apart, so a short or senseless reply ends the channel through markDead, and begin
 * refuses later requests. Results stay in completionCode and reason. startChild ties two of these
 * objects to one child, whose exit status childHasEnded or endChild collects.
 */
#include "zvx_qmgr_unixparent.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <zvxfw/duv1.h>

#include "zvx_trace.h"
#include "zvx_agent_link.h"
#include "zvx_jx_message.h"
#include "zvx_qmgr_reasons.h"
#include "zvx_time.h"

namespace {

ZVX_TRACE_UNIT(tuCtor, "ZVX_Qmgr_UnixParent::ZVX_Qmgr_UnixParent");
// Shared by the request methods and their helpers, so the trace lines name the operation
// themselves.
ZVX_TRACE_UNIT(tuOp, "ZVX_Qmgr_UnixParent");
ZVX_TRACE_UNIT(tuStart, "ZVX_Qmgr_UnixParent::startChild");
ZVX_TRACE_UNIT(tuEnd, "ZVX_Qmgr_UnixParent::endChild");

constexpr int kNameField = 48;

// A name into a 48-byte structure field: NUL-padded, at most 48 characters.
void nameField(char* field, const char* name) {
  // A name of 48 characters fills the field and leaves no NUL, so readers must bound it with
  // strnlen, as open does.
  std::memset(field, 0, kNameField);
  if (name) std::memcpy(field, name, strnlen(name, kNameField));
}

// Limits instead of wrapping: where long has 64 bits, 3000000000 is sent as 2147483647 and not as
// a negative number.
int32_t toWire(long v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// Decimal digits of a non-negative number into buf (async-signal-safe).
size_t formatUnsigned(char* buf, size_t size, unsigned long v) {
  // Digits come out lowest first: 127 is stored as 7, 2, 1 and then copied in reverse. The 24
  // bytes have room for the 20 digits of the largest 64-bit value. No NUL is added, and a short
  // buffer loses the low digits.
  char tmp[24];
  size_t n = 0;
  do {
    tmp[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v && n < sizeof tmp);
  size_t out = 0;
  while (n && out < size) buf[out++] = tmp[--n];
  return out;
}

// Goes on after partial writes and interrupted calls. On any other failure it returns silently,
// because the forked process that calls it has nowhere else to report.
void writeAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    n -= static_cast<size_t>(w);
  }
}

}  // namespace

ZVX_Qmgr_UnixParent::ZVX_Qmgr_UnixParent(const char* name) : qmgrName(name ? name : "") {
  ZVX_TraceScope trace(&tuCtor);
}

ZVX_Qmgr_UnixParent::~ZVX_Qmgr_UnixParent() = default;

const char* ZVX_Qmgr_UnixParent::getMsgName() { return qmgrName; }

int ZVX_Qmgr_UnixParent::isShutdown() { return pZVXAgentLink ? pZVXAgentLink->isShutdown() : 0; }

// Test and change from 1 to 0 are one atomic step, so of several threads asking at once just one
// gets true.
bool ZVX_Qmgr_UnixParent::checkIfAvailable() {
  int expected = 1;
  return available.compare_exchange_strong(expected, 0);
}

// After true the caller must end with finish, which drops the guard; after false it must skip both
// the transfers and finish. With presetReason false, the reason of the previous request stays.
bool ZVX_Qmgr_UnixParent::begin(int opCode, bool presetReason, std::initializer_list<iovec> fields) {
  // Set before the dead test, because callers return completionCode == 0 even after a refusal and
  // must not report the result of an earlier request.
  completionCode = kReasonPreset;
  if (presetReason) reason = kReasonPreset;
  if (dead.load()) return false;
  // One broken-pipe guard for every write of the request, until finish.
  requestGuard.emplace(*this);
  // A failed opcode write is seen by finish (the error flag stays set).
  if (fields.size() == 0)
    writeOpCode(opCode);
  else
    writeOpCodeWith(opCode, fields);
  return true;
}

// The operations do not check every send and read; a failure among them is noticed here, after the
// last read.
void ZVX_Qmgr_UnixParent::finish(const char* operation) {
  requestGuard.reset();
  if (hasTransferError() || isPeerGone()) markDead();
  DUV1_Unit* unit = &tuOp;
  if (DUV1_Sync(unit) & DUV1_DETAIL)
    DUV1_Printf(unit, "Queue manager %s -- %s completion code %ld, reason code %ld%s", qmgrName, operation,
                completionCode, reason, dead.load() ? " (channel dead)" : "");
}

// The exchange lets the kill happen once per object, and not at all after shutdownConnection has
// set dead. startChild gives both of its objects the same pid, so ending the child here takes the
// other channel's partner away too.
void ZVX_Qmgr_UnixParent::markDead() {
  failTransfers();
  if (dead.exchange(1)) return;
  connected = 0;
  pid_t pid = childPid.load();
  // The other end may be in the middle of a request: it cannot be brought
  // back into step, so the child is ended; its connection reaps it.
  if (pid > 0) ::kill(pid, SIGKILL);
  DUV1_Unit* unit = &tuOp;
  if (DUV1_Sync(unit) & DUV1_ERROR)
    DUV1_Printf(unit, "Queue manager %s -- pipe channel dead (errno %d), child %d ended", qmgrName, getLastErrno(),
                static_cast<int>(pid));
}

bool ZVX_Qmgr_UnixParent::sendBytes(int length, const void* buffer) {
  // Nobody reads the rest of a request whose child has gone.
  if (isPeerGone()) return false;
  return writeToPipe(length, buffer);
}

// Sent as four bytes in host byte order, which suits two processes on the same machine.
bool ZVX_Qmgr_UnixParent::sendInt(long value) {
  int32_t v = toWire(value);
  return sendBytes(sizeof v, &v);
}

// On a failed read *value is left alone, so callers test the result before using it.
bool ZVX_Qmgr_UnixParent::readInt(int32_t* value) {
  int32_t v = 0;
  if (!readFromPipe(sizeof v, &v)) return false;
  *value = v;
  return true;
}

// If the completion code does not arrive, both presets stay; if just the reason is missing, the
// completion code is stored and the reason keeps its preset.
void ZVX_Qmgr_UnixParent::readStatus() {
  int32_t cc = 0;
  int32_t rc = 0;
  if (!readInt(&cc)) return;
  const bool haveReason = readInt(&rc);
  takeStatus(cc, haveReason, rc);
}

void ZVX_Qmgr_UnixParent::takeStatus(int32_t cc, bool haveReason, int32_t rc) {
  // Codes no queue manager gives: the reply is not what the request expects and
  // the channel is out of step, so it is given up as for a short read.
  if (!ZVX_IsJXCompletionCode(cc) || (haveReason && !ZVX_IsJXReason(rc))) {
    completionCode = kReasonPreset;
    reason = kReasonPreset;
    DUV1_Unit* unit = &tuOp;
    if (DUV1_Sync(unit) & DUV1_ERROR)
      DUV1_Printf(unit, "Queue manager %s -- reply with completion code %d, reason code %d is not valid", qmgrName,
                  static_cast<int>(cc), static_cast<int>(rc));
    markDead();
    return;
  }
  completionCode = cc;
  if (haveReason) reason = rc;
}

// For operations that send nothing but the opcode and get nothing but the two codes back.
bool ZVX_Qmgr_UnixParent::simpleRequest(int opCode, const char* operation) {
  ZVX_TraceScope trace(&tuOp);
  if (begin(opCode)) {
    readStatus();
    finish(operation);
  }
  return completionCode == 0;
}

// The length goes first in any case, so a null or empty message is sent as a lone 0 with no data
// after it.
void ZVX_Qmgr_UnixParent::sendMessage(ZVX_JX_Message* message) {
  int32_t length = message ? static_cast<int32_t>(std::min<uint32_t>(message->messageLength(), INT32_MAX)) : 0;
  sendInt(length);
  if (length > 0) sendBytes(length, message->bufferPointer());
}

// Reads descriptor, put options and codes in that order. The result says only whether *backPmo was
// filled; whether the put worked is in completionCode. The message takes over the returned
// descriptor fields even when the put failed.
bool ZVX_Qmgr_UnixParent::readPutReply(ZVX_JX_Message* message, JXPMO* backPmo) {
  JXMD backMd;
  bool haveMd = readFromPipe(sizeof backMd, &backMd);
  bool havePmo = readFromPipe(sizeof *backPmo, backPmo);
  readStatus();
  if (haveMd) setMessageFields(backMd, message);
  return havePmo;
}

// Starts from the defaults and copies chosen fields, so the rest, such as PutDate and PutTime, are
// sent with default values. A null message gives a plain default descriptor.
void ZVX_Qmgr_UnixParent::setMQMD(JXMD& md, ZVX_JX_Message* message) {
  md = JXMD_DEFAULT;
  if (!message) return;
  JXMD m;
  message->descriptor(m);
  md.Report = m.Report;
  md.MsgType = m.MsgType;
  md.Expiry = m.Expiry;
  md.Encoding = m.Encoding;
  md.CodedCharSetId = m.CodedCharSetId;
  std::memcpy(md.Format, m.Format, sizeof md.Format);
  md.Priority = m.Priority;
  md.Persistence = m.Persistence;
  std::memcpy(md.MsgId, m.MsgId, sizeof md.MsgId);
  std::memcpy(md.CorrelId, m.CorrelId, sizeof md.CorrelId);
  std::memcpy(md.ReplyToQ, m.ReplyToQ, sizeof md.ReplyToQ);
  std::memcpy(md.ReplyToQMgr, m.ReplyToQMgr, sizeof md.ReplyToQMgr);
  std::memcpy(md.UserIdentifier, m.UserIdentifier, sizeof md.UserIdentifier);
}

void ZVX_Qmgr_UnixParent::setMessageFields(const JXMD& md, ZVX_JX_Message* message) {
  if (!message) return;
  JXMD m;
  // The message's present descriptor is read first so that fields not copied below, such as
  // Expiry, Priority and ReplyToQ, keep their values.
  message->descriptor(m);
  m.Report = md.Report;
  m.MsgType = md.MsgType;
  m.Encoding = md.Encoding;
  m.CodedCharSetId = md.CodedCharSetId;
  std::memcpy(m.Format, md.Format, sizeof m.Format);
  std::memcpy(m.MsgId, md.MsgId, sizeof m.MsgId);
  std::memcpy(m.CorrelId, md.CorrelId, sizeof m.CorrelId);
  std::memcpy(m.PutDate, md.PutDate, sizeof m.PutDate);
  std::memcpy(m.PutTime, md.PutTime, sizeof m.PutTime);
  message->setDescriptor(m);
}

bool ZVX_Qmgr_UnixParent::connect() {
  ZVX_TraceScope trace(&tuOp);
  if (begin(kOpConnect)) {
    char name[kNameField];
    // The connect name is padded with blanks, unlike the NUL-padded fields that nameField fills,
    // and 48 bytes are sent whatever its length.
    std::memset(name, ' ', sizeof name);
    std::memcpy(name, qmgrName, strnlen(qmgrName, kNameField));
    sendBytes(sizeof name, name);
    int32_t v;
    if (readInt(&v)) connectionHandle = v;
    readStatus();
    finish("Connect");
  }
  if (completionCode == 0) connected = 1;
  return completionCode == 0;
}

bool ZVX_Qmgr_UnixParent::disconnect() {
  ZVX_TraceScope trace(&tuOp);
  if (begin(kOpDisconnect)) {
    int32_t v;
    if (readInt(&v)) connectionHandle = v;
    readStatus();
    finish("Disconnect");
  }
  // Cleared whatever the reply was, so a failed disconnect also leaves the object unconnected.
  connected = 0;
  return completionCode == 0;
}

bool ZVX_Qmgr_UnixParent::open(const char* name, const char* model, long options, long* hobj, char* resolvedName) {
  ZVX_TraceScope trace(&tuOp);
  if (begin(kOpOpen)) {
    JXOD od = JXOD_DEFAULT;
    // With a model, the model is the object to open and name becomes the name wanted for the
    // dynamic queue; the name really given comes back in ObjectName.
    if (model) {
      nameField(od.ObjectName, model);
      nameField(od.DynamicQName, name);
    } else {
      nameField(od.ObjectName, name);
    }
    sendBytes(sizeof od, &od);
    sendInt(options);
    JXOD back;
    bool haveOd = readFromPipe(sizeof back, &back);
    int32_t v;
    // The handle is read before hobj is tested, because its four bytes must leave the pipe even if
    // the caller does not want them.
    if (readInt(&v) && hobj) *hobj = v;
    readStatus();
    if (haveOd && resolvedName) {
      // resolvedName needs room for 49 bytes: up to 48 characters and the NUL.
      size_t n = strnlen(back.ObjectName, kNameField);
      std::memcpy(resolvedName, back.ObjectName, n);
      resolvedName[n] = '\0';
    }
    finish("Open");
  }
  return completionCode == 0;
}

bool ZVX_Qmgr_UnixParent::close(long* hobj, long options) {
  ZVX_TraceScope trace(&tuOp);
  if (begin(kOpClose)) {
    sendInt(hobj ? *hobj : 0);
    sendInt(options);
    int32_t v;
    if (readInt(&v) && hobj) *hobj = v;
    readStatus();
    finish("Close");
  }
  return completionCode == 0;
}

bool ZVX_Qmgr_UnixParent::get(long* hobj, JXGMO* gmo, ZVX_JX_Message* message, int bufferLength) {
  ZVX_TraceScope trace(&tuOp);
  bool stored = true;
  if (message) message->clearMessage();
  JXMD md;
  setMQMD(md, message);
  // A copy is sent, so the caller's options change only if a complete set comes back.
  JXGMO sentGmo = gmo ? *gmo : JXGMO_DEFAULT;
  int32_t handle = toWire(hobj ? *hobj : 0), length = toWire(bufferLength);
  // The whole request in one write.
  if (begin(kOpGet, true,
            {{&handle, sizeof handle}, {&md, sizeof md}, {&sentGmo, sizeof sentGmo}, {&length, sizeof length}})) {
    // Each part of the reply is taken as far as it came.
    JXMD backMd;
    JXGMO backGmo;
    int32_t n = 0;
    // The count of bytes read shows which leading parts are complete: a reply cut off inside the
    // options still yields its descriptor.
    const long head = readScattered({{&backMd, sizeof backMd}, {&backGmo, sizeof backGmo}, {&n, sizeof n}});
    const bool haveMd = head >= static_cast<long>(sizeof backMd);
    const bool haveGmo = head >= static_cast<long>(sizeof backMd + sizeof backGmo);
    // The data length and the codes that end the reply; -1 while not read.
    int32_t tail[3] = {0, 0, 0};
    long tailRead = -1;
    if (head == static_cast<long>(sizeof backMd + sizeof backGmo + sizeof n)) {
      // The child never returns more than was asked for; anything else
      // cannot be trusted to be in step.
      if (n < 0 || n > std::max(bufferLength, 0)) {
        if (trace.error())
          DUV1_Printf(trace.get(), "Queue manager %s -- get reply with %d bytes for a buffer of %d", qmgrName, n,
                      bufferLength);
        markDead();
        n = 0;
      } else if (n > 0 && message && message->resizeBuffer(static_cast<uint32_t>(n)) && message->bufferPointer()) {
        // Straight into the message with the end of the reply, in calls as
        // large as what is still missing.
        const long got = readScattered({{message->bufferPointer(), static_cast<size_t>(n)}, {tail, sizeof tail}});
        // The length is set only once the whole body has arrived.
        if (got >= n) message->setMessageLength(static_cast<uint32_t>(n));
        // What was read beyond the body belongs to the tail. With n 100, got 112 gives 12, all
        // three numbers; 108 gives 8, no reason code; 60 gives 0, which also stops the separate
        // read below from trying again.
        tailRead = std::max(0L, got - n);
      } else if (n > 0) {
        // There is no message to fill or no memory for it, but the data must still leave the pipe,
        // or its first bytes would be taken for the tail.
        trashPipeData(n);
        stored = false;
      }
    }
    // Still -1 when no body was read into the message, so the tail is fetched by itself.
    if (tailRead < 0) tailRead = readScattered({{tail, sizeof tail}});
    int32_t dataLength = tailRead >= 4 ? tail[0] : 0;
    // The tail is three 4-byte numbers: 8 bytes reach through the completion code and 12 through
    // the reason.
    if (tailRead >= 8) takeStatus(tail[1], tailRead >= 12, tail[2]);
    if (haveMd) setMessageFields(backMd, message);
    if (haveGmo && gmo) *gmo = backGmo;
    if (message && dataLength >= 0) message->setTotalMessageLength(static_cast<uint32_t>(dataLength));
    finish("Get");
    // Done after finish, so the trace shows the child's codes while the caller learns that the
    // data was dropped. On a dead channel the codes are left as they are.
    if (!stored && !isDead()) {
      completionCode = 2;
      reason = kReasonAllocation;
    }
  }
  return completionCode == 0 && stored;
}

bool ZVX_Qmgr_UnixParent::put(long* hobj, JXPMO* pmo, ZVX_JX_Message* message) {
  ZVX_TraceScope trace(&tuOp);
  if (begin(kOpPut)) {
    JXMD md;
    setMQMD(md, message);
    JXPMO sentPmo = pmo ? *pmo : JXPMO_DEFAULT;
    sendInt(hobj ? *hobj : 0);
    sendBytes(sizeof md, &md);
    sendBytes(sizeof sentPmo, &sentPmo);
    sendMessage(message);
    JXPMO backPmo;
    // The reply is read in full before pmo is tested, so a caller without options does not upset
    // the order.
    if (readPutReply(message, &backPmo) && pmo) *pmo = backPmo;
    finish("Put");
  }
  return completionCode == 0;
}

bool ZVX_Qmgr_UnixParent::put1(const char* queueName, JXPMO* pmo, ZVX_JX_Message* message, const char* alternateUser) {
  ZVX_TraceScope trace(&tuOp);
  if (begin(kOpPut1)) {
    JXOD od = JXOD_DEFAULT;
    nameField(od.ObjectName, queueName);
    JXPMO sentPmo = pmo ? *pmo : JXPMO_DEFAULT;
    if (message || alternateUser) {
      // A non-empty alternateUser wins, then the message's own user; if both are empty, the put
      // goes out without an alternate user.
      IjxStr user = (alternateUser && *alternateUser) ? IjxStr(alternateUser) : message ? message->userId() : IjxStr();
      if (!user.isEmpty()) {
        // Only this put carries the alternate user; the caller's options stay.
        std::memset(od.AlternateUserId, ' ', sizeof od.AlternateUserId);
        std::memcpy(od.AlternateUserId, user.text(), std::min<size_t>(user.length(), sizeof od.AlternateUserId));
        sentPmo.Options |= JXPMO_ALTERNATE_USER_AUTHORITY;
      }
    }
    JXMD md;
    setMQMD(md, message);
    sendBytes(sizeof od, &od);
    sendBytes(sizeof md, &md);
    sendBytes(sizeof sentPmo, &sentPmo);
    sendMessage(message);
    JXPMO backPmo;
    if (readPutReply(message, &backPmo) && pmo) {
      // The options that come back may hold the alternate-user flag added for this put, so the
      // caller's own value is put back.
      JXLONG keep = pmo->Options;
      *pmo = backPmo;
      pmo->Options = keep;
    }
    finish("Put1");
  }
  return completionCode == 0;
}

bool ZVX_Qmgr_UnixParent::inquire(long* hobj, long selectorCount, long* selectors, long* intCount, long* intAttrs,
                                  long* charLength, char* charAttrs) {
  ZVX_TraceScope trace(&tuOp);
  if (begin(kOpInquire)) {
    // Counts are sent as byte lengths in 32 bits, so they stop at INT32_MAX / 4: 536870911 entries
    // make 2147483644 bytes, which still fits. A missing array counts as 0 entries.
    const long selectorsN = selectors ? std::clamp<long>(selectorCount, 0, INT32_MAX / 4) : 0;
    const long intCapacity = (intCount && intAttrs) ? std::clamp<long>(*intCount, 0, INT32_MAX / 4) : 0;
    const long charCapacity = (charLength && charAttrs) ? std::clamp<long>(*charLength, 0, INT32_MAX) : 0;
    // One buffer, sized for the larger array, converts the selectors first and then the integers.
    std::vector<int32_t> wire(static_cast<size_t>(std::max(selectorsN, intCapacity)));
    sendInt(hobj ? *hobj : 0);
    for (long i = 0; i < selectorsN; ++i) wire[static_cast<size_t>(i)] = toWire(selectors[i]);
    sendInt(selectorsN * 4);
    if (selectorsN) sendBytes(static_cast<int>(selectorsN * 4), wire.data());
    for (long i = 0; i < intCapacity; ++i) wire[static_cast<size_t>(i)] = toWire(intAttrs[i]);
    sendInt(intCapacity * 4);
    if (intCapacity) sendBytes(static_cast<int>(intCapacity * 4), wire.data());
    sendInt(charCapacity);
    if (charCapacity) sendBytes(static_cast<int>(charCapacity), charAttrs);
    // The reply is taken up to what the caller's arrays hold; the rest is read and dropped.
    int32_t intBytes = 0;
    if (readInt(&intBytes)) {
      if (intBytes < 0) {
        markDead();
      } else {
        // With 20 bytes in the reply and room for 3 integers, 12 bytes are read and 8 dropped.
        // Bytes past the last whole integer are dropped too: 10 bytes give 2 integers and leave 2.
        long take = std::min<long>(intBytes / 4, intCapacity);
        // Read into a separate array because long may be wider than the 4 bytes sent, and so that
        // a short read leaves intAttrs unchanged.
        std::vector<int32_t> back(static_cast<size_t>(take));
        if (take && readFromPipe(static_cast<int>(take * 4), back.data()))
          for (long i = 0; i < take; ++i) intAttrs[i] = back[static_cast<size_t>(i)];
        trashPipeData(intBytes - static_cast<int32_t>(take * 4));
        // The count becomes the number of entries stored, not the number the child offered.
        if (intCount && !hasTransferError()) *intCount = take;
      }
    }
    int32_t chars = 0;
    if (readInt(&chars)) {
      if (chars < 0) {
        markDead();
      } else {
        long take = std::min<long>(chars, charCapacity);
        // No NUL is added, so *charLength alone marks the end of the text.
        if (take) readFromPipe(static_cast<int>(take), charAttrs);
        trashPipeData(chars - static_cast<int32_t>(take));
        if (charLength && !hasTransferError()) *charLength = take;
      }
    }
    readStatus();
    finish("Inquire");
  }
  return completionCode == 0;
}

bool ZVX_Qmgr_UnixParent::commit() { return simpleRequest(kOpCommit, "Commit"); }

bool ZVX_Qmgr_UnixParent::backout() { return simpleRequest(kOpBackout, "Backout"); }

bool ZVX_Qmgr_UnixParent::shutdownConnection() {
  ZVX_TraceScope trace(&tuOp);
  // The reply to a stop is a single number, the completion code. No reason comes, so the earlier
  // one is kept.
  if (begin(kOpStop, false)) {
    int32_t v;
    if (readInt(&v)) completionCode = v;
    finish("Stop");
    // The child serves nothing more on this channel.
    dead.store(1);
  }
  connected = 0;
  return completionCode == 0;
}

// No reply is read and the codes stay untouched. The result is true even for a dead channel; a
// failed write shows only in the dead flag.
bool ZVX_Qmgr_UnixParent::issueNoop() {
  ZVX_TraceScope trace(&tuOp);
  if (dead.load()) return true;
  writeOpCode(kOpNoop);
  if (hasTransferError() || isPeerGone()) markDead();
  return true;
}

// ---- The child program ----

std::string ZVX_Qmgr_UnixParent::childProgramPath(std::string* rejected) {
  if (rejected) rejected->clear();
  // An absolute path in the environment wins. A relative one is handed back through rejected, and
  // the search goes on beside the running executable.
  const char* setting = std::getenv("ZVX_AQMUX_PATH");
  if (setting && *setting) {
    if (setting[0] == '/') return setting;
    if (rejected) *rejected = setting;
    DUV1_Unit* unit = &tuStart;
    if (DUV1_Sync(unit) & DUV1_ERROR)
      DUV1_Printf(unit, "ZVX_AQMUX_PATH \"%s\" is not an absolute path; not used", setting);
  }
  char self[PATH_MAX];
  // readlink adds no NUL, so one byte is kept free for it.
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return std::string();
  self[n] = '\0';
  std::string path(self);
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  // For an executable /opt/app/bin/agent this gives /opt/app/bin/zvxaqmux.
  return path.substr(0, slash + 1) + "zvxaqmux";
}

// A positive result means the fork worked, not that the program runs: a failed exec shows up later
// as exit status 127. On -1, errorNumber tells why and neither object has been changed.
pid_t ZVX_Qmgr_UnixParent::startChild(const char* qmgr, ZVX_Qmgr_UnixParent* primary, ZVX_Qmgr_UnixParent* secondary,
                                      int* errorNumber) {
  ZVX_TraceScope trace(&tuStart);
  if (errorNumber) *errorNumber = 0;
  if (!primary || !secondary) {
    if (errorNumber) *errorNumber = EINVAL;
    return -1;
  }
  // This order is also the order of the descriptor numbers on the child's command line.
  const int keep[4] = {primary->getChildInputPipe(), primary->getChildOutputPipe(), secondary->getChildInputPipe(),
                       secondary->getChildOutputPipe()};
  for (int fd : keep)
    if (fd < 0) {
      if (errorNumber) *errorNumber = EBADF;
      return -1;
    }
  // Everything the new process needs is prepared before the fork: after it,
  // only async-signal-safe calls are made.
  const std::string program = childProgramPath();
  std::vector<std::string> args = {"zvxaqmux", qmgr ? qmgr : ""};
  for (int fd : keep) args.push_back(std::to_string(fd));
  std::vector<char*> argv;
  // argv points into the strings of args, so args must not change from here on.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string failure =
      "zvxaqmux: cannot execute " + (program.empty() ? std::string("zvxaqmux") : program) + ": system error ";
  long openMax = ::sysconf(_SC_OPEN_MAX);
  // Bounds the fallback loop in the child when the limit is unknown or very large.
  if (openMax < 0 || openMax > 65536) openMax = 65536;

  pid_t pid = ::fork();
  if (pid < 0) {
    if (errorNumber) *errorNumber = errno;
    return -1;
  }
  if (pid == 0) {
    // Only the child's four descriptors and 0 to 2 survive the exec.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
      for (int fd = 3; fd < openMax; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    // Must follow the marking of the whole range, which would otherwise set close-on-exec on these
    // four again.
    for (int fd : keep) ::fcntl(fd, F_SETFD, 0);
    // A blocked signal mask and an ignored SIGPIPE both outlive an exec, so they are reset for the
    // new program.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    // Reported when no program path could be found and execv is not tried.
    int err = ENOENT;
    if (!program.empty()) {
      ::execv(program.c_str(), argv.data());
      err = errno;
    }
    char line[PATH_MAX + 128];
    // Keeps 24 bytes free for the error number and the newline.
    size_t n = std::min(failure.size(), sizeof line - 24);
    std::memcpy(line, failure.data(), n);
    n += formatUnsigned(line + n, sizeof line - n - 1, static_cast<unsigned long>(err));
    line[n++] = '\n';
    writeAll(2, line, n);
    ::_exit(127);
  }
  // The parent must drop its copies of the child's ends, or it would not see the pipes close when
  // the child goes.
  primary->closeChildEnds();
  secondary->closeChildEnds();
  primary->setChildPid(pid);
  secondary->setChildPid(pid);
  if (trace.detail())
    DUV1_Printf(trace.get(), "Queue manager %s -- child %d started: %s %d %d %d %d", qmgr ? qmgr : "",
                static_cast<int>(pid), program.c_str(), keep[0], keep[1], keep[2], keep[3]);
  return pid;
}

// Never blocks. The call that finds the child ended also reaps it, so the status can be had just
// once; for a pid that is not a child the answer is true and status stays unset.
bool ZVX_Qmgr_UnixParent::childHasEnded(pid_t pid, int* status) {
  if (pid <= 0) return true;
  int st = 0;
  pid_t r;
  do {
    r = ::waitpid(pid, &st, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == pid) {
    if (status) *status = st;
    return true;
  }
  // Not our child (any more): nothing is left to wait for.
  return r < 0;
}

// Returns the raw wait status, or -1 if pid is not positive or not a child of this process.
// Without immediate, the child gets until the deadline to end by itself.
int ZVX_Qmgr_UnixParent::endChild(pid_t pid, int immediate) {
  ZVX_TraceScope trace(&tuEnd);
  if (pid <= 0) return -1;
  if (immediate) ::kill(pid, SIGKILL);
  int status = -1;
  const auto deadline = ZVX_Time::deadlineAfterMillis(ZVX_Time::scaledMillis(ZVX_Timing::kChildReapWait));
  for (;;) {
    int st = 0;
    pid_t r = ::waitpid(pid, &st, WNOHANG);
    if (r == pid) {
      status = st;
      break;
    }
    // An interrupted call falls through to the deadline test, so repeated signals cannot prolong
    // the wait.
    if (r < 0 && errno != EINTR) break;
    if (ZVX_Time::monoNow() >= deadline) {
      ::kill(pid, SIGKILL);
      // SIGKILL cannot be caught or ignored, so this wait needs no time limit of its own.
      while ((r = ::waitpid(pid, &st, 0)) < 0 && errno == EINTR) {
      }
      if (r == pid) status = st;
      break;
    }
    ZVX_Time::sleepMillis(ZVX_Timing::kChildReapPoll);
  }
  if (trace.detail()) DUV1_Printf(trace.get(), "child %d reaped, status %d", static_cast<int>(pid), status);
  return status;
}
