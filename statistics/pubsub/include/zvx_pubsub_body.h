// A publish/subscribe statistics body read in one pass over its parse events
// (no tree): the attributes of the elements the samples read, found as the
// tree's paths find them (the first ExecutionGroup under the root, its first
// DynamicSubscriptionEngine, that one's first ReportResponse and in it the
// first of each statistics element; every Group and Topic of the first
// MulticastStatistics, with the first Group of each Topic).
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zvx_xml_fields.h"

class ZVX_PubSub_Body {
 public:
  enum Part { kGroup, kWide, kClient, kNeighbour, kMulticast, kMcGroup, kMcTopic, kParts };

  // Reads the body's text (the reader and checks of a tree parse); false,
  // with nothing to be used, when it does not parse or cannot be read so.
  bool read(const char* data, uint32_t length);
  // The elements of part that were there (0 or 1 of a part read once).
  size_t count(Part part) const { return used[part]; }
  // The index-th element of part read with table into object as
  // getTableValues reads it from the element's node; false when it is not there.
  bool get(Part part, size_t index, const _XML_Table_Type* table, void* object);
  // ExecutionGroup.@label; null when absent.
  const char* label() const { return labelPresent ? labelText.c_str() : nullptr; }

 private:
  friend class ZVX_PubSub_BodyReader;
  struct Element {
    ZVX_XML_Attributes own;
    ZVX_XML_Attributes firstGroup;  // of a Topic
    bool hasGroup = false;
  };
  struct Indexed {
    const _XML_Table_Type* table;
    std::unique_ptr<ZVX_XML_AttributeTable> own, group;
  };
  Element& add(Part part);
  const Indexed& indexed(const _XML_Table_Type* table);

  std::vector<Element> parts[kParts];
  size_t used[kParts] = {};
  std::string labelText;
  bool labelPresent = false;
  std::vector<Indexed> tables;  // the tables read so far, indexed once
  std::string scratch;
  xercesc::XMLTranscoder* transcoder = nullptr;
};
