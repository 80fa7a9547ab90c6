// The attribute-group table family: the binding of a table to the
// framework's table layer, generated from the table's column descriptions.
//
// A table is declared in its header with its columns (zvx_table_columns.h)
// and its constants, then its request object:
//
//   ZVX_TABLE_DECLARE(zvxtxmpl, "ZVXTXMPL", ZVX_ZVXTXMPL_COLUMNS, "zvx99agt", 196, 10,
//                     "one row per example")
//   class zvx_zvxtxmpl_agent : public zvx_zvxtxmpl_base {
//     ZVX_TABLE_AGENT(zvxtxmpl)
//     void TakeSampleConstructor();   // only when the table decodes its request
//     int32_t historyMode = 0;        // the table's own members
//   };
//
// and defined in its source with ZVX_TABLE_DEFINE(zvxtxmpl) and its
// TakeSample (zvx_table_sample.h). That gives, with the table's constants:
//  - zvx_zvxtxmpl_application ("ZVX"), zvx_zvxtxmpl_table, the description
//    registered with the table (what its rows hold, as the console's table
//    list shows it), the init function
//    zvx_zvxtxmpl_init (manager made, kept in zvx_zvxtxmpl_static_manager and
//    registered: the registration code, or 0x21060002 when it cannot be made);
//    the static manager is atomic: the loader runs in the framework's loop
//    while producer threads (collectors, flow-event threads, any thread that
//    logs a product event) already push through EventArrived;
//  - zvx_zvxtxmpl_manager: CreateYlorv (a new agent), static EventArrived and
//    AddDataToEvent (rows pushed to every active request);
//  - zvx_zvxtxmpl_base: row size and allocation default, NumColumns,
//    GetColumnInfo (0x21060007 outside the columns, descriptor untouched),
//    ColumnIsException (the framework comparison of the column's type, 0 for an
//    unknown or lower-case attribute), IsRowException, AddData, CheckDataIndex,
//    GetRow, one getter _get_value_<column> per column, PrintSelf;
//  - the agent's constructor (base, then TakeSampleConstructor) and destructor
//    (TakeSampleDestructor, then base); both default to a trace line.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstring>
#include <iterator>

#include <zvxfw/duv1.h>
#include <zvxfw/table.h>
#include <zvxfw/ylorv.h>

#include "zvx_new.h"
#include "zvx_table_columns.h"

// --- helpers shared by every table (zvx_table_family.cpp) ---

unsigned long ZVX_DescribeColumn(const ZVX_Column* cols, int count, ColumnInfo* info, int index);
unsigned long ZVX_ColumnException(ylorv* request, const ZVX_Column* cols, int count, char* row, char* column,
                                  _IntfOper op, char* value);
void ZVX_PrintTable(ylorv* request, const char* className, const ZVX_Column* cols, int count, DUV1_Unit* unit);
// Blanks the text columns and zeroes the integer columns of a row.
void ZVX_BlankRow(void* row, const ZVX_Column* cols, int count);
// 1 when the situation name begins with "DIVUVERO_" (historical collection).
int ZVX_IsHistoryRequest(ylorv* request);
// Takes a recorded allocation failure off the calling thread.
void ZVX_DropAllocationFailure(const char* where);

// --- the request base ---

template <class Traits>
class ZVX_Table_Base : public ylorv {
 public:
  using Row = typename Traits::Row;

  ZVX_Table_Base(RequestDetail* detail, ContextInfo* context, TableManager* manager) : ylorv(detail, context, manager) {
    SetRowSize(sizeof(Row));
    SetAllocationDefault(Traits::kAllocation);
  }

