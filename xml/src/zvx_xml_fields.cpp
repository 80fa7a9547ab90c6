/*
 * Copies an XML element's attributes into the fields of a plain object, as a table of rows
 * describes them. The table's constructor groups the usable rows by attribute name once, so that
 * fill can go through the attributes and write the rows of each name it knows. Attributes come
 * straight from the parser or from a ZVX_XML_Attributes copy, and both kinds end in fillFrom. A
 * field whose attribute is absent is not touched, so the caller sets its default beforehand.
 */
#include "zvx_xml_fields.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "zrj.h"

using namespace xercesc;

namespace {

// The number of an attribute's text (none for an empty text): 1 with its
// value, else 0.
int decimal(const char* p, const char* end, uint64_t& value) {
  unsigned long long v = 0;
  if (p == end || !CZRJString::convertStringToUInt64(p, end, v)) return 0;
  value = v;
  return 1;
}

}  // namespace

// Each byte of text is widened through unsigned char, so bytes from 0x80 up do not turn negative.
// The test after the loop refuses a name that is longer than text.
bool ZVX_XMLNameIs(const XMLCh* name, std::string_view text) {
  size_t i = 0;
  for (; i < text.size(); ++i)
    if (name[i] != static_cast<XMLCh>(static_cast<unsigned char>(text[i]))) return false;
  return name[i] == 0;
}

// False means either that no attribute has the name or that its value could not be transcoded.
bool ZVX_XMLAttributeText(const Attributes& attrs, std::string_view name, XMLTranscoder* transcoder,
                          std::string& out) {
  const XMLSize_t n = attrs.getLength();
  for (XMLSize_t i = 0; i < n; ++i)
    if (ZVX_XMLNameIs(attrs.getQName(i), name)) {
      const XMLCh* v = attrs.getValue(i);
      size_t length = 0;
      while (v[length]) ++length;
      return zrjTranscode(transcoder, v, length, out);
    }
  return false;
}

void ZVX_XML_Attributes::assign(const Attributes& attrs) {
  clear();
  // Copies a string with its terminator and gives its offset; a pointer would be lost when text
  // grows and moves.
  auto append = [this](const XMLCh* s) {
    const size_t from = text.size();
    size_t n = 0;
    while (s[n]) ++n;
    text.insert(text.end(), s, s + n + 1);
    return from;
  };
  const XMLSize_t n = attrs.getLength();
  for (XMLSize_t i = 0; i < n; ++i) {
    const size_t name = append(attrs.getQName(i));
    at.emplace_back(name, append(attrs.getValue(i)));
  }
}

ZVX_XML_AttributeTable::ZVX_XML_AttributeTable(const _XML_Table_Type* table, std::string_view prefix) {
  std::vector<const _XML_Table_Type*> own;
  for (const _XML_Table_Type* row = table; row && row->type != XML_TYPE_END; ++row) {
    // A pointer row is left out because fillFrom holds a value only in buffers that the next
    // attribute overwrites.
    if (!row->path || row->length <= 0 || row->offset < 0 || row->type == XML_TYPE_POINTER) continue;
    std::string_view path(row->path);
    if (path.substr(0, prefix.size()) == prefix && CZRJParser::isOwnAttribute(row->path + prefix.size()))
      own.push_back(row);
  }
  // Names in the order of their first row; the rows of one name together,
  // in table order.
  const size_t skip = prefix.size() + 1;
  // Rows named a, b, a give rows a, a, b, with name a at first 0, count 2 and name b at first 2,
  // count 1.
  for (size_t i = 0; i < own.size(); ++i) {
    std::string_view name(own[i]->path + skip);
    bool known = false;
    for (const Name& n : names) known |= n.name == name;
    if (known) continue;
    names.push_back({name, rows.size(), 0});
    for (size_t k = i; k < own.size(); ++k)
      if (std::string_view(own[k]->path + skip) == name) {
        rows.push_back({own[k]->type, own[k]->length, own[k]->offset});
        ++names.back().count;
      }
  }
}

