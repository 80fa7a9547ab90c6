// A small, strict reader of the XML the simulated broker receives (the
// agent's administration requests and publish/subscribe folders): elements,
// attributes, text and the five predefined entities. No DTD, no other
// entities; bounded by the given text.
#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace brokersim {

struct XmlElement {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attrs;
  std::vector<std::unique_ptr<XmlElement>> children;
  std::string text;

  const std::string* attr(std::string_view n) const;
  const XmlElement* child(std::string_view n) const;
  const XmlElement* firstChild() const { return children.empty() ? nullptr : children.front().get(); }
  std::vector<const XmlElement*> childrenNamed(std::string_view n) const;
};

// The root element, or null with a message.
std::unique_ptr<XmlElement> parseXml(std::string_view text, std::string& error);

}  // namespace brokersim
