// The RFH2 header of publish/subscribe messages: the agent's writer of
// command messages, and the bounded walk of a received header's name/value
// folders that every reader of RFH2 data uses.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

class CZRJNode;

inline constexpr uint32_t kZVX_RFH2FixedLength = 36;  // StrucId .. NameValueCCSID
inline constexpr int32_t kZVX_RFH2Encoding = 546;
inline constexpr int32_t kZVX_RFH2CodedCharSetId = -2;
inline constexpr int32_t kZVX_RFH2NameValueCCSID = 1208;

// The message data of a command without body: the fixed header (integers in
// the machine's order, Format blank), NameValueLength and the folder, which
// the caller has padded to a multiple of 4 bytes. False (out untouched) when
// the folder is not so padded or too long for the header's lengths.
bool ZVX_RFH2Command(const char* folder, size_t length, std::string* out);

// One folder of a received header.
struct ZVX_RFH2Folder {
  const char* data;
  uint32_t length;
};

// Walks the folders of RFH2 data of length bytes; reversed: the integers are
// in the other byte order. Calls visit(folder) for each folder in order until
// it returns false. Every length is checked against what was received: false
// (nothing more visited) when the data is shorter than the fixed header, or
// StrucLength is below it or runs past the data, or a folder's length field or
// data runs past StrucLength; strucLength then holds what was read (0 when
// nothing).
template <class Visit>
bool ZVX_RFH2Walk(const char* data, uint32_t length, bool reversed, uint32_t* strucLength, Visit visit);

// The text of an element of a parsed tree ("" for null).
const char* ZVX_XMLNodeText(const CZRJNode* node);

// --- implementation ---

uint32_t ZVX_RFH2Int(const char* data, uint32_t at, bool reversed);

template <class Visit>
bool ZVX_RFH2Walk(const char* data, uint32_t length, bool reversed, uint32_t* strucLength, Visit visit) {
  if (strucLength) *strucLength = 0;
  if (!data || length < kZVX_RFH2FixedLength) return false;
  uint32_t struc = ZVX_RFH2Int(data, 8, reversed);
  if (strucLength) *strucLength = struc;
  if (struc < kZVX_RFH2FixedLength || struc > length) return false;
  uint32_t limit = struc - kZVX_RFH2FixedLength;
  uint32_t consumed = 0;
  while (consumed < limit) {
    if (limit - consumed < 4) return false;
    uint32_t n = ZVX_RFH2Int(data, kZVX_RFH2FixedLength + consumed, reversed);
    if (n > limit - consumed - 4) return false;
    if (!visit(ZVX_RFH2Folder{data + kZVX_RFH2FixedLength + consumed + 4, n})) return true;
    consumed += n + 4;
  }
  return true;
}
