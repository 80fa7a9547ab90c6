// Row records of the broker table, the definition tables (publish/subscribe
// ones included), the topology tables and the component table, with their
// column descriptions: (attribute, column, type, width, offset); types 3
// integer, 9 local-code-page text, 12 UTF-8 text, texts blank-padded.
// The row providers of the broker collector fill them.
#pragma once

#include "zvx_table_columns.h"

// ZVXTBRKR: one row per broker.
#define ZVX_ZVXTBRKR_COLUMNS(C)            \
  C(ORIGINNODE, originnode, 9, 128, 0)     \
  C(BROKER, broker, 9, 256, 128)           \
  C(BRKR_BSTAT, brkr_bstat, 3, 4, 384)     \
  C(BRKR_EGCNT, brkr_egcnt, 3, 4, 388)     \
  C(BRKR_QMGR, brkr_qmgr, 9, 48, 392)      \
  C(BRKR_QMSTA, brkr_qmsta, 3, 4, 440)     \
  C(BRKR_TRUST, brkr_trust, 9, 4, 444)     \
  C(BRKR_UUID, brkr_uuid, 9, 36, 448)      \
  C(BRKR_TLEVL, brkr_tlevl, 9, 12, 484)    \
  C(BRKR_PID, brkr_pid, 3, 4, 496)         \
  C(BRKR_DSRC, brkr_dsrc, 9, 32, 500)      \
  C(BRKR_UNSQM, brkr_unsqm, 9, 48, 532)    \
  C(BRKR_VER, brkr_ver, 9, 8, 580)         \
  C(BRKR_MIGR, brkr_migr, 9, 4, 588)       \
  C(BRKR_CFGQM, brkr_cfgqm, 9, 48, 592)    \
  C(BRKR_HOST, brkr_host, 9, 36, 640)      \
  C(BRKR_PLAT, brkr_plat, 9, 12, 676)      \
  C(BRKR_PVER, brkr_pver, 9, 8, 688)       \
  C(BRKR_JOBN, brkr_jobn, 9, 20, 696)      \
  C(BRKR_JBSDT, brkr_jbsdt, 9, 16, 716)    \
  C(BRKR_ASID, brkr_asid, 9, 4, 732)       \
  C(BRKR_TYPE, brkr_type, 3, 4, 736)       \
  C(BRKR_STINT, brkr_stint, 3, 4, 740)     \
  C(BRKR_CFGT, brkr_cfgt, 3, 4, 744)       \
  C(BRKR_CFGDT, brkr_cfgdt, 3, 4, 748)     \
  C(BRKR_PSACC, brkr_psacc, 9, 4, 752)     \
  C(UBRKR_LPTH, ubrkr_lpth, 12, 256, 756)  \
  C(BRKR_HPORT, brkr_hport, 3, 4, 1012)    \
  C(BRKR_TRCLV, brkr_trclv, 9, 8, 1016)    \
  C(BRKR_TRCSZ, brkr_trcsz, 3, 4, 1024)    \
  C(UBROKER, ubroker, 12, 256, 1028)       \
  C(UBRKR_DSRC, ubrkr_dsrc, 12, 64, 1284)  \
  C(BRKR_FADL, brkr_fadl, 3, 4, 1348)      \
  C(UBRKR_CONV, ubrkr_conv, 12, 256, 1352) \
  C(BRKR_MFCNT, brkr_mfcnt, 3, 4, 1608)    \
  C(BRKR_MFACT, brkr_mfact, 3, 4, 1612)    \
  C(BRKR_MFINA, brkr_mfina, 3, 4, 1616)
