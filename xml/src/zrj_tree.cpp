#include <algorithm>
#include <cstring>
#include <string>

#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/sax2/Attributes.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLUni.hpp>

#include "zrj.h"
#include "zrj_tree.h"
#include "zvx_exception.h"
#include "zvx_new.h"

using namespace xercesc;

namespace {

bool isXmlSpace(XMLCh c) { return c == 0x20 || c == 0x09 || c == 0x0A || c == 0x0D; }

size_t xmlLength(const XMLCh* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

bool isAscii(const XMLCh* src, size_t n) {
  XMLCh any = 0;
  for (size_t i = 0; i < n; ++i) any |= src[i];
  return any < 0x80;
}

// UTF-8 bytes of n UTF-16 units at most (a unit takes at most three bytes).
size_t utf8Bound(size_t n) { return 3 * n; }

// Transcodes n UTF-16 units into out (room for utf8Bound(n) bytes); the bytes
// written. ASCII takes a direct path; everything else goes through the
// transcoder (unrepresentable characters become its replacement character).
size_t transcodeInto(XMLTranscoder* transcoder, const XMLCh* src, size_t n, char* out, bool ascii) {
  if (ascii) {
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>(src[i]);
    return n;
  }
  XMLSize_t eaten = 0;
  return transcoder->transcodeTo(src, n, reinterpret_cast<XMLByte*>(out), utf8Bound(n), eaten,
                                 XMLTranscoder::UnRep_RepChar);
}

// Transcodes n UTF-16 units to UTF-8 and hands the bytes to sink.
template <class Sink>
bool transcode(XMLTranscoder* transcoder, const XMLCh* src, size_t n, Sink sink) {
  bool ascii = isAscii(src, n);
  if (!ascii && !transcoder) return false;
  char small[256];
  std::unique_ptr<char[]> large;
  char* block = small;
  if (utf8Bound(n) > sizeof small) {
    large.reset(ZVX_NewArray<char>(utf8Bound(n)));
    if (!large) return false;
    block = large.get();
  }
  return sink(block, transcodeInto(transcoder, src, n, block, ascii));
}

}  // namespace

bool zrjTranscode(XMLTranscoder* transcoder, const XMLCh* src, size_t n, std::string& out) {
  const bool ascii = isAscii(src, n);
  if (!ascii && !transcoder) return false;
  out.resize(ascii ? n : utf8Bound(n));
  out.resize(transcodeInto(transcoder, src, n, out.data(), ascii));
  return true;
}

// ---------------------------------------------------------------- CZRJString

void CZRJString::clear() {
  block.reset();
  text = emptyText;
  len = 0;
  capacity = 0;
}

bool CZRJString::reserve(unsigned need) {
  if (capacity >= need && block) return true;
  size_t grown = capacity ? static_cast<size_t>(capacity) * 2 : 16;
  if (grown < need) grown = need;
  if (grown > 0xFFFFFFFEu) grown = need;
  std::unique_ptr<char[]> bigger(ZVX_NewArray<char>(grown + 1));
  if (!bigger) return false;
  if (len) std::memcpy(bigger.get(), text, len);
  bigger[len] = '\0';
  block = std::move(bigger);
  text = block.get();
  capacity = static_cast<unsigned>(grown);
  return true;
}

bool CZRJString::set(const char* src, unsigned srcLength) {
  if (!src) return false;
  if (srcLength == 0) {
    clear();
    return true;
  }
  if (!block || capacity < srcLength) {
    std::unique_ptr<char[]> fresh(ZVX_NewArray<char>(static_cast<size_t>(srcLength) + 1));
    if (!fresh) return false;
    std::memcpy(fresh.get(), src, srcLength);
    fresh[srcLength] = '\0';
    block = std::move(fresh);
    text = block.get();
    capacity = srcLength;
  } else {
    std::memmove(text, src, srcLength);
    text[srcLength] = '\0';
  }
  len = srcLength;
  return true;
}

void CZRJString::append(const char* src, unsigned srcLength) {
  if (!src || srcLength == 0) return;
  if (srcLength > 0xFFFFFFFEu - len) return;
  if (src >= text && src < text + len + 1 && text != emptyText) {
    // Appending a piece of itself: copy it out first.
    CZRJString copy;
    if (!copy.set(src, srcLength)) return;
    append(copy.c_str(), copy.length());
    return;
  }
  if (!reserve(len + srcLength)) return;
  std::memcpy(text + len, src, srcLength);
  len += srcLength;
  text[len] = '\0';
}

bool CZRJString::set(XMLTranscoder* transcoder, const XMLCh* src) {
  if (!src || !*src) {
    clear();
    return true;
  }
  return set(transcoder, src, xmlLength(src));
}

void CZRJString::append(XMLTranscoder* transcoder, const XMLCh* src) {
  if (!src || !*src) return;
  append(transcoder, src, xmlLength(src));
}

bool CZRJString::set(XMLTranscoder* transcoder, const XMLCh* src, size_t srcLength) {
  if (!src || srcLength == 0) {
    clear();
    return true;
  }
  return transcode(transcoder, src, srcLength, [this](const char* bytes, size_t n) {
    if (n == 0) {
      clear();
      return true;
    }
    return n <= 0xFFFFFFFEu && set(bytes, static_cast<unsigned>(n));
  });
}

void CZRJString::append(XMLTranscoder* transcoder, const XMLCh* src, size_t srcLength) {
  if (!src || srcLength == 0) return;
  transcode(transcoder, src, srcLength, [this](const char* bytes, size_t n) {
    if (n > 0xFFFFFFFEu) return false;
    unsigned before = len;
    append(bytes, static_cast<unsigned>(n));
    return n == 0 || len != before;
  });
}

void CZRJString::TransferFrom(CZRJString& other) {
  if (&other == this) return;
  clear();
  if (other.isEmpty()) return;
  if (other.text == emptyText) return;
  if (other.inArena()) {
    // The arena stays with its document: the text is copied out.
    set(other.text, other.len);
    other.clear();
    return;
  }
  block = std::move(other.block);
  text = block.get();
  len = other.len;
  capacity = other.capacity;
  other.clear();
}

const char* CZRJString::str_find_next(const char* p, char c, const char* end) {
  while (p < end && *p != c) ++p;
  return p;
}

const char* CZRJString::str_skip(const char* p, char c, const char* end) {
  while (p < end && *p == c) ++p;
  return p;
}

const char* CZRJString::str_find_any(const char* p, char c1, char c2, const char* end) {
  while (p < end && *p != c1 && *p != c2) ++p;
  return p;
}

const char* CZRJString::str_find_any(const char* p, char c1, char c2, char c3, const char* end) {
  while (p < end && *p != c1 && *p != c2 && *p != c3) ++p;
  return p;
}

bool CZRJString::checkULong(const char* begin, const char* end) {
  for (const char* p = begin; p < end; ++p) {
    if (isDigit(*p)) continue;
    if (*p == '+' && p == begin) continue;
    return false;
  }
  return true;
}

bool CZRJString::checkInteger(const char* begin, const char* end) {
  for (const char* p = begin; p < end; ++p) {
    if (isDigit(*p)) continue;
    if ((*p == '+' || *p == '-') && p == begin) continue;
    return false;
  }
  return true;
}

bool CZRJString::checkDouble(const char* begin, const char* end) {
  bool dot = false;
  for (const char* p = begin; p < end; ++p) {
    if (isDigit(*p)) continue;
    if ((*p == '+' || *p == '-') && p == begin) continue;
    if (*p == '.' && !dot) {
      dot = true;
      continue;
    }
    return false;
  }
  return true;
}

bool CZRJString::convertStringToULong(const char* begin, const char* end, unsigned long& value) {
  unsigned long long v = 0;
  if (!convertStringToUInt64(begin, end, v) || v > 0xFFFFFFFFull) return false;
  value = static_cast<unsigned long>(v);
  return true;
}

bool CZRJString::convertStringToUInt64(const char* begin, const char* end, unsigned long long& value) {
  if (!begin || end < begin || !checkULong(begin, end)) return false;
  const char* p = begin;
  if (p < end && *p == '+') ++p;
  unsigned long long v = 0;
  for (; p < end; ++p) {
    unsigned d = static_cast<unsigned>(*p - '0');
    if (v > (~0ull - d) / 10) return false;
    v = v * 10 + d;
  }
  value = v;
  return true;
}

bool CZRJString::convertStringToDouble(const char* begin, const char* end, double& value) {
  if (!begin || end < begin || !checkDouble(begin, end)) return false;
  const char* p = begin;
  if (p < end && *p == '+') ++p;
  bool negative = false;
  if (p < end && *p == '-') {
    negative = true;
    ++p;
  }
  if (p == end) return false;
  double v = 0.0;
  for (; p < end && *p != '.'; ++p) v = v * 10.0 + (*p - '0');
  if (p < end && *p == '.') {
    double place = 1.0;
    for (++p; p < end; ++p) {
      place *= 10.0;
      v += (*p - '0') / place;
    }
  }
  value = negative ? -v : v;
  return true;
}

// ---------------------------------------------------------------- lists

// Bump allocator of one parsed document. Blocks grow from 4 KiB to 64 KiB;
// every carve counts as one allocation for the allocation-failure hook.
class CZRJArena {
 public:
  // firstBlock: bytes the document is expected to need (rounded into 4 KiB to 64 KiB).
  explicit CZRJArena(size_t firstBlock = 0)
      : nextSize(std::clamp<size_t>(firstBlock, kFirstBlock, kLargestBlock)) {}
  ~CZRJArena() {
    // One block after another (a long chain is not freed by recursion).
    while (blocks) {
      OwnedBlock next = std::move(blocks->next);
      giveBack(std::move(blocks));
      blocks = std::move(next);
    }
  }
  CZRJArena(const CZRJArena&) = delete;
  CZRJArena& operator=(const CZRJArena&) = delete;

