// The path language and the procedural interface over a parsed tree.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "xml_test_env.h"
#include "zrj.h"

using zvxtest::Tree;

namespace {

// "E:name", "W", "A:name", with "[n]" or "[@f=v]" on an element.
std::string describe(const CZRJPath& p) {
  // Writes a path out as one line of text, so that a table row can state the whole parse result.
  // An empty path never enters the loop and gives an empty string, which is what the null, empty
  // and blank rows expect.
  std::string out;
  for (const CZRJPathItem* it = p.begin(); it; it = it->next.get()) {
    // Each item adds at least a letter, so after the first one out is never empty and the
    // separator lands between items only: a.b.@c becomes E:a|E:b|A:c.
    if (!out.empty()) out += "|";
    switch (it->type) {
      // W carries no name, which keeps a wildcard apart from an element literally called *: the
      // path *.x gives W|E:x, while the quoted '*' gives E:*.
      case CZRJPathItem::WILDCARD:
        out += "W";
        break;
      case CZRJPathItem::ATTRIBUTE:
        out += std::string("A:") + it->name.c_str();
        break;
      case CZRJPathItem::ELEMENT:
        out += std::string("E:") + it->name.c_str();
        // A negative index means that none was given; 0 is a real index and is printed.
        if (it->index >= 0) out += "[" + std::to_string(it->index) + "]";
        // Either half of the filter is enough to print it. For a[@name=] the value is empty but
        // the name is set, so the result still shows what the parser stored.
        if (!it->filterName.isEmpty() || !it->filterValue.isEmpty())
          out += std::string("[@") + it->filterName.c_str() + "=" + it->filterValue.c_str() + "]";
        break;
    }
  }
  return out;
}

// items holds the describe() text of the parsed path and is compared only in rows with valid set;
// invalid rows leave it empty.
struct PathCase {
  const char* text;
  bool valid;
  const char* items;
};

// Rules the rows fix: a run of wildcards collapses to one, a wildcard needs something after it, an
// attribute ends the path, and an element takes one selector. Blanks around names and dots are
// dropped, but a blank inside a bare name is an error. In a filter value a backslash escapes the
// next character and disappears, so x\]y is read as x]y; in a quoted name it stays, so 'it\'s'
// keeps its backslash. An index may go up to 4294967295; one more is refused.
const PathCase kPathCases[] = {
    {nullptr, true, ""},
    {"", true, ""},
    {"   ", true, ""},
    {"a", true, "E:a"},
    {"a.b.@c", true, "E:a|E:b|A:c"},
    {"  a  .  b  ", true, "E:a|E:b"},
    {"@x", true, "A:x"},
    {"*.x", true, "W|E:x"},
    {"*.*.x", true, "W|E:x"},
    {"a.*.@x", true, "E:a|W|A:x"},
    {"a[1]", true, "E:a[1]"},
    {"a [ 12 ] .b", true, "E:a[12]|E:b"},
    {"a[4294967295]", true, "E:a[4294967295]"},
    {"a[@name=Q1]", true, "E:a[@name=Q1]"},
    {"a[@name=]", true, "E:a[@name=]"},
    {"a[@n=x\\]y]", true, "E:a[@n=x]y]"},
    {"a[@n=x\\\\]", true, "E:a[@n=x\\]"},
    {"a[@n=a b.c]", true, "E:a[@n=a b.c]"},
    {"'a.b'", true, "E:a.b"},
    {"'a.b'.c", true, "E:a.b|E:c"},
    {"'@x y'", true, "A:x y"},
    {"'*'", true, "E:*"},
    {"'it\\'s'", true, "E:it\\'s"},
    {"'a'[2]", true, "E:a[2]"},
    {"**", true, "E:**"},
    // Invalid paths.
    {"a.", false, ""},
    {"@b.c", false, ""},
    {"*", false, ""},
    {"a.*", false, ""},
    {"a[1][2]", false, ""},
    {"@b[1]", false, ""},
    {"*[1]", false, ""},
    {"a b", false, ""},
    {"''", false, ""},
    {"'@'", false, ""},
    {"'abc", false, ""},
    {"a[x]", false, ""},
    {"a[1", false, ""},
    {"a[1x]", false, ""},
    {"a[4294967296]", false, ""},
    {"a[-1]", false, ""},
    {"a[@=v]", false, ""},
    {"a[@n]", false, ""},
    {"a[@n=v", false, ""},
    {"a[@n=v\\", false, ""},
    {".a", false, ""},
    {"a..b", false, ""},
    {"@", false, ""},
    {"a]", true, "E:a]"},
};

}  // namespace

