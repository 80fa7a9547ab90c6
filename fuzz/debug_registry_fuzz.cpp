// The dump tool over a broker registry whose one broker entry holds the input
// as its BrokerUUID value: the value read (the first word of the first line
// that has one, a leading "=" dropped, long lines cut), the UUID check, and
// the read-only broker built for what passes it. No segment exists under the
// run directory, so every broker is unavailable; the tool must not create a
// key file or lock file for it either (checked after every input).
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "fuzz_support.h"
#include "zvx_debug.h"
#include "zvx_hostroot.h"

namespace {

std::string tempDir() { return zvxfuzz::runDir() + "/tmp"; }
std::string uuidFile() { return zvxfuzz::runDir() + "/var/trbx/registry/FUZZBRK/CurrentVersion/BrokerUUID"; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zvxfuzz::setUpProcess();
  ZVX_SetHostRoot(zvxfuzz::runDir());
  std::filesystem::create_directories(std::filesystem::path(uuidFile()).parent_path());
  ::mkdir(tempDir().c_str(), 0700);
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(zvxfuzz::runDir(), ec);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::ofstream(uuidFile(), std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                      static_cast<std::streamsize>(size));
  ZVX_Debug tool;
  if (tool.discover() != 0) std::abort();
  if (!std::filesystem::is_empty(tempDir())) std::abort();
  return 0;
}
