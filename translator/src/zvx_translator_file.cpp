// The XML parameter file: "-p" writes it from the records, "-g" reads it back
// with the translator's own tag scanner.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include <zvxfw/zow_util.h>

#include "zvx_atomic_file.h"
#include "zvx_instance_files.h"
#include "zvx_param_text.h"
#include "zvx_translator.h"

namespace {

// Left open after the name because attributes follow. Writer and reader both search for this text
// to find where the prolog ends, so it must stay in step with kRootName.
constexpr std::string_view kRootStart = "<ZvxAgent";
constexpr const char* kRootEnd = "</ZvxAgent>";
constexpr const char* kRootName = "ZvxAgent";
constexpr const char* kBrokerName = "MonitorBroker";
constexpr const char* kQmgrName = "ConnectQueueManager";
constexpr const char* kNotApplicable = "n/a";
constexpr size_t kElementNameMax = 63;
// 10239: the area less one byte for a terminator, the same bound that readHead uses.
constexpr size_t kTagTextMax = ZVX_Translator::kFileArea - 1;
// Layout: the indentation of each kind of line.
const std::string kRootAttrIndent(18, ' ');
const std::string kRootClose = std::string(21, ' ') + ">\n";
const std::string kElementIndent(6, ' ');
const std::string kChildAttrIndent(21, ' ');

void refuse(const std::string& path, const std::string& why) { ZVX_TranslatorRefuse(path, why); }

// The first bytes of a file, at most the search area without its terminator.
struct FileHead {
  // Tells a missing file from an empty one; only a file that did not open makes the writer turn to
  // the default file.
  bool opened = false;
  bool more = false;  // the file goes on past the area
  std::string bytes;
};

FileHead readHead(FILE* file) {
  FileHead head;
  head.opened = true;
  char area[ZVX_Translator::kFileArea] = {};
  size_t n = std::fread(area, 1, sizeof area - 1, file);
  head.bytes.assign(area, n);
  // A full read alone does not prove that more follows, so one further byte is tried: a file of
  // exactly 10239 bytes leaves this false. The read moves the file position, which is why
  // loadConfigFromFile seeks afterwards.
  head.more = n == sizeof area - 1 && std::fgetc(file) != EOF;
  return head;
}

FileHead readHead(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "re");
  if (!file) return FileHead();
  FileHead head = readHead(file);
  std::fclose(file);
  return head;
}

// The line break comes before the attribute, not after it, so the text that closes the tag can
// follow the last value directly.
void appendAttribute(std::string& doc, const std::string& indent, const char* name, const std::string& value) {
  doc += '\n';
  doc += indent;
  doc += name;
  doc += "=\"";
  doc += zvx_xa::escapeValue(value);
  doc += '"';
}

// An empty value is left out because a missing attribute reads back as empty. "n/a" is left out
// for these three fields only; in another field it is written like any value.
bool childAttributeWritten(const char* name, const ZOW::String& value) {
  if (!value.length()) return false;
  bool naRule = std::strcmp(name, "historicalAccountingType") == 0 || std::strcmp(name, "collectNodeData") == 0 ||
                std::strcmp(name, "persistentBrokerData") == 0;
  return !(naRule && value == kNotApplicable);
}

// The name is written even when empty, on the line of the element itself, so the loop over the
// other fields starts at 1. This relies on name being the first entry of the field table. The
// caller's close text ends the start tag, and a separate end tag always follows.
template <class Record, size_t N>
void appendElement(std::string& doc, const char* element, const Record& record,
                   const std::array<RecordField<Record>, N>& fields, const char* close) {
  doc += kElementIndent + "<" + element + " name=\"" + zvx_xa::escapeValue(record.name.str()) + "\"";
  for (size_t i = 1; i < N; ++i)
    if (childAttributeWritten(fields[i].name, record.*fields[i].member))
      appendAttribute(doc, kChildAttrIndent, fields[i].name, (record.*fields[i].member).str());
  doc += close;
  doc += kElementIndent + "</" + element + ">\n";
}

// The first value that the file cannot hold, as "record field", or empty.
template <class Record, size_t N>
std::string unwritable(const Record& record, const std::array<RecordField<Record>, N>& fields, const char* what) {
  for (const auto& f : fields)
    if (!zvx_xa::writableValue((record.*f.member).str())) return std::string(what) + " " + f.name;
  return std::string();
}

// Each attribute that names a field of the record sets it (cutField cut to cut bytes).
template <class Record, size_t N>
void storeAttributes(Record& record, const std::array<RecordField<Record>, N>& fields,
                     const std::vector<Attribute>& attributes, const char* cutField, size_t cut) {
  // An attribute that matches no field is ignored, and a repeated one overwrites the earlier
  // value.
  for (const Attribute& a : attributes) {
    for (const auto& f : fields) {
      if (std::strcmp(a.name, f.name) != 0) continue;
      std::string value = a.value;
      // The attribute is already decoded, so the cut counts real bytes and cannot split a
      // reference: "ABCDE" is stored as "ABCD" when cut is 4.
      if (cutField && std::strcmp(f.name, cutField) == 0) value = zvx_xa::utf8Prefix(value, cut);
      record.*f.member = ZOW::String(value.c_str());
    }
  }
}

}  // namespace