TEST(CZRJPathTest, ParseTable) {
  for (const PathCase& c : kPathCases) {
    CZRJPath p;
    bool ok = p.parse(c.text);
    const char* shown = c.text ? c.text : "(null)";
    EXPECT_EQ(ok, c.valid) << shown;
    if (ok) {
      EXPECT_EQ(describe(p), c.items) << shown;
    } else {
      // A refused text must leave no items, even when the error comes late: a[1][2] fails only at
      // its second selector, after a[1] has been read.
      EXPECT_EQ(p.begin(), nullptr) << shown;
    }
  }
}

TEST(CZRJPathTest, ParseClearsThePreviousPath) {
  CZRJPath p;
  ASSERT_TRUE(p.parse("a.b"));
  // The same object is parsed again with nothing cleared in between. If parse() appended, the
  // result would be E:a|E:b|E:c with size 3.
  ASSERT_TRUE(p.parse("c"));
  EXPECT_EQ(describe(p), "E:c");
  EXPECT_EQ(p.size(), 1u);
  // This fails after its first name, and neither that a nor the earlier c may remain. Both ends
  // are checked because begin() and tail() have to agree that the path is empty.
  EXPECT_FALSE(p.parse("a."));
  EXPECT_EQ(p.begin(), nullptr);
  EXPECT_EQ(p.tail(), nullptr);
}

// The result works like two bits: 1 for a filter, 2 for an index, 3 for both, 0 for neither or for
// a null item. A filter counts only when name and value are both set. That matches the lookup
// tables below, where a[@name=] selects the same elements as plain a.
TEST(CZRJPathTest, SelectorKinds) {
  CZRJPathItem item;
  EXPECT_EQ(CZRJParser::getPathItemFieldType(nullptr), 0);
  EXPECT_EQ(CZRJParser::getPathItemFieldType(&item), 0);
  item.filterName.set("n", 1);
  EXPECT_EQ(CZRJParser::getPathItemFieldType(&item), 0);
  item.filterValue.set("v", 1);
  EXPECT_EQ(CZRJParser::getPathItemFieldType(&item), 1);
  // Index 0 selects the first element and has to count as an index, so the 1 of the filter becomes
  // 3. Clearing the value then leaves 2, although the filter name is still set.
  item.index = 0;
  EXPECT_EQ(CZRJParser::getPathItemFieldType(&item), 3);
  item.filterValue.clear();
  EXPECT_EQ(CZRJParser::getPathItemFieldType(&item), 2);
}

