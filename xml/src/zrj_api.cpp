#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/sax/EntityResolver.hpp>
#include <xercesc/sax/SAXException.hpp>
#include <xercesc/sax2/SAX2XMLReader.hpp>
#include <xercesc/sax2/XMLReaderFactory.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLUni.hpp>

#include "zrj.h"
#include "zvx_new.h"

using namespace xercesc;

namespace {

const char* const kErrorTexts[] = {
    "Successful",
    "Failed in Prenlib lib init",
    "Failed in Prenlib lib terminate",
    "Error number not exist",
    "The library failed to parse the input message data",
    "One of the pointers passed to the function is either null or invalid",
    "The message handle passed to the function is null or invalid",
    "Invalid data length",
    "The index is out of bounds",
    "The field specified for the get function does not contain a value",
    "The field name is invalid",
    "The message does not contain the specified field",
    "Data conversion failed",
    "The field is not an array, but an array-access function was called for it",
    "An application attempted to get the parent field for the root field",
};
constexpr unsigned kErrorCount = sizeof kErrorTexts / sizeof kErrorTexts[0];

// Entity expansions allowed in one document (internal entities only; nothing external is read).
constexpr XMLSize_t kEntityExpansionLimit = 10000;

// Resolves nothing: a document that needs an external entity or DTD fails to parse.
class NoExternalEntities : public EntityResolver {
 public:
  InputSource* resolveEntity(const XMLCh* const, const XMLCh* const) override {
    throw SAXException("external entities are not read");
  }
};

// The calling thread's reader and UTF-8 transcoder: made on the thread's
// first parse and kept for its later ones; a parse that fails gives the
// reader up. The reader keeps the agent's settings, its security manager
// and its entity resolver from its making on. The library is set up once per
// process and ended at its end: what is left when the library has ended is
// not deleted (the process is ending).
class ThreadReader {
 public:
  ~ThreadReader() {
    if (XMLPlatformUtils::fgMemoryManager) return;
    (void)reader.release();
    (void)transcoder.release();
  }
  SAX2XMLReader* get() {
    if (!reader) reader = make();
    return reader.get();
  }
  XMLTranscoder* utf8() {
    if (!transcoder && XMLPlatformUtils::fgTransService) {
      XMLTransService::Codes result = XMLTransService::Ok;
      transcoder.reset(
          XMLPlatformUtils::fgTransService->makeNewTranscoderFor(XMLUni::fgUTF8EncodingString, result, 1024));
      if (result != XMLTransService::Ok) transcoder.reset();
    }
    return transcoder.get();
  }
  void drop() { reader.reset(); }
  void dropAll() {
    reader.reset();
    transcoder.reset();
  }

 private:
  std::unique_ptr<SAX2XMLReader> make() {
    std::unique_ptr<SAX2XMLReader> r(XMLReaderFactory::createXMLReader());
    if (!r) return nullptr;
    r->setFeature(XMLUni::fgSAX2CoreValidation, false);
    r->setFeature(XMLUni::fgXercesLoadExternalDTD, false);
    r->setFeature(XMLUni::fgXercesSchema, false);
    r->setFeature(XMLUni::fgXercesLoadSchema, false);
    r->setFeature(XMLUni::fgXercesDisableDefaultEntityResolution, true);
    r->setProperty(XMLUni::fgXercesSecurityManager, &security);
    r->setEntityResolver(&resolver);
    return r;
  }
  // Entity expansions allowed in one document (internal entities only; nothing external is read).
  struct Limits : SecurityManager {
    Limits() { setEntityExpansionLimit(kEntityExpansionLimit); }
  };
  Limits security;
  NoExternalEntities resolver;
  std::unique_ptr<XMLTranscoder> transcoder;
  std::unique_ptr<SAX2XMLReader> reader;  // uses security and resolver
};
thread_local ThreadReader tReader;

// Counts children of parent named like item (and passing its filter when it has one).
bool matches(const CZRJNode* c, const CZRJPathItem* item) {
  if (!(c->getTagName() == item->name)) return false;
  if (CZRJParser::getPathItemFieldType(item) == 1)
    return CZRJParser::hasFilter(c, item->filterName, item->filterValue);
  return true;
}

// The parsed paths of the texts this thread looked up last, so that a lookup
// does not parse its path again at every call; the texts are compared whole.
class PathCache {
 public:
  // The path of text (null: the empty path); null when it is no valid path.
  const CZRJPath* get(const char* text) {
    if (!text) return &empty;
    const size_t n = std::strlen(text);
    for (Entry& e : entries)
      if (e.path && e.text.size() == n && std::memcmp(e.text.data(), text, n) == 0) return e.path.get();
    // An entry is made once per thread and text, not by the lookup that
    // happens to come first: the test hook that fails a thread's nth
    // allocation passes it by.
    // A real failure is recorded for the thread as ZVX_New records it, so the
    // caller tells it from a path that is not valid.
    const int countdown = ZVX_Alloc::failCountdown;
    ZVX_Alloc::failCountdown = 0;
    ZVX_Alloc::beginAllocation();
    std::unique_ptr<CZRJPath> path(new (std::nothrow) CZRJPath);
    if (!path) ZVX_Alloc::recordFailureUnlessRecorded();
    const bool parsed = path && path->parse(text);
    Entry& e = entries[next % kEntries];
    bool kept = false;
    if (parsed) {
      try {
        e.text.assign(text, n);
        kept = true;
      } catch (const std::bad_alloc&) {
        e.text.clear();
        e.path.reset();
        ZVX_Alloc::recordFailure();
      }
    }
    ZVX_Alloc::failCountdown = countdown;
    if (!kept) return nullptr;
    ++next;
    e.path = std::move(path);
    return e.path.get();
  }

