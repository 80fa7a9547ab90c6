// Column descriptions of the attribute-group tables and the row records made
// from them.
//
// A table's columns are written once, as a list of
// (attribute, column name, type, width, offset):
//
//   #define ZVX_ZVXTXMPL_COLUMNS(C)  (one column per line, lines joined by backslashes)
//     C(ORIGINNODE, originnode, 9, 128, 0)
//     C(XMPL_COUNT, xmpl_count, 3, 4, 128)
//     C(UXMPL_NAME, uxmpl_name, 12, 64, 132)
//   ZVX_TABLE_ROW(zvxtxmpl, ZVX_ZVXTXMPL_COLUMNS)             // struct zvx_zvxtxmpl_data_t
//   ZVX_TABLE_COLUMNS(zvxtxmpl, ZVX_ZVXTXMPL_COLUMNS, 196)    // zvx_zvxtxmpl_columns + checks
//
// Types: 3 = 32-bit signed integer (4 bytes, native order), 9 = fixed-width
// text in the local code page, 12 = fixed-width UTF-8 text; texts are
// blank-padded and not terminated. ZVX_TABLE_ROW makes the packed record;
// a record written elsewhere (the event rows) is checked the same way by
// ZVX_TABLE_COLUMNS alone. The checks, all at compile time: every field's
// offset, width and type; columns contiguous from offset 0 in column order;
// integer columns on 4-byte offsets; every attribute the upper-case column
// name; column 0 originnode (type 9, 128 bytes); the record's size.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

struct ZVX_Column {
  const char* attribute;  // upper case, as situations and filters name it
  const char* name;       // lower case, as the framework's descriptor names it
  int16_t type;           // 3, 9 or 12
  int16_t width;          // bytes
  int16_t offset;         // bytes from the row start
};

enum : int16_t { ZVX_COL_INT = 3, ZVX_COL_CHAR = 9, ZVX_COL_UTF8 = 12 };

template <int Type, int Width>
struct ZVX_FieldOf {
  using type = char[Width];
};
template <int Width>
struct ZVX_FieldOf<ZVX_COL_INT, Width> {
  using type = int32_t;
};
template <int Type, int Width>
using ZVX_Field = typename ZVX_FieldOf<Type, Width>::type;

template <int Type, int Width, class Member>
constexpr bool ZVX_FieldMatches() {
  if constexpr (Type == ZVX_COL_INT)
    return Width == 4 && std::is_same_v<Member, int32_t>;
  else
    return (Type == ZVX_COL_CHAR || Type == ZVX_COL_UTF8) && Width > 0 && std::is_same_v<Member, char[Width]>;
}

constexpr bool ZVX_IsUpperOf(const char* attribute, const char* name) {
  for (; *name; ++name, ++attribute) {
    char c = *name;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (*attribute != c) return false;
  }
  return *attribute == '\0';
}

constexpr bool ZVX_SameText(const char* a, const char* b) {
  for (; *a && *a == *b; ++a, ++b) {
  }
  return *a == *b;
}

template <size_t N>
constexpr bool ZVX_ColumnsContiguous(const ZVX_Column (&cols)[N], size_t rowBytes) {
  size_t next = 0;
  for (const ZVX_Column& c : cols) {
    if (c.width <= 0 || static_cast<size_t>(c.offset) != next) return false;
    next += static_cast<size_t>(c.width);
  }
  return next == rowBytes;
}

template <size_t N>
constexpr bool ZVX_ColumnTypesValid(const ZVX_Column (&cols)[N]) {
  for (const ZVX_Column& c : cols) {
    if (c.type == ZVX_COL_INT) {
      if (c.width != 4 || c.offset % 4 != 0) return false;
    } else if (c.type != ZVX_COL_CHAR && c.type != ZVX_COL_UTF8) {
      return false;
    }
  }
  return true;
}

template <size_t N>
constexpr bool ZVX_AttributesUpper(const ZVX_Column (&cols)[N]) {
  for (const ZVX_Column& c : cols)
    if (!ZVX_IsUpperOf(c.attribute, c.name)) return false;
  return true;
}

template <size_t N>
constexpr bool ZVX_FirstIsOriginnode(const ZVX_Column (&cols)[N]) {
  return ZVX_SameText(cols[0].name, "originnode") && cols[0].type == ZVX_COL_CHAR && cols[0].width == 128;
}

#define ZVX_COLUMN_FIELD(ATTR, name, type, width, offset) ZVX_Field<type, width> name;
#define ZVX_COLUMN_DESC(ATTR, name, type, width, offset) ZVX_Column{#ATTR, #name, type, width, offset},
#define ZVX_COLUMN_ASSERT(ATTR, name, type, width, offset)                                 \
  static_assert(offsetof(Row, name) == (offset), "offset of column " #name);               \
  static_assert(ZVX_FieldMatches<type, width, decltype(Row::name)>(), "type or width of column " #name);

// Blanks the text columns and zeroes the integer columns of *row, from the
// column list alone (no descriptor array needed).
#define ZVX_COLUMN_BLANK(ATTR, name, type, width, offset) \
  std::memset(zvx_blank_bytes_ + (offset), (type) == ZVX_COL_INT ? 0 : ' ', (width));
#define ZVX_BLANK_ROW(row, COLUMNS)                                   \
  do {                                                                \
    char* zvx_blank_bytes_ = reinterpret_cast<char*>(row);            \
    COLUMNS(ZVX_COLUMN_BLANK)                                         \
  } while (0)

// The packed row record zvx_<code>_data_t, one field per column.
#define ZVX_TABLE_ROW(code, COLUMNS) \
  _Pragma("pack(push, 1)") struct zvx_##code##_data_t { COLUMNS(ZVX_COLUMN_FIELD) }; _Pragma("pack(pop)")

// The column descriptions zvx_<code>_columns and the checks of the record
// zvx_<code>_data_t against them.
#define ZVX_TABLE_COLUMNS(code, COLUMNS, rowBytes)                                                  \
  inline constexpr ZVX_Column zvx_##code##_columns[] = {COLUMNS(ZVX_COLUMN_DESC)};                   \
  struct zvx_##code##_layout_check {                                                                \
    using Row = zvx_##code##_data_t;                                                                \
    COLUMNS(ZVX_COLUMN_ASSERT)                                                                      \
    static_assert(sizeof(Row) == (rowBytes), "row size of " #code);                                 \
    static_assert(ZVX_ColumnsContiguous(zvx_##code##_columns, rowBytes), "columns of " #code        \
                                                                         " not contiguous");        \
    static_assert(ZVX_ColumnTypesValid(zvx_##code##_columns), "column types of " #code);            \
    static_assert(ZVX_AttributesUpper(zvx_##code##_columns), "attribute names of " #code);          \
    static_assert(ZVX_FirstIsOriginnode(zvx_##code##_columns), "column 0 of " #code);               \
  };
