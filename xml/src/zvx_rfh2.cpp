/*
 * Builds an RFH2 header with one folder for a command, and reads header integers in either byte
 * order.
 */
#include "zvx_rfh2.h"

#include <cstring>
#include <limits>

#include "zrj_tree.h"

namespace {

void putInt(std::string& out, int32_t v) { out.append(reinterpret_cast<const char*>(&v), sizeof v); }

}  // namespace

// The caller makes sure that four bytes exist at data + at; memcpy lets them be unaligned.
// Reversed, 0x01020304 becomes 0x04030201.
uint32_t ZVX_RFH2Int(const char* data, uint32_t at, bool reversed) {
  uint32_t v;
  std::memcpy(&v, data + at, sizeof v);
  if (reversed) v = ((v & 0xFFu) << 24) | ((v & 0xFF00u) << 8) | ((v >> 8) & 0xFF00u) | (v >> 24);
  return v;
}

bool ZVX_RFH2Command(const char* folder, size_t length, std::string* out) {
  if (!out || (length && !folder) || length % 4 != 0) return false;
  // Keeps the total length written below within int32_t.
  constexpr size_t kMost = static_cast<size_t>(std::numeric_limits<int32_t>::max()) - kZVX_RFH2FixedLength - 4;
  if (length > kMost) return false;
  std::string data;
  data.reserve(kZVX_RFH2FixedLength + 4 + length);
  data += "RFH ";
  putInt(data, 2);
  putInt(data, static_cast<int32_t>(kZVX_RFH2FixedLength + 4 + length));
  putInt(data, kZVX_RFH2Encoding);
  putInt(data, kZVX_RFH2CodedCharSetId);
  data.append(8, ' ');
  putInt(data, 0);
  putInt(data, kZVX_RFH2NameValueCCSID);
  putInt(data, static_cast<int32_t>(length));
  // A null folder gets here only with length 0, so nothing is appended for it.
  data.append(folder ? folder : "", length);
  *out = std::move(data);
  return true;
}

const char* ZVX_XMLNodeText(const CZRJNode* node) { return node ? node->getText().c_str() : ""; }
