// The persistent broker file: the input is written as a broker's file and read
// into a collector's tree by the persistence reader; a tree it filled is
// written back and must read again.
#include <cstdlib>
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "zvx_broker_collector.h"
#include "zvx_persistent_data_manager.h"
#include "zvx_test_support.h"

namespace {
std::string gFile;
std::string gBack;
const char kUuid[] = "0a1b2c3d-0000-1111-2222-333344445555";
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zvxfuzz::setUpXmlProcess();
  gFile = zvxfuzz::runDir() + "/ZVX_Persist_BRK.xml";
  gBack = zvxfuzz::runDir() + "/ZVX_Persist_BACK.xml";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zvxtest::writeFile(gFile, zvxfuzz::text(data, size));
  ZVX_Broker_Collector bc("BRK", "BRK", 3, nullptr, 15, 60, 1, 1);
  bc.setBrokerUUID(kUuid, nullptr);
  const char* key = nullptr;
  if (ZVX_Persistent_Data_Manager::readXML(&bc, gFile, &key) != ZVX_Persistent_Data_Manager::READ_OK) return 0;
  // What was read is written and read again to the same document; a tree
  // without its broker's label is never written.
  const bool writable = ZVX_Persistent_Data_Manager::knowsItsBroker(*bc.getDefinedBroker());
  if (ZVX_Persistent_Data_Manager::writeXML(&bc, gBack) != (writable ? 1 : 0)) abort();
  if (!writable) return 0;
  ZVX_Broker_Collector again("BRK", "BRK", 3, nullptr, 15, 60, 1, 1);
  again.setBrokerUUID(kUuid, nullptr);
  if (ZVX_Persistent_Data_Manager::readXML(&again, gBack, &key) != ZVX_Persistent_Data_Manager::READ_OK) abort();
  std::string one, two;
  ZVX_Persistent_Data_Manager::buildDocument(*bc.getDefinedBroker(), one);
  ZVX_Persistent_Data_Manager::buildDocument(*again.getDefinedBroker(), two);
  if (one != two) abort();
  return 0;
}