 private:
  static constexpr unsigned kEntries = 32;
  struct Entry {
    std::string text;
    std::unique_ptr<CZRJPath> path;
  };
  Entry entries[kEntries];
  unsigned next = 0;
  CZRJPath empty;
};
thread_local PathCache tPaths;

// The parsed path of a lookup's text, or null for a text "@name" alone,
// which needs none.
const CZRJPath* lookupPath(const CZRJNode* node, const char* text, bool* valid) {
  *valid = true;
  if (!node || CZRJParser::isOwnAttribute(text)) return nullptr;
  const CZRJPath* p = tPaths.get(text);
  *valid = p != nullptr;
  return p;
}

unsigned stringField(const CZRJNode* node, const char* path, const CZRJString** text) {
  bool valid;
  const CZRJPath* p = lookupPath(node, path, &valid);
  if (!valid) {
    if (text) *text = nullptr;
    return text ? ZRJERR_INVALID_FIELD_NAME : ZRJERR_INVALID_POINTER;
  }
  return CZRJParser::getStringField(p, node, path, text);
}

unsigned numberText(const CZRJNode* node, const char* path, const CZRJString** text) {
  unsigned rc = stringField(node, path, text);
  if (rc != ZRJERR_SUCC) return rc;
  if (!*text || (*text)->isEmpty()) return ZRJERR_CONVERSION_FAILED;
  return ZRJERR_SUCC;
}

}  // namespace

bool zrjSucc(unsigned rc) { return rc == ZRJERR_SUCC; }

// The parser library is initialised once per process by main; here it is only checked.
unsigned zrjInitialize() {
  try {
    if (!XMLPlatformUtils::fgMemoryManager || !XMLPlatformUtils::fgTransService) return ZRJERR_FAILINIT;
  } catch (const XMLException&) {
    return ZRJERR_FAILINIT;
  }
  return ZRJERR_SUCC;
}

// Releases the calling thread's reader: each thread that parses ends its use
// of the parser here, before the library itself is terminated.
unsigned zrjTerminate() {
  tReader.dropAll();
  return ZRJERR_SUCC;
}

