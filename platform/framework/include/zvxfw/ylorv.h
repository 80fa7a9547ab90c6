// Request objects of the framework's table layer, the filter record, column
// descriptors and the take-action capsule.
//
// The framework makes one request object per report, situation, event follow,
// history collection or take action on a table, through the table manager's
// CreateYlorv (zvxfw/table.h); the object is a class of the table derived from
// ylorv. A table overrides:
//   NumColumns, GetColumnInfo   describe its fixed-width row (columns of type 3
//                               int32, 9 local-code-page text, 12 UTF-8 text)
//   TakeSample                  fill the request: rows go in through InsertRow,
//                               usually after CheckForException(row) said yes
//   ColumnIsException           evaluate one predicate on one field of a row by
//                               handing the field to the IsException overload of
//                               its type; 0 for an attribute it does not have
// CheckForException evaluates the request's conditions, ANDed, by calling
// ColumnIsException once per condition with the upper-case attribute name, the
// operator and the comparison value as text (for a type-9 column the value is
// already in the local code page). No condition: every row passes.
//
// Kinds of request (_get_sampletype): a report (no situation), a situation, an
// event follow (on the manager's active list; rows arrive by the table's push,
// TakeSample is not called), a history collection (situation "DIVUVERO_" plus
// the table name, sample type 3, Interval() in seconds; one request per table
// is kept and sampled at each collection, its rows appended to the table's
// history file), and a take action (table "CLACTRMT", see the capsule below).
// The filter records (GetFilterInfo) can be read in the constructor.
//
// A request is used by one thread at a time: the framework runs TakeSample on a
// thread of its own; an event-follow request is only touched between its
// manager's lock() and unlock() (AddData, Dispatch, ClearCount).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <zvxfw/rowstore.h>

class TableManager;
class YlorvAutomationCapsule;
namespace zvxfw {
class RowSink;
}

// Comparison operators (also the operator code of GAV1_FILTERINFO).
enum _IntfOper : int {
  INTF_OP_EQ = 1,
  INTF_OP_NE = 2,
  INTF_OP_LT = 3,
  INTF_OP_LE = 4,
  INTF_OP_GT = 5,
  INTF_OP_GE = 6,
};

// Column data types.
enum IntfDtype : int {
  INTF_DT_INT32 = 3,  // 32-bit signed integer, native byte order
  INTF_DT_LOCAL = 9,  // blank-padded text in the local code page
  INTF_DT_UTF8 = 12,  // blank-padded UTF-8 text
};

// Sample types (_get_sampletype).
enum {
  ZVXFW_SAMPLE_REPORT = 0,     // on-demand sample
  ZVXFW_SAMPLE_SITUATION = 1,  // sample with a situation name
  ZVXFW_SAMPLE_EVENT = 2,      // event follow: rows arrive through AddDataToEvent
  ZVXFW_SAMPLE_HISTORY = 3,    // historical collection (situation "DIVUVERO_<table>")
};

// Framework result codes.
enum : unsigned long {
  ZVXFW_RC_OK = 0,
  ZVXFW_RC_NO_MANAGER = 0x21060002,  // a table's manager could not be made (the table's code)
  ZVXFW_RC_DUPLICATE = 0x21060003,   // table already registered
  ZVXFW_RC_BAD_ARGUMENT = 0x21060004,
  ZVXFW_RC_NO_STORAGE = 0x21060005,  // row buffer could not grow
  ZVXFW_RC_ROW_LIMIT = 0x21060006,   // request holds kMaxRows rows, or a row bytes' bound (ZVX_SAMPLE_MAX_BYTES,
                                     // ZVX_SAMPLE_TOTAL_BYTES)
  ZVXFW_RC_BAD_COLUMN = 0x21060007,  // GetColumnInfo index out of range (the table's code)
  ZVXFW_RC_NOT_SUPPORTED = 0x21060008,
  ZVXFW_RC_UNKNOWN_HANDLE = 0x21060009,
};

// Column descriptor.
struct ColumnInfo {
  const char* name;  // lower-case column name; the attribute is the same in upper case
  int16_t offset;    // byte offset in the row
  int16_t size;      // width in bytes
  int16_t type;      // IntfDtype
};

// One filter record of a request (one condition).
struct GAV1_FILTERINFO {
  char attribute[33];   // upper-case attribute name, NUL-terminated
  int16_t oper;         // _IntfOper
  int32_t qualifier;    // 0 for a plain predicate (the only kind this framework makes)
  int16_t valueLength;  // bytes at value
  char* value;          // text blank-padded to the column width (local code page for
                        // type 9), or an int32_t for a type-3 column (valueLength 4);
                        // for an attribute the table does not have: the text as given
};

