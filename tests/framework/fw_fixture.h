// Test support for the framework runtime: a private run directory, a fake
// table, and the framework loop on a thread (no test-library dependency: the
// control-socket fuzz target uses the fake table too).
#pragma once
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <zvxfw/duv1.h>
#include <zvxfw/protocol.h>
#include <zvxfw/runtime.h>

namespace fwtest {

// A file that cannot be opened gives an empty string, the same as an empty file.
inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Existing content is replaced, and the data is flushed when the stream closes on return.
inline void writeFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

// Every test gets its own run directory and settings.
class RunDir {
 public:
  RunDir() {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/zvxfw-XXXXXX";
    char* d = mkdtemp(tmpl);
    path = d ? d : "/tmp";
    setenv("ZVX_RUN_DIR", path.c_str(), 1);
    // Values left by the shell or an earlier test are removed. The environment is changed before
    // the two calls below so that they run against the new settings.
    for (const char* v : {"ZVX_CONTROL_SOCKET", "ZVX_TRACE_FILE", "ZVX_LOG_DIR", "ZVX_HISTORY_DIR",
                          "ZVX_PRODUCT_VERSION", "ZVX_TRACE"})
      unsetenv(v);
    DUV1_Reconfigure();
    zvxfw::resetForTests();
  }
  ~RunDir() {
    // The framework state is reset while the directory still exists, and only then is the tree
    // removed.
    zvxfw::resetForTests();
    removeTree(path);
  }
  static void removeTree(const std::string& p) {
    struct stat st;
    // lstat does not follow symbolic links, so a link is unlinked itself and its target stays
    // untouched.
    if (lstat(p.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
      if (DIR* d = opendir(p.c_str())) {
        while (struct dirent* e = readdir(d)) {
          std::string n = e->d_name;
          // Without this test the recursion would go into the directory itself and its parent.
          if (n != "." && n != "..") removeTree(p + "/" + n);
        }
        closedir(d);
      }
      // rmdir needs an empty directory, so it comes after the loop has removed the entries.
      rmdir(p.c_str());
    } else {
      unlink(p.c_str());
    }
  }
  std::string path;
};

// Row of the fake table ZVXTFAKE.
#pragma pack(push, 1)
struct FakeRow {
  char originnode[128];
  int32_t num;
  char name[8];   // local code page
  char uname[8];  // UTF-8
};
#pragma pack(pop)
// 128 + 4 + 8 + 8 = 148 with no padding. The offsets in FakeRequest::GetColumnInfo are written by
// hand and must change together with this layout.
static_assert(sizeof(FakeRow) == 148);

inline FakeRow makeRow(const std::string& node, int32_t num, const std::string& name, const std::string& uname) {
  FakeRow r;
  // Text fields are padded with blanks and have no terminator. "B1:A1:ZVXB" fills 10 of the 128
  // bytes and leaves 118 blanks; longer text is cut at the field width.
  memset(&r, ' ', sizeof r);
  memcpy(r.originnode, node.data(), std::min<size_t>(node.size(), 128));
  r.num = num;
  memcpy(r.name, name.data(), std::min<size_t>(name.size(), 8));
  memcpy(r.uname, uname.data(), std::min<size_t>(uname.size(), 8));
  return r;
}

// What the fake table saw of its requests.
struct Seen {
  // Guards the fields below, since requests may be created on the loop's thread while a test reads
  // them. Each new request overwrites the situation, filters and values, but the two counters keep
  // growing, so compare them with an earlier reading.
  std::mutex mutex;
  std::string situation;
  int sampleType = -1;
  int interval = -1;
  std::vector<std::string> filters;  // "ATTR oper qualifier length"
  std::vector<std::string> values;   // the value bytes of each record
  int constructed = 0;
  int destroyed = 0;
};
inline Seen& seen() {
  static Seen s;
  return s;
}

// Rows per subnode the fake table reports.
inline std::vector<FakeRow>& fakeData() {
  // No mutex guards the list, so change it only while no sample can be running.
  static std::vector<FakeRow> rows;
  return rows;
}

// A situation the fake table answers without rows, giving its reason.
inline constexpr char kNoRowsSituation[] = "NO_ROWS_SIT";
// A situation whose samples wait until the gate opens (a blocked table), and
// one whose samples wait there once they hold their rows.
inline constexpr char kBlockedSituation[] = "BLOCKED_SIT";
inline constexpr char kHoldingSituation[] = "HOLDING_SIT";
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = true;
  int waiting = 0;
  // Opening the gate releases all waiters at once; closing it holds only those that arrive later.
  void set(bool isOpen) {
    std::lock_guard<std::mutex> g(mutex);
    open = isOpen;
    changed.notify_all();
  }
  void pass() {
    std::unique_lock<std::mutex> g(mutex);
    ++waiting;
    // The wait gives up the mutex while it sleeps, so set() and waiters() can still run. A test
    // can poll waiters() to learn that a sample has really reached the gate.
    changed.wait(g, [this] { return open; });
    --waiting;
  }
  int waiters() {
    std::lock_guard<std::mutex> g(mutex);
    return waiting;
  }
};
inline Gate& gate() {
  static Gate g;
  return g;
}

class FakeRequest : public ylorv {
 public:
  FakeRequest(RequestDetail* d, ContextInfo* c, TableManager* m) : ylorv(d, c, m) {
    SetRowSize(sizeof(FakeRow));
    SetAllocationDefault(2);
    // Taken once for the whole constructor. The mutex is not recursive, so nothing called below
    // may lock it again.
    std::lock_guard<std::mutex> g(seen().mutex);
    seen().constructed++;
    seen().situation = SituationName();
    seen().sampleType = _get_sampletype();
    seen().interval = Interval();
    seen().filters.clear();
    seen().values.clear();
    GAV1_FILTERINFO* f;
    // Reads until the nonzero return, which also rewinds the records for the next reader.
    while (GetFilterInfo(&f) == 0) {
      seen().filters.push_back(std::string(f->attribute) + " " + std::to_string(f->oper) + " " +
                               std::to_string(f->qualifier) + " " + std::to_string(f->valueLength));
      // The length is given because the bytes of an integer such as 42 contain zeros, which would
      // end a C string early.
      seen().values.emplace_back(f->value, static_cast<size_t>(f->valueLength));
    }
  }
  ~FakeRequest() override {
    std::lock_guard<std::mutex> g(seen().mutex);
    seen().destroyed++;
  }
  unsigned long NumColumns() override { return 4; }
  unsigned long GetColumnInfo(ColumnInfo* ci, int i) override {
    // Each entry is name, offset, length and type. The count of 4 is repeated in NumColumns and in
    // the range check below.
    static const ColumnInfo cols[] = {{"originnode", 0, 128, 9}, {"num", 128, 4, 3}, {"name", 132, 8, 9},
                                      {"uname", 140, 8, 12}};
    if (i < 0 || i >= 4) return 0x21060007;
    *ci = cols[i];
    return 0;
  }
  unsigned long ColumnIsException(char* row, char* column, _IntfOper op, char* value) override {
    FakeRow* r = reinterpret_cast<FakeRow*>(row);
    // Names are compared in upper case, the form in which they arrive here, although the columns
    // are declared in lower case. A name that matches none of them returns 0, so the row is
    // rejected whatever the operator.
    if (!strcmp(column, "ORIGINNODE")) return IsException(op, r->originnode, value, 128);
    if (!strcmp(column, "NUM")) return IsException(op, static_cast<long>(r->num), value);
    if (!strcmp(column, "NAME")) return IsException(op, r->name, value, 8);
    if (!strcmp(column, "UNAME")) return IsException(op, r->uname, value, 8, 12);
    return 0;
  }
  // Rows that fail the conditions are skipped without an error. The first failed insert ends the
  // loop, and its code is returned.
  unsigned long AddData(FakeRow* rows, int n) {
    unsigned long code = 0;
    for (int i = 0; i < n && code == 0; ++i)
      if (CheckForException(reinterpret_cast<char*>(&rows[i]))) code = InsertRow(reinterpret_cast<char*>(&rows[i]));
    return code;
  }
  void TakeSample() override {
    if (strcmp(SituationName(), kNoRowsSituation) == 0) {
      SetReason("no rows for this situation");
      return;
    }
    if (strcmp(SituationName(), kBlockedSituation) == 0) gate().pass();
    // A history request takes rows of every node; other requests take only those on their subnode
    // list.
    bool history = strncmp(SituationName(), "DIVUVERO_", 9) == 0;
    for (FakeRow row : fakeData()) {
      // The field may fill all 128 bytes without a terminator, hence strnlen. The padding is then
      // stripped so that the name can equal a plain "B1:A1:ZVXB".
      std::string node(row.originnode, strnlen(row.originnode, 128));
      while (!node.empty() && node.back() == ' ') node.pop_back();
      if (history || OnSubnodeList(node.c_str())) AddData(&row, 1);
    }
    // Here the rows are already stored, so the request holds them for as long as the gate is
    // closed.
    if (strcmp(SituationName(), kHoldingSituation) == 0) gate().pass();
  }
};

class FakeManager : public TableManager {
 public:
  FakeManager() : TableManager("ZVX", "ZVXTFAKE", "rows of the tests") {}
  ylorv* CreateYlorv(RequestDetail* d, ContextInfo* c) override { return new FakeRequest(d, c, this); }
  // Pushes rows to every active request, as an event table does.
  unsigned long push(FakeRow* rows, int n) {
    unsigned long result = 0;
    // Held for the whole walk, so that the request list does not change under the iterator.
    lock();
    YlorvListIter it(RequestList());
    while (ylorv* y = it.Next()) {
      auto* r = static_cast<FakeRequest*>(y);
      // Paired with the Drop at the end of the loop body, so the request is marked as in use while
      // its rows are added and sent.
      ylorv::UseHandle(r->Handle());
      r->AddData(rows, n);
      unsigned long code = r->Dispatch();
      // A failure does not stop the walk; the remaining requests are still served and the last
      // nonzero code is returned.
      if (code) result = code;
      // The rows have been dispatched, so the count is cleared to keep them out of the next push.
      r->ClearCount();
      r->Drop();
    }
    unlock();
    return result;
  }
  size_t active() {
    lock();
    size_t n = RequestList()->Count();
    unlock();
    return n;
  }
};

inline FakeManager* fakeManager() {
  // Never deleted, so pointers kept by the framework stay valid until the process ends.
  static FakeManager* m = new FakeManager;
  return m;
}

inline int fakeLoader() {
  // The result is ignored, so loading again while the table is already registered still reports
  // success.
  TableManager::RegisterWithManager(fakeManager());
  return 0;
}

// Waits (bounded) until cond holds.
template <class F>
bool eventually(F cond) {
  // 2000 tries 5 ms apart give about ten seconds, plus the time cond itself takes. One last check
  // follows the final sleep.
  for (int i = 0; i < 2000; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return cond();
}

// The framework loop on a thread.
class Loop {
 public:
  explicit Loop(const RunDir& dir) : socket(dir.path + "/ctl.sock") {
    // RunDir's constructor unsets this variable, so the Loop has to be created after it. Declared
    // in that order, the Loop is also destroyed first, and its thread has ended before the
    // directory is removed.
    setenv("ZVX_CONTROL_SOCKET", socket.c_str(), 1);
  }
  ~Loop() { stop(); }
  bool start() {
    thread = std::thread([this] { rc = zimmain(0, nullptr); });
    // The loop counts as started once its control socket accepts a connection; the probing
    // connection is closed at once.
    return eventually([this] {
      std::string e;
      int fd = zvxfw::proto::connectControl(socket, &e);
      if (fd >= 0) close(fd);
      return fd >= 0;
    });
  }
  int stop() {
    // Makes stop() repeatable, so the destructor may run after an explicit call. rc is read only
    // after the join, when the thread has finished writing it, and stays -1 if the loop was never
    // started.
    if (thread.joinable()) {
      ORV_Shutdown(1);
      thread.join();
    }
    return rc;
  }
  zvxfw::proto::Message call(const zvxfw::proto::Message& req) {
    zvxfw::proto::Message reply;
    std::string err;
    // A failed call becomes a message of its own, "error" with the reason, so tests can check it
    // like any reply.
    if (zvxfw::proto::call(socket, req, &reply, &err) != 0) return {"error", err};
    return reply;
  }
  std::string socket;
  std::thread thread;
  int rc = -1;
};

}  // namespace fwtest
