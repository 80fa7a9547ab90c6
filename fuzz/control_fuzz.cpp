// A control-socket frame: the input is what a client sends on one connection
// (the frame and whatever follows it); the framework runtime's service of a
// connection decodes and answers it over one small table with a subnode and
// a command callback. The client end is a socket pair, not the control
// socket; the answer is dropped.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <zvxfw/orv.h>
#include <zvxfw/runtime.h>

#include "fuzz_support.h"
#include "fw_fixture.h"

namespace {

int answer(YlorvAutomationCapsule* capsule) {
  capsule->SetResults(0);
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zvxfuzz::setUpProcess();
  DUV1_Reconfigure();
  zvxfw::resetForTests();
  ORV_SetProduct("ZVX", "07.00.01");
  TableManager::RegisterWithManager(fwtest::fakeManager());
  ORV_Subnode_Register_nAff("SUB1", "ZVX", "07.00.01", 0);
  ORV_Subnode_SendRequest();
  ORV_RegisterCommandCallback("ZVX", answer);
  // The history requests are kept until the loop ends; here, until the exit.
  std::atexit(zvxfw::resetForTests);
  fwtest::fakeData() = {fwtest::makeRow("SUB1", 1, "one", "eins"), fwtest::makeRow("SUB1", 2, "two", "zwei")};
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int s[2];
  if (!zvxfuzz::socketPairHolding(data, size, s)) return 0;
  ContextInfo ctx;
  ctx.user = "fuzzer";
  zvxfw::serveConnection(s[1], ctx);
  ::close(s[1]);
  ::close(s[0]);
  return 0;
}