  void PrintSelf() override {
    ZVX_PrintTable(this, Traits::kBaseName, Traits::kColumns, Traits::kNumColumns, &Traits::traceUnit);
  }
  void TakeSample() override = 0;
  unsigned long NumColumns() override { return Traits::kNumColumns; }
  unsigned long GetColumnInfo(ColumnInfo* info, int index) override {
    if (index < 0 || static_cast<unsigned long>(index) >= NumColumns()) return ZVXFW_RC_BAD_COLUMN;
    return ZVX_DescribeColumn(Traits::kColumns, Traits::kNumColumns, info, index);
  }
  unsigned long ColumnIsException(char* row, char* column, _IntfOper op, char* value) override {
    return ZVX_ColumnException(this, Traits::kColumns, Traits::kNumColumns, row, column, op, value);
  }

  // The one way rows reach the request: each row that satisfies the
  // request's situation goes to InsertRow until InsertRow refuses one; the
  // rest of the call is skipped and the refusal's code returned.
  virtual unsigned long AddData(Row* rows, int n) {
    unsigned long code = 0;
    if (!rows) return 0;
    int detail = DUV1_Sync(&Traits::traceUnit) & DUV1_DETAIL;
    for (int i = 0; i < n && code == 0; ++i) {
      if (!IsRowException(&rows[i])) continue;
      if (detail) DUV1_Printf(&Traits::traceUnit, "Passing row %d to InsertRow().", i);
      code = InsertRow(reinterpret_cast<char*>(&rows[i]));
    }
    return code;
  }

  int IsRowException(Row* row) { return CheckForException(reinterpret_cast<char*>(row)); }
  int CheckDataIndex(int i) { return i >= 0 && i < NumDataItems() ? 1 : 0; }
  Row* GetRow(int i) { return reinterpret_cast<Row*>(Data(i)); }

  void TakeSampleConstructor() { traceLine("TakeSampleConstructor"); }
  void TakeSampleDestructor() { traceLine("TakeSampleDestructor"); }

 protected:
  // A getter's value: the field's address (texts) or value (integers) in
  // row i; null or 0 for an index outside the buffer.
  template <int Type>
  auto columnValue(int i, int offset) {
    char* r = CheckDataIndex(i) ? Data(i) : nullptr;
    if constexpr (Type == ZVX_COL_INT) {
      int32_t v = 0;
      if (r) std::memcpy(&v, r + offset, sizeof v);
      return static_cast<int>(v);
    } else {
      return r ? r + offset : static_cast<char*>(nullptr);
    }
  }
  void traceLine(const char* what) {
    if (DUV1_Sync(&Traits::traceUnit) & DUV1_DETAIL)
      DUV1_Printf(&Traits::traceUnit, "%s %s @%p", Traits::kBaseName, what, static_cast<void*>(this));
  }
};

#define ZVX_COLUMN_GETTER(ATTR, name, type, width, offset) \
  auto _get_value_##name(int i) { return columnValue<type>(i, offset); }

// --- the manager ---

template <class Traits>
class ZVX_Table_Manager : public TableManager {
 public:
  using Row = typename Traits::Row;

  ZVX_Table_Manager() : TableManager(Traits::kApplication, Traits::kTable, Traits::kDescription) {}

  // Hands the rows to every active request of the table, each filtered by its
  // own situation, and dispatches them; the last non-zero dispatch code, else 0.
  unsigned long AddDataToEvent(Row* rows, int n) {
    unsigned long result = 0;
    lock();
    YlorvListIter it(RequestList());
    while (ylorv* y = it.Next()) {
      auto* request = dynamic_cast<ZVX_Table_Base<Traits>*>(y);
      if (!request) continue;
      ylorv::UseHandle(request->Handle());
      request->AddData(rows, n);
      unsigned long code = request->Dispatch();
      if (code != 0) result = code;
      request->ClearCount();
      request->Drop();
    }
    unlock();
    return result;
  }
};

// The manager is published whole (a release store) before it is registered;
// a push that loads it (acquire) sees it constructed.
template <class Manager>
unsigned long ZVX_TableInit(std::atomic<Manager*>* slot, const char* where) {
  Manager* manager = ZVX_New<Manager>();
  if (!manager) {
    ZVX_DropAllocationFailure(where);
    return ZVXFW_RC_NO_MANAGER;
  }
  slot->store(manager, std::memory_order_release);
  return TableManager::RegisterWithManager(manager);
}

