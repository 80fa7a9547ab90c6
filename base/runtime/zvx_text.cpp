/*
 * Accepts non-empty text made only of hexadecimal digits and dashes; null fails.
 */
#include "zvx_text.h"

#include <cctype>

bool ZVX_IsUUIDText(const char* text) {
  if (!text || !*text) return false;
  for (; *text; ++text)
    if (!std::isxdigit(static_cast<unsigned char>(*text)) && *text != '-') return false;
  return true;
}