namespace {

// The document every lookup case runs against.
const char* const kDoc =
    "<root k='rk'>"
    "<a id='1'><x>first-a</x></a>"
    "<a id='2' name='Q1'><b>b0</b><b>b1</b><b>b2</b><b name='N'>b3</b></a>"
    "<a name='Q1' id='3'><b>late</b></a>"
    "<plain>pt</plain>"
    "<deep><inner><x>grand</x></inner></deep>"
    "<n v='+7' e='' m='-1' f='1.5' big='18446744073709551615' over='18446744073709551616' d='-2.5'>42</n>"
    "<c.d>dot</c.d>"
    "</root>";

// A null value says that the lookup has to set the output pointer to null, not just leave it
// alone.
struct StringCase {
  const char* path;
  unsigned rc;
  const char* value;
};

// Indexes count from 0, so a[1] is the element with id 2. A step without a wildcard settles on its
// first match and does not go back. Two elements match [@name=Q1] and the first in document order
// wins, hence id 2. The path c.d looks for d inside c, so an element whose name holds a dot needs
// quotes. The empty path is the node itself, whose text joins that of its descendants.
const StringCase kStringCases[] = {
    {"", ZRJERR_SUCC,
     "first-ab0b1b2b3latept"
     "grand"
     "42"
     "dot"},
    {"@k", ZRJERR_SUCC, "rk"},
    {"a.x", ZRJERR_SUCC, "first-a"},
    {"a.@id", ZRJERR_SUCC, "1"},
    // The first a has no b: the other a elements are not tried.
    {"a.b", ZRJERR_EMPTY_FIELD, nullptr},
    {"a[1].b", ZRJERR_SUCC, "b0"},
    {"a[1].b[2]", ZRJERR_SUCC, "b2"},
    {"a[1].b[4]", ZRJERR_EMPTY_FIELD, nullptr},
    {"a[1].b[@name=N]", ZRJERR_SUCC, "b3"},
    {"a[@name=Q1].@id", ZRJERR_SUCC, "2"},
    {"a[@name=Q1].b", ZRJERR_SUCC, "b0"},
    {"a[@name=]", ZRJERR_SUCC, "first-a"},
    {"a[@name=Q2]", ZRJERR_EMPTY_FIELD, nullptr},
    {"a[@id=3].b", ZRJERR_SUCC, "late"},
    {"a[2]", ZRJERR_SUCC, "late"},
    {"a[3]", ZRJERR_EMPTY_FIELD, nullptr},
    // Attributes: an element without any attribute is UNKNOWN, a missing one EMPTY.
    {"a.@missing", ZRJERR_EMPTY_FIELD, nullptr},
    {"plain.@missing", ZRJERR_UNKNOWN_FIELD, nullptr},
    {"nothere", ZRJERR_EMPTY_FIELD, nullptr},
    {"nothere.@x", ZRJERR_EMPTY_FIELD, nullptr},
    // Wildcards: the first node in a depth-first walk that has the next item.
    {"*.x", ZRJERR_SUCC, "first-a"},
    {"deep.*.x", ZRJERR_SUCC, "grand"},
    {"*.inner", ZRJERR_SUCC, "grand"},
    {"*.@name", ZRJERR_SUCC, "Q1"},
    {"*.@v", ZRJERR_SUCC, "+7"},
    {"*.nothere", ZRJERR_EMPTY_FIELD, nullptr},
    {"'e\\'l'", ZRJERR_EMPTY_FIELD, nullptr},
    {"'c.d'", ZRJERR_SUCC, "dot"},
    {"c.d", ZRJERR_EMPTY_FIELD, nullptr},
    {"a.", ZRJERR_INVALID_FIELD_NAME, nullptr},
    {"a b", ZRJERR_INVALID_FIELD_NAME, nullptr},
};

}  // namespace

TEST(ZrjLookupTest, GetStringTable) {
  Tree t(kDoc);
  ASSERT_EQ(t.rc, ZRJERR_SUCC);
  for (const StringCase& c : kStringCases) {
    // The start text differs from every expected result, so a lookup that fails without writing
    // null is caught.
    const char* v = "unset";
    unsigned rc = zrjGetString(t.root, c.path, &v);
    EXPECT_EQ(rc, c.rc) << c.path;
    if (c.value)
      EXPECT_STREQ(v, c.value) << c.path;
    else
      EXPECT_EQ(v, nullptr) << c.path;
  }
  // With both the node and the output pointer null, the answer is INVALID_POINTER, so the output
  // pointer takes precedence. The next call has a usable output and reports the null node.
  EXPECT_EQ(zrjGetString(nullptr, "a", nullptr), ZRJERR_INVALID_POINTER);
  const char* v = "unset";
  EXPECT_EQ(zrjGetString(nullptr, "a", &v), ZRJERR_INVALID_HANDLE);
}

