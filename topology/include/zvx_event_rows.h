// Rows of the broker-event (ZVXTBREV, 1712 bytes) and flow-event (ZVXTFLEV,
// 2856 bytes) tables, kept in the collectors' rings.
#pragma once
#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
// Under pack(1) the struct has alignment 1, so a row may start at any address; copy its integers
// out rather than pointing an int32_t* at them.
struct zvx_zvxtbrev_data_t {
  char originnode[128];
  char broker[256];
  char brev_dttm[16];
  char brev_type[20];
  int32_t brev_evnt;
  char brev_qual1[256];
  int32_t brev_desc1;
  char brev_qual2[256];
  int32_t brev_desc2;
  char ubroker[256];
  char ubrev_qul1[256];
  char ubrev_qul2[256];
};

// The first three fields match the broker-event row in width and order, so offsets agree through
// byte 399.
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

// Resizing or moving a field stops the build here: 128 + 256 + 16 + 20 puts brev_evnt at 420.
static_assert(sizeof(zvx_zvxtbrev_data_t) == 1712);
static_assert(offsetof(zvx_zvxtbrev_data_t, brev_evnt) == 420);
static_assert(offsetof(zvx_zvxtbrev_data_t, brev_desc2) == 940);
static_assert(offsetof(zvx_zvxtbrev_data_t, ubrev_qul2) == 1456);
static_assert(sizeof(zvx_zvxtflev_data_t) == 2856);
static_assert(offsetof(zvx_zvxtflev_data_t, node_type) == 1424);
// From node_type at 1424: 4 + 4 + 48 + 48 + 16 + 28 gives 1572.
static_assert(offsetof(zvx_zvxtflev_data_t, put_atype) == 1572);
static_assert(offsetof(zvx_zvxtflev_data_t, unode_labl) == 2600);
