// The translator's configuration stream: the input is what vx_xa -p reads on
// its standard input. It is parsed into the instance's records and written as
// the parameter file (in a private configuration directory); a file written
// is read back as vx_xa -g does and written out as a stream again (dropped).
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "fuzz_support.h"
#include "zvx_instance_files.h"
#include "zvx_translator.h"

namespace {
FILE* gNull = nullptr;
std::string gHost;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zvxfuzz::setUpProcess();
  const std::string config = zvxfuzz::runDir() + "/config";
  ::mkdir(config.c_str(), 0700);
  setenv("ZVX_CONFIG_DIR", config.c_str(), 1);
  gNull = std::fopen("/dev/null", "we");
  gHost = zvx_xa::localShortHostName();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fd = ::memfd_create("stream", MFD_CLOEXEC);
  if (fd < 0) return 0;
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::lseek(fd, 0, SEEK_SET);
  ZVX_Translator put;
  put.setStreams(fd, gNull);
  const int read = put.readConfigFromAPI(nullptr);
  ::close(fd);
  if (read != kResultOk) return 0;
  const std::string file = put.getFileName().str();
  if (put.fillConfigToFile(nullptr) == kResultOk) {
    const std::string instance = put.getInstanceNameText().str();
    std::string msn = (instance.empty() ? "" : instance + ":") + gHost + ":ZVXA";
    ZVX_Translator get;
    get.setStreams(0, gNull);
    if (get.loadConfigFromFile(msn.data()) == kResultOk) get.writeConfigToAPI(msn.data());
  }
  if (!file.empty()) {
    ::unlink(file.c_str());
    ::unlink((file + ".tmp").c_str());
  }
  return 0;
}
