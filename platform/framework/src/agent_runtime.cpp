// Agent runtime: registration record, subnodes, time stamps, paths, the
// framework log.
#include <zvxfw/orv.h>

#include <strings.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include <zvxfw/vond1.h>

#include "internal.h"

namespace zvxfw {
namespace {

DUV1_Unit traceUnit = {"zvxfworv", 0, -1};

// One queued subnode change. For a deregistration only record.name is filled in; otherwise record
// replaces the committed entry as a whole. Readers of reg see nothing of it until
// ORV_Subnode_SendRequest runs.
struct PendingOp {
  bool deregister = false;
  SubnodeRecord record;
};

// One lock for the whole record; nothing is called out while it is held.
std::mutex mu;
// Used with mu and reg.shutdownRequested: ORV_Shutdown sets the flag, waitForShutdown sleeps on
// it.
std::condition_variable shutdownCv;
Registration reg;
// Kept in call order, since a later operation on the same name must win over an earlier one.
std::vector<PendingOp> pending;

// Accepts 1 to maxLen bytes without control characters. Bytes from 0x80 up pass, and allowColon
// admits blanks as well as colons.
bool validName(const char* s, size_t maxLen, bool allowColon) {
  if (!s) return false;
  // Looking one byte past maxLen is enough to tell a text that is too long, without scanning the
  // rest of it.
  size_t n = strnlen(s, maxLen + 1);
  if (n == 0 || n > maxLen) return false;
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) return false;
    if (!allowColon && (c == ':' || c == ' ')) return false;
  }
  return true;
}

// The caller must hold mu, because this appends to reg without locking.
void note(const std::string& call) { reg.calls.push_back(call); }

// Searches from the newest operation back, so the last one queued for the name decides: a queued
// deregistration gives null even when a registration precedes it. The caller holds mu, and the
// pointer is good only until pending changes.
SubnodeRecord* findPending(const std::string& name) {
  for (auto it = pending.rbegin(); it != pending.rend(); ++it)
    if (it->record.name == name) return it->deregister ? nullptr : &it->record;
  return nullptr;
}

// The caller holds mu and must not keep the pointer once reg.subnodes may have changed.
SubnodeRecord* findCommitted(const std::string& name) {
  for (auto& s : reg.subnodes)
    if (s.name == name) return &s;
  return nullptr;
}

}  // namespace

// Builds "<subsystem>:<host>:<node type>" in at most 32 bytes, leaving out an unset part together
// with its colon. Only the host is shortened: with "ABC" and "XY" the fixed parts take 4 + 3 bytes
// and the host keeps up to 25.
std::string originNode() {
  char host[256] = {0};
  // The last byte of host stays zero, so a name that fills the buffer is still terminated.
  if (gethostname(host, sizeof host - 1) != 0 || !host[0]) snprintf(host, sizeof host, "localhost");
  if (char* dot = strchr(host, '.')) *dot = '\0';
  std::lock_guard<std::mutex> g(mu);
  std::string prefix = reg.subsystemId.empty() ? "" : reg.subsystemId + ":";
  std::string suffix = reg.nodeType.empty() ? "" : ":" + reg.nodeType;
  std::string h(host);
  // Cannot wrap below zero: the setters limit both parts to 8 bytes, so with their colons they
  // take at most 18 and leave at least 14.
  size_t room = 32 - prefix.size() - suffix.size();
  if (h.size() > room) h.resize(room);
  return prefix + h + suffix;
}

// For "TYPE=ATR;ATTR=Color;ENUM=3;~" semi is 19, start 25 and end 26, which looks up value 3 of
// "Color". What follows the value's semicolon is not checked. A malformed message and an
// unregistered value both give an empty text.
std::string enumerationText(const std::string& message) {
  // "TYPE=ATR;ATTR=<attribute>;ENUM=<value>;~"
  const std::string head = "TYPE=ATR;ATTR=";
  if (message.compare(0, head.size(), head) != 0) return "";
  size_t semi = message.find(';', head.size());
  if (semi == std::string::npos || message.compare(semi, 6, ";ENUM=") != 0) return "";
  std::string attribute = message.substr(head.size(), semi - head.size());
  size_t start = semi + 6;
  size_t end = message.find(';', start);
  // 11 characters is the length of "-2147483648", the longest plain int32 text.
  if (end == std::string::npos || end == start || end - start > 11) return "";
  char* stop = nullptr;
  std::string digits = message.substr(start, end - start);
  long value = strtol(digits.c_str(), &stop, 10);
  if (!stop || *stop || value < INT32_MIN || value > INT32_MAX) return "";
  std::lock_guard<std::mutex> g(mu);
  auto a = reg.enumerations.find(attribute);
  if (a == reg.enumerations.end()) return "";
  auto v = a->second.find(static_cast<int>(value));
  return v == a->second.end() ? "" : v->second;
}

