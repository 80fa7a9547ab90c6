/*
 * Hands the command line to ZVX_AgentMain and returns its exit code.
 */
#include "zvx_agent.h"

int main(int argc, char** argv) { return ZVX_AgentMain(argc, argv); }
