// Managed system names and the instance files they select.
#include <sys/utsname.h>

#include <cstring>
#include <vector>

#include "zvx_instance_files.h"
#include "zvx_param_text.h"

namespace zvx_xa {

namespace {

constexpr int kAgentIdLine = 256;  // lines are read 255 characters at a time
constexpr const char* kAgentIdName = "agentId";

// The length test comes first because the unsigned subtraction would wrap for a text shorter than
// the tail.
bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

// "db1:hostA:ZVXA" splits into three fields and yields the named form with instance "db1";
// ":hostA::ZVXA" loses its empty fields and is the default form. A null MSN gives an invalid
// result. The host field is not compared with the local host here.
Msn parseMsn(const char* msn) {
  Msn result;
  if (!msn) return result;
  std::vector<std::string> fields;
  std::string field;
  for (const char* p = msn;; ++p) {
    // The terminator counts as a separator too, so the last field is stored before the loop ends.
    if (*p == ':' || *p == '\0') {
      if (!field.empty()) fields.push_back(field);
      field.clear();
      if (*p == '\0') break;
    } else {
      field += *p;
    }
  }
  // Each field is measured, also those after the node type, so an overlong fourth field makes the
  // whole MSN invalid.
  for (const std::string& f : fields)
    if (f.size() > kMsnFieldMax) return result;
  if (fields.size() == 2 && fields[1] == kNodeType) {
    result.valid = true;
  } else if (fields.size() >= 3 && fields[2] == kNodeType) {
    result.valid = true;
    result.named = true;
    result.instance = fields[0];
  }
  return result;
}

std::string shortHostName(const std::string& nodeName) {
  size_t dot = nodeName.find('.');
  if (dot == std::string::npos || dot == 0) return nodeName;
  return nodeName.substr(0, dot);
}

std::string localShortHostName() {
  struct utsname u;
  // An empty host makes candidateFile refuse the named form, so a failed uname matches no named
  // instance.
  if (uname(&u) != 0) return std::string();
  return shortHostName(u.nodename);
}

// An empty name passes, and ".." is refused anywhere, so "a..b" fails too.
bool safeInstanceName(const std::string& name) {
  if (name.find('/') != std::string::npos || name.find("..") != std::string::npos) return false;
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return false;
  }
  return true;
}

bool candidateFile(const std::string& entry, const std::string& host, bool named, std::string* instanceName) {
  if (!named) {
    if (entry != kDefaultFile) return false;
    if (instanceName) instanceName->clear();
    return true;
  }
  if (!endsWith(entry, kXmlSuffix)) return false;
  std::string base = entry.substr(0, entry.size() - std::strlen(kXmlSuffix));
  std::string prefix = host + kInstanceMark;
  if (host.empty() || base.compare(0, prefix.size(), prefix) != 0 || base.size() < prefix.size()) return false;
  std::string instance = base.substr(prefix.size());
  size_t mark = base.rfind('#');
  // With a "#" in the name, the instance starts two characters after the last one:
  // "hostA_vx_x#1abc.xml" gives "abc". If nothing follows there, the instance is empty and the
  // entry still counts as a candidate.
  if (mark != std::string::npos) instance = mark + 2 < base.size() ? base.substr(mark + 2) : std::string();
  if (!safeInstanceName(instance)) return false;
  if (instanceName) *instanceName = instance;
  return true;
}

std::string findAgentId(FILE* file) {
  char line[kAgentIdLine];
  while (std::fgets(line, sizeof line, file)) {
    std::string text;
    for (const char* p = line; *p; ++p)
      if (*p != '\n' && *p != ' ' && *p != '\t') text += *p;
    // The name must stand alone: at the start, or after a double quote or "=".
    size_t at = 0;
    const size_t n = std::strlen(kAgentIdName);
    // Blanks are already gone, so version="1" agentId="AB" reads version="1"agentId="AB" and the
    // character before the name is a closing quote. Longer names that merely contain agentId are
    // stepped over.
    while ((at = text.find(kAgentIdName, at)) != std::string::npos) {
      bool startsPiece = at == 0 || text[at - 1] == '"' || text[at - 1] == '=';
      size_t after = at + n;
      bool endsPiece = after == text.size() || text[after] == '"' || text[after] == '=';
      if (!startsPiece || !endsPiece) {
        at = after;
        continue;
      }
      // The value stands between its own quotes after the "="; without them,
      // the next piece of the line.
      size_t p = after;
      while (p < text.size() && text[p] == '=') ++p;
      std::string raw;
      if (p < text.size() && text[p] == '"') {
        size_t close = text.find('"', p + 1);
        raw = text.substr(p + 1, close == std::string::npos ? std::string::npos : close - p - 1);
      } else {
        size_t end = text.find_first_of("\"=", p);
        raw = text.substr(p, end == std::string::npos ? std::string::npos : end - p);
      }
      std::string value;
      // A value that cannot be decoded is used as it stands rather than dropped.
      if (!decodeValue(raw, value)) value = raw;
      return utf8Prefix(value, kAgentIdBytes);
    }
  }
  return std::string();
}

std::string utf8Prefix(const std::string& text, size_t limit) {
  if (text.size() <= limit) return text;
  // text[n] is the first byte left out; while it is a continuation byte, the cut lies inside a
  // character and moves back. With limit 4 and the bytes 61 62 63 C3 A9, text[4] is A9, so n drops
  // to 3 and "abc" remains.
  size_t n = limit;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}

}  // namespace zvx_xa
