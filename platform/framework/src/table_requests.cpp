// Request objects, table managers and take-action capsules.
#include <zvxfw/table.h>

#include <strings.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <algorithm>
#include <unordered_map>

#include <zvxfw/wal2.h>

#include "zvx_time.h"

#include "internal.h"

namespace {

// Holds the behaviour common to table requests: a ylorv copies its detail, collects fixed-size
// rows under limits and tests rows against conditions. Table code overrides the column and
// sampling methods, whose base versions here do nothing or refuse. Columns and filters are built
// on first use and then cached, so the methods that read filters call buildFilters first. Requests
// can also be counted in and out by number through a handle table that one mutex guards. A
// take-action capsule carries the command to a callback and its results back.
DUV1_Unit traceUnit = {"zvxfwreq", 0, -1};

// uses goes up in UseHandle and down in Drop; it does not keep the request alive, since the
// destructor removes the entry whatever the count.
struct HandleEntry {
  ylorv* request;
  int uses;
};
std::mutex handleMutex;
std::unordered_map<unsigned long, HandleEntry> handles;
// Only counts up, so the number of a deleted request is not handed to the next one, and a stale
// handle is reported as unknown.
unsigned long nextHandle = 1;

std::string upper(const char* s) {
  std::string out = s ? s : "";
  for (char& c : out) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return out;
}

size_t trimmedLength(const char* s, size_t n) {
  while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\0')) --n;
  return n;
}

// Accepts one decimal number with blanks around it. Empty text, other trailing characters and
// values outside long give false, and *out is then left alone.
bool parseLong(const char* text, long* out) {
  if (!text) return false;
  while (*text == ' ') ++text;
  if (!*text) return false;
  char* end = nullptr;
  errno = 0;
  long v = strtol(text, &end, 10);
  if (errno != 0 || end == text) return false;
  while (*end == ' ') ++end;
  if (*end) return false;
  *out = v;
  return true;
}

int verdict(_IntfOper op, int cmp) {
  switch (op) {
    case INTF_OP_EQ:
      return cmp == 0;
    case INTF_OP_NE:
      return cmp != 0;
    case INTF_OP_LT:
      return cmp < 0;
    case INTF_OP_LE:
      return cmp <= 0;
    case INTF_OP_GT:
      return cmp > 0;
    case INTF_OP_GE:
      return cmp >= 0;
  }
  // An operator outside the list matches nothing.
  return 0;
}

}  // namespace

// ---- ylorv ----

ylorv::ylorv(RequestDetail* detail, ContextInfo* context, TableManager* manager) : manager_(manager) {
  if (detail) {
    application_ = detail->application;
    table_ = detail->table;
    situation_ = detail->situation;
    destination_ = detail->destinationNode;
    interval_ = detail->interval;
    sampleType_ = detail->sampleType;
    subnodes_ = detail->subnodes;
    conditions_ = detail->conditions;
  }
  if (manager && application_.empty()) application_ = manager->ApplicationName();
  if (manager && table_.empty()) table_ = manager->TableName();
  if (context) user_ = context->user;
  // The rows of all requests together stay under their bound: a sample waits
  // for room (bounded); a pushed event never waits.
  const size_t total = zvxfw::sampleTotalBytes();
  // One request may not hold more than all together may, even if its own setting is larger.
  maxRowBytes_ = std::min(zvxfw::sampleMaxBytes(), total);
  rows_.useBudget(&zvxfw::requestRowBudget(), total,
                  sampleType_ == ZVXFW_SAMPLE_EVENT ? 0 : ZVX_Time::scaledMillis(ZVX_Timing::kSampleRowsWait));
  std::lock_guard<std::mutex> g(handleMutex);
  handle_ = nextHandle++;
  handles[handle_] = {this, 0};
}

ylorv::~ylorv() {
  {
    std::lock_guard<std::mutex> g(handleMutex);
    handles.erase(handle_);
  }
}

