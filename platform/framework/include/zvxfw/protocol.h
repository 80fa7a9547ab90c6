// Control-socket protocol between the framework runtime and zvxconsole.
//
// A frame is a 4-byte big-endian payload length followed by the payload; the
// payload is a list of byte strings: a 4-byte big-endian count, then per item a
// 4-byte big-endian length and the bytes. Nested lists use the payload format
// inside one item. Requests are at most kMaxRequest bytes, reply frames at most
// kMaxReply; a longer frame is refused and the connection closed.
//
// The rows of sample and history are streamed, so a reply of any size passes:
// the head frame carries "stream" "rows" and no rows, then come frames
// ["rows", "row", bytes ...] of at most kRowsFrameBytes of rows each (a single
// larger row travels alone), then ["end", "rows", COUNT ...]. An ["error", text]
// frame in place of a rows frame ends the stream. A request with "rows"
// "packed" has each row sent as ["packed", bytes] instead: the row's bytes as
// pieces, each a literal count, that many bytes, then a count of repeated
// bytes and, when it is not 0, the byte repeated (counts in 7-bit groups, low
// first, the high bit set on all but the last), the counts adding up to the
// row's size.
//
// A request is [verb, key, value, key, value ...]; a reply is ["ok", key,
// value ...] or ["error", text]. Verbs and keys:
//   info                 -> product, version, affinity*, subsystem, nodetype,
//                           originnode, subnode* (nested: name, product, version,
//                           host, location, address, affinity*), table* (nested:
//                           application, table)
//   tables               -> table* (nested: application, table, columns, rowsize,
//                           description)
//   sample  table T, subnode S*, situation N, cond C* (nested: attribute, op, value),
//           rows packed
//                        -> rowsize, column* (nested: name, type, offset, size),
//                           notice (rows cut at a bound), reason (the table's own
//                           reason for no rows or fewer), stream; then the rows
//                           frames and the end frame. The rows of a large sample
//                           are sent while the table samples: then notice and
//                           reason come in the end frame instead of the head
//   history table T, interval SECONDS, rows packed -> as sample, and file PATH; the end frame
//                           adds written COUNT (rows appended to the file) and,
//                           when appending stopped part way, warning TEXT
//   action  node N, command TEXT -> callback, results (absent when not set), message,
//                           meaning (the text registered for an enumerated result
//                           message, absent when none is known)
//   follow  table T, subnode S*, cond C* -> as sample without rows, then frames
//                           ["rows", "row", bytes, ...] until either side closes
//   shutdown             -> ok; the loop then ends
// A client that takes nothing of a frame within the control time-out is
// dropped: the rest of that frame, then ["error", "dropped: ..."], are what it
// reads (if it reads within as long again).
#pragma once
#include <sys/uio.h>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ylorv.h"

namespace zvxfw::proto {

using Message = std::vector<std::string>;

constexpr size_t kMaxRequest = 64 * 1024;
constexpr size_t kMaxReply = 64 * 1024 * 1024;
constexpr size_t kRowsFrameBytes = 1024 * 1024;
// The request's key and value that ask for packed rows.
inline constexpr const char* kRowsKey = "rows";
inline constexpr const char* kPackedRows = "packed";

// A row packed as the rows frames carry it, appended to out; at most
// packedBound(length) bytes.
void appendPackedRow(std::string* out, const char* row, size_t length);
constexpr size_t packedBound(size_t length) { return length + 24; }
// Writes the row packed at to (room for packedBound(length)); the bytes written.
size_t packRow(char* to, const char* row, size_t length);
// A run of one byte in a row: row[at, end) are all byte.
struct Run {
  size_t at, end;
  unsigned char byte;
};
// Unpacks a packed row into row (rowSize bytes), and when runs is given its
// runs into *runs in order; false when it is malformed or does not make
// exactly rowSize bytes (row is then partly written). held: runs, in order,
// that row holds already (those of the row unpacked into it before): a run
// within one of them is not written again. runs and held are not the same.
bool unpackRow(std::string_view packed, char* row, size_t rowSize, std::vector<Run>* runs = nullptr,
               const std::vector<Run>* held = nullptr);

// A piece of a packed row where it lies in the packed bytes: row[at, end)
// are the bytes at literal, or (literal null) all byte.
struct Piece {
  size_t at, end;
  const char* literal;  // into the packed row
  unsigned char byte;
};
// The pieces of a row, read one row after the other into the same room.
class Pieces {
 public:
  // Those of a packed row of rowSize bytes, in order, none empty; false as
  // unpackRow is.
  bool read(std::string_view packed, size_t rowSize);
  // Those of a row as it is: one literal.
  void whole(std::string_view row);
  size_t size() const { return n_; }
  const Piece& operator[](size_t k) const { return room_[k]; }
  // Writes n bytes from row offset at of the row to to (they must lie in
  // it); from: a piece at or before the one holding at.
  void copy(size_t from, size_t at, size_t n, char* to) const;

 private:
  std::vector<Piece> room_;  // its first n_ are the row's
  size_t n_ = 0;
};

std::string encodeList(const Message& items);
// False when the bytes are not exactly one well-formed list.
bool decodeList(const char* data, size_t length, Message* out);

// 1 a frame was read, 0 the peer closed before a frame began, -1 an error
// (message in *error): short read, frame larger than maxBytes, bad payload, or
// (kTimedOut) no complete frame within timeoutMs milliseconds (negative: no limit).
inline constexpr const char* kTimedOut = "timed out";
int readFrame(int fd, Message* out, size_t maxBytes, std::string* error, int timeoutMs = -1);
// Reads frames of one connection as readFrame does, each into the same
// buffer: the items of the last frame read are views into it, valid until the
// next read.
class FrameReader {
 public:
  using Items = std::vector<std::string_view>;
  explicit FrameReader(int fd) : fd_(fd) {}
  // With onItem, each item is handed to it as soon as its bytes are in (the
  // rows of a rows frame while the rest of the frame arrives, read where the
  // system left them), in order; items of a frame found malformed may have
  // been handed before the read fails.
  int read(size_t maxBytes, std::string* error, int timeoutMs = -1,
           const std::function<void(std::string_view item)>& onItem = {});
  const Items& items() const { return items_; }
  Message message() const;  // a copy of the items
  // From now on each frame is read into the buffer the frame before last
  // was: the bytes of the last frame's items stay in place for one more read.
  void keepLast() { keepLast_ = true; }

