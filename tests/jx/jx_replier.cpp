// Test helper: answers COUNT requests from a queue, as a replier should.
//   jx_replier QMGR QUEUE COUNT
// Each reply goes to the request's reply-to queue with the request's message
// identifier as correlation identifier, or its correlation identifier when
// the request carries report option 64. The reply data is "reply:" + the
// request data. Exit status: 0, or 10 + the step that failed.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "jx/jxc.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: jx_replier QMGR QUEUE COUNT\n");
    return 1;
  }
  int count = std::atoi(argv[3]);
  JXHCONN h;
  JXLONG cc, rc;
  JXCONN(argv[1], &h, &cc, &rc);
  if (cc == JXCC_FAILED) return 11;
  JXOD od;
  std::snprintf(od.ObjectName, sizeof od.ObjectName, "%s", argv[2]);
  JXHOBJ q;
  JXOPEN(h, &od, JXOO_INPUT_SHARED | JXOO_FAIL_IF_QUIESCING, &q, &cc, &rc);
  if (cc == JXCC_FAILED) return 12;
  std::vector<char> buffer(2 * 1024 * 1024);
  for (int i = 0; i < count; ++i) {
    JXMD md;
    JXGMO gmo;
    gmo.Options = JXGMO_WAIT | JXGMO_NO_SYNCPOINT | JXGMO_FAIL_IF_QUIESCING;
    gmo.WaitInterval = 30000;
    JXLONG length = 0;
    JXGET(h, q, &md, &gmo, static_cast<JXLONG>(buffer.size()), buffer.data(), &length, &cc, &rc);
    if (cc == JXCC_FAILED) return 13;
    std::string data = "reply:" + std::string(buffer.data(), static_cast<size_t>(length));
    JXMD reply;
    reply.MsgType = JXMT_REPLY;
    std::memcpy(reply.CorrelId, (md.Report & JXRO_PASS_CORREL_ID) ? md.CorrelId : md.MsgId, JX_CORREL_ID_LENGTH);
    std::memcpy(reply.Format, md.Format, JX_FORMAT_LENGTH);
    JXOD rod;
    std::memcpy(rod.ObjectName, md.ReplyToQ, JX_Q_NAME_LENGTH);
    std::memcpy(rod.ObjectQMgrName, md.ReplyToQMgr, JX_Q_MGR_NAME_LENGTH);
    JXPMO pmo;
    JXPUT1(h, &rod, &reply, &pmo, static_cast<JXLONG>(data.size()), data.data(), &cc, &rc);
    if (cc == JXCC_FAILED) return 14;
  }
  JXCLOSE(h, &q, JXCO_NONE, &cc, &rc);
  JXDISC(&h, &cc, &rc);
  return 0;
}
