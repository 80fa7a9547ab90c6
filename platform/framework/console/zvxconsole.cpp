// zvxconsole: the framework's console. Talks to an agent's control socket.
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <charconv>
#include <cstring>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <zvxfw/protocol.h>
#include <zvxfw/runtime.h>

namespace {

using zvxfw::proto::Message;

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// How long the console waits for each part of an answer unless --timeout
// says otherwise; a follow waits without a limit.
constexpr int kDefaultTimeoutSeconds = 120;
constexpr long kMaxTimeoutSeconds = 86400;

const char kUsage[] =
    "usage: zvxconsole [--socket PATH] [--timeout SECONDS] COMMAND ...\n"
    "  info                      product, version, affinities, node type, origin node\n"
    "  tables                    registered tables: columns, row size, what their rows hold\n"
    "  subnodes                  registered subnodes\n"
    "  sample TABLE [--subnode S]... [--situation NAME] [--where \"COL op value\"]...\n"
    "         [--requester USER] [--format text|csv|json]\n"
    "                            one sample; op is =, !=, <, <=, >, >=; conditions are ANDed;\n"
    "                            --requester: the statistics tables show the per-user statistics\n"
    "                            of USER; the agent takes the user of the connecting uid, and only\n"
    "                            root may name another user (STAT_UID is no --where condition)\n"
    "  action --node NODE \"COMMAND TEXT\"\n"
    "                            take action on a node\n"
    "  follow TABLE [--subnode S]... [--where \"COL op value\"]... [--format text|csv|json]\n"
    "                            print pushed events until the agent ends\n"
    "  history TABLE [--interval SECONDS] [--format text|csv|json]\n"
    "                            one history collection, appended to the table's history file\n"
    "  shutdown                  end the agent's framework loop\n"
    "The socket is PATH, else ZVX_CONTROL_SOCKET, else $ZVX_RUN_DIR/zvxagent.sock (run dir ./run).\n"
    "--timeout: the longest wait (1 to 86400 seconds) for the agent to accept the connection and for each\n"
    "part of its answer (for follow: for each event); default 120 seconds, none for follow.\n";

int usage(const std::string& why) {
  if (!why.empty()) fprintf(stderr, "zvxconsole: %s\n", why.c_str());
  fputs(kUsage, stderr);
  return kExitUsage;
}

int fail(const std::string& why) {
  fprintf(stderr, "zvxconsole: %s\n", why.c_str());
  return kExitFailure;
}

// The agent's socket and how long to wait for it (negative: no limit).
struct Target {
  std::string path;
  int timeoutMs = -1;
};

// A failure of a call; a time-out says how long was waited.
int failCall(const Target& at, const std::string& why) {
  if (why.compare(0, strlen(zvxfw::proto::kTimedOut), zvxfw::proto::kTimedOut) != 0) return fail(why);
  return fail("no answer from the agent within " + std::to_string(at.timeoutMs / 1000) + " seconds (--timeout)");
}

enum class Format { Text, Csv, Json };

struct Table {
  std::vector<ColumnInfo> columns;
  std::vector<std::string> names;  // attribute names (upper case)
  std::vector<std::string> storage;
  unsigned long rowSize = 0;
};

bool toLong(const std::string& s, long* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  long v = strtol(s.c_str(), &end, 10);
  if (!end || *end) return false;
  *out = v;
  return true;
}

// Reads rowsize and column descriptors of a reply; false with a message.
bool readTable(const Message& m, Table* t, std::string* why) {
  const std::string* rs = zvxfw::proto::value(m, "rowsize");
  long rowSize = 0;
  if (!rs || !toLong(*rs, &rowSize) || rowSize < 0 || rowSize > 1024 * 1024) {
    *why = "reply without a valid row size";
    return false;
  }
  t->rowSize = static_cast<unsigned long>(rowSize);
  std::vector<std::string> cols = zvxfw::proto::values(m, "column");
  std::vector<ColumnInfo> infos;
  for (const auto& c : cols) {
    Message parts;
    long type, offset, size;
    if (!zvxfw::proto::decodeList(c.data(), c.size(), &parts) || parts.size() != 4 || !toLong(parts[1], &type) ||
        !toLong(parts[2], &offset) || !toLong(parts[3], &size) ||
        (type != INTF_DT_INT32 && type != INTF_DT_LOCAL && type != INTF_DT_UTF8) || offset < 0 || size <= 0 ||
        offset + size > rowSize || (type == INTF_DT_INT32 && size != 4)) {
      *why = "reply with a malformed column description";
      return false;
    }
    t->storage.push_back(parts[0]);
    std::string upper = parts[0];
    for (char& ch : upper) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
    t->names.push_back(upper);
    infos.push_back({nullptr, static_cast<int16_t>(offset), static_cast<int16_t>(size), static_cast<int16_t>(type)});
  }
  for (size_t i = 0; i < infos.size(); ++i) infos[i].name = t->storage[i].c_str();
  t->columns = infos;
  return true;
}

using Items = zvxfw::proto::FrameReader::Items;

// Rows of a rows frame, each exactly rowSize bytes: views into the frame.
bool readRows(const Items& m, const Table& t, std::vector<std::string_view>* rows, std::string* why) {
  rows->clear();
  for (size_t i = 1; i + 1 < m.size(); i += 2) {
    if (m[i] != "row") continue;
    std::string_view r = m[i + 1];
    if (r.size() != t.rowSize) {
      *why = "reply with a row of " + std::to_string(r.size()) + " bytes, not " + std::to_string(t.rowSize);
      return false;
    }
    rows->push_back(r);
  }
  return true;
}

// Text from the agent as the log writes it: control characters (C0, DEL, C1,
// line and paragraph separators, bidirectional formatting) and bytes that are
// not UTF-8 as \xHH, so that nothing the broker sent acts on the terminal.
std::string printable(std::string_view s) { return zvxfw::escapeControls(s.data(), s.size()); }
void appendPrintable(std::string* out, std::string_view s) { zvxfw::appendEscapedControls(out, s.data(), s.size()); }

size_t displayWidth(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

void appendCsvField(std::string* out, std::string_view s, std::string* scratch) {
  scratch->clear();
  appendPrintable(scratch, s);
  if (scratch->find_first_of(",\"") == std::string::npos) {
    *out += *scratch;
    return;
  }
  *out += '"';
  for (char c : *scratch) {
    if (c == '"') *out += '"';
    *out += c;
  }
  *out += '"';
}

void appendJsonString(std::string* to, std::string_view s) {
  std::string& out = *to;
  out += '"';
  size_t i = 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
  while (i < s.size()) {
    unsigned char c = p[i];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c < 0x20 || c == 0x7F) {
      char b[8];
      snprintf(b, sizeof b, "\\u%04x", c);
      out += b;
      ++i;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
    } else {
      size_t len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
      bool ok = len > 0 && i + len <= s.size();
      ok = ok && zvxfw::validUtf8(s.data() + i, len);
      if (ok && zvxfw::hasControls(s.data() + i, len)) {
        // C1, separators and bidirectional controls as escapes (all below U+10000).
        uint32_t cp = c & (len == 2 ? 0x1F : 0x0F);
        for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (p[i + k] & 0x3F);
        char b[8];
        snprintf(b, sizeof b, "\\u%04x", static_cast<unsigned>(cp));
        out += b;
        i += len;
      } else if (ok) {
        out.append(s.data() + i, len);
        i += len;
      } else {
        out += "\\ufffd";
        ++i;
      }
    }
  }
  out += '"';
}

// The cells of one row as the agent's table gives them, and as shown (control
// characters escaped), each kept from row to row.
struct Cells {
  std::vector<std::string> raw, escaped;
  std::vector<bool> plain;  // printable ASCII alone: shown as it is
  void read(const Table& t, std::string_view row) {
    raw.resize(t.columns.size());
    escaped.resize(t.columns.size());
    plain.resize(t.columns.size());
    for (size_t i = 0; i < t.columns.size(); ++i) {
      raw[i].clear();
      zvxfw::appendColumnText(&raw[i], t.columns[i], row.data(), t.rowSize);
      plain[i] = std::all_of(raw[i].begin(), raw[i].end(),
                             [](char c) { return static_cast<unsigned char>(c) - 0x20u < 0x5Fu; });
      if (plain[i]) continue;
      escaped[i].clear();
      appendPrintable(&escaped[i], raw[i]);
    }
  }
  const std::string& shown(size_t i) const { return plain[i] ? raw[i] : escaped[i]; }
};

void appendJsonRow(std::string* out, const Table& t, const Cells& cells) {
  *out += '{';
  for (size_t i = 0; i < cells.raw.size(); ++i) {
    if (i) *out += ',';
    appendJsonString(out, t.names[i]);
    *out += ':';
    if (t.columns[i].type == INTF_DT_INT32) *out += cells.raw[i];
    else appendJsonString(out, cells.raw[i]);
  }
  *out += '}';
}

// One line of an aligned table from cells already shown; widths w grow to
// fit the cells.
template <class Shown>
void appendLine(std::string* out, size_t cells, const Shown& shown, std::vector<size_t>* w,
                const std::vector<bool>& rightAlign) {
  const size_t from = out->size();
  for (size_t i = 0; i < cells; ++i) {
    const std::string& cell = shown(i);
    const size_t width = displayWidth(cell);
    if (i >= w->size()) w->push_back(0);
    (*w)[i] = std::max((*w)[i], width);
    const size_t pad = (*w)[i] - width;
    bool last = i + 1 == cells;
    if (i) out->append("  ");
    if (i < rightAlign.size() && rightAlign[i]) {
      out->append(pad, ' ');
      *out += cell;
    } else {
      *out += cell;
      if (!last) out->append(pad, ' ');
    }
  }
  size_t end = out->size();
  while (end > from && (*out)[end - 1] == ' ') --end;
  out->resize(end);
  *out += '\n';
}

void appendLine(std::string* out, const std::vector<std::string>& shown, std::vector<size_t>* w,
                const std::vector<bool>& rightAlign) {
  appendLine(out, shown.size(), [&](size_t i) -> const std::string& { return shown[i]; }, w, rightAlign);
}

std::vector<std::string> shownAll(const std::vector<std::string>& cells) {
  std::vector<std::string> shown;
  for (const auto& c : cells) shown.push_back(printable(c));
  return shown;
}

void printLine(const std::vector<std::string>& cells, std::vector<size_t>* w, const std::vector<bool>& rightAlign) {
  std::string out;
  appendLine(&out, shownAll(cells), w, rightAlign);
  fputs(out.c_str(), stdout);
}

// Widths that fit the head and the rows given.
std::vector<size_t> widths(const std::vector<std::string>& head, const std::vector<std::vector<std::string>>& rows) {
  std::vector<size_t> w(head.size());
  for (size_t i = 0; i < head.size(); ++i) w[i] = displayWidth(printable(head[i]));
  for (const auto& r : rows)
    for (size_t i = 0; i < r.size() && i < w.size(); ++i) w[i] = std::max(w[i], displayWidth(r[i]));
  return w;
}

void printHead(const std::vector<std::string>& head, std::vector<size_t>* w, const std::vector<bool>& rightAlign) {
  printLine(head, w, rightAlign);
  std::vector<std::string> dashes;
  for (size_t x : *w) dashes.push_back(std::string(x, '-'));
  printLine(dashes, w, rightAlign);
}

void printAligned(const std::vector<std::string>& head, const std::vector<std::vector<std::string>>& rows,
                  const std::vector<bool>& rightAlign) {
  std::vector<std::vector<std::string>> shown;
  for (const auto& r : rows) shown.push_back(shownAll(r));
  std::vector<size_t> w = widths(head, shown);
  printHead(head, &w, rightAlign);
  std::string out;
  for (const auto& r : shown) appendLine(&out, r, &w, rightAlign);
  fputs(out.c_str(), stdout);
}

std::string csvLine(const std::vector<std::string>& cells) {
  std::string line, scratch;
  for (size_t i = 0; i < cells.size(); ++i) {
    if (i) line += ',';
    appendCsvField(&line, cells[i], &scratch);
  }
  return line;
}

// Why a row item is not a row of the table: a row of size bytes, or a
// packed one.
std::string wrongRow(const Table& t, size_t size) {
  return "reply with a row of " + std::to_string(size) + " bytes, not " + std::to_string(t.rowSize);
}
std::string wrongPacked(const Table& t) {
  return "reply with a packed row that is not a row of " + std::to_string(t.rowSize) + " bytes";
}

// The bytes of one row item of a rows frame: a "row" as it is, a "packed" one
// unpacked into *into; false with a message when it is not a row of the
// table's size. Items of other names are no rows (*row empty, true).
bool rowOf(std::string_view name, std::string_view v, const Table& t, std::string* into, std::string_view* row,
           std::string* why) {
  *row = {};
  if (name == "row") {
    if (v.size() != t.rowSize) {
      *why = wrongRow(t, v.size());
      return false;
    }
    *row = v;
    return true;
  }
  if (name != "packed") return true;
  into->resize(t.rowSize);
  if (!zvxfw::proto::unpackRow(v, into->data(), t.rowSize)) {
    *why = wrongPacked(t);
    return false;
  }
  *row = *into;
  return true;
}

// Calls f(row) for each row of a rows frame; false with a message at the
// first row that is not right (f is not called for it).
template <class F>
bool eachRow(const Items& m, const Table& t, std::string* scratch, std::string* why, F f) {
  std::string_view row;
  for (size_t i = 1; i + 1 < m.size(); i += 2) {
    if (!rowOf(m[i], m[i + 1], t, scratch, &row, why)) return false;
    if (row.data()) f(row);
  }
  return true;
}

// The length of f[0, n) without the blanks that end it.
size_t withoutBlanks(const char* f, size_t n) {
#if defined(__SSE2__)
  const __m128i blanks = _mm_set1_epi8(' ');
  for (; n >= 16; n -= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f + n - 16));
    const unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, blanks))) & 0xFFFFu;
    if (other) return n - 16 + static_cast<size_t>(32 - __builtin_clz(other));
  }
