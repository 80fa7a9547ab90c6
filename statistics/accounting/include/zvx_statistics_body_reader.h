// What the readers of statistics publication bodies share (accounting and
// publish/subscribe statistics): a body is read in one pass over its parse
// events, with the reader and checks of a tree parse, as deep as a tree
// parse accepts, and its elements' attributes go straight into their
// values through field tables indexed once.
#pragma once
#include <cstdint>
#include <string>

#include <xercesc/sax2/DefaultHandler.hpp>

#include "zvx_xml_fields.h"

class ZVX_Statistics_BodyReader : public xercesc::DefaultHandler {
 public:
  void endElement(const XMLCh* const, const XMLCh* const, const XMLCh* const) override {
    if (depth) --depth;
  }
  // Parses the body's text with reader; false when it does not parse, or the
  // reader stopped it, or there is no transcoder for its texts.
  static bool parse(const char* data, uint32_t length, ZVX_Statistics_BodyReader& reader);

 protected:
  ZVX_Statistics_BodyReader();
  // The depth of an element that starts (0: the root), counted until it
  // ends; one deeper than a tree parse accepts stops the parse.
  unsigned enter();
  // Ends the parse as an error.
  [[noreturn]] static void stop();
  // Fills object through table from attrs; false when a value cannot be transcoded.
  bool fill(const ZVX_XML_AttributeTable& table, const xercesc::Attributes& attrs, void* object) {
    return table.fill(attrs, object, transcoder, scratch);
  }

  xercesc::XMLTranscoder* transcoder;  // the thread's, as its tree parses use
  std::string scratch;

 private:
  unsigned depth = 0;
};
