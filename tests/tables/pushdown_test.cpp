// Filter push-down: the decoding rule over crafted filter records, and every
// table's keys through requests made with conditions.
#include "table_support.h"

namespace {

using namespace tabtest;

// --- the rule over records as the framework could hand them out ---

struct Rec {
  const char* attribute;
  // 1 is equality, the one operator that can be pushed down; the cases use 2 for anything else.
  int oper;
  // Any value but 0 disqualifies the record, unless the rule says not to test it.
  int qualifier;
  int length;  // -1 .. : as the record says
  // Independent of length, so that a record can lie about its value. An empty string is handed out
  // as a null pointer.
  std::string value;
};

// Owns a list of filter records and plays them back once through source. The records point into
// the values vector, so a copy of this object would still point at the original's strings.
struct Records {
  std::vector<GAV1_FILTERINFO> infos;
  std::vector<std::string> values;
  size_t next = 0;
  explicit Records(const std::vector<Rec>& recs) {
    values.reserve(recs.size());
    for (const Rec& r : recs) {
      values.push_back(r.value);
      GAV1_FILTERINFO f{};
      std::snprintf(f.attribute, sizeof f.attribute, "%s", r.attribute);
      f.oper = static_cast<int16_t>(r.oper);
      f.qualifier = r.qualifier;
      // The stated length is kept as given, negative or too large, and not derived from the value.
      f.valueLength = static_cast<int16_t>(r.length);
      infos.push_back(f);
    }
    // The pointers are taken only after the vector is complete, since a growing vector may move
    // its strings and with them the characters of short ones.
    for (size_t i = 0; i < infos.size(); ++i) infos[i].value = values[i].empty() ? nullptr : values[i].data();
  }
  // The callback's contract: 0 with a record in out, or 1 when there are no more. The position is
  // kept in the object, so a second pass would need a new one.
  static int source(void* ctx, GAV1_FILTERINFO** out) {
    auto* self = static_cast<Records*>(ctx);
    if (self->next >= self->infos.size()) return 1;
    *out = &self->infos[self->next++];
    return 0;
  }
};

// Two keys, each text with a guard zone behind its 257 bytes.
struct Texts {
  char eg[kPushTextSize + 64];
  char mf[kPushTextSize + 64];
  Texts() {
    // The fill also exposes a missing terminator: a text that was never ended would read on into
    // the # characters and fail the comparison.
    std::memset(eg, '#', sizeof eg);
    std::memset(mf, '#', sizeof mf);
  }
  // One loop covers both arrays because they have the same size.
  bool guardsIntact() const {
    for (size_t i = kPushTextSize; i < sizeof eg; ++i)
      if (eg[i] != '#' || mf[i] != '#') return false;
    return true;
  }
};

TEST(PushDownRule, RecordCases) {
  const std::string eg1 = "EG1" + std::string(253, ' ');  // a value as padded to a 256-byte column
  // The longest value that fits: 256 bytes and the terminator fill the 257 exactly, and the case
  // with 257 bytes must be turned down.
  const std::string full(256, 'x');
  const std::string tooLong(300, 'y');
  // An empty rule is the strict one: one unusable record for a key empties every text. With the
  // rule's first member 1, only the offending key is dropped; with the second 1, the qualifier is
  // not tested. A key that occurs twice, directly or through its twin, counts as unusable even
  // when both values are equal.
  struct Case {
    const char* what;
    std::vector<Rec> recs;
    ZVX_Push_Rule rule;
    std::string eg, mf;
  } cases[] = {
      {"plain equality", {{"EXEC_GROUP", 1, 0, 256, eg1}}, {}, "EG1", ""},
      {"twin fills the same text", {{"UEXEC_GROP", 1, 0, 256, eg1}}, {}, "EG1", ""},
      {"both keys", {{"EXEC_GROUP", 1, 0, 3, "EG1"}, {"UMSG_FLOW", 1, 0, 2, "F1"}}, {}, "EG1", "F1"},
      {"full 256 bytes", {{"EXEC_GROUP", 1, 0, 256, full}}, {}, full, ""},
      {"other attributes ignored", {{"BROKER", 2, 5, -3, "B"}, {"MSG_FLOW", 1, 0, 2, "F1"}}, {}, "", "F1"},
      {"not equality", {{"EXEC_GROUP", 2, 0, 3, "EG1"}}, {}, "", ""},
      {"qualifier word set", {{"EXEC_GROUP", 1, 1, 3, "EG1"}}, {}, "", ""},
      {"qualifier not tested", {{"EXEC_GROUP", 1, 1, 3, "EG1"}}, {0, 1}, "EG1", ""},
      {"negative length", {{"EXEC_GROUP", 1, 0, -1, "EG1"}}, {}, "", ""},
      {"longer than the text", {{"EXEC_GROUP", 1, 0, 300, tooLong}}, {}, "", ""},
      {"one byte too long", {{"EXEC_GROUP", 1, 0, 257, full + "z"}}, {}, "", ""},
      {"no value", {{"EXEC_GROUP", 1, 0, 3, ""}}, {}, "", ""},
      {"key twice", {{"EXEC_GROUP", 1, 0, 3, "EG1"}, {"EXEC_GROUP", 1, 0, 3, "EG2"}}, {}, "", ""},
      {"key and twin", {{"EXEC_GROUP", 1, 0, 3, "EG1"}, {"UEXEC_GROP", 1, 0, 3, "EG1"}}, {}, "", ""},
      {"one broken key empties all", {{"EXEC_GROUP", 1, 0, 3, "EG1"}, {"MSG_FLOW", 2, 0, 2, "F1"}}, {}, "", ""},
      {"keys dropped one by one", {{"EXEC_GROUP", 1, 0, 3, "EG1"}, {"MSG_FLOW", 2, 0, 2, "F1"}}, {1, 0}, "EG1", ""},
      {"too long dropped alone", {{"EXEC_GROUP", 1, 0, 300, tooLong}, {"MSG_FLOW", 1, 0, 2, "F1"}}, {1, 0}, "",
       "F1"},
  };
  for (const Case& c : cases) {
    Records recs(c.recs);
    Texts t;
    // Each key names its attribute, the twin that fills the same text, and the buffer for the
    // result.
    ZVX_Push_Key keys[] = {{"EXEC_GROUP", "UEXEC_GROP", t.eg}, {"MSG_FLOW", "UMSG_FLOW", t.mf}};
    int pushed = ZVX_PushDown(&Records::source, &recs, keys, 2, c.rule);
    EXPECT_EQ(std::string(t.eg), c.eg) << c.what;
    EXPECT_EQ(std::string(t.mf), c.mf) << c.what;
    // The int result is compared with a bool, so it has to be exactly 1 when at least one text was
    // filled and 0 otherwise.
    EXPECT_EQ(pushed, !c.eg.empty() || !c.mf.empty()) << c.what;
    EXPECT_TRUE(t.guardsIntact()) << c.what << ": written past a text";
  }
}

// --- every table's keys, through the request's own filter records ---

template <class Case>
class TablePushDown : public ::testing::Test {
 protected:
  // Sends the conditions through a real request, so the filter records are the framework's own,
  // and returns the decoded texts in key order.
  std::vector<std::string> texts(std::vector<zvxfw::Condition> conds) {
    auto r = makeRequest<typename Case::Agent>({"", {}, std::move(conds)});
    return Case::texts(*r);
  }
  TableEnv env;
};
using KeyTables = ::testing::Types<DfmfCase, DffnCase, DfnaCase>;
TYPED_TEST_SUITE(TablePushDown, KeyTables);

TYPED_TEST(TablePushDown, EqualitiesArePushedDownAndAnythingElseEmptiesAll) {
  const auto keys = TypeParam::keys();
  const size_t n = keys.size();
  const std::vector<std::string> none(n, "");
  // The expected result when key k alone was pushed: v at position k and empty texts elsewhere.
  auto only = [&](size_t k, const std::string& v) {
    std::vector<std::string> t(n, "");
    t[k] = v;
    return t;
  };
  for (size_t k = 0; k < n; ++k) {
    const char* a = keys[k].attribute;
    const char* u = keys[k].twin;
    SCOPED_TRACE(a);
    EXPECT_EQ(this->texts({{a, INTF_OP_EQ, "NAME1"}}), only(k, "NAME1"));
    EXPECT_EQ(this->texts({{u, INTF_OP_EQ, "NAME1"}}), only(k, "NAME1"));
    EXPECT_EQ(this->texts({{a, INTF_OP_EQ, "NAME1   "}}), only(k, "NAME1")) << "trailing blanks go";
    // BROKER is not a key, so its inequality does not spoil the push-down of the key beside it.
    EXPECT_EQ(this->texts({{"BROKER", INTF_OP_NE, "B"}, {a, INTF_OP_EQ, "NAME1"}}), only(k, "NAME1"));
    for (int op : {INTF_OP_NE, INTF_OP_LT, INTF_OP_LE, INTF_OP_GT, INTF_OP_GE})
      EXPECT_EQ(this->texts({{a, op, "NAME1"}}), none) << op;
    EXPECT_EQ(this->texts({{a, INTF_OP_EQ, "NAME1"}, {a, INTF_OP_EQ, "NAME2"}}), none);
    // Naming a column and its twin counts as naming the key twice, even with the same value.
    EXPECT_EQ(this->texts({{a, INTF_OP_EQ, "NAME1"}, {u, INTF_OP_EQ, "NAME1"}}), none);
    // Longer than the column and the text: never copied, nothing pushed.
    EXPECT_EQ(this->texts({{a, INTF_OP_EQ, std::string(300, 'L')}}), none);
    // 256 characters are still accepted, as they just fit the text with its terminator.
    EXPECT_EQ(this->texts({{u, INTF_OP_EQ, std::string(256, 'M')}}), only(k, std::string(256, 'M')));
    // A break on another key empties this one too.
    if (n > 1) {
      // Picks the next key, wrapping from the last to the first. With a single key this would be
      // the key itself, hence the test on n.
      const char* other = keys[(k + 1) % n].attribute;
      EXPECT_EQ(this->texts({{a, INTF_OP_EQ, "NAME1"}, {other, INTF_OP_NE, "X"}}), none);
    }
  }
  std::vector<zvxfw::Condition> all;
  std::vector<std::string> want;
  for (size_t k = 0; k < n; ++k) {
    // Alternates between column and twin, so both spellings appear in one request: for three keys,
    // the first by its attribute with V0, the second by its twin with V1, the third by its
    // attribute with V2.
    all.push_back({k % 2 ? keys[k].twin : keys[k].attribute, INTF_OP_EQ, "V" + std::to_string(k)});
    want.push_back("V" + std::to_string(k));
  }
  EXPECT_EQ(this->texts(all), want);
}

}  // namespace