#endif
  while (n > 0 && f[n - 1] == ' ') --n;
  return n;
}

// The length of a text column's text as the table gives it: up to its first
// NUL, without the blanks that pad it.
size_t textLength(const char* f, size_t size) {
  size_t n = size > 0 && f[size - 1] == ' ' ? withoutBlanks(f, size) : size;
  if (const void* nul = memchr(f, '\0', n)) n = withoutBlanks(f, static_cast<size_t>(static_cast<const char*>(nul) - f));
  return n;
}

// Output of the text format: the bytes of the lines so far, grown as needed.
class Lines {
 public:
  char* room(size_t n) {
    if (buf_.size() - used_ < n) buf_.resize(std::max(buf_.size() * 2, used_ + n + 4096));
    return buf_.data() + used_;
  }
  void put(const char* p, size_t n) {
    memcpy(room(n), p, n);
    used_ += n;
  }
  void pad(size_t n) {
    memset(room(n), ' ', n);
    used_ += n;
  }
  size_t size() const { return used_; }
  // Drops the blanks that end the text after from.
  void trimBlanks(size_t from) {
    while (used_ > from && buf_[used_ - 1] == ' ') --used_;
  }
  const char* data() const { return buf_.data(); }
  void clear() { used_ = 0; }
  // The text ends at p, written after room() gave it.
  void setEnd(const char* p) { used_ = static_cast<size_t>(p - buf_.data()); }

