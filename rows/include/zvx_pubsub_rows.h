// Row records of the four publish/subscribe statistics tables (ZVXTPSST,
// ZVXTPSMS, ZVXTPSMG, ZVXTPSMT) and the cursor of their query
// (pubsubstatDataHandle). The publish/subscribe statistics sub-collector fills
// the rows; the tables write originnode and querytype.
#pragma once
#include <cstdint>

#include "zvx_table_cursor.h"
#include "zvx_table_columns.h"

// ZVXTPSST: one row per publish/subscribe statistics sample of an execution group.
#define ZVX_ZVXTPSST_COLUMNS(C)              \
  C(ORIGINNODE, originnode, 9, 128, 0)       \
  C(QUERYTYPE, querytype, 3, 4, 128)         \
  C(TIMESTAMP, timestamp, 9, 16, 132)        \
  C(BROKER, broker, 12, 256, 148)            \
  C(EXEC_GROUP, exec_group, 12, 256, 404)    \
  C(CLIENTCNT, clientcnt, 3, 4, 660)         \
  C(NEIGHCNT, neighcnt, 3, 4, 664)           \
  C(SUBSCCNT, subsccnt, 3, 4, 668)           \
  C(CBQUEUED, cbqueued, 3, 4, 672)           \
  C(CMSENT, cmsent, 3, 4, 676)               \
  C(CBSENT, cbsent, 3, 4, 680)               \
  C(CBTHRU, cbthru, 3, 4, 684)               \
  C(CMRECVD, cmrecvd, 3, 4, 688)             \
  C(CBRECVD, cbrecvd, 3, 4, 692)             \
  C(CMDROP, cmdrop, 3, 4, 696)               \
  C(CBDROP, cbdrop, 3, 4, 700)               \
  C(CMDISCDRP, cmdiscdrp, 3, 4, 704)         \
  C(CBDISCDRP, cbdiscdrp, 3, 4, 708)         \
  C(NBQUEUED, nbqueued, 3, 4, 712)           \
  C(NMSENT, nmsent, 3, 4, 716)               \
  C(NBSENT, nbsent, 3, 4, 720)               \
  C(NBTHRU, nbthru, 3, 4, 724)               \
  C(NMRECVD, nmrecvd, 3, 4, 728)             \
  C(NBRECVD, nbrecvd, 3, 4, 732)             \
  C(NMDROP, nmdrop, 3, 4, 736)               \
  C(NBDROP, nbdrop, 3, 4, 740)               \
  C(NMDISCDRP, nmdiscdrp, 3, 4, 744)         \
  C(NBDISCDRP, nbdiscdrp, 3, 4, 748)         \
  C(INT_TIME, int_time, 3, 4, 752)           \
  C(CMSENTR, cmsentr, 3, 4, 756)             \
  C(CBSENTR, cbsentr, 3, 4, 760)             \
  C(CBTHRUR, cbthrur, 3, 4, 764)             \
  C(CMRECVDR, cmrecvdr, 3, 4, 768)           \
  C(CBRECVDR, cbrecvdr, 3, 4, 772)           \
  C(CMDROPR, cmdropr, 3, 4, 776)             \
  C(CBDROPR, cbdropr, 3, 4, 780)             \
  C(CMDISCDRPR, cmdiscdrpr, 3, 4, 784)       \
  C(CBDISCDRPR, cbdiscdrpr, 3, 4, 788)       \
  C(NMSENTR, nmsentr, 3, 4, 792)             \
  C(NBSENTR, nbsentr, 3, 4, 796)             \
  C(NBTHRUR, nbthrur, 3, 4, 800)             \
  C(NMRECVDR, nmrecvdr, 3, 4, 804)           \
  C(NBRECVDR, nbrecvdr, 3, 4, 808)           \
  C(NMDROPR, nmdropr, 3, 4, 812)             \
  C(NBDROPR, nbdropr, 3, 4, 816)             \
  C(NMDISCDRPR, nmdiscdrpr, 3, 4, 820)       \
  C(NBDISCDRPR, nbdiscdrpr, 3, 4, 824)
ZVX_TABLE_ROW(zvxtpsst, ZVX_ZVXTPSST_COLUMNS)

// ZVXTPSMS: one row per multicast summary sample.
#define ZVX_ZVXTPSMS_COLUMNS(C)           \
  C(ORIGINNODE, originnode, 9, 128, 0)    \
  C(QUERYTYPE, querytype, 3, 4, 128)      \
  C(TIMESTAMP, timestamp, 9, 16, 132)     \
  C(BROKER, broker, 12, 256, 148)         \
  C(EXEC_GROUP, exec_group, 12, 256, 404) \
  C(MSENT, msent, 3, 4, 660)              \
  C(BSENT, bsent, 3, 4, 664)              \
  C(BQUEUED, bqueued, 3, 4, 668)          \
  C(BRESENT, bresent, 3, 4, 672)          \
  C(INT_TIME, int_time, 3, 4, 676)        \
  C(MSENTR, msentr, 3, 4, 680)            \
  C(BSENTR, bsentr, 3, 4, 684)            \
  C(BRESENTR, bresentr, 3, 4, 688)