void ylorv::PrintSelf() {
  DUV1_Printf(&traceUnit, "ylorv @%p <%lu> appl=%s table=%s rows=%d", static_cast<void*>(this), handle_,
              application_.c_str(), table_.c_str(), NumDataItems());
}

void ylorv::TakeSample() {}

unsigned long ylorv::NumColumns() { return 0; }

unsigned long ylorv::GetColumnInfo(ColumnInfo*, int) { return ZVXFW_RC_BAD_COLUMN; }

int ylorv::ExecuteCommand(char*, int, char*) { return static_cast<int>(ZVXFW_RC_NOT_SUPPORTED); }

void ylorv::CommandCompleted(YlorvAutomationCapsule*) {}

unsigned long ylorv::ColumnIsException(char*, char*, _IntfOper, char*) { return 0; }

void ylorv::SetRowSize(unsigned long bytes) {
  // The same size again keeps the rows already held; a new size resets the row store, so it has to
  // be set before rows go in.
  if (bytes == rowSize_) return;
  rowSize_ = bytes;
  rows_.reset(rowSize_, allocationDefault_);
}

void ylorv::SetAllocationDefault(unsigned long rows) {
  allocationDefault_ = rows > 0 ? rows : 1;
  if (rows_.size() == 0) rows_.reset(rowSize_, allocationDefault_);
}

char* ylorv::Data(int i) { return i < 0 ? nullptr : rows_.at(static_cast<size_t>(i)); }

unsigned long ylorv::InsertRow(char* row) {
  if (!row || rowSize_ == 0 || rowSize_ > 1024 * 1024) return ZVXFW_RC_BAD_ARGUMENT;
  const size_t held = rows_.size();
  const size_t maxBytes = maxRowBytes_;
  // The limits are tested with the new row counted in: with 128-byte rows and a limit of 1000
  // bytes, 7 rows (896) fit and the eighth (1024) is refused. The notice is written and logged on
  // the first refusal only.
  if (held >= static_cast<size_t>(kMaxRows) || (held + 1) * rowSize_ > maxBytes) {
    if (rowLimitNotice_.empty()) {
      rowLimitNotice_ = "the sample of " + table_ + " holds its first " + std::to_string(held) + " rows only: " +
                        (held >= static_cast<size_t>(kMaxRows)
                             ? "a request holds at most " + std::to_string(kMaxRows) + " rows"
                             : "more would pass " + std::to_string(maxBytes) + " bytes (ZVX_SAMPLE_MAX_BYTES)");
      ZVXFW_ERROR(traceUnit, "%s", rowLimitNotice_.c_str());
    }
    return ZVXFW_RC_ROW_LIMIT;
  }
  // Once the rows found no room, the rest is refused without another wait.
  char* room = outOfRoom_ ? nullptr : rows_.append();
  // Separates a refusal by the shared budget, which outOfRoom_ remembers for later rows, from
  // other null results, which return ZVXFW_RC_NO_STORAGE below without a notice.
  if (!room && (outOfRoom_ || rows_.refusedByBudget())) {
    outOfRoom_ = true;
    if (rowLimitNotice_.empty()) {
      rowLimitNotice_ = "the sample of " + table_ + " holds its first " + std::to_string(held) +
                        " rows only: more would pass the " + std::to_string(zvxfw::sampleTotalBytes()) +
                        " bytes of rows that all requests together may hold (ZVX_SAMPLE_TOTAL_BYTES), and no room "
                        "came free in time";
      ZVXFW_ERROR(traceUnit, "%s", rowLimitNotice_.c_str());
    }
    return ZVXFW_RC_ROW_LIMIT;
  }
  if (!room) return ZVXFW_RC_NO_STORAGE;
  memcpy(room, row, rowSize_);
  return ZVXFW_RC_OK;
}