 private:
  std::vector<char> buf_;
  size_t used_ = 0;
};

// Where a share of a frame's rows is formatted: its lines, the widths of its
// columns, what its rows are read into.
struct Part {
  Lines lines;
  std::vector<size_t> w;
  std::string raw, escaped, bad;
  zvxfw::proto::Pieces pieces;  // of the row formatted
  std::vector<char> field;      // a field's bytes gathered from its pieces
  size_t rows = 0;
};

// Threads that take the shares of one job: start(n, job) has job(0 .. n-1)
// called, each once, and wait() returns once every call returned. Without
// threads (none could be started) start makes every call itself.
class Workers {
 public:
  explicit Workers(size_t threads) {
    try {
      for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { serve(); });
    } catch (...) {
      // Fewer threads (maybe none) share the work.
    }
  }
  ~Workers() {
    wait();
    {
      std::lock_guard<std::mutex> g(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    for (auto& t : threads_) t.join();
  }
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;
  size_t size() const { return threads_.size(); }
  // job must stay until wait returns.
  void start(size_t n, const std::function<void(size_t)>* job) {
    if (threads_.empty()) {
      for (size_t k = 0; k < n; ++k) (*job)(k);
      return;
    }
    {
      std::lock_guard<std::mutex> g(mutex_);
      job_ = job;
      shares_ = n;
      next_ = 0;
      left_ = n;
    }
    changed_.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> g(mutex_);
    done_.wait(g, [&] { return left_ == 0; });
  }

 private:
  void serve() {
    std::unique_lock<std::mutex> g(mutex_);
    for (;;) {
      changed_.wait(g, [&] { return stopping_ || next_ < shares_; });
      if (stopping_) return;
      const size_t share = next_++;
      g.unlock();
      (*job_)(share);
      g.lock();
      if (--left_ == 0) done_.notify_all();
    }
  }
  std::mutex mutex_;
  std::condition_variable changed_, done_;
  const std::function<void(size_t)>* job_ = nullptr;
  size_t shares_ = 0, next_ = 0, left_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;  // last: joined before the rest goes
};

// Prints the rows of a sample as they arrive, each frame's lines written out
// at once from one buffer. The text format takes its column widths from the
// first rows received; a wider cell later widens its column from that row on.
class RowPrinter {
  // A frame of the text formatted by the workers.
  struct Pending {
    Items items;  // views into the reader's last frame
    size_t shares = 0;
    std::vector<Part> parts;
    std::vector<char> ok;
    std::vector<size_t> from;  // the widths it began with
    bool busy = false;
    std::function<void(size_t)> job;
    size_t bound(size_t k) const { return 1 + 2 * ((items.size() - 1) / 2 * k / shares); }
  };

 public:
  // Rows of a frame formatted on one thread at least.
  static constexpr size_t kRowsPerShare = 256;
  static constexpr size_t kThreads = 4;
  static constexpr int kPipeBytes = 1024 * 1024;

  RowPrinter(const Table& t, Format f) : t_(t), f_(f) {
    for (const auto& c : t.columns) right_.push_back(c.type == INTF_DT_INT32);
    const std::vector<bool> asIs = asciiAsIs(t);
    lineBound_ = 1;
    for (size_t i = 0; i < t.columns.size(); ++i) {
      const ColumnInfo& c = t.columns[i];
      const size_t at = static_cast<size_t>(c.offset), size = static_cast<size_t>(c.size);
      ColumnInfo alone = c;
      alone.offset = 0;
      layout_.push_back({c, alone, at, size, c.type == INTF_DT_INT32, right_[i], asIs[i]});
      lineBound_ += 2 + (c.type == INTF_DT_INT32 ? 16 : size);
    }
  }
  // The rows of the first frame (widths from them), all checked before any
  // line is made; false with a message.
  bool first(const Items& frame, std::string* why) {
    if (f_ == Format::Text) {
      // Every row checked, and the widths of its cells, by the workers.
      Pending& p = pendings_[now_];
      launch(p, frame, std::vector<size_t>(t_.columns.size(), 0));
      if (!collect(p, why, false)) return false;
      start({}, &p.parts[0].w);
      launch(p, frame, main_.w);
      return true;
    }
    if (!eachRow(frame, t_, &unpacked_, why, [](std::string_view) {})) return false;
    start({});
    eachRow(frame, t_, &unpacked_, why, [&](std::string_view row) { addRow(row); });
    endFrame();
    return true;
  }
  // A later frame of the text format whole: once the frame before is done,
  // its rows are formatted in shares by the workers while the lines of the
  // frame before go out and the next frame is read, each share from the
  // widths the frame began with (a share whose rows before widened a column
  // is formatted again from those widths, so the lines are those of one row
  // after the other). False with the message of the first row of the frame
  // before that was not right.
  bool frame(const Items& frame, std::string* why) {
    Pending& before = pendings_[now_];
    const bool busy = before.busy;
    if (busy && !collect(before, why, true)) return false;
    now_ ^= 1;
    launch(pendings_[now_], frame, main_.w);
    if (busy) print(before);
    return true;
  }
  // The frame being formatted, once it is: its lines out and true, or none
  // of them and false with the message of its first row that is not right.
  bool settle(std::string* why) {
    Pending& p = pendings_[now_];
    if (!p.busy) return true;
    if (!collect(p, why, true)) return false;
    print(p);
    return true;
  }
  bool started() const { return started_; }
  // Once started, a frame's rows one by one, then its end (the lines go out)
  // or its drop (the frame was bad: none of its lines goes out).
  void addRow(std::string_view row) {
    ++count_;
    if (f_ == Format::Text) {
      main_.pieces.whole(row);
      return textLine(main_, row.data() + row.size());
    }
    cells_.read(t_, row);
    if (f_ == Format::Json) {
      if (count_ > 1) out_ += ",\n ";
      appendJsonRow(&out_, t_, cells_);
    } else {
      for (size_t i = 0; i < cells_.raw.size(); ++i) {
        if (i) out_ += ',';
        appendCsvField(&out_, cells_.raw[i], &scratch_);
      }
      out_ += '\n';
    }
  }
  void endFrame() {
    write();
    fflush(stdout);
  }
  // After settle.
  void finish() {
    if (!started_) start({});
    write();
    if (f_ == Format::Json) printf("]\n");
    if (f_ == Format::Text) printf("(%zu row%s)\n", count_, count_ == 1 ? "" : "s");
    fflush(stdout);
  }
  size_t count() const { return count_; }

 private:
  // For each column: whether a text of printable ASCII alone is shown as it is
  // (the local code page keeps ASCII), tried on every such character.
  static std::vector<bool> asciiAsIs(const Table& t) {
    std::vector<bool> asIs;
    std::string probe(t.rowSize, '\0'), text;
    for (const ColumnInfo& c : t.columns) {
      bool same = c.type != INTF_DT_INT32;
      for (int from = 0x20; same && from < 0x7F; from += c.size) {
        std::string want;
        for (int k = 0; k < c.size && from + k < 0x7F; ++k) want += static_cast<char>(from + k);
        std::fill(probe.begin(), probe.end(), '\0');
        memcpy(probe.data() + c.offset, want.data(), want.size());
        text.clear();
        zvxfw::appendColumnText(&text, c, probe.data(), t.rowSize);
        same = text == want;
      }
      asIs.push_back(same);
    }
    return asIs;
  }

  // The lines of a frame collected (after what came before them).
  void print(const Pending& p) {
    write();
    for (const Part& part : p.parts) {
      if (part.lines.size()) fwrite(part.lines.data(), 1, part.lines.size(), stdout);
      count_ += part.rows;
    }
    fflush(stdout);
  }

  // Has the workers format the rows of frame in shares, each from widths.
  void launch(Pending& p, const Items& frame, std::vector<size_t> widths) {
    const size_t pairs = (frame.size() - 1) / 2;
    if (!workers_ && pairs >= 2 * kRowsPerShare) {
      workers_ = std::make_unique<Workers>(kThreads);
      // A pipe taking the lines holds a frame's worth, as far as the system allows.
      struct stat st;
      if (fstat(STDOUT_FILENO, &st) == 0 && S_ISFIFO(st.st_mode) && fcntl(STDOUT_FILENO, F_GETPIPE_SZ) < kPipeBytes)
        fcntl(STDOUT_FILENO, F_SETPIPE_SZ, kPipeBytes);
    }
    const size_t threads = workers_ ? workers_->size() : 0;
    p.items = frame;
    p.shares = std::max<size_t>(1, std::min(std::max<size_t>(threads, 1), pairs / kRowsPerShare));
    p.parts.resize(p.shares);
    p.ok.assign(p.shares, 0);
    p.from = std::move(widths);
    p.busy = true;
    p.job = [this, &p](size_t k) {
      p.parts[k].w = p.from;
      p.ok[k] = textPart(p.parts[k], p.items, p.bound(k), p.bound(k + 1));
    };
    if (workers_) workers_->start(p.shares, &p.job);
    else for (size_t k = 0; k < p.shares; ++k) p.job(k);
  }
  // Waits for the shares launched: false with the message of the first row
  // that is not right. In order, each share's lines are then those from the
  // widths of the rows before it; else the widths of the first share are the
  // widest of every share.
  bool collect(Pending& p, std::string* why, bool inOrder) {
    if (workers_) workers_->wait();
    p.busy = false;
    for (size_t k = 0; k < p.shares; ++k)
      if (!p.ok[k]) {
        *why = p.parts[k].bad;
        return false;
      }
    std::vector<size_t>& widths = p.parts[0].w;
    for (size_t k = 1; k < p.shares; ++k) {
      if (!inOrder) {
        for (size_t i = 0; i < widths.size(); ++i) widths[i] = std::max(widths[i], p.parts[k].w[i]);
        continue;
      }
      if (widths != p.from) {
        p.parts[k].w = widths;
        textPart(p.parts[k], p.items, p.bound(k), p.bound(k + 1));
      }
      widths = p.parts[k].w;
    }
    if (inOrder) main_.w = widths;
    return true;
  }

  // One line of the text format into part, formatted from the pieces of the
  // row in part.pieces (the bytes of its literals may be read up to limit)
  // with the part's widths. A field one literal holds is read where it lies;
  // one that a run of blanks or NULs ends is the literal before the run; one
  // in such a run alone is empty. A cell that is not printable ASCII as it is
  // goes through the column's text and its escapes.
  void textLine(Part& part, const char* limit) const {
    Lines& lines = part.lines;
    std::vector<size_t>& w = part.w;
    const zvxfw::proto::Pieces& pieces = part.pieces;
    const size_t n = layout_.size();
    if (w.size() < n) w.resize(n, 0);
    if (part.field.size() < t_.rowSize + 32) part.field.resize(t_.rowSize + 32);
    // Room for the line: each cell's blanks before it, its widest padding and
    // its longest text (an escaped text asks for more where it is made), and
    // the 16 bytes the last store of a text or padding may write beyond.
    size_t bound = lineBound_ + 16;
    for (size_t i = 0; i < n; ++i) bound += w[i];
    const size_t from = lines.size();
    char* p = lines.room(bound);
    size_t k = 0;  // the piece holding the field's first byte
    for (size_t i = 0; i < n; ++i) {
      const Cell& c = layout_[i];
      if (pieces[k].at > c.at) k = 0;
      while (pieces[k].end <= c.at) ++k;
      const zvxfw::proto::Piece& q = pieces[k];
      const char* f = q.literal ? q.literal + (c.at - q.at) : nullptr;
      const char* text;
      size_t len, width, spare;  // spare: the bytes from text that may be read
      char digits[32];
      if (c.number) {
        if (!f || q.end < c.at + 4) pieces.copy(k, c.at, 4, part.field.data()), f = part.field.data();
        int32_t v;
        memcpy(&v, f, sizeof v);
        text = digits;
        spare = sizeof digits;
        width = len = static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, v).ptr - digits);
      } else {
        // The bytes that may hold the field's text: where they lie, or gathered.
        size_t most = c.size;
        bool plain = true;
        const auto padding = [](const zvxfw::proto::Piece& r) { return !r.literal && (r.byte == ' ' || r.byte == '\0'); };
        const size_t last = c.at + c.size;
        if (!f && padding(q) && q.end >= last) {
          most = 0;
        } else if (f && q.end < last) {
          if (k + 1 < pieces.size() && padding(pieces[k + 1]) && pieces[k + 1].end >= last) most = q.end - c.at;
          else f = nullptr;
        }
        if (most == 0) {
          len = 0;
        } else {
          if (!f) pieces.copy(k, c.at, c.size, part.field.data()), f = part.field.data();
          len = plainText(f, most, f == part.field.data() ? part.field.size() : static_cast<size_t>(limit - f), &plain);
        }
        width = len;
        text = f;
        spare = f == part.field.data() ? part.field.size() : f ? static_cast<size_t>(limit - f) : 0;
        if (!c.asIs || !plain) {
          pieces.copy(k, c.at, c.size, part.field.data());
          part.raw.clear();
          zvxfw::appendColumnText(&part.raw, c.alone, part.field.data(), c.size);
          part.escaped.clear();
          appendPrintable(&part.escaped, part.raw);
          text = part.escaped.data();
          len = part.escaped.size();
          spare = 0;
          width = displayWidth(part.escaped);
          lines.setEnd(p);
          p = lines.room(bound + len);
        }
      }
      const size_t pad = std::max(w[i], width) - width;
      w[i] = std::max(w[i], width);
      if (i) *p++ = ' ', *p++ = ' ';
      if (c.right) p = blanks(p, pad);
      p = copied(p, text, len, spare);
      if (!c.right && i + 1 < n) p = blanks(p, pad);
    }
    const char* const first = lines.data() + from;
    while (p > first && p[-1] == ' ') --p;
    *p++ = '\n';
    lines.setEnd(p);
  }

  // n blanks at p, where 15 more bytes may be written; the end.
  static char* blanks(char* p, size_t n) {
#if defined(__SSE2__)
    const __m128i b = _mm_set1_epi8(' ');
    for (size_t j = 0; j < n; j += 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(p + j), b);
#else
    memset(p, ' ', n);
#endif
    return p + n;
  }
  // The n bytes at from copied to p (where 15 more bytes may be written),
  // spare bytes from from may be read; the end.
  static char* copied(char* p, const char* from, size_t n, size_t spare) {
#if defined(__SSE2__)
    if (spare >= n + 16) {
      for (size_t j = 0; j < n; j += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + j), _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + j)));
      return p + n;
    }
