// Value classes, error codes, data buffer, identifiers and message.
#include <cstdlib>
#include <cstring>

#include "jx/ijx.h"

namespace {
// Bytes of a fixed field up to its first NUL.
size_t fieldLength(const char* field, size_t width) {
  // The search stops at width, so a full field without a NUL is legal and gives width itself:
  // "ABC" followed by a NUL in an 8 byte field gives 3, eight letters give 8.
  const void* nul = std::memchr(field, '\0', width);
  return nul ? static_cast<size_t>(static_cast<const char*>(nul) - field) : width;
}

// Fills the whole field with text and trailing blanks, without a terminator. Text longer than
// width is cut silently, and a null text gives an all-blank field.
void setField(char* field, size_t width, const char* text) {
  size_t n = text ? fieldLength(text, width) : 0;
  if (n) std::memcpy(field, text, n);
  std::memset(field + n, ' ', width - n);
}
}  // namespace

// ---- IjxStr ----

IjxStr::IjxStr(const char* text) : value(text ? text : "") {}

// Text need not end in a NUL as long as maximum bytes are readable; a null text leaves the value
// empty.
IjxStr::IjxStr(const char* text, size_t maximum) {
  if (text) value.assign(text, fieldLength(text, maximum));
}

// Reverses the padding of a fixed field: the value ends at the first NUL, then trailing blanks are
// dropped. Blanks inside stay, so "A B   " becomes "A B", and an all-blank field becomes empty.
IjxStr IjxStr::fromField(const char* field, size_t width) {
  IjxStr s;
  if (!field) return s;
  size_t n = fieldLength(field, width);
  while (n > 0 && field[n - 1] == ' ') --n;
  s.value.assign(field, n);
  return s;
}

// Always terminates the output when there is room for at least one byte, cutting the value if
// needed. "hello" into a buffer of 4 stores "hel" and returns 3, the count without the NUL.
size_t IjxStr::copyOut(char* buffer, size_t size) const {
  if (!buffer || size == 0) return 0;
  size_t n = value.size() < size - 1 ? value.size() : size - 1;
  std::memcpy(buffer, value.data(), n);
  buffer[n] = '\0';
  return n;
}

// Writes exactly width bytes and no terminator, so the result is a field and not a C string.
void IjxStr::padOut(char* buffer, size_t width, char pad) const {
  if (!buffer) return;
  size_t n = value.size() < width ? value.size() : width;
  std::memcpy(buffer, value.data(), n);
  std::memset(buffer + n, pad, width - n);
}

// ---- IjxBin ----

IjxBin::IjxBin(const void* data, size_t length) {
  if (data && length) {
    const JXBYTE* p = static_cast<const JXBYTE*>(data);
    bytes.assign(p, p + length);
  }
}

// An empty value counts as null too, since the loop then finds no byte that is set.
bool IjxBin::isNull() const {
  for (JXBYTE b : bytes)
    if (b) return false;
  return true;
}

// Fills all length bytes but returns only the number taken from the value, so a result below
// length tells the caller that padding was added.
size_t IjxBin::copyOut(void* buffer, size_t length, JXBYTE pad) const {
  if (!buffer) return 0;
  size_t n = bytes.size() < length ? bytes.size() : length;
  if (n) std::memcpy(buffer, bytes.data(), n);
  std::memset(static_cast<JXBYTE*>(buffer) + n, pad, length - n);
  return n;
}

// ---- IjxErr ----

IjxErr::~IjxErr() = default;

// Any completion other than JXCC_FAILED returns true, so a caller that must notice a partial
// success has to look at the codes as well.
bool IjxErr::setCodes(JXLONG completion, JXLONG reasonValue) {
  compCode = completion;
  reason = reasonValue;
  return completion != JXCC_FAILED;
}

// ---- IjxCac ----

IjxCac::IjxCac(const IjxCac& other) : IjxErr(other) { *this = other; }

// The new storage is obtained before the old is freed, so a failed allocation still leaves a valid
// object.
IjxCac& IjxCac::operator=(const IjxCac& other) {
  if (this == &other) return *this;
  IjxErr::operator=(other);
  char* copy = nullptr;
  if (other.bufLength) {
    copy = static_cast<char*>(std::malloc(other.bufLength));
    if (!copy) {
      // Keep our own storage; the copy holds no data.
      clearMessage();
      setCodes(JXCC_FAILED, JXRC_STORAGE_NOT_AVAILABLE);
      return *this;
    }
    std::memcpy(copy, other.buffer, other.bufLength);
  }
  std::free(buffer);
  buffer = copy;
  bufLength = other.bufLength;
  msgLength = other.msgLength;
  offset = other.offset;
  return *this;
}

IjxCac::~IjxCac() { std::free(buffer); }

// Writes at the current offset and moves it on. A failure leaves buffer, offset and message length
// as they were. The source must not lie inside this buffer, because growing may move the storage.
bool IjxCac::write(size_t length, const void* bytes) {
  if (length == 0) return setCodes(JXCC_OK, JXRC_NONE);
  if (!bytes) return setCodes(JXCC_FAILED, JXRC_BUFFER_ERROR);
  // The sum is made in 64 bits: offset 4294967295 plus 1 gives 4294967296 and is refused, where 32
  // bits would wrap to 0.
  uint64_t end = static_cast<uint64_t>(offset) + length;
  if (end > UINT32_MAX) return setCodes(JXCC_FAILED, JXRC_STORAGE_NOT_AVAILABLE);
  if (end > bufLength) {
    // Doubling keeps repeated small writes from reallocating each time. An empty buffer that needs
    // 10 bytes gets 256; one of 300 that needs 310 gets 600; one of 300 that needs 1000 gets 1000.
    uint64_t grown = static_cast<uint64_t>(bufLength) * 2;
    if (grown < end) grown = end;
    if (grown < 256) grown = 256;
    if (grown > UINT32_MAX) grown = end;
    char* p = static_cast<char*>(std::realloc(buffer, static_cast<size_t>(grown)));
    // A failed realloc leaves the old block intact, so the exact size can still be tried when the
    // generous one was not available.
    if (!p && grown > end) {
      grown = end;
      p = static_cast<char*>(std::realloc(buffer, static_cast<size_t>(grown)));
    }
    if (!p) return setCodes(JXCC_FAILED, JXRC_STORAGE_NOT_AVAILABLE);
    buffer = p;
    bufLength = static_cast<uint32_t>(grown);
  }
  std::memcpy(buffer + offset, bytes, length);
  offset = static_cast<uint32_t>(end);
  // Overwriting bytes in the middle keeps the message length; only a write past the end extends
  // it.
  if (offset > msgLength) msgLength = offset;
  return setCodes(JXCC_OK, JXRC_NONE);
}