template <class Agent>
ylorv* ZVX_TableRequest(RequestDetail* detail, ContextInfo* context, TableManager* manager, const char* where) {
  Agent* agent = ZVX_New<Agent>(detail, context, manager);
  if (!agent) ZVX_DropAllocationFailure(where);
  return agent;
}

// --- per-table declarations and definitions ---

#define ZVX_TABLE_DECLARE(code, TABLE, COLUMNS, module, rowBytes, allocation, description)            \
  ZVX_TABLE_COLUMNS(code, COLUMNS, rowBytes)                                                           \
  inline constexpr char zvx_##code##_application[] = "ZVX";                                           \
  inline constexpr char zvx_##code##_table[] = TABLE;                                                  \
  struct zvx_##code##_traits {                                                                         \
    using Row = zvx_##code##_data_t;                                                                   \
    static constexpr const char* kApplication = zvx_##code##_application;                              \
    static constexpr const char* kTable = zvx_##code##_table;                                          \
    static constexpr const char* kDescription = description;                                           \
    static constexpr const char* kBaseName = "zvx_" #code "_base";                                     \
    static constexpr const char* kModule = module;                                                     \
    static constexpr const ZVX_Column* kColumns = zvx_##code##_columns;                                \
    static constexpr int kNumColumns = static_cast<int>(std::size(zvx_##code##_columns));              \
    static constexpr int kRowBytes = rowBytes;                                                         \
    static constexpr int kAllocation = allocation;                                                     \
    static inline DUV1_Unit traceUnit = {module, 0, -1};                                               \
  };                                                                                                   \
  class zvx_##code##_base : public ZVX_Table_Base<zvx_##code##_traits> {                               \
   public:                                                                                             \
    using ZVX_Table_Base::ZVX_Table_Base;                                                              \
    COLUMNS(ZVX_COLUMN_GETTER)                                                                         \
  };                                                                                                   \
  class zvx_##code##_manager : public ZVX_Table_Manager<zvx_##code##_traits> {                         \
   public:                                                                                             \
    ylorv* CreateYlorv(RequestDetail* detail, ContextInfo* context) override;                          \
    static unsigned long EventArrived(zvx_##code##_data_t* rows, int n);                               \
  };                                                                                                   \
  extern std::atomic<zvx_##code##_manager*> zvx_##code##_static_manager;                               \
  unsigned long zvx_##code##_init();

// Inside the agent class: its constructor, destructor and TakeSample.
#define ZVX_TABLE_AGENT(code)                                                                          \
 public:                                                                                               \
  using Traits = zvx_##code##_traits;                                                                  \
  zvx_##code##_agent(RequestDetail* detail, ContextInfo* context, TableManager* manager)                \
      : zvx_##code##_base(detail, context, manager) {                                                  \
    TakeSampleConstructor();                                                                           \
  }                                                                                                    \
  ~zvx_##code##_agent() override { TakeSampleDestructor(); }                                          \
  void TakeSample() override;

#define ZVX_TABLE_DEFINE(code)                                                                         \
  std::atomic<zvx_##code##_manager*> zvx_##code##_static_manager{nullptr};                             \
  ylorv* zvx_##code##_manager::CreateYlorv(RequestDetail* detail, ContextInfo* context) {              \
    return ZVX_TableRequest<zvx_##code##_agent>(detail, context, this,                                 \
                                                "zvx_" #code "_manager__zvx_" #code "_agent");         \
  }                                                                                                    \
  unsigned long zvx_##code##_manager::EventArrived(zvx_##code##_data_t* rows, int n) {                 \
    zvx_##code##_manager* m = zvx_##code##_static_manager.load(std::memory_order_acquire);             \
    return m ? m->AddDataToEvent(rows, n) : 0;                                                         \
  }                                                                                                    \
  unsigned long zvx_##code##_init() {                                                                  \
    return ZVX_TableInit(&zvx_##code##_static_manager, "zvx_" #code "_init__zvx_" #code "_manager");   \
  }