// Returns a copy, so the caller can read it without mu; the table managers it points to are still
// the shared ones.
Registration registration() {
  std::lock_guard<std::mutex> g(mu);
  return reg;
}

// The pair of application and table name must be unique; the same table name may appear under two
// applications. The manager pointer is kept for findTable and shutdownTables, so the manager must
// outlive its entry.
unsigned long registerTable(TableManager* manager) {
  if (!manager || !*manager->ApplicationName() || !*manager->TableName()) return ZVXFW_RC_BAD_ARGUMENT;
  std::lock_guard<std::mutex> g(mu);
  for (const auto& t : reg.tables)
    if (t.application == manager->ApplicationName() && t.table == manager->TableName()) return ZVXFW_RC_DUPLICATE;
  reg.tables.push_back({manager->ApplicationName(), manager->TableName(), manager->Description(), manager});
  return ZVXFW_RC_OK;
}

TableManager* findTable(const std::string& table) {
  std::lock_guard<std::mutex> g(mu);
  for (const auto& t : reg.tables)
    if (t.table == table) return t.manager;
  // Letter case is ignored only after the exact pass found nothing, so names that differ only in
  // case still reach their own table.
  for (const auto& t : reg.tables)
    if (strcasecmp(t.table.c_str(), table.c_str()) == 0) return t.manager;
  return nullptr;
}

std::vector<std::string> subnodeNames() {
  std::lock_guard<std::mutex> g(mu);
  std::vector<std::string> out;
  for (const auto& s : reg.subnodes) out.push_back(s.name);
  return out;
}

// Looks at committed subnodes only: one that is merely queued is not known yet. product is left
// untouched when the name is not found.
bool subnodeKnown(const std::string& name, std::string* product) {
  std::lock_guard<std::mutex> g(mu);
  SubnodeRecord* s = findCommitted(name);
  if (s && product) *product = s->product;
  return s != nullptr;
}

ORV_CommandCallback callbackFor(const std::string& product) {
  std::lock_guard<std::mutex> g(mu);
  for (const auto& c : reg.callbacks)
    if (c.first == product) return c.second;
  return nullptr;
}

std::string agentProduct() {
  std::lock_guard<std::mutex> g(mu);
  return reg.product;
}

void waitForShutdown() {
  std::unique_lock<std::mutex> g(mu);
  // The condition is tested before sleeping and after each wake-up, so an earlier shutdown request
  // returns at once and a spurious wake-up does not end the wait.
  shutdownCv.wait(g, [] { return reg.shutdownRequested != 0; });
}

int callLoader() {
  ORV_AgentLoader loader;
  {
    std::lock_guard<std::mutex> g(mu);
    // The loader is copied out and run after mu is released, because registering a table takes mu
    // and would deadlock on this non-recursive mutex.
    loader = reg.loader;
    if (loader) ++reg.loaderCalls;
  }
  if (!loader) {
    ZVXFW_DETAIL(traceUnit, "no table loader registered");
    return 0;
  }
  int rc = loader();
  ZVXFW_DETAIL(traceUnit, "table loader returned %d", rc);
  return rc;
}

void shutdownTables(unsigned long how) {
  std::vector<TableManager*> managers;
  {
    std::lock_guard<std::mutex> g(mu);
    // Copies the pointers so that Shutdown runs without mu and a manager may call back into this
    // runtime.
    for (const auto& t : reg.tables) managers.push_back(t.manager);
  }
  for (TableManager* m : managers) m->Shutdown(how);
}

