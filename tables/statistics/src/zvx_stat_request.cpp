// What the five statistics tables share: the decoding of a request (history
// mode, the requester key) and the comparison of their sort keys.
#include <zvxfw/bop1.h>

#include "zvx_stat_tables.h"
#include "zvx_util.h"

// Decodes a statistics request and supplies the ordering its tables sort by. The history mode is
// settled first, then the last usable STAT_UID is cut to kUidWidth, unscrambled and stripped of
// blanks into statUser, which stays empty without one. Only a history request goes on to take the
// subnode hold and switch on statistics history in each broker collector; a refused hold is logged
// and ends the decoding with the user already set.
void ZVX_Stat_Request::decode(ylorv* request, const char* module, DUV1_Unit* unit) {
  historyRequest = ZVX_IsHistoryRequest(request);
  historyInterval = historyRequest ? request->Interval() : 0;

  std::memset(statUser, 0, sizeof statUser);
  std::memset(statUidValue, ' ', kUidWidth);
  statUidValue[kUidWidth] = '\0';
  statUidLength = 0;
  GAV1_FILTERINFO* f = nullptr;
  while (request->GetFilterInfo(&f) == 0) {
    if (!f || std::strcmp(f->attribute, "STAT_UID") != 0 || !f->value) continue;
    // A later STAT_UID replaces an earlier one, whatever its operator.
    std::memset(statUidValue, ' ', kUidWidth);
    // The length is forced into 0..kUidWidth before the copy, so a negative length copies nothing
    // and a long value is cut.
    statUidLength = f->valueLength < 0 ? 0 : f->valueLength > kUidWidth ? kUidWidth : f->valueLength;
    std::memcpy(statUidValue, f->value, static_cast<size_t>(statUidLength));
  }
  if (statUidLength != 0) {
    char buffer[kUidWidth + 1] = {};
    std::memcpy(buffer, statUidValue, static_cast<size_t>(statUidLength));
    BOP1_UnScramble(buffer, statUidLength, BOP1_UNSCRAMBLE);
    int n = 0;
    // Blanks are dropped wherever they stand, so "AB C " becomes "ABC".
    for (const char* p = buffer; *p; ++p)
      if (*p != ' ') statUser[n++] = *p;
    if (DUV1_Sync(unit) & DUV1_DETAIL)
      DUV1_Printf(unit, "unscram_statUID: %s; length: %d; valuelen: %d\n", statUser, n, statUidLength);
  }

  if (!historyRequest) return;
  ZVX_Subnode_Source* source = ZVX_TableSubnodes();
  ZVX_SubnodeHold hold(*source);
  char key[16];
  if (hold.result() != 0) {
    std::snprintf(key, sizeof key, "%s.006", module);
    ZVX_Log(key, 0, 0, ZVXA061E, "si", "Subnode", hold.result());
    return;
  }
  for (ZVX_Subnode* s = source->getSubnodeList(); s; s = s->getNextSubnode()) {
    ZVX_Collector* c = s->getCollector();
    if (ZVX_Broker_Collector* b = ZVX_BrokerCollectorOf(c)) {
      b->setStatsHistoryOn();
    } else if (!c) {
      std::snprintf(key, sizeof key, "%s.005", module);
      ZVX_Log(key, 0, 0, ZVXA062E, "ss", "n/a", "ZVXB");
    }
  }
}

bool ZVX_Stat_Request::sorted(ylorv* request) const {
  return historyRequest || request->_get_sampletype() == ZVXFW_SAMPLE_HISTORY;
}

int ZVX_CompareStatKeys(const char* const* a, const char* const* b, int count) {
  // The first differing column decides, so callers must list keys from most to least significant;
  // equal keys give 0.
  for (int i = 0; i < count; ++i)
    if (int c = ZVXUTF8strincmp(a[i], b[i], 256)) return c;
  return 0;
}