// The MSN is not used: the target is fileName, which an earlier step must have set. All values are
// checked and the whole document is built in memory before the file is replaced, so a refusal
// leaves the old file as it was.
int ZVX_Translator::fillConfigToFile(char*) {
  if (fileName == nullptr || fileName.length() == 0) {
    refuse(instanceName.str(), "no parameter file name for the instance");
    return kResultFile;
  }
  const std::string path = fileName.str();

  // The tests of bad.empty() below keep the first fault found, so the message names that one even
  // if later records have faults too.
  std::string bad = unwritable(agent, kZvxAgentFields, kRootName);
  for (const MonitorBroker& b : brokers)
    if (bad.empty()) bad = unwritable(b, kMonitorBrokerFields, kBrokerName);
  for (const ConnectQueueManager& q : queueManagers)
    if (bad.empty()) bad = unwritable(q, kConnectQueueManagerFields, kQmgrName);
  if (!bad.empty()) {
    refuse(path, "the value of " + bad + " is not UTF-8 or holds a control character that XML cannot hold");
    return kResultFile;
  }

  // The prolog: what stood before the root element in the old file (or the default one).
  FileHead head = readHead(path);
  if (!head.opened) {
    ZOW::String dir;
    // The file name is appended directly, so the directory text has to end with its separator.
    ZOW::Util::getTassekConfigDir(dir);
    head = readHead(dir.str() + zvx_xa::kDefaultFile);
  }
  std::string doc;
  size_t root = head.bytes.find(kRootStart);
  // Three cases: with a root element, the text before it is kept; without one in a file that ends
  // within the area, the document starts with no prolog; without one in a longer file, the write
  // is refused, since the prolog could not be carried over whole.
  if (root != std::string::npos) {
    doc = head.bytes.substr(0, root);
  } else if (head.more) {
    refuse(path, "the text before the root element of the old file is longer than " +
                     std::to_string(kFileArea - 1) + " bytes");
    return kResultFile;
  }

  doc += kRootStart;
  // The version stands on the line of the root element, so the loop starts at 1; each other value
  // gets a line of its own.
  if (agent.version.length()) doc += " version=\"" + zvx_xa::escapeValue(agent.version.str()) + "\"";
  for (size_t i = 1; i < kZvxAgentFields.size(); ++i) {
    std::string value = (agent.*kZvxAgentFields[i].member).str();
    if (value.empty()) continue;
    // The cut is repeated on writing, so the file gets at most 4 bytes however the record was
    // filled. Comparing the member pointer finds the field wherever it stands in the table.
    if (kZvxAgentFields[i].member == &ZvxAgent::agentId) value = zvx_xa::utf8Prefix(value, zvx_xa::kAgentIdBytes);
    appendAttribute(doc, kRootAttrIndent, kZvxAgentFields[i].name, value);
  }
  doc += kRootClose;
  // Records are written in list order, while loading puts each one at the front, so a list B2, B1
  // comes back as B1, B2.
  for (const MonitorBroker& b : brokers) appendElement(doc, kBrokerName, b, kMonitorBrokerFields, "  >\n");
  for (const ConnectQueueManager& q : queueManagers)
    appendElement(doc, kQmgrName, q, kConnectQueueManagerFields, ">\n");
  doc += kRootEnd;

  // Whoever runs vx_xa, the agent that reads the file can still read it.
  int rc = ZVX_ReplaceFile(path, doc, ZVX_FileOwnership::KeepExisting);
  // The return value is itself the error number for strerror; errno is not consulted.
  if (rc != 0) {
    refuse(path, std::string("cannot be written: ") + std::strerror(rc));
    return kResultFile;
  }
  return kResultOk;
}

