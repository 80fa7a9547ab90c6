// The generated binding of every registered table: identity, column
// descriptors, the column callback, row hand-over, getters, event pushes and
// the diagnostic dump.
#include <cstdlib>

#include <zvxfw/runtime.h>

#include "table_support.h"

namespace {

using namespace tabtest;

// Typed fixture: gtest builds each test body once per entry of the AllTables list, and that entry,
// the Case, supplies the agent class, its traits and its row type. Since the base class depends on
// the type parameter, the test bodies reach these aliases and the static helpers through
// TestFixture.
template <class Case>
class Binding : public ::testing::Test {
 protected:
  using Agent = typename Case::Agent;
  using Traits = typename Agent::Traits;
  using Row = typename Agent::Row;

  // Every column with a value of its own: integers 1000 + i, texts "v<i>".
  static Row distinctRow() {
    Row row;
    // The texts written below cover only their own few bytes, so the rest of each field keeps what
    // ZVX_BlankRow put there.
    ZVX_BlankRow(&row, Traits::kColumns, Traits::kNumColumns);
    char* r = reinterpret_cast<char*>(&row);
    for (int i = 0; i < Traits::kNumColumns; ++i) {
      const ZVX_Column& c = Traits::kColumns[i];
      if (c.type == ZVX_COL_INT) {
        // Copied by bytes at the descriptor's offset, so one loop serves every row type without
        // naming a member.
        int32_t v = 1000 + i;
        std::memcpy(r + c.offset, &v, sizeof v);
      } else {
        // No terminator is copied and the copy is not bounded by the column's width, so a text
        // such as "v12" has to fit its column.
        std::string t = "v" + std::to_string(i);
        std::memcpy(r + c.offset, t.data(), t.size());
      }
    }
    return row;
  }
  // The value distinctRow gave column i, as the text a condition would carry: "1003" or "v3" for
  // column 3. The two functions must change together.
  static std::string valueOf(int i) {
    return Traits::kColumns[i].type == ZVX_COL_INT ? std::to_string(1000 + i) : "v" + std::to_string(i);
  }
  // A row that is blank except for its origin node, the one field by which the tests below tell
  // rows apart in conditions and sinks.
  static Row rowFor(const std::string& origin) {
    Row row;
    ZVX_BlankRow(&row, Traits::kColumns, Traits::kNumColumns);
    put(row.originnode, origin);
    return row;
  }
  TableEnv env;
};
TYPED_TEST_SUITE(Binding, AllTables);

TYPED_TEST(Binding, IdentityAndLayoutAsTheTableListStates) {
  using Case = TypeParam;
  using Traits = typename TestFixture::Traits;
  auto r = makeRequest<typename Case::Agent>({});
  // The expected counts come from the Case and not from the traits, so a change of the descriptors
  // shows up unless the table list changes with it.
  EXPECT_EQ(r->NumColumns(), static_cast<unsigned long>(Case::kColumns));
  EXPECT_EQ(r->RowSize(), static_cast<unsigned long>(Case::kRowBytes));
  EXPECT_EQ(sizeof(typename TestFixture::Row), static_cast<size_t>(Case::kRowBytes));
  EXPECT_EQ(r->AllocationDefault(), Case::kAllocation);
  EXPECT_STREQ(Traits::kApplication, "ZVX");
  EXPECT_STREQ(Traits::kModule, Case::kModule);
  std::string base = std::string(Traits::kTable);
  // The cast to unsigned char is needed because tolower is undefined for negative values. ZVXTBRKR
  // becomes zvxtbrkr here, giving the base name zvx_zvxtbrkr_base.
  for (char& ch : base) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
  EXPECT_EQ(std::string(Traits::kBaseName), "zvx_" + base + "_base");
}

TYPED_TEST(Binding, GetColumnInfoForTheLastColumnAndOutsideTheColumns) {
  using Traits = typename TestFixture::Traits;
  auto r = makeRequest<typename TypeParam::Agent>({});
  const int n = static_cast<int>(r->NumColumns());
  ColumnInfo last{};
  ASSERT_EQ(0u, r->GetColumnInfo(&last, n - 1));
  const ZVX_Column& want = Traits::kColumns[n - 1];
  EXPECT_STREQ(last.name, want.name);
  EXPECT_EQ(last.offset, want.offset);
  EXPECT_EQ(last.size, want.width);
  EXPECT_EQ(last.type, want.type);
  // The last column has to end exactly where the row ends, so a row carries no padding behind it.
  EXPECT_EQ(static_cast<unsigned long>(last.offset + last.size), r->RowSize());

  ColumnInfo first{};
  ASSERT_EQ(0u, r->GetColumnInfo(&first, 0));
  // Every table starts with the 128-byte originnode; the getter test and CaptureSink below count
  // on that position and width.
  EXPECT_STREQ(first.name, "originnode");
  EXPECT_EQ(first.type, INTF_DT_LOCAL);
  EXPECT_EQ(first.size, 128);

  // n is the first index past the end and -1 the last before the start; the other two lie far
  // outside. Each must return the error code and leave the caller's structure as it was, which the
  // four distinct sentinel values make visible.
  for (int index : {n, -1, n + 100, -1000}) {
    ColumnInfo untouched = {"sentinel", 77, 78, 79};
    EXPECT_EQ(0x21060007u, r->GetColumnInfo(&untouched, index)) << index;
    EXPECT_STREQ(untouched.name, "sentinel");
    EXPECT_EQ(untouched.offset, 77);
    EXPECT_EQ(untouched.size, 78);
    EXPECT_EQ(untouched.type, 79);
  }
}

TYPED_TEST(Binding, ColumnIsExceptionComparesEachColumnByItsType) {
  using Traits = typename TestFixture::Traits;
  auto r = makeRequest<typename TypeParam::Agent>({});
  auto row = TestFixture::distinctRow();
  char* p = reinterpret_cast<char*>(&row);
  for (int i = 0; i < Traits::kNumColumns; ++i) {
    // ColumnIsException takes plain char pointers, so attribute and value are held in strings of
    // their own. The value is passed as text for integer columns too.
    std::string attr = Traits::kColumns[i].attribute;
    std::string own = TestFixture::valueOf(i);
    // Another value of the same type.
    std::string other = Traits::kColumns[i].type == ZVX_COL_INT ? std::to_string(1000 + i + 1)
                                                                 : "v" + std::to_string(i + 1);
    // A nonzero result means the row meets the condition. For an integer column 5 the row holds
    // 1005: EQ "1005" holds, EQ "1006" does not, and NE "1006" does.
    EXPECT_NE(0u, r->ColumnIsException(p, attr.data(), INTF_OP_EQ, own.data())) << attr;
    EXPECT_EQ(0u, r->ColumnIsException(p, attr.data(), INTF_OP_EQ, other.data())) << attr;
    EXPECT_NE(0u, r->ColumnIsException(p, attr.data(), INTF_OP_NE, other.data())) << attr;
  }
  // Integers compare as numbers, texts as bytes over the full width.
  for (int i = 0; i < Traits::kNumColumns; ++i) {
    const ZVX_Column& c = Traits::kColumns[i];
    std::string attr = c.attribute;
    if (c.type == ZVX_COL_INT) {
      // The row's value stands on the left of the operator: 1005 is greater than "1004" and less
      // than "1006".
      std::string below = std::to_string(1000 + i - 1), above = std::to_string(1000 + i + 1);
      EXPECT_NE(0u, r->ColumnIsException(p, attr.data(), INTF_OP_GT, below.data())) << attr;
      EXPECT_NE(0u, r->ColumnIsException(p, attr.data(), INTF_OP_LT, above.data())) << attr;
    } else {
      // A value as wide as the column leaves no room for a blank or a terminator, so the
      // comparison has to stop at the column's width and not run on into the next column.
      std::string full(static_cast<size_t>(c.width), c.type == ZVX_COL_UTF8 ? 'u' : 'c');
      auto filled = TestFixture::distinctRow();
      std::memcpy(reinterpret_cast<char*>(&filled) + c.offset, full.data(), full.size());
      EXPECT_NE(0u, r->ColumnIsException(reinterpret_cast<char*>(&filled), attr.data(), INTF_OP_EQ, full.data()))
          << attr;
    }
  }
}

TYPED_TEST(Binding, ColumnIsExceptionIsFalseForAnAttributeTheTableHasNot) {
  auto r = makeRequest<typename TypeParam::Agent>({});
  auto row = TestFixture::distinctRow();
  char* p = reinterpret_cast<char*>(&row);
  std::string v0 = TestFixture::valueOf(0);
  std::string lower = "originnode", unknown = "NO_SUCH_COL", empty;
  // The control case: with the right name the condition holds, so the zero for the lower-case name
  // next comes from the name alone. Attribute names are case-sensitive.
  EXPECT_NE(0u, r->ColumnIsException(p, const_cast<char*>("ORIGINNODE"), INTF_OP_EQ, v0.data()));
  EXPECT_EQ(0u, r->ColumnIsException(p, lower.data(), INTF_OP_EQ, v0.data()));
  EXPECT_EQ(0u, r->ColumnIsException(p, unknown.data(), INTF_OP_NE, v0.data()));
  EXPECT_EQ(0u, r->ColumnIsException(p, empty.data(), INTF_OP_NE, v0.data()));
  // A null attribute is accepted and treated like an unknown one.
  EXPECT_EQ(0u, r->ColumnIsException(p, nullptr, INTF_OP_NE, v0.data()));
}

TYPED_TEST(Binding, AddDataStopsAtARefusedInsertRow) {
  using Row = typename TestFixture::Row;
  Row rows[3] = {TestFixture::rowFor("B1"), TestFixture::rowFor("B2"), TestFixture::rowFor("B3")};
  // refuseAt counts offered rows from 1, and 0 refuses none. The refused row counts as offered but
  // is not kept: refusing the second of three gives offered 2 and kept 1, and AddData returns the
  // refusal's code.
  struct Case {
    int refuseAt, rows;
    unsigned long code;
    int offered, kept;
  } cases[] = {
      {2, 3, ZVXFW_RC_NO_STORAGE, 2, 1},  // refused second: the third is not offered
      {1, 3, ZVXFW_RC_ROW_LIMIT, 1, 0},
      {0, 3, 0, 3, 3},
      {0, 0, 0, 0, 0},  // n = 0
  };
  for (const auto& c : cases) {
    // A new request for each case, so that offered and the kept rows start from zero.
    auto r = makeRequest<typename TypeParam::Agent>({});
    r->refuseAt = c.refuseAt;
    r->refuseCode = c.code;
    EXPECT_EQ(c.code, r->AddData(rows, c.rows)) << c.refuseAt;
    EXPECT_EQ(c.offered, r->offered) << c.refuseAt;
    EXPECT_EQ(c.kept, r->NumDataItems()) << c.refuseAt;
  }
  // Rows the situation rejects are not offered, and do not count as refused.
  auto r = makeRequest<typename TypeParam::Agent>({{}, {}, {{"ORIGINNODE", INTF_OP_NE, "B2"}}});
  // The condition drops B2, so B1 and B3 are offers one and two. A refusal set for the third offer
  // is therefore never reached, and AddData returns 0.
  r->refuseAt = 3;
  EXPECT_EQ(0u, r->AddData(rows, 3));
  EXPECT_EQ(2, r->offered);
  EXPECT_EQ(2, r->NumDataItems());
}

TYPED_TEST(Binding, RowsAndGettersReadTheRequestBufferOnly) {
  using Row = typename TestFixture::Row;
  auto r = makeRequest<typename TypeParam::Agent>({});
  Row rows[2] = {TestFixture::rowFor("B1"), TestFixture::rowFor("B2")};
  ASSERT_EQ(0u, r->AddData(rows, 2));
  EXPECT_EQ(1, r->CheckDataIndex(0));
  EXPECT_EQ(1, r->CheckDataIndex(1));
  EXPECT_EQ(0, r->CheckDataIndex(2));
  EXPECT_EQ(0, r->CheckDataIndex(-1));
  ASSERT_NE(nullptr, r->GetRow(1));
  EXPECT_EQ(field(r->GetRow(1)->originnode), "B2");
  // The pointers are compared, not the texts: a getter returns an address inside the request's own
  // buffer. The broker column follows the 128 bytes of originnode, hence the offset in the next
  // check.
  EXPECT_EQ(r->_get_value_originnode(0), r->Data(0));
  EXPECT_EQ(r->_get_value_broker(1), r->Data(1) + 128);
  EXPECT_EQ(nullptr, r->_get_value_originnode(2));
  EXPECT_EQ(nullptr, r->_get_value_broker(-1));
}

// Records the origin node of each row pushed to it and answers with a code the test can set.
class CaptureSink : public zvxfw::RowSink {
 public:
  unsigned long rowsArrived(const char* rows, int count, unsigned long rowSize) override {
    // Rows arrive as raw bytes, so row i starts at i times rowSize, and its first 128 bytes are
    // the origin node.
    for (int i = 0; i < count; ++i) origins.push_back(field(rows + i * rowSize, 128));
    return code;
  }
  std::vector<std::string> origins;
  unsigned long code = 0;
};

TYPED_TEST(Binding, EventsReachEveryActiveRequestThroughItsSituation) {
  using Case = TypeParam;
  using Agent = typename Case::Agent;
  using Row = typename TestFixture::Row;
  // Declared before the requests that are given its address, so it is destroyed after them.
  typename Case::Manager manager;
  RequestDetail all, onlyB2;
  all.table = onlyB2.table = Agent::Traits::kTable;
  onlyB2.conditions = {{"ORIGINNODE", INTF_OP_EQ, "B2"}};
  ContextInfo ctx;
  Probe<Agent> first(&all, &ctx, &manager), second(&onlyB2, &ctx, &manager);
  CaptureSink sink1, sink2;
  sink2.code = 7;
  first.SetSink(&sink1);
  second.SetSink(&sink2);
  manager.AddActiveRequest(&first);
  manager.AddActiveRequest(&second);

  Row rows[2] = {TestFixture::rowFor("B1"), TestFixture::rowFor("B2")};
  // The second sink's 7 comes back to the caller, while the first sink still receives both rows.
  EXPECT_EQ(7u, manager.AddDataToEvent(rows, 2));
  EXPECT_EQ(sink1.origins, (std::vector<std::string>{"B1", "B2"}));
  EXPECT_EQ(sink2.origins, (std::vector<std::string>{"B2"}));
  // Pushed rows go to the sinks only; the requests' own buffers stay empty.
  EXPECT_EQ(0, first.NumDataItems());
  EXPECT_EQ(0, second.NumDataItems());

  auto& slot = Case::staticManager();
  // The slot is shared by the whole process, so its old value is put back before the local manager
  // goes out of scope.
  auto* saved = slot.load();
  slot = nullptr;
  // With no manager in the slot the event is dropped and 0 returned. The later count of 3 origins,
  // two from the first push and one from the last, confirms that nothing was delivered here.
  EXPECT_EQ(0u, Case::Manager::EventArrived(rows, 2));
  slot = &manager;
  sink2.code = 0;
  EXPECT_EQ(0u, Case::Manager::EventArrived(rows, 1));
  EXPECT_EQ(sink1.origins.size(), 3u);
  slot = saved;
  // The requests are locals, so they leave the manager's list before they are destroyed.
  manager.RemoveActiveRequest(&first);
  manager.RemoveActiveRequest(&second);
}

TEST(PrintSelf, DumpsEveryRowColumnByColumnUnderFlag16) {
  TableEnv env;
  const std::string& trace = zvxtest::processTraceFile();
  auto r = makeRequest<zvx_zvxtbrkr_agent>({"", {}, {{"BRKR_BSTAT", INTF_OP_EQ, "7"}}});
  zvx_zvxtbrkr_data_t row;
  ZVX_BlankRow(&row, zvx_zvxtbrkr_columns, 37);
  put(row.originnode, "B1:A1:ZVXB");
  put(row.broker, "BROKER1");
  row.brkr_bstat = 7;
  ASSERT_EQ(0u, r->AddData(&row, 1));

  {
    zvxtest::ScopedEnv off("ZVX_TRACE", "zvx00agt=0x01");
    // Changing the variable is not enough: the trace has to be told to read its settings again.
    DUV1_Reconfigure();
    // The trace file is shared by all tests of the binary, so only what is added after this point
    // counts.
    size_t before = zvxtest::readFile(trace).size();
    r->PrintSelf();
    EXPECT_EQ(zvxtest::readFile(trace).size(), before) << "nothing without flag 16";
  }
  zvxtest::ScopedEnv on("ZVX_TRACE", "zvx00agt=0x10");
  DUV1_Reconfigure();
  size_t before = zvxtest::readFile(trace).size();
  r->PrintSelf();
  std::string out = zvxtest::readFile(trace).substr(before);
  DUV1_Reconfigure();
  EXPECT_NE(out.find("zvx_zvxtbrkr_base @"), std::string::npos) << out;
  EXPECT_NE(out.find("::appl=ZVX,table=ZVXTBRKR,interval=0,samptype=0"), std::string::npos) << out;
  EXPECT_NE(out.find("count=1, allocated=1, allocSize=1"), std::string::npos) << out;
  // The dump prints the full column width: 7 characters of BROKER1 and 249 blanks make 256.
  EXPECT_NE(out.find("broker=\"BROKER1" + std::string(249, ' ') + "\""), std::string::npos) << out;
  EXPECT_NE(out.find("brkr_bstat=7"), std::string::npos) << out;
  size_t pos = 0;
  for (const ZVX_Column& c : zvx_zvxtbrkr_columns) {
    // Each search starts at the previous hit, so a column printed too early is not found. The
    // leading tab and the equals sign keep one name from matching inside another. After a miss the
    // search starts again from the top, so the later columns are still checked.
    size_t at = out.find("\t" + std::string(c.name) + "=", pos == std::string::npos ? 0 : pos);
    EXPECT_NE(at, std::string::npos) << "column lines in column order: " << c.name;
    pos = at;
  }
}

}  // namespace
