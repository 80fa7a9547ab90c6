// XML utilities: a small tree of elements built from a SAX2 parse.
// Every text in the tree is a UTF-8 byte string (CZRJString).
//
// A parsed tree lives in one arena of its document: its elements, lists,
// attributes and strings are carved from a few large blocks, owned by the
// root and freed together when the root is deleted (zrjCloseHandle). Its
// strings may be changed (a changed string moves to a block of its own, freed
// with the tree); every element is made by the parser, none is added later.
#pragma once
#include <cstring>
#include <cstddef>
#include <memory>
#include <new>

#include <xercesc/sax2/DefaultHandler.hpp>
#include <xercesc/util/TransService.hpp>

class CZRJNode;
class CZRJArena;

// Byte string in UTF-8; c_str() is never null, an empty string owns no block.
class CZRJString {
 public:
  CZRJString() = default;
  ~CZRJString() { clear(); }
  CZRJString(const CZRJString&) = delete;
  CZRJString& operator=(const CZRJString&) = delete;

  void clear();
  const char* c_str() const { return text; }
  unsigned length() const { return len; }
  bool isEmpty() const { return len == 0; }

  bool set(const char* src, unsigned srcLength);
  void append(const char* src, unsigned srcLength);
  bool set(xercesc::XMLTranscoder* transcoder, const XMLCh* src);
  void append(xercesc::XMLTranscoder* transcoder, const XMLCh* src);
  // Transcoded forms for a counted source (no terminator needed).
  bool set(xercesc::XMLTranscoder* transcoder, const XMLCh* src, size_t srcLength);
  void append(xercesc::XMLTranscoder* transcoder, const XMLCh* src, size_t srcLength);
  // Takes other's block over without a copy; other is left empty.
  void TransferFrom(CZRJString& other);

  bool operator==(const CZRJString& other) const { return len == other.len && std::memcmp(text, other.text, len) == 0; }
  bool operator!=(const CZRJString& other) const { return !(*this == other); }
  // Equality with a NUL-terminated text (inline: a constant's length is known).
  bool equals(const char* other) const {
    return other && std::strlen(other) == len && std::memcmp(text, other, len) == 0;
  }

  static const char* str_find_next(const char* p, char c, const char* end);
  static const char* str_skip(const char* p, char c, const char* end);
  static const char* str_find_any(const char* p, char c1, char c2, const char* end);
  static const char* str_find_any(const char* p, char c1, char c2, char c3, const char* end);
  static bool isDigit(char c) { return c >= '0' && c <= '9'; }
  static bool checkULong(const char* begin, const char* end);
  static bool checkInteger(const char* begin, const char* end);
  static bool checkDouble(const char* begin, const char* end);
  static bool convertStringToULong(const char* begin, const char* end, unsigned long& value);
  static bool convertStringToUInt64(const char* begin, const char* end, unsigned long long& value);
  static bool convertStringToDouble(const char* begin, const char* end, double& value);
  static bool isValidXMLName(const char* begin, const char* end) { return true; }

 private:
  friend struct CZRJChain;
  // Makes room for at least need bytes plus the NUL, keeping the text.
  bool reserve(unsigned need);

  // A text of the document's arena: neither empty nor a block of its own.
  bool inArena() const { return text != emptyText && !block; }

  // The text of every empty string (never written).
  inline static char emptyText[1] = {'\0'};

  char* text = emptyText;         // emptyText, bytes of the arena, or block's
  std::unique_ptr<char[]> block;  // the string's own bytes, when it has them
  unsigned len = 0;
  unsigned capacity = 0;  // bytes of the text before the NUL; 0 while empty
};

// Links cells at the end of the lists' head/tail chains.
struct CZRJChain;

// The lists, cells and attributes of a tree are carved from its document's
// arena (made only by the parser) and live as long as the document; their
// pointers observe.

// A cell of a node list.
class CZRJListNode {
 public:
  CZRJNode* getNode() const { return node; }
  CZRJListNode* getNext() const { return next; }

 private:
  friend struct CZRJChain;
  explicit CZRJListNode(CZRJNode* n) : node(n) {}
  CZRJNode* node;
  CZRJListNode* next = nullptr;
};

class CZRJNodeList {
 public:
  CZRJNodeList(const CZRJNodeList&) = delete;
  CZRJNodeList& operator=(const CZRJNodeList&) = delete;

  CZRJNode* item(unsigned i) const;
  unsigned getLength() const { return count; }
  CZRJListNode* begin() const { return head; }
  CZRJListNode* end() const { return nullptr; }

 private:
  friend struct CZRJChain;
  CZRJNodeList() = default;
  unsigned count = 0;
  CZRJListNode* head = nullptr;
  CZRJListNode* tail = nullptr;
};

class CZRJAttr {
 public:
  const CZRJString& getName() const { return name; }
  const CZRJString& getValue() const { return value; }
  CZRJAttr* getNext() const { return next; }

 private:
  friend struct CZRJChain;
  CZRJAttr() = default;
  CZRJString name;
  CZRJString value;
  CZRJAttr* next = nullptr;
};