// The columns lie end to end with no gaps: each offset is the previous offset plus the previous
// width, so BROKER at 128 with 256 bytes puts BRKR_BSTAT at 384, and the last column, BRKR_MFINA
// at 1616 with 4 bytes, ends the row at 1620. Widening, inserting or removing a column therefore
// means recomputing every offset after it. The text widths also keep every type 3 column on a
// multiple of 4, for example BRKR_PID at 484 + 12 = 496; a text width that is not a multiple of 4
// would push the integers behind it off that boundary.
ZVX_TABLE_ROW(zvxtbrkr, ZVX_ZVXTBRKR_COLUMNS)

// ZVXTDFEG: one row per execution group.
#define ZVX_ZVXTDFEG_COLUMNS(C)            \
  C(ORIGINNODE, originnode, 9, 128, 0)     \
  C(BROKER, broker, 9, 256, 128)           \
  C(EXEC_GROUP, exec_group, 9, 256, 384)   \
  C(DFEG_MFCNT, dfeg_mfcnt, 3, 4, 640)     \
  C(DFEG_MFACT, dfeg_mfact, 3, 4, 644)     \
  C(DFEG_TLEVL, dfeg_tlevl, 9, 12, 648)    \
  C(DFEG_TFILT, dfeg_tfilt, 9, 12, 660)    \
  C(DFEG_ULEVL, dfeg_ulevl, 9, 12, 672)    \
  C(DFEG_UFILT, dfeg_ufilt, 9, 12, 684)    \
  C(DFEG_TLSIZ, dfeg_tlsiz, 3, 4, 696)     \
  C(DFEG_TLMOD, dfeg_tlmod, 9, 4, 700)     \
  C(DFEG_ULSIZ, dfeg_ulsiz, 3, 4, 704)     \
  C(DFEG_ULMOD, dfeg_ulmod, 9, 4, 708)     \
  C(DFEG_ELSIZ, dfeg_elsiz, 3, 4, 712)     \
  C(DFEG_ELMOD, dfeg_elmod, 9, 4, 716)     \
  C(DFEG_UUID, dfeg_uuid, 9, 36, 720)      \
  C(UBROKER, ubroker, 12, 256, 756)        \
  C(UEXEC_GROP, uexec_grop, 12, 256, 1012) \
  C(DFEG_MFINA, dfeg_mfina, 3, 4, 1268)
ZVX_TABLE_ROW(zvxtdfeg, ZVX_ZVXTDFEG_COLUMNS)

// ZVXTDFMF: one row per message flow.
#define ZVX_ZVXTDFMF_COLUMNS(C)            \
  C(ORIGINNODE, originnode, 9, 128, 0)     \
  C(BROKER, broker, 9, 256, 128)           \
  C(EXEC_GROUP, exec_group, 9, 256, 384)   \
  C(MSG_FLOW, msg_flow, 9, 256, 640)       \
  C(DFMF_MFTYP, dfmf_mftyp, 3, 4, 896)     \
  C(DFMF_STAT, dfmf_stat, 9, 8, 900)       \
  C(DFMF_PNCNT, dfmf_pncnt, 3, 4, 908)     \
  C(DFMF_ADDIN, dfmf_addin, 3, 4, 912)     \
  C(DFMF_CMCNT, dfmf_cmcnt, 3, 4, 916)     \
  C(DFMF_CMINT, dfmf_cmint, 3, 4, 920)     \
  C(DFMF_CTRAN, dfmf_ctran, 9, 4, 924)     \
  C(DFMF_TLEVL, dfmf_tlevl, 9, 12, 928)    \
  C(DFMF_TFILT, dfmf_tfilt, 9, 12, 940)    \
  C(DFMF_ULEVL, dfmf_ulevl, 9, 12, 952)    \
  C(DFMF_UFILT, dfmf_ufilt, 9, 12, 964)    \
  C(DFMF_UUID, dfmf_uuid, 9, 36, 976)      \
  C(DFMF_SAON, dfmf_saon, 9, 12, 1012)     \
  C(DFMF_SATL, dfmf_satl, 9, 12, 1024)     \
  C(DFMF_SANL, dfmf_sanl, 9, 12, 1036)     \
  C(DFMF_SSON, dfmf_sson, 9, 12, 1048)     \
  C(DFMF_SSTL, dfmf_sstl, 9, 12, 1060)     \
  C(DFMF_SSNL, dfmf_ssnl, 9, 12, 1072)     \
  C(DFMF_SAOF, dfmf_saof, 9, 12, 1084)     \
  C(DFMF_SSOF, dfmf_ssof, 9, 12, 1096)     \
  C(DFMF_SARS, dfmf_sars, 9, 4, 1108)      \
  C(DFMF_SAAO, dfmf_saao, 9, 32, 1112)     \
  C(DFMF_SSAO, dfmf_ssao, 9, 32, 1144)     \
  C(UBROKER, ubroker, 12, 256, 1176)       \
  C(UEXEC_GROP, uexec_grop, 12, 256, 1432) \
  C(UMSG_FLOW, umsg_flow, 12, 256, 1688)
