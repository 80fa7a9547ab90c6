/*
 * Runs ZVX_Mask through a table of masks, case options and names, where comparing a mask with a
 * name yields 1 for a match and 0 otherwise. Each row is tried on the mask itself, on a copy and
 * on an assigned mask. Separate tests cover a null name, the default mask, assigning text,
 * comparing two masks and the search for wildcard characters.
 */
#include <gtest/gtest.h>

#include <string>

#include "zvx_mask.h"

namespace {

struct MaskCase {
  const char* mask;
  ZVX_Mask::_CaseSensitivity option;
  const char* name;
  int expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// MaskCase; otherwise a failing row is not shown in this readable form.
void PrintTo(const MaskCase& c, std::ostream* os) {
  *os << "mask=" << c.mask << ",name=" << c.name << (c.option == ZVX_Mask::ignoreCase ? ",ignore-case" : ",exact");
}

class ZvxMaskMatch : public ::testing::TestWithParam<MaskCase> {};

TEST_P(ZvxMaskMatch, MatchesTheWholeName) {
  const MaskCase& c = GetParam();
  ZVX_Mask mask(c.mask, c.option);
  EXPECT_EQ(mask == c.name, c.expected);
  // Copies and assigned masks behave the same.
  ZVX_Mask copy(mask);
  EXPECT_EQ(copy == c.name, c.expected);
  // A default mask ignores case, so the row Admin/admin with exact would yield 1 here if
  // assignment carried over only the text.
  ZVX_Mask assigned;
  assigned = mask;
  EXPECT_EQ(assigned == c.name, c.expected);
}

constexpr auto I = ZVX_Mask::ignoreCase;
constexpr auto E = ZVX_Mask::exact;

// In ab*c?d against abccxd the star has to take the first c, leaving cxd for c?d; against abcd the
// ? takes the d and nothing is left for the last literal. The final row has six stars and a b that
// the name lacks, so a matcher that tries every split would run extremely long.
INSTANTIATE_TEST_SUITE_P(
    Masks, ZvxMaskMatch,
    ::testing::Values(
        // A single star matches every name, also the empty one.
        MaskCase{"*", I, "anything", 1}, MaskCase{"*", I, "", 1}, MaskCase{"*", E, "X", 1},
        // An empty mask matches nothing.
        MaskCase{"", I, "", 0}, MaskCase{"", I, "a", 0},
        // a?c ignoring case.
        MaskCase{"a?c", I, "abc", 1}, MaskCase{"a?c", I, "AXC", 1}, MaskCase{"a?c", I, "ac", 0},
        MaskCase{"a?c", I, "abcd", 0},
        // Stars inside and around.
        MaskCase{"*admin*", I, "admin", 1}, MaskCase{"*admin*", I, "sysadmin1", 1},
        MaskCase{"*admin*", I, "adm", 0}, MaskCase{"adm*n", I, "admn", 1}, MaskCase{"adm*n", I, "admin1n", 1},
        MaskCase{"adm*n", I, "admin1", 0},
        // *? needs at least one character, ?? exactly two.
        MaskCase{"*?", I, "", 0}, MaskCase{"*?", I, "a", 1}, MaskCase{"*?", I, "abc", 1},
        MaskCase{"??", I, "a", 0}, MaskCase{"??", I, "ab", 1}, MaskCase{"??", I, "abc", 0},
        // Exact comparison.
        MaskCase{"Admin", E, "admin", 0}, MaskCase{"Admin", E, "Admin", 1}, MaskCase{"Admin", I, "aDMIN", 1},
        // Literal only: the whole name.
        MaskCase{"root", I, "root", 1}, MaskCase{"root", I, "roots", 0}, MaskCase{"root", I, "roo", 0},
        // The mask ab*c?d of five segments.
        MaskCase{"ab*c?d", I, "abcxd", 1}, MaskCase{"ab*c?d", I, "abzzzcxd", 1}, MaskCase{"ab*c?d", I, "abcd", 0},
        MaskCase{"ab*c?d", I, "abccxd", 1},
        // Consecutive stars and a star before a question mark.
        MaskCase{"a**", I, "a", 1}, MaskCase{"**b", I, "b", 1}, MaskCase{"*?*", I, "", 0},
        MaskCase{"*a*a*a*a*a*b", I, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", 0}));

TEST(ZvxMask, NullNameMatchesNothing) {
  ZVX_Mask mask("*", ZVX_Mask::ignoreCase);
  EXPECT_EQ(mask == static_cast<const char*>(nullptr), 0);
}

TEST(ZvxMask, DefaultMaskIgnoresCaseAndIsEmpty) {
  ZVX_Mask mask;
  EXPECT_STREQ(mask.getMask(), "");
  // Equal text is not enough: an empty mask rejects even the empty name.
  EXPECT_EQ(mask == "", 0);
  mask = "USER?";
  EXPECT_STREQ(mask.getMask(), "USER?");
  EXPECT_EQ(mask == "user1", 1);
}

TEST(ZvxMask, AssigningTextReplacesThePattern) {
  ZVX_Mask mask("abc", ZVX_Mask::exact);
  EXPECT_EQ(mask == "abc", 1);
  mask = "x*";
  EXPECT_EQ(mask == "abc", 0);
  EXPECT_EQ(mask == "xyz", 1);
  EXPECT_EQ(mask == "Xyz", 0);  // the case option is kept
}

TEST(ZvxMask, MasksAreEqualByExactText) {
  // Comparing two masks looks at the pattern text alone: different case options do not matter, yet
  // a* and A* differ even when both ignore case.
  EXPECT_EQ(ZVX_Mask("a*", ZVX_Mask::ignoreCase) == ZVX_Mask("a*", ZVX_Mask::exact), 1);
  EXPECT_EQ(ZVX_Mask("a*", ZVX_Mask::ignoreCase) == ZVX_Mask("A*", ZVX_Mask::ignoreCase), 0);
}

TEST(ZvxMask, GenericCharacters) {
  EXPECT_EQ(ZVX_Mask::containsGenericMaskChars("a*b"), 1);
  EXPECT_EQ(ZVX_Mask::containsGenericMaskChars("a?"), 1);
  EXPECT_EQ(ZVX_Mask::containsGenericMaskChars("plain"), 0);
  EXPECT_EQ(ZVX_Mask::containsGenericMaskChars(""), 0);
  EXPECT_EQ(ZVX_Mask::containsGenericMaskChars(nullptr), 0);
}

}  // namespace