int ylorv::columnList(std::vector<ColumnInfo>* out) {
  if (columnsBuilt_) {
    *out = columns_;
    return 0;
  }
  columnsBuilt_ = true;
  std::vector<ColumnInfo> cols;
  unsigned long n = NumColumns();
  if (n > 4096) n = 4096;
  for (unsigned long i = 0; i < n; ++i) {
    ColumnInfo ci{};
    if (GetColumnInfo(&ci, static_cast<int>(i)) != 0) continue;
    cols.push_back(ci);
  }
  columnNames_.clear();
  for (const auto& c : cols) columnNames_.push_back(c.name ? c.name : "");
  // Set after columnNames_ is complete, as growing it could invalidate the pointers. columns_
  // keeps pointing into columnNames_, so the names must not change after this.
  for (size_t i = 0; i < cols.size(); ++i) cols[i].name = columnNames_[i].c_str();
  columns_ = cols;
  *out = columns_;
  return 0;
}

ColumnInfo* ylorv::GetColumnInfoByName(const char* name) {
  if (!name) return nullptr;
  std::vector<ColumnInfo> cols;
  columnList(&cols);
  for (auto& c : columns_)
    if (c.name && strcasecmp(c.name, name) == 0) return &c;
  return nullptr;
}

void ylorv::buildFilters() {
  if (filtersBuilt_) return;
  filtersBuilt_ = true;
  std::vector<ColumnInfo> cols;
  columnList(&cols);
  int local = zvxfw::localCodepage();
  filters_.clear();
  filters_.resize(conditions_.size());
  for (size_t i = 0; i < conditions_.size(); ++i) {
    const zvxfw::Condition& c = conditions_[i];
    Filter& f = filters_[i];
    std::string attr = upper(c.attribute.c_str());
    snprintf(f.info.attribute, sizeof f.info.attribute, "%s", attr.c_str());
    f.info.oper = static_cast<int16_t>(c.op);
    f.info.qualifier = 0;
    const ColumnInfo* col = nullptr;
    // Names match without regard to case; with duplicates the last column wins, as in
    // ResolveConditions.
    for (const auto& ci : columns_)
      if (ci.name && upper(ci.name) == attr) col = &ci;
    f.valueText = c.value;
    if (col && col->type == INTF_DT_INT32) {
      long v = 0;
      // A value that is no 32-bit number leaves intValue as it was; ResolveConditions refuses the
      // request for it.
      if (parseLong(c.value.c_str(), &v) && v >= INT32_MIN && v <= INT32_MAX) f.intValue = static_cast<int32_t>(v);
      f.info.valueLength = 4;
      f.isInt = true;
      continue;
    }
    std::string text = c.value;
    if (col && col->type == INTF_DT_LOCAL && local != WAL2_CP_UTF8 && !text.empty()) {
      std::string conv(text.size() * 4 + 4, '\0');
      int outLen = 0;
      if (WAL2_TranslateString(WAL2_CP_UTF8, text.data(), static_cast<int>(text.size()), local, conv.data(),
                               static_cast<int>(conv.size()), &outLen) == 0)
        text.assign(conv.data(), static_cast<size_t>(outLen));
      f.valueText = text;
    }
    // Pads to the column width, so AB for a 4-byte column is stored as AB and two blanks, with
    // length 4. valueText stays unpadded for CheckForException.
    if (col && text.size() < static_cast<size_t>(col->size > 0 ? col->size : 0))
      text.append(static_cast<size_t>(col->size) - text.size(), ' ');
    // valueLength is an int16_t, whose largest value is 32767.
    if (text.size() > 32767) text.resize(32767);
    f.stored = text;
    f.info.valueLength = static_cast<int16_t>(text.size());
  }
  // The value pointers are set last, once the filters have their final place and text: a short
  // string can lie inside the object itself, and a later change to stored could move its bytes.
  for (Filter& f : filters_)
    f.info.value = f.isInt ? reinterpret_cast<char*>(&f.intValue) : f.stored.data();
}

