// Escaping and decoding of parameter-file attribute values.
#include <cstdint>
#include <cstring>

#include <zvxfw/zow_util.h>

#include "zvx_param_text.h"
#include "zvx_util.h"

namespace zvx_xa {

// The one XML escaping helper, and a blank after a blank as a reference, so
// that a scanner that folds blanks reads the value back unchanged. Values
// with other control characters are refused before (writableValue;
// docs/decisions.md).
std::string escapeValue(const std::string& text) {
  const std::string escaped = ZVX_XMLEscape(text);
  std::string out;
  out.reserve(escaped.size() + 8);
  for (size_t i = 0; i < escaped.size(); ++i) {
    // The look back is into the escaped input, not the output, so each further blank of a run is
    // replaced: three blanks become one blank and two references.
    if (escaped[i] == ' ' && i > 0 && escaped[i - 1] == ' ')
      out += "&#32;";
    else
      out += escaped[i];
  }
  return out;
}

// The unsigned cast matters where char is signed: bytes from 0x80 up would otherwise count as
// control characters. They pass the loop and are judged by the UTF-8 check.
bool writableValue(const std::string& text) {
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
  }
  return ZOW::Util::isUtf8(text);
}

namespace {

// The caller has to pass xmlChar first; surrogates and values past 0x10FFFF are not tested here.
// U+20AC takes the three-byte branch and gives E2 82 AC.
void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// A character XML can hold.
bool xmlChar(uint32_t cp) {
  // Zero is excluded, which matters because decoded values are later handled as C strings that a
  // zero byte would cut short.
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
         (cp >= 0x10000 && cp <= 0x10FFFF);
}

}  // namespace

// On false, out holds what was decoded before the fault, so a caller must not take it as the
// value.
bool decodeValue(const std::string& raw, std::string& out) {
  static const struct {
    const char* name;
    char c;
  } kEntities[] = {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
  out.clear();
  size_t i = 0;
  while (i < raw.size()) {
    char c = raw[i];
    if (c != '&') {
      out += c;
      ++i;
      continue;
    }
    size_t end = raw.find(';', i + 1);
    // Bounds the distance from "&" to ";", so a stray "&" far before some semicolon fails at once.
    // The longest plain hexadecimal form, "&#x10FFFF;", has a distance of 9.
    if (end == std::string::npos || end - i > 12) return false;
    std::string ref = raw.substr(i + 1, end - i - 1);
    i = end + 1;
    if (ref.size() >= 2 && ref[0] == '#') {
      // Only a lower-case x marks hexadecimal; "&#X41;" is read as decimal and fails at the X.
      bool hex = ref[1] == 'x';
      size_t start = hex ? 2 : 1;
      if (start >= ref.size()) return false;
      uint32_t cp = 0;
      for (size_t k = start; k < ref.size(); ++k) {
        char d = ref[k];
        int v;
        if (d >= '0' && d <= '9')
          v = d - '0';
        else if (hex && d >= 'a' && d <= 'f')
          v = d - 'a' + 10;
        else if (hex && d >= 'A' && d <= 'F')
          v = d - 'A' + 10;
        else
          return false;
        cp = cp * (hex ? 16 : 10) + static_cast<uint32_t>(v);
        // Testing after each digit keeps cp small enough that the next multiplication by 16 cannot
        // overflow 32 bits, however many leading zeros there are.
        if (cp > 0x10FFFF) return false;
      }
      if (!xmlChar(cp)) return false;
      appendUtf8(out, cp);
      continue;
    }
    bool known = false;
    for (const auto& e : kEntities) {
      if (ref == e.name) {
        out += e.c;
        known = true;
        break;
      }
    }
    if (!known) return false;
  }
  return true;
}

}  // namespace zvx_xa
