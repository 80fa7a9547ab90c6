/*
 * Hands the process arguments to ZVX_AqmuxMain and returns its result as exit status.
 */
#include "zvx_qmgr_mainunixprocess.h"

int main(int argc, char** argv) { return ZVX_AqmuxMain(argc, argv); }