// Gives the full length or nothing: a request beyond the remaining data fails without moving the
// offset.
bool IjxCac::read(size_t length, void* bytes) {
  if (length > dataLength()) return setCodes(JXCC_FAILED, JXRC_DATA_LENGTH_ERROR);
  if (length == 0) return setCodes(JXCC_OK, JXRC_NONE);
  if (!bytes) return setCodes(JXCC_FAILED, JXRC_BUFFER_ERROR);
  std::memcpy(bytes, buffer + offset, length);
  offset += static_cast<uint32_t>(length);
  return setCodes(JXCC_OK, JXRC_NONE);
}

// An offset equal to the message length is allowed; the next write then appends.
bool IjxCac::setDataOffset(uint32_t newOffset) {
  if (newOffset > msgLength) return setCodes(JXCC_FAILED, JXRC_DATA_LENGTH_ERROR);
  offset = newOffset;
  return setCodes(JXCC_OK, JXRC_NONE);
}

// Keeps offset <= msgLength <= bufLength. Shrinking cuts the message: with 100 bytes of data and
// the offset at 80, a resize to 50 sets both to 50.
bool IjxCac::resizeBuffer(uint32_t n) {
  if (n == bufLength) return setCodes(JXCC_OK, JXRC_NONE);
  // Zero is handled apart because realloc with size 0 may return null, which would look like a
  // failure.
  if (n == 0) {
    std::free(buffer);
    buffer = nullptr;
  } else {
    char* p = static_cast<char*>(std::realloc(buffer, n));
    if (!p) return setCodes(JXCC_FAILED, JXRC_STORAGE_NOT_AVAILABLE);
    buffer = p;
  }
  bufLength = n;
  if (msgLength > n) msgLength = n;
  if (offset > msgLength) offset = msgLength;
  return setCodes(JXCC_OK, JXRC_NONE);
}

// Raising the length exposes whatever the buffer already holds. IjxQue::get depends on this, as
// JXGET fills the buffer directly and the length is set afterwards.
bool IjxCac::setMessageLength(uint32_t n) {
  if (n > bufLength) return setCodes(JXCC_FAILED, JXRC_DATA_LENGTH_ERROR);
  msgLength = n;
  if (offset > msgLength) offset = msgLength;
  return setCodes(JXCC_OK, JXRC_NONE);
}

// ---- IjxMtr ----

IjxMtr::~IjxMtr() = default;

// A non-null id must point to a full identifier, as its length is not checked; null resets the
// identifier to zeros.
void IjxMtr::setMessageId(const void* id) {
  if (id)
    std::memcpy(msgId, id, sizeof msgId);
  else
    std::memset(msgId, 0, sizeof msgId);
}

void IjxMtr::setMessageId(const IjxBin& id) { id.copyOut(msgId, sizeof msgId); }

void IjxMtr::setCorrelationId(const void* id) {
  if (id)
    std::memcpy(correlId, id, sizeof correlId);
  else
    std::memset(correlId, 0, sizeof correlId);
}

void IjxMtr::setCorrelationId(const IjxBin& id) { id.copyOut(correlId, sizeof correlId); }

// ---- IjxMsg ----

IjxMsg::~IjxMsg() = default;

void IjxMsg::setFormat(const char* name) { setField(md.Format, JX_FORMAT_LENGTH, name); }

// Pads the name like the stored field before comparing, so a short name matches its blank-padded
// form.
bool IjxMsg::formatIs(const char* name) const {
  char padded[JX_FORMAT_LENGTH];
  setField(padded, JX_FORMAT_LENGTH, name);
  return std::memcmp(padded, md.Format, JX_FORMAT_LENGTH) == 0;
}

void IjxMsg::setReplyToQueueName(const char* name) { setField(md.ReplyToQ, JX_Q_NAME_LENGTH, name); }

void IjxMsg::setReplyToQueueManagerName(const char* name) {
  setField(md.ReplyToQMgr, JX_Q_MGR_NAME_LENGTH, name);
}

void IjxMsg::setUserId(const char* id) { setField(md.UserIdentifier, JX_USER_ID_LENGTH, id); }

// The identifiers are kept apart from md, so they are laid over the copy; whatever md holds in
// those two fields is not used.
void IjxMsg::descriptor(JXMD& out) const {
  out = md;
  std::memcpy(out.MsgId, messageIdPointer(), JX_MSG_ID_LENGTH);
  std::memcpy(out.CorrelId, correlationIdPointer(), JX_CORREL_ID_LENGTH);
}

// Stores the identifiers in their own place as well, so that a later descriptor() returns the ones
// received.
void IjxMsg::setDescriptor(const JXMD& in) {
  md = in;
  setMessageId(in.MsgId);
  setCorrelationId(in.CorrelId);
}