void resetForTests() {
  dropHistoryRequests();
  std::lock_guard<std::mutex> g(mu);
  reg = Registration();
  pending.clear();
}

}  // namespace zvxfw

using namespace zvxfw;

extern "C" {

// Reads a comma-separated list of "product=version" items and bare versions. With "0100,AB=0200"
// product AB gets 0200 and any other gets 0100. A bare item counts only while nothing is found; a
// matching item overrides what was found before.
int ORV_SetVersionUsingProduct(const char* product, char* version, int size) {
  if (!validName(product, 32, false)) return ORV_BAD_ARGUMENT;
  std::string spec = setting("ZVX_PRODUCT_VERSION");
  std::string found;
  size_t pos = 0;
  while (pos < spec.size()) {
    size_t comma = spec.find(',', pos);
    if (comma == std::string::npos) comma = spec.size();
    std::string item = spec.substr(pos, comma - pos);
    pos = comma + 1;
    size_t eq = item.find('=');
    if (eq == std::string::npos) {
      if (found.empty()) found = item;
    } else if (item.substr(0, eq) == product) {
      found = item.substr(eq + 1);
    }
  }
  // A version is 1 to 8 printable ASCII characters without blanks. When this fails, the product
  // and version set earlier stay in place.
  bool ok = !found.empty() && found.size() <= 8;
  for (char c : found)
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F) ok = false;
  std::lock_guard<std::mutex> g(mu);
  note(std::string("ORV_SetVersionUsingProduct(") + product + ")");
  if (!ok) {
    if (!found.empty()) ZVXFW_ERROR(traceUnit, "ZVX_PRODUCT_VERSION value \"%s\" is no version", found.c_str());
    return ORV_NOT_THERE;
  }
  reg.product = product;
  reg.version = found;
  // A small buffer gets a shortened version, while reg.version keeps the full text.
  if (version && size > 0) snprintf(version, static_cast<size_t>(size), "%s", found.c_str());
  return ORV_OK;
}

int ORV_SetProduct(const char* product, const char* version) {
  if (!validName(product, 32, false) || !validName(version, 8, false)) return ORV_BAD_ARGUMENT;
  std::lock_guard<std::mutex> g(mu);
  note(std::string("ORV_SetProduct(") + product + "," + version + ")");
  reg.product = product;
  reg.version = version;
  return ORV_OK;
}

int ORV_SetAffinity(const char* affinity) {
  if (!validName(affinity, 64, false)) return ORV_BAD_ARGUMENT;
  std::lock_guard<std::mutex> g(mu);
  note(std::string("ORV_SetAffinity(") + affinity + ")");
  // Affinities accumulate over calls, repeats included; nothing replaces an earlier one.
  reg.affinities.push_back(affinity);
  return ORV_OK;
}

int ORV_RegisterEnumeration(const char* attribute, int value, const char* text) {
  if (!validName(attribute, 64, false) || !validName(text, 256, true)) return ORV_BAD_ARGUMENT;
  std::lock_guard<std::mutex> g(mu);
  // Registering the same attribute and value again replaces the text that enumerationText returns.
  reg.enumerations[attribute][value] = text;
  return ORV_OK;
}

int ORV_SetSubsystemId(const char* id) {
  // The limit of 8 bytes, also applied in ORV_SetNodeType, is what originNode relies on to leave
  // room for the host.
  if (!validName(id, 8, false)) return ORV_BAD_ARGUMENT;
  std::lock_guard<std::mutex> g(mu);
  note(std::string("ORV_SetSubsystemId(") + id + ")");
  reg.subsystemId = id;
  return ORV_OK;
}

int ORV_SetNodeType(const char* nodeType) {
  if (!validName(nodeType, 8, false)) return ORV_BAD_ARGUMENT;
  std::lock_guard<std::mutex> g(mu);
  note(std::string("ORV_SetNodeType(") + nodeType + ")");
  reg.nodeType = nodeType;
  return ORV_OK;
}

int ORV_SetCurrency(int first, int second) {
  std::lock_guard<std::mutex> g(mu);
  note("ORV_SetCurrency(" + std::to_string(first) + "," + std::to_string(second) + ")");
  reg.currency[0] = first;
  reg.currency[1] = second;
  return ORV_OK;
}