namespace {

// A byte no XML document can hold in a single-byte encoding (the C0 controls
// but tab, line feed and carriage return). The parser would stop at a NUL and
// take what came before it for the whole document.
bool hasForbiddenByte(const unsigned char* p, unsigned length) {
  // A document in UTF-16 or UTF-32 holds NUL bytes: it begins with its byte-order mark.
  if (length >= 2 && ((p[0] == 0xFE && p[1] == 0xFF) || (p[0] == 0xFF && p[1] == 0xFE))) return false;
  if (length >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 0xFE && p[3] == 0xFF) return false;
  // Eight bytes at a time: only a word holding a byte below 0x20 is looked at
  // closely (32 bytes passed in one test while none does).
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  auto low = [&](unsigned at) {
    uint64_t w;
    std::memcpy(&w, p + at, 8);
    return (w - 0x20 * kOnes) & ~w & kHigh;
  };
  auto forbidden = [](unsigned char c) { return c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0D; };
  unsigned i = 0;
#if defined(__SSE2__)
  // Sixteen bytes a test: a byte is below 0x20 when the larger of it and 0x1F is 0x1F.
  const __m128i blank = _mm_set1_epi8(0x1F);
  auto lowBytes = [&](unsigned at) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
    return _mm_cmpeq_epi8(_mm_max_epu8(v, blank), blank);
  };
  for (; i + 64 <= length; i += 64) {
    const __m128i any =
        _mm_or_si128(_mm_or_si128(lowBytes(i), lowBytes(i + 16)), _mm_or_si128(lowBytes(i + 32), lowBytes(i + 48)));
    if (_mm_movemask_epi8(any) == 0) continue;
    for (unsigned k = i; k < i + 64; ++k)
      if (forbidden(p[k])) return true;
  }
#endif
  for (; i + 32 <= length; i += 32) {
    if ((low(i) | low(i + 8) | low(i + 16) | low(i + 24)) == 0) continue;
    for (unsigned k = i; k < i + 32; ++k)
      if (forbidden(p[k])) return true;
  }
  for (; i + 8 <= length; i += 8) {
    if (low(i) == 0) continue;
    for (unsigned k = i; k < i + 8; ++k)
      if (forbidden(p[k])) return true;
  }
  for (; i < length; ++i)
    if (forbidden(p[i])) return true;
  return false;
}

}  // namespace

unsigned zrjParseEvents(const void* buffer, unsigned length, DefaultHandler& handler) {
  if (!buffer) return ZRJERR_INVALID_POINTER;
  if (length == 0) return ZRJERR_INVALID_DATALEN;
  if (hasForbiddenByte(static_cast<const unsigned char*>(buffer), length)) return ZRJERR_PARSE_ERROR;
  if (zrjInitialize() != ZRJERR_SUCC) return ZRJERR_PARSE_ERROR;

  unsigned rc = ZRJERR_PARSE_ERROR;
  SAX2XMLReader* reader = nullptr;
  try {
    MemBufInputSource source(static_cast<const XMLByte*>(buffer), length, u"prodInfo", false);
    // The document is read where it is: the parse ends before the caller's buffer does.
    source.setCopyBufToStream(false);
    reader = tReader.get();
    if (!reader) return ZRJERR_PARSE_ERROR;
    reader->setContentHandler(&handler);
    reader->setErrorHandler(&handler);
    reader->parse(source);
    if (reader->getErrorCount() == 0) rc = ZRJERR_SUCC;
    reader->setContentHandler(nullptr);
    reader->setErrorHandler(nullptr);
  } catch (const OutOfMemoryException&) {
    rc = ZRJERR_PARSE_ERROR;
  } catch (const SAXException&) {
    rc = ZRJERR_PARSE_ERROR;
  } catch (const XMLException&) {
    rc = ZRJERR_PARSE_ERROR;
  } catch (...) {
    rc = ZRJERR_PARSE_ERROR;
  }
  // A reader whose parse failed is not used again.
  if (rc != ZRJERR_SUCC && reader) tReader.drop();
  return rc;
}

unsigned zrjParseMessage(const void* buffer, unsigned length, CZRJNode*& handle) {
  if (!buffer || handle) return ZRJERR_INVALID_POINTER;
  if (length == 0) return ZRJERR_INVALID_DATALEN;
  unsigned rc = ZRJERR_PARSE_ERROR;
  try {
    CZRJXMLHandler handler(tReader.utf8());
    if (!handler.isUsable()) return ZRJERR_PARSE_ERROR;
    // A tree of many attributes takes about twice its document's bytes.
    handler.expectBytes(2 * static_cast<size_t>(length));
    rc = zrjParseEvents(buffer, length, handler);
    if (rc == ZRJERR_SUCC) {
      handle = handler.removeRoot();
      if (!handle) rc = ZRJERR_PARSE_ERROR;
    }
  } catch (...) {
    rc = ZRJERR_PARSE_ERROR;
  }
  return rc;
}

