// jxadmin: administration of JX queue managers (see usage()).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "jx/jxadm.h"
#include "jx/jxc.h"
#include "jx/jxenv.h"

namespace {

// Runs one administration command per call. main checks the queue manager name and then takes one
// of three ways: JxAdmin functions for creating, starting, stopping and the like, adminWords for
// commands that a running queue manager answers, or doPut and doGet, which connect as ordinary
// clients. Wrong usage and local errors end with status 1, while failed JX calls and refused admin
// commands end with 2.
const char* kUsage =
    "usage: jxadmin COMMAND QMGR [arguments]\n"
    "  create QMGR | delete QMGR | start QMGR | stop QMGR | quiesce QMGR [--wait] | status QMGR\n"
    "  define QMGR local|model QUEUE [maxdepth=N] [maxmsgl=N] [defpsist=0|1] [defprty=0..9]\n"
    "         [deftype=temporary|permanent] [replace=yes]\n"
    "  delete-queue QMGR QUEUE | list QMGR\n"
    "  put QMGR QUEUE [--data TEXT | --file PATH] [--msgid HEX] [--correlid HEX] [--format NAME]\n"
    "         [--type N] [--report N] [--replyq Q] [--replyqmgr QM] [--persistent | --nonpersistent]\n"
    "         [--priority N] [--expiry N] [--ccsid N] [--encoding N] [--userid ID]\n"
    "  get QMGR QUEUE [--wait MS] [--msgid HEX] [--correlid HEX] [--count N] [--out PATH]\n"
    "  browse QMGR QUEUE [--count N]\n"
    "  fail QMGR KIND QUEUE|* COUNT REASON [--cc N]   (KIND: conn disc open close get put put1\n"
    "         inq cmit back any; COUNT -1: until cleared)\n"
    "  delay QMGR KIND QUEUE|* COUNT MS | clear-faults QMGR | break QMGR [--quiesce]\n"
    "Data directory: JX_DATA_DIR (default $ZVX_RUN_DIR/jx or ./run/jx).\n";

int usage() {
  std::fputs(kUsage, stderr);
  return 1;
}

int fail(const std::string& text) {
  std::fprintf(stderr, "jxadmin: %s\n", text.c_str());
  return 1;
}

int callFailed(const char* what, JXLONG cc, JXLONG rc) {
  std::fprintf(stderr, "jxadmin: %s failed: completion code %d, reason %d\n", what, cc, rc);
  return 2;
}

// The whole string must be a decimal number: "12x" and the empty string are refused, and "010" is
// ten. errno is cleared first because strtol sets it only on failure.
bool toLong(const std::string& s, long* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(s.c_str(), &end, 10);
  if (errno || !end || *end) return false;
  *out = v;
  return true;
}

// The output is zeroed first, so short input fills from the left: "A1B2" gives the bytes A1 and B2
// followed by zeros. The word "none" gives all zeros, and an odd number of digits or more than n
// bytes is refused.
bool parseHex(const std::string& s, JXBYTE* out, size_t n) {
  std::memset(out, 0, n);
  if (s == "none") return true;
  if (s.size() > 2 * n || s.size() % 2) return false;
  for (size_t i = 0; i < s.size() / 2; ++i) {
    unsigned v;
    if (std::sscanf(s.c_str() + 2 * i, "%2x", &v) != 1) return false;
    out[i] = static_cast<JXBYTE>(v);
  }
  return true;
}

std::string hex(const JXBYTE* p, size_t n) {
  std::string out;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02X", p[i]);
    out += b;
  }
  return out;
}

// Stops at the first NUL or after n characters, because a full field has no terminator.
std::string field(const char* p, size_t n) { return std::string(p, strnlen(p, n)); }

// Fills the rest with blanks and writes no terminator: "ABC" in a width of 8 is followed by five
// blanks. Longer values are cut to the width.
void padField(char* field, size_t width, const std::string& v) {
  size_t n = v.size() < width ? v.size() : width;
  std::memcpy(field, v.data(), n);
  std::memset(field + n, ' ', width - n);
}

// The same cut as padField but filled with NULs; a value as long as the field leaves no
// terminator.
void nulField(char* field, size_t width, const std::string& v) {
  size_t n = v.size() < width ? v.size() : width;
  std::memcpy(field, v.data(), n);
  std::memset(field + n, 0, width - n);
}