#else
    (void)spare;
#endif
    if (n) memcpy(p, from, n);  // from may be null for an empty cell
    return p + n;
  }

  // textLength(f, size), and in *plain whether that text is printable ASCII
  // alone; spare: the bytes from f that may be read (with 16 beyond the
  // field, its blanks, NUL and printable bytes are found 16 at a time).
  static size_t plainText(const char* f, size_t size, size_t spare, bool* plain) {
    const bool wide = spare >= 16;
#if defined(__SSE2__)
    if (spare >= size + 16 && size > 16) {
      // The first byte that is not printable ASCII: the text ends there when
      // it is a NUL, else the text is not plain.
      const __m128i below = _mm_set1_epi8(0x1F), above = _mm_set1_epi8(0x7F);
      size_t b = size;
      for (size_t j = 0; j < size; j += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f + j));
        const unsigned bad =
            ~static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpgt_epi8(v, below), _mm_cmplt_epi8(v, above)))) &
            0xFFFFu;
        if (bad) {
          b = std::min(size, j + static_cast<size_t>(__builtin_ctz(bad)));
          break;
        }
      }
      *plain = b == size || f[b] == '\0';
      return withoutBlanks(f, b);
    }
    if (wide && size <= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f));
      const unsigned blank = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(' '))));
      const unsigned nul = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())));
      const unsigned shown = static_cast<unsigned>(_mm_movemask_epi8(
          _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(0x1F)), _mm_cmplt_epi8(v, _mm_set1_epi8(0x7F)))));
      // The length of f[0, n) without its ending blanks.
      auto unpadded = [blank](size_t n) -> size_t {
        const unsigned other = ~blank & ((1u << n) - 1);
        return other ? static_cast<size_t>(32 - __builtin_clz(other)) : 0;
      };
      size_t n = size > 0 && (blank >> (size - 1)) & 1 ? unpadded(size) : size;
      if (const unsigned first = nul & ((1u << n) - 1)) n = unpadded(static_cast<size_t>(__builtin_ctz(first)));
      *plain = (~shown & ((1u << n) - 1)) == 0;
      return n;
    }
