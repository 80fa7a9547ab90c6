// A field table read straight from an element's parse events: its rows that
// name an own attribute ("@name") are indexed by name once, and an element's
// attributes fill the object as getTableValues fills it from the element's
// tree node (strings cut to their field, numbers that do not convert all bits
// set, absent ones left as they are: 0 in a zeroed object).
#pragma once
#include <string>
#include <string_view>
#include <utility>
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

// An element's attributes kept from its start event (names and values as
// the parser gave them); clear keeps their room.
class ZVX_XML_Attributes {
 public:
  void assign(const xercesc::Attributes& attrs);
  void clear() {
    text.clear();
    at.clear();
  }
  size_t size() const { return at.size(); }
  const XMLCh* name(size_t i) const { return text.data() + at[i].first; }
  const XMLCh* value(size_t i) const { return text.data() + at[i].second; }

 private:
  std::vector<XMLCh> text;                        // every name and value, each terminated
  std::vector<std::pair<size_t, size_t>> at;      // where each attribute's name and value begin
};

class ZVX_XML_AttributeTable {
 public:
  // table: a field table; its rows prefix + "@name" are read here (prefix
  // empty: the element's own attributes; "Child.": those of its first Child).
  explicit ZVX_XML_AttributeTable(const _XML_Table_Type* table, std::string_view prefix = {});
  // Fills object from attrs; false when a value cannot be transcoded.
  bool fill(const xercesc::Attributes& attrs, void* object, xercesc::XMLTranscoder* transcoder,
            std::string& scratch) const;
  bool fill(const ZVX_XML_Attributes& attrs, void* object, xercesc::XMLTranscoder* transcoder,
            std::string& scratch) const;
  bool empty() const { return rows.empty(); }

 private:
  template <class NameAt, class ValueAt>
  bool fillFrom(size_t n, NameAt nameAt, ValueAt valueAt, void* object, xercesc::XMLTranscoder* transcoder,
                std::string& scratch) const;
  struct Name {
    std::string_view name;
    size_t first;  // into rows
    size_t count;
  };
  const Name* find(const XMLCh* qname, size_t& hint) const;
  std::vector<Name> names;                   // in the order of their first row
  // What fill needs of a table row, kept here (no look into the table per value).
  struct Row {
    int type;
    int length;
    int offset;
  };
  std::vector<Row> rows;  // of one name together
};