  // bytes rounded up to 8; null (the failure recorded) when it cannot be had.
  void* carve(size_t bytes) {
    if (ZVX_Alloc::hookFails()) {
      ZVX_Alloc::recordFailure();
      return nullptr;
    }
    bytes = (bytes + 7) & ~size_t{7};
    if (static_cast<size_t>(limit - cursor) < bytes && !grow(bytes)) return nullptr;
    void* p = cursor;
    cursor += bytes;
    return p;
  }
  // Writes a NUL-terminated UTF-16 text into the arena in one pass when it is
  // ASCII and fits the current block. kCopied with *out and *length set;
  // kFailed when the allocation hook refused it; kOther for the slow path.
  enum Copy { kCopied, kFailed, kOther };
  Copy copyAscii(const XMLCh* src, char** out, size_t* length) {
    char* start = cursor;
    const size_t room = static_cast<size_t>(limit - start);
    size_t n = 0;
    // One test a unit: 1 to 0x7F go on; the NUL and every other unit end the run.
    for (; n < room; ++n) {
      const XMLCh c = src[n];
      if (static_cast<XMLCh>(c - 1) >= 0x7F) break;
      start[n] = static_cast<char>(c);
    }
    if (n == room || src[n] != 0) return kOther;
    start[n] = '\0';
    if (ZVX_Alloc::hookFails()) {
      ZVX_Alloc::recordFailure();
      return kFailed;
    }
    *length = n;
    size_t used = (n + 1 + 7) & ~size_t{7};
    cursor = used < room ? start + used : limit;
    *out = start;
    return kCopied;
  }
  // Gives back the end of the last carve: it keeps only used of its bytes.
  void shrinkLast(char* last, size_t carved, size_t used) {
    size_t c = (carved + 7) & ~size_t{7}, u = (used + 7) & ~size_t{7};
    if (last + c == cursor) cursor = last + u;
  }

