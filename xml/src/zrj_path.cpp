/*
 * Turns a textual path such as a.*.b[2].@id into a chain of steps and resolves it against an XML
 * tree to an element's text or an attribute's value. Parsing moves each step's strings into a new
 * item at the end of the chain, which is owned from its head. The lookup then walks chain and tree
 * together, an element step looking among the children of the node reached so far. A lone @name is
 * answered without building a chain. Results point at strings held by the tree, so they must not
 * outlive it.
 */
#include <cstring>

#include "zrj.h"
#include "zvx_new.h"

namespace {

const char* skipBlanks(const char* p, const char* end) { return CZRJString::str_skip(p, ' ', end); }

}  // namespace

// ---------------------------------------------------------------- CZRJPath

void CZRJPath::clear() {
  // One item after another (a long path is not freed by recursion).
  while (head) head = std::move(head->next);
  // last does not own its item, which the loop has just freed; left set, it would make the next
  // append write into freed memory.
  last = nullptr;
  count = 0;
}

void CZRJPath::append(std::unique_ptr<CZRJPathItem> item) {
  if (!item) return;
  item->next.reset();
  CZRJPathItem* added = item.get();
  (last ? last->next : head) = std::move(item);
  last = added;
  ++count;
}

// Takes the text out of the three strings instead of copying it, so the caller finds them empty
// afterwards. A wildcard right after another adds nothing and still succeeds: a.*.*.b is stored as
// a, *, b.
bool CZRJPath::push_back(CZRJPathItem::TYPE type, CZRJString& name, CZRJString& filterName,
                         CZRJString& filterValue, long index) {
  if (type == CZRJPathItem::WILDCARD && last && last->type == CZRJPathItem::WILDCARD) return true;
  std::unique_ptr<CZRJPathItem> item = ZVX_NewOwned<CZRJPathItem>();
  if (!item) return false;
  item->type = type;
  item->index = index;
  item->name.TransferFrom(name);
  item->filterName.TransferFrom(filterName);
  item->filterValue.TransferFrom(filterValue);
  append(std::move(item));
  return true;
}

// Reads the digits at p up to a blank or the closing bracket and returns the position after that
// bracket, or null when the index is malformed or above 4294967295. Blanks may follow the digits:
// "2 ]" gives 2. The caller has checked that p is at a digit.
const char* CZRJPath::parseIndex(const char* p, const char* end, long& index) {
  const char* stop = CZRJString::str_find_any(p, ' ', ']', end);
  if (stop == end) return nullptr;
  for (const char* q = p; q < stop; ++q)
    if (!CZRJString::isDigit(*q)) return nullptr;
  unsigned long v = 0;
  if (!CZRJString::convertStringToULong(p, stop, v)) return nullptr;
  const char* q = skipBlanks(stop, end);
  if (q == end || *q != ']') return nullptr;
  index = static_cast<long>(v);
  return q + 1;
}

