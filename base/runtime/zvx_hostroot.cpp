#include "zvx_hostroot.h"

#include <cstdlib>
#include <mutex>

namespace {
std::mutex gRootMutex;
// Made once and never freed: static objects of other files may still read it
// while the process ends.
std::string* gRoot = nullptr;

std::string normalise(std::string r) {
  if (r.empty()) return std::string("/");
  while (r.size() > 1 && r.back() == '/') r.pop_back();
  return r;
}
}  // namespace

const std::string& ZVX_HostRoot() {
  std::lock_guard<std::mutex> g(gRootMutex);
  if (!gRoot) {
    const char* v = std::getenv("ZVX_HOST_ROOT");
    gRoot = new std::string(normalise(v ? v : "/"));
  }
  return *gRoot;
}

void ZVX_SetHostRoot(const std::string& root) {
  std::lock_guard<std::mutex> g(gRootMutex);
  if (!gRoot)
    gRoot = new std::string(normalise(root));
  else
    *gRoot = normalise(root);
}

std::string ZVX_HostPath(const std::string& absolutePath) {
  const std::string& root = ZVX_HostRoot();
  if (root == "/" || absolutePath.empty() || absolutePath[0] != '/') return absolutePath;
  return root + absolutePath;
}