namespace zvxfw {
// A condition as the client gave it: attribute (upper case), operator, value text.
struct Condition {
  std::string attribute;
  int op = INTF_OP_EQ;
  std::string value;
};
}  // namespace zvxfw

// What the framework asks for; passed through CreateYlorv to the ylorv constructor.
struct RequestDetail {
  std::string application;
  std::string table;
  std::string situation;        // empty for an on-demand report
  std::string destinationNode;  // take actions
  int interval = 0;             // seconds
  int sampleType = ZVXFW_SAMPLE_REPORT;
  std::vector<std::string> subnodes;  // nodes the request covers
  std::vector<zvxfw::Condition> conditions;
};

// Who asks: the peer of the control connection.
struct ContextInfo {
  std::string user;  // from the peer's credentials
  unsigned uid = 0;
  int pid = 0;
};

class ylorv {
 public:
  ylorv(RequestDetail* detail, ContextInfo* context, TableManager* manager);
  ylorv(const ylorv&) = delete;
  ylorv& operator=(const ylorv&) = delete;

  // Table hooks (virtual slots in the framework's order).
  virtual void PrintSelf();
  virtual void TakeSample();  // default: no rows
  virtual unsigned long NumColumns();
  virtual unsigned long GetColumnInfo(ColumnInfo* info, int index);  // ZVXFW_RC_BAD_COLUMN by default
  virtual int ExecuteCommand(char* command, int length, char* result);  // ZVXFW_RC_NOT_SUPPORTED
  virtual ~ylorv();
  virtual unsigned long InsertRow(char* row);  // copies RowSize() bytes; 0 or a code
  virtual int CheckForException(char* row);    // non-zero when the row satisfies every condition
  virtual unsigned long ColumnIsException(char* row, char* column, _IntfOper op, char* value);  // 0
  virtual void CommandCompleted(YlorvAutomationCapsule* capsule);

  // Row layout and buffer.
  void SetRowSize(unsigned long bytes);
  void SetAllocationDefault(unsigned long rows);  // rows of the first block (see zvxfw/rowstore.h)
  unsigned long RowSize() const { return rowSize_; }
  char* Data(int i);  // row i, null outside 0..NumDataItems()-1
  int NumDataItems() const { return static_cast<int>(rows_.size()); }
  int NumRowsAllocated() const { return static_cast<int>(rows_.capacity()); }
  int AllocationDefault() const { return static_cast<int>(allocationDefault_); }
  // Drops the rows; the storage beyond the first block goes back to the system.
  void ClearCount() {
    rows_.clear();
    outOfRoom_ = false;
  }
  static constexpr int kMaxRows = 1000000;
  // Set when InsertRow refused a row at kMaxRows, at the bound of the row
  // bytes of one request (ZVX_SAMPLE_MAX_BYTES, at most the next bound), or
  // because the row bytes all requests hold at once (ZVX_SAMPLE_TOTAL_BYTES)
  // left no room within a bounded wait (a pushed event does not wait): what
  // the answer to the request says. The rows inserted before stay.
  const std::string& RowLimitNotice() const { return rowLimitNotice_; }
  // Why the table answers the request with no rows (or fewer than asked), in
  // a line the client is shown; set from TakeSample (the last one holds).
  void SetReason(const char* text) { reason_ = text ? text : ""; }
  const std::string& Reason() const { return reason_; }
  // Calls run(rows, n) for each run of consecutive rows in order; stops at the
  // first non-zero result and returns it.
  template <class Run>
  unsigned long ForEachRowRun(Run run) const {
    return rows_.forEachRun([&](const char* rows, size_t n) { return run(rows, static_cast<int>(n)); });
  }

  // What the request asks.
  char* ApplicationName() { return application_.data(); }
  char* TableName() { return table_.data(); }
  char* SituationName() { return situation_.data(); }
  char* DestinationNode() { return destination_.data(); }
  char* RequestUser() { return user_.data(); }
  int Interval() const { return interval_; }
  int _get_sampletype() const { return sampleType_; }
  // 1 for the framework's historical collection: a situation name beginning
  // with "DIVUVERO_" (sample type ZVXFW_SAMPLE_HISTORY), else 0.
  int HistoryMode() const { return situation_.compare(0, 9, "DIVUVERO_") == 0 ? 1 : 0; }
  TableManager* Manager() { return manager_; }

  // Subnodes the request covers.
  int OnSubnodeList(const char* node);  // non-zero when covered (exact match)
  char* GetSubnode();                   // next covered subnode, null at the end
  void ResetGetSubnode() { subnodeNext_ = 0; }

