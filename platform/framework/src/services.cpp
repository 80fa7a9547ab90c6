// Request services: samples, history collection, take actions, column texts.
#include <sys/stat.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <charconv>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include <zvxfw/wal2.h>

#include "internal.h"

namespace zvxfw {
namespace {

// Runs requests against registered tables and passes their rows on. makeRequest is the shared
// entry for table reads: it finds the table, checks the subnodes, has the manager create a ylorv
// and checks its conditions; runSample then fills it. One-off samples discard the request
// afterwards, while history collection keeps one request per table in historyRequests and appends
// its rows to a file, holding lines back when the file refuses them. Take actions use no table
// manager: they wrap the command in a capsule and hand it to the callback of the node's product.
DUV1_Unit traceUnit = {"zvxfwsvc", 0, -1};

constexpr int kDefaultHistoryInterval = 900;  // seconds, when the collection names none
constexpr size_t kMaxNodeName = 32;
constexpr size_t kMaxCommand = 4096;

// The request of a take action: table "CLACTRMT", one row whose ORIGINNODE
// column holds the destination node.
class ActionRequest : public ylorv {
 public:
  // The row size is set first because InsertRow refuses rows while it is 0. The node must fit the
  // 128-byte row; takeAction has validNode hold it to 32 bytes.
  ActionRequest(RequestDetail* d, ContextInfo* c) : ylorv(d, c, nullptr) {
    SetRowSize(kWidth);
    char row[kWidth];
    memset(row, ' ', kWidth);
    memcpy(row, d->destinationNode.data(), d->destinationNode.size());
    InsertRow(row);
  }
  unsigned long NumColumns() override { return 1; }
  unsigned long GetColumnInfo(ColumnInfo* info, int index) override {
    if (index != 0 || !info) return ZVXFW_RC_BAD_COLUMN;
    *info = {"originnode", 0, kWidth, INTF_DT_LOCAL};
    return 0;
  }

 private:
  static constexpr int16_t kWidth = 128;
};

// The history file lines of a table's collections not appended yet (the file
// could not be written), kept for the next collection up to this size; past
// it the oldest go.
constexpr size_t kMaxKeptHistoryBytes = 16u << 20;

// One table's collection state. Collections hold it through a shared_ptr, so an entry taken out of
// the map lives until the last collection using it is done.
struct HistoryEntry {
  std::mutex mutex;  // one collection of a table at a time
  std::unique_ptr<ylorv> request;  // kept from collection to collection
  int interval = 0;
  std::deque<std::string> kept;  // with mutex: lines not appended yet, oldest first
  size_t keptBytes = 0;
};
std::mutex historyMutex;  // guards the map; taken before no other lock
std::map<std::string, std::shared_ptr<HistoryEntry>> historyRequests;

// The limit counts bytes, not characters; bytes from 0x80 up pass, so names in UTF-8 are accepted.
bool validNode(const std::string& n) {
  if (n.empty() || n.size() > kMaxNodeName) return false;
  for (unsigned char c : n)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

void readColumns(ylorv* r, SampleResult* out) {
  out->columns.clear();
  out->columnNames.clear();
  out->rowSize = r->RowSize();
  unsigned long n = r->NumColumns();
  if (n > 4096) n = 4096;
  std::vector<ColumnInfo> cols;
  for (unsigned long i = 0; i < n; ++i) {
    ColumnInfo ci{};
    if (r->GetColumnInfo(&ci, static_cast<int>(i)) == 0) cols.push_back(ci);
  }
  for (const auto& c : cols) out->columnNames.push_back(c.name ? c.name : "");
  // The pointers are set only once columnNames is complete, since adding a name can move the
  // strings and leave earlier pointers dangling. The columns therefore point into this result's
  // columnNames; in a plain copy of the result they would still point at the source's names.
  for (size_t i = 0; i < cols.size(); ++i) cols[i].name = out->columnNames[i].c_str();
  out->columns = cols;
}

void readNotices(const ylorv& r, SampleResult* out) {
  out->notice = r.RowLimitNotice();
  out->reason = oneLine(r.Reason());
}

void readRows(const ylorv& r, SampleResult* out) {
  out->rows.clear();
  out->rows.reserve(static_cast<size_t>(r.NumDataItems()));
  const size_t size = r.RowSize();
  r.ForEachRowRun([&](const char* rows, int n) {
    for (int i = 0; i < n; ++i) out->rows.emplace_back(rows + static_cast<size_t>(i) * size, size);
    return 0ul;
  });
  readNotices(r, out);
}

// Makes a request of a table; null with *error set.
std::unique_ptr<ylorv> makeRequest(RequestDetail& detail, ContextInfo& context, std::string* error) {
  TableManager* m = findTable(detail.table);
  if (!m) {
    *error = "unknown table " + detail.table;
    return nullptr;
  }
  detail.application = m->ApplicationName();
  detail.table = m->TableName();
  // An empty list stands for all subnodes known now; a named one must be known, or the whole
  // request is refused.
  if (detail.subnodes.empty()) {
    detail.subnodes = subnodeNames();
  } else {
    for (const auto& s : detail.subnodes)
      if (!subnodeKnown(s, nullptr)) {
        *error = "unknown subnode " + s;
        return nullptr;
      }
  }
  ylorv* r = nullptr;
  try {
    r = m->CreateYlorv(&detail, &context);
  } catch (...) {
    r = nullptr;
  }
  if (!r) {
    *error = "table " + detail.table + " did not make a request";
    return nullptr;
  }
  std::unique_ptr<ylorv> request(r);
  // Conditions are checked before any sample is taken; on failure the unique_ptr deletes the
  // request.
  if (request->ResolveConditions(error) != 0) return nullptr;
  return request;
}

bool runSample(ylorv* r, std::string* error) {
  try {
    r->TakeSample();
  } catch (...) {
    *error = std::string("sample of ") + r->TableName() + " failed";
    return false;
  }
  return true;
}

// Tabs separate the fields of a history line and newlines end it, so both are escaped; doubling
// the backslash keeps a literal backslash and t distinct from an escaped tab.
std::string escapeField(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\\') out += "\\\\";
    else if (c == '\t') out += "\\t";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
  return out;
}

}  // namespace

namespace {
// The length of f[0..n) without the blanks at its end.
size_t withoutTrailingBlanks(const char* f, size_t n) {
#if defined(__SSE2__)
  const __m128i blanks = _mm_set1_epi8(' ');
  // Goes backwards in blocks of 16 while they are all blank; fewer than 16 remaining bytes go to
  // the byte loop, so nothing before f is read.
  while (n >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f + n - 16));
    const unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, blanks))) & 0xFFFFu;
    // The highest set bit marks the last non-blank byte. If that is byte 4 of the block, clz gives
    // 27 and 32 - 27 = 5 bytes of the block stay. The test of other also keeps 0 away from
    // __builtin_clz, whose result would be undefined.
    if (other) return n - 16 + static_cast<size_t>(32 - __builtin_clz(other));
    n -= 16;
  }
