/*
 * Keeps queue definitions and persistent messages on disk across server restarts. Definitions live
 * in a text file that is rewritten whole. Messages live in a binary snapshot plus a journal to
 * which puts and removals are appended. At startup load() reads the definitions, then the
 * snapshot, then replays the journal over it, and finally writes a new snapshot and empties the
 * journal. Both message files use the same record layout, so one reader and one writer serve them,
 * and everything loaded goes straight into the server's queue map.
 */
#include "jx_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "jx/jxenv.h"
#include "jx_wire.h"

namespace jxsrv {

namespace {

// First byte of a record. Put records occur in both message files, removals only in the journal.
constexpr char kPutRecord = 'P';
constexpr char kRemoveRecord = 'R';

void appendBytes(std::string& out, const void* p, size_t n) { out.append(static_cast<const char*>(p), n); }

// write() may accept only part of the buffer, so this loops until all n bytes are out and retries
// when a signal interrupts. With n of 0 it succeeds without touching fd.
bool writeAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// A put record's payload, data excluded.
std::string putHeader(const Queue& q, const Message& m, uint32_t* dataLength) {
  // Fields are copied as raw memory in host byte order, and loadMessages reads them back in
  // exactly this order. Changing the order here, or the layout of JXMD, changes the file format.
  std::string out;
  appendBytes(out, &m.serial, sizeof m.serial);
  uint8_t nameLength = static_cast<uint8_t>(q.def.name.size());
  appendBytes(out, &nameLength, 1);
  out += q.def.name;
  appendBytes(out, &m.md, sizeof m.md);
  // Expiry is stored as milliseconds left, with -1 for a message that does not expire. A message
  // already 250 ms overdue would give -250, which the loader would take as no expiry, so the value
  // is raised to 1. The count starts afresh at load: 5000 ms left at writing is 5000 ms again
  // after a restart, however long the server was down.
  int64_t remaining = -1;
  if (m.expires != Clock::time_point{}) {
    remaining = std::chrono::duration_cast<std::chrono::milliseconds>(m.expires - Clock::now()).count();
    if (remaining < 1) remaining = 1;
  }
  appendBytes(out, &remaining, sizeof remaining);
  *dataLength = m.length;
  appendBytes(out, dataLength, sizeof *dataLength);
  return out;
}

bool writeRecord(int fd, char type, const std::string& head, const char* data, uint32_t dataLength) {
  // The length covers the payload only, not the 5 bytes of type and length before it. A removal
  // thus has length 8 and takes 13 bytes in the file.
  uint32_t length = static_cast<uint32_t>(head.size()) + dataLength;
  char prefix[5];
  prefix[0] = type;
  std::memcpy(prefix + 1, &length, 4);
  return writeAll(fd, prefix, 5) && writeAll(fd, head.data(), head.size()) &&
         (dataLength == 0 || writeAll(fd, data, dataLength));
}

// The words must stay among those loadDefinitions accepts for deftype, so that a saved definition
// reads back with the same type.
const char* definitionTypeWord(const QueueDef& d) {
  if (d.type == QueueType::Model) return d.definitionType == JXQDT_PERMANENT_DYNAMIC ? "permanent" : "temporary";
  return d.definitionType == JXQDT_PERMANENT_DYNAMIC ? "permdyn" : "predefined";
}

}  // namespace

// Writes a temporary file beside the target and renames it over the target, so a failed write
// leaves the previous content in place.
bool writeFileAtomic(const std::string& path, const std::string& content) {
  std::string tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    serverLog("cannot write %s: %s", tmp.c_str(), std::strerror(errno));
    return false;
  }
  bool ok = writeAll(fd, content.data(), content.size());
  // close() comes first in the expression so that it runs even after a failed write; its own
  // result counts because some write errors are reported only there.
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    serverLog("cannot write %s: %s", path.c_str(), std::strerror(errno));
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

Store::Store(Server& s, std::string directory) : server(s), dir(std::move(directory)) {}

Store::~Store() {
  if (journalFd >= 0) ::close(journalFd);
}

bool Store::loadDefinitions(std::string* error) {
  std::string path = dir + "/queues.dat";
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // No file yet means no stored definitions, which is a normal first start and not an error.
    if (errno == ENOENT) return true;
    *error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  std::string text;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
    if (text.size() > 64u * 1024u * 1024u) break;
  }
  ::close(fd);
  std::istringstream in(text);
  std::string line;
  int lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string type, name, kv;
    words >> type >> name;
    QueueDef d;
    d.name = name;
    bool ok = (type == "local" || type == "model") && JxEnv::validQueueName(name);
    d.type = type == "model" ? QueueType::Model : QueueType::Local;
    // Defaults by type; a deftype word further on changes them only for the permanent kinds, and
    // the other two accepted words leave them as they are.
    d.definitionType = d.type == QueueType::Model ? JXQDT_TEMPORARY_DYNAMIC : JXQDT_PREDEFINED;
    while (ok && words >> kv) {
      size_t eq = kv.find('=');
      if (eq == std::string::npos) {
        ok = false;
        break;
      }
      std::string k = kv.substr(0, eq), v = kv.substr(eq + 1);
      char* end = nullptr;
      long n = std::strtol(v.c_str(), &end, 10);
      // The whole value must be a number: "12x" stops before the terminator and an empty value is
      // refused. The deftype branches ignore this flag.
      bool num = !v.empty() && end && *end == '\0';
      if (k == "maxdepth" && num && n >= 1)
        d.maxDepth = static_cast<JXLONG>(n);
      else if (k == "maxmsgl" && num && n >= 0 && n <= static_cast<long>(jxwire::kMaxMessageLength))
        d.maxMsgLength = static_cast<JXLONG>(n);
      else if (k == "defpsist" && num && (n == 0 || n == 1))
        d.defPersistence = static_cast<JXLONG>(n);
      else if (k == "defprty" && num && n >= 0 && n <= JXPRI_MAX)
        d.defPriority = static_cast<JXLONG>(n);
      else if (k == "deftype" && (v == "permdyn" || v == "permanent"))
        d.definitionType = JXQDT_PERMANENT_DYNAMIC;
      else if (k == "deftype" && (v == "predefined" || v == "temporary"))
        ;
      else
        ok = false;
    }
    // One bad key or value rejects the whole line, but loading goes on with the next. For a name
    // defined twice, the first definition stays.
    if (!ok || server.queues.count(name)) {
      serverLog("%s line %d: bad definition ignored", path.c_str(), lineNo);
      continue;
    }
    auto q = std::make_shared<Queue>();
    q->def = d;
    server.queues[name] = q;
  }
  return true;
}