// Null or blank text gives an empty path and true, which the lookup takes as the node itself. Each
// break out of the outer loop is a refusal: the items gathered so far are dropped, so a failed
// parse never leaves half a path.
bool CZRJPath::parse(const char* textIn) {
  clear();
  if (!textIn) return true;
  const char* p = textIn;
  const char* end = textIn + std::strlen(textIn);
  p = skipBlanks(p, end);
  if (p == end) return true;

  for (;;) {
    CZRJPathItem::TYPE type = CZRJPathItem::ELEMENT;
    CZRJString name;
    CZRJString filterName;
    CZRJString filterValue;
    long index = -1;

    // Quotes let a name hold dots, blanks and brackets: 'a.b' is one step. A leading @ inside them
    // still marks an attribute, but a quoted * is an ordinary element name.
    if (*p == '\'') {
      const char* q = p + 1;
      while (q < end && !(*q == '\'' && q[-1] != '\\')) ++q;
      if (q == end) break;
      const char* nb = p + 1;
      if (nb < q && *nb == '@') {
        type = CZRJPathItem::ATTRIBUTE;
        ++nb;
      }
      if (nb == q) break;
      if (!name.set(nb, static_cast<unsigned>(q - nb))) break;
      p = q + 1;
    } else {
      const char* q = CZRJString::str_find_any(p, '.', ' ', '[', end);
      const char* nb = p;
      if (q - p == 1 && *p == '*') {
        type = CZRJPathItem::WILDCARD;
      } else {
        if (nb < q && *nb == '@') {
          type = CZRJPathItem::ATTRIBUTE;
          ++nb;
        }
        if (nb == q) break;
        if (!name.set(nb, static_cast<unsigned>(q - nb))) break;
      }
      p = q;
    }

    p = skipBlanks(p, end);
    if (p < end && *p == '[') {
      if (type != CZRJPathItem::ELEMENT) break;
      p = skipBlanks(p + 1, end);
      if (p < end && CZRJString::isDigit(*p)) {
        p = parseIndex(p, end, index);
        if (!p) break;
      } else if (p < end && *p == '@') {
        ++p;
        const char* eq = CZRJString::str_find_next(p, '=', end);
        if (eq == end || eq == p) break;
        if (!filterName.set(p, static_cast<unsigned>(eq - p))) break;
        p = eq + 1;
        // The value runs to the first unescaped ']'; a backslash makes the next byte literal.
        bool closed = false;
        // Unescaped bytes are appended in whole runs, and runStart moves past each escaped pair.
        // For a\]b] the pieces are a, ] and b, giving the value a]b.
        const char* runStart = p;
        while (p < end) {
          if (*p == '\\') {
            filterValue.append(runStart, static_cast<unsigned>(p - runStart));
            if (p + 1 >= end) break;
            filterValue.append(p + 1, 1);
            p += 2;
            runStart = p;
            continue;
          }
          if (*p == ']') {
            filterValue.append(runStart, static_cast<unsigned>(p - runStart));
            closed = true;
            ++p;
            break;
          }
          ++p;
        }
        if (!closed) break;
      } else {
        break;
      }
      p = skipBlanks(p, end);
      // One bracket for each step, so a parsed item has an index or a filter but not both.
      if (p < end && *p == '[') break;
    }

    bool atEnd = (p == end);
    if (!atEnd && *p != '.') break;
    // An attribute must be the last item, a wildcard never.
    if (type == CZRJPathItem::ATTRIBUTE && !atEnd) break;
    if (type == CZRJPathItem::WILDCARD && atEnd) break;
    if (!push_back(type, name, filterName, filterValue, index)) break;
    if (atEnd) return true;
    p = skipBlanks(p + 1, end);
    // A dot must be followed by another step, so "a." is refused.
    if (p == end) break;
  }
  clear();
  return false;
}

// ---------------------------------------------------------------- CZRJParser

int CZRJParser::getPathItemFieldType(const CZRJPathItem* item) {
  if (!item) return 0;
  bool filter = !item->filterName.isEmpty() && !item->filterValue.isEmpty();
  if (item->index < 0) return filter ? 1 : 0;
  return filter ? 3 : 2;
}

bool CZRJParser::hasFilter(const CZRJNode* node, const CZRJString& name, const CZRJString& value) {
  if (!node || !node->getAttributes()) return false;
  for (const CZRJAttr* a = node->getAttributes()->begin(); a; a = a->getNext())
    if (a->getName() == name && a->getValue() == value) return true;
  return false;
}

namespace {

bool hasAttribute(const CZRJNode* node, const CZRJString& name) {
  if (!node->getAttributes()) return false;
  for (const CZRJAttr* a = node->getAttributes()->begin(); a; a = a->getNext())
    if (a->getName() == name) return true;
  return false;
}

}  // namespace

// Returns the first match in document order, or null. For an attribute step the result is the
// element that should carry it, and mustExist decides whether the attribute has to be there.
const CZRJNode* CZRJParser::searchExactField(const CZRJNode* node, const CZRJPathItem* item, bool mustExist) {
  // Element steps are followed iteratively; a wildcard recurses (bounded by the tree's depth).
  while (node && item) {
    switch (item->type) {
      case CZRJPathItem::ELEMENT: {
        int kind = getPathItemFieldType(item);
        if (kind == 3 || !node->getChildren()) return nullptr;
        const CZRJNode* found = nullptr;
        long seen = 0;
        for (const CZRJListNode* cell = node->getChildren()->begin(); cell; cell = cell->getNext()) {
          const CZRJNode* c = cell->getNode();
          if (!(c->getTagName() == item->name)) continue;
          if (kind == 0 || (kind == 1 && hasFilter(c, item->filterName, item->filterValue))) {
            found = c;
            break;
          }
          if (kind == 2) {
            // The index starts at 0 and counts only children with the wanted tag: among a, b, a,
            // the step a[1] picks the last one.
            if (seen == item->index) {
              found = c;
              break;
            }
            ++seen;
          }
        }
        if (!found || !item->next) return found;
        node = found;
        item = item->next.get();
        break;
      }
      case CZRJPathItem::ATTRIBUTE:
        if (!mustExist) return node;
        return (!item->name.isEmpty() && hasAttribute(node, item->name)) ? node : nullptr;
      case CZRJPathItem::WILDCARD: {
        const CZRJPathItem* nx = item->next.get();
        while (nx && nx->type == CZRJPathItem::WILDCARD) nx = nx->next.get();
        if (!nx) return nullptr;
        // A wildcard covers zero or more levels, so the next step is tried at this node before
        // going down. mustExist is true here because otherwise *.@id would stop at the first node,
        // with or without an id.
        const CZRJNode* r = searchExactField(node, nx, true);
        if (r) return r;
        if (!node->getChildren()) return nullptr;
        for (const CZRJListNode* cell = node->getChildren()->begin(); cell; cell = cell->getNext()) {
          // Passes the wildcard item itself, not nx, so that the search can go on to any depth
          // below the child.
          r = searchExactField(cell->getNode(), item, mustExist);
          if (r) return r;
        }
        return nullptr;
      }
    }
  }
  return nullptr;
}