// Options "--key value" and flags "--key".
struct Options {
  std::map<std::string, std::string> values;
  std::vector<std::string> flags;
  bool has(const std::string& k) const { return values.count(k) != 0; }
  bool flag(const std::string& k) const {
    for (auto& f : flags)
      if (f == k) return true;
    return false;
  }
};

// Takes one word at a time, and an option with a value also consumes the next word, whatever it
// looks like. The first word that fits neither list is reported and ends the parse.
bool parseOptions(int argc, char** argv, int start, const std::vector<std::string>& withValue,
                  const std::vector<std::string>& bare, Options* o) {
  for (int i = start; i < argc; ++i) {
    std::string a = argv[i];
    bool known = false;
    for (auto& k : withValue)
      if (a == k && i + 1 < argc) {
        // An option given twice keeps its last value.
        o->values[k] = argv[++i];
        known = true;
        break;
      }
    if (known) continue;
    for (auto& k : bare)
      if (a == k) {
        o->flags.push_back(k);
        known = true;
      }
    if (!known) {
      std::fprintf(stderr, "jxadmin: unexpected argument %s\n", a.c_str());
      return false;
    }
  }
  return true;
}

// data must hold at least returned bytes; length is only printed.
void printMessage(int n, const JXMD& md, const char* data, JXLONG returned, JXLONG length) {
  std::printf("Message %d\n", n);
  std::printf("  MsgId: %s\n", hex(md.MsgId, JX_MSG_ID_LENGTH).c_str());
  std::printf("  CorrelId: %s\n", hex(md.CorrelId, JX_CORREL_ID_LENGTH).c_str());
  std::printf("  Format: \"%s\"\n", field(md.Format, JX_FORMAT_LENGTH).c_str());
  std::printf("  MsgType: %d\n  Report: %d\n  Feedback: %d\n", md.MsgType, md.Report, md.Feedback);
  std::printf("  Persistence: %d\n  Priority: %d\n  Expiry: %d\n", md.Persistence, md.Priority, md.Expiry);
  std::printf("  Encoding: %d\n  CodedCharSetId: %d\n", md.Encoding, md.CodedCharSetId);
  std::printf("  ReplyToQ: \"%s\"\n", field(md.ReplyToQ, JX_Q_NAME_LENGTH).c_str());
  std::printf("  ReplyToQMgr: \"%s\"\n", field(md.ReplyToQMgr, JX_Q_MGR_NAME_LENGTH).c_str());
  std::printf("  UserIdentifier: \"%s\"\n", field(md.UserIdentifier, JX_USER_ID_LENGTH).c_str());
  std::printf("  PutApplType: %d\n", md.PutApplType);
  std::printf("  PutApplName: \"%s\"\n", field(md.PutApplName, JX_PUT_APPL_NAME_LENGTH).c_str());
  // Date and time are fields of eight characters each, read with a bound like the other text
  // fields.
  std::printf("  PutDate: %s\n  PutTime: %s\n", field(md.PutDate, 8).c_str(), field(md.PutTime, 8).c_str());
  std::printf("  BackoutCount: %d\n  Length: %d\n", md.BackoutCount, length);
  std::string text;
  for (JXLONG i = 0; i < returned; ++i) {
    unsigned char c = static_cast<unsigned char>(data[i]);
    // The backslash is left out of the plain characters and doubled below, so an escape in the
    // output cannot be confused with message text.
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      text += static_cast<char>(c);
    } else {
      char b[8];
      // Only the last format uses the byte, and printf ignores surplus arguments for the other
      // two. A newline prints as \n and the byte 0xE9 as \xE9.
      std::snprintf(b, sizeof b, c == '\\' ? "\\\\" : c == '\n' ? "\\n" : "\\x%02X", c);
      text += b;
    }
  }
  std::printf("  Data: %s\n", text.c_str());
}

// Appends to out instead of replacing it, so with both --data and --file the file's bytes follow
// the text.
bool readFileBounded(const std::string& path, std::string* out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    out->append(buf, static_cast<size_t>(n));
    // Checked after each block, so reading stops at most one 64 KiB block past the limit; a file
    // of exactly 100 MiB is still accepted.
    if (out->size() > 100u * 1024u * 1024u) {
      ::close(fd);
      return false;
    }
  }
  ::close(fd);
  return true;
}