 private:
  // A block's header, at its start; the block's bytes go back to the heap
  // with it.
  struct Block;
  struct FreeBlock {
    void operator()(Block* b) const;
  };
  using OwnedBlock = std::unique_ptr<Block, FreeBlock>;
  struct Block {
    OwnedBlock next;  // the block carved before this one
    size_t size;
  };
  static constexpr size_t kFirstBlock = 4096;
  static constexpr size_t kLargestBlock = 64 * 1024;  // below the heap's mmap threshold
  // Out of line: the carves stay small enough to be inlined.
  [[gnu::noinline]] bool grow(size_t bytes) {
    size_t size = nextSize;
    nextSize = std::min(2 * nextSize, kLargestBlock);
    if (size < bytes + sizeof(Block)) size = bytes + sizeof(Block);
    OwnedBlock b;
    if (tSpare && tSpare->size >= size) {
      // The thread's kept block, as large as it is.
      b = std::move(tSpare);
    } else {
      ZVX_Alloc::beginAllocation();
      void* raw = ::operator new(size, std::nothrow);
      if (!raw) {
        ZVX_Alloc::recordFailureUnlessRecorded();
        return false;
      }
      b.reset(new (raw) Block{nullptr, size});
    }
    char* raw = reinterpret_cast<char*>(b.get());
    limit = raw + b->size;
    cursor = raw + sizeof(Block);
    b->next = std::move(blocks);
    blocks = std::move(b);
    return true;
  }
  // One block of the largest size a document starts with, kept by each thread
  // for its next document (a thread parses one reply after another).
  static thread_local OwnedBlock tSpare;
  // A block of a document that is freed: kept as the thread's spare when it
  // is larger than the one kept (the smaller one is freed).
  static void giveBack(OwnedBlock b) {
    if (b->size <= kLargestBlock && (!tSpare || tSpare->size < b->size)) std::swap(b, tSpare);
  }

