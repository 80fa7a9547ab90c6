// Table layer: filter records, condition evaluation, row buffer, handles.
#include <gtest/gtest.h>

#include "fw_fixture.h"

using fwtest::FakeRequest;
using fwtest::FakeRow;
using fwtest::makeRow;

namespace {

// The caller owns the returned request, and the tests hold it in a unique_ptr. The two subnodes
// set here, B1 and B2, are the ones the subnode checks further down count on.
FakeRequest* request(std::vector<zvxfw::Condition> conds, std::string situation = "") {
  RequestDetail d;
  d.table = "ZVXTFAKE";
  d.situation = situation;
  d.subnodes = {"B1:A1:ZVXB", "B2:A1:ZVXB"};
  d.conditions = std::move(conds);
  ContextInfo c;
  c.user = "tester";
  return new FakeRequest(&d, &c, fwtest::fakeManager());
}

TEST(Filter, OperatorsOnEveryType) {
  // The last argument is "été" in UTF-8, five bytes, which makeRow pads to eight with blanks.
  FakeRow row = makeRow("B1:A1:ZVXB", 42, "beta", "\xC3\xA9t\xC3\xA9");
  // The text cases pin down padding and order. "beta  " equals "beta" because trailing blanks do
  // not count, while "bet" sorts below it and "betaa" above. "été" ranks after "z" because its
  // first byte, C3, is above 7A, and after "é" because that is only its beginning.
  struct Case {
    const char* attr;
    int op;
    const char* value;
    bool expected;
  } cases[] = {
      {"NUM", INTF_OP_EQ, "42", true},     {"NUM", INTF_OP_EQ, "41", false},   {"NUM", INTF_OP_NE, "41", true},
      {"NUM", INTF_OP_NE, "42", false},    {"NUM", INTF_OP_LT, "43", true},    {"NUM", INTF_OP_LT, "42", false},
      {"NUM", INTF_OP_LE, "42", true},     {"NUM", INTF_OP_LE, "41", false},   {"NUM", INTF_OP_GT, "-5", true},
      {"NUM", INTF_OP_GT, "42", false},    {"NUM", INTF_OP_GE, "42", true},    {"NUM", INTF_OP_GE, "43", false},
      {"NUM", INTF_OP_EQ, " 42 ", true},
      {"NAME", INTF_OP_EQ, "beta", true},  {"NAME", INTF_OP_EQ, "beta  ", true}, {"NAME", INTF_OP_EQ, "bet", false},
      {"NAME", INTF_OP_EQ, "Beta", false}, {"NAME", INTF_OP_NE, "alpha", true}, {"NAME", INTF_OP_NE, "beta", false},
      {"NAME", INTF_OP_LT, "betb", true},  {"NAME", INTF_OP_LT, "bet", false},  {"NAME", INTF_OP_LE, "beta", true},
      {"NAME", INTF_OP_GT, "bet", true},   {"NAME", INTF_OP_GT, "c", false},    {"NAME", INTF_OP_GE, "beta", true},
      {"NAME", INTF_OP_GE, "betaa", false}, {"NAME", INTF_OP_EQ, "", false},
      {"UNAME", INTF_OP_EQ, "\xC3\xA9t\xC3\xA9", true}, {"UNAME", INTF_OP_GT, "z", true},
      {"UNAME", INTF_OP_LE, "\xC3\xA9", false},         {"UNAME", INTF_OP_NE, "ete", true},
      {"ORIGINNODE", INTF_OP_EQ, "B1:A1:ZVXB", true},   {"ORIGINNODE", INTF_OP_EQ, "B2:A1:ZVXB", false},
  };
  for (const auto& c : cases) {
    std::unique_ptr<FakeRequest> r(request({{c.attr, c.op, c.value}}));
    std::string err;
    // Resolving first separates a condition that was refused from one that merely does not match,
    // since the next check would show both as an unexpected 0.
    ASSERT_EQ(0, r->ResolveConditions(&err)) << err;
    // A nonzero result means the row meets the conditions and is to be kept.
    EXPECT_EQ(c.expected, r->CheckForException(reinterpret_cast<char*>(&row)) != 0)
        << c.attr << " " << zvxfw::proto::opText(c.op) << " '" << c.value << "'";
  }
}

TEST(Filter, ConditionsAreAnded) {
  FakeRow row = makeRow("B1:A1:ZVXB", 7, "x", "y");
  // With no conditions there is nothing to fail, so the row is kept.
  std::unique_ptr<FakeRequest> none(request({}));
  EXPECT_NE(0, none->CheckForException(reinterpret_cast<char*>(&row)));
  std::unique_ptr<FakeRequest> both(request({{"NUM", INTF_OP_GE, "7"}, {"NAME", INTF_OP_EQ, "x"}}));
  EXPECT_NE(0, both->CheckForException(reinterpret_cast<char*>(&row)));
  // 7 >= 7 holds but "x" is not "z", and one failed condition is enough to drop the row.
  std::unique_ptr<FakeRequest> one(request({{"NUM", INTF_OP_GE, "7"}, {"NAME", INTF_OP_EQ, "z"}}));
  EXPECT_EQ(0, one->CheckForException(reinterpret_cast<char*>(&row)));
}

TEST(Filter, RecordsAsTheTableReadsThem) {
  // OTHER is no column of the fake table and has a bare operator number. Its record must still be
  // handed out, with the value at its own length of 1.
  std::unique_ptr<FakeRequest> r(request({{"NUM", INTF_OP_NE, "-3"}, {"NAME", INTF_OP_EQ, "ab"}, {"OTHER", 5, "q"}}));
  GAV1_FILTERINFO* f = nullptr;
  ASSERT_EQ(0, r->GetFilterInfo(&f));
  EXPECT_STREQ("NUM", f->attribute);
  EXPECT_EQ(INTF_OP_NE, f->oper);
  EXPECT_EQ(0, f->qualifier);
  EXPECT_EQ(4, f->valueLength);
  int32_t v;
  // The value of an integer column arrives as four raw bytes, not as the text "-3". It is copied
  // out because a char buffer promises no alignment.
  memcpy(&v, f->value, 4);
  EXPECT_EQ(-3, v);
  ASSERT_EQ(0, r->GetFilterInfo(&f));
  EXPECT_STREQ("NAME", f->attribute);
  EXPECT_EQ(8, f->valueLength);
  // A character value is padded to the column width, so "ab" becomes eight bytes. The length is
  // passed explicitly instead of counting on a terminator.
  EXPECT_EQ("ab      ", std::string(f->value, 8));
  char unpadded[257];
  ORV_CopyUnpad(unpadded, f->value, f->valueLength);
  EXPECT_STREQ("ab", unpadded);
  ASSERT_EQ(0, r->GetFilterInfo(&f));
  EXPECT_STREQ("OTHER", f->attribute);
  EXPECT_EQ(1, f->valueLength);
  // The call after the last record returns nonzero and also rewinds. The FakeRequest constructor
  // has already made one full pass, which is why the first call in this test returned NUM.
  EXPECT_NE(0, r->GetFilterInfo(&f));
  // A second pass starts again.
  ASSERT_EQ(0, r->GetFilterInfo(&f));
  EXPECT_STREQ("NUM", f->attribute);
  // The constructor (TakeSampleConstructor of a table) saw them too.
  std::lock_guard<std::mutex> g(fwtest::seen().mutex);
  // Each entry reads attribute, operator, qualifier, length, so "NUM 2 0 4" is a != on a four-byte
  // value. The guard is declared after r and so is released before r is destroyed; the FakeRequest
  // destructor takes the same mutex and would otherwise block forever.
  EXPECT_EQ((std::vector<std::string>{"NUM 2 0 4", "NAME 1 0 8", "OTHER 5 0 1"}), fwtest::seen().filters);
}

TEST(Filter, BadConditionsAreRefused) {
  // Each value just misses what its column can hold: 4294967296 is 2^32, "123456789" has nine
  // bytes for a field of eight, and the byte FF never occurs in UTF-8.
  struct Case {
    zvxfw::Condition c;
    const char* message;
  } cases[] = {
      {{"NOPE", INTF_OP_EQ, "1"}, "has no attribute NOPE"},
      {{"NUM", INTF_OP_EQ, "abc"}, "not a 32-bit integer"},
      {{"NUM", INTF_OP_EQ, "4294967296"}, "not a 32-bit integer"},
      {{"NAME", INTF_OP_EQ, "123456789"}, "longer than its 8 bytes"},
      {{"UNAME", INTF_OP_EQ, "\xFF"}, "not UTF-8"},
  };
  for (const auto& c : cases) {
    std::unique_ptr<FakeRequest> r(request({c.c}));
    std::string err;
    // Building the request succeeds even with a bad condition; the refusal and its message come
    // from ResolveConditions.
    EXPECT_NE(0, r->ResolveConditions(&err));
    EXPECT_NE(std::string::npos, err.find(c.message)) << err;
  }
}

TEST(Filter, UnknownAttributeNeverMatches) {
  FakeRow row = makeRow("B1:A1:ZVXB", 1, "a", "b");
  std::unique_ptr<FakeRequest> r(request({{"originnode", INTF_OP_NE, "x"}}));
  // Attribute names reach the table in upper case.
  EXPECT_NE(0, r->CheckForException(reinterpret_cast<char*>(&row)));
  // The operator is != on purpose: "x" differs from anything the row holds, yet a column that does
  // not exist must still reject the row.
  std::unique_ptr<FakeRequest> u(request({{"MISSING", INTF_OP_NE, "x"}}));
  EXPECT_EQ(0, u->CheckForException(reinterpret_cast<char*>(&row)));
}

TEST(Filter, ParseConditionText) {
  // Blanks around a bare value are dropped, while quotes keep them, as in "a b ". A missing value
  // is accepted as empty. "==" is refused, but in "= =1" the blank ends the operator and the value
  // is "=1".
  struct Case {
    const char* text;
    bool ok;
    const char* attr;
    int op;
    const char* value;
  } cases[] = {
      {"BRKR_QMGR = QM1", true, "BRKR_QMGR", INTF_OP_EQ, "QM1"},
      {"num>=5", true, "NUM", INTF_OP_GE, "5"},
      {"name != \"a b \"", true, "NAME", INTF_OP_NE, "a b "},
      {"x<=  -1  ", true, "X", INTF_OP_LE, "-1"},
      {"x < y", true, "X", INTF_OP_LT, "y"},
      {"x >", true, "X", INTF_OP_GT, ""},
      {"= 3", false, "", 0, ""},
      {"x ~ 3", false, "", 0, ""},
      {"", false, "", 0, ""},
      {"EXEC_GROUP == x", false, "", 0, ""},
      {"x => 1", false, "", 0, ""},
      {"x <> 1", false, "", 0, ""},
      {"x =! 1", false, "", 0, ""},
      {"x = =1", true, "X", INTF_OP_EQ, "=1"},
  };
  for (const auto& c : cases) {
    zvxfw::Condition out;
    std::string err;
    EXPECT_EQ(c.ok, zvxfw::proto::parseCondition(c.text, &out, &err)) << c.text;
    if (!c.ok) {
      EXPECT_FALSE(err.empty()) << c.text;
      // Only messages about the operator have to list the valid ones; other errors need just some
      // text.
      if (err.find("operator") != std::string::npos) {
        EXPECT_NE(std::string::npos, err.find("the operators are =, !=, <, <=, >, >=")) << c.text << ": " << err;
      }
      // For refused texts the attr, op and value of the case are placeholders and are not
      // compared.
      continue;
    }
    EXPECT_EQ(c.attr, out.attribute);
    EXPECT_EQ(c.op, out.op);
    EXPECT_EQ(c.value, out.value);
  }
}

TEST(Request, RowsSubnodesAndHandles) {
  std::unique_ptr<FakeRequest> r(request({}, "DIVUVERO_X"));
  // The 2 comes from the FakeRequest constructor. The five rows inserted below exceed it, so the
  // storage has to grow and still return row 3 intact.
  EXPECT_EQ(2, r->AllocationDefault());
  EXPECT_EQ(nullptr, r->Data(0));
  for (int i = 0; i < 5; ++i) {
    FakeRow row = makeRow("B1:A1:ZVXB", i, "n", "u");
    ASSERT_EQ(0u, r->InsertRow(reinterpret_cast<char*>(&row)));
  }
  EXPECT_EQ(5, r->NumDataItems());
  EXPECT_GE(r->NumRowsAllocated(), 5);
  EXPECT_EQ(3, reinterpret_cast<FakeRow*>(r->Data(3))->num);
  EXPECT_EQ(nullptr, r->Data(5));
  r->ClearCount();
  EXPECT_EQ(0, r->NumDataItems());
  EXPECT_NE(0u, r->InsertRow(nullptr));

  EXPECT_NE(0, r->OnSubnodeList("B2:A1:ZVXB"));
  EXPECT_EQ(0, r->OnSubnodeList("B3:A1:ZVXB"));
  EXPECT_STREQ("B1:A1:ZVXB", r->GetSubnode());
  EXPECT_STREQ("B2:A1:ZVXB", r->GetSubnode());
  // Null marks the end of the list, and ResetGetSubnode starts the walk again at B1.
  EXPECT_EQ(nullptr, r->GetSubnode());
  r->ResetGetSubnode();
  EXPECT_STREQ("B1:A1:ZVXB", r->GetSubnode());

  EXPECT_STREQ("DIVUVERO_X", r->SituationName());
  // History mode depends on the prefix "DIVUVERO_" in exact case and with its underscore, as the
  // next two checks show.
  EXPECT_EQ(1, r->HistoryMode());
  EXPECT_EQ(0, std::unique_ptr<FakeRequest>(request({}, "divuvero_X"))->HistoryMode());
  EXPECT_EQ(0, std::unique_ptr<FakeRequest>(request({}, "DIVUVERO"))->HistoryMode());
  EXPECT_STREQ("ZVX", r->ApplicationName());
  EXPECT_STREQ("ZVXTFAKE", r->TableName());
  EXPECT_STREQ("tester", r->RequestUser());
  // The column is declared as "uname", so the lookup ignores case. Its offset is 128 + 4 + 8 =
  // 140, the widths of the fields before it.
  ColumnInfo* ci = r->GetColumnInfoByName("UNAME");
  ASSERT_NE(nullptr, ci);
  EXPECT_EQ(140, ci->offset);
  EXPECT_EQ(12, ci->type);
  EXPECT_EQ(nullptr, r->GetColumnInfoByName("NOPE"));

  // The handle is saved because r is gone by the last check, where the number must no longer be
  // usable. In between, one UseHandle is matched by one Drop, and a second Drop is an error.
  unsigned long h = r->Handle();
  EXPECT_EQ(0, ylorv::UseHandle(h));
  EXPECT_EQ(0u, r->Drop());
  EXPECT_NE(0u, r->Drop());
  r.reset();
  EXPECT_NE(0, ylorv::UseHandle(h));
}

TEST(Request, RegistrationOfManagers) {
  // fakeManager() is one object for the whole process, so an earlier test may have registered it.
  // The reset in RunDir comes first so that the first registration can succeed.
  fwtest::RunDir dir;
  EXPECT_EQ(ZVXFW_RC_BAD_ARGUMENT, TableManager::RegisterWithManager(nullptr));
  EXPECT_EQ(0u, TableManager::RegisterWithManager(fwtest::fakeManager()));
  EXPECT_EQ(ZVXFW_RC_DUPLICATE, TableManager::RegisterWithManager(fwtest::fakeManager()));
  // The table is registered in upper case, and the lookup must find it whatever the case.
  EXPECT_EQ(fwtest::fakeManager(), zvxfw::findTable("zvxtfake"));
  EXPECT_EQ(nullptr, zvxfw::findTable("ZVXTNONE"));
}

TEST(Capsule, ResultsAndMessage) {
  // The last two arguments come back as DataRowNum and IsUTF8command.
  YlorvAutomationCapsule c("VX:trbxstart 'B1'", "alice", nullptr, 3, 1);
  EXPECT_STREQ("VX:trbxstart 'B1'", c.Command());
  EXPECT_STREQ("alice", c.User());
  EXPECT_EQ(3, c.DataRowNum());
  EXPECT_EQ(1, c.IsUTF8command());
  // There are no results until SetResults has been called.
  EXPECT_EQ(0, c.HasResults());
  c.SetResults(9000);
  c.SetMessage("TYPE=ATR;ATTR=VXCOMMAND.RESULT;ENUM=9000;~");
  EXPECT_EQ(9000, c.Results());
  EXPECT_STREQ("TYPE=ATR;ATTR=VXCOMMAND.RESULT;ENUM=9000;~", c.Message());
}

}  // namespace
