// brokersim-host [--clean] ROOT DESCRIPTION: lays out a broker installation
// under ROOT from the description file.
#include <cstdio>
#include <cstring>
#include <string>

#include "brokersim_host.h"

int main(int argc, char** argv) {
  bool clean = false;
  int i = 1;
  if (i < argc && std::strcmp(argv[i], "--clean") == 0) {
    clean = true;
    ++i;
  }
  if (argc - i != 2) {
    std::fprintf(stderr, "usage: brokersim-host [--clean] ROOT DESCRIPTION\n");
    return 2;
  }
  std::string error;
  if (!brokersim::layOutFile(argv[i + 1], argv[i], clean, error)) {
    std::fprintf(stderr, "brokersim-host: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