#endif
  while (n > 0 && f[n - 1] == ' ') --n;
  return n;
}
// Whether the local code page turns the ASCII bytes into themselves in UTF-8
// (asked once): then a text of those bytes alone needs no translation.
bool localKeepsAscii() {
  static const bool keeps = [] {
    char ascii[127], utf8[4 * sizeof ascii];
    for (int i = 0; i < 127; ++i) ascii[i] = static_cast<char>(i + 1);
    int n = 0;
    return WAL2_TranslateString(localCodepage(), ascii, sizeof ascii, WAL2_CP_UTF8, utf8, sizeof utf8, &n) == 0 &&
           n == static_cast<int>(sizeof ascii) && memcmp(ascii, utf8, sizeof ascii) == 0;
  }();
  return keeps;
}

// ORs the bytes together, so one byte with its top bit set shows in the result; an empty text
// counts as ASCII.
bool ascii(const char* f, size_t n) {
  unsigned char any = 0;
  for (size_t i = 0; i < n; ++i) any |= static_cast<unsigned char>(f[i]);
  return any < 0x80;
}

}  // namespace

void appendColumnText(std::string* out, const ColumnInfo& c, const char* row, unsigned long rowSize) {
  if (!row || c.offset < 0 || c.size <= 0 || static_cast<unsigned long>(c.offset) + c.size > rowSize) return;
  const char* f = row + c.offset;
  if (c.type == INTF_DT_INT32) {
    if (c.size < 4) return;
    int32_t v;
    memcpy(&v, f, sizeof v);
    char digits[16];
    auto done = std::to_chars(digits, digits + sizeof digits, v);
    out->append(digits, static_cast<size_t>(done.ptr - digits));
    return;
  }
  // The text ends at its first NUL, without the blanks before it; blanks
  // pad a field to its width, so they are dropped before the NUL is sought.
  size_t n = withoutTrailingBlanks(f, static_cast<size_t>(c.size));
  // For A, B, a blank, a NUL and four blanks, the first trim leaves 4 bytes, the NUL is found at
  // 3, and the second trim leaves AB. Bytes after the first NUL are ignored even if they are not
  // blank.
  if (const void* nul = memchr(f, '\0', n)) n = withoutTrailingBlanks(f, static_cast<size_t>(static_cast<const char*>(nul) - f));
  int local = localCodepage();
  if (c.type == INTF_DT_LOCAL && local != WAL2_CP_UTF8 && n > 0 && !(ascii(f, n) && localKeepsAscii())) {
    std::string conv(n * 4 + 4, '\0');
    int outLen = 0;
    if (WAL2_TranslateString(local, f, static_cast<int>(n), WAL2_CP_UTF8, conv.data(), static_cast<int>(conv.size()),
                             &outLen) == 0) {
      out->append(conv.data(), static_cast<size_t>(outLen));
      return;
    }
  }
  // Also reached when the translation fails: the bytes then go out untranslated.
  out->append(f, n);
}