unsigned CZRJParser::getStringField(CZRJPath& path, const CZRJNode* node, const char* text,
                                    const CZRJString** value) {
  path.clear();
  // A null node or value is not parsed for, since the overload called below reports it with its
  // own code.
  if (node && value && !isOwnAttribute(text) && !path.parse(text)) {
    *value = nullptr;
    return ZRJERR_INVALID_FIELD_NAME;
  }
  return getStringField(&path, node, text, value);
}

unsigned CZRJParser::getStringField(const CZRJPath* parsed, const CZRJNode* node, const char* text,
                                    const CZRJString** value) {
  if (!node) return ZRJERR_INVALID_HANDLE;
  if (!value) return ZRJERR_INVALID_POINTER;
  *value = nullptr;
  if (isOwnAttribute(text)) {
    // "@name" alone (the common case): the node's own attribute, found as the
    // parsed path would find it, without building the path.
    if (!node->getAttributes() || node->getAttributesLength() == 0) return ZRJERR_UNKNOWN_FIELD;
    const char* name = text + 1;
    const size_t n = std::strlen(name);
    for (const CZRJAttr* a = node->getAttributes()->begin(); a; a = a->getNext()) {
      const CZRJString& an = a->getName();
      if (an.length() == n && std::memcmp(an.c_str(), name, n) == 0) {
        *value = &a->getValue();
        return ZRJERR_SUCC;
      }
    }
    return ZRJERR_EMPTY_FIELD;
  }
  if (!parsed) return ZRJERR_INVALID_FIELD_NAME;
  // Must come before tail() is used, as an empty path has no last item.
  if (!parsed->begin()) {
    *value = &node->getText();
    return ZRJERR_SUCC;
  }
  // With false, a missing attribute still yields its element, so the code below can tell an
  // element without attributes (ZRJERR_UNKNOWN_FIELD) from one lacking just this name
  // (ZRJERR_EMPTY_FIELD).
  const CZRJNode* found = searchExactField(node, parsed->begin(), false);
  if (!found) return ZRJERR_EMPTY_FIELD;
  const CZRJPathItem* lastItem = parsed->tail();
  if (!lastItem->isAttribute()) {
    *value = &found->getText();
    return ZRJERR_SUCC;
  }
  if (!found->getAttributes() || found->getAttributesLength() == 0) return ZRJERR_UNKNOWN_FIELD;
  for (const CZRJAttr* a = found->getAttributes()->begin(); a; a = a->getNext()) {
    if (a->getName() == lastItem->name) {
      *value = &a->getValue();
      return ZRJERR_SUCC;
    }
  }
  return ZRJERR_EMPTY_FIELD;
}

// Copies at most 256 bytes of the tag name, cutting longer ones. The terminator may then land at
// index 256, so info.name needs 257 bytes. The name is emptied first, so it is a valid string even
// when node is null.
unsigned CZRJParser::getFieldInfo(const CZRJNode* node, ZRJFIELDINFO& info) {
  info.name[0] = '\0';
  if (!node) return ZRJERR_INVALID_HANDLE;
  const CZRJString& tag = node->getTagName();
  size_t n = tag.length() < 256 ? tag.length() : 256;
  std::memcpy(info.name, tag.c_str(), n);
  info.name[n] = '\0';
  return ZRJERR_SUCC;
}

// Null for an index past the last child. item walks the list from its head, so a loop over all i
// costs quadratic time.
const CZRJNode* CZRJParser::getChild(const CZRJNode* node, unsigned i) {
  if (!node || !node->getChildren()) return nullptr;
  return node->getChildren()->item(i);
}
