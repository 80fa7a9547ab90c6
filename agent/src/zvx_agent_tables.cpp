// The table loader: every attribute-group table's init function, in the
// registration order of the framework's table list. Tables not built yet are
// left out; each keeps its place in the order below.
#include "zvx_tables.h"

// Defined by the table libraries (ZVX_TABLE_DEFINE).
unsigned long zvx_zvxtbrkr_init();
unsigned long zvx_zvxtdfeg_init();
unsigned long zvx_zvxtdfmf_init();
unsigned long zvx_zvxtdffn_init();
unsigned long zvx_zvxtdfna_init();

void ZVX_LoadTables() {
  zvx_zvxtbrkr_init();
  // brev, flev, prev, stbr, steg, stmf, stfn
  zvx_zvxtdfeg_init();
  zvx_zvxtdfmf_init();
  zvx_zvxtdffn_init();
  // dsen, dses, dser, dsea, comp
  zvx_zvxtdfna_init();
  // stsf, asmf, asth, asnd, astr, psst, psms, psmg, psmt, btop, mtop
}