  // Filter records, one per call: 0 and *record set while there is one, non-zero
  // after the last (the next call starts over).
  int GetFilterInfo(GAV1_FILTERINFO** record);
  // Descriptor of the column whose attribute is name (any letter case), or null.
  ColumnInfo* GetColumnInfoByName(const char* name);

  // Predicate evaluation for ColumnIsException. Texts: the field's width bytes and
  // the value, both without trailing blanks, compared byte by byte (a shorter
  // text that is a prefix sorts first). Integers: the value must be a decimal
  // int (blanks around allowed), else the predicate is false.
  int IsException(_IntfOper op, const char* field, const char* value, int width);
  int IsException(_IntfOper op, long field, const char* value);
  int IsException(_IntfOper op, const char* field, const char* value, int width, IntfDtype type);
  int IsException(_IntfOper op, const char* field, const char* value, int width, int type) {
    return IsException(op, field, value, width, static_cast<IntfDtype>(type));
  }

  // Handles and dispatch of pushed rows (see TableManager).
  unsigned long Handle() const { return handle_; }
  static int UseHandle(unsigned long handle);  // 0 when the handle is live
  unsigned long Drop();                        // gives back the use of UseHandle
  unsigned long Dispatch();                    // hands rows 0..count-1 to the follower; 0 or a code

  void DumpThresholds();  // the conditions, to the trace

  // Take actions: ends the command (the framework also does it after the callback).
  int FinishedAutomationCommand(YlorvAutomationCapsule* capsule = nullptr);
  int IsFinished() const { return finished_; }

  // Framework side: resolves the conditions against the columns (after
  // construction). 0, or non-zero with a message for an unknown attribute, a
  // value that is no int32 for a type-3 column or longer than a text column.
  int ResolveConditions(std::string* error);
  void SetSink(zvxfw::RowSink* sink) { sink_ = sink; }
  // Framework side: w (null: none) is told of the rows as their blocks fill
  // while the table samples (see zvxfw/rowstore.h); a table must not change
  // a row once it inserted it.
  void WatchRows(zvxfw::RowWatch* w) { rows_.watch(w); }

 private:
  struct Filter {
    GAV1_FILTERINFO info{};
    std::string valueText;  // text handed to ColumnIsException
    std::string stored;     // bytes value points to
    int32_t intValue = 0;
    bool isInt = false;
  };
  void buildFilters();
  int columnList(std::vector<ColumnInfo>* out);

  std::string application_, table_, situation_, destination_, user_;
  int interval_ = 0;
  int sampleType_ = 0;
  std::vector<std::string> subnodes_;
  size_t subnodeNext_ = 0;
  std::vector<zvxfw::Condition> conditions_;
  std::vector<Filter> filters_;
  bool filtersBuilt_ = false;
  size_t filterNext_ = 0;
  bool columnsBuilt_ = false;
  std::vector<ColumnInfo> columns_;
  std::vector<std::string> columnNames_;
  TableManager* manager_;
  unsigned long rowSize_ = 0;
  unsigned long allocationDefault_ = 1;
  zvxfw::RowStore rows_;
  size_t maxRowBytes_ = 0;  // ZVX_SAMPLE_MAX_BYTES (at most ZVX_SAMPLE_TOTAL_BYTES) when the request was made
  std::string rowLimitNotice_;
  bool outOfRoom_ = false;  // a row found no room under ZVX_SAMPLE_TOTAL_BYTES: no more until ClearCount
  std::string reason_;
  unsigned long handle_ = 0;
  int finished_ = 0;
  zvxfw::RowSink* sink_ = nullptr;
};

// A take-action command handed to the registered command callback. Its request
// is of table "CLACTRMT" with the destination node as DestinationNode(), as its
// only subnode and in the ORIGINNODE column of data row DataRowNum() (0). The
// command text is UTF-8 as the console sent it; User() is the peer's user name.
// The capsule lives until the callback returns.
class YlorvAutomationCapsule {
 public:
  YlorvAutomationCapsule(const char* command, const char* user, ylorv* request, int dataRow, int utf8);
  YlorvAutomationCapsule(const YlorvAutomationCapsule&) = delete;
  YlorvAutomationCapsule& operator=(const YlorvAutomationCapsule&) = delete;

  char* Command() { return command_.data(); }
  char* User() { return user_.data(); }  // the requesting user, from the peer's credentials
  ylorv* Request() { return request_; }
  int DataRowNum() const { return dataRow_; }
  int IsUTF8command() const { return utf8_; }
  void SetResults(int code);
  void SetMessage(const char* text);

  int HasResults() const { return hasResults_; }
  int Results() const { return results_; }
  const char* Message() const { return message_.c_str(); }

 private:
  std::string command_, user_, message_;
  ylorv* request_;
  int dataRow_, utf8_;
  int results_ = 0;
  int hasResults_ = 0;
};
