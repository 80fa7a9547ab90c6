// Managed system names (MSN) and the instance parameter files they select in
// the framework configuration directory: "zvx.xml" for the default instance,
// <short host>_vx_<instance>.xml for a named one.
#pragma once
#include <cstdio>
#include <string>

namespace zvx_xa {

// Longest MSN field: 63 bytes (an area of 64).
constexpr size_t kMsnFieldMax = 63;
// An agent identifier holds at most 4 bytes.
constexpr size_t kAgentIdBytes = 4;
constexpr const char* kDefaultFile = "zvx.xml";
constexpr const char* kBackupFile = "zvxbkup.xml";
constexpr const char* kInstanceMark = "_vx_";
constexpr const char* kXmlSuffix = ".xml";
constexpr const char* kNodeType = "ZVXA";

struct Msn {
  bool valid = false;    // one of the two forms
  bool named = false;    // named-instance form
  std::string instance;  // the instance field (empty for the default form)
};
// Fields split at ":" with empty ones dropped; "host:ZVXA" is the default form,
// "inst:host:ZVXA[:...]" the named form. A field over 63 bytes matches nothing.
Msn parseMsn(const char* msn);

// The node name up to its first "." (whole when it has none or starts with one).
std::string shortHostName(const std::string& nodeName);
// The short name of the local host's node name (uname).
std::string localShortHostName();

// False for a name that could leave the directory: "/", "..", control characters.
bool safeInstanceName(const std::string& name);

// Whether a directory entry is a candidate for the form, with its instance name.
// Default form: only "zvx.xml". Named form: <host>_vx_*.xml with a safe name.
bool candidateFile(const std::string& entry, const std::string& host, bool named, std::string* instanceName);

// The agentId attribute of a file found line by line (lines of at most 255
// characters, blanks removed), decoded and cut to 4 bytes; empty without one.
std::string findAgentId(FILE* file);

// At most limit bytes of a UTF-8 text, not splitting a character.
std::string utf8Prefix(const std::string& text, size_t limit);

}  // namespace zvx_xa
