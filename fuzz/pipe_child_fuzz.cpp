// The requests zvxaqmux reads from the agent: the input is what one channel
// reads from its pipe, served to the end with the JX calls replaced by a
// small queue manager in memory (one queue, one message); the replies are
// dropped.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "fuzz_support.h"
#include "jx/jxc.h"
#include "pipe_stream.h"
#include "zvx_qmgr_unixchild.h"

namespace {

void fakeConn(const char*, JXHCONN* h, JXLONG* cc, JXLONG* rc) {
  *h = 100;
  *cc = JXCC_OK;
  *rc = JXRC_NONE;
}
void fakeDisc(JXHCONN* h, JXLONG* cc, JXLONG* rc) {
  *h = JXHC_UNUSABLE_HCONN;
  *cc = JXCC_OK;
  *rc = JXRC_NONE;
}
void fakeOpen(JXHCONN, JXOD* od, JXLONG, JXHOBJ* hobj, JXLONG* cc, JXLONG* rc) {
  std::memset(od->ObjectName, 0, sizeof od->ObjectName);
  std::memcpy(od->ObjectName, "OPENED.Q", 8);
  *hobj = 55;
  *cc = JXCC_OK;
  *rc = JXRC_NONE;
}
void fakeClose(JXHCONN, JXHOBJ* hobj, JXLONG, JXLONG* cc, JXLONG* rc) {
  *hobj = 0;
  *cc = JXCC_OK;
  *rc = JXRC_NONE;
}
// The queue holds a message of 6000 bytes (longer than the first small get).
void fakeGet(JXHCONN, JXHOBJ, JXMD* md, JXGMO* gmo, JXLONG length, void* buffer, JXLONG* dataLength, JXLONG* cc,
             JXLONG* rc) {
  const JXLONG message = 6000;
  *dataLength = message;
  JXLONG copy = message;
  if (message > length) {
    if (!(gmo->Options & JXGMO_ACCEPT_TRUNCATED_MSG)) {
      *cc = JXCC_FAILED;
      *rc = JXRC_TRUNCATED_MSG_FAILED;
      return;
    }
    copy = length;
    *cc = JXCC_WARNING;
    *rc = JXRC_TRUNCATED_MSG_ACCEPTED;
  } else {
    *cc = JXCC_OK;
    *rc = JXRC_NONE;
  }
  if (copy > 0) std::memset(buffer, 'm', static_cast<size_t>(copy));
  md->MsgType = JXMT_REPLY;
}
void fakePut(JXHCONN, JXHOBJ, JXMD* md, JXPMO*, JXLONG length, const void* buffer, JXLONG* cc, JXLONG* rc) {
  // Touches every byte it is given.
  volatile char sum = 0;
  for (JXLONG i = 0; i < length; ++i) sum = static_cast<char>(sum + static_cast<const char*>(buffer)[i]);
  std::memset(md->MsgId, 0x77, sizeof md->MsgId);
  *cc = JXCC_OK;
  *rc = JXRC_NONE;
}
void fakePut1(JXHCONN h, JXOD*, JXMD* md, JXPMO* pmo, JXLONG length, const void* buffer, JXLONG* cc, JXLONG* rc) {
  fakePut(h, 0, md, pmo, length, buffer, cc, rc);
}
void fakeInq(JXHCONN, JXHOBJ, JXLONG selectors, const JXLONG* sel, JXLONG ints, JXLONG* intAttrs, JXLONG chars,
             char* charAttrs, JXLONG* cc, JXLONG* rc) {
  volatile uint32_t sum = 0;
  for (JXLONG i = 0; i < selectors; ++i) sum = sum + static_cast<uint32_t>(sel[i]);
  for (JXLONG i = 0; i < ints; ++i) intAttrs[i] = 7;
  if (chars > 0) std::memset(charAttrs, 'Q', static_cast<size_t>(chars));
  *cc = JXCC_OK;
  *rc = JXRC_NONE;
}
void fakeCmit(JXHCONN, JXLONG* cc, JXLONG* rc) {
  *cc = JXCC_OK;
  *rc = JXRC_NONE;
}
void fakeBack(JXHCONN, JXLONG* cc, JXLONG* rc) {
  *cc = JXCC_WARNING;
  *rc = 2003;
}

const ZVX_Qmgr_JXCalls kFakeCalls = {fakeConn, fakeDisc, fakeOpen, fakeClose, fakeGet,
                                     fakePut,  fakePut1, fakeInq,  fakeCmit,  fakeBack};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zvxfuzz::setUpProcess();
  ZVX_ChildJX = kFakeCalls;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZVX_Qmgr_UnixChild channel;
  channel.setQmgrName("QM.FUZZ");
  // Descriptors only to be held: every transfer goes through the seam.
  if (!channel.setChildPipes(::open("/dev/null", O_RDONLY | O_CLOEXEC), ::open("/dev/null", O_WRONLY | O_CLOEXEC)))
    return 0;
  zvxfuzz::feedPipe(data, size);
  channel.run();
  return 0;
}
