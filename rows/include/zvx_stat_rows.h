// Row records of the five message-flow statistics tables (broker, execution
// group, message flow, flow node, sub-flow) with their column descriptions,
// and the cursor of their resumable row providers.
//
// Column pairs of every table: "o" columns are totals since the last
// statistics reset (the current snapshot alone), "c" columns the figures of
// one interval (the current snapshot against the previous one); sdate_time
// is the time of the current snapshot, int_time the interval in seconds.
#pragma once
#include <cstdint>

#include "zvx_table_columns.h"
#include "zvx_table_cursor.h"

// ZVXTSTBR: one row per broker.
#define ZVX_ZVXTSTBR_COLUMNS(C)            \
  C(ORIGINNODE, originnode, 9, 128, 0)     \
  C(BROKER, broker, 9, 256, 128)           \
  C(STBR_STAT, stbr_stat, 3, 4, 384)       \
  C(STBR_EGCNT, stbr_egcnt, 3, 4, 388)     \
  C(STBR_MFMON, stbr_mfmon, 3, 4, 392)     \
  C(STBR_MFACT, stbr_mfact, 3, 4, 396)     \
  C(STBR_CMSGI, stbr_cmsgi, 3, 4, 400)     \
  C(STBR_CMSGO, stbr_cmsgo, 3, 4, 404)     \
  C(STBR_CIRAT, stbr_cirat, 3, 4, 408)     \
  C(STBR_CORAT, stbr_corat, 3, 4, 412)     \
  C(STBR_CATOT, stbr_catot, 3, 4, 416)     \
  C(STBR_CAQUE, stbr_caque, 3, 4, 420)     \
  C(STBR_CASEC, stbr_casec, 3, 4, 424)     \
  C(STBR_CASIZ, stbr_casiz, 3, 4, 428)     \
  C(STBR_DTTML, stbr_dttml, 9, 16, 432)    \
  C(STBR_DTTMF, stbr_dttmf, 9, 16, 448)    \
  C(STBR_OMSGI, stbr_omsgi, 3, 4, 464)     \
  C(STBR_OMSGO, stbr_omsgo, 3, 4, 468)     \
  C(STBR_OIRAT, stbr_oirat, 3, 4, 472)     \
  C(STBR_OORAT, stbr_oorat, 3, 4, 476)     \
  C(STBR_OATOT, stbr_oatot, 3, 4, 480)     \
  C(STBR_OAQUE, stbr_oaque, 3, 4, 484)     \
  C(STBR_OMQUE, stbr_omque, 3, 4, 488)     \
  C(STBR_OXQUE, stbr_oxque, 3, 4, 492)     \
  C(STBR_OASEC, stbr_oasec, 3, 4, 496)     \
  C(STBR_OMSEC, stbr_omsec, 3, 4, 500)     \
  C(STBR_OXSEC, stbr_oxsec, 3, 4, 504)     \
  C(STBR_OASIZ, stbr_oasiz, 3, 4, 508)     \
  C(STBR_OMSIZ, stbr_omsiz, 3, 4, 512)     \
  C(STBR_OXSIZ, stbr_oxsiz, 3, 4, 516)     \
  C(STBR_PID, stbr_pid, 3, 4, 520)         \
  C(STBR_HOST, stbr_host, 9, 36, 524)      \
  C(STBR_PLAT, stbr_plat, 9, 12, 560)      \
  C(STBR_PVER, stbr_pver, 9, 8, 572)       \
  C(STBR_JOBN, stbr_jobn, 9, 20, 580)      \
  C(STBR_JBSDT, stbr_jbsdt, 9, 16, 600)    \
  C(STBR_ASID, stbr_asid, 9, 4, 616)       \
  C(SDATE_TIME, sdate_time, 9, 16, 620)    \
  C(INT_TIME, int_time, 3, 4, 636)         \
  C(STAT_UID, stat_uid, 9, 20, 640)        \
  C(UBROKER, ubroker, 12, 256, 660)        \
  C(C_BINRATE, c_binrate, 3, 4, 916)       \
  C(C_BOUTRATE, c_boutrate, 3, 4, 920)     \
  C(O_BINRATE, o_binrate, 3, 4, 924)       \
  C(O_BOUTRATE, o_boutrate, 3, 4, 928)
