/*
 * Parses XML text into a tree of XmlElement by recursive descent, in one forward pass. The
 * Reader's methods share a position and a failure flag: document() skips leading comments and
 * processing instructions, element() reads the root and calls itself for children, and nothing but
 * such markup may follow. The first error is kept with its offset, and callers unwind by testing
 * the flag or a null result. The lookup methods return pointers into the tree, valid while the
 * tree lives unchanged.
 */
#include "mini_xml.h"

#include <cctype>

namespace brokersim {

// Null means the attribute is absent, which differs from a pointer to an empty value.
const std::string* XmlElement::attr(std::string_view n) const {
  for (const auto& a : attrs)
    if (a.first == n) return &a.second;
  return nullptr;
}

const XmlElement* XmlElement::child(std::string_view n) const {
  for (const auto& c : children)
    if (c->name == n) return c.get();
  return nullptr;
}

std::vector<const XmlElement*> XmlElement::childrenNamed(std::string_view n) const {
  std::vector<const XmlElement*> out;
  for (const auto& c : children)
    if (c->name == n) out.push_back(c.get());
  return out;
}

namespace {

// Bounds the recursion of element(). The root has depth 0, so 65 nested levels are read and the
// 66th is refused.
constexpr int kMaxDepth = 64;

class Reader {
 public:
  explicit Reader(std::string_view t) : text(t) {}

  std::unique_ptr<XmlElement> document(std::string& error) {
    skipProlog();
    if (!fail && (pos >= text.size() || text[pos] != '<')) setError("no root element");
    std::unique_ptr<XmlElement> root;
    if (!fail) root = element(0);
    if (!fail) {
      skipMisc();
      if (pos < text.size()) setError("content after the root element");
    }
    if (fail) {
      error = message;
      return nullptr;
    }
    return root;
  }