class CZRJAttrList {
 public:
  CZRJAttrList(const CZRJAttrList&) = delete;
  CZRJAttrList& operator=(const CZRJAttrList&) = delete;

  CZRJAttr* item(unsigned i) const;
  unsigned getLength() const { return count; }
  CZRJAttr* begin() const { return head; }
  CZRJAttr* end() const { return nullptr; }

 private:
  friend struct CZRJChain;
  CZRJAttrList() = default;
  unsigned count = 0;
  CZRJAttr* head = nullptr;
  CZRJAttr* tail = nullptr;
};

class CZRJStringListItem {
 public:
  const CZRJString& getText() const { return text; }
  CZRJStringListItem* getNext() const { return next.get(); }

 private:
  friend class CZRJStringList;
  CZRJString text;
  std::unique_ptr<CZRJStringListItem> next;  // the rest of the list
};

// Texts in the order appended; the list owns its items.
class CZRJStringList {
 public:
  CZRJStringList() = default;
  ~CZRJStringList();
  CZRJStringList(const CZRJStringList&) = delete;
  CZRJStringList& operator=(const CZRJStringList&) = delete;

  // With unique, a text equal to one already held is not added again.
  bool append(const CZRJString& text, bool unique);
  const CZRJString* item(unsigned i) const;
  unsigned getLength() const { return count; }

 private:
  unsigned count = 0;
  std::unique_ptr<CZRJStringListItem> head;
  CZRJStringListItem* tail = nullptr;  // the last of head's chain
};

// One element: tag name as written, text, attributes and children in document order.
class CZRJNode {
 public:
  // Deleting the root frees its whole document; an element below the root is
  // never deleted alone.
  static void operator delete(CZRJNode* node, std::destroying_delete_t);
  CZRJNode(const CZRJNode&) = delete;
  CZRJNode& operator=(const CZRJNode&) = delete;

  CZRJString& getText() { return text; }
  const CZRJString& getText() const { return text; }
  CZRJString& getTagName() { return tagName; }
  const CZRJString& getTagName() const { return tagName; }
  CZRJNodeList* getChildren() const { return children; }
  CZRJAttrList* getAttributes() const { return attributes; }
  CZRJNode* getParent() const { return parent; }
  unsigned getChildrenLength() const { return children ? children->getLength() : 0; }
  unsigned getAttributesLength() const { return attributes ? attributes->getLength() : 0; }

 private:
  friend struct CZRJChain;
  friend class CZRJXMLHandler;
  // A document is freed through its root's owning handle (zrjCloseHandle).
  friend struct std::default_delete<CZRJNode>;
  // Provided, so that making one sets its members without clearing it whole first.
  CZRJNode();
  ~CZRJNode();

  CZRJString text;
  CZRJString tagName;
  CZRJNodeList* children = nullptr;  // in the arena
  CZRJNode* parent = nullptr;
  CZRJAttrList* attributes = nullptr;  // in the arena
  // The root's: the arena that holds the document (empty below the root).
  std::unique_ptr<CZRJArena> document;
  CZRJNode* nextInArena = nullptr;  // the next element of the document
};

// SAX2 content and error handler that builds the tree.
class CZRJXMLHandler : public xercesc::DefaultHandler {
 public:
  // Deepest element nesting accepted; a deeper document is a parse error.
  static constexpr unsigned kMaxDepth = 256;

  // transcoder: the calling thread's UTF-8 transcoder, which outlives the
  // handler (null: the handler is not usable).
  explicit CZRJXMLHandler(xercesc::XMLTranscoder* transcoder);
  ~CZRJXMLHandler() override;
  CZRJXMLHandler(const CZRJXMLHandler&) = delete;
  CZRJXMLHandler& operator=(const CZRJXMLHandler&) = delete;

  bool isUsable() const { return transcoder != nullptr; }
  // What the tree of the document is expected to take (its first arena block).
  void expectBytes(size_t bytes) { expectedBytes = bytes; }
  // Hands the tree over to the caller.
  CZRJNode* removeRoot();

  void startElement(const XMLCh* const uri, const XMLCh* const localname, const XMLCh* const qname,
                    const xercesc::Attributes& attrs) override;
  void endElement(const XMLCh* const uri, const XMLCh* const localname, const XMLCh* const qname) override;
  void characters(const XMLCh* const chars, const XMLSize_t length) override;

 private:
  // Trims the character data gathered since the last tag and appends it to current's text.
  void flushCharacters();
  [[noreturn]] void fail(const char* why);

  // The document being built, until removeRoot hands it out; current and
  // lastMade observe elements of it.
  std::unique_ptr<CZRJNode> root;
  CZRJArena* arena = nullptr;  // root's document
  CZRJNode* current = nullptr;
  CZRJNode* lastMade = nullptr;  // the element made last (the arena's chain)
  xercesc::XMLTranscoder* transcoder;
  // Character data of the current run (between two tags), joined across chunks.
  std::unique_ptr<XMLCh[]> pending;
  size_t pendingLength = 0;
  size_t pendingCapacity = 0;
  unsigned depth = 0;
  size_t expectedBytes = 0;
};
