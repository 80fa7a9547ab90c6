// Walks over the element tree of a parsed broker reply, shared by the
// definitions sub-collectors. Long lists (the groups of a broker, the
// subscriptions of a topic) are read in one pass this way.
#pragma once
#include <cstring>
#include <initializer_list>
#include <vector>

#include "zrj.h"
#include "zvx_xml_reply.h"

namespace zvx_reply {

// The children of parent named tag, in document order.
inline std::vector<CZRJNode*> childrenNamed(CZRJNode* parent, const char* tag) {
  std::vector<CZRJNode*> out;
  if (!parent || !parent->getChildren()) return out;
  for (CZRJListNode* c = parent->getChildren()->begin(); c; c = c->getNext())
    if (c->getNode()->getTagName().equals(tag)) out.push_back(c->getNode());
  return out;
}

// The value of an element's attribute, or null.
inline const char* attributeOf(CZRJNode* element, const char* name) {
  const size_t n = std::strlen(name);
  if (CZRJAttrList* attributes = element->getAttributes())
    for (CZRJAttr* a = attributes->begin(); a; a = a->getNext())
      if (a->getName().length() == n && std::memcmp(a->getName().c_str(), name, n) == 0) return a->getValue().c_str();
  return nullptr;
}

inline CZRJNode* firstChild(CZRJNode* parent, const char* tag) {
  if (!parent || !parent->getChildren()) return nullptr;
  for (CZRJListNode* c = parent->getChildren()->begin(); c; c = c->getNext())
    if (c->getNode()->getTagName().equals(tag)) return c->getNode();
  return nullptr;
}

// The elements at a dotted path of element names below the reply's root,
// as getArrayLength and getArrayHandle count them (the first element of each
// step but the last).
inline std::vector<CZRJNode*> elementsAt(ZVX_XML_ReplyMessage* reply, std::initializer_list<const char*> steps) {
  CZRJNode* node = reply->getStatus() == 0 ? reply->getXMLHandle() : nullptr;
  const char* const* step = steps.begin();
  for (size_t i = 0; node && i + 1 < steps.size(); ++i) node = firstChild(node, step[i]);
  return node ? childrenNamed(node, step[steps.size() - 1]) : std::vector<CZRJNode*>();
}

}  // namespace zvx_reply