ZVX_TABLE_ROW(zvxtdfmf, ZVX_ZVXTDFMF_COLUMNS)

// ZVXTDFFN: one row per node of every message flow.
#define ZVX_ZVXTDFFN_COLUMNS(C)            \
  C(ORIGINNODE, originnode, 9, 128, 0)     \
  C(BROKER, broker, 9, 256, 128)           \
  C(EXEC_GROUP, exec_group, 9, 256, 384)   \
  C(MSG_FLOW, msg_flow, 9, 256, 640)       \
  C(DFFN_MFTYP, dffn_mftyp, 3, 4, 896)     \
  C(NODE_LABEL, node_label, 9, 256, 900)   \
  C(NODE_NAME, node_name, 9, 256, 1156)    \
  C(DFFN_ATTR1, dffn_attr1, 9, 256, 1412)  \
  C(DFFN_DESC1, dffn_desc1, 3, 4, 1668)    \
  C(DFFN_ATTR2, dffn_attr2, 9, 256, 1672)  \
  C(DFFN_DESC2, dffn_desc2, 3, 4, 1928)    \
  C(DFFN_UUID, dffn_uuid, 9, 36, 1932)     \
  C(UBROKER, ubroker, 12, 256, 1968)       \
  C(UEXEC_GROP, uexec_grop, 12, 256, 2224) \
  C(UMSG_FLOW, umsg_flow, 12, 256, 2480)   \
  C(UNODE_LABL, unode_labl, 12, 256, 2736) \
  C(UNODE_NAME, unode_name, 12, 256, 2992) \
  C(UDFFN_ATR1, udffn_atr1, 12, 256, 3248) \
  C(UDFFN_ATR2, udffn_atr2, 12, 256, 3504) \
  C(LDFFN_UUID, ldffn_uuid, 9, 256, 3760)
ZVX_TABLE_ROW(zvxtdffn, ZVX_ZVXTDFFN_COLUMNS)

// ZVXTDFNA: one row per attribute of one node.
#define ZVX_ZVXTDFNA_COLUMNS(C)            \
  C(ORIGINNODE, originnode, 9, 128, 0)     \
  C(BROKER, broker, 9, 256, 128)           \
  C(EXEC_GROUP, exec_group, 9, 256, 384)   \
  C(MSG_FLOW, msg_flow, 9, 256, 640)       \
  C(NODE_LABEL, node_label, 9, 256, 896)   \
  C(NODE_NAME, node_name, 9, 256, 1152)    \
  C(DFNA_NAME, dfna_name, 9, 256, 1408)    \
  C(DFNA_VAL, dfna_val, 9, 256, 1664)      \
  C(UBROKER, ubroker, 12, 256, 1920)       \
  C(UEXEC_GROP, uexec_grop, 12, 256, 2176) \
  C(UMSG_FLOW, umsg_flow, 12, 256, 2432)   \
  C(UNODE_LABL, unode_labl, 12, 256, 2688) \
  C(UNODE_NAME, unode_name, 12, 256, 2944) \
  C(UDFNA_NAME, udfna_name, 12, 256, 3200) \
  C(UDFNA_VAL, udfna_val, 12, 256, 3456)
