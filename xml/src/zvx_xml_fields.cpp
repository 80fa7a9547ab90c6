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

void ZVX_XML_Attributes::assign(const Attributes& attrs) {
  used = attrs.getLength();
  if (items.size() < used) items.resize(used);
  for (size_t i = 0; i < used; ++i) {
    items[i].first.assign(attrs.getQName(i));
    items[i].second.assign(attrs.getValue(i));
  }
}

ZVX_XML_AttributeTable::ZVX_XML_AttributeTable(const _XML_Table_Type* table, std::string_view prefix) {
  std::vector<const _XML_Table_Type*> own;
  for (const _XML_Table_Type* row = table; row && row->type != XML_TYPE_END; ++row) {
    if (!row->path || row->length <= 0 || row->offset < 0 || row->type == XML_TYPE_POINTER) continue;
    std::string_view path(row->path);
    if (path.substr(0, prefix.size()) == prefix && CZRJParser::isOwnAttribute(row->path + prefix.size()))
      own.push_back(row);
  }
  const size_t skip = prefix.size() + 1;
  // The rows of one name keep their table order.
  std::stable_sort(own.begin(), own.end(), [skip](const _XML_Table_Type* a, const _XML_Table_Type* b) {
    std::string_view x(a->path + skip), y(b->path + skip);
    return x.size() != y.size() ? x.size() < y.size() : x < y;
  });
  for (const _XML_Table_Type* row : own) {
    std::string_view name(row->path + skip);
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
  if (rows.empty()) return true;
  char* target = static_cast<char*>(object);
  for (size_t i = 0; i < n; ++i) {
    const Name* name = find(nameAt(i));
    if (!name) continue;
    const XMLCh* v = valueAt(i);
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
