// The baseline of the parse benchmarks: a bare SAX2 parse with the agent's
// reader settings and a handler that does nothing, on one reused reader.
#pragma once
#include <memory>
#include <string>

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/sax2/DefaultHandler.hpp>
#include <xercesc/sax2/SAX2XMLReader.hpp>
#include <xercesc/sax2/XMLReaderFactory.hpp>
#include <xercesc/util/XMLUni.hpp>

namespace zvxbench {

// The one reader of the process, made at the first parse and reused by every
// later one, as the agent reuses its reader; released before Xerces ends.
struct BareReader {
  xercesc::DefaultHandler handler;
  std::unique_ptr<xercesc::SAX2XMLReader> reader;
};

inline std::unique_ptr<BareReader>& bareReader() {
  static std::unique_ptr<BareReader> r;
  return r;
}

inline void releaseBareReader() { bareReader().reset(); }

// True when the document parsed.
inline bool bareParse(const std::string& doc) {
  using namespace xercesc;
  std::unique_ptr<BareReader>& r = bareReader();
  if (!r) {
    r = std::make_unique<BareReader>();
    r->reader.reset(XMLReaderFactory::createXMLReader());
    r->reader->setFeature(XMLUni::fgSAX2CoreValidation, false);
    r->reader->setFeature(XMLUni::fgXercesLoadExternalDTD, false);
    r->reader->setFeature(XMLUni::fgXercesSchema, false);
    r->reader->setFeature(XMLUni::fgXercesLoadSchema, false);
    r->reader->setContentHandler(&r->handler);
    r->reader->setErrorHandler(&r->handler);
  }
  MemBufInputSource source(reinterpret_cast<const XMLByte*>(doc.data()), doc.size(), u"prodInfo", false);
  source.setCopyBufToStream(false);  // read in place, as the agent reads it
  try {
    r->reader->parse(source);
  } catch (...) {
    return false;
  }
  return r->reader->getErrorCount() == 0;
}

}  // namespace zvxbench