std::string columnText(const ColumnInfo& c, const char* row, unsigned long rowSize) {
  std::string out;
  appendColumnText(&out, c, row, rowSize);
  return out;
}

int sampleTableTo(RequestDetail& detail, ContextInfo& context,
                  const std::function<void(SampleResult& head, const ylorv& request)>& deliver, std::string* error,
                  const std::function<RowWatch*(const SampleResult& columns)>& watch) {
  if (detail.sampleType == ZVXFW_SAMPLE_REPORT && !detail.situation.empty()) detail.sampleType = ZVXFW_SAMPLE_SITUATION;
  std::unique_ptr<ylorv> r = makeRequest(detail, context, error);
  if (!r) return 1;
  // The watch is taken off before the request goes, on every path.
  struct Unwatch {
    ylorv& request;
    // Runs while the request still exists, because unwatch is declared after r and locals are
    // destroyed in reverse order.
    ~Unwatch() { request.WatchRows(nullptr); }
  } unwatch{*r};
  if (watch) {
    SampleResult columns;
    readColumns(r.get(), &columns);
    // columns ends with this block, so a watch must copy whatever it needs from it.
    r->WatchRows(watch(columns));
  }
  if (!runSample(r.get(), error)) return 1;
  SampleResult head;
  readColumns(r.get(), &head);
  readNotices(*r, &head);
  ZVXFW_DETAIL(traceUnit, "sample of %s for %s: %d rows", detail.table.c_str(), context.user.c_str(),
               r->NumDataItems());
  // head carries the columns and notices but no rows; deliver reads those from the request, which
  // is deleted when this function returns.
  deliver(head, *r);
  return 0;
}

int sampleTable(RequestDetail& detail, ContextInfo& context, SampleResult* out, std::string* error) {
  return sampleTableTo(
      detail, context,
      [&](SampleResult& head, const ylorv& request) {
        *out = std::move(head);
        readRows(request, out);
      },
      error);
}

int describeTable(const std::string& table, ContextInfo& context, SampleResult* out, std::string* error) {
  RequestDetail d;
  d.table = table;
  std::unique_ptr<ylorv> r = makeRequest(d, context, error);
  if (!r) return 1;
  readColumns(r.get(), out);
  return 0;
}

