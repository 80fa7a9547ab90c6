// A field table read straight from an element's parse events: its rows that
// name an own attribute ("@name") are indexed by name once, and an element's
// attributes fill the object as getTableValues fills it from the element's
// tree node (strings cut to their field, numbers that do not convert all bits
// set, absent ones left as they are: 0 in a zeroed object).
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include <xercesc/sax2/Attributes.hpp>

#include "zvx_xml_reply.h"

// True when the UTF-16 name is the ASCII text.
bool ZVX_XMLNameIs(const XMLCh* name, std::string_view text);

// The UTF-8 value of the attribute named name (as the tree holds it) into
// out; false when the element has no such attribute or it cannot be
// transcoded (throws only std::bad_alloc).
bool ZVX_XMLAttributeText(const xercesc::Attributes& attrs, std::string_view name, xercesc::XMLTranscoder* transcoder,
                          std::string& out);

class ZVX_XML_AttributeTable {
 public:
  // table: a field table of rows "@name" (other rows are not read here).
  explicit ZVX_XML_AttributeTable(const _XML_Table_Type* table);
  // Fills object from attrs; false when a value cannot be transcoded.
  bool fill(const xercesc::Attributes& attrs, void* object, xercesc::XMLTranscoder* transcoder,
            std::string& scratch) const;

 private:
  struct Name {
    std::string_view name;
    size_t first;  // into rows
    size_t count;
  };
  const Name* find(const XMLCh* qname) const;
  std::vector<Name> names;              // by length, then name
  std::vector<const _XML_Table_Type*> rows;  // of one name together
};
