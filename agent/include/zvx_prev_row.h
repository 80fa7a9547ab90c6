// Row of the product-event table ZVXTPREV (1176 bytes).
#pragma once
#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
// Packed without padding, the widths add up to 128 + 16 + 4 + 4 + 4 * 256 = 1176; another order or
// width trips the checks below.
struct zvx_zvxtprev_data_t {
  char originnode[128];
  char prev_dttm[16];
  int32_t prev_event;
  int32_t prev_rc;
  char prev_qual1[256];
  char prev_qual2[256];
  char uprev_qul1[256];
  char uprev_qul2[256];
};
#pragma pack(pop)
static_assert(sizeof(zvx_zvxtprev_data_t) == 1176);
static_assert(offsetof(zvx_zvxtprev_data_t, prev_event) == 144);
static_assert(offsetof(zvx_zvxtprev_data_t, uprev_qul2) == 920);
