// The replies the agent reads from zvxaqmux: a selector byte chooses the next
// operation of the agent's end, which writes its request (dropped) and reads
// the reply from the input; up to eight operations run, as long as the input
// lasts and the channel is not marked dead.
#include <cstring>

#include "fuzz_support.h"
#include "jx/jxc.h"
#include "pipe_stream.h"
#include "zvx_jx_message.h"
#include "zvx_qmgr_unixparent.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zvxfuzz::setUpProcess();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static char qmgrName[49] = "QM.FUZZ";
  ZVX_Qmgr_UnixParent parent(qmgrName);
  if (!parent.createPipes()) return 0;
  zvxfuzz::feedPipe(data, size);
  long hobj = 55;
  for (int step = 0; step < 8 && zvxfuzz::gPipeInput.left() > 0 && !parent.isDead(); ++step) {
    const uint8_t op = zvxfuzz::nextByte();
    switch (op % 12) {
      case 0: parent.connect(); break;
      case 1: parent.disconnect(); break;
      case 2: {
        char resolved[49] = {};
        parent.open("ZVX.REPLY", op & 0x80 ? "SYSTEM.MODEL" : nullptr, JXOO_INPUT_SHARED, &hobj, resolved);
        break;
      }
      case 3: parent.close(&hobj, 0); break;
      case 4: {
        JXGMO gmo = JXGMO_DEFAULT;
        gmo.Options = op & 0x80 ? JXGMO_ACCEPT_TRUNCATED_MSG : 0;
        ZVX_JX_Message m;
        parent.get(&hobj, &gmo, &m, op & 0x40 ? 1 << 20 : 64);
        break;
      }
      case 5: {
        JXPMO pmo = JXPMO_DEFAULT;
        ZVX_JX_Message m;
        m.write(5, "<a/>x");
        parent.put(&hobj, &pmo, &m);
        break;
      }
      case 6: {
        JXPMO pmo = JXPMO_DEFAULT;
        ZVX_JX_Message m;
        m.write(5, "<a/>x");
        parent.put1("SYSTEM.BROKER.ADMIN.QUEUE", &pmo, &m, op & 0x80 ? "admin" : nullptr);
        break;
      }
      case 7: {
        long selectors[3] = {JXIA_CURRENT_Q_DEPTH, JXIA_MAX_Q_DEPTH, JXCA_Q_NAME};
        long ints[2] = {};
        char chars[48];
        long intCount = 2, charLength = sizeof chars;
        parent.inquire(&hobj, 3, selectors, &intCount, ints, &charLength, chars);
        break;
      }
      case 8: parent.commit(); break;
      case 9: parent.backout(); break;
      case 10: parent.shutdownConnection(); break;
      default: parent.issueNoop(); break;
    }
  }
  return 0;
}