int ORV_RegisterAgentLoader(ORV_AgentLoader loader) {
  if (!loader) return ORV_BAD_ARGUMENT;
  std::lock_guard<std::mutex> g(mu);
  note("ORV_RegisterAgentLoader");
  reg.loader = loader;
  return ORV_OK;
}

int ORV_RegisterCommandCallback(const char* product, ORV_CommandCallback callback) {
  if (!validName(product, 32, false) || !callback) return ORV_BAD_ARGUMENT;
  std::lock_guard<std::mutex> g(mu);
  note(std::string("ORV_RegisterCommandCallback(") + product + ")");
  // A product has one callback: registering again replaces it in place.
  for (auto& c : reg.callbacks)
    if (c.first == product) {
      c.second = callback;
      return ORV_OK;
    }
  reg.callbacks.emplace_back(product, callback);
  return ORV_OK;
}

char* ORV_GetOriginnode(void) {
  static thread_local char origin[64];
  // originNode locks mu itself, so it has to finish before the lock below is taken. The buffer
  // belongs to the thread and is overwritten by its next call.
  snprintf(origin, sizeof origin, "%s", originNode().c_str());
  std::lock_guard<std::mutex> g(mu);
  note(std::string("ORV_GetOriginnode=") + origin);
  return origin;
}

int ORV_Shutdown(int how) {
  {
    std::lock_guard<std::mutex> g(mu);
    note("ORV_Shutdown(" + std::to_string(how) + ")");
    // Set under mu so that a waiter cannot miss the change between testing the flag and going to
    // sleep.
    reg.shutdownRequested = 1;
  }
  shutdownCv.notify_all();
  return ORV_OK;
}

// Takes count (0 to 16) affinities as const char* arguments. One invalid affinity rejects the
// whole call, and a valid call only queues the record.
int ORV_Subnode_Register_nAff(const char* node, const char* product, const char* version, int count, ...) {
  if (!validName(node, 32, true) || !validName(product, 32, false) || !validName(version, 8, false) || count < 0 ||
      count > 16)
    return ORV_BAD_ARGUMENT;
  SubnodeRecord rec;
  rec.name = node;
  rec.product = product;
  rec.version = version;
  va_list ap;
  va_start(ap, count);
  bool ok = true;
  for (int i = 0; i < count; ++i) {
    const char* a = va_arg(ap, const char*);
    if (!validName(a, 64, false)) ok = false;
    else rec.affinities.push_back(a);
  }
  va_end(ap);
  if (!ok) return ORV_BAD_ARGUMENT;
  std::lock_guard<std::mutex> g(mu);
  note(std::string("ORV_Subnode_Register_nAff(") + node + ")");
  // The queued record will replace the committed one entirely, so the host details are carried
  // over here; otherwise registering again would blank them.
  if (SubnodeRecord* old = findCommitted(rec.name)) {
    rec.hostInfo = old->hostInfo;
    rec.location = old->location;
    rec.address = old->address;
  }
  pending.push_back({false, rec});
  return ORV_OK;
}

int ORV_SubnodeRegisterHost(const char* node, const char* info, const char* location, const char* address) {
  if (!node) return ORV_BAD_ARGUMENT;
  std::lock_guard<std::mutex> g(mu);
  note(std::string("ORV_SubnodeRegisterHost(") + node + ")");
  // Edits the queued registration when there is one. Otherwise a copy of the committed record is
  // queued, so the new details also wait for ORV_Subnode_SendRequest.
  SubnodeRecord* s = findPending(node);
  if (!s) {
    s = findCommitted(node);
    if (!s) return ORV_NOT_THERE;
    PendingOp op;
    op.record = *s;
    pending.push_back(op);
    // Taken after push_back, which may move the elements of pending.
    s = &pending.back().record;
  }
  s->hostInfo = info ? oneLine(info) : "";
  s->location = location ? oneLine(location) : "";
  s->address = address ? oneLine(address) : "";
  return ORV_OK;
}