ZVX_TABLE_ROW(zvxtdfna, ZVX_ZVXTDFNA_COLUMNS)

// ZVXTDSEN: one row per inter-broker connection of every neighbour.
#define ZVX_ZVXTDSEN_COLUMNS(C)            \
  C(ORIGINNODE, originnode, 9, 128, 0)     \
  C(BROKER, broker, 9, 256, 128)           \
  C(DSEN_NUUID, dsen_nuuid, 9, 36, 384)    \
  C(DSEN_CUUID, dsen_cuuid, 9, 36, 420)    \
  C(DSEN_QMGR, dsen_qmgr, 9, 48, 456)      \
  C(DSEN_QUEUE, dsen_queue, 9, 48, 504)    \
  C(UBROKER, ubroker, 12, 256, 552)
ZVX_TABLE_ROW(zvxtdsen, ZVX_ZVXTDSEN_COLUMNS)

// ZVXTDSES: one row per subscription of every topic.
#define ZVX_ZVXTDSES_COLUMNS(C)            \
  C(ORIGINNODE, originnode, 9, 128, 0)     \
  C(BROKER, broker, 9, 256, 128)           \
  C(TOPIC, topic, 9, 512, 384)             \
  C(DSES_CLNT, dses_clnt, 9, 256, 896)     \
  C(SUB_POINT, sub_point, 9, 256, 1152)    \
  C(DSES_FILTR, dses_filtr, 9, 256, 1408)  \
  C(DSES_USER, dses_user, 9, 24, 1664)     \
  C(DSES_PERS, dses_pers, 9, 12, 1688)     \
  C(DSES_LOCAL, dses_local, 9, 8, 1700)    \
  C(DSES_PUBRQ, dses_pubrq, 9, 8, 1708)    \
  C(DSES_INFRT, dses_infrt, 9, 8, 1716)    \
  C(DSES_DTTMC, dses_dttmc, 9, 16, 1724)   \
  C(DSES_DTTME, dses_dttme, 9, 16, 1740)   \
  C(UBROKER, ubroker, 12, 256, 1756)       \
  C(UTOPIC, utopic, 12, 512, 2012)         \
  C(UDSES_CLNT, udses_clnt, 12, 256, 2524) \
  C(USUB_POINT, usub_point, 12, 256, 2780) \
  C(UDSES_FLTR, udses_fltr, 12, 256, 3036) \
  C(UDSES_USER, udses_user, 12, 64, 3292)
ZVX_TABLE_ROW(zvxtdses, ZVX_ZVXTDSES_COLUMNS)

// ZVXTDSER: one row per retained publication of every topic.
#define ZVX_ZVXTDSER_COLUMNS(C)            \
  C(ORIGINNODE, originnode, 9, 128, 0)     \
  C(BROKER, broker, 9, 256, 128)           \
  C(TOPIC, topic, 9, 512, 384)             \
  C(SUB_POINT, sub_point, 9, 256, 896)     \
  C(UBROKER, ubroker, 12, 256, 1152)       \
  C(UTOPIC, utopic, 12, 512, 1408)         \
  C(USUB_POINT, usub_point, 12, 256, 1920)
ZVX_TABLE_ROW(zvxtdser, ZVX_ZVXTDSER_COLUMNS)