ZVX_TABLE_ROW(zvxtstbr, ZVX_ZVXTSTBR_COLUMNS)

// ZVXTSTEG: one row per execution group.
#define ZVX_ZVXTSTEG_COLUMNS(C)            \
  C(ORIGINNODE, originnode, 9, 128, 0)     \
  C(BROKER, broker, 9, 256, 128)           \
  C(EXEC_GROUP, exec_group, 9, 256, 384)   \
  C(STEG_MFMON, steg_mfmon, 3, 4, 640)     \
  C(STEG_MFACT, steg_mfact, 3, 4, 644)     \
  C(STEG_CMSGI, steg_cmsgi, 3, 4, 648)     \
  C(STEG_CMSGO, steg_cmsgo, 3, 4, 652)     \
  C(STEG_CIRAT, steg_cirat, 3, 4, 656)     \
  C(STEG_CORAT, steg_corat, 3, 4, 660)     \
  C(STEG_CATOT, steg_catot, 3, 4, 664)     \
  C(STEG_CAQUE, steg_caque, 3, 4, 668)     \
  C(STEG_CASEC, steg_casec, 3, 4, 672)     \
  C(STEG_CASIZ, steg_casiz, 3, 4, 676)     \
  C(STEG_DTTML, steg_dttml, 9, 16, 680)    \
  C(STEG_DTTMF, steg_dttmf, 9, 16, 696)    \
  C(STEG_OMSGI, steg_omsgi, 3, 4, 712)     \
  C(STEG_OMSGO, steg_omsgo, 3, 4, 716)     \
  C(STEG_OIRAT, steg_oirat, 3, 4, 720)     \
  C(STEG_OORAT, steg_oorat, 3, 4, 724)     \
  C(STEG_OATOT, steg_oatot, 3, 4, 728)     \
  C(STEG_OAQUE, steg_oaque, 3, 4, 732)     \
  C(STEG_OMQUE, steg_omque, 3, 4, 736)     \
  C(STEG_OXQUE, steg_oxque, 3, 4, 740)     \
  C(STEG_OASEC, steg_oasec, 3, 4, 744)     \
  C(STEG_OMSEC, steg_omsec, 3, 4, 748)     \
  C(STEG_OXSEC, steg_oxsec, 3, 4, 752)     \
  C(STEG_OASIZ, steg_oasiz, 3, 4, 756)     \
  C(STEG_OMSIZ, steg_omsiz, 3, 4, 760)     \
  C(STEG_OXSIZ, steg_oxsiz, 3, 4, 764)     \
  C(STEG_PSTAT, steg_pstat, 3, 4, 768)     \
  C(STEG_PID, steg_pid, 3, 4, 772)         \
  C(STEG_HOST, steg_host, 9, 36, 776)      \
  C(STEG_PLAT, steg_plat, 9, 12, 812)      \
  C(STEG_PVER, steg_pver, 9, 8, 824)       \
  C(STEG_JOBN, steg_jobn, 9, 20, 832)      \
  C(STEG_JBSDT, steg_jbsdt, 9, 16, 852)    \
  C(STEG_ASID, steg_asid, 9, 4, 868)       \
  C(SDATE_TIME, sdate_time, 9, 16, 872)    \
  C(INT_TIME, int_time, 3, 4, 888)         \
  C(STAT_UID, stat_uid, 9, 20, 892)        \
  C(UBROKER, ubroker, 12, 256, 912)        \
  C(UEXEC_GROP, uexec_grop, 12, 256, 1168) \
  C(C_BINRATE, c_binrate, 3, 4, 1424)      \
  C(C_BOUTRATE, c_boutrate, 3, 4, 1428)    \
  C(O_BINRATE, o_binrate, 3, 4, 1432)      \
  C(O_BOUTRATE, o_boutrate, 3, 4, 1436)
ZVX_TABLE_ROW(zvxtsteg, ZVX_ZVXTSTEG_COLUMNS)

