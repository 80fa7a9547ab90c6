// Files of the configuration library (ZOW): the framework configuration
// directory and the one way configuration files are replaced.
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

// Replaces path with text atomically: a new file beside it (O_CREAT|O_EXCL|
// O_NOFOLLOW, mode 0600), every write checked, flushed to disk, then renamed
// over path (a link at path is replaced, never followed). 0 or an errno; on
// failure path is untouched and the new file is removed.
int replaceFile(const std::string& path, const std::string& text);

}  // namespace Util
}  // namespace ZOW