TEST(ZrjLookupTest, Numbers) {
  Tree t(kDoc);
  ASSERT_EQ(t.rc, ZRJERR_SUCC);
  struct Case {
    const char* path;
    unsigned rc;
    unsigned long value;
  };
  // The value of big is too large here, but zrjGetUInt64 accepts it further down. An empty
  // attribute is a failed conversion, although convertStringToULong by itself takes an empty text
  // as 0. An error of the lookup, such as EMPTY_FIELD, comes back unchanged.
  const Case cases[] = {
      {"n", ZRJERR_SUCC, 42},
      {"n.@v", ZRJERR_SUCC, 7},
      {"n.@e", ZRJERR_CONVERSION_FAILED, 0},
      {"n.@m", ZRJERR_CONVERSION_FAILED, 0},
      {"n.@f", ZRJERR_CONVERSION_FAILED, 0},
      {"n.@big", ZRJERR_CONVERSION_FAILED, 0},
      {"n.@nothere", ZRJERR_EMPTY_FIELD, 0},
      {"plain", ZRJERR_CONVERSION_FAILED, 0},
      {"a.", ZRJERR_INVALID_FIELD_NAME, 0},
  };
  for (const Case& c : cases) {
    // Failing rows expect 0, so the 99 shows whether the function really writes its output on
    // failure.
    unsigned long v = 99;
    EXPECT_EQ(zrjGetULong(t.root, c.path, &v), c.rc) << c.path;
    EXPECT_EQ(v, c.value) << c.path;
  }
  EXPECT_EQ(zrjGetULong(t.root, "n", nullptr), ZRJERR_INVALID_POINTER);

  unsigned long long u = 1;
  EXPECT_EQ(zrjGetUInt64(t.root, "n.@big", &u), ZRJERR_SUCC);
  EXPECT_EQ(u, 18446744073709551615ull);
  // The value is one above the largest 64-bit number and must fail instead of wrapping. u still
  // holds that largest number from the call before, so the 0 below proves the reset.
  EXPECT_EQ(zrjGetUInt64(t.root, "n.@over", &u), ZRJERR_CONVERSION_FAILED);
  EXPECT_EQ(u, 0ull);
  EXPECT_EQ(zrjGetUInt64(t.root, "n.@e", &u), ZRJERR_CONVERSION_FAILED);

  double d = 1;
  EXPECT_EQ(zrjGetDouble(t.root, "n.@d", &d), ZRJERR_SUCC);
  EXPECT_DOUBLE_EQ(d, -2.5);
  EXPECT_EQ(zrjGetDouble(t.root, "n.@f", &d), ZRJERR_SUCC);
  EXPECT_DOUBLE_EQ(d, 1.5);
  // d still holds 1.5 from the call before, so the 0.0 below was written by the failing call.
  EXPECT_EQ(zrjGetDouble(t.root, "plain", &d), ZRJERR_CONVERSION_FAILED);
  EXPECT_DOUBLE_EQ(d, 0.0);
}