#endif
    const size_t n = textLength(f, size);
    *plain = plainAscii(f, n, wide);
    return n;
  }

  // Whether f[0, n) is printable ASCII alone; wide: 16 bytes from f may be
  // read.
  static bool plainAscii(const char* f, size_t n, bool wide) {
#if defined(__SSE2__)
    if (wide || n >= 16) {
      const __m128i below = _mm_set1_epi8(0x1F), above = _mm_set1_epi8(0x7F);
      auto plain = [&](const char* q) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpgt_epi8(v, below), _mm_cmplt_epi8(v, above))));
      };
      if (n < 16) return (~plain(f) & ((1u << n) - 1)) == 0;
      for (size_t k = 0; k + 16 <= n; k += 16)
        if (plain(f + k) != 0xFFFFu) return false;
      return plain(f + n - 16) == 0xFFFFu;
    }
#else
    (void)wide;
#endif
    unsigned char other = 0;
    for (size_t k = 0; k < n; ++k) other |= static_cast<unsigned char>(static_cast<unsigned char>(f[k]) - 0x20u >= 0x5Fu);
    return other == 0;
  }

  // The rows of items [begin, end) of a frame into part, from the widths it
  // holds; false at the first row that is not right (its reason in part.bad).
  bool textPart(Part& part, const Items& frame, size_t begin, size_t end) const {
    part.lines.clear();
    part.bad.clear();
    part.rows = 0;
    for (size_t i = begin; i < end; i += 2) {
      const std::string_view name = frame[i], v = frame[i + 1];
      if (name == "row") {
        if (v.size() != t_.rowSize) {
          part.bad = wrongRow(t_, v.size());
          return false;
        }
        part.pieces.whole(v);
      } else if (name == "packed") {
        if (!part.pieces.read(v, t_.rowSize)) {
          part.bad = wrongPacked(t_);
          return false;
        }
      } else {
        continue;
      }
      textLine(part, v.data() + v.size());
      ++part.rows;
    }
    return true;
  }

  void write() {
    if (!out_.empty()) fwrite(out_.data(), 1, out_.size(), stdout);
    if (main_.lines.size()) fwrite(main_.lines.data(), 1, main_.lines.size(), stdout);
    out_.clear();
    main_.lines.clear();
  }

  // cells: the widths of the first rows' cells, when not in shown.
  void start(const std::vector<std::vector<std::string>>& shown, const std::vector<size_t>* cells = nullptr) {
    started_ = true;
    if (f_ == Format::Json) {
      out_ += '[';
    } else if (f_ == Format::Csv) {
      out_ += csvLine(t_.names);
      out_ += '\n';
    } else {
      std::vector<size_t>& w = main_.w;
      w = widths(t_.names, shown);
      for (size_t i = 0; cells && i < w.size() && i < cells->size(); ++i) w[i] = std::max(w[i], (*cells)[i]);
      appendLine(&out_, shownAll(t_.names), &w, right_);
      std::vector<std::string> dashes;
      for (size_t x : w) dashes.push_back(std::string(x, '-'));
      appendLine(&out_, dashes, &w, right_);
    }
  }
  const Table& t_;
  Format f_;
  std::vector<bool> right_;
  // How the text format takes each column from a row.
  struct Cell {
    ColumnInfo column;
    ColumnInfo alone;  // the column of a row that is its field alone
    size_t at, size;   // its offset and size
    bool number;       // a 32-bit integer
    bool right;        // aligned to the right
    bool asIs;         // printable ASCII shown as it is
  };
  std::vector<Cell> layout_;
  size_t lineBound_ = 0;  // a line's room besides the widths
  bool started_ = false;
  size_t count_ = 0;
  Cells cells_;
  std::string out_, scratch_, unpacked_;
  Part main_;  // the text's lines and widths
  Pending pendings_[2];  // a frame formatted, the one before it printed
  size_t now_ = 0;
  std::unique_ptr<Workers> workers_;  // last: its threads end first
};