 private:
  void setError(const char* what) {
    // Later errors tend to follow from the first, so its message and offset are kept.
    if (fail) return;
    fail = true;
    message = std::string(what) + " at offset " + std::to_string(pos);
  }
  // substr() shortens the piece near the end of the text, so a cut-off match compares unequal. It
  // throws if pos is past the end, so pos must stay at or below text.size().
  bool startsWith(std::string_view s) const { return text.substr(pos, s.size()) == s; }
  void skipSpace() {
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
  }
  void skipPast(std::string_view end) {
    size_t at = text.find(end, pos);
    if (at == std::string_view::npos) {
      // Reported before pos moves, so the offset names the place where the markup opens.
      setError("unterminated markup");
      pos = text.size();
    } else {
      pos = at + end.size();
    }
  }
  void skipMisc() {
    for (;;) {
      skipSpace();
      if (startsWith("<?")) {
        skipPast("?>");
      } else if (startsWith("<!--")) {
        skipPast("-->");
      } else {
        return;
      }
      if (fail) return;
    }
  }
  void skipProlog() {
    skipMisc();
    // skipMisc() has already consumed comments, so "<!" here starts a declaration such as DOCTYPE.
    // Refusing it leaves no way to define further entities.
    if (startsWith("<!")) setError("document type declarations are not accepted");
  }
  static bool nameChar(char c) {
    // Bytes from 0x80 up are accepted, which lets UTF-8 names through without decoding them.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' || c == ':' ||
           (static_cast<unsigned char>(c) >= 0x80);
  }
  std::string name() {
    size_t start = pos;
    while (pos < text.size() && nameChar(text[pos])) ++pos;
    if (pos == start) setError("a name was expected");
    return std::string(text.substr(start, pos - start));
  }
  // Replaces entities in a single pass, so "&amp;lt;" becomes "&lt;" and is not decoded again.
  // Returns false for an '&' with no ';' after it and for other entities, numeric references such
  // as "&#65;" included.
  bool decode(std::string_view raw, std::string& out) {
    out.clear();
    out.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
      char c = raw[i];
      if (c != '&') {
        out += c;
        continue;
      }
      size_t semi = raw.find(';', i);
      if (semi == std::string_view::npos) return false;
      std::string_view ent = raw.substr(i + 1, semi - i - 1);
      if (ent == "amp") out += '&';
      else if (ent == "lt") out += '<';
      else if (ent == "gt") out += '>';
      else if (ent == "quot") out += '"';
      else if (ent == "apos") out += '\'';
      else return false;
      i = semi;
    }
    return true;
  }
  // Expects pos on the '<' of a start tag. On success pos is just past the element's last '>';
  // null means that setError() has been called.
  std::unique_ptr<XmlElement> element(int depth) {
    if (depth > kMaxDepth) {
      setError("elements nested too deeply");
      return nullptr;
    }
    ++pos;  // '<'
    auto e = std::make_unique<XmlElement>();
    e->name = name();
    if (fail) return nullptr;
    for (;;) {
      skipSpace();
      if (pos >= text.size()) {
        setError("unterminated start tag");
        return nullptr;
      }
      if (startsWith("/>")) {
        pos += 2;
        return e;
      }
      if (text[pos] == '>') {
        ++pos;
        break;
      }
      std::string an = name();
      if (fail) return nullptr;
      skipSpace();
      if (pos >= text.size() || text[pos] != '=') {
        setError("'=' expected");
        return nullptr;
      }
      ++pos;
      skipSpace();
      if (pos >= text.size() || (text[pos] != '"' && text[pos] != '\'')) {
        setError("quoted value expected");
        return nullptr;
      }
      char q = text[pos++];
      // The search is for the same quote that opened the value, so the other kind may appear
      // inside.
      size_t end = text.find(q, pos);
      if (end == std::string_view::npos) {
        setError("unterminated attribute value");
        return nullptr;
      }
      std::string_view raw = text.substr(pos, end - pos);
      // Tested on the undecoded text, so a value may still contain "&lt;".
      if (raw.find('<') != std::string_view::npos) {
        setError("'<' in an attribute value");
        return nullptr;
      }
      std::string value;
      if (!decode(raw, value)) {
        setError("unknown entity");
        return nullptr;
      }
      // Keeps names unique within an element, so the first match in attr() is the sole one.
      if (e->attr(an)) {
        setError("repeated attribute");
        return nullptr;
      }
      e->attrs.emplace_back(std::move(an), std::move(value));
      pos = end + 1;
    }
    // Content.
    for (;;) {
      if (pos >= text.size()) {
        setError("unterminated element");
        return nullptr;
      }
      // The end tag and comment tests must precede the plain '<' test below, which would take them
      // for child elements.
      if (startsWith("</")) {
        pos += 2;
        std::string closing = name();
        if (fail) return nullptr;
        if (closing != e->name) {
          setError("mismatched end tag");
          return nullptr;
        }
        skipSpace();
        if (pos >= text.size() || text[pos] != '>') {
          setError("'>' expected");
          return nullptr;
        }
        ++pos;
        return e;
      }
      if (startsWith("<!--")) {
        skipPast("-->");
        if (fail) return nullptr;
        continue;
      }
      // CDATA sections begin with "<!" and are refused here too.
      if (startsWith("<?") || startsWith("<!")) {
        setError("markup not accepted in content");
        return nullptr;
      }
      if (text[pos] == '<') {
        auto c = element(depth + 1);
        if (!c) return nullptr;
        e->children.push_back(std::move(c));
        continue;
      }
      // The current character is not '<', so this run has at least one character and the loop
      // advances.
      size_t next = text.find('<', pos);
      if (next == std::string_view::npos) next = text.size();
      std::string chunk;
      if (!decode(text.substr(pos, next - pos), chunk)) {
        setError("unknown entity");
        return nullptr;
      }
      // Pieces of text around children are joined: "a<b/>c" gives "ac", and the position of the
      // child among them is lost.
      e->text += chunk;
      pos = next;
    }
  }

  std::string_view text;
  size_t pos = 0;
  bool fail = false;
  std::string message;
};

}  // namespace

std::unique_ptr<XmlElement> parseXml(std::string_view text, std::string& error) {
  // The Reader only views the text, but the tree holds its own strings and may outlive it.
  Reader r(text);
  return r.document(error);
}

}  // namespace brokersim
