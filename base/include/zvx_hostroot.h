// Host-root seam: every absolute path of the broker installation and /proc is
// resolved through ZVX_HostPath. The root is "/" unless ZVX_HOST_ROOT is set or
// a test sets it.
#pragma once
#include <string>

std::string ZVX_HostPath(const std::string& absolutePath);
const std::string& ZVX_HostRoot();
void ZVX_SetHostRoot(const std::string& root);