int collectHistory(const std::string& table, int interval, ContextInfo& context, SampleResult* out,
                   std::string* error) {
  TableManager* m = findTable(table);
  if (!m) {
    *error = "unknown table " + table;
    return 1;
  }
  std::string name = m->TableName();
  // The name becomes part of a path, so only alphanumeric characters and underscores are let
  // through; this keeps separators and dots out.
  for (char c : name)
    if (!isalnum(static_cast<unsigned char>(c)) && c != '_') {
      *error = "table name " + name + " cannot name a history file";
      return 1;
    }
  if (interval <= 0) interval = kDefaultHistoryInterval;
  std::shared_ptr<HistoryEntry> entry;
  {
    // The map lock covers only the lookup; a long collection then holds just its own entry, and
    // other tables can go on.
    std::lock_guard<std::mutex> g(historyMutex);
    auto& e = historyRequests[name];
    if (!e) e = std::make_shared<HistoryEntry>();
    entry = e;
  }
  std::lock_guard<std::mutex> g(entry->mutex);
  // The interval is given to a request when it is made, so a new interval needs a new request. The
  // kept lines belong to the entry and survive the change.
  if (entry->request && entry->interval != interval) entry->request.reset();
  if (!entry->request) {
    RequestDetail d;
    d.table = name;
    d.situation = "DIVUVERO_" + name;
    d.sampleType = ZVXFW_SAMPLE_HISTORY;
    d.interval = interval;
    entry->request = makeRequest(d, context, error);
    if (!entry->request) return 1;
    entry->interval = interval;
  }
  ylorv* r = entry->request.get();
  r->ClearCount();
  if (!runSample(r, error)) return 1;
  readColumns(r, out);
  readRows(*r, out);
  r->ClearCount();

  std::string dir = ORV_GetHistoryPath();
  std::string path = dir + "/" + name + ".hist";
  out->historyFile = path;
  // The rows count as delivered once appended: until then their lines stay
  // with the table's history request, behind those of earlier collections.
  char stamp[17] = {0};
  ORV_GenerateTimeStamp(stamp);
  size_t dropped = 0;
  for (const auto& row : out->rows) {
    std::string line = stamp;
    for (const auto& c : out->columns) {
      line += '\t';
      line += escapeField(columnText(c, row.data(), out->rowSize));
    }
    entry->keptBytes += line.size();
    entry->kept.push_back(std::move(line));
    // The newest line stays even if it alone passes the limit, so this loop cannot empty the
    // deque.
    while (entry->keptBytes > kMaxKeptHistoryBytes && entry->kept.size() > 1) {
      entry->keptBytes -= entry->kept.front().size();
      entry->kept.pop_front();
      ++dropped;
    }
  }
  if (dropped) ZVXFW_ERROR(traceUnit, "history of %s: %zu rows never appended were let go", name.c_str(), dropped);
  auto failed = [&](int e) {
    std::string why = "history file " + path + " cannot be written: " + strerror(e) + "; " +
                      std::to_string(entry->kept.size()) + " rows kept for the next collection";
    ZVXFW_ERROR(traceUnit, "%s", why.c_str());
    return why;
  };
  struct stat st;
  bool fresh = lstat(path.c_str(), &st) != 0;
  // lstat does not follow links, so a link at this path counts as existing and gets no heading;
  // appendLine then refuses to open it.
  if (fresh) {
    std::string head = "WRITETIME";
    for (const auto& c : out->columnNames) {
      std::string a = c;
      for (char& ch : a) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
      head += "\t" + a;
    }
    if (int e = appendLine(path, head)) {
      *error = failed(e);
      return 1;
    }
  }
  const size_t waiting = entry->kept.size();
  while (!entry->kept.empty()) {
    // A line leaves the queue only after it is appended, so an error keeps it first and the order
    // of the lines intact.
    if (int e = appendLine(path, entry->kept.front())) {
      std::string why = failed(e);
      // With no row appended the collection fails; after some, it succeeds with a warning such as
      // 3 of 10 rows appended. The count is not reset here, so the caller must pass a result that
      // starts at 0.
      if (out->historyWritten == 0) {
        *error = why;
        return 1;
      }
      out->historyWarning = why + " (" + std::to_string(out->historyWritten) + " of " + std::to_string(waiting) +
                            " rows appended)";
      break;
    }
    entry->keptBytes -= entry->kept.front().size();
    entry->kept.pop_front();
    ++out->historyWritten;
  }
  return 0;
}

void dropHistoryRequests() {
  std::map<std::string, std::shared_ptr<HistoryEntry>> old;
  {
    std::lock_guard<std::mutex> g(historyMutex);
    // Swapping the map out frees its lock at once; the loop below then waits for a collection
    // still running, since that holds its entry's mutex while it uses the request.
    old.swap(historyRequests);
  }
  for (auto& kv : old) {
    std::lock_guard<std::mutex> g(kv.second->mutex);
    kv.second->request.reset();
  }
}

int takeAction(const std::string& node, const std::string& command, ContextInfo& context, ActionResult* out,
               std::string* error) {
  if (!validNode(node)) {
    *error = "node name \"" + node + "\" must be 1 to 32 characters without control characters";
    return 1;
  }
  // The capsule gets the command as a C string, so text after an embedded NUL would be lost.
  if (command.empty() || command.size() > kMaxCommand || command.find('\0') != std::string::npos) {
    *error = "command text must be 1 to " + std::to_string(kMaxCommand) + " bytes";
    return 1;
  }
  std::string product;
  // A node that is no known subnode is addressed through the agent's own product.
  if (!subnodeKnown(node, &product)) product = agentProduct();
  ORV_CommandCallback cb = callbackFor(product);
  if (!cb) {
    *error = "no take-action callback registered for product \"" + product + "\"";
    return 1;
  }
  RequestDetail d;
  d.application = product;
  d.table = "CLACTRMT";
  d.destinationNode = node;
  d.subnodes.push_back(node);
  ActionRequest request(&d, &context);
  YlorvAutomationCapsule capsule(command.c_str(), context.user.c_str(), &request, 0, 1);
  ZVXFW_DETAIL(traceUnit, "take action by %s on %s: %s", context.user.c_str(), node.c_str(),
              oneLine(command).c_str());
  int rc;
  try {
    rc = cb(&capsule);
  } catch (...) {
    *error = "take-action callback failed";
    return 1;
  }
  if (!request.IsFinished()) {
    ZVXFW_ERROR(traceUnit, "take action on %s ended without FinishedAutomationCommand", node.c_str());
    request.FinishedAutomationCommand(&capsule);
  }
  request.CommandCompleted(&capsule);
  // A nonzero callback result still returns 0 here: the return value tells whether the callback
  // ran, and callbackResult what it returned.
  out->callbackResult = rc;
  out->hasResults = capsule.HasResults();
  out->results = capsule.Results();
  out->message = capsule.Message();
  out->meaning = enumerationText(out->message);
  return 0;
}

}  // namespace zvxfw