 private:
  int fd_;
  bool keepLast_ = false;
  std::string payload_, last_;
  Items items_;
};
// 0, or -1 with an error text (kTooLarge for a message over kMaxReply). Never
// raises SIGPIPE. With timeoutMs >= 0 the frame must be taken by the peer
// within that many milliseconds: else -1 with kTimedOut, and when unsent is
// given the bytes of the frame not yet sent are left in it (the peer's stream
// is whole again once they are sent).
inline constexpr const char* kTooLarge = "message too large";
int writeFrame(int fd, const Message& message, std::string* error, int timeoutMs = -1, std::string* unsent = nullptr);

// Sends rows as rows frames of at most kRowsFrameBytes each (a larger row
// alone), each frame as writeFrame sends it. Rows are sent from where they
// are (one gathered write per frame), so each row must stay in place until
// the next add or finish returns.
class RowsWriter {
 public:
  // packed: each row packed into the frame (["packed", bytes]).
  explicit RowsWriter(int fd, int timeoutMs = -1, std::string* unsent = nullptr, bool packed = false)
      : fd_(fd), timeoutMs_(timeoutMs), unsent_(unsent), packed_(packed) {}
  // False once a write failed (the reason in error()); the row is sent by a
  // later add or finish.
  bool add(const char* row, size_t length);
  // Sends what is left; false when a write failed.
  bool finish();
  const std::string& error() const { return error_; }

 private:
  bool flush();
  // Room for n more bytes in heads_; where they go.
  char* room(size_t n);
  void put(const void* p, size_t n) { memcpy(room(n), p, n), used_ += n; }
  void put32(uint32_t v);
  int fd_, timeoutMs_;
  std::string* unsent_;
  bool packed_;
  struct Row {
    size_t at;  // where in heads_ the row goes
    const char* data;
    size_t length;
  };
  // Rows shorter than this are copied into the frame's heads.
  static constexpr size_t kCopiedRow = 256;
  // The most heads_ holds for a frame of more than one row: the frame, and
  // the bound of the last row's packing beyond the bytes it took.
  static constexpr size_t kHeadsBound = kRowsFrameBytes + 64;
  std::vector<char> heads_;  // the frame but for its longer rows: its first used_ bytes
  size_t used_ = 0;
  std::vector<Row> rows_;
  size_t bytes_ = 0;  // the payload's bytes after the item count
  uint32_t items_ = 0;
  std::string error_;
};
// 0, or -1 with an error text.
int writeRows(int fd, std::vector<std::string>&& rows, std::string* error, int timeoutMs = -1,
              std::string* unsent = nullptr);
// Sends bytes within timeoutMs milliseconds (negative: no limit): 0, or -1 with
// an error text (kTimedOut) and the bytes not sent in *unsent when given.
int sendWithin(int fd, const char* data, size_t length, std::string* error, int timeoutMs, std::string* unsent);
// The same for the bytes of iov[0..n) in turn, in gathered writes.
int sendWithin(int fd, const struct iovec* iov, size_t n, std::string* error, int timeoutMs, std::string* unsent);
// Reads the rest of a streamed reply whose head was read: each rows frame goes
// to onRows (false from it stops with that text in *error), the end frame into
// *end; each frame must come within timeoutMs milliseconds (negative: no
// limit). 0, or -1 with an error text (an "error" frame's text among them).
int readStream(int fd, const std::function<bool(const Message& rows, std::string* error)>& onRows, Message* end,
               std::string* error, int timeoutMs = -1);
// The same from a reader, each rows frame handed as the reader's items.
int readStream(FrameReader& in, const std::function<bool(const FrameReader::Items& rows, std::string* error)>& onRows,
               Message* end, std::string* error, int timeoutMs = -1,
               const std::function<void(std::string_view item)>& onItem = {});

// Values of a reply or request: [verb, k1, v1, k2, v2 ...].
const std::string* value(const Message& m, const std::string& key);
std::vector<std::string> values(const Message& m, const std::string& key);

// "COL op value": an attribute name (letters, digits, '_'; made upper case), an
// operator (=, !=, <, <=, >, >=) and the value (trailing blanks dropped; one
// pair of double quotes around it removed). Blanks between the parts are optional.
bool parseCondition(const std::string& text, Condition* out, std::string* error);
const char* opText(int op);
int opFromText(const std::string& text);  // 0 when unknown

// Connects to the control socket; fd or -1 with an error text. With timeoutMs
// >= 0 the connection and every write on it must complete within that many
// milliseconds (a full backlog or an agent that reads nothing).
int connectControl(const std::string& path, std::string* error, int timeoutMs = -1);
// One request and its reply on a new connection; 0, or -1 with an error text
// (also for an "error" reply, whose text is returned). A streamed reply is
// gathered into one message: the head, every row, then the end frame's values.
// With timeoutMs >= 0 each frame of the answer must come within that many
// milliseconds (kTimedOut).
int call(const std::string& path, const Message& request, Message* reply, std::string* error, int timeoutMs = -1);

}  // namespace zvxfw::proto