struct Options {
  std::string table;
  std::vector<std::string> subnodes;
  std::vector<zvxfw::Condition> conditions;
  std::string situation, requester, interval, node, command;
  Format format = Format::Text;
};

// Parses what follows the command word; returns an exit code or -1 to go on.
int parseOptions(const std::string& cmd, int argc, char** argv, int i, Options* o) {
  bool wantTable = cmd == "sample" || cmd == "follow" || cmd == "history";
  for (; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&](std::string* into) {
      if (i + 1 >= argc) return false;
      *into = argv[++i];
      return true;
    };
    bool tableOpts = cmd == "sample" || cmd == "follow";
    std::string v;
    if (a == "--subnode" && tableOpts) {
      if (!next(&v) || v.empty()) return usage("--subnode needs a name");
      o->subnodes.push_back(v);
    } else if (a == "--where" && tableOpts) {
      if (!next(&v)) return usage("--where needs a condition");
      zvxfw::Condition c;
      std::string why;
      if (!zvxfw::proto::parseCondition(v, &c, &why)) return usage(why);
      o->conditions.push_back(c);
    } else if (a == "--situation" && cmd == "sample") {
      if (!next(&o->situation)) return usage("--situation needs a name");
    } else if (a == "--requester" && cmd == "sample") {
      if (!next(&o->requester) || o->requester.empty()) return usage("--requester needs a user");
    } else if (a == "--interval" && cmd == "history") {
      long n;
      if (!next(&o->interval) || !toLong(o->interval, &n) || n <= 0) return usage("--interval needs seconds");
    } else if (a == "--node" && cmd == "action") {
      if (!next(&o->node) || o->node.empty()) return usage("--node needs a node name");
    } else if (a == "--format" && wantTable) {
      if (!next(&v)) return usage("--format needs text, csv or json");
      if (v == "text") o->format = Format::Text;
      else if (v == "csv") o->format = Format::Csv;
      else if (v == "json") o->format = Format::Json;
      else return usage("unknown format " + v);
    } else if (a.size() > 1 && a[0] == '-' && a[1] == '-') {
      return usage("unknown option " + a + " for " + cmd);
    } else if (wantTable && o->table.empty()) {
      o->table = a;
    } else if (cmd == "action" && o->command.empty()) {
      o->command = a;
    } else {
      return usage("unexpected argument " + a);
    }
  }
  if (wantTable && o->table.empty()) return usage(cmd + " needs a table name");
  if (cmd == "action" && (o->node.empty() || o->command.empty())) return usage("action needs --node and a command");
  return -1;
}

Message tableRequest(const std::string& verb, const Options& o) {
  Message req = {verb, "table", o.table};
  for (const auto& s : o.subnodes) req.insert(req.end(), {"subnode", s});
  if (!o.situation.empty()) req.insert(req.end(), {"situation", o.situation});
  std::vector<zvxfw::Condition> conds = o.conditions;
  if (!o.requester.empty()) req.insert(req.end(), {"requester", o.requester});
  for (const auto& c : conds)
    req.insert(req.end(), {"cond", zvxfw::proto::encodeList({c.attribute, zvxfw::proto::opText(c.op), c.value})});
  return req;
}

