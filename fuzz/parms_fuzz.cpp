// The parameter file: the input is written as the file and read by the
// parameter reader, then the merged lookups run for a broker and a queue
// manager it may name.
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "zvx_parms.h"
#include "zvx_test_support.h"

namespace {
std::string gFile;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zvxfuzz::setUpXmlProcess();
  gFile = zvxfuzz::runDir() + "/zvx.xml";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zvxtest::writeFile(gFile, zvxfuzz::text(data, size));
  ZVX_Parms parms;
  char arg0[] = "zvxagent";
  std::vector<char> arg1(gFile.begin(), gFile.end());
  arg1.push_back('\0');
  char* argv[] = {arg0, arg1.data(), nullptr};
  if (parms.parse(2, argv) != 1) return 0;
  std::unique_ptr<BrokerParmData> b(parms.determineBrokerParms("BRK1"));
  std::unique_ptr<QmgrParmData> q(parms.determineQmgrParms("QM1"));
  return 0;
}