TEST(ZrjLookupTest, GetField) {
  Tree t(kDoc);
  ASSERT_EQ(t.rc, ZRJERR_SUCC);
  struct Case {
    const char* path;
    int index;
    unsigned rc;
    const char* text;  // text of the element found
  };
  // The index argument counts among the elements that match the last path item, filter included:
  // a[@name=Q1] with 1 is the third a. NOTINDEX takes the first match, and PARENT gives the
  // element that holds the match, for an attribute its own element. An index past the end is
  // UNKNOWN_FIELD, while a path that already ends in an index, such as a[1] with 0, is
  // EMPTY_FIELD. Negative numbers other than the two constants are refused.
  const Case cases[] = {
      {"", ZRJ_GETFIELD_NOTINDEX, ZRJERR_SUCC, nullptr},  // the node itself
      {"", ZRJ_GETFIELD_PARENT, ZRJERR_PARENT_IS_ABSENT, nullptr},
      {"", 0, ZRJERR_UNKNOWN_FIELD, nullptr},
      {"a", -2, ZRJERR_INVALID_INDEX, nullptr},
      {"a.", 0, ZRJERR_INVALID_FIELD_NAME, nullptr},
      {"a", ZRJ_GETFIELD_NOTINDEX, ZRJERR_SUCC, "first-a"},
      {"a", 2, ZRJERR_SUCC, "late"},
      {"a", 3, ZRJERR_UNKNOWN_FIELD, nullptr},
      {"a[1].b", 2, ZRJERR_SUCC, "b2"},
      {"a[1].b", 3, ZRJERR_SUCC, "b3"},
      {"a[1].b", 4, ZRJERR_UNKNOWN_FIELD, nullptr},
      {"a[1].b", ZRJ_GETFIELD_PARENT, ZRJERR_SUCC, "b0b1b2b3"},
      {"a[@name=Q1]", 1, ZRJERR_SUCC, "late"},
      {"a[@name=Q1]", 2, ZRJERR_UNKNOWN_FIELD, nullptr},
      {"a[1]", 0, ZRJERR_EMPTY_FIELD, nullptr},
      {"a.b", 0, ZRJERR_EMPTY_FIELD, nullptr},
      {"a.@id", ZRJ_GETFIELD_PARENT, ZRJERR_SUCC, "first-a"},
      {"a.@id", 0, ZRJERR_NOT_ARRAY, nullptr},
      {"a.@id", ZRJ_GETFIELD_NOTINDEX, ZRJERR_NOT_ARRAY, nullptr},
  };
  for (const Case& c : cases) {
    CZRJNode* out = nullptr;
    unsigned rc = zrjGetField(t.root, c.path, c.index, &out);
    EXPECT_EQ(rc, c.rc) << c.path << " " << c.index;
    if (rc != ZRJERR_SUCC) {
      EXPECT_EQ(out, nullptr) << c.path;
    } else if (c.text) {
      ASSERT_NE(out, nullptr) << c.path;
      EXPECT_STREQ(out->getText().c_str(), c.text) << c.path << " " << c.index;
    } else {
      // In the one successful row without a text, the empty path has to give back the very node
      // passed in.
      EXPECT_EQ(out, t.root);
    }
  }
  // The parent of a child element, from the child itself.
  CZRJNode* a = nullptr;
  // A node inside the tree serves as a starting point too. Unlike the root in the table, this one
  // has a parent, so the empty path with ZRJ_GETFIELD_PARENT succeeds.
  ASSERT_EQ(zrjGetField(t.root, "plain", ZRJ_GETFIELD_NOTINDEX, &a), ZRJERR_SUCC);
  CZRJNode* up = nullptr;
  EXPECT_EQ(zrjGetField(a, "", ZRJ_GETFIELD_PARENT, &up), ZRJERR_SUCC);
  EXPECT_EQ(up, t.root);
  CZRJNode* out = nullptr;
  EXPECT_EQ(zrjGetField(nullptr, "a", 0, &out), ZRJERR_INVALID_HANDLE);
  EXPECT_EQ(zrjGetField(t.root, "a", 0, nullptr), ZRJERR_INVALID_POINTER);
}

