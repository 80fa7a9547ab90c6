// Rows of the broker-event (ZVXTBREV, 1712 bytes) and flow-event (ZVXTFLEV,
// 2856 bytes) tables, kept in the collectors' rings, and of the product-event
// table (ZVXTPREV, 1176 bytes), kept in the agent's ring.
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

// ZVXTFLEV: one row per message-flow event read from a broker's shared memory.
#define ZVX_ZVXTFLEV_COLUMNS(C)            \
  C(ORIGINNODE, originnode, 9, 128, 0)     \
  C(BROKER, broker, 9, 256, 128)           \
  C(FLEV_DTTM, flev_dttm, 9, 16, 384)      \
  C(FLEV_MSG, flev_msg, 9, 256, 400)       \
  C(EXEC_GROUP, exec_group, 9, 256, 656)   \
  C(MSG_FLOW, msg_flow, 9, 256, 912)       \
  C(NODE_LABEL, node_label, 9, 256, 1168)  \
  C(NODE_TYPE, node_type, 3, 4, 1424)      \
  C(THREAD, thread, 3, 4, 1428)            \
  C(MESSAGE_ID, message_id, 9, 48, 1432)   \
  C(CORREL_ID, correl_id, 9, 48, 1480)     \
  C(PUT_DTTM, put_dttm, 9, 16, 1528)       \
  C(PUT_APPL, put_appl, 9, 28, 1544)       \
  C(PUT_ATYPE, put_atype, 3, 4, 1572)      \
  C(UBROKER, ubroker, 12, 256, 1576)       \
  C(UFLEV_MSG, uflev_msg, 12, 256, 1832)   \
  C(UEXEC_GROP, uexec_grop, 12, 256, 2088) \
  C(UMSG_FLOW, umsg_flow, 12, 256, 2344)   \
  C(UNODE_LABL, unode_labl, 12, 256, 2600)
ZVX_TABLE_ROW(zvxtflev, ZVX_ZVXTFLEV_COLUMNS)

// ZVXTPREV: one row per message the agent logs as a product event.
#define ZVX_ZVXTPREV_COLUMNS(C)            \
  C(ORIGINNODE, originnode, 9, 128, 0)     \
  C(PREV_DTTM, prev_dttm, 9, 16, 128)      \
  C(PREV_EVENT, prev_event, 3, 4, 144)     \
  C(PREV_RC, prev_rc, 3, 4, 148)           \
  C(PREV_QUAL1, prev_qual1, 9, 256, 152)   \
  C(PREV_QUAL2, prev_qual2, 9, 256, 408)   \
  C(UPREV_QUL1, uprev_qul1, 12, 256, 664)  \
  C(UPREV_QUL2, uprev_qul2, 12, 256, 920)
ZVX_TABLE_ROW(zvxtprev, ZVX_ZVXTPREV_COLUMNS)

static_assert(sizeof(zvx_zvxtbrev_data_t) == 1712);
static_assert(offsetof(zvx_zvxtbrev_data_t, brev_evnt) == 420);
static_assert(offsetof(zvx_zvxtbrev_data_t, brev_desc2) == 940);
static_assert(offsetof(zvx_zvxtbrev_data_t, ubrev_qul2) == 1456);
static_assert(sizeof(zvx_zvxtflev_data_t) == 2856);
static_assert(offsetof(zvx_zvxtflev_data_t, node_type) == 1424);
static_assert(offsetof(zvx_zvxtflev_data_t, put_atype) == 1572);
static_assert(offsetof(zvx_zvxtflev_data_t, unode_labl) == 2600);
static_assert(sizeof(zvx_zvxtprev_data_t) == 1176);
static_assert(offsetof(zvx_zvxtprev_data_t, prev_event) == 144);
static_assert(offsetof(zvx_zvxtprev_data_t, uprev_qul2) == 920);