ZVX_TABLE_ROW(zvxtpsms, ZVX_ZVXTPSMS_COLUMNS)

// ZVXTPSMG: one row per multicast group of a multicast-groups sample.
#define ZVX_ZVXTPSMG_COLUMNS(C)           \
  C(ORIGINNODE, originnode, 9, 128, 0)    \
  C(QUERYTYPE, querytype, 3, 4, 128)      \
  C(TIMESTAMP, timestamp, 9, 16, 132)     \
  C(BROKER, broker, 12, 256, 148)         \
  C(EXEC_GROUP, exec_group, 12, 256, 404) \
  C(MC_GROUP, mc_group, 12, 256, 660)     \
  C(MC_ADDR, mc_addr, 9, 64, 916)         \
  C(MSENT, msent, 3, 4, 980)              \
  C(BSENT, bsent, 3, 4, 984)              \
  C(BQUEUED, bqueued, 3, 4, 988)          \
  C(BRESENT, bresent, 3, 4, 992)          \
  C(INT_TIME, int_time, 3, 4, 996)        \
  C(MSENTR, msentr, 3, 4, 1000)           \
  C(BSENTR, bsentr, 3, 4, 1004)           \
  C(BRESENTR, bresentr, 3, 4, 1008)
ZVX_TABLE_ROW(zvxtpsmg, ZVX_ZVXTPSMG_COLUMNS)

// ZVXTPSMT: one row per multicast topic of a multicast-topics sample.
#define ZVX_ZVXTPSMT_COLUMNS(C)           \
  C(ORIGINNODE, originnode, 9, 128, 0)    \
  C(QUERYTYPE, querytype, 3, 4, 128)      \
  C(TIMESTAMP, timestamp, 9, 16, 132)     \
  C(BROKER, broker, 12, 256, 148)         \
  C(EXEC_GROUP, exec_group, 12, 256, 404) \
  C(MC_GROUP, mc_group, 12, 256, 660)     \
  C(MC_TOPIC, mc_topic, 12, 512, 916)     \
  C(MSENT, msent, 3, 4, 1428)             \
  C(BSENT, bsent, 3, 4, 1432)             \
  C(BQUEUED, bqueued, 3, 4, 1436)         \
  C(BRESENT, bresent, 3, 4, 1440)         \
  C(INT_TIME, int_time, 3, 4, 1444)       \
  C(MSENTR, msentr, 3, 4, 1448)           \
  C(BSENTR, bsentr, 3, 4, 1452)           \
  C(BRESENTR, bresentr, 3, 4, 1456)
ZVX_TABLE_ROW(zvxtpsmt, ZVX_ZVXTPSMT_COLUMNS)

// Table numbers of the query (which list, which row record).
enum ZVX_PubSub_Table : int { kPubSubTableStatistics = 0, kPubSubTableSummary = 1, kPubSubTableGroups = 2,
                              kPubSubTableTopics = 3, kPubSubTables = 4 };

class PubSubStatExecutionGroup;
class PubSubParentSample;

// The query's position between calls, owned by the sample (all zero before the
// first call of a walk; the query returns it to all zero when it reports the
// end, but for the requester). The holder walk is the one thing owned here;
// the holder and the parent sample belong to the sub-collector and stay valid
// while the caller holds the publish/subscribe statistics lock shared.
// Positions are 64-bit.
struct pubsubstatDataHandle {
  std::unique_ptr<ZVX_Cursor_Walk> groupIterator;  // over the holders
  PubSubStatExecutionGroup* currentGroup = nullptr;  // holder whose rows are returned
  PubSubParentSample* currentSample = nullptr;     // ZVXTPSMG/ZVXTPSMT: whose children are returned
  int32_t started = 0;                             // 1 while a holder's list is walked
  int64_t sampleCount = 0;                         // samples taken from the list so far
  int64_t sampleIndex = 0;                         // position in the list (newest 0)
  int64_t childIndex = 0;                          // position among the parent's children
  // Set by the owner, kept by clear(): the history request walking (its key;
  // 0 none), for which a history walk selects the samples it has not had.
  uint64_t requester = 0;

  pubsubstatDataHandle() = default;
  pubsubstatDataHandle(const pubsubstatDataHandle&) = delete;
  pubsubstatDataHandle& operator=(const pubsubstatDataHandle&) = delete;
  ~pubsubstatDataHandle() { clear(); }

  void clear() {
    groupIterator.reset();
    currentGroup = nullptr;
    currentSample = nullptr;
    started = 0;
    sampleCount = sampleIndex = childIndex = 0;
  }
  bool isClear() const {
    return !groupIterator && !currentGroup && !currentSample && started == 0 && sampleCount == 0 &&
           sampleIndex == 0 && childIndex == 0;
  }
};
