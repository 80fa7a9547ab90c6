/*
 * Hands over to ZVX_DebugMain and exits with its result.
 */
#include "zvx_debug.h"

int main(int argc, char** argv) { return ZVX_DebugMain(argc, argv); }