// Checks and converts all options before connecting, so a bad value ends the command without
// contacting the queue manager.
int doPut(const std::string& qm, const std::string& queue, const Options& o) {
  JXMD md;
  JXPMO pmo;
  JXOD od;
  // The queue name is filled with NULs, while the descriptor fields set from options below are
  // filled with blanks.
  nulField(od.ObjectName, JX_Q_NAME_LENGTH, queue);
  std::string data;
  if (o.has("--data")) data = o.values.at("--data");
  if (o.has("--file") && !readFileBounded(o.values.at("--file"), &data)) return fail("cannot read " + o.values.at("--file"));
  if (o.has("--msgid") && !parseHex(o.values.at("--msgid"), md.MsgId, JX_MSG_ID_LENGTH)) return fail("bad --msgid");
  if (o.has("--correlid") && !parseHex(o.values.at("--correlid"), md.CorrelId, JX_CORREL_ID_LENGTH))
    return fail("bad --correlid");
  if (o.has("--format")) padField(md.Format, JX_FORMAT_LENGTH, o.values.at("--format"));
  if (o.has("--replyq")) padField(md.ReplyToQ, JX_Q_NAME_LENGTH, o.values.at("--replyq"));
  if (o.has("--replyqmgr")) padField(md.ReplyToQMgr, JX_Q_MGR_NAME_LENGTH, o.values.at("--replyqmgr"));
  // Maps each numeric option to its descriptor field; fields whose option is absent keep the value
  // JXMD starts with.
  struct {
    const char* key;
    JXLONG* target;
  } numbers[] = {{"--type", &md.MsgType},       {"--report", &md.Report}, {"--priority", &md.Priority},
                 {"--expiry", &md.Expiry},      {"--ccsid", &md.CodedCharSetId}, {"--encoding", &md.Encoding}};
  for (auto& n : numbers) {
    if (!o.has(n.key)) continue;
    long v;
    if (!toLong(o.values.at(n.key), &v)) return fail(std::string("bad ") + n.key);
    *n.target = static_cast<JXLONG>(v);
  }
  // If both flags are given, the second test wins and the message is not persistent.
  if (o.flag("--persistent")) md.Persistence = JXPER_PERSISTENT;
  if (o.flag("--nonpersistent")) md.Persistence = JXPER_NOT_PERSISTENT;
  // The ID and the option bit are set together, so the put asks for the alternate user only when
  // one was named.
  if (o.has("--userid")) {
    padField(od.AlternateUserId, JX_USER_ID_LENGTH, o.values.at("--userid"));
    pmo.Options |= JXPMO_ALTERNATE_USER_AUTHORITY;
  }
  JXHCONN h;
  JXLONG cc, rc;
  JXCONN(qm.c_str(), &h, &cc, &rc);
  if (cc == JXCC_FAILED) return callFailed("connect", cc, rc);
  JXPUT1(h, &od, &md, &pmo, static_cast<JXLONG>(data.size()), data.data(), &cc, &rc);
  // The disconnect gets codes of its own, so that those of the put survive until they are tested.
  // Testing them afterwards closes the connection on both outcomes.
  JXLONG dcc, drc;
  JXDISC(&h, &dcc, &drc);
  if (cc == JXCC_FAILED) return callFailed("put", cc, rc);
  std::printf("MsgId: %s\n", hex(md.MsgId, JX_MSG_ID_LENGTH).c_str());
  return 0;
}