int ylorv::ResolveConditions(std::string* error) {
  // Needed here because it fills columns_, which the lookups below read.
  buildFilters();
  int local = zvxfw::localCodepage();
  for (const auto& c : conditions_) {
    std::string attr = upper(c.attribute.c_str());
    const ColumnInfo* col = nullptr;
    for (const auto& ci : columns_)
      if (ci.name && upper(ci.name) == attr) col = &ci;
    std::string why;
    if (!col) {
      why = "table " + table_ + " has no attribute " + attr;
    } else if (col->type == INTF_DT_INT32) {
      long v = 0;
      if (!parseLong(c.value.c_str(), &v) || v < INT32_MIN || v > INT32_MAX)
        why = "value \"" + c.value + "\" of " + attr + " is not a 32-bit integer";
    } else {
      size_t len = c.value.size();
      if (col->type == INTF_DT_LOCAL && local != WAL2_CP_UTF8 && len > 0) {
        std::string conv(len * 4 + 4, '\0');
        int outLen = 0;
        if (WAL2_TranslateString(WAL2_CP_UTF8, c.value.data(), static_cast<int>(len), local, conv.data(),
                                 static_cast<int>(conv.size()), &outLen) != 0)
          why = "value of " + attr + " cannot be converted to the local code page";
        // The width check applies to the converted text, whose length can differ: an accented
        // letter of 2 bytes in UTF-8 takes 1 in a single-byte code page.
        len = static_cast<size_t>(outLen);
      } else if (!zvxfw::validUtf8(c.value.data(), len)) {
        why = "value of " + attr + " is not UTF-8";
      }
      if (why.empty() && len > static_cast<size_t>(col->size))
        why = "value of " + attr + " is longer than its " + std::to_string(col->size) + " bytes";
    }
    if (!why.empty()) {
      if (error) *error = why;
      return 1;
    }
  }
  return 0;
}

int ylorv::GetFilterInfo(GAV1_FILTERINFO** record) {
  buildFilters();
  // The end of the list returns 1 and rewinds, so the next call starts over with the first filter;
  // a null record rewinds as well.
  if (!record || filterNext_ >= filters_.size()) {
    filterNext_ = 0;
    return 1;
  }
  *record = &filters_[filterNext_++].info;
  return 0;
}

int ylorv::CheckForException(char* row) {
  if (!row) return 0;
  buildFilters();
  // All conditions must hold, so a request without conditions accepts the row. ColumnIsException
  // takes writable pointers and is given copies, which keeps the cached filters unchanged.
  for (const Filter& f : filters_) {
    char attr[sizeof f.info.attribute];
    memcpy(attr, f.info.attribute, sizeof attr);
    std::string value = f.valueText;
    if (!ColumnIsException(row, attr, static_cast<_IntfOper>(f.info.oper), value.data())) return 0;
  }
  return 1;
}

int ylorv::IsException(_IntfOper op, const char* field, const char* value, int width) {
  if (!field || !value || width < 0) return 0;
  // The field need not end in a NUL, so width bounds the search for one.
  size_t fn = trimmedLength(field, strnlen(field, static_cast<size_t>(width)));
  size_t vn = trimmedLength(value, strlen(value));
  int cmp = memcmp(field, value, fn < vn ? fn : vn);
  // After a common prefix the shorter text is the smaller: AB sorts before ABC, while AB with
  // trailing blanks equals AB, both being trimmed to 2.
  if (cmp == 0) cmp = fn < vn ? -1 : (fn > vn ? 1 : 0);
  return verdict(op, cmp);
}

int ylorv::IsException(_IntfOper op, long field, const char* value) {
  long v = 0;
  // A value that is no number matches under no operator, not even INTF_OP_NE.
  if (!parseLong(value, &v)) return 0;
  return verdict(op, field < v ? -1 : (field > v ? 1 : 0));
}