// Applies the queue in order under one lock, so readers see either none or all of the changes. A
// known name is replaced in place and a new one goes to the end; deregistering a name that is not
// there has no effect.
int ORV_Subnode_SendRequest(void) {
  std::lock_guard<std::mutex> g(mu);
  note("ORV_Subnode_SendRequest");
  if (pending.empty()) return ORV_NOTHING_SENT;
  for (auto& op : pending) {
    auto it = reg.subnodes.begin();
    while (it != reg.subnodes.end() && it->name != op.record.name) ++it;
    if (op.deregister) {
      if (it != reg.subnodes.end()) reg.subnodes.erase(it);
    } else if (it != reg.subnodes.end()) {
      *it = op.record;
    } else {
      reg.subnodes.push_back(op.record);
    }
  }
  pending.clear();
  return ORV_OK;
}

int ORV_Subnode_Deregister(const char* node) {
  if (!node) return ORV_BAD_ARGUMENT;
  std::lock_guard<std::mutex> g(mu);
  note(std::string("ORV_Subnode_Deregister(") + node + ")");
  // A subnode that is only queued qualifies too: its registration is applied first and then
  // removed by this operation.
  if (!findPending(node) && !findCommitted(node)) return ORV_NOT_THERE;
  PendingOp op;
  op.deregister = true;
  op.record.name = node;
  pending.push_back(op);
  return ORV_OK;
}

// Writes exactly 16 characters of local time and no NUL, so stamp needs 16 bytes. 5 March 2024,
// 14:07:09.042 gives "1240305140709042".
int ORV_GenerateTimeStamp(char* stamp) {
  if (!stamp) return ORV_BAD_ARGUMENT;
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm t;
  time_t secs = ts.tv_sec;
  localtime_r(&secs, &t);
  char buf[96];
  // Centuries since 1900 as one digit, 0 for 19xx and 1 for 20xx; adding 10 keeps it from going
  // negative for earlier years.
  unsigned century = static_cast<unsigned>(((t.tm_year / 100) % 10 + 10) % 10);
  snprintf(buf, sizeof buf, "%01u%02u%02u%02u%02u%02u%02u%03u", century, static_cast<unsigned>(t.tm_year % 100) % 100u,
           static_cast<unsigned>(t.tm_mon + 1) % 100u, static_cast<unsigned>(t.tm_mday) % 100u,
           static_cast<unsigned>(t.tm_hour) % 100u, static_cast<unsigned>(t.tm_min) % 100u,
           static_cast<unsigned>(t.tm_sec) % 100u, static_cast<unsigned>(ts.tv_nsec / 1000000L) % 1000u);
  memcpy(stamp, buf, 16);
  return ORV_OK;
}

char* ORV_GetHistoryPath(void) {
  // Per thread, so that a caller's copy never races with another thread's call.
  static thread_local char path[4096];
  // Trailing slashes are removed, but a lone "/" stays.
  std::string dir = historyDir();
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  snprintf(path, sizeof path, "%s", dir.c_str());
  // A failure is only traced; the caller gets the path all the same.
  int e = makeDirs(path);
  if (e) ZVXFW_ERROR(traceUnit, "history directory %s cannot be created: %s", path, strerror(e));
  return path;
}

// Copies up to length bytes or the first NUL, then cuts trailing blanks: "AB  " with length 4
// gives "AB". to needs length + 1 bytes, and a null from gives an empty text.
void ORV_CopyUnpad(char* to, const char* from, int length) {
  if (!to) return;
  size_t n = 0;
  if (from && length > 0) {
    n = strnlen(from, static_cast<size_t>(length));
    memcpy(to, from, n);
    while (n > 0 && to[n - 1] == ' ') --n;
  }
  to[n] = '\0';
}

// Appends one line of time stamp, id and text to zvxagent.log. Null texts count as empty and the
// third argument is ignored. Returns 0, or 1 when the line could not be written.
int YLORV_insert_log(const char* id, const char* text, const char*) {
  std::string line = localStamp(false) + " " + oneLine(id ? id : "") + " " + oneLine(text ? text : "");
  std::string why;
  if (appendLine(logDir() + "/zvxagent.log", line, &why) != 0) {
    ZVXFW_ERROR(traceUnit, "framework log cannot be written: %s", why.c_str());
    return 1;
  }
  return 0;
}
}