// Works in two passes: the head of the file is checked for a root element and a forbidden prolog,
// then the file is scanned again tag by tag from the root. Records are added to those already
// held, and a fault in a later tag leaves the earlier ones in place, so the result code must be
// checked before they are used.
int ZVX_Translator::loadConfigFromFile(char* msn) {
  std::string path;
  if (int rc = resolveMsn(msn, path)) return rc;
  FILE* file = std::fopen(path.c_str(), "re");
  if (!file) {
    refuse(path, std::string("cannot be opened: ") + std::strerror(errno));
    return kResultFile;
  }
  // Closes the file on each return below. It is set up after the null test because fclose must not
  // be given a null pointer.
  struct Closer {
    FILE* f;
    ~Closer() { std::fclose(f); }
  } closer{file};

  FileHead head = readHead(file);
  size_t root = head.bytes.find(kRootStart);
  if (root == std::string::npos) {
    refuse(path, head.more ? "no root element within its first " + std::to_string(kFileArea - 1) + " bytes"
                           : "no root element");
    return kResultBadTag;
  }
  // The scan starts at the root element, so it would not see a declaration before it; this test
  // covers that part.
  std::string_view prolog(head.bytes.data(), root);
  if (prolog.find("<!DOCTYPE") != std::string_view::npos || prolog.find("<!ENTITY") != std::string_view::npos) {
    refuse(path, "a document type declaration or entity is not allowed");
    return kResultBadTag;
  }
  // The head was read from the start of the file, so the index of the root in it is also its file
  // offset.
  if (std::fseek(file, static_cast<long>(root), SEEK_SET) != 0) {
    refuse(path, std::string("cannot be read: ") + std::strerror(errno));
    return kResultFile;
  }

  bool rootSeen = false;
  for (;;) {
    // An int, not a char, so that the end of the file stays distinct from the byte 0xFF.
    int c;
    while ((c = std::fgetc(file)) != EOF && c != '<') {
    }
    if (c == EOF) break;
    std::string tag;
    bool closed = false;
    while ((c = std::fgetc(file)) != EOF) {
      // The first ">" ends the tag even between quotes, so a value has to carry it as &gt;, as
      // escapeValue writes it.
      if (c == '>') {
        closed = true;
        break;
      }
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        // Drops leading white space and folds each run to one blank, inside values too; this is
        // why the writer turns a second blank into a reference.
        if (tag.empty() || tag.back() == ' ') continue;
        c = ' ';
      }
      // The limit applies to the folded text, so indentation and line breaks hardly count towards
      // it.
      if (tag.size() >= kTagTextMax) {
        refuse(path, "a tag longer than " + std::to_string(kTagTextMax) + " characters");
        return kResultBadTag;
      }
      tag += static_cast<char>(c);
    }
    if (!closed) {
      // A last "<" with nothing but white space after it ends the scan quietly; a tag that had
      // begun is an error, as the file may be cut short.
      if (tag.empty()) break;
      refuse(path, "the file ends inside a tag");
      return kResultBadTag;
    }
    // End tags are skipped unchecked: the scan keeps no nesting, so broker and queue-manager
    // elements are taken at any depth.
    if (tag.empty() || tag[0] == '/' || tag[0] == '?') continue;
    if (tag[0] == '!') {
      if (tag.rfind("!DOCTYPE", 0) == 0 || tag.rfind("!ENTITY", 0) == 0) {
        refuse(path, "a document type declaration or entity is not allowed");
        return kResultBadTag;
      }
      continue;  // a comment or other declaration
    }
    // Handles the empty-element form, such as <MonitorBroker name="B1"/>. A tag that begins with
    // "/" is already gone, so at least one character remains.
    if (tag.back() == '/') tag.pop_back();
    size_t blank = tag.find(' ');
    std::string element = tag.substr(0, blank);
    if (element.size() > kElementNameMax) {
      refuse(path, "an element name of 64 characters or more");
      return kResultBadTag;
    }
    // Only the first root element sets the agent record; a second one is skipped like an unknown
    // element.
    bool isRoot = element == kRootName && !rootSeen;
    bool isBroker = element == kBrokerName;
    bool isQmgr = element == kQmgrName;
    if (!isRoot && !isBroker && !isQmgr) continue;
    std::vector<Attribute> attributes;
    if (blank != std::string::npos) {
      // The text passed on starts at the blank after the element name. A non-null reason refuses
      // the file before any attribute of this tag is stored.
      if (const char* why = getAttrs(tag.c_str() + blank, attributes)) {
        refuse(path, std::string("<") + element + ">: " + why);
        return kResultBadTag;
      }
    }
    if (isRoot) {
      rootSeen = true;
      storeAttributes(agent, kZvxAgentFields, attributes, "agentId", zvx_xa::kAgentIdBytes);
    } else if (isBroker) {
      // The reference stays valid while the fields are filled, since list nodes do not move.
      MonitorBroker& b = brokers.emplace_front();
      initMonitorBroker(&b);
      storeAttributes(b, kMonitorBrokerFields, attributes, nullptr, 0);
    } else {
      ConnectQueueManager& q = queueManagers.emplace_front();
      initConnectQueueManager(&q);
      storeAttributes(q, kConnectQueueManagerFields, attributes, nullptr, 0);
    }
  }
  // fgetc returns EOF for a read error as well as for the end, so only this test keeps a half-read
  // file from passing as complete.
  if (std::ferror(file)) {
    refuse(path, std::string("cannot be read: ") + std::strerror(errno));
    return kResultFile;
  }
  return kResultOk;
}