// Serves both get and browse. A negative count means to go on until no message is left, which is
// the default for browse, while get takes one message.
int doGet(const std::string& qm, const std::string& queue, const Options& o, bool browse) {
  long count = browse ? -1 : 1;
  if (o.has("--count") && (!toLong(o.values.at("--count"), &count) || count == 0)) return fail("bad --count");
  long wait = 0;
  if (o.has("--wait") && (!toLong(o.values.at("--wait"), &wait) || wait < -1)) return fail("bad --wait");
  // Serves as a template: it carries the IDs to match and is copied for each call.
  JXMD match;
  JXLONG matchOptions = JXMO_NONE;
  if (o.has("--msgid")) {
    if (!parseHex(o.values.at("--msgid"), match.MsgId, JX_MSG_ID_LENGTH)) return fail("bad --msgid");
    // Set only for an ID that was given; with neither option the get is not restricted by ID.
    matchOptions |= JXMO_MATCH_MSG_ID;
  }
  if (o.has("--correlid")) {
    if (!parseHex(o.values.at("--correlid"), match.CorrelId, JX_CORREL_ID_LENGTH)) return fail("bad --correlid");
    matchOptions |= JXMO_MATCH_CORREL_ID;
  }
  JXHCONN h;
  JXLONG cc, rc;
  JXCONN(qm.c_str(), &h, &cc, &rc);
  if (cc == JXCC_FAILED) return callFailed("connect", cc, rc);
  JXOD od;
  nulField(od.ObjectName, JX_Q_NAME_LENGTH, queue);
  JXHOBJ hobj;
  JXOPEN(h, &od, browse ? JXOO_BROWSE : JXOO_INPUT_SHARED, &hobj, &cc, &rc);
  // Keeps the exit status apart from cc and rc, which the close and disconnect calls overwrite.
  int result = 0;
  if (cc == JXCC_FAILED) {
    result = callFailed("open", cc, rc);
  } else {
    std::vector<char> buffer(64 * 1024);
    int n = 0;
    std::string lastData;
    while (count < 0 || n < count) {
      // JXGET fills the descriptor with the message it returns, so reusing it would carry that
      // message's IDs into the next match. A fresh copy keeps the match as the user gave it.
      JXMD md = match;
      JXGMO gmo;
      gmo.MatchOptions = matchOptions;
      // n counts the messages printed so far, so the first browse call starts at the front and
      // later ones move on.
      gmo.Options = JXGMO_NO_SYNCPOINT | (browse ? (n == 0 ? JXGMO_BROWSE_FIRST : JXGMO_BROWSE_NEXT) : 0);
      if (!browse && wait != 0) {
        gmo.Options |= JXGMO_WAIT;
        gmo.WaitInterval = static_cast<JXLONG>(wait);
      }
      JXLONG length = 0;
      JXGET(h, hobj, &md, &gmo, static_cast<JXLONG>(buffer.size()), buffer.data(), &length, &cc, &rc);
      // length now holds the size the message needs. n is not advanced, and the larger buffer is
      // kept for the messages that follow.
      if (rc == JXRC_TRUNCATED_MSG_FAILED) {
        buffer.resize(static_cast<size_t>(length));
        continue;  // the message stays; take it with a buffer that fits
      }
      if (cc == JXCC_FAILED) {
        // Running out of messages after at least one is the normal end and leaves the status at 0.
        // With none at all, or for another reason, the call is reported as failed.
        if (rc != JXRC_NO_MSG_AVAILABLE || n == 0) result = callFailed(browse ? "browse" : "get", cc, rc);
        break;
      }
      ++n;
      printMessage(n, md, buffer.data(), length, length);
      // Overwritten on each round, so --out saves the last message only.
      lastData.assign(buffer.data(), static_cast<size_t>(length));
    }
    // With no message received the file is neither created nor emptied.
    if (o.has("--out") && n > 0) {
      const std::string& path = o.values.at("--out");
      // O_NOFOLLOW refuses a path whose last part is a symbolic link, and a newly created file is
      // accessible to its owner only.
      int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
      // A write that stores fewer bytes than asked counts as a failure too.
      if (fd < 0 || ::write(fd, lastData.data(), lastData.size()) != static_cast<ssize_t>(lastData.size()))
        result = fail("cannot write " + path);
      if (fd >= 0) ::close(fd);
    }
    JXCLOSE(h, &hobj, JXCO_NONE, &cc, &rc);
  }
  JXDISC(&h, &cc, &rc);
  return result;
}