// Searches every queue, because a removal record carries only the serial. An unknown serial
// changes nothing, which lets removals be replayed over a snapshot that already lacks the message.
// The return must follow the erase directly, since the iterator is no longer valid.
void Store::removeSerial(uint64_t serial) {
  for (auto& [n, q] : server.queues)
    for (auto& level : q->levels)
      for (auto it = level.begin(); it != level.end(); ++it)
        if ((*it)->serial == serial) {
          level.erase(it);
          --q->depth;
          return;
        }
}

void Store::loadMessages(const std::string& path, bool journal) {
  FILE* f = nullptr;
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) f = ::fdopen(fd, "rb");
  if (!f) {
    if (fd >= 0) ::close(fd);
    if (errno != ENOENT) serverLog("cannot read %s: %s", path.c_str(), std::strerror(errno));
    return;
  }
  // Start of the record being read. It moves on only after a record is complete, so the log points
  // at the beginning of the bad one.
  long offset = 0;
  auto bad = [&](const char* why) {
    serverLog("%s: %s at offset %ld; the rest is ignored", path.c_str(), why, offset);
  };
  for (;;) {
    char prefix[5];
    size_t got = std::fread(prefix, 1, 5, f);
    // Ending exactly between two records is the normal end; 1 to 4 bytes left over mean a record
    // was cut off.
    if (got == 0) break;
    if (got != 5) {
      bad("incomplete record");
      break;
    }
    uint32_t length;
    std::memcpy(&length, prefix + 1, 4);
    if (length > jxwire::kMaxPayload) {
      bad("record length beyond the limit");
      break;
    }
    if (prefix[0] == kRemoveRecord && journal) {
      uint64_t serial;
      if (length != sizeof serial || std::fread(&serial, 1, sizeof serial, f) != sizeof serial) {
        bad("bad removal record");
        break;
      }
      removeSerial(serial);
      offset += 5 + static_cast<long>(length);
      continue;
    }
    if (prefix[0] != kPutRecord) {
      bad("unknown record type");
      break;
    }
    // Payload size with an empty name and no data: serial, name length byte, JXMD, remaining time
    // and data length. A 5-byte name and 100 bytes of data must therefore give a length of
    // kFixedMin + 105.
    constexpr size_t kFixedMin = 8 + 1 + sizeof(JXMD) + 8 + 4;
    if (length < kFixedMin) {
      bad("short message record");
      break;
    }
    auto m = std::make_shared<Message>();
    uint8_t nameLength = 0;
    char name[256];
    int64_t remaining = -1;
    uint32_t dataLength = 0;
    // The name length is checked before the name is read into its fixed buffer.
    if (std::fread(&m->serial, 1, 8, f) != 8 || std::fread(&nameLength, 1, 1, f) != 1 || nameLength == 0 ||
        nameLength > JX_Q_NAME_LENGTH || length < kFixedMin + nameLength) {
      bad("bad message record");
      break;
    }
    // The parts must add up to the record length exactly, or the next record would be read from
    // the wrong place. Priority is checked here because it indexes the queue's levels below.
    if (std::fread(name, 1, nameLength, f) != nameLength || std::fread(&m->md, 1, sizeof m->md, f) != sizeof m->md ||
        std::fread(&remaining, 1, 8, f) != 8 || std::fread(&dataLength, 1, 4, f) != 4 ||
        length != kFixedMin + nameLength + dataLength || dataLength > jxwire::kMaxMessageLength ||
        m->md.Priority < 0 || m->md.Priority > JXPRI_MAX) {
      bad("bad message record");
      break;
    }
    if (dataLength) {
      m->data.reset(new (std::nothrow) char[dataLength]);
      if (!m->data) {
        bad("no storage for a message");
        break;
      }
      if (std::fread(m->data.get(), 1, dataLength, f) != dataLength) {
        bad("incomplete message data");
        break;
      }
    }
    m->length = dataLength;
    m->persistent = true;
    if (remaining > 0) m->expires = Clock::now() + std::chrono::milliseconds(remaining);
    offset += 5 + static_cast<long>(length);
    auto it = server.queues.find(std::string(name, nameLength));
    if (it == server.queues.end() || it->second->def.type != QueueType::Local) continue;  // queue deleted since
    Queue& q = *it->second;
    bool dup = false;
    // A serial may come up twice when the journal still holds puts that the snapshot already
    // contains. Searching one level is enough, as both copies carry the same priority.
    for (auto& x : q.levels[m->md.Priority])
      if (x->serial == m->serial) dup = true;
    if (!dup) server.insertMessage(q, m);
    // New messages must not reuse a stored serial: after loading serial 41, the next one is at
    // least 42.
    if (m->serial >= server.nextSerial) server.nextSerial = m->serial + 1;
  }
  std::fclose(f);
}