// An element's attributes mostly come in the order of the table's rows: the
// search begins behind the name found last (hint) and goes round once.
const ZVX_XML_AttributeTable::Name* ZVX_XML_AttributeTable::find(const XMLCh* qname, size_t& hint) const {
  const size_t n = names.size();
  for (size_t k = 0; k < n; ++k) {
    // hint may equal n after the last name was found; the remainder takes it back to 0.
    const size_t at = (hint + k) % n;
    const Name& name = names[at];
    // The comparison of first characters rules out most other names before the full comparison.
    if (qname[0] == static_cast<XMLCh>(static_cast<unsigned char>(name.name[0])) && ZVX_XMLNameIs(qname, name.name)) {
      hint = at + 1;
      return &name;
    }
  }
  return nullptr;
}

bool ZVX_XML_AttributeTable::fill(const Attributes& attrs, void* object, XMLTranscoder* transcoder,
                                  std::string& scratch) const {
  return fillFrom(
      attrs.getLength(), [&](size_t i) { return attrs.getQName(i); }, [&](size_t i) { return attrs.getValue(i); },
      object, transcoder, scratch);
}

bool ZVX_XML_AttributeTable::fill(const ZVX_XML_Attributes& attrs, void* object, XMLTranscoder* transcoder,
                                  std::string& scratch) const {
  return fillFrom(
      attrs.size(), [&](size_t i) { return attrs.name(i); }, [&](size_t i) { return attrs.value(i); }, object,
      transcoder, scratch);
}

template <class NameAt, class ValueAt>
bool ZVX_XML_AttributeTable::fillFrom(size_t n, NameAt nameAt, ValueAt valueAt, void* object,
                                      XMLTranscoder* transcoder, std::string& scratch) const {
  // Without rows no value is looked at, so a value that cannot be transcoded does not fail the
  // call.
  if (rows.empty()) return true;
  char* target = static_cast<char*>(object);
  size_t hint = 0;
  char small[128];
  for (size_t i = 0; i < n; ++i) {
    const Name* name = find(nameAt(i), hint);
    if (!name) continue;
    // A short ASCII value is narrowed here; anything else is transcoded as
    // the tree transcodes it.
    const XMLCh* v = valueAt(i);
    size_t length = 0;
    XMLCh any = 0;
    // A value of exactly 128 characters still fits. small gets no terminator, so the code below
    // works with length and end.
    for (; v[length] && length < sizeof small; ++length) {
      any |= v[length];
      small[length] = static_cast<char>(v[length]);
    }
    const char* text = small;
    if (v[length] || any >= 0x80) {
      while (v[length]) ++length;
      // Fields written from earlier attributes keep their new values when this fails.
      if (!zrjTranscode(transcoder, v, length, scratch)) return false;
      text = scratch.data();
      length = scratch.size();
    }
    const char* end = text + length;
    // The rows of one name read its number once: a 32-bit row takes the
    // 64-bit value when it fits.
    int number = -1;  // unread
    uint64_t value = 0;
    for (size_t r = name->first; r < name->first + name->count; ++r) {
      const Row& row = rows[r];
      char* field = target + row.offset;
      const size_t width = static_cast<size_t>(row.length);
      switch (row.type) {
        case XML_TYPE_STRING: {
          // The text ends at a zero byte if it holds one. In a field of width 4, "abcdef" becomes
          // "abc" and a terminator; the rest of a wider field is cleared.
          size_t k = strnlen(text, length);
          if (k > width - 1) k = width - 1;
          std::memcpy(field, text, k);
          std::memset(field + k, 0, width - k);
          break;
        }
        case XML_TYPE_ULONG: {
          if (number < 0) number = decimal(text, end, value);
          // An empty or unreadable number, or one too large such as 4294967296, is stored as
          // 0xFFFFFFFF.
          const uint32_t u = number && value <= 0xFFFFFFFFull ? static_cast<uint32_t>(value) : 0xFFFFFFFFu;
          std::memcpy(field, &u, width < sizeof u ? width : sizeof u);
          break;
        }
        case XML_TYPE_UINT64: {
          if (number < 0) number = decimal(text, end, value);
          // All bits set marks a text that is not a number, so the largest 64-bit value looks the
          // same.
          const uint64_t u = number ? value : ~0ull;
          std::memcpy(field, &u, width < sizeof u ? width : sizeof u);
          break;
        }
        default:
          break;
      }
    }
  }
  return true;
}
