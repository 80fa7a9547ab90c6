#include "zvx_xml_fields.h"

#include <algorithm>
#include <cstring>

#include "zrj.h"

using namespace xercesc;

bool ZVX_XMLNameIs(const XMLCh* name, std::string_view text) {
  size_t i = 0;
  for (; i < text.size(); ++i)
    if (name[i] != static_cast<XMLCh>(static_cast<unsigned char>(text[i]))) return false;
  return name[i] == 0;
}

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

ZVX_XML_AttributeTable::ZVX_XML_AttributeTable(const _XML_Table_Type* table) {
  std::vector<const _XML_Table_Type*> own;
  for (const _XML_Table_Type* row = table; row && row->type != XML_TYPE_END; ++row)
    if (CZRJParser::isOwnAttribute(row->path) && row->length > 0 && row->offset >= 0 &&
        row->type != XML_TYPE_POINTER)
      own.push_back(row);
  // The rows of one name keep their table order.
  std::stable_sort(own.begin(), own.end(), [](const _XML_Table_Type* a, const _XML_Table_Type* b) {
    std::string_view x(a->path + 1), y(b->path + 1);
    return x.size() != y.size() ? x.size() < y.size() : x < y;
  });
  for (const _XML_Table_Type* row : own) {
    std::string_view name(row->path + 1);
    if (names.empty() || names.back().name != name) names.push_back({name, rows.size(), 0});
    rows.push_back(row);
    ++names.back().count;
  }
}

const ZVX_XML_AttributeTable::Name* ZVX_XML_AttributeTable::find(const XMLCh* qname) const {
  size_t n = 0;
  while (qname[n]) ++n;
  auto it = std::lower_bound(names.begin(), names.end(), n, [](const Name& a, size_t k) { return a.name.size() < k; });
  for (; it != names.end() && it->name.size() == n; ++it)
    if (ZVX_XMLNameIs(qname, it->name)) return &*it;
  return nullptr;
}

bool ZVX_XML_AttributeTable::fill(const Attributes& attrs, void* object, XMLTranscoder* transcoder,
                                  std::string& scratch) const {
  char* target = static_cast<char*>(object);
  const XMLSize_t n = attrs.getLength();
  for (XMLSize_t i = 0; i < n; ++i) {
    const Name* name = find(attrs.getQName(i));
    if (!name) continue;
    const XMLCh* v = attrs.getValue(i);
    size_t length = 0;
    while (v[length]) ++length;
    if (!zrjTranscode(transcoder, v, length, scratch)) return false;
    const char* text = scratch.c_str();
    const char* end = text + scratch.size();
    for (size_t r = name->first; r < name->first + name->count; ++r) {
      const _XML_Table_Type& row = *rows[r];
      char* field = target + row.offset;
      const size_t width = static_cast<size_t>(row.length);
      switch (row.type) {
        case XML_TYPE_STRING: {
          std::memset(field, 0, width);
          size_t k = std::strlen(text);
          if (k > width - 1) k = width - 1;
          std::memcpy(field, text, k);
          break;
        }
        case XML_TYPE_ULONG: {
          unsigned long value = 0;
          const uint32_t u = text != end && CZRJString::convertStringToULong(text, end, value)
                                 ? static_cast<uint32_t>(value)
                                 : 0xFFFFFFFFu;
          std::memcpy(field, &u, width < sizeof u ? width : sizeof u);
          break;
        }
        case XML_TYPE_UINT64: {
          unsigned long long value = 0;
          const uint64_t u = text != end && CZRJString::convertStringToUInt64(text, end, value)
                                 ? static_cast<uint64_t>(value)
                                 : ~0ull;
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