// ZVXTSTMF: one row per message flow.
#define ZVX_ZVXTSTMF_COLUMNS(C)            \
  C(ORIGINNODE, originnode, 9, 128, 0)     \
  C(BROKER, broker, 9, 256, 128)           \
  C(EXEC_GROUP, exec_group, 9, 256, 384)   \
  C(MSG_FLOW, msg_flow, 9, 256, 640)       \
  C(STMF_STAT, stmf_stat, 9, 8, 896)       \
  C(STMF_NODES, stmf_nodes, 3, 4, 904)     \
  C(STMF_CMSGI, stmf_cmsgi, 3, 4, 908)     \
  C(STMF_CMSGO, stmf_cmsgo, 3, 4, 912)     \
  C(STMF_CIRAT, stmf_cirat, 3, 4, 916)     \
  C(STMF_CORAT, stmf_corat, 3, 4, 920)     \
  C(STMF_CATOT, stmf_catot, 3, 4, 924)     \
  C(STMF_CAQUE, stmf_caque, 3, 4, 928)     \
  C(STMF_CASEC, stmf_casec, 3, 4, 932)     \
  C(STMF_CASIZ, stmf_casiz, 3, 4, 936)     \
  C(STMF_DTTML, stmf_dttml, 9, 16, 940)    \
  C(STMF_DTTMF, stmf_dttmf, 9, 16, 956)    \
  C(STMF_OMSGI, stmf_omsgi, 3, 4, 972)     \
  C(STMF_OMSGO, stmf_omsgo, 3, 4, 976)     \
  C(STMF_OIRAT, stmf_oirat, 3, 4, 980)     \
  C(STMF_OORAT, stmf_oorat, 3, 4, 984)     \
  C(STMF_OATOT, stmf_oatot, 3, 4, 988)     \
  C(STMF_OAQUE, stmf_oaque, 3, 4, 992)     \
  C(STMF_OMQUE, stmf_omque, 3, 4, 996)     \
  C(STMF_OXQUE, stmf_oxque, 3, 4, 1000)    \
  C(STMF_OASEC, stmf_oasec, 3, 4, 1004)    \
  C(STMF_OMSEC, stmf_omsec, 3, 4, 1008)    \
  C(STMF_OXSEC, stmf_oxsec, 3, 4, 1012)    \
  C(STMF_OASIZ, stmf_oasiz, 3, 4, 1016)    \
  C(STMF_OMSIZ, stmf_omsiz, 3, 4, 1020)    \
  C(STMF_OXSIZ, stmf_oxsiz, 3, 4, 1024)    \
  C(SDATE_TIME, sdate_time, 9, 16, 1028)   \
  C(INT_TIME, int_time, 3, 4, 1044)        \
  C(STAT_UID, stat_uid, 9, 20, 1048)       \
  C(UBROKER, ubroker, 12, 256, 1068)       \
  C(UEXEC_GROP, uexec_grop, 12, 256, 1324) \
  C(UMSG_FLOW, umsg_flow, 12, 256, 1580)   \
  C(C_BINRATE, c_binrate, 3, 4, 1836)      \
  C(C_BOUTRATE, c_boutrate, 3, 4, 1840)    \
  C(O_BINRATE, o_binrate, 3, 4, 1844)      \
  C(O_BOUTRATE, o_boutrate, 3, 4, 1848)
ZVX_TABLE_ROW(zvxtstmf, ZVX_ZVXTSTMF_COLUMNS)