TEST(ZrjLookupTest, ArrayLength) {
  Tree t(kDoc);
  ASSERT_EQ(t.rc, ZRJERR_SUCC);
  struct Case {
    const char* path;
    unsigned rc;
    unsigned long count;
  };
  // A path that is empty or ends in an attribute or an index cannot name an array and gives
  // NOT_ARRAY; a proper path without a match gives EMPTY_FIELD. The wildcard stops at the first
  // node that has a b, which is the second a, so *.b counts its 4 children and not all 5 b
  // elements of the document.
  const Case cases[] = {
      {"a", ZRJERR_SUCC, 3},
      {"a[@name=Q1]", ZRJERR_SUCC, 2},
      {"a[@name=]", ZRJERR_SUCC, 3},
      // Only the b children of the first a that has one... the first a has none.
      {"a.b", ZRJERR_EMPTY_FIELD, 0},
      {"a[@id=2].b", ZRJERR_SUCC, 4},
      {"a[@id=2].b[@name=N]", ZRJERR_SUCC, 1},
      {"*.b", ZRJERR_SUCC, 4},
      {"", ZRJERR_NOT_ARRAY, 0},
      {"a.@id", ZRJERR_NOT_ARRAY, 0},
      {"a[1]", ZRJERR_NOT_ARRAY, 0},
      {"nothere", ZRJERR_EMPTY_FIELD, 0},
      {"a.", ZRJERR_INVALID_FIELD_NAME, 0},
  };
  for (const Case& c : cases) {
    unsigned long n = 99;
    EXPECT_EQ(zrjGetArrayLength(t.root, c.path, &n), c.rc) << c.path;
    EXPECT_EQ(n, c.count) << c.path;
  }
  unsigned long n = 0;
  EXPECT_EQ(zrjGetArrayLength(nullptr, "a", &n), ZRJERR_INVALID_HANDLE);
  EXPECT_EQ(zrjGetArrayLength(t.root, "a", nullptr), ZRJERR_INVALID_POINTER);
}

TEST(ZrjLookupTest, FieldInfo) {
  Tree t("<e x='1' y='2'><c/><d/><c/></e>");
  ASSERT_EQ(t.rc, ZRJERR_SUCC);
  // Attributes come first, marked with @, then each child name once in order of first appearance.
  // The second c adds nothing, so the valid indexes are 0 to 3.
  const char* expected[] = {"@x", "@y", "c", "d"};
  ZRJFIELDINFO info;
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(zrjGetFieldInfo(t.root, i, info), ZRJERR_SUCC) << i;
    EXPECT_STREQ(info.name, expected[i]) << i;
  }
  EXPECT_EQ(zrjGetFieldInfo(t.root, 4, info), ZRJERR_INVALID_INDEX);
  // The refused index also empties the name, so the d from the last round of the loop does not
  // linger.
  EXPECT_STREQ(info.name, "");
  // Whatever the name of the constant suggests, this gives the tag name of the node passed in,
  // here the root e.
  EXPECT_EQ(zrjGetFieldInfo(t.root, ZRJ_GETFIELDINFO_PARENT, info), ZRJERR_SUCC);
  EXPECT_STREQ(info.name, "e");
  EXPECT_EQ(zrjGetFieldInfo(t.root, -2, info), ZRJERR_INVALID_INDEX);
  EXPECT_EQ(zrjGetFieldInfo(nullptr, 0, info), ZRJERR_INVALID_HANDLE);

  Tree leaf("<leaf/>");
  EXPECT_EQ(zrjGetFieldInfo(leaf.root, 0, info), ZRJERR_INVALID_INDEX);

  // Long names are cut, always terminated.
  std::string longName(300, 'n');
  Tree big("<" + longName + " " + longName + "='v'/>");
  ASSERT_EQ(big.rc, ZRJERR_SUCC);
  EXPECT_EQ(zrjGetFieldInfo(big.root, ZRJ_GETFIELDINFO_PARENT, info), ZRJERR_SUCC);
  EXPECT_EQ(std::strlen(info.name), 256u);
  // The @ counts towards the 256 characters, so 255 of the 300 letters are left.
  EXPECT_EQ(zrjGetFieldInfo(big.root, 0, info), ZRJERR_SUCC);
  EXPECT_EQ(std::strlen(info.name), 256u);
  EXPECT_EQ(info.name[0], '@');
}