// words must not be empty, as the first one names the command in the failure message.
int adminWords(const std::string& qm, const std::vector<std::string>& words) {
  std::string reply;
  JXLONG reason = 0;
  bool ok = JxAdmin::command(qm, words, &reply, &reason);
  // Only an empty reply is taken to mean that nothing is running; a reply that came with this
  // reason is printed as it is.
  if (!ok && reason == JXRC_Q_MGR_NOT_AVAILABLE && reply.empty())
    return fail("queue manager " + qm + " is not running");
  // The reply goes to stdout on success and to stderr on failure, with a newline added if it lacks
  // one, so scripts reading stdout see results only.
  std::fputs(reply.c_str(), ok ? stdout : stderr);
  if (!reply.empty() && reply.back() != '\n') std::fputc('\n', ok ? stdout : stderr);
  if (!ok) std::fprintf(stderr, "jxadmin: %s failed: reason %d\n", words[0].c_str(), reason);
  return ok ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  std::string cmd = argv[1], qm = argv[2];
  // Checked before any command is looked at, so the branches below can rely on a valid name.
  if (!JxEnv::validQmgrName(qm)) return fail("not a valid queue manager name: " + qm);
  std::string error;
  // Argument counts are matched exactly here and in similar branches; a surplus word falls through
  // to the usage text.
  if (cmd == "create" && argc == 3) return JxAdmin::createQmgr(qm, &error) ? 0 : fail(error);
  if (cmd == "delete" && argc == 3) return JxAdmin::deleteQmgr(qm, &error) ? 0 : fail(error);
  if (cmd == "start" && argc == 3)
    return JxAdmin::startQmgr(qm, JxAdmin::defaultServerProgram(), &error) ? 0 : fail(error);
  if (cmd == "stop" && argc == 3) return JxAdmin::stopQmgr(qm, &error) ? 0 : fail(error);
  if (cmd == "quiesce" && (argc == 3 || (argc == 4 && std::string(argv[3]) == "--wait")))
    return JxAdmin::quiesceQmgr(qm, argc == 4, &error) ? 0 : fail(error);
  if (cmd == "status" && argc == 3) {
    if (!JxAdmin::exists(qm)) return fail("queue manager " + qm + " does not exist");
    // A stopped queue manager cannot answer, so its state is printed here and counts as success.
    if (!JxAdmin::isRunning(qm)) {
      std::printf("name=%s state=stopped\n", qm.c_str());
      return 0;
    }
    return adminWords(qm, {"status"});
  }
  if (cmd == "list" && argc == 3) return adminWords(qm, {"list"});
  if (cmd == "clear-faults" && argc == 3) return adminWords(qm, {"clear-faults"});
  if (cmd == "break" && (argc == 3 || (argc == 4 && std::string(argv[3]) == "--quiesce")))
    return adminWords(qm, argc == 4 ? std::vector<std::string>{"break", "quiesce"} : std::vector<std::string>{"break"});
  // The words from the queue type onwards are passed on as typed; checking them is left to the
  // command's receiver.
  if (cmd == "define" && argc >= 5) {
    std::vector<std::string> w = {"define"};
    for (int i = 3; i < argc; ++i) w.push_back(argv[i]);
    return adminWords(qm, w);
  }
  if (cmd == "delete-queue" && argc == 4) return adminWords(qm, {"delete", argv[3]});
  // The nine-word form has --cc in front of its value, and only the value is sent, as the sixth
  // word after the reason.
  if (cmd == "fail" && (argc == 7 || (argc == 9 && std::string(argv[7]) == "--cc"))) {
    std::vector<std::string> w = {"fail", argv[3], argv[4], argv[5], argv[6]};
    if (argc == 9) w.push_back(argv[8]);
    return adminWords(qm, w);
  }
  if (cmd == "delay" && argc == 7) return adminWords(qm, {"delay", argv[3], argv[4], argv[5], argv[6]});
  // The options start at the fifth word, after the queue name, and each command accepts only its
  // own set.
  if ((cmd == "put" || cmd == "get" || cmd == "browse") && argc >= 4) {
    std::string queue = argv[3];
    if (!JxEnv::validQueueName(queue)) return fail("not a valid queue name: " + queue);
    Options o;
    if (cmd == "put") {
      if (!parseOptions(argc, argv, 4,
                        {"--data", "--file", "--msgid", "--correlid", "--format", "--type", "--report", "--replyq",
                         "--replyqmgr", "--priority", "--expiry", "--ccsid", "--encoding", "--userid"},
                        {"--persistent", "--nonpersistent"}, &o))
        return usage();
      return doPut(qm, queue, o);
    }
    if (cmd == "get") {
      if (!parseOptions(argc, argv, 4, {"--wait", "--msgid", "--correlid", "--count", "--out"}, {}, &o))
        return usage();
      return doGet(qm, queue, o, false);
    }
    // Browse knows only --count, so the wait, match and output steps in doGet have nothing to act
    // on.
    if (!parseOptions(argc, argv, 4, {"--count"}, {}, &o)) return usage();
    return doGet(qm, queue, o, true);
  }
  // Reached by unknown commands and by known ones with the wrong number of arguments.
  return usage();
}