// ZVXTSTFN: one row per flow node (the nodes of sub-flows included).
#define ZVX_ZVXTSTFN_COLUMNS(C)            \
  C(ORIGINNODE, originnode, 9, 128, 0)     \
  C(BROKER, broker, 9, 256, 128)           \
  C(EXEC_GROUP, exec_group, 9, 256, 384)   \
  C(MSG_FLOW, msg_flow, 9, 256, 640)       \
  C(NODE_LABEL, node_label, 9, 256, 896)   \
  C(NODE_TYPE, node_type, 3, 4, 1152)      \
  C(STFN_CMSG, stfn_cmsg, 3, 4, 1156)      \
  C(STFN_CRAT, stfn_crat, 3, 4, 1160)      \
  C(STFN_CATOT, stfn_catot, 3, 4, 1164)    \
  C(STFN_CAQUE, stfn_caque, 3, 4, 1168)    \
  C(STFN_CASEC, stfn_casec, 3, 4, 1172)    \
  C(STFN_CASIZ, stfn_casiz, 3, 4, 1176)    \
  C(STFN_DTTML, stfn_dttml, 9, 16, 1180)   \
  C(STFN_DTTMF, stfn_dttmf, 9, 16, 1196)   \
  C(STFN_OMSG, stfn_omsg, 3, 4, 1212)      \
  C(STFN_ORAT, stfn_orat, 3, 4, 1216)      \
  C(STFN_OATOT, stfn_oatot, 3, 4, 1220)    \
  C(STFN_OAQUE, stfn_oaque, 3, 4, 1224)    \
  C(STFN_OMQUE, stfn_omque, 3, 4, 1228)    \
  C(STFN_OXQUE, stfn_oxque, 3, 4, 1232)    \
  C(STFN_OASEC, stfn_oasec, 3, 4, 1236)    \
  C(STFN_OMSEC, stfn_omsec, 3, 4, 1240)    \
  C(STFN_OXSEC, stfn_oxsec, 3, 4, 1244)    \
  C(STFN_OASIZ, stfn_oasiz, 3, 4, 1248)    \
  C(STFN_OMSIZ, stfn_omsiz, 3, 4, 1252)    \
  C(STFN_OXSIZ, stfn_oxsiz, 3, 4, 1256)    \
  C(SUB_FLOW, sub_flow, 9, 256, 1260)      \
  C(SDATE_TIME, sdate_time, 9, 16, 1516)   \
  C(INT_TIME, int_time, 3, 4, 1532)        \
  C(STAT_UID, stat_uid, 9, 20, 1536)       \
  C(UBROKER, ubroker, 12, 256, 1556)       \
  C(UEXEC_GROP, uexec_grop, 12, 256, 1812) \
  C(UMSG_FLOW, umsg_flow, 12, 256, 2068)   \
  C(UNODE_LABL, unode_labl, 12, 256, 2324) \
  C(USUB_FLOW, usub_flow, 12, 256, 2580)   \
  C(C_BRATE, c_brate, 3, 4, 2836)          \
  C(O_BRATE, o_brate, 3, 4, 2840)
ZVX_TABLE_ROW(zvxtstfn, ZVX_ZVXTSTFN_COLUMNS)