TEST(ZrjErrorTest, TextsOfEveryCode) {
  // The position of a text is the numeric value of its code, so a code inserted in the middle
  // shifts the texts after it. The loop bound of 15 is written out and has to change together with
  // this list.
  const char* texts[] = {
      "Successful",
      "Failed in Prenlib lib init",
      "Failed in Prenlib lib terminate",
      "Error number not exist",
      "The library failed to parse the input message data",
      "One of the pointers passed to the function is either null or invalid",
      "The message handle passed to the function is null or invalid",
      "Invalid data length",
      "The index is out of bounds",
      "The field specified for the get function does not contain a value",
      "The field name is invalid",
      "The message does not contain the specified field",
      "Data conversion failed",
      "The field is not an array, but an array-access function was called for it",
      "An application attempted to get the parent field for the root field",
  };
  for (unsigned rc = 0; rc < 15; ++rc) {
    ZRJERROR e;
    EXPECT_EQ(zrjGetLastError(rc, e), ZRJERR_SUCC);
    EXPECT_EQ(e.code, rc);
    EXPECT_STREQ(e.text, texts[rc]);
  }
  ZRJERROR e;
  // Filled with x first, so the checks below show that a refused code still writes both fields.
  std::memset(&e, 'x', sizeof e);
  EXPECT_EQ(zrjGetLastError(15, e), ZRJERR_ERROR_NOTEXIST);
  EXPECT_EQ(e.code, 255u);
  EXPECT_STREQ(e.text, "");
  EXPECT_TRUE(zrjSucc(ZRJERR_SUCC));
  EXPECT_FALSE(zrjSucc(ZRJERR_EMPTY_FIELD));
  EXPECT_EQ(zrjInitialize(), ZRJERR_SUCC);
  EXPECT_EQ(zrjTerminate(), ZRJERR_SUCC);
}

// Lookups of more paths than a thread keeps parsed, twice over, and a text
// changed in place between two lookups: each finds what its text names.
TEST(ZrjLookupTest, ManyPathsAndChangedTextsFindWhatTheyName) {
  // Gives e0 to e39 the values 100 to 139, so a wrong result tells which element it came from.
  std::string doc = "<r>";
  for (int i = 0; i < 40; ++i) doc += "<e" + std::to_string(i) + " v='" + std::to_string(100 + i) + "'/>";
  Tree t(doc + "</r>");
  ASSERT_EQ(t.rc, ZRJERR_SUCC);
  // In the second pass each path returns after 39 others, so a kept parse mixed up with another
  // would show as a wrong value.
  for (int pass = 0; pass < 2; ++pass)
    for (int i = 0; i < 40; ++i) {
      // The string lives for one round only, so the next path may lie at the same address with
      // other characters.
      const std::string path = "e" + std::to_string(i) + ".@v";
      unsigned long v = 0;
      EXPECT_EQ(zrjGetULong(t.root, path.c_str(), &v), ZRJERR_SUCC) << path;
      EXPECT_EQ(v, 100u + static_cast<unsigned long>(i)) << path;
    }
  char text[] = "e1.@v";
  unsigned long v = 0;
  ASSERT_EQ(zrjGetULong(t.root, text, &v), ZRJERR_SUCC);
  EXPECT_EQ(v, 101u);
  // The address stays the same and only a character changes. A parse recognised by its pointer
  // alone would find e1 again and give 101 instead of 102.
  text[1] = '2';
  ASSERT_EQ(zrjGetULong(t.root, text, &v), ZRJERR_SUCC);
  EXPECT_EQ(v, 102u);
  // The text is now .2.@v, and its leading dot must be reported although the same buffer gave two
  // good lookups before.
  text[0] = '.';
  EXPECT_EQ(zrjGetULong(t.root, text, &v), ZRJERR_INVALID_FIELD_NAME);
}