int doInfo(const Target& at) {
  Message r;
  std::string err;
  if (zvxfw::proto::call(at.path, {"info"}, &r, &err, at.timeoutMs) != 0) return failCall(at, err);
  auto get = [&](const char* k) {
    const std::string* v = zvxfw::proto::value(r, k);
    return v ? printable(*v) : std::string();
  };
  printf("Product:      %s\n", get("product").c_str());
  printf("Version:      %s\n", get("version").c_str());
  printf("Subsystem:    %s\n", get("subsystem").c_str());
  printf("Node type:    %s\n", get("nodetype").c_str());
  printf("Origin node:  %s\n", get("originnode").c_str());
  std::vector<std::string> aff = zvxfw::proto::values(r, "affinity");
  printf("Affinities:   %zu\n", aff.size());
  for (const auto& a : aff) printf("  %s\n", printable(a).c_str());
  std::vector<std::string> subs = zvxfw::proto::values(r, "subnode");
  printf("Subnodes:     %zu\n", subs.size());
  for (const auto& s : subs) {
    Message parts;
    if (!zvxfw::proto::decodeList(s.data(), s.size(), &parts) || parts.empty()) continue;
    printf("  %s\n", printable(parts[0]).c_str());
    // name, product, version, host, location, address, then the affinities
    for (size_t i = 6; i < parts.size(); ++i) printf("    affinity %s\n", printable(parts[i]).c_str());
  }
  std::vector<std::string> tabs = zvxfw::proto::values(r, "table");
  printf("Tables:       %zu\n", tabs.size());
  for (const auto& t : tabs) {
    Message parts;
    if (zvxfw::proto::decodeList(t.data(), t.size(), &parts) && parts.size() == 2)
      printf("  %s %s\n", printable(parts[0]).c_str(), printable(parts[1]).c_str());
  }
  return kExitOk;
}

int doList(const Target& at, const std::string& verb) {
  Message r;
  std::string err;
  if (zvxfw::proto::call(at.path, {verb == "tables" ? "tables" : "info"}, &r, &err, at.timeoutMs) != 0)
    return failCall(at, err);
  std::vector<std::vector<std::string>> rows;
  if (verb == "tables") {
    for (const auto& t : zvxfw::proto::values(r, "table")) {
      Message p;
      // An agent that registered no descriptions sends four items.
      if (!zvxfw::proto::decodeList(t.data(), t.size(), &p) || (p.size() != 4 && p.size() != 5))
        return fail("malformed table entry");
      p.resize(5);
      rows.push_back(p);
    }
    printAligned({"APPLICATION", "TABLE", "COLUMNS", "ROWSIZE", "DESCRIPTION"}, rows,
                 {false, false, true, true, false});
    return kExitOk;
  }
  for (const auto& s : zvxfw::proto::values(r, "subnode")) {
    Message p;
    if (!zvxfw::proto::decodeList(s.data(), s.size(), &p) || p.size() < 6) return fail("malformed subnode entry");
    // One affinity per line, the first beside the subnode.
    rows.push_back({p[0], p[1], p[2], p[3], p[5], p.size() > 6 ? p[6] : ""});
    for (size_t i = 7; i < p.size(); ++i) rows.push_back({"", "", "", "", "", p[i]});
  }
  printAligned({"SUBNODE", "PRODUCT", "VERSION", "HOST", "ADDRESS", "AFFINITIES"}, rows,
               {false, false, false, false, false, false});
  return kExitOk;
}

int doSample(const Target& at, const std::string& verb, const Options& o) {
  Message req = verb == "history" ? Message{"history", "table", o.table} : tableRequest("sample", o);
  if (verb == "history" && !o.interval.empty()) req.insert(req.end(), {"interval", o.interval});
  req.insert(req.end(), {zvxfw::proto::kRowsKey, zvxfw::proto::kPackedRows});
  std::string err;
  int fd = zvxfw::proto::connectControl(at.path, &err, at.timeoutMs);
  if (fd < 0) return failCall(at, err);
  Message head, end;
  // A refusal may be waiting even when the request could not be written.
  const bool wrote = zvxfw::proto::writeFrame(fd, req, &err) == 0;
  std::string readError;
  int r = zvxfw::proto::readFrame(fd, &head, zvxfw::proto::kMaxReply, &readError, at.timeoutMs);
  if (wrote) err = readError;
  if (r <= 0 || head.empty() || head[0] != "ok") {
    close(fd);
    if (r == 0) return fail("the agent closed the connection without a reply");
    return r < 0 ? failCall(at, err) : fail(head.size() > 1 ? printable(head[1]) : "malformed reply");
  }
  Table t;
  if (!readTable(head, &t, &err)) {
    close(fd);
    return fail(err);
  }
  // The rows are formatted in bulk: the console's threads (made from here
  // on) do not take the processor from the agent filling them as they wake.
  struct sched_param batch = {};
  sched_setscheduler(0, SCHED_BATCH, &batch);
  RowPrinter printer(t, o.format);
  // The first frame's rows set the text's widths; after it each row of CSV
  // and JSON is formatted as soon as it is in (where the system just wrote
  // it), the text's frames once whole, and a frame's lines go out once the
  // frame is whole and every row was right.
  struct Early {
    size_t item = 0;
    bool counted = false;
    std::string_view name;
    std::string bad;
  } early;
  std::string unpacked;
  auto onItem = [&](std::string_view v) {
    const size_t i = early.item++;
    if (i == 0) {
      early.counted = printer.started() && v == "rows";
      return;
    }
    if (!early.counted || !early.bad.empty()) return;
    if (i % 2 == 1) {
      early.name = v;
      return;
    }
    std::string_view row;
    if (rowOf(early.name, v, t, &unpacked, &row, &early.bad) && row.data()) printer.addRow(row);
  };
  auto print = [&](const Items& frame, std::string* why) {
    const bool counted = early.counted;
    early = Early();
    if (!counted) return printer.started() ? printer.frame(frame, why) : printer.first(frame, why);
    std::string bad = std::move(early.bad);
    if (!bad.empty()) {
      *why = bad;
      return false;
    }
    printer.endFrame();
    return true;
  };
  zvxfw::proto::FrameReader in(fd);
  // A text frame is formatted while the next one is read, whole: its items
  // are not handed as they arrive.
  const bool text = o.format == Format::Text;
  if (text) in.keepLast();
  int rc = zvxfw::proto::readStream(in, print, &end, &err, at.timeoutMs,
                                    text ? std::function<void(std::string_view)>() : onItem);
  // The frame before the one that failed is printed before the failure; a
  // row of it that is not right is the failure.
  std::string bad;
  if (!printer.settle(&bad)) {
    rc = -1;
    err = bad;
  }
  close(fd);
  const std::string* file = zvxfw::proto::value(head, "file");
  if (rc != 0) {
    // The history rows were appended before they were sent.
    if (verb == "history" && file)
      return failCall(at, printable(err) + " (the collection itself was appended to " + printable(*file) + ")");
    return failCall(at, printable(err));
  }
  printer.finish();
  // Rows cut at a bound: the rows shown, and why there are no more (in the
  // head, or in the end frame of rows sent while the table sampled).
  auto told = [&](const char* key) {
    const std::string* v = zvxfw::proto::value(head, key);
    return v ? v : zvxfw::proto::value(end, key);
  };
  if (const std::string* notice = told("notice")) fprintf(stderr, "zvxconsole: %s\n", printable(*notice).c_str());
  if (const std::string* reason = told("reason")) fprintf(stderr, "zvxconsole: %s\n", printable(*reason).c_str());
  if (verb != "history") return kExitOk;
  const std::string* written = zvxfw::proto::value(end, "written");
  const std::string* warning = zvxfw::proto::value(end, "warning");
  std::string count = written ? printable(*written) : std::to_string(printer.count());
  if (o.format == Format::Text)
    printf("%s row%s appended to %s\n", count.c_str(), count == "1" ? "" : "s", file ? printable(*file).c_str() : "?");
  if (warning) fprintf(stderr, "zvxconsole: warning: %s\n", printable(*warning).c_str());
  return kExitOk;
}

