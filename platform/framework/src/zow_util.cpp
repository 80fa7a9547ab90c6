// The configuration directory and the encoding of configuration files.
#include <zvxfw/zow_util.h>

#include "internal.h"

namespace ZOW {
namespace Util {

bool getTassekConfigDir(String& dir) {
  std::string path = zvxfw::setting("ZVX_CONFIG_DIR");
  if (path.empty()) path = zvxfw::runDir() + "/config";
  if (path.back() != '/') path += '/';
  dir.assign(path.c_str());
  return true;
}

bool isUtf8(const std::string& text) { return zvxfw::validUtf8(text.data(), text.size()); }

}  // namespace Util
}  // namespace ZOW
