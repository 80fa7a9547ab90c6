// RFH2 publish/subscribe messages and broker reply texts.
#include <algorithm>
#include <cstring>

#include "brokersim_responder.h"

namespace brokersim {

namespace {

// Reads and builds messages made of a 36-byte fixed header, name/value folders that each follow
// their own 4-byte length, and a body. parsePubSubCommand walks the folders and picks values out
// by plain text search, without an XML parser; rfh2Message wraps a folder text, such as
// responseFolder or publicationFolder returns, for the opposite direction. The broker replies are
// bare XML texts without that header. The functions share no state but constants, so they can be
// called in any order.
constexpr uint32_t kFixedLength = 36;
constexpr uint32_t kStrucLengthAt = 8;
constexpr int32_t kHeaderEncoding = 546;
constexpr int32_t kHeaderCcsid = -2;
constexpr int32_t kNameValueCcsid = 1208;

void putInt(std::string& out, int32_t v) { out.append(reinterpret_cast<const char*>(&v), sizeof v); }

// The caller must have checked that four bytes exist at this offset. memcpy is used because the
// offset need not be aligned; reversed swaps the bytes, so 0x24000000 becomes 36.
uint32_t getInt(const std::string& data, size_t at, bool reversed) {
  uint32_t v;
  std::memcpy(&v, data.data() + at, sizeof v);
  if (reversed) v = ((v & 0xFFu) << 24) | ((v & 0xFF00u) << 8) | ((v >> 8) & 0xFF00u) | (v >> 24);
  return v;
}

// Works in one pass and does not rescan what it wrote, so "&amp;lt;" becomes "&lt;" and not "<".
// An "&" that starts none of the five entities is copied as it is.
std::string unescape(const std::string& text) {
  static const struct {
    const char* entity;
    char c;
  } kEntities[] = {{"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  for (size_t i = 0; i < text.size();) {
    bool replaced = false;
    if (text[i] == '&') {
      for (const auto& e : kEntities) {
        size_t n = std::strlen(e.entity);
        if (text.compare(i, n, e.entity) == 0) {
          out += e.c;
          i += n;
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

// The texts of every <tag>...</tag> of folder, in order.
std::vector<std::string> elements(const std::string& folder, const std::string& tag) {
  std::vector<std::string> out;
  const std::string open = "<" + tag + ">";
  const std::string close = "</" + tag + ">";
  size_t pos = 0;
  for (;;) {
    // Only the bare tag is found, not one with attributes. An element without its closing tag ends
    // the search, and those found before it are kept.
    size_t start = folder.find(open, pos);
    if (start == std::string::npos) break;
    start += open.size();
    size_t end = folder.find(close, start);
    if (end == std::string::npos) break;
    out.push_back(unescape(folder.substr(start, end - start)));
    pos = end + close.size();
  }
  return out;
}

}  // namespace

std::string xmlEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

void xmlAttribute(std::string& s, const char* name, const std::string& value) {
  s += ' ';
  s += name;
  s += "=\"";
  s += xmlEscape(value);
  s += '"';
}

std::string rfh2Message(const std::string& folder, const std::string& body) {
  // The folder is filled with blanks to a multiple of four bytes, and the padding counts in both
  // lengths written below.
  std::string padded = folder;
  while (padded.size() % 4) padded += ' ';
  std::string out = "RFH ";
  putInt(out, 2);
  // Counts the header and folder but not the body: a folder of 10 characters is padded to 12,
  // giving 36 + 4 + 12 = 52.
  putInt(out, static_cast<int32_t>(kFixedLength + 4 + padded.size()));
  putInt(out, kHeaderEncoding);
  putInt(out, kHeaderCcsid);
  out += body.empty() ? JXFMT_NONE : JXFMT_XML;
  putInt(out, 0);
  putInt(out, kNameValueCcsid);
  putInt(out, static_cast<int32_t>(padded.size()));
  out += padded;
  out += body;
  return out;
}

// Every early return leaves valid as PubSubCommand initialises it; it is set to true only once a
// command has been found.
PubSubCommand parsePubSubCommand(const std::string& data, JXLONG encoding) {
  PubSubCommand cmd;
  if (data.size() < kFixedLength || data.compare(0, 4, "RFH ") != 0) return cmd;
  // The header's integers are in the sender's byte order, which the encoding passed in tells.
  bool reversed = (encoding & JXENC_INTEGER_MASK) != (JXENC_NATIVE & JXENC_INTEGER_MASK);
  uint32_t strucLength = getInt(data, kStrucLengthAt, reversed);
  if (strucLength < kFixedLength || strucLength > data.size()) return cmd;
  uint32_t limit = strucLength - kFixedLength;
  uint32_t consumed = 0;
  std::string folder;
  while (consumed < limit) {
    if (limit - consumed < 4) return cmd;
    uint32_t n = getInt(data, kFixedLength + consumed, reversed);
    // The check above ensures that four bytes remain, so this subtraction cannot wrap; adding n to
    // consumed instead could overflow for a huge n.
    if (n > limit - consumed - 4) return cmd;
    std::string text = data.substr(kFixedLength + consumed + 4, n);
    // Other folders are skipped, and if several start with this tag the last one is used.
    if (text.compare(0, 5, "<psc>") == 0) folder = text;
    consumed += n + 4;
  }
  if (folder.empty()) return cmd;
  std::vector<std::string> commands = elements(folder, "Command");
  if (commands.empty()) return cmd;
  cmd.command = commands.front();
  cmd.topics = elements(folder, "Topic");
  cmd.options = elements(folder, "RegOpt");
  cmd.valid = true;
  return cmd;
}

bool PubSubCommand::hasOption(const std::string& option) const {
  return std::find(options.begin(), options.end(), option) != options.end();
}

std::string responseFolder(const std::string& completion, int reason) {
  std::string out = "<pscr><Completion>" + xmlEscape(completion) + "</Completion>";
  if (reason) out += "<Response><Reason>" + std::to_string(reason) + "</Reason></Response>";
  return out + "</pscr>";
}

std::string publicationFolder(const std::string& topic, bool retained) {
  std::string out = "<psc><Command>Publish</Command><Topic>" + xmlEscape(topic) + "</Topic>";
  if (retained) out += "<PubOpt>IsRetainedPub</PubOpt>";
  return out + "</psc>";
}

std::string successReply() { return "<Broker><OverallCompletionCode result=\"success\"/></Broker>"; }

std::string failureReply(int number) {
  return "<Broker><OverallCompletionCode result=\"failure\"><LogEntry number=\"" + std::to_string(number) +
         "\"/></OverallCompletionCode></Broker>";
}

std::string oversizeReply(size_t bytes) {
  const std::string head = "<Broker><OverallCompletionCode result=\"success\"/><!--";
  const std::string tail = "--></Broker>";
  // The filler makes the reply exactly the requested size: the frame takes 65 characters, so 100
  // bytes need 35 of filler. A request smaller than the frame returns the frame alone.
  size_t fill = bytes > head.size() + tail.size() ? bytes - head.size() - tail.size() : 0;
  return head + std::string(fill, 'x') + tail;
}

// Compares level by level: "+" stands for exactly one level, and a final "#" for all remaining
// ones. "a/+/c" matches "a/b/c" but not "a/b/d/c".
bool topicMatches(const std::string& pattern, const std::string& topic) {
  auto split = [](const std::string& s) {
    std::vector<std::string> levels;
    size_t start = 0;
    for (;;) {
      size_t slash = s.find('/', start);
      levels.push_back(s.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
    return levels;
  };
  std::vector<std::string> p = split(pattern), t = split(topic);
  for (size_t i = 0; i < p.size(); ++i) {
    // Tested before the topic's length, so that "a/#" also matches "a" itself. A "#" before the
    // last level is compared as ordinary text.
    if (p[i] == "#" && i + 1 == p.size()) return true;
    if (i >= t.size()) return false;
    if (p[i] != "+" && p[i] != t[i]) return false;
  }
  // The pattern is used up here, so a topic with further levels does not match.
  return p.size() == t.size();
}

}  // namespace brokersim