XMLTranscoder* zrjThreadTranscoder() { return tReader.utf8(); }

unsigned zrjCloseHandle(CZRJNode*& handle) {
  if (!handle || handle->getParent()) return ZRJERR_INVALID_HANDLE;
  // The root's document is freed with its owning handle.
  std::unique_ptr<CZRJNode> document(handle);
  handle = nullptr;
  return ZRJERR_SUCC;
}

unsigned zrjGetLastError(unsigned rc, ZRJERROR& error) {
  std::memset(error.text, 0, sizeof error.text);
  if (rc >= kErrorCount) {
    error.code = 255;
    return ZRJERR_ERROR_NOTEXIST;
  }
  std::memcpy(error.text, kErrorTexts[rc], std::min(std::strlen(kErrorTexts[rc]), sizeof error.text - 1));
  error.code = rc;
  return ZRJERR_SUCC;
}

unsigned zrjGetString(const CZRJNode* node, const char* path, const char** value) {
  if (!value) return ZRJERR_INVALID_POINTER;
  *value = nullptr;
  const CZRJString* text = nullptr;
  unsigned rc = stringField(node, path, &text);
  if (rc == ZRJERR_SUCC) *value = text->c_str();
  return rc;
}

unsigned zrjGetULong(const CZRJNode* node, const char* path, unsigned long* value) {
  if (!value) return ZRJERR_INVALID_POINTER;
  *value = 0;
  const CZRJString* text = nullptr;
  unsigned rc = numberText(node, path, &text);
  if (rc != ZRJERR_SUCC) return rc;
  unsigned long v = 0;
  if (!CZRJString::convertStringToULong(text->c_str(), text->c_str() + text->length(), v))
    return ZRJERR_CONVERSION_FAILED;
  *value = v;
  return ZRJERR_SUCC;
}

unsigned zrjGetUInt64(const CZRJNode* node, const char* path, unsigned long long* value) {
  if (!value) return ZRJERR_INVALID_POINTER;
  *value = 0;
  const CZRJString* text = nullptr;
  unsigned rc = numberText(node, path, &text);
  if (rc != ZRJERR_SUCC) return rc;
  unsigned long long v = 0;
  if (!CZRJString::convertStringToUInt64(text->c_str(), text->c_str() + text->length(), v))
    return ZRJERR_CONVERSION_FAILED;
  *value = v;
  return ZRJERR_SUCC;
}

unsigned zrjGetDouble(const CZRJNode* node, const char* path, double* value) {
  if (!value) return ZRJERR_INVALID_POINTER;
  *value = 0.0;
  const CZRJString* text = nullptr;
  unsigned rc = numberText(node, path, &text);
  if (rc != ZRJERR_SUCC) return rc;
  double v = 0.0;
  if (!CZRJString::convertStringToDouble(text->c_str(), text->c_str() + text->length(), v))
    return ZRJERR_CONVERSION_FAILED;
  *value = v;
  return ZRJERR_SUCC;
}

