// Frames between the JX client library and the queue-manager server.
//
// A frame is a header (magic, operation, payload length) and the payload: a
// fixed part (one of the structures below) followed, for message data and
// inquiry arrays, by variable bytes. Both ends run on one host, so integers
// and structures travel in native layout. Every length is checked against
// kMaxPayload and against the fixed part before anything is read.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "jx/jxc.h"

namespace jxwire {

constexpr uint32_t kMagic = 0x4A585131u;  // "JXQ1"
// Largest message the queue manager takes, and the largest payload.
constexpr uint32_t kMaxMessageLength = static_cast<uint32_t>(JX_MAX_MSG_LENGTH);
constexpr uint32_t kMaxPayload = kMaxMessageLength + 64u * 1024u;
constexpr int kApplNameLength = JX_PUT_APPL_NAME_LENGTH;

enum Op : uint32_t {
  kConn = 1,
  kDisc = 2,
  kOpen = 3,
  kClose = 4,
  kGet = 5,
  kPut = 6,
  kPut1 = 7,
  kInq = 8,
  kCmit = 9,
  kBack = 10,
  kAdminHello = 100,  // starts an admin session
  kAdmin = 101,       // one admin command: NUL-separated words
  kReply = 200,
};

struct FrameHeader {
  uint32_t magic;
  uint32_t op;
  uint32_t length;
};

struct Codes {
  JXLONG compCode;
  JXLONG reason;
};

struct ConnReq {
  char qmgrName[JX_Q_MGR_NAME_LENGTH];
  int32_t pid;
  char applName[kApplNameLength];
};
struct ConnResp {
  Codes codes;
  int32_t session;
};
struct OpenReq {
  JXOD od;
  JXLONG options;
};
struct OpenResp {
  Codes codes;
  JXOD od;
  JXHOBJ hobj;
};
struct CloseReq {
  JXHOBJ hobj;
  JXLONG options;
};
struct CloseResp {
  Codes codes;
  JXHOBJ hobj;
};
struct GetReq {
  JXHOBJ hobj;
  JXMD md;
  JXGMO gmo;
  JXLONG bufferLength;
};
struct GetResp {  // followed by `returned` data bytes
  Codes codes;
  JXMD md;
  JXGMO gmo;
  JXLONG dataLength;
  JXLONG returned;
};
struct PutReq {  // followed by `length` data bytes
  JXHOBJ hobj;
  JXMD md;
  JXPMO pmo;
  JXLONG length;
};
struct PutResp {
  Codes codes;
  JXMD md;
  JXPMO pmo;
};
struct Put1Req {  // followed by `length` data bytes
  JXOD od;
  JXMD md;
  JXPMO pmo;
  JXLONG length;
};
struct Put1Resp {
  Codes codes;
  JXOD od;
  JXMD md;
  JXPMO pmo;
};
struct InqReq {  // followed by selectorCount selectors
  JXHOBJ hobj;
  JXLONG selectorCount;
  JXLONG intAttrCount;
  JXLONG charAttrLength;
};
struct InqResp {  // followed by intAttrCount integers and charAttrLength characters
  Codes codes;
  JXLONG intAttrCount;
  JXLONG charAttrLength;
};
struct AdminResp {  // followed by text
  Codes codes;
};

// Fixed parts have no padding.
static_assert(sizeof(ConnReq) == 48 + 4 + 28);
static_assert(sizeof(GetReq) == 4 + sizeof(JXMD) + sizeof(JXGMO) + 4);
static_assert(sizeof(GetResp) == 8 + sizeof(JXMD) + sizeof(JXGMO) + 8);
static_assert(sizeof(Put1Resp) == 8 + sizeof(JXOD) + sizeof(JXMD) + sizeof(JXPMO));

// Reading side of a stream socket, buffered so that a small frame takes one
// receive; false when the peer is gone or the transfer failed (EINTR is
// retried). A frame of the peer is never read beyond: it sends one frame and
// waits for the answer.
class Stream {
 public:
  explicit Stream(int socket = -1) : fd(socket) {}
  void attach(int socket) {
    fd = socket;
    pos = end = 0;
  }
  int descriptor() const { return fd; }
  bool read(void* buffer, size_t length);

 private:
  int fd;
  size_t pos = 0;
  size_t end = 0;
  char buf[16 * 1024];
};

bool readFull(int fd, void* buffer, size_t length);
bool writeFull(int fd, const void* buffer, size_t length);
// Header, fixed part and optional tail in one gathered write.
bool sendFrame(int fd, uint32_t op, const void* fixed, size_t fixedLength, const void* tail = nullptr,
               size_t tailLength = 0);
// Reads a header; false on a broken stream, a wrong magic or a length
// beyond kMaxPayload (why says which).
bool readHeader(Stream& in, FrameHeader* header, std::string* why);
// Reads and drops length bytes.
bool discard(Stream& in, size_t length);

// Admin command words: NUL-separated.
std::string joinWords(const std::vector<std::string>& words);
std::vector<std::string> splitWords(const char* data, size_t length);

// Names: up to the first NUL or the field end, trailing blanks removed.
std::string fieldName(const char* field, size_t width);
// Writes name NUL-padded (out of a JXOD/JXGMO/JXPMO) or blank-padded (JXMD).
void putNulPadded(char* field, size_t width, const std::string& name);
void putBlankPadded(char* field, size_t width, const std::string& name);

}  // namespace jxwire