  OwnedBlock blocks;  // the newest block first
  char* cursor = nullptr;
  char* limit = nullptr;
  size_t nextSize = kFirstBlock;
};

void CZRJArena::FreeBlock::operator()(Block* b) const {
  b->~Block();
  ::operator delete(b);
}

thread_local CZRJArena::OwnedBlock CZRJArena::tSpare;

// User-provided: a node made is not cleared whole before its members are set.
CZRJNode::CZRJNode() {}

struct CZRJChain {
  template <class Cell>
  static void linkLast(Cell*& head, Cell*& tail, unsigned& count, Cell* cell) {
    if (tail)
      tail->next = cell;
    else
      head = cell;
    tail = cell;
    ++count;
  }

  // A T of the document, carved from its arena.
  template <class T, class... Args>
  static T* make(CZRJArena& arena, Args... args) {
    void* p = arena.carve(sizeof(T));
    return p ? new (p) T(args...) : nullptr;
  }

  // ---- the parser's building of a tree in its document's arena

  // n UTF-16 units transcoded into the arena as s (s is empty before).
  static bool setText(CZRJArena& arena, CZRJString& s, XMLTranscoder* transcoder, const XMLCh* src, size_t n) {
    if (n == 0) return true;
    bool ascii = isAscii(src, n);
    if (!ascii && !transcoder) return false;
    size_t room = (ascii ? n : utf8Bound(n)) + 1;
    if (room > 0xFFFFFFFFu) return false;
    char* p = static_cast<char*>(arena.carve(room));
    if (!p) return false;
    size_t used = transcodeInto(transcoder, src, n, p, ascii);
    p[used] = '\0';
    arena.shrinkLast(p, room, used + 1);
    s.text = p;
    s.len = static_cast<unsigned>(used);
    s.capacity = static_cast<unsigned>(used);
    return true;
  }

  // A NUL-terminated UTF-16 text into the arena as s (s is empty before).
  static bool setText(CZRJArena& arena, CZRJString& s, XMLTranscoder* transcoder, const XMLCh* src) {
    char* p = nullptr;
    size_t n = 0;
    switch (arena.copyAscii(src, &p, &n)) {
      case CZRJArena::kCopied:
        if (n == 0) return true;  // the string stays empty
        s.text = p;
        s.len = static_cast<unsigned>(n);
        s.capacity = static_cast<unsigned>(n);
        return true;
      case CZRJArena::kFailed:
        return false;
      case CZRJArena::kOther:
        break;
    }
    return setText(arena, s, transcoder, src, xmlLength(src));
  }

  // Room in the arena for need more bytes of s (its capacity doubling), the text kept.
  static char* room(CZRJArena& arena, CZRJString& s, size_t need) {
    size_t want = static_cast<size_t>(s.len) + need;
    if (want > 0xFFFFFFFEu) return nullptr;
    if (s.inArena() && s.capacity >= want) return s.text + s.len;
    size_t grown = std::max<size_t>({want, 2 * static_cast<size_t>(s.capacity), 16});
    if (grown > 0xFFFFFFFEu) grown = want;
    char* p = static_cast<char*>(arena.carve(grown + 1));
    if (!p) return nullptr;
    if (s.len) std::memcpy(p, s.text, s.len);
    s.block.reset();
    s.text = p;
    s.capacity = static_cast<unsigned>(grown);
    return p + s.len;
  }
  static bool appendText(CZRJArena& arena, CZRJString& s, XMLTranscoder* transcoder, const XMLCh* src, size_t n) {
    if (n == 0) return true;
    bool ascii = isAscii(src, n);
    if (!ascii && !transcoder) return false;
    char* p = room(arena, s, ascii ? n : utf8Bound(n));
    if (!p) return false;
    s.len += static_cast<unsigned>(transcodeInto(transcoder, src, n, p, ascii));
    s.text[s.len] = '\0';
    return true;
  }
  static bool appendBytes(CZRJArena& arena, CZRJString& s, const char* bytes, size_t n) {
    if (n == 0) return true;
    char* p = room(arena, s, n);
    if (!p) return false;
    std::memcpy(p, bytes, n);
    s.len += static_cast<unsigned>(n);
    s.text[s.len] = '\0';
    return true;
  }

