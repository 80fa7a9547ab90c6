// The baseline of the parse benchmarks: one bare SAX2 parse with the agent's
// reader settings and a handler that does nothing.
#pragma once
#include <memory>
#include <string>

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/sax2/DefaultHandler.hpp>
#include <xercesc/sax2/SAX2XMLReader.hpp>
#include <xercesc/sax2/XMLReaderFactory.hpp>
#include <xercesc/util/XMLUni.hpp>

namespace zvxbench {

// True when the document parsed.
inline bool bareParse(const std::string& doc) {
  using namespace xercesc;
  MemBufInputSource source(reinterpret_cast<const XMLByte*>(doc.data()), doc.size(), "prodInfo", false);
  DefaultHandler handler;
  std::unique_ptr<SAX2XMLReader> reader(XMLReaderFactory::createXMLReader());
  reader->setFeature(XMLUni::fgSAX2CoreValidation, false);
  reader->setFeature(XMLUni::fgXercesLoadExternalDTD, false);
  reader->setFeature(XMLUni::fgXercesSchema, false);
  reader->setFeature(XMLUni::fgXercesLoadSchema, false);
  reader->setContentHandler(&handler);
  reader->setErrorHandler(&handler);
  try {
    reader->parse(source);
  } catch (...) {
    return false;
  }
  return reader->getErrorCount() == 0;
}

}  // namespace zvxbench