int ylorv::IsException(_IntfOper op, const char* field, const char* value, int width, IntfDtype type) {
  if (type == INTF_DT_INT32) {
    if (!field || width < 4) return 0;
    int32_t v;
    memcpy(&v, field, sizeof v);
    return IsException(op, static_cast<long>(v), value);
  }
  return IsException(op, field, value, width);
}

int ylorv::OnSubnodeList(const char* node) {
  if (!node) return 0;
  for (const auto& s : subnodes_)
    if (s == node) return 1;
  return 0;
}

char* ylorv::GetSubnode() {
  // Hands out the list once; unlike GetFilterInfo it does not rewind at the end.
  if (subnodeNext_ >= subnodes_.size()) return nullptr;
  return subnodes_[subnodeNext_++].data();
}

int ylorv::UseHandle(unsigned long handle) {
  std::lock_guard<std::mutex> g(handleMutex);
  auto it = handles.find(handle);
  if (it == handles.end()) return static_cast<int>(ZVXFW_RC_UNKNOWN_HANDLE);
  ++it->second.uses;
  return 0;
}

unsigned long ylorv::Drop() {
  std::lock_guard<std::mutex> g(handleMutex);
  auto it = handles.find(handle_);
  // A Drop without a matching UseHandle is refused, so uses cannot go below 0.
  if (it == handles.end() || it->second.uses == 0) return ZVXFW_RC_UNKNOWN_HANDLE;
  --it->second.uses;
  return 0;
}

unsigned long ylorv::Dispatch() {
  if (!sink_ || rows_.size() == 0) return 0;
  return ForEachRowRun([&](const char* rows, int n) { return sink_->rowsArrived(rows, n, rowSize_); });
}

void ylorv::DumpThresholds() {
  buildFilters();
  for (const Filter& f : filters_)
    DUV1_Printf(&traceUnit, "\tthreshold %s %d \"%s\"", f.info.attribute, f.info.oper, f.valueText.c_str());
}

int ylorv::FinishedAutomationCommand(YlorvAutomationCapsule*) {
  // takeAction looks at this flag after the callback and calls this method itself if the callback
  // did not.
  finished_ = 1;
  return 0;
}

// ---- TableManager ----

TableManager::TableManager(const char* application, const char* table, const char* description)
    : application_(application ? application : ""),
      table_(table ? table : ""),
      description_(description ? zvxfw::oneLine(description) : "") {}

TableManager::~TableManager() = default;

void TableManager::Shutdown(unsigned long) {}

unsigned long TableManager::RegisterWithManager(TableManager* manager) { return zvxfw::registerTable(manager); }

void TableManager::AddActiveRequest(ylorv* request) {
  std::lock_guard<std::recursive_mutex> g(mutex_);
  // The list only refers to the request, which must be removed before it is deleted. The mutex is
  // recursive, so a thread already holding it may call this.
  list_.items_.push_back(request);
}

void TableManager::RemoveActiveRequest(ylorv* request) {
  std::lock_guard<std::recursive_mutex> g(mutex_);
  // Removes one entry and returns at once, because erase invalidates the iterator. A request added
  // twice needs two removals.
  for (auto it = list_.items_.begin(); it != list_.items_.end(); ++it)
    if (*it == request) {
      list_.items_.erase(it);
      return;
    }
}

// ---- YlorvAutomationCapsule ----

YlorvAutomationCapsule::YlorvAutomationCapsule(const char* command, const char* user, ylorv* request, int dataRow,
                                               int utf8)
    : command_(command ? command : ""), user_(user ? user : ""), request_(request), dataRow_(dataRow), utf8_(utf8) {}

void YlorvAutomationCapsule::SetResults(int code) {
  results_ = code;
  // Kept apart from the code so that a result of 0 differs from none set.
  hasResults_ = 1;
}

void YlorvAutomationCapsule::SetMessage(const char* text) { message_ = text ? text : ""; }
