// A name pattern with the wildcards "*" (any run of characters, also none) and
// "?" (exactly one character), matched against the whole of a name.
#pragma once
#include <string>
#include <vector>

class ZVX_Mask {
 public:
  static constexpr int kClassId = 0x7FEC;  // collectable "ZVX_Mask"
  // 1 ignores letter case; any other value compares exactly.
  enum _CaseSensitivity { exact = 0, ignoreCase = 1 };

  ZVX_Mask();
  ZVX_Mask(const char* mask, _CaseSensitivity caseOption);
  ZVX_Mask(const ZVX_Mask& other);
  ZVX_Mask& operator=(const ZVX_Mask& other);
  ZVX_Mask& operator=(const char* mask);
  virtual ~ZVX_Mask();

  int isA() const { return kClassId; }

  // 1 when the name matches; an empty mask matches nothing.
  virtual int operator==(const char* name) const;
  // 1 when both mask texts are equal (exact, case option not considered).
  int operator==(const ZVX_Mask& other) const;
  const char* getMask() const { return maskText.c_str(); }

  static int containsGenericMaskChars(const char* text);

 private:
  struct Segment {
    enum Kind { LITERAL, STAR, ONE } kind;
    std::string text;
  };
  void buildSegments();
  bool matchFrom(const char* name, size_t length, size_t pos, size_t segment, std::vector<char>& failed) const;
  bool literalEquals(const char* name, const std::string& literal) const;

  int caseOption;
  std::string maskText;
  // Built whenever the text is set, so that concurrent matches only read.
  std::vector<Segment> segments;
};
