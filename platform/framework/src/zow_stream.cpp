// The configuration stream's parser and writer (format: README.md,
// "Configuration stream").
#include <cstring>
#include <string>
#include <string_view>

#include <zvxfw/zow_stream.h>

namespace ZOW {

namespace {

// Converts between configuration text and an AgentConfig. The parser reads line by line into a
// model of its own, with the current instance and section as its only context, and copies the
// result into the caller's model once the whole text is accepted and no instance name clashes. The
// writer walks instances, sections and entries in order and hands over its text only when all of
// it could be written. Both directions share one set of name characters and matching escapes.
constexpr std::string_view kInstanceKeyword = "instance";
constexpr const char* kHeader = "# zvx configuration stream\n";

// Explicit ranges keep the set independent of the locale, and bytes above 0x7F are never name
// characters.
bool isNameChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.';
}

// The writer checks names with this because they are written without quotes. An empty name is
// refused, as the parser could not read it back.
bool isName(const std::string& text) {
  if (text.empty()) return false;
  for (unsigned char c : text)
    if (!isNameChar(c)) return false;
  return true;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Gives 0 to 15, or -1 for anything else; both cases are accepted, so 'b' and 'B' are 11.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One line of the stream, read left to right.
class LineReader {
 public:
  // Only a view is kept, so the line's bytes must outlive the reader.
  explicit LineReader(std::string_view line) : line_(line) {}

  void skipBlanks() {
    while (pos_ < line_.size() && isBlank(line_[pos_])) ++pos_;
  }
  bool atEnd() const { return pos_ >= line_.size(); }
  char peek() const { return atEnd() ? '\0' : line_[pos_]; }
  bool take(char c) {
    // peek gives NUL at the end of the line, so the atEnd test keeps a request for NUL from
    // matching there and moving past the end.
    if (peek() != c || atEnd()) return false;
    ++pos_;
    return true;
  }
  // Returns an empty string without moving when no name character comes next, and callers treat
  // that as an error.
  std::string name() {
    size_t start = pos_;
    while (pos_ < line_.size() && isNameChar(static_cast<unsigned char>(line_[pos_]))) ++pos_;
    return std::string(line_.substr(start, pos_ - start));
  }
  // Quoted text with its escapes; false with the reason in error.
  bool quoted(String& out, std::string& error) {
    if (!take('"')) {
      error = "a double-quoted text expected";
      return false;
    }
    // Collected aside, so out changes only when the closing quote is reached.
    std::string text;
    while (!atEnd()) {
      char c = line_[pos_++];
      if (c == '"') {
        out = String(text.data(), text.size());
        return true;
      }
      unsigned char u = static_cast<unsigned char>(c);
      // A raw tab is accepted, and so are bytes from 0x80 up, which pass through unchanged.
      if ((u < 0x20 && c != '\t') || u == 0x7F) {
        error = "a control character in quoted text (write it as an escape)";
        return false;
      }
      if (c != '\\') {
        text += c;
        continue;
      }
      // A backslash as the last character has nothing to escape, so it ends in the error for a
      // missing closing quote.
      if (atEnd()) break;
      char e = line_[pos_++];
      switch (e) {
        case '\\': text += '\\'; break;
        case '"': text += '"'; break;
        case 'n': text += '\n'; break;
        case 'r': text += '\r'; break;
        case 't': text += '\t'; break;
        case 'x': {
          // Each digit is read only if the line still has it. For \x41 the digits are 4 and 1,
          // giving 4 * 16 + 1 = 65, the letter A.
          int hi = pos_ < line_.size() ? hexDigit(line_[pos_]) : -1;
          int lo = pos_ + 1 < line_.size() ? hexDigit(line_[pos_ + 1]) : -1;
          if (hi < 0 || lo < 0) {
            error = "\\x needs two hexadecimal digits";
            return false;
          }
          // A NUL is refused in escaped form as well as raw, matching the writer, which will not
          // write one.
          if (hi == 0 && lo == 0) {
            error = "\\x00 is not allowed";
            return false;
          }
          text += static_cast<char>(hi * 16 + lo);
          pos_ += 2;
          break;
        }
        default:
          // Only a name character is repeated in the message; others appear as "?", so control
          // bytes do not reach the error text.
          error = std::string("unknown escape \\") + (isNameChar(static_cast<unsigned char>(e)) ? std::string(1, e) : "?");
          return false;
      }
    }
    error = "quoted text without its closing double quote";
    return false;
  }

 private:
  std::string_view line_;
  size_t pos_ = 0;
};

// None of the instance names may exist in the target yet, because createInstance returns null for
// a duplicate and the result is used unchecked. The parser makes sure of this before it calls.
void copyInto(const AgentConfig& from, AgentConfig& to) {
  Array<String> names = from.getInstanceNames();
  for (unsigned i = 0; i < names.size(); ++i) {
    InstanceConfig* source = from.getInstance(names[i]);
    InstanceConfig* target = to.createInstance(names[i]);
    for (unsigned s = 0; s < source->getNumSections(); ++s) {
      const ConfigSection* section = source->getSection(s);
      ConfigSection* copy = target->addSection(section->getName());
      // Copied only when given, so that a section without an ID stays different from one with an
      // empty ID.
      if (section->getID().hasValue()) copy->setID(section->getID());
      for (const auto& e : section->entries()) copy->writeEntry(e.key, e.value);
    }
  }
}

}  // namespace

// On failure the model is untouched, errorText_ holds the reason and errorLine_ the line counted
// from 1, or 0 when the fault belongs to no single line.
bool ConfigParser::parseConfigFromStream(const String& text, AgentConfig& model) {
  errorLine_ = 0;
  errorText_.clear();
  AgentConfig parsed;
  InstanceConfig* instance = nullptr;
  ConfigSection* section = nullptr;
  const std::string& all = text.str();
  int lineNumber = 0;
  auto fail = [&](const std::string& why) {
    errorLine_ = lineNumber;
    errorText_ = why;
    return false;
  };

  size_t start = 0;
  // A newline at the very end does not start another line: "a\n" is one line and "a\nb" is two.
  while (start < all.size()) {
    ++lineNumber;
    size_t end = all.find('\n', start);
    if (end == std::string::npos) end = all.size();
    std::string_view line(all.data() + start, end - start);
    start = end + 1;
    // Accepts CRLF line ends. The CR is removed before the length check and so does not count
    // towards the limit.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > kMaxRecordBytes)
      return fail("a line longer than " + std::to_string(kMaxRecordBytes) + " bytes");
    if (line.find('\0') != std::string_view::npos) return fail("a NUL byte");

    LineReader r(line);
    r.skipBlanks();
    if (r.atEnd() || r.peek() == '#') continue;

    std::string error;
    if (r.take('[')) {
      if (!instance) return fail("a section before the first instance line");
      r.skipBlanks();
      std::string name = r.name();
      if (name.empty()) return fail("a section name expected after \"[\"");
      r.skipBlanks();
      String id;
      // The ID is optional, so both [Name] and [Name "id"] are accepted, and even "" counts as an
      // ID given.
      bool hasId = r.peek() == '"';
      if (hasId && !r.quoted(id, error)) return fail(error);
      r.skipBlanks();
      if (!r.take(']')) return fail("\"]\" expected at the end of the section line");
      r.skipBlanks();
      if (!r.atEnd()) return fail("text after \"]\"");
      section = instance->addSection(String(name.c_str()));
      if (hasId) section->setID(id);
      continue;
    }

    std::string word = r.name();
    if (word.empty()) return fail("an instance line, a section line or an entry expected");
    r.skipBlanks();
    // The quote decides the meaning: instance "A" opens an instance, while instance = "A" is an
    // ordinary entry whose key happens to be that word.
    if (word == kInstanceKeyword && r.peek() == '"') {
      String name;
      if (!r.quoted(name, error)) return fail(error);
      r.skipBlanks();
      if (!r.atEnd()) return fail("text after the instance name");
      instance = parsed.createInstance(name);
      if (!instance) return fail("an instance name given twice");
      // Without this, entries following the new instance line would land in the last section of
      // the previous instance.
      section = nullptr;
      continue;
    }
    if (!r.take('=')) return fail("\"=\" expected after the key");
    if (!section) return fail("an entry before the first section line");
    r.skipBlanks();
    String value;
    if (!r.quoted(value, error)) return fail(error);
    r.skipBlanks();
    if (!r.atEnd()) return fail("text after the value's closing double quote");
    String key(word.c_str());
    String ignored;
    // writeEntry appends without looking for the key, so uniqueness within a section depends on
    // this check.
    if (section->getEntryValue(key, ignored)) return fail("a key given twice in one section");
    section->writeEntry(key, value);
  }

  // All names are checked before the first copy, so a clash on a later instance cannot leave the
  // model half extended.
  Array<String> names = parsed.getInstanceNames();
  for (unsigned i = 0; i < names.size(); ++i)
    if (model.getInstance(names[i])) {
      errorLine_ = 0;
      errorText_ = "an instance that the model already holds";
      return false;
    }
  copyInto(parsed, model);
  return true;
}

namespace {

// Appends text as a quoted text of the format; false on a NUL byte.
bool appendQuoted(std::string& out, const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  out += '"';
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    // Each short escape here has its counterpart in LineReader::quoted. On false, out already
    // holds part of the text, and the caller has to discard it.
    switch (c) {
      case '\0': return false;
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (u < 0x20 || u == 0x7F) {
          // Always two digits, as the parser demands: 0x1B gives 1 and then B, written as \x1B.
          out += "\\x";
          out += kHex[u >> 4];
          out += kHex[u & 0x0F];
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return true;
}

}  // namespace

// Returns false for a NUL in any quoted text and for a section name or key that could not be
// written unquoted; out then keeps its old value.
bool ConfigWriter::writeStream(const AgentConfig& model, String& out) const {
  std::string text;
  if (withHeader_) text += kHeader;
  Array<String> names = model.getInstanceNames();
  for (unsigned i = 0; i < names.size(); ++i) {
    const InstanceConfig* instance = model.getInstance(names[i]);
    text += kInstanceKeyword;
    text += ' ';
    if (!appendQuoted(text, names[i].str())) return false;
    text += '\n';
    for (unsigned s = 0; s < instance->getNumSections(); ++s) {
      const ConfigSection* section = instance->getSection(s);
      if (!isName(section->getName().str())) return false;
      text += '[';
      text += section->getName().str();
      // An ID that is given but empty is written as "", which the parser reads back as given.
      if (section->getID().hasValue()) {
        text += ' ';
        if (!appendQuoted(text, section->getID().str())) return false;
      }
      text += "]\n";
      for (const auto& e : section->entries()) {
        if (!isName(e.key.str())) return false;
        text += e.key.str();
        text += " = ";
        if (!appendQuoted(text, e.value.str())) return false;
        text += '\n';
      }
    }
  }
  out = String(text.data(), text.size());
  return true;
}

}  // namespace ZOW
