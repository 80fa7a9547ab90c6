// The shared part of the statistics body readers.
#include "zvx_statistics_body_reader.h"

#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/XMLUni.hpp>

#include "zrj.h"

using namespace xercesc;

ZVX_Statistics_BodyReader::ZVX_Statistics_BodyReader() : transcoder(zrjThreadTranscoder()) {}

// Returns the depth before entering, 0 for the outermost; at kMaxDepth it throws instead of going
// deeper.
unsigned ZVX_Statistics_BodyReader::enter() {
  if (depth >= CZRJXMLHandler::kMaxDepth) stop();
  return depth++;
}

// Ends the parse early by throwing; the exception carries no text, and parse turns whatever is
// thrown into a plain false.
void ZVX_Statistics_BodyReader::stop() {
  throw SAXParseException(XMLUni::fgEmptyString, XMLUni::fgEmptyString, XMLUni::fgEmptyString, 0, 0);
}

bool ZVX_Statistics_BodyReader::parse(const char* data, uint32_t length, ZVX_Statistics_BodyReader& reader) {
  if (!data || !reader.transcoder) return false;
  try {
    return zrjParseEvents(data, length, reader) == ZRJERR_SUCC;
  } catch (...) {
    return false;
  }
}