unsigned zrjGetField(const CZRJNode* node, const char* path, int index, CZRJNode** out) {
  if (!node) return ZRJERR_INVALID_HANDLE;
  if (!out) return ZRJERR_INVALID_POINTER;
  if (index < 0 && index != ZRJ_GETFIELD_NOTINDEX && index != ZRJ_GETFIELD_PARENT) return ZRJERR_INVALID_INDEX;
  const CZRJPath* parsed = tPaths.get(path);
  if (!parsed) return ZRJERR_INVALID_FIELD_NAME;
  const CZRJPath& p = *parsed;
  if (!p.begin()) {
    if (index == ZRJ_GETFIELD_PARENT) {
      if (!node->getParent()) return ZRJERR_PARENT_IS_ABSENT;
      *out = node->getParent();
      return ZRJERR_SUCC;
    }
    if (index == ZRJ_GETFIELD_NOTINDEX) {
      *out = const_cast<CZRJNode*>(node);
      return ZRJERR_SUCC;
    }
    return ZRJERR_UNKNOWN_FIELD;
  }
  const CZRJNode* found = CZRJParser::searchExactField(node, p.begin(), false);
  if (!found) return ZRJERR_EMPTY_FIELD;
  const CZRJPathItem* lastItem = p.tail();
  if (lastItem->isAttribute()) {
    if (index != ZRJ_GETFIELD_PARENT) return ZRJERR_NOT_ARRAY;
    *out = const_cast<CZRJNode*>(found);
    return ZRJERR_SUCC;
  }
  if (index == ZRJ_GETFIELD_PARENT) {
    if (!found->getParent()) return ZRJERR_PARENT_IS_ABSENT;
    *out = found->getParent();
    return ZRJERR_SUCC;
  }
  if (index == ZRJ_GETFIELD_NOTINDEX) {
    *out = const_cast<CZRJNode*>(found);
    return ZRJERR_SUCC;
  }
  int kind = CZRJParser::getPathItemFieldType(lastItem);
  if (kind == 2 || kind == 3) return ZRJERR_EMPTY_FIELD;
  const CZRJNode* parent = found->getParent();
  if (!parent || !parent->getChildren()) return ZRJERR_UNKNOWN_FIELD;
  long n = 0;
  for (const CZRJListNode* cell = parent->getChildren()->begin(); cell; cell = cell->getNext()) {
    if (!matches(cell->getNode(), lastItem)) continue;
    if (n == index) {
      *out = cell->getNode();
      return ZRJERR_SUCC;
    }
    ++n;
  }
  return ZRJERR_UNKNOWN_FIELD;
}

unsigned zrjGetArrayLength(const CZRJNode* node, const char* path, unsigned long* count) {
  if (!node) return ZRJERR_INVALID_HANDLE;
  if (!count) return ZRJERR_INVALID_POINTER;
  *count = 0;
  const CZRJPath* parsed = tPaths.get(path);
  if (!parsed) return ZRJERR_INVALID_FIELD_NAME;
  const CZRJPath& p = *parsed;
  const CZRJPathItem* lastItem = p.tail();
  if (!lastItem || lastItem->isAttribute() || lastItem->index >= 0) return ZRJERR_NOT_ARRAY;
  const CZRJNode* found = CZRJParser::searchExactField(node, p.begin(), false);
  if (!found || !found->getParent() || !found->getParent()->getChildren()) return ZRJERR_EMPTY_FIELD;
  unsigned long n = 0;
  for (const CZRJListNode* cell = found->getParent()->getChildren()->begin(); cell; cell = cell->getNext())
    if (matches(cell->getNode(), lastItem)) ++n;
  *count = n;
  return ZRJERR_SUCC;
}

unsigned zrjGetFieldInfo(const CZRJNode* node, long index, ZRJFIELDINFO& info) {
  info.name[0] = '\0';
  if (!node) return ZRJERR_INVALID_HANDLE;
  if (index == ZRJ_GETFIELDINFO_PARENT) return CZRJParser::getFieldInfo(node, info);
  if (index < 0) return ZRJERR_INVALID_INDEX;
  unsigned long attrs = node->getAttributesLength();
  if (static_cast<unsigned long>(index) < attrs) {
    const CZRJAttr* a = node->getAttributes()->item(static_cast<unsigned>(index));
    if (!a) return ZRJERR_INVALID_INDEX;
    size_t n = a->getName().length() < 255 ? a->getName().length() : 255;
    info.name[0] = '@';
    std::memcpy(info.name + 1, a->getName().c_str(), n);
    info.name[n + 1] = '\0';
    return ZRJERR_SUCC;
  }
  if (!node->getChildren()) return ZRJERR_INVALID_INDEX;
  CZRJStringList names;
  for (const CZRJListNode* cell = node->getChildren()->begin(); cell; cell = cell->getNext())
    names.append(cell->getNode()->getTagName(), true);
  const CZRJString* name = names.item(static_cast<unsigned>(static_cast<unsigned long>(index) - attrs));
  if (!name || static_cast<unsigned long>(index) - attrs >= names.getLength()) return ZRJERR_INVALID_INDEX;
  size_t n = name->length() < 256 ? name->length() : 256;
  std::memcpy(info.name, name->c_str(), n);
  info.name[n] = '\0';
  return ZRJERR_SUCC;
}