// ZVXTDSEA: one row per access-control entry of every topic.
#define ZVX_ZVXTDSEA_COLUMNS(C)            \
  C(ORIGINNODE, originnode, 9, 128, 0)     \
  C(BROKER, broker, 9, 256, 128)           \
  C(TOPIC, topic, 9, 512, 384)             \
  C(DSEA_PRINC, dsea_princ, 9, 64, 896)    \
  C(DSEA_PUB, dsea_pub, 9, 8, 960)         \
  C(DSEA_SUB, dsea_sub, 9, 8, 968)         \
  C(DSEA_PERS, dsea_pers, 9, 8, 976)       \
  C(UBROKER, ubroker, 12, 256, 984)        \
  C(UTOPIC, utopic, 12, 512, 1240)         \
  C(UDSEA_PRNC, udsea_prnc, 12, 64, 1752)
ZVX_TABLE_ROW(zvxtdsea, ZVX_ZVXTDSEA_COLUMNS)

// ZVXTCOMP: one row per component of the broker product on the host.
#define ZVX_ZVXTCOMP_COLUMNS(C)            \
  C(ORIGINNODE, originnode, 9, 128, 0)     \
  C(COMPONENT, component, 9, 256, 128)     \
  C(COMP_STAT, comp_stat, 3, 4, 384)       \
  C(COMP_PID, comp_pid, 3, 4, 388)         \
  C(COMP_QMGR, comp_qmgr, 9, 48, 392)      \
  C(COMP_UNSQM, comp_unsqm, 9, 48, 440)    \
  C(COMP_VER, comp_ver, 9, 8, 488)         \
  C(COMP_HOST, comp_host, 9, 36, 496)      \
  C(COMP_PLAT, comp_plat, 9, 12, 532)      \
  C(COMP_PVER, comp_pver, 9, 8, 544)       \
  C(COMP_JOBN, comp_jobn, 9, 20, 552)      \
  C(COMP_JBSDT, comp_jbsdt, 9, 16, 572)    \
  C(COMP_ASID, comp_asid, 9, 4, 588)       \
  C(COMP_TYPE, comp_type, 3, 4, 592)       \
  C(UCOMPONENT, ucomponent, 12, 256, 596)
ZVX_TABLE_ROW(zvxtcomp, ZVX_ZVXTCOMP_COLUMNS)

// ZVXTBTOP: the broker, its execution groups and their ordinary message
// flows as objects of a graph, each with its parent.
#define ZVX_ZVXTBTOP_COLUMNS(C)            \
  C(ORIGINNODE, originnode, 9, 128, 0)     \
  C(FROMOBJ, fromobj, 12, 256, 128)        \
  C(OUUID, ouuid, 9, 36, 384)              \
  C(OBJNM, objnm, 12, 256, 420)            \
  C(OBJTP, objtp, 9, 24, 676)              \
  C(OBJSTS, objsts, 3, 4, 700)             \
  C(TOOUUID, toouuid, 9, 36, 704)
ZVX_TABLE_ROW(zvxtbtop, ZVX_ZVXTBTOP_COLUMNS)

// ZVXTMTOP: one row per connection between two nodes of a message flow (a
// node without connections has a row of its own).
#define ZVX_ZVXTMTOP_COLUMNS(C)            \
  C(ORIGINNODE, originnode, 9, 128, 0)     \
  C(UEXEC_GROP, uexec_grop, 12, 256, 128)  \
  C(UMSG_FLOW, umsg_flow, 12, 256, 384)    \
  C(NUUID, nuuid, 9, 256, 640)             \
  C(UNODE_LABL, unode_labl, 12, 256, 896)  \
  C(UNODE_NAME, unode_name, 12, 256, 1152) \
  C(UNODE_TYPE, unode_type, 12, 64, 1408)  \
  C(UCONNTP, uconntp, 12, 256, 1472)       \
  C(TONUUID, tonuuid, 9, 256, 1728)        \
  C(UTOTERML, utoterml, 12, 256, 1984)     \
  C(UDFFN_ATR1, udffn_atr1, 12, 256, 2240) \
  C(UDFFN_ATR2, udffn_atr2, 12, 256, 2496)
ZVX_TABLE_ROW(zvxtmtop, ZVX_ZVXTMTOP_COLUMNS)