int doFollow(const Target& at, const Options& o) {
  std::string err;
  int fd = zvxfw::proto::connectControl(at.path, &err, at.timeoutMs);
  if (fd < 0) return failCall(at, err);
  Message head;
  if (zvxfw::proto::writeFrame(fd, tableRequest("follow", o), &err) != 0 ||
      zvxfw::proto::readFrame(fd, &head, zvxfw::proto::kMaxReply, &err, at.timeoutMs) != 1) {
    close(fd);
    return failCall(at, err.empty() ? "the agent closed the connection" : err);
  }
  if (head.empty() || head[0] != "ok") {
    close(fd);
    return fail(head.size() > 1 ? printable(head[1]) : "malformed reply");
  }
  Table t;
  if (!readTable(head, &t, &err)) {
    close(fd);
    return fail(err);
  }
  if (o.format == Format::Csv) puts(csvLine(t.names).c_str());
  fflush(stdout);
  int rc = kExitOk;
  zvxfw::proto::FrameReader in(fd);
  std::vector<std::string_view> rows;
  Cells cells;
  std::string out, scratch;
  for (;;) {
    int r = in.read(zvxfw::proto::kMaxReply, &err, at.timeoutMs);
    if (r == 0) break;
    if (r < 0) {
      rc = failCall(at, err);
      break;
    }
    const Items& frame = in.items();
    // The agent ends the follow with its reason (a follower that stopped reading).
    if (!frame.empty() && frame[0] == "error") {
      rc = fail(frame.size() > 1 ? printable(frame[1]) : "error without a text");
      break;
    }
    if (frame.empty() || frame[0] != "rows" || !readRows(frame, t, &rows, &err)) {
      rc = fail("malformed event frame");
      break;
    }
    out.clear();
    for (std::string_view row : rows) {
      cells.read(t, row);
      if (o.format == Format::Json) {
        appendJsonRow(&out, t, cells);
      } else if (o.format == Format::Csv) {
        for (size_t i = 0; i < cells.raw.size(); ++i) {
          if (i) out += ',';
          appendCsvField(&out, cells.raw[i], &scratch);
        }
      } else {
        for (size_t i = 0; i < cells.raw.size(); ++i) {
          if (i) out += "  ";
          out += t.names[i];
          out += '=';
          out += cells.shown(i);
        }
      }
      out += '\n';
    }
    fwrite(out.data(), 1, out.size(), stdout);
    fflush(stdout);
  }
  close(fd);
  return rc;
}

int doAction(const Target& at, const Options& o) {
  Message r;
  std::string err;
  if (zvxfw::proto::call(at.path, {"action", "node", o.node, "command", o.command}, &r, &err, at.timeoutMs) != 0)
    return failCall(at, err);
  const std::string* results = zvxfw::proto::value(r, "results");
  const std::string* callback = zvxfw::proto::value(r, "callback");
  const std::string* message = zvxfw::proto::value(r, "message");
  const std::string* meaning = zvxfw::proto::value(r, "meaning");
  std::string msg = message ? printable(*message) : "";
  if (results) {
    printf("Result: %s\n", printable(*results).c_str());
    // A result message the agent gave a text for is shown as that text.
    if (meaning) printf("Meaning: %s\n", printable(*meaning).c_str());
    else if (!msg.empty()) printf("Message: %s\n", msg.c_str());
    // 0 and the agent's 9000 report success.
    if (*results == "0" || *results == "9000") return kExitOk;
    return fail("take action failed with result " + printable(*results) +
                (meaning ? " (" + printable(*meaning) + ")" : ""));
  }
  std::string cb = callback ? printable(*callback) : "?";
  printf("No result reported; the command callback returned %s\n", cb.c_str());
  return cb == "0" ? kExitOk : kExitFailure;
}

}  // namespace

int main(int argc, char** argv) {
  int i = 1;
  std::string socketPath;
  long timeoutSeconds = 0;  // 0: the command's default
  while (i < argc && argv[i][0] == '-') {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      fputs(kUsage, stdout);
      return kExitOk;
    }
    if (a == "--socket") {
      if (i + 1 >= argc || !*argv[i + 1]) return usage("--socket needs a path");
      socketPath = argv[i + 1];
      i += 2;
      continue;
    }
    if (a == "--timeout") {
      if (i + 1 >= argc || !toLong(argv[i + 1], &timeoutSeconds) || timeoutSeconds < 1 ||
          timeoutSeconds > kMaxTimeoutSeconds)
        return usage("--timeout needs seconds from 1 to " + std::to_string(kMaxTimeoutSeconds));
      i += 2;
      continue;
    }
    return usage("unknown option " + a);
  }
  if (i >= argc) return usage("no command");
  if (socketPath.empty()) socketPath = zvxfw::controlSocketPath();
  std::string cmd = argv[i++];
  Target at;
  at.path = socketPath;
  if (timeoutSeconds > 0) at.timeoutMs = static_cast<int>(timeoutSeconds * 1000);
  else if (cmd != "follow") at.timeoutMs = kDefaultTimeoutSeconds * 1000;
  if (cmd == "info" || cmd == "tables" || cmd == "subnodes" || cmd == "shutdown") {
    if (i < argc) return usage("unexpected argument " + std::string(argv[i]));
    if (cmd == "info") return doInfo(at);
    if (cmd == "shutdown") {
      Message r;
      std::string err;
      if (zvxfw::proto::call(at.path, {"shutdown"}, &r, &err, at.timeoutMs) != 0) return failCall(at, err);
      puts("Shutdown requested");
      return kExitOk;
    }
    return doList(at, cmd);
  }
  if (cmd != "sample" && cmd != "follow" && cmd != "history" && cmd != "action") return usage("unknown command " + cmd);
  Options o;
  int rc = parseOptions(cmd, argc, argv, i, &o);
  if (rc >= 0) return rc;
  if (cmd == "follow") return doFollow(at, o);
  if (cmd == "action") return doAction(at, o);
  return doSample(at, cmd, o);
}