// Definitions must come first, since a message whose queue is not in the map is dropped. The
// journal must follow the snapshot, because its removals refer to messages stored there. A failing
// snapshot also returns false, but leaves error unset and reports to the log.
bool Store::load(std::string* error) {
  if (!loadDefinitions(error)) return false;
  loadMessages(dir + "/messages.dat", false);
  loadMessages(dir + "/messages.jnl", true);
  return snapshot();
}

bool Store::saveDefinitions() {
  std::ostringstream o;
  for (auto& [n, q] : server.queues) {
    const QueueDef& d = q->def;
    // Temporary dynamic queues do not outlive the server, so neither they nor, in snapshot(),
    // their messages are saved.
    if (d.type == QueueType::Local && d.definitionType == JXQDT_TEMPORARY_DYNAMIC) continue;
    o << (d.type == QueueType::Model ? "model " : "local ") << d.name << " maxdepth=" << d.maxDepth
      << " maxmsgl=" << d.maxMsgLength << " defpsist=" << d.defPersistence << " defprty=" << d.defPriority
      << " deftype=" << definitionTypeWord(d) << "\n";
  }
  return writeFileAtomic(dir + "/queues.dat", o.str());
}

// Opens the journal on first use and again after snapshot() has closed it. A failure is logged
// once, though each later call tries again.
bool Store::openJournal() {
  if (journalFd >= 0) return true;
  std::string path = dir + "/messages.jnl";
  journalFd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (journalFd < 0 && !journalFailed) {
    journalFailed = true;
    serverLog("cannot open %s: %s; persistent messages are not kept", path.c_str(), std::strerror(errno));
  }
  return journalFd >= 0;
}

void Store::journalPut(const Queue& q, const Message& m) {
  if (!openJournal()) return;
  uint32_t dataLength = 0;
  std::string head = putHeader(q, m, &dataLength);
  if (!writeRecord(journalFd, kPutRecord, head, m.data.get(), dataLength))
    serverLog("journal write failed: %s", std::strerror(errno));
}

void Store::journalRemove(uint64_t serial) {
  if (!openJournal()) return;
  std::string head;
  appendBytes(head, &serial, sizeof serial);
  if (!writeRecord(journalFd, kRemoveRecord, head, nullptr, 0))
    serverLog("journal write failed: %s", std::strerror(errno));
}

// Writes the current persistent messages to a new messages.dat and then empties the journal, whose
// records are no longer needed.
bool Store::snapshot() {
  std::string path = dir + "/messages.dat";
  std::string tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    serverLog("cannot write %s: %s", tmp.c_str(), std::strerror(errno));
    return false;
  }
  bool ok = true;
  for (auto& [n, q] : server.queues) {
    if (q->def.type != QueueType::Local || q->def.definitionType == JXQDT_TEMPORARY_DYNAMIC) continue;
    for (auto& level : q->levels)
      for (const MessagePtr& m : level) {
        // Messages with uncommittedBy set are left out along with the non-persistent ones.
        if (!m->persistent || m->uncommittedBy) continue;
        uint32_t dataLength = 0;
        std::string head = putHeader(*q, *m, &dataLength);
        ok = ok && writeRecord(fd, kPutRecord, head, m->data.get(), dataLength);
      }
  }
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    serverLog("cannot write %s: %s", path.c_str(), std::strerror(errno));
    ::unlink(tmp.c_str());
    return false;
  }
  // The journal is emptied only after the rename. If the server stops in between, the old journal
  // is replayed over the new snapshot and the serial check drops the repeats; in the reverse
  // order, journaled messages could be lost.
  if (journalFd >= 0) {
    ::close(journalFd);
    journalFd = -1;
  }
  std::string jpath = dir + "/messages.jnl";
  int j = ::open(jpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (j >= 0) ::close(j);
  return true;
}

}  // namespace jxsrv
