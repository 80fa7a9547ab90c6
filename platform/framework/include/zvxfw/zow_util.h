// Files of the configuration library (ZOW): the framework configuration
// directory and the encoding of configuration files (they are replaced
// through the base library's ZVX_ReplaceFile).
//
// Setting: ZVX_CONFIG_DIR, the configuration directory, default <run dir>/config.
#pragma once
#include <string>

#include "zow_string.h"

namespace ZOW {
namespace Util {

// Stores the configuration directory, ending with "/", in dir. Always true.
bool getTassekConfigDir(String& dir);

// Whether the bytes are well-formed UTF-8 (the encoding of configuration files).
bool isUtf8(const std::string& text);

}  // namespace Util
}  // namespace ZOW
