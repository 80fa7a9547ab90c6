// Row records of the broker table and the definition tables, with their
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