// ZVXTSTSF: one row per sub-flow.
#define ZVX_ZVXTSTSF_COLUMNS(C)            \
  C(ORIGINNODE, originnode, 9, 128, 0)     \
  C(BROKER, broker, 9, 256, 128)           \
  C(EXEC_GROUP, exec_group, 9, 256, 384)   \
  C(MSG_FLOW, msg_flow, 9, 256, 640)       \
  C(SUB_FLOW, sub_flow, 9, 256, 896)       \
  C(STSF_NODES, stsf_nodes, 3, 4, 1152)    \
  C(STSF_CMSGI, stsf_cmsgi, 3, 4, 1156)    \
  C(STSF_CMSGO, stsf_cmsgo, 3, 4, 1160)    \
  C(STSF_CIRAT, stsf_cirat, 3, 4, 1164)    \
  C(STSF_CORAT, stsf_corat, 3, 4, 1168)    \
  C(STSF_CATOT, stsf_catot, 3, 4, 1172)    \
  C(STSF_CAQUE, stsf_caque, 3, 4, 1176)    \
  C(STSF_CASEC, stsf_casec, 3, 4, 1180)    \
  C(STSF_CASIZ, stsf_casiz, 3, 4, 1184)    \
  C(STSF_DTTML, stsf_dttml, 9, 16, 1188)   \
  C(STSF_DTTMF, stsf_dttmf, 9, 16, 1204)   \
  C(STSF_OMSGI, stsf_omsgi, 3, 4, 1220)    \
  C(STSF_OMSGO, stsf_omsgo, 3, 4, 1224)    \
  C(STSF_OIRAT, stsf_oirat, 3, 4, 1228)    \
  C(STSF_OORAT, stsf_oorat, 3, 4, 1232)    \
  C(STSF_OATOT, stsf_oatot, 3, 4, 1236)    \
  C(STSF_OAQUE, stsf_oaque, 3, 4, 1240)    \
  C(STSF_OMQUE, stsf_omque, 3, 4, 1244)    \
  C(STSF_OXQUE, stsf_oxque, 3, 4, 1248)    \
  C(STSF_OASEC, stsf_oasec, 3, 4, 1252)    \
  C(STSF_OMSEC, stsf_omsec, 3, 4, 1256)    \
  C(STSF_OXSEC, stsf_oxsec, 3, 4, 1260)    \
  C(STSF_OASIZ, stsf_oasiz, 3, 4, 1264)    \
  C(STSF_OMSIZ, stsf_omsiz, 3, 4, 1268)    \
  C(STSF_OXSIZ, stsf_oxsiz, 3, 4, 1272)    \
  C(SDATE_TIME, sdate_time, 9, 16, 1276)   \
  C(INT_TIME, int_time, 3, 4, 1292)        \
  C(STAT_UID, stat_uid, 9, 20, 1296)       \
  C(UBROKER, ubroker, 12, 256, 1316)       \
  C(UEXEC_GROP, uexec_grop, 12, 256, 1572) \
  C(UMSG_FLOW, umsg_flow, 12, 256, 1828)   \
  C(USUB_FLOW, usub_flow, 12, 256, 2084)   \
  C(C_BINRATE, c_binrate, 3, 4, 2340)      \
  C(C_BOUTRATE, c_boutrate, 3, 4, 2344)    \
  C(O_BINRATE, o_binrate, 3, 4, 2348)      \
  C(O_BOUTRATE, o_boutrate, 3, 4, 2352)
ZVX_TABLE_ROW(zvxtstsf, ZVX_ZVXTSTSF_COLUMNS)

class ZVX_Broker;
class ZVX_Execution_Group;
class ZVX_Message_Flow;

// Cursor of the statistics providers: the walks of the statistics snapshot
// (execution groups, the current group's flows, the current flow's sub-flows
// or nodes) in the walk slots, and the position of the pass: the snapshot
// pair chosen at its first call and the current group and flow with their
// counterparts in the previous and the reset-history snapshot. None of the
// positions is owned; the snapshots stay put while the caller holds the
// collector's data lock shared.
struct statDataHandle : ZVX_Cursor<3, 1> {
  struct Position {
    ZVX_Broker* current = nullptr;
    ZVX_Broker* previous = nullptr;
    ZVX_Broker* resetHistory = nullptr;
    ZVX_Execution_Group* group = nullptr;
    ZVX_Execution_Group* previousGroup = nullptr;
    ZVX_Execution_Group* resetGroup = nullptr;
    ZVX_Message_Flow* flow = nullptr;
    ZVX_Message_Flow* previousFlow = nullptr;
    ZVX_Message_Flow* resetFlow = nullptr;
  };
  Position at;
  // What the providers last wrote into name and time columns, so that a row
  // buffer used again takes only what changed: between the calls of a pass
  // those columns are left as the provider wrote them (as the group columns,
  // written when the group changes, always were). A name column (with its
  // UTF-8 twin) is known by the addresses of both: their first length bytes
  // hold the same ASCII characters, the rest blanks. A time column holds the
  // stamp of its seconds. An entry whose column is another is not known.
  struct Shown {
    struct Name {
      const char* local = nullptr;
      const char* utf8 = nullptr;
      uint32_t length = 0;
    };
    struct Time {
      const char* column = nullptr;
      uint32_t seconds = 0;
    };
    enum { kGroup, kFlow, kSubFlow, kNode, kNames };
    enum { kFirst, kLast, kTimes };
    Name name[kNames];
    Time time[kTimes];
  };
  Shown shown;

  void clear() {
    ZVX_Cursor::clear();
    at = Position{};
    shown = Shown{};
  }
  bool isClear() const { return ZVX_Cursor::isClear() && !at.current && !at.group && !at.flow; }
};