  // A new element of the document, child of parent (the root when parent is null).
  static CZRJNode* element(CZRJArena& arena, CZRJNode* parent) {
    CZRJNode* node = make<CZRJNode>(arena);
    if (!node) return nullptr;
    if (!parent) return node;
    if (!parent->children) {
      parent->children = make<CZRJNodeList>(arena);
      if (!parent->children) return nullptr;
    }
    CZRJListNode* cell = make<CZRJListNode>(arena, node);
    if (!cell) return nullptr;
    linkLast(parent->children->head, parent->children->tail, parent->children->count, cell);
    node->parent = parent;
    return node;
  }
  static bool attribute(CZRJArena& arena, CZRJNode* node, XMLTranscoder* transcoder, const XMLCh* name,
                        const XMLCh* value) {
    if (!node->attributes) {
      node->attributes = make<CZRJAttrList>(arena);
      if (!node->attributes) return false;
    }
    CZRJAttr* a = make<CZRJAttr>(arena);
    if (!a) return false;
    if (!setText(arena, a->name, transcoder, name) || !setText(arena, a->value, transcoder, value)) return false;
    linkLast(node->attributes->head, node->attributes->tail, node->attributes->count, a);
    return true;
  }

  // Frees what the document's elements hold outside the arena (strings
  // changed after the parse), then the arena with every element in it.
  static void freeDocument(CZRJNode* root) {
    std::unique_ptr<CZRJArena> arena = std::move(root->document);
    // Nearly every string is the arena's: only a block of its own is freed.
    auto release = [](CZRJString& s) {
      if (s.block) s.clear();
    };
    for (CZRJNode* n = root; n; n = n->nextInArena) {
      release(n->text);
      release(n->tagName);
      if (n->attributes)
        for (CZRJAttr* a = n->attributes->head; a; a = a->next) {
          release(a->name);
          release(a->value);
        }
    }
  }
};

namespace {

template <class Cell>
Cell* cellAt(Cell* head, unsigned count, unsigned i) {
  if (i >= count) return nullptr;
  Cell* cell = head;
  while (i-- && cell) cell = cell->getNext();
  return cell;
}

}  // namespace

CZRJNode* CZRJNodeList::item(unsigned i) const {
  CZRJListNode* cell = cellAt(head, count, i);
  return cell ? cell->getNode() : nullptr;
}

CZRJAttr* CZRJAttrList::item(unsigned i) const { return cellAt(head, count, i); }

CZRJStringList::~CZRJStringList() {
  // One item after another (a long list is not freed by recursion).
  while (head) head = std::move(head->next);
}

bool CZRJStringList::append(const CZRJString& text, bool unique) {
  if (unique) {
    for (CZRJStringListItem* it = head.get(); it; it = it->getNext())
      if (it->text == text) return true;
  }
  std::unique_ptr<CZRJStringListItem> item = ZVX_NewOwned<CZRJStringListItem>();
  if (!item) return false;
  if (!text.isEmpty() && !item->text.set(text.c_str(), text.length())) return false;
  CZRJStringListItem* last = item.get();
  (tail ? tail->next : head) = std::move(item);
  tail = last;
  ++count;
  return true;
}

const CZRJString* CZRJStringList::item(unsigned i) const {
  CZRJStringListItem* it = cellAt(head.get(), count, i);
  return it ? &it->text : nullptr;
}

// ---------------------------------------------------------------- CZRJNode

void CZRJNode::operator delete(CZRJNode* node, std::destroying_delete_t) {
  // The root frees its document; an element below it goes with the document.
  if (node && !node->parent) CZRJChain::freeDocument(node);
}

// Never run: an element's memory is its document's arena (freeDocument).
CZRJNode::~CZRJNode() = default;

// ---------------------------------------------------------------- CZRJXMLHandler

CZRJXMLHandler::CZRJXMLHandler(XMLTranscoder* t) : transcoder(t) {}

CZRJXMLHandler::~CZRJXMLHandler() = default;

CZRJNode* CZRJXMLHandler::removeRoot() {
  arena = nullptr;
  current = nullptr;
  lastMade = nullptr;
  return root.release();
}

void CZRJXMLHandler::fail(const char* why) {
  // An allocation failure recorded for this thread is handled here: the parse fails.
  ZVX_Exception_Handler* h = ZVX_Exception_Handler::getHandler();
  if (h && h->getExcType() == 11) h->handleAndRemove(why);
  throw SAXParseException(XMLUni::fgEmptyString, XMLUni::fgEmptyString, XMLUni::fgEmptyString, 0, 0);
}

// The pieces of an element's text (split where the parser met a reference)
// are joined first and trimmed only at the ends, so blanks next to an entity
// or character reference are kept (docs/decisions.md).
void CZRJXMLHandler::flushCharacters() {
  if (!pendingLength) return;
  const XMLCh* b = pending.get();
  const XMLCh* e = pending.get() + pendingLength;
  pendingLength = 0;
  while (b < e && isXmlSpace(*b)) ++b;
  while (e > b && isXmlSpace(e[-1])) --e;
  if (b == e || !current) return;
  if (!CZRJChain::appendText(*arena, current->text, transcoder, b, static_cast<size_t>(e - b)))
    fail("CZRJXMLHandler__CZRJString");
}

void CZRJXMLHandler::startElement(const XMLCh* const, const XMLCh* const, const XMLCh* const qname,
                                  const Attributes& attrs) {
  flushCharacters();
  if (depth >= kMaxDepth) {
    throw SAXParseException(XMLUni::fgEmptyString, XMLUni::fgEmptyString, XMLUni::fgEmptyString, 0, 0);
  }
  CZRJNode* node = nullptr;
  if (!root) {
    // The document's arena goes with its root.
    std::unique_ptr<CZRJArena> document = ZVX_NewOwned<CZRJArena>(expectedBytes);
    if (!document) fail("CZRJXMLHandler__CZRJNode");
    node = CZRJChain::element(*document, nullptr);
    if (!node) fail("CZRJXMLHandler__CZRJNode");
    arena = document.get();
    node->document = std::move(document);
    root.reset(node);
  } else {
    node = CZRJChain::element(*arena, current);
    if (!node) fail("CZRJXMLHandler__CZRJNodeList");
    lastMade->nextInArena = node;
  }
  lastMade = node;
  current = node;
  ++depth;
  if (!CZRJChain::setText(*arena, node->tagName, transcoder, qname)) fail("CZRJXMLHandler__CZRJString");
  XMLSize_t n = attrs.getLength();
  for (XMLSize_t i = 0; i < n; ++i) {
    // An attribute is named by its qualified name: without a prefix it is its
    // local name (a prefix that is not bound makes the document an error).
    if (!CZRJChain::attribute(*arena, node, transcoder, attrs.getQName(i), attrs.getValue(i)))
      fail("CZRJXMLHandler__CZRJAttr");
  }
}

void CZRJXMLHandler::endElement(const XMLCh* const, const XMLCh* const, const XMLCh* const) {
  flushCharacters();
  if (!current) return;
  CZRJNode* ended = current;
  current = ended->getParent();
  if (depth) --depth;
  if (current && !ended->text.isEmpty() &&
      !CZRJChain::appendBytes(*arena, current->text, ended->text.c_str(), ended->text.length()))
    fail("CZRJXMLHandler__CZRJString");
}

void CZRJXMLHandler::characters(const XMLCh* const chars, const XMLSize_t length) {
  if (!length || !current) return;
  if (pendingLength + length > pendingCapacity) {
    size_t grown = pendingCapacity ? pendingCapacity * 2 : 256;
    while (grown < pendingLength + length) grown *= 2;
    XMLCh* block = ZVX_NewArray<XMLCh>(grown);
    if (!block) fail("CZRJXMLHandler__characters");
    if (pendingLength) std::memcpy(block, pending.get(), pendingLength * sizeof(XMLCh));
    pending.reset(block);
    pendingCapacity = grown;
  }
  std::memcpy(pending.get() + pendingLength, chars, length * sizeof(XMLCh));
  pendingLength += length;
}
