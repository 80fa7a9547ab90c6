/*
 * Matches names against masks in which "*" stands for any run of characters, even none, and "?"
 * for exactly one. Each change of the mask text splits it again into segments, and a comparison
 * walks these recursively along the name. The segments are derived from the text, so the two must
 * change together.
 */
#include "zvx_mask.h"

#include <cctype>
#include <cstring>

#include <zvxfw/duv1.h>

ZVX_Mask::ZVX_Mask() : caseOption(ignoreCase) {}

// A null mask counts as empty. An empty mask has no segments and matches no name, not even an
// empty one.
ZVX_Mask::ZVX_Mask(const char* mask, _CaseSensitivity option) : caseOption(option), maskText(mask ? mask : "") {
  buildSegments();
}

ZVX_Mask::ZVX_Mask(const ZVX_Mask& other) : caseOption(other.caseOption), maskText(other.maskText) {
  buildSegments();
}

ZVX_Mask& ZVX_Mask::operator=(const ZVX_Mask& other) {
  if (this != &other) {
    caseOption = other.caseOption;
    maskText = other.maskText;
    buildSegments();
  }
  return *this;
}

// Only the text is replaced; the case option stays as it was.
ZVX_Mask& ZVX_Mask::operator=(const char* mask) {
  maskText = mask ? mask : "";
  buildSegments();
  return *this;
}

ZVX_Mask::~ZVX_Mask() = default;

// "AB*?C" becomes the literal "AB", a STAR, a ONE and the literal "C".
void ZVX_Mask::buildSegments() {
  ZVX_TRACE_UNIT(unit, "ZVX_Mask::buildSegments");
  if (DUV1_Sync(&unit) & DUV1_FLOW) DUV1_Event(&unit, DUV1_ENTRY);
  segments.clear();
  std::string literal;
  for (char c : maskText) {
    if (c == '*' || c == '?') {
      if (!literal.empty()) {
        segments.push_back({Segment::LITERAL, literal});
        literal.clear();
      }
      segments.push_back({c == '*' ? Segment::STAR : Segment::ONE, std::string()});
    } else {
      literal += c;
    }
  }
  if (!literal.empty()) segments.push_back({Segment::LITERAL, literal});
  if (DUV1_Sync(&unit) & DUV1_FLOW) DUV1_Event(&unit, DUV1_EXIT);
}

// The caller must have checked that name has at least literal.size() bytes left, since no end is
// tested here.
bool ZVX_Mask::literalEquals(const char* name, const std::string& literal) const {
  if (caseOption != ignoreCase) return std::memcmp(name, literal.data(), literal.size()) == 0;
  for (size_t i = 0; i < literal.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(name[i])) != std::tolower(static_cast<unsigned char>(literal[i])))
      return false;
  }
  return true;
}

bool ZVX_Mask::matchFrom(const char* name, size_t length, size_t pos, size_t i, std::vector<char>& failed) const {
  // A segment that failed once at a position fails there again.
  char& seen = failed[i * (length + 1) + pos];
  if (seen) return false;
  const Segment& seg = segments[i];
  const bool last = i + 1 == segments.size();
  const size_t rest = length - pos;
  bool ok = false;
  switch (seg.kind) {
    case Segment::LITERAL: {
      size_t n = seg.text.size();
      if (rest >= n && literalEquals(name + pos, seg.text))
        ok = last ? rest == n : matchFrom(name, length, pos + n, i + 1, failed);
      break;
    }
    case Segment::ONE:
      if (rest > 0) ok = last ? rest == 1 : matchFrom(name, length, pos + 1, i + 1, failed);
      break;
    case Segment::STAR:
      if (last) {
        ok = true;
      } else if (rest == 0) {
        ok = matchFrom(name, length, pos, i + 1, failed);
      } else {
        // Taking the whole rest needn't be tried: a later literal or "?" needs a character, and a
        // mask with only stars left already matches at the first position.
        for (size_t p = pos; p < length && !ok; ++p) ok = matchFrom(name, length, p, i + 1, failed);
      }
      break;
  }
  if (!ok) seen = 1;
  return ok;
}

int ZVX_Mask::operator==(const char* name) const {
  ZVX_TRACE_UNIT(unit, "ZVX_Mask::operator==");
  const int level = DUV1_Sync(&unit);
  if (level & DUV1_FLOW) DUV1_Event(&unit, DUV1_ENTRY);
  int result = 0;
  if (name && !segments.empty()) {
    size_t length = std::strlen(name);
    // One byte per segment and position, the end of the name included: mask "A*B" and name "AXB"
    // take 3 * 4 = 12. This bounds the work for masks with many stars.
    std::vector<char> failed(segments.size() * (length + 1), 0);
    result = matchFrom(name, length, 0, 0, failed) ? 1 : 0;
  }
  if (level & DUV1_DETAIL) DUV1_Printf(&unit, "Mask [%s] name [%s] match %d", maskText.c_str(), name ? name : "", result);
  if (level & DUV1_FLOW) DUV1_Event(&unit, DUV1_EXIT);
  return result;
}

// Compares the texts byte for byte, whatever the case options, so "AB*" and "ab*" differ.
int ZVX_Mask::operator==(const ZVX_Mask& other) const { return maskText == other.maskText ? 1 : 0; }

int ZVX_Mask::containsGenericMaskChars(const char* text) {
  if (!text) return 0;
  return std::strpbrk(text, "*?") ? 1 : 0;
}
