// Rows of the broker-event (ZVXTBREV, 1712 bytes) and flow-event (ZVXTFLEV,
// 2856 bytes) tables, kept in the collectors' rings.
#pragma once
#include <cstddef>
#include <cstdint>

#include "zvx_table_columns.h"

// ZVXTBREV: one row per recorded topic of a broker publication.
#define ZVX_ZVXTBREV_COLUMNS(C)            \
  C(ORIGINNODE, originnode, 9, 128, 0)     \
  C(BROKER, broker, 9, 256, 128)           \
  C(BREV_DTTM, brev_dttm, 9, 16, 384)      \
  C(BREV_TYPE, brev_type, 9, 20, 400)      \
  C(BREV_EVNT, brev_evnt, 3, 4, 420)       \
  C(BREV_QUAL1, brev_qual1, 9, 256, 424)   \
  C(BREV_DESC1, brev_desc1, 3, 4, 680)     \
  C(BREV_QUAL2, brev_qual2, 9, 256, 684)   \
  C(BREV_DESC2, brev_desc2, 3, 4, 940)     \
  C(UBROKER, ubroker, 12, 256, 944)        \
  C(UBREV_QUL1, ubrev_qul1, 12, 256, 1200) \
  C(UBREV_QUL2, ubrev_qul2, 12, 256, 1456)
ZVX_TABLE_ROW(zvxtbrev, ZVX_ZVXTBREV_COLUMNS)

#pragma pack(push, 1)
struct zvx_zvxtflev_data_t {
  char originnode[128];
  char broker[256];
  char flev_dttm[16];
  char flev_msg[256];
  char exec_group[256];
  char msg_flow[256];
  char node_label[256];
  int32_t node_type;
  int32_t thread;
  char message_id[48];
  char correl_id[48];
  char put_dttm[16];
  char put_appl[28];
  int32_t put_atype;
  char ubroker[256];
  char uflev_msg[256];
  char uexec_grop[256];
  char umsg_flow[256];
  char unode_labl[256];
};
#pragma pack(pop)

static_assert(sizeof(zvx_zvxtbrev_data_t) == 1712);
static_assert(offsetof(zvx_zvxtbrev_data_t, brev_evnt) == 420);
static_assert(offsetof(zvx_zvxtbrev_data_t, brev_desc2) == 940);
static_assert(offsetof(zvx_zvxtbrev_data_t, ubrev_qul2) == 1456);
static_assert(sizeof(zvx_zvxtflev_data_t) == 2856);
static_assert(offsetof(zvx_zvxtflev_data_t, node_type) == 1424);
static_assert(offsetof(zvx_zvxtflev_data_t, put_atype) == 1572);
static_assert(offsetof(zvx_zvxtflev_data_t, unode_labl) == 2600);
